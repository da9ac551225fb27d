#include "CloudFixture.h"
#include "TaskFailure.h"
#include "TestFiles.h"
#include "TestHome.h"

#include "models/GoogleDriveConnection.h"
#include "models/SavedRemoteConnection.h"
#include "platform/PathText.h"
#include "services/gdrive/GoogleDriveConnectionManager.h"
#include "services/gdrive/GoogleDriveDesktopSession.h"
#include "services/local/DirectoryMonitor.h"
#include "services/local/FileCopier.h"
#include "services/remote/RemoteError.h"
#include "services/remote/RemoteFileService.h"

#include <QDir>
#include <QSemaphore>
#include <QTemporaryDir>
#include <QTest>

#include <algorithm>
#include <atomic>
#include <cstring>

using CloudFixture::markCloudOnly;
using CloudFixture::markDownloaded;

namespace {

// An account folder and a session over it with the real check for the sync
// application: nothing configured, so it counts as running.
struct SyncedAccount : CloudFixture::AccountFolder
{
    // The walks of folders whose local path ends with one of these wait on
    // their worker thread from hold() until release().
    QStringList heldFolders;
    QSemaphore gate;
    std::atomic_int heldWalks = 0;
    GoogleDriveDesktopSession session{&connection, root, options()};

    GoogleDriveDesktopOptions options()
    {
        GoogleDriveDesktopOptions options;
        options.walkStarting = [this](const QString &local) {
            if (std::none_of(heldFolders.cbegin(), heldFolders.cend(),
                             [&local](const QString &folder) { return local.endsWith(folder); }))
                return;
            ++heldWalks;
            gate.acquire();
            gate.release();
        };
        return options;
    }
    void hold(const QStringList &folders)
    {
        while (gate.tryAcquire()) {
        }
        heldWalks = 0;
        heldFolders = folders;
    }
    void release() { gate.release(); }

    // Folders the sync application knows, down to the one holding relative.
    void syncedFolders(const QString &relative)
    {
        QString folder = QFileInfo(local(relative)).path();
        QDir().mkpath(folder);
        for (; folder.startsWith(root); folder = QFileInfo(folder).path())
            CloudFixture::setAttribute(folder, "ubiquitous", "1");
    }
    void onDisk(const QString &relative, const QByteArray &content = "content")
    {
        syncedFolders(relative);
        QVERIFY(TestFiles::write(local(relative), content));
        markDownloaded(local(relative));
    }
    void inCloud(const QString &relative)
    {
        syncedFolders(relative);
        QVERIFY(TestFiles::write(local(relative), QByteArray()));
        markCloudOnly(local(relative));
    }
};

}

class TestDesktopCloud : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void initTestCase()
    {
        if (const QString problem = CloudFixture::userAttributesProblem(TestHome::path()); !problem.isEmpty())
            QSKIP(qPrintable(problem));
    }

    // Nothing on Linux fetches or drops content on request: the commands end
    // at once with the unsupported error instead of waiting for an answer.
    void downloadNowAndRemoveDownloadAreUnsupportedAtOnce_data()
    {
        QTest::addColumn<bool>("removing");
        QTest::addColumn<QString>("path");
        QTest::newRow("download a cloud-only file") << false << "/Trip/photo.jpg";
        QTest::newRow("download a folder") << false << "/Trip";
        QTest::newRow("download what is on disk") << false << "/Here/a.txt";
        QTest::newRow("remove a download") << true << "/Here/a.txt";
        QTest::newRow("remove a folder's downloads") << true << "/Trip";
    }
    void downloadNowAndRemoveDownloadAreUnsupportedAtOnce()
    {
        QFETCH(bool, removing);
        QFETCH(QString, path);
        SyncedAccount account;
        account.inCloud(QStringLiteral("/Trip/photo.jpg"));
        account.onDisk(QStringLiteral("/Trip/here.jpg"));
        account.onDisk(QStringLiteral("/Here/a.txt"));
        const std::optional<TaskFailure> failure =
            taskFailure(removing ? account.session.removeDownload(path) : account.session.downloadNow(path));
        QVERIFY(failure);
        QCOMPARE(failure->kind, ErrorKind::unsupported);
        QCOMPARE(failure->message, RemoteError::unsupported().userMessage());
        QCOMPARE(CloudFixture::attribute(account.local("/Here/a.txt"), "downloading-status"), QByteArray("current"));
    }

    void copyingContentOnlyInTheCloudFailsAtOnce()
    {
        SyncedAccount account;
        account.inCloud(QStringLiteral("/Doc.txt"));
        account.onDisk(QStringLiteral("/Trip/here.jpg"), "here");
        account.inCloud(QStringLiteral("/Trip/.cache/away.jpg"));
        account.onDisk(QStringLiteral("/Here/a.txt"), "a");
        QTemporaryDir target;
        for (const QString &path : {QStringLiteral("/Doc.txt"), QStringLiteral("/Trip")}) {
            const QString copy = target.filePath(PathText::lastComponent(path));
            const std::optional<TaskFailure> failure =
                taskFailure(account.session.download(path, QUrl::fromLocalFile(copy), {}));
            QVERIFY(failure);
            QCOMPARE(failure->kind, ErrorKind::unsupported);
            QVERIFY(!QFileInfo::exists(copy)); // nothing half-copied
        }
        QCoro::waitFor(account.session.download(QStringLiteral("/Here"), QUrl::fromLocalFile(target.filePath("Here")), {}));
        QCOMPARE(TestFiles::read(target.filePath("Here/a.txt")), QByteArray("a"));
    }

    // The walks of the pane's own view of the shown folder (its listing's
    // cloud-only looks, its items' sizes) stop when the pane leaves it; other
    // walks, a look at the folder for a paste or the folder tree among them, go on.
    void leavingAFolderStopsItsWalks()
    {
        SyncedAccount account;
        account.onDisk(QStringLiteral("/Shown/Big/a.txt"), "aaaa");
        account.onDisk(QStringLiteral("/Shown/Sub/b.txt"), "b");
        account.onDisk(QStringLiteral("/Other/c.txt"), "cc");
        QCoro::waitFor(account.session.navigate(QStringLiteral("/"), false));
        QCoro::waitFor(account.session.navigate(QStringLiteral("/Shown"), false));

        // The walks are under way while the pane leaves the folder.
        account.hold({QStringLiteral("/Shown/Big"), QStringLiteral("/Shown"), QStringLiteral("/Other")});
        auto shownSize = account.session.folderSize(QStringLiteral("/Shown/Big"));
        auto lookAtShown = account.session.listDirectory(QStringLiteral("/Shown"), false);
        auto otherSize = account.session.folderSize(QStringLiteral("/Other"));
        QTRY_COMPARE(account.heldWalks.load(), 3);
        QCoro::waitFor(account.session.navigate(QStringLiteral("/"), false));
        account.release();
        QCOMPARE(failureKind(std::move(shownSize)), std::optional(ErrorKind::cancelled));
        QCOMPARE(QCoro::waitFor(std::move(lookAtShown)).size(), 2);
        QCOMPARE(QCoro::waitFor(std::move(otherSize)).size, 2);

        // Back in the folder, its walks run again.
        QCOMPARE(QCoro::waitFor(account.session.navigate(QStringLiteral("/Shown/"), false)).size(), 2);
        QCOMPARE(QCoro::waitFor(account.session.folderSize(QStringLiteral("/Shown/Big"))).size, 4);
    }

    // Two panes on one connection each keep their own walks: the other
    // pane reloading or moving on stops neither their listing nor their
    // sizes; leaving its own folder still stops them.
    void twoPanesOnOneConnectionKeepTheirOwnWalks()
    {
        SyncedAccount account;
        account.onDisk(QStringLiteral("/A/Big/a.txt"), "aaaa");
        account.onDisk(QStringLiteral("/B/Sub/b.txt"), "b");
        const std::shared_ptr<RemoteBackend> shared(&account.session, [](RemoteBackend *) {});
        RemoteFileService left(shared, PanePosition::left);
        auto right = std::make_unique<RemoteFileService>(shared, PanePosition::right);
        QVERIFY(QCoro::waitFor(right->loadDirectory(QStringLiteral("/B"))));
        QVERIFY(QCoro::waitFor(left.loadDirectory(QStringLiteral("/A"))));

        // The left pane's walks are under way while the other pane reloads and moves on.
        account.hold({QStringLiteral("/A/Big"), QStringLiteral("/A")});
        auto leftSize = account.session.folderSize(QStringLiteral("/A/Big"));
        auto leftListing = account.session.listDirectory(QStringLiteral("/A"), false);
        QTRY_COMPARE(account.heldWalks.load(), 2);
        QVERIFY(QCoro::waitFor(right->loadDirectory(QStringLiteral("/B"))));
        QVERIFY(QCoro::waitFor(right->loadDirectory(QStringLiteral("/"))));
        account.release();
        QCOMPARE(QCoro::waitFor(std::move(leftSize)).size, 4);
        QCOMPARE(QCoro::waitFor(std::move(leftListing)).size(), 1);

        // The right pane closes: the left one's walks go on; its own leaving stops them.
        right.reset();
        account.hold({QStringLiteral("/A/Big")});
        auto shownSize = account.session.folderSize(QStringLiteral("/A/Big"));
        QTRY_COMPARE(account.heldWalks.load(), 1);
        QVERIFY(QCoro::waitFor(left.loadDirectory(QStringLiteral("/B"))));
        account.release();
        QCOMPARE(failureKind(std::move(shownSize)), std::optional(ErrorKind::cancelled));
    }

    // A pane entering the folder the other pane is leaving lists it whole:
    // only its own leaving could stop its walk.
    void aPaneEntersTheFolderTheOtherLeaves()
    {
        SyncedAccount account;
        account.onDisk(QStringLiteral("/A/a.txt"));
        account.inCloud(QStringLiteral("/A/Trip/photo.jpg"));
        account.onDisk(QStringLiteral("/B/b.txt"));
        const std::shared_ptr<RemoteBackend> shared(&account.session, [](RemoteBackend *) {});
        RemoteFileService left(shared, PanePosition::left);
        RemoteFileService right(shared, PanePosition::right);
        QVERIFY(QCoro::waitFor(left.loadDirectory(QStringLiteral("/A"))));
        QVERIFY(QCoro::waitFor(right.loadDirectory(QStringLiteral("/B"))));

        account.hold({QStringLiteral("/A")});
        auto entering = right.loadDirectory(QStringLiteral("/A"));
        QTRY_COMPARE(account.heldWalks.load(), 1);
        QVERIFY(QCoro::waitFor(left.loadDirectory(QStringLiteral("/B"))));
        account.release();
        QVERIFY(QCoro::waitFor(std::move(entering)));
        QCOMPARE(right.currentPath(), QStringLiteral("/A"));
        QVERIFY(!right.error());
        QCOMPARE(right.items().size(), 2);
        QCOMPARE(right.items().first().syncStatus, std::optional(RemoteSyncStatus::partlyInCloud));
    }

    // Two quick moves of one pane, the first into a folder slow to walk: the
    // pane and the connection end in the second, and the first walk stops
    // as the pane leaves it.
    void aPanesLatestMoveStandsOverASlowerOne()
    {
        SyncedAccount account;
        account.onDisk(QStringLiteral("/Docs/sub/x.txt"));
        account.onDisk(QStringLiteral("/Docs/d.txt"));
        account.onDisk(QStringLiteral("/top.txt"));
        const std::shared_ptr<RemoteBackend> shared(&account.session, [](RemoteBackend *) {});
        RemoteFileService pane(shared, PanePosition::left);
        QVERIFY(QCoro::waitFor(pane.loadDirectory(QStringLiteral("/Docs/sub"))));

        account.hold({QFileInfo(account.root).fileName()});
        auto toTheTop = pane.loadDirectory(QStringLiteral("/"));
        QTRY_COMPARE(account.heldWalks.load(), 1);
        QVERIFY(QCoro::waitFor(pane.loadDirectory(QStringLiteral("/Docs"))));
        account.release();
        QVERIFY(!QCoro::waitFor(std::move(toTheTop)));
        QCOMPARE(pane.currentPath(), QStringLiteral("/Docs"));
        QCOMPARE(pane.items().size(), 2);
        QVERIFY(!pane.error());
        QCOMPARE(account.session.currentPath(), QStringLiteral("/Docs"));
        // The walk of "/" looked into none of its folders.
        QVERIFY(!account.session.cloudOnlyFolders().lookup(account.local(QStringLiteral("/Docs"))));
    }

    // A pane leaves its folder only once the new one is shown: a typed path
    // that fails stops nothing, while a look at the folder for a paste
    // outlives the pane's move, and so the paste goes on.
    void aMoveStopsOnlyThePanesOwnWalksOnceItSucceeds()
    {
        SyncedAccount account;
        account.onDisk(QStringLiteral("/Shown/Big/a.txt"), "aaaa");
        account.onDisk(QStringLiteral("/Shown/b.txt"), "b");
        const std::shared_ptr<RemoteBackend> shared(&account.session, [](RemoteBackend *) {});
        RemoteFileService pane(shared, PanePosition::left);
        QVERIFY(QCoro::waitFor(pane.loadDirectory(QStringLiteral("/Shown"))));

        account.hold({QStringLiteral("/Shown/Big")});
        auto shownSize = account.session.folderSize(QStringLiteral("/Shown/Big"));
        QTRY_COMPARE(account.heldWalks.load(), 1);
        QVERIFY(!QCoro::waitFor(pane.openTypedPath(QStringLiteral("/Missing"))));
        account.release();
        QCOMPARE(pane.currentPath(), QStringLiteral("/Shown"));
        QCOMPARE(QCoro::waitFor(std::move(shownSize)).size, 4);

        account.hold({QStringLiteral("/Shown")});
        auto pasteLook = pane.folderContents(QStringLiteral("/Shown"));
        QTRY_COMPARE(account.heldWalks.load(), 1);
        QVERIFY(QCoro::waitFor(pane.loadDirectory(QStringLiteral("/"))));
        account.release();
        QCOMPARE(QCoro::waitFor(std::move(pasteLook)).size(), 2);
    }

    // Disconnecting stops a copy into the account folder before its next
    // item and waits until what it left half done is gone.
    void disconnectEndsARunningCopy()
    {
        SyncedAccount account;
        QTemporaryDir local;
        const QString album = local.filePath(QStringLiteral("Album"));
        QVERIFY(QDir().mkpath(album));
        for (int i = 0; i < 40; ++i)
            QVERIFY(TestFiles::write(album + QStringLiteral("/photo-%1.jpg").arg(i), "pixels"));
        std::atomic_bool started = false;
        QSemaphore gate;
        // Every thread of the copy waits after its first file until the session is closing.
        FileCopier::setCheckpoint([&](const char *moment, const QByteArray &) {
            if (std::strcmp(moment, "copied") != 0)
                return;
            started = true;
            gate.acquire();
            gate.release();
        });
        std::optional<TaskFailure> failure;
        bool ended = false;
        auto upload = [&]() -> QCoro::Task<> {
            try {
                co_await account.session.upload(QUrl::fromLocalFile(album), QStringLiteral("/Album"), {});
            } catch (const AppError &error) {
                failure = TaskFailure{error.kind(), error.userMessage()};
            }
            ended = true;
        };
        QCoro::Task<> running = upload();
        QTRY_VERIFY(started.load());
        bool disconnected = false;
        auto disconnecting = [&]() -> QCoro::Task<> {
            co_await account.session.disconnect();
            disconnected = true;
        };
        QCoro::Task<> closing = disconnecting();
        gate.release();
        QCoro::waitFor(std::move(closing));
        FileCopier::setCheckpoint({});
        QVERIFY(disconnected);
        QCoro::waitFor(std::move(running));
        QVERIFY(ended);
        QVERIFY(failure);
        QCOMPARE(failure->kind, ErrorKind::cancelled);
        QVERIFY(!QFileInfo::exists(account.local(QStringLiteral("/Album"))));
        QCOMPARE(account.session.heldTransfers(), 0);
    }

    void aPaneBrowsesAnAccountFolderThroughTheManager()
    {
        CloudFixture::AccountFolder account;
        QDir().mkpath(account.local("/Trip"));
        TestFiles::write(account.local("/Trip/photo.jpg"), QByteArray());
        markCloudOnly(account.local("/Trip/photo.jpg"));
        CloudFixture::setAttribute(account.local("/Trip"), "ubiquitous", "1");

        GoogleDriveConnectionManager manager;
        const std::shared_ptr<RemoteBackend> backend =
            QCoro::waitFor(manager.connect(SavedRemoteConnection(&account.connection)));
        QVERIFY(dynamic_cast<GoogleDriveDesktopSession *>(backend.get()));
        QCOMPARE(backend->capabilities(), 0x3F0E);
        QVERIFY(account.connection.lastUsedAt());
        QCOMPARE(QCoro::waitFor(manager.connect(SavedRemoteConnection(&account.connection))), backend);

        RemoteFileService service(backend, PanePosition::left);
        QCoro::waitFor(service.loadInitialDirectory());
        QCOMPARE(service.items().size(), 1);
        QCOMPARE(service.items().first().syncStatus, RemoteSyncStatus::partlyInCloud);
        QVERIFY(QCoro::waitFor(service.loadDirectory(QStringLiteral("/Trip"))));
        QCOMPARE(service.items().first().syncStatus, RemoteSyncStatus::cloudOnly);

        // Nothing here can fetch it: the command fails at once and the row is free again.
        QCOMPARE(failureKind(service.downloadNow(service.items())), std::optional(ErrorKind::unsupported));
        QVERIFY(service.busyPaths().isEmpty());
        QCOMPARE(service.items().first().syncStatus, RemoteSyncStatus::cloudOnly);

        // A file that appears in the shown folder shows up without a reload by hand.
        const int watchesBefore = DirectoryMonitor::activeWatchCount();
        bool watching = true;
        auto watch = [&]() -> QCoro::Task<> {
            co_await service.watchChanges();
            watching = false;
        };
        auto watched = watch();
        QTRY_COMPARE(DirectoryMonitor::activeWatchCount(), watchesBefore + 1);
        TestFiles::write(account.local("/Trip/new.jpg"));
        QTRY_COMPARE(service.items().size(), 2);
        QVERIFY(QCoro::waitFor(service.loadDirectory(QStringLiteral("/"))));
        TestFiles::write(account.local("/Trip/another.jpg"));
        QTRY_VERIFY(!watching);
        QCOMPARE(DirectoryMonitor::activeWatchCount(), watchesBefore); // the stream ended with its consumer
        QCoro::waitFor(std::move(watched));
        QTest::qWait(2 * int(RemoteFileService::changeSettleTime.count())); // a reload still settling ends first

        QCoro::waitFor(manager.disconnect(account.connection.uuid()));
        QCOMPARE(manager.openSessionCount(), 0);
    }
};

CORVANTHEL_TEST_MAIN_CORE(TestDesktopCloud)
#include "tst_desktop_cloud.moc"
