#include "platform/MountTable.h"

#include "platform/NativePath.h"
#include "platform/PathText.h"
#include "platform/Volumes.h"

#include <QFile>
#include <QStringList>

#include <sys/sysmacros.h>

namespace {

QString unescaped(const QByteArray &field)
{
    return NativePath::decode(Volumes::unescapedMountField(field));
}

}

QList<MountTable::Mount> MountTable::read()
{
    QFile table(QStringLiteral("/proc/self/mountinfo"));
    if (!table.open(QIODevice::ReadOnly))
        return {};
    return parse(table.readAll());
}

QList<MountTable::Mount> MountTable::parse(const QByteArray &text)
{
    // "id parent major:minor root point options [optional fields...] - type source super-options"
    QList<Mount> found;
    for (const QByteArray &line : text.split('\n')) {
        const QList<QByteArray> fields = line.split(' ');
        const qsizetype separator = fields.indexOf("-");
        if (separator < 6 || separator + 2 >= fields.size())
            continue;
        const QList<QByteArray> numbers = fields.at(2).split(':');
        bool majorRead = false;
        bool minorRead = false;
        const uint major = numbers.value(0).toUInt(&majorRead);
        const uint minor = numbers.value(1).toUInt(&minorRead);
        if (numbers.size() != 2 || !majorRead || !minorRead || !fields.at(4).startsWith('/'))
            continue;
        found.append({unescaped(fields.at(4)), unescaped(fields.at(3)), unescaped(fields.at(separator + 1)),
                      unescaped(fields.at(separator + 2)), makedev(major, minor)});
    }
    return found;
}

bool MountTable::isServed(const QString &type)
{
    static const QStringList served{QStringLiteral("ncpfs"),  QStringLiteral("afs"),     QStringLiteral("ceph"),
                                    QStringLiteral("glusterfs"), QStringLiteral("davfs"), QStringLiteral("lustre"),
                                    QStringLiteral("autofs"), QStringLiteral("fuse"),    QStringLiteral("fuseblk"),
                                    QStringLiteral("virtiofs")};
    return Volumes::isNetworkType(type) || served.contains(type) || type.startsWith(QLatin1String("fuse."));
}

bool MountTable::keepsInodes(const QString &type)
{
    static const QStringList numberedAnew{QStringLiteral("vfat"), QStringLiteral("msdos"), QStringLiteral("fat"),
                                          QStringLiteral("exfat"), QStringLiteral("umsdos"), QStringLiteral("uvfat")};
    return !numberedAnew.contains(type);
}

std::optional<MountTable::Mount> MountTable::holding(const QList<Mount> &mounts, const QString &realPath)
{
    std::optional<Mount> innermost;
    for (const Mount &mount : mounts) {
        if (realPath.isEmpty() || !PathText::isAtOrBelow(realPath, mount.point)
            || (innermost && mount.point.size() < innermost->point.size()))
            continue;
        innermost = mount;
    }
    return innermost;
}
