/*
 * Keeps a sorted copy of the saved workspaces in step with the store. The context's save and
 * rollback signals lead to reload(), which fetches, filters and sorts into a local list and swaps
 * it in before changed() goes out. A view that reads workspaces() on that signal therefore gets
 * the new list.
 */
#include "services/workspaces/WorkspaceList.h"

#include "models/ModelContext.h"
#include "models/Workspace.h"
#include "platform/AppError.h"
#include "platform/AppLogger.h"

#include <algorithm>

WorkspaceList::WorkspaceList(ModelContext *context, QObject *parent)
    : QObject(parent)
    , m_context(context)
{
    if (context) {
        const auto follow = [this](const QStringList &entityNames) {
            if (entityNames.contains(Workspace::entityDescription().name))
                reload();
        };
        connect(context, &ModelContext::didSave, this, follow);
        connect(context, &ModelContext::didRollBack, this, follow);
    }
    // Nobody can be connected to changed() during construction, so a view has to read workspaces()
    // once itself.
    reload();
}

void WorkspaceList::reload()
{
    QList<Workspace *> workspaces;
    if (m_context) {
        try {
            workspaces = m_context->fetch<Workspace>();
        } catch (const AppError &error) {
            LOG_ERROR_CAUSE(QStringLiteral("Failed to read the saved workspaces"), error.userMessage());
        }
    }
    // Objects inserted but never saved are no saved workspace.
    workspaces.removeIf([](const Workspace *workspace) { return workspace->persistentId() == 0; });
    sortNewestFirst(workspaces);
    // After a failed fetch this replaces the previous list with an empty one, and changed() still
    // follows.
    m_workspaces = std::move(workspaces);
    Q_EMIT changed();
}

void WorkspaceList::sortNewestFirst(QList<Workspace *> &workspaces)
{
    std::stable_sort(workspaces.begin(), workspaces.end(), [](const Workspace *a, const Workspace *b) {
        if (a->createdAt() != b->createdAt())
            return a->createdAt() > b->createdAt();
        return a->id() < b->id();
    });
}
