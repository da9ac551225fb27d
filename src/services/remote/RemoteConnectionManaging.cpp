/*
 * Supplies the defaults of a connection manager: a session check that finishes at once, and
 * transfers built over the backend that openBackend() finds.
 */
#include "services/remote/RemoteConnectionManaging.h"

#include "services/remote/RemoteBackend.h"
#include "services/remote/RemoteTransfers.h"

QCoro::Task<> RemoteConnectionManaging::verifyConnections()
{
    co_return;
}

std::shared_ptr<RemoteTransfers> RemoteConnectionManaging::transfers(const QString &connectionId) const
{
    std::shared_ptr<RemoteBackend> backend = openBackend(connectionId);
    if (!backend)
        return nullptr;
    return RemoteTransfers::create(std::move(backend));
}
