#pragma once

#include "services/local/ByteProgressReporter.h"

#include <QList>
#include <QString>

// What one source item of a local copy holds, learnt before copying so the
// whole paste knows its byte total; and the copy itself. Links are copied
// as links, hidden items travel, and each file keeps its own permissions,
// times and extended attributes. All of it blocks: callers run it off the
// GUI thread.
struct FileCopyPlan
{
    struct Entry
    {
        QString relativePath; // below the source folder, "/"-separated
        bool isDirectory = false;
        qint64 size = 0; // 0 for folders and links

        bool operator==(const Entry &other) const = default;
    };

    // Files at least this large report the bytes written while they are being copied.
    static constexpr qint64 largeFileSize = 32 * 1024 * 1024;

    QList<Entry> entries; // a folder before its contents; empty for a single item
    qint64 totalBytes = 0;
    bool isSingleFile = true;

    // Never fails: unreadable items are left out, or counted as 0 bytes.
    static FileCopyPlan make(const QString &sourcePath);

    // Copies into targetPath, which must not exist: the first folder or
    // file creation is exclusive. Throws FileOperationError at the first
    // failure; what was copied before it stays. report receives byte counts.
    static void execute(const FileCopyPlan &plan, const QString &sourcePath, const QString &targetPath,
                        const ByteProgressReporter::Report &report);
    // execute(); on failure removes what this run created at the target (an
    // item that was already there is never touched) and rethrows.
    static void executeRemovingPartialCopy(const FileCopyPlan &plan, const QString &sourcePath,
                                           const QString &targetPath, const ByteProgressReporter::Report &report);
    // One file or link; files of largeFileSize or more report while they copy.
    static void copyFileWithProgress(const QString &sourcePath, const QString &targetPath, qint64 size,
                                     ByteProgressReporter &reporter);

    bool operator==(const FileCopyPlan &other) const = default;

private:
    static void run(const FileCopyPlan &plan, const QString &sourcePath, const QString &targetPath,
                    const ByteProgressReporter::Report &report, bool &createdTarget);
};
