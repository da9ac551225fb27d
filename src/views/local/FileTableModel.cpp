#include "views/local/FileTableModel.h"

#include "models/FileDateFormatter.h"
#include "models/FolderTreeItem.h"
#include "platform/PathText.h"
#include "platform/Formatting.h"
#include "services/local/CachedFolderSize.h"
#include "services/local/FolderSizeManager.h"
#include "services/local/FolderSizeStore.h"
#include "views/widgets/FileIconCache.h"

#include <QDir>
#include <QIcon>
#include <QMimeData>
#include <QUrl>

#include <algorithm>

FileTableModel::FileTableModel(QObject *parent)
    : QAbstractTableModel(parent)
    , m_columns{nameColumn, sizeColumn, modifiedColumn}
{
}

void FileTableModel::setContent(FileTableContent content)
{
    beginResetModel();
    m_content = std::move(content);
    m_rows = m_content.rows();
    m_rowOfItem.assign(std::size_t(m_content.items.size()), -1);
    for (int row = 0; row < m_rows.size(); ++row) {
        if (m_rows[row] >= 0 && m_rowOfItem[std::size_t(m_rows[row])] < 0)
            m_rowOfItem[std::size_t(m_rows[row])] = row;
    }
    endResetModel();
}

bool FileTableModel::setShowsLocation(bool shows)
{
    if (shows == showsLocation())
        return false;
    if (shows) {
        beginInsertColumns({}, 1, 1);
        m_columns.insert(1, locationColumn);
        endInsertColumns();
    } else {
        const int column = columnOf(locationColumn);
        beginRemoveColumns({}, column, column);
        m_columns.removeAt(column);
        endRemoveColumns();
    }
    return true;
}

std::optional<FileItem> FileTableModel::itemAtRow(int row) const
{
    if (row < 0 || row >= m_rows.size() || m_rows[row] < 0)
        return std::nullopt;
    return m_content.item(m_rows[row]);
}

void FileTableModel::ensureIdIndex() const
{
    // Re-sorting keeps the listing, so the index outlives every sort of it.
    // The copy held keeps the indexed listing alive, so equal data means the same listing.
    if (m_indexedListing.constData() == m_content.items.constData()
        && m_indexedListing.size() == m_content.items.size() && !m_positionOfId.isEmpty())
        return;
    m_positionOfId.clear();
    m_positionOfId.reserve(m_content.items.size());
    for (int position = int(m_content.items.size()) - 1; position >= 0; --position)
        m_positionOfId.insert(m_content.items[position].id, position);
    m_indexedListing = m_content.items;
}

QList<int> FileTableModel::rowIndexes(const QSet<QString> &ids) const
{
    QList<int> rows;
    if (ids.isEmpty())
        return rows;
    ensureIdIndex();
    for (const QString &id : ids) {
        const auto found = m_positionOfId.constFind(id);
        if (found != m_positionOfId.constEnd() && m_rowOfItem[std::size_t(*found)] >= 0)
            rows.append(m_rowOfItem[std::size_t(*found)]);
    }
    std::sort(rows.begin(), rows.end());
    return rows;
}

int FileTableModel::rowOfId(const QString &id) const
{
    ensureIdIndex();
    const auto found = m_positionOfId.constFind(id);
    return found == m_positionOfId.constEnd() ? -1 : m_rowOfItem[std::size_t(*found)];
}

void FileTableModel::refreshSize(const QString &path)
{
    const int row = rowOfId(path);
    const int column = columnOf(sizeColumn);
    if (row < 0 || column < 0)
        return;
    const QModelIndex cell = index(row, column);
    Q_EMIT dataChanged(cell, cell);
}

void FileTableModel::refreshSizeColumn()
{
    const int column = columnOf(sizeColumn);
    if (column < 0 || m_rows.isEmpty())
        return;
    Q_EMIT dataChanged(index(0, column), index(int(m_rows.size()) - 1, column));
}

FileTableModel::SizeState FileTableModel::sizeState(const FileItem &item) const
{
    if (!item.isDirectory)
        return SizeState::file;
    if (!m_sizeManager)
        return SizeState::unknown;
    if (m_sizeManager->subfolderProgress().contains(item.id))
        return SizeState::subfolderProgress;
    if (m_sizeManager->calculating().contains(item.id))
        return SizeState::calculating;
    return m_sizeManager->size(item) ? SizeState::known : SizeState::unknown;
}

int FileTableModel::rowCount(const QModelIndex &parent) const
{
    return parent.isValid() ? 0 : int(m_rows.size());
}

int FileTableModel::columnCount(const QModelIndex &parent) const
{
    return parent.isValid() ? 0 : int(m_columns.size());
}

QString FileTableModel::homeAbbreviated(const QString &path)
{
    const QString home = QDir::homePath();
    if (path == home)
        return QStringLiteral("~");
    if (path.startsWith(home + QLatin1Char('/')))
        return QLatin1Char('~') + path.mid(home.size());
    return path;
}

QVariant FileTableModel::sizeData(const FileItem &item, int role) const
{
    const SizeState state = sizeState(item);
    switch (role) {
    case SizeStateRole:
        return QVariant::fromValue(state);
    case ProgressTextRole:
        if (state == SizeState::subfolderProgress) {
            const FolderSizeManager::Progress progress = m_sizeManager->subfolderProgress().value(item.id);
            return QStringLiteral("%1 / %2").arg(progress.done).arg(progress.total);
        }
        return {};
    case Qt::DisplayRole:
        switch (state) {
        case SizeState::file:
            return item.formattedSize();
        case SizeState::subfolderProgress:
            return sizeData(item, ProgressTextRole);
        case SizeState::calculating:
            return {};
        case SizeState::unknown:
            return QStringLiteral("--");
        case SizeState::known:
            return Formatting::byteCount(m_sizeManager->sizes().value(item.id));
        }
        return {};
    case Qt::ToolTipRole:
        if (state == SizeState::subfolderProgress)
            return QStringLiteral("Calculating subfolder sizes");
        if (state == SizeState::known) {
            if (const std::optional<CachedFolderSize> stored = FolderSizeStore::shared().lookup(item.id))
                return QStringLiteral("Calculated ") + relativeAgeText(stored->calculatedAt);
        }
        return {};
    case Qt::TextAlignmentRole:
        return QVariant::fromValue(Qt::AlignRight | Qt::AlignVCenter);
    default:
        return {};
    }
}

QVariant FileTableModel::data(const QModelIndex &index, int role) const
{
    if (!index.isValid() || index.row() >= m_rows.size() || index.column() >= m_columns.size())
        return {};
    const int entry = m_rows[index.row()];
    if (role == HeaderRole)
        return entry < 0;
    if (entry < 0) {
        if (role != Qt::DisplayRole || index.column() != 0)
            return {};
        return m_content.groups.value(-entry - 1).title.value_or(QString());
    }
    const FileItem &item = m_content.item(entry);
    if (role == ItemRole)
        return QVariant::fromValue(item);
    if (role == HiddenRole)
        return item.isHidden;

    const QString &column = m_columns[index.column()];
    if (column == nameColumn) {
        switch (role) {
        case Qt::DisplayRole:
            return item.displayName();
        case Qt::EditRole: // exact, so an edit keeps bytes the shown text only marks
            return item.name;
        case Qt::DecorationRole:
            return FileIconCache::iconForItem(item, 20);
        default:
            return {};
        }
    }
    if (column == locationColumn) {
        const QString folder = PathText::parent(item.id);
        if (role == Qt::DisplayRole)
            return FolderTreeItem::displayName(QUrl::fromLocalFile(folder));
        if (role == Qt::ToolTipRole)
            return homeAbbreviated(folder);
        return {};
    }
    if (column == sizeColumn)
        return sizeData(item, role);
    if (column == modifiedColumn && role == Qt::DisplayRole)
        return item.modificationDate ? FileDateFormatter::string(*item.modificationDate) : QStringLiteral("--");
    return {};
}

QVariant FileTableModel::headerData(int section, Qt::Orientation orientation, int role) const
{
    if (orientation != Qt::Horizontal || section < 0 || section >= m_columns.size())
        return {};
    const QString &column = m_columns[section];
    if (role == Qt::DisplayRole) {
        if (column == nameColumn)
            return QStringLiteral("Name");
        if (column == locationColumn)
            return QStringLiteral("Location");
        if (column == sizeColumn)
            return QStringLiteral("Size");
        return QStringLiteral("Modified");
    }
    if (role == Qt::TextAlignmentRole)
        return QVariant::fromValue(Qt::AlignLeft | Qt::AlignVCenter);
    return {};
}

Qt::ItemFlags FileTableModel::flags(const QModelIndex &index) const
{
    if (!index.isValid() || index.row() >= m_rows.size())
        return Qt::NoItemFlags;
    if (m_rows[index.row()] < 0)
        return Qt::ItemIsEnabled;
    Qt::ItemFlags flags = Qt::ItemIsEnabled | Qt::ItemIsSelectable | Qt::ItemIsDragEnabled;
    if (m_content.item(m_rows[index.row()]).isDirectory)
        flags |= Qt::ItemIsDropEnabled;
    if (m_columns.value(index.column()) == nameColumn)
        flags |= Qt::ItemIsEditable;
    return flags;
}

QModelIndexList FileTableModel::match(const QModelIndex &start, int role, const QVariant &value, int hits,
                                     Qt::MatchFlags flags) const
{
    // A title can take at most one place per group among the matches.
    const int titles = int(m_rows.size() - m_content.itemCount());
    QModelIndexList found = QAbstractTableModel::match(start, role, value, hits < 0 ? -1 : hits + titles, flags);
    found.removeIf([this](const QModelIndex &index) { return !itemAtRow(index.row()); });
    if (hits >= 0 && found.size() > hits)
        found.resize(hits);
    return found;
}

bool FileTableModel::setData(const QModelIndex &index, const QVariant &value, int role)
{
    // The table renames on disk and reloads; the row itself never changes here.
    if (role != Qt::EditRole || m_columns.value(index.column()) != nameColumn)
        return false;
    if (const std::optional<FileItem> item = itemAtRow(index.row()))
        Q_EMIT renameRequested(*item, value.toString());
    return false;
}

QStringList FileTableModel::mimeTypes() const
{
    return {QStringLiteral("text/uri-list")};
}

QMimeData *FileTableModel::mimeData(const QModelIndexList &indexes) const
{
    QList<QUrl> urls;
    QSet<int> seen;
    for (const QModelIndex &index : indexes) {
        if (seen.contains(index.row()))
            continue;
        seen.insert(index.row());
        if (const std::optional<FileItem> item = itemAtRow(index.row()))
            urls.append(item->path());
    }
    if (urls.isEmpty())
        return nullptr;
    auto *mime = new QMimeData;
    mime->setUrls(urls);
    return mime;
}

Qt::DropActions FileTableModel::supportedDragActions() const
{
    return Qt::CopyAction;
}

Qt::DropActions FileTableModel::supportedDropActions() const
{
    return Qt::CopyAction;
}
