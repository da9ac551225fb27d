#pragma once

#include "models/RemoteFileItem.h"
#include "views/widgets/FileTableModelBase.h"

#include <QPointer>
#include <QSet>
#include <QStringList>

#include <optional>

class RemoteFolderSizeManager;

// The rows of a remote table: one per item of the listing, in the order the
// browser gave them. The columns are fixed when the model is made from the
// backend's capabilities: "name", "size", "onDisk" (synced copies only),
// "modified" and "permissions" (backends that report them). It answers the
// roles of FileTableModel, so the local table's delegate draws its cells.
class RemoteFileTableModel : public FileTableModelBase
{
    Q_OBJECT
public:
    enum Role {
        SyncStatusRole = Qt::UserRole + 0x5200, // int: RemoteSyncStatus, or -1 for none
        BusyRole,                               // bool: an operation on the item is running
    };

    static inline const QString onDiskColumn = QStringLiteral("onDisk");
    static inline const QString permissionsColumn = QStringLiteral("permissions");

    RemoteFileTableModel(int capabilities, QString connectionId, QObject *parent = nullptr);

    // Changes the rows to the new listing by ranges, so the view's selection,
    // scroll position and an open name editor stay with their items: rows
    // that went are removed, new ones inserted, changed ones redrawn, and
    // the same items in a new order moved. Only a listing that both reorders
    // and adds or drops items (or repeats an id) is laid out afresh, and
    // then true comes back.
    bool setItems(const QList<RemoteFileItem> &items);
    const QList<RemoteFileItem> &items() const { return m_items; }
    void setBusyPaths(const QSet<QString> &paths) { m_busyPaths = paths; }
    void setSizeManager(RemoteFolderSizeManager *manager);

    // Redraws the name cells (busy state) or the size and on-disk cells.
    void refreshNameColumn();
    void refreshSizeColumns();

    std::optional<RemoteFileItem> itemAtRow(int row) const;
    // The same, not copied: null for a row out of range.
    const RemoteFileItem *itemAt(int row) const;
    int rowOfId(const QString &id) const;
    // The rows whose item id is among ids, ascending.
    QList<int> rowsOfIds(const QSet<QString> &ids) const;

    int rowCount(const QModelIndex &parent = {}) const override;
    QVariant data(const QModelIndex &index, int role = Qt::DisplayRole) const override;

Q_SIGNALS:
    // The name field of an item was edited to this text (not yet checked).
    void renameRequested(const RemoteFileItem &item, const QString &text);

protected:
    bool rowHoldsItem(int) const override { return true; }
    bool rowTakesDrops(int) const override { return false; }
    void requestRename(int row, const QString &text) override { Q_EMIT renameRequested(m_items[row], text); }

private:
    QVariant sizeData(const RemoteFileItem &item, int role) const;
    QVariant onDiskData(const RemoteFileItem &item, int role) const;
    void refreshColumns(const QStringList &ids);

    QString m_connectionId;
    QList<RemoteFileItem> m_items;
    QSet<QString> m_busyPaths;
    QPointer<RemoteFolderSizeManager> m_sizeManager;
};
