/*
 * Connects an action's triggered signal to a stored closure, so choosing the item and calling
 * invoke take the same path; an empty closure does nothing.
 */
#include "views/widgets/ClosureMenuItem.h"

ClosureMenuItem::ClosureMenuItem(const QString &title, const QIcon &icon, Handler handler, QObject *parent)
    : QAction(icon, title, parent)
    , m_handler(std::move(handler))
{
    connect(this, &QAction::triggered, this, &ClosureMenuItem::invoke);
}

ClosureMenuItem::ClosureMenuItem(const QString &title, Handler handler, QObject *parent)
    : ClosureMenuItem(title, QIcon(), std::move(handler), parent)
{
}

void ClosureMenuItem::invoke()
{
    if (m_handler)
        m_handler();
}
