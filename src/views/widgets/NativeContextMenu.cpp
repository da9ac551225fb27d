#include "views/widgets/NativeContextMenu.h"

#include <QAction>
#include <QContextMenuEvent>
#include <QMenu>
#include <QWidget>

NativeContextMenu::NativeContextMenu(QWidget *target, Provider provider)
    : QObject(target)
    , m_target(target)
    , m_provider(std::move(provider))
{
    target->setContextMenuPolicy(Qt::DefaultContextMenu);
    target->installEventFilter(this);
}

NativeContextMenu *NativeContextMenu::install(QWidget *target, Provider provider)
{
    return new NativeContextMenu(target, std::move(provider));
}

QMenu *NativeContextMenu::buildMenu(const QPoint &localPos, QWidget *menuParent) const
{
    if (!m_provider)
        return nullptr;
    const QList<QAction *> items = m_provider(localPos);
    if (items.isEmpty())
        return nullptr;
    auto *menu = new QMenu(menuParent);
    menu->setAttribute(Qt::WA_DeleteOnClose);
    for (QAction *item : items) {
        if (!item->parent())
            item->setParent(menu);
        menu->addAction(item);
    }
    return menu;
}

bool NativeContextMenu::eventFilter(QObject *watched, QEvent *event)
{
    if (watched != m_target || event->type() != QEvent::ContextMenu || !m_provider)
        return QObject::eventFilter(watched, event);
    auto *contextEvent = static_cast<QContextMenuEvent *>(event);
    // The click is claimed even when no menu opens, so a parent's own menu
    // does not appear in place of the row's.
    if (QMenu *menu = buildMenu(contextEvent->pos(), m_target))
        menu->popup(contextEvent->globalPos());
    event->accept();
    return true;
}

QAction *NativeContextMenu::separator()
{
    auto *action = new QAction;
    action->setSeparator(true);
    return action;
}

QList<QAction *> NativeContextMenu::fromSections(const QList<QList<QAction *>> &sections)
{
    QList<QAction *> items;
    for (const QList<QAction *> &section : sections) {
        QList<QAction *> present;
        for (QAction *item : section) {
            if (item)
                present.append(item);
        }
        if (present.isEmpty())
            continue;
        if (!items.isEmpty())
            items.append(separator());
        items.append(present);
    }
    return items;
}
