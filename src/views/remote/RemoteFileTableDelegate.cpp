/*
 * Adds a badge at the right end of the name cell of a remote table, on top of what the base
 * delegate draws. The model supplies two roles for it, busy and sync status, and busy wins: it
 * brings a spinner and holds back the status tooltip. Both paint() and helpEvent() take the
 * badge's place from badgeRect(), so the drawn symbol and the area that answers hovering coincide.
 * Sizes follow zoom().
 */
#include "views/remote/RemoteFileTableDelegate.h"

#include "views/local/FileTableModel.h"
#include "views/remote/RemoteFileTableModel.h"
#include "views/widgets/AppPalette.h"
#include "views/widgets/FileIconCache.h"
#include "views/widgets/SymbolIcons.h"

#include <QAbstractItemView>
#include <QHelpEvent>
#include <QPainter>
#include <QToolTip>

#include <cmath>

namespace {

// The model answers -1 for an item without a status. It has to answer this role, because an empty
// variant converts to 0, which passes the test below and is cast to a status.
std::optional<RemoteSyncStatus> statusOf(const QModelIndex &index)
{
    const int raw = index.data(RemoteFileTableModel::SyncStatusRole).toInt();
    if (raw < 0)
        return std::nullopt;
    return RemoteSyncStatus(raw);
}

} // namespace

// Only failed and conflict set isProblem, which makes paint() use the error ink. A value outside
// the cases falls through to the empty symbol at the end.
RemoteFileTableDelegate::SyncSymbol RemoteFileTableDelegate::syncSymbol(RemoteSyncStatus status)
{
    switch (status) {
    case RemoteSyncStatus::cloudOnly:
        return {QStringLiteral("icloud.and.arrow.down"),
                QStringLiteral("In the cloud only. Downloads when opened or copied.")};
    case RemoteSyncStatus::partlyInCloud:
        return {QStringLiteral("icloud.and.arrow.down"), QStringLiteral("Some items inside are only in the cloud.")};
    case RemoteSyncStatus::downloading:
        return {QStringLiteral("arrow.down.circle"), QStringLiteral("Downloading")};
    case RemoteSyncStatus::uploading:
        return {QStringLiteral("arrow.up.circle"), QStringLiteral("Waiting to sync or syncing")};
    case RemoteSyncStatus::failed:
        return {QStringLiteral("exclamationmark.icloud"), QStringLiteral("Couldn't sync"), true};
    case RemoteSyncStatus::conflict:
        return {QStringLiteral("exclamationmark.triangle"), QStringLiteral("Has a sync conflict"), true};
    }
    return {};
}

QIcon RemoteFileTableDelegate::nameIcon(const QModelIndex &index, double size) const
{
    // An index from a model of another class, such as a proxy, fails the cast and gets an empty
    // icon, as does a row out of range.
    const auto *model = qobject_cast<const RemoteFileTableModel *>(index.model());
    const std::optional<RemoteFileItem> item = model ? model->itemAtRow(index.row()) : std::nullopt;
    if (!item)
        return {};
    return FileIconCache::iconForContentType(FileIconCache::contentTypeOfRemoteItem(*item), size);
}

int RemoteFileTableDelegate::nameTrailingWidth(const QModelIndex &index) const
{
    const bool shows = index.data(RemoteFileTableModel::BusyRole).toBool() || statusOf(index).has_value();
    return shows ? int(std::lround(22 * zoom())) : 0;
}

QRect RemoteFileTableDelegate::badgeRect(const QRect &cell) const
{
    // The 4 pixels kept free at the right edge don't scale with zoom. The + 1 is needed because
    // QRect::right() is the last pixel inside: at zoom 1 a cell from x 0 to 199 gets a badge from
    // 174 to 195.
    const int width = int(std::lround(22 * zoom()));
    return QRect(cell.right() - 4 - width + 1, cell.top(), width, cell.height());
}

void RemoteFileTableDelegate::paint(QPainter *painter, const QStyleOptionViewItem &option,
                                    const QModelIndex &index) const
{
    FileTableDelegate::paint(painter, option, index);
    if (columnOf(index) != FileTableModel::nameColumn)
        return;
    const QRect badge = badgeRect(option.rect);
    if (index.data(RemoteFileTableModel::BusyRole).toBool()) {
        // While busy the status gives way to the spinner.
        const double side = std::lround(14 * zoom());
        paintSpinner(painter, QRectF(badge.center().x() - side / 2 + 1, badge.center().y() - side / 2 + 1, side, side),
                     AppPalette::current().secondaryText);
        return;
    }
    const std::optional<RemoteSyncStatus> status = statusOf(index);
    if (!status)
        return;
    const SyncSymbol symbol = syncSymbol(*status);
    // The + 1 in the next line makes up for QRect::center() rounding down. At zoom 1 a badge from
    // 174 to 195 has its centre at 184, so the 14 pixel symbol covers 178 to 191, with 4 pixels on
    // either side.
    const int side = int(std::lround(12 * zoom())) + 2;
    const QRect symbolRect(badge.center().x() - side / 2 + 1, badge.center().y() - side / 2 + 1, side, side);
    SymbolIcons::icon(symbol.symbol, symbol.isProblem ? SymbolIcons::Ink::error : SymbolIcons::Ink::secondary)
        .paint(painter, symbolRect, Qt::AlignCenter);
}

bool RemoteFileTableDelegate::helpEvent(QHelpEvent *event, QAbstractItemView *view,
                                        const QStyleOptionViewItem &option, const QModelIndex &index)
{
    // While the item is busy the spinner covers the status, so its text is held back too and the
    // base delegate handles the event.
    if (columnOf(index) == FileTableModel::nameColumn && badgeRect(option.rect).contains(event->pos())
        && !index.data(RemoteFileTableModel::BusyRole).toBool()) {
        if (const std::optional<RemoteSyncStatus> status = statusOf(index)) {
            QToolTip::showText(event->globalPos(), syncSymbol(*status).text, view);
            return true;
        }
    }
    return FileTableDelegate::helpEvent(event, view, option, index);
}
