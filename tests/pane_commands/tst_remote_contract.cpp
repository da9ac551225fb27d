/*
 * Checks what panes may rely on from a remote connection, with temporary local folders standing
 * behind the backend. A case asks a RemoteFileService to list, create, upload or delete; the
 * service calls its FolderBackend, which notes the calls and can be told to fail a path or to hold
 * a listing back. The results are then read from the service's items and error, the backend's
 * current path, the folder on disk, and the stored defaults and toasts, which the whole process
 * shares. The operations are coroutines, and QCoro::waitFor() runs the event loop until one has
 * ended.
 */
#include "FolderBackend.h"
#include "TaskFailure.h"
#include "TestHome.h"

#include "platform/UserDefaults.h"
#include "services/remote/RemoteFileService.h"
#include "services/transfers/ToastCenter.h"

#include <QCoroAsyncGenerator>
#include <QScopeGuard>
#include <QSignalSpy>
#include <QTemporaryDir>

namespace {

// Runs the task and returns the kind of its failure. A task that succeeds gives -1, which equals
// none of the kinds expected here, so an operation that should fail and doesn't is caught by the
// comparison.
ErrorKind failureCode(auto task)
{
    return failureKind(std::move(task)).value_or(ErrorKind(-1));
}

// The parent folder has to exist, since opening a file for writing doesn't create it. Without a
// content the file is one byte long.
void makeFile(const QString &path, const QByteArray &content = "x")
{
    QFile file(path);
    QVERIFY(file.open(QIODevice::WriteOnly));
    file.write(content);
}

// A backend that keeps the folder it navigated to in a form of its own, as
// the Drive backends do.
class OwnPathBackend : public FolderBackend
{
public:
    using FolderBackend::FolderBackend;
    // The paths as they were handed to navigated(), before they are brought into the backend's own
    // form.
    QStringList arrivals;

protected:
    // Stores the path in the form folderPath() gives it, so "/fast/" is noted in arrivals as it
    // came while currentPath() becomes "/fast". A test can so tell which request arrived and what
    // was made of it.
    void navigated(const QString &path, const QList<RemoteFileItem> &) override
    {
        arrivals << path;
        setCurrentPath(RemoteFileService::folderPath(path));
    }
};

}

class TestRemoteContract : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    // Calls the defaults that a backend inherits when it doesn't offer an operation. The
    // RemoteBackend:: in front of each name switches virtual dispatch off, so an override in
    // FolderBackend is not what runs.
    void optionalOperationsFailAsUnsupported()
    {
        QTemporaryDir root;
        FolderBackend backend(root.path());
        QCOMPARE(failureCode(backend.RemoteBackend::rename(QStringLiteral("/a"), QStringLiteral("/b"), false)),
                 ErrorKind::unsupported);
        QCOMPARE(failureCode(backend.RemoteBackend::removeDownload(QStringLiteral("/a"))), ErrorKind::unsupported);
        QCOMPARE(failureCode(backend.RemoteBackend::downloadNow(QStringLiteral("/a"))), ErrorKind::unsupported);
        QCOMPARE(failureCode(backend.RemoteBackend::onDiskSize(QStringLiteral("/a"))), ErrorKind::unsupported);
        QCOMPARE(failureCode(backend.RemoteBackend::webURL(QStringLiteral("/a"), false)), ErrorKind::unsupported);
        QVERIFY(!backend.notice());
        QVERIFY(!backend.sshCommand());
        // The default reconnect has nothing to do and must succeed: waitFor() would throw an
        // exception from the task on into the test.
        QCoro::waitFor(backend.RemoteBackend::reconnect());

        // The default change stream ends without a single event.
        int events = 0;
        // The coroutine reaches its captures through the lambda object, so the lambda is kept in a
        // variable that outlives the wait. Calling a temporary lambda would leave the coroutine
        // with a dangling reference.
        auto countEvents = [&]() -> QCoro::Task<> {
            auto stream = backend.RemoteBackend::changes(QStringLiteral("/"));
            QCORO_FOREACH(const RemoteChange &change, stream) {
                Q_UNUSED(change);
                ++events;
            }
        };
        QCoro::waitFor(countEvents());
        QCOMPARE(events, 0);
    }

    // Without a stored value a connection starts at "/". With one, it starts at the path stored
    // under its id.
    void initialPathComesFromTheStoredValue()
    {
        const QString uuid = QStringLiteral("AAAA-1");
        QCOMPARE(RemoteBackend::initialPath(uuid), QStringLiteral("/"));
        UserDefaults::standard().setValue(QStringLiteral("remotePath_") + uuid, QStringLiteral("/srv/data"));
        QCOMPARE(RemoteBackend::initialPath(uuid), QStringLiteral("/srv/data"));
        // The defaults outlive this case, so the key is taken out again.
        UserDefaults::standard().remove(QStringLiteral("remotePath_") + uuid);
    }

    void listingRemembersThePanesLastPath()
    {
        QTemporaryDir root;
        QDir(root.path()).mkpath(QStringLiteral("srv/sub"));
        makeFile(root.path() + QStringLiteral("/srv/file.txt"));
        // Both panes share one backend, as two panes on the same connection do.
        auto backend = std::make_shared<FolderBackend>(root.path());
        RemoteFileService left(backend, PanePosition::left);
        RemoteFileService right(backend, PanePosition::right);

        QVERIFY(QCoro::waitFor(left.loadDirectory(QStringLiteral("/srv"))));
        QCOMPARE(backend->currentPath(), QStringLiteral("/srv"));
        QCOMPARE(left.itemNames(), (QSet<QString>{QStringLiteral("sub"), QStringLiteral("file.txt")}));
        // The key is made of the pane's position and the connection's id, so each pane remembers
        // its own path. The right pane has loaded nothing and must have no value of its own.
        QCOMPARE(UserDefaults::standard().stringValue(QStringLiteral("remotePath_left_") + backend->connectionId()),
                 QStringLiteral("/srv"));
        QVERIFY(!UserDefaults::standard().containsUserValue(QStringLiteral("remotePath_right_")
                                                            + backend->connectionId()));

        // A failed listing empties the pane and shows the error; the backend stays where it was.
        QSignalSpy errors(&left, &RemoteFileService::errorChanged);
        // A failed listing is reported through the false result and error(), not as an exception.
        // The spy was set up after the successful load, so the count of 1 belongs to this failure
        // alone.
        QVERIFY(!QCoro::waitFor(left.loadDirectory(QStringLiteral("/gone"))));
        QCOMPARE(errors.count(), 1);
        QVERIFY(left.error()->contains(QStringLiteral("/gone")));
        QVERIFY(left.items().isEmpty());
        QVERIFY(!left.isLoading());
        QCOMPARE(backend->currentPath(), QStringLiteral("/srv"));
        Q_UNUSED(right);
    }

    // A listing that ends after a later one was asked for never replaces
    // it: not in the pane that asked for both, and not as the connection's
    // current folder, which follows the latest request of any pane.
    void theLatestRequestStandsOverASlowerEarlierOne()
    {
        QTemporaryDir root;
        for (const char *file : {"/slow/s.txt", "/fast/f.txt", "/here/h.txt"}) {
            QDir().mkpath(QFileInfo(root.path() + QLatin1String(file)).path());
            makeFile(root.path() + QLatin1String(file));
        }
        auto backend = std::make_shared<OwnPathBackend>(root.path());
        // Lets held calls go even when a check returns early. The guard keeps its own pointer,
        // because backend->held is replaced further down and each round has to release the object
        // its calls wait on.
        auto release = qScopeGuard([held = backend->held] { held->release(); });
        RemoteFileService pane(backend, PanePosition::left);
        QVERIFY(QCoro::waitFor(pane.loadDirectory(QStringLiteral("/here"))));
        // Only this exact path is held, with its final slash; the other folders list at once. The
        // arrival of "/here" is cleared so that arrivals shows this round alone.
        backend->heldPath = QStringLiteral("/slow/");
        backend->arrivals.clear();

        auto slow = pane.loadDirectory(QStringLiteral("/slow/"));
        // Makes sure that the slow listing has reached the backend and waits there before the next
        // one is asked for. Without it the order of the two would be open.
        QTRY_COMPARE(backend->held->waiting(), 1);
        QVERIFY(QCoro::waitFor(pane.loadDirectory(QStringLiteral("/fast/"))));
        backend->held->release();
        // The listing itself succeeds, but the pane has moved on, so the task ends with false and
        // changes nothing.
        QVERIFY(!QCoro::waitFor(std::move(slow)));
        QCOMPARE(pane.currentPath(), QStringLiteral("/fast"));
        QCOMPARE(pane.itemNames(), QSet<QString>{QStringLiteral("f.txt")});
        QVERIFY(!pane.isLoading());
        QVERIFY(!pane.error());
        QCOMPARE(backend->currentPath(), QStringLiteral("/fast"));
        // navigated() ran for the fast request only. The late one has to be dropped before it
        // reaches the backend's state, not put right afterwards.
        QCOMPARE(backend->arrivals, QStringList{"/fast/"});
        QCOMPARE(UserDefaults::standard().stringValue(pane.lastPathKey()), QStringLiteral("/fast"));

        // A later request that fails still stands: its error shows, and the
        // connection stays where it was.
        backend->held = std::make_shared<HeldCalls>();
        // A second round with a new HeldCalls and a guard of its own; heldPath is still "/slow/".
        auto releaseAgain = qScopeGuard([held = backend->held] { held->release(); });
        auto slowAgain = pane.loadDirectory(QStringLiteral("/slow/"));
        QTRY_COMPARE(backend->held->waiting(), 1);
        QVERIFY(!QCoro::waitFor(pane.loadDirectory(QStringLiteral("/gone"))));
        backend->held->release();
        // The late success must not cover the error of "/gone", though the later request failed
        // and the earlier one has items to show.
        QVERIFY(!QCoro::waitFor(std::move(slowAgain)));
        QVERIFY(pane.error()->contains(QStringLiteral("/gone")));
        QVERIFY(pane.items().isEmpty());
        // The failed request leaves the path as it was, so pane and connection both stay at
        // "/fast" from the first round.
        QCOMPARE(pane.currentPath(), QStringLiteral("/fast"));
        QCOMPARE(backend->currentPath(), QStringLiteral("/fast"));

        // Panes sharing the connection: each shows what it asked for last,
        // and the connection follows the request made last.
        backend->held = std::make_shared<HeldCalls>();
        auto releaseLast = qScopeGuard([held = backend->held] { held->release(); });
        // A second pane on the same backend. It asks for "/here" after the first pane asked for
        // "/slow/" and is answered before it.
        RemoteFileService other(backend, PanePosition::right);
        auto slowInOnePane = pane.loadDirectory(QStringLiteral("/slow/"));
        QTRY_COMPARE(backend->held->waiting(), 1);
        QVERIFY(QCoro::waitFor(other.loadDirectory(QStringLiteral("/here"))));
        backend->held->release();
        // True this time: within its own pane the slow request is still the latest one, so its
        // result counts.
        QVERIFY(QCoro::waitFor(std::move(slowInOnePane)));
        QCOMPARE(pane.currentPath(), QStringLiteral("/slow"));
        QCOMPARE(other.currentPath(), QStringLiteral("/here"));
        // The connection goes by the order of the requests, not of the answers: "/slow/" was
        // answered last but asked for first.
        QCOMPARE(backend->currentPath(), QStringLiteral("/here"));
    }

    void deleteStopsAtTheFirstFailureAndRestoresTheListing()
    {
        QTemporaryDir root;
        for (const char *name : {"a", "b", "c", "d"})
            makeFile(root.path() + QLatin1Char('/') + QLatin1String(name));
        auto backend = std::make_shared<FolderBackend>(root.path());
        RemoteFileService service(backend, PanePosition::single);
        QVERIFY(QCoro::waitFor(service.loadDirectory(QStringLiteral("/"))));
        const QList<RemoteFileItem> listed = service.items();
        // Three of the four items are chosen, and the failure is set on the middle one, so the
        // case has an item before it, the failing one and one after it.
        const QList<RemoteFileItem> chosen{listed[0], listed[1], listed[2]};

        backend->failPaths.insert(QStringLiteral("/b"));
        QCOMPARE(failureCode(service.deleteItems(chosen)), ErrorKind::other);
        // The listing comes back whole, also with "a", which is already gone from the disk. The
        // service restores what it showed and doesn't list again.
        QCOMPARE(service.items(), listed);
        QVERIFY(!QFile::exists(root.path() + QStringLiteral("/a")));
        QVERIFY(QFile::exists(root.path() + QStringLiteral("/c")));
        // The file on disk shows that "c" survived; the missing call shows that deleting it was
        // never tried.
        QVERIFY(!backend->calls.contains(QStringLiteral("delete /c")));

        backend->failPaths.clear();
        // The result is the number of items deleted. Only the rows of those two leave the listing.
        QCOMPARE(QCoro::waitFor(service.deleteItems({listed[1], listed[2]})), 2);
        // "a" was deleted before the failure: it shows until the next listing.
        QCOMPARE(service.items(), (QList<RemoteFileItem>{listed[0], listed[3]}));
    }

    // The child of the root must be "/n" and not "//n", while in "/x" a slash has to be put
    // between: "/x/n". The backend's calls show the exact path that was built.
    void createFolderBuildsTheChildPath()
    {
        QTemporaryDir root;
        QDir(root.path()).mkdir(QStringLiteral("x"));
        auto backend = std::make_shared<FolderBackend>(root.path());
        RemoteFileService service(backend, PanePosition::single);

        QVERIFY(QCoro::waitFor(service.loadDirectory(QStringLiteral("/"))));
        QCOMPARE(QCoro::waitFor(service.createFolder(QStringLiteral("n"))), QStringLiteral("n"));
        QVERIFY(backend->calls.contains(QStringLiteral("mkdir /n")));
        QVERIFY(service.itemNames().contains(QStringLiteral("n")));

        QVERIFY(QCoro::waitFor(service.loadDirectory(QStringLiteral("/x"))));
        QCoro::waitFor(service.createFolder(QStringLiteral("n")));
        QVERIFY(backend->calls.contains(QStringLiteral("mkdir /x/n")));
        QVERIFY(QFileInfo(root.path() + QStringLiteral("/x/n")).isDir());
    }

    void uploadShowsByteProgressAndListsTheNewItems()
    {
        QTemporaryDir root;
        QTemporaryDir localDir;
        // 10 and 20 bytes, so the total is 30 and each step of the progress can be told from the
        // others.
        makeFile(localDir.path() + QStringLiteral("/ten.txt"), QByteArray(10, 'a'));
        makeFile(localDir.path() + QStringLiteral("/twenty.txt"), QByteArray(20, 'b'));
        auto backend = std::make_shared<FolderBackend>(root.path());
        RemoteFileService service(backend, PanePosition::single);
        QVERIFY(QCoro::waitFor(service.loadDirectory(QStringLiteral("/"))));

        QList<ToastProgress> seen;
        // Copies every toast at every change, because the toasts are gone once the upload has
        // ended.
        auto recorder = connect(&ToastCenter::shared(), &ToastCenter::operationsChanged, this, [&] {
            for (const ToastProgress &progress : ToastCenter::shared().operations())
                seen.append(progress);
        });
        const QList<QUrl> urls{QUrl::fromLocalFile(localDir.path() + QStringLiteral("/ten.txt")),
                               QUrl::fromLocalFile(localDir.path() + QStringLiteral("/twenty.txt"))};
        QCOMPARE(QCoro::waitFor(service.upload(urls)), 2);
        disconnect(recorder);

        QVERIFY(!seen.isEmpty());
        QCOMPARE(seen.first().title, QStringLiteral("Uploading \"ten.txt\""));
        QCOMPARE(seen.first().indicator, ToastProgress::Indicator::bar);
        QCOMPARE(seen.last().total, std::optional<qint64>(30));
        // Several changes may report the same number, so neighbours that are equal are merged.
        // What remains is 0 at the start, 10 after the first file and 10 + 20 = 30 after the
        // second: one count over all files.
        QList<qint64> completed;
        for (const ToastProgress &progress : std::as_const(seen)) {
            if (completed.isEmpty() || completed.last() != progress.completed)
                completed.append(progress.completed);
        }
        QCOMPARE(completed, (QList<qint64>{0, 10, 30}));
        QVERIFY(ToastCenter::shared().operations().isEmpty());
        QVERIFY(backend->calls.contains(QStringLiteral("upload /ten.txt with progress")));
        QCOMPARE(service.itemNames(), (QSet<QString>{QStringLiteral("ten.txt"), QStringLiteral("twenty.txt")}));
        QCOMPARE(QFile(root.path() + QStringLiteral("/twenty.txt")).size(), 20);
    }

    void uploadWithoutByteProgressShowsASpinner()
    {
        QTemporaryDir root;
        QTemporaryDir localDir;
        makeFile(localDir.path() + QStringLiteral("/a.txt"));
        // With only this capability the backend reports no bytes. The call is then noted without
        // "with progress", and the toast has a spinner and no total.
        auto backend = std::make_shared<FolderBackend>(root.path(), RemoteCapability::sftpSession);
        RemoteFileService service(backend, PanePosition::single);
        std::optional<ToastProgress> first;
        auto recorder = connect(&ToastCenter::shared(), &ToastCenter::operationsChanged, this, [&] {
            // Keeps the first toast only; later changes are ignored, and so is a change that
            // leaves no toast.
            if (!first && !ToastCenter::shared().operations().isEmpty())
                first = *ToastCenter::shared().operations().cbegin();
        });
        QCOMPARE(QCoro::waitFor(service.upload({QUrl::fromLocalFile(localDir.path() + QStringLiteral("/a.txt"))})), 1);
        disconnect(recorder);
        QVERIFY(first);
        QCOMPARE(first->indicator, ToastProgress::Indicator::spinner);
        QVERIFY(!first->total);
        QVERIFY(backend->calls.contains(QStringLiteral("upload /a.txt")));
    }

    void aFailedUploadTakesOnlyItsOwnNewEntryOut()
    {
        QTemporaryDir root;
        QTemporaryDir localDir;
        // This name exists on both sides, so uploading it concerns an entry that is already
        // listed. The other two are new to the remote folder.
        makeFile(root.path() + QStringLiteral("/listed.txt"), "old");
        for (const char *name : {"/listed.txt", "/new.txt", "/later.txt"})
            makeFile(localDir.path() + QLatin1String(name));
        auto backend = std::make_shared<FolderBackend>(root.path());
        RemoteFileService service(backend, PanePosition::single);
        QVERIFY(QCoro::waitFor(service.loadDirectory(QStringLiteral("/"))));
        const QList<RemoteFileItem> before = service.items();

        // An item already listed stays listed, once, when its upload fails.
        backend->failPaths.insert(QStringLiteral("/listed.txt"));
        QCOMPARE(failureCode(service.upload({QUrl::fromLocalFile(localDir.path() + QStringLiteral("/listed.txt"))})),
                 ErrorKind::other);
        // Taking the failed item out must not remove the old entry, and the upload must not have
        // added it a second time.
        QCOMPARE(service.items(), before);

        // A new item whose upload fails leaves no entry, and later items are not tried.
        backend->failPaths = {QStringLiteral("/new.txt")};
        QCOMPARE(failureCode(service.upload({QUrl::fromLocalFile(localDir.path() + QStringLiteral("/new.txt")),
                                             QUrl::fromLocalFile(localDir.path() + QStringLiteral("/later.txt"))})),
                 ErrorKind::other);
        QCOMPARE(service.items(), before);
        // The first failure ends the upload, so the file after it never reaches the backend.
        QVERIFY(!backend->calls.contains(QStringLiteral("upload /later.txt with progress")));
        QVERIFY(ToastCenter::shared().operations().isEmpty());
    }

    void createFolderRefusesNamesThatLeaveTheFolder_data()
    {
        QTest::addColumn<QString>("name");
        // Names that are a path, contain a NUL or mean a folder itself. Joined to "/x",
        // "../escape" would land beside that folder and ".." would be its parent.
        QTest::newRow("slash") << QStringLiteral("../escape");
        QTest::newRow("nested") << QStringLiteral("a/b");
        QTest::newRow("nul") << QStringLiteral("a") + QChar(0) + QStringLiteral("b");
        QTest::newRow("dot") << QStringLiteral(".");
        QTest::newRow("dotdot") << QStringLiteral("..");
    }

    void createFolderRefusesNamesThatLeaveTheFolder()
    {
        QFETCH(QString, name);
        QTemporaryDir root;
        QDir(root.path()).mkdir(QStringLiteral("x"));
        auto backend = std::make_shared<FolderBackend>(root.path());
        RemoteFileService service(backend, PanePosition::single);
        // Starts below the root, so that a name leading upwards would have a place to go.
        QVERIFY(QCoro::waitFor(service.loadDirectory(QStringLiteral("/x"))));
        // Drops the call made by the listing. An empty list at the end then means that the name
        // was refused before the backend was asked at all.
        backend->calls.clear();
        QCOMPARE(failureCode(service.createFolder(name)), ErrorKind::other);
        QVERIFY(backend->calls.isEmpty());
    }
};

// As the test class is defined in this .cpp, the line below has to include its moc output.
CORVANTHEL_TEST_MAIN_CORE(TestRemoteContract)
#include "tst_remote_contract.moc"
