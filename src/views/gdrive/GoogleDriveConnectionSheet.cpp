/*
 * Lets the user name a Google Drive connection and sign in its account, then saves both. The
 * GoogleDriveSignIn object holds the account being edited: runSignIn() starts a sign-in on it, its
 * changed signal updates the Save button, and save() reads the account and any pending token from
 * it. save() packs these into an Edit for ConnectionSheetParts::saveAndClose(). Until then the
 * connection passed in is only read, so Cancel leaves it as it was.
 */
#include "views/gdrive/GoogleDriveConnectionSheet.h"

#include "models/GoogleDriveConnection.h"
#include "models/ModelContext.h"
#include "platform/DetachedTask.h"
#include "services/gdrive/GoogleDriveSignIn.h"
#include "services/remote/ConnectionEditing.h"
#include "views/gdrive/ConnectionSheetParts.h"
#include "views/gdrive/GoogleAccountStatus.h"

#include <QDialogButtonBox>
#include <QFormLayout>
#include <QFrame>
#include <QLabel>
#include <QLineEdit>
#include <QLocale>
#include <QPushButton>
#include <QVBoxLayout>

namespace {

const QString infoText = QStringLiteral(
    "Signing in opens Google's own sign-in page. Corvanthel never sees your password.\n\nThe sign-in is kept in "
    "your computer's keychain and only ever sent to Google. Deleting this connection removes it; you can also "
    "revoke Corvanthel's access from your Google account settings.");


}

// `existing` may be null, which means a new connection. The context is kept by reference and must
// outlive the sheet.
GoogleDriveConnectionSheet::GoogleDriveConnectionSheet(ModelContext &context, GoogleDriveConnection *existing,
                                                       QWidget *parent)
    : QDialog(parent)
    , m_context(context)
    , m_connection(existing)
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
    // The name and the sign-in state are what canSave() depends on, so both signals lead to the
    // same slot.
    connect(m_name, &QLineEdit::textChanged, this, &GoogleDriveConnectionSheet::updateSaveButton);
    connect(m_signIn, &GoogleDriveSignIn::changed, this, &GoogleDriveConnectionSheet::updateSaveButton);

    // The saved name and account; the stored refresh token stays where it is.
    // A new connection has no account yet and offers the first sign-in.
    if (m_connection) {
        m_name->setText(m_connection->name());
        if (!m_connection->accountEmail().isEmpty())
            m_signIn->setAccount(GoogleDriveAccount{m_connection->accountEmail(), m_connection->accountName()});
    }
    // Needed for a new connection, where nothing above has changed the name or account and so
    // neither signal has set the button.
    updateSaveButton();
}

GoogleDriveConnectionSheet::~GoogleDriveConnectionSheet()
{
    // Closing the sheet ends a sign-in that still waits for the browser.
    m_signIn->cancel();
}

// A running sign-in blocks saving even when an account is shown, because that is still the earlier
// account. A duplicate name does not switch the button off.
bool GoogleDriveConnectionSheet::canSave() const
{
    return !ConnectionEditing::trimmedName(m_name->text()).isEmpty() && m_signIn->account() && !m_signIn->isSigningIn();
}

void GoogleDriveConnectionSheet::updateSaveButton()
{
    m_save->setEnabled(canSave());
}

bool GoogleDriveConnectionSheet::isDuplicateName() const
{
    return ConnectionEditing::isDuplicateName(m_context, ConnectionType::googleDrive, m_name->text(), m_connection);
}

// If a connection is already called "google drive" in whatever letter case, the email is added in
// brackets; otherwise the plain name is returned. The bracketed name is not compared with the
// others in turn.
QString GoogleDriveConnectionSheet::defaultConnectionName(const QString &email) const
{
    const QString plain = QStringLiteral("Google Drive");
    for (GoogleDriveConnection *other : m_context.fetch<GoogleDriveConnection>()) {
        if (QLocale().toLower(other->name()) == QLocale().toLower(plain))
            return plain + QStringLiteral(" (") + email + QLatin1Char(')');
    }
    return plain;
}

void GoogleDriveConnectionSheet::runSignIn()
{
    // Raised before cancel(), so an earlier attempt that resumes because of it already finds a
    // newer number and leaves the name alone.
    ++m_signInAttempt;
    m_signIn->cancel();
    const int attempt = m_signInAttempt;
    QPointer<GoogleDriveConnectionSheet> self(this);
    // The lambda captures nothing and takes its values as parameters, which are copied into the
    // coroutine's frame. Captures would live in the lambda object, which is gone once runSignIn()
    // returns while the coroutine is still waiting.
    auto run = [](QPointer<GoogleDriveConnectionSheet> sheet, int attempt) -> QCoro::Task<> {
        GoogleDriveSignIn *signIn = sheet->m_signIn;
        std::optional<QString> hint;
        // An account already shown goes along as a hint for the sign-in.
        if (signIn->account())
            hint = signIn->account()->email;
        QCoro::Task<bool> signingIn = signIn->signIn(hint);
        co_await std::move(signingIn);
        // Whatever the outcome, a cleared name gets the default of the
        // account shown, which after a cancel or a failure is the earlier one.
        if (!sheet || sheet->m_signInAttempt != attempt)
            co_return;
        // A name the user has typed is kept; only an empty or blank one is filled in.
        if (ConnectionEditing::trimmedName(sheet->m_name->text()).isEmpty() && signIn->account())
            sheet->m_name->setText(sheet->defaultConnectionName(signIn->account()->email));
    };
    startDetached(run(self, attempt), QStringLiteral("Signing in to Google"), {.window = this});
}

QCoro::Task<> GoogleDriveConnectionSheet::save()
{
    // Copied up front, so the record gets the account that was checked here even if the sign-in
    // state changes during the save.
    const std::optional<GoogleDriveAccount> account = m_signIn->account();
    // Repeats the button's condition for callers that reach save() without it.
    if (!account || !canSave())
        co_return;
    QPointer<GoogleDriveConnectionSheet> self(this);
    ConnectionEditing::Edit edit;
    edit.kind = ConnectionType::googleDrive;
    edit.existing = m_connection;
    edit.create = [] { return std::make_unique<GoogleDriveConnection>(QString(), QString(), QString()); };
    edit.typedName = m_name->text();
    edit.quotesTrimmedName = true;
    edit.apply = [account](ConnectionModel &record) {
        // The cast relies on the record being of the type that edit.kind and edit.create name.
        auto &connection = static_cast<GoogleDriveConnection &>(record);
        connection.setAccountEmail(account->email);
        connection.setAccountName(account->displayName);
    };
    // Only a sign-in made in this sheet brings a token; otherwise the stored one stays.
    edit.secret = m_signIn->pendingRefreshToken();
    edit.secretAccount = [](const ConnectionModel &record) {
        return static_cast<const GoogleDriveConnection &>(record).tokenKeychainAccount();
    };
    edit.logDetail = [](const ConnectionModel &) { return QStringLiteral(" (Google Drive)"); };
    // The lambda may capture `this` because saveAndClose() calls it only after finding the sheet
    // still there.
    QCoro::Task<bool> saving =
        ConnectionSheetParts::saveAndClose(self.data(), m_context, std::move(edit), m_save, [this] { return canSave(); });
    co_await std::move(saving);
}
