#include "platform/Trash.h"

#include "platform/AppPaths.h"
#include "platform/NativePath.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QRandomGenerator>

#include <cerrno>
#include <climits>
#include <cstring>
#include <optional>
#include <vector>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

constexpr char infoSuffix[] = ".trashinfo";
constexpr qsizetype infoSuffixSize = sizeof(infoSuffix) - 1;
// Names tried in one Trash: the item's own, then numbered ones, then random ones.
constexpr int numberedAttempts = 20;
constexpr int maxAttempts = 40;

bool fail(QString *errorString, const QString &text)
{
    if (errorString)
        *errorString = text;
    return false;
}

bool failWith(QString *errorString, int code)
{
    return fail(errorString, QString::fromLocal8Bit(strerror(code)));
}

// One Trash folder: where the item goes, and the folder its recorded path is relative to (empty: absolute).
struct TrashFolder
{
    QByteArray root;
    QByteArray topFolder;
};

QByteArray parentOf(const QByteArray &path)
{
    const qsizetype slash = path.lastIndexOf('/');
    return slash <= 0 ? QByteArray("/") : path.left(slash);
}

QByteArray candidateName(const QByteArray &name, int attempt)
{
    QByteArray suffix;
    if (attempt > 0 && attempt < numberedAttempts)
        suffix = '.' + QByteArray::number(attempt + 1);
    else if (attempt >= numberedAttempts)
        suffix = '.' + QByteArray::number(QRandomGenerator::global()->generate(), 16);
    return NativePath::fittedBytes(name, NAME_MAX - infoSuffixSize - suffix.size()) + suffix;
}

// Makes a private folder unless one of ours (not a link) is already there:
// a Trash folder someone else made could read or hold back what goes in.
bool ensurePrivateFolder(const QByteArray &path)
{
    if (mkdir(path.constData(), S_IRWXU) == 0)
        return true;
    struct stat info;
    if (errno != EEXIST || lstat(path.constData(), &info) != 0)
        return false;
    if (S_ISDIR(info.st_mode) && info.st_uid == geteuid())
        return true;
    errno = EACCES;
    return false;
}

// Something is mounted on path: the kernel says so, or (where it can't)
// its parent lies on another volume. A bind mount keeps its volume.
bool isMountRoot(const QByteArray &path, dev_t device)
{
    struct statx status;
    if (statx(AT_FDCWD, path.constData(), AT_SYMLINK_NOFOLLOW, 0, &status) == 0
        && (status.stx_attributes_mask & STATX_ATTR_MOUNT_ROOT))
        return (status.stx_attributes & STATX_ATTR_MOUNT_ROOT) != 0;
    struct stat parent;
    return stat(parentOf(path).constData(), &parent) == 0 && parent.st_dev != device;
}

// The highest folder above path on the same volume: where a volume's own Trash lives.
QByteArray topFolderOf(const QByteArray &path, dev_t device)
{
    QByteArray top = parentOf(path);
    while (top != "/") {
        const QByteArray up = parentOf(top);
        struct stat info;
        if (stat(up.constData(), &info) != 0 || info.st_dev != device)
            break;
        top = up;
    }
    return top;
}

// The Trash folders an item on device may go to, best first.
std::vector<TrashFolder> trashFoldersFor(const QByteArray &item, dev_t device, const QByteArray &dataHome)
{
    std::vector<TrashFolder> folders;
    struct stat home;
    const QByteArray homeTrash = dataHome + "/Trash";
    const bool sameVolumeAsHome = stat(dataHome.constData(), &home) == 0 && home.st_dev == device;
    if (sameVolumeAsHome)
        folders.push_back({homeTrash, {}});
    const QByteArray top = topFolderOf(item, device);
    const QByteArray uid = QByteArray::number(getuid());
    // A shared ".Trash" counts only as an administrator made it: a real folder with the sticky bit.
    struct stat shared;
    const QByteArray sharedTrash = (top == "/" ? QByteArray() : top) + "/.Trash";
    if (lstat(sharedTrash.constData(), &shared) == 0 && S_ISDIR(shared.st_mode) && (shared.st_mode & S_ISVTX))
        folders.push_back({sharedTrash + '/' + uid, top});
    folders.push_back({(top == "/" ? QByteArray() : top) + "/.Trash-" + uid, top});
    if (!sameVolumeAsHome)
        folders.push_back({homeTrash, {}}); // a bind mount of the home volume
    return folders;
}

QByteArray record(const QByteArray &item, const QByteArray &topFolder)
{
    QByteArray path = item;
    if (!topFolder.isEmpty() && topFolder != "/" && item.startsWith(topFolder + '/'))
        path = item.mid(topFolder.size() + 1);
    return "[Trash Info]\nPath=" + path.toPercentEncoding("/")
        + "\nDeletionDate=" + QDateTime::currentDateTime().toString(QStringLiteral("yyyy-MM-ddTHH:mm:ss")).toLatin1()
        + '\n';
}

enum class Outcome { moved, gone, tryNextTrash, failed };

// Only lstat's ENOENT for the item's own path proves it gone: a parent that
// can't be searched, or one that turned into a file, is a failure to tell.
bool isGone(const QByteArray &item)
{
    struct stat info;
    return lstat(item.constData(), &info) != 0 && errno == ENOENT;
}

// Moves the item into one Trash folder.
Outcome moveInto(const TrashFolder &trash, const QByteArray &item, QString *errorString)
{
    const QByteArray files = trash.root + "/files";
    const QByteArray info = trash.root + "/info";
    if (!ensurePrivateFolder(trash.root) || !ensurePrivateFolder(files) || !ensurePrivateFolder(info)) {
        failWith(errorString, errno);
        // A volume may offer a second Trash; the home Trash is the only one for the home volume.
        return trash.topFolder.isEmpty() ? Outcome::failed : Outcome::tryNextTrash;
    }
    const QByteArray name = item.mid(item.lastIndexOf('/') + 1);
    const QByteArray text = record(item, trash.topFolder);
    for (int attempt = 0; attempt < maxAttempts; ++attempt) {
        const QByteArray candidate = candidateName(name, attempt);
        const QByteArray infoPath = info + '/' + candidate + infoSuffix;
        const int fd = open(infoPath.constData(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, S_IRUSR | S_IWUSR);
        if (fd < 0) {
            if (errno == EEXIST)
                continue;
            failWith(errorString, errno);
            return Outcome::failed;
        }
        const bool written = write(fd, text.constData(), size_t(text.size())) == text.size();
        const int writeError = errno;
        if (close(fd) != 0 || !written) {
            const int code = written ? errno : writeError;
            unlink(infoPath.constData());
            failWith(errorString, code);
            return Outcome::failed;
        }
        const QByteArray target = files + '/' + candidate;
        if (renameat2(AT_FDCWD, item.constData(), AT_FDCWD, target.constData(), RENAME_NOREPLACE) == 0)
            return Outcome::moved;
        const int code = errno;
        unlink(infoPath.constData());
        if (code == EEXIST)
            continue;
        failWith(errorString, code);
        if (code == ENOENT && isGone(item))
            return Outcome::gone;
        return code == EXDEV ? Outcome::tryNextTrash : Outcome::failed;
    }
    fail(errorString, QStringLiteral("The Trash has no free name for this item."));
    return Outcome::failed;
}

QByteArray absolute(const QByteArray &path)
{
    QByteArray result = path.startsWith('/') ? path : NativePath::encode(QDir::currentPath()) + '/' + path;
    while (result.size() > 1 && result.endsWith('/'))
        result.chop(1);
    return result;
}

}

bool Trash::moveToTrash(const QString &path, QString *errorString)
{
    return moveToTrash(NativePath::encode(path), errorString);
}

bool Trash::moveToTrash(const QByteArray &nativePath, QString *errorString)
{
    return moveItemToTrash(nativePath, errorString) == Result::moved;
}

Trash::Result Trash::moveItemToTrash(const QByteArray &nativePath, QString *errorString)
{
    const QByteArray item = absolute(nativePath);
    const QString dataHome = AppPaths::dataHome();
    if (!QDir().mkpath(dataHome)) {
        fail(errorString, QStringLiteral("The Trash folder in “%1” cannot be created.").arg(dataHome));
        return Result::failed;
    }
    struct stat info;
    if (lstat(item.constData(), &info) != 0) {
        const int code = errno;
        failWith(errorString, code);
        return code == ENOENT ? Result::alreadyGone : Result::failed;
    }
    // Nothing can move a volume's own top, and no Trash may be made for it
    // in the folder it is mounted on, which lies on another volume.
    if (item == "/" || isMountRoot(item, info.st_dev)) {
        failWith(errorString, EBUSY);
        return Result::failed;
    }
    // When every Trash refuses, the best one's reason is the one to tell (a
    // read-only volume's own Trash says "Read-only file system"; the home
    // Trash after it could only say that it is on another device).
    std::optional<QString> firstReason;
    for (const TrashFolder &trash : trashFoldersFor(item, info.st_dev, NativePath::encode(dataHome))) {
        QString reason;
        switch (moveInto(trash, item, &reason)) {
        case Outcome::moved:
            return Result::moved;
        case Outcome::gone:
            fail(errorString, reason);
            return Result::alreadyGone;
        case Outcome::failed:
            fail(errorString, firstReason.value_or(reason));
            return Result::failed;
        case Outcome::tryNextTrash:
            if (!firstReason)
                firstReason = reason;
            break;
        }
    }
    fail(errorString, firstReason.value_or(QString()));
    return Result::failed;
}
