#pragma once

#include <QList>
#include <QObject>
#include <QPointer>

#include <functional>

class QWidget;

// A row of controls that is one stop of the window's Tab chain, as a
// toolbar is: Tab reaches the control of the row that last had the keys (the
// first one at the start), Left and Right move to the neighbours, Home and End
// to the ends, Up and Down stay in the row (Down opens a control's own menu),
// and the control itself acts on Return and Space. Escape folds away again
// what an overflow that unfolds in place (a checkable one) has unfolded. The row is
// asked for its controls in drawn order each time it may have changed; the
// disabled ones and those not drawn (hidden themselves, or inside a group the
// row folded away) are passed over.
class RovingFocus : public QObject
{
    Q_OBJECT
public:
    using Controls = std::function<QList<QWidget *>()>;

    // The row's controls lie inside `row`, which owns this.
    RovingFocus(Controls controls, QWidget *row);

    // The control that opens what the row folds away for want of room (a
    // toolbar's »): while it is drawn, it holds the stop of a control folded into it.
    void setOverflow(QWidget *overflow);
    // Asks the row for its controls again and gives the Tab stop to one of them.
    void refresh();
    // The control Tab reaches now; null while none of the row can take the keys.
    QWidget *stop() const;
    // The controls the keys reach now, in order.
    QList<QWidget *> reachable() const;
    // Gives the keys to a control of the row, which becomes the stop.
    void moveTo(QWidget *control);

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    bool isKnown(const QObject *object) const;
    static bool opensMenuOnDown(const QWidget *control);
    // Folds what the overflow unfolded and gives it the keys; false when nothing is unfolded.
    bool closeOverflow();
    void scheduleRefresh();

    Controls m_controls;
    QWidget *m_row;
    QPointer<QWidget> m_overflow;
    QList<QPointer<QWidget>> m_known;
    QPointer<QWidget> m_current;
    bool m_refreshPending = false;
};
