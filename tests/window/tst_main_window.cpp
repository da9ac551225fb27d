// The main window over real folders: its three panes made once and kept
// across layout switches, the stored split and zoom, which pane is active,
// folders shown and files revealed from outside the panes, the toolbar
// against the home page, the frame of a first start, and two windows side
// by side with their connections.
#include <QApplication>

#include "FolderBackend.h"
#include "LogText.h"
#include "QtWarnings.h"
#include "ScriptedAlertPresenter.h"
#include "TestHome.h"

#include "models/ModelContainer.h"
#include "models/SFTPConnection.h"
#include "models/SavedRemoteConnection.h"
#include "models/EnumText.h"
#include "models/ViewMode.h"
#include "platform/NotificationHub.h"
#include "platform/UserDefaults.h"
#include "services/local/LocalFileService.h"
#include "services/pane/BrowserPaneState.h"
#include "services/pane/FolderTreeService.h"
#include "services/pane/PaneSettings.h"
#include "services/pane/PaneConnector.h"
#include "services/remote/RemoteConnectionCoordinator.h"
#include "services/remote/RemoteConnectionManaging.h"
#include "services/remote/RemoteConnectionRegistry.h"
#include "views/local/FileListView.h"
#include "views/local/FileTableView.h"
#include "models/FavoriteFolder.h"
#include "views/home/HomeView.h"
#include "views/pane/FileBrowserPane.h"
#include "views/pane/HeaderCommandButtons.h"
#include "views/pane/HiddenFilesToggle.h"
#include "views/pane/BreadcrumbBar.h"
#include "views/pane/PaneModeSwitcher.h"
#include "views/pane/StatusBar.h"
#include "views/remote/RemoteFileBrowserView.h"
#include "views/remote/RemoteFileTableView.h"
#include "views/widgets/LayoutTabOrder.h"
#include "views/widgets/ResizableSplitView.h"
#include "views/widgets/ToolbarButton.h"
#include "views/widgets/ZoomLevel.h"
#include "views/window/ContentView.h"
#include "views/window/LocalFileListHost.h"
#include "views/window/MainWindow.h"
#include "views/workspaces/WorkspaceMenuRow.h"
#include "views/workspaces/WorkspaceToolbarControls.h"
#include "views/workspaces/WorkspacesPopover.h"
#include "models/Workspace.h"
#include "services/workspaces/WorkspaceController.h"

#include <QDir>
#include <QTemporaryDir>
#include <QToolBar>
#include <QToolButton>

#include <algorithm>
#include <limits>
#include <memory>
#include <vector>

namespace {

// Creates or empties the file and returns false if the open or the four bytes fail, so the caller
// can check it. The folder must exist already, as QFile makes none.
bool write(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::WriteOnly) && file.write("data") == 4;
}

// The settings shared by the whole process, which the windows under test read and write too. A
// value set here reaches them, and what they store can be read back.
UserDefaults &defaults()
{
    return UserDefaults::standard();
}

// Follows the pane's list without a check, so call it only on a pane whose local list has been
// made.
QStringList listedNames(FileBrowserPane *pane)
{
    QStringList names;
    for (const FileItem &item : pane->localContent()->list()->items())
        names.append(item.name);
    return names;
}

// A failed QVERIFY returns from this helper only: the case is marked as failed, but the caller
// still runs on.
void showWidget(QWidget &widget)
{
    widget.resize(1000, 600);
    widget.show();
    QVERIFY(QTest::qWaitForWindowExposed(&widget));
}

}

// Declared so that the enum can be a column of a data table and be fetched from it again.
Q_DECLARE_METATYPE(ViewMode)
Q_DECLARE_METATYPE(PanePosition)

class TestMainWindow : public QObject
{
    Q_OBJECT

    QTemporaryDir m_folders;
    // Shared by the windows of all cases, which take it by reference, so it must outlive them.
    // Declared after m_folders, it is destroyed first, while the folder holding its database still
    // exists.
    std::unique_ptr<ModelContainer> m_store;

    QString folder(const QString &name) const { return m_folders.filePath(name); }

    // The settings of a first start, with the panes' folders where the case wants them.
    void startFresh(const QString &single, const QString &left, const QString &right)
    {
        // Removes whatever earlier cases and their windows stored, so the result of a case doesn't
        // depend on the order they run in.
        for (const QString &key : defaults().userValues().keys())
            defaults().remove(key);
        // Applies to every case, as init comes through here before each of them.
        defaults().setValue(QStringLiteral("reduceMotion"), true);
        // Each pane position has its own key, so the three panes can start in three different
        // folders.
        defaults().setValue(ContentView::lastPathKey(PanePosition::single), single);
        defaults().setValue(ContentView::lastPathKey(PanePosition::left), left);
        defaults().setValue(ContentView::lastPathKey(PanePosition::right), right);
    }

private Q_SLOTS:
    void initTestCase()
    {
        for (const char *name : {"One", "Two", "Three", "Reveal", "Reveal/Inner"})
            QVERIFY(QDir().mkpath(folder(QString::fromLatin1(name))));
        // Each of these folders holds one file of its own name, so a listing tells at once which
        // folder a pane shows.
        QVERIFY(write(folder("One/one.txt")) && write(folder("Two/two.txt")) && write(folder("Three/three.txt")));
        QVERIFY(write(folder("Reveal/a.txt")) && write(folder("Reveal/b.txt")) && write(folder("Reveal/.hidden")));
        m_store = std::make_unique<ModelContainer>(m_folders.filePath(QStringLiteral("default.store")));
    }

    // The single pane starts in One, the left in Two and the right in Three. A case that needs
    // other settings changes them after this.
    void init() { startFresh(folder("One"), folder("Two"), folder("Three")); }

    // Windows and panes closed by a case finish their listings and close their connections.
    void cleanup()
    {
        // The registry is shared by the process, so a manager left behind by one case would spoil
        // the counts another one makes.
        QTRY_VERIFY(RemoteConnectionRegistry::shared().managers().isEmpty());
        QTest::qWait(50);
    }

    void firstStartFrame_data()
    {
        QTest::addColumn<QRect>("visible");
        QTest::addColumn<QRect>("frame");
        // Wide screens get a window twice as wide as high, centred; narrow ones the full width.
        QTest::newRow("wide") << QRect(0, 25, 3440, 1415) << QRect(305, 25, 2830, 1415);
        QTest::newRow("ordinary") << QRect(0, 0, 1920, 1080) << QRect(0, 0, 1920, 1080);
        // The border case: twice the height equals the full width, so nothing is taken off.
        QTest::newRow("exactly twice") << QRect(0, 0, 2000, 1000) << QRect(0, 0, 2000, 1000);
        // The width is 2 × 1048 = 2096. The left edge counts from the screen's own origin: 1920 +
        // (2560 − 2096) / 2 = 2152.
        QTest::newRow("second screen") << QRect(1920, 32, 2560, 1048) << QRect(2152, 32, 2096, 1048);
        QTest::newRow("portrait") << QRect(0, 0, 1080, 1920) << QRect(0, 0, 1080, 1920);
    }

    void firstStartFrame()
    {
        QFETCH(QRect, visible);
        QFETCH(QRect, frame);
        // The frame is worked out from a rectangle alone, so screens of any size can be tried
        // without having one.
        QCOMPARE(MainWindow::firstStartFrame(visible), frame);
    }

    void frameOnScreen_data()
    {
        QTest::addColumn<QRect>("frame");
        QTest::addColumn<QList<QRect>>("screens");
        QTest::addColumn<QRect>("placed");
        const QRect primary(0, 0, 1600, 1000);
        const QRect right(1600, 30, 1280, 994); // a panel along its top
        // The primary screen comes first; a frame that meets no screen goes back to it.
        const QList<QRect> two{primary, right};
        QTest::newRow("inside stays") << QRect(100, 100, 900, 600) << two << QRect(100, 100, 900, 600);
        QTest::newRow("on the second screen stays") << QRect(1700, 100, 900, 600) << two << QRect(1700, 100, 900, 600);
        // The earlier first start: the title bar above the screen, the frame taller than it.
        QTest::newRow("title bar above the screen") << QRect(-1, -20, 1602, 1025) << two << QRect(0, 0, 1600, 1000);
        // Its right edge would lie at 1200 + 900 = 2100. It moves left to 1600 − 900 = 700 and
        // keeps its size and top.
        QTest::newRow("hanging off the right") << QRect(1200, 100, 900, 600) << QList<QRect>{primary}
                                               << QRect(700, 100, 900, 600);
        // It goes to the screen it overlaps most, under that screen's panel.
        QTest::newRow("mostly on the second screen") << QRect(1500, 0, 900, 600) << two << QRect(1600, 30, 900, 600);
        // A screen that went away: back at the primary's centre.
        QTest::newRow("meets no screen") << QRect(5000, 4000, 1000, 600) << two << QRect(300, 200, 1000, 600);
        // Cut to the screen's size, it has no room left to centre in and fills the screen.
        QTest::newRow("meets no screen, larger than it") << QRect(-4000, 0, 2000, 1200) << QList<QRect>{primary}
                                                         << QRect(0, 0, 1600, 1000);
        // Never below the window's smallest size, even on a smaller screen; the title bar stays on it.
        QTest::newRow("screen smaller than the window") << QRect(0, 0, 800, 500) << QList<QRect>{QRect(0, 0, 640, 480)}
                                                        << QRect(0, 0, 800, 500);
    }

    void frameOnScreen()
    {
        QFETCH(QRect, frame);
        QFETCH(QList<QRect>, screens);
        QFETCH(QRect, placed);
        // The 800 by 500 given here is the smallest size a frame may be cut down to.
        QCOMPARE(MainWindow::frameOnScreen(frame, screens, QSize(800, 500)), placed);
    }

    void panesAreMadeOnceAndKeptAcrossLayouts()
    {
        defaults().setValue(ContentView::zoomKey(PanePosition::right), 1.5);
        // Without a stored path the single pane falls back to the home folder, checked further
        // down.
        defaults().remove(ContentView::lastPathKey(PanePosition::single));
        ContentView content;
        // Before it comes on screen there are no panes, and nothing acts on one.
        QVERIFY(!content.paneState(PanePosition::left) && !content.activePane());
        // activePane is null here, so the call has no pane to act on. The start folders checked
        // below show that it left nothing behind for the panes made later.
        content.showLocalFolder(folder("One"), content.activePane(), std::nullopt);

        showWidget(content);
        BrowserPaneState *single = content.paneState(PanePosition::single);
        BrowserPaneState *left = content.paneState(PanePosition::left);
        BrowserPaneState *right = content.paneState(PanePosition::right);
        QVERIFY(single && left && right);
        QCOMPARE(single->localFileService().currentPath(), QDir::homePath());
        QCOMPARE(left->localFileService().currentPath(), folder("Two"));
        QCOMPARE(right->localFileService().currentPath(), folder("Three"));
        QCOMPARE(content.paneView(PanePosition::right)->zoom()->value(), 1.5);
        // Only the right pane's zoom was stored; the left one keeps the default, so the two keys
        // are not mixed up.
        QCOMPARE(content.paneView(PanePosition::left)->zoom()->value(), 1.0);
        // QCOMPARE wants both sides of one type, hence the cast from the split view to a plain
        // widget.
        QCOMPARE(content.currentPage(), static_cast<QWidget *>(content.split()));
        QCOMPARE(content.split()->leading(), content.paneView(PanePosition::left));
        QCOMPARE(content.activePane(), left);
        QCOMPARE(content.minimumSize(), QSize(800, 500));

        // A pane's zoom is its own setting.
        content.paneView(PanePosition::left)->zoom()->setValue(0.8);
        // The change is in the settings at once, without closing or saving anything.
        QCOMPARE(defaults().doubleValue(ContentView::zoomKey(PanePosition::left), 0), 0.8);
        QCOMPARE(content.paneView(PanePosition::right)->zoom()->value(), 1.5);

        // A mode the pane didn't start in, so the check after the switches can tell a kept pane
        // from one made anew.
        left->setBrowseMode(BrowseMode::remote);
        content.setViewMode(ViewMode::singlePane);
        QCOMPARE(defaults().stringValue(QLatin1String(viewModeKey)), QStringLiteral("singlePane"));
        QVERIFY(content.paneView(PanePosition::single)->isVisible());
        QVERIFY(!content.paneView(PanePosition::left)->isVisible());
        QCOMPARE(content.activePane(), single);

        // Shown again: the same panes, where they were, in the mode they were.
        content.hide();
        content.setViewMode(ViewMode::dualPane);
        content.show();
        // Comparing the pointers proves that these are the very same states, not new ones set up
        // alike.
        QCOMPARE(content.paneState(PanePosition::single), single);
        QCOMPARE(content.paneState(PanePosition::left), left);
        QCOMPARE(content.paneState(PanePosition::right), right);
        QCOMPARE(left->browseMode(), BrowseMode::remote);
        QCOMPARE(right->localFileService().currentPath(), folder("Three"));
        QVERIFY(content.paneView(PanePosition::right)->isVisible());
        // The folder is listed in the background, so the names are polled.
        QTRY_COMPARE(listedNames(content.paneView(PanePosition::right)), QStringList{QStringLiteral("three.txt")});
    }

    // The window comes on screen with the panes its layout shows; the hidden
    // ones follow unasked, and a layout switched to before then is whole.
    void hiddenPanesAreMadeRightAfterTheFirstShow_data()
    {
        QTest::addColumn<ViewMode>("mode");
        QTest::addColumn<int>("shownPanes");
        // The layout to switch to is the one whose panes have not been made yet.
        QTest::addColumn<ViewMode>("switchedTo");
        QTest::newRow("dual") << ViewMode::dualPane << 2 << ViewMode::singlePane;
        QTest::newRow("single") << ViewMode::singlePane << 1 << ViewMode::dualPane;
    }

    void hiddenPanesAreMadeRightAfterTheFirstShow()
    {
        QFETCH(ViewMode, mode);
        QFETCH(int, shownPanes);
        QFETCH(ViewMode, switchedTo);
        defaults().setValue(QString::fromLatin1(viewModeKey), toText(mode));
        {
            ContentView content;
            content.resize(1000, 600);
            content.show();
            // Counted right after show, before the event loop has turned again, so only the panes
            // of the current layout exist.
            QCOMPARE(content.findChildren<FileBrowserPane *>().size(), shownPanes);
            // Waiting lets the event loop run, which is when the remaining panes are made.
            QTRY_COMPARE(content.findChildren<FileBrowserPane *>().size(), 3);
            QVERIFY(content.split());
        }
        {
            ContentView content;
            content.resize(1000, 600);
            content.show();
            // Nothing has run since show, so the panes of the other layout must be made within
            // this call.
            content.setViewMode(switchedTo);
            // In two panes the left one is looked at, as it is the active one when nothing has
            // been activated.
            const PanePosition shown = switchedTo == ViewMode::singlePane ? PanePosition::single : PanePosition::left;
            // isVisibleTo asks whether the pane would show along with the content, so the window
            // need not be exposed yet.
            QVERIFY(content.paneView(shown)->isVisibleTo(&content));
            QCOMPARE(content.activePaneView(), content.paneView(shown));
            // No waiting here: all three exist as soon as the layout is switched, and none was
            // made twice.
            QCOMPARE(content.findChildren<FileBrowserPane *>().size(), 3);
        }
    }

    void storedSplitRatioIsSanitised_data()
    {
        QTest::addColumn<QVariant>("stored");
        QTest::addColumn<double>("read");
        QTest::addColumn<double>("shown");
        // A number stored as text is read like a number.
        QTest::newRow("in range") << QVariant(QStringLiteral("0.3")) << 0.3 << 0.3;
        // 0.05 is a valid setting and is read back unchanged. Only the split view holds the
        // divider at 0.1 when it lays out the panes.
        QTest::newRow("narrow, shown at the narrowest") << QVariant(0.05) << 0.05 << 0.1;
        // NaN is neither below nor above any bound, so a test for values outside the range would
        // let it through; it has to be ruled out by itself.
        QTest::newRow("nan") << QVariant(std::numeric_limits<double>::quiet_NaN()) << 0.5 << 0.5;
        QTest::newRow("nan text") << QVariant(QStringLiteral("nan")) << 0.5 << 0.5;
        QTest::newRow("infinite") << QVariant(std::numeric_limits<double>::infinity()) << 0.5 << 0.5;
        QTest::newRow("negative") << QVariant(-1.0) << 0.5 << 0.5;
        QTest::newRow("beyond the right edge") << QVariant(2.0) << 0.5 << 0.5;
        QTest::newRow("text") << QVariant(QStringLiteral("wide")) << 0.5 << 0.5;
        // An invalid variant means that nothing is written, so the setting is missing after init
        // and the default applies.
        QTest::newRow("missing") << QVariant() << 0.5 << 0.5;
    }

    void storedSplitRatioIsSanitised()
    {
        QFETCH(QVariant, stored);
        QFETCH(double, read);
        QFETCH(double, shown);
        ContentView content;
        showWidget(content);
        // Written while the window is open, as loading a workspace does.
        if (stored.isValid())
            defaults().setValue(QLatin1String(splitRatioKey), stored);
        QCOMPARE(splitRatioSetting(defaults()), read);
        // The setting and the divider on screen are checked apart, since the narrow row has 0.05
        // for one and 0.1 for the other.
        QCOMPARE(content.split()->effectiveRatio(), shown);
    }

    void activatingADualPaneEmptiesTheOthersSelections()
    {
        ContentView content;
        showWidget(content);
        BrowserPaneState *single = content.paneState(PanePosition::single);
        BrowserPaneState *left = content.paneState(PanePosition::left);
        BrowserPaneState *right = content.paneState(PanePosition::right);
        // Fills the local and the remote selection of all three panes, so that any clearing shows.
        // The paths need not exist, as nothing looks them up.
        const auto selectEverywhere = [&] {
            for (BrowserPaneState *pane : {single, left, right}) {
                pane->setLocalSelection({QStringLiteral("/x")});
                pane->setRemoteSelection({QStringLiteral("/y")});
            }
        };
        QSignalSpy activeChanges(&content, &ContentView::activePaneChanged);

        // A press into the right pane, as the user makes it.
        selectEverywhere();
        FileBrowserPane *rightView = content.paneView(PanePosition::right);
        // The list is made some time after the pane, so it is waited for before it is clicked.
        QTRY_VERIFY(rightView->localContent()->list());
        QTest::mouseClick(rightView->localContent()->list()->table()->viewport(), Qt::LeftButton, {}, QPoint(5, 200));
        QCOMPARE(content.activeSlot(), PanePosition::right);
        QCOMPARE(content.activePane(), right);
        QVERIFY(left->localSelection().isEmpty() && left->remoteSelection().isEmpty());
        // The single pane isn't one of the pair, so its selection survives.
        QCOMPARE(single->localSelection().size(), 1);
        QVERIFY(rightView->isActive());
        QVERIFY(!content.paneView(PanePosition::left)->isActive());
        // One press makes one signal, however many steps the activation takes inside.
        QCOMPARE(activeChanges.size(), 1);

        selectEverywhere();
        content.activate(PanePosition::left);
        QVERIFY(right->localSelection().isEmpty() && right->remoteSelection().isEmpty());
        QCOMPARE(left->localSelection().size(), 1);

        // The single pane's activation clears nothing.
        selectEverywhere();
        content.activate(PanePosition::single);
        for (BrowserPaneState *pane : {single, left, right})
            QCOMPARE(pane->localSelection().size(), 1);
    }

    void activePaneFollowsLayoutAndSlot_data()
    {
        QTest::addColumn<ViewMode>("mode");
        QTest::addColumn<PanePosition>("activated");
        QTest::addColumn<PanePosition>("active");
        QTest::newRow("dual, left") << ViewMode::dualPane << PanePosition::left << PanePosition::left;
        QTest::newRow("dual, right") << ViewMode::dualPane << PanePosition::right << PanePosition::right;
        // The single pane has no place among the two, so the left one stands in for it.
        QTest::newRow("dual after single") << ViewMode::dualPane << PanePosition::single << PanePosition::left;
        QTest::newRow("single, left") << ViewMode::singlePane << PanePosition::left << PanePosition::single;
        QTest::newRow("single, right") << ViewMode::singlePane << PanePosition::right << PanePosition::single;
        QTest::newRow("single") << ViewMode::singlePane << PanePosition::single << PanePosition::single;
    }

    void activePaneFollowsLayoutAndSlot()
    {
        QFETCH(ViewMode, mode);
        QFETCH(PanePosition, activated);
        QFETCH(PanePosition, active);
        ContentView content;
        showWidget(content);
        // Activated before the layout is set, so the choice has to survive the switch.
        content.activate(activated);
        content.setViewMode(mode);
        // The slot keeps what was activated last, even if the layout cannot show it. The active
        // pane follows from slot and layout together: left activated in the single layout gives
        // the single pane.
        QCOMPARE(content.activeSlot(), activated);
        QCOMPARE(content.activePane(), content.paneState(active));
        QCOMPARE(content.activePaneView(), content.paneView(active));
    }

    // A click into the single pane makes it the active one: back in two
    // panes, the left pane is the active one, with the keys, and the
    // toolbar's commands, a reveal and the home page act on it. Switching the
    // layout alone changes nothing.
    void aClickIntoTheSinglePaneMakesItTheActiveOne()
    {
        // The window deletes itself once it is closed, so it is made with new and only watched by
        // the QPointer, which turns null at the end.
        QPointer<MainWindow> window = new MainWindow(*m_store);
        window->show();
        window->activateWindow();
        // Qt names a focus widget only while one of its windows is active, so the focus checks
        // need more than an exposed window.
        QVERIFY(QTest::qWaitForWindowActive(window));
        ContentView *content = window->content();
        FileBrowserPane *left = content->paneView(PanePosition::left);
        FileBrowserPane *right = content->paneView(PanePosition::right);
        // Waits until the list exists and its table shows before it clicks. A failed wait leaves
        // only this lambda, not the case.
        const auto clickInto = [](FileBrowserPane *pane) {
            QTRY_VERIFY(pane->localContent()->list() && pane->localContent()->list()->table()->isVisible());
            QTest::mouseClick(pane->localContent()->list()->table()->viewport(), Qt::LeftButton, {}, QPoint(5, 200));
        };
        const auto switchTo = [&window](ViewMode mode) {
            QTest::mouseClick(window->modeSwitcher()->button(mode), Qt::LeftButton);
            QCOMPARE(window->content()->viewMode(), mode);
        };
        // The focus may be on any widget inside the pane, so it is looked for among all its
        // descendants.
        const auto hasTheKeys = [](FileBrowserPane *pane) { return pane->isAncestorOf(QApplication::focusWidget()); };

        clickInto(right);
        QCOMPARE(content->activePane(), right->state());
        switchTo(ViewMode::singlePane);
        QTRY_VERIFY(hasTheKeys(content->paneView(PanePosition::single)));
        switchTo(ViewMode::dualPane);
        // The single pane was shown but not clicked, so the slot is still the right one.
        QCOMPARE(content->activeSlot(), PanePosition::right);
        QCOMPARE(content->activePane(), right->state());
        QTRY_VERIFY(hasTheKeys(right));

        switchTo(ViewMode::singlePane);
        clickInto(content->paneView(PanePosition::single));
        QCOMPARE(content->activeSlot(), PanePosition::single);
        switchTo(ViewMode::dualPane);
        // The click set the slot to single, which stands for the left pane when there are two.
        QCOMPARE(content->activePane(), left->state());
        QVERIFY(left->isActive() && !right->isActive());
        QTRY_VERIFY(hasTheKeys(left));

        // Waits until the left folder is listed before its file is selected.
        QTRY_COMPARE(left->localFileService().items().size(), 1);
        left->state()->setLocalSelection({folder("Two/two.txt")});
        // The right pane gets a selection of its own, so a tool tip naming two.txt can come only
        // from the left one.
        right->state()->setLocalSelection({folder("Three/three.txt")});
        QTRY_COMPARE(window->headerCommands()->copyButton()->toolTip(),
                     HeaderCommandButtons::selectionTitle(QStringLiteral("Copy"), 1, QStringLiteral("two.txt")));

        // The hub is shared by the whole process; the window hears the signal without being named.
        Q_EMIT NotificationHub::instance().revealInCorvanthel(QUrl::fromLocalFile(folder("Reveal/a.txt")));
        QTRY_COMPARE(left->state()->localSelection(), QSet<QString>{folder("Reveal/a.txt")});
        // The right pane stays where it was, so the reveal went to the active pane alone.
        QCOMPARE(right->localFileService().currentPath(), folder("Three"));

        content->setShowHome(true);
        content->openFavoriteFromHome(FavoriteFolder{folder("One")});
        // The favourite opens in the left pane, as the slot is still the single one and no pane
        // has been activated since.
        QTRY_COMPARE(left->localFileService().currentPath(), folder("One"));
        QCOMPARE(right->localFileService().currentPath(), folder("Three"));

        window->close();
        QTRY_VERIFY(!window);
    }

    void aRemotePaneShownALocalFolderGoesLocalWithABackStep()
    {
        ContentView content;
        showWidget(content);
        BrowserPaneState *left = content.paneState(PanePosition::left);
        // Puts the pane into remote mode without a connection, which is enough to see it come
        // back.
        left->setBrowseMode(BrowseMode::remote);
        content.showLocalFolder(folder("Reveal"), left, folder("Reveal/b.txt"));
        QCOMPARE(left->browseMode(), BrowseMode::local);
        // The folder shown before the reveal, which is where Back must lead.
        QCOMPARE(left->lastLocalPath(), std::optional(folder("Two")));
        QTRY_COMPARE(left->localSelection(), QSet<QString>{folder("Reveal/b.txt")});
        QCOMPARE(left->localFileService().currentPath(), folder("Reveal"));
        FileBrowserPane *view = content.paneView(PanePosition::left);
        // The state and the list on screen each hold a selection. This checks that the list
        // follows the state once the file is there to select.
        QTRY_COMPARE(view->localContent()->list()->selection(), QSet<QString>{folder("Reveal/b.txt")});

        // Where the pane went is where it starts next time.
        QCOMPARE(defaults().stringValue(ContentView::lastPathKey(PanePosition::left)), folder("Reveal"));
        QVERIFY(loggedText().contains(QStringLiteral("Setting changed: leftPaneLastPath = ") + folder("Reveal")));

        QVERIFY(left->localFileService().canGoBack());
        // waitFor runs an event loop until the coroutine ends, so the path can be compared
        // straight after.
        QCoro::waitFor(left->localFileService().goBack());
        QCOMPARE(left->localFileService().currentPath(), folder("Two"));
    }

    // The setting reaches the browser of a connection made after the window
    // read it, not only the local lists.
    void singleClickOpensRemoteFoldersWhenTheSettingSaysSo()
    {
        QTemporaryDir server;
        // The only entry of the server folder, so it is row 0 of the remote table.
        QVERIFY(QDir().mkpath(server.filePath(QStringLiteral("inner"))));
        // Stored before the content is made; the remote browser comes later and has to be handed
        // the value.
        defaults().setValue(QString::fromLatin1(ContentView::openFolderOnSingleClickKey), true);
        ContentView content;
        showWidget(content);
        FileBrowserPane *pane = content.paneView(PanePosition::left);
        auto backend = std::make_shared<FolderBackend>(server.path());
        pane->connector()->attach(backend);
        // The browser is null until the backend is attached, so it is tested before its table is
        // asked for rows.
        QTRY_VERIFY(pane->remoteBrowser() && pane->remoteBrowser()->table()->model()->rowCount() == 1);
        RemoteFileTableView *table = pane->remoteBrowser()->table();
        // The click goes to the middle of the first cell. A single one must open the folder.
        QTest::mouseClick(table->viewport(), Qt::LeftButton, {}, table->visualRect(table->model()->index(0, 0)).center());
        // Paths are seen from the server's root, so the folder is /inner and not its place on
        // disk.
        QTRY_COMPARE(backend->currentPath(), QStringLiteral("/inner"));
    }

    void revealClosesHomeAndSelectsTheFileInTheActivePane()
    {
        ContentView content;
        showWidget(content);
        // Activated before the home page opens: the reveal must still find the right pane as the
        // active one behind it.
        content.activate(PanePosition::right);
        content.setShowHome(true);
        QVERIFY(content.homePage());
        BrowserPaneState *right = content.paneState(PanePosition::right);

        // Not a local file: nothing happens.
        Q_EMIT NotificationHub::instance().revealInCorvanthel(QUrl(QStringLiteral("https://example.com/a.txt")));
        Q_EMIT NotificationHub::instance().revealInCorvanthel(QUrl());
        // Neither the web address nor the empty URL names a local file, so the home page stays and
        // the pane keeps its folder.
        QVERIFY(content.showHome());
        QCOMPARE(right->localFileService().currentPath(), folder("Three"));

        Q_EMIT NotificationHub::instance().revealInCorvanthel(QUrl::fromLocalFile(folder("Reveal/a.txt")));
        // The home page closes within the signal, while the folder is listed and the file selected
        // later, which is why only the selection is polled.
        QVERIFY(!content.showHome());
        QCOMPARE(content.currentPage(), static_cast<QWidget *>(content.split()));
        QTRY_COMPARE(right->localSelection(), QSet<QString>{folder("Reveal/a.txt")});
        QCOMPARE(right->localFileService().currentPath(), folder("Reveal"));
        QCOMPARE(content.paneState(PanePosition::left)->localFileService().currentPath(), folder("Two"));

        // Two reveals in a row: the later one stands, in folder and selection.
        Q_EMIT NotificationHub::instance().revealInCorvanthel(QUrl::fromLocalFile(folder("One/one.txt")));
        // Inner is a folder itself. A reveal selects it inside its parent and doesn't open it, so
        // the pane ends in Reveal.
        Q_EMIT NotificationHub::instance().revealInCorvanthel(QUrl::fromLocalFile(folder("Reveal/Inner")));
        QTRY_COMPARE(right->localSelection(), QSet<QString>{folder("Reveal/Inner")});
        // Leaves time for a late result of the first reveal to come in, then looks again. Without
        // the wait, an overtaken selection could replace the right one unseen.
        QTest::qWait(100);
        QCOMPARE(right->localSelection(), QSet<QString>{folder("Reveal/Inner")});
        QCOMPARE(right->localFileService().currentPath(), folder("Reveal"));
    }

    void openingAConnectionFromHomeHandsItToTheActivePane()
    {
        ScriptedAlertPresenter alerts;
        SFTPConnection server(QStringLiteral("Build box"), QStringLiteral("127.0.0.1"), 9, QStringLiteral("me"), {});
        ContentView content;
        showWidget(content);
        content.setShowHome(true);
        BrowserPaneState *left = content.paneState(PanePosition::left);
        // No pane was activated, so the connection goes to the left one, which is active from the
        // start.
        content.openConnectionFromHome(SavedRemoteConnection(&server));
        QVERIFY(!content.showHome());
        QCOMPARE(left->browseMode(), BrowseMode::remote);
        QCOMPARE(left->lastLocalPath(), std::optional(folder("Two")));
        // Read with no event loop turn in between, while the request still waits for the pane to
        // pick it up.
        QCOMPARE(left->pendingConnection(),
                 std::optional(BrowserPaneState::PendingConnection{server.uuid(), QString()}));
        QVERIFY(loggedText().contains(QStringLiteral("Home: opening Build box in pane[left]")));
        QCOMPARE(content.paneState(PanePosition::right)->browseMode(), BrowseMode::local);

        // A favourite opened from the home page brings the remote pane back to local, with a Back step.
        content.setShowHome(true);
        content.openFavoriteFromHome(FavoriteFolder{folder("Reveal")});
        QVERIFY(!content.showHome());
        QCOMPARE(left->browseMode(), BrowseMode::local);
        QTRY_COMPARE(left->localFileService().currentPath(), folder("Reveal"));
        // Unlike a reveal, opening a favourite selects nothing in the folder.
        QVERIFY(left->localSelection().isEmpty());
        QCoro::waitFor(left->localFileService().goBack());
        QCOMPARE(left->localFileService().currentPath(), folder("Two"));
        // Runs the event loop a while longer, so that work started by the two openings can go on
        // while the content and the alerts still exist.
        QTest::qWait(200);
    }

    void toolbarFollowsTheHomePage()
    {
        QPointer<MainWindow> window = new MainWindow(*m_store);
        window->show();
        QVERIFY(QTest::qWaitForWindowExposed(window));
        QCOMPARE(window->windowTitle(), QString());
        QCOMPARE(window->centralWidget(), static_cast<QWidget *>(window->content()));
        ToolbarButton *home = window->homeButton();
        QVERIFY(window->workspacesControl());
        QCOMPARE(window->workspacesControl()->parentWidget(), window->workspacesSlot());
        // The workspaces control sits inside a slot widget, and the slot is what the toolbar
        // holds, so the slot is listed here.
        const QList<QWidget *> browsing{window->headerCommands(), window->modeSwitcher(), window->workspacesSlot(),
                                        window->hiddenFilesToggle()};
        QCOMPARE(home->toolTip(), QStringLiteral("Show the home page"));
        QCOMPARE(window->settingsButton()->toolTip(), QStringLiteral("Settings"));
        for (QWidget *item : browsing)
            QVERIFY(window->toolbarItem(item)->isVisible());

        QTest::mouseClick(home, Qt::LeftButton);
        QVERIFY(window->content()->showHome());
        QCOMPARE(home->toolTip(), QStringLiteral("Back to browsing"));
        QVERIFY(home->isActive() && home->isChecked());
        QVERIFY(window->homePageAction()->isChecked());
        for (QWidget *item : browsing) {
            // The toolbar's item goes at once, but its widget may follow only when the bar is laid
            // out again, so the widget is polled.
            QVERIFY(!window->toolbarItem(item)->isVisible());
            QTRY_VERIFY(!item->isVisible());
        }
        // These two stay in the bar, as the home page has to be left by one of them and settings
        // don't depend on a pane.
        QVERIFY(home->isVisible() && window->settingsButton()->isVisible());
        // The cast gives null if the page is of another kind. The QPointer shows later that the
        // page is deleted and not merely hidden.
        QPointer<HomeView> homePage = qobject_cast<HomeView *>(window->content()->homePage());
        QVERIFY(homePage && homePage->isVisible());
        QVERIFY(!window->content()->paneView(PanePosition::left)->isVisible());
        // There is no layout to choose while the home page covers the panes.
        QVERIFY(!window->dualPaneAction()->isEnabled());

        // Leaving through the menu brings everything back; the page goes, and a new one comes next time.
        window->homePageAction()->trigger();
        QVERIFY(!window->content()->showHome());
        // The page may be deleted a little after it closes, so its end is waited for.
        QTRY_VERIFY(!homePage);
        QCOMPARE(home->toolTip(), QStringLiteral("Show the home page"));
        for (QWidget *item : browsing)
            QTRY_VERIFY(item->isVisible());
        QVERIFY(window->content()->paneView(PanePosition::left)->isVisible());

        // The header commands act on the active pane, and follow it.
        BrowserPaneState *right = window->content()->paneState(PanePosition::right);
        QTRY_COMPARE(right->localFileService().items().size(), 1);
        right->setLocalSelection({folder("Three/three.txt")});
        // The left pane is active and has nothing selected, so the selection on the right must not
        // enable Copy.
        QVERIFY(!window->headerCommands()->copyButton()->isEnabled());
        // The selection was made before this, so the buttons must read the state of the pane they
        // are moved to and not only wait for its next change.
        window->content()->activate(PanePosition::right);
        QTRY_COMPARE(window->headerCommands()->copyButton()->toolTip(),
                     HeaderCommandButtons::selectionTitle(QStringLiteral("Copy"), 1, QStringLiteral("three.txt")));
        QVERIFY(window->headerCommands()->copyButton()->isEnabled());

        // The layout switch and the menu write the one setting, and the content follows it.
        QTest::mouseClick(window->modeSwitcher()->button(ViewMode::singlePane), Qt::LeftButton);
        QCOMPARE(window->content()->viewMode(), ViewMode::singlePane);
        QVERIFY(window->singlePaneAction()->isChecked());
        QVERIFY(window->content()->paneView(PanePosition::single)->isVisible());
        window->dualPaneAction()->trigger();
        // Triggered from the menu this time, so the switcher in the toolbar has to follow without
        // being clicked.
        QCOMPARE(window->modeSwitcher()->viewMode(), ViewMode::dualPane);
        QVERIFY(window->content()->paneView(PanePosition::right)->isVisible());

        // Hidden files reach every pane, shown or not.
        window->hiddenFilesAction()->trigger();
        QVERIFY(window->hiddenFilesToggle()->showHiddenFiles());
        QVERIFY(window->hiddenFilesAction()->isChecked());
        // The single pane isn't on screen in this layout, yet it must have the setting by the time
        // it is shown.
        for (PanePosition slot : {PanePosition::single, PanePosition::left, PanePosition::right})
            QVERIFY(window->content()->paneState(slot)->localFileService().showHiddenFiles());

        window->close();
        QTRY_VERIFY(!window);
    }

    // The toolbar keeps the arrows in its row: Up and Down move nowhere, on
    // its own controls or on one its » unfolded, and Escape folds what the »
    // unfolded with the keys back on the ».
    void theToolbarKeepsTheArrowsAndEscapeFoldsTheOverflow()
    {
        QPointer<MainWindow> window = new MainWindow(*m_store);
        window->show();
        QVERIFY(QTest::qWaitForWindowExposed(window));
        window->activateWindow();
        QVERIFY(QTest::qWaitForWindowActive(window));
        ToolbarButton *home = window->homeButton();
        // Looks at the focus after each key, so a Down that moves away and an Up that moves back
        // cannot cancel out.
        const auto staysOn = [](QWidget *control) {
            for (const Qt::Key key : {Qt::Key_Down, Qt::Key_Up}) {
                QTest::keyClick(control, key);
                if (QApplication::focusWidget() != control)
                    return false;
            }
            return true;
        };
        home->setFocus(Qt::TabFocusReason);
        QVERIFY(staysOn(home));

        // Narrowed until the hidden-files switch folds into the » (the gear
        // after it is disabled here: no settings window to open).
        window->content()->setMinimumSize(0, 0);
        window->setMinimumSize(0, 0);
        QWidget *hiddenFiles = window->hiddenFilesToggle();
        // Narrows the window by 20 at a time. The limit of 100 ends the loop if the switch never
        // folds, and the check after the loop tells the two endings apart.
        for (int width = window->width(); hiddenFiles->isVisibleTo(window) && width > 100; width -= 20) {
            window->resize(width, window->height());
            // The new width must be in force before the loop asks again whether the switch still
            // fits.
            QTRY_COMPARE(window->width(), width);
        }
        QVERIFY(!hiddenFiles->isVisibleTo(window));
        // This is the name Qt gives the extension button of a QToolBar. findChild returns null
        // without it, which the next check catches.
        auto *overflow = window->toolbar()->findChild<QToolButton *>(QStringLiteral("qt_toolbar_ext_button"));
        QVERIFY(overflow);
        QTRY_VERIFY(overflow->isVisible());
        overflow->setFocus(Qt::TabFocusReason);
        QTest::keyClick(overflow, Qt::Key_Return);
        QTRY_VERIFY(overflow->isChecked() && hiddenFiles->isVisible());
        // The switch is the last control before the ».
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_End);
        QCOMPARE(QApplication::focusWidget(), static_cast<QWidget *>(overflow));
        QTest::keyClick(overflow, Qt::Key_Left);
        QCOMPARE(QApplication::focusWidget(), hiddenFiles);
        // The same rule on a control in the unfolded part, where there are rows that Up and Down
        // could move between.
        QVERIFY(staysOn(hiddenFiles));
        // The arrows must not have folded the toolbar again either.
        QVERIFY(overflow->isChecked());

        QTest::keyClick(hiddenFiles, Qt::Key_Escape);
        // Folding hides the control that had the focus, so without care the keys would be left on
        // nothing.
        QTRY_VERIFY(!overflow->isChecked() && !hiddenFiles->isVisible());
        QCOMPARE(QApplication::focusWidget(), static_cast<QWidget *>(overflow));
        // Opened again, Escape on the » itself folds it too.
        QTest::keyClick(overflow, Qt::Key_Return);
        QTRY_VERIFY(overflow->isChecked() && hiddenFiles->isVisible());
        // Puts the focus on the button itself, so that this Escape doesn't come from an unfolded
        // control like the one before.
        overflow->setFocus(Qt::TabFocusReason);
        QTest::keyClick(overflow, Qt::Key_Escape);
        QTRY_VERIFY(!overflow->isChecked());
        QCOMPARE(QApplication::focusWidget(), static_cast<QWidget *>(overflow));

        window->close();
        QTRY_VERIFY(!window);
    }

    void theNarrowestWindowLaysThePanesSideBySide_data()
    {
        QTest::addColumn<double>("ratio");
        // The three rows put the divider in the middle and at either end, where one pane gets the
        // least room.
        QTest::newRow("even") << 0.5;
        QTest::newRow("left pane at its narrowest") << 0.1;
        QTest::newRow("right pane at its narrowest") << 0.9;
    }

    // The window as small as it can be on its screen (run also at scale 2 on
    // 800×600 and 1024×600, where that is 400 or 512 wide) holds the two panes
    // side by side with their trees and details panels asked for, at any
    // divider: neither pane is drawn over the other or past the window's
    // edge, no control of a pane's bars is cut or laid over another, and every
    // stop of the Tab chain is inside the window.
    void theNarrowestWindowLaysThePanesSideBySide()
    {
        QFETCH(double, ratio);
        defaults().setValue(QLatin1String(viewModeKey), QStringLiteral("dualPane"));
        defaults().setValue(QLatin1String(splitRatioKey), ratio);
        // Stored before the window is made, so both panes come up with tree and details panel
        // asked for and need the most room.
        for (PanePosition slot : {PanePosition::left, PanePosition::right}) {
            defaults().setValue(PaneSettings::key(PaneSettings::showFolderTreeName, slot), true);
            defaults().setValue(PaneSettings::key(PaneSettings::showDetailsPanelName, slot), true);
        }
        QPointer<MainWindow> window = new MainWindow(*m_store);
        window->show();
        QVERIFY(QTest::qWaitForWindowExposed(window));
        const QRect screen = window->screen()->availableGeometry();
        window->resize(window->minimumSize());
        // The resize may take effect later; everything measured below depends on it.
        QTRY_COMPARE(window->size(), window->minimumSize());
        // The frame includes the decorations, so the whole window has to fit the screen, not its
        // inside alone.
        QVERIFY2(window->frameGeometry().width() <= screen.width(),
                 qPrintable(QStringLiteral("%1 wide on a screen of %2").arg(window->frameGeometry().width()).arg(screen.width())));
        const QList<FileBrowserPane *> panes{window->content()->paneView(PanePosition::left),
                                            window->content()->paneView(PanePosition::right)};
        // Both folders must be listed before the layout is measured. The two file names also show
        // that each pane has its own folder.
        QTRY_VERIFY(listedNames(panes[0]) == QStringList{QStringLiteral("two.txt")}
                    && listedNames(panes[1]) == QStringList{QStringLiteral("three.txt")});
        QTest::qWait(100);

        // Gives a widget's rectangle in window coordinates, so widgets with different parents can
        // be compared. It is not clipped by the parents: a control that sticks out keeps its full
        // size, which is how a cut one is found.
        const auto inWindow = [&window](const QWidget *widget) {
            return QRect(widget->mapTo(window.data(), QPoint(0, 0)), widget->size());
        };
        // Only for the failure messages, to tell which of many controls is meant.
        const auto describe = [](const QWidget *widget) {
            return QString::fromLatin1(widget->metaObject()->className()) + QLatin1Char(' ') + widget->objectName()
                + QLatin1Char(' ') + widget->accessibleName() + widget->toolTip();
        };
        const QRect left = inWindow(panes[0]);
        const QRect right = inWindow(panes[1]);
        // Rectangles that merely touch share no pixel and do not intersect, so panes lying edge to
        // edge pass.
        QVERIFY2(!left.intersects(right), qPrintable(QStringLiteral("left %1 wide, right %2 wide, both in %3")
                                                        .arg(left.width()).arg(right.width()).arg(window->width())));
        QVERIFY(window->rect().contains(left) && window->rect().contains(right));

        // The controls of each pane's path bar and status bar: whole inside the pane, none over another.
        for (FileBrowserPane *pane : panes) {
            const QRect paneRect = inWindow(pane);
            QList<QWidget *> controls;
            for (QWidget *bar : {static_cast<QWidget *>(pane->pathBar()), static_cast<QWidget *>(pane->statusBar())}) {
                // Only direct children: a nested part always lies over its own parent and would be
                // taken for an overlap.
                for (QWidget *child : bar->findChildren<QWidget *>(Qt::FindDirectChildrenOnly)) {
                    // Leaves out what takes no room in the bar: hidden children, popups that are
                    // windows of their own and empty widgets.
                    if (child->isVisibleTo(window) && !child->isWindow() && !child->size().isEmpty())
                        controls.append(child);
                }
            }
            for (qsizetype i = 0; i < controls.size(); ++i) {
                QVERIFY2(paneRect.contains(inWindow(controls[i])), qPrintable(describe(controls[i]) + QStringLiteral(" is cut")));
                // Starting after i takes each pair once and never compares a control with itself.
                for (qsizetype j = i + 1; j < controls.size(); ++j) {
                    // Only controls of the same bar are compared with each other.
                    if (controls[i]->parentWidget() == controls[j]->parentWidget())
                        QVERIFY2(!inWindow(controls[i]).intersects(inWindow(controls[j])),
                                 qPrintable(describe(controls[i]) + QStringLiteral(" over ") + describe(controls[j])));
                }
            }
        }

        const QList<QWidget *> stops = LayoutTabOrder::chain(window);
        // A chain with hardly any stops would let the loop below pass without having looked at
        // much.
        QVERIFY(stops.size() > 4);
        for (QWidget *stop : stops)
            QVERIFY2(window->rect().contains(inWindow(stop)), qPrintable(describe(stop) + QStringLiteral(" is outside")));

        // The trees' walks end before the process does (this case is a run of
        // its own at some sizes): a walk still suspended at exit counts as a leak.
        std::vector<std::weak_ptr<FolderTreeService>> trees;
        // Taken while the panes still exist. Weak pointers keep no tree alive, so they expire once
        // the last owner has let go, a walk still under way included.
        for (PanePosition slot : {PanePosition::left, PanePosition::right})
            trees.push_back(window->content()->paneState(slot)->folderTreeService());
        window->close();
        QTRY_VERIFY(!window);
        QTRY_VERIFY(std::all_of(trees.cbegin(), trees.cend(), [](const auto &tree) { return tree.expired(); }));
    }

    void workspacesLoadFromTheToolbarOntoTheLivePanes()
    {
        ScriptedAlertPresenter alerts;
        QPointer<MainWindow> window = new MainWindow(*m_store);
        window->show();
        QVERIFY(QTest::qWaitForWindowExposed(window));
        ContentView *content = window->content();
        // Every pane reaches the store, for its saved connections and the requests it connects by itself.
        for (PanePosition slot : {PanePosition::single, PanePosition::left, PanePosition::right})
            QCOMPARE(content->paneView(slot)->modelContext(), &m_store->mainContext());
        BrowserPaneState *left = content->paneState(PanePosition::left);
        content->showLocalFolder(folder("Reveal"), left, std::nullopt);
        QTRY_COMPARE(left->localFileService().currentPath(), folder("Reveal"));
        // Changed before saving, so the workspace holds the folder Reveal, two panes and a split
        // of 0.3.
        defaults().setValue(QLatin1String(splitRatioKey), 0.3);
        QPointer<Workspace> saved = content->workspaces()->saveWorkspace(QStringLiteral("Window round trip"));
        QVERIFY(saved);

        // From here on folder, layout and split are all moved away from what was saved, to One, a
        // single pane and 0.7. Each of them has to be brought back by the load.
        content->showLocalFolder(folder("One"), left, std::nullopt);
        QTRY_COMPARE(left->localFileService().currentPath(), folder("One"));
        content->setViewMode(ViewMode::singlePane);
        defaults().setValue(QLatin1String(splitRatioKey), 0.7);

        // Chosen in the toolbar's popover: the panes, the layout and the split come back.
        QTest::mouseClick(window->workspacesControl(), Qt::LeftButton);
        // The popover is made by the click, so it is waited for before its rows are read.
        QTRY_VERIFY(window->workspacesControl()->popover());
        WorkspaceMenuRow *row = nullptr;
        // Finds the row by its workspace, not by its place, as the list may hold others.
        for (WorkspaceMenuRow *each : window->workspacesControl()->popover()->rows()) {
            if (each->workspace() == saved)
                row = each;
        }
        QVERIFY(row);
        QTest::mouseClick(row->loadArea(), Qt::LeftButton);
        // The folder arrives later and is polled. The layout and the split must be back by then,
        // so they are compared without waiting.
        QTRY_COMPARE(left->localFileService().currentPath(), folder("Reveal"));
        QCOMPARE(content->viewMode(), ViewMode::dualPane);
        QCOMPARE(content->split()->effectiveRatio(), 0.3);
        QCOMPARE(content->activePane(), left);

        // From the home page the same, and the home page closes.
        content->showLocalFolder(folder("One"), left, std::nullopt);
        // Only the folder is changed this time, which is enough to see that loading from the home
        // page reaches the panes.
        QTRY_COMPARE(left->localFileService().currentPath(), folder("One"));
        content->setShowHome(true);
        content->loadWorkspaceFromHome(saved);
        // The home page closes within the call; the folder behind it follows.
        QVERIFY(!content->showHome());
        QTRY_COMPARE(left->localFileService().currentPath(), folder("Reveal"));
        // Neither load had anything to ask or to report.
        QVERIFY(alerts.alerts.isEmpty());

        // The store is shared by all the cases, so the workspace is taken out of it again.
        QVERIFY(content->workspaces()->deleteWorkspace(saved));
        window->close();
        QTRY_VERIFY(!window);
    }

    void everyWindowKeepsItsConnectionsReachableUntilItCloses()
    {
        auto &registry = RemoteConnectionRegistry::shared();
        QPointer<MainWindow> first = new MainWindow(*m_store);
        first->show();
        QVERIFY(QTest::qWaitForWindowExposed(first));
        // A first start: the whole free height with the decorations, as wide as
        // the screen allows but never narrower than the window can be.
        const QRect wanted = MainWindow::firstStartFrame(first->screen()->availableGeometry());
        // What the title bar and borders add to the window's own size, needed because the wanted
        // frame includes them.
        const QSize decorations = first->frameGeometry().size() - first->size();
        // expandedTo takes the larger value in each direction. The minimum size is that of the
        // window's inside, so the decorations are added before it is compared with a frame.
        QTRY_COMPARE(first->frameGeometry().size(), wanted.size().expandedTo(first->minimumSize() + decorations));
        QCOMPARE(first->frameGeometry().top(), wanted.top());
        QPointer<MainWindow> second = new MainWindow(*m_store);
        second->show();
        QVERIFY(QTest::qWaitForWindowExposed(second));
        // Only one window at a time owns the name its frame is stored under. The second opened
        // while the first had it, so it goes without.
        QVERIFY(first->ownsFrameName());
        QVERIFY(!second->ownsFrameName());
        QCOMPARE(second->content()->paneState(PanePosition::left)->localFileService().currentPath(), folder("Two"));

        // Both lists are taken while the windows are open, to compare with the registry after one
        // has closed.
        const auto firstManagers = first->content()->connections()->managers();
        const auto secondManagers = second->content()->connections()->managers();
        // Three managers for each window, which has three panes, so the two windows register 6.
        QCOMPARE(firstManagers.size(), 3);
        QCOMPARE(registry.managers().size(), 6);
        for (const auto &manager : firstManagers + secondManagers)
            QVERIFY(registry.contains(manager.get()));

        second->close();
        QTRY_VERIFY(!second);
        // Only the second window's three go; the first one's are still registered, in the same
        // order.
        QTRY_COMPARE(registry.managers(), firstManagers);

        // The first window's frame is kept under the name, and the next window to open takes both.
        // Within the test screen (800×600), which a restored frame is kept
        // inside, and above the least size: the content's 500 and the bars round it.
        first->resize(800, 580);
        // The size must be in force before the window closes, since this is the frame the third
        // window has to come up with.
        QTRY_COMPARE(first->size(), QSize(800, 580));
        first->close();
        QTRY_VERIFY(!first);
        // The list kept above still exists here, and yet the registry has to be empty once the
        // last window is gone.
        QTRY_VERIFY(registry.managers().isEmpty());
        QPointer<MainWindow> third = new MainWindow(*m_store);
        // Checked without showing the window: the name and the stored size are taken over while it
        // is being made.
        QVERIFY(third->ownsFrameName());
        QCOMPARE(third->size(), QSize(800, 580));
        // This window was never shown, so it is deleted directly and not through close.
        delete third;
    }
};

CORVANTHEL_TEST_MAIN_WIDGETS_WITHOUT_QT_WARNINGS(TestMainWindow)
#include "tst_main_window.moc"
