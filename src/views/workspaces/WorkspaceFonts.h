#pragma once

#include <QFont>

// The text styles of the workspace views, in pixels so they keep their size
// beside the symbols whatever the desktop's font setting.
namespace WorkspaceFonts {

enum class Style { title, subheadline, callout, body, caption, smallCaption };

inline QFont font(QFont base, Style style, QFont::Weight weight = QFont::Normal)
{
    static constexpr int pixels[] = {15, 11, 12, 13, 10, 10};
    base.setPixelSize(pixels[int(style)]);
    base.setWeight(weight);
    return base;
}

}
