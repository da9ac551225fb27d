/*
 * Works out the hover look of a control from its state and draws the highlight. The opacity and
 * scale functions keep no state, so a caller can animate between their results and pass the value
 * of the moment to drawHighlight.
 */
#include "views/widgets/HoverableStyle.h"

#include "platform/UserDefaults.h"
#include "views/widgets/AppPalette.h"

#include <QApplication>
#include <QPainter>
#include <QStyle>

namespace HoverableStyle {

double highlightOpacity(bool isActive, bool isHovered)
{
    if (isActive)
        return isHovered ? 0.2 : 0.14;
    return isHovered ? 0.15 : 0.0;
}

double scale(bool scaleOnHover, bool reduceMotion, bool isHovered)
{
    // Reduced motion cancels only the enlargement; highlightOpacity does not depend on it.
    return scaleOnHover && !reduceMotion && isHovered ? hoverScale : 1.0;
}

void drawHighlight(QPainter *painter, const QRectF &rect, double opacity)
{
    if (opacity <= 0)
        return;
    painter->save();
    painter->setRenderHint(QPainter::Antialiasing);
    painter->setPen(Qt::NoPen);
    painter->setBrush(AppPalette::withAlpha(AppPalette::current().secondaryText, opacity));
    painter->drawRoundedRect(rect, cornerRadius, cornerRadius);
    painter->restore();
}

bool reduceMotion()
{
    // The setting can only add to the reduction: when it is false or absent, the style's animation
    // duration still decides.
    if (UserDefaults::standard().boolValue(QStringLiteral("reduceMotion"), false))
        return true;
    const QStyle *style = QApplication::style();
    return style && style->styleHint(QStyle::SH_Widget_Animation_Duration) <= 0;
}

} // namespace HoverableStyle
