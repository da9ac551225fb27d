#pragma once

#include "platform/DirectoryReader.h"

#include <QtGlobal>

#include <cerrno>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

// A depth-first walk of a local folder tree that never follows links: one
// directory read per folder, and one statx per entry only where the kind
// or the size is not known from the directory record. Folders come before
// their contents. Folders that cannot be opened or read are skipped
// silently, as are entries that vanish while they are being looked at.
namespace DirectoryWalker {

struct Entry
{
    std::string_view relativePath; // below the root, "/"-separated
    std::string_view name;
    bool isDirectory = false;
    bool isSymlink = false;
    qint64 size = 0; // of the entry itself; 0 for folders
};

namespace detail {

struct Child
{
    std::string name;
    bool isDirectory;
    bool isSymlink;
    qint64 size;
};

inline bool isHiddenName(const char *name)
{
    return name[0] == '.';
}

// Reads one folder into a list; nothing for a folder that cannot be read.
inline void readChildren(int folder, bool includeHidden, std::vector<Child> &children)
{
    DirectoryReader::forEachEntry(folder, [&](const char *name, unsigned char type) {
        if (!includeHidden && isHiddenName(name))
            return;
        Child child{name, type == DT_DIR, type == DT_LNK, 0};
        if (type != DT_DIR) {
            struct statx info;
            const unsigned mask = type == DT_UNKNOWN ? (STATX_TYPE | STATX_SIZE) : STATX_SIZE;
            if (statx(folder, name, AT_SYMLINK_NOFOLLOW | AT_NO_AUTOMOUNT, mask, &info) != 0)
                return;
            if (type == DT_UNKNOWN) {
                child.isDirectory = S_ISDIR(info.stx_mode);
                child.isSymlink = S_ISLNK(info.stx_mode);
            }
            if (!child.isDirectory)
                child.size = (info.stx_mask & STATX_SIZE) ? qint64(info.stx_size) : 0;
        }
        children.push_back(std::move(child));
    });
}

template <typename Visit>
void walkFolder(int folder, std::string &relativePath, bool includeHidden, Visit &visit)
{
    std::vector<Child> children;
    readChildren(folder, includeHidden, children);
    const std::size_t base = relativePath.size();
    for (const Child &child : children) {
        if (base > 0)
            relativePath += '/';
        relativePath += child.name;
        Entry entry;
        entry.relativePath = relativePath;
        entry.name = std::string_view(relativePath).substr(relativePath.size() - child.name.size());
        entry.isDirectory = child.isDirectory;
        entry.isSymlink = child.isSymlink;
        entry.size = child.size;
        visit(entry);
        if (child.isDirectory) {
            const int sub = openat(folder, child.name.c_str(),
                                   O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC | O_NOATIME);
            const int opened = sub >= 0 || errno != EPERM
                ? sub
                : openat(folder, child.name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
            const DirectoryReader::FileDescriptor subfolder(opened);
            if (subfolder.isValid())
                walkFolder(subfolder.get(), relativePath, includeHidden, visit);
        }
        relativePath.resize(base);
    }
}

}

// Calls visit(const Entry &) for every entry below root, in walk order.
template <typename Visit>
void walk(const std::string &root, bool includeHidden, Visit &&visit)
{
    const DirectoryReader::FileDescriptor folder(open(root.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (!folder.isValid())
        return;
    std::string relativePath;
    detail::walkFolder(folder.get(), relativePath, includeHidden, visit);
}

}
