#pragma once

#include <QJsonObject>
#include <QString>

#include <optional>

#include <sys/types.h>

// Where a local folder is, told by what survives what a user does between
// two runs of the program: the id of its file system (which a remount under
// another device number keeps) with its inode (which a rename keeps), and
// the path it had, with where that lay below its mount. A device number
// alone names a volume only until it is mounted again, and a path names a
// folder only until it is renamed.
struct FolderPlace
{
    QString path;
    // The file system's id (statfs), 0 where it gives none; the device
    // number and inode the folder had. An inode of 0 is unknown: only the
    // path and the device then tell the folder.
    quint64 volume = 0;
    quint64 device = 0;
    quint64 inode = 0;
    // The mount it lay under: where it was mounted, and which folder of its
    // file system was mounted there.
    QString mountPoint;
    QString mountRoot;
    // Its path below that mount point, "" for the mount point itself.
    QString belowMount;

    bool operator==(const FolderPlace &) const = default;

    // Of the folder at path, not following a link in its last step; nothing
    // where it can't be read. Blocks on the disk.
    static std::optional<FolderPlace> of(const QString &path);
    // The id of the file system the open item is on (statfs), 0 where none.
    static quint64 volumeOf(int descriptor);

    // Whether the folder at path is this one; device receives the device
    // number it has now. Blocks on the disk.
    bool isAt(const QString &path, dev_t *device = nullptr) const;
    // Where the folder is now: at its path, at the same place below another
    // mount of its file system, or renamed inside the folder that held it
    // (looked for among at most a bounded number of entries). Nothing where
    // it isn't found: not mounted now, moved farther, or deleted. Never
    // looks into a network file system's mounts, which may not answer.
    // Blocks on the disk.
    std::optional<QString> find() const;

    QJsonObject toJson() const;
    static std::optional<FolderPlace> fromJson(const QJsonObject &object);
};
