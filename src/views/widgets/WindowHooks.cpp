/*
 * Two event filters tied to a widget's window. One watches its host for reparenting and showing,
 * and reports the window when it differs from the last one seen. The other watches the whole
 * application for left double clicks, narrows them down to the empty space of its band, and then
 * applies the window action the user's setting names.
 */
#include "views/widgets/WindowHooks.h"

#include "platform/UserDefaults.h"

#include <QAbstractButton>
#include <QAbstractSlider>
#include <QAbstractSpinBox>
#include <QApplication>
#include <QComboBox>
#include <QLineEdit>
#include <QMouseEvent>
#include <QTabBar>
#include <QTextEdit>
#include <QWidget>

WindowReader::WindowReader(QWidget *host, std::function<void(QWidget *window)> onWindow)
    : QObject(host), m_host(host), m_onWindow(std::move(onWindow))
{
    host->installEventFilter(this);
    // The host may already sit in a window, in which case the closure runs during construction.
    check();
}

bool WindowReader::eventFilter(QObject *watched, QEvent *event)
{
    if (watched == m_host && (event->type() == QEvent::ParentChange || event->type() == QEvent::Show))
        check();
    return QObject::eventFilter(watched, event);
}

void WindowReader::check()
{
    QWidget *window = m_host->window();
    // A widget without a parent is its own window: it is in no window yet.
    if (window == m_host) {
        // Forgetting the window lets a later return to the same one count as a new placement.
        m_window = nullptr;
        return;
    }
    if (window == m_window)
        return;
    // Stored before the call, so a check set off by the closure itself finds the window known and
    // does not report it twice.
    m_window = window;
    if (m_onWindow)
        m_onWindow(window);
}

TitlebarDoubleClickHandler::TitlebarDoubleClickHandler(QWidget *band)
    : QObject(band), m_band(band)
{
    // Filtering on the application shows double clicks aimed at the band's children too, before
    // they get them.
    qApp->installEventFilter(this);
}

TitlebarDoubleClickHandler::Action TitlebarDoubleClickHandler::actionForSetting(const QString &value)
{
    if (value == QLatin1String("Minimize"))
        return Action::minimize;
    if (value == QLatin1String("None"))
        return Action::none;
    return Action::zoom;
}

bool TitlebarDoubleClickHandler::isInteractive(const QWidget *widget, const QWidget *band)
{
    // The walk goes up from the widget and ends at the band, which is not tested itself, so a
    // label inside a button counts as interactive.
    for (const QWidget *w = widget; w && w != band; w = w->parentWidget()) {
        if (qobject_cast<const QAbstractButton *>(w) || qobject_cast<const QComboBox *>(w)
            || qobject_cast<const QLineEdit *>(w) || qobject_cast<const QTextEdit *>(w)
            || qobject_cast<const QAbstractSlider *>(w) || qobject_cast<const QAbstractSpinBox *>(w)
            || qobject_cast<const QTabBar *>(w))
            return true;
        if (w->isWindow())
            break;
    }
    return false;
}

bool TitlebarDoubleClickHandler::eventFilter(QObject *watched, QEvent *event)
{
    // The application filter also sees objects that are not widgets, and the cast below relies on
    // this test.
    if (event->type() != QEvent::MouseButtonDblClick || !watched->isWidgetType())
        return false;
    auto *target = static_cast<QWidget *>(watched);
    auto *mouse = static_cast<QMouseEvent *>(event);
    QWidget *window = m_band->window();
    if (mouse->button() != Qt::LeftButton || window == m_band || target->window() != window)
        return false;
    // Only the band: the window's content below it is left alone.
    const QPoint inBand = m_band->mapFromGlobal(mouse->globalPosition().toPoint());
    if (!m_band->rect().contains(inBand))
        return false;
    // A widget lying over the band without being its descendant keeps its double clicks.
    if (target != m_band && !m_band->isAncestorOf(target))
        return false;
    // Judged by what is under the pointer, so a double click that a disabled
    // control passes on to the band still counts as one on the control.
    const QWidget *under = window->childAt(window->mapFromGlobal(mouse->globalPosition().toPoint()));
    // childAt gives null where no child of the window lies under the pointer; the event's receiver
    // is judged then.
    if (isInteractive(under ? under : target, m_band))
        return false;

    switch (actionForSetting(UserDefaults::standard().stringValue(QString::fromLatin1(settingKey)))) {
    case Action::minimize:
        window->showMinimized();
        break;
    case Action::none:
        break;
    case Action::zoom:
        // Flips only the maximised bit and keeps the other state flags, so a second double click
        // restores the window.
        window->setWindowState(window->windowState() ^ Qt::WindowMaximized);
        break;
    }
    // Consumed for Action::none as well.
    return true;
}
