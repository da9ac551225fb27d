// The local list over the real file service, as the main window shows it:
// opening folders with the keyboard and the mouse, going up, a drop that
// copies files in, opening a file, the states of a folder being read or
// unreadable, links to folders, the details panel's width, and Recents in a
// home without a recently-used list.
#include "EmptyPath.h"
#include "HeldCalls.h"
#include "ScriptedAlertPresenter.h"
#include "TestHome.h"

#include "models/AppTheme.h"
#include "platform/NotificationHub.h"
#include "platform/DesktopLaunch.h"
#include "platform/FileProbe.h"
#include "platform/RecentlyUsedList.h"
#include "platform/UserDefaults.h"
#include "services/local/DirectoryListing.h"
#include "services/local/FolderSizeManager.h"
#include "services/local/LocalFolderTreeProvider.h"
#include "services/pane/FolderTreeService.h"
#include "views/local/FileTableCommands.h"
#include "views/pane/PaneActions.h"
#include "views/widgets/AppPalette.h"
#include "views/widgets/SidePanelCard.h"
#include "views/widgets/SidePanelSplitView.h"
#include "views/widgets/TableHandler.h"
#include "views/widgets/ThemeController.h"
#include "services/local/LocalFileService.h"
#include "services/pane/BrowserPaneState.h"
#include "views/local/FileListView.h"
#include "views/local/FileTableModel.h"
#include "views/local/FileTableView.h"
#include "views/window/LocalFileListHost.h"
#include "views/widgets/ZoomLevel.h"

#include <QApplication>
#include <QDir>
#include <QLayout>
#include <QAbstractItemModelTester>
#include <QAction>
#include <QHeaderView>
#include <QScrollBar>
#include <QLabel>
#include <QLineEdit>
#include <QMimeData>
#include <QProcess>
#include <QScopeGuard>
#include <QSemaphore>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QThread>

#include <cmath>

#include <sys/stat.h>

class TestLocalListHost : public QObject
{
    Q_OBJECT

private:
    static bool write(const QString &path)
    {
        QFile file(path);
        return file.open(QIODevice::WriteOnly) && file.write("data") == 4;
    }

    static int rowOf(FileListView *list, const QString &path) { return list->table()->tableModel()->rowOfId(path); }

    // The lists a user can see and reach in the host; read before any event
    // loop turn, so a list replaced by a deferred deletion still counts.
    static QList<FileListView *> shownLists(LocalFileListHost &host)
    {
        QList<FileListView *> shown;
        for (FileListView *list : host.findChildren<FileListView *>(Qt::FindDirectChildrenOnly)) {
            if (list->isVisibleTo(&host) || host.layout()->indexOf(list) >= 0)
                shown.append(list);
        }
        return shown;
    }

    static FileItem listed(LocalFileListHost &host, const QString &path)
    {
        for (const FileItem &item : host.list()->items()) {
            if (item.id == path)
                return item;
        }
        return {};
    }

    static void doubleClick(LocalFileListHost &host, const QString &path)
    {
        FileTableView *table = host.list()->table();
        const QPoint row = table->visualRect(table->tableModel()->index(rowOf(host.list(), path), 0)).center();
        QTest::mouseDClick(table->viewport(), Qt::LeftButton, {}, row);
    }

private Q_SLOTS:
    // The window sets the other-pane menu item before its event loop runs; the
    // list takes it in place, and a list that must be rebuilt (Recents) leaves
    // the layout at once instead of waiting for a deferred deletion.
    void exactlyOneListBeforeTheEventLoop()
    {
        QTemporaryDir dir;
        LocalFileListHost host(dir.path());
        FileListView *first = host.list();
        QCOMPARE(shownLists(host), QList<FileListView *>{first});

        QStringList navigated;
        host.setOpenInOtherPane(OpenInOtherPaneAction::forLeftPane([&](const QString &path) { navigated << path; }));
        QCOMPARE(host.list(), first);
        QCOMPARE(shownLists(host), QList<FileListView *>{first});
        QCOMPARE(first->table()->params().openInOtherPane->title, QStringLiteral("Open Same Folder in Right Pane"));
        first->table()->params().openInOtherPane->navigate(dir.path());
        QCOMPARE(navigated, QStringList{dir.path()});

        host.service()->showRecents();
        QVERIFY(host.list() != first);
        QCOMPARE(shownLists(host), QList<FileListView *>{host.list()});
        // The list that left no longer speaks for the pane.
        QVERIFY(host.pane()->localSelection().isEmpty());
        first->setSelection({dir.filePath("gone.txt")});
        QVERIFY(host.pane()->localSelection().isEmpty());
        // The rebuilt list keeps the menu item.
        QCOMPARE(host.list()->table()->params().openInOtherPane->title, QStringLiteral("Open Same Folder in Right Pane"));
    }

    // A folder that cannot be read says why instead of showing an empty
    // folder; once it can be read, the list is back.
    void anUnreadableFolderShowsWhy_data()
    {
        QTest::addColumn<QString>("kind");
        QTest::addColumn<QString>("expected");
        QTest::newRow("missing") << "missing" << "doesn’t exist";
        QTest::newRow("a file") << "file" << "is not a folder";
        QTest::newRow("no permission") << "unreadable" << "you don’t have permission";
    }
    void anUnreadableFolderShowsWhy()
    {
        QFETCH(QString, kind);
        QFETCH(QString, expected);
        QTemporaryDir dir;
        const QString folder = dir.filePath("place");
        if (kind == QLatin1String("file"))
            QVERIFY(write(folder));
        if (kind == QLatin1String("unreadable")) {
            QVERIFY(QDir(dir.path()).mkdir("place") && write(dir.filePath("place/inside.txt")));
            QVERIFY(::chmod(QFile::encodeName(folder).constData(), 0) == 0);
            if (DirectoryListing::read(folder, true).ok()) {
                ::chmod(QFile::encodeName(folder).constData(), 0700);
                QSKIP("permissions do not bind this user");
            }
        }
        LocalFileListHost host(folder);
        host.resize(700, 400);
        host.show();
        QTRY_COMPARE(host.shownState(), host.loadErrorView());
        QVERIFY(host.loadErrorView()->isVisible());
        QVERIFY(!host.list()->isVisible());
        QVERIFY2(host.errorText().contains(expected), qPrintable(host.errorText()));
        QVERIFY(host.errorText().contains(QStringLiteral("“place”")));

        // Readable again: the list shows the folder.
        if (kind == QLatin1String("file"))
            QVERIFY(QFile::remove(folder));
        if (kind != QLatin1String("unreadable"))
            QVERIFY(QDir(dir.path()).mkdir("place") && write(dir.filePath("place/inside.txt")));
        else
            QVERIFY(::chmod(QFile::encodeName(folder).constData(), 0700) == 0);
        callHandler(host.list()->table()->params().onRefresh);
        QTRY_COMPARE(host.shownState(), host.list());
        QTRY_COMPARE(host.list()->items().size(), 1);
        QVERIFY(!host.loadErrorView()->isVisible());
    }

    // While a folder is read the progress indicator stands in for the list;
    // the list comes back as a new list would, sorted by name with no folder
    // size remembered, and keeps the keyboard focus. A folder served from
    // the listing cache keeps the list as it was.
    void aFolderBeingReadShowsProgress()
    {
        QTemporaryDir dir;
        QVERIFY(QDir(dir.path()).mkpath("slow") && write(dir.filePath("slow/a.txt")) && write(dir.filePath("b.txt")));
        LocalFileListHost host(dir.path());
        host.resize(700, 400);
        host.show();
        host.activateWindow();
        QVERIFY(QTest::qWaitForWindowActive(&host));
        QTRY_COMPARE(host.list()->items().size(), 2);
        QCOMPARE(host.shownState(), host.list());
        const FileSortOrder byDate{FileSortField::modified, false};
        host.list()->setSortOrder(byDate);
        host.list()->sizeManager()->setSize(1234, dir.filePath("slow"));
        host.list()->table()->setFocus();

        auto gate = std::make_shared<QSemaphore>();
        host.service()->setDirectoryReader([gate](const QString &path, bool hidden) {
            gate->acquire();
            return DirectoryListing::read(path, hidden);
        });
        doubleClick(host, dir.filePath("slow"));
        QTRY_COMPARE(host.shownState(), host.loadingView());
        QVERIFY(host.loadingView()->isVisible());
        QVERIFY(!host.list()->isVisible());
        gate->release();
        QTRY_COMPARE(host.shownState(), host.list());
        QTRY_COMPARE(host.list()->items().size(), 1);
        QCOMPARE(host.list()->currentFolder(), std::optional<QString>(dir.filePath("slow")));
        const std::optional<FileSortOrder> byName = FileSortOrder{FileSortField::name, true};
        QCOMPARE(host.list()->sortOrder(), byName);
        const QHeaderView *header = host.list()->table()->horizontalHeader();
        QCOMPARE(header->sortIndicatorSection(),
                 host.list()->table()->tableModel()->columnOf(QStringLiteral("name")));
        QCOMPARE(header->sortIndicatorOrder(), Qt::AscendingOrder);
        QVERIFY(host.list()->sizeManager()->sizes().isEmpty());
        QVERIFY(host.list()->table()->hasFocus());

        // Back to the folder already read: no progress, the list stays as the user left it.
        host.list()->setSortOrder(byDate);
        host.list()->sizeManager()->setSize(1234, dir.filePath("slow"));
        gate->release(100); // a reread in the background must not wait
        QCoro::waitFor(host.service()->goBack());
        QTRY_COMPARE(host.list()->currentFolder(), std::optional<QString>(dir.path()));
        QCOMPARE(host.list()->sortOrder(), std::optional<FileSortOrder>(byDate));
        QCOMPARE(host.list()->sizeManager()->sizes().value(dir.filePath("slow")), 1234);
    }

    // Go Up selects the folder just left; Show in Enclosing Folder leaves
    // Recents for the item's folder with the item selected and a way back.
    void goingUpAndToTheEnclosingFolderSelectWhereTheUserCameFrom()
    {
        QTemporaryDir dir;
        QVERIFY(QDir(dir.path()).mkpath("inner/deeper") && write(dir.filePath("top.txt"))
                && write(dir.filePath("inner/report.txt")));
        LocalFileListHost host(dir.filePath("inner/deeper"));
        host.resize(700, 400);
        host.show();
        QTRY_COMPARE(host.shownState(), host.list());

        QTest::keyClick(host.list()->table(), Qt::Key_Backspace);
        QTRY_COMPARE(host.service()->currentPath(), dir.filePath("inner"));
        QTRY_COMPARE(host.pane()->localSelection(), QSet<QString>{dir.filePath("inner/deeper")});
        QCOMPARE(host.list()->selection(), QSet<QString>{dir.filePath("inner/deeper")});
        QCOMPARE(host.list()->table()->selectedItems().size(), 1);
        QCOMPARE(host.list()->table()->selectedItems().first().id, dir.filePath("inner/deeper"));

        // At the root nothing is left, so nothing is selected.
        host.service()->pushHistory(HistoryEntry::folder(QStringLiteral("/")));
        QCoro::waitFor(host.service()->navigate(QStringLiteral("/")));
        QTRY_COMPARE(host.list()->currentFolder(), std::optional<QString>(QStringLiteral("/")));
        QTest::keyClick(host.list()->table(), Qt::Key_Backspace);
        QTRY_VERIFY(!host.service()->isLoading());
        QCOMPARE(host.service()->currentPath(), QStringLiteral("/"));
        QVERIFY(host.pane()->localSelection().isEmpty());

        host.service()->pushHistory(HistoryEntry::recents());
        host.service()->showRecents();
        QVERIFY(host.list()->isRecents());
        QVERIFY(!host.list()->table()->params().onNavigateUp);
        const auto show = host.list()->table()->params().onShowInEnclosingFolder;
        QVERIFY(show);
        show(FileItem::fromPath(dir.filePath("inner/report.txt")));
        QTRY_COMPARE(host.service()->currentPath(), dir.filePath("inner"));
        QVERIFY(!host.service()->isShowingRecents());
        QVERIFY(!host.list()->isRecents());
        QTRY_COMPARE(host.list()->selection(), QSet<QString>{dir.filePath("inner/report.txt")});
        QCOMPARE(host.pane()->localSelection(), QSet<QString>{dir.filePath("inner/report.txt")});
        QCOMPARE(host.service()->backHistory().last(), HistoryEntry::recents());
        QVERIFY(!host.list()->table()->params().onShowInEnclosingFolder);
    }

    // A folder renamed in the list stays open in the tree under its new
    // name, and the list's own refresh reads the tree's branch again.
    void renameAndRefreshKeepTheTreeInStep()
    {
        QTemporaryDir dir;
        QVERIFY(QDir(dir.path()).mkpath("old/child"));
        LocalFileListHost host(dir.path());
        auto tree = std::make_shared<FolderTreeService>(std::make_shared<LocalFolderTreeProvider>(false));
        host.pane()->setFolderTreeService(tree);
        QCoro::waitFor(tree->loadRoots());
        QCoro::waitFor(tree->reveal(dir.filePath("old")));
        QVERIFY(tree->expandedPaths().contains(dir.filePath("old")));
        host.resize(700, 400);
        host.show();
        host.activateWindow();
        QVERIFY(QTest::qWaitForWindowActive(&host));
        QTRY_COMPARE(host.list()->items().size(), 1);

        FileTableView *table = host.list()->table();
        table->beginRename(listed(host, dir.filePath("old")));
        QTRY_VERIFY(qobject_cast<QLineEdit *>(QApplication::focusWidget()));
        auto *field = qobject_cast<QLineEdit *>(QApplication::focusWidget());
        field->selectAll();
        QTest::keyClicks(field, QStringLiteral("new"));
        QTest::keyClick(field, Qt::Key_Return);
        QTRY_VERIFY(QFileInfo(dir.filePath("new/child")).isDir());
        QTRY_VERIFY(tree->findItem(dir.filePath("new")));
        QVERIFY(tree->expandedPaths().contains(dir.filePath("new")));
        QTRY_VERIFY(!tree->findItem(dir.filePath("old")));

        // A folder made behind the list's back joins the tree at the list's refresh.
        QVERIFY(QDir(dir.path()).mkdir("made"));
        callHandler(host.list()->table()->params().onRefresh);
        QTRY_VERIFY(tree->findItem(dir.filePath("made")));
        QTRY_COMPARE(host.list()->items().size(), 2);
    }

    // A link to a folder is listed and opened as a folder; a link to a file
    // and a dangling link stay files. Copying the link copies the link, and
    // its folder is never measured through it.
    void linksToFoldersOpenAsFolders_data()
    {
        QTest::addColumn<QString>("name");
        QTest::addColumn<bool>("opensAsFolder");
        QTest::addColumn<bool>("isLink");
        QTest::addColumn<QString>("kind");
        QTest::addColumn<QString>("size");
        QTest::newRow("folder") << "real" << true << false << "Folder" << "--";
        QTest::newRow("link to a folder") << "to-real" << true << true << "Folder" << "--";
        QTest::newRow("link to a file") << "to-file.txt" << false << true << FileItem::make("x.txt", "x.txt", false, 0, {}).kindDescription() << "";
        QTest::newRow("dangling link") << "nowhere" << false << true << "Document" << "";
    }
    void linksToFoldersOpenAsFolders()
    {
        QFETCH(QString, name);
        QFETCH(bool, opensAsFolder);
        QFETCH(bool, isLink);
        QFETCH(QString, kind);
        QFETCH(QString, size);
        QTemporaryDir dir;
        QVERIFY(QDir(dir.path()).mkpath("real/inside") && write(dir.filePath("file.txt")));
        QVERIFY(QFile::link(dir.filePath("real"), dir.filePath("to-real")));
        QVERIFY(QFile::link(dir.filePath("file.txt"), dir.filePath("to-file.txt")));
        QVERIFY(QFile::link(dir.filePath("gone"), dir.filePath("nowhere")));

        const FileItem fromPath = FileItem::fromPath(dir.filePath(name));
        QCOMPARE(fromPath.opensAsFolder(), opensAsFolder);
        QCOMPARE(fromPath.isSymbolicLink, isLink);
        QCOMPARE(fromPath.isDirectory, opensAsFolder && !isLink); // a link itself is never a folder to walk
        QCOMPARE(fromPath.kindDescription(), kind);
        if (!size.isEmpty())
            QCOMPARE(fromPath.formattedSize(), size);

        LocalFileListHost host(dir.path());
        host.resize(800, 400);
        host.show();
        host.activateWindow();
        QVERIFY(QTest::qWaitForWindowActive(&host));
        QTRY_COMPARE(host.list()->items().size(), 5);
        const FileItem item = listed(host, dir.filePath(name));
        QCOMPARE(item, fromPath); // the listing and a single read agree
        const QModelIndex nameCell = host.list()->table()->tableModel()->index(rowOf(host.list(), item.id), 0);
        const auto decoration = nameCell.data(Qt::DecorationRole).value<QIcon>();
        // A folder's icon, not the icon of the kind of file its name suggests.
        const QModelIndex fileCell = host.list()->table()->tableModel()->index(rowOf(host.list(), dir.filePath("file.txt")), 0);
        const QImage fileIcon = fileCell.data(Qt::DecorationRole).value<QIcon>().pixmap(20).toImage();
        if (opensAsFolder)
            QVERIFY(!decoration.isNull() && decoration.pixmap(20).toImage() != fileIcon);
        // Folders, links to them included, come first in the name order.
        const QList<FileItem> sorted = host.list()->sortedItems();
        QCOMPARE(sorted.at(0).name, QStringLiteral("real"));
        QCOMPARE(sorted.at(1).name, QStringLiteral("to-real"));
        if (!opensAsFolder)
            return;

        // Not measured through the link: no size command, nothing calculated.
        host.list()->setSelection({item.id});
        const QList<QAction *> menu = host.list()->table()->commands()->menuAt(
            host.list()->table()->visualRect(nameCell).center());
        for (QAction *action : menu) // owned as a shown menu in the window would own them
            if (action && !action->parent())
                action->setParent(&host);
        bool offersSize = false;
        for (const QAction *action : menu)
            offersSize = offersSize || (action && action->text().startsWith(QStringLiteral("Calculate")));
        QCOMPARE(offersSize, !isLink);
        if (!isLink)
            return;
        host.list()->sizeManager()->calculateSize(item);
        QVERIFY(!host.list()->sizeManager()->calculating().contains(item.id));

        // Copied and pasted, the link stays a link.
        QVERIFY(QDir(dir.path()).mkdir("copies"));
        host.pane()->setLocalSelection({item.id});
        host.actions()->copyAction()->trigger();

        // A double click opens it in the pane, as the folder it leads to.
        doubleClick(host, item.id);
        QTRY_COMPARE(host.service()->currentPath(), item.id);
        QTRY_VERIFY(rowOf(host.list(), dir.filePath("to-real/inside")) >= 0);

        host.service()->pushHistory(HistoryEntry::folder(dir.filePath("copies")));
        QCoro::waitFor(host.service()->navigate(dir.filePath("copies")));
        QTRY_VERIFY(host.actions()->pasteAction()->isEnabled());
        host.actions()->pasteAction()->trigger();
        QTRY_VERIFY(QFileInfo(dir.filePath("copies/to-real")).isSymLink());
        QCOMPARE(QFileInfo(dir.filePath("copies/to-real")).symLinkTarget(), dir.filePath("real"));
    }

    // The details panel beside the list keeps the pane's width setting: read
    // at the start, written when the divider moves, reset by a double click,
    // and carried over to a rebuilt list.
    void theDetailsPanelKeepsItsWidth()
    {
        QTemporaryDir dir;
        QVERIFY(write(dir.filePath("a.txt")));
        UserDefaults::standard().setValue(QStringLiteral("detailsPanelWidth.single"), 333.0);
        LocalFileListHost host(dir.path());
        host.setShowDetailsPanel(true);
        host.resize(1000, 400);
        host.show();
        QVERIFY(QTest::qWaitForWindowExposed(&host));
        ResizableInspector *inspector = host.list()->inspector();
        QVERIFY(inspector);
        QTRY_COMPARE(inspector->panelWidth(), 333.0);
        QCOMPARE(inspector->limits().minWidth, 220.0);
        QCOMPARE(inspector->limits().maxWidth, 460.0);

        inspector->setSizes({1000 - 400 - inspector->handleWidth(), 400});
        inspector->syncWidth();
        QTRY_COMPARE(UserDefaults::standard().doubleValue(QStringLiteral("detailsPanelWidth.single"), 0), 400.0);
        inspector->onDividerDoubleClick();
        QCOMPARE(inspector->panelWidth(), 280.0);
        QCOMPARE(UserDefaults::standard().doubleValue(QStringLiteral("detailsPanelWidth.single"), 0), 280.0);

        UserDefaults::standard().setValue(QStringLiteral("detailsPanelWidth.single"), 300.0);
        host.service()->showRecents(); // a new list
        QVERIFY(host.list()->inspector() && host.list()->inspector() != inspector);
        QTRY_COMPARE(host.list()->inspector()->panelWidth(), 300.0);
        QVERIFY(host.list()->inspector()->panelCard()->isVisibleTo(host.list()));

        // As narrow as a pane beside the folder tree in half of a 1600-pixel
        // window: the list still has room for a readable name, so the panel
        // keeps its width and the list scrolls sideways for its other columns.
        host.service()->pushHistory(HistoryEntry::folder(dir.path()));
        QCoro::waitFor(host.service()->navigate(dir.path()));
        host.resize(580, 400);
        QTRY_COMPARE(host.list()->inspector()->panelWidth(), 300.0);
        // Narrower still: the panel gives way down to its own minimum before
        // the name becomes unreadable; the table keeps whole sizes and dates
        // and a readable name, and scrolls sideways for the rest.
        host.resize(380, 400);
        ResizableInspector *narrowed = host.list()->inspector();
        QTRY_COMPARE(narrowed->panelWidth(), ResizableInspector::inspectorLimits.minWidth);
        FileTableView *table = host.list()->table();
        const QHeaderView *header = table->horizontalHeader();
        const FileTableModel *model = table->tableModel();
        const int dates = int(std::ceil(FileTableView::modifiedColumnWidth(table->font(), 1.0)));
        const int name = model->columnOf(FileTableModel::nameColumn);
        QTRY_COMPARE(header->sectionSize(name), FileTableView::nameColumnMinimum(1.0));
        QCOMPARE(header->sectionSize(model->columnOf(FileTableModel::sizeColumn)), 96);
        QCOMPARE(header->sectionSize(model->columnOf(FileTableModel::modifiedColumn)), dates);
        QVERIFY(header->length() > table->viewport()->width());
        QTRY_VERIFY(table->horizontalScrollBar()->isVisible());
        QCOMPARE(header->sectionViewportPosition(name), 0);

        // Wide again: the name takes the room, nothing scrolls sideways.
        host.resize(1400, 400);
        QTRY_VERIFY(header->sectionSize(name) > FileTableView::nameColumnMinimum(1.0));
        QTRY_VERIFY(!table->horizontalScrollBar()->isVisible());
        QCOMPARE(header->length(), table->viewport()->width());
    }

    // After a theme switch the empty-folder text is drawn in the new theme's
    // ink at once, readable on the new background.
    void aThemeSwitchRedrawsTheEmptyFolderText()
    {
        QTemporaryDir dir;
        ThemeController::instance().apply(AppTheme::dark);
        FileListView list(false, {});
        list.setListing({}, dir.path());
        list.resize(600, 300);
        list.show();
        QVERIFY(QTest::qWaitForWindowExposed(&list));
        QVERIFY(list.emptyStateView()->isVisible());
        ThemeController::instance().apply(AppTheme::light);
        // The window hears of the new palette through its event loop.
        QTRY_COMPARE(list.palette().color(QPalette::Window), QApplication::palette().color(QPalette::Window));

        // Ink and background as drawn: the darkest and the lightest pixel of each label's place.
        const auto contrast = [](const QImage &image) {
            int darkest = 255;
            int lightest = 0;
            for (int y = 0; y < image.height(); ++y) {
                for (int x = 0; x < image.width(); ++x) {
                    const int lightness = image.pixelColor(x, y).lightness();
                    darkest = std::min(darkest, lightness);
                    lightest = std::max(lightest, lightness);
                }
            }
            return std::pair{darkest, lightest};
        };
        const QList<QLabel *> labels = list.emptyStateView()->findChildren<QLabel *>();
        QCOMPARE(labels.size(), 3);

        for (QLabel *label : labels) {
            if (label->text().isEmpty() && label->pixmap().isNull())
                continue; // no symbol of that name here
            const QImage drawn = list.grab(QRect(label->mapTo(&list, QPoint(0, 0)), label->size())).toImage();
            const auto [ink, background] = contrast(drawn);
            // Dark ink on the light background, well apart from it.
            QVERIFY2(background > 200 && background - ink > 80,
                     qPrintable(label->text() + QStringLiteral(": %1 on %2").arg(QString::number(ink), QString::number(background))));
        }
        ThemeController::instance().apply(AppTheme::light);
    }

    void browsesWithKeysAndMouse()
    {
        QTemporaryDir dir;
        QVERIFY(QDir(dir.path()).mkpath("inner/deeper") && write(dir.filePath("inner/file.txt")) && write(dir.filePath("top.txt")));
        LocalFileListHost host(dir.path());
        host.resize(800, 400);
        host.show();
        host.activateWindow();
        QVERIFY(QTest::qWaitForWindowActive(&host));
        QTRY_COMPARE(host.list()->items().size(), 2);
        QCOMPARE(host.list()->currentFolder(), std::optional<QString>(dir.path()));

        FileTableView *table = host.list()->table();
        table->setFocus();
        const QPoint inner = table->visualRect(table->tableModel()->index(rowOf(host.list(), dir.filePath("inner")), 0)).center();
        QTest::mouseClick(table->viewport(), Qt::LeftButton, {}, inner);
        QTest::keyClick(table, Qt::Key_Return);
        QTRY_COMPARE(host.service()->currentPath(), dir.filePath("inner"));
        QTRY_VERIFY(rowOf(host.list(), dir.filePath("inner/deeper")) >= 0);
        QCOMPARE(host.list()->currentFolder(), std::optional<QString>(dir.filePath("inner")));
        QVERIFY(host.service()->canGoBack());

        table = host.list()->table();
        const QPoint deeper
            = table->visualRect(table->tableModel()->index(rowOf(host.list(), dir.filePath("inner/deeper")), 0)).center();
        QTest::mouseDClick(table->viewport(), Qt::LeftButton, {}, deeper);
        QTRY_COMPARE(host.service()->currentPath(), dir.filePath("inner/deeper"));
        QTRY_VERIFY(host.list()->emptyStateView()->isVisible());

        QTest::keyClick(host.list()->table(), Qt::Key_Backspace);
        QTRY_COMPARE(host.service()->currentPath(), dir.filePath("inner"));
        QTest::keyClick(host.list()->table(), Qt::Key_Backspace);
        QTRY_COMPARE(host.service()->currentPath(), dir.path());
        QTRY_VERIFY(rowOf(host.list(), dir.filePath("top.txt")) >= 0);

        host.zoom()->stepBy(+1);
        host.zoom()->stepBy(+1);
        QCOMPARE(host.list()->table()->rowHeight(0), 38); // 32 × 1.2
    }

    void theOpenersVerdictIsShown_data()
    {
        QTest::addColumn<int>("exitCode");
        QTest::addColumn<QString>("reason"); // empty: opened, no alert
        QTest::newRow("opened") << 0 << QString();
        QTest::newRow("no program for the type") << 3 << DesktopLaunch::openerFailureText(3);
        QTest::newRow("the program failed") << 4 << DesktopLaunch::openerFailureText(4);
        QTest::newRow("any other failure") << 1
                                           << QStringLiteral("The desktop couldn’t open it (xdg-open ended with code 1).");
    }

    // xdg-open starts, then ends with a failure: the double-click still tells
    // the user why nothing opened. The opener gets the file's exact name, and
    // a file that opened joins the desktop's recently-used list, as in any
    // file manager; opening a file is not navigating.
    void theOpenersVerdictIsShown()
    {
        QFETCH(int, exitCode);
        QFETCH(QString, reason);
        QTemporaryDir dir;
        const QString name = QStringLiteral("Q3 résumé #1.txt");
        QVERIFY(write(dir.filePath(name)));
        ScriptedAlertPresenter alerts;
        EmptyPath desktop;
        QVERIFY(desktop.addRecorder(QStringLiteral("xdg-open"), exitCode));
        LocalFileListHost host(dir.path());
        host.resize(800, 400);
        host.show();
        QVERIFY(QTest::qWaitForWindowExposed(&host));
        QTRY_COMPARE(host.list()->items().size(), 1);

        FileTableView *table = host.list()->table();
        const QPoint row = table->visualRect(table->tableModel()->index(0, 0)).center();
        QTest::mouseDClick(table->viewport(), Qt::LeftButton, {}, row);
        QTRY_COMPARE(desktop.arguments(QStringLiteral("xdg-open")).size(), 1);
        const QUrl asked = QUrl::fromEncoded(desktop.arguments(QStringLiteral("xdg-open")).first().toLatin1());
        QCOMPARE(asked.toLocalFile(), dir.filePath(name));
        // Only a file that opened joins the recently-used list.
        const auto noted = [&] {
            RecentlyUsedList::waitForPendingWrites();
            for (const auto &bookmark : RecentlyUsedList::read().bookmarks) {
                if (bookmark.path == dir.filePath(name))
                    return true;
            }
            return false;
        };
        QCOMPARE(host.service()->currentPath(), dir.path());
        if (reason.isEmpty()) {
            QTRY_VERIFY(noted());
            QVERIFY(alerts.alerts.isEmpty());
            return;
        }
        QTRY_COMPARE(alerts.alerts.size(), 1);
        QCOMPARE(alerts.alerts.first().messageText, QStringLiteral("Couldn't Open File"));
        QCOMPARE(alerts.alerts.first().informativeText, reason);
        QVERIFY(!noted());
    }

    // A home where no program keeps a recently-used list (a terminal user, a
    // fresh account): the files changed today are in Recents all the same,
    // newest first, under Today.
    void recentsShowsTodaysFilesWithoutARecentlyUsedList()
    {
        RecentlyUsedList::waitForPendingWrites();
        QFile::remove(RecentlyUsedList::defaultFilePath());
        const QString folder = TestHome::path() + QStringLiteral("/Work of today");
        QVERIFY(QDir().mkpath(folder));
        // Each file is made once the clock has moved on from the one before, so their times differ.
        QDateTime previous;
        const auto writeAfterThePrevious = [&previous](const QString &path) {
            if (previous.isValid())
                QTRY_VERIFY(QDateTime::currentDateTime() > previous.addMSecs(50));
            QVERIFY(write(path));
            previous = QFileInfo(path).lastModified();
        };
        const QString first = folder + QStringLiteral("/first notes.txt");
        const QString second = folder + QStringLiteral("/second report.pdf");
        const QString third = folder + QStringLiteral("/third photo.png");
        for (const QString &path : {first, second, third, first})
            writeAfterThePrevious(path);
        QVERIFY(write(folder + QStringLiteral("/program.o")));

        LocalFileListHost host(folder);
        host.resize(900, 500);
        host.show();
        QVERIFY(QTest::qWaitForWindowExposed(&host));
        host.service()->showRecents();
        // The rows as the table shows them: group titles, and the files of this folder.
        const auto rows = [&host, &folder] {
            QStringList shown;
            const FileTableModel *model = host.list()->table()->tableModel();
            for (int row = 0; row < model->rowCount(); ++row) {
                if (model->isHeaderRow(row))
                    shown << model->data(model->index(row, 0), Qt::DisplayRole).toString();
                else if (model->itemAtRow(row)->id.startsWith(folder + QLatin1Char('/')))
                    shown << model->itemAtRow(row)->name;
            }
            return shown;
        };
        QTRY_COMPARE(rows(), QStringList({QStringLiteral("Today"), QStringLiteral("first notes.txt"),
                                          QStringLiteral("third photo.png"), QStringLiteral("second report.pdf")}));
        QVERIFY(host.list()->isRecents());
    }

    // Home as many systems have it, through a link (a folder above it, or
    // home itself): Recents holds its progress page while the walk of home
    // runs, never "No Recent Files", and then lists the document written
    // today, not the source file changed today nor a folder of old documents
    // copied today with their dates.
    // Items that went to the Trash leave the list by row ranges, in place:
    // batches scattered over a sorted view, a batch after the list was
    // sorted again, one while the folder is read again, and one of items
    // the list doesn't show. The rows stay in step with what is left, the
    // selection stays on the items that stay, and the listing is never
    // copied whole for a batch.
    void aBatchThatLeftLeavesItsRowsInPlace()
    {
        QTemporaryDir dir;
        QDir(dir.path()).mkdir(QStringLiteral("sub"));
        for (int i = 0; i < 60; ++i) {
            QFile file(dir.filePath(QStringLiteral("f%1").arg(i, 2, 10, QLatin1Char('0'))));
            QVERIFY(file.open(QIODevice::WriteOnly));
            // Sizes that scatter the name order.
            file.write(QByteArray((i * 37) % 61 + 1, 'x'));
        }
        LocalFileListHost host(dir.path());
        LocalFileService &service = *host.service();
        QCoro::waitFor(service.loadDirectory());
        FileListView *list = host.list();
        FileTableModel *model = list->table()->tableModel();
        QCOMPARE(model->rowCount(), 61);
        list->setSortOrder(FileSortOrder{FileSortField::size, false});

        QAbstractItemModelTester tester(model, QAbstractItemModelTester::FailureReportingMode::QtTest);
        QSignalSpy removedRuns(model, &QAbstractItemModel::rowsRemoved);
        QSignalSpy resets(model, &QAbstractItemModel::modelReset);
        const auto shownIds = [model] {
            QStringList ids;
            for (int row = 0; row < model->rowCount(); ++row) {
                if (const std::optional<FileItem> item = model->itemAtRow(row))
                    ids.append(item->id);
            }
            return ids;
        };
        const auto listedIds = [&service] {
            QStringList ids;
            for (const FileItem &item : service.items())
                ids.append(item.id);
            return ids;
        };
        const auto selectedIds = [list] {
            QStringList ids;
            for (const FileItem &item : list->table()->selectedItems())
                ids.append(item.id);
            ids.sort();
            return ids;
        };
        QStringList expectedRows = shownIds();
        QStringList expectedListing = listedIds();
        const FileItem *listingData = service.items().constData();
        const auto trash = [&](const QStringList &paths, bool inPlace = true) {
            for (const QString &path : paths) {
                QFile::remove(path);
                expectedRows.removeAll(path);
                expectedListing.removeAll(path);
            }
            Q_EMIT NotificationHub::instance().pathsRemoved(paths);
            QTRY_COMPARE(listedIds(), expectedListing);
            QCOMPARE(shownIds(), expectedRows);
            QCOMPARE(list->items().size(), expectedListing.size());
            if (inPlace)
                QCOMPARE(service.items().constData(), listingData);
        };

        const QString kept1 = dir.filePath(QStringLiteral("f01")), kept2 = dir.filePath(QStringLiteral("f44"));
        host.pane()->setLocalSelection({dir.filePath(QStringLiteral("f03")), kept1, kept2});
        QCOMPARE(selectedIds().size(), 3);

        // Every third item of the listing: runs all over the size order.
        QStringList scattered;
        for (int i = 0; i < 60; i += 3)
            scattered.append(dir.filePath(QStringLiteral("f%1").arg(i, 2, 10, QLatin1Char('0'))));
        const int runsBefore = int(removedRuns.size());
        trash(scattered);
        QVERIFY(removedRuns.size() - runsBefore > 1);
        QCOMPARE(selectedIds(), (QStringList{kept1, kept2}));

        // Sorted again, by name: the next batch goes from that order.
        list->setSortOrder(FileSortOrder{FileSortField::name, true});
        expectedRows = shownIds();
        trash({dir.filePath(QStringLiteral("f10")), dir.filePath(QStringLiteral("f11")),
               dir.filePath(QStringLiteral("f58")), dir.filePath(QStringLiteral("sub"))});
        QCOMPARE(selectedIds(), (QStringList{kept1, kept2}));

        // While the folder is read again: the batch leaves the list at once,
        // and the listing read meanwhile comes without it.
        auto read = std::make_shared<std::atomic<bool>>(false);
        auto release = std::make_shared<std::atomic<bool>>(false);
        service.setDirectoryReader([read, release](const QString &path, bool includeHidden) {
            DirectoryListing::Result listing = DirectoryListing::read(path, includeHidden);
            read->store(true);
            while (!release->load())
                QThread::msleep(5);
            return listing;
        });
        QCoro::Task<> loading = service.loadDirectory();
        QTRY_VERIFY(read->load());
        const QString duringRead = dir.filePath(QStringLiteral("f20"));
        trash({duringRead, dir.filePath(QStringLiteral("f22"))});
        release->store(true);
        QCoro::waitFor(std::move(loading));
        QVERIFY(!listedIds().contains(duringRead));
        QCOMPARE(shownIds().size(), listedIds().size());
        QVERIFY(!shownIds().contains(duringRead));
        listingData = service.items().constData();
        expectedRows = shownIds();
        expectedListing = listedIds();

        // Items the list doesn't show change no row.
        const int runsNow = int(removedRuns.size());
        Q_EMIT NotificationHub::instance().pathsRemoved({dir.filePath(QStringLiteral("never")),
                                                         QDir::cleanPath(dir.path() + QStringLiteral("/../elsewhere"))});
        trash({dir.filePath(QStringLiteral("f25"))});
        QCOMPARE(int(removedRuns.size()), runsNow + 1);

        QCOMPARE(resets.size(), 0);
        QCOMPARE(selectedIds(), (QStringList{kept1, kept2}));
        // What the list worked out stays true: a sort after the batches
        // orders what is left as a fresh listing of it would.
        list->setSortOrder(FileSortOrder{FileSortField::size, true});
        const QStringList resorted = shownIds();
        LocalFileListHost fresh(dir.path());
        QCoro::waitFor(fresh.service()->loadDirectory());
        fresh.list()->setSortOrder(FileSortOrder{FileSortField::size, true});
        QStringList freshIds;
        for (int row = 0; row < fresh.list()->table()->tableModel()->rowCount(); ++row)
            freshIds.append(fresh.list()->table()->tableModel()->itemAtRow(row)->id);
        QCOMPARE(resorted, freshIds);
    }

    void recentsOfAHomeReachedThroughALink_data()
    {
        QTest::addColumn<QString>("link");
        QTest::addColumn<QString>("target");
        QTest::addColumn<QString>("linkedHome");
        QTest::newRow("a folder above home") << "Homes" << "Disks" << "Homes/ann";
        QTest::newRow("home itself") << "ann" << "Disks/ann" << "ann";
    }
    void recentsOfAHomeReachedThroughALink()
    {
        QFETCH(QString, link);
        QFETCH(QString, target);
        QFETCH(QString, linkedHome);
        RecentlyUsedList::waitForPendingWrites();
        QFile::remove(RecentlyUsedList::defaultFilePath());
        const QTemporaryDir place(TestHome::path() + QStringLiteral("/place-XXXXXX"));
        const QString real = place.path() + QStringLiteral("/Disks/ann");
        QVERIFY(QDir().mkpath(real + QStringLiteral("/Documents")) && QDir().mkpath(real + QStringLiteral("/Code"))
                && QDir().mkpath(real + QStringLiteral("/Archive")));
        QVERIFY(QFile::link(place.path() + QLatin1Char('/') + target, place.path() + QLatin1Char('/') + link));
        const QString home = place.path() + QLatin1Char('/') + linkedHome;

        QVERIFY(write(real + QStringLiteral("/Documents/letter of today.odt")));
        QVERIFY(write(real + QStringLiteral("/Code/tool.py")));
        // Old documents, copied today as a copy keeps them: their dates old, their births new.
        for (const char *name : {"report 2019.pdf", "minutes.txt"}) {
            const QString path = real + QStringLiteral("/Archive/") + QLatin1String(name);
            QVERIFY(write(path));
            const timespec old[2] = {{1546300800, 0}, {1546300800, 0}};
            QVERIFY(::utimensat(AT_FDCWD, QFile::encodeName(path).constData(), old, 0) == 0);
        }
        QCOMPARE(QProcess::execute(QStringLiteral("cp"), {QStringLiteral("-a"), real + QStringLiteral("/Archive"),
                                                           real + QStringLiteral("/Copied archive")}),
                 0);

        // The walk of home waits at its first look at home until the test has seen the page shown meanwhile.
        const QByteArray heldPath = QFile::encodeName(home);
        const auto held = std::make_shared<HeldCalls>();
        FileProbe::setStatx([held, heldPath](int dirfd, const char *path, int flags, unsigned mask, struct statx *buffer) {
            if (dirfd == AT_FDCWD && heldPath == path)
                held->enter();
            return ::statx(dirfd, path, flags, mask, buffer);
        });
        const auto release = qScopeGuard([held] {
            held->release();
            FileProbe::setStatx({});
        });
        const QByteArray previousHome = qgetenv("HOME");
        qputenv("HOME", heldPath);
        const auto restoreHome = qScopeGuard([previousHome] { qputenv("HOME", previousHome); });

        LocalFileListHost host(home);
        host.resize(900, 500);
        host.show();
        QVERIFY(QTest::qWaitForWindowExposed(&host));
        host.service()->showRecents();
        QTRY_COMPARE(held->waiting(), 1);
        // Every other source has had its time to gather meanwhile.
        QTest::qWait(300);
        QCOMPARE(host.shownState(), host.loadingView());
        QVERIFY(host.loadingView()->isVisible());
        const auto noRecentFilesShown = [&host] {
            const QList<QLabel *> labels = host.findChildren<QLabel *>();
            return std::any_of(labels.cbegin(), labels.cend(), [](const QLabel *label) {
                return label->isVisible() && label->text() == QStringLiteral("No Recent Files");
            });
        };
        QVERIFY(!noRecentFilesShown());

        held->release();
        QTRY_COMPARE(host.shownState(), host.list());
        QTRY_VERIFY(std::any_of(host.list()->items().cbegin(), host.list()->items().cend(), [](const FileItem &item) {
            return !item.isDirectory;
        }));
        QStringList files;
        for (const FileItem &item : host.list()->items()) {
            if (!item.isDirectory)
                files.append(item.id);
        }
        QCOMPARE(files, QStringList{home + QStringLiteral("/Documents/letter of today.odt")});
        QVERIFY(!noRecentFilesShown());
    }

    void dropCopiesIntoTheFolder()
    {
        QTemporaryDir dir;
        QTemporaryDir source;
        QVERIFY(QDir(dir.path()).mkdir("inbox") && write(source.filePath("photo.jpg")));
        LocalFileListHost host(dir.path());
        host.resize(800, 400);
        host.show();
        QVERIFY(QTest::qWaitForWindowExposed(&host));
        QTRY_COMPARE(host.list()->items().size(), 1);
        FileTableView *table = host.list()->table();

        QMimeData mime;
        mime.setUrls({QUrl::fromLocalFile(source.filePath("photo.jpg"))});
        const QPoint below(40, table->viewport()->height() - 10); // empty space: the listed folder
        QDragEnterEvent enter(below, Qt::CopyAction, &mime, Qt::LeftButton, {});
        QApplication::sendEvent(table->viewport(), &enter);
        QDragMoveEvent move(below, Qt::CopyAction, &mime, Qt::LeftButton, {});
        QApplication::sendEvent(table->viewport(), &move);
        QVERIFY(move.isAccepted());
        QDropEvent drop(below, Qt::CopyAction, &mime, Qt::LeftButton, {});
        QApplication::sendEvent(table->viewport(), &drop);
        QVERIFY(drop.isAccepted());
        QTRY_VERIFY(QFile::exists(dir.filePath("photo.jpg")));
        QVERIFY(QFile::exists(source.filePath("photo.jpg"))); // copied, not moved
        QTRY_COMPARE(host.list()->items().size(), 2);
    }
};

CORVANTHEL_TEST_MAIN_WIDGETS(TestLocalListHost)
#include "tst_local_list_host.moc"
