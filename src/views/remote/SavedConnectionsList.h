#pragma once

#include "models/SavedRemoteConnection.h"
#include "platform/AlertPresenter.h"
#include "views/remote/SavedConnectionRow.h"

#include <QCoroTask>
#include <QList>
#include <QPointer>
#include <QRect>
#include <QWidget>

#include <functional>
#include <optional>

#include "models/ModelContext.h"
class QVBoxLayout;
#include "services/remote/RemoteConnectionCoordinator.h"

// The saved connections of every kind in the user's order, one row each.
// The list owns the order (drag a row, or Alt+Up / Alt+Down) stored as each
// model's sortIndex, and deletion (a confirmation, then the secret and the
// model go); connecting and editing are the host's. It follows the store:
// any save of a connection, here or in a sheet, lists them again, and SFTP
// rows follow their sessions.
class SavedConnectionsList : public QWidget
{
    Q_OBJECT
public:
    using ConnectionAction = std::function<void(const SavedRemoteConnection &)>;

    SavedConnectionsList(ModelContext &context, RemoteConnectionCoordinator *connections, ConnectionAction onConnect,
                         ConnectionAction onEdit, QWidget *parent = nullptr);
    ~SavedConnectionsList() override;

    const QList<SavedRemoteConnection> &connections() const { return m_connections; }
    QList<SavedConnectionRow *> rows() const { return m_rows; }
    // The placeholder shown while there is nothing saved.
    QWidget *placeholder() const { return m_placeholder; }

    void move(SavedConnectionRow::MoveDirection direction, const SavedRemoteConnection &connection);
    // Asks, then deletes the connection with its secret. Ends when the alert has been answered.
    QCoro::Task<> requestDelete(SavedRemoteConnection connection);

    // The insertion offset a row dragged to y would land at, or none where it would stay.
    std::optional<int> dropTargetIndex(const SavedRemoteConnection &connection, int y) const;
    // Where the drop line is drawn for an insertion offset, or none.
    std::optional<int> dropIndicatorOffset(int index) const;
    std::optional<int> dropIndex() const { return m_dropIndex; }
    // Moves the dragged row to dropIndex() and saves the order.
    void finishDrag(const SavedRemoteConnection &connection);

    static QString deleteMessage(const QString &name);
    // "Delete Connection?" with Delete (destructive) and Cancel.
    static AlertRequest deleteAlert(const QString &name);

public Q_SLOTS:
    // Lists the connections again from the store.
    void reload();

protected:
    void paintEvent(QPaintEvent *event) override;

private:
    void queueReload();
    void persistOrder(const QList<SavedRemoteConnection> &list);
    void dragTo(const SavedRemoteConnection &connection, int y);
    std::optional<int> indexOf(const SavedRemoteConnection &connection) const;

    ModelContext &m_context;
    QPointer<RemoteConnectionCoordinator> m_coordinator;
    ConnectionAction m_onConnect;
    ConnectionAction m_onEdit;
    QList<SavedRemoteConnection> m_connections;
    QList<SavedConnectionRow *> m_rows;
    QVBoxLayout *m_stack;
    QWidget *m_placeholder;
    QList<QMetaObject::Connection> m_sessionConnections;
    // Row frames measured before a drag began; drops are computed against them.
    QList<QRect> m_rowFrames;
    std::optional<QString> m_draggingId;
    std::optional<int> m_dropIndex;
    bool m_reloadQueued = false;
};
