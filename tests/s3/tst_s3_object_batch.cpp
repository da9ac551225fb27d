/*
 * Runs S3ObjectBatch::run on jobs that only sleep, so no server is needed, and checks how many run
 * at once, in what order they start and how a failure ends the batch. The jobs of a run share one
 * Record, written before and after each sleep and read by the test once taskFailure has returned.
 * One test varies the count and the limit; the other varies whether a job or the check fails.
 */
#include "TaskFailure.h"
#include "TestHome.h"

#include "services/remote/RemoteError.h"
#include "services/s3/S3ObjectBatch.h"

#include <QCoroTimer>
#include <QTest>

#include <chrono>
#include <memory>

namespace {

// What the jobs of one batch did.
struct Record
{
    QList<qsizetype> started;
    QList<qsizetype> ended;
    int running = 0;
    int mostAtOnce = 0;
    // Stays -1 unless job failAt gets to its throw.
    qsizetype startedWhenFailing = -1;
};

// A job that takes a few milliseconds (differing, so lanes finish out of
// order) and fails when it is job failAt.
QCoro::Task<> timedJob(std::shared_ptr<Record> record, qsizetype index, qsizetype failAt)
{
    record->started.append(index);
    // Counts this job in before comparing, so a job running alone gives 1, not 0.
    record->mostAtOnce = std::max(record->mostAtOnce, ++record->running);
    // Indices 0 to 4 sleep 1, 3, 5, 2 and 4 ms, then the pattern repeats.
    co_await QCoro::sleepFor(std::chrono::milliseconds(1 + (index * 7) % 5));
    // Booked out before the throw below, so a failing job also counts as ended and running returns
    // to 0.
    --record->running;
    record->ended.append(index);
    if (index == failAt) {
        record->startedWhenFailing = record->started.size();
        throw RemoteError(QStringLiteral("job %1 failed").arg(index), ErrorKind::permission);
    }
}

QList<qsizetype> upTo(qsizetype count)
{
    QList<qsizetype> indices;
    for (qsizetype index = 0; index < count; ++index)
        indices.append(index);
    return indices;
}

}

class TestS3ObjectBatch : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    void runsEveryJobWithAFewAtOnce_data()
    {
        QTest::addColumn<int>("count");
        QTest::addColumn<int>("limit");
        QTest::newRow("nothing") << 0 << 6;
        QTest::newRow("fewer than the limit") << 3 << 6;
        QTest::newRow("many") << 40 << 6;
        QTest::newRow("one at a time") << 5 << 1;
        QTest::newRow("a limit below one means one") << 4 << 0;
    }

    void runsEveryJobWithAFewAtOnce()
    {
        QFETCH(int, count);
        QFETCH(int, limit);
        auto record = std::make_shared<Record>();
        // No index equals -1, so these jobs never throw.
        const S3ObjectBatch::Job job = [record](qsizetype index) { return timedJob(record, index, -1); };
        QVERIFY(!taskFailure(S3ObjectBatch::run(count, job, {}, limit)));
        // Started in order, all of them finished before the batch did, and
        // as many ran at once as the limit allows.
        QCOMPARE(record->started, upTo(count));
        QCOMPARE(record->ended.size(), count);
        QCOMPARE(record->running, 0);
        // With 3 jobs and a limit of 6 this expects 3; with 4 jobs and a limit of 0 it expects 1.
        QCOMPARE(record->mostAtOnce, std::min(count, std::max(limit, 1)));
    }

    // After a failure nothing new starts; what runs finishes before the
    // batch reports that first failure.
    void firstFailureStopsStartingAndWaitsForTheRest_data()
    {
        QTest::addColumn<int>("failAt");
        QTest::addColumn<int>("stopAt");
        QTest::addColumn<QString>("message");
        // A size is never -1, so here the check never throws.
        QTest::newRow("a job fails") << 3 << -1 << QStringLiteral("job 3 failed");
        QTest::newRow("the check stops it") << -1 << 10 << QStringLiteral("The operation was cancelled.");
        QTest::newRow("the check before the first job") << -1 << 0 << QStringLiteral("The operation was cancelled.");
    }

    void firstFailureStopsStartingAndWaitsForTheRest()
    {
        QFETCH(int, failAt);
        QFETCH(int, stopAt);
        QFETCH(QString, message);
        constexpr int count = 40;
        constexpr int limit = 4;
        auto record = std::make_shared<Record>();
        const S3ObjectBatch::Job job = [record, failAt](qsizetype index) { return timedJob(record, index, failAt); };
        const S3ObjectBatch::Check check = [record, stopAt] {
            // Matches one exact count: a batch that didn't ask the check with 10 started would run
            // on past it.
            if (record->started.size() == stopAt)
                throw RemoteError(QStringLiteral("The operation was cancelled."), ErrorKind::cancelled);
        };
        const auto failure = taskFailure(S3ObjectBatch::run(count, job, check, limit));
        QVERIFY(failure);
        QCOMPARE(failure->message, message);
        QCOMPARE(record->running, 0);
        QCOMPARE(record->ended.size(), record->started.size());
        QCOMPARE(record->started, upTo(record->started.size()));
        if (failAt >= 0) {
            // The number started depends on timing, so it is compared with the count noted at the
            // throw: equal means no job started afterwards.
            QCOMPARE(record->started.size(), record->startedWhenFailing);
            QVERIFY(record->started.size() < count);
        } else {
            QCOMPARE(record->started.size(), stopAt);
        }
    }
};

CORVANTHEL_TEST_MAIN_CORE(TestS3ObjectBatch)
#include "tst_s3_object_batch.moc"
