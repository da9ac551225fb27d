// The remote side of a browser pane over saved connections whose sessions
// are real folders: the picker and the saved-connections list, connecting
// (from the picker and from a stored request), drops and pastes in both
// directions, forged drag records, the remote tree's New Folder and
// Disconnect. Real widgets, real files, a scripted user.
#include "FolderConnectionManager.h"
#include "LogText.h"
#include "ScriptedAlertPresenter.h"
#include "TestFiles.h"
#include "TestHome.h"

#include "models/ModelContainer.h"
#include "models/ModelContext.h"
#include "models/GoogleDriveConnection.h"
#include "models/S3Connection.h"
#include "models/SFTPConnection.h"
#include "platform/AppLogger.h"
#include "platform/UserDefaults.h"
#include "services/pane/FolderTreeService.h"
#include "services/local/LocalFileService.h"
#include "services/pane/BrowserPaneState.h"
#include "services/gdrive/GoogleDriveDesktopFolder.h"
#include "services/gdrive/GoogleEndpoints.h"
#include "services/gdrive/GoogleOAuthClient.h"
#include "services/pane/PaneCommands.h"
#include "services/pane/PaneConnector.h"
#include "services/remote/ConnectionKeychain.h"
#include "services/remote/RemoteConnectionCoordinator.h"
#include "services/remote/RemoteConnectionRegistry.h"
#include "services/remote/RemoteFileService.h"
#include "services/transfers/ClipboardService.h"
#include "services/transfers/ToastCenter.h"
#include "views/local/FileListView.h"
#include "views/local/FileTableView.h"
#include "views/pane/FileBrowserPane.h"
#include "views/pane/PaneActions.h"
#include "views/pane/StatusBar.h"
#include "views/remote/RemoteContentView.h"
#include "views/remote/RemoteFileBrowserView.h"
#include "views/remote/RemoteFileTableModel.h"
#include "views/remote/RemoteFileTableView.h"
#include "views/remote/RemoteStatusView.h"
#include "views/remote/SavedConnectionRow.h"
#include "views/remote/SavedConnectionsList.h"
#include "views/sidebar/FolderTreeView.h"
#include "views/sidebar/SidebarModel.h"
#include "views/pane/BreadcrumbBar.h"
#include "views/pane/BreadcrumbRow.h"
#include "views/pane/PathCompletionField.h"
#include "views/widgets/ToolbarButton.h"
#include "services/remote/RemoteCapability.h"
#include "views/window/LocalFileListHost.h"

#include <QAction>
#include <QScopeGuard>
#include <QApplication>
#include <QDialog>
#include <QDir>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLabel>
#include <QMenu>
#include <QToolButton>
#include <QVBoxLayout>
#include <QMimeData>
#include <QPushButton>
#include <QSignalSpy>
#include <QLineEdit>
#include <QTemporaryDir>

namespace {

// Lists one level only, hidden and system entries included, sorted by name, so two snapshots of an
// untouched folder compare equal. A folder that does not exist gives an empty list rather than an
// error. Changes deeper down go unseen, which is why some cases take a second snapshot of a
// subfolder.
QStringList entries(const QString &folder)
{
    return QDir(folder).entryList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot, QDir::Name);
}

// Sorts a copy of the names, so the order a backend lists in does not matter. The sort is by
// character code, case-sensitive: dot names come first, then capitals, then small letters, as in
// ".top", "lr" or "Made", "a.txt", "inner". Expected lists have to be written in that order.
QStringList namesOf(const QList<RemoteFileItem> &items)
{
    QStringList names;
    for (const RemoteFileItem &item : items)
        names.append(item.name);
    names.sort();
    return names;
}

// A window's worth of remote connections: a store with saved connections,
// each a real folder behind a session of the test manager, and panes over them.
struct Connections
{
    // Declared first so that it is destroyed last: the store file and the server folders live in
    // it, and the store has to be gone before the directory is removed.
    QTemporaryDir dir{TestHome::path() + QStringLiteral("/remote-XXXXXX")};
    std::unique_ptr<ModelContainer> store;
    // Shared with the coordinator below, so what a case sets here (delays, failures,
    // cancellations, capabilities) acts on the connects that panes make through the coordinator.
    // It has to stay declared before the coordinator, whose initializer reads it.
    std::shared_ptr<FolderConnectionManager> manager = std::make_shared<FolderConnectionManager>();
    RemoteConnectionCoordinator coordinator{{manager}};

    // The registry is one object for the whole process. It is reset before this fixture registers
    // its manager, so nothing from an earlier case answers for a connection here, and reset again
    // in the destructor while the members still exist. For the same reason a case should hold one
    // Connections at a time.
    Connections()
    {
        store = std::make_unique<ModelContainer>(dir.filePath(QStringLiteral("default.store")));
        RemoteConnectionRegistry::shared().resetForTesting();
        coordinator.registerManagers();
    }
    ~Connections() { RemoteConnectionRegistry::shared().resetForTesting(); }

    ModelContext &context() { return store->mainContext(); }

    // A saved connection whose remote side is a new folder holding the files.
    S3Connection *add(const QString &name, const QMap<QString, QByteArray> &files = {})
    {
        // The context takes ownership; the raw pointer is for the case to use while the connection
        // stays saved. Endpoint, region and key are only stored data here: the test manager looks
        // at nothing but the uuid when it connects.
        auto *connection = context().insert(std::make_unique<S3Connection>(
            name, QStringLiteral("https://s3.example.com"), QStringLiteral("us-east-1"), name.toLower(),
            QStringLiteral("AKIDEXAMPLE"), true));
        // Saving at once makes the new connection visible to lists that are already on screen and
        // to a second container opened over the same file.
        context().save();
        // The uuid, not the name, makes the folder name, so two connections with equal names still
        // get separate servers.
        const QString folder = dir.filePath(QStringLiteral("server-") + connection->uuid());
        QDir().mkpath(folder);
        for (auto it = files.cbegin(); it != files.cend(); ++it) {
            // A key may contain folders. For "sub/inner.txt" this creates the server's "sub"
            // before the file is written; for "top.txt" the path is the server folder itself,
            // which exists already, and the call changes nothing.
            QDir().mkpath(QFileInfo(folder + u'/' + it.key()).path());
            TestFiles::write(folder + u'/' + it.key(), it.value());
        }
        // From here on a connect finds the folder. Connections that a case inserts into the
        // context directly, such as the Google Drive and SFTP ones, have no entry, so those cases
        // look at their rows and sheets and do not open them.
        manager->folders.insert(connection->uuid(), folder);
        return connection;
    }
    QString serverFolder(const S3Connection *connection) const { return manager->folders.value(connection->uuid()); }
};

// One browser pane in a window of its own, with a temporary folder as its local side. It keeps
// pointers to the coordinator and the model context of the Connections it is given, so a case
// declares the Connections first. The window is the last member and goes first, taking the pane,
// its child, with it before the local folder is removed.
struct Pane
{
    QTemporaryDir local{TestHome::path() + QStringLiteral("/local-XXXXXX")};
    FileBrowserPane *pane = nullptr;
    QWidget window;

    Pane(Connections &connections, BrowseMode mode, PanePosition slot = PanePosition::left)
    {
        auto *service = new LocalFileService(local.path(), false, std::nullopt);
        pane = new FileBrowserPane(new BrowserPaneState(slot, service, mode), &window);
        pane->setConnections(&connections.coordinator);
        pane->setModelContext(&connections.context());
        auto *layout = new QVBoxLayout(&window);
        layout->addWidget(pane);
        // The drop helpers aim 10 pixels above the bottom of a list. That point is empty space
        // only while the window is tall enough to leave room below the rows, so a much smaller
        // window or many more files would turn those drops into drops on an item.
        window.resize(900, 600);
    }

    BrowserPaneState *state() const { return pane->state(); }
    QString localPath(const QString &name) const { return local.filePath(name); }
    // Null while no backend is attached. Attaching again makes a new service even for a session
    // that was open already, so a case that goes back to the picker has to ask again rather than
    // keep an earlier pointer.
    std::shared_ptr<RemoteFileService> remote() const { return state()->remoteFileService(); }

    // Loads the local listing to its end before it waits for the window, so that cases can use
    // local files written beforehand without waiting for them. Files written after this call need
    // localListingShows.
    bool show()
    {
        window.show();
        QCoro::waitFor(state()->localFileService().loadDirectory());
        return QTest::qWaitForWindowExposed(&window);
    }
    // The remote side has listed path.
    bool showsRemoteFolder(const QString &path) const
    {
        // The path alone would not prove a listing, since a backend can already stand at "/"
        // before its first load has ended. So the service must exist, the picker must be gone, the
        // path must match, and the load must have both happened and finished. The service is
        // fetched anew on each poll because a connect may replace it meanwhile. False means the
        // time limit ran out.
        return QTest::qWaitFor([this, path] {
            const auto service = remote();
            return service && !state()->showConnectionPicker() && service->backend()->currentPath() == path
                && !service->isLoading() && service->didLoadInitialDirectory();
        }, TestWaits::limit);
    }
    bool localListingShows(const QString &name) const
    {
        return QTest::qWaitFor([this, name] {
            return state()->localFileService().itemNames().contains(name);
        }, TestWaits::limit);
    }
    FileTableView *localTable() const { return pane->localContent()->list()->table(); }

    // Drops mime data on the empty space of the local list, as a drag from elsewhere would.
    void dropOnLocalList(QMimeData *mime) const
    {
        // Item views take drag events on their viewport, not on the view itself. The enter event
        // goes first, as in a real drag, so that the view can accept or refuse the data before the
        // drop. Both events hold only a pointer: the caller keeps the mime data and has to keep it
        // alive during the call.
        QWidget *viewport = localTable()->viewport();
        const QPoint below(40, viewport->height() - 10);
        QDragEnterEvent enter(below, Qt::CopyAction, mime, Qt::LeftButton, {});
        QApplication::sendEvent(viewport, &enter);
        QDropEvent drop(below, Qt::CopyAction, mime, Qt::LeftButton, {});
        QApplication::sendEvent(viewport, &drop);
    }

    // Drops mime data on the remote table, as a drag from elsewhere would.
    void dropOnRemoteTable(QMimeData *mime) const
    {
        // There is no check for a missing browser, so call this only once a remote folder is
        // shown.
        QWidget *viewport = pane->remoteBrowser()->table()->viewport();
        const QPoint below(40, viewport->height() - 10);
        QDragEnterEvent enter(below, Qt::CopyAction, mime, Qt::LeftButton, {});
        QApplication::sendEvent(viewport, &enter);
        QDropEvent drop(below, Qt::CopyAction, mime, Qt::LeftButton, {});
        QApplication::sendEvent(viewport, &drop);
    }

    // Looks among the rows that exist at this moment and returns the first with that name, or null
    // when the picker or the row is missing. The list replaces its rows after a move or a changed
    // setting, so a pointer from here should be fetched again after either.
    SavedConnectionRow *row(const QString &name) const
    {
        RemoteContentView *picker = pane->connectionPicker();
        if (!picker)
            return nullptr;
        for (SavedConnectionRow *row : picker->savedConnections()->rows()) {
            if (row->connection().name() == name)
                return row;
        }
        return nullptr;
    }
};

// The record another program could put in a drag: any connection, any names.
std::unique_ptr<QMimeData> remoteRecord(const QString &connectionId, const QList<QPair<QString, QString>> &items)
{
    // Built by hand instead of through RemoteDragData::fromItems, so that names and paths can be
    // ones no listing would give. For id "U" and the pair "..", "/.." the data is
    // {"connectionId":"U","connectionType":"s3","items":[{"isDirectory":false,"name":"..","path":"/.."}]}.
    // Names and paths are paired but not compared, so the two can disagree.
    QJsonArray list;
    for (const auto &[name, path] : items)
        list.append(QJsonObject{{"name", name}, {"path", path}, {"isDirectory", false}});
    const QJsonObject record{{"connectionType", "s3"}, {"connectionId", connectionId}, {"items", list}};
    auto mime = std::make_unique<QMimeData>();
    // The same mime type that real remote drags use, otherwise a drop would be ignored as foreign
    // data and the checks on its contents would not run.
    mime->setData(QString(RemoteDragData::mimeType), QJsonDocument(record).toJson(QJsonDocument::Compact));
    return mime;
}

// Lets every started task end before the next case (and before the process does).
void settle()
{
    // Runs the event loop for a fixed time, because there is no single condition that tells when
    // all tasks are over. Cases also call it before checking that something did not happen: the
    // wait gives a wrong copy or deletion time to show up. An effect that takes longer than 150 ms
    // would go unnoticed.
    QTest::qWait(150);
}

}

// Each case builds its own Connections and one or two Panes, drives them through clicks, keys,
// drops or stored requests, and then checks the widgets, the files on disk, the test manager's
// records and the log. Results that arrive through the event loop are polled with the QTRY macros;
// plain QCOMPARE and QVERIFY mark what must already hold. Functions ending in _data supply the
// rows for the case of the same name.
class TestPaneRemote : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    // Runs after every case and every data row, when the case's own objects are already destroyed.
    // Settling comes first: a copy still finishing could otherwise fill the clipboard again after
    // it was cleared, and the clipboard is shared by all cases.
    void cleanup()
    {
        settle();
        ClipboardService::clear();
    }

    // ---- the picker and the saved connections

    void pickerListsSavedConnectionsAndClickConnects()
    {
        Connections connections;
        S3Connection *photos = connections.add(QStringLiteral("Photos"), {{"a.jpg", "1"}, {"b.jpg", "2"}});
        connections.add(QStringLiteral("Backups"));
        Pane w(connections, BrowseMode::remote);
        QVERIFY(w.show());
        RemoteContentView *picker = w.pane->connectionPicker();
        QVERIFY(picker);
        QVERIFY(picker->isVisible());
        QStringList tiles;
        // The order matters beyond this check: other cases click tiles by position, with 0 for
        // SFTP, 1 for S3 and 2 for Google Drive.
        for (ConnectionTypeButton *tile : picker->tiles())
            tiles.append(ConnectionTypeButton::title(tile->type()));
        QCOMPARE(tiles, (QStringList{"SFTP", "S3", "Google Drive"}));
        QStringList names;
        for (SavedConnectionRow *row : picker->savedConnections()->rows())
            names.append(row->connection().name());
        // The rows stand in the order the connections were added; sorted by name, Backups would
        // come first.
        QCOMPARE(names, (QStringList{"Photos", "Backups"}));
        QVERIFY(picker->savedConnections()->placeholder()->isHidden());

        SavedConnectionRow *row = w.row(QStringLiteral("Photos"));
        // The click is sent to the row widget itself, so none of the buttons inside the row can
        // take it.
        QTest::mouseClick(row, Qt::LeftButton, {}, QPoint(60, row->height() / 2));
        QVERIFY(w.showsRemoteFolder(QStringLiteral("/")));
        QCOMPARE(namesOf(w.remote()->items()), (QStringList{"a.jpg", "b.jpg"}));
        QCOMPARE(w.pane->remoteBrowser()->fileService(), w.remote());
        QVERIFY(w.pane->remoteBrowser()->isVisible());
        QCOMPARE(w.pane->statusBar()->connectionLabel()->text(), w.state()->currentBackend()->displayName());

        // Back to the picker: an open session is attached again at once, without a new connect.
        w.pane->showConnections();
        QVERIFY(w.pane->connectionPicker()->isVisible());
        // Counted just before the second click, so an unchanged number afterwards shows that the
        // manager was not asked to connect again.
        const qsizetype connects = connections.manager->connects.size();
        // Holding the old service keeps its address in use. Without that, a new service could be
        // allocated at the same place and the comparison below would wrongly find them equal.
        const std::shared_ptr<RemoteFileService> before = w.remote();
        w.row(QStringLiteral("Photos"))->findChild<QWidget *>(); // the row is there again
        QTest::mouseClick(w.row(QStringLiteral("Photos")), Qt::LeftButton, {}, QPoint(60, 10));
        // Checked without waiting: with the session already open, the pane has to leave the picker
        // during the click itself.
        QVERIFY(!w.state()->showConnectionPicker());
        QVERIFY(w.remote() != before);
        QCOMPARE(connections.manager->connects.size(), connects);
        // The service around it is new, but the backend is the session the first click opened.
        QCOMPARE(w.state()->currentBackend(), connections.manager->sessions.value(photos->uuid()));
    }

    // Each tile opens the sheet for a new connection of its kind, each row's
    // Edit the sheet of its own kind.
    void tilesAndEditOpenTheSheetOfTheKind()
    {
        Connections connections;
        connections.add(QStringLiteral("Bucket"));
        // The two Drive connections differ in the fourth constructor argument: this one is made
        // without it, the next one with it. That difference decides which sheet Edit opens at the
        // end of the case.
        auto *web = connections.context().insert(std::make_unique<GoogleDriveConnection>(
            QStringLiteral("Web Drive"), QStringLiteral("ann@example.com"), QStringLiteral("Ann")));
        auto *folder = connections.context().insert(std::make_unique<GoogleDriveConnection>(
            QStringLiteral("Folder Drive"), QStringLiteral("bob@example.com"), QStringLiteral("Bob"), QString()));
        connections.context().save();
        Pane w(connections, BrowseMode::remote);
        QVERIFY(w.show());
        RemoteContentView *picker = w.pane->connectionPicker();
        // Reports the class of the open sheet and closes it, so that the next click can open its
        // own. While no sheet is open the name is empty, which lets the caller poll until one
        // appears.
        const auto sheetClass = [picker] {
            QDialog *sheet = picker->openSheet();
            const QString name = sheet ? QString::fromLatin1(sheet->metaObject()->className()) : QString();
            if (sheet)
                sheet->close();
            return name;
        };
        // The third name depends on whether this build has a sign-in client, so the case holds for
        // builds with and without one.
        const QStringList expected{"SFTPConnectionSheet", "S3ConnectionSheet",
                                   GoogleOAuthClient::clientID() ? "GoogleDriveConnectionSheet"
                                                                 : "GoogleDriveDesktopConnectionSheet"};
        for (int index = 0; index < 3; ++index) {
            QTest::mouseClick(picker->tiles().at(index), Qt::LeftButton);
            QTRY_COMPARE(sheetClass(), expected.at(index));
        }
        // The last sheet has only been told to close; the event loop gets a moment to finish with
        // it before the next one opens.
        QTest::qWait(50);
        QTest::mouseClick(w.row(QStringLiteral("Bucket"))->editButton(), Qt::LeftButton);
        QCOMPARE(sheetClass(), QStringLiteral("S3ConnectionSheet"));
        picker->editConnection(SavedRemoteConnection(web));
        QCOMPARE(sheetClass(), QStringLiteral("GoogleDriveConnectionSheet"));
        // A folder connection, even one whose folder path is empty text.
        picker->editConnection(SavedRemoteConnection(folder));
        QCOMPARE(sheetClass(), QStringLiteral("GoogleDriveDesktopConnectionSheet"));
        settle();
    }

    // With the build's sign-in client, a new Google Drive connection still
    // goes through the sync application's account folder when there is one.
    void aDriveAccountFolderIsOfferedAlsoWithSignIn()
    {
        // Starts from the real endpoints and replaces only the client ID, so the pane behaves like
        // a build with sign-in. The override holds for the whole process and is put back at the
        // end of the case.
        GoogleEndpoints endpoints = GoogleEndpoints::google();
        endpoints.clientId = QStringLiteral("test-client.apps.googleusercontent.com");
        GoogleEndpoints::overrideForTesting(endpoints);
        // Only the path is put together here. The folder is created between the two clicks, so the
        // first click finds no account folder and the second does.
        const QString account = GoogleDriveDesktopFolder::cloudStoragePath() + QStringLiteral("/GoogleDrive-ann@example.com");
        Connections connections;
        Pane w(connections, BrowseMode::remote);
        QVERIFY(w.show());
        RemoteContentView *picker = w.pane->connectionPicker();
        // Clicks the Google Drive tile, waits for a sheet, then reads and closes it. An empty
        // result means no sheet opened in time. The short wait after closing keeps the second call
        // from finding the first call's sheet.
        const auto openedSheet = [picker]() -> QString {
            QTest::mouseClick(picker->tiles().at(2), Qt::LeftButton);
            if (!QTest::qWaitFor([picker] { return picker->openSheet() != nullptr; }, TestWaits::limit))
                return QString();
            QDialog *sheet = picker->openSheet();
            const QString name = QString::fromLatin1(sheet->metaObject()->className());
            sheet->close();
            QTest::qWait(50);
            return name;
        };
        QCOMPARE(openedSheet(), QStringLiteral("GoogleDriveConnectionSheet"));
        // The picker stays the same throughout, so the changed sheet shows that the account folder
        // is looked for at the time of the click and not when the picker is built.
        QVERIFY(QDir().mkpath(account));
        QCOMPARE(openedSheet(), QStringLiteral("GoogleDriveDesktopConnectionSheet"));
        // The folder lies in the test home that all cases share. Left there, it would change which
        // sheet later Google Drive clicks open.
        QVERIFY(QDir(account).removeRecursively());
        GoogleEndpoints::overrideForTesting(GoogleEndpoints::google());
        settle();
    }

    void emptyListShowsPlaceholder()
    {
        Connections connections;
        Pane w(connections, BrowseMode::remote);
        QVERIFY(w.show());
        SavedConnectionsList *list = w.pane->connectionPicker()->savedConnections();
        QVERIFY(list->rows().isEmpty());
        QVERIFY(list->placeholder()->isVisible());
        // A connection saved elsewhere (a sheet) shows up through the store.
        connections.add(QStringLiteral("Later"));
        // Polled, because the list hears of the save through the event loop. Once the row is there
        // the placeholder must already be hidden, so that check does not wait.
        QTRY_COMPARE(list->rows().size(), 1);
        QVERIFY(list->placeholder()->isHidden());
    }

    void movesRowsAndKeepsTheOrder()
    {
        Connections connections;
        for (const char *name : {"A", "B", "C", "D", "E"})
            connections.add(QString::fromLatin1(name));
        Pane w(connections, BrowseMode::remote);
        QVERIFY(w.show());
        SavedConnectionsList *list = w.pane->connectionPicker()->savedConnections();
        // Reads the list's connections rather than its row widgets, which are replaced after a
        // move and may lag behind.
        const auto order = [list] {
            QStringList names;
            for (const SavedRemoteConnection &connection : list->connections())
                names.append(connection.name());
            return names;
        };
        // The ends of the list have nowhere to go: the first row offers no move up and the last no
        // move down.
        QVERIFY(!list->rows().first()->inputs().canMoveUp);
        QVERIFY(!list->rows().last()->inputs().canMoveDown);

        // Alt+Down on the next-to-last row swaps it with the last and numbers every connection.
        SavedConnectionRow *fourth = list->rows().at(3);
        // The move is bound to the row that has the keyboard focus, so the fourth row, D, gets it
        // before Alt+Down.
        fourth->setFocus();
        QTest::keyClick(fourth, Qt::Key_Down, Qt::AltModifier);
        QTRY_COMPARE(order(), (QStringList{"A", "B", "C", "E", "D"}));
        // All five carry an index, not just the swapped pair: A 0, B 1, C 2, E 3, D 4. A
        // connection without one would give nullopt and fail here.
        for (int index = 0; index < 5; ++index)
            QCOMPARE(list->connections().at(index).sortIndex(), std::optional<qint64>(index));
        // The order is in the store: a fresh read gives it back.
        ModelContainer again(connections.store->storePath());
        // The second container reads the store file itself, so an order that lived only in the
        // first container's memory would not show up.
        QStringList stored;
        for (const SavedRemoteConnection &connection : SavedRemoteConnection::listed(again.mainContext()))
            stored.append(connection.name());
        QCOMPARE(stored, (QStringList{"A", "B", "C", "E", "D"}));

        // Rows are rebuilt after a move and laid out later: drags measure
        // the new rows only once they stand in order, one below the other.
        const auto laidOut = [&] {
            // Fetched on each call, since a rebuild leaves older row pointers useless. Rows not
            // yet laid out can share one position, so each row has to start below the one before.
            // QRect::bottom() is the last pixel inside: a row with top 0 and height 40 has bottom
            // 39, and the next must start at 40 or more.
            const QList<SavedConnectionRow *> rows = list->rows();
            if (rows.size() != 5)
                return false;
            for (qsizetype index = 0; index < rows.size(); ++index) {
                if (rows.at(index)->connection().name() != order().at(index) || !rows.at(index)->isVisible())
                    return false;
                if (index > 0 && rows.at(index)->geometry().top() <= rows.at(index - 1)->geometry().bottom())
                    return false;
            }
            return true;
        };

        // Dragging the third row below the last row's middle makes it last.
        QTRY_VERIFY(laidOut());
        SavedConnectionRow *third = list->rows().at(2);
        const SavedRemoteConnection dragged = third->connection();
        // Copied before the drag, because the drop rebuilds the rows and the expected offsets are
        // worked out from where the last row stood.
        const QRect last = list->rows().at(4)->geometry();
        // The row's own drag signals are sent directly, in place of mouse moves. The position is
        // in the same coordinates as the rows' geometry. Two pixels below the last row's middle is
        // enough to choose the slot after it: with five rows the slots run from 0, above the
        // first, to 5, below the last.
        Q_EMIT third->dragMoved(last.center().y() + 2);
        QCOMPARE(list->dropIndex(), std::optional<int>(5));
        // The indicator stands 3 pixels below the row's lower edge. A last row with top 160 and
        // height 40 has bottom 199, so its edge is at 200 and the indicator at 203.
        QCOMPARE(list->dropIndicatorOffset(5), std::optional<int>(last.bottom() + 1 + 3));
        // The slot is counted with the dragged row still in place. From A, B, C, E, D, taking C
        // out of position 2 and putting it in slot 5 leaves it at index 4.
        Q_EMIT third->dragEnded();
        QTRY_COMPARE(order(), (QStringList{"A", "B", "E", "D", "C"}));
        Q_UNUSED(dragged)

        // A drag that stays within its own place changes nothing.
        QTRY_VERIFY(laidOut());
        SavedConnectionRow *first = list->rows().at(0);
        // Two pixels above its own bottom edge is past the row's middle, so the nearest slot is 1.
        // Slots 0 and 1 both leave the first row where it is, so there is no drop index, and
        // ending the drag must not move or renumber anything.
        Q_EMIT first->dragMoved(first->geometry().bottom() - 2);
        QCOMPARE(list->dropIndex(), std::nullopt);
        Q_EMIT first->dragEnded();
        QCOMPARE(order(), (QStringList{"A", "B", "E", "D", "C"}));
    }

    void deletesWithConfirmation()
    {
        Connections connections;
        S3Connection *keep = connections.add(QStringLiteral("Keep"));
        S3Connection *gone = connections.add(QStringLiteral("Gone"));
        // A stored secret makes the later check meaningful: deleting the connection has to remove
        // it from the keychain as well. The load right after proves that it was there to begin
        // with.
        ConnectionKeychain::save(QStringLiteral("secret"), gone->secretKeychainAccount());
        QCOMPARE(ConnectionKeychain::load(gone->secretKeychainAccount()), std::optional<QString>(QStringLiteral("secret")));
        Pane w(connections, BrowseMode::remote);
        QVERIFY(w.show());
        ScriptedAlertPresenter user;
        SavedConnectionsList *list = w.pane->connectionPicker()->savedConnections();

        // Answers are button positions in the alert: 0 is Delete and 1 is Cancel.
        user.answers = {1}; // Cancel
        QTest::mouseClick(w.row(QStringLiteral("Gone"))->deleteButton(), Qt::LeftButton);
        QTRY_COMPARE(user.alerts.size(), 1);
        // The first comparison ties the alert to the list's own builder, the second pins its
        // words, so a change to the builder cannot pass unnoticed.
        QCOMPARE(user.alerts.first(), SavedConnectionsList::deleteAlert(QStringLiteral("Gone")));
        QCOMPARE(user.alerts.first().informativeText,
                 QStringLiteral("Are you sure you want to delete \u201CGone\u201D? Its saved password or sign-in is "
                                "removed from the keychain too, so this can't be undone."));
        // Cancel leaves no event to wait for, so this gives a mistaken deletion time to happen
        // before the count is checked.
        settle();
        QCOMPARE(list->connections().size(), 2);

        user.answers = {0}; // Delete
        // Subtitle and keychain account are read beforehand, because the connection object must
        // not be used once its deletion has run.
        const QString subtitle = SavedRemoteConnection(gone).subtitle();
        const QString account = gone->secretKeychainAccount();
        QTest::mouseClick(w.row(QStringLiteral("Gone"))->deleteButton(), Qt::LeftButton);
        QTRY_COMPARE(list->connections().size(), 1);
        QCOMPARE(list->connections().first().uuid(), keep->uuid());
        QCOMPARE(ConnectionKeychain::load(account), std::nullopt);
        QVERIFY(loggedText().contains(QStringLiteral("Connection deleted: Gone (") + subtitle + u')'));
        // Opened over the same file, so it shows that the deletion was saved and not merely taken
        // off the list.
        ModelContainer again(connections.store->storePath());
        QCOMPARE(SavedRemoteConnection::listed(again.mainContext()).size(), 1);
    }

    void rowsShowTheirKindAndState()
    {
        Connections connections;
        connections.add(QStringLiteral("Bucket"));
        auto *server = connections.context().insert(std::make_unique<SFTPConnection>(
            QStringLiteral("Server"), QStringLiteral("files.example.com"), 2222, QStringLiteral("ann"),
            QStringLiteral("/k")));
        connections.context().save();
        Pane w(connections, BrowseMode::remote);
        QVERIFY(w.show());
        // The menu has no parent, so the unique_ptr is what frees it. Separators become "-" so
        // that the grouping is compared along with the words.
        const auto titles = [](SavedConnectionRow *row) {
            std::unique_ptr<QMenu> menu(row->buildMenu(nullptr));
            QStringList result;
            for (QAction *action : menu->actions())
                result.append(action->isSeparator() ? QStringLiteral("-") : action->text());
            return result;
        };
        SavedConnectionRow *bucket = w.row(QStringLiteral("Bucket"));
        SavedConnectionRow *sftp = w.row(QStringLiteral("Server"));
        QCOMPARE(titles(bucket), (QStringList{"Browse Files", "-", "Edit", "-", "Delete"}));
        QCOMPARE(titles(sftp), (QStringList{"Connect", "-", "Edit", "-", "Delete"}));
        // An S3 row has no state dot, while an SFTP row has one, gray as long as no session is
        // open. The first menu entry follows the same split: Browse Files for the one, Connect for
        // the other.
        QCOMPARE(bucket->dotColor(), std::nullopt);
        QCOMPARE(sftp->dotColor(), std::optional<QColor>(QColor(Qt::gray)));
        // Addresses are hidden by default: the user name only.
        QCOMPARE(sftp->detailLabel()->text(), QStringLiteral("ann"));
        // Changing the setting makes the list rebuild its rows, so the polled check looks the row
        // up each time. Removing the value afterwards restores the default for this case's next
        // checks and for later cases.
        UserDefaults::standard().setValue(QString::fromLatin1(SavedRemoteConnection::hideAddressesKey), false);
        QTRY_COMPARE(w.row(QStringLiteral("Server"))->detailLabel()->text(), SavedRemoteConnection(server).subtitle());
        UserDefaults::standard().remove(QString::fromLatin1(SavedRemoteConnection::hideAddressesKey));
        // The list rebuilds its rows for the setting: take the row once that is done.
        QTRY_COMPARE(w.row(QStringLiteral("Server"))->detailLabel()->text(), QStringLiteral("ann"));
        // Edit and Delete appear with the pointer only.
        sftp = w.row(QStringLiteral("Server"));
        QVERIFY(sftp->editButton()->isHidden());
        // Set directly instead of moving a pointer, so the result does not depend on where the
        // real one happens to be.
        sftp->setHovered(true);
        QTRY_VERIFY(sftp->editButton()->isVisible());
        QVERIFY(sftp->deleteButton()->isVisible());
        // 3723 seconds are 1 hour, 2 minutes and 3 seconds. Below one hour the hour is left out
        // and the minutes lead without a zero in front, as the next check shows: 65 seconds are
        // 1:05.
        QCOMPARE(SavedConnectionRow::elapsedText(3723), QStringLiteral("1:02:03"));
        QCOMPARE(SavedConnectionRow::elapsedText(65), QStringLiteral("1:05"));
    }

    // ---- connecting

    void pendingConnectionFromOutside_data()
    {
        QTest::addColumn<QString>("path");
        QTest::addColumn<QString>("shown");
        QTest::addColumn<QString>("logged");
        QTest::newRow("a folder") << "/sub" << "/sub" << "path=/sub";
        // The request names no folder and this new connection has none remembered, so the pane
        // opens at the root, while the log says which choice was made.
        QTest::newRow("the last one used") << "" << "/" << "path=last used";
    }
    void pendingConnectionFromOutside()
    {
        QFETCH(QString, path);
        QFETCH(QString, shown);
        QFETCH(QString, logged);
        Connections connections;
        S3Connection *connection = connections.add(QStringLiteral("Docs"), {{"sub/inner.txt", "x"}, {"top.txt", "y"}});
        Pane w(connections, BrowseMode::remote);
        // Stored before the window is shown, so the pane has to find a request that was waiting
        // for it, not just react to one that arrives later.
        w.state()->setPendingConnection(BrowserPaneState::PendingConnection{connection->uuid(), path});
        QVERIFY(w.show());
        QVERIFY(w.showsRemoteFolder(shown));
        // The request has to be used up, otherwise the pane could act on it a second time.
        QCOMPARE(w.state()->pendingConnection(), std::nullopt);
        // The slot in the log is "left" because that is the default position of the test pane.
        QVERIFY(loggedText().contains(QStringLiteral("Pane connect[left]: server=") + connection->uuid() + u' ' + logged));
        QVERIFY(loggedText().contains(QStringLiteral("Pane connect: connected to Docs")));
    }

    void requestForAConnectionNoLongerSaved()
    {
        Connections connections;
        Pane w(connections, BrowseMode::remote);
        QVERIFY(w.show());
        w.pane->showConnections();
        // A request with a uuid that is not in the store, as when the connection was deleted after
        // the request was made. It must be cleared, explained in a toast, and must not reach the
        // manager.
        w.state()->setPendingConnection(BrowserPaneState::PendingConnection{QStringLiteral("no-such-uuid"), {}});
        QTRY_COMPARE(w.state()->pendingConnection(), std::nullopt);
        QTRY_COMPARE(ToastCenter::shared().message(), std::optional<QString>(QStringLiteral("That server is no longer saved")));
        QVERIFY(w.state()->showConnectionPicker());
        QVERIFY(connections.manager->connects.isEmpty());
        QVERIFY(loggedText().contains(QStringLiteral("Requested server no-such-uuid is no longer saved")));
    }

    // Two requests overlap: the one made last is what the pane shows, and
    // the session opened only for the earlier one is closed again.
    void newestConnectWins_data()
    {
        QTest::addColumn<bool>("fromPicker");
        QTest::newRow("stored requests") << false;
        QTest::newRow("picker choices") << true;
    }
    void newestConnectWins()
    {
        QFETCH(bool, fromPicker);
        Connections connections;
        S3Connection *slow = connections.add(QStringLiteral("Slow"), {{"slow.txt", "s"}});
        S3Connection *fast = connections.add(QStringLiteral("Fast"), {{"fast.txt", "f"}});
        // The delays turn the order round: the connection asked for first answers last. When the
        // slow session arrives after 400 ms the pane has long been showing the fast one, which is
        // the moment this case is about.
        connections.manager->connectDelays.insert(slow->uuid(), std::chrono::milliseconds(400));
        connections.manager->connectDelays.insert(fast->uuid(), std::chrono::milliseconds(20));
        Pane w(connections, BrowseMode::remote);
        QVERIFY(w.show());
        if (fromPicker) {
            w.pane->connector()->open(SavedRemoteConnection(slow));
            w.pane->connector()->open(SavedRemoteConnection(fast));
        } else {
            w.state()->setPendingConnection(BrowserPaneState::PendingConnection{slow->uuid(), {}});
            // Waits until the slow connect has really started. Otherwise the second request might
            // replace the first while it was still stored, and no two connects would overlap.
            QTRY_COMPARE(connections.manager->connects.size(), 1);
            w.state()->setPendingConnection(BrowserPaneState::PendingConnection{fast->uuid(), {}});
        }
        QVERIFY(w.showsRemoteFolder(QStringLiteral("/")));
        // Exactly one session is closed, the slow one. The check would also fail if the fast
        // session were closed with it.
        QTRY_COMPARE(connections.manager->closed, QStringList{slow->uuid()});
        QCOMPARE(w.state()->currentBackend()->connectionId(), fast->uuid());
        QCOMPARE(namesOf(w.remote()->items()), QStringList{"fast.txt"});
        QVERIFY(!connections.manager->sessions.contains(slow->uuid()));
    }

    // A connect that the platform cancels is tried once more, then given up.
    void cancelledConnectIsRetriedOnce()
    {
        Connections connections;
        S3Connection *connection = connections.add(QStringLiteral("Flaky"));
        // The entry stays in the set, so each further try is cancelled in the same way; only the
        // pane's own limit ends the retries.
        connections.manager->cancellations.insert(connection->uuid());
        Pane w(connections, BrowseMode::remote);
        QVERIFY(w.show());
        ScriptedAlertPresenter user;
        w.state()->setPendingConnection(BrowserPaneState::PendingConnection{connection->uuid(), QStringLiteral("/x")});
        QTRY_COMPARE(connections.manager->connects.size(), 2);
        // Given up: the picker is back, and no third try follows.
        QTRY_VERIFY(w.state()->showConnectionPicker() && !w.state()->pendingConnection());
        // Time for a third try to show itself. The count was already 2 before this wait, so the
        // check after it is the one that proves the retries have stopped.
        QTest::qWait(300);
        QCOMPARE(connections.manager->connects.size(), 2);
        QVERIFY(user.alerts.isEmpty()); // a cancellation is no failure to report
        QVERIFY(loggedText().contains(QStringLiteral("Pane connect to Flaky was cancelled; requeued")));
    }

    // Whichever way the connect was asked for, its failure reaches the user with the reason.
    void failedConnectIsShown_data()
    {
        QTest::addColumn<bool>("fromPicker");
        QTest::newRow("stored request") << false;
        QTest::newRow("picker") << true;
    }
    void failedConnectIsShown()
    {
        QFETCH(bool, fromPicker);
        Connections connections;
        S3Connection *connection = connections.add(QStringLiteral("Locked"));
        // An error without the cancelled kind, so the pane should report it and not try again. The
        // text is what the alert has to pass on to the user.
        connections.manager->failures.insert(connection->uuid(), QStringLiteral("Access Denied"));
        Pane w(connections, BrowseMode::remote);
        QVERIFY(w.show());
        ScriptedAlertPresenter user;
        if (fromPicker)
            QTest::mouseClick(w.row(QStringLiteral("Locked")), Qt::LeftButton, {}, QPoint(60, 10));
        else
            w.state()->setPendingConnection(BrowserPaneState::PendingConnection{connection->uuid(), {}});
        QTRY_COMPARE(user.alerts.size(), 1);
        // Compared as a whole with the connector's own builder; the next line pins the title's
        // words.
        QCOMPARE(user.alerts.first(), PaneConnector::failureAlert(QStringLiteral("Locked"), QStringLiteral("Access Denied")));
        QCOMPARE(user.alerts.first().messageText, QStringLiteral("Couldn't connect to Locked"));
        QVERIFY(w.state()->showConnectionPicker());
        QVERIFY(!w.state()->remoteFileService());
        QVERIFY(loggedText().contains(QStringLiteral("Pane connect to Locked failed")));
    }

    // With hidden files shown, attaching lists the requested folder once,
    // not that folder and the backend's previous one racing each other.
    void attachingListsTheRequestedFolderOnce()
    {
        Connections connections;
        S3Connection *connection = connections.add(QStringLiteral("Deep"), {{"deep/.hidden", "h"}, {"top.txt", "t"}});
        Pane w(connections, BrowseMode::remote);
        // Set before attaching, because attaching hands this setting to the remote side as well.
        // That is a second reason to list, and it must not lead to a second listing. It also makes
        // ".hidden" the expected content below.
        w.state()->localFileService().setShowHiddenFiles(true);
        QVERIFY(w.show());
        // The session is open already and its listings are slow.
        auto open = [&]() -> QCoro::Task<> {
            co_await connections.coordinator.backend(SavedRemoteConnection(connection));
        };
        // Opens the session through the coordinator, without the pane. The pane then attaches to a
        // session that exists already, and the case can slow its listings before the first one is
        // made.
        QCoro::waitFor(open());
        std::shared_ptr<FolderBackend> backend = connections.manager->sessions.value(connection->uuid());
        // Slow enough that two listings would overlap. The 400 ms wait further down covers more
        // than three of them, so a late second one would have ended and could have replaced the
        // folder or its items by then.
        backend->listingDelay = std::chrono::milliseconds(120);
        w.state()->setPendingConnection(BrowserPaneState::PendingConnection{connection->uuid(), QStringLiteral("/deep")});
        QVERIFY(w.showsRemoteFolder(QStringLiteral("/deep")));
        QTest::qWait(400);
        QCOMPARE(backend->currentPath(), QStringLiteral("/deep"));
        QCOMPARE(namesOf(w.remote()->items()), QStringList{".hidden"});
        // Right contents alone could come from two listings where the good one happened to end
        // last; the count rules that out.
        QCOMPARE(backend->listingCount(), 1);
    }

    // Editing the connection a pane shows and renaming it: the path bar and
    // the status bar show the new name.
    void aRenamedConnectionShowsItsNewName()
    {
        Connections connections;
        S3Connection *connection = connections.add(QStringLiteral("Before"), {{"top.txt", "t"}});
        Pane w(connections, BrowseMode::remote);
        QVERIFY(w.show());
        w.pane->connector()->open(SavedRemoteConnection(connection));
        QVERIFY(w.showsRemoteFolder(QStringLiteral("/")));
        BreadcrumbBar *bar = w.pane->pathBar();
        std::shared_ptr<FolderBackend> backend = connections.manager->sessions.value(connection->uuid());
        QTRY_COMPARE(bar->model().remoteRootName, std::optional<QString>(backend->displayName()));

        // The test backend has a name of its own, so it is changed along with the saved
        // connection. It comes before the save, because the save is what makes the bars read the
        // name again.
        backend->name = QStringLiteral("After");
        connection->setName(QStringLiteral("After"));
        connections.context().save();
        QTRY_COMPARE(bar->model().remoteRootName, std::optional<QString>(QStringLiteral("After")));
        QCOMPARE(w.pane->statusBar()->connectionLabel()->text(), QStringLiteral("After"));
    }

    // Two quick path-bar clicks, the first into a folder slow to list: the
    // pane, its remembered folder and the connection end where the second
    // click went, and the slow listing, when it comes, changes nothing.
    void theLastPathBarClickStands()
    {
        Connections connections;
        S3Connection *connection =
            connections.add(QStringLiteral("Clicks"), {{"Docs/sub/x.txt", "x"}, {"Docs/d.txt", "d"}, {"top.txt", "t"}});
        Pane w(connections, BrowseMode::remote);
        QVERIFY(w.show());
        w.pane->connector()->open(SavedRemoteConnection(connection));
        QVERIFY(w.showsRemoteFolder(QStringLiteral("/")));
        // Waited for to the end, so the history holds "/" and the path bar has two segments, Docs
        // and sub, before the clicks begin.
        QCoro::waitFor(w.remote()->navigateTo(QStringLiteral("/Docs/sub")));
        std::shared_ptr<FolderBackend> backend = connections.manager->sessions.value(connection->uuid());
        BreadcrumbRow *crumbs = w.pane->pathBar()->breadcrumbs();
        QTRY_COMPARE(crumbs->segmentButtons().size(), 2);
        // A listing of "/" now waits until it is released, which makes the first click as slow as
        // the case needs without depending on timing.
        backend->heldPath = QStringLiteral("/");
        // A failed check returns from the case at once. The guard then still releases the held
        // listing, through its own copy of the handle, so that no task is left waiting.
        auto release = qScopeGuard([held = backend->held] { held->release(); });

        QTest::mouseClick(crumbs->rootButton(), Qt::LeftButton);
        // The first click's listing is under way and stuck before the second click is made.
        // Without this the second might overtake a listing that had not begun.
        QTRY_COMPARE(backend->held->waiting(), 1);
        QTest::mouseClick(crumbs->segmentButtons().at(0), Qt::LeftButton);
        // Docs has to open fully while the listing of "/" is still held; the second click may not
        // queue behind the first.
        QVERIFY(w.showsRemoteFolder(QStringLiteral("/Docs")));
        QCOMPARE(w.remote()->currentPath(), QStringLiteral("/Docs"));

        // Only now does the overtaken listing come back. The checks below repeat what already
        // held, and also cover the loading state, the error, the backend's own path and the
        // remembered folder, each of which a late result could overwrite.
        backend->held->release();
        QTRY_COMPARE(backend->callsUnderway(), 0);
        QTest::qWait(100); // what the slow listing's end would set off
        QCOMPARE(w.remote()->currentPath(), QStringLiteral("/Docs"));
        QCOMPARE(namesOf(w.remote()->items()), (QStringList{"d.txt", "sub"}));
        QVERIFY(!w.remote()->isLoading());
        QVERIFY(!w.remote()->error());
        QCOMPARE(backend->currentPath(), QStringLiteral("/Docs"));
        QCOMPARE(UserDefaults::standard().stringValue(w.remote()->lastPathKey()), QStringLiteral("/Docs"));
        QCOMPARE(crumbs->segmentButtons().size(), 1);
        // Going to /Docs/sub left "/" behind, and the second click left "/Docs/sub". The first
        // click did not get anywhere, so it adds no entry of its own.
        QCOMPARE(w.remote()->backHistory(), (QStringList{"/", "/Docs/sub"}));
    }

    // A command whose own reload comes while the user opens another folder
    // on a slow server (a rename or a New Folder that ends meanwhile, the
    // hidden-files toggle): the pane goes where the user asked, remembers
    // that folder and has the folder left in its history; what the command
    // changed shows where the pane is.
    void aCommandsReloadNeverUndoesTheUsersMove_data()
    {
        QTest::addColumn<QString>("command");
        QTest::addColumn<bool>("byDoubleClick"); // else by the root crumb
        QTest::newRow("rename, then the root crumb") << QStringLiteral("rename") << false;
        QTest::newRow("rename, then a double-click") << QStringLiteral("rename") << true;
        QTest::newRow("New Folder, then a double-click") << QStringLiteral("newFolder") << true;
        QTest::newRow("New Folder, then the root crumb") << QStringLiteral("newFolder") << false;
        QTest::newRow("hidden files during the root crumb's listing") << QStringLiteral("hidden") << false;
    }
    void aCommandsReloadNeverUndoesTheUsersMove()
    {
        QFETCH(QString, command);
        QFETCH(bool, byDoubleClick);
        Connections connections;
        S3Connection *connection = connections.add(
            QStringLiteral("Slow"),
            {{"lr/a.txt", "a"}, {"lr/inner/x.txt", "x"}, {"lr/inner/.dot", "d"}, {".top", "t"}, {"top.txt", "t"}});
        ScriptedAlertPresenter user;
        // The name the scripted user types when New Folder asks for one; the other commands do not
        // use it.
        user.names = {QStringLiteral("Made")};
        Pane w(connections, BrowseMode::remote);
        QVERIFY(w.show());
        w.pane->connector()->open(SavedRemoteConnection(connection));
        QVERIFY(w.showsRemoteFolder(QStringLiteral("/")));
        QCoro::waitFor(w.remote()->navigateTo(QStringLiteral("/lr")));
        QVERIFY(w.showsRemoteFolder(QStringLiteral("/lr")));
        std::shared_ptr<FolderBackend> backend = connections.manager->sessions.value(connection->uuid());
        const QString server = connections.serverFolder(connection);
        RemoteFileTableView *table = w.pane->remoteBrowser()->table();
        // The two items are a.txt and inner. Both the table and the path bar must have caught up
        // with the service before rows and crumbs are clicked.
        QTRY_COMPARE(table->tableModel()->items().size(), 2);
        QTRY_COMPARE(w.pane->pathBar()->breadcrumbs()->segmentButtons().size(), 1);
        const QString target = byDoubleClick ? QStringLiteral("/lr/inner") : QStringLiteral("/");
        // The listing of the folder the user is about to open is held, so the command is certain
        // to end while that move is still under way.
        backend->heldPath = target;
        auto release = qScopeGuard([held = backend->held] { held->release(); });
        // Long enough for the user's click to come before the rename or the new folder is
        // finished.
        backend->operationDelay = std::chrono::milliseconds(500);
        // Gives -1 for a missing name. The rows are looked up when needed because a reload can
        // change their order.
        const auto rowOf = [table](const QString &name) {
            const QList<RemoteFileItem> &items = table->tableModel()->items();
            for (qsizetype row = 0; row < items.size(); ++row) {
                if (items.at(row).name == name)
                    return int(row);
            }
            return -1;
        };

        // Both spies are set up before a command starts, since a signal sent earlier would not be
        // counted.
        QSignalSpy renamed(table, &RemoteFileTableView::renameFinished);
        QSignalSpy commandEnded(w.pane->actions(), &PaneActions::finished);
        if (command == u"rename") {
            table->beginRename(table->tableModel()->items().at(rowOf(QStringLiteral("a.txt"))));
            auto *field = table->findChild<QLineEdit *>();
            QVERIFY(field);
            field->setText(QStringLiteral("b.txt"));
            QTest::keyClick(field, Qt::Key_Return);
            // The editor has gone before the user clicks elsewhere; the rename is still on its way.
            QTRY_VERIFY(!table->findChild<QLineEdit *>());
        } else if (command == u"newFolder") {
            w.pane->actions()->newFolderAction()->trigger();
        }
        // The user moves before the command has ended.
        if (byDoubleClick) {
            // The double-click goes to the middle of the cell in the name's row, on the viewport,
            // where item views take mouse events.
            const QRect cell = table->visualRect(table->model()->index(rowOf(QStringLiteral("inner")), 0));
            QTest::mouseDClick(table->viewport(), Qt::LeftButton, {}, cell.center());
        } else {
            QTest::mouseClick(w.pane->pathBar()->breadcrumbs()->rootButton(), Qt::LeftButton);
        }
        // The user's listing is now waiting at the backend. From here until the release, the
        // command ends and asks for its reload.
        QTRY_COMPARE(backend->held->waiting(), 1);
        if (command == u"rename") {
            QTRY_COMPARE(renamed.size(), 1);
            QVERIFY(QFileInfo::exists(server + QStringLiteral("/lr/b.txt")));
        } else if (command == u"newFolder") {
            QTRY_COMPARE(commandEnded.size(), 1);
            QVERIFY(QFileInfo(server + QStringLiteral("/lr/Made")).isDir());
            QVERIFY(user.alerts.isEmpty());
        } else {
            // This command has no task of its own to wait for: the toggle is switched right here,
            // during the held listing, and causes the reload.
            w.remote()->setShowHiddenFiles(true);
        }
        // The command's reload may not end the loading state that belongs to the user's move.
        QVERIFY(w.remote()->isLoading());

        backend->held->release();
        QVERIFY(w.showsRemoteFolder(target));
        QTRY_COMPARE(backend->callsUnderway(), 0);
        QCOMPARE(w.remote()->currentPath(), target);
        QVERIFY(!w.remote()->error());
        QCOMPARE(UserDefaults::standard().stringValue(w.remote()->lastPathKey()), target);
        // Opening /lr left "/" behind and the move left /lr. The reload must not add an entry or
        // drop one, and the forward list stays empty because nothing went back yet.
        QCOMPARE(w.remote()->backHistory(), (QStringList{"/", "/lr"}));
        QVERIFY(w.remote()->forwardHistory().isEmpty());
        // inner also holds .dot, which stays out because the hidden-files row goes by the root
        // crumb. At the root, that row adds .top; sorting again moves it to the front, giving
        // .top, lr, top.txt.
        QStringList shown = byDoubleClick ? QStringList{"x.txt"} : QStringList{"lr", "top.txt"};
        if (command == u"hidden") {
            shown << QStringLiteral(".top");
            shown.sort();
        }
        QTRY_COMPARE(namesOf(w.remote()->items()), shown);

        // Back in the folder the command changed, the change shows.
        QCoro::waitFor(w.remote()->goBack());
        QCOMPARE(w.remote()->currentPath(), QStringLiteral("/lr"));
        // The hidden-files row expects the plain pair, since /lr has no dot file directly in it.
        // Made comes first because capitals sort before small letters.
        const QStringList changed = command == u"rename" ? QStringList{"b.txt", "inner"}
                                    : command == u"newFolder" ? QStringList{"Made", "a.txt", "inner"}
                                                              : QStringList{"a.txt", "inner"};
        QCOMPARE(namesOf(w.remote()->items()), changed);
    }

    // The path bar of a remote pane: typed paths open through the connection
    // and complete from its folders, hidden ones too, whatever the pane
    // shows; nothing while the picker is shown.
    void typedRemotePaths()
    {
        Connections connections;
        // Has to be set before the first connect: a session receives its capabilities when it is
        // created and keeps them.
        connections.manager->capabilities = RemoteCapability::s3Session | RemoteCapability::typedPaths;
        S3Connection *connection = connections.add(QStringLiteral("Paths"),
                                                   {{"subway/x.txt", "x"}, {"file.txt", "f"}, {".secret/y.txt", "y"}});
        Pane w(connections, BrowseMode::remote);
        QVERIFY(w.show());
        w.pane->connector()->open(SavedRemoteConnection(connection));
        QVERIFY(w.showsRemoteFolder(QStringLiteral("/")));
        QCOMPARE(QCoro::waitFor(w.pane->completeTypedPath(QStringLiteral("/sub"))),
                 std::optional<QString>(QStringLiteral("/subway")));
        QCOMPARE(QCoro::waitFor(w.pane->completeTypedPath(QStringLiteral("/fi"))), std::nullopt); // files don't complete
        QVERIFY(!namesOf(w.remote()->items()).contains(QStringLiteral(".secret")));
        QCOMPARE(QCoro::waitFor(w.pane->completeTypedPath(QStringLiteral("/.se"))),
                 std::optional<QString>(QStringLiteral("/.secret")));
        // Typed remote paths have to start at the root; a bare name is refused even though a
        // folder of that name exists there.
        QVERIFY(!QCoro::waitFor(w.pane->navigateToTypedPath(QStringLiteral("subway"))));
        // The path is cleaned before it is opened: "/subway/../subway/" becomes "/subway", without
        // the detour or the slash at the end.
        QVERIFY(QCoro::waitFor(w.pane->navigateToTypedPath(QStringLiteral("/subway/../subway/"))));
        QCOMPARE(w.state()->currentBackend()->currentPath(), QStringLiteral("/subway"));
        // One entry only: the refused path just before left no trace in the history.
        QCOMPARE(w.remote()->backHistory(), QStringList{"/"});
        w.pane->showConnections();
        QVERIFY(!QCoro::waitFor(w.pane->navigateToTypedPath(QStringLiteral("/"))));
        QCOMPARE(QCoro::waitFor(w.pane->completeTypedPath(QStringLiteral("/sub"))), std::nullopt);
    }

    // The path bar and the status bar offer what the attached backend can do:
    // typed paths and completion only with the typed-paths bit, the session
    // indicator only with the session bit. Folder search and Recents are
    // local places and never offered; the details toggle has no remote
    // meaning, and the tree toggle does nothing while the picker is up.
    void remoteChromeFollowsTheBackend_data()
    {
        QTest::addColumn<int>("capabilities");
        QTest::newRow("S3-like") << int(RemoteCapability::s3Session);
        QTest::newRow("typed paths and a session")
            << int(RemoteCapability::s3Session | RemoteCapability::typedPaths | RemoteCapability::sessionBased);
    }
    void remoteChromeFollowsTheBackend()
    {
        QFETCH(int, capabilities);
        const bool typed = RemoteCapability::has(capabilities, RemoteCapability::typedPaths);
        const bool sessions = RemoteCapability::has(capabilities, RemoteCapability::sessionBased);
        Connections connections;
        connections.manager->capabilities = capabilities;
        S3Connection *connection = connections.add(QStringLiteral("Chrome"), {{"photos/a.jpg", "a"}});
        Pane w(connections, BrowseMode::remote);
        QVERIFY(w.show());
        BreadcrumbBar *bar = w.pane->pathBar();
        UserDefaults &defaults = UserDefaults::standard();
        // The settings are kept per slot, and the test pane takes the left one by default.
        const QString treeKey = QStringLiteral("showFolderTree.left");
        const QString detailsKey = QStringLiteral("showDetailsPanel.left");

        // The picker: the tree toggle is inert and the local side's settings stay untouched.
        QTRY_VERIFY(w.pane->connectionPicker() && w.pane->connectionPicker()->isVisible());
        QTRY_VERIFY(!bar->folderTreeButton()->isEnabled());
        QVERIFY(!bar->detailsButton()->isVisibleTo(bar));
        QTest::mouseClick(bar->folderTreeButton(), Qt::LeftButton);
        // Asks whether a value was written at all. Reading the setting would not tell an untouched
        // default from a stored false.
        QVERIFY(!defaults.containsUserValue(treeKey));
        QVERIFY(!defaults.containsUserValue(detailsKey));

        w.pane->connector()->open(SavedRemoteConnection(connection));
        QVERIFY(w.showsRemoteFolder(QStringLiteral("/")));
        QTRY_VERIFY(bar->folderTreeButton()->isEnabled());
        QVERIFY(!bar->detailsButton()->isVisibleTo(bar));
        StatusBar *status = w.pane->statusBar();
        QTRY_COMPARE(status->connectionDot()->isVisibleTo(status), sessions);
        QCOMPARE(status->disconnectButton()->isVisibleTo(status), sessions);
        QCOMPARE(status->connectionLabel()->text(), w.state()->currentBackend()->displayName());

        QCOMPARE(QCoro::waitFor(w.pane->completeTypedPath(QStringLiteral("/pho"))),
                 typed ? std::optional<QString>(QStringLiteral("/photos")) : std::nullopt);
        // A misspelt path is refused where typed paths are offered, and never opened where they are not.
        const auto submit = [bar](const QString &text) {
            bar->beginEditingPath();
            bar->pathField()->selectAll();
            bar->pathField()->insert(text);
            QTest::keyClick(bar->pathField(), Qt::Key_Return);
        };
        // A slip for "/photos". Where typed paths are offered, the field stays open and is marked
        // as invalid; where they are not, it simply closes. In both cases the pane stays at the
        // root, as the next check says.
        submit(QStringLiteral("/photso"));
        if (typed)
            QTRY_VERIFY(bar->pathIsInvalid());
        else
            QTRY_VERIFY(!bar->isEditing());
        QCOMPARE(w.state()->currentBackend()->currentPath(), QStringLiteral("/"));
        QVERIFY(!QCoro::waitFor(w.pane->navigateToTypedPath(QStringLiteral("/photso"))));
        QCOMPARE(QCoro::waitFor(w.pane->navigateToTypedPath(QStringLiteral("/photos"))), typed);
        QCOMPARE(w.state()->currentBackend()->currentPath(), typed ? QStringLiteral("/photos") : QStringLiteral("/"));

        // A word is neither a local folder search nor the local Recents.
        for (const QString &word : {QStringLiteral("photos"), QStringLiteral("recents")}) {
            submit(word);
            if (typed) {
                QTRY_VERIFY(bar->pathIsInvalid());
                QCOMPARE(bar->failureText(), QStringLiteral("Folder not found"));
            } else {
                QTRY_VERIFY(!bar->isEditing());
            }
            QVERIFY(!bar->isSearchingFolders());
            QVERIFY(!w.state()->localFileService().isShowingRecents());
            QCOMPARE(w.state()->localFileService().currentPath(), w.local.path());
        }
        bar->cancelEditing();
        bar->cancelEditing();
        QVERIFY(!defaults.containsUserValue(detailsKey));
    }

    // A remote pane's sidebar is the server's: no Quick Access, and neither
    // "/" nor a remote folder whose path reads like the local home or its
    // Desktop gets a local place's icon.
    void remoteSidebarShowsNoLocalPlaces()
    {
        // Drops the leading slash, so the local home path can be used as a file key below the
        // server folder. With the home "/home/u" the server gets "/home/u/Desktop/d.txt", a remote
        // path that reads exactly like the local one.
        const QString home = QDir::homePath().mid(1);
        Connections connections;
        S3Connection *connection = connections.add(
            QStringLiteral("Mirror"), {{home + QStringLiteral("/Desktop/d.txt"), "d"}, {"plain/p.txt", "p"}});
        UserDefaults::standard().setValue(QStringLiteral("showFolderTree.left"), true);
        // Also runs when a check fails and returns early, so the tree setting does not carry over
        // into later cases that expect no stored value.
        const auto keepTreeOff = qScopeGuard([] { UserDefaults::standard().remove(QStringLiteral("showFolderTree.left")); });
        Pane w(connections, BrowseMode::remote);
        QVERIFY(w.show());
        w.state()->setPendingConnection(BrowserPaneState::PendingConnection{connection->uuid(), QDir::homePath()});
        QVERIFY(w.showsRemoteFolder(QDir::homePath()));
        QTRY_VERIFY(w.pane->folderTree());
        FolderTreeView *tree = w.pane->folderTree();
        QVERIFY(tree->isRemotePane());
        const SidebarModel &rows = tree->sidebarModel();
        QTRY_VERIFY(rows.folderIndex(QDir::homePath()).isValid());
        QTRY_VERIFY(rows.folderIndex(QStringLiteral("/plain")).isValid());
        QVERIFY(!rows.sectionIndex(SidebarModel::Section::quickAccess).isValid());
        // QIcon objects cannot be compared by content, so each icon is drawn at 16 by 16 pixels
        // and the images are compared.
        const auto iconOf = [&rows](const QString &path) {
            return rows.folderIndex(path).data(Qt::DecorationRole).value<QIcon>().pixmap(16, 16).toImage();
        };
        // An ordinary folder's icon is the measure for all the others, so the check does not
        // depend on the theme in use.
        const QImage plain = iconOf(QStringLiteral("/plain"));
        QCOMPARE(iconOf(QStringLiteral("/")), plain);
        QCOMPARE(iconOf(QDir::homePath()), plain);
        QCOMPARE(rows.folderIndex(QStringLiteral("/")).data().toString(), QStringLiteral("/"));
        // The Desktop row is not in the tree until its parent has been opened; revealing it loads
        // the folders on the way down.
        QCoro::waitFor(w.state()->folderTreeService()->reveal(QDir::homePath() + QStringLiteral("/Desktop")));
        QTRY_VERIFY(rows.folderIndex(QDir::homePath() + QStringLiteral("/Desktop")).isValid());
        QCOMPARE(iconOf(QDir::homePath() + QStringLiteral("/Desktop")), plain);

        // The tree belongs beside the server's folders, never beside the picker.
        w.pane->showConnections();
        QTRY_VERIFY(w.pane->connectionPicker() && w.pane->connectionPicker()->isVisible());
        QVERIFY(!w.pane->folderTree());
    }

    // Showing hidden files rebuilds the remote tree: the server's dot-folders appear in it.
    void hiddenFilesRebuildTheRemoteTree()
    {
        Connections connections;
        S3Connection *connection = connections.add(QStringLiteral("Dots"), {{".dotted/x.txt", "x"}, {"plain/p.txt", "p"}});
        UserDefaults::standard().setValue(QStringLiteral("showFolderTree.left"), true);
        const auto keepTreeOff = qScopeGuard([] { UserDefaults::standard().remove(QStringLiteral("showFolderTree.left")); });
        Pane w(connections, BrowseMode::remote);
        QVERIFY(w.show());
        w.pane->connector()->open(SavedRemoteConnection(connection));
        QVERIFY(w.showsRemoteFolder(QStringLiteral("/")));
        // Asks the pane for its tree on every call, because the rebuild may replace it, and
        // answers false while there is none.
        const auto treeShows = [&w](const QString &path) {
            return w.pane->folderTree() && w.pane->folderTree()->sidebarModel().folderIndex(path).isValid();
        };
        QTRY_VERIFY(treeShows(QStringLiteral("/plain")));
        // This comes after "/plain" has appeared, so the root's folders are loaded and the missing
        // row means it was filtered out, not that it is still to come.
        QVERIFY(!treeShows(QStringLiteral("/.dotted")));
        // What the window does when "showHiddenFiles" changes.
        w.state()->localFileService().setShowHiddenFiles(true);
        // Both rows are required together, so a tree that gained the dot-folder but lost the
        // ordinary one does not pass.
        QTRY_VERIFY(treeShows(QStringLiteral("/.dotted")) && treeShows(QStringLiteral("/plain")));
        QVERIFY(w.pane->folderTree()->isRemotePane());
    }

    // The hosted browser shows a lost connection, and Reconnect brings the folder back.
    void lostConnectionAndReconnect()
    {
        Connections connections;
        S3Connection *connection = connections.add(QStringLiteral("Flaky"), {{"inner/x.txt", "x"}});
        Pane w(connections, BrowseMode::remote);
        QVERIFY(w.show());
        w.state()->setPendingConnection(BrowserPaneState::PendingConnection{connection->uuid(), QStringLiteral("/inner")});
        QVERIFY(w.showsRemoteFolder(QStringLiteral("/inner")));
        RemoteFileBrowserView *browser = w.pane->remoteBrowser();
        QTRY_COMPARE(browser->screen(), RemoteFileBrowserView::Screen::table);
        std::shared_ptr<FolderBackend> backend = connections.manager->sessions.value(connection->uuid());
        // Changing the flag does not reach the view by itself here; the signal sent next is what
        // tells it. The lost screen must appear during that signal, which is why it is checked
        // without waiting.
        backend->setConnected(false);
        Q_EMIT backend->isConnectedChanged();
        QCOMPARE(browser->screen(), RemoteFileBrowserView::Screen::connectionLost);
        auto *lost = browser->findChild<RemoteStatusView *>(QStringLiteral("connectionLost"));
        QVERIFY(lost && lost->isVisible());
        QTest::mouseClick(lost->actionButton(), Qt::LeftButton);
        QTRY_COMPARE(browser->screen(), RemoteFileBrowserView::Screen::table);
        // Reconnecting repairs the same browser in place and returns to the folder it had open,
        // not to the root.
        QCOMPARE(w.pane->remoteBrowser(), browser);
        QCOMPARE(backend->currentPath(), QStringLiteral("/inner"));
        QTRY_COMPARE(namesOf(w.remote()->items()), QStringList{"x.txt"});
    }

    void disconnectShowsThePicker()
    {
        Connections connections;
        S3Connection *connection = connections.add(QStringLiteral("Bye"));
        Pane w(connections, BrowseMode::remote);
        QVERIFY(w.show());
        w.pane->connector()->open(SavedRemoteConnection(connection));
        QVERIFY(w.showsRemoteFolder(QStringLiteral("/")));
        w.pane->disconnectBackend();
        QTRY_VERIFY(!w.state()->currentBackend());
        QVERIFY(!w.state()->remoteFileService());
        // The pane must really close the session, not only stop showing it. Exactly one entry also
        // means it is not closed twice.
        QCOMPARE(connections.manager->closed, QStringList{connection->uuid()});
        QTRY_VERIFY(w.pane->connectionPicker() && w.pane->connectionPicker()->isVisible());
    }

    // ---- transfers

    void remoteItemsDroppedOnTheLocalListAreDownloaded_data()
    {
        QTest::addColumn<int>("answer");
        QTest::addColumn<QByteArray>("kept");
        QTest::addColumn<bool>("other");
        // An answer of -1 means that there is no file in the way and no question is expected.
        // Empty kept means the contents of same.txt are not compared, and other says whether
        // new.txt, which has no conflict, should arrive.
        QTest::newRow("no conflict") << -1 << QByteArray() << true;
        QTest::newRow("Replace") << 0 << QByteArray("remote") << true;
        QTest::newRow("Cancel moves nothing") << 1 << QByteArray("local") << false;
    }
    void remoteItemsDroppedOnTheLocalListAreDownloaded()
    {
        QFETCH(int, answer);
        QFETCH(QByteArray, kept);
        QFETCH(bool, other);
        Connections connections;
        S3Connection *connection = connections.add(QStringLiteral("Src"), {{"same.txt", "remote"}, {"new.txt", "n"}});
        // This pane's window is not shown. It only opens the session and supplies a real listing
        // to build the drag from.
        Pane remote(connections, BrowseMode::remote, PanePosition::right);
        Pane w(connections, BrowseMode::local);
        QVERIFY(w.show());
        if (answer >= 0)
            QVERIFY(TestFiles::write(w.localPath(QStringLiteral("same.txt")), "local"));
        QTRY_VERIFY(w.localTable()->isVisible());
        remote.pane->connector()->open(SavedRemoteConnection(connection));
        QVERIFY(remote.showsRemoteFolder(QStringLiteral("/")));
        ScriptedAlertPresenter user;
        if (answer >= 0)
            user.answers = {answer};
        const RemoteDragData data = RemoteDragData::fromItems(RemoteConnectionType::s3, connection->uuid(),
                                                              remote.remote()->items());
        std::unique_ptr<QMimeData> mime = data.toMimeData();
        w.dropOnLocalList(mime.get());
        if (answer >= 0) {
            QTRY_COMPARE(user.alerts.size(), 1);
            QCOMPARE(user.alerts.first().messageText, QStringLiteral("Replace Existing Files?"));
            QCOMPARE(user.alerts.first().informativeText,
                     QStringLiteral("\"same.txt\" already exists. Do you want to replace it?"));
        }
        // On success the local list shows the new file and both arrivals become the selection.
        // After Cancel nothing may arrive, not even new.txt, although it had no conflict: one
        // answer decides for the whole drop.
        if (other) {
            QVERIFY(w.localListingShows(QStringLiteral("new.txt")));
            QTRY_COMPARE(w.state()->localSelection(),
                         (QSet<QString>{w.localPath("new.txt"), w.localPath("same.txt")}));
        } else {
            settle();
            QVERIFY(!QFileInfo::exists(w.localPath(QStringLiteral("new.txt"))));
        }
        if (!kept.isEmpty())
            QCOMPARE(TestFiles::read(w.localPath(QStringLiteral("same.txt"))), kept);
        QTRY_COMPARE(w.state()->activeTransferCount(), 0);
    }

    // A drag record can come from any program: its connection must be open
    // here and each name a plain file name, else nothing is written.
    void forgedDragRecordsAreRefused_data()
    {
        QTest::addColumn<bool>("knownConnection");
        QTest::addColumn<QString>("name");
        QTest::addColumn<QString>("path");
        QTest::newRow("unknown connection") << false << "a.txt" << "/a.txt";
        QTest::newRow("name ..") << true << ".." << "/..";
        // In this row the name would lead out of the folder while the path looks harmless. The
        // next row has it the other way round, so a check of only one of the two would let
        // something through.
        QTest::newRow("name with a slash") << true << "x/../../a.txt" << "/a.txt";
        QTest::newRow("path ending in ..") << true << "a.txt" << "/sub/..";
        QTest::newRow("empty name") << true << "" << "/";
    }
    void forgedDragRecordsAreRefused()
    {
        QFETCH(bool, knownConnection);
        QFETCH(QString, name);
        QFETCH(QString, path);
        Connections connections;
        S3Connection *connection = connections.add(QStringLiteral("Src"), {{"a.txt", "a"}, {"sub/b.txt", "b"}});
        // No remote pane takes part in this case, so the session is opened through the
        // coordinator. The bad names are then refused for what they are and not for a closed
        // connection.
        auto open = [&]() -> QCoro::Task<> {
            co_await connections.coordinator.backend(SavedRemoteConnection(connection));
        };
        QCoro::waitFor(open());
        Pane w(connections, BrowseMode::local);
        QVERIFY(TestFiles::write(w.localPath(QStringLiteral("mine.txt")), "mine"));
        QVERIFY(w.show());
        QTRY_VERIFY(w.localTable()->isVisible());
        ScriptedAlertPresenter user;
        user.answers = {0, 0}; // a Replace, were it ever asked
        const QStringList before = entries(w.local.path());
        // The folder above is watched too, since a name with ".." would write there. The snapshot
        // is taken after the fixtures have made their own folders in it; taken earlier, those
        // would count as changes.
        const QStringList parentBefore = entries(QFileInfo(w.local.path()).path());
        const QString id = knownConnection ? connection->uuid() : QStringLiteral("00000000-dead-beef-0000-000000000000");
        std::unique_ptr<QMimeData> mime = remoteRecord(id, {{name, path}});
        w.dropOnLocalList(mime.get());
        // The alert is the only visible sign that the drop was looked at and refused. Without it,
        // unchanged folders could also mean that the drop never arrived.
        QTRY_COMPARE(user.alerts.size(), 1);
        QCOMPARE(user.alerts.first().messageText, QStringLiteral("Couldn't Copy Items"));
        settle();
        QCOMPARE(entries(w.local.path()), before);
        QCOMPARE(entries(QFileInfo(w.local.path()).path()), parentBefore);
        QCOMPARE(w.state()->activeTransferCount(), 0);
    }

    void localFilesDroppedOnTheRemotePaneAreUploaded_data()
    {
        QTest::addColumn<int>("answer");
        QTest::addColumn<QByteArray>("kept");
        QTest::addColumn<bool>("other");
        // The columns mean the same as for downloads, with the sides exchanged: after Replace the
        // server's same.txt holds "local", after Cancel it still holds "remote".
        QTest::newRow("no conflict") << -1 << QByteArray() << true;
        QTest::newRow("Replace") << 0 << QByteArray("local") << true;
        QTest::newRow("Cancel moves nothing") << 1 << QByteArray("remote") << false;
    }
    void localFilesDroppedOnTheRemotePaneAreUploaded()
    {
        QFETCH(int, answer);
        QFETCH(QByteArray, kept);
        QFETCH(bool, other);
        Connections connections;
        S3Connection *connection = connections.add(QStringLiteral("Dst"));
        // Written before the pane connects, so that its first listing already contains the file in
        // the way.
        if (answer >= 0)
            QVERIFY(TestFiles::write(connections.serverFolder(connection) + QStringLiteral("/same.txt"), "remote"));
        Pane w(connections, BrowseMode::remote);
        QVERIFY(w.show());
        QVERIFY(TestFiles::write(w.localPath(QStringLiteral("same.txt")), "local"));
        QVERIFY(TestFiles::write(w.localPath(QStringLiteral("new.txt")), "n"));
        w.pane->connector()->open(SavedRemoteConnection(connection));
        QVERIFY(w.showsRemoteFolder(QStringLiteral("/")));
        ScriptedAlertPresenter user;
        if (answer >= 0)
            user.answers = {answer};
        QMimeData dropped;
        dropped.setUrls({QUrl::fromLocalFile(w.localPath(QStringLiteral("same.txt"))),
                         QUrl::fromLocalFile(w.localPath(QStringLiteral("new.txt")))});
        w.dropOnRemoteTable(&dropped);
        if (answer >= 0)
            QTRY_COMPARE(user.alerts.size(), 1);
        const QString server = connections.serverFolder(connection);
        if (other) {
            QTRY_VERIFY(QFileInfo::exists(server + QStringLiteral("/new.txt")));
            QTRY_COMPARE(w.state()->activeTransferCount(), 0);
        } else {
            settle();
            QVERIFY(!QFileInfo::exists(server + QStringLiteral("/new.txt")));
        }
        if (!kept.isEmpty())
            QTRY_COMPARE(TestFiles::read(server + QStringLiteral("/same.txt")), kept);
        QCOMPARE(w.state()->activeTransferCount(), 0);

        // Only files of this computer go up: a web address refuses the drop
        // at the table, and the pane leaves it out of what it is handed.
        QVERIFY(TestFiles::write(w.localPath(QStringLiteral("other.txt")), "o"));
        const QList<QUrl> mixed{QUrl::fromLocalFile(w.localPath(QStringLiteral("other.txt"))),
                                QUrl(QStringLiteral("https://example.com/evil.txt"))};
        QMimeData web;
        web.setUrls(mixed);
        w.dropOnRemoteTable(&web);
        settle();
        QVERIFY(!QFileInfo::exists(server + QStringLiteral("/other.txt")));
        // Hands the same mixed list straight to the pane, past the table that just refused it. The
        // local file goes up and the web address is left out, so the pane sorts the addresses
        // itself.
        w.pane->actions()->uploadDroppedFiles(mixed);
        QTRY_VERIFY(QFileInfo::exists(server + QStringLiteral("/other.txt")));
        QVERIFY(!QFileInfo::exists(server + QStringLiteral("/evil.txt")));
        QTRY_COMPARE(w.state()->activeTransferCount(), 0);
    }

    // A second drop asked about while the first drop's question is open
    // keeps its own answer, and so does the first.
    void overlappingDropsKeepTheirOwnAnswers()
    {
        Connections connections;
        S3Connection *connection = connections.add(QStringLiteral("Dst"), {{"one.txt", "old 1"}, {"two.txt", "old 2"}});
        Pane w(connections, BrowseMode::remote);
        QVERIFY(w.show());
        QVERIFY(TestFiles::write(w.localPath(QStringLiteral("one.txt")), "new 1"));
        QVERIFY(TestFiles::write(w.localPath(QStringLiteral("two.txt")), "new 2"));
        w.pane->connector()->open(SavedRemoteConnection(connection));
        QVERIFY(w.showsRemoteFolder(QStringLiteral("/")));
        ScriptedAlertPresenter user;
        bool secondDropped = false;
        // Called when a question comes up, before its answer is taken from the front of the list.
        // Fixed answers would not do, because the order of the two questions is not settled.
        user.onAlert = [&](const AlertRequest &request) {
            // Each question gets its own drop's answer, in whichever order they come:
            // the first drop Replace, the second Cancel.
            user.answers.prepend(request.informativeText.contains(QStringLiteral("two.txt")) ? 1 : 0);
            // The exchange returns the old value and stores true. On the first question it returns
            // false and the second drop is started below; on the second question it returns true
            // and no third drop follows.
            if (std::exchange(secondDropped, true))
                return;
            // Started from inside the first question, so two drops are waiting for an answer at
            // once. That is the overlap under test.
            w.pane->actions()->uploadDroppedFiles({QUrl::fromLocalFile(w.localPath(QStringLiteral("two.txt")))});
        };
        w.pane->actions()->uploadDroppedFiles({QUrl::fromLocalFile(w.localPath(QStringLiteral("one.txt")))});
        QTRY_COMPARE(user.alerts.size(), 2);
        const QString server = connections.serverFolder(connection);
        // The first drop said Replace, so one.txt has the new text. The second said Cancel, and
        // two.txt is read only after the transfers have ended, so a late upload would be seen.
        QTRY_COMPARE(TestFiles::read(server + QStringLiteral("/one.txt")), QByteArray("new 1"));
        QTRY_COMPARE(w.state()->activeTransferCount(), 0);
        QCOMPARE(TestFiles::read(server + QStringLiteral("/two.txt")), QByteArray("old 2"));
    }

    // Copy on one side, Paste on the other, both ways.
    void copyAndPasteBothWays()
    {
        Connections connections;
        S3Connection *connection = connections.add(QStringLiteral("Both"), {{"down.txt", "d"}});
        Pane remote(connections, BrowseMode::remote, PanePosition::right);
        Pane local(connections, BrowseMode::local);
        QVERIFY(TestFiles::write(local.localPath(QStringLiteral("up.txt")), "u"));
        QVERIFY(local.show());
        QVERIFY(remote.show());
        remote.pane->connector()->open(SavedRemoteConnection(connection));
        QVERIFY(remote.showsRemoteFolder(QStringLiteral("/")));
        QVERIFY(local.localListingShows(QStringLiteral("up.txt")));

        remote.state()->setRemoteSelection({remote.remote()->items().first().id});
        // Refreshing brings the enabled state of the commands in line with the selection just
        // made. Triggering a disabled QAction does nothing, so without it Copy might silently be
        // skipped.
        remote.pane->actions()->refresh();
        remote.pane->actions()->copyAction()->trigger();
        local.pane->actions()->refresh();
        QVERIFY(local.pane->actions()->pasteAction()->isEnabled());
        local.pane->actions()->pasteAction()->trigger();
        QVERIFY(local.localListingShows(QStringLiteral("down.txt")));
        QCOMPARE(TestFiles::read(local.localPath(QStringLiteral("down.txt"))), QByteArray("d"));

        // Local selections are made of full paths, remote ones of the items' own ids, as used
        // above.
        local.state()->setLocalSelection({local.localPath(QStringLiteral("up.txt"))});
        local.pane->actions()->refresh();
        local.pane->actions()->copyAction()->trigger();
        remote.pane->actions()->refresh();
        QVERIFY(remote.pane->actions()->pasteAction()->isEnabled());
        remote.pane->actions()->pasteAction()->trigger();
        QTRY_COMPARE(TestFiles::read(connections.serverFolder(connection) + QStringLiteral("/up.txt")), QByteArray("u"));
        // The upload has to show in the pane's listing as well as on the server.
        QTRY_VERIFY(remote.remote()->itemNames().contains(QStringLiteral("up.txt")));
    }

    // Items of a remote connection have no way into a remote folder, from
    // another connection or from their own: Paste stays disabled there, and
    // the Paste key and a drop both say why, copying nothing.
    void remoteItemsCannotLandInARemotePane_data()
    {
        QTest::addColumn<bool>("sameConnection");
        QTest::addColumn<bool>("dropped");
        QTest::newRow("other connection, Paste key") << false << false;
        QTest::newRow("other connection, drop") << false << true;
        QTest::newRow("same connection, Paste key") << true << false;
        QTest::newRow("same connection, drop") << true << true;
    }
    void remoteItemsCannotLandInARemotePane()
    {
        QFETCH(bool, sameConnection);
        QFETCH(bool, dropped);
        Connections connections;
        S3Connection *source = connections.add(QStringLiteral("Src"), {{"item.txt", "i"}, {"sub/inner.txt", "s"}});
        // With the same connection both panes share one session, because the test manager hands
        // back the open one for a known uuid. Otherwise a second server takes the target's place.
        S3Connection *target = sameConnection ? source : connections.add(QStringLiteral("Dst"), {{"kept.txt", "k"}});
        Pane from(connections, BrowseMode::remote, PanePosition::left);
        Pane to(connections, BrowseMode::remote, PanePosition::right);
        QVERIFY(from.show());
        QVERIFY(to.show());
        from.pane->connector()->open(SavedRemoteConnection(source));
        QVERIFY(from.showsRemoteFolder(QStringLiteral("/")));
        to.pane->connector()->open(SavedRemoteConnection(target));
        QVERIFY(to.showsRemoteFolder(QStringLiteral("/")));
        const QString server = connections.serverFolder(target);
        const QStringList before = entries(server);
        // The second server has no sub folder; the list is then empty both before and after, and a
        // folder newly made there would show in the listing of the root instead.
        const QStringList beforeInside = entries(server + QStringLiteral("/sub"));

        from.state()->setRemoteSelection({QStringLiteral("/item.txt")});
        from.pane->actions()->refresh();
        from.pane->actions()->copyAction()->trigger();
        QVERIFY(ClipboardService::hasRemoteItems());
        to.pane->actions()->refresh();
        // Items are on the clipboard, as just checked, so Paste is disabled because of where this
        // pane is and not for want of something to paste.
        QVERIFY(!to.pane->actions()->pasteAction()->isEnabled());

        ScriptedAlertPresenter user;
        user.answers = {0, 0}; // a Replace, were it ever asked
        if (dropped) {
            const RemoteDragData data = RemoteDragData::fromItems(RemoteConnectionType::s3, source->uuid(),
                                                                  from.remote()->items());
            std::unique_ptr<QMimeData> mime = data.toMimeData();
            to.dropOnRemoteTable(mime.get());
        } else {
            RemoteFileTableView *table = to.pane->remoteBrowser()->table();
            // The key press must arrive at a focused table. The menu action is disabled here, so
            // the key is the way for the user to get an explanation.
            table->setFocus();
            QTest::keyClick(table, Qt::Key_V, Qt::ControlModifier);
        }
        QTRY_COMPARE(user.alerts.size(), 1);
        QCOMPARE(user.alerts.first().messageText, QStringLiteral("Couldn't Copy Items"));
        QCOMPARE(user.alerts.first().informativeText, QString::fromUtf8(PaneCommands::remoteToRemoteRefusal));
        settle();
        // Checked again after settling: one refusal gives one alert, whether it comes from a key
        // or a drop.
        QCOMPARE(user.alerts.size(), 1);
        QCOMPARE(entries(server), before);
        QCOMPARE(entries(server + QStringLiteral("/sub")), beforeInside);
        QCOMPARE(to.state()->activeTransferCount(), 0);
        // What was copied stays on the clipboard for a local pane to take.
        QVERIFY(ClipboardService::hasRemoteItems());
    }

    // ---- the remote tree

    void remoteTreeNewFolderChecksTheName_data()
    {
        QTest::addColumn<QString>("name");
        QTest::addColumn<bool>("created");
        QTest::newRow("plain") << "Fresh" << true;
        QTest::newRow("..") << ".." << false;
        QTest::newRow("a path out") << "../out" << false;
        QTest::newRow("a slash") << "a/b" << false;
    }
    void remoteTreeNewFolderChecksTheName()
    {
        QFETCH(QString, name);
        QFETCH(bool, created);
        Connections connections;
        S3Connection *connection = connections.add(QStringLiteral("Tree"), {{"inner/keep.txt", "k"}});
        UserDefaults::standard().setValue(QStringLiteral("showFolderTree.left"), true);
        Pane w(connections, BrowseMode::remote);
        QVERIFY(w.show());
        w.pane->connector()->open(SavedRemoteConnection(connection));
        QVERIFY(w.showsRemoteFolder(QStringLiteral("/")));
        QTRY_VERIFY(w.pane->folderTree());
        const std::shared_ptr<FolderTreeService> tree = w.state()->folderTreeService();
        QTRY_VERIFY(!tree->rootItems().isEmpty());
        // Loads the tree as far as /inner. An item that has not been loaded cannot be found, and
        // the command needs the item itself.
        QCoro::waitFor(tree->reveal(QStringLiteral("/inner")));
        const FolderTreeItemPtr inner = tree->findItem(QStringLiteral("/inner"));
        QVERIFY(inner);
        const QString server = connections.serverFolder(connection);
        const QStringList serverBefore = entries(server);
        // Together with the server's own snapshot this catches names that lead out: from /inner,
        // "../out" would land in the server's root and a longer detour in the folder above it.
        const QStringList parentBefore = entries(QFileInfo(server).path());
        ScriptedAlertPresenter user;
        user.names = {name};
        w.pane->beginNewFolder(inner); // the sidebar's New Folder on a remote row
        QTRY_COMPARE(user.prompts.size(), 1);
        QCOMPARE(user.prompts.first().destination, QStringLiteral("inner"));
        // The prompt receives the names already in the target folder, files included, since a new
        // folder could not share a name with keep.txt either.
        QCOMPARE(user.prompts.first().existingNames, QSet<QString>{QStringLiteral("keep.txt")});
        if (created) {
            QTRY_VERIFY(QFileInfo(server + QStringLiteral("/inner/") + name).isDir());
            QTRY_VERIFY(tree->findItem(QStringLiteral("/inner/") + name));
            QVERIFY(user.alerts.isEmpty());
        } else {
            QTRY_COMPARE(user.alerts.size(), 1);
            // The pane's New Folder command reports it in the sidebar's words.
            QCOMPARE(user.alerts.first().messageText, QStringLiteral("Couldn't Create Folder"));
            // The "a/b" row needs this check: its folders would appear inside /inner, where
            // neither of the two snapshots looks.
            QCOMPARE(entries(server + QStringLiteral("/inner")), QStringList{"keep.txt"});
        }
        QCOMPARE(entries(server), serverBefore);
        QCOMPARE(entries(QFileInfo(server).path()), parentBefore);
        // The pane stays where it was: the folder went into the row's folder.
        QCOMPARE(w.state()->remoteFileService()->currentPath(), QStringLiteral("/"));
        UserDefaults::standard().remove(QStringLiteral("showFolderTree.left"));
    }
};

// The moc include after this line is needed because the Q_OBJECT class is defined in a source file
// and not in a header; without it the class's meta-object code would be missing at link time.
CORVANTHEL_TEST_MAIN_WIDGETS(TestPaneRemote)
#include "tst_pane_remote.moc"
