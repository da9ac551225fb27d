#pragma once

#include "services/local/ByteProgressReporter.h"

#include <QByteArray>
#include <QList>
#include <QString>

#include <atomic>

// What one source item of a local copy holds, learnt before copying so the
// whole paste knows its byte total; and the copy itself. Links are copied
// as links, hidden items travel, and each file keeps its own permissions,
// times and extended attributes. The copy of a folder goes by folder
// descriptors and by the names' own bytes, never by full paths, so a name
// in any encoding copies exactly and a folder swapped for a link while the
// copy runs is never followed. All of it blocks: callers run it off the GUI
// thread.
struct FileCopyPlan
{
    struct Entry
    {
        // Below the source folder, "/"-separated: the names' bytes exactly as the file system gave them.
        QByteArray relativePath;
        bool isDirectory = false;
        qint64 size = 0; // 0 for folders and links
        // Why the entry could not be examined (for a folder: read in full); 0 when fine. Copying it fails.
        int error = 0;

        bool operator==(const Entry &other) const = default;
    };

    // Files at least this large report the bytes written while they are being copied.
    static constexpr qint64 largeFileSize = 32 * 1024 * 1024;

    QList<Entry> entries; // a folder before its contents; empty for a single item
    qint64 totalBytes = 0;
    bool isSingleFile = true;
    int error = 0; // why the source folder itself could not be read in full; copying it fails

    // Never fails: items that cannot be examined are kept with their reason, counted as 0 bytes.
    static FileCopyPlan make(const QString &sourcePath);

    // Copies into targetPath, which must not exist: the first folder or
    // file creation is exclusive. Folders are created in plan order and get
    // their permissions and times after everything inside them; the files
    // of a folder are copied by several threads (workerThreadCount()).
    // Throws FileOperationError at the first failure in plan order, and at
    // any item that could not be examined (naming the folder that keeps it
    // from being examined); a failure where the copy is written names the
    // source item and the folder targetPath lies in (its own name may be a
    // hidden temporary one); nothing starts once a failure is known, no file
    // is left half written, and what was copied before it stays. report
    // receives byte counts, from whichever thread copies. Once stop is set
    // no further item starts, and the copy throws a FileOperationError of
    // ECANCELED (a file being written is finished first).
    static void execute(const FileCopyPlan &plan, const QString &sourcePath, const QString &targetPath,
                        const ByteProgressReporter::Report &report, const std::atomic_bool *stop = nullptr);
    // execute(); on failure removes what this run created at the target (an
    // item that was already there, or that took the place of ours since, is
    // never touched) and rethrows.
    static void executeRemovingPartialCopy(const FileCopyPlan &plan, const QString &sourcePath,
                                           const QString &targetPath, const ByteProgressReporter::Report &report,
                                           const std::atomic_bool *stop = nullptr);
    // The same into the open folder targetFolder, under targetPath's last
    // name, whatever the folder's path is now: a rename or move of it while
    // the copy runs changes nothing of where it is written. targetPath names
    // the place in messages.
    static void executeRemovingPartialCopyAt(const FileCopyPlan &plan, const QString &sourcePath, int targetFolder,
                                             const QString &targetPath, const ByteProgressReporter::Report &report,
                                             const std::atomic_bool *stop = nullptr);
    // One file or link; files of largeFileSize or more report while they copy.
    static void copyFileWithProgress(const QString &sourcePath, const QString &targetPath, qint64 size,
                                     ByteProgressReporter &reporter);

    bool operator==(const FileCopyPlan &other) const = default;
};
