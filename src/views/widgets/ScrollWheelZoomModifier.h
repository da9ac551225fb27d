#pragma once

#include <QObject>
#include <QPointer>

class QWidget;
class ZoomLevel;

// Ctrl-scroll and Ctrl-plus, Ctrl-equals, Ctrl-minus and Ctrl-0 zoom the list
// the pointer is over. Every pane has one; the one whose list is under the
// pointer acts and the others let the events go on, so with two panes side by
// side only the hovered pane zooms. While it acts, a Ctrl-scroll never
// scrolls the list.
class ScrollWheelZoomModifier : public QObject
{
    Q_OBJECT
public:
    // One notch of a mouse wheel is a distance of 1.0.
    static constexpr double deltaThreshold = 1.0;

    ScrollWheelZoomModifier(QWidget *list, ZoomLevel *zoomLevel, double minZoom = 0.5, double maxZoom = 2.0);
    ~ScrollWheelZoomModifier() override;

    bool isActive() const { return m_isActive; }
    double accumulatedDelta() const { return m_accumulatedDelta; }

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    enum class KeyAction { none, zoomIn, zoomOut, reset };
    static KeyAction keyAction(const QEvent *event);
    bool handleKey(QEvent *event);
    bool handleWheel(QEvent *event);

    QPointer<QWidget> m_list;
    QPointer<ZoomLevel> m_zoomLevel;
    double m_minZoom;
    double m_maxZoom;
    bool m_isActive = false;
    double m_accumulatedDelta = 0.0;
};
