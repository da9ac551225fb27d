#include "views/widgets/TabRegions.h"

#include <QApplication>
#include <QKeySequence>
#include <QShortcut>
#include <QWidget>

#include <algorithm>
#include <utility>

TabRegions::TabRegions(QWidget *container, QList<Region> regions, qsizetype defaultRegion)
    : QObject(container)
    , m_regions(std::move(regions))
    , m_current(defaultRegion)
{
    connect(qApp, &QApplication::focusChanged, this, [this](QWidget *, QWidget *now) {
        if (const qsizetype region = regionHolding(now); region >= 0)
            m_current = region;
    });
    const std::pair<QKeySequence, int> steps[]{{QKeySequence(Qt::Key_F6), 1}, {QKeySequence(Qt::SHIFT | Qt::Key_F6), -1}};
    for (const auto &[key, by] : steps) {
        auto *shortcut = new QShortcut(key, container, nullptr, nullptr, Qt::WidgetWithChildrenShortcut);
        connect(shortcut, &QShortcut::activated, this, [this, by] { step(by); });
    }
}

qsizetype TabRegions::regionHolding(const QWidget *widget) const
{
    for (qsizetype i = 0; widget && i < m_regions.size(); ++i) {
        const QWidget *region = m_regions.at(i).widget;
        if (region && (region == widget || region->isAncestorOf(widget)))
            return i;
    }
    return -1;
}

bool TabRegions::isDrawn(qsizetype region) const
{
    return m_regions.at(region).widget && !m_regions.at(region).widget->isHidden();
}

QList<const QWidget *> TabRegions::passedOver() const
{
    // A region the keys left that is no longer drawn hands the stop to the first one drawn.
    qsizetype reached = m_current;
    if (!isDrawn(reached)) {
        for (qsizetype i = 0; i < m_regions.size(); ++i) {
            if (isDrawn(i)) {
                reached = i;
                break;
            }
        }
    }
    QList<const QWidget *> passed;
    for (qsizetype i = 0; i < m_regions.size(); ++i) {
        if (i != reached && m_regions.at(i).widget)
            passed.append(m_regions.at(i).widget);
    }
    return passed;
}

const TabRegions *TabRegions::of(const QWidget *container)
{
    return container->findChild<const TabRegions *>(QString(), Qt::FindDirectChildrenOnly);
}

void TabRegions::step(int by)
{
    const qsizetype count = m_regions.size();
    const qsizetype from = regionHolding(QApplication::focusWidget());
    for (qsizetype i = 1; i < count; ++i) {
        const qsizetype next = ((std::max<qsizetype>(from, 0) + by * i) % count + count) % count;
        if (isDrawn(next)) {
            m_regions.at(next).focus();
            return;
        }
    }
}
