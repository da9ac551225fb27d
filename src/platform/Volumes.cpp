#include "platform/Volumes.h"

#include "models/PathText.h"

#include <QFileInfo>
#include <QStorageInfo>

#include <unistd.h>
#include <pwd.h>

namespace {

QString userName()
{
    const QString fromEnv = qEnvironmentVariable("USER");
    if (!fromEnv.isEmpty())
        return fromEnv;
    if (const passwd *entry = ::getpwuid(::getuid()))
        return QString::fromLocal8Bit(entry->pw_name);
    return {};
}

bool isUserVolumeType(const QStorageInfo &info)
{
    const QByteArray type = info.fileSystemType();
    static const QList<QByteArray> networkTypes = {"nfs", "nfs4", "cifs", "smb3", "smbfs", "fuse.sshfs", "9p"};
    if (networkTypes.contains(type))
        return true;
    return info.device().startsWith("/dev/") && type != "squashfs";
}

bool isSystemMount(const QString &root)
{
    static const QStringList systemPrefixes = {QStringLiteral("/boot"), QStringLiteral("/snap/"),
                                               QStringLiteral("/proc"), QStringLiteral("/sys"),
                                               QStringLiteral("/dev"),  QStringLiteral("/efi")};
    if (root == QLatin1String("/"))
        return true;
    for (const QString &prefix : systemPrefixes) {
        if (root == prefix || root.startsWith(prefix.endsWith(QLatin1Char('/')) ? prefix : prefix + QLatin1Char('/')))
            return true;
    }
    // /run holds system state; only removable media mounted there are the user's.
    return root.startsWith(QLatin1String("/run/")) && !root.startsWith(QLatin1String("/run/media/"));
}

} // namespace

QList<Volumes::Volume> Volumes::mounted()
{
    QList<Volume> volumes;
    for (const QStorageInfo &info : QStorageInfo::mountedVolumes()) {
        const QString root = info.rootPath();
        // Containers bind single files (/etc/hosts) from real disks: only folders are volumes.
        if (!info.isValid() || isSystemMount(root) || !isUserVolumeType(info) || !QFileInfo(root).isDir())
            continue;
        const QString label = info.name();
        volumes.append({root, label.isEmpty() ? PathText::lastComponent(root) : label,
                        QString::fromLatin1(info.fileSystemType())});
    }
    return volumes;
}

QSet<QString> Volumes::mountRootPaths()
{
    QSet<QString> roots;
    for (const Volume &volume : mounted())
        roots.insert(volume.rootPath);
    return roots;
}

bool Volumes::isMountRoot(const QString &givenPath, const QSet<QString> &mountedRoots)
{
    const QString path = PathText::withoutTrailingSlashes(givenPath);
    if (path.isEmpty() || path == QLatin1String("/"))
        return false;
    const qsizetype slash = path.lastIndexOf(QLatin1Char('/'));
    const QString parent = slash <= 0 ? QStringLiteral("/") : path.left(slash);
    const QString user = userName();
    QStringList volumeParents = {QStringLiteral("/media"), QStringLiteral("/mnt")};
    if (!user.isEmpty()) {
        volumeParents << QStringLiteral("/media/") + user << QStringLiteral("/run/media/") + user;
    }
    return volumeParents.contains(parent) || mountedRoots.contains(path);
}
