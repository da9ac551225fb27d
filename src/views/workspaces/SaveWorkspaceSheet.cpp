/*
 * Fills the shared name sheet with an empty name and a card of the snapshot it is given, which
 * stays as it was when the sheet opened.
 */
#include "views/workspaces/SaveWorkspaceSheet.h"

#include "services/workspaces/WorkspaceNames.h"
#include "views/workspaces/WorkspaceSummaryCard.h"

SaveWorkspaceSheet::SaveWorkspaceSheet(const WorkspaceSnapshot &snapshot, const QStringList &existingNames,
                                       std::function<void(QString)> onSave, QWidget *parent)
    : WorkspaceNameSheet({QStringLiteral("Save Workspace"), QStringLiteral("Capture the current layout to restore later."),
                          QStringLiteral("A workspace with this name will be replaced.")},
                         QString(), std::move(onSave), parent)
    , m_existingNames(existingNames)
    , m_card(new WorkspaceSummaryCard(snapshot))
{
    setObjectName(QStringLiteral("saveWorkspaceSheet"));
    setPreview(m_card);
}

// A match does not block saving, since acceptsConflict() is true; it brings the warning and the
// other button title.
bool SaveWorkspaceSheet::conflicts(const QString &typed) const
{
    return WorkspaceNames::isReplacing(typed, m_existingNames);
}

// The title depends on the conflict so that the button itself says an existing workspace will be
// overwritten.
QString SaveWorkspaceSheet::confirmTitle(bool conflicting) const
{
    return conflicting ? QStringLiteral("Replace") : QStringLiteral("Save");
}
