#include "platform/ModifiedFilesQuery.h"

#include "platform/DirectoryReader.h"
#include "platform/FileProbe.h"
#include "platform/InotifyEvents.h"
#include "platform/NativePath.h"
#include "platform/ParallelParts.h"
#include "platform/Volumes.h"

#include <QElapsedTimer>
#include <QFile>
#include <QHash>
#include <QMimeDatabase>
#include <QSet>
#include <QSocketNotifier>

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <cstring>
#include <iterator>
#include <mutex>
#include <vector>

#include <dirent.h>
#include <fcntl.h>
#include <linux/btrfs.h>
#include <linux/btrfs_tree.h>
#include <linux/magic.h>
#include <sys/inotify.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/vfs.h>
#include <sys/sysmacros.h>
#include <unistd.h>

namespace {

constexpr unsigned folderEvents = IN_CLOSE_WRITE | IN_CREATE | IN_MOVED_TO | IN_MOVED_FROM | IN_DELETE | IN_ATTRIB
    | IN_ONLYDIR | IN_EXCL_UNLINK;

constexpr unsigned statMask = STATX_TYPE | STATX_SIZE | STATX_MTIME | STATX_INO;

qint64 msecs(const statx_timestamp &t)
{
    return qint64(t.tv_sec) * 1000 + t.tv_nsec / 1000000;
}

quint64 deviceOf(const struct statx &st)
{
    return quint64(makedev(st.stx_dev_major, st.stx_dev_minor));
}

// Only "/" ends with a slash: home may be the root folder.
QByteArray childPath(const QByteArray &folder, const char *name)
{
    return folder.endsWith('/') ? folder + name : folder + '/' + name;
}

int depthBelow(const QByteArray &root, const QByteArray &path)
{
    if (path.size() <= root.size())
        return 0;
    return int(path.count('/') - (root.endsWith('/') ? 0 : root.count('/')));
}

} // namespace

struct ModifiedFilesQuery::Index
{
    struct File
    {
        qint64 modified;
        qint64 size;
        quint64 device;
        quint64 inode;
    };
    struct Change
    {
        enum Kind { file, folderAdded, folderGone };
        QByteArray folder;
        QByteArray name;
        Kind kind;
    };

    Index(QByteArray rootPath, int inotifyDescriptor)
        : root(std::move(rootPath))
        , inotify(inotifyDescriptor)
    {
    }
    ~Index()
    {
        if (inotify >= 0)
            ::close(inotify);
    }

    const QByteArray root;
    const int inotify; // -1 when there is none: then nothing is followed
    // The mount points below home, learned anew by each gathering that
    // walks: what the walk keeps out of.
    QHash<QByteArray, QSet<QByteArray>> mountPoints;
    std::atomic<bool> cancelled = false;
    // Whether the last walk saw and watched every folder.
    std::atomic<bool> complete = false;

    // The worker's own: gatherings of one start never overlap.
    QHash<QByteArray, File> files;

    // Shared with the GUI thread, which reads the kernel's reports.
    std::mutex mutex;
    QHash<int, QByteArray> folders; // watch → folder path
    std::vector<Change> changes;
    bool needsWalk = true;

    // Learns the mount points below home; false when home cannot be read.
    bool learnFileSystem();
    // Reads the tree below start, watches its folders and notes the files of the week.
    void walk(const QByteArray &start, qint64 since);
    // Notes or forgets one file the kernel reported.
    void look(const QByteArray &path, qint64 since);
    // Forgets the files below folders that went away.
    void forgetBelow(const QSet<QByteArray> &gone);
    // The newest files of the week up to now, one per file, at most limit of them.
    QList<MetadataItem> newest(int limit, qint64 since, qint64 now) const;

private:
    struct FolderRead
    {
        std::vector<std::pair<QByteArray, File>> files;
        std::vector<QByteArray> folders;
    };
    static std::optional<File> fileOfWeek(const struct statx &st, qint64 since);
    FolderRead readFolder(const QByteArray &folder, qint64 since, bool deeper, std::atomic<int> &entriesLeft);
    void watch(const QByteArray &folder);
    bool isMountPoint(const QByteArray &path) const;
};

std::optional<ModifiedFilesQuery::Index::File> ModifiedFilesQuery::Index::fileOfWeek(const struct statx &st, qint64 since)
{
    if (!S_ISREG(st.stx_mode))
        return std::nullopt;
    const qint64 modified = msecs(st.stx_mtime);
    if (modified < since)
        return std::nullopt;
    return File{modified, qint64(st.stx_size), deviceOf(st), quint64(st.stx_ino)};
}

bool ModifiedFilesQuery::Index::learnFileSystem()
{
    // Links on the way to home are followed: it is where the user has it.
    struct statx st;
    if (FileProbe::statx(AT_FDCWD, root.constData(), AT_NO_AUTOMOUNT, STATX_TYPE | STATX_INO, &st) != 0
        || !S_ISDIR(st.stx_mode))
        return false;
    // The mount table names folders as the kernel reaches them, past every link.
    char *resolved = ::realpath(root.constData(), nullptr);
    const QByteArray realRoot = resolved ? QByteArray(resolved) : root;
    std::free(resolved);
    QFile table(QStringLiteral("/proc/self/mountinfo"));
    mountPoints = table.open(QIODevice::ReadOnly) ? mountPointsBelow(table.readAll(), realRoot, root)
                                                  : QHash<QByteArray, QSet<QByteArray>>();
    return true;
}

bool ModifiedFilesQuery::Index::isMountPoint(const QByteArray &path) const
{
    const qsizetype slash = path.lastIndexOf('/');
    if (slash < 0 || mountPoints.isEmpty())
        return false;
    const auto folder = mountPoints.constFind(path.left(std::max<qsizetype>(slash, 1)));
    return folder != mountPoints.cend() && folder->contains(path.mid(slash + 1));
}

void ModifiedFilesQuery::Index::watch(const QByteArray &folder)
{
    if (inotify < 0) {
        complete = false; // nothing is followed: the catch-up walk stands in
        return;
    }
    {
        std::lock_guard lock(mutex);
        if (folders.size() >= maximumWatches) {
            complete = false;
            return;
        }
    }
    // Only home itself may be reached through a link.
    const unsigned events = folder == root ? folderEvents : folderEvents | IN_DONT_FOLLOW;
    const int watch = inotify_add_watch(inotify, folder.constData(), events);
    if (watch < 0) {
        complete = false; // out of watches, most likely: the catch-up walk stands in
        return;
    }
    std::lock_guard lock(mutex);
    // A folder watched before (moved here, or walked again) keeps its watch under its new path.
    folders.insert(watch, folder);
}

// One folder, on any worker: its files of the week and its folders to read next.
ModifiedFilesQuery::Index::FolderRead ModifiedFilesQuery::Index::readFolder(const QByteArray &folder, qint64 since,
                                                                           bool deeper, std::atomic<int> &entriesLeft)
{
    FolderRead read;
    const DirectoryReader::FileDescriptor fd(
        folder == root ? ::open(root.constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC)
                       : DirectoryReader::openFolderAt(AT_FDCWD, folder.constData()));
    if (!fd.isValid())
        return read;
    // A file system mounted after the mount table was read shows itself as
    // the root of a mount. Home itself may be one.
    struct statx self;
    if (::statx(fd.get(), "", AT_EMPTY_PATH, STATX_TYPE | STATX_INO, &self) != 0
        || (folder != root && (isMountRoot(self) || isReadOnlySubvolume(fd.get(), self))))
        return read;
    // Watched before it is read, so that nothing made meanwhile goes unseen.
    watch(folder);
    const auto mounted = mountPoints.constFind(folder);
    const QSet<QByteArray> *mountedHere = mounted == mountPoints.cend() ? nullptr : &*mounted;
    const auto subfolder = [&](const char *name) {
        if (deeper)
            read.folders.push_back(childPath(folder, name));
        else
            complete = false;
    };
    DirectoryReader::forEachEntry(fd.get(), [&](const char *name, unsigned char type) {
        if (name[0] == '.')
            return;
        // A mount point is left untouched: not even its status is read.
        if (mountedHere && mountedHere->contains(QByteArray::fromRawData(name, qsizetype(std::strlen(name)))))
            return;
        if (entriesLeft.fetch_sub(1, std::memory_order_relaxed) <= 0) {
            complete = false;
            return;
        }
        if (type == DT_DIR)
            return subfolder(name);
        // Only the file system that names no types needs a status read before the name is judged.
        if ((type != DT_REG && type != DT_UNKNOWN) || (type == DT_REG && !isContentName(name)))
            return;
        struct statx st;
        if (::statx(fd.get(), name, AT_SYMLINK_NOFOLLOW | AT_NO_AUTOMOUNT, statMask, &st) != 0)
            return;
        if (S_ISDIR(st.stx_mode)) {
            if (!isMountRoot(st))
                subfolder(name);
            return;
        }
        if (type == DT_UNKNOWN && !isContentName(name))
            return;
        if (std::optional<File> file = fileOfWeek(st, since))
            read.files.emplace_back(childPath(folder, name), *file);
    });
    return read;
}

// Level by level, the folders of a level read side by side: the kernel's
// work per entry is what takes the time, and it spreads over the workers.
void ModifiedFilesQuery::Index::walk(const QByteArray &start, qint64 since)
{
    if (isMountPoint(start))
        return;
    std::atomic<int> entriesLeft = maximumEntries;
    std::vector<QByteArray> level{start};
    for (int depth = depthBelow(root, start); !level.empty() && !cancelled; ++depth) {
        std::vector<FolderRead> reads(level.size());
        const bool deeper = depth < maximumDepth;
        ParallelParts::run(int(level.size()), [&](int i) {
            if (!cancelled)
                reads[size_t(i)] = readFolder(level[size_t(i)], since, deeper, entriesLeft);
        });
        std::vector<QByteArray> next;
        for (FolderRead &read : reads) {
            for (auto &[path, file] : read.files)
                files.insert(path, file);
            std::move(read.folders.begin(), read.folders.end(), std::back_inserter(next));
        }
        level = std::move(next);
    }
    // A walk left unfinished (stopped, or bounded) leaves what it could not see to the catch-up.
    if (!level.empty())
        complete = false;
}

void ModifiedFilesQuery::Index::look(const QByteArray &path, qint64 since)
{
    struct statx st;
    std::optional<File> file;
    if (::statx(AT_FDCWD, path.constData(), AT_SYMLINK_NOFOLLOW | AT_NO_AUTOMOUNT, statMask, &st) == 0)
        file = fileOfWeek(st, since);
    if (file)
        files.insert(path, *file);
    else
        files.remove(path);
}

void ModifiedFilesQuery::Index::forgetBelow(const QSet<QByteArray> &gone)
{
    if (gone.isEmpty())
        return;
    for (auto it = files.begin(); it != files.end();) {
        const QByteArray &path = it.key();
        bool below = false;
        for (qsizetype slash = path.indexOf('/', root.size() + 1); slash > 0 && !below;
             slash = path.indexOf('/', slash + 1))
            below = gone.contains(QByteArray::fromRawData(path.constData(), slash));
        it = below ? files.erase(it) : std::next(it);
    }
}

QList<MetadataItem> ModifiedFilesQuery::Index::newest(int limit, qint64 since, qint64 now) const
{
    struct Candidate
    {
        qint64 date;
        const QByteArray *path;
        const File *file;
    };
    std::vector<Candidate> candidates;
    candidates.reserve(size_t(files.size()));
    for (auto it = files.cbegin(); it != files.cend(); ++it) {
        const File &file = it.value();
        // A date ahead of the clock is no change of this week: it would head the list for years.
        if (file.modified >= since && hasCome(file.modified, now))
            candidates.push_back({file.modified, &it.key(), &file});
    }
    // The order Recents gives them: newest first, equal dates by path.
    const auto before = [](const Candidate &a, const Candidate &b) {
        return a.date != b.date ? a.date > b.date : *a.path < *b.path;
    };
    QList<MetadataItem> items;
    QSet<std::pair<quint64, quint64>> seen;
    // Sorted a slice at a time: hard links may push the limit further down the list.
    size_t sorted = 0;
    for (size_t i = 0; i < candidates.size() && items.size() < limit; ++i) {
        if (i == sorted) {
            const size_t end = std::min(candidates.size(), sorted + size_t(std::max(limit, 1)));
            std::partial_sort(candidates.begin() + qsizetype(sorted), candidates.begin() + qsizetype(end),
                              candidates.end(), before);
            sorted = end;
        }
        const Candidate &candidate = candidates[i];
        const File &file = *candidate.file;
        if (!seen.contains({file.device, file.inode})) {
            seen.insert({file.device, file.inode});
            MetadataItem item;
            item.path = NativePath::decode(*candidate.path);
            item.identity = QString::number(file.device) + QLatin1Char(':') + QString::number(file.inode);
            item.size = file.size;
            item.contentChangeDate = file.modified;
            item.dates.insert(QLatin1String(MetadataItem::lastUsedDateKey), file.modified);
            items.append(std::move(item));
        }
    }
    return items;
}

// ---------------------------------------------------------------------------

ModifiedFilesQuery::ModifiedFilesQuery(QString root, int limit, QObject *parent)
    : MetadataQuery(parent)
    , m_root(std::move(root))
    , m_limit(limit)
{
    // A walk of a large home is slow, not stuck: a change waits for it.
    setAbandonsSlowGatherings(false);
    m_catchUpTimer.setInterval(catchUpMsecs);
    connect(&m_catchUpTimer, &QTimer::timeout, this, [this] {
        if (!m_index)
            return;
        if (!m_index->complete) {
            std::lock_guard lock(m_index->mutex);
            m_index->needsWalk = true;
        }
        sourcesChanged();
    });
}

ModifiedFilesQuery::~ModifiedFilesQuery()
{
    didStop();
}

bool ModifiedFilesQuery::isContentName(const char *name)
{
    // Types go by extension almost always: one look-up per extension, not per
    // file. Names without one (README, Makefile) are remembered whole, up to a point.
    static constexpr qsizetype mostRemembered = 20000;
    struct Known
    {
        QMimeDatabase database;
        std::mutex mutex;
        QHash<QByteArray, bool> names;
    };
    // Never destroyed: a walk abandoned at quit may still ask while the
    // process's static objects go.
    static Known *const cache = new Known;
    const QMimeDatabase &database = cache->database;
    std::mutex &mutex = cache->mutex;
    QHash<QByteArray, bool> &known = cache->names;
    const char *dot = std::strrchr(name, '.');
    const bool byExtension = dot && dot != name && dot[1] != '\0';
    // A name holds no "/", so a key that starts with one is a whole name.
    const QByteArray key = byExtension ? QByteArray::fromRawData(dot + 1, qsizetype(std::strlen(dot + 1)))
                                       : QByteArray("/") + name;
    {
        std::lock_guard lock(mutex);
        const auto found = known.constFind(key);
        if (found != known.cend())
            return *found;
    }
    const QString fileName = byExtension ? QStringLiteral("file.") + NativePath::decode(key) : NativePath::decode(name);
    const bool content = isDocumentType(database.mimeTypeForFile(fileName, QMimeDatabase::MatchExtension).name());
    std::lock_guard lock(mutex);
    if (known.size() < mostRemembered)
        known.insert(QByteArray(key.constData(), key.size()), content);
    return content;
}

bool ModifiedFilesQuery::isDocumentType(const QString &mimeType)
{
    if (!RecentlyUsedQuery::isContentType(mimeType))
        return false;
    // Scripts are executables, and most source code is C's kin; the other
    // languages are named. Their subtypes (headers, dialects) follow them.
    static const QStringList code = {
        QStringLiteral("application/x-executable"), QStringLiteral("text/x-csrc"), QStringLiteral("application/x-php"),
        QStringLiteral("text/rust"), QStringLiteral("text/x-go"), QStringLiteral("text/x-makefile"),
        QStringLiteral("text/x-cmake"), QStringLiteral("text/x-meson"), QStringLiteral("text/x-haskell"),
        QStringLiteral("text/x-literate-haskell"), QStringLiteral("text/x-ocaml"), QStringLiteral("text/x-scala"),
        QStringLiteral("text/x-kotlin"), QStringLiteral("text/x-dart"), QStringLiteral("text/x-pascal"),
        QStringLiteral("text/x-fortran"), QStringLiteral("text/x-adasrc"), QStringLiteral("text/x-erlang"),
        QStringLiteral("text/x-elixir"), QStringLiteral("text/x-common-lisp"), QStringLiteral("text/x-emacs-lisp"),
        QStringLiteral("text/x-scheme"), QStringLiteral("text/x-crystal"), QStringLiteral("text/x-cobol"),
        QStringLiteral("text/x-eiffel"), QStringLiteral("text/x-genie"), QStringLiteral("text/x-verilog"),
        QStringLiteral("text/x-vhdl"), QStringLiteral("text/vbscript"), QStringLiteral("text/tcl"),
        QStringLiteral("text/x-qml"), QStringLiteral("text/x-moc"), QStringLiteral("text/css"),
        QStringLiteral("text/x-sass"), QStringLiteral("text/x-scss"), QStringLiteral("text/x-twig"),
        QStringLiteral("text/x-matlab"), QStringLiteral("application/x-gdscript"), QStringLiteral("application/sql"),
        QStringLiteral("application/x-m4"), QStringLiteral("application/x-asp"),
        QStringLiteral("application/vnd.coffeescript"),
    };
    static const QMimeDatabase database;
    const QMimeType type = database.mimeTypeForName(mimeType);
    return std::none_of(code.cbegin(), code.cend(), [&](const QString &kind) { return type.inherits(kind); });
}

bool ModifiedFilesQuery::isMountRoot(const struct statx &entry)
{
    return (entry.stx_attributes_mask & entry.stx_attributes & STATX_ATTR_MOUNT_ROOT) != 0;
}

bool ModifiedFilesQuery::isReadOnlySubvolume(int folder, const struct statx &self)
{
    // Only the root folder of a subvolume has this inode number; any other
    // folder is spared the two calls.
    constexpr quint64 subvolumeRootInode = BTRFS_FIRST_FREE_OBJECTID;
    if (!(self.stx_mask & STATX_INO) || self.stx_ino != subvolumeRootInode)
        return false;
    struct statfs fileSystem;
    if (::fstatfs(folder, &fileSystem) != 0 || fileSystem.f_type != BTRFS_SUPER_MAGIC)
        return false;
    // A snapshot sits on the mount of the subvolume it was taken in, so only
    // the subvolume's own flags tell it from one the user writes to.
    __u64 flags = 0;
    return ::ioctl(folder, BTRFS_IOC_SUBVOL_GETFLAGS, &flags) == 0 && (flags & BTRFS_SUBVOL_RDONLY) != 0;
}

QHash<QByteArray, QSet<QByteArray>> ModifiedFilesQuery::mountPointsBelow(const QByteArray &mountTable,
                                                                         const QByteArray &realRoot,
                                                                         const QByteArray &root)
{
    QHash<QByteArray, QSet<QByteArray>> points;
    const QByteArray realPrefix = realRoot.endsWith('/') ? realRoot : realRoot + '/';
    for (const QByteArray &line : mountTable.split('\n')) {
        const QList<QByteArray> fields = line.split(' ');
        if (fields.size() < 5)
            continue;
        // Mount points are escaped in the table (a space is "\040"); the rest is the path's own bytes.
        const QByteArray point = Volumes::unescapedMountField(fields.at(4));
        if (!point.startsWith(realPrefix) || point.size() == realPrefix.size())
            continue;
        const QByteArray path = childPath(root, point.mid(realPrefix.size()).constData());
        const qsizetype slash = path.lastIndexOf('/');
        points[path.left(std::max<qsizetype>(slash, 1))].insert(path.mid(slash + 1));
    }
    return points;
}

void ModifiedFilesQuery::willStart()
{
    didStop();
    m_index = std::make_shared<Index>(NativePath::encode(m_root), inotify_init1(IN_NONBLOCK | IN_CLOEXEC));
    if (m_index->inotify >= 0) {
        m_notifier = new QSocketNotifier(m_index->inotify, QSocketNotifier::Read, this);
        connect(m_notifier, &QSocketNotifier::activated, this, &ModifiedFilesQuery::readChanges);
    }
    m_catchUpTimer.start();
}

void ModifiedFilesQuery::didStop()
{
    m_catchUpTimer.stop();
    delete m_notifier;
    m_notifier = nullptr;
    if (m_index) {
        // A walk still running ends at its next folder; the descriptor closes with its last user.
        m_index->cancelled = true;
        m_index.reset();
    }
}

// On the GUI thread: reading the kernel's reports touches no disk. Only
// reports that can change the list count, so a build writing object files
// all over the home asks for nothing.
void ModifiedFilesQuery::readChanges()
{
    if (!m_index)
        return;
    Index &index = *m_index;
    bool relevant = false;
    std::lock_guard lock(index.mutex);
    InotifyEvents::drain(index.inotify, [&](const inotify_event &event) {
        if (event.mask & IN_Q_OVERFLOW) {
            // Reports were lost: only a walk knows what changed.
            index.needsWalk = true;
            index.changes.clear();
            relevant = true;
            return;
        }
        if (event.mask & IN_IGNORED) {
            index.folders.remove(event.wd);
            return;
        }
        const auto folder = index.folders.constFind(event.wd);
        if (folder == index.folders.cend() || event.len == 0 || event.name[0] == '.')
            return;
        Index::Change::Kind kind;
        if (event.mask & IN_ISDIR) {
            if (event.mask & (IN_CREATE | IN_MOVED_TO))
                kind = Index::Change::folderAdded;
            else if (event.mask & (IN_DELETE | IN_MOVED_FROM))
                kind = Index::Change::folderGone;
            else
                return;
        } else if (isContentName(event.name)) {
            kind = Index::Change::file;
        } else {
            return;
        }
        if (index.needsWalk)
            return; // the walk to come sees it
        index.changes.push_back({*folder, QByteArray(event.name), kind});
        relevant = true;
        if (index.changes.size() > size_t(maximumEntries)) {
            index.needsWalk = true;
            index.changes.clear();
        }
    });
    if (relevant)
        sourcesChanged();
}

std::function<MetadataQuery::Gathering()> ModifiedFilesQuery::gatherer() const
{
    const std::shared_ptr<Index> index = m_index;
    const qint64 since = startOfDayBefore(days).toMSecsSinceEpoch();
    // Now is when the gathering ends: a file saved while the walk runs is not ahead of it.
    const qint64 startedAt = now().toMSecsSinceEpoch();
    QElapsedTimer running;
    running.start();
    const int limit = m_limit;
    return [index, since, startedAt, running, limit] {
        Gathering gathering;
        if (!index)
            return gathering;
        std::vector<Index::Change> changes;
        bool needsWalk = false;
        {
            std::lock_guard lock(index->mutex);
            needsWalk = std::exchange(index->needsWalk, false);
            changes.swap(index->changes);
        }
        if (needsWalk) {
            index->files.clear();
            index->complete = true;
            if (index->learnFileSystem())
                index->walk(index->root, since);
            else
                index->complete = false; // home cannot be read now: the catch-up tries again
        } else {
            QSet<QByteArray> gone;
            QSet<QByteArray> looked;
            bool learned = false;
            for (const Index::Change &change : changes) {
                const QByteArray path = childPath(change.folder, change.name.constData());
                switch (change.kind) {
                case Index::Change::file:
                    if (!looked.contains(path)) {
                        looked.insert(path);
                        index->look(path, since);
                    }
                    break;
                case Index::Change::folderGone:
                    gone.insert(path);
                    break;
                case Index::Change::folderAdded:
                    gone.remove(path);
                    index->forgetBelow({path});
                    // A folder made may be mounted on meanwhile: the table is read again.
                    if (!learned)
                        learned = index->learnFileSystem();
                    if (learned && depthBelow(index->root, path) <= maximumDepth)
                        index->walk(path, since);
                    break;
                }
                if (index->cancelled)
                    return gathering;
            }
            index->forgetBelow(gone);
        }
        gathering.results = index->newest(limit, since, startedAt + running.elapsed());
        return gathering;
    };
}
