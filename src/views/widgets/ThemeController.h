#pragma once

#include "models/AppTheme.h"

#include <QObject>
#include <QPointer>

class UserDefaults;

// Shows the application in the theme of the "appTheme" setting: the Fusion
// style with the theme's palette, switched live when the setting changes.
class ThemeController : public QObject
{
    Q_OBJECT
public:
    static ThemeController &instance();

    // Applies the stored theme now and follows later changes of the setting.
    void follow(UserDefaults &defaults);
    void apply(AppTheme theme);
    AppTheme theme() const;

Q_SIGNALS:
    void themeChanged(AppTheme theme);

private:
    ThemeController() = default;
    QPointer<UserDefaults> m_defaults;
    bool m_applied = false;
};
