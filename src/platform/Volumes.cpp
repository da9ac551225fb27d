/*
 * Lists the mounts a user sees as disks, starting from the kernel's mount table. mountTable parses
 * it, userMounts filters it, and mounted and mountRootPaths both build on the result; of these
 * two, only mounted goes on to touch the file systems themselves. The labels it reads go into a
 * map guarded by a mutex, from which knownLabel answers without disk access. Until mounted or
 * rememberLabels has run, that map is empty and hasKnownLabels is false.
 */
#include "platform/Volumes.h"

#include "platform/PathText.h"

#include <QFile>
#include <QFileInfo>
#include <QMutex>
#include <QMutexLocker>
#include <QStorageInfo>

#include <algorithm>
#include <iterator>

#include <unistd.h>
#include <pwd.h>

namespace {

// One line of the mount table. The octal escapes in device and rootPath are already undone; type
// is kept as the kernel wrote it.
struct MountEntry
{
    QByteArray device;
    QString rootPath;
    QByteArray type;
};

QString userName()
{
    const QString fromEnv = qEnvironmentVariable("USER");
    if (!fromEnv.isEmpty())
        return fromEnv;
    // USER can be missing from the environment, so the password database is asked next. The entry
    // lies in storage that getpwuid owns, and the name is copied out at once.
    if (const passwd *entry = ::getpwuid(::getuid()))
        return QString::fromLocal8Bit(entry->pw_name);
    return {};
}

// Read from the kernel's table alone: nothing here touches a mounted file
// system, so a dead network mount cannot make a caller wait.
QList<MountEntry> mountTable()
{
    QList<MountEntry> entries;
    QFile file(QStringLiteral("/proc/self/mounts"));
    if (!file.open(QIODevice::ReadOnly))
        return entries;
    for (const QByteArray &line : file.readAll().split('\n')) {
        // Split before decoding: a blank inside a field is written as "\040", so
        // "/media/My\040Disk" stays one field here. Decoded first, it would break into two.
        const QList<QByteArray> fields = line.split(' ');
        // Also drops the empty piece that split leaves after the last line break.
        if (fields.size() < 3)
            continue;
        entries.append({Volumes::unescapedMountField(fields.at(0)),
                        QFile::decodeName(Volumes::unescapedMountField(fields.at(1))), fields.at(2)});
    }
    return entries;
}

bool isUserVolumeType(const MountEntry &entry)
{
    if (Volumes::isNetworkType(QString::fromLatin1(entry.type)))
        return true;
    // squashfs is left out even with a /dev source: such mounts are read-only images, for example
    // snap packages, not disks.
    return entry.device.startsWith("/dev/") && entry.type != "squashfs";
}

bool isSystemMount(const QString &root)
{
    // Literals, not objects: the label pool may still read the mount table
    // while the process ends and destroys its statics.
    static constexpr QLatin1StringView systemRoots[] = {
        QLatin1StringView("/boot"), QLatin1StringView("/snap"), QLatin1StringView("/proc"),
        QLatin1StringView("/sys"),  QLatin1StringView("/dev"),  QLatin1StringView("/efi")};
    if (root == QLatin1String("/"))
        return true;
    for (const QLatin1StringView system : systemRoots) {
        // The character after the prefix must be a slash: "/boot/efi" belongs to "/boot", but
        // "/bootcamp" doesn't.
        if (root == system
            || (root.startsWith(system) && root.size() > system.size() && root.at(system.size()) == u'/'))
            return true;
    }
    // /run holds system state; only removable media mounted there are the user's.
    return root.startsWith(QLatin1String("/run/")) && !root.startsWith(QLatin1String("/run/media/"));
}

// Both fields below the mutex are read and written only while it is held. learned tells a map that
// was filled with no labels from one that was never filled.
struct KnownLabels
{
    QMutex mutex;
    QHash<QString, QString> byRoot;
    bool learned = false;
};

KnownLabels &knownLabels()
{
    // Never destroyed, for the same reason: a read still running at exit locks it.
    static KnownLabels *labels = new KnownLabels;
    return *labels;
}

// Counted per thread, so a caller can check that its own thread read no label, whatever other
// threads do. It needs no lock for the same reason.
thread_local int t_storageReads = 0;

// The one place a volume's label is read: stats the mount point.
QString readLabel(const QString &rootPath)
{
    ++t_storageReads;
    return QStorageInfo(rootPath).name();
}

// Keeps the table's order and the first entry for each mount point, so a root path mounted over
// several times appears once.
QList<MountEntry> userMounts()
{
    QList<MountEntry> mounts;
    QStringList seen;
    for (const MountEntry &entry : mountTable()) {
        if (isSystemMount(entry.rootPath) || !isUserVolumeType(entry) || seen.contains(entry.rootPath))
            continue;
        seen.append(entry.rootPath);
        mounts.append(entry);
    }
    return mounts;
}

} // namespace

bool Volumes::isNetworkType(const QString &fileSystemType)
{
    static constexpr QLatin1StringView networkTypes[] = {
        QLatin1StringView("nfs"),   QLatin1StringView("nfs4"),       QLatin1StringView("cifs"), QLatin1StringView("smb3"),
        QLatin1StringView("smbfs"), QLatin1StringView("fuse.sshfs"), QLatin1StringView("9p")};
    return std::any_of(std::begin(networkTypes), std::end(networkTypes),
                       [&fileSystemType](QLatin1StringView type) { return fileSystemType == type; });
}

QList<Volumes::Volume> Volumes::mounted()
{
    QList<Volume> volumes;
    QHash<QString, QString> labels;
    for (const MountEntry &entry : userMounts()) {
        // Containers bind single files (/etc/hosts) from real disks: only folders are volumes.
        if (!QFileInfo(entry.rootPath).isDir())
            continue;
        const QString label = readLabel(entry.rootPath);
        // Only real labels are remembered, not the fallback name, so knownLabel stays empty for a
        // volume without one.
        if (!label.isEmpty())
            labels.insert(entry.rootPath, label);
        volumes.append({entry.rootPath, label.isEmpty() ? PathText::lastComponent(entry.rootPath) : label,
                        QString::fromLatin1(entry.type), QFile::decodeName(entry.device)});
    }
    const QString root = QStringLiteral("/");
    // userMounts leaves out "/", so its label is read here. It is remembered but adds no volume to
    // the result.
    if (const QString rootLabel = readLabel(root); !rootLabel.isEmpty())
        labels.insert(root, rootLabel);
    // Handed over in one go after the slow reads, so the lock isn't held while a disk is accessed
    // and knownLabel doesn't wait for one.
    rememberLabels(labels);
    return volumes;
}

QString Volumes::knownLabel(const QString &rootPath)
{
    KnownLabels &known = knownLabels();
    QMutexLocker locker(&known.mutex);
    return known.byRoot.value(rootPath);
}

bool Volumes::hasKnownLabels()
{
    KnownLabels &known = knownLabels();
    QMutexLocker locker(&known.mutex);
    return known.learned;
}

void Volumes::rememberLabels(const QHash<QString, QString> &labelsByRoot)
{
    KnownLabels &known = knownLabels();
    QMutexLocker locker(&known.mutex);
    // Replaces the map instead of merging, so labels of volumes that are gone disappear.
    known.byRoot = labelsByRoot;
    known.learned = true;
}

int Volumes::storageReadsOnThisThread()
{
    return t_storageReads;
}

// Uses the mount table alone, without the stat calls of mounted, so a dead network mount can't
// hold it up.
QSet<QString> Volumes::mountRootPaths()
{
    QSet<QString> roots;
    for (const MountEntry &entry : userMounts())
        roots.insert(entry.rootPath);
    return roots;
}

bool Volumes::isMountRoot(const QString &givenPath, const QSet<QString> &mountedRoots)
{
    const QString path = PathText::withoutTrailingSlashes(givenPath);
    if (path.isEmpty() || path == QLatin1String("/"))
        return false;
    const QString parent = PathText::parent(path);
    const QString user = userName();
    QStringList volumeParents = {QStringLiteral("/media"), QStringLiteral("/mnt")};
    if (!user.isEmpty())
        volumeParents << QStringLiteral("/media/") + user << QStringLiteral("/run/media/") + user;
    // The parent alone is enough: "/mnt/backup" counts even when nothing is mounted there. Mounts
    // elsewhere must be in mountedRoots.
    return volumeParents.contains(parent) || mountedRoots.contains(path);
}

QByteArray Volumes::unescapedMountField(const QByteArray &field)
{
    QByteArray result;
    for (qsizetype i = 0; i < field.size(); ++i) {
        // An escape needs three characters after the backslash. A shorter tail is copied as it
        // stands.
        if (field.at(i) == '\\' && i + 3 < field.size()) {
            bool ok = false;
            // Read in base 8: "040" is 32, a blank. If the three characters are no octal number,
            // ok is false and the backslash is kept.
            const int value = field.mid(i + 1, 3).toInt(&ok, 8);
            if (ok) {
                result.append(char(value));
                // With the loop's own step this passes all four characters of the escape.
                i += 3;
                continue;
            }
        }
        result.append(field.at(i));
    }
    return result;
}
