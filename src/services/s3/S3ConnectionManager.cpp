/*
 * Opens the session behind a saved S3 connection and words the log lines for opening and closing.
 * openSession fetches the secret on another thread, checks that the connection is still there,
 * logs the bucket, and passes model and secret to a new S3Session.
 */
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
    // The last "@" before the path, so a password that itself holds an "@" is cut out whole.
    const qsizetype at = endpoint.lastIndexOf(QLatin1Char('@'), authorityEnd - 1);
    if (at < authorityStart)
        return endpoint;
    return endpoint.left(authorityStart) + endpoint.mid(at + 1);
}

QCoro::Task<std::shared_ptr<RemoteBackend>> S3ConnectionManager::openSession(SavedRemoteConnection connection)
{
    // The model can be deleted while the keychain is read; the QPointer then turns null, which the
    // second check relies on.
    QPointer<S3Connection> model = connection.s3();
    if (!model)
        throw S3Error::invalidConfiguration(QStringLiteral("this isn't an S3 connection"));
    QFuture<std::optional<QString>> reading = QtConcurrent::run(&ConnectionKeychain::load, model->secretKeychainAccount());
    const std::optional<QString> secret = co_await reading;
    if (!model)
        throw RemoteError(QStringLiteral("The connection was deleted while it opened."), ErrorKind::cancelled);
    LOG_INFO(QStringLiteral("Opening bucket: ") + model->name() + QStringLiteral(" (") + model->bucket()
             + QStringLiteral(" @ ") + endpointForLog(model->endpoint()) + QLatin1Char(')'));
    // A keychain without a secret doesn't stop the opening: the session gets an empty one.
    co_return std::shared_ptr<RemoteBackend>(std::make_shared<S3Session>(model.data(), secret.value_or(QString())));
}

QString S3ConnectionManager::closingText(const RemoteBackend &session) const
{
    return QStringLiteral("Closing bucket: ") + session.displayName();
}

QString S3ConnectionManager::closingAllText(qsizetype count) const
{
    return QStringLiteral("Closing all buckets (") + QString::number(count) + QStringLiteral(" open)");
}
