#include "services/local/DirectoryListing.h"

#include "platform/Collation.h"
#include "platform/DirectoryReader.h"
#include "platform/NativePath.h"
#include "platform/ParallelParts.h"
#include "platform/PathText.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <memory>
#include <vector>

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// A run of a folder's names as they were read, packed into one buffer
// (NUL-terminated each), and the items made of them.
struct Batch
{
    std::vector<char> names;
    std::vector<size_t> offsets;
    std::vector<unsigned char> types;
    std::vector<FileItem> items;
    size_t kept = 0; // items left after those that vanished

    size_t size() const { return offsets.size(); }
    const char *name(size_t i) const { return names.data() + offsets[i]; }
};

// Names per batch: each is statted by a worker while the folder is read on,
// and batches are handed out one by one, so a slow stretch of the folder does
// not hold up the others.
constexpr size_t batchSize = 1024;

// One statx per entry of the batch, relative to the folder's descriptor.
void statBatch(Batch &batch, int sharedFolder, const QString &prefix)
{
    // A descriptor of its own: threads that look names up through one open
    // file all count references on it, and wait on each other for that.
    const DirectoryReader::FileDescriptor own(::openat(sharedFolder, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    const int folder = own.isValid() ? own.get() : sharedFolder;
    batch.items.resize(batch.size());
    for (size_t i = 0; i < batch.size(); ++i) {
        const char *rawName = batch.name(i);
        FileItem &item = batch.items[i];
        struct statx st {};
        const bool statted = ::statx(folder, rawName, AT_SYMLINK_NOFOLLOW | AT_NO_AUTOMOUNT,
                                     STATX_TYPE | STATX_SIZE | STATX_MTIME, &st)
            == 0;
        // An entry removed between the read and the stat is no longer part of the folder.
        if (!statted && errno == ENOENT)
            continue; // left with an empty id, dropped when the batches are joined
        ++batch.kept;
        item.name = NativePath::decode(rawName);
        // Copied, not shared: threads that share one string all count
        // references on it, and wait on each other for that.
        item.id.reserve(prefix.size() + item.name.size());
        item.id.append(QStringView(prefix)).append(QStringView(item.name));
        item.isHidden = rawName[0] == '.';
        if (statted) {
            item.isDirectory = S_ISDIR(st.stx_mode);
            item.size = item.isDirectory ? 0 : qint64(st.stx_size);
            // Only a link costs a second stat: its target decides whether it opens as a folder.
            if (S_ISLNK(st.stx_mode)) {
                item.isSymbolicLink = true;
                item.linksToFolder = FileItem::linkTargetIsFolder(folder, rawName);
            }
            if (st.stx_mask & STATX_MTIME)
                item.modificationDate = qint64(st.stx_mtime.tv_sec) * 1000 + st.stx_mtime.tv_nsec / 1000000;
        } else {
            item.isDirectory = batch.types[i] == DT_DIR;
            item.isSymbolicLink = batch.types[i] == DT_LNK;
        }
    }
}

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

    // The names come in large reads; each full batch of them goes to the
    // workers for its statx calls while the next is read: on big folders the
    // kernel's per-entry work is what takes the time.
    const QString prefix = folderPath.endsWith(QLatin1Char('/')) ? folderPath : folderPath + QLatin1Char('/');
    const int folder = dir.get();
    std::vector<std::unique_ptr<Batch>> batches;
    ParallelParts::Queue stats;
    bool hookRan = !afterNames;
    const auto handOver = [&] {
        if (!hookRan) {
            afterNames();
            hookRan = true;
        }
        stats.add([batch = batches.back().get(), folder, &prefix] { statBatch(*batch, folder, prefix); });
    };
    const int readError = DirectoryReader::forEachEntry(folder, [&](const char *name, unsigned char type) {
        if (!includeHidden && name[0] == '.')
            return;
        if (batches.empty() || batches.back()->size() == batchSize) {
            if (!batches.empty())
                handOver();
            batches.push_back(std::make_unique<Batch>());
            batches.back()->names.reserve(batchSize * 32);
        }
        Batch &batch = *batches.back();
        batch.offsets.push_back(batch.names.size());
        batch.names.insert(batch.names.end(), name, name + std::strlen(name) + 1);
        batch.types.push_back(type);
    });
    if (readError == 0 && !batches.empty())
        handOver();
    stats.finish();
    if (readError != 0) {
        result.errorNumber = readError;
        return result;
    }

    // The batches joined in the order the folder gave them, without the entries that vanished.
    std::vector<qsizetype> start(batches.size() + 1, 0);
    for (size_t b = 0; b < batches.size(); ++b)
        start[b + 1] = start[b] + qsizetype(batches[b]->kept);
    result.items.resize(start.back());
    FileItem *items = result.items.data();
    ParallelParts::run(int(batches.size()), [&](int b) {
        FileItem *next = items + start[size_t(b)];
        for (FileItem &item : batches[size_t(b)]->items) {
            if (!item.id.isEmpty())
                *next++ = std::move(item);
        }
    });
    return result;
}

void DirectoryListing::sortFoldersFirst(QList<FileItem> &items)
{
    const Collation::Ranking ranking = Collation::rank(
        int(items.size()), [&items](int i) { return QStringView(items.at(i).name); },
        Collation::NameOrder::caseInsensitive, [&items](int i) { return items.at(i).opensAsFolder() ? 0 : 1; });
    const qsizetype count = items.size();
    QList<FileItem> sorted(count);
    // Detached here, before the threads share them.
    FileItem *from = items.data();
    FileItem *to = sorted.data();
    const int parts = ParallelParts::partCount(count, 8192);
    ParallelParts::run(parts, [&](int part) {
        const qsizetype end = count * (part + 1) / parts;
        for (qsizetype place = count * part / parts; place < end; ++place)
            to[place] = std::move(from[ranking.order[size_t(place)]]);
    });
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
