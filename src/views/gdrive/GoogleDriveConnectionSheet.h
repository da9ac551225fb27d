#pragma once

#include "services/gdrive/GoogleOAuthTokens.h"

#include <QCoroTask>
#include <QDialog>
#include <QPointer>

#include <optional>

class GoogleAccountStatus;
class GoogleDriveConnection;
class GoogleDriveSignIn;
class ModelContext;
class QLineEdit;
class QPushButton;

// The sheet of a Google Drive web connection: its name and the Google
// account it signs in as. Saving writes a new sign-in's refresh token into the
// keychain and the name and account into the store; a new connection (no
// `existing`) is added to the store only then.
class GoogleDriveConnectionSheet : public QDialog
{
    Q_OBJECT
public:
    GoogleDriveConnectionSheet(ModelContext &context, GoogleDriveConnection *existing, QWidget *parent = nullptr);
    ~GoogleDriveConnectionSheet() override;

    bool canSave() const;
    bool isDuplicateName() const;
    QString defaultConnectionName(const QString &email) const;
    // The duplicate check, the keychain write, the store write, then closing.
    QCoro::Task<> save();

    GoogleDriveSignIn *signIn() const { return m_signIn; }
    QLineEdit *nameField() const { return m_name; }
    QPushButton *saveButton() const { return m_save; }
    GoogleAccountStatus *accountStatus() const { return m_status; }

private:
    void runSignIn();
    void updateSaveButton();

    ModelContext &m_context;
    QPointer<GoogleDriveConnection> m_connection;
    GoogleDriveSignIn *m_signIn = nullptr;
    QLineEdit *m_name = nullptr;
    QPushButton *m_save = nullptr;
    GoogleAccountStatus *m_status = nullptr;
    int m_signInAttempt = 0;
};
