#pragma once

#include "models/ConnectionModel.h"

// A saved SFTP server. The key's passphrase is never kept here: it lives in
// the keychain under passphraseKeychainAccount().
class SFTPConnection : public ConnectionModel
{
    Q_OBJECT
public:
    // A new, unsaved connection with a fresh uuid, created now, never used or placed.
    SFTPConnection(const QString &name, const QString &server, qint64 port, const QString &username,
                   const std::optional<QString> &sshKeyPath);

    static const EntityDescription &entityDescription();
    const EntityDescription &entity() const override { return entityDescription(); }

    static QString passphraseKeychainAccount(const QString &uuid);
    QString passphraseKeychainAccount() const { return passphraseKeychainAccount(m_uuid); }

    QString server() const { return m_server; }
    qint64 port() const { return m_port; }
    QString username() const { return m_username; }
    std::optional<QString> sshKeyPath() const { return m_sshKeyPath; }

    void setServer(const QString &server);
    void setPort(qint64 port);
    void setUsername(const QString &username);
    void setSshKeyPath(const std::optional<QString> &sshKeyPath);

Q_SIGNALS:
    void serverChanged();
    void portChanged();
    void usernameChanged();
    void sshKeyPathChanged();

private:
    SFTPConnection();

    QString m_server;
    qint64 m_port = 0;
    QString m_username;
    std::optional<QString> m_sshKeyPath;
};
