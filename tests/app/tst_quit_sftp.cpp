#include "FirstWindowRun.h"
#include "LogText.h"
#include "PaneDriving.h"
#include "SSHPeer.h"
#include "TaskFailure.h"
#include "TestHome.h"

#include "app/AppDelegate.h"
#include "app/CorvanthelApp.h"
#include "models/ModelContext.h"
#include "models/SFTPConnection.h"
#include "services/remote/ConnectionKeychain.h"
#include "services/remote/RemoteBackend.h"
#include "services/remote/RemoteConnectionManaging.h"
#include "services/remote/RemoteConnectionRegistry.h"
#include "services/pane/BrowserPaneState.h"
#include "services/remote/RemoteFileService.h"
#include "services/sftp/ConnectionManager.h"
#include "services/sftp/SFTPSession.h"
#include "services/sftp/SSHClient.h"
#include "services/sftp/SSHRuntime.h"

#include <QAction>
#include <QApplication>
#include <QMainWindow>
#include <QMessageBox>
#include <QTcpServer>
#include <QTcpSocket>

#include <csignal>

namespace {

using FirstWindowRun::Settled;
using namespace PaneDriving;

// What the SFTP connections say when they are all closed.
const QStringList disconnectLines{QStringLiteral("Disconnecting from all servers"),
                                  QStringLiteral("Disconnected from "), QStringLiteral("All sessions disconnected")};
const QString closingLine = QStringLiteral("App terminating: closing active remote connections");

// A port of 127.0.0.1 where nothing listens: a connection to it is refused.
quint16 closedPort()
{
    QTcpServer server;
    server.listen(QHostAddress::LocalHost, 0);
    const quint16 port = server.serverPort();
    server.close();
    return port;
}

// Quits with the keys, as the user does; the quit ends the event loop itself.
void quitWithKeys(Settled &settled)
{
    QApplication::setActiveWindow(settled.window);
    QVERIFY(QTest::qWaitForWindowActive(settled.window));
    settled.quitsLater = true;
    QTest::keyClick(settled.window, Qt::Key_Q, Qt::ControlModifier);
    QVERIFY2(settled.app.delegate().isTerminating(), "Ctrl+Q should start the quit");
}

}

// Quitting with a session open on a real OpenSSH server: the session's
// control master is ended before the process is let go, once. The window
// tests start the program as main does, on a private X server.
class QuitWithSFTPTest : public QObject
{
    Q_OBJECT

    SSHPeer m_peer;

private Q_SLOTS:
    void initTestCase()
    {
        qunsetenv("SSH_AUTH_SOCK"); // keys go into an agent of the application's own
        QVERIFY2(m_peer.start(), "the OpenSSH test server must start");
        QVERIFY(write(inHome("notes.txt"))); // a home with something to list, so the window settles
    }

    void cleanupTestCase()
    {
        SSHRuntime::stopOwnAgent();
        m_peer.stop();
    }

    void anOpenSessionIsClosedBeforeTheProcessEnds()
    {
        CorvanthelApp app;
        int quits = 0;
        qint64 masterAtQuit = -1;
        auto manager = std::make_shared<ConnectionManager>();
        RemoteConnectionRegistry::shared().addManager(manager);
        SFTPConnection connection(QStringLiteral("Test server"), QStringLiteral("127.0.0.1"), m_peer.port(),
                                  m_peer.value("USER"), m_peer.value("KEY"));
        ConnectionKeychain::save(m_peer.value("KEY_PASSPHRASE"), connection.passphraseKeychainAccount());
        std::shared_ptr<SFTPSession> session;
        auto connect = [&]() -> QCoro::Task<> { session = co_await manager->connectSession(&connection); };
        const std::optional<TaskFailure> failure = taskFailure(connect());
        QVERIFY2(!failure, failure ? qPrintable(failure->message) : "");
        const qint64 master = session->sshClient()->masterProcessId();
        QVERIFY(master > 0);

        app.delegate().setQuitFunction([&] {
            ++quits;
            const std::shared_ptr<SSHClient> client = session->sshClient();
            masterAtQuit = client ? client->masterProcessId() : 0;
        });
        QMainWindow *window = app.openMainWindow();
        const qsizetype logBefore = loggedText().size();
        window->findChild<QAction *>(QStringLiteral("quitAction"))->trigger();
        QCOMPARE(quits, 0); // the session is still closing
        QTRY_COMPARE(quits, 1);

        QCOMPARE(masterAtQuit, 0);
        QCOMPARE(manager->openSessionCount(), 0);
        QTRY_VERIFY(::kill(pid_t(master), 0) != 0); // the master process is gone
        const QString logged = loggedText().mid(logBefore);
        const QString closing = QStringLiteral("App terminating: closing active remote connections");
        const QString closed = QStringLiteral("All remote connections closed; completing termination");
        QVERIFY2(logged.contains(closing) && logged.indexOf(closing) < logged.indexOf(closed), qPrintable(logged));
        RemoteConnectionRegistry::shared().resetForTesting();
    }

    // A connection tried in the window that failed leaves nothing to close:
    // the quit says nothing of closing connections.
    void aQuitAfterAFailedConnectionLogsNothing()
    {
        const QString logged = loggedByQuitAfter([this](Settled &settled) {
            ModelContext *context = settled.window->content()->modelContext();
            auto *refusing = context->insert(std::make_unique<SFTPConnection>(
                QStringLiteral("Refusing server"), QStringLiteral("127.0.0.1"), closedPort(), m_peer.user(),
                m_peer.value("KEY")));
            ConnectionKeychain::save(m_peer.value("KEY_PASSPHRASE"), refusing->passphraseKeychainAccount());
            context->save();
            FileBrowserPane *left = paneAt(settled, PanePosition::left);
            clickSavedConnection(left, QStringLiteral("Refusing server"));
            QTRY_VERIFY(loggedText().contains(QStringLiteral("Failed to connect to Refusing server")));
            QTRY_VERIFY(left->connectionPicker() && left->connectionPicker()->isVisible());
            // The failure's alert (the server was really tried), closed with the keys.
            QMessageBox *alert = nullptr;
            QTRY_VERIFY((alert = qobject_cast<QMessageBox *>(QApplication::activeModalWidget())));
            QVERIFY2(alert->informativeText().contains(QStringLiteral("Connection refused")),
                     qPrintable(alert->informativeText()));
            QTest::keyClick(alert, Qt::Key_Return);
            QTRY_VERIFY(!QApplication::activeModalWidget());
        });
        for (const QString &line : disconnectLines + QStringList{closingLine})
            QVERIFY2(!logged.contains(line), qPrintable(logged));
    }

    // With one session open, the quit and the closing window close it once:
    // each line of it is logged once.
    void aQuitClosesAnOpenSessionOnce()
    {
        const QString logged = loggedByQuitAfter([this](Settled &settled) {
            saveServer(settled, m_peer);
            FileBrowserPane *left = paneAt(settled, PanePosition::left);
            clickSavedConnection(left, QStringLiteral("Test server"));
            QTRY_VERIFY(left->visibleBackend() && left->visibleBackend()->isConnected());
        });
        for (const QString &line : disconnectLines + QStringList{closingLine})
            QVERIFY2(logged.count(line) == 1, qPrintable(line + QStringLiteral(" in:\n") + logged));
        QVERIFY2(logged.contains(QStringLiteral("Disconnecting from all servers (1 sessions)")), qPrintable(logged));
        QVERIFY2(logged.contains(QStringLiteral("Disconnected from Test server")), qPrintable(logged));
    }

    // A quit while a pane's listing waits on a server that stopped
    // answering: the listing ends before the process does, so nothing of it
    // is left waiting on ssh when the program is gone.
    void aQuitEndsAListingTheServerNeverAnswers()
    {
        std::optional<QCoro::Task<>> opening;
        FirstWindowRun::run([](UserDefaults &) {}, [this, &opening](Settled &settled) {
            QVERIFY(settled.ready);
            saveServer(settled, m_peer);
            FileBrowserPane *left = paneAt(settled, PanePosition::left);
            clickSavedConnection(left, QStringLiteral("Test server"));
            QTRY_VERIFY(left->visibleBackend() && left->visibleBackend()->isConnected());
            const std::shared_ptr<RemoteFileService> service = left->state()->remoteFileService();
            QVERIFY(service);
            QTRY_VERIFY(service->didLoadInitialDirectory() && !service->isLoading());
            QVERIFY(m_peer.freezeSessions(true));
            opening = service->navigateTo(m_peer.workFolder());
            QVERIFY(service->isLoading());
            quitWithKeys(settled);
        });
        QVERIFY(m_peer.freezeSessions(false));
        QVERIFY(opening);
        QVERIFY2(opening->isReady(), "the listing was still waiting on the server when the program ended");
    }

    // A quit while a connection is still being made ends the connect and
    // says nothing of closing: no session was ever open.
    void aQuitDuringAConnectLogsNothingOfClosing()
    {
        // A server that takes the connection and never says a word: ssh waits for its greeting.
        QTcpServer silent;
        QVERIFY(silent.listen(QHostAddress::LocalHost, 0));
        qsizetype quitAt = -1;
        loggedByQuitAfter([this, &silent](Settled &settled) {
            ModelContext *context = settled.window->content()->modelContext();
            auto *server = context->insert(std::make_unique<SFTPConnection>(
                QStringLiteral("Silent server"), QStringLiteral("127.0.0.1"), silent.serverPort(), m_peer.user(),
                m_peer.value("KEY")));
            ConnectionKeychain::save(m_peer.value("KEY_PASSPHRASE"), server->passphraseKeychainAccount());
            context->save();
            clickSavedConnection(paneAt(settled, PanePosition::left), QStringLiteral("Silent server"));
            QTRY_VERIFY(silent.hasPendingConnections());
            QVERIFY(loggedText().contains(QStringLiteral("Connecting to server: Silent server")));
        }, &quitAt);
        QVERIFY(quitAt >= 0);
        // Once the server hangs up the connect ends, and whatever the quit
        // left to do of closing is done when no connection has anything left to close.
        while (QTcpSocket *socket = silent.nextPendingConnection())
            socket->abort();
        silent.close();
        QTRY_VERIFY(loggedText().mid(quitAt).contains(QStringLiteral("Failed to connect to Silent server")));
        const auto nothingToClose = [] {
            const auto managers = RemoteConnectionRegistry::shared().managers();
            return std::none_of(managers.cbegin(), managers.cend(),
                                [](const auto &manager) { return manager->hasSessionsToClose(); });
        };
        QTRY_VERIFY(nothingToClose());
        const QString afterQuit = loggedText().mid(quitAt);
        for (const QString &line : disconnectLines + QStringList{closingLine})
            QVERIFY2(!afterQuit.contains(line), qPrintable(afterQuit));
    }

private:
    // Starts the program, lets `use` drive its first window, then quits with
    // the keys; what was logged from the quit on.
    // quitAt: where in the log the quit began, for reading what came later.
    static QString loggedByQuitAfter(const std::function<void(Settled &)> &use, qsizetype *quitAt = nullptr)
    {
        qsizetype logBefore = -1;
        FirstWindowRun::run([](UserDefaults &) {}, [&use, &logBefore](Settled &settled) {
            QVERIFY(settled.ready);
            use(settled);
            if (QTest::currentTestFailed())
                return;
            logBefore = loggedText().size();
            quitWithKeys(settled);
        });
        if (quitAt)
            *quitAt = logBefore;
        return logBefore < 0 ? QStringLiteral("<the quit never ran>") : loggedText().mid(logBefore);
    }
};

CORVANTHEL_FIRST_WINDOW_TEST_MAIN(QuitWithSFTPTest)
#include "tst_quit_sftp.moc"
