#pragma once

#include "models/FileItem.h"
#include "platform/OverwriteVector.h"
#include "views/local/FileSortOrder.h"

#include <QList>

#include <functional>
#include <optional>
#include <vector>

// Orders a listing the way a file list shows it. The name order is worked
// out once when the items are set; every later sort, by any field, compares
// integers only, so re-sorting a large folder never calls the collator.
class FileListSorter
{
public:
    // The known size of a folder, or nothing while it is not measured.
    using FolderSizeLookup = std::function<std::optional<qint64>(const FileItem &)>;

    void setItems(QList<FileItem> items);
    const QList<FileItem> &items() const { return m_items; }

    // Positions in items(), in display order. Without an order the items
    // keep the order they were delivered in.
    QList<int> sortedIndexes(const std::optional<FileSortOrder> &order,
                             const FolderSizeLookup &folderSize = {}) const;
    QList<FileItem> sortedItems(const std::optional<FileSortOrder> &order,
                                const FolderSizeLookup &folderSize = {}) const;

    // The place of each item's name in the localized natural order; equal
    // names share a place.
    int nameRank(int index) const { return m_nameRank[std::size_t(index)]; }

private:
    QList<FileItem> m_items;
    // Kept apart from the items so that sorting reads small, packed arrays.
    OverwriteVector<int> m_nameRank;
    OverwriteVector<int> m_nameOrder;
    OverwriteVector<char> m_isDirectory; // bytes, as the threads that make the name keys write them side by side
    OverwriteVector<qint64> m_date;
    qsizetype m_folderCount = 0;
};
