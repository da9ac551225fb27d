#pragma once

#include "services/s3/S3Provider.h"

#include <QCoroTask>
#include <QDialog>
#include <QPointer>

#include <optional>

class ModelContext;
class QAbstractButton;
class QCheckBox;
class QFormLayout;
class QLabel;
class QLineEdit;
class QPushButton;
class S3Connection;
class SettingInfoButton;

// The form in which people create or edit a saved S3 connection: a generic
// S3-compatible endpoint, or a Cloudflare R2 account from which endpoint,
// region and addressing follow. Checks the bucket name and account ID while
// they type, refuses a name another S3 connection has, writes the model and
// puts the secret into the keychain. Never connects to the service.
class S3ConnectionSheet : public QDialog
{
    Q_OBJECT
public:
    // The sheet's state and its rules, free of widgets.
    struct Form
    {
        S3Provider provider = S3Provider::generic;
        QString name;
        QString endpoint;
        QString region = QStringLiteral("us-east-1");
        QString bucket;
        QString accessKeyId;
        QString secretAccessKey;
        bool usePathStyle = true;
        QString accountID;
        bool isEU = false;

        static Form fromConnection(const S3Connection *connection);

        std::optional<QString> bucketValidationMessage() const;
        std::optional<QString> accountIDValidationMessage() const;
        bool hasEmbeddedWhitespace() const;
        bool canSave() const;
        void providerDidChange();
        // An R2 API URL typed or pasted into the account ID field.
        void applyPastedR2URL();

        QString effectiveEndpoint() const;
        QString effectiveRegion() const;
        bool effectiveUsePathStyle() const;
    };

    // Edits `existing` when given, else creates a connection in `context`.
    S3ConnectionSheet(ModelContext &context, S3Connection *existing, QWidget *parent = nullptr);

    const Form &form() const { return m_form; }
    QPushButton *confirmButton() const { return m_confirm; }
    QLineEdit *nameField() const { return m_name; }
    // Fills the secret field from the keychain (editing only); the sheet starts it when shown.
    QCoro::Task<> loadStoredSecret();
    // Saves and closes; stays open, having said why, when the name is taken
    // or the keychain or the store refuses the connection.
    QCoro::Task<> save();

Q_SIGNALS:
    // After a save that wrote the keychain and the store, once the sheet has closed.
    void saved();

protected:
    void showEvent(QShowEvent *event) override;

private:
    void buildForm();
    void readWidgets();
    void refresh();
    void setProvider(S3Provider provider);

    ModelContext &m_context;
    QPointer<S3Connection> m_existing;
    Form m_form;
    bool m_secretLoaded = false;
    bool m_refreshing = false;

    QFormLayout *m_layout = nullptr;
    QList<QAbstractButton *> m_pills;
    QLineEdit *m_name = nullptr;
    QLineEdit *m_endpoint = nullptr;
    QLineEdit *m_region = nullptr;
    QLineEdit *m_accountID = nullptr;
    QLabel *m_accountMessage = nullptr;
    QLineEdit *m_bucket = nullptr;
    QLabel *m_bucketLabel = nullptr;
    QLabel *m_bucketMessage = nullptr;
    QLineEdit *m_accessKeyId = nullptr;
    QLineEdit *m_secret = nullptr;
    QList<SettingInfoButton *> m_r2KeyInfos;
    QCheckBox *m_pathStyle = nullptr;
    QWidget *m_pathStyleRow = nullptr;
    QPushButton *m_confirm = nullptr;
};
