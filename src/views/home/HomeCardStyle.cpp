/*
 * Gives a card its surface and keeps that in step with pointer and focus. Events seen by the
 * filter set the hover state, which drives an animation; each animation value goes into m_progress
 * and requests a repaint. The card has to call paint() from its own paintEvent, since this class
 * only schedules updates. As a child of the card, the style can hold it by plain pointer.
 */
#include "views/home/HomeCardStyle.h"

#include "views/widgets/AppPalette.h"
#include "views/widgets/HoverableStyle.h"

#include <QEvent>
#include <QPainter>
#include <QPainterPath>
#include <QWidget>

HomeCardStyle::HomeCardStyle(QWidget *card)
    : QObject(card), m_card(card)
{
    card->setAttribute(Qt::WA_Hover);
    card->installEventFilter(this);
    m_animation.setDuration(animationMs);
    m_animation.setEasingCurve(QEasingCurve::OutCubic);
    connect(&m_animation, &QVariantAnimation::valueChanged, this, [this](const QVariant &value) {
        m_progress = value.toDouble();
        m_card->update();
    });
}

bool HomeCardStyle::eventFilter(QObject *watched, QEvent *event)
{
    if (watched == m_card) {
        // Hiding counts as leaving, so a card hidden under the pointer does not come back
        // highlighted. Focus changes leave the progress alone and only need a repaint for the
        // ring.
        if (event->type() == QEvent::Enter)
            setHovered(true);
        else if (event->type() == QEvent::Leave || event->type() == QEvent::Hide)
            setHovered(false);
        else if (event->type() == QEvent::FocusIn || event->type() == QEvent::FocusOut)
            m_card->update();
    }
    return QObject::eventFilter(watched, event);
}

void HomeCardStyle::setHovered(bool hovered)
{
    if (m_hovered == hovered)
        return;
    m_hovered = hovered;
    const double target = hovered ? 1.0 : 0.0;
    // A running fade is stopped first, otherwise its next value would overwrite the progress set
    // directly below.
    m_animation.stop();
    if (HoverableStyle::reduceMotion() || !m_card->isVisible()) {
        m_progress = target;
        m_card->update();
        return;
    }
    // Starting from the current progress avoids a jump when the pointer turns back: leaving at 0.4
    // fades from 0.4 to 0, still over the full duration.
    m_animation.setStartValue(m_progress);
    m_animation.setEndValue(target);
    m_animation.start();
}

void HomeCardStyle::paint(QPainter &painter, const QRectF &rect) const
{
    const AppPalette &palette = AppPalette::current();
    painter.save();
    painter.setRenderHint(QPainter::Antialiasing);
    // The edge is stroked inside the rectangle, as a 1-point line centred half a point in.
    const QRectF edge = rect.adjusted(0.5, 0.5, -0.5, -0.5);
    QPainterPath shape;
    shape.addRoundedRect(edge, cornerRadius - 0.5, cornerRadius - 0.5);
    const double p = m_progress;
    // The two looks are cross-faded: at progress 0.25 the resting one is drawn at opacity 0.75 and
    // the accent one over it at 0.25. At either end only one is drawn.
    if (p < 1) {
        painter.setOpacity(1 - p);
        painter.fillPath(shape, palette.controlBackground);
        painter.strokePath(shape, QPen(AppPalette::withAlpha(palette.tertiaryText, 0.25), 1));
    }
    if (p > 0) {
        painter.setOpacity(p);
        painter.fillPath(shape, AppPalette::withAlpha(palette.appAccent, 0.18));
        painter.strokePath(shape, QPen(AppPalette::withAlpha(palette.appAccent, 0.4), 1));
    }
    // A card reached with the keyboard shows where the focus is.
    if (m_card->hasFocus()) {
        // The opacity left by the fade must be reset, or the ring would fade too. Its 2-point line
        // is centred one point in, so it stays within the rectangle.
        painter.setOpacity(1);
        QPainterPath ring;
        ring.addRoundedRect(rect.adjusted(1, 1, -1, -1), cornerRadius - 1, cornerRadius - 1);
        painter.strokePath(ring, QPen(palette.appAccent, 2));
    }
    painter.restore();
}
