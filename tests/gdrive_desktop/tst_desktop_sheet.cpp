#include "HeldCalls.h"
#include "OpenedUrls.h"
#include "LogText.h"
#include "RefusedWrites.h"
#include "ScriptedAlertPresenter.h"
#include "TestFiles.h"
#include "TestHome.h"

#include "models/GoogleDriveConnection.h"
#include "models/ModelContainer.h"
#include "models/ModelContext.h"
#include "models/S3Connection.h"
#include "platform/DesktopLaunch.h"
#include "platform/FileProbe.h"
#include "platform/NativePath.h"
#include "services/gdrive/GoogleDriveDesktopFolder.h"
#include "views/gdrive/GoogleDriveDesktopConnectionSheet.h"
#include "views/gdrive/GoogleDriveInstallSteps.h"
#include "views/settings/SettingInfoButton.h"

#include <QApplication>
#include <QComboBox>
#include <QDir>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QSignalSpy>
#include <QTest>
#include <QUuid>

#include <limits>

namespace {

QString storage()
{
    return GoogleDriveDesktopFolder::cloudStoragePath();
}

// Account folders as the sync application leaves them; any earlier ones go.
void accounts(const QStringList &names)
{
    // Removing the whole folder first makes the list exact. With an empty list nothing is created
    // again, so accounts({}) leaves no CloudStorage folder at all rather than an empty one.
    QDir(storage()).removeRecursively();
    for (const QString &name : names)
        QDir().mkpath(storage() + QStringLiteral("/GoogleDrive-") + name);
}

// Only builds the path and creates nothing. It has to match what accounts() makes, because tests
// compare it with selectedPath() and with the saved root.
QString folderOf(const QString &account)
{
    return storage() + QStringLiteral("/GoogleDrive-") + account;
}

// Runs what makes the sheet look for account folders and waits for the
// answer to be shown.
template <typename Trigger>
bool looks(GoogleDriveDesktopConnectionSheet &sheet, Trigger trigger)
{
    // The spy is in place before the trigger runs, so an answer that arrives during the trigger
    // counts too. Only when none has come does this wait, and it returns false once the limit
    // passes.
    QSignalSpy refreshed(&sheet, &GoogleDriveDesktopConnectionSheet::foldersRefreshed);
    trigger();
    return !refreshed.isEmpty() || refreshed.wait(TestWaits::limit);
}

// Showing the sheet is itself what starts a look. True means its answer has arrived, so the
// picker, the name and the Save button can be checked right after.
bool shown(GoogleDriveDesktopConnectionSheet &sheet)
{
    return looks(sheet, [&sheet] { sheet.show(); });
}

// Holds the sheet's looks into the CloudStorage folder, as a dead mount
// there would: the first `holds` opens of it wait until release, later ones pass.
struct StuckLooks
{
    // The hook keeps its own share of the HeldCalls, so a thread still inside an open never
    // depends on this object's lifetime. Only the exact CloudStorage path is held; opens of
    // account folders inside it or of other files go straight through.
    explicit StuckLooks(int holds = 1)
        : calls(std::make_shared<HeldCalls>(holds))
    {
        FileProbe::setOpen([held = calls, folder = NativePath::encode(storage())](const char *path, int flags) {
            if (folder == path)
                held->enter();
            // The real open comes after the wait, so a held look sees the folder as it is at
            // release, not as it was when the look began.
            return ::open(path, flags);
        });
    }
    // Release goes first so that no look stays blocked after the hook is taken out. A test may
    // have released already, so release() has to bear a second call.
    ~StuckLooks()
    {
        calls->release();
        FileProbe::setOpen({});
    }
    std::shared_ptr<HeldCalls> calls;
};

// A store of its own per test, so records never leak between cases.
struct Store
{
    // Member order matters here: the container opens this path and the context uses the container,
    // so they are built in this order and destroyed in reverse.
    QString path = QDir::homePath() + QStringLiteral("/store-") + QUuid::createUuid().toString(QUuid::WithoutBraces)
        + QStringLiteral(".sqlite");
    ModelContainer container{path};
    ModelContext context{container};

    GoogleDriveConnection *saved(const QString &name, const std::optional<QString> &root = std::nullopt)
    {
        GoogleDriveConnection *connection =
            context.insert(std::make_unique<GoogleDriveConnection>(name, QStringLiteral("x@example.com"), QString(), root));
        context.save();
        return connection;
    }
    // Every later write of a Drive connection fails, as a full disk would.
    void refuseWrites() { QVERIFY(::refuseWrites(path, QStringLiteral("GoogleDriveConnection"))); }
};

}

// Qt Test runs each private slot as a test; a slot ending in _data supplies the rows for the one
// it is named after.
class TestDesktopSheet : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void aNewSheetProposesTheDefaultName_data()
    {
        QTest::addColumn<QStringList>("savedNames");
        QTest::addColumn<QString>("expected");
        QTest::newRow("nothing saved") << QStringList{} << "Google Drive";
        // Names are compared without regard to case, so "google drive" already takes "Google
        // Drive" and the proposal adds the account in brackets.
        QTest::newRow("taken in another case") << QStringList{"google drive"} << "Google Drive (ada@example.com)";
        QTest::newRow("other names") << QStringList{"Work"} << "Google Drive";
    }
    void aNewSheetProposesTheDefaultName()
    {
        QFETCH(QStringList, savedNames);
        QFETCH(QString, expected);
        accounts({QStringLiteral("ada@example.com")});
        Store store;
        for (const QString &name : savedNames)
            store.saved(name);
        // An S3 connection of that name is not a Drive connection.
        store.context.insert(std::make_unique<S3Connection>(QStringLiteral("Google Drive"), QStringLiteral("https://s3.example.com"),
                                                            QStringLiteral("auto"), QStringLiteral("b"), QStringLiteral("k"), true));
        store.context.save();
        GoogleDriveDesktopConnectionSheet sheet(store.context, nullptr);
        QVERIFY(shown(sheet));
        // The only account is selected without the user choosing it, which together with the
        // proposed name is enough to enable Add.
        QCOMPARE(sheet.selectedPath(), std::optional(folderOf(QStringLiteral("ada@example.com"))));
        QCOMPARE(sheet.name(), expected);
        QCOMPARE(sheet.saveButton()->text(), QStringLiteral("Add"));
        QVERIFY(sheet.saveButton()->isEnabled());
    }

    // "Account:" is explained by the shared "What is this?" button: a press
    // opens its popover with the explanation, a second press closes it.
    void theAccountLabelExplainsItselfInAPopover()
    {
        accounts({QStringLiteral("ada@example.com")});
        Store store;
        GoogleDriveDesktopConnectionSheet sheet(store.context, nullptr);
        QVERIFY(shown(sheet));
        QVERIFY(QTest::qWaitForWindowExposed(&sheet));
        const QList<SettingInfoButton *> buttons = sheet.findChildren<SettingInfoButton *>();
        QCOMPARE(buttons.size(), 1);
        SettingInfoButton *info = buttons.first();
        QVERIFY(info->isVisible());
        // The label is looked up through the button's parent, so the two must stay in the same
        // container. findChild gives null when there is none, hence the check before its text is
        // read.
        const auto *label = info->parentWidget()->findChild<QLabel *>();
        QVERIFY(label);
        QCOMPARE(label->text(), QStringLiteral("Account:"));
        QCOMPARE(info->toolTip(), QStringLiteral("What is this?"));
        QCOMPARE(info->accessibleName(), QStringLiteral("What is this?"));
        QCOMPARE(info->text(),
                 QStringLiteral("The accounts signed in to Google Drive for desktop on this computer. Google's app keeps "
                                "the sign-in and does the syncing, so Corvanthel never sees your password.\n\nTo add "
                                "another account, open Google Drive for desktop's settings and choose Add another "
                                "account."));
        QVERIFY(!info->isPresented());
        QTest::mouseClick(info, Qt::LeftButton);
        // The popover may come up after the click has returned, so this polls instead of checking
        // once. The same goes for its removal below.
        QTRY_VERIFY(info->popover());
        QVERIFY(info->isPresented());
        QCOMPARE(info->popover()->findChild<QLabel *>(QStringLiteral("settingInfoText"))->text(), info->text());
        info->setPresented(false);
        QTRY_VERIFY(!info->popover());
    }

    // Three states of the name field are walked through: holding the proposal, holding the user's
    // text, and emptied. Only the user's text stops the name from following the account.
    void theNameFollowsTheAccountUntilTheUserTypesOne()
    {
        accounts({QStringLiteral("ada@example.com"), QStringLiteral("bob@example.com")});
        Store store;
        // With the plain default taken, the proposal has to carry the account, so a change of
        // account shows in the name.
        store.saved(QStringLiteral("Google Drive"));
        GoogleDriveDesktopConnectionSheet sheet(store.context, nullptr);
        QVERIFY(shown(sheet));
        QCOMPARE(sheet.name(), QStringLiteral("Google Drive (ada@example.com)"));
        sheet.selectPath(folderOf(QStringLiteral("bob@example.com")));
        QCOMPARE(sheet.name(), QStringLiteral("Google Drive (bob@example.com)"));
        // Text set on the field from outside counts as the user's own, so the next change of
        // account must leave it alone.
        sheet.nameField()->setText(QStringLiteral("Mine"));
        sheet.selectPath(folderOf(QStringLiteral("ada@example.com")));
        QCOMPARE(sheet.name(), QStringLiteral("Mine"));
        // Clearing the field gives up the typed name, and the next selection brings the proposal
        // back.
        sheet.nameField()->clear();
        sheet.selectPath(folderOf(QStringLiteral("bob@example.com")));
        QCOMPARE(sheet.name(), QStringLiteral("Google Drive (bob@example.com)"));
        // A refresh brings the proposal back as well, even though the selected account stays bob.
        sheet.nameField()->clear();
        QVERIFY(looks(sheet, [&sheet] { sheet.refreshFolders(); }));
        QCOMPARE(sheet.name(), QStringLiteral("Google Drive (bob@example.com)"));
    }

    void savingTrimsTheNameAndRefusesDuplicates()
    {
        ScriptedAlertPresenter alerts;
        accounts({QStringLiteral("ada@example.com")});
        Store store;
        // Saved with its trailing space on purpose: this record shows further down that only the
        // typed name is trimmed, not the saved ones it is compared with.
        store.saved(QStringLiteral("Work "));
        store.saved(QStringLiteral("Photos"));
        GoogleDriveDesktopConnectionSheet sheet(store.context, nullptr);
        QVERIFY(shown(sheet));
        // Trimmed to "photos", which matches the saved "Photos" regardless of case. The alert
        // quotes the trimmed text as typed, not the saved spelling.
        sheet.nameField()->setText(QStringLiteral("  photos "));
        QTest::mouseClick(sheet.saveButton(), Qt::LeftButton);
        // Saving goes on after the click returns, so the alert is waited for. The two records
        // counted below are the ones saved above: the refusal added nothing.
        QTRY_COMPARE(alerts.alerts.size(), 1);
        QCOMPARE(alerts.alerts.first().messageText, QStringLiteral("Duplicate Name"));
        QCOMPARE(alerts.alerts.first().informativeText,
                 QStringLiteral("A connection named \"photos\" already exists. Please choose a different name."));
        QCOMPARE(store.context.fetch<GoogleDriveConnection>().size(), 2);
        QVERIFY(sheet.isVisible());

        sheet.nameField()->setText(QStringLiteral("  Work  ")); // "Work " is another name
        QTest::mouseClick(sheet.saveButton(), Qt::LeftButton);
        QTRY_COMPARE(sheet.result(), int(QDialog::Accepted));
        const QList<GoogleDriveConnection *> all = store.context.fetch<GoogleDriveConnection>();
        QCOMPARE(all.size(), 3);
        // Relies on fetch giving the newest record last.
        GoogleDriveConnection *added = all.last();
        QCOMPARE(added->name(), QStringLiteral("Work"));
        QCOMPARE(added->accountEmail(), QStringLiteral("ada@example.com"));
        QCOMPARE(added->accountName(), QString());
        QCOMPARE(added->localRootPath(), std::optional(folderOf(QStringLiteral("ada@example.com"))));
        QCOMPARE(added->sortIndex(), std::nullopt);
        // Equal to its own upper-case form, so the identifier must be written in capitals.
        QCOMPARE(added->uuid(), added->uuid().toUpper());
        QVERIFY(loggedText().contains(QStringLiteral("Connection created: Work (Google Drive for desktop)")));
    }

    void editingKeepsTheRecordAndNeverMovesItToAnotherAccount()
    {
        accounts({QStringLiteral("ada@example.com"), QStringLiteral("bob@example.com")});
        Store store;
        GoogleDriveConnection *edited = store.saved(QStringLiteral("Google Drive"), folderOf(QStringLiteral("bob@example.com")));
        // Set so that the test can see the save leave it alone; the sheet offers no field for it
        // here.
        edited->setSortIndex(4);
        store.context.save();
        const QString uuid = edited->uuid();
        const QDateTime created = edited->createdAt();
        {
            // This sheet has a block of its own, so it is gone before ada's folder is deleted
            // below.
            GoogleDriveDesktopConnectionSheet sheet(store.context, edited);
            QVERIFY(shown(sheet));
            QCOMPARE(sheet.saveButton()->text(), QStringLiteral("Save"));
            // The saved folder decides the selection, although ada's folder exists as well.
            QCOMPARE(sheet.selectedPath(), std::optional(folderOf(QStringLiteral("bob@example.com"))));
            // The edited record itself does not count: the default stays plain.
            sheet.selectPath(folderOf(QStringLiteral("ada@example.com")));
            QCOMPARE(sheet.name(), QStringLiteral("Google Drive"));
            QTest::mouseClick(sheet.saveButton(), Qt::LeftButton);
            QTRY_COMPARE(sheet.result(), int(QDialog::Accepted));
        }
        QCOMPARE(edited->uuid(), uuid);
        QCOMPARE(edited->createdAt(), created);
        QCOMPARE(edited->sortIndex(), std::optional<qint64>(4));
        QCOMPARE(edited->accountEmail(), QStringLiteral("ada@example.com"));

        // The account folder is gone: the sheet shows it as not found and will not save it elsewhere silently.
        QDir(folderOf(QStringLiteral("ada@example.com"))).removeRecursively();
        // The record now points to ada's folder, which is missing, while bob's still exists. The
        // sheet must keep the missing one selected and not fall back to bob.
        GoogleDriveDesktopConnectionSheet sheet(store.context, edited);
        QVERIFY(shown(sheet));
        QCOMPARE(sheet.selectedPath(), std::optional(folderOf(QStringLiteral("ada@example.com"))));
        QCOMPARE(sheet.accountPicker()->currentText(), QStringLiteral("ada@example.com (not found)"));
        QCOMPARE(sheet.name(), QStringLiteral("Google Drive"));
        QVERIFY(!sheet.saveButton()->isEnabled());
        // Called directly because a disabled button ignores clicks. save() itself has to refuse as
        // well, and the saved root stays as it was.
        QCoro::waitFor(sheet.save());
        QCOMPARE(edited->localRootPath(), std::optional(folderOf(QStringLiteral("ada@example.com"))));
        // Choosing an existing folder by hand is what makes saving possible again.
        sheet.selectPath(folderOf(QStringLiteral("bob@example.com")));
        QVERIFY(sheet.saveButton()->isEnabled());
    }

    void aFailedSaveLeavesNothingBehind()
    {
        ScriptedAlertPresenter alerts;
        accounts({QStringLiteral("ada@example.com")});
        Store store;
        // Saved before writes are refused, so the store holds exactly one good record to compare
        // with.
        GoogleDriveConnection *edited = store.saved(QStringLiteral("Work"), folderOf(QStringLiteral("ada@example.com")));
        store.refuseWrites();
        GoogleDriveDesktopConnectionSheet sheet(store.context, nullptr);
        QVERIFY(shown(sheet));
        // The second attempt shows that the first left no half-added record behind and that the
        // button still works. Alerts add up, so their count equals the attempt.
        for (int attempt = 1; attempt <= 2; ++attempt) {
            QTest::mouseClick(sheet.saveButton(), Qt::LeftButton);
            QTRY_COMPARE(alerts.alerts.size(), attempt);
            QCOMPARE(alerts.alerts.last().messageText, QStringLiteral("Couldn't Save Connection"));
            // The failed insert must be taken back in the context too, not just in the file: only
            // the old record is fetched and no change is pending.
            QCOMPARE(store.context.fetch<GoogleDriveConnection>(), QList<GoogleDriveConnection *>{edited});
            QVERIFY(!store.context.hasChanges());
        }
        QVERIFY(sheet.isVisible());
        QVERIFY(loggedText().contains(QStringLiteral("Failed to save connection Google Drive")));

        GoogleDriveDesktopConnectionSheet editing(store.context, edited);
        QVERIFY(shown(editing));
        // Here the save changes a record that already exists, so a failure has to put its old name
        // back. The alert is the third, after the two above.
        editing.nameField()->setText(QStringLiteral("Renamed"));
        QTest::mouseClick(editing.saveButton(), Qt::LeftButton);
        QTRY_COMPARE(alerts.alerts.size(), 3);
        QCOMPARE(edited->name(), QStringLiteral("Work")); // what is shown is what the store holds
        QVERIFY(editing.isVisible());
    }

    void withoutAccountFoldersTheSetUpStepsShowUntilOneAppears()
    {
        accounts({});
        Store store;
        QList<QUrl> opened;
        GoogleDriveDesktopConnectionSheet sheet(store.context, nullptr);
        QVERIFY(shown(sheet));
        QVERIFY(sheet.showsInstallSteps());
        QVERIFY(!sheet.saveButton()->isEnabled());
        // A look that finds nothing new still reports, so the wait ends, and the steps stay.
        QVERIFY(looks(sheet, [&sheet] { QTest::mouseClick(sheet.installSteps()->checkAgainButton(), Qt::LeftButton); }));
        QVERIFY(sheet.showsInstallSteps());
        // Also brings back the CloudStorage folder itself, which accounts({}) removed.
        QDir().mkpath(folderOf(QStringLiteral("ada@example.com")));
        QVERIFY(looks(sheet, [&sheet] { QTest::mouseClick(sheet.installSteps()->checkAgainButton(), Qt::LeftButton); }));
        QVERIFY(!sheet.showsInstallSteps());
        QCOMPARE(sheet.name(), QStringLiteral("Google Drive"));
        QVERIFY(sheet.saveButton()->isEnabled());

        // The second argument receives the address in place of the desktop, so no browser is
        // started.
        GoogleDriveInstallSteps steps({}, [&opened](const QUrl &url) { opened << url; });
        QTest::mouseClick(steps.downloadButton(), Qt::LeftButton);
        QCOMPARE(opened, QList<QUrl>{GoogleDriveDesktopFolder::installerURL()});
        QStringList labels;
        for (QWidget *child : steps.findChildren<QWidget *>()) {
            if (!child->accessibleName().isEmpty())
                labels << child->accessibleName();
        }
        QVERIFY(labels.contains(QStringLiteral("Step 1: Install Google Drive. Download it from Google and run the installer.")));

        // On its own, the button goes through the desktop, and a failure there is shown.
        ScriptedAlertPresenter alerts;
        DesktopLaunch::setStandIn([](const QUrl &) { return QStringLiteral("No web browser is installed."); });
        const auto restore = qScopeGuard([] { DesktopLaunch::setStandIn({}); });
        GoogleDriveInstallSteps onItsOwn({});
        QTest::mouseClick(onItsOwn.downloadButton(), Qt::LeftButton);
        QTRY_COMPARE(alerts.messageTexts(), QStringList{QStringLiteral("Couldn't Open the Page")});
        QCOMPARE(alerts.alerts.first().informativeText, QStringLiteral("No web browser is installed."));
    }

    // Return on a focused step button presses it, as a click does, though
    // the sheet round it has a default button of its own.
    void returnPressesTheFocusedStepButton_data()
    {
        QTest::addColumn<int>("key");
        // Qt has two keys for this: Key_Return on the main keyboard and Key_Enter on the keypad.
        // Both rows must behave alike.
        QTest::newRow("Return") << int(Qt::Key_Return);
        QTest::newRow("Enter") << int(Qt::Key_Enter);
    }
    void returnPressesTheFocusedStepButton()
    {
        QFETCH(int, key);
        accounts({});
        Store store;
        OpenedUrls opened;
        GoogleDriveDesktopConnectionSheet sheet(store.context, nullptr);
        QVERIFY(shown(sheet));
        QVERIFY(sheet.showsInstallSteps());
        // Keyboard focus needs an active window, so the test waits for that before it moves the
        // focus to a button.
        sheet.activateWindow();
        QVERIFY(QTest::qWaitForWindowActive(&sheet));
        const Qt::KeyboardModifiers keypad = key == Qt::Key_Enter ? Qt::KeypadModifier : Qt::NoModifier;

        QPushButton *download = sheet.installSteps()->downloadButton();
        QSignalSpy downloadPressed(download, &QPushButton::clicked);
        download->setFocus(Qt::TabFocusReason);
        QTest::keyClick(download, Qt::Key(key), keypad);
        // Exactly one press, with the sheet still open below: the key must neither fire twice nor
        // reach the sheet's default button.
        QCOMPARE(downloadPressed.size(), 1);
        QTRY_COMPARE(opened.urls, QList<QUrl>{GoogleDriveDesktopFolder::installerURL()});
        QVERIFY(sheet.isVisible());

        QDir().mkpath(folderOf(QStringLiteral("ada@example.com")));
        QPushButton *checkAgain = sheet.installSteps()->checkAgainButton();
        QSignalSpy checkPressed(checkAgain, &QPushButton::clicked);
        checkAgain->setFocus(Qt::TabFocusReason);
        QVERIFY(looks(sheet, [checkAgain, key, keypad] { QTest::keyClick(checkAgain, Qt::Key(key), keypad); }));
        QCOMPARE(checkPressed.size(), 1);
        QVERIFY(!sheet.showsInstallSteps());
        // Still the one page from the first button; checking again must not open another.
        QCOMPARE(opened.urls.size(), 1);
    }

    // The look for account folders hangs, as on a dead mount: the sheet is
    // there and usable at once. It shows the form with nothing to choose
    // (not the set-up steps: it does not know yet that there is no account;
    // an edited connection keeps its folder), and it closes without waiting.
    void theSheetIsUsableWhileItsLookIsStuck_data()
    {
        QTest::addColumn<bool>("editing");
        QTest::newRow("new") << false;
        QTest::newRow("edited") << true;
    }
    void theSheetIsUsableWhileItsLookIsStuck()
    {
        QFETCH(bool, editing);
        accounts({});
        Store store;
        // Bob's folder is never created, so the edited row starts with a saved path that nothing
        // on disk backs.
        GoogleDriveConnection *edited =
            editing ? store.saved(QStringLiteral("Work"), folderOf(QStringLiteral("bob@example.com"))) : nullptr;
        StuckLooks stuck(std::numeric_limits<int>::max()); // also a look on activation
        GoogleDriveDesktopConnectionSheet sheet(store.context, edited);
        sheet.show();
        QVERIFY(QTest::qWaitForWindowExposed(&sheet));
        // At least one, not exactly one, because activating the window may start another look,
        // which is held as well.
        QTRY_VERIFY(stuck.calls->waiting() >= 1);
        QVERIFY(sheet.isDiscovering());
        QVERIFY(!sheet.showsInstallSteps());
        QVERIFY(!sheet.accountPicker()->isEnabled());
        QCOMPARE(sheet.accountPicker()->currentText(), editing ? QStringLiteral("bob@example.com") : QString());
        QVERIFY(!sheet.saveButton()->isEnabled());
        sheet.nameField()->clear();
        QTest::keyClicks(sheet.nameField(), QStringLiteral("Mine"));
        QCOMPARE(sheet.name(), QStringLiteral("Mine"));
        // A name alone is not enough while the accounts are unknown.
        QVERIFY(!sheet.saveButton()->isEnabled());
        QTest::keyClick(&sheet, Qt::Key_Escape);
        QTRY_VERIFY(!sheet.isVisible());
        QCOMPARE(sheet.result(), int(QDialog::Rejected));

        // The answer, when it comes, is shown as before: no account, so the steps.
        QVERIFY(looks(sheet, [&stuck] { stuck.calls->release(); }));
        QVERIFY(sheet.showsInstallSteps());
        QVERIFY(!sheet.saveButton()->isEnabled());
        QCOMPARE(sheet.name(), QStringLiteral("Mine"));
        // The edited connection keeps its folder although the look found none; a new one has
        // nothing selected.
        QCOMPARE(sheet.selectedPath(), editing ? std::optional(folderOf(QStringLiteral("bob@example.com"))) : std::nullopt);
    }

    // A look that a newer one overtook (the application became active, Check
    // Again) answers last, with what it found then: its answer is dropped.
    void anOvertakenLookIsDropped()
    {
        accounts({QStringLiteral("ada@example.com")});
        Store store;
        StuckLooks stuck;
        GoogleDriveDesktopConnectionSheet sheet(store.context, nullptr);
        sheet.show();
        QVERIFY(QTest::qWaitForWindowActive(&sheet)); // the look on activation, if any, is under way
        QTRY_COMPARE(stuck.calls->waiting(), 1);
        // Swaps ada for bob while the first look is held. Only one open is held, so the refresh
        // below passes and finds bob.
        accounts({QStringLiteral("bob@example.com")});
        QVERIFY(looks(sheet, [&sheet] { sheet.refreshFolders(); }));
        QCOMPARE(sheet.selectedPath(), std::optional(folderOf(QStringLiteral("bob@example.com"))));
        QCOMPARE(sheet.name(), QStringLiteral("Google Drive"));
        QVERIFY(sheet.saveButton()->isEnabled());

        // Started after bob's answer was shown, so anything it records can only come from a later
        // one.
        QSignalSpy refreshed(&sheet, &GoogleDriveDesktopConnectionSheet::foldersRefreshed);
        // The held look opens the folder only after release, so it would now find carol. Were its
        // answer taken, the picker would no longer show bob.
        accounts({QStringLiteral("carol@example.com")});
        stuck.calls->release();
        // The look's thread has to end and its queued events be delivered first; without both, an
        // empty spy would prove nothing.
        QTRY_VERIFY(stuck.calls->firstThreadEnded());
        QCoreApplication::processEvents(); // what the ended look sent
        QVERIFY(refreshed.isEmpty());
        QVERIFY(!sheet.isDiscovering());
        QCOMPARE(sheet.folders(), QList{GoogleDriveDesktopFolder(folderOf(QStringLiteral("bob@example.com")))});
        QCOMPARE(sheet.accountPicker()->currentText(), QStringLiteral("bob@example.com"));
    }

    // The sheet is gone when its stuck look finally answers.
    void aSheetGoneBeforeItsLookAnswersIsLeftAlone()
    {
        accounts({QStringLiteral("ada@example.com")});
        Store store;
        StuckLooks stuck;
        // On the heap so that it can be deleted in the middle of the test, while its look is still
        // held.
        auto *sheet = new GoogleDriveDesktopConnectionSheet(store.context, nullptr);
        sheet->show();
        QTRY_COMPARE(stuck.calls->waiting(), 1);
        delete sheet;
        stuck.calls->release();
        // No check follows the event processing: the test passes if the late answer is delivered
        // or discarded without touching the deleted sheet.
        QTRY_VERIFY(stuck.calls->firstThreadEnded());
        QCoreApplication::processEvents();
    }
};

// The test class is declared in a .cpp file, so its moc output has to be included after it by
// hand.
CORVANTHEL_TEST_MAIN_WIDGETS(TestDesktopSheet)
#include "tst_desktop_sheet.moc"
