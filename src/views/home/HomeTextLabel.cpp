/*
 * Measures and paints a single line of text itself, using the widget's own font for both. The
 * symbol's slot comes from one method that the size hints, the shortening and the painting share,
 * so the space reserved matches the space drawn. The setters ask for a new layout as well as a
 * repaint, since a new text or symbol changes the size hint.
 */
#include "views/home/HomeTextLabel.h"

#include "views/widgets/AppPalette.h"
#include "views/widgets/SymbolIcons.h"

#include <QEvent>
#include <QPainter>

namespace {
constexpr int symbolGap = 4;
}

HomeTextLabel::HomeTextLabel(const QString &text, Font font, Ink ink, Qt::TextElideMode elide, QWidget *parent)
    : QWidget(parent), m_text(text), m_font(font), m_ink(ink), m_elide(elide)
{
    setFont(styleFont(font, QWidget::font()));
    setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Fixed);
    setAttribute(Qt::WA_TransparentForMouseEvents);
}

QFont HomeTextLabel::styleFont(Font font, const QFont &base)
{
    QFont styled = base;
    // A font sized in pixels reports -1 points, so 9 stands in: a caption then gets 9 * 0.85 =
    // 7.65 points. The headline changes only the weight and keeps the base size.
    const double size = base.pointSizeF() > 0 ? base.pointSizeF() : 9.0;
    switch (font) {
    case Font::largeTitle:
        styled.setPointSizeF(size * 2.2);
        styled.setWeight(QFont::Bold);
        break;
    case Font::headline:
        styled.setWeight(QFont::DemiBold);
        break;
    case Font::callout:
        styled.setPointSizeF(size * 0.95);
        break;
    case Font::caption:
        styled.setPointSizeF(size * 0.85);
        break;
    }
    return styled;
}

void HomeTextLabel::setText(const QString &text)
{
    // A caller that sets the same text repeatedly causes no layout or repaint.
    if (m_text == text)
        return;
    m_text = text;
    updateGeometry();
    update();
}

void HomeTextLabel::setSymbol(const QString &symbol)
{
    m_symbol = symbol;
    updateGeometry();
    update();
}

int HomeTextLabel::symbolWidth() const
{
    // The slot is as wide as the line is high, plus the gap: a 16-pixel line reserves 20.
    return m_symbol.isEmpty() ? 0 : fontMetrics().height() + symbolGap;
}

QString HomeTextLabel::shownText() const
{
    // The label can be narrower than the symbol's slot, hence the floor of 0.
    return fontMetrics().elidedText(m_text, m_elide, qMax(0, width() - symbolWidth()));
}

QSize HomeTextLabel::sizeHint() const
{
    // One pixel of slack, so a text that fits is never shortened by rounding.
    return QSize(symbolWidth() + fontMetrics().horizontalAdvance(m_text) + 1, fontMetrics().height());
}

QSize HomeTextLabel::minimumSizeHint() const
{
    // Room for two ellipses lets a layout squeeze the label far below the width of its text.
    return QSize(symbolWidth() + fontMetrics().horizontalAdvance(QStringLiteral("\u2026")) * 2,
                 fontMetrics().height());
}

void HomeTextLabel::changeEvent(QEvent *event)
{
    // The size hints are measured from the font, so a new one makes them stale.
    if (event->type() == QEvent::FontChange)
        updateGeometry();
    QWidget::changeEvent(event);
}

void HomeTextLabel::paintEvent(QPaintEvent *)
{
    const AppPalette &palette = AppPalette::current();
    QColor ink = palette.text;
    switch (m_ink) {
    case Ink::primary:
        break;
    case Ink::secondary:
        ink = palette.secondaryText;
        break;
    case Ink::tertiary:
        ink = palette.tertiaryText;
        break;
    case Ink::success:
        ink = palette.success;
        break;
    }
    QPainter painter(this);
    QRect textRect = rect();
    if (!m_symbol.isEmpty()) {
        const int side = fontMetrics().height() - 2;
        const QPixmap shape = SymbolIcons::icon(m_symbol).pixmap(QSize(side, side), devicePixelRatioF());
        if (!shape.isNull()) {
            // The pixmap holds device pixels, 28 for a side of 14 on a 2x screen, so centring has
            // to use the logical size. If no pixmap comes back, the text still starts after the
            // slot.
            const QSizeF logical = shape.deviceIndependentSize();
            painter.drawPixmap(QPointF(0, (height() - logical.height()) / 2.0), SymbolIcons::tinted(shape, ink));
        }
        textRect.setLeft(symbolWidth());
    }
    painter.setPen(ink);
    painter.setFont(font());
    painter.drawText(textRect, Qt::AlignLeft | Qt::AlignVCenter, shownText());
}
