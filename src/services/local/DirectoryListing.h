#pragma once

#include "models/FileItem.h"

#include <QList>
#include <QString>

#include <functional>

// One shallow read of a local folder: the entries with their type, size and
// modification time from a single statx each (a link is the link itself),
// without any further file-system access. Safe to run on any thread.
namespace DirectoryListing {

struct Result
{
    QList<FileItem> items; // in the order the folder returned them
    int errorNumber = 0;   // the errno of a failed open or read; 0 on success
    bool ok() const { return errorNumber == 0; }
};

// Hidden entries (names beginning with ".") are skipped unless includeHidden.
// afterNames runs once the first names are read, before any is statted
// (tests change the folder there).
Result read(const QString &folderPath, bool includeHidden, const std::function<void()> &afterNames = {});

// Folders first, then names in the localized case-insensitive order; entries
// whose names compare equal keep their order.
void sortFoldersFirst(QList<FileItem> &items);

// The user-facing text of a failed listing of folderPath with the given errno.
QString failureDescription(const QString &folderPath, int errorNumber);

}
