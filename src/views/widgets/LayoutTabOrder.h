#pragma once

#include <QList>

class QWidget;

// Tab and Shift+Tab in a window follow what the window shows, in the order
// its layouts place it (top to bottom, then left to right), whatever order
// the widgets were made in: a pane rebuilt, a list replaced or a remote side
// attached takes its place in the chain where it is drawn, not at its end.
// Regions that share one stop (TabRegions) are reached through the one that had the keys last.
class LayoutTabOrder
{
public:
    // The shown, enabled widgets of the window that Tab reaches, in order.
    static QList<QWidget *> chain(QWidget *window);
    // Moves the keys from the window's focus widget to the next (or previous)
    // widget of the chain, round from the end to the start; false when the chain is empty.
    static bool moveFocus(QWidget *window, bool next);
};
