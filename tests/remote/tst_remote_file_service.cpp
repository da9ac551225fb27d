/*
 * Drives RemoteFileService, the model behind a remote pane, against a FolderBackend whose server
 * is a temporary folder, and checks its listings, history, remembered paths, timeouts, change
 * events and reconnects. Before each test function and each data row, init() rebuilds the folder
 * tree and replaces the backend. A test then builds its services on that backend, makes the server
 * slow, failing or disconnected through the backend's fields, and runs service coroutines to their
 * end with QCoro::waitFor. Where overlap matters, a task is started without waiting, held at the
 * backend, and released after a second call has run.
 */
#include "FolderBackend.h"
#include "LogText.h"
#include "TestHome.h"

#include "platform/UserDefaults.h"
#include "services/remote/RemoteFileService.h"

#include <QSignalSpy>
#include <QTemporaryDir>

namespace {

// Each path must begin with "/" because it is appended to the root without a separator. mkpath
// also makes missing parents, so "/srv/www/site" yields /srv and /srv/www too. A failed QVERIFY
// marks the test as failed but returns only from this helper, so the caller runs on.
void makeFolders(const QString &root, const QStringList &paths)
{
    for (const QString &path : paths)
        QVERIFY(QDir().mkpath(root + path));
}

// Leaves an empty file, truncating one that exists. QFile does not create parent folders, so the
// folder has to be made first.
void makeFile(const QString &path)
{
    QFile file(path);
    QVERIFY(file.open(QIODevice::WriteOnly));
}

// Keeps the order of the service's listing, so comparing two results checks order as well as
// content.
QStringList names(const RemoteFileService &service)
{
    QStringList list;
    for (const RemoteFileItem &item : service.items())
        list << item.name;
    return list;
}

}

// The remote pane model over a backend whose server is a real folder.
class TestRemoteFileService : public QObject
{
    Q_OBJECT

    QTemporaryDir m_server;
    // Shared with the services a test builds, and replaced by init(), so call records, failing
    // paths and delays set in one test do not reach the next.
    std::shared_ptr<FolderBackend> m_backend;

    std::shared_ptr<FolderBackend> backend() { return m_backend; }

private Q_SLOTS:
    // Qt Test calls this before each test function and, for data-driven tests, before each row.
    void init()
    {
        // This removes the root folder itself as well as its content; the mkpath calls that follow
        // bring it back.
        QVERIFY(QDir(m_server.path()).removeRecursively());
        makeFolders(m_server.path(), {QStringLiteral("/srv/www/site"), QStringLiteral("/home/me"), QStringLiteral("/tmp")});
        // The leading dot makes this the hidden entry that the hidden-files test looks for in
        // /srv.
        makeFile(m_server.path() + QStringLiteral("/srv/.env"));
        makeFile(m_server.path() + QStringLiteral("/srv/readme.txt"));
        // This capability lets the change-watching tests run;
        // theWatchEndsWithItsStreamOrWithoutTheCapability() builds a second backend with another
        // one for contrast.
        m_backend = std::make_shared<FolderBackend>(m_server.path(), RemoteCapability::googleDriveDesktopSession);
        // Settings are held outside the backend, so a new backend does not clear them. A path left
        // by an earlier test would turn a "nothing stored" case into a stored one. The keys end in
        // the connection id, so the backend must exist before they can be built, and all three
        // pane names used here are covered.
        UserDefaults::standard().remove(QStringLiteral("remotePath_left_") + m_backend->connectionId());
        UserDefaults::standard().remove(QStringLiteral("remotePath_right_") + m_backend->connectionId());
        UserDefaults::standard().remove(QStringLiteral("remotePath_single_") + m_backend->connectionId());
    }

    // Both panes use one connection id, so only the pane name within the key keeps the two
    // remembered folders apart.
    void eachPaneRemembersItsOwnLastFolder()
    {
        RemoteFileService left(m_backend, PanePosition::left);
        RemoteFileService right(m_backend, PanePosition::right);
        QVERIFY(QCoro::waitFor(left.loadDirectory(QStringLiteral("/srv"))));
        QVERIFY(QCoro::waitFor(right.loadDirectory(QStringLiteral("/tmp"))));
        const QString id = m_backend->connectionId();
        QCOMPARE(UserDefaults::standard().stringValue(QStringLiteral("remotePath_left_") + id), QStringLiteral("/srv"));
        QCOMPARE(UserDefaults::standard().stringValue(QStringLiteral("remotePath_right_") + id), QStringLiteral("/tmp"));
        QVERIFY(loggedText().contains(QStringLiteral("Setting changed: lastPath[left][Test Folder] = /srv")));
    }

    // Two panes share the backend, never a folder: what one lists last does
    // not move the other, and the other's commands stay in its own folder.
    void panesOnOneConnectionKeepTheirOwnFolders()
    {
        RemoteFileService left(m_backend, PanePosition::left);
        RemoteFileService right(m_backend, PanePosition::right);
        // The spy is set up before the first load, so the single signal expected further down is
        // the right pane's own move to /srv. A second one would mean that the left pane's listing
        // had moved it.
        QSignalSpy rightMoved(&right, &RemoteFileService::currentPathChanged);
        // The trailing slash is deliberate: the path must come back as "/srv", without it.
        QVERIFY(QCoro::waitFor(right.loadDirectory(QStringLiteral("/srv/"))));
        QVERIFY(QCoro::waitFor(left.loadDirectory(QStringLiteral("/tmp"))));
        // The backend's current path follows the latest listing from either pane. It now says /tmp
        // while the right pane still shows /srv, which is the mismatch the following steps rely
        // on.
        QCOMPARE(m_backend->currentPath(), QStringLiteral("/tmp"));
        QCOMPARE(right.currentPath(), QStringLiteral("/srv"));
        QCOMPARE(rightMoved.count(), 1);
        QCOMPARE(right.pathComponents(), QStringList{QStringLiteral("srv")});

        // The backend last listed /tmp, so a service that took its folder from there would create
        // /tmp/made instead of /srv/made.
        QCOMPARE(QCoro::waitFor(right.createFolder(QStringLiteral("made"))), QStringLiteral("made"));
        QVERIFY(QFileInfo(m_server.path() + QStringLiteral("/srv/made")).isDir());
        QVERIFY(right.itemNames().contains(QStringLiteral("made")));
        QVERIFY(left.items().isEmpty());

        // A folder other than the one shown (a sidebar row): the listing stays as it is.
        const QStringList shown = names(right);
        QCOMPARE(QCoro::waitFor(right.createFolder(QStringLiteral("deeper"), QStringLiteral("/srv/www"))),
                 QStringLiteral("deeper"));
        QVERIFY(QFileInfo(m_server.path() + QStringLiteral("/srv/www/deeper")).isDir());
        QCOMPARE(names(right), shown);
        QCOMPARE(right.currentPath(), QStringLiteral("/srv"));

        QCoro::waitFor(right.refresh());
        QCOMPARE(right.currentPath(), QStringLiteral("/srv"));
        // Moves the backend's path to /home just before the right pane goes up. The right pane
        // must still work out "/" from its own /srv.
        QVERIFY(QCoro::waitFor(left.loadDirectory(QStringLiteral("/home"))));
        QCoro::waitFor(right.goUp());
        QCOMPARE(right.currentPath(), QStringLiteral("/"));
        // Only goUp() added an entry. The earlier loadDirectory() calls list a folder without
        // recording a step, unlike navigateTo().
        QCOMPARE(right.backHistory(), QStringList{QStringLiteral("/srv")});
        QCOMPARE(left.currentPath(), QStringLiteral("/home"));
    }

    // "stored" is the remembered path, "requested" the one given to openPath() beforehand, and
    // "failing" the paths the backend refuses to list. "logLines" holds fragments that must occur
    // somewhere in the log, not whole lines.
    void firstListing_data()
    {
        QTest::addColumn<QString>("stored");
        QTest::addColumn<QString>("requested");
        QTest::addColumn<QStringList>("failing");
        QTest::addColumn<QString>("shown");
        QTest::addColumn<bool>("showsError");
        QTest::addColumn<QStringList>("logLines");
        QTest::newRow("nothing stored") << QString() << QString() << QStringList() << QStringLiteral("/") << false
                                        << QStringList{QStringLiteral("Restored lastPath[single][Test Folder] path=/")};
        QTest::newRow("stored folder") << QStringLiteral("/srv/www") << QString() << QStringList()
                                       << QStringLiteral("/srv/www") << false
                                       << QStringList{QStringLiteral("path=/srv/www")};
        QTest::newRow("stored folder gone")
            << QStringLiteral("/gone") << QString() << QStringList() << QStringLiteral("/") << false
            << QStringList{QStringLiteral("Failed to list remote directory /gone"),
                           QStringLiteral("Falling back to / for Test Folder")};
        // Here the parent, /gone, cannot be listed either, so its listing cannot show that the
        // child is missing; the pane must fall back to "/" all the same.
        QTest::newRow("stored folder's parent gone")
            << QStringLiteral("/gone/deeper") << QString() << QStringList() << QStringLiteral("/") << false
            << QStringList{QStringLiteral("Falling back to / for Test Folder")};
        // Both paths exist, so the result shows precedence and not a fallback. The log names the
        // source as "workspace" instead of "lastPath".
        QTest::newRow("workspace path wins") << QStringLiteral("/srv") << QStringLiteral("/home/me") << QStringList()
                                             << QStringLiteral("/home/me") << false
                                             << QStringList{QStringLiteral("Restored workspace[single][Test Folder] path=/home/me")};
        // With nothing stored the first listing is already "/", so falling back would only repeat
        // the failure. firstListing() checks that exactly one listing was made.
        QTest::newRow("root fails: no second try")
            << QString() << QString() << QStringList{QStringLiteral("/")} << QStringLiteral("/") << true
            << QStringList{QStringLiteral("Failed to list remote directory /")};
    }

    void firstListing()
    {
        QFETCH(QString, stored);
        QFETCH(QString, requested);
        QFETCH(QStringList, failing);
        QFETCH(QString, shown);
        QFETCH(bool, showsError);
        QFETCH(QStringList, logLines);
        RemoteFileService service(m_backend, PanePosition::single);
        // The key stays absent when the row stores nothing, so that row tests a missing setting
        // and not an empty one.
        if (!stored.isEmpty())
            UserDefaults::standard().setValue(service.lastPathKey(), stored);
        for (const QString &path : failing)
            m_backend->failPaths.insert(path);
        // Called before the first listing, openPath() only notes the request for
        // loadInitialDirectory() to use. In the rows without a request, value_or() lets a missing
        // value compare equal to the empty string.
        QCoro::waitFor(service.openPath(requested));
        QCOMPARE(service.requestedInitialPath().value_or(QString()), requested);

        QCoro::waitFor(service.loadInitialDirectory());
        QCOMPARE(m_backend->currentPath(), shown);
        QCOMPARE(service.error().has_value(), showsError);
        // Neither restoring a folder nor falling back to "/" counts as a step by the user, so
        // there must be nothing to go back to.
        QVERIFY(service.backHistory().isEmpty());
        QVERIFY(service.forwardHistory().isEmpty());
        const QString log = loggedText();
        for (const QString &line : logLines)
            QVERIFY2(log.contains(line), qPrintable(line));
        if (showsError)
            QCOMPARE(m_backend->listingCount(), 1);

        // Only the first call lists.
        const int listings = m_backend->listingCount();
        QCoro::waitFor(service.loadInitialDirectory());
        QCOMPARE(m_backend->listingCount(), listings);
    }

    // A remembered folder that is still there but does not list (a server
    // too slow for the time limit, a folder it refuses) keeps the user's
    // place: the error stays shown, "/" is never listed, and Try Again lists
    // that folder.
    void firstListingKeepsAFolderThatIsThere_data()
    {
        QTest::addColumn<bool>("slow");
        QTest::addColumn<QString>("error");
        QTest::newRow("server too slow") << true << QStringLiteral("The server did not answer within 1 second.");
        QTest::newRow("folder refused") << false << QStringLiteral("Permission denied: /srv/www");
    }

    void firstListingKeepsAFolderThatIsThere()
    {
        QFETCH(bool, slow);
        QFETCH(QString, error);
        RemoteFileService service(m_backend, PanePosition::single);
        UserDefaults::standard().setValue(service.lastPathKey(), QStringLiteral("/srv/www"));
        if (slow) {
            // The 400 ms delay exceeds the 100 ms limit, so the listing is given up while the
            // server call is still running. The expected message says "1 second" although the
            // limit is a tenth of that: the text never shows less than a whole second here.
            service.setTimeouts(std::chrono::milliseconds(100), std::chrono::milliseconds(100));
            m_backend->listingDelay = std::chrono::milliseconds(400);
        } else {
            m_backend->failPaths.insert(QStringLiteral("/srv/www"));
        }
        // The log may already hold "Falling back" lines from rows of firstListing(), so only text
        // added after this point is searched.
        const qsizetype logged = loggedText().size();
        QCoro::waitFor(service.loadInitialDirectory());
        QCOMPARE(service.error(), std::optional<QString>(error));
        // This looks for a whole entry equal to "list /". A recorded "list /srv/www" does not
        // match it.
        QVERIFY(!m_backend->calls.contains(QStringLiteral("list /")));
        QVERIFY(!loggedText().mid(logged).contains(QStringLiteral("Falling back")));
        // Nothing has been listed successfully, yet the service must still name the remembered
        // folder as the one to list and leave the stored setting alone. The refresh() below
        // depends on this.
        QCOMPARE(service.folderToList(), QStringLiteral("/srv/www"));
        QCOMPARE(UserDefaults::standard().stringValue(service.lastPathKey()), QStringLiteral("/srv/www"));

        // The server must be healthy and the limits back to their defaults before refresh(), or
        // the second try would fail for the same reason as the first.
        m_backend->listingDelay = std::chrono::milliseconds(0);
        m_backend->failPaths.clear();
        service.setTimeouts(RemoteFileService::defaultListingTimeout, RemoteFileService::defaultReconnectTimeout);
        QCoro::waitFor(service.refresh());
        QVERIFY(!service.error());
        QCOMPARE(service.currentPath(), QStringLiteral("/srv/www"));
        QCOMPARE(names(service), QStringList{QStringLiteral("site")});
        // The abandoned listing still finishes; let it, so nothing is left suspended at exit.
        QTRY_COMPARE(m_backend->callsUnderway(), 0);
    }

    // A remembered folder found gone while the user opened another one: the
    // user's folder stands, is remembered, and keeps the history its move
    // made; nothing falls back to "/". The server either says the folder is
    // not found, while the user moves during that listing, or fails it
    // without saying why, and the user moves while its parent's listing
    // tells whether it is gone.
    void aFolderOpenedWhileTheFirstListingFailsStands_data()
    {
        QTest::addColumn<bool>("saysNotFound");
        QTest::newRow("not found") << true;
        QTest::newRow("judged from the parent") << false;
    }

    void aFolderOpenedWhileTheFirstListingFailsStands()
    {
        QFETCH(bool, saysNotFound);
        RemoteFileService service(m_backend, PanePosition::single);
        UserDefaults::standard().setValue(service.lastPathKey(), QStringLiteral("/srv/gone"));
        // /srv/gone is never created. In the first case its own listing is held, and after release
        // it reports the folder as not found. In the second it fails at once without a reason, so
        // the service goes on to list the parent /srv, and that listing is held instead.
        if (saysNotFound) {
            m_backend->heldPath = QStringLiteral("/srv/gone");
        } else {
            m_backend->failPaths.insert(QStringLiteral("/srv/gone"));
            m_backend->heldPath = QStringLiteral("/srv");
        }
        const qsizetype logged = loggedText().size();
        // The task is kept and not waited for, because it cannot end until the held listing is
        // released below.
        QCoro::Task<> first = service.loadInitialDirectory();
        // Navigating before the listing has reached the hold would test a different order, so wait
        // until exactly one call is held.
        QTRY_COMPARE(m_backend->held->waiting(), 1);
        QCoro::waitFor(service.navigateTo(QStringLiteral("/tmp")));
        QCOMPARE(service.currentPath(), QStringLiteral("/tmp"));
        m_backend->held->release();
        QCoro::waitFor(std::move(first));
        QTRY_COMPARE(m_backend->callsUnderway(), 0);
        QCOMPARE(service.currentPath(), QStringLiteral("/tmp"));
        QCOMPARE(m_backend->currentPath(), QStringLiteral("/tmp"));
        QVERIFY(!service.error());
        QCOMPARE(UserDefaults::standard().stringValue(service.lastPathKey()), QStringLiteral("/tmp"));
        // No listing had finished when the user moved, so the pane was still at "/" and that is
        // the one entry the move left behind.
        QCOMPARE(service.backHistory(), QStringList{QStringLiteral("/")});
        QVERIFY(!m_backend->calls.contains(QStringLiteral("list /")));
        QVERIFY(!loggedText().mid(logged).contains(QStringLiteral("Falling back")));
    }

    // Quick steps through the history on a slow server go on from one
    // another, as if each had ended: two Backs from /C land on /B with /A
    // and /C ahead. Steps a move overtakes, or whose listing fails, leave
    // the history as it was.
    void quickStepsGoOnFromOneAnother()
    {
        makeFolders(m_server.path(), {QStringLiteral("/X"), QStringLiteral("/B"), QStringLiteral("/A"), QStringLiteral("/C")});
        RemoteFileService service(m_backend, PanePosition::left);
        // Each move puts the folder being left at the end of the back history: "/" to /X to /B to
        // /A to /C leaves "/", /X, /B, /A.
        for (const char *folder : {"/X", "/B", "/A", "/C"})
            QCoro::waitFor(service.navigateTo(QString::fromLatin1(folder)));
        const QStringList back{"/", "/X", "/B", "/A"};
        QCOMPARE(service.backHistory(), back);

        // The first Back, from /C to /A, is held at the server. The second must start from /A as
        // if it had been reached, and so goes to /B.
        m_backend->heldPath = QStringLiteral("/A");
        QCoro::Task<> first = service.goBack();
        QTRY_COMPARE(m_backend->held->waiting(), 1);
        QCoro::waitFor(service.goBack());
        QCOMPARE(service.currentPath(), QStringLiteral("/B"));
        // The listing of /A now arrives late. It must not replace /B, which the pane already
        // shows.
        m_backend->held->release();
        QCoro::waitFor(std::move(first));
        QCOMPARE(service.currentPath(), QStringLiteral("/B"));
        QCOMPARE(service.backHistory(), (QStringList{"/", "/X"}));
        // The next folder ahead is the last entry, so Forward visits /A first and then /C, which
        // restores the original history.
        QCOMPARE(service.forwardHistory(), (QStringList{"/C", "/A"}));
        QCoro::waitFor(service.goForward());
        QCOMPARE(service.currentPath(), QStringLiteral("/A"));
        QCoro::waitFor(service.goForward());
        QCOMPARE(service.currentPath(), QStringLiteral("/C"));
        QCOMPARE(service.backHistory(), back);
        QVERIFY(service.forwardHistory().isEmpty());

        // A Back overtaken by a folder the user opened: that move alone counts.
        m_backend->heldPath = QStringLiteral("/A");
        // A new HeldCalls for this round, so waiting() counts only the calls held from here on.
        m_backend->held = std::make_shared<HeldCalls>();
        QCoro::Task<> overtaken = service.goBack();
        QTRY_COMPARE(m_backend->held->waiting(), 1);
        QCoro::waitFor(service.navigateTo(QStringLiteral("/tmp")));
        m_backend->held->release();
        QCoro::waitFor(std::move(overtaken));
        QCOMPARE(service.currentPath(), QStringLiteral("/tmp"));
        // The move is recorded as leaving /C, the folder still shown, and not /A, which the held
        // Back never reached.
        QCOMPARE(service.backHistory(), back + QStringList{"/C"});
        QVERIFY(service.forwardHistory().isEmpty());

        // Two Backs, the second to a folder gone from the server: neither was taken.
        QVERIFY(QDir(m_server.path() + QStringLiteral("/A")).removeRecursively());
        // The pane is at /tmp with /A and /C last in its back history. The first Back asks for /C
        // and is held; the second goes on to /A, which was just deleted, and fails. When /C
        // answers after that, the pane must stay at /tmp with its history whole.
        m_backend->heldPath = QStringLiteral("/C");
        m_backend->held = std::make_shared<HeldCalls>();
        QCoro::Task<> held = service.goBack();
        QTRY_COMPARE(m_backend->held->waiting(), 1);
        QCoro::waitFor(service.goBack());
        QVERIFY(service.error());
        m_backend->held->release();
        QCoro::waitFor(std::move(held));
        QCOMPARE(service.currentPath(), QStringLiteral("/tmp"));
        QCOMPARE(service.backHistory(), back + QStringList{"/C"});
        QVERIFY(service.forwardHistory().isEmpty());
        QTRY_COMPARE(m_backend->callsUnderway(), 0);
    }

    void firstListingWaitsForAConnection()
    {
        RemoteFileService service(m_backend, PanePosition::left);
        // Disconnected, loadInitialDirectory() must return without listing and without marking the
        // first listing as done, so that a later call can still do it.
        m_backend->setConnected(false);
        QCoro::waitFor(service.loadInitialDirectory());
        QCOMPARE(m_backend->listingCount(), 0);
        QVERIFY(!service.didLoadInitialDirectory());
        // Reconnecting lists the current folder but leaves the first listing to come.
        QCoro::waitFor(service.reconnect());
        QCOMPARE(m_backend->listingCount(), 1);
        QVERIFY(!service.didLoadInitialDirectory());
        // The reconnect has already listed a folder, but the first listing is still to come, so
        // the path is noted as a request and opened by the next loadInitialDirectory().
        QCoro::waitFor(service.openPath(QStringLiteral("/tmp")));
        QCOMPARE(service.requestedInitialPath(), std::optional(QStringLiteral("/tmp")));
        QCoro::waitFor(service.loadInitialDirectory());
        QCOMPARE(m_backend->currentPath(), QStringLiteral("/tmp"));
    }

    void historyFollowsNavigation()
    {
        RemoteFileService service(m_backend, PanePosition::left);
        QCoro::waitFor(service.loadInitialDirectory());
        QVERIFY(service.pathComponents().isEmpty());
        // At "/" there is nowhere to go up to, so the listing count stays at the one made by the
        // first listing.
        QCoro::waitFor(service.goUp());
        QCOMPARE(m_backend->listingCount(), 1);

        QCoro::waitFor(service.navigateTo(QStringLiteral("/srv/www/site")));
        QCOMPARE(service.pathComponents(), QStringList({QStringLiteral("srv"), QStringLiteral("www"), QStringLiteral("site")}));
        // Index 0 is "srv", the first component below the root, so this opens /srv.
        QCoro::waitFor(service.navigateToComponent(0));
        QCOMPARE(m_backend->currentPath(), QStringLiteral("/srv"));
        // At /srv there is only one component, so index 5 is out of range and must change nothing.
        QCoro::waitFor(service.navigateToComponent(5));
        QCOMPARE(m_backend->currentPath(), QStringLiteral("/srv"));
        QCoro::waitFor(service.goUp());
        QCOMPARE(m_backend->currentPath(), QStringLiteral("/"));
        // One entry for each folder left: "/" on opening site, site on the jump to /srv, and /srv
        // on going up to "/".
        QCOMPARE(service.backHistory(), QStringList({QStringLiteral("/"), QStringLiteral("/srv/www/site"), QStringLiteral("/srv")}));

        // From "/" the two Backs visit /srv and then site, and each adds the folder it left to the
        // forward history.
        QCoro::waitFor(service.goBack());
        QCoro::waitFor(service.goBack());
        QCOMPARE(m_backend->currentPath(), QStringLiteral("/srv/www/site"));
        QCOMPARE(service.forwardHistory(), QStringList({QStringLiteral("/"), QStringLiteral("/srv")}));
        QCoro::waitFor(service.goForward());
        QCOMPARE(m_backend->currentPath(), QStringLiteral("/srv"));

        // Going back to a folder deleted on the server shows the error and keeps the entry for another try.
        QVERIFY(QDir(m_server.path() + QStringLiteral("/srv/www")).removeRecursively());
        QCoro::waitFor(service.goBack());
        QVERIFY(service.error().has_value());
        QVERIFY(service.items().isEmpty());
        QCOMPARE(service.backHistory().last(), QStringLiteral("/srv/www/site"));

        // Opening a folder empties the forward history.
        QCoro::waitFor(service.navigateToComponent(-1));
        QVERIFY(service.forwardHistory().isEmpty());
        RemoteFileItem file;
        file.path = QStringLiteral("/srv/readme.txt");
        // The item is a file, so openFolder() must leave the pane at "/".
        QCoro::waitFor(service.openFolder(file));
        QCOMPARE(m_backend->currentPath(), QStringLiteral("/"));
    }

    // The 52 moves leave 52 folders: "/" and /many/0 to /many/50, with /many/51 being shown.
    // Keeping 50 drops the two oldest, "/" and /many/0, so the history starts at /many/1.
    void historyKeepsTheLastFifty()
    {
        for (int i = 0; i < 52; ++i)
            makeFolders(m_server.path(), {QStringLiteral("/many/%1").arg(i)});
        RemoteFileService service(m_backend, PanePosition::left);
        for (int i = 0; i < 52; ++i)
            QCoro::waitFor(service.navigateTo(QStringLiteral("/many/%1").arg(i)));
        QCOMPARE(service.backHistory().size(), 50);
        QCOMPARE(service.backHistory().first(), QStringLiteral("/many/1"));
        QCOMPARE(service.backHistory().last(), QStringLiteral("/many/50"));
    }

    // A failed typed path reports through the returned false alone. This differs from goBack() to
    // a deleted folder, which shows an error and empties the listing.
    void aTypedPathThatFailsChangesNothing()
    {
        RemoteFileService service(m_backend, PanePosition::left);
        QCoro::waitFor(service.navigateTo(QStringLiteral("/srv")));
        const QList<RemoteFileItem> shown = service.items();
        const QStringList back = service.backHistory();
        QVERIFY(!QCoro::waitFor(service.openTypedPath(QStringLiteral("/nowhere"))));
        QCOMPARE(service.items(), shown);
        QCOMPARE(service.backHistory(), back);
        QVERIFY(!service.error());
        QVERIFY(!service.isLoading());
        // One reading of what was typed, which another may follow: no error yet.
        const QStringList lines = loggedText().split(u'\n').filter(QStringLiteral("Typed remote path could not be opened: /nowhere"));
        QCOMPARE(lines.size(), 1);
        QVERIFY2(lines.first().contains(QStringLiteral("[INFO]")), qPrintable(lines.first()));

        QVERIFY(QCoro::waitFor(service.openTypedPath(QStringLiteral("/home/me"))));
        QCOMPARE(service.backHistory().last(), QStringLiteral("/srv"));
        QCOMPARE(UserDefaults::standard().stringValue(service.lastPathKey()), QStringLiteral("/home/me"));
    }

    void hiddenFilesListAgainOnlyOnAChange()
    {
        RemoteFileService service(m_backend, PanePosition::left);
        QCoro::waitFor(service.navigateTo(QStringLiteral("/srv")));
        QVERIFY(!names(service).contains(QStringLiteral(".env")));
        const int before = m_backend->listingCount();
        service.setShowHiddenFiles(true);
        // setShowHiddenFiles() is not awaited here, so the new listing is polled for.
        QTRY_VERIFY(names(service).contains(QStringLiteral(".env")));
        service.setShowHiddenFiles(true);
        // Leaves time for a wrongly started second listing to reach the backend before the count
        // is checked.
        QTest::qWait(20);
        QCOMPARE(m_backend->listingCount(), before + 1);
    }

    void changeEventsReloadOncePerBurst()
    {
        RemoteFileService service(m_backend, PanePosition::left);
        QCoro::waitFor(service.navigateTo(QStringLiteral("/srv")));
        QSignalSpy itemsChanged(&service, &RemoteFileService::itemsChanged);
        // The watch is started after /srv is shown, and its task is kept so that the end of the
        // test can see it finish.
        auto watch = service.watchChanges();
        const int before = m_backend->listingCount();

        // Nothing changed on the server: a reload publishes nothing.
        m_backend->emitChange();
        QTRY_COMPARE(m_backend->listingCount(), before + 1);
        QCOMPARE(itemsChanged.size(), 0);

        // Ten files and ten events in quick succession must lead to one reload that sees all ten
        // files. Together with the reload above that makes before + 2 listings, but only one
        // itemsChanged, since the first reload found nothing new.
        for (int i = 0; i < 10; ++i) {
            makeFile(m_server.path() + QStringLiteral("/srv/new-%1").arg(i));
            m_backend->emitChange();
        }
        QTRY_VERIFY(names(service).contains(QStringLiteral("new-9")));
        // Waiting twice the settle time gives a surplus reload the chance to show up in the count.
        QTest::qWait(int(RemoteFileService::changeSettleTime.count()) * 2);
        QCOMPARE(m_backend->listingCount(), before + 2);
        QCOMPARE(itemsChanged.size(), 1);

        // After the pane moved on, the next event ends the watch without listing.
        QCoro::waitFor(service.navigateTo(QStringLiteral("/tmp")));
        const int afterMove = m_backend->listingCount();
        m_backend->emitChange();
        QTRY_VERIFY(watch.isReady());
        QTest::qWait(int(RemoteFileService::changeSettleTime.count()) * 2);
        QCOMPARE(m_backend->listingCount(), afterMove);
    }

    void theWatchEndsWithItsStreamOrWithoutTheCapability()
    {
        RemoteFileService service(m_backend, PanePosition::left);
        auto watch = service.watchChanges();
        m_backend->endChanges();
        QTRY_VERIFY(watch.isReady());

        auto plain = std::make_shared<FolderBackend>(m_server.path(), RemoteCapability::sftpSession);
        RemoteFileService sftp(plain, PanePosition::left);
        // The task must be finished as soon as it is returned: without the capability there is no
        // stream to wait for.
        QVERIFY(sftp.watchChanges().isReady());
    }

    void reconnectListsAgainOrKeepsItsError()
    {
        RemoteFileService service(m_backend, PanePosition::left);
        QCoro::waitFor(service.navigateTo(QStringLiteral("/srv")));
        m_backend->setConnected(false);
        m_backend->failReconnect = true;
        const int before = m_backend->listingCount();
        // Started without waiting, so that the reconnecting state and the second, overlapping call
        // can be observed while it runs.
        auto first = service.reconnect();
        QVERIFY(service.isReconnecting());
        QCoro::waitFor(service.reconnect()); // ignored while one runs
        QCoro::waitFor(std::move(first));
        QCOMPARE(m_backend->calls.filter(QStringLiteral("reconnect")).size(), 1);
        QCOMPARE(service.reconnectError(), std::optional(QStringLiteral("The server refused the connection.")));
        QVERIFY(!service.isReconnecting());
        // A failed reconnect must not go on to list the folder; only the successful one below adds
        // a listing, and it lists /srv again.
        QCOMPARE(m_backend->listingCount(), before);
        QVERIFY(loggedText().contains(QStringLiteral("Reconnect to Test Folder failed: The server refused the connection.")));

        m_backend->failReconnect = false;
        QCoro::waitFor(service.reconnect());
        QVERIFY(!service.reconnectError());
        QVERIFY(m_backend->isConnected());
        QCOMPARE(m_backend->listingCount(), before + 1);
        QCOMPARE(m_backend->currentPath(), QStringLiteral("/srv"));
    }

    void aServerThatNeverAnswersEndsWithAClearError()
    {
        RemoteFileService service(m_backend, PanePosition::left);
        // The first load runs with the default limits, so the pane has a working folder before the
        // server turns slow.
        QVERIFY(QCoro::waitFor(service.loadDirectory(QStringLiteral("/srv"))));
        service.setTimeouts(std::chrono::milliseconds(100), std::chrono::milliseconds(100));
        m_backend->listingDelay = std::chrono::milliseconds(500);
        QVERIFY(!QCoro::waitFor(service.loadDirectory(QStringLiteral("/tmp"))));
        QVERIFY(!service.isLoading());
        QCOMPARE(service.error(), std::optional<QString>(QStringLiteral("The server did not answer within 1 second.")));

        // The listing delay is cleared so that only the reconnect is slow, and the second timeout
        // can come from nothing else.
        m_backend->listingDelay = std::chrono::milliseconds(0);
        m_backend->setConnected(false);
        m_backend->reconnectDelay = std::chrono::milliseconds(500);
        QCoro::waitFor(service.reconnect());
        QVERIFY(!service.isReconnecting());
        QCOMPARE(service.reconnectError(),
                 std::optional<QString>(QStringLiteral("The server did not answer within 1 second.")));
        // The abandoned server calls still finish; let them, so nothing is left suspended at exit.
        QTRY_COMPARE(m_backend->callsUnderway(), 0);
    }
};

CORVANTHEL_TEST_MAIN_CORE(TestRemoteFileService)
#include "tst_remote_file_service.moc"
