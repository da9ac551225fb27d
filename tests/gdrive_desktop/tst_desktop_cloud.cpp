#include "CloudFixture.h"
#include "TaskFailure.h"
#include "TestFiles.h"
#include "TestHome.h"

#include "models/GoogleDriveConnection.h"
#include "services/gdrive/CloudContentWaits.h"
#include "models/SavedRemoteConnection.h"
#include "services/gdrive/GoogleDriveConnectionManager.h"
#include "services/gdrive/GoogleDriveDesktopSession.h"
#include "services/local/DirectoryMonitor.h"
#include "services/remote/RemoteFileService.h"

#include <QDir>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>

using namespace std::chrono_literals;
using CloudFixture::markCloudOnly;
using CloudFixture::markDownloaded;

namespace {

// An account folder whose sync application is the simulator, acting each time the session sleeps.
struct SyncedAccount : CloudFixture::AccountFolder
{
    CloudFixture::VirtualClock clock;
    CloudFixture::CloudSimulator simulator{root};
    bool running = true;
    bool simulate = true;
    std::unique_ptr<GoogleDriveDesktopSession> session;

    SyncedAccount()
    {
        clock.onSleep = [this] {
            if (simulate)
                simulator.step();
        };
        GoogleDriveDesktopSession::Options options;
        options.pollClock = clock.pollClock();
        options.isDesktopAppRunning = [this] { return running; };
        session = std::make_unique<GoogleDriveDesktopSession>(&connection, root, std::move(options));
    }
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
    QByteArray request(const QString &relative) const { return CloudFixture::attribute(local(relative), "request"); }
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

    void removeDownloadEndsAsSoonAsTheContentIsGone()
    {
        SyncedAccount account;
        account.onDisk(QStringLiteral("/Folder/a.txt"));
        account.onDisk(QStringLiteral("/Folder/.hidden/b.txt"));
        // The simulated application carries the request out during the first sleep.
        QCoro::waitFor(account.session->removeDownload(QStringLiteral("/Folder")));
        QCOMPARE(account.clock.sleeps, QList<std::chrono::milliseconds>{250ms});
        QVERIFY(account.request(QStringLiteral("/Folder")).isEmpty());
        QCOMPARE(CloudFixture::attribute(account.local("/Folder/.hidden/b.txt"), "dataless"), QByteArray("1"));
    }

    void removeDownloadBacksOffAndGivesUpAfterAMinute()
    {
        SyncedAccount account;
        account.onDisk(QStringLiteral("/Stuck.pdf"));
        account.simulator.evictionsWork = false; // the file stays open elsewhere
        const std::optional<TaskFailure> failure = taskFailure(account.session->removeDownload(QStringLiteral("/Stuck.pdf")));
        QVERIFY(failure);
        QCOMPARE(failure->message, QStringLiteral("Google Drive for desktop didn't remove the download of \"Stuck.pdf\" "
                                                  "in time. Files that are open or still syncing stay on this computer. "
                                                  "Try again later."));
        QList<std::chrono::milliseconds> expected{250ms, 500ms, 1000ms};
        while (expected.size() < 33)
            expected << 2000ms;
        // 0.25 + 0.5 + 1 + 2 × 29 = 59.75 s still finds content before the deadline; one more sleep passes it.
        QCOMPARE(account.clock.sleeps, expected);
    }

    void contentThatCountsForNothingDoesNotDelayRemoval()
    {
        SyncedAccount account;
        account.onDisk(QStringLiteral("/Folder/a.txt"));
        account.onDisk(QStringLiteral("/Folder/.DS_Store"));
        account.onDisk(QStringLiteral("/Folder/empty.txt"), QByteArray());
        account.simulate = false;
        // Only a.txt holds content that counts: once it is gone the wait ends, whatever else stays.
        markCloudOnly(account.local("/Folder/a.txt"));
        QCoro::waitFor(account.session->removeDownload(QStringLiteral("/Folder")));
        QVERIFY(account.clock.sleeps.isEmpty());
    }

    void aCancelledRemovalIsReportedAsCancelled()
    {
        QTemporaryDir folder;
        QVERIFY(QDir(folder.path()).mkdir("Sub"));
        QVERIFY(TestFiles::write(folder.filePath("Sub/a.txt"), "a"));
        std::atomic_bool cancelled = true;
        QCOMPARE(CloudContentWaits::hasLocalContent(QFile::encodeName(folder.path()), cancelled), std::nullopt);

        // Cancelled while walking a folder: never reported as done.
        auto flag = std::make_shared<std::atomic_bool>(true);
        CloudFixture::VirtualClock clock;
        const std::optional<TaskFailure> walk =
            taskFailure(CloudContentWaits::waitUntilEvicted(folder.path(), flag, clock.pollClock()));
        QVERIFY(walk);
        QCOMPARE(walk->kind, ErrorKind::cancelled);

        // Cancelled during a sleep.
        auto later = std::make_shared<std::atomic_bool>(false);
        clock.onSleep = [later] { later->store(true); };
        const std::optional<TaskFailure> sleeping =
            taskFailure(CloudContentWaits::waitUntilEvicted(folder.filePath("Sub/a.txt"), later, clock.pollClock()));
        QVERIFY(sleeping);
        QCOMPARE(sleeping->kind, ErrorKind::cancelled);
        QCOMPARE(clock.sleeps.size(), 1);
    }

    void removeDownloadIsUnsupportedOnAPlainFolder()
    {
        SyncedAccount account;
        QDir().mkpath(account.local("/Plain"));
        TestFiles::write(account.local("/Plain/a.txt"));
        const std::optional<TaskFailure> failure = taskFailure(account.session->removeDownload(QStringLiteral("/Plain")));
        QVERIFY(failure);
        QCOMPARE(failure->kind, ErrorKind::unsupported);
        QCOMPARE(failure->message, QStringLiteral("This file system doesn't support removing downloads."));
    }

    void downloadNowFetchesEveryCloudOnlyFile()
    {
        SyncedAccount account;
        account.inCloud(QStringLiteral("/Trip/a.jpg"));
        account.inCloud(QStringLiteral("/Trip/.cache/b.jpg"));
        account.inCloud(QStringLiteral("/Trip/Album.pkg/Contents/c.jpg"));
        account.onDisk(QStringLiteral("/Trip/here.jpg"));
        QCoro::waitFor(account.session->downloadNow(QStringLiteral("/Trip")));
        for (const char *file : {"/Trip/a.jpg", "/Trip/.cache/b.jpg", "/Trip/Album.pkg/Contents/c.jpg"})
            QCOMPARE(CloudFixture::attribute(account.local(file), "downloading-status"), QByteArray("current"));
        QVERIFY(account.clock.sleeps.size() >= 1);
        for (const auto sleep : std::as_const(account.clock.sleeps))
            QCOMPARE(sleep, 250ms);
    }

    void downloadNowNeedsTheSyncApplicationOnlyForCloudOnlyFiles()
    {
        SyncedAccount account;
        account.running = false;
        account.onDisk(QStringLiteral("/Here/a.txt"));
        QCoro::waitFor(account.session->downloadNow(QStringLiteral("/Here")));
        QVERIFY(account.request(QStringLiteral("/Here/a.txt")).isEmpty());

        account.inCloud(QStringLiteral("/Away/b.txt"));
        const std::optional<TaskFailure> failure = taskFailure(account.session->downloadNow(QStringLiteral("/Away")));
        QVERIFY(failure);
        QCOMPARE(failure->message, QStringLiteral("\"Away\" is only in the cloud, and Google Drive for desktop isn't "
                                                  "running to download it. Open Google Drive, then try again."));
        QVERIFY(account.request(QStringLiteral("/Away/b.txt")).isEmpty()); // nothing was asked for
    }

    void downloadNowStopsWhenTheSyncApplicationQuitsOrFails()
    {
        SyncedAccount account;
        account.inCloud(QStringLiteral("/Set/1.txt"));
        account.inCloud(QStringLiteral("/Set/2.txt"));
        account.simulate = false;
        int sleeps = 0;
        account.clock.onSleep = [&] {
            if (++sleeps == 1)
                markDownloaded(account.local("/Set/1.txt"));
            if (sleeps == 3)
                account.running = false;
        };
        const std::optional<TaskFailure> quit = taskFailure(account.session->downloadNow(QStringLiteral("/Set")));
        QVERIFY(quit);
        QVERIFY(quit->message.startsWith(QStringLiteral("\"2.txt\" is only in the cloud")));
        QCOMPARE(CloudFixture::attribute(account.local("/Set/1.txt"), "downloading-status"), QByteArray("current"));

        account.running = true;
        account.clock.onSleep = [&] {
            CloudFixture::setAttribute(account.local("/Set/2.txt"), "downloading-error", "The quota is used up.");
        };
        const std::optional<TaskFailure> failed = taskFailure(account.session->downloadNow(QStringLiteral("/Set/2.txt")));
        QVERIFY(failed);
        QCOMPARE(failed->message, QStringLiteral("The quota is used up."));

        // A status that cannot be told counts as done.
        CloudFixture::removeAttribute(account.local("/Set/2.txt"), "downloading-error");
        account.clock.onSleep = [&] { CloudFixture::removeAttribute(account.local("/Set/2.txt"), "downloading-status"); };
        QCoro::waitFor(account.session->downloadNow(QStringLiteral("/Set/2.txt")));
    }

    void downloadWaitsForTheContentBeforeCopying()
    {
        SyncedAccount account;
        account.inCloud(QStringLiteral("/Doc.txt"));
        account.clock.onSleep = [&] {
            TestFiles::write(account.local("/Doc.txt"), "fetched");
            account.simulator.step();
        };
        QTemporaryDir target;
        QCoro::waitFor(account.session->download(QStringLiteral("/Doc.txt"), QUrl::fromLocalFile(target.filePath("Doc.txt")), {}));
        QCOMPARE(TestFiles::read(target.filePath("Doc.txt")), QByteArray("fetched"));
    }

    void aPaneBrowsesAnAccountFolderThroughTheManager()
    {
        CloudFixture::AccountFolder account;
        QDir().mkpath(account.local("/Trip"));
        TestFiles::write(account.local("/Trip/photo.jpg"), QByteArray());
        markCloudOnly(account.local("/Trip/photo.jpg"));
        CloudFixture::setAttribute(account.local("/Trip"), "ubiquitous", "1");
        // The sync application, carrying out requests as they come.
        CloudFixture::CloudSimulator simulator{account.root};
        QTimer syncing;
        QObject::connect(&syncing, &QTimer::timeout, [&simulator] { simulator.step(); });
        syncing.start(50);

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

        QCoro::waitFor(service.downloadNow(service.items()));
        QCOMPARE(service.items().first().syncStatus, std::nullopt);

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
