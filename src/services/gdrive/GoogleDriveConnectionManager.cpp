#include "services/gdrive/GoogleDriveConnectionManager.h"

#include "models/GoogleDriveConnection.h"
#include "models/SavedRemoteConnection.h"
#include "platform/AppLogger.h"
#include "services/gdrive/GoogleDriveDesktopSession.h"
#include "services/gdrive/GoogleDriveSession.h"
#include "services/remote/RemoteError.h"

#include <QPointer>

QCoro::Task<std::shared_ptr<RemoteBackend>> GoogleDriveConnectionManager::connect(SavedRemoteConnection connection)
{
    GoogleDriveConnection *model = connection.googleDrive();
    if (!model)
        throw RemoteError::unsupported();
    const QString uuid = model->uuid();
    if (auto open = m_sessions.value(uuid))
        co_return open;
    LOG_INFO(QStringLiteral("Opening Google Drive: ") + model->name());
    if (const std::optional<QString> root = model->localRootPath()) {
        auto session = std::make_shared<GoogleDriveDesktopSession>(model, *root);
        m_sessions.insert(uuid, session);
        model->setLastUsedAt(QDateTime::currentDateTime());
        Q_EMIT sessionsChanged();
        co_return std::shared_ptr<RemoteBackend>(session);
    }
    QPointer<GoogleDriveConnectionManager> self(this);
    QPointer<GoogleDriveConnection> guard(model);
    std::shared_ptr<GoogleDriveSession> session = co_await GoogleDriveSession::create(model);
    if (!self || !guard)
        throw RemoteError(QStringLiteral("The window was closed while the connection opened."), ErrorKind::cancelled);
    // Two opens of one connection at once end with the one session.
    if (auto open = m_sessions.value(uuid))
        co_return open;
    m_sessions.insert(uuid, session);
    guard->setLastUsedAt(QDateTime::currentDateTime());
    Q_EMIT sessionsChanged();
    co_return std::shared_ptr<RemoteBackend>(session);
}

std::shared_ptr<RemoteBackend> GoogleDriveConnectionManager::openBackend(const QString &connectionId) const
{
    return m_sessions.value(connectionId);
}

QCoro::Task<> GoogleDriveConnectionManager::disconnect(QString connectionId)
{
    const std::shared_ptr<RemoteBackend> backend = m_sessions.take(connectionId);
    if (!backend)
        co_return;
    Q_EMIT sessionsChanged();
    LOG_INFO(QStringLiteral("Closing Google Drive: ") + backend->displayName());
    co_await backend->disconnect();
}

QCoro::Task<> GoogleDriveConnectionManager::disconnectAll()
{
    LOG_INFO(QStringLiteral("Closing all Google Drives (") + QString::number(m_sessions.size())
             + QStringLiteral(" open)"));
    QPointer<GoogleDriveConnectionManager> self(this);
    // Every session removed is disconnected, also one opened while the others were closing.
    while (self && !m_sessions.isEmpty()) {
        const QHash<QString, std::shared_ptr<RemoteBackend>> open = m_sessions;
        for (const auto &backend : open)
            co_await backend->disconnect();
        if (!self)
            co_return;
        for (auto it = open.cbegin(); it != open.cend(); ++it) {
            if (m_sessions.value(it.key()) == it.value())
                m_sessions.remove(it.key());
        }
        Q_EMIT sessionsChanged();
    }
}
