#pragma once

#include "services/remote/RemoteConnectionManaging.h"

#include <QHash>
#include <QList>

#include <memory>

class ConnectionModel;

// What the SFTP, S3 and Google Drive managers share: the sessions of one
// window, at most one per saved connection, keyed by its uuid. A stored
// session that is connected is handed out again; a connect already under way
// for a connection is joined, never repeated (two masters or two clients for
// one connection would leave one of them running unseen); a newly opened
// session stamps its connection's last use and saves it. A disconnect that
// arrives while a connect is under way has that session closed as soon as it
// opens, so nothing opened with details the user has since changed stays in
// use. Each kind says how it opens a session and how closing one is logged.
// GUI thread only.
class RemoteSessionTable : public RemoteConnectionManaging
{
    Q_OBJECT
public:
    using RemoteConnectionManaging::RemoteConnectionManaging;
    ~RemoteSessionTable() override;

    // Stored sessions that are connected.
    int openSessionCount() const override;
    // Also a connect under way: what it opens must not outlive the window.
    bool hasSessionsToClose() const override;
    QCoro::Task<std::shared_ptr<RemoteBackend>> connect(SavedRemoteConnection connection) override;
    std::shared_ptr<RemoteBackend> openBackend(const QString &connectionId) const override;
    QCoro::Task<> disconnect(QString connectionId) override;
    QCoro::Task<> disconnectAll() override;

    // The stored session of the connection in any state; null when there is none.
    std::shared_ptr<RemoteBackend> storedSession(const QString &connectionId) const;
    QList<std::shared_ptr<RemoteBackend>> storedSessions() const;

Q_SIGNALS:
    // The table gained, replaced or lost a session.
    void sessionsChanged();
    // A connect that was under way for the connection has ended, either way.
    void connectAttemptFinished(QString connectionId);

protected:
    enum class Closing { one, all };

    // Makes a session for the connection and connects it where there is a
    // handshake; throws the kind's error. A kind whose sessions are shown
    // while they connect stores the new one with store() itself.
    virtual QCoro::Task<std::shared_ptr<RemoteBackend>> openSession(SavedRemoteConnection connection) = 0;
    // A connected stored session is handed out again.
    virtual void didReuse(const std::shared_ptr<RemoteBackend> &session) { Q_UNUSED(session) }
    // Whether a closed session stays in the table, to show how it ended.
    virtual bool keepsClosedSessions() const { return false; }
    // Ends one session with the kind's log lines (closing is `one` from
    // disconnect(), `all` from disconnectAll()); by default closingText(),
    // for `one`, then the session's disconnect.
    virtual QCoro::Task<> close(std::shared_ptr<RemoteBackend> session, Closing closing);
    // The line logged before disconnect() closes a session.
    virtual QString closingText(const RemoteBackend &session) const;
    // The line disconnectAll() starts with, given how many sessions are stored.
    virtual QString closingAllText(qsizetype count) const = 0;
    // After disconnectAll() has closed the last session.
    virtual void didCloseAll() {}

    void store(const QString &connectionId, std::shared_ptr<RemoteBackend> session);

private:
    struct Attempt;

    // The stored sessions whose connect is still under way.
    QList<std::shared_ptr<RemoteBackend>> sessionsBeingMade() const;
    // Closes what an abandoned connect opened, then reports it as cancelled.
    QCoro::Task<> closeAbandoned(std::shared_ptr<Attempt> attempt);
    void tableChanged();
    static void recordUse(ConnectionModel *connection);

    QHash<QString, std::shared_ptr<RemoteBackend>> m_sessions;
    QHash<QString, std::shared_ptr<Attempt>> m_attempts;
};
