/*
 * Builds the form for a saved SFTP connection, fills it when it is shown and hands the typed
 * values on to be stored. Showing the sheet reads the key list first and then loads the record
 * being edited, because the stored key is looked up in that list. Edits to the text fields and the
 * key choice run one validity check, which decides whether the save button is enabled. Saving
 * bundles copies of the fields and a few callbacks into a ConnectionEditing::Edit, and
 * ConnectionSheetParts carries it out. The waits are coroutines, so the dialog may be gone when
 * one resumes.
 */
#include "views/remote/SFTPConnectionSheet.h"

#include "models/ModelContext.h"
#include "models/SFTPConnection.h"
#include "platform/DetachedTask.h"
#include "services/remote/ConnectionEditing.h"
#include "services/sftp/SSHClient.h"
#include "services/sftp/SSHKeyService.h"
#include "views/gdrive/ConnectionSheetParts.h"
#include "views/widgets/SecondaryLabel.h"

#include <QComboBox>
#include <QFileInfo>
#include <QFormLayout>
#include <QFrame>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QSpinBox>
#include <QVBoxLayout>

namespace {

QFrame *divider(QWidget *parent)
{
    auto *line = new QFrame(parent);
    line->setFrameShape(QFrame::HLine);
    line->setFrameShadow(QFrame::Sunken);
    return line;
}

} // namespace

// The existing connection only changes the title and the button text here; its values arrive in
// showEvent. The key box also stays empty until then.
SFTPConnectionSheet::SFTPConnectionSheet(ModelContext &context, SFTPConnection *existingConnection, QWidget *parent)
    : QDialog(parent)
    , m_context(context)
    , m_existingConnection(existingConnection)
    , m_keyService(new SSHKeyService(this))
{
    setWindowModality(Qt::WindowModal);
    setFixedWidth(400);
    auto *layout = new QVBoxLayout(this);

    auto *title = new QLabel(existingConnection ? tr("Edit Connection") : tr("New SFTP Connection"), this);
    QFont headline = title->font();
    headline.setBold(true);
    title->setFont(headline);
    layout->addWidget(title);
    layout->addWidget(divider(this));

    auto *form = new QFormLayout;
    m_name = new QLineEdit(this);
    m_name->setObjectName(QStringLiteral("name"));
    m_server = new QLineEdit(this);
    m_server->setObjectName(QStringLiteral("server"));
    m_port = new QSpinBox(this);
    m_port->setObjectName(QStringLiteral("port"));
    // A QSpinBox stops at 99 by default, so without this range a stored port such as 2222 would be
    // cut down when loadExisting sets it. The range is also why isValid has no port check.
    m_port->setRange(1, 65535);
    m_port->setValue(22);
    m_username = new QLineEdit(this);
    m_username->setObjectName(QStringLiteral("username"));
    m_key = new QComboBox(this);
    m_key->setObjectName(QStringLiteral("key"));
    m_noKeysNote = new SecondaryLabel(tr("No SSH keys found in ~/.ssh/"), this);
    m_noKeysNote->setObjectName(QStringLiteral("noKeysNote"));
    m_noKeysNote->hide();
    m_loginNote = new SecondaryLabel(tr("User names and servers cannot begin with \"-\" or contain spaces."), this);
    m_loginNote->setObjectName(QStringLiteral("loginNote"));
    m_loginNote->setWordWrap(true);
    m_loginNote->hide();
    m_passphrase = new QLineEdit(this);
    m_passphrase->setObjectName(QStringLiteral("passphrase"));
    m_passphrase->setEchoMode(QLineEdit::Password);
    form->addRow(tr("Name:"), m_name);
    form->addRow(tr("Server:"), m_server);
    form->addRow(tr("Port:"), m_port);
    form->addRow(tr("Username:"), m_username);
    form->addRow(QString(), m_loginNote);
    form->addRow(tr("SSH Key:"), m_key);
    form->addRow(QString(), m_noKeysNote);
    form->addRow(tr("Key Passphrase:"), m_passphrase);
    layout->addLayout(form);
    layout->addWidget(divider(this));

    auto *buttons = new QHBoxLayout;
    auto *cancel = new QPushButton(tr("Cancel"), this);
    cancel->setObjectName(QStringLiteral("cancel"));
    m_saveButton = new QPushButton(existingConnection ? tr("Save") : tr("Add"), this);
    m_saveButton->setObjectName(QStringLiteral("save"));
    m_saveButton->setDefault(true);
    buttons->addWidget(cancel);
    buttons->addStretch();
    buttons->addWidget(m_saveButton);
    layout->addLayout(buttons);

    connect(cancel, &QPushButton::clicked, this, &QDialog::reject);
    connect(m_saveButton, &QPushButton::clicked, this,
            [this] { startDetached(save(), QStringLiteral("Saving an SFTP connection"), {QStringLiteral("Save Failed"), this}); });
    // textChanged also fires for setText, so the values loadExisting fills in update the button
    // just as typing does.
    for (QLineEdit *field : {m_name, m_server, m_username, m_passphrase})
        connect(field, &QLineEdit::textChanged, this, &SFTPConnectionSheet::updateValidity);
    connect(m_key, &QComboBox::currentIndexChanged, this, &SFTPConnectionSheet::updateValidity);
    // Nothing has been typed yet, so this first call leaves the button disabled.
    updateValidity();
}

SFTPConnectionSheet::~SFTPConnectionSheet() = default;

void SFTPConnectionSheet::showEvent(QShowEvent *event)
{
    QDialog::showEvent(event);
    // The key list is read afresh each time the sheet appears.
    const QString chosen = m_key->currentData().toString();
    m_keyService->loadKeys();
    m_hasLoadedKeys = true;
    // Signals stay blocked while the list is emptied and refilled, so updateValidity does not run
    // on a half-built list.
    m_key->blockSignals(true);
    m_key->clear();
    // The placeholder carries an empty path, which isValid refuses, so leaving it selected keeps
    // the button off.
    m_key->addItem(tr("Select a key..."), QString());
    for (const SSHKey &key : m_keyService->availableKeys())
        m_key->addItem(key.name, key.path.toLocalFile());
    // findData gives -1 when the earlier choice is no longer listed; max turns that into 0, the
    // placeholder.
    m_key->setCurrentIndex(std::max(0, m_key->findData(chosen)));
    m_key->blockSignals(false);
    m_noKeysNote->setVisible(m_keyService->availableKeys().isEmpty());
    // Must follow the refill above: loadExisting searches the list for the stored key and may
    // append to it.
    startDetached(loadExisting(), QStringLiteral("Loading an SFTP connection"), {QStringLiteral("Load Failed"), this});
}

// Sets all fields but the passphrase at once; that one follows when the keychain answers. Does
// nothing for a new connection.
QCoro::Task<> SFTPConnectionSheet::loadExisting()
{
    if (!m_existingConnection)
        co_return;
    // Taken before the wait, since the sheet can be destroyed during it; members may be touched
    // afterwards only if this is still set.
    QPointer<SFTPConnectionSheet> self(this);
    SFTPConnection *connection = m_existingConnection;
    m_name->setText(connection->name());
    m_server->setText(connection->server());
    m_port->setValue(int(connection->port()));
    m_username->setText(connection->username());
    const QString keyPath = connection->sshKeyPath().value_or(QString());
    int index = m_key->findData(keyPath);
    if (index < 0 && !keyPath.isEmpty()) {
        // A key that has left ~/.ssh stays chosen until another one is.
        m_key->addItem(QFileInfo(keyPath).fileName(), keyPath);
        // With the placeholder and two keys listed, the added item makes the count 4 and its index
        // 3.
        index = m_key->count() - 1;
    }
    m_key->setCurrentIndex(std::max(0, index));
    // The account is read from the record before the wait, and the raw connection pointer is not
    // used after it.
    QCoro::Task<std::optional<QString>> loading = ConnectionEditing::storedSecret(connection->passphraseKeychainAccount());
    const std::optional<QString> passphrase = co_await std::move(loading);
    if (self && passphrase)
        m_passphrase->setText(*passphrase);
}

// The name is trimmed first, so spaces alone count as empty, while server and username are tested
// exactly as typed. A key and a passphrase are both required.
bool SFTPConnectionSheet::isValid() const
{
    return !ConnectionEditing::trimmedName(m_name->text()).isEmpty() && SSHClient::isSafeLoginPart(m_server->text())
        && SSHClient::isSafeLoginPart(m_username->text()) && !m_key->currentData().toString().isEmpty()
        && !m_passphrase->text().isEmpty();
}

void SFTPConnectionSheet::updateValidity()
{
    // An empty field is not called wrong: it keeps the button off through isValid but does not
    // bring up the note.
    const auto refused = [](const QString &text) { return !text.isEmpty() && !SSHClient::isSafeLoginPart(text); };
    m_loginNote->setVisible(refused(m_server->text()) || refused(m_username->text()));
    m_saveButton->setEnabled(isValid());
}

// Passes the edited record along, so a connection that keeps its own name is not taken for a
// duplicate.
bool SFTPConnectionSheet::isDuplicateName() const
{
    return ConnectionEditing::isDuplicateName(m_context, ConnectionType::sftp, m_name->text(), m_existingConnection);
}

QCoro::Task<> SFTPConnectionSheet::save()
{
    // Checked again because save() is public and can be called without the button.
    if (!isValid())
        co_return;
    QPointer<SFTPConnectionSheet> self(this);
    const QString server = m_server->text();
    const qint64 port = m_port->value();
    const QString username = m_username->text();
    const QString keyPath = m_key->currentData().toString();

    ConnectionEditing::Edit edit;
    edit.kind = ConnectionType::sftp;
    edit.existing = m_existingConnection;
    // A blank record to start from; apply then overwrites server, port, username and key path,
    // while the name travels separately in typedName.
    edit.create = [] { return std::make_unique<SFTPConnection>(QString(), QString(), 22, QString(), std::nullopt); };
    edit.typedName = m_name->text();
    // Captures copies, so it needs no widget when it runs. The cast holds because kind, create and
    // existing all concern SFTPConnection.
    edit.apply = [server, port, username, keyPath](ConnectionModel &record) {
        auto &connection = static_cast<SFTPConnection &>(record);
        connection.setServer(server);
        connection.setPort(port);
        connection.setUsername(username);
        connection.setSshKeyPath(keyPath);
    };
    edit.secret = m_passphrase->text();
    // Given as a function because a new connection has no record yet whose account could be asked
    // for.
    edit.secretAccount = [](const ConnectionModel &record) {
        return static_cast<const SFTPConnection &>(record).passphraseKeychainAccount();
    };
    // Gives, for example, " (ann@nas:2222)"; the passphrase is left out of the log.
    edit.logDetail = [](const ConnectionModel &record) {
        const auto &connection = static_cast<const SFTPConnection &>(record);
        return QStringLiteral(" (") + connection.username() + u'@' + connection.server() + u':'
            + QString::number(connection.port()) + u')';
    };
    // Unlike the values copied above, the validity callback reads the fields as they are at the
    // moment it is called.
    QCoro::Task<bool> saving =
        ConnectionSheetParts::saveAndClose(self.data(), m_context, std::move(edit), m_saveButton, [this] { return isValid(); });
    co_await std::move(saving);
}
