/*
 * Answers header, flag and edit requests by column identifier, so the order of m_columns can
 * differ between subclasses. Flags and edits ask the subclass about the row first, and a name edit
 * ends in requestRename instead of a change to the model. Size cells go through sharedSizeData,
 * whose empty optional hands the role back to the caller.
 */
#include "views/widgets/FileTableModelBase.h"

#include "services/local/CachedFolderSize.h"

FileTableModelBase::FileTableModelBase(QStringList columns, QObject *parent)
    : QAbstractTableModel(parent)
    , m_columns(std::move(columns))
{
}

int FileTableModelBase::columnCount(const QModelIndex &parent) const
{
    // Table cells have no children, so a valid parent has no columns.
    return parent.isValid() ? 0 : int(m_columns.size());
}

QString FileTableModelBase::columnTitle(const QString &id)
{
    if (id == nameColumn)
        return QStringLiteral("Name");
    if (id == QLatin1String("location"))
        return QStringLiteral("Location");
    if (id == sizeColumn)
        return QStringLiteral("Size");
    if (id == QLatin1String("onDisk"))
        return QStringLiteral("On Disk");
    if (id == QLatin1String("permissions"))
        return QStringLiteral("Permissions");
    // The fallback: "modified" lands here, and so does an identifier none of the tests above
    // knows.
    return QStringLiteral("Modified");
}

QVariant FileTableModelBase::headerData(int section, Qt::Orientation orientation, int role) const
{
    if (orientation != Qt::Horizontal || section < 0 || section >= m_columns.size())
        return {};
    if (role == Qt::DisplayRole)
        return columnTitle(m_columns[section]);
    if (role == Qt::TextAlignmentRole)
        return QVariant::fromValue(Qt::AlignLeft | Qt::AlignVCenter);
    return {};
}

Qt::ItemFlags FileTableModelBase::flags(const QModelIndex &index) const
{
    // An index kept from before the rows shrank can still be valid, so its row is checked against
    // the present count before the subclass is asked about it.
    if (!index.isValid() || index.row() >= rowCount())
        return Qt::NoItemFlags;
    if (!rowHoldsItem(index.row()))
        return Qt::ItemIsEnabled;
    Qt::ItemFlags flags = Qt::ItemIsEnabled | Qt::ItemIsSelectable | Qt::ItemIsDragEnabled;
    if (rowTakesDrops(index.row()))
        flags |= Qt::ItemIsDropEnabled;
    // value() gives an empty string for a column out of range, which matches no name column.
    if (m_columns.value(index.column()) == nameColumn)
        flags |= Qt::ItemIsEditable;
    return flags;
}

bool FileTableModelBase::setData(const QModelIndex &index, const QVariant &value, int role)
{
    // The table renames and lists again; the row itself never changes here.
    if (role != Qt::EditRole || m_columns.value(index.column()) != nameColumn)
        return false;
    if (index.row() >= 0 && index.row() < rowCount() && rowHoldsItem(index.row()))
        requestRename(index.row(), value.toString());
    return false;
}

std::optional<QVariant> FileTableModelBase::sharedSizeData(int role, bool measured,
                                                           const std::function<std::optional<qint64>()> &calculatedAt)
{
    if (role == Qt::ToolTipRole) {
        // An unmeasured folder yields an optional holding an invalid QVariant, not an empty
        // optional: the role counts as answered, with no help text, and the caller looks no
        // further.
        const std::optional<qint64> when = measured ? calculatedAt() : std::nullopt;
        return when ? QVariant(QStringLiteral("Calculated ") + relativeAgeText(*when)) : QVariant();
    }
    if (role == Qt::TextAlignmentRole)
        return QVariant::fromValue(Qt::AlignRight | Qt::AlignVCenter);
    return std::nullopt;
}
