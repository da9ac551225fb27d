// Two panes on one connection, over the real OpenSSH server and over the S3
// server with signature checks: each pane's commands act in the folder that
// pane shows, whatever the other pane opened last. And replacing a folder on
// S3, which cannot rename, keeps the old folder when the upload fails.
#include "RemoteBrowserFixture.h"
#include "S3Peer.h"
#include "SSHPeer.h"
#include "TaskFailure.h"
#include "TestFiles.h"

#include "models/S3Connection.h"
#include "models/SFTPConnection.h"
#include "platform/TerminalLauncher.h"
#include "platform/UserDefaults.h"
#include "services/remote/ConnectionKeychain.h"
#include "services/remote/RemoteTransfers.h"
#include "services/s3/S3RESTClient.h"
#include "services/s3/S3Session.h"
#include "services/sftp/ConnectionManager.h"
#include "services/sftp/SFTPSession.h"
#include "services/sftp/SSHRuntime.h"

#include <QTemporaryDir>

namespace {

QStringList names(const QList<RemoteFileItem> &items)
{
    QStringList result;
    for (const RemoteFileItem &item : items)
        result << (item.isDirectory ? item.name + QLatin1Char('/') : item.name);
    result.sort();
    return result;
}

}

class TestRemotePaneFolders : public QObject
{
    Q_OBJECT

    SSHPeer m_ssh;
    std::unique_ptr<SFTPConnection> m_sftpConnection;
    ConnectionManager m_sftpManager;
    std::shared_ptr<SFTPSession> m_sftp;
    std::unique_ptr<S3Peer> m_s3Peer;
    std::unique_ptr<S3Connection> m_s3Connection;
    std::shared_ptr<S3Session> m_s3;
    QTemporaryDir m_local;

    std::shared_ptr<RemoteBackend> backendNamed(const QString &kind) const
    {
        return kind == QLatin1String("sftp") ? std::shared_ptr<RemoteBackend>(m_sftp)
                                             : std::shared_ptr<RemoteBackend>(m_s3);
    }

    // A folder on the server holding these files, made the way that server's own files are.
    QString serverFolder(const QString &kind, const QString &name, const QHash<QString, QByteArray> &files)
    {
        if (kind == QLatin1String("sftp")) {
            const QString folder = m_ssh.workFolder() + QLatin1Char('/') + name;
            [&] { QVERIFY(QDir().mkpath(folder)); }();
            for (auto file = files.cbegin(); file != files.cend(); ++file) {
                const QString path = folder + QLatin1Char('/') + file.key();
                [&] { QVERIFY(QDir().mkpath(QFileInfo(path).path())); }();
                [&] { QVERIFY(TestFiles::write(path, file.value())); }();
            }
            [&] { QVERIFY(m_ssh.handOver(m_ssh.workFolder())); }();
            return folder;
        }
        const QString source = m_local.filePath(QStringLiteral("put-source"));
        QCoro::waitFor(m_s3->client().putEmptyObject(name + QLatin1Char('/')));
        for (auto file = files.cbegin(); file != files.cend(); ++file) {
            [&] { QVERIFY(TestFiles::write(source, file.value())); }();
            QCoro::waitFor(m_s3->client().uploadFile(source, name + QLatin1Char('/') + file.key(), {}));
        }
        return QLatin1Char('/') + name;
    }

    QStringList listed(const std::shared_ptr<RemoteBackend> &backend, const QString &folder)
    {
        return names(QCoro::waitFor(backend->listDirectory(folder, true)));
    }

    QByteArray contentOf(const std::shared_ptr<RemoteBackend> &backend, const QString &path)
    {
        const QString copy = m_local.filePath(QStringLiteral("fetched-") + QUuid::createUuid().toString(QUuid::Id128));
        QCoro::waitFor(backend->download(path, QUrl::fromLocalFile(copy), {}));
        return TestFiles::read(copy);
    }

    static void waitForListing(const BrowserWindow &pane, const QString &folder)
    {
        QTRY_COMPARE_WITH_TIMEOUT(pane.service->currentPath(), folder, 20000);
        QTRY_VERIFY_WITH_TIMEOUT(!pane.service->isLoading() && !pane.service->items().isEmpty(), 20000);
    }

private Q_SLOTS:
    void initTestCase()
    {
        qunsetenv("SSH_AUTH_SOCK");
        QVERIFY2(m_ssh.start(), "the OpenSSH test server must start");
        m_sftpConnection = std::make_unique<SFTPConnection>(QStringLiteral("Test server"), QStringLiteral("127.0.0.1"),
                                                            m_ssh.port(), m_ssh.value("USER"), m_ssh.value("KEY"));
        ConnectionKeychain::save(m_ssh.value("KEY_PASSPHRASE"), m_sftpConnection->passphraseKeychainAccount());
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
        m_s3 = std::make_shared<S3Session>(m_s3Connection.get(), QString::fromLatin1(S3Peer::secret));
        QVERIFY(m_local.isValid());
    }

    void cleanupTestCase()
    {
        m_sftp.reset();
        QCoro::waitFor(m_sftpManager.disconnectAll());
        SSHRuntime::stopOwnAgent();
        m_ssh.stop();
        m_s3.reset();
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
        const QHash<QString, QByteArray> files{{QStringLiteral("same.txt"), "x"}};
        const QString a = serverFolder(kind, QStringLiteral("panes-a"), files);
        const QString b = serverFolder(kind, QStringLiteral("panes-b"), files);
        ScriptedAlertPresenter alerts;

        // The right pane shows b; then the left pane opens a on the same connection.
        BrowserWindow right(backend, b);
        waitForListing(right, b);
        BrowserWindow left(backend, a);
        waitForListing(left, a);
        QCOMPARE(right.service->currentPath(), b);
        QCOMPARE(right.service->pathComponents().last(), QStringLiteral("panes-b"));
        QCOMPARE(right.state->currentFolderDisplayName(), std::optional<QString>(QStringLiteral("panes-b")));

        alerts.names = {QStringLiteral("made here")};
        QCoro::waitFor(right.state->newFolder(nullptr));
        QCOMPARE(alerts.prompts.size(), 1);
        QCOMPARE(alerts.prompts.first().destination, QStringLiteral("panes-b"));
        QCOMPARE(listed(backend, b), (QStringList{"made here/", "same.txt"}));
        QCOMPARE(listed(backend, a), QStringList{"same.txt"});

        const QString upload = m_local.filePath(QStringLiteral("dropped.txt"));
        QVERIFY(TestFiles::write(upload, "dropped"));
        QCoro::waitFor(right.state->uploadDroppedFiles({QUrl::fromLocalFile(upload)}, nullptr));
        QCOMPARE(listed(backend, b), (QStringList{"dropped.txt", "made here/", "same.txt"}));
        QCOMPARE(listed(backend, a), QStringList{"same.txt"});
        QTRY_VERIFY(right.shownNames().contains(QStringLiteral("dropped.txt")));
        QVERIFY(!left.shownNames().contains(QStringLiteral("dropped.txt")));

        right.selectNames({QStringLiteral("same.txt")});
        alerts.answers = {0};
        QCoro::waitFor(right.state->deleteSelection(nullptr));
        QCOMPARE(alerts.messageTexts(), QStringList{QStringLiteral("Delete File?")});
        QCOMPARE(listed(backend, b), (QStringList{"dropped.txt", "made here/"}));
        QCOMPARE(listed(backend, a), QStringList{"same.txt"});

        if (kind != QLatin1String("sftp"))
            return;
        // The stand-in terminal writes each argument it receives on a line of its own.
        const QString program = TestHome::path() + QStringLiteral("/stand-in-terminal");
        QVERIFY(TestFiles::write(program, "#!/bin/sh\nfor a in \"$@\"; do printf '%s\\n' \"$a\"; done > \"$0-arguments.tmp\"\n"
                                          "mv \"$0-arguments.tmp\" \"$0-arguments\"\n"));
        QVERIFY(QFile::setPermissions(program, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner));
        UserDefaults::standard().setValue(QString::fromLatin1(TerminalLauncher::settingKey), program);
        const QString received = program + QStringLiteral("-arguments");
        QFile::remove(received);
        QAction *openTerminal = right.menuItem(-1, QStringLiteral("Open Terminal"));
        QVERIFY(openTerminal);
        openTerminal->trigger();
        QTRY_VERIFY(QFileInfo::exists(received));
        const QStringList arguments = QString::fromUtf8(TestFiles::read(received)).split(u'\n', Qt::SkipEmptyParts);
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
        const QString parent = serverFolder(kind, QStringLiteral("replace-ok"),
                                            {{QStringLiteral("album/kept.txt"), "old kept"},
                                             {QStringLiteral("album/gone.txt"), "old gone"},
                                             {QStringLiteral("album/sub/deep.txt"), "old deep"}});
        const QString local = m_local.filePath(kind + QStringLiteral("/album"));
        QVERIFY(QDir().mkpath(local));
        QVERIFY(TestFiles::write(local + QStringLiteral("/kept.txt"), "new kept"));
        QVERIFY(TestFiles::write(local + QStringLiteral("/added.txt"), "new added"));

        RemoteFileService service(backend, PanePosition::single);
        QVERIFY(QCoro::waitFor(service.loadDirectory(parent)));
        QCOMPARE(QCoro::waitFor(service.upload({QUrl::fromLocalFile(local)}, true)), 1);

        const QString album = parent + QStringLiteral("/album");
        QCOMPARE(listed(backend, parent), QStringList{"album/"});
        QCOMPARE(listed(backend, album), (QStringList{"added.txt", "kept.txt"}));
        QCOMPARE(contentOf(backend, album + QStringLiteral("/kept.txt")), QByteArray("new kept"));
    }

    void aFailedReplaceOnS3KeepsTheOldFolder()
    {
        const std::shared_ptr<RemoteBackend> backend = m_s3;
        const QString parent = serverFolder(QStringLiteral("s3"), QStringLiteral("replace-fails"),
                                            {{QStringLiteral("album/one.txt"), "old one"},
                                             {QStringLiteral("album/sub/two.txt"), "old two"}});
        // The server refuses one object of the new folder: the upload stops part-way.
        const QString local = m_local.filePath(QStringLiteral("fails/album"));
        QVERIFY(QDir().mkpath(local));
        QVERIFY(TestFiles::write(local + QStringLiteral("/new.txt"), "new"));
        QVERIFY(TestFiles::write(local + QStringLiteral("/refused-part.txt"), "refused"));
        QVERIFY(TestFiles::write(local + QStringLiteral("/z-after.txt"), "after"));

        RemoteFileService service(backend, PanePosition::single);
        QVERIFY(QCoro::waitFor(service.loadDirectory(parent)));
        const std::optional<TaskFailure> failure = taskFailure(service.upload({QUrl::fromLocalFile(local)}, true));
        QVERIFY(failure);
        QVERIFY2(failure->message.contains(QStringLiteral("500")), qPrintable(failure->message));

        const QString album = parent + QStringLiteral("/album");
        QCOMPARE(listed(backend, album), (QStringList{"one.txt", "sub/"}));
        QCOMPARE(contentOf(backend, album + QStringLiteral("/one.txt")), QByteArray("old one"));
        QCOMPARE(contentOf(backend, album + QStringLiteral("/sub/two.txt")), QByteArray("old two"));
        QCOMPARE(service.items().size(), 1);
    }
};

CORVANTHEL_TEST_MAIN_WIDGETS(TestRemotePaneFolders)
#include "tst_remote_pane_folders.moc"
