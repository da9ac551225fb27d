#include "platform/FolderPlace.h"

#include "platform/DirectoryReader.h"
#include "platform/NativePath.h"
#include "platform/PathText.h"

#include <QFile>
#include <QList>

#include <climits>
#include <cstdlib>
#include <cstring>

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/statfs.h>
#include <sys/sysmacros.h>
#include <unistd.h>

namespace {

// How many entries of the folder that held a renamed folder are read to find it.
constexpr int renameSearchBound = 100000;

struct Mount
{
    QString point;
    QString root;
    QString type;
};

// A field of the mount table, whose blanks, tabs, line feeds and
// backslashes are written as octal escapes.
QString unescaped(const QByteArray &field)
{
    QByteArray bytes;
    bytes.reserve(field.size());
    for (qsizetype i = 0; i < field.size(); ++i) {
        if (field.at(i) == '\\' && i + 3 < field.size()) {
            bool ok = false;
            const int code = field.mid(i + 1, 3).toInt(&ok, 8);
            if (ok && code < 256) {
                bytes.append(char(code));
                i += 3;
                continue;
            }
        }
        bytes.append(field.at(i));
    }
    return NativePath::decode(bytes);
}

QList<Mount> mounts()
{
    QList<Mount> found;
    QFile table(QStringLiteral("/proc/self/mountinfo"));
    if (!table.open(QIODevice::ReadOnly))
        return found;
    const QList<QByteArray> lines = table.readAll().split('\n');
    for (const QByteArray &line : lines) {
        const QList<QByteArray> fields = line.split(' ');
        const qsizetype separator = fields.indexOf("-");
        if (fields.size() < 5 || separator < 0 || separator + 1 >= fields.size())
            continue;
        found.append({unescaped(fields.at(4)), unescaped(fields.at(3)), QString::fromLatin1(fields.at(separator + 1))});
    }
    return found;
}

// A file system served from elsewhere, whose folders may not answer at all
// while its server is gone: never read to look for a folder.
bool isRemote(const QString &type)
{
    static const QStringList remote{QStringLiteral("nfs"),    QStringLiteral("nfs4"),  QStringLiteral("cifs"),
                                    QStringLiteral("smb3"),   QStringLiteral("smbfs"), QStringLiteral("ncpfs"),
                                    QStringLiteral("afs"),    QStringLiteral("ceph"),  QStringLiteral("glusterfs"),
                                    QStringLiteral("9p"),     QStringLiteral("davfs"), QStringLiteral("lustre"),
                                    QStringLiteral("autofs")};
    return remote.contains(type) || type.startsWith(QLatin1String("fuse."));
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

}

quint64 FolderPlace::volumeOf(int descriptor)
{
    struct statfs volume;
    if (::fstatfs(descriptor, &volume) != 0)
        return 0;
    quint64 id = 0;
    static_assert(sizeof(volume.f_fsid) == sizeof(id));
    std::memcpy(&id, &volume.f_fsid, sizeof(id));
    return id;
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
    place.volume = volumeOf(folder.get());
    place.device = status.st_dev;
    place.inode = status.st_ino;
    // The innermost mount that holds it, by its real path.
    const QString real = realPath(native);
    for (const Mount &mount : mounts()) {
        if (real.isEmpty() || !PathText::isAtOrBelow(real, mount.point) || mount.point.size() < place.mountPoint.size())
            continue;
        place.mountPoint = mount.point;
        place.mountRoot = mount.root;
    }
    if (!place.mountPoint.isEmpty())
        place.belowMount = place.mountPoint == u'/' ? real.mid(1) : real.mid(place.mountPoint.size() + 1);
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
    if (status.st_ino != inode)
        return false;
    return volume != 0 ? volumeOf(folder.get()) == volume : status.st_dev == device;
}

std::optional<QString> FolderPlace::find() const
{
    if (isAt(path))
        return path;
    if (inode == 0)
        return std::nullopt;
    // The same place below another mount of its file system (a removable
    // volume mounted again elsewhere), then a rename inside the folder that held it.
    QStringList places{path};
    if (!mountPoint.isEmpty()) {
        for (const Mount &mount : mounts()) {
            if (mount.root != mountRoot || mount.point == mountPoint || isRemote(mount.type))
                continue;
            const QString there = belowMount.isEmpty() ? mount.point : PathText::child(mount.point, belowMount);
            if (isAt(there))
                return there;
            places.append(there);
        }
    }
    for (const QString &place : std::as_const(places)) {
        if (place == u'/')
            continue;
        const DirectoryReader::FileDescriptor parent(DirectoryReader::openFolderAt(
            AT_FDCWD, NativePath::encode(PathText::parent(place)).constData()));
        if (!parent.isValid())
            continue;
        QList<QByteArray> names;
        DirectoryReader::forEachEntry(parent.get(), [&names](const char *name, unsigned char type) {
            if ((type == DT_DIR || type == DT_UNKNOWN) && names.size() < renameSearchBound)
                names.append(QByteArray(name));
        });
        for (const QByteArray &name : std::as_const(names)) {
            const std::optional<struct statx> status = statusAt(parent.get(), name);
            if (!status || !S_ISDIR(status->stx_mode) || status->stx_ino != inode)
                continue;
            const QString renamed = PathText::child(PathText::parent(place), NativePath::decode(name));
            if (isAt(renamed))
                return renamed;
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
    if (!volumeRead || !deviceRead || !inodeRead || !place.path.startsWith(u'/'))
        return std::nullopt;
    return place;
}
