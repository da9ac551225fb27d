#include "TaskFailure.h"
#include "TestFiles.h"
#include "TestHome.h"

#include "services/remote/RemoteCancellation.h"
#include "services/sftp/SSHClient.h"
#include "services/sftp/SSHRuntime.h"
#include "services/sftp/SessionSlots.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QProcess>
#include <QTimer>
#include <QFileInfo>

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <memory>
#include <vector>

#include <sys/stat.h>
#include <unistd.h>

namespace {

QStringList entries(const QString &folder)
{
    return QDir(folder).entryList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot);
}

// One request for a session's place: the place once given, or how the wait failed.
struct Turn
{
    SessionSlots::Slot slot;
    std::optional<ErrorKind> failure;
    bool ended = false;
};

QCoro::Task<> takeTurn(SessionSlots *slots, std::shared_ptr<RemoteCancellation> stop, std::shared_ptr<Turn> turn,
                       std::shared_ptr<QStringList> order, QString name,
                       SessionSlots::Use use = SessionSlots::Use::command)
{
    try {
        turn->slot = co_await slots->acquire(stop, use);
        order->append(name);
    } catch (const AppError &error) {
        turn->failure = error.kind();
    }
    turn->ended = true;
}

} // namespace

namespace {

// Another instance starting: run as a child of this test, it makes its
// folder and keeps sweeping while its siblings start beside it, then says
// whether its own folder is still there.
const int launchedInstance = [] {
    const QByteArray fallback = qgetenv("CORVANTHEL_TEST_INSTANCE_OF");
    if (fallback.isEmpty())
        return 0;
    int argc = 1;
    char name[] = "instance";
    char *argv[] = {name, nullptr};
    QCoreApplication app(argc, argv);
    SSHRuntime::setFallbackFolderForTesting(QString::fromLocal8Bit(fallback));
    const QString own = SSHRuntime::instanceFolder();
    QElapsedTimer clock;
    clock.start();
    while (clock.elapsed() < 400)
        SSHRuntime::sweepStaleInstances();
    std::_Exit(!own.isEmpty() && QFileInfo(own).isDir() ? 0 : 1);
}();

} // namespace

// The folder in /tmp that holds control sockets and askpass helpers when
// $XDG_RUNTIME_DIR cannot: anyone may have made that name first, so what is
// there is used only when it is this user's private folder. Each case plants
// its own folder and points the fallback at it, so tests running beside this
// one keep theirs.
class SFTPRuntimeTest : public QObject
{
    Q_OBJECT

    QString planted(const QString &name) const { return QDir::homePath() + QStringLiteral("/fallback-") + name; }

private Q_SLOTS:
    void initTestCase()
    {
        // Too long for socket paths: the fallback is the folder in use.
        const QString deepRuntime = QDir::homePath() + QStringLiteral("/a-rather-long-runtime-folder/for-this-user");
        QVERIFY(QDir().mkpath(deepRuntime));
        QVERIFY(::chmod(QFile::encodeName(deepRuntime).constData(), 0700) == 0);
        qputenv("XDG_RUNTIME_DIR", QFile::encodeName(deepRuntime));
    }

    void foldersOthersCouldReachAreRefused_data()
    {
        QTest::addColumn<QString>("kind");
        QTest::addColumn<QString>("reason");
        QTest::newRow("symbolic link to a private folder") << "link" << "it is a symbolic link";
        QTest::newRow("open to everyone") << "0777" << "its mode is 0777, not 0700";
        QTest::newRow("open to the group") << "0750" << "its mode is 0750, not 0700";
        QTest::newRow("sticky and open to all") << "1777" << "its mode is 0777, not 0700";
        QTest::newRow("a file") << "file" << "it is not a folder";
        QTest::newRow("another user's") << "nobody" << "it belongs to another user";
    }

    void foldersOthersCouldReachAreRefused()
    {
        QFETCH(QString, kind);
        QFETCH(QString, reason);
        const bool otherOwner = kind == QLatin1String("nobody");
        if (otherOwner && ::geteuid() != 0)
            QSKIP("only root can give a folder to another user");
        const QString fallback = planted(QString::fromLatin1(QTest::currentDataTag()).replace(u' ', u'-'));
        // Where a link points: a private folder of ours that somebody else named.
        const QString target = fallback + QStringLiteral("-target");
        QVERIFY(QDir().mkdir(target));
        QVERIFY(::chmod(QFile::encodeName(target).constData(), 0700) == 0);
        const QString inside = kind == QLatin1String("link") ? target : fallback;
        if (kind == QLatin1String("link"))
            QVERIFY(QFile::link(target, fallback));
        else if (kind == QLatin1String("file"))
            QVERIFY(TestFiles::write(fallback, "not a folder"));
        else
            QVERIFY(QDir().mkdir(fallback));
        // What a dead instance would have left there, for the sweep to find.
        const QString leftover = inside + QStringLiteral("/corvanthel-ssh-999993");
        const bool folder = kind != QLatin1String("file");
        if (folder)
            QVERIFY(QDir().mkpath(leftover));
        const QStringList before = folder ? entries(inside) : QStringList();
        if (otherOwner) {
            // Readable by all, so only the owner tells it apart.
            QVERIFY(::chown(QFile::encodeName(fallback).constData(), 65534, 65534) == 0);
            QVERIFY(::chmod(QFile::encodeName(fallback).constData(), 0755) == 0);
        } else if (kind.front().isDigit()) {
            QVERIFY(::chmod(QFile::encodeName(fallback).constData(), kind.toUInt(nullptr, 8)) == 0);
        }
        SSHRuntime::setFallbackFolderForTesting(fallback);

        QString problem;
        QCOMPARE(SSHRuntime::runtimeFolder(&problem), QString());
        const QString expected = QStringLiteral("The folder %1 is not private to this user: %2").arg(fallback, reason);
        QCOMPARE(problem, expected);
        QCOMPARE(SSHRuntime::instanceFolder(), QString());

        // A connect says why and puts nothing there: no socket, helper or agent.
        SSHClient client(QStringLiteral("127.0.0.1"), 22, QStringLiteral("someone"), target + QStringLiteral("/key"));
        const std::optional<TaskFailure> failure = taskFailure(client.connect(QStringLiteral("secret"), {}));
        QVERIFY(failure);
        QCOMPARE(failure->message, QStringLiteral("Connection failed: ") + expected);
        // The launch sweep leaves what it cannot trust alone.
        SSHClient::killStaleMasters();
        const bool untouched = !folder || (entries(inside) == before && QFileInfo(leftover).isDir());
        if (otherOwner) // so the test's home can be deleted again
            QVERIFY(::chown(QFile::encodeName(fallback).constData(), ::getuid(), ::getgid()) == 0);
        QVERIFY(untouched);
    }

    // Instances starting side by side each sweep away what dead ones left:
    // none may take another's fresh folder for a dead one's.
    void instancesStartingTogetherKeepTheirFolders()
    {
        const QString fallback = planted(QStringLiteral("together"));
        QVERIFY(QDir().mkpath(fallback));
        QVERIFY(::chmod(QFile::encodeName(fallback).constData(), 0700) == 0);
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        environment.insert(QStringLiteral("CORVANTHEL_TEST_INSTANCE_OF"), fallback);
        std::vector<std::unique_ptr<QProcess>> instances;
        for (int i = 0; i < 24; ++i) {
            auto instance = std::make_unique<QProcess>();
            instance->setProcessEnvironment(environment);
            instance->setProcessChannelMode(QProcess::ForwardedChannels);
            instance->start(QCoreApplication::applicationFilePath(), {});
            instances.push_back(std::move(instance));
        }
        int lost = 0;
        for (const std::unique_ptr<QProcess> &instance : instances) {
            QVERIFY(instance->waitForFinished(60000));
            if (instance->exitStatus() != QProcess::NormalExit || instance->exitCode() != 0)
                ++lost;
        }
        QCOMPARE(lost, 0);
    }

    // A quit while an ssh process is still ending: it is ended and reaped
    // before the application goes, not deleted running behind its back.
    void aChildStillEndingAtQuitIsReaped()
    {
        QProcess probe;
        probe.start(QStringLiteral(ENDING_CHILD_PROBE), {});
        QVERIFY(probe.waitForFinished(TestWaits::limit));
        QCOMPARE(probe.exitStatus(), QProcess::NormalExit);
        QCOMPARE(probe.exitCode(), 0);
        const QByteArray errors = probe.readAllStandardError();
        QVERIFY2(!errors.contains("Destroyed while process"), errors.constData());
        bool parsed = false;
        const pid_t child = pid_t(probe.readAllStandardOutput().trimmed().toLongLong(&parsed));
        QVERIFY(parsed && child > 0);
        // Reaped: no such process, not even a zombie of the probe's.
        QCOMPARE(::kill(child, 0), -1);
        QCOMPARE(errno, ESRCH);
    }

    // An ssh process that ends as its time limit runs out, both met in one
    // turn of an event loop that was held up (a busy window): the wait ends
    // once, and nothing of it is heard later through the standby child,
    // which outlives the run.
    void anEndMetWithItsLimitInOneTurnEndsTheWaitOnce()
    {
        for (int round = 0; round < 16; ++round) {
            const QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
            const QStringList arguments{QStringLiteral("-c"), QStringLiteral("sleep 0.02")};
            const std::shared_ptr<QProcess> standby
                = SSHRuntime::startWaiting(QStringLiteral("/bin/sh"), arguments, environment);
            QVERIFY(standby->waitForStarted(TestWaits::limit));
            SSHRuntime::RunOptions options;
            options.waiting = standby;
            options.readOutput = true;
            // Held up past both the child's end and the limit.
            QTimer::singleShot(0, [] { ::usleep(250000); });
            const SSHRuntime::ProcessResult result = QCoro::waitFor(
                SSHRuntime::run(QStringLiteral("/bin/sh"), arguments, environment, std::chrono::milliseconds(60), options));
            QVERIFY(result.started);
            // What the child's end posted meanwhile arrives now, to a wait that is over.
            QCoreApplication::sendPostedEvents();
            QCoreApplication::processEvents();
            QCOMPARE(standby->state(), QProcess::NotRunning);
        }
    }

    // A connection's sessions: up to the limit at once, the others in the
    // order they asked; one whose caller stops waiting leaves the queue, and
    // closing ends every wait.
    void sessionsTakeTurnsInTheOrderAsked()
    {
        SessionSlots slots(2);
        const auto order = std::make_shared<QStringList>();
        QHash<QString, std::shared_ptr<Turn>> turns;
        QHash<QString, std::shared_ptr<RemoteCancellation>> stops;
        std::vector<QCoro::Task<>> running;
        for (const char *name : {"a", "b", "c", "d", "e"}) {
            const QString key = QString::fromLatin1(name);
            turns.insert(key, std::make_shared<Turn>());
            stops.insert(key, std::make_shared<RemoteCancellation>());
            running.push_back(takeTurn(&slots, stops.value(key), turns.value(key), order, key));
        }
        QCOMPARE(*order, (QStringList{QStringLiteral("a"), QStringLiteral("b")}));
        QCOMPARE(slots.inUse(), 2);
        QCOMPARE(slots.waiting(), 3);
        // Nobody jumps the queue, not even when a place is free for a moment.
        QVERIFY(!slots.tryAcquire().isHeld());

        stops.value(QStringLiteral("d"))->cancel();
        QTRY_VERIFY(turns.value(QStringLiteral("d"))->ended);
        QCOMPARE(turns.value(QStringLiteral("d"))->failure, std::optional<ErrorKind>(ErrorKind::cancelled));
        QCOMPARE(slots.waiting(), 2);

        // A place given back goes to the first in the queue, and tells whoever waits for one to be.
        auto heard = std::make_shared<std::optional<bool>>();
        auto hear = [](SessionSlots *on, std::shared_ptr<std::optional<bool>> into) -> QCoro::Task<> {
            *into = co_await on->nextRelease(std::chrono::seconds(60), nullptr);
        };
        running.push_back(hear(&slots, heard));
        turns.value(QStringLiteral("a"))->slot.release();
        QTRY_VERIFY(turns.value(QStringLiteral("c"))->ended);
        QTRY_COMPARE(*heard, std::optional<bool>(true));
        turns.value(QStringLiteral("b"))->slot.release();
        QTRY_VERIFY(turns.value(QStringLiteral("e"))->ended);
        QCOMPARE(*order, (QStringList{QStringLiteral("a"), QStringLiteral("b"), QStringLiteral("c"), QStringLiteral("e")}));
        QCOMPARE(slots.inUse(), 2);

        // A wait for a place given back ends empty-handed at its limit.
        auto unheard = std::make_shared<std::optional<bool>>();
        auto hearShortly = [](SessionSlots *on, std::shared_ptr<std::optional<bool>> into) -> QCoro::Task<> {
            *into = co_await on->nextRelease(std::chrono::milliseconds(10), nullptr);
        };
        running.push_back(hearShortly(&slots, unheard));
        QTRY_COMPARE(*unheard, std::optional<bool>(false));

        const auto late = std::make_shared<Turn>();
        running.push_back(takeTurn(&slots, nullptr, late, order, QStringLiteral("f")));
        QVERIFY(!late->ended);
        slots.close();
        QTRY_VERIFY(late->ended);
        QCOMPARE(late->failure, std::optional<ErrorKind>(ErrorKind::disconnected));
        for (QCoro::Task<> &task : running)
            QCoro::waitFor(std::move(task));
        turns.value(QStringLiteral("c"))->slot.release();
        QCOMPARE(slots.inUse(), 1);
    }

    // Long work never takes the places kept for commands, and a command
    // passes the long work that waits for its share; a lower limit the
    // server showed holds every new place until enough came back.
    void longWorkLeavesRoomForCommands()
    {
        using Use = SessionSlots::Use;
        SessionSlots slots(8);
        QCOMPARE(slots.longWorkLimit(), 6);
        const auto order = std::make_shared<QStringList>();
        QList<std::shared_ptr<Turn>> copies;
        std::vector<QCoro::Task<>> running;
        for (int index = 0; index < 8; ++index) {
            copies.append(std::make_shared<Turn>());
            running.push_back(takeTurn(&slots, nullptr, copies.last(), order, QStringLiteral("copy %1").arg(index), Use::longWork));
        }
        QCOMPARE(slots.inUse(), 6);
        QCOMPARE(slots.waiting(), 2);
        QVERIFY(!slots.tryAcquire(Use::longWork).isHeld());
        const auto listing = std::make_shared<Turn>();
        running.push_back(takeTurn(&slots, nullptr, listing, order, QStringLiteral("listing")));
        QVERIFY(listing->ended);
        QVERIFY(listing->slot.isHeld());
        // Not kept idle: it is the last free place.
        SessionSlots::Slot standby = slots.tryAcquire();
        QVERIFY(standby.isHeld());
        QVERIFY(!slots.hasRoomForSpare());
        const auto waitingCommand = std::make_shared<Turn>();
        running.push_back(takeTurn(&slots, nullptr, waitingCommand, order, QStringLiteral("waiting command")));
        QVERIFY(!waitingCommand->ended);

        // A command's place goes to the command, though copies asked first.
        standby.release();
        QTRY_VERIFY(waitingCommand->ended);
        QCOMPARE(slots.longWorkInUse(), 6);
        // A copy's goes to the next copy.
        copies.at(0)->slot.release();
        QTRY_VERIFY(copies.at(6)->ended);

        // The server takes three: long work keeps one of them free, and
        // nothing new starts until fewer than that run.
        slots.setLimit(3);
        QCOMPARE(slots.limit(), 3);
        QCOMPARE(slots.longWorkLimit(), 2);
        for (int index = 1; index < 5; ++index)
            copies.at(index)->slot.release();
        listing->slot.release();
        waitingCommand->slot.release();
        QCoreApplication::processEvents();
        QVERIFY(!copies.at(7)->ended);
        QCOMPARE(slots.inUse(), 2);
        const auto late = std::make_shared<Turn>();
        running.push_back(takeTurn(&slots, nullptr, late, order, QStringLiteral("late listing")));
        QVERIFY(late->ended);
        QVERIFY(!slots.tryAcquire().isHeld());
        slots.setLimit(0);
        QCOMPARE(slots.limit(), 1);
        slots.close();
        QTRY_VERIFY(copies.at(7)->ended);
        QCOMPARE(copies.at(7)->failure, std::optional<ErrorKind>(ErrorKind::disconnected));
        for (QCoro::Task<> &task : running)
            QCoro::waitFor(std::move(task));
    }

    // At every limit a place given back goes to a waiting command before
    // the long work queued ahead of it, so a command waits at most for the
    // work in flight, which is told to go in small pieces while a command
    // could wait on it; a limit raised again gives its places out at once,
    // never past the limit the slots began with.
    void aPlaceGivenBackGoesToAWaitingCommandBeforeQueuedWork_data()
    {
        QTest::addColumn<int>("limit");
        QTest::newRow("one session") << 1;
        QTest::newRow("three sessions") << 3;
    }

    void aPlaceGivenBackGoesToAWaitingCommandBeforeQueuedWork()
    {
        QFETCH(int, limit);
        using Use = SessionSlots::Use;
        SessionSlots slots(8);
        slots.setLimit(limit);
        // One session: whatever long work holds, a command waits on it.
        QCOMPARE(slots.commandsCouldWaitOnLongWork(), limit == 1);
        const auto order = std::make_shared<QStringList>();
        QList<std::shared_ptr<Turn>> copies;
        std::vector<QCoro::Task<>> running;
        for (int index = 0; index < 3 + slots.longWorkLimit(); ++index) {
            copies.append(std::make_shared<Turn>());
            running.push_back(takeTurn(&slots, nullptr, copies.last(), order, QStringLiteral("copy %1").arg(index), Use::longWork));
        }
        // The places kept for commands, if any, taken by commands.
        QList<std::shared_ptr<Turn>> commands;
        while (slots.inUse() < slots.limit()) {
            commands.append(std::make_shared<Turn>());
            running.push_back(takeTurn(&slots, nullptr, commands.last(), order, QStringLiteral("command"), Use::command));
        }
        const auto listing = std::make_shared<Turn>();
        running.push_back(takeTurn(&slots, nullptr, listing, order, QStringLiteral("listing")));
        QVERIFY(!listing->ended);
        QVERIFY(slots.commandsCouldWaitOnLongWork());
        QCOMPARE(slots.waiting(Use::longWork), 3);
        // Nor does long work take a place a command waits for.
        QVERIFY(!slots.tryAcquire(Use::longWork).isHeld());

        copies.at(0)->slot.release();
        QTRY_VERIFY(listing->ended);
        QVERIFY(listing->slot.isHeld());
        QCOMPARE(slots.commandsCouldWaitOnLongWork(), limit == 1);
        QCoreApplication::processEvents();
        const int next = slots.longWorkLimit();
        QVERIFY(!copies.at(next)->ended);
        listing->slot.release();
        QTRY_VERIFY(copies.at(next)->ended);

        // Raised again: the copies waiting take the places at once.
        slots.setLimit(100);
        QCOMPARE(slots.limit(), 8);
        QTRY_VERIFY(std::all_of(copies.cbegin(), copies.cend(), [](const auto &copy) { return copy->ended; }));
        slots.close();
        for (QCoro::Task<> &task : running)
            QCoro::waitFor(std::move(task));
    }

    // Last: once a private folder is made, the process keeps it.
    void aMissingFolderIsMadePrivate()
    {
        const QString fallback = planted(QStringLiteral("fresh"));
        SSHRuntime::setFallbackFolderForTesting(fallback);
        QCOMPARE(SSHRuntime::runtimeFolder(), fallback);
        QCOMPARE(TestFiles::mode(fallback), mode_t(0700));
        QVERIFY(QFileInfo(fallback).isDir());
        const QString instance = SSHRuntime::instanceFolder();
        QVERIFY(instance.startsWith(fallback + QStringLiteral("/corvanthel-ssh-") + QString::number(::getpid()) + u'-'));
        QCOMPARE(TestFiles::mode(instance), mode_t(0700));
        QVERIFY(QFileInfo::exists(instance + QStringLiteral(".lock")));
        // An existing private folder is taken as it is.
        QCOMPARE(SSHRuntime::runtimeFolder(), fallback);
    }
};

CORVANTHEL_TEST_MAIN_CORE(SFTPRuntimeTest)
#include "tst_sftp_runtime.moc"
