/*
 * Draws a faint full ring with a stronger arc over it, the arc's position driven by a looping
 * animation. Showing the widget starts the animation and hiding it stops it, so a hidden spinner
 * causes no repaints.
 */
#include "views/widgets/SpinnerView.h"

#include <QPainter>
#include <QVariantAnimation>

#include <algorithm>

SpinnerView::SpinnerView(int diameter, QWidget *parent)
    : QWidget(parent)
    , m_diameter(diameter)
    , m_turn(new QVariantAnimation(this))
{
    setFixedSize(diameter, diameter);
    m_turn->setStartValue(0.0);
    m_turn->setEndValue(360.0);
    m_turn->setDuration(1000);
    // A loop count of -1 repeats until stop is called.
    m_turn->setLoopCount(-1);
    connect(m_turn, &QVariantAnimation::valueChanged, this, [this](const QVariant &angle) {
        m_angle = angle.toReal();
        update();
    });
}

bool SpinnerView::isSpinning() const
{
    return m_turn->state() == QAbstractAnimation::Running;
}

void SpinnerView::showEvent(QShowEvent *event)
{
    QWidget::showEvent(event);
    m_turn->start();
}

void SpinnerView::hideEvent(QHideEvent *event)
{
    m_turn->stop();
    QWidget::hideEvent(event);
}

void SpinnerView::paintEvent(QPaintEvent *)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    // A diameter of 16 gives a pen of 2; at 8 the result would be 1, so the floor of 1.5 applies.
    // The stroke is centred on the ring's edge, so insetting by a whole pen keeps it from being
    // clipped.
    const qreal pen = std::max<qreal>(1.5, m_diameter / 8.0);
    const QRectF ring = QRectF(rect()).adjusted(pen, pen, -pen, -pen);
    QColor track = palette().color(QPalette::WindowText);
    track.setAlphaF(0.15);
    painter.setPen(QPen(track, pen));
    painter.drawEllipse(ring);
    QColor arc = palette().color(QPalette::WindowText);
    arc.setAlphaF(0.7);
    painter.setPen(QPen(arc, pen, Qt::SolidLine, Qt::RoundCap));
    // Angles are in sixteenths of a degree and positive is anticlockwise, so the minus sign turns
    // the arc clockwise: 90 degrees becomes -1440. The arc spans 100 degrees.
    painter.drawArc(ring, static_cast<int>(-m_angle * 16), 100 * 16);
}
