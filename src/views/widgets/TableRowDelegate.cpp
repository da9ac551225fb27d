/*
 * Paints table cells in two layers: first the row background, chosen by whether the index is a
 * group header, then the cell's content through the standard delegate. The content is drawn from a
 * copy of the option with selection and focus removed, so the background and text colour set here
 * are what show a selected row.
 */
#include "views/widgets/TableRowDelegate.h"

#include "views/widgets/AppPalette.h"
#include "views/widgets/DropHighlightTableView.h"
#include "views/widgets/TableChrome.h"

#include <QPainter>

void SelectionTableRowView::drawBackground(QPainter *painter, const QRectF &rect, bool selected, const QWidget *table)
{
    const double line = TableChrome::hairline(table);
    if (!selected) {
        TableChrome::drawRowSeparator(painter, rect, line);
        return;
    }
    painter->fillRect(rect, TableChrome::selectionFill(isEmphasized(table)));
}

bool SelectionTableRowView::isEmphasized(const QWidget *table)
{
    const auto *paneTable = qobject_cast<const DropHighlightTableView *>(table);
    // The cast gives null for another kind of table or for no table, and both count as emphasized.
    return !paneTable || paneTable->isPaneEmphasized();
}

void GroupHeaderRowView::drawBackground(QPainter *painter, const QRectF &rect, const QWidget *table)
{
    const QColor background = table ? table->palette().color(QPalette::Base) : AppPalette::current().controlBackground;
    painter->fillRect(rect, background);
    TableChrome::drawRowSeparator(painter, rect, TableChrome::hairline(table));
}

void TableRowDelegate::paint(QPainter *painter, const QStyleOptionViewItem &option, const QModelIndex &index) const
{
    const QWidget *table = option.widget;
    // A model without data for this role yields an invalid variant, which reads as false: a file
    // row.
    const bool groupHeader = index.data(DropHighlightTableView::groupHeaderRole).toBool();
    painter->save();
    if (groupHeader)
        GroupHeaderRowView::drawBackground(painter, option.rect, table);
    else
        SelectionTableRowView::drawBackground(painter, option.rect, option.state & QStyle::State_Selected, table);
    painter->restore();

    QStyleOptionViewItem cell(option);
    // Left set, these flags would make the base class draw the style's own highlight and focus
    // frame over the background just painted.
    cell.state &= ~(QStyle::State_Selected | QStyle::State_HasFocus);
    if (groupHeader) {
        cell.font.setWeight(QFont::DemiBold);
        cell.palette.setColor(QPalette::Text, AppPalette::current().secondaryText);
    } else {
        // Selection is read from `option`, since `cell` has already lost the flag. The base class
        // applies the model's font and foreground roles after this, so a foreground role would
        // override this ink.
        cell.palette.setColor(QPalette::Text,
                              TableChrome::rowInk(cell.palette.color(QPalette::Text),
                                                  option.state & QStyle::State_Selected, SelectionTableRowView::isEmphasized(table)));
    }
    QStyledItemDelegate::paint(painter, cell, index);
}
