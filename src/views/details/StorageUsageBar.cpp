#include "views/details/StorageUsageBar.h"

#include "platform/Formatting.h"
#include "platform/VolumeStorageInfo.h"
#include "views/widgets/AppPalette.h"

#include <QPainter>
#include <QPainterPath>

StorageUsageBar::StorageUsageBar(QWidget *parent)
    : QWidget(parent)
{
    setObjectName(QStringLiteral("storageBar"));
    setFixedHeight(barHeight);
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    setAccessibleName(QStringLiteral("Storage"));
}

void StorageUsageBar::setFigures(qint64 total, qint64 used, qint64 purgeable)
{
    m_total = total;
    m_used = used;
    m_purgeable = purgeable;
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
    painter.setClipPath(capsule);
    painter.fillRect(bounds, colors.quaternaryFill);

    const StorageBarFractions fractions = storageBarFractions(m_total, m_used, m_purgeable);
    painter.fillRect(QRectF(bounds.topLeft(), QSizeF(bounds.width() * fractions.usedAndPurgeable, bounds.height())),
                     AppPalette::withAlpha(colors.appAccent, 0.35));
    QLinearGradient gradient(bounds.topLeft(), bounds.bottomLeft());
    gradient.setColorAt(0, colors.appAccent.lighter(115));
    gradient.setColorAt(1, colors.appAccent);
    painter.fillRect(QRectF(bounds.topLeft(), QSizeF(bounds.width() * fractions.used, bounds.height())), gradient);
}
