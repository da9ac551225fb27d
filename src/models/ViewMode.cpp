#include "models/ViewMode.h"

#include "platform/UserDefaults.h"

ViewMode viewModeSetting(const UserDefaults &defaults)
{
    return enumFromText<ViewMode>(defaults.stringValue(QString::fromLatin1(viewModeKey))).value_or(defaultViewMode);
}

double splitRatioSetting(const UserDefaults &defaults)
{
    bool isNumber = false;
    const double ratio = defaults.value(QString::fromLatin1(splitRatioKey)).toDouble(&isNumber);
    // Written as `!(in range)` so that NaN, which compares false with everything, falls back too.
    if (!isNumber || !(ratio >= 0.0 && ratio <= 1.0))
        return defaultSplitRatio;
    return ratio;
}
