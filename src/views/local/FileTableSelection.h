#pragma once

#include "views/widgets/TableHandler.h"

#include <QItemSelectionModel>
#include <QList>
#include <QSet>
#include <QString>

#include <algorithm>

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

// The items of the selected rows in row order; rows without an item are skipped.
template <typename Item, typename Model>
QList<Item> selectedItems(const QItemSelectionModel *selection, const Model *model)
{
    QList<int> rows;
    for (const QModelIndex &index : selection->selectedRows())
        rows.append(index.row());
    std::sort(rows.begin(), rows.end());
    QList<Item> items;
    items.reserve(rows.size());
    for (const int row : std::as_const(rows)) {
        if (const auto item = model->itemAtRow(row))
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
// opens when folders open on a single click. Returns the ids published.
template <typename Item, typename Params>
QSet<QString> publish(const QList<Item> &items, Params &params)
{
    QSet<QString> ids;
    ids.reserve(items.size());
    for (const Item &item : items)
        ids.insert(item.id);
    params.selection = ids;
    // The handlers may replace the table's parameters, and so themselves.
    callHandler(params.setSelection, ids);
    if (params.openFolderOnSingleClick && items.size() == 1 && opensAsFolder(items.first()))
        callHandler(params.onNavigate, items.first());
    return ids;
}

}
