/*
 * Stacks rows in a vertical layout and paints the card and its hairlines behind them, reading the
 * line positions from the layout at each paint.
 */
#include "views/widgets/InsetList.h"

#include "views/widgets/AppPalette.h"

#include <QPainter>
#include <QVBoxLayout>

InsetList::InsetList(QWidget *parent)
    : QWidget(parent)
{
    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 4, 0, 4);
    layout->setSpacing(0);
}

void InsetList::addRow(QWidget *row)
{
    // The cast relies on the layout made in the constructor, which must stay a QVBoxLayout.
    static_cast<QVBoxLayout *>(layout())->addWidget(row);
}

void InsetList::paintEvent(QPaintEvent *)
{
    const AppPalette &palette = AppPalette::current();
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(Qt::NoPen);
    painter.setBrush(palette.controlBackground);
    painter.drawRoundedRect(QRectF(rect()), 8, 8);
    painter.setPen(QPen(palette.separator, 1));
    painter.setRenderHint(QPainter::Antialiasing, false);
    // Stops before the last row: three rows get two lines, one row or none gets no line.
    for (int i = 0; i + 1 < layout()->count(); ++i) {
        const QRect row = layout()->itemAt(i)->geometry();
        painter.drawLine(row.left() + 12, row.bottom() + 1, row.right() - 12, row.bottom() + 1);
    }
}
