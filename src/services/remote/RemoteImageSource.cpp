/*
 * Turns an index into a fixed list of remote images into a local file URL. A request first
 * rebuilds the queue of neighbours and starts workers for it, then fetches its own image; both
 * roads go through fetch(), which keeps the per-index sets that decide what is queued next. The
 * coroutines hold the source only weakly across a download and check that it still lives before
 * touching its state. After close(), a fetch that still finishes discards its own new copy.
 */
#include "services/remote/RemoteImageSource.h"

#include "platform/AppError.h"
#include "platform/AppLogger.h"
#include "platform/DetachedTask.h"
#include "services/remote/RemoteBackend.h"
#include "services/remote/RemoteCancellation.h"
#include "services/remote/RemoteFileCache.h"
#include "services/remote/RemoteFileService.h"

namespace {

QHash<QUuid, std::shared_ptr<RemoteImageSource>> &registry()
{
    static QHash<QUuid, std::shared_ptr<RemoteImageSource>> sources;
    return sources;
}

}

RemoteImageSource::RemoteImageSource(QList<RemoteFileItem> items, std::shared_ptr<RemoteFileService> fileService)
    : m_id(QUuid::createUuid())
    , m_items(std::move(items))
    , m_fileService(std::move(fileService))
{
    const QString connectionId = m_fileService->backend()->connectionId();
    // m_urls runs parallel to m_items: close() finds the copy to discard by the same index.
    for (const RemoteFileItem &item : std::as_const(m_items))
        m_urls.append(RemoteFileCache::localURL(item.path, connectionId));
}

RemoteImageSource::~RemoteImageSource() = default;

void RemoteImageSource::registerSource(const std::shared_ptr<RemoteImageSource> &source)
{
    // The table holds a strong reference, so a registered source lives at least until close()
    // takes it out.
    registry().insert(source->id(), source);
}

std::shared_ptr<RemoteImageSource> RemoteImageSource::lookup(const std::optional<QUuid> &id)
{
    return id ? registry().value(*id) : nullptr;
}

QCoro::Task<std::optional<QUrl>> RemoteImageSource::fileForIndex(int index)
{
    if (index < 0 || index >= m_items.size())
        co_return std::nullopt;
    prefetch(index);
    // A request made after close() still fetches its image.
    auto cancellation = std::make_shared<RemoteCancellation>();
    const std::weak_ptr<RemoteImageSource> source = weak_from_this();
    m_requests.append(cancellation);
    const std::optional<QUrl> url = co_await fetch(index, cancellation);
    if (const std::shared_ptr<RemoteImageSource> self = source.lock())
        self->m_requests.removeOne(cancellation);
    co_return url;
}

void RemoteImageSource::prefetch(int index)
{
    // A closed source's workers take nothing, so there is nothing to queue.
    if (m_isClosed)
        return;
    // Order is priority: the images ahead come first, nearest first, then those behind. At index 5
    // of 20 that gives 6 to 15, then 4 and 3; at index 0 of 3 it gives 1 and 2.
    QList<int> candidates;
    for (int ahead = index + 1; ahead <= index + prefetchAhead && ahead < m_items.size(); ++ahead)
        candidates.append(ahead);
    for (int behind = index - 1; behind >= index - prefetchBehind && behind >= 0; --behind)
        candidates.append(behind);
    m_queue.clear();
    for (const int candidate : std::as_const(candidates)) {
        // A failed image isn't tried again in the background; a direct request still tries it, and
        // success clears the mark.
        if (!m_fetched.contains(candidate) && !m_failed.contains(candidate))
            m_queue.append(candidate);
    }
    while (!m_queue.isEmpty() && m_workers.size() < maxWorkers) {
        const QUuid workerId = QUuid::createUuid();
        auto cancellation = std::make_shared<RemoteCancellation>();
        // Entered before the worker starts, since work() removes this entry when it runs out of
        // indexes, which can be at once.
        m_workers.insert(workerId, cancellation);
        startDetached(work(weak_from_this(), workerId, cancellation), QStringLiteral("Prefetching images failed"));
    }
}

QCoro::Task<> RemoteImageSource::work(std::weak_ptr<RemoteImageSource> source, QUuid workerId,
                                      std::shared_ptr<RemoteCancellation> cancellation)
{
    for (;;) {
        std::shared_ptr<RemoteImageSource> held = source.lock();
        if (!held)
            co_return;
        const std::optional<int> index = held->nextQueuedIndex();
        if (!index)
            break;
        // The worker holds the source only between fetches: the viewer's going away ends it.
        QCoro::Task<std::optional<QUrl>> fetching = held->fetch(*index, cancellation);
        held.reset();
        co_await std::move(fetching);
    }
    if (const std::shared_ptr<RemoteImageSource> held = source.lock())
        held->m_workers.remove(workerId);
}

std::optional<int> RemoteImageSource::nextQueuedIndex()
{
    if (m_isClosed)
        return std::nullopt;
    while (!m_queue.isEmpty()) {
        const int index = m_queue.takeFirst();
        // prefetch() also queues indexes whose download is under way; they are passed over here,
        // so no worker repeats one.
        if (!m_downloading.contains(index) && !m_fetched.contains(index))
            return index;
    }
    return std::nullopt;
}

QCoro::Task<std::optional<QUrl>> RemoteImageSource::fetch(int index, std::shared_ptr<RemoteCancellation> cancellation)
{
    const std::weak_ptr<RemoteImageSource> source = weak_from_this();
    // Copied because the source can be gone once the download is awaited, and the log line below
    // still needs the path.
    const RemoteFileItem item = m_items.at(index);
    const std::shared_ptr<RemoteFileService> service = m_fileService;
    m_downloading.insert(index);
    std::optional<RemoteFileCache::CachedFile> cached;
    QString failure;
    try {
        cached = co_await service->localCopyForOpening(item, true, cancellation);
    } catch (...) {
        failure = currentErrorText();
    }
    const std::shared_ptr<RemoteImageSource> self = source.lock();
    if (self)
        self->m_downloading.remove(index);
    if (!cached) {
        // A worker stopped by close() fails no image.
        if (cancellation && cancellation->isCancelled())
            co_return std::nullopt;
        LOG_ERROR(QStringLiteral("Couldn't fetch image ") + item.path + QStringLiteral(": ") + failure);
        if (self)
            self->m_failed.insert(index);
        co_return std::nullopt;
    }
    if (self) {
        self->m_fetched.insert(index);
        self->m_failed.remove(index);
        if (cached->isNew) {
            self->m_downloaded.insert(index);
            // close() has already gone through m_downloaded by now, so a copy that arrives
            // afterwards is discarded here.
            if (self->m_isClosed)
                startDetached(RemoteFileCache::shared().discard(cached->url),
                              QStringLiteral("Removing an image copy failed"));
        }
    }
    co_return QUrl(cached->url);
}

void RemoteImageSource::close()
{
    // Flag and empty queue come before the cancelling, so a worker that wakes from it finds
    // nothing more to take.
    m_isClosed = true;
    m_queue.clear();
    for (const std::shared_ptr<RemoteCancellation> &cancellation : std::as_const(m_workers))
        cancellation->cancel();
    // The list is emptied before anything is cancelled, so a request that ends meanwhile and
    // removes itself doesn't change the list being walked.
    for (const std::shared_ptr<RemoteCancellation> &cancellation : std::exchange(m_requests, {}))
        cancellation->cancel();
    registry().remove(m_id);
    // Copies that were in the cache before this source fetched them stay, and so do kept ones.
    for (const int index : std::as_const(m_downloaded))
        startDetached(RemoteFileCache::shared().discard(m_urls.at(index)), QStringLiteral("Removing an image copy failed"));
}
