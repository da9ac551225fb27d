#pragma once

#include "services/remote/RemoteConnectionManaging.h"

#include <QHash>

// Keeps the open Google Drive backends of one main window, keyed by the
// connection's uuid. Opening makes no network request; the first listing is
// the first request. GUI thread only.
class GoogleDriveConnectionManager : public RemoteConnectionManaging
{
    Q_OBJECT
public:
    using RemoteConnectionManaging::RemoteConnectionManaging;

    RemoteConnectionType connectionType() const override { return RemoteConnectionType::googleDrive; }
    int openSessionCount() const override { return int(m_sessions.size()); }

    QCoro::Task<std::shared_ptr<RemoteBackend>> connect(SavedRemoteConnection connection) override;
    std::shared_ptr<RemoteBackend> openBackend(const QString &connectionId) const override;
    QCoro::Task<> disconnect(QString connectionId) override;
    QCoro::Task<> disconnectAll() override;

Q_SIGNALS:
    void sessionsChanged();

private:
    QHash<QString, std::shared_ptr<RemoteBackend>> m_sessions;
};
