#include "views/widgets/RovingFocus.h"

#include "views/widgets/OverflowMenuButton.h"

#include <QEvent>
#include <QKeyEvent>
#include <QToolButton>
#include <QWidget>

#include <algorithm>

RovingFocus::RovingFocus(Controls controls, QWidget *row)
    : QObject(row)
    , m_controls(std::move(controls))
    , m_row(row)
{
}

void RovingFocus::setOverflow(QWidget *overflow)
{
    m_overflow = overflow;
    refresh();
}

bool RovingFocus::isKnown(const QObject *object) const
{
    return std::any_of(m_known.cbegin(), m_known.cend(),
                       [object](const QPointer<QWidget> &control) { return control == object; });
}

QList<QWidget *> RovingFocus::reachable() const
{
    QList<QWidget *> shown;
    for (const QPointer<QWidget> &control : m_known) {
        // Drawn within the row: a group the row hides (folded into an overflow) hides its controls too.
        if (control && control->isVisibleTo(m_row) && control->isEnabled())
            shown.append(control);
    }
    return shown;
}

QWidget *RovingFocus::stop() const
{
    const QList<QWidget *> shown = reachable();
    if (m_current && shown.contains(m_current.data()))
        return m_current;
    // Folded away for want of room: the overflow that holds it now stands in.
    if (m_current && m_current->isEnabled() && isKnown(m_current) && m_overflow && shown.contains(m_overflow.data()))
        return m_overflow;
    return shown.value(0);
}

void RovingFocus::refresh()
{
    QList<QPointer<QWidget>> known;
    for (QWidget *control : m_controls()) {
        known.append(control);
        // Installed again on a known widget, a filter still runs once. The
        // groups between a control and the row are heard too: the row may hide a group whole.
        for (QWidget *widget = control; widget && widget != m_row; widget = widget->parentWidget())
            widget->installEventFilter(this);
    }
    for (const QPointer<QWidget> &gone : std::as_const(m_known)) {
        if (gone && !known.contains(gone)) {
            gone->removeEventFilter(this);
            gone->setFocusPolicy(Qt::NoFocus);
        }
    }
    m_known = known;
    QWidget *tabStop = stop();
    for (const QPointer<QWidget> &control : std::as_const(m_known)) {
        if (control)
            control->setFocusPolicy(control == tabStop ? Qt::TabFocus : Qt::NoFocus);
    }
}

void RovingFocus::moveTo(QWidget *control)
{
    m_current = control;
    refresh();
    control->setFocus(Qt::TabFocusReason);
}

bool RovingFocus::opensMenuOnDown(const QWidget *control)
{
    if (qobject_cast<const OverflowMenuButton *>(control))
        return true;
    const auto *button = qobject_cast<const QToolButton *>(control);
    return button && button->menu();
}

bool RovingFocus::closeOverflow()
{
    auto *overflow = qobject_cast<QAbstractButton *>(m_overflow.data());
    if (!overflow || !overflow->isCheckable() || !overflow->isChecked())
        return false;
    // The keys go to the overflow first: the control they are on is about to be folded away.
    moveTo(overflow);
    overflow->click();
    return true;
}

void RovingFocus::scheduleRefresh()
{
    // On the next turn: the row may be replacing its controls now.
    if (m_refreshPending)
        return;
    m_refreshPending = true;
    QMetaObject::invokeMethod(this, [this] {
        m_refreshPending = false;
        refresh();
    }, Qt::QueuedConnection);
}

bool RovingFocus::eventFilter(QObject *watched, QEvent *event)
{
    // Only the controls themselves take the keys; the groups round them are heard for their showing and hiding.
    auto *control = isKnown(watched) ? static_cast<QWidget *>(watched) : nullptr;
    switch (event->type()) {
    case QEvent::FocusIn:
        // A click or a program may give the keys to another control of the row: Tab comes back to it.
        if (control && m_current != control) {
            m_current = control;
            refresh();
        }
        break;
    case QEvent::ShowToParent:
    case QEvent::HideToParent:
    case QEvent::EnabledChange:
        // Back disabled, a button or a group folded away: the stop passes to a
        // control that can take it, and back.
        scheduleRefresh();
        break;
    case QEvent::KeyPress: {
        if (!control)
            break;
        const auto *key = static_cast<QKeyEvent *>(event);
        if ((key->modifiers() & ~Qt::KeypadModifier) != Qt::NoModifier)
            break;
        const QList<QWidget *> shown = reachable();
        const qsizetype at = shown.indexOf(control);
        if (at < 0)
            break;
        qsizetype target = -1;
        switch (key->key()) {
        case Qt::Key_Left:
            target = std::max<qsizetype>(at - 1, 0);
            break;
        case Qt::Key_Right:
            target = std::min<qsizetype>(at + 1, shown.size() - 1);
            break;
        case Qt::Key_Home:
            target = 0;
            break;
        case Qt::Key_End:
            target = shown.size() - 1;
            break;
        case Qt::Key_Up:
        case Qt::Key_Down:
            // A row keeps the vertical arrows, as a toolbar does: a button
            // would pass them on as Tab. Down still opens a control's own menu.
            if (key->key() == Qt::Key_Down && opensMenuOnDown(control))
                break;
            return true;
        case Qt::Key_Escape:
            // What the overflow unfolded folds away again, with the keys on it.
            if (closeOverflow())
                return true;
            break;
        default:
            break;
        }
        if (target < 0)
            break;
        if (shown.at(target) != control)
            moveTo(shown.at(target));
        return true;
    }
    default:
        break;
    }
    return QObject::eventFilter(watched, event);
}
