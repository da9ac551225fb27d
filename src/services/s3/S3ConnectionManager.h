#pragma once

#include "services/remote/RemoteConnectionManaging.h"

#include <QHash>

#include <memory>

class S3Connection;
class S3Session;

// The open S3 sessions of one window, at most one per saved connection,
// keyed by its uuid. Opening builds a client only (no handshake), so the
// first request is the first listing.
class S3ConnectionManager : public RemoteConnectionManaging
{
    Q_OBJECT
public:
    using RemoteConnectionManaging::RemoteConnectionManaging;

    RemoteConnectionType connectionType() const override;
    int openSessionCount() const override { return int(m_sessions.size()); }

    // Reads the secret from the keychain off the GUI thread, then open().
    QCoro::Task<std::shared_ptr<RemoteBackend>> connect(SavedRemoteConnection connection) override;
    std::shared_ptr<RemoteBackend> openBackend(const QString &connectionId) const override;
    QCoro::Task<> disconnect(QString connectionId) override;
    QCoro::Task<> disconnectAll() override;

    // The open session, else a new one built from the model and the secret
    // (nothing when the keychain had none). Throws S3Error.
    std::shared_ptr<S3Session> open(S3Connection *connection, const std::optional<QString> &secret);
    std::shared_ptr<S3Session> session(const QString &connectionId) const;

    // The endpoint as it may be logged: user info typed into it is left out.
    static QString endpointForLog(const QString &endpoint);

private:
    QHash<QString, std::shared_ptr<S3Session>> m_sessions;
};
