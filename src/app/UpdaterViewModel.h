#pragma once

#include <QCoroTask>
#include <QObject>
#include <QPointer>

class Updater;

// What the "Check for Updates…" command shows: whether a check can start now
// (mirrored from the updater, notifying only on change) and the check itself,
// whose answer is an alert with what is new and, when the feed names one,
// the offer to open the release page in the browser.
class UpdaterViewModel : public QObject
{
    Q_OBJECT
    Q_PROPERTY(bool canCheckForUpdates READ canCheckForUpdates NOTIFY canCheckForUpdatesChanged)
public:
    static constexpr auto openPageButton = "Open Release Page";

    explicit UpdaterViewModel(Updater &updater, QObject *parent = nullptr);

    bool canCheckForUpdates() const { return m_canCheckForUpdates; }
    // Why the command is disabled; empty while it is enabled.
    QString unavailableReason() const;

    // Starts a check whose answer shows on the given window; nobody awaits it.
    void checkForUpdates(QObject *window = nullptr);
    // The same, to be awaited; the check's failures end in an alert, never here.
    QCoro::Task<> check(QObject *window, QString versionOverride = {});

    void setCanCheckForUpdates(bool canCheck);

Q_SIGNALS:
    void canCheckForUpdatesChanged(bool canCheck);

private:
    QPointer<Updater> m_updater;
    bool m_canCheckForUpdates = false;
};
