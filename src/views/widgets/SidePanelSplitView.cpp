/*
 * Divides a splitter between a side panel and the content, keeping the width the user wants apart
 * from the width now shown. Resizes, layout requests and changed needs lead to layOut, which
 * decides whether the panel fits, shows or folds it, and places the divider. User moves go the
 * other way: syncWidth compares the card with the last placed width and stores only a real
 * difference. Because of that comparison, each placement by code has to record its result in
 * m_placedWidth.
 */
#include "views/widgets/SidePanelSplitView.h"

#include "views/widgets/SidePanelCard.h"

#include <QEvent>
#include <QTimer>

#include <algorithm>
#include <cmath>

// The binding is moved into m_width before m_wantedWidth is initialised, so the first width is
// read from the member and not from the emptied parameter. This depends on the order in which the
// members are declared.
SidePanelSplitView::SidePanelSplitView(Side side, Limits limits, ValueBinding width, QWidget *panel,
                                       QWidget *content, QWidget *parent)
    : CardSplitView(parent),
      m_side(side),
      m_limits(limits),
      m_width(std::move(width)),
      m_wantedWidth(initialWidth(m_width.get(), limits)),
      m_card(new SidePanelCard(side == Side::leading ? SidePanelCard::Edge::trailing : SidePanelCard::Edge::leading,
                               panel)),
      m_content(content)
{
    // Rounding the minimum up and the maximum down keeps the whole-pixel width inside fractional
    // limits.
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
    // During a drag the signal comes for each step; those are skipped and onDragEnded stores the
    // final width once.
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
    // With limits 220 to 460 and 200 kept, a split of 500 allows 300. A split of 300 leaves only
    // 100, so the minimum of 220 wins.
    return std::min(limits.maxWidth, std::max(limits.minWidth, splitWidth - keptForContent));
}

double SidePanelSplitView::shownWidth(double wanted, double splitWidth, Limits limits, double keptForContent)
{
    // A wanted 280 in a split of 400 with 200 kept and a minimum of 220 is shown at 220; at 600 it
    // is 280 again. The wanted value itself is not changed.
    return std::min(wanted, std::max(limits.minWidth, splitWidth - keptForContent));
}

void SidePanelSplitView::setContentMinimum(double least)
{
    const double kept = std::max(least, contentMinimum);
    if (kept == m_contentMinimum)
        return;
    m_contentMinimum = kept;
    relayout();
}

void SidePanelSplitView::setContentNeeds(std::function<int()> room, std::function<int()> least)
{
    m_contentRoom = std::move(room);
    m_contentLeast = std::move(least);
    relayout();
}

void SidePanelSplitView::setPanelShown(bool shown)
{
    if (shown == m_panelShown)
        return;
    m_panelShown = shown;
    // Before the split has a width, relayout does nothing, so the card's visibility is set here
    // directly. With a width, layOut decides whether a shown panel really fits.
    if (!shown)
        m_card->hide();
    else if (width() <= 0)
        m_card->show();
    relayout();
}

bool SidePanelSplitView::isPanelFolded() const
{
    return m_panelShown && m_card->isHidden();
}

double SidePanelSplitView::panelWidth() const
{
    return m_card->width();
}

double SidePanelSplitView::keptForContent() const
{
    return std::max(m_contentMinimum, m_contentRoom ? double(m_contentRoom()) : 0.0);
}

int SidePanelSplitView::contentLeast() const
{
    // As a layout reads it: a minimum width set on the content wins over its hint.
    int least = m_content->minimumWidth() > 0 ? m_content->minimumWidth() : m_content->minimumSizeHint().width();
    if (m_contentLeast)
        least = std::max(least, m_contentLeast());
    return std::max(0, least);
}

int SidePanelSplitView::widthForPanel() const
{
    return int(std::ceil(m_limits.minWidth)) + handleWidth() + contentLeast();
}

QSize SidePanelSplitView::minimumSizeHint() const
{
    // The panel folds away rather than ask for room: only the content's least width counts.
    QSize hint = CardSplitView::minimumSizeHint();
    hint.setWidth(contentLeast());
    return hint;
}

void SidePanelSplitView::applyLimits(int splitWidth)
{
    // The maximum also bounds the user's drag, so the divider cannot take the room kept for the
    // content.
    m_card->setMaximumWidth(int(largestPanelWidth(splitWidth, m_limits, keptForContent())));
}

void SidePanelSplitView::placeDivider(double panel)
{
    const int total = width() - handleWidth();
    const int w = int(std::lround(panel));
    if (m_side == Side::leading)
        setSizes({w, std::max(0, total - w)});
    else
        setSizes({std::max(0, total - w), w});
    // The splitter may clamp the requested sizes, so the width the card really got is recorded.
    // Recording the request instead would make syncWidth take the difference for a user's move.
    m_placedWidth = m_card->width();
}

void SidePanelSplitView::relayout()
{
    if (width() > 0)
        layOut();
}

void SidePanelSplitView::layOut()
{
    // Calls made from within a pass are dropped, as are those during a drag, where placing the
    // divider would pull it from under the pointer.
    if (m_layingOut || isDragging() || width() <= 0 || count() < 2)
        return;
    m_layingOut = true;
    const int w = width();
    applyLimits(w);
    // A panel minimum of 150, a 1-pixel handle and a content least of 200 need 351; at 350 the
    // panel folds.
    const bool fits = m_panelShown && w >= widthForPanel();
    // Equality means the visibility is wrong: it fits but is hidden, or does not fit but is shown.
    if (fits == m_card->isHidden()) {
        m_card->setVisible(fits);
        refresh();
    }
    if (fits)
        placeDivider(shownWidth(m_wantedWidth, w, m_limits, keptForContent()));
    m_layingOut = false;
}

bool SidePanelSplitView::event(QEvent *event)
{
    const bool handled = CardSplitView::event(event);
    // The content's needs changed (a zoom, a panel shown inside it): the panel follows.
    if (event->type() == QEvent::LayoutRequest)
        relayout();
    return handled;
}

void SidePanelSplitView::resizeEvent(QResizeEvent *event)
{
    CardSplitView::resizeEvent(event);
    layOut();
}

void SidePanelSplitView::syncWidth()
{
    // Before the first placement (-1) there is nothing to compare with, and a folded card's width
    // says nothing about the user's wish.
    if (m_placedWidth < 0 || m_card->isHidden())
        return;
    const int w = m_card->width();
    // A click that moved nothing, or a layout: only the user's move is theirs to keep.
    if (w == m_placedWidth)
        return;
    m_placedWidth = w;
    if (w < m_limits.minWidth || w > m_limits.maxWidth)
        return;
    m_wantedWidth = w;
    // Never written from inside a layout or a drag callback.
    QTimer::singleShot(0, this, [this, w] {
        if (m_width.get() != w)
            m_width.set(w);
    });
}

void SidePanelSplitView::resetWidth()
{
    // The wanted width is set first because relayout places the divider from it. That placement
    // updates m_placedWidth, so the reset is not mistaken for a drag.
    m_wantedWidth = m_limits.defaultWidth;
    relayout();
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
