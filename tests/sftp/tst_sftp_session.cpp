/*
 * Runs the SSH and SFTP code against a real OpenSSH server started for the test, and checks the
 * results on the disk, in the process table and in the log. One connection record and one manager
 * are shared: many cases call connected(), which returns the open session or opens one again after
 * a case that killed or closed it. Cases that need a session limit start a CaseServer and open a
 * freshSession on it. The server works on folders of this machine, so a case plants files
 * directly, hands them to the server's login and then drives session, client or pane. Background
 * work is a task whose end is noted in a shared outcome.
 */
#include "LogText.h"
#include "RawFiles.h"
#include "RenameAtMoment.h"
#include "ProcessWatch.h"
#include "SSHPeer.h"
#include "TaskFailure.h"
#include "TestFiles.h"
#include "TestHome.h"

#include "models/ModelContainer.h"
#include "models/ModelContext.h"
#include "models/SFTPConnection.h"
#include "services/remote/ConnectionEditing.h"
#include "services/remote/ConnectionKeychain.h"
#include "services/remote/RemoteCancellation.h"
#include "services/remote/RemoteConnectionRegistry.h"
#include "services/remote/RemoteFileCache.h"
#include "services/remote/RemoteFileService.h"
#include "services/remote/RemoteImageSource.h"
#include "services/remote/RemoteTransfers.h"
#include "services/local/LocalReplace.h"
#include "services/local/LocalReplaceRecord.h"
#include "services/sftp/ConnectionManager.h"
#include "services/sftp/SFTPSession.h"
#include "platform/NativePath.h"
#include "platform/PathText.h"
#include "services/remote/ReplaceJournal.h"
#include "services/sftp/SSHClient.h"
#include "services/sftp/SSHError.h"
#include "services/sftp/SSHRuntime.h"

#include <QCoroTimer>
#include <QCryptographicHash>
#include <QDirIterator>
#include <QRandomGenerator>
#include <QRegularExpression>
#include <QScopeGuard>
#include <QTcpServer>
#include <QTemporaryDir>

#include <algorithm>
#include <cerrno>
#include <filesystem>
#include <csignal>
#include <memory>

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

using namespace ProcessWatch;
using namespace std::chrono_literals;

namespace {

// Sorted, so that a comparison says which names came and how often, but nothing of the order they
// were listed in. A case for which the order matters reads the items themselves.
QStringList names(const QList<RemoteFileItem> &items)
{
    QStringList result;
    for (const RemoteFileItem &item : items)
        result << item.name;
    result.sort();
    return result;
}

// How a download the case runs in the background ended.
struct DownloadOutcome
{
    // Empty both while the download runs and after it succeeded, so it means success only once
    // ended is true.
    std::optional<TaskFailure> failure;
    bool ended = false;
};

// Takes its arguments by value: the task runs on after the call returned, and the coroutine's own
// copies keep client, token and outcome alive until it ends. An AppError becomes the outcome's
// failure instead of leaving the task, so waiting for the task does not throw it again. ended is
// set last, after failure, whichever way the copy went.
QCoro::Task<> trackedDownload(std::shared_ptr<SSHClient> client, QString source, QString target,
                              std::shared_ptr<RemoteCancellation> cancellation, std::shared_ptr<DownloadOutcome> outcome)
{
    try {
        // Calls the client and not the session, so that the case holds the cancellation token
        // itself and names the kind of the server's tools here.
        co_await client->download(source, QUrl::fromLocalFile(target), SFTPTools::Kind::gnu, cancellation);
    } catch (const AppError &error) {
        outcome->failure = TaskFailure{error.kind(), error.userMessage()};
    }
    outcome->ended = true;
}

// The size has to be a multiple of 4, because whole 32-bit words are filled: 5000 bytes are 1250
// words, while of 5001 bytes the last one would keep whatever the memory held. Random content
// makes a byte-for-byte comparison meaningful: a shifted, cut or repeated block shows.
QByteArray randomBytes(qsizetype size)
{
    QByteArray bytes(size, Qt::Uninitialized);
    QRandomGenerator::global()->fillRange(reinterpret_cast<quint32 *>(bytes.data()), size / 4);
    return bytes;
}

// Names a shell, a glob or a careless parser would get wrong.
const QStringList awkwardNames = {
    QStringLiteral("with space"),  QStringLiteral("it's"),       QStringLiteral("$(touch pwned)"),
    QStringLiteral("`touch pwned`"), QStringLiteral("br[1].txt"), QStringLiteral("star*.txt"),
    QStringLiteral("unicod\u00e9 \u2713"), QStringLiteral("new\nline"), QStringLiteral("-dash"),
    QStringLiteral(" lead"),       QStringLiteral("trail "),     QStringLiteral("back\\slash"),
    QStringLiteral("quote\"d"),    QStringLiteral("broken pipe notes"),
};

} // namespace

// The server a case runs on: the shared one where options are empty, else
// one of its own started with them and stopped with the case. Whatever the
// case set for ssh and scp goes back to the shared server's when it ends.
class CaseServer
{
public:
    // Keeps a reference to the shared server, which has to outlive the case, and decides by the
    // options alone whether the case gets a server of its own. A data row with an empty list thus
    // runs the very same code against the shared server.
    CaseServer(const SSHPeer &shared, const QStringList &options)
        : m_shared(shared)
        , m_own(!options.isEmpty())
    {
        // The result is kept and not checked here, so that the case can fail with its own message
        // through isRunning().
        if (m_own)
            m_started = m_server.start(options);
    }
    // The options are settings of the whole program: a rate limit left behind by one case would
    // slow the copies of all later ones. A case declares its CaseServer before its connection and
    // session variables, so those are destroyed before this runs, also when a failed check returns
    // early.
    ~CaseServer()
    {
        m_server.stop();
        SSHClient::setExtraOptions(m_shared.clientOptions());
        SSHClient::setCopyOptions({});
    }
    // The destructor resets settings of the whole program, so a copy that went away early would
    // reset them while the case still relies on them.
    CaseServer(const CaseServer &) = delete;
    CaseServer &operator=(const CaseServer &) = delete;

    // True for the shared server without asking it: initTestCase checked its start, and Qt Test
    // runs no case when that fails.
    bool isRunning() const { return !m_own || m_started; }
    const SSHPeer &operator*() const { return m_own ? m_server : m_shared; }
    // Goes through operator*, so both forms reach the same server: *this is the CaseServer, **this
    // the SSHPeer behind it, and & makes that a pointer again.
    const SSHPeer *operator->() const { return &**this; }

private:
    // Also needed when the case has a server of its own, because the destructor takes the client
    // options to restore from it.
    const SSHPeer &m_shared;
    const bool m_own;
    // Exists in either case but is started only when m_own is set; until then operator* hands out
    // the shared one.
    SSHPeer m_server;
    bool m_started = false;
};

// The cases run in the order they are declared and some build on earlier ones. The first counts
// exactly one open session; listsAwkwardNamesExactly expects a work folder that holds nothing but
// its own items; the case after it deletes and renames the files it left there. Moving a case or
// putting one in between can therefore break others.
class SFTPSessionTest : public QObject
{
    Q_OBJECT

    SSHPeer m_peer;
    // Empty until initTestCase knows the server's port, login and key. Declared before m_manager,
    // so it is destroyed after the manager whose session was opened from it.
    std::unique_ptr<SFTPConnection> m_connection;
    // Looks sessions up by the uuid of their connection. Cases that open connections of their own
    // use it too, beside the shared session, so the number of open sessions is counted only in the
    // first case or on a manager made for the case.
    ConnectionManager m_manager;

    // Stores the passphrase under the account the new record names, since connectSession is given
    // nothing but the record and has to find the passphrase in the keychain. A wrong passphrase is
    // saved just the same, which is how refusedConnectionsSayWhy gets its failure.
    std::unique_ptr<SFTPConnection> makeConnection(const QString &name, const QString &key, const QString &passphrase,
                                                   qint64 port)
    {
        auto connection = std::make_unique<SFTPConnection>(name, QStringLiteral("127.0.0.1"), port,
                                                           m_peer.value("USER"), key);
        ConnectionKeychain::save(passphrase, connection->passphraseKeychainAccount());
        return connection;
    }

    // Returns null when the connect failed, after logging why, so each caller checks the session
    // before using it. While the session is up the same one comes back; after a case that killed
    // the master or disconnected, this opens the connection again.
    std::shared_ptr<SFTPSession> connected()
    {
        std::shared_ptr<SFTPSession> session;
        // taskFailure hands back only how the task failed, so the session leaves the coroutine
        // through a captured reference. That is allowed here because the task has ended by the
        // time taskFailure returns.
        auto connect = [&]() -> QCoro::Task<> { session = co_await m_manager.connectSession(m_connection.get()); };
        const std::optional<TaskFailure> failure = taskFailure(connect());
        if (failure)
            qWarning().noquote() << "connect failed:" << failure->message;
        return session;
    }

    // A connection of its own to server, with a session that asks the server everything anew.
    std::shared_ptr<SFTPSession> freshSession(const SSHPeer &server, std::unique_ptr<SFTPConnection> &connection)
    {
        // A new record makes the manager open a new session instead of handing back the shared
        // one, even to the same server. The caller receives the record through the reference and
        // keeps it for as long as it uses the session.
        connection = std::make_unique<SFTPConnection>(QStringLiteral("Fresh"), QStringLiteral("127.0.0.1"), server.port(),
                                                      server.user(), server.value("KEY"));
        ConnectionKeychain::save(server.value("KEY_PASSPHRASE"), connection->passphraseKeychainAccount());
        std::shared_ptr<SFTPSession> session;
        auto connect = [&]() -> QCoro::Task<> { session = co_await m_manager.connectSession(connection.get()); };
        const std::optional<TaskFailure> failure = taskFailure(connect());
        if (failure)
            qWarning().noquote() << "connect failed:" << failure->message;
        return session;
    }

    // Both a path on the server and one on this machine: the cases write and read it with local
    // file calls and pass the same text to the session.
    QString remoteRoot() const { return m_peer.workFolder(); }
    QString remote(const QString &name) const { return remoteRoot() + u'/' + name; }

private Q_SLOTS:
    // The environment is set before the server starts and before anything asks SSHRuntime for a
    // folder or an agent, so that the first answer is already made from it.
    void initTestCase()
    {
        // Keys go into an agent of the application's own, never the user's.
        qunsetenv("SSH_AUTH_SOCK");
        // A runtime folder too deep for socket paths must not stop connecting.
        const QString deepRuntime = QDir::homePath() + QStringLiteral("/a-rather-long-runtime-folder/for-this-user");
        QVERIFY(QDir().mkpath(deepRuntime));
        // Owner only, mode 0700: the folder is then private as a runtime folder has to be, and its
        // length is the one thing that stands against using it for sockets.
        QVERIFY(QFile::setPermissions(deepRuntime, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner));
        qputenv("XDG_RUNTIME_DIR", QFile::encodeName(deepRuntime));
        QVERIFY2(m_peer.start(), "the OpenSSH test server must start");
        // Made after the start, because the port, login, key and passphrase are read from the
        // running peer.
        m_connection = makeConnection(QStringLiteral("Test server"), m_peer.value("KEY"), m_peer.value("KEY_PASSPHRASE"),
                                      m_peer.port());
    }

    // The sessions are closed while the server still runs, so they end as ordinary disconnects and
    // not as lost connections; the agent goes next, and the server last.
    void cleanupTestCase()
    {
        QCoro::waitFor(m_manager.disconnectAll());
        SSHRuntime::stopOwnAgent();
        m_peer.stop();
    }

    void concurrentConnectsShareOneMaster()
    {
        std::shared_ptr<SFTPSession> first;
        std::shared_ptr<SFTPSession> second;
        auto both = [&]() -> QCoro::Task<> {
            // Both tasks run up to their first wait before either is awaited, so the second
            // connect arrives while the first is still under way. Awaiting the first at once would
            // only test the reuse of a finished session.
            auto a = m_manager.connectSession(m_connection.get());
            auto b = m_manager.connectSession(m_connection.get());
            first = co_await std::move(a);
            second = co_await std::move(b);
        };
        const std::optional<TaskFailure> failure = taskFailure(both());
        QVERIFY2(!failure, failure ? qPrintable(failure->message) : "");
        QVERIFY(first);
        // Compares the pointers: two sessions that merely both reached the connected state would
        // not do.
        QCOMPARE(first, second);
        QCOMPARE(first->state(), ConnectionState::connected());
        // Holds because no case before this one opened another session on the manager.
        QCOMPARE(m_manager.openSessionCount(), 1);
        // The passphrase went through a helper that is gone again, in a
        // folder only this user could enter.
        QCOMPARE(QDir(SSHRuntime::instanceFolder()).entryList({QStringLiteral("*askpass*")}, QDir::Files).size(), 0);
        QCOMPARE(TestFiles::mode(SSHRuntime::instanceFolder()), mode_t(0700));
        QCOMPARE(TestFiles::mode(SSHRuntime::runtimeFolder()), mode_t(0700));
        QCOMPARE(connected(), first); // and a later connect reuses it
    }

    // Each file contains its own name as content, and later cases rely on it: after a rename or a
    // copy the content tells which file one is really looking at.
    void listsAwkwardNamesExactly()
    {
        std::shared_ptr<SFTPSession> session = connected();
        QVERIFY(session);
        for (const QString &name : awkwardNames)
            QVERIFY2(TestFiles::write(remote(name), name.toUtf8()), qPrintable(name));
        // Unquoted, the folder's name would make a shell create a file named pwned, which the end
        // of the case looks for in both places a shell could have left it.
        QVERIFY(QDir().mkdir(remote(QStringLiteral("dir $(touch pwned) `x`"))));
        QVERIFY(TestFiles::write(remote(QStringLiteral("dir $(touch pwned) `x`/inside")), "in"));
        // Gives the planted items to the login the server works as; the test itself made them. It
        // comes after the last write so that it covers all of them.
        QVERIFY(m_peer.handOver(remoteRoot()));

        const QList<RemoteFileItem> items = QCoro::waitFor(session->navigate(remoteRoot(), false));
        // The comparison is for the whole folder, so it also fails on a name split in two at its
        // line break or a stray entry, and not just on a missing one.
        QStringList expected = awkwardNames;
        expected << QStringLiteral("dir $(touch pwned) `x`");
        expected.sort();
        QCOMPARE(names(items), expected);
        QCOMPARE(items.first().name, QStringLiteral("dir $(touch pwned) `x`")); // folders first
        QVERIFY(items.first().isDirectory);
        // The path has to be folder, slash and name to the last character: a blank trimmed from "
        // lead" or "trail " here would point later commands at another file.
        for (const RemoteFileItem &item : items)
            QCOMPARE(item.path, remote(item.name));
        QCOMPARE(session->currentPath(), remoteRoot());

        // A folder whose name holds shell syntax is listed, not run.
        const QList<RemoteFileItem> inside =
            QCoro::waitFor(session->listDirectory(remote(QStringLiteral("dir $(touch pwned) `x`")), false));
        QCOMPARE(names(inside), QStringList{QStringLiteral("inside")});
        QVERIFY(!QFileInfo::exists(QDir::homePath() + QStringLiteral("/pwned")));
        // The remote shell starts in the account's own home, which is not $HOME in tests.
        QVERIFY(!m_peer.home().isEmpty());
        QVERIFY(!QFileInfo::exists(m_peer.home() + QStringLiteral("/pwned")));
    }

    // Works on the files listsAwkwardNamesExactly left in the work folder. Every name goes into a
    // remote command, so each step checks that exactly the meant item changed and that its
    // neighbour did not.
    void createsRenamesAndDeletesByTheirTrueNames()
    {
        std::shared_ptr<SFTPSession> session = connected();
        QVERIFY(session);
        const QString folder = remote(QStringLiteral("new 'folder' $(x)"));
        QCoro::waitFor(session->createFolder(folder));
        QVERIFY(QFileInfo(folder).isDir());
        // The second attempt fails in the server's mkdir. Only the beginning of the text is
        // compared, since the rest quotes the path and the reason in mkdir's own words.
        const std::optional<TaskFailure> again = taskFailure(session->createFolder(folder));
        QVERIFY(again);
        QVERIFY2(again->message.startsWith(QLatin1String("Command failed: mkdir: cannot create directory")),
                 qPrintable(again->message));

        // " lead" and "trail " must not be taken for "lead" or "trail".
        QVERIFY(TestFiles::write(remote(QStringLiteral("lead")), "plain"));
        QVERIFY(m_peer.handOver(remote(QStringLiteral("lead"))));
        // The file "lead" was just made beside " lead", so a trimmed name would delete the wrong
        // one, and the content read below would show it.
        QCoro::waitFor(session->deleteItem(remote(QStringLiteral(" lead")), false));
        QVERIFY(!QFileInfo::exists(remote(QStringLiteral(" lead"))));
        QCOMPARE(TestFiles::read(remote(QStringLiteral("lead"))), QByteArray("plain"));

        // The file keeps the content "new\nline" from when it was planted, which proves under its
        // new name that this very file moved.
        QCoro::waitFor(session->rename(remote(QStringLiteral("new\nline")), remote(QStringLiteral("it's new")), false));
        QCOMPARE(TestFiles::read(remote(QStringLiteral("it's new"))), QByteArray("new\nline"));

        // A taken name is refused and both items stay as they are.
        const std::optional<TaskFailure> taken =
            taskFailure(session->rename(remote(QStringLiteral("it's new")), remote(QStringLiteral("it's")), false));
        QVERIFY(taken);
        // The text names the item as the user knows it and not the remote command, because the
        // taken name is an expected answer and not a fault of the connection.
        QCOMPARE(taken->message, QStringLiteral("Command failed: The name \u201Cit's\u201D is already taken."));
        QCOMPARE(TestFiles::read(remote(QStringLiteral("it's"))), QByteArray("it's"));
        QCOMPARE(TestFiles::read(remote(QStringLiteral("it's new"))), QByteArray("new\nline"));
        QCOMPARE(session->state(), ConnectionState::connected());
        // Nor is the connection taken for lost when the refused name holds a
        // line that reads like ssh's own farewell.
        const QString lookalike = QStringLiteral("taken\nConnection to 127.0.0.1 closed by remote host.");
        // A file whose name has a second line that reads like ssh's message about a closed
        // connection. The refusal quotes this name, so a search for that message in the error text
        // would take a healthy connection for a lost one.
        QVERIFY(TestFiles::write(remote(lookalike), "kept"));
        QVERIFY(m_peer.handOver(remote(lookalike)));
        const std::optional<TaskFailure> lookalikeTaken =
            taskFailure(session->rename(remote(QStringLiteral("it's new")), remote(lookalike), false));
        QVERIFY(lookalikeTaken);
        // The line break of the name is shown as a backslash and an n, so the message stays on one
        // line and the quoted name cannot pass for a line of its own.
        QCOMPARE(lookalikeTaken->message,
                 QStringLiteral("Command failed: The name \u201Ctaken\\nConnection to 127.0.0.1 closed by remote "
                                "host.\u201D is already taken."));
        QCOMPARE(session->state(), ConnectionState::connected());
        QCOMPARE(TestFiles::read(remote(lookalike)), QByteArray("kept"));

        QCoro::waitFor(session->deleteItem(folder, true));
        // The name begins with a dash, so rm would read it as options if it were passed bare.
        QCoro::waitFor(session->deleteItem(remote(QStringLiteral("-dash")), false));
        QVERIFY(!QFileInfo::exists(folder));
        QVERIFY(!QFileInfo::exists(remote(QStringLiteral("-dash"))));
    }

    void copiesBothWaysByteForByte()
    {
        std::shared_ptr<SFTPSession> session = connected();
        QVERIFY(session);
        QTemporaryDir local;
        const QByteArray content = randomBytes(3 * 1024 * 1024);
        QVERIFY(TestFiles::write(local.filePath(QStringLiteral("source.bin")), content));
        QVERIFY(QDir().mkpath(local.filePath(QStringLiteral("tree/sub"))));
        QVERIFY(TestFiles::write(local.filePath(QStringLiteral("tree/sub/a.txt")), "aaa"));

        // Uploads and downloads take a progress callback, but for these copies it is expected to
        // stay silent. The flag pins that down: a caller cannot count on progress from them.
        bool progressCalled = false;
        const auto progress = [&](qint64, qint64) { progressCalled = true; };
        // Quotes, a bracket pattern and a star in one name: the copy has to pass it through to the
        // server as plain text on the way up and again on the way down.
        const QString uploaded = remote(QStringLiteral("up 'loaded' [1]*.bin"));
        QCoro::waitFor(session->upload(QUrl::fromLocalFile(local.filePath(QStringLiteral("source.bin"))), uploaded,
                                       progress));
        QCOMPARE(TestFiles::read(uploaded), content);
        // The remote name differs from the local one, so the folder's content has to land directly
        // in "tree copy" and not in "tree copy/tree".
        QCoro::waitFor(session->upload(QUrl::fromLocalFile(local.filePath(QStringLiteral("tree"))),
                                       remote(QStringLiteral("tree copy")), progress));
        QCOMPARE(TestFiles::read(remote(QStringLiteral("tree copy/sub/a.txt"))), QByteArray("aaa"));

        const QString back = local.filePath(QStringLiteral("back.bin"));
        QCoro::waitFor(session->download(uploaded, QUrl::fromLocalFile(back), progress));
        QCOMPARE(QCryptographicHash::hash(TestFiles::read(back), QCryptographicHash::Sha256),
                 QCryptographicHash::hash(content, QCryptographicHash::Sha256));
        QVERIFY(!progressCalled);

        // A glob character in a name fetches that very file, not a look-alike.
        QVERIFY(TestFiles::write(remote(QStringLiteral("br[1].txt")), "br[1].txt"));
        QVERIFY(m_peer.handOver(remote(QStringLiteral("br[1].txt"))));
        // As a pattern, br[1].txt matches br1.txt and not itself. With both files there, a name
        // expanded on the server would bring back the text "the wrong one".
        QVERIFY(TestFiles::write(remote(QStringLiteral("br1.txt")), "the wrong one"));
        QVERIFY(m_peer.handOver(remote(QStringLiteral("br1.txt"))));
        QCoro::waitFor(session->download(remote(QStringLiteral("br[1].txt")),
                                         QUrl::fromLocalFile(local.filePath(QStringLiteral("br.txt"))), progress));
        QCOMPARE(TestFiles::read(local.filePath(QStringLiteral("br.txt"))), QByteArray("br[1].txt"));

        // Folders count with their own sizes, which depend on the file system:
        // the server's du tells what to expect.
        QVERIFY(TestFiles::write(remote(QStringLiteral("tree copy/sub/b.bin")), randomBytes(5000)));
        QVERIFY(m_peer.handOver(remote(QStringLiteral("tree copy"))));
        QProcess du;
        // With -b, du counts apparent bytes and not disk blocks, and -s prints one line for the
        // whole folder: the number, a tab and the path. The first field is therefore the size to
        // compare with.
        du.start(QStringLiteral("/usr/bin/du"), {QStringLiteral("-sb"), QStringLiteral("--"), remote(QStringLiteral("tree copy"))});
        QVERIFY(du.waitForFinished(TestWaits::limit) && du.exitCode() == 0);
        const qint64 expectedSize = QString::fromUtf8(du.readAllStandardOutput()).section(u'\t', 0, 0).toLongLong();
        // The two files alone have 3 + 5000 = 5003 bytes; what the folders add comes on top. The
        // check makes sure that du saw both files before its number is used as the yardstick.
        QVERIFY(expectedSize >= 5003);
        const RemoteFolderSize size = QCoro::waitFor(session->folderSize(remote(QStringLiteral("tree copy"))));
        QCOMPARE(size.size, expectedSize);
        // The size came as apparent bytes, the same measure du -b gives, and is not marked as disk
        // usage.
        QVERIFY(!size.onDisk);

        const std::optional<TaskFailure> missing = taskFailure(
            session->download(remote(QStringLiteral("missing")), QUrl::fromLocalFile(local.filePath("x")), progress));
        QVERIFY(missing);
        QVERIFY2(missing->message.startsWith(QLatin1String("Command failed: ")), qPrintable(missing->message));
        // The count of running copies is back at zero after successes and a failure alike, so a
        // failed copy gives its place back too.
        QCOMPARE(session->sshClient()->activeTransfers(), 0);
    }

    // Follows one replace through all its ends: cut off by a dead master, cleaned up by the next
    // session, completed, refused because of a folder, and refused because its record cannot be
    // written. After each of them the target has either its old content or the whole new one.
    void replacesOnlyOnceTheUploadIsComplete()
    {
        std::shared_ptr<SFTPSession> session = connected();
        QVERIFY(session);
        const QString target = remote(QStringLiteral("replaced.bin"));
        const QByteArray old = randomBytes(64 * 1024);
        QVERIFY(TestFiles::write(target, old));
        QVERIFY(m_peer.handOver(target));
        QTemporaryDir local;
        // Large and sparse: the copy is still running when the master dies.
        const QString big = local.filePath(QStringLiteral("big.bin"));
        {
            // Resizing an empty file gives it a length of 4 GiB without writing that much, so the
            // case has a long copy at hand without filling the disk.
            QFile file(big);
            QVERIFY(file.open(QIODevice::WriteOnly) && file.resize(qint64(4) << 30));
        }
        const auto progress = [](qint64, qint64) {};
        std::optional<TaskFailure> failure;
        bool ended = false;
        auto upload = [&]() -> QCoro::Task<> {
            // The failure is kept instead of thrown, because the case has to look at it after
            // killing the master.
            try {
                co_await session->upload(QUrl::fromLocalFile(big), target, progress);
            } catch (const AppError &error) {
                failure = TaskFailure{error.kind(), error.userMessage()};
            }
            ended = true;
        };
        // The temporaries begin with a dot, so they are listed only with the Hidden filter.
        const auto temporaries = [&] {
            return QDir(remoteRoot()).entryList({QStringLiteral(".corvanthel-upload-*")}, QDir::Files | QDir::Hidden);
        };
        QCoro::Task<> running = upload();
        // A temporary on the server shows that the copy is under way. Waiting for ended as well
        // lets a copy that failed at once be reported with its message, and not as a wait that ran
        // out.
        QTRY_VERIFY(!temporaries().isEmpty() || ended);
        QVERIFY2(!ended, qPrintable(QStringLiteral("the copy ended before the master could be stopped: ") + failure.value_or(TaskFailure{}).message));
        // SIGKILL leaves the master no chance to close the connection or finish the copy in good
        // order, as in a real breakdown.
        QVERIFY(::kill(pid_t(session->sshClient()->masterProcessId()), SIGKILL) == 0);
        QCoro::waitFor(std::move(running));
        QVERIFY(failure);
        QCOMPARE(TestFiles::read(target), old);
        // The cut copy's temporary could not be removed without a connection.
        // Its record is on the disk: the next session of that connection
        // removes it, also in a new run of the program, with nothing of this
        // one's memory (a manager and a session made anew).
        QVERIFY(!ReplaceJournal::pending(m_connection->uuid()).isEmpty());
        // The case lets go of its session and the manager closes what it holds, so the record on
        // the disk is what the new manager has to work from.
        session.reset();
        QCoro::waitFor(m_manager.disconnectAll());
        {
            ConnectionManager fresh;
            std::shared_ptr<SFTPSession> next;
            auto connect = [&]() -> QCoro::Task<> { next = co_await fresh.connectSession(m_connection.get()); };
            QVERIFY(!taskFailure(connect()));
            // The leftovers may be removed a little after the connect returned, so both the
            // temporary and its record are waited for.
            QTRY_COMPARE(temporaries(), QStringList());
            QTRY_VERIFY(ReplaceJournal::pending(m_connection->uuid()).isEmpty());
            QCOMPARE(TestFiles::read(target), old);
            // Released before the manager that made it disconnects and goes out of scope.
            next.reset();
            QCoro::waitFor(fresh.disconnectAll());
        }
        session = connected();
        QVERIFY(session);

        // A complete upload replaces the file and leaves nothing beside it.
        const QString small = local.filePath(QStringLiteral("small.txt"));
        QVERIFY(TestFiles::write(small, "new content"));
        QCoro::waitFor(session->upload(QUrl::fromLocalFile(small), target, progress));
        QCOMPARE(TestFiles::read(target), QByteArray("new content"));
        QCOMPARE(temporaries(), QStringList());
        // A file never lands inside a folder of its name.
        QVERIFY(QDir().mkpath(remote(QStringLiteral("a folder"))));
        QVERIFY(m_peer.handOver(remote(QStringLiteral("a folder"))));
        // Moved onto the path of a folder, the finished temporary would end up inside it under its
        // hidden name. The refusal has to come before that, and the folder is checked to be still
        // empty.
        failure = taskFailure(session->upload(QUrl::fromLocalFile(small), remote(QStringLiteral("a folder")), progress));
        QVERIFY(failure);
        QCOMPARE(failure->message, QStringLiteral("Command failed: \u201Ca folder\u201D is a folder."));
        QCOMPARE(QDir(remote(QStringLiteral("a folder"))).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot),
                 QStringList());
        QCOMPARE(temporaries(), QStringList());

        // A state folder that takes no record (a full or read-only disk):
        // nothing is sent, and the text names the item, its folder and the
        // state folder, and calls the upload no replace.
        const QString fresh = remote(QStringLiteral("fresh.txt"));
        // Makes the writing of records fail from the first one on. The switch is turned off again
        // right after the upload and before any check, because a failed check returns from the
        // case and later cases would find it still on.
        ReplaceJournal::failWritesAfter(0);
        failure = taskFailure(session->upload(QUrl::fromLocalFile(small), fresh, progress));
        ReplaceJournal::failWritesAfter(std::nullopt);
        QVERIFY(failure);
        QCOMPARE(failure->message, QStringLiteral("“fresh.txt” couldn’t be uploaded to “") + PathText::parent(fresh)
                                       + QStringLiteral("”: the record of its temporary copy couldn’t be written in “")
                                       + ReplaceJournal::folder() + QStringLiteral("” (Read-only file system). Nothing was sent."));
        QVERIFY(!QFileInfo::exists(fresh));
        QCOMPARE(temporaries(), QStringList());
        // A record that could not be written must not count as pending either, or a later session
        // would look for a temporary that was never made.
        QVERIFY(ReplaceJournal::pending(m_connection->uuid()).isEmpty());
    }

    // Uses the client directly for a cancellation token and watches the scp process itself,
    // because a download that reports its end while scp still runs would go on writing to the
    // target.
    void cancelledDownloadEndsItsCopy()
    {
        std::shared_ptr<SFTPSession> session = connected();
        QVERIFY(session);
        const QString source = remote(QStringLiteral("huge.bin"));
        QVERIFY(writeHugeFile(source));
        QVERIFY(m_peer.handOver(source));
        QTemporaryDir local;
        const QString target = local.filePath(QStringLiteral("huge.bin"));
        auto cancellation = std::make_shared<RemoteCancellation>();
        const auto outcome = std::make_shared<DownloadOutcome>();
        std::shared_ptr<SSHClient> client = session->sshClient();
        QCoro::Task<> running = trackedDownload(client, source, target, cancellation, outcome);
        // Bytes in the target show that scp is copying and not merely started, so the cancel hits
        // a running transfer.
        QTRY_VERIFY(QFileInfo(target).size() > 0 || outcome->ended);
        QVERIFY2(!outcome->ended, qPrintable(QStringLiteral("the copy ended before it could be cancelled: ")
                                             + outcome->failure.value_or(TaskFailure{}).message));
        // scp is found by the target path in its command line. The path is escaped since it is
        // used as a pattern, and the process id is noted while the process exists, to ask after it
        // later.
        const QList<pid_t> copying = scpProcesses(QRegularExpression::escape(target));
        QCOMPARE(copying.size(), 1);
        const pid_t scp = copying.first();

        cancellation->cancel();
        QCoro::waitFor(std::move(running));
        QVERIFY(outcome->failure);
        QCOMPARE(outcome->failure->kind, ErrorKind::cancelled);
        // The copy is over once the download says so: its process is gone,
        // and so is what it wrote.
        QVERIFY(isGone(scp));
        QVERIFY(!QFileInfo::exists(target));
        QCOMPARE(client->activeTransfers(), 0);
        QFile::remove(source);
    }

    // Many listings at once, as path completion and a busy window start them,
    // take more sessions than the server opens at once (MaxSessions, 10 by
    // default, 3 on the second server): they all answer, one after another,
    // and the connection stays.
    void manyListingsAtOnceAllAnswerOnOneConnection_data()
    {
        // An empty list keeps the case on the shared server; the other row starts a second one
        // with a smaller limit.
        QTest::addColumn<QStringList>("serverOptions");
        QTest::newRow("the server's default") << QStringList();
        QTest::newRow("three sessions at most") << QStringList{QStringLiteral("MaxSessions 3")};
    }

    void manyListingsAtOnceAllAnswerOnOneConnection()
    {
        QFETCH(QStringList, serverOptions);
        // The default server is the test's own; another runs in the same program beside it.
        const CaseServer server(m_peer, serverOptions);
        QVERIFY2(server.isRunning(), "a second OpenSSH server must start beside the first");
        // A connection of its own: its first listings all meet tools it hasn't asked yet.
        std::unique_ptr<SFTPConnection> connection;
        std::shared_ptr<SFTPSession> session = freshSession(*server, connection);
        QVERIFY(session);
        const std::shared_ptr<SSHClient> client = session->sshClient();
        const qint64 master = client->masterProcessId();
        const QString root = server->workFolder() + QStringLiteral("/at once");
        // Three times the ten sessions the server opens by default and ten times the three of the
        // second row, so in both rows many listings have to wait.
        constexpr int count = 30;
        // Folder 7 holds a single file named "file 7". If two answers were swapped between
        // listings, the names compared at the end would not fit.
        for (int index = 0; index < count; ++index) {
            QVERIFY(QDir().mkpath(root + u'/' + QString::number(index)));
            QVERIFY(TestFiles::write(root + QStringLiteral("/%1/file %1").arg(index), "x"));
        }
        QVERIFY(server->handOver(root));

        // The log is shared by the whole run. Remembering its length makes the count at the end
        // cover only what is logged from here on.
        const qsizetype logFrom = loggedText().size();
        // The first to ask the server's tools is a pane's listing the user
        // leaves at once, before anything else waits for the answer.
        auto leaving = std::make_shared<RemoteCancellation>();
        auto left = std::make_shared<TaskOutcome>();
        // The task runs up to its first wait at once, so the question about the server's tools is
        // on its way when the next line cancels the listing.
        QCoro::Task<> leavingListing = tracked(session->navigate(root + QStringLiteral("/0"), false, leaving), left);
        leaving->cancel();
        QCoro::waitFor(std::move(leavingListing));
        QVERIFY(left->failure);
        QCOMPARE(left->failure->kind, ErrorKind::cancelled);
        // The question it started didn't leave with it: its answer is kept.
        QTRY_VERIFY_WITH_TIMEOUT(session->knowsTools(), 120000);

        std::vector<QCoro::Task<>> running;
        QList<std::shared_ptr<QList<RemoteFileItem>>> listed;
        QList<std::shared_ptr<TaskOutcome>> outcomes;
        // Each listing gets its own list and outcome on the heap, shared with its task, since the
        // variables of one round are gone long before the tasks end.
        for (int index = 0; index < count; ++index) {
            auto items = std::make_shared<QList<RemoteFileItem>>();
            auto outcome = std::make_shared<TaskOutcome>();
            // Captures nothing and takes all it needs by value. The closure dies at the end of the
            // round while its coroutine is still suspended, so captures would be gone by the time
            // it resumes; parameters live in the coroutine itself.
            auto list = [](std::shared_ptr<SFTPSession> on, QString folder,
                           std::shared_ptr<QList<RemoteFileItem>> into) -> QCoro::Task<> {
                *into = co_await on->listDirectory(folder, false);
            };
            running.push_back(tracked(list(session, root + u'/' + QString::number(index), items), outcome));
            listed.append(items);
            outcomes.append(outcome);
        }
        for (QCoro::Task<> &task : running)
            QCoro::waitFor(std::move(task));
        for (int index = 0; index < count; ++index) {
            const std::optional<TaskFailure> &failure = outcomes.at(index)->failure;
            QVERIFY2(!failure, qPrintable(QString::number(index) + QStringLiteral(": ") + failure.value_or(TaskFailure{}).message));
            QCOMPARE(names(*listed.at(index)), QStringList{QStringLiteral("file ") + QString::number(index)});
        }
        QCOMPARE(session->state(), ConnectionState::connected());
        // The same client and the same master process as before: the listings were answered by the
        // connection they started on, and not by one opened again in between.
        QCOMPARE(session->sshClient(), client);
        QCOMPARE(client->masterProcessId(), master);
        // The server's tools were asked once for all of them: by the listing
        // that left. Only this session's asking counts: the other tests'
        // sessions still live beside it, and may ask on their own account.
        const QString logged = loggedText().mid(logFrom);
        // Exactly one such line with this session's name: none would mean the question was never
        // logged, two that the listings asked again although the answer had been kept.
        QVERIFY2(logged.count(session->displayName() + QStringLiteral(": asking what the server's tools can do")) == 1,
                 qPrintable(logged));
        QVERIFY(QDir(root).removeRecursively());
        QCoro::waitFor(session->disconnect());
    }

    // A folder of the server's login holding one file, "a.txt".
    static bool holdsOneFile(const SSHPeer &server, const QString &folder)
    {
        // The hand-over comes last so that it covers the file as well; a failed step skips the
        // ones after it and makes the whole call false.
        return QDir().mkpath(folder) && TestFiles::write(folder + QStringLiteral("/a.txt"), "a") && server.handOver(folder);
    }

    // A server that opens one session per connection: commands take turns,
    // one at a time they all answer, and one beside a copy answers once
    // the copy is done with the session, never refused.
    void aServerOfOneSessionAnswersEveryCommandInTurn()
    {
        // MaxSessions is sshd's limit on sessions within one network connection. With 1, a second
        // command on the same master is refused for as long as the first holds its session.
        const CaseServer server(m_peer, {QStringLiteral("MaxSessions 1")});
        QVERIFY2(server.isRunning(), "a second OpenSSH server must start beside the first");
        std::unique_ptr<SFTPConnection> connection;
        std::shared_ptr<SFTPSession> session = freshSession(*server, connection);
        QVERIFY(session);
        const QString folder = server->workFolder() + QStringLiteral("/one session");
        QVERIFY(holdsOneFile(*server, folder));
        // Each listing is waited for before the next is asked, so a session that is not given back
        // in time shows in the round named by the message.
        for (int round = 0; round < 10; ++round) {
            const std::optional<TaskFailure> failure = taskFailure(session->listDirectory(folder, false));
            QVERIFY2(!failure, qPrintable(QStringLiteral("listing %1: ").arg(round) + failure.value_or(TaskFailure{}).message));
        }

        // Seconds long: longer than a refused session is tried again.
        QTemporaryDir local;
        const QString source = local.filePath(QStringLiteral("slow.bin"));
        // scp's -l counts kilobits a second: 2 MiB are about 16.8 million bits, which take some
        // eight seconds at 2000. That is long enough to ask for a listing in the middle.
        const QByteArray content = randomBytes(2 << 20);
        QVERIFY(TestFiles::write(source, content));
        SSHClient::setCopyOptions({QStringLiteral("-l"), QStringLiteral("2000")});
        const auto progress = [](qint64, qint64) {};
        auto copying = std::make_shared<TaskOutcome>();
        QCoro::Task<> copy = tracked(session->upload(QUrl::fromLocalFile(source), folder + QStringLiteral("/slow.bin"), progress),
                                     copying);
        // The running scp proves that the copy holds the one session. Without this wait the
        // listing could come first and the case would show nothing.
        QTRY_VERIFY_WITH_TIMEOUT(!scpProcesses(QRegularExpression::escape(source)).isEmpty() || copying->ended, 60000);
        QVERIFY2(!copying->ended, "the copy ended before a listing could be asked for beside it");
        QList<RemoteFileItem> items;
        auto list = [&]() -> QCoro::Task<> { items = co_await session->listDirectory(folder, false); };
        const std::optional<TaskFailure> failure = taskFailure(list());
        QVERIFY2(!failure, qPrintable(failure.value_or(TaskFailure{}).message));
        // Looks for the one file and not for an exact list, because the copy may have put its own
        // file or temporary into the folder by now.
        QVERIFY(names(items).contains(QStringLiteral("a.txt")));
        QCoro::waitFor(std::move(copy));
        QVERIFY2(!copying->failure, qPrintable(copying->failure.value_or(TaskFailure{}).message));
        // The listing in between neither broke nor shortened the copy.
        QCOMPARE(TestFiles::read(folder + QStringLiteral("/slow.bin")), content);
        QCOMPARE(session->state(), ConnectionState::connected());
        QCoro::waitFor(session->disconnect());
    }

    // Commands stopped here run on at the server until they end, and hold
    // their sessions there meanwhile: a refusal then, with none of the
    // connection's own sessions open, says nothing of the server's limit
    // and never lowers it for good (long work would be left no room beside
    // commands).
    void aRefusalWithNoneOfOursOpenLeavesTheLimitAlone()
    {
        // Two sessions at the server, both taken by the sleeping commands, so that a command asked
        // for right after their stop can find none free there although none is in use here.
        const CaseServer server(m_peer, {QStringLiteral("MaxSessions 2")});
        QVERIFY2(server.isRunning(), "a second OpenSSH server must start beside the first");
        std::unique_ptr<SFTPConnection> connection;
        std::shared_ptr<SFTPSession> session = freshSession(*server, connection);
        QVERIFY(session);
        const std::shared_ptr<SSHClient> client = session->sshClient();
        const QString folder = server->workFolder() + QStringLiteral("/after stopped commands");
        QVERIFY(holdsOneFile(*server, folder));

        // The process id is written behind the decimal point: for process 4321 the command is
        // "sleep 3.4321". It sleeps a little over three seconds and can at the same time be told
        // from the sleepers of another run.
        const QByteArray sleeping = "sleep 3." + QByteArray::number(::getpid());
        // Anchored at both ends, the pattern matches the sleep process itself and not a shell
        // whose command line merely contains the words.
        const QString sleeperPattern = u'^' + QString::fromLatin1(sleeping) + u'$';
        auto stopSleeping = std::make_shared<RemoteCancellation>();
        std::vector<QCoro::Task<>> running;
        for (int index = 0; index < 2; ++index)
            running.push_back(tracked(client->runCommand(sleeping, SSHClient::defaultCommandLimit, stopSleeping),
                                      std::make_shared<TaskOutcome>()));
        // One sleeper seen on the server is enough: its command runs on after the stop and holds
        // the session there.
        QTRY_VERIFY_WITH_TIMEOUT(pgrep({QStringLiteral("-f"), sleeperPattern}).size() >= 1, 60000);
        stopSleeping->cancel();
        for (QCoro::Task<> &task : running)
            QCoro::waitFor(std::move(task));
        // Read after the stop and before the listing, so the comparison is about what the
        // listing's own refusals do to the limit. It has to be above 1, or there would be nothing
        // left to lower.
        const int before = client->openSessionLimit();
        QVERIFY(before > 1);

        // Has to succeed although the server may refuse it at first: the sleepers end within about
        // three seconds and free their sessions.
        const std::optional<TaskFailure> failure = taskFailure(session->listDirectory(folder, false));
        QVERIFY2(!failure, qPrintable(failure.value_or(TaskFailure{}).message));
        QCOMPARE(client->openSessionLimit(), before);
        QCOMPARE(session->state(), ConnectionState::connected());
        QCoro::waitFor(session->disconnect());
    }

    // On a server of one session a pane's listing waits behind a copy in
    // the connection's own queue: where that outlasts the pane's limit, the
    // pane says so, never that the server was silent.
    void aPaneWaitBehindItsOwnCopyIsNeverToldAsTheServersSilence()
    {
        const CaseServer server(m_peer, {QStringLiteral("MaxSessions 1")});
        QVERIFY2(server.isRunning(), "a second OpenSSH server must start beside the first");
        std::unique_ptr<SFTPConnection> connection;
        std::shared_ptr<SFTPSession> session = freshSession(*server, connection);
        QVERIFY(session);
        const QString folder = server->workFolder() + QStringLiteral("/behind a copy");
        QVERIFY(holdsOneFile(*server, folder));
        QTemporaryDir local;
        const QString source = local.filePath(QStringLiteral("slow.bin"));
        QVERIFY(TestFiles::write(source, randomBytes(4 << 20)));
        // 4 MiB are about 33.5 million bits, some forty seconds at 800 kilobits a second, so the
        // copy outlasts by far the two seconds the pane is given below.
        SSHClient::setCopyOptions({QStringLiteral("-l"), QStringLiteral("800")});
        auto stopCopy = std::make_shared<RemoteCancellation>();
        auto copying = std::make_shared<TaskOutcome>();
        // Sent through the client, whose upload takes the token the case stops it with; target and
        // temporary are therefore named here.
        QCoro::Task<> copy = tracked(session->sshClient()->upload(QUrl::fromLocalFile(source), folder + QStringLiteral("/slow.bin"),
                                                                  folder + QStringLiteral("/.slow.part"), stopCopy),
                                     copying);
        QTRY_VERIFY_WITH_TIMEOUT(!scpProcesses(QRegularExpression::escape(source)).isEmpty() || copying->ended, 60000);
        QVERIFY2(!copying->ended, "the copy ended before a listing could be asked for beside it");

        auto pane = std::make_shared<RemoteFileService>(session, PanePosition::left);
        // Two seconds against a copy of about forty: the pane gives up while its listing still
        // waits in the connection's own queue and before the server was asked anything.
        pane->setTimeouts(std::chrono::seconds(2), std::chrono::seconds(30));
        QVERIFY(!QCoro::waitFor(pane->loadDirectory(folder)));
        const QString error = pane->error().value_or(QString());
        QVERIFY2(error.contains(QStringLiteral("busy with its own transfers")), qPrintable(error));
        // Both halves matter: the text has to name the connection's own transfers and must not
        // blame the server as well.
        QVERIFY2(!error.contains(QStringLiteral("The server did not answer")), qPrintable(error));
        QCOMPARE(session->state(), ConnectionState::connected());

        // The copy is stopped and waited for before the disconnect, so that its task has ended
        // when the case's variables go.
        stopCopy->cancel();
        QCoro::waitFor(std::move(copy));
        QCoro::waitFor(session->disconnect());
    }

    void aPaneListingAnswersBesideEightLongUploads_data()
    {
        QTest::addColumn<QStringList>("serverOptions");
        QTest::newRow("the server's default") << QStringList();
        QTest::newRow("three sessions at most") << QStringList{QStringLiteral("MaxSessions 3")};
    }

    // Long copies never take the sessions a pane's listing needs: with
    // eight of them running, the listing answers within the pane's own
    // limit, and the connection stays.
    void aPaneListingAnswersBesideEightLongUploads()
    {
        QFETCH(QStringList, serverOptions);
        const CaseServer server(m_peer, serverOptions);
        QVERIFY2(server.isRunning(), "a second OpenSSH server must start beside the first");
        std::unique_ptr<SFTPConnection> connection;
        std::shared_ptr<SFTPSession> session = freshSession(*server, connection);
        QVERIFY(session);
        const std::shared_ptr<SSHClient> client = session->sshClient();
        const QString folder = server->workFolder() + QStringLiteral("/beside uploads");
        QVERIFY(QDir().mkpath(folder));
        QVERIFY(TestFiles::write(folder + QStringLiteral("/listed.txt"), "x"));
        QVERIFY(server->handOver(folder));
        QTemporaryDir local;
        const QString source = local.filePath(QStringLiteral("long upload.bin"));
        QVERIFY(TestFiles::write(source, randomBytes(4 << 20)));
        // Each would take the pane's wait many times over.
        SSHClient::setCopyOptions({QStringLiteral("-l"), QStringLiteral("800")});
        auto stopUploads = std::make_shared<RemoteCancellation>();
        QList<std::shared_ptr<TaskOutcome>> uploads;
        std::vector<QCoro::Task<>> running;
        for (int index = 0; index < 8; ++index) {
            uploads.append(std::make_shared<TaskOutcome>());
            // Eight different targets and temporaries from one source, so the uploads share
            // nothing on the server but the folder.
            const QString target = folder + QStringLiteral("/up %1.bin").arg(index);
            const QString temporary = folder + QStringLiteral("/.up %1.part").arg(index);
            running.push_back(tracked(client->upload(QUrl::fromLocalFile(source), target, temporary, stopUploads), uploads.last()));
        }
        // At least two copies at once, which a limit of three still allows beside the one place
        // kept for commands. A higher number would never be reached in the second row.
        QTRY_VERIFY_WITH_TIMEOUT(scpProcesses(QRegularExpression::escape(source)).size() >= 2, 60000);

        // The pane keeps the time limits it came with, unlike the cases that shorten them to make
        // it give up.
        auto pane = std::make_shared<RemoteFileService>(session, PanePosition::left);
        const bool listed = QCoro::waitFor(pane->loadDirectory(folder));
        QVERIFY2(listed, qPrintable(pane->error().value_or(QString())));
        QVERIFY(names(pane->items()).contains(QStringLiteral("listed.txt")));
        QCOMPARE(session->state(), ConnectionState::connected());
        QCOMPARE(session->sshClient(), client);
        // Shows that the listing really answered beside the copies. Had one of them ended first,
        // its session could have served the listing and the case would prove nothing.
        QVERIFY2(std::none_of(uploads.cbegin(), uploads.cend(), [](const auto &upload) { return upload->ended; }),
                 "an upload ended before the listing was done: it was not beside them");

        stopUploads->cancel();
        for (QCoro::Task<> &task : running)
            QCoro::waitFor(std::move(task));
        // Each upload has to report the stop as cancelled, the waiting ones as well as those in
        // the middle of their copy.
        for (const std::shared_ptr<TaskOutcome> &upload : std::as_const(uploads)) {
            QVERIFY(upload->failure);
            QCOMPARE(upload->failure->kind, ErrorKind::cancelled);
        }
        QCoro::waitFor(session->disconnect());
        QVERIFY(QDir(folder).removeRecursively());
    }

    void aBurstKeepsTheLimitTheServerAllows_data()
    {
        QTest::addColumn<int>("maxSessions");
        QTest::newRow("three sessions at most") << 3;
        QTest::newRow("two sessions at most") << 2;
    }

    // Eight uploads started together, each listing its folder first as a
    // paste does, beside a burst of five listings: sessions of the
    // connection's own are opening and closing all the while, and a refusal
    // then says nothing of the server's limit. The limit ends as what the
    // server holds, the log states no other, and the pane's listing answers
    // beside the copies.
    void aBurstKeepsTheLimitTheServerAllows()
    {
        // The number goes both into the server's configuration and into the comparisons, so a row
        // passes only if the client found out the limit that was really set.
        QFETCH(int, maxSessions);
        const CaseServer server(m_peer, {QStringLiteral("MaxSessions %1").arg(maxSessions)});
        QVERIFY2(server.isRunning(), "a second OpenSSH server must start beside the first");
        std::unique_ptr<SFTPConnection> connection;
        std::shared_ptr<SFTPSession> session = freshSession(*server, connection);
        QVERIFY(session);
        const std::shared_ptr<SSHClient> client = session->sshClient();
        const QString folder = server->workFolder() + QStringLiteral("/burst");
        QVERIFY(holdsOneFile(*server, folder));
        QTemporaryDir local;
        const QString source = local.filePath(QStringLiteral("burst upload.bin"));
        QVERIFY(TestFiles::write(source, randomBytes(4 << 20)));
        // Each would take the pane's wait many times over.
        SSHClient::setCopyOptions({QStringLiteral("-l"), QStringLiteral("800")});

        const qsizetype logFrom = loggedText().size();
        auto stopUploads = std::make_shared<RemoteCancellation>();
        // A lambda without captures: eight coroutines are made from it, and each keeps its own
        // copies of the arguments until it ends.
        auto listThenUpload = [](std::shared_ptr<SFTPSession> on, QString folder, QUrl url, QString target,
                                 QString temporary, std::shared_ptr<RemoteCancellation> stop) -> QCoro::Task<> {
            co_await on->listDirectory(folder, true);
            // The client is fetched after the listing, because the session may have lost it while
            // the listing waited; a null pointer is turned into the error of a missing connection.
            std::shared_ptr<SSHClient> through = on->sshClient();
            if (!through)
                throw SSHError::notConnected();
            co_await through->upload(url, target, temporary, stop);
        };
        QList<std::shared_ptr<TaskOutcome>> uploads;
        QList<std::shared_ptr<TaskOutcome>> listings;
        std::vector<QCoro::Task<>> running;
        for (int index = 0; index < 8; ++index) {
            uploads.append(std::make_shared<TaskOutcome>());
            running.push_back(tracked(listThenUpload(session, folder, QUrl::fromLocalFile(source),
                                                     folder + QStringLiteral("/up %1.bin").arg(index),
                                                     folder + QStringLiteral("/.up %1.part").arg(index), stopUploads),
                                      uploads.last()));
        }
        // Started without waiting for the uploads' listings, so thirteen commands ask for sessions
        // at nearly the same time and openings and closings overlap.
        for (int index = 0; index < 5; ++index) {
            listings.append(std::make_shared<TaskOutcome>());
            running.push_back(tracked(session->listDirectory(folder, false), listings.last()));
        }
        // All five have to end, whether well or not; their failures are looked at afterwards, so
        // that a refused listing is reported with its own text.
        QTRY_VERIFY_WITH_TIMEOUT(std::all_of(listings.cbegin(), listings.cend(), [](const auto &listing) { return listing->ended; }),
                                 120000);
        for (const std::shared_ptr<TaskOutcome> &listing : std::as_const(listings))
            QVERIFY2(!listing->failure, qPrintable(listing->failure.value_or(TaskFailure{}).message));
        // An upload that failed at once ends this wait too and is then caught by the check that
        // none has ended.
        QTRY_VERIFY_WITH_TIMEOUT(!scpProcesses(QRegularExpression::escape(source)).isEmpty()
                                     || std::any_of(uploads.cbegin(), uploads.cend(), [](const auto &upload) { return upload->ended; }),
                                 120000);
        // By now the refusals have taught the client the limit. Too low a value would mean that a
        // refusal met while its own sessions were closing was taken for the limit.
        QCOMPARE(client->openSessionLimit(), maxSessions);

        auto pane = std::make_shared<RemoteFileService>(session, PanePosition::left);
        const bool listed = QCoro::waitFor(pane->loadDirectory(folder));
        QVERIFY2(listed, qPrintable(pane->error().value_or(QString())));
        QVERIFY(names(pane->items()).contains(QStringLiteral("a.txt")));
        QVERIFY2(std::none_of(uploads.cbegin(), uploads.cend(), [](const auto &upload) { return upload->ended; }),
                 "an upload ended before the listing was done: it was not beside them");
        // Asked again after the pane's listing, since that one also opened a session beside the
        // copies and could have moved the limit.
        QCOMPARE(client->openSessionLimit(), maxSessions);
        QCOMPARE(session->state(), ConnectionState::connected());

        stopUploads->cancel();
        for (QCoro::Task<> &task : running)
            QCoro::waitFor(std::move(task));
        for (const std::shared_ptr<TaskOutcome> &upload : std::as_const(uploads)) {
            QVERIFY(upload->failure);
            QCOMPARE(upload->failure->kind, ErrorKind::cancelled);
        }
        // Only the limit the server was seen to hold is ever stated.
        static const QRegularExpression stated(QStringLiteral("the server held (\\d+) sessions"));
        const QString logged = loggedText().mid(logFrom);
        // Goes through all statements of a limit since the start of the case. With no such line
        // the loop does nothing: the case forbids a wrong number but does not demand that one be
        // logged.
        for (auto match = stated.globalMatch(logged); match.hasNext();) {
            const QString count = match.next().captured(1);
            QCOMPARE(count.toInt(), maxSessions);
        }
        QCoro::waitFor(session->disconnect());
        QVERIFY(QDir(folder).removeRecursively());
    }

    // Commands stopped here run on at the server and hold their sessions
    // there: a burst of listings beside them meets refusals while sessions
    // of its own are open, and every listing answers in its turn with the
    // connection's limit as it was.
    void stoppedCommandsOnAnOrdinaryServerLeaveTheLimitAlone()
    {
        // The shared server with its default limit, but a session of its own, so that stopping
        // commands and counting limits does not touch the session the other cases share.
        std::unique_ptr<SFTPConnection> connection;
        std::shared_ptr<SFTPSession> session = freshSession(m_peer, connection);
        QVERIFY(session);
        const std::shared_ptr<SSHClient> client = session->sshClient();
        const QString folder = remote(QStringLiteral("beside stopped commands"));
        QVERIFY(holdsOneFile(m_peer, folder));
        // The limit the connection assumes before any refusal; it is also the number of sleepers,
        // so that they fill every place the client gives out.
        const int before = client->openSessionLimit();

        // Told apart from those of other runs by this one's process id.
        const QByteArray sleeping = "sleep 3." + QByteArray::number(::getpid()) + '1';
        const QString sleeperPattern = u'^' + QString::fromLatin1(sleeping) + u'$';
        auto stopSleeping = std::make_shared<RemoteCancellation>();
        std::vector<QCoro::Task<>> running;
        for (int index = 0; index < before; ++index)
            running.push_back(tracked(client->runCommand(sleeping, SSHClient::defaultCommandLimit, stopSleeping),
                                      std::make_shared<TaskOutcome>()));
        // All of them have to be seen on the server, or fewer sessions than planned would be held
        // there once they are stopped.
        QTRY_VERIFY_WITH_TIMEOUT(pgrep({QStringLiteral("-f"), sleeperPattern}).size() >= before, 60000);
        stopSleeping->cancel();
        for (QCoro::Task<> &task : running)
            QCoro::waitFor(std::move(task));
        // The tasks in it have been moved out and waited for. The vector is emptied so that the
        // second loop waits for the listings alone.
        running.clear();

        QList<std::shared_ptr<TaskOutcome>> listings;
        for (int index = 0; index < 5; ++index) {
            listings.append(std::make_shared<TaskOutcome>());
            running.push_back(tracked(session->listDirectory(folder, false), listings.last()));
        }
        for (QCoro::Task<> &task : running)
            QCoro::waitFor(std::move(task));
        for (const std::shared_ptr<TaskOutcome> &listing : std::as_const(listings))
            QVERIFY2(!listing->failure, qPrintable(listing->failure.value_or(TaskFailure{}).message));
        // Refusals that come from the stopped commands' leftover sessions say nothing of what the
        // server allows, so the limit has to be the same number as at the start.
        QCOMPARE(client->openSessionLimit(), before);
        QCOMPARE(session->state(), ConnectionState::connected());
        QCoro::waitFor(session->disconnect());
        QVERIFY(QDir(folder).removeRecursively());
    }

    // On a server of one session, a listing asked for while the first of
    // three queued uploads runs gets the session once that file is sent,
    // before the next upload's file starts; a pane that gives up on it
    // sooner names the upload it waits for.
    void aListingOnOneSessionWaitsOnlyForTheFileInFlight()
    {
        const CaseServer server(m_peer, {QStringLiteral("MaxSessions 1")});
        QVERIFY2(server.isRunning(), "a second OpenSSH server must start beside the first");
        std::unique_ptr<SFTPConnection> connection;
        std::shared_ptr<SFTPSession> session = freshSession(*server, connection);
        QVERIFY(session);
        const std::shared_ptr<SSHClient> client = session->sshClient();
        const QString folder = server->workFolder() + QStringLiteral("/queued uploads");
        QVERIFY(holdsOneFile(*server, folder));
        QTemporaryDir local;
        const QStringList sources = {local.filePath(QStringLiteral("first.bin")), local.filePath(QStringLiteral("second.bin")),
                                     local.filePath(QStringLiteral("third.bin"))};
        // Each file takes some eight seconds at the rate set below, so there is time to ask for
        // two listings while the first one is being sent.
        for (const QString &source : sources)
            QVERIFY(TestFiles::write(source, randomBytes(2 << 20)));
        // Seconds long each, however fast the machine.
        SSHClient::setCopyOptions({QStringLiteral("-l"), QStringLiteral("2000")});
        auto stopUploads = std::make_shared<RemoteCancellation>();
        QList<std::shared_ptr<TaskOutcome>> uploads;
        std::vector<QCoro::Task<>> running;
        for (const QString &source : sources) {
            const QString name = QFileInfo(source).fileName();
            uploads.append(std::make_shared<TaskOutcome>());
            running.push_back(tracked(client->upload(QUrl::fromLocalFile(source), folder + u'/' + name,
                                                     folder + QStringLiteral("/.") + name + QStringLiteral(".part"), stopUploads),
                                      uploads.last()));
        }
        // Whether an scp with this source path in its command line runs now. It asks the process
        // table anew at each call, so two calls in a row may answer differently.
        const auto copying = [&](const QString &source) { return !scpProcesses(QRegularExpression::escape(source)).isEmpty(); };
        QTRY_VERIFY_WITH_TIMEOUT(std::any_of(sources.cbegin(), sources.cend(), copying)
                                     || std::any_of(uploads.cbegin(), uploads.cend(), [](const auto &upload) { return upload->ended; }),
                                 60000);
        // Which of the three uploads got the session is looked up and not assumed. If the copy
        // seen a moment ago has gone meanwhile, nothing is found and the check below says so.
        const auto first = std::find_if(sources.cbegin(), sources.cend(), copying);
        QVERIFY2(first != sources.cend(), "an upload ended before a listing could be asked for beside it");
        // With the limit known to be 1, the other two uploads wait in the client's queue and are
        // not being refused by the server.
        QCOMPARE(client->openSessionLimit(), 1);
        const QString inFlight = QFileInfo(*first).fileName();

        auto pane = std::make_shared<RemoteFileService>(session, PanePosition::left);
        // One second, well below the eight or so the file in flight needs, so this listing is sure
        // to be given up.
        pane->setTimeouts(std::chrono::seconds(1), std::chrono::seconds(30));
        QVERIFY(!QCoro::waitFor(pane->loadDirectory(folder)));
        const QString error = pane->error().value_or(QString());
        // The message has to name the file seen in flight, and not one of the uploads that are
        // themselves waiting.
        QVERIFY2(error.contains(QStringLiteral("the upload of \u201C") + inFlight + QStringLiteral("\u201D")), qPrintable(error));

        // The second listing goes through the session and not the pane, so it waits for its turn
        // without the one-second limit.
        auto items = std::make_shared<QList<RemoteFileItem>>();
        auto listing = std::make_shared<TaskOutcome>();
        auto list = [](std::shared_ptr<SFTPSession> on, QString folder,
                       std::shared_ptr<QList<RemoteFileItem>> into) -> QCoro::Task<> {
            *into = co_await on->listDirectory(folder, false);
        };
        running.push_back(tracked(list(session, folder, items), listing));
        // Each file takes seconds to send: one that began before the listing
        // answered is seen copying while it waits.
        QStringList begun;
        // Looks every 20 milliseconds which sources are being copied. qWait runs the event loop,
        // without which neither the listing nor the uploads could go on.
        while (!listing->ended) {
            for (const QString &source : sources) {
                if (source != *first && !begun.contains(source) && copying(source))
                    begun.append(source);
            }
            QTest::qWait(20);
        }
        QVERIFY2(!listing->failure, qPrintable(listing->failure.value_or(TaskFailure{}).message));
        QVERIFY(names(*items).contains(QStringLiteral("a.txt")));
        QVERIFY2(begun.isEmpty(), qPrintable(QStringLiteral("began before the listing answered: ") + begun.join(u' ')));
        // The first file was sent to its end before the listing got the session: the listing waits
        // for it and does not interrupt it.
        QVERIFY(!copying(*first));

        stopUploads->cancel();
        for (QCoro::Task<> &task : running)
            QCoro::waitFor(std::move(task));
        QCOMPARE(session->state(), ConnectionState::connected());
        QCoro::waitFor(session->disconnect());
        QVERIFY(QDir(folder).removeRecursively());
    }

    // A folder's copy goes file by file on a server of one session: a
    // listing asked for while one of its files is sent gets the session
    // once that file is, before the next one starts, and the copy goes on
    // after it; a pane that gives up sooner names the folder's copy it
    // waits for. Stopped, the copy leaves nothing under its name.
    void aListingBesideAFolderCopyOnOneSessionWaitsOnlyForTheFileInFlight_data()
    {
        QTest::addColumn<bool>("upload");
        QTest::newRow("upload") << true;
        QTest::newRow("download") << false;
    }

    void aListingBesideAFolderCopyOnOneSessionWaitsOnlyForTheFileInFlight()
    {
        QFETCH(bool, upload);
        const CaseServer server(m_peer, {QStringLiteral("MaxSessions 1")});
        QVERIFY2(server.isRunning(), "a second OpenSSH server must start beside the first");
        std::unique_ptr<SFTPConnection> connection;
        std::shared_ptr<SFTPSession> session = freshSession(*server, connection);
        QVERIFY(session);
        const std::shared_ptr<SSHClient> client = session->sshClient();
        const QString folder = server->workFolder() + QStringLiteral("/beside a folder copy");
        QVERIFY(holdsOneFile(*server, folder));
        QTemporaryDir local;
        // The tree lies where the copy reads from: in the local folder for an upload, on the
        // server for a download.
        const QString tree = upload ? local.filePath(QStringLiteral("tree")) : folder + QStringLiteral("/tree");
        QVERIFY(QDir().mkpath(tree + QStringLiteral("/sub")));
        const QStringList files = {tree + QStringLiteral("/one.bin"), tree + QStringLiteral("/sub/two.bin"),
                                   tree + QStringLiteral("/sub/three.bin")};
        for (const QString &file : files)
            QVERIFY(TestFiles::write(file, randomBytes(2 << 20)));
        QVERIFY(server->handOver(folder));
        const QString target = upload ? folder + QStringLiteral("/tree copy") : local.filePath(QStringLiteral("tree copy"));
        // What a listing asks once per connection is asked now, so that the one below is a single command.
        QVERIFY(!taskFailure(session->listDirectory(folder, false)));

        // Seconds long each, however fast the machine.
        SSHClient::setCopyOptions({QStringLiteral("-l"), QStringLiteral("2000")});
        // Given to the download only. The upload has no token here and is ended by the session's
        // disconnect further down.
        auto stop = std::make_shared<RemoteCancellation>();
        auto copying = std::make_shared<TaskOutcome>();
        const auto progress = [](qint64, qint64) {};
        QCoro::Task<> copy =
            tracked(upload ? session->upload(QUrl::fromLocalFile(tree), target, progress)
                           : session->download(tree, QUrl::fromLocalFile(target), progress, stop),
                    copying);
        const auto copyingFile = [](const QString &file) { return !scpProcesses(QRegularExpression::escape(file)).isEmpty(); };
        // The pattern is the path of the tree, which begins the path of each file in it, so any of
        // the three files being copied ends the wait.
        QTRY_VERIFY_WITH_TIMEOUT(copying->ended || !scpProcesses(QRegularExpression::escape(tree)).isEmpty(), 60000);
        QVERIFY2(!copying->ended, "the copy ended before a listing could be asked for beside it");
        QCOMPARE(client->openSessionLimit(), 1);
        // Notes the file being sent right now, so that it is not counted later as one that jumped
        // ahead of the listing.
        QStringList inFlight;
        for (const QString &file : files) {
            if (copyingFile(file))
                inFlight.append(file);
        }

        auto pane = std::make_shared<RemoteFileService>(session, PanePosition::left);
        pane->setTimeouts(std::chrono::seconds(1), std::chrono::seconds(30));
        QVERIFY(!QCoro::waitFor(pane->loadDirectory(folder)));
        const QString error = pane->error().value_or(QString());
        // An upload is named after what it creates, "tree copy", and a download after what it
        // fetches, "tree".
        const QString what = upload ? QStringLiteral("the upload of \u201Ctree copy\u201D") : QStringLiteral("the download of \u201Ctree\u201D");
        QVERIFY2(error.contains(what), qPrintable(error));

        auto items = std::make_shared<QList<RemoteFileItem>>();
        auto listing = std::make_shared<TaskOutcome>();
        auto list = [](std::shared_ptr<SFTPSession> on, QString folder,
                       std::shared_ptr<QList<RemoteFileItem>> into) -> QCoro::Task<> {
            *into = co_await on->listDirectory(folder, false);
        };
        QCoro::Task<> listed = tracked(list(session, folder, items), listing);
        // Each file takes seconds to send: one that began before the listing
        // answered is seen copying while it waits.
        QStringList begun;
        // The same watch as for queued uploads: a file that starts while the listing waits would
        // mean that the copy kept the session from one file to the next.
        while (!listing->ended) {
            for (const QString &file : files) {
                if (!inFlight.contains(file) && !begun.contains(file) && copyingFile(file))
                    begun.append(file);
            }
            QTest::qWait(20);
        }
        QVERIFY2(!listing->failure, qPrintable(listing->failure.value_or(TaskFailure{}).message));
        QVERIFY(names(*items).contains(QStringLiteral("a.txt")));
        QVERIFY2(begun.isEmpty(), qPrintable(QStringLiteral("began before the listing answered: ") + begun.join(u' ')));
        // The rest of the folder comes after it, a file at a time.
        const auto nextFileCopying = [&] {
            return std::any_of(files.cbegin(), files.cend(),
                               [&](const QString &file) { return !inFlight.contains(file) && copyingFile(file); });
        };
        // Giving the session away must not end the copy. Seeing another file on its way shows that
        // it took the session back; copying->ended is there so that an early end is noticed at
        // once.
        QTRY_VERIFY_WITH_TIMEOUT(copying->ended || nextFileCopying(), 60000);
        QVERIFY2(!copying->ended, "the folder's copy was over before the listing answered");
        QCoro::waitFor(std::move(listed));

        // Stopped: an upload by the session's end, which removes what it sent.
        if (upload)
            QCoro::waitFor(session->disconnect());
        else
            stop->cancel();
        // Waited for before the folder is looked at, since what was sent is removed as part of the
        // copy's end.
        QCoro::waitFor(std::move(copy));
        QVERIFY(copying->failure);
        QCOMPARE(copying->failure->kind, ErrorKind::cancelled);
        if (upload) {
            // Just the file planted at the start: neither the finished name nor a hidden temporary
            // stays on the server.
            QCOMPARE(QDir(folder).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot), QStringList{QStringLiteral("a.txt")});
            QVERIFY(ReplaceJournal::pending(connection->uuid()).isEmpty());
        } else {
            QVERIFY(!QFileInfo::exists(target));
            QCoro::waitFor(session->disconnect());
        }
        QVERIFY(QDir(folder).removeRecursively());
    }

    // A folder goes up as scp -r sends it, in one scp -r or file by file on
    // a server of one session: every name as its bytes, the folders with
    // their modes, a link as the file it leads to, other special files left
    // out; more files than one scp takes at once all arrive. Back down, the
    // tree is the same.
    void folderUploadsKeepNamesModesAndWhatLinksLeadTo_data()
    {
        QTest::addColumn<QStringList>("serverOptions");
        QTest::newRow("whole") << QStringList();
        QTest::newRow("file by file") << QStringList{QStringLiteral("MaxSessions 1")};
    }

    void folderUploadsKeepNamesModesAndWhatLinksLeadTo()
    {
        QFETCH(QStringList, serverOptions);
        const CaseServer server(m_peer, serverOptions);
        QVERIFY2(server.isRunning(), "a second OpenSSH server must start beside the first");
        std::unique_ptr<SFTPConnection> connection;
        std::shared_ptr<SFTPSession> session = freshSession(*server, connection);
        QVERIFY(session);
        QTemporaryDir local;
        // Kept as bytes and not as text, because some names below it are no valid UTF-8 and would
        // not survive a way through QString.
        const QByteArray tree = NativePath::encode(local.filePath(QStringLiteral("sent tree")));
        QMap<QByteArray, QByteArray> expected;
        // Writes a file and notes it in expected in one step, so the two cannot drift apart. What
        // is not to arrive unchanged, the link and the pipe, is made without it.
        const auto put = [&](const QByteArray &relative, const QByteArray &content) {
            expected.insert(relative, content);
            return RawFiles::write(tree + '/' + relative, content);
        };
        const auto folder = [&](const QByteArray &relative, mode_t mode) {
            return ::mkdir((tree + '/' + relative).constData(), mode) == 0;
        };
        QVERIFY(::mkdir(tree.constData(), 0755) == 0);
        for (const QString &name : awkwardNames)
            QVERIFY(put(name.toUtf8(), name.toUtf8()));
        QVERIFY(folder("dir $(touch pwned) `x`", 0755));
        QVERIFY(put("dir $(touch pwned) `x`/it's", "inside"));
        // The bytes ff and fe occur in no valid UTF-8 text, so these names arrive only if they are
        // passed on as raw bytes.
        QVERIFY(folder("raw \xff\xfe", 0755));
        QVERIFY(put("raw \xff\xfe/\xfe.txt", "raw"));
        QVERIFY(folder("many", 0755));
        // 250 small files in one folder, more than go into one scp call, so the copy by file has
        // to split them into several; each content is its own number and shows a mix-up.
        for (int index = 0; index < 250; ++index)
            QVERIFY(put("many/" + QByteArray::number(index) + ".txt", QByteArray::number(index)));
        QVERIFY(folder("empty", 0755));
        QVERIFY(folder("private", 0700));
        QVERIFY(put("private/key", "secret"));
        QVERIFY(folder("read only", 0755));
        QVERIFY(put("read only/kept.txt", "kept"));
        // Set after the file was put in, since a folder without write permission takes no new
        // entries. The copy meets the same order on the other side: it has to fill the folder
        // before giving it this mode.
        QVERIFY(::chmod((tree + "/read only").constData(), 0555) == 0);
        QVERIFY(::symlink("with space", (tree + "/to a file").constData()) == 0);
        // Expected as an ordinary file with the content of the file it leads to, which is that
        // file's name.
        expected.insert("to a file", "with space");
        // Not entered in expected: the upload has to leave the pipe out. Opening it to read would
        // also block, as nobody writes to it.
        QVERIFY(::mkfifo((tree + "/pipe").constData(), 0644) == 0);

        const QString inbox = server->workFolder() + QStringLiteral("/sent trees");
        QVERIFY(QDir().mkpath(inbox));
        QVERIFY(server->handOver(inbox));
        const QString target = inbox + QStringLiteral("/sent tree");
        const auto progress = [](qint64, qint64) {};
        const std::optional<TaskFailure> failure =
            taskFailure(session->upload(NativePath::fileUrl(NativePath::decode(tree)), target, progress));
        QVERIFY2(!failure, failure ? qPrintable(failure->message) : "");
        // Files by the bytes of their paths below root, and the folders.
        const auto below = [](const QString &root, QStringList *folders) {
            namespace fs = std::filesystem;
            // Walks the tree with std::filesystem, which keeps names as bytes. Links are asked for
            // first, because is_directory follows them; one that arrived as a link is noted with
            // the text "link" and so differs from the content expected. An error ends the walk,
            // and the files missing then fail the comparison.
            QMap<QByteArray, QByteArray> files;
            const fs::path base(QFile::encodeName(root).toStdString());
            std::error_code error;
            for (fs::recursive_directory_iterator it(base, error), end; !error && it != end; it.increment(error)) {
                const QByteArray relative = QByteArray::fromStdString(it->path().lexically_relative(base).string());
                if (it->is_symlink())
                    files.insert(relative, "link");
                else if (it->is_directory())
                    folders->append(QString::fromUtf8(relative));
                else
                    files.insert(relative, RawFiles::read(QByteArray::fromStdString(it->path().string())));
            }
            folders->sort();
            return files;
        };
        QStringList sentFolders;
        QCOMPARE(below(target, &sentFolders), expected);
        // Already in sorted order, as the helper sorts what it finds. The empty folder is in the
        // list, so folders have to be sent for their own sake and not just for their files.
        const QStringList folders = {QStringLiteral("dir $(touch pwned) `x`"), QStringLiteral("empty"), QStringLiteral("many"),
                                     QStringLiteral("private"), QString::fromUtf8("raw \xff\xfe"), QStringLiteral("read only")};
        QCOMPARE(sentFolders, folders);
        QCOMPARE(TestFiles::mode(target + QStringLiteral("/private")), mode_t(0700));
        QCOMPARE(TestFiles::mode(target + QStringLiteral("/read only")), mode_t(0555));
        // Nothing else in the inbox: the hidden temporary the tree was sent to is gone or has
        // become the tree itself.
        QCOMPARE(QDir(inbox).entryList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot),
                 QStringList{QStringLiteral("sent tree")});
        QVERIFY(!QFileInfo::exists(server->workFolder() + QStringLiteral("/pwned")));
        QVERIFY(!QFileInfo::exists(QDir::home().filePath(QStringLiteral("pwned"))));

        const QString back = local.filePath(QStringLiteral("back"));
        const std::optional<TaskFailure> downFailure = taskFailure(session->download(target, QUrl::fromLocalFile(back), progress));
        QVERIFY2(!downFailure, downFailure ? qPrintable(downFailure->message) : "");
        QStringList backFolders;
        // Compared with the same map as the way up, so neither direction may change a name or a
        // content. The link came back as the file it had become on the server.
        QCOMPARE(below(back, &backFolders), expected);
        QCOMPARE(backFolders, folders);
        // Qt's own removal cannot name what is not UTF-8.
        std::error_code error;
        // remove_all reports an error as the largest value of its type, which is above zero as
        // well, so the count alone would not reveal a failure and the error code is asked too.
        for (const QString &root : {inbox, local.path()})
            QVERIFY(std::filesystem::remove_all(QFile::encodeName(root).toStdString(), error) > 0 && !error);
        QCoro::waitFor(session->disconnect());
    }

    // The liveness check asks the master itself, so sessions that are all
    // busy, and commands waiting for one, never make it late; a command
    // stopped while it waits for a session never runs.
    void busySessionsNeitherDelayTheLivenessCheckNorRunWhatWasStopped()
    {
        // Uses the shared session: the point is that the reconnect further down finds it alive and
        // keeps its client.
        std::shared_ptr<SFTPSession> session = connected();
        QVERIFY(session);
        std::shared_ptr<SSHClient> client = session->sshClient();
        const QString marker = remote(QStringLiteral("ran although stopped"));
        // More long commands than the server opens sessions for, told
        // apart from those of other runs by this one's process id.
        const QByteArray sleeping = "sleep 97." + QByteArray::number(::getpid());
        auto stopSleeping = std::make_shared<RemoteCancellation>();
        QList<std::shared_ptr<TaskOutcome>> sleepers;
        std::vector<QCoro::Task<>> running;
        // Twelve, while sshd opens ten sessions on a connection by default, so some of them wait
        // and the touch command has to queue behind them.
        for (int index = 0; index < 12; ++index) {
            sleepers.append(std::make_shared<TaskOutcome>());
            running.push_back(tracked(client->runCommand(sleeping, SSHClient::defaultCommandLimit, stopSleeping), sleepers.last()));
        }
        const QString sleeperPattern = u'^' + QString::fromLatin1(sleeping) + u'$';
        const auto sleepersOnTheServer = [&sleeperPattern] { return pgrep({QStringLiteral("-f"), sleeperPattern}).size(); };
        // Seven running sleepers count as busy. All twelve can never be seen at once, as the later
        // ones wait for a session.
        QTRY_VERIFY_WITH_TIMEOUT(sleepersOnTheServer() >= 7, 60000);
        auto stopMarking = std::make_shared<RemoteCancellation>();
        auto marking = std::make_shared<TaskOutcome>();
        // The marker's name has blanks in it, so it is quoted for the remote shell. If the command
        // ever ran, the file would exist at the end of the case.
        const QByteArray touch = "touch -- " + SSHClient::quoted(marker);
        running.push_back(tracked(client->runCommand(touch, SSHClient::defaultCommandLimit, stopMarking), marking));
        // Has to answer within five seconds although no session is free; a check that ran as a
        // command of its own would wait behind the sleepers for more than a minute.
        QVERIFY(QCoro::waitFor(client->isAlive(5s)));
        QCoro::waitFor(session->reconnect()); // finds the connection alive and keeps it
        QCOMPARE(session->sshClient(), client);

        stopMarking->cancel();
        QTRY_VERIFY(marking->ended);
        QVERIFY(marking->failure);
        QCOMPARE(marking->failure->kind, ErrorKind::cancelled);
        // No sleeper has ended, so no session became free that the touch command could have used
        // before it was cancelled.
        QVERIFY(std::none_of(sleepers.cbegin(), sleepers.cend(), [](const auto &sleeper) { return sleeper->ended; }));
        stopSleeping->cancel();
        for (QCoro::Task<> &task : running)
            QCoro::waitFor(std::move(task));
        for (const std::shared_ptr<TaskOutcome> &sleeper : std::as_const(sleepers)) {
            QVERIFY(sleeper->failure);
            QCOMPARE(sleeper->failure->kind, ErrorKind::cancelled);
        }
        // The server's shells run on after their sessions closed.
        QProcess::execute(QStringLiteral("/usr/bin/pkill"), {QStringLiteral("-f"), sleeperPattern});
        // Looked at after everything has ended, when a command that slipped through would have had
        // the time to run.
        QVERIFY(!QFileInfo::exists(marker));
        QCOMPARE(session->state(), ConnectionState::connected());
    }

    // The image viewer fetches the image it shows and prefetches the ones
    // around it; closing it stops every one of those copies at once and
    // leaves nothing of them in the cache.
    void closingTheViewerEndsItsDownloads()
    {
        std::shared_ptr<SFTPSession> session = connected();
        QVERIFY(session);
        const QString folder = remote(QStringLiteral("viewer's images"));
        QVERIFY(QDir().mkpath(folder));
        // Huge files, so that the three copies are still running when the viewer is closed.
        for (const char *name : {"a.jpg", "b.jpg", "c.jpg"})
            QVERIFY(writeHugeFile(folder + u'/' + QLatin1String(name)));
        QVERIFY(m_peer.handOver(folder));
        const QList<RemoteFileItem> images = QCoro::waitFor(session->listDirectory(folder, false));
        QCOMPARE(images.size(), 3);
        auto service = std::make_shared<RemoteFileService>(session, PanePosition::left);
        auto source = std::make_shared<RemoteImageSource>(images, service);

        // Two levels: the outer one is empty until the viewer's request has answered, the inner
        // one is empty when it answered without a file.
        std::optional<std::optional<QUrl>> shown;
        auto show = [&]() -> QCoro::Task<> { shown = co_await source->fileForIndex(0); };
        QCoro::Task<> showing = show();
        // The one shown and the two prefetched.
        const QString copies = QRegularExpression::escape(RemoteFileCache::rootDirectory());
        QTRY_VERIFY(scpProcesses(copies).size() == 3 || shown);
        QVERIFY2(!shown, "the copies ended before the viewer closed");
        // The process ids are kept because after the close one could no longer find out which
        // processes belonged to the copies.
        const QList<pid_t> copying = scpProcesses(copies);

        source->close();
        // The copies had gigabytes to go: gone within a few seconds means stopped,
        // without making the stop's own speed a condition of the test.
        QTRY_VERIFY_WITH_TIMEOUT(std::all_of(copying.cbegin(), copying.cend(), isGone), 5000);
        QCoro::waitFor(std::move(showing));
        // The request ended, with no file: the close answers whoever waits for the image instead
        // of leaving them waiting.
        QCOMPARE(shown, std::optional<std::optional<QUrl>>(std::optional<QUrl>()));
        // The workers may take another turn of the event loop to end after the request has
        // answered, hence the wait.
        QTRY_COMPARE(source->workerCount(), 0);
        QCOMPARE(session->sshClient()->activeTransfers(), 0);
        // Neither the copies nor their temporaries stay.
        QDirIterator left(RemoteFileCache::rootDirectory(), QDir::Files | QDir::Hidden | QDir::System,
                          QDirIterator::Subdirectories);
        QStringList leftFiles;
        while (left.hasNext())
            leftFiles << left.next();
        QCOMPARE(leftFiles, QStringList());
        QCOMPARE(session->state(), ConnectionState::connected());
        QVERIFY(QDir(folder).removeRecursively());
    }

    void folderDownloadsKeepLinksAsLinks()
    {
        std::shared_ptr<SFTPSession> session = connected();
        QVERIFY(session);
        const QString tree = remote(QStringLiteral("linked tree"));
        QVERIFY(QDir().mkpath(tree + QStringLiteral("/sub")));
        QVERIFY(TestFiles::write(tree + QStringLiteral("/a.txt"), "a"));
        QVERIFY(TestFiles::write(tree + QStringLiteral("/sub/b.txt"), "b"));
        // A link to its own folder: a copy that followed it would go down into loop/loop/loop and
        // never finish.
        QVERIFY(QFile::link(QStringLiteral("."), tree + QStringLiteral("/loop")));
        QVERIFY(QFile::link(QStringLiteral("missing"), tree + QStringLiteral("/sub/dangling")));
        // Leads out of the tree. Followed, it would bring the server's whole /etc along.
        QVERIFY(QFile::link(QStringLiteral("/etc"), tree + QStringLiteral("/outside")));
        QVERIFY(m_peer.handOver(tree));
        QTemporaryDir local;
        const QString copy = local.filePath(QStringLiteral("copy"));
        const auto progress = [](qint64, qint64) {};
        const std::optional<TaskFailure> failure = taskFailure(session->download(tree, QUrl::fromLocalFile(copy), progress));
        QVERIFY2(!failure, failure ? qPrintable(failure->message) : "");
        QCOMPARE(TestFiles::read(copy + QStringLiteral("/a.txt")), QByteArray("a"));
        QCOMPARE(TestFiles::read(copy + QStringLiteral("/sub/b.txt")), QByteArray("b"));
        // Qt gives the target as an absolute path, so the copied link "." reads as the folder it
        // lies in, now the local copy and no longer the one on the server.
        QCOMPARE(QFile::symLinkTarget(copy + QStringLiteral("/loop")), copy);
        QVERIFY(QFileInfo(copy + QStringLiteral("/loop")).isSymLink());
        QVERIFY(QFileInfo(copy + QStringLiteral("/sub/dangling")).isSymLink());
        QCOMPARE(QFileInfo(copy + QStringLiteral("/outside")).symLinkTarget(), QStringLiteral("/etc"));
        // Nothing of what the links point to was copied.
        QCOMPARE(QDir(copy).entryList(QDir::AllEntries | QDir::System | QDir::Hidden | QDir::NoDotAndDotDot),
                 (QStringList{"a.txt", "loop", "outside", "sub"}));
        QCOMPARE(QDir(copy + QStringLiteral("/sub")).entryList(QDir::AllEntries | QDir::System | QDir::Hidden | QDir::NoDotAndDotDot),
                 (QStringList{"b.txt", "dangling"}));
    }

    // The user renames the folder a download replaces B in while B's files
    // arrive (folder by folder: B holds a link): every folder, link and file
    // goes below B's hidden name in the folder held, so B ends whole in the
    // renamed folder and nothing is made again under the old name.
    void aFolderRenamedWhileADownloadArrivesGetsItWhole()
    {
        std::shared_ptr<SFTPSession> session = connected();
        QVERIFY(session);
        const QString tree = remote(QStringLiteral("renamed while arriving/B"));
        QMap<QString, QByteArray> expected;
        // Four folders of ten files make forty entries, each with its own path as content, so a
        // file that arrives in the wrong folder shows in the comparison.
        for (int folder = 0; folder < 4; ++folder) {
            QVERIFY(QDir().mkpath(tree + QStringLiteral("/sub%1").arg(folder)));
            for (int i = 0; i < 10; ++i) {
                const QString relative = QStringLiteral("sub%1/%2.txt").arg(folder).arg(i);
                expected.insert(relative, "new " + relative.toUtf8());
                QVERIFY(TestFiles::write(tree + u'/' + relative, expected.value(relative)));
            }
        }
        QVERIFY(QFile::link(QStringLiteral("sub0"), tree + QStringLiteral("/link")));
        QVERIFY(m_peer.handOver(remote(QStringLiteral("renamed while arriving"))));
        QTemporaryDir local;
        const QString folder = local.filePath(QStringLiteral("Downloads"));
        QVERIFY(QDir().mkpath(folder + QStringLiteral("/B")));
        // The old folder has files of other names, so a merge of old and new would leave them
        // there and the final map would not match.
        for (int i = 0; i < 5; ++i)
            QVERIFY(TestFiles::write(folder + QStringLiteral("/B/old%1.txt").arg(i), "old"));
        // What the user agreed to replace, as it was read before the copy began.
        const LocalReplace::AnsweredItems answered{{QStringLiteral("B"), LocalReplace::read(folder + QStringLiteral("/B"))}};
        const QString renamed = local.filePath(QStringLiteral("Downloads (renamed)"));
        // Set up before the copy starts, with the old and the new name of the folder;
        // renamedOnce() tells below that the rename really took place, without which the rest
        // would prove nothing.
        const RenameAtMoment rename(QStringLiteral("arrived"), folder, renamed);
        const auto transfers = RemoteTransfers::create(session);

        const std::optional<TaskFailure> failure = taskFailure(transfers->copyToLocalFolder({tree}, folder, true, {}, answered));

        QVERIFY2(!failure, failure ? qPrintable(failure->message) : "");
        QVERIFY(rename.renamedOnce());
        // The old name must not come back: a path used again after the rename would create it
        // anew.
        QVERIFY(!QFileInfo::exists(folder));
        QCOMPARE(QDir(renamed).entryList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot),
                 QStringList{QStringLiteral("B")});
        QMap<QString, QByteArray> arrived;
        QDirIterator it(renamed + QStringLiteral("/B"), QDir::Files | QDir::Hidden, QDirIterator::Subdirectories);
        while (it.hasNext()) {
            const QString path = it.next();
            // Links are left out here and checked on their own below, so the map holds nothing but
            // files that were really copied.
            if (!it.fileInfo().isSymLink())
                arrived.insert(QDir(renamed + QStringLiteral("/B")).relativeFilePath(path), TestFiles::read(path));
        }
        QCOMPARE(arrived, expected);
        QCOMPARE(QFileInfo(renamed + QStringLiteral("/B/link")).symLinkTarget(), renamed + QStringLiteral("/B/sub0"));
        QVERIFY(LocalReplaceRecord::pendingIds().isEmpty());
    }

    void linksToFoldersOpenAsFoldersAndCopyAsLinks()
    {
        std::shared_ptr<SFTPSession> session = connected();
        QVERIFY(session);
        const QString folder = remote(QStringLiteral("links"));
        QVERIFY(QDir().mkpath(folder + QStringLiteral("/real dir")));
        QVERIFY(TestFiles::write(folder + QStringLiteral("/real dir/inside.txt"), "inside"));
        QVERIFY(TestFiles::write(folder + QStringLiteral("/a file.txt"), "file"));
        QVERIFY(QFile::link(QStringLiteral("real dir"), folder + QStringLiteral("/shortcut")));
        QVERIFY(QFile::link(QStringLiteral("a file.txt"), folder + QStringLiteral("/note link")));
        QVERIFY(QFile::link(QStringLiteral("nowhere"), folder + QStringLiteral("/dangling")));
        QVERIFY(m_peer.handOver(folder));
        // Listed once; the order, the marks and the item used further down all come from this one
        // answer.
        const QList<RemoteFileItem> items = QCoro::waitFor(session->listDirectory(folder, false));
        QStringList shown;
        for (const RemoteFileItem &item : items)
            shown << item.name + (item.opensAsFolder() ? QStringLiteral("/") : QString());
        // The slash stands for an item that opens as a folder. The link to a folder is sorted
        // among the folders, while the link to a file and the dangling one stand with the files.
        QCOMPARE(shown, (QStringList{"real dir/", "shortcut/", "a file.txt", "dangling", "note link"}));
        // Relies on the order just checked. The item is a link that leads to a folder and at the
        // same time no folder itself, which is what lets opening and copying treat it differently.
        const RemoteFileItem shortcut = items.at(1);
        QVERIFY(shortcut.isSymlink && shortcut.linksToFolder && !shortcut.isDirectory);

        // Listed through the link, the folder is the target's.
        QCOMPARE(names(QCoro::waitFor(session->listDirectory(shortcut.path, false))), QStringList{"inside.txt"});
        // Copied, it stays a link: nothing of the target comes along.
        QTemporaryDir local;
        const QString copy = local.filePath(QStringLiteral("shortcut"));
        const auto progress = [](qint64, qint64) {};
        const std::optional<TaskFailure> failure =
            taskFailure(session->download(shortcut.path, QUrl::fromLocalFile(copy), progress));
        QVERIFY2(!failure, failure ? qPrintable(failure->message) : "");
        QVERIFY(QFileInfo(copy).isSymLink());
        // The link keeps its relative target, which Qt resolves against the local folder. There is
        // no "real dir" there, so the copied link leads nowhere.
        QCOMPARE(QFile::symLinkTarget(copy), local.filePath(QStringLiteral("real dir")));
        QCOMPARE(QDir(local.path()).entryList(QDir::AllEntries | QDir::System | QDir::NoDotAndDotDot),
                 QStringList{"shortcut"});
    }

    void failedCommandsOnALiveServerKeepTheConnection()
    {
        std::shared_ptr<SFTPSession> session = connected();
        QVERIFY(session);
        // Remembered to show that a failed navigate leaves the session in the folder it was in.
        const QString before = session->currentPath();
        // The file name quotes ssh's own words; the connection is still fine.
        const std::optional<TaskFailure> failure =
            taskFailure(session->navigate(remote(QStringLiteral("broken pipe: connection reset")), false));
        QVERIFY(failure);
        QVERIFY2(failure->message.startsWith(QLatin1String("Command failed: ls: cannot access")),
                 qPrintable(failure->message));
        QCOMPARE(session->state(), ConnectionState::connected());
        QCOMPARE(session->currentPath(), before);

        // The server's user may not change a read-only folder: the refusal is
        // the remote program's own, the item stays and so does the connection.
        const QString locked = remote(QStringLiteral("read-only"));
        QVERIFY(QDir().mkpath(locked));
        QVERIFY(TestFiles::write(locked + QStringLiteral("/kept.txt"), "kept"));
        QVERIFY(m_peer.handOver(locked));
        // Deleting and renaming change the folder and not the file, so taking the write permission
        // from the folder makes both fail while the file stays readable.
        QVERIFY(QFile::setPermissions(locked, QFile::ReadOwner | QFile::ExeOwner));
        const std::optional<TaskFailure> deleteFailure =
            taskFailure(session->deleteItem(locked + QStringLiteral("/kept.txt"), false));
        const std::optional<TaskFailure> renameFailure = taskFailure(
            session->rename(locked + QStringLiteral("/kept.txt"), locked + QStringLiteral("/moved.txt"), false));
        // Given back before anything is checked: a failed check returns from the case and would
        // leave a folder behind that nobody can empty.
        QVERIFY(QFile::setPermissions(locked, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner));
        QVERIFY(deleteFailure && renameFailure);
        QVERIFY2(deleteFailure->message.startsWith(QLatin1String("Command failed: rm: cannot remove"))
                     && deleteFailure->message.contains(QLatin1String("Permission denied")),
                 qPrintable(deleteFailure->message));
        QVERIFY2(renameFailure->message.startsWith(QLatin1String("Command failed: mv: cannot move"))
                     && renameFailure->message.contains(QLatin1String("Permission denied")),
                 qPrintable(renameFailure->message));
        // Neither refused command may have done half its work: the file keeps its name and
        // content, and the new name does not exist.
        QCOMPARE(TestFiles::read(locked + QStringLiteral("/kept.txt")), QByteArray("kept"));
        QVERIFY(!QFileInfo::exists(locked + QStringLiteral("/moved.txt")));
        QCOMPARE(session->state(), ConnectionState::connected());
        QCoro::waitFor(session->deleteItem(locked, true));
    }

    void uploadsTheServerRefusesNameTheItemAndItsFolder()
    {
        std::shared_ptr<SFTPSession> session = connected();
        QVERIFY(session);
        const QString locked = remote(QStringLiteral("closed inbox"));
        QVERIFY(QDir().mkpath(locked));
        QVERIFY(m_peer.handOver(locked));
        // Without write permission on the folder no temporary can be made in it, so the refusal
        // comes before any of the file is there.
        QVERIFY(QFile::setPermissions(locked, QFile::ReadOwner | QFile::ExeOwner));
        QTemporaryDir local;
        const QString file = local.filePath(QStringLiteral("report.txt"));
        QVERIFY(TestFiles::write(file, "report"));
        const auto progress = [](qint64, qint64) {};
        const std::optional<TaskFailure> failure =
            taskFailure(session->upload(QUrl::fromLocalFile(file), locked + QStringLiteral("/report.txt"), progress));
        QVERIFY(QFile::setPermissions(locked, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner));
        QVERIFY(failure);
        // The reason is given in the user's terms, with the item and the folder by their plain
        // names, and not as the words of the remote program.
        QCOMPARE(failure->message, QStringLiteral("\u201Creport.txt\u201D couldn\u2019t be copied to \u201Cclosed inbox\u201D "
                                                  "because you don\u2019t have permission to write there."));
        QCOMPARE(failure->kind, ErrorKind::permission);
        QCOMPARE(QDir(locked).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot), QStringList());
        QCOMPARE(session->state(), ConnectionState::connected());

        // A replace writes beside the old item under a hidden name: the refusal still names the item.
        QVERIFY(QDir().mkpath(local.filePath(QStringLiteral("site"))));
        QVERIFY(TestFiles::write(local.filePath(QStringLiteral("site/index.html")), "new"));
        // Opened for a moment to put the old "site" into it, handed over again for the new item's
        // sake, and closed once more before the replace is tried.
        QVERIFY(QFile::setPermissions(locked, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner));
        QVERIFY(QDir().mkpath(locked + QStringLiteral("/site")));
        QVERIFY(m_peer.handOver(locked));
        QVERIFY(QFile::setPermissions(locked, QFile::ReadOwner | QFile::ExeOwner));
        const std::shared_ptr<RemoteTransfers> transfers = RemoteTransfers::create(session);
        // The transfer gets this listing as what is in the folder, so "site" is known there and
        // the upload becomes a replace.
        const QList<RemoteFileItem> listed = QCoro::waitFor(session->listDirectory(locked, true));
        const QList<QUrl> urls{QUrl::fromLocalFile(local.filePath(QStringLiteral("site")))};
        const std::optional<TaskFailure> replaceFailure = taskFailure(transfers->upload(urls, locked, listed, true));
        QVERIFY(QFile::setPermissions(locked, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner));
        QVERIFY(replaceFailure);
        QVERIFY2(replaceFailure->message.startsWith(QStringLiteral("\u201Csite\u201D couldn\u2019t be copied to \u201Cclosed inbox\u201D"))
                     && !replaceFailure->message.contains(QStringLiteral(".corvanthel-")),
                 qPrintable(replaceFailure->message));
        // The old folder is still in place under its name, and no hidden copy lies beside it.
        QCOMPARE(QDir(locked).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot), QStringList{QStringLiteral("site")});
    }

    // scp sends only files and folders: a folder holding a link to a folder
    // or a link that leads nowhere fails, and says which item and why.
    void aFolderUploadHoldingALinkItCantSendSaysWhy_data()
    {
        QTest::addColumn<QString>("target");
        QTest::addColumn<QString>("why");
        QTest::newRow("link to a folder") << QStringLiteral("d") << QStringLiteral("\u201Cto d\u201D is not a regular file.");
        QTest::newRow("dangling link") << QStringLiteral("nowhere")
                                       << QStringLiteral("\u201Cto d\u201D couldn\u2019t be read: No such file or directory.");
    }
    void aFolderUploadHoldingALinkItCantSendSaysWhy()
    {
        QFETCH(QString, target);
        std::shared_ptr<SFTPSession> session = connected();
        QVERIFY(session);
        QTemporaryDir local;
        const QString tree = local.filePath(QStringLiteral("tree"));
        // The folder d is there in both rows; only the target of the link differs, so nothing else
        // can be the reason for the two messages.
        QVERIFY(QDir().mkpath(tree + QStringLiteral("/d")));
        QVERIFY(TestFiles::write(tree + QStringLiteral("/a.txt"), "a"));
        QVERIFY(QFile::link(target, tree + QStringLiteral("/to d")));
        // Each row gets its own inbox, named after the row, so nothing left by one can disturb the
        // empty listing the other expects.
        const QString inbox = remote(QStringLiteral("link inbox ") + QString::fromLatin1(QTest::currentDataTag()));
        QVERIFY(QDir().mkpath(inbox));
        QVERIFY(m_peer.handOver(inbox));
        const std::optional<TaskFailure> failure =
            taskFailure(session->upload(QUrl::fromLocalFile(tree), inbox + QStringLiteral("/tree"), {}));
        QVERIFY(failure);
        QFETCH(QString, why);
        QCOMPARE(failure->message, QStringLiteral("\u201Ctree\u201D couldn\u2019t be copied to \u201C")
                                       + PathText::lastComponent(inbox) + QStringLiteral("\u201D: ") + why);
        // The upload fails as a whole: a.txt and d, which could have been sent, are not left there
        // as a part of the tree.
        QCOMPARE(QDir(inbox).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot), QStringList());
        QCOMPARE(session->state(), ConnectionState::connected());
    }

    // The first connection to a host makes ssh tell of the key it added;
    // a cut right after must still read as the lost connection it is, and
    // in the same words whenever it comes: ssh and scp each word it after
    // what they were doing then.
    void cutsOnAFirstConnectionSayTheConnectionWasLost_data()
    {
        QTest::addColumn<QString>("cut");
        QTest::newRow("command") << QStringLiteral("command");
        QTest::newRow("copy as it starts") << QStringLiteral("copy starting");
        QTest::newRow("copy while it sends") << QStringLiteral("copy sending");
    }

    void cutsOnAFirstConnectionSayTheConnectionWasLost()
    {
        QFETCH(QString, cut);
        // Two of the three rows cut a copy; they differ only in how far it has got.
        const bool copy = cut != u"command";
        QTemporaryDir folder;
        // Sets the complete list of options, so the file for known hosts is the one thing that
        // changes. With -F /dev/null no configuration of the user's has a say.
        const auto knownHostsIn = [](const QString &file) {
            SSHClient::setExtraOptions({QStringLiteral("-F"), QStringLiteral("/dev/null"), QStringLiteral("-o"),
                                        QStringLiteral("UserKnownHostsFile=") + file, QStringLiteral("-o"),
                                        QStringLiteral("GlobalKnownHostsFile=/dev/null"), QStringLiteral("-o"),
                                        QStringLiteral("IdentitiesOnly=yes")});
        };
        // The file does not exist yet, which makes the coming connect the first one to this host.
        const QString knownHosts = folder.filePath(QStringLiteral("known_hosts"));
        knownHostsIn(knownHosts);
        // The options hold for the whole program, so the shared server's known hosts come back on
        // each way out of the case, failed checks included.
        const auto restore = qScopeGuard([&] { knownHostsIn(m_peer.value("KNOWN_HOSTS")); });
        const QString big = folder.filePath(QStringLiteral("big.bin"));
        QVERIFY(ProcessWatch::writeHugeFile(big));
        const QString target = remote(QStringLiteral("cut uploads"));
        QVERIFY(QDir().mkpath(target));
        QVERIFY(m_peer.handOver(target));
        const auto removeTarget = qScopeGuard([&] { QDir(target).removeRecursively(); });
        const QString temporary = target + QStringLiteral("/.corvanthel-upload-cut");
        const QString started = target + QStringLiteral("/started");

        // A client of its own, so that killing its master leaves the shared session alone.
        SSHClient client(QStringLiteral("127.0.0.1"), m_peer.port(), m_peer.user(), m_peer.value("KEY"));
        const std::optional<TaskFailure> refused = taskFailure(client.connect(m_peer.value("KEY_PASSPHRASE"), {}));
        QVERIFY2(!refused, refused ? qPrintable(refused->message) : "");
        // ssh has written the server's key into the file, so this was a first connection and ssh
        // has had its word about the added key.
        QVERIFY(QFileInfo(knownHosts).size() > 0);

        // Says when it runs, so that the cut comes while it does.
        const QByteArray command = "touch -- '" + started.toUtf8() + "' && sleep 30";
        std::optional<TaskFailure> failure;
        bool ended = false;
        auto running = [&]() -> QCoro::Task<> {
            try {
                if (copy)
                    co_await client.upload(QUrl::fromLocalFile(big), target + QStringLiteral("/big.bin"), temporary);
                else
                    co_await client.runCommand(command);
            } catch (const AppError &error) {
                failure = TaskFailure{error.kind(), error.userMessage()};
            }
            ended = true;
        };
        QCoro::Task<> task = running();
        // Three moments for the cut: the marker file shows that the command runs on the server,
        // the process that scp has started, and bytes in the temporary that data is flowing. Each
        // wait also ends if the work fails early.
        if (cut == u"command")
            QTRY_VERIFY_WITH_TIMEOUT(QFileInfo::exists(started) || ended, 60'000);
        else if (cut == u"copy starting")
            QTRY_VERIFY_WITH_TIMEOUT(!scpProcesses(QStringLiteral("big.bin")).isEmpty() || ended, 60'000);
        else
            QTRY_VERIFY_WITH_TIMEOUT(QFileInfo(temporary).size() > 0 || ended, 60'000);
        QVERIFY(!ended);
        // The master carries the connection for ssh and scp alike, so its death cuts both at once.
        QVERIFY(::kill(pid_t(client.masterProcessId()), SIGKILL) == 0);
        QCoro::waitFor(std::move(task));
        QVERIFY(failure);
        // One text and one kind in all three rows, whatever ssh or scp printed as they went down.
        QCOMPARE(failure->message, QStringLiteral("Connection lost"));
        QCOMPARE(failure->kind, ErrorKind::disconnected);
        QCoro::waitFor(client.disconnect());
    }

    void killedMasterIsLostThenReconnectKeepsTheFolder()
    {
        std::shared_ptr<SFTPSession> session = connected();
        QVERIFY(session);
        const QString kept = remote(QStringLiteral("listed after the reconnect"));
        QVERIFY(TestFiles::write(kept, "kept"));
        QVERIFY(m_peer.handOver(kept));
        QCoro::waitFor(session->navigate(remoteRoot(), false));
        // Read while the client is there: the session drops it as soon as the loss is noticed.
        const qint64 master = session->sshClient()->masterProcessId();
        QVERIFY(master > 0);
        ::kill(pid_t(master), SIGKILL);
        // Nobody asks the session for anything after the kill, so it has to notice the end of its
        // master by itself.
        QTRY_COMPARE(session->state(), ConnectionState::error(QStringLiteral("Connection lost")));
        QVERIFY(!session->hasClient());
        QVERIFY(loggedText().contains(QStringLiteral("Lost connection to Test server")));
        // Without a client the listing is refused at once, and not left to wait for a connection
        // that nobody is opening.
        const std::optional<TaskFailure> refused = taskFailure(session->listDirectory(remoteRoot(), false));
        QVERIFY(refused);
        QCOMPARE(refused->message, QStringLiteral("Not connected to server"));

        // Two panes asking at once share one reconnect.
        auto both = [&]() -> QCoro::Task<> {
            // Both calls are made before either is awaited, so the second finds the first
            // reconnect under way.
            auto a = session->reconnect();
            auto b = session->reconnect();
            co_await std::move(a);
            co_await std::move(b);
        };
        QCoro::waitFor(both());
        QCOMPARE(session->state(), ConnectionState::connected());
        // The reconnect keeps the folder the pane was in, unlike a disconnect, which sets it back
        // to the root.
        QCOMPARE(session->currentPath(), remoteRoot());
        QVERIFY(names(QCoro::waitFor(session->listDirectory(remoteRoot(), false))).contains(QStringLiteral("listed after the reconnect")));
        QFile::remove(kept);
    }

    void disconnectEndsTheMasterAndItsSocket()
    {
        std::shared_ptr<SFTPSession> session = connected();
        QVERIFY(session);
        // Kept as text because the client is gone after the disconnect, and the check that the
        // socket went with it needs the path.
        const QString socket = session->sshClient()->socketPath();
        QVERIFY(QFileInfo::exists(socket));
        QVERIFY(socket.startsWith(SSHRuntime::runtimeFolder()));
        QCoro::waitFor(m_manager.disconnect(m_connection->uuid()));
        QCOMPARE(session->state(), ConnectionState::disconnected());
        QCOMPARE(session->currentPath(), QStringLiteral("/"));
        QVERIFY(!QFileInfo::exists(socket));
        QCOMPARE(m_manager.state(m_connection->uuid()), ConnectionState::disconnected());
        // A closed session is not handed out any longer, so a caller cannot get hold of a backend
        // without a connection.
        QVERIFY(!m_manager.openBackend(m_connection->uuid()));
    }

    void refusedConnectionsSayWhy_data()
    {
        QTest::addColumn<bool>("wrongPassphrase");
        QTest::addColumn<bool>("closedPort");
        QTest::addColumn<bool>("unknownKey");
        QTest::addColumn<QString>("message");
        // ssh's own last word, not a text that hides it; a passphrase that
        // never unlocked the key is told apart from a key the server refuses.
        QTest::newRow("wrong passphrase") << true << false << false
                                         << QStringLiteral("Authentication failed: the passphrase of this connection's key is wrong");
        QTest::newRow("key the server refuses") << false << false << true
                                                << QStringLiteral("Connection failed: %1@127.0.0.1: Permission denied (publickey).");
        QTest::newRow("nobody listening") << false << true << false
                                          << QStringLiteral("Connection failed: ssh: connect to host 127.0.0.1 port 1: Connection refused");
    }

    void refusedConnectionsSayWhy()
    {
        QFETCH(bool, wrongPassphrase);
        QFETCH(bool, closedPort);
        QFETCH(bool, unknownKey);
        QFETCH(QString, message);
        if (message.contains(QLatin1String("%1")))
            message = message.arg(m_peer.user());
        QTemporaryDir keys;
        // The second key pair. Its passphrase has to open it, so none of the three rows can
        // succeed through a key that an earlier case gave to the agent.
        QString key = m_peer.value("KEY2");
        if (unknownKey) {
            // A new key with the same passphrase as the second one: it can be unlocked, so the
            // server is left as the only one to refuse it.
            key = keys.filePath(QStringLiteral("unknown"));
            QCOMPARE(QProcess::execute(QStringLiteral("/usr/bin/ssh-keygen"),
                                       {QStringLiteral("-q"), QStringLiteral("-t"), QStringLiteral("ed25519"), QStringLiteral("-N"),
                                        m_peer.value("KEY2_PASSPHRASE"), QStringLiteral("-f"), key}),
                     0);
        }
        // The second key has never been loaded, so only its passphrase can open it.
        std::unique_ptr<SFTPConnection> connection =
            makeConnection(QStringLiteral("Refused"), key,
                           wrongPassphrase ? QStringLiteral("not the passphrase") : m_peer.value("KEY2_PASSPHRASE"),
                           closedPort ? 1 : m_peer.port());
        auto connect = [&]() -> QCoro::Task<> { co_await m_manager.connectSession(connection.get()); };
        const std::optional<TaskFailure> failure = taskFailure(connect());
        QVERIFY(failure);
        QCOMPARE(failure->message, message);
        // The state has the same text as the error thrown, so a pane that shows the state and a
        // caller that catches the error say the same.
        QCOMPARE(m_manager.state(connection->uuid()), ConnectionState::error(message));
        // The failed master is not left running.
        QVERIFY(!m_manager.session(connection->uuid())->hasClient());
    }

    void missingPiecesAreNamed_data()
    {
        QTest::addColumn<bool>("keyFileGone");
        QTest::addColumn<QString>("message");
        QTest::newRow("passphrase not in the keychain")
            << false << QStringLiteral("Authentication failed: the keychain holds no passphrase for this connection's key");
        QTest::newRow("key file gone") << true << QStringLiteral("Authentication failed: the key file \u201C%1\u201D is missing");
    }

    void missingPiecesAreNamed()
    {
        QFETCH(bool, keyFileGone);
        QFETCH(QString, message);
        QTemporaryDir keys;
        const QString key = keyFileGone ? keys.filePath(QStringLiteral("id_gone")) : m_peer.value("KEY2");
        // Made directly and not with makeConnection, which would save a passphrase: in the first
        // row the keychain has to be without one.
        SFTPConnection connection(QStringLiteral("Missing piece"), QStringLiteral("127.0.0.1"), m_peer.port(),
                                  m_peer.user(), key);
        // The passphrase is there when the key is not: the key file is what is missing.
        if (keyFileGone)
            ConnectionKeychain::save(m_peer.value("KEY2_PASSPHRASE"), connection.passphraseKeychainAccount());
        auto connect = [&]() -> QCoro::Task<> { co_await m_manager.connectSession(&connection); };
        const std::optional<TaskFailure> failure = taskFailure(connect());
        QVERIFY(failure);
        // Only one of the two texts has a place for the path; arg() on the other would make Qt
        // warn of a missing marker.
        QCOMPARE(failure->message, message.contains(QLatin1String("%1")) ? message.arg(key) : message);
    }

    void failedConnectsLeaveNoMaster_data()
    {
        QTest::addColumn<bool>("silentServer");
        QTest::addColumn<QString>("message");
        QTest::newRow("wrong passphrase") << false << QStringLiteral("Authentication failed: the passphrase of this connection's key is wrong");
        QTest::newRow("server never answers") << true << QStringLiteral("Connection failed: Connection timeout");
    }

    void failedConnectsLeaveNoMaster()
    {
        QFETCH(bool, silentServer);
        QFETCH(QString, message);
        if (message.contains(QLatin1String("%1")))
            message = message.arg(m_peer.user());
        // Takes the connection and never says a word, as a hung server does.
        QTcpServer silent;
        // Listens on a free port of this machine and has no code to take or answer a connection,
        // so ssh connects and then waits for a greeting that does not come.
        QVERIFY(silent.listen(QHostAddress::LocalHost));
        SSHClient client(QStringLiteral("127.0.0.1"), silentServer ? silent.serverPort() : m_peer.port(), m_peer.user(),
                         m_peer.value(silentServer ? "KEY" : "KEY2"));
        if (silentServer) {
            // Shortens the wait for the master, so the row for the silent server ends soon instead
            // of taking the full connect time.
            client.setMasterChecksForTesting(5);
        } else {
            // An earlier case may have loaded the key: then the agent, not the
            // passphrase, would open it.
            QProcess forget;
            // ssh-add has to talk to the agent the client uses, and the environment of the runtime
            // names it.
            forget.setProcessEnvironment(QCoro::waitFor(SSHRuntime::environment()));
            forget.start(QStringLiteral("/usr/bin/ssh-add"), {QStringLiteral("-d"), QStringLiteral("--"), m_peer.value("KEY2")});
            // Only the end is checked and not the exit code: ssh-add reports a failure when the
            // key was never loaded, which suits the case just as well.
            QVERIFY(forget.waitForFinished(TestWaits::limit));
        }
        const QString passphrase = silentServer ? m_peer.value("KEY_PASSPHRASE") : QStringLiteral("not the passphrase");
        const std::optional<TaskFailure> failure = taskFailure(client.connect(passphrase, {}));
        QVERIFY(failure);
        QCOMPARE(failure->message, message);
        // The client still exists, so only the failed connect itself can
        // have ended its master.
        const QString socket = client.socketPath();
        // The path is the pattern for pgrep below, and an empty pattern would match every process.
        // With a path, exit code 1 means that no process names this socket any more.
        QVERIFY(!socket.isEmpty());
        QVERIFY(!client.isMasterRunning());
        // Stopped without the GUI thread waiting for it: it ends a moment later.
        QTRY_COMPARE(QProcess::execute(QStringLiteral("/usr/bin/pgrep"),
                                       {QStringLiteral("-f"), QStringLiteral("--"), QRegularExpression::escape(socket)}),
                     1);
        QVERIFY(!QFileInfo::exists(socket));
    }

    // A key the agent never took is told as that, not as a key the server
    // refused: here the user's agent that SSH_AUTH_SOCK names is not running.
    void aKeyTheAgentNeverTookSaysWhy()
    {
        // Once it runs, the agent of our own serves instead of the user's.
        SSHRuntime::stopOwnAgent();
        // Points to a socket that does not exist. Our own agent was stopped just before, so it
        // cannot answer in its place.
        qputenv("SSH_AUTH_SOCK", QFile::encodeName(QDir::homePath() + QStringLiteral("/no-agent")));
        // Puts back the state initTestCase made, with no agent of the user's, so the cases after
        // this one get an agent of their own again.
        const auto ownAgentAgain = qScopeGuard([] { qunsetenv("SSH_AUTH_SOCK"); });
        // The agent that may have held this key is gone, so the passphrase alone opens it and the
        // key then has to be handed to an agent that is not there.
        SSHClient client(QStringLiteral("127.0.0.1"), m_peer.port(), m_peer.user(), m_peer.value("KEY2"));
        const std::optional<TaskFailure> failure = taskFailure(client.connect(m_peer.value("KEY2_PASSPHRASE"), {}));
        QVERIFY(failure);
        QCOMPARE(failure->message, QStringLiteral("Authentication failed: the key could not be given to the SSH agent "
                                                  "(Error connecting to agent: No such file or directory)"));
    }

    // The agent of our own starts late on a busy machine: every connect
    // meanwhile waits for it, none starts another, and each key reaches it.
    void connectsWaitForAnAgentThatStartsLate()
    {
        SSHRuntime::stopOwnAgent();
        // The task runs at once up to its first wait and has started the agent by then. It is
        // awaited only later, when the agent has been let go on.
        QCoro::Task<QProcessEnvironment> waiting = SSHRuntime::environment();
        pid_t agent = 0;
        // The agent runs as a child process of this program and its process object as a direct
        // child of the application, which is where its process id can be had before the agent
        // answers.
        for (const QProcess *process : QCoreApplication::instance()->findChildren<QProcess *>(Qt::FindDirectChildrenOnly)) {
            if (process->program() == QLatin1String("/usr/bin/ssh-agent") && process->state() != QProcess::NotRunning)
                agent = pid_t(process->processId());
        }
        QVERIFY(agent > 0);
        // Held before it can listen, for longer than a start takes.
        QCOMPARE(::kill(agent, SIGSTOP), 0);
        // A stopped process would stay for good if a check failed before it is resumed; a second
        // SIGCONT to a running one does no harm.
        const auto resume = qScopeGuard([agent] { ::kill(agent, SIGCONT); });
        SSHClient first(QStringLiteral("127.0.0.1"), m_peer.port(), m_peer.user(), m_peer.value("KEY"));
        SSHClient second(QStringLiteral("127.0.0.1"), m_peer.port(), m_peer.user(), m_peer.value("KEY"));
        const QString passphrase = m_peer.value("KEY_PASSPHRASE");
        QString socket;
        auto connectBoth = [&]() -> QCoro::Task<> {
            auto a = first.connect(passphrase, {});
            auto b = second.connect(passphrase, {});
            // The event loop runs on during these seconds, so both connects get as far as waiting
            // for the agent, and a time limit that is too short would show as a failure.
            co_await QCoro::sleepFor(5s);
            ::kill(agent, SIGCONT);
            const QProcessEnvironment environment = co_await std::move(waiting);
            socket = environment.value(QStringLiteral("SSH_AUTH_SOCK"));
            co_await std::move(a);
            co_await std::move(b);
        };
        const std::optional<TaskFailure> failure = taskFailure(connectBoth());
        QVERIFY2(!failure, failure ? qPrintable(failure->message) : "");
        // The connects were not given up on and no second agent took over: the socket is the one
        // of the instance's own folder.
        QCOMPARE(socket, SSHRuntime::instanceFolder() + QStringLiteral("/agent"));
        QVERIFY(first.isMasterRunning() && second.isMasterRunning());
        QCoro::waitFor(first.disconnect());
        QCoro::waitFor(second.disconnect());
    }

    // Killed (kill -9) during a copy: every ssh process the program started,
    // its master, scp and agent among them, ends with it instead of running
    // on for good.
    void aCrashDuringACopyTakesItsSshProcessesAlong()
    {
        const QString source = QDir::homePath() + QStringLiteral("/crash-source.bin");
        QVERIFY(writeHugeFile(source));
        const auto removeSource = qScopeGuard([&source] { QFile::remove(source); });
        // The copy runs in a program of its own, because the program that started ssh is the one
        // that has to be killed, and that cannot be the test.
        QProcess probe;
        // Its errors go to the test's own output, while its standard output stays readable here
        // for the line that says the copy has begun.
        probe.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        QStringList arguments = {QString::number(m_peer.port()), m_peer.user(), m_peer.value("KEY"),
                                 m_peer.value("KEY_PASSPHRASE"), source, remote(QStringLiteral("crash copy.bin"))};
        // The same options as here, among them the known hosts file, so the other program reaches
        // the same server in the same way.
        arguments += m_peer.clientOptions();
        probe.start(QStringLiteral(CRASHING_COPY_PROBE), arguments);
        QVERIFY(probe.waitForStarted(TestWaits::limit));
        // Either the line has come or the program has ended without it; in the second case the
        // comparison below fails at once.
        QTRY_VERIFY(probe.canReadLine() || probe.state() == QProcess::NotRunning);
        QCOMPARE(probe.readLine(), QByteArray("copying\n"));
        const pid_t probeId = pid_t(probe.processId());
        const auto copying = [](const QList<pid_t> &tree) {
            return std::any_of(tree.cbegin(), tree.cend(),
                               [](pid_t pid) { return commandLine(pid).startsWith(QLatin1String("/usr/bin/scp ")); });
        };
        QList<pid_t> tree;
        // The comma takes a new picture of the processes at each try and then looks for scp in it,
        // so tree ends as the picture in which the copy was seen.
        QTRY_VERIFY((tree = processTree(probeId), copying(tree)));
        // Leaves only what the program started; its own end is waited for separately.
        tree.removeOne(probeId);
        // Should any outlive the test, they end here rather than copy on.
        const auto endLeftovers = qScopeGuard([&tree] {
            for (const pid_t pid : std::as_const(tree))
                if (!hasEnded(pid))
                    ::kill(pid, SIGKILL);
        });
        QStringList started;
        for (const pid_t pid : std::as_const(tree))
            started << commandLine(pid);
        // The blank after the program keeps "/usr/bin/ssh" from matching the line of
        // "/usr/bin/ssh-agent", so each of the two has to be there by itself.
        const auto startedAny = [&started](const QString &program) {
            return std::any_of(started.cbegin(), started.cend(),
                               [&program](const QString &line) { return line.startsWith(program + u' '); });
        };
        QVERIFY2(startedAny(QStringLiteral("/usr/bin/ssh")) && startedAny(QStringLiteral("/usr/bin/ssh-agent")),
                 qPrintable(started.join(u'\n')));

        QCOMPARE(::kill(probeId, SIGKILL), 0);
        // Also reaps the killed program, whose processes are looked at next.
        QVERIFY(probe.waitForFinished(TestWaits::limit));
        // Gives the command lines of those still alive, so a failing comparison prints which
        // program stayed behind.
        const auto running = [&tree] {
            QStringList lines;
            for (const pid_t pid : std::as_const(tree))
                if (!hasEnded(pid))
                    lines << commandLine(pid);
            return lines;
        };
        QTRY_COMPARE(running(), QStringList());
        QFile::remove(remote(QStringLiteral("crash copy.bin.part")));
    }

    void copiesThroughAnIPv6Address()
    {
        // Whether the server could listen on ::1 depends on the machine, so without it the case is
        // skipped and not failed.
        if (m_peer.value("IPV6") != QLatin1String("yes"))
            QSKIP("the test server could not listen on ::1");
        std::unique_ptr<SFTPConnection> connection = makeConnection(
            QStringLiteral("IPv6"), m_peer.value("KEY"), m_peer.value("KEY_PASSPHRASE"), m_peer.port());
        // An IPv6 address has colons in it, and scp takes the first colon as the end of the host's
        // name unless the address stands in brackets. ssh needs no brackets, so connecting alone
        // would not show a mistake here.
        connection->setServer(QStringLiteral("::1"));
        std::shared_ptr<SFTPSession> session;
        auto connect = [&]() -> QCoro::Task<> { session = co_await m_manager.connectSession(connection.get()); };
        const std::optional<TaskFailure> failure = taskFailure(connect());
        QVERIFY2(!failure, failure ? qPrintable(failure->message) : "");
        QTemporaryDir local;
        QVERIFY(TestFiles::write(local.filePath(QStringLiteral("v6.txt")), "over IPv6"));
        const QString uploaded = remote(QStringLiteral("v6 copy.txt"));
        const auto progress = [](qint64, qint64) {};
        QCoro::waitFor(session->upload(QUrl::fromLocalFile(local.filePath(QStringLiteral("v6.txt"))), uploaded, progress));
        QCOMPARE(TestFiles::read(uploaded), QByteArray("over IPv6"));
        QCoro::waitFor(session->download(uploaded, QUrl::fromLocalFile(local.filePath(QStringLiteral("back.txt"))), progress));
        QCOMPARE(TestFiles::read(local.filePath(QStringLiteral("back.txt"))), QByteArray("over IPv6"));
        QCoro::waitFor(m_manager.disconnect(connection->uuid()));
    }

    void launchCleanUpEndsOnlyDeadInstances()
    {
        // The runtime folder is shared with every other run on this machine,
        // so the stand-ins are named after this process: a run beside this
        // one must never clear or sweep them as its own.
        const QString runtime = SSHRuntime::runtimeFolder();
        // Both folders begin like those of real instances, so the sweep looks at them; the process
        // id in the name keeps them apart from those of a test running beside this one.
        const QString stem = runtime + QStringLiteral("/corvanthel-ssh-") + QString::number(::getpid());
        const QString dead = stem + QStringLiteral("-stale");
        const QString live = stem + QStringLiteral("-running");
        // The runtime folder outlives test runs: start clean, end clean.
        const auto clear = [&] {
            for (const QString &folder : {dead, live}) {
                QDir(folder).removeRecursively();
                QFile::remove(folder + QStringLiteral(".lock"));
            }
        };
        // Clears once by hand and again on leaving, so a run that was broken off cannot disturb
        // this one and a failed check leaves nothing for the next.
        clear();
        const auto cleared = qScopeGuard(clear);
        // The live instance holds its lock before its folder exists, as a
        // running Corvanthel does: a sweep of another program starting
        // meanwhile must not take it for a dead one.
        QProcess holder;
        // flock takes the lock and keeps it while its sleep runs, so another process holds it, as
        // with a real second instance. The 60 seconds are more than the case needs.
        holder.start(QStringLiteral("/usr/bin/flock"), {live + QStringLiteral(".lock"), QStringLiteral("sleep"), QStringLiteral("60")});
        QVERIFY(holder.waitForStarted());
        // Tries for a shared lock without waiting: it is refused exactly while another holds the
        // exclusive one. If the try succeeds, closing the descriptor gives the lock back at once,
        // so asking does not itself hold it. A lock file not yet made counts as not held.
        const auto lockIsHeld = [&live] {
            const int fd = ::open(QFile::encodeName(live + QStringLiteral(".lock")).constData(), O_RDONLY | O_CLOEXEC);
            if (fd < 0)
                return false;
            const bool held = ::flock(fd, LOCK_SH | LOCK_NB) != 0;
            ::close(fd);
            return held;
        };
        QTRY_VERIFY(lockIsHeld());
        // The dead stand-in is held too until its agent listens: another
        // instance starting meanwhile sweeps what it finds unlocked, and
        // would take the folder before the agent could bind in it.
        int deadLock = ::open(QFile::encodeName(dead + QStringLiteral(".lock")).constData(),
                              O_RDWR | O_CREAT | O_CLOEXEC, 0600);
        // The lock belongs to this open descriptor, so it lasts until the descriptor is closed,
        // which the case does when the instance is to count as dead.
        QVERIFY(deadLock >= 0 && ::flock(deadLock, LOCK_EX | LOCK_NB) == 0);
        const auto deadLockGone = qScopeGuard([&deadLock] {
            if (deadLock >= 0)
                ::close(deadLock);
        });
        QVERIFY(QDir().mkpath(dead));
        QVERIFY(QDir().mkpath(live));
        // Stand-ins for what instances leave running: each names its folder.
        QProcess deadAgent;
        // With -D the agent stays in the foreground, so it remains the process started here and
        // its end can be waited for; -a puts its socket, and so the folder's name, into the
        // command line.
        deadAgent.start(QStringLiteral("/usr/bin/ssh-agent"), {QStringLiteral("-D"), QStringLiteral("-a"), dead + QStringLiteral("/agent")});
        QProcess liveAgent;
        liveAgent.start(QStringLiteral("/usr/bin/ssh-agent"), {QStringLiteral("-D"), QStringLiteral("-a"), live + QStringLiteral("/agent")});
        QVERIFY(deadAgent.waitForStarted() && liveAgent.waitForStarted());
        QTRY_VERIFY(QFileInfo::exists(dead + QStringLiteral("/agent")) && QFileInfo::exists(live + QStringLiteral("/agent")));
        // The instance dies: a sweep, ours or another's, may take it now.
        ::close(deadLock);
        // The guard above would otherwise close this number a second time, and by then it could
        // belong to another open file.
        deadLock = -1;

        SSHClient::killStaleMasters();

        // The sweep has ended the agent itself and not just removed its folder; a left-over agent
        // would make this wait run out.
        QVERIFY(deadAgent.waitForFinished(TestWaits::limit));
        QVERIFY(!QFileInfo::exists(dead));
        QCOMPARE(liveAgent.state(), QProcess::Running);
        QVERIFY(QFileInfo::exists(live + QStringLiteral("/agent")));
        QVERIFY(QFileInfo::exists(SSHRuntime::instanceFolder())); // this instance's own folder stays
        liveAgent.terminate();
        holder.kill();
        liveAgent.waitForFinished();
        holder.waitForFinished();
    }

    // An edit saved through the sheets' flow: the last use and the edit reach
    // the store, and only a change of how the server is reached closes the
    // open session, so the next connect uses the new details.
    void savedEditsCloseTheSessionTheyChange()
    {
        ModelContainer container(QDir::homePath() + QStringLiteral("/store-edits.sqlite"));
        ModelContext context(container);
        // The context owns the record from here on; the pointer stays in use for the connect and
        // the edits below.
        SFTPConnection *connection = context.insert(makeConnection(
            QStringLiteral("Stored server"), m_peer.value("KEY"), m_peer.value("KEY_PASSPHRASE"), m_peer.port()));
        context.save();
        // A manager of its own, so the count of open sessions is about this connection alone; it
        // is shared because the registry is given it as well.
        auto manager = std::make_shared<ConnectionManager>();
        // The save is not told about any manager: it finds the open session through the registry,
        // so the manager has to be entered before an edit.
        RemoteConnectionRegistry::shared().addManager(manager);
        std::shared_ptr<SFTPSession> session;
        auto connect = [&]() -> QCoro::Task<> { session = co_await manager->connectSession(connection); };
        const std::optional<TaskFailure> failure = taskFailure(connect());
        QVERIFY2(!failure, failure ? qPrintable(failure->message) : "");
        // A second context reads the store anew, so the last use has been written and is not just
        // set on the record in memory.
        QVERIFY(ModelContext(container).fetch<SFTPConnection>().first()->lastUsedAt());

        const QString passphrase = m_peer.value("KEY_PASSPHRASE");
        // Builds an edit as a sheet would: the record, the typed name, a function that puts the
        // other fields into the record, and the passphrase with the account it is kept under. The
        // passphrase is the old one each time, so name and port are all that can differ.
        auto saveEdit = [&](const QString &name, qint64 port) {
            ConnectionEditing::Edit edit;
            edit.kind = ConnectionType::sftp;
            edit.existing = connection;
            edit.typedName = name;
            edit.apply = [port](ConnectionModel &record) { static_cast<SFTPConnection &>(record).setPort(port); };
            edit.secret = passphrase;
            edit.secretAccount = [](const ConnectionModel &record) {
                return static_cast<const SFTPConnection &>(record).passphraseKeychainAccount();
            };
            edit.logDetail = [](const ConnectionModel &) { return QString(); };
            return QCoro::waitFor(ConnectionEditing::save(&context, std::move(edit), nullptr));
        };
        // Name alone: the port is set to the value it had, so the edit touches the record but not
        // how the server is reached, and the session stays.
        QVERIFY(saveEdit(QStringLiteral("Renamed server"), m_peer.port()));
        QCOMPARE(session->state(), ConnectionState::connected());
        QCOMPARE(manager->openSessionCount(), 1);

        // The port is one higher and nothing else changes. Nobody has to listen there, since the
        // save only closes the session and the case does not connect again.
        QVERIFY(saveEdit(QStringLiteral("Renamed server"), m_peer.port() + 1));
        QCOMPARE(session->state(), ConnectionState::disconnected());
        QCOMPARE(manager->openSessionCount(), 0);
        QCOMPARE(ModelContext(container).fetch<SFTPConnection>().first()->port(), qint64(m_peer.port() + 1));
        // The registry lives as long as the program, so the manager of this case is taken out of
        // it again.
        RemoteConnectionRegistry::shared().resetForTesting();
        ConnectionKeychain::remove(connection->passphraseKeychainAccount());
    }
};

// The class with Q_OBJECT is declared in this source file and not in a header, so the code moc
// makes for it is included here, after the class.
CORVANTHEL_TEST_MAIN_CORE(SFTPSessionTest)
#include "tst_sftp_session.moc"
