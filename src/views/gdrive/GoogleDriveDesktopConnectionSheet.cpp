/*
 * Sets up or edits a connection to an account that Google Drive for desktop keeps in a local
 * folder. discoverFolders() looks for such folders, applyFolders() settles the selection and a
 * default name, rebuildPicker() mirrors both in the combo box and chooses between form and set-up
 * steps, and updateState() sets the Save button. The selection lives in m_selectedPath, not in the
 * combo box, which is emptied and refilled on each rebuild. Looks start from several places and
 * can overlap, so m_latestDiscovery decides whose answer counts.
 */
#include "views/gdrive/GoogleDriveDesktopConnectionSheet.h"

#include "models/GoogleDriveConnection.h"
#include "models/ModelContext.h"
#include "platform/Collation.h"
#include "platform/DetachedTask.h"
#include "services/remote/ConnectionEditing.h"
#include "views/gdrive/ConnectionSheetParts.h"
#include "views/gdrive/GoogleDriveInstallSteps.h"

#include <QComboBox>
#include <QFormLayout>
#include <QFrame>
#include <QGuiApplication>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QStackedWidget>
#include <QVBoxLayout>

namespace {

const QString plainName = QStringLiteral("Google Drive");

const QString accountInfo = QStringLiteral(
    "The accounts signed in to Google Drive for desktop on this computer. Google's app keeps the sign-in and does the "
    "syncing, so Corvanthel never sees your password.\n\nTo add another account, open Google Drive for desktop's "
    "settings and choose Add another account.");


}

// A null `existing` means a new connection and changes the title and the button text. The first
// look starts here, before the sheet is shown.
GoogleDriveDesktopConnectionSheet::GoogleDriveDesktopConnectionSheet(ModelContext &context,
                                                                     GoogleDriveConnection *existing, QWidget *parent)
    : QDialog(parent)
    , m_context(context)
    , m_existing(existing)
{
    const QString titleText = existing ? QStringLiteral("Edit Connection") : QStringLiteral("New Google Drive Connection");
    setWindowTitle(titleText);
    setWindowModality(Qt::WindowModal);
    setFixedWidth(480);
    auto *column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);

    column->addWidget(ConnectionSheetParts::title(titleText, this));
    column->addWidget(ConnectionSheetParts::divider(this));

    m_content = new QStackedWidget(this);
    m_steps = new GoogleDriveInstallSteps([this] { refreshFolders(); }, {}, m_content);
    auto *formHost = new QWidget(m_content);
    auto *form = new QFormLayout(formHost);
    form->setContentsMargins(16, 12, 16, 12);
    m_name = new QLineEdit(formHost);
    form->addRow(QStringLiteral("Name:"), m_name);
    QWidget *accountLabel = ConnectionSheetParts::labelWithInfo(QStringLiteral("Account:"), accountInfo, formHost);
    m_accounts = new QComboBox(formHost);
    form->addRow(accountLabel, m_accounts);
    // The order matters: rebuildPicker() fetches the form as page 1.
    m_content->addWidget(m_steps);
    m_content->addWidget(formHost);
    column->addWidget(m_content);
    column->addWidget(ConnectionSheetParts::divider(this));

    auto *cancel = new QPushButton(QStringLiteral("Cancel"), this);
    // Push buttons in a dialog are auto-default, so a focused Cancel would otherwise take over the
    // Enter key from Save.
    cancel->setAutoDefault(false);
    m_save = new QPushButton(existing ? QStringLiteral("Save") : QStringLiteral("Add"), this);
    m_save->setDefault(true);
    column->addLayout(ConnectionSheetParts::buttonRow(cancel, m_save));

    connect(cancel, &QPushButton::clicked, this, &QDialog::reject);
    connect(m_save, &QPushButton::clicked, this, [this] {
        startDetached(save(), QStringLiteral("Saving a Google Drive for desktop connection"), {.window = this});
    });
    connect(m_name, &QLineEdit::textChanged, this, &GoogleDriveDesktopConnectionSheet::updateState);
    // activated fires only for a choice made by the user, so the clearing and selecting in
    // rebuildPicker() does not come back into selectPath().
    connect(m_accounts, &QComboBox::activated, this, [this](int index) {
        selectPath(m_accounts->itemData(index).toString());
    });
    // Looks again when the user returns to the application, for instance after adding an account
    // in Google's app.
    connect(qGuiApp, &QGuiApplication::applicationStateChanged, this, [this](Qt::ApplicationState state) {
        if (state == Qt::ApplicationActive)
            refreshFolders();
    });

    m_accounts->setPlaceholderText(QStringLiteral("Looking for accounts…"));
    if (existing) {
        m_name->setText(existing->name());
        m_selectedPath = existing->localRootPath();
    }
    // Fills the picker before the first answer, so an edited connection shows its saved account at
    // once.
    rebuildPicker();
    updateState();
    refreshFolders();
}

QString GoogleDriveDesktopConnectionSheet::name() const
{
    return m_name->text();
}

// Matches the selected path against the folders last found. A path that is set but not among them
// gives nothing, the same as no selection.
std::optional<GoogleDriveDesktopFolder> GoogleDriveDesktopConnectionSheet::selectedFolder() const
{
    if (!m_selectedPath)
        return std::nullopt;
    for (const GoogleDriveDesktopFolder &folder : m_folders) {
        if (folder.path() == *m_selectedPath)
            return folder;
    }
    return std::nullopt;
}

// A saved folder that was not found keeps Save off, even with a valid name.
bool GoogleDriveDesktopConnectionSheet::canSave() const
{
    return !ConnectionEditing::trimmedName(m_name->text()).isEmpty() && selectedFolder().has_value();
}

bool GoogleDriveDesktopConnectionSheet::showsInstallSteps() const
{
    return m_content->currentWidget() == m_steps;
}

QString GoogleDriveDesktopConnectionSheet::defaultName(const QString &account) const
{
    const QString editedUuid = m_existing ? m_existing->uuid() : QString();
    for (GoogleDriveConnection *other : m_context.fetch<GoogleDriveConnection>()) {
        // The edited connection is skipped, or its own "Google Drive" would count as taken and
        // force the longer form with the account in brackets.
        if (m_existing && other->uuid() == editedUuid)
            continue;
        if (Collation::localizedCaseInsensitiveCompare(other->name(), plainName) == 0)
            return plainName + QStringLiteral(" (") + account + QLatin1Char(')');
    }
    return plainName;
}

bool GoogleDriveDesktopConnectionSheet::isDuplicateName() const
{
    return ConnectionEditing::isDuplicateName(m_context, ConnectionType::googleDrive, m_name->text(), m_existing);
}

void GoogleDriveDesktopConnectionSheet::refreshFolders()
{
    startDetached(discoverFolders(), QStringLiteral("Looking for Google Drive for desktop accounts"), {.window = this});
}

// Numbers each look. If look 1 is still waiting when look 2 starts, the answer to look 1 is
// dropped whichever ends first, and m_discovering is left for look 2 to clear.
QCoro::Task<> GoogleDriveDesktopConnectionSheet::discoverFolders()
{
    QPointer<GoogleDriveDesktopConnectionSheet> self(this);
    const quint64 discovery = ++m_latestDiscovery;
    m_discovering = true;
    QCoro::Task<QList<GoogleDriveDesktopFolder>> looking = GoogleDriveDesktopFolder::discover();
    QList<GoogleDriveDesktopFolder> folders = co_await std::move(looking);
    // The sheet closed meanwhile, or a newer look overtook this one and its answer counts.
    if (!self || discovery != m_latestDiscovery)
        co_return;
    m_discovering = false;
    applyFolders(std::move(folders));
}

// The steps build on each other: the selection is settled first, then a blank name is filled from
// it, and only then are the picker and the button updated.
void GoogleDriveDesktopConnectionSheet::applyFolders(QList<GoogleDriveDesktopFolder> folders)
{
    m_folders = std::move(folders);
    m_discovered = true;
    // An edited connection whose folder is gone keeps it, shown as not found:
    // moving it to another account is the user's choice, never the sheet's.
    const bool keepsMissingFolder = m_existing && m_selectedPath && m_selectedPath == m_existing->localRootPath();
    // Falls back to the first folder, or to no selection when none was found. If a new connection
    // had folder A selected and only B is left, B is selected, but a name already in the field
    // stays.
    if (!selectedFolder() && !keepsMissingFolder)
        m_selectedPath = m_folders.isEmpty() ? std::nullopt : std::optional<QString>(m_folders.first().path());
    // Looks the folder up again, because the line above may have changed the selection.
    if (const std::optional<GoogleDriveDesktopFolder> folder = selectedFolder(); folder && ConnectionEditing::trimmedName(m_name->text()).isEmpty())
        m_name->setText(defaultName(folder->accountEmail()));
    rebuildPicker();
    updateState();
    Q_EMIT foldersRefreshed();
}

void GoogleDriveDesktopConnectionSheet::selectPath(const QString &path)
{
    if (m_selectedPath == path)
        return;
    // Kept before it is overwritten: the old account's default name is needed to tell whether the
    // name field was edited.
    const std::optional<QString> oldPath = m_selectedPath;
    m_selectedPath = path;
    handleSelectionChange(oldPath);
    rebuildPicker();
    updateState();
}

// Lets an untouched default name follow the account. With "Google Drive (A)" in the field,
// changing from A to B gives "Google Drive (B)", while "Work" stays. A blank name gets the new
// default. If the new path has no folder behind it, the name is left alone.
void GoogleDriveDesktopConnectionSheet::handleSelectionChange(const std::optional<QString> &oldPath)
{
    const std::optional<GoogleDriveDesktopFolder> folder = selectedFolder();
    if (!folder)
        return;
    const QString trimmed = ConnectionEditing::trimmedName(m_name->text());
    if (!trimmed.isEmpty()) {
        std::optional<GoogleDriveDesktopFolder> old;
        for (const GoogleDriveDesktopFolder &candidate : std::as_const(m_folders)) {
            if (oldPath && candidate.path() == *oldPath) {
                old = candidate;
                break;
            }
        }
        // Only a name that is still the previous account's default follows the selection.
        if (!old || defaultName(old->accountEmail()) != trimmed)
            return;
    }
    m_name->setText(defaultName(folder->accountEmail()));
}

void GoogleDriveDesktopConnectionSheet::rebuildPicker()
{
    m_accounts->clear();
    for (const GoogleDriveDesktopFolder &folder : std::as_const(m_folders))
        m_accounts->addItem(folder.accountEmail(), folder.path());
    // A selected path without a folder gets an entry of its own, so the picker can still show it.
    // "(not found)" is added only once a look has answered, since before that the folder may
    // simply not have turned up yet.
    if (m_selectedPath && !selectedFolder()) {
        const QString account = GoogleDriveDesktopFolder(*m_selectedPath).accountEmail();
        m_accounts->addItem(m_discovered ? account + QStringLiteral(" (not found)") : account, *m_selectedPath);
    }
    // Found by path, the data stored with each entry. An index of -1 selects nothing and lets the
    // placeholder text show.
    m_accounts->setCurrentIndex(m_selectedPath ? m_accounts->findData(*m_selectedPath) : -1);
    // Until the first answer the form stays, with nothing to choose: the set-up
    // steps are for a computer known to have no account folder.
    m_accounts->setEnabled(m_discovered);
    QWidget *shown = m_discovered && m_folders.isEmpty() ? static_cast<QWidget *>(m_steps) : m_content->widget(1);
    // The sheet takes the height of the page it shows, not of the tallest one.
    for (int i = 0; i < m_content->count(); ++i) {
        QWidget *page = m_content->widget(i);
        // The stack's size hint is the largest among its pages, but a page with an Ignored policy
        // adds nothing to it.
        page->setSizePolicy(page == shown ? QSizePolicy::Preferred : QSizePolicy::Ignored,
                            page == shown ? QSizePolicy::Preferred : QSizePolicy::Ignored);
    }
    m_content->setCurrentWidget(shown);
    // Refits the sheet to the new hint; only the height can change, as the width is fixed.
    adjustSize();
}

void GoogleDriveDesktopConnectionSheet::updateState()
{
    m_save->setEnabled(canSave());
}

void GoogleDriveDesktopConnectionSheet::showEvent(QShowEvent *event)
{
    QDialog::showEvent(event);
    // The look the sheet started when it was made is still on its way.
    if (!m_discovering)
        refreshFolders();
}

// Copies the account and path out of the folder, so the lambdas do not depend on m_folders, which
// a later look may replace during the save. No secret is set, because the sign-in stays with
// Google's app.
QCoro::Task<> GoogleDriveDesktopConnectionSheet::save()
{
    const std::optional<GoogleDriveDesktopFolder> folder = selectedFolder();
    if (!folder || !canSave())
        co_return;
    QPointer<GoogleDriveDesktopConnectionSheet> self(this);
    const QString account = folder->accountEmail();
    const QString path = folder->path();
    ConnectionEditing::Edit edit;
    edit.kind = ConnectionType::googleDrive;
    edit.existing = m_existing;
    edit.create = [path] { return std::make_unique<GoogleDriveConnection>(QString(), QString(), QString(), path); };
    edit.typedName = m_name->text();
    edit.quotesTrimmedName = true;
    // The path is set here as well as in create, since only apply is handed a record and so can
    // move an existing connection to another folder.
    edit.apply = [account, path](ConnectionModel &record) {
        auto &connection = static_cast<GoogleDriveConnection &>(record);
        connection.setAccountEmail(account);
        connection.setLocalRootPath(path);
    };
    edit.logDetail = [](const ConnectionModel &) { return QStringLiteral(" (Google Drive for desktop)"); };
    QCoro::Task<bool> saving =
        ConnectionSheetParts::saveAndClose(self.data(), m_context, std::move(edit), m_save, [this] { return canSave(); });
    co_await std::move(saving);
}
