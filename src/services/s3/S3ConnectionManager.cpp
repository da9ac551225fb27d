#include "services/s3/S3ConnectionManager.h"

#include "models/S3Connection.h"
#include "models/SavedRemoteConnection.h"
#include "platform/AppLogger.h"
#include "services/remote/ConnectionKeychain.h"
#include "services/s3/S3Error.h"
#include "services/s3/S3Session.h"

#include <QCoroFuture>
#include <QPointer>
#include <QtConcurrent>

RemoteConnectionType S3ConnectionManager::connectionType() const
{
    return RemoteConnectionType::s3;
}

QString S3ConnectionManager::endpointForLog(const QString &endpoint)
{
    const qsizetype schemeEnd = endpoint.indexOf(QStringLiteral("://"));
    const qsizetype authorityStart = schemeEnd < 0 ? 0 : schemeEnd + 3;
    qsizetype authorityEnd = endpoint.size();
    for (qsizetype i = authorityStart; i < endpoint.size(); ++i) {
        const QChar c = endpoint[i];
        if (c == u'/' || c == u'?' || c == u'#') {
            authorityEnd = i;
            break;
        }
    }
    const qsizetype at = endpoint.lastIndexOf(QLatin1Char('@'), authorityEnd - 1);
    if (at < authorityStart)
        return endpoint;
    return endpoint.left(authorityStart) + endpoint.mid(at + 1);
}

std::shared_ptr<S3Session> S3ConnectionManager::session(const QString &connectionId) const
{
    return m_sessions.value(connectionId);
}

std::shared_ptr<RemoteBackend> S3ConnectionManager::openBackend(const QString &connectionId) const
{
    return session(connectionId);
}

std::shared_ptr<S3Session> S3ConnectionManager::open(S3Connection *connection, const std::optional<QString> &secret)
{
    if (std::shared_ptr<S3Session> existing = session(connection->uuid()))
        return existing;
    LOG_INFO(QStringLiteral("Opening bucket: ") + connection->name() + QStringLiteral(" (") + connection->bucket()
             + QStringLiteral(" @ ") + endpointForLog(connection->endpoint()) + QLatin1Char(')'));
    auto created = std::make_shared<S3Session>(connection, secret.value_or(QString()));
    m_sessions.insert(connection->uuid(), created);
    connection->setLastUsedAt(QDateTime::currentDateTimeUtc());
    return created;
}

QCoro::Task<std::shared_ptr<RemoteBackend>> S3ConnectionManager::connect(SavedRemoteConnection connection)
{
    QPointer<S3Connection> model = connection.s3();
    if (!model)
        throw S3Error::invalidConfiguration(QStringLiteral("this isn't an S3 connection"));
    if (std::shared_ptr<S3Session> existing = session(model->uuid()))
        co_return existing;
    const QString account = model->secretKeychainAccount();
    QPointer<S3ConnectionManager> self(this);
    const std::optional<QString> secret =
        co_await QtConcurrent::run(&ConnectionKeychain::load, account);
    if (!self || !model)
        throw RemoteError(QStringLiteral("The connection was closed."), ErrorKind::cancelled);
    co_return open(model, secret);
}

QCoro::Task<> S3ConnectionManager::disconnect(QString connectionId)
{
    const std::shared_ptr<S3Session> removed = m_sessions.take(connectionId);
    if (!removed)
        co_return;
    LOG_INFO(QStringLiteral("Closing bucket: ") + removed->displayName());
    co_await removed->disconnect();
}

QCoro::Task<> S3ConnectionManager::disconnectAll()
{
    LOG_INFO(QStringLiteral("Closing all buckets (") + QString::number(m_sessions.size())
             + QStringLiteral(" open)"));
    QPointer<S3ConnectionManager> self(this);
    // Only the sessions closed here leave the table: one opened meanwhile
    // must not be dropped without being disconnected; the loop picks it up.
    while (self && !m_sessions.isEmpty()) {
        const QString id = m_sessions.constBegin().key();
        const std::shared_ptr<S3Session> closing = m_sessions.value(id);
        co_await closing->disconnect();
        if (self && m_sessions.value(id) == closing)
            m_sessions.remove(id);
    }
}
