/*
 * Keeps lists of files and folders current by repeating one cycle. gather() runs a job on a thread
 * of its own, gathered() takes the outcome back on the query's thread, and watch() points a file
 * watcher at the paths the job named. A change there leads through sourcesChanged() and the batch
 * timer to gather() again. The queries at the end supply the jobs through gatherer(), which copies
 * what a job needs, so no job holds a pointer to its query. start() and stop() bracket the cycle.
 */
#include "platform/MetadataQuery.h"

#include "platform/FileProbe.h"
#include "platform/NativePath.h"
#include "platform/OwnThread.h"
#include "platform/RecentlyUsedList.h"

#include <QDateTime>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QFileSystemWatcher>
#include <QMimeDatabase>
#include <QPromise>
#include <QThread>

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>


namespace {

// What one status read yields. The defaults stand for a path that could not be read, so ok has to
// be checked before the rest means anything. Times are milliseconds since the epoch; modified and
// born stay empty when the file system did not report them.
struct Stat
{
    bool ok = false;
    bool isDirectory = false;
    qint64 size = 0;
    std::optional<qint64> modified;
    std::optional<qint64> born;
    qint64 changed = 0;
};

// The nanoseconds are cut, not rounded: 5 s and 1,999,999 ns give 5001. They count forward from
// tv_sec, so times before the epoch work too: -1 s and 500,000,000 ns give -500.
qint64 msecs(const statx_timestamp &t)
{
    return qint64(t.tv_sec) * 1000 + t.tv_nsec / 1000000;
}

// A status read still unanswered this long is stuck (a dead mount).
constexpr qint64 statStuckAfterMsecs = 2000;

FileProbe::PendingWork &pendingReads()
{
    static auto *reads = new FileProbe::PendingWork; // never destroyed: stuck threads may end after exit began
    return *reads;
}

// Inode numbers repeat from one file system to the next, so the device goes in front: device 2049
// and inode 77 give "2049:77". ModifiedFilesQuery builds its identities in the same form; the two
// must stay alike to be comparable.
QString identityOf(const struct statx &st)
{
    return QString::number(quint64(makedev(st.stx_dev_major, st.stx_dev_minor))) + QLatin1Char(':')
        + QString::number(quint64(st.stx_ino));
}

// Gives ok = false both when the read fails and when begin() turns the path down. After a begin()
// that succeeded, end() must follow with the same path and due time, so no return belongs between
// them. identity is written only on success; a link whose target cannot be reached leaves it
// untouched.
Stat statPath(const QString &pathText, QString *identity = nullptr)
{
    Stat result;
    const qint64 due = QDateTime::currentMSecsSinceEpoch() + statStuckAfterMsecs;
    if (!pendingReads().begin(pathText, due))
        return result;
    const QByteArray path = NativePath::encode(pathText);
    struct statx st {};
    const unsigned mask = STATX_TYPE | STATX_SIZE | STATX_MTIME | STATX_CTIME | STATX_BTIME | STATX_INO;
    // Not following a final link lets a dangling one still count as an entry. AT_NO_AUTOMOUNT
    // keeps a mere look from setting off a mount.
    result.ok = FileProbe::statx(AT_FDCWD, path.constData(), AT_SYMLINK_NOFOLLOW | AT_NO_AUTOMOUNT, mask, &st) == 0;
    if (result.ok) {
        result.isDirectory = S_ISDIR(st.stx_mode);
        result.size = result.isDirectory ? 0 : qint64(st.stx_size);
        if (st.stx_mask & STATX_MTIME)
            result.modified = msecs(st.stx_mtime);
        // The kernel sets a bit in stx_mask for each field it really filled in. A birth time at or
        // before the epoch's first second counts as unknown too.
        if ((st.stx_mask & STATX_BTIME) && st.stx_btime.tv_sec > 0)
            result.born = msecs(st.stx_btime);
        result.changed = msecs(st.stx_ctime);
        if (identity) {
            // Two entries reaching one file through a link count once: the identity follows links.
            struct statx target {};
            // Only a link costs a second read; for anything else the first one already names the
            // file.
            if (!S_ISLNK(st.stx_mode))
                *identity = identityOf(st);
            else if (FileProbe::statx(AT_FDCWD, path.constData(), AT_NO_AUTOMOUNT, STATX_INO, &target) == 0)
                *identity = identityOf(target);
        }
    }
    pendingReads().end(pathText, due);
    return result;
}

// The thread every query's file watcher lives on; it runs until the process ends.
QThread &watchThread()
{
    // Never deleted, because destroying a QThread that is still running aborts the process.
    static QThread *thread = [] {
        auto *created = new QThread;
        created->setObjectName(QStringLiteral("com.corvanthel.index-watch"));
        created->start();
        return created;
    }();
    return *thread;
}

} // namespace

// An empty result does not tell a missing path from an unreadable one. A caller with an added date
// of its own passes false and inserts that date itself, as RecentlyUsedQuery does.
std::optional<MetadataItem> MetadataQuery::itemAt(const QString &path, bool withDateAdded)
{
    MetadataItem item;
    const Stat st = statPath(path, &item.identity);
    if (!st.ok)
        return std::nullopt;
    item.path = path;
    item.isDirectory = st.isDirectory;
    item.size = st.size;
    item.contentChangeDate = st.modified;
    // Where the file system records no birth time, the last status change stands in for it.
    if (withDateAdded)
        item.dates.insert(QLatin1String(MetadataItem::dateAddedKey), st.born.value_or(st.changed));
    return item;
}

// Nothing is gathered yet: canStart() and gatherer() are pure virtual and cannot be reached from
// this constructor.
MetadataQuery::MetadataQuery(QObject *parent)
    : QObject(parent)
{
    m_batchTimer.setSingleShot(true);
    m_batchTimer.setInterval(defaultBatchingMsecs);
    connect(&m_batchTimer, &QTimer::timeout, this, &MetadataQuery::gather);
    m_abandonTimer.setSingleShot(true);
    // Should the timer fire a little early, gather() finds the limit not yet reached, sets
    // m_pendingGather again and rearms the timer for the rest.
    connect(&m_abandonTimer, &QTimer::timeout, this, [this] {
        if (m_gathering && std::exchange(m_pendingGather, false))
            gather();
    });
}

// From here didStop() reaches only this class's empty version. A derived query with state to
// release has to do so in its own destructor, as ModifiedFilesQuery does.
MetadataQuery::~MetadataQuery()
{
    stop();
}

// Counts calendar days in local time, not spans of 24 hours, so a daylight saving change does not
// shift the limit: 7 days before 15 March, 18:30 is 8 March, 00:00.
QDateTime MetadataQuery::startOfDayBefore(int days) const
{
    const QDateTime local = now().toLocalTime();
    return QDateTime(local.date().addDays(-days), QTime(0, 0));
}

// Restarts a query that is running, and a false return leaves it stopped even if it ran before.
// m_running has to be set before gather(), which returns at once without it, and willStart() has
// to come first because gatherer() may use what it creates. Earlier results stay readable until
// the new gathering ends.
bool MetadataQuery::start()
{
    stop();
    if (!canStart())
        return false;
    m_running = true;
    m_finishedFirstGathering = false;
    willStart();
    // Adding a watch reads the disk too: the watcher lives on a thread of its own.
    m_fileWatcher = new QFileSystemWatcher;
    // Only an object without a parent can change threads. Its signals then reach sourcesChanged()
    // as queued calls on the query's thread.
    m_fileWatcher->moveToThread(&watchThread());
    connect(m_fileWatcher, &QFileSystemWatcher::fileChanged, this, &MetadataQuery::sourcesChanged);
    connect(m_fileWatcher, &QFileSystemWatcher::directoryChanged, this, &MetadataQuery::sourcesChanged);
    gather();
    return true;
}

void MetadataQuery::stop()
{
    m_running = false;
    m_batchTimer.stop();
    m_abandonTimer.stop();
    m_pendingGather = false;
    m_deferredResults.reset();
    if (m_watcher) {
        // A gathering still running finishes on its own; its result is dropped.
        m_watcher->disconnect(this);
        // Deleting the future watcher neither cancels the job nor waits for it; the worker holds
        // its own share of the promise.
        m_watcher->deleteLater();
        m_watcher = nullptr;
    }
    m_gathering = false;
    if (m_fileWatcher) {
        m_fileWatcher->disconnect(this);
        // Deleted on the watch thread, where it lives. A change already queued may still arrive:
        // sourcesChanged() ignores it after a stop, and after a restart it costs one extra
        // gathering at most.
        m_fileWatcher->deleteLater();
        m_fileWatcher = nullptr;
    }
    didStop();
}

// Each gathering held back replaces the one before, so however many ended meanwhile, a single
// didUpdate() announces the newest.
void MetadataQuery::enableUpdates()
{
    m_updatesEnabled = true;
    if (m_deferredResults) {
        m_results = std::move(*m_deferredResults);
        m_deferredResults.reset();
        Q_EMIT didUpdate();
    }
}

void MetadataQuery::refresh()
{
    // The gathering about to start covers the change the timer stood for, which would otherwise be
    // gathered twice.
    m_batchTimer.stop();
    gather();
}

void MetadataQuery::gather()
{
    if (!m_running)
        return;
    if (m_gathering) {
        // With the limit of 3000 ms, a change 1200 ms into a gathering arms the abandon timer for
        // 1800 ms. If the gathering ends first, gathered() stops that timer and starts the batch
        // timer instead; from 3000 ms on, a new gathering takes over.
        const qint64 running = QDateTime::currentMSecsSinceEpoch() - m_gatheringSince;
        if (!m_abandonsSlowGatherings || running < abandonGatheringAfterMsecs) {
            m_pendingGather = true;
            if (!m_abandonsSlowGatherings)
                return;
            // Should the running gathering never end, the next one starts without it.
            m_abandonTimer.start(int(abandonGatheringAfterMsecs - running));
            return;
        }
        // Stuck on a dead mount: left to end whenever it can, its result unused.
        m_watcher->disconnect(this);
        m_watcher->deleteLater();
        m_watcher = nullptr;
    }
    m_gathering = true;
    m_gatheringSince = QDateTime::currentMSecsSinceEpoch();
    m_watcher = new QFutureWatcher<Gathering>(this);
    // Connected before setFuture(), so that even a job that ends at once is reported.
    connect(m_watcher, &QFutureWatcherBase::finished, this, &MetadataQuery::gathered);
    // A thread of its own rather than the shared pool, which a stuck gathering would hold.
    auto promise = std::make_shared<QPromise<Gathering>>();
    promise->start();
    m_watcher->setFuture(promise->future());
    // gatherer() itself is called here, on the query's thread, and only the job it returns runs on
    // the worker. So gatherer() may read members, and the job must live on its copies.
    const bool started = runOnOwnThread([promise, job = gatherer()] {
        promise->addResult(job());
        promise->finish();
    });
    // Without a thread the present results serve as the outcome, so gathered() still runs, clears
    // m_gathering and announces a first gathering.
    if (!started) {
        promise->addResult(Gathering{m_results, {}});
        promise->finish();
    }
}

void MetadataQuery::gathered()
{
    m_abandonTimer.stop();
    auto *watcher = m_watcher;
    // The state is settled before any signal goes out, so a slot may call refresh() or stop().
    m_watcher = nullptr;
    m_gathering = false;
    Gathering gathering = watcher->result();
    watcher->deleteLater();
    if (!m_running)
        return;
    watch(gathering.watchedPaths);
    const bool first = !m_finishedFirstGathering;
    m_finishedFirstGathering = true;
    // The first gathering goes in and is announced even while updates are disabled; only later
    // ones are held back.
    if (!m_updatesEnabled && !first) {
        m_deferredResults = std::move(gathering.results);
    } else {
        m_results = std::move(gathering.results);
        if (first)
            Q_EMIT didFinishGathering();
        else
            Q_EMIT didUpdate();
    }
    // The gathering just ended may have read its sources before that change. Going through the
    // timer keeps updates an interval apart.
    if (m_pendingGather) {
        m_pendingGather = false;
        m_batchTimer.start();
    }
}

// Only what changed: the worker found the paths, and paths already watched stay as they are.
// A change made between the worker's read and a new watch would go unseen, so
// new watches call for one more gathering.
void MetadataQuery::watch(const QStringList &paths)
{
    auto addedAny = std::make_shared<QPromise<bool>>();
    addedAny->start();
    auto *added = new QFutureWatcher<bool>(this);
    connect(added, &QFutureWatcherBase::finished, this, [this, added] {
        // The promise goes unanswered when the file watcher is deleted before the queued call
        // runs. The future then finishes without a result, and result() must not be called.
        if (added->future().resultCount() > 0 && added->result())
            sourcesChanged();
        added->deleteLater();
    });
    added->setFuture(addedAny->future());

    // A local copy, since stop() may have cleared m_fileWatcher by the time the call runs. As the
    // call's context object it also puts the work on the watch thread.
    QFileSystemWatcher *watcher = m_fileWatcher;
    QMetaObject::invokeMethod(
        watcher,
        [watcher, paths, addedAny] {
            // Qt drops a file from these lists once it is removed or replaced, so a list rewritten
            // by replacement turns up as wanted below and is watched anew.
            const QStringList watched = watcher->files() + watcher->directories();
            QStringList gone;
            for (const QString &path : watched) {
                if (!paths.contains(path))
                    gone.append(path);
            }
            if (!gone.isEmpty())
                watcher->removePaths(gone);
            QStringList wanted;
            for (const QString &path : paths) {
                if (!watched.contains(path))
                    wanted.append(path);
            }
            const QStringList failed = wanted.isEmpty() ? QStringList() : watcher->addPaths(wanted);
            // Of three new paths with one refused, 1 < 3 asks for another gathering. That one
            // wants only the refused path, 1 < 1 is false, and the round ends; a path that cannot
            // be watched thus never keeps gatherings going.
            addedAny->addResult(failed.size() < wanted.size());
            addedAny->finish();
        },
        Qt::QueuedConnection);
}

// A later change does not restart the timer: at an interval of 2000 ms, changes at 0, 500 and 1900
// ms share the gathering at 2000 ms. Restarting it would put updates off for as long as changes
// kept coming.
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

// Tries the prefixes, then the exact names, and asks the MIME database only for what is left:
// application/x-shellscript passes there as a kind of text/plain. A type the database does not
// know is refused. ModifiedFilesQuery narrows this answer down, so a type added here can appear
// there as well.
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

// A missing list is no failure: the query starts out empty. Only a list that exists but cannot be
// opened prevents the start.
bool RecentlyUsedQuery::canStart() const
{
    QFile file(m_listPath);
    if (!file.exists())
        return true;
    return file.open(QIODevice::ReadOnly);
}

std::function<MetadataQuery::Gathering()> RecentlyUsedQuery::gatherer() const
{
    const QString listPath = m_listPath;
    const qint64 since = startOfDayBefore(days).toMSecsSinceEpoch();
    const qint64 now = this->now().toMSecsSinceEpoch();
    return [listPath, since, now] {
        Gathering gathering;
        // The folder too: writers replace the file, and it may not exist yet.
        for (const QString &path : {listPath, QFileInfo(listPath).absolutePath()}) {
            if (statPath(path).ok)
                gathering.watchedPaths.append(path);
        }
        const RecentlyUsedList::ReadResult list = RecentlyUsedList::read(listPath);
        static const QMimeDatabase database;
        for (const RecentlyUsedList::Bookmark &bookmark : list.bookmarks) {
            // A date ahead of the clock is no use of this week: it would head the list until it comes.
            const auto come = [now](std::optional<qint64> date) {
                // With the slack of two minutes, a date 90 seconds ahead is kept, while one five
                // minutes ahead is treated as if the entry had none.
                return date && hasCome(*date, now) ? date : std::nullopt;
            };
            const std::optional<qint64> added = come(bookmark.added);
            // The use date is the later of the entry's last change and last visit.
            std::optional<qint64> lastUsed = come(bookmark.visited);
            const std::optional<qint64> modified = come(bookmark.modified);
            if (modified && (!lastUsed || *modified > *lastUsed))
                lastUsed = modified;
            if (!lastUsed)
                continue;
            // Either date is enough: a file last used ten days ago stays if it was added two days
            // ago. A missing added date counts as old.
            if (*lastUsed < since && (!added || *added < since))
                continue;
            const QString mimeType = bookmark.mimeType.isEmpty()
                ? database.mimeTypeForFile(bookmark.path, QMimeDatabase::MatchExtension).name()
                : bookmark.mimeType;
            // Judged before itemAt(), so the disk is asked only about entries that can still make
            // the list.
            if (!isContentType(mimeType))
                continue;
            // Files that are gone are no longer part of the index.
            std::optional<MetadataItem> item = itemAt(bookmark.path, false);
            if (!item)
                continue;
            item->dates.insert(QLatin1String(MetadataItem::lastUsedDateKey), *lastUsed);
            if (added)
                item->dates.insert(QLatin1String(MetadataItem::dateAddedKey), *added);
            gathering.results.append(std::move(*item));
        }
        return gathering;
    };
}

// ---------------------------------------------------------------------------

AddedFoldersQuery::AddedFoldersQuery(QStringList scopes, QObject *parent)
    : MetadataQuery(parent)
    , m_scopes(std::move(scopes))
{
}

std::function<MetadataQuery::Gathering()> AddedFoldersQuery::gatherer() const
{
    const QStringList scopes = m_scopes;
    const qint64 since = startOfDayBefore(days).toMSecsSinceEpoch();
    return [scopes, since] {
        Gathering gathering;
        QList<std::pair<QString, int>> pending;
        for (const QString &scope : scopes) {
            if (!statPath(scope).ok)
                continue;
            pending.append({scope, 0});
            gathering.watchedPaths.append(scope);
        }
        while (!pending.isEmpty()) {
            const auto [folder, level] = pending.takeFirst();
            // At a depth of 2 the scopes (level 0) and their children (level 1) are listed;
            // grandchildren (level 2) are reported but not entered.
            if (level >= depth)
                continue;
            const QStringList children = QDir(folder).entryList(QDir::Dirs | QDir::NoDotAndDotDot | QDir::Hidden
                                                                | QDir::NoSymLinks);
            for (const QString &child : children) {
                const QString path = folder + QLatin1Char('/') + child;
                std::optional<MetadataItem> item = itemAt(path, true);
                // The child may have vanished or become something else since the folder was
                // listed.
                if (!item || !item->isDirectory)
                    continue;
                // Queued before its date is judged, because an old folder can hold a new one.
                pending.append({path, level + 1});
                // A new folder two levels down shows up as a change of its parent one level down.
                if (level == 0)
                    gathering.watchedPaths.append(path);
                if (item->dates.value(QLatin1String(MetadataItem::dateAddedKey)) < since)
                    continue;
                gathering.results.append(std::move(*item));
            }
        }
        return gathering;
    };
}

// ---------------------------------------------------------------------------

VisitedFoldersQuery::VisitedFoldersQuery(PathsFunction paths, QObject *parent)
    : MetadataQuery(parent)
    , m_paths(std::move(paths))
{
}

// Results keep the order of the paths, repeats included, and no function means no results.
// watchedPaths stays empty, so changes on disk start no gathering here.
std::function<MetadataQuery::Gathering()> VisitedFoldersQuery::gatherer() const
{
    const QStringList paths = m_paths ? m_paths() : QStringList();
    return [paths] {
        Gathering gathering;
        for (const QString &path : paths) {
            // A visited path that is now a file is returned as well, with isDirectory false.
            if (std::optional<MetadataItem> item = itemAt(path, false))
                gathering.results.append(std::move(*item));
        }
        return gathering;
    };
}
