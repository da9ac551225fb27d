/*
 * Runs the coordinator, the registry and the session table over folder backends on a temporary
 * folder, so no server is needed. A coordinator plays one window: it picks the manager for a
 * connection's type and enters its managers in the process-wide registry on registerManagers.
 * Cases close sessions from either side, by destroying a coordinator or calling the registry, and
 * read the managers' logs to see who was asked and how often. Opening and closing suspend on short
 * timers, which leaves room for another call to come in between. The registry outlives a case, so
 * each starts from a reset one and ends once it is empty.
 */
#include "FolderBackend.h"
#include "TaskFailure.h"
#include "TestHome.h"

#include "models/S3Connection.h"
#include "models/SFTPConnection.h"
#include "models/SavedRemoteConnection.h"
#include "services/remote/RemoteConnectionCoordinator.h"
#include "services/remote/RemoteConnectionManaging.h"
#include "services/remote/RemoteConnectionRegistry.h"
#include "services/remote/RemoteSessionTable.h"
#include "services/remote/RemoteTransfers.h"

#include <QCoroTimer>
#include <QTemporaryDir>
#include <QTimer>

#include <functional>
#include <optional>

namespace {

// Suspends only the calling coroutine; the event loop goes on, so other calls can run during the
// wait. The timer lives in the coroutine's frame and is started before it is awaited, as an idle
// timer gives no timeout to wait for.
QCoro::Task<> pause(int milliseconds)
{
    QTimer timer;
    timer.setSingleShot(true);
    timer.start(milliseconds);
    co_await timer;
}

// A manager whose sessions are folder backends; connecting takes a moment,
// as a real handshake does, so "still connecting" can be observed.
class FolderManager final : public RemoteConnectionManaging
{
public:
    FolderManager(RemoteConnectionType type, QString root)
        : m_type(type)
        , m_root(std::move(root))
    {
    }

    RemoteConnectionType connectionType() const override { return m_type; }
    int openSessionCount() const override { return int(m_sessions.size()); }

    // Takes the connection by value: the copy sits in the coroutine's frame and outlives the
    // suspension, whatever the caller does with its own.
    QCoro::Task<std::shared_ptr<RemoteBackend>> connect(SavedRemoteConnection connection) override
    {
        const QString id = connection.uuid();
        // An open session is handed out without suspending, so asking again yields the same
        // object.
        if (auto open = openBackend(id))
            co_return open;
        // Set before the first suspension, so a caller that merely started the task already sees
        // the id here.
        connecting.insert(id);
        co_await pause(20);
        connecting.remove(id);
        // Looked up again after the pause: two overlapping connects both pass the check above, and
        // the later one must take the earlier one's session instead of replacing it. Nothing
        // suspends while the reference is held, so no other insert can invalidate it.
        auto &session = m_sessions[id];
        if (!session)
            session = std::make_shared<FolderBackend>(m_root, RemoteCapability::s3Session, id);
        // A copy: QCoro 0.8 moves from an lvalue handed to co_return, which would empty the table's entry.
        co_return std::shared_ptr<RemoteBackend>(session);
    }

    std::shared_ptr<RemoteBackend> openBackend(const QString &connectionId) const override
    {
        // An unknown id gives a null pointer, and so does one still connecting, since the entry is
        // made after the pause.
        return m_sessions.value(connectionId);
    }

    QCoro::Task<> disconnect(QString connectionId) override
    {
        log << QStringLiteral("disconnect ") + connectionId;
        m_sessions.remove(connectionId);
        co_return;
    }

    QCoro::Task<> verifyConnections() override
    {
        log << QStringLiteral("verify");
        co_return;
    }

    // Logs first, then runs the hook, and clears the sessions only after a pause. During the hook
    // and the 5 ms after it the sessions still count as open, which is the window the closing
    // cases work in.
    QCoro::Task<> disconnectAll() override
    {
        log << QStringLiteral("disconnectAll");
        if (duringDisconnectAll)
            duringDisconnectAll();
        co_await pause(5);
        m_sessions.clear();
    }

    QStringList keys() const { return m_sessions.keys(); }
    // Ids whose connect is in its pause, between the call and the session's entry in the table.
    QSet<QString> connecting;
    // One entry per disconnect, verify or disconnectAll call, in call order and written before any
    // suspension. Connects are not logged, so an empty list means the manager was asked for none
    // of the three.
    QStringList log;
    // Runs synchronously inside disconnectAll, before its pause, so a case can act at a moment
    // when closing has begun and not ended.
    std::function<void()> duringDisconnectAll;

private:
    RemoteConnectionType m_type;
    QString m_root;
    QHash<QString, std::shared_ptr<FolderBackend>> m_sessions;
};

// The session table every real manager builds on, over folder backends
// whose opening takes a moment.
class FolderTable final : public RemoteSessionTable
{
public:
    explicit FolderTable(QString root)
        : m_root(std::move(root))
    {
    }

    RemoteConnectionType connectionType() const override { return RemoteConnectionType::s3; }

    // Counts opens as they start, before the pause, so one that is later cancelled counts too.
    int opens = 0;
    // Connection ids in the order their sessions were closed; an id appears once per closed
    // session, so repeats are meaningful.
    QStringList closed;

protected:
    // Only makes a new backend per call. Sharing an open among callers and dropping an overtaken
    // one is left to the base class, which is what the case on the table checks.
    QCoro::Task<std::shared_ptr<RemoteBackend>> openSession(SavedRemoteConnection connection) override
    {
        ++opens;
        const QString id = connection.uuid();
        co_await pause(20);
        co_return std::shared_ptr<RemoteBackend>(std::make_shared<FolderBackend>(m_root, RemoteCapability::s3Session, id));
    }

    QCoro::Task<> close(std::shared_ptr<RemoteBackend> session, Closing) override
    {
        closed << session->connectionId();
        co_return;
    }

    QString closingAllText(qsizetype count) const override { return QStringLiteral("Closing all (%1)").arg(count); }

private:
    QString m_root;
};

// Blocks the test while an event loop spins, so the timers behind pause can fire. With a task of
// void the return passes on nothing, which lets the same helper serve both kinds.
template <typename T>
T run(QCoro::Task<T> task)
{
    return QCoro::waitFor(std::move(task));
}

}

class TestConnectionRegistry : public QObject
{
    Q_OBJECT

    QTemporaryDir m_root;
    // The uuids of these two key the sessions in the cases; they must differ for one to stand for
    // a connection that is not open.
    SFTPConnection m_server{QStringLiteral("Build box"), QStringLiteral("127.0.0.1"), 22, QStringLiteral("me"), {}};
    S3Connection m_bucket{QStringLiteral("Photos"), QStringLiteral("https://s3.example.com"), QStringLiteral("auto"),
                          QStringLiteral("photos"), QStringLiteral("AKIA"), false};

    // Each call gives a manager with no sessions and an empty log, so a case can compare whole
    // logs.
    std::shared_ptr<FolderManager> manager(RemoteConnectionType type)
    {
        return std::make_shared<FolderManager>(type, m_root.path());
    }

private Q_SLOTS:
    // The registry is one object for the process; without the reset, managers of an earlier case
    // would be counted here.
    void init() { RemoteConnectionRegistry::shared().resetForTesting(); }
    // Coordinators gone with a case close their sessions in the background: let that end.
    void cleanup() { QTRY_VERIFY(RemoteConnectionRegistry::shared().managers().isEmpty()); }

    void coordinatorConnectsReusesAndCloses()
    {
        auto sftp = manager(RemoteConnectionType::sftp);
        auto s3 = manager(RemoteConnectionType::s3);
        RemoteConnectionCoordinator coordinator({sftp, s3});
        const SavedRemoteConnection server(&m_server);

        QVERIFY(!coordinator.existingBackend(server));
        // Still connecting: nothing usable yet, and the pending connect goes to the right manager.
        auto pending = coordinator.backend(server);
        // QCoro tasks start running when called, so the connect has already reached its pause
        // although nothing was awaited yet.
        QVERIFY(sftp->connecting.contains(m_server.uuid()));
        QVERIFY(!coordinator.existingBackend(server));
        const auto first = run(std::move(pending));
        QCOMPARE(first->connectionId(), m_server.uuid());
        QCOMPARE(coordinator.existingBackend(server), first);
        // The second request finds the open session and returns the same object, not an equal one.
        QCOMPARE(run(coordinator.backend(server)), first);
        QVERIFY(s3->openSessionCount() == 0);

        QCoro::waitFor(coordinator.disconnect(server));
        QVERIFY(!coordinator.existingBackend(server));
        QCOMPARE(sftp->log, QStringList{QStringLiteral("disconnect ") + m_server.uuid()});
    }

    void aKindWithoutManagerIsRefusedClearly()
    {
        RemoteConnectionCoordinator coordinator({manager(RemoteConnectionType::sftp)});
        const SavedRemoteConnection bucket(&m_bucket);
        // The failure arrives through the task, when it is awaited, and not as a null backend.
        QCOMPARE(failureKind(coordinator.backend(bucket)), std::optional(ErrorKind::unsupported));
        QVERIFY(!coordinator.existingBackend(bucket));
        // Passes by simply ending: with no manager for the type there is nothing to close, and
        // that is no failure.
        QCoro::waitFor(coordinator.disconnect(bucket));
    }

    void everyWindowsSessionsStayReachableUntilItCloses()
    {
        auto &registry = RemoteConnectionRegistry::shared();
        auto firstWindowSftp = manager(RemoteConnectionType::sftp);
        auto secondWindowSftp = manager(RemoteConnectionType::sftp);
        RemoteConnectionCoordinator first({firstWindowSftp});
        // Held by pointer so the case can close this window halfway through.
        auto second = std::make_unique<RemoteConnectionCoordinator>(
            QList<std::shared_ptr<RemoteConnectionManaging>>{secondWindowSftp});
        QVERIFY(!registry.hasOpenSessions());

        first.registerManagers();
        run(first.backend(SavedRemoteConnection(&m_server)));
        QVERIFY(registry.hasOpenSessions());
        // The second window coming on screen (again) does not push the first one's sessions out.
        second->registerManagers();
        second->registerManagers();
        // Three registrations of two managers leave two entries: registering again adds no
        // duplicate.
        QCOMPARE(registry.managers(RemoteConnectionType::sftp).size(), 2);
        QVERIFY(registry.hasOpenSessions());
        // With two managers of the type registered, the one that holds the session is found by its
        // connection id.
        QCOMPARE(registry.manager(RemoteConnectionType::sftp, m_server.uuid()), firstWindowSftp);
        auto transfer = registry.transfers(RemoteConnectionType::sftp, m_server.uuid());
        QVERIFY(transfer);
        QCOMPARE(transfer->backend(), first.existingBackend(SavedRemoteConnection(&m_server)));

        // A session no window holds is found nowhere.
        QVERIFY(!registry.manager(RemoteConnectionType::sftp, m_bucket.uuid()));
        // Both windows now hold a session under the same id, each in its own manager.
        run(second->backend(SavedRemoteConnection(&m_server)));
        QCoro::waitFor(registry.verifyConnections());
        QCOMPARE(firstWindowSftp->log, QStringList{QStringLiteral("verify")});
        QCOMPARE(secondWindowSftp->log, QStringList{QStringLiteral("verify")});

        // Closing the second window closes its sessions and takes its manager out; the first stays.
        second.reset();
        // Destroying the coordinator only starts the close. The manager stays registered during
        // its 5 ms pause, so a quit in that time can still find it.
        QVERIFY(registry.contains(secondWindowSftp.get()));
        QTRY_VERIFY(!registry.contains(secondWindowSftp.get()));
        QCOMPARE(secondWindowSftp->log.last(), QStringLiteral("disconnectAll"));
        QCOMPARE(secondWindowSftp->openSessionCount(), 0);
        QCOMPARE(registry.managers(), (QList<std::shared_ptr<RemoteConnectionManaging>>{firstWindowSftp}));
        // The id was open in both windows; with the second one gone it still leads to the first.
        QCOMPARE(registry.manager(RemoteConnectionType::sftp, m_server.uuid()), firstWindowSftp);
    }

    void aCoordinatorThatNeverRegisteredLeavesTheRegistryAlone()
    {
        auto &registry = RemoteConnectionRegistry::shared();
        auto sftp = manager(RemoteConnectionType::sftp);
        {
            RemoteConnectionCoordinator coordinator({sftp});
            run(coordinator.backend(SavedRemoteConnection(&m_server)));
        }
        // Gives a close started in the background time to show in the log. Without the wait the
        // checks below could pass too early.
        QTest::qWait(20);
        QVERIFY(registry.managers().isEmpty());
        // The session was open when the coordinator went, yet its manager was not asked to close:
        // that is done for registered managers only.
        QVERIFY(sftp->log.isEmpty());
    }

    void transfersAreNewEnginesOverTheOpenSession()
    {
        auto sftp = manager(RemoteConnectionType::sftp);
        RemoteConnectionCoordinator coordinator({sftp});
        coordinator.registerManagers();
        auto &registry = RemoteConnectionRegistry::shared();
        // Null for two different reasons: here a manager is registered but holds no session, and
        // on the next line no manager of the type exists.
        QVERIFY(!registry.transfers(RemoteConnectionType::sftp, m_server.uuid()));
        QVERIFY(!registry.transfers(RemoteConnectionType::s3, m_server.uuid()));

        const auto backend = run(coordinator.backend(SavedRemoteConnection(&m_server)));
        auto one = registry.transfers(RemoteConnectionType::sftp, m_server.uuid());
        auto two = registry.transfers(RemoteConnectionType::sftp, m_server.uuid());
        // Two engines over one session, so separate transfers do not share an engine's state.
        QVERIFY(one && two && one.get() != two.get());
        QCOMPARE(one->backend(), backend);
    }

    void registryOperationsReachEveryManagerInTurn()
    {
        auto &registry = RemoteConnectionRegistry::shared();
        // Nothing registered: every operation returns at once.
        QCoro::waitFor(registry.disconnect(RemoteConnectionType::s3, QStringLiteral("x")));
        QCoro::waitFor(registry.verifyConnections());
        QCoro::waitFor(registry.disconnectAll());

        auto sftp = manager(RemoteConnectionType::sftp);
        auto s3 = manager(RemoteConnectionType::s3);
        RemoteConnectionCoordinator coordinator({s3, sftp});
        coordinator.registerManagers();
        QCoro::waitFor(registry.verifyConnections());
        QCOMPARE(sftp->log, QStringList{QStringLiteral("verify")});
        QCOMPARE(s3->log, QStringList{QStringLiteral("verify")});
        // The id need not be open: the call is passed on to managers of the given type and to no
        // other, so sftp keeps its single verify entry.
        QCoro::waitFor(registry.disconnect(RemoteConnectionType::s3, QStringLiteral("x")));
        QCOMPARE(s3->log.last(), QStringLiteral("disconnect x"));
        QCOMPARE(sftp->log.size(), 1);
        // With two windows, the session is closed at every manager of its kind.
        auto otherS3 = manager(RemoteConnectionType::s3);
        RemoteConnectionCoordinator other({otherS3});
        other.registerManagers();
        QCoro::waitFor(registry.disconnect(RemoteConnectionType::s3, QStringLiteral("y")));
        QCOMPARE(s3->log.last(), QStringLiteral("disconnect y"));
        QCOMPARE(otherS3->log, QStringList{QStringLiteral("disconnect y")});
    }

    void closingAllAlsoClosesAManagerRegisteredMeanwhile()
    {
        auto &registry = RemoteConnectionRegistry::shared();
        auto sftp = manager(RemoteConnectionType::sftp);
        RemoteConnectionCoordinator first({sftp});
        first.registerManagers();
        run(first.backend(SavedRemoteConnection(&m_server)));

        // A second window opens and registers its own managers while the quit is closing sessions.
        auto lateSftp = manager(RemoteConnectionType::sftp);
        auto lateS3 = manager(RemoteConnectionType::s3);
        RemoteConnectionCoordinator second({lateSftp, lateS3});
        // Called in the middle of registry.disconnectAll. The bucket is an S3 connection, so
        // lateS3 gets a session while lateSftp stays empty; the inner wait spins its own event
        // loop for the 20 ms of the connect.
        sftp->duringDisconnectAll = [&] {
            second.registerManagers();
            QCoro::waitFor(second.backend(SavedRemoteConnection(&m_bucket)));
        };
        QVERIFY(registry.hasOpenSessions());
        QCoro::waitFor(registry.disconnectAll());
        // The hook refers to locals of this case, so it is taken off before sftp can be asked to
        // close again.
        sftp->duringDisconnectAll = nullptr;
        QCOMPARE(sftp->openSessionCount(), 0);
        // Had the quit worked from a list taken at its start, which held only sftp, both late logs
        // would be empty and lateS3 would still have a session.
        QCOMPARE(lateS3->log, QStringList{QStringLiteral("disconnectAll")});
        QCOMPARE(lateSftp->log, QStringList{QStringLiteral("disconnectAll")});
        QVERIFY(!registry.hasOpenSessions());
    }

    // A window and the quit closing at once ask each manager once, whichever
    // comes first; a window with nothing open leaves without asking at all.
    void aClosingWindowAndTheQuitAskEachManagerOnce()
    {
        auto &registry = RemoteConnectionRegistry::shared();
        const QStringList once{QStringLiteral("disconnectAll")};
        auto busy = manager(RemoteConnectionType::sftp);
        auto idle = manager(RemoteConnectionType::s3);
        // Held by pointer because the window must be destroyed from inside a hook, and the same
        // variable carries the next one.
        auto window = std::make_unique<RemoteConnectionCoordinator>(
            QList<std::shared_ptr<RemoteConnectionManaging>>{busy, idle});
        window->registerManagers();
        run(window->backend(SavedRemoteConnection(&m_server)));
        // The quit first: the window goes while the quit closes its first manager.
        busy->duringDisconnectAll = [&window] { window.reset(); };
        QCoro::waitFor(registry.disconnectAll());
        // The hook captures the window variable, which is filled again below; another call to it
        // would close the wrong window.
        busy->duringDisconnectAll = nullptr;
        // Both the quit and the vanishing window had cause to close this manager; a second request
        // would show as a second entry.
        QCOMPARE(busy->log, once);
        QCOMPARE(idle->log, once); // the quit asks every manager
        QVERIFY(registry.managers().isEmpty());

        // The window first: the quit joins the close under way.
        auto closing = manager(RemoteConnectionType::sftp);
        window = std::make_unique<RemoteConnectionCoordinator>(QList<std::shared_ptr<RemoteConnectionManaging>>{closing});
        window->registerManagers();
        run(window->backend(SavedRemoteConnection(&m_server)));
        window.reset();
        QVERIFY(registry.contains(closing.get()));
        // The manager is still in its pause here. The wait has to end with the close already
        // running, not start another.
        QCoro::waitFor(registry.disconnectAll());
        QCOMPARE(closing->log, once);
        QTRY_VERIFY(registry.managers().isEmpty());

        auto quiet = manager(RemoteConnectionType::sftp);
        {
            RemoteConnectionCoordinator nothingOpen({quiet});
            nothingOpen.registerManagers();
        }
        // Checked without retrying: with no session open the managers leave within the destructor,
        // not through a close in the background.
        QVERIFY(registry.managers().isEmpty());
        QVERIFY(quiet->log.isEmpty());
    }

    // Callers that come while a connection opens share that one open; a
    // disconnect or a quit that overtakes an open closes what it opens, and
    // the caller hears it was cancelled, so nothing opened with details
    // since changed, or at quit, stays in use.
    void theSessionTableOpensOnceAndClosesWhatADisconnectOvertook()
    {
        FolderTable table(m_root.path());
        const QString id = m_bucket.uuid();
        std::shared_ptr<RemoteBackend> first;
        std::shared_ptr<RemoteBackend> second;
        // The lambda is a named variable because its coroutine reaches the captures through the
        // lambda object, which must live until the task ends. Both connects are started before
        // either is awaited, so the second one arrives during the first one's pause.
        auto both = [&]() -> QCoro::Task<> {
            auto a = table.connect(SavedRemoteConnection(&m_bucket));
            auto b = table.connect(SavedRemoteConnection(&m_bucket));
            first = co_await std::move(a);
            second = co_await std::move(b);
        };
        run(both());
        QVERIFY(first);
        QCOMPARE(first, second);
        // A third request after the open has finished gets the same session and starts no open, so
        // the count stays at 1.
        QCOMPARE(run(table.connect(SavedRemoteConnection(&m_bucket))), first);
        QCOMPARE(table.opens, 1);
        QCOMPARE(table.openSessionCount(), 1);
        // Connecting leaves its mark on the saved connection itself, which was passed by pointer.
        QVERIFY(m_bucket.lastUsedAt());

        run(table.disconnect(id));
        QVERIFY(!table.openBackend(id));
        QCOMPARE(table.closed, QStringList{id});

        // The connect has counted its open and is in its pause when the disconnect runs, so there
        // is no session to close yet. It is awaited last, and that is where the cancellation
        // surfaces.
        auto overtaken = [&]() -> QCoro::Task<> {
            auto connecting = table.connect(SavedRemoteConnection(&m_bucket));
            co_await table.disconnect(id);
            co_await std::move(connecting);
        };
        std::optional<TaskFailure> failure = taskFailure(overtaken());
        QVERIFY(failure);
        QCOMPARE(failure->kind, ErrorKind::cancelled);
        // The first id is from the plain disconnect, the second from the session the overtaken
        // open still produced.
        QCOMPARE(table.closed, (QStringList{id, id}));
        QVERIFY(!table.openBackend(id));

        auto atQuit = [&]() -> QCoro::Task<> {
            auto connecting = table.connect(SavedRemoteConnection(&m_server));
            co_await table.disconnectAll();
            co_await std::move(connecting);
        };
        failure = taskFailure(atQuit());
        QVERIFY(failure);
        QCOMPARE(failure->kind, ErrorKind::cancelled);
        QCOMPARE(table.closed.last(), m_server.uuid());
        QCOMPARE(table.openSessionCount(), 0);
        // One shared open, one overtaken by the disconnect and one by the quit make 3; the
        // repeated connects added none.
        QCOMPARE(table.opens, 3);
    }
};

CORVANTHEL_TEST_MAIN_CORE(TestConnectionRegistry)
#include "tst_connection_registry.moc"
