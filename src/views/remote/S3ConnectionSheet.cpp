/*
 * Edits an S3 connection, new or existing, in a modal dialog. Form holds the values and the rules
 * without touching a widget, and the dialog moves data around it: an edit is read into the form by
 * readWidgets, rules may rewrite it, and refresh writes it back and updates rows, messages and the
 * confirm button. Cloudflare R2 is a second way to enter the same record, with the endpoint and
 * region worked out from an account ID. The stored secret arrives after the first show, and save
 * hands a copy of the form to the shared saving code.
 */
#include "views/remote/S3ConnectionSheet.h"

#include "models/ModelContext.h"
#include "models/S3Connection.h"
#include "platform/DetachedTask.h"
#include "services/remote/ConnectionEditing.h"
#include "services/s3/S3ConnectionManager.h"
#include "views/gdrive/ConnectionSheetParts.h"
#include "views/settings/SettingInfoButton.h"
#include "views/widgets/AppStyle.h"

#include <QButtonGroup>
#include <QCheckBox>
#include <QFormLayout>
#include <QFrame>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTextBoundaryFinder>
#include <QUrl>
#include <QVBoxLayout>

namespace {

// The corners of a provider pill.
constexpr int pillRadius = 12;

bool containsWhitespace(const QString &text)
{
    // isSpace also covers tabs, line breaks and no-break spaces. Callers trim first, so only
    // whitespace inside the text counts.
    return std::any_of(text.begin(), text.end(), [](QChar c) { return c.isSpace(); });
}

// Counts characters as a reader sees them: an e followed by a combining accent is two code units
// but counts as one. For "ab" the finder gives 1, 2 and then -1, which ends the loop at a count of
// 2.
qsizetype graphemeCount(const QString &text)
{
    QTextBoundaryFinder finder(QTextBoundaryFinder::Grapheme, text);
    qsizetype count = 0;
    while (finder.toNextBoundary() > 0)
        ++count;
    return count;
}

bool isBucketNameCharacter(QChar c)
{
    // Plain ASCII ranges, because QChar's own letter and digit tests would accept other scripts
    // too.
    const char16_t u = c.unicode();
    return (u >= u'a' && u <= u'z') || (u >= u'0' && u <= u'9') || u == u'.' || u == u'-';
}

QString providerTitle(S3Provider provider)
{
    return provider == S3Provider::generic ? QStringLiteral("Generic") : QStringLiteral("Cloudflare R2");
}

QLabel *messageLabel(QWidget *parent)
{
    auto *label = new QLabel(parent);
    // One line across the form: word-wrapped labels in a form whose rows come
    // and go leave the last row without height.
    label->setWordWrap(false);
    QFont font = label->font();
    font.setPointSizeF(font.pointSizeF() * 0.85);
    label->setFont(font);
    label->setStyleSheet(QStringLiteral("color: #d70015;"));
    return label;
}

}

// MARK: the rules

S3ConnectionSheet::Form S3ConnectionSheet::Form::fromConnection(const S3Connection *connection)
{
    // Without a connection the form keeps its defaults, which is the state of a new one. The
    // secret is not filled in here: loadStoredSecret brings it later.
    Form form;
    if (!connection)
        return form;
    form.name = connection->name();
    form.endpoint = connection->endpoint();
    form.region = connection->region();
    form.bucket = connection->bucket();
    form.accessKeyId = connection->accessKeyId();
    form.usePathStyle = connection->usePathStyle();
    // save stores no provider in the record, so it is recognised from the endpoint each time. The
    // generic fields stay filled as well, ready for a switch of provider.
    if (const auto r2 = S3ProviderText::parseR2Endpoint(connection->endpoint())) {
        form.provider = S3Provider::cloudflareR2;
        form.accountID = r2->accountID;
        form.isEU = r2->isEU;
    }
    return form;
}

// The order of the tests picks the most helpful message. "a b" has an allowed length but is
// reported for its space, "ab" for its length, and "My-bucket" for its capital. An empty field
// gives no message, as the user may not have reached it yet, and canSave refuses it separately.
std::optional<QString> S3ConnectionSheet::Form::bucketValidationMessage() const
{
    const QString trimmed = bucket.trimmed();
    if (trimmed.isEmpty())
        return std::nullopt;
    if (containsWhitespace(trimmed))
        return QStringLiteral("Bucket names can't contain spaces or line breaks — check for an accidental double paste.");
    const qsizetype length = graphemeCount(trimmed);
    if (length < 3 || length > 63)
        return QStringLiteral("Bucket names are between 3 and 63 characters.");
    if (!std::all_of(trimmed.begin(), trimmed.end(), isBucketNameCharacter))
        return QStringLiteral("Bucket names use lowercase letters, numbers, dots and hyphens only.");
    return std::nullopt;
}

std::optional<QString> S3ConnectionSheet::Form::accountIDValidationMessage() const
{
    const QString trimmed = accountID.trimmed();
    // An empty ID gives no message but still can't be saved, since canSave asks for a valid one.
    if (trimmed.isEmpty() || S3ProviderText::isAccountID(trimmed))
        return std::nullopt;
    return QStringLiteral("Account IDs are 32 characters long, using only numbers and the letters a–f.");
}

bool S3ConnectionSheet::Form::hasEmbeddedWhitespace() const
{
    if (containsWhitespace(accessKeyId.trimmed()))
        return true;
    // Endpoint and region are judged for Generic alone. With R2 their rows are hidden and their
    // text is not saved, so a stray space there would block saving with nothing to see.
    return provider == S3Provider::generic
        && (containsWhitespace(endpoint.trimmed()) || containsWhitespace(region.trimmed()));
}

// Decides both whether the confirm button is enabled and whether save goes ahead. The secret is
// required for an existing connection too, so Save stays disabled until the stored one has been
// loaded or a new one typed.
bool S3ConnectionSheet::Form::canSave() const
{
    if (name.trimmed().isEmpty() || bucket.trimmed().isEmpty() || accessKeyId.trimmed().isEmpty()
        || secretAccessKey.trimmed().isEmpty() || bucketValidationMessage() || hasEmbeddedWhitespace())
        return false;
    // A valid account ID is enough here, because the endpoint and region are derived from it.
    if (provider == S3Provider::cloudflareR2)
        return S3ProviderText::isAccountID(accountID.trimmed());
    if (region.trimmed().isEmpty())
        return false;
    // Only web endpoints: any other scheme would have the network layer read
    // or write something that is not the bucket.
    const QUrl url(endpoint.trimmed(), QUrl::StrictMode);
    const QString scheme = url.scheme().toLower();
    // Text without a scheme, such as host.example, parses as a bare path with no host and is
    // refused.
    return url.isValid() && !url.host().isEmpty() && (scheme == u"https" || scheme == u"http");
}

// Carries the values across a switch and must run after provider has its new value. Towards R2, an
// endpoint that parses as one fills in the account, and any other leaves the account as it was.
// Towards Generic, a valid account is written out as its endpoint, region and addressing style, so
// the form goes on describing the same place. An invalid one leaves the generic fields alone.
void S3ConnectionSheet::Form::providerDidChange()
{
    if (provider == S3Provider::cloudflareR2) {
        if (const auto r2 = S3ProviderText::parseR2Endpoint(endpoint)) {
            accountID = r2->accountID;
            isEU = r2->isEU;
        }
        return;
    }
    const QString trimmed = accountID.trimmed();
    if (S3ProviderText::isAccountID(trimmed)) {
        endpoint = S3ProviderText::r2Endpoint(trimmed, isEU);
        region = QStringLiteral("auto");
        usePathStyle = true;
    }
}

void S3ConnectionSheet::Form::applyPastedR2URL()
{
    // The account field may hold a whole pasted URL. Text that doesn't parse as an R2 endpoint
    // stays as typed.
    const auto r2 = S3ProviderText::parseR2Endpoint(accountID);
    if (!r2)
        return;
    // The bucket has to be read before accountID is overwritten below, since both come from the
    // same pasted text. A URL without a bucket leaves the bucket field alone.
    if (const auto pastedBucket = S3ProviderText::bucketFromEndpointPath(accountID))
        bucket = *pastedBucket;
    isEU = r2->isEU;
    accountID = r2->accountID;
}

// This and the next two methods give what is saved. For R2 they pass over the hidden generic
// fields, which may still hold values from before a switch.
QString S3ConnectionSheet::Form::effectiveEndpoint() const
{
    return provider == S3Provider::cloudflareR2 ? S3ProviderText::r2Endpoint(accountID.trimmed(), isEU)
                                                : endpoint.trimmed();
}

QString S3ConnectionSheet::Form::effectiveRegion() const
{
    return provider == S3Provider::cloudflareR2 ? QStringLiteral("auto") : region.trimmed();
}

bool S3ConnectionSheet::Form::effectiveUsePathStyle() const
{
    return provider == S3Provider::cloudflareR2 || usePathStyle;
}

// MARK: the dialog

S3ConnectionSheet::S3ConnectionSheet(ModelContext &context, S3Connection *existing, QWidget *parent)
    : QDialog(parent)
    , m_context(context)
    , m_existing(existing)
    , m_form(Form::fromConnection(existing))
{
    setWindowModality(Qt::WindowModal);
    setFixedWidth(580);
    // The widgets must exist and hold the form's values before refresh works on them.
    buildForm();
    refresh();
    // The keys start in Name, as in the other sheets: the provider's buttons
    // come first in the Tab order, and a name typed at once would go nowhere.
    m_name->setFocus(Qt::OtherFocusReason);
}

// Creates the rows for both providers at once, and refresh later shows those that fit. The fields
// are filled before their signals are connected, so filling them doesn't count as an edit.
void S3ConnectionSheet::buildForm()
{
    auto *stack = new QVBoxLayout(this);
    stack->setSpacing(0);
    stack->setContentsMargins(0, 0, 0, 0);

    auto *title = new QLabel(m_existing ? QStringLiteral("Edit Connection") : QStringLiteral("New S3 Connection"), this);
    QFont headline = title->font();
    headline.setBold(true);
    title->setFont(headline);
    title->setContentsMargins(16, 12, 16, 12);
    stack->addWidget(title);
    auto divider = [this] {
        auto *line = new QFrame(this);
        line->setFrameShape(QFrame::HLine);
        line->setFrameShadow(QFrame::Sunken);
        return line;
    };
    stack->addWidget(divider());

    auto *formHost = new QWidget(this);
    m_layout = new QFormLayout(formHost);
    m_layout->setContentsMargins(16, 12, 16, 12);
    stack->addWidget(formHost);

    auto *pills = new QWidget(formHost);
    auto *pillRow = new QHBoxLayout(pills);
    pillRow->setContentsMargins(0, 0, 0, 0);
    pillRow->setSpacing(8);
    // A button group is exclusive by default, so checking one pill unchecks the other.
    auto *group = new QButtonGroup(this);
    for (const S3Provider provider : S3ProviderText::allCases()) {
        auto *pill = new QPushButton(providerTitle(provider), pills);
        pill->setCheckable(true);
        pill->setFlat(true);
        pill->setStyleSheet(QStringLiteral("QPushButton { padding: 5px 12px; border-radius: %1px; "
                                           "background: rgba(128,128,128,0.15); }"
                                           "QPushButton:checked { background: palette(highlight); color: white; }")
                                .arg(pillRadius));
        // The ring of the pill with the keys follows its rounded shape.
        AppStyle::setCornerRadius(pill, pillRadius);
        group->addButton(pill);
        pillRow->addWidget(pill);
        // The pills are kept in the order of allCases, which refresh relies on to match them by
        // index.
        m_pills.append(pill);
        // clicked is sent for a user's click and not for setChecked, so refresh can check a pill
        // without coming back here.
        connect(pill, &QPushButton::clicked, this, [this, provider] { setProvider(provider); });
    }
    pillRow->addStretch();
    m_layout->addRow(pills);

    const auto field = [formHost] {
        return new QLineEdit(formHost);
    };
    m_name = field();
    m_endpoint = field();
    m_endpoint->setInputMethodHints(Qt::ImhUrlCharactersOnly);
    m_region = field();
    m_accountID = field();
    m_accountMessage = messageLabel(formHost);
    m_bucket = field();
    m_bucketLabel = new QLabel(formHost);
    m_bucketMessage = messageLabel(formHost);
    m_accessKeyId = field();
    m_secret = field();
    m_secret->setEchoMode(QLineEdit::Password);
    m_pathStyleRow = new QWidget(formHost);
    auto *pathStyleLayout = new QHBoxLayout(m_pathStyleRow);
    pathStyleLayout->setContentsMargins(0, 0, 0, 0);
    pathStyleLayout->setSpacing(6);
    m_pathStyle = new QCheckBox(QStringLiteral("Path-style addressing"), m_pathStyleRow);
    pathStyleLayout->addWidget(m_pathStyle);
    pathStyleLayout->addWidget(new SettingInfoButton(
        QStringLiteral("Puts the bucket in the URL path (host/bucket/key) instead of the hostname "
                       "(bucket.host/key).\n\nKeep this on unless your provider requires bucket.host URLs."),
        m_pathStyleRow));
    pathStyleLayout->addStretch();

    m_layout->addRow(QStringLiteral("Name:"), m_name);
    m_layout->addRow(QStringLiteral("Endpoint URL:"), m_endpoint);
    m_layout->addRow(QStringLiteral("Region:"), m_region);
    m_layout->addRow(ConnectionSheetParts::labelWithInfo(QStringLiteral("Account ID:"),
                                   QStringLiteral("Cloudflare dashboard → R2 Object Storage → Overview. Copy Account ID "
                                                  "from the Account Details panel.\n\nOr paste the bucket's S3 API URL "
                                                  "from its Settings page — this also fills in the bucket name."),
                                   formHost),
                     m_accountID);
    m_layout->addRow(m_accountMessage);
    m_layout->addRow(m_bucketLabel, m_bucket);
    m_layout->addRow(m_bucketMessage);
    // The key fields explain where R2 hands out its keys; in Generic mode they are plain fields.
    QWidget *accessKeyLabel = ConnectionSheetParts::labelWithInfo(
        QStringLiteral("Access Key ID:"),
        QStringLiteral("R2 Object Storage → Manage API tokens → Create API token. Allow "
                       "Object Read & Write, then copy the Access Key ID."),
        formHost);
    QWidget *secretLabel = ConnectionSheetParts::labelWithInfo(
        QStringLiteral("Secret Access Key:"),
        QStringLiteral("Shown right under the Access Key ID after you create the token. It's only shown once."),
        formHost);
    // Collected so that refresh can hide the info buttons for Generic while their labels stay.
    m_r2KeyInfos = accessKeyLabel->findChildren<SettingInfoButton *>() + secretLabel->findChildren<SettingInfoButton *>();
    m_layout->addRow(accessKeyLabel, m_accessKeyId);
    m_layout->addRow(secretLabel, m_secret);
    m_layout->addRow(m_pathStyleRow);

    stack->addWidget(divider());
    auto *buttons = new QWidget(this);
    auto *buttonRow = new QHBoxLayout(buttons);
    buttonRow->setContentsMargins(16, 12, 16, 12);
    auto *cancel = new QPushButton(QStringLiteral("Cancel"), buttons);
    m_confirm = new QPushButton(m_existing ? QStringLiteral("Save") : QStringLiteral("Add"), buttons);
    m_confirm->setDefault(true);
    buttonRow->addWidget(cancel);
    buttonRow->addStretch();
    buttonRow->addWidget(m_confirm);
    stack->addWidget(buttons);
    connect(cancel, &QPushButton::clicked, this, &QDialog::reject);
    connect(m_confirm, &QPushButton::clicked, this,
            [this] { startDetached(save(), QStringLiteral("Saving an S3 connection"), {QStringLiteral("Save Failed"), this}); });

    m_name->setText(m_form.name);
    m_endpoint->setText(m_form.endpoint);
    m_region->setText(m_form.region);
    m_accountID->setText(m_form.accountID);
    m_bucket->setText(m_form.bucket);
    m_accessKeyId->setText(m_form.accessKeyId);
    m_pathStyle->setChecked(m_form.usePathStyle);
    // Shared by the fields whose text needs no rewriting. While refresh is writing, the signals it
    // causes are dropped, otherwise half-updated widgets would be read back over the form.
    const auto edited = [this] {
        if (m_refreshing)
            return;
        readWidgets();
        refresh();
    };
    // The secret is among them, so the confirm button is worked out again when the stored secret
    // is put into its field.
    for (QLineEdit *edit : {m_name, m_endpoint, m_region, m_bucket, m_accessKeyId, m_secret})
        connect(edit, &QLineEdit::textChanged, this, edited);
    connect(m_pathStyle, &QCheckBox::toggled, this, edited);
    // Only this field interprets a pasted URL. The text is read into the form first, then split
    // into account, region flag and bucket, and refresh shows the result in the fields.
    connect(m_accountID, &QLineEdit::textChanged, this, [this] {
        if (m_refreshing)
            return;
        readWidgets();
        m_form.applyPastedR2URL();
        refresh();
    });
}

// provider and isEU have no field to read, so they keep what the pills and the parsed addresses
// gave them.
void S3ConnectionSheet::readWidgets()
{
    m_form.name = m_name->text();
    m_form.endpoint = m_endpoint->text();
    m_form.region = m_region->text();
    m_form.accountID = m_accountID->text();
    m_form.bucket = m_bucket->text();
    m_form.accessKeyId = m_accessKeyId->text();
    m_form.secretAccessKey = m_secret->text();
    m_form.usePathStyle = m_pathStyle->isChecked();
}

void S3ConnectionSheet::setProvider(S3Provider provider)
{
    // Taken first, so that the switch works on the text as it stands in the fields.
    readWidgets();
    // A click on the current pill must not run the switching rules again, as for Generic they
    // would overwrite the endpoint and region from the account ID.
    if (m_form.provider == provider)
        return;
    m_form.provider = provider;
    m_form.providerDidChange();
    refresh();
}

// Brings the widgets in line with the form and is called after each change to it. The flag stops
// it from being entered again through the signals of the fields it writes.
void S3ConnectionSheet::refresh()
{
    if (m_refreshing)
        return;
    m_refreshing = true;
    // Rules may rewrite fields (a pasted R2 URL, a provider switch): show what they wrote.
    const auto show = [](QLineEdit *edit, const QString &text) {
        if (edit->text() != text)
            edit->setText(text);
    };
    // setText moves the cursor to the end, so a field is written only when its text differs.
    // Otherwise typing in the middle of one would throw the cursor to its end at each key. Name
    // and keys are missing here because no rule rewrites them.
    show(m_endpoint, m_form.endpoint);
    show(m_region, m_form.region);
    show(m_accountID, m_form.accountID);
    show(m_bucket, m_form.bucket);
    m_pathStyle->setChecked(m_form.usePathStyle);

    const bool r2 = m_form.provider == S3Provider::cloudflareR2;
    for (int i = 0; i < m_pills.size(); ++i) {
        const bool selected = S3ProviderText::allCases()[i] == m_form.provider;
        m_pills[i]->setChecked(selected);
        m_pills[i]->setAccessibleDescription(selected ? QStringLiteral("selected") : QString());
    }
    m_layout->setRowVisible(m_endpoint, !r2);
    m_layout->setRowVisible(m_region, !r2);
    m_layout->setRowVisible(m_pathStyleRow, !r2);
    m_layout->setRowVisible(m_accountID, r2);
    for (SettingInfoButton *info : std::as_const(m_r2KeyInfos))
        info->setVisible(r2);
    // An account left over from R2 may be invalid, but that is of no concern while Generic is
    // chosen.
    const std::optional<QString> accountMessage = r2 ? m_form.accountIDValidationMessage() : std::nullopt;
    m_accountMessage->setText(accountMessage.value_or(QString()));
    // The row itself is hidden, so a missing message takes no space in the form.
    m_layout->setRowVisible(m_accountMessage, accountMessage.has_value());
    m_bucketLabel->setText(r2 ? QStringLiteral("Bucket name:") : QStringLiteral("Bucket:"));
    const std::optional<QString> bucketMessage = m_form.bucketValidationMessage();
    m_bucketMessage->setText(bucketMessage.value_or(QString()));
    m_layout->setRowVisible(m_bucketMessage, bucketMessage.has_value());
    m_confirm->setEnabled(m_form.canSave());
    // Rows come and go with the provider and the messages: the sheet follows its content.
    layout()->activate();
    adjustSize();
    // Cleared last, when the writes above have sent their signals.
    m_refreshing = false;
}

void S3ConnectionSheet::showEvent(QShowEvent *event)
{
    QDialog::showEvent(event);
    // A dialog can be shown more than once. The flag is set before the load starts, so a later
    // show doesn't load again over a secret typed since.
    if (!m_secretLoaded) {
        m_secretLoaded = true;
        startDetached(loadStoredSecret(), QStringLiteral("Loading an S3 secret"), {QStringLiteral("Load Failed"), this});
    }
}

QCoro::Task<> S3ConnectionSheet::loadStoredSecret()
{
    if (!m_existing)
        co_return;
    // The dialog may be closed while the secret is being fetched, so its members are touched after
    // the wait only if this pointer still holds.
    QPointer<S3ConnectionSheet> self(this);
    QCoro::Task<std::optional<QString>> loading = ConnectionEditing::storedSecret(m_existing->secretKeychainAccount());
    const std::optional<QString> secret = co_await std::move(loading);
    // Setting the text sends textChanged, which reads the secret into the form and can enable
    // Save. With no stored secret the field stays as it is.
    if (self && secret)
        m_secret->setText(*secret);
}

QCoro::Task<> S3ConnectionSheet::save()
{
    // The form is read and tested again here, so saving doesn't rest on the button's state alone.
    readWidgets();
    if (!m_form.canSave())
        co_return;
    QPointer<S3ConnectionSheet> self(this);
    // The apply callback below captures this copy, so what it writes is the form as it stood at
    // the click, whatever is typed afterwards.
    const Form form = m_form;
    ConnectionEditing::Edit edit;
    edit.kind = ConnectionType::s3;
    edit.existing = m_existing;
    // The blank record gets its endpoint, region, bucket, key ID and addressing style from apply.
    edit.create = [] {
        return std::make_unique<S3Connection>(QString(), QString(), QString(), QString(), QString(), true);
    };
    edit.typedName = form.name;
    edit.apply = [form](ConnectionModel &record) {
        // The casts here and below rest on the record being an S3Connection, which holds both for
        // m_existing and for what create makes.
        auto &connection = static_cast<S3Connection &>(record);
        // The effective values are stored, so an R2 record gets the endpoint built from its
        // account ID, region auto and path-style addressing.
        connection.setEndpoint(form.effectiveEndpoint());
        connection.setRegion(form.effectiveRegion());
        connection.setBucket(form.bucket.trimmed());
        connection.setAccessKeyId(form.accessKeyId.trimmed());
        connection.setUsePathStyle(form.effectiveUsePathStyle());
    };
    // Trimmed, so that a line break picked up by copying doesn't become part of the key.
    edit.secret = form.secretAccessKey.trimmed();
    edit.secretAccount = [](const ConnectionModel &record) {
        return static_cast<const S3Connection &>(record).secretKeychainAccount();
    };
    // The log gets the bucket and the endpoint as endpointForLog gives it, and neither of the
    // keys.
    edit.logDetail = [](const ConnectionModel &record) {
        const auto &connection = static_cast<const S3Connection &>(record);
        return QStringLiteral(" (") + connection.bucket() + QStringLiteral(" @ ")
            + S3ConnectionManager::endpointForLog(connection.endpoint()) + QLatin1Char(')');
    };
    // The last argument asks the live form and not the copy taken above, so it reflects edits made
    // since.
    QCoro::Task<bool> saving = ConnectionSheetParts::saveAndClose(self.data(), m_context, std::move(edit), m_confirm,
                                                                  [this] { return m_form.canSave(); });
    if (co_await std::move(saving))
        Q_EMIT self->saved();
}
