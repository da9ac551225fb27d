#pragma once

#include <QByteArray>
#include <QHash>
#include <QList>
#include <QSet>
#include <QString>

// The mounted volumes a user thinks of as disks: removable media under
// /media and /run/media, mounts under /mnt, and any other block-device or
// network mount. Pseudo file systems and the system's own mounts are left out.
// Found in the kernel's mount table, so asking never waits on a dead mount.
namespace Volumes {

struct Volume
{
    QString rootPath;
    QString name;           // the label, else the last component of the root path
    QString fileSystemType;
    QString device; // the mount table's source: "/dev/sdb1", "server:/export", "sshfs#…"
};

// A field of the kernel's mount tables with its octal escapes ("\040" for a
// blank, also tabs, new lines and backslashes) turned back into bytes.
QByteArray unescapedMountField(const QByteArray &field);

// Whether a mount table type is a file system served over the network.
bool isNetworkType(const QString &fileSystemType);

// Every such volume except the root file system, in mount order. Reads each
// volume's label (blocking: run it off the GUI thread), and remembers the
// labels it found, with the label of "/", for knownLabel.
QList<Volume> mounted();

// The label of the volume mounted at rootPath as the last mounted() found it;
// empty when it had none or is not known yet. Never touches a disk, so any
// thread may ask.
QString knownLabel(const QString &rootPath);
// Whether mounted() has run in this process.
bool hasKnownLabels();
// Replaces the remembered labels, by root path (what mounted() does).
void rememberLabels(const QHash<QString, QString> &labelsByRoot);
// How many times this thread has read a volume's label from disk.
int storageReadsOnThisThread();
// The root paths of mounted(), for repeated membership tests.
QSet<QString> mountRootPaths();

// Whether the path is the root of a mounted volume: directly inside one of the
// folders where volumes appear (/media, /media/USER, /run/media/USER, /mnt),
// or one of the given mounted roots. "/" never is.
bool isMountRoot(const QString &path, const QSet<QString> &mountedRoots);
inline bool isMountRoot(const QString &path) { return isMountRoot(path, mountRootPaths()); }

}
