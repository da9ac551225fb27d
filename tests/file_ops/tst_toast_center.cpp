/*
 * Exercises ToastCenter, which tracks running operations and a short completion message, through
 * its public calls and change signals. An operation enters the order at begin, is revealed once
 * its delay has passed, takes progress by id and leaves at finish, which may put a message in its
 * place. The timing tests run on real timers, so they need a running event loop and leave room for
 * a slow machine. The last test is a table of byte counts and expected texts.
 */
#include "TestHome.h"

#include "services/transfers/ToastCenter.h"

#include <QSignalSpy>

using namespace std::chrono_literals;

class ToastCenterTest : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void operationFinishedBeforeItsDelayIsNeverShown()
    {
        ToastCenter center;
        // The spies must exist before begin, so that a reveal or message at any point of the
        // operation's life is counted.
        QSignalSpy revealed(&center, &ToastCenter::revealedChanged);
        QSignalSpy message(&center, &ToastCenter::messageChanged);
        QElapsedTimer clock;
        clock.start();
        const QUuid id = center.begin(QStringLiteral("Copying"), ToastProgress::Indicator::bar, 200ms);
        QCOMPARE(center.order(), QList<QUuid>{id});
        QVERIFY(!center.currentOperation());
        QTest::qWait(50);
        // A busy machine may have slept past the delay: then the toast showed, rightly.
        const bool finishedInTime = clock.elapsed() < 200;
        center.finish(id, QStringLiteral("Copied 1 item"));
        // Waits until about 350ms after begin, well past the 200ms delay, so a reveal timer that
        // outlived finish would fire here and be counted.
        QTest::qWait(300);
        if (finishedInTime) {
            QCOMPARE(revealed.count(), 0);
            QCOMPARE(message.count(), 0);
        }
        QVERIFY(center.operations().isEmpty());
        QVERIFY(center.order().isEmpty());
    }

    void revealedOperationGivesWayToItsMessage()
    {
        ToastCenter center;
        center.setCompletionMessageDuration(150ms);
        const QUuid id = center.begin(QStringLiteral("Preparing to copy…"), ToastProgress::Indicator::bar, 50ms);
        // currentOperation is empty until the reveal, so this wait must come before the
        // dereferences below.
        QTRY_VERIFY(center.isRevealed(id));
        QCOMPARE(center.currentOperation()->title, QStringLiteral("Preparing to copy…"));
        // begin sets no total; it stays unset until raiseProgress supplies one.
        QCOMPARE(center.currentOperation()->total, std::nullopt);
        center.finish(id, QStringLiteral("Copied 3 items"));
        QVERIFY(!center.currentOperation());
        QVERIFY(center.revealed().isEmpty());
        QCOMPARE(center.message(), std::optional<QString>(QStringLiteral("Copied 3 items")));
        QTRY_VERIFY(!center.message());
    }

    void newestRevealedOperationIsShown()
    {
        ToastCenter center;
        const QUuid a = center.begin(QStringLiteral("A"), ToastProgress::Indicator::bar, 0ms);
        const QUuid b = center.begin(QStringLiteral("B"), ToastProgress::Indicator::spinner, 0ms);
        QTRY_VERIFY(center.isRevealed(a) && center.isRevealed(b));
        QCOMPARE(center.currentOperation()->title, QStringLiteral("B"));
        // Finishing the newest operation without a text brings back the older one, which is still
        // running and revealed.
        center.finish(b);
        QCOMPARE(center.currentOperation()->title, QStringLiteral("A"));
        center.finish(a);
        QVERIFY(!center.currentOperation());
        // A hidden newer operation does not hide an older visible one.
        const QUuid c = center.begin(QStringLiteral("C"), ToastProgress::Indicator::bar, 0ms);
        QTRY_VERIFY(center.isRevealed(c));
        center.begin(QStringLiteral("D"), ToastProgress::Indicator::bar, 10s);
        QCOMPARE(center.currentOperation()->title, QStringLiteral("C"));
    }

    void laterMessageReplacesAndRestartsTheTimer()
    {
        ToastCenter center;
        QElapsedTimer clock;
        clock.start();
        center.show(QStringLiteral("first"), 300ms);
        QTest::qWait(150);
        QElapsedTimer sinceSecond;
        sinceSecond.start();
        center.show(QStringLiteral("second"), 300ms);
        QCOMPARE(center.message(), std::optional<QString>(QStringLiteral("second")));
        QTest::qWait(250); // past the first message's end
        // Read before the clock is checked: if under 300ms have passed by then, this value was
        // surely taken within the second message's time.
        const std::optional<QString> shown = center.message();
        if (sinceSecond.elapsed() < 300) // else a busy machine slept past the second one's end too
            QCOMPARE(shown, std::optional<QString>(QStringLiteral("second")));
        QTRY_VERIFY(!center.message());
        // The second message starts at 150ms and lasts 300ms, so it ends at about 450ms; 440
        // allows a little timer slack. Had the first timer cleared it at 300ms, the wait above
        // would end near 400ms and fail here.
        QVERIFY(clock.elapsed() >= 440);
    }

    void unknownIdsChangeNothing()
    {
        ToastCenter center;
        const QUuid id = center.begin(QStringLiteral("A"), ToastProgress::Indicator::bar, 10s);
        // Attached after begin, so the signals of adding the operation are not counted.
        QSignalSpy operations(&center, &ToastCenter::operationsChanged);
        QSignalSpy order(&center, &ToastCenter::orderChanged);
        center.finish(QUuid::createUuid(), QStringLiteral("never"));
        QVERIFY(!center.raiseProgress(QUuid::createUuid(), 5, 10));
        QCOMPARE(operations.count(), 0);
        QCOMPARE(order.count(), 0);
        QVERIFY(!center.message());
        QCOMPARE(center.order(), QList<QUuid>{id});
    }

    void progressNeverGoesBackOrPastTheTotal()
    {
        ToastCenter center;
        const QUuid id = center.begin(QStringLiteral("A"), ToastProgress::Indicator::bar, 10s);
        QSignalSpy operations(&center, &ToastCenter::operationsChanged);
        QVERIFY(center.raiseProgress(id, 0, 100));
        QVERIFY(center.raiseProgress(id, 60, 100));
        // The result says whether the id is known, not whether anything changed: a late 40 still
        // returns true while completed stays at 60.
        QVERIFY(center.raiseProgress(id, 40, 100)); // late report
        QCOMPARE(center.operation(id)->completed, 60);
        QVERIFY(center.raiseProgress(id, 500, 100));
        QCOMPARE(center.operation(id)->completed, 100);
        QVERIFY(center.raiseProgress(id, 100, 100)); // equal: nobody is told
        // The three signals come from 0 of 100, which sets the total, then 60, then 500 capped to
        // 100. The late 40 and the repeated 100 send none.
        QCOMPARE(operations.count(), 3);
        center.finish(id);
        QVERIFY(!center.raiseProgress(id, 100, 100));
    }

    void byteProgressText_data()
    {
        QTest::addColumn<qint64>("completed");
        QTest::addColumn<std::optional<qint64>>("total");
        QTest::addColumn<std::optional<QString>>("text");
        // Units are decimal: 1000 bytes read as 1 KB, and zero is also given in KB.
        QTest::newRow("nothing yet") << qint64(0) << std::optional<qint64>(1000)
                                     << std::optional<QString>(QStringLiteral("0 KB of 1 KB"));
        QTest::newRow("halfway") << qint64(1'500'000) << std::optional<qint64>(3'000'000)
                                 << std::optional<QString>(QStringLiteral("1.5 MB of 3 MB"));
        QTest::newRow("no total") << qint64(5) << std::optional<qint64>() << std::optional<QString>();
        // A zero total gives no text, just like a missing one.
        QTest::newRow("zero total") << qint64(5) << std::optional<qint64>(0) << std::optional<QString>();
    }
    // Qt Test runs this once per row of byteProgressText_data; the names and types fetched must
    // match the columns there.
    void byteProgressText()
    {
        QFETCH(qint64, completed);
        QFETCH(std::optional<qint64>, total);
        QFETCH(std::optional<QString>, text);
        QCOMPARE(ToastCenter::byteProgressText(completed, total), text);
    }
};

// The moc include after this is needed because a Q_OBJECT class is defined in a source file.
CORVANTHEL_TEST_MAIN_CORE(ToastCenterTest)
#include "tst_toast_center.moc"
