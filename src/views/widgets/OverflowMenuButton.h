#pragma once

#include "views/widgets/ToolbarButton.h"

#include <functional>

class QMenu;

// The "more" button of a bar too narrow for all its buttons: a toolbar icon
// button whose menu holds the commands that gave way. The menu is filled at
// each opening, so its items carry the state the bar has then. A click opens
// it, and so do Return, Enter, Space and Down when it has the keys.
class OverflowMenuButton : public ToolbarIconButton
{
    Q_OBJECT
public:
    using Fill = std::function<void(QMenu *)>;

    explicit OverflowMenuButton(Fill fill, QWidget *parent = nullptr);

    QMenu *menu() const { return m_menu; }
    void openMenu(bool fromKeys);

protected:
    void keyPressEvent(QKeyEvent *event) override;

private:
    Fill m_fill;
    QMenu *m_menu;
};
