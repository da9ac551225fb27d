#pragma once

#include "models/EnumText.h"

class UserDefaults;

// The colour scheme of every window.
enum class AppTheme { light, dark };

// Stored and exchanged as the case name.
template <>
struct EnumTexts<AppTheme> {
    static constexpr std::array texts{"light", "dark"};
};

// The user's setting "appTheme"; dark when it is missing or holds another text.
inline constexpr auto appThemeKey = "appTheme";
inline constexpr AppTheme defaultAppTheme = AppTheme::dark;
AppTheme appThemeSetting(const UserDefaults &defaults);
