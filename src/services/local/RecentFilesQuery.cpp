#include "services/local/RecentFilesQuery.h"

#include "platform/AppPaths.h"
#include "platform/NativePath.h"
#include "platform/NotificationHub.h"
#include "platform/UserDefaults.h"
#include "services/local/RecentFolderStore.h"

#include <QDir>
#include <QFile>
#include <QHash>
#include <QPointer>
#include <QSet>

#include <algorithm>

#include <fcntl.h>
#include <sys/stat.h>

RecentFilesQuery::RecentFilesQuery(QObject *parent)
    : QObject(parent)
{
}

RecentFilesQuery::~RecentFilesQuery()
{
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
    return true;
}

bool RecentFilesQuery::includesRecentFolder(const QString &path)
{
    for (const QString &base : {AppPaths::desktop(), AppPaths::documents(), AppPaths::downloads()}) {
        const QString prefix = base + QLatin1Char('/');
        if (!path.startsWith(prefix))
            continue;
        return path.mid(prefix.size()).split(QLatin1Char('/'), Qt::SkipEmptyParts).size() < 3;
    }
    return false;
}

bool RecentFilesQuery::start(bool includeHidden, bool includeFolders, UpdateHandler onUpdate)
{
    stop();
    m_includeHidden = includeHidden;
    m_includeFolders = includeFolders;
    m_onUpdate = std::move(onUpdate);

    auto makeQuery = [this](bool folders) -> std::unique_ptr<MetadataQuery> {
        if (m_queryFactory)
            return m_queryFactory(folders);
        if (folders)
            return std::make_unique<AddedFoldersQuery>(
                QStringList{AppPaths::desktop(), AppPaths::documents(), AppPaths::downloads()});
        return std::make_unique<RecentlyUsedQuery>();
    };
    auto addSource = [this](std::unique_ptr<MetadataQuery> query, QStringList dateKeys,
                            std::function<bool(const QString &)> includes) {
        QPointer<RecentFilesQuery> self(this);
        auto rebuildIfAlive = [self] {
            if (self)
                self->rebuild();
        };
        m_observers.append(connect(query.get(), &MetadataQuery::didFinishGathering, this, rebuildIfAlive));
        m_observers.append(connect(query.get(), &MetadataQuery::didUpdate, this, rebuildIfAlive));
        m_sources.push_back(Source{std::move(query), std::move(dateKeys), std::move(includes)});
    };

    addSource(makeQuery(false),
              {QLatin1String(MetadataItem::lastUsedDateKey), QLatin1String(MetadataItem::dateAddedKey)},
              [](const QString &) { return true; });
    if (includeFolders) {
        addSource(makeQuery(true), {QLatin1String(MetadataItem::dateAddedKey)}, &RecentFilesQuery::includesRecentFolder);
        m_observers.append(connect(&NotificationHub::instance(), &NotificationHub::recentFolderStoreDidChange, this,
                                   &RecentFilesQuery::rebuild));
    }
    for (Source &source : m_sources) {
        if (!source.query->start()) {
            stop();
            return false;
        }
    }
    return true;
}

void RecentFilesQuery::stop()
{
    for (Source &source : m_sources)
        source.query->stop();
    m_sources.clear();
    for (const QMetaObject::Connection &connection : std::as_const(m_observers))
        disconnect(connection);
    m_observers.clear();
    m_onUpdate = nullptr;
}

void RecentFilesQuery::rebuild()
{
    for (Source &source : m_sources)
        source.query->disableUpdates();

    QHash<QString, Hit> hits;
    for (const Source &source : m_sources) {
        const MetadataQuery &query = *source.query;
        for (qsizetype i = 0; i < query.resultCount(); ++i) {
            const MetadataItem &result = query.resultAt(i);
            if (result.path.isEmpty() || !source.includes(result.path))
                continue;
            std::optional<qint64> date;
            for (const QString &key : source.dateKeys) {
                const auto value = result.dates.constFind(key);
                if (value != result.dates.cend() && (!date || *value > *date))
                    date = *value;
            }
            if (!date)
                continue;
            const auto held = hits.constFind(result.path);
            if (held == hits.cend() || *date > held->date)
                hits.insert(result.path, Hit{*date, result});
        }
    }

    if (m_includeFolders) {
        RecentFolderStore &store = m_folderStore ? *m_folderStore : RecentFolderStore::shared();
        const QHash<QString, QDateTime> visits = store.recentVisits();
        for (auto it = visits.cbegin(); it != visits.cend(); ++it) {
            const qint64 visited = it.value().toMSecsSinceEpoch();
            const auto held = hits.constFind(it.key());
            if (held == hits.cend())
                hits.insert(it.key(), Hit{visited, std::nullopt});
            else if (visited > held->date)
                hits.insert(it.key(), Hit{visited, held->result});
        }
    }

    QList<std::pair<QString, Hit>> ordered;
    ordered.reserve(hits.size());
    for (auto it = hits.cbegin(); it != hits.cend(); ++it) {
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
        std::optional<FileItem> item = makeItem(path, hit);
        if (!item)
            continue;
        const QString key = identityKey(item->id);
        if (seen.contains(key))
            continue;
        seen.insert(key);
        items.append(std::move(*item));
        if (items.size() >= maximumItems)
            break;
    }

    if (m_onUpdate)
        m_onUpdate(items);

    for (Source &source : m_sources)
        source.query->enableUpdates();
}

std::optional<FileItem> RecentFilesQuery::makeItem(const QString &path, const Hit &hit)
{
    FileItem item;
    if (hit.result) {
        const MetadataItem &result = *hit.result;
        const qsizetype slash = path.lastIndexOf(QLatin1Char('/'));
        item = FileItem::make(path, path.mid(slash + 1), result.isDirectory, result.size, result.contentChangeDate);
    } else {
        struct stat st {};
        if (::lstat(NativePath::encode(path).constData(), &st) != 0)
            return std::nullopt;
        item = FileItem::fromPath(path);
    }
    item.recentDate = hit.date;
    return item;
}

QString RecentFilesQuery::identityKey(const QString &path)
{
    struct stat st {};
    if (::stat(NativePath::encode(path).constData(), &st) == 0)
        return QStringLiteral("%1:%2").arg(quint64(st.st_dev)).arg(quint64(st.st_ino));
    return QDir::cleanPath(path);
}
