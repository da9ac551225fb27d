#pragma once

#include "views/widgets/TableHandler.h"

#include <QItemSelectionModel>
#include <QList>
#include <QSet>
#include <QString>

#include <algorithm>
#include <functional>
#include <optional>

// What the local and the remote file table do alike with their selection,
// over their own item types and their Params (selection, setSelection,
// openFolderOnSingleClick, onNavigate, onOpenImages).
namespace FileTableSelection {

// Whether an item opens as a folder: a local link to a folder does too.
template <typename Item>
bool opensAsFolder(const Item &item)
{
    if constexpr (requires { item.opensAsFolder(); })
        return item.opensAsFolder();
    else
        return item.isDirectory;
}

// The selected rows, ascending. The tables select whole rows, so each row
// of a range over every column is a selected row, read off the range
// without an index or a cell's flags for each row (a Select All of a
// hundred thousand rows would spend a while on those); a row of any other
// range is asked about.
inline QList<int> selectedRows(const QItemSelectionModel *selection)
{
    const QAbstractItemModel *model = selection->model();
    const int lastColumn = model ? model->columnCount() - 1 : -1;
    QList<int> rows;
    const QItemSelection ranges = selection->selection();
    for (const QItemSelectionRange &range : ranges) {
        const bool whole = range.left() == 0 && range.right() == lastColumn;
        for (int row = range.top(); row <= range.bottom(); ++row) {
            if (whole || selection->isRowSelected(row, range.parent()))
                rows.append(row);
        }
    }
    // Ranges mostly come in order and apart already.
    if (std::adjacent_find(rows.cbegin(), rows.cend(), std::greater_equal<int>()) != rows.cend()) {
        std::sort(rows.begin(), rows.end());
        rows.erase(std::unique(rows.begin(), rows.end()), rows.end());
    }
    return rows;
}

// The items of the selected rows in row order; rows without an item are skipped.
template <typename Item, typename Model>
QList<Item> selectedItems(const QItemSelectionModel *selection, const Model *model)
{
    const QList<int> rows = selectedRows(selection);
    QList<Item> items;
    items.reserve(rows.size());
    for (const int row : rows) {
        if (const Item *item = model->itemAt(row))
            items.append(*item);
    }
    return items;
}

// Opening the selection (Return): one item is navigated to; of several, the
// images go to the viewer as one list. False when nothing is selected.
template <typename Item, typename Params>
bool open(const QList<Item> &items, const Params &params)
{
    if (items.isEmpty())
        return false;
    if (items.size() == 1) {
        callHandler(params.onNavigate, items.first());
        return true;
    }
    QList<Item> images;
    for (const Item &item : items) {
        if (item.isImage())
            images.append(item);
    }
    if (!images.isEmpty())
        callHandler(params.onOpenImages, images);
    return true;
}

// The user changed the selection: the bound ids follow, and a single folder
// opens when folders open on a single click. Returns the ids published. The
// ids are read off the rows' items where they are, none of them copied.
template <typename Item, typename Model, typename Params>
QSet<QString> publish(const QItemSelectionModel *selection, const Model *model, Params &params)
{
    const QList<int> rows = selectedRows(selection);
    const Item *first = nullptr;
    qsizetype itemRows = 0;
    for (const int row : rows) {
        if (const Item *item = model->itemAt(row)) {
            first = first ? first : item;
            ++itemRows;
        }
    }
    // Every item row (a Select All): the ids made ahead, where the model makes them.
    std::optional<QSet<QString>> all;
    if constexpr (requires { model->idsOfAllItemRows(itemRows); }) {
        if (itemRows > 1)
            all = model->idsOfAllItemRows(itemRows);
    }
    QSet<QString> ids;
    if (all) {
        ids = std::move(*all);
    } else {
        ids.reserve(itemRows);
        for (const int row : rows) {
            if (const Item *item = model->itemAt(row))
                ids.insert(item->id);
        }
    }
    const Item *single = itemRows == 1 ? first : nullptr;
    // Kept: the handlers may replace the table's items.
    const std::optional<Item> only = single ? std::optional<Item>(*single) : std::nullopt;
    params.selection = ids;
    // The handlers may replace the table's parameters, and so themselves.
    callHandler(params.setSelection, ids);
    if (only && params.openFolderOnSingleClick && opensAsFolder(*only))
        callHandler(params.onNavigate, *only);
    return ids;
}

}
