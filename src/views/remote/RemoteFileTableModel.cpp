#include "views/remote/RemoteFileTableModel.h"

#include "models/FileDateFormatter.h"
#include "platform/Formatting.h"
#include "services/local/CachedFolderSize.h"
#include "services/remote/RemoteCapability.h"
#include "services/remote/RemoteFolderSizeStore.h"
#include "views/local/FileTableModel.h"
#include "views/remote/RemoteFolderSizeManager.h"
#include "views/widgets/FileIconCache.h"

#include <QFontDatabase>

RemoteFileTableModel::RemoteFileTableModel(int capabilities, QString connectionId, QObject *parent)
    : QAbstractTableModel(parent)
    , m_connectionId(std::move(connectionId))
{
    m_columns << nameColumn << sizeColumn;
    if (RemoteCapability::has(capabilities, RemoteCapability::cloudSync))
        m_columns << onDiskColumn;
    m_columns << modifiedColumn;
    if (RemoteCapability::has(capabilities, RemoteCapability::permissions))
        m_columns << permissionsColumn;
}

bool RemoteFileTableModel::setItems(const QList<RemoteFileItem> &items)
{
    if (items == m_items)
        return false;
    const bool sameRows = items.size() == m_items.size()
        && std::equal(items.cbegin(), items.cend(), m_items.cbegin(),
                      [](const RemoteFileItem &a, const RemoteFileItem &b) { return a.id == b.id; });
    if (!sameRows) {
        beginResetModel();
        m_items = items;
        endResetModel();
        return true;
    }
    const QList<RemoteFileItem> previous = std::exchange(m_items, items);
    for (int row = 0; row < m_items.size(); ++row) {
        if (m_items[row] != previous[row])
            Q_EMIT dataChanged(index(row, 0), index(row, columnCount() - 1));
    }
    return false;
}

void RemoteFileTableModel::setSizeManager(RemoteFolderSizeManager *manager)
{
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
    if (m_items.isEmpty())
        return;
    for (const QString &id : ids) {
        const int column = columnOf(id);
        if (column >= 0)
            Q_EMIT dataChanged(index(0, column), index(rowCount() - 1, column));
    }
}

std::optional<RemoteFileItem> RemoteFileTableModel::itemAtRow(int row) const
{
    if (row < 0 || row >= m_items.size())
        return std::nullopt;
    return m_items[row];
}

int RemoteFileTableModel::rowOfId(const QString &id) const
{
    for (int row = 0; row < m_items.size(); ++row) {
        if (m_items[row].id == id)
            return row;
    }
    return -1;
}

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

int RemoteFileTableModel::columnCount(const QModelIndex &parent) const
{
    return parent.isValid() ? 0 : int(m_columns.size());
}

QVariant RemoteFileTableModel::sizeData(const RemoteFileItem &item, int role) const
{
    using State = FileTableModel::SizeState;
    State state = State::file;
    std::optional<qint64> size;
    if (item.isDirectory) {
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
        return state == State::unknown ? QStringLiteral("--") : QVariant();
    case Qt::ToolTipRole:
        if (state == State::known) {
            if (const auto stored = RemoteFolderSizeStore::shared().entry(m_connectionId, item.path))
                return QStringLiteral("Calculated ") + relativeAgeText(stored->calculatedAt);
        }
        return {};
    case Qt::TextAlignmentRole:
        return QVariant::fromValue(Qt::AlignRight | Qt::AlignVCenter);
    default:
        return {};
    }
}

QVariant RemoteFileTableModel::onDiskData(const RemoteFileItem &item, int role) const
{
    if (role == Qt::TextAlignmentRole)
        return QVariant::fromValue(Qt::AlignRight | Qt::AlignVCenter);
    if (role != Qt::DisplayRole)
        return {};
    std::optional<qint64> onDisk = item.onDiskSize;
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
        return item.syncStatus ? int(*item.syncStatus) : -1;
    case BusyRole:
        return m_busyPaths.contains(item.path);
    default:
        break;
    }
    if (column == nameColumn) {
        if (role == Qt::DisplayRole || role == Qt::EditRole)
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
        if (role == Qt::FontRole)
            return QFontDatabase::systemFont(QFontDatabase::FixedFont);
    }
    return {};
}

QVariant RemoteFileTableModel::headerData(int section, Qt::Orientation orientation, int role) const
{
    if (orientation != Qt::Horizontal || section < 0 || section >= m_columns.size())
        return {};
    if (role == Qt::TextAlignmentRole)
        return QVariant::fromValue(Qt::AlignLeft | Qt::AlignVCenter);
    if (role != Qt::DisplayRole)
        return {};
    const QString &column = m_columns[section];
    if (column == nameColumn)
        return QStringLiteral("Name");
    if (column == sizeColumn)
        return QStringLiteral("Size");
    if (column == onDiskColumn)
        return QStringLiteral("On Disk");
    if (column == modifiedColumn)
        return QStringLiteral("Modified");
    return QStringLiteral("Permissions");
}

Qt::ItemFlags RemoteFileTableModel::flags(const QModelIndex &index) const
{
    if (!index.isValid() || index.row() >= m_items.size())
        return Qt::NoItemFlags;
    Qt::ItemFlags flags = Qt::ItemIsEnabled | Qt::ItemIsSelectable | Qt::ItemIsDragEnabled;
    if (m_columns.value(index.column()) == nameColumn)
        flags |= Qt::ItemIsEditable;
    return flags;
}

bool RemoteFileTableModel::setData(const QModelIndex &index, const QVariant &value, int role)
{
    // The service renames and lists again; the row itself never changes here.
    if (role != Qt::EditRole || m_columns.value(index.column()) != nameColumn)
        return false;
    if (const std::optional<RemoteFileItem> item = itemAtRow(index.row()))
        Q_EMIT renameRequested(*item, value.toString());
    return false;
}
