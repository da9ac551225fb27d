#include "services/local/FileCopyPlan.h"

#include "platform/DirectoryReader.h"
#include "platform/NativePath.h"
#include "platform/PathText.h"
#include "platform/WorkerThreads.h"
#include "services/local/DirectoryWalker.h"
#include "services/local/FileCopier.h"
#include "services/local/FileOperationError.h"

#include <QFile>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <deque>
#include <exception>
#include <limits>
#include <mutex>
#include <optional>
#include <string>
#include <system_error>
#include <thread>
#include <vector>

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>

namespace {

using DirectoryReader::FileDescriptor;

QString displayPath(const QString &folder, const QByteArray &relativePath)
{
    return relativePath.isEmpty() ? folder : PathText::child(folder, NativePath::decode(relativePath));
}

// The owner of the copy stopped it: what it wrote goes, quietly.
FileOperationError stoppedError()
{
    return FileOperationError(QStringLiteral("The copy was stopped."), ECANCELED);
}

QByteArray parentOf(const QByteArray &relativePath)
{
    const qsizetype slash = relativePath.lastIndexOf('/');
    return slash < 0 ? QByteArray() : relativePath.left(slash);
}

// Runs copy(progress) for one item and counts its bytes; items of
// largeFileSize or more also report the bytes written while they copy.
template <typename Copy>
void copyCounting(ByteProgressReporter &reporter, qint64 size, Copy &&copy)
{
    if (size < FileCopyPlan::largeFileSize) {
        copy(FileCopier::Progress());
        reporter.addCompleted(size);
        return;
    }
    const quint64 token = reporter.beginFile();
    try {
        copy(FileCopier::Progress([&reporter, token, size](qint64 written) {
            reporter.updateInFlight(token, std::min(written, size));
        }));
    } catch (...) {
        reporter.abandonFile(token);
        throw;
    }
    reporter.finishFile(token, size);
}

// One folder of the copy: its source and target descriptors, and how much
// of it is still to be written.
struct Folder
{
    FileDescriptor source;
    FileDescriptor target;
    Folder *parent;
    // One for the walk while it may still add entries, plus one per entry not yet finished.
    std::atomic<int> pending = 1;
    // Guarded by the copy's lock: the files handed out and not yet taken,
    // and how many threads are copying files into the folder now.
    std::deque<qsizetype> waiting;
    int copying = 0;

    Folder(int sourceDescriptor, int targetDescriptor, Folder *parentFolder)
        : source(sourceDescriptor), target(targetDescriptor), parent(parentFolder)
    {
    }
};

// The files of a folder plan are copied by several threads: the walk
// over the plan, on the calling thread, creates the folders in plan order
// and hands out the files; a folder gets its permissions and times once
// everything inside it is written. A thread takes its next file from the
// folder the fewest threads are writing into: creations in one folder
// wait for each other on the folder's lock, so threads spread over the
// folders handed out rather than crowd into one. The walk holds a bounded number of
// files waiting and of folders open, and copies waiting files itself when
// the queue is full, so with one thread it is a plain sequential copy in
// plan order. A failure stops everything after it in plan order; what
// was handed out before it still runs, so the failure thrown (after the
// threads have stopped) is the first in plan order, as in a sequential
// copy. No file is left half written.
class FolderCopy
{
public:
    FolderCopy(const FileCopyPlan &plan, const QString &sourcePath, ByteProgressReporter &reporter,
               const std::atomic_bool *stop)
        : m_plan(plan), m_sourcePath(sourcePath), m_reporter(reporter), m_stop(stop)
    {
    }

    // Takes the descriptors of the source folder and of the created target folder.
    void run(int sourceRoot, int targetRoot)
    {
        std::vector<Folder *> chain{new Folder(sourceRoot, targetRoot, nullptr)};
        std::vector<QByteArray> chainPaths{QByteArray()};
        m_openFolders = 1;
        startWorkers();
        qsizetype index = 0;
        try {
            for (; index < m_plan.entries.size() && !stopsAt(index); ++index) {
                const FileCopyPlan::Entry &entry = m_plan.entries.at(index);
                const QByteArray parent = parentOf(entry.relativePath);
                while (chain.size() > 1 && chainPaths.back() != parent) {
                    release(chain.back());
                    chain.pop_back();
                    chainPaths.pop_back();
                }
                if (chainPaths.back() != parent)
                    throw FileCopier::copyError(ENOENT, displayPath(m_sourcePath, entry.relativePath));
                if (entry.error) {
                    // Examining an item needs the right to enter its folder: that folder is what cannot be copied.
                    throw FileCopier::copyError(entry.error, displayPath(m_sourcePath, entry.isDirectory ? entry.relativePath : parent));
                }
                if (isStopped())
                    throw stoppedError();
                Folder *folder = chain.back();
                if (!entry.isDirectory) {
                    folder->pending.fetch_add(1, std::memory_order_relaxed);
                    dispatch(folder, index);
                    continue;
                }
                waitForFolderRoom(chain.size());
                const QByteArray name = nameOf(entry.relativePath);
                const QString display = displayPath(m_sourcePath, entry.relativePath);
                FileDescriptor sub(FileCopier::openFolderAt(folder->source.get(), name));
                if (!sub.isValid())
                    throw FileCopier::copyError(errno, display);
                const int copy = FileCopier::createFolderAt(folder->target.get(), name, display);
                folder->pending.fetch_add(1, std::memory_order_relaxed);
                chain.push_back(new Folder(sub.release(), copy, folder));
                chainPaths.push_back(entry.relativePath);
                {
                    const std::lock_guard lock(m_lock);
                    ++m_openFolders;
                }
                FileCopier::checkpoint("copied", entry.relativePath);
            }
        } catch (...) {
            fail(index, std::current_exception());
        }
        while (!chain.empty()) {
            release(chain.back());
            chain.pop_back();
        }
        finishWorkers();
        if (m_failure)
            std::rethrow_exception(m_failure);
    }

private:
    struct Task
    {
        Folder *folder;
        qsizetype index;
    };

    // With m_lock held and a file waiting: takes it from the folder the
    // fewest threads copy into, the earliest handed out on a tie.
    Task takeLocked()
    {
        auto chosen = m_ready.begin();
        for (auto folder = m_ready.begin(); folder != m_ready.end() && (*chosen)->copying > 0; ++folder) {
            if ((*folder)->copying < (*chosen)->copying)
                chosen = folder;
        }
        Folder *folder = *chosen;
        const Task task{folder, folder->waiting.front()};
        folder->waiting.pop_front();
        ++folder->copying;
        --m_waiting;
        if (folder->waiting.empty())
            m_ready.erase(chosen);
        return task;
    }

    // Copies a taken file and gives its place back.
    void copyTaken(const Task &task)
    {
        copyFile(task);
        {
            const std::lock_guard lock(m_lock);
            --task.folder->copying;
        }
        release(task.folder);
    }

    static QByteArray nameOf(const QByteArray &relativePath)
    {
        return relativePath.mid(relativePath.lastIndexOf('/') + 1);
    }

    void startWorkers()
    {
        qsizetype files = 0;
        for (const FileCopyPlan::Entry &entry : m_plan.entries)
            files += entry.isDirectory ? 0 : 1;
        // The calling thread copies too; a handful of files is not worth a thread each.
        const qsizetype helpers = std::clamp<qsizetype>(files / 4, 0, workerThreadCount() - 1);
        try {
            for (qsizetype i = 0; i < helpers; ++i)
                m_workers.emplace_back([this] { work(); });
        } catch (const std::system_error &) {
            // Out of threads: those that started do the work.
        }
        // Enough files waiting that every thread finds a folder of its own.
        m_capacity = m_workers.size() * 256;
    }

    void finishWorkers()
    {
        {
            const std::lock_guard lock(m_lock);
            m_closed = true;
        }
        m_workAvailable.notify_all();
        runQueuedWhile([] { return true; }); // helps to the end rather than wait idle
        for (std::thread &worker : m_workers)
            worker.join();
        m_workers.clear();
    }

    // Copies waiting files on this thread while there are some and goOn()
    // (asked with m_lock held) allows; returns with m_lock released.
    template <typename GoOn>
    void runQueuedWhile(GoOn &&goOn)
    {
        std::unique_lock lock(m_lock);
        while (m_waiting > 0 && goOn()) {
            const Task task = takeLocked();
            lock.unlock();
            copyTaken(task);
            lock.lock();
        }
    }

    void dispatch(Folder *folder, qsizetype index)
    {
        if (m_workers.empty()) {
            copyFile({folder, index});
            release(folder);
            return;
        }
        // A full queue is worked off here rather than waited on.
        runQueuedWhile([this] { return m_waiting >= m_capacity; });
        {
            const std::lock_guard lock(m_lock);
            folder->waiting.push_back(index);
            if (folder->waiting.size() == 1)
                m_ready.push_back(folder);
            ++m_waiting;
        }
        m_workAvailable.notify_one();
    }

    // Folders in the chain finish only once the walk leaves them: they do not count against the bound.
    void waitForFolderRoom(std::size_t held)
    {
        const auto full = [this, held] { return m_openFolders >= held + maxFinishingFolders; };
        for (;;) {
            runQueuedWhile(full);
            std::unique_lock lock(m_lock);
            if (!full())
                return;
            if (m_waiting == 0)
                m_folderFinished.wait(lock);
        }
    }

    void work()
    {
        std::unique_lock lock(m_lock);
        for (;;) {
            m_workAvailable.wait(lock, [this] { return m_waiting > 0 || m_closed; });
            if (m_waiting == 0)
                return;
            const Task task = takeLocked();
            lock.unlock();
            copyTaken(task);
            lock.lock();
        }
    }

    void copyFile(const Task &task)
    {
        Folder *folder = task.folder;
        if (!stopsAt(task.index)) {
            const FileCopyPlan::Entry &entry = m_plan.entries.at(task.index);
            try {
                if (isStopped())
                    throw stoppedError();
                FileCopier::checkpoint("copy", entry.relativePath);
                const QByteArray name = nameOf(entry.relativePath);
                const QString display = displayPath(m_sourcePath, entry.relativePath);
                copyCounting(m_reporter, entry.size, [&](const FileCopier::Progress &progress) {
                    // Everything is written below the copy's own folder, which only its owner enters until the end.
                    FileCopier::copyItemAt(folder->source.get(), name, folder->target.get(), name, display, progress,
                                           FileCopier::Target::insidePrivateFolder);
                });
                FileCopier::checkpoint("copied", entry.relativePath);
            } catch (...) {
                fail(task.index, std::current_exception());
            }
        }
    }

    bool isStopped() const { return m_stop && m_stop->load(std::memory_order_relaxed); }

    // Whether the entry at index comes after a failure.
    bool stopsAt(qsizetype index) const { return index > m_failureIndex.load(std::memory_order_relaxed); }

    void fail(qsizetype index, std::exception_ptr failure)
    {
        const std::lock_guard lock(m_failureLock);
        if (!m_failure || index < m_failureIndex) {
            m_failure = std::move(failure);
            m_failureIndex = index;
        }
    }

    // One entry of folder has finished (or the walk has left it): the last
    // one sets the folder's attributes, everything inside being written by
    // then, and counts the folder as finished in its own parent.
    void release(Folder *folder)
    {
        while (folder && folder->pending.fetch_sub(1, std::memory_order_acq_rel) == 1) {
            if (m_failureIndex.load(std::memory_order_relaxed) == noFailure)
                FileCopier::restoreFolderAttributes(folder->source.get(), folder->target.get());
            Folder *parent = folder->parent;
            delete folder;
            {
                const std::lock_guard lock(m_lock);
                --m_openFolders;
            }
            m_folderFinished.notify_one();
            folder = parent;
        }
    }

    // Each open folder holds two descriptors: well below the usual limit of 1,024.
    static constexpr std::size_t maxFinishingFolders = 64;

    const FileCopyPlan &m_plan;
    const QString &m_sourcePath;
    ByteProgressReporter &m_reporter;
    const std::atomic_bool *m_stop;

    std::mutex m_lock; // guards the waiting files, m_closed and m_openFolders
    std::condition_variable m_workAvailable;
    std::condition_variable m_folderFinished;
    std::vector<Folder *> m_ready; // the folders with waiting files, in the order they were handed out
    std::size_t m_waiting = 0;
    std::size_t m_capacity = 0;
    bool m_closed = false;
    std::size_t m_openFolders = 0;
    std::vector<std::thread> m_workers;

    static constexpr qsizetype noFailure = std::numeric_limits<qsizetype>::max();
    std::mutex m_failureLock; // guards m_failure; m_failureIndex changes only with it held
    std::exception_ptr m_failure;
    std::atomic<qsizetype> m_failureIndex = noFailure;
};

// Copies a folder plan into the item targetName of the open folder
// targetParent (targetPath names it in messages); created receives what the
// copy created there.
void copyFolder(const FileCopyPlan &plan, const QString &sourcePath, int targetParent, const QByteArray &targetName,
                const QString &targetPath, ByteProgressReporter &reporter, std::optional<FileCopier::Identity> &created,
                const std::atomic_bool *stop)
{
    const QByteArray source = NativePath::encode(sourcePath);
    FileDescriptor sourceRoot(FileCopier::openFolder(source));
    if (!sourceRoot.isValid())
        throw FileCopier::copyError(errno, sourcePath);
    if (plan.error)
        throw FileCopier::copyError(plan.error, sourcePath);
    FileCopier::Identity identity;
    const int targetRoot = FileCopier::createFolderAt(targetParent, targetName, targetPath, &identity);
    created = identity;
    FolderCopy(plan, sourcePath, reporter, stop).run(sourceRoot.release(), targetRoot);
}

// created receives what a folder copy created at the target, for its removal on failure.
void run(const FileCopyPlan &plan, const QString &sourcePath, int targetParent, const QString &targetPath,
         const ByteProgressReporter::Report &report, std::optional<FileCopier::Identity> &created,
         const std::atomic_bool *stop)
{
    ByteProgressReporter reporter(report);
    const QByteArray targetName = NativePath::encode(PathText::lastComponent(PathText::withoutTrailingSlashes(targetPath)));
    try {
        if (stop && stop->load())
            throw stoppedError();
        if (targetParent < 0)
            throw FileCopier::WriteError(EBADF, targetPath);
        if (plan.isSingleFile) {
            // The copy creates the target exclusively and removes its own partial file.
            copyCounting(reporter, plan.totalBytes, [&](const FileCopier::Progress &progress) {
                FileCopier::copyItemInto(sourcePath, targetParent, targetName, progress);
            });
            return;
        }
        copyFolder(plan, sourcePath, targetParent, targetName, targetPath, reporter, created, stop);
    } catch (const FileCopier::WriteError &refused) {
        // The place refused the copy: name what was pasted and where, not
        // the name the copy is written under or an item inside it.
        throw FileCopier::destinationError(refused.code(), sourcePath, PathText::parent(targetPath));
    }
}

// The folder a copy to targetPath is written into, opened by its path;
// throws as the copy would where it can't be opened.
int parentFolderOf(const QString &sourcePath, const QString &targetPath)
{
    const QString folder = PathText::parent(PathText::withoutTrailingSlashes(targetPath));
    const int opened = ::open(NativePath::encode(folder).constData(), O_PATH | O_DIRECTORY | O_CLOEXEC);
    if (opened < 0)
        throw FileCopier::destinationError(errno, sourcePath, folder);
    return opened;
}

FileCopyPlan::Entry planEntry(const DirectoryWalker::Entry &entry, const QByteArray &prefix)
{
    FileCopyPlan::Entry item;
    item.relativePath = prefix + QByteArray(entry.relativePath.data(), qsizetype(entry.relativePath.size()));
    item.isDirectory = entry.isDirectory;
    item.size = entry.isDirectory || entry.isSymlink ? 0 : entry.size;
    item.error = entry.error;
    return item;
}

// One item right inside the source folder, with the entries found in and
// below it: its own entry first, none when it vanished meanwhile.
struct TopItem
{
    std::string name;
    unsigned char type = DT_UNKNOWN;
    QList<FileCopyPlan::Entry> entries;
    qint64 bytes = 0;
};

// Examines one item right inside the source folder (open as root) and walks it when it is a folder.
void walkTopItem(int root, const std::string &source, TopItem &item)
{
    FileCopyPlan::Entry own;
    own.relativePath = QByteArray(item.name.data(), qsizetype(item.name.size()));
    own.isDirectory = item.type == DT_DIR;
    if (!own.isDirectory) {
        struct statx info;
        const unsigned mask = item.type == DT_UNKNOWN ? (STATX_TYPE | STATX_SIZE) : STATX_SIZE;
        if (statx(root, item.name.c_str(), AT_SYMLINK_NOFOLLOW | AT_NO_AUTOMOUNT, mask, &info) != 0) {
            if (errno == ENOENT)
                return; // gone meanwhile
            own.error = errno;
        } else {
            const bool isSymlink = item.type == DT_LNK || (item.type == DT_UNKNOWN && S_ISLNK(info.stx_mode));
            own.isDirectory = item.type == DT_UNKNOWN && S_ISDIR(info.stx_mode);
            own.size = own.isDirectory || isSymlink || !(info.stx_mask & STATX_SIZE) ? 0 : qint64(info.stx_size);
        }
    }
    item.bytes = own.size;
    item.entries.append(own);
    if (!own.isDirectory)
        return;
    const QByteArray prefix = own.relativePath + '/';
    const int error = DirectoryWalker::walk(source + '/' + item.name, true, [&](const DirectoryWalker::Entry &entry) {
        FileCopyPlan::Entry inside = planEntry(entry, prefix);
        item.bytes += inside.size;
        item.entries.append(std::move(inside));
    });
    if (error == ENOENT && item.entries.size() == 1)
        item.entries.clear(); // gone meanwhile
    else
        item.entries.first().error = error;
}

// The entries below a source folder, in the order of one depth-first walk
// (a folder before its contents), with the folders right inside the source
// walked by several threads. Returns the walk's error for the source itself.
int walkSource(const std::string &source, FileCopyPlan &plan)
{
    const FileDescriptor root(open(source.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (!root.isValid())
        return errno;
    std::vector<TopItem> items;
    qsizetype folders = 0;
    const int error = DirectoryReader::forEachEntry(root.get(), [&](const char *name, unsigned char type) {
        items.push_back({name, type, {}, 0});
        folders += type == DT_DIR ? 1 : 0;
    });
    std::atomic<std::size_t> next = 0;
    const auto walkItems = [&] {
        for (std::size_t i; (i = next++) < items.size();)
            walkTopItem(root.get(), source, items[i]);
    };
    std::vector<std::jthread> helpers;
    try {
        for (qsizetype i = 1; i < std::min<qsizetype>(folders, workerThreadCount()); ++i)
            helpers.emplace_back(walkItems);
    } catch (const std::system_error &) {
        // Out of threads: those that started do the work.
    }
    walkItems();
    helpers.clear(); // joins
    for (TopItem &item : items) {
        plan.totalBytes += item.bytes;
        plan.entries.append(std::move(item.entries));
    }
    return error;
}

}

FileCopyPlan FileCopyPlan::make(const QString &sourcePath)
{
    FileCopyPlan plan;
    const std::string source = NativePath::encode(sourcePath).toStdString();
    struct stat info;
    if (lstat(source.c_str(), &info) != 0)
        return plan; // copying it will report why
    if (S_ISLNK(info.st_mode))
        return plan;
    if (!S_ISDIR(info.st_mode)) {
        plan.totalBytes = S_ISREG(info.st_mode) ? qint64(info.st_size) : 0;
        return plan;
    }
    plan.isSingleFile = false;
    plan.error = walkSource(source, plan);
    return plan;
}

void FileCopyPlan::copyFileWithProgress(const QString &sourcePath, const QString &targetPath, qint64 size,
                                        ByteProgressReporter &reporter)
{
    copyCounting(reporter, size, [&](const FileCopier::Progress &progress) {
        FileCopier::copyItem(sourcePath, targetPath, progress);
    });
}

void FileCopyPlan::execute(const FileCopyPlan &plan, const QString &sourcePath, const QString &targetPath,
                           const ByteProgressReporter::Report &report, const std::atomic_bool *stop)
{
    std::optional<FileCopier::Identity> created;
    const FileDescriptor parent(parentFolderOf(sourcePath, targetPath));
    run(plan, sourcePath, parent.get(), targetPath, report, created, stop);
}

void FileCopyPlan::executeRemovingPartialCopy(const FileCopyPlan &plan, const QString &sourcePath,
                                              const QString &targetPath, const ByteProgressReporter::Report &report,
                                              const std::atomic_bool *stop)
{
    const FileDescriptor parent(parentFolderOf(sourcePath, targetPath));
    executeRemovingPartialCopyAt(plan, sourcePath, parent.get(), targetPath, report, stop);
}

void FileCopyPlan::executeRemovingPartialCopyAt(const FileCopyPlan &plan, const QString &sourcePath, int targetFolder,
                                                const QString &targetPath, const ByteProgressReporter::Report &report,
                                                const std::atomic_bool *stop)
{
    std::optional<FileCopier::Identity> created;
    try {
        run(plan, sourcePath, targetFolder, targetPath, report, created, stop);
    } catch (const FileOperationError &) {
        if (created)
            FileCopier::removeTreeAt(targetFolder,
                                     NativePath::encode(PathText::lastComponent(PathText::withoutTrailingSlashes(targetPath))),
                                     *created);
        throw;
    }
}
