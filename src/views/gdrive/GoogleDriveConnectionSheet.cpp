#include "views/gdrive/GoogleDriveConnectionSheet.h"

#include "models/GoogleDriveConnection.h"
#include "platform/AlertPresenter.h"
#include "platform/AppError.h"
#include "platform/AppLogger.h"
#include "platform/DetachedTask.h"
#include "services/gdrive/GoogleDriveSignIn.h"
#include "services/remote/ConnectionKeychain.h"
#include "views/gdrive/ConnectionSheetParts.h"
#include "views/gdrive/GoogleAccountStatus.h"

#include <QCoroFuture>
#include <QDialogButtonBox>
#include <QFormLayout>
#include <QFrame>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QVBoxLayout>
#include <QtConcurrent>

namespace {

const QString infoText = QStringLiteral(
    "Signing in opens Google's own sign-in page. Corvanthel never sees your password.\n\nThe sign-in is kept in "
    "your computer's keychain and only ever sent to Google. Deleting this connection removes it; you can also "
    "revoke Corvanthel's access from your Google account settings.");


}

GoogleDriveConnectionSheet::GoogleDriveConnectionSheet(GoogleDriveConnection *connection,
                                                       ConnectionsQuery existingConnections, QWidget *parent)
    : QDialog(parent)
    , m_connection(connection)
    , m_existingConnections(std::move(existingConnections))
    , m_signIn(new GoogleDriveSignIn(this))
{
    setWindowTitle(QStringLiteral("Edit Connection"));
    setWindowModality(Qt::WindowModal);
    setFixedWidth(480);
    auto *column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);

    column->addWidget(ConnectionSheetParts::title(QStringLiteral("Edit Connection"), this));
    column->addWidget(ConnectionSheetParts::divider(this));

    auto *formHost = new QWidget(this);
    auto *form = new QFormLayout(formHost);
    form->setContentsMargins(16, 12, 16, 12);
    m_name = new QLineEdit(formHost);
    form->addRow(QStringLiteral("Name:"), m_name);
    QWidget *accountLabel = ConnectionSheetParts::labelWithInfo(QStringLiteral("Account:"), infoText, formHost);
    m_status = new GoogleAccountStatus(m_signIn, [this] { runSignIn(); }, formHost);
    form->addRow(accountLabel, m_status);
    column->addWidget(formHost);
    column->addWidget(ConnectionSheetParts::divider(this));

    auto *cancel = new QPushButton(QStringLiteral("Cancel"), this);
    m_save = new QPushButton(QStringLiteral("Save"), this);
    m_save->setDefault(true);
    column->addLayout(ConnectionSheetParts::buttonRow(cancel, m_save));

    connect(cancel, &QPushButton::clicked, this, &QDialog::reject);
    connect(m_save, &QPushButton::clicked, this,
            [this] { startDetached(save(), QStringLiteral("Saving the Google Drive connection"), {.window = this}); });
    connect(m_name, &QLineEdit::textChanged, this, &GoogleDriveConnectionSheet::updateSaveButton);
    connect(m_signIn, &GoogleDriveSignIn::changed, this, &GoogleDriveConnectionSheet::updateSaveButton);

    // The saved name and account; the stored refresh token stays where it is.
    // A new connection has no account yet and offers the first sign-in.
    if (m_connection) {
        m_name->setText(m_connection->name());
        if (!m_connection->accountEmail().isEmpty())
            m_signIn->setAccount(GoogleDriveAccount{m_connection->accountEmail(), m_connection->accountName()});
    }
    updateSaveButton();
}

GoogleDriveConnectionSheet::~GoogleDriveConnectionSheet()
{
    // Closing the sheet ends a sign-in that still waits for the browser.
    m_signIn->cancel();
}

bool GoogleDriveConnectionSheet::canSave() const
{
    return !m_name->text().trimmed().isEmpty() && m_signIn->account() && !m_signIn->isSigningIn();
}

void GoogleDriveConnectionSheet::updateSaveButton()
{
    m_save->setEnabled(canSave());
}

bool GoogleDriveConnectionSheet::isDuplicateName() const
{
    const QString typed = m_name->text().trimmed().toLower();
    const QString ownUuid = m_connection ? m_connection->uuid() : QString();
    for (GoogleDriveConnection *other : m_existingConnections()) {
        if (other->name().toLower() == typed && other->uuid() != ownUuid)
            return true;
    }
    return false;
}

QString GoogleDriveConnectionSheet::defaultConnectionName(const QString &email) const
{
    const QString plain = QStringLiteral("Google Drive");
    for (GoogleDriveConnection *other : m_existingConnections()) {
        if (QLocale().toLower(other->name()) == QLocale().toLower(plain))
            return plain + QStringLiteral(" (") + email + QLatin1Char(')');
    }
    return plain;
}

void GoogleDriveConnectionSheet::runSignIn()
{
    ++m_signInAttempt;
    m_signIn->cancel();
    const int attempt = m_signInAttempt;
    QPointer<GoogleDriveConnectionSheet> self(this);
    auto run = [](QPointer<GoogleDriveConnectionSheet> sheet, int attempt) -> QCoro::Task<> {
        GoogleDriveSignIn *signIn = sheet->m_signIn;
        std::optional<QString> hint;
        if (signIn->account())
            hint = signIn->account()->email;
        const bool signedIn = co_await signIn->signIn(hint);
        // A cancelled or failed attempt leaves the sheet as it was, name included.
        if (!signedIn || !sheet || sheet->m_signInAttempt != attempt)
            co_return;
        if (sheet->m_name->text().trimmed().isEmpty() && signIn->account())
            sheet->m_name->setText(sheet->defaultConnectionName(signIn->account()->email));
    };
    startDetached(run(self, attempt), QStringLiteral("Signing in to Google"), {.window = this});
}

QCoro::Task<> GoogleDriveConnectionSheet::save()
{
    const std::optional<GoogleDriveAccount> account = m_signIn->account();
    if (!account || !m_connection)
        co_return;
    QPointer<GoogleDriveConnectionSheet> self(this);
    const QString name = m_name->text().trimmed();
    if (isDuplicateName()) {
        AlertRequest request;
        request.messageText = QStringLiteral("Duplicate Name");
        request.informativeText = QStringLiteral("A connection named \"") + name
            + QStringLiteral("\" already exists. Please choose a different name.");
        request.buttons = QStringList{QStringLiteral("OK")};
        co_await AlertPresenter::current().showAlert(request, this);
        co_return;
    }
    // The new refresh token first: a sign-in that cannot be kept must not
    // leave the connection pointing at the new account without it.
    if (const std::optional<QString> token = m_signIn->pendingRefreshToken()) {
        const QString keychainAccount = m_connection->tokenKeychainAccount();
        QFuture<std::optional<QString>> saving = QtConcurrent::run(&ConnectionKeychain::trySave, *token, keychainAccount);
        const std::optional<QString> failure = co_await saving;
        if (!self || !self->m_connection)
            co_return;
        if (failure) {
            AlertRequest request;
            request.messageText = QStringLiteral("The sign-in couldn't be saved");
            request.informativeText = *failure;
            request.buttons = QStringList{QStringLiteral("OK")};
            co_await AlertPresenter::current().showAlert(request, this);
            co_return;
        }
    }
    m_connection->setName(name);
    m_connection->setAccountEmail(account->email);
    m_connection->setAccountName(account->displayName);
    LOG_INFO(QStringLiteral("Connection updated: ") + name + QStringLiteral(" (Google Drive)"));
    accept();
}
