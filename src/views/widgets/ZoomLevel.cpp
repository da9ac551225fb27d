#include "views/widgets/ZoomLevel.h"

#include <algorithm>

ZoomLevel::ZoomLevel(double value, QObject *parent)
    : QObject(parent)
    , m_value(value)
{
}

void ZoomLevel::setValue(double value)
{
    if (value == m_value)
        return;
    m_value = value;
    Q_EMIT changed(m_value);
}

void ZoomLevel::stepBy(int direction, double lowest, double highest)
{
    const double next = direction > 0 ? m_value + step : m_value - step;
    setValue(std::min(std::max(next, lowest), highest));
}

QString ZoomLevel::percentText(double value)
{
    return QString::number(static_cast<qint64>(value * 100.0)) + QLatin1Char('%');
}
