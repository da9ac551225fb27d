#include "FirstWindowRun.h"
#include "LogText.h"
#include "PaneDriving.h"
#include "RawFiles.h"
#include "SSHPeer.h"
#include "TestHome.h"

#include "models/EnumText.h"
#include "models/ViewMode.h"
#include "models/ModelContext.h"
#include "models/SFTPConnection.h"
#include "models/SavedRemoteConnection.h"
#include "models/Workspace.h"
#include "platform/NativePath.h"
#include "platform/RecentlyUsedList.h"
#include "platform/StoredPath.h"
#include "services/pane/PaneSettings.h"
#include "services/remote/ConnectionKeychain.h"
#include "services/remote/RemoteBackend.h"
#include "services/sftp/SSHRuntime.h"
#include "views/details/FileDetailsPanel.h"
#include "views/local/FileListView.h"
#include "views/local/FileTableModel.h"
#include "views/local/FileTableView.h"
#include "views/pane/BreadcrumbBar.h"
#include "views/pane/BreadcrumbRow.h"
#include "views/pane/FileBrowserPane.h"
#include "views/pane/PaneActions.h"
#include "views/pane/StatusBar.h"
#include "views/remote/RemoteFileBrowserView.h"
#include "views/remote/RemoteFileTableView.h"
#include "views/sidebar/FolderTreeView.h"
#include "views/sidebar/SidebarModel.h"
#include "views/widgets/SidePanelCard.h"
#include "views/widgets/SidePanelSplitView.h"
#include "views/widgets/ToolbarButton.h"
#include "views/window/LocalFileListHost.h"

#include <QAbstractButton>
#include <QAction>
#include <QApplication>
#include <QDir>
#include <QFile>
#include <QHeaderView>
#include <QLabel>
#include <QPushButton>
#include <QScreen>
#include <QToolButton>
#include <QScrollBar>
#include <QSplitterHandle>
#include <QtGui/qguiapplication_platform.h>

#include <xcb/xcb.h>

#include <array>
#include <cstdlib>

#include <sys/stat.h>

namespace {

using FirstWindowRun::Settled;
using namespace PaneDriving;

// A panel along the screen's right edge, as a desktop's dock is: while it is
// there the window manager takes its width off the screen's free area.
class EdgePanel
{
public:
    explicit EdgePanel(int widthInPixels)
    {
        auto *x11 = qGuiApp->nativeInterface<QNativeInterface::QX11Application>();
        m_connection = x11 ? x11->connection() : nullptr;
        if (!m_connection)
            return;
        const xcb_screen_t *screen = xcb_setup_roots_iterator(xcb_get_setup(m_connection)).data;
        const auto width = uint16_t(widthInPixels);
        m_window = xcb_generate_id(m_connection);
        xcb_create_window(m_connection, XCB_COPY_FROM_PARENT, m_window, screen->root,
                          int16_t(screen->width_in_pixels - width), 0, width, screen->height_in_pixels, 0,
                          XCB_WINDOW_CLASS_INPUT_OUTPUT, screen->root_visual, 0, nullptr);
        const xcb_atom_t dock = atom("_NET_WM_WINDOW_TYPE_DOCK");
        xcb_change_property(m_connection, XCB_PROP_MODE_REPLACE, m_window, atom("_NET_WM_WINDOW_TYPE"), XCB_ATOM_ATOM,
                            32, 1, &dock);
        // Left, right, top, bottom, then the start and end of each along its edge.
        const std::array<uint32_t, 12> strut{0, width, 0, 0, 0, 0, 0, uint32_t(screen->height_in_pixels - 1), 0, 0, 0, 0};
        xcb_change_property(m_connection, XCB_PROP_MODE_REPLACE, m_window, atom("_NET_WM_STRUT_PARTIAL"),
                            XCB_ATOM_CARDINAL, 32, uint32_t(strut.size()), strut.data());
        xcb_change_property(m_connection, XCB_PROP_MODE_REPLACE, m_window, atom("_NET_WM_STRUT"), XCB_ATOM_CARDINAL,
                            32, 4, strut.data());
        xcb_map_window(m_connection, m_window);
        xcb_flush(m_connection);
    }

    ~EdgePanel()
    {
        if (!m_connection)
            return;
        xcb_destroy_window(m_connection, m_window);
        xcb_flush(m_connection);
    }

    EdgePanel(const EdgePanel &) = delete;
    EdgePanel &operator=(const EdgePanel &) = delete;

    bool isShown() const { return m_connection != nullptr; }

private:
    xcb_atom_t atom(const char *name) const
    {
        const xcb_intern_atom_cookie_t cookie = xcb_intern_atom(m_connection, 0, uint16_t(qstrlen(name)), name);
        xcb_intern_atom_reply_t *reply = xcb_intern_atom_reply(m_connection, cookie, nullptr);
        const xcb_atom_t atom = reply ? reply->atom : xcb_atom_t(XCB_ATOM_NONE);
        free(reply);
        return atom;
    }

    xcb_connection_t *m_connection = nullptr;
    xcb_window_t m_window = 0;
};

// A workspace of two local panes, side by side in halves.
void setTwoLocalPanes(Workspace &workspace, const QString &left, const QString &right)
{
    workspace.setViewModeRaw(QStringLiteral("dualPane"));
    workspace.setSplitRatio(0.5);
    workspace.setLeftModeRaw(QStringLiteral("local"));
    workspace.setLeftPath(left);
    workspace.setRightModeRaw(QStringLiteral("local"));
    workspace.setRightPath(right);
}

// The shown sidebar split of a pane (one being replaced is hidden at once).
ResizableSidebar *sidebarOf(FileBrowserPane *pane)
{
    const auto splits = pane->findChildren<ResizableSidebar *>();
    for (ResizableSidebar *split : splits) {
        if (split->isVisible())
            return split;
    }
    return nullptr;
}

bool showsTree(FileBrowserPane *pane, bool remote)
{
    return pane->folderTree() && pane->folderTree()->isVisible() && pane->folderTree()->isRemotePane() == remote;
}

// Whether the commands act on just what the list shows selected.
bool actsOnWhatIsShown(FileBrowserPane *pane)
{
    const FileListView *list = pane->localContent()->list();
    const QSet<QString> shown = list->selection();
    QSet<QString> rows;
    for (const FileItem &item : list->table()->selectedItems())
        rows.insert(item.id);
    return pane->state()->localSelection() == shown && rows == shown
           && pane->actions()->deleteAction()->isEnabled() == !shown.isEmpty()
           && pane->actions()->copyAction()->isEnabled() == !shown.isEmpty();
}

// The part of the Name column the table shows, in pixels.
int shownNameWidth(FileTableView *table)
{
    const QHeaderView *header = table->horizontalHeader();
    const int column = static_cast<FileTableModel *>(table->model())->columnOf(FileTableModel::nameColumn);
    const int left = header->sectionViewportPosition(column);
    const int right = left + header->sectionSize(column);
    return std::min(right, table->viewport()->width()) - std::max(left, 0);
}

// Every row the table shows has a readable name and whole dates and sizes.
QString unreadableRows(FileBrowserPane *pane)
{
    FileTableView *table = tableOf(pane);
    if (!table || !table->isVisible())
        return QStringLiteral("no list shown");
    const auto *model = static_cast<FileTableModel *>(table->model());
    const QHeaderView *header = table->horizontalHeader();
    const double zoom = table->params().zoomLevel;
    if (shownNameWidth(table) < FileTableView::nameColumnMinimum(zoom))
        return QStringLiteral("the name shows %1 px of a table %2 px wide")
            .arg(shownNameWidth(table))
            .arg(table->viewport()->width());
    const int dates = int(std::ceil(FileTableView::modifiedColumnWidth(table->font(), zoom)));
    if (header->sectionSize(model->columnOf(FileTableModel::modifiedColumn)) < dates)
        return QStringLiteral("the dates are cut");
    if (header->sectionSize(model->columnOf(FileTableModel::sizeColumn)) < 96)
        return QStringLiteral("the sizes are cut");
    return {};
}

// The pane's side panels, lists and details that are drawn past the pane's edge or squeezed
// below their least width; empty when everything shows whole.
QString cutPanels(FileBrowserPane *pane)
{
    QList<QWidget *> panels;
    for (SidePanelSplitView *split : pane->findChildren<SidePanelSplitView *>()) {
        if (split->isVisible())
            panels << split->panelCard() << split->content();
    }
    if (FileTableView *table = tableOf(pane))
        panels << table;
    if (FileDetailsPanel *details = pane->localContent()->list()->detailsPanel())
        panels << details;
    QStringList cut;
    for (QWidget *panel : std::as_const(panels)) {
        if (!panel->isVisible())
            continue;
        const QRect placed(panel->mapTo(pane, QPoint(0, 0)), panel->size());
        if (!pane->rect().contains(placed) || panel->width() < panel->minimumWidth())
            cut << QStringLiteral("%1 at %2,%3 %4 wide in a pane %5 wide")
                       .arg(QString::fromLatin1(panel->metaObject()->className()))
                       .arg(placed.x())
                       .arg(placed.y())
                       .arg(placed.width())
                       .arg(pane->width());
    }
    return cut.join(QStringLiteral("; "));
}

// Whether the path bar shows the current folder's name, whole or as much of it as a
// list shows of a name it calls readable, with every button of the bar whole.
QString hiddenCurrentFolder(FileBrowserPane *pane)
{
    const BreadcrumbBar *bar = pane->pathBar();
    for (const ToolbarButton *button : bar->findChildren<ToolbarButton *>()) {
        if (button->isVisible() && !bar->rect().contains(button->geometry()))
            return button->toolTip() + QStringLiteral(" is cut off");
    }
    const QList<QAbstractButton *> segments = bar->breadcrumbs()->segmentButtons();
    if (segments.isEmpty() || !segments.last()->isVisible())
        return QStringLiteral("no current folder");
    const int readable = std::min(segments.last()->sizeHint().width(), FileTableView::nameColumnMinimum(1.0));
    if (segments.last()->width() < readable)
        return QStringLiteral("the current folder shows %1 of %2 px").arg(segments.last()->width()).arg(readable);
    return {};
}

// A picture of the window for the gallery, named for the screen it is on.
void takePicture(MainWindow *shown, const QString &name)
{
    QString dir = qEnvironmentVariable("CORVANTHEL_GALLERY_DIR");
    if (dir.isEmpty())
        dir = QStringLiteral(CORVANTHEL_BINARY_DIR) + QStringLiteral("/gallery");
    QDir().mkpath(dir);
    const QSize screen = shown->screen()->geometry().size() * shown->devicePixelRatioF();
    const QString suffix = QStringLiteral("-%1x%2").arg(screen.width()).arg(screen.height())
                           + (shown->devicePixelRatioF() > 1.0
                                  ? QStringLiteral("@%1x").arg(qRound(shown->devicePixelRatioF()))
                                  : QString());
    shown->grab().save(dir + QLatin1Char('/') + name + suffix + QStringLiteral(".png"));
}

// Drags the divider of the split by dx pixels with the mouse, as a user does.
void dragDivider(SidePanelSplitView *split, int dx)
{
    QSplitterHandle *handle = split->handle(1);
    const QPoint start = handle->mapToGlobal(QPoint(handle->width() / 2, handle->height() / 2));
    // The handle follows the mouse, so each point is taken where the handle is now.
    const auto at = [handle, start](int moved) { return handle->mapFromGlobal(start + QPoint(moved, 0)); };
    QTest::mousePress(handle, Qt::LeftButton, {}, at(0));
    for (int step = 1; step <= 4; ++step)
        QTest::mouseMove(handle, at(dx * step / 4));
    QTest::mouseRelease(handle, Qt::LeftButton, {}, at(dx));
}

// The stored widths of both panes' trees and details panels.
QList<double> storedPanelWidths()
{
    QList<double> widths;
    for (PanePosition slot : {PanePosition::left, PanePosition::right}) {
        widths << UserDefaults::standard().value(PaneSettings::key(PaneSettings::folderTreeWidthName, slot)).toDouble()
               << UserDefaults::standard().value(QStringLiteral("detailsPanelWidth.") + toText(slot)).toDouble();
    }
    return widths;
}

}

// The panes of the window as the user drives them, keyboard first, with
// the window started through the program's own start-up path on a private X
// server with a window manager (real focus), and a real OpenSSH server for
// the remote side.
class TestWindowPanes : public QObject
{
    Q_OBJECT

    SSHPeer m_peer;

private Q_SLOTS:
    void initTestCase()
    {
        qunsetenv("SSH_AUTH_SOCK"); // keys go into an agent of the application's own
        QVERIFY2(m_peer.start(), "the OpenSSH test server must start");
        const QDir dir(home());
        for (const char *name : {"Documents", "Music", "Projects"})
            QVERIFY(dir.mkpath(QString::fromLatin1(name)));
        QVERIFY(write(inHome("notes.txt")));
        QVERIFY(write(inHome("Projects/plan.txt")));
        // Opened earlier, so Recents lists it.
        RecentlyUsedList::noteFileOpened(inHome("Projects/plan.txt"));
        RecentlyUsedList::waitForPendingWrites();
    }

    void cleanupTestCase()
    {
        SSHRuntime::stopOwnAgent();
        m_peer.stop();
    }

    // Recents and the sidebar's folders start with nothing selected, and so
    // does a list built anew: Copy and Delete never act on a row not shown selected.
    void commandsActOnTheSelectionShown()
    {
        FirstWindowRun::run([](UserDefaults &) {}, [](Settled &settled) {
            QVERIFY(settled.ready);
            FileBrowserPane *left = paneAt(settled, PanePosition::left);
            left->localContent()->list()->setSelection({inHome("notes.txt")});
            QVERIFY(left->actions()->deleteAction()->isEnabled());
            QVERIFY(actsOnWhatIsShown(left));

            left->showRecents(); // as the path bar's Recents does
            QTRY_VERIFY(left->localFileService().isShowingRecents() && !left->localFileService().isLoading());
            QVERIFY(left->state()->localSelection().isEmpty());
            QVERIFY(!left->actions()->deleteAction()->isEnabled());
            QVERIFY(!left->actions()->copyAction()->isEnabled());
            QVERIFY(actsOnWhatIsShown(left));

            // What is selected in Recents stays there when the pane goes Back.
            QTRY_VERIFY(!left->localContent()->list()->items().isEmpty());
            left->localContent()->list()->setSelection({left->localContent()->list()->items().first().id});
            QVERIFY(left->actions()->deleteAction()->isEnabled());
            QTest::mouseClick(left->pathBar()->backButton(), Qt::LeftButton);
            QTRY_VERIFY(!left->localFileService().isShowingRecents() && !left->localFileService().isLoading());
            QTRY_VERIFY(actsOnWhatIsShown(left));

            // A folder row of the sidebar opens its folder with nothing selected.
            left->showFolder(inHome("Projects"));
            QTRY_VERIFY(lists(left, inHome("Projects/plan.txt")));
            left->localContent()->list()->setSelection({inHome("Projects/plan.txt")});
            left->toggleFolderTree();
            QTRY_VERIFY(showsTree(left, false));
            FolderTreeView *tree = left->folderTree();
            QTRY_VERIFY(tree->sidebarModel().folderIndex(home()).isValid());
            const QModelIndex row = tree->sidebarModel().folderIndex(home());
            tree->scrollTo(row);
            QTest::mouseClick(tree->viewport(), Qt::LeftButton, {}, tree->visualRect(row).center());
            QTRY_VERIFY(lists(left, inHome("notes.txt")));
            QVERIFY(left->state()->localSelection().isEmpty());
            QVERIFY(actsOnWhatIsShown(left));
        });
    }

    // A workspace that turns a remote pane local, and one that turns it back
    // onto the session it still has open: each side comes with its own tree,
    // and the toggle works on it.
    void aWorkspaceBringsTheTreeOfTheSideItOpens()
    {
        FirstWindowRun::run([](UserDefaults &) {}, [this](Settled &settled) {
            QVERIFY(settled.ready);
            ContentView *content = settled.window->content();
            FileBrowserPane *left = paneAt(settled, PanePosition::left);
            left->toggleFolderTree();
            QTRY_VERIFY(showsTree(left, false));

            SFTPConnection *server = saveServer(settled, m_peer);
            content->openConnectionFromHome(SavedRemoteConnection(server));
            QTRY_VERIFY(left->remoteBrowser() && left->visibleBackend() && left->visibleBackend()->isConnected());
            QTRY_VERIFY(showsTree(left, true));

            Workspace local(QStringLiteral("Local"));
            setTwoLocalPanes(local, inHome("Projects"), home());
            local.setLeftTree(true);
            content->workspaces()->loadWorkspace(local);
            QTRY_VERIFY(!left->isRemote() && showsTree(left, false));
            QTRY_COMPARE(left->folderTree()->currentPath(), inHome("Projects"));
            left->toggleFolderTree();
            QTRY_VERIFY(!left->folderTree());
            left->toggleFolderTree();
            QTRY_VERIFY(showsTree(left, false));

            Workspace remote(QStringLiteral("Remote"));
            remote.setViewModeRaw(QStringLiteral("dualPane"));
            remote.setSplitRatio(0.5);
            remote.setLeftModeRaw(QStringLiteral("remote"));
            remote.setLeftConnectionUUID(server->uuid());
            remote.setLeftPath(m_peer.workFolder());
            remote.setLeftTree(true);
            remote.setRightModeRaw(QStringLiteral("local"));
            remote.setRightPath(home());
            content->workspaces()->loadWorkspace(remote);
            QTRY_VERIFY(left->isRemote() && left->remoteBrowser() && left->remoteBrowser()->isVisible());
            QTRY_VERIFY(showsTree(left, true));
            left->toggleFolderTree();
            QTRY_VERIFY(!left->folderTree());
            left->toggleFolderTree();
            QTRY_VERIFY(showsTree(left, true));
        });
    }

    // The folder under Recents is the pane's folder: a workspace that sets
    // it while the pane shows Recents stores it and logs the change, as
    // every other change of the pane's folder is.
    void theFolderUnderRecentsIsStoredAndLogged()
    {
        FirstWindowRun::run([](UserDefaults &) {}, [](Settled &settled) {
            QVERIFY(settled.ready);
            ContentView *content = settled.window->content();
            FileBrowserPane *left = paneAt(settled, PanePosition::left);
            left->showRecents();
            QTRY_VERIFY(left->localFileService().isShowingRecents());
            const qsizetype from = loggedText().size();

            Workspace recents(QStringLiteral("Recents over Projects"));
            setTwoLocalPanes(recents, inHome("Projects"), home());
            recents.setLeftRecents(true);
            content->workspaces()->loadWorkspace(recents);
            QVERIFY(left->localFileService().isShowingRecents());
            QCOMPARE(left->localFileService().currentPath(), inHome("Projects"));
            const QString key = ContentView::lastPathKey(PanePosition::left);
            QCOMPARE(StoredPath::read(UserDefaults::standard(), key), inHome("Projects"));
            const QStringList lines = settingLinesSince(from);
            QVERIFY2(lines.count(QStringLiteral("Setting changed: ") + key + QStringLiteral(" = ") + inHome("Projects")) == 1,
                     qPrintable(lines.join(u'\n')));
        });
    }

    // The width the user gave the tree in an earlier session survives the
    // tree going away, by its toggle or by a switch of side.
    void theTreeKeepsItsWidth()
    {
        const QString widthKey = PaneSettings::key(PaneSettings::folderTreeWidthName, PanePosition::left);
        FirstWindowRun::run([&widthKey](UserDefaults &defaults) { defaults.setValue(widthKey, 300.0); },
                            [&widthKey](Settled &settled) {
            QVERIFY(settled.ready);
            FileBrowserPane *left = paneAt(settled, PanePosition::left);
            left->toggleFolderTree();
            QTRY_VERIFY(showsTree(left, false) && sidebarOf(left));
            QTRY_COMPARE(sidebarOf(left)->panelWidth(), 300.0);

            left->toggleFolderTree();
            QTRY_VERIFY(!left->folderTree());
            left->toggleFolderTree();
            QTRY_VERIFY(showsTree(left, false) && sidebarOf(left));
            QTRY_COMPARE(sidebarOf(left)->panelWidth(), 300.0);

            left->switchToRemote();
            QTRY_VERIFY(left->isRemote() && !left->folderTree());
            left->switchToLocal();
            QTRY_VERIFY(showsTree(left, false) && sidebarOf(left));
            QTRY_COMPARE(sidebarOf(left)->panelWidth(), 300.0);
            QCOMPARE(UserDefaults::standard().value(widthKey).toDouble(), 300.0);
        });
    }

    // Both panes with their tree and their details panel on a 1600 pixel
    // screen, the panel as wide as an earlier session left it: the panel gives
    // way, and the rows keep a readable name beside whole sizes and dates,
    // in a folder and in Recents.
    void everyRowShowsAReadableName()
    {
        FirstWindowRun::run(
            [](UserDefaults &defaults) {
                for (PanePosition slot : {PanePosition::left, PanePosition::right})
                    defaults.setValue(QStringLiteral("detailsPanelWidth.") + toText(slot), 378.0);
            },
            [](Settled &settled) {
                QVERIFY(settled.ready);
                const QList<FileBrowserPane *> panes{paneAt(settled, PanePosition::left),
                                                     paneAt(settled, PanePosition::right)};
                for (FileBrowserPane *pane : panes) {
                    pane->toggleFolderTree();
                    pane->toggleDetailsPanel();
                }
                for (FileBrowserPane *pane : panes) {
                    QTRY_VERIFY(showsTree(pane, false));
                    QTRY_VERIFY(pane->localContent()->list()->detailsPanel()
                                && pane->localContent()->list()->detailsPanel()->isVisible());
                    QTRY_COMPARE(unreadableRows(pane), QString());
                }
                panes.first()->showRecents();
                QTRY_VERIFY(panes.first()->localFileService().isShowingRecents()
                            && !panes.first()->localFileService().isLoading());
                QTRY_COMPARE(unreadableRows(panes.first()), QString());
            });
        // The panel gave way for the window, which is not the user's choice of width.
        for (PanePosition slot : {PanePosition::left, PanePosition::right})
            QCOMPARE(UserDefaults::standard().value(QStringLiteral("detailsPanelWidth.") + toText(slot)).toDouble(),
                     378.0);
    }

    // Both panes with their tree and details panel in the narrowest window
    // the screen allows: the panels give way down to their least widths, fold
    // away where even those leave no readable name, and nothing is drawn cut
    // off; widening brings back the widths the user chose, and neither the
    // narrowing, nor the widening, nor a quit while narrow stores a width.
    void theNarrowestWindowCutsNothingAndStoresNoWidth()
    {
        const QList<double> chosen{290.0, 400.0, 330.0, 300.0};
        FirstWindowRun::run(
            [&chosen](UserDefaults &defaults) {
                defaults.setValue(QLatin1String(viewModeKey), QStringLiteral("dualPane"));
                int i = 0;
                for (PanePosition slot : {PanePosition::left, PanePosition::right}) {
                    defaults.setValue(PaneSettings::key(PaneSettings::showFolderTreeName, slot), true);
                    defaults.setValue(PaneSettings::key(PaneSettings::showDetailsPanelName, slot), true);
                    defaults.setValue(PaneSettings::key(PaneSettings::folderTreeWidthName, slot), chosen[i++]);
                    defaults.setValue(QStringLiteral("detailsPanelWidth.") + toText(slot), chosen[i++]);
                }
            },
            [&chosen](Settled &settled) {
                QVERIFY(settled.ready);
                const QList<FileBrowserPane *> panes{paneAt(settled, PanePosition::left),
                                                     paneAt(settled, PanePosition::right)};
                // On a small screen the panels may already be folded away for want of room.
                for (FileBrowserPane *pane : panes) {
                    QTRY_VERIFY(sidebarOf(pane));
                    QTRY_VERIFY(pane->localContent()->list()->detailsPanel());
                }
                QTest::qWait(200);
                const QSize wide = settled.window->size();
                QList<double> shownWide;
                for (FileBrowserPane *pane : panes)
                    shownWide << sidebarOf(pane)->panelWidth()
                              << pane->localContent()->list()->inspector()->panelWidth();

                settled.window->resize(settled.window->minimumSize());
                QTRY_COMPARE(settled.window->size(), settled.window->minimumSize());
                QTest::qWait(200);
                takePicture(settled.window, QStringLiteral("narrowest-window-dual-pane"));
                for (FileBrowserPane *pane : panes) {
                    QTRY_COMPARE(unreadableRows(pane), QString());
                    QTRY_COMPARE(cutPanels(pane), QString());
                    QTRY_COMPARE(hiddenCurrentFolder(pane), QString());
                }
                QTest::qWait(100);
                QCOMPARE(storedPanelWidths(), chosen);

                settled.window->resize(wide);
                QTRY_COMPARE(settled.window->size(), wide);
                QList<double> shownAgain;
                for (FileBrowserPane *pane : panes) {
                    QTRY_COMPARE(cutPanels(pane), QString());
                    shownAgain << sidebarOf(pane)->panelWidth()
                               << pane->localContent()->list()->inspector()->panelWidth();
                }
                QCOMPARE(shownAgain, shownWide);
                QCOMPARE(storedPanelWidths(), chosen);

                // And the session ends narrow.
                settled.window->resize(settled.window->minimumSize());
                QTRY_COMPARE(settled.window->size(), settled.window->minimumSize());
                QTest::qWait(100);
            });
        QCOMPARE(storedPanelWidths(), chosen);
    }

    // The usual window, both panes with their tree and details panel, the
    // left tree as wide as an earlier session left it: the tree shows at that
    // width beside a list with a readable name (which scrolls sideways to its
    // other columns) and its details panel, and a drag of its divider holds.
    void theTreeKeepsItsWidthInTheUsualWindow()
    {
        const QString widthKey = PaneSettings::key(PaneSettings::folderTreeWidthName, PanePosition::left);
        FirstWindowRun::run(
            [&widthKey](UserDefaults &defaults) {
                defaults.setValue(QLatin1String(viewModeKey), QStringLiteral("dualPane"));
                for (PanePosition slot : {PanePosition::left, PanePosition::right}) {
                    defaults.setValue(PaneSettings::key(PaneSettings::showFolderTreeName, slot), true);
                    defaults.setValue(PaneSettings::key(PaneSettings::showDetailsPanelName, slot), true);
                }
                defaults.setValue(widthKey, 400.0);
            },
            [&widthKey](Settled &settled) {
                QVERIFY(settled.ready);
                QCOMPARE(settled.window->screen()->geometry().size(), QSize(1600, 1000));
                FileBrowserPane *left = paneAt(settled, PanePosition::left);
                QTRY_VERIFY(sidebarOf(left) && left->localContent()->list()->detailsPanel());
                ResizableSidebar *tree = sidebarOf(left);
                QTRY_COMPARE(tree->panelWidth(), 400.0);
                QVERIFY(left->localContent()->list()->detailsPanel()->isVisible());
                QTRY_COMPARE(unreadableRows(left), QString());
                QCOMPARE(cutPanels(left), QString());

                // Dragged to about 300 (where the mouse lets go), it stays there, and that is the width kept.
                dragDivider(tree, -100);
                QTRY_VERIFY(UserDefaults::standard().value(widthKey).toDouble() != 400.0);
                const double dragged = UserDefaults::standard().value(widthKey).toDouble();
                QVERIFY2(std::abs(dragged - 300.0) <= 8.0, qPrintable(QString::number(dragged)));
                QTest::qWait(200);
                QCOMPARE(tree->panelWidth(), dragged);
                QCOMPARE(unreadableRows(left), QString());
                QCOMPARE(cutPanels(left), QString());
            });
        QVERIFY(std::abs(UserDefaults::standard().value(widthKey).toDouble() - 300.0) <= 8.0);
    }

    // A remote list beside its tree is kept as a local one is: the tree keeps
    // its width in the usual window, and in a narrow one gives way down to its
    // least width before the list loses a readable name, then folds away.
    void theTreeGivesWayToARemoteList()
    {
        FirstWindowRun::run(
            [](UserDefaults &defaults) {
                defaults.setValue(QLatin1String(viewModeKey), QStringLiteral("dualPane"));
                defaults.setValue(PaneSettings::key(PaneSettings::showFolderTreeName, PanePosition::left), true);
                defaults.setValue(PaneSettings::key(PaneSettings::folderTreeWidthName, PanePosition::left), 400.0);
            },
            [this](Settled &settled) {
                QVERIFY(settled.ready);
                FileBrowserPane *left = paneAt(settled, PanePosition::left);
                SFTPConnection *server = saveServer(settled, m_peer);
                settled.window->content()->openConnectionFromHome(SavedRemoteConnection(server));
                QTRY_VERIFY(left->remoteBrowser() && left->visibleBackend() && left->visibleBackend()->isConnected());
                QTRY_VERIFY(showsTree(left, true) && sidebarOf(left));
                ResizableSidebar *split = sidebarOf(left);
                const FileTableBase *table = left->remoteBrowser()->table();
                const QSize wide = settled.window->size();
                QTRY_COMPARE(split->panelWidth(), 400.0);
                QTest::qWait(100);
                const double shownWide = split->panelWidth();

                settled.window->resize(settled.window->minimumSize());
                QTRY_COMPARE(settled.window->size(), settled.window->minimumSize());
                const auto givesWay = [split, table] {
                    return split->content()->width() >= table->nameReadableWidth()
                           || (!split->isPanelFolded() && split->panelWidth() <= split->limits().minWidth);
                };
                QTRY_VERIFY2(givesWay(), qPrintable(QStringLiteral("the tree %1 px beside a list of %2 px that needs %3")
                                                        .arg(split->panelWidth())
                                                        .arg(split->content()->width())
                                                        .arg(table->nameReadableWidth())));
                QVERIFY(split->content()->width() >= table->nameReadableWidth());
                // Widening brings back the width it had.
                settled.window->resize(wide);
                QTRY_COMPARE(split->panelWidth(), shownWide);
            });
        QCOMPARE(UserDefaults::standard()
                     .value(PaneSettings::key(PaneSettings::folderTreeWidthName, PanePosition::left))
                     .toDouble(),
                 400.0);
    }

    // A pane last shown in a folder whose name is not UTF-8 starts there next
    // time, not in the look-alike whose name holds real U+FFFD characters.
    void aFolderNamedInOtherBytesIsWhereThePaneStartsNextTime()
    {
        const QByteArray parent = QFile::encodeName(inHome("Bytes")) + '/';
        const QByteArray raw = parent + "Caf\xe9";
        const QByteArray lookAlike = parent + "Caf\xef\xbf\xbd";
        QVERIFY(QDir().mkpath(inHome("Bytes")));
        QVERIFY(::mkdir(raw.constData(), 0755) == 0 && ::mkdir(lookAlike.constData(), 0755) == 0);
        QVERIFY(RawFiles::write(raw + "/in-raw.txt", "raw") && RawFiles::write(lookAlike + "/in-look-alike.txt", "not"));
        const QString folder = NativePath::decode(raw);
        const QString inside = NativePath::decode(raw + "/in-raw.txt");
        const QString key = ContentView::lastPathKey(PanePosition::left);
        FirstWindowRun::run(
            [key](UserDefaults &defaults) { defaults.setValue(key, inHome("Bytes")); },
            [&folder, &inside](Settled &settled) {
                QVERIFY(settled.ready);
                FileBrowserPane *left = paneAt(settled, PanePosition::left);
                QTRY_VERIFY(lists(left, folder));
                FileTableView *table = tableOf(left);
                const QModelIndex row = table->model()->index(table->tableModel()->rowOfId(folder), 0);
                QTest::mouseDClick(table->viewport(), Qt::LeftButton, {}, table->visualRect(row).center());
                QTRY_VERIFY(lists(left, inside));
            });
        // What the next start reads: the file as written, read afresh through a
        // copy (this process's own settings reader would answer from its cache).
        UserDefaults::standard().flush();
        const QString copy = QStringLiteral("next-start");
        QFile::remove(UserDefaults::domainFilePath(copy));
        QVERIFY(QFile::copy(UserDefaults::standard().filePath(), UserDefaults::domainFilePath(copy)));
        const QVariant stored = UserDefaults::persistentDomain(copy).value(key);
        FirstWindowRun::run([key, stored](UserDefaults &defaults) { defaults.setValue(key, stored); },
                            [&folder, &inside](Settled &settled) {
                                QVERIFY(settled.ready);
                                FileBrowserPane *left = paneAt(settled, PanePosition::left);
                                QCOMPARE(left->localFileService().currentPath(), folder);
                                QTRY_VERIFY(lists(left, inside));
                            });
    }

    // The active pane's list has the keys from the start and after a
    // breadcrumb or Back: typing a name selects it.
    void theListTakesTheKeys()
    {
        FirstWindowRun::run(
            [](UserDefaults &defaults) { defaults.setValue(ContentView::lastPathKey(PanePosition::left), inHome("Projects")); },
            [](Settled &settled) {
            QVERIFY(settled.ready);
            FileBrowserPane *left = paneAt(settled, PanePosition::left);
            QTRY_VERIFY(lists(left, inHome("Projects/plan.txt")));
            QTRY_COMPARE(QApplication::focusWidget(), static_cast<QWidget *>(tableOf(left)));
            typeName(QStringLiteral("plan"));
            QTRY_COMPARE(left->state()->localSelection(), QSet<QString>{inHome("Projects/plan.txt")});

            // The home folder's breadcrumb, clicked.
            QAbstractButton *homeCrumb = nullptr;
            for (QAbstractButton *button : left->pathBar()->breadcrumbs()->segmentButtons()) {
                if (button->text() == QFileInfo(home()).fileName())
                    homeCrumb = button;
            }
            QVERIFY(homeCrumb && homeCrumb->isVisible());
            QTest::mouseClick(homeCrumb, Qt::LeftButton);
            QTRY_VERIFY(lists(left, inHome("notes.txt")));
            QTRY_COMPARE(QApplication::focusWidget(), static_cast<QWidget *>(tableOf(left)));
            typeName(QStringLiteral("notes"));
            QTRY_COMPARE(left->state()->localSelection(), QSet<QString>{inHome("notes.txt")});

            QTest::mouseClick(left->pathBar()->backButton(), Qt::LeftButton);
            QTRY_VERIFY(lists(left, inHome("Projects/plan.txt")));
            QTRY_COMPARE(QApplication::focusWidget(), static_cast<QWidget *>(tableOf(left)));
            typeName(QStringLiteral("plan"));
            QTRY_COMPARE(left->state()->localSelection(), QSet<QString>{inHome("Projects/plan.txt")});
        });
    }

    // A folder that is gone shows its error; the pane's Go Up keys leave it,
    // whether the page has the keys from the start or from a click.
    void goUpLeavesAnErrorPage_data()
    {
        QTest::addColumn<int>("key");
        QTest::addColumn<int>("modifiers");
        QTest::addColumn<bool>("clicksFirst");
        QTest::newRow("Alt+Up at start") << int(Qt::Key_Up) << int(Qt::AltModifier) << false;
        QTest::newRow("Backspace after a click") << int(Qt::Key_Backspace) << int(Qt::NoModifier) << true;
    }

    void goUpLeavesAnErrorPage()
    {
        QFETCH(int, key);
        QFETCH(int, modifiers);
        QFETCH(bool, clicksFirst);
        FirstWindowRun::run(
            [](UserDefaults &defaults) { defaults.setValue(ContentView::lastPathKey(PanePosition::left), inHome("Gone Away")); },
            [=](Settled &settled) {
                QVERIFY(settled.ready);
                FileBrowserPane *left = paneAt(settled, PanePosition::left);
                QCOMPARE(left->localContent()->shownState(), left->localContent()->loadErrorView());
                if (clicksFirst) {
                    // The other pane first, then the error page.
                    QTest::mouseClick(tableOf(paneAt(settled, PanePosition::right))->viewport(), Qt::LeftButton);
                    QTest::mouseClick(left->localContent()->loadErrorView(), Qt::LeftButton);
                }
                QTRY_VERIFY(left->localContent()->isAncestorOf(QApplication::focusWidget()));
                QTest::keyClick(QApplication::focusWidget(), Qt::Key(key), Qt::KeyboardModifiers(modifiers));
                QTRY_COMPARE(left->localFileService().currentPath(), home());
                QTRY_COMPARE(QApplication::focusWidget(), static_cast<QWidget *>(tableOf(left)));
            });
    }

    // The screen's free area shrinking under the window (a panel added on
    // the right, 1024×600 pixels down to 720×600 at scale 2) takes the window
    // inside what is left, with its panes as they were; it was left
    // hanging over the edge until resized by hand.
    void aScreenThatShrinksTakesTheWindowIn()
    {
        FirstWindowRun::run([](UserDefaults &) {}, [](Settled &settled) {
            QVERIFY(settled.ready);
            MainWindow *window = settled.window;
            QScreen *screen = window->screen();
            const QRect before = screen->availableGeometry();
            QVERIFY(before.contains(window->frameGeometry()));
            const int screenPixels = qRound(screen->geometry().width() * screen->devicePixelRatio());
            // As much as takes 1024 pixels down to 720.
            EdgePanel panel(screenPixels * 304 / 1024);
            QVERIFY2(panel.isShown(), "the test needs an X server");
            QTRY_VERIFY(screen->availableGeometry().width() < before.width());
            const QRect area = screen->availableGeometry();
            const auto outside = [window, area] {
                const QRect frame = window->frameGeometry();
                return area.contains(frame) ? QString()
                                            : QStringLiteral("the window at %1,%2 %3x%4 on a free area of %5,%6 %7x%8")
                                                  .arg(frame.x())
                                                  .arg(frame.y())
                                                  .arg(frame.width())
                                                  .arg(frame.height())
                                                  .arg(area.x())
                                                  .arg(area.y())
                                                  .arg(area.width())
                                                  .arg(area.height());
            };
            QTRY_COMPARE(outside(), QString());
            FileBrowserPane *left = paneAt(settled, PanePosition::left);
            QVERIFY(left->isVisible() && lists(left, inHome("notes.txt")));
            QTRY_COMPARE(cutPanels(left), QString());
            takePicture(window, QStringLiteral("window-on-a-shrunk-screen"));
        });
    }

    // The other pane's status bar follows a session opened and closed from the home page.
    void theStatusCountsEverySessionOfTheWindow()
    {
        FirstWindowRun::run([](UserDefaults &) {}, [this](Settled &settled) {
            QVERIFY(settled.ready);
            FileBrowserPane *left = paneAt(settled, PanePosition::left);
            FileBrowserPane *right = paneAt(settled, PanePosition::right);
            right->switchToRemote();
            QTRY_VERIFY(right->statusBar()->connectionLabel()->isVisible());
            QCOMPARE(right->statusBar()->connectionLabel()->text(), QStringLiteral("Not connected"));

            SFTPConnection *server = saveServer(settled, m_peer);
            settled.window->content()->openConnectionFromHome(SavedRemoteConnection(server));
            QTRY_VERIFY(left->visibleBackend() && left->visibleBackend()->isConnected());
            QTRY_VERIFY(right->statusBar()->connectionsButton()->isVisible());
            QCOMPARE(right->statusBar()->connectionsButton()->text(), QStringLiteral("1 connected"));

            left->disconnectBackend();
            QTRY_VERIFY(right->statusBar()->connectionLabel()->isVisible());
            QCOMPARE(right->statusBar()->connectionLabel()->text(), QStringLiteral("Not connected"));
            QVERIFY(!right->statusBar()->connectionsButton()->isVisible());
        });
    }
};

CORVANTHEL_FIRST_WINDOW_TEST_MAIN(TestWindowPanes)

#include "tst_window_panes.moc"
