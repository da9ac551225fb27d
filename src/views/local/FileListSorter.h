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

    // A listing that only lost items since the last one (a trash under way
    // empties it batch by batch) keeps the order worked out for it: the
    // names are not ranked again.
    void setItems(QList<FileItem> items);
    const QList<FileItem> &items() const { return m_items; }
    // Lets go of the listing while its owner takes items out of it in place;
    // keepAfterRemoval follows with what is left.
    void releaseItems() { m_items = QList<FileItem>(); }
    // The listing less the items whose new position (see
    // positionsAfterRemoval) is -1: what was worked out for the others stays.
    void keepAfterRemoval(QList<FileItem> items, const std::vector<int> &newPosition);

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
    // Whether items are the current ones less some, unchanged and in order;
    // then they become the items, with what was worked out for them.
    bool keepRanksOf(const QList<FileItem> &items);

    QList<FileItem> m_items;
    // Kept apart from the items so that sorting reads small, packed arrays.
    OverwriteVector<int> m_nameRank;
    OverwriteVector<int> m_nameOrder;
    OverwriteVector<char> m_isDirectory; // bytes, as the threads that make the name keys write them side by side
    OverwriteVector<qint64> m_date;
    qsizetype m_folderCount = 0;
};
