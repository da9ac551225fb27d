#pragma once

#include "models/PanePosition.h"

#include <QWidget>

#include <optional>

// The strip over a window too narrow for its two panes side by side: it says
// which of the two is shown and brings the other into view. Two joined
// segments, "Left Pane" and "Right Pane", one Tab stop: the arrows, Home, End
// and Space show the other pane and keep the keys here, as a tab strip does;
// Return and Enter hand the keys to the pane shown; a click shows its pane
// and hands it the keys.
class ShownPaneSwitch : public QWidget
{
    Q_OBJECT
public:
    explicit ShownPaneSwitch(QWidget *parent = nullptr);

    static QString title(PanePosition slot);
    // The side pane beside the given one.
    static PanePosition otherSide(PanePosition slot);

    PanePosition shown() const { return m_shown; }
    // Shows the pane the window shows now, without announcing it.
    void setShown(PanePosition slot);
    // Where a segment is drawn, in the strip's own coordinates.
    QRect segmentRect(PanePosition slot) const;

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;

Q_SIGNALS:
    // The user asked for a pane, and whether the keys go into it.
    void chosen(PanePosition slot, bool keysGoToPane);

protected:
    void paintEvent(QPaintEvent *event) override;
    void keyPressEvent(QKeyEvent *event) override;
    void mousePressEvent(QMouseEvent *event) override;
    void mouseMoveEvent(QMouseEvent *event) override;
    void leaveEvent(QEvent *event) override;
    void focusInEvent(QFocusEvent *event) override;
    void focusOutEvent(QFocusEvent *event) override;

private:
    // The whole control: both segments side by side, centred in the strip.
    QRect controlRect() const;
    int segmentWidth() const;
    void choose(PanePosition slot, bool keysGoToPane);

    PanePosition m_shown = PanePosition::left;
    std::optional<PanePosition> m_hovered;
};
