#include "LogText.h"
#include "SSHPeer.h"
#include "TaskFailure.h"
#include "TestHome.h"

#include "app/AppDelegate.h"
#include "app/CorvanthelApp.h"
#include "models/SFTPConnection.h"
#include "services/remote/ConnectionKeychain.h"
#include "services/remote/RemoteConnectionRegistry.h"
#include "services/sftp/ConnectionManager.h"
#include "services/sftp/SFTPSession.h"
#include "services/sftp/SSHClient.h"
#include "services/sftp/SSHRuntime.h"

#include <QAction>
#include <QApplication>
#include <QMainWindow>

#include <csignal>

// Quitting with a session open on a real OpenSSH server: the session's
// control master is ended before the process is let go.
class QuitWithSFTPTest : public QObject
{
    Q_OBJECT

    SSHPeer m_peer;

private Q_SLOTS:
    void initTestCase()
    {
        qunsetenv("SSH_AUTH_SOCK"); // keys go into an agent of the application's own
        QVERIFY2(m_peer.start(), "the OpenSSH test server must start");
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
};

CORVANTHEL_TEST_MAIN_WIDGETS(QuitWithSFTPTest)
#include "tst_quit_sftp.moc"
