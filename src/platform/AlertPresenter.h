#pragma once

#include <QCoroTask>
#include <QObject>
#include <QSet>
#include <QString>
#include <QStringList>

#include <optional>

// What an alert shows. Only an answer of 0 (the first button) confirms anything.
struct AlertRequest
{
    enum class Style { informational, warning, critical };

    Style style = Style::warning;
    QString messageText;
    QString informativeText;
    QStringList buttons;
    // The button marked as destructive ("Replace", "Delete"), or -1 for none.
    int destructiveButton = -1;
    // The button Return answers with: the first, unless a question the user
    // may not have read yet (one asked again) should not be confirmed by a
    // Return meant for the one before.
    int defaultButton = 0;

    bool operator==(const AlertRequest &other) const = default;
};

// Shows the alerts and name prompts of the services, so that services never
// touch widgets and tests can answer them. An alert is a sheet on the given
// window (any QObject; the widget implementation looks for a QWidget window)
// and application-modal when there is none. Both operations resume on the
// GUI thread once the user has answered.
class AlertPresenter
{
public:
    virtual ~AlertPresenter() = default;

    // The index of the chosen button; -1 when the alert was dismissed without one.
    virtual QCoro::Task<int> showAlert(AlertRequest request, QObject *window) = 0;

    // The new-folder prompt: the name typed, trimmed of white space and line
    // breaks, or nothing when the user cancelled or left it empty.
    // destination is the display name of the folder the new one goes into.
    virtual QCoro::Task<std::optional<QString>> askNewFolderName(QObject *window, QString destination,
                                                                 QSet<QString> existingNames) = 0;

    // The process-wide presenter. Until one is installed, alerts are
    // answered with -1 and prompts with nothing (so nothing destructive
    // happens) and a warning is logged.
    static AlertPresenter &current();
    // Installs a presenter (not owned; the caller keeps it alive while it is
    // installed); nullptr goes back to the fallback. Returns the previous one.
    static AlertPresenter *setCurrent(AlertPresenter *presenter);

protected:
    AlertPresenter() = default;
    AlertPresenter(const AlertPresenter &) = default;
    AlertPresenter &operator=(const AlertPresenter &) = default;
};
