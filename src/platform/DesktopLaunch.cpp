#include "platform/DesktopLaunch.h"

#include "platform/AppError.h"
#include "platform/DetachedTask.h"

#include <QDesktopServices>
#include <QStandardPaths>

QString DesktopLaunch::openUrl(const QUrl &url)
{
    if (QDesktopServices::openUrl(url))
        return {};
    if (QStandardPaths::findExecutable(QStringLiteral("xdg-open")).isEmpty())
        return QStringLiteral("No program could be started for it: xdg-open isn’t installed.");
    return QStringLiteral("The desktop couldn’t start a program for it.");
}

bool DesktopLaunch::open(const QUrl &url, const QString &title, QObject *window, std::source_location where)
{
    const QString reason = openUrl(url);
    if (reason.isEmpty())
        return true;
    // A web address may be signed: only its host reaches the log.
    const QString shown = url.isLocalFile() ? url.toLocalFile() : url.scheme() + QStringLiteral("://") + url.host();
    reportFailure(QStringLiteral("Failed to open ") + shown, title, reason, window, where);
    return false;
}

void DesktopLaunch::reportFailure(const QString &description, const QString &title, const QString &reason,
                                  QObject *window, std::source_location where)
{
    // The detaching helper is the one place a failure is logged and shown.
    auto failed = [](QString reason) -> QCoro::Task<> {
        throw AppError(reason);
        co_return;
    };
    startDetached(failed(reason), description, DetachedFailureReport{title, window}, where);
}
