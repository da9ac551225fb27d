#pragma once

#include <QRect>
#include <QSplitter>

#include <functional>

// The side-by-side split under the resizable sidebar and inspector: a thin
// divider whose grab zone reaches 4 pixels past it on each side, and two
// callbacks for the owner: a double click on the divider, and the end of
// every press on it (also a click that moved nothing).
class CardSplitView : public QSplitter
{
    Q_OBJECT
public:
    static constexpr int grabMargin = 4;

    explicit CardSplitView(QWidget *parent = nullptr);

    std::function<void()> onDividerDoubleClick;
    std::function<void()> onDragEnded;

    // A press on the divider is being tracked.
    bool isDragging() const { return m_dragging; }

    // The divider between the first two panes; empty with fewer than two.
    QRect dividerRect() const;
    // The grab zone: the divider widened by grabMargin on each side.
    QRect handleRect() const;
    static QRect handleRectFor(const QRect &divider);

protected:
    QSplitterHandle *createHandle() override;

private:
    friend class CardSplitHandle;
    void setDragging(bool dragging);
    bool m_dragging = false;
};
