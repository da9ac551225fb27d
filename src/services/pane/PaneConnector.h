#pragma once

#include "models/SavedRemoteConnection.h"
#include "platform/AlertPresenter.h"
#include "services/pane/BrowserPaneState.h"

#include <QCoroTask>
#include <QObject>
#include <QPointer>

#include <memory>
#include <optional>

#include "models/ModelContext.h"
class RemoteBackend;
#include "services/remote/RemoteConnectionCoordinator.h"

// Connects one pane to saved connections and attaches the live backend: the
// picker's choice, a request stored in the pane's state (the home page and
// workspaces), and Disconnect. Only the newest request counts: an earlier
// connect that ends later is ignored, and a session it opened only for
// itself is closed again. A failed connect is logged and shown with its
// reason. GUI thread only; never throws.
class PaneConnector : public QObject
{
    Q_OBJECT
public:
    explicit PaneConnector(BrowserPaneState *state, QObject *parent = nullptr);

    void setConnections(RemoteConnectionCoordinator *connections) { m_connections = connections; }
    RemoteConnectionCoordinator *connections() const { return m_connections; }
    // Where the saved connections of a request are looked up.
    void setModelContext(ModelContext *context) { m_context = context; }
    ModelContext *modelContext() const { return m_context; }
    // Alerts go on this window.
    void setAlertWindow(QObject *window) { m_window = window; }

    // The picker's choice: an open session is attached at once, otherwise a
    // connect starts. Returns at once.
    void open(const SavedRemoteConnection &connection);
    // Serves the request stored in the state, if any: finds the saved
    // connection, connects, attaches and opens the requested folder.
    QCoro::Task<> connectPending();
    // Connects the saved connection and attaches it; path: the folder to
    // open, empty for the pane's last one there.
    QCoro::Task<> connect(SavedRemoteConnection connection, QString path);
    // Makes the backend the pane's remote side with a new file service; the
    // folder asked for is handed to the service before anyone can list.
    void attach(std::shared_ptr<RemoteBackend> backend, const QString &path = {});
    // Closes the attached connection's session and detaches it.
    QCoro::Task<> disconnect();

    static QString failureTitle(const QString &connectionName);
    // "Couldn't connect to <name>" with the reason.
    static AlertRequest failureAlert(const QString &connectionName, const QString &reason);
    static constexpr auto notSavedText = "That server is no longer saved";

Q_SIGNALS:
    // A backend was attached; the pane builds its remote tree.
    void attached();

private:
    QCoro::Task<> showFailure(QString name, QString reason);

    QPointer<BrowserPaneState> m_state;
    QPointer<RemoteConnectionCoordinator> m_connections;
    QPointer<ModelContext> m_context;
    QPointer<QObject> m_window;
    // Raised by every connect; a connect whose ticket is no longer the
    // newest leaves the pane alone.
    quint64 m_ticket = 0;
    QString m_newestConnectionId;
    // Whether the newest connect ended in a cancellation.
    bool m_cancelled = false;
    // The request that was put back once after a cancelled connect.
    std::optional<BrowserPaneState::PendingConnection> m_requeued;
};
