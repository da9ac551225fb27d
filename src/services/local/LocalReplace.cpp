#include "services/local/LocalReplace.h"

#include "platform/AlertPresenter.h"
#include "platform/AppLogger.h"
#include "platform/DirectoryReader.h"
#include "platform/NativePath.h"
#include "platform/PathText.h"
#include "services/local/FileCopier.h"
#include "services/local/FileOperationError.h"
#include "services/local/FolderNotWritable.h"
#include "services/local/LocalReplaceRecord.h"
#include "services/remote/StagedReplace.h"
#include "services/transfers/PasteEngine.h"

#include <QSet>
#include <QUuid>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <functional>
#include <map>
#include <tuple>

#include <fcntl.h>
#include <linux/magic.h>
#include <sys/stat.h>
#include <sys/statfs.h>
#include <sys/statvfs.h>
#include <sys/sysmacros.h>
#include <time.h>
#include <unistd.h>

namespace LocalReplace {

namespace {

// What the times of a volume's files prove. A change time the kernel sets
// to below the second on every write, on a file system that keeps it so,
// tells every rewrite that kept the size and put the modification time
// back. A coarser one still tells every rewrite made after the second it
// shows, and so proves an entry last changed before the second in which a
// reading began (judged). The file system's type decides, never one file's
// time: one with nanoseconds may hold them only until the inode leaves
// memory (as older kernels did with small ext4 inodes), and one without
// them is to the second wherever it is.
enum class ChangeTimes {
    // Set by the kernel to the nanosecond on every write (also through an
    // overlay, which shows the file's own below it).
    fine,
    // The same, but only in an inode with room for them, as its birth time
    // tells: ext2, ext3 and ext4 made with 128-byte inodes keep whole seconds.
    finePerInode,
    // Set by the kernel on every write, kept to the second (HFS+, ReiserFS)
    // or finer than that but not known to be kept so (NTFS by the kernel's
    // own driver).
    toTheSecond,
    // No change time of its own: the kernel shows the modification time,
    // which a writer may set, kept by FAT to two seconds (FAT, exFAT).
    modifiedOnly,
    // Set by another computer, by its clock, and shown here as late as it
    // caches them (a network share), or by whatever serves the file system
    // (in user space), which may let a writer set them; and any file system
    // not known to do better.
    unkept
};

ChangeTimes changeTimesOf(int descriptor)
{
    struct statfs volume;
    if (::fstatfs(descriptor, &volume) != 0)
        return ChangeTimes::unkept;
    constexpr unsigned long zfsMagic = 0x2fc12fc1;
    constexpr unsigned long bcachefsMagic = 0xca451a4e;
    constexpr unsigned long hfsPlusMagic = 0x482b;
    constexpr unsigned long ntfs3Magic = 0x7366746e;
    switch (static_cast<unsigned long>(volume.f_type) & 0xffffffffUL) {
    case BTRFS_SUPER_MAGIC:
    case XFS_SUPER_MAGIC:
    case TMPFS_MAGIC:
    case RAMFS_MAGIC:
    case F2FS_SUPER_MAGIC:
    case NILFS_SUPER_MAGIC:
    case OVERLAYFS_SUPER_MAGIC:
    case zfsMagic:
    case bcachefsMagic:
        return ChangeTimes::fine;
    case EXT4_SUPER_MAGIC:
        return ChangeTimes::finePerInode;
    case REISERFS_SUPER_MAGIC:
    case hfsPlusMagic:
    case ntfs3Magic:
        return ChangeTimes::toTheSecond;
    case MSDOS_SUPER_MAGIC:
    case EXFAT_SUPER_MAGIC:
        return ChangeTimes::modifiedOnly;
    default:
        return ChangeTimes::unkept;
    }
}

// A local item's status, with how its volume keeps change times.
struct Status
{
    struct stat info;
    // Whether the volume gave its birth time (an ext4 inode with room for
    // nanoseconds), and its change time.
    bool born = false;
    bool changeTimed = false;
};

std::optional<Status> statusAt(int folder, const char *name)
{
    struct statx read;
    if (::statx(folder, name, AT_SYMLINK_NOFOLLOW | AT_NO_AUTOMOUNT, STATX_BASIC_STATS | STATX_BTIME, &read) != 0)
        return std::nullopt;
    Status status;
    struct stat &info = status.info;
    info = {};
    info.st_mode = read.stx_mode;
    info.st_dev = makedev(read.stx_dev_major, read.stx_dev_minor);
    info.st_ino = read.stx_ino;
    info.st_nlink = read.stx_nlink;
    info.st_size = off_t(read.stx_size);
    info.st_mtim = {read.stx_mtime.tv_sec, read.stx_mtime.tv_nsec};
    info.st_ctim = {read.stx_ctime.tv_sec, read.stx_ctime.tv_nsec};
    status.born = read.stx_mask & STATX_BTIME;
    status.changeTimed = read.stx_mask & STATX_CTIME;
    return status;
}

// The mark of a version read on a volume whose change times can't tell
// every rewrite (StagedReplace::compare): ctime is the change time read,
// which on a volume that keeps whole seconds always ends in zero
// nanoseconds. The mark is the volume's alone, so that two readings of an
// untouched entry read the same; judged weighs it against a reading's start.
QString markOf(const Status &status, const struct timespec &ctime, ChangeTimes volume)
{
    if (volume == ChangeTimes::unkept || !status.changeTimed)
        return StagedReplace::unkeptTimesVolumeMark;
    if (volume == ChangeTimes::modifiedOnly)
        return StagedReplace::modifiedOnlyVolumeMark;
    if (volume == ChangeTimes::toTheSecond || (volume == ChangeTimes::finePerInode && !status.born) || ctime.tv_nsec == 0)
        return StagedReplace::secondsVolumeMark;
    return {};
}

// A local version without its marks: what versionOf read.
QStringView withoutMarks(const QString &version)
{
    const qsizetype mark = version.indexOf(QLatin1String(" ("));
    return mark < 0 ? QStringView(version) : QStringView(version).left(mark);
}

// The version of a coarse volume's entry, read as a reading that began at
// readAt (in whole seconds) proves it, where that is more than its marks
// say: last changed before then, any later write moves it. Nothing where
// it is not of such a volume, or of the second it was read in or later.
std::optional<QString> provenBefore(const QString &version, qint64 readAt)
{
    const bool seconds = version.endsWith(StagedReplace::secondsVolumeMark);
    if (!seconds && !version.endsWith(StagedReplace::modifiedOnlyVolumeMark))
        return std::nullopt;
    const QStringView read = withoutMarks(version);
    // "mode device:inode size modified changed" (versionOf).
    const QList<QStringView> fields = read.split(u' ');
    if (fields.size() != 5)
        return std::nullopt;
    const auto secondOf = [](QStringView time) { return time.left(time.indexOf(u'.')).toLongLong(); };
    const qint64 modified = secondOf(fields.at(3));
    const qint64 changed = secondOf(fields.at(4));
    // A write after the reading began lands in its second or later: a
    // change time kept to the second shows that second at least. FAT keeps
    // a modification time rounded down to two seconds (exFAT's finer one is
    // judged alike), which shows at least the second before.
    const bool before = seconds ? changed < readAt : std::max(modified, changed) + 2 <= readAt;
    if (!before)
        return std::nullopt;
    return read.toString() + StagedReplace::changedBeforeReadingMark;
}

// How the change times of each volume a read meets tell a rewrite.
class Volumes
{
public:
    // Of the volume of the item name in folder, whose status is status.
    ChangeTimes of(int folder, const char *name, const struct stat &status)
    {
        const auto known = m_known.find(status.st_dev);
        if (known != m_known.end())
            return known->second;
        // A link lies on its folder's volume; anything else may be a mount of its own.
        const DirectoryReader::FileDescriptor item(
            S_ISLNK(status.st_mode) ? ::fcntl(folder, F_DUPFD_CLOEXEC, 0) : ::openat(folder, name, O_PATH | O_NOFOLLOW | O_CLOEXEC));
        const ChangeTimes times = item.isValid() ? changeTimesOf(item.get()) : ChangeTimes::unkept;
        m_known.emplace(status.st_dev, times);
        return times;
    }

private:
    std::map<dev_t, ChangeTimes> m_known;
};

// The version of the item name in folder, marked where its volume can't tell a rewrite.
QString versionAt(int folder, const char *name, const Status &status, Volumes &volumes)
{
    return versionOf(status.info) + markOf(status, status.info.st_ctim, volumes.of(folder, name, status.info));
}

// Adds what the open folder holds to shape, below relative, never through
// a link and not into another volume (a replace leaves those alone).
void readTree(int folder, dev_t device, const QString &relative, ReplaceSteps::ItemShape &shape, Volumes &volumes)
{
    QList<QByteArray> names;
    DirectoryReader::forEachEntry(folder, [&names](const char *name, unsigned char) { names.append(QByteArray(name)); });
    for (const QByteArray &name : std::as_const(names)) {
        const std::optional<Status> status = statusAt(folder, name.constData());
        if (!status)
            continue; // gone meanwhile: the next read says so
        const struct stat &info = status->info;
        const QString path = relative.isEmpty() ? NativePath::decode(name) : PathText::child(relative, NativePath::decode(name));
        if (!S_ISDIR(info.st_mode)) {
            shape.files.insert(path);
            shape.versions.insert(path, versionAt(folder, name.constData(), *status, volumes));
            continue;
        }
        shape.folders.insert(path);
        if (info.st_dev != device)
            continue;
        const DirectoryReader::FileDescriptor inner(DirectoryReader::openFolderAt(folder, name.constData()));
        if (inner.isValid())
            readTree(inner.get(), device, path, shape, volumes);
    }
}

// The status of the item name in folder, with how its volume keeps change
// times; nothing where it is gone.
std::optional<std::pair<Status, ChangeTimes>> statusIn(int folder, const QByteArray &name)
{
    const std::optional<Status> status = statusAt(folder, name.constData());
    if (!status)
        return std::nullopt;
    Volumes volumes;
    return std::pair(*status, volumes.of(folder, name.constData(), status->info));
}

// The same of the item at path.
std::optional<std::pair<Status, ChangeTimes>> statusOf(const QString &path)
{
    const QString clean = PathText::withoutTrailingSlashes(path);
    const DirectoryReader::FileDescriptor folder(
        ::open(NativePath::encode(PathText::parent(clean)).constData(), O_PATH | O_DIRECTORY | O_CLOEXEC));
    if (!folder.isValid())
        return std::nullopt;
    return statusIn(folder.get(), NativePath::encode(PathText::lastComponent(clean)));
}

// The tree of the folder name in folder (a full path with AT_FDCWD); nothing
// for any other item.
std::optional<ReplaceSteps::ItemShape> treeAt(int folder, const QByteArray &name)
{
    struct stat info;
    if (::fstatat(folder, name.constData(), &info, AT_SYMLINK_NOFOLLOW) != 0 || !S_ISDIR(info.st_mode))
        return std::nullopt;
    ReplaceSteps::ItemShape shape;
    const DirectoryReader::FileDescriptor opened(DirectoryReader::openFolderAt(folder, name.constData()));
    Volumes volumes;
    if (opened.isValid())
        readTree(opened.get(), info.st_dev, QString(), shape, volumes);
    return shape;
}

// Whether two statuses are of one item, unchanged but for what a rename of
// it moves (its change time): the swap renames the old item.
bool sameButForChange(const struct stat &before, const struct stat &now)
{
    return before.st_mode == now.st_mode && before.st_dev == now.st_dev && before.st_ino == now.st_ino
        && before.st_size == now.st_size && before.st_mtim.tv_sec == now.st_mtim.tv_sec
        && before.st_mtim.tv_nsec == now.st_mtim.tv_nsec;
}

// Of the old folder aside in folder (now: its tree, read after the swap),
// removes what still reads as in oldFiles and oldFolders, entry by entry.
// unlinked: what an earlier run of the removal noted its unlinks left;
// noted hears of this run's.
OldTreeRemoval::Kept removeUnchanged(int folder, const QString &aside, const ReplaceSteps::ItemShape &now,
                                     const QHash<QString, QString> &oldFiles, const QSet<QString> &oldFolders,
                                     const QList<LocalReplaceRecord::Unlinked> &unlinked,
                                     const FileCopier::TreeRemoval::Unlinking &noted)
{
    OldTreeRemoval::Judged judged = OldTreeRemoval::judge(now, oldFiles);
    OldTreeRemoval::Kept &kept = judged.kept;
    FileCopier::TreeRemoval removal(folder, NativePath::encode(aside));
    for (const LocalReplaceRecord::Unlinked &each : unlinked)
        removal.assumeUnlinked(each.judged, each.after);
    removal.setOnUnlinked(noted);
    using Result = FileCopier::TreeRemoval::Result;
    for (const QString &relative : std::as_const(judged.unchanged)) {
        const QString expected = oldFiles.value(relative);
        const QStringView read = withoutMarks(expected);
        const Result result = removal.removeFile(relative, [read](const struct stat &info) {
            return versionOf(info) == read;
        });
        if (result == Result::removed)
            ++kept.removed;
        else
            (result == Result::changed ? kept.changed : kept.left).append(relative);
    }
    OldTreeRemoval::OldFolders folders(now, oldFolders, kept);
    while (const std::optional<QString> folder = folders.next()) {
        const Result result = removal.removeFolder(*folder);
        if (result != Result::removed)
            folders.keep(*folder, result == Result::changed  ? kept.folders
                                      : result == Result::unreadable ? kept.unread
                                                                     : kept.left);
    }
    OldTreeRemoval::finish(kept, now, oldFolders);
    return kept;
}

// Of the old item aside in folder, anything but a folder, removes it where
// it still reads as the version the user answered on (before: its status
// just before the swap put it there).
OldTreeRemoval::Kept removeOldFile(int folder, const QString &aside, const struct stat &before, const QString &answered)
{
    OldTreeRemoval::Kept kept;
    // The swap moved its change time: read as it was just before, on the
    // volume and inode it still has, it reads as the question's version did.
    const std::optional<std::pair<Status, ChangeTimes>> there = statusIn(folder, NativePath::encode(aside));
    if (!there || !sameButForChange(before, there->first.info)) {
        kept.changed.append(QString());
        return kept;
    }
    const QString was = versionOf(before) + markOf(there->first, before.st_ctim, there->second);
    const StagedReplace::Reading reading = StagedReplace::compare(answered, was);
    if (reading.proof == StagedReplace::Proof::changed) {
        kept.changed.append(QString());
    } else if (reading.proof == StagedReplace::Proof::cantTell) {
        kept.unproven.append(QString());
        kept.doubts.insert(QString(), reading.doubt);
    } else {
        FileCopier::TreeRemoval removal(folder, NativePath::encode(aside));
        using Result = FileCopier::TreeRemoval::Result;
        const Result result = removal.removeFile(QString(), [&before](const struct stat &info) {
            return sameButForChange(before, info);
        });
        if (result != Result::removed)
            (result == Result::changed ? kept.changed : kept.left).append(QString());
    }
    return kept;
}

// Gives what is left of the old item aside in folder, which is at
// folderPath now, a visible name beside the new one, name; where it can't,
// it stays where it is. Returns its path.
QString keepVisible(int folder, const QString &folderPath, const QString &aside, const QString &name, bool isDirectory)
{
    QSet<QString> taken;
    const DirectoryReader::FileDescriptor listed(DirectoryReader::openFolderAt(folder, "."));
    if (listed.isValid())
        DirectoryReader::forEachEntry(listed.get(), [&taken](const char *entry, unsigned char) {
            taken.insert(NativePath::decode(QByteArray(entry)));
        });
    for (;;) {
        const QString kept = OldTreeRemoval::keptName(name, isDirectory, taken);
        try {
            FileCopier::placeItemAt(folder, NativePath::encode(aside), NativePath::encode(kept), PathText::child(folderPath, kept));
            return PathText::child(folderPath, kept);
        } catch (const FileOperationError &error) {
            if (error.code() != EEXIST) {
                LOG_WARN(QStringLiteral("What a replace kept of the old item couldn't be named, left at ")
                         + PathText::child(folderPath, aside));
                return PathText::child(folderPath, aside);
            }
            taken.insert(kept);
        }
    }
}

QCoro::Task<> showAlert(AlertRequest request)
{
    QCoro::Task<int> shown = AlertPresenter::current().showAlert(std::move(request), nullptr);
    co_await std::move(shown);
}

}

QString versionOf(const struct stat &info)
{
    return QStringLiteral("%1 %2:%3 %4 %5.%6 %7.%8")
        .arg(QString::number(info.st_mode & S_IFMT, 8), QString::number(info.st_dev), QString::number(info.st_ino),
             QString::number(info.st_size), QString::number(info.st_mtim.tv_sec), QString::number(info.st_mtim.tv_nsec),
             QString::number(info.st_ctim.tv_sec), QString::number(info.st_ctim.tv_nsec));
}

QString version(const QString &path)
{
    const std::optional<std::pair<Status, ChangeTimes>> status = statusOf(path);
    if (!status)
        return {};
    return versionOf(status->first.info) + markOf(status->first, status->first.info.st_ctim, status->second);
}

std::optional<ReplaceSteps::ItemShape> tree(const QString &path)
{
    return treeAt(AT_FDCWD, NativePath::encode(path));
}

bool Answered::operator==(const Answered &other) const
{
    const auto shapeOf = [](const std::optional<ReplaceSteps::ItemShape> &shape) {
        return shape ? std::optional(std::tie(shape->files, shape->folders, shape->versions)) : std::nullopt;
    };
    return version == other.version && shapeOf(tree) == shapeOf(other.tree) && readAt == other.readAt;
}

Answered read(const QString &path)
{
    // Taken before the first status: a write after it can't share an earlier second.
    const qint64 start = readingStart();
    return {version(path), tree(path), start};
}

qint64 readingStart()
{
    // The clock file times are stamped by: the kernel's coarse one, which
    // may lag the precise one by a tick. A write after this moment is
    // stamped no earlier than its second, whichever clock stamps it.
    struct timespec now;
    ::clock_gettime(CLOCK_REALTIME_COARSE, &now);
    return now.tv_sec;
}

Answered judged(Answered answered)
{
    if (!answered.readAt)
        return answered;
    const qint64 readAt = *answered.readAt;
    if (std::optional<QString> version = provenBefore(answered.version, readAt))
        answered.version = std::move(*version);
    if (!answered.tree)
        return answered;
    // Copied only where a version changes: a tree on a fine volume holds none to judge.
    QList<std::pair<QString, QString>> proven;
    QHash<QString, QString> &versions = answered.tree->versions;
    for (auto it = versions.cbegin(); it != versions.cend(); ++it) {
        if (std::optional<QString> version = provenBefore(it.value(), readAt))
            proven.append({it.key(), std::move(*version)});
    }
    for (auto &[path, version] : proven)
        versions.insert(path, std::move(version));
    return answered;
}

bool Outcome::keptChanges() const
{
    return !kept.changed.isEmpty() || !kept.added.isEmpty() || !kept.folders.isEmpty();
}

namespace {

// What a rename of an item keeps of its version: all but its change time.
QString renameKeptVersion(const struct stat &info)
{
    return QString::number(info.st_mode & S_IFMT, 8) + u' ' + QString::number(info.st_dev) + u':'
        + QString::number(info.st_ino) + u' ' + QString::number(info.st_size) + u' '
        + QString::number(info.st_mtim.tv_sec) + u'.' + QString::number(info.st_mtim.tv_nsec);
}

std::optional<struct stat> lstatOf(const QString &path)
{
    struct stat info;
    if (path.isEmpty() || ::lstat(NativePath::encode(path).constData(), &info) != 0)
        return std::nullopt;
    return info;
}

// A version as read on device to, where it was read on device from: a
// volume mounted again has another device number, and every version read
// on it says so, though nothing in it changed.
QString onDevice(const QString &version, dev_t from, dev_t to)
{
    if (from == to)
        return version;
    const QString was = u' ' + QString::number(from) + u':';
    const qsizetype at = version.indexOf(u' ');
    if (at < 0 || version.mid(at, was.size()) != was)
        return version;
    return version.left(at) + u' ' + QString::number(to) + u':' + version.mid(at + was.size());
}

struct stat statusOnDevice(struct stat status, dev_t from, dev_t to)
{
    if (status.st_dev == from)
        status.st_dev = to;
    return status;
}

}

// A folder of a record as it is found now, open: what its items are is
// read relative to it, whatever its path.
class FoundFolder
{
public:
    FoundFolder(QString path, const FolderPlace &place)
        : m_path(std::move(path))
        , m_place(place)
        , m_fd(::open(NativePath::encode(m_path).constData(), O_PATH | O_DIRECTORY | O_CLOEXEC))
    {
        struct stat status;
        if (m_fd.isValid() && ::fstat(m_fd.get(), &status) == 0)
            m_device = status.st_dev;
        m_volume = m_fd.isValid() ? m_place.volumeIdOf(m_fd.get()) : 0;
    }
    bool isValid() const { return m_fd.isValid(); }
    const QString &path() const { return m_path; }
    QString pathOf(const QString &name) const { return PathText::child(m_path, name); }
    dev_t device() const { return m_device; }
    // Every step acts through it: a user may rename or move the folder meanwhile.
    int descriptor() const { return m_fd.get(); }
    // Where the folder is now, to tell the user: by the path it was found
    // by (links in it as the user has them) while that still leads to it;
    // else where the kernel has it; else where it was found.
    QString pathNow() const
    {
        struct stat held;
        struct stat named;
        if (::fstat(m_fd.get(), &held) == 0 && ::stat(NativePath::encode(m_path).constData(), &named) == 0
            && held.st_dev == named.st_dev && held.st_ino == named.st_ino)
            return m_path;
        const QByteArray link = "/proc/self/fd/" + QByteArray::number(m_fd.get());
        QByteArray target(PATH_MAX, Qt::Uninitialized);
        const ssize_t length = ::readlink(link.constData(), target.data(), size_t(target.size()));
        if (length <= 0 || length >= target.size() || target.at(0) != '/')
            return m_path;
        target.truncate(length);
        return target.endsWith(" (deleted)") ? m_path : NativePath::decode(target);
    }
    // Whether its volume takes no writes now: mounted so, or made so by the
    // kernel after an error.
    bool isReadOnly() const
    {
        struct statvfs volume;
        return ::fstatvfs(m_fd.get(), &volume) == 0 && (volume.f_flag & ST_RDONLY);
    }

    std::optional<struct stat> status(const QString &name) const
    {
        struct stat info;
        if (name.isEmpty() || ::fstatat(m_fd.get(), NativePath::encode(name).constData(), &info, AT_SYMLINK_NOFOLLOW) != 0)
            return std::nullopt;
        return info;
    }
    // What the item of that name is, as a record names it; "" where none is there.
    QString identity(const QString &name) const
    {
        const std::optional<struct stat> info = status(name);
        if (!info)
            return QString();
        // A record of an earlier version named items by their device numbers.
        if (m_place.inode == 0)
            return QString::number(info->st_mode & S_IFMT, 8) + u' ' + QString::number(info->st_dev) + u':'
                + QString::number(info->st_ino);
        return LocalReplaceRecord::identity(*info, m_place, m_volume, m_device, m_fd.get(),
                                            NativePath::encode(name).constData());
    }

private:
    QString m_path;
    FolderPlace m_place;
    DirectoryReader::FileDescriptor m_fd;
    dev_t m_device = 0;
    quint64 m_volume = 0;
};

namespace {

// Whether a hidden copy not noted as the new one is still this command's
// own: the name carries a uuid made for it, and it was made exclusively.
bool isOwnUniqueName(const QString &name)
{
    return name.startsWith(QLatin1String(PasteEngine::temporaryPrefix)) && ReplaceJournal::isLocalHiddenName(name);
}

// Of a single old file a replace was cut after setting aside: the swap's
// rename moved its change time, so all that is left to read is what a
// rename keeps, which a rewrite can put back. Kept however it reads; told
// as changed where even that moved.
OldTreeRemoval::Kept judgeSetAsideFile(const QString &aside, const QString &renameKept)
{
    OldTreeRemoval::Kept kept;
    const std::optional<struct stat> info = lstatOf(aside);
    if (!info || renameKeptVersion(*info) != renameKept) {
        kept.changed.append(QString());
    } else {
        kept.unproven.append(QString());
        kept.doubts.insert(QString(), StagedReplace::Doubt::setAside);
    }
    return kept;
}

// Reads the tree of the old folder at aside as it is now, where an earlier
// run of the removal's own unlinks left names of a file with several as
// they were judged then: their change time and link count moved by this
// program's hand, not another's.
ReplaceSteps::ItemShape treeNow(const FoundFolder &folder, const QString &aside, const QList<LocalReplaceRecord::Unlinked> &unlinked)
{
    ReplaceSteps::ItemShape shape = treeAt(folder.descriptor(), NativePath::encode(aside)).value_or(ReplaceSteps::ItemShape{});
    shape.folders.insert(QString());
    if (unlinked.isEmpty())
        return shape;
    for (auto entry = shape.versions.begin(); entry != shape.versions.end(); ++entry) {
        const std::optional<struct stat> now = folder.status(PathText::child(aside, entry.key()));
        if (!now)
            continue;
        for (const LocalReplaceRecord::Unlinked &each : unlinked) {
            if (!FileCopier::sameStatus(*now, each.after))
                continue;
            const qsizetype mark = entry.value().indexOf(QLatin1String(" ("));
            entry.value() = versionOf(each.judged) + (mark < 0 ? QString() : entry.value().mid(mark));
            break;
        }
    }
    return shape;
}

// Of the old item aside in folder, now that the new one is in the place of
// name there: a folder loses what still reads as in tree, anything else
// goes whole as removeFile judges it; what is left is kept visible beside
// the new one. Without tree or removeFile it is kept whole.
using FileRemoval = std::function<OldTreeRemoval::Kept(const FoundFolder &folder, const QString &aside)>;
Outcome removeOld(const FoundFolder &folder, const QString &aside, const QString &name,
                  const std::optional<OldTreeRemoval::Tree> &tree, const FileRemoval &removeFile,
                  const QList<LocalReplaceRecord::Unlinked> &unlinked = {},
                  const FileCopier::TreeRemoval::Unlinking &noted = {})
{
    Outcome outcome;
    const std::optional<struct stat> now = folder.status(aside);
    if (!now)
        return outcome; // gone from the folder meanwhile: nothing of it is left to remove
    outcome.isDirectory = S_ISDIR(now->st_mode);
    if (outcome.isDirectory && tree) {
        outcome.kept = removeUnchanged(folder.descriptor(), aside, treeNow(folder, aside, unlinked), tree->files,
                                       tree->folders, unlinked, noted);
    } else if (!outcome.isDirectory && removeFile) {
        outcome.kept = removeFile(folder, aside);
    } else {
        // Another item of its name, or another version: kept whole.
        outcome.kept.changed.append(QString());
    }
    if (!outcome.kept.isEmpty())
        outcome.keptPath = keepVisible(folder.descriptor(), folder.pathNow(), aside, name, outcome.isDirectory);
    return outcome;
}

// Keeps the old item aside in folder whole and visible beside name, where
// the new version isn't where the replace put it.
Outcome keepWhole(const FoundFolder &folder, const QString &aside, const QString &name, Outcome::Left left)
{
    Outcome outcome;
    const std::optional<struct stat> info = folder.status(aside);
    outcome.isDirectory = info && S_ISDIR(info->st_mode);
    outcome.left = left;
    outcome.kept.changed.append(QString());
    outcome.keptPath = keepVisible(folder.descriptor(), folder.pathNow(), aside, name, outcome.isDirectory);
    return outcome;
}

// Brings one item of a record to one of the replace's two ends, in its folder
// as found now. Acts on a hidden name only where the item there is the one
// the record names.
Outcome settleItem(const FoundFolder &folder, const LocalReplaceRecord::Item &item)
{
    const QString oldId = item.oldIdentity;
    QString oldAt;
    for (const QString &hidden : {item.staged, item.aside}) {
        if (!hidden.isEmpty() && !oldId.isEmpty() && folder.identity(hidden) == oldId)
            oldAt = hidden;
    }
    const QString stagedId = folder.identity(item.staged);
    const bool copyIsThere = !stagedId.isEmpty() && stagedId != oldId;
    // The new copy under its hidden name, as noted once whole: only that
    // may take the item's name.
    const bool copyIsNew = copyIsThere && !item.newIdentity.isEmpty() && stagedId == item.newIdentity;
    // A copy of this command's own cut while it was written: scratch.
    const bool copyIsCut = copyIsThere && item.newIdentity.isEmpty() && isOwnUniqueName(item.staged);
    const std::optional<struct stat> copy = folder.status(item.staged);
    const QString destination = folder.pathOf(item.name);
    const QString inPlace = folder.identity(item.name);
    const auto removeCopy = [&] {
        if ((copyIsNew || copyIsCut) && !FileCopier::removeTreeIfSame(folder.pathOf(item.staged), {copy->st_dev, copy->st_ino}))
            LOG_WARN(QStringLiteral("The copy of an interrupted replace couldn't be removed whole: ")
                     + NativePath::displayText(folder.pathOf(item.staged)));
    };
    // Ends only where nothing the settle acts on is left under the hidden
    // names: what it could neither remove nor rename waits for a start that can.
    const auto settled = [&](Outcome outcome) {
        for (const QString &hidden : {item.staged, item.aside}) {
            const QString there = folder.identity(hidden);
            if (!there.isEmpty() && (there == oldId || ((copyIsNew || copyIsCut) && there == stagedId)))
                outcome.waits = true;
        }
        return outcome;
    };
    if (oldAt.isEmpty()) {
        // Nothing of the old item is under the hidden names: cut before the
        // swap (it is in place as it was, or the user moved or deleted it
        // since), or after its removal ended. A copy of this command's own
        // goes as a failed replace removes it; only a whole one takes the
        // place of an old one gone meanwhile, as the replace would have done.
        Outcome outcome;
        outcome.copyCut = copyIsCut;
        try {
            if (copyIsNew && inPlace.isEmpty())
                FileCopier::placeItem(folder.pathOf(item.staged), destination);
            else
                removeCopy();
        } catch (const FileOperationError &error) {
            LOG_WARN(QStringLiteral("The copy of an interrupted replace couldn't be put in place: ") + error.userMessage());
        }
        return settled(outcome);
    }
    const QString oldPath = folder.pathOf(oldAt);
    if (inPlace.isEmpty() && oldAt == item.aside && copyIsNew) {
        // Cut between the two moves of a swap without an exchange: the new
        // version is still under its hidden name, so the old one goes back.
        try {
            FileCopier::placeItem(oldPath, destination);
            removeCopy();
            return settled({});
        } catch (const FileOperationError &error) {
            LOG_WARN(QStringLiteral("The old item of an interrupted replace couldn't be put back: ") + error.userMessage());
            return settled(keepWhole(folder, oldAt, item.name, Outcome::Left::otherInPlace));
        }
    }
    const bool newInPlace = !inPlace.isEmpty() && inPlace != oldId
        && (item.newIdentity.isEmpty() || inPlace == item.newIdentity);
    if (!newInPlace)
        // The new version was moved, renamed or deleted since, or another
        // item took its name: what is left of the old one stays, visible.
        return settled(keepWhole(folder, oldAt, item.name, inPlace.isEmpty() ? Outcome::Left::newGone : Outcome::Left::otherInPlace));
    // Versions name the device they were read on: a volume mounted again has another.
    const std::optional<struct stat> oldNow = folder.status(oldAt);
    const dev_t from = dev_t(item.device);
    const dev_t to = oldNow ? oldNow->st_dev : from;
    std::optional<OldTreeRemoval::Tree> tree;
    QList<LocalReplaceRecord::Unlinked> unlinked;
    if (item.oldTree) {
        tree = OldTreeRemoval::Tree{};
        tree->folders = item.oldTree->folders;
        for (auto file = item.oldTree->files.cbegin(); file != item.oldTree->files.cend(); ++file)
            tree->files.insert(file.key(), onDevice(file.value(), from, to));
    }
    for (const LocalReplaceRecord::Unlinked &each : item.unlinked)
        unlinked.append({statusOnDevice(each.judged, from, to), statusOnDevice(each.after, from, to)});
    FileRemoval removeFile;
    if (!item.isDirectory && tree && tree->files.contains(QString())) {
        const QString was = tree->files.value(QString());
        removeFile = [was](const FoundFolder &in, const QString &at) { return judgeSetAsideFile(in.pathOf(at), was); };
    }
    return settled(removeOld(folder, oldAt, item.name, item.isDirectory ? tree : std::nullopt, removeFile, unlinked));
}

// A record of an earlier version, which named one item by its path and
// identities with device numbers, in the form records have now.
LocalReplaceRecord fromEarlier(const ReplaceJournal::Record &record)
{
    LocalReplaceRecord converted;
    converted.id = record.id;
    const QString oldIdentity = record.oldVersions.isEmpty() ? QString() : record.oldVersions.first().second;
    const QString newIdentity = record.newVersions.isEmpty() ? QString() : record.newVersions.first().second;
    converted.folder.path = PathText::parent(record.target);
    const qsizetype space = oldIdentity.indexOf(u' ');
    const qsizetype colon = oldIdentity.indexOf(u':');
    converted.folder.device = space < 0 || colon < space ? 0 : oldIdentity.mid(space + 1, colon - space - 1).toULongLong();
    LocalReplaceRecord::Item item;
    item.name = PathText::lastComponent(record.target);
    item.staged = PathText::lastComponent(record.staged);
    item.aside = PathText::lastComponent(record.aside);
    item.isDirectory = record.isDirectory;
    item.oldIdentity = oldIdentity;
    item.newIdentity = newIdentity;
    item.device = converted.folder.device;
    if (record.isDirectory) {
        item.oldTree = OldTreeRemoval::oldTreeOf(record);
    } else if (!record.oldTree.isEmpty()) {
        item.oldTree = OldTreeRemoval::Tree{};
        item.oldTree->files.insert(QString(), record.oldTree.first().second);
    }
    converted.items.append(item);
    return converted;
}

QString quotedFolder(const QString &path)
{
    return QStringLiteral("“") + NativePath::displayText(path) + QStringLiteral("”");
}

QString itemNames(const QList<LocalReplaceRecord::Item> &items)
{
    QStringList names;
    for (const LocalReplaceRecord::Item &item : items)
        names.append(item.name);
    return ReplaceSteps::namesText(names);
}

// "the hidden name “X” holds" or "the hidden names “X”, “Y” hold".
QString hiddenHold(const QStringList &hidden)
{
    return (hidden.size() == 1 ? QStringLiteral("the hidden name ") : QStringLiteral("the hidden names "))
        + ReplaceSteps::namesText(hidden) + (hidden.size() == 1 ? QStringLiteral(" holds") : QStringLiteral(" hold"));
}

// What the hidden names of items hold, by the step their record reached.
// Until its copy is noted whole, an item is as it was under its own name,
// and its hidden name holds what was copied, if anything; from then on, the
// swap may have come or not, and the hidden names hold the old item or the
// new one.
QString hiddenText(const QList<LocalReplaceRecord::Item> &items)
{
    QStringList cut;
    QStringList cutHidden;
    QStringList whole;
    QStringList wholeHidden;
    for (const LocalReplaceRecord::Item &item : items) {
        if (item.newIdentity.isEmpty()) {
            cut.append(item.name);
            cutHidden.append(item.staged);
            continue;
        }
        whole.append(item.name);
        wholeHidden.append(item.staged);
        if (!item.aside.isEmpty())
            wholeHidden.append(item.aside);
    }
    QStringList sentences;
    if (!cut.isEmpty()) {
        const bool one = cut.size() == 1;
        sentences.append(ReplaceSteps::namesText(cut)
                         + (one ? QStringLiteral(" wasn’t replaced: it is as it was under its own name, and ")
                                : QStringLiteral(" weren’t replaced: each is as it was under its own name, and "))
                         + hiddenHold(cutHidden)
                         + (one ? QStringLiteral(" what was copied of the new one, if anything.")
                                : QStringLiteral(" what was copied of the new ones, if anything.")));
    }
    if (!whole.isEmpty()) {
        const bool one = whole.size() == 1;
        sentences.append(ReplaceSteps::namesText(whole)
                         + (one ? QStringLiteral(" had been copied whole and was being put in place: ")
                                : QStringLiteral(" had been copied whole and were being put in place: "))
                         + hiddenHold(wholeHidden)
                         + (one ? QStringLiteral(" what may be left of the old one, or the new one where the cut came before it "
                                                 "took the name.")
                                : QStringLiteral(" what may be left of the old ones, or the new ones where the cut came before "
                                                 "they took their names.")));
    }
    return sentences.join(u' ');
}

// Why the items of a record wait in their folder, found at folder.
QString notWritableText(const QList<LocalReplaceRecord::Item> &items, const QString &folder, bool readOnly)
{
    return QStringLiteral("A replace of ") + itemNames(items) + QStringLiteral(" in ") + quotedFolder(folder)
        + QStringLiteral(" was interrupted, and it can’t be finished now: ")
        + (readOnly ? QStringLiteral("the volume of that folder is read-only. ")
                    : QStringLiteral("what it left there can’t be removed or renamed (access is denied, or the volume "
                                     "can’t be read or written). "))
        + hiddenText(items)
        + QStringLiteral(" The replace will be finished at a start of the program once that folder can be written.");
}

// Of a record that doesn't prove itself: what it may have left, and where,
// as far as it can be read.
QString unreadableText(const QString &id)
{
    const std::optional<LocalReplaceRecord> asIs = LocalReplaceRecord::readAsIs(id);
    QString folder;
    QStringList hidden;
    if (asIs) {
        if (asIs->folder.path.startsWith(u'/'))
            folder = asIs->folder.path;
        for (const LocalReplaceRecord::Item &item : asIs->items) {
            for (const QString &name : {item.staged, item.aside}) {
                if (ReplaceJournal::isLocalHiddenName(name))
                    hidden.append(name);
            }
        }
    }
    return QStringLiteral("The record “") + LocalReplaceRecord::recordFile(id)
        + QStringLiteral("” of an interrupted replace of local items can’t be read, so that replace can’t be finished. It may "
                         "have left ")
        + (hidden.isEmpty() ? QStringLiteral("hidden items whose names begin with “") + QLatin1String(PasteEngine::temporaryPrefix)
                                  + QStringLiteral("” or “") + QLatin1String(FileCopier::asidePrefix)
                                  + QStringLiteral("”, or end in “.download”")
                            : QStringLiteral("the hidden items ") + ReplaceSteps::namesText(hidden))
        + (folder.isEmpty() ? QStringLiteral(" in the folder it was replacing items in")
                            : QStringLiteral(" in ") + quotedFolder(folder))
        + QStringLiteral(": a new copy, or what is left of an old version.\n\nThe record is kept. Show hidden files in that "
                         "folder to look at them, then remove the record.");
}

}

namespace {

// The hidden names of a record that no other folder holds (each carries a
// uuid made for it): they tell its folder where its ids no longer do.
QStringList ownNamesOf(const LocalReplaceRecord &record)
{
    QStringList names;
    for (const LocalReplaceRecord::Item &item : record.items) {
        for (const QString &hidden : {item.staged, item.aside}) {
            if (hidden.startsWith(QLatin1String(PasteEngine::temporaryPrefix))
                || hidden.startsWith(QLatin1String(FileCopier::asidePrefix)))
                names.append(hidden);
        }
    }
    return names;
}

// The names of a record's items among those a newer command replaces.
QStringList pastedOf(const LocalReplaceRecord &record, const QSet<QString> &names)
{
    QStringList pasted;
    for (const LocalReplaceRecord::Item &item : record.items) {
        if (names.contains(item.name))
            pasted.append(item.name);
    }
    return pasted;
}

QString stillRunningText(const QStringList &names)
{
    return ReplaceSteps::namesText(names)
        + (names.size() == 1 ? QStringLiteral(" can’t be replaced now: an earlier replace of it is still running")
                             : QStringLiteral(" can’t be replaced now: an earlier replace of them is still running"))
        + QStringLiteral(", in this window or another one. Try again once it has ended.");
}

// Settles what the records nobody runs say of the items names of folder,
// before a newer command acts on them: a record acted on after the user
// did would take the newer command's work for its own. Throws
// FileOperationError where such a record is still running.
QList<std::pair<QString, Outcome>> settleEarlier(const QString &folder, const QSet<QString> &names)
{
    QList<std::pair<QString, Outcome>> settled;
    const auto concerns = [&names](const LocalReplaceRecord &record) {
        return std::any_of(record.items.begin(), record.items.end(),
                           [&names](const LocalReplaceRecord::Item &item) { return names.contains(item.name); });
    };
    for (const QString &id : LocalReplaceRecord::pendingIds()) {
        const std::optional<LocalReplaceRecord> listed = LocalReplaceRecord::read(id);
        if (!listed || !concerns(*listed) || !listed->folder.isFoundAt(folder, ownNamesOf(*listed)))
            continue;
        ReplaceJournal::Locked locked = ReplaceJournal::lock(id);
        if (locked.outcome == ReplaceJournal::ClaimOutcome::held || locked.outcome == ReplaceJournal::ClaimOutcome::unopenable)
            throw FileOperationError(stillRunningText(pastedOf(*listed, names)), EBUSY);
        if (!locked.owner)
            continue;
        // Its owner may have noted more, or ended it, before it let go.
        const std::optional<LocalReplaceRecord> record = LocalReplaceRecord::read(id);
        if (record) {
            // Where it is was proven just now, whatever its noted path says.
            const Settled done = settle(*record, folder);
            settled += done.outcomes;
        }
        ReplaceJournal::release(locked.owner, {LocalReplaceRecord::recordFile(id), LocalReplaceRecord::notesFile(id)});
    }
    for (const ReplaceJournal::Record &listed : ReplaceJournal::pending()) {
        if (!ReplaceJournal::isLocal(listed) || PathText::parent(listed.target) != folder
            || !names.contains(PathText::lastComponent(listed.target)))
            continue;
        ReplaceJournal::ClaimResult claimed = ReplaceJournal::claim(listed.id);
        if (claimed.outcome == ReplaceJournal::ClaimOutcome::held || claimed.outcome == ReplaceJournal::ClaimOutcome::unopenable)
            throw FileOperationError(stillRunningText({PathText::lastComponent(listed.target)}), EBUSY);
        if (!claimed.claimed)
            continue;
        const Settled done = settle(claimed.claimed->record);
        settled += done.outcomes;
        ReplaceJournal::finish(claimed.claimed->owner);
    }
    return settled;
}

// Of items of one folder, none of which was replaced.
FileOperationError unrecordedError(const QStringList &destinations, const ReplaceJournal::WriteError &error)
{
    QStringList names;
    for (const QString &destination : destinations)
        names.append(PathText::lastComponent(PathText::withoutTrailingSlashes(destination)));
    const QString items = ReplaceSteps::namesText(names);
    const bool one = names.size() == 1;
    return FileOperationError(items + QStringLiteral(" in “")
                                  + NativePath::displayText(PathText::parent(PathText::withoutTrailingSlashes(destinations.first())))
                                  + (one ? QStringLiteral("” wasn’t replaced: ") + StagedReplace::unwrittenText(error)
                                               + QStringLiteral(". ") + items + QStringLiteral(" is unchanged.")
                                         : QStringLiteral("” weren’t replaced: ")
                                               + StagedReplace::unwrittenText(error, QStringLiteral("their record"))
                                               + QStringLiteral(". They are unchanged.")),
                              EIO);
}

}

std::shared_ptr<Command> Command::begin(const QList<Planned> &items)
{
    std::shared_ptr<Command> command(new Command);
    if (items.isEmpty())
        return command;
    const QString folderPath = PathText::parent(PathText::withoutTrailingSlashes(items.first().destination));
    QSet<QString> names;
    for (const Planned &planned : items)
        names.insert(PathText::lastComponent(PathText::withoutTrailingSlashes(planned.destination)));
    command->m_settledBefore = settleEarlier(folderPath, names);

    const std::optional<FolderPlace> place = FolderPlace::of(folderPath);
    if (!place)
        throw FileCopier::copyError(errno, folderPath);
    LocalReplaceRecord &record = command->m_record;
    record.id = QUuid::createUuid().toString(QUuid::WithoutBraces);
    record.folder = *place;
    command->m_folder = std::make_unique<FoundFolder>(folderPath, *place);
    const FoundFolder &folder = *command->m_folder;
    for (const Planned &planned : items) {
        LocalReplaceRecord::Item item;
        item.name = PathText::lastComponent(PathText::withoutTrailingSlashes(planned.destination));
        item.staged = PathText::lastComponent(planned.replacement);
        item.aside = PathText::lastComponent(FileCopier::asidePath(planned.destination));
        const std::optional<struct stat> old = folder.status(item.name);
        item.isDirectory = old && S_ISDIR(old->st_mode);
        item.oldIdentity = folder.identity(item.name);
        item.device = old ? old->st_dev : 0;
        if (item.isDirectory && planned.answered && planned.answered->tree) {
            const Answered answered = judged(*planned.answered);
            item.oldTree = OldTreeRemoval::Tree{answered.tree->versions, answered.tree->folders};
            item.oldTree->folders.insert(QString());
        }
        command->m_indexes.insert(item.name, int(record.items.size()));
        record.items.append(item);
    }
    try {
        command->m_owner = ReplaceJournal::own(record.id);
        record.save();
    } catch (const ReplaceJournal::WriteError &error) {
        if (command->m_owner)
            ReplaceJournal::release(command->m_owner, {LocalReplaceRecord::recordFile(record.id)});
        command->m_owner.reset();
        QStringList destinations;
        for (const Planned &planned : items)
            destinations.append(planned.destination);
        throw unrecordedError(destinations, error);
    }
    return command;
}

Command::~Command()
{
    // Not ended (a caller gone): the lock goes with the object, and the
    // record stays for a settle, which finds its work done or finishes it.
    if (m_notes >= 0)
        ::close(m_notes);
}

void Command::note(int index, const QJsonObject &fields, bool durably)
{
    try {
        if (m_notes < 0)
            m_notes = LocalReplaceRecord::openNotes(m_record.id);
        LocalReplaceRecord::writeNote(m_notes, index, fields, durably);
    } catch (const ReplaceJournal::WriteError &error) {
        if (durably)
            throw;
        // A note the disk refused only makes a settle keep more.
        LOG_WARN(QStringLiteral("Couldn't note a step of a replace: ") + error.detail());
    }
}

Outcome Command::replace(const QString &destination, const QString &replacement, const Answered &asked)
{
    // Each version as the reading the answer was made of proves it, noted
    // so in the record too: a settle judges by the same reading.
    const Answered answered = judged(asked);
    const QString name = PathText::lastComponent(PathText::withoutTrailingSlashes(destination));
    const int index = m_indexes.value(name, -1);
    if (index < 0 || !m_owner || !m_folder)
        throw FileOperationError(QStringLiteral("“") + NativePath::displayText(name)
                                     + QStringLiteral("” wasn’t replaced: its replace wasn’t recorded."),
                                 EINVAL);
    LocalReplaceRecord::Item &item = m_record.items[index];
    const FoundFolder &folder = *m_folder;
    // The old item just before the swap: a file's own version moves with
    // the swap (its change time), the rest of it is what proves it.
    const std::optional<struct stat> before = folder.status(name);
    const QString oldIdentity = before ? folder.identity(name) : QString();
    const QString stagedName = PathText::lastComponent(replacement);
    QJsonObject learnt;
    if (stagedName != item.staged) {
        item.staged = stagedName;
        learnt.insert(QStringLiteral("staged"), NativePath::storedText(stagedName));
    }
    if (before && (oldIdentity != item.oldIdentity || item.device != quint64(before->st_dev))) {
        item.oldIdentity = oldIdentity;
        item.device = before->st_dev;
        item.isDirectory = S_ISDIR(before->st_mode);
        learnt.insert(QStringLiteral("old"), item.oldIdentity);
        learnt.insert(QStringLiteral("device"), QString::number(item.device));
    }
    // What a settle must find before this swap may happen is on the disk first.
    const bool durably = !learnt.isEmpty();
    learnt.insert(QStringLiteral("new"), folder.identity(stagedName));
    if (before && S_ISDIR(before->st_mode) && !item.oldTree && answered.tree) {
        item.oldTree = OldTreeRemoval::Tree{answered.tree->versions, answered.tree->folders};
        item.oldTree->folders.insert(QString());
        learnt.insert(QStringLiteral("tree"), LocalReplaceRecord::treeJson(*item.oldTree));
    } else if (before && !S_ISDIR(before->st_mode) && answered.version.startsWith(versionOf(*before))) {
        item.oldTree = OldTreeRemoval::Tree{{{QString(), renameKeptVersion(*before)}}, {}};
        learnt.insert(QStringLiteral("tree"), LocalReplaceRecord::treeJson(*item.oldTree));
    }
    try {
        note(index, learnt, durably);
    } catch (const ReplaceJournal::WriteError &error) {
        throw unrecordedError({destination}, error);
    }

    // Every step goes through the folder held since the command began: a
    // rename or move of it meanwhile changes nothing of what is done.
    FileCopier::checkpoint("swap", NativePath::encode(destination));
    QString swapped;
    try {
        const FileCopier::Swapped done = FileCopier::swapItemAt(folder.descriptor(), NativePath::encode(name),
                                                                NativePath::encode(stagedName),
                                                                NativePath::encode(item.aside), destination);
        swapped = done == FileCopier::Swapped::exchanged ? stagedName
            : done == FileCopier::Swapped::setAside      ? item.aside
                                                         : QString();
    } catch (const FileOperationError &) {
        // The old item stays in place on every failure, but for a put-back
        // that failed too: the record then brings it back at the next start.
        if (before && folder.identity(name) != item.oldIdentity)
            m_staysForNextStart = true;
        throw;
    }
    if (swapped.isEmpty())
        return {};
    m_swapped.insert(swapped);
    FileCopier::checkpoint("swapped", NativePath::encode(PathText::child(folder.pathNow(), swapped)));
    if (!folder.status(swapped)) {
        // What the swap set aside isn't where it put it: the next start looks again.
        LOG_WARN(QStringLiteral("The old item a replace set aside isn't where it was put: ")
                 + NativePath::displayText(PathText::child(folder.pathNow(), swapped)));
        m_staysForNextStart = true;
        return {};
    }
    FileRemoval removeFile;
    if (before) {
        const struct stat was = *before;
        const QString version = answered.version;
        removeFile = [was, version](const FoundFolder &in, const QString &at) {
            return removeOldFile(in.descriptor(), at, was, version);
        };
    }
    std::optional<OldTreeRemoval::Tree> tree;
    if (answered.tree) {
        tree = OldTreeRemoval::Tree{answered.tree->versions, answered.tree->folders};
        tree->folders.insert(QString());
    }
    const FileCopier::TreeRemoval::Unlinking noted = [this, index](const struct stat &judged, const struct stat &after) {
        note(index, {{QStringLiteral("judged"), LocalReplaceRecord::statusJson(judged)},
                     {QStringLiteral("after"), LocalReplaceRecord::statusJson(after)}});
    };
    const Outcome outcome = removeOld(folder, swapped, name, tree, removeFile, {}, noted);
    // What is left of the old item still under its hidden name waits for the next start.
    if (!outcome.keptPath.isEmpty() && PathText::lastComponent(outcome.keptPath) == swapped)
        m_staysForNextStart = true;
    return outcome;
}

void Command::discard(const QString &replacement)
{
    const QString name = PathText::lastComponent(PathText::withoutTrailingSlashes(replacement));
    if (!m_folder) {
        FileCopier::removeTree(replacement);
        return;
    }
    // After a swap the name holds the old item.
    if (m_swapped.contains(name))
        return;
    if (FileCopier::removeTreeAt(m_folder->descriptor(), NativePath::encode(name)))
        return;
    LOG_WARN(QStringLiteral("The copy of a failed replace couldn't be removed whole: ")
             + NativePath::displayText(PathText::child(m_folder->pathNow(), name)));
    m_staysForNextStart = true;
}

void Command::end()
{
    if (m_notes >= 0)
        ::close(m_notes);
    m_notes = -1;
    if (!m_owner)
        return;
    if (!m_staysForNextStart)
        ReplaceJournal::release(m_owner, {LocalReplaceRecord::recordFile(m_record.id), LocalReplaceRecord::notesFile(m_record.id)});
    m_owner.reset();
}

Outcome replace(const QString &destination, const QString &replacement, const Answered &answered)
{
    const std::shared_ptr<Command> command = Command::begin({{destination, replacement, answered}});
    const Outcome outcome = command->replace(destination, replacement, answered);
    command->end();
    return outcome;
}

Settled settle(const LocalReplaceRecord &record, const QString &provenAt)
{
    const std::optional<QString> found = provenAt.isEmpty() ? record.folder.find(ownNamesOf(record)) : std::optional(provenAt);
    if (!found)
        throw FolderNotFound(record);
    const FoundFolder folder(*found, record.folder);
    if (!folder.isValid())
        throw FolderNotFound(record);
    Settled settled;
    settled.folder = *found;
    QList<LocalReplaceRecord::Item> waiting;
    for (const LocalReplaceRecord::Item &item : record.items) {
        Outcome outcome = settleItem(folder, item);
        outcome.interrupted = true;
        if (outcome.waits)
            waiting.append(item);
        else
            settled.outcomes.append({folder.pathOf(item.name), outcome});
    }
    if (!waiting.isEmpty())
        throw FolderNotWritable(notWritableText(waiting, *found, folder.isReadOnly()), std::move(settled));
    return settled;
}

Settled settle(const ReplaceJournal::Record &record)
{
    return settle(fromEarlier(record));
}

Pending settlePending()
{
    Pending pending;
    // Each told once, ever: the record's notes keep that it was.
    const auto tellOnce = [](const LocalReplaceRecord &record, const char *note, const QString &text, QStringList &told) {
        told.append(text);
        try {
            record.note(-1, {{QLatin1String(note), true}}, true);
        } catch (const ReplaceJournal::WriteError &error) {
            LOG_WARN(QStringLiteral("Couldn't note that an interrupted replace was told of: ") + error.detail());
        }
    };
    for (const QString &id : LocalReplaceRecord::pendingIds()) {
        bool unsound = false;
        if (!LocalReplaceRecord::read(id, &unsound)) {
            if (unsound && !LocalReplaceRecord::isToldUnreadable(id)) {
                LocalReplaceRecord unread;
                unread.id = id;
                tellOnce(unread, "toldUnreadable", unreadableText(id), pending.unreadable);
            }
            continue;
        }
        ReplaceJournal::Locked locked = ReplaceJournal::lock(id);
        if (!locked.owner)
            continue; // a live process runs it, this one included
        const QStringList files{LocalReplaceRecord::recordFile(id), LocalReplaceRecord::notesFile(id)};
        // Its owner may have noted more, or ended it, before it let go.
        const std::optional<LocalReplaceRecord> record = LocalReplaceRecord::read(id);
        if (!record) {
            ReplaceJournal::release(locked.owner, files);
            continue;
        }
        try {
            pending.settled.append(settle(*record));
            ReplaceJournal::release(locked.owner, files);
        } catch (const FolderNotFound &notFound) {
            LOG_WARN(notFound.userMessage());
            if (!record->toldNotFound)
                tellOnce(*record, "toldNotFound", notFound.userMessage(), pending.notFound);
        } catch (const FolderNotWritable &notWritable) {
            // What it could settle is told now; the rest waits, and a later settle finds this done.
            LOG_WARN(notWritable.userMessage());
            if (!notWritable.settled.outcomes.isEmpty())
                pending.settled.append(notWritable.settled);
            if (!record->toldNotWritable)
                tellOnce(*record, "toldNotWritable", notWritable.userMessage(), pending.notWritable);
        } catch (...) {
            LOG_ERROR_CAUSE(QStringLiteral("An interrupted replace couldn't be finished yet: ")
                                + NativePath::displayText(record->folder.path),
                            currentErrorText());
        }
    }
    return pending;
}

FolderNotFound::FolderNotFound(const LocalReplaceRecord &record)
    : FileOperationError(notFoundText(record), ENOENT)
{
}

QString FolderNotFound::notFoundText(const LocalReplaceRecord &record)
{
    return QStringLiteral("A replace of ") + itemNames(record.items) + QStringLiteral(" in ") + quotedFolder(record.folder.path)
        + QStringLiteral(" was interrupted, and that folder isn’t there now: its volume isn’t mounted, or it was moved, "
                         "renamed or deleted. ")
        + hiddenText(record.items)
        + QStringLiteral(" The replace will be finished at a start of the program that finds the folder; until then, "
                         "show hidden files in that folder to see them.");
}

namespace {

// What an interrupted replace that kept the old item whole says of why.
QString leftText(const QString &destination, const Outcome &outcome, const QString &folder)
{
    const QString name = ReplaceSteps::quotedName(destination);
    const QString since = outcome.left == Outcome::Left::newGone
        ? QStringLiteral("since then the new ") + name + QStringLiteral(" was renamed, moved or deleted")
        : QStringLiteral("since then another item took the name ") + name;
    return QStringLiteral("A replace of ") + name + QStringLiteral(" in ") + folder
        + QStringLiteral(" was interrupted, and ") + since + QStringLiteral(", so what is left of the old ") + name
        + QStringLiteral(" was not deleted. It is kept as ") + ReplaceSteps::quotedName(outcome.keptPath)
        + QStringLiteral(" in ") + folder + QStringLiteral(".");
}

}

QCoro::Task<> tell(QString destination, Outcome outcome)
{
    if (outcome.keptPath.isEmpty() && !outcome.copyCut)
        co_return;
    const OldTreeRemoval::Kept &kept = outcome.kept;
    const QString name = ReplaceSteps::quotedName(destination);
    const QString folder = quotedFolder(PathText::parent(destination));
    const QString item = NativePath::displayText(PathText::lastComponent(destination));
    AlertRequest request;
    if (outcome.copyCut) {
        LOG_WARN(QStringLiteral("An interrupted replace was cut while its copy was written, and the item wasn't replaced: ")
                 + NativePath::displayText(destination));
        request = {AlertRequest::Style::warning, QStringLiteral("“") + item + QStringLiteral("” Wasn’t Replaced"),
                   QStringLiteral("A replace of ") + name + QStringLiteral(" in ") + folder
                       + QStringLiteral(" was interrupted before its copy ended, so ") + name
                       + QStringLiteral(" wasn’t replaced. What had been copied was removed."),
                   {QStringLiteral("OK")}, -1};
        QCoro::Task<> shown = showAlert(std::move(request));
        co_await std::move(shown);
        co_return;
    }
    if (outcome.left != Outcome::Left::none) {
        LOG_WARN(QStringLiteral("An interrupted replace kept the old item whole, its new version not in place: ")
                 + NativePath::displayText(outcome.keptPath));
        request = {AlertRequest::Style::warning, QStringLiteral("The Old “") + item + QStringLiteral("” Was Kept"),
                   leftText(destination, outcome, folder), {QStringLiteral("OK")}, -1};
        QCoro::Task<> shown = showAlert(std::move(request));
        co_await std::move(shown);
        co_return;
    }
    QString where;
    if (outcome.isDirectory) {
        where = OldTreeRemoval::keptTreeText(destination, kept, outcome.keptPath);
    } else {
        const QString why = !kept.changed.isEmpty() ? QString()
            : !kept.unproven.isEmpty()
            ? QStringLiteral(" can’t be told from a changed version: ") + StagedReplace::doubtText(kept.doubts.value(QString()), 1)
                + QStringLiteral(".")
            : QStringLiteral(" couldn’t be deleted.");
        where = QStringLiteral("The old ") + name + (why.isEmpty() ? QStringLiteral(" is") : why + QStringLiteral(" It is"))
            + QStringLiteral(" kept as ") + ReplaceSteps::quotedName(outcome.keptPath) + QStringLiteral(" in ") + folder
            + QStringLiteral(".");
    }
    if (outcome.keptChanges()) {
        LOG_WARN(QStringLiteral("A replace kept what was changed of the old item since it was asked about: ")
                 + NativePath::displayText(outcome.keptPath));
        request = OldTreeRemoval::changedBeforeReplaceAlert(
            destination, QStringLiteral("since it was listed here, from another window or program"), where);
    } else {
        // Nobody is known to have changed anything: what is kept is what
        // can't be proven unchanged, or what couldn't be deleted or read.
        LOG_WARN(QStringLiteral("A replace kept what it couldn't prove unchanged or couldn't delete of the old item: ")
                 + NativePath::displayText(outcome.keptPath));
        request = {AlertRequest::Style::warning,
                   (outcome.isDirectory ? QStringLiteral("Part of the Old “") : QStringLiteral("The Old “")) + item
                       + QStringLiteral("” Was Kept"),
                   name + QStringLiteral(" in ") + folder + QStringLiteral(" was replaced, but ")
                       + (outcome.isDirectory ? QStringLiteral("not all of the old ") + name + QStringLiteral(" was deleted.")
                                              : QStringLiteral("the old ") + name + QStringLiteral(" was not deleted."))
                       + QStringLiteral("\n\n") + where,
                   {QStringLiteral("OK")},
                   -1};
    }
    if (outcome.interrupted)
        // The user never saw this replace end: say that it was cut, and finished only now.
        request.informativeText = QStringLiteral("A replace of ") + name + QStringLiteral(" in ") + folder
            + QStringLiteral(" was interrupted, and it has been finished now.\n\n") + request.informativeText;
    QCoro::Task<> shown = showAlert(std::move(request));
    co_await std::move(shown);
}

}
