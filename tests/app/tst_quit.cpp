/*
 * Drives the application's quit in-process and checks what it leaves behind: the two folder-size
 * cache files, the log lines, and how often and in what state the process would have ended. Each
 * test gets a fresh app whose quit function is replaced by a counter, so the test program survives
 * its own quits. The connection registry, the size stores and the log are shared by the whole
 * process, so the registry and files are reset around each test and the log is read only from a
 * remembered position. Fake connection managers stand in for real servers.
 */
#include "FakeConnectionManager.h"
#include "LogText.h"
#include "TestHome.h"

#include "app/AppDelegate.h"
#include "app/CorvanthelApp.h"
#include "platform/AppPaths.h"
#include "services/local/FolderSizeStore.h"
#include "services/remote/RemoteConnectionRegistry.h"
#include "services/remote/RemoteFolderSizeStore.h"

#include <QAction>
#include <QApplication>
#include <QFile>
#include <QMainWindow>

using namespace std::chrono_literals;

namespace {

const QString closingLine = QStringLiteral("App terminating: closing active remote connections");
const QString closedLine = QStringLiteral("All remote connections closed; completing termination");

// A file that is missing or cannot be opened reads as empty text, so a "does not contain" check
// passes for it too; callers that care about absence check it separately.
QString fileText(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? QString::fromUtf8(file.readAll()) : QString();
}

QString localCachePath()
{
    return AppPaths::applicationSupport() + QStringLiteral("/folder-sizes.json");
}

QString remoteCachePath()
{
    return AppPaths::applicationSupport() + QStringLiteral("/remote-folder-sizes.json");
}

// A missing action fails the test, but QVERIFY returns only from this helper, so the caller's next
// lines still run.
void trigger(QMainWindow *window, const char *actionName)
{
    auto *action = window->findChild<QAction *>(QLatin1String(actionName));
    QVERIFY(action);
    action->trigger();
}

} // namespace

class QuitTest : public QObject
{
    Q_OBJECT

    std::unique_ptr<CorvanthelApp> m_app;
    int m_quits = 0;
    // What the quit saw: open sessions and the log, at the moment it ended the process.
    bool m_sessionsOpenAtQuit = false;

    void startApp()
    {
        m_app = std::make_unique<CorvanthelApp>();
        // Must be set before anything can quit. The registry is asked inside the callback because
        // its sessions may have changed by the time a test reads the result.
        m_app->delegate().setQuitFunction([this] {
            ++m_quits;
            m_sessionsOpenAtQuit = RemoteConnectionRegistry::shared().hasOpenSessions();
        });
        m_app->openMainWindow();
    }

private Q_SLOTS:
    void init()
    {
        m_quits = 0;
        RemoteConnectionRegistry::shared().resetForTesting();
        // Removed before the app starts, so a cache file found later was written during this test
        // and not by an earlier one.
        QFile::remove(localCachePath());
        QFile::remove(remoteCachePath());
        startApp();
    }

    void cleanup()
    {
        // The app goes first, while the registry still holds the managers its windows registered;
        // then the registry is emptied for the next test.
        m_app.reset();
        RemoteConnectionRegistry::shared().resetForTesting();
    }

    void withoutSessionsTheCachesAreWrittenAndNothingLogged_data()
    {
        QTest::addColumn<bool>("pending");
        QTest::addColumn<bool>("byClosingTheLastWindow");
        QTest::newRow("pending sizes, Quit") << true << false;
        QTest::newRow("pending sizes, last window closed") << true << true;
        QTest::newRow("nothing pending") << false << false;
    }

    void withoutSessionsTheCachesAreWrittenAndNothingLogged()
    {
        QFETCH(bool, pending);
        QFETCH(bool, byClosingTheLastWindow);
        if (pending) {
            FolderSizeStore::shared().store(4096, std::nullopt, QStringLiteral("/srv/measured"));
            RemoteFolderSizeStore::shared().store(QStringLiteral("C0FFEE"), QStringLiteral("/remote/measured"),
                                                  CachedRemoteFolderSize{8192, std::nullopt, 1});
        }
        // The log keeps growing across tests; cutting it at this length leaves only what this quit
        // added.
        const qsizetype logBefore = loggedText().size();

        QMainWindow *window = m_app->mainWindows().value(0);
        if (byClosingTheLastWindow) {
            QVERIFY(window->close());
            // Closing the window may reach the quit through later events, so this polls; the Quit
            // action must have finished by the time trigger returns.
            QTRY_COMPARE(m_quits, 1);
        } else {
            trigger(window, "quitAction");
            QCOMPARE(m_quits, 1); // nothing to wait for
        }

        // Written at quit, long before their debounce would have.
        QCOMPARE(fileText(localCachePath()).contains(QStringLiteral("/srv/measured")), pending);
        // With nothing pending the expected value is false, which a missing file satisfies; the
        // block below then requires that no file was created at all.
        QCOMPARE(fileText(remoteCachePath()).contains(QStringLiteral("/remote/measured")), pending);
        if (!pending) {
            QVERIFY(!QFile::exists(localCachePath()));
            QVERIFY(!QFile::exists(remoteCachePath()));
        }
        QTRY_VERIFY(m_app->mainWindows().isEmpty());
        // The closed window's connection managers are retired, saying nothing.
        QTRY_VERIFY(RemoteConnectionRegistry::shared().managers().isEmpty());
        const QString logged = loggedText().mid(logBefore);
        const QStringList silent{closingLine, QStringLiteral("Disconnecting from all servers"),
                                 QStringLiteral("All sessions disconnected"), QStringLiteral("Closing all buckets"),
                                 QStringLiteral("Closing all Google Drives")};
        for (const QString &line : silent)
            QVERIFY2(!logged.contains(line), qPrintable(logged));
    }

    void openSessionsAreClosedBeforeTheProcessEnds()
    {
        auto sftp = std::make_shared<FakeConnectionManager>(RemoteConnectionType::sftp, 1);
        auto s3 = std::make_shared<FakeConnectionManager>(RemoteConnectionType::s3, 2);
        RemoteConnectionRegistry::shared().addManager(sftp);
        RemoteConnectionRegistry::shared().addManager(s3);
        const qsizetype logBefore = loggedText().size();

        // A second window: the quit closes both and runs once.
        m_app->openMainWindow();
        trigger(m_app->mainWindows().value(0), "quitAction");
        QTRY_COMPARE(m_quits, 1);
        QVERIFY(!m_sessionsOpenAtQuit);
        // Two windows close in this quit, yet each manager must be told to disconnect once, not
        // once per window.
        QCOMPARE(sftp->disconnectAllCalls, 1);
        QCOMPARE(s3->disconnectAllCalls, 1);

        const QString logged = loggedText().mid(logBefore);
        QVERIFY2(logged.contains(closingLine) && logged.contains(closedLine), qPrintable(logged));
        QVERIFY(logged.indexOf(closingLine) < logged.indexOf(closedLine));
        // Lets the event loop run a little longer, so that a second quit queued by the other
        // window would be counted.
        QTest::qWait(50);
        QCOMPARE(m_quits, 1);
    }

    void aSessionThatHangsHoldsTheQuitOnlyUpToTheLimit()
    {
        // The last argument makes its disconnect stay unfinished until release() is called.
        auto stuck = std::make_shared<FakeConnectionManager>(RemoteConnectionType::sftp, 1, true);
        RemoteConnectionRegistry::shared().addManager(stuck);
        // Shortened to keep the test quick, and set before the quit starts; the same 200 ms
        // appears as "0.2 s" in the log line expected below.
        m_app->delegate().setDisconnectLimit(200ms);
        const qsizetype logBefore = loggedText().size();

        trigger(m_app->mainWindows().value(0), "quitAction");
        QCOMPARE(m_quits, 0); // waiting for the session
        QTRY_COMPARE(m_quits, 1);
        // Still open at the quit, which shows that the time limit ended the wait and not a
        // finished disconnect.
        QVERIFY(m_sessionsOpenAtQuit);
        const QString logged = loggedText().mid(logBefore);
        QVERIFY2(logged.contains(closingLine), qPrintable(logged));
        QVERIFY2(logged.contains(QStringLiteral("Remote connections still not closed after 0.2 s")), qPrintable(logged));
        QVERIFY2(!logged.contains(closedLine), qPrintable(logged)); // never claimed

        // The disconnect that finishes late ends the process no second time.
        stuck->release();
        QTest::qWait(50);
        QCOMPARE(m_quits, 1);
        QVERIFY(!loggedText().mid(logBefore).contains(closedLine));
    }
};

CORVANTHEL_TEST_MAIN_WIDGETS(QuitTest)
#include "tst_quit.moc"
