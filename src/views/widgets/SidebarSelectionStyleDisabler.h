#pragma once

class QAbstractItemView;
class QWidget;

// Makes a sidebar list draw no native selection look (no highlight, no
// focus frame around the current row, no frame), so its rows can draw their
// own selection, and gives it the application's scroll bars.
namespace SidebarSelectionStyleDisabler {
void applyStyle(QAbstractItemView *view);
// Whether `widget` is a list styled so; the application's style asks.
bool isApplied(const QWidget *widget);
}
