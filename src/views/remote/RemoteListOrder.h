#pragma once

#include "models/RemoteFileItem.h"
#include "views/local/FileSortOrder.h"

#include <QList>

#include <functional>

// The display order of a remote listing. By name, size and on-disk size
// folders come first in both directions; by date folders and files mix.
// Equal keys fall back to the names in ascending order. The keys are worked
// out once per item, never inside a comparison.
namespace RemoteListOrder {

// A folder's size or on-disk figure, or -1 when none is known.
using FolderKey = std::function<qint64(const RemoteFileItem &)>;

QList<RemoteFileItem> sorted(const QList<RemoteFileItem> &items, const FileSortOrder &order,
                             const FolderKey &folderSize, const FolderKey &folderOnDisk);

}
