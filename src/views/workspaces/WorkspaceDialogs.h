#pragma once

#include <QCoroTask>
#include <QPointer>

class EditWorkspaceSheet;
class QWidget;
class SaveWorkspaceSheet;
class Workspace;
class WorkspaceController;

// The window's ways into the workspace sheets and the delete question. Each
// sheet is window-modal on parent, opens at once (the caller does not wait),
// and deletes itself when closed.

// The save sheet over the live layout and every saved name; confirming
// saves by name through the controller.
SaveWorkspaceSheet *presentSaveWorkspaceSheet(QWidget *parent, WorkspaceController &controller);
// The edit sheet of a saved workspace; confirming renames it.
EditWorkspaceSheet *presentEditWorkspaceSheet(QWidget *parent, WorkspaceController &controller,
                                              Workspace *workspace);
// Asks "Delete Workspace?" through the current AlertPresenter and deletes the
// workspace on "Delete". Runs by itself; the task only tells when it is over
// (true when the workspace was deleted).
QCoro::Task<bool> confirmDeleteWorkspace(QWidget *parent, WorkspaceController &controller, Workspace *workspace);
