/*
 * Mirrors whether the updater can check now, and turns one check into an alert that may lead on to
 * the release page. checkForUpdates starts check detached; check awaits the updater, fills an
 * AlertRequest from the finding or the AppError, then awaits the user's answer. The window or this
 * object may be gone by the time an await resumes, so check works from local guarded pointers and
 * touches no member after its first await.
 */
#include "app/UpdaterViewModel.h"

#include "models/AppInfo.h"
#include "platform/AlertPresenter.h"
#include "platform/AppError.h"
#include "platform/AppLogger.h"
#include "platform/DesktopLaunch.h"
#include "platform/DetachedTask.h"
#include "platform/Updater.h"


UpdaterViewModel::UpdaterViewModel(Updater &updater, QObject *parent)
    : QObject(parent)
    , m_updater(&updater)
{
    QPointer<UpdaterViewModel> self(this);
    connect(&updater, &Updater::canCheckForUpdatesChanged, this, [self](bool canCheck) {
        if (self)
            self->setCanCheckForUpdates(canCheck);
    });
    // The signal tells only of later changes, so the starting value is read here.
    setCanCheckForUpdates(updater.canCheckForUpdates());
}

void UpdaterViewModel::setCanCheckForUpdates(bool canCheck)
{
    if (canCheck == m_canCheckForUpdates)
        return;
    m_canCheckForUpdates = canCheck;
    Q_EMIT canCheckForUpdatesChanged(canCheck);
}

QString UpdaterViewModel::unavailableReason() const
{
    return m_updater ? m_updater->unavailableReason() : QString();
}

void UpdaterViewModel::checkForUpdates(QObject *window)
{
    // Only this entry point looks at the flag; a caller awaiting check directly starts a check
    // whatever the flag says.
    if (!m_canCheckForUpdates)
        return;
    startDetached(check(window), QStringLiteral("Checking for updates failed"));
}

// The version text is taken by value so that the coroutine's frame owns a copy that outlives the
// caller's during the awaits.
QCoro::Task<> UpdaterViewModel::check(QObject *window, QString versionOverride)
{
    QPointer<QObject> windowGuard(window);
    QPointer<Updater> updater = m_updater;
    if (!updater)
        co_return;
    AlertRequest alert;
    // Stays empty when there is nothing newer or the check failed. It decides both which buttons
    // are offered and what the first one means.
    std::optional<QUrl> page;
    try {
        const UpdateFeed::Finding finding = co_await updater->checkForUpdates(versionOverride);
        const QString name = AppInfo::displayName();
        if (finding.newest) {
            alert.style = AlertRequest::Style::informational;
            alert.messageText = name + QStringLiteral(" ") + finding.newest->version + QStringLiteral(" is available");
            alert.informativeText = QStringLiteral("You have version ") + finding.currentVersion + QStringLiteral(".");
            if (!finding.whatIsNew.isEmpty())
                alert.informativeText += QStringLiteral("\n\nWhat is new:\n\n") + finding.whatIsNew;
            alert.informativeText += QStringLiteral("\n\nInstall it through your package manager.");
            page = finding.newest->page;
        } else {
            alert.style = AlertRequest::Style::informational;
            alert.messageText = QStringLiteral("You are up to date");
            alert.informativeText =
                name + QStringLiteral(" ") + finding.currentVersion + QStringLiteral(" is the newest version.");
        }
    } catch (const AppError &error) {
        // A cancelled check ends silently: no log line and no alert.
        if (error.kind() == ErrorKind::cancelled)
            co_return;
        LOG_ERROR_CAUSE(QStringLiteral("Check for updates failed"), error.userMessage());
        alert.style = AlertRequest::Style::warning;
        alert.messageText = QStringLiteral("Could not check for updates");
        alert.informativeText = error.userMessage();
    }
    alert.buttons = page ? QStringList{QLatin1String(openPageButton), QStringLiteral("Later")}
                         : QStringList{QStringLiteral("OK")};
    const int answer = co_await AlertPresenter::current().showAlert(alert, windowGuard.data());
    // Answer 0 is the first button, which is "OK" when there is no page, so the page is tested as
    // well. The address comes from the finding and is opened only if isSecureUrl accepts it.
    if (page && answer == 0 && UpdateFeed::isSecureUrl(*page))
        DesktopLaunch::open(*page, QStringLiteral("Couldn't Open the Update Page"), windowGuard.data());
}
