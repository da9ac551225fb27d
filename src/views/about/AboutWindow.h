#pragma once

#include <QWidget>

// The one About window: "About Corvanthel", sized by its content and placed
// at the centre of the screen the first time it opens. Asking for it while
// it is open brings it to the front instead of opening a second one.
class AboutWindow : public QWidget
{
    Q_OBJECT
public:
    static constexpr auto title = "About Corvanthel";

    // Opens the window, or raises and activates the open one; returns it.
    static AboutWindow *showShared();
    // The open window, if any.
    static AboutWindow *current();

private:
    AboutWindow();
};
