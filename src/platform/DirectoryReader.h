#pragma once

#include <cerrno>
#include <cstddef>
#include <memory>

#include <fcntl.h>
#include <sys/syscall.h>
#include <sys/types.h>
#include <unistd.h>

// The raw directory reading that listings, folder walks and sizes share:
// large getdents64 reads instead of one readdir call per entry, which is
// what keeps folders of 100,000 entries quick.
namespace DirectoryReader {

// Owns a descriptor and closes it on every way out.
class FileDescriptor
{
public:
    explicit FileDescriptor(int fd) : m_fd(fd) {}
    ~FileDescriptor() { close(); }
    FileDescriptor(const FileDescriptor &) = delete;
    FileDescriptor &operator=(const FileDescriptor &) = delete;

    int get() const { return m_fd; }
    bool isValid() const { return m_fd >= 0; }
    // Hands the descriptor over to the caller, who closes it.
    int release()
    {
        const int fd = m_fd;
        m_fd = -1;
        return fd;
    }
    // Closes now, for callers that must see close()'s own result (delayed write errors).
    int close()
    {
        const int fd = m_fd;
        m_fd = -1;
        return fd >= 0 ? ::close(fd) : 0;
    }

private:
    int m_fd;
};

// Opens a folder for reading, relative to parent (AT_FDCWD for a path), never
// through a link, and without marking it read where the owner may say so.
inline int openFolderAt(int parent, const char *name)
{
    const int flags = O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC;
    const int opened = openat(parent, name, flags | O_NOATIME);
    // O_NOATIME is for the owner only.
    return opened >= 0 || errno != EPERM ? opened : openat(parent, name, flags);
}

inline bool isDotOrDotDot(const char *name)
{
    return name[0] == '.' && (name[1] == '\0' || (name[1] == '.' && name[2] == '\0'));
}

namespace detail {
struct Record
{
    ino64_t inode;
    off64_t offset;
    unsigned short length;
    unsigned char type;
    char name[];
};
}

// Calls visit(const char *name, unsigned char type) for every entry of an open
// folder except "." and ".."; type is a DT_ value (DT_UNKNOWN where the file
// system does not say). Returns 0, or the errno that stopped the read. The read
// buffer belongs to the thread, so visit must not read another folder itself.
template <typename Visit>
int forEachEntry(int folder, Visit &&visit)
{
    constexpr std::size_t bufferSize = 256 * 1024;
    // Made the first time a thread reads a folder here. A buffer held in
    // thread-local storage itself would be cleared (and made resident) for
    // every thread the process starts, reading or not.
    static thread_local std::unique_ptr<char[]> owned;
    if (!owned)
        owned = std::make_unique_for_overwrite<char[]>(bufferSize);
    char *const buffer = owned.get();
    for (;;) {
        const long count = ::syscall(SYS_getdents64, folder, buffer, bufferSize);
        if (count < 0) {
            if (errno == EINTR)
                continue;
            return errno;
        }
        if (count == 0)
            return 0;
        for (long offset = 0; offset < count;) {
            const auto *record = reinterpret_cast<const detail::Record *>(buffer + offset);
            offset += record->length;
            if (!isDotOrDotDot(record->name))
                visit(static_cast<const char *>(record->name), record->type);
        }
    }
}

}
