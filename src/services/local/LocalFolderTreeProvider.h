#pragma once

#include "models/FolderTreeProvider.h"

#include <functional>

class QThreadPool;

// The folder tree of the local disks: the home folder, the root file system
// and the mounted volumes the user thinks of as disks, then the subfolders of
// any folder. Every disk call runs on the provider's workers, never on the
// calling thread, and at most eight run at once, so a dead network mount
// holds up only the folders below it. Links to folders are not folders here.
class LocalFolderTreeProvider : public FolderTreeProvider
{
public:
    static constexpr int maxConcurrentCalls = 8;
    // Whether a folder holds a subfolder; run on a worker.
    using Probe = std::function<bool(const QString &folderPath, bool showHiddenFiles)>;

    explicit LocalFolderTreeProvider(bool showHiddenFiles);
    // With another probe, so tests can watch how the probes are spread.
    LocalFolderTreeProvider(bool showHiddenFiles, Probe probe);

    bool showHiddenFiles() const { return m_showHiddenFiles; }

    QCoro::Task<QList<FolderInfo>> roots() override;
    QCoro::Task<QList<FolderInfo>> children(QString path) override;

    // The subfolders of a folder, sorted by name without regard to case (equal
    // names keep the order the disk gave), hasSubfolders not yet known.
    // Throws FileOperationError when the folder cannot be listed.
    static QList<FolderInfo> listSubfolders(const QString &path, bool showHiddenFiles);
    // Looks at the folder's own entries only and stops at the first subfolder;
    // a folder that cannot be opened has none.
    static bool containsSubfolder(const QString &path, bool showHiddenFiles);
    // The roots as the mount table and the home folder give them.
    static QList<FolderInfo> currentRoots();

    // The pool every local tree's disk calls run on; it lives for the process,
    // so a worker stuck on a dead mount never blocks the one who drops it.
    static QThreadPool &workers();

private:
    bool m_showHiddenFiles;
    Probe m_probe;
};
