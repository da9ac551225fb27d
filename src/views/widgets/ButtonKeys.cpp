/*
 * Turns an unmodified, non-repeating Return or Enter into a click on an enabled button, and tells
 * the caller whether it did.
 */
#include "views/widgets/ButtonKeys.h"

#include <QAbstractButton>
#include <QKeyEvent>

bool ButtonKeys::clickOnReturn(QAbstractButton *button, const QKeyEvent *event)
{
    const bool returnKey = event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter;
    // Enter on the keypad carries KeypadModifier, so that flag is masked out before the test.
    if (!returnKey || (event->modifiers() & ~Qt::KeypadModifier) != Qt::NoModifier || event->isAutoRepeat()
        || !button->isEnabled())
        return false;
    button->click();
    return true;
}
