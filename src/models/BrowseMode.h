#pragma once

#include "models/EnumText.h"

// What a pane shows.
enum class BrowseMode { local, remote };

// Stored and exchanged as the case name.
template <>
struct EnumTexts<BrowseMode> {
    static constexpr std::array texts{"local", "remote"};
};
