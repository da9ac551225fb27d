/*
 * Drives the Advanced settings page as a user would, typing into its limit field, clicking its
 * buttons and switching tabs, then checks the user defaults, the folder size store, the log and
 * the exported file. A fixture puts the page in a two-tab window over a store of its own. The user
 * defaults and the log outlive a test, so three keys are removed before each test, and tests that
 * judge new log lines take a mark first and read past it. A typed limit waits for a pause before
 * it is applied; tests shorten that pause to see the result, or stretch it to an hour to look at
 * the waiting state.
 */
#include "LogText.h"
#include "ScriptedAlertPresenter.h"
#include "TestFiles.h"
#include "TestHome.h"

#include "platform/AppLogger.h"
#include "platform/DiagnosticLogExport.h"
#include "platform/Formatting.h"
#include "platform/NotificationHub.h"
#include "platform/UserDefaults.h"
#include "services/local/FolderSizeStore.h"
#include "views/settings/AdvancedSettingsTab.h"

#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QDir>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QSignalSpy>
#include <QTabWidget>
#include <QTemporaryDir>

#include <limits>
#include <memory>

namespace {

// The same object is handed to the page, so a write made here reaches an open page as a change
// from elsewhere, and a read sees what the page stored.
UserDefaults &defaults()
{
    return UserDefaults::standard();
}

QString limitKey()
{
    return QStringLiteral("folderSizeCacheLimit");
}

// Numbers that do not fit 64 bits are expected to stop at these ends instead of wrapping round or
// failing.
constexpr qint64 int64Max = std::numeric_limits<qint64>::max();
constexpr qint64 int64Min = std::numeric_limits<qint64>::min();

// The tab as the Settings window holds it: second of two tabs, so choosing
// the first one makes it go away; over a size store of its own and with
// the desktop's reveal and save dialog replaced.
struct Fixture
{
    // Member order matters. Destruction runs backwards, so the window and the page inside it go
    // first, then the fixture's hold on the store the page was built over, and the directory with
    // the store's file last.
    QTemporaryDir folder;
    std::shared_ptr<FolderSizeStore> store = FolderSizeStore::create(folder.filePath(QStringLiteral("sizes.json")));
    QStringList revealed;
    // Left empty, it plays the user cancelling the save dialog.
    std::optional<QString> destination;
    int destinationAsked = 0;
    QString proposedName;
    QTabWidget window;
    // Owned by the window once it is added as a tab, so the fixture must not delete it.
    AdvancedSettingsTab *tab;

    // With entries above zero the store starts filled with that many folders of 1000 bytes each,
    // before the page exists.
    explicit Fixture(int entries = 0)
    {
        QHash<QString, CachedFolderSize> sizes;
        // Folder i was measured at time i: the low numbers are the oldest.
        for (int i = 0; i < entries; ++i)
            sizes.insert(QStringLiteral("/data/%1").arg(i), CachedFolderSize{1000, qint64(i) + 1, std::nullopt});
        // Merging and flushing come before the page is built, so no save is pending from the
        // setup. A save pending later then means that something changed the store.
        store->merge(sizes);
        store->flush();
        AdvancedSettingsTab::Actions actions;
        // The actions capture this and read the members when called, so a test may set the
        // destination after construction. It also means a fixture has to stay at one address.
        actions.revealInFileManager = [this](const QString &path) { revealed << path; };
        actions.chooseExportDestination = [this](QWidget *, const QString &proposed) {
            ++destinationAsked;
            proposedName = proposed;
            return destination;
        };
        tab = new AdvancedSettingsTab(defaults(), *store, actions);
        window.addTab(new QWidget, QStringLiteral("General"));
        window.addTab(tab, QStringLiteral("Advanced"));
        window.resize(500, 360);
        window.setCurrentIndex(1);
        window.show();
    }

    // Selecting the old text first makes the typed text replace it. The keys arrive one at a time,
    // so typing 9000 passes through 9, 90 and 900, and the page has to join these edits into one
    // apply.
    void type(const QString &text)
    {
        QLineEdit *field = tab->limitField();
        field->setFocus();
        field->selectAll();
        QTest::keyClicks(field, text);
    }

    void leaveTab() { window.setCurrentIndex(0); }
};

} // namespace

// Qt Test runs each private slot as a test, takes the rows from the slot with the _data suffix,
// and calls init before each row as well, so rows do not inherit each other's settings.
class AdvancedSettingsTest : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void init()
    {
        // The keys are removed, not set to their defaults, because some tests ask whether a key
        // was stored at all.
        for (const char *key : {"autoRefreshOnFolderChanges", "folderSizeCacheLimit", "openedFilesRetentionDays"})
            defaults().remove(QString::fromLatin1(key));
    }

    // The inner scope destroys the page before the checks, so a write made while opening, on
    // leaving the tab or during destruction would be noticed. The debounce of one millisecond lets
    // an apply scheduled by opening run within the test.
    void opensWithDefaultsAndWritesNothing()
    {
        const qsizetype logMark = loggedText().size();
        {
            Fixture fixture;
            fixture.tab->setSaveDebounce(std::chrono::milliseconds(1));
            QVERIFY(QTest::qWaitForWindowExposed(&fixture.window));
            QVERIFY(!fixture.tab->autoRefreshToggle()->isChecked());
            QCOMPARE(fixture.tab->limitField()->text(), QStringLiteral("20,000"));
            QCOMPARE(fixture.tab->retentionPicker()->currentText(), QStringLiteral("7 days"));
            QTRY_VERIFY(!fixture.tab->isApplyPending());
            fixture.leaveTab();
        }
        for (const char *key : {"autoRefreshOnFolderChanges", "folderSizeCacheLimit", "openedFilesRetentionDays"})
            QVERIFY2(!defaults().containsUserValue(QString::fromLatin1(key)), key);
        QCOMPARE(settingLinesSince(logMark), QStringList());
    }

    // The accepted range is 5,000 to 500,000. A value outside moves to the nearer end, so -40
    // becomes 5,000, and a number of 26 digits is treated as very large, not as unreadable.
    void aPauseAppliesTheClampedLimitAndTrimsTheStore_data()
    {
        QTest::addColumn<QString>("typed");
        QTest::addColumn<qint64>("applied");
        QTest::addColumn<QString>("shown");

        QTest::newRow("below the range") << "1000" << qint64(5000) << "5,000";
        QTest::newRow("above the range") << "600000" << qint64(500000) << "500,000";
        QTest::newRow("inside the range") << "6,000" << qint64(6000) << "6,000";
        QTest::newRow("negative") << "-40" << qint64(5000) << "5,000";
        QTest::newRow("beyond 64 bits") << "99999999999999999999999999" << qint64(500000) << "500,000";
    }

    // Starts with 7000 folders so that the rows differ in what is trimmed: a limit of 5,000 drops
    // 2000 of them, 6,000 drops 1000 and 500,000 drops none.
    void aPauseAppliesTheClampedLimitAndTrimsTheStore()
    {
        QFETCH(QString, typed);
        QFETCH(qint64, applied);
        QFETCH(QString, shown);

        Fixture fixture(7000);
        QVERIFY(QTest::qWaitForWindowExposed(&fixture.window));
        fixture.tab->setSaveDebounce(std::chrono::milliseconds(20));
        // Taken just before typing, so lines logged while the window opened do not count.
        const qsizetype logMark = loggedText().size();
        fixture.type(typed);
        QTRY_VERIFY(!fixture.tab->isApplyPending());

        // The fallback 0 lies outside the range, so a key that was never stored cannot pass for an
        // applied value.
        QCOMPARE(defaults().intValue(limitKey(), 0), applied);
        QCOMPARE(fixture.tab->draft(), applied);
        QCOMPARE(fixture.tab->limitField()->text(), shown);
        // Once clamped, the estimate is of the value in force.
        QCOMPARE(fixture.tab->memoryEstimateLabel()->text(),
                 Formatting::memoryByteCount(applied * AdvancedSettingsTab::bytesPerFolderSize));
        // The oldest entries went first.
        const qsizetype kept = std::min<qsizetype>(7000, applied);
        // With a limit of 5,000, folders 0 to 1999 are gone and 2000 to 6999 remain. Folder 6999
        // has the newest time and survives in each row; folder 0 survives when nothing had to go.
        QCOMPARE(fixture.store->count(), kept);
        QVERIFY(fixture.store->lookup(QStringLiteral("/data/6999")));
        QCOMPARE(bool(fixture.store->lookup(QStringLiteral("/data/0"))), kept == 7000);
        // Trimming changes the store and leaves a save waiting. When all 7000 entries fit, the
        // store stays as flushed and has nothing to save.
        QCOMPARE(fixture.store->isSavePending(), kept < 7000);
        // Typed key by key, applied once.
        QCOMPARE(settingLinesSince(logMark),
                 QStringList{QStringLiteral("Setting changed: folderSizeCacheLimit = ") + QString::number(applied)});
    }

    // Typing the number already in force must neither touch the store nor log a change, even
    // though the field was edited.
    void theStoredValueIsNotAppliedAgain()
    {
        defaults().setValue(limitKey(), 8000);
        Fixture fixture(9000);
        QVERIFY(QTest::qWaitForWindowExposed(&fixture.window));
        fixture.tab->setSaveDebounce(std::chrono::milliseconds(20));
        QTRY_VERIFY(!fixture.tab->isApplyPending());
        // Whatever opening the page did to the 9000 entries is waited out and written here, so a
        // save pending afterwards could only come from typing 8000.
        fixture.store->flush();
        const qsizetype logMark = loggedText().size();
        fixture.type(QStringLiteral("8000"));
        QTRY_VERIFY(!fixture.tab->isApplyPending());
        QVERIFY(!fixture.store->isSavePending());
        QCOMPARE(settingLinesSince(logMark), QStringList());
    }

    void leavingTheTabAppliesAnEditAtOnce()
    {
        Fixture fixture;
        QVERIFY(QTest::qWaitForWindowExposed(&fixture.window));
        // The timer cannot fire during the test, so leaving the tab is what applies the edit.
        fixture.tab->setSaveDebounce(std::chrono::hours(1));
        const qsizetype logMark = loggedText().size();
        fixture.type(QStringLiteral("9000"));
        QVERIFY(fixture.tab->isApplyPending());
        QVERIFY(!defaults().containsUserValue(limitKey()));
        fixture.leaveTab();
        QCOMPARE(defaults().intValue(limitKey(), 0), qint64(9000));
        QVERIFY(!fixture.tab->isApplyPending());
        // Coming back shows the applied value with its grouping comma. The second leave finds no
        // edit waiting, which is why the log holds one line and not two.
        fixture.window.setCurrentIndex(1);
        QCOMPARE(fixture.tab->limitField()->text(), QStringLiteral("9,000"));
        fixture.leaveTab();
        QCOMPARE(settingLinesSince(logMark), QStringList{QStringLiteral("Setting changed: folderSizeCacheLimit = 9000")});
    }

    // Nothing is typed here: the page itself notices that 100 is below the range, stores 5000 and
    // trims the 6000 entries to match. The correction is waited for because it comes after
    // opening.
    void aStoredLimitOutOfRangeIsCorrectedAfterOpening()
    {
        defaults().setValue(limitKey(), 100);
        Fixture fixture(6000);
        fixture.tab->setSaveDebounce(std::chrono::milliseconds(20));
        QVERIFY(QTest::qWaitForWindowExposed(&fixture.window));
        QTRY_COMPARE(defaults().intValue(limitKey(), 0), qint64(5000));
        QCOMPARE(fixture.tab->limitField()->text(), QStringLiteral("5,000"));
        QCOMPARE(fixture.store->count(), qsizetype(5000));
    }

    void theMemoryEstimateFollowsTheDraftBeforeClamping_data()
    {
        QTest::addColumn<qint64>("draft");
        QTest::addColumn<qint64>("bytes");

        QTest::newRow("default") << qint64(20000) << qint64(3'200'000);
        QTest::newRow("below the bound") << qint64(1000) << qint64(160'000);
        QTest::newRow("upper bound") << qint64(500000) << qint64(80'000'000);
        QTest::newRow("above the bound") << qint64(600000) << qint64(96'000'000);
        // An entry counts as 160 bytes. This draft gives 9,223,372,036,854,775,680, which is 127
        // below the 64-bit maximum; one entry more would pass it by 33, so the estimate stops at
        // the maximum.
        QTest::newRow("last product within 64 bits") << qint64(57'646'075'230'342'348)
                                                     << qint64(57'646'075'230'342'348) * 160;
        QTest::newRow("first product past 64 bits") << qint64(57'646'075'230'342'349) << int64Max;
        QTest::newRow("largest") << int64Max << int64Max;
        QTest::newRow("zero") << qint64(0) << qint64(0);
        // A negative count of entries takes no memory, so the estimate is 0 and not a negative
        // size.
        QTest::newRow("negative") << qint64(-5) << qint64(0);
        QTest::newRow("smallest") << int64Min << qint64(0);
    }

    // Checks the calculation by itself, then the label while the edit still waits. Typing 600000
    // must show the estimate for 600,000 entries, although applying it would cut the limit to
    // 500,000.
    void theMemoryEstimateFollowsTheDraftBeforeClamping()
    {
        QFETCH(qint64, draft);
        QFETCH(qint64, bytes);
        QCOMPARE(AdvancedSettingsTab::memoryEstimate(draft), bytes);

        // As typed, while the edit waits to be applied.
        Fixture fixture;
        fixture.tab->setSaveDebounce(std::chrono::hours(1));
        QVERIFY(QTest::qWaitForWindowExposed(&fixture.window));
        fixture.type(QString::number(draft));
        // This holds for the default row too: typing 20000 over the same number still starts the
        // wait.
        QVERIFY(fixture.tab->isApplyPending());
        QCOMPARE(fixture.tab->memoryEstimateLabel()->text(), Formatting::memoryByteCount(bytes));
    }

    // 3,200,000 / 1,048,576 is about 3.05 and rounds to 3.1 MB; 800,000 / 1024 is 781.25 and shows
    // as 781 KB. Below 1024 the plain byte count is shown.
    void memoryTextsUseUnitsOf1024()
    {
        QCOMPARE(Formatting::memoryByteCount(3'200'000), QStringLiteral("3.1 MB"));
        QCOMPARE(Formatting::memoryByteCount(80'000'000), QStringLiteral("76.3 MB"));
        QCOMPARE(Formatting::memoryByteCount(800'000), QStringLiteral("781 KB"));
        QCOMPARE(Formatting::memoryByteCount(1023), QStringLiteral("1,023 bytes"));
    }

    void typedTextReadsAsADraft_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<std::optional<qint64>>("draft");

        QTest::newRow("grouped") << "20,000" << std::optional<qint64>(20000);
        QTest::newRow("plain") << " 7000 " << std::optional<qint64>(7000);
        QTest::newRow("negative") << "-12" << std::optional<qint64>(-12);
        // Too many digits still make a number, so it is pinned to the end of the 64-bit range by
        // its sign. Text that is no number, such as 12k or nothing, gives an empty optional.
        QTest::newRow("too many digits") << "123456789012345678901234567890" << std::optional<qint64>(int64Max);
        QTest::newRow("too many negative digits") << "-123456789012345678901234567890"
                                                  << std::optional<qint64>(int64Min);
        QTest::newRow("letters") << "12k" << std::optional<qint64>();
        QTest::newRow("empty") << "" << std::optional<qint64>();
    }

    void typedTextReadsAsADraft()
    {
        QFETCH(QString, text);
        QFETCH(std::optional<qint64>, draft);
        QCOMPARE(AdvancedSettingsTab::parseDraft(text), draft);
    }

    // Unlike the limit, the check box and the retention picker have no pause, so their values are
    // read straight after the input.
    void theDirectSettingsAreStoredAndLogged()
    {
        Fixture fixture;
        QVERIFY(QTest::qWaitForWindowExposed(&fixture.window));
        const qsizetype logMark = loggedText().size();
        QTest::mouseClick(fixture.tab->autoRefreshToggle(), Qt::LeftButton);
        QComboBox *retention = fixture.tab->retentionPicker();
        QStringList titles;
        for (int i = 0; i < retention->count(); ++i)
            titles << retention->itemText(i);
        QCOMPARE(titles, (QStringList{QStringLiteral("1 day"), QStringLiteral("7 days"), QStringLiteral("30 days"),
                                      QStringLiteral("Until cleared")}));
        retention->setFocus();
        QTest::keyClick(retention, Qt::Key_End);
        QCOMPARE(retention->currentText(), QStringLiteral("Until cleared"));

        QCOMPARE(defaults().value(QStringLiteral("autoRefreshOnFolderChanges")).toBool(), true);
        // Until cleared is stored as 0. The fallback -1 keeps a missing key from looking like that
        // choice.
        QCOMPARE(defaults().intValue(QStringLiteral("openedFilesRetentionDays"), -1), qint64(0));
        QCOMPARE(settingLinesSince(logMark),
                 (QStringList{QStringLiteral("Setting changed: autoRefreshOnFolderChanges = true"),
                              QStringLiteral("Setting changed: openedFilesRetentionDays = 0")}));

        // Written elsewhere: shown and logged the same way.
        defaults().setValue(QStringLiteral("openedFilesRetentionDays"), 30);
        // Read without waiting, so the picker must have followed by the time setValue returns.
        QCOMPARE(retention->currentText(), QStringLiteral("30 days"));
        QVERIFY(settingLinesSince(logMark).contains(QStringLiteral("Setting changed: openedFilesRetentionDays = 30")));
    }

    void theLogIsShownInTheFileManagerAndInAPane()
    {
        Fixture fixture;
        QVERIFY(QTest::qWaitForWindowExposed(&fixture.window));
        // The spy has to be listening before the click, since it records signals from its creation
        // on.
        QSignalSpy reveals(&NotificationHub::instance(), &NotificationHub::revealInCorvanthel);
        fixture.tab->findChild<QPushButton *>(QStringLiteral("showLogInFileManagerButton"))->click();
        // The file manager button passes a plain path to the replaced action, while the other
        // button sends a file URL through the notification hub.
        QCOMPARE(fixture.revealed, QStringList{AppLogger::shared().filePath()});
        auto *inPane = fixture.tab->findChild<QPushButton *>(QStringLiteral("showLogInCorvanthelButton"));
        QCOMPARE(inPane->text(), QStringLiteral("Show in Corvanthel"));
        inPane->click();
        QCOMPARE(reveals.size(), 1);
        QCOMPARE(reveals[0][0].toUrl(), QUrl::fromLocalFile(AppLogger::shared().filePath()));
        QVERIFY(fixture.window.isVisible());
    }

    void anExportReplacesAFileWithTheLog()
    {
        Fixture fixture;
        QTemporaryDir place;
        const QString destination = place.filePath(QStringLiteral("old.log"));
        TestFiles::write(destination, QByteArray("an older export"));
        fixture.destination = destination;
        // Logged before the export starts, so finding it in the copy proves that the current log
        // was taken and not the older file.
        LOG_INFO(QStringLiteral("a line the export must carry"));
        QSignalSpy finished(fixture.tab, &AdvancedSettingsTab::exportFinished);
        fixture.tab->findChild<QPushButton *>(QStringLiteral("exportLogButton"))->click();
        // The outcome is reported by a signal, which is waited for before the file is read. Its
        // first argument tells success, its second carries the error text.
        QTRY_COMPARE(finished.size(), 1);
        QCOMPARE(finished[0][0].toBool(), true);

        QFile exported(destination);
        QVERIFY(exported.open(QIODevice::ReadOnly));
        QVERIFY(exported.readAll().contains("a line the export must carry"));
        // Nothing but the file itself is left in the folder.
        QCOMPARE(QDir(place.path()).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot),
                 QStringList{QStringLiteral("old.log")});
        QVERIFY(loggedText().contains(QStringLiteral("Exported diagnostic log to ") + destination));
    }

    void anExportOntoAFolderIsRefusedAndLeavesIt()
    {
        // Declared before the fixture so that it outlives the page that raises the alert.
        ScriptedAlertPresenter alerts;
        Fixture fixture;
        QTemporaryDir place;
        const QString folder = place.filePath(QStringLiteral("corvanthel.log"));
        // A folder with contents at the chosen path shows that the refusal leaves the folder, and
        // the file inside it, as they were.
        QVERIFY(QDir().mkpath(folder + QStringLiteral("/inside")));
        QVERIFY(TestFiles::write(folder + QStringLiteral("/inside/keep.txt"), QByteArray("keep me")));
        fixture.destination = folder;
        QSignalSpy finished(fixture.tab, &AdvancedSettingsTab::exportFinished);
        fixture.tab->exportDiagnosticLog();
        QTRY_COMPARE(finished.size(), 1);
        QCOMPARE(finished[0][0].toBool(), false);
        const QString error = finished[0][1].toString();
        QVERIFY2(error.contains(QStringLiteral("is a folder")), qPrintable(error));

        QVERIFY(QFileInfo(folder).isDir());
        QCOMPARE(TestFiles::read(folder + QStringLiteral("/inside/keep.txt")), QByteArray("keep me"));
        QCOMPARE(QDir(place.path()).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot),
                 QStringList{QStringLiteral("corvanthel.log")});
        QVERIFY2(loggedText().contains(QStringLiteral("Failed to export diagnostic log: ") + error), qPrintable(loggedText().right(400)));
        // Waited for separately, because the alert need not be up when the signal arrives. The
        // same error text must appear in the signal, the log and the alert.
        QTRY_COMPARE(alerts.messageTexts(), QStringList{QStringLiteral("Couldn't Export the Diagnostic Log")});
        QCOMPARE(alerts.alerts[0].informativeText, error);
    }

    // The fixture's destination stays empty, so the dialog is asked once and returns no path.
    void aCancelledExportDoesNothing()
    {
        Fixture fixture;
        const qsizetype logMark = loggedText().size();
        QSignalSpy finished(fixture.tab, &AdvancedSettingsTab::exportFinished);
        fixture.tab->exportDiagnosticLog();
        QCOMPARE(fixture.destinationAsked, 1);
        QCOMPARE(fixture.proposedName, QStringLiteral("corvanthel.log"));
        // Gives a late signal time to arrive; counting zero straight away would prove little.
        QTest::qWait(20);
        QCOMPARE(finished.size(), 0);
        QVERIFY(!loggedText().mid(logMark).contains(QStringLiteral("export")));
    }

    // Calls the copy directly, without a page. The source does not exist, and the error must come
    // back with the old contents of the destination intact.
    void aMissingLogFailsWithoutTouchingTheDestination()
    {
        QTemporaryDir place;
        const QString destination = place.filePath(QStringLiteral("kept.log"));
        TestFiles::write(destination, QByteArray("kept"));
        const auto error = DiagnosticLogExport::copyLog(place.filePath(QStringLiteral("gone.log")), destination);
        QVERIFY(error);
        QCOMPARE(TestFiles::read(destination), QByteArray("kept"));
    }
};

CORVANTHEL_TEST_MAIN_WIDGETS(AdvancedSettingsTest)
#include "tst_advanced_settings.moc"
