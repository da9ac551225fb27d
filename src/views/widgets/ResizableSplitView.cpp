/*
 * Lays out two panes from one ratio and lets a handle widget over their boundary change it. The
 * handle turns mouse events into dragMoved(), dragEnded() and resetToEven(); these update the
 * drag's ratio or the bound one, and layoutPanes() then places everything from effectiveRatio().
 * Resizes, replaced panes and a new narrow bar go through layoutPanes() too, which first asks
 * holdsBoth() whether to show two panes or one.
 */
#include "views/widgets/ResizableSplitView.h"

#include "platform/AppLogger.h"
#include "views/widgets/AppPalette.h"

#include <QMouseEvent>
#include <QPainter>

#include <algorithm>
#include <cmath>

// The transparent strip over the boundary that takes hover, drags and double clicks.
class SplitBoundaryHandle : public QWidget
{
public:
    explicit SplitBoundaryHandle(ResizableSplitView *view) : QWidget(view), m_view(view)
    {
        setCursor(Qt::SplitHCursor);
        setAttribute(Qt::WA_Hover);
    }

protected:
    void enterEvent(QEnterEvent *) override { m_view->setHoveringHandle(true); }
    void leaveEvent(QEvent *) override { m_view->setHoveringHandle(false); }

    void mousePressEvent(QMouseEvent *event) override
    {
        if (event->button() == Qt::LeftButton)
            m_pressX = event->globalPosition().x();
    }

    void mouseMoveEvent(QMouseEvent *event) override
    {
        if (!m_pressX)
            return;
        // Measured from the press and in global coordinates: the handle moves with the divider
        // during a drag, so positions local to it would shift under the pointer.
        const double delta = event->globalPosition().x() - *m_pressX;
        // A press that moves less than one pixel starts no drag.
        if (!m_view->isDragging() && std::abs(delta) < 1.0)
            return;
        m_view->dragMoved(delta);
    }

    void mouseReleaseEvent(QMouseEvent *event) override
    {
        if (event->button() != Qt::LeftButton)
            return;
        m_pressX.reset();
        m_view->dragEnded();
    }

    void mouseDoubleClickEvent(QMouseEvent *event) override
    {
        if (event->button() != Qt::LeftButton)
            return;
        // Forgets the press, so moving on with the button still down starts no drag from it.
        m_pressX.reset();
        m_view->resetToEven();
    }

private:
    ResizableSplitView *m_view;
    std::optional<double> m_pressX;
};

ResizableSplitView::ResizableSplitView(ValueBinding splitRatio, QWidget *leading, QWidget *trailing, QWidget *parent)
    : QWidget(parent), m_splitRatio(std::move(splitRatio)), m_leading(leading), m_trailing(trailing)
{
    for (QWidget *pane : {leading, trailing})
        if (pane)
            pane->setParent(this);
    m_handle = new SplitBoundaryHandle(this);
    m_handle->raise();
}

void ResizableSplitView::setLeading(QWidget *leading)
{
    replacePane(m_leading, leading);
}

void ResizableSplitView::setTrailing(QWidget *trailing)
{
    replacePane(m_trailing, trailing);
}

// The view owns its panes, so the old one is deleted here. If it was the kept pane, m_kept becomes
// null with it, and keptPane() falls back to the leading pane until the host names another.
void ResizableSplitView::replacePane(QPointer<QWidget> &slot, QWidget *pane)
{
    delete slot;
    slot = pane;
    if (pane) {
        pane->setParent(this);
        pane->show();
    }
    // A newly parented child lies on top of its siblings and would cover the handle's strip.
    m_handle->raise();
    layoutPanes();
}

double ResizableSplitView::clampRatio(double ratio)
{
    // NaN would pass through the min and max below unchanged; infinities also give the even split
    // rather than an edge.
    if (!std::isfinite(ratio))
        return evenRatio;
    return std::min(std::max(ratio, minRatio), maxRatio);
}

double ResizableSplitView::effectiveRatio() const
{
    return clampRatio(m_dragRatio ? *m_dragRatio : m_splitRatio.get());
}

int ResizableSplitView::dividerX() const
{
    const int w = width();
    const int shared = int(std::lround(w * effectiveRatio()));
    // Each pane keeps its least width where the view has room for both: a
    // pane given less would be drawn wider than its place, over the other one
    // or past the window's edge. The ratio itself is left as the user set it.
    const int leadingLeast = m_leading ? m_leading->minimumWidth() : 0;
    const int trailingLeast = m_trailing ? m_trailing->minimumWidth() : 0;
    // The leading minimum is applied last. At width 1000 with minimums 200 and 300, a ratio of 0.1
    // gives 100, raised to 200; a ratio of 0.9 gives 900, lowered to 699, which leaves 300 after
    // the divider's pixel.
    return std::max(std::min(shared, w - 1 - trailingLeast), std::min(leadingLeast, w));
}

bool ResizableSplitView::holdsBoth() const
{
    // With a pane absent there is nothing to choose between, so the side-by-side layout stands. A
    // false result therefore means both panes exist, which layoutPanes() relies on when it uses
    // them unchecked.
    if (!m_leading || !m_trailing)
        return true;
    return width() >= m_leading->minimumWidth() + 1 + m_trailing->minimumWidth();
}

void ResizableSplitView::setKeptPane(QWidget *pane)
{
    if (m_kept == pane)
        return;
    m_kept = pane;
    // The side-by-side layout doesn't depend on the kept pane, so it needs no new pass.
    if (!holdsBoth())
        layoutPanes();
}

void ResizableSplitView::setNarrowBar(QWidget *bar)
{
    if (m_narrowBar == bar)
        return;
    delete m_narrowBar;
    m_narrowBar = bar;
    if (bar) {
        bar->setParent(this);
        bar->hide();
    }
    layoutPanes();
}

QRect ResizableSplitView::handleGeometry() const
{
    return QRect(dividerX() - hitWidth / 2, 0, hitWidth, height());
}

void ResizableSplitView::refresh()
{
    layoutPanes();
}

void ResizableSplitView::layoutPanes()
{
    const int w = width();
    const bool both = holdsBoth();
    // Told before the bar goes, so the host can move the keys it may hold.
    if (m_heldBoth != both) {
        // Stored before the signal, so a layout started by a receiver doesn't announce the same
        // change again. The value starts empty, so the first layout announces its state as well.
        m_heldBoth = both;
        Q_EMIT holdsBothChanged(both);
    }
    if (!both) {
        QWidget *kept = keptPane();
        QWidget *other = kept == m_leading ? m_trailing : m_leading;
        // Hidden first: the keys it may hold move on before the kept pane takes its place.
        other->hide();
        int top = 0;
        if (m_narrowBar) {
            // Capped at the view's height, so the height left for the kept pane can't fall below
            // zero.
            top = std::min(m_narrowBar->sizeHint().height(), height());
            m_narrowBar->setGeometry(0, 0, w, top);
            m_narrowBar->show();
        }
        kept->setGeometry(0, top, w, height() - top);
        kept->show();
        m_handle->hide();
    } else {
        if (m_narrowBar)
            m_narrowBar->hide();
        const int leadingWidth = dividerX();
        // A one-pixel divider line sits between the panes, at the trailing pane's edge.
        if (m_leading) {
            m_leading->setGeometry(0, 0, leadingWidth, height());
            m_leading->show();
        }
        if (m_trailing) {
            m_trailing->setGeometry(leadingWidth + 1, 0, std::max(0, w - leadingWidth - 1), height());
            m_trailing->show();
        }
        m_handle->setGeometry(handleGeometry());
        m_handle->show();
    }
    // The divider line is painted by the view itself, in the pixel the panes leave free, so it has
    // to be redrawn when they move.
    update();
}

void ResizableSplitView::resizeEvent(QResizeEvent *)
{
    layoutPanes();
}

void ResizableSplitView::paintEvent(QPaintEvent *)
{
    if (!holdsBoth())
        return;
    QPainter painter(this);
    const int x = dividerX();
    painter.fillRect(QRect(x, 0, 1, height()), AppPalette::current().separator);
}

void ResizableSplitView::dragMoved(double deltaX)
{
    if (width() <= 0)
        return;
    // The anchor is the ratio shown when the drag starts, and deltaX is the whole distance since
    // the press, not a step. From 0.5 at width 1000, 150 pixels give 0.65.
    if (!m_dragAnchor)
        m_dragAnchor = effectiveRatio();
    m_dragRatio = clampRatio(*m_dragAnchor + deltaX / width());
    layoutPanes();
}

// Runs at each left release, dragged or not; without a drag ratio, as after a plain click or a
// double click, nothing is written or logged.
void ResizableSplitView::dragEnded()
{
    if (m_dragRatio) {
        const double ratio = *m_dragRatio;
        m_splitRatio.set(ratio);
        AppLogger::shared().logSettingChange(QString::fromLatin1(settingKey), ratio);
    }
    // Dropped only after the bound ratio is set, so a refresh() during that call still shows the
    // dragged position.
    m_dragRatio.reset();
    m_dragAnchor.reset();
    layoutPanes();
}

void ResizableSplitView::resetToEven()
{
    // Clears the drag first, since its ratio would take precedence over the bound one and the
    // release that follows would write it.
    m_dragRatio.reset();
    m_dragAnchor.reset();
    m_splitRatio.set(evenRatio);
    AppLogger::shared().logSettingChange(QString::fromLatin1(settingKey), evenRatio);
    layoutPanes();
}

void ResizableSplitView::setHoveringHandle(bool hovering)
{
    m_hoveringHandle = hovering;
}
