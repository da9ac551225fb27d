/*
 * Paints a table header by hand in three layers: a flat background, then the titles through the
 * base class, which calls paintSection for the sections in view, then the hairline on top.
 * titleRect decides where a title sits, and paintSection shortens that rectangle when the section
 * also carries the sort arrow. Colours are read from the current palette at each paint, so none
 * are stored here.
 */
#include "views/widgets/CardTableHeaderView.h"

#include "views/widgets/AppPalette.h"
#include "views/widgets/TableChrome.h"

#include <QPainter>
#include <QStyleOptionHeader>

CardTableHeaderView::CardTableHeaderView(QWidget *parent)
    : QHeaderView(Qt::Horizontal, parent)
{
    setDefaultAlignment(Qt::AlignLeft | Qt::AlignVCenter);
    setHighlightSections(false);
    setSectionsClickable(true);
}

void CardTableHeaderView::setLeadingInsetSection(int logicalIndex)
{
    if (m_leadingInsetSection == logicalIndex)
        return;
    m_leadingInsetSection = logicalIndex;
    viewport()->update();
}

QRect CardTableHeaderView::titleRect(const QRect &sectionRect, int logicalIndex) const
{
    // In a section 100 pixels wide the leading inset section keeps 82 for its title (12 off the
    // left, 6 off the right), any other 88.
    const int inset = titlePadding + (logicalIndex == m_leadingInsetSection ? leadingInset : 0);
    // The inset is on the left whatever the layout direction.
    return sectionRect.adjusted(inset, 0, -titlePadding, 0);
}

QSize CardTableHeaderView::sizeHint() const
{
    QSize size = QHeaderView::sizeHint();
    // Keeps at least 10 pixels beyond the text height: a 16 pixel font gives 26 or more.
    size.setHeight(qMax(size.height(), fontMetrics().height() + 10));
    return size;
}

void CardTableHeaderView::paintEvent(QPaintEvent *event)
{
    {
        // One background under every section and the filler after the last,
        // so no divider or border of the native header shows.
        QPainter painter(viewport());
        painter.fillRect(viewport()->rect(), AppPalette::current().headerBackground);
    }
    // The painter above had to end with its block, because a viewport takes only one active
    // painter at a time and the base class opens its own.
    QHeaderView::paintEvent(event);
    QPainter painter(viewport());
    const double line = TableChrome::hairline(this);
    painter.fillRect(QRectF(0, viewport()->height() - line, viewport()->width(), line), AppPalette::current().separator);
}

void CardTableHeaderView::paintSection(QPainter *painter, const QRect &rect, int logicalIndex) const
{
    if (!rect.isValid() || !model())
        return;
    const AppPalette &palette = AppPalette::current();
    painter->save();

    const QString title = model()->headerData(logicalIndex, orientation(), Qt::DisplayRole).toString();
    const QVariant alignmentData = model()->headerData(logicalIndex, orientation(), Qt::TextAlignmentRole);
    // An alignment given by the model wins over the header's default.
    const Qt::Alignment alignment =
        alignmentData.isValid() ? Qt::Alignment(alignmentData.toInt()) : defaultAlignment();

    QRect textRect = titleRect(rect, logicalIndex);
    const bool sorted = isSortIndicatorShown() && sortIndicatorSection() == logicalIndex;
    constexpr int arrowSize = 8;
    // Keeps the title clear of the arrow: in a section from x 0 to 99 the text now ends at 81 and
    // the arrow takes 85 to 92.
    if (sorted)
        textRect.adjust(0, 0, -(arrowSize + 4), 0);

    painter->setPen(palette.secondaryText);
    painter->setFont(font());
    const QString elided = fontMetrics().elidedText(title, Qt::ElideRight, textRect.width());
    painter->drawText(textRect, int(alignment), elided);

    if (sorted) {
        QStyleOptionHeader arrow;
        arrow.initFrom(this);
        arrow.rect = QRect(rect.right() - titlePadding - arrowSize, rect.center().y() - arrowSize / 2, arrowSize,
                           arrowSize);
        arrow.sortIndicator = sortIndicatorOrder() == Qt::AscendingOrder ? QStyleOptionHeader::SortUp
                                                                         : QStyleOptionHeader::SortDown;
        // Both roles get the title's ink, so the arrow matches whichever of the two the style
        // reads.
        arrow.palette.setColor(QPalette::ButtonText, palette.secondaryText);
        arrow.palette.setColor(QPalette::WindowText, palette.secondaryText);
        style()->drawPrimitive(QStyle::PE_IndicatorHeaderArrow, &arrow, painter, this);
    }
    painter->restore();
}
