#include "models/ViewMode.h"

#include "platform/UserDefaults.h"

ViewMode viewModeSetting(const UserDefaults &defaults)
{
    return enumFromText<ViewMode>(defaults.stringValue(QString::fromLatin1(viewModeKey))).value_or(defaultViewMode);
}
