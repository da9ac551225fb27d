#include "services/remote/ReplaceRecovery.h"

#include "platform/AlertPresenter.h"
#include "platform/AppError.h"
#include "platform/AppLogger.h"
#include "platform/DetachedTask.h"
#include "services/remote/RemoteBackend.h"
#include "services/remote/ReplaceJournal.h"
#include "services/remote/StagedReplace.h"

#include <QHash>
#include <QSet>
#include <QTimer>
#include <QtConcurrent/QtConcurrentRun>

#include <qcoro/qcorofuture.h>

#include <algorithm>

namespace {

// Conveniences of this run only: the records themselves are on the disk.
struct RecoveryState
{
    QSet<QString> running;    // record ids a replace of this process runs
    QSet<QString> told;       // record ids the user has heard of
    QSet<QString> recovering; // connection ids with a recovery under way
    // By backend, while it lives.
    struct Watch
    {
        bool watching = false;
        bool retrying = false;
        std::chrono::milliseconds nextDelay = ReplaceRecovery::retryInterval;
    };
    QHash<const RemoteBackend *, Watch> backends;
};

RecoveryState &state()
{
    static RecoveryState recoveryState;
    return recoveryState;
}

RecoveryState::Watch &watchOf(const std::shared_ptr<RemoteBackend> &backend)
{
    const RemoteBackend *key = backend.get();
    if (!state().backends.contains(key))
        QObject::connect(backend.get(), &QObject::destroyed, [key] { state().backends.remove(key); });
    return state().backends[key];
}

// Built outside the coroutine: GCC 12 destroys a braced temporary in a coroutine body twice.
AlertRequest unsettledAlert(const ReplaceJournal::Record &record, const QString &cause)
{
    return {AlertRequest::Style::warning,
            QStringLiteral("Couldn't Finish Replacing “") + StagedReplace::itemText(record) + QStringLiteral("”"),
            QStringLiteral("“") + StagedReplace::itemText(record) + QStringLiteral("” in “")
                + StagedReplace::folderText(record)
                + QStringLiteral("” was being replaced when the connection ended, and it couldn’t be put in order "
                                 "yet: ")
                + cause + QStringLiteral("\n\nThis is tried again the next time the connection is open."),
            {QStringLiteral("OK")},
            -1};
}

QCoro::Task<> tell(AlertRequest request)
{
    QCoro::Task<int> shown = AlertPresenter::current().showAlert(std::move(request), nullptr);
    co_await std::move(shown);
}

QCoro::Task<> recoverOrRetry(std::shared_ptr<RemoteBackend> backend)
{
    const bool done = co_await ReplaceRecovery::recover(backend);
    if (!done)
        ReplaceRecovery::retryLater(backend);
}

void start(const std::shared_ptr<RemoteBackend> &backend)
{
    startDetached(recoverOrRetry(backend), QStringLiteral("Finishing interrupted replaces"));
}

}

ReplaceRecovery::Running::Running(QString recordId)
    : m_recordId(std::move(recordId))
{
    state().running.insert(m_recordId);
}

ReplaceRecovery::Running::~Running()
{
    state().running.remove(m_recordId);
}

QCoro::Task<bool> ReplaceRecovery::recover(std::shared_ptr<RemoteBackend> backend)
{
    const QString connectionId = backend->connectionId();
    if (state().recovering.contains(connectionId))
        co_return false;
    state().recovering.insert(connectionId);
    // A session's end waits for the settling under way, as for a transfer's own cleanup.
    const RemoteBackend::TransferHold hold = backend->holdForTransfer();
    QFuture<QList<ReplaceJournal::Record>> reading = QtConcurrent::run(&ReplaceJournal::pending, connectionId);
    const QList<ReplaceJournal::Record> records = co_await reading;
    bool settled = true;
    for (const ReplaceJournal::Record &record : records) {
        if (state().running.contains(record.id))
            continue;
        try {
            co_await StagedReplace::settle(backend, record);
            state().told.remove(record.id);
        } catch (...) {
            settled = false;
            const QString cause = currentErrorText();
            LOG_ERROR_CAUSE(QStringLiteral("An interrupted replace couldn't be finished yet: ") + record.target, cause);
            // Not at a session's end: the next session tries again, and tells then.
            if (!backend->hasEnded() && !state().told.contains(record.id)) {
                state().told.insert(record.id);
                startDetached(tell(unsettledAlert(record, cause)), QStringLiteral("Telling of an interrupted replace"));
            }
        }
    }
    state().recovering.remove(connectionId);
    if (settled)
        watchOf(backend).nextDelay = retryInterval;
    co_return settled;
}

void ReplaceRecovery::watch(const std::shared_ptr<RemoteBackend> &backend)
{
    RecoveryState::Watch &watch = watchOf(backend);
    if (!watch.watching) {
        watch.watching = true;
        const std::weak_ptr<RemoteBackend> weak = backend;
        QObject::connect(backend.get(), &RemoteBackend::sessionStarted, backend.get(), [weak] {
            if (const std::shared_ptr<RemoteBackend> started = weak.lock())
                start(started);
        });
    }
    if (backend->isConnected())
        start(backend);
}

void ReplaceRecovery::retryLater(const std::shared_ptr<RemoteBackend> &backend)
{
    RecoveryState::Watch &watch = watchOf(backend);
    if (watch.retrying)
        return;
    watch.retrying = true;
    const std::chrono::milliseconds delay = watch.nextDelay;
    watch.nextDelay = std::min(delay * 2, retryLimit);
    const std::weak_ptr<RemoteBackend> weak = backend;
    QTimer::singleShot(delay, backend.get(), [weak] {
        const std::shared_ptr<RemoteBackend> backend = weak.lock();
        if (!backend)
            return;
        watchOf(backend).retrying = false;
        if (backend->isConnected() && !backend->hasEnded())
            start(backend);
    });
}
