/*
 * Reads folders and mounts with blocking system calls in plain functions, which the two coroutines
 * run on a shared worker pool and await. A child listing goes through two stages: one job reads
 * and sorts the subfolders, then a separate probe job for each of them finds out whether it can be
 * expanded. Failures travel as an errno value beside the list until a caller turns them into a
 * FileOperationError.
 */
#include "services/local/LocalFolderTreeProvider.h"

#include "models/FolderTreeItem.h"
#include "platform/Collation.h"
#include "platform/DirectoryReader.h"
#include "platform/NativePath.h"
#include "platform/PathText.h"
#include "platform/VolumeEjector.h"
#include "platform/Volumes.h"
#include "platform/WorkerThreads.h"
#include "services/local/DirectoryListing.h"
#include "services/local/FileOperationError.h"

#include <QCoroFuture>
#include <QDir>
#include <QThreadPool>
#include <QtConcurrent>

#include <algorithm>
#include <cstring>

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>

namespace {

// An entry the directory read could not type is asked about once, without following links.
bool isFolderEntry(int folder, const char *name, unsigned char type)
{
    // A symbolic link comes typed as DT_LNK, so it is turned down here without a further call,
    // even when it points at a folder.
    if (type != DT_UNKNOWN)
        return type == DT_DIR;
    struct statx st {};
    // The name is looked up relative to the open descriptor, so no path is built. An entry that
    // vanished or can't be queried counts as no folder instead of failing the whole listing.
    return ::statx(folder, name, AT_SYMLINK_NOFOLLOW | AT_NO_AUTOMOUNT, STATX_TYPE, &st) == 0
        && S_ISDIR(st.stx_mode);
}

struct Listing
{
    QList<FolderInfo> folders;
    // 0 means the folder was read to its end. With another value the list may hold just the
    // entries met before the failure, so check this before using it.
    int errorNumber = 0;
};

Listing readSubfolders(const QString &path, bool showHiddenFiles)
{
    Listing listing;
    const DirectoryReader::FileDescriptor dir(
        ::open(NativePath::encode(path).constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (!dir.isValid()) {
        listing.errorNumber = errno;
        return listing;
    }
    listing.errorNumber = DirectoryReader::forEachEntry(dir.get(), [&](const char *name, unsigned char type) {
        // The hidden test comes first, so a skipped dot entry of unknown type costs no statx.
        if ((name[0] == '.' && !showHiddenFiles) || !isFolderEntry(dir.get(), name, type))
            return;
        const QString decoded = NativePath::decode(name);
        const QString folderPath = PathText::child(path, decoded);
        listing.folders.append(FolderInfo{folderPath, decoded, folderPath, std::nullopt, false});
    });
    if (listing.errorNumber != 0)
        return listing;
    std::stable_sort(listing.folders.begin(), listing.folders.end(), [](const FolderInfo &a, const FolderInfo &b) {
        return Collation::localizedCaseInsensitiveCompare(a.name, b.name) < 0;
    });
    return listing;
}

}

LocalFolderTreeProvider::LocalFolderTreeProvider(bool showHiddenFiles)
    : LocalFolderTreeProvider(showHiddenFiles, &LocalFolderTreeProvider::containsSubfolder)
{
}

LocalFolderTreeProvider::LocalFolderTreeProvider(bool showHiddenFiles, Probe probe)
    : m_showHiddenFiles(showHiddenFiles)
    , m_probe(std::move(probe))
{
}

QThreadPool &LocalFolderTreeProvider::workers()
{
    // Initialised once even when several threads arrive together, so the limit of eight is shared
    // by all providers in the process.
    static QThreadPool &pool = newWorkerPool(maxConcurrentCalls);
    return pool;
}

QList<FolderInfo> LocalFolderTreeProvider::listSubfolders(const QString &path, bool showHiddenFiles)
{
    Listing listing = readSubfolders(path, showHiddenFiles);
    if (listing.errorNumber != 0)
        throw FileOperationError(DirectoryListing::failureDescription(path, listing.errorNumber),
                                 listing.errorNumber);
    return std::move(listing.folders);
}

bool LocalFolderTreeProvider::containsSubfolder(const QString &path, bool showHiddenFiles)
{
    const DirectoryReader::FileDescriptor dir(
        ::open(NativePath::encode(path).constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (!dir.isValid())
        return false;
    bool found = false;
    DirectoryReader::forEachEntry(dir.get(), [&](const char *name, unsigned char type) {
        // Once a subfolder is found, later entries return here and are not queried for their type.
        if (found || (name[0] == '.' && !showHiddenFiles))
            return;
        found = isFolderEntry(dir.get(), name, type);
    });
    return found;
}

QList<FolderInfo> LocalFolderTreeProvider::currentRoots()
{
    QList<FolderInfo> roots;
    QStringList seen;
    const auto add = [&](const QString &path, const QString &name, bool ejectable) {
        // The first entry for a path wins. A mounted volume at "/" is dropped because the root was
        // added before it, which keeps the root's display name and leaves it not ejectable.
        if (seen.contains(path))
            return;
        seen.append(path);
        roots.append(FolderInfo{path, name, path, std::nullopt, ejectable});
    };
    // Home first: the folders people open most are found there, not under "/".
    const QString home = PathText::withoutTrailingSlashes(QDir::homePath());
    // A home of "/" is left to the next add, which gives it the root's name; a home that doesn't
    // exist is left out.
    if (home != QLatin1String("/") && QFileInfo(home).isDir())
        add(home, PathText::lastComponent(home), false);
    add(QStringLiteral("/"), FolderTreeItem::rootDisplayName(), false);
    for (const Volumes::Volume &volume : Volumes::mounted())
        add(volume.rootPath, volume.name, VolumeEjector::isEjectable(volume));
    return roots;
}

QCoro::Task<QList<FolderInfo>> LocalFolderTreeProvider::roots()
{
    QFuture<QList<FolderInfo>> reading = QtConcurrent::run(&workers(), &LocalFolderTreeProvider::currentRoots);
    co_return co_await reading;
}

QCoro::Task<QList<FolderInfo>> LocalFolderTreeProvider::children(QString path)
{
    // The jobs capture copies of the path, this flag and the probe, never the provider itself.
    const bool showHidden = m_showHiddenFiles;
    // The job is bound apart: GCC 12 destroys a temporary of a co_await expression twice.
    QFuture<Listing> reading = QtConcurrent::run(&workers(), [path, showHidden] { return readSubfolders(path, showHidden); });
    Listing listing = co_await reading;
    if (listing.errorNumber != 0)
        throw FileOperationError(DirectoryListing::failureDescription(path, listing.errorNumber),
                                 listing.errorNumber);
    // Each probe is its own job in the pool, so probes and listings together
    // never run more than eight at once, started in list order.
    const Probe probe = m_probe;
    // The future at position i belongs to the folder at position i, so the list must not be sorted
    // or changed until the answers are stored.
    std::vector<QFuture<bool>> probes;
    probes.reserve(size_t(listing.folders.size()));
    for (const FolderInfo &folder : std::as_const(listing.folders)) {
        const QString folderPath = folder.path;
        // All probes are queued before the first is awaited, which is what lets them overlap: of
        // 20 subfolders on an idle pool, 8 are probed at once and 12 wait for a free worker.
        probes.push_back(QtConcurrent::run(&workers(), [probe, folderPath, showHidden] {
            return probe(folderPath, showHidden);
        }));
    }
    // Awaiting in list order loses nothing, as a probe that finishes early keeps its answer in its
    // future. The list is returned only after the slowest probe is done.
    for (size_t i = 0; i < probes.size(); ++i)
        listing.folders[qsizetype(i)].hasSubfolders = co_await probes[i];
    co_return std::move(listing.folders);
}
