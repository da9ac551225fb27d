/*
 * Keeps measured folder sizes in a sorted map under one lock and saves them to a JSON file after a
 * delay. Every path is brought to one spelling before it serves as a key, so callers may pass it
 * with or without a trailing slash. Changes are made under the lock, the size limit is applied
 * where entries are added, and a save is scheduled after the lock is released. The save calls back
 * into snapshot, which takes the same lock for a short copy. Lookups return stored entries as they
 * are; checking them against the folder's date is left to the caller.
 */
#include "services/local/FolderSizeStore.h"

#include "platform/NotificationHub.h"
#include "platform/PathText.h"
#include "platform/AppPaths.h"
#include "platform/DebouncedJsonFile.h"
#include "platform/SerialQueue.h"
#include "platform/UserDefaults.h"
#include "services/local/FileCopier.h"
#include "platform/AppLogger.h"

#include <QDateTime>
#include <QDir>
#include <QFile>

#include <algorithm>

namespace {

// Runs the delayed saves. Never destroyed: a save still waiting when the process ends is simply lost.
SerialQueue &ioQueue()
{
    static SerialQueue *queue = new SerialQueue("com.corvanthel.folder-size-store");
    return *queue;
}

}

// Works on the text alone and resolves no links: "/a/./b/" becomes "/a/b". Lookups, renames and
// removals rely on all keys having this form.
QString FolderSizeStore::folderKey(const QString &path)
{
    return PathText::withoutTrailingSlashes(QDir::cleanPath(path));
}

FolderSizeStore &FolderSizeStore::shared()
{
    static std::shared_ptr<FolderSizeStore> *store = [] {
        // The folder must exist before the file in it can be written.
        QDir().mkpath(AppPaths::applicationSupport());
        auto *shared = new std::shared_ptr<FolderSizeStore>(
            create(AppPaths::applicationSupport() + QLatin1Char('/') + QLatin1String(fileName)));
        // The sizes on disk follow their folders through renames and out of
        // existence, whether or not anything measures this run.
        NotificationHub &hub = NotificationHub::instance();
        QObject::connect(&hub, &NotificationHub::pathMoved, &hub, [shared](const QString &from, const QString &to) {
            (*shared)->renameFolder(from, to);
        });
        QObject::connect(&hub, &NotificationHub::pathsRemoved, &hub,
                         [shared](const QStringList &paths) { (*shared)->removeFoldersAndBelow(paths); });
        return shared;
    }();
    return **store;
}

std::shared_ptr<FolderSizeStore> FolderSizeStore::create(const QString &filePath)
{
    std::shared_ptr<FolderSizeStore> store(new FolderSizeStore);
    // The store owns the file object, and the file object keeps this callback. A shared pointer in
    // it would close a circle and neither would ever be freed.
    std::weak_ptr<FolderSizeStore> weak = store;
    store->m_file = DebouncedJsonFile::create(
        filePath, saveDebounce, QStringLiteral("Failed to write folder size cache"),
        [weak] {
            const auto owner = weak.lock();
            return owner ? owner->snapshot() : QJsonObject();
        },
        ioQueue());
    store->load();
    return store;
}

QString FolderSizeStore::filePath() const
{
    return m_file->filePath();
}

FolderSizeStore::~FolderSizeStore() = default;

void FolderSizeStore::load()
{
    const auto object = m_file->read();
    if (!object)
        return;
    // Filled aside and moved in only when every entry was readable, so a broken file never leaves
    // half its entries in memory.
    QMap<QString, CachedFolderSize> cache;
    for (auto it = object->constBegin(); it != object->constEnd(); ++it) {
        const auto entry = CachedFolderSize::fromJson(it.value());
        if (!entry)
            return; // one bad entry makes the file unreadable; the next save replaces it
        cache.insert(it.key(), *entry);
    }
    std::lock_guard lock(m_lock);
    m_cache = std::move(cache);
    applyLimit();
}

// Zero, which also stands for a setting that is absent, and negative values give the default. A
// positive value below smallestLimit is raised to it.
qsizetype FolderSizeStore::limitFor(qint64 setting)
{
    if (setting <= 0)
        return defaultLimit;
    return qsizetype(std::max<qint64>(setting, smallestLimit));
}

// The caller must hold m_lock. The setting is read on each call, so a new limit takes effect with
// the next change. With a limit of 1000 and 1003 entries, the three with the oldest calculatedAt
// go; among equal times the stable sort keeps key order, so the first key goes first.
void FolderSizeStore::applyLimit()
{
    const qsizetype limit = limitFor(UserDefaults::standard().intValue(QLatin1String(limitKey), 0));
    const qsizetype excess = m_cache.size() - limit;
    if (excess <= 0)
        return;
    QList<std::pair<QString, qint64>> byAge;
    byAge.reserve(m_cache.size());
    for (auto it = m_cache.cbegin(); it != m_cache.cend(); ++it)
        byAge.append({it.key(), it->calculatedAt});
    std::stable_sort(byAge.begin(), byAge.end(), [](const auto &a, const auto &b) { return a.second < b.second; });
    for (qsizetype i = 0; i < excess; ++i)
        m_cache.remove(byAge[i].first);
}

std::optional<CachedFolderSize> FolderSizeStore::lookup(const QString &folderPath) const
{
    std::lock_guard lock(m_lock);
    const auto it = m_cache.constFind(folderKey(folderPath));
    if (it == m_cache.constEnd())
        return std::nullopt;
    // Returned as a copy, since a reference into the map would not be protected once the lock is
    // released.
    return *it;
}

void FolderSizeStore::store(qint64 size, std::optional<qint64> folderModifiedAt, const QString &folderPath)
{
    {
        std::lock_guard lock(m_lock);
        m_cache.insert(folderKey(folderPath),
                       CachedFolderSize{size, QDateTime::currentMSecsSinceEpoch(), folderModifiedAt});
        applyLimit();
    }
    scheduleSave();
}

void FolderSizeStore::merge(const QHash<QString, CachedFolderSize> &entries)
{
    if (entries.isEmpty())
        return;
    {
        std::lock_guard lock(m_lock);
        // An incoming entry replaces one with the same key and keeps its own calculatedAt, so an
        // old one may be dropped again at once by the limit.
        for (auto it = entries.cbegin(); it != entries.cend(); ++it)
            m_cache.insert(folderKey(it.key()), *it);
        applyLimit();
    }
    scheduleSave();
}

// The caller must hold m_lock and pass paths already in key form. Entries wait in a map of their
// own until the loop is over, so that a moved one can't overwrite a key still to be taken. They
// then replace sizes already stored at their new paths.
bool FolderSizeStore::renamePrefix(const QString &oldPath, const QString &newPath)
{
    QMap<QString, CachedFolderSize> moved;
    const QStringList keys = m_cache.keys();
    for (const QString &key : keys) {
        const auto target = PathText::movedPath(key, oldPath, newPath);
        if (target)
            moved.insert(*target, m_cache.take(key));
    }
    if (moved.isEmpty())
        return false;
    m_cache.insert(moved);
    return true;
}

void FolderSizeStore::renameFolder(const QString &oldPath, const QString &newPath)
{
    bool changed;
    {
        std::lock_guard lock(m_lock);
        changed = renamePrefix(folderKey(oldPath), folderKey(newPath));
    }
    if (changed)
        scheduleSave();
}

void FolderSizeStore::remove(const QString &folderPath)
{
    {
        std::lock_guard lock(m_lock);
        m_cache.remove(folderKey(folderPath));
    }
    scheduleSave();
}

void FolderSizeStore::removeFoldersAndBelow(const QStringList &folderPaths)
{
    // A folder's own size and the run of keys below it: a batch costs a
    // lookup or two per path, whatever the store holds. Looked up without
    // changing anything first, as a change detaches the store from a copy
    // being saved.
    bool changed = false;
    {
        std::lock_guard lock(m_lock);
        const auto &cache = std::as_const(m_cache);
        for (const QString &path : folderPaths) {
            const QString key = folderKey(path);
            if (cache.contains(key)) {
                m_cache.remove(key);
                changed = true;
            }
            // The slash keeps "/a/bc" out when "/a/b" is removed. Keys below a folder lie side by
            // side in the sorted map, but "/a/b c" sorts between "/a/b" and "/a/b/", which is why
            // the folder itself is looked up separately.
            const QString below = key.endsWith(QLatin1Char('/')) ? key : key + QLatin1Char('/');
            const auto first = cache.lowerBound(below);
            if (first == cache.cend() || !first.key().startsWith(below))
                continue;
            for (auto entry = m_cache.lowerBound(below); entry != m_cache.end() && entry.key().startsWith(below);)
                entry = m_cache.erase(entry);
            changed = true;
        }
    }
    if (changed)
        scheduleSave();
}

void FolderSizeStore::trimToLimit()
{
    bool changed;
    {
        std::lock_guard lock(m_lock);
        const qsizetype before = m_cache.size();
        applyLimit();
        changed = m_cache.size() != before;
    }
    if (changed)
        scheduleSave();
}

// Gives a copied folder's subfolders the sizes known for the originals, which saves measuring
// them. The source folder's own size is not taken, as the prefix ends in a slash. Matches are
// collected under the lock, and the disk is looked at only after it is released, so a slow volume
// doesn't hold up other users of the store.
void FolderSizeStore::copySubfolderSizes(const QString &sourceFolder, const QString &destinationFolder)
{
    const QString source = folderKey(sourceFolder);
    const QString destination = folderKey(destinationFolder);
    const QString prefix = source.endsWith(QLatin1Char('/')) ? source : source + QLatin1Char('/');
    QList<std::pair<QString, CachedFolderSize>> taken;
    {
        std::lock_guard lock(m_lock);
        for (auto it = m_cache.cbegin(); it != m_cache.cend(); ++it) {
            if (it.key().startsWith(prefix))
                taken.append({it.key(), *it});
        }
    }
    if (taken.isEmpty())
        return;
    QHash<QString, CachedFolderSize> copies;
    const qint64 now = QDateTime::currentMSecsSinceEpoch();
    for (const auto &[key, entry] : taken) {
        // From "/a" to "/b", the key "/a/x/y" loses the three characters of "/a/" and becomes
        // "/b/x/y".
        const QString target = destination + QLatin1Char('/') + key.mid(prefix.size());
        if (!FileCopier::isFolder(target))
            continue;
        // A size whose original folder has changed since it was measured is not passed on.
        if (!entry.isValidFor(FileCopier::modificationTime(key)))
            continue;
        // Stored with the copy's own modification date, since later lookups compare the entry with
        // the copy, not with the original.
        copies.insert(target, CachedFolderSize{entry.size, now, FileCopier::modificationTime(target)});
    }
    // Takes the lock itself, so it is called with the lock free. With no copies it does nothing.
    merge(copies);
}

void FolderSizeStore::scheduleSave()
{
    m_file->scheduleSave();
}

void FolderSizeStore::flush()
{
    m_file->flush();
}

void FolderSizeStore::removeAll()
{
    {
        std::lock_guard lock(m_lock);
        m_cache.clear();
    }
    // Written at once instead of after the delay. The lock is released first because the snapshot
    // for this write takes it.
    m_file->writeNow();
}

QJsonObject FolderSizeStore::snapshot() const
{
    // Copied under the lock and written out after it: the GUI thread, which
    // takes the lock to change a size, never waits for a large cache's text.
    QMap<QString, CachedFolderSize> cache;
    {
        std::lock_guard lock(m_lock);
        // Cheap even for a large map: QMap shares its data until one side changes, so the entries
        // themselves are copied only if the store is changed while the text is being made.
        cache = m_cache;
    }
    QJsonObject object;
    for (auto it = cache.cbegin(); it != cache.cend(); ++it)
        object.insert(it.key(), it->toJson());
    return object;
}

QHash<QString, CachedFolderSize> FolderSizeStore::entries() const
{
    std::lock_guard lock(m_lock);
    QHash<QString, CachedFolderSize> entries;
    entries.reserve(m_cache.size());
    for (auto it = m_cache.cbegin(); it != m_cache.cend(); ++it)
        entries.insert(it.key(), *it);
    return entries;
}

qsizetype FolderSizeStore::count() const
{
    std::lock_guard lock(m_lock);
    return m_cache.size();
}

bool FolderSizeStore::isSavePending() const
{
    return m_file->isSavePending();
}
