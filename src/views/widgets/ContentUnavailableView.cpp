/*
 * Draws a symbol, a title and a description as one vertical stack. sizeHint and paintEvent add up
 * the same heights separately, from the shared constants, titleFont and descriptionRect, so a
 * change of spacing in one has to be made in the other too. Fonts are derived from the widget's
 * font at each call, so a font change needs no cached value refreshed.
 */
#include "views/widgets/ContentUnavailableView.h"

#include "views/widgets/AppPalette.h"
#include "views/widgets/SymbolIcons.h"

#include <QPainter>

namespace {
constexpr int gap = 10;
constexpr int margin = 16;
}

ContentUnavailableView::ContentUnavailableView(QString title, QString symbol, QString description, QWidget *parent)
    : QWidget(parent)
    , m_title(std::move(title))
    , m_symbol(std::move(symbol))
    , m_description(std::move(description))
{
    setAccessibleName(m_title);
    setAccessibleDescription(m_description);
}

void ContentUnavailableView::setOnDarkBackground(bool onDark)
{
    m_onDark = onDark;
    update();
}

QFont ContentUnavailableView::titleFont() const
{
    QFont bold = font();
    bold.setBold(true);
    // A 10 point widget font gives a 13.5 point title.
    bold.setPointSizeF(font().pointSizeF() * 1.35);
    return bold;
}

QRect ContentUnavailableView::descriptionRect(int width) const
{
    if (m_description.isEmpty())
        return {};
    // The width stays at least 1 even when the view is narrower than its two margins, 32 pixels
    // together. The large height only leaves room for the wrapped lines to be measured.
    return fontMetrics().boundingRect(QRect(0, 0, std::max(1, width - 2 * margin), 10000),
                                      Qt::AlignHCenter | Qt::TextWordWrap, m_description);
}

QSize ContentUnavailableView::sizeHint() const
{
    const QFontMetrics title(titleFont());
    const int width = std::max(title.horizontalAdvance(m_title), 200) + 2 * margin;
    // With a title 20 pixels high and no description this is 74, and the margins make the hint
    // 106.
    int height = symbolSize + gap + title.height();
    if (!m_description.isEmpty())
        height += 4 + descriptionRect(width).height();
    return {width, height + 2 * margin};
}

QSize ContentUnavailableView::minimumSizeHint() const
{
    // Room for the symbol and its margins, 76 pixels high; the texts are not counted.
    return {120, symbolSize + 2 * margin};
}

void ContentUnavailableView::paintEvent(QPaintEvent *)
{
    QPainter painter(this);
    const AppPalette &colors = m_onDark ? AppPalette::forTheme(AppTheme::dark) : AppPalette::current();
    const QFontMetrics title(titleFont());
    const QRect description = descriptionRect(width());
    int height = symbolSize + gap + title.height() + (m_description.isEmpty() ? 0 : 4 + description.height());
    // In a view 200 pixels high a stack of 74 starts at 63. One taller than the view starts at 0,
    // so the symbol stays in sight and the lower end is cut.
    int y = std::max(0, (this->height() - height) / 2);

    const QPixmap symbol = SymbolIcons::tinted(SymbolIcons::icon(m_symbol).pixmap(symbolSize, symbolSize),
                                               colors.secondaryText);
    painter.drawPixmap(QRect((width() - symbolSize) / 2, y, symbolSize, symbolSize), symbol);
    y += symbolSize + gap;

    painter.setFont(titleFont());
    painter.setPen(colors.text);
    // The stack counts one line for the title, so a long one is elided instead of wrapped.
    painter.drawText(QRect(margin, y, width() - 2 * margin, title.height()), Qt::AlignHCenter | Qt::TextSingleLine,
                     title.elidedText(m_title, Qt::ElideRight, width() - 2 * margin));
    y += title.height() + 4;
    if (!m_description.isEmpty()) {
        // Back to the font descriptionRect measured with; the larger bold one would wrap
        // differently and outgrow the rectangle.
        painter.setFont(font());
        painter.setPen(colors.secondaryText);
        painter.drawText(QRect(margin, y, width() - 2 * margin, description.height()), Qt::AlignHCenter | Qt::TextWordWrap,
                         m_description);
    }
}
