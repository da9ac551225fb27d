#include "services/local/DirectoryListing.h"

#include "platform/Collation.h"
#include "platform/DirectoryReader.h"
#include "platform/NativePath.h"
#include "platform/ParallelParts.h"
#include "platform/PathText.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstring>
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

// Entries per part of the stat pass: parts are handed out one by one, so a
// slow stretch of the folder does not hold up the others.
constexpr qsizetype statPartSize = 1024;

} // namespace

DirectoryListing::Result DirectoryListing::read(const QString &folderPath, bool includeHidden,
                                                const std::function<void()> &afterNames)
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
    if (afterNames)
        afterNames();

    // …then one statx per entry, spread over the worker threads: on big
    // folders the kernel's per-entry work is what takes the time.
    const QString prefix = folderPath.endsWith(QLatin1Char('/')) ? folderPath : folderPath + QLatin1Char('/');
    const qsizetype count = qsizetype(entries.size());
    result.items.resize(count);
    FileItem *items = result.items.data();
    std::atomic<bool> anyVanished = false;
    const int dirFd = dir.get();
    ParallelParts::run(int((count + statPartSize - 1) / statPartSize), [&](int part) {
        const qsizetype end = std::min(count, (part + 1) * statPartSize);
        for (qsizetype i = part * statPartSize; i < end; ++i) {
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
    const Collation::Ranking ranking = Collation::rank(
        int(items.size()), [&items](int i) { return QStringView(items.at(i).name); },
        Collation::NameOrder::caseInsensitive, [&items](int i) { return items.at(i).isDirectory ? 0 : 1; });
    QList<FileItem> sorted;
    sorted.reserve(items.size());
    for (const int position : ranking.order)
        sorted.append(std::move(items[position]));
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
