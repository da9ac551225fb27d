/*
 * Drives the pane header's command buttons, its hidden-files toggle and its layout switcher as
 * live widgets, mostly through simulated clicks, and checks titles, enabled state and effects. The
 * command buttons know a pane only through callbacks: most tests feed them from a fake whose
 * fields can change at will, while one puts them over a real pane on a temporary folder. The
 * clipboard, the user defaults, the notification hub and the log are shared by the whole process.
 * Tests that depend on the clipboard or the setting therefore put it in a known state first.
 */
#include "TestHome.h"

#include "platform/UserDefaults.h"
#include "platform/AppLogger.h"
#include "platform/NotificationHub.h"
#include "services/local/LocalFileService.h"
#include "services/pane/BrowserPaneState.h"
#include "services/transfers/ClipboardService.h"
#include "views/pane/HeaderCommandButtons.h"
#include "views/pane/HiddenFilesToggle.h"
#include "views/pane/PaneActions.h"
#include "views/pane/PaneModeSwitcher.h"

#include <QApplication>
#include <QClipboard>
#include <QCoroTask>
#include <QDir>
#include <QMimeData>
#include <QTemporaryDir>
#include <QFile>
#include <QSignalSpy>

namespace {

// Flushes before reading, so that changes logged a moment ago are already in the file. A log that
// can't be opened gives an empty list, which makes a comparison with expected lines fail instead
// of stopping here.
QStringList settingLines()
{
    AppLogger::shared().flush();
    QFile log(AppLogger::shared().filePath());
    if (!log.open(QIODevice::ReadOnly))
        return {};
    QStringList lines;
    for (const QString &line : QString::fromUtf8(log.readAll()).split(QLatin1Char('\n'))) {
        // Keeps what follows the last "] ", so whatever the log writes ahead of the message
        // doesn't enter the comparison: "...] Setting changed: showHiddenFiles = true" becomes
        // "Setting changed: showHiddenFiles = true".
        if (line.contains(QStringLiteral("Setting changed: showHiddenFiles")))
            lines.append(line.section(QStringLiteral("] "), -1));
    }
    return lines;
}

// Puts file URLs on the clipboard the way another application would: no
// notification of ours goes with it.
void putFilesOnClipboard(const QStringList &names)
{
    // An empty list of names still replaces the clipboard's content, with data that holds no URLs;
    // tests use that to drop what an earlier one left behind.
    QList<QUrl> urls;
    for (const QString &name : names)
        urls.append(QUrl::fromLocalFile(TestHome::path() + QLatin1Char('/') + name));
    // The clipboard takes ownership of the mime data, so it must be allocated with new and not
    // deleted here.
    auto *data = new QMimeData;
    data->setUrls(urls);
    QGuiApplication::clipboard()->setMimeData(data);
}

// A pane whose answers the test sets.
struct FakePane
{
    int selectionCount = 0;
    // Separate from selectionCount: a test that wants a name in the titles has to set both.
    std::optional<QString> singleName;
    // Without a value the pane shows no nameable folder, as in Recents, and the titles lose their
    // "into" and "in" parts.
    std::optional<QString> folder = QStringLiteral("Documents");
    bool canPaste = true;
    bool canCreateFolder = true;
    // Commands in the order they arrived, so a test can check both which ones ran and in what
    // sequence.
    QStringList calls;

    // The callbacks capture this and read the fields at each call, so a later change to a field
    // needs no new setPane(), only something that makes the buttons ask again. The pane must
    // outlive the buttons that hold the callbacks, which is why tests declare it first.
    HeaderPaneActions actions()
    {
        HeaderPaneActions a;
        // Derived from the count, so the two answers about the selection can't contradict each
        // other.
        a.hasSelection = [this] { return selectionCount > 0; };
        a.canPaste = [this] { return canPaste; };
        a.canCreateFolder = [this] { return canCreateFolder; };
        a.selectionCount = [this] { return selectionCount; };
        a.singleSelectedName = [this] { return singleName; };
        a.currentFolderDisplayName = [this] { return folder; };
        a.copySelection = [this] { calls.append(QStringLiteral("copy")); };
        a.paste = [this] { calls.append(QStringLiteral("paste")); };
        a.createFolder = [this] { calls.append(QStringLiteral("newFolder")); };
        a.deleteSelection = [this] { calls.append(QStringLiteral("delete")); };
        return a;
    }
};

}

// Qt Test runs the private slots in declaration order on one instance. A slot ending in _data
// supplies the rows for the slot with the same name without that ending.
class HeaderControlsTest : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    void withoutAPaneEverythingIsOffAndPlain()
    {
        // setPane() is deliberately not called: with nobody to ask, the buttons must fall back to
        // their bare titles and stay disabled.
        HeaderCommandButtons buttons;
        buttons.show();
        QVERIFY(QTest::qWaitForWindowExposed(&buttons));
        const QList<ToolbarIconButton *> all{buttons.copyButton(), buttons.pasteButton(), buttons.newFolderButton(),
                                             buttons.deleteButton()};
        QStringList titles;
        for (ToolbarIconButton *button : all) {
            QVERIFY(!button->isEnabled());
            titles.append(button->toolTip());
        }
        QCOMPARE(titles, (QStringList{"Copy", "Paste", "New Folder", "Delete"}));
    }

    // Covers the three forms a title takes: a quoted name for one item, a count for several, and
    // the bare verb for none, the one row where the buttons are disabled.
    void selectionTitles_data()
    {
        QTest::addColumn<int>("count");
        QTest::addColumn<QString>("single");
        QTest::addColumn<QString>("copy");
        QTest::addColumn<QString>("remove");
        QTest::addColumn<bool>("enabled");
        QTest::newRow("one file") << 1 << "report.pdf" << "Copy \u201Creport.pdf\u201D" << "Delete \u201Creport.pdf\u201D" << true;
        QTest::newRow("three") << 3 << "" << "Copy 3 Items" << "Delete 3 Items" << true;
        QTest::newRow("nothing") << 0 << "" << "Copy" << "Delete" << false;
    }
    void selectionTitles()
    {
        QFETCH(int, count);
        QFETCH(QString, single);
        QFETCH(QString, copy);
        QFETCH(QString, remove);
        QFETCH(bool, enabled);
        FakePane pane;
        pane.selectionCount = count;
        // The "three" and "nothing" rows pass an empty string, which must leave the optional
        // unset; an empty name would be a different answer from no name.
        if (!single.isEmpty())
            pane.singleName = single;
        HeaderCommandButtons buttons;
        buttons.setPane(pane.actions());
        // Compared straight after setPane(), without showing the widget or running the event loop,
        // so the titles have to be brought up to date inside that call.
        QCOMPARE(buttons.copyButton()->toolTip(), copy);
        QCOMPARE(buttons.deleteButton()->toolTip(), remove);
        QCOMPARE(buttons.copyButton()->isEnabled(), enabled);
        QCOMPARE(buttons.deleteButton()->isEnabled(), enabled);
    }

    void pasteFollowsTheClipboard()
    {
        // Removes any files left on the clipboard by other code, so the first Paste title names
        // the folder alone.
        putFilesOnClipboard({});
        FakePane pane;
        HeaderCommandButtons buttons;
        buttons.setPane(pane.actions());
        buttons.show();
        QVERIFY(QTest::qWaitForWindowExposed(&buttons));
        QTRY_COMPARE(buttons.pasteButton()->toolTip(), QStringLiteral("Paste into \u201CDocuments\u201D"));
        QCOMPARE(buttons.newFolderButton()->toolTip(), QStringLiteral("New Folder in \u201CDocuments\u201D"));

        // A copy in this application knows its names without reading them
        // back and posts the notification: shown at once.
        ClipboardService::copyLocalItems({FileItem::fromPath(TestHome::path() + QStringLiteral("/a.txt")),
                                          FileItem::fromPath(TestHome::path() + QStringLiteral("/b.txt"))});
        // Two files give a count instead of names. The comparison doesn't wait, since the
        // notification is delivered within the copy call.
        QCOMPARE(buttons.pasteButton()->toolTip(), QStringLiteral("Paste 2 Items into \u201CDocuments\u201D"));

        // A copy elsewhere shows when the application becomes active again,
        // its names once they are read off the window's thread.
        putFilesOnClipboard({QStringLiteral("notes.md")});
        // The clipboard already holds notes.md, but no notification has gone out, so the title
        // still describes the earlier two files.
        QCOMPARE(buttons.pasteButton()->toolTip(), QStringLiteral("Paste 2 Items into \u201CDocuments\u201D"));
        // Created before the activation signal is sent, so that a read which finishes early is
        // counted too.
        QSignalSpy read(&NotificationHub::instance(), &NotificationHub::clipboardFileURLsRead);
        Q_EMIT NotificationHub::instance().applicationDidBecomeActive();
        // wait() only notices signals that arrive after it starts, so the spy is checked first;
        // otherwise a read that had already finished would end in a timeout.
        QVERIFY(!read.isEmpty() || read.wait());
        QCOMPARE(buttons.pasteButton()->toolTip(),
                 QStringLiteral("Paste \u201Cnotes.md\u201D into \u201CDocuments\u201D"));

        // Enabled only when the pane can paste, whatever the names say.
        pane.canPaste = false;
        // Changing a field of the fake announces nothing, so the buttons must be told to ask
        // again.
        buttons.refresh();
        QVERIFY(!buttons.pasteButton()->isEnabled());

        // Showing Recents: no folder to name.
        pane.folder.reset();
        buttons.refresh();
        QCOMPARE(buttons.pasteButton()->toolTip(), QStringLiteral("Paste"));
        QCOMPARE(buttons.newFolderButton()->toolTip(), QStringLiteral("New Folder"));
    }

    void buttonsActOnThePaneOnlyWhenEnabled()
    {
        FakePane pane;
        pane.selectionCount = 1;
        pane.singleName = QStringLiteral("a.txt");
        // One command is switched off among four that get clicked, so the recorded calls show that
        // a disabled button swallows its click while its neighbours still act.
        pane.canCreateFolder = false;
        HeaderCommandButtons buttons;
        buttons.setPane(pane.actions());
        buttons.show();
        QVERIFY(QTest::qWaitForWindowExposed(&buttons));
        for (ToolbarIconButton *button : {buttons.copyButton(), buttons.pasteButton(), buttons.newFolderButton(),
                                          buttons.deleteButton()})
            QTest::mouseClick(button, Qt::LeftButton);
        // "newFolder" is absent, and the rest appear in click order. Paste is there because the
        // fake's canPaste starts out true.
        QCOMPARE(pane.calls, (QStringList{"copy", "paste", "delete"}));
    }

    void buttonsFollowARealPaneAndTheClipboard()
    {
        // The X's are replaced with random characters, so the folder's real name has to be read
        // back from the path before it can appear in an expected title.
        QTemporaryDir dir(TestHome::path() + QStringLiteral("/Documents-XXXXXX"));
        const QString folder = dir.path();
        QVERIFY(QDir(folder).mkdir(QStringLiteral("Sub")));
        for (const QString &name : {QStringLiteral("report.pdf"), QStringLiteral("a.txt")}) {
            // Opening for writing is enough to create an empty file; it closes when the loop body
            // ends.
            QFile file(folder + QLatin1Char('/') + name);
            QVERIFY(file.open(QIODevice::WriteOnly));
        }
        auto state = std::make_unique<BrowserPaneState>(PanePosition::single, new LocalFileService(folder),
                                                        BrowseMode::local);
        // Runs the event loop until the listing is finished, so that the files are known to the
        // pane before one of them is selected.
        QCoro::waitFor(state->localFileService().loadDirectory());
        // Paste is expected to be disabled at first, which holds only while no files are on the
        // clipboard.
        QGuiApplication::clipboard()->clear();

        QWidget window;
        auto *actions = new PaneActions(state.get(), &window, &window);
        auto *buttons = new HeaderCommandButtons(&window);
        buttons->setActions(actions);
        window.show();
        QVERIFY(QTest::qWaitForWindowExposed(&window));
        const QString folderName = QFileInfo(folder).fileName();
        const QString quotedFolder = QStringLiteral("\u201C") + folderName + QStringLiteral("\u201D");

        QVERIFY(!buttons->copyButton()->isEnabled());
        QVERIFY(!buttons->pasteButton()->isEnabled());
        QVERIFY(buttons->newFolderButton()->isEnabled());
        QCOMPARE(buttons->newFolderButton()->toolTip(), QStringLiteral("New Folder in ") + quotedFolder);

        // A selection made in the table shows at once.
        state->setLocalSelection({folder + QStringLiteral("/report.pdf")});
        QVERIFY(buttons->copyButton()->isEnabled());
        QCOMPARE(buttons->deleteButton()->toolTip(), QStringLiteral("Delete \u201Creport.pdf\u201D"));

        // Copy through the button: the clipboard notification brings Paste along.
        QTest::mouseClick(buttons->copyButton(), Qt::LeftButton);
        QVERIFY(buttons->pasteButton()->isEnabled());
        QCOMPARE(buttons->pasteButton()->toolTip(),
                 QStringLiteral("Paste \u201Creport.pdf\u201D into ") + quotedFolder);

        // Moving to another folder renames the targets.
        state->setLocalSelection({});
        QCoro::waitFor(state->localFileService().navigate(folder + QStringLiteral("/Sub")));
        QCOMPARE(buttons->newFolderButton()->toolTip(), QStringLiteral("New Folder in \u201CSub\u201D"));
        QVERIFY(!buttons->copyButton()->isEnabled());

        // The pane going away leaves nothing to act on.
        state.reset();
        QVERIFY(!buttons->newFolderButton()->isEnabled());
        QVERIFY(!buttons->pasteButton()->isEnabled());
        QCOMPARE(buttons->newFolderButton()->toolTip(), QStringLiteral("New Folder"));
        // No result to compare: the click only has to pass without touching the destroyed pane.
        QTest::mouseClick(buttons->newFolderButton(), Qt::LeftButton);
    }

    void hiddenFilesToggleFlipsTheSettingAndLogsEachChange()
    {
        UserDefaults &defaults = UserDefaults::standard();
        // Starts from an unset value, which must count as "not showing". The test ends with the
        // setting on, so other code that relies on it has to reset it too.
        defaults.remove(QStringLiteral("showHiddenFiles"));
        HiddenFilesToggle toggle(defaults);
        toggle.show();
        QVERIFY(QTest::qWaitForWindowExposed(&toggle));
        QCOMPARE(toggle.toolTip(), QStringLiteral("Show Hidden Files"));
        // The log may already hold such lines from earlier, so they are counted here and skipped
        // below by taking only what comes after them.
        const QStringList before = settingLines();

        QTest::mouseClick(&toggle, Qt::LeftButton);
        // The fallback is the opposite of the expected value here and after the second click, so a
        // missing entry can't pass for a stored one.
        QCOMPARE(defaults.boolValue(QStringLiteral("showHiddenFiles"), false), true);
        QCOMPARE(toggle.toolTip(), QStringLiteral("Hide Hidden Files"));
        QTest::mouseClick(&toggle, Qt::LeftButton);
        QCOMPARE(defaults.boolValue(QStringLiteral("showHiddenFiles"), true), false);
        QCOMPARE(toggle.toolTip(), QStringLiteral("Show Hidden Files"));

        const QStringList lines = settingLines().mid(before.size());
        QCOMPARE(lines, (QStringList{QStringLiteral("Setting changed: showHiddenFiles = true"),
                                     QStringLiteral("Setting changed: showHiddenFiles = false")}));

        // Another window changing the setting redraws this button.
        defaults.setValue(QStringLiteral("showHiddenFiles"), true);
        QCOMPARE(toggle.toolTip(), QStringLiteral("Hide Hidden Files"));
    }

    void paneModeSwitcherKeepsOneSegmentOn()
    {
        PaneModeSwitcher switcher(ViewMode::dualPane);
        // The starting layout is passed to the constructor and not announced to this spy; only
        // changes made from here on are counted.
        QSignalSpy changes(&switcher, &PaneModeSwitcher::viewModeChanged);
        switcher.show();
        QVERIFY(QTest::qWaitForWindowExposed(&switcher));
        QCOMPARE(switcher.button(ViewMode::singlePane)->toolTip(), QStringLiteral("Single Pane"));
        QCOMPARE(switcher.button(ViewMode::dualPane)->toolTip(), QStringLiteral("Dual Pane"));
        QVERIFY(switcher.button(ViewMode::dualPane)->isActive());
        QVERIFY(!switcher.button(ViewMode::singlePane)->isActive());

        // The current layout clicked again stays, and stays on.
        QTest::mouseClick(switcher.button(ViewMode::dualPane), Qt::LeftButton);
        QCOMPARE(changes.size(), 0);
        QCOMPARE(switcher.viewMode(), ViewMode::dualPane);
        QVERIFY(switcher.button(ViewMode::dualPane)->isActive());
        QVERIFY(switcher.button(ViewMode::dualPane)->isChecked());

        QTest::mouseClick(switcher.button(ViewMode::singlePane), Qt::LeftButton);
        QCOMPARE(changes.size(), 1);
        // The signal carries the layout that was switched to, not the one that was left.
        QCOMPARE(changes.first().first().value<ViewMode>(), ViewMode::singlePane);
        QVERIFY(switcher.button(ViewMode::singlePane)->isActive());
        QVERIFY(!switcher.button(ViewMode::dualPane)->isActive());
        QVERIFY(!switcher.button(ViewMode::dualPane)->isChecked());
    }
};

// The test class is defined in a .cpp file, so the meta-object code generated for it must be
// included after it; without it the slots can't be found or linked.
CORVANTHEL_TEST_MAIN_WIDGETS(HeaderControlsTest)
#include "tst_header_controls.moc"
