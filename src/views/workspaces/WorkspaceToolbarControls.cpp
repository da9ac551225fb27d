/*
 * Opens and closes the workspaces popover from a toolbar button. setPresented() creates a new
 * popover for each opening and tracks it through a QPointer, which clears itself once the closed
 * popover is deleted. A mouse press on the button while the popover is open goes to the popover
 * first, and the subclass here keeps it from toggling twice.
 */
#include "views/workspaces/WorkspaceToolbarControls.h"

#include "models/ModelContext.h"
#include "views/widgets/SymbolIcons.h"

#include <QGuiApplication>
#include <QMouseEvent>
#include <QScreen>

namespace {

// The popover of one button: a press on that button closes the popover
// without the press reaching the button again (which would reopen it).
class AnchoredPopover : public WorkspacesPopover
{
public:
    AnchoredPopover(QWidget *anchor, ModelContext *context, Callbacks callbacks)
        : WorkspacesPopover(context, std::move(callbacks), anchor)
        , m_anchor(anchor)
    {
    }

protected:
    void mousePressEvent(QMouseEvent *event) override
    {
        // An open popup receives presses made outside it too. Qt closes it for such a press and
        // then replays the press to the widget underneath; for the button that would mean a click
        // that finds no popover and opens one. Presses elsewhere keep the replay.
        if (m_anchor && !rect().contains(event->position().toPoint())) {
            const QRect anchorRect(m_anchor->mapToGlobal(QPoint(0, 0)), m_anchor->size());
            if (anchorRect.contains(event->globalPosition().toPoint()))
                setAttribute(Qt::WA_NoMouseReplay);
        }
        WorkspacesPopover::mousePressEvent(event);
    }

private:
    QPointer<QWidget> m_anchor;
};

}

WorkspaceToolbarControls::WorkspaceToolbarControls(ModelContext *context, Callbacks callbacks, QWidget *parent)
    : ToolbarButton(Kind::icon, parent)
    , m_context(context)
    , m_callbacks(std::move(callbacks))
{
    setObjectName(QStringLiteral("workspaceToolbarControls"));
    setIcon(SymbolIcons::icon(QStringLiteral("square.stack.3d.up")));
    setToolTip(QStringLiteral("Save or load workspaces"));
    setAccessibleName(QStringLiteral("Workspaces"));
    connect(this, &QAbstractButton::clicked, this, [this] { setPresented(!isPresented()); });
}

void WorkspaceToolbarControls::setPresented(bool presented)
{
    if (presented == isPresented())
        return;
    if (!presented) {
        m_popover->close();
        return;
    }
    auto *popover = new AnchoredPopover(this, m_context, m_callbacks);
    m_popover = popover;
    // A widget that has not been shown has only a default size, so it is sized first for the
    // centring below to use its real width.
    popover->adjustSize();
    // Below the button, centred on it, kept on the button's screen.
    QPoint at = mapToGlobal(QPoint(width() / 2 - popover->width() / 2, height() + 4));
    if (const QScreen *screen = this->screen()) {
        const QRect available = screen->availableGeometry();
        // With a screen from x = 0 to 1919 and a 360 pixel popover, x stays within 0 and 1559. The
        // inner max() covers a screen narrower than the popover: std::clamp needs an upper bound
        // that is not below the lower one.
        at.setX(std::clamp(at.x(), available.left(), std::max(available.left(), available.right() - popover->width())));
    }
    popover->move(at);
    popover->show();
}
