#pragma once

#include "models/ConnectionType.h"
#include "models/RemoteConnectionType.h"

#include <QCoroTask>
#include <QList>
#include <QObject>

#include <map>
#include <memory>

class RemoteBackend;
class RemoteConnectionManaging;
class SavedRemoteConnection;

// One per main window: owns a connection manager of each kind and turns a
// saved connection into a connected backend, finds the open one, or closes
// it. The home page, the connection picker, the saved-connections list and
// the panes reach the managers only through it. When it goes with its
// window, the registry retires its managers (their sessions are closed).
// Lives on the GUI thread.
class RemoteConnectionCoordinator : public QObject
{
    Q_OBJECT
public:
    // The window's managers, at most one per kind (a later one of a kind wins).
    explicit RemoteConnectionCoordinator(const QList<std::shared_ptr<RemoteConnectionManaging>> &managers,
                                         QObject *parent = nullptr);
    ~RemoteConnectionCoordinator() override;

    static RemoteConnectionType backendType(const SavedRemoteConnection &connection);
    static RemoteConnectionType backendType(ConnectionType kind);

    std::shared_ptr<RemoteConnectionManaging> manager(RemoteConnectionType type) const;
    // In the order of RemoteConnectionType.
    QList<std::shared_ptr<RemoteConnectionManaging>> managers() const;
    // Adds every manager to the process-wide registry, beside other windows'.
    void registerManagers() const;
    // Asks each of this window's managers in turn to check its sessions.
    QCoro::Task<> verifyConnections();

    // A connected backend: the open session, else a new one. Throws the
    // manager's error, or a RemoteError when this build has no manager of the kind.
    QCoro::Task<std::shared_ptr<RemoteBackend>> backend(SavedRemoteConnection connection);
    // The open, usable backend of the connection, without connecting.
    std::shared_ptr<RemoteBackend> existingBackend(const SavedRemoteConnection &connection) const;
    // Closes the connection's session; nothing when none is open.
    QCoro::Task<> disconnect(SavedRemoteConnection connection);

private:
    std::map<RemoteConnectionType, std::shared_ptr<RemoteConnectionManaging>> m_managers;
};
