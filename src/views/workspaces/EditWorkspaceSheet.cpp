/*
 * Fills the shared name sheet with a workspace's current name and a preview card of its setup. The
 * base sheet gets the texts and the save callback; the overrides here decide which names conflict
 * and what the button says.
 */
#include "views/workspaces/EditWorkspaceSheet.h"

#include "models/Workspace.h"
#include "services/workspaces/WorkspaceNames.h"
#include "views/widgets/SecondaryLabel.h"
#include "views/workspaces/WorkspaceFonts.h"
#include "views/workspaces/WorkspaceSummaryCard.h"

#include <QVBoxLayout>

// A null workspace gives an empty name and an empty snapshot. otherNames is copied, so names saved
// while the sheet is open are not checked, and it should leave out this workspace's own name.
EditWorkspaceSheet::EditWorkspaceSheet(Workspace *workspace, const QStringList &otherNames,
                                       std::function<void(QString)> onSave, QWidget *parent)
    : WorkspaceNameSheet({QStringLiteral("Edit Workspace"), QStringLiteral("Rename it, or check what it restores."),
                          QStringLiteral("Another workspace already uses this name.")},
                         workspace ? workspace->name() : QString(), std::move(onSave), parent)
    , m_workspace(workspace)
    , m_otherNames(otherNames)
    , m_card(new WorkspaceSummaryCard(workspace ? WorkspaceSnapshot::fromWorkspace(*workspace) : WorkspaceSnapshot()))
{
    setObjectName(QStringLiteral("editWorkspaceSheet"));
    auto *preview = new QWidget;
    auto *label = new SecondaryLabel(QStringLiteral("Saved Setup"), preview);
    label->setFont(WorkspaceFonts::font(font(), WorkspaceFonts::Style::subheadline, QFont::DemiBold));
    auto *layout = new QVBoxLayout(preview);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(8);
    layout->addWidget(label);
    // The card was made without a parent; adding it to this layout makes the preview widget its
    // owner.
    layout->addWidget(m_card);
    setPreview(preview);
    // The preview follows the record while the sheet is open.
    if (workspace) {
        // With the sheet as context, the connection ends when the sheet is destroyed.
        connect(workspace, &Workspace::changed, this, [this] {
            if (m_workspace)
                m_card->setSnapshot(WorkspaceSnapshot::fromWorkspace(*m_workspace));
        });
    }
}

bool EditWorkspaceSheet::conflicts(const QString &typed) const
{
    return WorkspaceNames::isDuplicateName(typed, m_otherNames);
}

QString EditWorkspaceSheet::confirmTitle(bool) const
{
    return QStringLiteral("Save");
}
