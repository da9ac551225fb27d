#pragma once

#include <QByteArray>
#include <QList>
#include <QString>

#include <optional>

#include <sys/types.h>

// What is mounted where, as the kernel tells this process
// (/proc/self/mountinfo): every path in it is a real one, past every link.
class MountTable
{
public:
    struct Mount
    {
        // Where it is mounted, and which folder of its file system is mounted there.
        QString point;
        QString root;
        // The file system's type ("ext4", "fuse.sshfs") and what it was
        // mounted from ("/dev/sdb1", "server:/export").
        QString type;
        QString source;
        // The device number its files show (major:minor).
        dev_t device = 0;
    };

    // The table of this process; empty where it can't be read.
    static QList<Mount> read();
    // The table in text; lines that aren't whole are left out.
    static QList<Mount> parse(const QByteArray &text);

    // Served by another computer or by a program in user space (FUSE):
    // what lies below may not answer at all while its server is gone, so a
    // search never reads it.
    static bool isServed(const QString &type);
    // Whether an item keeps its inode number when the volume is mounted
    // again: FAT and exFAT number them anew at each mount, and a FUSE
    // server may at any time.
    static bool keepsInodes(const QString &type);
    static bool isFuse(const QString &type);

    // Whether following path, one step and one link at a time, comes to a
    // mount whose server may not answer: what lies on such a mount is never
    // looked at (the mount point itself included), only the table. A path
    // that leads nowhere comes to none. Blocks on the disk.
    static bool leadsIntoServed(const QList<Mount> &mounts, const QString &path);

    // The innermost mount that holds the real path.
    static std::optional<Mount> holding(const QList<Mount> &mounts, const QString &realPath);
};
