/*
 * Fades a bar between its normal look and a grey, translucent one. setActive picks the target and
 * either jumps to it or starts the animation, whose ticks come back through setAmount. That stores
 * the amount, turns the effect on or off and asks for a repaint, in which draw applies the amount
 * to the pixels.
 */
#include "views/pane/InactivePaneEffect.h"

#include "views/widgets/HoverableStyle.h"

#include <QPainter>
#include <QVariantAnimation>
#include <QWidget>

InactivePaneEffect::InactivePaneEffect(QWidget *bar)
    : QGraphicsEffect(bar)
    , m_bar(bar)
    , m_activation(new QVariantAnimation(this))
{
    // Off while the bar is active: the bar then paints as if it had no effect.
    setEnabled(false);
    m_activation->setDuration(transitionMs);
    m_activation->setEasingCurve(QEasingCurve::OutCubic);
    connect(m_activation, &QVariantAnimation::valueChanged, this,
            [this](const QVariant &value) { setAmount(value.toReal()); });
}

void InactivePaneEffect::setActive(bool isActive)
{
    if (isActive == m_isActive)
        return;
    m_isActive = isActive;
    m_activation->stop();
    const double target = isActive ? 0.0 : 1.0;
    if (HoverableStyle::reduceMotion() || !m_bar->isVisible()) {
        setAmount(target);
        return;
    }
    // Starting from the current amount, not from 0 or 1, lets a reversal halfway continue from
    // what is on screen.
    m_activation->setStartValue(m_amount);
    m_activation->setEndValue(target);
    m_activation->start();
}

void InactivePaneEffect::setAmount(double amount)
{
    if (amount == m_amount)
        return;
    m_amount = amount;
    setEnabled(amount > 0.0);
    update();
}

void InactivePaneEffect::draw(QPainter *painter)
{
    if (m_amount <= 0.0) {
        drawSource(painter);
        return;
    }
    QPoint offset;
    const QPixmap source = sourcePixmap(Qt::LogicalCoordinates, &offset, QGraphicsEffect::NoPad);
    QImage image = source.toImage().convertToFormat(QImage::Format_ARGB32_Premultiplied);
    for (int y = 0; y < image.height(); ++y) {
        auto *line = reinterpret_cast<QRgb *>(image.scanLine(y));
        for (int x = 0; x < image.width(); ++x) {
            const QRgb pixel = line[x];
            const int grey = qGray(pixel);
            // At amount 0.5 a channel of 200 with grey 100 becomes 150. Alpha is kept, and the
            // grey of premultiplied channels never exceeds it.
            auto mix = [this, grey](int channel) { return channel + static_cast<int>((grey - channel) * m_amount); };
            line[x] = qRgba(mix(qRed(pixel)), mix(qGreen(pixel)), mix(qBlue(pixel)), qAlpha(pixel));
        }
    }
    painter->save();
    // The factor runs from 1.0 down to inactiveOpacity: at amount 0.5 it is 1 - 0.45 * 0.5 =
    // 0.775.
    painter->setOpacity(painter->opacity() * (1.0 - (1.0 - inactiveOpacity) * m_amount));
    painter->drawImage(offset, image);
    painter->restore();
}
