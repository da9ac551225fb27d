#pragma once

#include "models/RemoteSyncStatus.h"
#include "views/local/FileTableDelegate.h"

#include <QString>

// The cells of a remote table: those of a local table, with a sync-status
// symbol (or a spinner while an operation on the item runs) at the end of
// the name cell.
class RemoteFileTableDelegate : public FileTableDelegate
{
    Q_OBJECT
public:
    using FileTableDelegate::FileTableDelegate;

    struct SyncSymbol
    {
        QString symbol;
        QString text; // accessibility description and tooltip
        bool isProblem = false;
    };
    static SyncSymbol syncSymbol(RemoteSyncStatus status);

    void paint(QPainter *painter, const QStyleOptionViewItem &option, const QModelIndex &index) const override;
    bool helpEvent(QHelpEvent *event, QAbstractItemView *view, const QStyleOptionViewItem &option,
                   const QModelIndex &index) override;

protected:
    QIcon nameIcon(const QModelIndex &index, double size) const override;
    int nameTrailingWidth(const QModelIndex &index) const override;

private:
    QRect badgeRect(const QRect &cell) const;
};
