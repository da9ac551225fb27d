#include "services/local/DirectoryListing.h"

#include "models/PathText.h"
#include "platform/Collation.h"

#include <QCollatorSortKey>
#include <QFile>
#include <QtConcurrent>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <numeric>
#include <optional>
#include <string>
#include <vector>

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

namespace {

struct RawEntry
{
    std::string name;
    unsigned char type;
};

// Splits [0, count) into ranges for the worker threads; small folders stay on the calling thread.
std::vector<std::pair<qsizetype, qsizetype>> chunks(qsizetype count)
{
    constexpr qsizetype chunkSize = 2048;
    std::vector<std::pair<qsizetype, qsizetype>> ranges;
    for (qsizetype begin = 0; begin < count; begin += chunkSize)
        ranges.emplace_back(begin, std::min(count, begin + chunkSize));
    return ranges;
}

template<typename Function>
void forEachChunk(qsizetype count, Function function)
{
    auto ranges = chunks(count);
    if (ranges.size() <= 1) {
        for (const auto &range : ranges)
            function(range);
        return;
    }
    // The calling thread takes part, so this is safe from a pool thread too.
    QtConcurrent::blockingMap(ranges, function);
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

    // First the names, in one pass of large reads…
    std::vector<RawEntry> entries;
    constexpr size_t bufferSize = 256 * 1024;
    std::unique_ptr<char[]> buffer(new char[bufferSize]);
    for (;;) {
        const long count = ::syscall(SYS_getdents64, dir.get(), buffer.get(), bufferSize);
        if (count < 0) {
            if (errno == EINTR)
                continue;
            result.errorNumber = errno;
            return result;
        }
        if (count == 0)
            break;
        for (long offset = 0; offset < count;) {
            const auto *entry = reinterpret_cast<const LinuxDirent64 *>(buffer.get() + offset);
            offset += entry->d_reclen;
            if (isDotOrDotDot(entry->d_name) || (!includeHidden && entry->d_name[0] == '.'))
                continue;
            entries.push_back({entry->d_name, entry->d_type});
        }
    }

    // …then one statx per entry, spread over the cores: on big folders the
    // kernel's per-entry work is what takes the time.
    const QString prefix = folderPath.endsWith(QLatin1Char('/')) ? folderPath : folderPath + QLatin1Char('/');
    std::vector<FileItem> items(entries.size());
    std::vector<char> present(entries.size(), 1);
    const int dirFd = dir.get();
    forEachChunk(qsizetype(entries.size()), [&](const std::pair<qsizetype, qsizetype> &range) {
        for (qsizetype i = range.first; i < range.second; ++i) {
            const RawEntry &raw = entries[size_t(i)];
            struct statx st {};
            const bool statted = ::statx(dirFd, raw.name.c_str(), AT_SYMLINK_NOFOLLOW | AT_NO_AUTOMOUNT,
                                         STATX_TYPE | STATX_SIZE | STATX_MTIME, &st)
                == 0;
            // An entry removed between the read and the stat is no longer part of the folder.
            if (!statted && errno == ENOENT) {
                present[size_t(i)] = 0;
                continue;
            }
            FileItem &item = items[size_t(i)];
            item.name = QFile::decodeName(QByteArray::fromRawData(raw.name.data(), qsizetype(raw.name.size())));
            item.id = prefix + item.name;
            item.isHidden = raw.name.front() == '.';
            if (statted) {
                item.isDirectory = S_ISDIR(st.stx_mode);
                item.size = item.isDirectory ? 0 : qint64(st.stx_size);
                if (st.stx_mask & STATX_MTIME)
                    item.modificationDate = qint64(st.stx_mtime.tv_sec) * 1000 + st.stx_mtime.tv_nsec / 1000000;
            } else {
                item.isDirectory = raw.type == DT_DIR;
            }
        }
    });

    result.items.reserve(qsizetype(items.size()));
    for (size_t i = 0; i < items.size(); ++i) {
        if (present[i])
            result.items.append(std::move(items[i]));
    }
    return result;
}

void DirectoryListing::sortFoldersFirst(QList<FileItem> &items)
{
    // Sort keys are computed once per name (in parallel, one collator per
    // thread), so the sort itself only compares bytes.
    std::vector<std::optional<QCollatorSortKey>> keys(size_t(items.size()));
    forEachChunk(items.size(), [&](const std::pair<qsizetype, qsizetype> &range) {
        const QCollator &collator = Collation::caseInsensitiveCollator();
        for (qsizetype i = range.first; i < range.second; ++i)
            keys[size_t(i)].emplace(collator.sortKey(items.at(i).name));
    });

    std::vector<qsizetype> order(size_t(items.size()));
    std::iota(order.begin(), order.end(), 0);
    std::stable_sort(order.begin(), order.end(), [&](qsizetype a, qsizetype b) {
        const bool aDir = items.at(a).isDirectory;
        const bool bDir = items.at(b).isDirectory;
        if (aDir != bDir)
            return aDir;
        return keys[size_t(a)]->compare(*keys[size_t(b)]) < 0;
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
