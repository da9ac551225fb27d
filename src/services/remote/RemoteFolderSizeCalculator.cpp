/*
 * Answers a folder's size through three layers, fastest first: calculateSize tries cachedSize,
 * which reads the in-memory hash and then the store, and awaits the backend only when both miss.
 * The hash holds bare byte counts, while the store also knows whether an on-disk figure exists, so
 * the store decides whenever that figure matters. Fresh results go to both layers.
 */
#include "services/remote/RemoteFolderSizeCalculator.h"

#include "platform/AppError.h"
#include "platform/AppLogger.h"
#include "services/remote/RemoteBackend.h"
#include "services/remote/RemoteCapability.h"
#include "services/remote/RemoteFolderSizeStore.h"

#include <QDateTime>
#include <QElapsedTimer>

RemoteFolderSizeCalculator::RemoteFolderSizeCalculator(QString connectionId, RemoteFolderSizeStore &store)
    : m_connectionId(std::move(connectionId))
    , m_store(store)
{
}

std::optional<qint64> RemoteFolderSizeCalculator::cachedSize(const QString &path, bool requireOnDisk)
{
    // The store is asked first even when m_sizes knows the path, since the hash cannot tell
    // whether an on-disk figure exists. This is how clearOnDisk forces a new measurement while the
    // old size is still in memory.
    if (requireOnDisk) {
        const auto stored = m_store.entry(m_connectionId, path);
        if (!stored || !stored->onDisk)
            return std::nullopt;
    }
    if (const auto known = m_sizes.constFind(path); known != m_sizes.cend())
        return *known;
    const auto stored = m_store.entry(m_connectionId, path);
    if (!stored)
        return std::nullopt;
    // Later lookups that don't require the on-disk figure then skip the store.
    m_sizes.insert(path, stored->size);
    return stored->size;
}

QCoro::Task<std::optional<qint64>> RemoteFolderSizeCalculator::calculateSize(QString path,
                                                                             std::shared_ptr<RemoteBackend> backend)
{
    const bool requireOnDisk = RemoteCapability::has(backend->capabilities(), RemoteCapability::cloudSync);
    if (const auto known = cachedSize(path, requireOnDisk))
        co_return known;

    // Keeps the calculator alive across the await, since its members are used afterwards. It must
    // therefore be owned by a shared_ptr, or shared_from_this throws.
    const auto self = shared_from_this();
    LOG_DEBUG(QStringLiteral("Remote folder size: computing ") + path);
    QElapsedTimer elapsed;
    elapsed.start();
    RemoteFolderSize measured;
    try {
        measured = co_await backend->folderSize(path);
    } catch (...) {
        LOG_DEBUG(QStringLiteral("Could not compute remote folder size at ") + path + QStringLiteral(": ")
                  + currentErrorText());
        // Nothing is recorded on failure, so the next call asks the backend again.
        co_return std::nullopt;
    }
    LOG_DEBUG(QStringLiteral("Remote folder size: ") + path + QStringLiteral(" = ") + QString::number(measured.size)
              + QStringLiteral(" bytes in ") + QString::number(elapsed.elapsed() / 1000.0, 'f', 1)
              + QLatin1Char('s'));
    m_sizes.insert(path, measured.size);
    m_store.store(m_connectionId, path,
                  CachedRemoteFolderSize{measured.size, measured.onDisk, QDateTime::currentMSecsSinceEpoch()});
    co_return measured.size;
}

void RemoteFolderSizeCalculator::forget(const QString &path)
{
    m_sizes.remove(path);
    m_store.remove(m_connectionId, path);
}

void RemoteFolderSizeCalculator::forgetAllInMemory()
{
    m_sizes.clear();
}

void RemoteFolderSizeCalculator::clearOnDisk(const QStringList &folders)
{
    m_store.clearOnDisk(m_connectionId, folders);
}
