/*
 * Runs copies, pastes and replaces on real files in a temporary folder, then compares the disk,
 * the toasts, the alerts and the log with what is expected. The usual path is that fresh makes a
 * source and a destination, ClipboardService::paste runs to its end through QCoro::waitFor, settle
 * or taskFailure, and FileTree or treeOf reads the result. To act in the middle of a paste, a test
 * installs a FileCopier checkpoint, which is called with the name of the moment reached. That
 * hook, the clipboard, the toast center and the pending replace records outlive a single test, so
 * a hook must be removed before the locals it captures go.
 */
#include "FileTree.h"
#include "HeldWorkerPool.h"
#include "LoopVolume.h"
#include "MoveAtMoment.h"
#include "platform/PathText.h"
#include "RenameAtMoment.h"
#include "ScriptedAlertPresenter.h"
#include "Settle.h"
#include "TaskFailure.h"
#include "TestFiles.h"
#include "TestHome.h"

#include "platform/NativePath.h"
#include "platform/NotificationHub.h"
#include "services/local/FileCopier.h"
#include "services/local/FileOperationError.h"
#include "services/local/FileSizeCalculator.h"
#include "services/local/LocalReplace.h"
#include "services/local/LocalReplaceRecord.h"
#include "services/local/FolderSizeStore.h"
#include "platform/AppLogger.h"
#include "services/remote/ReplaceRecovery.h"
#include "services/transfers/ClipboardService.h"
#include "services/transfers/PasteEngine.h"
#include "services/transfers/ToastCenter.h"

#include <QClipboard>
#include <QDirIterator>
#include <QGuiApplication>
#include <QLocalServer>
#include <QMimeData>
#include <QRegularExpression>
#include <QSemaphore>
#include <QSignalSpy>
#include <QThread>
#include <QTimer>

#include <cstring>

#include <linux/fs.h>
#include <unistd.h>
#include <sys/ioctl.h>
#include <sys/mount.h>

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

// Goes through the program's own copy, not through QClipboard, so it also announces a clipboard
// change and shows a "Copied …" toast. A test that counts either one has to start its watch after
// this call, or cover that toast first.
void putOnClipboard(const QStringList &paths)
{
    QList<FileItem> items;
    for (const QString &path : paths)
        items.append(FileItem::fromPath(path));
    ClipboardService::copyLocalItems(items);
}

QString logText()
{
    // Flushed first, so that what was logged a moment ago is in the file when it is read. The text
    // is the whole log, so a contains check shows that a line was written at some time, not that
    // the last step wrote it.
    AppLogger::shared().flush();
    return QString::fromUtf8(FileTree::read(AppLogger::shared().filePath()));
}

// Looks for names that begin with the paste's temporary prefix, directly in the folder and not
// below it. FileTree::names lists hidden entries too, which matters because the tests find these
// names behind a leading dot.
bool hasTemporaryItem(const QString &folder)
{
    for (const QString &name : FileTree::names(folder))
        if (name.startsWith(QLatin1String(PasteEngine::temporaryPrefix)))
            return true;
    return false;
}

// Watches every look at the disk made to answer a question: the ones made
// on the GUI thread are counted, the ones on workers wait at the gate
// while it is closed, as on a mount that does not answer.
struct DiskLookWatch
{
    // Atomic because the checkpoint counts on whichever thread makes the look, while the test
    // reads the numbers from the GUI thread.
    std::atomic<int> onGuiThread = 0;
    std::atomic<int> onWorkers = 0;
    // Starts without a permit, so a look that reaches it while closed is set waits until open
    // gives one.
    QSemaphore gate;
    std::atomic<bool> closed = false;

    DiskLookWatch()
    {
        // The hook captures this object, so it must be gone before the object is; the destructor
        // removes it.
        FileCopier::setCheckpoint([this](const char *moment, const QByteArray &) {
            if (qstrcmp(moment, "look") != 0)
                return;
            // A look on the GUI thread is counted but not held. The same thread has to call open,
            // so waiting here would hang the test instead of letting the count report the look.
            if (QThread::currentThread() == qApp->thread()) {
                ++onGuiThread;
                return;
            }
            ++onWorkers;
            if (closed) {
                // The permit is handed back as soon as it is taken. One release in open therefore
                // lets every waiting worker through, one after the other, however many there are.
                gate.acquire();
                gate.release();
            }
        });
    }
    ~DiskLookWatch() { FileCopier::setCheckpoint({}); }
    void close()
    {
        // Takes back the permit that an earlier open left behind. After one close and open the
        // semaphore holds one permit, and without this the next look would pass the closed gate at
        // once.
        gate.tryAcquire(gate.available());
        closed = true;
    }
    void open()
    {
        // Cleared before the release, so looks that begin from here on skip the gate and the
        // permit serves those already waiting.
        closed = false;
        gate.release();
    }
    // Whether the GUI thread handles events while the looks are held.
    static bool guiKeepsRunning()
    {
        // A 10 ms timer can fire only if the event loop gets its turn, and qWaitFor runs that loop
        // until the timer has fired or the limit is reached. False therefore means that the loop
        // was held up for the whole limit.
        bool ticked = false;
        QTimer::singleShot(10, qApp, [&ticked] { ticked = true; });
        return QTest::qWaitFor([&ticked] { return ticked; }, TestWaits::limit);
    }
};

// Everything the toast center showed during a paste.
struct ToastWatch
{
    // One flat list: each change of the operations appends the state of every operation then
    // running. With a single paste running it reads as that paste's progress in order, which is
    // how the tests use its first and last entries.
    QList<ToastProgress> updates;
    QStringList messages;
    QMetaObject::Connection operations;
    QMetaObject::Connection message;

    ToastWatch()
    {
        ToastCenter &center = ToastCenter::shared();
        // Connected without a receiver object, so nothing ends the connection by itself. The
        // handles are kept for the destructor, since the lambdas write into this object.
        operations = QObject::connect(&center, &ToastCenter::operationsChanged, [this, &center] {
            for (const ToastProgress &progress : center.operations())
                updates.append(progress);
        });
        message = QObject::connect(&center, &ToastCenter::messageChanged, [this, &center] {
            // The message is optional, and the signal also comes when it goes away. Those changes
            // are skipped, so the list holds the messages shown and nothing for their hiding.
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

// The items below folder, hidden ones too: files by their relative paths,
// folders with a slash after theirs.
QStringList treeOf(const QString &folder)
{
    QStringList found;
    // Links to folders are listed but not entered, since FollowSymlinks isn't given. A folder that
    // can't be read is listed with nothing below it, which whatCouldntGoIsNamedAsSuch counts on
    // for its "held/".
    QDirIterator it(folder, QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot, QDirIterator::Subdirectories);
    while (it.hasNext()) {
        const QString path = it.next();
        // Cuts the folder and the slash after it. For the folder "/t/item" (7 characters) and the
        // path "/t/item/sub/deep.txt", mid(8) gives "sub/deep.txt". The folder must be passed
        // without a trailing slash, or the first letter of each name is lost. A link to a folder
        // gets no slash, as isDir alone would follow it.
        found.append(path.mid(folder.size() + 1) + (it.fileInfo().isDir() && !it.fileInfo().isSymLink() ? QStringLiteral("/") : QString()));
    }
    // The iterator promises no order. Expected lists have to be in the same plain string order, in
    // which "sub/" comes before "sub/deep.txt".
    found.sort();
    return found;
}

// Sets or clears the immutable attribute of a folder, which keeps even its
// owner and the super-user from removing what it holds; false where the
// file system or this process can't.
bool setImmutable(const QString &folder, bool immutable)
{
    // O_DIRECTORY makes the open fail for anything but a folder. A path that doesn't exist answers
    // false too, so a clean-up may call this for places where the folder might not be.
    const int descriptor = ::open(QFile::encodeName(folder).constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (descriptor < 0)
        return false;
    int flags = 0;
    // The present flags are read first and one bit is changed in them, so the folder's other
    // attributes stay. If the reading fails, done keeps the write from running, as the flags would
    // then be made up.
    bool done = ::ioctl(descriptor, FS_IOC_GETFLAGS, &flags) == 0;
    flags = immutable ? flags | FS_IMMUTABLE_FL : flags & ~FS_IMMUTABLE_FL;
    done = done && ::ioctl(descriptor, FS_IOC_SETFLAGS, &flags) == 0;
    ::close(descriptor);
    return done;
}

}

// QtTest runs each private slot as a test, and a slot with the same name and the ending _data
// supplies its rows. The tests share one temporary folder that is removed with the object, so
// whatever would stop that removal, such as a mount, an immutable folder or missing permissions,
// is undone by the test that made it, also when it ends early.
class ClipboardPasteTest : public QObject
{
    Q_OBJECT

    QTemporaryDir m_dir;
    // Counted across all tests and rows, whatever the name asked for: fresh("a") and then
    // fresh("b") give "a-1" and "b-2". A row run again under the same name thus never meets the
    // files of the row before.
    int m_serial = 0;
    QString fresh(const QString &name) { return FileTree::folder(m_dir.path() + QStringLiteral("/%1-%2").arg(name).arg(++m_serial)); }

    // A folder that copies partly and then fails: a socket cannot be copied.
    QString failingFolder(const QString &parent, const QString &name, QLocalServer &server)
    {
        // The caller owns the server and has to keep it until the paste is over: QLocalServer
        // removes its socket when it closes, and the folder would then copy without failing.
        const QString folder = parent + QLatin1Char('/') + name;
        write(folder + QStringLiteral("/a.txt"), "copied first");
        server.setSocketOptions(QLocalServer::UserAccessOption);
        // A name that begins with a slash is used as the path of the socket itself, which puts it
        // inside the folder to be copied.
        if (!server.listen(folder + QStringLiteral("/z.sock")))
            qFatal("cannot make a socket");
        return folder;
    }

private Q_SLOTS:
    void init()
    {
        // QtTest calls init before each test and each data row. Several tests set the reveal delay
        // to zero or leave URLs on the clipboard, and neither may reach the next one.
        ToastCenter::shared().setRevealDelayOverride(std::nullopt);
        QGuiApplication::clipboard()->clear();
    }

    // Another program's copy, as it reaches this one (an uri-list): whether
    // Paste is offered is answered from the clipboard's formats at once,
    // however busy the workers are; its URLs are read once for the change,
    // on a worker, and then decide (web links alone offer nothing).
    void anotherProgramsCopyIsReadOncePerChangeOffTheCallersThread_data()
    {
        QTest::addColumn<QByteArray>("uriList");
        QTest::addColumn<bool>("files");
        // The "%20" has to survive as part of one file URL, and the web link between the two files
        // has to be dropped without ending the reading: two URLs are expected from three lines.
        QTest::newRow("files and a web link") << QByteArray("file:///srv/a%20b.txt\r\nhttps://example.com/x\r\nfile:///srv/c\r\n") << true;
        // The second line is a comment by the rules of text/uri-list. Nothing in the list names a
        // file, yet the format is there, so this row's answer changes once the list has been read.
        QTest::newRow("web links alone") << QByteArray("https://example.com/x\r\n# a comment\r\n") << false;
    }
    void anotherProgramsCopyIsReadOncePerChangeOffTheCallersThread()
    {
        QFETCH(QByteArray, uriList);
        QFETCH(bool, files);
        QSignalSpy read(&NotificationHub::instance(), &NotificationHub::clipboardFileURLsRead);
        // Held in an optional so that it can be ended in the middle of the test. While it lives
        // the workers are taken, and the URLs can't have been read yet.
        std::optional<HeldWorkerPool> busy(std::in_place);
        // The clipboard takes ownership in setMimeData, so the pointer is not deleted here.
        auto *copied = new QMimeData;
        copied->setData(QStringLiteral("text/uri-list"), uriList);
        QGuiApplication::clipboard()->setMimeData(copied);
        // Asked three times while nothing can be read. The answer comes from the format alone and
        // is yes in both rows, also for the one with nothing but web links.
        for (int ask = 0; ask < 3; ++ask)
            QVERIFY(ClipboardService::hasFileURLs());
        // An empty optional means "not read yet", which differs from a list that was read and is
        // empty. The second row ends with the latter.
        QVERIFY(!ClipboardService::readFileURLsIfRead());
        busy.reset();
        // With the workers free again, the one read that the change started arrives. From then on
        // hasFileURLs answers by the URLs, so the row with web links alone turns from true to
        // false.
        QTRY_COMPARE(read.count(), 1);
        QCOMPARE(ClipboardService::hasFileURLs(), files);
        const QList<QUrl> expected = files ? QList<QUrl>{QUrl(QStringLiteral("file:///srv/a%20b.txt")),
                                                         QUrl(QStringLiteral("file:///srv/c"))}
                                           : QList<QUrl>();
        QCOMPARE(ClipboardService::readFileURLsIfRead(), std::optional<QList<QUrl>>(expected));
        // Asking for the URLs now is answered from what was read: the count on the next line stays
        // at 1.
        QCOMPARE(QCoro::waitFor(ClipboardService::fileURLs()), expected);
        QCOMPARE(read.count(), 1);
        // A new copy is read anew.
        auto *again = new QMimeData;
        again->setData(QStringLiteral("text/uri-list"), QByteArray("file:///srv/d\r\n"));
        QGuiApplication::clipboard()->setMimeData(again);
        QCOMPARE(QCoro::waitFor(ClipboardService::fileURLs()), QList<QUrl>{QUrl(QStringLiteral("file:///srv/d"))});
    }

    void localCopyPublishesFileUrls()
    {
        const QString folder = fresh(QStringLiteral("copy"));
        const QStringList paths{write(folder + QStringLiteral("/one"), "1"), write(folder + QStringLiteral("/two"), "2")};
        QSignalSpy changed(&NotificationHub::instance(), &NotificationHub::clipboardDidChange);
        putOnClipboard(paths);
        // One change for the whole copy, not one for each of the two files.
        QCOMPARE(changed.count(), 1);
        QVERIFY(ClipboardService::hasFileURLs());
        QCOMPARE(ClipboardService::readFileURLs(), urls(paths));
        QVERIFY(!ClipboardService::hasRemoteItems());
        // The format by which file managers such as GNOME's tell a copy from a cut. Without it
        // they would have just the plain URLs to go by.
        QVERIFY(QGuiApplication::clipboard()->mimeData()->hasFormat(QStringLiteral("x-special/gnome-copied-files")));
        QCOMPARE(ToastCenter::shared().message(), std::optional<QString>(QStringLiteral("Copied 2 items")));
        QVERIFY(logText().contains(QStringLiteral("Copied 2 item(s)")));

        putOnClipboard({paths.first()});
        QCOMPARE(ToastCenter::shared().message(), std::optional<QString>(QStringLiteral("Copied 1 item")));
    }

    // The items are paths on a server. As file URLs, "/srv/a.txt" would name a file of this
    // machine, so the copy must offer no URLs at all and keep its items in a record that carries
    // the connection's type and id.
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
        // The record keeps the name, the path and whether the item is a folder, in the order in
        // which the items were copied.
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
        // Two local files with a web link and an sftp link between and after them. The expected
        // lists hold the two files in this order, both when they are read and as the names that
        // the paste returns.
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
        // Three cases in one list: "file" meets a file, "dangling" meets a link that leads
        // nowhere, and "new" meets nothing. A check that followed links would take "dangling" for
        // free, and the paste would then run into it.
        const QStringList sources{write(src + QStringLiteral("/file"), "x"), write(src + QStringLiteral("/dangling"), "x"),
                                  write(src + QStringLiteral("/new"), "x")};
        write(dst + QStringLiteral("/file"), "old");
        FileTree::link(QStringLiteral("/nowhere"), dst + QStringLiteral("/dangling"));
        QCOMPARE(QCoro::waitFor(ClipboardService::conflictingNames(urls(sources), url(dst))),
                 (QStringList{QStringLiteral("file"), QStringLiteral("dangling")}));
        // Into their own folder: no conflict, with or without a trailing slash.
        QVERIFY(QCoro::waitFor(ClipboardService::conflictingNames(urls(sources), url(src))).isEmpty());
        // The trailing slash has to be ignored when the two folders are compared, or each item
        // would be reported as a conflict with itself.
        QVERIFY(QCoro::waitFor(ClipboardService::conflictingNames(urls(sources), url(src + QLatin1Char('/')))).isEmpty());
    }

    // Replace is asked for, which is the dangerous case: replacing an item by itself would mean
    // removing the source. The paste has to leave the item out before it starts anything, so no
    // operation shows up in the toast center.
    void pasteIntoTheSameFolderSkipsEverything()
    {
        const QString folder = fresh(QStringLiteral("same"));
        putOnClipboard({write(folder + QStringLiteral("/a.txt"), "a")});
        QSignalSpy begun(&ToastCenter::shared(), &ToastCenter::orderChanged);
        QSignalSpy changed(&NotificationHub::instance(), &NotificationHub::clipboardDidChange);
        QVERIFY(QCoro::waitFor(ClipboardService::pasteFromClipboard(url(folder), true)).isEmpty());
        QCOMPARE(begun.count(), 0);
        QCOMPARE(FileTree::names(folder), QStringList{QStringLiteral("a.txt")});
        // The clipboard is emptied although nothing was copied, just as after a paste that did its
        // work. The one clipboard change counted below is this emptying, as the copy was made
        // before the spy.
        QVERIFY(!ClipboardService::hasFileURLs());
        QCOMPARE(changed.count(), 1);
    }

    void pasteCopiesWithProgressAndConfirms()
    {
        // Without a delay even a short paste shows its progress, so the watch sees the operation
        // from its first state on.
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

        // 40 MiB are 41943040 bytes; with the 2 bytes of x.txt and the 5 of small.txt the total is
        // 41943047. The folder itself adds nothing.
        const qint64 total = large + 2 + 5;
        QVERIFY(!watch.updates.isEmpty());
        QCOMPARE(watch.updates.first().title, QStringLiteral("Preparing to copy…"));
        QCOMPARE(watch.updates.last().title, QStringLiteral("Copying 3 items"));
        QCOMPARE(watch.updates.last().completed, total);
        qint64 previous = 0;
        // Progress may stand still but never go back or pass the total. The total is checked only
        // once bytes have been copied, because during the preparation it need not be known yet.
        for (const ToastProgress &update : watch.updates) {
            QVERIFY(update.completed >= previous);
            QVERIFY(update.completed <= total);
            if (update.completed > 0)
                QCOMPARE(update.total, std::optional<qint64>(total));
            previous = update.completed;
        }
        // Exactly one message: the toast shown before the watch began is not in the list, and a
        // message per item would make it longer.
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
        // One source is named in the title, while several are given as a number, as in "Copying 3
        // items".
        QCOMPARE(watch.updates.last().title, QStringLiteral("Copying \"report.pdf\""));
        QCOMPARE(watch.messages, QStringList{QStringLiteral("Copied 1 item")});
    }

    // Each row pairs what stands at the target with the kind of source and the answer. The rows
    // that replace cross files and folders both ways, because a plain rename can't put a file over
    // a folder or a folder over a file.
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
        // Read with lstat, so that for the dangling link it is the link's own inode which is
        // remembered.
        const auto before = FileTree::lstatOf(target);

        const QStringList names = QCoro::waitFor(ClipboardService::paste({url(source)}, url(dst), replace));

        QVERIFY(!hasTemporaryItem(dst));
        QCOMPARE(FileTree::names(dst), QStringList{QStringLiteral("item")});
        if (!replace) {
            QVERIFY(names.isEmpty());
            // The same inode shows that the item was left alone. Comparing contents would also
            // pass if it had been removed and written anew.
            QCOMPARE(FileTree::lstatOf(target).st_ino, before.st_ino);
            return;
        }
        QCOMPARE(names, QStringList{QStringLiteral("item")});
        QCOMPARE(FileTree::read(sourceIsFolder ? target + QStringLiteral("/new.txt") : target), QByteArray("new"));
        // A paste copies, so the source has to be there afterwards in the rows that replace as
        // well.
        QCOMPARE(FileTree::names(src), QStringList{QStringLiteral("item")});
    }

    void failedReplaceKeepsTheOriginal()
    {
        const QString src = fresh(QStringLiteral("fsrc"));
        const QString dst = fresh(QStringLiteral("fdst"));
        QLocalServer server;
        const QString source = failingFolder(src, QStringLiteral("docs"), server);
        // The old folder shares its name with the source but no file. If the copy were written
        // straight into it, a.txt would show up beside old.txt.
        write(dst + QStringLiteral("/docs/old.txt"), "precious");
        putOnClipboard({source});
        ToastCenter::shared().setRevealDelayOverride(0ms);
        ToastWatch watch;
        const auto result = settle(ClipboardService::pasteFromClipboard(url(dst), true));
        QVERIFY(result.error);
        // The message has to name the entry that failed inside the folder, not just the folder
        // that was pasted.
        QVERIFY2(result.error->userMessage().contains(QStringLiteral("z.sock")), qPrintable(result.error->userMessage()));
        QCOMPARE(FileTree::names(dst), QStringList{QStringLiteral("docs")});
        // Nothing of the part that was copied is left, neither in the old folder nor, by the check
        // before, beside it under a temporary name.
        QCOMPARE(FileTree::names(dst + QStringLiteral("/docs")), QStringList{QStringLiteral("old.txt")});
        QCOMPARE(FileTree::read(dst + QStringLiteral("/docs/old.txt")), QByteArray("precious"));
        QVERIFY(watch.messages.isEmpty());
        QVERIFY(ToastCenter::shared().operations().isEmpty());
        // A paste that succeeds empties the clipboard. After a failure the source stays on it, so
        // the user can paste again.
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
        // The item before the failing one stays, the failing one leaves neither its name nor a
        // temporary one, and the item after it is not begun. Going on after the failure would show
        // here as "third.txt".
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
        // The path of the destination doesn't begin with that of the source, so comparing the two
        // as text would let this through. It takes resolving the link to see that the folder would
        // be copied into itself.
        QTest::newRow("into itself through a link") << "a" << "link-to-a/sub" << false << "into itself";
        // Pasting "a/a" into the base folder aims at "a", the folder that holds the source.
        // Replacing it would remove the source along with it, so this is refused with a text of
        // its own.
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
        // cleanPath turns the destination "." of the last row from "<base>/." into the base folder
        // itself.
        const auto result = settle(ClipboardService::paste(
            {url(base + QLatin1Char('/') + source)}, url(QDir::cleanPath(base + QLatin1Char('/') + destination)), replace));
        QVERIFY(result.error);
        QVERIFY2(result.error->userMessage().contains(text), qPrintable(result.error->userMessage()));
        // Nothing was added or taken in any row: the folder still holds the inner "a" and the
        // "sub" it was made with.
        QCOMPARE(FileTree::names(base + QStringLiteral("/a")), (QStringList{QStringLiteral("a"), QStringLiteral("sub")}));
        QCOMPARE(FileTree::read(base + QStringLiteral("/a/a/inner.txt")), QByteArray("keep"));
        QVERIFY(FileTree::names(base + QStringLiteral("/a/sub")).isEmpty());
    }

    // A paste its destination refuses names the item pasted and the folder
    // that refused it: never the hidden name the copy is written under, an
    // item inside the copy, or the source as missing.
    void refusedPasteNamesTheItemAndThePlace_data()
    {
        QTest::addColumn<QString>("refusal");
        QTest::addColumn<bool>("isFolder");
        QTest::addColumn<QString>("because");
        const QString gone = QStringLiteral("“%1” couldn’t be copied to “%2” because that folder no longer exists.");
        const QString locked = QStringLiteral("“%1” couldn’t be copied to “%2” because you don’t have permission to write there.");
        const QString full = QStringLiteral("“%1” couldn’t be copied to “%2” because there isn’t enough space.");
        const QString readOnly = QStringLiteral("“%1” couldn’t be copied to “%2” because the volume is read only.");
        // Two kinds of source times four refusals make eight rows. The texts are the same for a
        // file and a folder, since a folder must not be reported by the file inside it that
        // failed.
        for (const bool isFolder : {false, true}) {
            const char *kind = isFolder ? "folder" : "file";
            QTest::addRow("%s into a folder that vanished", kind) << "vanished" << isFolder << gone;
            QTest::addRow("%s into a folder without write permission", kind) << "unwritable" << isFolder << locked;
            QTest::addRow("%s into a full volume", kind) << "full" << isFolder << full;
            QTest::addRow("%s into a read-only volume", kind) << "read only" << isFolder << readOnly;
        }
    }
    void refusedPasteNamesTheItemAndThePlace()
    {
        QFETCH(QString, refusal);
        QFETCH(bool, isFolder);
        QFETCH(QString, because);
        const QString src = fresh(QStringLiteral("refused-src"));
        const QString dst = fresh(QStringLiteral("refused-dst"));
        // Larger than the full volume, so the copy is refused while writing.
        const QByteArray content(256 * 1024, 'x');
        const QString source = isFolder ? src + QStringLiteral("/Photos") : src + QStringLiteral("/report.txt");
        // For a folder the large file lies two levels down, so an error that names where the
        // writing stopped would name "big.raw" and not "Photos".
        write(isFolder ? source + QStringLiteral("/inner/big.raw") : source, content);

        QString mounted;
        // Set before the refusal is arranged, because QVERIFY and QSKIP return from the middle of
        // the test. It gives the folder its write permission back and detaches the mount, without
        // which the temporary folder couldn't be removed. Where dst has vanished, the chmod simply
        // fails.
        const auto cleanUp = qScopeGuard([&] {
            chmod(QFile::encodeName(dst).constData(), 0755);
            if (!mounted.isEmpty())
                umount2(QFile::encodeName(mounted).constData(), MNT_DETACH);
        });
        if (refusal == QLatin1String("vanished")) {
            QVERIFY(QDir().rmdir(dst));
        } else if (refusal == QLatin1String("unwritable")) {
            QVERIFY(chmod(QFile::encodeName(dst).constData(), 0555) == 0);
            // A process such as one of the super-user may write despite mode 0555. The paste would
            // then succeed and the row would show nothing, so it is skipped.
            if (access(QFile::encodeName(dst).constData(), W_OK) == 0)
                QSKIP("permissions do not bind this process");
        } else {
            // The full and the read-only volume are the same 64 KiB tmpfs and differ only in the
            // flag. The 256 KiB of content can't fit, while a read-only volume refuses before any
            // byte is written.
            const unsigned long flags = refusal == QLatin1String("read only") ? MS_RDONLY : 0;
            if (mount("none", QFile::encodeName(dst).constData(), "tmpfs", flags, "size=64k") != 0)
                QSKIP("this process cannot mount a file system");
            mounted = dst;
        }

        const auto result = settle(ClipboardService::paste({url(source)}, url(dst), false));

        QVERIFY(result.error);
        // Both values are given in one call to arg, which fills them in together. With two calls
        // in a row, a "%2" inside the first name would be taken for a place to fill.
        const QString expected = because.arg(PathText::lastComponent(source), PathText::lastComponent(dst));
        QCOMPARE(result.error->userMessage(), expected);
        // The folder is empty again, so what was written before the volume was full has been
        // removed. The vanished folder is left out because there is nothing to list.
        if (refusal != QLatin1String("vanished"))
            QVERIFY(FileTree::names(dst).isEmpty());
        // Whatever the reason for the refusal, the source still has all its bytes.
        QCOMPARE(isFolder ? FileTree::read(source + QStringLiteral("/inner/big.raw")) : FileTree::read(source), content);
        QVERIFY(ToastCenter::shared().operations().isEmpty());
    }

    void pasteAtTheRootJoinsNamesWithOneSlash()
    {
        // Joining with a fixed slash would give "//x" for the root.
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
        // The folder really holds 3 bytes. With 12345 as the remembered size, finding that number
        // for the copy shows that it was carried over and not measured.
        sizes.remember(12345, folder);
        // The subfolder is known only to the persistent store, and without a modification time.
        // Its number differs from its parent's, so a mix-up of the two would be seen.
        sizes.persistentStore().store(678, std::nullopt, folder + QStringLiteral("/2024"));

        QCoro::waitFor(ClipboardService::paste({url(folder)}, url(dst), false));

        const QString copy = dst + QStringLiteral("/photos");
        QCOMPARE(QCoro::waitFor(sizes.cachedSize(copy)), std::optional<qint64>(12345));
        QCOMPARE(sizes.persistentStore().lookup(copy)->size, 12345);
        // Sizes known for folders inside the pasted one move along under their new paths, not just
        // the size of the top folder.
        QCOMPARE(sizes.persistentStore().lookup(copy + QStringLiteral("/2024"))->size, 678);
    }

    // A folder holding names that are not valid UTF-8 (and a look-alike
    // that is) is pasted with every name and content exactly as it was.
    void namesThatAreNotUtf8ArePastedByteExact()
    {
        const QByteArray folder = QFile::encodeName(fresh(QStringLiteral("bytes-src")) + QStringLiteral("/odd"));
        QVERIFY(mkdir(folder.constData(), 0755) == 0);
        // The bytes ff and fe never occur in valid UTF-8.
        const QByteArray invalid = "\xff\xfereport.txt";
        // The UTF-8 form of the replacement character U+FFFD, twice. It is what the name above may
        // turn into when each bad byte is replaced on decoding, so a copy that took that way would
        // write both files to one name.
        const QByteArray lookAlike = "\xef\xbf\xbd\xef\xbf\xbdreport.txt";
        FileTree::writeNative(folder + '/' + invalid, "invalid bytes");
        FileTree::writeNative(folder + '/' + lookAlike, "replacement characters");
        QVERIFY(mkdir((folder + "/sub\xfe").constData(), 0755) == 0);
        FileTree::writeNative(folder + "/sub\xfe/inner\x80", "inner");
        const QString dst = fresh(QStringLiteral("bytes-dst"));

        const auto result = settle(ClipboardService::paste({url(QFile::decodeName(folder))}, url(dst), false));
        QVERIFY2(!result.error, result.error ? qPrintable(result.error->userMessage()) : "");

        const QByteArray copy = QFile::encodeName(dst) + "/odd";
        // Both lists are sorted raw bytes, so this catches a changed name as well as a missing or
        // an additional one.
        QCOMPARE(FileTree::namesNative(copy), FileTree::namesNative(folder));
        QCOMPARE(FileTree::readNative(copy + '/' + invalid), QByteArray("invalid bytes"));
        QCOMPARE(FileTree::readNative(copy + '/' + lookAlike), QByteArray("replacement characters"));
        QCOMPARE(FileTree::readNative(copy + "/sub\xfe/inner\x80"), QByteArray("inner"));

        // Such an item pasted by itself is that item, not its look-alike.
        const QString alone = fresh(QStringLiteral("bytes-alone"));
        // The name is carried from bytes to a file URL and back by NativePath. The folder held
        // both files, so picking the look-alike instead would show up both in the name and in the
        // content.
        const auto single = settle(ClipboardService::paste({NativePath::fileUrl(NativePath::decode(folder + '/' + invalid))},
                                                           url(alone), false));
        QVERIFY2(!single.error, single.error ? qPrintable(single.error->userMessage()) : "");
        QCOMPARE(FileTree::namesNative(QFile::encodeName(alone)), QByteArrayList{invalid});
        QCOMPARE(FileTree::readNative(QFile::encodeName(alone) + '/' + invalid), QByteArray("invalid bytes"));
    }

    // A Replace-paste made while another paste of the same name into the
    // same folder is still copying: the running one must not remove the
    // replacement when it fails, and one of the two copies ends up whole.
    void replaceDuringARunningPasteLosesNeither()
    {
        const QString first = fresh(QStringLiteral("race-one"));
        const QString second = fresh(QStringLiteral("race-two"));
        const QString dst = fresh(QStringLiteral("race-dst"));
        // Both sources hold the same two file names, one with "one" and the other with "two" in
        // each file. A result put together from both copies would therefore hold two different
        // contents.
        for (const char *name : {"first.txt", "second.txt"}) {
            write(first + QStringLiteral("/item/") + QLatin1String(name), "one");
            write(second + QStringLiteral("/item/") + QLatin1String(name), "two");
        }
        std::atomic<bool> fired = false;
        QString secondError;
        FileCopier::setCheckpoint([&](const char *moment, const QByteArray &) {
            // The flag also guards against calling itself: the second paste below reaches "copied"
            // too, finds the flag set and runs on instead of starting a third one.
            if (qstrcmp(moment, "copied") != 0 || fired.exchange(true))
                return;
            // The first paste has copied one file: the second one runs to its end now.
            try {
                // Planned and run as plain calls inside the hook, so the first paste stands still
                // in the middle of its copy until the second has ended. The second one replaces,
                // while the first was asked not to.
                const QString source = second + QStringLiteral("/item");
                for (const PasteEngine::CopyJob &job : PasteEngine::planCopyJobs({source}, dst, true))
                    PasteEngine::copyJob(job, FileCopyPlan::make(job.source), {});
            } catch (const FileOperationError &error) {
                // Caught here so that the second paste's error doesn't travel up through the copy
                // of the first and look like its failure. It is kept as text and checked at the
                // end.
                secondError = error.userMessage();
            }
        });
        const auto unhook = qScopeGuard([] { FileCopier::setCheckpoint({}); });

        const auto result = settle(ClipboardService::paste({url(first + QStringLiteral("/item"))}, url(dst), false));

        QVERIFY(fired);
        QVERIFY2(secondError.isEmpty(), qPrintable(secondError));
        QCOMPARE(FileTree::names(dst), QStringList{QStringLiteral("item")});
        // Either copy may win. What counts is that both files have the same content and that
        // nothing else is in the folder or beside it.
        const QByteArray kept = FileTree::read(dst + QStringLiteral("/item/first.txt"));
        QCOMPARE(FileTree::read(dst + QStringLiteral("/item/second.txt")), kept);
        QCOMPARE(FileTree::names(dst + QStringLiteral("/item")), (QStringList{QStringLiteral("first.txt"), QStringLiteral("second.txt")}));
        // The paste that lost the race says so; the one whose copy is there succeeded.
        if (kept == "two") {
            // With "two" in place, the first paste found its name taken when it wanted to place
            // its copy. It wasn't asked to replace, so it has to fail with EEXIST and leave the
            // other copy alone.
            QVERIFY(result.error);
            QCOMPARE(result.error->code(), EEXIST);
        } else {
            QCOMPARE(kept, QByteArray("one"));
            QVERIFY(!result.error);
        }
    }

    // When what a replacement swapped out cannot be removed completely, the
    // user learns where it is, and what is left keeps its permissions.
    void leftoverOfAReplacedItemIsReported()
    {
        const QString src = fresh(QStringLiteral("left-src"));
        const QString dst = fresh(QStringLiteral("left-dst"));
        const QString source = write(src + QStringLiteral("/item"), "new");
        const QString old = dst + QStringLiteral("/item");
        const QString readOnly = FileTree::folder(old + QStringLiteral("/ro"));
        // A folder on which a volume is mounted can't be removed, not even by the super-user. This
        // is what makes the removal of the old item stop partway.
        const QString volume = FileTree::folder(readOnly + QStringLiteral("/volume"));
        write(old + QStringLiteral("/old.txt"), "old");
        if (mount("none", QFile::encodeName(volume).constData(), "tmpfs", 0, "size=1m") != 0)
            QSKIP("this process cannot mount a file system");
        // When the old item gets another name, the mount goes with it. The guard holds this
        // variable by reference, so that it detaches the volume wherever the test has found it
        // last.
        QString mountedAt = volume;
        const auto unmount = qScopeGuard([&] { umount2(QFile::encodeName(mountedAt).constData(), MNT_DETACH); });
        // Set after the mount and the files are made. Removing entries from a folder with mode
        // 0555 may require changing that mode for a time, so the two unusual modes show later
        // whether they were put back.
        QVERIFY(chmod(QFile::encodeName(readOnly).constData(), 0555) == 0);
        QVERIFY(chmod(QFile::encodeName(old).constData(), 0750) == 0);
        ScriptedAlertPresenter alerts;

        const QStringList names = QCoro::waitFor(ClipboardService::paste({url(source)}, url(dst), true));

        QCOMPARE(names, QStringList{QStringLiteral("item")});
        QCOMPARE(FileTree::read(old), QByteArray("new"));
        QString leftover;
        // The name of what is left isn't assumed: it is whatever stands in the destination beside
        // the new "item".
        for (const QString &name : FileTree::names(dst))
            if (name != QLatin1String("item"))
                leftover = dst + QLatin1Char('/') + name;
        QVERIFY(!leftover.isEmpty());
        // From here on the guard has to detach the volume at its new path; the old one now leads
        // to the pasted file.
        mountedAt = leftover + QStringLiteral("/ro/volume");
        QTRY_COMPARE(alerts.alerts.size(), 1);
        const QString text = alerts.alerts.first().informativeText;
        QVERIFY2(text.contains(QStringLiteral("Of the old “item”, “ro/volume” couldn’t be deleted. That is kept as “")
                               + PathText::lastComponent(leftover) + QStringLiteral("” in “") + dst
                               + QStringLiteral("”, and only that: the rest of the old version, unchanged, was deleted.")),
                 qPrintable(text));
        // The mask drops the bits for the file type, which st_mode also holds, and keeps the
        // permissions alone.
        QCOMPARE(FileTree::lstatOf(leftover).st_mode & 07777, mode_t(0750));
        QCOMPARE(FileTree::lstatOf(leftover + QStringLiteral("/ro")).st_mode & 07777, mode_t(0555));
        // Makes the folder writable again, as the temporary folder couldn't be emptied otherwise.
        chmod(QFile::encodeName(leftover + QStringLiteral("/ro")).constData(), 0755);
    }

    // The questions a window asks before and after a paste (which names
    // conflict, which folder sizes are known) look at the disk on workers:
    // a mount that does not answer never stops the GUI thread.
    void diskLooksStayOffTheGuiThread()
    {
        const QString src = fresh(QStringLiteral("look-src"));
        const QString dst = fresh(QStringLiteral("look-dst"));
        const QString folder = src + QStringLiteral("/photos");
        write(folder + QStringLiteral("/a.jpg"), "jpg");
        write(dst + QStringLiteral("/photos/old.jpg"), "old");
        FileSizeCalculator &sizes = FileSizeCalculator::shared();
        // Drops what is remembered for the folder, then stores 3, the size of its one file,
        // together with the folder's present modification time.
        sizes.invalidate(folder);
        sizes.persistentStore().store(3, FileCopier::modificationTime(folder), folder);
        DiskLookWatch watch;

        // Closed before the question is asked. A QCoro task starts running at the call, so its
        // look is held while the event loop is tested, and a call that waited for the worker on
        // this thread would never come back to open the gate.
        watch.close();
        auto conflicts = ClipboardService::conflictingNames(urls({folder}), url(dst));
        QVERIFY(DiskLookWatch::guiKeepsRunning());
        watch.open();
        QCOMPARE(QCoro::waitFor(std::move(conflicts)), QStringList{QStringLiteral("photos")});

        watch.close();
        auto cached = sizes.cachedSize(folder);
        QVERIFY(DiskLookWatch::guiKeepsRunning());
        watch.open();
        QCOMPARE(QCoro::waitFor(std::move(cached)), std::optional<qint64>(3));

        const QString other = FileTree::folder(src + QStringLiteral("/other"));
        watch.close();
        // Measuring is the third question asked in this way, here of an empty folder, hence the
        // size 0.
        auto measured = sizes.size(other);
        QVERIFY(DiskLookWatch::guiKeepsRunning());
        watch.open();
        QCOMPARE(QCoro::waitFor(std::move(measured)), 0);

        // The gate is open by now, so the paste runs freely. It is here to have its looks counted
        // together with those of the questions.
        QCoro::waitFor(ClipboardService::paste({url(folder)}, url(fresh(QStringLiteral("look-into"))), false));
        QCOMPARE(watch.onGuiThread.load(), 0);
        // Keeps the zero above from passing for nothing: if the "look" moment were never reached,
        // that count would be 0 as well.
        QVERIFY(watch.onWorkers.load() > 0);
    }
    // Of an item a replace swaps out, only what still reads as the user
    // answered on it goes: what another program changed or added since is
    // kept beside the new item as "NAME (before replace)", and told; with
    // no question before, "old" is the item as the replace begins.
    void aReplaceKeepsWhatChangedSinceTheAnswer_data()
    {
        QTest::addColumn<bool>("folder");
        QTest::addColumn<QString>("change");
        QTest::addColumn<bool>("asked");
        QTest::addColumn<QStringList>("kept");
        QTest::addColumn<QString>("told");
        QTest::newRow("untouched") << true << "" << true << QStringList() << QString();
        // A file that is already gone leaves nothing to be kept, so this change goes without a
        // kept folder and without an alert.
        QTest::newRow("file removed") << true << "remove" << true << QStringList() << QString();
        // "sub/" is listed because the kept file needs its folder around it. The files top.txt and
        // gone.txt read as they did at the answer and are not in the list.
        QTest::newRow("file rewritten, its time put back")
            << true << "rewrite" << true << QStringList{"sub/", "sub/deep.txt"} << "“sub/deep.txt” was changed";
        QTest::newRow("file added") << true << "add file" << true << QStringList{"sub/", "sub/added.txt"}
                                    << "“sub/added.txt” was added";
        QTest::newRow("folder added") << true << "add folder" << true << QStringList{"empty/"} << "“empty/” was added";
        // Nobody asked beforehand, so the change is made at the "copy" moment, after the replace
        // has noted what the old item is.
        QTest::newRow("file added during the copy, no question")
            << true << "add file" << false << QStringList{"sub/", "sub/added.txt"} << "“sub/added.txt” was added";
        QTest::newRow("a file untouched") << false << "" << true << QStringList() << QString();
        // The list stays empty because it is for the entries of a kept folder. For a single file
        // the kept name and its content are checked directly.
        QTest::newRow("a file rewritten, its time put back") << false << "rewrite" << true << QStringList() << "The old “item.txt” is kept as “item (before replace).txt”";
    }
    void aReplaceKeepsWhatChangedSinceTheAnswer()
    {
        QFETCH(bool, folder);
        QFETCH(QString, change);
        QFETCH(bool, asked);
        QFETCH(QStringList, kept);
        QFETCH(QString, told);
        const QString src = fresh(QStringLiteral("keep-src"));
        const QString dst = fresh(QStringLiteral("keep-dst"));
        const QString name = folder ? QStringLiteral("item") : QStringLiteral("item.txt");
        const QString old = dst + u'/' + name;
        // The addition goes before a file's extension, so the kept file still opens as what it is:
        // "item.txt" becomes "item (before replace).txt". A folder gets it at the end.
        const QString keptPath = dst + (folder ? QStringLiteral("/item (before replace)") : QStringLiteral("/item (before replace).txt"));
        if (folder) {
            write(src + QStringLiteral("/item/new.txt"), "new");
            write(old + QStringLiteral("/top.txt"), "old top");
            write(old + QStringLiteral("/gone.txt"), "old gone");
            write(old + QStringLiteral("/sub/deep.txt"), "old deep");
        } else {
            write(src + u'/' + name, "new");
            write(old, "old item");
        }
        // A QVERIFY that fails in here leaves just the lambda. The failure is recorded, but the
        // rest of the test goes on.
        const auto applyChange = [&] {
            if (change == u"remove")
                QVERIFY(QFile::remove(old + QStringLiteral("/gone.txt")));
            else if (change == u"rewrite")
                QVERIFY(TestFiles::rewriteHidingIt(folder ? old + QStringLiteral("/sub/deep.txt") : old,
                                                   folder ? "OLD DEEP" : "OLD ITEM"));
            else if (change == u"add file")
                write(old + QStringLiteral("/sub/added.txt"), "theirs");
            else if (change == u"add folder")
                FileTree::folder(old + QStringLiteral("/empty"));
        };
        // Left empty where no question was asked. That differs from an answer without items and
        // makes the paste read the old item itself as it begins.
        std::optional<LocalReplace::AnsweredItems> answered;
        std::atomic<bool> changed = false;
        if (asked) {
            // The reading has to come before the change, for it stands for what the user saw when
            // answering.
            answered = LocalReplace::AnsweredItems{{name, LocalReplace::read(old)}};
            applyChange();
        } else {
            FileCopier::setCheckpoint([&](const char *moment, const QByteArray &) {
                // The moment may come once for each item or file. The exchange lets the change
                // happen a single time, however often the hook is called.
                if (qstrcmp(moment, "copy") == 0 && !changed.exchange(true))
                    applyChange();
            });
        }
        const auto unhook = qScopeGuard([] { FileCopier::setCheckpoint({}); });
        ScriptedAlertPresenter alerts;

        const QStringList names = QCoro::waitFor(ClipboardService::paste({url(src + u'/' + name)}, url(dst), true, answered));

        QCOMPARE(names, QStringList{name});
        QCOMPARE(FileTree::read(folder ? old + QStringLiteral("/new.txt") : old), QByteArray("new"));
        // The new folder takes the place of the old one and isn't merged with it, so not one of
        // the old files is found in it.
        if (folder)
            QCOMPARE(treeOf(old), QStringList{QStringLiteral("new.txt")});
        QVERIFY(!hasTemporaryItem(dst));
        if (told.isEmpty()) {
            QCOMPARE(FileTree::names(dst), QStringList{name});
            QVERIFY(alerts.alerts.isEmpty());
            return;
        }
        QStringList both{PathText::lastComponent(keptPath), name};
        both.sort();
        QCOMPARE(FileTree::names(dst), both);
        if (folder) {
            QCOMPARE(treeOf(keptPath), kept);
            // Entries that end in a slash are folders and have no content to read. The kept files
            // hold what the other program wrote, either the rewrite or the added file.
            for (const QString &file : kept)
                if (!file.endsWith(u'/'))
                    QCOMPARE(FileTree::read(keptPath + u'/' + file), change == u"rewrite" ? QByteArray("OLD DEEP") : QByteArray("theirs"));
        } else {
            QCOMPARE(FileTree::read(keptPath), QByteArray("OLD ITEM"));
        }
        // The paste may end before the alert is shown, so this waits for it, running the event
        // loop meanwhile.
        QTRY_COMPARE(alerts.alerts.size(), 1);
        QCOMPARE(alerts.alerts.first().messageText, QStringLiteral("“") + name + QStringLiteral("” Had Changed Before It Was Replaced"));
        const QString text = alerts.alerts.first().informativeText;
        QVERIFY2(text.contains(told), qPrintable(text));
        if (folder)
            QVERIFY2(text.contains(QStringLiteral("That is kept as “item (before replace)” in “") + dst
                                   + QStringLiteral("”, and only that: the rest of the old version, unchanged, was deleted.")),
                     qPrintable(text));
    }

    // On a volume that keeps change times only to the second (ext4 made
    // with 128-byte inodes), an entry last changed before the second in
    // which the answer's reading began can't be rewritten since without its
    // change time moving: untouched, the old version goes whole. Only a
    // rewrite in that second, of the same size and its modification time
    // put back, reads as the entry did: that alone is kept, and told
    // without saying anyone changed it.
    void aVolumeWithTimesToTheSecondKeepsOnlyWhatTheAnswersSecondCantTell_data()
    {
        QTest::addColumn<bool>("rewrite");
        QTest::newRow("untouched") << false;
        QTest::newRow("rewritten in the answer's second") << true;
    }
    void aVolumeWithTimesToTheSecondKeepsOnlyWhatTheAnswersSecondCantTell()
    {
        QFETCH(bool, rewrite);
        if (::geteuid() != 0)
            QSKIP("making and mounting an ext4 file system needs root (CI runs this as root)");
        const QString src = fresh(QStringLiteral("second-src"));
        const QString dst = fresh(QStringLiteral("second-dst"));
        // An image of 32 MiB (32 shifted left by 20 bits is 33554432 bytes), formatted with
        // 128-byte inodes and mounted at dst. These have no room for the part of a time below the
        // second.
        const LoopVolume volume(fresh(QStringLiteral("second-image")) + QStringLiteral("/ext4.img"), dst,
                                QStringLiteral("mkfs.ext4"), {QStringLiteral("-q"), QStringLiteral("-I"), QStringLiteral("128")},
                                qint64(32) << 20);
        QVERIFY2(volume.error.isEmpty(), qPrintable(volume.error));
        write(src + QStringLiteral("/A/new.txt"), "new");
        write(src + QStringLiteral("/C.txt"), "new");
        for (const char *name : {"a.txt", "b.txt", "c.txt", "sub/d.txt"})
            write(dst + QStringLiteral("/A/") + QLatin1String(name), QByteArray("old ") + name);
        const QString deep = write(dst + QStringLiteral("/A/sub/deep.txt"), "old deep");
        const QString file = write(dst + QStringLiteral("/C.txt"), "old c");
        // C.txt is the file written last. Once its second is over, the change times of all the old
        // entries lie before the second in which the reading will begin.
        QVERIFY(waitPastTheSecondOf(file));
        const auto answer = [&] {
            return LocalReplace::AnsweredItems{{QStringLiteral("A"), LocalReplace::read(dst + QStringLiteral("/A"))},
                                               {QStringLiteral("C.txt"), LocalReplace::read(file)}};
        };
        std::optional<LocalReplace::AnsweredItems> answered;
        // Repeats until the write, the reading and the rewrite have all fallen into one second. A
        // round that crossed into the next is thrown away, and the next one begins by writing the
        // old contents again.
        while (!answered) {
            if (!rewrite) {
                answered = answer();
                break;
            }
            // Written just before the reading and again after it, within one
            // second, as a quick writer makes them: their change times then
            // read the same.
            write(deep, "old deep");
            write(file, "old c");
            const struct stat before = FileTree::lstatOf(file);
            const LocalReplace::AnsweredItems read = answer();
            // deep.txt was written just before C.txt. If the second already turned between the
            // two, the round is lost from the start.
            bool oneSecond = FileTree::lstatOf(deep).st_ctim.tv_sec == before.st_ctim.tv_sec;
            // Both new texts are as long as the old ones, 8 and 5 bytes, so the size can't give
            // the rewrite away.
            for (const auto &[path, again] : {std::pair(deep, "OLD DEEP"), std::pair(file, "OLD C")}) {
                const struct stat was = FileTree::lstatOf(path);
                write(path, again);
                // Puts back the access and the modification time from before the rewrite. The
                // change time can't be set this way: the call itself moves it to the present,
                // which is why the second has to be watched.
                const struct timespec times[2] = {was.st_atim, was.st_mtim};
                QVERIFY(::utimensat(AT_FDCWD, QFile::encodeName(path).constData(), times, AT_SYMLINK_NOFOLLOW) == 0);
                const struct stat after = FileTree::lstatOf(path);
                // Shows that the volume really drops what is below the second. On one that keeps
                // it, this would nearly always be another number and the row would test something
                // else.
                QCOMPARE(after.st_ctim.tv_nsec, 0L);
                oneSecond = oneSecond && after.st_ctim.tv_sec == before.st_ctim.tv_sec;
            }
            if (oneSecond)
                answered = read;
        }
        ScriptedAlertPresenter alerts;

        const QStringList names = QCoro::waitFor(
            ClipboardService::paste({url(src + QStringLiteral("/A")), url(src + QStringLiteral("/C.txt"))}, url(dst), true, answered));

        QCOMPARE(names, (QStringList{QStringLiteral("A"), QStringLiteral("C.txt")}));
        QCOMPARE(treeOf(dst + QStringLiteral("/A")), QStringList{QStringLiteral("new.txt")});
        QCOMPARE(FileTree::read(file), QByteArray("new"));
        if (!rewrite) {
            // lost+found is made by mkfs.ext4 and belongs to the volume, not to the paste.
            QCOMPARE(FileTree::names(dst), (QStringList{QStringLiteral("A"), QStringLiteral("C.txt"), QStringLiteral("lost+found")}));
            // Gives the event loop one turn, so an alert that was queued would be there to be
            // counted.
            QTest::qWait(0);
            QCOMPARE(alerts.alerts.size(), 0);
            return;
        }
        QCOMPARE(FileTree::names(dst), (QStringList{QStringLiteral("A"), QStringLiteral("A (before replace)"),
                                                    QStringLiteral("C (before replace).txt"), QStringLiteral("C.txt"),
                                                    QStringLiteral("lost+found")}));
        // Only the file that can't be told apart is kept. The files a.txt, b.txt, c.txt and
        // sub/d.txt were last changed in an earlier second and are gone.
        QCOMPARE(treeOf(dst + QStringLiteral("/A (before replace)")), (QStringList{"sub/", "sub/deep.txt"}));
        QCOMPARE(FileTree::read(dst + QStringLiteral("/A (before replace)/sub/deep.txt")), QByteArray("OLD DEEP"));
        QCOMPARE(FileTree::read(dst + QStringLiteral("/C (before replace).txt")), QByteArray("OLD C"));
        // One alert for each item, in the order in which they were pasted. The titles differ
        // because of the folder a part was kept, and of the file the whole.
        QTRY_COMPARE(alerts.alerts.size(), 2);
        const QString because = QStringLiteral(" can’t be told from a changed version: this volume keeps times only to the "
                                               "second, and a rewrite of the same size within a second reads the same.");
        QCOMPARE(alerts.alerts.at(0).messageText, QStringLiteral("Part of the Old “A” Was Kept"));
        QCOMPARE(alerts.alerts.at(0).informativeText,
                 QStringLiteral("“A” in “") + dst
                     + QStringLiteral("” was replaced, but not all of the old “A” was deleted.\n\nOf the old “A”, “sub/deep.txt”")
                     + because + QStringLiteral(" That is kept as “A (before replace)” in “") + dst
                     + QStringLiteral("”, and only that: the rest of the old version, unchanged, was deleted."));
        QCOMPARE(alerts.alerts.at(1).messageText, QStringLiteral("The Old “C.txt” Was Kept"));
        QCOMPARE(alerts.alerts.at(1).informativeText,
                 QStringLiteral("“C.txt” in “") + dst
                     + QStringLiteral("” was replaced, but the old “C.txt” was not deleted.\n\nThe old “C.txt”") + because
                     + QStringLiteral(" It is kept as “C (before replace).txt” in “") + dst + QStringLiteral("”."));
    }

    // The names of one file (hard links) in an old folder are one file:
    // removing one moves the change time of the others, which is nobody
    // else's change. A write by another program between two of them still is.
    void hardLinksInTheOldFolderGoAsOneFile_data()
    {
        QTest::addColumn<bool>("rewrite");
        QTest::newRow("untouched") << false;
        QTest::newRow("rewritten once its first name went") << true;
    }
    void hardLinksInTheOldFolderGoAsOneFile()
    {
        QFETCH(bool, rewrite);
        const QString src = fresh(QStringLiteral("links-src"));
        const QString dst = fresh(QStringLiteral("links-dst"));
        const QString old = dst + QStringLiteral("/item");
        write(src + QStringLiteral("/item/new.txt"), "new");
        write(old + QStringLiteral("/hl1.txt"), "shared");
        write(old + QStringLiteral("/plain.txt"), "plain");
        FileTree::folder(old + QStringLiteral("/sub"));
        // With the link made after it, one file has three names: hl1.txt, hl2.txt and sub/hl3.txt.
        // The third lies in a subfolder, so the names have to be matched across folders.
        QVERIFY(::link(QFile::encodeName(old + QStringLiteral("/hl1.txt")).constData(),
                       QFile::encodeName(old + QStringLiteral("/hl2.txt")).constData()) == 0);
        QVERIFY(::link(QFile::encodeName(old + QStringLiteral("/hl1.txt")).constData(),
                       QFile::encodeName(old + QStringLiteral("/sub/hl3.txt")).constData()) == 0);
        // Read after the links were made, because adding a name moves the file's change time,
        // which would otherwise look like a change since the answer.
        const std::optional<LocalReplace::AnsweredItems> answered = LocalReplace::AnsweredItems{{QStringLiteral("item"), LocalReplace::read(old)}};
        std::atomic<bool> rewritten = false;
        FileCopier::setCheckpoint([&](const char *moment, const QByteArray &path) {
            // The old folder is set aside by then: its third name is found by the first's folder.
            if (rewrite && qstrcmp(moment, "removed") == 0 && path == "hl1.txt" && !rewritten.exchange(true)) {
                // The hidden folder is found by its prefix, since its full name isn't known here.
                // Writing through hl3.txt changes the file behind hl2.txt as well, with 6 bytes
                // before and after and its time put back.
                for (const QString &name : FileTree::names(dst))
                    if (name.startsWith(QLatin1String(PasteEngine::temporaryPrefix)))
                        TestFiles::rewriteHidingIt(dst + u'/' + name + QStringLiteral("/sub/hl3.txt"), "SHARED");
            }
        });
        const auto unhook = qScopeGuard([] { FileCopier::setCheckpoint({}); });
        ScriptedAlertPresenter alerts;

        QCoro::waitFor(ClipboardService::paste({url(src + QStringLiteral("/item"))}, url(dst), true, answered));

        QCOMPARE(treeOf(old), QStringList{QStringLiteral("new.txt")});
        QVERIFY(!hasTemporaryItem(dst));
        if (!rewrite) {
            QCOMPARE(FileTree::names(dst), QStringList{QStringLiteral("item")});
            QVERIFY(alerts.alerts.isEmpty());
            return;
        }
        // Makes sure that the hook found its moment. Without the rewrite, the checks below would
        // fail for a reason that is hard to see.
        QVERIFY(rewritten);
        const QString keptPath = dst + QStringLiteral("/item (before replace)");
        // hl1.txt was removed before the rewrite and plain.txt was never touched, so both are
        // gone. The two names left lead to the changed file, and both are kept and told.
        QCOMPARE(treeOf(keptPath), (QStringList{"hl2.txt", "sub/", "sub/hl3.txt"}));
        QCOMPARE(FileTree::read(keptPath + QStringLiteral("/hl2.txt")), QByteArray("SHARED"));
        QTRY_COMPARE(alerts.alerts.size(), 1);
        QCOMPARE(alerts.alerts.first().messageText, QStringLiteral("“item” Had Changed Before It Was Replaced"));
        const QString text = alerts.alerts.first().informativeText;
        QVERIFY2(text.contains(QStringLiteral("Of the old “item”, “hl2.txt”, “sub/hl3.txt” were changed since the replace began.")),
                 qPrintable(text));
    }

    // What of the old item reads as answered but can't go is named as
    // such, apart from what changed, and nobody is said to have changed it:
    // files a folder won't let go of (an immutable one, as a folder of
    // another owner for a user) couldn't be deleted; a folder this process
    // may not read is kept whole, since what it holds is unknown. The rest
    // is said to be deleted only where it was.
    void whatCouldntGoIsNamedAsSuch_data()
    {
        QTest::addColumn<bool>("unreadable");
        QTest::addColumn<bool>("rewrite");
        QTest::addColumn<QStringList>("kept");
        QTest::addColumn<QString>("told");
        // Three outcomes in one folder: plain.txt goes, changed.txt is kept for its change, and
        // the two files in "held" are kept because they can't be removed. The text has to name the
        // last two groups separately.
        QTest::newRow("files a folder won't let go of, beside a change")
            << false << true << QStringList{"changed.txt", "held/", "held/a.txt", "held/b.txt"}
            << "was replaced, but the old “item” had been changed since it was listed here, from another window or program. So "
               "that nothing of that change is lost, it was kept.\n\nOf the old “item”, “changed.txt” was changed since the "
               "replace began. Of the old “item”, “held/a.txt”, “held/b.txt” couldn’t be deleted.";
        // changed.txt isn't rewritten in this row, so it goes with plain.txt. "held/" stands alone
        // in the list because treeOf can't look into it either.
        QTest::newRow("a folder that can't be read") << true << false << QStringList{"held/"}
                                                     << "was replaced, but not all of the old “item” was deleted.\n\nOf the "
                                                        "old “item”, “held” couldn’t be read, so nothing in it was deleted.";
    }
    void whatCouldntGoIsNamedAsSuch()
    {
        QFETCH(bool, unreadable);
        QFETCH(bool, rewrite);
        QFETCH(QStringList, kept);
        QFETCH(QString, told);
        const QString src = fresh(QStringLiteral("stuck-src"));
        const QString dst = fresh(QStringLiteral("stuck-dst"));
        const QString old = dst + QStringLiteral("/item");
        write(src + QStringLiteral("/item/new.txt"), "new");
        write(old + QStringLiteral("/changed.txt"), "old changed");
        write(old + QStringLiteral("/plain.txt"), "plain");
        write(old + QStringLiteral("/held/a.txt"), "held a");
        write(old + QStringLiteral("/held/b.txt"), "held b");
        const QString keptPath = dst + QStringLiteral("/item (before replace)");
        // Covers both places, because the folder lies under the old name before the swap and under
        // the kept name afterwards. The calls for the place where it isn't fail without harm.
        const auto release = qScopeGuard([&] {
            for (const QString &held : {old + QStringLiteral("/held"), keptPath + QStringLiteral("/held")}) {
                setImmutable(held, false);
                ::chmod(QFile::encodeName(held).constData(), 0755);
            }
        });
        const QByteArray held = QFile::encodeName(old + QStringLiteral("/held"));
        if (unreadable) {
            QVERIFY(::chmod(held.constData(), 0) == 0);
            // With the right to read everything, mode 0 hides nothing from this process, and the
            // case can't be made.
            if (::access(held.constData(), R_OK) == 0)
                QSKIP("permissions do not bind this process");
        } else if (!setImmutable(old + QStringLiteral("/held"), true)) {
            QSKIP("this file system or process can't make a folder immutable");
        }
        // Read after the mode or the attribute was set. A chmod moves the folder's change time,
        // and that must not count as a change since the answer.
        const std::optional<LocalReplace::AnsweredItems> answered = LocalReplace::AnsweredItems{{QStringLiteral("item"), LocalReplace::read(old)}};
        if (rewrite)
            QVERIFY(TestFiles::rewriteHidingIt(old + QStringLiteral("/changed.txt"), "OLD CHANGED"));
        ScriptedAlertPresenter alerts;

        QCoro::waitFor(ClipboardService::paste({url(src + QStringLiteral("/item"))}, url(dst), true, answered));

        QCOMPARE(treeOf(old), QStringList{QStringLiteral("new.txt")});
        QCOMPARE(treeOf(keptPath), kept);
        // The folder is kept with the mode it had, although it had to be moved along with the item
        // that holds it.
        if (unreadable)
            QCOMPARE(TestFiles::mode(keptPath + QStringLiteral("/held")), mode_t(0));
        QTRY_COMPARE(alerts.alerts.size(), 1);
        // One change by another program is enough for the title that says so. Where nothing
        // changed, the title speaks of a part that was kept and blames nobody.
        QCOMPARE(alerts.alerts.first().messageText, rewrite ? QStringLiteral("“item” Had Changed Before It Was Replaced")
                                                            : QStringLiteral("Part of the Old “item” Was Kept"));
        QCOMPARE(alerts.alerts.first().informativeText,
                 QStringLiteral("“item” in “") + dst + QStringLiteral("” ") + told
                     + QStringLiteral(" That is kept as “item (before replace)” in “") + dst
                     + QStringLiteral("”, and only that: the rest of the old version, unchanged, was deleted."));
    }

    // The user renames the destination folder in another window while a
    // replace in it runs: every step acts on the folder the replace holds,
    // so the new item is in place in the renamed folder, of the old one only
    // what read as answered on is gone, another program's file is kept
    // visible and told, and nothing is left under a hidden name or a record.
    void aFolderRenamedWhileItsReplaceRunsGetsItAllDone_data() { RenameAtMoment::addRows(); }
    void aFolderRenamedWhileItsReplaceRunsGetsItAllDone()
    {
        QFETCH(QString, moment);
        const QString src = fresh(QStringLiteral("renamed-src"));
        const QString parent = fresh(QStringLiteral("renamed-dst"));
        const QString dst = FileTree::folder(parent + QStringLiteral("/Documents"));
        const QString renamed = parent + QStringLiteral("/Documents (renamed)");
        write(src + QStringLiteral("/B/one.txt"), "new one");
        write(src + QStringLiteral("/B/sub/two.txt"), "new two");
        for (int i = 0; i < 20; ++i)
            write(dst + QStringLiteral("/B/%1.txt").arg(i), "old");
        write(dst + QStringLiteral("/B/sub/deep.txt"), "old deep");
        const LocalReplace::AnsweredItems answered{{QStringLiteral("B"), LocalReplace::read(dst + QStringLiteral("/B"))}};
        // Written after the reading, so for the replace it is an entry that was added since. It is
        // the one thing of the old folder that has to survive.
        write(dst + QStringLiteral("/B/theirs.txt"), "another program's");
        const RenameAtMoment rename(moment, dst, renamed);
        ScriptedAlertPresenter alerts;

        const std::optional<TaskFailure> failure = taskFailure(ClipboardService::paste({url(src + QStringLiteral("/B"))}, url(dst), true, answered));

        QVERIFY2(!failure, qPrintable(failure->message));
        // Without this the test could pass with a folder that was never renamed during the paste.
        QVERIFY(rename.renamedOnce());
        QCOMPARE(FileTree::names(renamed), (QStringList{QStringLiteral("B"), QStringLiteral("B (before replace)")}));
        QCOMPARE(treeOf(renamed + QStringLiteral("/B")), (QStringList{QStringLiteral("one.txt"), QStringLiteral("sub/"), QStringLiteral("sub/two.txt")}));
        QCOMPARE(treeOf(renamed + QStringLiteral("/B (before replace)")), QStringList{QStringLiteral("theirs.txt")});
        QVERIFY(LocalReplaceRecord::pendingIds().isEmpty());
        QTRY_COMPARE(alerts.alerts.size(), 1);
        QCOMPARE(alerts.alerts.first().messageText, QStringLiteral("“B” Had Changed Before It Was Replaced"));
        const QString text = alerts.alerts.first().informativeText;
        // The alert names the folder by its new path. The path given to the paste no longer leads
        // there, and the user couldn't find the kept item by it.
        QVERIFY2(text.contains(QStringLiteral("“theirs.txt” was added"))
                     && text.contains(QStringLiteral("That is kept as “B (before replace)” in “") + renamed + QStringLiteral("”")),
                 qPrintable(text));
    }

    // A copy that can't be placed is removed where it was written, with the
    // folder renamed while it was: nothing of it stays hidden, and the old
    // item stays as it was. A new folder made under the old name meanwhile
    // takes nothing: every item goes to the renamed folder.
    void aCopyThatIsNotPlacedLeavesNothingHiddenWhenTheFolderWasRenamed_data()
    {
        QTest::addColumn<bool>("secondItemInNewFolder");
        QTest::newRow("the copy fails after the rename") << false;
        QTest::newRow("the next item's copy is made in a new folder of the old name") << true;
    }
    void aCopyThatIsNotPlacedLeavesNothingHiddenWhenTheFolderWasRenamed()
    {
        QFETCH(bool, secondItemInNewFolder);
        const QString src = fresh(QStringLiteral("unplaced-src"));
        const QString parent = fresh(QStringLiteral("unplaced-dst"));
        const QString dst = FileTree::folder(parent + QStringLiteral("/Documents"));
        const QString renamed = parent + QStringLiteral("/Documents (renamed)");
        write(src + QStringLiteral("/A/a.txt"), "new a");
        write(src + QStringLiteral("/B/b.txt"), "new b");
        write(dst + QStringLiteral("/A/a.txt"), "old a");
        write(dst + QStringLiteral("/B/b.txt"), "old b");
        QStringList sources{src + QStringLiteral("/B")};
        // Put in front, so that A is the item being copied when the folder is renamed. The copy of
        // B then begins with another folder standing under the old name.
        if (secondItemInNewFolder)
            sources.prepend(src + QStringLiteral("/A"));
        std::atomic<bool> reached = false;
        std::atomic<bool> done = false;
        // Two flags: reached makes the hook act once, and done tells whether the rename and the
        // step after it both worked.
        FileCopier::setCheckpoint([&](const char *moment, const QByteArray &) {
            if (qstrcmp(moment, "copy") != 0 || reached.exchange(true))
                return;
            // In the second row an empty folder is made under the old name at once. In the first
            // the source file is deleted instead, so the copy that is about to start has nothing
            // to read.
            done = QDir().rename(dst, renamed)
                && (secondItemInNewFolder ? QDir().mkdir(dst)
                                          // the source goes: its copy fails
                                          : QFile::remove(src + QStringLiteral("/B/b.txt")));
        });
        const auto unhook = qScopeGuard([] { FileCopier::setCheckpoint({}); });
        // This list hides the helper function of the same name, so the URLs are added one by one.
        QList<QUrl> urls;
        for (const QString &source : std::as_const(sources))
            urls.append(url(source));
        ScriptedAlertPresenter alerts;

        const std::optional<TaskFailure> failure = taskFailure(ClipboardService::paste(urls, url(dst), true, std::nullopt));

        QVERIFY(done);
        QCOMPARE(bool(failure), !secondItemInNewFolder);
        // After the failure the old B is untouched in the renamed folder. With two items, the copy
        // of B has gone there too, although the path given to the paste now leads to the new
        // folder.
        QCOMPARE(FileTree::read(renamed + QStringLiteral("/B/b.txt")), secondItemInNewFolder ? QByteArray("new b") : QByteArray("old b"));
        QVERIFY2(!hasTemporaryItem(renamed), qPrintable(FileTree::names(renamed).join(u',')));
        if (secondItemInNewFolder) {
            QCOMPARE(FileTree::read(renamed + QStringLiteral("/A/a.txt")), QByteArray("new a"));
            // The folder made under the old name stays empty: a step that went by path instead of
            // by the folder held would have left something here.
            QCOMPARE(FileTree::names(dst), QStringList{});
        }
        QVERIFY(LocalReplaceRecord::pendingIds().isEmpty());
    }

    // A new item is written, placed and, on failure, removed through the
    // folder the paste holds: renamed while it copies, or just before it
    // takes its name, the folder ends with the item whole in it, nothing
    // hidden and no record, and the paste says it was pasted.
    void aNewItemPastedIntoAFolderRenamedMeanwhileEndsWholeThere_data()
    {
        QTest::addColumn<QString>("moment");
        QTest::addColumn<bool>("isFolder");
        QTest::newRow("folder renamed while the copy is written") << "copied" << true;
        QTest::newRow("folder renamed before a folder takes its name") << "swap" << true;
        QTest::newRow("folder renamed before a file takes its name") << "swap" << false;
    }
    void aNewItemPastedIntoAFolderRenamedMeanwhileEndsWholeThere()
    {
        QFETCH(QString, moment);
        QFETCH(bool, isFolder);
        const QString src = fresh(QStringLiteral("new-renamed-src"));
        const QString parent = fresh(QStringLiteral("new-renamed-dst"));
        const QString dst = FileTree::folder(parent + QStringLiteral("/Documents"));
        const QString renamed = parent + QStringLiteral("/Documents (renamed)");
        QStringList copied;
        if (isFolder) {
            for (int i = 0; i < 51; ++i) {
                write(src + QStringLiteral("/B/%1.txt").arg(i), "new");
                copied.append(QStringLiteral("%1.txt").arg(i));
            }
            // Sorted as text, as treeOf does it, so "10.txt" comes before "2.txt".
            copied.sort();
        } else {
            write(src + QStringLiteral("/B"), "new");
        }
        const RenameAtMoment rename(moment, dst, renamed);
        ScriptedAlertPresenter alerts;

        const std::optional<TaskFailure> failure =
            taskFailure(ClipboardService::paste({url(src + QStringLiteral("/B"))}, url(dst), false));

        QVERIFY2(!failure, qPrintable(failure->message));
        QVERIFY(rename.renamedOnce());
        QCOMPARE(FileTree::names(renamed), QStringList{QStringLiteral("B")});
        if (isFolder)
            QCOMPARE(treeOf(renamed + QStringLiteral("/B")), copied);
        else
            QCOMPARE(FileTree::read(renamed + QStringLiteral("/B")), QByteArray("new"));
        // The old name must not come back. It would if a step had made the missing folder again
        // from its path.
        QVERIFY(!FileTree::exists(dst));
        QVERIFY(LocalReplaceRecord::pendingIds().isEmpty());
        QTest::qWait(0);
        QCOMPARE(alerts.alerts.size(), 0);
    }

    // The destination folder moved to another volume while a paste writes
    // in it (mv: a copy, hidden names too, then a delete): the folder the
    // paste holds is a deleted one, where every step "works". The paste is
    // never told done; it names the hidden name that went with the folder,
    // its record stays, and a paste of B into the folder where it went
    // settles the record there: nothing is left hidden, and what another
    // program wrote into the old B is kept and told.
    void aFolderMovedToAnotherVolumeDuringAPasteIsNeverToldDone_data()
    {
        QTest::addColumn<QString>("moment");
        QTest::addColumn<bool>("replacing");
        QTest::addColumn<QString>("story");
        QTest::newRow("moved during the removal of the old item")
            << "removed" << true << "“B” was replaced, and the old one was being deleted: the hidden name “%1” holds what is left of it.";
        QTest::newRow("moved just before the swap")
            << "swap" << true << "“B” wasn’t replaced: it is as it was under its own name, and the hidden name “%1” holds what was copied of it";
        QTest::newRow("moved just before a new item takes its name")
            << "swap" << false << "“B” wasn’t pasted, and the hidden name “%1” holds what was copied of it";
    }
    void aFolderMovedToAnotherVolumeDuringAPasteIsNeverToldDone()
    {
        QFETCH(QString, moment);
        QFETCH(bool, replacing);
        QFETCH(QString, story);
        if (::geteuid() != 0)
            QSKIP("mounting a file system needs root (CI runs this as root)");
        const QString src = fresh(QStringLiteral("moved-src"));
        QStringList mounted;
        // Holds the list by reference and unmounts what is in it by then, so a failure at the
        // second mount still detaches the first.
        const auto unmount = qScopeGuard([&mounted] {
            for (const QString &point : std::as_const(mounted))
                umount2(QFile::encodeName(point).constData(), MNT_DETACH);
        });
        for (const char *name : {"moved-disk-one", "moved-disk-two"}) {
            const QString point = fresh(QLatin1String(name));
            QVERIFY2(mount("tmpfs", QFile::encodeName(point).constData(), "tmpfs", 0, "size=16m") == 0, std::strerror(errno));
            mounted.append(point);
        }
        // Numbered past what the other volume will number, so no identity
        // the record notes is read there by chance (both number from one).
        const QString padding = FileTree::folder(mounted.at(0) + QStringLiteral("/padding"));
        // The folder and its 400 files use up 401 numbers before anything that the record may note
        // is made on this volume. The other one gets far fewer files in the whole test.
        for (int i = 0; i < 400; ++i)
            write(padding + QStringLiteral("/%1").arg(i), "");
        QVERIFY(QDir(padding).removeRecursively());
        const QString dst = FileTree::folder(mounted.at(0) + QStringLiteral("/Documents"));
        // On the second volume, so the folder can't simply be renamed: a rename doesn't work
        // across volumes, which is why the move is a copy and a delete.
        const QString moved = mounted.at(1) + QStringLiteral("/Documents");
        for (int i = 0; i < 20; ++i)
            write(src + QStringLiteral("/B/%1.txt").arg(i), "new");
        std::optional<LocalReplace::AnsweredItems> answered;
        if (replacing) {
            for (int i = 0; i < 30; ++i)
                write(dst + QStringLiteral("/B/old %1.txt").arg(i), "old");
            answered = LocalReplace::AnsweredItems{{QStringLiteral("B"), LocalReplace::read(dst + QStringLiteral("/B"))}};
            write(dst + QStringLiteral("/B/theirs.txt"), "another program's");
        }
        ScriptedAlertPresenter alerts;
        std::optional<TaskFailure> failure;
        {
            // The block ends the mover before the second paste runs, which has to go undisturbed.
            const MoveAtMoment move(moment, dst, moved, moment == u"removed" ? 3 : 1);
            failure = taskFailure(ClipboardService::paste({url(src + QStringLiteral("/B"))}, url(dst), replacing, answered));
            QVERIFY2(move.movedOnce(), qPrintable(move.error()));
        }

        QVERIFY(failure);
        // Picks the names that begin with a dot. There must be exactly one, as the story in the
        // message is completed with it.
        const QStringList hidden = FileTree::names(moved).filter(QRegularExpression(QStringLiteral("^\\.")));
        QCOMPARE(hidden.size(), 1);
        QVERIFY2(failure->message.startsWith(QStringLiteral("The folder “") + dst
                                             + QStringLiteral("” was moved to another volume or deleted while “B” was being "
                                                              "written in it. ")
                                             + story.arg(hidden.first())),
                 qPrintable(failure->message));
        QCOMPARE(LocalReplaceRecord::pendingIds().size(), 1);

        // Pasted again where the folder went: the record is settled there first.
        std::optional<LocalReplace::AnsweredItems> again;
        // In the row with a new item the paste never placed B, so there is nothing to answer on
        // and the answer stays empty.
        if (FileTree::exists(moved + QStringLiteral("/B")))
            again = LocalReplace::AnsweredItems{{QStringLiteral("B"), LocalReplace::read(moved + QStringLiteral("/B"))}};
        const std::optional<TaskFailure> second =
            taskFailure(ClipboardService::paste({url(src + QStringLiteral("/B"))}, url(moved), true, again));
        QVERIFY2(!second, qPrintable(second->message));
        QVERIFY(LocalReplaceRecord::pendingIds().isEmpty());
        QStringList expected{QStringLiteral("B")};
        // Only here does something of the first answer remain to be judged: theirs.txt lies in the
        // hidden remainder, which is measured by the first reading. In the row before the swap it
        // still lies in B, so the second reading takes it in and the second replace may remove it.
        if (moment == u"removed")
            expected.append(QStringLiteral("B (before replace)"));
        QCOMPARE(FileTree::names(moved), expected);
        QCOMPARE(FileTree::read(moved + QStringLiteral("/B/0.txt")), QByteArray("new"));
        if (moment == u"removed") {
            QVERIFY(treeOf(moved + QStringLiteral("/B (before replace)")).contains(QStringLiteral("theirs.txt")));
            QTRY_COMPARE(alerts.messageTexts(), QStringList{QStringLiteral("The Old “B” Was Kept")});
        }
    }

    // A volume the kernel makes read-only while a paste removes the old
    // item: what is left of it can neither go nor take a visible name. The
    // paste says so, names the hidden name it waits under, and that a later
    // start finishes the replace, as it then does.
    void aVolumeMadeReadOnlyDuringTheRemovalIsToldToBeFinishedLater()
    {
        if (::geteuid() != 0)
            QSKIP("mounting a file system needs root (CI runs this as root)");
        const QString src = fresh(QStringLiteral("ro-src"));
        const QString point = fresh(QStringLiteral("ro-disk"));
        const QByteArray mounted = QFile::encodeName(point);
        QVERIFY2(mount("tmpfs", mounted.constData(), "tmpfs", 0, "size=16m") == 0, std::strerror(errno));
        const auto unmount = qScopeGuard([mounted] { umount2(mounted.constData(), MNT_DETACH); });
        const QString dst = FileTree::folder(point + QStringLiteral("/Documents"));
        write(src + QStringLiteral("/B/new.txt"), "new");
        for (int i = 0; i < 10; ++i)
            write(dst + QStringLiteral("/B/old %1.txt").arg(i), "old");
        const LocalReplace::AnsweredItems answered{{QStringLiteral("B"), LocalReplace::read(dst + QStringLiteral("/B"))}};
        std::atomic<bool> reached = false;
        std::atomic<bool> readOnly = false;
        FileCopier::setCheckpoint([&](const char *moment, const QByteArray &) {
            // Remounts the volume read-only at the first entry removed, so the new B is already in
            // place and part of the old one is still there. The result is kept, because a remount
            // can be refused.
            if (qstrcmp(moment, "removed") == 0 && !reached.exchange(true))
                readOnly = mount(nullptr, mounted.constData(), nullptr, MS_REMOUNT | MS_RDONLY, "size=16m") == 0;
        });
        const auto unhook = qScopeGuard([] { FileCopier::setCheckpoint({}); });
        ScriptedAlertPresenter alerts;

        const std::optional<TaskFailure> failure =
            taskFailure(ClipboardService::paste({url(src + QStringLiteral("/B"))}, url(dst), true, answered));

        // Not a failure: the new item is where it was wanted. What couldn't be finished is told by
        // the alert alone.
        QVERIFY2(!failure, qPrintable(failure->message));
        QVERIFY(readOnly);
        const QStringList hidden = FileTree::names(dst).filter(QRegularExpression(QStringLiteral("^\\.")));
        QCOMPARE(hidden.size(), 1);
        // The record has to stay, since the later settling goes by it to find what is under the
        // hidden name.
        QCOMPARE(LocalReplaceRecord::pendingIds().size(), 1);
        QTRY_COMPARE(alerts.messageTexts(), QStringList{QStringLiteral("The Old “B” Isn’t Deleted Yet")});
        QCOMPARE(alerts.alerts.first().informativeText,
                 QStringLiteral("“B” in “") + dst
                     + QStringLiteral("” was replaced, but what is left of the old “B” couldn’t be deleted now: the volume of "
                                      "that folder is read-only.\n\nIt is under the hidden name “")
                     + hidden.first() + QStringLiteral("” in “") + dst
                     + QStringLiteral("” until a start of the program that can write there finishes the replace: of what is "
                                      "left then, what is unchanged since the replace began is deleted, and the rest is kept "
                                      "as “B (before replace)”."));

        // A later start, the volume writable again, finishes it so.
        QVERIFY(mount(nullptr, mounted.constData(), nullptr, MS_REMOUNT, "size=16m") == 0);
        // The same settling that start_and_quit_probe.cpp runs as its launch step, called here
        // without starting the program.
        QCoro::waitFor(ReplaceRecovery::settleLocal());
        QVERIFY(LocalReplaceRecord::pendingIds().isEmpty());
        // Nothing changed in the old B after the answer, so all that was left of it is deleted and
        // no "(before replace)" item appears.
        QCOMPARE(FileTree::names(dst), QStringList{QStringLiteral("B")});
        QCOMPARE(treeOf(dst + QStringLiteral("/B")), QStringList{QStringLiteral("new.txt")});
    }

    // Where the folder wasn't moved, what is kept is told by the path the
    // user reached it by, links in it and all.
    void whatIsKeptIsToldByThePathThroughALink()
    {
        const QString src = fresh(QStringLiteral("link-src"));
        const QString real = fresh(QStringLiteral("link-real"));
        // Built by hand with the same counter, because fresh would make a folder under this name
        // and the link couldn't be created.
        const QString linked = m_dir.path() + QStringLiteral("/link-%1").arg(++m_serial);
        QVERIFY(QFile::link(real, linked));
        write(src + QStringLiteral("/B/new.txt"), "new");
        write(real + QStringLiteral("/B/old.txt"), "old");
        // Read through the link as well, the way a window showing the linked folder would reach
        // it.
        const LocalReplace::AnsweredItems answered{{QStringLiteral("B"), LocalReplace::read(linked + QStringLiteral("/B"))}};
        write(real + QStringLiteral("/B/theirs.txt"), "another program's");
        ScriptedAlertPresenter alerts;

        QVERIFY(!taskFailure(ClipboardService::paste({url(src + QStringLiteral("/B"))}, url(linked), true, answered)));

        QCOMPARE(FileTree::names(real), (QStringList{QStringLiteral("B"), QStringLiteral("B (before replace)")}));
        QTRY_COMPARE(alerts.alerts.size(), 1);
        const QString text = alerts.alerts.first().informativeText;
        // The kept item lies in the real folder, as the listing above shows, but the text uses the
        // link's path. Only after a move, as in aFolderRenamedWhileItsReplaceRunsGetsItAllDone,
        // does another path take its place.
        QVERIFY2(text.contains(QStringLiteral("That is kept as “B (before replace)” in “") + linked + QStringLiteral("”")),
                 qPrintable(text));
    }
};

// The moc output has to be included after the class, as the class has Q_OBJECT and is declared in
// a .cpp and not in a header.
CORVANTHEL_TEST_MAIN_GUI(ClipboardPasteTest)
#include "tst_clipboard_paste.moc"
