/*
 * Chooses the kind of backend for a saved Google Drive connection and supplies the log texts for
 * closing. A connection with a local root path becomes a desktop session at once; otherwise a web
 * session is created asynchronously.
 */
#include "services/gdrive/GoogleDriveConnectionManager.h"

#include "models/GoogleDriveConnection.h"
#include "models/SavedRemoteConnection.h"
#include "platform/AppLogger.h"
#include "services/gdrive/GoogleDriveDesktopSession.h"
#include "services/gdrive/GoogleDriveSession.h"
#include "services/remote/RemoteError.h"

#include <QPointer>

QCoro::Task<std::shared_ptr<RemoteBackend>> GoogleDriveConnectionManager::openSession(SavedRemoteConnection connection)
{
    // A QPointer turns null when the model is deleted, which can happen while the coroutine is
    // suspended.
    QPointer<GoogleDriveConnection> model = connection.googleDrive();
    if (!model)
        throw RemoteError::unsupported();
    LOG_INFO(QStringLiteral("Opening Google Drive: ") + model->name());
    if (const std::optional<QString> root = model->localRootPath())
        co_return std::shared_ptr<RemoteBackend>(std::make_shared<GoogleDriveDesktopSession>(model.data(), *root));
    std::shared_ptr<GoogleDriveSession> session = co_await GoogleDriveSession::create(model.data());
    // Checked again after the wait: the session just created belongs to a connection that may no
    // longer exist, so it is dropped here instead of being returned.
    if (!model)
        throw RemoteError(QStringLiteral("The connection was deleted while it opened."), ErrorKind::cancelled);
    co_return std::shared_ptr<RemoteBackend>(session);
}

QString GoogleDriveConnectionManager::closingText(const RemoteBackend &session) const
{
    return QStringLiteral("Closing Google Drive: ") + session.displayName();
}

QString GoogleDriveConnectionManager::closingAllText(qsizetype count) const
{
    return QStringLiteral("Closing all Google Drives (") + QString::number(count) + QStringLiteral(" open)");
}
