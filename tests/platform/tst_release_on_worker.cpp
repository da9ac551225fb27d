#include "TestHome.h"

#include "platform/ReleaseOnWorker.h"
#include "platform/BlockingWork.h"

#include <QCoroTask>
#include <QCoroTimer>
#include <QThread>

#include <atomic>
#include <memory>
#include <stdexcept>

namespace {

// Notes the thread it is freed on, as a large tree's last reference would be.
struct Freed
{
    std::shared_ptr<std::atomic<QThread *>> on = std::make_shared<std::atomic<QThread *>>(nullptr);
};

struct Tracked
{
    explicit Tracked(Freed freed)
        : m_freed(std::move(freed))
    {
    }
    ~Tracked() { m_freed.on->store(QThread::currentThread()); }
    Tracked(const Tracked &) = delete;
    Tracked &operator=(const Tracked &) = delete;

private:
    Freed m_freed;
};

using Handed = std::shared_ptr<Tracked>;

// The ways a worker's result comes back to the GUI thread.
enum class Road { resultFromWorker, blockingOnPool, blockingOnOwnThread };

}

Q_DECLARE_METATYPE(Road)

namespace {

QCoro::Task<Handed> handedBack(Road road, Freed freed)
{
    const auto make = [freed] { return std::make_shared<Tracked>(freed); };
    switch (road) {
    case Road::resultFromWorker:
        co_return co_await resultFromWorker(make);
    case Road::blockingOnPool:
        co_return co_await runBlocking<Handed>(make);
    case Road::blockingOnOwnThread:
        co_return co_await runBlocking<Handed>(make, BlockingThread::own);
    }
    co_return Handed();
}

// A scope that holds a value until it ends, by a return or a throw.
QCoro::Task<> holdAndEnd(Handed value, bool throwing)
{
    Handed held = std::move(value);
    const ReleasedOnWorker released(held);
    co_await QCoro::sleepFor(std::chrono::milliseconds(1));
    if (throwing)
        throw std::runtime_error("the scope failed");
}

// Whether the scope ended by its throw.
QCoro::Task<bool> threwOut(Handed value, bool throwing)
{
    try {
        co_await holdAndEnd(std::move(value), throwing);
    } catch (const std::runtime_error &) {
        co_return true;
    }
    co_return false;
}

}

class TestReleaseOnWorker : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void aWorkersResultIsHandedOverWhole_data()
    {
        QTest::addColumn<Road>("road");
        QTest::newRow("result from a worker") << Road::resultFromWorker;
        QTest::newRow("blocking work on the pool") << Road::blockingOnPool;
        QTest::newRow("blocking work on a thread of its own") << Road::blockingOnOwnThread;
    }

    // No future's store keeps a second reference, which the GUI thread
    // would free after the caller let go of its own on a worker.
    void aWorkersResultIsHandedOverWhole()
    {
        QFETCH(Road, road);
        const Freed freed;
        Handed value = QCoro::waitFor(handedBack(road, freed));
        QVERIFY(value);
        QCOMPARE(value.use_count(), 1);
        releaseOnWorker(std::move(value));
        QTRY_VERIFY(freed.on->load() != nullptr);
        QVERIFY(freed.on->load() != QThread::currentThread());
    }

    void aGuardedValueIsFreedOnAWorkerHoweverItsScopeEnds_data()
    {
        QTest::addColumn<bool>("throwing");
        QTest::newRow("returned") << false;
        QTest::newRow("thrown out of") << true;
    }

    void aGuardedValueIsFreedOnAWorkerHoweverItsScopeEnds()
    {
        QFETCH(bool, throwing);
        const Freed freed;
        QCOMPARE(QCoro::waitFor(threwOut(std::make_shared<Tracked>(freed), throwing)), throwing);
        QTRY_VERIFY(freed.on->load() != nullptr);
        QVERIFY(freed.on->load() != QThread::currentThread());
    }
};

CORVANTHEL_TEST_MAIN_CORE(TestReleaseOnWorker)
#include "tst_release_on_worker.moc"
