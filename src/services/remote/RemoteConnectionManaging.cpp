#include "services/remote/RemoteConnectionManaging.h"

#include "services/remote/RemoteBackend.h"
#include "services/remote/RemoteFileService.h"

QCoro::Task<> RemoteConnectionManaging::verifyConnections()
{
    co_return;
}

std::unique_ptr<RemoteFileService> RemoteConnectionManaging::transferService(const QString &connectionId) const
{
    std::shared_ptr<RemoteBackend> backend = openBackend(connectionId);
    if (!backend)
        return nullptr;
    return std::make_unique<RemoteFileService>(std::move(backend), PanePosition::left);
}
