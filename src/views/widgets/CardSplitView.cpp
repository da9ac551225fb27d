#include "views/widgets/CardSplitView.h"

#include "views/widgets/AppPalette.h"

#include <QMouseEvent>
#include <QPainter>
#include <QSplitterHandle>

// The divider: one line, with a wider transparent margin that still takes
// the mouse (the splitter grows a handle by its contents margins).
class CardSplitHandle : public QSplitterHandle
{
public:
    CardSplitHandle(Qt::Orientation orientation, CardSplitView *parent)
        : QSplitterHandle(orientation, parent), m_view(parent)
    {
        setContentsMargins(CardSplitView::grabMargin, 0, CardSplitView::grabMargin, 0);
        setAttribute(Qt::WA_MouseNoMask, true);
        setMask(QRegion(contentsRect()));
    }

protected:
    // Not the inherited handler: it would shrink the margins to its own, narrower grab zone.
    void resizeEvent(QResizeEvent *event) override
    {
        setMask(QRegion(contentsRect()));
        QWidget::resizeEvent(event); // NOLINT(bugprone-parent-virtual-call)
    }

    void paintEvent(QPaintEvent *) override
    {
        QPainter painter(this);
        painter.fillRect(contentsRect(), AppPalette::current().separator);
    }

    void mousePressEvent(QMouseEvent *event) override
    {
        if (event->button() != Qt::LeftButton) {
            QSplitterHandle::mousePressEvent(event);
            return;
        }
        m_swallowRelease = false;
        m_view->setDragging(true);
        QSplitterHandle::mousePressEvent(event);
    }

    void mouseDoubleClickEvent(QMouseEvent *event) override
    {
        if (event->button() != Qt::LeftButton)
            return;
        // The second click of a double click is no drag, whether or not anyone listens.
        m_swallowRelease = true;
        if (m_view->onDividerDoubleClick)
            m_view->onDividerDoubleClick();
    }

    void mouseReleaseEvent(QMouseEvent *event) override
    {
        if (event->button() != Qt::LeftButton) {
            QSplitterHandle::mouseReleaseEvent(event);
            return;
        }
        if (m_swallowRelease) {
            m_swallowRelease = false;
            return;
        }
        QSplitterHandle::mouseReleaseEvent(event);
        m_view->setDragging(false);
        if (m_view->onDragEnded)
            m_view->onDragEnded();
    }

private:
    CardSplitView *m_view;
    bool m_swallowRelease = false;
};

CardSplitView::CardSplitView(QWidget *parent)
    : QSplitter(Qt::Horizontal, parent)
{
    setHandleWidth(1);
    setChildrenCollapsible(false);
    setOpaqueResize(true);
}

QSplitterHandle *CardSplitView::createHandle()
{
    return new CardSplitHandle(orientation(), this);
}

void CardSplitView::setDragging(bool dragging)
{
    m_dragging = dragging;
}

QRect CardSplitView::dividerRect() const
{
    if (count() < 2 || !widget(0))
        return {};
    return QRect(widget(0)->geometry().right() + 1, 0, handleWidth(), height());
}

QRect CardSplitView::handleRectFor(const QRect &divider)
{
    return divider.adjusted(-grabMargin, 0, grabMargin, 0);
}

QRect CardSplitView::handleRect() const
{
    return handleRectFor(dividerRect());
}
