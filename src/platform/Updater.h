#pragma once

#include "platform/UpdateFeed.h"

#include <QCoroTask>
#include <QObject>
#include <QPointer>

#include <chrono>

class QNetworkAccessManager;
class UserDefaults;

// Checks the update feed named by the "updateFeedURL" setting. It only
// informs: it reads the feed over HTTPS and compares versions; it never
// downloads or runs anything. With no feed set (the default, since updates
// come from the package manager) no check can start. Lives on the GUI thread.
class Updater : public QObject
{
    Q_OBJECT
public:
    static constexpr auto feedUrlKey = "updateFeedURL";
    // Larger answers are not feeds; reading stops there.
    static constexpr qint64 maximumFeedSize = 1024 * 1024;
    static constexpr std::chrono::seconds timeout{30};

    explicit Updater(UserDefaults &defaults, QObject *parent = nullptr);
    ~Updater() override;

    // A feed is set, it is an https address and no check is running.
    bool canCheckForUpdates() const;
    // Why no check can start; empty when one can.
    QString unavailableReason() const;

    // Reads the feed and compares it with the running version (versionOverride
    // stands in for it when given). Throws AppError when the feed cannot be
    // read. A second check while one runs throws too.
    QCoro::Task<UpdateFeed::Finding> checkForUpdates(QString versionOverride = {});

Q_SIGNALS:
    void canCheckForUpdatesChanged(bool canCheck);

private:
    QUrl feedUrl() const;
    void setChecking(bool checking);
    void updateCanCheck();

    QPointer<UserDefaults> m_defaults;
    QNetworkAccessManager *m_network;
    bool m_checking = false;
    bool m_canCheck = false;
};
