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
#include "services/remote/RemoteError.h"
#include "services/remote/RemoteFileService.h"

#include <QDir>
#include <QSemaphore>
#include <QTemporaryDir>
#include <QThreadPool>
#include <QTest>

using CloudFixture::markCloudOnly;
using CloudFixture::markDownloaded;

namespace {

// An account folder and a session over it with the real check for the sync
// application: nothing configured, so it counts as running.
struct SyncedAccount : CloudFixture::AccountFolder
{
    GoogleDriveDesktopSession session{&connection, root};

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

    // Walks for the shown folder (its listing's cloud-only looks, its
    // items' sizes) stop when the pane leaves it; other walks go on.
    void leavingAFolderStopsItsWalks()
    {
        SyncedAccount account;
        account.onDisk(QStringLiteral("/Shown/Big/a.txt"), "aaaa");
        account.onDisk(QStringLiteral("/Shown/Sub/b.txt"), "b");
        account.onDisk(QStringLiteral("/Other/c.txt"), "cc");
        QCoro::waitFor(account.session.navigate(QStringLiteral("/"), false));
        QCoro::waitFor(account.session.navigate(QStringLiteral("/Shown"), false));

        // The walks wait for a worker until the pane has left the folder.
        QThreadPool &workers = *QThreadPool::globalInstance();
        const int threads = workers.maxThreadCount();
        workers.setMaxThreadCount(1);
        QSemaphore held;
        workers.start([&held] { held.acquire(); });
        auto shownSize = account.session.folderSize(QStringLiteral("/Shown/Big"));
        auto shownListing = account.session.listDirectory(QStringLiteral("/Shown"), false);
        auto otherSize = account.session.folderSize(QStringLiteral("/Other"));
        auto leaving = account.session.navigate(QStringLiteral("/"), false);
        held.release();
        QCoro::waitFor(std::move(leaving));
        workers.setMaxThreadCount(threads);
        QCOMPARE(failureKind(std::move(shownSize)), std::optional(ErrorKind::cancelled));
        QCOMPARE(failureKind(std::move(shownListing)), std::optional(ErrorKind::cancelled));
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

        // The walks wait for a worker until the other pane has reloaded and moved on.
        QThreadPool &workers = *QThreadPool::globalInstance();
        const int threads = workers.maxThreadCount();
        workers.setMaxThreadCount(1);
        QSemaphore held;
        workers.start([&held] { held.acquire(); });
        auto leftSize = account.session.folderSize(QStringLiteral("/A/Big"));
        auto leftListing = account.session.listDirectory(QStringLiteral("/A"), false);
        auto reloading = right->loadDirectory(QStringLiteral("/B"));
        auto moving = right->loadDirectory(QStringLiteral("/"));
        held.release();
        // The reload is given up by its own pane moving on; only the left pane's walks matter here.
        QCoro::waitFor(std::move(reloading));
        QVERIFY(QCoro::waitFor(std::move(moving)));
        workers.setMaxThreadCount(threads);
        QCOMPARE(QCoro::waitFor(std::move(leftSize)).size, 4);
        QCOMPARE(QCoro::waitFor(std::move(leftListing)).size(), 1);

        // The right pane closes: the left one's walks go on; its own leaving stops them.
        right.reset();
        workers.setMaxThreadCount(1);
        workers.start([&held] { held.acquire(); });
        auto shownSize = account.session.folderSize(QStringLiteral("/A/Big"));
        auto leaving = left.loadDirectory(QStringLiteral("/B"));
        held.release();
        QVERIFY(QCoro::waitFor(std::move(leaving)));
        workers.setMaxThreadCount(threads);
        QCOMPARE(failureKind(std::move(shownSize)), std::optional(ErrorKind::cancelled));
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
