#pragma once

#include "models/EnumText.h"

// Which pane of a main window a state, service or setting belongs to. Its text
// is the suffix of every per-pane settings key ("showsRecents.left") and the
// tag of the pane's log lines.
enum class PanePosition { single, left, right };

// Stored and exchanged as the case name; other texts, other letter cases
// included, are no position.
template <>
struct EnumTexts<PanePosition> {
    static constexpr std::array texts{"single", "left", "right"};
};
