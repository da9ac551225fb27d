// The remote browser over a real OpenSSH server on 127.0.0.1: browsing,
// rename in place, delete with its question, and Open Terminal's argument
// list as a stand-in terminal program receives it.
#include "RemoteBrowserFixture.h"
#include "SSHPeer.h"
#include "TaskFailure.h"
#include "TestFiles.h"

#include "models/SFTPConnection.h"
#include "platform/TerminalLauncher.h"
#include "platform/UserDefaults.h"
#include "services/remote/ConnectionKeychain.h"
#include "services/remote/RemoteFileCache.h"
#include "services/sftp/ConnectionManager.h"
#include "services/sftp/SFTPSession.h"
#include "services/sftp/SSHClient.h"
#include "services/sftp/SSHRuntime.h"
#include "views/remote/RemoteStatusView.h"

#include <QApplication>
#include <QLineEdit>
#include <QPushButton>
#include <QScopeGuard>
#include <QSignalSpy>

#include <csignal>

// The slots share one server, one connection and one session, opened in initTestCase and let go in
// cleanupTestCase, so what one slot leaves in the work folder is there for the next. A slot writes
// its files straight to disk, passes them to handOver, opens a pane with browserAt, acts through
// keys, clicks or service calls, and then checks the pane and mostly the disk or session too. Qt
// Test runs slots in the order they are declared, so a slot that kills or freezes the server's
// processes has to bring the session back before it ends.
class TestRemoteBrowserSFTP : public QObject
{
    Q_OBJECT

    SSHPeer m_peer;
    // The manager gets this as a raw pointer, so it is a member and outlives the session. Its uuid
    // also names the connection's cache folder, which the link test looks for.
    std::unique_ptr<SFTPConnection> m_connection;
    ConnectionManager m_manager;
    std::shared_ptr<SFTPSession> m_session;

    // The server runs on this machine, so one string is both the path on the server and the path
    // that QFile and QDir check directly.
    QString remoteRoot() const { return m_peer.workFolder(); }
    QString remote(const QString &name) const { return remoteRoot() + u'/' + name; }

    // The folder needs at least one listed item: an empty one would keep the second wait going
    // until it times out. That is why the tests put a file or subfolder in place first.
    std::unique_ptr<BrowserWindow> browserAt(const QString &folder)
    {
        auto window = std::make_unique<BrowserWindow>(m_session, folder);
        // The QTRY macros leave the enclosing function with a plain return, which does not compile
        // where a value is returned. Inside a lambda it does, but a failure then ends only the
        // lambda: the test is marked failed and the window is still returned.
        [&] { QTRY_COMPARE(m_session->currentPath(), folder); }();
        [&] { QTRY_VERIFY(!window->service->isLoading() && !window->service->items().isEmpty()); }();
        return window;
    }

private Q_SLOTS:
    // A failed check here makes Qt Test skip the test functions, so none of them has to cope with
    // a null session.
    void initTestCase()
    {
        // Child processes inherit the environment, so this comes before the server and the client
        // start. Otherwise keys in the user's own SSH agent could take part in the login.
        qunsetenv("SSH_AUTH_SOCK");
        QVERIFY2(m_peer.start(), "the OpenSSH test server must start");
        m_connection = std::make_unique<SFTPConnection>(QStringLiteral("Test server"), QStringLiteral("127.0.0.1"),
                                                        m_peer.port(), m_peer.value("USER"), m_peer.value("KEY"));
        // The connection carries only the path of the key. Its passphrase has to be stored under
        // the account name the connection gives before connectSession runs.
        ConnectionKeychain::save(m_peer.value("KEY_PASSPHRASE"), m_connection->passphraseKeychainAccount());
        // The lambda is a coroutine that reads its captures through the closure object, so it
        // needs a name that lives until the task has ended. A temporary would be gone at the first
        // suspension.
        auto connect = [&]() -> QCoro::Task<> { m_session = co_await m_manager.connectSession(m_connection.get()); };
        const std::optional<TaskFailure> failure = taskFailure(connect());
        QVERIFY2(!failure, failure ? qPrintable(failure->message) : "");
        QVERIFY(m_session);
    }

    // The order matters: the test's hold on the session goes first, then the manager disconnects
    // while there is still a server to talk to, and the server stops last.
    void cleanupTestCase()
    {
        m_session.reset();
        QCoro::waitFor(m_manager.disconnectAll());
        SSHRuntime::stopOwnAgent();
        m_peer.stop();
    }

    // The names are compared as an exact list, so this slot has to run before those that leave
    // folders such as "linked" or "frozen" in the work folder.
    void browseRenameAndDelete()
    {
        QVERIFY(QDir(remoteRoot()).mkpath(QStringLiteral("sub")));
        QVERIFY(TestFiles::write(remote(QStringLiteral("draft.txt")), "words"));
        QVERIFY(TestFiles::write(remote(QStringLiteral("old.log")), "log"));
        QVERIFY(m_peer.handOver(remoteRoot()));
        ScriptedAlertPresenter alerts;
        std::unique_ptr<BrowserWindow> window = browserAt(remoteRoot());
        // Folders come before files: "sub" leads although "draft.txt" sorts before it by name.
        QCOMPARE(window->shownNames(), (QStringList{"sub", "draft.txt", "old.log"}));
        QCOMPARE(window->columnTitles(), (QStringList{"Name", "Size", "Modified", "Permissions"}));

        window->table()->beginRename(window->model()->items().at(window->rowOf("draft.txt")));
        auto *field = window->table()->findChild<QLineEdit *>();
        QVERIFY(field);
        // Only the part before the extension is selected, so typing over it would keep ".txt".
        QCOMPARE(field->selectedText(), QStringLiteral("draft"));
        // The apostrophe and the space are characters that a shell would treat specially if the
        // name reached it unquoted.
        field->setText(QStringLiteral("final's copy.txt"));
        // The spy has to exist before Return is pressed, since it records only signals sent after
        // its construction.
        QSignalSpy renamed(window->table(), &RemoteFileTableView::renameFinished);
        QTest::keyClick(field, Qt::Key_Return);
        // The rename lists the folder again when it is done.
        QTRY_COMPARE(renamed.size(), 1);
        QCOMPARE(renamed.first().first().toString(), QString());
        QTRY_VERIFY(QFileInfo::exists(remote(QStringLiteral("final's copy.txt"))));
        QVERIFY(!QFileInfo::exists(remote(QStringLiteral("draft.txt"))));
        QTRY_VERIFY(window->shownNames().contains(QStringLiteral("final's copy.txt")));

        window->selectNames({QStringLiteral("old.log")});
        window->table()->setFocus();
        // The answer is queued before the key press because the question is answered from this
        // list. Button 0 is the one that deletes, as the vanished file shows.
        alerts.answers = {0};
        QTest::keyClick(window->table(), Qt::Key_Delete);
        QTRY_COMPARE(alerts.alerts.size(), 1);
        QCOMPARE(alerts.alerts.first().messageText, QStringLiteral("Delete File?"));
        QTRY_VERIFY(!QFileInfo::exists(remote(QStringLiteral("old.log"))));
        QTRY_VERIFY(!window->shownNames().contains(QStringLiteral("old.log")));
    }

    // A first listing of "/" holds such links (bin, lib, sbin): each opens
    // as the folder it leads to, and nothing is copied to open it.
    void aLinkToAFolderOpensAsThatFolder_data()
    {
        QTest::addColumn<bool>("doubleClick");
        QTest::newRow("Return") << false;
        QTest::newRow("double click") << true;
    }

    // The second row finds the folder the first one left, so every step of the setup has to work
    // on a fresh folder and on a used one.
    void aLinkToAFolderOpensAsThatFolder()
    {
        QFETCH(bool, doubleClick);
        const QString folder = remote(QStringLiteral("linked"));
        QVERIFY(QDir(folder).mkpath(QStringLiteral("real/deeper")));
        QVERIFY(TestFiles::write(folder + QStringLiteral("/real/inside.txt"), "inside"));
        // QFile::link fails when the name is taken. Removing the link leaves the folder behind it
        // alone, and on the first row there is nothing to remove, so the result is not checked.
        QFile::remove(folder + QStringLiteral("/shortcut"));
        // A relative target is resolved from the folder that holds the link, so this leads to
        // "linked/real".
        QVERIFY(QFile::link(QStringLiteral("real"), folder + QStringLiteral("/shortcut")));
        QVERIFY(m_peer.handOver(folder));
        std::unique_ptr<BrowserWindow> window = browserAt(folder);
        QCOMPARE(window->shownNames(), (QStringList{"real", "shortcut"}));
        const int row = window->rowOf(QStringLiteral("shortcut"));
        if (doubleClick) {
            // Item views take mouse events on their viewport, and visualRect answers in the
            // viewport's coordinates.
            const QRect cell = window->table()->visualRect(window->model()->index(row, 0));
            QTest::mouseDClick(window->table()->viewport(), Qt::LeftButton, {}, cell.center());
        } else {
            window->selectNames({QStringLiteral("shortcut")});
            window->table()->setFocus();
            QTest::keyClick(window->table(), Qt::Key_Return);
        }
        // QTRY_VERIFY calls opened() again and again, and each call also samples the running
        // transfers; once one is seen, copied stays true. A transfer that began and ended between
        // two calls would be missed, so the connection's cache folder is checked as well.
        bool copied = false;
        const auto opened = [&] {
            copied = copied || m_session->sshClient()->activeTransfers() > 0;
            // The path keeps the link's own name and does not turn into "linked/real", while the
            // names are those of the folder it leads to.
            return window->service->currentPath() == folder + QStringLiteral("/shortcut")
                && window->shownNames() == QStringList{"deeper", "inside.txt"};
        };
        QTRY_VERIFY(opened());
        QVERIFY(!copied);
        QVERIFY(!QFileInfo::exists(RemoteFileCache::rootDirectory() + u'/' + m_connection->uuid()));
        QCOMPARE(window->view->screen(), RemoteFileBrowserView::Screen::table);
    }

    void lostConnectionAndReconnect()
    {
        QVERIFY(TestFiles::write(remote(QStringLiteral("still-here.txt")), "x"));
        QVERIFY(m_peer.handOver(remote(QStringLiteral("still-here.txt"))));
        std::unique_ptr<BrowserWindow> window = browserAt(remoteRoot());
        const qint64 master = m_session->sshClient()->masterProcessId();
        // This check guards the kill: a process id of 0 would signal the test's whole process
        // group, and -1 nearly every process of the user.
        QVERIFY(master > 0);
        ::kill(pid_t(master), SIGKILL);
        QTRY_COMPARE(window->view->screen(), RemoteFileBrowserView::Screen::connectionLost);
        // The status view is found by object name and may exist while hidden, so its visibility is
        // checked too.
        auto *screen = window->view->findChild<RemoteStatusView *>(QStringLiteral("connectionLost"));
        QVERIFY(screen && screen->isVisible());
        QCOMPARE(screen->content().title, QStringLiteral("Connection Lost"));
        QTest::mouseClick(screen->actionButton(), Qt::LeftButton);
        QTRY_COMPARE(window->view->screen(), RemoteFileBrowserView::Screen::table);
        // The table shows as soon as the session is connected, before the
        // reconnect has ended and listed the folder anew; both end here, not
        // in the next test, where they would move the session's folder.
        QTRY_VERIFY(!window->service->isReconnecting() && !window->service->isLoading());
        QCOMPARE(m_session->currentPath(), remoteRoot());
        QTRY_VERIFY(window->shownNames().contains(QStringLiteral("still-here.txt")));
    }

    // A server that stops answering while a folder opens: after the time
    // limit the pane shows why, in place, and Try Again lists that folder
    // once the server answers again.
    void aFrozenServerShowsTheErrorWithTryAgain()
    {
        QVERIFY(QDir(remoteRoot()).mkpath(QStringLiteral("frozen/inner")));
        QVERIFY(TestFiles::write(remote(QStringLiteral("frozen/inner/deep.txt")), "x"));
        QVERIFY(m_peer.handOver(remoteRoot()));
        std::unique_ptr<BrowserWindow> window = browserAt(remote(QStringLiteral("frozen")));
        // Set only after browserAt, so the first listing still has the default limit. The message
        // below gives whole seconds: 1500 ms reads as "1 second".
        window->service->setTimeouts(std::chrono::milliseconds(1500), RemoteFileService::defaultReconnectTimeout);
        QVERIFY(m_peer.freezeSessions(true));
        // "inner" is the only item in "frozen", so first() is that folder. The wait ends with the
        // time limit, and the failure is read from the pane's screen.
        QCoro::waitFor(window->service->openFolder(window->model()->items().first()));
        QCOMPARE(window->view->screen(), RemoteFileBrowserView::Screen::folderError);
        auto *screen = window->view->findChild<RemoteStatusView *>(QStringLiteral("folderError"));
        QVERIFY(screen && screen->isVisible());
        QCOMPARE(screen->content().title, QStringLiteral("Couldn\u2019t Open This Folder"));
        QCOMPARE(screen->content().message, QStringLiteral("The server did not answer within 1 second."));
        QCOMPARE(screen->content().actionTitle, QStringLiteral("Try Again"));
        // Nothing turns the error into another folder's listing while the server is silent.
        QTest::qWait(2500);
        QCOMPARE(window->view->screen(), RemoteFileBrowserView::Screen::folderError);

        QVERIFY(m_peer.freezeSessions(false));
        // The default limit returns before Try Again is clicked, so the second listing is not held
        // to 1.5 seconds.
        window->service->setTimeouts(RemoteFileService::defaultListingTimeout, RemoteFileService::defaultReconnectTimeout);
        QTest::mouseClick(screen->actionButton(), Qt::LeftButton);
        QTRY_COMPARE(window->view->screen(), RemoteFileBrowserView::Screen::table);
        QCOMPARE(window->service->currentPath(), remote(QStringLiteral("frozen/inner")));
        QCOMPARE(window->shownNames(), QStringList{QStringLiteral("deep.txt")});
    }

    // A pane closed while the server leaves its listing unanswered: the
    // listing ends with it, at once, without waiting for any time limit,
    // and the connection stays usable.
    void closingThePaneEndsItsListing()
    {
        QVERIFY(QDir(remoteRoot()).mkpath(QStringLiteral("silent/inner")));
        QVERIFY(m_peer.handOver(remoteRoot()));
        std::unique_ptr<BrowserWindow> window = browserAt(remote(QStringLiteral("silent")));
        // Longer than any wait of the test: only the pane's close can end the listing in time.
        window->service->setTimeouts(std::chrono::minutes(10), RemoteFileService::defaultReconnectTimeout);
        QVERIFY(m_peer.freezeSessions(true));
        // A failed check returns from the slot early. Without this guard the server would stay
        // frozen for the slots that follow.
        auto thaw = qScopeGuard([this] { m_peer.freezeSessions(false); });
        // The task starts at once and runs to its first suspension, so the service is already
        // loading on the next line. Holding the task lets the test see it end after the window is
        // gone.
        QCoro::Task<> opening = window->service->openFolder(window->model()->items().first());
        QVERIFY(window->service->isLoading());
        window.reset();
        QTRY_VERIFY(opening.isReady());
        // Nothing of it is left for the session's end to wait for.
        QTRY_COMPARE(m_session->heldTransfers(), 0);
        QVERIFY(m_peer.freezeSessions(false));
        // Dismissed only once the thaw has been confirmed; if that check fails, the guard still
        // tries again.
        thaw.dismiss();
        QVERIFY(m_session->isConnected());
        // The pane is gone, so the session is asked directly; "inner" is the one item.
        const QList<RemoteFileItem> listed = QCoro::waitFor(m_session->listDirectory(remote(QStringLiteral("silent")), false));
        QCOMPARE(listed.size(), 1);
    }

    void openTerminalPassesOneArgumentList()
    {
        // A folder name that would break out of naive quoting, locally and on the server.
        const QString folder = remoteRoot() + QStringLiteral("/it's $(touch pwned) \"q\"");
        QVERIFY(QDir().mkpath(folder));
        QVERIFY(TestFiles::write(folder + QStringLiteral("/inside.txt"), "x"));
        QVERIFY(m_peer.handOver(folder));
        std::unique_ptr<BrowserWindow> window = browserAt(folder);

        // The stand-in terminal writes each argument it receives on a line of its own.
        const QString record = TestHome::path() + QStringLiteral("/terminal-arguments");
        const QString program = TestHome::path() + QStringLiteral("/stand-in-terminal");
        // The script writes to a temporary name and then renames it, so the awaited file appears
        // only when complete and is never read half written.
        QVERIFY(TestFiles::write(program, "#!/bin/sh\nfor a in \"$@\"; do printf '%s\\n' \"$a\"; done > \"$0-arguments.tmp\"\n"
                                          "mv \"$0-arguments.tmp\" \"$0-arguments\"\n"));
        QVERIFY(QFile::setPermissions(program, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner));
        UserDefaults::standard().setValue(QString::fromLatin1(TerminalLauncher::settingKey), program);
        // A record left from an earlier launch would satisfy the wait below before the new one is
        // written.
        QFile::remove(program + QStringLiteral("-arguments"));

        QAction *openTerminal = window->menuItem(-1, QStringLiteral("Open Terminal"));
        QVERIFY(openTerminal);
        openTerminal->trigger();
        const QString received = program + QStringLiteral("-arguments");
        QTRY_VERIFY(QFileInfo::exists(received));
        // Splitting by line gives back the argument list only because no expected argument is
        // empty or holds a newline.
        const QStringList arguments = QString::fromUtf8(TestFiles::read(received)).split(u'\n', Qt::SkipEmptyParts);
        // The folder appears only inside the last argument, the command for the server. The "--"
        // before the destination ends ssh's options.
        QCOMPARE(arguments, (QStringList{QStringLiteral("-e"), QStringLiteral("ssh"), QStringLiteral("-p"),
                                         QString::number(m_peer.port()), QStringLiteral("-i"), m_peer.value("KEY"),
                                         QStringLiteral("-t"), QStringLiteral("--"),
                                         m_peer.value("USER") + QStringLiteral("@127.0.0.1"),
                                         SFTPSession::terminalCommand(folder)}));
        // The command in the folder name uses a relative path, so "pwned" would land wherever a
        // shell ran it; the test's working folder and its home are both checked.
        QVERIFY(!QFileInfo::exists(QDir::currentPath() + QStringLiteral("/pwned")));
        QVERIFY(!QFileInfo::exists(TestHome::path() + QStringLiteral("/pwned")));
    }
};

// The .moc include that follows is needed because a class with Q_OBJECT is defined in a .cpp file.
CORVANTHEL_TEST_MAIN_WIDGETS(TestRemoteBrowserSFTP)
#include "tst_remote_browser_sftp.moc"
