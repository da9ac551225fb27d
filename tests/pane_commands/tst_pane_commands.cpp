/*
 * Runs a browser pane's commands (copy, paste, upload, delete, new folder, leaving an ejected
 * volume) against real folders, a folder-backed server and a fake Google Drive. A case builds a
 * pane fixture, queues the answers for its questions in a scripted presenter, runs the command's
 * coroutine, then checks files, listing, selection, clipboard and alerts. A callback that runs
 * while a question is open lets a case change things between question and answer. The clipboard,
 * the Trash and the size caches are shared by the cases, so what one leaves behind reaches the
 * next unless it is cleared.
 */
#include "DriveFixture.h"
#include "FolderBackend.h"
#include "HeldWorkerPool.h"
#include "LocalTree.h"
#include "LogText.h"
#include "LoopVolume.h"
#include "RawFiles.h"
#include "ScriptedAlertPresenter.h"
#include "TaskFailure.h"
#include "TestFiles.h"
#include "TestHome.h"
#include "../gdrive_desktop/CloudFixture.h"
#include "../remote/CuttingBackend.h"

#include "models/GoogleDriveConnection.h"
#include "platform/AppPaths.h"
#include "platform/NativePath.h"
#include "platform/NotificationHub.h"
#include "platform/PathText.h"
#include "services/local/LocalFileService.h"
#include "services/local/LocalFolderTreeProvider.h"
#include "services/pane/BrowserPaneState.h"
#include "services/transfers/ClipboardService.h"
#include "services/transfers/StoppedCopyError.h"
#include "services/local/FileCopier.h"
#include "services/local/FolderSizeManager.h"
#include "services/local/FolderSizeStore.h"
#include "services/pane/FolderTreeService.h"
#include "services/pane/PaneCommands.h"
#include "services/pane/PasteLook.h"
#include "services/local/LocalReplace.h"
#include "services/pane/VolumeEjectCommand.h"
#include "platform/Volumes.h"
#include "models/FolderTreeItem.h"
#include "services/gdrive/GoogleDriveDesktopSession.h"
#include "services/gdrive/GoogleDriveSession.h"
#include "services/remote/RemoteFileService.h"

#include <QClipboard>
#include <QProcess>
#include <QScopeGuard>
#include <QGuiApplication>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTimer>

#include <fcntl.h>
#include <sys/mount.h>
#include <unistd.h>

#include <sys/stat.h>
#include <utime.h>

namespace {

// Notes the path of each reload asked for and reads nothing, so a case can check which nodes of
// the folder tree a command refreshes, in what order and how often. An empty list after a command
// means it left the tree alone.
class RecordingTree : public FolderTreeService
{
public:
    RecordingTree() : FolderTreeService(std::make_shared<LocalFolderTreeProvider>(false)) {}
    QStringList reloaded;
    QCoro::Task<> reloadChildren(QString path) override
    {
        reloaded.append(path);
        co_return;
    }
};

// Roots that tell when they are asked for, as the mounts are read again.
class WatchedRoots : public FolderTreeProvider
{
public:
    // Runs at the moment the roots are requested, before the empty list is returned, so a case can
    // record the state of a pane at exactly that point. It may be left unset.
    std::function<void()> asked;
    QCoro::Task<QList<FolderInfo>> roots() override
    {
        if (asked)
            asked();
        co_return QList<FolderInfo>();
    }
    QCoro::Task<QList<FolderInfo>> children(QString) override { co_return QList<FolderInfo>(); }
};

// A failed write marks the running test as failed, but the check returns only from this helper:
// the caller goes on with its next line. An existing file gets the new content, which several
// cases use to change a file while a question is open.
void makeFile(const QString &path, const QByteArray &content = "x")
{
    QVERIFY(TestFiles::write(path, content));
}

QByteArray contentOf(const QString &path)
{
    return TestFiles::read(path);
}

// Items moved to the Trash lie here under their names. The record of where each came from lies
// beside this folder, in Trash/info, as a .trashinfo file.
QString trashFiles()
{
    return AppPaths::dataHome() + QStringLiteral("/Trash/files");
}

// A local pane over a fresh folder in the test's home, with a folder tree.
struct LocalPane
{
    // The order of these members matters. The folder's path is read from the temporary directory,
    // so the directory has to be built first, and as members go in reverse order, the pane state
    // is gone before the directory is deleted from the disk.
    QTemporaryDir dir{TestHome::path() + QStringLiteral("/pane-XXXXXX")};
    QString folder = dir.path();
    std::unique_ptr<BrowserPaneState> state;
    std::shared_ptr<RecordingTree> tree = std::make_shared<RecordingTree>();

    // Each file's content is its own name, so a case can tell by content which file ended up at a
    // place, for example "two.txt" after a paste. Files and folders are made before the first
    // listing. What a case creates later is on the disk but not in the listing until a reload.
    explicit LocalPane(const QStringList &files = {}, const QStringList &folders = {})
    {
        for (const QString &name : folders)
            QDir(folder).mkdir(name);
        for (const QString &name : files)
            makeFile(path(name), name.toUtf8());
        state = std::make_unique<BrowserPaneState>(PanePosition::single, new LocalFileService(folder),
                                                   BrowseMode::local);
        // The recording tree replaces a real one, so that reloads asked for by commands can be
        // counted.
        state->setFolderTreeService(tree);
        reload();
    }
    LocalFileService &local() const { return state->localFileService(); }
    QString path(const QString &name) const { return folder + QLatin1Char('/') + name; }
    void reload() const { QCoro::waitFor(local().loadDirectory()); }
    // The ids of local items are their full paths. The names are not checked against the listing,
    // so a case may also select something that is not there.
    void select(const QStringList &names) const
    {
        QSet<QString> ids;
        for (const QString &name : names)
            ids.insert(path(name));
        state->setLocalSelection(ids);
    }
    // Builds the same ids as select(), for comparing with the selection after a command or with
    // the paths announced as removed.
    QSet<QString> ids(const QStringList &names) const
    {
        QSet<QString> result;
        for (const QString &name : names)
            result.insert(path(name));
        return result;
    }
};

// A remote pane attached to a FolderBackend over a fresh folder.
struct RemotePane : LocalPane
{
    QTemporaryDir remoteRoot;
    std::shared_ptr<FolderBackend> backend;
    std::shared_ptr<RemoteFileService> service;

    // The server's paths are mapped onto a temporary directory: "/a.txt" on the server is the file
    // a.txt in that directory. The start folder has to exist before the listing at the end, and
    // files a case adds afterwards show only after another loadDirectory(). The local folder of
    // the base stays usable as the place where files to upload are made.
    explicit RemotePane(const QString &remoteFolder = QStringLiteral("/"))
    {
        QDir(remoteRoot.path()).mkpath(remoteRoot.path() + remoteFolder);
        backend = std::make_shared<FolderBackend>(remoteRoot.path());
        service = std::make_shared<RemoteFileService>(backend, PanePosition::single);
        state->setBrowseMode(BrowseMode::remote);
        state->setCurrentBackend(backend);
        state->setRemoteFileService(service);
        // While the picker shows, the pane counts as not connected and refuses paste, new folder
        // and selection queries, so it has to be off before a case uses the pane.
        state->setShowConnectionPicker(false);
        QVERIFY(QCoro::waitFor(service->loadDirectory(remoteFolder)));
    }
    QString remote(const QString &path) const { return remoteRoot.path() + path; }
};

// The folder a paste's question names: the remote pane's root, or the local pane's folder.
QString shownFolder(bool remote, const LocalPane &pane)
{
    // The remote panes that use this show the root, whose name in a question is "/". A local
    // folder is named by the last part of its path.
    return remote ? QStringLiteral("/") : QFileInfo(pane.folder).fileName();
}

// A remote pane on Google Drive through the web API, against the fake
// Google: the case seeds server(), then open() lists the Drive's root.
struct DrivePane : LocalPane
{
    DriveFixture fixture;
    GoogleDriveConnection connection{QStringLiteral("Work Drive"), QStringLiteral("ada@example.com"), QStringLiteral("Ada")};
    std::shared_ptr<GoogleDriveSession> session;
    std::shared_ptr<RemoteFileService> service;

    DrivePane()
    {
        // The steps build on each other: the fixture takes over the connection's uuid, stores the
        // refresh token, and only then is the session created for that connection. Nothing is
        // listed here, so the case can still fill the server.
        fixture.uuid = connection.uuid();
        fixture.storeRefreshToken();
        session = QCoro::waitFor(GoogleDriveSession::create(&connection));
        service = std::make_shared<RemoteFileService>(session, PanePosition::single);
        state->setBrowseMode(BrowseMode::remote);
        state->setCurrentBackend(session);
        state->setRemoteFileService(service);
        state->setShowConnectionPicker(false);
    }
    FakeGoogleServer &server() { return *fixture.server; }
    // False when the listing failed, so callers check the result before they go on.
    bool open() { return QCoro::waitFor(service->loadDirectory(QStringLiteral("/"))); }
};

// A remote pane on a Drive for desktop account folder, seen through a
// network a test can hold at a chosen call.
struct DesktopPane : LocalPane
{
    CloudFixture::AccountFolder account;
    std::shared_ptr<CuttingBackend> backend;
    std::shared_ptr<RemoteFileService> service;

    DesktopPane()
    {
        GoogleDriveDesktopSession::Options options;
        // No sync application runs here.
        options.isDesktopAppRunning = [] { return false; };
        // The wrapper stands between the pane and the session, and both the pane state and the
        // file service get the wrapper. That way the calls of a paste pass through it and can be
        // held.
        backend = std::make_shared<CuttingBackend>(
            std::make_shared<GoogleDriveDesktopSession>(&account.connection, account.root, options));
        service = std::make_shared<RemoteFileService>(backend, PanePosition::single);
        state->setBrowseMode(BrowseMode::remote);
        state->setCurrentBackend(backend);
        state->setRemoteFileService(service);
        state->setShowConnectionPicker(false);
        QVERIFY(QCoro::waitFor(service->loadDirectory(QStringLiteral("/"))));
    }
    // Gives the place on the disk of a path in the account folder, so a case can change a file
    // there directly, as another program would, without going through the pane.
    QString remote(const QString &path) const { return account.local(path); }
};

// Keeps the order of the paths, as the clipboard is compared as a list and not as a set.
QList<QUrl> urlsOf(const QStringList &paths)
{
    QList<QUrl> urls;
    for (const QString &path : paths)
        urls.append(QUrl::fromLocalFile(path));
    return urls;
}

// Goes through the same service the application copies with, so the clipboard holds what a real
// Copy puts there. The files need not exist: remoteQueries copies a path that was never created
// and still expects Paste to be enabled.
void putFilesOnClipboard(const QStringList &paths)
{
    QList<FileItem> items;
    for (const QString &path : paths)
        items.append(FileItem::fromPath(path));
    ClipboardService::copyLocalItems(items);
}

}

class TestPaneCommands : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    // Qt Test runs this before each test function and each of its data rows. The clipboard
    // outlives a case, and files left on it would turn later checks of canPaste() and
    // hasFileURLs().
    void init() { QGuiApplication::clipboard()->clear(); }

    // ---- the pane state

    void paneStateNotifiesOnlyOnChange()
    {
        LocalPane pane;
        BrowserPaneState &state = *pane.state;
        QVERIFY(state.showConnectionPicker());
        QCOMPARE(state.activeTransferCount(), 0);

        QSignalSpy mode(&state, &BrowserPaneState::browseModeChanged);
        state.setBrowseMode(BrowseMode::local);
        // The state was built in local mode, so setting local again is no change and must stay
        // silent.
        QCOMPARE(mode.count(), 0);
        state.setBrowseMode(BrowseMode::remote);
        QCOMPARE(mode.count(), 1);

        QSignalSpy local(&state, &BrowserPaneState::localSelectionChanged);
        QSignalSpy remote(&state, &BrowserPaneState::remoteSelectionChanged);
        state.clearSelections();
        QCOMPARE(local.count() + remote.count(), 0);
        state.setRemoteSelection({QStringLiteral("/a")});
        state.setRemoteSelection({QStringLiteral("/a")});
        QCOMPARE(remote.count(), 1);
        state.clearSelections();
        // Two notifications in all: the first set and this clear. Setting the same selection a
        // second time gave none, and the local selection, empty all along, has nothing to tell
        // either.
        QCOMPARE(remote.count(), 2);
        QCOMPARE(local.count(), 0);

        QSignalSpy pending(&state, &BrowserPaneState::pendingConnectionChanged);
        state.setPendingConnection(BrowserPaneState::PendingConnection{QStringLiteral("U"), QString()});
        state.setPendingConnection(BrowserPaneState::PendingConnection{QStringLiteral("U"), QString()});
        QCOMPARE(pending.count(), 1);
        state.setPendingConnection(BrowserPaneState::PendingConnection{QStringLiteral("U"), QStringLiteral("/srv")});
        // Both fields count in the comparison: the same id with a path added is a new value and
        // notifies again.
        QCOMPARE(pending.count(), 2);

        QSignalSpy lastLocal(&state, &BrowserPaneState::lastLocalPathChanged);
        state.setLastLocalPath(std::nullopt);
        state.setLastLocalPath(QStringLiteral("/tmp"));
        state.setLastLocalPath(QStringLiteral("/tmp"));
        // Only one of the three writes is a change: none over none and "/tmp" over "/tmp" are
        // silent.
        QCOMPARE(lastLocal.count(), 1);

        // A reference field notifies on every write, the same object or none over none included.
        QSignalSpy service(&state, &BrowserPaneState::remoteFileServiceChanged);
        state.setRemoteFileService(nullptr);
        QTemporaryDir root;
        auto shared = std::make_shared<RemoteFileService>(std::make_shared<FolderBackend>(root.path()),
                                                          PanePosition::single);
        state.setRemoteFileService(shared);
        state.setRemoteFileService(shared);
        // Three writes, three notifications: null over null, the service over null, and the same
        // service once more. Listeners therefore can't take this signal as proof of another
        // object.
        QCOMPARE(service.count(), 3);
    }

    // The match is exact and case counts: "Left" is no position, and neither is an empty text. A
    // reader gets no value then and has to choose its own fallback.
    void panePositionsReadOnlyTheirExactText()
    {
        QCOMPARE(enumFromText<PanePosition>(QStringLiteral("single")), PanePosition::single);
        QCOMPARE(enumFromText<PanePosition>(QStringLiteral("left")), PanePosition::left);
        QCOMPARE(enumFromText<PanePosition>(QStringLiteral("right")), PanePosition::right);
        QVERIFY(!enumFromText<PanePosition>(QStringLiteral("Left")));
        QVERIFY(!enumFromText<PanePosition>(QString()));
    }

    // ---- queries

    void localQueries()
    {
        LocalPane pane({QStringLiteral("a.txt"), QStringLiteral("b.txt")});
        BrowserPaneState &state = *pane.state;
        QVERIFY(!state.hasSelection());
        QVERIFY(state.canCreateFolder());
        QCOMPARE(state.currentFolderDisplayName(), QFileInfo(pane.folder).fileName());
        QVERIFY(!state.canPaste());

        pane.select({QStringLiteral("b.txt")});
        QVERIFY(state.hasSelection());
        QCOMPARE(state.selectionCount(), 1);
        QCOMPARE(state.singleSelectedName(), QStringLiteral("b.txt"));
        pane.select({QStringLiteral("a.txt"), QStringLiteral("b.txt")});
        // A name is given only when exactly one item is selected and the listing has it. Two items
        // give none, and neither does an id the listing doesn't know, although the selection isn't
        // empty then.
        QVERIFY(!state.singleSelectedName());
        state.setLocalSelection({QStringLiteral("/not/listed")});
        QVERIFY(!state.singleSelectedName());

        putFilesOnClipboard({pane.path(QStringLiteral("a.txt"))});
        QVERIFY(state.canPaste());
        QCOMPARE(state.clipboardFileNames(), QStringList{QStringLiteral("a.txt")});

        // Remote items alone do not enable the header's Paste in a local pane.
        ClipboardService::copyRemoteItems({RemoteFileItem{QStringLiteral("/r"), QStringLiteral("r"),
                                                          QStringLiteral("/r")}},
                                          RemoteConnectionType::sftp, QStringLiteral("U"));
        QVERIFY(!state.canPaste());

        putFilesOnClipboard({pane.path(QStringLiteral("a.txt"))});
        // Recents is a view and not a folder, so there is nowhere to paste or create into and no
        // folder name, even with a file waiting on the clipboard.
        pane.local().showRecents();
        QVERIFY(!state.canPaste());
        QVERIFY(!state.canCreateFolder());
        QVERIFY(!state.currentFolderDisplayName());
    }

    // Remote items pasted into a local pane go to the download the pane was
    // given, into the folder shown; they leave the clipboard only once they
    // are here.
    void remoteItemsArePastedThroughTheDownload()
    {
        LocalPane pane;
        ClipboardService::copyRemoteItems({RemoteFileItem{QStringLiteral("/r"), QStringLiteral("r"), QStringLiteral("/r")}},
                                          RemoteConnectionType::sftp, QStringLiteral("U"));
        QVERIFY(!pane.state->canPaste());
        QStringList asked;
        // Decides what the download reports. The lambda holds it and the list by reference, so
        // both have to live until the pastes below have been waited for.
        bool arrives = false;
        pane.state->setRemoteItemsDownload([&](RemoteDragData items, QString destination,
                                               bool dropped) -> QCoro::Task<bool> {
            // A paste asks the paste's question, not the drop's.
            asked.append(items.items.first().path + QStringLiteral(" -> ") + destination
                         + (dropped ? QStringLiteral(" (dropped)") : QString()));
            co_return arrives;
        });
        QVERIFY(pane.state->canPaste());

        QCoro::waitFor(pane.state->paste(nullptr));
        // The first download reports false: the destination was the folder shown, and the
        // clipboard keeps the items so that the user can paste again. Only the second, which
        // reports true, clears them.
        QCOMPARE(asked, QStringList{QStringLiteral("/r -> ") + pane.folder});
        QVERIFY(ClipboardService::hasRemoteItems());

        arrives = true;
        QCoro::waitFor(pane.state->paste(nullptr));
        QCOMPARE(asked.size(), 2);
        QVERIFY(!ClipboardService::hasRemoteItems());
    }

    void remoteQueries()
    {
        RemotePane pane(QStringLiteral("/home/ann/docs"));
        BrowserPaneState &state = *pane.state;
        makeFile(pane.remote(QStringLiteral("/home/ann/docs/r.txt")));
        // The file was created after the pane's first listing, and singleSelectedName() needs it
        // in the listing, so the folder is loaded once more.
        QVERIFY(QCoro::waitFor(pane.service->loadDirectory(QStringLiteral("/home/ann/docs"))));
        putFilesOnClipboard({pane.path(QStringLiteral("x"))});
        state.setRemoteSelection({QStringLiteral("/home/ann/docs/r.txt")});

        QVERIFY(state.hasConnectedRemote());
        QVERIFY(state.canPaste());
        QVERIFY(state.canCreateFolder());
        QVERIFY(state.hasSelection());
        QCOMPARE(state.singleSelectedName(), QStringLiteral("r.txt"));
        QCOMPARE(state.currentFolderDisplayName(), QStringLiteral("docs"));

        // Remote items never enable Paste in a remote pane.
        ClipboardService::copyRemoteItems(pane.service->items(), RemoteConnectionType::s3, QStringLiteral("U"));
        QVERIFY(!state.canPaste());
        putFilesOnClipboard({pane.path(QStringLiteral("x"))});

        // Two ways not to be connected, one per round: the picker covers the pane, or the backend
        // has dropped. The picker is hidden again at the end of the first round, so in the second
        // the backend alone is the cause.
        for (int round = 0; round < 2; ++round) {
            if (round == 0)
                state.setShowConnectionPicker(true);
            else
                pane.backend->setConnected(false);
            QVERIFY(!state.hasConnectedRemote());
            QVERIFY(!state.canPaste());
            QVERIFY(!state.hasSelection());
            QVERIFY(!state.canCreateFolder());
            QVERIFY(!state.currentFolderDisplayName());
            // The count is of the stored ids and doesn't ask for a connection, so it stays 1 while
            // hasSelection() says no. Code that acts on the selection has to ask hasSelection().
            QCOMPARE(state.selectionCount(), 1);
            state.setShowConnectionPicker(false);
        }

        pane.backend->setConnected(true);
        QVERIFY(QCoro::waitFor(pane.service->loadDirectory(QStringLiteral("/"))));
        // The root has no last part to show, so its path stands as its name.
        QCOMPARE(state.currentFolderDisplayName(), QStringLiteral("/"));
    }

    // ---- copy

    void copyPutsTheSelectionOnTheClipboardInListingOrder()
    {
        LocalPane pane({QStringLiteral("a.txt"), QStringLiteral("b.txt"), QStringLiteral("c.txt")});
        // The selection is a set and has no order of its own. The clipboard must follow the
        // listing, so a.txt comes before c.txt although c.txt is named first here.
        pane.select({QStringLiteral("c.txt"), QStringLiteral("a.txt")});
        pane.state->copySelection();
        QCOMPARE(ClipboardService::readFileURLs(),
                 urlsOf({pane.path(QStringLiteral("a.txt")), pane.path(QStringLiteral("c.txt"))}));

        RemotePane remote;
        makeFile(remote.remote(QStringLiteral("/r.txt")));
        QVERIFY(QCoro::waitFor(remote.service->loadDirectory(QStringLiteral("/"))));
        remote.state->setRemoteSelection({QStringLiteral("/r.txt")});
        remote.state->copySelection();
        const std::optional<RemoteDragData> payload = ClipboardService::readRemoteItems();
        QVERIFY(payload);
        // The payload carries the id of the connection along with the paths, as a remote path
        // means something only together with its server.
        QCOMPARE(payload->connectionId, remote.backend->connectionId());
        QCOMPARE(payload->items.size(), 1);
        QCOMPARE(payload->items.first().path, QStringLiteral("/r.txt"));
    }

    void pastedItemsAreNamedAsTheListingNamesThem()
    {
        // Exactly one slash goes between folder and name: "/" and "/x/" bring their own, "/x" gets
        // one. A doubled slash would give a path that doesn't match the one in the listing.
        QCOMPARE(PaneCommands::itemPath(QStringLiteral("/"), QStringLiteral("a")), QStringLiteral("/a"));
        QCOMPARE(PaneCommands::itemPath(QStringLiteral("/x/"), QStringLiteral("a")), QStringLiteral("/x/a"));
        QCOMPARE(PaneCommands::itemPath(QStringLiteral("/x"), QStringLiteral("a")), QStringLiteral("/x/a"));
    }

    // ---- alert texts

    // A paste names the folder (the pane may show another by the time the
    // question is read) and counts the items in its title; a drop onto the
    // list asks one "Replace Existing Files?".
    void replacePromptTexts_data()
    {
        QTest::addColumn<bool>("dropped");
        QTest::addColumn<QStringList>("names");
        QTest::addColumn<QString>("message");
        QTest::addColumn<QString>("informative");
        const QStringList one{QStringLiteral("a")};
        const QStringList three{QStringLiteral("a"), QStringLiteral("b"), QStringLiteral("c")};
        // The lists sit around the limit of three names. Three are written out in full, four
        // become "a, b, c, and 1 more", five "a, b, c, and 2 more".
        const QStringList four = three + QStringList{QStringLiteral("d")};
        const QStringList five = four + QStringList{QStringLiteral("e")};
        QTest::newRow("paste one") << false << one << QStringLiteral("Replace Existing File?")
                                   << QStringLiteral("\"a\" already exists in \"Docs\". Do you want to replace it?");
        QTest::newRow("paste three")
            << false << three << QStringLiteral("Replace 3 Existing Items?")
            << QStringLiteral("a, b, c already exist in \"Docs\". Do you want to replace them?");
        QTest::newRow("paste four")
            << false << four << QStringLiteral("Replace 4 Existing Items?")
            << QStringLiteral("a, b, c, and 1 more already exist in \"Docs\". Do you want to replace them?");
        QTest::newRow("paste five")
            << false << five << QStringLiteral("Replace 5 Existing Items?")
            << QStringLiteral("a, b, c, and 2 more already exist in \"Docs\". Do you want to replace them?");
        QTest::newRow("drop one") << true << one << QStringLiteral("Replace Existing Files?")
                                  << QStringLiteral("\"a\" already exists. Do you want to replace it?");
        QTest::newRow("drop three") << true << three << QStringLiteral("Replace Existing Files?")
                                    << QStringLiteral("a, b, c already exist. Do you want to replace them?");
        QTest::newRow("drop four") << true << four << QStringLiteral("Replace Existing Files?")
                                   << QStringLiteral("a, b, c, and 1 more already exist. Do you want to replace them?");
        QTest::newRow("drop five") << true << five << QStringLiteral("Replace Existing Files?")
                                   << QStringLiteral("a, b, c, and 2 more already exist. Do you want to replace them?");
    }

    void replacePromptTexts()
    {
        QFETCH(bool, dropped);
        QFETCH(QStringList, names);
        QFETCH(QString, message);
        QFETCH(QString, informative);
        // Only the paste's prompt takes the name of a folder. Both return the same buttons with
        // Replace first, so an answer of 0 means Replace in the cases below and 1 means Cancel.
        const AlertRequest request
            = dropped ? PaneCommands::dropReplacePrompt(names) : PaneCommands::replacePrompt(names, QStringLiteral("Docs"));
        QCOMPARE(request.messageText, message);
        QCOMPARE(request.informativeText, informative);
        QCOMPARE(request.buttons, (QStringList{QStringLiteral("Replace"), QStringLiteral("Cancel")}));
        QCOMPARE(request.destructiveButton, 0);
    }

    void deleteTexts_data()
    {
        QTest::addColumn<QStringList>("names");
        QTest::addColumn<bool>("anyFolder");
        QTest::addColumn<QString>("verb");
        QTest::addColumn<std::optional<QString>>("folder");
        QTest::addColumn<QString>("message");
        QTest::addColumn<QString>("informative");
        const QString trash = QString::fromLatin1(PaneCommands::trashVerb);
        const QString remote = QString::fromLatin1(PaneCommands::remoteDeleteVerb);
        // A question about one item doesn't mention the folder even when it is given. With several
        // items it is named after "in", and without a value that part is left out, as in the last
        // row.
        const std::optional<QString> documents = QStringLiteral("Documents");
        const std::optional<QString> noFolder;
        QTest::newRow("one folder") << QStringList{QStringLiteral("Photos")} << true << trash << documents
                                    << QStringLiteral("Delete Folder?")
                                    << QStringLiteral("Are you sure you want to delete \"Photos\"?\n\nThis folder and "
                                                      "all its contents (subfolders and files) will be moved to the "
                                                      "Trash.");
        QTest::newRow("one remote folder") << QStringList{QStringLiteral("srv")} << true << remote << documents
                                           << QStringLiteral("Delete Folder?")
                                           << QStringLiteral("Are you sure you want to delete \"srv\"?\n\nThis folder "
                                                             "and all its contents (subfolders and files) will be "
                                                             "permanently deleted.");
        QTest::newRow("one file") << QStringList{QStringLiteral("a.txt")} << false << trash << documents
                                  << QStringLiteral("Delete File?")
                                  << QStringLiteral("Are you sure you want to delete \"a.txt\"?\n\nThis file will be "
                                                    "moved to the Trash.");
        QTest::newRow("three files") << QStringList{QStringLiteral("a"), QStringLiteral("b"), QStringLiteral("c")}
                                     << false << trash << documents << QStringLiteral("Delete 3 Items?")
                                     << QStringLiteral("Are you sure you want to delete these 3 files in "
                                                       "\"Documents\"?\n\nThese files will be moved to the Trash.");
        // One folder among the items is enough to change the wording from "files" to "items" and
        // to add that contents go too. The title counts the selected items only, not what the
        // folders hold.
        QTest::newRow("with a folder") << QStringList{QStringLiteral("a"), QStringLiteral("b"), QStringLiteral("c"),
                                                      QStringLiteral("d")}
                                       << true << remote << std::optional<QString>(QStringLiteral("/"))
                                       << QStringLiteral("Delete 4 Items?")
                                       << QStringLiteral("Are you sure you want to delete these 4 items in \"/\"?\n\n"
                                                         "All selected files and folders (including their contents) "
                                                         "will be permanently deleted.");
        QTest::newRow("from several folders") << QStringList{QStringLiteral("a"), QStringLiteral("b")} << false << trash
                                              << noFolder << QStringLiteral("Delete 2 Items?")
                                              << QStringLiteral("Are you sure you want to delete these 2 files?\n\n"
                                                                "These files will be moved to the Trash.");
    }

    void deleteTexts()
    {
        QFETCH(QStringList, names);
        QFETCH(bool, anyFolder);
        QFETCH(QString, verb);
        QFETCH(std::optional<QString>, folder);
        QFETCH(QString, message);
        QFETCH(QString, informative);
        // The verb is the end of the sentence, so one function words both the move to the Trash
        // and the permanent delete on a server. Passing the wrong constant would promise the user
        // a way back that doesn't exist.
        const AlertRequest request = PaneCommands::deleteConfirmation(names, anyFolder, verb, folder);
        QCOMPARE(request.messageText, message);
        QCOMPARE(request.informativeText, informative);
        QCOMPARE(request.buttons, (QStringList{QStringLiteral("Delete"), QStringLiteral("Cancel")}));
        QCOMPARE(request.destructiveButton, 0);
    }

    // ---- delete to the Trash

    void deleteMovesTheSelectionToTheTrash()
    {
        LocalPane pane({QStringLiteral("a.txt"), QStringLiteral("b.txt"), QStringLiteral("keep.txt")},
                       {QStringLiteral("dir")});
        makeFile(pane.path(QStringLiteral("dir/inner.txt")));
        pane.select({QStringLiteral("a.txt"), QStringLiteral("dir")});
        // The presenter isn't handed to the pane: building it is enough for the commands' alerts
        // to reach it, so it has to exist before the command runs and until it ends. Answers are
        // button indexes, used up in the order the alerts come.
        ScriptedAlertPresenter alerts;
        alerts.answers = {0};
        QObject window;
        // The hub is shared by the whole process, and the spy is made before the delete so that it
        // hears the first batch too.
        QSignalSpy removed(&NotificationHub::instance(), &NotificationHub::pathsRemoved);

        QCoro::waitFor(pane.state->deleteSelection(&window));

        // The caches of sizes and visits hear of each item that left, once.
        QStringList announced;
        for (const QList<QVariant> &batch : std::as_const(removed))
            announced += batch.first().toStringList();
        // How many batches there are is left open, so they are joined first. The count of 2
        // together with the equal set proves that both items were announced and neither twice.
        QCOMPARE(announced.size(), 2);
        QCOMPARE(QSet<QString>(announced.cbegin(), announced.cend()),
                 pane.ids({QStringLiteral("a.txt"), QStringLiteral("dir")}));

        QCOMPARE(alerts.messageTexts(), QStringList{QStringLiteral("Delete 2 Items?")});
        QCOMPARE(alerts.windows.first(), &window);
        QVERIFY(!QFileInfo::exists(pane.path(QStringLiteral("a.txt"))));
        QVERIFY(!QFileInfo::exists(pane.path(QStringLiteral("dir"))));
        // The content is the file's own name, so this shows that the right file arrived, not
        // merely one of that name.
        QCOMPARE(contentOf(trashFiles() + QStringLiteral("/a.txt")), QByteArray("a.txt"));
        QVERIFY(QFileInfo::exists(trashFiles() + QStringLiteral("/dir/inner.txt")));
        QVERIFY(pane.state->localSelection().isEmpty());
        QCOMPARE(pane.local().itemNames(), (QSet<QString>{QStringLiteral("b.txt"), QStringLiteral("keep.txt")}));
        // One reload, of the folder shown, although two items left it.
        QCOMPARE(pane.tree->reloaded, QStringList{pane.folder});
    }

    void cancelDeletesNothing()
    {
        LocalPane pane({QStringLiteral("a.txt")});
        pane.select({QStringLiteral("a.txt")});
        ScriptedAlertPresenter alerts;
        alerts.answers = {1};
        QCoro::waitFor(pane.state->deleteSelection(nullptr));
        QCOMPARE(alerts.messageTexts(), QStringList{QStringLiteral("Delete File?")});
        QVERIFY(QFileInfo::exists(pane.path(QStringLiteral("a.txt"))));
        // After Cancel the selection stays as it was, so that the user can go on with the same
        // items.
        QCOMPARE(pane.state->localSelection(), pane.ids({QStringLiteral("a.txt")}));
        QVERIFY(pane.tree->reloaded.isEmpty());
    }

    // Links go to the Trash as links, whether or not their target exists;
    // the target is never touched.
    void linksAreTrashedAsLinks()
    {
        LocalPane pane({}, {QStringLiteral("target")});
        makeFile(pane.path(QStringLiteral("target/inside.txt")));
        QVERIFY(QFile::link(pane.path(QStringLiteral("target")), pane.path(QStringLiteral("to-folder"))));
        QVERIFY(QFile::link(pane.path(QStringLiteral("nowhere")), pane.path(QStringLiteral("dangling"))));
        // The links were made after the pane's first listing, so it has to be read again before
        // they can be deleted as listed items.
        pane.reload();
        pane.select({QStringLiteral("to-folder"), QStringLiteral("dangling")});
        ScriptedAlertPresenter alerts;
        alerts.answers = {0};

        QCoro::waitFor(pane.state->deleteSelection(nullptr));

        QCOMPARE(alerts.messageTexts(), QStringList{QStringLiteral("Delete 2 Items?")});
        QCOMPARE(pane.local().itemNames(), QSet<QString>{QStringLiteral("target")});
        QVERIFY(QFileInfo::exists(pane.path(QStringLiteral("target/inside.txt"))));
        // The link in the Trash still leads to its old absolute target. Had the move followed the
        // link, a folder would lie here, and the file inside the target would be gone from its
        // place.
        QCOMPARE(QFileInfo(trashFiles() + QStringLiteral("/to-folder")).symLinkTarget(), pane.path(QStringLiteral("target")));
        QCOMPARE(QFileInfo(trashFiles() + QStringLiteral("/dangling")).symLinkTarget(), pane.path(QStringLiteral("nowhere")));
        // The Trash can put it back: its record names where it was.
        const QByteArray record = contentOf(AppPaths::dataHome() + QStringLiteral("/Trash/info/dangling.trashinfo"));
        QVERIFY2(record.startsWith("[Trash Info]\n"), record.constData());
        // The path in the record is percent-encoded with the slashes kept, each entry on a line of
        // its own. A file manager reads it to restore the item, so the encoding has to match byte
        // for byte.
        QVERIFY(record.contains("\nPath=" + QUrl::toPercentEncoding(pane.path(QStringLiteral("dangling")), "/") + '\n'));
        QVERIFY(record.contains("\nDeletionDate="));
    }

    // A name that is not UTF-8 beside its look-alike, whose U+FFFD characters
    // are real: each is listed as itself and the Trash takes exactly the one
    // selected, by its bytes.
    void lookAlikeNamesAreTrashedOneAtATime()
    {
        LocalPane pane;
        // From here on the paths are built as bytes. A name that isn't UTF-8 would be changed on
        // its way through an ordinary QString conversion, and the checks would then look at the
        // wrong file.
        const QByteArray folder = QFile::encodeName(pane.folder) + '/';
        const QByteArray &raw = RawFiles::notUtf8Name;
        const QByteArray &lookAlike = RawFiles::lookAlikeName;
        QVERIFY(RawFiles::writeLookAlikePair(folder));
        pane.reload();
        // Finds an item by its bytes on the disk, the one thing in which the two names surely
        // differ. No value means the listing lacks it.
        const auto listed = [&](const QByteArray &name) -> std::optional<FileItem> {
            for (const FileItem &item : pane.local().items())
                if (item.nativePath() == folder + name)
                    return item;
            return std::nullopt;
        };
        const std::optional<FileItem> rawItem = listed(raw);
        const std::optional<FileItem> other = listed(lookAlike);
        QVERIFY(rawItem && other);
        QCOMPARE(pane.local().items().size(), 2);
        QVERIFY(rawItem->id != other->id);
        // Bytes that are no text are shown as escapes, while the other file's real U+FFFD
        // characters are shown as they are, so the user can tell the two apart in the list and in
        // the question.
        QCOMPARE(rawItem->displayName(), QStringLiteral("\\xFF\\xFEreport.txt"));
        QCOMPARE(other->displayName(), QString::fromUtf8(lookAlike));

        ScriptedAlertPresenter alerts;
        alerts.answers = {0, 0};
        pane.state->setLocalSelection({rawItem->id});
        QCoro::waitFor(pane.state->deleteSelection(nullptr));
        QCOMPARE(alerts.messageTexts(), QStringList{QStringLiteral("Delete File?")});
        QVERIFY2(alerts.alerts.first().informativeText.contains(QStringLiteral("\"\\xFF\\xFEreport.txt\"")),
                 qPrintable(alerts.alerts.first().informativeText));
        const QByteArray trash = QFile::encodeName(AppPaths::dataHome()) + "/Trash/";
        QCOMPARE(RawFiles::read(trash + "files/" + raw), QByteArray("raw"));
        // The look-alike must still be there with its own content: a delete by the shown or
        // converted name could have taken it instead.
        QCOMPARE(RawFiles::read(folder + lookAlike), QByteArray("look-alike"));
        // The Trash can put it back where it was: the record names the bytes percent-encoded.
        QVERIFY(RawFiles::read(trash + "info/" + raw + ".trashinfo").contains("/%FF%FEreport.txt\n"));
        QCOMPARE(pane.local().items(), QList<FileItem>{*other});

        pane.state->setLocalSelection({other->id});
        QCoro::waitFor(pane.state->deleteSelection(nullptr));
        QCOMPARE(RawFiles::read(trash + "files/" + lookAlike), QByteArray("look-alike"));
        QVERIFY(pane.local().items().isEmpty());
        // Qt's own file classes could not remove it later.
        QVERIFY(::unlink((trash + "files/" + raw).constData()) == 0
                && ::unlink((trash + "info/" + raw + ".trashinfo").constData()) == 0);
    }

    void trashingWorksWithoutADataHomeYet()
    {
        // Without the data home Qt would build a Trash under the working directory.
        QTemporaryDir workingDir;
        const QString previous = QDir::currentPath();
        QDir::setCurrent(workingDir.path());
        LocalPane pane({QStringLiteral("late.txt")});
        // The data home goes after the pane is set up, so the command itself has to create it
        // again before it moves anything.
        QVERIFY(QDir(AppPaths::dataHome()).removeRecursively());
        pane.select({QStringLiteral("late.txt")});
        ScriptedAlertPresenter alerts;
        alerts.answers = {0};
        QCoro::waitFor(pane.state->deleteSelection(nullptr));
        // Restored before the checks: a failed check leaves the function at once, and the later
        // cases would then run in a working directory that has been deleted.
        QDir::setCurrent(previous);

        QCOMPARE(alerts.messageTexts(), QStringList{QStringLiteral("Delete File?")});
        QVERIFY(QFileInfo::exists(trashFiles() + QStringLiteral("/late.txt")));
        // Empty means no Trash was started relative to the working directory.
        QVERIFY(QDir(workingDir.path()).isEmpty());
    }

    // What a failed trash says: one item with its reason; many items by
    // their first few names and how many more, so the alert stays a few
    // lines long, with each reason once.
    void deleteFailedTexts_data()
    {
        QTest::addColumn<QList<PaneCommands::TrashFailure>>("failures");
        QTest::addColumn<QString>("pane");
        QTest::addColumn<QString>("table");
        const QString readOnly = QStringLiteral("Read-only file system");
        const QString gone = QStringLiteral("No such file or directory");
        // A reason without a full stop gets one. The next row has a reason that already ends in
        // one, and it must not be doubled.
        QTest::newRow("one") << QList<PaneCommands::TrashFailure>{{QStringLiteral("inside-ro.txt"), readOnly}}
                             << QStringLiteral("Could not delete \"inside-ro.txt\": Read-only file system.")
                             << QStringLiteral("Could not delete \"inside-ro.txt\": Read-only file system.");
        QTest::newRow("a reason that is a sentence")
            << QList<PaneCommands::TrashFailure>{{QStringLiteral("a"), QStringLiteral("The Trash has no free name for this item.")}}
            << QStringLiteral("Could not delete \"a\": The Trash has no free name for this item.")
            << QStringLiteral("Could not delete \"a\": The Trash has no free name for this item.");
        // Here the two wordings part: the pane's alert goes on after the colon, the table's begins
        // the names on a new line. The reason the items share is given once.
        QTest::newRow("two, one reason")
            << QList<PaneCommands::TrashFailure>{{QStringLiteral("b"), gone}, {QStringLiteral("d"), gone}}
            << QStringLiteral("Could not delete 2 items: b, d\n\nNo such file or directory.")
            << QStringLiteral("Could not delete 2 items:\nb, d\n\nNo such file or directory.");
        QList<PaneCommands::TrashFailure> many;
        for (int i = 0; i < 38471; ++i)
            many.append({QStringLiteral("f%1").arg(i), i % 2 ? gone : readOnly});
        // With x and y there are 38471 + 2 = 38473 failures. Eight names are written out, which
        // leaves 38465 more. The reasons come in the order they first occur: f0 is read-only, f1
        // is missing, x is the third, and y's is no longer named but counted as 1 other.
        many.append({QStringLiteral("x"), QStringLiteral("Permission denied")});
        many.append({QStringLiteral("y"), QStringLiteral("Input/output error")});
        QTest::newRow("many, several reasons")
            << many
            << QStringLiteral("Could not delete 38473 items: f0, f1, f2, f3, f4, f5, f6, f7 and 38465 more\n\n"
                              "Read-only file system. No such file or directory. Permission denied. And 1 other reasons.")
            << QStringLiteral("Could not delete 38473 items:\nf0, f1, f2, f3, f4, f5, f6, f7 and 38465 more\n\n"
                              "Read-only file system. No such file or directory. Permission denied. And 1 other reasons.");
    }

    void deleteFailedTexts()
    {
        QFETCH(QList<PaneCommands::TrashFailure>, failures);
        QFETCH(QString, pane);
        QFETCH(QString, table);
        const AlertRequest header = PaneCommands::deleteFailedAlert(failures);
        QCOMPARE(header.messageText, QStringLiteral("Delete Failed"));
        QCOMPARE(header.style, AlertRequest::Style::critical);
        QCOMPARE(header.buttons, QStringList{QStringLiteral("OK")});
        QCOMPARE(header.informativeText, pane);
        // Both wordings are built from the same failures. The names go through unchanged, so a
        // caller has to pass names already fit to be shown.
        QCOMPARE(PaneCommands::tableDeleteFailedAlert(failures).informativeText, table);
    }

    // A second Delete while a trash goes on asks only about the items that
    // aren't already going, and however long its question stays up it acts
    // only on what is still there: nothing the first trash moved, or another
    // pane's trash moved meanwhile, is reported as a failure.
    void aSecondDeleteAsksOnlyAboutItemsNotAlreadyGoing()
    {
        const QStringList names{QStringLiteral("a"), QStringLiteral("b"), QStringLiteral("c"), QStringLiteral("d"),
                                QStringLiteral("e")};
        // The Trash is emptied first so that the items keep their plain names there and the count
        // at the end is exact. Items of an earlier case would otherwise add to it.
        QVERIFY(QDir(AppPaths::dataHome() + QStringLiteral("/Trash")).removeRecursively());
        LocalPane pane(names);
        // A second pane on the same folder, with a selection and a listing of its own. It stands
        // for the other half of a split window.
        BrowserPaneState other(PanePosition::right, new LocalFileService(pane.folder), BrowseMode::local);
        QCoro::waitFor(other.localFileService().loadDirectory());
        ScriptedAlertPresenter alerts;
        alerts.answers = {0, 0, 0};
        bool firstDone = false;
        QObject context;
        // The first trash's moves wait for the second question: on a busy
        // machine they could otherwise be over before the call returns.
        HeldWorkerPool pool;
        pane.select({QStringLiteral("a"), QStringLiteral("b")});
        // Starts the delete and comes back while it is still under way. The flag is set when it
        // ends, which can't happen before the pool is let go.
        QCoro::connect(pane.state->deleteSelection(nullptr), &context, [&] { firstDone = true; });
        QVERIFY(!firstDone); // a and b are on their way
        // The user selects everything and presses Delete again; while the
        // question is up the first trash ends, and the other pane trashes c.
        alerts.onAlert = [&](const AlertRequest &) {
            // The callback runs for all three questions. It acts only on the second: the first
            // belongs to the delete being held, and the third is raised by the other pane from
            // inside this very callback.
            if (alerts.alerts.size() != 2)
                return;
            pool.release();
            QTRY_VERIFY(firstDone);
            other.setLocalSelection({pane.path(QStringLiteral("c"))});
            // This delete brings the third question, "Delete File?", and runs to its end while the
            // second is still unanswered. By the time that answer comes, c is already gone.
            QCoro::waitFor(other.deleteSelection(nullptr));
        };
        pane.select(names);
        QCoro::waitFor(pane.state->deleteSelection(nullptr));

        // Five items are selected, but a and b are on their way, so the second question counts 3.
        // No "Delete Failed" follows, although c had left before its answer was acted on.
        QCOMPARE(alerts.messageTexts(), (QStringList{QStringLiteral("Delete 2 Items?"), QStringLiteral("Delete 3 Items?"),
                                                     QStringLiteral("Delete File?")}));
        for (const QString &name : names)
            QCOMPARE(contentOf(trashFiles() + QLatin1Char('/') + name), name.toUtf8());
        QCOMPARE(QDir(trashFiles()).entryList(QDir::Files).size(), names.size()); // each went once
        QVERIFY(QDir(pane.folder).isEmpty());
        QVERIFY(pane.local().items().isEmpty());
    }

    // Another program removes some of the items while a trash waits to move
    // them: those are gone, as the user asked, and no failure is told of
    // them; they leave the list like the moved ones. An item that truly
    // can't move (a folder something is mounted on) still fails, named alone.
    void itemsRemovedByAnotherProgramAreNoFailure_data()
    {
        QTest::addColumn<bool>("withBusyItem");
        QTest::newRow("only removed ones") << false;
        QTest::newRow("beside one that can't move") << true;
    }

    void itemsRemovedByAnotherProgramAreNoFailure()
    {
        QFETCH(bool, withBusyItem);
        constexpr int count = 300;
        QStringList names;
        for (int i = 0; i < count; ++i)
            names.append(QStringLiteral("f%1").arg(i));
        QStringList folders{QStringLiteral("gone-folder")};
        if (withBusyItem)
            folders.append(QStringLiteral("busy"));
        LocalPane pane(names, folders);
        makeFile(pane.path(QStringLiteral("gone-folder/inner.txt")));
        const QByteArray busy = QFile::encodeName(pane.path(QStringLiteral("busy")));
        // Set up before the mount so that it also runs when the case skips or fails. It runs
        // before the pane is destroyed, so the temporary folder isn't removed with a file system
        // still mounted inside it. Where nothing is mounted the call fails, and its result isn't
        // looked at.
        const auto unmount = qScopeGuard([&busy] { ::umount2(busy.constData(), MNT_DETACH); });
        QStringList selected = names;
        selected.append(QStringLiteral("gone-folder"));
        if (withBusyItem) {
            // A folder that something is mounted on can't be renamed, which makes it an item that
            // fails to move even for root. Mounting needs a right not every process has, so that
            // row is skipped without it.
            if (::mount("none", busy.constData(), "tmpfs", 0, "size=1m") != 0)
                QSKIP("this process cannot mount a file system");
            selected.append(QStringLiteral("busy"));
        }
        pane.select(selected);
        ScriptedAlertPresenter alerts;
        alerts.answers = {0, 0};
        QObject context;
        bool done = false;
        {
            // Holds the moves back until the block ends. In between, rm removes its share, so
            // those items are certain to be missing when their turn comes. Without the hold the
            // trash could be faster than rm.
            HeldWorkerPool pool;
            QCoro::connect(pane.state->deleteSelection(nullptr), &context, [&done] { done = true; });
            QCOMPARE(alerts.messageTexts().size(), 1); // asked, and the moves wait for the pool
            QVERIFY(!done);
            // Another program removes every third file and the folder before their turn.
            QStringList removed{QStringLiteral("gone-folder")};
            // Takes f0, f3 and so on up to f297, which is 100 of the 300 files, so missing items
            // are spread through the whole run and not gathered at one end.
            for (int i = 0; i < count; i += 3)
                removed.append(names.at(i));
            QProcess rm;
            // The double dash ends rm's options, so no path can be read as one.
            QStringList arguments{QStringLiteral("-rf"), QStringLiteral("--")};
            for (const QString &name : std::as_const(removed))
                arguments.append(pane.path(name));
            rm.start(QStringLiteral("rm"), arguments);
            QVERIFY(rm.waitForFinished() && rm.exitCode() == 0);
        }
        QTRY_VERIFY(done);

        if (withBusyItem) {
            // With the busy folder the question counts 302 items: 300 files and two folders. The
            // failure that follows is worded for a single item, which shows that none of the 101
            // removed ones was counted as failed.
            QCOMPARE(alerts.messageTexts(),
                     (QStringList{QStringLiteral("Delete %1 Items?").arg(selected.size()), QStringLiteral("Delete Failed")}));
            const QString said = alerts.alerts.last().informativeText;
            QVERIFY2(said.startsWith(QStringLiteral("Could not delete \"busy\": ")), qPrintable(said));
            QCOMPARE(pane.local().itemNames(), QSet<QString>{QStringLiteral("busy")});
            // What couldn't be moved stays listed and selected, so the user can try again. The
            // rest has left both the list and the selection.
            QCOMPARE(pane.state->localSelection(), pane.ids({QStringLiteral("busy")}));
        } else {
            QCOMPARE(alerts.messageTexts(), QStringList{QStringLiteral("Delete %1 Items?").arg(selected.size())});
            QVERIFY(pane.local().itemNames().isEmpty());
            QVERIFY(pane.state->localSelection().isEmpty());
        }
        // Looks at f1, f4 and so on, which rm didn't take: they must have reached the Trash with
        // their content.
        for (int i = 1; i < count; i += 3)
            QCOMPARE(contentOf(trashFiles() + QLatin1Char('/') + names.at(i)), names.at(i).toUtf8());
    }

    // The long trash: 100,000 items, with the size caches full. A second
    // Delete while it goes asks nothing and fails nothing; the items leave
    // every cache in batches (one notification per batch, a batch at most
    // every trashBatchInterval), and the window's thread is never held up
    // by them: its longest stall is measured and printed.
    void aSecondDeleteDuringALongTrashWithFullSizeCaches()
    {
        constexpr int count = 100000;
        constexpr int sizedFolders = 10;
        // Makes the count of the Trash at the end exact, as nothing from earlier cases is left in
        // it.
        QVERIFY(QDir(AppPaths::dataHome() + QStringLiteral("/Trash")).removeRecursively());
        LocalPane pane;
        const QByteArray folder = QFile::encodeName(pane.folder);
        for (int i = 0; i < count; ++i) {
            // The plain system calls keep the making of so many items short. O_EXCL makes the open
            // fail if the name is already there, so the case starts with exactly the items it
            // counts on.
            const QByteArray path = folder + "/f" + QByteArray::number(i);
            if (i < sizedFolders) {
                QVERIFY(::mkdir(path.constData(), 0755) == 0);
                continue;
            }
            const int fd = ::open(path.constData(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
            QVERIFY(fd >= 0);
            ::close(fd);
        }
        pane.reload();
        QCOMPARE(pane.local().items().size(), count);

        // Full caches: the store at its limit, a list's sizes at theirs, the
        // first few items among them.
        FolderSizeStore &store = FolderSizeStore::shared();
        // The store is shared by the process. It is emptied now so that the entries below fill it
        // exactly, and again when the case ends so that later cases don't meet a full one.
        store.removeAll();
        const auto emptyStore = qScopeGuard([&store] { store.removeAll(); });
        QHash<QString, CachedFolderSize> stored;
        // The sizes elsewhere are the newer: should a size come in from
        // outside this test while the store is full, it is one of the
        // trashed folders' that makes room.
        const QString elsewhere = TestHome::path() + QStringLiteral("/elsewhere/");
        // Leaves room for two entries for each of the ten folders, one for the folder and one for
        // something inside it. The limit less 20 here, and 20 from the loop below, come to exactly
        // the limit.
        for (qsizetype i = 0; i < FolderSizeStore::defaultLimit - 2 * sizedFolders; ++i)
            stored.insert(elsewhere + QStringLiteral("%1/sub").arg(i), CachedFolderSize{i, sizedFolders + i, 0});
        FolderSizeManager manager;
        for (int i = 0; i < sizedFolders; ++i) {
            stored.insert(pane.path(QStringLiteral("f%1").arg(i)), CachedFolderSize{i, 0, 0});
            // An entry below a trashed folder has to go with it, although only the folder itself
            // is announced as removed.
            stored.insert(pane.path(QStringLiteral("f%1/inner").arg(i)), CachedFolderSize{i, 0, 0});
            manager.setSize(i, pane.path(QStringLiteral("f%1").arg(i)));
        }
        store.merge(stored);
        QCOMPARE(store.count(), FolderSizeStore::defaultLimit);
        // Fills the rest of the list's sizes up to their limit, after the ten trashed folders were
        // put in. The loop tests the size reached and not a number of rounds.
        for (int i = 0; manager.sizes().size() < FolderSizeManager::maxSizeEntries; ++i)
            manager.setSize(i, TestHome::path() + QStringLiteral("/elsewhere/%1").arg(i));

        QSignalSpy removed(&NotificationHub::instance(), &NotificationHub::pathsRemoved);
        // The longest time the thread went without coming round to a timer.
        QElapsedTimer sinceTick;
        qint64 longestStall = 0;
        QTimer ticks;
        ticks.setTimerType(Qt::PreciseTimer);
        ticks.setInterval(5);
        // Each tick measures the time since the one before and keeps the longest. A tick is due
        // every 5 ms, so if something kept the thread busy for 200 ms, about 200 would be recorded
        // here.
        connect(&ticks, &QTimer::timeout, this, [&] {
            longestStall = std::max(longestStall, sinceTick.restart());
        });

        ScriptedAlertPresenter alerts;
        alerts.answers = {0, 0};
        bool firstDone = false;
        // A user reads a second question for a while: long enough for the first trash to end.
        alerts.onAlert = [&](const AlertRequest &) {
            if (alerts.alerts.size() == 2)
                QTRY_VERIFY_WITH_TIMEOUT(firstDone, 300000);
        };
        QObject context;
        QSet<QString> everything;
        for (const FileItem &item : pane.local().items())
            everything.insert(item.id);
        pane.state->setLocalSelection(everything);
        QElapsedTimer running;
        running.start();
        sinceTick.start();
        ticks.start();
        // Runs beside the test: the event loop turns in the waits below, and the end is told by
        // the flag.
        QCoro::connect(pane.state->deleteSelection(nullptr), &context, [&] { firstDone = true; });
        // The user presses Delete again once the first rows have left.
        QTRY_VERIFY_WITH_TIMEOUT(!removed.isEmpty() || firstDone, 300000);
        // Rows must be left at this point, or the second delete would come after the first had
        // ended and prove nothing about the overlap.
        QVERIFY(!pane.local().items().isEmpty());
        // What is still selected is already on its way, so this delete has nothing to ask about
        // and ends without an alert.
        QCoro::waitFor(pane.state->deleteSelection(nullptr));
        QTRY_VERIFY_WITH_TIMEOUT(firstDone, 300000);
        ticks.stop();
        const qint64 elapsed = running.elapsed();
        qInfo("100,000 items trashed in %lld ms; longest GUI-thread stall %lld ms; %lld batches", elapsed, longestStall,
              qlonglong(removed.size()));

        QCOMPARE(alerts.messageTexts(), QStringList{QStringLiteral("Delete %1 Items?").arg(count)});
        // The count includes "." and "..", which is why 2 is taken off.
        QCOMPARE(QDir(pane.folder).count() - 2, 0u);
        QCOMPARE(QDir(trashFiles()).count() - 2, uint(count));
        QVERIFY(pane.local().items().isEmpty());
        // Each item announced once, in batches paced by the interval.
        QSet<QString> announced;
        qsizetype announcements = 0;
        for (const QList<QVariant> &batch : std::as_const(removed)) {
            const QStringList paths = batch.first().toStringList();
            announcements += paths.size();
            announced.unite(QSet<QString>(paths.cbegin(), paths.cend()));
        }
        // The sum and the number of distinct paths must both equal the number of items. A path
        // announced twice would raise the first only, and a missing one would lower both.
        QCOMPARE(announcements, count);
        QCOMPARE(announced.size(), count);
        const qint64 interval = std::chrono::milliseconds(PaneCommands::trashBatchInterval).count();
        // At one batch per interval the run has room for elapsed / interval of them, and two more
        // are allowed for the ends. If the interval were 100 ms, a run of 1,000 ms could have at
        // most 12.
        QVERIFY2(removed.size() <= elapsed / interval + 2,
                 qPrintable(QStringLiteral("%1 batches in %2 ms").arg(removed.size()).arg(elapsed)));
        // The sizes of the trashed folders left the caches; the rest stayed.
        // Sizes from outside this test (a measurement an earlier one left
        // running) are neither.
        qsizetype keptElsewhere = 0;
        const QHash<QString, CachedFolderSize> entries = store.entries();
        for (auto it = entries.cbegin(); it != entries.cend(); ++it) {
            QVERIFY2(!PathText::isAtOrBelow(it.key(), pane.folder), qPrintable(it.key()));
            // Counts only the entries this case stored. A size that came in from elsewhere is
            // neither held against the check above nor added here.
            keptElsewhere += it.key().startsWith(elsewhere) ? 1 : 0;
        }
        QCOMPARE(keptElsewhere, FolderSizeStore::defaultLimit - 2 * sizedFolders);
        // Exactly the ten trashed folders are missing from the list's sizes. The order list must
        // have shrunk along with them, as a path left there would have no size to go with it.
        QCOMPARE(manager.sizes().size(), FolderSizeManager::maxSizeEntries - sizedFolders);
        QCOMPARE(manager.sizeOrder().size(), manager.sizes().size());
        QVERIFY(!manager.sizes().contains(pane.path(QStringLiteral("f0"))));
        // The next test starts with an empty Trash; this one goes with the home.
        QVERIFY(QDir().rename(AppPaths::dataHome() + QStringLiteral("/Trash"),
                              pane.folder + QStringLiteral("-trash")));
    }

    // A file that can't be moved to the Trash is named with the reason.
    // The read-only mount is made where this process can mount; a Trash
    // that can't be made stops every process, root too.
    void whyAnItemCannotBeTrashedIsShown_data()
    {
        QTest::addColumn<QString>("place");
        QTest::addColumn<QString>("reason");
        QTest::newRow("read-only mount") << QStringLiteral("read-only mount") << QStringLiteral("Read-only file system.");
        // Only the start of the reason is compared, as the rest of the sentence names a folder
        // that differs from run to run.
        QTest::newRow("no Trash") << QStringLiteral("no Trash") << QStringLiteral("The Trash folder in");
    }

    void whyAnItemCannotBeTrashedIsShown()
    {
        QFETCH(QString, place);
        QFETCH(QString, reason);
        LocalPane pane({}, {QStringLiteral("volume")});
        const QByteArray volume = QFile::encodeName(pane.path(QStringLiteral("volume")));
        const QByteArray dataHome = qgetenv("XDG_DATA_HOME");
        // Both the variable and the mount would outlast the case, so they are undone on each way
        // out. For the row without a mount the unmount simply fails.
        const auto restore = qScopeGuard([&] {
            qputenv("XDG_DATA_HOME", dataHome);
            ::umount2(volume.constData(), MNT_DETACH);
        });
        if (place == QLatin1String("read-only mount")) {
            if (::mount("none", volume.constData(), "tmpfs", 0, "size=1m") != 0)
                QSKIP("this process cannot mount a file system");
            makeFile(pane.path(QStringLiteral("volume/inside-ro.txt")), "kept");
            // The file has to be written before this: the same file system is mounted again as
            // read-only, and from then on nothing can be added or moved away.
            QVERIFY(::mount("none", volume.constData(), "tmpfs", MS_REMOUNT | MS_RDONLY, "size=1m") == 0);
        } else {
            makeFile(pane.path(QStringLiteral("volume/inside-ro.txt")), "kept");
            // The data home lies under a file: no Trash can be made there.
            makeFile(pane.path(QStringLiteral("not-a-folder")));
            // A regular file is in the way where a folder would be needed, so creating the data
            // home fails whatever rights the process has.
            qputenv("XDG_DATA_HOME", QFile::encodeName(pane.path(QStringLiteral("not-a-folder/share"))));
        }
        QCoro::waitFor(pane.local().navigate(pane.path(QStringLiteral("volume"))));
        pane.state->setLocalSelection({pane.path(QStringLiteral("volume/inside-ro.txt"))});
        ScriptedAlertPresenter alerts;
        alerts.answers = {0};
        QCoro::waitFor(pane.state->deleteSelection(nullptr));

        QCOMPARE(alerts.messageTexts(), (QStringList{QStringLiteral("Delete File?"), QStringLiteral("Delete Failed")}));
        const QString said = alerts.alerts.last().informativeText;
        QVERIFY2(said.startsWith(QStringLiteral("Could not delete \"inside-ro.txt\": ") + reason), qPrintable(said));
        // After the failure the file is where it was, with its content, and still selected, so
        // nothing was half moved.
        QCOMPARE(contentOf(pane.path(QStringLiteral("volume/inside-ro.txt"))), QByteArray("kept"));
        QCOMPARE(pane.state->localSelection(), QSet<QString>{pane.path(QStringLiteral("volume/inside-ro.txt"))});
    }

    void remoteDelete()
    {
        RemotePane pane;
        QDir(pane.remote(QStringLiteral("/"))).mkdir(QStringLiteral("dir"));
        makeFile(pane.remote(QStringLiteral("/a.txt")));
        makeFile(pane.remote(QStringLiteral("/b.txt")));
        QVERIFY(QCoro::waitFor(pane.service->loadDirectory(QStringLiteral("/"))));
        ScriptedAlertPresenter alerts;

        // Files only, successful: gone, deselected, no tree reload.
        pane.state->setRemoteSelection({QStringLiteral("/a.txt")});
        alerts.answers = {0};
        QCoro::waitFor(pane.state->deleteSelection(nullptr));
        QCOMPARE(alerts.alerts.last().informativeText,
                 QStringLiteral("Are you sure you want to delete \"a.txt\"?\n\nThis file will be permanently deleted."));
        QVERIFY(!QFileInfo::exists(pane.remote(QStringLiteral("/a.txt"))));
        QVERIFY(pane.state->remoteSelection().isEmpty());
        // The folder tree shows folders, so deleting files alone gives it nothing to read again.
        QVERIFY(pane.tree->reloaded.isEmpty());

        // With a folder, failing: the selection stays, the tree node of the folder is reloaded, the error is shown.
        pane.backend->failPaths.insert(QStringLiteral("/dir"));
        const QSet<QString> selection{QStringLiteral("/b.txt"), QStringLiteral("/dir")};
        pane.state->setRemoteSelection(selection);
        alerts.answers = {0};
        QCoro::waitFor(pane.state->deleteSelection(nullptr));
        QCOMPARE(alerts.messageTexts().last(), QStringLiteral("Operation Failed"));
        QCOMPARE(alerts.alerts.last().informativeText, QStringLiteral("Permission denied: /dir"));
        QCOMPARE(pane.state->remoteSelection(), selection);
        // The tree is read again after a failure too, since part of a folder may be gone by then.
        // The node is the one the folder lies in, here the root.
        QCOMPARE(pane.tree->reloaded, QStringList{QStringLiteral("/")});
    }

    // ---- new folder

    void newLocalFolderIsCreatedAndSelected()
    {
        LocalPane pane({QStringLiteral("a.txt")}, {QStringLiteral("Existing")});
        ScriptedAlertPresenter alerts;
        alerts.names = {QStringLiteral("Fresh")};
        QCoro::waitFor(pane.state->newFolder(nullptr));

        QCOMPARE(alerts.prompts.size(), 1);
        QCOMPARE(alerts.prompts.first().destination, QFileInfo(pane.folder).fileName());
        // The prompt is given files and folders alike, as both take up a name in the folder.
        QCOMPARE(alerts.prompts.first().existingNames,
                 (QSet<QString>{QStringLiteral("a.txt"), QStringLiteral("Existing")}));
        QVERIFY(QFileInfo(pane.path(QStringLiteral("Fresh"))).isDir());
        QCOMPARE(pane.state->localSelection(), pane.ids({QStringLiteral("Fresh")}));
        QCOMPARE(pane.tree->reloaded, QStringList{pane.folder});
        QVERIFY(alerts.alerts.isEmpty());

        // Cancelled: nothing happens.
        QCoro::waitFor(pane.state->newFolder(nullptr));
        QCOMPARE(alerts.prompts.size(), 2);
        QVERIFY(alerts.alerts.isEmpty());

        // An existing name fails and is shown.
        alerts.names = {QStringLiteral("Existing")};
        // The scripted prompt hands back a name that is taken, so the refusal has to come from the
        // creation itself. That matters when a name is taken between the prompt and its answer.
        QCoro::waitFor(pane.state->newFolder(nullptr));
        QCOMPARE(alerts.messageTexts(), QStringList{QStringLiteral("Operation Failed")});
        QVERIFY(!alerts.alerts.first().informativeText.isEmpty());
    }

    // The prompt names a folder that is not UTF-8 as the menu does, by its
    // byte, not as a U+FFFD that a look-alike folder would share; the new
    // folder lands inside it, by its bytes.
    // A Drive pane's New Folder waits for the folder's names from a server
    // that answers late or not at all; the pane's Disconnect ends it there:
    // no prompt opens later, no alert comes, nothing is created.
    void aDisconnectEndsADrivePanesNewFolderQuietly_data()
    {
        QTest::addColumn<bool>("silent");
        QTest::newRow("late server") << false;
        QTest::newRow("silent server") << true;
    }
    void aDisconnectEndsADrivePanesNewFolderQuietly()
    {
        QFETCH(bool, silent);
        DrivePane pane;
        FakeGoogleServer &server = pane.server();
        server.add(QStringLiteral("docs"), QStringLiteral("Docs"), QStringLiteral("application/vnd.google-apps.folder"),
                   QStringLiteral("root"));
        QVERIFY(pane.open());
        // The prefix covers the request for the folder's names, the one New Folder has to wait for
        // before it can show its prompt.
        const QString held = QStringLiteral("/drive/v3/files");
        if (silent) {
            server.silentPrefix = held;
        } else {
            server.lateAnswerPrefix = held;
            server.lateAnswerMs = 2000;
        }
        // Opening the pane already sent requests to this address. They are counted here, so that
        // the wait below sees only the one New Folder sends.
        const qsizetype heldBefore = server.requestsTo(held).size();
        ScriptedAlertPresenter alerts;
        alerts.names = {QStringLiteral("Typed")};

        const auto outcome = std::make_shared<TaskOutcome>();
        QCoro::Task<> running
            = tracked(pane.state->newFolder(nullptr, std::nullopt, PaneCommands::operationFailed()), outcome);
        // The disconnect must not come before the request is at the server, or the command would
        // end without ever having waited for an answer.
        QTRY_VERIFY_WITH_TIMEOUT(server.requestsTo(held).size() > heldBefore, 30'000);
        QCoro::waitFor(pane.session->disconnect());
        QTRY_VERIFY(outcome->ended);
        QCoro::waitFor(std::move(running));
        // Waits until the server is through with the held request too: the silent one has noticed
        // the dropped connection, or the late answer has fallen due. Only after that can the
        // checks say that nothing more will come of it.
        if (silent)
            QTRY_COMPARE_WITH_TIMEOUT(server.silentDrops, 1, 10'000);
        else
            QTRY_COMPARE_WITH_TIMEOUT(server.lateAnswersDue, 1, 10'000);
        QCoreApplication::processEvents();
        QVERIFY(alerts.prompts.isEmpty());
        QCOMPARE(alerts.messageTexts(), QStringList());
        // The name was queued for a prompt that must not open. Had one opened after all, a folder
        // of this name would now be on the server.
        for (const FakeGoogleServer::File &file : std::as_const(server.files))
            QVERIFY(file.name != QLatin1String("Typed"));
    }

    void newFolderInAFolderThatIsNotUtf8()
    {
        LocalPane pane;
        // The byte 0xFE can't occur in UTF-8, so no ordinary text stands for this folder's name.
        const QByteArray raw = QFile::encodeName(pane.folder) + "/dir\xfe";
        QVERIFY(::mkdir(raw.constData(), 0755) == 0);
        // A QTemporaryDir cannot see names that are not UTF-8 to remove them.
        const auto cleanup = qScopeGuard([&] { FileCopier::removeTree(NativePath::decode(raw)); });
        // The neighbour's name ends in the three bytes that are U+FFFD in UTF-8. A careless
        // conversion of the first folder's name would give exactly this one, and the new folder
        // would land in the wrong place.
        QVERIFY(::mkdir((QFile::encodeName(pane.folder) + "/dir\xef\xbf\xbd").constData(), 0755) == 0);
        const QString folder = NativePath::decode(raw);
        QCoro::waitFor(pane.local().navigate(folder));
        QCOMPARE(pane.local().currentPath(), folder);
        ScriptedAlertPresenter alerts;
        alerts.names = {QStringLiteral("Fresh")};
        QCoro::waitFor(pane.state->newFolder(nullptr));

        QCOMPARE(alerts.prompts.size(), 1);
        QCOMPARE(alerts.prompts.first().destination, QStringLiteral("dir\\xFE"));
        // The prompt and the pane's own name for the folder must come to the same text once made
        // fit for display, so the user recognises the folder.
        QCOMPARE(NativePath::displayText(pane.state->currentFolderDisplayName().value_or(QString())),
                 alerts.prompts.first().destination);
        QVERIFY(RawFiles::exists(raw + "/Fresh"));
        QVERIFY(alerts.alerts.isEmpty());
    }

    void newFolderRefusesNamesThatLeaveTheFolder_data()
    {
        QTest::addColumn<QString>("name");
        // Two special names, two with a slash and one with a NUL character in it. A NUL would end
        // the name early in a system call, so "bad" would be created in place of what was typed.
        QTest::newRow("parent") << QStringLiteral("..");
        QTest::newRow("self") << QStringLiteral(".");
        QTest::newRow("escape") << QStringLiteral("../outside");
        QTest::newRow("nested") << QStringLiteral("a/b");
        QTest::newRow("nul") << QStringLiteral("bad") + QChar(0) + QStringLiteral("name");
    }

    void newFolderRefusesNamesThatLeaveTheFolder()
    {
        QFETCH(QString, name);
        ScriptedAlertPresenter alerts;

        LocalPane pane;
        // The parent's entries are noted first. Comparing them afterwards shows that "../outside"
        // made nothing beside the folder either.
        const QStringList aroundBefore = QDir(pane.folder + QStringLiteral("/..")).entryList();
        alerts.names = {name};
        QCoro::waitFor(pane.state->newFolder(nullptr));
        QCOMPARE(alerts.messageTexts(), QStringList{QStringLiteral("Operation Failed")});
        QVERIFY(QDir(pane.folder).isEmpty());
        QCOMPARE(QDir(pane.folder + QStringLiteral("/..")).entryList(), aroundBefore);

        // The pane shows /x and not the root, so that an escape to the parent would be seen there:
        // the root must still hold only x.
        RemotePane remote(QStringLiteral("/x"));
        alerts.names = {name};
        QCoro::waitFor(remote.state->newFolder(nullptr));
        QCOMPARE(alerts.messageTexts().last(), QStringLiteral("Operation Failed"));
        QCOMPARE(QDir(remote.remote(QStringLiteral("/"))).entryList(QDir::AllEntries | QDir::NoDotAndDotDot),
                 QStringList{QStringLiteral("x")});
        QVERIFY(QDir(remote.remote(QStringLiteral("/x"))).isEmpty());
    }

    // From a sidebar row: the prompt names the folder as the sidebar does (a
    // volume by its label), and the new folder is neither opened nor
    // selected, even when the row is the folder shown. Made on the folder
    // shown by the pane's own command, it is selected.
    void newFolderFromASidebarRow()
    {
        LocalPane pane({QStringLiteral("kept.txt")});
        pane.select({QStringLiteral("kept.txt")});
        // The labels a worker reads once; the test's own go in after it.
        FolderTreeItem::displayName(QUrl::fromLocalFile(QStringLiteral("/")));
        QTRY_VERIFY(Volumes::hasKnownLabels());
        Volumes::rememberLabels({{pane.folder, QStringLiteral("Backup Disk")}});
        // The labels belong to the whole process, so the made-up one is taken out again when the
        // case ends.
        const auto forget = qScopeGuard([] { Volumes::rememberLabels({}); });
        ScriptedAlertPresenter alerts;

        alerts.names = {QStringLiteral("From Sidebar")};
        // Naming the folder marks the call as coming from a sidebar row. The path is the same as
        // the folder shown, and still the selection must stay on kept.txt. The call without a
        // folder further down selects what it made.
        QCoro::waitFor(pane.state->newFolder(nullptr, pane.folder, PaneCommands::createFolderFailed()));
        QCOMPARE(alerts.prompts.first().destination, QStringLiteral("Backup Disk"));
        QVERIFY(QFileInfo(pane.path(QStringLiteral("From Sidebar"))).isDir());
        QVERIFY(pane.local().itemNames().contains(QStringLiteral("From Sidebar")));
        QCOMPARE(pane.local().currentPath(), pane.folder);
        QCOMPARE(pane.state->localSelection(), pane.ids({QStringLiteral("kept.txt")}));
        QCOMPARE(pane.tree->reloaded, QStringList{pane.folder});

        alerts.names = {QStringLiteral("From Header")};
        QCoro::waitFor(pane.state->newFolder(nullptr));
        QCOMPARE(alerts.prompts.last().destination, QStringLiteral("Backup Disk"));
        QCOMPARE(pane.state->localSelection(), pane.ids({QStringLiteral("From Header")}));
        QVERIFY(alerts.alerts.isEmpty());
    }

    // After an eject, a pane on the volume goes to "/" with a way back and
    // nothing selected; a pane elsewhere, on a sibling whose name merely
    // begins with the volume's, stays.
    void leavingAnEjectedVolume_data()
    {
        QTest::addColumn<QString>("shown");
        QTest::addColumn<bool>("leaves");
        // Left empty for the volume's own root, since QFETCH can't reach the mount point, which is
        // only known once the pane exists.
        QTest::newRow("its root") << QString() << true;
        QTest::newRow("a folder on it") << QStringLiteral("Vol/inner") << true;
        // "Vol 2" begins with "Vol", so a plain comparison of the beginnings would take it for a
        // folder on the ejected volume. Only a path that equals the mount point or goes on with a
        // slash after it counts.
        QTest::newRow("a sibling volume") << QStringLiteral("Vol 2") << false;
    }

    void leavingAnEjectedVolume()
    {
        QFETCH(QString, shown);
        QFETCH(bool, leaves);
        LocalPane pane({}, {QStringLiteral("Vol"), QStringLiteral("Vol 2")});
        QVERIFY(QDir(pane.folder).mkpath(QStringLiteral("Vol/inner")));
        const QString mountPoint = pane.path(QStringLiteral("Vol"));
        const QString folder = shown.isEmpty() ? mountPoint : pane.path(shown);
        // Puts the folder into the history, so that the checks can find it as the last place to go
        // back to once the pane has left.
        pane.local().pushHistory(HistoryEntry::folder(folder));
        QCoro::waitFor(pane.local().navigate(folder));
        pane.state->setLocalSelection({folder + QStringLiteral("/x")});
        // The mounts are read again only once the pane has left: where it is
        // and what it shows when the tree asks for its roots.
        auto roots = std::make_shared<WatchedRoots>();
        QStringList seenByRoots;
        roots->asked = [&] {
            const LocalFileService &local = pane.local();
            // Writes down, at the moment the roots are asked for, where the pane is, whether it is
            // still loading and how much is selected. A pane that had left too late would show up
            // as the old path or as " loading".
            seenByRoots.append(local.currentPath() + (local.isLoading() ? QStringLiteral(" loading") : QStringLiteral(" shown"))
                               + QStringLiteral(" selected=") + QString::number(pane.state->localSelection().size()));
        };
        pane.state->setFolderTreeService(std::make_shared<FolderTreeService>(roots));

        QCoro::waitFor(leaveEjectedVolume(pane.state.get(), mountPoint));

        QCOMPARE(pane.local().currentPath(), leaves ? QStringLiteral("/") : folder);
        QCOMPARE(pane.state->localSelection().isEmpty(), leaves);
        if (leaves)
            QCOMPARE(pane.local().backHistory().last(), HistoryEntry::folder(folder));
        // The roots are asked for once in either case, as the sidebar loses the volume even when
        // the pane itself stays. The sibling's pane keeps its one selected item.
        QCOMPARE(seenByRoots, QStringList{leaves ? QStringLiteral("/ shown selected=0")
                                                 : folder + QStringLiteral(" shown selected=1")});
    }

    void newRemoteFolderAtTheRoot()
    {
        RemotePane pane;
        // A name the pane hides is still taken.
        QVERIFY(QDir().mkpath(pane.remote(QStringLiteral("/.hidden"))));
        ScriptedAlertPresenter alerts;
        alerts.names = {QStringLiteral("n")};
        QCoro::waitFor(pane.state->newFolder(nullptr));
        QCOMPARE(alerts.prompts.first().destination, QStringLiteral("/"));
        // The folder was made on the disk after the pane's listing, so its name can only come from
        // a fresh look at the server.
        QCOMPARE(alerts.prompts.first().existingNames, QSet<QString>{QStringLiteral(".hidden")});
        QVERIFY(pane.backend->calls.contains(QStringLiteral("mkdir /n")));
        QVERIFY(pane.service->itemNames().contains(QStringLiteral("n")));
        QCOMPARE(pane.tree->reloaded, QStringList{QStringLiteral("/")});
        // Unlike the local command, the remote one leaves the selection empty after creating a
        // folder.
        QVERIFY(pane.state->remoteSelection().isEmpty());
    }

    // ---- local paste

    void pasteCopiesAndSelectsThePastedItems()
    {
        LocalPane source({QStringLiteral("one.txt"), QStringLiteral("two.txt")});
        LocalPane pane({QStringLiteral("old.txt")});
        pane.select({QStringLiteral("old.txt")});
        putFilesOnClipboard({source.path(QStringLiteral("one.txt")), source.path(QStringLiteral("two.txt"))});
        ScriptedAlertPresenter alerts;
        // Two changes are expected: up to 1 when the paste starts and back to 0 when it ends.
        QSignalSpy transfers(pane.state.get(), &BrowserPaneState::activeTransferCountChanged);

        QCoro::waitFor(pane.state->paste(nullptr));

        QVERIFY(alerts.alerts.isEmpty());
        QCOMPARE(contentOf(pane.path(QStringLiteral("two.txt"))), QByteArray("two.txt"));
        // The pasted items replace the earlier selection: old.txt is no longer in it.
        QCOMPARE(pane.state->localSelection(), pane.ids({QStringLiteral("one.txt"), QStringLiteral("two.txt")}));
        QVERIFY(pane.local().itemNames().contains(QStringLiteral("one.txt")));
        // A paste that went through empties the clipboard, so pasting again doesn't repeat it. The
        // failing cases below check that it stays filled then.
        QVERIFY(!ClipboardService::hasFileURLs());
        QCOMPARE(pane.tree->reloaded, QStringList{pane.folder});
        QCOMPARE(transfers.count(), 2);
        QCOMPARE(pane.state->activeTransferCount(), 0);
    }

    // The look before a paste onto names the folder holds, read on a worker
    // and matched name by name: each name asked about gets what its own item
    // is, also where two copied items share a name or a name that is not
    // UTF-8 sits beside its look-alike; a name gone since it was looked up
    // gets nothing; what is copied onto a name is the first source of it.
    void theLookBeforeAPasteFindsWhatEachNameIs()
    {
        LocalPane source;
        LocalPane pane;
        const QByteArray into = QFile::encodeName(pane.folder) + '/';
        const QByteArray from = QFile::encodeName(source.folder) + '/';
        // Qt's own removal of the folders can't name what isn't UTF-8.
        const auto removeRaw = qScopeGuard([&] {
            ::unlink(into + RawFiles::notUtf8Name);
            ::unlink(from + RawFiles::notUtf8Name);
        });
        QVERIFY(RawFiles::writeLookAlikePair(into));
        QVERIFY(RawFiles::writeLookAlikePair(from));
        makeFile(pane.path(QStringLiteral("twice.txt")), "old");
        QVERIFY(QDir(source.folder).mkpath(QStringLiteral("one")));
        QVERIFY(LocalTree::write(pane.path(QStringLiteral("tree")), {{"sub/deep.txt", "old deep"}}));
        makeFile(source.path(QStringLiteral("one/twice.txt")), "file");
        // A second source item of the same name, this time a folder. Only the first source of a
        // name decides what is recorded as copied onto it.
        QVERIFY(QDir(source.folder).mkpath(QStringLiteral("two/twice.txt")));
        QVERIFY(QDir(source.folder).mkpath(QStringLiteral("tree")));
        makeFile(source.path(QStringLiteral("gone.txt")), "new");
        const QString raw = NativePath::decode(RawFiles::notUtf8Name);
        const QString lookAlike = NativePath::decode(RawFiles::lookAlikeName);
        QVERIFY(raw != lookAlike);
        const QList<QUrl> urls = {NativePath::fileUrl(source.path(lookAlike)), NativePath::fileUrl(source.path(raw)),
                                  QUrl::fromLocalFile(source.path(QStringLiteral("one/twice.txt"))),
                                  QUrl::fromLocalFile(source.path(QStringLiteral("two/twice.txt"))),
                                  QUrl::fromLocalFile(source.path(QStringLiteral("tree"))),
                                  QUrl::fromLocalFile(source.path(QStringLiteral("gone.txt")))};
        struct Expected
        {
            // One row for each url, in the same order. "there" and "folder" speak of the item at
            // the destination, "copiedFolder" of what would be copied onto it.
            QString name;
            bool there;
            bool folder;
            std::optional<bool> copiedFolder;
        };
        // Both rows for twice.txt expect a copied file, since one/twice.txt comes first and is
        // one, though two/twice.txt is a folder. gone.txt exists only in the source, so nothing is
        // found at the destination, while the copied item is still known to be a file.
        const QList<Expected> table = {
            {lookAlike, true, false, false},
            {raw, true, false, false},
            {QStringLiteral("twice.txt"), true, false, false},
            {QStringLiteral("twice.txt"), true, false, false},
            {QStringLiteral("tree"), true, true, true},
            {QStringLiteral("gone.txt"), false, false, false},
        };
        QStringList conflicts;
        for (const Expected &row : table)
            conflicts.append(row.name);

        const PasteLook::CopyOutlook outlook = PasteLook::localCopyOutlook(urls, pane.folder, conflicts);

        QCOMPARE(outlook.urls, urls);
        QCOMPARE(outlook.destination, pane.folder);
        QCOMPARE(outlook.conflicts, conflicts);
        QCOMPARE(outlook.versions.size(), table.size());
        QCOMPARE(outlook.trees.size(), table.size());
        QCOMPARE(outlook.copiedFolders.size(), table.size());
        QVERIFY(outlook.readAt.has_value());
        for (qsizetype index = 0; index < table.size(); ++index) {
            const Expected &row = table.at(index);
            const QString path = pane.path(row.name);
            const QString what = NativePath::displayText(row.name) + QStringLiteral(" at %1").arg(index);
            QVERIFY2(outlook.versions.at(index) == LocalReplace::version(path), qPrintable(what));
            // An empty version stands for nothing at that path, so it must be empty in exactly the
            // rows where no item is there.
            QVERIFY2(outlook.versions.at(index).isEmpty() != row.there, qPrintable(what));
            const std::optional<ReplaceSteps::ItemShape> &tree = outlook.trees.at(index);
            // A tree is read for folders only. For a file or a missing item the version alone has
            // to tell whether something changed.
            QVERIFY2(tree.has_value() == row.folder, qPrintable(what));
            if (tree) {
                // The tree is read once more directly and compared part by part, so the result on
                // the worker can't belong to another name in the list.
                const std::optional<ReplaceSteps::ItemShape> read = LocalReplace::tree(path);
                QVERIFY(read);
                QCOMPARE(tree->files, read->files);
                QCOMPARE(tree->folders, read->folders);
                QCOMPARE(tree->versions, read->versions);
            }
            QVERIFY2(outlook.copiedFolders.at(index) == row.copiedFolder, qPrintable(what));
        }
        // The first two names differ only in their bytes. Equal versions would mean that one file
        // had been looked at twice.
        QVERIFY(outlook.versions.at(0) != outlook.versions.at(1));
        QVERIFY(outlook.trees.at(4)->files.contains(QStringLiteral("sub/deep.txt")));
    }

    void cancellingTheReplacePromptPastesNothing()
    {
        LocalPane source({QStringLiteral("a.txt"), QStringLiteral("b.txt"), QStringLiteral("c.txt")});
        LocalPane pane;
        makeFile(pane.path(QStringLiteral("b.txt")), "mine");
        pane.reload();
        putFilesOnClipboard({source.path(QStringLiteral("a.txt")), source.path(QStringLiteral("b.txt")),
                             source.path(QStringLiteral("c.txt"))});
        ScriptedAlertPresenter alerts;
        alerts.answers = {1};

        QCoro::waitFor(pane.state->paste(nullptr));

        QCOMPARE(alerts.messageTexts(), QStringList{QStringLiteral("Replace Existing File?")});
        QCOMPARE(alerts.alerts.first().informativeText, QStringLiteral("\"b.txt\" already exists in \"")
                     + QFileInfo(pane.folder).fileName() + QStringLiteral("\". Do you want to replace it?"));
        // Only b.txt was in the way, yet a.txt and c.txt were not copied either: Cancel is for the
        // whole paste and not just for the item asked about.
        QCOMPARE(QDir(pane.folder).entryList(QDir::Files), QStringList{QStringLiteral("b.txt")});
        QCOMPARE(contentOf(pane.path(QStringLiteral("b.txt"))), QByteArray("mine"));
        QVERIFY(ClipboardService::hasFileURLs());
    }

    // A paste over items of a volume that keeps change times only to the
    // second (ext4 made with 128-byte inodes) deletes what nobody touched
    // since a second before the answer's reading, as on any other volume:
    // the reading's start travels with the answer.
    void aReplaceOnAVolumeWithTimesToTheSecondDeletesWhatNobodyTouched()
    {
        if (::geteuid() != 0)
            QSKIP("making and mounting an ext4 file system needs root (CI runs this as root)");
        LocalPane source;
        QVERIFY(LocalTree::write(source.path(QStringLiteral("A")), {{"new.txt", "new a"}}));
        makeFile(source.path(QStringLiteral("C.txt")), "new c");
        LocalPane pane;
        // Mounted over the pane's folder, and declared after the pane, so that it is taken down
        // before that folder is removed. The size comes to 32 × 1,048,576 = 33,554,432 bytes.
        const LoopVolume volume(source.path(QStringLiteral("ext4.img")), pane.folder, QStringLiteral("mkfs.ext4"),
                                {QStringLiteral("-q"), QStringLiteral("-I"), QStringLiteral("128")}, qint64(32) << 20);
        QVERIFY2(volume.error.isEmpty(), qPrintable(volume.error));
        QVERIFY(LocalTree::write(pane.path(QStringLiteral("A")),
                                 {{"a.txt", "old a"}, {"b.txt", "old b"}, {"sub/deep.txt", "old deep"}}));
        makeFile(pane.path(QStringLiteral("C.txt")), "old c");
        // Change times here have no fraction, so an item written in the current second can't be
        // told from one changed just after it was read. Waiting until that second is over makes
        // the items certainly older than the answer.
        QVERIFY(waitPastTheSecondOf(pane.path(QStringLiteral("C.txt"))));
        pane.reload();
        putFilesOnClipboard({source.path(QStringLiteral("A")), source.path(QStringLiteral("C.txt"))});
        ScriptedAlertPresenter alerts;
        alerts.answers = {0};

        QCoro::waitFor(pane.state->paste(nullptr));

        // lost+found comes from mkfs. Besides it only the two pasted items may remain; an old
        // version kept under another name would appear here.
        QCOMPARE(QDir(pane.folder).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden),
                 (QStringList{QStringLiteral("A"), QStringLiteral("C.txt"), QStringLiteral("lost+found")}));
        QCOMPARE(LocalTree::read(pane.path(QStringLiteral("A"))), LocalTree::withFolders({{"new.txt", "new a"}}));
        QCOMPARE(contentOf(pane.path(QStringLiteral("C.txt"))), QByteArray("new c"));
        // Lets the event loop turn once, so that a notice sent after the paste had ended would be
        // counted by the next check.
        QTest::qWait(0);
        QCOMPARE(alerts.messageTexts(), QStringList{QStringLiteral("Replace 2 Existing Items?")});
    }

    void replaceActsOnTheFolderItWasAskedFor()
    {
        LocalPane source({QStringLiteral("a.txt")});
        LocalPane pane({QStringLiteral("a.txt")}, {QStringLiteral("elsewhere")});
        makeFile(pane.path(QStringLiteral("elsewhere/a.txt")), "untouched");
        putFilesOnClipboard({source.path(QStringLiteral("a.txt"))});
        ScriptedAlertPresenter alerts;
        alerts.answers = {0};
        // The pane moves on while the question is open.
        alerts.onAlert = [&](const AlertRequest &) {
            // The paste has to keep the folder it asked about and not read the pane's current one
            // after the answer. Otherwise the file of the same name in elsewhere would be
            // overwritten.
            QCoro::waitFor(pane.local().navigate(pane.path(QStringLiteral("elsewhere"))));
        };
        // The pane's a.txt was created with the same content as the source's, its own name. It
        // needs another one, or the check couldn't tell whether it was replaced.
        makeFile(pane.path(QStringLiteral("a.txt")), "replace me");

        QCoro::waitFor(pane.state->paste(nullptr));

        QCOMPARE(alerts.messageTexts(), QStringList{QStringLiteral("Replace Existing File?")});
        QCOMPARE(contentOf(pane.path(QStringLiteral("a.txt"))), QByteArray("a.txt"));
        QCOMPARE(contentOf(pane.path(QStringLiteral("elsewhere/a.txt"))), QByteArray("untouched"));
        // The selection is set by paths in the folder pasted into, although the pane shows another
        // by now.
        QCOMPARE(pane.state->localSelection(), pane.ids({QStringLiteral("a.txt")}));
        // Nothing but the replaced file is left behind: no temporary copy.
        QCOMPARE(QDir(pane.folder).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden),
                 (QStringList{QStringLiteral("a.txt"), QStringLiteral("elsewhere")}));
    }

    // "Replace" was said about the items the question named: something else
    // copied while it is open is neither pasted nor asked about, and stays
    // on the clipboard.
    void aClipboardChangedDuringThePromptLeavesTheAnswerOnWhatItNamed()
    {
        LocalPane source({QStringLiteral("a.txt"), QStringLiteral("b.txt")});
        LocalPane pane({QStringLiteral("a.txt"), QStringLiteral("b.txt")});
        // Both files get contents unlike the source's, so the checks can tell which one was
        // overwritten.
        makeFile(pane.path(QStringLiteral("a.txt")), "mine a");
        makeFile(pane.path(QStringLiteral("b.txt")), "mine b");
        putFilesOnClipboard({source.path(QStringLiteral("a.txt"))});
        ScriptedAlertPresenter alerts;
        alerts.answers = {0};
        alerts.onAlert = [&](const AlertRequest &) { putFilesOnClipboard({source.path(QStringLiteral("b.txt"))}); };

        QCoro::waitFor(pane.state->paste(nullptr));

        QCOMPARE(alerts.messageTexts(), QStringList{QStringLiteral("Replace Existing File?")});
        QCOMPARE(contentOf(pane.path(QStringLiteral("a.txt"))), QByteArray("a.txt"));
        QCOMPARE(contentOf(pane.path(QStringLiteral("b.txt"))), QByteArray("mine b"));
        // The clipboard isn't emptied after this paste, because by then it holds something other
        // than what was pasted.
        QCOMPARE(ClipboardService::readFileURLs(), QList<QUrl>{QUrl::fromLocalFile(source.path(QStringLiteral("b.txt")))});
    }

    // "Replace" covers the items the prompt named: one that turned up at
    // another target while the question was open is asked about first.
    void anItemThatAppearedDuringThePromptIsAskedAboutAgain()
    {
        LocalPane source({QStringLiteral("a.txt"), QStringLiteral("b.txt")});
        LocalPane pane;
        makeFile(pane.path(QStringLiteral("a.txt")), "mine a");
        putFilesOnClipboard({source.path(QStringLiteral("a.txt")), source.path(QStringLiteral("b.txt"))});
        ScriptedAlertPresenter alerts;
        alerts.answers = {0, 1};
        alerts.onAlert = [&](const AlertRequest &) {
            // Acts on the first question only. The second must find the folder unchanged, so that
            // its Cancel is the end of it.
            if (alerts.alerts.size() == 1)
                makeFile(pane.path(QStringLiteral("b.txt")), "arrived meanwhile");
        };

        QCoro::waitFor(pane.state->paste(nullptr));

        // Asked again, its title names what appeared, and it answers Cancel
        // to a Return meant for the first question.
        QCOMPARE(alerts.messageTexts(), (QStringList{QStringLiteral("Replace Existing File?"),
                                                     QStringLiteral("“b.txt” Appeared While You Were Asked")}));
        QCOMPARE(alerts.alerts.last().defaultButton, 1);
        QCOMPARE(contentOf(pane.path(QStringLiteral("b.txt"))), QByteArray("arrived meanwhile"));
        // a.txt had a Replace from the first question, yet it keeps its content. Nothing is copied
        // until the last question is answered, so a Cancel there takes the whole paste back.
        QCOMPARE(contentOf(pane.path(QStringLiteral("a.txt"))), QByteArray("mine a"));
        QVERIFY(ClipboardService::hasFileURLs());
    }

    // The answer was given on what is copied as it was then: a copied
    // folder that became a file while the question was open, or a file
    // that became a folder, is asked about again, saying so, and Cancel
    // leaves the item it would have replaced as it was.
    void aCopiedItemThatChangedKindWhileAskedIsAskedAboutAgain_data()
    {
        QTest::addColumn<bool>("wasFolder");
        QTest::newRow("a folder became a file") << true;
        QTest::newRow("a file became a folder") << false;
    }
    void aCopiedItemThatChangedKindWhileAskedIsAskedAboutAgain()
    {
        QFETCH(bool, wasFolder);
        LocalPane source;
        LocalPane pane;
        const QString copied = source.path(QStringLiteral("grf"));
        // The destination holds a folder in both rows and isn't touched. Only the kind of the
        // copied item changes, so the second question must come from looking at the source again.
        const RemoteTree mine{{"grf/old.txt", "mine"}};
        QVERIFY(LocalTree::write(pane.folder, mine));
        QVERIFY(wasFolder ? LocalTree::write(source.folder, {{"grf/new.txt", "new"}}) : TestFiles::write(copied, "new"));
        putFilesOnClipboard({copied});
        ScriptedAlertPresenter alerts;
        alerts.answers = {0, 1};
        alerts.onAlert = [&](const AlertRequest &) {
            if (alerts.alerts.size() != 1)
                return;
            // The old item has to go first, as the new one takes the same path and a file and a
            // folder can't share it.
            QVERIFY(wasFolder ? QDir(copied).removeRecursively() : QFile::remove(copied));
            QVERIFY(wasFolder ? TestFiles::write(copied, "a file now") : LocalTree::write(source.folder, {{"grf/x.txt", "x"}}));
        };

        QCoro::waitFor(pane.state->paste(nullptr));

        QCOMPARE(alerts.messageTexts(), (QStringList{QStringLiteral("Replace Existing File?"),
                                                     QStringLiteral("“grf” Changed While You Were Asked")}));
        // The sentence names the kind the item has now: a folder that was swapped for a file gives
        // "became a file".
        const QString told = QStringLiteral("The \"grf\" you're copying became a ")
            + (wasFolder ? QStringLiteral("file") : QStringLiteral("folder")) + QStringLiteral(" while you were asked about it.");
        QVERIFY2(alerts.alerts.last().informativeText.contains(told), qPrintable(alerts.alerts.last().informativeText));
        QCOMPARE(alerts.alerts.last().defaultButton, 1);
        // Comparing the whole tree with its folders shows that old.txt is there and that nothing
        // of the new item was put beside it.
        QCOMPARE(LocalTree::read(pane.folder), LocalTree::withFolders(mine));
    }

    // Asked again when one item changed and another appeared, the question
    // says both: a line for each.
    void aChangedAndAnAppearedItemAreBothTold()
    {
        LocalPane source({QStringLiteral("a.txt"), QStringLiteral("b.txt")});
        LocalPane pane;
        makeFile(pane.path(QStringLiteral("a.txt")), "mine a");
        putFilesOnClipboard({source.path(QStringLiteral("a.txt")), source.path(QStringLiteral("b.txt"))});
        ScriptedAlertPresenter alerts;
        alerts.answers = {0, 1};
        alerts.onAlert = [&](const AlertRequest &) {
            if (alerts.alerts.size() != 1)
                return;
            // The new text is longer too, so the change shows in the size as well as in the times.
            makeFile(pane.path(QStringLiteral("a.txt")), "theirs a, longer");
            makeFile(pane.path(QStringLiteral("b.txt")), "arrived meanwhile");
        };

        QCoro::waitFor(pane.state->paste(nullptr));

        // One item changed and one appeared, so the title counts them together as 2, and the lines
        // in the body tell which is which.
        QCOMPARE(alerts.messageTexts(), (QStringList{QStringLiteral("Replace Existing File?"),
                                                     QStringLiteral("2 Items Changed While You Were Asked")}));
        const QString body = alerts.alerts.last().informativeText;
        QVERIFY2(body.contains(QStringLiteral("\"a.txt\" was changed here while you were asked about it.")), qPrintable(body));
        QVERIFY2(body.contains(QStringLiteral("\"b.txt\" appeared here while you were asked.")), qPrintable(body));
        QCOMPARE(contentOf(pane.path(QStringLiteral("a.txt"))), QByteArray("theirs a, longer"));
        QCOMPARE(contentOf(pane.path(QStringLiteral("b.txt"))), QByteArray("arrived meanwhile"));
    }

    void pastingAFolderIntoItselfIsRefused()
    {
        LocalPane pane({}, {QStringLiteral("dir")});
        makeFile(pane.path(QStringLiteral("dir/inner.txt")));
        putFilesOnClipboard({pane.path(QStringLiteral("dir"))});
        // The pane goes into the very folder that is on the clipboard, so the copy would have to
        // hold itself. It must be refused before anything is created inside.
        QCoro::waitFor(pane.local().navigate(pane.path(QStringLiteral("dir"))));
        ScriptedAlertPresenter alerts;

        QCoro::waitFor(pane.state->paste(nullptr));

        QCOMPARE(alerts.messageTexts(), QStringList{QStringLiteral("Operation Failed")});
        QVERIFY(!alerts.alerts.first().informativeText.isEmpty());
        QCOMPARE(QDir(pane.path(QStringLiteral("dir"))).entryList(QDir::AllEntries | QDir::NoDotAndDotDot),
                 QStringList{QStringLiteral("inner.txt")});
        QVERIFY(ClipboardService::hasFileURLs());
        QCOMPARE(pane.state->activeTransferCount(), 0);
    }

    void aFailedPasteKeepsClipboardAndSelection()
    {
        LocalPane source({QStringLiteral("gone.txt")});
        LocalPane pane({QStringLiteral("keep.txt")});
        pane.select({QStringLiteral("keep.txt")});
        putFilesOnClipboard({source.path(QStringLiteral("gone.txt"))});
        // Removed after it was put on the clipboard, so the paste starts normally and fails when
        // it gets to the file.
        QFile::remove(source.path(QStringLiteral("gone.txt")));
        ScriptedAlertPresenter alerts;

        QCoro::waitFor(pane.state->paste(nullptr));

        QCOMPARE(alerts.messageTexts(), QStringList{QStringLiteral("Operation Failed")});
        QCOMPARE(pane.state->localSelection(), pane.ids({QStringLiteral("keep.txt")}));
        QCOMPARE(ClipboardService::readFileURLs(), urlsOf({source.path(QStringLiteral("gone.txt"))}));
        QCOMPARE(QDir(pane.folder).entryList(QDir::Files), QStringList{QStringLiteral("keep.txt")});
        QCOMPARE(pane.state->activeTransferCount(), 0);
        // Nothing landed, so the tree has no reason to be read again. In the next case part of the
        // items landed, and there it is.
        QVERIFY(pane.tree->reloaded.isEmpty());
    }

    // Five folders pasted, and the third cannot be copied: the two that
    // landed are listed and selected, and the alert says the copy stopped.
    void aPasteStoppedPartWayListsWhatLanded()
    {
        const QStringList folders{QStringLiteral("a"), QStringLiteral("b"), QStringLiteral("c"), QStringLiteral("d"),
                                  QStringLiteral("e")};
        LocalPane source({}, folders);
        for (const QString &name : folders)
            makeFile(source.path(name + QLatin1Char('/') + name + QStringLiteral(".txt")), name.toUtf8());
        LocalPane pane;
        QStringList paths;
        for (const QString &name : folders)
            paths.append(source.path(name));
        putFilesOnClipboard(paths);
        // Something named "c" turns up in the destination once "b" is copied.
        FileCopier::setCheckpoint([&pane](const char *moment, const QByteArray &path) {
            if (qstrcmp(moment, "copied") == 0 && path.endsWith("b.txt"))
                makeFile(pane.path(QStringLiteral("c")), "in the way");
        });
        // The hook applies to the whole process and holds a reference to this pane, so it must be
        // gone before the pane is.
        const auto unhook = qScopeGuard([] { FileCopier::setCheckpoint({}); });
        ScriptedAlertPresenter alerts;

        QCoro::waitFor(pane.state->paste(nullptr));

        QCOMPARE(alerts.messageTexts(), QStringList{QStringLiteral("Operation Failed")});
        const QString text = alerts.alerts.last().informativeText;
        QVERIFY2(text.endsWith(QStringLiteral("\n\nThe copy stopped: 3 of 5 items were not copied.")), qPrintable(text));
        // The closing sentence with its two line breaks is 49 characters long. More than 60 in all
        // means that at least 12 characters of cause stand before it.
        QVERIFY2(text.size() > 60, qPrintable(text)); // the cause comes first
        const QSet<QString> listed = pane.local().itemNames();
        // a and b landed, so c, d and e make up the 3 of 5. The check leaves c out, because the
        // file in the way has that name and may be listed.
        QVERIFY(listed.contains(QStringLiteral("a")) && listed.contains(QStringLiteral("b")));
        QVERIFY(!listed.contains(QStringLiteral("d")));
        QCOMPARE(pane.state->localSelection(), pane.ids({QStringLiteral("a"), QStringLiteral("b")}));
        QCOMPARE(pane.tree->reloaded, QStringList{pane.folder});
        QCOMPARE(pane.state->activeTransferCount(), 0);
        // The verb follows the number not copied: 1 of 2 takes "was", 3 of 5 above takes "were".
        QCOMPARE(StoppedCopyError::describe(QStringLiteral("x"), 1, 2), QStringLiteral("x\n\nThe copy stopped: 1 of 2 items was not copied."));
    }

    // ---- upload

    void uploadPastesIntoTheRemoteFolder()
    {
        RemotePane pane;
        makeFile(pane.path(QStringLiteral("up.txt")), "up");
        putFilesOnClipboard({pane.path(QStringLiteral("up.txt"))});
        ScriptedAlertPresenter alerts;
        QSignalSpy transfers(pane.state.get(), &BrowserPaneState::activeTransferCountChanged);

        QCoro::waitFor(pane.state->paste(nullptr));
        QCOMPARE(contentOf(pane.remote(QStringLiteral("/up.txt"))), QByteArray("up"));
        QVERIFY(!ClipboardService::hasFileURLs());
        // As with a local paste, the count goes up once and comes down once. After the failed
        // upload below it has to be back at 0 too, or the pane would look busy for good.
        QCOMPARE(transfers.count(), 2);
        QCOMPARE(pane.state->activeTransferCount(), 0);

        // A failed upload keeps the clipboard and shows the error.
        makeFile(pane.path(QStringLiteral("no.txt")));
        putFilesOnClipboard({pane.path(QStringLiteral("no.txt"))});
        // The backend refuses this path, so the upload fails on the server's side while the local
        // file is fine.
        pane.backend->failPaths.insert(QStringLiteral("/no.txt"));
        QCoro::waitFor(pane.state->paste(nullptr));
        QCOMPARE(alerts.messageTexts(), QStringList{QStringLiteral("Operation Failed")});
        QCOMPARE(alerts.alerts.first().informativeText, QStringLiteral("Permission denied: /no.txt"));
        QCOMPARE(ClipboardService::readFileURLs(), urlsOf({pane.path(QStringLiteral("no.txt"))}));
        QCOMPARE(pane.state->activeTransferCount(), 0);
    }

    void uploadsAskBeforeReplacingRemoteItems()
    {
        RemotePane pane;
        makeFile(pane.remote(QStringLiteral("/up.txt")), "remote");
        makeFile(pane.path(QStringLiteral("up.txt")), "local");
        QVERIFY(QCoro::waitFor(pane.service->loadDirectory(QStringLiteral("/"))));
        putFilesOnClipboard({pane.path(QStringLiteral("up.txt"))});
        ScriptedAlertPresenter alerts;

        // Cancel: nothing is sent and the clipboard keeps the file.
        alerts.answers = {1};
        QCoro::waitFor(pane.state->paste(nullptr));
        QCOMPARE(alerts.messageTexts(), QStringList{QStringLiteral("Replace Existing File?")});
        QCOMPARE(alerts.alerts.first().informativeText,
                 QStringLiteral("\"up.txt\" already exists in \"/\". Do you want to replace it?"));
        QCOMPARE(contentOf(pane.remote(QStringLiteral("/up.txt"))), QByteArray("remote"));
        // The backend logs its calls by name. None for an upload means the question came before
        // anything was sent, not after a first attempt.
        QVERIFY(pane.backend->calls.filter(QStringLiteral("upload")).isEmpty());
        QVERIFY(ClipboardService::hasFileURLs());

        // Replace.
        alerts.answers = {0};
        QCoro::waitFor(pane.state->paste(nullptr));
        QCOMPARE(contentOf(pane.remote(QStringLiteral("/up.txt"))), QByteArray("local"));
        QVERIFY(!ClipboardService::hasFileURLs());
    }

    void aFolderUploadedOntoItsNamesakeReplacesItAndIsNeverNested()
    {
        RemotePane pane;
        // The folder on the server has content the local one lacks. If the two were merged, it
        // would still be there afterwards; a replace leaves index.html alone.
        QVERIFY(QDir().mkpath(pane.remote(QStringLiteral("/site/old"))));
        QVERIFY(QDir().mkpath(pane.path(QStringLiteral("site"))));
        makeFile(pane.path(QStringLiteral("site/index.html")), "new");
        QVERIFY(QCoro::waitFor(pane.service->loadDirectory(QStringLiteral("/"))));
        putFilesOnClipboard({pane.path(QStringLiteral("site"))});
        ScriptedAlertPresenter alerts;
        // While the question is open another file joins the clipboard: the
        // answer is about the folder the question named, and only that goes up.
        alerts.answers = {0};
        alerts.onAlert = [&](const AlertRequest &) {
            makeFile(pane.path(QStringLiteral("extra.txt")), "extra");
            // The clipboard now holds the named folder and one more file. The paste goes by the
            // list it asked about, so extra.txt must not reach the server.
            putFilesOnClipboard({pane.path(QStringLiteral("site")), pane.path(QStringLiteral("extra.txt"))});
        };
        QCoro::waitFor(pane.state->paste(nullptr));
        QCOMPARE(alerts.alerts.size(), 1);
        QCOMPARE(QDir(pane.remote(QStringLiteral("/site"))).entryList(QDir::AllEntries | QDir::NoDotAndDotDot),
                 QStringList{QStringLiteral("index.html")});
        QVERIFY(!QFileInfo::exists(pane.remote(QStringLiteral("/extra.txt"))));

        // Without the user's answer the service itself refuses to put a folder onto its namesake.
        QVERIFY(QCoro::waitFor(pane.service->loadDirectory(QStringLiteral("/"))));
        // Calls the service without the pane and so without a question. It fails with "exists", so
        // a caller that forgets to ask can't replace a folder, and none is put inside the other as
        // /site/site.
        QCOMPARE(failureKind(pane.service->upload({QUrl::fromLocalFile(pane.path(QStringLiteral("site")))})),
                 std::optional(ErrorKind::exists));
        QVERIFY(!QFileInfo::exists(pane.remote(QStringLiteral("/site/site"))));
    }

    // A file meeting a folder of its name (or the reverse) on a server that
    // cannot keep both: the question says what the existing item is.
    void theReplacePromptNamesAnItemOfTheOtherKind_data()
    {
        QTest::addColumn<bool>("pastingFolder");
        QTest::addColumn<QString>("note");
        QTest::newRow("file over folder") << false
                                          << QStringLiteral("\"f\" here is a folder, and the file you're copying takes its place.");
        QTest::newRow("folder over file") << true
                                          << QStringLiteral("\"f\" here is a file, and the folder you're copying takes its place.");
    }
    void theReplacePromptNamesAnItemOfTheOtherKind()
    {
        QFETCH(bool, pastingFolder);
        QFETCH(QString, note);
        RemotePane pane;
        if (pastingFolder) {
            makeFile(pane.remote(QStringLiteral("/f")), "remote file");
            QVERIFY(QDir().mkpath(pane.path(QStringLiteral("f"))));
        } else {
            QVERIFY(QDir().mkpath(pane.remote(QStringLiteral("/f"))));
            makeFile(pane.path(QStringLiteral("f")), "local file");
        }
        QVERIFY(QCoro::waitFor(pane.service->loadDirectory(QStringLiteral("/"))));
        putFilesOnClipboard({pane.path(QStringLiteral("f"))});
        ScriptedAlertPresenter alerts;
        alerts.answers = {1};
        QCoro::waitFor(pane.state->paste(nullptr));
        QCOMPARE(alerts.messageTexts(), QStringList{QStringLiteral("Replace Existing File?")});
        // The usual question comes first, and the note about the kinds follows after an empty
        // line. Between items of the same kind no such note is added, as the upload case above
        // shows.
        QCOMPARE(alerts.alerts.first().informativeText,
                 QStringLiteral("\"f\" already exists in \"/\". Do you want to replace it?\n\n") + note);
        // Cancel leaves the server's item as it was, so its kind is still the opposite of the
        // pasted one.
        QCOMPARE(QFileInfo(pane.remote(QStringLiteral("/f"))).isDir(), !pastingFolder);
    }

    // A folder pasted onto a Drive shortcut of its name: the question says
    // the shortcut is what is replaced, and after Replace only the shortcut
    // is gone; the folder it led to keeps everything in it.
    void aFolderPastedOntoAShortcutOfItsNameReplacesOnlyTheShortcut()
    {
        DrivePane pane;
        FakeGoogleServer &server = pane.server();
        const QString folderType = QStringLiteral("application/vnd.google-apps.folder");
        server.add(QStringLiteral("other"), QStringLiteral("Other"), folderType, QStringLiteral("root"));
        server.add(QStringLiteral("precious"), QStringLiteral("precious.txt"), QStringLiteral("text/plain"),
                   QStringLiteral("other"), "keep me");
        server.add(QStringLiteral("deeper"), QStringLiteral("deeper"), folderType, QStringLiteral("other"));
        // The shortcut lies in the root under the name of the pasted folder and leads to Other,
        // which holds a file and a folder of its own. Following it while replacing would delete
        // these.
        server.addShortcut(QStringLiteral("link"), QStringLiteral("item"), QStringLiteral("root"), QStringLiteral("other"),
                           folderType);
        QVERIFY(pane.open());
        QVERIFY(QDir().mkpath(pane.path(QStringLiteral("item"))));
        makeFile(pane.path(QStringLiteral("item/new.txt")), "new");
        putFilesOnClipboard({pane.path(QStringLiteral("item"))});
        ScriptedAlertPresenter alerts;
        alerts.answers = {0};
        QCoro::waitFor(pane.state->paste(nullptr));

        QCOMPARE(alerts.messageTexts(), QStringList{QStringLiteral("Replace Existing File?")});
        QVERIFY2(alerts.alerts.first().informativeText.endsWith(
                     QStringLiteral("\n\n\"item\" here is a shortcut, and the folder you're copying takes its place; "
                                    "what the shortcut leads to stays as it is.")),
                 qPrintable(alerts.alerts.first().informativeText));
        QVERIFY(!server.files.contains(QStringLiteral("link")));
        // Being listed isn't enough, as an item in Drive's trash is still listed. The folder and
        // both things in it must be there and not trashed.
        for (const char *id : {"other", "precious", "deeper"}) {
            QVERIFY2(server.files.contains(QString::fromLatin1(id)) && !server.files.value(QString::fromLatin1(id)).trashed, id);
        }
        QCOMPARE(server.files.value(QStringLiteral("precious")).content, QByteArray("keep me"));
        QStringList placed;
        for (const FakeGoogleServer::File &file : std::as_const(server.files)) {
            // The server gives the new folder its id, so it has to be found by name and parent.
            // Its children are then gathered by that id.
            if (file.name == QLatin1String("item") && file.parent == QLatin1String("root") && !file.trashed) {
                QCOMPARE(file.mimeType, folderType);
                for (const FakeGoogleServer::File &child : std::as_const(server.files)) {
                    if (child.parent == file.id)
                        placed.append(child.name + u' ' + QString::fromUtf8(child.content));
                }
            }
        }
        // One entry with its content shows that the folder arrived whole and that nothing from the
        // shortcut's target was carried into it.
        QCOMPARE(placed, QStringList{QStringLiteral("new.txt new")});
    }

    // A file pasted onto a Drive shortcut of its name, to a file: asked about
    // like any name taken, the question saying the shortcut is what goes;
    // after Replace the file takes its name, with no numbered twin beside it,
    // and the file the shortcut led to is as it was.
    void aFilePastedOntoAFileShortcutOfItsNameIsAskedAbout()
    {
        DrivePane pane;
        FakeGoogleServer &server = pane.server();
        server.add(QStringLiteral("precious"), QStringLiteral("precious.txt"), QStringLiteral("text/plain"),
                   QStringLiteral("root"), "keep me");
        server.addShortcut(QStringLiteral("link"), QStringLiteral("note"), QStringLiteral("root"),
                           QStringLiteral("precious"), QStringLiteral("text/plain"));
        QVERIFY(pane.open());
        makeFile(pane.path(QStringLiteral("note")), "new note");
        putFilesOnClipboard({pane.path(QStringLiteral("note"))});
        ScriptedAlertPresenter alerts;
        alerts.answers = {0};
        QCoro::waitFor(pane.state->paste(nullptr));

        QCOMPARE(alerts.messageTexts(), QStringList{QStringLiteral("Replace Existing File?")});
        QVERIFY2(alerts.alerts.first().informativeText.endsWith(
                     QStringLiteral("\n\n\"note\" here is a shortcut, and the file you're copying takes its place; "
                                    "what the shortcut leads to stays as it is.")),
                 qPrintable(alerts.alerts.first().informativeText));
        // Either way of removing the shortcut is accepted here, deleted for good or moved to
        // Drive's trash.
        QVERIFY(!server.files.contains(QStringLiteral("link")) || server.files.value(QStringLiteral("link")).trashed);
        QCOMPARE(server.files.value(QStringLiteral("precious")).content, QByteArray("keep me"));
        QVERIFY(!server.files.value(QStringLiteral("precious")).trashed);
        QStringList inRoot;
        for (const FakeGoogleServer::File &file : std::as_const(server.files)) {
            if (file.parent == QLatin1String("root") && !file.trashed)
                inRoot.append(file.name + u' ' + QString::fromUtf8(file.content));
        }
        // The server's files come in an order that has nothing to do with their names, so the list
        // is sorted before it is compared. Drive allows two items of one name, and a second "note"
        // would show up as a third entry.
        inRoot.sort();
        QCOMPARE(inRoot, (QStringList{QStringLiteral("note new note"), QStringLiteral("precious.txt keep me")}));
    }

    // The answer holds for the item it was given on: a file that another
    // program swaps for a folder of its name while the question is open is
    // asked about again, in a local folder as in a remote one, and Cancel
    // then leaves the folder whole.
    void anItemSwappedDuringThePromptIsAskedAboutAgain_data()
    {
        QTest::addColumn<bool>("remote");
        QTest::addColumn<QString>("note");
        const QString changed = QStringLiteral("\n\n\"grf\" was changed here while you were asked about it.");
        QTest::newRow("local folder") << false << changed;
        QTest::newRow("remote folder")
            << true << changed + QStringLiteral("\n\"grf\" here is a folder, and the file you're copying takes its place.");
    }
    void anItemSwappedDuringThePromptIsAskedAboutAgain()
    {
        QFETCH(bool, remote);
        QFETCH(QString, note);
        LocalPane source({QStringLiteral("grf")});
        std::optional<RemotePane> remotePane;
        std::optional<LocalPane> localPane;
        // Only the one pane needed is built, in place. The reference is to the local base that
        // both kinds share, so the same lines paste into either, while the optional keeps the pane
        // alive until the end of the case.
        LocalPane &pane = remote ? remotePane.emplace() : localPane.emplace();
        const QString existing = remote ? remotePane->remote(QStringLiteral("/grf")) : pane.path(QStringLiteral("grf"));
        makeFile(existing, "theirs, once a file");
        putFilesOnClipboard({source.path(QStringLiteral("grf"))});
        ScriptedAlertPresenter alerts;
        alerts.answers = {0, 1};
        alerts.onAlert = [&](const AlertRequest &) {
            if (alerts.alerts.size() == 1) {
                // The file goes before the folder takes its name. The answer was about one file;
                // carrying it over to the folder would delete theirs.txt, which the question never
                // mentioned.
                QVERIFY(QFile::remove(existing) && QDir().mkdir(existing));
                makeFile(existing + QStringLiteral("/theirs.txt"), "theirs");
            }
        };

        QCoro::waitFor(pane.state->paste(nullptr));

        QCOMPARE(alerts.messageTexts(), (QStringList{QStringLiteral("Replace Existing File?"),
                                                     QStringLiteral("“grf” Changed While You Were Asked")}));
        // Both rows say that the item changed. On the server there is a second line, as the folder
        // can't stay beside a file of that name.
        QCOMPARE(alerts.alerts.last().informativeText,
                 QStringLiteral("\"grf\" already exists in \"") + shownFolder(remote, pane)
                     + QStringLiteral("\". Do you want to replace it?") + note);
        QCOMPARE(alerts.alerts.last().defaultButton, 1);
        QCOMPARE(contentOf(existing + QStringLiteral("/theirs.txt")), QByteArray("theirs"));
        QCOMPARE(QDir(existing).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden),
                 QStringList{QStringLiteral("theirs.txt")});
        QVERIFY(ClipboardService::hasFileURLs());
    }

    // What a replace deletes with a folder is its tree: a file another
    // program rewrites (to its size, its time put back), adds or removes
    // deep inside the folder while the question is open is asked about
    // again, by its path, in a local folder as in a remote one, and Cancel
    // then leaves the change where it was made.
    void aChangeDeepInsideAFolderWhileAskedIsAskedAboutAgain_data()
    {
        QTest::addColumn<bool>("remote");
        QTest::addColumn<QString>("change");
        QTest::addColumn<QString>("note");
        for (const bool remote : {false, true}) {
            // Gives the rows their names, so that each change is tried in a local folder and on a
            // server: six rows in all.
            const char *where = remote ? "remote" : "local";
            QTest::addRow("%s, rewritten", where)
                << remote << QStringLiteral("rewritten")
                << QStringLiteral("\"grf/sub/deep.txt\" was changed here while you were asked about it.");
            QTest::addRow("%s, added", where)
                << remote << QStringLiteral("added")
                << QStringLiteral("\"grf/sub/added.txt\" was added here while you were asked about it.");
            QTest::addRow("%s, removed", where)
                << remote << QStringLiteral("removed")
                << QStringLiteral("\"grf/sub/deep.txt\" was removed here while you were asked about it.");
        }
    }
    void aChangeDeepInsideAFolderWhileAskedIsAskedAboutAgain()
    {
        QFETCH(bool, remote);
        QFETCH(QString, change);
        QFETCH(QString, note);
        LocalPane source;
        // The pasted folder holds a file at the same path as the existing one, with other content,
        // so a replace that went ahead by mistake would be seen in the comparison at the end.
        QVERIFY(LocalTree::write(source.path(QStringLiteral("grf")), {{"sub/deep.txt", "new deep"}}));
        std::optional<RemotePane> remotePane;
        std::optional<LocalPane> localPane;
        LocalPane &pane = remote ? remotePane.emplace() : localPane.emplace();
        const QString existing = remote ? remotePane->remote(QStringLiteral("/grf")) : pane.path(QStringLiteral("grf"));
        QVERIFY(LocalTree::write(existing, {{"top.txt", "top"}, {"sub/deep.txt", "old deep"}}));
        const QString deep = existing + QStringLiteral("/sub/deep.txt");
        if (remote)
            QVERIFY(QCoro::waitFor(remotePane->service->loadDirectory(QStringLiteral("/"))));
        putFilesOnClipboard({source.path(QStringLiteral("grf"))});
        ScriptedAlertPresenter alerts;
        alerts.answers = {0, 1};
        alerts.onAlert = [&](const AlertRequest &) {
            if (alerts.alerts.size() != 1)
                return;
            if (change == u"rewritten") {
                // The same size, and the time it had: only the change time tells.
                struct stat before {};
                QVERIFY(::stat(QFile::encodeName(deep).constData(), &before) == 0);
                // The new text has the same 8 characters in length as "old deep". With the
                // modification time put back below, size and time look untouched, but the system
                // moves the change time on at each write and utime() can't set it.
                makeFile(deep, "OLD DEEP");
                const struct utimbuf times{before.st_atime, before.st_mtime};
                QVERIFY(::utime(QFile::encodeName(deep).constData(), &times) == 0);
            } else if (change == u"added") {
                makeFile(existing + QStringLiteral("/sub/added.txt"), "theirs");
            } else {
                QVERIFY(QFile::remove(deep));
            }
        };

        QCoro::waitFor(pane.state->paste(nullptr));

        QCOMPARE(alerts.messageTexts(), (QStringList{QStringLiteral("Replace Existing File?"),
                                                     QStringLiteral("“grf” Changed While You Were Asked")}));
        // The note gives the path from the pasted folder down, "grf/sub/deep.txt", although the
        // question itself is about grf. A change deep inside would otherwise be hard to find.
        QCOMPARE(alerts.alerts.last().informativeText,
                 QStringLiteral("\"grf\" already exists in \"") + shownFolder(remote, pane)
                     + QStringLiteral("\". Do you want to replace it?\n\n") + note);
        QCOMPARE(alerts.alerts.last().defaultButton, 1);
        RemoteTree expected{{"top.txt", "top"}, {"sub/deep.txt", "old deep"}};
        if (change == u"rewritten")
            expected.insert(QStringLiteral("sub/deep.txt"), "OLD DEEP");
        else if (change == u"added")
            expected.insert(QStringLiteral("sub/added.txt"), "theirs");
        else
            expected = {{"top.txt", "top"}, {"sub/", ""}};
        QCOMPARE(LocalTree::read(existing), LocalTree::withFolders(expected));
        QVERIFY(ClipboardService::hasFileURLs());
    }

    // "Old" is the folder as the user answered on it: in a paste of two
    // folders, what another program writes into the second while the first
    // uploads is kept under a visible name and told, not deleted with the
    // old version.
    void aFolderChangedAfterTheAnswerBeforeItsTurnKeepsTheChange()
    {
        DesktopPane pane;
        QVERIFY(LocalTree::write(pane.remote(QStringLiteral("/A")), {{"a.txt", "old a"}}));
        QVERIFY(LocalTree::write(pane.remote(QStringLiteral("/B")), {{"b.txt", "old b"}, {"sub/deep.txt", "old deep"}}));
        QVERIFY(LocalTree::write(pane.path(QStringLiteral("A")), {{"a.txt", "new a"}}));
        QVERIFY(LocalTree::write(pane.path(QStringLiteral("B")), {{"b.txt", "new b"}}));
        QVERIFY(QCoro::waitFor(pane.service->loadDirectory(QStringLiteral("/"))));
        putFilesOnClipboard({pane.path(QStringLiteral("A")), pane.path(QStringLiteral("B"))});
        ScriptedAlertPresenter alerts;
        alerts.answers = {0};
        // A's new version is written, its turn not over yet.
        pane.backend->holdAt(QStringLiteral("upload"), 1);
        // The paste is started and not awaited, since it will stop at the held call and the test
        // has to act in the meantime.
        QCoro::Task<> pasting = pane.state->paste(nullptr);
        // Turns the event loop until the call is really being held. Writing into B before that
        // could fall into the time before the answer, and then the question would already cover
        // it.
        QVERIFY(QTest::qWaitFor([&] { return pane.backend->isHolding(); }, 60'000));
        QVERIFY(LocalTree::write(pane.remote(QStringLiteral("/B")), {{"added-top.txt", "theirs top"}, {"sub/added-deep.txt", "theirs deep"}}));
        pane.backend->release();
        QCoro::waitFor(std::move(pasting));

        QCOMPARE(LocalTree::read(pane.remote(QString())),
                 LocalTree::withFolders({{"A/a.txt", "new a"},
                                         {"B/b.txt", "new b"},
                                         {"B (before replace)/added-top.txt", "theirs top"},
                                         {"B (before replace)/sub/added-deep.txt", "theirs deep"}}));
        // The notice is allowed to come a little after the paste has ended, so this check keeps
        // trying for a while.
        QTRY_COMPARE(alerts.messageTexts(), (QStringList{QStringLiteral("Replace 2 Existing Items?"),
                                                         QStringLiteral("“B” Had Changed Before It Was Replaced")}));
        QVERIFY2(alerts.alerts.last().informativeText.contains(
                     QStringLiteral("“added-top.txt”, “sub/added-deep.txt” were added")),
                 qPrintable(alerts.alerts.last().informativeText));
    }

    // Folders that keep changing while asked (a program writing a log in
    // each) are asked about again once, under a title that counts them;
    // when they change again after that answer, the answer stands: they are
    // replaced, and what changed since is kept and told.
    void foldersThatKeepChangingAreAskedAboutTwiceAtMost()
    {
        DesktopPane pane;
        const QStringList names{QStringLiteral("A"), QStringLiteral("B")};
        for (const QString &name : names) {
            QVERIFY(LocalTree::write(pane.remote(u'/' + name), {{"old.txt", "old"}, {"log.txt", "1"}}));
            QVERIFY(LocalTree::write(pane.path(name), {{"new.txt", "new"}}));
        }
        QVERIFY(QCoro::waitFor(pane.service->loadDirectory(QStringLiteral("/"))));
        putFilesOnClipboard({pane.path(QStringLiteral("A")), pane.path(QStringLiteral("B"))});
        ScriptedAlertPresenter alerts;
        // More answers than the case should need, all Replace. If the pane went on asking, the
        // extra questions would be answered and then show up in the list of titles.
        alerts.answers = {0, 0, 0, 0, 0};
        // Each question the logs outgrow: a line more in each.
        QByteArray log = "1";
        alerts.onAlert = [&](const AlertRequest &request) {
            // Notices have no Replace button and must not make the logs grow. Only the questions
            // do.
            if (!request.buttons.contains(QStringLiteral("Replace")))
                return;
            // Starts as "1", is "12" after the first question and "122" after the second. So the
            // kept logs tell that the folders were written to twice, and that the last state is
            // the one saved.
            log += '2';
            for (const QString &name : names)
                QVERIFY(LocalTree::write(pane.remote(u'/' + name), {{"log.txt", log}}));
        };

        QCoro::waitFor(pane.state->paste(nullptr));

        QTRY_COMPARE(alerts.messageTexts(), (QStringList{QStringLiteral("Replace 2 Existing Items?"),
                                                         QStringLiteral("2 Items Changed While You Were Asked"),
                                                         QStringLiteral("“A” Had Changed Before It Was Replaced"),
                                                         QStringLiteral("“B” Had Changed Before It Was Replaced")}));
        // The second question has Cancel as its default, so a Return pressed out of habit doesn't
        // replace what has just changed.
        QCOMPARE(alerts.alerts.at(1).defaultButton, 1);
        QVERIFY2(alerts.alerts.at(2).informativeText.contains(QStringLiteral("“log.txt”")),
                 qPrintable(alerts.alerts.at(2).informativeText));
        // old.txt hadn't changed since the second answer and goes with the old version. Only
        // log.txt, written again after it, is kept beside the new folder.
        QCOMPARE(LocalTree::read(pane.remote(QString())),
                 LocalTree::withFolders({{"A/new.txt", "new"},
                                         {"B/new.txt", "new"},
                                         {"A (before replace)/log.txt", "122"},
                                         {"B (before replace)/log.txt", "122"}}));
    }
};

CORVANTHEL_TEST_MAIN_GUI(TestPaneCommands)
#include "tst_pane_commands.moc"
