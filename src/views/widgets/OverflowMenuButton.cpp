/*
 * A click and an opening key both end in openMenu(), which empties and refills the one menu kept
 * for the button's life, then hands it to KeyboardMenu.
 */
#include "views/widgets/OverflowMenuButton.h"

#include "views/widgets/KeyboardMenu.h"

#include <QKeyEvent>
#include <QMenu>

OverflowMenuButton::OverflowMenuButton(Fill fill, QWidget *parent)
    : ToolbarIconButton(QStringLiteral("More"), QStringLiteral("ellipsis"), true, {}, parent)
    , m_fill(std::move(fill))
    , m_menu(new QMenu(this))
{
    setToolTip(QStringLiteral("More commands"));
    connect(this, &QAbstractButton::clicked, this, [this] { openMenu(false); });
}

void OverflowMenuButton::openMenu(bool fromKeys)
{
    // Without this, each opening would add its items after those of the last one.
    m_menu->clear();
    if (m_fill)
        m_fill(m_menu);
    KeyboardMenu::popUpBelow(this, m_menu, fromKeys);
}

void OverflowMenuButton::keyPressEvent(QKeyEvent *event)
{
    if (KeyboardMenu::opensMenu(event)) {
        openMenu(true);
        event->accept();
        return;
    }
    ToolbarIconButton::keyPressEvent(event);
}
