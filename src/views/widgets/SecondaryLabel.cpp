/*
 * Paints a label's text itself instead of leaving it to QLabel, taking the ink from the current
 * palette at each paint and applying a stored opacity.
 */
#include "views/widgets/SecondaryLabel.h"

#include "views/widgets/AppPalette.h"

#include <QPainter>

SecondaryLabel::SecondaryLabel(const QString &text, QWidget *parent)
    : QLabel(text, parent)
{
}

void SecondaryLabel::setOpacity(double opacity)
{
    if (qFuzzyCompare(opacity, m_opacity))
        return;
    m_opacity = opacity;
    update();
}

QColor SecondaryLabel::ink() const
{
    const QColor color = AppPalette::current().secondaryText;
    return isEnabled() ? color : AppPalette::current().tertiaryText;
}

void SecondaryLabel::paintEvent(QPaintEvent *)
{
    QPainter painter(this);
    painter.setOpacity(m_opacity);
    painter.setPen(ink());
    painter.setFont(font());
    // The string is drawn literally: alignment and word wrap are honoured, but markup is not
    // interpreted.
    painter.drawText(contentsRect(), int(alignment()) | (wordWrap() ? Qt::TextWordWrap : 0), text());
}
