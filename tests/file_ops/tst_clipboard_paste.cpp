#include "FileTree.h"
#include "platform/PathText.h"
#include "Settle.h"
#include "TestHome.h"

#include "platform/NotificationHub.h"
#include "services/local/FileOperationError.h"
#include "services/local/FileSizeCalculator.h"
#include "services/local/FolderSizeStore.h"
#include "platform/AppLogger.h"
#include "services/transfers/ClipboardService.h"
#include "services/transfers/PasteEngine.h"
#include "services/transfers/ToastCenter.h"

#include <QClipboard>
#include <QGuiApplication>
#include <QLocalServer>
#include <QMimeData>
#include <QSignalSpy>

#include <qcoro/qcorotask.h>

using FileTree::write;
using namespace std::chrono_literals;

namespace {

QUrl url(const QString &path)
{
    return QUrl::fromLocalFile(path);
}

QList<QUrl> urls(const QStringList &paths)
{
    QList<QUrl> list;
    for (const QString &path : paths)
        list.append(url(path));
    return list;
}

void putOnClipboard(const QStringList &paths)
{
    QList<FileItem> items;
    for (const QString &path : paths)
        items.append(FileItem::fromPath(path));
    ClipboardService::copyLocalItems(items);
}

QString logText()
{
    AppLogger::shared().flush();
    return QString::fromUtf8(FileTree::read(AppLogger::shared().filePath()));
}

bool hasTemporaryItem(const QString &folder)
{
    for (const QString &name : FileTree::names(folder))
        if (name.startsWith(QLatin1String(PasteEngine::temporaryPrefix)))
            return true;
    return false;
}

// Everything the toast center showed during a paste.
struct ToastWatch
{
    QList<ToastProgress> updates;
    QStringList messages;
    QMetaObject::Connection operations;
    QMetaObject::Connection message;

    ToastWatch()
    {
        ToastCenter &center = ToastCenter::shared();
        operations = QObject::connect(&center, &ToastCenter::operationsChanged, [this, &center] {
            for (const ToastProgress &progress : center.operations())
                updates.append(progress);
        });
        message = QObject::connect(&center, &ToastCenter::messageChanged, [this, &center] {
            if (center.message())
                messages.append(*center.message());
        });
    }
    ~ToastWatch()
    {
        QObject::disconnect(operations);
        QObject::disconnect(message);
    }
};

}

class ClipboardPasteTest : public QObject
{
    Q_OBJECT

    QTemporaryDir m_dir;
    int m_serial = 0;
    QString fresh(const QString &name) { return FileTree::folder(m_dir.path() + QStringLiteral("/%1-%2").arg(name).arg(++m_serial)); }

    // A folder that copies partly and then fails: a socket cannot be copied.
    QString failingFolder(const QString &parent, const QString &name, QLocalServer &server)
    {
        const QString folder = parent + QLatin1Char('/') + name;
        write(folder + QStringLiteral("/a.txt"), "copied first");
        server.setSocketOptions(QLocalServer::UserAccessOption);
        if (!server.listen(folder + QStringLiteral("/z.sock")))
            qFatal("cannot make a socket");
        return folder;
    }

private Q_SLOTS:
    void init()
    {
        ToastCenter::shared().setRevealDelayOverride(std::nullopt);
        QGuiApplication::clipboard()->clear();
    }

    void localCopyPublishesFileUrls()
    {
        const QString folder = fresh(QStringLiteral("copy"));
        const QStringList paths{write(folder + QStringLiteral("/one"), "1"), write(folder + QStringLiteral("/two"), "2")};
        QSignalSpy changed(&NotificationHub::instance(), &NotificationHub::clipboardDidChange);
        putOnClipboard(paths);
        QCOMPARE(changed.count(), 1);
        QVERIFY(ClipboardService::hasFileURLs());
        QCOMPARE(ClipboardService::readFileURLs(), urls(paths));
        QVERIFY(!ClipboardService::hasRemoteItems());
        QVERIFY(QGuiApplication::clipboard()->mimeData()->hasFormat(QStringLiteral("x-special/gnome-copied-files")));
        QCOMPARE(ToastCenter::shared().message(), std::optional<QString>(QStringLiteral("Copied 2 items")));
        QVERIFY(logText().contains(QStringLiteral("Copied 2 item(s)")));

        putOnClipboard({paths.first()});
        QCOMPARE(ToastCenter::shared().message(), std::optional<QString>(QStringLiteral("Copied 1 item")));
    }

    void remoteCopyPublishesOnlyThePrivateRecord()
    {
        RemoteFileItem file;
        file.id = file.path = QStringLiteral("/srv/a.txt");
        file.name = QStringLiteral("a.txt");
        RemoteFileItem folder;
        folder.id = folder.path = QStringLiteral("/srv/docs");
        folder.name = QStringLiteral("docs");
        folder.isDirectory = true;
        QSignalSpy changed(&NotificationHub::instance(), &NotificationHub::clipboardDidChange);
        ClipboardService::copyRemoteItems({file, folder}, RemoteConnectionType::s3, QStringLiteral("conn-1"));
        QCOMPARE(changed.count(), 1);
        QVERIFY(!ClipboardService::hasFileURLs());
        QVERIFY(ClipboardService::readFileURLs().isEmpty());
        const auto payload = ClipboardService::readRemoteItems();
        QVERIFY(payload);
        QCOMPARE(payload->connectionType, RemoteConnectionType::s3);
        QCOMPARE(payload->connectionId, QStringLiteral("conn-1"));
        QCOMPARE(payload->items.size(), 2);
        QCOMPARE(payload->items.at(1), (RemoteDragItem{QStringLiteral("docs"), QStringLiteral("/srv/docs"), true}));
        QCOMPARE(ToastCenter::shared().message(), std::optional<QString>(QStringLiteral("Copied 2 items")));
        QVERIFY(logText().contains(QStringLiteral("Copied 2 remote item(s)")));

        // With no file URLs a paste from the clipboard does nothing and keeps the record.
        QVERIFY(QCoro::waitFor(ClipboardService::pasteFromClipboard(url(fresh(QStringLiteral("r"))), false)).isEmpty());
        QVERIFY(ClipboardService::hasRemoteItems());
    }

    void mixedUrlsPasteTheLocalFiles()
    {
        // Another program's copy may hold web links beside files: the files
        // are pasted and the rest left out, instead of a Paste that does nothing.
        const QString src = fresh(QStringLiteral("msrc"));
        const QString dst = fresh(QStringLiteral("mdst"));
        const QString one = write(src + QStringLiteral("/one.txt"), "1");
        const QString two = write(src + QStringLiteral("/two.txt"), "2");
        auto *mimeData = new QMimeData;
        mimeData->setUrls({url(one), QUrl(QStringLiteral("https://example.com/page.html")), url(two),
                           QUrl(QStringLiteral("sftp://host/srv/file.txt"))});
        QGuiApplication::clipboard()->setMimeData(mimeData);

        QVERIFY(ClipboardService::hasFileURLs());
        QCOMPARE(ClipboardService::readFileURLs(), urls({one, two}));
        QCOMPARE(QCoro::waitFor(ClipboardService::pasteFromClipboard(url(dst), false)),
                 (QStringList{QStringLiteral("one.txt"), QStringLiteral("two.txt")}));
        QCOMPARE(FileTree::read(dst + QStringLiteral("/two.txt")), QByteArray("2"));
    }

    void conflictsDoNotFollowLinks()
    {
        const QString src = fresh(QStringLiteral("csrc"));
        const QString dst = fresh(QStringLiteral("cdst"));
        const QStringList sources{write(src + QStringLiteral("/file"), "x"), write(src + QStringLiteral("/dangling"), "x"),
                                  write(src + QStringLiteral("/new"), "x")};
        write(dst + QStringLiteral("/file"), "old");
        FileTree::link(QStringLiteral("/nowhere"), dst + QStringLiteral("/dangling"));
        QCOMPARE(ClipboardService::conflictingNames(urls(sources), url(dst)),
                 (QStringList{QStringLiteral("file"), QStringLiteral("dangling")}));
        // Into their own folder: no conflict, with or without a trailing slash.
        QVERIFY(ClipboardService::conflictingNames(urls(sources), url(src)).isEmpty());
        QVERIFY(ClipboardService::conflictingNames(urls(sources), url(src + QLatin1Char('/'))).isEmpty());
    }

    void pasteIntoTheSameFolderSkipsEverything()
    {
        const QString folder = fresh(QStringLiteral("same"));
        putOnClipboard({write(folder + QStringLiteral("/a.txt"), "a")});
        QSignalSpy begun(&ToastCenter::shared(), &ToastCenter::orderChanged);
        QSignalSpy changed(&NotificationHub::instance(), &NotificationHub::clipboardDidChange);
        QVERIFY(QCoro::waitFor(ClipboardService::pasteFromClipboard(url(folder), true)).isEmpty());
        QCOMPARE(begun.count(), 0);
        QCOMPARE(FileTree::names(folder), QStringList{QStringLiteral("a.txt")});
        QVERIFY(!ClipboardService::hasFileURLs());
        QCOMPARE(changed.count(), 1);
    }

    void pasteCopiesWithProgressAndConfirms()
    {
        ToastCenter::shared().setRevealDelayOverride(0ms);
        const QString src = fresh(QStringLiteral("psrc"));
        const QString dst = fresh(QStringLiteral("pdst"));
        const qint64 large = 40 * 1024 * 1024;
        const QStringList sources{write(src + QStringLiteral("/big.bin"), QByteArray(large, 'B')),
                                  write(src + QStringLiteral("/tree/x.txt"), "xx").section(QLatin1Char('/'), 0, -2),
                                  write(src + QStringLiteral("/small.txt"), "12345")};
        putOnClipboard(sources);
        ToastCenter::shared().show(QStringLiteral("unrelated"), 10s); // not the copy's own "Copied 3 items"
        ToastWatch watch;
        const QStringList names = QCoro::waitFor(ClipboardService::pasteFromClipboard(url(dst), false));
        QCOMPARE(names, (QStringList{QStringLiteral("big.bin"), QStringLiteral("tree"), QStringLiteral("small.txt")}));
        QCOMPARE(FileTree::read(dst + QStringLiteral("/tree/x.txt")), QByteArray("xx"));
        QCOMPARE(QFileInfo(dst + QStringLiteral("/big.bin")).size(), large);
        QVERIFY(!ClipboardService::hasFileURLs());

        const qint64 total = large + 2 + 5;
        QVERIFY(!watch.updates.isEmpty());
        QCOMPARE(watch.updates.first().title, QStringLiteral("Preparing to copy…"));
        QCOMPARE(watch.updates.last().title, QStringLiteral("Copying 3 items"));
        QCOMPARE(watch.updates.last().completed, total);
        qint64 previous = 0;
        for (const ToastProgress &update : watch.updates) {
            QVERIFY(update.completed >= previous);
            QVERIFY(update.completed <= total);
            if (update.completed > 0)
                QCOMPARE(update.total, std::optional<qint64>(total));
            previous = update.completed;
        }
        QCOMPARE(watch.messages, QStringList{QStringLiteral("Copied 3 items")});
        QVERIFY(ToastCenter::shared().operations().isEmpty());
        QVERIFY(logText().contains(QStringLiteral("Copied 3 item(s)")));
    }

    void singleSourceTitleNamesIt()
    {
        ToastCenter::shared().setRevealDelayOverride(0ms);
        const QString src = fresh(QStringLiteral("tsrc"));
        ToastWatch watch;
        QCoro::waitFor(ClipboardService::paste({url(write(src + QStringLiteral("/report.pdf"), "%PDF"))},
                                               url(fresh(QStringLiteral("tdst"))), false));
        QCOMPARE(watch.updates.last().title, QStringLiteral("Copying \"report.pdf\""));
        QCOMPARE(watch.messages, QStringList{QStringLiteral("Copied 1 item")});
    }

    void existingTargetsAreSkippedOrReplaced_data()
    {
        QTest::addColumn<QString>("occupant");
        QTest::addColumn<bool>("sourceIsFolder");
        QTest::addColumn<bool>("replace");
        QTest::newRow("file kept") << "file" << false << false;
        QTest::newRow("file replaced") << "file" << false << true;
        QTest::newRow("dangling link kept") << "dangling" << false << false;
        QTest::newRow("dangling link replaced") << "dangling" << false << true;
        QTest::newRow("folder replaced by folder") << "folder" << true << true;
        QTest::newRow("file replaced by folder") << "file" << true << true;
        QTest::newRow("folder replaced by file") << "folder" << false << true;
    }
    void existingTargetsAreSkippedOrReplaced()
    {
        QFETCH(QString, occupant);
        QFETCH(bool, sourceIsFolder);
        QFETCH(bool, replace);
        const QString src = fresh(QStringLiteral("rsrc"));
        const QString dst = fresh(QStringLiteral("rdst"));
        const QString source = sourceIsFolder ? write(src + QStringLiteral("/item/new.txt"), "new").section(QLatin1Char('/'), 0, -2)
                                              : write(src + QStringLiteral("/item"), "new");
        const QString target = dst + QStringLiteral("/item");
        if (occupant == QLatin1String("file"))
            write(target, "old");
        else if (occupant == QLatin1String("folder"))
            write(target + QStringLiteral("/old.txt"), "old");
        else
            FileTree::link(QStringLiteral("/nowhere"), target);
        const auto before = FileTree::lstatOf(target);

        const QStringList names = QCoro::waitFor(ClipboardService::paste({url(source)}, url(dst), replace));

        QVERIFY(!hasTemporaryItem(dst));
        QCOMPARE(FileTree::names(dst), QStringList{QStringLiteral("item")});
        if (!replace) {
            QVERIFY(names.isEmpty());
            QCOMPARE(FileTree::lstatOf(target).st_ino, before.st_ino);
            return;
        }
        QCOMPARE(names, QStringList{QStringLiteral("item")});
        QCOMPARE(FileTree::read(sourceIsFolder ? target + QStringLiteral("/new.txt") : target), QByteArray("new"));
        QCOMPARE(FileTree::names(src), QStringList{QStringLiteral("item")});
    }

    void failedReplaceKeepsTheOriginal()
    {
        const QString src = fresh(QStringLiteral("fsrc"));
        const QString dst = fresh(QStringLiteral("fdst"));
        QLocalServer server;
        const QString source = failingFolder(src, QStringLiteral("docs"), server);
        write(dst + QStringLiteral("/docs/old.txt"), "precious");
        putOnClipboard({source});
        ToastCenter::shared().setRevealDelayOverride(0ms);
        ToastWatch watch;
        const auto result = settle(ClipboardService::pasteFromClipboard(url(dst), true));
        QVERIFY(result.error);
        QVERIFY2(result.error->userMessage().contains(QStringLiteral("z.sock")), qPrintable(result.error->userMessage()));
        QCOMPARE(FileTree::names(dst), QStringList{QStringLiteral("docs")});
        QCOMPARE(FileTree::names(dst + QStringLiteral("/docs")), QStringList{QStringLiteral("old.txt")});
        QCOMPARE(FileTree::read(dst + QStringLiteral("/docs/old.txt")), QByteArray("precious"));
        QVERIFY(watch.messages.isEmpty());
        QVERIFY(ToastCenter::shared().operations().isEmpty());
        QCOMPARE(ClipboardService::readFileURLs(), QList<QUrl>{url(source)});
    }

    void failureStopsAtTheFailingItem()
    {
        const QString src = fresh(QStringLiteral("ssrc"));
        const QString dst = fresh(QStringLiteral("sdst"));
        QLocalServer server;
        const QStringList sources{write(src + QStringLiteral("/first.txt"), "1"),
                                  failingFolder(src, QStringLiteral("second"), server),
                                  write(src + QStringLiteral("/third.txt"), "3")};
        QVERIFY(settle(ClipboardService::paste(urls(sources), url(dst), false)).error);
        QCOMPARE(FileTree::names(dst), QStringList{QStringLiteral("first.txt")});
    }

    void folderIntoItselfIsRefused_data()
    {
        QTest::addColumn<QString>("source");
        QTest::addColumn<QString>("destination");
        QTest::addColumn<bool>("replace");
        QTest::addColumn<QString>("text");
        QTest::newRow("into itself") << "a" << "a" << false << "into itself";
        QTest::newRow("into its subfolder") << "a" << "a/sub" << false << "into itself";
        QTest::newRow("into itself through a link") << "a" << "link-to-a/sub" << false << "into itself";
        QTest::newRow("over the folder holding it") << "a/a" << "." << true << "contains the item";
    }
    void folderIntoItselfIsRefused()
    {
        QFETCH(QString, source);
        QFETCH(QString, destination);
        QFETCH(bool, replace);
        QFETCH(QString, text);
        const QString base = fresh(QStringLiteral("self"));
        write(base + QStringLiteral("/a/a/inner.txt"), "keep");
        FileTree::folder(base + QStringLiteral("/a/sub"));
        FileTree::link(base + QStringLiteral("/a"), base + QStringLiteral("/link-to-a"));
        const auto result = settle(ClipboardService::paste(
            {url(base + QLatin1Char('/') + source)}, url(QDir::cleanPath(base + QLatin1Char('/') + destination)), replace));
        QVERIFY(result.error);
        QVERIFY2(result.error->userMessage().contains(text), qPrintable(result.error->userMessage()));
        QCOMPARE(FileTree::names(base + QStringLiteral("/a")), (QStringList{QStringLiteral("a"), QStringLiteral("sub")}));
        QCOMPARE(FileTree::read(base + QStringLiteral("/a/a/inner.txt")), QByteArray("keep"));
        QVERIFY(FileTree::names(base + QStringLiteral("/a/sub")).isEmpty());
    }

    void pasteAtTheRootJoinsNamesWithOneSlash()
    {
        QCOMPARE(PathText::child(QStringLiteral("/"), QStringLiteral("x")), QStringLiteral("/x"));
        QCOMPARE(PathText::child(QStringLiteral("/a"), QStringLiteral("x")), QStringLiteral("/a/x"));
    }

    void knownFolderSizesFollowTheCopy()
    {
        const QString src = fresh(QStringLiteral("zsrc"));
        const QString dst = fresh(QStringLiteral("zdst"));
        const QString folder = src + QStringLiteral("/photos");
        write(folder + QStringLiteral("/2024/a.jpg"), "jpg");
        FileSizeCalculator &sizes = FileSizeCalculator::shared();
        sizes.remember(12345, folder);
        sizes.persistentStore().store(678, std::nullopt, folder + QStringLiteral("/2024"));

        QCoro::waitFor(ClipboardService::paste({url(folder)}, url(dst), false));

        const QString copy = dst + QStringLiteral("/photos");
        QCOMPARE(sizes.cachedSize(copy), std::optional<qint64>(12345));
        QCOMPARE(sizes.persistentStore().lookup(copy)->size, 12345);
        QCOMPARE(sizes.persistentStore().lookup(copy + QStringLiteral("/2024"))->size, 678);
    }
};

CORVANTHEL_TEST_MAIN_GUI(ClipboardPasteTest)
#include "tst_clipboard_paste.moc"
