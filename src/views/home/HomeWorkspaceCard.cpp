/*
 * Presents one workspace as a button whose contents are refilled from the model. The constructor
 * lays out the fixed parts empty and lets refresh() write the symbol, the texts and a small label
 * per pane; changes to the model lead back to refresh() through a short-lived timer. The pane
 * labels are remade on each refresh, so pointers to them are good only until the next one.
 */
#include "views/home/HomeWorkspaceCard.h"

#include "models/Workspace.h"
#include "services/home/HomeCardText.h"
#include "services/home/LocalFolderName.h"
#include "services/workspaces/WorkspaceSnapshot.h"
#include "views/home/HomeCardIcon.h"
#include "views/home/HomeCardStyle.h"
#include "views/home/HomeTextLabel.h"

#include <QHBoxLayout>
#include <QPainter>
#include <QTimer>
#include <QVBoxLayout>

HomeWorkspaceCard::HomeWorkspaceCard(Workspace *workspace, std::function<void()> action, QWidget *parent)
    : QAbstractButton(parent), m_workspace(workspace), m_style(new HomeCardStyle(this))
{
    // The Tab key reaches the card, while a mouse click does not move the focus to it.
    setFocusPolicy(Qt::TabFocus);
    m_icon = new HomeCardIcon(QString());
    m_name = new HomeTextLabel(QString(), HomeTextLabel::Font::headline, HomeTextLabel::Ink::primary, Qt::ElideRight);
    m_summary =
        new HomeTextLabel(QString(), HomeTextLabel::Font::caption, HomeTextLabel::Ink::secondary, Qt::ElideRight);
    m_paneRow = new QWidget;
    // Presses on the pane row go to the button behind it.
    m_paneRow->setAttribute(Qt::WA_TransparentForMouseEvents);
    auto *panes = new QHBoxLayout(m_paneRow);
    panes->setContentsMargins(0, 0, 0, 0);
    panes->setSpacing(10);

    auto *row = new QHBoxLayout(this);
    row->setContentsMargins(HomeCardStyle::margins);
    row->setSpacing(12);
    row->addWidget(m_icon, 0, Qt::AlignVCenter);
    auto *column = new QVBoxLayout;
    column->setSpacing(3);
    column->addWidget(m_name);
    column->addWidget(m_summary);
    column->addWidget(m_paneRow);
    row->addLayout(column, 1);
    row->addSpacing(8);
    row->addWidget(HomeCardIcon::arrow(), 0, Qt::AlignVCenter);

    // A save changes many fields at once: the card is redrawn once after them.
    if (workspace)
        connect(workspace, &PersistentModel::changed, this, [this] {
            // exchange() returns the old flag, so only the first of a burst of changes starts the
            // timer: five fields set in one go cause one refresh(). The flag drops before
            // refreshing, so a change made meanwhile is queued again.
            if (!std::exchange(m_refreshPending, true))
                QTimer::singleShot(0, this, [this] {
                    m_refreshPending = false;
                    refresh();
                });
        });
    refresh();
    if (action)
        connect(this, &QAbstractButton::clicked, this, [action = std::move(action)] { action(); });
}

void HomeWorkspaceCard::refresh()
{
    // A card made without a workspace stays blank.
    if (!m_workspace)
        return;
    const Workspace &workspace = *m_workspace;
    m_icon->setSymbol(HomeCardText::workspaceSymbol(workspace.viewModeRaw()));
    m_name->setText(workspace.name());
    m_summary->setText(workspace.summary());
    setToolTip(HomeCardText::loadWorkspaceHelp(workspace.name()));
    setAccessibleName(workspace.name());

    auto *panes = static_cast<QHBoxLayout *>(m_paneRow->layout());
    // Layout items do not own their widgets, so both are deleted. The trailing stretch is an item
    // too, with a null widget that delete ignores; takeAt() returns null once the row is empty.
    while (QLayoutItem *item = panes->takeAt(0)) {
        delete item->widget();
        delete item;
    }
    m_paneLines.clear();
    for (const HomeCardText::PaneSummary &pane : HomeCardText::paneSummaries(workspace)) {
        // The quick name stands until the folder's own display name (a volume's label) is read.
        auto *line = new HomeTextLabel(WorkspaceSnapshot::Pane::quickDisplayName(pane.path, pane.isRemote(), pane.isRecents),
                                       HomeTextLabel::Font::caption, HomeTextLabel::Ink::tertiary, Qt::ElideMiddle);
        line->setSymbol(pane.symbol());
        panes->addWidget(line);
        m_paneLines.append(line);
        if (WorkspaceSnapshot::Pane::needsFileSystem(pane.path, pane.isRemote(), pane.isRecents))
            LocalFolderName::request(pane.path, line, [line](const QString &name) { line->setText(name); });
    }
    // The loop above removed the previous stretch, so it is added again to keep the labels packed
    // to the left.
    panes->addStretch();
}

void HomeWorkspaceCard::paintEvent(QPaintEvent *)
{
    QPainter painter(this);
    m_style->paint(painter, rect());
}
