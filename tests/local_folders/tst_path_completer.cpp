/*
 * Checks how PathCompleter turns a partly typed path into a full one, and how it shares, keeps and
 * drops the folder listings behind that. The tests hand it a lister, in most cases a fake that
 * counts its calls, so whether an answer came from the cache shows in the count. A listing is kept
 * per folder and scope until reset is called, and requests made while it is running join it.
 * Failure and cancellation are tested by listers that throw; the last test uses the real local
 * lister on a temporary folder.
 */
#include "TestHome.h"

#include "TaskFailure.h"

#include "services/pane/PathCompleter.h"
#include "services/remote/RemoteCancellation.h"
#include "services/remote/RemoteError.h"

#include <QCoroTimer>
#include <QDir>
#include <QTemporaryDir>
#include <QTimer>

namespace {

// A lister over a fixed tree that counts how often each folder is listed.
struct FakeLister
{
    // Keyed by the path exactly as the completer asks for it, so "/Users" and "/Users/" are
    // different folders here. A path without an entry stands for a folder that cannot be listed.
    QHash<QString, QStringList> folders;
    QHash<QString, int> calls;
    // At zero the lister answers without suspending; a positive value keeps the listing open long
    // enough for other requests to join it.
    int delayMsecs = 0;

    PathCompleter::ListChildren function()
    {
        // The function holds a pointer to this object and reads its fields on each call, so a
        // FakeLister has to outlive the functions it gives out, and changes to folders are seen by
        // the next listing.
        return [this](QString path, std::shared_ptr<RemoteCancellation>) -> QCoro::Task<PathCompleter::Subfolders> {
            ++calls[path];
            // What the folder held when the listing began.
            const auto found = folders.constFind(path);
            // A missing folder gives a default Subfolders, which is not marked as listed, so it
            // differs from a folder that was read and is empty. The names are copied before the
            // wait, so later changes to the tree do not reach a listing under way.
            const PathCompleter::Subfolders names = found == folders.cend()
                ? PathCompleter::Subfolders{}
                : PathCompleter::Subfolders{PathCompleter::Subfolders::Read::listed, *found};
            if (delayMsecs > 0) {
                QTimer timer;
                timer.setSingleShot(true);
                timer.start(delayMsecs);
                co_await timer;
            }
            co_return names;
        };
    }
};

} // namespace

class PathCompleterTest : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    void completes_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<QString>("expected"); // empty: no completion

        QTest::newRow("empty") << QString() << QString();
        QTest::newRow("relative") << QStringLiteral("Users") << QString();
        QTest::newRow("tilde") << QStringLiteral("~/Doc") << QString();
        QTest::newRow("root only") << QStringLiteral("/") << QString();
        QTest::newRow("ends with slash") << QStringLiteral("/Users/") << QString();
        // Both "usr" and "Users" begin with "us" when case is ignored. "Users" comes first in the
        // sorted order, and its own spelling replaces what was typed.
        QTest::newRow("best of two at the root") << QStringLiteral("/us") << QStringLiteral("/Users");
        QTest::newRow("exact name already typed") << QStringLiteral("/users") << QString();
        // "Doc" is itself a folder there, so the path is already complete, although "Documents"
        // begins the same way.
        QTest::newRow("exact match beats a longer one") << QStringLiteral("/Users/x/Doc") << QString();
        // The lister returns "Documents" first, but "Docker" sorts before it, so the order of the
        // listing plays no part.
        QTest::newRow("natural order picks Docker") << QStringLiteral("/Users/y/Doc") << QStringLiteral("/Users/y/Docker");
        QTest::newRow("only candidate") << QStringLiteral("/Users/z/Doc") << QStringLiteral("/Users/z/Documents");
        // Compared character by character "Take 10" would come first; compared by number, 9 comes
        // before 10.
        QTest::newRow("numbers by value") << QStringLiteral("/Users/n/Take") << QStringLiteral("/Users/n/Take 9");
        QTest::newRow("hidden names are candidates") << QStringLiteral("/Users/z/.co") << QStringLiteral("/Users/z/.config");
        // The last slash divides the text into the folder "/Users/" and the beginning "Do". The
        // doubled slash stays in the result, so what the user typed is extended and not rewritten.
        QTest::newRow("parent as typed") << QStringLiteral("/Users//Do") << QStringLiteral("/Users//Downloads");
        QTest::newRow("no match") << QStringLiteral("/Users/z/Q") << QString();
        QTest::newRow("unlistable folder") << QStringLiteral("/Private/x") << QString();
    }

    void completes()
    {
        QFETCH(QString, text);
        QFETCH(QString, expected);
        FakeLister lister;
        lister.folders = {
            {QStringLiteral("/"), {QStringLiteral("usr"), QStringLiteral("Users"), QStringLiteral("bin")}},
            {QStringLiteral("/Users/x"), {QStringLiteral("Documents"), QStringLiteral("Doc")}},
            {QStringLiteral("/Users/y"), {QStringLiteral("Documents"), QStringLiteral("Docker")}},
            {QStringLiteral("/Users/z"), {QStringLiteral("Documents"), QStringLiteral(".config")}},
            {QStringLiteral("/Users/n"), {QStringLiteral("Take 10"), QStringLiteral("Take 9")}},
            {QStringLiteral("/Users/"), {QStringLiteral("Downloads")}},
        };
        PathCompleter completer;
        const auto result = QCoro::waitFor(completer.completion(text, QStringLiteral("local"), lister.function()));
        // The rows write "no completion" as an empty string, so a missing result is turned into
        // one before comparing.
        QCOMPARE(result.value_or(QString()), expected);
    }

    void listsEachFolderOncePerScopeUntilReset()
    {
        FakeLister lister;
        lister.folders = {{QStringLiteral("/data"), {QStringLiteral("alpha"), QStringLiteral("beta")}}};
        PathCompleter completer;
        const QString local = QStringLiteral("local");
        QCOMPARE(QCoro::waitFor(completer.completion(QStringLiteral("/data/a"), local, lister.function())),
                 std::optional<QString>(QStringLiteral("/data/alpha")));
        // One more letter in the same folder: the names are filtered again from the kept listing,
        // so the count stays at one.
        QCoro::waitFor(completer.completion(QStringLiteral("/data/al"), local, lister.function()));
        QCOMPARE(lister.calls.value(QStringLiteral("/data")), 1);

        // The same path on a remote connection is another listing.
        QCoro::waitFor(completer.completion(QStringLiteral("/data/b"), QStringLiteral("5B1C…"), lister.function()));
        QCOMPARE(lister.calls.value(QStringLiteral("/data")), 2);

        completer.reset();
        // The text and scope differ from the first request only in the letter, so without the
        // reset this would have come from the cache. The third call shows that the kept listing
        // was dropped.
        QCoro::waitFor(completer.completion(QStringLiteral("/data/b"), local, lister.function()));
        QCOMPARE(lister.calls.value(QStringLiteral("/data")), 3);
    }

    void anUnreadableFolderStaysEmptyUntilReset()
    {
        FakeLister lister;
        PathCompleter completer;
        QVERIFY(!QCoro::waitFor(completer.completion(QStringLiteral("/later/s"), QStringLiteral("local"), lister.function())));
        // The folder can be listed from now on, but the earlier answer "not listed" was kept, so
        // the next request still finds nothing. Only the reset makes the completer ask again.
        lister.folders.insert(QStringLiteral("/later"), {QStringLiteral("shown")});
        QVERIFY(!QCoro::waitFor(completer.completion(QStringLiteral("/later/s"), QStringLiteral("local"), lister.function())));
        completer.reset();
        QCOMPARE(QCoro::waitFor(completer.completion(QStringLiteral("/later/s"), QStringLiteral("local"), lister.function())),
                 std::optional<QString>(QStringLiteral("/later/shown")));
    }

    // A listing through a connection that was lost fails outright: nothing
    // is offered then, and once the connection is back the folder is listed
    // again and its names offered, without a refresh.
    void aListingLostWithItsConnectionIsListedAgain()
    {
        FakeLister lister;
        lister.folders.insert(QStringLiteral("/srv"), {QStringLiteral("shared")});
        bool connected = false;
        int lost = 0;
        const PathCompleter::ListChildren listed = lister.function();
        // Wraps the fake lister and throws before reaching it while the connection is down. The
        // lost attempts are thus counted in lost, and lister.calls counts just the listings that
        // were answered.
        const PathCompleter::ListChildren remote = [&connected, &lost, listed](QString path, std::shared_ptr<RemoteCancellation> stop)
            -> QCoro::Task<PathCompleter::Subfolders> {
            if (!connected) {
                ++lost;
                throw RemoteError(QStringLiteral("Not connected to server"), ErrorKind::disconnected);
            }
            co_return co_await listed(std::move(path), std::move(stop));
        };
        PathCompleter completer;
        const QString scope = QStringLiteral("server");
        QVERIFY(!QCoro::waitFor(completer.completion(QStringLiteral("/srv/s"), scope, remote)));
        QVERIFY(!QCoro::waitFor(completer.completion(QStringLiteral("/srv/sh"), scope, remote)));
        // Two requests and two attempts: unlike an answer of "not listed", an exception is not
        // kept, and the completer turns it into "no completion" instead of passing it on.
        QCOMPARE(lost, 2);
        connected = true;
        QCOMPARE(QCoro::waitFor(completer.completion(QStringLiteral("/srv/sha"), scope, remote)),
                 std::optional<QString>(QStringLiteral("/srv/shared")));
        // Listed once it answered, and kept from then on.
        QVERIFY(QCoro::waitFor(completer.completion(QStringLiteral("/srv/shar"), scope, remote)));
        QCOMPARE(lister.calls.value(QStringLiteral("/srv")), 1);
    }

    void concurrentRequestsShareOneLoadAndAResetDropsItsResult()
    {
        FakeLister lister;
        lister.delayMsecs = 50;
        lister.folders = {{QStringLiteral("/slow"), {QStringLiteral("one")}}};
        PathCompleter completer;
        const QString local = QStringLiteral("local");
        // The first call starts the listing and suspends in its timer, so the two that follow find
        // it still running and join it.
        auto first = completer.loadChildren(QStringLiteral("/slow"), local, lister.function());
        auto second = completer.loadChildren(QStringLiteral("/slow"), local, lister.function());
        auto third = completer.loadChildren(QStringLiteral("/slow"), local, lister.function());
        // Awaited out of order, as a request that joined must get its names without the one that
        // started the listing being awaited first.
        QCOMPARE(QCoro::waitFor(std::move(second)).names, QStringList({QStringLiteral("one")}));
        QCOMPARE(QCoro::waitFor(std::move(third)).names, QStringList({QStringLiteral("one")}));
        QCOMPARE(QCoro::waitFor(std::move(first)).names, QStringList({QStringLiteral("one")}));
        QCOMPARE(lister.calls.value(QStringLiteral("/slow")), 1);

        // A listing that began before a reset reaches its caller but is not cached.
        completer.reset();
        lister.folders[QStringLiteral("/slow")] = {QStringLiteral("old")};
        // The task starts at once, so the fake has already copied "old" when the reset and the new
        // names come. Its caller still gets "old", while the next request lists afresh and gets
        // "new".
        auto stale = completer.loadChildren(QStringLiteral("/slow"), local, lister.function());
        completer.reset();
        lister.folders[QStringLiteral("/slow")] = {QStringLiteral("new")};
        QCOMPARE(QCoro::waitFor(std::move(stale)).names, QStringList({QStringLiteral("old")}));
        QCOMPARE(QCoro::waitFor(completer.loadChildren(QStringLiteral("/slow"), local, lister.function())).names,
                 QStringList({QStringLiteral("new")}));
    }

    // A key typed on stops the request of the key before: a listing ends,
    // uncached, once every request waiting for it stopped, and goes on while
    // one still waits; a request stopped meanwhile ends at once.
    void aListingEndsOnceNobodyWaitsForIt()
    {
        // Each listing adds the cancellation it was given, so the size of this list is also the
        // number of listings started.
        const auto listingStops = std::make_shared<QList<std::shared_ptr<RemoteCancellation>>>();
        const auto release = std::make_shared<bool>(false);
        const PathCompleter::ListChildren held = [listingStops, release](QString, std::shared_ptr<RemoteCancellation> stop)
            -> QCoro::Task<PathCompleter::Subfolders> {
            listingStops->append(stop);
            while (!*release && !stop->isCancelled())
                co_await QCoro::sleepFor(std::chrono::milliseconds(5));
            // The loop ends for either of two reasons, so the cancellation has to be checked again
            // before an answer is given.
            if (stop->isCancelled())
                throw RemoteError::cancelled();
            co_return PathCompleter::Subfolders{PathCompleter::Subfolders::Read::listed, {QStringLiteral("inner")}};
        };
        PathCompleter completer;
        const QString scope = QStringLiteral("remote");
        const QString folder = QStringLiteral("/far");
        auto first = std::make_shared<RemoteCancellation>();
        auto second = std::make_shared<RemoteCancellation>();
        auto firstOutcome = std::make_shared<TaskOutcome>();
        auto secondOutcome = std::make_shared<TaskOutcome>();
        // tracked puts a failure into the outcome, so a cancelled load can be awaited below and
        // its error inspected afterwards.
        QCoro::Task<> firstLoad = tracked(completer.loadChildren(folder, scope, held, first), firstOutcome);
        QCoro::Task<> secondLoad = tracked(completer.loadChildren(folder, scope, held, second), secondOutcome);
        QCOMPARE(listingStops->size(), 1);

        first->cancel();
        // The listing has a cancellation of its own, apart from those of the requests. Stopping
        // the first request must not touch it while the second still waits; once that one stops
        // too, it is cancelled at once.
        QVERIFY(!listingStops->first()->isCancelled());
        second->cancel();
        QVERIFY(listingStops->first()->isCancelled());
        QCoro::waitFor(std::move(firstLoad));
        QCoro::waitFor(std::move(secondLoad));
        for (const auto &outcome : {firstOutcome, secondOutcome}) {
            QVERIFY(outcome->failure);
            QCOMPARE(outcome->failure->kind, ErrorKind::cancelled);
        }

        // Nothing of the stopped listing was kept: the next request lists
        // anew, and one that never stops keeps the listing going.
        auto third = std::make_shared<RemoteCancellation>();
        auto thirdOutcome = std::make_shared<TaskOutcome>();
        QCoro::Task<> thirdLoad = tracked(completer.loadChildren(folder, scope, held, third), thirdOutcome);
        // No cancellation is passed here, so this request cannot be stopped. It joins the listing
        // begun by the third, which makes two listings in all.
        auto unstopped = completer.completion(QStringLiteral("/far/i"), scope, held);
        QCOMPARE(listingStops->size(), 2);
        third->cancel();
        QVERIFY(!listingStops->last()->isCancelled());
        // The listing is still held at this point, so the stopped request ends by itself and does
        // not wait for the folder to be read.
        QCoro::waitFor(std::move(thirdLoad));
        QVERIFY(thirdOutcome->failure);
        QCOMPARE(thirdOutcome->failure->kind, ErrorKind::cancelled);
        *release = true;
        QCOMPARE(QCoro::waitFor(std::move(unstopped)), std::optional<QString>(QStringLiteral("/far/inner")));
        QCOMPARE(QCoro::waitFor(completer.completion(QStringLiteral("/far/in"), scope, held)),
                 std::optional<QString>(QStringLiteral("/far/inner")));
        // The last completion was answered from the listing just finished, so there is still no
        // third one.
        QCOMPARE(listingStops->size(), 2);
    }

    void theLocalListerFindsFoldersAndLinksToFolders()
    {
        QTemporaryDir dir;
        QVERIFY(QDir(dir.path()).mkpath(QStringLiteral("Projects")));
        QVERIFY(QDir(dir.path()).mkpath(QStringLiteral(".hidden")));
        QFile file(dir.path() + QStringLiteral("/Prose.txt"));
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.close();
        QVERIFY(QFile::link(dir.path() + QStringLiteral("/Projects"), dir.path() + QStringLiteral("/Pro link")));
        auto names = PathCompleter::localSubfolderNames(dir.path());
        QVERIFY(names);
        // A directory is read in no particular order, so the names are sorted before they are
        // compared. Prose.txt must be missing, being a file, while the link counts because it
        // leads to a folder.
        names->sort();
        QCOMPARE(*names, QStringList({QStringLiteral(".hidden"), QStringLiteral("Pro link"), QStringLiteral("Projects")}));
        QVERIFY(!PathCompleter::localSubfolderNames(dir.path() + QStringLiteral("/missing")));

        PathCompleter completer;
        // "pro" fits both "Pro link" and "Projects" when case is ignored, and the space puts the
        // link first.
        QCOMPARE(QCoro::waitFor(completer.completion(dir.path() + QStringLiteral("/pro"), QStringLiteral("local"),
                                                     PathCompleter::localLister())),
                 std::optional<QString>(dir.path() + QStringLiteral("/Pro link")));
    }
};

CORVANTHEL_TEST_MAIN_CORE(PathCompleterTest)
#include "tst_path_completer.moc"
