#include "platform/FolderPlace.h"

#include "platform/DirectoryReader.h"
#include "platform/MountTable.h"
#include "platform/NativePath.h"
#include "platform/PathText.h"

#include <QDeadlineTimer>
#include <QList>
#include <QSet>

#include <algorithm>
#include <climits>
#include <cstdlib>
#include <cstring>

#include <dirent.h>
#include <fcntl.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/statfs.h>
#include <sys/sysmacros.h>
#include <unistd.h>

namespace {

// How many entries of the folders that held a renamed folder are read to
// find it, and for how long: a folder of millions, or a volume that answers
// slowly, leaves the folder not found rather than the caller waiting.
constexpr int renameSearchBound = 100000;
constexpr int renameSearchMilliseconds = 10000;

// The kernel's way of asking a file system for its UUID (Linux 6.5),
// spelled out for headers that don't know it yet.
struct FileSystemUuid
{
    quint8 length;
    quint8 bytes[16];
};
constexpr unsigned long getFileSystemUuid = _IOR(0x15, 0, FileSystemUuid);

// A number of a UUID's bytes: its two halves folded into one.
quint64 numberOfUuid(const QByteArray &uuid)
{
    QByteArray bytes = uuid.left(16);
    bytes.append(QByteArray(16 - bytes.size(), '\0'));
    quint64 low = 0;
    quint64 high = 0;
    std::memcpy(&low, bytes.constData(), sizeof(low));
    std::memcpy(&high, bytes.constData() + sizeof(low), sizeof(high));
    return low ^ high;
}

// The UUID of the file system of the open folder: as its driver tells it,
// else as the system's device links name the device it is on.
QByteArray uuidOf(int descriptor, dev_t device)
{
    const DirectoryReader::FileDescriptor folder(::openat(descriptor, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    FileSystemUuid told{};
    if (folder.isValid() && ::ioctl(folder.get(), getFileSystemUuid, &told) == 0 && told.length > 0
        && told.length <= sizeof(told.bytes))
        return QByteArray(reinterpret_cast<const char *>(told.bytes), told.length);
    const QByteArray links = "/dev/disk/by-uuid";
    const DirectoryReader::FileDescriptor listed(DirectoryReader::openFolderAt(AT_FDCWD, links.constData()));
    if (!listed.isValid())
        return {};
    QByteArray found;
    DirectoryReader::forEachEntry(listed.get(), [&](const char *name, unsigned char) {
        struct stat target;
        if (found.isEmpty() && ::fstatat(listed.get(), name, &target, 0) == 0 && S_ISBLK(target.st_mode)
            && target.st_rdev == device)
            found = QByteArray::fromHex(QByteArray(name).replace('-', ""));
    });
    return found;
}

// What statfs says of the open item's file system, 0 where nothing.
quint64 statfsId(int descriptor)
{
    struct statfs volume;
    if (::fstatfs(descriptor, &volume) != 0)
        return 0;
    quint64 id = 0;
    static_assert(sizeof(volume.f_fsid) == sizeof(id));
    std::memcpy(&id, &volume.f_fsid, sizeof(id));
    return id;
}

std::optional<struct statx> statusAt(int folder, const QByteArray &name)
{
    struct statx status;
    if (::statx(folder, name.constData(), AT_SYMLINK_NOFOLLOW | AT_NO_AUTOMOUNT, STATX_TYPE | STATX_INO, &status) != 0)
        return std::nullopt;
    return status;
}

QString realPath(const QByteArray &native)
{
    char resolved[PATH_MAX];
    if (!::realpath(native.constData(), resolved))
        return QString();
    return NativePath::decode(QByteArray(resolved));
}

// Whether the folder at path holds one of names.
bool holdsAny(const QString &path, const QStringList &names)
{
    if (names.isEmpty())
        return false;
    const DirectoryReader::FileDescriptor folder(
        ::open(NativePath::encode(path).constData(), O_PATH | O_DIRECTORY | O_CLOEXEC));
    return folder.isValid() && std::any_of(names.begin(), names.end(), [&folder](const QString &name) {
        return statusAt(folder.get(), NativePath::encode(name)).has_value();
    });
}

// Whether the path lies on a mount whose server may not answer.
bool isOnServedMount(const QList<MountTable::Mount> &mounts, const QString &path)
{
    const std::optional<MountTable::Mount> mount = MountTable::holding(mounts, path);
    return mount && MountTable::isServed(mount->type);
}

}

quint64 FolderPlace::volumeOf(int descriptor)
{
    const quint64 id = statfsId(descriptor);
    struct stat status;
    if (::fstat(descriptor, &status) != 0)
        return id;
    // Made of the device at mount time (the kernel's own encoding of it):
    // a re-plug under another device number changes it.
    const quint64 major = ::major(status.st_dev);
    const quint64 minor = ::minor(status.st_dev);
    if (id == 0 || id != ((minor & 0xff) | (major << 8) | ((minor & ~quint64(0xff)) << 12)))
        return id;
    const QByteArray uuid = uuidOf(descriptor, status.st_dev);
    return uuid.isEmpty() ? id : numberOfUuid(uuid);
}

quint64 FolderPlace::volumeIdOf(int descriptor) const
{
    return volumeKept ? volumeOf(descriptor) : statfsId(descriptor);
}

std::optional<FolderPlace> FolderPlace::of(const QString &path)
{
    const QByteArray native = NativePath::encode(path);
    const DirectoryReader::FileDescriptor folder(::open(native.constData(), O_PATH | O_DIRECTORY | O_CLOEXEC));
    struct stat status;
    if (!folder.isValid() || ::fstat(folder.get(), &status) != 0)
        return std::nullopt;
    FolderPlace place;
    place.path = path;
    place.volumeKept = true;
    place.volume = volumeOf(folder.get());
    place.device = status.st_dev;
    place.inode = status.st_ino;
    // The innermost mount that holds it, by its real path.
    const QString real = realPath(native);
    if (const std::optional<MountTable::Mount> mount = MountTable::holding(MountTable::read(), real)) {
        place.mountPoint = mount->point;
        place.mountRoot = mount->root;
        place.inodesKept = MountTable::keepsInodes(mount->type);
        place.belowMount = place.mountPoint == u'/' ? real.mid(1) : real.mid(place.mountPoint.size() + 1);
    }
    return place;
}

bool FolderPlace::isAt(const QString &candidate, dev_t *deviceNow) const
{
    const QByteArray native = NativePath::encode(candidate);
    const DirectoryReader::FileDescriptor folder(
        ::open(native.constData(), O_PATH | O_DIRECTORY | O_CLOEXEC));
    struct stat status;
    if (!folder.isValid() || ::fstat(folder.get(), &status) != 0)
        return false;
    if (deviceNow)
        *deviceNow = status.st_dev;
    if (inode == 0)
        return status.st_dev == device; // noted before inodes were
    if (inodesKept && status.st_ino != inode)
        return false;
    return volume != 0 ? volumeIdOf(folder.get()) == volume : status.st_dev == device;
}

bool FolderPlace::isFoundAt(const QString &candidate, const QStringList &ownNames) const
{
    return isAt(candidate) && (inodesKept || holdsAny(candidate, ownNames));
}

bool FolderPlace::mayWaitOnServer(const QList<MountTable::Mount> &mounts) const
{
    const bool ownIsServed = !mountPoint.isEmpty() && std::any_of(mounts.begin(), mounts.end(), [this](const MountTable::Mount &mount) {
        return mount.point == mountPoint && MountTable::isServed(mount.type);
    });
    return ownIsServed || MountTable::leadsIntoServed(mounts, path);
}

std::optional<QString> FolderPlace::find(const QStringList &ownNames) const
{
    const auto isHere = [&](const QString &place) { return isFoundAt(place, ownNames); };
    if (isHere(path))
        return path;
    if (inode == 0)
        return std::nullopt;
    // The same place on its file system below every mount that shows it:
    // its own one (where the path went through a link since pointed
    // elsewhere), one of the same folder of it (a removable volume mounted
    // again elsewhere), or one of a folder that holds it (a bind mount it
    // was reached through, taken away since).
    const QList<MountTable::Mount> mounts = MountTable::read();
    QStringList places{path};
    if (!mountPoint.isEmpty()) {
        const QString onVolume = belowMount.isEmpty() ? mountRoot : PathText::child(mountRoot, belowMount);
        for (const MountTable::Mount &mount : mounts) {
            if (mount.point != mountPoint && MountTable::isServed(mount.type))
                continue;
            const std::optional<QString> shown = PathText::movedPath(onVolume, mount.root, mount.point);
            if (!shown)
                continue;
            const QString there = *shown;
            if (places.contains(there))
                continue;
            if (isHere(there))
                return there;
            places.append(there);
        }
    }
    // A volume whose ids changed (not known by its UUID): its own names tell it.
    for (const QString &place : std::as_const(places)) {
        if (holdsAny(place, ownNames))
            return place;
    }
    // Renamed inside the folder that held it.
    QDeadlineTimer deadline(renameSearchMilliseconds);
    int entriesLeft = renameSearchBound;
    for (const QString &place : std::as_const(places)) {
        if (place == u'/')
            continue;
        const QString parentPath = PathText::parent(place);
        if (isOnServedMount(mounts, parentPath))
            continue;
        const QString parentReal = realPath(NativePath::encode(parentPath));
        if (parentReal.isEmpty() || isOnServedMount(mounts, parentReal))
            continue;
        // Mount points in it whose server may not answer: never looked at.
        QSet<QString> served;
        for (const MountTable::Mount &mount : mounts) {
            if (MountTable::isServed(mount.type) && mount.point != u'/' && PathText::parent(mount.point) == parentReal)
                served.insert(PathText::lastComponent(mount.point));
        }
        const DirectoryReader::FileDescriptor parent(DirectoryReader::openFolderAt(AT_FDCWD, NativePath::encode(parentPath).constData()));
        if (!parent.isValid())
            continue;
        QList<QByteArray> names;
        DirectoryReader::forEachEntry(parent.get(), [&](const char *name, unsigned char type) {
            if ((type == DT_DIR || type == DT_UNKNOWN) && entriesLeft > 0) {
                --entriesLeft;
                names.append(QByteArray(name));
            }
        });
        for (const QByteArray &name : std::as_const(names)) {
            if (deadline.hasExpired())
                return std::nullopt;
            const QString decoded = NativePath::decode(name);
            if (served.contains(decoded))
                continue;
            const std::optional<struct statx> status = statusAt(parent.get(), name);
            if (!status || !S_ISDIR(status->stx_mode) || (inodesKept && status->stx_ino != inode))
                continue;
            const QString renamed = PathText::child(parentPath, decoded);
            if (isHere(renamed))
                return renamed;
        }
    }
    // Of a volume that makes its inodes anew, a folder at its path with
    // nothing of its names left: nothing else tells it.
    if (!inodesKept) {
        for (const QString &place : std::as_const(places)) {
            if (isAt(place))
                return place;
        }
    }
    return std::nullopt;
}

QJsonObject FolderPlace::toJson() const
{
    QJsonObject object;
    object.insert(QStringLiteral("path"), NativePath::storedText(path));
    object.insert(QStringLiteral("volume"), QString::number(volume));
    object.insert(QStringLiteral("device"), QString::number(device));
    object.insert(QStringLiteral("inode"), QString::number(inode));
    object.insert(QStringLiteral("mountPoint"), NativePath::storedText(mountPoint));
    object.insert(QStringLiteral("mountRoot"), NativePath::storedText(mountRoot));
    object.insert(QStringLiteral("belowMount"), NativePath::storedText(belowMount));
    if (volumeKept)
        object.insert(QStringLiteral("volumeKept"), true);
    if (!inodesKept)
        object.insert(QStringLiteral("inodesKept"), false);
    return object;
}

std::optional<FolderPlace> FolderPlace::fromJson(const QJsonObject &object)
{
    FolderPlace place;
    bool volumeRead = false;
    bool deviceRead = false;
    bool inodeRead = false;
    place.path = NativePath::fromStoredText(object.value(QLatin1String("path")).toString());
    place.volume = object.value(QLatin1String("volume")).toString().toULongLong(&volumeRead);
    place.device = object.value(QLatin1String("device")).toString().toULongLong(&deviceRead);
    place.inode = object.value(QLatin1String("inode")).toString().toULongLong(&inodeRead);
    place.mountPoint = NativePath::fromStoredText(object.value(QLatin1String("mountPoint")).toString());
    place.mountRoot = NativePath::fromStoredText(object.value(QLatin1String("mountRoot")).toString());
    place.belowMount = NativePath::fromStoredText(object.value(QLatin1String("belowMount")).toString());
    place.volumeKept = object.value(QLatin1String("volumeKept")).toBool();
    place.inodesKept = object.value(QLatin1String("inodesKept")).toBool(true);
    if (!volumeRead || !deviceRead || !inodeRead || !place.path.startsWith(u'/'))
        return std::nullopt;
    return place;
}
