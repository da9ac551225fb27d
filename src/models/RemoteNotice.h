#pragma once

#include <QString>

#include <functional>

// A banner a backend may offer its pane, with one button. The action runs on
// the main thread when the button is pressed.
struct RemoteNotice
{
    QString message;
    QString actionTitle;
    std::function<void()> action;
};
