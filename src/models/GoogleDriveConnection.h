#pragma once

#include "models/ConnectionModel.h"

// A saved Google Drive account: through the web API, or, when localRootPath
// is present, through the Drive for desktop folder at that path. A web
// connection's refresh token is never kept here: it lives in the keychain
// under tokenKeychainAccount(); a Drive for desktop connection has no secret.
class GoogleDriveConnection : public ConnectionModel
{
    Q_OBJECT
public:
    // A new, unsaved connection with a fresh uuid, created now, never used or placed.
    GoogleDriveConnection(const QString &name, const QString &accountEmail, const QString &accountName,
                          const std::optional<QString> &localRootPath = std::nullopt);

    static const EntityDescription &entityDescription();
    const EntityDescription &entity() const override { return entityDescription(); }

    static QString tokenKeychainAccount(const QString &uuid);
    QString tokenKeychainAccount() const { return tokenKeychainAccount(m_uuid); }

    QString accountEmail() const { return m_accountEmail; }
    QString accountName() const { return m_accountName; }
    std::optional<QString> localRootPath() const { return m_localRootPath; }

    void setAccountEmail(const QString &accountEmail);
    void setAccountName(const QString &accountName);
    void setLocalRootPath(const std::optional<QString> &localRootPath);

Q_SIGNALS:
    void accountEmailChanged();
    void accountNameChanged();
    void localRootPathChanged();

private:
    GoogleDriveConnection();

    QString m_accountEmail;
    QString m_accountName;
    std::optional<QString> m_localRootPath;
};
