/*
 * Holds a map from folder path to the time of its last visit, read from the defaults when the
 * store is built and written back whole after a change. A visit is resolved, checked, inserted and
 * pruned before it is saved and announced. Moves and removals reported by the notification hub
 * re-key or drop entries, and save only when some entry was affected. Keys are compared as text,
 * so incoming paths go through the same link resolution before they are matched.
 */
#include "services/local/RecentFolderStore.h"

#include "platform/AppPaths.h"
#include "platform/NativePath.h"
#include "platform/NotificationHub.h"
#include "platform/PathText.h"
#include "platform/UserDefaults.h"
#include "platform/Volumes.h"

#include <QDir>
#include <QFile>
#include <QVariantMap>

#include <algorithm>
#include <climits>
#include <cstdlib>

namespace {

// The home folder and mount roots are passed in so that a loop over the visits fetches them once,
// not once per entry.
bool isRecordableWith(const QString &path, const QString &home, const QSet<QString> &mountRoots)
{
    return path != QLatin1String("/") && path != home && !Volumes::isMountRoot(path, mountRoots);
}

} // namespace

RecentFolderStore &RecentFolderStore::shared()
{
    static RecentFolderStore store(UserDefaults::standard());
    // Visits follow their folders through renames and out of existence.
    static const bool following = [] {
        // The lambdas can use store without capturing it because it has static storage. Running
        // this inside a static initialiser makes the connections once, however often shared() is
        // called.
        QObject::connect(&NotificationHub::instance(), &NotificationHub::pathMoved, &NotificationHub::instance(),
                         [](const QString &from, const QString &to) { store.moveVisits(from, to); });
        QObject::connect(&NotificationHub::instance(), &NotificationHub::pathsRemoved, &NotificationHub::instance(),
                         [](const QStringList &paths) { store.forgetVisits(paths); });
        return true;
    }();
    Q_UNUSED(following);
    return store;
}

RecentFolderStore::RecentFolderStore(UserDefaults &defaults, Clock clock)
    : m_defaults(defaults)
    , m_clock(std::move(clock))
{
    const QVariant stored = m_defaults.value(QLatin1String(defaultsKey));
    if (stored.typeId() != QMetaType::QVariantMap)
        return;
    const QVariantMap map = stored.toMap();
    QHash<QString, QDateTime> visits;
    for (auto it = map.cbegin(); it != map.cend(); ++it) {
        // One value of another type means the whole map is not ours: start empty.
        if (it.value().typeId() != QMetaType::QDateTime)
            return;
        visits.insert(it.key(), it.value().toDateTime());
    }
    m_visits = std::move(visits);
}

QDateTime RecentFolderStore::now() const
{
    return m_clock ? m_clock() : QDateTime::currentDateTimeUtc();
}

QString RecentFolderStore::resolvedPath(const QString &path)
{
    // realpath needs a buffer of PATH_MAX bytes when the caller supplies it.
    char resolved[PATH_MAX];
    if (::realpath(NativePath::encode(path).constData(), resolved))
        return NativePath::decode(resolved);
    // A folder that is gone (the old name of a rename) still resolves through its parent.
    const QString cleaned = QDir::cleanPath(path);
    const qsizetype slash = cleaned.lastIndexOf(QLatin1Char('/'));
    // No slash (-1) or a slash at 0 leaves no parent worth resolving. If the parent is gone too,
    // the cleaned path is returned with its links unresolved.
    if (slash <= 0 || !::realpath(NativePath::encode(cleaned.left(slash)).constData(), resolved))
        return cleaned;
    const QString parent = NativePath::decode(resolved);
    // With /tmp/link pointing to /data, a missing /tmp/link/old has its last slash at 9, so the
    // parent becomes /data and the result /data/old. A parent of "/" is dropped to avoid a double
    // slash.
    return (parent == QLatin1String("/") ? QString() : parent) + cleaned.mid(slash);
}

bool RecentFolderStore::isRecordable(const QString &path)
{
    return isRecordableWith(path, AppPaths::home(), Volumes::mountRootPaths());
}

void RecentFolderStore::recordVisit(const QString &folderPath)
{
    recordResolvedVisit(resolvedPath(folderPath));
}

void RecentFolderStore::recordResolvedVisit(const QString &path)
{
    if (path.isEmpty() || !isRecordable(path))
        return;
    // Inserting replaces the date of a folder already present, so each folder has one entry.
    m_visits.insert(path, now());
    prune();
    saveAndAnnounce();
}

void RecentFolderStore::prune()
{
    const QDateTime cutOff = now().addSecs(-retentionSeconds);
    const QString home = AppPaths::home();
    const QSet<QString> mountRoots = Volumes::mountRootPaths();
    for (auto it = m_visits.begin(); it != m_visits.end();) {
        // Recordability is tested again because a stored folder may have become a mount root since
        // its visit. A visit exactly at the cut-off stays.
        if (it.value() < cutOff || !isRecordableWith(it.key(), home, mountRoots))
            it = m_visits.erase(it);
        else
            ++it;
    }
    if (m_visits.size() <= maximumEntries)
        return;
    QList<std::pair<QDateTime, QString>> byDate;
    for (auto it = m_visits.cbegin(); it != m_visits.cend(); ++it)
        byDate.append({it.value(), it.key()});
    // Newest first, so the entries from index 200 on are the oldest: with 203 visits, indexes 200
    // to 202 are removed.
    std::sort(byDate.begin(), byDate.end(), [](const auto &a, const auto &b) { return a.first > b.first; });
    for (qsizetype i = maximumEntries; i < byDate.size(); ++i)
        m_visits.remove(byDate.at(i).second);
}

QHash<QString, QDateTime> RecentFolderStore::recentVisits() const
{
    const QDateTime cutOff = now().addSecs(-retentionSeconds);
    const QString home = AppPaths::home();
    const QSet<QString> mountRoots = Volumes::mountRootPaths();
    QHash<QString, QDateTime> recent;
    for (auto it = m_visits.cbegin(); it != m_visits.cend(); ++it) {
        // The same test as in prune(), needed here because entries go on ageing between two
        // recorded visits.
        if (it.value() >= cutOff && isRecordableWith(it.key(), home, mountRoots))
            recent.insert(it.key(), it.value());
    }
    return recent;
}

void RecentFolderStore::moveVisits(const QString &oldFolderPath, const QString &newFolderPath)
{
    const QString oldPath = resolvedPath(oldFolderPath);
    const QString newPath = resolvedPath(newFolderPath);
    QList<std::pair<QString, QString>> moved;
    // Matches are collected first, since changing the hash inside this loop would invalidate its
    // iterator.
    for (auto it = m_visits.cbegin(); it != m_visits.cend(); ++it) {
        if (const std::optional<QString> target = PathText::movedPath(it.key(), oldPath, newPath))
            moved.append({it.key(), *target});
    }
    if (moved.isEmpty())
        return;
    QHash<QString, QDateTime> dates;
    // All old keys are taken out before the new ones go in, so a target that is also an old key is
    // not removed after being written. The visit dates are kept.
    for (const auto &[key, target] : std::as_const(moved))
        dates.insert(target, m_visits.take(key));
    // A visit already stored under a target path gets the moved folder's date.
    m_visits.insert(dates);
    saveAndAnnounce();
}

void RecentFolderStore::forgetVisits(const QStringList &folderPaths)
{
    // Returning here spares the disk reads of path resolution when there is nothing to forget.
    if (m_visits.isEmpty())
        return;
    // The paths are gone, so each resolves through its folder: a batch of a
    // long trash shares one, resolved once.
    QHash<QString, QString> resolvedFolders;
    QSet<QString> folders;
    for (const QString &path : folderPaths) {
        const QString cleaned = QDir::cleanPath(path);
        const QString folder = PathText::parent(cleaned);
        auto resolved = resolvedFolders.constFind(folder);
        if (resolved == resolvedFolders.cend())
            resolved = resolvedFolders.insert(folder, resolvedPath(folder));
        // A path that is its own parent has no last component to append, so its resolved form is
        // used alone.
        folders.insert(cleaned == folder ? *resolved : PathText::child(*resolved, PathText::lastComponent(cleaned)));
    }
    if (m_visits.removeIf([&folders](const auto &visit) { return PathText::isAtOrBelowAny(visit.key(), folders); }) > 0)
        saveAndAnnounce();
}

void RecentFolderStore::saveAndAnnounce()
{
    QVariantMap map;
    for (auto it = m_visits.cbegin(); it != m_visits.cend(); ++it)
        map.insert(it.key(), it.value());
    // The defaults are written before the signal, so a listener that reads them finds the new
    // visits.
    m_defaults.setValue(QLatin1String(defaultsKey), map);
    Q_EMIT NotificationHub::instance().recentFolderStoreDidChange();
}
