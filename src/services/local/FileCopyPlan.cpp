#include "services/local/FileCopyPlan.h"

#include "platform/DirectoryReader.h"
#include "platform/NativePath.h"
#include "platform/PathText.h"
#include "services/local/DirectoryWalker.h"
#include "services/local/FileCopier.h"
#include "services/local/FileOperationError.h"

#include <QFile>

#include <memory>
#include <optional>
#include <vector>

#include <fcntl.h>
#include <sys/stat.h>

namespace {

using DirectoryReader::FileDescriptor;

QString displayPath(const QString &folder, const QByteArray &relativePath)
{
    return relativePath.isEmpty() ? folder : PathText::child(folder, NativePath::decode(relativePath));
}

QByteArray parentOf(const QByteArray &relativePath)
{
    const qsizetype slash = relativePath.lastIndexOf('/');
    return slash < 0 ? QByteArray() : relativePath.left(slash);
}

// One folder of the copy being filled: the source and target descriptors.
struct OpenFolder
{
    QByteArray relativePath;
    FileDescriptor source;
    FileDescriptor target;
    OpenFolder(QByteArray path, int sourceDescriptor, int targetDescriptor)
        : relativePath(std::move(path)), source(sourceDescriptor), target(targetDescriptor)
    {
    }
};

// Runs copy(progress) for one item and counts its bytes; items of
// largeFileSize or more also report the bytes written while they copy.
template <typename Copy>
void copyCounting(ByteProgressReporter &reporter, qint64 size, Copy &&copy)
{
    if (size < FileCopyPlan::largeFileSize) {
        copy(FileCopier::Progress());
    } else {
        const quint64 generation = reporter.beginFile();
        copy(FileCopier::Progress([&reporter, generation, size](qint64 written) {
            reporter.updateInFlight(generation, std::min(written, size));
        }));
    }
    reporter.addCompleted(size);
}

// Copies a folder plan into targetPath; created receives what the copy created there.
void copyFolder(const FileCopyPlan &plan, const QString &sourcePath, const QString &targetPath,
                ByteProgressReporter &reporter, std::optional<FileCopier::Identity> &created)
{
    const QByteArray source = NativePath::encode(sourcePath);
    const QByteArray target = NativePath::encode(PathText::withoutTrailingSlashes(targetPath));
    FileDescriptor sourceRoot(FileCopier::openFolder(source));
    if (!sourceRoot.isValid())
        throw FileCopier::copyError(errno, sourcePath);
    if (plan.error)
        throw FileCopier::copyError(plan.error, sourcePath);
    const FileDescriptor targetParent(
        open(NativePath::encode(PathText::parent(targetPath)).constData(), O_PATH | O_DIRECTORY | O_CLOEXEC));
    if (!targetParent.isValid())
        throw FileCopier::copyError(errno, targetPath);
    FileCopier::Identity identity;
    const int targetRoot = FileCopier::createFolderAt(targetParent.get(), target.mid(target.lastIndexOf('/') + 1),
                                                      targetPath, &identity);
    created = identity;

    // The chain of folders from the source folder down to the one being filled.
    std::vector<std::unique_ptr<OpenFolder>> chain;
    chain.push_back(std::make_unique<OpenFolder>(QByteArray(), sourceRoot.release(), targetRoot));
    // Leaving a folder sets its attributes: everything inside it is written by then.
    auto leave = [&chain] {
        FileCopier::restoreFolderAttributes(chain.back()->source.get(), chain.back()->target.get());
        chain.pop_back();
    };
    for (const FileCopyPlan::Entry &entry : plan.entries) {
        const QByteArray parent = parentOf(entry.relativePath);
        while (chain.size() > 1 && chain.back()->relativePath != parent)
            leave();
        if (chain.back()->relativePath != parent)
            throw FileCopier::copyError(ENOENT, displayPath(sourcePath, entry.relativePath));
        const QByteArray name = entry.relativePath.mid(parent.isEmpty() ? 0 : parent.size() + 1);
        const QString display = displayPath(sourcePath, entry.relativePath);
        if (entry.error) {
            // Examining an item needs the right to enter its folder: that folder is what cannot be copied.
            throw FileCopier::copyError(entry.error, entry.isDirectory ? display : displayPath(sourcePath, parent));
        }
        OpenFolder &folder = *chain.back();
        if (entry.isDirectory) {
            FileDescriptor sub(FileCopier::openFolderAt(folder.source.get(), name));
            if (!sub.isValid())
                throw FileCopier::copyError(errno, display);
            const int copy = FileCopier::createFolderAt(folder.target.get(), name, display);
            chain.push_back(std::make_unique<OpenFolder>(entry.relativePath, sub.release(), copy));
        } else {
            copyCounting(reporter, entry.size, [&](const FileCopier::Progress &progress) {
                FileCopier::copyItemAt(folder.source.get(), name, folder.target.get(), name, display, progress);
            });
        }
        FileCopier::checkpoint("copied", entry.relativePath);
    }
    while (!chain.empty())
        leave();
}

// created receives what a folder copy created at the target, for its removal on failure.
void run(const FileCopyPlan &plan, const QString &sourcePath, const QString &targetPath,
         const ByteProgressReporter::Report &report, std::optional<FileCopier::Identity> &created)
{
    ByteProgressReporter reporter(report);
    if (plan.isSingleFile) {
        // The copy creates the target exclusively and removes its own partial file.
        FileCopyPlan::copyFileWithProgress(sourcePath, targetPath, plan.totalBytes, reporter);
        return;
    }
    copyFolder(plan, sourcePath, targetPath, reporter, created);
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
    plan.error = DirectoryWalker::walk(source, true, [&plan](const DirectoryWalker::Entry &entry) {
        Entry item;
        item.relativePath = QByteArray(entry.relativePath.data(), qsizetype(entry.relativePath.size()));
        item.isDirectory = entry.isDirectory;
        item.size = entry.isDirectory || entry.isSymlink ? 0 : entry.size;
        item.error = entry.error;
        plan.totalBytes += item.size;
        plan.entries.append(std::move(item));
    });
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
                           const ByteProgressReporter::Report &report)
{
    std::optional<FileCopier::Identity> created;
    run(plan, sourcePath, targetPath, report, created);
}

void FileCopyPlan::executeRemovingPartialCopy(const FileCopyPlan &plan, const QString &sourcePath,
                                              const QString &targetPath, const ByteProgressReporter::Report &report)
{
    std::optional<FileCopier::Identity> created;
    try {
        run(plan, sourcePath, targetPath, report, created);
    } catch (const FileOperationError &) {
        if (created)
            FileCopier::removeTreeIfSame(targetPath, *created);
        throw;
    }
}
