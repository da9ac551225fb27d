#pragma once

#include "platform/MountTable.h"

#include <QJsonObject>
#include <QString>
#include <QStringList>

#include <optional>

#include <sys/types.h>

// Where a local folder is, told by what survives what a user does between
// two runs of the program: the id of its file system (which a re-plug under
// another device number keeps) with its inode (which a rename keeps), and
// the path it had, with where that lay below its mount. A device number
// alone names a volume only until it is mounted again, and a path names a
// folder only until it is renamed. Some file systems make even their ids
// at mount time: XFS and f2fs their id from the device, FAT and exFAT that
// and every inode number; there the volume's own UUID names it, and the
// folder is told by its path on it.
struct FolderPlace
{
    QString path;
    // The file system's id (volumeOf), 0 where it gives none; the device
    // number and inode the folder had. An inode of 0 is unknown: only the
    // path and the device then tell the folder.
    quint64 volume = 0;
    quint64 device = 0;
    quint64 inode = 0;
    // Whether volume is one a re-plug keeps (volumeOf); a place noted by an
    // earlier version holds what statfs said, and is read as such.
    bool volumeKept = false;
    // Whether its volume keeps inode numbers across mounts (not FAT).
    bool inodesKept = true;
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
    // The id of the file system the open item is on, one a re-plug keeps:
    // statfs's where the file system makes it of its own identity, else a
    // number made of its UUID where that is known; 0 where there is none.
    static quint64 volumeOf(int descriptor);
    // The id of the open item's file system as this place names volumes.
    quint64 volumeIdOf(int descriptor) const;

    // Whether the folder at path is this one; device receives the device
    // number it has now. On a volume whose inodes don't survive a mount,
    // any folder at a path on it could be; find tells it by names. Blocks
    // on the disk.
    bool isAt(const QString &path, dev_t *device = nullptr) const;
    // Where the folder is now: at its path, at the same place of its file
    // system below another mount (its own one included, where the path went
    // through a link; one of a folder that holds it, where it was reached
    // through a bind mount), or renamed inside the folder that held it (looked
    // for among a bounded number of entries for a bounded time). ownNames
    // are names no other folder holds (made unique for this folder's
    // work): a folder at one of those places holding one is this one,
    // whatever its ids say now. Nothing where it isn't found: not mounted
    // now, moved farther, or deleted. Never reads a mount of a network or
    // FUSE file system other than the folder's own, which may not answer.
    // Blocks on the disk.
    std::optional<QString> find(const QStringList &ownNames = {}) const;
    // Whether looking for the folder may wait on a server that doesn't
    // answer: its path leads into a network or FUSE mount, or its own mount
    // is one. Told by the mount table and by what lies before such a mount
    // only. Blocks on the disk.
    bool mayWaitOnServer(const QList<MountTable::Mount> &mounts) const;
    // Whether the folder at path is this one as find tells it: by its ids,
    // and where inodes are made anew, by one of ownNames in it too.
    bool isFoundAt(const QString &path, const QStringList &ownNames) const;

    QJsonObject toJson() const;
    static std::optional<FolderPlace> fromJson(const QJsonObject &object);
};
