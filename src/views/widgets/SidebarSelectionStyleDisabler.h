#pragma once

class QAbstractItemView;

// Makes a sidebar list draw no native selection highlight and no frame, so
// its rows can draw their own selection, and gives it the application's
// scroll bars.
namespace SidebarSelectionStyleDisabler {
void applyStyle(QAbstractItemView *view);
}
