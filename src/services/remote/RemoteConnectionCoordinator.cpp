/*
 * Picks, for a saved connection, the manager that handles its kind and passes connecting, looking
 * up and disconnecting on to it. The managers sit in one map keyed by backend type, filled in the
 * constructor and only read afterwards. Putting them into the process-wide registry is a separate
 * step, registerManagers(), while the destructor hands them back for retirement.
 */
#include "services/remote/RemoteConnectionCoordinator.h"

#include "models/SavedRemoteConnection.h"
#include "services/remote/RemoteBackend.h"
#include "services/remote/RemoteConnectionManaging.h"
#include "services/remote/RemoteConnectionRegistry.h"
#include "services/remote/RemoteError.h"

RemoteConnectionCoordinator::RemoteConnectionCoordinator(
    const QList<std::shared_ptr<RemoteConnectionManaging>> &managers, QObject *parent)
    : QObject(parent)
{
    for (const auto &manager : managers) {
        // Null entries are dropped here, so the other methods can use every stored manager
        // unchecked. Given two SFTP managers and a null, the map ends with one entry, the second
        // SFTP manager.
        if (manager)
            m_managers[manager->connectionType()] = manager;
    }
}

RemoteConnectionCoordinator::~RemoteConnectionCoordinator()
{
    // managers() copies the shared pointers, so a manager whose sessions must still close can
    // outlive this map.
    RemoteConnectionRegistry::shared().retireManagers(managers());
}

RemoteConnectionType RemoteConnectionCoordinator::backendType(const SavedRemoteConnection &connection)
{
    return backendType(connection.kind());
}

RemoteConnectionType RemoteConnectionCoordinator::backendType(ConnectionType kind)
{
    switch (kind) {
    case ConnectionType::sftp:
        return RemoteConnectionType::sftp;
    case ConnectionType::s3:
        return RemoteConnectionType::s3;
    case ConnectionType::googleDrive:
        break;
    }
    return RemoteConnectionType::googleDrive;
}

std::shared_ptr<RemoteConnectionManaging> RemoteConnectionCoordinator::manager(RemoteConnectionType type) const
{
    // Uses find because operator[] would insert a null manager for a missing kind.
    const auto found = m_managers.find(type);
    return found == m_managers.end() ? nullptr : found->second;
}

QList<std::shared_ptr<RemoteConnectionManaging>> RemoteConnectionCoordinator::managers() const
{
    QList<std::shared_ptr<RemoteConnectionManaging>> list;
    for (const auto &[type, manager] : m_managers)
        list.append(manager);
    return list;
}

void RemoteConnectionCoordinator::registerManagers() const
{
    for (const auto &[type, manager] : m_managers)
        RemoteConnectionRegistry::shared().addManager(manager);
}

QCoro::Task<> RemoteConnectionCoordinator::verifyConnections()
{
    // Bound first: GCC 12 destroys a temporary inside a co_await expression twice.
    QCoro::Task<> checking = RemoteConnectionRegistry::verifyEach(managers());
    co_await std::move(checking);
}

QCoro::Task<std::shared_ptr<RemoteBackend>> RemoteConnectionCoordinator::backend(SavedRemoteConnection connection)
{
    // Held for the await, so a window closing meanwhile cannot free the manager under the connect.
    const std::shared_ptr<RemoteConnectionManaging> owner = manager(backendType(connection));
    // Inside a coroutine the exception is kept in the task and reaches the caller when it awaits.
    if (!owner)
        throw RemoteError(QStringLiteral("Connections of this kind aren’t available in this version."),
                          ErrorKind::unsupported);
    co_return co_await owner->connect(connection);
}

std::shared_ptr<RemoteBackend> RemoteConnectionCoordinator::existingBackend(const SavedRemoteConnection &connection) const
{
    const std::shared_ptr<RemoteConnectionManaging> owner = manager(backendType(connection));
    return owner ? owner->openBackend(connection.uuid()) : nullptr;
}

QCoro::Task<> RemoteConnectionCoordinator::disconnect(SavedRemoteConnection connection)
{
    const QString connectionId = connection.uuid();
    // Unlike backend(), a kind without a manager ends quietly, as it can have no session here.
    if (const std::shared_ptr<RemoteConnectionManaging> owner = manager(backendType(connection)))
        co_await owner->disconnect(connectionId);
}
