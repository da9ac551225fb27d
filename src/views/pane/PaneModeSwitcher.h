#pragma once

#include "models/PanePosition.h"
#include "models/ViewMode.h"

#include <QWidget>

#include <optional>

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
    // The dual layout in a window too narrow for both panes shows one at a
    // time: the dual segment then says so, and which, with that half of its symbol filled.
    void setPaneShownAlone(std::optional<PanePosition> slot);
    static QString dualTitle(std::optional<PanePosition> shownAlone);

Q_SIGNALS:
    // Only when the chosen layout differs from the one shown.
    void viewModeChanged(ViewMode viewMode);

private:
    void refresh();

    ViewMode m_viewMode;
    std::optional<PanePosition> m_shownAlone;
    ToolbarIconButton *m_single;
    ToolbarIconButton *m_dual;
};
