#include "FirstWindowRun.h"
#include "PaneDriving.h"
#include "SSHPeer.h"
#include "TestHome.h"

#include "models/SavedRemoteConnection.h"
#include "platform/NativePath.h"
#include "models/ViewMode.h"
#include "services/pane/FavoritesStore.h"
#include "services/pane/FolderTreeService.h"
#include "services/pane/PaneSettings.h"
#include "services/remote/RemoteBackend.h"
#include "services/remote/RemoteConnectionCoordinator.h"
#include "services/remote/RemoteConnectionManaging.h"
#include "services/remote/RemoteFileService.h"
#include "services/sftp/SSHRuntime.h"
#include "views/pane/BreadcrumbBar.h"
#include "views/pane/BreadcrumbRow.h"
#include "views/pane/HeaderCommandButtons.h"
#include "views/pane/HiddenFilesToggle.h"
#include "views/pane/PathCompletionField.h"
#include "views/pane/StatusBar.h"
#include "services/local/DirectoryListing.h"
#include "services/local/LocalFileService.h"
#include "views/remote/RemoteContentView.h"
#include "views/remote/RemoteFileBrowserView.h"
#include "views/remote/RemoteFileTableView.h"
#include "views/remote/SavedConnectionRow.h"
#include "views/remote/SavedConnectionsList.h"
#include "views/remote/S3ConnectionSheet.h"
#include "views/remote/SFTPConnectionSheet.h"
#include "views/gdrive/GoogleDriveConnectionSheet.h"
#include "views/gdrive/GoogleDriveDesktopConnectionSheet.h"
#include "views/sidebar/FolderTreeView.h"
#include "views/sidebar/SidebarModel.h"
#include "views/pane/PaneModeSwitcher.h"
#include "views/widgets/FocusRing.h"
#include "views/widgets/RovingFocus.h"
#include "views/widgets/SidePanelSplitView.h"
#include "views/widgets/ToolbarButton.h"
#include "views/window/ShownPaneSwitch.h"

#include <QAbstractButton>
#include <QApplication>
#include <QDialog>
#include <QDir>
#include <QImage>
#include <QLineEdit>
#include <QPointer>
#include <QMenu>
#include <QMenuBar>
#include <QScopeGuard>
#include <QMessageBox>
#include <QPushButton>
#include <QThread>
#include <QToolBar>
#include <QToolButton>

#include <cerrno>
#include <filesystem>

#include <sys/stat.h>

namespace {

using FirstWindowRun::Settled;
using namespace PaneDriving;

bool showsTree(FileBrowserPane *pane)
{
    return pane->folderTree() && pane->folderTree()->isVisible();
}

RemoteFileTableView *remoteTableOf(FileBrowserPane *pane)
{
    RemoteFileBrowserView *browser = pane->remoteBrowser();
    return browser && browser->isVisible() ? browser->table() : nullptr;
}

// The remote list shows the server's folder, listed.
bool showsRemoteTable(FileBrowserPane *pane)
{
    RemoteFileTableView *table = remoteTableOf(pane);
    return table && table->isVisible() && pane->visibleBackend() && pane->visibleBackend()->isConnected()
           && !pane->state()->remoteFileService()->isLoading() && table->model()->rowCount() > 0;
}

void pressTab(bool backwards = false)
{
    if (backwards)
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Backtab, Qt::ShiftModifier);
    else
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
}

// How many presses of Tab (Shift+Tab backwards) take the keys to target; -1 when a full round never gets there.
int tabsTo(const QWidget *target, bool backwards = false)
{
    for (int presses = 0; presses <= 80; ++presses) {
        if (QApplication::focusWidget() == target)
            return presses;
        pressTab(backwards);
    }
    return -1;
}

// What is wrong when one to four presses of Tab (Shift+Tab backwards) don't take the keys to a pane's list.
QString tooFarByTabs(const QWidget *list, bool backwards, const char *pane)
{
    const int presses = tabsTo(list, backwards);
    if (presses >= 1 && presses <= 4)
        return {};
    return QStringLiteral("%1 presses of %2 to the %3 list")
        .arg(presses)
        .arg(backwards ? QStringLiteral("Shift+Tab") : QStringLiteral("Tab"), QString::fromLatin1(pane));
}

// Presses Tab (Shift+Tab backwards) until the keys reach target; false when a full round never gets there.
bool tabTo(const QWidget *target, bool backwards = false)
{
    return tabsTo(target, backwards) >= 0;
}

// The controls the keys reach from a row's stop: Home, then Right until the end of the row.
QList<QWidget *> walkRow(QWidget *stop)
{
    QTest::keyClick(stop, Qt::Key_Home);
    QList<QWidget *> reached{QApplication::focusWidget()};
    for (int i = 0; i < 30; ++i) {
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Right);
        if (QApplication::focusWidget() == reached.last())
            break;
        reached.append(QApplication::focusWidget());
    }
    return reached;
}

QString names(const QList<QWidget *> &widgets)
{
    QStringList texts;
    for (const QWidget *widget : widgets) {
        const auto *button = qobject_cast<const QAbstractButton *>(widget);
        texts << (button && !button->text().isEmpty() ? button->text()
                                                      : widget->accessibleName().isEmpty() ? widget->toolTip()
                                                                                           : widget->accessibleName());
    }
    return texts.join(QStringLiteral(", "));
}

// The context menu open now.
QMenu *openMenu()
{
    return qobject_cast<QMenu *>(QApplication::activePopupWidget());
}

bool hasTitleStartingWith(const QMenu *menu, const QString &start)
{
    const QList<QAction *> actions = menu->actions();
    return std::any_of(actions.cbegin(), actions.cend(),
                       [&start](const QAction *action) { return action->text().startsWith(start); });
}

// The alert open now over the window.
QMessageBox *openAlert()
{
    return qobject_cast<QMessageBox *>(QApplication::activeModalWidget());
}

void press(QMessageBox *alert, const QString &title)
{
    for (QAbstractButton *button : alert->buttons()) {
        if (button->text() == title) {
            button->click();
            return;
        }
    }
    QFAIL(qPrintable(QStringLiteral("no button ") + title));
}

// Switches the pane to its remote side and connects to the first saved
// connection with a click: the remote list has the keys, and typing the first
// letter of a folder of the server's root selects it. (One letter: on a busy
// machine the pause between two typed keys may pass the type-ahead's interval.)
void connectFromPicker(FileBrowserPane *pane)
{
    clickSavedConnection(pane);
    if (QTest::currentTestFailed())
        return;
    QTRY_VERIFY(showsRemoteTable(pane));
    QTRY_COMPARE(QApplication::focusWidget(), static_cast<QWidget *>(remoteTableOf(pane)));
    typeName(QStringLiteral("u"));
    QTRY_COMPARE(pane->state()->remoteSelection().size(), 1);
}

// The list a pane shows: the local one, or the remote one.
QWidget *listOf(FileBrowserPane *pane)
{
    return pane->isRemote() ? static_cast<QWidget *>(remoteTableOf(pane)) : tableOf(pane);
}

// The row of the sidebar the keys are on, as "kind path" (a section by its title).
QString keyRowOf(const FolderTreeView *tree)
{
    const QModelIndex row = tree->keyRow();
    if (!row.isValid())
        return QStringLiteral("none");
    const auto kind = SidebarModel::Kind(row.data(SidebarModel::KindRole).toInt());
    static const char *const kinds[]{"section", "recents", "place", "favorite", "folder"};
    const QString path = row.data(SidebarModel::PathRole).toString();
    return QString::fromLatin1(kinds[int(kind)]) + u' '
        + (kind == SidebarModel::Kind::section ? row.data(Qt::DisplayRole).toString() : path);
}

// Whether the pane shows the place of a sidebar row ("kind path").
bool showsPlaceOf(FileBrowserPane *pane, const QString &keyRow)
{
    const LocalFileService &service = pane->localFileService();
    if (keyRow.startsWith(QLatin1String("recents")))
        return service.isShowingRecents();
    const QString path = keyRow.section(u' ', 1);
    return !service.isShowingRecents() && service.currentPath() == path && !service.isLoading();
}

// The menu the Menu key and Shift+F10 open on a view with the keys: the row
// menu of what is selected, placed at the selected row.
void checkKeyboardMenus(QAbstractItemView *view, const QModelIndex &row, const QString &expectedTitle)
{
    QTRY_COMPARE(QApplication::focusWidget(), static_cast<QWidget *>(view));
    for (const auto &[key, modifiers] : {std::pair{Qt::Key_Menu, Qt::NoModifier}, std::pair{Qt::Key_F10, Qt::ShiftModifier}}) {
        QTest::keyClick(view, key, modifiers);
        QTRY_VERIFY(openMenu());
        QMenu *menu = openMenu();
        const QRect frame = menu->geometry();
        const bool titled = hasTitleStartingWith(menu, expectedTitle);
        menu->close();
        QVERIFY2(titled, qPrintable(expectedTitle));
        const QRect rowOnScreen(view->viewport()->mapToGlobal(view->visualRect(row).topLeft()),
                                view->visualRect(row).size());
        // Beside the row: its height spans part of the row's (the screen's
        // edge may have moved it up from where it was asked to open).
        QVERIFY2(frame.top() <= rowOnScreen.bottom() + 2 && frame.bottom() >= rowOnScreen.top() - 2,
                 qPrintable(QStringLiteral("menu at y %1..%2, row at y %3..%4")
                                .arg(frame.top())
                                .arg(frame.bottom())
                                .arg(rowOnScreen.top())
                                .arg(rowOnScreen.bottom())));
        QTRY_COMPARE(QApplication::focusWidget(), static_cast<QWidget *>(view));
    }
}

// Opens the menu of the keys on the widget that has them (the Menu key or
// Shift+F10) and presses Return at once: the menu has closed, having run an item.
void returnInTheKeysMenu(Qt::Key key, Qt::KeyboardModifiers modifiers)
{
    QWidget *holder = QApplication::focusWidget();
    QVERIFY(holder);
    QTest::keyClick(holder, key, modifiers);
    QTRY_VERIFY(openMenu());
    QMenu *menu = openMenu();
    QTest::keyClick(menu, Qt::Key_Return);
    const bool closed = QTest::qWaitFor([] { return !openMenu(); });
    if (!closed)
        menu->close();
    QVERIFY2(closed, "Return left the menu open");
}

// The stops Tab reaches in one round from the keys' widget, with those not
// drawn whole inside the window named; empty when every stop is inside.
QString stopsOutside(QWidget *window)
{
    QWidget *start = QApplication::focusWidget();
    QStringList outside;
    for (int i = 0; i < 120; ++i) {
        pressTab();
        QWidget *now = QApplication::focusWidget();
        if (!now)
            return QStringLiteral("Tab left the keys nowhere");
        const QRect drawn(now->mapTo(window, QPoint(0, 0)), now->size());
        if (!now->isVisible() || !window->rect().contains(drawn))
            outside << QStringLiteral("%1 \"%2\" at %3,%4 %5x%6 in a window %7 wide")
                           .arg(QString::fromLatin1(now->metaObject()->className()), names({now}))
                           .arg(drawn.x())
                           .arg(drawn.y())
                           .arg(drawn.width())
                           .arg(drawn.height())
                           .arg(window->width());
        if (now == start)
            return outside.join(QStringLiteral("; "));
    }
    return QStringLiteral("Tab never came back to where it began");
}

// Makes the window too narrow for two panes side by side, unless its screen already has.
void narrowToOnePane(MainWindow *window)
{
    if (window->content()->paneShownAlone())
        return;
    window->content()->setMinimumSize(0, 0);
    window->setMinimumSize(0, 0);
    window->resize(2 * FileBrowserPane::minimumWidth - 20, window->height());
    QTRY_VERIFY(window->content()->paneShownAlone());
}

// What the narrow window shows: the one pane (and the strip naming it) when
// the pane is the only one in view and the strip and the toolbar say so; empty then.
QString showsAlone(MainWindow *window, PanePosition slot)
{
    ContentView *content = window->content();
    FileBrowserPane *shown = content->paneView(slot);
    FileBrowserPane *hidden = content->paneView(slot == PanePosition::left ? PanePosition::right : PanePosition::left);
    QStringList wrong;
    if (!shown->isVisible())
        wrong << QStringLiteral("the %1 pane is hidden").arg(toText(slot));
    if (hidden->isVisible())
        wrong << QStringLiteral("the other pane is shown");
    if (content->activePaneView() != shown)
        wrong << QStringLiteral("the commands act on the other pane");
    ShownPaneSwitch *strip = content->paneSwitch();
    if (!strip || !strip->isVisible() || strip->shown() != slot)
        wrong << QStringLiteral("the strip over the pane doesn't name it");
    const QString title = window->modeSwitcher()->button(ViewMode::dualPane)->toolTip();
    if (!title.contains(ShownPaneSwitch::title(slot) + QStringLiteral(" is shown alone")))
        wrong << QStringLiteral("the layout switch says \"%1\"").arg(title);
    return wrong.join(QStringLiteral("; "));
}

// Whether the strip draws the focus ring round its segments: the ring's ink just outside their left edge.
bool ringed(ShownPaneSwitch *strip)
{
    const QImage drawn = strip->grab().toImage();
    const QRect segment = strip->segmentRect(PanePosition::left);
    const QPoint at = QPoint(segment.left() - 2, segment.center().y()) * strip->devicePixelRatioF();
    const QColor seen = drawn.pixelColor(at);
    const QColor ring = FocusRing::color();
    return std::abs(seen.red() - ring.red()) + std::abs(seen.green() - ring.green()) + std::abs(seen.blue() - ring.blue()) < 60;
}

}

// The window driven from the keyboard: the pane the keys are in is the pane
// the commands act on, the keys are never taken away or lost, Tab follows
// the layout, and the Menu key opens the row menus. Started through the
// program's own start-up path on a private X server with a window manager
// (real focus), with a real OpenSSH server for the remote side.
class TestWindowKeys : public QObject
{
    Q_OBJECT

    SSHPeer m_peer;

private Q_SLOTS:
    void initTestCase()
    {
        qunsetenv("SSH_AUTH_SOCK"); // keys go into an agent of the application's own
        QVERIFY2(m_peer.start(), "the OpenSSH test server must start");
        const QDir dir(home());
        for (const char *name : {"Projects", "Slow", "Slow/Inside"})
            QVERIFY(dir.mkpath(QString::fromLatin1(name)));
        for (const char *name : {"notes.txt", "notes2.txt", "Projects/plan.txt", "Projects/budget.txt",
                                 "Projects/draft.txt", "Slow/inner.txt", "Slow/Inside/inside.txt"})
            QVERIFY(write(inHome(name)));
    }

    void cleanupTestCase()
    {
        SSHRuntime::stopOwnAgent();
        m_peer.stop();
    }

    // Everything selected on the left, Tab into the right list and a name
    // typed there: the right pane is the active one, the left one's selection
    // is gone, and the toolbar's Delete names, asks about and trashes the right
    // pane's items only.
    void tabIntoTheOtherPaneMakesItActive()
    {
        FirstWindowRun::run(
            [](UserDefaults &defaults) { defaults.setValue(ContentView::lastPathKey(PanePosition::left), inHome("Projects")); },
            [](Settled &settled) {
                QVERIFY(settled.ready);
                ContentView *content = settled.window->content();
                FileBrowserPane *left = paneAt(settled, PanePosition::left);
                FileBrowserPane *right = paneAt(settled, PanePosition::right);
                QTRY_VERIFY(lists(left, inHome("Projects/plan.txt")) && lists(right, inHome("notes.txt")));
                QTRY_COMPARE(QApplication::focusWidget(), static_cast<QWidget *>(tableOf(left)));
                QTest::keyClick(tableOf(left), Qt::Key_A, Qt::ControlModifier);
                QTRY_COMPARE(left->state()->localSelection().size(), 3);

                QVERIFY(tabTo(tableOf(right)));
                QCOMPARE(content->activePaneView(), right);
                QVERIFY(left->state()->localSelection().isEmpty());
                typeName(QStringLiteral("n"));
                QTest::keyClick(tableOf(right), Qt::Key_Down, Qt::ShiftModifier);
                const QSet<QString> chosen{inHome("notes.txt"), inHome("notes2.txt")};
                QTRY_COMPARE(right->state()->localSelection(), chosen);

                HeaderCommandButtons *commands = settled.window->headerCommands();
                QTRY_COMPARE(commands->deleteButton()->toolTip(), QStringLiteral("Delete 2 Items"));
                QTest::mouseClick(commands->deleteButton(), Qt::LeftButton);
                QTRY_VERIFY(openAlert());
                QCOMPARE(openAlert()->text(), QStringLiteral("Delete 2 Items?"));
                QVERIFY2(openAlert()->informativeText().contains(QStringLiteral("these 2 files in \"")
                                                                 + QFileInfo(home()).fileName() + u'"'),
                         qPrintable(openAlert()->informativeText()));
                press(openAlert(), QStringLiteral("Delete"));
                QTRY_VERIFY(!QFileInfo::exists(inHome("notes.txt")) && !QFileInfo::exists(inHome("notes2.txt")));
                for (const char *kept : {"Projects/plan.txt", "Projects/budget.txt", "Projects/draft.txt"})
                    QVERIFY(QFileInfo::exists(inHome(kept)));
                QVERIFY(write(inHome("notes.txt")) && write(inHome("notes2.txt")));
            });
    }

    // The path field opened while a folder is read keeps its text and the
    // keys when the listing comes; so does the other pane the user went to.
    void aSlowListingLeavesTheKeysWhereTheUserWent()
    {
        FirstWindowRun::run([](UserDefaults &) {}, [](Settled &settled) {
            QVERIFY(settled.ready);
            FileBrowserPane *left = paneAt(settled, PanePosition::left);
            FileBrowserPane *right = paneAt(settled, PanePosition::right);
            left->localFileService().setDirectoryReader([](const QString &path, bool hidden) {
                if (path.contains(QLatin1String("/Slow")))
                    QThread::msleep(1500);
                return DirectoryListing::read(path, hidden);
            });
            QTRY_COMPARE(QApplication::focusWidget(), static_cast<QWidget *>(tableOf(left)));

            typeName(QStringLiteral("S"));
            QTest::keyClick(tableOf(left), Qt::Key_Return);
            QTRY_VERIFY(left->localFileService().isLoading());
            BreadcrumbBar *bar = left->pathBar();
            QTest::mouseClick(bar->locationArea(), Qt::LeftButton, {}, bar->locationArea()->rect().topRight() - QPoint(5, -5));
            QTRY_COMPARE(QApplication::focusWidget(), static_cast<QWidget *>(bar->pathField()));
            QTest::keyClick(bar->pathField(), Qt::Key_A, Qt::ControlModifier);
            QTest::keyClicks(bar->pathField(), QStringLiteral("/zq"));
            const QString typed = bar->pathField()->text();
            QTRY_VERIFY(lists(left, inHome("Slow/inner.txt")));
            QTest::qWait(200);
            QVERIFY(bar->isEditing());
            QCOMPARE(bar->pathField()->text(), typed);
            QCOMPARE(QApplication::focusWidget(), static_cast<QWidget *>(bar->pathField()));
            QTest::keyClick(bar->pathField(), Qt::Key_Escape);
            QTRY_COMPARE(QApplication::focusWidget(), static_cast<QWidget *>(tableOf(left)));

            // Into another slow folder, and over to the other pane meanwhile.
            left->showFolder(inHome("Slow/Inside"));
            QTRY_VERIFY(left->localFileService().isLoading());
            QTest::mouseClick(tableOf(right)->viewport(), Qt::LeftButton, {}, QPoint(20, 5));
            QTRY_COMPARE(settled.window->content()->activePaneView(), right);
            QTRY_VERIFY(lists(left, inHome("Slow/Inside/inside.txt")));
            QTest::qWait(200);
            QCOMPARE(QApplication::focusWidget(), static_cast<QWidget *>(tableOf(right)));
            QCOMPARE(settled.window->content()->activePaneView(), right);
        });
    }

    // Closing the path field, connecting and disconnecting hand the keys to
    // what the pane shows: typing a name selects it.
    void theKeysComeBackToTheList()
    {
        FirstWindowRun::run([](UserDefaults &) {}, [this](Settled &settled) {
            QVERIFY(settled.ready);
            FileBrowserPane *left = paneAt(settled, PanePosition::left);
            QTRY_COMPARE(QApplication::focusWidget(), static_cast<QWidget *>(tableOf(left)));
            BreadcrumbBar *bar = left->pathBar();
            const auto closesBackToTheList = [&](const QString &typed, const QList<int> &keys) {
                // Reached by Tab, opened with Return, as with the mouse.
                QVERIFY(tabTo(bar->locationArea()));
                QTest::keyClick(bar->locationArea(), Qt::Key_Return);
                QTRY_COMPARE(QApplication::focusWidget(), static_cast<QWidget *>(bar->pathField()));
                if (!typed.isEmpty()) {
                    QTest::keyClick(bar->pathField(), Qt::Key_A, Qt::ControlModifier);
                    QTest::keyClicks(bar->pathField(), typed);
                }
                for (int key : keys) {
                    QTest::keyClick(bar->pathField(), Qt::Key(key));
                    QTest::qWait(50);
                }
                QTRY_VERIFY(!bar->isEditing());
                QTRY_COMPARE(QApplication::focusWidget(), static_cast<QWidget *>(tableOf(left)));
                typeName(QStringLiteral("n"));
                QTRY_COMPARE(left->state()->localSelection(), QSet<QString>{inHome("notes.txt")});
                typeName(QStringLiteral("P"));
                QTRY_COMPARE(left->state()->localSelection(), QSet<QString>{inHome("Projects")});
            };
            closesBackToTheList({}, {Qt::Key_Escape});
            closesBackToTheList({}, {Qt::Key_Return});
            closesBackToTheList(QStringLiteral("/no/such/folder"), {Qt::Key_Return, Qt::Key_Escape});

            // Connecting with a click on the picker's row, disconnecting, connecting again with Return.
            saveServer(settled, m_peer);
            connectFromPicker(left);
            if (QTest::currentTestFailed())
                return;

            left->statusBar()->disconnectButton()->click();
            QTRY_VERIFY(left->connectionPicker() && left->connectionPicker()->isVisible());
            QTRY_COMPARE(QApplication::focusWidget(),
                         static_cast<QWidget *>(left->connectionPicker()->savedConnections()->rows().first()));
            QTest::keyClick(QApplication::focusWidget(), Qt::Key_Return);
            QTRY_VERIFY(showsRemoteTable(left));
            QTRY_COMPARE(QApplication::focusWidget(), static_cast<QWidget *>(remoteTableOf(left)));
            typeName(QStringLiteral("e"));
            QTRY_COMPARE(left->state()->remoteSelection().size(), 1);
            QVERIFY2(left->state()->remoteSelection().begin()->endsWith(QStringLiteral("etc")),
                     qPrintable(*left->state()->remoteSelection().begin()));
        });
    }

    // The Menu key and Shift+F10 open the menu of the selected rows beside
    // them, in the local list, the folder tree and the remote list.
    void theMenuKeyOpensTheRowMenu()
    {
        FirstWindowRun::run([](UserDefaults &) {}, [this](Settled &settled) {
            QVERIFY(settled.ready);
            FileBrowserPane *left = paneAt(settled, PanePosition::left);
            FileBrowserPane *right = paneAt(settled, PanePosition::right);
            QTRY_COMPARE(QApplication::focusWidget(), static_cast<QWidget *>(tableOf(left)));
            typeName(QStringLiteral("n"));
            QTRY_COMPARE(left->state()->localSelection(), QSet<QString>{inHome("notes.txt")});
            FileTableView *table = tableOf(left);
            checkKeyboardMenus(table, table->currentIndex(), QStringLiteral("Rename"));
            if (QTest::currentTestFailed())
                return;
            QCOMPARE(left->state()->localSelection(), QSet<QString>{inHome("notes.txt")});

            left->toggleFolderTree();
            QTRY_VERIFY(showsTree(left));
            FolderTreeView *tree = left->folderTree();
            QTRY_VERIFY(tree->sidebarModel().folderIndex(home()).isValid());
            tree->setFocus(Qt::TabFocusReason);
            checkKeyboardMenus(tree, tree->sidebarModel().folderIndex(home()), QStringLiteral("New Folder in "));
            if (QTest::currentTestFailed())
                return;

            saveServer(settled, m_peer);
            connectFromPicker(right);
            if (QTest::currentTestFailed())
                return;
            RemoteFileTableView *remote = remoteTableOf(right);
            const QModelIndex usr = remote->currentIndex();
            QVERIFY(usr.isValid());
            checkKeyboardMenus(remote, usr, QStringLiteral("Rename"));
        });
    }

    // A menu opened from the keys has its first item active, as the
    // desktop's menus have: Return at once runs it, in the local list, the
    // folder tree, a saved connection's row and the remote list.
    void returnInAMenuTheKeysOpenedRunsItsFirstItem()
    {
        FirstWindowRun::run([](UserDefaults &) {}, [this](Settled &settled) {
            QVERIFY(settled.ready);
            FileBrowserPane *left = paneAt(settled, PanePosition::left);
            FileBrowserPane *right = paneAt(settled, PanePosition::right);
            QTRY_VERIFY(lists(left, inHome("notes.txt")));
            QTRY_COMPARE(QApplication::focusWidget(), static_cast<QWidget *>(tableOf(left)));
            // Open.
            typeName(QStringLiteral("P"));
            QTRY_COMPARE(left->state()->localSelection(), QSet<QString>{inHome("Projects")});
            returnInTheKeysMenu(Qt::Key_Menu, Qt::NoModifier);
            if (QTest::currentTestFailed())
                return;
            QTRY_VERIFY(lists(left, inHome("Projects/plan.txt")));

            // Add to Favorites.
            left->toggleFolderTree();
            QTRY_VERIFY(showsTree(left));
            FolderTreeView *tree = left->folderTree();
            tree->setFocus(Qt::TabFocusReason);
            QTRY_COMPARE(QApplication::focusWidget(), static_cast<QWidget *>(tree));
            const QString keyFolder = inHome("Projects");
            QTRY_COMPARE(keyRowOf(tree), QStringLiteral("folder ") + keyFolder);
            QVERIFY(!tree->favoritesStore().contains(keyFolder));
            returnInTheKeysMenu(Qt::Key_F10, Qt::ShiftModifier);
            if (QTest::currentTestFailed())
                return;
            QTRY_VERIFY(tree->favoritesStore().contains(keyFolder));
            tree->favoritesStore().remove(keyFolder);

            // Connect.
            saveServer(settled, m_peer);
            right->switchToRemote();
            RemoteContentView *picker = nullptr;
            QTRY_VERIFY((picker = right->connectionPicker()) && picker->isVisible()
                        && !picker->savedConnections()->rows().isEmpty());
            picker->takeFocus();
            QTRY_VERIFY(qobject_cast<SavedConnectionRow *>(QApplication::focusWidget()));
            returnInTheKeysMenu(Qt::Key_Menu, Qt::NoModifier);
            if (QTest::currentTestFailed())
                return;
            QTRY_VERIFY(showsRemoteTable(right));

            // Open, on the server.
            RemoteFileTableView *remote = remoteTableOf(right);
            QTRY_COMPARE(QApplication::focusWidget(), static_cast<QWidget *>(remote));
            typeName(QStringLiteral("u"));
            QTRY_COMPARE(right->state()->remoteSelection().size(), 1);
            const QString folder = *right->state()->remoteSelection().begin();
            returnInTheKeysMenu(Qt::Key_F10, Qt::ShiftModifier);
            if (QTest::currentTestFailed())
                return;
            QTRY_COMPARE(right->state()->remoteFileService()->currentPath(), folder);
        });
    }

    // Back pressed at once after a move, before the window's event loop has
    // turned (keys that come together are handled in one go): it goes back
    // from where the move went, in the pane the keys are in, whether the move
    // came from Return in the list, an arrow in the folder tree, or Tab into
    // the other pane.
    void backRightAfterAMoveGoesBackFromIt()
    {
        FirstWindowRun::run([](UserDefaults &) {}, [](Settled &settled) {
            QVERIFY(settled.ready);
            FileBrowserPane *left = paneAt(settled, PanePosition::left);
            FileBrowserPane *right = paneAt(settled, PanePosition::right);
            LocalFileService &service = left->localFileService();
            QTRY_VERIFY(lists(left, inHome("notes.txt")) && lists(right, inHome("notes.txt")));
            QTRY_COMPARE(QApplication::focusWidget(), static_cast<QWidget *>(tableOf(left)));
            const auto wentBackHome = [](FileBrowserPane *pane) {
                const LocalFileService &paneService = pane->localFileService();
                return lists(pane, inHome("notes.txt")) && paneService.currentPath() == home()
                    && !paneService.forwardHistory().isEmpty()
                    && paneService.forwardHistory().last().path() == inHome("Projects");
            };

            // Return on a folder of the list, Back at once.
            typeName(QStringLiteral("P"));
            QTRY_COMPARE(left->state()->localSelection(), QSet<QString>{inHome("Projects")});
            QTest::keyClick(tableOf(left), Qt::Key_Return);
            QTest::keyClick(QApplication::focusWidget(), Qt::Key_Left, Qt::AltModifier);
            QTRY_VERIFY2_WITH_TIMEOUT(wentBackHome(left), qPrintable(service.currentPath()), 30000);
            QTRY_COMPARE(QApplication::focusWidget(), static_cast<QWidget *>(tableOf(left)));

            // An arrow of the folder tree onto a folder, Back at once.
            left->toggleFolderTree();
            QTRY_VERIFY(showsTree(left));
            FolderTreeView *tree = left->folderTree();
            QTRY_VERIFY(tree->treeService().selectedPath() == home());
            QTRY_VERIFY(tree->sidebarModel().folderIndex(home()).isValid());
            // As in the walk of the tree: the home row's first look for
            // subfolders may still run on a loaded machine, and Right acts on
            // the row as that look leaves it.
            const FolderTreeItemPtr homeRow = tree->sidebarModel().folderItem(tree->sidebarModel().folderIndex(home()));
            QVERIFY(homeRow);
            QTRY_VERIFY_WITH_TIMEOUT(!homeRow->isLoading(), 30000);
            tree->setFocus(Qt::TabFocusReason);
            QTRY_COMPARE(QApplication::focusWidget(), static_cast<QWidget *>(tree));
            QTest::keyClick(tree, Qt::Key_Right);
            QTRY_VERIFY_WITH_TIMEOUT(tree->sidebarModel().folderIndex(inHome("Projects")).isValid(), 30000);
            QCOMPARE(QApplication::focusWidget(), static_cast<QWidget *>(tree));
            // Right opens home; if the tree had opened it already to show
            // where the pane went (a slow turn of the first part), Right went
            // on to its first folder itself.
            if (service.currentPath() == home())
                QTest::keyClick(tree, Qt::Key_Down);
            QCOMPARE(service.currentPath(), inHome("Projects"));
            QTest::keyClick(tree, Qt::Key_Left, Qt::AltModifier);
            QTRY_VERIFY2_WITH_TIMEOUT(wentBackHome(left), qPrintable(service.currentPath()), 30000);
            QTRY_COMPARE(QApplication::focusWidget(), static_cast<QWidget *>(tableOf(left)));
            QTRY_VERIFY(tree->treeService().selectedPath() == home());

            // Tab into the other pane, whose Back goes home, and Back at once there.
            right->showFolder(inHome("Projects"));
            QTRY_VERIFY_WITH_TIMEOUT(lists(right, inHome("Projects/plan.txt")), 30000);
            QTRY_COMPARE(QApplication::focusWidget(), static_cast<QWidget *>(tableOf(left)));
            QTRY_COMPARE(settled.window->content()->activePaneView(), left);
            QVERIFY(tabTo(tableOf(right)));
            QTest::keyClick(tableOf(right), Qt::Key_Left, Qt::AltModifier);
            QTRY_VERIFY2_WITH_TIMEOUT(wentBackHome(right), qPrintable(right->localFileService().currentPath()), 30000);
            QCOMPARE(service.currentPath(), home());
            QCOMPARE(settled.window->content()->activePaneView(), right);
        });
    }

    // A list that has just taken the keys marks its first row without
    // selecting it: the first Down selects that row, not the one past it, and
    // Return opens it. The same in the folder it opened.
    void theFirstArrowSelectsTheMarkedRow()
    {
        FirstWindowRun::run([](UserDefaults &) {}, [](Settled &settled) {
            QVERIFY(settled.ready);
            FileBrowserPane *left = paneAt(settled, PanePosition::left);
            QTRY_VERIFY(lists(left, inHome("notes.txt")));
            QTRY_COMPARE(QApplication::focusWidget(), static_cast<QWidget *>(tableOf(left)));
            QVERIFY(left->state()->localSelection().isEmpty());
            QTest::keyClick(tableOf(left), Qt::Key_Down);
            QTRY_COMPARE(left->state()->localSelection(), QSet<QString>{inHome("Projects")});
            QTest::keyClick(tableOf(left), Qt::Key_Return);
            QTRY_VERIFY(lists(left, inHome("Projects/budget.txt")));
            QTRY_COMPARE(QApplication::focusWidget(), static_cast<QWidget *>(tableOf(left)));
            QTest::keyClick(tableOf(left), Qt::Key_Down);
            QTRY_COMPARE(left->state()->localSelection(), QSet<QString>{inHome("Projects/budget.txt")});
            QTest::keyClick(tableOf(left), Qt::Key_Down);
            QTRY_COMPARE(left->state()->localSelection(), QSet<QString>{inHome("Projects/draft.txt")});
        });
    }

    // The arrows walk the local folder tree: each folder they reach opens in
    // the pane and the keys stay in the tree, which walks on from there.
    // Back, and a click on a folder of the tree, hand the keys to the list.
    void arrowsWalkTheLocalTreeAndKeepTheKeys()
    {
        FirstWindowRun::run([](UserDefaults &) {}, [](Settled &settled) {
            QVERIFY(settled.ready);
            FileBrowserPane *left = paneAt(settled, PanePosition::left);
            QTRY_VERIFY(lists(left, inHome("notes.txt")));
            QTRY_COMPARE(QApplication::focusWidget(), static_cast<QWidget *>(tableOf(left)));
            // The tree is turned on from the keyboard too: its toggle is the path bar's first button.
            BreadcrumbBar *bar = left->pathBar();
            QVERIFY(tabTo(bar->folderTreeButton(), true));
            QTest::keyClick(bar->folderTreeButton(), Qt::Key_Return);
            QTRY_VERIFY(showsTree(left));
            FolderTreeView *tree = left->folderTree();
            QTRY_VERIFY(tree->treeService().selectedPath() == home());
            QTRY_VERIFY(tree->sidebarModel().folderIndex(home()).isValid());
            // The home row's first look for subfolders may still run on a loaded
            // machine; the arrows walk a tree that has settled, as a user sees it.
            const FolderTreeItemPtr homeRow = tree->sidebarModel().folderItem(tree->sidebarModel().folderIndex(home()));
            QVERIFY(homeRow);
            QTRY_VERIFY_WITH_TIMEOUT(!homeRow->isLoading(), 30000);
            // The tree shares its list's stop of the Tab chain: F6 goes over to it.
            QVERIFY(tabTo(tableOf(left)));
            QTest::keyClick(tableOf(left), Qt::Key_F6);
            QTRY_COMPARE(QApplication::focusWidget(), static_cast<QWidget *>(tree));

            const auto keepsTheKeys = [&](Qt::Key key, const char *folder, const char *listed) {
                if (QTest::currentTestFailed())
                    return;
                QTest::keyClick(tree, key);
                // Long bounds: a loaded machine may take a while to list and expand.
                QTRY_VERIFY2_WITH_TIMEOUT(lists(left, inHome(listed)), listed, 30000);
                QTRY_VERIFY_WITH_TIMEOUT(!left->localFileService().isLoading(), 30000);
                QCOMPARE(left->localFileService().currentPath(), inHome(folder));
                QCOMPARE(QApplication::focusWidget(), static_cast<QWidget *>(tree));
            };
            const auto expands = [&](const char *child) {
                if (QTest::currentTestFailed())
                    return;
                QTest::keyClick(tree, Qt::Key_Right);
                QTRY_VERIFY2_WITH_TIMEOUT(tree->sidebarModel().folderIndex(inHome(child)).isValid(), child, 30000);
                QCOMPARE(QApplication::focusWidget(), static_cast<QWidget *>(tree));
            };
            expands("Projects");
            keepsTheKeys(Qt::Key_Right, "Projects", "Projects/plan.txt");
            keepsTheKeys(Qt::Key_Down, "Slow", "Slow/inner.txt");
            expands("Slow/Inside");
            keepsTheKeys(Qt::Key_Right, "Slow/Inside", "Slow/Inside/inside.txt");
            keepsTheKeys(Qt::Key_Up, "Slow", "Slow/inner.txt");
            if (QTest::currentTestFailed())
                return;
            QCOMPARE(settled.window->content()->activePaneView(), left);

            // Return and Enter on the folder the arrows opened go on into its
            // list, which the pane shows as it was: no new step of the history.
            const qsizetype steps = left->localFileService().backHistory().size();
            for (const Qt::Key key : {Qt::Key_Return, Qt::Key_Enter}) {
                if (QApplication::focusWidget() != tree)
                    QTest::keyClick(QApplication::focusWidget(), Qt::Key_F6, Qt::ShiftModifier);
                QTRY_COMPARE(QApplication::focusWidget(), static_cast<QWidget *>(tree));
                QTest::keyClick(tree, key, key == Qt::Key_Enter ? Qt::KeypadModifier : Qt::NoModifier);
                QTRY_COMPARE(QApplication::focusWidget(), static_cast<QWidget *>(tableOf(left)));
                QCOMPARE(left->localFileService().currentPath(), inHome("Slow"));
                QCOMPARE(left->localFileService().backHistory().size(), steps);
                QTest::keyClick(tableOf(left), Qt::Key_End);
                QTRY_COMPARE(left->state()->localSelection(), QSet<QString>{inHome("Slow/inner.txt")});
            }
            QTest::keyClick(QApplication::focusWidget(), Qt::Key_F6);
            QTRY_COMPARE(QApplication::focusWidget(), static_cast<QWidget *>(tree));

            // Back from the tree's keys shows the folder before in the list, which takes the keys.
            QTest::keyClick(tree, Qt::Key_Left, Qt::AltModifier);
            QTRY_VERIFY2_WITH_TIMEOUT(lists(left, inHome("Slow/Inside/inside.txt")),
                                      qPrintable(left->localFileService().currentPath()), 30000);
            QTRY_COMPARE(QApplication::focusWidget(), static_cast<QWidget *>(tableOf(left)));

            // A click on a folder of the tree does too.
            const QModelIndex projects = tree->sidebarModel().folderIndex(inHome("Projects"));
            QVERIFY(projects.isValid());
            tree->scrollTo(projects);
            QTest::mouseClick(tree->viewport(), Qt::LeftButton, {}, tree->visualRect(projects).center());
            QTRY_VERIFY(lists(left, inHome("Projects/plan.txt")));
            QTRY_COMPARE(QApplication::focusWidget(), static_cast<QWidget *>(tableOf(left)));
            typeName(QStringLiteral("d"));
            QTRY_COMPARE(left->state()->localSelection(), QSet<QString>{inHome("Projects/draft.txt")});
        });
    }

    // A path bar is two stops of the Tab chain, its buttons and its
    // breadcrumbs, a folder tree and its list one, and the window's toolbar
    // one, so the other pane's list is at most four presses away, going on
    // either way round; F6 goes between a tree and its list, and Tab comes
    // back to the one that had the keys. The arrows reach every button and
    // every segment, in the order they are drawn, and Return on a segment opens its folder.
    void theOtherListIsAFewTabsAway_data()
    {
        QTest::addColumn<bool>("trees");
        QTest::newRow("without trees") << false;
        QTest::newRow("with the trees shown") << true;
    }

    void theOtherListIsAFewTabsAway()
    {
        QFETCH(bool, trees);
        const auto showTrees = [trees](UserDefaults &defaults) {
            defaults.setValue(QLatin1String(viewModeKey), QStringLiteral("dualPane"));
            for (PanePosition slot : {PanePosition::left, PanePosition::right})
                defaults.setValue(PaneSettings::key(PaneSettings::showFolderTreeName, slot), trees);
        };
        FirstWindowRun::run(showTrees, [trees](Settled &settled) {
            QVERIFY(settled.ready);
            FileBrowserPane *left = paneAt(settled, PanePosition::left);
            FileBrowserPane *right = paneAt(settled, PanePosition::right);
            QTRY_VERIFY(lists(left, inHome("notes.txt")) && lists(right, inHome("notes.txt")));
            QTRY_VERIFY(showsTree(left) == trees && showsTree(right) == trees);
            QTRY_COMPARE(QApplication::focusWidget(), static_cast<QWidget *>(tableOf(left)));
            // Each way round, in each direction: the toolbar is one stop, as each path bar's two rows are.
            const auto fewTabsAround = [&settled, left, right] {
                for (const bool backwards : {false, true}) {
                    for (FileBrowserPane *to : {right, left}) {
                        const QString far = tooFarByTabs(tableOf(to), backwards, to == left ? "left" : "right");
                        QVERIFY2(far.isEmpty(), qPrintable(far));
                        QCOMPARE(settled.window->content()->activePaneView(), to);
                    }
                }
            };
            fewTabsAround();
            if (QTest::currentTestFailed())
                return;
            if (trees) {
                // F6 takes the keys into the tree and back; Tab from the other pane comes back to the tree.
                QTest::keyClick(tableOf(left), Qt::Key_F6);
                QTRY_COMPARE(QApplication::focusWidget(), static_cast<QWidget *>(left->folderTree()));
                QVERIFY(tabTo(tableOf(right)));
                QCOMPARE(tabsTo(left->folderTree()), 4);
                QTest::keyClick(left->folderTree(), Qt::Key_F6, Qt::ShiftModifier);
                QTRY_COMPARE(QApplication::focusWidget(), static_cast<QWidget *>(tableOf(left)));
                fewTabsAround();
                if (QTest::currentTestFailed())
                    return;
            }

            // Into a folder first, so Back is on and the breadcrumbs are longer.
            typeName(QStringLiteral("P"));
            QTest::keyClick(tableOf(left), Qt::Key_Return);
            QTRY_VERIFY(lists(left, inHome("Projects/plan.txt")));
            QTRY_COMPARE(QApplication::focusWidget(), static_cast<QWidget *>(tableOf(left)));
            BreadcrumbBar *bar = left->pathBar();
            QTRY_VERIFY(bar->backButton()->isEnabled());

            // The two stops, one press apart.
            QCOMPARE(tabsTo(bar->locationArea(), true), 1);
            QCOMPARE(tabsTo(bar->buttonStops()->stop(), true), 1);
            QList<QWidget *> buttons;
            for (QObject *child : bar->children()) {
                auto *button = qobject_cast<ToolbarButton *>(child);
                if (button && button->isVisible() && button->isEnabled())
                    buttons.append(button);
            }
            std::sort(buttons.begin(), buttons.end(),
                      [](const QWidget *a, const QWidget *b) { return a->x() < b->x(); });
            QVERIFY(buttons.contains(bar->backButton()) && buttons.contains(bar->refreshButton()));
            const QList<QWidget *> walkedButtons = walkRow(QApplication::focusWidget());
            QVERIFY2(walkedButtons == buttons, qPrintable(names(walkedButtons) + QStringLiteral(" / ") + names(buttons)));
            // Tab comes back to the button the arrows left, where it is drawn: past the location.
            QCOMPARE(tabsTo(bar->locationArea(), true), 1);
            QCOMPARE(tabsTo(buttons.last()), 1);

            BreadcrumbRow *row = bar->breadcrumbs();
            const QList<QWidget *> crumbs = QList<QWidget *>{bar->locationArea()} + row->shownChildren();
            QCOMPARE(tabsTo(bar->locationArea(), true), 1);
            const QList<QWidget *> walkedCrumbs = walkRow(bar->locationArea());
            QVERIFY2(walkedCrumbs == crumbs, qPrintable(names(walkedCrumbs) + QStringLiteral(" / ") + names(crumbs)));
            QCOMPARE(row->segmentButtons().last()->text(), QStringLiteral("Projects"));
            QCOMPARE(QApplication::focusWidget(), static_cast<QWidget *>(row->segmentButtons().last()));
            QTest::keyClick(QApplication::focusWidget(), Qt::Key_Left);
            QCOMPARE(QApplication::focusWidget(), static_cast<QWidget *>(row->segmentButtons().at(row->segmentButtons().size() - 2)));
            QTest::keyClick(QApplication::focusWidget(), Qt::Key_Return);
            QTRY_VERIFY(lists(left, inHome("notes.txt")));
            QTRY_COMPARE(QApplication::focusWidget(), static_cast<QWidget *>(tableOf(left)));
        });
    }

    // The single pane moving its own keys (to its list on Return on a folder
    // or on Backspace, and through the page shown while the folder is read)
    // chooses no pane: back in two panes, the one the user left active is
    // active and has the keys, as after arrows alone.
    void keysMovingInsideTheSinglePaneChooseNoPane_data()
    {
        QTest::addColumn<QList<int>>("keys");
        QTest::addColumn<QString>("shown");
        QTest::newRow("Return on a folder") << QList<int>{Qt::Key_Down, Qt::Key_Return} << inHome("Slow/Inside");
        QTest::newRow("Backspace") << QList<int>{Qt::Key_Backspace} << home();
        QTest::newRow("arrows") << QList<int>{Qt::Key_Down, Qt::Key_Down} << inHome("Slow");
    }

    void keysMovingInsideTheSinglePaneChooseNoPane()
    {
        QFETCH(QList<int>, keys);
        QFETCH(QString, shown);
        FirstWindowRun::run(
            [](UserDefaults &defaults) { defaults.setValue(ContentView::lastPathKey(PanePosition::single), inHome("Slow")); },
            [&keys, &shown](Settled &settled) {
                QVERIFY(settled.ready);
                ContentView *content = settled.window->content();
                FileBrowserPane *right = paneAt(settled, PanePosition::right);
                QTRY_COMPARE(QApplication::focusWidget(), static_cast<QWidget *>(tableOf(paneAt(settled, PanePosition::left))));
                QVERIFY(tabTo(tableOf(right)));
                QCOMPARE(content->activePaneView(), right);

                QTest::keyClick(QApplication::focusWidget(), Qt::Key_1, Qt::ControlModifier);
                QTRY_VERIFY(content->viewMode() == ViewMode::singlePane);
                FileBrowserPane *single = paneAt(settled, PanePosition::single);
                QTRY_COMPARE(QApplication::focusWidget(), static_cast<QWidget *>(tableOf(single)));
                for (const int key : keys)
                    QTest::keyClick(QApplication::focusWidget(), Qt::Key(key));
                QTRY_VERIFY(single->localFileService().currentPath() == shown && !single->localFileService().isLoading());
                QTRY_COMPARE(QApplication::focusWidget(), static_cast<QWidget *>(tableOf(single)));

                QTest::keyClick(QApplication::focusWidget(), Qt::Key_2, Qt::ControlModifier);
                QTRY_VERIFY(content->viewMode() == ViewMode::dualPane);
                QCOMPARE(content->activePaneView(), right);
                QTRY_COMPARE(QApplication::focusWidget(), static_cast<QWidget *>(tableOf(right)));
            });
    }

    // Every row of the sidebar is reached from the keyboard: F6 (named in the
    // View menu and on the tree's button) takes the keys to the sidebar, and
    // the arrows walk its sections as one list, Quick Access, the favourites
    // and the folders, each place they reach opening in the pane while the keys
    // stay and the ring shows where they are. Left and Right close and open a
    // section; Return goes on into the list of the place shown.
    void everySidebarRowIsReachedByTheKeys()
    {
        const auto places = qScopeGuard([] {
            for (const char *name : {"Desktop", "Downloads"})
                QDir(inHome(name)).removeRecursively();
        });
        const auto showTree = [](UserDefaults &defaults) {
            for (const char *name : {"Desktop", "Downloads"})
                QDir(home()).mkpath(QString::fromLatin1(name));
            defaults.setValue(PaneSettings::key(PaneSettings::showFolderTreeName, PanePosition::left), true);
        };
        FirstWindowRun::run(showTree, [](Settled &settled) {
            QVERIFY(settled.ready);
            FileBrowserPane *left = paneAt(settled, PanePosition::left);
            QTRY_VERIFY(lists(left, inHome("notes.txt")) && showsTree(left));
            QTRY_COMPARE(QApplication::focusWidget(), static_cast<QWidget *>(tableOf(left)));
            FolderTreeView *tree = left->folderTree();
            tree->favoritesStore().add(inHome("Projects"));

            // The way is shown where a user looks.
            QVERIFY2(left->pathBar()->folderTreeButton()->toolTip().contains(QStringLiteral("F6")),
                     qPrintable(left->pathBar()->folderTreeButton()->toolTip()));
            QAction *f6 = nullptr;
            for (QAction *menu : settled.window->menuBar()->actions()) {
                for (QAction *item : menu->menu() ? menu->menu()->actions() : QList<QAction *>()) {
                    if (item->shortcut() == QKeySequence(Qt::Key_F6))
                        f6 = item;
                }
            }
            QVERIFY(f6 && !f6->text().isEmpty());

            QTest::keyClick(tableOf(left), Qt::Key_F6);
            QTRY_COMPARE(QApplication::focusWidget(), static_cast<QWidget *>(tree));
            QCOMPARE(keyRowOf(tree), QStringLiteral("folder ") + home());

            // From the top down to the folders, every row in the order drawn.
            QTest::keyClick(tree, Qt::Key_Home);
            const QStringList expected{QStringLiteral("section Quick Access"), QStringLiteral("recents "),
                                       QStringLiteral("place ") + inHome("Desktop"),
                                       QStringLiteral("place ") + inHome("Downloads"), QStringLiteral("section Favorites"),
                                       QStringLiteral("favorite ") + inHome("Projects"), QStringLiteral("section Folders"),
                                       QStringLiteral("folder ") + home()};
            QStringList walked{keyRowOf(tree)};
            while (walked.size() < expected.size()) {
                QTest::keyClick(tree, Qt::Key_Down);
                walked.append(keyRowOf(tree));
                const QString &row = walked.last();
                if (!row.startsWith(QLatin1String("section")))
                    QTRY_VERIFY2_WITH_TIMEOUT(showsPlaceOf(left, row), qPrintable(row), 30000);
                QCOMPARE(QApplication::focusWidget(), static_cast<QWidget *>(tree));
                const QRect ring = tree->visualRect(tree->keyRow());
                QVERIFY2(tree->viewport()->rect().contains(ring.center()), qPrintable(row));
            }
            QCOMPARE(walked, expected);
            QCOMPARE(settled.window->content()->activePaneView(), left);

            // Back up onto the favourite: Return goes on into its list.
            for (int i = 0; i < 2; ++i)
                QTest::keyClick(tree, Qt::Key_Up);
            QCOMPARE(keyRowOf(tree), QStringLiteral("favorite ") + inHome("Projects"));
            QTRY_VERIFY_WITH_TIMEOUT(lists(left, inHome("Projects/plan.txt")), 30000);
            QTest::keyClick(tree, Qt::Key_Return);
            QTRY_COMPARE(QApplication::focusWidget(), static_cast<QWidget *>(tableOf(left)));
            QTest::keyClick(tableOf(left), Qt::Key_F6);
            QTRY_COMPARE(QApplication::focusWidget(), static_cast<QWidget *>(tree));
            QCOMPARE(keyRowOf(tree), QStringLiteral("favorite ") + inHome("Projects"));

            // Left goes to the section's header and closes it; the arrows pass over what it holds; Right opens it.
            QTest::keyClick(tree, Qt::Key_Left);
            QCOMPARE(keyRowOf(tree), QStringLiteral("section Favorites"));
            QTest::keyClick(tree, Qt::Key_Left);
            QTRY_VERIFY(!tree->isExpanded(tree->keyRow()));
            QTest::keyClick(tree, Qt::Key_Down);
            QCOMPARE(keyRowOf(tree), QStringLiteral("section Folders"));
            QTest::keyClick(tree, Qt::Key_Up);
            QTest::keyClick(tree, Qt::Key_Right);
            QTRY_VERIFY(tree->isExpanded(tree->keyRow()));
            QTest::keyClick(tree, Qt::Key_Right);
            QCOMPARE(keyRowOf(tree), QStringLiteral("favorite ") + inHome("Projects"));
        });
    }

    // F6 takes the keys from the tree to the page of a folder that couldn't
    // be opened, whose Go Up then works from the keyboard; Return in the tree
    // on that folder leaves them in the tree as before.
    void f6TakesTheKeysFromTheTreeToAnErrorPage()
    {
        const auto showTree = [](UserDefaults &defaults) {
            defaults.setValue(PaneSettings::key(PaneSettings::showFolderTreeName, PanePosition::left), true);
            defaults.setValue(ContentView::lastPathKey(PanePosition::left), inHome("Slow"));
        };
        FirstWindowRun::run(showTree, [](Settled &settled) {
            QVERIFY(settled.ready);
            FileBrowserPane *left = paneAt(settled, PanePosition::left);
            const QString locked = inHome("Slow/Inside");
            left->localFileService().setDirectoryReader([locked](const QString &path, bool hidden) {
                return path == locked ? DirectoryListing::Result{{}, EACCES} : DirectoryListing::read(path, hidden);
            });
            QTRY_VERIFY(lists(left, inHome("Slow/inner.txt")) && showsTree(left));
            QTRY_COMPARE(QApplication::focusWidget(), static_cast<QWidget *>(tableOf(left)));
            FolderTreeView *tree = left->folderTree();
            QTRY_VERIFY(tree->sidebarModel().folderIndex(inHome("Slow")).isValid());
            QTest::keyClick(tableOf(left), Qt::Key_F6);
            QTRY_COMPARE(QApplication::focusWidget(), static_cast<QWidget *>(tree));
            QCOMPARE(keyRowOf(tree), QStringLiteral("folder ") + inHome("Slow"));
            QTest::keyClick(tree, Qt::Key_Right);
            QTRY_VERIFY_WITH_TIMEOUT(tree->sidebarModel().folderIndex(locked).isValid(), 30000);
            QTest::keyClick(tree, Qt::Key_Right);
            LocalFileListHost *host = left->localContent();
            QTRY_COMPARE_WITH_TIMEOUT(host->shownState(), host->loadErrorView(), 30000);
            QCOMPARE(left->localFileService().currentPath(), locked);
            QCOMPARE(QApplication::focusWidget(), static_cast<QWidget *>(tree));
            QTest::keyClick(tree, Qt::Key_Return);
            QCoreApplication::processEvents();
            QCOMPARE(QApplication::focusWidget(), static_cast<QWidget *>(tree));

            QTest::keyClick(tree, Qt::Key_F6);
            QTRY_COMPARE(QApplication::focusWidget(), host->loadErrorView());
            // Back and forth, and the page's own Go Up.
            QTest::keyClick(host->loadErrorView(), Qt::Key_F6, Qt::ShiftModifier);
            QTRY_COMPARE(QApplication::focusWidget(), static_cast<QWidget *>(tree));
            QTest::keyClick(tree, Qt::Key_F6);
            QTRY_COMPARE(QApplication::focusWidget(), host->loadErrorView());
            QTest::keyClick(host->loadErrorView(), Qt::Key_Up, Qt::AltModifier);
            QTRY_VERIFY_WITH_TIMEOUT(lists(left, inHome("Slow/inner.txt")), 30000);
            QTRY_COMPARE(QApplication::focusWidget(), static_cast<QWidget *>(tableOf(left)));
        });
    }

    // A connected remote pane's Disconnect shares the pane's stop with its
    // list (F6 goes to it): the other list stays at most four presses away,
    // either way round, with either or both panes remote, with or without the trees.
    void theOtherListIsAFewTabsAwayBesideRemotePanes_data()
    {
        QTest::addColumn<bool>("leftRemote");
        QTest::addColumn<bool>("rightRemote");
        QTest::addColumn<bool>("trees");
        QTest::newRow("left remote") << true << false << false;
        QTest::newRow("right remote") << false << true << false;
        QTest::newRow("both remote, trees") << true << true << true;
    }

    void theOtherListIsAFewTabsAwayBesideRemotePanes()
    {
        QFETCH(bool, leftRemote);
        QFETCH(bool, rightRemote);
        QFETCH(bool, trees);
        const auto showTrees = [trees](UserDefaults &defaults) {
            defaults.setValue(QLatin1String(viewModeKey), QStringLiteral("dualPane"));
            for (PanePosition slot : {PanePosition::left, PanePosition::right})
                defaults.setValue(PaneSettings::key(PaneSettings::showFolderTreeName, slot), trees);
        };
        FirstWindowRun::run(showTrees, [&, this](Settled &settled) {
            QVERIFY(settled.ready);
            FileBrowserPane *left = paneAt(settled, PanePosition::left);
            FileBrowserPane *right = paneAt(settled, PanePosition::right);
            QTRY_VERIFY(lists(left, inHome("notes.txt")) && lists(right, inHome("notes.txt")));
            saveServer(settled, m_peer);
            for (const auto &[pane, remote] : {std::pair{left, leftRemote}, std::pair{right, rightRemote}}) {
                if (!remote)
                    continue;
                connectFromPicker(pane);
                if (QTest::currentTestFailed())
                    return;
                QTRY_VERIFY(pane->statusBar()->disconnectButton()->isVisible());
                QTRY_VERIFY(showsTree(pane) == trees);
            }
            QVERIFY(tabTo(listOf(left)));
            for (const bool backwards : {false, true}) {
                for (FileBrowserPane *to : {right, left}) {
                    const QString far = tooFarByTabs(listOf(to), backwards, to == left ? "left" : "right");
                    QVERIFY2(far.isEmpty(), qPrintable(far));
                }
            }
            // Disconnect is reached from the list with F6, and Tab comes back to it.
            FileBrowserPane *remote = rightRemote ? right : left;
            FileBrowserPane *other = remote == right ? left : right;
            QVERIFY(tabTo(listOf(remote)));
            QWidget *disconnect = remote->statusBar()->disconnectButton();
            for (int i = 0; i < 3 && QApplication::focusWidget() != disconnect; ++i)
                QTest::keyClick(QApplication::focusWidget(), Qt::Key_F6);
            QCOMPARE(QApplication::focusWidget(), disconnect);
            QVERIFY(tabTo(listOf(other)));
            const int back = tabsTo(disconnect, true);
            QVERIFY2(back >= 1 && back <= 4, qPrintable(QString::number(back)));
        });
    }

    // Return and Enter on the focused Disconnect close the pane's connection, as Space does.
    void returnOnDisconnectDisconnects()
    {
        FirstWindowRun::run([](UserDefaults &) {}, [this](Settled &settled) {
            QVERIFY(settled.ready);
            FileBrowserPane *right = paneAt(settled, PanePosition::right);
            saveServer(settled, m_peer);
            QPushButton *disconnect = right->statusBar()->disconnectButton();
            const std::shared_ptr<RemoteConnectionManaging> sessions
                = right->connections()->manager(RemoteConnectionType::sftp);
            QVERIFY(sessions);
            for (const Qt::Key key : {Qt::Key_Return, Qt::Key_Enter}) {
                if (right->isRemote()) {
                    // Connected again from the keyboard: Return on the picker's row.
                    QTRY_COMPARE(QApplication::focusWidget(),
                                 static_cast<QWidget *>(right->connectionPicker()->savedConnections()->rows().first()));
                    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Return);
                    QTRY_VERIFY(showsRemoteTable(right));
                    QTRY_COMPARE(QApplication::focusWidget(), static_cast<QWidget *>(remoteTableOf(right)));
                } else {
                    connectFromPicker(right);
                    if (QTest::currentTestFailed())
                        return;
                }
                QTRY_VERIFY(disconnect->isVisible());
                QTest::keyClick(QApplication::focusWidget(), Qt::Key_F6);
                QTRY_COMPARE(QApplication::focusWidget(), static_cast<QWidget *>(disconnect));
                QTRY_COMPARE(sessions->openSessionCount(), 1);
                QTest::keyClick(disconnect, key, key == Qt::Key_Enter ? Qt::KeypadModifier : Qt::NoModifier);
                QTRY_VERIFY(right->connectionPicker() && right->connectionPicker()->isVisible());
                QVERIFY(!right->state()->currentBackend());
                QTRY_COMPARE(sessions->openSessionCount(), 0);
            }
        });
    }

    // A path typed key by key into a remote pane's field as fast typing
    // goes, 20 ms a key: every key asks for a completion, which lists the
    // folders on the way where "\xFE" may stand for the byte, and the next
    // key stops it. The connection's sessions never run out, the connection
    // stays, and Return opens the folder typed.
    void aPathTypedFastKeepsTheConnection()
    {
        // z0…z19, each named with the byte 0xFE after its number, each inside the one before.
        QByteArray folder = QFile::encodeName(m_peer.workFolder()) + "/typed fast";
        QVERIFY(::mkdir(folder.constData(), 0755) == 0);
        QString typed = m_peer.workFolder() + QStringLiteral("/typed fast");
        for (int level = 0; level < 20; ++level) {
            folder += "/z" + QByteArray::number(level) + '\xFE';
            QVERIFY(::mkdir(folder.constData(), 0755) == 0);
            typed += QStringLiteral("/z%1\\xFE").arg(level);
        }
        QVERIFY(m_peer.handOver(QFile::decodeName(QFile::encodeName(m_peer.workFolder()) + "/typed fast")));
        FirstWindowRun::run([](UserDefaults &) {}, [&, this](Settled &settled) {
            QVERIFY(settled.ready);
            FileBrowserPane *right = paneAt(settled, PanePosition::right);
            saveServer(settled, m_peer);
            clickSavedConnection(right);
            if (QTest::currentTestFailed())
                return;
            QTRY_VERIFY(showsRemoteTable(right));
            const std::shared_ptr<RemoteBackend> backend = right->visibleBackend();
            QVERIFY(backend && backend->isConnected());
            bool lost = false;
            QObject::connect(backend.get(), &RemoteBackend::isConnectedChanged, right,
                             [&lost, backend] { lost = lost || !backend->isConnected(); });

            BreadcrumbBar *bar = right->pathBar();
            QTest::mouseClick(bar->locationArea(), Qt::LeftButton, {}, bar->locationArea()->rect().topRight() - QPoint(5, -5));
            QTRY_COMPARE(QApplication::focusWidget(), static_cast<QWidget *>(bar->pathField()));
            QTest::keyClick(bar->pathField(), Qt::Key_A, Qt::ControlModifier);
            QTest::keyClick(bar->pathField(), Qt::Key_Backspace);
            QTest::keyClicks(bar->pathField(), typed, Qt::NoModifier, 20);
            QCOMPARE(bar->pathField()->text(), typed);
            QVERIFY(!lost);
            QTest::keyClick(bar->pathField(), Qt::Key_Return);
            const std::shared_ptr<RemoteFileService> service = right->state()->remoteFileService();
            QTRY_COMPARE_WITH_TIMEOUT(service->currentPath(), NativePath::decode(folder), 60000);
            QVERIFY(!bar->isEditing());
            QVERIFY(!lost);
            QVERIFY(backend->isConnected());
            QCOMPARE(right->visibleBackend(), backend);
        });
    }

    // Typed key by key into a local pane, waiting at each key for what the
    // field offers, through "d\xFE": the field offers the empty twin of the
    // four characters, typed over, and the path goes on through the twin of
    // the byte, which holds the rest.
    void aPathTypedKeyByKeyGoesThroughTheTwinNotOffered()
    {
        // "d\xFE" of the four characters, empty, beside "d" and the byte.
        const QByteArray base = QFile::encodeName(inHome("twins"));
        const auto tidy = qScopeGuard([&base] { std::filesystem::remove_all(base.constData()); });
        QVERIFY(::mkdir(base.constData(), 0755) == 0 && ::mkdir((base + "/d\\xFE").constData(), 0755) == 0);
        QByteArray folder = base + "/d\xFE";
        QVERIFY(::mkdir(folder.constData(), 0755) == 0);
        for (int level = 0; level < 2; ++level) {
            folder += "/x\xFE";
            QVERIFY(::mkdir(folder.constData(), 0755) == 0);
        }
        const QString typed = inHome("twins") + QStringLiteral("/d\\xFE/x\\xFE/x\\xFE");
        FirstWindowRun::run([](UserDefaults &) {}, [&](Settled &settled) {
            QVERIFY(settled.ready);
            FileBrowserPane *left = paneAt(settled, PanePosition::left);
            QTRY_VERIFY(lists(left, inHome("notes.txt")));
            BreadcrumbBar *bar = left->pathBar();
            PathCompletionField *field = bar->pathField();
            QTest::mouseClick(bar->locationArea(), Qt::LeftButton, {}, bar->locationArea()->rect().topRight() - QPoint(5, -5));
            QTRY_COMPARE(QApplication::focusWidget(), static_cast<QWidget *>(field));
            QTest::keyClick(field, Qt::Key_A, Qt::ControlModifier);
            QTest::keyClick(field, Qt::Key_Backspace);
            const QString twin = inHome("twins") + QStringLiteral("/d\\xFE");
            bool offeredATwin = false;
            for (const QChar key : typed) {
                QTest::keyClicks(field, QString(key));
                QTRY_VERIFY(!field->isCompleting());
                const std::optional<PathCompletionField::Offer> &offer = field->offer();
                offeredATwin = offeredATwin || (offer && offer->whole == twin && offer->typed != twin);
            }
            // The fault this guards against needs the offer on the way.
            QVERIFY(offeredATwin);
            QCOMPARE(field->text(), typed);
            QTest::keyClick(field, Qt::Key_Return);
            // The open ends with the field closed, or marked as refused.
            QTRY_VERIFY(!bar->isEditing() || bar->pathIsInvalid());
            QVERIFY2(!bar->pathIsInvalid(), qPrintable(bar->failureText()));
            QCOMPARE(left->localFileService().currentPath(), NativePath::decode(folder));
        });
    }

    // A window too narrow for the whole toolbar folds its last controls into
    // the toolbar's » and the keys still reach everything: the stop Tab
    // reaches is always a control that is drawn (the » stands in for the
    // control the arrows left folded), Return on the » opens it with the keys
    // on the first control it held, the arrows reach those, and the keys leaving fold them away again.
    void theToolbarsOverflowKeepsEveryControlReachable()
    {
        FirstWindowRun::run([](UserDefaults &) {}, [](Settled &settled) {
            QVERIFY(settled.ready);
            MainWindow *window = settled.window;
            FileBrowserPane *left = paneAt(settled, PanePosition::left);
            QTRY_VERIFY(lists(left, inHome("notes.txt")));
            QTRY_COMPARE(QApplication::focusWidget(), static_cast<QWidget *>(tableOf(left)));
            QWidget *workspaces = window->workspacesControl();
            QVERIFY(workspaces && workspaces->isVisible());
            auto *overflow = window->toolbar()->findChild<QToolButton *>(QStringLiteral("qt_toolbar_ext_button"));
            QVERIFY(overflow);

            // The stop moved by the arrows onto Workspaces, then the window narrowed until it folds.
            QVERIFY(tabTo(window->homeButton(), true));
            QTest::keyClick(window->homeButton(), Qt::Key_End);
            for (int i = 0; i < 12 && QApplication::focusWidget() != workspaces; ++i)
                QTest::keyClick(QApplication::focusWidget(), Qt::Key_Left);
            QCOMPARE(QApplication::focusWidget(), workspaces);
            QVERIFY(tabTo(tableOf(left)));
            // Narrowed until Workspaces folds, as far as a small screen at a large scale lets a window go.
            const QSize wide = window->size();
            window->content()->setMinimumSize(0, 0);
            window->setMinimumSize(0, 0);
            for (int width = window->toolbar()->sizeHint().width(); workspaces->isVisibleTo(window) && width > 100; width -= 20) {
                window->resize(width, wide.height());
                QTRY_COMPARE(window->width(), width);
            }
            QVERIFY(!workspaces->isVisibleTo(window));
            QTRY_VERIFY(overflow->isVisible());
            const auto toolbarStops = [window] {
                QList<QWidget *> stops;
                for (QWidget *control : window->toolbar()->findChildren<QWidget *>()) {
                    if ((control->focusPolicy() & Qt::TabFocus) && control->isEnabled())
                        stops.append(control);
                }
                return stops;
            };
            // One stop, drawn: the » holding the control the arrows left.
            QTRY_COMPARE(toolbarStops(), QList<QWidget *>{overflow});
            for (const bool backwards : {false, true}) {
                QVERIFY2(tabTo(overflow, backwards), backwards ? "Shift+Tab" : "Tab");
                QVERIFY(tabTo(tableOf(left), backwards));
            }

            // Return opens it: the keys on the first control it held, the arrows on to the rest.
            QVERIFY(tabTo(overflow));
            QTest::keyClick(overflow, Qt::Key_Return);
            QTRY_VERIFY(overflow->isChecked() && workspaces->isVisible());
            QWidget *firstFolded = QApplication::focusWidget();
            QVERIFY(firstFolded != overflow && window->toolbar()->isAncestorOf(firstFolded));
            QVERIFY(firstFolded->isVisible());
            for (int i = 0; i < 12 && QApplication::focusWidget() != workspaces; ++i)
                QTest::keyClick(QApplication::focusWidget(), Qt::Key_Right);
            QCOMPARE(QApplication::focusWidget(), workspaces);
            QVERIFY2(toolbarStops() == QList<QWidget *>{workspaces}, qPrintable(names(toolbarStops())));

            // Tab leaves the toolbar and folds it again; the » holds the stop once more.
            QTest::keyClick(workspaces, Qt::Key_Tab);
            QTRY_VERIFY(!overflow->isChecked() && !workspaces->isVisible());
            QTRY_COMPARE(toolbarStops(), QList<QWidget *>{overflow});
            // Widened again, the » that last had the keys is gone: the stop goes to the first control.
            QVERIFY(tabTo(overflow, true));
            window->resize(wide);
            QTRY_VERIFY(workspaces->isVisible() && !overflow->isVisible());
            QTRY_COMPARE(toolbarStops(), QList<QWidget *>{window->homeButton()});
        });
    }

    // Tab goes from the toolbar through the left pane, path bar first, then
    // through the right one, and never back and forth between them; the
    // same after a pane went remote and back.
    void tabFollowsTheLayout()
    {
        FirstWindowRun::run([](UserDefaults &) {}, [](Settled &settled) {
            QVERIFY(settled.ready);
            FileBrowserPane *left = paneAt(settled, PanePosition::left);
            FileBrowserPane *right = paneAt(settled, PanePosition::right);
            QTRY_COMPARE(QApplication::focusWidget(), static_cast<QWidget *>(tableOf(left)));
            const auto walk = [&settled, left, right]() -> QString {
                settled.window->homeButton()->setFocus(Qt::TabFocusReason);
                // Where each press lands: t(oolbar), L(eft) or R(ight), with the path bars marked.
                QString places;
                QWidget *start = QApplication::focusWidget();
                for (int i = 0; i < 120; ++i) {
                    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
                    QWidget *now = QApplication::focusWidget();
                    if (now == start)
                        break;
                    if (left->pathBar()->isAncestorOf(now))
                        places += u'l';
                    else if (left->isAncestorOf(now))
                        places += u'L';
                    else if (right->pathBar()->isAncestorOf(now))
                        places += u'r';
                    else if (right->isAncestorOf(now))
                        places += u'R';
                    else
                        places += u't';
                }
                // Runs of one place, in order.
                QString runs;
                for (const QChar place : places) {
                    if (runs.isEmpty() || runs.back() != place)
                        runs += place;
                }
                return runs;
            };
            // The toolbar is one stop, where the round starts and ends.
            QCOMPARE(walk(), QStringLiteral("lLrR"));
            // Its arrows reach each of its shown buttons, in the order they are drawn.
            QToolBar *toolbar = settled.window->toolbar();
            QList<QWidget *> buttons;
            for (ToolbarButton *button : toolbar->findChildren<ToolbarButton *>()) {
                if (button->isVisible() && button->isEnabled())
                    buttons.append(button);
            }
            std::sort(buttons.begin(), buttons.end(), [toolbar](const QWidget *a, const QWidget *b) {
                return a->mapTo(toolbar, QPoint(0, 0)).x() < b->mapTo(toolbar, QPoint(0, 0)).x();
            });
            const QList<QWidget *> walked = walkRow(settled.window->homeButton());
            QVERIFY2(walked == buttons, qPrintable(names(walked) + QStringLiteral(" / ") + names(buttons)));
            // The home page hides the button the arrows left the stop on: Tab finds another.
            QTest::keyClick(QApplication::focusWidget(), Qt::Key_Left);
            QCOMPARE(QApplication::focusWidget(), static_cast<QWidget *>(settled.window->hiddenFilesToggle()));
            settled.window->content()->setShowHome(true);
            QTRY_VERIFY(!settled.window->hiddenFilesToggle()->isVisible());
            QVERIFY(tabTo(settled.window->homeButton()));
            QTest::keyClick(settled.window->homeButton(), Qt::Key_Return);
            QTRY_VERIFY(!settled.window->content()->showHome());
            QTRY_VERIFY(lists(left, inHome("notes.txt")));
            // The breadcrumbs and the location are reached too.
            QVERIFY(tabTo(left->pathBar()->locationArea()));

            left->switchToRemote();
            QTRY_VERIFY(left->connectionPicker() && left->connectionPicker()->isVisible());
            left->switchToLocal();
            QTRY_VERIFY(lists(left, inHome("notes.txt")));
            QCOMPARE(walk(), QStringLiteral("lLrR"));
        });
    }
    // The tiles of the connection picker are one stop, walked with the
    // arrows; Return on each opens its sheet with the keys in Name, so a name
    // typed at once is kept.
    void theNewConnectionTilesAreOneStopAndTheirSheetsTakeTheName()
    {
        // A synced Drive folder, so the Drive tile's sheet shows its form whichever sheet that is.
        const QString driveFolder = inHome("Library/CloudStorage/GoogleDrive-ann@example.com");
        QVERIFY(QDir().mkpath(driveFolder));
        const auto removed = qScopeGuard([] { QDir(inHome("Library")).removeRecursively(); });
        FirstWindowRun::run([](UserDefaults &) {}, [](Settled &settled) {
            QVERIFY(settled.ready);
            FileBrowserPane *left = paneAt(settled, PanePosition::left);
            FileBrowserPane *right = paneAt(settled, PanePosition::right);
            QTRY_VERIFY(lists(left, inHome("notes.txt")));
            QTRY_COMPARE(QApplication::focusWidget(), static_cast<QWidget *>(tableOf(left)));
            right->switchToRemote();
            RemoteContentView *picker = nullptr;
            QTRY_VERIFY((picker = right->connectionPicker()) && picker->isVisible());
            const QList<ConnectionTypeButton *> tiles = picker->tiles();
            QCOMPARE(tiles.size(), 3);
            QVERIFY(tabTo(tiles.first()));
            const QList<QWidget *> walked = walkRow(tiles.first());
            QCOMPARE(walked, QList<QWidget *>(tiles.cbegin(), tiles.cend()));
            QTest::keyClick(QApplication::focusWidget(), Qt::Key_Left);
            QCOMPARE(QApplication::focusWidget(), static_cast<QWidget *>(tiles.at(1)));
            // Tab leaves the row, and Shift+Tab comes back to the tile it left.
            pressTab();
            QVERIFY2(!walked.contains(QApplication::focusWidget()), qPrintable(names({QApplication::focusWidget()})));
            pressTab(true);
            QCOMPARE(QApplication::focusWidget(), static_cast<QWidget *>(tiles.at(1)));

            const auto nameOf = [](QDialog *sheet) -> QLineEdit * {
                if (auto *sftp = qobject_cast<SFTPConnectionSheet *>(sheet))
                    return sftp->nameField();
                if (auto *s3 = qobject_cast<S3ConnectionSheet *>(sheet))
                    return s3->nameField();
                if (auto *drive = qobject_cast<GoogleDriveConnectionSheet *>(sheet))
                    return drive->nameField();
                if (auto *synced = qobject_cast<GoogleDriveDesktopConnectionSheet *>(sheet))
                    return synced->nameField();
                return nullptr;
            };
            QTest::keyClick(QApplication::focusWidget(), Qt::Key_Home);
            for (ConnectionTypeButton *tile : tiles) {
                QCOMPARE(QApplication::focusWidget(), static_cast<QWidget *>(tile));
                QTest::keyClick(tile, Qt::Key_Return);
                QPointer<QDialog> sheet;
                QTRY_VERIFY((sheet = picker->openSheet()) && sheet->isActiveWindow());
                QLineEdit *name = nameOf(sheet);
                QVERIFY2(name, sheet->metaObject()->className());
                QTest::keyClicks(QApplication::focusWidget(), QStringLiteral("Mine"));
                QVERIFY2(name->text().endsWith(QStringLiteral("Mine")),
                         qPrintable(QString::fromLatin1(sheet->metaObject()->className()) + QStringLiteral(": \"")
                                    + name->text() + QStringLiteral("\", the keys on ")
                                    + names({QApplication::focusWidget()})));
                QTest::keyClick(QApplication::focusWidget(), Qt::Key_Escape);
                QTRY_VERIFY(!sheet || !sheet->isVisible());
                QTRY_COMPARE(QApplication::focusWidget(), static_cast<QWidget *>(tile));
                QTest::keyClick(tile, Qt::Key_Right);
            }
        });
    }

    // Every stop of the Tab chain is drawn inside the window at its
    // narrowest (run also at scale 2 on screens of 720×600 and 560×700,
    // where the window is narrower than two panes side by side). A window too
    // narrow for both shows the pane the keys are in, the other kept as it
    // was, and shows both again once it is wide enough.
    void everyStopIsInsideANarrowWindow()
    {
        FirstWindowRun::run(
            [](UserDefaults &defaults) { defaults.setValue(ContentView::lastPathKey(PanePosition::left), inHome("Projects")); },
            [](Settled &settled) {
                QVERIFY(settled.ready);
                MainWindow *window = settled.window;
                FileBrowserPane *left = paneAt(settled, PanePosition::left);
                FileBrowserPane *right = paneAt(settled, PanePosition::right);
                QTRY_VERIFY(lists(left, inHome("Projects/plan.txt")));
                QTRY_COMPARE(QApplication::focusWidget(), static_cast<QWidget *>(tableOf(left)));
                const QSize wide = window->size();
                window->resize(window->minimumSize());
                QTRY_COMPARE(window->size(), window->minimumSize());
                QTRY_COMPARE(stopsOutside(window), QString());

                // The keys in the right pane, then a window narrower than both
                // panes need (a screen with room for one only has shown one so far).
                window->resize(wide);
                QTRY_COMPARE(window->size(), wide);
                if (wide.width() < 2 * FileBrowserPane::minimumWidth + 1) {
                    QVERIFY(left->isVisible() && !right->isVisible());
                    return;
                }
                QTRY_VERIFY(left->isVisible() && lists(right, inHome("notes.txt")));
                QVERIFY(tabTo(tableOf(right)));
                const int narrow = 2 * FileBrowserPane::minimumWidth - 20;
                window->content()->setMinimumSize(0, 0);
                window->setMinimumSize(0, 0);
                window->resize(narrow, wide.height());
                QTRY_COMPARE(window->width(), narrow);
                QTRY_VERIFY(right->isVisible() && !left->isVisible());
                QCOMPARE(QApplication::focusWidget(), static_cast<QWidget *>(tableOf(right)));
                QCOMPARE(window->content()->activePaneView(), right);
                QTRY_COMPARE(stopsOutside(window), QString());
                QCOMPARE(QApplication::focusWidget(), static_cast<QWidget *>(tableOf(right)));

                // Wide enough again: both, the left one as it was.
                window->resize(wide);
                QTRY_COMPARE(window->size(), wide);
                QTRY_VERIFY(left->isVisible() && right->isVisible());
                QVERIFY(lists(left, inHome("Projects/plan.txt")));
                QCOMPARE(QApplication::focusWidget(), static_cast<QWidget *>(tableOf(right)));
                QTRY_COMPARE(stopsOutside(window), QString());
            });
    }

    // A window too narrow for both panes shows one at a time and says which,
    // over the pane and in the layout switch; F6 past the pane's last part,
    // the strip's arrows, a click on it and the View menu bring the other into
    // view, each pane as it was, the keys going with all but the arrows. The strip is a
    // stop of the Tab chain, ringed while it has the keys. Widening the
    // window shows both again. (Run also at scale 2 on screens of 720×600
    // and 560×700, where the window is that narrow from the start.)
    void theNarrowWindowShowsEitherPane()
    {
        FirstWindowRun::run(
            [](UserDefaults &defaults) { defaults.setValue(ContentView::lastPathKey(PanePosition::right), inHome("Projects")); },
            [](Settled &settled) {
                QVERIFY(settled.ready);
                MainWindow *window = settled.window;
                ContentView *content = window->content();
                FileBrowserPane *left = paneAt(settled, PanePosition::left);
                FileBrowserPane *right = paneAt(settled, PanePosition::right);
                QTRY_VERIFY(lists(left, inHome("notes.txt")));
                QTRY_COMPARE(QApplication::focusWidget(), static_cast<QWidget *>(tableOf(left)));
                const QSize wide = window->size();
                narrowToOnePane(window);
                if (QTest::currentTestFailed())
                    return;
                QTRY_COMPARE(showsAlone(window, PanePosition::left), QString());
                typeName(QStringLiteral("n"));
                QTRY_COMPARE(left->state()->localSelection(), QSet<QString>{inHome("notes.txt")});

                // F6 from the list, the pane's last part: the other pane, with the keys; and back.
                QTest::keyClick(tableOf(left), Qt::Key_F6);
                QTRY_COMPARE(showsAlone(window, PanePosition::right), QString());
                QTRY_VERIFY(lists(right, inHome("Projects/plan.txt")));
                QTRY_COMPARE(QApplication::focusWidget(), static_cast<QWidget *>(tableOf(right)));
                typeName(QStringLiteral("p"));
                QTRY_COMPARE(right->state()->localSelection(), QSet<QString>{inHome("Projects/plan.txt")});
                QTest::keyClick(tableOf(right), Qt::Key_F6, Qt::ShiftModifier);
                QTRY_COMPARE(showsAlone(window, PanePosition::left), QString());
                QTRY_COMPARE(QApplication::focusWidget(), static_cast<QWidget *>(tableOf(left)));
                QCOMPARE(left->localFileService().currentPath(), home());

                // With the tree shown, F6 goes through it first, then on to the
                // other pane (where the pane has room for a tree: the narrowest screen folds it away).
                left->toggleFolderTree();
                ResizableSidebar *sidebar = nullptr;
                QTRY_VERIFY((sidebar = left->findChild<ResizableSidebar *>()) && sidebar->isVisible());
                if (!sidebar->isPanelFolded()) {
                    QTRY_VERIFY(showsTree(left));
                    QTest::keyClick(tableOf(left), Qt::Key_F6, Qt::ShiftModifier);
                    QTRY_COMPARE(QApplication::focusWidget(), static_cast<QWidget *>(left->folderTree()));
                    QTest::keyClick(left->folderTree(), Qt::Key_F6);
                    QTRY_COMPARE(QApplication::focusWidget(), static_cast<QWidget *>(tableOf(left)));
                    QCOMPARE(showsAlone(window, PanePosition::left), QString());
                    QTest::keyClick(tableOf(left), Qt::Key_F6);
                    QTRY_COMPARE(showsAlone(window, PanePosition::right), QString());
                    QTRY_COMPARE(QApplication::focusWidget(), static_cast<QWidget *>(tableOf(right)));
                    // Going back from the other pane lands on the last part: the left list.
                    QTest::keyClick(tableOf(right), Qt::Key_F6, Qt::ShiftModifier);
                    QTRY_COMPARE(showsAlone(window, PanePosition::left), QString());
                    QTRY_COMPARE(QApplication::focusWidget(), static_cast<QWidget *>(tableOf(left)));
                }
                left->toggleFolderTree();
                QTRY_VERIFY(!showsTree(left));

                // The strip: a stop of the Tab chain, ringed while it has the keys.
                ShownPaneSwitch *strip = content->paneSwitch();
                QVERIFY(!ringed(strip));
                QVERIFY(tabTo(strip, true));
                QTRY_VERIFY(ringed(strip));
                QTest::keyClick(strip, Qt::Key_Right);
                QTRY_COMPARE(showsAlone(window, PanePosition::right), QString());
                QCOMPARE(QApplication::focusWidget(), static_cast<QWidget *>(strip));
                QVERIFY(ringed(strip));
                QTest::keyClick(strip, Qt::Key_Return);
                QTRY_COMPARE(QApplication::focusWidget(), static_cast<QWidget *>(tableOf(right)));
                QVERIFY(!ringed(strip));
                // A click on the other segment, as with the pointer.
                QTest::mouseClick(strip, Qt::LeftButton, {}, strip->segmentRect(PanePosition::left).center());
                QTRY_COMPARE(showsAlone(window, PanePosition::left), QString());
                QTRY_COMPARE(QApplication::focusWidget(), static_cast<QWidget *>(tableOf(left)));
                // And the View menu's item, named for the pane it shows.
                QAction *other = window->otherPaneAction();
                QVERIFY(other->isEnabled());
                QCOMPARE(other->text(), QStringLiteral("Show Right Pane"));
                other->trigger();
                QTRY_COMPARE(showsAlone(window, PanePosition::right), QString());
                QTRY_COMPARE(QApplication::focusWidget(), static_cast<QWidget *>(tableOf(right)));
                QCOMPARE(other->text(), QStringLiteral("Show Left Pane"));

                // Wide enough again: both panes, no strip, the switch as it
                // always reads; the keys the strip had go to the pane it showed.
                QVERIFY(tabTo(strip, true));
                window->resize(wide);
                QTRY_COMPARE(window->size(), wide);
                if (wide.width() < 2 * FileBrowserPane::minimumWidth + 1)
                    return;
                QTRY_VERIFY(left->isVisible() && right->isVisible() && !strip->isVisible());
                QVERIFY(!content->paneShownAlone());
                QCOMPARE(window->modeSwitcher()->button(ViewMode::dualPane)->toolTip(), QStringLiteral("Dual Pane"));
                QVERIFY(!other->isEnabled());
                QTRY_COMPARE(QApplication::focusWidget(), static_cast<QWidget *>(tableOf(right)));
                QVERIFY(lists(right, inHome("Projects/plan.txt")));
            });
    }

    // "Open Same Folder in Left Pane" from the right pane of a window that
    // shows one at a time brings the left pane into view showing that folder,
    // with the keys and a Back step; a left pane on a server goes over to its
    // local side, as it does beside the right pane, but in view.
    void openSameFolderBringsTheOtherPaneIntoView_data()
    {
        QTest::addColumn<bool>("remote");
        QTest::newRow("a local pane") << false;
        QTest::newRow("a pane on a server") << true;
    }

    void openSameFolderBringsTheOtherPaneIntoView()
    {
        QFETCH(bool, remote);
        FirstWindowRun::run(
            [](UserDefaults &defaults) { defaults.setValue(ContentView::lastPathKey(PanePosition::right), inHome("Projects")); },
            [this, remote](Settled &settled) {
                QVERIFY(settled.ready);
                MainWindow *window = settled.window;
                FileBrowserPane *left = paneAt(settled, PanePosition::left);
                FileBrowserPane *right = paneAt(settled, PanePosition::right);
                QTRY_VERIFY(lists(left, inHome("notes.txt")));
                QTRY_COMPARE(QApplication::focusWidget(), static_cast<QWidget *>(tableOf(left)));
                narrowToOnePane(window);
                if (remote) {
                    saveServer(settled, m_peer);
                    connectFromPicker(left);
                }
                if (QTest::currentTestFailed())
                    return;
                QTRY_COMPARE(showsAlone(window, PanePosition::left), QString());
                const qsizetype steps = left->localFileService().backHistory().size();

                // F6 goes through the remote pane's status bar buttons on the way.
                for (int presses = 0; presses < 4 && !right->isVisible(); ++presses) {
                    QWidget *holder = QApplication::focusWidget();
                    QVERIFY(holder);
                    QTest::keyClick(holder, Qt::Key_F6);
                    QTRY_VERIFY(QApplication::focusWidget() != holder);
                }
                QTRY_COMPARE(showsAlone(window, PanePosition::right), QString());
                QTRY_VERIFY(lists(right, inHome("Projects/plan.txt")));
                QTRY_COMPARE(QApplication::focusWidget(), static_cast<QWidget *>(tableOf(right)));
                typeName(QStringLiteral("b"));
                QTRY_COMPARE(right->state()->localSelection(), QSet<QString>{inHome("Projects/budget.txt")});
                QTest::keyClick(tableOf(right), Qt::Key_Menu);
                QTRY_VERIFY(openMenu());
                QMenu *menu = openMenu();
                QAction *open = nullptr;
                for (QAction *item : menu->actions()) {
                    if (item->text() == QStringLiteral("Open Same Folder in Left Pane"))
                        open = item;
                }
                if (!open)
                    menu->close();
                QVERIFY(open);
                menu->setActiveAction(open);
                QTest::keyClick(menu, Qt::Key_Return);
                QTRY_VERIFY(!openMenu());

                QTRY_COMPARE(showsAlone(window, PanePosition::left), QString());
                QVERIFY(!left->isRemote());
                QTRY_VERIFY(lists(left, inHome("Projects/plan.txt")));
                QCOMPARE(left->localFileService().currentPath(), inHome("Projects"));
                QCOMPARE(left->localFileService().backHistory().size(), steps + 1);
                QTRY_COMPARE(QApplication::focusWidget(), static_cast<QWidget *>(tableOf(left)));
                typeName(QStringLiteral("d"));
                QTRY_COMPARE(left->state()->localSelection(), QSet<QString>{inHome("Projects/draft.txt")});
            });
    }
};

CORVANTHEL_FIRST_WINDOW_TEST_MAIN(TestWindowKeys)

#include "tst_window_keys.moc"
