#include "platform/MetadataQuery.h"

#include "platform/NativePath.h"
#include "platform/RecentlyUsedList.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QFileSystemWatcher>
#include <QMimeDatabase>
#include <QtConcurrent>

#include <fcntl.h>
#include <sys/stat.h>

namespace {

struct Stat
{
    bool ok = false;
    bool isDirectory = false;
    qint64 size = 0;
    std::optional<qint64> modified;
    std::optional<qint64> born;
    qint64 changed = 0;
};

qint64 msecs(const statx_timestamp &t)
{
    return qint64(t.tv_sec) * 1000 + t.tv_nsec / 1000000;
}

Stat statPath(const QByteArray &path)
{
    Stat result;
    struct statx st {};
    if (::statx(AT_FDCWD, path.constData(), AT_SYMLINK_NOFOLLOW | AT_NO_AUTOMOUNT,
                STATX_TYPE | STATX_SIZE | STATX_MTIME | STATX_CTIME | STATX_BTIME, &st)
        != 0)
        return result;
    result.ok = true;
    result.isDirectory = S_ISDIR(st.stx_mode);
    result.size = result.isDirectory ? 0 : qint64(st.stx_size);
    if (st.stx_mask & STATX_MTIME)
        result.modified = msecs(st.stx_mtime);
    if ((st.stx_mask & STATX_BTIME) && st.stx_btime.tv_sec > 0)
        result.born = msecs(st.stx_btime);
    result.changed = msecs(st.stx_ctime);
    return result;
}

} // namespace

MetadataQuery::MetadataQuery(QObject *parent)
    : QObject(parent)
{
    m_batchTimer.setSingleShot(true);
    m_batchTimer.setInterval(defaultBatchingMsecs);
    connect(&m_batchTimer, &QTimer::timeout, this, &MetadataQuery::gather);
}

MetadataQuery::~MetadataQuery()
{
    stop();
}

QDateTime MetadataQuery::startOfDayBefore(int days) const
{
    const QDateTime local = now().toLocalTime();
    return QDateTime(local.date().addDays(-days), QTime(0, 0));
}

bool MetadataQuery::start()
{
    stop();
    if (!canStart())
        return false;
    m_running = true;
    m_finishedFirstGathering = false;
    m_fileWatcher = new QFileSystemWatcher(this);
    connect(m_fileWatcher, &QFileSystemWatcher::fileChanged, this, &MetadataQuery::sourcesChanged);
    connect(m_fileWatcher, &QFileSystemWatcher::directoryChanged, this, &MetadataQuery::sourcesChanged);
    gather();
    return true;
}

void MetadataQuery::stop()
{
    m_running = false;
    m_batchTimer.stop();
    m_pendingGather = false;
    m_deferredResults.reset();
    if (m_watcher) {
        // A gathering still running finishes on its own; its result is dropped.
        m_watcher->disconnect(this);
        m_watcher->deleteLater();
        m_watcher = nullptr;
    }
    m_gathering = false;
    delete m_fileWatcher;
    m_fileWatcher = nullptr;
}

void MetadataQuery::enableUpdates()
{
    m_updatesEnabled = true;
    if (m_deferredResults) {
        m_results = std::move(*m_deferredResults);
        m_deferredResults.reset();
        Q_EMIT didUpdate();
    }
}

void MetadataQuery::gather()
{
    if (!m_running)
        return;
    if (m_gathering) {
        m_pendingGather = true;
        return;
    }
    m_gathering = true;
    // Watch before reading, so a change made during the read is not missed.
    const QStringList paths = watchedPaths();
    const QStringList old = m_fileWatcher->files() + m_fileWatcher->directories();
    if (!old.isEmpty())
        m_fileWatcher->removePaths(old);
    QStringList existing;
    for (const QString &path : paths) {
        if (QFileInfo::exists(path))
            existing.append(path);
    }
    if (!existing.isEmpty())
        m_fileWatcher->addPaths(existing);

    m_watcher = new QFutureWatcher<QList<MetadataItem>>(this);
    connect(m_watcher, &QFutureWatcherBase::finished, this, &MetadataQuery::gathered);
    m_watcher->setFuture(QtConcurrent::run(gatherer()));
}

void MetadataQuery::gathered()
{
    auto *watcher = m_watcher;
    m_watcher = nullptr;
    m_gathering = false;
    QList<MetadataItem> results = watcher->result();
    watcher->deleteLater();
    if (!m_running)
        return;
    const bool first = !m_finishedFirstGathering;
    m_finishedFirstGathering = true;
    if (!m_updatesEnabled && !first) {
        m_deferredResults = std::move(results);
    } else {
        m_results = std::move(results);
        if (first)
            Q_EMIT didFinishGathering();
        else
            Q_EMIT didUpdate();
    }
    if (m_pendingGather) {
        m_pendingGather = false;
        m_batchTimer.start();
    }
}

void MetadataQuery::sourcesChanged()
{
    if (!m_running)
        return;
    // Changes are batched: one gathering per interval, however many arrive.
    if (!m_batchTimer.isActive())
        m_batchTimer.start();
}

// ---------------------------------------------------------------------------

RecentlyUsedQuery::RecentlyUsedQuery(QString listPath, QObject *parent)
    : MetadataQuery(parent)
    , m_listPath(listPath.isEmpty() ? RecentlyUsedList::defaultFilePath() : std::move(listPath))
{
}

bool RecentlyUsedQuery::isContentType(const QString &mimeType)
{
    static const QStringList prefixes = {
        QStringLiteral("text/"), QStringLiteral("image/"), QStringLiteral("audio/"), QStringLiteral("video/"),
        QStringLiteral("application/vnd.oasis.opendocument"), QStringLiteral("application/vnd.openxmlformats"),
        QStringLiteral("application/vnd.ms-"), QStringLiteral("application/msword"),
    };
    static const QStringList documentsAndArchives = {
        QStringLiteral("application/pdf"), QStringLiteral("application/rtf"), QStringLiteral("application/epub+zip"),
        QStringLiteral("application/postscript"), QStringLiteral("application/json"), QStringLiteral("application/xml"),
        QStringLiteral("application/zip"), QStringLiteral("application/x-tar"), QStringLiteral("application/gzip"),
        QStringLiteral("application/x-compressed-tar"), QStringLiteral("application/x-bzip2"),
        QStringLiteral("application/x-bzip-compressed-tar"), QStringLiteral("application/x-xz"),
        QStringLiteral("application/x-xz-compressed-tar"), QStringLiteral("application/zstd"),
        QStringLiteral("application/x-7z-compressed"), QStringLiteral("application/vnd.rar"),
        QStringLiteral("application/x-rar"), QStringLiteral("application/x-iso9660-image"),
    };
    for (const QString &prefix : prefixes) {
        if (mimeType.startsWith(prefix))
            return true;
    }
    if (documentsAndArchives.contains(mimeType))
        return true;
    // Types of their own that are still text or an archive underneath (source code, .docx variants…).
    static const QMimeDatabase database;
    const QMimeType type = database.mimeTypeForName(mimeType);
    if (!type.isValid())
        return false;
    return type.inherits(QStringLiteral("text/plain")) || type.inherits(QStringLiteral("application/zip"));
}

bool RecentlyUsedQuery::canStart() const
{
    QFile file(m_listPath);
    if (!file.exists())
        return true;
    return file.open(QIODevice::ReadOnly);
}

QStringList RecentlyUsedQuery::watchedPaths() const
{
    // The folder too: writers replace the file, and it may not exist yet.
    return {m_listPath, QFileInfo(m_listPath).absolutePath()};
}

std::function<QList<MetadataItem>()> RecentlyUsedQuery::gatherer() const
{
    const QString listPath = m_listPath;
    const qint64 since = startOfDayBefore(days).toMSecsSinceEpoch();
    return [listPath, since] {
        QList<MetadataItem> items;
        const RecentlyUsedList::ReadResult list = RecentlyUsedList::read(listPath);
        static const QMimeDatabase database;
        for (const RecentlyUsedList::Bookmark &bookmark : list.bookmarks) {
            // The use date is the later of the entry's last change and last visit.
            std::optional<qint64> lastUsed = bookmark.visited;
            if (bookmark.modified && (!lastUsed || *bookmark.modified > *lastUsed))
                lastUsed = bookmark.modified;
            if (!lastUsed)
                continue;
            if (*lastUsed < since && (!bookmark.added || *bookmark.added < since))
                continue;
            const QString mimeType = bookmark.mimeType.isEmpty()
                ? database.mimeTypeForFile(bookmark.path, QMimeDatabase::MatchExtension).name()
                : bookmark.mimeType;
            if (!isContentType(mimeType))
                continue;
            // Files that are gone are no longer part of the index.
            const Stat st = statPath(NativePath::encode(bookmark.path));
            if (!st.ok)
                continue;
            MetadataItem item;
            item.path = bookmark.path;
            item.isDirectory = st.isDirectory;
            item.size = st.size;
            item.contentChangeDate = st.modified;
            item.dates.insert(QLatin1String(MetadataItem::lastUsedDateKey), *lastUsed);
            if (bookmark.added)
                item.dates.insert(QLatin1String(MetadataItem::dateAddedKey), *bookmark.added);
            items.append(item);
        }
        return items;
    };
}

// ---------------------------------------------------------------------------

AddedFoldersQuery::AddedFoldersQuery(QStringList scopes, QObject *parent)
    : MetadataQuery(parent)
    , m_scopes(std::move(scopes))
{
}

QStringList AddedFoldersQuery::watchedPaths() const
{
    // A new folder two levels down shows up as a change of its parent one level down.
    QStringList paths;
    for (const QString &scope : m_scopes) {
        paths.append(scope);
        const QStringList children = QDir(scope).entryList(QDir::Dirs | QDir::NoDotAndDotDot | QDir::Hidden);
        for (const QString &child : children)
            paths.append(scope + QLatin1Char('/') + child);
    }
    return paths;
}

std::function<QList<MetadataItem>()> AddedFoldersQuery::gatherer() const
{
    const QStringList scopes = m_scopes;
    const qint64 since = startOfDayBefore(days).toMSecsSinceEpoch();
    return [scopes, since] {
        QList<MetadataItem> items;
        QList<std::pair<QString, int>> pending;
        for (const QString &scope : scopes)
            pending.append({scope, 0});
        while (!pending.isEmpty()) {
            const auto [folder, level] = pending.takeFirst();
            if (level >= depth)
                continue;
            const QStringList children = QDir(folder).entryList(QDir::Dirs | QDir::NoDotAndDotDot | QDir::Hidden
                                                                | QDir::NoSymLinks);
            for (const QString &child : children) {
                const QString path = folder + QLatin1Char('/') + child;
                const Stat st = statPath(NativePath::encode(path));
                if (!st.ok || !st.isDirectory)
                    continue;
                pending.append({path, level + 1});
                const qint64 added = st.born.value_or(st.changed);
                if (added < since)
                    continue;
                MetadataItem item;
                item.path = path;
                item.isDirectory = true;
                item.contentChangeDate = st.modified;
                item.dates.insert(QLatin1String(MetadataItem::dateAddedKey), added);
                items.append(item);
            }
        }
        return items;
    };
}
