#include "services/remote/RemoteConnectionRegistry.h"

#include "services/remote/RemoteConnectionManaging.h"
#include "services/remote/RemoteFileService.h"

#include <QPointer>

RemoteConnectionRegistry &RemoteConnectionRegistry::shared()
{
    static RemoteConnectionRegistry *registry = new RemoteConnectionRegistry;
    return *registry;
}

void RemoteConnectionRegistry::setManager(std::shared_ptr<RemoteConnectionManaging> manager)
{
    if (!manager)
        return;
    auto &entry = m_managers[manager->connectionType()];
    if (entry == manager)
        return;
    entry = std::move(manager);
    Q_EMIT managersChanged();
}

std::shared_ptr<RemoteConnectionManaging> RemoteConnectionRegistry::manager(RemoteConnectionType type) const
{
    const auto found = m_managers.find(type);
    return found == m_managers.end() ? nullptr : found->second;
}

QList<std::shared_ptr<RemoteConnectionManaging>> RemoteConnectionRegistry::managers() const
{
    QList<std::shared_ptr<RemoteConnectionManaging>> list;
    for (const auto &[type, manager] : m_managers)
        list.append(manager);
    return list;
}

QCoro::Task<> RemoteConnectionRegistry::disconnect(RemoteConnectionType type, QString connectionId)
{
    // The manager is held for the await: a window registering meanwhile must not free it under us.
    if (std::shared_ptr<RemoteConnectionManaging> found = manager(type))
        co_await found->disconnect(connectionId);
}

QCoro::Task<> RemoteConnectionRegistry::verifyConnections()
{
    const auto snapshot = managers();
    for (const auto &each : snapshot)
        co_await each->verifyConnections();
}

std::unique_ptr<RemoteFileService> RemoteConnectionRegistry::transferService(RemoteConnectionType type,
                                                                             const QString &connectionId) const
{
    const std::shared_ptr<RemoteConnectionManaging> found = manager(type);
    return found ? found->transferService(connectionId) : nullptr;
}

bool RemoteConnectionRegistry::hasOpenSessions() const
{
    for (const auto &[type, manager] : m_managers) {
        if (manager->openSessionCount() > 0)
            return true;
    }
    return false;
}

QCoro::Task<> RemoteConnectionRegistry::disconnectAll()
{
    QList<std::shared_ptr<RemoteConnectionManaging>> done;
    for (;;) {
        std::shared_ptr<RemoteConnectionManaging> next;
        for (const auto &candidate : managers()) {
            if (!done.contains(candidate)) {
                next = candidate;
                break;
            }
        }
        if (!next)
            co_return;
        done.append(next);
        co_await next->disconnectAll();
    }
}

void RemoteConnectionRegistry::resetForTesting()
{
    m_managers.clear();
    Q_EMIT managersChanged();
}
