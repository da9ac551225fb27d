/*
 * Builds a new menu for each request from the actions a provider returns for a position in the
 * target. An event filter catches the requests: on the target itself, and for item views also on
 * the view, where the target is the viewport. Pointer and keyboard both go through buildMenu and
 * KeyboardMenu::popUpAt, and the menu deletes itself when it closes.
 */
#include "views/widgets/NativeContextMenu.h"

#include "views/widgets/KeyboardMenu.h"

#include <QAbstractItemView>
#include <QAction>
#include <QApplication>
#include <QContextMenuEvent>
#include <QKeyEvent>
#include <QMenu>
#include <QWidget>

#include <algorithm>

namespace {

// The current index counts only while its row is selected, since the keys can rest on an
// unselected row. Otherwise the first selected row is taken, or an invalid index when there is
// none.
QModelIndex selectedAnchor(const QAbstractItemView *view)
{
    const QItemSelectionModel *selection = view->selectionModel();
    if (!selection)
        return {};
    const QModelIndex current = view->currentIndex();
    if (current.isValid() && selection->isRowSelected(current.row(), current.parent()))
        return current;
    const QModelIndexList rows = selection->selectedRows();
    return rows.isEmpty() ? QModelIndex() : rows.first();
}

}

// The target owns this object, so callers of install need not delete it.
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

NativeContextMenu *NativeContextMenu::installOnView(QAbstractItemView *view, Provider provider, Anchor anchor)
{
    auto *menu = new NativeContextMenu(view->viewport(), std::move(provider));
    menu->m_view = view;
    menu->m_anchor = anchor ? std::move(anchor) : Anchor([view] { return selectedAnchor(view); });
    // Pointer requests arrive at the viewport but keys at the view, hence this second filter.
    view->installEventFilter(menu);
    return menu;
}

bool NativeContextMenu::isMenuKey(const QKeyEvent *event)
{
    const Qt::KeyboardModifiers held = event->modifiers() & ~Qt::KeypadModifier;
    return (event->key() == Qt::Key_Menu && held == Qt::NoModifier)
        || (event->key() == Qt::Key_F10 && held == Qt::ShiftModifier);
}

void NativeContextMenu::openFromKeyboard()
{
    if (!m_provider || !m_view)
        return;
    const QModelIndex anchor = m_anchor();
    // Beside the row, scrolled into view; without one, at the list's top corner,
    // where no row is, so the provider gives the empty-space menu.
    QPoint at(-1, -1);
    QPoint shownAt(8, 8);
    if (anchor.isValid()) {
        // Scrolling comes first, because visualRect depends on the scroll position.
        m_view->scrollTo(anchor);
        const QRect row = m_view->visualRect(anchor);
        at = row.center();
        // The provider is asked about the row's centre, but the menu opens nearer its start: 48
        // pixels in for a row 300 wide, 30 for one 60 wide.
        shownAt = QPoint(row.left() + std::min(row.width() / 2, 48), row.center().y());
    }
    if (QMenu *menu = buildMenu(at, m_target))
        KeyboardMenu::popUpAt(menu, m_target->mapToGlobal(shownAt), true);
}

QMenu *NativeContextMenu::buildMenu(const QPoint &localPos, QWidget *menuParent) const
{
    if (!m_provider)
        return nullptr;
    const QList<QAction *> items = m_provider(localPos);
    if (items.isEmpty())
        return nullptr;
    auto *menu = new QMenu(menuParent);
    // Closing destroys the menu, so the returned pointer must not be kept. The check for an empty
    // list matters here too, since popUpAt would neither show nor close an empty menu.
    menu->setAttribute(Qt::WA_DeleteOnClose);
    for (QAction *item : items) {
        // Actions without a parent are adopted and die with the menu; those that have an owner are
        // only listed and outlive it.
        if (!item->parent())
            item->setParent(menu);
        menu->addAction(item);
    }
    return menu;
}

bool NativeContextMenu::eventFilter(QObject *watched, QEvent *event)
{
    // The keyboard's menu reaches the view that has the keys: as a key, or
    // as a menu request the window system makes of it (a pointer-less one).
    if (m_view && watched == m_view) {
        // While a popup is open the key is left alone, so no second menu opens over it.
        const bool menuKey = event->type() == QEvent::KeyPress && !QApplication::activePopupWidget()
            && isMenuKey(static_cast<QKeyEvent *>(event));
        const bool keyboardRequest = event->type() == QEvent::ContextMenu
            && static_cast<QContextMenuEvent *>(event)->reason() == QContextMenuEvent::Keyboard;
        if (!menuKey && !keyboardRequest)
            return QObject::eventFilter(watched, event);
        openFromKeyboard();
        event->accept();
        // Returning true keeps the view from handling the same key or request again.
        return true;
    }
    if (watched != m_target || event->type() != QEvent::ContextMenu || !m_provider)
        return QObject::eventFilter(watched, event);
    auto *contextEvent = static_cast<QContextMenuEvent *>(event);
    // The click is claimed even when no menu opens, so a parent's own menu
    // does not appear in place of the row's.
    if (QMenu *menu = buildMenu(contextEvent->pos(), m_target))
        KeyboardMenu::popUpAt(menu, contextEvent->globalPos(), contextEvent->reason() == QContextMenuEvent::Keyboard);
    event->accept();
    return true;
}

QAction *NativeContextMenu::separator()
{
    // Made without a parent so that buildMenu adopts it; used anywhere else, it needs an owner.
    auto *action = new QAction;
    action->setSeparator(true);
    return action;
}

// Null entries are dropped, and a separator goes only between sections that still hold something:
// {a, null}, {null}, {b} becomes a, separator, b.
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
