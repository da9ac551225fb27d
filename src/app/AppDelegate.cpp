/*
 * Runs the chores around the program's start and end on the event loop. After launch, a detached
 * coroutine awaits the clean-up steps one after another while a separate timer starts the warm-up.
 * At termination the size caches are flushed first; with no open session the quit function follows
 * at once, otherwise closing the sessions races a timer, and the first to finish calls
 * completeTermination. m_terminating is never cleared, so one delegate runs this sequence once.
 */
#include "app/AppDelegate.h"

#include "platform/AppError.h"
#include "platform/AppLogger.h"
#include "platform/DetachedTask.h"
#include "services/local/FolderSizeStore.h"
#include "services/remote/RemoteConnectionRegistry.h"
#include "services/remote/RemoteFileCache.h"
#include "services/remote/RemoteFolderSizeStore.h"
#include "services/remote/ReplaceRecovery.h"
#include "services/sftp/SSHClient.h"
#include "services/transfers/ClipboardService.h"

#include <QCoreApplication>
#include <QPointer>
#include <QTimer>
#include <QtConcurrent/QtConcurrentRun>
#include <qcoro/qcorofuture.h>

#include <memory>

namespace {

QCoro::Task<> closeEverySession()
{
    // A failed close is logged and swallowed, so the coroutine still finishes normally and the
    // quit can go on.
    try {
        co_await RemoteConnectionRegistry::shared().disconnectAll();
    } catch (...) {
        LOG_ERROR(QStringLiteral("Closing remote connections at quit failed: ") + currentErrorText());
    }
}

} // namespace

AppDelegate::LaunchSteps AppDelegate::defaultLaunchSteps()
{
    return {
        // Waits for pkill on what an earlier run left, so off the GUI thread.
        []() -> QCoro::Task<> {
            QFuture<void> job = QtConcurrent::run([] { SSHClient::killStaleMasters(); });
            co_await job;
        },
        [] { return RemoteFileCache::shared().pruneExpired(); },
        [] { ClipboardService::warmUp(); },
        [] { return ReplaceRecovery::settleLocal(); },
    };
}

AppDelegate::AppDelegate(QObject *parent)
    : QObject(parent)
    , m_launchSteps(defaultLaunchSteps())
    , m_quit([] { QCoreApplication::quit(); })
{
}

void AppDelegate::applicationDidFinishLaunching()
{
    // The steps and the pointer are parameters, not captures: a coroutine copies its parameters
    // into its frame, while captures live in this lambda object, which is gone once the function
    // returns.
    auto cleanUp = [](LaunchSteps steps, QPointer<AppDelegate> self) -> QCoro::Task<> {
        // Keeps the error for later, because co_await is not allowed inside a catch block and the
        // settling step must still run.
        std::exception_ptr failure;
        try {
            co_await steps.killStaleMasters();
            co_await steps.pruneExpired();
        } catch (...) {
            failure = std::current_exception();
        }
        // Whatever the tidying before it met: what a kill left of the user's items comes first.
        if (steps.settleLocalReplaces)
            co_await steps.settleLocalReplaces();
        // The delegate may have been destroyed while the steps were awaited; the QPointer is null
        // then.
        if (self)
            Q_EMIT self->launchTidyingFinished();
        if (failure)
            std::rethrow_exception(failure);
    };
    startDetached(cleanUp(m_launchSteps, QPointer<AppDelegate>(this)),
                  QStringLiteral("Tidying up after an earlier run failed"));
    // Copies the function, so a later setLaunchSteps does not affect this timer; with this as
    // context, the timer's call is dropped if the delegate goes first.
    QTimer::singleShot(warmUpDelay, this, [warmUp = m_launchSteps.warmUp] { warmUp(); });
}

void AppDelegate::flushFolderSizeCaches()
{
    FolderSizeStore::shared().flush();
    RemoteFolderSizeStore::shared().flush();
}

void AppDelegate::applicationShouldTerminate()
{
    if (m_terminating)
        return;
    m_terminating = true;
    // Written before any waiting, so a session that hangs cannot delay the sizes.
    flushFolderSizeCaches();
    if (!RemoteConnectionRegistry::shared().hasOpenSessions()) {
        completeTermination();
        return;
    }
    LOG_INFO(QStringLiteral("App terminating: closing active remote connections"));
    // Whichever comes first ends the quit: the last session closed, or the limit.
    auto settled = std::make_shared<bool>(false);
    // Converts milliseconds for the log text: 10000 gives "10", 1500 gives "1.5".
    const QString seconds = QString::number(double(m_disconnectLimit.count()) / 1000.0);
    QTimer::singleShot(m_disconnectLimit, this, [this, settled, seconds] {
        if (*settled)
            return;
        *settled = true;
        LOG_WARN(QStringLiteral("Remote connections still not closed after ") + seconds
                 + QStringLiteral(" s; completing termination without them"));
        completeTermination();
    });
    // The timer is not cancelled when this side wins; it still fires if the loop is running, finds
    // settled true and returns.
    QCoro::connect(closeEverySession(), this, [this, settled] {
        if (*settled)
            return;
        *settled = true;
        LOG_INFO(QStringLiteral("All remote connections closed; completing termination"));
        completeTermination();
    });
}

void AppDelegate::completeTermination()
{
    // Emitted before the quit function, so directly connected slots run while the application is
    // still up.
    Q_EMIT terminationCompleted();
    if (m_quit)
        m_quit();
}
