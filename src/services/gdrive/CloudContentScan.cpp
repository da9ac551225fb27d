/*
 * Walks a folder tree either to find out whether a file passes a test or to list the files whose
 * content isn't downloaded. anyFileBelow leaves the walk early by throwing from its callback,
 * while filesToDownload visits the entire tree. Both join the walker's relative paths to the
 * starting folder with childPath.
 */
#include "services/gdrive/CloudContentScan.h"

#include "platform/CloudItemProvider.h"
#include "services/local/DirectoryWalker.h"

#include <sys/stat.h>

namespace {

using CloudItemProvider::DownloadingStatus;

// Carries no data and has a type of its own, so the catch in anyFileBelow lets other exceptions
// through.
struct StopWalk
{
};

QByteArray childPath(const QByteArray &folder, std::string_view relative)
{
    return folder + '/' + QByteArray(relative.data(), qsizetype(relative.size()));
}

}

std::optional<bool> CloudContentScan::anyFileBelow(const QByteArray &folder, const std::atomic_bool &stopped,
                                                   const std::function<bool(const QByteArray &, std::string_view)> &test)
{
    bool found = false;
    bool interrupted = false;
    try {
        DirectoryWalker::walk(folder.toStdString(), true, [&](const DirectoryWalker::Entry &entry) {
            // Looked at once for each entry, so a stop takes effect at the next one, not during a
            // running test.
            if (stopped.load()) {
                interrupted = true;
                throw StopWalk{};
            }
            if (!entry.isDirectory && !entry.isSymlink && test(childPath(folder, entry.relativePath), entry.name)) {
                found = true;
                throw StopWalk{};
            }
        });
    } catch (const StopWalk &) {
    }
    // A match found before the stop was noticed still gives true.
    if (interrupted)
        return std::nullopt;
    return found;
}

QList<QByteArray> CloudContentScan::filesToDownload(const QByteArray &path)
{
    struct stat info;
    // stat follows links, so a link to a folder counts as a folder. A path that doesn't exist goes
    // into the branch below and gives an empty list.
    const bool isFolder = ::stat(path.constData(), &info) == 0 && S_ISDIR(info.st_mode);
    QList<QByteArray> files;
    if (!isFolder) {
        if (::stat(path.constData(), &info) == 0
            && CloudItemProvider::values(path).downloadingStatus == DownloadingStatus::notDownloaded)
            files << path;
        return files;
    }
    DirectoryWalker::walk(path.toStdString(), true, [&](const DirectoryWalker::Entry &entry) {
        if (entry.isDirectory || entry.error != 0)
            return;
        const QByteArray file = childPath(path, entry.relativePath);
        if (CloudItemProvider::values(file).downloadingStatus == DownloadingStatus::notDownloaded)
            files << file;
    });
    return files;
}
