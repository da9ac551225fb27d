#include "services/local/FileCopier.h"

#include "platform/AppLogger.h"
#include "platform/DirectoryReader.h"
#include "platform/NativePath.h"
#include "platform/PathText.h"

#include <QFile>
#include <QUuid>

#include <atomic>
#include <cerrno>
#include <cstring>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include <fcntl.h>
#include <linux/fs.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/xattr.h>
#include <unistd.h>

namespace {

using DirectoryReader::FileDescriptor;

std::mutex checkpointLock;
std::atomic<bool> hasCheckpoint = false;
std::shared_ptr<const FileCopier::Checkpoint> installedCheckpoint;

// Large steps keep the number of system calls low; progress still arrives several times a second.
constexpr size_t copyStep = 16 * 1024 * 1024;
constexpr size_t bufferSize = 1024 * 1024;

QByteArray native(const QString &path)
{
    return NativePath::encode(path);
}

// The folder part and the last name of a path, as bytes.
QByteArray parentOf(const QByteArray &path)
{
    const qsizetype slash = path.lastIndexOf('/');
    return slash < 0 ? QByteArray(".") : slash == 0 ? QByteArray("/") : path.left(slash);
}

QByteArray nameOf(const QByteArray &path)
{
    return path.mid(path.lastIndexOf('/') + 1);
}

QByteArray withoutTrailingSlashes(QByteArray path)
{
    while (path.size() > 1 && path.endsWith('/'))
        path.chop(1);
    return path;
}

// The last pair of devices between which this thread saw a reflink refused.
struct NoClonePair
{
    dev_t from = 0;
    dev_t to = 0;
    bool valid = false;
};
thread_local NoClonePair noCloneSeen;

bool isRetryable(int code)
{
    return code == EXDEV || code == ENOSYS || code == EINVAL || code == EOPNOTSUPP || code == EBADF || code == EPERM
        || code == ETXTBSY;
}

// Copies length bytes at offset with pread/pwrite.
bool copyRangeByReadWrite(int from, int to, off_t offset, off_t length, const FileCopier::Progress &progress)
{
    std::vector<char> buffer(size_t(std::min<off_t>(length, off_t(bufferSize))));
    const off_t end = offset + length;
    while (offset < end) {
        const ssize_t count = pread(from, buffer.data(), size_t(std::min<off_t>(end - offset, off_t(buffer.size()))), offset);
        if (count < 0) {
            if (errno == EINTR)
                continue;
            return false;
        }
        if (count == 0)
            return true; // the file shrank meanwhile
        for (ssize_t done = 0; done < count;) {
            const ssize_t put = pwrite(to, buffer.data() + done, size_t(count - done), offset + done);
            if (put < 0) {
                if (errno == EINTR)
                    continue;
                return false;
            }
            done += put;
        }
        offset += count;
        if (progress)
            progress(offset);
    }
    return true;
}

// Copies length bytes at offset, in the kernel where it can.
bool copyRange(int from, int to, off_t offset, off_t length, bool &kernelCopy, const FileCopier::Progress &progress)
{
    const off_t end = offset + length;
    while (kernelCopy && offset < end) {
        loff_t in = offset;
        loff_t out = offset;
        const ssize_t count = copy_file_range(from, &in, to, &out, size_t(std::min<off_t>(end - offset, off_t(copyStep))), 0);
        if (count < 0) {
            if (errno == EINTR)
                continue;
            // Not offered between these two files: the plain way works everywhere.
            if (!isRetryable(errno))
                return false;
            kernelCopy = false;
            break;
        }
        if (count == 0)
            return true; // the file shrank meanwhile
        offset += count;
        if (progress)
            progress(offset);
    }
    return offset >= end || copyRangeByReadWrite(from, to, offset, end - offset, progress);
}

// Copies a file without a known size (files in /proc, some FUSE files), which gives its bytes only to read().
bool copyStream(int from, int to, const FileCopier::Progress &progress)
{
    std::vector<char> buffer(bufferSize);
    qint64 written = 0;
    for (;;) {
        const ssize_t count = read(from, buffer.data(), buffer.size());
        if (count < 0) {
            if (errno == EINTR)
                continue;
            return false;
        }
        if (count == 0)
            return true;
        for (ssize_t done = 0; done < count;) {
            const ssize_t put = write(to, buffer.data() + done, size_t(count - done));
            if (put < 0) {
                if (errno == EINTR)
                    continue;
                return false;
            }
            done += put;
        }
        written += count;
        if (progress)
            progress(written);
    }
}

// Asks the file system to share the blocks (a reflink). Once a file
// system has refused that for the files between two devices, a folder of
// small files spares the question for the rest of them.
bool clone(int from, int to, dev_t fromDevice, dev_t toDevice)
{
    if (noCloneSeen.valid && noCloneSeen.from == fromDevice && noCloneSeen.to == toDevice)
        return false;
    if (ioctl(to, FICLONE, from) == 0)
        return true;
    // Refused for the file system as a whole rather than for this file.
    if (errno == EOPNOTSUPP || errno == ENOTTY || errno == EXDEV)
        noCloneSeen = {fromDevice, toDevice, true};
    return false;
}

// Copies the bytes of an open file, data region by data region, so holes
// stay holes; errno tells why when it returns false.
bool copyData(int from, int to, const struct stat &info, dev_t targetDevice, const FileCopier::Progress &progress)
{
    if (clone(from, to, info.st_dev, targetDevice))
        return true;
    const off_t size = info.st_size;
    if (size == 0)
        return copyStream(from, to, progress);
    bool kernelCopy = true;
    // A file with as many bytes on disk as it is long has no holes to look for.
    if (qint64(info.st_blocks) * 512 >= qint64(size))
        return copyRange(from, to, 0, size, kernelCopy, progress);
    off_t offset = 0;
    while (offset < size) {
        off_t data = lseek(from, offset, SEEK_DATA);
        if (data < 0) {
            if (errno == ENXIO)
                break; // only a hole is left
            data = offset; // holes are not told apart here: copy everything
        }
        if (data >= size)
            break;
        off_t hole = lseek(from, data, SEEK_HOLE);
        if (hole < 0 || hole > size)
            hole = size;
        if (!copyRange(from, to, data, hole - data, kernelCopy, progress))
            return false;
        offset = hole;
    }
    // The hole at the end, and the right size after a file that shrank.
    return ftruncate(to, size) == 0;
}

void copyExtendedAttributes(int from, int to)
{
    const ssize_t length = flistxattr(from, nullptr, 0);
    if (length <= 0)
        return;
    std::vector<char> names(size_t(length) + 1, 0);
    if (flistxattr(from, names.data(), names.size()) < 0)
        return;
    std::vector<char> value;
    for (const char *name = names.data(); *name; name += strlen(name) + 1) {
        const ssize_t size = fgetxattr(from, name, nullptr, 0);
        if (size < 0)
            continue;
        value.resize(size_t(size));
        const ssize_t read = fgetxattr(from, name, value.data(), value.size());
        if (read < 0)
            continue;
        // Names the file system or our privileges do not allow (security.*, trusted.*) stay behind.
        (void)fsetxattr(to, name, value.data(), size_t(read), 0);
    }
}

// The source's permissions for its copy. Setuid and setgid give the
// owner's or group's rights to whoever runs the program: they travel only
// when the copy has the same owner (and group), as with cp.
mode_t copiedMode(const struct stat &source, const struct stat &copy)
{
    mode_t mode = source.st_mode & 07777;
    if (copy.st_uid != source.st_uid)
        mode &= ~mode_t(S_ISUID | S_ISGID);
    else if (copy.st_gid != source.st_gid)
        mode &= ~mode_t(S_ISGID);
    return mode;
}

FileCopier::Identity identityOf(const struct stat &info)
{
    return {info.st_dev, info.st_ino};
}

enum class FailedAt { item, destination };

// Why a copy failed, as the end of a sentence about the item copied or
// about the place it was copied to.
QString copyReason(int code, FailedAt at)
{
    const bool there = at == FailedAt::destination;
    switch (code) {
    case EEXIST:
        return there ? QStringLiteral(" because an item with the same name already exists there.")
                     : QStringLiteral(" because an item with the same name already exists.");
    case ENOENT:
        return there ? QStringLiteral(" because that folder no longer exists.")
                     : QStringLiteral(" because it doesn’t exist.");
    case EACCES:
    case EPERM:
        return there ? QStringLiteral(" because you don’t have permission to write there.")
                     : QStringLiteral(" because you don’t have permission to access it.");
    case ENOSPC:
    case EDQUOT:
        return QStringLiteral(" because there isn’t enough space.");
    case EROFS:
        return QStringLiteral(" because the volume is read only.");
    case EFBIG:
        return QStringLiteral(" because the volume can’t hold a file that large.");
    case ENAMETOOLONG:
        return there ? QStringLiteral(" because a name is too long for that place.")
                     : QStringLiteral(" because its name is too long.");
    case EOPNOTSUPP:
        return QStringLiteral(" because items of its kind can’t be copied.");
    default:
        return QStringLiteral(": ") + QString::fromLocal8Bit(strerror(code)) + QLatin1Char('.');
    }
}

// Errors of a data copy that only the side being written gives.
bool isWriteSideError(int code)
{
    return code == ENOSPC || code == EDQUOT || code == EROFS || code == EFBIG;
}

// Unlinks name in folder if it is still the file this copy created.
void unlinkIfSame(int folder, const QByteArray &name, FileCopier::Identity identity)
{
    struct stat info;
    if (fstatat(folder, name.constData(), &info, AT_SYMLINK_NOFOLLOW) == 0 && identityOf(info) == identity)
        unlinkat(folder, name.constData(), 0);
}

void copyFileAt(int sourceFolder, const QByteArray &sourceName, int targetFolder, const QByteArray &targetName,
                const QString &displayPath, const FileCopier::Progress &progress, FileCopier::Target target)
{
    // Non-blocking: a FIFO swapped in for the file must not hold the copy
    // (regular files ignore the flag).
    FileDescriptor from(openat(sourceFolder, sourceName.constData(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK));
    struct stat info;
    if (!from.isValid() || fstat(from.get(), &info) != 0)
        throw FileCopier::copyError(errno, displayPath);
    if (!S_ISREG(info.st_mode))
        throw FileCopier::copyError(EOPNOTSUPP, displayPath);
    // Where others could look in, the file is the owner's alone until it is whole.
    const mode_t createdMode = target == FileCopier::Target::insidePrivateFolder ? (info.st_mode & 0777) : (S_IRUSR | S_IWUSR);
    FileDescriptor to(openat(targetFolder, targetName.constData(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, createdMode));
    struct stat created;
    if (!to.isValid() || fstat(to.get(), &created) != 0)
        throw FileCopier::WriteError(errno, displayPath);
    const FileCopier::Identity identity = identityOf(created);
    if (info.st_size >= off_t(bufferSize))
        posix_fadvise(from.get(), 0, 0, POSIX_FADV_SEQUENTIAL);
    if (!copyData(from.get(), to.get(), info, created.st_dev, progress)) {
        const int code = errno;
        unlinkIfSame(targetFolder, targetName, identity);
        if (isWriteSideError(code))
            throw FileCopier::WriteError(code, displayPath);
        throw FileCopier::copyError(code, displayPath);
    }
    copyExtendedAttributes(from.get(), to.get());
    const mode_t mode = copiedMode(info, created);
    if ((created.st_mode & 07777) != mode)
        (void)fchmod(to.get(), mode);
    const struct timespec times[2] = {info.st_atim, info.st_mtim};
    (void)futimens(to.get(), times);
    if (to.close() != 0) {
        // Delayed write errors (a full disk over NFS) show up only here.
        const int code = errno;
        unlinkIfSame(targetFolder, targetName, identity);
        throw FileCopier::WriteError(code, displayPath);
    }
}

void copySymlinkAt(int sourceFolder, const QByteArray &sourceName, int targetFolder, const QByteArray &targetName,
                   const struct stat &info, const QString &displayPath)
{
    std::vector<char> link(size_t(info.st_size > 0 ? info.st_size : PATH_MAX) + 1);
    ssize_t length;
    for (;;) {
        length = readlinkat(sourceFolder, sourceName.constData(), link.data(), link.size());
        if (length < 0)
            throw FileCopier::copyError(errno, displayPath);
        if (size_t(length) < link.size())
            break;
        link.resize(link.size() * 2);
    }
    link[size_t(length)] = 0;
    if (symlinkat(link.data(), targetFolder, targetName.constData()) != 0)
        throw FileCopier::WriteError(errno, displayPath);
    const struct timespec times[2] = {info.st_atim, info.st_mtim};
    (void)utimensat(targetFolder, targetName.constData(), times, AT_SYMLINK_NOFOLLOW);
}

// Whether a folder met inside a tree being removed is another volume's root
// (a mount, a bind mount included): its files are not the tree's to delete.
bool isMountedVolume(int folder, dev_t treeDevice)
{
    struct statx info;
    if (statx(folder, "", AT_EMPTY_PATH | AT_SYMLINK_NOFOLLOW | AT_NO_AUTOMOUNT, STATX_TYPE, &info) != 0)
        return false;
    if ((info.stx_attributes_mask & STATX_ATTR_MOUNT_ROOT) && (info.stx_attributes & STATX_ATTR_MOUNT_ROOT))
        return true;
    return makedev(info.stx_dev_major, info.stx_dev_minor) != treeDevice;
}

// Changes the mode of the folder an O_PATH descriptor holds, which fchmod cannot.
void setModeOf(int pathDescriptor, mode_t mode)
{
    const std::string procPath = "/proc/self/fd/" + std::to_string(pathDescriptor);
    (void)chmod(procPath.c_str(), mode);
}

// Removes name in parent; path is for the seam only. Never follows a link:
// a folder is opened without following one and emptied through its descriptor.
bool removeAt(int parent, const QByteArray &name, const QByteArray &path, std::optional<dev_t> treeDevice)
{
    struct stat info;
    if (fstatat(parent, name.constData(), &info, AT_SYMLINK_NOFOLLOW) != 0)
        return errno == ENOENT;
    if (!S_ISDIR(info.st_mode))
        return unlinkat(parent, name.constData(), 0) == 0 || errno == ENOENT;
    FileCopier::checkpoint("remove", path);
    // O_PATH opens a folder whatever its permissions, so they can be opened up through it.
    const FileDescriptor handle(openat(parent, name.constData(), O_PATH | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    if (!handle.isValid()) {
        // Swapped for something else since it was looked at: remove that, a link as a link.
        if (errno == ENOTDIR || errno == ELOOP)
            return unlinkat(parent, name.constData(), 0) == 0 || errno == ENOENT;
        return errno == ENOENT;
    }
    struct stat current;
    if (fstat(handle.get(), &current) != 0)
        return false;
    const dev_t device = treeDevice.value_or(current.st_dev);
    if (treeDevice && isMountedVolume(handle.get(), device))
        return false;
    const bool openedUp = (current.st_mode & S_IRWXU) != S_IRWXU;
    if (openedUp)
        setModeOf(handle.get(), current.st_mode | S_IRWXU);
    bool removed = true;
    std::vector<QByteArray> names;
    const FileDescriptor folder(openat(handle.get(), ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (folder.isValid()) {
        if (DirectoryReader::forEachEntry(folder.get(), [&names](const char *child, unsigned char) {
                names.emplace_back(child);
            }) != 0)
            removed = false;
        for (const QByteArray &child : names)
            removed = removeAt(folder.get(), child, path + '/' + child, device) && removed;
    } else {
        removed = false;
    }
    if (unlinkat(parent, name.constData(), AT_REMOVEDIR) == 0 || errno == ENOENT)
        return removed;
    // What is left is the user's again, as it was.
    if (openedUp)
        setModeOf(handle.get(), current.st_mode & 07777);
    return false;
}

// Removes name in parent, with identity only while it is still that item.
bool removeNamed(int parent, const QByteArray &name, const QByteArray &path, std::optional<FileCopier::Identity> identity)
{
    if (name.isEmpty() || name == "." || name == ".." || name.contains('/'))
        return false;
    if (identity) {
        struct stat info;
        if (fstatat(parent, name.constData(), &info, AT_SYMLINK_NOFOLLOW) != 0)
            return errno == ENOENT;
        if (identityOf(info) != *identity)
            return true; // not ours any more: nothing of ours to remove
    }
    return removeAt(parent, name, path, std::nullopt);
}

bool removeNative(const QByteArray &path, std::optional<FileCopier::Identity> identity = std::nullopt)
{
    const QByteArray clean = withoutTrailingSlashes(path);
    const FileDescriptor parent(open(parentOf(clean).constData(), O_PATH | O_DIRECTORY | O_CLOEXEC));
    if (!parent.isValid())
        return errno == ENOENT;
    return removeNamed(parent.get(), nameOf(clean), clean, identity);
}

// A rename in folder that never overwrites; where the file system cannot
// promise that, the check and the rename are as close together as they can be.
bool moveNoReplaceAt(int folder, const QByteArray &from, const QByteArray &to)
{
    if (renameat2(folder, from.constData(), folder, to.constData(), RENAME_NOREPLACE) == 0)
        return true;
    if (errno != EINVAL && errno != ENOSYS && errno != EOPNOTSUPP)
        return false;
    struct stat info;
    if (fstatat(folder, to.constData(), &info, AT_SYMLINK_NOFOLLOW) == 0) {
        errno = EEXIST;
        return false;
    }
    return renameat(folder, from.constData(), folder, to.constData()) == 0;
}

// Whether anything, a dangling link included, is at name in folder.
bool isAt(int folder, const QByteArray &name)
{
    struct stat info;
    return fstatat(folder, name.constData(), &info, AT_SYMLINK_NOFOLLOW) == 0;
}

FileOperationError replaceError(int code, const QString &destination)
{
    return FileOperationError(QStringLiteral("“") + PathText::lastComponent(destination)
                                  + QStringLiteral("” couldn’t be replaced: ") + QString::fromLocal8Bit(strerror(code))
                                  + QLatin1Char('.'),
                              code);
}

// Removes the old item a replacement moved aside; returns where it stays when it cannot.
QString removeReplaced(const QString &path)
{
    if (removeNative(native(path)))
        return {};
    LOG_WARN(QStringLiteral("Could not remove the replaced item completely, left at ") + path);
    return path;
}

}

void FileCopier::setCheckpoint(Checkpoint checkpoint)
{
    const std::lock_guard guard(checkpointLock);
    installedCheckpoint = checkpoint ? std::make_shared<const Checkpoint>(std::move(checkpoint)) : nullptr;
    hasCheckpoint = bool(installedCheckpoint);
}

void FileCopier::checkpoint(const char *moment, const QByteArray &path)
{
    if (!hasCheckpoint.load(std::memory_order_relaxed))
        return;
    std::shared_ptr<const Checkpoint> current;
    {
        const std::lock_guard guard(checkpointLock);
        current = installedCheckpoint;
    }
    if (current)
        (*current)(moment, path);
}

QString FileCopier::copyErrorText(int code, const QString &name)
{
    return QStringLiteral("“") + name + QStringLiteral("” couldn’t be copied") + copyReason(code, FailedAt::item);
}

FileOperationError FileCopier::copyError(int code, const QString &path)
{
    return FileOperationError(copyErrorText(code, PathText::lastComponent(path)), code);
}

FileCopier::WriteError::WriteError(int code, const QString &path)
    : FileOperationError(copyErrorText(code, PathText::lastComponent(path)), code)
{
}

QString FileCopier::destinationErrorText(int code, const QString &name, const QString &folderName)
{
    return QStringLiteral("“") + name + QStringLiteral("” couldn’t be copied to “") + folderName + QStringLiteral("”")
        + copyReason(code, FailedAt::destination);
}

FileOperationError FileCopier::destinationError(int code, const QString &itemPath, const QString &folderPath)
{
    return FileOperationError(destinationErrorText(code, NativePath::displayText(PathText::lastComponent(itemPath)),
                                                   NativePath::displayText(PathText::lastComponent(folderPath))),
                              code);
}

void FileCopier::copyItemAt(int sourceFolder, const QByteArray &sourceName, int targetFolder,
                            const QByteArray &targetName, const QString &displayPath, const Progress &progress,
                            Target target)
{
    struct stat info;
    if (fstatat(sourceFolder, sourceName.constData(), &info, AT_SYMLINK_NOFOLLOW) != 0)
        throw copyError(errno, displayPath);
    if (S_ISLNK(info.st_mode))
        return copySymlinkAt(sourceFolder, sourceName, targetFolder, targetName, info, displayPath);
    if (S_ISREG(info.st_mode))
        return copyFileAt(sourceFolder, sourceName, targetFolder, targetName, displayPath, progress, target);
    if (S_ISFIFO(info.st_mode)) {
        if (mkfifoat(targetFolder, targetName.constData(), info.st_mode & 0777) != 0)
            throw WriteError(errno, displayPath);
        return;
    }
    if (S_ISDIR(info.st_mode))
        throw copyError(EISDIR, displayPath);
    throw copyError(EOPNOTSUPP, displayPath);
}

void FileCopier::copyItem(const QString &source, const QString &target, const Progress &progress)
{
    const QByteArray to = withoutTrailingSlashes(native(target));
    const FileDescriptor targetFolder(open(parentOf(to).constData(), O_PATH | O_DIRECTORY | O_CLOEXEC));
    if (!targetFolder.isValid())
        throw WriteError(errno, source);
    copyItemInto(source, targetFolder.get(), nameOf(to), progress);
}

void FileCopier::copyItemInto(const QString &source, int targetFolder, const QByteArray &targetName, const Progress &progress)
{
    const QByteArray from = withoutTrailingSlashes(native(source));
    const FileDescriptor sourceFolder(open(parentOf(from).constData(), O_PATH | O_DIRECTORY | O_CLOEXEC));
    if (!sourceFolder.isValid())
        throw copyError(errno, source);
    copyItemAt(sourceFolder.get(), nameOf(from), targetFolder, targetName, source, progress);
}

int FileCopier::openFolder(const QByteArray &path)
{
    return open(path.constData(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
}

int FileCopier::openFolderAt(int parent, const QByteArray &name)
{
    return openat(parent, name.constData(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
}

int FileCopier::createFolderAt(int parent, const QByteArray &name, const QString &displayPath, Identity *identity)
{
    if (mkdirat(parent, name.constData(), S_IRWXU) != 0)
        throw WriteError(errno, displayPath);
    FileDescriptor folder(openFolderAt(parent, name));
    struct stat info;
    if (!folder.isValid() || fstat(folder.get(), &info) != 0)
        throw WriteError(errno, displayPath);
    if (identity)
        *identity = identityOf(info);
    const int descriptor = folder.get();
    (void)folder.release();
    return descriptor;
}

void FileCopier::restoreFolderAttributes(int sourceFolder, int targetFolder)
{
    struct stat info;
    struct stat copy;
    if (fstat(sourceFolder, &info) != 0 || fstat(targetFolder, &copy) != 0)
        return;
    (void)fchmod(targetFolder, copiedMode(info, copy));
    // Linux has no settable creation date; access and modification times travel.
    const struct timespec times[2] = {info.st_atim, info.st_mtim};
    (void)futimens(targetFolder, times);
}

bool FileCopier::exists(const QString &path)
{
    const QByteArray target = native(path);
    checkpoint("look", target);
    struct stat info;
    return lstat(target.constData(), &info) == 0;
}

bool FileCopier::isFolder(const QString &path)
{
    const QByteArray target = native(path);
    checkpoint("look", target);
    struct stat info;
    return lstat(target.constData(), &info) == 0 && S_ISDIR(info.st_mode);
}

std::optional<qint64> FileCopier::modificationTime(const QString &path)
{
    const QByteArray target = native(path);
    checkpoint("look", target);
    struct statx info;
    if (statx(AT_FDCWD, target.constData(), AT_SYMLINK_NOFOLLOW, STATX_MTIME, &info) != 0 || !(info.stx_mask & STATX_MTIME))
        return std::nullopt;
    return qint64(info.stx_mtime.tv_sec) * 1000 + info.stx_mtime.tv_nsec / 1000000;
}

bool FileCopier::removeTree(const QString &path)
{
    return removeNative(native(path));
}

bool FileCopier::removeTreeIfSame(const QString &path, Identity identity)
{
    return removeNative(native(path), identity);
}

bool FileCopier::removeTreeAt(int folder, const QByteArray &name, std::optional<Identity> identity)
{
    return removeNamed(folder, name, name, identity);
}

void FileCopier::placeItem(const QString &from, const QString &to)
{
    placeItemAt(AT_FDCWD, native(from), native(to), to);
}

void FileCopier::placeItemAt(int folder, const QByteArray &from, const QByteArray &to, const QString &displayPath)
{
    if (!moveNoReplaceAt(folder, from, to))
        throw copyError(errno, displayPath);
}

QString FileCopier::replaceItem(const QString &destination, const QString &replacement)
{
    const QString old = swapItem(destination, replacement);
    return old.isEmpty() ? QString() : removeReplaced(old);
}

QString FileCopier::asidePath(const QString &destination)
{
    return PathText::child(PathText::parent(PathText::withoutTrailingSlashes(destination)),
                           QLatin1String(asidePrefix) + QUuid::createUuid().toString(QUuid::WithoutBraces).toUpper());
}

QString FileCopier::swapItem(const QString &destination, const QString &replacement, const QString &aside)
{
    const QString asideName = aside.isEmpty() ? FileCopier::asidePath(destination) : aside;
    switch (swapItemAt(AT_FDCWD, native(destination), native(replacement), native(asideName), destination)) {
    case Swapped::exchanged:
        return replacement; // the old item now sits under the temporary name
    case Swapped::setAside:
        return asideName;
    case Swapped::wasGone:
        break;
    }
    return {};
}

FileCopier::Swapped FileCopier::swapItemAt(int folder, const QByteArray &target, const QByteArray &incoming,
                                           const QByteArray &aside, const QString &displayPath)
{
    if (renameat2(folder, incoming.constData(), folder, target.constData(), RENAME_EXCHANGE) == 0)
        return Swapped::exchanged;
    int code = errno;
    if (code == ENOENT && isAt(folder, incoming) && !isAt(folder, target)) {
        // The item to replace went away meanwhile: the copy simply takes its place.
        if (moveNoReplaceAt(folder, incoming, target))
            return Swapped::wasGone;
        code = errno;
    }
    if (code != EINVAL && code != ENOSYS && code != EOPNOTSUPP)
        throw replaceError(code, displayPath);

    // No exchange on this file system: move the old item aside, never deleting it before the new one is in place.
    if (!moveNoReplaceAt(folder, target, aside)) {
        code = errno;
        throw replaceError(code, displayPath);
    }
    if (!moveNoReplaceAt(folder, incoming, target)) {
        code = errno;
        if (renameat(folder, aside.constData(), folder, target.constData()) != 0)
            LOG_ERROR(QStringLiteral("Could not put the original back; it is at ")
                      + PathText::child(PathText::parent(displayPath), NativePath::decode(nameOf(aside))));
        throw replaceError(code, displayPath);
    }
    return Swapped::setAside;
}

struct FileCopier::TreeRemoval::Parent
{
    std::unique_ptr<FileDescriptor> folder;
    QByteArray name;
};

FileCopier::TreeRemoval::TreeRemoval(int folder, const QByteArray &name)
    : m_folder(fcntl(folder, F_DUPFD_CLOEXEC, 0))
    , m_root(name)
{
}

FileCopier::TreeRemoval::~TreeRemoval()
{
    // What is left is the user's again, as it was.
    for (const auto &[folder, mode] : m_openedUp) {
        struct stat info;
        if (fstat(folder, &info) == 0 && info.st_nlink > 0)
            setModeOf(folder, mode);
        ::close(folder);
    }
    if (m_folder >= 0)
        ::close(m_folder);
}

// The folder that holds relative, reached from the root's folder one name
// at a time and never through a link, with relative's last name in it.
std::optional<FileCopier::TreeRemoval::Parent> FileCopier::TreeRemoval::parentOf(const QString &relative)
{
    QList<QByteArray> names{m_root};
    if (!relative.isEmpty())
        names += native(relative).split('/');
    auto folder = std::make_unique<FileDescriptor>(fcntl(m_folder, F_DUPFD_CLOEXEC, 0));
    for (qsizetype i = 0; folder->isValid() && i + 1 < names.size(); ++i)
        folder = std::make_unique<FileDescriptor>(
            openat(folder->get(), names.at(i).constData(), O_PATH | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    if (!folder->isValid())
        return std::nullopt;
    return Parent{std::move(folder), names.last()};
}

// Gives the owner the rights to remove entries from the folder, once;
// false where it had them already or can't get them.
bool FileCopier::TreeRemoval::openUp(int folder)
{
    struct stat info;
    if (fstat(folder, &info) != 0 || (info.st_mode & S_IRWXU) == S_IRWXU)
        return false;
    const int kept = fcntl(folder, F_DUPFD_CLOEXEC, 0);
    if (kept < 0)
        return false;
    m_openedUp.emplace_back(kept, info.st_mode & 07777);
    setModeOf(folder, info.st_mode | S_IRWXU);
    return true;
}

FileCopier::TreeRemoval::Result FileCopier::TreeRemoval::removeFile(const QString &relative,
                                                                    const std::function<bool(const struct stat &)> &still)
{
    return removeEntry(relative, still);
}

FileCopier::TreeRemoval::Result FileCopier::TreeRemoval::removeFolder(const QString &relative)
{
    return removeEntry(relative, {});
}

bool FileCopier::sameStatus(const struct stat &a, const struct stat &b)
{
    return a.st_dev == b.st_dev && a.st_ino == b.st_ino && a.st_mode == b.st_mode && a.st_nlink == b.st_nlink
        && a.st_size == b.st_size && a.st_mtim.tv_sec == b.st_mtim.tv_sec && a.st_mtim.tv_nsec == b.st_mtim.tv_nsec
        && a.st_ctim.tv_sec == b.st_ctim.tv_sec && a.st_ctim.tv_nsec == b.st_ctim.tv_nsec;
}

// A folder where still is empty, else an item that is not one.
FileCopier::TreeRemoval::Result FileCopier::TreeRemoval::removeEntry(const QString &relative,
                                                                     const std::function<bool(const struct stat &)> &still)
{
    const std::optional<Parent> parent = parentOf(relative);
    if (!parent)
        return errno == ENOENT ? Result::removed : errno == ENOTDIR || errno == ELOOP ? Result::changed : Result::failed;
    const int folder = parent->folder->get();
    const char *name = parent->name.constData();
    for (bool retried = false;; retried = true) {
        if (still) {
            const Result result = removeFileAt(folder, name, still);
            if (result == Result::removed)
                checkpoint("removed", native(relative));
            if (result != Result::failed || retried || (errno != EACCES && errno != EPERM) || !openUp(folder))
                return result;
            continue;
        }
        if (unlinkat(folder, name, AT_REMOVEDIR) == 0) {
            checkpoint("removed", native(relative));
            return Result::removed;
        }
        if (errno == ENOENT)
            return Result::removed;
        if (errno == ENOTEMPTY || errno == EEXIST || errno == ENOTDIR) {
            // What this process may not read is not known to be anyone's change.
            const FileDescriptor inside(openat(folder, name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
            return !inside.isValid() && errno == EACCES ? Result::unreadable : Result::changed;
        }
        if (retried || (errno != EACCES && errno != EPERM) || !openUp(folder))
            return Result::failed;
    }
}

// Unlinks the item name in folder while still accepts its status; failed
// with errno where the unlink is refused.
FileCopier::TreeRemoval::Result FileCopier::TreeRemoval::removeFileAt(int folder, const char *name,
                                                                      const std::function<bool(const struct stat &)> &still)
{
    struct stat info;
    if (fstatat(folder, name, &info, AT_SYMLINK_NOFOLLOW) != 0)
        return errno == ENOENT ? Result::removed : Result::failed;
    if (S_ISDIR(info.st_mode))
        return Result::changed;
    // A name of a file this removal unlinked another name of reads as that
    // unlink left it: it is judged as it was before. Anything since (a
    // write, a link) moved its change time again, and it is judged as it is.
    const auto unlinked = m_unlinked.find({info.st_dev, info.st_ino});
    const bool onlyOurs = unlinked != m_unlinked.end() && sameStatus(info, unlinked->second.after);
    const struct stat judged = onlyOurs ? unlinked->second.judged : info;
    // Judged on the status read just before its removal.
    if (!still(judged))
        return Result::changed;
    if (info.st_nlink <= 1)
        return unlinkat(folder, name, 0) == 0 || errno == ENOENT ? Result::removed : Result::failed;
    // Its other names will read as this unlink leaves them: the file's own
    // descriptor says how, at once.
    const FileDescriptor file(openat(folder, name, O_PATH | O_NOFOLLOW | O_CLOEXEC));
    struct stat opened;
    const bool same = file.isValid() && fstat(file.get(), &opened) == 0 && sameStatus(opened, info);
    if (unlinkat(folder, name, 0) != 0) {
        const int code = errno;
        if (code == ENOENT)
            return Result::removed;
        errno = code;
        return Result::failed;
    }
    struct stat after;
    if (same && fstat(file.get(), &after) == 0) {
        m_unlinked[{info.st_dev, info.st_ino}] = Unlinked{judged, after};
        if (m_onUnlinked)
            m_onUnlinked(judged, after);
    }
    return Result::removed;
}

void FileCopier::TreeRemoval::assumeUnlinked(const struct stat &judged, const struct stat &after)
{
    m_unlinked[{after.st_dev, after.st_ino}] = Unlinked{judged, after};
}
