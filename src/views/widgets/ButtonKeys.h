#pragma once

class QAbstractButton;
class QKeyEvent;

// Return and Enter press the button that has the keys, as Space does, on
// every button the program draws (Qt's buttons outside dialogs take Space only).
class ButtonKeys
{
public:
    // Clicks the button on Return or Enter without modifiers; true when it did.
    static bool clickOnReturn(QAbstractButton *button, const QKeyEvent *event);
};
