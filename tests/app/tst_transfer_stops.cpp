#include "DriveFixture.h"
#include "FaultProxy.h"
#include "ProcessWatch.h"
#include "QtWarnings.h"
#include "S3Peer.h"
#include "SSHPeer.h"
#include "TaskFailure.h"
#include "TestFiles.h"
#include "TestHome.h"

#include "app/AppDelegate.h"
#include "app/CorvanthelApp.h"
#include "models/GoogleDriveConnection.h"
#include "models/S3Connection.h"
#include "models/SFTPConnection.h"
#include "models/SavedRemoteConnection.h"
#include "platform/PathText.h"
#include "services/gdrive/GoogleDriveConnectionManager.h"
#include "services/gdrive/GoogleDriveSession.h"
#include "services/remote/ConnectionKeychain.h"
#include "services/remote/RemoteConnectionRegistry.h"
#include "services/remote/RemoteTransfers.h"
#include "services/remote/ReplaceJournal.h"
#include "services/s3/S3ConnectionManager.h"
#include "services/s3/S3Session.h"
#include "services/sftp/ConnectionManager.h"
#include "services/sftp/SSHRuntime.h"

#include <QAction>
#include <QApplication>
#include <QDir>
#include <QDirIterator>
#include <QMainWindow>
#include <QTemporaryDir>

#include <functional>
#include <memory>

// Every stop the user has ends a running upload or download at once, on
// each kind of server: the pane's Disconnect (the home page's is the same
// call) and quitting. Each copy is held part-way by its server (a relay
// that passes no more of its bytes, an answer that stalls, a file too large
// to be through) so that it is provably still running when the stop comes.
// Ended means: it failed as stopped (no alert, no late success), nothing of
// it stays on this computer or on the server, and it had ended by the time
// the Disconnect returned or the process was let go.
namespace {

const QByteArray heldName = "held.bin";

// How a transfer the test started came out.
struct Outcome
{
    bool ended = false;
    bool succeeded = false;
    std::optional<TaskFailure> failure;
};

template <typename T>
QCoro::Task<> track(QCoro::Task<T> transfer, std::shared_ptr<Outcome> outcome)
{
    try {
        co_await std::move(transfer);
        outcome->succeeded = true;
    } catch (const AppError &error) {
        outcome->failure = TaskFailure{error.kind(), error.userMessage()};
    }
    outcome->ended = true;
}

// Every entry below folder, hidden ones too, by its path relative to it.
QStringList entriesBelow(const QString &folder)
{
    QStringList found;
    QDirIterator below(folder, QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot,
                       QDirIterator::Subdirectories);
    while (below.hasNext())
        found.append(below.next().mid(folder.size() + 1));
    found.sort();
    return found;
}

qint64 bytesBelow(const QString &folder)
{
    qint64 bytes = 0;
    QDirIterator below(folder, QDir::Files | QDir::Hidden | QDir::System, QDirIterator::Subdirectories);
    while (below.hasNext()) {
        below.next();
        bytes += below.fileInfo().size();
    }
    return bytes;
}

} // namespace

class TransferStopsTest : public QObject
{
    Q_OBJECT

    SSHPeer m_ssh;
    std::unique_ptr<S3Peer> m_s3Peer;
    std::unique_ptr<FaultProxy> m_proxy;
    std::unique_ptr<DriveFixture> m_drive;
    std::unique_ptr<SFTPConnection> m_sftpConnection;
    std::unique_ptr<S3Connection> m_s3Connection;
    std::unique_ptr<GoogleDriveConnection> m_driveConnection;
    // The bucket without the relay, for setting up and checking.
    std::unique_ptr<S3Connection> m_s3DirectConnection;
    std::unique_ptr<S3Session> m_s3Direct;
    QTemporaryDir m_local;
    int m_cases = 0;

    // One transfer held part-way by its server.
    struct Held
    {
        RemoteConnectionType type;
        QString connectionId;
        bool upload = false;
        QString localFolder;  // an upload's source folder, a download's destination
        QString remoteFolder; // an upload's destination
        std::shared_ptr<Outcome> outcome = std::make_shared<Outcome>();
        std::optional<QCoro::Task<>> running;
        // What is left on the server of an upload: its target, its temporaries.
        std::function<QStringList()> remoteLeftovers;
    };

    QString nextName() { return QStringLiteral("case-%1").arg(++m_cases); }

    static RemoteConnectionType typeOf(const QString &kind)
    {
        if (kind == u"sftp")
            return RemoteConnectionType::sftp;
        return kind == u"s3" ? RemoteConnectionType::s3 : RemoteConnectionType::googleDrive;
    }

    SavedRemoteConnection saved(const QString &kind) const
    {
        if (kind == u"sftp")
            return SavedRemoteConnection(m_sftpConnection.get());
        if (kind == u"s3")
            return SavedRemoteConnection(m_s3Connection.get());
        return SavedRemoteConnection(m_driveConnection.get());
    }

    // Connects through the connection's manager, as the pane does, and
    // starts the copy there; returns once the server holds it part-way.
    void startHeld(const QString &kind, bool upload, Held &held)
    {
        held.type = typeOf(kind);
        held.upload = upload;
        const std::shared_ptr<RemoteConnectionManaging> manager = RemoteConnectionRegistry::shared().managers(held.type).value(0);
        QVERIFY(manager);
        const std::optional<TaskFailure> refused = taskFailure(manager->connect(saved(kind)));
        QVERIFY2(!refused, refused ? qPrintable(refused->message) : "");
        const std::shared_ptr<RemoteBackend> backend = manager->openBackend(saved(kind).uuid());
        QVERIFY(backend);
        held.connectionId = backend->connectionId();
        // The transfers a drag from a pane of another window gets; the pane's own are of the same kind.
        const std::shared_ptr<RemoteTransfers> transfers = manager->transfers(held.connectionId);
        QVERIFY(transfers);

        held.localFolder = m_local.filePath(nextName());
        QVERIFY(QDir().mkpath(held.localFolder));
        const QString name = QString::fromLatin1(heldName);
        std::function<bool()> underWay;
        QString remoteFile;
        if (kind == u"sftp") {
            held.remoteFolder = m_ssh.workFolder() + u'/' + nextName();
            QVERIFY(QDir().mkpath(held.remoteFolder));
            remoteFile = held.remoteFolder + u'/' + name;
            // Too large to be through when the stop comes.
            QVERIFY(ProcessWatch::writeHugeFile(upload ? held.localFolder + u'/' + name : remoteFile));
            QVERIFY(m_ssh.handOver(held.remoteFolder));
            const QString folder = held.remoteFolder;
            held.remoteLeftovers = [folder] { return entriesBelow(folder); };
            underWay = upload ? std::function<bool()>([folder] { return !entriesBelow(folder).isEmpty(); })
                              : std::function<bool()>();
        } else if (kind == u"s3") {
            held.remoteFolder = u'/' + nextName();
            remoteFile = held.remoteFolder + u'/' + name;
            const QString key = remoteFile.mid(1);
            if (upload) {
                QVERIFY(ProcessWatch::writeHugeFile(held.localFolder + u'/' + name));
                m_proxy->holdMarker = key.toUtf8();
                const int holdsBefore = m_proxy->holds;
                underWay = [this, holdsBefore] { return m_proxy->holds > holdsBefore; };
            } else {
                const QString seed = m_local.filePath(nextName());
                QVERIFY(TestFiles::write(seed, TestFiles::randomBytes(4 << 20)));
                QCoro::waitFor(m_s3Direct->client().uploadFile(seed, key, {}));
                m_proxy->stallMarker = key.toUtf8();
                m_proxy->stallAfter = 256 * 1024;
            }
            const QString prefix = held.remoteFolder.mid(1) + u'/';
            held.remoteLeftovers = [this, prefix] {
                QStringList keys;
                for (const S3ObjectListing::Object &object : QCoro::waitFor(m_s3Direct->client().listAllObjects(prefix)))
                    keys.append(object.key);
                return keys;
            };
        } else {
            FakeGoogleServer &server = *m_drive->server;
            const QString folderName = nextName();
            const QString folderId = QStringLiteral("folder-") + folderName;
            server.add(folderId, folderName, QStringLiteral("application/vnd.google-apps.folder"), QStringLiteral("root"))
                .sized = false;
            held.remoteFolder = u'/' + folderName;
            remoteFile = held.remoteFolder + u'/' + name;
            if (upload) {
                // Far more than the system's buffers take in while the server reads nothing.
                QVERIFY(TestFiles::write(held.localFolder + u'/' + name, QByteArray(64 << 20, 'x')));
                server.holdUploadsAfter = 256 * 1024;
                const int before = server.heldUploads;
                underWay = [&server, before] { return server.heldUploads > before; };
            } else {
                const QString id = QStringLiteral("held-") + nextName();
                server.add(id, name, QStringLiteral("application/octet-stream"), folderId, TestFiles::randomBytes(4 << 20));
                server.script(
                    [id](const FakeGoogleServer::Request &request) {
                        return request.path == QLatin1String("/drive/v3/files/") + id
                            && request.queryValue(QStringLiteral("alt")) == QLatin1String("media");
                    },
                    FakeGoogleServer::Response{200, TestFiles::randomBytes(256 * 1024), {}, 4 << 20, true});
            }
            held.remoteLeftovers = [&server, folderId] {
                QStringList stored;
                for (const FakeGoogleServer::File &file : std::as_const(server.files)) {
                    if (file.parent == folderId && !file.trashed)
                        stored.append(file.name);
                }
                return stored;
            };
        }
        if (!upload) {
            const QString destination = held.localFolder;
            underWay = [destination] { return bytesBelow(destination) > 0; };
        }

        if (upload) {
            const QList<QUrl> urls{QUrl::fromLocalFile(held.localFolder + u'/' + name)};
            held.running.emplace(track(transfers->upload(urls, held.remoteFolder, {}, false), held.outcome));
        } else {
            const QStringList paths{remoteFile};
            held.running.emplace(track(transfers->copyToLocalFolder(paths, held.localFolder, false), held.outcome));
        }
        QTRY_VERIFY_WITH_TIMEOUT(underWay() || held.outcome->ended, 60'000);
        QVERIFY2(!held.outcome->ended, "the copy ended before the stop could come");
    }

    // What an ended copy left: nothing but the upload's own source.
    void verifyEndedCleanly(Held &held)
    {
        QCoro::waitFor(std::move(*held.running));
        QVERIFY(held.outcome->ended);
        QVERIFY(!held.outcome->succeeded);
        QVERIFY(held.outcome->failure);
        QCOMPARE(held.outcome->failure->kind, ErrorKind::cancelled);
        const QStringList local = held.upload ? QStringList{QString::fromLatin1(heldName)} : QStringList();
        QCOMPARE(entriesBelow(held.localFolder), local);
        if (held.upload)
            QCOMPARE(held.remoteLeftovers(), QStringList());
    }

    static void addKinds()
    {
        QTest::addColumn<QString>("kind");
        QTest::addColumn<bool>("upload");
        for (const char *kind : {"sftp", "s3", "drive"}) {
            QTest::addRow("%s upload", kind) << QString::fromLatin1(kind) << true;
            QTest::addRow("%s download", kind) << QString::fromLatin1(kind) << false;
        }
    }

private Q_SLOTS:
    void initTestCase()
    {
        qunsetenv("SSH_AUTH_SOCK"); // keys go into an agent of the application's own
        QVERIFY2(m_ssh.start(), "the OpenSSH test server must start");
        m_sftpConnection = std::make_unique<SFTPConnection>(QStringLiteral("Held server"), QStringLiteral("127.0.0.1"),
                                                            m_ssh.port(), m_ssh.user(), m_ssh.value("KEY"));
        ConnectionKeychain::save(m_ssh.value("KEY_PASSPHRASE"), m_sftpConnection->passphraseKeychainAccount());

        m_s3Peer = std::make_unique<S3Peer>(QStringList{QStringLiteral("held")});
        QVERIFY2(m_s3Peer->isRunning(), "the S3 test server must start");
        m_proxy = std::make_unique<FaultProxy>(quint16(QUrl(m_s3Peer->endpoint()).port()));
        m_s3Connection = std::make_unique<S3Connection>(QStringLiteral("Held bucket"),
                                                        QStringLiteral("http://127.0.0.1:%1").arg(m_proxy->port()),
                                                        QStringLiteral("us-east-1"), QStringLiteral("held"),
                                                        QString::fromLatin1(S3Peer::accessKey), true);
        ConnectionKeychain::save(QString::fromLatin1(S3Peer::secret), m_s3Connection->secretKeychainAccount());
        m_s3DirectConnection = std::make_unique<S3Connection>(QStringLiteral("Held bucket, direct"), m_s3Peer->endpoint(),
                                                              QStringLiteral("us-east-1"), QStringLiteral("held"),
                                                              QString::fromLatin1(S3Peer::accessKey), true);
        m_s3Direct = std::make_unique<S3Session>(m_s3DirectConnection.get(), QString::fromLatin1(S3Peer::secret));

        m_drive = std::make_unique<DriveFixture>();
        m_driveConnection = std::make_unique<GoogleDriveConnection>(QStringLiteral("Held Drive"),
                                                                    QStringLiteral("ada@example.com"), QStringLiteral("Ada"));
        m_drive->uuid = m_driveConnection->uuid();
        m_drive->storeRefreshToken();
    }

    void cleanupTestCase()
    {
        QCoro::waitFor(RemoteConnectionRegistry::shared().disconnectAll());
        RemoteConnectionRegistry::shared().resetForTesting();
        ConnectionKeychain::remove(m_sftpConnection->passphraseKeychainAccount());
        ConnectionKeychain::remove(m_s3Connection->secretKeychainAccount());
        m_drive.reset();
        SSHRuntime::stopOwnAgent();
        m_ssh.stop();
    }

    void init()
    {
        RemoteConnectionRegistry::shared().resetForTesting();
        RemoteConnectionRegistry::shared().addManager(std::make_shared<ConnectionManager>());
        RemoteConnectionRegistry::shared().addManager(std::make_shared<S3ConnectionManager>());
        RemoteConnectionRegistry::shared().addManager(std::make_shared<GoogleDriveConnectionManager>());
    }

    void cleanup()
    {
        m_proxy->holdMarker.clear();
        m_proxy->stallMarker.clear();
        m_proxy->lateMarker.clear();
        m_drive->server->scripts.clear();
        m_drive->server->holdUploadsAfter.reset();
        QCoro::waitFor(RemoteConnectionRegistry::shared().disconnectAll());
        RemoteConnectionRegistry::shared().resetForTesting();
    }

    // The pane's Disconnect: the copy has ended, and cleaned up, when the Disconnect returns.
    void disconnectingEndsARunningTransfer_data() { addKinds(); }
    void disconnectingEndsARunningTransfer()
    {
        QFETCH(QString, kind);
        QFETCH(bool, upload);
        Held held;
        startHeld(kind, upload, held);
        if (QTest::currentTestFailed())
            return;

        QCoro::waitFor(RemoteConnectionRegistry::shared().disconnect(held.type, held.connectionId));
        QVERIFY2(held.outcome->ended, "the Disconnect returned while the copy still ran");
        verifyEndedCleanly(held);
    }

    // Quitting: the copy has ended, and cleaned up, before the process is let go.
    void quittingEndsARunningTransfer_data() { addKinds(); }
    void quittingEndsARunningTransfer()
    {
        QFETCH(QString, kind);
        QFETCH(bool, upload);
        CorvanthelApp app;
        Held held;
        startHeld(kind, upload, held);
        if (QTest::currentTestFailed())
            return;

        int quits = 0;
        bool endedAtQuit = false;
        QStringList localAtQuit;
        app.delegate().setQuitFunction([&] {
            ++quits;
            endedAtQuit = held.outcome->ended;
            localAtQuit = entriesBelow(held.localFolder);
        });
        QMainWindow *window = app.openMainWindow();
        window->findChild<QAction *>(QStringLiteral("quitAction"))->trigger();
        QTRY_COMPARE(quits, 1);
        QVERIFY2(endedAtQuit, "the process was let go while the copy still ran");
        QCOMPARE(localAtQuit, upload ? QStringList{QString::fromLatin1(heldName)} : QStringList());
        verifyEndedCleanly(held);
    }

    // A Drive upload that waits to retry a refused look at its folder ends at
    // the stop, the Disconnect's and the quit's alike: as stopped, before the
    // server's next answer was due (the wait is still running), and nothing
    // more is asked of the server after the stop.
    void aDriveUploadWaitingToRetryEndsAtTheStop_data()
    {
        QTest::addColumn<bool>("folder");
        QTest::addColumn<bool>("quitting");
        QTest::newRow("file, disconnect") << false << false;
        QTest::newRow("file, quit") << false << true;
        QTest::newRow("folder, disconnect") << true << false;
        QTest::newRow("folder, quit") << true << true;
    }
    void aDriveUploadWaitingToRetryEndsAtTheStop()
    {
        QFETCH(bool, folder);
        QFETCH(bool, quitting);
        std::optional<CorvanthelApp> app;
        if (quitting)
            app.emplace();
        const std::shared_ptr<RemoteConnectionManaging> manager =
            RemoteConnectionRegistry::shared().managers(RemoteConnectionType::googleDrive).value(0);
        QVERIFY(manager);
        QVERIFY(!taskFailure(manager->connect(saved(QStringLiteral("drive")))));
        const auto session =
            std::dynamic_pointer_cast<GoogleDriveSession>(manager->openBackend(m_driveConnection->uuid()));
        QVERIFY(session);
        // The server's next answer is due when the wait ends.
        const auto waits = std::make_shared<int>(0);
        const auto waitEnded = std::make_shared<bool>(false);
        session->client().setSleeper([waits, waitEnded](int) {
            ++*waits;
            return DriveFixture::longWait(waitEnded);
        });

        FakeGoogleServer &server = *m_drive->server;
        const QString folderName = nextName();
        const QString folderId = QStringLiteral("folder-") + folderName;
        server.add(folderId, folderName, QStringLiteral("application/vnd.google-apps.folder"), QStringLiteral("root"))
            .sized = false;
        const QString refusedQuery = QLatin1Char('\'') + folderId + QStringLiteral("' in parents");
        server.script(
            [refusedQuery](const FakeGoogleServer::Request &request) {
                return request.path == QLatin1String("/drive/v3/files")
                    && request.queryValue(QStringLiteral("q")).startsWith(refusedQuery);
            },
            FakeGoogleServer::driveError(503, QString()), 1000);
        Held held;
        held.type = RemoteConnectionType::googleDrive;
        held.upload = true;
        held.connectionId = session->connectionId();
        held.localFolder = m_local.filePath(nextName());
        QVERIFY(QDir().mkpath(held.localFolder));
        // The file's lookup or the folder's is refused: the folder is looked for before anything is made in it.
        const QString item = held.localFolder + u'/' + QString::fromLatin1(heldName);
        QVERIFY(folder ? QDir().mkpath(item) : TestFiles::write(item, "small"));
        held.remoteLeftovers = [&server, folderId] {
            QStringList stored;
            for (const FakeGoogleServer::File &file : std::as_const(server.files)) {
                if (file.parent == folderId)
                    stored.append(file.name);
            }
            return stored;
        };
        const QList<QUrl> urls{QUrl::fromLocalFile(item)};
        held.running.emplace(
            track(manager->transfers(held.connectionId)->upload(urls, u'/' + folderName, {}, false), held.outcome));
        QTRY_VERIFY_WITH_TIMEOUT(*waits > 0 || held.outcome->ended, 60'000);
        QVERIFY2(!held.outcome->ended, "the upload ended before its retry wait");

        const qsizetype askedBeforeTheStop = server.requests.size();
        if (quitting) {
            int quits = 0;
            bool endedAtQuit = false;
            app->delegate().setQuitFunction([&] {
                ++quits;
                endedAtQuit = held.outcome->ended;
            });
            app->openMainWindow()->findChild<QAction *>(QStringLiteral("quitAction"))->trigger();
            QTRY_COMPARE(quits, 1);
            QVERIFY2(endedAtQuit, "the process was let go while the upload still ran");
        } else {
            QCoro::waitFor(RemoteConnectionRegistry::shared().disconnect(held.type, held.connectionId));
            QVERIFY2(held.outcome->ended, "the Disconnect returned while the upload still ran");
        }
        QVERIFY2(!*waitEnded, "the upload ran until the server's next answer was due");
        verifyEndedCleanly(held);
        QCOMPARE(*waits, 1);
        // The abandoned wait runs out; the server hears nothing more of this session.
        QTRY_VERIFY_WITH_TIMEOUT(*waitEnded, 10'000);
        QCOMPARE(server.requests.size(), askedBeforeTheStop);
    }

    // What a remote folder holds, hidden items too: relative path → content
    // ("" for a folder; on S3 only the objects that are files).
    QMap<QString, QByteArray> remoteTree(const QString &kind, const QString &folder)
    {
        QMap<QString, QByteArray> tree;
        if (kind == u"sftp") {
            for (const QString &entry : entriesBelow(folder)) {
                const QFileInfo info(folder + u'/' + entry);
                tree.insert(entry, info.isDir() ? QByteArray() : TestFiles::read(info.filePath()));
            }
            return tree;
        }
        const QString prefix = folder.mid(1) + u'/';
        for (const S3ObjectListing::Object &object : QCoro::waitFor(m_s3Direct->client().listAllObjects(prefix))) {
            // A folder is there by its keys, with or without a marker object.
            if (object.key.endsWith(u'/'))
                continue;
            const QString target = m_local.filePath(nextName());
            QCoro::waitFor(m_s3Direct->client().downloadObject(object.key, target, {}));
            tree.insert(object.key.mid(prefix.size()), TestFiles::read(target));
        }
        return tree;
    }

    // Quitting in the middle of a folder replace, then starting again and
    // connecting: exactly the old folder is under its name, nothing hidden
    // is left beside it, and the replace was never called cancelled while
    // the folder was mixed. On S3 the relay keeps a request of the replace
    // whole and unanswered past the quit, and delivers it only once the next
    // start has settled the record: the folder stays exactly the old one,
    // and the late body lands under a hidden name only.
    void aReplaceCutByQuittingEndsWholeAtTheNextStart_data()
    {
        QTest::addColumn<QString>("kind");
        QTest::newRow("sftp") << QStringLiteral("sftp");
        QTest::newRow("s3") << QStringLiteral("s3");
    }
    void aReplaceCutByQuittingEndsWholeAtTheNextStart()
    {
        QFETCH(QString, kind);
        const RemoteConnectionType type = typeOf(kind);
        std::optional<CorvanthelApp> app(std::in_place);
        std::shared_ptr<RemoteConnectionManaging> manager = RemoteConnectionRegistry::shared().managers(type).value(0);
        QVERIFY(manager);
        QVERIFY(!taskFailure(manager->connect(saved(kind))));
        const std::shared_ptr<RemoteBackend> backend = manager->openBackend(saved(kind).uuid());
        QVERIFY(backend);
        const QString connectionId = backend->connectionId();

        // The old folder, and a new one whose last file the server holds part-way.
        const QString local = m_local.filePath(nextName()) + QStringLiteral("/item");
        QVERIFY(QDir().mkpath(local));
        QVERIFY(TestFiles::write(local + QStringLiteral("/a.txt"), "new a"));
        QVERIFY(TestFiles::write(local + QStringLiteral("/b.txt"), "new b"));
        QString folder;
        std::function<bool()> underWay;
        if (kind == u"sftp") {
            folder = m_ssh.workFolder() + u'/' + nextName();
            QVERIFY(QDir().mkpath(folder + QStringLiteral("/item")));
            QVERIFY(TestFiles::write(folder + QStringLiteral("/item/a.txt"), "old a"));
            QVERIFY(TestFiles::write(folder + QStringLiteral("/item/old.txt"), "old"));
            QVERIFY(m_ssh.handOver(folder));
            QVERIFY(ProcessWatch::writeHugeFile(local + QStringLiteral("/zz-held.bin")));
            underWay = [folder] { return entriesBelow(folder).size() > 3; };
        } else {
            folder = u'/' + nextName();
            const QString seed = m_local.filePath(nextName());
            for (const auto &[name, content] : {std::pair{"a.txt", "old a"}, std::pair{"old.txt", "old"}}) {
                QVERIFY(TestFiles::write(seed, content));
                QCoro::waitFor(m_s3Direct->client().uploadFile(seed, folder.mid(1) + QStringLiteral("/item/") + QLatin1String(name), {}));
            }
            QVERIFY(TestFiles::write(local + QStringLiteral("/zz-late.txt"), "late"));
            m_proxy->lateMarker = QByteArray("zz-late.txt");
            const int keptBefore = m_proxy->lateKept();
            underWay = [this, keptBefore] { return m_proxy->lateKept() > keptBefore; };
        }
        const QMap<QString, QByteArray> old = remoteTree(kind, folder);
        const QList<RemoteFileItem> listed = QCoro::waitFor(backend->listDirectory(folder, true));
        const std::shared_ptr<RemoteTransfers> transfers = manager->transfers(connectionId);
        auto outcome = std::make_shared<Outcome>();
        const QList<QUrl> urls{QUrl::fromLocalFile(local)};
        QCoro::Task<> running = track(transfers->upload(urls, folder, listed, true), outcome);
        QTRY_VERIFY_WITH_TIMEOUT(underWay() || outcome->ended, 60'000);
        QVERIFY2(!outcome->ended, "the replace ended before the quit could come");

        int quits = 0;
        QMap<QString, QByteArray> atQuit;
        app->delegate().setQuitFunction([&] {
            ++quits;
            atQuit = remoteTree(kind, folder);
        });
        app->openMainWindow()->findChild<QAction *>(QStringLiteral("quitAction"))->trigger();
        QTRY_COMPARE(quits, 1);
        // The process is let go: its connections close, the kept request stays on its way.
        m_proxy->cutLateSendersNow();
        QCoro::waitFor(std::move(running));
        QVERIFY(outcome->failure);
        if (outcome->failure->kind == ErrorKind::cancelled)
            QCOMPARE(atQuit, old);
        m_proxy->lateMarker.clear();
        app.reset();

        // A new start: fresh managers, and nothing of the last run but what is on the disk.
        init();
        manager = RemoteConnectionRegistry::shared().managers(type).value(0);
        QVERIFY(!taskFailure(manager->connect(saved(kind))));
        QTRY_VERIFY_WITH_TIMEOUT(ReplaceJournal::pending(connectionId).isEmpty(), 20'000);
        QCOMPARE(remoteTree(kind, folder), old);
        if (kind != u"s3")
            return;

        const int answered = m_proxy->lateAnswered;
        const int late = m_proxy->lateKept();
        QVERIFY(late > 0);
        m_proxy->deliverLate();
        QTRY_COMPARE_WITH_TIMEOUT(m_proxy->lateAnswered, answered + late, 20'000);
        QMap<QString, QByteArray> arrived = remoteTree(kind, folder);
        for (auto it = old.cbegin(); it != old.cend(); ++it)
            QCOMPARE(arrived.take(it.key()), it.value());
        QVERIFY(!arrived.isEmpty());
        for (auto it = arrived.cbegin(); it != arrived.cend(); ++it)
            QVERIFY2(it.key().startsWith(QStringLiteral(".corvanthel-upload-")), qPrintable(it.key()));
    }
};

CORVANTHEL_TEST_MAIN_WIDGETS_WITHOUT_QT_WARNINGS(TransferStopsTest)
#include "tst_transfer_stops.moc"
