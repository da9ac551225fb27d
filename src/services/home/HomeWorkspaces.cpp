/*
 * Keeps a sorted list of the stored workspaces and rebuilds it whole when a save names their
 * entity. The reload comes before changed(), so a receiver that calls workspaces() from its
 * handler sees the new list.
 */
#include "services/home/HomeWorkspaces.h"

#include "models/ModelContext.h"
#include "models/Workspace.h"
#include "platform/AppError.h"
#include "platform/AppLogger.h"

#include <algorithm>

HomeWorkspaces::HomeWorkspaces(ModelContext *context, QObject *parent)
    : QObject(parent), m_context(context)
{
    if (context)
        connect(context, &ModelContext::didSave, this, [this](const QStringList &entities) {
            if (entities.contains(Workspace::entityDescription().name)) {
                reload();
                Q_EMIT changed();
            }
        });
    reload();
}

void HomeWorkspaces::reload()
{
    // Emptied before the read, so a failed fetch or a deleted context leaves no old pointers
    // behind.
    m_workspaces.clear();
    if (!m_context)
        return;
    try {
        m_workspaces = m_context->fetch<Workspace>();
    } catch (...) {
        LOG_ERROR_CAUSE(QStringLiteral("Failed to read the saved workspaces"), currentErrorText());
    }
    // Stable, so workspaces created at the same moment keep the store's order.
    std::stable_sort(m_workspaces.begin(), m_workspaces.end(),
                     [](const Workspace *a, const Workspace *b) { return a->createdAt() > b->createdAt(); });
}
