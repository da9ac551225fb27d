#pragma once

#include "services/remote/RemoteSessionTable.h"

// Keeps the open Google Drive backends of one main window, web and desktop
// kinds alike, keyed by the connection's uuid. Opening makes no network
// request; the first listing is the first request. GUI thread only.
class GoogleDriveConnectionManager : public RemoteSessionTable
{
    Q_OBJECT
public:
    using RemoteSessionTable::RemoteSessionTable;

    RemoteConnectionType connectionType() const override { return RemoteConnectionType::googleDrive; }

protected:
    QCoro::Task<std::shared_ptr<RemoteBackend>> openSession(SavedRemoteConnection connection) override;
    QString closingText(const RemoteBackend &session) const override;
    QString closingAllText(qsizetype count) const override;
};
