/*
 * Paints a named symbol in the middle of a fixed-size tile that lets mouse events through to the
 * card beneath. The setters only store a value and ask for a repaint; symbol and colour are looked
 * up in paintEvent.
 */
#include "views/home/HomeCardIcon.h"

#include "views/widgets/AppPalette.h"
#include "views/widgets/SymbolIcons.h"

#include <QPainter>

HomeCardIcon::HomeCardIcon(const QString &symbol, int size, QWidget *parent)
    : QWidget(parent), m_symbol(symbol), m_size(size)
{
    // A symbol of 22 gets a tile 32 wide and 22 high, while the arrow of 13 stays 13 by 13.
    setFixedSize(size >= tileSymbolSize ? 32 : size, size);
    setAttribute(Qt::WA_TransparentForMouseEvents);
}

HomeCardIcon *HomeCardIcon::arrow(QWidget *parent)
{
    auto *icon = new HomeCardIcon(QStringLiteral("arrow.right"), arrowSymbolSize, parent);
    icon->setTertiary(true);
    return icon;
}

void HomeCardIcon::setSymbol(const QString &symbol)
{
    m_symbol = symbol;
    update();
}

void HomeCardIcon::setTertiary(bool tertiary)
{
    m_tertiary = tertiary;
    update();
}

void HomeCardIcon::paintEvent(QPaintEvent *)
{
    const QPixmap shape = SymbolIcons::icon(m_symbol).pixmap(QSize(m_size, m_size), devicePixelRatioF());
    if (shape.isNull())
        return;
    const AppPalette &palette = AppPalette::current();
    // Centring uses the logical size: at a device ratio of 2, a pixmap 44 pixels wide still counts
    // as 22.
    const QSizeF logical = shape.deviceIndependentSize();
    QPainter painter(this);
    painter.drawPixmap(QPointF((width() - logical.width()) / 2.0, (height() - logical.height()) / 2.0),
                       SymbolIcons::tinted(shape, m_tertiary ? palette.tertiaryText : palette.iconTint));
}
