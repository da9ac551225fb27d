/*
 * Drives a real WorkspaceController over temporary folders, its own settings domain and a store
 * file, and checks that saving, updating, renaming, deleting and loading workspaces leave the
 * right state behind. A test builds a Window, which acts as the controller's host, changes panes
 * or settings, calls the controller and then looks at the result through the panes, settings,
 * toasts, alerts, log and store. Panes supply folders, modes and connections, while the view mode,
 * split ratio and panel flags travel through the settings. What must survive on disk is read back
 * through a second container, so records still in memory cannot hide a missing write. The later
 * tests turn live windows and records into preview snapshots and check the names shown for their
 * panes.
 */
#include "FolderBackend.h"
#include "LogText.h"
#include "RawFiles.h"
#include "ScriptedAlertPresenter.h"
#include "TestHome.h"

#include "models/ModelContainer.h"
#include "models/ModelContext.h"
#include "models/Workspace.h"
#include "services/local/FileCopier.h"
#include "platform/NativePath.h"
#include "platform/StoredPath.h"
#include "platform/UserDefaults.h"
#include "services/local/LocalFileService.h"
#include "services/pane/BrowserPaneState.h"
#include "services/remote/RemoteFileService.h"
#include "services/transfers/ToastCenter.h"
#include "services/workspaces/WorkspaceController.h"
#include "services/workspaces/WorkspaceSnapshot.h"

#include <QDir>
#include <QGuiApplication>
#include <QScopeGuard>
#include <QSignalSpy>
#include <QStorageInfo>
#include <QTemporaryDir>

#include <cmath>
#include <limits>
#include <memory>
#include <unistd.h>
#include <sys/stat.h>

namespace {

// Numbers the settings domains: the first Window gets workspaces-test-1, the next
// workspaces-test-2. Values that one test or data row sets therefore do not reach the next one in
// the same run.
int fixtureCount = 0;

// A main window as the controller sees it: three local panes over real
// folders, its own settings domain and toast centre, and a store file.
struct Window final : WorkspaceController::Host
{
    // Member order matters, because members are destroyed in reverse. The controller goes before
    // the panes, container, toasts and settings it works on, and this folder goes last, so the
    // store file and the listed folders outlive everything that uses them.
    QTemporaryDir root{TestHome::path() + QStringLiteral("/workspaces-XXXXXX")};
    std::unique_ptr<UserDefaults> defaults;
    ToastCenter toasts;
    std::unique_ptr<ModelContainer> container;
    std::unique_ptr<BrowserPaneState> single;
    std::unique_ptr<BrowserPaneState> left;
    std::unique_ptr<BrowserPaneState> right;
    std::unique_ptr<WorkspaceController> controller;
    // A plain object stands in for the main window. Only its address counts: the failure test
    // checks that the alert was raised for it.
    QObject window;

    // The order is fixed: the folders must exist before the container opens its file in "store"
    // and before the panes point at theirs, and the controller comes last because it takes
    // references to the rest.
    Window()
    {
        // mkpath creates missing parents too, so the last entry makes remote, remote/srv and
        // remote/srv/data. A FolderBackend over "remote" can then serve the path /srv/data.
        for (const char *folder : {"a", "b", "c", "store", "remote/srv/data"})
            QDir(root.path()).mkpath(QString::fromLatin1(folder));
        // The counter is raised before use, so no two windows of one run share a domain.
        defaults = std::make_unique<UserDefaults>(QStringLiteral("workspaces-test-%1").arg(++fixtureCount));
        container = std::make_unique<ModelContainer>(storePath());
        single = makePane(PanePosition::single, folder("a"));
        left = makePane(PanePosition::left, folder("b"));
        right = makePane(PanePosition::right, folder("c"));
        controller = std::make_unique<WorkspaceController>(*this, context(), *defaults, toasts);
    }
    ~Window() override
    {
        // Let every listing the panes started end before the panes go.
        const bool settled = QTest::qWaitFor(
            [this] {
                // The condition is tried again while qWaitFor runs the event loop, which the
                // asynchronous listings need in order to finish. All three panes have to be idle,
                // including the ones a test never touched.
                return !single->localFileService().isLoading() && !left->localFileService().isLoading()
                    && !right->localFileService().isLoading();
            },
            TestWaits::limit);
        // A timeout only prints a warning, so the rest of the teardown still runs.
        if (!settled)
            qWarning("a pane was still listing its folder when the window went");
    }

    static std::unique_ptr<BrowserPaneState> makePane(PanePosition slot, const QString &folder)
    {
        return std::make_unique<BrowserPaneState>(slot, new LocalFileService(folder), BrowseMode::local);
    }

    BrowserPaneState *pane(PanePosition slot) const override
    {
        // There is no default case, so a compiler with switch warnings on can point here when a
        // position is added. The return after the switch covers values outside the enumeration.
        switch (slot) {
        case PanePosition::single:
            return single.get();
        case PanePosition::left:
            return left.get();
        case PanePosition::right:
            return right.get();
        }
        return nullptr;
    }
    // The host interface wants a mutable pointer from a const method, hence the cast on the
    // address of the member.
    QObject *alertWindow() const override { return const_cast<QObject *>(&window); }

    QString folder(const char *name) const { return root.path() + QLatin1Char('/') + QString::fromLatin1(name); }
    QString storePath() const { return folder("store") + QStringLiteral("/default.store"); }
    ModelContext &context() { return container->mainContext(); }
    // The pointers come from the window's own context, so they can be compared by address with
    // what saveWorkspace returned. Records seen in onDisk are other objects and have to be matched
    // by id or content.
    QList<Workspace *> stored() { return context().fetch<Workspace>(); }

    // The records as a fresh container reads them from disk.
    template <typename Check>
    void onDisk(Check check)
    {
        // Only what was really saved is visible here, since the second container shares nothing
        // but the file with the window's context. It closes when this method returns, so check has
        // to finish its comparisons inside the call and keep none of the pointers. A failed
        // QCOMPARE in check leaves just the lambda; the test is marked as failed but runs on.
        ModelContainer reopened(storePath());
        check(reopened.mainContext().fetch<Workspace>());
    }
};

LocalFileService &local(BrowserPaneState *pane)
{
    return pane->localFileService();
}

}

// Qt Test runs the private slots as tests. A slot ending in _data fills the table for the slot of
// the same name, which then runs once per row, and since each run builds its own Window, rows do
// not influence each other.
class WorkspaceControllerTest : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void savingCapturesTheWholeWindowIntoTheStore()
    {
        Window w;
        // These values are not properties of the panes: the controller reads them from the
        // settings when it captures the window, with one key per pane for the tree and the details
        // panel.
        w.defaults->setValue(QStringLiteral("viewMode"), QStringLiteral("singlePane"));
        w.defaults->setValue(QStringLiteral("splitRatio"), 0.3);
        w.defaults->setValue(QStringLiteral("showFolderTree.left"), true);
        w.defaults->setValue(QStringLiteral("showDetailsPanel.right"), true);
        w.right->localFileService().showRecents();
        // A remote pane on a live session: its path comes through its service, its id through its backend.
        auto backend = std::make_shared<FolderBackend>(w.folder("remote"));
        auto service = std::make_shared<RemoteFileService>(backend, PanePosition::single);
        // The listing has to end before the save, because the path expected in the record is the
        // folder this service has reached.
        QVERIFY(QCoro::waitFor(service->loadDirectory(QStringLiteral("/srv/data"))));
        w.single->setBrowseMode(BrowseMode::remote);
        w.single->setCurrentBackend(backend);
        w.single->setRemoteFileService(service);

        Workspace *saved = w.controller->saveWorkspace(QStringLiteral("Work"));
        QVERIFY(saved);
        QVERIFY(loggedText().contains(QStringLiteral("Saved workspace: Work (split 0.3)")));
        // Saving a new workspace is reported in the log alone; the toast belongs to updating and
        // renaming.
        QVERIFY(w.toasts.message() == std::nullopt);

        w.onDisk([&](const QList<Workspace *> &records) {
            QCOMPARE(records.size(), 1);
            const Workspace &r = *records.first();
            QCOMPARE(r.name(), QStringLiteral("Work"));
            QCOMPARE(r.viewModeRaw(), QStringLiteral("singlePane"));
            QCOMPARE(r.splitRatio(), 0.3);
            QCOMPARE(r.singleModeRaw(), QStringLiteral("remote"));
            QCOMPARE(r.singlePath(), QStringLiteral("/srv/data"));
            QCOMPARE(r.singleConnectionUUID(), QString::fromLatin1(FolderBackend::defaultConnectionId));
            // Hidden panes are captured too.
            QCOMPARE(r.leftModeRaw(), QStringLiteral("local"));
            QCOMPARE(r.leftPath(), w.folder("b"));
            QCOMPARE(r.leftConnectionUUID(), QString());
            // The right pane shows Recents, yet its folder is recorded next to the flag, so
            // loading can restore both.
            QCOMPARE(r.rightPath(), w.folder("c"));
            QVERIFY(r.rightRecents());
            QVERIFY(!r.leftRecents());
            QVERIFY(r.leftTree());
            QVERIFY(!r.leftDetails());
            QVERIFY(r.rightDetails());
            // Nothing ever set this key, which shows that a missing setting is captured as off.
            QVERIFY(!r.singleTree());
        });
    }

    // A save by a name that is already there, in any letter case, rewrites
    // that workspace; with two names differing only in case it is always the
    // older one, whatever order the store keeps them in.
    void savingByAnExistingNameUpdatesTheOlderMatch_data()
    {
        // The insertion order varies independently of the creation dates, so a lookup that merely
        // took the first match would fail one of the rows. The typed names also differ in case:
        // "work" equals the newer record letter for letter and must still pick the older "Work".
        QTest::addColumn<bool>("olderStoredFirst");
        QTest::addColumn<QString>("typed");
        QTest::newRow("older stored first") << true << QStringLiteral("work");
        QTest::newRow("newer stored first") << false << QStringLiteral("WORK");
    }
    void savingByAnExistingNameUpdatesTheOlderMatch()
    {
        QFETCH(bool, olderStoredFirst);
        QFETCH(QString, typed);
        Window w;
        const QDateTime older = QDateTime::currentDateTimeUtc().addDays(-2);
        // Both dates are set by hand so that the two records are exactly 60 seconds apart and lie
        // two days back, well before any time the save can stamp.
        const auto add = [&](const QString &name, const QDateTime &created) {
            auto record = std::make_unique<Workspace>(name);
            record->setCreatedAt(created);
            record->setUpdatedAt(created);
            return w.context().insert(std::move(record));
        };
        Workspace *first = nullptr;
        if (olderStoredFirst) {
            first = add(QStringLiteral("Work"), older);
            add(QStringLiteral("work"), older.addSecs(60));
        } else {
            add(QStringLiteral("work"), older.addSecs(60));
            first = add(QStringLiteral("Work"), older);
        }
        w.context().save();
        // Kept because the reopened container returns different objects, so the pointer cannot
        // identify the record there.
        const QString firstId = first->id();

        // The changed ratio marks the record that gets rewritten; the other one must keep the
        // default of 0.5.
        w.defaults->setValue(QStringLiteral("splitRatio"), 0.7);
        QCOMPARE(w.controller->saveWorkspace(typed), first);
        QCOMPARE(w.stored().size(), 2);
        w.onDisk([&](const QList<Workspace *> &records) {
            for (const Workspace *r : records) {
                const bool target = r->id() == firstId;
                // The target stays "Work" although "work" or "WORK" was typed: saving over a match
                // replaces the captured state but neither the name nor the creation date.
                QCOMPARE(r->name(), target ? QStringLiteral("Work") : QStringLiteral("work"));
                QCOMPARE(r->createdAt(), target ? older : older.addSecs(60));
                QCOMPARE(r->splitRatio(), target ? 0.7 : 0.5);
                // Comparing two booleans checks both directions. The rewritten record carries the
                // time of this run, later than older plus 60 seconds, so both sides are true. The
                // other still has exactly older plus 60 seconds, so both are false.
                QVERIFY(target == (r->updatedAt() > older.addSecs(60)));
            }
        });
        // A name that matches nothing adds a workspace.
        QVERIFY(w.controller->saveWorkspace(QStringLiteral("Work 2")) != first);
        QCOMPARE(w.stored().size(), 3);
    }

    void updateRenameAndDeleteReachTheStore()
    {
        Window w;
        Workspace *record = w.controller->saveWorkspace(QStringLiteral("Work"));
        QVERIFY(record);
        const QDateTime created = record->createdAt();
        const QDateTime firstUpdate = record->updatedAt();

        // QDateTime counts in milliseconds, so without a pause the update could carry the same
        // time as the first save and the strict comparison further down would fail.
        QTest::qWait(5);
        w.defaults->setValue(QStringLiteral("viewMode"), QStringLiteral("singlePane"));
        QVERIFY(w.controller->updateWorkspace(record));
        QCOMPARE(w.toasts.message().value_or(QString()), QStringLiteral("Workspace \u201CWork\u201D saved"));
        QVERIFY(loggedText().contains(QStringLiteral("Updated workspace: Work")));

        // A marker toast that lasts ten seconds, longer than the next steps need. If it is still
        // there after a rename, that rename showed nothing.
        w.toasts.show(QStringLiteral("-"), std::chrono::milliseconds(10'000));
        QVERIFY(w.controller->renameWorkspace(record, QStringLiteral("Work")));
        QCOMPARE(w.toasts.message().value_or(QString()), QStringLiteral("-")); // the same name does nothing at all
        // A change of letter case alone is a real rename, although saving treats the two spellings
        // as one name.
        QVERIFY(w.controller->renameWorkspace(record, QStringLiteral("work")));
        QCOMPARE(w.toasts.message().value_or(QString()), QStringLiteral("Workspace renamed to \u201Cwork\u201D"));
        QVERIFY(loggedText().contains(QStringLiteral("Renamed workspace: Work \u2192 work")));

        w.onDisk([&](const QList<Workspace *> &records) {
            QCOMPARE(records.size(), 1);
            QCOMPARE(records.first()->name(), QStringLiteral("work"));
            QCOMPARE(records.first()->viewModeRaw(), QStringLiteral("singlePane"));
            QCOMPARE(records.first()->createdAt(), created);
            QVERIFY(records.first()->updatedAt() > firstUpdate);
        });

        // Names are data to the store, never part of a statement.
        const QString hostile = QStringLiteral("x'); DROP TABLE \"Workspace\"; --");
        // The name holds a quote, a semicolon and a comment mark. It has to come back from the
        // file unchanged, and the save below, typed in other letter case, has to find this same
        // record instead of adding a second one.
        QVERIFY(w.controller->renameWorkspace(record, hostile));
        QVERIFY(w.controller->saveWorkspace(QStringLiteral("X'); drop table \"workspace\"; --")) == record);
        w.onDisk([&](const QList<Workspace *> &records) {
            QCOMPARE(records.size(), 1);
            QCOMPARE(records.first()->name(), hostile);
        });
        // Puts the short name back, because the log line expected after the deletion contains it.
        QVERIFY(w.controller->renameWorkspace(record, QStringLiteral("work")));

        QVERIFY(w.controller->deleteWorkspace(record));
        QVERIFY(loggedText().contains(QStringLiteral("Deleted workspace: work")));
        QVERIFY(w.stored().isEmpty());
        w.onDisk([](const QList<Workspace *> &records) { QVERIFY(records.isEmpty()); });
    }

    void loadingRestoresFoldersRecentsSettingsAndLayout()
    {
        Window w;
        // Each pane gets a folder other than the one it is in: single goes from a to c, left from
        // b to a, right from c to b. A pane that was skipped would therefore show up in the
        // checks.
        auto *record = w.context().insert(std::make_unique<Workspace>(QStringLiteral("Photos")));
        record->setViewModeRaw(QStringLiteral("singlePane"));
        record->setSplitRatio(0.25);
        record->setSingleModeRaw(QStringLiteral("local"));
        record->setSinglePath(w.folder("c"));
        record->setLeftModeRaw(QStringLiteral("local"));
        record->setLeftPath(w.folder("a"));
        record->setLeftTree(true);
        record->setRightModeRaw(QStringLiteral("local"));
        record->setRightPath(w.folder("b"));
        record->setRightRecents(true);
        record->setRightDetails(true);
        w.context().save();
        // A remote left pane goes back to local mode.
        w.left->setBrowseMode(BrowseMode::remote);

        // The call returns before the local folders are listed. That is why the left and single
        // paths are awaited below, while the mode of the left pane and the Recents view are
        // checked straight away.
        w.controller->loadWorkspace(*record);

        // Recents comes at once, with the saved folder as its place.
        QVERIFY(local(w.right.get()).isShowingRecents());
        QCOMPARE(local(w.right.get()).currentPath(), w.folder("b"));
        QCOMPARE(w.left->browseMode(), BrowseMode::local);
        QTRY_COMPARE(local(w.left.get()).currentPath(), w.folder("a"));
        QTRY_COMPARE(local(w.single.get()).currentPath(), w.folder("c"));
        // Each folder change is a step back in history.
        QCOMPARE(local(w.left.get()).backHistory().last(), HistoryEntry::folder(w.folder("b")));
        QCOMPARE(local(w.single.get()).backHistory().last(), HistoryEntry::folder(w.folder("a")));
        QCOMPARE(local(w.right.get()).backHistory().last(), HistoryEntry::folder(w.folder("c")));

        // Returns the raw value, so a caller can tell a key that is missing from one that holds
        // false.
        const auto setting = [&](const char *key) { return w.defaults->value(QString::fromLatin1(key)); };
        QCOMPARE(setting("viewMode").toString(), QStringLiteral("singlePane"));
        QCOMPARE(setting("splitRatio").toDouble(), 0.25);
        QCOMPARE(setting("singlePaneLastPath").toString(), w.folder("c"));
        QCOMPARE(setting("leftPaneLastPath").toString(), w.folder("a"));
        QCOMPARE(setting("rightPaneLastPath").toString(), w.folder("b"));
        QCOMPARE(setting("showFolderTree.left").toBool(), true);
        QCOMPARE(setting("showDetailsPanel.right").toBool(), true);
        for (const char *off : {"showFolderTree.single", "showDetailsPanel.single", "showDetailsPanel.left",
                                "showFolderTree.right"}) {
            // A missing key would also read as false, hence the isValid check: loading has to
            // write the off state, or a panel that was open before would stay open. The key serves
            // as the failure message.
            QVERIFY2(setting(off).isValid() && !setting(off).toBool(), off);
        }
        QVERIFY(loggedText().contains(QStringLiteral("Loaded workspace: Photos (split 0.25)")));
        QVERIFY(w.toasts.message() == std::nullopt);
        QVERIFY(!record->hasChanges()); // loading never writes the record
    }

    // A pane in a folder whose name is not UTF-8, beside its look-alike
    // whose U+FFFD is real: the workspace saved there reopens, from the store
    // file, in that very folder and not in the look-alike.
    void aWorkspaceInAFolderThatIsNotUtf8ReopensThere()
    {
        Window w;
        // The paths are put together as bytes and created with mkdir, since a QString cannot be
        // relied on to carry the invalid name.
        const QByteArray bytes = QFile::encodeName(w.root.path()) + "/Bytes/";
        QVERIFY(::mkdir(bytes.constData(), 0755) == 0);
        // A QTemporaryDir cannot see names that are not UTF-8 to remove them.
        const auto cleanup = qScopeGuard([&] { FileCopier::removeTree(NativePath::decode(bytes)); });
        // A lone byte E9 is not valid UTF-8, and a lossy decoder would turn it into U+FFFD, whose
        // own encoding is EF BF BD. Both folder names would then read as the same text, which is
        // the mix-up this test rules out.
        const QByteArray raw = bytes + "Caf\xe9";
        QVERIFY(::mkdir(raw.constData(), 0755) == 0);
        QVERIFY(::mkdir((bytes + "Caf\xef\xbf\xbd").constData(), 0755) == 0);
        // One file in each folder, under different names, shows later which of the two was really
        // listed.
        QVERIFY(RawFiles::write(raw + "/inside.txt", "raw"));
        QVERIFY(RawFiles::write(bytes + "Caf\xef\xbf\xbd/look-alike.txt", "look-alike"));
        // decode gives a string that encode turns back into the same bytes, so the odd name can
        // pass through the pane, the record and the settings as ordinary text.
        const QString folder = NativePath::decode(raw);
        QCoro::waitFor(local(w.left.get()).navigate(folder));
        QCOMPARE(local(w.left.get()).currentPath(), folder);
        QVERIFY(w.controller->saveWorkspace(QStringLiteral("Bytes")));

        // Moves the pane away first, otherwise it would already be in the right folder and the
        // load would prove nothing.
        QCoro::waitFor(local(w.left.get()).navigate(w.folder("a")));
        ModelContainer reopened(w.storePath());
        // A second controller over the same window but on the reopened container, so the record it
        // loads has been through the file. It is declared after the container and therefore goes
        // before it.
        WorkspaceController controller(w, reopened.mainContext(), *w.defaults, w.toasts);
        const QList<Workspace *> records = reopened.mainContext().fetch<Workspace>();
        QCOMPARE(records.size(), 1);
        // Compared as bytes, because two names that look alike as text can stand for different
        // folders.
        QCOMPARE(NativePath::encode(records.first()->leftPath()), raw);
        controller.loadWorkspace(*records.first());

        QTRY_COMPARE(local(w.left.get()).currentPath(), folder);
        // A matching path does not show that the listing has ended, so the items are counted only
        // once the service is idle.
        QTRY_VERIFY(!local(w.left.get()).isLoading());
        QVERIFY(!local(w.left.get()).error());
        QCOMPARE(local(w.left.get()).items().size(), 1);
        QCOMPARE(local(w.left.get()).items().first().name, QStringLiteral("inside.txt"));
        QCOMPARE(NativePath::encode(StoredPath::read(*w.defaults, QStringLiteral("leftPaneLastPath"))), raw);
        QVERIFY(w.toasts.message() == std::nullopt);
    }

    // What a remote slot becomes depends on the pane's live session.
    void remoteSlotsReuseTheSessionShowThePickerOrWaitForAConnection_data()
    {
        // savedId is the server in the record, liveSession gives the pane a backend, and
        // withService adds a file service on top of it. A session is reused only when it has a
        // service and the record names either no server or the same one.
        QTest::addColumn<QString>("savedId");
        QTest::addColumn<bool>("liveSession");
        QTest::addColumn<bool>("withService");
        QTest::addColumn<QString>("outcome");
        const QString liveId = QString::fromLatin1(FolderBackend::defaultConnectionId);
        QTest::newRow("no saved server, not connected") << QString() << false << false << "picker";
        QTest::newRow("no saved server, live session") << QString() << true << true << "reused";
        QTest::newRow("same server, live session") << liveId << true << true << "reused";
        // The ids match, but without a service the pane has nothing to browse with, so the
        // connection is left pending. The log still says alreadyConnected=true here, since that
        // text looks at the session alone.
        QTest::newRow("same server, no service") << liveId << true << false << "pending";
        QTest::newRow("other server") << QStringLiteral("AAAA-OTHER") << true << true << "pending";
    }
    void remoteSlotsReuseTheSessionShowThePickerOrWaitForAConnection()
    {
        QFETCH(QString, savedId);
        QFETCH(bool, liveSession);
        QFETCH(bool, withService);
        QFETCH(QString, outcome);
        Window w;
        std::shared_ptr<FolderBackend> backend;
        if (liveSession) {
            backend = std::make_shared<FolderBackend>(w.folder("remote"));
            w.right->setCurrentBackend(backend);
            if (withService) {
                auto service = std::make_shared<RemoteFileService>(backend, PanePosition::right);
                // The first listing ends before the workspace is loaded, so the two do not
                // overlap.
                QCoro::waitFor(service->loadInitialDirectory());
                w.right->setRemoteFileService(service);
            }
        }
        auto *record = w.context().insert(std::make_unique<Workspace>(QStringLiteral("Server")));
        record->setLeftPath(w.folder("a"));
        record->setRightModeRaw(QStringLiteral("remote"));
        record->setRightPath(QStringLiteral("/srv/data"));
        record->setRightConnectionUUID(savedId);
        // Starts the flag at the opposite of what is wanted: closed when the picker must appear,
        // open when a reused session must close it. A load that left the flag alone would fail
        // both checks.
        w.right->setShowConnectionPicker(outcome != "picker");

        w.controller->loadWorkspace(*record);

        QCOMPARE(w.right->browseMode(), BrowseMode::remote);
        // The pane was local in folder c, and switching to remote must remember that place for the
        // way back.
        QCOMPARE(w.right->lastLocalPath(), std::optional<QString>(w.folder("c")));
        const QString log = loggedText();
        // The log tells whether the pane's live session is the saved one, service or not.
        const bool alreadyConnected
            = liveSession && (savedId.isEmpty() || savedId == QString::fromLatin1(FolderBackend::defaultConnectionId));
        QVERIFY(log.contains(QStringLiteral("Workspace pane[right]: remote server=")
                             + (savedId.isEmpty() ? QStringLiteral("none saved") : savedId)
                             + QStringLiteral(" path=/srv/data alreadyConnected=")
                             + (alreadyConnected ? QStringLiteral("true") : QStringLiteral("false"))));
        if (outcome == "picker") {
            QVERIFY(w.right->showConnectionPicker());
            QVERIFY(log.contains(QStringLiteral("Workspace pane[right]: no saved server, showing the connection picker")));
        } else if (outcome == "reused") {
            QVERIFY(!w.right->showConnectionPicker());
            QVERIFY(!w.right->pendingConnection());
            // Reusing the session also moves it to the saved folder, which happens asynchronously
            // and is therefore awaited.
            QTRY_COMPARE(backend->currentPath(), QStringLiteral("/srv/data"));
        } else {
            // The saved id and path are both kept with the pending connection, so the folder is
            // not lost while the pane waits for its server.
            const BrowserPaneState::PendingConnection expected{savedId, QStringLiteral("/srv/data")};
            QCOMPARE(w.right->pendingConnection(), std::optional(expected));
        }
        // The toast asks for a server whenever the record has none, also on a reused session.
        const std::optional<QString> toast = w.toasts.message();
        if (savedId.isEmpty())
            QCOMPARE(toast.value_or(QString()), QStringLiteral("\u201CServer\u201D has no saved server \u2014 connect, then press Update on it"));
        else
            QVERIFY(toast == std::nullopt);
        // Runs the event loop a little longer, so that work the load has queued can proceed before
        // the window is torn down.
        QTest::qWait(20);
    }

    // The divider never receives a ratio it cannot draw, whatever the store holds.
    void storedSplitRatiosOutsideZeroToOneLoadAsEven_data()
    {
        QTest::addColumn<double>("stored");
        QTest::addColumn<double>("loaded");
        // Values that are not finite or lie outside the range become 0.5 and are not clamped to
        // the nearer end: -0.2 gives 0.5, not 0, and 1.5 gives 0.5, not 1. The ends themselves are
        // valid, so 0 and 1 pass unchanged.
        QTest::newRow("NaN") << std::numeric_limits<double>::quiet_NaN() << 0.5;
        QTest::newRow("infinite") << std::numeric_limits<double>::infinity() << 0.5;
        QTest::newRow("minus infinite") << -std::numeric_limits<double>::infinity() << 0.5;
        QTest::newRow("negative") << -0.2 << 0.5;
        QTest::newRow("above one") << 1.5 << 0.5;
        QTest::newRow("zero") << 0.0 << 0.0;
        QTest::newRow("one") << 1.0 << 1.0;
        QTest::newRow("inside") << 0.35 << 0.35;
    }
    void storedSplitRatiosOutsideZeroToOneLoadAsEven()
    {
        QFETCH(double, stored);
        QFETCH(double, loaded);
        Window w;
        // This record is never inserted into a context, since loading only reads it.
        Workspace record(QStringLiteral("Odd"));
        record.setSplitRatio(stored);
        w.controller->loadWorkspace(record);
        QCOMPARE(w.defaults->value(QStringLiteral("splitRatio")).toDouble(), loaded);
        // A broken setting is not captured either.
        w.defaults->setValue(QStringLiteral("splitRatio"), stored);
        // The setting now holds the raw value, put there past the load's own check, so the capture
        // has to apply the same rule itself: 1.5 is recorded as 0.5, while 0.35 stays 0.35.
        Workspace probe;
        w.controller->applyCurrentState(probe);
        QCOMPARE(probe.splitRatio(), loaded);
    }

    // A store that cannot be written: each operation says so in the log and
    // in an alert, reports no success, and leaves in memory what is on disk.
    void failedStoreWritesAreReportedAndRolledBack()
    {
        Window w;
        // Has to exist before the first failure, as it collects the text and window of each alert
        // in the order they are raised.
        ScriptedAlertPresenter alerts;
        // Saved while the store is still writable, with no ratio set, so this record holds 0.5 and
        // serves as the state each failed operation must return to.
        Workspace *kept = w.controller->saveWorkspace(QStringLiteral("Kept"));
        QVERIFY(kept);
        const QString folder = w.folder("store");
        // Mode 0555 forbids creating or removing entries in the store's folder. The guard below
        // restores 0755 even when a check ends the test early; otherwise the temporary folder
        // could not be cleaned up.
        QVERIFY(::chmod(QFile::encodeName(folder).constData(), 0555) == 0);
        const auto unlock = qScopeGuard([&] { ::chmod(QFile::encodeName(folder).constData(), 0755); });
        // A privileged user such as root is not held back by permission bits. The writes would
        // then succeed and the checks below would mean nothing, so the test is skipped.
        if (::access(QFile::encodeName(folder).constData(), W_OK) == 0)
            QSKIP("permissions do not bind this process");

        QVERIFY(!w.controller->saveWorkspace(QStringLiteral("New")));
        QCOMPARE(w.stored(), QList<Workspace *>{kept});

        // A value unlike the stored 0.5, so an incomplete rollback would show up as 0.8 in the
        // record.
        w.defaults->setValue(QStringLiteral("splitRatio"), 0.8);
        // "kept" matches "Kept", so this save takes the path that rewrites an existing record. Its
        // alert quotes the name as typed, while the later alerts quote the name of the record.
        QVERIFY(!w.controller->saveWorkspace(QStringLiteral("kept")));
        QVERIFY(!w.controller->updateWorkspace(kept));
        QCOMPARE(kept->splitRatio(), 0.5);
        // The name changes to "Renamed" and back to "Kept". Both steps must be announced, or a
        // view that took up the first would keep showing the wrong name.
        QSignalSpy nameChanges(kept, &Workspace::nameChanged);
        QVERIFY(!w.controller->renameWorkspace(kept, QStringLiteral("Renamed")));
        QCOMPARE(kept->name(), QStringLiteral("Kept"));
        QCOMPARE(nameChanges.size(), 2); // views showing the name hear it come back
        QVERIFY(!w.controller->deleteWorkspace(kept));
        QVERIFY(!kept->isDeleted());
        QCOMPARE(w.stored(), QList<Workspace *>{kept});
        // Nothing may stay pending in the context, because the next successful save would write it
        // along.
        QVERIFY(!w.context().hasChanges());

        QCOMPARE(alerts.messageTexts(),
                 (QStringList{WorkspaceController::saveFailureTitle(QStringLiteral("New")),
                              WorkspaceController::saveFailureTitle(QStringLiteral("kept")),
                              WorkspaceController::updateFailureTitle(QStringLiteral("Kept")),
                              WorkspaceController::renameFailureTitle(QStringLiteral("Kept")),
                              WorkspaceController::deleteFailureTitle(QStringLiteral("Kept"))}));
        QVERIFY(!alerts.alerts.first().informativeText.isEmpty());
        QCOMPARE(alerts.windows.first().data(), &w.window);
        QVERIFY(w.toasts.message() == std::nullopt); // no "saved", no "renamed"
        const QString log = loggedText();
        for (const char *line : {"Failed to save workspace New: ", "Failed to update workspace Kept: ",
                                 "Failed to rename workspace Kept: ", "Failed to delete workspace Kept: "})
            QVERIFY2(log.contains(QString::fromLatin1(line)), line);
        // "Saved workspace: Kept" is not in this list, because that save did succeed before the
        // folder was locked.
        for (const char *line : {"Saved workspace: New", "Updated workspace: Kept", "Renamed workspace: Kept",
                                 "Deleted workspace: Kept"})
            QVERIFY2(!log.contains(QString::fromLatin1(line)), line);

        // Once the store is writable again nothing of the failures comes back.
        ::chmod(QFile::encodeName(folder).constData(), 0755);
        QVERIFY(w.controller->saveWorkspace(QStringLiteral("After")));
        w.onDisk([](const QList<Workspace *> &records) {
            QCOMPARE(records.size(), 2);
            QCOMPARE(records[0]->name(), QStringLiteral("Kept"));
            // The setting still says 0.8, so finding 0.5 here proves that saving "After" did not
            // carry the failed update with it.
            QCOMPARE(records[0]->splitRatio(), 0.5);
            QCOMPARE(records[1]->name(), QStringLiteral("After"));
        });
    }

    void theLiveSnapshotShowsWhatEachVisiblePaneShows()
    {
        Window w;
        w.defaults->setValue(QStringLiteral("showDetailsPanel.right"), true);
        w.defaults->setValue(QStringLiteral("showFolderTree.right"), true);
        w.defaults->setValue(QStringLiteral("showDetailsPanel.left"), true);
        // The right pane gets a backend but no file service, so it knows its server but has no
        // remote folder to report.
        w.right->setBrowseMode(BrowseMode::remote);
        w.right->setCurrentBackend(std::make_shared<FolderBackend>(w.folder("remote")));

        // No view mode was set, so this also shows that two panes are the default.
        WorkspaceSnapshot dual = w.controller->currentSnapshot();
        QCOMPARE(dual.viewMode, ViewMode::dualPane);
        QCOMPARE(dual.panes.size(), 2);
        QCOMPARE(dual.panes[0].title, QStringLiteral("Left"));
        QCOMPARE(dual.panes[0].path, w.folder("b"));
        QVERIFY(dual.panes[0].detailsVisible);
        QCOMPARE(dual.panes[1].title, QStringLiteral("Right"));
        QVERIFY(dual.panes[1].isRemote);
        // The snapshot puts this text where a path would stand. The record captured below holds an
        // empty path instead, so the text never gets saved as if it were a folder.
        QCOMPARE(dual.panes[1].path, QStringLiteral("Not connected"));
        QVERIFY(dual.panes[1].treeVisible);
        QVERIFY(!dual.panes[1].detailsVisible); // a remote pane has no details panel

        // The record of the same window keeps what the snapshot leaves out.
        Workspace captured;
        w.controller->applyCurrentState(captured);
        QCOMPARE(captured.rightPath(), QString());
        QCOMPARE(captured.rightConnectionUUID(), QString::fromLatin1(FolderBackend::defaultConnectionId));
        // The details flag is recorded although the remote pane does not show the panel, so the
        // choice is still there once the pane is local again.
        QVERIFY(captured.rightDetails());

        w.defaults->setValue(QStringLiteral("viewMode"), QStringLiteral("singlePane"));
        w.single->localFileService().showRecents();
        const WorkspaceSnapshot single = w.controller->currentSnapshot();
        QCOMPARE(single.viewMode, ViewMode::singlePane);
        QCOMPARE(single.panes.size(), 1);
        QCOMPARE(single.panes[0].title, QStringLiteral("Pane"));
        QVERIFY(single.panes[0].isRecents);
        // The ids are distinct even between snapshots of one window, so they cannot be used to
        // follow a pane from one snapshot to the next.
        QVERIFY(single.panes[0].id != dual.panes[0].id);
    }

    void savedWorkspacesPreviewWhatTheyRestore_data()
    {
        QTest::addColumn<QString>("viewModeRaw");
        QTest::addColumn<QString>("rightMode");
        QTest::addColumn<QStringList>("titles");
        QTest::addColumn<bool>("rightRemote");
        // The mode must be exactly "remote" to count: "Remote" with a capital and an empty text
        // are both treated as local. An empty or unknown view mode falls back to two panes.
        QTest::newRow("dual") << "dualPane" << "remote" << QStringList{"Left", "Right"} << true;
        QTest::newRow("empty mode is dual") << "" << "Remote" << QStringList{"Left", "Right"} << false;
        QTest::newRow("unknown mode is dual") << "triple" << "" << QStringList{"Left", "Right"} << false;
        QTest::newRow("single") << "singlePane" << "remote" << QStringList{"Pane"} << false;
    }
    void savedWorkspacesPreviewWhatTheyRestore()
    {
        QFETCH(QString, viewModeRaw);
        QFETCH(QString, rightMode);
        QFETCH(QStringList, titles);
        QFETCH(bool, rightRemote);
        // The preview needs neither window nor store, only the record. All three panes are filled
        // in, so a pane that should stay hidden would be noticed.
        Workspace record(QStringLiteral("Preview"));
        record.setViewModeRaw(viewModeRaw);
        record.setSinglePath(QStringLiteral("/single"));
        record.setSingleTree(true);
        record.setLeftPath(QStringLiteral("/left"));
        record.setLeftRecents(true);
        record.setRightModeRaw(rightMode);
        record.setRightPath(QStringLiteral("/right"));
        record.setRightDetails(true);

        const WorkspaceSnapshot snapshot = WorkspaceSnapshot::fromWorkspace(record);
        QStringList shownTitles;
        for (const WorkspaceSnapshot::Pane &pane : snapshot.panes)
            shownTitles.append(pane.title);
        QCOMPARE(shownTitles, titles);
        // With one pane there is no second entry to look at, so the test ends here and the
        // rightRemote value of that row is not used.
        if (titles.size() == 1) {
            QCOMPARE(snapshot.viewMode, ViewMode::singlePane);
            QCOMPARE(snapshot.panes[0].path, QStringLiteral("/single"));
            QVERIFY(snapshot.panes[0].treeVisible);
            return;
        }
        QCOMPARE(snapshot.viewMode, ViewMode::dualPane);
        QVERIFY(snapshot.panes[0].isRecents);
        QCOMPARE(snapshot.panes[1].isRemote, rightRemote);
        QVERIFY(snapshot.panes[1].detailsVisible);
        // A second snapshot of the same record gets new pane ids as well.
        QVERIFY(WorkspaceSnapshot::fromWorkspace(record).panes[0].id != snapshot.panes[0].id);
    }

    void paneTexts_data()
    {
        QTest::addColumn<QString>("path");
        QTest::addColumn<bool>("isRemote");
        QTest::addColumn<bool>("isRecents");
        QTest::addColumn<QString>("shown");
        // The Recents flag comes before everything else: with it set, the path is ignored, whether
        // it is empty or "/srv" on a remote pane.
        QTest::newRow("Recents without a path") << "" << false << true << "Recents";
        QTest::newRow("remote Recents") << "/srv" << true << true << "Recents";
        QTest::newRow("no path") << "" << false << false << "\u2014";
        QTest::newRow("remote root") << "/" << true << false << "/";
        // The slash at the end is dropped before the last part is taken, so "/srv/data/" gives
        // "data" and not an empty name. The root has no last part and stays "/".
        QTest::newRow("remote trailing slash") << "/srv/data/" << true << false << "data";
        QTest::newRow("not connected") << "Not connected" << true << false << "Not connected";
        QTest::newRow("local folder") << "/usr/share/fonts" << false << false << "fonts";
        QTest::newRow("volume root") << "/media/ann/USB" << false << false << "Holiday Photos";
    }
    void paneTexts()
    {
        QFETCH(QString, path);
        QFETCH(bool, isRemote);
        QFETCH(bool, isRecents);
        QFETCH(QString, shown);
        // Replaces the lookup of volume names, so the result does not depend on the drives of the
        // machine. One path gets a label in place of its folder name, and the others fall back to
        // the plain name.
        const auto volumes = [](const QString &local) {
            return local == QLatin1String("/media/ann/USB") ? QStringLiteral("Holiday Photos")
                                                            : WorkspaceSnapshot::Pane::plainLocalName(local);
        };
        QCOMPARE(WorkspaceSnapshot::Pane::displayName(path, isRemote, isRecents, volumes), shown);
    }

    void theRootFolderIsNamedAfterItsFileSystem()
    {
        // The label differs between machines and is often empty, so the expected text is worked
        // out at run time: the label if there is one, otherwise "/".
        const QString label = QStorageInfo::root().name();
        const QString expected = label.isEmpty() ? QStringLiteral("/") : label;
        QCOMPARE(WorkspaceSnapshot::Pane::displayName(QStringLiteral("/"), false, false), expected);
        // The quick variant gives the plain "/" whatever the label is, unlike displayName above.
        QCOMPARE(WorkspaceSnapshot::Pane::quickDisplayName(QStringLiteral("/"), false, false), QStringLiteral("/"));
        QCOMPARE(WorkspaceSnapshot::Pane::displayName(QStringLiteral("/usr/share"), false, false),
                 QStringLiteral("share"));
    }
};

// The moc file is included after the class because Q_OBJECT is used in a source file: the
// generated code needs the full class definition before it.
CORVANTHEL_TEST_MAIN_GUI(WorkspaceControllerTest)
#include "tst_workspace_controller.moc"
