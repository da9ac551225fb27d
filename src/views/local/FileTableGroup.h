#pragma once

#include "models/FileItem.h"

#include <QList>
#include <QString>

#include <optional>
#include <vector>

// One section of a file table: a group with a title is preceded by a title
// row. Its items are positions in the listing it belongs to, so ordering and
// grouping a large folder never copies an item.
struct FileTableGroup
{
    std::optional<QString> title;
    QList<int> indexes;

    bool operator==(const FileTableGroup &other) const = default;
};

// What a file table shows: the listing (shared, as the service delivered
// it) and its groups in display order.
struct FileTableContent
{
    QList<FileItem> items;
    QList<FileTableGroup> groups;

    const FileItem &item(int index) const { return items[index]; }
    // Every item of every group, in group order.
    QList<FileItem> allItems() const;
    qsizetype itemCount() const;

    // One entry per table row: a position in items for an item row, or
    // -(group + 1) for a group's title row.
    QList<int> rows() const;
};

// Per position of a listing that loses the items at places (ascending, in
// range): the item's position afterwards, or -1 for an item that leaves.
std::vector<int> positionsAfterRemoval(qsizetype count, const QList<int> &places);
