#include "services/local/DirectoryListing.h"

#include "platform/PathText.h"
#include "platform/Collation.h"
#include "platform/DirectoryReader.h"
#include "platform/NativePath.h"

#include <QCollatorSortKey>
#include <QtConcurrent>

#include <algorithm>
#include <array>
#include <atomic>
#include <cerrno>
#include <cstring>
#include <numeric>
#include <optional>
#include <vector>

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// The names of one folder, packed into one buffer (NUL-terminated each).
struct RawEntries
{
    std::vector<char> names;
    std::vector<size_t> offsets;
    std::vector<unsigned char> types;

    size_t size() const { return offsets.size(); }
    const char *name(size_t i) const { return names.data() + offsets[i]; }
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
    const DirectoryReader::FileDescriptor dir(::open(NativePath::encode(folderPath).constData(),
                                    O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (dir.get() < 0) {
        result.errorNumber = errno;
        return result;
    }

    // First the names, in one pass of large reads…
    RawEntries entries;
    const int readError = DirectoryReader::forEachEntry(dir.get(), [&](const char *name, unsigned char type) {
        if (!includeHidden && name[0] == '.')
            return;
        entries.offsets.push_back(entries.names.size());
        entries.names.insert(entries.names.end(), name, name + std::strlen(name) + 1);
        entries.types.push_back(type);
    });
    if (readError != 0) {
        result.errorNumber = readError;
        return result;
    }

    // …then one statx per entry, spread over the cores: on big folders the
    // kernel's per-entry work is what takes the time.
    const QString prefix = folderPath.endsWith(QLatin1Char('/')) ? folderPath : folderPath + QLatin1Char('/');
    result.items.resize(qsizetype(entries.size()));
    FileItem *items = result.items.data();
    std::atomic<bool> anyVanished = false;
    const int dirFd = dir.get();
    forEachChunk(qsizetype(entries.size()), [&](const std::pair<qsizetype, qsizetype> &range) {
        for (qsizetype i = range.first; i < range.second; ++i) {
            const char *rawName = entries.name(size_t(i));
            FileItem &item = items[i];
            struct statx st {};
            const bool statted = ::statx(dirFd, rawName, AT_SYMLINK_NOFOLLOW | AT_NO_AUTOMOUNT,
                                         STATX_TYPE | STATX_SIZE | STATX_MTIME, &st)
                == 0;
            // An entry removed between the read and the stat is no longer part of the folder.
            if (!statted && errno == ENOENT) {
                anyVanished = true;
                continue; // left with an empty id, dropped below
            }
            item.name = NativePath::decode(rawName);
            item.id = prefix + item.name;
            item.isHidden = rawName[0] == '.';
            if (statted) {
                item.isDirectory = S_ISDIR(st.stx_mode);
                item.size = item.isDirectory ? 0 : qint64(st.stx_size);
                if (st.stx_mask & STATX_MTIME)
                    item.modificationDate = qint64(st.stx_mtime.tv_sec) * 1000 + st.stx_mtime.tv_nsec / 1000000;
            } else {
                item.isDirectory = entries.types[size_t(i)] == DT_DIR;
            }
        }
    });
    if (anyVanished)
        result.items.removeIf([](const FileItem &item) { return item.id.isEmpty(); });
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
    const auto before = [&](qsizetype a, qsizetype b) {
        const bool aDir = items.at(a).isDirectory;
        const bool bDir = items.at(b).isDirectory;
        if (aDir != bDir)
            return aDir;
        return keys[size_t(a)]->compare(*keys[size_t(b)]) < 0;
    };
    // Sorted in parallel parts, then merged pairwise; stable, as the parts keep their order.
    auto ranges = chunks(qsizetype(order.size()));
    forEachChunk(qsizetype(order.size()), [&](const std::pair<qsizetype, qsizetype> &range) {
        std::stable_sort(order.begin() + range.first, order.begin() + range.second, before);
    });
    while (ranges.size() > 1) {
        std::vector<std::pair<qsizetype, qsizetype>> merged;
        std::vector<std::array<qsizetype, 3>> merges;
        for (size_t i = 0; i + 1 < ranges.size(); i += 2) {
            merges.push_back({ranges[i].first, ranges[i].second, ranges[i + 1].second});
            merged.emplace_back(ranges[i].first, ranges[i + 1].second);
        }
        if (ranges.size() % 2)
            merged.push_back(ranges.back());
        QtConcurrent::blockingMap(merges, [&](const std::array<qsizetype, 3> &merge) {
            std::inplace_merge(order.begin() + merge[0], order.begin() + merge[1], order.begin() + merge[2], before);
        });
        ranges = std::move(merged);
    }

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
