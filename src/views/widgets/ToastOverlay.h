#pragma once

#include <QObject>
#include <QPointer>

class ProgressToastView;
class QLabel;
class ToastCenter;
class ToastChrome;
class QWidget;

// Shows the toast layer of a window: the newest revealed operation as a
// progress toast, else the current message, else nothing. Toasts float 48
// points above the bottom edge of the host, centred, move in from the bottom
// with a fade and leave the same way (at once, without either, when motion
// is reduced). What the toast center decides (reveal delays, how long a
// message stays) is all it follows.
class ToastOverlay : public QObject
{
    Q_OBJECT
public:
    static constexpr int bottomInset = 48;
    static constexpr int transitionMs = 200;

    ToastOverlay(QWidget *host, ToastCenter *center);
    ~ToastOverlay() override;

    // The toast shown now, or none (a leaving toast no longer counts).
    ToastChrome *currentToast() const { return m_current; }
    ProgressToastView *progressView() const;
    QLabel *messageLabel() const;

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    void refresh();
    void place(ToastChrome *toast, double slide) const;
    void present(ToastChrome *toast);
    void dismissCurrent();

    QPointer<QWidget> m_host;
    QPointer<ToastCenter> m_center;
    QPointer<ToastChrome> m_current;
};
