/*
 * Keeps a frame placed under an anchor by making it a child of the anchor's window and recomputing
 * its geometry in reposition, which show, setContent and the event filter all go through. The
 * filter sits on the anchor and on its ancestors, since a move of any of them can shift the anchor
 * within the window. Whether the host wants the panel is kept in m_isPresented, apart from whether
 * the panel is visible, so a hidden anchor can bring it back.
 */
#include "views/widgets/ChildWindowDropdown.h"

#include <QEvent>
#include <QGraphicsDropShadowEffect>
#include <QVBoxLayout>

#include <algorithm>

namespace {

// Reaches the descendants that exist at the time of the call; a child added later keeps its own
// focus policy.
void refuseFocus(QWidget *widget)
{
    widget->setFocusPolicy(Qt::NoFocus);
    for (QWidget *child : widget->findChildren<QWidget *>())
        child->setFocusPolicy(Qt::NoFocus);
}

}

ChildWindowDropdown::ChildWindowDropdown(QWidget *anchor, QWidget *content)
    : QObject(anchor)
    , m_anchor(anchor)
    , m_panel(new QFrame)
{
    m_panel->setObjectName(QStringLiteral("childWindowDropdown"));
    m_panel->setFocusPolicy(Qt::NoFocus);
    m_panel->setAutoFillBackground(true);
    m_panel->setBackgroundRole(QPalette::Base);
    m_panel->setFrameShape(QFrame::StyledPanel);
    auto *layout = new QVBoxLayout(m_panel);
    layout->setContentsMargins(0, 0, 0, 0);
    auto *shadow = new QGraphicsDropShadowEffect(m_panel);
    shadow->setBlurRadius(16);
    shadow->setOffset(0, 3);
    shadow->setColor(QColor(0, 0, 0, 70));
    m_panel->setGraphicsEffect(shadow);
    m_panel->hide();
    anchor->installEventFilter(this);
    if (content)
        setContent(content);
}

ChildWindowDropdown::~ChildWindowDropdown()
{
    // The window that adopted the panel may have deleted it already; the QPointer is then null and
    // this does nothing. Otherwise the content goes with the panel.
    delete m_panel;
}

void ChildWindowDropdown::setContent(QWidget *content)
{
    if (content == m_content)
        return;
    // The previous content is destroyed here, so a caller must not keep using it after a swap.
    delete m_content;
    m_content = content;
    if (content) {
        refuseFocus(content);
        m_panel->layout()->addWidget(content);
    }
    reposition();
}

void ChildWindowDropdown::setPresented(bool isPresented, int maxWidth, QSize offset)
{
    if (isPresented)
        show(maxWidth, offset);
    else
        hide();
}

void ChildWindowDropdown::show(int maxWidth, QSize offset)
{
    m_maxWidth = maxWidth;
    m_offset = offset;
    m_isPresented = true;
    reposition();
}

void ChildWindowDropdown::hide()
{
    m_isPresented = false;
    if (m_panel)
        m_panel->hide();
}

void ChildWindowDropdown::reposition()
{
    // A request made while the anchor is hidden is not lost: m_isPresented stays set, and the
    // anchor's Show event leads here again.
    if (!m_isPresented || !m_anchor || !m_panel || !m_anchor->isVisible())
        return;
    QWidget *window = m_anchor->window();
    if (m_panel->parentWidget() != window) {
        // Happens on first use and when the anchor has changed windows. setParent hides the panel,
        // so the early return below cannot skip the show call.
        m_panel->setParent(window);
        watchAncestors();
    }
    const QPoint topLeft = m_anchor->mapTo(window, QPoint(0, 0));
    const int width = std::min(m_maxWidth, m_anchor->width());
    // Asked of the content itself each time: it may want another height since
    // the last update (more matches), and layouts keep an older answer.
    const int border = 2 * m_panel->frameWidth();
    int height = border;
    if (m_content) {
        const int inner = width - border;
        const int wanted =
            m_content->hasHeightForWidth() ? m_content->heightForWidth(inner) : m_content->sizeHint().height();
        // The limits apply to the content and the border is added outside them: with a frame width
        // of 1, a wanted height of 300 and a maximum of 200 give 202.
        height += std::clamp(wanted, m_content->minimumHeight(), m_content->maximumHeight());
    }
    const QRect frame(topLeft.x() + m_offset.width(), topLeft.y() + m_anchor->height() + m_offset.height(), width,
                      std::max(height, 0));
    // One layout change can send several watched widgets through here; an unchanged frame needs no
    // more work.
    if (m_panel->isVisible() && m_panel->geometry() == frame)
        return;
    m_panel->setGeometry(frame);
    m_panel->show();
    m_panel->raise();
}

void ChildWindowDropdown::watchAncestors()
{
    // Ancestors deleted since the last call have become null and are skipped. The anchor's own
    // filter is not in this list and stays installed.
    for (const QPointer<QWidget> &watched : std::as_const(m_watched)) {
        if (watched)
            watched->removeEventFilter(this);
    }
    m_watched.clear();
    for (QWidget *w = m_anchor ? m_anchor->parentWidget() : nullptr; w; w = w->parentWidget()) {
        w->installEventFilter(this);
        m_watched.append(w);
    }
}

bool ChildWindowDropdown::eventFilter(QObject *watched, QEvent *event)
{
    switch (event->type()) {
    case QEvent::Move:
    case QEvent::Resize:
    case QEvent::Show:
    case QEvent::ParentChange:
        reposition();
        break;
    case QEvent::Hide:
        // The anchor went away with its pane; the panel goes with it and
        // comes back when the anchor is shown again.
        if (watched == m_anchor && m_panel)
            m_panel->hide();
        break;
    default:
        break;
    }
    return QObject::eventFilter(watched, event);
}
