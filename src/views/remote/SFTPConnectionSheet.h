#pragma once

#include <QCoroTask>
#include <QDialog>
#include <QPointer>

class ModelContext;
class QComboBox;
class QLabel;
class QLineEdit;
class QPushButton;
class QSpinBox;
class SFTPConnection;
class SSHKeyService;

// The form that creates a saved SFTP connection or edits one. It writes the
// model into the store and the key passphrase into the keychain; it never
// connects. A window-modal dialog on the connection picker's window.
class SFTPConnectionSheet : public QDialog
{
    Q_OBJECT
public:
    SFTPConnectionSheet(ModelContext &context, SFTPConnection *existingConnection, QWidget *parent = nullptr);
    ~SFTPConnectionSheet() override;

    // Whether Add/Save is possible with what is typed now.
    bool isValid() const;
    // Whether another saved SFTP connection has the name, in any letter case.
    bool isDuplicateName() const;
    QLineEdit *nameField() const { return m_name; }

    // Saves and closes; stays open, having said why, on a duplicate name or
    // a keychain or store that would not take the connection. Ends when the
    // sheet has settled.
    QCoro::Task<> save();

protected:
    void showEvent(QShowEvent *event) override;

private:
    QCoro::Task<> loadExisting();
    void updateValidity();

    ModelContext &m_context;
    QPointer<SFTPConnection> m_existingConnection;
    SSHKeyService *m_keyService;
    bool m_hasLoadedKeys = false;

    QLineEdit *m_name;
    QLineEdit *m_server;
    QSpinBox *m_port;
    QLineEdit *m_username;
    QComboBox *m_key;
    QLabel *m_noKeysNote;
    QLabel *m_loginNote;
    QLineEdit *m_passphrase;
    QPushButton *m_saveButton;
};
