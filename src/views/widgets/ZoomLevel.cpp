#include "views/widgets/ZoomLevel.h"

#include <algorithm>
#include <cmath>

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
    // Whole tenths divided by ten give the double nearest to each tenth
    // (1.1, never 1.1000000000000001), whatever the level drifted from.
    const double tenths = std::round((m_value + (direction > 0 ? step : -step)) * 10.0);
    setValue(std::min(std::max(tenths / 10.0, lowest), highest));
}

QString ZoomLevel::percentText(double value)
{
    return QString::number(qRound64(value * 100.0)) + QLatin1Char('%');
}
