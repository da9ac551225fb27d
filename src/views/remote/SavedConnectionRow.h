#pragma once

#include "models/ConnectionState.h"
#include "models/SavedRemoteConnection.h"

#include <QDateTime>
#include <QFrame>

#include <functional>
#include <optional>

class ConnectionTypeIcon;
class QLabel;
class QMenu;
class QTimer;
class QToolButton;
class SpinnerView;

// One saved connection on the picker page: its kind's picture (with the
// session's status dot for SFTP), name, detail line, the live SFTP state and
// its actions (click to connect or browse, Disconnect, Edit, Delete, a
// context menu with the same, Alt+Up / Alt+Down to move it). It holds no
// logic: every action is a closure of the list, which also supplies the
// state and rebuilds the row when anything shown changes.
class SavedConnectionRow : public QFrame
{
    Q_OBJECT
public:
    enum class MoveDirection { up, down };

    struct Inputs
    {
        ConnectionState state;
        std::optional<QDateTime> connectedAt;
        bool canMoveUp = false;
        bool canMoveDown = false;
    };
    struct Actions
    {
        std::function<void()> onConnect;
        std::function<void()> onDisconnect;
        std::function<void(MoveDirection)> onMove;
        std::function<void()> onEdit;
        std::function<void()> onDelete;
    };

    SavedConnectionRow(const SavedRemoteConnection &connection, Inputs inputs, Actions actions,
                       QWidget *parent = nullptr);
    ~SavedConnectionRow() override;

    const SavedRemoteConnection &connection() const { return m_connection; }
    const Inputs &inputs() const { return m_inputs; }
    bool isHovered() const { return m_hovered; }
    void setHovered(bool hovered);

    // The context menu's items as they are now (title, symbol), separators as empty titles.
    QMenu *buildMenu(QWidget *parent) const;
    // What the row shows, for tests and the gallery.
    QLabel *nameLabel() const { return m_name; }
    QLabel *detailLabel() const { return m_detail; }
    QLabel *errorLabel() const { return m_error; }
    QLabel *timerLabel() const { return m_timer; }
    SpinnerView *spinner() const { return m_spinner; }
    QToolButton *disconnectButton() const { return m_disconnect; }
    QToolButton *editButton() const { return m_edit; }
    QToolButton *deleteButton() const { return m_delete; }
    QWidget *dragHandle() const { return m_handle; }
    // The status dot's colour; none for S3 and Google Drive.
    std::optional<QColor> dotColor() const;
    // "1:02:03" or "2:03": the time connected, as the timer shows it.
    static QString elapsedText(qint64 seconds);

    static constexpr int dragDistance = 6;

Q_SIGNALS:
    // A drag of the row: the pointer's vertical position in the parent, while and when it ends.
    void dragMoved(int y);
    void dragEnded();

protected:
    void paintEvent(QPaintEvent *event) override;
    void enterEvent(QEnterEvent *event) override;
    void leaveEvent(QEvent *event) override;
    void mousePressEvent(QMouseEvent *event) override;
    void mouseMoveEvent(QMouseEvent *event) override;
    void mouseReleaseEvent(QMouseEvent *event) override;
    void contextMenuEvent(QContextMenuEvent *event) override;
    void keyPressEvent(QKeyEvent *event) override;

private:
    bool isSFTP() const { return m_connection.kind() == ConnectionType::sftp; }
    void updateTimer();
    void updateHoverParts();
    void popUpMenu(const QPoint &globalPos, bool fromKeys);
    void popUpMenuFromKeys();

    SavedRemoteConnection m_connection;
    Inputs m_inputs;
    Actions m_actions;
    bool m_hovered = false;
    std::optional<QPoint> m_pressAt;
    bool m_dragging = false;
    QWidget *m_main;
    QWidget *m_handle;
    ConnectionTypeIcon *m_icon;
    QLabel *m_name;
    SpinnerView *m_spinner;
    QLabel *m_detail;
    QLabel *m_error;
    QLabel *m_timer;
    QTimer *m_tick;
    QToolButton *m_disconnect = nullptr;
    QToolButton *m_edit;
    QToolButton *m_delete;
};
