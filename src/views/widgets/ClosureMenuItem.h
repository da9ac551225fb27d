#pragma once

#include <QAction>
#include <QIcon>

#include <functional>

// A menu item that runs the closure it was made with when the user chooses it.
// The item owns its closure for its whole life; a menu built for one right
// click owns its items and drops them with itself.
class ClosureMenuItem : public QAction
{
    Q_OBJECT
public:
    using Handler = std::function<void()>;

    // A null icon gives an item without an image. The title doubles as the
    // image's accessible text, since the action's text is what screen readers announce.
    ClosureMenuItem(const QString &title, const QIcon &icon, Handler handler, QObject *parent = nullptr);
    ClosureMenuItem(const QString &title, Handler handler, QObject *parent = nullptr);

    // Runs the handler once.
    void invoke();

private:
    const Handler m_handler;
};
