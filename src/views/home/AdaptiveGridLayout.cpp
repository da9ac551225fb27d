/*
 * Arranges items row by row in columns of equal width. Measuring and placing share place(), which
 * walks the rows and returns their total height; only setGeometry has it move the items, so the
 * reported heights match the final arrangement. Column count and width are worked out from the
 * available width each time, with nothing cached. The layout owns the items in its list.
 */
#include "views/home/AdaptiveGridLayout.h"

#include <QWidget>

AdaptiveGridLayout::AdaptiveGridLayout(int minimumColumnWidth, int maximumColumnWidth, int spacing, QWidget *parent)
    : QLayout(parent), m_minimum(minimumColumnWidth), m_maximum(maximumColumnWidth), m_spacing(spacing)
{
    setContentsMargins(0, 0, 0, 0);
}

AdaptiveGridLayout::~AdaptiveGridLayout()
{
    // The items must go while this class's takeAt still exists, as the QLayout destructor cannot
    // reach m_items. Widgets held by the items are not deleted with them.
    while (QLayoutItem *item = takeAt(0))
        delete item;
}

int AdaptiveGridLayout::columnCount(int width, int minimumColumnWidth, int spacing)
{
    // n columns need n minimum widths and n - 1 gaps, so one extra gap on the width makes the
    // division exact. With width 500, minimum 160 and spacing 12, 512 / 172 gives 2. The floor of
    // 1 keeps later divisions by the count valid in a very narrow space.
    return qMax(1, (width + spacing) / (minimumColumnWidth + spacing));
}

int AdaptiveGridLayout::columnWidth(int width) const
{
    const int columns = columnCount(width, m_minimum, m_spacing);
    // Continuing that example, (500 - 12) / 2 gives 244, unless the maximum is lower. Any
    // remainder stays empty at the trailing edge.
    return qMin(m_maximum, qMax(0, (width - m_spacing * (columns - 1)) / columns));
}

void AdaptiveGridLayout::addItem(QLayoutItem *item)
{
    m_items.append(item);
    invalidate();
}

QLayoutItem *AdaptiveGridLayout::itemAt(int index) const
{
    return index >= 0 && index < m_items.size() ? m_items.at(index) : nullptr;
}

QLayoutItem *AdaptiveGridLayout::takeAt(int index)
{
    if (index < 0 || index >= m_items.size())
        return nullptr;
    invalidate();
    return m_items.takeAt(index);
}

int AdaptiveGridLayout::heightForWidth(int width) const
{
    return place(QRect(0, 0, width, 0), false);
}

QSize AdaptiveGridLayout::sizeHint() const
{
    const int width = m_maximum;
    return QSize(width, heightForWidth(width));
}

QSize AdaptiveGridLayout::minimumSize() const
{
    return QSize(m_minimum, heightForWidth(m_minimum));
}

void AdaptiveGridLayout::setGeometry(const QRect &rect)
{
    QLayout::setGeometry(rect);
    place(rect, true);
}

int AdaptiveGridLayout::place(const QRect &rect, bool apply) const
{
    const int columns = columnCount(rect.width(), m_minimum, m_spacing);
    const int cellWidth = columnWidth(rect.width());
    int y = rect.y();
    for (int first = 0; first < m_items.size(); first += columns) {
        const int last = qMin(int(m_items.size()), first + columns);
        int rowHeight = 0;
        for (int i = first; i < last; ++i) {
            const QLayoutItem *item = m_items.at(i);
            rowHeight = qMax(rowHeight, item->hasHeightForWidth() ? item->heightForWidth(cellWidth)
                                                                  : item->sizeHint().height());
        }
        if (apply)
            for (int i = first; i < last; ++i)
                m_items.at(i)->setGeometry(
                    QRect(rect.x() + (i - first) * (cellWidth + m_spacing), y, cellWidth, rowHeight));
        y += rowHeight + m_spacing;
    }
    // Each row adds a gap below itself, so the last one is taken back: rows of 50 and 70 with
    // spacing 12 give 144 - 12 = 132. Without items the subtraction would yield a negative height.
    return m_items.isEmpty() ? 0 : y - m_spacing - rect.y();
}
