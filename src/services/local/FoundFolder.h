#pragma once

#include "platform/DirectoryReader.h"
#include "platform/FolderPlace.h"
#include "platform/NativePath.h"
#include "platform/PathText.h"
#include "services/local/LocalReplaceRecord.h"

#include <QByteArray>
#include <QString>

#include <climits>
#include <optional>

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

namespace LocalReplace {

// A folder of a record as it is found now, open: what its items are is
// read relative to it, whatever its path.
class FoundFolder
{
public:
    FoundFolder(QString path, const FolderPlace &place)
        : m_path(std::move(path))
        , m_place(place)
        , m_fd(::open(NativePath::encode(m_path).constData(), O_PATH | O_DIRECTORY | O_CLOEXEC))
    {
        struct stat status;
        if (m_fd.isValid() && ::fstat(m_fd.get(), &status) == 0)
            m_device = status.st_dev;
        m_volume = m_fd.isValid() ? m_place.volumeIdOf(m_fd.get()) : 0;
    }
    bool isValid() const { return m_fd.isValid(); }
    const QString &path() const { return m_path; }
    QString pathOf(const QString &name) const { return PathText::child(m_path, name); }
    dev_t device() const { return m_device; }
    // Every step acts through it: a user may rename or move the folder meanwhile.
    int descriptor() const { return m_fd.get(); }
    // Where the folder is now, to tell the user: by the path it was found
    // by (links in it as the user has them) while that still leads to it;
    // else where the kernel has it; else where it was found.
    QString pathNow() const
    {
        struct stat held;
        struct stat named;
        if (::fstat(m_fd.get(), &held) == 0 && ::stat(NativePath::encode(m_path).constData(), &named) == 0
            && held.st_dev == named.st_dev && held.st_ino == named.st_ino)
            return m_path;
        const QByteArray link = "/proc/self/fd/" + QByteArray::number(m_fd.get());
        QByteArray target(PATH_MAX, Qt::Uninitialized);
        const ssize_t length = ::readlink(link.constData(), target.data(), size_t(target.size()));
        if (length <= 0 || length >= target.size() || target.at(0) != '/')
            return m_path;
        target.truncate(length);
        return target.endsWith(" (deleted)") ? m_path : NativePath::decode(target);
    }
    // Whether the folder still has a name somewhere. A descriptor holds a
    // deleted folder as well as a renamed one, and a move to another volume
    // is a copy and a delete: every step through it then "works" on nothing.
    bool stands() const
    {
        struct stat held;
        return ::fstat(m_fd.get(), &held) == 0 && held.st_nlink > 0;
    }
    // Whether its volume takes no writes now: mounted so, or made so by the
    // kernel after an error.
    bool isReadOnly() const
    {
        struct statvfs volume;
        return ::fstatvfs(m_fd.get(), &volume) == 0 && (volume.f_flag & ST_RDONLY);
    }

    std::optional<struct stat> status(const QString &name) const
    {
        struct stat info;
        if (name.isEmpty() || ::fstatat(m_fd.get(), NativePath::encode(name).constData(), &info, AT_SYMLINK_NOFOLLOW) != 0)
            return std::nullopt;
        return info;
    }
    // What the item of that name is, as a record names it; "" where none is there.
    QString identity(const QString &name) const
    {
        const std::optional<struct stat> info = status(name);
        return info ? identity(name, *info) : QString();
    }
    // The same of the item of that name whose status was just read as info.
    QString identity(const QString &name, const struct stat &info) const
    {
        // A record of an earlier version named items by their device numbers.
        if (m_place.inode == 0)
            return QString::number(info.st_mode & S_IFMT, 8) + u' ' + QString::number(info.st_dev) + u':'
                + QString::number(info.st_ino);
        return LocalReplaceRecord::identity(info, m_place, m_volume, m_device, m_fd.get(),
                                            NativePath::encode(name).constData());
    }
    // Whether an identity read here now (identity()) is the one a record
    // noted. The folder is proven the record's, so an item on its volume is
    // on the record's, whatever id the volume has now: one made at mount
    // time (XFS and f2fs where their UUID can't be read, FAT) changes with
    // every re-plug. There its kind and what the volume keeps of it tell it;
    // an item on a volume of its own is told by its whole identity.
    bool isNoted(const QString &now, const QString &noted) const
    {
        if (now.isEmpty() || noted.isEmpty())
            return false;
        if (now == noted)
            return true;
        const qsizetype space = now.indexOf(u' ');
        const qsizetype colon = now.indexOf(u':');
        const quint64 folderVolume = m_place.inode == 0 ? quint64(m_device) : m_volume;
        if (space < 0 || colon < space || now.mid(space + 1, colon - space - 1).toULongLong() != folderVolume)
            return false;
        const qsizetype notedSpace = noted.indexOf(u' ');
        const qsizetype notedColon = noted.indexOf(u':');
        return notedSpace >= 0 && notedColon > notedSpace && now.left(space) == noted.left(notedSpace)
            && now.mid(colon) == noted.mid(notedColon);
    }

private:
    QString m_path;
    FolderPlace m_place;
    DirectoryReader::FileDescriptor m_fd;
    dev_t m_device = 0;
    quint64 m_volume = 0;
};

}
