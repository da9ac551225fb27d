#include "services/local/LocalReplaceSteps.h"

#include "platform/AppLogger.h"
#include "platform/DirectoryReader.h"
#include "platform/NativePath.h"
#include "platform/PathText.h"
#include "services/local/FileCopier.h"
#include "services/local/FileOperationError.h"
#include "services/local/FoundFolder.h"
#include "services/remote/StagedReplace.h"

#include <QSet>

#include <algorithm>
#include <cerrno>
#include <map>
#include <tuple>

#include <fcntl.h>
#include <linux/magic.h>
#include <sys/stat.h>
#include <sys/statfs.h>
#include <sys/sysmacros.h>
#include <time.h>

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

namespace Steps {

QString renameKeptVersion(const struct stat &info)
{
    return QString::number(info.st_mode & S_IFMT, 8) + u' ' + QString::number(info.st_dev) + u':'
        + QString::number(info.st_ino) + u' ' + QString::number(info.st_size) + u' '
        + QString::number(info.st_mtim.tv_sec) + u'.' + QString::number(info.st_mtim.tv_nsec);
}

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

Outcome removeOld(const FoundFolder &folder, const QString &aside, const QString &name,
                  const std::optional<OldTreeRemoval::Tree> &tree, const FileRemoval &removeFile,
                  const QList<LocalReplaceRecord::Unlinked> &unlinked,
                  const FileCopier::TreeRemoval::Unlinking &noted)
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

}

}
