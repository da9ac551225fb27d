#include "services/local/DirectoryListing.h"

#include "models/PathText.h"
#include "platform/Collation.h"

#include <QCollatorSortKey>
#include <QFile>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <numeric>

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

namespace {

struct LinuxDirent64
{
    ino64_t d_ino;
    off64_t d_off;
    unsigned short d_reclen;
    unsigned char d_type;
    char d_name[];
};

class FileDescriptor
{
public:
    explicit FileDescriptor(int fd) : m_fd(fd) {}
    ~FileDescriptor()
    {
        if (m_fd >= 0)
            ::close(m_fd);
    }
    FileDescriptor(const FileDescriptor &) = delete;
    FileDescriptor &operator=(const FileDescriptor &) = delete;
    int get() const { return m_fd; }

private:
    int m_fd;
};

bool isDotOrDotDot(const char *name)
{
    return name[0] == '.' && (name[1] == '\0' || (name[1] == '.' && name[2] == '\0'));
}

} // namespace

DirectoryListing::Result DirectoryListing::read(const QString &folderPath, bool includeHidden)
{
    Result result;
    const FileDescriptor dir(::open(QFile::encodeName(folderPath).constData(),
                                    O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (dir.get() < 0) {
        result.errorNumber = errno;
        return result;
    }

    const QString prefix = folderPath.endsWith(QLatin1Char('/')) ? folderPath : folderPath + QLatin1Char('/');
    // Large reads keep the number of getdents64 calls small on big folders.
    constexpr size_t bufferSize = 256 * 1024;
    std::unique_ptr<char[]> buffer(new char[bufferSize]);
    for (;;) {
        const long count = ::syscall(SYS_getdents64, dir.get(), buffer.get(), bufferSize);
        if (count < 0) {
            if (errno == EINTR)
                continue;
            result.errorNumber = errno;
            result.items.clear();
            return result;
        }
        if (count == 0)
            break;
        for (long offset = 0; offset < count;) {
            const auto *entry = reinterpret_cast<const LinuxDirent64 *>(buffer.get() + offset);
            offset += entry->d_reclen;
            const char *rawName = entry->d_name;
            if (isDotOrDotDot(rawName))
                continue;
            if (!includeHidden && rawName[0] == '.')
                continue;

            struct statx st {};
            const bool statted = ::statx(dir.get(), rawName, AT_SYMLINK_NOFOLLOW | AT_NO_AUTOMOUNT,
                                         STATX_TYPE | STATX_SIZE | STATX_MTIME, &st)
                == 0;
            // An entry removed between the read and the stat is no longer part of the folder.
            if (!statted && errno == ENOENT)
                continue;

            const QString name = QFile::decodeName(rawName);
            FileItem item;
            item.id = prefix + name;
            item.name = name;
            item.isHidden = rawName[0] == '.';
            if (statted) {
                item.isDirectory = S_ISDIR(st.stx_mode);
                item.size = item.isDirectory ? 0 : qint64(st.stx_size);
                if (st.stx_mask & STATX_MTIME)
                    item.modificationDate = qint64(st.stx_mtime.tv_sec) * 1000 + st.stx_mtime.tv_nsec / 1000000;
            } else {
                item.isDirectory = entry->d_type == DT_DIR;
            }
            result.items.append(std::move(item));
        }
    }
    return result;
}

void DirectoryListing::sortFoldersFirst(QList<FileItem> &items)
{
    // Sort keys are computed once per name, so the sort itself only compares bytes.
    const QCollator &collator = Collation::caseInsensitiveCollator();
    std::vector<QCollatorSortKey> keys;
    keys.reserve(size_t(items.size()));
    for (const FileItem &item : std::as_const(items))
        keys.push_back(collator.sortKey(item.name));

    std::vector<qsizetype> order(size_t(items.size()));
    std::iota(order.begin(), order.end(), 0);
    std::stable_sort(order.begin(), order.end(), [&](qsizetype a, qsizetype b) {
        const bool aDir = items.at(a).isDirectory;
        const bool bDir = items.at(b).isDirectory;
        if (aDir != bDir)
            return aDir;
        return keys[size_t(a)].compare(keys[size_t(b)]) < 0;
    });

    QList<FileItem> sorted;
    sorted.reserve(items.size());
    for (qsizetype index : order)
        sorted.append(std::move(items[index]));
    items = std::move(sorted);
}

QString DirectoryListing::failureDescription(const QString &folderPath, int errorNumber)
{
    const QString name = PathText::lastComponent(folderPath);
    switch (errorNumber) {
    case ENOENT:
        return QStringLiteral("The folder “%1” doesn’t exist.").arg(name);
    case ENOTDIR:
        return QStringLiteral("“%1” is not a folder.").arg(name);
    case EACCES:
    case EPERM:
        return QStringLiteral("The folder “%1” couldn’t be opened because you don’t have permission to see its contents.")
            .arg(name);
    default:
        return QStringLiteral("The folder “%1” couldn’t be opened: %2.")
            .arg(name, QString::fromLocal8Bit(std::strerror(errorNumber)));
    }
}
