/*
 * Drives a real sidebar tree view with clicks, key presses and settings, and checks its rows,
 * selection, menus, scrolling and accessibility against a folder tree held in memory. The tests
 * build a Sidebar, which puts a fake provider under a folder service, the view on top of that, and
 * callbacks that log what the view asks for. The loop between tree and pane is closed by hand: a
 * click or key only logs a path, and the test feeds it back as the pane's folder. Folder lists
 * load through coroutines, so what depends on them is awaited, while direct effects are compared
 * at once. Settings are shared by the whole process and are reset after each test.
 */
#include "FakeTreeProvider.h"
#include "ScopedMotion.h"
#include "TestHome.h"

#include "platform/NativePath.h"
#include "platform/UserDefaults.h"
#include "services/pane/FavoritesStore.h"
#include "services/pane/FolderTreeService.h"
#include "views/sidebar/FolderTreeView.h"
#include "views/widgets/FocusRing.h"
#include "views/sidebar/SidebarModel.h"

#include <QAccessible>
#include <QAction>
#include <QApplication>
#include <QDir>
#include <QLineEdit>
#include <QScrollBar>
#include <QSignalSpy>
#include <QStandardPaths>
#include <QVariantAnimation>
#include <QVBoxLayout>

namespace {

// Keys are absolute folder paths and values are the bare names of their subfolders. A folder
// without a key, such as /srv, counts as having none; tests that need more replace the entry
// before the tree first lists that folder.
void fillSampleTree(FakeTreeProvider *provider)
{
    // The order counts: the arrow key tests take "/" as the first root and expect the backup
    // volume as the last row.
    provider->rootPaths = {QStringLiteral("/"), QStringLiteral("/media/ann/Backup")};
    provider->folders = {
        {QStringLiteral("/"), {QStringLiteral("home"), QStringLiteral("srv")}},
        {QStringLiteral("/home"), {QStringLiteral("ann")}},
        {QStringLiteral("/home/ann"), {QStringLiteral(".config"), QStringLiteral("Music"), QStringLiteral("Projects")}},
        {QStringLiteral("/home/ann/Music"), {QStringLiteral("Live")}},
        {QStringLiteral("/media/ann/Backup"), {QStringLiteral("2026")}},
    };
}

// Ejectable roots come from the provider; this one marks the backup volume.
class VolumeTree : public FakeTreeProvider
{
public:
    QCoro::Task<QList<FolderInfo>> roots() override
    {
        co_return markedRoots();
    }
    QList<FolderInfo> markedRoots() const
    {
        QList<FolderInfo> roots;
        // For "/media/ann/Backup" the last section is "Backup"; the same cut on "/" would give an
        // empty name, so the root keeps its path as its name. The last field, which marks a root
        // as ejectable, is true for every root but "/".
        for (const QString &path : rootPaths)
            roots.append(FolderInfo{path, path == QLatin1String("/") ? path : path.section(QLatin1Char('/'), -1), path,
                                    std::nullopt, path != QLatin1String("/")});
        return roots;
    }
};

// Records the keys that the sidebar let through to the widget around it.
class KeyWitness : public QWidget
{
public:
    // Qt hands a key press to the parent when the focused child ignores it, so an entry here means
    // the child did not consume the key. Modifiers are not kept: Shift+Down and Ctrl+Down both
    // appear as Key_Down. The line edit is a child of this widget too, so keys it ignores would
    // land here as well.
    QList<int> keys;

protected:
    void keyPressEvent(QKeyEvent *event) override { keys.append(event->key()); }
};

// One complete sidebar with logs of its callbacks. Member order matters: the service is built from
// the provider, and the window comes after the lists, so it is destroyed first and takes the view
// with it while the lists that the callbacks write to still exist. The window owns the line edit
// and the view; the raw pointers only refer to them.
struct Sidebar
{
    std::shared_ptr<VolumeTree> provider = std::make_shared<VolumeTree>();
    std::shared_ptr<FolderTreeService> tree = std::make_shared<FolderTreeService>(provider);
    std::shared_ptr<FavoritesStore> favorites;
    QStringList navigations;
    QList<FolderTreeItemPtr> ejected;
    int recentsShown = 0;
    KeyWitness window;
    QLineEdit *field = new QLineEdit(&window);
    FolderTreeView *view = nullptr;

    // With remote set, the showRecents callback stays empty and the view is told it is remote;
    // without withEject, the eject callback stays empty. On return the window is active and the
    // roots are loaded, so tests can look up the rows of both roots straight away.
    explicit Sidebar(bool remote = false, bool withEject = true)
    {
        fillSampleTree(provider.get());
        // Counts through the whole run, giving "favorites.test1", "favorites.test2" and so on, so
        // no two sidebars ask for the same favourites, even within one test. Settings, by
        // contrast, are shared between them.
        static int counter = 0;
        favorites = FavoritesStore::shared(QStringLiteral("favorites.test%1").arg(++counter));
        FolderTreeView::Actions actions;
        actions.navigate = [this](const QString &path) { navigations.append(path); };
        // The tests only look at this item's title in the menu, so the action has nothing to do.
        actions.createFolder = [](const FolderTreeItemPtr &) {};
        if (withEject)
            actions.eject = [this](const FolderTreeItemPtr &volume) { ejected.append(volume); };
        if (!remote)
            actions.showRecents = [this] { ++recentsShown; };
        view = new FolderTreeView(tree, favorites, actions, remote, &window);
        auto *layout = new QVBoxLayout(&window);
        layout->addWidget(field);
        layout->addWidget(view);
        window.resize(260, 600);
        window.show();
        window.activateWindow();
        // Key presses and the focus checks depend on the window being active, which the window
        // system grants some time after the request.
        QVERIFY(QTest::qWaitForWindowActive(&window));
        // Blocks until the roots have arrived, while the event loop keeps running.
        QCoro::waitFor(tree->loadRoots());
    }

    // What the sidebar shows, one line per row, indented by level.
    QStringList rows() const
    {
        QStringList lines;
        const std::function<void(const QModelIndex &, int)> walk = [&](const QModelIndex &parent, int depth) {
            for (int row = 0; row < view->model()->rowCount(parent); ++row) {
                const QModelIndex index = view->model()->index(row, 0, parent);
                // Two spaces per level, with the section headers at level 0.
                lines.append(QString(depth * 2, QLatin1Char(' ')) + index.data().toString());
                // The model can still hold rows under a closed parent; they are left out because
                // the user does not see them.
                if (view->isExpanded(index))
                    walk(index, depth + 1);
            }
        };
        walk(QModelIndex(), 0);
        return lines;
    }

    // The pane follows every navigation, as the real pane does.
    void followNavigation()
    {
        // Keys that open nothing add no entry, so calling this after such a key sets the last path
        // again. Before the first navigation there is nothing to follow, and last() needs an
        // entry.
        if (!navigations.isEmpty())
            view->setCurrentPath(navigations.last());
    }

    // The placeholder makes "nothing selected" a plain value that the tests can compare like a
    // path.
    QString selected() const { return tree->selectedPath().value_or(QStringLiteral("<none>")); }

    // The folders the tree holds (every loaded node, shown or collapsed) that have no row
    // of their own in the sidebar's model.
    QStringList foldersWithoutRows() const
    {
        // Rows and nodes are matched by address, not by path: a row that still points at a
        // replaced node does not count as the row of the new node with the same path.
        QSet<const void *> shown;
        const SidebarModel &model = view->sidebarModel();
        for (const QModelIndex &row : model.folderRows(model.sectionIndex(SidebarModel::Section::folders)))
            shown.insert(row.data(SidebarModel::ItemRole).value<void *>());
        QStringList missing;
        const std::function<void(const QList<FolderTreeItemPtr> &)> walk = [&](const QList<FolderTreeItemPtr> &nodes) {
            for (const FolderTreeItemPtr &node : nodes) {
                if (!shown.contains(node.get()))
                    missing.append(node->path());
                // children() is empty until the folder has been listed. The walk goes on below a
                // missing node too, so a lost branch is reported with each of its loaded folders.
                if (node->children())
                    walk(*node->children());
            }
        };
        walk(tree->rootItems());
        return missing;
    }

    // Clicks the centre of the folder's row. The row has to be laid out and scrolled into view,
    // since the point comes from its rectangle in the viewport; item views take their mouse events
    // there, not on the view itself.
    void clickRow(const QString &path) const
    {
        const QModelIndex index = view->sidebarModel().folderIndex(path);
        QVERIFY(index.isValid());
        QTest::mouseClick(view->viewport(), Qt::LeftButton, {}, view->visualRect(index).center());
    }

    // Builds the row's menu, reads the titles and deletes the actions, since menuItems() leaves
    // them to its caller. A separator is listed as a dash so that its position can be compared
    // too.
    QStringList menu(const QModelIndex &index) const
    {
        QStringList titles;
        for (QAction *action : view->menuItems(index)) {
            titles.append(action->isSeparator() ? QStringLiteral("—") : action->text());
            delete action;
        }
        return titles;
    }
};

// Writes to the store that every sidebar in the process reads, so a value outlives the test unless
// cleanup() removes it. A test that sets another key has to add that key to the list there.
void setSetting(const char *key, bool value)
{
    UserDefaults::standard().setValue(QString::fromLatin1(key), value);
}

}

// Each test builds its own Sidebar. What can outlast a test is the settings, which cleanup()
// resets, and the Desktop and Downloads folders on disk, which the first test creates or removes
// as its data rows need.
class SidebarViewTest : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    // Runs after each test and each data row, also when one has failed. Removing the keys, rather
    // than writing true, brings back the defaults that the view itself falls back on.
    void cleanup()
    {
        for (const char *key : {FolderTreeView::showsQuickAccessKey, FolderTreeView::showsDesktopKey,
                                FolderTreeView::showsDownloadsKey, FolderTreeView::quickAccessExpandedKey,
                                FolderTreeView::favoritesExpandedKey, FolderTreeView::foldersExpandedKey})
            UserDefaults::standard().remove(QString::fromLatin1(key));
        // A closed view's selection sync sleeps up to 50 ms before it sees the
        // view is gone; let it end, so no task is left pending when the process exits.
        QTest::qWait(100);
    }

    // The headers column lists all the rows expected while Folders is closed and there are no
    // favourites, so it holds the places inside Quick Access as well as the section headers.
    void sectionsFollowTheSettingsAndTheFavorites_data()
    {
        QTest::addColumn<bool>("remote");
        QTest::addColumn<QStringList>("offSettings");
        QTest::addColumn<QStringList>("missingPlaces");
        QTest::addColumn<QStringList>("headers");
        QTest::newRow("local") << false << QStringList() << QStringList()
                               << QStringList{"Quick Access", "Recents", "Desktop", "Downloads", "Folders"};
        QTest::newRow("remote, whatever the setting says") << true << QStringList() << QStringList() << QStringList{"Folders"};
        QTest::newRow("Quick Access off") << false << QStringList{FolderTreeView::showsQuickAccessKey} << QStringList()
                                          << QStringList{"Folders"};
        QTest::newRow("only Recents") << false
                                      << QStringList{FolderTreeView::showsDesktopKey, FolderTreeView::showsDownloadsKey}
                                      << QStringList() << QStringList{"Quick Access", "Recents", "Folders"};
        QTest::newRow("a home without a Desktop folder") << false << QStringList() << QStringList{"Desktop"}
                                                         << QStringList{"Quick Access", "Recents", "Downloads", "Folders"};
    }
    void sectionsFollowTheSettingsAndTheFavorites()
    {
        QFETCH(bool, remote);
        QFETCH(QStringList, offSettings);
        QFETCH(QStringList, missingPlaces);
        QFETCH(QStringList, headers);
        for (const QString &key : offSettings)
            setSetting(qPrintable(key), false);
        // These folders stay on disk between data rows, so each row puts both into a known state
        // before the view is built: one that an earlier row removed is created again.
        for (const auto location : {QStandardPaths::DesktopLocation, QStandardPaths::DownloadLocation}) {
            QDir place(QStandardPaths::writableLocation(location));
            // dirName() is the last part of the path, such as "Desktop", and that is how the
            // missingPlaces column names it. A place that is already gone passes without a
            // removal.
            if (missingPlaces.contains(place.dirName()))
                QVERIFY(!place.exists() || place.removeRecursively());
            else
                QVERIFY(place.mkpath(QStringLiteral(".")));
        }
        Sidebar sidebar(remote);
        setSetting(FolderTreeView::foldersExpandedKey, false); // only the headers and Quick Access
        // Drops the indentation, because the expected lists hold bare names.
        const auto names = [&sidebar] {
            QStringList trimmed;
            for (const QString &row : sidebar.rows())
                trimmed.append(row.trimmed());
            return trimmed;
        };
        QTRY_COMPARE(names(), headers);

        // Favorites shows only while there are favourites, before Folders.
        sidebar.favorites->add(QStringLiteral("/home/ann/Projects"));
        // Both positions come from the unchanged headers list. With the five local rows, Favorites
        // goes in at 4, just before Folders, and Projects at 5, which gives Downloads, Favorites,
        // Projects, Folders. With only Folders, the positions are 0 and 1.
        QStringList withFavorite = headers;
        withFavorite.insert(headers.size() - 1, QStringLiteral("Favorites"));
        withFavorite.insert(headers.size(), QStringLiteral("Projects"));
        QTRY_COMPARE(names(), withFavorite);
        sidebar.favorites->remove(QStringLiteral("/home/ann/Projects"));
        QTRY_COMPARE(names(), headers);
    }

    // Clicks 4 pixels inside the right edge and later 4 pixels inside the left edge, so that the
    // whole width counts and not just the disclosure arrow or the title.
    void aHeaderTogglesItsSectionAcrossItsWidth()
    {
        Sidebar sidebar;
        const QModelIndex folders = sidebar.view->sidebarModel().sectionIndex(SidebarModel::Section::folders);
        QTRY_VERIFY(sidebar.view->isExpanded(folders));
        QCOMPARE(folders.data(Qt::AccessibleDescriptionRole).toString(), QStringLiteral("Expanded"));
        // Stays valid for the second click: the section closes below its header, and nothing above
        // it changes.
        const QRect header = sidebar.view->visualRect(folders);
        QTest::mouseClick(sidebar.view->viewport(), Qt::LeftButton, {}, QPoint(header.right() - 4, header.center().y()));
        // The setting must be written by the time the click returns, while the view may close the
        // section later. The fallback is true, so a false here can only have been stored.
        QVERIFY(!UserDefaults::standard().boolValue(QString::fromLatin1(FolderTreeView::foldersExpandedKey), true));
        QTRY_VERIFY(!sidebar.view->isExpanded(folders));
        QCOMPARE(folders.data(Qt::AccessibleDescriptionRole).toString(), QStringLiteral("Collapsed"));
        // The header moves while it closes; a click counts again once it has.
        QTRY_VERIFY(!sidebar.view->isAnimatingSection());
        // Every sidebar follows the shared setting.
        Sidebar other;
        // This sidebar was built after the setting was written, so it has to start closed. The
        // click below goes to the first sidebar, and the second must follow while it is already
        // open.
        QTRY_VERIFY(!other.view->isExpanded(other.view->sidebarModel().sectionIndex(SidebarModel::Section::folders)));
        QTest::mouseClick(sidebar.view->viewport(), Qt::LeftButton, {}, QPoint(header.left() + 4, header.center().y()));
        QTRY_VERIFY(other.view->isExpanded(other.view->sidebarModel().sectionIndex(SidebarModel::Section::folders)));
    }

    // The shared rows supply the motion setting to apply and, in moves, whether animation is
    // expected under it.
    void aHeaderAnimatesItsToggleUnlessMotionIsReduced_data() { ScopedMotion::addRows(); }

    void aHeaderAnimatesItsToggleUnlessMotionIsReduced()
    {
        QFETCH(QString, motion);
        QFETCH(bool, moves);
        // Declared before the sidebar, so the setting is in force when the view is built and is
        // lifted only after the view is gone.
        const ScopedMotion scoped(motion);
        Sidebar sidebar;
        const QModelIndex folders = sidebar.view->sidebarModel().sectionIndex(SidebarModel::Section::folders);
        QTRY_VERIFY(sidebar.view->isExpanded(folders));
        const QPoint header = sidebar.view->visualRect(folders).center();
        QTest::mouseClick(sidebar.view->viewport(), Qt::LeftButton, {}, header);
        // Compared without waiting: when motion is allowed, the animation must already run as the
        // click returns, and when it is reduced, it must never have started.
        QCOMPARE(sidebar.view->isAnimatingSection(), moves);
        QTRY_VERIFY(!sidebar.view->isAnimatingSection());
        QVERIFY(!sidebar.view->isExpanded(folders));
        QTest::mouseClick(sidebar.view->viewport(), Qt::LeftButton, {}, header);
        QCOMPARE(sidebar.view->isAnimatingSection(), moves);
        QTRY_VERIFY(sidebar.view->isExpanded(folders));
        // Only the header's own toggle moves: the folders open and close as they are told.
        QVERIFY(!sidebar.view->isAnimated());
    }

    // Following the pane, the tree jumps to the first folder it shows and
    // glides to later ones with the default animation; with motion reduced
    // it jumps every time.
    void laterScrollsGlideUnlessMotionIsReduced_data() { ScopedMotion::addRows(); }

    void laterScrollsGlideUnlessMotionIsReduced()
    {
        QFETCH(QString, motion);
        QFETCH(bool, moves);
        const ScopedMotion scoped(motion);
        Sidebar sidebar;
        QStringList servers;
        // Pads to two digits, from s00 to s59. Sixty rows do not fit in the window, so s50 lies
        // below the first screen and s05 far above it, which makes both moves real scrolls.
        for (int i = 0; i < 60; ++i)
            servers.append(QStringLiteral("s%1").arg(i, 2, 10, QLatin1Char('0')));
        sidebar.provider->folders[QStringLiteral("/srv")] = servers;
        sidebar.provider->folders[QStringLiteral("/srv/s50")] = {QStringLiteral("deep")};
        sidebar.provider->folders[QStringLiteral("/srv/s05")] = {QStringLiteral("near")};
        // The row does not exist until its parent folder has been listed, and a missing or hidden
        // row has an empty rectangle, which counts as not on screen. Only the centre must be
        // inside the viewport, so a row cut at the edge still passes.
        const auto onScreen = [&sidebar](const QString &path) {
            const QModelIndex index = sidebar.view->sidebarModel().folderIndex(path);
            const QRect row = index.isValid() ? sidebar.view->visualRect(index) : QRect();
            return !row.isEmpty() && sidebar.view->viewport()->rect().contains(row.center());
        };
        QVariantAnimation *glide = sidebar.view->scrollAnimation();
        QCOMPARE(glide->duration(), 250);
        // Attached before the first path is set, so that a glide on the first jump would be caught
        // too.
        QSignalSpy glides(glide, &QAbstractAnimation::stateChanged);

        const QString deep = QStringLiteral("/srv/s50/deep");
        sidebar.view->setCurrentPath(deep);
        QTRY_VERIFY(onScreen(deep));
        QVERIFY(sidebar.view->verticalScrollBar()->value() > 0);
        QCOMPARE(glides.count(), 0);

        // Far above, in a folder not yet open.
        const QString near = QStringLiteral("/srv/s05/near");
        sidebar.view->setCurrentPath(near);
        // Waiting for the animation to stop as well makes the count below final; the row can come
        // into view before the glide has ended.
        QTRY_VERIFY(onScreen(near) && glide->state() == QAbstractAnimation::Stopped);
        QCOMPARE(!glides.isEmpty(), moves);
        // The first argument of stateChanged is the new state, so the first change recorded must
        // be the start of a glide.
        if (moves)
            QCOMPARE(glides.first().first().value<QAbstractAnimation::State>(), QAbstractAnimation::Running);
    }

    // The tree with the keys, scrolled away from its folder's row, still
    // shows it has them: the ring goes round the whole tree until the row is back.
    void aTreeScrolledAwayFromItsRowStillShowsItsKeys()
    {
        Sidebar sidebar;
        QStringList servers;
        for (int i = 0; i < 60; ++i)
            servers.append(QStringLiteral("s%1").arg(i, 2, 10, QLatin1Char('0')));
        sidebar.provider->folders[QStringLiteral("/srv")] = servers;
        const QString folder = QStringLiteral("/srv/s50");
        sidebar.view->setCurrentPath(folder);
        sidebar.view->setFocus();
        QTRY_VERIFY(sidebar.view->hasFocus() && sidebar.view->sidebarModel().folderIndex(folder).isValid());
        // Looks for the ring's colour along the left edge of the drawn viewport. A ring round a
        // single row covers only that row's height there, so it does not pass for one round the
        // whole tree.
        const auto ringsTheTree = [&sidebar] {
            const QImage image = sidebar.view->viewport()->grab().toImage();
            const QColor ink = FocusRing::color();
            // Checks the middle half only, which keeps the corners out: for an image 400 pixels
            // high, y runs from 100 to 299. One pixel off the colour is enough to say no; a
            // channel may differ by 12, but not by 13.
            for (int y = image.height() / 4; y < image.height() * 3 / 4; ++y) {
                const QColor pixel = image.pixelColor(0, y);
                if (qAbs(pixel.red() - ink.red()) > 12 || qAbs(pixel.green() - ink.green()) > 12
                    || qAbs(pixel.blue() - ink.blue()) > 12)
                    return false;
            }
            return true;
        };
        const QModelIndex row = sidebar.view->sidebarModel().folderIndex(folder);
        QTRY_VERIFY(sidebar.view->viewport()->rect().contains(sidebar.view->visualRect(row)));
        QVERIFY(!ringsTheTree());
        // Moves the view without touching the selection or the focus, so the only change is that
        // the row with the keys is off screen. grab() draws afresh, so the ring can be checked
        // without waiting for a repaint.
        sidebar.view->verticalScrollBar()->setValue(0);
        QVERIFY(!sidebar.view->viewport()->rect().intersects(sidebar.view->visualRect(row)));
        QVERIFY(ringsTheTree());
        sidebar.view->scrollTo(row);
        QVERIFY(!ringsTheTree());
    }

    // Assistive technology is told which rows are selected: the pane's folder
    // in the tree and among the favourites, or Recents.
    void selectedRowsAreSelectedForAssistiveTechnology()
    {
        Sidebar sidebar;
        sidebar.favorites->add(QStringLiteral("/home/ann/Projects"));
        QAccessibleInterface *tree = QAccessible::queryAccessibleInterface(sidebar.view);
        QVERIFY(tree);
        // Collects the names of the selected cells in the order of the accessible children. A
        // child may be null, and such a child is skipped.
        const auto selectedNames = [tree] {
            QStringList names;
            for (int i = 0; i < tree->childCount(); ++i) {
                QAccessibleInterface *cell = tree->child(i);
                if (cell && cell->state().selected)
                    names.append(cell->text(QAccessible::Name));
            }
            return names;
        };
        sidebar.view->setCurrentPath(QStringLiteral("/home/ann/Projects"));
        // The name is expected twice: once for the favourite and once for the folder's own row in
        // the tree, which can appear only after its parents have loaded.
        QTRY_COMPARE(selectedNames(), (QStringList{QStringLiteral("Projects"), QStringLiteral("Projects")}));
        sidebar.view->setShowingRecents(true);
        QTRY_COMPARE(selectedNames(), QStringList{QStringLiteral("Recents")});
        sidebar.view->setShowingRecents(false);
        QTRY_COMPARE(selectedNames().size(), 2);
    }

    // Checks both directions and that they do not feed each other: a path set by the pane moves
    // the tree without a navigation, and a click in the tree navigates exactly once even after the
    // pane has followed it.
    void theTreeFollowsThePaneAndThePaneTheTree()
    {
        Sidebar sidebar;
        sidebar.view->setCurrentPath(QStringLiteral("/home/ann/Music"));
        QTRY_VERIFY(sidebar.tree->expandedPaths().contains(QStringLiteral("/home/ann/Music")));
        QCOMPARE(sidebar.selected(), QStringLiteral("/home/ann/Music"));
        // Ten spaces are five levels below the section header: /, home, ann, Music and then Live.
        QTRY_VERIFY(sidebar.rows().contains(QStringLiteral("          Live")));
        QVERIFY(sidebar.navigations.isEmpty()); // the pane's own folder is not navigated to again
        QVERIFY(sidebar.view->isRowSelected(sidebar.view->sidebarModel().folderIndex(QStringLiteral("/home/ann/Music"))));

        sidebar.clickRow(QStringLiteral("/home/ann/Projects"));
        QCOMPARE(sidebar.navigations, QStringList{"/home/ann/Projects"});
        QVERIFY(sidebar.view->hasFocus());
        sidebar.followNavigation();
        // Gives the delayed selection sync time to run; if it sent the pane's own folder out
        // again, a second navigation would show up here.
        QTest::qWait(100);
        QCOMPARE(sidebar.navigations.size(), 1);

        // Recents clears the tree's selection; coming back selects the folder again.
        sidebar.view->setShowingRecents(true);
        QTRY_COMPARE(sidebar.selected(), QStringLiteral("<none>"));
        // Recents is the first row inside Quick Access.
        QVERIFY(sidebar.view->isRowSelected(sidebar.view->sidebarModel().index(
            0, 0, sidebar.view->sidebarModel().sectionIndex(SidebarModel::Section::quickAccess))));
        sidebar.view->setShowingRecents(false);
        QTRY_COMPARE(sidebar.selected(), QStringLiteral("/home/ann/Projects"));
        // Coming back from Recents restores the selection on its own and must not ask the pane to
        // navigate.
        QCOMPARE(sidebar.navigations.size(), 1);
    }

    // The arrows walk every row shown as one list, the sections' headers,
    // Quick Access and the folders, and open each place they reach; Left and
    // Right open and close folders and sections.
    void arrowKeysWalkEveryRow()
    {
        // The places of Quick Access would open folders this tree doesn't hold.
        setSetting(FolderTreeView::showsDesktopKey, false);
        setSetting(FolderTreeView::showsDownloadsKey, false);
        Sidebar sidebar;
        sidebar.view->setFocus();
        // Feeds each navigation back after the key, so the pane has caught up before the next key
        // is pressed.
        const auto press = [&](Qt::Key key, Qt::KeyboardModifiers modifiers = {}) {
            QTest::keyClick(sidebar.view, key, modifiers);
            sidebar.followNavigation();
        };
        // Headers and Recents have no folder path, so checks on them go by keyRow() and its kind,
        // while checks on folders can use selected().
        const auto keyRowKind = [&] {
            return SidebarModel::Kind(sidebar.view->keyRow().data(SidebarModel::KindRole).toInt());
        };
        const QModelIndex folders = sidebar.view->sidebarModel().sectionIndex(SidebarModel::Section::folders);
        press(Qt::Key_Up); // nothing selected: the first row, Quick Access's header, which opens nothing
        QCOMPARE(sidebar.view->keyRow(), sidebar.view->sidebarModel().sectionIndex(SidebarModel::Section::quickAccess));
        press(Qt::Key_Up); // at the top: stays, consumed
        QVERIFY(sidebar.window.keys.isEmpty());
        QVERIFY(sidebar.navigations.isEmpty());
        press(Qt::Key_Down);
        QCOMPARE(keyRowKind(), SidebarModel::Kind::recents);
        QCOMPARE(sidebar.recentsShown, 1);
        press(Qt::Key_Down);
        QCOMPARE(sidebar.view->keyRow(), folders);
        press(Qt::Key_Down);
        QCOMPARE(sidebar.selected(), QStringLiteral("/"));
        QCOMPARE(sidebar.navigations, QStringList{"/"});

        press(Qt::Key_Right); // opens /
        // The next Right can enter the first subfolder only once the list is there; until then the
        // key would be consumed without moving.
        QTRY_VERIFY(sidebar.tree->rootItems().first()->children().has_value());
        press(Qt::Key_Right); // into its first folder
        QCOMPARE(sidebar.selected(), QStringLiteral("/home"));
        press(Qt::Key_Down);
        QCOMPARE(sidebar.selected(), QStringLiteral("/srv"));
        press(Qt::Key_Right); // /srv has no subfolders: not consumed
        QCOMPARE(sidebar.window.keys, QList<int>{Qt::Key_Right});
        press(Qt::Key_Down);
        press(Qt::Key_Down); // the last row: stays
        QCOMPARE(sidebar.selected(), QStringLiteral("/media/ann/Backup"));
        press(Qt::Key_Home); // the first row
        QCOMPARE(keyRowKind(), SidebarModel::Kind::section);
        press(Qt::Key_End); // the last row
        QCOMPARE(sidebar.view->keyRow(), sidebar.view->sidebarModel().folderIndex(QStringLiteral("/media/ann/Backup")));

        // Selecting through the service counts as a navigation as well, so this is what adds the
        // second "/home" to the list checked further down.
        sidebar.tree->setSelectedPath(QStringLiteral("/home"));
        sidebar.followNavigation();
        press(Qt::Key_Left); // /home is closed: up to /
        QCOMPARE(sidebar.selected(), QStringLiteral("/"));
        press(Qt::Key_Left); // / is open: closes it
        QVERIFY(!sidebar.tree->expandedPaths().contains(QStringLiteral("/")));
        press(Qt::Key_Left); // a closed root: up to its section's header
        QCOMPARE(sidebar.view->keyRow(), folders);
        press(Qt::Key_Left); // the header closes its section
        QTRY_VERIFY(!sidebar.view->isExpanded(folders));
        QVERIFY(!UserDefaults::standard().boolValue(QString::fromLatin1(FolderTreeView::foldersExpandedKey), true));
        press(Qt::Key_Down); // the last row now: stays
        QCOMPARE(sidebar.view->keyRow(), folders);
        press(Qt::Key_Right); // opens it again
        QTRY_VERIFY(sidebar.view->isExpanded(folders));
        // Still just the one Right from /srv: every other key pressed up to here was consumed,
        // including those at the top and bottom that moved nothing.
        QCOMPARE(sidebar.window.keys, QList<int>{Qt::Key_Right});
        // Headers add no entry. End went back to the backup volume while the pane was still there,
        // so that path appears once. The second "/home" comes from the selection set by the test,
        // and the last "/" from Left.
        QCOMPARE(sidebar.navigations, QStringList({"/", "/home", "/srv", "/media/ann/Backup", "/home", "/"}));

        // Modified arrows pass.
        press(Qt::Key_Down, Qt::ShiftModifier);
        press(Qt::Key_Down, Qt::ControlModifier);
        // Counts the Downs alone, since pressing a key with a modifier also sends the modifier key
        // itself.
        QCOMPARE(sidebar.window.keys.count(Qt::Key_Down), 2);

        // With the focus in another widget the tree hears nothing.
        sidebar.field->setFocus();
        QTest::keyClick(sidebar.field, Qt::Key_Down);
        QCOMPARE(sidebar.selected(), QStringLiteral("/"));

        // Return shows the selected folder again once the pane went elsewhere.
        sidebar.view->setFocus();
        sidebar.view->setCurrentPath(QStringLiteral("/srv"));
        QTRY_COMPARE(sidebar.selected(), QStringLiteral("/srv"));
        sidebar.tree->setSelectedPath(QStringLiteral("/")); // navigates to "/"
        // The path is dropped instead of being fed back, so the pane stays on /srv while "/" is
        // selected; Return has to ask for "/" again in just that state.
        sidebar.navigations.clear();
        press(Qt::Key_Return);
        QCOMPARE(sidebar.navigations, QStringList{"/"});
    }

    // The first Right opens "/" and starts a load that the provider holds back. The second finds
    // the folder open but without a list, so it must neither move nor reach the window. Only the
    // Right pressed after the list has arrived goes to /home.
    void rightOnAFolderStillLoadingIsConsumedAndWaits()
    {
        Sidebar sidebar;
        sidebar.view->setFocus();
        // Must come before the first Right, or the list could arrive before the second key is
        // pressed.
        sidebar.provider->held.insert(QStringLiteral("/"));
        sidebar.tree->setSelectedPath(QStringLiteral("/"));
        QTest::keyClick(sidebar.view, Qt::Key_Right);
        QTest::keyClick(sidebar.view, Qt::Key_Right);
        QCOMPARE(sidebar.selected(), QStringLiteral("/"));
        QVERIFY(sidebar.window.keys.isEmpty());
        sidebar.provider->release(QStringLiteral("/"));
        QTRY_VERIFY(sidebar.tree->rootItems().first()->children().has_value());
        QTest::keyClick(sidebar.view, Qt::Key_Right);
        QCOMPARE(sidebar.selected(), QStringLiteral("/home"));
    }

    void contextMenusOfTheRows()
    {
        Sidebar sidebar;
        const SidebarModel &model = sidebar.view->sidebarModel();
        // For an ejectable volume the menu holds only the eject item, without the favourites and
        // new folder items of other folders.
        QCOMPARE(sidebar.menu(model.folderIndex(QStringLiteral("/media/ann/Backup"))), QStringList{"Eject “Backup”"});
        QCOMPARE(sidebar.menu(model.folderIndex(QStringLiteral("/"))),
                 QStringList({"Add “/” to Favorites", "—", "New Folder in “/”"}));
        // Built anew because menu() has already deleted its actions; these must stay alive until
        // the item has been triggered.
        const QList<QAction *> ejectItems = sidebar.view->menuItems(model.folderIndex(QStringLiteral("/media/ann/Backup")));
        ejectItems.first()->trigger();
        qDeleteAll(ejectItems);
        QCOMPARE(sidebar.ejected.size(), 1);

        // The toggle adds, and the next menu offers to remove.
        QList<QAction *> items = sidebar.view->menuItems(model.folderIndex(QStringLiteral("/")));
        items.first()->trigger();
        qDeleteAll(items);
        QVERIFY(sidebar.favorites->contains(QStringLiteral("/")));
        QCOMPARE(sidebar.menu(model.folderIndex(QStringLiteral("/"))).first(), QStringLiteral("Remove “/” from Favorites"));
        // The Favorites section has a row only because the toggle above added "/", so its first
        // row is that folder.
        const QModelIndex favorite = model.index(0, 0, model.sectionIndex(SidebarModel::Section::favorites));
        QCOMPARE(favorite.data(Qt::ToolTipRole).toString(), QStringLiteral("/"));
        QCOMPARE(sidebar.menu(favorite), QStringList{"Remove from Favorites"});

        // The same volume without an eject callback gets the menu of an ordinary folder.
        Sidebar withoutEject(false, false);
        QCOMPARE(withoutEject.menu(withoutEject.view->sidebarModel().folderIndex(QStringLiteral("/media/ann/Backup"))),
                 QStringList({"Add “Backup” to Favorites", "—", "New Folder in “Backup”"}));
    }

    // A folder whose name is not UTF-8 shows its byte, apart from its look-alike.
    void aNameThatIsNotUtf8ShowsItsBytes()
    {
        Sidebar sidebar;
        // The byte FF cannot occur in UTF-8, so this name has no proper text form; decode() turns
        // it into a string that still stands for that byte.
        const QString raw = NativePath::decode("caf\xff");
        // These three bytes are valid UTF-8 for U+FFFD, the sign usually shown in place of a bad
        // byte. The two folders would therefore look the same if the raw name were shown that way.
        const QString lookAlike = QString::fromUtf8("caf\xef\xbf\xbd");
        sidebar.provider->folders[QStringLiteral("/srv")] = {raw, lookAlike};
        sidebar.view->setCurrentPath(QStringLiteral("/srv/") + raw);
        QTRY_VERIFY(sidebar.view->sidebarModel().folderIndex(QStringLiteral("/srv/") + lookAlike).isValid());
        const QModelIndex rawRow = sidebar.view->sidebarModel().folderIndex(QStringLiteral("/srv/") + raw);
        // The expected text is seven characters long: c, a, f, a backslash, x, F and F. The
        // look-alike is valid text and is shown unchanged.
        QCOMPARE(rawRow.data().toString(), QStringLiteral("caf\\xFF"));
        QCOMPARE(sidebar.view->sidebarModel().folderIndex(QStringLiteral("/srv/") + lookAlike).data().toString(),
                 lookAlike);
        QCOMPARE(sidebar.menu(rawRow).first(), QStringLiteral("Add “caf\\xFF” to Favorites"));
    }

    void everyFolderOfTheTreeKeepsItsRow_data()
    {
        QTest::addColumn<bool>("evictInsteadOfRefresh");
        QTest::newRow("after a refresh") << false;
        QTest::newRow("after the cache dropped the folder") << true;
    }

    // Closes /home with its folders loaded, then either refreshes the tree or loads enough other
    // folders to push /home out of the cache. In both cases every node still in the tree must have
    // a row, before and after /home is opened again.
    void everyFolderOfTheTreeKeepsItsRow()
    {
        QFETCH(bool, evictInsteadOfRefresh);
        Sidebar sidebar;
        const QString home = QStringLiteral("/home");
        if (evictInsteadOfRefresh) {
            QStringList many;
            // Runs up to and including the limit, so there is one subfolder more than
            // maxLoadedChildren; loading each of them is enough to push out older entries.
            for (int i = 0; i <= FolderTreeService::maxLoadedChildren; ++i)
                many.append(QStringLiteral("s%1").arg(i));
            sidebar.provider->folders[QStringLiteral("/srv")] = many;
        }
        sidebar.view->setCurrentPath(QStringLiteral("/home/ann"));
        QTRY_VERIFY(sidebar.view->sidebarModel().folderIndex(QStringLiteral("/home/ann/Music")).isValid());
        // The user closes /home; its loaded folders stay in the tree.
        sidebar.tree->collapse(sidebar.tree->findItem(home));
        QVERIFY(!sidebar.tree->findItem(home)->isExpanded());

        if (evictInsteadOfRefresh) {
            // Loading as many other folders drops /home's children from the cache, not from the tree.
            QCoro::waitFor(sidebar.tree->loadChildren(sidebar.tree->findItem(QStringLiteral("/srv"))));
            // Copies the list, so the loop keeps its own hold on the nodes while the loads change
            // the tree's state.
            const QList<FolderTreeItemPtr> servers = *sidebar.tree->findItem(QStringLiteral("/srv"))->children();
            for (const FolderTreeItemPtr &server : servers)
                QCoro::waitFor(sidebar.tree->loadChildren(server));
        } else {
            QCoro::waitFor(sidebar.tree->refreshExpanded());
        }
        // Comparing with an empty list, rather than testing for emptiness, makes a failure name
        // the folders that lost their rows.
        QCOMPARE(sidebar.foldersWithoutRows(), QStringList());

        // Open the collapsed folder again, then one below it: the folder shown has its row.
        sidebar.tree->expand(sidebar.tree->findItem(home));
        // Opening /home may list it again, so the test lets that finish before it sends the pane
        // further down.
        QTRY_VERIFY(!sidebar.tree->findItem(home)->isLoading());
        sidebar.view->setCurrentPath(QStringLiteral("/home/ann/Music/Live"));
        QTRY_COMPARE(sidebar.selected(), QStringLiteral("/home/ann/Music/Live"));
        QTRY_VERIFY(sidebar.tree->findItem(QStringLiteral("/home/ann/Music"))->isExpanded());
        QCOMPARE(sidebar.foldersWithoutRows(), QStringList());
        const QModelIndex live = sidebar.view->sidebarModel().folderIndex(QStringLiteral("/home/ann/Music/Live"));
        QVERIFY(live.isValid());
        // Drawn, so the arrow keys walk rows the user sees.
        QTRY_VERIFY(sidebar.view->visualRect(live).isValid());
    }

    void aLoadedLeafLosesItsDisclosure()
    {
        Sidebar sidebar;
        sidebar.provider->folders[QStringLiteral("/srv")] = {};
        sidebar.view->setCurrentPath(QStringLiteral("/home/ann"));
        QTRY_VERIFY(sidebar.view->sidebarModel().folderIndex(QStringLiteral("/home/ann/.config")).isValid());
        // Neither folder has been opened in this test. In the sample tree Music has the subfolder
        // Live, while .config has no entry, so only Music may offer to open.
        const QModelIndex music = sidebar.view->sidebarModel().folderIndex(QStringLiteral("/home/ann/Music"));
        const QModelIndex config = sidebar.view->sidebarModel().folderIndex(QStringLiteral("/home/ann/.config"));
        QVERIFY(sidebar.view->model()->hasChildren(music));
        QVERIFY(!sidebar.view->model()->hasChildren(config));
        // A root not loaded yet may have subfolders until it is listed.
        const QModelIndex backup = sidebar.view->sidebarModel().folderIndex(QStringLiteral("/media/ann/Backup"));
        QVERIFY(sidebar.view->model()->hasChildren(backup));
    }
};

// The class is declared in a .cpp with Q_OBJECT, so its generated meta-object code has to be
// included below, after the class; without it the test would not link.
CORVANTHEL_TEST_MAIN_WIDGETS(SidebarViewTest)
#include "tst_sidebar_view.moc"
