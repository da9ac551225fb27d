/*
 * Merges several metadata queries into one list of recently used files and, if asked, folders,
 * newest first, and hands it to the update handler. Starting registers every source as awaited
 * before any of them runs; each finished gathering or later update then asks for a rebuild, which
 * does nothing until no source is awaited. A rebuild keeps the newest date for each path, adds
 * folder visits from the store, sorts, drops repeated identities and cuts the list to its maximum.
 * Stopping undoes all of it and forgets the handler, so a new start begins from nothing.
 */
#include "services/local/RecentFilesQuery.h"

#include "platform/AppPaths.h"
#include "platform/ModifiedFilesQuery.h"
#include "platform/NotificationHub.h"
#include "platform/UserDefaults.h"
#include "services/local/RecentFolderStore.h"

#include <QDir>
#include <QHash>
#include <QPointer>
#include <QSet>

#include <algorithm>

namespace {

// How long a source's first gathering may take before it is asked again. A
// source stuck on a dead mount then leaves the stuck read behind (as every
// index query does when asked during a gathering that long), so the list is
// never held back for good; the walk of home is slow, never stuck, and simply
// goes on.
constexpr int awaitedGatheringMsecs = 2000;

} // namespace

RecentFilesQuery::RecentFilesQuery(QObject *parent)
    : QObject(parent)
{
    // Single-shot, so a slow source is asked again once for each start, not every two seconds.
    m_awaitedTimer.setSingleShot(true);
    m_awaitedTimer.setInterval(awaitedGatheringMsecs);
    connect(&m_awaitedTimer, &QTimer::timeout, this, [this] {
        for (Source &source : m_sources) {
            // Only sources whose first gathering hasn't ended are asked again. They stay in
            // m_awaited, so the list goes on waiting until they report.
            if (m_awaited.contains(source.query.get()))
                source.query->refresh();
        }
        if (m_visitedFolders && m_awaited.contains(m_visitedFolders.get()))
            m_visitedFolders->refresh();
    });
}

RecentFilesQuery::~RecentFilesQuery()
{
    // The queries are stopped and disconnected while the members their handlers use still exist.
    stop();
}

bool RecentFilesQuery::includeFoldersPreference()
{
    const QVariant value = UserDefaults::standard().value(QLatin1String(includeFoldersKey));
    if (value.typeId() == QMetaType::Bool)
        return value.toBool();
    // The INI store gives back booleans as text.
    if (value.typeId() == QMetaType::QString) {
        if (value.toString() == QLatin1String("true"))
            return true;
        if (value.toString() == QLatin1String("false"))
            return false;
    }
    // Folders are included unless the setting clearly says no. An unset value gets here, and so
    // does text such as "TRUE" or "0", since only the exact words "true" and "false" are
    // understood.
    return true;
}

bool RecentFilesQuery::includesRecentFolder(const QString &path, const QStringList &standardFolders)
{
    for (const QString &base : standardFolders) {
        const QString prefix = base + QLatin1Char('/');
        if (!path.startsWith(prefix))
            continue;
        // A folder counts down to two levels below a standard folder. For the base "/d", "/d/a/b"
        // has two parts and is included, while "/d/a/b/c" has three and isn't. "/d" itself and
        // "/d2" never match the prefix, because it ends in a slash. The first base that matches
        // decides.
        return path.mid(prefix.size()).split(QLatin1Char('/'), Qt::SkipEmptyParts).size() < 3;
    }
    return false;
}

RecentFolderStore &RecentFilesQuery::folderStore() const
{
    return m_folderStore ? *m_folderStore : RecentFolderStore::shared();
}

bool RecentFilesQuery::start(bool includeHidden, bool includeFolders, UpdateHandler onUpdate)
{
    // This has to come before the new handler is stored, because stop clears m_onUpdate.
    stop();
    m_includeHidden = includeHidden;
    m_includeFolders = includeFolders;
    m_onUpdate = std::move(onUpdate);

    // Read once per start: the standard folders come from a file of the user's settings.
    const QStringList standardFolders = {AppPaths::desktop(), AppPaths::documents(), AppPaths::downloads()};
    auto makeQuery = [this, standardFolders](SourceKind kind) -> std::unique_ptr<MetadataQuery> {
        // A factory, where one is set, supplies every kind of source, and the switch below isn't
        // reached.
        if (m_queryFactory)
            return m_queryFactory(kind);
        switch (kind) {
        case SourceKind::addedFolders:
            return std::make_unique<AddedFoldersQuery>(standardFolders);
        case SourceKind::visitedFolders:
            return std::make_unique<VisitedFoldersQuery>([this] { return folderStore().recentVisits().keys(); });
        case SourceKind::modifiedFiles:
            return std::make_unique<ModifiedFilesQuery>(AppPaths::home(), maximumItems);
        case SourceKind::files:
            break;
        }
        return std::make_unique<RecentlyUsedQuery>();
    };
    QPointer<RecentFilesQuery> self(this);
    auto rebuildIfAlive = [self] {
        if (self)
            self->rebuild();
    };
    auto observe = [this, self, rebuildIfAlive](MetadataQuery *query) {
        // All sources are entered here before the first one is started further down. A source that
        // finishes at once therefore still finds the others awaited, and no half-filled list goes
        // out.
        m_awaited.insert(query);
        m_observers.append(connect(query, &MetadataQuery::didFinishGathering, this, [self, query] {
            if (!self)
                return;
            self->m_awaited.remove(query);
            self->rebuild();
        }));
        m_observers.append(connect(query, &MetadataQuery::didUpdate, this, rebuildIfAlive));
    };
    auto addSource = [this, observe](std::unique_ptr<MetadataQuery> query, QStringList dateKeys,
                                     std::function<bool(const QString &)> includes) {
        if (!query)
            return;
        // The raw pointer taken here stays good after the move below, as moving a unique_ptr
        // doesn't move the query it owns. It also serves as the key in m_awaited.
        observe(query.get());
        m_sources.push_back(Source{std::move(query), std::move(dateKeys), std::move(includes)});
    };

    const QStringList fileDates = {QLatin1String(MetadataItem::lastUsedDateKey), QLatin1String(MetadataItem::dateAddedKey)};
    addSource(makeQuery(SourceKind::files), fileDates, [](const QString &) { return true; });
    // Files no program listed as used: a change this week stands for use.
    addSource(makeQuery(SourceKind::modifiedFiles), fileDates, [](const QString &) { return true; });
    if (includeFolders) {
        addSource(makeQuery(SourceKind::addedFolders), {QLatin1String(MetadataItem::dateAddedKey)},
                  [standardFolders](const QString &path) { return includesRecentFolder(path, standardFolders); });
        // Held apart from m_sources because its results carry no date of use: rebuild takes the
        // date from the store's visits and only the metadata from this query.
        m_visitedFolders = makeQuery(SourceKind::visitedFolders);
        observe(m_visitedFolders.get());
        // A new visit shows at once where its folder is known, and the rest once the worker has looked.
        m_observers.append(connect(&NotificationHub::instance(), &NotificationHub::recentFolderStoreDidChange, this,
                                   [this] {
                                       rebuild();
                                       if (m_visitedFolders)
                                           m_visitedFolders->refresh();
                                   }));
    }
    for (Source &source : m_sources) {
        // One source that can't start ends the whole run. stop also halts those already started
        // and drops the handler, so the caller gets false and no later updates.
        if (!source.query->start()) {
            stop();
            return false;
        }
    }
    if (m_visitedFolders)
        m_visitedFolders->start();
    m_awaitedTimer.start();
    return true;
}

void RecentFilesQuery::stop()
{
    for (Source &source : m_sources)
        source.query->stop();
    m_sources.clear();
    m_visitedFolders.reset();
    for (const QMetaObject::Connection &connection : std::as_const(m_observers))
        disconnect(connection);
    m_observers.clear();
    // These are bare pointers to the queries destroyed above, so none may stay behind for the next
    // start.
    m_awaited.clear();
    m_awaitedTimer.stop();
    m_onUpdate = nullptr;
}

void RecentFilesQuery::rebuild()
{
    if (!m_awaited.isEmpty())
        return;
    // The results are held still while they are read by index and by pointer below. Updates are
    // turned on again only at the end, so a new early return belongs above this line.
    for (Source &source : m_sources)
        source.query->disableUpdates();
    if (m_visitedFolders)
        m_visitedFolders->disableUpdates();

    QHash<QString, Hit> hits;
    for (const Source &source : m_sources) {
        const MetadataQuery &query = *source.query;
        for (qsizetype i = 0; i < query.resultCount(); ++i) {
            const MetadataItem &result = query.resultAt(i);
            if (result.path.isEmpty() || !source.includes(result.path))
                continue;
            // The newest of the source's date keys counts: last used at 100 and added at 250 gives
            // 250. A result with none of them is left out.
            std::optional<qint64> date;
            for (const QString &key : source.dateKeys) {
                const auto value = result.dates.constFind(key);
                if (value != result.dates.cend() && (!date || *value > *date))
                    date = *value;
            }
            if (!date)
                continue;
            const auto held = hits.constFind(result.path);
            // On equal dates the hit from the earlier source stays.
            if (held == hits.cend() || *date > held->date)
                hits.insert(result.path, Hit{*date, result});
        }
    }

    if (m_includeFolders && m_visitedFolders) {
        QHash<QString, const MetadataItem *> onDisk;
        for (const MetadataItem &item : m_visitedFolders->results())
            onDisk.insert(item.path, &item);
        const QHash<QString, QDateTime> visits = folderStore().recentVisits();
        for (auto it = visits.cbegin(); it != visits.cend(); ++it) {
            const qint64 visited = it.value().toMSecsSinceEpoch();
            const auto held = hits.constFind(it.key());
            if (held == hits.cend()) {
                // A folder the worker has not found (gone, or not looked at yet) is not shown.
                if (const MetadataItem *item = onDisk.value(it.key()))
                    hits.insert(it.key(), Hit{visited, *item});
            } else if (visited > held->date) {
                // The metadata already found is kept and only the date moves forward. A visit
                // older than the date held changes nothing.
                hits.insert(it.key(), Hit{visited, held->result});
            }
        }
    }

    QList<std::pair<QString, Hit>> ordered;
    ordered.reserve(hits.size());
    for (auto it = hits.cbegin(); it != hits.cend(); ++it) {
        // The whole path is searched, so "/d/.x/a" is left out because of its parent folder,
        // though its own name has no dot.
        if (!m_includeHidden && it.key().contains(QLatin1String("/.")))
            continue;
        ordered.append({it.key(), it.value()});
    }
    std::sort(ordered.begin(), ordered.end(),
              [](const auto &a, const auto &b) {
                  // Equal dates fall back to the path, so the list does not change order between rebuilds.
                  return a.second.date != b.second.date ? a.second.date > b.second.date : a.first < b.first;
              });

    QList<FileItem> items;
    QSet<QString> seen;
    for (const auto &[path, hit] : std::as_const(ordered)) {
        // Since the list is already sorted, the path with the newest date is the one kept for each
        // identity. Repeats are skipped before the count is checked, so they don't use up places
        // in the list.
        const QString key = identityKey(path, hit);
        if (seen.contains(key))
            continue;
        seen.insert(key);
        items.append(makeItem(path, hit));
        if (items.size() >= maximumItems)
            break;
    }

    if (m_onUpdate)
        m_onUpdate(items);

    for (Source &source : m_sources)
        source.query->enableUpdates();
    if (m_visitedFolders)
        m_visitedFolders->enableUpdates();
}

// Every hit carries what a worker read of its file: nothing here touches the disk.
FileItem RecentFilesQuery::makeItem(const QString &path, const Hit &hit)
{
    // For "/d/a" the last slash is at 2 and the name starts at 3. With no slash the index is -1,
    // and the whole path becomes the name.
    const qsizetype slash = path.lastIndexOf(QLatin1Char('/'));
    const MetadataItem none;
    const MetadataItem &result = hit.result ? *hit.result : none;
    FileItem item = FileItem::make(path, path.mid(slash + 1), result.isDirectory, result.size, result.contentChangeDate);
    item.recentDate = hit.date;
    return item;
}

QString RecentFilesQuery::identityKey(const QString &path, const Hit &hit)
{
    if (hit.result && !hit.result->identity.isEmpty())
        return hit.result->identity;
    // Without an identity the cleaned path stands in, so "/d//a" and "/d/a" still count as one
    // item.
    return QDir::cleanPath(path);
}
