#pragma once

#include "services/remote/RemoteSessionTable.h"

class S3Session;

// The open S3 sessions of one window, at most one per saved connection,
// keyed by its uuid. Opening builds a client only (no handshake), so the
// first request is the first listing.
class S3ConnectionManager : public RemoteSessionTable
{
    Q_OBJECT
public:
    using RemoteSessionTable::RemoteSessionTable;

    RemoteConnectionType connectionType() const override;

    // The endpoint as it may be logged: user info typed into it is left out.
    static QString endpointForLog(const QString &endpoint);

protected:
    // Reads the secret from the keychain off the GUI thread, then builds the
    // session. Throws S3Error.
    QCoro::Task<std::shared_ptr<RemoteBackend>> openSession(SavedRemoteConnection connection) override;
    QString closingText(const RemoteBackend &session) const override;
    QString closingAllText(qsizetype count) const override;
};
