/*
 * Runs LocalFileService against real folders on disk and checks what it shows, caches, remembers
 * and reports. A typical test builds a small tree under m_dir, gets a loaded service from
 * openService, drives its coroutines with QCoro::waitFor and compares the public state afterwards.
 * Work that hands back no task, such as the reload after a settings change or a delayed visit
 * record, is watched through a QSignalSpy or a QTRY_ macro. UserDefaults, RecentFolderStore and
 * NotificationHub are reached through static accessors, so what one test leaves there can be met
 * by the next.
 */
#include "LocalFixtures.h"
#include "TestHome.h"

#include "platform/PathText.h"

#include "platform/AppPaths.h"
#include "platform/NotificationHub.h"
#include "platform/Collation.h"
#include "platform/UserDefaults.h"
#include "services/local/DirectoryListing.h"
#include "services/local/FileOperationError.h"
#include "services/local/LocalFileService.h"
#include "services/local/RecentFolderStore.h"

#include <QCoroTask>
#include <QSignalSpy>
#include <QThread>

#include <atomic>
#include <cerrno>

#include <unistd.h>

using namespace LocalFixtures;

namespace {

// Keeps the order of the listing, so one comparison checks both which entries are there and how
// they are sorted.
QStringList names(const QList<FileItem> &items)
{
    QStringList result;
    for (const FileItem &item : items)
        result.append(item.name);
    return result;
}

// A service whose first load has finished.
std::unique_ptr<LocalFileService> openService(const QString &folder, bool showHidden = false,
                                              std::optional<QString> key = std::nullopt)
{
    auto service = std::make_unique<LocalFileService>(folder, showHidden, key);
    // Construction alone does not wait for a listing. Awaiting one here means that items, error
    // and cache are settled when the caller goes on, and that the folder is already cached for
    // tests that count loading signals.
    QCoro::waitFor(service->loadDirectory());
    return service;
}

// QCoro::waitFor never returns from a task that throws, so failures are caught inside a coroutine.
QCoro::Task<std::optional<QString>> failureOf(QCoro::Task<QString> task)
{
    try {
        // The task's own result is dropped: a nullopt from here means that it succeeded. Only
        // FileOperationError is turned into a value, so a task that throws another type would
        // still run into the hang described above.
        co_await task;
    } catch (const FileOperationError &error) {
        co_return error.userMessage();
    }
    co_return std::nullopt;
}

// Recents has no folder to compare, so it is written as a marker that no absolute path can equal.
// Mixed histories can then be compared as plain lists of strings.
QStringList paths(const QList<HistoryEntry> &entries)
{
    QStringList result;
    for (const HistoryEntry &entry : entries)
        result.append(entry.isRecents() ? QStringLiteral("<recents>") : entry.path());
    return result;
}

} // namespace

// Qt Test runs each private slot as a test of its own, with init before each one and before each
// row of a data-driven one. A slot ending in _data is not a test but supplies the rows for the
// slot it is named after.
class LocalFileServiceTest : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    void init()
    {
        // Assigning the new directory destroys the one before it, which deletes its tree from
        // disk. Tests therefore never share files, and paths recorded by an earlier test do not
        // match those of this one.
        m_dir = std::make_unique<QTemporaryDir>();
        QVERIFY(m_dir->isValid());
        // A value left under this key would carry over into the next test, so each one starts with
        // the setting absent.
        UserDefaults::standard().remove(QLatin1String(LocalFileService::autoRefreshKey));
    }

    void listsFoldersFirstThenNamesIgnoringCase()
    {
        const QString root = m_dir->path();
        makeFolder(root + QStringLiteral("/zeta"));
        makeFolder(root + QStringLiteral("/Alpha folder"));
        touch(root + QStringLiteral("/cherry"));
        touch(root + QStringLiteral("/Banana"), "12345");
        touch(root + QStringLiteral("/apple"));
        touch(root + QStringLiteral("/.hidden"));
        // /zeta exists, so the first link has a folder behind it. /gone is never made, so the
        // second points nowhere and must still be listed, among the files.
        QVERIFY(QFile::link(root + QStringLiteral("/zeta"), root + QStringLiteral("/link to zeta")));
        QVERIFY(QFile::link(root + QStringLiteral("/gone"), root + QStringLiteral("/dangling")));

        auto service = openService(root);
        QCOMPARE(names(service->items()),
                 QStringList({QStringLiteral("Alpha folder"), QStringLiteral("link to zeta"), QStringLiteral("zeta"),
                              QStringLiteral("apple"), QStringLiteral("Banana"), QStringLiteral("cherry"),
                              QStringLiteral("dangling")}));
        // Two folders and the link to one take indexes 0 to 2, apple is 3 and Banana 4. The size
        // of 5 is that of the text "12345" written above.
        const FileItem banana = service->items().at(4);
        QCOMPARE(banana.id, root + QStringLiteral("/Banana"));
        QCOMPARE(banana.size, 5);
        QVERIFY(banana.modificationDate.has_value());
        // A link is listed as itself, never as the folder it points to; one
        // to a folder goes among the folders, as it opens like one.
        const FileItem link = service->items().at(1);
        QVERIFY(!link.isDirectory && link.isSymbolicLink && link.linksToFolder && link.opensAsFolder());
        const FileItem dangling = service->items().last();
        QVERIFY(!dangling.isDirectory && dangling.isSymbolicLink && !dangling.opensAsFolder());
        QVERIFY(service->items().first().isDirectory);
        // Eight entries were made; .hidden is the one left out.
        QCOMPARE(service->itemNames().size(), 7);
        QVERIFY(!service->error());
    }

    void aBigFolderIsListedWholeAndInOrder()
    {
        // Big enough to be read and sorted in several parallel parts.
        const QString root = m_dir->path();
        QStringList expected;
        for (int i = 0; i < 5000; ++i) {
            // Alternating the capital makes a comparison that minds case split the names into two
            // blocks, all of "Item" before all of "item". The expected order mixes them, so such a
            // sort would fail here.
            const QString name = (i % 2 ? QStringLiteral("Item ") : QStringLiteral("item ")) + QString::number(i);
            touch(root + QLatin1Char('/') + name);
            expected.append(name);
        }
        makeFolder(root + QStringLiteral("/zz folder"));
        // The expected order comes from one plain sort with the same collation, not from a
        // hand-written list. The test thus holds whatever place the collation gives to numbers,
        // and fails if parts sorted separately are joined wrongly.
        std::stable_sort(expected.begin(), expected.end(), [](const QString &a, const QString &b) {
            return Collation::localizedCaseInsensitiveCompare(a, b) < 0;
        });
        // By name this folder would come after all the items, so it can lead the list only because
        // folders go first.
        expected.prepend(QStringLiteral("zz folder"));
        auto service = openService(root);
        QCOMPARE(names(service->items()), expected);
    }

    void entriesChangedBetweenReadingAndStattingAreListedAsTheyAreThen()
    {
        // Enough entries for the stats to run in several parts, on several threads.
        const QString root = m_dir->path();
        QSet<QString> expected;
        for (int i = 0; i < 3000; ++i) {
            const QString name = QStringLiteral("entry %1").arg(i);
            touch(root + QLatin1Char('/') + name);
            expected.insert(name);
        }
        makeFolder(root + QStringLiteral("/a folder"));
        expected.insert(QStringLiteral("a folder"));
        // The callback runs inside read, after the names have been collected and before they are
        // statted. The changes made in it fall exactly into that gap, which on a live folder could
        // only be hit by luck.
        DirectoryListing::Result result = DirectoryListing::read(root, false, [&] {
            // Removes entries 0, 7, 14 and so on up to 2996, which is 429 of the 3000. With the
            // extra folder, 2572 entries are expected. Entry 1 is not a multiple of 7, so it is
            // still there to be replaced below.
            for (int i = 0; i < 3000; i += 7) {
                const QString name = QStringLiteral("entry %1").arg(i);
                // A failing QVERIFY returns from the callback, not from the test, which then goes
                // on with the failure recorded.
                QVERIFY(QFile::remove(root + QLatin1Char('/') + name));
                expected.remove(name);
            }
            // Read as a file, a folder by the time it is statted.
            QVERIFY(QFile::remove(root + QStringLiteral("/entry 1")));
            makeFolder(root + QStringLiteral("/entry 1"));
        });
        QVERIFY(result.ok());
        QCOMPARE(result.items.size(), expected.size()); // each entry once
        const QStringList listed = names(result.items);
        // Nothing has been sorted yet, so the order is left out of the comparison. A set would
        // also swallow an entry listed twice, which is why the sizes are compared first.
        QCOMPARE(QSet<QString>(listed.cbegin(), listed.cend()), expected);
        for (const FileItem &item : std::as_const(result.items)) {
            QCOMPARE(item.id, root + QLatin1Char('/') + item.name);
            QCOMPARE(item.isDirectory, item.name == QStringLiteral("a folder") || item.name == QStringLiteral("entry 1"));
        }

        DirectoryListing::sortFoldersFirst(result.items);
        // The two folders take indexes 0 and 1, so mid(2) leaves the files alone. If sorting them
        // once more changes nothing, they were in order already.
        QStringList sorted = names(result.items).mid(2);
        std::stable_sort(sorted.begin(), sorted.end(), [](const QString &a, const QString &b) {
            return Collation::localizedCaseInsensitiveCompare(a, b) < 0;
        });
        QCOMPARE(names(result.items), QStringList({QStringLiteral("a folder"), QStringLiteral("entry 1")}) + sorted);
    }

    void hiddenFilesAppearWhenSwitchedOnAndTheCacheIsEmptied()
    {
        const QString root = m_dir->path();
        touch(root + QStringLiteral("/.config"));
        makeFolder(root + QStringLiteral("/.cache"));
        makeFolder(root + QStringLiteral("/sub"));
        auto service = openService(root);
        QCOMPARE(names(service->items()), QStringList({QStringLiteral("sub")}));
        QCoro::waitFor(service->navigate(root + QStringLiteral("/sub")));
        // The root and /sub are both cached now, so the switch below has an entry to empty besides
        // that of the folder being shown.
        QCOMPARE(service->cache().size(), 2);

        QSignalSpy finished(service.get(), &LocalFileService::loadFinished);
        service->setShowHiddenFiles(true);
        // A fast listing may already be back (and cached) here; the listing without hidden files must not be.
        QVERIFY(!service->cache().contains(root));
        QVERIFY(finished.count() > 0 || finished.wait(TestWaits::limit));
        // The switch reloads the folder being shown, which is /sub. Going back to the root is what
        // brings up a listing that can hold .config and .cache.
        QCoro::waitFor(service->navigate(root));
        QCOMPARE(names(service->items()),
                 QStringList({QStringLiteral(".cache"), QStringLiteral("sub"), QStringLiteral(".config")}));
        QVERIFY(service->items().first().isHidden);

        // Writing the same value does nothing.
        finished.clear();
        service->setShowHiddenFiles(true);
        QVERIFY(!finished.wait(200));
    }

    void aCachedFolderIsShownWithoutRaisingTheLoadingFlag()
    {
        const QString root = m_dir->path();
        makeFolder(root + QStringLiteral("/a"));
        touch(root + QStringLiteral("/a/one"));
        auto service = openService(root);
        QSignalSpy loading(service.get(), &LocalFileService::isLoadingChanged);

        QCoro::waitFor(service->navigate(root + QStringLiteral("/a")));
        QCOMPARE(loading.count(), 2); // not cached: raised, then lowered
        // goUp shows the root, cached by openService, and goBack returns to /a, cached by the
        // navigation above. Neither may raise the flag, so the count stays at the two signals of
        // the first visit.
        QCoro::waitFor(service->goUp());
        QCoro::waitFor(service->goBack());
        QCOMPARE(loading.count(), 2); // both cached since
        QCOMPARE(names(service->items()), QStringList({QStringLiteral("one")}));
    }

    void cacheKeepsFiftyEntriesAfterPruningAndDropsOldOnes()
    {
        const QString root = m_dir->path();
        for (int i = 0; i < 53; ++i)
            makeFolder(root + QStringLiteral("/f%1").arg(i));
        // The test moves this clock by hand. The visits are 10 ms apart, so it is certain which
        // entry is the oldest, and letting the cache expire takes no real waiting.
        qint64 clock = 1'000'000;
        auto service = openService(root);
        service->setClock([&clock] { return clock; });
        // openService cached the root before the test's clock was in place. Dropping that entry
        // leaves the cache with nothing but times from this clock and makes the counts below
        // exact.
        service->invalidateCache();

        for (int i = 0; i < 51; ++i) {
            clock += 10;
            QCoro::waitFor(service->navigate(root + QStringLiteral("/f%1").arg(i)));
        }
        QCOMPARE(service->cache().size(), 51);
        clock += 10;
        QCoro::waitFor(service->navigate(root + QStringLiteral("/f51")));
        // The 51 entries are cut to fifty before f51 is added, so the size is 51 again. The one
        // dropped is f0, stored at 1,000,010 and so the oldest; f1, stored at 1,000,020, stays.
        QCOMPARE(service->cache().size(), 51);
        QVERIFY(!service->cache().contains(root + QStringLiteral("/f0")));
        QVERIFY(service->cache().contains(root + QStringLiteral("/f1")));

        // A lookup never prunes: an old entry is still used until a listing succeeds.
        clock += LocalFileService::cacheValidityMsecs;
        QVERIFY(service->cache().contains(root + QStringLiteral("/f1")));
        QCoro::waitFor(service->navigate(root + QStringLiteral("/f52")));
        // f51 was stored at 1,000,520 and is now exactly cacheValidityMsecs old, so an age equal
        // to the limit already counts as expired. The successful listing of f52 clears out all the
        // others and leaves itself.
        QCOMPARE(service->cache().keys(), QStringList({root + QStringLiteral("/f52")}));
    }

    void aVanishedOrWrongFolderGivesTheFailureText_data()
    {
        QTest::addColumn<QString>("name");
        QTest::addColumn<QString>("expected");
        QTest::newRow("missing") << QStringLiteral("Missing Folder") << QStringLiteral("The folder “Missing Folder” doesn’t exist.");
        QTest::newRow("a file") << QStringLiteral("plain.txt") << QStringLiteral("“plain.txt” is not a folder.");
    }

    void aVanishedOrWrongFolderGivesTheFailureText()
    {
        QFETCH(QString, name);
        QFETCH(QString, expected);
        const QString root = m_dir->path();
        touch(root + QStringLiteral("/plain.txt"));
        touch(root + QStringLiteral("/x"));
        auto service = openService(root);
        // There has to be something on show first, or the empty list after the failure would prove
        // nothing.
        QCOMPARE(service->items().size(), 2);
        const QString target = root + QLatin1Char('/') + name;
        QCoro::waitFor(service->navigate(target));
        QCOMPARE(service->error(), std::optional<QString>(expected));
        QVERIFY(service->items().isEmpty());
        QVERIFY(!service->isLoading());
        // Other tests and rows log failures with the same beginning, so the last matching line is
        // the one that belongs to this load.
        const QStringList lines = logLinesContaining(QStringLiteral("Failed to list directory file://"));
        QVERIFY(!lines.isEmpty());
        // The log holds the folder as a percent-encoded URL, with "Missing%20Folder" for the
        // space, while the message after the colon keeps the name as it is written.
        QVERIFY2(lines.last().contains(QUrl::fromLocalFile(target).toString(QUrl::FullyEncoded) + QStringLiteral(": ")
                                       + expected),
                 qPrintable(lines.last()));
        QVERIFY(lines.last().contains(QStringLiteral("[ERROR]")) || lines.last().contains(QStringLiteral("ERROR")));

        // The next listing starts clean.
        QCoro::waitFor(service->navigate(root));
        QVERIFY(!service->error());
    }

    // A read that breaks down (the reader throws) ends the load like a
    // refused one, also when nobody awaits it (a reload after switching
    // hidden files on): never left loading, the reason shown and logged.
    void aListingThatBreaksDownEndsTheLoad()
    {
        const QString root = m_dir->path();
        touch(root + QStringLiteral("/kept"));
        auto service = openService(root);
        const QString because = QStringLiteral("The disk stopped answering.");
        // The service calls this reader in place of reading the disk, so both the text and the
        // error number of the failure are known exactly. The text is captured by value because the
        // service keeps the reader beyond this statement.
        service->setDirectoryReader([because](const QString &, bool) -> DirectoryListing::Result {
            throw FileOperationError(because, EIO);
        });
        // The spy has to exist before the switch: a signal emitted earlier would be lost, and the
        // wait below would run to its limit.
        QSignalSpy finished(service.get(), &LocalFileService::loadFinished);

        service->setShowHiddenFiles(true);

        // A quick failure may be back already.
        QVERIFY(finished.count() > 0 || finished.wait(TestWaits::limit));
        QVERIFY(!service->isLoading());
        QCOMPARE(service->error(), std::optional<QString>(because));
        QVERIFY(service->items().isEmpty());
        const QStringList lines = logLinesContaining(QStringLiteral("Failed to list directory file://"));
        QVERIFY(!lines.isEmpty());
        QVERIFY2(lines.last().contains(because), qPrintable(lines.last()));

        // The next listing that works clears it.
        service->setDirectoryReader({});
        // The empty function set above brings the ordinary reader back, so this load sees the real
        // folder again and finds the file made at the start.
        QCoro::waitFor(service->loadDirectory());
        QVERIFY(!service->error());
        QCOMPARE(names(service->items()), QStringList{QStringLiteral("kept")});
    }

    void anUnreadableFolderFails()
    {
        const QString locked = m_dir->path() + QStringLiteral("/locked");
        makeFolder(locked);
        QVERIFY(QFile::setPermissions(locked, QFileDevice::Permissions()));
        // A process running as root can read the folder in spite of its empty permissions. The
        // listing would then succeed, so the test is skipped.
        if (::access(QFile::encodeName(locked).constData(), R_OK) == 0) {
            // QSKIP returns from the test at once, so the permissions are given back before it, as
            // they are at the end of the normal run.
            QFile::setPermissions(locked, QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
            QSKIP("permissions do not bind this process");
        }
        auto service = openService(locked);
        QVERIFY(service->error().has_value());
        QVERIFY(service->error()->contains(QStringLiteral("permission")));
        QFile::setPermissions(locked, QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
    }

    void aDeletedFolderKeepsItsCacheEntryButListsEmpty()
    {
        const QString folder = m_dir->path() + QStringLiteral("/soon gone");
        makeFolder(folder);
        touch(folder + QStringLiteral("/file"));
        auto service = openService(folder);
        QCOMPARE(service->items().size(), 1);
        QVERIFY(QDir(folder).removeRecursively());
        QSignalSpy loading(service.get(), &LocalFileService::isLoadingChanged);
        QCoro::waitFor(service->loadDirectory());
        // The folder is still cached, so the load does not raise the flag even though its read
        // then fails.
        QCOMPARE(loading.count(), 0);
        QVERIFY(service->items().isEmpty());
        QVERIFY(service->error().has_value());
        // A failed read clears what is shown and sets the error, but leaves the entry from the
        // earlier successful listing in place.
        QVERIFY(service->cache().contains(folder));
    }

    void aNewerLoadSupersedesOneStillRunning()
    {
        const QString root = m_dir->path();
        makeFolder(root + QStringLiteral("/a"));
        makeFolder(root + QStringLiteral("/b"));
        touch(root + QStringLiteral("/b/in b"));
        auto service = openService(root);
        // A QCoro task starts running when it is called, not when it is awaited. Both navigations
        // are therefore under way before either is waited for, and the second overtakes the first.
        auto first = service->navigate(root + QStringLiteral("/a"));
        auto second = service->navigate(root + QStringLiteral("/b"));
        // The overtaken task is awaited too: it must come to an end rather than hang, and its late
        // result must not replace the listing of /b.
        QCoro::waitFor(std::move(first));
        QCoro::waitFor(std::move(second));
        QCOMPARE(service->currentPath(), root + QStringLiteral("/b"));
        QCOMPARE(names(service->items()), QStringList({QStringLiteral("in b")}));
    }

    void startsAtHomeAndRebuildsPathComponents()
    {
        // Nothing is awaited here, so the path and the location have to be right as soon as the
        // constructor returns.
        LocalFileService service;
        QCOMPARE(service.currentPath(), AppPaths::home());
        QCOMPARE(service.currentLocation(), HistoryEntry::folder(AppPaths::home()));
    }

    void goToPathComponent_data()
    {
        QTest::addColumn<QString>("start");
        QTest::addColumn<int>("index");
        QTest::addColumn<QString>("expected");
        // The number of places in the back history after the jump: 1 where it leads to another
        // folder, 0 where it ends in the one already shown.
        QTest::addColumn<int>("historyLength");
        QTest::newRow("negative goes to the root") << QStringLiteral("/usr/share") << -1 << QStringLiteral("/") << 1;
        QTest::newRow("first component") << QStringLiteral("/usr/share") << 0 << QStringLiteral("/usr") << 1;
        // Index 5 is beyond the two components, so the path is put together from all of them. That
        // drops the trailing slash, but it is still the same folder, so nothing is added to the
        // history.
        QTest::newRow("past the end rebuilds the folder") << QStringLiteral("/usr/share/") << 5
                                                          << QStringLiteral("/usr/share") << 0;
        QTest::newRow("nothing at the root") << QStringLiteral("/") << 0 << QStringLiteral("/") << 0;
    }

    void goToPathComponent()
    {
        QFETCH(QString, start);
        QFETCH(int, index);
        QFETCH(QString, expected);
        QFETCH(int, historyLength);
        auto service = openService(start);
        QCoro::waitFor(service->goToPathComponent(index));
        QCOMPARE(service->currentPath(), expected);
        QCOMPARE(service->backHistory().size(), historyLength);
    }

    void pathComponentsLeaveOutTheRoot()
    {
        auto service = openService(QStringLiteral("/"));
        QVERIFY(service->pathComponents().isEmpty());
        QCoro::waitFor(service->navigate(QStringLiteral("/usr/share")));
        QCOMPARE(service->pathComponents(), QStringList({QStringLiteral("usr"), QStringLiteral("share")}));
    }

    void backAndForwardFollowTheHistory()
    {
        const QString root = m_dir->path();
        const QString a = root + QStringLiteral("/A"), b = root + QStringLiteral("/B"),
                      c = root + QStringLiteral("/C"), d = root + QStringLiteral("/D");
        for (const QString &folder : {a, b, c, d})
            makeFolder(folder);
        auto service = openService(a);
        // pushHistory is given the destination but records the place being left: called in A with
        // B, it puts A on the back list. It must therefore come before navigate, which changes the
        // current place.
        auto moveTo = [&](const QString &path) {
            service->pushHistory(HistoryEntry::folder(path));
            QCoro::waitFor(service->navigate(path));
        };
        moveTo(b);
        moveTo(c);
        QCOMPARE(paths(service->backHistory()), QStringList({a, b}));
        QVERIFY(service->forwardHistory().isEmpty());

        // Going back from C takes B off the back list and puts C on the forward list, leaving A
        // behind and C ahead.
        QCoro::waitFor(service->goBack());
        QCOMPARE(service->currentPath(), b);
        QCOMPARE(paths(service->backHistory()), QStringList({a}));
        QCOMPARE(paths(service->forwardHistory()), QStringList({c}));

        // A fresh move from B to D puts B on the back list again and drops C, since a new
        // direction makes the old way forward meaningless.
        moveTo(d);
        QCOMPARE(paths(service->backHistory()), QStringList({a, b}));
        QVERIFY(service->forwardHistory().isEmpty());

        // Moves within the same folder, however written, are not history.
        service->pushHistory(HistoryEntry::folder(d + QStringLiteral("/")));
        service->pushHistory(HistoryEntry::folder(d + QStringLiteral("/../D/.")));
        QCOMPARE(service->backHistory().size(), 2);

        // Back with nothing to go back to changes nothing.
        auto fresh = openService(a);
        QSignalSpy changed(fresh.get(), &LocalFileService::historyChanged);
        QCoro::waitFor(fresh->goBack());
        QCOMPARE(changed.count(), 0);
        QCOMPARE(fresh->currentPath(), a);
    }

    void recentsIsAPlaceInTheHistory()
    {
        const QString a = m_dir->path();
        auto service = openService(a);
        service->pushHistory(HistoryEntry::recents());
        service->showRecents();
        // Recents is already being shown, so this second push is a move to the same place and adds
        // nothing. The back list holds the folder once and no Recents entry.
        service->pushHistory(HistoryEntry::recents());
        service->showRecents();
        QCOMPARE(paths(service->backHistory()), QStringList({a}));
        QVERIFY(service->isShowingRecents());

        QCoro::waitFor(service->goBack());
        QVERIFY(!service->isShowingRecents());
        QCOMPARE(service->currentPath(), a);
        QCOMPARE(paths(service->forwardHistory()), QStringList({QStringLiteral("<recents>")}));
        QCoro::waitFor(service->goForward());
        QVERIFY(service->isShowingRecents());
        QCOMPARE(paths(service->backHistory()), QStringList({a}));
    }

    void historyKeepsTheLastFiftyPlaces()
    {
        const QString root = m_dir->path();
        auto service = openService(root);
        for (int i = 0; i < 51; ++i) {
            const QString path = root + QStringLiteral("/n%1").arg(i);
            service->pushHistory(HistoryEntry::folder(path));
            // None of these folders is made, so each of these listings fails. The path still
            // changes, and the next push records it like a place that could be read.
            QCoro::waitFor(service->navigate(path));
        }
        QCOMPARE(service->backHistory().size(), 50);
        // The 51 pushes leave the root and then n0 to n49, one place more than the list holds. The
        // root, as the oldest, falls out; n50 is the current place and not yet in the list.
        QCOMPARE(service->backHistory().first().path(), root + QStringLiteral("/n0"));
        QCOMPARE(service->backHistory().last().path(), root + QStringLiteral("/n49"));
    }

    void recentsModeIsRememberedUnderThePaneKey()
    {
        const QString key = QStringLiteral("showsRecents.left");
        // The value has to be in place before the service is made, as the constructor is what
        // picks the mode from it.
        UserDefaults::standard().setValue(key, true);
        auto service = std::make_unique<LocalFileService>(m_dir->path(), false, key);
        QVERIFY(service->isShowingRecents());
        QVERIFY(!service->error()); // no recently-used list yet: an empty Recents, not a failure
        // The load begun by the constructor gives no task to await, so the test polls until the
        // flag is down.
        QTRY_VERIFY(!service->isLoading());
        QVERIFY(service->items().isEmpty());

        QCoro::waitFor(service->navigate(m_dir->path()));
        QVERIFY(!service->isShowingRecents());
        // The second argument is the value returned when the key is absent. It is the opposite of
        // what is expected, here and below, so a service that wrote nothing would fail the
        // comparison.
        QCOMPARE(UserDefaults::standard().boolValue(key, true), false);
        service->showRecents();
        QCOMPARE(UserDefaults::standard().boolValue(key, false), true);
        // The setting would outlast this test, so it is taken away again.
        UserDefaults::standard().remove(key);
    }

    void visitsAreRecordedOnlyWhereThePaneStays()
    {
        const QString root = m_dir->path();
        const QString a = root + QStringLiteral("/va"), b = root + QStringLiteral("/vb"),
                      c = root + QStringLiteral("/vc");
        for (const QString &folder : {a, b, c})
            makeFolder(folder);
        auto service = openService(root);
        // Short enough to wait out in a test, yet longer than the moment between the calls below,
        // which follow one another without a pause.
        service->setVisitRecordDelay(100);
        // Passed through at once: however slowly the listings run, the pane
        // stays only in the last folder.
        QCoro::Task<> throughA = service->navigate(a);
        QCoro::Task<> throughB = service->navigate(b);
        QCoro::waitFor(service->navigate(c));
        QCoro::waitFor(std::move(throughA));
        QCoro::waitFor(std::move(throughB));
        // The visit is recorded some time after the listing has finished, so the test polls for
        // it. By the time C appears, A and B would have had their delay as well, having been
        // entered earlier.
        QTRY_VERIFY(RecentFolderStore::shared().storedVisits().contains(c));
        auto visits = RecentFolderStore::shared().storedVisits();
        QVERIFY(!visits.contains(a));
        QVERIFY(!visits.contains(b));

        // A failed listing is not a visit, nor is a folder left for Recents.
        QCoro::waitFor(service->navigate(root + QStringLiteral("/missing")));
        // That something is not recorded can only be seen by waiting: 300 ms is three times the
        // delay set above.
        QTest::qWait(300);
        QVERIFY(!RecentFolderStore::shared().storedVisits().contains(root + QStringLiteral("/missing")));
        QCoro::Task<> leaving = service->navigate(a);
        // Recents is shown before the listing of A has been awaited, so the pane has left the
        // folder before its delay can pass.
        service->showRecents();
        QCoro::waitFor(std::move(leaving));
        QTest::qWait(300);
        QVERIFY(!RecentFolderStore::shared().storedVisits().contains(a));
    }

    void aVisitWaitsForItsListingAndNeedsItToSucceed()
    {
        const QString root = m_dir->path();
        const QString failing = root + QStringLiteral("/slow then failing"), fine = root + QStringLiteral("/slow but fine");
        makeFolder(failing);
        makeFolder(fine);
        auto service = openService(root);
        service->setVisitRecordDelay(20);
        // Listings that outlast the visit delay (a slow mount) until the test lets them end.
        auto release = std::make_shared<std::atomic<bool>>(false);
        service->setDirectoryReader([release, failing](const QString &path, bool includeHidden) {
            while (!release->load())
                QThread::msleep(5);
            // This failure comes back as an error number in the result, not as an exception, which
            // is the other way in which a read can fail.
            if (path == failing)
                return DirectoryListing::Result{{}, EIO};
            return DirectoryListing::read(path, includeHidden);
        });

        auto listing = service->navigate(failing);
        // After 150 ms the delay of 20 ms is long over while the listing is still held. A service
        // that counted only the time would have recorded the visit by now.
        QTest::qWait(150);
        // The reader must be let go before the task is awaited, or the wait would never end.
        release->store(true);
        QCoro::waitFor(std::move(listing));
        QVERIFY(service->error().has_value());
        QTest::qWait(50);
        QVERIFY(!RecentFolderStore::shared().storedVisits().contains(failing));

        // Closed again before the next navigation, since with the flag still set the reader would
        // not wait at all.
        release->store(false);
        listing = service->navigate(fine);
        QTest::qWait(150);
        QVERIFY(!RecentFolderStore::shared().storedVisits().contains(fine));
        release->store(true);
        QCoro::waitFor(std::move(listing));
        // The delay passed long ago, so it is the successful end of the listing that lets the
        // visit be recorded.
        QTRY_VERIFY(RecentFolderStore::shared().storedVisits().contains(fine));
    }

    void createFolderRefusesNamesThatLeaveTheFolder_data()
    {
        QTest::addColumn<QString>("name");
        QTest::newRow("slash") << QStringLiteral("../escape");
        QTest::newRow("absolute") << QStringLiteral("/tmp/escape");
        QTest::newRow("dot") << QStringLiteral(".");
        QTest::newRow("dot dot") << QStringLiteral("..");
        QTest::newRow("empty") << QString();
        // The NUL stands in the middle of the name. System calls take a path as ending there, so
        // they would see just "bad" and make a folder of another name than the one asked for.
        QTest::newRow("nul") << QStringLiteral("bad") + QChar(u'\0') + QStringLiteral("name");
    }

    void createFolderRefusesNamesThatLeaveTheFolder()
    {
        QFETCH(QString, name);
        // The service works one level below the temporary directory, so a folder made through
        // "../escape" would turn up in m_dir, where the check below sees it.
        const QString inner = m_dir->path() + QStringLiteral("/inner");
        makeFolder(inner);
        auto service = openService(inner);
        const std::optional<QString> failure = QCoro::waitFor(failureOf(service->createFolder(name)));
        QVERIFY(failure.has_value());
        QVERIFY(!failure->isEmpty());
        // The text is that of the name check, which shows that the name itself was refused and not
        // that making the folder failed later on.
        QCOMPARE(*failure, PathText::folderNameProblem(name));
        QCOMPARE(QDir(m_dir->path()).entryList(QDir::AllEntries | QDir::NoDotAndDotDot),
                 QStringList({QStringLiteral("inner")}));
        QVERIFY(QDir(inner).isEmpty());
    }

    void createFolderMakesTheFolderAndReloads()
    {
        const QString root = m_dir->path();
        touch(root + QStringLiteral("/Taken"));
        auto service = openService(root);
        QSignalSpy loading(service.get(), &LocalFileService::isLoadingChanged);
        // The returned path is what the pane would select, so it is compared with the full path
        // and then looked up on disk.
        const QString created = QCoro::waitFor(service->createFolder(QStringLiteral("Reports 2026")));
        QCOMPARE(created, root + QStringLiteral("/Reports 2026"));
        QVERIFY(QFileInfo(created).isDir());
        QCOMPARE(names(service->items()), QStringList({QStringLiteral("Reports 2026"), QStringLiteral("Taken")}));
        QCOMPARE(loading.count(), 2); // the folder's entry was dropped, so the reload raised the flag
        QCOMPARE(logLinesContaining(QStringLiteral("Created folder: ") + created).size(), 1);

        // "Taken" is a file, which blocks the name for a folder as well. The refusal brings no
        // reload, so the flag must not move.
        loading.clear();
        QCOMPARE(QCoro::waitFor(failureOf(service->createFolder(QStringLiteral("Taken")))),
                 std::optional<QString>(QStringLiteral("The name “Taken” is already taken. Please choose a different name.")));
        QCOMPARE(loading.count(), 0);
    }

    // Items leave the shown listing batch by batch, whatever order they go
    // in: the listing's, another, mixed with paths it never held, after a
    // reload brought a new item; the rest keep their order. The folder
    // going takes the whole listing.
    void removedItemsLeaveTheListingBatchByBatch()
    {
        const QString shown = m_dir->path() + QStringLiteral("/shown");
        makeFolder(shown);
        makeFolder(m_dir->path() + QStringLiteral("/other"));
        // The numbers are padded to four digits, f0000 to f1499, so that their order by name and
        // by value is the same.
        for (int i = 0; i < 1500; ++i)
            touch(shown + QStringLiteral("/f%1").arg(i, 4, 10, QLatin1Char('0')));
        auto service = openService(shown);
        QStringList expected;
        for (const FileItem &item : service->items())
            expected.append(item.id);
        QCOMPARE(expected.size(), 1500);
        const auto ids = [&service] {
            QStringList result;
            for (const FileItem &item : service->items())
                result.append(item.id);
            return result;
        };
        const auto remove = [&](const QStringList &paths) {
            // The files go from disk before the notice is sent, so a reload at that point would
            // agree with it. removeOne ignores a path it does not find, which lets callers mix in
            // paths that the listing never held.
            for (const QString &path : paths) {
                QFile::remove(path);
                expected.removeOne(path);
            }
            Q_EMIT NotificationHub::instance().pathsRemoved(paths);
            // The service may take the items out some time after the notice, so the comparison is
            // repeated until it holds or time runs out.
            QTRY_COMPARE(ids(), expected);
        };

        remove(expected.mid(0, 100));
        QStringList backwards = expected.mid(0, 50);
        std::reverse(backwards.begin(), backwards.end());
        remove(backwards + QStringList{shown + QStringLiteral("/never"), m_dir->path() + QStringLiteral("/other/f0000")});
        // Collected in full before anything is removed, since remove changes expected as it goes.
        // 1350 items are left here, so the indexes run 1349, 1342 and so on down to 5: 193 paths
        // from all over the list, last one first.
        QStringList scattered;
        for (qsizetype i = expected.size() - 1; i >= 0; i -= 7)
            scattered.append(expected.at(i));
        remove(scattered);
        remove(expected.mid(300, 40));

        touch(shown + QStringLiteral("/new"));
        QCoro::waitFor(service->loadDirectory());
        // The reload has changed the listing, so the expected order is taken from it afresh, and
        // the removals below show that later batches work on the new list.
        expected = ids();
        QVERIFY(expected.contains(shown + QStringLiteral("/new")));
        // "new" comes behind the f names, where mid stops at the end of the list and yields that
        // one item. With the first five behind it, the batch runs from the end of the listing back
        // to its start.
        remove(expected.mid(expected.indexOf(shown + QStringLiteral("/new")), 5) + expected.mid(0, 5));
        remove({expected.last(), expected.first()});

        QDir(shown).removeRecursively();
        expected.clear();
        // Only the folder's own path is announced, none of its items, yet the whole listing has to
        // go.
        Q_EMIT NotificationHub::instance().pathsRemoved({shown});
        QTRY_COMPARE(ids(), expected);
    }

    // What leaves while a folder is being read may still be in what was
    // read: the listing comes without it. What left before that listing
    // began is not held against the folder's later listings.
    void anItemThatLeavesWhileTheFolderIsReadStaysOut()
    {
        const QString folder = m_dir->path() + QStringLiteral("/read");
        makeFolder(folder);
        const QString early = folder + QStringLiteral("/early"), late = folder + QStringLiteral("/late");
        touch(early);
        touch(late);
        auto service = openService(folder);
        QCOMPARE(service->items().size(), 2);
        // Left before the next listing began, then made again.
        QFile::remove(early);
        Q_EMIT NotificationHub::instance().pathsRemoved({early});
        touch(early);

        // Two flags fix the order of events: read tells the test that the disk has been read, and
        // release tells the reader that it may hand over the result.
        auto read = std::make_shared<std::atomic<bool>>(false);
        auto release = std::make_shared<std::atomic<bool>>(false);
        service->setDirectoryReader([read, release](const QString &path, bool includeHidden) {
            // The disk is read before the wait, so the result being held back still contains the
            // file that is removed meanwhile.
            DirectoryListing::Result listing = DirectoryListing::read(path, includeHidden);
            read->store(true);
            while (!release->load())
                QThread::msleep(5);
            return listing;
        });
        QCoro::Task<> loading = service->loadDirectory();
        // Without this wait the removal could come before the read, and the file would be missing
        // from the result anyway.
        QTRY_VERIFY(read->load());
        QFile::remove(late);
        Q_EMIT NotificationHub::instance().pathsRemoved({late});
        release->store(true);
        QCoro::waitFor(std::move(loading));
        QStringList ids;
        for (const FileItem &item : service->items())
            ids.append(item.id);
        // late was in the result but was reported gone during the load, so it is left out. early
        // was reported gone before the load began and made again, so the old notice does not hide
        // it.
        QCOMPARE(ids, QStringList{early});
    }

private:
    std::unique_ptr<QTemporaryDir> m_dir;
};

// The class with Q_OBJECT is defined in a .cpp file, so the code moc generates for it has to be
// included after it, as the next line does.
CORVANTHEL_TEST_MAIN_CORE(LocalFileServiceTest)
#include "tst_local_file_service.moc"
