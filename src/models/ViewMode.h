#pragma once

#include "models/EnumText.h"

class UserDefaults;

// The main window's layout.
enum class ViewMode { singlePane, dualPane };

// Stored and exchanged as the case name.
template <>
struct EnumTexts<ViewMode> {
    static constexpr std::array texts{"singlePane", "dualPane"};
};

// The user's setting "viewMode"; dualPane when it is missing or holds another text.
inline constexpr auto viewModeKey = "viewMode";
inline constexpr ViewMode defaultViewMode = ViewMode::dualPane;
ViewMode viewModeSetting(const UserDefaults &defaults);
