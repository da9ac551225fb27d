#pragma once

#include <QColor>
#include <QRectF>

class QPainter;
class QWidget;

// The mark of the control that has the keys: a two-pixel rounded ring in the
// selection colour, drawn by every control the keyboard reaches (buttons,
// breadcrumbs, rows of lists and trees, picker rows and tiles), in both themes.
class FocusRing
{
public:
    static constexpr double width = 2.0;

    // Whether the widget shows the mark now: it has the keys of the active window.
    static bool shows(const QWidget *widget);
    // The ring's ink: the selection colour, or on a selected row the colour of its text.
    static QColor color(bool onSelection = false);
    // Draws the ring just inside rect.
    static void draw(QPainter &painter, const QRectF &rect, double radius, bool onSelection = false);
    // Whether a list or tree rings the row of its keys (at least half of it in
    // sight in the viewport); otherwise it rings its whole viewport, so a list
    // scrolled away from that row still shows it has the keys.
    static bool marksRow(const QRect &row, const QRect &viewport);
};
