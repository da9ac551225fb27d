#pragma once

#include "models/RemoteFileItem.h"

#include <QCoroTask>
#include <QHash>
#include <QList>
#include <QSet>
#include <QUrl>
#include <QUuid>

#include <memory>
#include <optional>

class RemoteCancellation;
class RemoteFileService;

// The images of a remote folder as the image viewer steps through them: each
// is fetched into the opened-file cache when it is about to be shown, with the
// next ten and the two before it fetched in the background by at most three
// workers. Closing stops the workers and deletes the copies this source
// brought in, except those the user opened elsewhere. GUI thread only.
class RemoteImageSource : public std::enable_shared_from_this<RemoteImageSource>
{
public:
    static constexpr int prefetchAhead = 10;
    static constexpr int prefetchBehind = 2;
    static constexpr int maxWorkers = 3;

    RemoteImageSource(QList<RemoteFileItem> items, std::shared_ptr<RemoteFileService> fileService);
    ~RemoteImageSource();

    // The process-wide table the viewer finds its source in.
    static void registerSource(const std::shared_ptr<RemoteImageSource> &source);
    static std::shared_ptr<RemoteImageSource> lookup(const std::optional<QUuid> &id);

    const QUuid &id() const { return m_id; }
    // For each item, where its copy is in the opened-file cache.
    const QList<QUrl> &urls() const { return m_urls; }
    const QList<RemoteFileItem> &items() const { return m_items; }
    bool hasFetched(int index) const { return m_fetched.contains(index); }

    // The local file of the image at index, fetched now (nothing when it
    // cannot be fetched or index is out of range); the images around it are
    // queued for the workers.
    QCoro::Task<std::optional<QUrl>> fileForIndex(int index);
    void close();

    // What the workers have left to do, for tests and diagnostics.
    const QList<int> &queue() const { return m_queue; }
    const QSet<int> &downloading() const { return m_downloading; }
    const QSet<int> &failed() const { return m_failed; }
    qsizetype workerCount() const { return m_workers.size(); }
    bool isClosed() const { return m_isClosed; }

private:
    void prefetch(int index);
    std::optional<int> nextQueuedIndex();
    QCoro::Task<std::optional<QUrl>> fetch(int index, std::shared_ptr<RemoteCancellation> cancellation);
    static QCoro::Task<> work(std::weak_ptr<RemoteImageSource> source, QUuid workerId,
                              std::shared_ptr<RemoteCancellation> cancellation);

    QList<QUrl> m_urls;
    QUuid m_id;
    QList<RemoteFileItem> m_items;
    std::shared_ptr<RemoteFileService> m_fileService;
    QSet<int> m_fetched;
    QSet<int> m_downloaded;
    QSet<int> m_failed;
    QSet<int> m_downloading;
    QList<int> m_queue;
    QHash<QUuid, std::shared_ptr<RemoteCancellation>> m_workers;
    // The viewer's own requests in progress, stopped by close() as the workers are.
    QList<std::shared_ptr<RemoteCancellation>> m_requests;
    bool m_isClosed = false;
};
