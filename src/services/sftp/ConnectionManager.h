#pragma once

#include "models/ConnectionState.h"
#include "services/remote/RemoteSessionTable.h"

#include <QDateTime>
#include <QList>

#include <memory>
#include <optional>

class SFTPConnection;
class SFTPSession;

// The open SFTP sessions of one window, one per saved connection (keyed by
// its uuid). A session is stored while it connects, and a disconnected or
// failed one stays, so the saved-connections list can show how it ended,
// until the next connect of its connection replaces it. GUI thread only.
class ConnectionManager : public RemoteSessionTable
{
    Q_OBJECT
public:
    static constexpr qint64 minimumVerificationIntervalMs = 5000;

    explicit ConnectionManager(QObject *parent = nullptr);
    ~ConnectionManager() override;

    RemoteConnectionType connectionType() const override { return RemoteConnectionType::sftp; }
    QCoro::Task<> verifyConnections() override;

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
    void currentSessionChanged();

protected:
    QCoro::Task<std::shared_ptr<RemoteBackend>> openSession(SavedRemoteConnection connection) override;
    void didReuse(const std::shared_ptr<RemoteBackend> &session) override;
    bool keepsClosedSessions() const override { return true; }
    QCoro::Task<> close(std::shared_ptr<RemoteBackend> session, Closing closing) override;
    QString closingAllText(qsizetype count) const override;
    void didCloseAll() override;

private:
    void setCurrentSession(std::shared_ptr<SFTPSession> session);

    std::shared_ptr<SFTPSession> m_currentSession;
    std::optional<QDateTime> m_lastVerification;
};
