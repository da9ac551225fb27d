#pragma once

#include "models/SavedRemoteConnection.h"
#include "views/widgets/ToolbarButton.h"

#include <QDateTime>
#include <QTimer>
#include <QWidget>

#include <functional>
#include <optional>

class HomeCardIcon;
class HomeCardStyle;
class HomeTextLabel;

// The part of a session card that opens the connection: everything but the
// disconnect button and the card's margin, its empty space included.
class HomeSessionOpenArea : public QWidget
{
    Q_OBJECT
public:
    explicit HomeSessionOpenArea(std::function<void()> onOpen, QWidget *parent = nullptr);

protected:
    void mousePressEvent(QMouseEvent *event) override;
    void mouseReleaseEvent(QMouseEvent *event) override;

private:
    std::function<void()> m_onOpen;
    bool m_pressed = false;
};

// The 18-point disconnect symbol with the hover highlight around it.
class HomeDisconnectButton : public ToolbarButton
{
    Q_OBJECT
public:
    explicit HomeDisconnectButton(QWidget *parent = nullptr);
    QSize sizeHint() const override;
};

// A connected server on the home page: its kind's symbol, name, where it
// goes (without the address while "hideConnectionAddresses" is on), how long
// it has been connected, and a button that disconnects it. A click in the
// card's margin does nothing.
class HomeSessionCard : public QWidget
{
    Q_OBJECT
public:
    HomeSessionCard(const SavedRemoteConnection &connection, std::optional<QDateTime> connectedAt,
                    std::function<void()> onOpen, std::function<void()> onDisconnect, QWidget *parent = nullptr);

    SavedRemoteConnection connection() const { return m_connection; }
    HomeCardStyle *cardStyle() const { return m_style; }
    HomeSessionOpenArea *openArea() const { return m_openArea; }
    HomeDisconnectButton *disconnectButton() const { return m_disconnect; }
    HomeCardIcon *kindIcon() const { return m_icon; }
    HomeTextLabel *nameLabel() const { return m_name; }
    HomeTextLabel *detailLabel() const { return m_detail; }
    // Null without a connection time.
    HomeTextLabel *timerLabel() const { return m_timer; }

    static QString kindSymbol(ConnectionType kind);
    // What the card's one named accessibility action ("Open " and the name) runs.
    void open() const;

protected:
    void paintEvent(QPaintEvent *event) override;

private:
    void updateDetail();
    void updateTimer();

    SavedRemoteConnection m_connection;
    std::optional<QDateTime> m_connectedAt;
    std::function<void()> m_onOpen;
    HomeCardStyle *m_style;
    HomeSessionOpenArea *m_openArea;
    HomeDisconnectButton *m_disconnect;
    HomeCardIcon *m_icon;
    HomeTextLabel *m_name;
    HomeTextLabel *m_detail;
    HomeTextLabel *m_timer = nullptr;
    QTimer m_tick;
};
