/*
 * Lets several regions of one widget share a single Tab stop. Each focus change in the application
 * is matched against the regions, and the last one that held focus is remembered. passedOver()
 * works out from that which region widgets the Tab chain skips, while step() goes from the focused
 * region to the next one drawn. Region widgets are asked for afresh on every use, so they may come
 * and go.
 */
#include "views/widgets/TabRegions.h"

#include <QApplication>
#include <QWidget>

#include <utility>

TabRegions::TabRegions(QWidget *container, QList<Region> regions, qsizetype defaultRegion)
    : QObject(container)
    , m_regions(std::move(regions))
    , m_default(defaultRegion)
    , m_current(defaultRegion)
{
    // Focus that lands outside the regions leaves m_current alone, so Tab comes back to the region
    // used last. step() relies on this connection too, as it does not set m_current itself.
    connect(qApp, &QApplication::focusChanged, this, [this](QWidget *, QWidget *now) {
        if (const qsizetype region = regionHolding(now); region >= 0)
            m_current = region;
    });
}

qsizetype TabRegions::regionHolding(const QWidget *widget) const
{
    // A null widget skips the loop and gives -1; where regions nest, the first in the list wins.
    for (qsizetype i = 0; widget && i < m_regions.size(); ++i) {
        const QWidget *region = m_regions.at(i).widget();
        if (region && (region == widget || region->isAncestorOf(widget)))
            return i;
    }
    return -1;
}

bool TabRegions::isDrawn(qsizetype region) const
{
    const QWidget *widget = m_regions.at(region).widget();
    return widget && !widget->isHidden();
}

QList<const QWidget *> TabRegions::passedOver() const
{
    // A region the keys left that is no longer drawn (a Disconnect that closed its connection)
    // hands the stop to the default one, or the first drawn after it.
    qsizetype reached = m_current;
    const qsizetype count = m_regions.size();
    // With three regions, default 1 and region 2 hidden, this tries 1, then 2, then 0.
    for (qsizetype i = 0; !isDrawn(reached) && i < count; ++i)
        reached = (m_default + i) % count;
    QList<const QWidget *> passed;
    for (qsizetype i = 0; i < count; ++i) {
        if (i == reached)
            continue;
        if (const QWidget *widget = m_regions.at(i).widget())
            passed.append(widget);
    }
    return passed;
}

TabRegions *TabRegions::of(const QWidget *container)
{
    return container->findChild<TabRegions *>(QString(), Qt::FindDirectChildrenOnly);
}

bool TabRegions::step(int by, Ends ends)
{
    const qsizetype count = m_regions.size();
    const qsizetype from = regionHolding(QApplication::focusWidget());
    // From outside, the first step lands on the first (or the last) region drawn.
    const qsizetype start = from >= 0 ? from : (by > 0 ? -1 : count);
    for (qsizetype i = 1; i <= count; ++i) {
        // From outside three regions, by 1 starts at -1 and tries 0 first; by -1 starts at 3 and
        // tries 2.
        const qsizetype next = start + by * i;
        if (ends == Ends::stop && (next < 0 || next >= count))
            return false;
        // The remainder of a negative number is negative in C++, hence the added count: for -1 of
        // 3 it gives -1 + 3 = 2.
        const qsizetype region = (next % count + count) % count;
        if (region == from)
            return false;
        if (isDrawn(region)) {
            m_regions.at(region).focus();
            return true;
        }
    }
    return false;
}
