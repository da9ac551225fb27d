/*
 * Reads the saved theme text and converts it, falling back to defaultAppTheme.
 */
#include "models/AppTheme.h"

#include "platform/UserDefaults.h"

AppTheme appThemeSetting(const UserDefaults &defaults)
{
    return enumFromText<AppTheme>(defaults.stringValue(QString::fromLatin1(appThemeKey))).value_or(defaultAppTheme);
}
