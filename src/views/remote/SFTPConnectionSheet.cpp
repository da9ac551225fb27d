#include "views/remote/SFTPConnectionSheet.h"

#include "models/ModelContext.h"
#include "models/SFTPConnection.h"
#include "platform/AlertPresenter.h"
#include "platform/AppLogger.h"
#include "platform/DetachedTask.h"
#include "platform/Keychain.h"
#include "services/remote/ConnectionKeychain.h"
#include "services/sftp/SSHClient.h"
#include "services/sftp/SSHKeyService.h"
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

QString loginText(const QString &name, const QString &username, const QString &server, qint64 port)
{
    return name + QStringLiteral(" (") + username + u'@' + server + u':' + QString::number(port) + u')';
}

} // namespace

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
    for (QLineEdit *field : {m_name, m_server, m_username, m_passphrase})
        connect(field, &QLineEdit::textChanged, this, &SFTPConnectionSheet::updateValidity);
    connect(m_key, &QComboBox::currentIndexChanged, this, &SFTPConnectionSheet::updateValidity);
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
    m_key->blockSignals(true);
    m_key->clear();
    m_key->addItem(tr("Select a key..."), QString());
    for (const SSHKey &key : m_keyService->availableKeys())
        m_key->addItem(key.name, key.path.toLocalFile());
    m_key->setCurrentIndex(std::max(0, m_key->findData(chosen)));
    m_key->blockSignals(false);
    m_noKeysNote->setVisible(m_keyService->availableKeys().isEmpty());
    startDetached(loadExisting(), QStringLiteral("Loading an SFTP connection"), {QStringLiteral("Load Failed"), this});
}

QCoro::Task<> SFTPConnectionSheet::loadExisting()
{
    if (!m_existingConnection)
        co_return;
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
        index = m_key->count() - 1;
    }
    m_key->setCurrentIndex(std::max(0, index));
    const QString account = connection->passphraseKeychainAccount();
    QFuture<std::optional<QString>> job = QtConcurrent::run([account] { return ConnectionKeychain::load(account); });
    const std::optional<QString> passphrase = co_await job;
    if (self && passphrase)
        m_passphrase->setText(*passphrase);
}

bool SFTPConnectionSheet::isValid() const
{
    return !m_name->text().isEmpty() && SSHClient::isSafeLoginPart(m_server->text())
        && SSHClient::isSafeLoginPart(m_username->text()) && !m_key->currentData().toString().isEmpty()
        && !m_passphrase->text().isEmpty();
}

void SFTPConnectionSheet::updateValidity()
{
    const auto refused = [](const QString &text) { return !text.isEmpty() && !SSHClient::isSafeLoginPart(text); };
    m_loginNote->setVisible(refused(m_server->text()) || refused(m_username->text()));
    m_saveButton->setEnabled(isValid());
}

bool SFTPConnectionSheet::isDuplicateName() const
{
    const QString name = m_name->text().toLower();
    const QString editedUuid = m_existingConnection ? m_existingConnection->uuid() : QString();
    for (const SFTPConnection *other : m_context.fetch<SFTPConnection>())
        if (other->name().toLower() == name && (editedUuid.isEmpty() || other->uuid() != editedUuid))
            return true;
    return false;
}

QCoro::Task<> SFTPConnectionSheet::save()
{
    if (!isValid())
        co_return;
    QPointer<SFTPConnectionSheet> self(this);
    if (isDuplicateName()) {
        AlertRequest request;
        request.messageText = tr("Duplicate Name");
        request.informativeText = tr("A connection named \"%1\" already exists. Please choose a different name.")
                                      .arg(m_name->text());
        request.buttons = QStringList{tr("OK")};
        co_await AlertPresenter::current().showAlert(request, this);
        co_return;
    }
    const QString name = m_name->text();
    const QString server = m_server->text();
    const qint64 port = m_port->value();
    const QString username = m_username->text();
    const QString keyPath = m_key->currentData().toString();
    const QString passphrase = m_passphrase->text();

    std::unique_ptr<SFTPConnection> created;
    if (!m_existingConnection)
        created = std::make_unique<SFTPConnection>(name, server, port, username, keyPath);
    const QString account =
        created ? created->passphraseKeychainAccount() : m_existingConnection->passphraseKeychainAccount();
    // The passphrase goes first: a keychain that refuses it leaves nothing
    // half-saved, and the sheet stays open with everything still typed in.
    QFuture<std::optional<QString>> saving = QtConcurrent::run(&ConnectionKeychain::trySave, passphrase, account);
    const std::optional<QString> keychainFailure = co_await saving;
    if (!self)
        co_return;
    if (keychainFailure) {
        AlertRequest request;
        request.messageText = tr("The passphrase could not be saved in the keychain.");
        request.informativeText = *keychainFailure;
        request.buttons = QStringList{tr("OK")};
        co_await AlertPresenter::current().showAlert(request, this);
        co_return;
    }

    if (SFTPConnection *edited = m_existingConnection) {
        edited->setName(name);
        edited->setServer(server);
        edited->setPort(port);
        edited->setUsername(username);
        edited->setSshKeyPath(keyPath);
        LOG_INFO(QStringLiteral("Connection updated: ") + loginText(name, username, server, port));
    } else {
        m_context.insert(std::move(created));
        try {
            m_context.save();
        } catch (const std::exception &error) {
            LOG_ERROR_CAUSE(QStringLiteral("Failed to save connection ") + name, userFacingText(error));
        }
        LOG_INFO(QStringLiteral("Connection created: ") + loginText(name, username, server, port));
    }
    accept();
}
