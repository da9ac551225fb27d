/*
 * Keeps the size records in a hash guarded by one mutex and mirrors them to a JSON file. create
 * reads the file once; after that, memory is what counts and the file only follows it. Each change
 * is made under the lock, then a delayed save is scheduled, and that save calls back into snapshot
 * for the contents at that moment.
 */
#include "services/remote/RemoteFolderSizeStore.h"

#include "platform/AppPaths.h"
#include "platform/DebouncedJsonFile.h"
#include "platform/SerialQueue.h"

#include <QDir>

namespace {

// Runs the delayed saves. Never destroyed: a save still waiting when the process ends is simply lost.
SerialQueue &saveQueue()
{
    static SerialQueue *queue = new SerialQueue("com.corvanthel.remote-folder-size-store");
    return *queue;
}

}

RemoteFolderSizeStore &RemoteFolderSizeStore::shared()
{
    // The pointer is created once and never deleted, so the returned reference stays valid until
    // the process ends, even for code running during shutdown. The folder is made first so that
    // the file has somewhere to go.
    static std::shared_ptr<RemoteFolderSizeStore> *store = [] {
        QDir().mkpath(AppPaths::applicationSupport());
        return new std::shared_ptr<RemoteFolderSizeStore>(
            create(AppPaths::applicationSupport() + QLatin1Char('/') + QLatin1String(fileName)));
    }();
    return **store;
}

std::shared_ptr<RemoteFolderSizeStore> RemoteFolderSizeStore::create(const QString &filePath)
{
    std::shared_ptr<RemoteFolderSizeStore> store(new RemoteFolderSizeStore);
    // The store owns the file object, which is given this callback. A strong pointer here would
    // form a cycle and the store would never be freed.
    std::weak_ptr<RemoteFolderSizeStore> weak = store;
    store->m_file = DebouncedJsonFile::create(
        filePath, saveDebounce, QStringLiteral("Failed to write remote folder size cache"),
        [weak] {
            const auto owner = weak.lock();
            return owner ? owner->snapshot() : QJsonObject();
        },
        saveQueue());
    // One bad record rejects the whole file: it is replaced at the next save.
    if (const auto object = store->m_file->read()) {
        // Records gather in a local hash that replaces m_cache only when all of them parse. With
        // three records and a bad second one, the loop stops there and the store starts empty.
        QHash<QString, CachedRemoteFolderSize> cache;
        bool valid = true;
        for (auto it = object->constBegin(); valid && it != object->constEnd(); ++it) {
            const auto entry = CachedRemoteFolderSize::fromJson(it.value());
            valid = entry.has_value();
            if (valid)
                cache.insert(it.key(), *entry);
        }
        if (valid)
            store->m_cache = std::move(cache);
    }
    return store;
}

RemoteFolderSizeStore::~RemoteFolderSizeStore() = default;

QString RemoteFolderSizeStore::key(const QString &connectionId, const QString &path)
{
    // For example, connection "c1" and path "/docs" give "c1:/docs", which is also the record's
    // name in the file.
    return connectionId + QLatin1Char(':') + path;
}

std::optional<CachedRemoteFolderSize> RemoteFolderSizeStore::entry(const QString &connectionId,
                                                                   const QString &path) const
{
    std::lock_guard lock(m_lock);
    const auto found = m_cache.constFind(key(connectionId, path));
    // The record is copied out under the lock, so a later change by another thread cannot affect
    // what the caller holds.
    return found == m_cache.cend() ? std::nullopt : std::optional(*found);
}

void RemoteFolderSizeStore::store(const QString &connectionId, const QString &path, CachedRemoteFolderSize entry)
{
    {
        std::lock_guard lock(m_lock);
        m_cache.insert(key(connectionId, path), entry);
    }
    // Called after the lock is released: snapshot takes the same mutex, which is not recursive, so
    // saving with it held could deadlock.
    m_file->scheduleSave();
}

void RemoteFolderSizeStore::clearOnDisk(const QString &connectionId, const QStringList &paths)
{
    {
        std::lock_guard lock(m_lock);
        for (const QString &path : paths) {
            const auto found = m_cache.find(key(connectionId, path));
            if (found != m_cache.end())
                found->onDisk.reset();
        }
    }
    m_file->scheduleSave();
}

void RemoteFolderSizeStore::remove(const QString &connectionId, const QString &path)
{
    {
        std::lock_guard lock(m_lock);
        m_cache.remove(key(connectionId, path));
    }
    m_file->scheduleSave();
}

void RemoteFolderSizeStore::removeAll()
{
    {
        std::lock_guard lock(m_lock);
        m_cache.clear();
    }
    m_file->scheduleSave();
}

qsizetype RemoteFolderSizeStore::count() const
{
    std::lock_guard lock(m_lock);
    return m_cache.size();
}

QString RemoteFolderSizeStore::filePath() const
{
    return m_file->filePath();
}

void RemoteFolderSizeStore::flush()
{
    m_file->flush();
}

bool RemoteFolderSizeStore::isSavePending() const
{
    return m_file->isSavePending();
}

QJsonObject RemoteFolderSizeStore::snapshot() const
{
    // Held for the whole loop, so the saved object never mixes the states before and after a
    // change.
    std::lock_guard lock(m_lock);
    QJsonObject object;
    for (auto it = m_cache.cbegin(); it != m_cache.cend(); ++it)
        object.insert(it.key(), it->toJson());
    return object;
}
