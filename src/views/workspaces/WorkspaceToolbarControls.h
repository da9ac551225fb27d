#pragma once

#include "views/widgets/ToolbarButton.h"
#include "views/workspaces/WorkspacesPopover.h"

#include <QPointer>

class ModelContext;

// The window toolbar's workspaces button: a click opens the workspaces
// popover below it (a fresh one, with a fresh list, each time) and another
// click closes it. The popover's actions reach the window through the
// callbacks, each after the popover has closed.
class WorkspaceToolbarControls : public ToolbarButton
{
    Q_OBJECT
public:
    using Callbacks = WorkspacesPopover::Callbacks;

    WorkspaceToolbarControls(ModelContext *context, Callbacks callbacks, QWidget *parent = nullptr);

    bool isPresented() const { return !m_popover.isNull() && m_popover->isVisible(); }
    void setPresented(bool presented);
    // The open popover, or nullptr.
    WorkspacesPopover *popover() const { return m_popover; }

private:
    QPointer<ModelContext> m_context;
    Callbacks m_callbacks;
    QPointer<WorkspacesPopover> m_popover;
};
