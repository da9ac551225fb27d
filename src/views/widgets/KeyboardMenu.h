#pragma once

class QKeyEvent;
class QMenu;
class QWidget;

// A button's menu opened by the keys as well as the pointer: Return, Enter,
// Space and Down open it below the button, its first enabled item already
// active so the arrows and Return carry on from there.
class KeyboardMenu
{
public:
    // Whether a key press on the button asks for its menu.
    static bool opensMenu(const QKeyEvent *event);
    // Shows the menu below the anchor without waiting for it to close.
    static void popUpBelow(QWidget *anchor, QMenu *menu, bool fromKeys);
};
