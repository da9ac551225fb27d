#include "views/widgets/SidePanelSplitView.h"

#include "views/widgets/SidePanelCard.h"

#include <QTimer>

#include <algorithm>
#include <cmath>

SidePanelSplitView::SidePanelSplitView(Side side, Limits limits, ValueBinding width, QWidget *panel,
                                       QWidget *content, QWidget *parent)
    : CardSplitView(parent),
      m_side(side),
      m_limits(limits),
      m_width(std::move(width)),
      m_initialWidth(initialWidth(m_width.get(), limits)),
      m_card(new SidePanelCard(side == Side::leading ? SidePanelCard::Edge::trailing : SidePanelCard::Edge::leading,
                               panel)),
      m_content(content)
{
    m_card->setMinimumWidth(int(std::ceil(limits.minWidth)));
    m_card->setMaximumWidth(int(limits.maxWidth));
    const int panelIndex = side == Side::leading ? 0 : 1;
    if (side == Side::leading) {
        addWidget(m_card);
        addWidget(content);
    } else {
        addWidget(content);
        addWidget(m_card);
    }
    // A window resize changes the content's width and leaves the panel's.
    setStretchFactor(panelIndex, 0);
    setStretchFactor(1 - panelIndex, 1);

    onDividerDoubleClick = [this] { resetWidth(); };
    onDragEnded = [this] { syncWidth(); };
    connect(this, &QSplitter::splitterMoved, this, [this] {
        if (!isDragging())
            syncWidth();
    });
}

double SidePanelSplitView::initialWidth(double bound, Limits limits)
{
    return std::min(std::max(bound, limits.minWidth), limits.maxWidth);
}

double SidePanelSplitView::largestPanelWidth(double splitWidth, Limits limits, double keptForContent)
{
    return std::min(limits.maxWidth, std::max(limits.minWidth, splitWidth - keptForContent));
}

double SidePanelSplitView::firstLayoutWidth(double initial, double splitWidth, Limits limits, double keptForContent)
{
    return std::min(initial, std::max(limits.minWidth, splitWidth - keptForContent));
}

void SidePanelSplitView::setContentMinimum(double least)
{
    const double kept = std::max(least, contentMinimum);
    if (kept == m_contentMinimum)
        return;
    m_contentMinimum = kept;
    if (width() > 0)
        applyLimits(width());
}

double SidePanelSplitView::panelWidth() const
{
    return m_card->width();
}

void SidePanelSplitView::applyLimits(int splitWidth)
{
    m_card->setMaximumWidth(int(largestPanelWidth(splitWidth, m_limits, m_contentMinimum)));
}

void SidePanelSplitView::placeDivider(double panel)
{
    const int total = width() - handleWidth();
    const int w = int(std::lround(panel));
    if (m_side == Side::leading)
        setSizes({w, std::max(0, total - w)});
    else
        setSizes({std::max(0, total - w), w});
}

void SidePanelSplitView::resizeEvent(QResizeEvent *event)
{
    applyLimits(width());
    CardSplitView::resizeEvent(event);
    if (!m_hasAppliedInitialWidth && width() > 0 && count() >= 2) {
        m_hasAppliedInitialWidth = true;
        placeDivider(firstLayoutWidth(m_initialWidth, width(), m_limits, m_contentMinimum));
    }
    if (!isDragging())
        syncWidth();
}

void SidePanelSplitView::syncWidth()
{
    if (!m_hasAppliedInitialWidth)
        return;
    const double w = panelWidth();
    if (w < m_limits.minWidth || w > m_limits.maxWidth)
        return;
    // Never written from inside a layout or a drag callback.
    QTimer::singleShot(0, this, [this, w] {
        if (m_width.get() != w)
            m_width.set(w);
    });
}

void SidePanelSplitView::resetWidth()
{
    placeDivider(m_limits.defaultWidth);
    m_width.set(m_limits.defaultWidth);
}

ResizableSidebar::ResizableSidebar(ValueBinding sidebarWidth, QWidget *sidebar, QWidget *content, double minWidth,
                                   double maxWidth, double defaultWidth, QWidget *parent)
    : SidePanelSplitView(Side::leading, {minWidth, maxWidth, defaultWidth}, std::move(sidebarWidth), sidebar, content,
                         parent)
{
}

ResizableInspector::ResizableInspector(ValueBinding inspectorWidth, QWidget *content, QWidget *inspector,
                                       QWidget *parent)
    : SidePanelSplitView(Side::trailing, inspectorLimits, std::move(inspectorWidth), inspector, content, parent)
{
}
