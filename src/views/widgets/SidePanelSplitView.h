#pragma once

#include "views/widgets/CardSplitView.h"
#include "views/widgets/ValueBinding.h"

class SidePanelCard;

// A split of a side panel (in a card) and the main content, the panel's
// width bound to a number its host keeps. The bound width sets the panel's
// width once, at the first layout with a positive width; from then on the
// split leads: its width is written back after every divider drag and every
// resize that is not part of a drag (deferred, and only when it differs),
// and a double click on the divider resets both to the default. Changing the
// bound number later does not move the divider. The content always keeps at
// least 200 pixels (or what its host asks) when the panel would grow into it.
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
    double panelWidth() const;

    // The bound width at creation, within the limits.
    static double initialWidth(double bound, Limits limits);
    // The widest the panel may be in a split `splitWidth` wide.
    static double largestPanelWidth(double splitWidth, Limits limits, double keptForContent = contentMinimum);
    // The panel's width at the first layout.
    static double firstLayoutWidth(double initialWidth, double splitWidth, Limits limits,
                                   double keptForContent = contentMinimum);
    // What the content keeps when the panel would grow into it (never less than contentMinimum);
    // the panel itself never goes below its minimum width.
    void setContentMinimum(double least);

    void resetWidth();
    void syncWidth();

protected:
    void resizeEvent(QResizeEvent *event) override;

private:
    void applyLimits(int splitWidth);
    void placeDivider(double panelWidth);

    Side m_side;
    Limits m_limits;
    ValueBinding m_width;
    double m_initialWidth;
    double m_contentMinimum = contentMinimum;
    bool m_hasAppliedInitialWidth = false;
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
