/*
 * Applies a theme to the whole application and keeps it in step with the stored setting. follow()
 * applies the stored value and listens for its key; both paths end in apply(), which switches the
 * palettes and then announces the theme.
 */
#include "views/widgets/ThemeController.h"

#include "platform/UserDefaults.h"
#include "views/widgets/AppPalette.h"
#include "views/widgets/AppStyle.h"
#include "views/widgets/SymbolIcons.h"

#include <QApplication>

ThemeController &ThemeController::instance()
{
    static auto *controller = new ThemeController; // lives for the process, like the application's style
    return *controller;
}

void ThemeController::follow(UserDefaults &defaults)
{
    // Drops the connections to the store followed before, so only one store drives the theme.
    if (m_defaults)
        disconnect(m_defaults, nullptr, this, nullptr);
    m_defaults = &defaults;
    connect(&defaults, &UserDefaults::changed, this, [this](const QString &key) {
        if (key == QLatin1String(appThemeKey) && m_defaults)
            apply(appThemeSetting(*m_defaults));
    });
    apply(appThemeSetting(defaults));
}

void ThemeController::apply(AppTheme theme)
{
    // The first call goes through even when the theme is already current, because the style and
    // icon search are not yet installed.
    if (m_applied && theme == AppPalette::currentTheme())
        return;
    if (!m_applied) {
        SymbolIcons::installThemeSearch();
        AppStyle::install();
    }
    m_applied = true;
    // Switched before the signal, so receivers that call theme() see the new value.
    AppPalette::setCurrentTheme(theme);
    QApplication::setPalette(AppPalette::qtPalette(theme));
    Q_EMIT themeChanged(theme);
}

AppTheme ThemeController::theme() const
{
    return AppPalette::currentTheme();
}
