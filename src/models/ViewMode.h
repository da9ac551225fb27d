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

// The user's setting "splitRatio": the left pane's share of a dual layout
// (the split shows it kept within 0.1 to 0.9). A stored value that is not a
// number, not finite, or not a share at all (below 0, above 1) reads as an
// even split: it must never reach the layout as NaN or a pane pushed out.
inline constexpr auto splitRatioKey = "splitRatio";
inline constexpr double defaultSplitRatio = 0.5;
// The ratio a stored number stands for: itself within 0…1, else the default.
double sanitizedSplitRatio(double stored);
double splitRatioSetting(const UserDefaults &defaults);
