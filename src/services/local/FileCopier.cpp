#include "services/local/FileCopier.h"

#include "platform/PathText.h"
#include "platform/DirectoryReader.h"
#include "platform/AppLogger.h"

#include <QFile>
#include <QUuid>

#include <cerrno>
#include <cstring>
#include <string>
#include <vector>

#include <dirent.h>
#include <fcntl.h>
#include <linux/fs.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/xattr.h>
#include <unistd.h>

namespace {

// Large steps keep the number of system calls low; progress still arrives several times a second.
constexpr size_t copyStep = 16 * 1024 * 1024;
constexpr size_t bufferSize = 1024 * 1024;

std::string native(const QString &path)
{
    return QFile::encodeName(path).toStdString();
}

bool copyByReadWrite(int from, int to, qint64 &written, const FileCopier::Progress &progress)
{
    std::vector<char> buffer(bufferSize);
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

// Copies the bytes of an open file; errno tells why when it returns false.
bool copyData(int from, int to, const FileCopier::Progress &progress)
{
    if (ioctl(to, FICLONE, from) == 0)
        return true;
    qint64 written = 0;
    for (;;) {
        const ssize_t count = copy_file_range(from, nullptr, to, nullptr, copyStep, 0);
        if (count < 0) {
            if (errno == EINTR)
                continue;
            // Not offered between these two files: the plain way works everywhere.
            if (written == 0 && (errno == EXDEV || errno == ENOSYS || errno == EINVAL || errno == EOPNOTSUPP
                                 || errno == EBADF || errno == EPERM || errno == ETXTBSY))
                return copyByReadWrite(from, to, written, progress);
            return false;
        }
        if (count == 0) {
            // Some files (in /proc, on some FUSE mounts) report no size and give their bytes only to read().
            return written > 0 || copyByReadWrite(from, to, written, progress);
        }
        written += count;
        if (progress)
            progress(written);
    }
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

void copyFile(const std::string &source, const std::string &target, const struct stat &info,
              const FileCopier::Progress &progress, const QString &displayPath)
{
    DirectoryReader::FileDescriptor from(open(source.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW));
    if (!from.isValid())
        throw FileCopier::copyError(errno, displayPath);
    DirectoryReader::FileDescriptor to(open(target.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, S_IRUSR | S_IWUSR));
    if (!to.isValid())
        throw FileCopier::copyError(errno, displayPath);
    posix_fadvise(from.get(), 0, 0, POSIX_FADV_SEQUENTIAL);
    if (!copyData(from.get(), to.get(), progress)) {
        const int code = errno;
        unlink(target.c_str());
        throw FileCopier::copyError(code, displayPath);
    }
    copyExtendedAttributes(from.get(), to.get());
    (void)fchmod(to.get(), info.st_mode & 07777);
    const struct timespec times[2] = {info.st_atim, info.st_mtim};
    (void)futimens(to.get(), times);
    if (to.close() != 0) {
        // Delayed write errors (a full disk over NFS) show up only here.
        const int code = errno;
        unlink(target.c_str());
        throw FileCopier::copyError(code, displayPath);
    }
}

void copySymlink(const std::string &source, const std::string &target, const struct stat &info,
                 const QString &displayPath)
{
    std::vector<char> link(size_t(info.st_size > 0 ? info.st_size : PATH_MAX) + 1);
    ssize_t length;
    for (;;) {
        length = readlink(source.c_str(), link.data(), link.size());
        if (length < 0)
            throw FileCopier::copyError(errno, displayPath);
        if (size_t(length) < link.size())
            break;
        link.resize(link.size() * 2);
    }
    link[size_t(length)] = 0;
    if (symlink(link.data(), target.c_str()) != 0)
        throw FileCopier::copyError(errno, displayPath);
    const struct timespec times[2] = {info.st_atim, info.st_mtim};
    (void)utimensat(AT_FDCWD, target.c_str(), times, AT_SYMLINK_NOFOLLOW);
}

// Whether a folder met inside a tree being removed is another volume's root
// (a mount, a bind mount included): its files are not the tree's to delete.
bool isMountedVolume(const std::string &path, dev_t treeDevice)
{
    struct statx info;
    if (statx(AT_FDCWD, path.c_str(), AT_SYMLINK_NOFOLLOW | AT_NO_AUTOMOUNT, STATX_TYPE, &info) != 0)
        return false;
    if ((info.stx_attributes_mask & STATX_ATTR_MOUNT_ROOT) && (info.stx_attributes & STATX_ATTR_MOUNT_ROOT))
        return true;
    return makedev(info.stx_dev_major, info.stx_dev_minor) != treeDevice;
}

bool removeNative(const std::string &path, std::optional<dev_t> treeDevice = std::nullopt)
{
    struct stat info;
    if (lstat(path.c_str(), &info) != 0)
        return errno == ENOENT;
    if (!S_ISDIR(info.st_mode))
        return unlink(path.c_str()) == 0 || errno == ENOENT;
    if (treeDevice && isMountedVolume(path, *treeDevice))
        return false;
    if ((info.st_mode & S_IRWXU) != S_IRWXU)
        (void)chmod(path.c_str(), info.st_mode | S_IRWXU);
    bool removed = true;
    if (DIR *folder = opendir(path.c_str())) {
        std::vector<std::string> names;
        while (const dirent *entry = readdir(folder)) {
            if (!DirectoryReader::isDotOrDotDot(entry->d_name))
                names.emplace_back(entry->d_name);
        }
        closedir(folder);
        for (const std::string &name : names)
            removed = removeNative(path + '/' + name, treeDevice.value_or(info.st_dev)) && removed;
    }
    return (rmdir(path.c_str()) == 0 || errno == ENOENT) && removed;
}

// A rename that never overwrites; where the file system cannot promise
// that, the check and the rename are as close together as they can be.
bool moveNoReplace(const std::string &from, const std::string &to)
{
    if (renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) == 0)
        return true;
    if (errno != EINVAL && errno != ENOSYS && errno != EOPNOTSUPP)
        return false;
    struct stat info;
    if (lstat(to.c_str(), &info) == 0) {
        errno = EEXIST;
        return false;
    }
    return rename(from.c_str(), to.c_str()) == 0;
}

QString nameOf(const QString &path)
{
    return PathText::lastComponent(path);
}

FileOperationError replaceError(int code, const QString &destination)
{
    return FileOperationError(QStringLiteral("“") + nameOf(destination) + QStringLiteral("” couldn’t be replaced: ")
                                  + QString::fromLocal8Bit(strerror(code)) + QLatin1Char('.'),
                              code);
}

}

QString FileCopier::copyErrorText(int code, const QString &name)
{
    const QString quoted = QStringLiteral("“") + name + QStringLiteral("”");
    switch (code) {
    case EEXIST:
        return quoted + QStringLiteral(" couldn’t be copied because an item with the same name already exists.");
    case ENOENT:
        return quoted + QStringLiteral(" couldn’t be copied because it doesn’t exist.");
    case EACCES:
    case EPERM:
        return quoted + QStringLiteral(" couldn’t be copied because you don’t have permission to access it.");
    case ENOSPC:
    case EDQUOT:
        return quoted + QStringLiteral(" couldn’t be copied because there isn’t enough space.");
    case EROFS:
        return quoted + QStringLiteral(" couldn’t be copied because the volume is read only.");
    case ENAMETOOLONG:
        return quoted + QStringLiteral(" couldn’t be copied because its name is too long.");
    case EOPNOTSUPP:
        return quoted + QStringLiteral(" couldn’t be copied because items of its kind can’t be copied.");
    default:
        return quoted + QStringLiteral(" couldn’t be copied: ") + QString::fromLocal8Bit(strerror(code)) + QLatin1Char('.');
    }
}

FileOperationError FileCopier::copyError(int code, const QString &path)
{
    return FileOperationError(copyErrorText(code, nameOf(path)), code);
}

void FileCopier::copyItem(const QString &source, const QString &target, const Progress &progress)
{
    const std::string from = native(source);
    const std::string to = native(target);
    struct stat info;
    if (lstat(from.c_str(), &info) != 0)
        throw copyError(errno, source);
    if (S_ISLNK(info.st_mode))
        return copySymlink(from, to, info, source);
    if (S_ISREG(info.st_mode))
        return copyFile(from, to, info, progress, source);
    if (S_ISFIFO(info.st_mode)) {
        if (mkfifo(to.c_str(), info.st_mode & 07777) != 0)
            throw copyError(errno, source);
        return;
    }
    if (S_ISDIR(info.st_mode))
        throw copyError(EISDIR, source);
    throw copyError(EOPNOTSUPP, source);
}

void FileCopier::createFolder(const QString &path)
{
    if (mkdir(native(path).c_str(), S_IRWXU) != 0)
        throw copyError(errno, path);
}

void FileCopier::ensureFolder(const QString &path)
{
    const std::string target = native(path);
    if (mkdir(target.c_str(), S_IRWXU) == 0)
        return;
    const int code = errno;
    struct stat info;
    if (code == EEXIST && lstat(target.c_str(), &info) == 0 && S_ISDIR(info.st_mode))
        return;
    throw copyError(code, path);
}

void FileCopier::checkFolderReadable(const QString &path)
{
    DirectoryReader::FileDescriptor folder(open(native(path).c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    if (!folder.isValid())
        throw copyError(errno, path);
}

void FileCopier::restoreFolderAttributes(const QString &source, const QString &target)
{
    struct stat info;
    const std::string from = native(source);
    if (stat(from.c_str(), &info) != 0)
        return;
    const std::string to = native(target);
    (void)chmod(to.c_str(), info.st_mode & 07777);
    // Linux has no settable creation date; access and modification times travel.
    const struct timespec times[2] = {info.st_atim, info.st_mtim};
    (void)utimensat(AT_FDCWD, to.c_str(), times, 0);
}

bool FileCopier::exists(const QString &path)
{
    struct stat info;
    return lstat(native(path).c_str(), &info) == 0;
}

bool FileCopier::isFolder(const QString &path)
{
    struct stat info;
    return lstat(native(path).c_str(), &info) == 0 && S_ISDIR(info.st_mode);
}

std::optional<qint64> FileCopier::modificationTime(const QString &path)
{
    struct statx info;
    if (statx(AT_FDCWD, native(path).c_str(), AT_SYMLINK_NOFOLLOW, STATX_MTIME, &info) != 0
        || !(info.stx_mask & STATX_MTIME))
        return std::nullopt;
    return qint64(info.stx_mtime.tv_sec) * 1000 + info.stx_mtime.tv_nsec / 1000000;
}

bool FileCopier::removeTree(const QString &path)
{
    return removeNative(native(path));
}

void FileCopier::replaceItem(const QString &destination, const QString &replacement)
{
    const std::string target = native(destination);
    const std::string incoming = native(replacement);
    if (renameat2(AT_FDCWD, incoming.c_str(), AT_FDCWD, target.c_str(), RENAME_EXCHANGE) == 0) {
        // The old item now sits under the temporary name.
        if (!removeNative(incoming))
            LOG_WARN(QStringLiteral("Could not remove the replaced item, left at %1").arg(replacement));
        return;
    }
    if (errno == ENOENT && exists(replacement) && !exists(destination)) {
        // The item to replace went away meanwhile: the copy simply takes its place.
        if (moveNoReplace(incoming, target))
            return;
    }
    if (errno != EINVAL && errno != ENOSYS && errno != EOPNOTSUPP) {
        const int code = errno;
        throw replaceError(code, destination);
    }

    // No exchange on this file system: move the old item aside, never deleting it before the new one is in place.
    const QString asidePath = PathText::withoutTrailingSlashes(destination).section(QLatin1Char('/'), 0, -2)
        + QStringLiteral("/.corvanthel-old-") + QUuid::createUuid().toString(QUuid::WithoutBraces).toUpper();
    const std::string aside = native(asidePath);
    if (!moveNoReplace(target, aside)) {
        const int code = errno;
        throw replaceError(code, destination);
    }
    if (!moveNoReplace(incoming, target)) {
        const int code = errno;
        if (rename(aside.c_str(), target.c_str()) != 0)
            LOG_ERROR(QStringLiteral("Could not put the original back; it is at %1").arg(asidePath));
        throw replaceError(code, destination);
    }
    if (!removeNative(aside))
        LOG_WARN(QStringLiteral("Could not remove the replaced item, left at %1").arg(asidePath));
}
