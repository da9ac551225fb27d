// Two panes on one connection, over the real OpenSSH server and over the S3
// server with signature checks: each pane's commands act in the folder that
// pane shows, whatever the other pane opened last. And replacing a folder on
// S3, which cannot rename, keeps the old folder when the upload fails.
// Pastes and drops into a pane that hides dot-names still see them, on those
// two servers and the Drive fixture; a pane shows what a paste wrote.
#include "DriveFixture.h"
#include "RemoteBrowserFixture.h"
#include "S3Peer.h"
#include "SSHPeer.h"
#include "TaskFailure.h"
#include "TestFiles.h"

#include "models/GoogleDriveConnection.h"
#include "models/S3Connection.h"
#include "models/SFTPConnection.h"
#include "platform/TerminalLauncher.h"
#include "platform/UserDefaults.h"
#include "services/gdrive/GoogleDriveSession.h"
#include "services/pane/PaneCommands.h"
#include "services/remote/ConnectionKeychain.h"
#include "services/remote/RemoteTransfers.h"
#include "services/remote/ReplaceJournal.h"
#include "services/remote/StagedReplace.h"
#include "services/s3/S3RESTClient.h"
#include "services/s3/S3Session.h"
#include "services/sftp/ConnectionManager.h"
#include "services/sftp/SFTPSession.h"
#include "services/sftp/SSHRuntime.h"
#include "services/transfers/ClipboardService.h"

#include <QTemporaryDir>
#include <QUuid>

namespace {

// Folders get a trailing slash, so a comparison also catches a file where a folder should be.
// Sorting comes after the slash is added and makes the result independent of the server's order:
// ".cfg/", ".env", "shown.txt".
QStringList names(const QList<RemoteFileItem> &items)
{
    QStringList result;
    for (const RemoteFileItem &item : items)
        result << (item.isDirectory ? item.name + QLatin1Char('/') : item.name);
    result.sort();
    return result;
}

}

// One session for each kind of server lives from initTestCase to cleanupTestCase. A test that runs
// on several kinds gets a kind string from its data row: backendNamed turns it into a session and
// serverFolder fills a folder there. The tests then act through a BrowserWindow or a bare
// RemoteFileService, and read the outcome back with listed and contentOf, which ask the backend
// and not the pane. The servers keep their content for the whole run, so each test uses folder
// names of its own.
class TestRemotePaneFolders : public QObject
{
    Q_OBJECT

    SSHPeer m_ssh;
    // This and the other two connection members are handed to their sessions as raw pointers, so
    // they are kept for as long as the test object.
    std::unique_ptr<SFTPConnection> m_sftpConnection;
    ConnectionManager m_sftpManager;
    std::shared_ptr<SFTPSession> m_sftp;
    // One peer serves the shared session and also the "trimmingalways" bucket, which a single test
    // opens with a connection of its own. It is not reset in cleanupTestCase and goes with the
    // test object, after m_s3 has been let go.
    std::unique_ptr<S3Peer> m_s3Peer;
    std::unique_ptr<S3Connection> m_s3Connection;
    std::shared_ptr<S3Session> m_s3;
    // Holds the upload sources and the fetched copies, and is removed with the test object.
    QTemporaryDir m_local;

    // Holds the fake server that m_gdrive talks to, so it is reset after that session.
    std::unique_ptr<DriveFixture> m_drive;
    std::unique_ptr<GoogleDriveConnection> m_driveConnection;
    std::shared_ptr<GoogleDriveSession> m_gdrive;

    // Any kind other than "gdrive" and "sftp" gives the S3 session, so a misspelt data row would
    // run against S3 without a complaint. The casts give both branches of the conditional one
    // common type.
    std::shared_ptr<RemoteBackend> backendNamed(const QString &kind) const
    {
        if (kind == QLatin1String("gdrive"))
            return m_gdrive;
        return kind == QLatin1String("sftp") ? std::shared_ptr<RemoteBackend>(m_sftp)
                                             : std::shared_ptr<RemoteBackend>(m_s3);
    }

    // A folder on the server holding these files, made the way that server's own files are.
    QString serverFolder(const QString &kind, const QString &name, const QHash<QString, QByteArray> &files)
    {
        // This server works on local disk, so its files are written directly. A key may hold
        // slashes, and the parent folders of each file are made first.
        if (kind == QLatin1String("sftp")) {
            const QString folder = m_ssh.workFolder() + QLatin1Char('/') + name;
            // QVERIFY returns without a value, so it sits in a lambda inside this function that
            // returns a string. A failure marks the test failed but does not stop the filling.
            [&] { QVERIFY(QDir().mkpath(folder)); }();
            for (auto file = files.cbegin(); file != files.cend(); ++file) {
                const QString path = folder + QLatin1Char('/') + file.key();
                [&] { QVERIFY(QDir().mkpath(QFileInfo(path).path())); }();
                [&] { QVERIFY(TestFiles::write(path, file.value())); }();
            }
            // The whole work folder is handed over, not just the new folder in it.
            [&] { QVERIFY(m_ssh.handOver(m_ssh.workFolder())); }();
            return folder;
        }
        if (kind == QLatin1String("gdrive")) {
            // Drive ids are the paths here: every item is unique in this fixture.
            FakeGoogleServer &drive = *m_drive->server;
            // Ids are built from the path. For "hidden-gdrive-paste" and the key ".cfg/old.txt",
            // the loop adds a folder with the id "hidden-gdrive-paste/.cfg" and the name ".cfg"
            // below "hidden-gdrive-paste", then the file "old.txt" below that.
            const QString folderType = QStringLiteral("application/vnd.google-apps.folder");
            drive.add(name, name, folderType, QStringLiteral("root"));
            for (auto file = files.cbegin(); file != files.cend(); ++file) {
                QString parent = name;
                const QStringList parts = file.key().split(u'/');
                for (const QString &part : parts.mid(0, parts.size() - 1)) {
                    const QString id = parent + u'/' + part;
                    // Two files in one subfolder share its id, so the folder is added only the
                    // first time.
                    if (!drive.files.contains(id))
                        drive.add(id, part, folderType, parent);
                    parent = id;
                }
                drive.add(name + u'/' + file.key(), parts.last(), QStringLiteral("text/plain"), parent, file.value());
            }
            return QLatin1Char('/') + name;
        }
        // One local file is the source of every object. That works because each upload is awaited
        // before the next content overwrites it.
        const QString source = m_local.filePath(QStringLiteral("put-source"));
        // An empty object whose key ends in a slash makes the folder exist even when no files are
        // given.
        QCoro::waitFor(m_s3->client().putEmptyObject(name + QLatin1Char('/')));
        for (auto file = files.cbegin(); file != files.cend(); ++file) {
            [&] { QVERIFY(TestFiles::write(source, file.value())); }();
            // Object keys have no leading slash, while the path returned for the pane has one: the
            // key "panes-a/same.txt" is shown in "/panes-a".
            QCoro::waitFor(m_s3->client().uploadFile(source, name + QLatin1Char('/') + file.key(), {}));
        }
        return QLatin1Char('/') + name;
    }

    // Asks the backend anew, so the result does not depend on what a pane has loaded. Passing true
    // brings dot-names into the list, which the checks for ".cfg/" and ".env" and for leftover
    // staged copies need.
    QStringList listed(const std::shared_ptr<RemoteBackend> &backend, const QString &folder)
    {
        return names(QCoro::waitFor(backend->listDirectory(folder, true)));
    }

    // Each copy gets a fresh name, so a download never meets an earlier file, and a failed one
    // cannot be mistaken for a success by reading old content.
    QByteArray contentOf(const std::shared_ptr<RemoteBackend> &backend, const QString &path)
    {
        const QString copy = m_local.filePath(QStringLiteral("fetched-") + QUuid::createUuid().toString(QUuid::Id128));
        QCoro::waitFor(backend->download(path, QUrl::fromLocalFile(copy), {}));
        return TestFiles::read(copy);
    }

    // Waits on the pane's own service, because two panes share a session and its folder may be the
    // other pane's. The folder must hold at least one shown item. A timeout returns only from this
    // helper, so the test goes on although it is marked failed.
    static void waitForListing(const BrowserWindow &pane, const QString &folder)
    {
        QTRY_COMPARE(pane.service->currentPath(), folder);
        QTRY_VERIFY(!pane.service->isLoading() && !pane.service->items().isEmpty());
    }

private Q_SLOTS:
    void initTestCase()
    {
        // Keeps the user's own SSH agent out of the login; it has to be unset before the processes
        // that would inherit it are started.
        qunsetenv("SSH_AUTH_SOCK");
        QVERIFY2(m_ssh.start(), "the OpenSSH test server must start");
        m_sftpConnection = std::make_unique<SFTPConnection>(QStringLiteral("Test server"), QStringLiteral("127.0.0.1"),
                                                            m_ssh.port(), m_ssh.value("USER"), m_ssh.value("KEY"));
        // The connection has no passphrase of its own, so it is stored before the connect below
        // needs it.
        ConnectionKeychain::save(m_ssh.value("KEY_PASSPHRASE"), m_sftpConnection->passphraseKeychainAccount());
        // A coroutine lambda reaches its captures through the closure, which therefore has to
        // outlive the task.
        auto connect = [&]() -> QCoro::Task<> {
            m_sftp = co_await m_sftpManager.connectSession(m_sftpConnection.get());
        };
        const std::optional<TaskFailure> failure = taskFailure(connect());
        QVERIFY2(!failure, failure ? qPrintable(failure->message) : "");

        m_s3Peer = std::make_unique<S3Peer>(QStringList{QStringLiteral("panes")});
        QVERIFY2(m_s3Peer->isRunning(), "the S3 peer did not start");
        m_s3Connection = std::make_unique<S3Connection>(QStringLiteral("Test panes"), m_s3Peer->endpoint(),
                                                        QStringLiteral("us-east-1"), QStringLiteral("panes"),
                                                        QString::fromLatin1(S3Peer::accessKey), true);
        // The connection holds the access key only; the secret is given to the session separately.
        m_s3 = std::make_shared<S3Session>(m_s3Connection.get(), QString::fromLatin1(S3Peer::secret));

        m_drive = std::make_unique<DriveFixture>();
        m_driveConnection = std::make_unique<GoogleDriveConnection>(
            QStringLiteral("Test Drive"), QStringLiteral("ada@example.com"), QStringLiteral("Ada"));
        // The order counts: the fixture takes the connection's uuid first, then stores the refresh
        // token, and only then is the session created.
        m_drive->uuid = m_driveConnection->uuid();
        m_drive->storeRefreshToken();
        m_gdrive = QCoro::waitFor(GoogleDriveSession::create(m_driveConnection.get()));
        QVERIFY(m_gdrive);
        QVERIFY(m_local.isValid());
    }

    // Runs before every test function and every data row, so files copied by one cannot be pasted
    // by the next.
    void init() { ClipboardService::clear(); }

    // Sessions go before the servers they talk to: SFTP is disconnected before its server stops,
    // and the Drive session is dropped before its fixture.
    void cleanupTestCase()
    {
        m_sftp.reset();
        QCoro::waitFor(m_sftpManager.disconnectAll());
        SSHRuntime::stopOwnAgent();
        m_ssh.stop();
        m_s3.reset();
        m_gdrive.reset();
        m_drive.reset();
    }

    void commandsActInTheirOwnPanesFolder_data()
    {
        QTest::addColumn<QString>("kind");
        QTest::newRow("sftp") << QStringLiteral("sftp");
        QTest::newRow("s3") << QStringLiteral("s3");
    }

    void commandsActInTheirOwnPanesFolder()
    {
        QFETCH(QString, kind);
        const std::shared_ptr<RemoteBackend> backend = backendNamed(kind);
        // Both folders hold a file of the same name, so a command that acted in the wrong folder
        // would succeed there. Only listing both folders after each step shows the difference.
        const QHash<QString, QByteArray> files{{QStringLiteral("same.txt"), "x"}};
        const QString a = serverFolder(kind, QStringLiteral("panes-a"), files);
        const QString b = serverFolder(kind, QStringLiteral("panes-b"), files);
        ScriptedAlertPresenter alerts;

        // The right pane shows b; then the left pane opens a on the same connection.
        BrowserWindow right(backend, b);
        waitForListing(right, b);
        // Opened second on purpose: the shared session was last used for a, so a command in the
        // right pane that took its folder from the session would act in a.
        BrowserWindow left(backend, a);
        waitForListing(left, a);
        QCOMPARE(right.service->currentPath(), b);
        QCOMPARE(right.service->pathComponents().last(), QStringLiteral("panes-b"));
        QCOMPARE(right.state->currentFolderDisplayName(), std::optional<QString>(QStringLiteral("panes-b")));

        // The name the presenter gives when New Folder asks for one. It has to be queued before
        // the command runs.
        alerts.names = {QStringLiteral("made here")};
        QCoro::waitFor(right.state->newFolder(nullptr));
        QCOMPARE(alerts.prompts.size(), 1);
        // The question itself names the folder it acts in, so it has to be b's name as well.
        QCOMPARE(alerts.prompts.first().destination, QStringLiteral("panes-b"));
        QCOMPARE(listed(backend, b), (QStringList{"made here/", "same.txt"}));
        QCOMPARE(listed(backend, a), QStringList{"same.txt"});

        const QString upload = m_local.filePath(QStringLiteral("dropped.txt"));
        QVERIFY(TestFiles::write(upload, "dropped"));
        QCoro::waitFor(right.state->uploadDroppedFiles({QUrl::fromLocalFile(upload)}, nullptr));
        QCOMPARE(listed(backend, b), (QStringList{"dropped.txt", "made here/", "same.txt"}));
        QCOMPARE(listed(backend, a), QStringList{"same.txt"});
        // The right pane may take a moment to show the upload, hence the retry. The left pane is
        // checked after that, when a wrongly placed row would have had time to appear.
        QTRY_VERIFY(right.shownNames().contains(QStringLiteral("dropped.txt")));
        QVERIFY(!left.shownNames().contains(QStringLiteral("dropped.txt")));

        // "same.txt" exists in both folders; after the delete it has to be missing from b and
        // still present in a.
        right.selectNames({QStringLiteral("same.txt")});
        alerts.answers = {0};
        QCoro::waitFor(right.state->deleteSelection(nullptr));
        QCOMPARE(alerts.messageTexts(), QStringList{QStringLiteral("Delete File?")});
        QCOMPARE(listed(backend, b), (QStringList{"dropped.txt", "made here/"}));
        QCOMPARE(listed(backend, a), QStringList{"same.txt"});

        // Open Terminal starts ssh, so only the SFTP row goes on from here.
        if (kind != QLatin1String("sftp"))
            return;
        // The stand-in terminal writes each argument it receives on a line of its own.
        const QString program = TestHome::path() + QStringLiteral("/stand-in-terminal");
        // The final name appears through a rename, so once the file exists it holds all the
        // arguments.
        QVERIFY(TestFiles::write(program, "#!/bin/sh\nfor a in \"$@\"; do printf '%s\\n' \"$a\"; done > \"$0-arguments.tmp\"\n"
                                          "mv \"$0-arguments.tmp\" \"$0-arguments\"\n"));
        QVERIFY(QFile::setPermissions(program, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner));
        UserDefaults::standard().setValue(QString::fromLatin1(TerminalLauncher::settingKey), program);
        const QString received = program + QStringLiteral("-arguments");
        // A record from an earlier launch would end the wait below too soon.
        QFile::remove(received);
        QAction *openTerminal = right.menuItem(-1, QStringLiteral("Open Terminal"));
        QVERIFY(openTerminal);
        openTerminal->trigger();
        QTRY_VERIFY(QFileInfo::exists(received));
        const QStringList arguments = QString::fromUtf8(TestFiles::read(received)).split(u'\n', Qt::SkipEmptyParts);
        // The last argument is the command for the server and the only one that carries the
        // folder, so this is where a mix-up of panes would show.
        QCOMPARE(arguments.last(), SFTPSession::terminalCommand(b));
    }

    // Replacing a folder: the new content arrives whole and nothing of the
    // old folder is left over, nor anything of the staging.
    void replacingAFolderLeavesOnlyTheNewOne_data()
    {
        QTest::addColumn<QString>("kind");
        QTest::newRow("sftp") << QStringLiteral("sftp");
        QTest::newRow("s3") << QStringLiteral("s3");
    }

    void replacingAFolderLeavesOnlyTheNewOne()
    {
        QFETCH(QString, kind);
        const std::shared_ptr<RemoteBackend> backend = backendNamed(kind);
        // The old album has "gone.txt" and "sub", which the new one lacks. A replace that merged
        // the two would leave them behind.
        const QString parent = serverFolder(kind, QStringLiteral("replace-ok"),
                                            {{QStringLiteral("album/kept.txt"), "old kept"},
                                             {QStringLiteral("album/gone.txt"), "old gone"},
                                             {QStringLiteral("album/sub/deep.txt"), "old deep"}});
        // The upload keeps the last part of the local path as its name, so the folder has to be
        // called "album"; the kind in front keeps the rows' sources apart.
        const QString local = m_local.filePath(kind + QStringLiteral("/album"));
        QVERIFY(QDir().mkpath(local));
        QVERIFY(TestFiles::write(local + QStringLiteral("/kept.txt"), "new kept"));
        QVERIFY(TestFiles::write(local + QStringLiteral("/added.txt"), "new added"));

        // No pane is needed here: loadDirectory sets the folder that upload writes into.
        RemoteFileService service(backend, PanePosition::single);
        QVERIFY(QCoro::waitFor(service.loadDirectory(parent)));
        // The second argument allows replacing, as no one is asked here. The count is of items
        // given, not of files inside them: one folder with two files gives 1.
        QCOMPARE(QCoro::waitFor(service.upload({QUrl::fromLocalFile(local)}, true)), 1);

        const QString album = parent + QStringLiteral("/album");
        // The parent is listed with dot-names, so a staged copy or a set-aside old folder would
        // show up next to "album/".
        QCOMPARE(listed(backend, parent), QStringList{"album/"});
        QCOMPARE(listed(backend, album), (QStringList{"added.txt", "kept.txt"}));
        QCOMPARE(contentOf(backend, album + QStringLiteral("/kept.txt")), QByteArray("new kept"));
    }

    // A pane that hides dot-names still finds them in the way: a hidden
    // file and a hidden folder of the names pasted or dropped are asked
    // about, Cancel leaves them as they were, and Replace replaces them
    // (the folder whole, never landing inside the old one).
    void hiddenItemsAreConflicts_data()
    {
        QTest::addColumn<QString>("kind");
        QTest::addColumn<bool>("dropped");
        QTest::newRow("sftp paste") << QStringLiteral("sftp") << false;
        QTest::newRow("sftp drop") << QStringLiteral("sftp") << true;
        QTest::newRow("s3 paste") << QStringLiteral("s3") << false;
        QTest::newRow("s3 drop") << QStringLiteral("s3") << true;
        QTest::newRow("gdrive paste") << QStringLiteral("gdrive") << false;
        QTest::newRow("gdrive drop") << QStringLiteral("gdrive") << true;
    }

    void hiddenItemsAreConflicts()
    {
        QFETCH(QString, kind);
        QFETCH(bool, dropped);
        const std::shared_ptr<RemoteBackend> backend = backendNamed(kind);
        // Kind and way of copying are both in the name, so paste and drop on one server each start
        // from untouched old files.
        const QString name = QStringLiteral("hidden-") + kind + (dropped ? QStringLiteral("-drop") : QStringLiteral("-paste"));
        const QString folder = serverFolder(kind, name,
                                            {{QStringLiteral(".env"), "old env"},
                                             {QStringLiteral(".cfg/old.txt"), "old cfg"},
                                             {QStringLiteral("shown.txt"), "shown"}});
        const QString local = m_local.filePath(name);
        QVERIFY(QDir().mkpath(local + QStringLiteral("/.cfg")));
        QVERIFY(TestFiles::write(local + QStringLiteral("/.env"), "new env"));
        QVERIFY(TestFiles::write(local + QStringLiteral("/.cfg/new.txt"), "new cfg"));
        const QList<QUrl> urls{QUrl::fromLocalFile(local + QStringLiteral("/.env")),
                               QUrl::fromLocalFile(local + QStringLiteral("/.cfg"))};
        ScriptedAlertPresenter alerts;
        BrowserWindow pane(backend, folder);
        waitForListing(pane, folder);
        // The rest of the test means something only if the pane really hides these names: it shows
        // one item while the server holds three.
        QVERIFY(!pane.service->showHiddenFiles());
        QCOMPARE(pane.shownNames(), QStringList{QStringLiteral("shown.txt")});

        // Sends the same two items by either route. For a paste the clipboard is filled anew on
        // each call, so the second round does not depend on what the first left there.
        const auto copy = [&] {
            if (dropped) {
                QCoro::waitFor(pane.state->uploadDroppedFiles(urls, nullptr));
                return;
            }
            ClipboardService::copyLocalItems({FileItem::fromPath(local + QStringLiteral("/.env")),
                                              FileItem::fromPath(local + QStringLiteral("/.cfg"))});
            QCoro::waitFor(pane.state->paste(nullptr));
        };
        // Button 1 is Cancel: the old content has to be intact afterwards.
        alerts.answers = {1};
        copy();
        QCOMPARE(alerts.messageTexts(), QStringList{QStringLiteral("Replace 2 Existing Items?")});
        // One question covers both items and names them in the order they were given.
        QVERIFY(alerts.alerts.first().informativeText.startsWith(QStringLiteral(".env, .cfg already exist")));
        QCOMPARE(contentOf(backend, folder + QStringLiteral("/.env")), QByteArray("old env"));
        QCOMPARE(listed(backend, folder + QStringLiteral("/.cfg")), QStringList{QStringLiteral("old.txt")});

        // Setting the answers does not clear the alerts already recorded, so the count after this
        // round is 2 and the new question is the last one.
        alerts.answers = {0};
        copy();
        QCOMPARE(alerts.alerts.size(), 2);
        QCOMPARE(alerts.alerts.last().messageText, QStringLiteral("Replace 2 Existing Items?"));
        QCOMPARE(listed(backend, folder), (QStringList{".cfg/", ".env", "shown.txt"}));
        QCOMPARE(contentOf(backend, folder + QStringLiteral("/.env")), QByteArray("new env"));
        // "old.txt" in this list would mean the folders were merged, and ".cfg/" that the new
        // folder landed inside the old one.
        QCOMPARE(listed(backend, folder + QStringLiteral("/.cfg")), QStringList{QStringLiteral("new.txt")});
        QCOMPARE(contentOf(backend, folder + QStringLiteral("/.cfg/new.txt")), QByteArray("new cfg"));
        // What the pane hides stays hidden after the upload.
        QCOMPARE(pane.shownNames(), QStringList{QStringLiteral("shown.txt")});
    }

    // A file pasted over one of the same name: the pane shows the new size
    // at once, without a Refresh.
    void aReplacedFileShowsWhatWasWritten_data()
    {
        QTest::addColumn<QString>("kind");
        QTest::newRow("sftp") << QStringLiteral("sftp");
        QTest::newRow("s3") << QStringLiteral("s3");
    }

    void aReplacedFileShowsWhatWasWritten()
    {
        QFETCH(QString, kind);
        const std::shared_ptr<RemoteBackend> backend = backendNamed(kind);
        const QString folder = serverFolder(kind, QStringLiteral("sizes-") + kind, {{QStringLiteral("report.txt"), "old"}});
        const QString local = m_local.filePath(QStringLiteral("sizes-") + kind);
        QVERIFY(QDir().mkpath(local));
        QVERIFY(TestFiles::write(local + QStringLiteral("/report.txt"), "the new, longer report"));
        ScriptedAlertPresenter alerts;
        BrowserWindow pane(backend, folder);
        waitForListing(pane, folder);
        // The size of "old", 3 bytes; "the new, longer report" has 22.
        QCOMPARE(pane.model()->items().first().size, 3);

        ClipboardService::copyLocalItems({FileItem::fromPath(local + QStringLiteral("/report.txt"))});
        alerts.answers = {0};
        QCoro::waitFor(pane.state->paste(nullptr));
        QCOMPARE(alerts.messageTexts(), QStringList{QStringLiteral("Replace Existing File?")});
        // These checks do not retry: the pane has to be up to date by the time the paste has
        // ended. The service and the table's model are both read, since a stale model would still
        // show 3.
        QCOMPARE(pane.service->items().size(), 1);
        QCOMPARE(pane.service->items().first().size, 22);
        QCOMPARE(pane.model()->items().first().size, 22);
    }

    // A file pasted over one of the same name, the replace confirmed, where
    // an earlier upload of that name was cut off and left only its partial
    // copy: the copy goes and the file is replaced, never refused as if an
    // earlier replace had put the old file back.
    void anOverwriteAfterAPartialUploadReplacesTheFile()
    {
        const std::shared_ptr<RemoteBackend> backend = m_sftp;
        ReplaceJournal::Record partial;
        partial.id = QUuid::createUuid().toString(QUuid::WithoutBraces);
        // The file name and the journal record share one id, which ties the partial copy to its
        // record.
        const QString staged = QLatin1String(StagedReplace::stagingPrefix) + partial.id;
        // The partial copy is put on the server together with the old file, so the folder looks as
        // it would after an upload that was cut off.
        const QString folder = serverFolder(QStringLiteral("sftp"), QStringLiteral("partial-upload"),
                                            {{QStringLiteral("f"), "old"}, {staged, "half of an earlier f"}});
        // What the cut-off upload left beside its copy: the record of it.
        partial.connectionId = backend->connectionId();
        partial.server = backend->serverIdentity();
        partial.method = ReplaceJournal::Method::beside;
        partial.target = folder + QStringLiteral("/f");
        partial.staged = folder + QLatin1Char('/') + staged;
        // The record has to be in the journal before the paste, which is expected to find it and
        // clear the way.
        ReplaceJournal::save(partial);
        const QString local = m_local.filePath(QStringLiteral("partial-upload"));
        QVERIFY(QDir().mkpath(local));
        QVERIFY(TestFiles::write(local + QStringLiteral("/f"), "the new f"));
        ScriptedAlertPresenter alerts;
        BrowserWindow pane(backend, folder);
        waitForListing(pane, folder);

        ClipboardService::copyLocalItems({FileItem::fromPath(local + QStringLiteral("/f"))});
        alerts.answers = {0};
        QCoro::waitFor(pane.state->paste(nullptr));
        QCOMPARE(alerts.messageTexts(), QStringList{QStringLiteral("Replace Existing File?")});
        QCOMPARE(contentOf(backend, folder + QStringLiteral("/f")), QByteArray("the new f"));
        // Dot-names are listed too, so neither the earlier partial copy nor a staged copy of this
        // upload can go unnoticed.
        QCOMPARE(listed(backend, folder), QStringList{QStringLiteral("f")});
        // The record has to go along with the copy, or it would still count as pending for this
        // connection.
        QVERIFY(ReplaceJournal::pending(backend->connectionId()).isEmpty());
    }

    // A folder Delete on a server that keeps a key it answered deleted (it
    // trims a trailing blank, in a batch and alone) says what was left where,
    // and the folder stays shown; everything else of it went.
    void aFolderDeleteTellsWhatTheServerKept()
    {
        // A separate bucket on the same peer. The connection is declared before the session that
        // gets a pointer to it, so it is destroyed after it.
        S3Connection connection(QStringLiteral("Test trimming"), m_s3Peer->endpoint(), QStringLiteral("us-east-1"),
                                QStringLiteral("trimmingalways"), QString::fromLatin1(S3Peer::accessKey), true);
        const auto backend = std::make_shared<S3Session>(&connection, QString::fromLatin1(S3Peer::secret));
        // "x " ends in a blank and is the key that stays. "a.txt" shows that the rest of the
        // folder still goes, and "keep.txt" lies outside it.
        for (const QString &key : {QStringLiteral("top/fd/"), QStringLiteral("top/fd/x "), QStringLiteral("top/fd/a.txt"),
                                   QStringLiteral("top/keep.txt")})
            QCoro::waitFor(backend->client().putEmptyObject(key));
        ScriptedAlertPresenter alerts;
        BrowserWindow pane(backend, QStringLiteral("/top"));
        waitForListing(pane, QStringLiteral("/top"));
        pane.selectNames({QStringLiteral("fd")});
        // Only the question needs an answer; the second alert reports what was left.
        alerts.answers = {0};
        QCoro::waitFor(pane.state->deleteSelection(nullptr));
        QCOMPARE(alerts.messageTexts(), (QStringList{QStringLiteral("Delete Folder?"), QStringLiteral("Operation Failed")}));
        QCOMPARE(alerts.alerts.last().informativeText,
                 QStringLiteral("“x ” in “/top/fd” couldn’t be deleted: the server answered twice that it was, but it "
                                "is still there. It was left as it is."));
        // "a.txt" is gone and "x " remains, so one key that stays does not keep the others from
        // being deleted.
        QCOMPARE(listed(backend, QStringLiteral("/top/fd")), QStringList{"x "});
        QTRY_VERIFY(pane.shownNames().contains(QStringLiteral("fd")));
    }

    // The old folder must survive an upload that fails after it was confirmed as a replace. Its
    // listing and the contents of both old files are compared, so a loss inside "sub" would be
    // noticed as well.
    void aFailedReplaceOnS3KeepsTheOldFolder()
    {
        const std::shared_ptr<RemoteBackend> backend = m_s3;
        const QString parent = serverFolder(QStringLiteral("s3"), QStringLiteral("replace-fails"),
                                            {{QStringLiteral("album/one.txt"), "old one"},
                                             {QStringLiteral("album/sub/two.txt"), "old two"}});
        // The server refuses one object of the new folder: the upload stops part-way.
        const QString local = m_local.filePath(QStringLiteral("fails/album"));
        QVERIFY(QDir().mkpath(local));
        // By name, "refused-part.txt" falls between the other two, so an upload in name order has
        // already stored one object when the refusal comes.
        QVERIFY(TestFiles::write(local + QStringLiteral("/new.txt"), "new"));
        QVERIFY(TestFiles::write(local + QStringLiteral("/refused-part.txt"), "refused"));
        QVERIFY(TestFiles::write(local + QStringLiteral("/z-after.txt"), "after"));

        RemoteFileService service(backend, PanePosition::single);
        QVERIFY(QCoro::waitFor(service.loadDirectory(parent)));
        // The failure is caught as a value, so the test can go on to look at what the server
        // holds.
        const std::optional<TaskFailure> failure = taskFailure(service.upload({QUrl::fromLocalFile(local)}, true));
        QVERIFY(failure);
        // The message has to carry the server's status 500; otherwise a failure for some other
        // reason, before anything was sent, would pass as well.
        QVERIFY2(failure->message.contains(QStringLiteral("500")), qPrintable(failure->message));

        const QString album = parent + QStringLiteral("/album");
        QCOMPARE(listed(backend, album), (QStringList{"one.txt", "sub/"}));
        QCOMPARE(contentOf(backend, album + QStringLiteral("/one.txt")), QByteArray("old one"));
        QCOMPARE(contentOf(backend, album + QStringLiteral("/sub/two.txt")), QByteArray("old two"));
        // The service still lists a single item, the old album, with nothing of the failed upload
        // beside it.
        QCOMPARE(service.items().size(), 1);
    }
};

CORVANTHEL_TEST_MAIN_WIDGETS(TestRemotePaneFolders)
#include "tst_remote_pane_folders.moc"
