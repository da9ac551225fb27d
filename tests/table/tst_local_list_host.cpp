// The local list over the real file service, as the main window shows it:
// opening folders with the keyboard and the mouse, and going up.
#include "TestHome.h"

#include "services/local/LocalFileService.h"
#include "views/local/FileListView.h"
#include "views/local/FileTableModel.h"
#include "views/local/FileTableView.h"
#include "views/local/LocalFileListHost.h"

#include <QApplication>
#include <QDir>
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

private Q_SLOTS:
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
    }
};

CORVANTHEL_TEST_MAIN_WIDGETS(TestLocalListHost)
#include "tst_local_list_host.moc"
