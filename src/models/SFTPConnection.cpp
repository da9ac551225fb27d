/*
 * Holds the settings of a saved SFTP server. The entity description ties each attribute name to
 * its member, including those inherited from ConnectionModel, and its factory makes the blank
 * object to be filled. Each setter passes its field, the new value and the matching change signal
 * to assign.
 */
#include "models/SFTPConnection.h"

SFTPConnection::SFTPConnection() = default;

SFTPConnection::SFTPConnection(const QString &name, const QString &server, qint64 port, const QString &username,
                               const std::optional<QString> &sshKeyPath)
    : ConnectionModel(name)
    , m_server(server)
    , m_port(port)
    , m_username(username)
    , m_sshKeyPath(sshKeyPath)
{
}

const EntityDescription &SFTPConnection::entityDescription()
{
    using C = SFTPConnection;
    // Built on the first call and shared from then on. A new persistent field needs its own line
    // here. The factory uses new because the default constructor is private.
    static const EntityDescription description{
        QStringLiteral("SFTPConnection"),
        {
            attribute("uuid", &C::m_uuid, {.unique = true}),
            attribute("name", &C::m_name),
            attribute("server", &C::m_server),
            attribute("port", &C::m_port),
            attribute("username", &C::m_username),
            attribute("sshKeyPath", &C::m_sshKeyPath),
            attribute("createdAt", &C::m_createdAt),
            attribute("lastUsedAt", &C::m_lastUsedAt),
            attribute("sortIndex", &C::m_sortIndex),
        },
        [] { return std::unique_ptr<PersistentModel>(new SFTPConnection); },
    };
    return description;
}

QString SFTPConnection::passphraseKeychainAccount(const QString &uuid)
{
    // Built from the uuid alone, so changing the name, server or key path keeps the same keychain
    // entry.
    return QStringLiteral("sftp-passphrase-") + uuid;
}

void SFTPConnection::setServer(const QString &server)
{
    assign(m_server, server, &SFTPConnection::serverChanged);
}
void SFTPConnection::setPort(qint64 port)
{
    assign(m_port, port, &SFTPConnection::portChanged);
}
void SFTPConnection::setUsername(const QString &username)
{
    assign(m_username, username, &SFTPConnection::usernameChanged);
}
void SFTPConnection::setSshKeyPath(const std::optional<QString> &sshKeyPath)
{
    assign(m_sshKeyPath, sshKeyPath, &SFTPConnection::sshKeyPathChanged);
}
