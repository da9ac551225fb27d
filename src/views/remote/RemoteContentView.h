#pragma once

#include "models/ConnectionType.h"
#include "models/SavedRemoteConnection.h"

#include <QPointer>
#include <QScrollArea>

#include <functional>

#include "models/ModelContext.h"
#include <QDialog>
class QGridLayout;
class RovingFocus;
#include "services/remote/RemoteConnectionCoordinator.h"
class SavedConnectionsList;

// One tile of the picker: a connection kind's picture, title and subtitle.
class ConnectionTypeButton : public QWidget
{
    Q_OBJECT
public:
    ConnectionTypeButton(ConnectionType type, std::function<void()> action, QWidget *parent = nullptr);

    ConnectionType type() const { return m_type; }
    bool isHovered() const { return m_hovered; }
    void setHovered(bool hovered);
    static QString title(ConnectionType type);
    // What the tile says under its title.
    static QString subtitle(ConnectionType type);

    static constexpr int tileWidth = 140;

protected:
    void paintEvent(QPaintEvent *event) override;
    void enterEvent(QEnterEvent *event) override;
    void leaveEvent(QEvent *event) override;
    void mouseReleaseEvent(QMouseEvent *event) override;
    void keyPressEvent(QKeyEvent *event) override;

private:
    ConnectionType m_type;
    std::function<void()> m_action;
    bool m_hovered = false;
};

// The page a remote pane shows while no connection is attached, or when the
// user asks for it again: tiles that make a new saved connection of each
// kind, and the saved connections, each of which the host opens or the page
// edits in the sheet of its kind.
class RemoteContentView : public QScrollArea
{
    Q_OBJECT
public:
    using OpenConnection = std::function<void(const SavedRemoteConnection &)>;

    RemoteContentView(ModelContext &context, RemoteConnectionCoordinator *connections, OpenConnection onOpen,
                      QWidget *parent = nullptr);
    ~RemoteContentView() override;

    QList<ConnectionTypeButton *> tiles() const { return m_tiles; }
    SavedConnectionsList *savedConnections() const { return m_list; }
    // The sheet open now, if any.
    QDialog *openSheet() const { return m_sheet; }

    // Gives the keys to the first saved connection, or to the first tile while none is saved.
    void takeFocus();
    // The tile's action: the sheet for a new connection of that kind.
    void newConnection(ConnectionType type);
    // The list's Edit: the sheet of the connection's kind.
    void editConnection(const SavedRemoteConnection &connection);

protected:
    void resizeEvent(QResizeEvent *event) override;

private:
    void showSheet(QDialog *sheet);
    void layTiles();

    ModelContext &m_context;
    QPointer<RemoteConnectionCoordinator> m_connections;
    OpenConnection m_onOpen;
    QList<ConnectionTypeButton *> m_tiles;
    RovingFocus *m_tileStops;
    QGridLayout *m_grid;
    SavedConnectionsList *m_list;
    QPointer<QDialog> m_sheet;
    int m_columns = 0;
};
