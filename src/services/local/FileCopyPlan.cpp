#include "services/local/FileCopyPlan.h"

#include "services/local/DirectoryWalker.h"
#include "services/local/FileCopier.h"
#include "services/local/FileOperationError.h"

#include <QFile>

#include <sys/stat.h>

namespace {

QString join(const QString &folder, const QString &relativePath)
{
    return folder.endsWith(QLatin1Char('/')) ? folder + relativePath : folder + QLatin1Char('/') + relativePath;
}

}

FileCopyPlan FileCopyPlan::make(const QString &sourcePath)
{
    FileCopyPlan plan;
    const std::string source = QFile::encodeName(sourcePath).toStdString();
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
    DirectoryWalker::walk(source, true, [&plan](const DirectoryWalker::Entry &entry) {
        Entry item;
        item.relativePath = QFile::decodeName(QByteArray(entry.relativePath.data(), qsizetype(entry.relativePath.size())));
        item.isDirectory = entry.isDirectory;
        item.size = entry.isDirectory || entry.isSymlink ? 0 : entry.size;
        plan.totalBytes += item.size;
        plan.entries.append(std::move(item));
    });
    return plan;
}

void FileCopyPlan::copyFileWithProgress(const QString &sourcePath, const QString &targetPath, qint64 size,
                                        ByteProgressReporter &reporter)
{
    if (size < largeFileSize) {
        FileCopier::copyItem(sourcePath, targetPath);
    } else {
        const quint64 generation = reporter.beginFile();
        FileCopier::copyItem(sourcePath, targetPath, [&reporter, generation, size](qint64 written) {
            reporter.updateInFlight(generation, std::min(written, size));
        });
    }
    reporter.addCompleted(size);
}

void FileCopyPlan::run(const FileCopyPlan &plan, const QString &sourcePath, const QString &targetPath,
                       const ByteProgressReporter::Report &report, bool &createdTarget)
{
    ByteProgressReporter reporter(report);
    if (plan.isSingleFile) {
        // copyItem creates the target exclusively and removes its own partial file.
        copyFileWithProgress(sourcePath, targetPath, plan.totalBytes, reporter);
        return;
    }
    FileCopier::checkFolderReadable(sourcePath);
    FileCopier::createFolder(targetPath);
    createdTarget = true;
    for (const Entry &entry : plan.entries) {
        const QString target = join(targetPath, entry.relativePath);
        if (entry.isDirectory) {
            // The plan holds nothing of a folder it could not read.
            FileCopier::checkFolderReadable(join(sourcePath, entry.relativePath));
            FileCopier::ensureFolder(target);
        } else {
            copyFileWithProgress(join(sourcePath, entry.relativePath), target, entry.size, reporter);
        }
    }
    // Innermost folders last written first, so writing into a folder never disturbs dates already set.
    for (auto it = plan.entries.crbegin(); it != plan.entries.crend(); ++it) {
        if (it->isDirectory)
            FileCopier::restoreFolderAttributes(join(sourcePath, it->relativePath), join(targetPath, it->relativePath));
    }
    FileCopier::restoreFolderAttributes(sourcePath, targetPath);
}

void FileCopyPlan::execute(const FileCopyPlan &plan, const QString &sourcePath, const QString &targetPath,
                           const ByteProgressReporter::Report &report)
{
    bool createdTarget = false;
    run(plan, sourcePath, targetPath, report, createdTarget);
}

void FileCopyPlan::executeRemovingPartialCopy(const FileCopyPlan &plan, const QString &sourcePath,
                                              const QString &targetPath, const ByteProgressReporter::Report &report)
{
    bool createdTarget = false;
    try {
        run(plan, sourcePath, targetPath, report, createdTarget);
    } catch (const FileOperationError &) {
        if (createdTarget)
            FileCopier::removeTree(targetPath);
        throw;
    }
}
