#pragma once

#include "models/ConnectionState.h"
#include "services/remote/RemoteConnectionManaging.h"

#include <QDateTime>
#include <QHash>
#include <QList>

#include <memory>
#include <optional>

class SFTPConnection;
class SFTPSession;

// The open SFTP sessions of one window, one per saved connection (keyed by
// its uuid). A disconnected or failed session stays until the next connect
// of its connection replaces it. GUI thread only.
class ConnectionManager : public RemoteConnectionManaging
{
    Q_OBJECT
public:
    static constexpr qint64 minimumVerificationIntervalMs = 5000;

    explicit ConnectionManager(QObject *parent = nullptr);
    ~ConnectionManager() override;

    RemoteConnectionType connectionType() const override { return RemoteConnectionType::sftp; }
    int openSessionCount() const override;
    QCoro::Task<std::shared_ptr<RemoteBackend>> connect(SavedRemoteConnection connection) override;
    std::shared_ptr<RemoteBackend> openBackend(const QString &connectionId) const override;
    QCoro::Task<> disconnect(QString connectionId) override;
    QCoro::Task<> verifyConnections() override;
    QCoro::Task<> disconnectAll() override;

    // Connects the saved connection, or returns its connected session. A
    // connect already under way for it is joined, not repeated.
    QCoro::Task<std::shared_ptr<SFTPSession>> connectSession(SFTPConnection *connection);
    std::shared_ptr<SFTPSession> session(const QString &connectionId) const;
    std::shared_ptr<SFTPSession> currentSession() const { return m_currentSession; }
    ConnectionState state(const QString &connectionId) const;
    QList<SFTPConnection *> connectedConnections() const;

    // "45s", "2m 5s", "1h 2m 5s"; "unknown" without a start.
    static QString sessionDurationText(const std::optional<QDateTime> &start,
                                       const QDateTime &now = QDateTime::currentDateTime());

Q_SIGNALS:
    void sessionsChanged();
    void currentSessionChanged();
    void connectAttemptFinished(QString connectionId);

private:
    struct Attempt;

    QHash<QString, std::shared_ptr<SFTPSession>> m_sessions;
    QHash<QString, std::shared_ptr<Attempt>> m_attempts;
    std::shared_ptr<SFTPSession> m_currentSession;
    std::optional<QDateTime> m_lastVerification;
};
