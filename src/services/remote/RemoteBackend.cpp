/*
 * Keeps what a connection needs whatever its server: the current folder, the stop that ends its
 * transfers and the count of those still running, with fallbacks for the file operations. A
 * transfer takes a hold and follows the session's stop; endTransfers cancels that stop and waits
 * for the holds to go. navigate lists first and moves the current folder afterwards. The delete
 * fallbacks each go through a simpler one, down to deleteItem, while operations without such a way
 * throw unsupported.
 */
#include "services/remote/RemoteBackend.h"

#include "platform/AppLogger.h"
#include "platform/ReleaseOnWorker.h"
#include "platform/StoredPath.h"
#include "platform/UserDefaults.h"
#include "services/remote/RemoteCancellation.h"
#include "services/remote/RemoteError.h"

#include <QCoroSignal>
#include <QPointer>

RemoteBackend::RemoteBackend(QString initialCurrentPath)
    : m_currentPath(std::move(initialCurrentPath))
    , m_sessionStop(std::make_shared<RemoteCancellation>())
{
}

RemoteBackend::~RemoteBackend() = default;

QString RemoteBackend::initialPath(const QString &connectionId)
{
    const QString stored = StoredPath::read(UserDefaults::standard(), QStringLiteral("remotePath_") + connectionId);
    return stored.isEmpty() ? QStringLiteral("/") : stored;
}

// Signals real changes only; setting the same path again is silent.
void RemoteBackend::setCurrentPath(const QString &path)
{
    if (m_currentPath == path)
        return;
    m_currentPath = path;
    Q_EMIT currentPathChanged();
}

// The count drops in the hold's deleter, so it drops whether the transfer returns or throws. The
// hold may outlive the backend, hence the guarded pointer.
RemoteBackend::TransferHold RemoteBackend::holdForTransfer()
{
    ++m_transferHolds;
    QPointer<RemoteBackend> self(this);
    return TransferHold(nullptr, [self](void *) {
        if (!self || --self->m_transferHolds > 0)
            return;
        // Queued: the transfer releasing it is still unwinding.
        QMetaObject::invokeMethod(
            self.data(),
            [self] {
                // Looked at again, as another transfer may have taken a hold while this call was
                // queued.
                if (self && self->m_transferHolds == 0)
                    Q_EMIT self->transferHoldsReleased();
            },
            Qt::QueuedConnection);
    });
}

// Never null, even without a caller's stop.
std::shared_ptr<RemoteCancellation>
RemoteBackend::followingSessionStop(const std::shared_ptr<RemoteCancellation> &caller) const
{
    return caller ? RemoteCancellation::either(caller, m_sessionStop) : m_sessionStop;
}

QCoro::Task<> RemoteBackend::endTransfers()
{
    QPointer<RemoteBackend> self(this);
    m_ended = true;
    // Swapped, not reset: transfers of the ended session keep a stop that stays cancelled, while
    // later ones follow the new one.
    std::exchange(m_sessionStop, std::make_shared<RemoteCancellation>())->cancel();
    // Set once, so the limit covers the whole wait, however often the loop goes round.
    const auto deadline = std::chrono::steady_clock::now() + transferEndLimit;
    while (self && m_transferHolds > 0) {
        const auto left =
            std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0) {
            LOG_WARN(QStringLiteral("Transfers of ") + displayName()
                     + QStringLiteral(" still running when its session ended"));
            co_return;
        }
        // The backend may be destroyed or a new hold taken during this wait, so the loop checks
        // both again. Running out of time is logged, not thrown.
        co_await qCoro(this, &RemoteBackend::transferHoldsReleased, left);
    }
}

void RemoteBackend::announceSessionStart()
{
    // Cleared before the signal, so that whoever hears it finds the session running.
    m_ended = false;
    Q_EMIT sessionStarted();
}

QCoro::Task<QList<RemoteFileItem>> RemoteBackend::navigate(QString path, bool showHidden,
                                                           std::shared_ptr<RemoteCancellation> stop)
{
    QPointer<RemoteBackend> self(this);
    // If folder A is asked for as 1 and B as 2, A's late answer finds 2 here and is returned
    // without moving the path. A listing that fails leaves the path alone, but its number still
    // outdates earlier ones.
    const quint64 navigation = ++m_navigations;
    QList<RemoteFileItem> items = co_await listForNavigation(path, showHidden, std::move(stop));
    // A slow listing of a folder the user has left since must not take the
    // connection back there.
    if (self && navigation == m_navigations)
        navigated(path, items);
    co_return items;
}

// Takes no navigation number and leaves the current path as it is.
QCoro::Task<QList<RemoteFileItem>> RemoteBackend::listDirectoryUntilStopped(QString path, bool showHidden,
                                                                            std::shared_ptr<RemoteCancellation> stop)
{
    QCoro::Task<QList<RemoteFileItem>> listing = listForNavigation(std::move(path), showHidden, std::move(stop));
    co_return co_await std::move(listing);
}

// This fallback ignores the stop: the listing runs to its end.
QCoro::Task<QList<RemoteFileItem>> RemoteBackend::listForNavigation(QString path, bool showHidden,
                                                                    std::shared_ptr<RemoteCancellation>)
{
    QCoro::Task<QList<RemoteFileItem>> listing = listDirectory(std::move(path), showHidden);
    co_return co_await std::move(listing);
}

void RemoteBackend::navigated(const QString &path, const QList<RemoteFileItem> &)
{
    setCurrentPath(path);
}

// The stop counts only before the start here; the plain download is not told of it.
QCoro::Task<> RemoteBackend::download(QString remotePath, QUrl localUrl, ProgressCallback progress,
                                      std::shared_ptr<RemoteCancellation> cancellation)
{
    if (cancellation && cancellation->isCancelled())
        throw RemoteError(QStringLiteral("The download was cancelled."), ErrorKind::cancelled);
    co_await download(std::move(remotePath), std::move(localUrl), std::move(progress));
}

QCoro::Task<std::optional<RemoteBackend::Written>> RemoteBackend::downloadCounted(QString remotePath, QUrl localUrl,
                                                                                  ProgressCallback progress)
{
    co_await download(std::move(remotePath), std::move(localUrl), std::move(progress));
    co_return std::nullopt;
}

// The co_return after the throw makes this a coroutine, so the error comes when the task is
// awaited, not at the call. The other unsupported operations do the same.
QCoro::Task<QList<RemoteBackend::TreeEntry>> RemoteBackend::listTree(QString)
{
    throw RemoteError::unsupported();
    co_return {};
}

QCoro::Task<> RemoteBackend::copyOnServer(QList<std::pair<QString, QString>>)
{
    throw RemoteError::unsupported();
    co_return;
}

QCoro::Task<> RemoteBackend::deleteOutright(QString path, bool isDirectory)
{
    co_await deleteItem(std::move(path), isDirectory);
}

// One by one: a file already gone counts as deleted, and any other failure leaves the files after
// it untouched.
QCoro::Task<> RemoteBackend::deleteFilesOutright(QStringList paths)
{
    for (const QString &path : std::as_const(paths)) {
        try {
            co_await deleteOutright(path, false);
        } catch (const AppError &error) {
            if (error.kind() != ErrorKind::notFound)
                throw;
        }
    }
}

// Goes by path alone here; the judged versions are dropped.
QCoro::Task<> RemoteBackend::deleteJudgedFilesOutright(QList<JudgedFile> files)
{
    // A replace's removal may name a hundred thousand.
    const ReleasedOnWorker released(files);
    QStringList paths;
    paths.reserve(files.size());
    for (const JudgedFile &file : std::as_const(files))
        paths.append(file.path);
    co_await deleteFilesOutright(std::move(paths));
}

QCoro::Task<bool> RemoteBackend::deleteEmptyFolder(QString)
{
    throw RemoteError::unsupported();
    co_return false;
}

// A missing folder counts as gone, so false comes only from deleteEmptyFolder itself.
QCoro::Task<bool> RemoteBackend::deleteEmptyFolderIfThere(QString path)
{
    try {
        co_return co_await deleteEmptyFolder(std::move(path));
    } catch (const AppError &error) {
        if (error.kind() != ErrorKind::notFound)
            throw;
    }
    co_return true;
}

// One answer for each path, in their order: removeUnchanged matches them by index.
QCoro::Task<QList<bool>> RemoteBackend::deleteEmptyFolders(QStringList paths)
{
    QList<bool> gone;
    for (const QString &path : std::as_const(paths))
        gone.append(co_await deleteEmptyFolderIfThere(path));
    co_return gone;
}

QCoro::Task<> RemoteBackend::rename(QString, QString, bool)
{
    throw RemoteError::unsupported();
    co_return;
}

QCoro::Task<> RemoteBackend::removeDownload(QString)
{
    throw RemoteError::unsupported();
    co_return;
}

QCoro::Task<> RemoteBackend::downloadNow(QString)
{
    throw RemoteError::unsupported();
    co_return;
}

QCoro::Task<qint64> RemoteBackend::onDiskSize(QString)
{
    throw RemoteError::unsupported();
    co_return 0;
}

QCoro::Task<QUrl> RemoteBackend::webURL(QString, bool)
{
    throw RemoteError::unsupported();
    co_return QUrl();
}

// Ends without a single change, so a loop over it finishes at once instead of failing.
QCoro::AsyncGenerator<RemoteChange> RemoteBackend::changes(QString)
{
    co_return;
}

QCoro::Task<> RemoteBackend::reconnect()
{
    co_return;
}
