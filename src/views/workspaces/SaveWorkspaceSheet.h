#pragma once

#include "services/workspaces/WorkspaceSnapshot.h"
#include "views/workspaces/WorkspaceNameSheet.h"

#include <QStringList>

class WorkspaceSummaryCard;

// Names the current layout for saving. A name that matches a saved
// workspace (letter case aside) is accepted with a warning: saving then
// replaces that workspace, and the button reads "Replace".
class SaveWorkspaceSheet : public WorkspaceNameSheet
{
    Q_OBJECT
public:
    SaveWorkspaceSheet(const WorkspaceSnapshot &snapshot, const QStringList &existingNames,
                       std::function<void(QString)> onSave, QWidget *parent = nullptr);

    WorkspaceSummaryCard *preview() const { return m_card; }

protected:
    bool conflicts(const QString &typed) const override;
    bool acceptsConflict() const override { return true; }
    QString confirmTitle(bool conflicting) const override;

private:
    QStringList m_existingNames;
    WorkspaceSummaryCard *m_card;
};
