/*
 * Decides which key presses open a menu and shows it; popUpBelow only works out the point and
 * leaves the rest to popUpAt.
 */
#include "views/widgets/KeyboardMenu.h"

#include <QKeyEvent>
#include <QMenu>
#include <QPoint>
#include <QWidget>

bool KeyboardMenu::opensMenu(const QKeyEvent *event)
{
    // Enter on the number pad carries the keypad modifier and would otherwise be refused.
    const Qt::KeyboardModifiers modifiers = event->modifiers() & ~Qt::KeypadModifier;
    if (modifiers != Qt::NoModifier)
        return false;
    switch (event->key()) {
    case Qt::Key_Return:
    case Qt::Key_Enter:
    case Qt::Key_Space:
    case Qt::Key_Down:
        return true;
    default:
        return false;
    }
}

void KeyboardMenu::popUpBelow(QWidget *anchor, QMenu *menu, bool fromKeys)
{
    popUpAt(menu, anchor->mapToGlobal(anchor->rect().bottomLeft()), fromKeys);
}

void KeyboardMenu::popUpAt(QMenu *menu, const QPoint &globalPos, bool fromKeys)
{
    // An empty menu is never shown, so it never closes either: cleanup tied to closing does not
    // run.
    if (menu->isEmpty())
        return;
    menu->popup(globalPos);
    if (!fromKeys)
        return;
    const QList<QAction *> actions = menu->actions();
    // Stops at the first entry that can be used; if there is none, the menu stays open with
    // nothing active.
    for (QAction *action : actions) {
        if (action->isEnabled() && !action->isSeparator() && action->isVisible()) {
            menu->setActiveAction(action);
            break;
        }
    }
}
