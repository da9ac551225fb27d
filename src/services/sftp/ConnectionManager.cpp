#include "services/sftp/ConnectionManager.h"

#include "models/SFTPConnection.h"
#include "models/SavedRemoteConnection.h"
#include "platform/AppLogger.h"
#include "services/sftp/SFTPSession.h"
#include "services/sftp/SSHClient.h"
#include "services/sftp/SSHError.h"

#include <QCoroSignal>
#include <QPointer>

using namespace std::chrono_literals;

struct ConnectionManager::Attempt
{
    bool done = false;
    std::shared_ptr<SFTPSession> session;
    std::exception_ptr error;
};

ConnectionManager::ConnectionManager(QObject *parent)
{
    setParent(parent);
}

ConnectionManager::~ConnectionManager() = default;

int ConnectionManager::openSessionCount() const
{
    return int(connectedConnections().size());
}

std::shared_ptr<SFTPSession> ConnectionManager::session(const QString &connectionId) const
{
    return m_sessions.value(connectionId);
}

ConnectionState ConnectionManager::state(const QString &connectionId) const
{
    const std::shared_ptr<SFTPSession> stored = session(connectionId);
    return stored ? stored->state() : ConnectionState::disconnected();
}

QList<SFTPConnection *> ConnectionManager::connectedConnections() const
{
    QList<SFTPConnection *> connections;
    for (const std::shared_ptr<SFTPSession> &stored : m_sessions)
        if (stored->state().isConnected() && stored->connection())
            connections.append(stored->connection());
    return connections;
}

std::shared_ptr<RemoteBackend> ConnectionManager::openBackend(const QString &connectionId) const
{
    const std::shared_ptr<SFTPSession> stored = session(connectionId);
    if (stored && stored->state().isConnected())
        return stored;
    return nullptr;
}

QCoro::Task<std::shared_ptr<RemoteBackend>> ConnectionManager::connect(SavedRemoteConnection connection)
{
    SFTPConnection *sftp = connection.sftp();
    if (!sftp)
        throw SSHError::connectionFailed(QStringLiteral("Not an SFTP connection"));
    std::shared_ptr<SFTPSession> connected = co_await connectSession(sftp);
    co_return std::shared_ptr<RemoteBackend>(connected);
}

QCoro::Task<std::shared_ptr<SFTPSession>> ConnectionManager::connectSession(SFTPConnection *connection)
{
    const QString key = connection->uuid();
    const QString name = connection->name();
    if (std::shared_ptr<SFTPSession> stored = session(key); stored && stored->state().isConnected()) {
        LOG_DEBUG(QStringLiteral("Reusing existing session for ") + name);
        if (m_currentSession != stored) {
            m_currentSession = stored;
            Q_EMIT currentSessionChanged();
        }
        co_return stored;
    }
    // A second request while the first is under way waits for its outcome
    // instead of starting a master of its own.
    if (std::shared_ptr<Attempt> running = m_attempts.value(key)) {
        while (!running->done)
            co_await qCoro(this, &ConnectionManager::connectAttemptFinished);
        if (running->error)
            std::rethrow_exception(running->error);
        co_return running->session;
    }

    LOG_INFO(QStringLiteral("Connecting to server: ") + name + QStringLiteral(" (") + connection->username() + u'@'
             + connection->server() + u':' + QString::number(connection->port()) + u')');
    auto attempt = std::make_shared<Attempt>();
    m_attempts.insert(key, attempt);
    auto fresh = std::make_shared<SFTPSession>(connection);
    m_sessions.insert(key, fresh);
    Q_EMIT sessionsChanged();
    QPointer<ConnectionManager> self(this);
    try {
        co_await fresh->connect();
        attempt->session = fresh;
    } catch (...) {
        attempt->error = std::current_exception();
    }
    attempt->done = true;
    if (!self)
        std::rethrow_exception(attempt->error ? attempt->error : std::make_exception_ptr(SSHError::notConnected()));
    m_attempts.remove(key);
    Q_EMIT connectAttemptFinished(key);
    if (attempt->error) {
        try {
            std::rethrow_exception(attempt->error);
        } catch (...) {
            LOG_ERROR_CAUSE(QStringLiteral("Failed to connect to ") + name, currentErrorText());
            throw;
        }
    }
    m_currentSession = fresh;
    Q_EMIT currentSessionChanged();
    LOG_INFO(QStringLiteral("Successfully connected to ") + name);
    co_return fresh;
}

QCoro::Task<> ConnectionManager::disconnect(QString connectionId)
{
    std::shared_ptr<SFTPSession> stored = session(connectionId);
    if (!stored)
        co_return;
    QPointer<ConnectionManager> self(this);
    const QString name = stored->displayName();
    const QString duration = sessionDurationText(stored->connectedAt());
    LOG_INFO(QStringLiteral("Disconnecting from server: ") + name);
    co_await stored->disconnect();
    LOG_INFO(QStringLiteral("Disconnected from ") + name + QStringLiteral(" (session duration: ") + duration + u')');
    if (!self)
        co_return;
    if (m_currentSession && m_currentSession->connectionId() == connectionId) {
        m_currentSession.reset();
        for (const std::shared_ptr<SFTPSession> &other : std::as_const(m_sessions))
            if (other->state().isConnected()) {
                m_currentSession = other;
                break;
            }
        Q_EMIT currentSessionChanged();
    }
}

QCoro::Task<> ConnectionManager::disconnectAll()
{
    QPointer<ConnectionManager> self(this);
    LOG_INFO(QStringLiteral("Disconnecting from all servers (") + QString::number(m_sessions.size())
             + QStringLiteral(" sessions)"));
    QList<std::shared_ptr<SFTPSession>> done;
    while (self) {
        // A session that opened while the others were closing is closed too.
        std::shared_ptr<SFTPSession> next;
        for (const std::shared_ptr<SFTPSession> &stored : std::as_const(m_sessions))
            if (!done.contains(stored)) {
                next = stored;
                break;
            }
        if (!next)
            break;
        done.append(next);
        const QString duration = sessionDurationText(next->connectedAt());
        co_await next->disconnect();
        LOG_INFO(QStringLiteral("Disconnected from ") + next->displayName() + QStringLiteral(" (session duration: ")
                 + duration + u')');
    }
    if (!self)
        co_return;
    if (m_currentSession) {
        m_currentSession.reset();
        Q_EMIT currentSessionChanged();
    }
    LOG_INFO(QStringLiteral("All sessions disconnected"));
}

QCoro::Task<> ConnectionManager::verifyConnections()
{
    QList<std::shared_ptr<SFTPSession>> connected;
    for (const std::shared_ptr<SFTPSession> &stored : std::as_const(m_sessions))
        if (stored->state().isConnected())
            connected.append(stored);
    if (connected.isEmpty())
        co_return;
    const QDateTime now = QDateTime::currentDateTime();
    if (m_lastVerification && m_lastVerification->msecsTo(now) < minimumVerificationIntervalMs)
        co_return;
    m_lastVerification = now;
    for (const std::shared_ptr<SFTPSession> &stored : connected) {
        std::shared_ptr<SSHClient> client = stored->sshClient();
        if (!stored->state().isConnected() || !client)
            continue;
        if (!co_await client->isAlive(5s) && stored->sshClient() == client)
            stored->handleLostConnection();
    }
}

QString ConnectionManager::sessionDurationText(const std::optional<QDateTime> &start, const QDateTime &now)
{
    if (!start)
        return QStringLiteral("unknown");
    const qint64 s = start->secsTo(now);
    if (s < 60)
        return QString::number(s) + u's';
    if (s < 3600)
        return QString::number(s / 60) + QStringLiteral("m ") + QString::number(s % 60) + u's';
    return QString::number(s / 3600) + QStringLiteral("h ") + QString::number((s % 3600) / 60) + QStringLiteral("m ")
        + QString::number(s % 60) + u's';
}
