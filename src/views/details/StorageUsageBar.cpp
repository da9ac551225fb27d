/*
 * Paints used and purgeable storage as shares of a capsule and animates changes between figures.
 * setFigures stores the new values and may start the move; each animation step repaints, and
 * paintEvent asks shownUsed and shownUsedAndPurgeable for the fractions of that moment. Both
 * interpolate with the same animation value, so the two shares move together.
 */
#include "views/details/StorageUsageBar.h"

#include "platform/Formatting.h"
#include "platform/VolumeStorageInfo.h"
#include "views/widgets/AppPalette.h"
#include "views/widgets/HoverableStyle.h"

#include <QEasingCurve>
#include <QPainter>
#include <QPainterPath>
#include <QVariantAnimation>

#include <cmath>
#include <numbers>

double StorageUsageBar::springProgress(double progress)
{
    // A critically damped spring: x(t) = 1 - (1 + wt) e^(-wt), w = 2 pi / response.
    const double omega = 2 * std::numbers::pi / springResponseSeconds;
    // At 0.1 s this gives about 0.36 and at 0.5 s about 0.99, so most of the distance is covered
    // early. At 1 s it is still just below 1, which is why the result is divided by that value.
    const auto at = [omega](double seconds) { return 1 - (1 + omega * seconds) * std::exp(-omega * seconds); };
    // Scaled so the move ends exactly where the figures are.
    return at(progress * moveMs / 1000.0) / at(moveMs / 1000.0);
}

StorageUsageBar::StorageUsageBar(QWidget *parent)
    : QWidget(parent)
    , m_move(new QVariantAnimation(this))
{
    m_move->setStartValue(0.0);
    m_move->setEndValue(1.0);
    m_move->setDuration(moveMs);
    // Built as the default curve: constructed as Custom, Qt warns of an invalid type.
    QEasingCurve spring;
    // Qt takes a plain function pointer here, so springProgress has to be static.
    spring.setCustomType(&StorageUsageBar::springProgress);
    m_move->setEasingCurve(spring);
    connect(m_move, &QVariantAnimation::valueChanged, this, qOverload<>(&QWidget::update));
    setObjectName(QStringLiteral("storageBar"));
    setFixedHeight(barHeight);
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    setAccessibleName(QStringLiteral("Storage"));
}

void StorageUsageBar::setFigures(qint64 total, qint64 used, qint64 purgeable)
{
    // Both fractions are read before the fields change and the animation stops, as they depend on
    // both. Read later, they would already give the new target and the bar would jump.
    const double fromUsed = shownUsed();
    const double fromUsedAndPurgeable = shownUsedAndPurgeable();
    // A new total alone does not count as a move; the shares then go straight to their new
    // fractions.
    const bool moved = m_hasFigures && (used != m_used || purgeable != m_purgeable);
    m_total = total;
    m_used = used;
    m_purgeable = purgeable;
    m_hasFigures = true;
    // start() does nothing on a running animation, so without the stop a second change would
    // continue the old move instead of beginning at 0.
    m_move->stop();
    // The first figures are simply shown; a change moves from where the bar stands.
    if (moved && !HoverableStyle::reduceMotion()) {
        m_fromUsed = fromUsed;
        m_fromUsedAndPurgeable = fromUsedAndPurgeable;
        m_move->start();
    }
    setAccessibleDescription(Formatting::byteCount(used) + QStringLiteral(" used of ") + Formatting::byteCount(total));
    update();
}

void StorageUsageBar::paintEvent(QPaintEvent *)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    const AppPalette &colors = AppPalette::current();
    const QRectF bounds = rect();
    QPainterPath capsule;
    capsule.addRoundedRect(bounds, bounds.height() / 2, bounds.height() / 2);
    // The clip rounds the ends of the plain rectangles filled below.
    painter.setClipPath(capsule);
    painter.fillRect(bounds, colors.quaternaryFill);

    // Reaches from the left edge across used and purgeable together; the used share is painted
    // over it afterwards, leaving only the purgeable part pale. The order of the two fills
    // matters.
    painter.fillRect(QRectF(bounds.topLeft(), QSizeF(bounds.width() * shownUsedAndPurgeable(), bounds.height())),
                     AppPalette::withAlpha(colors.appAccent, 0.35));
    QLinearGradient gradient(bounds.topLeft(), bounds.bottomLeft());
    gradient.setColorAt(0, colors.appAccent.lighter(115));
    gradient.setColorAt(1, colors.appAccent);
    painter.fillRect(QRectF(bounds.topLeft(), QSizeF(bounds.width() * shownUsed(), bounds.height())), gradient);
}

namespace {

// Going from 0.4 to 0.6 with the animation value at 0.36 gives about 0.47. When no move runs, the
// starting value is ignored, so a stale one does no harm.
double between(double from, double to, const QVariantAnimation *move)
{
    if (move->state() != QAbstractAnimation::Running)
        return to;
    return from + (to - from) * move->currentValue().toDouble();
}

}

double StorageUsageBar::shownUsed() const
{
    // The target fraction is worked out from the current figures on each call; only the starting
    // point is stored.
    return between(m_fromUsed, storageBarFractions(m_total, m_used, m_purgeable).used, m_move);
}

double StorageUsageBar::shownUsedAndPurgeable() const
{
    return between(m_fromUsedAndPurgeable, storageBarFractions(m_total, m_used, m_purgeable).usedAndPurgeable, m_move);
}
