/*
 * Opens, reuses, checks and closes SFTP sessions on top of the table kept by the base class, and
 * tracks which one is current. connectSession goes through the base's connect, with openSession
 * and didReuse as the hooks that make a session current. After a single close, another connected
 * session takes over; after closing all, didCloseAll clears it. The coroutines may outlive the
 * manager while they wait, so they hold sessions by shared pointer and check a QPointer before
 * they touch members again.
 */
#include "services/sftp/ConnectionManager.h"

#include "models/SFTPConnection.h"
#include "models/SavedRemoteConnection.h"
#include "platform/AppError.h"
#include "platform/AppLogger.h"
#include "services/sftp/SFTPSession.h"
#include "services/sftp/SSHClient.h"
#include "services/sftp/SSHError.h"

#include <QPointer>

using namespace std::chrono_literals;

ConnectionManager::ConnectionManager(QObject *parent)
{
    setParent(parent);
}

ConnectionManager::~ConnectionManager() = default;

std::shared_ptr<SFTPSession> ConnectionManager::session(const QString &connectionId) const
{
    // The cast is unchecked and relies on openSession storing nothing but SFTPSession objects.
    return std::static_pointer_cast<SFTPSession>(storedSession(connectionId));
}

ConnectionState ConnectionManager::state(const QString &connectionId) const
{
    const std::shared_ptr<SFTPSession> stored = session(connectionId);
    return stored ? stored->state() : ConnectionState::disconnected();
}

QList<SFTPConnection *> ConnectionManager::connectedConnections() const
{
    QList<SFTPConnection *> connections;
    for (const std::shared_ptr<RemoteBackend> &stored : storedSessions()) {
        auto *sftp = static_cast<SFTPSession *>(stored.get());
        // A session can be connected while its connection pointer is null; such a one is left out.
        if (sftp->state().isConnected() && sftp->connection())
            connections.append(sftp->connection());
    }
    return connections;
}

void ConnectionManager::setCurrentSession(std::shared_ptr<SFTPSession> session)
{
    if (m_currentSession == session)
        return;
    m_currentSession = std::move(session);
    // Emitted after the assignment, so that listeners reading currentSession get the new one.
    Q_EMIT currentSessionChanged();
}

QCoro::Task<std::shared_ptr<SFTPSession>> ConnectionManager::connectSession(SFTPConnection *connection)
{
    std::shared_ptr<RemoteBackend> connected = co_await connect(SavedRemoteConnection(connection));
    co_return std::static_pointer_cast<SFTPSession>(connected);
}

void ConnectionManager::didReuse(const std::shared_ptr<RemoteBackend> &session)
{
    LOG_DEBUG(QStringLiteral("Reusing existing session for ") + session->displayName());
    setCurrentSession(std::static_pointer_cast<SFTPSession>(session));
}

QCoro::Task<std::shared_ptr<RemoteBackend>> ConnectionManager::openSession(SavedRemoteConnection connection)
{
    SFTPConnection *sftp = connection.sftp();
    if (!sftp)
        throw SSHError::connectionFailed(QStringLiteral("Not an SFTP connection"));
    // Copied before the wait, since the raw connection pointer is not used again after it.
    const QString name = sftp->name();
    LOG_INFO(QStringLiteral("Connecting to server: ") + name + QStringLiteral(" (") + sftp->username() + u'@'
             + sftp->server() + u':' + QString::number(sftp->port()) + u')');
    // Stored before it connects, so the saved-connections list shows it connecting.
    auto fresh = std::make_shared<SFTPSession>(sftp);
    store(sftp->uuid(), fresh);
    // Guards the member access after the wait. The session itself is kept alive by the local
    // shared pointer.
    QPointer<ConnectionManager> self(this);
    std::exception_ptr failure;
    try {
        co_await fresh->connect();
    } catch (...) {
        LOG_ERROR_CAUSE(QStringLiteral("Failed to connect to ") + name, currentErrorText());
        // A failed connect leaves the current session as it was, and the caller gets the original
        // exception.
        failure = std::current_exception();
    }
    if (failure)
        std::rethrow_exception(failure);
    // With the manager gone, the connected session is still returned, but made current nowhere.
    if (self)
        setCurrentSession(fresh);
    LOG_INFO(QStringLiteral("Successfully connected to ") + name);
    co_return std::shared_ptr<RemoteBackend>(fresh);
}

QCoro::Task<> ConnectionManager::close(std::shared_ptr<RemoteBackend> session, Closing closing)
{
    auto sftp = std::static_pointer_cast<SFTPSession>(session);
    QPointer<ConnectionManager> self(this);
    const QString name = sftp->displayName();
    // Worked out before the disconnect, so the time that takes is not counted.
    const QString duration = sessionDurationText(sftp->connectedAt());
    if (closing == Closing::one)
        LOG_INFO(QStringLiteral("Disconnecting from server: ") + name);
    co_await sftp->disconnect();
    LOG_INFO(QStringLiteral("Disconnected from ") + name + QStringLiteral(" (session duration: ") + duration + u')');
    // self is tested first, as m_currentSession can't be read once the manager is gone. When all
    // are closing, didCloseAll clears the current session once, rather than moving it to one that
    // is about to close.
    if (!self || closing == Closing::all || m_currentSession != sftp)
        co_return;
    // The current session moves to another connected one, if any.
    std::shared_ptr<SFTPSession> next;
    for (const std::shared_ptr<RemoteBackend> &other : storedSessions()) {
        if (other->isConnected()) {
            next = std::static_pointer_cast<SFTPSession>(other);
            break;
        }
    }
    setCurrentSession(next);
}

QString ConnectionManager::closingAllText(qsizetype count) const
{
    return QStringLiteral("Disconnecting from all servers (") + QString::number(count) + QStringLiteral(" sessions)");
}

void ConnectionManager::didCloseAll()
{
    setCurrentSession(nullptr);
    LOG_INFO(QStringLiteral("All sessions disconnected"));
}

QCoro::Task<> ConnectionManager::verifyConnections()
{
    // A list of its own, holding each session, because the table may change while the checks below
    // wait.
    QList<std::shared_ptr<SFTPSession>> connected;
    for (const std::shared_ptr<RemoteBackend> &stored : storedSessions())
        if (stored->isConnected())
            connected.append(std::static_pointer_cast<SFTPSession>(stored));
    if (connected.isEmpty())
        co_return;
    const QDateTime now = QDateTime::currentDateTime();
    // With 5000 ms, a call 4999 ms after the last round is dropped and one at 5000 ms runs. Calls
    // that find nothing connected don't count as a round.
    if (m_lastVerification && m_lastVerification->msecsTo(now) < minimumVerificationIntervalMs)
        co_return;
    // Set before the first wait, so a call that arrives within the interval doesn't start a second
    // round beside this one.
    m_lastVerification = now;
    for (const std::shared_ptr<SFTPSession> &stored : connected) {
        std::shared_ptr<SSHClient> client = stored->sshClient();
        // Read again, since checks of earlier sessions may have waited for seconds and this one
        // may have ended meanwhile.
        if (!stored->state().isConnected() || !client)
            continue;
        // The client is compared after the wait: if the session has another one by now, the dead
        // client's answer must not end the new connection.
        if (!co_await client->isAlive(5s) && stored->sshClient() == client)
            stored->handleLostConnection();
    }
}

QString ConnectionManager::sessionDurationText(const std::optional<QDateTime> &start, const QDateTime &now)
{
    if (!start)
        return QStringLiteral("unknown");
    const qint64 s = start->secsTo(now);
    // The limits belong to the longer form: 60 gives "1m 0s" and 3600 gives "1h 0m 0s". For 3725,
    // 3725 / 3600 is 1, the remaining 125 / 60 is 2, and 3725 % 60 is 5, so "1h 2m 5s".
    if (s < 60)
        return QString::number(s) + u's';
    if (s < 3600)
        return QString::number(s / 60) + QStringLiteral("m ") + QString::number(s % 60) + u's';
    return QString::number(s / 3600) + QStringLiteral("h ") + QString::number((s % 3600) / 60) + QStringLiteral("m ")
        + QString::number(s % 60) + u's';
}
