// Every way of asking for a pane command (a header button, the table's
// context menu, a key, a drop) reaches the same command: each case runs
// through each entry point against real folders and a scripted user.
#include "LogText.h"
#include "ScriptedAlertPresenter.h"
#include "TestFiles.h"
#include "TestHome.h"

#include "platform/AppPaths.h"
#include "services/local/LocalFileService.h"
#include "services/pane/BrowserPaneState.h"
#include "services/transfers/ClipboardService.h"
#include "views/local/FileListView.h"
#include "views/local/FileTableCommands.h"
#include "views/local/FileTableModel.h"
#include "views/local/FileTableView.h"
#include "views/pane/HeaderCommandButtons.h"
#include "views/pane/PaneActions.h"
#include "views/widgets/ToolbarButton.h"
#include "views/window/LocalFileListHost.h"

#include <QAction>
#include <QApplication>
#include <QClipboard>
#include <QLineEdit>
#include <QDir>
#include <QMimeData>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTimer>
#include <QVBoxLayout>
#include <QScopeGuard>

#include <sys/mount.h>

namespace {

// A window as the pane will have it: the header's buttons above the local list.
struct Window
{
    // Declared first, so it is destroyed last: the widgets go before the folder they list is
    // removed. The next member reads its path from here, which also needs this order.
    QTemporaryDir dir{TestHome::path() + QStringLiteral("/pane-XXXXXX")};
    QString folder = dir.path();
    QWidget window;
    LocalFileListHost *host = nullptr;
    HeaderCommandButtons *header = nullptr;

    // The keys of files are names inside the window's folder and the values their contents.
    // Everything is on disk before the host is built, so the first listing already finds it.
    explicit Window(const QMap<QString, QByteArray> &files, const QStringList &folders = {})
    {
        // Folders are made before files, so a file's name may lead into one of them.
        for (const QString &name : folders)
            QDir(folder).mkdir(name);
        for (auto it = files.cbegin(); it != files.cend(); ++it)
            QVERIFY(TestFiles::write(path(it.key()), it.value()));
        auto *layout = new QVBoxLayout(&window);
        header = new HeaderCommandButtons(&window);
        host = new LocalFileListHost(folder, &window);
        layout->addWidget(header);
        layout->addWidget(host);
        // The header stands first in the layout but gets its actions last, because they belong to
        // the host, which has to exist by then. From here the buttons and the list work on one
        // PaneActions.
        header->setActions(host->actions());
        window.resize(900, 500);
    }

    // Returns true only once the list has caught up with the disk, so a case can click rows
    // straight away. False means the window was not exposed or the listing did not arrive within
    // the limit.
    bool show()
    {
        window.show();
        if (!QTest::qWaitForWindowExposed(&window))
            return false;
        // QDir::count() includes "." and "..", hence the 2: a folder holding a.txt and keep.txt
        // counts 4, and the list must reach 2 items. An empty folder is satisfied at 0.
        return QTest::qWaitFor([this] { return host->list()->items().size() == QDir(folder).count() - 2; },
                               TestWaits::limit);
    }

    QString path(const QString &name) const { return folder + QLatin1Char('/') + name; }
    FileTableView *table() const { return host->list()->table(); }
    PaneActions *actions() const { return host->actions(); }

    // Sets the selection in the pane's state, not in the table, and the ids are full paths. The
    // table follows later, so callers wait for its selectedItems() before they press a key or a
    // button.
    void select(const QStringList &names) const
    {
        QSet<QString> ids;
        for (const QString &name : names)
            ids.insert(path(name));
        host->pane()->setLocalSelection(ids);
    }

    // Chooses the item with this title from the menu of a right click on
    // the item's row, or on the empty space below the rows without one.
    bool chooseFromMenu(const QString &title, const QString &onItem = {}) const
    {
        // The default point is 5 pixels above the bottom of the viewport, which is empty space
        // only while the rows don't fill it. The cases that use it list a handful of items.
        QPoint at(20, table()->viewport()->height() - 5);
        if (!onItem.isEmpty())
            at = table()->visualRect(table()->tableModel()->index(table()->tableModel()->rowOfId(path(onItem)), 0))
                     .center();
        // menuAt() hands back the actions without showing a menu, so nothing modal blocks the
        // test. The list mixes actions owned elsewhere with ones that have no parent and are left
        // to the caller.
        const QList<QAction *> items = table()->commands()->menuAt(at);
        QAction *chosen = nullptr;
        for (QAction *item : items) {
            if (item->text() == title)
                chosen = item;
        }
        // Triggering has to come before the clean-up below, as the chosen action may itself be one
        // without a parent.
        if (chosen)
            chosen->trigger();
        // An action with a parent belongs to that parent and stays. Deleting it here would break
        // the next use of the command.
        for (QAction *item : items) {
            if (item->parent() == nullptr)
                delete item;
        }
        // Tells only whether the title was on the menu, so a case can fail on a missing item and
        // not on a later timeout.
        return chosen;
    }

    // Plays a drag from outside that ends on the folder itself. The events go to the viewport,
    // since that is where a scroll area gets its drag events, and sendEvent() returns only when
    // each has been handled, so mime may live on the stack.
    void drop(const QList<QUrl> &urls) const
    {
        QMimeData mime;
        mime.setUrls(urls);
        const QPoint below(40, table()->viewport()->height() - 10); // empty space: the folder shown
        // The enter event goes first, as in a real drag: a drop without it would skip the step in
        // which the view decides whether to take the files.
        QDragEnterEvent enter(below, Qt::CopyAction, &mime, Qt::LeftButton, {});
        QApplication::sendEvent(table()->viewport(), &enter);
        QDropEvent drop(below, Qt::CopyAction, &mime, Qt::LeftButton, {});
        QApplication::sendEvent(table()->viewport(), &drop);
    }
};

QList<QUrl> urlsOf(const QStringList &paths)
{
    QList<QUrl> urls;
    for (const QString &path : paths)
        urls.append(QUrl::fromLocalFile(path));
    return urls;
}

}

class TestPaneEntryPoints : public QObject
{
    Q_OBJECT

    // Runs Paste (or, for a drop, the copy of the same files) through one entry point.
    static bool copyIn(const QString &entry, Window &w, const QList<QUrl> &sources)
    {
        // The spy is set up before the command runs, so an operation that finishes inside the
        // click or drop is still recorded.
        QSignalSpy finished(w.actions(), &PaneActions::finished);
        if (entry == QLatin1String("drop")) {
            w.drop(sources);
        } else {
            // The three other entry points all paste, so the clipboard is filled the same way for
            // each and only the trigger differs. A source that no longer exists is put there too,
            // which the failure scenario relies on.
            ClipboardService::copyLocalItems([&] {
                QList<FileItem> items;
                for (const QUrl &url : sources)
                    items.append(FileItem::fromPath(url.toLocalFile()));
                return items;
            }());
            // The menu branch is entered only when no Paste item was found. After a successful
            // choice the chain falls past the key test as well and goes on to the wait.
            if (entry == QLatin1String("header"))
                QTest::mouseClick(w.header->pasteButton(), Qt::LeftButton);
            else if (entry == QLatin1String("menu") && !w.chooseFromMenu(QStringLiteral("Paste")))
                return false;
            else if (entry == QLatin1String("key"))
                QTest::keyClick(w.table(), Qt::Key_V, Qt::ControlModifier);
        }
        // wait() reports only signals that arrive after it is called, so a signal already recorded
        // has to be checked first. Otherwise a synchronous finish would run into the timeout.
        return !finished.isEmpty() || finished.wait(TestWaits::limit);
    }

private Q_SLOTS:
    // Runs before every row. The clipboard is shared by the whole process, so files copied by one
    // row would otherwise still be offered for pasting in the next.
    void init() { QGuiApplication::clipboard()->clear(); }

    void copyingIn_data()
    {
        QTest::addColumn<QString>("entry");
        QTest::addColumn<QString>("scenario");
        // Crosses four entry points with four scenarios, giving 16 rows such as "menu: cancel
        // keeps mine". A scenario added here needs its own branch in copyingIn(), whose last else
        // takes whatever name is left.
        for (const char *entry : {"header", "menu", "key", "drop"}) {
            for (const char *scenario : {"copies and selects", "cancel keeps mine", "appeared meanwhile is asked about",
                                         "failure is shown"})
                QTest::addRow("%s: %s", entry, scenario) << QString::fromLatin1(entry) << QString::fromLatin1(scenario);
        }
    }

    void copyingIn()
    {
        QFETCH(QString, entry);
        QFETCH(QString, scenario);
        // The sources lie in a folder of their own, so a.txt and b.txt clash only with what a
        // scenario puts into the window's folder.
        QTemporaryDir sourceDir(TestHome::path() + QStringLiteral("/source-XXXXXX"));
        const QString a = sourceDir.filePath(QStringLiteral("a.txt"));
        const QString b = sourceDir.filePath(QStringLiteral("b.txt"));
        QVERIFY(TestFiles::write(a, "new a"));
        QVERIFY(TestFiles::write(b, "new b"));
        ScriptedAlertPresenter alerts;
        // A drop asks in the words of drops, and names no place.
        const bool dropped = entry == QLatin1String("drop");
        // These two titles are the wording for a single clash. The branches below compare the
        // whole list of titles, so an extra or missing question fails as well.
        const QString askedOne = dropped ? QStringLiteral("Replace Existing Files?") : QStringLiteral("Replace Existing File?");

        if (scenario == QLatin1String("copies and selects")) {
            // old.txt clashes with neither source, so no question may come up, and it must not be
            // part of the selection afterwards.
            Window w({{QStringLiteral("old.txt"), "old"}});
            QVERIFY(w.show());
            QVERIFY(copyIn(entry, w, urlsOf({a, b})));
            QVERIFY(alerts.alerts.isEmpty());
            QCOMPARE(TestFiles::read(w.path(QStringLiteral("b.txt"))), QByteArray("new b"));
            const QSet<QString> copied{w.path(QStringLiteral("a.txt")), w.path(QStringLiteral("b.txt"))};
            QCOMPARE(w.host->pane()->localSelection(), copied);
            // The pane's state is right as soon as the copy finishes, while the list takes the
            // selection over once it shows the new rows. So the first comparison is immediate and
            // this one polls.
            QTRY_COMPARE(w.host->list()->selection(), copied);
            // The count of running transfers has to be back at 0 by the time finished() is seen.
            // The failure scenario checks the same for a copy that went wrong.
            QCOMPARE(w.host->pane()->activeTransferCount(), 0);
        } else if (scenario == QLatin1String("cancel keeps mine")) {
            Window w({{QStringLiteral("b.txt"), "mine"}});
            QVERIFY(w.show());
            // Answer 1 declines the replacement, and answer 0, used further down, agrees to it.
            alerts.answers = {1};
            QVERIFY(copyIn(entry, w, urlsOf({a, b})));
            QCOMPARE(alerts.messageTexts(), QStringList{askedOne});
            // A paste names the target folder by its last path component, and a drop leaves the
            // place out.
            QCOMPARE(alerts.alerts.first().informativeText,
                     dropped ? QStringLiteral("\"b.txt\" already exists. Do you want to replace it?")
                             : QStringLiteral("\"b.txt\" already exists in \"") + QFileInfo(w.folder).fileName()
                                   + QStringLiteral("\". Do you want to replace it?"));
            // Declining stops the whole copy: a.txt clashed with nothing and still must not
            // arrive.
            QCOMPARE(QDir(w.folder).entryList(QDir::Files), QStringList{QStringLiteral("b.txt")});
            QCOMPARE(TestFiles::read(w.path(QStringLiteral("b.txt"))), QByteArray("mine"));
        } else if (scenario == QLatin1String("appeared meanwhile is asked about")) {
            // "Replace" was said about a.txt alone: b.txt, which turned up
            // while the question was open, is asked about under a title that
            // says so, on every road, and kept.
            Window w({{QStringLiteral("a.txt"), "mine a"}});
            QVERIFY(w.show());
            // One answer for each question, in order: agree to replace a.txt, then decline for
            // b.txt.
            alerts.answers = {0, 1};
            // Creates the second clash while the first question is open. The alert is already in
            // the list when this runs, so size 1 means the first question, and the second one
            // doesn't write the file again.
            alerts.onAlert = [&](const AlertRequest &) {
                if (alerts.alerts.size() == 1)
                    QVERIFY(TestFiles::write(w.path(QStringLiteral("b.txt")), "arrived meanwhile"));
            };
            QVERIFY(copyIn(entry, w, urlsOf({a, b})));
            QCOMPARE(alerts.messageTexts(),
                     (QStringList{askedOne, QStringLiteral("“b.txt” Appeared While You Were Asked")}));
            QCOMPARE(TestFiles::read(w.path(QStringLiteral("b.txt"))), QByteArray("arrived meanwhile"));
            // Declining the second question also takes back the first answer: a.txt keeps its old
            // content although replacing it had been agreed to. Nothing may be written before the
            // last question is settled.
            QCOMPARE(TestFiles::read(w.path(QStringLiteral("a.txt"))), QByteArray("mine a"));
        } else {
            Window w({{QStringLiteral("keep.txt"), "keep"}});
            QVERIFY(w.show());
            // Removed only after the window is up, so the path was valid when the case began and
            // is gone when the copy starts.
            QVERIFY(QFile::remove(b));
            // A drop of a missing file, or a clipboard naming one, fails as a whole.
            QVERIFY(copyIn(entry, w, urlsOf({b})));
            QCOMPARE(alerts.messageTexts(), QStringList{QStringLiteral("Operation Failed")});
            // The reason is only required to be there, and its wording is left open.
            QVERIFY(!alerts.alerts.first().informativeText.isEmpty());
            QCOMPARE(QDir(w.folder).entryList(QDir::Files), QStringList{QStringLiteral("keep.txt")});
            QCOMPARE(w.host->pane()->activeTransferCount(), 0);
        }
    }

    void otherCommands_data()
    {
        QTest::addColumn<QString>("command");
        QTest::addColumn<QString>("entry");
        // Copy and trash run through three entry points each, trash has a second key, and a new
        // folder has no key: 3 + 3 + 1 + 2 = 9 rows.
        for (const char *entry : {"header", "menu", "key"}) {
            QTest::addRow("copy: %s", entry) << QStringLiteral("copy") << QString::fromLatin1(entry);
            QTest::addRow("trash: %s", entry) << QStringLiteral("trash") << QString::fromLatin1(entry);
        }
        // "key2" matches none of the names otherCommands() tests for, so it reaches the last else
        // of the trash branch, which presses Ctrl+Backspace.
        QTest::addRow("trash: ctrl+backspace") << QStringLiteral("trash") << QStringLiteral("key2");
        for (const char *entry : {"header", "menu"})
            QTest::addRow("new folder: %s", entry) << QStringLiteral("new folder") << QString::fromLatin1(entry);
    }

    // Each command has its own branch, and copy and trash return early, so whatever remains at the
    // end is the new folder. keep.txt is there to show that a command touches the selected item
    // alone.
    void otherCommands()
    {
        QFETCH(QString, command);
        QFETCH(QString, entry);
        Window w({{QStringLiteral("a.txt"), "a"}, {QStringLiteral("keep.txt"), "keep"}});
        QVERIFY(w.show());
        ScriptedAlertPresenter alerts;
        QSignalSpy finished(w.actions(), &PaneActions::finished);
        w.select({QStringLiteral("a.txt")});
        // The selection was set in the pane's state. The commands are started only once the table
        // shows it too, or a key press could find nothing selected.
        QTRY_COMPARE(w.table()->selectedItems().size(), 1);

        if (command == QLatin1String("copy")) {
            if (entry == QLatin1String("header"))
                QTest::mouseClick(w.header->copyButton(), Qt::LeftButton);
            else if (entry == QLatin1String("menu"))
                QVERIFY(w.chooseFromMenu(QStringLiteral("Copy"), QStringLiteral("a.txt")));
            else
                QTest::keyClick(w.table(), Qt::Key_C, Qt::ControlModifier);
            // Copy is compared at once, without waiting for finished(): the clipboard has to be
            // filled by the time the click or key press returns.
            QCOMPARE(ClipboardService::readFileURLs(), urlsOf({w.path(QStringLiteral("a.txt"))}));
            return;
        }
        if (command == QLatin1String("trash")) {
            // Agrees to the one question that Delete asks.
            alerts.answers = {0};
            if (entry == QLatin1String("header"))
                QTest::mouseClick(w.header->deleteButton(), Qt::LeftButton);
            else if (entry == QLatin1String("menu"))
                QVERIFY(w.chooseFromMenu(QStringLiteral("Delete"), QStringLiteral("a.txt")));
            else if (entry == QLatin1String("key"))
                QTest::keyClick(w.table(), Qt::Key_Delete);
            else
                QTest::keyClick(w.table(), Qt::Key_Backspace, Qt::ControlModifier);
            QVERIFY(!finished.isEmpty() || finished.wait(TestWaits::limit));
            QCOMPARE(alerts.messageTexts(), QStringList{QStringLiteral("Delete File?")});
            QVERIFY(!QFile::exists(w.path(QStringLiteral("a.txt"))));
            // The item must have moved, not vanished: its content is read back from the files
            // folder of the Trash under the data home.
            QCOMPARE(TestFiles::read(AppPaths::dataHome() + QStringLiteral("/Trash/files/a.txt")), QByteArray("a"));
            // The row leaves after the file does, so the list is polled until only keep.txt is
            // left.
            QTRY_COMPARE(w.host->list()->items().size(), 1);
            QVERIFY(w.host->list()->selection().isEmpty());
            return;
        }
        // The name typed into the prompt. The prompt is counted separately from the alerts.
        alerts.names = {QStringLiteral("Fresh")};
        if (entry == QLatin1String("header"))
            QTest::mouseClick(w.header->newFolderButton(), Qt::LeftButton);
        else
            QVERIFY(w.chooseFromMenu(QStringLiteral("New Folder")));
        QVERIFY(!finished.isEmpty() || finished.wait(TestWaits::limit));
        QCOMPARE(alerts.prompts.size(), 1);
        QVERIFY(QFileInfo(w.path(QStringLiteral("Fresh"))).isDir());
        // The new folder is selected on its own, in place of a.txt, which was selected before.
        QTRY_COMPARE(w.host->list()->selection(), QSet<QString>{w.path(QStringLiteral("Fresh"))});
    }

    // Items that can't be moved to the Trash stay, listed and selected, and
    // are named in one alert after the others moved. The header's Delete
    // says so in its own words, a table's Delete (menu or key) in a table's.
    void itemsThatCannotBeTrashedAreKeptAndListed_data()
    {
        // summary is the start of the alert's text, as the reason for each item comes after it.
        // logsUrls tells how a moved item is written to the log: the header logs a plain path, the
        // table a file URL.
        QTest::addColumn<QString>("entry");
        QTest::addColumn<QString>("summary");
        QTest::addColumn<bool>("logsUrls");
        QTest::newRow("header") << QStringLiteral("header")
                                << QStringLiteral("Could not delete 2 items: b, d\n\n") << false;
        QTest::newRow("menu") << QStringLiteral("menu") << QStringLiteral("Could not delete 2 items:\nb, d\n\n") << true;
        QTest::newRow("key") << QStringLiteral("key") << QStringLiteral("Could not delete 2 items:\nb, d\n\n") << true;
    }

    void itemsThatCannotBeTrashedAreKeptAndListed()
    {
        QFETCH(QString, entry);
        QFETCH(QString, summary);
        QFETCH(bool, logsUrls);
        // Deletes through the entry point of this row and returns when the operation has ended.
        // The menu title is a parameter because it changes with the selection: "Delete 5 Items"
        // for five, "Delete" for one.
        const auto deleteFrom = [&entry](Window &w, const QString &menuTitle, const QString &row) {
            QSignalSpy finished(w.actions(), &PaneActions::finished);
            if (entry == QLatin1String("header"))
                QTest::mouseClick(w.header->deleteButton(), Qt::LeftButton);
            else if (entry == QLatin1String("menu"))
                QVERIFY(w.chooseFromMenu(menuTitle, row));
            else
                QTest::keyClick(w.table(), Qt::Key_Delete);
            QVERIFY(!finished.isEmpty() || finished.wait(TestWaits::limit));
        };
        const QString trash = AppPaths::dataHome() + QStringLiteral("/Trash");
        QVERIFY(QDir(trash).removeRecursively()); // each row's items under their own names
        Window w({{QStringLiteral("a"), "a"}, {QStringLiteral("c"), "c"}, {QStringLiteral("e"), "e"}},
                 {QStringLiteral("b"), QStringLiteral("d")});
        // b and d can't move: something is mounted on them. (An item another
        // program removed meanwhile is gone as asked, and no failure.)
        QList<QByteArray> mounted;
        // Captures the list by reference, so it also covers mounts added later and those made
        // before a skip. It is declared after w and so runs before w's folder is removed.
        // MNT_DETACH lets go of a mount even while something still has it open.
        const auto unmount = qScopeGuard([&mounted] {
            for (const QByteArray &path : std::as_const(mounted))
                ::umount2(path.constData(), MNT_DETACH);
        });
        for (const char *name : {"b", "d"}) {
            const QString path = w.path(QLatin1String(name));
            // A folder that is a mount point can't be renamed, which makes the move fail even for
            // a privileged process, where file permissions would not. Mounting itself needs
            // privileges, so without them the case is skipped, not failed.
            if (::mount("none", QFile::encodeName(path).constData(), "tmpfs", 0, "size=1m") != 0)
                QSKIP("this process cannot mount a file system");
            mounted.append(QFile::encodeName(path));
        }
        QVERIFY(w.show());
        const QStringList names{QStringLiteral("a"), QStringLiteral("b"), QStringLiteral("c"), QStringLiteral("d"),
                                QStringLiteral("e")};
        w.select(names);
        QTRY_COMPARE(w.table()->selectedItems().size(), 5);
        ScriptedAlertPresenter alerts;
        alerts.answers = {0};
        // Remembers how long the log is now, so that only text written by this delete is searched
        // below.
        const qsizetype logBefore = loggedText().size();

        deleteFrom(w, QStringLiteral("Delete 5 Items"), QStringLiteral("a"));

        // One question for all five and one alert for both failures, never one alert per item.
        QCOMPARE(alerts.messageTexts(), (QStringList{QStringLiteral("Delete 5 Items?"), QStringLiteral("Delete Failed")}));
        QVERIFY2(alerts.alerts.last().informativeText.startsWith(summary), qPrintable(alerts.alerts.last().informativeText));
        QCOMPARE(alerts.alerts.last().style, AlertRequest::Style::critical);
        const QString logged = loggedText().mid(logBefore);
        const QString moved = logsUrls ? QUrl::fromLocalFile(w.path(QStringLiteral("a"))).toString()
                                       : w.path(QStringLiteral("a"));
        QVERIFY2(logged.contains(QStringLiteral("Moved to trash: ") + moved + QLatin1Char('\n')), qPrintable(logged));
        // The failed ones stay selected; the moved ones leave selection and listing.
        QCOMPARE(w.host->pane()->localSelection(), (QSet<QString>{w.path(QStringLiteral("b")), w.path(QStringLiteral("d"))}));
        // Each file was written with its own name as content, so this also shows that no two were
        // mixed up. c and e come after b in the order and still had to move.
        for (const char *name : {"a", "c", "e"})
            QCOMPARE(TestFiles::read(trash + QStringLiteral("/files/") + QLatin1String(name)),
                     QByteArray(name));
        QTRY_COMPARE(w.host->list()->items().size(), 2);

        // One failure names the item, whoever asked.
        Window single({}, {QStringLiteral("only")});
        // A window with one mounted folder and nothing else, so the failure is about a single
        // item.
        const QString only = single.path(QStringLiteral("only"));
        if (::mount("none", QFile::encodeName(only).constData(), "tmpfs", 0, "size=1m") != 0)
            QSKIP("this process cannot mount a file system");
        mounted.append(QFile::encodeName(only));
        QVERIFY(single.show());
        single.select({QStringLiteral("only")});
        QTRY_COMPARE(single.table()->selectedItems().size(), 1);
        // Drops the alerts of the first part, so that the comparison below sees only this delete.
        alerts.alerts.clear();
        alerts.answers = {0};
        deleteFrom(single, QStringLiteral("Delete"), QStringLiteral("only"));
        // The question says "Folder" because the one item is a directory. The text that follows is
        // the same for all three rows, unlike the summary for several items.
        QCOMPARE(alerts.messageTexts(), (QStringList{QStringLiteral("Delete Folder?"), QStringLiteral("Delete Failed")}));
        QVERIFY2(alerts.alerts.last().informativeText.startsWith(QStringLiteral("Could not delete \"only\": ")),
                 qPrintable(alerts.alerts.last().informativeText));
    }

    // A trash of many items empties the list as it goes: rows leave by row
    // ranges while later items are still in the folder, never by a reset.
    // Delete pressed again meanwhile on the rows still listed leaves their
    // items to the trash already moving them: nothing is asked again,
    // nothing fails, all go once.
    void rowsLeaveTheListWhileTheRestGoesToTheTrash()
    {
        // The Trash is emptied first, because the entries in it are counted at the end.
        const QString trash = AppPaths::dataHome() + QStringLiteral("/Trash");
        QVERIFY(QDir(trash).removeRecursively());
        // Enough that the moves outlast the list's first batch many times over, even on a loaded machine.
        constexpr int count = 20000;
        QMap<QString, QByteArray> files;
        // The number is padded to five digits, so the names run from f00000 to f19999 and sort by
        // name in the order of their numbers.
        for (int i = 0; i < count; ++i)
            files.insert(QStringLiteral("f%1").arg(i, 5, 10, QLatin1Char('0')), "x");
        Window w(files);
        QVERIFY(w.show());
        w.table()->setFocus();
        // Selects everything the way a user does. The comparison after it waits until the pane's
        // state holds all 20000 ids, since Delete works on that selection.
        QTest::keyClick(w.table(), Qt::Key_A, Qt::ControlModifier);
        QTRY_COMPARE(w.host->pane()->localSelection().size(), count);

        ScriptedAlertPresenter alerts;
        // Only one question is expected. The second answer is for a question wrongly asked again,
        // which the comparison of titles then reports.
        alerts.answers = {0, 0};
        QSignalSpy finished(w.actions(), &PaneActions::finished);
        QAbstractItemModel *model = w.table()->model();
        QSignalSpy resets(model, &QAbstractItemModel::modelReset);
        // Empty until the first rows leave. It serves both as the measurement and as the mark that
        // it has been taken.
        std::optional<qsizetype> leftInFolder;
        int rowsLeft = -1;
        // Looks at the folder and the model at the first removal only. The second Delete is put
        // off to the event loop, so that it doesn't run inside the model's own change.
        connect(model, &QAbstractItemModel::rowsRemoved, this, [&] {
            if (leftInFolder)
                return;
            leftInFolder = QDir(w.folder).count() - 2;
            rowsLeft = model->rowCount();
            // The user presses Delete again on what is still listed.
            QTimer::singleShot(0, w.table(), [&w] { QTest::keyClick(w.table(), Qt::Key_Delete); });
        });
        QTest::keyClick(w.table(), Qt::Key_Delete);
        // Each of the two presses ends with its own finished(), also the one that had nothing left
        // to move. A count of 2 is an empty folder, as "." and ".." are included.
        QTRY_VERIFY_WITH_TIMEOUT(finished.size() == 2 && QDir(w.folder).count() == 2, 120000);
        QTRY_COMPARE_WITH_TIMEOUT(model->rowCount(), 0, 30000);

        QVERIFY(leftInFolder);
        QVERIFY2(*leftInFolder > 0, "the first rows left the list only once every item had gone");
        // Neither all rows nor none may have gone with the first removal: the list has to shrink
        // in steps.
        QVERIFY(rowsLeft > 0 && rowsLeft < count);
        QCOMPARE(resets.size(), 0);
        // Asked once, and nothing failed.
        QCOMPARE(alerts.messageTexts(), QStringList{QStringLiteral("Delete %1 Items?").arg(count)});
        // 20000 entries in the Trash mean that no item was lost and none was moved twice.
        QCOMPARE(QDir(trash + QStringLiteral("/files")).count() - 2, count);
        QVERIFY(w.host->list()->items().isEmpty());
    }

    // Rename has no key: the row menu's item opens the name in place, and
    // the typed name goes to the file service.
    void renameFromTheMenu()
    {
        Window w({{QStringLiteral("a.txt"), "a"}});
        QVERIFY(w.show());
        // focusWidget() returns a widget only while a window of the application is active, so the
        // search for the editor below depends on this.
        w.window.activateWindow();
        QVERIFY(QTest::qWaitForWindowActive(&w.window));
        ScriptedAlertPresenter alerts;
        QVERIFY(w.chooseFromMenu(QStringLiteral("Rename"), QStringLiteral("a.txt")));
        QLineEdit *field = nullptr;
        // The editor opens some time after the menu item was triggered. The assignment is part of
        // the polled condition, so field is set as soon as a line edit has the focus.
        QTRY_VERIFY((field = qobject_cast<QLineEdit *>(QApplication::focusWidget())));
        // Whatever part of the name the editor selected on opening, the typed text now replaces
        // all of it, extension included.
        field->selectAll();
        QTest::keyClicks(field, QStringLiteral("b.txt"));
        QTest::keyClick(field, Qt::Key_Return);
        QTRY_VERIFY(QFile::exists(w.path(QStringLiteral("b.txt"))));
        QVERIFY(!QFile::exists(w.path(QStringLiteral("a.txt"))));
        // Ids are paths, so the renamed item has a new id. The selection has to move on to it, or
        // it would name a file that no longer exists.
        QTRY_COMPARE(w.host->pane()->localSelection(), QSet<QString>{w.path(QStringLiteral("b.txt"))});
        QVERIFY(alerts.alerts.isEmpty());
    }

    // The menus offer the pane's commands as the pane's state allows them.
    void menusOfferThePaneCommands()
    {
        Window w({{QStringLiteral("file"), "f"}, {QStringLiteral("other"), "o"}}, {QStringLiteral("folder")});
        QVERIFY(w.show());
        // Puts a file on the clipboard, so that Paste is offered in the first three menus.
        ClipboardService::copyLocalItems({FileItem::fromPath(w.path(QStringLiteral("other")))});
        // Turns a menu into a list of titles, with "-" for a separator, and frees the actions that
        // nobody owns. The text is taken before the action is deleted.
        const auto titles = [&w](const QPoint &at) {
            QStringList result;
            const QList<QAction *> items = w.table()->commands()->menuAt(at);
            for (QAction *item : items) {
                result.append(item->isSeparator() ? QStringLiteral("-") : item->text());
                if (!item->parent())
                    delete item;
            }
            return result;
        };
        const auto rowCenter = [&w](const QString &name) {
            return w.table()->visualRect(w.table()->tableModel()->index(
                w.table()->tableModel()->rowOfId(w.path(name)), 0)).center();
        };
        QCOMPARE(titles(rowCenter(QStringLiteral("file"))),
                 (QStringList{"Open", "Rename", "-", "Copy", "Paste", "-", "New Folder", "-", "Open Terminal", "-",
                              "Delete"}));
        // Right-clicking a row that wasn't selected selects it, so the menu's commands work on the
        // row under the mouse.
        QCOMPARE(w.host->pane()->localSelection(), QSet<QString>{w.path(QStringLiteral("file"))});

        // This time the clicked row is part of the selection, so all three stay selected and
        // Delete counts them. Open and Rename are gone, and Calculate Size appears.
        w.select({QStringLiteral("file"), QStringLiteral("folder"), QStringLiteral("other")});
        QCOMPARE(titles(rowCenter(QStringLiteral("other"))),
                 (QStringList{"Copy", "Paste", "-", "New Folder", "-", "Calculate Size", "Open Terminal", "-",
                              "Delete 3 Items"}));

        const QPoint below(20, w.table()->viewport()->height() - 5);
        // Below the rows the menu has no commands for items, although three are still selected.
        QCOMPARE(titles(below), (QStringList{"New Folder", "-", "Paste", "-", "Open Terminal"}));
        // With an empty clipboard Paste goes together with its separator, so no two separators end
        // up side by side.
        ClipboardService::clear();
        QCOMPARE(titles(below), (QStringList{"New Folder", "-", "Open Terminal"}));
    }
};

// The class with Q_OBJECT is defined in this .cpp, so its moc output has to be included after it,
// as the next line does.
CORVANTHEL_TEST_MAIN_WIDGETS(TestPaneEntryPoints)
#include "tst_pane_entry_points.moc"
