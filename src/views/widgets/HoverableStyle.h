#pragma once

#include <QColor>
#include <QRectF>

class QPainter;

// The rounded hover highlight of small controls (path segments, zoom
// buttons, toolbar buttons): a chip in the secondary ink whose opacity
// depends on whether the control is on and whether the pointer is over it,
// and a slight enlargement on hover unless motion is reduced.
namespace HoverableStyle {

constexpr double padding = 4;
constexpr double cornerRadius = 6;
constexpr double hoverScale = 1.08;
constexpr int animationMs = 120;
constexpr double pressedOpacity = 0.6;

double highlightOpacity(bool isActive, bool isHovered);
double scale(bool scaleOnHover, bool reduceMotion, bool isHovered);
// `opacity` is the highlight's current (possibly animating) opacity.
void drawHighlight(QPainter *painter, const QRectF &rect, double opacity);

// Whether motion is to be reduced: the user asked for less motion
// ("reduceMotion" in the settings), or the desktop turned widget animations
// off (the style's animation duration is 0).
bool reduceMotion();

} // namespace HoverableStyle
