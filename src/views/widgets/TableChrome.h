#pragma once

#include <QColor>
#include <QRectF>

class QPainter;
class QWidget;

// Geometry and colours shared by the row painters of the file tables.
namespace TableChrome {

// One device pixel, in logical pixels: 1 / the window's scale, and 0.5 when
// the widget is in no window (a 2x display is assumed there).
double hairline(const QWidget *widget);
double hairlineForScale(double scale);

// The fill of a selected row: the solid selected-row colour in the active
// pane, the quieter unemphasised colour in the other pane.
QColor selectionFill(bool paneEmphasized);
// The ink of a text on a row: `normal`, or on the active pane's selection
// the one text colour that reads there.
QColor rowInk(const QColor &normal, bool selected, bool paneEmphasized);

// The line under unselected rows, one device pixel high at the bottom of `rowRect`.
QRectF separatorRect(const QRectF &rowRect, double hairline);
void drawRowSeparator(QPainter *painter, const QRectF &rowRect, double hairline);

} // namespace TableChrome
