#pragma once

#include <QList>
#include <QObject>
#include <QPointer>

#include <functional>

class QWidget;

// A row of controls that is one stop of the window's Tab chain, as a
// toolbar is: Tab reaches the control of the row that last had the keys (the
// first one at the start), Left and Right move to the neighbours, Home and End
// to the ends, and the control itself acts on Return and Space. The row is
// asked for its controls in drawn order each time it may have changed; the
// hidden and disabled ones are passed over.
class RovingFocus : public QObject
{
    Q_OBJECT
public:
    using Controls = std::function<QList<QWidget *>()>;

    RovingFocus(Controls controls, QObject *parent);

    // Asks the row for its controls again and gives the Tab stop to one of them.
    void refresh();
    // The control Tab reaches now; null while none of the row can take the keys.
    QWidget *stop() const;

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    QList<QWidget *> reachable() const;
    void moveTo(QWidget *control);

    Controls m_controls;
    QList<QPointer<QWidget>> m_known;
    QPointer<QWidget> m_current;
    bool m_refreshPending = false;
};
