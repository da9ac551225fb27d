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
// or the size is not known from the directory record. Every folder is
// opened relative to its parent's descriptor, so a folder swapped for a
// link meanwhile is never entered. Folders come before their contents.
// Names are the file system's bytes, whatever their encoding. Entries that
// vanish while they are being looked at are left out; an entry that cannot
// be examined, or a folder that cannot be opened or read, carries the
// reason, and the caller decides whether that matters.
namespace DirectoryWalker {

struct Entry
{
    std::string_view relativePath; // below the root, "/"-separated
    std::string_view name;
    bool isDirectory = false;
    bool isSymlink = false;
    qint64 size = 0; // of the entry itself; 0 for folders
    // Why the entry could not be examined, or for a folder why its contents
    // could not be read in full (its kind and size are then unreliable); 0 when fine.
    int error = 0;
};

namespace detail {

struct Child
{
    std::string name;
    bool isDirectory;
    bool isSymlink;
    qint64 size;
    int error;
};

inline bool isHiddenName(const char *name)
{
    return name[0] == '.';
}

// Reads one folder into a list. Returns 0, or the errno that stopped the read.
inline int readChildren(int folder, bool includeHidden, std::vector<Child> &children)
{
    return DirectoryReader::forEachEntry(folder, [&](const char *name, unsigned char type) {
        if (!includeHidden && isHiddenName(name))
            return;
        Child child{name, type == DT_DIR, type == DT_LNK, 0, 0};
        if (type != DT_DIR) {
            struct statx info;
            const unsigned mask = type == DT_UNKNOWN ? (STATX_TYPE | STATX_SIZE) : STATX_SIZE;
            if (statx(folder, name, AT_SYMLINK_NOFOLLOW | AT_NO_AUTOMOUNT, mask, &info) != 0) {
                if (errno == ENOENT)
                    return; // gone meanwhile
                child.error = errno;
            } else {
                if (type == DT_UNKNOWN) {
                    child.isDirectory = S_ISDIR(info.stx_mode);
                    child.isSymlink = S_ISLNK(info.stx_mode);
                }
                if (!child.isDirectory)
                    child.size = (info.stx_mask & STATX_SIZE) ? qint64(info.stx_size) : 0;
            }
        }
        children.push_back(std::move(child));
    });
}

template <typename Visit>
void walkChildren(int folder, std::vector<Child> &children, std::string &relativePath, bool includeHidden,
                  Visit &visit)
{
    const std::size_t base = relativePath.size();
    for (Child &child : children) {
        if (base > 0)
            relativePath += '/';
        relativePath += child.name;
        std::vector<Child> grandchildren;
        int opened = -1;
        if (child.isDirectory && child.error == 0) {
            opened = DirectoryReader::openFolderAt(folder, child.name.c_str());
            if (opened < 0 && errno == ENOENT) {
                relativePath.resize(base);
                continue;
            }
            if (opened < 0)
                child.error = errno;
        }
        const DirectoryReader::FileDescriptor subfolder(opened);
        // Read before the folder is visited, so its entry can say that it could not be read.
        if (subfolder.isValid())
            child.error = readChildren(subfolder.get(), includeHidden, grandchildren);
        Entry entry;
        entry.relativePath = relativePath;
        entry.name = std::string_view(relativePath).substr(relativePath.size() - child.name.size());
        entry.isDirectory = child.isDirectory;
        entry.isSymlink = child.isSymlink;
        entry.size = child.size;
        entry.error = child.error;
        visit(entry);
        if (subfolder.isValid())
            walkChildren(subfolder.get(), grandchildren, relativePath, includeHidden, visit);
        relativePath.resize(base);
    }
}

}

// Calls visit(const Entry &) for every entry below root, in walk order.
// Returns 0, or the errno that kept root itself from being read in full.
template <typename Visit>
int walk(const std::string &root, bool includeHidden, Visit &&visit)
{
    const DirectoryReader::FileDescriptor folder(open(root.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (!folder.isValid())
        return errno;
    std::vector<detail::Child> children;
    const int error = detail::readChildren(folder.get(), includeHidden, children);
    std::string relativePath;
    detail::walkChildren(folder.get(), children, relativePath, includeHidden, visit);
    return error;
}

}
