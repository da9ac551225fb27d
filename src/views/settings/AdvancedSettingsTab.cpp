/*
 * Builds the advanced settings form and acts on it. The refresh toggle and the retention picker
 * write through a SettingField at once, but the folder size limit is kept as m_draft while it is
 * typed and reaches the defaults in applyCacheLimit, after a pause or when the tab is hidden.
 * Showing the tab loads the stored limit into the draft again. The log buttons use the Actions
 * closures or the notification hub, and an export runs as a coroutine that may outlive the tab.
 */
#include "views/settings/AdvancedSettingsTab.h"

#include "platform/AlertPresenter.h"
#include "platform/AppLogger.h"
#include "platform/Collation.h"
#include "platform/DetachedTask.h"
#include "platform/DiagnosticLogExport.h"
#include "platform/FileManagerReveal.h"
#include "platform/Formatting.h"
#include "platform/NotificationHub.h"
#include "platform/UserDefaults.h"
#include "services/local/FolderSizeStore.h"
#include "services/local/LocalFileService.h"
#include "services/remote/RemoteFileCache.h"
#include "views/settings/SettingField.h"
#include "views/settings/SettingsForm.h"
#include "views/widgets/SecondaryLabel.h"

#include <QCheckBox>
#include <QComboBox>
#include <QCoroFuture>
#include <QFileDialog>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QUrl>
#include <QVBoxLayout>
#include <QtConcurrent>

#include <algorithm>
#include <limits>

namespace {

QString limitKey()
{
    return QString::fromLatin1(FolderSizeStore::limitKey);
}

// A product that stops at the ends of the 64-bit range instead of wrapping.
qint64 saturatingProduct(qint64 a, qint64 b)
{
    // The builtin returns true when the product doesn't fit, and then the signs pick the end:
    // equal signs overflow upwards, different ones downwards. A zero factor can't overflow, so it
    // never gets that far.
    qint64 product = 0;
    if (!__builtin_mul_overflow(a, b, &product))
        return product;
    return (a < 0) == (b < 0) ? std::numeric_limits<qint64>::max() : std::numeric_limits<qint64>::min();
}

// A choice of the retention picker: days is the stored value, with 0 for no time limit, and title
// is the untranslated text.
struct Retention
{
    qint64 days;
    const char *title;
};

// The array is a compile-time constant, so the titles are only marked here and translated by tr()
// when the picker is filled. The context given must be this class's name for tr() to find them.
constexpr Retention retentionChoices[] = {
    {1, QT_TRANSLATE_NOOP("AdvancedSettingsTab", "1 day")},
    {7, QT_TRANSLATE_NOOP("AdvancedSettingsTab", "7 days")},
    {30, QT_TRANSLATE_NOOP("AdvancedSettingsTab", "30 days")},
    {0, QT_TRANSLATE_NOOP("AdvancedSettingsTab", "Until cleared")},
};

}

AdvancedSettingsTab::Actions AdvancedSettingsTab::Actions::desktop()
{
    // The closures are matched to the members of Actions by position, so their order matters.
    return {[](const QString &path) { FileManagerReveal::showItems({path}); },
            [](QWidget *parent, const QString &proposedName) -> std::optional<QString> {
                // A cancelled dialog returns an empty string, which is turned into no value for
                // exportDiagnosticLog to test.
                const QString chosen = QFileDialog::getSaveFileName(parent, QString(), proposedName);
                if (chosen.isEmpty())
                    return std::nullopt;
                return chosen;
            }};
}

AdvancedSettingsTab::AdvancedSettingsTab(UserDefaults &defaults, FolderSizeStore &store, Actions actions,
                                         QWidget *parent)
    : QWidget(parent)
    , m_defaults(defaults)
    , m_store(store)
    , m_actions(std::move(actions))
{
    setObjectName(QStringLiteral("advancedSettingsTab"));
    // Each start() begins the wait again, so a run of key presses leads to one save after the last
    // of them.
    m_debounce.setSingleShot(true);
    m_debounce.setInterval(defaultSaveDebounce);
    connect(&m_debounce, &QTimer::timeout, this, &AdvancedSettingsTab::applyCacheLimit);

    auto *autoRefresh = new SettingField(defaults, QString::fromLatin1(LocalFileService::autoRefreshKey),
                                         SettingField::boolean(false), this);
    auto *retention = new SettingField(defaults, QString::fromLatin1(RemoteFileCache::retentionDaysKey),
                                       SettingField::integer(RemoteFileCache::defaultRetentionDays), this);

    auto *form = new SettingsForm;
    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(form);

    form->addSection(tr("Auto Refresh"));
    m_autoRefresh = SettingsForm::toggle(autoRefresh, QStringLiteral("autoRefreshToggle"),
                                         tr("Watch open folders for changes"));
    form->addRow(SettingsForm::labelWithInfo(
                     tr("Watch open folders for changes"),
                     QStringLiteral("Automatically refresh a local folder's listing when files are added, removed, "
                                    "or renamed while you're viewing it.\n\nOff by default; when off, use the "
                                    "Refresh button in the path bar.")),
                 m_autoRefresh);

    form->addSection(tr("Folder Size Cache"));
    auto *limit = new QWidget;
    auto *limitRow = new QHBoxLayout(limit);
    limitRow->setContentsMargins(0, 0, 0, 0);
    limitRow->setSpacing(6);
    m_limitField = new QLineEdit;
    m_limitField->setObjectName(QStringLiteral("folderSizeCacheLimitField"));
    m_limitField->setAccessibleName(tr("Keep the most recent"));
    m_limitField->setAlignment(Qt::AlignTrailing | Qt::AlignVCenter);
    m_limitField->setFixedWidth(80);
    // The draft isn't the stored limit yet; showEvent loads that each time the tab appears.
    m_limitField->setText(draftText(m_draft));
    limitRow->addWidget(m_limitField);
    limitRow->addWidget(new SecondaryLabel(tr("folder sizes")));
    form->addRow(tr("Keep the most recent"), limit);
    // textEdited reports the user's edits but not setText, so setDraft can rewrite the field
    // without coming back here.
    connect(m_limitField, &QLineEdit::textEdited, this, [this](const QString &text) {
        // Text that is no number keeps the draft it had.
        if (const auto typed = parseDraft(text))
            editDraftFromField(*typed);
    });
    // On Enter or loss of focus the field shows the draft in the locale's format. If "12" was
    // followed by a letter, the draft is still 12 and the letter disappears.
    connect(m_limitField, &QLineEdit::editingFinished, this, [this] { m_limitField->setText(draftText(m_draft)); });
    m_memoryEstimate = new SecondaryLabel;
    m_memoryEstimate->setObjectName(QStringLiteral("memoryEstimateLabel"));
    form->addRow(new SecondaryLabel(tr("Approx. memory")), m_memoryEstimate);
    showMemoryEstimate();

    form->addSection(tr("Opened Remote Files"));
    m_retention = new QComboBox;
    m_retention->setObjectName(QStringLiteral("retentionPicker"));
    m_retention->setAccessibleName(tr("Keep downloaded copies for"));
    for (const Retention &choice : retentionChoices)
        m_retention->addItem(tr(choice.title), QVariant(choice.days));
    const auto showRetention = [this](const QVariant &days) {
        // The value is converted to the 64-bit type the items were given, so that findData
        // compares like with like. A stored number that is no choice, such as 14, gives -1 and
        // leaves the picker without a selection.
        m_retention->setCurrentIndex(m_retention->findData(QVariant(days.toLongLong())));
    };
    showRetention(retention->value());
    // Keeps the picker right when the setting is changed elsewhere. Setting the index from code
    // doesn't emit activated, so the two connections don't feed each other.
    connect(retention, &SettingField::valueChanged, m_retention, showRetention);
    connect(m_retention, &QComboBox::activated, retention, [this, retention](int index) {
        const qint64 days = m_retention->itemData(index).toLongLong();
        // activated also fires when the current entry is picked again; that writes nothing.
        if (days != retention->value().toLongLong())
            retention->set(days);
    });
    form->addRow(SettingsForm::labelWithInfo(
                     tr("Keep downloaded copies for"),
                     QStringLiteral("Opening a remote file downloads a copy to Corvanthel's cache folder so other "
                                    "apps can open it. Copies not opened again within this time are deleted the "
                                    "next time Corvanthel starts. Images viewed in the image viewer are deleted as "
                                    "soon as the viewer closes.\n\nSee their size, or clear them now, from Help > "
                                    "View Cache Data.")),
                 m_retention);

    form->addSection(tr("Diagnostics"));
    auto *diagnostics = new QWidget;
    auto *stack = new QVBoxLayout(diagnostics);
    stack->setContentsMargins(0, 0, 0, 0);
    stack->setSpacing(10);
    stack->addWidget(SettingsForm::labelWithInfo(
                         tr("Diagnostic log"),
                         QStringLiteral("Corvanthel records errors to a log file on this computer to help with "
                                        "troubleshooting. The log is never sent anywhere and is deleted "
                                        "automatically after 7 days.")),
                     0, Qt::AlignLeading);
    auto *buttons = new QHBoxLayout;
    buttons->setSpacing(8);
    // Equal stretch and an expanding width share the row evenly among the buttons; each is
    // returned so that its click can be connected.
    const auto button = [buttons](const QString &title, const QString &name) {
        auto *pushButton = new QPushButton(title);
        pushButton->setObjectName(name);
        pushButton->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
        buttons->addWidget(pushButton, 1);
        return pushButton;
    };
    connect(button(QStringLiteral("Show in File Manager"), QStringLiteral("showLogInFileManagerButton")),
            &QPushButton::clicked, this, &AdvancedSettingsTab::showLogInFileManager);
    connect(button(QStringLiteral("Show in Corvanthel"), QStringLiteral("showLogInCorvanthelButton")),
            &QPushButton::clicked, this, &AdvancedSettingsTab::showLogInCorvanthel);
    connect(button(QStringLiteral("Export\u2026"), QStringLiteral("exportLogButton")), &QPushButton::clicked, this,
            &AdvancedSettingsTab::exportDiagnosticLog);
    stack->addLayout(buttons);
    form->addWideRow(diagnostics);
}

qint64 AdvancedSettingsTab::clampedLimit(qint64 draft)
{
    // Both ends are allowed values. This is applied on saving and not on each key, since the first
    // digits of a valid number may still be below the lowest limit.
    return std::clamp(draft, lowestLimit, highestLimit);
}

// A negative draft counts as 0, so -5 shows no memory and not a negative size.
qint64 AdvancedSettingsTab::memoryEstimate(qint64 draft)
{
    // The estimate follows the number as typed, before it is clamped, so the
    // field and the figure beside it always agree; a product past the 64-bit
    // range shows the largest byte count rather than wrapping.
    return saturatingProduct(std::max<qint64>(draft, 0), bytesPerFolderSize);
}

std::optional<qint64> AdvancedSettingsTab::parseDraft(const QString &text)
{
    // The same locale as in draftText, so that the text the field shows can be read back: in
    // English 1000 is shown as "1,000" and parses to 1000.
    const QLocale locale = Collation::effectiveLocale();
    const QString trimmed = text.trimmed();
    bool ok = false;
    const qint64 number = locale.toLongLong(trimmed, &ok);
    if (ok)
        return number;
    // The number may have failed for its size alone, so the text is looked at again as plain
    // digits: twenty nines give the largest 64-bit value, with a minus in front the smallest, and
    // "12a" gives none.
    QString digits = trimmed;
    digits.remove(locale.groupSeparator());
    // A locale's minus sign may differ from the hyphen on the keyboard, so both count.
    const bool negative = digits.startsWith(locale.negativeSign()) || digits.startsWith(QLatin1Char('-'));
    if (negative)
        digits.remove(0, 1);
    // The test for empty text is needed because all_of is true for no characters; a lone "-" ends
    // here as no number.
    if (digits.isEmpty() || !std::all_of(digits.cbegin(), digits.cend(), [](QChar c) { return c.isDigit(); }))
        return std::nullopt;
    // Only digits, yet no number: beyond the range.
    return negative ? std::numeric_limits<qint64>::min() : std::numeric_limits<qint64>::max();
}

QString AdvancedSettingsTab::draftText(qint64 draft)
{
    return Collation::effectiveLocale().toString(draft);
}

// For a number that doesn't come from typing: unlike editDraftFromField it also rewrites the
// field.
void AdvancedSettingsTab::editDraft(qint64 draft)
{
    setDraft(draft);
    m_debounce.start();
}

// Writing the text back at each key would move the cursor to the end and put in separators while
// the user types.
void AdvancedSettingsTab::editDraftFromField(qint64 draft)
{
    // The field keeps the text as typed; it is formatted when editing ends.
    m_draft = draft;
    showMemoryEstimate();
    m_debounce.start();
}

// Brings draft, field and estimate into line but leaves the timer alone, so applyCacheLimit can
// use it without causing another round.
void AdvancedSettingsTab::setDraft(qint64 draft)
{
    m_draft = draft;
    m_limitField->setText(draftText(draft));
    showMemoryEstimate();
}

void AdvancedSettingsTab::setSaveDebounce(std::chrono::milliseconds interval)
{
    m_debounce.setInterval(interval);
}

void AdvancedSettingsTab::showMemoryEstimate()
{
    m_memoryEstimate->setText(Formatting::memoryByteCount(memoryEstimate(m_draft)));
}

void AdvancedSettingsTab::applyCacheLimit()
{
    // When hideEvent calls this the timer may still be running, and the same draft would be
    // applied a second time.
    m_debounce.stop();
    const qint64 clamped = clampedLimit(m_draft);
    // The user sees the corrected number in the field, not just in the stored setting.
    if (clamped != m_draft)
        setDraft(clamped);
    // An unchanged limit is neither written, trimmed nor logged. This is the usual end after
    // merely showing the tab, since showEvent starts the timer too.
    if (clamped == m_defaults.intValue(limitKey(), defaultLimit))
        return;
    // Stored before the trim, because trimToLimit is handed no number.
    m_defaults.setValue(limitKey(), clamped);
    m_store.trimToLimit();
    AppLogger::shared().logSettingChange(limitKey(), clamped);
}

void AdvancedSettingsTab::showEvent(QShowEvent *event)
{
    QWidget::showEvent(event);
    // Read each time the tab is shown, so a limit changed elsewhere in the meantime replaces the
    // old draft.
    setDraft(m_defaults.intValue(limitKey(), defaultLimit));
    // A stored limit out of range is corrected after the pause, as an edit would be.
    m_debounce.start();
}

void AdvancedSettingsTab::hideEvent(QHideEvent *event)
{
    QWidget::hideEvent(event);
    // An edit made just before the tab goes away is not lost.
    applyCacheLimit();
}

void AdvancedSettingsTab::showLogInFileManager()
{
    // Calling an empty std::function throws, so a tab built without this action ignores the click.
    if (m_actions.revealInFileManager)
        m_actions.revealInFileManager(AppLogger::shared().filePath());
}

void AdvancedSettingsTab::showLogInCorvanthel()
{
    Q_EMIT NotificationHub::instance().revealInCorvanthel(QUrl::fromLocalFile(AppLogger::shared().filePath()));
}

void AdvancedSettingsTab::exportDiagnosticLog()
{
    if (!m_actions.chooseExportDestination)
        return;
    const auto destination = m_actions.chooseExportDestination(window(), QString::fromLatin1(AppLogger::fileName));
    // No value and an empty path both mean that no file was chosen.
    if (!destination || destination->isEmpty())
        return;
    // Only the log file's path, the destination and a guarded pointer go along, so the tab can be
    // closed while the copy runs.
    startDetached(exportLog(this, AppLogger::shared().filePath(), *destination),
                  QStringLiteral("Exporting the diagnostic log failed"));
}

// The arguments are taken by value because the coroutine goes on after the click handler has
// returned; self turns null if the tab is destroyed meanwhile.
QCoro::Task<> AdvancedSettingsTab::exportLog(QPointer<AdvancedSettingsTab> self, QString logFile, QString destination)
{
    // Everything logged up to the export belongs in the copy.
    AppLogger::shared().flush();
    // The copy runs on a pool thread, so a slow disk doesn't block the window. No value means
    // success; otherwise the string is the error text.
    const std::optional<QString> error = co_await QtConcurrent::run(&DiagnosticLogExport::copyLog, logFile, destination);
    if (!error)
        LOG_INFO(QStringLiteral("Exported diagnostic log to ") + destination);
    else
        LOG_ERROR_CAUSE(QStringLiteral("Failed to export diagnostic log"), *error);
    // Without the tab there is nobody to emit the signal, but the outcome has been logged and a
    // failure is still shown below.
    if (self)
        Q_EMIT self->exportFinished(!error, error.value_or(QString()));
    if (error) {
        AlertRequest alert;
        alert.style = AlertRequest::Style::warning;
        alert.messageText = QStringLiteral("Couldn't Export the Diagnostic Log");
        alert.informativeText = *error;
        alert.buttons = QStringList{QStringLiteral("OK")};
        // The alert belongs to the tab's window, or to none if the tab is gone.
        co_await AlertPresenter::current().showAlert(alert, self ? self->window() : nullptr);
    }
}
