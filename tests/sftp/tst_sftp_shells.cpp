#include "../remote/CuttingBackend.h"
#include "RawFiles.h"
#include "SSHPeer.h"
#include "ScriptedAlertPresenter.h"
#include "TaskFailure.h"
#include "TestHome.h"

#include "models/SFTPConnection.h"
#include "platform/NativePath.h"
#include "platform/TerminalLauncher.h"
#include "platform/UserDefaults.h"
#include "services/local/FileCopier.h"
#include "services/remote/ConnectionKeychain.h"
#include "services/remote/ReplaceJournal.h"
#include "services/remote/ReplaceRecovery.h"
#include "services/remote/StagedReplace.h"
#include "services/sftp/ConnectionManager.h"
#include "services/sftp/SFTPTools.h"
#include "services/sftp/SFTPSession.h"
#include "services/sftp/SSHRuntime.h"

#include <QDirIterator>
#include <QStandardPaths>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTemporaryDir>
#include <QUuid>

#include <memory>

#include <dirent.h>
#include <fcntl.h>
#include <grp.h>
#include <pwd.h>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// Names each login shell, a glob or a careless parser would get wrong; a
// command that ran would leave a file whose name starts with PWNED.
const QList<QByteArray> hostileNames = {
    "it's \"q\"",
    "$(touch PWNED1)",
    "`touch PWNED2`",
    "a\\ ; touch PWNED3 ; echo \\",
    "x;touch PWNED4;#",
    "(touch PWNED5)",
    "new\nline",
    "-rf",
    " lead",
    "trail ",
    "{a,b}~!1",
    "$HOME %s *",
    RawFiles::notUtf8Name,
    RawFiles::lookAlikeName,
};

QString text(const QByteArray &bytes)
{
    return NativePath::decode(bytes);
}

QString shown(const QByteArray &bytes)
{
    return NativePath::displayText(text(bytes));
}

// Files whose names say a command ran, anywhere below the folders.
QStringList traces(const QStringList &folders)
{
    QStringList found;
    for (const QString &folder : folders) {
        QDirIterator it(folder, QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot,
                        QDirIterator::Subdirectories);
        while (it.hasNext()) {
            const QString path = it.next();
            if (it.fileName().startsWith(QLatin1String("PWNED")))
                found << path;
        }
    }
    return found;
}

// A program that writes an executable script and says where it is.
QString writeScript(const QString &path, const QByteArray &text)
{
    ::unlink(NativePath::encode(path).constData());
    if (!RawFiles::write(NativePath::encode(path), text)
        || !QFile::setPermissions(path, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner))
        return {};
    return path;
}

// Every item below root by its path: "d" for a folder, "l " and the target
// for a link, "f " and the content for a file; bytes as they are.
QMap<QByteArray, QByteArray> rawTree(const QByteArray &root, const QByteArray &below = {})
{
    QMap<QByteArray, QByteArray> items;
    DIR *folder = ::opendir((root + below).constData());
    if (!folder)
        return items;
    while (const dirent *entry = ::readdir(folder)) {
        const QByteArray name(entry->d_name);
        if (name == "." || name == "..")
            continue;
        const QByteArray path = below + '/' + name;
        struct stat info;
        if (::lstat((root + path).constData(), &info) != 0)
            continue;
        if (S_ISLNK(info.st_mode)) {
            char target[4096];
            const ssize_t size = ::readlink((root + path).constData(), target, sizeof target);
            items.insert(path, "l " + QByteArray(target, size < 0 ? 0 : size));
        } else if (S_ISDIR(info.st_mode)) {
            items.insert(path, "d");
            items.insert(rawTree(root, path));
        } else {
            items.insert(path, "f " + RawFiles::read(root + path));
        }
    }
    ::closedir(folder);
    return items;
}

const QStringList wantedShells = {QStringLiteral("dash"), QStringLiteral("bash"), QStringLiteral("fish"),
                                  QStringLiteral("tcsh")};
// Logins of the peer that find busybox's tools first, or an "ls" that knows
// BSD's options and none of GNU's long ones.
const QStringList dialects = {QStringLiteral("busybox"), QStringLiteral("bsd")};

} // namespace

// Every remote command against accounts whose login shells read command
// lines differently (dash, bash, fish, tcsh), over names that a shell
// would take for syntax: each command acts on exactly the named item, and
// nothing in a name is ever run.
class SFTPShellsTest : public QObject
{
    Q_OBJECT

    SSHPeer m_peer;
    ConnectionManager m_manager;
    std::vector<std::unique_ptr<SFTPConnection>> m_connections;

    std::shared_ptr<SFTPSession> connectAs(const QString &user)
    {
        auto connection = std::make_unique<SFTPConnection>(user, QStringLiteral("127.0.0.1"), m_peer.port(), user,
                                                           m_peer.value("KEY"));
        ConnectionKeychain::save(m_peer.value("KEY_PASSPHRASE"), connection->passphraseKeychainAccount());
        std::shared_ptr<SFTPSession> session;
        auto connect = [&]() -> QCoro::Task<> { session = co_await m_manager.connectSession(connection.get()); };
        const std::optional<TaskFailure> failure = taskFailure(connect());
        if (failure)
            qWarning().noquote() << "connect failed:" << failure->message;
        m_connections.push_back(std::move(connection));
        return session;
    }

    // The entries of folder, hidden ones left out; nothing, with why said,
    // where the listing failed.
    static std::optional<QList<RemoteFileItem>> listed(SFTPSession &session, const QByteArray &folder)
    {
        QList<RemoteFileItem> items;
        auto list = [&]() -> QCoro::Task<> { items = co_await session.listDirectory(text(folder), false); };
        if (const std::optional<TaskFailure> failure = taskFailure(list())) {
            qWarning().noquote() << "the listing failed:" << failure->message;
            return std::nullopt;
        }
        return items;
    }

    // The GNU login (dash) and those whose tools are busybox's or BSD's.
    static void addGnuAndDialects()
    {
        QTest::addColumn<QString>("shell");
        QTest::newRow("gnu") << QStringLiteral("dash");
        for (const QString &dialect : dialects)
            QTest::newRow(qPrintable(dialect)) << dialect;
    }

private Q_SLOTS:
    void initTestCase()
    {
        qunsetenv("SSH_AUTH_SOCK");
        QVERIFY2(m_peer.start(), "the OpenSSH test server must start");
    }

    void cleanupTestCase()
    {
        QCoro::waitFor(m_manager.disconnectAll());
        SSHRuntime::stopOwnAgent();
        m_peer.stop();
    }

    // The server of these tests must answer on 127.0.0.1 at the port it
    // reports: another program listening there first (tests start servers on
    // any free port all the time) once left it serving ::1 alone, and every
    // connect was refused.
    void thePeerReportsOnlyAPortItServes()
    {
        QTcpServer taken;
        QVERIFY(taken.listen(QHostAddress::LocalHost));
        QTcpServer probe;
        QVERIFY(probe.listen(QHostAddress::LocalHost));
        const quint16 free = probe.serverPort();
        probe.close();

        const QString folder = QDir::tempPath() + QStringLiteral("/corvanthel-sshd-taken-")
            + QString::number(QCoreApplication::applicationPid());
        QProcess peer;
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        environment.insert(QStringLiteral("CORVANTHEL_SSHD_PORTS"),
                           QString::number(taken.serverPort()) + u' ' + QString::number(free));
        peer.setProcessEnvironment(environment);
        peer.start(QStringLiteral(CORVANTHEL_PEERS_DIR "/sshd"), {QStringLiteral("start"), folder});
        const bool started = peer.waitForFinished(60000) && peer.exitCode() == 0;
        const QString output = QString::fromUtf8(peer.readAllStandardOutput());
        const QString errors = QString::fromUtf8(peer.readAllStandardError());
        const auto stop = qScopeGuard([&] {
            QProcess::execute(QStringLiteral(CORVANTHEL_PEERS_DIR "/sshd"), {QStringLiteral("stop"), folder});
        });
        QVERIFY2(started, qPrintable(errors));
        QVERIFY2(output.startsWith(QStringLiteral("PORT=") + QString::number(free) + u'\n'), qPrintable(output));
        QTcpSocket socket;
        socket.connectToHost(QHostAddress::LocalHost, free);
        QVERIFY(socket.waitForConnected(TestWaits::limit));
        while (socket.bytesAvailable() < 4 && socket.waitForReadyRead(TestWaits::limit)) {
        }
        QCOMPARE(socket.read(4), QByteArray("SSH-"));
    }

    // What Open Terminal asks the server's login shell to run, run the way
    // sshd runs it ("SHELL -c text") by each shell here, with a stand-in for
    // the interactive shell it ends in that notes where it started.
    void theTerminalCommandReachesTheFolderUnderEveryShell_data()
    {
        QTest::addColumn<QString>("program");
        for (const QString &shell : wantedShells) {
            const QString program = QStandardPaths::findExecutable(shell);
            QVERIFY2(!program.isEmpty(), qPrintable(shell + QStringLiteral(" is not installed")));
            QTest::newRow(qPrintable(shell)) << program;
        }
    }

    void theTerminalCommandReachesTheFolderUnderEveryShell()
    {
        QFETCH(QString, program);
        QTemporaryDir scratch;
        const QString where = scratch.filePath(QStringLiteral("where"));
        const QString standIn = writeScript(scratch.filePath(QStringLiteral("interactive-shell")),
                                            "#!/bin/sh\npwd -P > \"$WHERE\"\n");
        QVERIFY(!standIn.isEmpty());
        const QByteArray folders = NativePath::encode(scratch.path()) + "/folders/";
        QVERIFY(QDir().mkpath(text(folders)));
        for (const QByteArray &name : hostileNames) {
            const QByteArray folder = folders + name;
            QVERIFY(::mkdir(folder.constData(), 0755) == 0);
            QFile::remove(where);
            QProcess shell;
            QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
            environment.insert(QStringLiteral("SHELL"), standIn);
            environment.insert(QStringLiteral("WHERE"), where);
            shell.setProcessEnvironment(environment);
            shell.setWorkingDirectory(scratch.path());
            shell.start(program, {QStringLiteral("-c"), SFTPSession::terminalCommand(text(folder))});
            QVERIFY(shell.waitForFinished(TestWaits::limit));
            QVERIFY2(RawFiles::read(NativePath::encode(where)) == folder + '\n',
                     qPrintable(shown(name) + QStringLiteral(": ") + QString::fromUtf8(shell.readAllStandardError())));
        }
        QCOMPARE(traces({scratch.path()}), QStringList());
        QVERIFY(FileCopier::removeTree(scratch.path()));
    }

    // Open Terminal against the real server: a stand-in terminal runs the
    // ssh command it is given with commands on standard input instead of a
    // keyboard, and the account's own login shell says where it is (through
    // /bin/pwd: a shell's own pwd may recode a name that is not UTF-8).
    void openTerminalStartsTheLoginShellInTheFolder_data()
    {
        QTest::addColumn<QString>("shell");
        // The shells that read POSIX quoting differently; all four read the
        // command in the test above.
        for (const QString &shell : {QStringLiteral("fish"), QStringLiteral("tcsh")}) {
            if (m_peer.shells().contains(shell) || geteuid() == 0)
                QTest::newRow(qPrintable(shell)) << shell;
        }
    }

    void openTerminalStartsTheLoginShellInTheFolder()
    {
        QFETCH(QString, shell);
        const QString user = m_peer.shellUser(shell);
        QVERIFY2(!user.isEmpty(), qPrintable(QStringLiteral("the test server has no account with ") + shell));
        const QByteArray work = NativePath::encode(m_peer.shellWorkFolder(shell)) + "/terminal/";
        QVERIFY(::mkdir(work.constData(), 0755) == 0);
        for (const QByteArray &name : hostileNames)
            QVERIFY(::mkdir((work + name).constData(), 0755) == 0);
        QVERIFY(m_peer.handOver(text(work), user));
        // The key is in the application's agent once a session has connected.
        std::shared_ptr<SFTPSession> session = connectAs(user);
        QVERIFY(session);
        const QProcessEnvironment agent = QCoro::waitFor(SSHRuntime::environment());
        qputenv("SSH_AUTH_SOCK", agent.value(QStringLiteral("SSH_AUTH_SOCK")).toLocal8Bit());
        const auto forgetAgent = qScopeGuard([] { qunsetenv("SSH_AUTH_SOCK"); });

        const QString terminal = writeScript(
            TestHome::path() + QStringLiteral("/stand-in-terminal"),
            "#!/bin/sh\n"
            "[ \"$1\" = -e ] && [ \"$2\" = ssh ] || exit 2\n"
            "shift 2\n"
            "printf '%s\\n' 'echo BEGIN; /bin/pwd; echo END' | /usr/bin/ssh -F /dev/null -o \"UserKnownHostsFile=$KNOWN_HOSTS\" "
            "-o GlobalKnownHostsFile=/dev/null -o IdentitiesOnly=yes -o BatchMode=yes \"$@\" > \"$0.out.tmp\" 2> \"$0.err\"\n"
            "mv \"$0.out.tmp\" \"$0.out\"\n");
        QVERIFY(!terminal.isEmpty());
        qputenv("KNOWN_HOSTS", m_peer.value("KNOWN_HOSTS").toLocal8Bit());
        UserDefaults::standard().setValue(QString::fromLatin1(TerminalLauncher::settingKey), terminal);
        const QByteArray out = NativePath::encode(terminal) + ".out";
        for (const QByteArray &name : hostileNames) {
            ::unlink(out.constData());
            const TerminalLauncher::Result result =
                TerminalLauncher::run(QDir::homePath(), session->terminalArguments(text(work + name)));
            QVERIFY2(result.started, qPrintable(result.error));
            QTRY_VERIFY(RawFiles::exists(out));
            const QByteArray said = RawFiles::read(out);
            const qsizetype begin = said.indexOf("BEGIN\n");
            QVERIFY2(begin >= 0 && said.endsWith("\nEND\n"),
                     qPrintable(shown(name) + QStringLiteral(": ") + QString::fromUtf8(said)
                                + QString::fromUtf8(RawFiles::read(NativePath::encode(terminal) + ".err"))));
            QCOMPARE(said.mid(begin + 6, said.size() - begin - 6 - 5), work + name);
        }
        const struct passwd *account = ::getpwnam(user.toLocal8Bit().constData());
        QVERIFY(account);
        QCOMPARE(traces({text(work), QString::fromLocal8Bit(account->pw_dir)}), QStringList());
        QCoro::waitFor(m_manager.disconnect(m_connections.back()->uuid()));
    }

    void everyCommandActsOnTheNamedItemOnly_data()
    {
        QTest::addColumn<QString>("shell");
        const QStringList &wanted = wantedShells;
        const QStringList available = m_peer.shells();
        for (const QString &shell : wanted) {
            // As root the peer has every account; run by a user, only that user's own shell.
            if (available.contains(shell) || geteuid() == 0)
                QTest::newRow(qPrintable(shell)) << shell;
        }
        for (const QString &shell : available) {
            if (!wanted.contains(shell))
                QTest::newRow(qPrintable(shell)) << shell;
        }
        // Logins whose tools are busybox's or BSD's, which only root can make.
        for (const QString &dialect : dialects) {
            if (geteuid() == 0 || m_peer.value("DIALECTS").split(u' ').contains(dialect))
                QTest::newRow(qPrintable(dialect)) << dialect;
        }
    }

    void everyCommandActsOnTheNamedItemOnly()
    {
        QFETCH(QString, shell);
        const QString user = m_peer.shellUser(shell);
        QVERIFY2(!user.isEmpty(), qPrintable(QStringLiteral("the test server has no account with ") + shell));
        const QString work = m_peer.shellWorkFolder(shell);
        const QByteArray workBytes = NativePath::encode(work) + '/';
        std::shared_ptr<SFTPSession> session = connectAs(user);
        QVERIFY(session);

        QTemporaryDir local;
        const QByteArray localBytes = NativePath::encode(local.path()) + '/';
        QVERIFY(QDir().mkpath(local.filePath(QStringLiteral("back"))));
        const auto progress = [](qint64, qint64) {};

        for (const QByteArray &name : hostileNames) {
            const QString label = shell + QStringLiteral(": ") + shown(name);
            const QByteArray content = "content of " + name;
            const QString remoteFile = text(workBytes + name);
            const QString remoteFolder = text(workBytes + name + ".d");

            // upload
            QVERIFY(RawFiles::write(localBytes + name, content));
            std::optional<TaskFailure> failure = taskFailure(
                session->upload(NativePath::fileUrl(text(localBytes + name)), remoteFile, progress));
            QVERIFY2(!failure, qPrintable(label + QStringLiteral(" upload: ") + failure.value_or(TaskFailure{}).message));
            QCOMPARE(RawFiles::read(workBytes + name), content);

            // list
            const QList<RemoteFileItem> items = QCoro::waitFor(session->listDirectory(work, true));
            const auto listed = std::find_if(items.cbegin(), items.cend(),
                                             [&](const RemoteFileItem &item) { return item.name == text(name); });
            QVERIFY2(listed != items.cend(), qPrintable(label + QStringLiteral(" is not listed")));
            QCOMPARE(listed->path, remoteFile);
            QCOMPARE(listed->size, content.size());

            // mkdir, and rename into the new folder
            failure = taskFailure(session->createFolder(remoteFolder));
            QVERIFY2(!failure, qPrintable(label + QStringLiteral(" mkdir: ") + failure.value_or(TaskFailure{}).message));
            failure = taskFailure(session->rename(remoteFile, text(workBytes + name + ".d/" + name), false));
            QVERIFY2(!failure, qPrintable(label + QStringLiteral(" rename: ") + failure.value_or(TaskFailure{}).message));
            QVERIFY2(!RawFiles::exists(workBytes + name), qPrintable(label));
            QCOMPARE(RawFiles::read(workBytes + name + ".d/" + name), content);

            // folder size
            const RemoteFolderSize size = QCoro::waitFor(session->folderSize(remoteFolder));
            QVERIFY2(size.size >= content.size(), qPrintable(label + QStringLiteral(" folder size")));

            // download, the file and its folder
            failure = taskFailure(session->download(text(workBytes + name + ".d/" + name),
                                                    NativePath::fileUrl(text(localBytes + "back/" + name)), progress));
            QVERIFY2(!failure, qPrintable(label + QStringLiteral(" download: ") + failure.value_or(TaskFailure{}).message));
            QCOMPARE(RawFiles::read(localBytes + "back/" + name), content);
            failure = taskFailure(
                session->download(remoteFolder, NativePath::fileUrl(text(localBytes + "back/" + name + ".d")), progress));
            QVERIFY2(!failure, qPrintable(label + QStringLiteral(" folder download: ")
                                          + failure.value_or(TaskFailure{}).message));
            QCOMPARE(RawFiles::read(localBytes + "back/" + name + ".d/" + name), content);

            // delete
            failure = taskFailure(session->deleteItem(remoteFolder, true));
            QVERIFY2(!failure, qPrintable(label + QStringLiteral(" delete: ") + failure.value_or(TaskFailure{}).message));
            QVERIFY2(!RawFiles::exists(workBytes + name + ".d"), qPrintable(label));
        }

        // A name that is not UTF-8 and its look-alike are two items: each
        // command reaches the one it names.
        QVERIFY(RawFiles::writeLookAlikePair(workBytes));
        QVERIFY(m_peer.handOver(work, user));
        const QString raw = text(workBytes + RawFiles::notUtf8Name);
        const QString lookAlike = text(workBytes + RawFiles::lookAlikeName);
        QVERIFY(raw != lookAlike);
        QCoro::waitFor(session->rename(raw, raw + QStringLiteral(".old"), false));
        QCOMPARE(RawFiles::read(workBytes + RawFiles::notUtf8Name + ".old"), QByteArray("raw"));
        QCOMPARE(RawFiles::read(workBytes + RawFiles::lookAlikeName), QByteArray("look-alike"));
        QCoro::waitFor(session->deleteItem(raw + QStringLiteral(".old"), false));
        QVERIFY(!RawFiles::exists(workBytes + RawFiles::notUtf8Name + ".old"));
        QCOMPARE(RawFiles::read(workBytes + RawFiles::lookAlikeName), QByteArray("look-alike"));

        // Commands that ran would have started in the account's home.
        const struct passwd *account = ::getpwnam(user.toLocal8Bit().constData());
        QVERIFY(account);
        QCOMPARE(traces({work, QString::fromLocal8Bit(account->pw_dir), local.path()}), QStringList());
        QCoro::waitFor(m_manager.disconnect(m_connections.back()->uuid()));
        // QTemporaryDir cannot name what is not UTF-8.
        QVERIFY(FileCopier::removeTree(local.path()));
    }

    // A folder comes down whole from every server's tools, however deep and
    // whatever its names: blanks at either end, a line break, a byte that
    // isn't UTF-8, names that read like a listing's own words or a folder's
    // header. A link inside makes each file come by the listing's paths.
    void aFolderOfOddNamesDownloadsWhole_data() { addGnuAndDialects(); }
    void aFolderOfOddNamesDownloadsWhole()
    {
        QFETCH(QString, shell);
        const QString user = m_peer.shellUser(shell);
        QVERIFY2(!user.isEmpty(), qPrintable(QStringLiteral("the test server has no login ") + shell));
        const QByteArray tree = NativePath::encode(m_peer.shellWorkFolder(shell)) + "/odd tree";
        const QList<QByteArray> folders = {"", "/ lead", "/ lead/deep\xfe dir ", "/ lead/deep\xfe dir /line\nfolder",
                                           "/sub:", "/total 8"};
        for (const QByteArray &folder : folders)
            QVERIFY(::mkdir((tree + folder).constData(), 0755) == 0);
        const QList<QByteArray> files = {"/a b.txt", "/ lead/line\nbreak", "/ lead/deep\xfe dir /trail ",
                                         "/ lead/deep\xfe dir /line\nfolder/x -> y", "/sub:/total 8", "/total 8/back\\slash",
                                         "/ lead/it's \"q\""};
        for (const QByteArray &file : files)
            QVERIFY(RawFiles::write(tree + file, "content of" + file));
        QVERIFY(::symlink(" lead/deep\xfe dir ", (tree + "/link").constData()) == 0);
        // Links whose name or target reads as a link's arrow.
        const QList<std::pair<QByteArray, QByteArray>> arrows = {{"/ln -> z", "sub:"}, {"/lnk -> fold", "fold -> er"}};
        for (const auto &[link, target] : arrows)
            QVERIFY(::symlink(target.constData(), (tree + link).constData()) == 0);
        QVERIFY(m_peer.handOver(text(tree), user));
        std::shared_ptr<SFTPSession> session = connectAs(user);
        QVERIFY(session);

        QTemporaryDir local;
        const QByteArray copy = NativePath::encode(local.path()) + "/copy";
        const std::optional<TaskFailure> failure = taskFailure(session->download(text(tree), NativePath::fileUrl(text(copy)), {}));
        QVERIFY2(!failure, qPrintable(failure.value_or(TaskFailure{}).message));
        const QMap<QByteArray, QByteArray> expected = rawTree(tree);
        QCOMPARE(expected.size(), folders.size() - 1 + files.size() + 1 + arrows.size());
        QCOMPARE(rawTree(copy), expected);
        QCoro::waitFor(m_manager.disconnect(m_connections.back()->uuid()));
        QVERIFY(FileCopier::removeTree(local.path()));
    }

    // A path that names a file is no folder to list, and every server's
    // tools say so as GNU's "ls" does: "Not a directory", which is no
    // "not found" (the item is there), on the way to the file. A missing
    // folder is "not found", and named.
    void listingAFileSaysItIsNotAFolder_data() { addGnuAndDialects(); }
    void listingAFileSaysItIsNotAFolder()
    {
        QFETCH(QString, shell);
        const QString user = m_peer.shellUser(shell);
        QVERIFY2(!user.isEmpty(), qPrintable(QStringLiteral("the test server has no login ") + shell));
        const QString work = m_peer.shellWorkFolder(shell);
        const QString file = work + QStringLiteral("/plain.txt");
        QVERIFY(RawFiles::write(NativePath::encode(file), "plain"));
        QVERIFY(m_peer.handOver(file, user));
        std::shared_ptr<SFTPSession> session = connectAs(user);
        QVERIFY(session);
        const std::optional<TaskFailure> failure = taskFailure(session->listDirectory(file, false));
        QVERIFY(failure);
        QVERIFY2(failure->kind != ErrorKind::notFound, qPrintable(failure->message));
        QVERIFY2(failure->message.startsWith(QStringLiteral("Command failed: ls: "))
                     && failure->message.endsWith(QStringLiteral(": Not a directory")),
                 qPrintable(failure->message));
        const std::optional<TaskFailure> absent = taskFailure(session->listDirectory(work + QStringLiteral("/absent"), false));
        QVERIFY(absent);
        QCOMPARE(absent->kind, ErrorKind::notFound);
        // Which folder is missing, named as every "ls" names it.
        QVERIFY2(absent->message.contains(work + QStringLiteral("/absent")) && absent->message.endsWith(QStringLiteral(": No such file or directory")),
                 qPrintable(absent->message));
        QCOMPARE(session->state(), ConnectionState::connected());
        QCoro::waitFor(m_manager.disconnect(m_connections.back()->uuid()));
    }

    // An owner or a group is shown by its name, the login's own and
    // another's alike, and by its number where the server has no name for
    // it, as "ls" shows it: never by a word of the tool's own.
    void ownersReadAsTheirNamesOrNumbers_data()
    {
        addGnuAndDialects();
        // GNU's find gives numbers, and no getent is there to name them.
        QTest::newRow("gnu without getent") << QStringLiteral("nogetent");
    }
    void ownersReadAsTheirNamesOrNumbers()
    {
        if (geteuid() != 0)
            QSKIP("only root can give files to other owners");
        QFETCH(QString, shell);
        const QString user = m_peer.shellUser(shell);
        QVERIFY2(!user.isEmpty(), qPrintable(QStringLiteral("the test server has no login ") + shell));
        const QByteArray folder = NativePath::encode(m_peer.shellWorkFolder(shell)) + "/owners";
        QVERIFY(::mkdir(folder.constData(), 0755) == 0);
        for (const char *name : {"/mine", "/theirs", "/nobodys"})
            QVERIFY(RawFiles::write(folder + name, "x"));
        QVERIFY(m_peer.handOver(text(folder), user));
        const passwd *login = ::getpwnam(user.toUtf8().constData());
        QVERIFY(login);
        const QString loginName = QString::fromUtf8(login->pw_name);
        const group *loginGroup = ::getgrgid(login->pw_gid);
        QVERIFY(loginGroup);
        const QString loginGroupName = QString::fromUtf8(loginGroup->gr_name);
        const passwd *daemon = ::getpwuid(1);
        const group *daemonGroup = ::getgrgid(1);
        QVERIFY(daemon && daemonGroup);
        const QString theirName = QString::fromUtf8(daemon->pw_name);
        const QString theirGroupName = QString::fromUtf8(daemonGroup->gr_name);
        uid_t unnamed = 4242;
        while (::getpwuid(unnamed) || ::getgrgid(unnamed + 1))
            ++unnamed;
        QVERIFY(::chown((folder + "/theirs").constData(), 1, 1) == 0);
        QVERIFY(::chown((folder + "/nobodys").constData(), unnamed, unnamed + 1) == 0);
        std::shared_ptr<SFTPSession> session = connectAs(user);
        QVERIFY(session);

        const std::optional<QList<RemoteFileItem>> items = listed(*session, folder);
        QVERIFY(items);
        QMap<QString, QString> owners;
        for (const RemoteFileItem &item : *items)
            owners.insert(item.name, item.owner + u':' + item.group);
        const QMap<QString, QString> expected{{QStringLiteral("mine"), loginName + u':' + loginGroupName},
                                              {QStringLiteral("theirs"), theirName + u':' + theirGroupName},
                                              {QStringLiteral("nobodys"), QString::number(unnamed) + u':' + QString::number(unnamed + 1)}};
        QCOMPARE(owners, expected);
        QCoro::waitFor(m_manager.disconnect(m_connections.back()->uuid()));
    }

    // A folder of other owners' files is listed with each owner and group
    // looked up once, however many files it holds: a look-up reads the
    // server's user database again each time.
    void otherOwnersAreLookedUpOnce()
    {
        if (geteuid() != 0)
            QSKIP("only root can give files to other owners");
        const QString user = m_peer.shellUser(QStringLiteral("dash"));
        const QByteArray folder = NativePath::encode(m_peer.shellWorkFolder(QStringLiteral("dash"))) + "/others";
        QVERIFY(::mkdir(folder.constData(), 0755) == 0);
        QVERIFY(m_peer.handOver(text(folder), user));
        constexpr int files = 300;
        for (int i = 0; i < files; ++i) {
            const QByteArray path = folder + "/file " + QByteArray::number(i);
            QVERIFY(RawFiles::write(path, "x"));
            QVERIFY(::chown(path.constData(), 1, 1) == 0);
        }
        std::shared_ptr<SFTPSession> session = connectAs(user);
        QVERIFY(session);
        // Every open of the user and group databases while the folder is listed.
        const int watch = ::inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
        QVERIFY(watch >= 0);
        const auto closeWatch = qScopeGuard([watch] { ::close(watch); });
        QVERIFY(::inotify_add_watch(watch, "/etc/passwd", IN_OPEN) >= 0);
        QVERIFY(::inotify_add_watch(watch, "/etc/group", IN_OPEN) >= 0);

        const std::optional<QList<RemoteFileItem>> items = listed(*session, folder);
        QVERIFY(items);
        int opens = 0;
        alignas(inotify_event) char events[4096];
        for (ssize_t read; (read = ::read(watch, events, sizeof events)) > 0;) {
            for (char *at = events; at < events + read; at += sizeof(inotify_event) + reinterpret_cast<inotify_event *>(at)->len)
                ++opens;
        }
        QCOMPARE(items->size(), files);
        QCOMPARE(items->first().owner, QString::fromUtf8(::getpwuid(1)->pw_name));
        // The login's own, and those of whatever else the machine runs meanwhile, are a few.
        QVERIFY2(opens < files / 3, qPrintable(QString::number(opens)));
        QCoro::waitFor(m_manager.disconnect(m_connections.back()->uuid()));
    }

    // A time before 1970 with a fraction of a second reads as it is, as
    // finely as the server's tools give it: GNU's find and busybox's stat
    // to the nanosecond, a BSD "ls" to the second.
    void aTimeBeforeTheEpochReadsAsItIs_data()
    {
        QTest::addColumn<QString>("shell");
        QTest::addColumn<qint64>("millis");
        QTest::newRow("gnu") << QStringLiteral("dash") << qint64(-1250);
        QTest::newRow("busybox") << QStringLiteral("busybox") << qint64(-1250);
        QTest::newRow("bsd") << QStringLiteral("bsd") << qint64(-2000);
    }
    void aTimeBeforeTheEpochReadsAsItIs()
    {
        QFETCH(QString, shell);
        QFETCH(qint64, millis);
        const QString user = m_peer.shellUser(shell);
        QVERIFY2(!user.isEmpty(), qPrintable(QStringLiteral("the test server has no login ") + shell));
        const QByteArray folder = NativePath::encode(m_peer.shellWorkFolder(shell)) + "/old";
        QVERIFY(::mkdir(folder.constData(), 0755) == 0);
        QVERIFY(RawFiles::write(folder + "/before 1970", "x"));
        // 1969-12-31 23:59:58.75 UTC.
        const timespec times[2] = {{-2, 750'000'000}, {-2, 750'000'000}};
        QVERIFY(::utimensat(AT_FDCWD, (folder + "/before 1970").constData(), times, 0) == 0);
        QVERIFY(m_peer.handOver(text(folder), user));
        std::shared_ptr<SFTPSession> session = connectAs(user);
        QVERIFY(session);

        const std::optional<QList<RemoteFileItem>> items = listed(*session, folder);
        QVERIFY(items);
        QCOMPARE(items->size(), 1);
        QCOMPARE(items->first().modifiedDate, std::optional<qint64>(millis));
        QCoro::waitFor(m_manager.disconnect(m_connections.back()->uuid()));
    }

    // What a server's tools can do is kept for the session only once they
    // said it: a probe whose "ls" was killed (as by a fork or memory
    // failure) fails that listing and the next one asks again, rather than
    // taking the server for one that can't list.
    void aProbeThatGetsNoAnswerIsAskedAgain()
    {
        const QString user = m_peer.shellUser(QStringLiteral("bsd"));
        const QString tools = m_peer.value("TOOLS_bsd");
        QVERIFY2(!user.isEmpty() && !tools.isEmpty(), "the test server has no BSD login");
        const QString work = m_peer.shellWorkFolder(QStringLiteral("bsd"));
        const QString ls = tools + QStringLiteral("/ls");
        const QString killing = tools + QStringLiteral("/ls-killed");
        QVERIFY(QFile::rename(ls, ls + QStringLiteral(".kept")));
        const auto restore = qScopeGuard([&] {
            QFile::remove(ls);
            QFile::remove(killing);
            QFile::rename(ls + QStringLiteral(".kept"), ls);
        });
        // Killed while the test says so, BSD's own otherwise.
        QVERIFY(RawFiles::write(NativePath::encode(killing), ""));
        QVERIFY(!writeScript(ls, "#!/bin/sh\n"
                                 "[ ! -e \"$0-killed\" ] || kill -9 $$\n"
                                 "exec \"${0%/*}/bsd-tools\" ls \"$@\"\n")
                     .isEmpty());
        QVERIFY(QFile::setPermissions(ls, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner | QFile::ReadOther
                                              | QFile::ExeOther | QFile::ReadGroup | QFile::ExeGroup));
        std::shared_ptr<SFTPSession> session = connectAs(user);
        QVERIFY(session);

        const std::optional<TaskFailure> unanswered = taskFailure(session->listDirectory(work, false));
        QVERIFY(unanswered);
        QVERIFY2(unanswered->message != SFTPTools::lackingText() && unanswered->message.contains(QStringLiteral("137")),
                 qPrintable(unanswered->message));
        QCOMPARE(session->state(), ConnectionState::connected());

        QVERIFY(QFile::remove(killing));
        const std::optional<TaskFailure> failure = taskFailure(session->listDirectory(work, false));
        QVERIFY2(!failure, qPrintable(failure.value_or(TaskFailure{}).message));
        QCoro::waitFor(m_manager.disconnect(m_connections.back()->uuid()));
    }

    // A server whose tools can't read names back exactly ("ls" without -b,
    // no "stat -c" for find to run) is told so in one sentence, and a record
    // of a replace there waits for the next session rather than trying
    // again all the while this one lasts.
    void aServerThatCantListExactlySaysSoAndItsRecordsWait()
    {
        const QString user = m_peer.shellUser(QStringLiteral("bare"));
        QVERIFY2(!user.isEmpty(), "the test server has no login whose tools can't list exactly");
        const QString work = m_peer.shellWorkFolder(QStringLiteral("bare"));
        std::shared_ptr<SFTPSession> session = connectAs(user);
        QVERIFY(session);
        for (int attempt = 0; attempt < 2; ++attempt) {
            const std::optional<TaskFailure> failure = taskFailure(session->listDirectory(work, false));
            QVERIFY(failure);
            QCOMPARE(failure->kind, ErrorKind::unsupported);
            QCOMPARE(failure->message, SFTPTools::lackingText());
        }

        ReplaceJournal::Record record;
        record.id = QUuid::createUuid().toString(QUuid::WithoutBraces);
        record.connectionId = session->connectionId();
        record.server = session->serverIdentity();
        record.step = ReplaceJournal::Step::removingOld;
        record.target = work + QStringLiteral("/item");
        record.staged = work + u'/' + QLatin1String(StagedReplace::stagingPrefix) + record.id;
        record.aside = work + u'/' + QLatin1String(StagedReplace::replacedPrefix) + record.id;
        record.oldVersions = {{record.aside, QStringLiteral("file 3 modified 1")}};
        record.oldTree = {{record.target, QStringLiteral("file 3 modified 1")}};
        {
            // Left by a process that ended.
            const ReplaceJournal::Owner owner = QCoro::waitFor(StagedReplace::begin(record));
            QVERIFY(owner);
        }
        ScriptedAlertPresenter alerts;
        auto counting = std::make_shared<CuttingBackend>(session);
        ReplaceRecovery::watch(counting);
        QTRY_COMPARE_WITH_TIMEOUT(alerts.alerts.size(), 1, 60'000);
        QVERIFY2(alerts.alerts.first().informativeText.contains(SFTPTools::lackingText()),
                 qPrintable(alerts.alerts.first().informativeText));
        const int listings = counting->calls(QStringLiteral("listDirectory"));
        QVERIFY(listings > 0);
        // Past the first retry's time: nothing asked again, nobody told again.
        QTest::qWait(int((ReplaceRecovery::retryInterval * 2).count()));
        QCOMPARE(counting->calls(QStringLiteral("listDirectory")), listings);
        QCOMPARE(alerts.alerts.size(), 1);
        QVERIFY(!ReplaceJournal::pending(session->connectionId()).isEmpty());
        QCoro::waitFor(m_manager.disconnect(m_connections.back()->uuid()));
    }
};

CORVANTHEL_TEST_MAIN_CORE(SFTPShellsTest)
#include "tst_sftp_shells.moc"
