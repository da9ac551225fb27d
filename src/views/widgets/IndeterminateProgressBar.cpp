/*
 * Turns a looping phase from 0 to 1 into the sideways shift of a gradient. The sweep runs only
 * while the bar is shown and motion is not reduced: showEvent and setReduceMotion settle this
 * through updateSweep, and hideEvent stops it. Each new phase asks for a repaint.
 */
#include "views/widgets/IndeterminateProgressBar.h"

#include "views/widgets/HoverableStyle.h"

#include <QLinearGradient>
#include <QPainter>
#include <QVariantAnimation>

IndeterminateProgressBar::IndeterminateProgressBar(QColor color, int height, double periodSeconds, QWidget *parent)
    : QWidget(parent)
    , m_color(std::move(color))
    , m_height(height)
    , m_reduceMotion(HoverableStyle::reduceMotion())
    , m_sweep(new QVariantAnimation(this))
{
    setFixedHeight(height);
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    setAccessibleName(QString());
    m_sweep->setStartValue(0.0);
    m_sweep->setEndValue(1.0);
    m_sweep->setDuration(static_cast<int>(periodSeconds * 1000));
    // Loops until stopped; the jump from 1 back to 0 does not show, because both phases paint the
    // same picture.
    m_sweep->setLoopCount(-1);
    connect(m_sweep, &QVariantAnimation::valueChanged, this, [this](const QVariant &phase) {
        m_phase = phase.toDouble();
        update();
    });
}

bool IndeterminateProgressBar::isSweeping() const
{
    return m_sweep->state() == QAbstractAnimation::Running;
}

void IndeterminateProgressBar::setReduceMotion(bool reduceMotion)
{
    m_reduceMotion = reduceMotion;
    updateSweep();
    // A stopped sweep sends no more values, so the change to the still strip needs its own
    // repaint.
    update();
}

void IndeterminateProgressBar::updateSweep()
{
    // Starting a sweep that already runs does nothing, so repeated calls do not set the band back.
    if (isVisible() && !m_reduceMotion)
        m_sweep->start();
    else
        m_sweep->stop();
}

void IndeterminateProgressBar::showEvent(QShowEvent *event)
{
    QWidget::showEvent(event);
    updateSweep();
}

void IndeterminateProgressBar::hideEvent(QHideEvent *event)
{
    // Stopped directly, because a minimised window gets its hide event while isVisible() is still
    // true, and updateSweep would then keep the sweep running.
    m_sweep->stop();
    QWidget::hideEvent(event);
}

void IndeterminateProgressBar::paintEvent(QPaintEvent *)
{
    QPainter painter(this);
    const QRect area = rect();
    if (m_reduceMotion) {
        QColor still = m_color;
        still.setAlphaF(0.5);
        painter.fillRect(area, still);
        return;
    }
    // Two equal segments side by side slide left by one full width per
    // period; the second takes the first one's place exactly.
    const int w = area.width();
    // At width 200 and phase 0.25 the shift is 50: the segments start at -50 and 150 and together
    // cover the bar up to 350.
    const int shift = static_cast<int>(m_phase * w);
    for (int segment = 0; segment < 2; ++segment) {
        const int left = segment * w - shift;
        QLinearGradient band(left, 0, left + w, 0);
        QColor clear = m_color;
        clear.setAlphaF(0.0);
        QColor bright = m_color;
        bright.setAlphaF(0.85);
        band.setColorAt(0.0, clear);
        band.setColorAt(0.5, bright);
        band.setColorAt(1.0, clear);
        painter.fillRect(QRect(left, 0, w, area.height()), band);
    }
}
