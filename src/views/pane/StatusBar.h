#pragma once

#include <QWidget>

#include <functional>

class InactivePaneEffect;
class QLabel;
class QPushButton;
class QVariantAnimation;
class SpinnerView;
class ZoomControl;
class ZoomLevel;

// The bar along the bottom of a pane: the remote connection's state, a
// "Copying…" indicator while a transfer runs, and the zoom control. An
// inactive pane's bar is dimmed and drained of colour.
class StatusBar : public QWidget
{
    Q_OBJECT
public:
    explicit StatusBar(ZoomLevel *zoomLevel, QWidget *parent = nullptr);
    ~StatusBar() override;

    void setRemote(bool isRemote);
    void setTransferring(bool isTransferring);
    void setConnectionName(const QString &name);  // empty: none
    void setActiveConnectionCount(int count);
    void setSessionBased(bool isSessionBased);
    void setOnDisconnect(std::function<void()> action) { m_onDisconnect = std::move(action); }
    void setOnShowConnections(std::function<void()> action) { m_onShowConnections = std::move(action); }
    void setActive(bool isActive);

    bool isActive() const { return m_isActive; }
    bool isTransferring() const { return m_isTransferring; }
    // How far the bar is dimmed: 0 when active, 1 when inactive, between while it changes.
    double dimming() const;

    // The parts, for hosts and tests that look at what is shown.
    QWidget *connectionDot() const { return m_dot; }
    QLabel *connectionLabel() const { return m_connectionLabel; }
    QPushButton *disconnectButton() const { return m_disconnect; }
    QPushButton *connectionsButton() const { return m_connections; }
    QWidget *transferIndicator() const { return m_transfer; }
    ZoomControl *zoomControl() const { return m_zoomControl; }

    static constexpr int fadeMs = 200;

protected:
    void paintEvent(QPaintEvent *event) override;

private:
    void refreshConnection();

    bool m_isRemote = false;
    bool m_isTransferring = false;
    QString m_connectionName;
    int m_activeConnectionCount = 0;
    bool m_isSessionBased = false;
    bool m_isActive = true;
    std::function<void()> m_onDisconnect;
    std::function<void()> m_onShowConnections;

    QWidget *m_dot;
    QLabel *m_connectionLabel;
    QPushButton *m_disconnect;
    QPushButton *m_connections;
    QWidget *m_transfer;
    SpinnerView *m_spinner;
    ZoomControl *m_zoomControl;
    InactivePaneEffect *m_inactiveEffect;
    QVariantAnimation *m_transferFade;
};
