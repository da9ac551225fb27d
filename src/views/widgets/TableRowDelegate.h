#pragma once

#include <QStyledItemDelegate>

class QPainter;
class QRectF;
class QWidget;

// The row of a file: the table's native highlight is off, and the row draws
// its own selection fill (the tint in the emphasised pane, the unemphasised
// colour in the other) or, when not selected, a one-pixel separator below.
struct SelectionTableRowView
{
    static void drawBackground(QPainter *painter, const QRectF &rect, bool selected, const QWidget *table);
    // Whether selected rows of this table are drawn as in the active pane
    // (always outside a pane table).
    static bool isEmphasized(const QWidget *table);
};

// A group title row ("Today", "Previous 7 Days"): the table's background and
// a separator, never drawn as selected.
struct GroupHeaderRowView
{
    static void drawBackground(QPainter *painter, const QRectF &rect, const QWidget *table);
};

// Paints every cell over the row background of its row kind, so the cells of
// a row form one continuous row.
class TableRowDelegate : public QStyledItemDelegate
{
    Q_OBJECT
public:
    using QStyledItemDelegate::QStyledItemDelegate;

    void paint(QPainter *painter, const QStyleOptionViewItem &option, const QModelIndex &index) const override;
};
