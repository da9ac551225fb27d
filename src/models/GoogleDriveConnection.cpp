#include "models/GoogleDriveConnection.h"

GoogleDriveConnection::GoogleDriveConnection() = default;

GoogleDriveConnection::GoogleDriveConnection(const QString &name, const QString &accountEmail,
                                             const QString &accountName, const std::optional<QString> &localRootPath)
    : ConnectionModel(name)
    , m_accountEmail(accountEmail)
    , m_accountName(accountName)
    , m_localRootPath(localRootPath)
{
}

const EntityDescription &GoogleDriveConnection::entityDescription()
{
    using C = GoogleDriveConnection;
    static const EntityDescription description{
        QStringLiteral("GoogleDriveConnection"),
        {
            attribute("uuid", &C::m_uuid, {.unique = true}),
            attribute("name", &C::m_name),
            attribute("accountEmail", &C::m_accountEmail),
            attribute("accountName", &C::m_accountName),
            attribute("createdAt", &C::m_createdAt),
            attribute("lastUsedAt", &C::m_lastUsedAt),
            attribute("sortIndex", &C::m_sortIndex),
            attribute("localRootPath", &C::m_localRootPath),
        },
        [] { return std::unique_ptr<PersistentModel>(new GoogleDriveConnection); },
    };
    return description;
}

QString GoogleDriveConnection::tokenKeychainAccount(const QString &uuid)
{
    return QStringLiteral("gdrive-token-") + uuid;
}

void GoogleDriveConnection::setAccountEmail(const QString &accountEmail)
{
    assign(m_accountEmail, accountEmail, &GoogleDriveConnection::accountEmailChanged);
}
void GoogleDriveConnection::setAccountName(const QString &accountName)
{
    assign(m_accountName, accountName, &GoogleDriveConnection::accountNameChanged);
}
void GoogleDriveConnection::setLocalRootPath(const std::optional<QString> &localRootPath)
{
    assign(m_localRootPath, localRootPath, &GoogleDriveConnection::localRootPathChanged);
}
