#include "models/ViewMode.h"

#include "platform/UserDefaults.h"

ViewMode viewModeSetting(const UserDefaults &defaults)
{
    return enumFromText<ViewMode>(defaults.stringValue(QString::fromLatin1(viewModeKey))).value_or(defaultViewMode);
}

double sanitizedSplitRatio(double stored)
{
    // Written as `!(in range)` so that NaN, which compares false with everything, falls back too.
    return !(stored >= 0.0 && stored <= 1.0) ? defaultSplitRatio : stored;
}

double splitRatioSetting(const UserDefaults &defaults)
{
    bool isNumber = false;
    const double ratio = defaults.value(QString::fromLatin1(splitRatioKey)).toDouble(&isNumber);
    return isNumber ? sanitizedSplitRatio(ratio) : defaultSplitRatio;
}
