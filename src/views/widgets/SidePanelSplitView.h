#pragma once

#include "views/widgets/CardSplitView.h"
#include "views/widgets/ValueBinding.h"

#include <functional>

class SidePanelCard;

// A split of a side panel (in a card) and the main content, the panel's
// width bound to a number its host keeps. The bound width is the width the
// user wants; it is read once, when the split is made, and from then on the
// split leads: the width is written back (deferred, and only when it
// differs) when the user ends a drag of the divider that moved it, and a
// double click on the divider resets both to the default. Changing the bound
// number later does not move the divider.
//
// A window resize changes the content's width and leaves the panel's; where
// the content would get less than its room (200 pixels, or what its host
// asks) the panel gives way, down to its minimum, and widens again to the
// wanted width when there is room: a width the window squeezed is never
// stored. Where even the panel's minimum leaves the content less than its
// least width, the panel folds away until there is room again, so that
// neither side is ever drawn cut off.
class SidePanelSplitView : public CardSplitView
{
    Q_OBJECT
public:
    enum class Side { leading, trailing };
    struct Limits
    {
        double minWidth;
        double maxWidth;
        double defaultWidth;
    };
    static constexpr double contentMinimum = 200;

    SidePanelSplitView(Side side, Limits limits, ValueBinding width, QWidget *panel, QWidget *content,
                       QWidget *parent = nullptr);

    Side side() const { return m_side; }
    Limits limits() const { return m_limits; }
    SidePanelCard *panelCard() const { return m_card; }
    QWidget *content() const { return m_content; }
    // The width the panel is shown at.
    double panelWidth() const;
    // The width the user chose, whatever the window leaves the panel now.
    double wantedWidth() const { return m_wantedWidth; }

    // The bound width at creation, within the limits.
    static double initialWidth(double bound, Limits limits);
    // The widest the panel may be in a split `splitWidth` wide.
    static double largestPanelWidth(double splitWidth, Limits limits, double keptForContent = contentMinimum);
    // The panel's width in a split `splitWidth` wide when the user wants `wanted`.
    static double shownWidth(double wanted, double splitWidth, Limits limits, double keptForContent = contentMinimum);
    // What the content keeps when the panel would grow into it (never less than contentMinimum);
    // the panel itself never goes below its minimum width.
    void setContentMinimum(double least);
    // How the host learns what its content needs now: its room (the panel gives
    // way before the content gets less) and its least width (below it, the
    // panel folds away). Asked at every layout; relayout() after a change.
    void setContentNeeds(std::function<int()> room, std::function<int()> least);
    // Whether the host shows the panel at all.
    void setPanelShown(bool shown);
    bool isPanelShown() const { return m_panelShown; }
    // Shown, but folded away for want of room.
    bool isPanelFolded() const;
    // The narrowest the split shows its content and its panel side by side.
    int widthForPanel() const;
    void relayout();

    QSize minimumSizeHint() const override;

    void resetWidth();
    void syncWidth();

protected:
    bool event(QEvent *event) override;
    void resizeEvent(QResizeEvent *event) override;

private:
    double keptForContent() const;
    int contentLeast() const;
    void applyLimits(int splitWidth);
    void placeDivider(double panelWidth);
    void layOut();

    Side m_side;
    Limits m_limits;
    ValueBinding m_width;
    double m_wantedWidth;
    double m_contentMinimum = contentMinimum;
    std::function<int()> m_contentRoom;
    std::function<int()> m_contentLeast;
    bool m_panelShown = true;
    int m_placedWidth = -1; // the panel width last placed, to tell a user's move from a click
    bool m_layingOut = false;
    SidePanelCard *m_card;
    QWidget *m_content;
};

// A folder tree or other sidebar on the leading side of the content:
// 150 to 400 pixels wide, 220 by default unless the host says otherwise.
class ResizableSidebar : public SidePanelSplitView
{
    Q_OBJECT
public:
    ResizableSidebar(ValueBinding sidebarWidth, QWidget *sidebar, QWidget *content, double minWidth = 150,
                     double maxWidth = 400, double defaultWidth = 220, QWidget *parent = nullptr);
};

// A details inspector on the trailing side: 220 to 460 pixels, 280 by default.
class ResizableInspector : public SidePanelSplitView
{
    Q_OBJECT
public:
    static constexpr Limits inspectorLimits{220, 460, 280};

    ResizableInspector(ValueBinding inspectorWidth, QWidget *content, QWidget *inspector, QWidget *parent = nullptr);
};
