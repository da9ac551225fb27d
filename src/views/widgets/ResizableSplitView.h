#pragma once

#include "views/widgets/ValueBinding.h"

#include <QPointer>
#include <QWidget>

#include <optional>

class SplitBoundaryHandle;

// Two panes side by side with a draggable boundary, for the dual-pane
// window. The boundary is a ratio (the leading pane's share of the width)
// bound to a stored setting, shown within 0.1 to 0.9. A drag moves a ratio
// of the view's own and writes the setting once, when the drag ends; a
// double click on the boundary resets it to an even split. Both log the
// change. The panes are moved and resized, never rebuilt; neither is made
// narrower than its minimum width. A view too narrow for both minimums (a
// small screen at a large scale) shows only the kept pane, across its whole
// width, and hides the other as it is until the view widens again: a pane
// squeezed below its minimum would be drawn past the window's edge. Over the
// kept pane it then shows its narrow bar, the host's way to tell and switch
// which pane is kept.
class ResizableSplitView : public QWidget
{
    Q_OBJECT
public:
    static constexpr double minRatio = 0.1;
    static constexpr double maxRatio = 0.9;
    static constexpr double evenRatio = 0.5;
    static constexpr int hitWidth = 10;
    static constexpr auto settingKey = "splitRatio";

    ResizableSplitView(ValueBinding splitRatio, QWidget *leading, QWidget *trailing, QWidget *parent = nullptr);

    QWidget *leading() const { return m_leading; }
    QWidget *trailing() const { return m_trailing; }
    // Replaces a pane; the previous one is deleted.
    void setLeading(QWidget *leading);
    void setTrailing(QWidget *trailing);

    // The ratio shown: the drag's while one is under way, else the bound one, clamped.
    double effectiveRatio() const;
    static double clampRatio(double ratio);
    bool isDragging() const { return m_dragRatio.has_value(); }
    bool isHandleActive() const { return m_hoveringHandle || isDragging(); }
    QRect handleGeometry() const;
    // Where the divider is drawn: at the ratio, moved as little as keeps each pane its minimum width.
    int dividerX() const;

    // The pane that stays while the view has room for one only.
    void setKeptPane(QWidget *pane);
    QWidget *keptPane() const { return m_kept == m_trailing ? m_trailing : m_leading; }
    // Whether the view has room for both panes side by side, each at its minimum width.
    bool holdsBoth() const;
    // Drawn across the top, above the kept pane, while the view holds one pane only; hidden otherwise.
    void setNarrowBar(QWidget *bar);
    QWidget *narrowBar() const { return m_narrowBar; }

    // Re-reads the bound ratio (after the host changed it) and lays out again.
    void refresh();

Q_SIGNALS:
    // The view went from two panes side by side to one, or back.
    void holdsBothChanged(bool holdsBoth);

protected:
    void resizeEvent(QResizeEvent *event) override;
    void paintEvent(QPaintEvent *event) override;

private:
    friend class SplitBoundaryHandle;
    void layoutPanes();
    void replacePane(QPointer<QWidget> &slot, QWidget *pane);
    void dragMoved(double deltaX);
    void dragEnded();
    void resetToEven();
    void setHoveringHandle(bool hovering);

    ValueBinding m_splitRatio;
    QPointer<QWidget> m_leading;
    QPointer<QWidget> m_trailing;
    QPointer<QWidget> m_kept;
    QPointer<QWidget> m_narrowBar;
    std::optional<bool> m_heldBoth;
    SplitBoundaryHandle *m_handle;
    std::optional<double> m_dragRatio;
    std::optional<double> m_dragAnchor;
    bool m_hoveringHandle = false;
};
