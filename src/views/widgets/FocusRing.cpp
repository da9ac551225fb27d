/*
 * Draws the focus ring and decides when a widget or a row shows it.
 */
#include "views/widgets/FocusRing.h"

#include "views/widgets/AppPalette.h"

#include <QPainter>
#include <QWidget>

bool FocusRing::shows(const QWidget *widget)
{
    return widget && widget->hasFocus();
}

QColor FocusRing::color(bool onSelection)
{
    const AppPalette &palette = AppPalette::current();
    return onSelection ? palette.selectedRowText : palette.selectedRow;
}

void FocusRing::draw(QPainter &painter, const QRectF &rect, double radius, bool onSelection)
{
    painter.save();
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setOpacity(1.0);
    painter.setPen(QPen(color(onSelection), width));
    painter.setBrush(Qt::NoBrush);
    // The pen is centred on its path, so a width of 2 needs an inset of 1 to stay inside rect.
    const double inset = width / 2;
    painter.drawRoundedRect(rect.adjusted(inset, inset, -inset, -inset), radius, radius);
    painter.restore();
}

bool FocusRing::marksRow(const QRect &row, const QRect &viewport)
{
    // Doubling the visible height avoids rounding: a row 25 high needs 13 in sight, since 24 falls
    // short of 25.
    return !row.isEmpty() && (row & viewport).height() * 2 >= row.height();
}
