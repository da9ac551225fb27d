#pragma once

#include "models/ViewMode.h"

#include <QWidget>

class ToolbarIconButton;

// Two header buttons, single pane and dual pane, one of them always on. A
// click on a segment asks for its layout; the window decides and reports the
// layout it shows through setViewMode().
class PaneModeSwitcher : public QWidget
{
    Q_OBJECT
public:
    explicit PaneModeSwitcher(ViewMode viewMode, QWidget *parent = nullptr);

    ViewMode viewMode() const { return m_viewMode; }
    void setViewMode(ViewMode viewMode);

    ToolbarIconButton *button(ViewMode mode) const;

Q_SIGNALS:
    // Only when the chosen layout differs from the one shown.
    void viewModeChanged(ViewMode viewMode);

private:
    void refresh();

    ViewMode m_viewMode;
    ToolbarIconButton *m_single;
    ToolbarIconButton *m_dual;
};
