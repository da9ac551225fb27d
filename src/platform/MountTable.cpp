/*
 * Turns the text of the kernel's mount table into a list of mounts, sorts file system types by how
 * they behave, and finds where a path lies among the mounts. The list is a snapshot that the
 * caller reads once and hands to the lookups, which keep no state of their own. One lookup only
 * compares text and needs a path already resolved; the other resolves links itself, asking the
 * disk about a step only after the table has shown it isn't a served mount point.
 */
#include "platform/MountTable.h"

#include "platform/NativePath.h"
#include "platform/PathText.h"
#include "platform/Volumes.h"

#include <QFile>
#include <QStringList>

#include <QSet>

#include <climits>

#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

namespace {

// As many links as the kernel follows in one path.
constexpr int linksFollowed = 40;

// Must run after the line is split: the kernel writes a space inside a path as \040, so a blank
// only ever parts fields.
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
        // Six fields come before the optional ones, so the separator is at index 6 at the
        // earliest; a missing one gives -1 and fails here too. Type and source must follow it.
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
                                    QStringLiteral("autofs"), QStringLiteral("virtiofs")};
    return Volumes::isNetworkType(type) || served.contains(type) || isFuse(type);
}

bool MountTable::keepsInodes(const QString &type)
{
    static const QStringList numberedAnew{QStringLiteral("vfat"), QStringLiteral("msdos"), QStringLiteral("fat"),
                                          QStringLiteral("exfat"), QStringLiteral("umsdos"), QStringLiteral("uvfat")};
    // A FUSE server numbers its items as it likes: many (rclone's mount,
    // sshfs without use_ino) give new numbers at each mount or lookup.
    return !numberedAnew.contains(type) && !isFuse(type);
}

bool MountTable::isFuse(const QString &type)
{
    // The dot matters: "fuse.sshfs" matches, while "fusectl", the kernel's control file system,
    // does not.
    return type == u"fuse" || type == u"fuseblk" || type.startsWith(QLatin1String("fuse."));
}

std::optional<MountTable::Mount> MountTable::holding(const QList<Mount> &mounts, const QString &realPath)
{
    std::optional<Mount> innermost;
    for (const Mount &mount : mounts) {
        // Points that hold the same path are prefixes of each other, so the longest is the
        // innermost: for /home/a/x, "/home" beats "/". On equal length the later line wins.
        if (realPath.isEmpty() || !PathText::isAtOrBelow(realPath, mount.point)
            || (innermost && mount.point.size() < innermost->point.size()))
            continue;
        innermost = mount;
    }
    return innermost;
}

bool MountTable::leadsIntoServed(const QList<Mount> &mounts, const QString &path)
{
    QSet<QString> served;
    for (const Mount &mount : mounts) {
        if (isServed(mount.type))
            served.insert(mount.point);
    }
    if (served.isEmpty())
        return false;
    // Every path below is real: the table's are, and each step is resolved
    // before the next is looked at.
    QString reached = QStringLiteral("/");
    QStringList left = path.split(u'/', Qt::SkipEmptyParts);
    int links = 0;
    while (true) {
        if (served.contains(reached))
            return true;
        if (left.isEmpty())
            return false;
        const QString step = left.takeFirst();
        if (step == u'.')
            continue;
        // Links before this step are already resolved, so the parent in the text is the real
        // parent.
        if (step == QLatin1String("..")) {
            reached = PathText::parent(reached);
            continue;
        }
        const QString next = PathText::child(reached, step);
        // A mount point of a silent server doesn't even answer a stat.
        if (served.contains(next))
            return true;
        const QByteArray native = NativePath::encode(next);
        struct stat status;
        if (::lstat(native.constData(), &status) != 0)
            return false;
        if (!S_ISLNK(status.st_mode)) {
            reached = next;
            continue;
        }
        QByteArray target(PATH_MAX, Qt::Uninitialized);
        const ssize_t length = ::readlink(native.constData(), target.data(), size_t(target.size()));
        // readlink cuts a long target without an error, so a full buffer counts as cut off. The
        // link count ends loops.
        if (length <= 0 || length >= target.size() || ++links > linksFollowed)
            return false;
        target.truncate(length);
        if (target.startsWith('/'))
            reached = QStringLiteral("/");
        // A relative target starts from the folder holding the link, as reached has not moved: for
        // /a/l/x with l -> ../b, reached is /a and the steps left are "..", "b", "x", giving /b/x.
        left = NativePath::decode(target).split(u'/', Qt::SkipEmptyParts) + left;
    }
}
