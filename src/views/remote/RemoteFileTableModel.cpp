/*
 * Holds the listing of one remote folder as a flat table and answers the view's questions about
 * it. setItems() compares a new listing with the old one by item id and turns the difference into
 * the smallest fitting model signals, so that selection and editors survive a refresh. data()
 * answers row-wide roles first and then goes by column id, since the set of columns depends on the
 * connection's capabilities. Folder sizes aren't part of the items: they come from the size
 * manager and the shared size store, and refreshSizeColumns() announces that they changed.
 */
#include "views/remote/RemoteFileTableModel.h"

#include "models/FileDateFormatter.h"
#include "platform/Formatting.h"
#include "platform/NativePath.h"
#include "services/local/CachedFolderSize.h"
#include "services/remote/RemoteCapability.h"
#include "services/remote/RemoteFolderSizeStore.h"
#include "views/local/FileTableModel.h"
#include "views/remote/RemoteFolderSizeManager.h"
#include "views/widgets/FileIconCache.h"

#include <QFontDatabase>
#include <QHash>

#include <algorithm>

RemoteFileTableModel::RemoteFileTableModel(int capabilities, QString connectionId, QObject *parent)
    : FileTableModelBase({nameColumn, sizeColumn}, parent)
    , m_connectionId(std::move(connectionId))
{
    // Optional columns shift the ones after them: modified is column 3 with cloudSync and column 2
    // without. Code should therefore look columns up by id rather than by a fixed number.
    if (RemoteCapability::has(capabilities, RemoteCapability::cloudSync))
        m_columns << onDiskColumn;
    m_columns << modifiedColumn;
    if (RemoteCapability::has(capabilities, RemoteCapability::permissions))
        m_columns << permissionsColumn;
}

// Returns true only when the model was reset, which invalidates persistent indexes and with them
// the selection. False means that nothing changed or that rows were inserted, removed, moved or
// updated one by one. A first listing into an empty model counts as one insertion and gives false.
bool RemoteFileTableModel::setItems(const QList<RemoteFileItem> &items)
{
    if (items == m_items)
        return false;
    QHash<QString, int> newRowOf;
    newRowOf.reserve(items.size());
    for (int row = 0; row < items.size(); ++row)
        newRowOf.insert(items[row].id, row);
    QHash<QString, int> oldRowOf;
    oldRowOf.reserve(m_items.size());
    for (int row = 0; row < m_items.size(); ++row)
        oldRowOf.insert(m_items[row].id, row);
    // A repeated id overwrites its earlier entry in the hash, so a hash smaller than its list
    // reveals duplicates.
    if (newRowOf.size() != items.size() || oldRowOf.size() != m_items.size()) {
        // Ids that repeat cannot be followed row by row.
        beginResetModel();
        m_items = items;
        endResetModel();
        return true;
    }

    // The kept items, in old order, and whether they are still in that order.
    QList<int> keptNewRows;
    for (const RemoteFileItem &item : std::as_const(m_items)) {
        if (const auto found = newRowOf.constFind(item.id); found != newRowOf.constEnd())
            keptNewRows.append(*found);
    }
    // The list holds the new row of each kept item, taken in old order. Going from A B C D to A X
    // C gives 0, 2, which is ascending, so removals and insertions suffice. Going from A B to B A
    // gives 1, 0 and needs a move.
    const bool keptInOrder = std::is_sorted(keptNewRows.cbegin(), keptNewRows.cend());
    if (!keptInOrder) {
        // A layout change can only reorder the same set of rows. From A B to B A C the order and
        // the set both differ, so the model is reset.
        if (keptNewRows.size() != m_items.size() || keptNewRows.size() != items.size()) {
            beginResetModel();
            m_items = items;
            endResetModel();
            return true;
        }
        // The same items in another order (a new sort): rows move with their
        // selection and any open editor.
        Q_EMIT layoutAboutToBeChanged({}, QAbstractItemModel::VerticalSortHint);
        // Read after layoutAboutToBeChanged, because listeners may create persistent indexes in
        // response to that signal.
        const QModelIndexList before = persistentIndexList();
        QModelIndexList after;
        after.reserve(before.size());
        for (const QModelIndex &index : before)
            after.append(index.isValid() ? createIndex(newRowOf.value(m_items[index.row()].id), index.column())
                                         : QModelIndex());
        // The swap has to wait until the new indexes are worked out, as the loop above looks up
        // ids by old row. The old list is kept to find items whose content changed along with
        // their position.
        const QList<RemoteFileItem> previous = std::exchange(m_items, items);
        changePersistentIndexList(before, after);
        Q_EMIT layoutChanged({}, QAbstractItemModel::VerticalSortHint);
        for (int row = 0; row < m_items.size(); ++row) {
            if (m_items[row] != previous[oldRowOf.value(m_items[row].id)])
                Q_EMIT dataChanged(index(row, 0), index(row, columnCount() - 1));
        }
        return false;
    }

    // Rows that went, bottom up, one range per run.
    for (int row = int(m_items.size()) - 1; row >= 0;) {
        // Working from the bottom keeps the rows still to be visited at their old numbers. From A
        // B C D to A X C, row 3 goes first, then row 1, which leaves A C.
        if (newRowOf.contains(m_items[row].id)) {
            --row;
            continue;
        }
        // Widens the run upwards so that neighbouring rows go in one signal.
        int first = row;
        while (first > 0 && !newRowOf.contains(m_items[first - 1].id))
            --first;
        beginRemoveRows({}, first, row);
        m_items.remove(first, row - first + 1);
        endRemoveRows();
        row = first - 1;
    }
    // Rows that arrived, top down, one range per run; kept rows are updated in passing.
    for (int row = 0; row < items.size();) {
        // At this point the rows above already match the new listing, and the kept rows are in the
        // same relative order. A kept item therefore sits at the same row in both lists, and
        // comparing them by row is valid.
        if (oldRowOf.contains(items[row].id)) {
            if (m_items[row] != items[row]) {
                m_items[row] = items[row];
                Q_EMIT dataChanged(index(row, 0), index(row, columnCount() - 1));
            }
            ++row;
            continue;
        }
        int last = row;
        while (last + 1 < items.size() && !oldRowOf.contains(items[last + 1].id))
            ++last;
        beginInsertRows({}, row, last);
        // Ascending order puts each item at its final row. In the example X goes in at row 1 and
        // pushes C to row 2, where the next pass expects it.
        for (int added = row; added <= last; ++added)
            m_items.insert(added, items[added]);
        endInsertRows();
        row = last + 1;
    }
    return false;
}

void RemoteFileTableModel::setSizeManager(RemoteFolderSizeManager *manager)
{
    // Emits nothing, so sizes already on display need refreshSizeColumns() to be read again.
    // Without a manager, folders show as unknown.
    m_sizeManager = manager;
}

void RemoteFileTableModel::refreshNameColumn()
{
    refreshColumns({nameColumn});
}

void RemoteFileTableModel::refreshSizeColumns()
{
    refreshColumns({sizeColumn, onDiskColumn});
}

void RemoteFileTableModel::refreshColumns(const QStringList &ids)
{
    // With no rows the last row would be -1 and the signal would carry invalid indexes.
    if (m_items.isEmpty())
        return;
    for (const QString &id : ids) {
        const int column = columnOf(id);
        // Ids of columns this connection doesn't have are skipped, such as the on-disk column
        // without cloudSync.
        if (column >= 0)
            Q_EMIT dataChanged(index(0, column), index(rowCount() - 1, column));
    }
}

std::optional<RemoteFileItem> RemoteFileTableModel::itemAtRow(int row) const
{
    const RemoteFileItem *item = itemAt(row);
    return item ? std::optional(*item) : std::nullopt;
}

// The pointer leads into m_items and must not be kept across setItems(); itemAtRow() hands out a
// copy instead.
const RemoteFileItem *RemoteFileTableModel::itemAt(int row) const
{
    if (row < 0 || row >= m_items.size())
        return nullptr;
    return &m_items[row];
}

int RemoteFileTableModel::rowOfId(const QString &id) const
{
    for (int row = 0; row < m_items.size(); ++row) {
        if (m_items[row].id == id)
            return row;
    }
    return -1;
}

// Rows come in ascending order, and ids that aren't listed are left out.
QList<int> RemoteFileTableModel::rowsOfIds(const QSet<QString> &ids) const
{
    QList<int> rows;
    if (ids.isEmpty())
        return rows;
    for (int row = 0; row < m_items.size(); ++row) {
        if (ids.contains(m_items[row].id))
            rows.append(row);
    }
    return rows;
}

int RemoteFileTableModel::rowCount(const QModelIndex &parent) const
{
    return parent.isValid() ? 0 : int(m_items.size());
}

QVariant RemoteFileTableModel::sizeData(const RemoteFileItem &item, int role) const
{
    using State = FileTableModel::SizeState;
    State state = State::file;
    std::optional<qint64> size;
    if (item.isDirectory) {
        // A running calculation takes precedence over a size measured earlier, so the old figure
        // isn't shown meanwhile.
        if (m_sizeManager && m_sizeManager->calculating().contains(item.id)) {
            state = State::calculating;
        } else {
            size = m_sizeManager ? m_sizeManager->size(item, m_connectionId) : std::nullopt;
            state = size ? State::known : State::unknown;
        }
    }
    switch (role) {
    case FileTableModel::SizeStateRole:
        return QVariant::fromValue(state);
    case Qt::DisplayRole:
        if (state == State::file)
            return Formatting::byteCount(item.size);
        if (state == State::known)
            return Formatting::byteCount(*size);
        // While calculating there is no text; the view learns of it through SizeStateRole.
        return state == State::unknown ? QStringLiteral("--") : QVariant();
    default:
        break;
    }
    // Passed on as a function, so the store is searched only if sharedSizeData() asks for the
    // time.
    const auto calculatedAt = [this, &item]() -> std::optional<qint64> {
        if (const auto stored = RemoteFolderSizeStore::shared().entry(m_connectionId, item.path))
            return stored->calculatedAt;
        return std::nullopt;
    };
    return sharedSizeData(role, state == State::known, calculatedAt).value_or(QVariant());
}

QVariant RemoteFileTableModel::onDiskData(const RemoteFileItem &item, int role) const
{
    if (role == Qt::TextAlignmentRole)
        return QVariant::fromValue(Qt::AlignRight | Qt::AlignVCenter);
    if (role != Qt::DisplayRole)
        return {};
    std::optional<qint64> onDisk = item.onDiskSize;
    // For a folder the item's own onDiskSize is ignored in favour of the stored measurement.
    // Without an entry, or with one that lacks this figure, the cell shows "--".
    if (item.isDirectory) {
        const auto stored = RemoteFolderSizeStore::shared().entry(m_connectionId, item.path);
        onDisk = stored ? stored->onDisk : std::nullopt;
    }
    return onDisk ? Formatting::byteCount(*onDisk) : QStringLiteral("--");
}

QVariant RemoteFileTableModel::data(const QModelIndex &index, int role) const
{
    if (!index.isValid() || index.row() >= m_items.size() || index.column() >= m_columns.size())
        return {};
    const RemoteFileItem &item = m_items[index.row()];
    const QString &column = m_columns[index.column()];
    switch (role) {
    case FileTableModel::ColumnIdRole:
        return column;
    case FileTableModel::IsDirectoryRole:
        return item.isDirectory;
    case FileTableModel::HiddenRole:
        // Sizes stay opaque.
        return item.isHidden && column != sizeColumn && column != onDiskColumn;
    case SyncStatusRole:
        // RemoteFileTableDelegate reads any negative number as no status, so -1 must stay outside
        // the enum's values.
        return item.syncStatus ? int(*item.syncStatus) : -1;
    case BusyRole:
        // Busy items are matched by path, whereas setItems() follows them by id.
        return m_busyPaths.contains(item.path);
    default:
        break;
    }
    if (column == nameColumn) {
        // Shown as the local list shows a name that is not UTF-8; the edit
        // keeps the exact name, so a rename keeps the bytes the text only marks.
        if (role == Qt::DisplayRole)
            return NativePath::displayText(item.name);
        if (role == Qt::EditRole)
            return item.name;
        if (role == Qt::DecorationRole)
            return FileIconCache::iconForContentType(FileIconCache::contentTypeOfRemoteItem(item), 20);
        return {};
    }
    if (column == sizeColumn)
        return sizeData(item, role);
    if (column == onDiskColumn)
        return onDiskData(item, role);
    if (column == modifiedColumn && role == Qt::DisplayRole)
        return item.modifiedDate ? FileDateFormatter::string(*item.modifiedDate) : QStringLiteral("--");
    if (column == permissionsColumn) {
        if (role == Qt::DisplayRole)
            return item.permissions;
        // A fixed-width font lines the characters up from row to row.
        if (role == Qt::FontRole)
            return QFontDatabase::systemFont(QFontDatabase::FixedFont);
    }
    return {};
}
