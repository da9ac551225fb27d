#pragma once

#include <QString>

#include <atomic>

// The copy of Drive for desktop uploads and downloads: a folder copied onto
// an existing folder merges into it entry by entry; anything else that is
// in the way is replaced. A replaced item is swapped out only after its
// replacement has been copied in full beside it, so a copy that fails
// leaves the earlier item as it was. Blocking: run it off the GUI thread.
namespace MergingCopy {

// Copies source to target. When insideRoot is given (the account folder's
// canonical path), every folder written into must resolve inside it, so a
// link in the account folder never leads a write or a removal elsewhere.
// Throws FileOperationError, or GoogleDriveError::desktopTimedOut naming
// the item whose copy timed out. Once stop is set no further item starts
// and the copy ends with a FileOperationError of ECANCELED, leaving no
// partial item behind.
void copyItemMerging(const QString &source, const QString &target, const QString &insideRoot = {},
                     const std::atomic_bool *stop = nullptr);

// Throws unless the folder holding path resolves (links followed) to
// canonicalRoot or a folder below it. Blocking.
void requireParentInside(const QString &path, const QString &canonicalRoot);

// The canonical path of a local folder; empty when it cannot be resolved. Blocking.
QString canonicalPath(const QString &path);

}
