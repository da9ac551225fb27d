// The local list over the real file service, as the main window shows it:
// opening folders with the keyboard and the mouse, going up, and a drop
// that copies files in, and opening a file.
#include "OpenedUrls.h"
#include "TestHome.h"

#include "platform/RecentlyUsedList.h"
#include "services/local/LocalFileService.h"
#include "services/pane/BrowserPaneState.h"
#include "views/local/FileListView.h"
#include "views/local/FileTableModel.h"
#include "views/local/FileTableView.h"
#include "views/window/LocalFileListHost.h"
#include "views/widgets/ZoomLevel.h"

#include <QApplication>
#include <QDesktopServices>
#include <QDir>
#include <QLayout>
#include <QMimeData>
#include <QTemporaryDir>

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

    void anOpenedFileJoinsTheRecentlyUsedList()
    {
        QTemporaryDir dir;
        QVERIFY(write(dir.filePath("report.txt")));
        OpenedUrls opened;
        QDesktopServices::setUrlHandler(QStringLiteral("file"), &opened, "open");
        LocalFileListHost host(dir.path());
        host.resize(800, 400);
        host.show();
        QVERIFY(QTest::qWaitForWindowExposed(&host));
        QTRY_COMPARE(host.list()->items().size(), 1);

        FileTableView *table = host.list()->table();
        const QPoint row = table->visualRect(table->tableModel()->index(rowOf(host.list(), dir.filePath("report.txt")), 0)).center();
        QTest::mouseDClick(table->viewport(), Qt::LeftButton, {}, row);
        QTRY_COMPARE(opened.urls, QList<QUrl>{QUrl::fromLocalFile(dir.filePath("report.txt"))});
        QDesktopServices::unsetUrlHandler(QStringLiteral("file"));

        RecentlyUsedList::waitForPendingWrites();
        const RecentlyUsedList::ReadResult recent = RecentlyUsedList::read();
        QVERIFY(recent.ok);
        QCOMPARE(recent.bookmarks.size(), 1);
        QCOMPARE(recent.bookmarks.first().path, dir.filePath("report.txt"));
        QCOMPARE(host.service()->currentPath(), dir.path()); // opening a file is not navigating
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
