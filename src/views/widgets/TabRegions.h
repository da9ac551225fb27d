#pragma once

#include <QList>
#include <QObject>
#include <QPointer>

#include <functional>

class QWidget;

// Regions drawn side by side inside one widget (a folder tree and the list
// beside it) that are one stop of the window's Tab chain, so the other pane
// stays a few presses away: Tab reaches the region that had the keys last
// (the default one until then), and F6 and Shift+F6 move the keys to the next
// and the previous region, as between the sides of a divided window. A click
// gives a region the keys as ever.
class TabRegions : public QObject
{
    Q_OBJECT
public:
    struct Region
    {
        QPointer<QWidget> widget;
        // Gives the region the keys where they belong in it (a list's current row).
        std::function<void()> focus;
    };

    // The regions lie inside `container`, which owns this.
    TabRegions(QWidget *container, QList<Region> regions, qsizetype defaultRegion);

    // The regions the window's Tab chain passes over now: all but the one it reaches.
    QList<const QWidget *> passedOver() const;
    // The regions of the container, if it has them.
    static const TabRegions *of(const QWidget *container);

private:
    qsizetype regionHolding(const QWidget *widget) const;
    bool isDrawn(qsizetype region) const;
    void step(int by);

    QList<Region> m_regions;
    qsizetype m_current;
};
