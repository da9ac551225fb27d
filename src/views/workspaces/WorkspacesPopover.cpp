/*
 * Shows the save button and the saved workspaces in a popup that deletes itself once closed.
 * rebuildList() fills the list in the constructor and again after each change WorkspaceList
 * reports, then fits the popup's height to it. Every button, here or in a row, goes through
 * closeThen(), which closes the popup before the callback runs. Callbacks may therefore start
 * while the popup is waiting to be deleted, which is why they work on copies.
 */
#include "views/workspaces/WorkspacesPopover.h"

#include "models/Workspace.h"
#include "services/workspaces/WorkspaceList.h"
#include "views/widgets/AppPalette.h"
#include "views/widgets/ScrollerStyler.h"
#include "views/widgets/SecondaryLabel.h"
#include "views/widgets/SymbolIcons.h"
#include "views/workspaces/WorkspaceFonts.h"
#include "views/workspaces/WorkspaceMenuRow.h"

#include <QKeyEvent>
#include <QLabel>
#include <QPainter>
#include <QPushButton>
#include <QScrollArea>
#include <QScrollBar>
#include <QVBoxLayout>

namespace {

// A hairline across the popover, inset at both ends.
class Divider : public QWidget
{
public:
    Divider(QWidget *parent, int inset)
        : QWidget(parent)
        , m_inset(inset)
    {
        // dividerCount() finds the dividers by this name, so the two must stay the same.
        setObjectName(QStringLiteral("workspaceDivider"));
        setFixedHeight(1);
    }

protected:
    void paintEvent(QPaintEvent *) override
    {
        QPainter painter(this);
        painter.fillRect(QRect(m_inset, 0, width() - 2 * m_inset, 1), AppPalette::current().separator);
    }

private:
    int m_inset;
};

QWidget *divider(QWidget *parent, int inset)
{
    return new Divider(parent, inset);
}

// The widget inside a box with the given room around it.
QWidget *padded(QWidget *content, const QMargins &margins)
{
    // The box takes the content's place under its old parent, and addWidget() makes the content a
    // child of the box. rebuildList() relies on this: it hides parentWidget(), so the margins
    // vanish along with the label.
    auto *box = new QWidget(content->parentWidget());
    auto *layout = new QVBoxLayout(box);
    layout->setContentsMargins(margins);
    layout->addWidget(content);
    return box;
}

// A list that is exactly as tall as its rows, up to the popover's limit.
class FittingScrollArea : public QScrollArea
{
public:
    using QScrollArea::QScrollArea;

    QSize sizeHint() const override
    {
        // Rows 132 pixels high in total give a list of 132; rows of 440 give 320 and a scroll bar.
        // Without a widget the height is 0. The minimum hint is the same size, so the layout does
        // not squeeze the list below it.
        const int content = widget() ? widget()->sizeHint().height() : 0;
        return QSize(WorkspacesPopover::popoverWidth, std::min(content, WorkspacesPopover::maxListHeight));
    }
    QSize minimumSizeHint() const override { return sizeHint(); }
};

}

WorkspacesPopover::WorkspacesPopover(ModelContext *context, Callbacks callbacks, QWidget *parent)
    : QFrame(parent, Qt::Popup)
    , m_callbacks(std::move(callbacks))
    , m_list(new WorkspaceList(context, this))
    , m_saveButton(new QPushButton(SymbolIcons::icon(QStringLiteral("square.and.arrow.down")),
                                   QStringLiteral("Save Current Setup\u2026"), this))
    , m_emptyLabel(new SecondaryLabel(QStringLiteral("No saved workspaces yet."), this))
    , m_caption(new SecondaryLabel(QStringLiteral("Saved Workspaces"), this))
    , m_scrollArea(new FittingScrollArea(this))
    , m_rowsHost(new QWidget)
    , m_rowsLayout(new QVBoxLayout(m_rowsHost))
{
    setObjectName(QStringLiteral("workspacesPopover"));
    // Each popover is used once: closing it schedules its deletion, and a QPointer to it becomes
    // null after that.
    setAttribute(Qt::WA_DeleteOnClose);
    setFrameShape(QFrame::StyledPanel);
    setFixedWidth(popoverWidth);

    m_saveButton->setFlat(true);
    m_saveButton->setObjectName(QStringLiteral("saveCurrentSetupButton"));
    m_saveButton->setStyleSheet(QStringLiteral("QPushButton { text-align: left; padding: 12px 14px; border: none; }"));
    m_saveButton->setCursor(Qt::PointingHandCursor);
    connect(m_saveButton, &QPushButton::clicked, this, [this] { closeThen(m_callbacks.onSaveTapped); });

    m_emptyLabel->setFont(WorkspaceFonts::font(font(), WorkspaceFonts::Style::callout));
    m_caption->setFont(WorkspaceFonts::font(font(), WorkspaceFonts::Style::caption));

    m_rowsLayout->setContentsMargins(0, 0, 0, 0);
    m_rowsLayout->setSpacing(0);
    // Keeps the host's minimum and maximum size in step with its rows, so that the scroll area,
    // which resizes its widget, does not stretch them.
    m_rowsLayout->setSizeConstraint(QLayout::SetMinAndMaxSize);
    m_scrollArea->setObjectName(QStringLiteral("workspacesScrollArea"));
    // The scroll area takes ownership of the host, which was created without a parent. The host
    // already has its layout at this point, as QScrollArea requires.
    m_scrollArea->setWidget(m_rowsHost);
    m_scrollArea->setWidgetResizable(true);
    m_scrollArea->setFrameShape(QFrame::NoFrame);
    m_scrollArea->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    m_scrollArea->setVerticalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    m_scrollArea->setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Fixed);
    ScrollerStyler::style(m_scrollArea);

    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    layout->addWidget(m_saveButton);
    layout->addWidget(divider(this, 0));
    layout->addWidget(padded(m_emptyLabel, QMargins(14, 18, 14, 18)));
    layout->addWidget(padded(m_caption, QMargins(14, 12, 14, 6)));
    layout->addWidget(m_scrollArea);
    layout->addSpacing(6);

    // Queued: a row's own action may change the store, and its row must not
    // be deleted while that action is still running.
    connect(m_list, &WorkspaceList::changed, this, &WorkspacesPopover::rebuildList, Qt::QueuedConnection);
    rebuildList();
}

void WorkspacesPopover::rebuildList()
{
    // Rows and dividers are deleted at once, not later, so this must not run from inside a row's
    // own handler. That also keeps rows() and dividerCount() exact straight after a rebuild.
    while (QLayoutItem *item = m_rowsLayout->takeAt(0)) {
        delete item->widget();
        delete item;
    }
    const QList<Workspace *> &workspaces = m_list->workspaces();
    m_emptyLabel->parentWidget()->setVisible(workspaces.isEmpty());
    m_caption->parentWidget()->setVisible(!workspaces.isEmpty());
    m_scrollArea->setVisible(!workspaces.isEmpty());
    for (qsizetype i = 0; i < workspaces.size(); ++i) {
        // The list can change between the click and the action, so the workspace is held weakly
        // and the callback is skipped if it has been deleted.
        QPointer<Workspace> workspace(workspaces[i]);
        // Takes a pointer to one of the Callbacks members and returns the handler for this row.
        // The handler copies the callback out of m_callbacks before closing, so the inner lambda
        // needs nothing from the popover when it runs.
        const auto bound = [this, workspace](std::function<void(Workspace *)> WorkspacesPopover::Callbacks::*callback) {
            return [this, workspace, callback] {
                const std::function<void(Workspace *)> action = m_callbacks.*callback;
                closeThen([action, workspace] {
                    if (action && workspace)
                        action(workspace.data());
                });
            };
        };
        m_rowsLayout->addWidget(new WorkspaceMenuRow(workspaces[i],
                                                     {bound(&Callbacks::onLoad), bound(&Callbacks::onUpdate),
                                                      bound(&Callbacks::onEdit), bound(&Callbacks::onDelete)},
                                                     m_rowsHost));
        // A divider follows each row but the last: three rows get two dividers, one row gets none.
        if (i + 1 < workspaces.size())
            m_rowsLayout->addWidget(divider(m_rowsHost, 14));
    }
    // The order goes from the inside out: the host takes its new size, the scroll area reports its
    // changed hint, and then the popup adjusts. Its width is fixed, so only the height changes.
    m_rowsHost->adjustSize();
    m_scrollArea->updateGeometry();
    adjustSize();
}

QList<WorkspaceMenuRow *> WorkspacesPopover::rows() const
{
    // Direct children come in the order they were created, which is the order of the list.
    return m_rowsHost->findChildren<WorkspaceMenuRow *>(QString(), Qt::FindDirectChildrenOnly);
}

int WorkspacesPopover::dividerCount() const
{
    // The line under the save button has the same name but belongs to the popover itself, so the
    // search of the host's direct children leaves it out.
    return int(m_rowsHost->findChildren<QWidget *>(QStringLiteral("workspaceDivider"), Qt::FindDirectChildrenOnly).size());
}

void WorkspacesPopover::closeThen(const std::function<void()> &action)
{
    // The popover is gone from the screen before the action runs (it may
    // open a sheet); the object itself goes later, so the copy is safe.
    const std::function<void()> run = action;
    // The action can be a reference to m_callbacks.onSaveTapped itself. Running the local copy
    // keeps the function alive even if the popover is destroyed during the call.
    close();
    if (run)
        run();
}

void WorkspacesPopover::keyPressEvent(QKeyEvent *event)
{
    // Escape closes the popover without running any callback.
    if (event->key() == Qt::Key_Escape) {
        close();
        return;
    }
    QFrame::keyPressEvent(event);
}
