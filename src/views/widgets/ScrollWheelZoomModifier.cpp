#include "views/widgets/ScrollWheelZoomModifier.h"

#include "views/widgets/ZoomLevel.h"

#include <QApplication>
#include <QKeyEvent>
#include <QWheelEvent>
#include <QWidget>

#include <algorithm>
#include <cmath>

ScrollWheelZoomModifier::ScrollWheelZoomModifier(QWidget *list, ZoomLevel *zoomLevel, double minZoom, double maxZoom)
    : QObject(list)
    , m_list(list)
    , m_zoomLevel(zoomLevel)
    , m_minZoom(minZoom)
    , m_maxZoom(maxZoom)
{
    list->setAttribute(Qt::WA_Hover);
    list->installEventFilter(this);
    // Keys go to whatever has the focus, which need not be the list under the
    // pointer, so the application sees them before any widget does.
    qApp->installEventFilter(this);
}

ScrollWheelZoomModifier::~ScrollWheelZoomModifier()
{
    qApp->removeEventFilter(this);
}

bool ScrollWheelZoomModifier::eventFilter(QObject *watched, QEvent *event)
{
    if (watched == m_list) {
        if (event->type() == QEvent::Enter || event->type() == QEvent::HoverEnter)
            m_isActive = true;
        else if (event->type() == QEvent::Leave || event->type() == QEvent::HoverLeave || event->type() == QEvent::Hide)
            m_isActive = false;
    }
    if (!m_isActive || !m_zoomLevel)
        return false;
    switch (event->type()) {
    case QEvent::ShortcutOverride:
    case QEvent::KeyPress:
        return handleKey(event);
    case QEvent::Wheel:
        return handleWheel(event);
    default:
        return false;
    }
}

ScrollWheelZoomModifier::KeyAction ScrollWheelZoomModifier::keyAction(const QEvent *event)
{
    const auto *key = static_cast<const QKeyEvent *>(event);
    if (!(key->modifiers() & Qt::ControlModifier))
        return KeyAction::none;
    switch (key->key()) {
    case Qt::Key_Plus:
    case Qt::Key_Equal:
        return KeyAction::zoomIn;
    case Qt::Key_Minus:
        return KeyAction::zoomOut;
    case Qt::Key_0:
        return KeyAction::reset;
    default:
        return KeyAction::none;
    }
}

bool ScrollWheelZoomModifier::handleKey(QEvent *event)
{
    const KeyAction action = keyAction(event);
    if (action == KeyAction::none)
        return false;
    event->accept();
    // Claiming the override keeps a menu shortcut on the same keys from firing;
    // the key press that follows does the zooming.
    if (event->type() == QEvent::ShortcutOverride)
        return true;
    switch (action) {
    case KeyAction::zoomIn:
        m_zoomLevel->stepBy(+1, m_minZoom, m_maxZoom);
        break;
    case KeyAction::zoomOut:
        m_zoomLevel->stepBy(-1, m_minZoom, m_maxZoom);
        break;
    case KeyAction::reset:
        m_zoomLevel->reset();
        break;
    case KeyAction::none:
        break;
    }
    return true;
}

bool ScrollWheelZoomModifier::handleWheel(QEvent *event)
{
    auto *wheel = static_cast<QWheelEvent *>(event);
    if (!(wheel->modifiers() & Qt::ControlModifier))
        return false;
    m_accumulatedDelta += wheel->angleDelta().y() / 120.0;
    // One event makes at most one step however far it scrolls; a remainder
    // below the threshold counts towards the next Ctrl-scroll.
    if (std::abs(m_accumulatedDelta) >= deltaThreshold) {
        m_zoomLevel->stepBy(m_accumulatedDelta > 0 ? 1 : -1, m_minZoom, m_maxZoom);
        m_accumulatedDelta = 0.0;
    }
    wheel->accept();
    return true;
}
