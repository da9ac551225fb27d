/*
 * Checks the path bar by sending it mouse and key events and comparing what it then shows and
 * which callbacks it ran. Each callback appends a line to a list owned by the test, so an expected
 * list states the commands, their arguments and their order at once. A typical test builds the
 * callbacks, puts a bar into a shown window, opens the path field with a click, types, presses
 * Return and then waits for the recorded calls and the field's state. The callbacks hold the
 * recorder by reference, so a test declares the recorder before the window or bar, which is then
 * destroyed first. Searching, completing and opening are coroutines, and tests about late answers
 * hold them back with a delay or a flag.
 */
#include <QApplication>
#include "Contrast.h"
#include "ScopedMotion.h"
#include "TestHome.h"
#include "ThemeRows.h"
#include "LogText.h"

#include "platform/NativePath.h"
#include "platform/UserDefaults.h"
#include "views/pane/BreadcrumbBar.h"
#include "views/pane/BreadcrumbRow.h"
#include "views/pane/FolderMatchList.h"
#include "views/pane/InactivePaneEffect.h"

#include <QAccessible>
#include "views/pane/PathCompletionField.h"
#include "views/widgets/ChildWindowDropdown.h"
#include "views/widgets/FileTableBase.h"
#include "views/widgets/LayoutTabOrder.h"
#include "views/widgets/OverflowMenuButton.h"
#include "views/widgets/RovingFocus.h"
#include "views/widgets/ToolbarButton.h"

#include <QAbstractButton>
#include <QApplication>
#include <QClipboard>
#include <QCoroTimer>
#include <QLabel>
#include <QMenu>
#include <QSignalSpy>
#include <QVariantAnimation>
#include <QToolButton>

#include <algorithm>

// Drives the path bar with real clicks and keys; the pane behind it is a recorder.
class TestBreadcrumbBar : public QObject
{
    Q_OBJECT

    struct Pane
    {
        // What the callbacks recorded, oldest first: a word alone, such as "back", or a word and
        // its argument, such as "component 1" or "open /srv".
        QStringList calls;
        // Exact path strings that count as openable. A name holding a raw byte and the name
        // spelling that byte as text are different strings here, so a test must insert each one it
        // wants to open.
        QSet<QString> openable;
        // Answers of the folder search by query. A query without an entry gives an empty list,
        // which the bar reports as "No matching folders".
        QHash<QString, QStringList> searchResults;
        // Milliseconds the search waits before it answers. At 0 the search coroutine never
        // suspends; a test that wants to act while a search is still running has to set it.
        int searchDelay = 0;
    };

    // Forward, the folder tree, the details panel and path completion are left unset here, so the
    // bar has no such commands unless a test adds them. Leaving out the search changes how input
    // is read: a plain word is then opened as a path.
    static BreadcrumbBarActions actionsFor(Pane &pane, bool withSearch = true, bool withRecents = true)
    {
        // The lambdas refer to the pane itself, not to a copy, so what they record shows up in the
        // test's own variable and the pane must outlive the bar.
        BreadcrumbBarActions actions;
        actions.navigateHome = [&pane] { pane.calls << QStringLiteral("home"); };
        actions.switchToLocal = [&pane] { pane.calls << QStringLiteral("local"); };
        actions.switchToRemote = [&pane] { pane.calls << QStringLiteral("remote"); };
        actions.navigateToComponent = [&pane](int index) { pane.calls << QStringLiteral("component %1").arg(index); };
        actions.navigateToPath = [&pane](QList<QStringList> levels) -> QCoro::Task<bool> {
            // Every reading, in the bar's order, as a pane that can't list any folder tries them.
            QStringList readings;
            // Refuses each reading after noting it, so that none is accepted and the later ones
            // are tried too. It is a named local because it has to stay alive in the coroutine
            // frame while the trial of the readings is awaited.
            const TypedPathReadings::Attempt recording = [&readings](QString path) -> QCoro::Task<bool> {
                readings.append(path);
                co_return false;
            };
            co_await TypedPathReadings::tryReadings(std::move(levels), {}, {}, recording);
            // One submit makes one entry, however many readings it had: a text with a single
            // reading gives "open /srv", one with two gives both, parted by " | ", in the order
            // tried.
            pane.calls << QStringLiteral("open ") + readings.join(QStringLiteral(" | "));
            // The result is decided here from the whole list, not from the attempts above, which
            // all said no: one openable reading is enough for the bar to take the path as opened.
            co_return std::any_of(readings.cbegin(), readings.cend(),
                                  [&pane](const QString &path) { return pane.openable.contains(path); });
        };
        if (withSearch) {
            // The query is taken by value because the coroutine may suspend before it looks the
            // query up; a reference could be gone by then.
            actions.searchFolders = [&pane](QString query) -> QCoro::Task<QStringList> {
                pane.calls << QStringLiteral("search ") + query;
                if (pane.searchDelay > 0)
                    co_await QCoro::sleepFor(std::chrono::milliseconds(pane.searchDelay));
                co_return pane.searchResults.value(query);
            };
        }
        if (withRecents)
            actions.showRecents = [&pane] { pane.calls << QStringLiteral("recents"); };
        actions.goBack = [&pane] { pane.calls << QStringLiteral("back"); };
        actions.refresh = [&pane] { pane.calls << QStringLiteral("refresh"); };
        return actions;
    }

    static void type(BreadcrumbBar &bar, const QString &text)
    {
        // Selecting all and deleting first empties the field, path and offered tail alike. The
        // text then goes in as single key presses, so completion and the clearing of a failure run
        // as they do for a user, once per character.
        bar.pathField()->selectAll();
        QTest::keyClick(bar.pathField(), Qt::Key_Backspace);
        QTest::keyClicks(bar.pathField(), text);
    }

    // A bar in a shown window of its own; null when the window never came up.
    static BreadcrumbBar *placeBar(QWidget &window, BreadcrumbBarActions actions, BreadcrumbBarModel model = {})
    {
        // The window owns the bar as its Qt parent, so no test deletes it. The bar lives exactly
        // as long as the window variable in the test.
        auto *bar = new BreadcrumbBar(&window);
        bar->setActions(std::move(actions));
        bar->setModel(std::move(model));
        bar->resize(700, 60);
        window.resize(700, 400);
        window.show();
        // Null stands for a failure because QVERIFY returns without a value and can't be used in a
        // function that returns a pointer. Callers check the result themselves before they use it.
        return QTest::qWaitForWindowExposed(&window) ? bar : nullptr;
    }

    // Every command of the bar, each recorded under its name.
    static BreadcrumbBarActions everyCommand(Pane &pane)
    {
        // Adds the three commands that the basic set leaves out. Path completion stays unset here
        // as well.
        BreadcrumbBarActions actions = actionsFor(pane);
        actions.goForward = [&pane] { pane.calls << QStringLiteral("forward"); };
        actions.toggleFolderTree = [&pane] { pane.calls << QStringLiteral("tree"); };
        actions.toggleDetailsPanel = [&pane] { pane.calls << QStringLiteral("details"); };
        return actions;
    }

    // The bar's buttons in the order they give way.
    static QList<ToolbarIconButton *> foldingOrder(const BreadcrumbBar &bar)
    {
        // This is the order of folding, not the order on screen: refresh goes first and Back last,
        // while the buttons are drawn with the folder tree first. Code that compares with the
        // folded list must not expect this order from it.
        return {bar.refreshButton(), bar.detailsButton(), bar.folderTreeButton(), bar.homeButton(),
                bar.remoteButton(),  bar.forwardButton(), bar.backButton()};
    }

    static void setWidth(BreadcrumbBar &bar, int width)
    {
        // The height is kept. Handling the pending events lets a posted layout run, so that
        // geometry and visibility read right after this call belong to the new width.
        bar.resize(width, bar.height());
        QCoreApplication::processEvents();
    }

    // A bar of every command four folders down, at the width given.
    static BreadcrumbBar *placeDeepBar(QWidget &window, Pane &pane, int width)
    {
        // Four folders give three ancestors and the current one, so the segment indexes run from 0
        // to 3 and a click on "Invoices" is recorded as "component 3".
        BreadcrumbBar *bar = placeBar(window, everyCommand(pane),
                                      {{QStringLiteral("home"), QStringLiteral("ada"), QStringLiteral("Documents"),
                                        QStringLiteral("Invoices")}});
        // A null bar is passed on untouched, so the caller's own check reports the window that
        // never came up.
        if (bar)
            setWidth(*bar, width);
        return bar;
    }

    static QStringList titles(const QList<QAction *> &actions)
    {
        QStringList texts;
        for (const QAction *action : actions)
            texts << action->text();
        return texts;
    }

    static void openField(BreadcrumbBar &bar)
    {
        // The click lands 5 px in from the right edge and 5 px below the top: in an area 400 px
        // wide the corner is (399, 0) and the click goes to (394, 5). A click on a folder's
        // segment would navigate instead of opening the field.
        QTest::mouseClick(bar.locationArea(), Qt::LeftButton, {}, bar.locationArea()->rect().topRight() - QPoint(5, -5));
        // A failure here marks the test as failed but returns only from this helper; the calling
        // test runs on.
        QVERIFY(bar.isEditing());
    }

private Q_SLOTS:
    // Qt Test calls this before each test and each data row, so they all start with reduced
    // motion. A test about the animation itself has to take the setting away again.
    void init() { UserDefaults::standard().setValue(QStringLiteral("reduceMotion"), true); }

    void breadcrumbsNavigateAndCollapse()
    {
        Pane pane;
        QWidget window;
        auto *bar = new BreadcrumbBar(&window);
        bar->setActions(actionsFor(pane));
        bar->setModel({{QStringLiteral("home"), QStringLiteral("me"), QStringLiteral("Projects")}});
        // At 900 px all three folders fit, which is the starting point for the narrowing below.
        window.resize(900, 60);
        bar->resize(900, 60);
        window.show();
        QVERIFY(QTest::qWaitForWindowExposed(&window));

        BreadcrumbRow *row = bar->breadcrumbs();
        QCOMPARE(row->segmentButtons().size(), 3);
        QVERIFY(!row->ancestorsButton()->isVisible());
        QTest::mouseClick(row->segmentButtons()[1], Qt::LeftButton);
        QTest::mouseClick(row->rootButton(), Qt::LeftButton);
        // A segment reports its zero-based place in the path, so "me" in home, me, Projects is 1.
        // The root stands before the first folder and is reported as -1.
        QCOMPARE(pane.calls, (QStringList{QStringLiteral("component 1"), QStringLiteral("component -1")}));

        // Too narrow: the earliest folders hide behind the ancestors menu, which lists every ancestor.
        row->resize(row->rootButton()->sizeHint().width() + row->ancestorsButton()->sizeHint().width()
                        + row->segmentButtons()[2]->sizeHint().width() + 3 * BreadcrumbRow::spacing + 10,
                    row->height());
        // The row was given just enough for the root, the "…" button and the last segment, with
        // their gaps and 10 px to spare, so nothing is left for "home".
        QVERIFY(row->rootButton()->isVisible());
        QVERIFY(row->ancestorsButton()->isVisible());
        QVERIFY(row->segmentButtons()[2]->isVisible());
        QVERIFY(!row->segmentButtons()[0]->isVisible());
        QMenu *menu = row->ancestorsButton()->menu();
        // While the root is on show the menu holds only the two ancestors, so entry 0 is "home",
        // component 0. Triggering the action runs it without opening the menu.
        QCOMPARE(menu->actions().size(), 2);
        menu->actions()[0]->trigger();
        QCOMPARE(pane.calls.last(), QStringLiteral("component 0"));

        // Narrower still: the current folder keeps its whole name, and the root gives way to it into the menu.
        QAbstractButton *current = row->segmentButtons()[2];
        row->resize(row->ancestorsButton()->sizeHint().width() + current->sizeHint().width() + 2 * BreadcrumbRow::spacing,
                    row->height());
        QVERIFY(!row->rootButton()->isVisible());
        QVERIFY(current->isVisible());
        QCOMPARE(current->width(), current->sizeHint().width());
        // The hidden root joins the menu at its front and moves the folders down by one: entry 0
        // now leads to component -1 and "home" has become entry 1.
        QCOMPARE(menu->actions().size(), 3);
        menu->actions()[0]->trigger();
        QCOMPARE(pane.calls.last(), QStringLiteral("component -1"));
        row->resize(900, row->height());
        QVERIFY(row->rootButton()->isVisible());
        // Widening takes the root out of the menu again. The two ancestors stay listed even though
        // there is room for them in the row.
        QCOMPARE(menu->actions().size(), 2);

        // In remote mode without a name the root reads "root".
        BreadcrumbBarModel remote;
        // This model has no folders and no name for the root, which tests both fallbacks: the
        // label "root" and the path text "/".
        remote.browseMode = BrowseMode::remote;
        bar->setModel(remote);
        QCOMPARE(row->rootButton()->text(), QStringLiteral("root"));
        QCOMPARE(bar->currentPathText(), QStringLiteral("/"));
        // The same button has two commands: in a remote pane it switches to the local files, in a
        // local pane it goes to the home folder.
        QTest::mouseClick(bar->homeButton(), Qt::LeftButton);
        QCOMPARE(pane.calls.last(), QStringLiteral("local"));
    }

    void aRawByteNameReadsAsTheListShowsIt()
    {
        Pane pane;
        QWidget window;
        // "dir" then the byte 0xFE, which is not UTF-8, as the file service's path text holds it.
        const QString raw = NativePath::decode(QByteArrayView("dir\xFE"));
        // Makes sure the sample really holds a raw byte. Without one the checks below would pass
        // for a bar that handles plain names only.
        QVERIFY(NativePath::hasRawBytes(raw));
        BreadcrumbBar *bar = placeBar(window, actionsFor(pane), {{QStringLiteral("home"), raw, raw}});
        QVERIFY(bar);
        BreadcrumbRow *row = bar->breadcrumbs();
        QCOMPARE(row->segmentButtons().size(), 3);
        // The doubled backslash makes these four visible characters, a backslash followed by xFE,
        // not the byte. Segment, tooltip and menu entry must all spell the name this way.
        const QString shown = QStringLiteral("dir\\xFE");
        QCOMPARE(row->segmentButtons()[2]->text(), shown);
        QCOMPARE(row->segmentButtons()[2]->toolTip(), shown);
        // Entry 1 is the second folder: the menu lists "home" at 0 and the first raw name at 1,
        // and leaves out the current folder.
        QCOMPARE(row->ancestorsButton()->menu()->actions()[1]->text(), shown);
        // The segment still leads back to the folder with the byte itself.
        QTest::mouseClick(row->segmentButtons()[1], Qt::LeftButton);
        // The callback gets an index, not the displayed text, so the spelling made for the eye
        // can't be mistaken for the folder's real name.
        QCOMPARE(pane.calls.last(), QStringLiteral("component 1"));
    }

    void historyButtonsFollowTheirActions()
    {
        Pane pane;
        BreadcrumbBar bar;
        BreadcrumbBarActions actions = actionsFor(pane);
        // No forward command is set here, and that is why the forward button is expected to be
        // disabled while Back is enabled.
        bar.setActions(actions);
        bar.show();
        bar.activateWindow();
        // Qt's window shortcuts fire only in the active window, so the test waits for activation
        // before it sends a key.
        QVERIFY(QTest::qWaitForWindowActive(&bar));
        QVERIFY(bar.backButton()->isEnabled());
        QVERIFY(!bar.forwardButton()->isEnabled());
        QTest::keyClick(&bar, Qt::Key_BracketLeft, Qt::ControlModifier);
        QCOMPARE(pane.calls, QStringList{QStringLiteral("back")});
        // The inactive pane's bar leaves the keys to the active one.
        BreadcrumbBarModel inactive;
        inactive.isActive = false;
        bar.setModel(inactive);
        QTest::keyClick(&bar, Qt::Key_BracketLeft, Qt::ControlModifier);
        // Still the one call from before: the second key press was not acted upon, because the bar
        // now belongs to an inactive pane.
        QCOMPARE(pane.calls.size(), 1);
    }

    void historyKeys_data()
    {
        // Key and modifiers travel through the test table as plain integers and are cast back to
        // their Qt types where the key is sent.
        QTest::addColumn<int>("key");
        QTest::addColumn<int>("modifiers");
        QTest::addColumn<QString>("call");
        QTest::newRow("Ctrl+[") << int(Qt::Key_BracketLeft) << int(Qt::ControlModifier) << "back";
        QTest::newRow("Alt+Left") << int(Qt::Key_Left) << int(Qt::AltModifier) << "back";
        QTest::newRow("Ctrl+]") << int(Qt::Key_BracketRight) << int(Qt::ControlModifier) << "forward";
        QTest::newRow("Alt+Right") << int(Qt::Key_Right) << int(Qt::AltModifier) << "forward";
    }

    // The keys of the commands, and the desktop's own keys beside them.
    void historyKeys()
    {
        QFETCH(int, key);
        QFETCH(int, modifiers);
        QFETCH(QString, call);
        Pane pane;
        BreadcrumbBar bar;
        BreadcrumbBarActions actions = actionsFor(pane);
        // The basic set has no forward command, so the two forward rows need this one to have
        // something to record.
        actions.goForward = [&pane] { pane.calls << QStringLiteral("forward"); };
        bar.setActions(actions);
        bar.show();
        bar.activateWindow();
        QVERIFY(QTest::qWaitForWindowActive(&bar));
        QTest::keyClick(&bar, Qt::Key(key), Qt::KeyboardModifiers(modifiers));
        // Comparing the whole list also catches a key that runs its command twice or runs another
        // command beside it.
        QCOMPARE(pane.calls, QStringList{call});
    }

    void submittingText_data()
    {
        // Each row gives the typed text, whether a search is available, the calls expected,
        // whether the field stays open, and the message shown. An empty message means that the
        // input was not rejected.
        QTest::addColumn<QString>("typed");
        QTest::addColumn<bool>("search");
        QTest::addColumn<QStringList>("calls");
        QTest::addColumn<bool>("stillEditing");
        QTest::addColumn<QString>("failure");
        QTest::newRow("a path that opens") << QStringLiteral("/srv") << true << QStringList{QStringLiteral("open /srv")}
                                           << false << QString();
        // The blanks around the path are cut off before it is opened, as the recorded "/nope"
        // shows. The folder is missing, so the field stays open for a correction.
        QTest::newRow("a missing folder") << QStringLiteral("  /nope ") << true
                                          << QStringList{QStringLiteral("open /nope")} << true
                                          << QStringLiteral("Folder not found");
        QTest::newRow("recents in any case") << QStringLiteral(" rECENTS ") << true
                                             << QStringList{QStringLiteral("recents")} << false << QString();
        // The field starts with this very path, so there is nowhere to go: it closes without
        // calling the pane.
        QTest::newRow("unchanged path only closes") << QStringLiteral("/home/me") << true << QStringList() << false
                                                    << QString();
        QTest::newRow("blanks only close") << QStringLiteral("   ") << true << QStringList() << false << QString();
        QTest::newRow("a word searches") << QStringLiteral("Projects") << true
                                         << QStringList{QStringLiteral("search Projects")} << true
                                         << QStringLiteral("No matching folders");
        // Both words have two letters, below the minimum of three, so the text is refused before
        // any search starts and the list of calls stays empty.
        QTest::newRow("short words are refused") << QStringLiteral("to do") << true << QStringList() << true
                                                 << QStringLiteral("Type a word of 3+ letters");
        QTest::newRow("without search a word is a path") << QStringLiteral("Projects") << false
                                                         << QStringList{QStringLiteral("open Projects")} << true
                                                         << QStringLiteral("Folder not found");
        // With a single match there is nothing to choose, so the bar goes on to open it: one
        // Return gives a search and then an open.
        QTest::newRow("one match opens at once") << QStringLiteral("single") << true
                                                 << QStringList{QStringLiteral("search single"),
                                                                QStringLiteral("open /data/single")}
                                                 << false << QString();
    }

    void submittingText()
    {
        QFETCH(QString, typed);
        QFETCH(bool, search);
        QFETCH(QStringList, calls);
        QFETCH(bool, stillEditing);
        QFETCH(QString, failure);
        Pane pane;
        // Only these two paths open. "/nope" and the word read as a path are therefore rejected
        // with "Folder not found".
        pane.openable = {QStringLiteral("/srv"), QStringLiteral("/data/single")};
        pane.searchResults.insert(QStringLiteral("single"), {QStringLiteral("/data/single")});
        QWidget window;
        BreadcrumbBar *bar = placeBar(window, actionsFor(pane, search), {{QStringLiteral("home"), QStringLiteral("me")}});
        QVERIFY(bar);

        openField(*bar);
        // The field opens with the current path as its text, which is what the row with the
        // unchanged path relies on.
        QCOMPARE(bar->pathField()->text(), QStringLiteral("/home/me"));
        type(*bar, typed);
        QTest::keyClick(bar->pathField(), Qt::Key_Return);
        QTRY_COMPARE(pane.calls, calls);
        QTRY_COMPARE(bar->isEditing(), stillEditing);
        QCOMPARE(bar->pathIsInvalid(), !failure.isEmpty());
        if (!failure.isEmpty()) {
            QCOMPARE(bar->failureText(), failure);
            // The bar is new in each row, so the count starts from nothing and one failed submit
            // must add exactly one.
            QCOMPARE(bar->rejections(), 1);
            // Typing clears the failure.
            QTest::keyClick(bar->pathField(), Qt::Key_X);
            QVERIFY(!bar->pathIsInvalid());
        }
    }

    // Twins spell alike in the field: "tw\xFE" of the four characters and of
    // the byte 0xFE. A late answer to an earlier keystroke's completion names
    // the other twin, and the field, showing the newer one, drops it: Return
    // reads the twin the field showed first. An edit into the completion
    // ends it, and what is typed back over it is read as typed, literal first.
    void aCompletionOpensOnlyTheFolderTheFieldShowed()
    {
        // Two different folders with one spelling in the field: this one holds the byte itself,
        // the next one the four characters that stand for it. Only the order of the recorded
        // readings tells which one was meant.
        const QString raw = NativePath::decode(QByteArrayView("/d/tw\xFE"));
        const QString literal = QStringLiteral("/d/tw\\xFE");
        Pane pane;
        pane.openable = {raw, literal};
        bool released = false;
        bool lateAnswered = false;
        BreadcrumbBarActions actions = actionsFor(pane, false, false);
        // Answers by the exact text: "/d/t" is held back and then gives the byte's folder, "/d/tw"
        // followed by a backslash gives the other one at once, and other texts get no offer.
        actions.completePath = [&, raw, literal](QString text, std::shared_ptr<RemoteCancellation>) -> QCoro::Task<std::optional<QString>> {
            if (text == QLatin1String("/d/t")) {
                while (!released)
                    co_await QCoro::sleepFor(std::chrono::milliseconds(5));
                // Set just before the answer is returned, so the test can wait until the late
                // answer has really been given and then check that it changed nothing.
                lateAnswered = true;
                co_return raw;
            }
            if (text == QLatin1String("/d/tw\\"))
                co_return literal;
            co_return std::nullopt;
        };
        QWidget window;
        BreadcrumbBar *bar = placeBar(window, actions, {{QStringLiteral("d")}});
        QVERIFY(bar);

        openField(*bar);
        type(*bar, QStringLiteral("/d/t"));
        QTest::keyClicks(bar->pathField(), QStringLiteral("w\\"));
        // Needs no waiting: the completer answers this text without suspending, so the offer is in
        // the field when the key press returns.
        QCOMPARE(bar->pathField()->text(), literal);
        released = true;
        QTRY_VERIFY(lateAnswered);
        QCOMPARE(bar->pathField()->text(), literal);
        QTest::keyClick(bar->pathField(), Qt::Key_Return);
        QTRY_VERIFY(!bar->isEditing());
        // The folder that was offered comes first. Had the late answer replaced it, the byte's
        // folder would stand first, although the field's text would look the same.
        QCOMPARE(pane.calls.last(), QStringLiteral("open ") + literal + QStringLiteral(" | ") + raw);

        // Edited into and typed back: both readings, the characters first.
        openField(*bar);
        type(*bar, QStringLiteral("/d/tw\\"));
        QCOMPARE(bar->pathField()->text(), literal);
        QTest::keyClick(bar->pathField(), Qt::Key_Backspace); // the offered tail
        // The first Backspace took away the offered "xFE", this one takes the typed backslash and
        // leaves "/d/tw". Typing the four characters again brings the same offer back, but the
        // rest is now typed over it.
        QTest::keyClick(bar->pathField(), Qt::Key_Backspace);
        QTest::keyClicks(bar->pathField(), QStringLiteral("\\xFE"));
        QTest::keyClick(bar->pathField(), Qt::Key_Return);
        QTRY_VERIFY(!bar->isEditing());
        QCOMPARE(pane.calls.last(), QStringLiteral("open ") + literal + QStringLiteral(" | ") + raw);
    }

    // A completion counts once the user takes it: End, Right, Tab, a click,
    // "/" over its tail, or Return on it as it stands. What it was made from
    // is read first and the text's other readings after it, for where it
    // leads nowhere; its own characters typed over the offer are typing,
    // read as typed, the characters first.
    void aCompletionCountsOnlyOnceAccepted_data()
    {
        // The expected order depends on the second column: an accepted offer puts the byte's
        // folder first, typing puts the literal characters first.
        QTest::addColumn<QString>("how");
        QTest::addColumn<bool>("accepted");
        QTest::newRow("its characters typed over it") << QStringLiteral("typed") << false;
        QTest::newRow("Tab") << QStringLiteral("Tab") << true;
        QTest::newRow("End") << QStringLiteral("End") << true;
        QTest::newRow("Right") << QStringLiteral("Right") << true;
        QTest::newRow("a click on it") << QStringLiteral("click") << true;
        QTest::newRow("slash over its tail") << QStringLiteral("/") << true;
        QTest::newRow("Return on it") << QStringLiteral("Return") << true;
    }

    void aCompletionCountsOnlyOnceAccepted()
    {
        QFETCH(QString, how);
        QFETCH(bool, accepted);
        const QString raw = NativePath::decode(QByteArrayView("/d/tw\xFE"));
        const QString literal = QStringLiteral("/d/tw\\xFE");
        Pane pane;
        // The paths ending in "/in" are needed because most rows type a subfolder after the
        // completion, and either reading of the longer path must be able to open.
        pane.openable = {raw, literal, raw + QStringLiteral("/in"), literal + QStringLiteral("/in")};
        BreadcrumbBarActions actions = actionsFor(pane, false, false);
        // The byte's twin for every start of its text, as a completer that ranks it first offers.
        actions.completePath = [literal, raw](QString text, std::shared_ptr<RemoteCancellation>) -> QCoro::Task<std::optional<QString>> {
            // The full spelling has 9 characters, so the starts with 4 to 8 get an offer: "/d/t"
            // is the first. The full text and anything longer get none, so adding "/in" brings no
            // new offer.
            if (text.size() >= 4 && text.size() < literal.size() && literal.startsWith(text))
                co_return raw;
            co_return std::nullopt;
        };
        QWidget window;
        BreadcrumbBar *bar = placeBar(window, actions, {{QStringLiteral("d")}});
        QVERIFY(bar);
        PathCompletionField *field = bar->pathField();

        openField(*bar);
        type(*bar, QStringLiteral("/d/t"));
        QTRY_VERIFY(field->offer().has_value());
        // The offer is the folder with the byte, yet the field spells it with the four characters,
        // so the text alone can't show which folder is behind it.
        QCOMPARE(field->text(), literal);
        if (how == QLatin1String("typed")) {
            // Types the rest one character at a time and waits for each completion, so a fresh
            // offer is in place before the next key goes over it. After the last character the
            // text is complete and nothing is offered.
            for (const QChar key : QStringLiteral("w\\xFE")) {
                QTest::keyClicks(field, QString(key));
                QTRY_VERIFY(!field->isCompleting());
            }
        } else if (how == QLatin1String("Tab")) {
            QTest::keyClick(field, Qt::Key_Tab);
        } else if (how == QLatin1String("End")) {
            QTest::keyClick(field, Qt::Key_End);
        } else if (how == QLatin1String("Right")) {
            QTest::keyClick(field, Qt::Key_Right);
        } else if (how == QLatin1String("click")) {
            // Clicks 4 px inside the right edge at half the height: in a field of 300 by 30 px
            // that is the point (296, 15).
            QTest::mouseClick(field, Qt::LeftButton, {}, QPoint(field->width() - 4, field->height() / 2));
        } else if (how == QLatin1String("/")) {
            QTest::keyClicks(field, QStringLiteral("/"));
        }
        // A slash typed over a selected tail would normally replace it and leave "/d/t/". Here the
        // offer has to be taken first and the slash put behind the whole name.
        QCOMPARE(field->text(), how == QLatin1String("/") ? literal + u'/' : literal);
        // In the Return row no key has been pressed yet, so the offered tail is still selected.
        // Each other way must have ended the selection by now.
        QVERIFY(!field->hasSelectedText() || how == QLatin1String("Return"));
        QString below;
        if (how != QLatin1String("Return")) {
            below = QStringLiteral("/in");
            // Going on into a subfolder shows that the choice lasts while more is typed. In the
            // slash row the separator is already there, so only "in" is added; the other rows type
            // "/in".
            QTest::keyClicks(field, how == QLatin1String("/") ? QStringLiteral("in") : QStringLiteral("in").prepend(u'/'));
            QCOMPARE(field->text(), literal + below);
        }
        QTest::keyClick(field, Qt::Key_Return);
        QTRY_VERIFY(!bar->isEditing());
        const QStringList first = accepted ? QStringList{raw, literal} : QStringList{literal, raw};
        // The subfolder is appended to both readings. After Tab, for example, the byte's folder
        // with "/in" comes first and the literal one with "/in" second.
        QCOMPARE(pane.calls.last(), QStringLiteral("open ") + first.at(0) + below + QStringLiteral(" | ") + first.at(1) + below);
    }

    // A typed path that doesn't open is shown in the field, not logged by
    // the bar: the pane behind it logs what it tried.
    void aTypedPathThatFailsIsShownNotLogged()
    {
        Pane pane;
        pane.openable = {QStringLiteral("/srv")};
        QWidget window;
        BreadcrumbBar *bar = placeBar(window, actionsFor(pane, false), {{QStringLiteral("home")}});
        QVERIFY(bar);
        // Counts the error lines in the log so far. The test compares counts from before and
        // after, since earlier tests may have left lines of their own.
        const auto failures = [] { return loggedText().count(QStringLiteral("[ERROR]")); };
        const qsizetype before = failures();
        openField(*bar);
        type(*bar, QStringLiteral("/srv"));
        QTest::keyClick(bar->pathField(), Qt::Key_Return);
        QTRY_VERIFY(!bar->isEditing());
        QCOMPARE(failures(), before);

        openField(*bar);
        type(*bar, QStringLiteral("/nowhere/\\xFE"));
        QTest::keyClick(bar->pathField(), Qt::Key_Return);
        QTRY_VERIFY(bar->pathIsInvalid());
        // The typed backslash and xFE have two readings, and both were tried: first the four
        // characters as they stand, then the name made of the single byte.
        QCOMPARE(pane.calls.last(), QStringLiteral("open /nowhere/\\xFE | /nowhere/") + NativePath::decode(QByteArrayView("\xFE")));
        QCOMPARE(bar->failureText(), QStringLiteral("Folder not found"));
        QCOMPARE(failures(), before);
    }

    void severalMatchesAreOfferedAndOpenedWithTheKeys()
    {
        Pane pane;
        const QString home = QDir::homePath();
        pane.searchResults.insert(QStringLiteral("invoices"),
                                  {home + QStringLiteral("/invoices"), home + QStringLiteral("/Documents/invoices"),
                                   QStringLiteral("/srv/invoices")});
        pane.openable = {QStringLiteral("/srv/invoices")};
        // The delay keeps the search running long enough to see it in progress and to press Return
        // a second time meanwhile.
        pane.searchDelay = 20;
        QWidget window;
        BreadcrumbBar *bar = placeBar(window, actionsFor(pane));
        QVERIFY(bar);

        openField(*bar);
        type(*bar, QStringLiteral("invoices"));
        QTest::keyClick(bar->pathField(), Qt::Key_Return);
        QVERIFY(bar->isSearchingFolders());
        QTest::keyClick(bar->pathField(), Qt::Key_Return); // ignored while the search runs
        QTRY_COMPARE(bar->folderMatches().size(), 3);
        // The second Return must not start another search, so one search is recorded for two key
        // presses.
        QCOMPARE(pane.calls.filter(QStringLiteral("search")).size(), 1);
        QVERIFY(bar->matchDropdown()->isPresented());
        // The field keeps the focus while the list is open, and so the arrows and Return below are
        // sent to the field, not to the list.
        QVERIFY(bar->pathField()->hasFocus());
        QCOMPARE(FolderMatchList::locationText(pane.searchResults[QStringLiteral("invoices")][1], home),
                 QStringLiteral("~/Documents"));
        QCOMPARE(FolderMatchList::locationText(home + QStringLiteral("/invoices"), home), QStringLiteral("~"));
        // A folder that merely begins with the same letters is not inside home: for /home/ada the
        // sample is /home/adag/x, and its location stays /home/adag instead of being shortened
        // with "~".
        QCOMPARE(FolderMatchList::locationText(home + QStringLiteral("g/x"), home), home + QStringLiteral("g"));

        QTest::keyClick(bar->pathField(), Qt::Key_Down);
        QTest::keyClick(bar->pathField(), Qt::Key_Down);
        QTest::keyClick(bar->pathField(), Qt::Key_Down);
        // Nothing is highlighted at first, so three presses go to rows 0, 1 and 2. Row 2 is
        // /srv/invoices, the one match that opens.
        QCOMPARE(bar->highlightedMatch(), 2);
        QTest::keyClick(bar->pathField(), Qt::Key_Return);
        QTRY_VERIFY(!bar->isEditing());
        QCOMPARE(pane.calls.last(), QStringLiteral("open /srv/invoices"));
    }

    // Assistive technology reads the list "Matching folders" and each row as
    // "<name>, in <location>"; the highlighted row is the selected one.
    void matchesAreReadOutByNameAndLocation()
    {
        const QString home = QDir::homePath();
        // The list is used alone, without a bar, so its rows are set directly. It still has to be
        // shown, since the row positions checked below are positions on the screen.
        FolderMatchList list;
        list.setPaths({home + QStringLiteral("/invoices"), home + QStringLiteral("/Documents/invoices"),
                       QStringLiteral("/srv/invoices")});
        list.setHighlightedIndex(1);
        list.resize(list.sizeHint());
        list.show();
        QVERIFY(QTest::qWaitForWindowExposed(&list));

        QAccessibleInterface *accessible = QAccessible::queryAccessibleInterface(&list);
        QVERIFY(accessible);
        QCOMPARE(accessible->role(), QAccessible::List);
        QCOMPARE(accessible->text(QAccessible::Name), QStringLiteral("Matching folders"));
        QCOMPARE(accessible->childCount(), 3);
        const QStringList expected{QStringLiteral("invoices, in ~"), QStringLiteral("invoices, in ~/Documents"),
                                   QStringLiteral("invoices, in /srv")};
        for (int row = 0; row < 3; ++row) {
            QAccessibleInterface *item = accessible->child(row);
            QVERIFY(item);
            QCOMPARE(item->role(), QAccessible::ListItem);
            QCOMPARE(item->text(QAccessible::Name), expected[row]);
            QCOMPARE(bool(item->state().selected), row == 1);
            QCOMPARE(item->parent(), accessible);
            QCOMPARE(accessible->indexOfChild(item), row);
            // Looks up the row by the screen position of its own centre and expects the identical
            // object, so the list must hand out one lasting interface for each row, not a new one
            // for each query.
            QCOMPARE(accessible->childAt(item->rect().center().x(), item->rect().center().y()), item);
        }
        // The selection follows the highlight, and the rows the paths.
        list.setHighlightedIndex(2);
        QVERIFY(!accessible->child(1)->state().selected);
        QVERIFY(accessible->child(2)->state().selected);
        list.setPaths({QStringLiteral("/srv/archive")});
        QCOMPARE(accessible->childCount(), 1);
        QCOMPARE(accessible->child(0)->text(QAccessible::Name), QStringLiteral("archive, in /srv"));
        // With one path left, index 1 is out of range and must give null, not the row that used to
        // be there.
        QVERIFY(!accessible->child(1));
    }

    void highlightedMatchStandsOut_data() { addThemeRows(); }

    // Measured on what the list draws: the highlighted row against the row
    // below it, and both its texts against its fill.
    void highlightedMatchStandsOut()
    {
        QFETCH(int, theme);
        const ScopedTheme shown(theme);
        FolderMatchList list;
        list.setPaths({QDir::homePath() + QStringLiteral("/Documents/invoices"), QStringLiteral("/srv/invoices")});
        list.setHighlightedIndex(0);
        list.resize(list.sizeHint());
        list.show();
        QVERIFY(QTest::qWaitForWindowExposed(&list));
        const QImage all = list.grab().toImage().convertToFormat(QImage::Format_RGB32);
        // The grabbed image is in device pixels and the row rectangles are in logical ones. At a
        // ratio of 2 a left edge at 4 has to be read from pixel 8.
        const qreal ratio = all.devicePixelRatio();
        const auto rowImage = [&](int row) {
            // Leaves out 4 px on each side, so that a row's border and its neighbour don't enter
            // the measurement.
            const QRect inside = list.rowRect(row).adjusted(4, 4, -4, -4);
            return all.copy(int(inside.left() * ratio), int(inside.top() * ratio), int(inside.width() * ratio),
                            int(inside.height() * ratio));
        };
        const QImage highlighted = rowImage(0);
        // The colour taken for the row's fill. The contrast with the next row and that of both
        // texts are measured against it.
        const QColor fill = dominantColor(highlighted);
        const double rowContrast = contrast(fill, dominantColor(rowImage(1)));
        QVERIFY2(rowContrast >= 3.0, qPrintable(QStringLiteral("highlighted row %1:1").arg(rowContrast, 0, 'f', 2)));
        // The name on the upper half, where it lies below it on the lower half.
        // The caption's small glyphs never reach their full colour at their
        // edges: its drawn ink is held to a little less than the name's, still
        // far above the quiet caption colour it had before.
        const int textLeft = int(28 * ratio);
        const int half = highlighted.height() / 2;
        const double name = strongestInk(highlighted.copy(0, 0, highlighted.width(), half), fill, textLeft,
                                         highlighted.width());
        const double caption = strongestInk(highlighted.copy(0, half, highlighted.width(), highlighted.height() - half),
                                            fill, textLeft, highlighted.width());
        QVERIFY2(name >= 4.5, qPrintable(QStringLiteral("name %1:1").arg(name, 0, 'f', 2)));
        QVERIFY2(caption >= 4.0, qPrintable(QStringLiteral("location %1:1").arg(caption, 0, 'f', 2)));
    }

    void aThemeSwitchRecoloursTheSymbolsAtOnce_data() { addThemeRows(); }

    // The "…" of the folders that gave way and the chevron before the
    // location take the new theme's ink as the theme is switched, with the
    // path and the layout as they were: they show what a bar made in that
    // theme shows.
    void aThemeSwitchRecoloursTheSymbolsAtOnce()
    {
        QFETCH(int, theme);
        // Starts from the opposite theme, so each row makes a real switch: the light row begins in
        // dark, any other row in light.
        const ScopedTheme first(theme == int(AppTheme::light) ? int(AppTheme::dark) : int(AppTheme::light));
        const int width = 480;
        Pane pane;
        QWidget window;
        BreadcrumbBar *bar = placeDeepBar(window, pane, width);
        QVERIFY(bar);
        // Both symbols have to be on show at this width, or there would be nothing to compare.
        QVERIFY(bar->breadcrumbs()->ancestorsButton()->isVisible());
        QVERIFY(bar->separator()->isVisible());
        const auto symbols = [](const BreadcrumbBar *shown) {
            return QList<QImage>{shown->breadcrumbs()->ancestorsButton()->grab().toImage(),
                                 shown->separator()->grab().toImage()};
        };
        const auto places = [](const BreadcrumbBar *shown) {
            return QList<QRect>{shown->breadcrumbs()->ancestorsButton()->geometry(), shown->separator()->geometry()};
        };
        // Pictures and places from before the switch: the pictures must change with the theme, the
        // places must not.
        const QList<QImage> before = symbols(bar);
        const QList<QRect> placed = places(bar);

        const ScopedTheme switched(theme);
        Pane otherPane;
        QWidget otherWindow;
        BreadcrumbBar *madeInTheme = placeDeepBar(otherWindow, otherPane, width);
        QVERIFY(madeInTheme);
        // The second bar serves as the model only if it is laid out the same. With other sizes the
        // pictures would differ for reasons that have nothing to do with colour.
        QCOMPARE(places(madeInTheme), placed);
        const QList<QImage> expected = symbols(madeInTheme);
        // Proves that the themes draw both symbols differently. Otherwise a bar that kept its old
        // colours would pass the comparison that follows.
        QVERIFY(expected[0] != before[0] && expected[1] != before[1]);
        QTRY_COMPARE(symbols(bar), expected);
        QCOMPARE(places(bar), placed);
    }

    void escapeClosesTheListThenTheField()
    {
        Pane pane;
        // Two matches are needed here, because a single one would be opened at once and no list
        // would stay for Escape to close.
        pane.searchResults.insert(QStringLiteral("invoices"), {QStringLiteral("/a/invoices"), QStringLiteral("/b/invoices")});
        QWidget window;
        BreadcrumbBar *bar = placeBar(window, actionsFor(pane));
        QVERIFY(bar);
        openField(*bar);
        type(*bar, QStringLiteral("invoices"));
        QTest::keyClick(bar->pathField(), Qt::Key_Return);
        QTRY_COMPARE(bar->folderMatches().size(), 2);
        QTest::keyClick(bar->pathField(), Qt::Key_Escape);
        // The first Escape takes away only the matches. The field remains open, and it needs a
        // second one to close.
        QVERIFY(bar->folderMatches().isEmpty());
        QVERIFY(bar->isEditing());
        QTest::keyClick(bar->pathField(), Qt::Key_Escape);
        QVERIFY(!bar->isEditing());
        QVERIFY(pane.calls.filter(QStringLiteral("open")).isEmpty());
    }

    // A typed path whose open ends late (a slow server, a busy machine),
    // after the user left the field and opened it again for another path,
    // neither closes the field under their typing nor marks it failed.
    void aLateOpenLeavesTheFieldOpenedSinceAlone_data()
    {
        QTest::addColumn<bool>("opened");
        QTest::newRow("opened") << true;
        QTest::newRow("not there") << false;
    }
    void aLateOpenLeavesTheFieldOpenedSinceAlone()
    {
        QFETCH(bool, opened);
        Pane pane;
        BreadcrumbBarActions actions = actionsFor(pane);
        bool released = false;
        bool ended = false;
        // Replaces the recording callback, so nothing is added to the calls and any path gets the
        // same late answer. The two flags belong to the test, and the coroutine polls one and sets
        // the other.
        actions.navigateToPath = [&released, &ended, opened](QList<QStringList>) -> QCoro::Task<bool> {
            while (!released)
                co_await QCoro::sleepFor(std::chrono::milliseconds(5));
            ended = true;
            co_return opened;
        };
        QWidget window;
        BreadcrumbBar *bar = placeBar(window, std::move(actions));
        QVERIFY(bar);
        openField(*bar);
        type(*bar, QStringLiteral("/slow"));
        QTest::keyClick(bar->pathField(), Qt::Key_Return);
        // Losing the focus closes the field while the first open is still under way. That leaves
        // an open whose result belongs to an edit that is already over.
        bar->pathField()->clearFocus();
        QTRY_VERIFY(!bar->isEditing());
        openField(*bar);
        type(*bar, QStringLiteral("/next"));

        released = true;
        QTRY_VERIFY(ended);
        // Gives work the late answer may have queued a chance to run, so the checks below see its
        // full effect.
        QCoreApplication::processEvents();
        QVERIFY(bar->isEditing());
        QVERIFY(bar->pathField()->isVisible());
        QCOMPARE(bar->pathField()->text(), QStringLiteral("/next"));
        // Matters for the row whose folder is not there: the failure belongs to "/slow" and must
        // not be shown against "/next".
        QVERIFY(!bar->pathIsInvalid());
    }

    void lateSearchResultsAreDropped()
    {
        Pane pane;
        // The search has to be still running when the next key arrives, which this delay provides.
        pane.searchDelay = 50;
        pane.searchResults.insert(QStringLiteral("report"), {QStringLiteral("/x/report")});
        QWidget window;
        BreadcrumbBar *bar = placeBar(window, actionsFor(pane));
        QVERIFY(bar);
        openField(*bar);
        type(*bar, QStringLiteral("report"));
        QTest::keyClick(bar->pathField(), Qt::Key_Return);
        // Changes the text while the search for "report" runs, so its result no longer answers
        // what the field holds.
        QTest::keyClick(bar->pathField(), Qt::Key_S);
        QTRY_VERIFY(!bar->isSearchingFolders());
        // A single match is normally opened without asking. No open may be recorded, as the match
        // came for a text that has since been edited.
        QVERIFY(pane.calls.filter(QStringLiteral("open")).isEmpty());
        QVERIFY(bar->isEditing());
    }

    void ctrlCCopiesTheSelectionOrThePath()
    {
        Pane pane;
        QWidget window;
        BreadcrumbBar *bar = placeBar(window, actionsFor(pane), {{QStringLiteral("srv"), QStringLiteral("www")}});
        QVERIFY(bar);
        openField(*bar);
        // Position 1 and length 3 in "/srv/www" select "srv", without the leading slash.
        bar->pathField()->setSelection(1, 3);
        QTest::keyClick(bar->pathField(), Qt::Key_C, Qt::ControlModifier);
        QCOMPARE(QGuiApplication::clipboard()->text(), QStringLiteral("srv"));
        bar->pathField()->deselect();
        // With nothing selected a plain line edit copies nothing, but this field copies the whole
        // path.
        QTest::keyClick(bar->pathField(), Qt::Key_C, Qt::ControlModifier);
        QCOMPARE(QGuiApplication::clipboard()->text(), QStringLiteral("/srv/www"));
    }

    // Recents shows as its clock symbol, then its name, in place of the
    // breadcrumbs; a click on it opens the field, which offers it again:
    // what was typed stays as typed before the offered tail, and the offer
    // taken with Tab shows in its own spelling.
    void recentsShowsWithItsClockAndIsOfferedAsACompletion()
    {
        Pane pane;
        BreadcrumbBarModel recents;
        // A place name instead of folders makes the bar show a label. The callbacks have no path
        // completer, so the offer checked below comes without one.
        recents.placeName = QStringLiteral("Recents");
        QWidget window;
        BreadcrumbBar *bar = placeBar(window, actionsFor(pane), recents);
        QVERIFY(bar);
        QVERIFY(bar->placeLabel()->isVisible());
        QVERIFY(!bar->breadcrumbs()->isVisible());
        QVERIFY(bar->placeName()->text().contains(QStringLiteral(">Recents<")));
        QVERIFY(bar->placeSymbol()->isVisible() && !bar->placeSymbol()->pixmap().isNull());
        QVERIFY(bar->placeSymbol()->geometry().right() < bar->placeName()->geometry().left());
        QTest::mouseClick(bar->placeName(), Qt::LeftButton);
        QVERIFY(bar->isEditing());
        QCOMPARE(bar->pathField()->text(), QStringLiteral("Recents"));
        type(*bar, QStringLiteral("rec"));
        // Three letters are typed and "ents" is offered behind them. The typed "rec" keeps its
        // small r until the offer is taken with Tab, which puts in "Recents".
        QTRY_COMPARE(bar->pathField()->text(), QStringLiteral("recents"));
        QCOMPARE(bar->pathField()->selectedText(), QStringLiteral("ents"));
        QTest::keyClick(bar->pathField(), Qt::Key_Tab);
        QCOMPARE(bar->pathField()->text(), QStringLiteral("Recents"));
        QVERIFY(!bar->pathField()->hasSelectedText());
    }

    // Narrowing the bar step by step: the buttons give way in one order and
    // none comes back while it narrows, the "More" button shows exactly while
    // some have, and the current folder keeps a readable part of its name
    // while a button is left to give way. Widening brings every button back.
    void buttonsGiveWayToTheCurrentFolder()
    {
        Pane pane;
        QWidget window;
        const QString current = QStringLiteral("Quarterly invoices and receipts 2026");
        BreadcrumbBar *bar = placeBar(window, everyCommand(pane), {{QStringLiteral("home"), QStringLiteral("ada"), current}});
        QVERIFY(bar);
        // The helper made the window 700 px wide. The walk starts at 1000, so the window is
        // widened to hold the bar.
        window.resize(1000, 400);
        const QList<ToolbarIconButton *> order = foldingOrder(*bar);
        const int readable = FileTableBase::nameColumnMinimum(1.0);
        QAbstractButton *segment = bar->breadcrumbs()->segmentButtons().last();
        // The full name has to be wider than the minimum, or the check for a readable part could
        // not tell a shortened name from a whole one.
        QVERIFY(segment->sizeHint().width() > readable);

        qsizetype foldedBefore = 0;
        // Goes from 1000 down to 150 px in steps of 5, which makes 171 widths, each checked on its
        // own.
        for (int width = 1000; width >= 150; width -= 5) {
            setWidth(*bar, width);
            const QList<ToolbarIconButton *> folded = bar->foldedButtons();
            qsizetype n = 0;
            // Counts how many buttons from the start of the order are folded without a gap. If
            // refresh and home had folded but not details, this would give 1 against 2 folded
            // buttons, and the check below would fail.
            while (n < order.size() && folded.contains(order[n]))
                ++n;
            QVERIFY2(folded.size() == n, qPrintable(QStringLiteral("out of order at %1 px").arg(width)));
            QVERIFY2(n >= foldedBefore, qPrintable(QStringLiteral("a button came back at %1 px").arg(width)));
            foldedBefore = n;
            QCOMPARE(bar->overflowButton()->isVisible(), n > 0);
            for (ToolbarIconButton *button : order)
                QCOMPARE(button->isVisible(), !folded.contains(button));
            // The promise of a readable name holds only while some button can still give way. Once
            // all have folded, the name may shrink further.
            if (n < order.size()) {
                QVERIFY(segment->isVisible());
                QVERIFY2(segment->width() >= readable,
                         qPrintable(QStringLiteral("%1 px of the name at %2 px").arg(segment->width()).arg(width)));
            }
            if (n > 0)
                QVERIFY(bar->overflowButton()->geometry().right() <= bar->width());
        }
        // Makes sure the walk went all the way to the last button, so that the order was checked
        // for each of them.
        QCOMPARE(foldedBefore, order.size());

        setWidth(*bar, 1000);
        QVERIFY(bar->foldedButtons().isEmpty());
        QVERIFY(!bar->overflowButton()->isVisible());
        for (ToolbarIconButton *button : order)
            QVERIFY(button->isVisible());
        QCOMPARE(segment->width(), segment->sizeHint().width());
    }

    // The "More" menu holds the buttons that gave way, each with the state its
    // button shows, and runs the very command its button runs.
    void theMoreMenuRunsTheButtonsCommands()
    {
        Pane pane;
        QWidget window;
        BreadcrumbBarModel model{{QStringLiteral("home"), QStringLiteral("ada")}};
        model.folderTreeVisible = true;
        BreadcrumbBarActions actions = everyCommand(pane);
        actions.goForward = {}; // no history ahead
        BreadcrumbBar *bar = placeBar(window, actions, model);
        QVERIFY(bar);
        setWidth(*bar, 160);
        // The folded buttons are listed as they are drawn, from the folder tree to the details,
        // not in the order in which they gave way. The menu items below follow the same order.
        QCOMPARE(bar->foldedButtons(), (QList<ToolbarIconButton *>{bar->folderTreeButton(), bar->homeButton(),
                                                                   bar->remoteButton(), bar->backButton(),
                                                                   bar->forwardButton(), bar->refreshButton(),
                                                                   bar->detailsButton()}));
        QMenu *menu = bar->overflowButton()->menu();
        QTest::mouseClick(bar->overflowButton(), Qt::LeftButton);
        QTRY_VERIFY(menu->isVisible());
        const QList<QAction *> items = menu->actions();
        QCOMPARE(titles(items), (QStringList{QStringLiteral("Toggle Folder Tree"), QStringLiteral("Local Files"),
                                             QStringLiteral("Remote Server"), QStringLiteral("Back"),
                                             QStringLiteral("Forward"), QStringLiteral("Refresh"),
                                             QStringLiteral("Toggle Details")}));
        // Checked: the tree shown, the pane local; the details hidden. Forward has no history.
        const QList<bool> checked{true, true, false, false, false, false, false};
        const QList<bool> checkable{true, true, true, false, false, false, true};
        for (int i = 0; i < items.size(); ++i) {
            QCOMPARE(items[i]->isCheckable(), checkable[i]);
            QCOMPARE(items[i]->isChecked(), checked[i]);
            // Forward is the one disabled item, because its command was taken away above.
            QCOMPARE(items[i]->isEnabled(), items[i]->text() != QStringLiteral("Forward"));
        }
        menu->close();
        // Each item runs its button's command (the house is Home in a local pane).
        const QStringList expected{QStringLiteral("tree"), QStringLiteral("home"), QStringLiteral("remote"),
                                   QStringLiteral("back"), QStringLiteral("refresh"), QStringLiteral("details")};
        for (int i = 0; i < items.size(); ++i) {
            bar->overflowButton()->openMenu(false);
            // Fetches the item again after each opening, as the menu may be filled anew then. An
            // index past the end gives null, which the next line catches, instead of an invalid
            // access.
            QAction *item = menu->actions().value(i);
            QVERIFY(item);
            // Triggering a disabled action does nothing in Qt. That is why seven items lead to
            // only six expected calls, with none for Forward.
            item->trigger();
            menu->close();
        }
        QCOMPARE(pane.calls, expected);

        // The menu shows the state the bar has when it opens.
        model.folderTreeVisible = false;
        model.detailsPanelVisible = true;
        model.browseMode = BrowseMode::remote;
        bar->setModel(model);
        bar->overflowButton()->openMenu(false);
        // Entries 0, 1, 2 and 6 are the tree, the local files, the remote server and the details.
        // Each has changed sides since the first opening, because the model did.
        QCOMPARE(menu->actions()[0]->isChecked(), false);
        QCOMPARE(menu->actions()[1]->isChecked(), false);
        QCOMPARE(menu->actions()[2]->isChecked(), true);
        QCOMPARE(menu->actions()[6]->isChecked(), true);
        menu->close();

        // The history keys go on working with Back and Forward folded.
        bar->activateWindow();
        QVERIFY(QTest::qWaitForWindowActive(&window));
        pane.calls.clear();
        // Both buttons are hidden in the menu at this width, so the key has to reach the command
        // without a visible button.
        QTest::keyClick(bar, Qt::Key_Left, Qt::AltModifier);
        QCOMPARE(pane.calls, QStringList{QStringLiteral("back")});
    }

    void menuButtonsOpenWithTheKeys_data()
    {
        QTest::addColumn<bool>("overflow");
        QTest::addColumn<int>("key");
        // Two buttons with four keys each make eight rows, named for example "More Return" or
        // "folders Space".
        for (const bool overflow : {true, false}) {
            const char *button = overflow ? "More" : "folders";
            QTest::addRow("%s Return", button) << overflow << int(Qt::Key_Return);
            QTest::addRow("%s Enter", button) << overflow << int(Qt::Key_Enter);
            QTest::addRow("%s Space", button) << overflow << int(Qt::Key_Space);
            QTest::addRow("%s Down", button) << overflow << int(Qt::Key_Down);
        }
    }

    // The "More" button and the "…" of the folders that gave way are reached
    // by the arrows, and their keys open their menus with the first item
    // ready for the arrows and Return.
    void menuButtonsOpenWithTheKeys()
    {
        QFETCH(bool, overflow);
        QFETCH(int, key);
        Pane pane;
        QWidget window;
        // Narrow enough that both buttons are there: some commands and some folders have given
        // way. The two checks below confirm it.
        BreadcrumbBar *bar = placeDeepBar(window, pane, 300);
        QVERIFY(bar);
        BreadcrumbRow *row = bar->breadcrumbs();
        QVERIFY(bar->overflowButton()->isVisible());
        QVERIFY(row->ancestorsButton()->isVisible());

        window.activateWindow();
        QVERIFY(QTest::qWaitForWindowActive(&window));
        QWidget *button = overflow ? static_cast<QWidget *>(bar->overflowButton()) : row->ancestorsButton();
        QMenu *menu = overflow ? bar->overflowButton()->menu() : row->ancestorsButton()->menu();
        // The control that currently holds the row's place in the Tab chain. The keys start from
        // there, as they would after a user tabbed in.
        QWidget *stop = overflow ? bar->buttonStops()->stop() : bar->locationStops()->stop();
        stop->setFocus(Qt::TabFocusReason);
        // "More" is the last of the buttons, so End should reach it directly. The "…" is searched
        // for from the start of its row, moving right; the limit of 8 steps lets a failure end
        // instead of looping.
        QTest::keyClick(stop, overflow ? Qt::Key_End : Qt::Key_Home);
        for (int i = 0; i < 8 && !button->hasFocus(); ++i)
            QTest::keyClick(QApplication::focusWidget(), Qt::Key_Right);
        QVERIFY(button->hasFocus());
        QTest::keyClick(button, Qt::Key(key));
        QTRY_VERIFY(menu->isVisible());
        QVERIFY(menu->activeAction());
        // An item is already active when the menu opens, so Return alone runs the first one.
        QCOMPARE(menu->activeAction(), menu->actions().first());
        // Return on the item runs it.
        QTest::keyClick(menu, Qt::Key_Return);
        QTRY_VERIFY(!menu->isVisible());
        QCOMPARE(pane.calls.size(), 1);
        // The folders menu starts with the root only while the root's segment gave way.
        const QString first = row->rootButton()->isVisible() ? QStringLiteral("component 0") : QStringLiteral("component -1");
        QCOMPARE(pane.calls.first(), overflow ? QStringLiteral("tree") : first);
    }

    void eachRowIsOneTabStopWalkedByTheArrows_data()
    {
        QTest::addColumn<int>("width");
        QTest::newRow("wide") << 900;
        QTest::newRow("folders and buttons given way") << 300;
    }

    // The buttons are one stop of the Tab chain and the location with its
    // breadcrumbs another. The arrows walk each row in the order it is drawn
    // (the "…" between the root and the folders), Up and Down leave no row,
    // Home and End go to its ends, the chain keeps the control the arrows
    // left, and Return and Space act there.
    void eachRowIsOneTabStopWalkedByTheArrows()
    {
        QFETCH(int, width);
        Pane pane;
        QWidget window;
        BreadcrumbBar *bar = placeDeepBar(window, pane, width);
        QVERIFY(bar);
        window.activateWindow();
        QVERIFY(QTest::qWaitForWindowActive(&window));
        BreadcrumbRow *row = bar->breadcrumbs();
        // The visible buttons in the order they are drawn, which is the order the arrows are
        // expected to follow.
        QList<QWidget *> buttons;
        for (QWidget *button : std::initializer_list<QWidget *>{
                 bar->folderTreeButton(), bar->homeButton(), bar->remoteButton(), bar->backButton(),
                 bar->forwardButton(), bar->refreshButton(), bar->detailsButton(), bar->overflowButton()}) {
            if (button->isVisible())
                buttons.append(button);
        }
        // The location area is itself the first control of its row, followed by the segments and
        // the "…" that are on show.
        const QList<QWidget *> crumbs = QList<QWidget *>{bar->locationArea()} + row->shownChildren();
        QCOMPARE(row->ancestorsButton()->isVisible(), width < 500);

        const auto chainInBar = [&window, bar] {
            // The window's whole Tab chain, cut down to what lies inside the bar.
            QList<QWidget *> stops = LayoutTabOrder::chain(&window);
            stops.removeIf([bar](QWidget *stop) { return !bar->isAncestorOf(stop); });
            return stops;
        };
        QCOMPARE(chainInBar(), (QList<QWidget *>{buttons.first(), bar->locationArea()}));

        // Walked from one end to the other and back.
        const auto walk = [](QWidget *from, Qt::Key start, Qt::Key step) {
            from->setFocus(Qt::TabFocusReason);
            QTest::keyClick(from, start);
            QList<QWidget *> reached{QApplication::focusWidget()};
            // Presses the key until the focus stays where it is, which marks the end of the row. A
            // row that wrapped around would run on to the limit of 20 steps and give a list that
            // matches nothing.
            for (int i = 0; i < 20; ++i) {
                QTest::keyClick(QApplication::focusWidget(), step);
                if (QApplication::focusWidget() == reached.last())
                    break;
                reached.append(QApplication::focusWidget());
            }
            return reached;
        };
        QList<QWidget *> backwards = buttons;
        std::reverse(backwards.begin(), backwards.end());
        QCOMPARE(walk(buttons.first(), Qt::Key_Home, Qt::Key_Right), buttons);
        QCOMPARE(walk(buttons.first(), Qt::Key_End, Qt::Key_Left), backwards);
        const QList<QWidget *> walkedCrumbs = walk(bar->locationArea(), Qt::Key_Home, Qt::Key_Right);
        QCOMPARE(walkedCrumbs, crumbs);
        // Starts at 2 because entry 0 is the area that contains the others. Positions are
        // converted to the bar's coordinates, so that controls with different parents can be
        // compared.
        for (qsizetype i = 2; i < walkedCrumbs.size(); ++i)
            QVERIFY(walkedCrumbs[i]->mapTo(bar, QPoint()).x() > walkedCrumbs[i - 1]->mapTo(bar, QPoint()).x());
        QCOMPARE(QApplication::focusWidget(), static_cast<QWidget *>(row->segmentButtons().last()));
        // Each row remembers where its last walk ended: the buttons were last walked to the left,
        // back to the first, and the folders to the right, up to the last segment.
        QCOMPARE(chainInBar(), (QList<QWidget *>{buttons.first(), row->segmentButtons().last()}));

        // Return, Enter and Space act on the control the arrows reached.
        QWidget *current = QApplication::focusWidget();
        QTest::keyClick(current, Qt::Key_Return);
        QTest::keyClick(current, Qt::Key_Enter, Qt::KeypadModifier);
        QTest::keyClick(current, Qt::Key_Space);
        // The first button shown: the tree toggle, or Back where the others gave way.
        QWidget *first = buttons.first();
        first->setFocus(Qt::TabFocusReason);
        QTest::keyClick(first, Qt::Key_Return);
        QTest::keyClick(first, Qt::Key_Space);
        // Return and Space each run the command, which makes two calls for this button after the
        // three for the current folder.
        const QString firstCall = first == bar->backButton() ? QStringLiteral("back") : QStringLiteral("tree");
        QCOMPARE(pane.calls, QStringList({QStringLiteral("component 3"), QStringLiteral("component 3"),
                                          QStringLiteral("component 3"), firstCall, firstCall}));

        // Up and Down move nowhere (a button would take them for Tab), on either row.
        QList<QWidget *> plain;
        for (QWidget *control : buttons + walkedCrumbs) {
            // The two menu buttons are left out, because Down opens their menus instead of being
            // ignored.
            if (control != bar->overflowButton() && control != row->ancestorsButton())
                plain.append(control);
        }
        for (QWidget *control : std::as_const(plain)) {
            control->setFocus(Qt::TabFocusReason);
            for (const Qt::Key key : {Qt::Key_Up, Qt::Key_Down}) {
                QTest::keyClick(control, key);
                QVERIFY2(QApplication::focusWidget() == control,
                         qPrintable(control->objectName() + control->accessibleName() + QStringLiteral(" lost the keys")));
            }
        }
        // Still the five calls from before: three on the current folder and two on the first
        // button. The arrows ran no command.
        QCOMPARE(pane.calls.size(), 5);
    }

    void anInactiveBarFadesToGrey_data() { ScopedMotion::addRows(); }

    void anInactiveBarFadesToGrey()
    {
        QFETCH(QString, motion);
        QFETCH(bool, moves);
        // The setup before each test turned reduced motion on. It has to go first, so that the
        // row's own motion setting decides whether the bar animates.
        UserDefaults::standard().remove(QStringLiteral("reduceMotion"));
        const ScopedMotion scoped(motion);
        Pane pane;
        QWidget window;
        BreadcrumbBar *bar = placeBar(window, actionsFor(pane), {{QStringLiteral("srv")}});
        QVERIFY(bar);
        InactivePaneEffect *effect = bar->inactiveEffect();
        QCOMPARE(bar->graphicsEffect(), effect);
        // The spy must be in place before the model changes, since a fade starts during that call
        // and its first state change would be missed.
        QSignalSpy states(effect->animation(), &QAbstractAnimation::stateChanged);
        // Works on a copy of the bar's own model and changes one field, so the path stays the same
        // and only the activity differs.
        BreadcrumbBarModel model = bar->model();
        model.isActive = false;
        bar->setModel(model);
        QCOMPARE(!states.isEmpty(), moves);
        // Read directly after the change: a fade has only begun and is below 1, while without
        // motion the effect is at its full amount at once.
        QCOMPARE(effect->amount() < 1.0, moves);
        QTRY_COMPARE(effect->amount(), 1.0);
        QCOMPARE(effect->animation()->duration(), 150);
        QCOMPARE(effect->animation()->easingCurve().type(), QEasingCurve::OutCubic);

        model.isActive = true;
        bar->setModel(model);
        // The way back ends at 0 in each row, with or without a fade, so an active bar is left
        // with no grey.
        QTRY_COMPARE(effect->amount(), 0.0);
    }
};

CORVANTHEL_TEST_MAIN_WIDGETS(TestBreadcrumbBar)
#include "tst_breadcrumb_bar.moc"
