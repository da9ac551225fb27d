#pragma once

#include "views/workspaces/WorkspaceNameSheet.h"

#include <QPointer>
#include <QStringList>

#include "models/Workspace.h"
class WorkspaceSummaryCard;

// Renames a saved workspace and shows what it restores. The name of another
// workspace (letter case aside) is refused; a change of case alone is not.
class EditWorkspaceSheet : public WorkspaceNameSheet
{
    Q_OBJECT
public:
    EditWorkspaceSheet(Workspace *workspace, const QStringList &otherNames, std::function<void(QString)> onSave,
                       QWidget *parent = nullptr);

    WorkspaceSummaryCard *preview() const { return m_card; }

protected:
    bool conflicts(const QString &typed) const override;
    bool acceptsConflict() const override { return false; }
    QString confirmTitle(bool conflicting) const override;

private:
    QPointer<Workspace> m_workspace;
    QStringList m_otherNames;
    WorkspaceSummaryCard *m_card;
};
