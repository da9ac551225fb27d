/*
 * Checks what startDetached does with a coroutine that nobody awaits: a failure is logged and
 * shown, while success and cancellation stay quiet. Each data row picks by number what failLater
 * throws, and the test compares the recorded alert and the log with the text of that row. The
 * presenter is made before the task starts, so it is in place when the failure arrives through the
 * event loop.
 */
#include "ScriptedAlertPresenter.h"
#include "LogText.h"
#include "TestHome.h"

#include "platform/AppError.h"
#include "platform/AppLogger.h"
#include "platform/AppPaths.h"
#include "platform/DetachedTask.h"

#include <QCoroTimer>
#include <QFile>
#include <QTimer>

#include <stdexcept>

namespace {

// Fails after a real suspension, as a task that awaited a worker would.
QCoro::Task<> failLater(int what)
{
    QTimer timer;
    timer.start(1);
    co_await timer;
    switch (what) {
    case 0:
        throw std::runtime_error("disk on fire");
    case 1:
        throw 42;
    case 2:
        throw AppError(QStringLiteral("The copy was stopped."), ErrorKind::cancelled);
    default:
        throw AppError(QStringLiteral("The folder “x” can’t be read."), ErrorKind::permission);
    }
}

}

class TestDetachedTask : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void failuresOfAnyTypeAreLoggedAndShown_data()
    {
        QTest::addColumn<int>("what");
        QTest::addColumn<QString>("shownText");
        QTest::newRow("standard exception") << 0 << QStringLiteral("disk on fire");
        QTest::newRow("not an exception at all") << 1 << QStringLiteral("An unexpected error occurred.");
        // An empty text marks the row for which neither an alert nor a log line may appear.
        QTest::newRow("cancelled: quiet") << 2 << QString();
        QTest::newRow("application error") << 3 << QStringLiteral("The folder “x” can’t be read.");
    }

    void failuresOfAnyTypeAreLoggedAndShown()
    {
        QFETCH(int, what);
        QFETCH(QString, shownText);
        ScriptedAlertPresenter alerts;
        QObject window;
        const QString description = QStringLiteral("Background job %1 failed").arg(what);

        startDetached(failLater(what), description, {QStringLiteral("Couldn’t Finish"), &window});

        if (shownText.isEmpty()) {
            // Nothing happening can't be polled for, so the 1 ms timer in failLater gets 50 ms to
            // fire and its failure to be handled before the checks.
            QTest::qWait(50);
            QVERIFY(alerts.alerts.isEmpty());
            QVERIFY(!loggedText().contains(description));
            return;
        }
        QTRY_COMPARE(alerts.alerts.size(), 1);
        QCOMPARE(alerts.alerts.first().messageText, QStringLiteral("Couldn’t Finish"));
        QCOMPARE(alerts.alerts.first().informativeText, shownText);
        QCOMPARE(alerts.windows.first().data(), &window);
        QVERIFY(loggedText().contains(description + QStringLiteral(": ") + shownText));
        QVERIFY(loggedText().contains(QStringLiteral("tst_detached_task.cpp")));
    }

    void aTaskThatSucceedsShowsNothing()
    {
        ScriptedAlertPresenter alerts;
        bool finished = false;
        // The flag is passed as a parameter because a coroutine's frame copies its parameters; a
        // capture would stay in the lambda object, which would then have to outlive the
        // suspension.
        auto work = [](bool *done) -> QCoro::Task<> {
            QTimer timer;
            timer.start(1);
            co_await timer;
            *done = true;
        };
        startDetached(work(&finished), QStringLiteral("Quiet job"));
        QTRY_VERIFY(finished);
        QVERIFY(alerts.alerts.isEmpty());
    }
};

CORVANTHEL_TEST_MAIN_CORE(TestDetachedTask)
#include "tst_detached_task.moc"
