#pragma once

#include "models/FileItem.h"

#include <QList>
#include <QString>

#include <optional>

// One section of a file table: a group with a title is preceded by a title row.
struct FileTableGroup
{
    std::optional<QString> title;
    QList<FileItem> items;

    bool operator==(const FileTableGroup &other) const = default;
};

// One row of a file table: a group title or an item.
struct FileTableRow
{
    std::optional<QString> header; // set for a title row
    FileItem item;                 // meaningful for an item row only

    bool isHeader() const { return header.has_value(); }
    static FileTableRow makeHeader(const QString &title) { return {title, {}}; }
    static FileTableRow makeItem(const FileItem &item) { return {std::nullopt, item}; }
};

namespace FileTableRows {
// A title row before each titled group, then its items.
QList<FileTableRow> build(const QList<FileTableGroup> &groups);
// Every item of every group, in group order.
QList<FileItem> allItems(const QList<FileTableGroup> &groups);
// What a reload depends on: group titles and sizes, and each item's id,
// size and modification date. Valid within one run of the process only.
size_t displayHash(const QList<FileTableGroup> &groups);
}
