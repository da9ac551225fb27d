#pragma once

#include "FolderBackend.h"

#include "models/SavedRemoteConnection.h"
#include "services/remote/RemoteConnectionManaging.h"

#include <QCoroTimer>
#include <QHash>

#include <chrono>

// A connection manager whose sessions are FolderBackends, one real folder
// per saved connection; connects take as long, fail or are cancelled as a
// test asks. Closed sessions are recorded.
class FolderConnectionManager : public RemoteConnectionManaging
{
public:
    QHash<QString, QString> folders;                          // uuid → the folder behind it
    QHash<QString, std::chrono::milliseconds> connectDelays;  // uuid → how long a connect takes
    QHash<QString, QString> failures;                         // uuid → the error a connect throws
    QSet<QString> cancellations;                              // uuids whose connect is cancelled
    QStringList connects;
    QStringList closed;
    QHash<QString, std::shared_ptr<FolderBackend>> sessions;
    int capabilities = RemoteCapability::s3Session; // what each new session reports

    RemoteConnectionType connectionType() const override { return RemoteConnectionType::s3; }
    int openSessionCount() const override { return int(sessions.size()); }

    QCoro::Task<std::shared_ptr<RemoteBackend>> connect(SavedRemoteConnection connection) override
    {
        const QString id = connection.uuid();
        connects << id;
        if (const auto delay = connectDelays.value(id); delay.count() > 0)
            co_await QCoro::sleepFor(delay);
        if (cancellations.contains(id))
            throw RemoteError(QStringLiteral("Cancelled"), ErrorKind::cancelled);
        if (failures.contains(id))
            throw RemoteError(failures.value(id));
        std::shared_ptr<FolderBackend> backend = sessions.value(id);
        if (!backend) {
            backend = std::make_shared<FolderBackend>(folders.value(id), capabilities, id);
            sessions.insert(id, backend);
        }
        co_return std::shared_ptr<RemoteBackend>(backend);
    }

    std::shared_ptr<RemoteBackend> openBackend(const QString &connectionId) const override
    {
        return sessions.value(connectionId);
    }

    QCoro::Task<> disconnect(QString connectionId) override
    {
        if (sessions.remove(connectionId))
            closed << connectionId;
        co_return;
    }

    QCoro::Task<> disconnectAll() override
    {
        for (const QString &id : sessions.keys())
            closed << id;
        sessions.clear();
        co_return;
    }
};
