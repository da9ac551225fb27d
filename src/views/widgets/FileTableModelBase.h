#pragma once

#include <QAbstractTableModel>
#include <QStringList>

#include <functional>
#include <optional>

// What the local and the remote table models both do: columns named by
// identifier with their titles, the flags of item rows, a name edit handed
// on as a rename request (the row itself never changes there), copy-only
// drags, and the size cell's help and alignment.
class FileTableModelBase : public QAbstractTableModel
{
    Q_OBJECT
public:
    static inline const QString nameColumn = QStringLiteral("name");
    static inline const QString sizeColumn = QStringLiteral("size");
    static inline const QString modifiedColumn = QStringLiteral("modified");

    QString columnId(int column) const { return m_columns.value(column); }
    int columnOf(const QString &id) const { return int(m_columns.indexOf(id)); }
    const QStringList &columns() const { return m_columns; }

    int columnCount(const QModelIndex &parent = {}) const override;
    QVariant headerData(int section, Qt::Orientation orientation, int role = Qt::DisplayRole) const override;
    Qt::ItemFlags flags(const QModelIndex &index) const override;
    bool setData(const QModelIndex &index, const QVariant &value, int role = Qt::EditRole) override;
    Qt::DropActions supportedDragActions() const override { return Qt::CopyAction; }
    Qt::DropActions supportedDropActions() const override { return Qt::CopyAction; }

    // The title of a column of either table.
    static QString columnTitle(const QString &id);
    // The rows that hold a group title, ascending; asked after every change
    // of the rows, so it must not cost a call per row.
    virtual QList<int> groupTitleRows() const { return {}; }

protected:
    FileTableModelBase(QStringList columns, QObject *parent);

    // Whether the row shows an item (not a group title), and whether a drop
    // on it goes into it.
    virtual bool rowHoldsItem(int row) const = 0;
    virtual bool rowTakesDrops(int row) const = 0;
    // The name cell of an item row was edited to text (not yet checked).
    virtual void requestRename(int row, const QString &text) = 0;

    // The roles a size cell answers alike in both tables: its alignment, and
    // for a measured folder when that was (calculatedAt, asked only for the
    // help text). Nothing for any other role.
    static std::optional<QVariant> sharedSizeData(int role, bool measured,
                                                  const std::function<std::optional<qint64>()> &calculatedAt);

    QStringList m_columns;
};
