#pragma once

class QKeyEvent;
class QMenu;
class QPoint;
class QWidget;

// A menu opened by the keys as well as the pointer. Opened by the keys, its
// first enabled item is already active, as in the desktop's own menus, so
// the arrows and Return carry on from there.
class KeyboardMenu
{
public:
    // Whether a key press on the button asks for its menu: Return, Enter, Space and Down.
    static bool opensMenu(const QKeyEvent *event);
    // Shows the menu below the anchor without waiting for it to close.
    static void popUpBelow(QWidget *anchor, QMenu *menu, bool fromKeys);
    // Shows the menu at a point of the screen without waiting for it to close.
    static void popUpAt(QMenu *menu, const QPoint &globalPos, bool fromKeys);
};
