/*
 * Opens the save and edit sheets and asks before deleting, passing each confirmed answer to the
 * controller. Sheets and question stay open while the event loop runs, so the controller and the
 * record are held through QPointer and checked again before use.
 */
#include "views/workspaces/WorkspaceDialogs.h"

#include "models/Workspace.h"
#include "platform/AlertPresenter.h"
#include "services/workspaces/WorkspaceController.h"
#include "views/workspaces/EditWorkspaceSheet.h"
#include "views/workspaces/SaveWorkspaceSheet.h"

namespace {

// The parameters are QPointers by value because they live on in the coroutine's frame while it is
// suspended; plain pointers could dangle by the time the answer comes.
QCoro::Task<bool> askAndDelete(QPointer<QWidget> parent, QPointer<WorkspaceController> controller,
                               QPointer<Workspace> workspace)
{
    if (!controller || !workspace)
        co_return false;
    const QStringList buttons{QStringLiteral("Delete"), QStringLiteral("Cancel")};
    AlertRequest request{AlertRequest::Style::warning, QStringLiteral("Delete Workspace?"),
                         QStringLiteral("Are you sure you want to delete the workspace \u201C") + workspace->name()
                             + QStringLiteral("\u201D? This can't be undone."),
                         buttons, 0};
    // The answer is an index into buttons: 0 is Delete, and any other value leaves the workspace
    // alone.
    const int answer = co_await AlertPresenter::current().showAlert(std::move(request), parent.data());
    // The window or the record may have gone while the question was open.
    if (answer != 0 || !controller || !workspace)
        co_return false;
    co_return controller->deleteWorkspace(workspace.data());
}

}

// The sheet deletes itself on closing, so a caller that keeps the returned pointer should hold it
// in a QPointer.
SaveWorkspaceSheet *presentSaveWorkspaceSheet(QWidget *parent, WorkspaceController &controller)
{
    QPointer<WorkspaceController> owner(&controller);
    auto *sheet = new SaveWorkspaceSheet(controller.currentSnapshot(), controller.savedNames(),
                                         [owner](const QString &name) {
                                             if (owner)
                                                 owner->saveWorkspace(name);
                                         },
                                         parent);
    sheet->setAttribute(Qt::WA_DeleteOnClose);
    sheet->open();
    return sheet;
}

EditWorkspaceSheet *presentEditWorkspaceSheet(QWidget *parent, WorkspaceController &controller, Workspace *workspace)
{
    QPointer<WorkspaceController> owner(&controller);
    QPointer<Workspace> record(workspace);
    auto *sheet = new EditWorkspaceSheet(workspace, controller.savedNames(workspace),
                                         [owner, record](const QString &name) {
                                             // If the record was deleted while the sheet was open,
                                             // saving does nothing.
                                             if (owner && record)
                                                 owner->renameWorkspace(record.data(), name);
                                         },
                                         parent);
    sheet->setAttribute(Qt::WA_DeleteOnClose);
    sheet->open();
    return sheet;
}

// Not a coroutine itself: it wraps the raw pointers before askAndDelete() can suspend.
QCoro::Task<bool> confirmDeleteWorkspace(QWidget *parent, WorkspaceController &controller, Workspace *workspace)
{
    return askAndDelete(QPointer<QWidget>(parent), QPointer<WorkspaceController>(&controller),
                        QPointer<Workspace>(workspace));
}
