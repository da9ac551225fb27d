// A pane connected to a real OpenSSH server on 127.0.0.1 through its
// picker: files go up by a drop and come down by a drop on a local pane,
// a refused login is shown, and a lost connection comes back.
#include "ScriptedAlertPresenter.h"
#include "SSHPeer.h"
#include "StrayByteSpellings.h"
#include "TestFiles.h"
#include "TestHome.h"

#include "models/ModelContainer.h"
#include "models/ModelContext.h"
#include "models/SFTPConnection.h"
#include "platform/NativePath.h"
#include "services/local/LocalFileService.h"
#include "services/pane/BrowserPaneState.h"
#include "services/pane/PaneConnector.h"
#include "services/remote/ConnectionKeychain.h"
#include "services/remote/RemoteConnectionCoordinator.h"
#include "services/remote/RemoteConnectionRegistry.h"
#include "services/remote/RemoteFileService.h"
#include "services/sftp/ConnectionManager.h"
#include "services/sftp/SFTPSession.h"
#include "services/sftp/SSHClient.h"
#include "services/sftp/SSHRuntime.h"
#include "views/local/FileListView.h"
#include "views/local/FileTableView.h"
#include "views/pane/FileBrowserPane.h"
#include "views/pane/PaneActions.h"
#include "views/remote/RemoteContentView.h"
#include "views/remote/SavedConnectionRow.h"
#include "views/remote/SavedConnectionsList.h"
#include "views/window/LocalFileListHost.h"

#include <QApplication>
#include <QFileInfo>
#include <QLabel>
#include <QToolButton>
#include <QMimeData>
#include <QTemporaryDir>
#include <QVBoxLayout>

#include <csignal>

namespace {

struct Pane
{
    QTemporaryDir local{TestHome::path() + QStringLiteral("/local-XXXXXX")};
    QWidget window;
    FileBrowserPane *pane;

    Pane(RemoteConnectionCoordinator &coordinator, ModelContext &context, BrowseMode mode, PanePosition slot)
    {
        auto *service = new LocalFileService(local.path(), false, std::nullopt);
        pane = new FileBrowserPane(new BrowserPaneState(slot, service, mode), &window);
        pane->setConnections(&coordinator);
        pane->setModelContext(&context);
        (new QVBoxLayout(&window))->addWidget(pane);
        window.resize(900, 600);
        window.show();
    }
    BrowserPaneState *state() const { return pane->state(); }
    std::shared_ptr<RemoteFileService> remote() const { return state()->remoteFileService(); }
    QString localPath(const QString &name) const { return local.filePath(name); }

    SavedConnectionRow *row(const QString &name) const
    {
        for (SavedConnectionRow *row : pane->connectionPicker()->savedConnections()->rows()) {
            if (row->connection().name() == name)
                return row;
        }
        return nullptr;
    }
};

}

class TestPaneRemoteSFTP : public QObject
{
    Q_OBJECT

    SSHPeer m_peer;
    QTemporaryDir m_storeDir;
    std::unique_ptr<ModelContainer> m_store;
    std::shared_ptr<ConnectionManager> m_manager = std::make_shared<ConnectionManager>();
    std::unique_ptr<RemoteConnectionCoordinator> m_coordinator;

    SFTPConnection *save(const QString &name, const QString &key, const QString &passphrase)
    {
        ModelContext &context = m_store->mainContext();
        auto *connection = context.insert(std::make_unique<SFTPConnection>(name, QStringLiteral("127.0.0.1"), m_peer.port(),
                                                                           m_peer.value("USER"), key));
        context.save();
        ConnectionKeychain::save(passphrase, connection->passphraseKeychainAccount());
        return connection;
    }

    QString serverRoot() const { return m_peer.workFolder(); }

    // One pane connected for the typed-path cases, made by the first.
    std::unique_ptr<Pane> m_typing;
    int m_spelled = 0;
    Pane *typingPane()
    {
        if (m_typing)
            return m_typing.get();
        save(QStringLiteral("Typing server"), m_peer.value("KEY"), m_peer.value("KEY_PASSPHRASE"));
        auto pane = std::make_unique<Pane>(*m_coordinator, m_store->mainContext(), BrowseMode::remote, PanePosition::left);
        if (!QTest::qWaitForWindowExposed(&pane->window))
            return nullptr;
        SavedConnectionRow *row = pane->row(QStringLiteral("Typing server"));
        if (!row)
            return nullptr;
        QTest::mouseClick(row, Qt::LeftButton, {}, QPoint(60, row->height() / 2));
        if (!QTest::qWaitFor([&pane] {
                return pane->remote() && pane->remote()->didLoadInitialDirectory() && !pane->remote()->isLoading();
            }, 60000))
            return nullptr;
        m_typing = std::move(pane);
        return m_typing.get();
    }
    QString server(const QString &name) const { return serverRoot() + u'/' + name; }

private Q_SLOTS:
    void initTestCase()
    {
        qunsetenv("SSH_AUTH_SOCK");
        QVERIFY2(m_peer.start(), "the OpenSSH test server must start");
        m_store = std::make_unique<ModelContainer>(m_storeDir.filePath(QStringLiteral("default.store")));
        m_coordinator = std::make_unique<RemoteConnectionCoordinator>(
            QList<std::shared_ptr<RemoteConnectionManaging>>{m_manager});
        RemoteConnectionRegistry::shared().resetForTesting();
        m_coordinator->registerManagers();
    }

    void cleanupTestCase()
    {
        m_typing.reset();
        QCoro::waitFor(m_manager->disconnectAll());
        RemoteConnectionRegistry::shared().resetForTesting();
        SSHRuntime::stopOwnAgent();
        m_peer.stop();
    }

    // Pick the saved server, upload by a drop, download by a drop onto a local pane.
    void connectUploadAndDownloadThroughPanes()
    {
        save(QStringLiteral("Test server"), m_peer.value("KEY"), m_peer.value("KEY_PASSPHRASE"));
        QVERIFY(TestFiles::write(server(QStringLiteral("from server.txt")), "down the wire"));
        QVERIFY(m_peer.handOver(server(QStringLiteral("from server.txt"))));
        Pane remote(*m_coordinator, m_store->mainContext(), BrowseMode::remote, PanePosition::right);
        Pane local(*m_coordinator, m_store->mainContext(), BrowseMode::local, PanePosition::left);
        QVERIFY(QTest::qWaitForWindowExposed(&remote.window));
        SavedConnectionRow *row = remote.row(QStringLiteral("Test server"));
        QVERIFY(row);
        QCOMPARE(row->dotColor(), std::optional<QColor>(QColor(Qt::gray)));
        QTest::mouseClick(row, Qt::LeftButton, {}, QPoint(60, row->height() / 2));
        QTRY_VERIFY(remote.remote() && remote.remote()->didLoadInitialDirectory() && !remote.remote()->isLoading());
        QVERIFY(remote.pane->remoteBrowser());
        QVERIFY(QCoro::waitFor(remote.remote()->openTypedPath(serverRoot())));
        QCOMPARE(remote.state()->currentBackend()->currentPath(), serverRoot());

        // Up: a local file with an awkward name dropped on the remote pane.
        const QString upName = QStringLiteral("it's \"up\" $(id).txt");
        QVERIFY(TestFiles::write(local.localPath(upName), "up the wire"));
        ScriptedAlertPresenter user;
        remote.pane->actions()->uploadDroppedFiles({QUrl::fromLocalFile(local.localPath(upName))});
        QTRY_COMPARE(TestFiles::read(server(upName)), QByteArray("up the wire"));
        QTRY_VERIFY(remote.remote()->itemNames().contains(upName));

        // Down: the server's file dragged onto the local pane.
        QList<RemoteFileItem> items;
        for (const RemoteFileItem &item : remote.remote()->items()) {
            if (item.name == QLatin1String("from server.txt"))
                items.append(item);
        }
        QCOMPARE(items.size(), 1);
        std::unique_ptr<QMimeData> mime = RemoteDragData::fromItems(RemoteConnectionType::sftp,
                                                                    remote.state()->currentBackend()->connectionId(),
                                                                    items)
                                              .toMimeData();
        QWidget *viewport = local.pane->localContent()->list()->table()->viewport();
        const QPoint below(40, viewport->height() - 10);
        QDragEnterEvent enter(below, Qt::CopyAction, mime.get(), Qt::LeftButton, {});
        QApplication::sendEvent(viewport, &enter);
        QDropEvent drop(below, Qt::CopyAction, mime.get(), Qt::LeftButton, {});
        QApplication::sendEvent(viewport, &drop);
        QTRY_COMPARE(TestFiles::read(local.localPath(QStringLiteral("from server.txt"))), QByteArray("down the wire"));
        QTRY_COMPARE(local.state()->activeTransferCount(), 0);
        QVERIFY(user.alerts.isEmpty());

        // The row follows the session: connected now, with Disconnect.
        remote.pane->showConnections();
        QTRY_VERIFY(remote.row(QStringLiteral("Test server"))
                    && remote.row(QStringLiteral("Test server"))->inputs().state.isConnected());
        QVERIFY(remote.row(QStringLiteral("Test server"))->disconnectButton());

        // A lost connection is noticed, and Reconnect brings the same folder back.
        std::shared_ptr<SFTPSession> session = m_manager->session(remote.state()->currentBackend()->connectionId());
        QVERIFY(session);
        ::kill(pid_t(session->sshClient()->masterProcessId()), SIGKILL);
        QTRY_VERIFY(!session->isConnected());
        QCoro::waitFor(remote.remote()->reconnect());
        QVERIFY(session->isConnected());
        QCOMPARE(remote.remote()->reconnectError(), std::nullopt);
        QTRY_VERIFY(remote.remote()->itemNames().contains(upName));
        QTest::qWait(200);
    }

    // A path typed into an SFTP pane's field reads each "\xFE" as a local
    // pane does: level by level, the spelling typed first.
    void eachStrayByteSpellingReadsAsOnALocalPane_data() { StrayByteSpellings::addRows(false); }

    void eachStrayByteSpellingReadsAsOnALocalPane()
    {
        QFETCH(QByteArrayList, folders);
        QFETCH(QByteArrayList, files);
        QFETCH(QStringList, parts);
        QFETCH(QString, shown);
        QFETCH(QByteArray, opened);
        Pane *pane = typingPane();
        QVERIFY(pane);
        const QByteArray base = QFile::encodeName(server(QStringLiteral("spelled-%1").arg(++m_spelled)));
        QVERIFY(::mkdir(base.constData(), 0755) == 0);
        QVERIFY(StrayByteSpellings::make(base, folders, files));
        QVERIFY(m_peer.handOver(QFile::decodeName(base)));
        QVERIFY(QCoro::waitFor(pane->remote()->openTypedPath(serverRoot())));
        BreadcrumbBar *bar = pane->pane->pathBar();
        QTRY_COMPARE(bar->currentPathText(), serverRoot());

        StrayByteSpellings::type(bar, NativePath::decode(base) + QLatin1Char('/'), parts, shown);
        QTRY_VERIFY(!bar->isEditing());
        QVERIFY(!bar->pathIsInvalid());
        QTRY_COMPARE(pane->remote()->currentPath(), NativePath::decode(base + '/' + opened));
    }

    // A path of many levels that isn't there turns the field red once the
    // folders on the way say so, the twin the path doesn't go through
    // ending its branch at its first listing. Standing below one of twins,
    // a path below the other, typed alike, opens: the folder shown says
    // how its own names were meant, not all the text may mean.
    void aMissingPathOrOneBelowTheOtherTwinIsAnsweredByTheFolders()
    {
        Pane *pane = typingPane();
        QVERIFY(pane);
        const QByteArray base = QFile::encodeName(server(QStringLiteral("answered")));
        QVERIFY(::mkdir(base.constData(), 0755) == 0);
        const StrayByteSpellings::Ladder twins = StrayByteSpellings::belowTwinOfTheByte(9);
        const QByteArrayList folders{"tw\\xFE", "tw\\xFE/onlylit", "tw\xFE", "tw\xFE/onlyraw"};
        QVERIFY(StrayByteSpellings::make(base, twins.folders + folders, {}));
        QVERIFY(m_peer.handOver(QFile::decodeName(base)));
        QVERIFY(QCoro::waitFor(pane->remote()->openTypedPath(serverRoot())));
        BreadcrumbBar *bar = pane->pane->pathBar();
        QTRY_COMPARE(bar->currentPathText(), serverRoot());
        const QString folder = NativePath::decode(base) + QLatin1Char('/');

        // One level more than there is.
        StrayByteSpellings::type(bar, folder, {}, twins.shown + QStringLiteral("/\\xFE"));
        QTRY_VERIFY(bar->pathIsInvalid());
        QCOMPARE(bar->failureText(), QStringLiteral("Folder not found"));
        QVERIFY(bar->isEditing());
        QCOMPARE(pane->remote()->currentPath(), serverRoot());
        bar->cancelEditing();

        const QString raw = NativePath::decode(base + "/tw\xFE/onlyraw");
        QVERIFY(QCoro::waitFor(pane->remote()->openTypedPath(raw)));
        QTRY_COMPARE(bar->currentPathText(), raw);
        StrayByteSpellings::type(bar, folder, {}, QStringLiteral("tw\\xFE/onlylit"));
        QTRY_VERIFY(!bar->isEditing());
        QVERIFY(!bar->pathIsInvalid());
        QTRY_COMPARE(pane->remote()->currentPath(), NativePath::decode(base + "/tw\\xFE/onlylit"));
    }

    // A typed path the pane couldn't open says why: "Folder not found" only
    // where the server says nothing is there (a file of the name is no
    // folder either), and the server's own words for a folder it may not read.
    void aTypedPathSaysWhyItWasntOpened_data()
    {
        QTest::addColumn<QString>("typed");
        QTest::addColumn<QString>("said");
        QTest::newRow("missing") << QStringLiteral("told/missing/deeper") << QStringLiteral("Folder not found");
        QTest::newRow("a file") << QStringLiteral("told/a file.txt") << QStringLiteral("Folder not found");
        QTest::newRow("a folder it may not read") << QStringLiteral("told/locked") << QStringLiteral("Permission denied");
    }

    void aTypedPathSaysWhyItWasntOpened()
    {
        QFETCH(QString, typed);
        QFETCH(QString, said);
        Pane *pane = typingPane();
        QVERIFY(pane);
        const QString base = server(QStringLiteral("told"));
        if (!QFileInfo::exists(base)) {
            QVERIFY(QDir().mkpath(base + QStringLiteral("/locked")));
            QVERIFY(TestFiles::write(base + QStringLiteral("/a file.txt"), "a file"));
            QVERIFY(m_peer.handOver(base));
            QVERIFY(QFile::setPermissions(base + QStringLiteral("/locked"), {}));
        }
        QVERIFY(QCoro::waitFor(pane->remote()->openTypedPath(serverRoot())));
        BreadcrumbBar *bar = pane->pane->pathBar();
        QTRY_COMPARE(bar->currentPathText(), serverRoot());

        StrayByteSpellings::type(bar, serverRoot() + QLatin1Char('/'), {}, typed);
        QTRY_VERIFY_WITH_TIMEOUT(bar->pathIsInvalid(), 60000);
        if (said == QLatin1String("Folder not found"))
            QCOMPARE(bar->failureText(), said);
        else
            QVERIFY2(bar->failureText().contains(said) && bar->failureText().contains(QLatin1String("locked")),
                     qPrintable(bar->failureText()));
        QVERIFY(bar->isEditing());
        QCOMPARE(pane->remote()->currentPath(), serverRoot());
        QVERIFY(pane->remote()->backend()->isConnected());
        bar->cancelEditing();
    }

    // The connection lost while a path is typed: the field says so in the
    // connection's own words, never that nothing is there (where the folders
    // on the way of twins can't be listed), and the same path opens once it
    // is back.
    void aPathTypedAsTheConnectionIsLostSaysItWasLost()
    {
        Pane *pane = typingPane();
        QVERIFY(pane);
        const QByteArray base = QFile::encodeName(server(QStringLiteral("lost")));
        QVERIFY(::mkdir(base.constData(), 0755) == 0);
        QVERIFY(StrayByteSpellings::make(base, {"tw\\xFE", "tw\xFE", "tw\xFE/x\xFE", "tw\xFE/x\xFE/in"}, {}));
        QVERIFY(m_peer.handOver(QFile::decodeName(base)));
        QVERIFY(QCoro::waitFor(pane->remote()->openTypedPath(serverRoot())));
        BreadcrumbBar *bar = pane->pane->pathBar();
        QTRY_COMPARE(bar->currentPathText(), serverRoot());
        const std::shared_ptr<SFTPSession> session = m_manager->session(pane->state()->currentBackend()->connectionId());
        QVERIFY(session);

        QTest::mouseClick(bar->locationArea(), Qt::LeftButton, {}, bar->locationArea()->rect().topRight() - QPoint(5, -5));
        QVERIFY(bar->isEditing());
        bar->pathField()->selectAll();
        QTest::keyClick(bar->pathField(), Qt::Key_Backspace);
        QTest::keyClicks(bar->pathField(), QFile::decodeName(base) + QStringLiteral("/tw"));
        QTRY_VERIFY(!bar->pathField()->isCompleting());
        QVERIFY(::kill(pid_t(session->sshClient()->masterProcessId()), SIGKILL) == 0);
        QTRY_VERIFY(!session->isConnected());
        bar->pathField()->setText(QFile::decodeName(base) + QStringLiteral("/tw\\xFE/x\\xFE/in"));
        QTest::keyClick(bar->pathField(), Qt::Key_Return);
        QTRY_VERIFY_WITH_TIMEOUT(bar->pathIsInvalid(), 60000);
        const QString said = bar->failureText();
        QVERIFY2(said == QLatin1String("Connection lost") || said == QLatin1String("Not connected to server"), qPrintable(said));

        QCoro::waitFor(pane->remote()->reconnect());
        QVERIFY(session->isConnected());
        QTest::keyClick(bar->pathField(), Qt::Key_Return);
        QTRY_COMPARE_WITH_TIMEOUT(pane->remote()->currentPath(), NativePath::decode(base + "/tw\xFE/x\xFE/in"), 60000);
    }

    void refusedLoginIsShown()
    {
        save(QStringLiteral("Wrong key"), m_peer.value("KEY2"), QStringLiteral("not the passphrase"));
        Pane remote(*m_coordinator, m_store->mainContext(), BrowseMode::remote, PanePosition::left);
        QVERIFY(QTest::qWaitForWindowExposed(&remote.window));
        ScriptedAlertPresenter user;
        SavedConnectionRow *row = remote.row(QStringLiteral("Wrong key"));
        QVERIFY(row);
        QTest::mouseClick(row, Qt::LeftButton, {}, QPoint(60, row->height() / 2));
        QTRY_COMPARE(user.alerts.size(), 1);
        QCOMPARE(user.alerts.first().messageText, QStringLiteral("Couldn't connect to Wrong key"));
        QVERIFY(!user.alerts.first().informativeText.isEmpty());
        QVERIFY(remote.state()->showConnectionPicker());
        QVERIFY(!remote.remote());
        // The row shows the failure.
        QTRY_VERIFY(remote.row(QStringLiteral("Wrong key"))
                    && remote.row(QStringLiteral("Wrong key"))->inputs().state.kind() == ConnectionState::Kind::error);
        QTest::qWait(200);
    }
};

CORVANTHEL_TEST_MAIN_WIDGETS(TestPaneRemoteSFTP)
#include "tst_pane_remote_sftp.moc"
