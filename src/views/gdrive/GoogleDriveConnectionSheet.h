#pragma once

#include "services/gdrive/GoogleOAuthTokens.h"

#include <QCoroTask>
#include <QDialog>
#include <QPointer>

#include <functional>
#include <optional>

class GoogleAccountStatus;
class GoogleDriveConnection;
class GoogleDriveSignIn;
class QLineEdit;
class QPushButton;

// The edit sheet of a saved Google Drive web connection: its name and the
// Google account it signs in as. Saving writes the name and account into the
// model and a new sign-in's refresh token into the keychain.
class GoogleDriveConnectionSheet : public QDialog
{
    Q_OBJECT
public:
    using ConnectionsQuery = std::function<QList<GoogleDriveConnection *>()>;

    GoogleDriveConnectionSheet(GoogleDriveConnection *connection, ConnectionsQuery existingConnections,
                               QWidget *parent = nullptr);
    ~GoogleDriveConnectionSheet() override;

    bool canSave() const;
    bool isDuplicateName() const;
    QString defaultConnectionName(const QString &email) const;
    // The duplicate check, the model write, the keychain write, then closing.
    QCoro::Task<> save();

    GoogleDriveSignIn *signIn() const { return m_signIn; }
    QLineEdit *nameField() const { return m_name; }
    QPushButton *saveButton() const { return m_save; }
    GoogleAccountStatus *accountStatus() const { return m_status; }

private:
    void runSignIn();
    void updateSaveButton();

    QPointer<GoogleDriveConnection> m_connection;
    ConnectionsQuery m_existingConnections;
    GoogleDriveSignIn *m_signIn = nullptr;
    QLineEdit *m_name = nullptr;
    QPushButton *m_save = nullptr;
    GoogleAccountStatus *m_status = nullptr;
    int m_signInAttempt = 0;
};
