#pragma once

#include <QList>
#include <QObject>

#include <functional>

class QWidget;

// Regions of one widget (a pane's folder tree, its list, the buttons of its
// status bar) that are one stop of the window's Tab chain, so the other pane
// stays a few presses away: Tab reaches the region that had the keys last
// (the default one until then), and step() moves the keys to the next or the
// previous region drawn, as F6 and Shift+F6 do between the sides of a divided
// window. A click gives a region the keys as ever.
class TabRegions : public QObject
{
    Q_OBJECT
public:
    struct Region
    {
        // The region's widget now (regions come and go with what the container shows); none when absent.
        std::function<QWidget *()> widget;
        // Gives the region the keys where they belong in it (a list's current row).
        std::function<void()> focus;
    };

    // The regions lie inside `container`, which owns this.
    TabRegions(QWidget *container, QList<Region> regions, qsizetype defaultRegion);

    // The regions the window's Tab chain passes over now: all but the one it reaches.
    QList<const QWidget *> passedOver() const;
    // Moves the keys to the next drawn region (by 1) or the previous one (by -1);
    // from outside the regions, to the first (or the last) one drawn. Past the
    // last (or the first) it goes round, unless told to stop at the ends; true
    // when the keys moved.
    enum class Ends { goRound, stop };
    bool step(int by, Ends ends = Ends::goRound);
    // The regions of the container, if it has them.
    static TabRegions *of(const QWidget *container);

private:
    qsizetype regionHolding(const QWidget *widget) const;
    bool isDrawn(qsizetype region) const;

    QList<Region> m_regions;
    const qsizetype m_default;
    qsizetype m_current;
};
