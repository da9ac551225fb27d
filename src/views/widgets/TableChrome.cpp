/*
 * Works out the separator thickness, selection colours and row ink that row painting shares.
 * Colours are read from the current palette on each call, so a repaint picks up a theme change.
 */
#include "views/widgets/TableChrome.h"

#include "views/widgets/AppPalette.h"

#include <QPainter>
#include <QWidget>
#include <QWindow>

namespace TableChrome {

double hairlineForScale(double scale)
{
    return 1.0 / (scale > 0 ? scale : 2.0);
}

double hairline(const QWidget *widget)
{
    const QWidget *top = widget ? widget->window() : nullptr;
    // A top-level widget has no window handle until its native window is created, so 0.5 applies
    // until then too.
    if (!top || !top->windowHandle())
        return hairlineForScale(2.0);
    return hairlineForScale(top->windowHandle()->devicePixelRatio());
}

QColor selectionFill(bool paneEmphasized)
{
    const AppPalette &p = AppPalette::current();
    return paneEmphasized ? p.selectedRow : p.unemphasizedSelection;
}

QColor rowInk(const QColor &normal, bool selected, bool paneEmphasized)
{
    return selected && paneEmphasized ? AppPalette::current().selectedRowText : normal;
}

QRectF separatorRect(const QRectF &rowRect, double hairline)
{
    // A row from y 20 to 44 with a 0.5 hairline gets its line at 43.5, inside the row.
    return QRectF(rowRect.left(), rowRect.bottom() - hairline, rowRect.width(), hairline);
}

void drawRowSeparator(QPainter *painter, const QRectF &rowRect, double hairline)
{
    painter->fillRect(separatorRect(rowRect, hairline), AppPalette::current().rowSeparator);
}

} // namespace TableChrome
