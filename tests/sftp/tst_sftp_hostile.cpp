/*
 * Drives the SFTP session code against a local OpenSSH server that is made to lie about a folder
 * tree, to freeze in the middle of a copy, or to lose its client. The tests build a connection,
 * put its passphrase in the keychain, open a session through the one shared manager, and then
 * check both the reported failure and what is left on disk. Copies that need interference midway
 * run inside track, which reports their end through a shared state that the test polls. The server
 * and the manager outlive the single tests, so a changed authorized_keys file or a loaded key has
 * to be put back before the next row runs.
 */
#include "ProcessWatch.h"
#include "SSHPeer.h"
#include "TaskFailure.h"
#include "TestFiles.h"
#include "TestHome.h"

#include "models/SFTPConnection.h"
#include "services/remote/ConnectionKeychain.h"
#include "services/sftp/ConnectionManager.h"
#include "services/sftp/SFTPSession.h"
#include "services/sftp/SSHClient.h"
#include "services/sftp/SSHRuntime.h"

#include <QDir>
#include <QRegularExpression>
#include <QScopeGuard>
#include <QTemporaryDir>

#include <csignal>
#include <memory>

#include <unistd.h>

using namespace ProcessWatch;

namespace {

// Hidden and system entries count too, so a stray dot file or a dangling link shows up in the
// comparison. Sorting by name lets the result be compared with a fixed list.
QStringList entriesOf(const QString &folder)
{
    return QDir(folder).entryList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot, QDir::Name);
}

// The outcome of a copy that runs while the test acts on the server.
struct RunningCopy
{
    // Empty while the copy still runs as well as after it succeeded, so it means something only
    // once ended is true.
    std::optional<TaskFailure> failure;
    bool ended = false;
};

// Awaits the copy and turns its AppError into data the test can read. Both parameters are taken by
// value because they must live in the coroutine's frame, and the shared pointer keeps the state
// valid for whichever side finishes last. Other exceptions pass through and leave ended false.
QCoro::Task<> track(QCoro::Task<> copy, std::shared_ptr<RunningCopy> state)
{
    try {
        co_await std::move(copy);
    } catch (const AppError &error) {
        state->failure = TaskFailure{error.kind(), error.userMessage()};
    }
    // Set after the failure is stored, so a poller that sees it true can read the failure at once.
    state->ended = true;
}

} // namespace

// A server that lies or stops answering: downloads stay in their folder,
// stalled copies fail in bounded time, and a cut upload's temporary goes.
class SFTPHostileServerTest : public QObject
{
    Q_OBJECT

    SSHPeer m_peer;
    ConnectionManager m_manager;

    QString peerFolder() const { return QFileInfo(m_peer.value("KEY")).path(); }
    QString remote(const QString &name) const { return m_peer.workFolder() + u'/' + name; }

    // The caller owns the connection and keeps it for the whole test, because the session is
    // opened from a bare pointer to it.
    std::unique_ptr<SFTPConnection> makeConnection(const char *key, const char *passphrase)
    {
        auto connection = std::make_unique<SFTPConnection>(QStringLiteral("Hostile"), QStringLiteral("127.0.0.1"),
                                                           m_peer.port(), m_peer.user(), m_peer.value(key));
        // The constructor gets only the key's path. The passphrase goes to the keychain under the
        // account name the connection itself gives, and it has to be there before connect is
        // called.
        ConnectionKeychain::save(m_peer.value(passphrase), connection->passphraseKeychainAccount());
        return connection;
    }

    // Runs the connection attempt to its end and returns a null session when it failed. The reason
    // goes to the log, so callers only check the pointer.
    std::shared_ptr<SFTPSession> connect(SFTPConnection *connection)
    {
        std::shared_ptr<SFTPSession> session;
        // The coroutine reaches its captures through the lambda object, so the lambda must outlive
        // the task; as a named local it does.
        auto connecting = [&]() -> QCoro::Task<> { session = co_await m_manager.connectSession(connection); };
        const std::optional<TaskFailure> failure = taskFailure(connecting());
        if (failure)
            qWarning().noquote() << "connect failed:" << failure->message;
        return session;
    }

    // The pid file ends in a line break, hence the trim. Text that isn't a number gives 0.
    pid_t listenerPid() const { return pid_t(TestFiles::read(peerFolder() + QStringLiteral("/sshd.pid")).trimmed().toInt()); }

private Q_SLOTS:
    void initTestCase()
    {
        // Done before the server and the first session start, so the keys in an agent of the user
        // running the tests can't take part in a login.
        qunsetenv("SSH_AUTH_SOCK");
        QVERIFY2(m_peer.start(), "the OpenSSH test server must start");
    }

    void cleanupTestCase()
    {
        // Sessions are closed while the server can still answer them; the agent and the server go
        // afterwards.
        QCoro::waitFor(m_manager.disconnectAll());
        SSHRuntime::stopOwnAgent();
        m_peer.stop();
    }

    // The tree listing answered by a server that lies. The login user's
    // forced command puts a fake "ls" (and a find without -printf, so that
    // the tree is that ls's) first on the PATH for one key; the
    // scripts live in the server's own folder, never in the checkout,
    // which that user may not be able to enter.
    void craftedTreeListingsNeverLeaveTheFolder_data()
    {
        QTest::addColumn<QString>("listing");
        QTest::addColumn<QString>("unsafe"); // empty: the download succeeds without the lying entries
        const QString top = QStringLiteral(".:\n"
                                           "total 8\n"
                                           "drwxr-xr-x 3 u g 4096 Dec 12  2020 .\n"
                                           "drwxr-xr-x 9 u g 4096 Dec 12  2020 ..\n"
                                           "-rw-r--r-- 1 u g 1 Dec 12  2020 a.txt\n"
                                           // A link makes the download go file by file.
                                           "lrwxrwxrwx 1 u g 5 Dec 12  2020 link -> a.txt\n");
        const QString evil = QStringLiteral("-rw-r--r-- 1 u g 4 Dec 12  2020 evil.txt\n");
        // The remote tree is at dl/tree in the work folder, so "./../.." is the work folder
        // itself, where an evil.txt really exists. On this side the same path is the temporary
        // folder that holds dl.
        QTest::newRow("climbing header") << top + QStringLiteral("\n./../..:\n") + evil << QStringLiteral("./../..");
        // The real paths are known only at run time, so %WORK% and %LOCAL% stand in the rows until
        // the test body replaces them.
        QTest::newRow("absolute header") << top + QStringLiteral("\n%WORK%:\n") + evil << QStringLiteral("%WORK%");
        // Here the header does name a listed entry, but that entry is a link out of the download
        // folder, so files written below it would land elsewhere.
        QTest::newRow("header through a link")
            << top + QStringLiteral("lrwxrwxrwx 1 u g 5 Dec 12  2020 out -> %LOCAL%\n\n./out:\n") + evil
            << QStringLiteral("./out");
        // \057 is the octal escape of a slash. The name has to be judged after unescaping, when it
        // reads "../../../evil.txt".
        QTest::newRow("name with slashes")
            << top + QStringLiteral("-rw-r--r-- 1 u g 4 Dec 12  2020 ..\\057..\\057..\\057evil.txt\n")
            << QStringLiteral("../../../evil.txt");
        // A ".." entry is a normal part of a listing with dot entries, so it is passed over and
        // the download succeeds.
        QTest::newRow("names \"..\" are skipped") << top + QStringLiteral("-rw-r--r-- 1 u g 4 Dec 12  2020 ..\n") << QString();
    }

    // Plants real files where the lying paths lead, puts fake tools before the real ones through a
    // forced login command, then downloads with the second key. A refusal must quote the name as
    // the server meant it and leave the local folders as they were.
    void craftedTreeListingsNeverLeaveTheFolder()
    {
        QFETCH(QString, listing);
        QFETCH(QString, unsafe);
        const QString work = m_peer.workFolder();
        QTemporaryDir local;
        // The download folder sits one level inside the temporary one, so a file that climbs out
        // by one step is seen by the check at the end.
        const QString downloads = local.filePath(QStringLiteral("dl"));
        QVERIFY(QDir().mkpath(downloads));
        // What the lies point at: files the copy would take from the server
        // and places on this side beside the download folder.
        const QString tree = remote(QStringLiteral("dl/tree"));
        QVERIFY(QDir().mkpath(tree));
        QVERIFY(TestFiles::write(tree + QStringLiteral("/a.txt"), "a"));
        QVERIFY(QFile::link(QStringLiteral("a.txt"), tree + QStringLiteral("/link")));
        QVERIFY(TestFiles::write(remote(QStringLiteral("evil.txt")), "evil"));
        QVERIFY(TestFiles::write(remote(QStringLiteral("dl/evil.txt")), "evil"));
        listing.replace(QStringLiteral("%WORK%"), work).replace(QStringLiteral("%LOCAL%"), local.path());
        unsafe.replace(QStringLiteral("%WORK%"), work);

        QVERIFY(TestFiles::write(remote(QStringLiteral("listing")), listing.toUtf8()));
        QVERIFY(QDir().mkpath(remote(QStringLiteral("bin"))));
        const QString fakeLs = remote(QStringLiteral("bin/ls"));
        // Only a first argument of exactly -lRab gets the prepared listing. Other calls go on to
        // the real ls, so the rest of the session works as usual.
        QVERIFY(TestFiles::write(fakeLs, "#!/bin/sh\n[ \"$1\" = -lRab ] && exec cat '" + remote(QStringLiteral("listing")).toUtf8()
                                             + "'\nexec /bin/ls \"$@\"\n"));
        // A find that can't print, so that the tree is asked of that "ls".
        const QString fakeFind = remote(QStringLiteral("bin/find"));
        // "for a" walks over the script's arguments. One that equals -printf ends the script with
        // status 1 and an error text; without it the real find runs with the arguments unchanged.
        QVERIFY(TestFiles::write(fakeFind, "#!/bin/sh\nfor a; do [ \"$a\" != -printf ] || { echo 'find: unknown option -printf' >&2; "
                                           "exit 1; }; done\nexec /usr/bin/find \"$@\"\n"));
        const QString login = remote(QStringLiteral("hostile-login"));
        // sshd runs this in place of what the client asked for and passes the request in
        // SSH_ORIGINAL_COMMAND. File transfers go straight to the sftp server; other commands run
        // in a shell that inherits the changed PATH.
        QVERIFY(TestFiles::write(login, "#!/bin/sh\nPATH='" + remote(QStringLiteral("bin")).toUtf8()
                                            + "':$PATH; export PATH\n"
                                              "case \"$SSH_ORIGINAL_COMMAND\" in *sftp*) exec /usr/lib/openssh/sftp-server;; esac\n"
                                              "exec /bin/sh -c \"$SSH_ORIGINAL_COMMAND\"\n"));
        // Read and execute rights for others let the scripts run under a login user who isn't
        // their owner.
        for (const QString &script : {fakeLs, fakeFind, login})
            QVERIFY(QFile::setPermissions(script, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner | QFile::ReadOther
                                                      | QFile::ExeOther));
        QVERIFY(m_peer.handOver(work));
        // The second key logs in only through the forced command.
        const QString keys = peerFolder() + QStringLiteral("/authorized_keys");
        const QByteArray original = TestFiles::read(keys);
        const QByteArray second = TestFiles::read(m_peer.value("KEY2") + QStringLiteral(".pub")).trimmed();
        QByteArray forced = original;
        // Puts the command option before the second key's text in the file. If that text weren't
        // found, nothing would change and the test would talk to an honest server, so the next
        // check demands a difference.
        forced.replace(second, "command=\"" + login.toUtf8() + "\" " + second);
        QVERIFY(forced != original);
        QVERIFY(TestFiles::write(keys, forced));
        // Runs on every way out, failed checks included. The key file is restored first, then the
        // connections go, then KEY2 is taken out of the agent by an ssh-add that shares the
        // runtime's environment. The remote dl folder must go too: the next row makes the same
        // link, and QFile::link fails when the name exists.
        const auto restore = qScopeGuard([&] {
            TestFiles::write(keys, original);
            QCoro::waitFor(m_manager.disconnectAll());
            QProcess forget;
            forget.setProcessEnvironment(QCoro::waitFor(SSHRuntime::environment()));
            forget.start(QStringLiteral("/usr/bin/ssh-add"), {QStringLiteral("-d"), QStringLiteral("--"), m_peer.value("KEY2")});
            forget.waitForFinished(10000);
            QDir(remote(QStringLiteral("dl"))).removeRecursively();
        });

        std::unique_ptr<SFTPConnection> connection = makeConnection("KEY2", "KEY2_PASSPHRASE");
        std::shared_ptr<SFTPSession> session = connect(connection.get());
        QVERIFY(session);
        const QString target = downloads + QStringLiteral("/tree");
        const auto progress = [](qint64, qint64) {};
        const std::optional<TaskFailure> failure = taskFailure(session->download(tree, QUrl::fromLocalFile(target), progress));
        if (unsafe.isEmpty()) {
            QVERIFY2(!failure, failure ? qPrintable(failure->message) : "");
            QCOMPARE(entriesOf(target), (QStringList{"a.txt", "link"}));
        } else {
            QVERIFY(failure);
            QCOMPARE(failure->message,
                     QStringLiteral("Command failed: The server sent an unsafe name, \u201C%1\u201D, so nothing was downloaded.")
                         .arg(unsafe));
        }
        // Checked for both outcomes: nothing may appear beside dl. After a refusal dl itself must
        // be empty, without even a started "tree" folder.
        QCOMPARE(entriesOf(local.path()), QStringList{QStringLiteral("dl")});
        QCOMPARE(entriesOf(downloads), unsafe.isEmpty() ? QStringList{QStringLiteral("tree")} : QStringList());
    }

    // A server whose session processes stop answering mid-copy: the master's
    // probes give up after SSHClient::serverAliveInterval * (count + 1), about
    // 20 s, and the copy fails saying so. The wait here is only a failure bound.
    void stalledCopiesFailInBoundedTime_data()
    {
        QTest::addColumn<bool>("upload");
        QTest::newRow("download") << false;
        QTest::newRow("upload") << true;
    }

    void stalledCopiesFailInBoundedTime()
    {
        QFETCH(bool, upload);
        std::unique_ptr<SFTPConnection> connection = makeConnection("KEY", "KEY_PASSPHRASE");
        // The listener's children are noted before connecting, so the one that is new afterwards
        // is the process serving this connection.
        const QList<pid_t> before = childProcesses(listenerPid());
        std::shared_ptr<SFTPSession> session = connect(connection.get());
        QVERIFY(session);
        QList<pid_t> connectionProcesses;
        for (const pid_t child : childProcesses(listenerPid())) {
            if (!before.contains(child))
                connectionProcesses += child;
        }
        QCOMPARE(connectionProcesses.size(), 1);
        QList<pid_t> stopped;
        // The list is still empty here and is read only when the guard runs. SIGKILL ends a
        // stopped process too, so no SIGCONT is needed first.
        const auto release = qScopeGuard([&] {
            for (const pid_t pid : std::as_const(stopped))
                ::kill(pid, SIGKILL);
        });

        QTemporaryDir local;
        const QString localFile = local.filePath(QStringLiteral("huge.bin"));
        const QString remoteFile = remote(QStringLiteral("huge.bin"));
        QVERIFY(writeHugeFile(upload ? localFile : remoteFile));
        QVERIFY(m_peer.handOver(m_peer.workFolder()));
        const auto progress = [](qint64, qint64) {};
        auto state = std::make_shared<RunningCopy>();
        QCoro::Task<> running = track(upload ? session->upload(QUrl::fromLocalFile(localFile), remoteFile, progress)
                                             : session->download(remoteFile, QUrl::fromLocalFile(localFile), progress),
                                      state);
        // Tells that the server is really taking part in the copy: an upload shows its hidden
        // temporary in the work folder, a download a local file that has grown past zero bytes.
        const auto arriving = [&] {
            if (upload)
                return !QDir(m_peer.workFolder()).entryList({QStringLiteral(".corvanthel-upload-*")}, QDir::Files | QDir::Hidden).isEmpty();
            return QFileInfo(localFile).size() > 0;
        };
        QTRY_VERIFY_WITH_TIMEOUT(arriving() || state->ended, 60000);
        QVERIFY2(!state->ended, "the copy ended before the server could be stopped");
        // The tree is read while the copy runs, so that processes started for it are included. The
        // list is stored before the first signal, so the guard also covers a loop that stops
        // halfway.
        stopped = processTree(connectionProcesses.first());
        for (const pid_t pid : std::as_const(stopped))
            QVERIFY(::kill(pid, SIGSTOP) == 0);

        QTRY_VERIFY_WITH_TIMEOUT(state->ended, 180000);
        QCoro::waitFor(std::move(running));
        QVERIFY(state->failure);
        QCOMPARE(state->failure->message, QStringLiteral("Connection failed: Timeout, server 127.0.0.1 not responding."));
        // The loss has to show in two places, the copy's own failure and the session's state.
        QCOMPARE(session->state(), ConnectionState::error(QString::fromLatin1(SFTPSession::lostConnectionMessage)));
        if (!upload)
            QVERIFY(!QFileInfo::exists(localFile));
        QFile::remove(remoteFile);
    }

    // Disconnecting ends a running upload's copy at once, not when the
    // master's end reaches it; the old file stays.
    void disconnectEndsARunningUpload()
    {
        std::unique_ptr<SFTPConnection> connection = makeConnection("KEY", "KEY_PASSPHRASE");
        std::shared_ptr<SFTPSession> session = connect(connection.get());
        QVERIFY(session);
        QTemporaryDir local;
        const QString big = local.filePath(QStringLiteral("going-up.bin"));
        QVERIFY(writeHugeFile(big));
        const QString target = remote(QStringLiteral("kept.bin"));
        QVERIFY(TestFiles::write(target, "old"));
        QVERIFY(m_peer.handOver(target));
        const auto progress = [](qint64, qint64) {};
        auto state = std::make_shared<RunningCopy>();
        QCoro::Task<> running = track(session->upload(QUrl::fromLocalFile(big), target, progress), state);
        // The path is used as a pattern to find the scp process, so characters with a meaning in
        // regular expressions are escaped.
        const QString copies = QRegularExpression::escape(big);
        QTRY_VERIFY_WITH_TIMEOUT(scpProcesses(copies).size() == 1 || state->ended, 60000);
        QVERIFY2(!state->ended, "the copy ended before the connection could be closed");
        // The pid is taken while scp still runs; after the disconnect there may be no process left
        // to look up.
        const pid_t scp = scpProcesses(copies).first();

        QCoro::waitFor(session->disconnect());
        QTRY_VERIFY(isGone(scp));
        QCoro::waitFor(std::move(running));
        QVERIFY(state->failure);
        // The upload was cut before it could replace the target, so the content must still be the
        // three old bytes.
        QCOMPARE(TestFiles::read(target), QByteArray("old"));
        QFile::remove(target);
    }
};

CORVANTHEL_TEST_MAIN_CORE(SFTPHostileServerTest)
#include "tst_sftp_hostile.moc"
