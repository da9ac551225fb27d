/*
 * Checks which files and folders the Recents list shows, in what order and with which dates, from
 * the shared recently-used list and its writer up to the finished rows of the file service. Most
 * of the query tests go through one harness, which builds the sources itself, drives them with a
 * movable clock and appends each list that arrives, so a test acts and then waits for the latest
 * list. The test methods share one home folder and a set of files made at the start, and they run
 * in the order they are declared. What one of them leaves behind can therefore reach the next,
 * which is why folders, lists and defaults mostly carry names of their own.
 */
#include "HeldCalls.h"
#include "LocalFixtures.h"
#include "LoopVolume.h"
#include "TestHome.h"

#include "platform/AppPaths.h"
#include "platform/FileProbe.h"
#include "platform/ModifiedFilesQuery.h"
#include "platform/NotificationHub.h"
#include "platform/RecentlyUsedList.h"
#include "platform/UserDefaults.h"
#include "services/local/LocalFileService.h"
#include "services/local/RecentFilesQuery.h"
#include "services/local/RecentFolderStore.h"

#include <QCoroTask>
#include <QProcess>
#include <QScopeGuard>
#include <QSignalSpy>
#include <QStandardPaths>
#include <QThread>

#include <condition_variable>
#include <mutex>

#include <cerrno>
#include <cstring>

#include <fcntl.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

using namespace LocalFixtures;

namespace {

// The "now" that the harness and the store tests start from. The fixture list is dated around it:
// the report was added on 10 December at 09:00 and used on 11 December at 08:00, so both fall
// within the week before this noon. It is in UTC, so the expected milliseconds do not depend on
// the time zone of the machine.
const QDateTime fixtureNow = QDateTime(QDate(2026, 12, 12), QTime(12, 0), Qt::UTC);

QString home()
{
    return TestHome::path();
}

// The fixture list with its placeholder pointing at this test's home.
QString writeFixtureList(const QString &target)
{
    // An empty result means the fixture or the target could not be opened. The target is
    // overwritten, so each caller passes a name of its own.
    QFile fixture(TestHome::fixture(QStringLiteral("recently-used.xbel")));
    if (!fixture.open(QIODevice::ReadOnly))
        return {};
    QByteArray text = fixture.readAll();
    text.replace("@HOME@", QUrl::fromLocalFile(home()).toEncoded().mid(7));
    QFile out(target);
    if (!out.open(QIODevice::WriteOnly))
        return {};
    out.write(text);
    // The output file is closed, and with that flushed, when the function returns, so a caller can
    // read the list at once.
    return target;
}

// Sets a file's modification time (its birth time stays the moment it was made).
bool setModified(const QString &path, const QDateTime &when)
{
    const qint64 msecs = when.toMSecsSinceEpoch();
    // The first entry is the access time and the second the modification time; both get the same
    // value. Milliseconds are split into seconds and nanoseconds: 1500 becomes 1 second and
    // 500000000 nanoseconds. The date has to lie after 1970, as a negative nanosecond part is
    // refused.
    const struct timespec times[2] = {{msecs / 1000, (msecs % 1000) * 1000000}, {msecs / 1000, (msecs % 1000) * 1000000}};
    return ::utimensat(AT_FDCWD, QFile::encodeName(path).constData(), times, AT_SYMLINK_NOFOLLOW) == 0;
}

// Strips home and the slash after it, and keeps the order of the rows, so a test can check the
// sorting with it. The ids must lie below home, since the prefix is cut by its length and not
// compared.
QStringList relativePaths(const QList<FileItem> &items)
{
    QStringList result;
    for (const FileItem &item : items)
        result.append(item.id.mid(home().size() + 1));
    return result;
}

// The btrfs program's work, by its arguments; empty when it succeeded.
QString btrfs(const QStringList &arguments)
{
    return runProgram(QStringLiteral("btrfs"), arguments);
}

// A Recents query with its own folder store, clock and sources. Several callbacks hold a pointer
// to this object, so it must stay where it was made and not be copied or moved. The defaults are
// declared before the store because the store is constructed with them.
struct RecentsHarness
{
    RecentFilesQuery query;
    UserDefaults defaults{QStringLiteral("test.recents.harness")};
    // Read afresh at each call, so a test moves time by assigning here. It drives the store in any
    // case, and the sources unless the real clock was asked for.
    QDateTime now = fixtureNow;
    RecentFolderStore store{defaults, [this] { return now; }};
    QString listPath;
    QString walkRoot; // the files modified or born there join; none when empty
    // Each list received, oldest first. It is not cleared by a second start(), so the count goes
    // on from where it was.
    QList<QList<FileItem>> updates;

    // With realClock the sources keep their own clock, which suits files whose dates come from the
    // file system at the moment of the test. The folder store goes on using the harness's clock
    // even then, so visits can be dated apart from the files.
    explicit RecentsHarness(QString list, bool realClock = false)
        : listPath(std::move(list))
    {
        // Each harness uses the same defaults name, so visits recorded by an earlier test would
        // otherwise join the list of this one.
        defaults.remove(QLatin1String(RecentFolderStore::defaultsKey));
        query.setFolderStore(&store);
        query.setQueryFactory([this, realClock](RecentFilesQuery::SourceKind kind) -> std::unique_ptr<MetadataQuery> {
            std::unique_ptr<MetadataQuery> source;
            // Returning no source leaves this kind out of the list. The root is looked at when the
            // query asks for its sources, so a test sets it after making the harness but before
            // start().
            if (kind == RecentFilesQuery::SourceKind::modifiedFiles && walkRoot.isEmpty())
                return nullptr;
            if (kind == RecentFilesQuery::SourceKind::modifiedFiles)
                source = std::make_unique<ModifiedFilesQuery>(walkRoot, RecentFilesQuery::maximumItems);
            else if (kind == RecentFilesQuery::SourceKind::addedFolders)
                source = std::make_unique<AddedFoldersQuery>(
                    QStringList{AppPaths::desktop(), AppPaths::documents(), AppPaths::downloads()});
            else if (kind == RecentFilesQuery::SourceKind::visitedFolders)
                source = std::make_unique<VisitedFoldersQuery>([this] { return store.recentVisits().keys(); });
            else
                source = std::make_unique<RecentlyUsedQuery>(listPath);
            if (!realClock)
                source->setClock([this] { return now; });
            source->setBatchingInterval(100);
            return source;
        });
    }

    // Can be called again with other settings while the query runs. Lists then keep arriving in
    // the same record, and a test waits for the count to grow or for the latest list to change.
    bool start(bool includeHidden, bool includeFolders)
    {
        return query.start(includeHidden, includeFolders, [this](QList<FileItem> items) { updates.append(items); });
    }

    // The paths of the latest list below home, sorted; none before the first list.
    QStringList sortedPaths() const
    {
        // The waiting macros call this over and over, also before the first list has come, and
        // last() must not be called on an empty list.
        if (updates.isEmpty())
            return {};
        QStringList paths = relativePaths(updates.last());
        paths.sort();
        return paths;
    }
};

} // namespace

// The tests work on real files below one home folder, and on Linux facilities such as statx(),
// mount() and /proc where file systems matter. Dates that cannot be set, such as the birth of a
// file, are handled by moving the clock given to the sources and leaving the file as it is.
class RecentsTest : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    // Runs once before the other tests. The files hold the seven bytes of "content", which the
    // size checks further down count on.
    void initTestCase()
    {
        for (const char *folder : {"Documents", "Downloads", "Desktop", "Pictures", "bin", ".hidden-dir", "Music"})
            makeFolder(home() + QLatin1Char('/') + QLatin1String(folder));
        for (const char *file : {"Documents/report.pdf", "Documents/old used new added.txt", "Pictures/holiday.jpg",
                                 "bin/tool", ".hidden-dir/notes.txt", "Music/.secret.mp3", "Downloads/archive.zip",
                                 "Documents/no use date.txt"})
            touch(home() + QLatin1Char('/') + QLatin1String(file), "content");
        // A second name for the same file, not a copy. The fixture list has an entry for either
        // name, and the test of the list's order expects one row for the two.
        QVERIFY(::link(QFile::encodeName(home() + QStringLiteral("/Documents/report.pdf")).constData(),
                       QFile::encodeName(home() + QStringLiteral("/Documents/link to report.pdf")).constData())
                == 0);
    }

    // --- the recently-used list --------------------------------------------------------

    void theListIsReadWithItsDates()
    {
        const QString path = writeFixtureList(home() + QStringLiteral("/read.xbel"));
        const RecentlyUsedList::ReadResult list = RecentlyUsedList::read(path);
        QVERIFY(list.ok);
        QCOMPARE(list.bookmarks.size(), 10); // the web page is not a local file
        const RecentlyUsedList::Bookmark &first = list.bookmarks.first();
        QCOMPARE(first.path, home() + QStringLiteral("/Documents/report.pdf"));
        QCOMPARE(first.mimeType, QStringLiteral("application/pdf"));
        QCOMPARE(first.added, QDateTime(QDate(2026, 12, 10), QTime(9, 0), Qt::UTC).toMSecsSinceEpoch());
        QCOMPARE(first.visited, QDateTime(QDate(2026, 12, 11), QTime(8, 0), Qt::UTC).toMSecsSinceEpoch());
        QCOMPARE(list.bookmarks.at(1).path, home() + QStringLiteral("/Documents/old used new added.txt"));
        // The last entry has no use date. It still counts as a bookmark, and the missing date
        // reads as false instead of being filled from another one.
        QVERIFY(!list.bookmarks.last().visited);

        // A missing list and a damaged one are told apart. The missing one reads as a valid empty
        // list, so the first opened file can create it; the damaged one fails, so that a writer
        // knows to leave it alone.
        QVERIFY(RecentlyUsedList::read(home() + QStringLiteral("/no such list.xbel")).ok);
        touch(home() + QStringLiteral("/broken.xbel"), "<xbel><bookmark href=");
        QVERIFY(!RecentlyUsedList::read(home() + QStringLiteral("/broken.xbel")).ok);
    }

    void openingAFileUpdatesOrAddsItsEntryAndKeepsTheRest()
    {
        const QString path = writeFixtureList(home() + QStringLiteral("/write.xbel"));
        const qint64 when = QDateTime(QDate(2026, 12, 12), QTime(11, 0), Qt::UTC).toMSecsSinceEpoch();
        const QString report = home() + QStringLiteral("/Documents/report.pdf");
        // The file is already in the list, so the entry is updated in place. Calling twice with
        // the same time shows that a repeat adds to the count of opens and not to the number of
        // entries.
        QVERIFY(RecentlyUsedList::addFile(report, {}, when, path));
        QVERIFY(RecentlyUsedList::addFile(report, {}, when, path));
        const QString fresh = home() + QStringLiteral("/Documents/new notes.txt");
        QVERIFY(RecentlyUsedList::addFile(fresh, {}, when, path));

        const RecentlyUsedList::ReadResult list = RecentlyUsedList::read(path);
        QVERIFY(list.ok);
        // Ten entries from the fixture and one for the new file; the two opens of the report add
        // none.
        QCOMPARE(list.bookmarks.size(), 11);
        QCOMPARE(list.bookmarks.first().visited, when);
        // An open moves the use date to 11:00 on 12 December but leaves the date of addition at 10
        // December, 09:00.
        QCOMPARE(list.bookmarks.first().added, QDateTime(QDate(2026, 12, 10), QTime(9, 0), Qt::UTC).toMSecsSinceEpoch());
        // A new entry goes to the end, so the entries that were there keep their places. Its type
        // was not given in the call and comes out as plain text.
        QCOMPARE(list.bookmarks.last().path, fresh);
        QCOMPARE(list.bookmarks.last().mimeType, QStringLiteral("text/plain"));

        QFile file(path);
        QVERIFY(file.open(QIODevice::ReadOnly));
        const QString text = QString::fromUtf8(file.readAll());
        // Other applications' records survive, ours counts both opens.
        QVERIFY(text.contains(QStringLiteral("name=\"Document Viewer\"")));
        QVERIFY(text.contains(QStringLiteral("https://example.com/page.html")));
        // The record is compared to the letter, as other programs read it too. Its time is the one
        // passed in, 11:00 UTC with milliseconds, and not the moment of writing.
        QVERIFY(text.contains(QStringLiteral("name=\"Corvanthel\" exec=\"'corvanthel %u'\" modified=\"2026-12-12T11:00:00.000Z\" count=\"2\"")));
        // Rewriting the list must not declare the namespace a second time beside the declaration
        // that came with the fixture.
        QCOMPARE(text.count(QStringLiteral("xmlns:bookmark=")), 1);

        // A list that cannot be read whole is never replaced.
        touch(home() + QStringLiteral("/broken-write.xbel"), "<xbel><bookmark href=");
        QVERIFY(!RecentlyUsedList::addFile(report, {}, when, home() + QStringLiteral("/broken-write.xbel")));
        QFile broken(home() + QStringLiteral("/broken-write.xbel"));
        QVERIFY(broken.open(QIODevice::ReadOnly));
        QCOMPARE(broken.readAll(), QByteArray("<xbel><bookmark href="));

        // Without a list, the first open creates one.
        const QString created = home() + QStringLiteral("/created/recently-used.xbel");
        // The folder "created" does not exist yet, so the writer has to make it along with the
        // list.
        QVERIFY(RecentlyUsedList::addFile(report, {}, when, created));
        QCOMPARE(RecentlyUsedList::read(created).bookmarks.size(), 1);

        // Files opened in quick succession all reach the shared list.
        for (int i = 0; i < 20; ++i)
            RecentlyUsedList::noteFileOpened(home() + QStringLiteral("/Documents/opened %1.txt").arg(i));
        // The opens are noted without waiting for the file to be written, so the list may be read
        // back only after this call. Twenty entries then show that no write replaced the list with
        // a copy lacking an earlier one.
        RecentlyUsedList::waitForPendingWrites();
        QCOMPARE(RecentlyUsedList::read().bookmarks.size(), 20);
        // Later tests make a LocalFileService, which reads the default list. The last of them puts
        // a folder at this very path, which would not work with a file left there.
        QFile::remove(RecentlyUsedList::defaultFilePath());
    }

    void anEntryEscapedByAnotherWriterIsTheSameFile()
    {
        const QString file = home() + QStringLiteral("/Documents/café (draft).txt");
        touch(file);
        // Lower-case escapes and an escaped parenthesis, where Qt writes "%C3%A9" and "(".
        const QByteArray href = QUrl::fromLocalFile(home()).toEncoded() + "/Documents/caf%c3%a9%20%28draft%29.txt";
        const QString list = home() + QStringLiteral("/escaped.xbel");
        touch(list, "<?xml version=\"1.0\"?>\n<xbel version=\"1.0\">\n<bookmark href=\"" + href
                        + "\" added=\"2026-12-10T09:00:00Z\" modified=\"2026-12-10T09:00:00Z\""
                          " visited=\"2026-12-10T09:00:00Z\"/>\n</xbel>\n");
        const qint64 when = fixtureNow.toMSecsSinceEpoch();
        QVERIFY(RecentlyUsedList::addFile(file, {}, when, list));
        const RecentlyUsedList::ReadResult read = RecentlyUsedList::read(list);
        // Compared as text, the two spellings of the address would make two entries. One entry
        // with the new use date shows that they were matched by the path they decode to.
        QCOMPARE(read.bookmarks.size(), 1);
        QCOMPARE(read.bookmarks.first().path, file);
        QCOMPARE(read.bookmarks.first().visited, when);
    }

    // --- the recent folder store ---------------------------------------------------

    void visitsThatAreNotRecordedLeaveNoTrace_data()
    {
        QTest::addColumn<QString>("path");
        QTest::newRow("root") << QStringLiteral("/");
        QTest::newRow("home") << home();
        QTest::newRow("a volume under /media") << QStringLiteral("/media/usb-stick");
        QTest::newRow("a volume under /mnt") << QStringLiteral("/mnt/backup");
    }

    // A refused visit must be silent in three ways: nothing is stored, nobody is notified and no
    // key is written to the defaults, not even an empty map.
    void visitsThatAreNotRecordedLeaveNoTrace()
    {
        QFETCH(QString, path);
        UserDefaults defaults(QStringLiteral("test.recents.unrecorded"));
        RecentFolderStore store(defaults);
        QSignalSpy changed(&NotificationHub::instance(), &NotificationHub::recentFolderStoreDidChange);
        store.recordVisit(path);
        QVERIFY(store.storedVisits().isEmpty());
        QCOMPARE(changed.count(), 0);
        QVERIFY(!defaults.containsUserValue(QLatin1String(RecentFolderStore::defaultsKey)));
    }

    void visitsAreKeptAWeekAndAtMostTwoHundred()
    {
        UserDefaults defaults(QStringLiteral("test.recents.store"));
        QDateTime now = fixtureNow;
        // The store reads the clock through a reference, so the variable has to outlive it;
        // declaring it first sees to that.
        RecentFolderStore store(defaults, [&now] { return now; });
        const QString docs = home() + QStringLiteral("/Documents");
        QVERIFY(QFile::link(docs, home() + QStringLiteral("/docs link")));

        QSignalSpy changed(&NotificationHub::instance(), &NotificationHub::recentFolderStoreDidChange);
        store.recordVisit(home() + QStringLiteral("/docs link"));
        // The visit was made through a symbolic link but is stored under the real folder.
        // Otherwise the visit a minute later, by the real path, would make a second entry for the
        // same folder.
        QCOMPARE(store.storedVisits().keys(), QStringList({docs}));
        now = now.addSecs(60);
        store.recordVisit(docs);
        QCOMPARE(store.storedVisits().size(), 1);
        QCOMPARE(store.storedVisits().value(docs), now);
        // A repeated visit changes just the date, yet it is announced like a new one because it
        // changes the order of the list.
        QCOMPARE(changed.count(), 2);

        // A second store reads back what was saved.
        RecentFolderStore reloaded(defaults, [&now] { return now; });
        QCOMPARE(reloaded.storedVisits(), store.storedVisits());

        // Eight days later the visit is no longer recent but stays stored until the next prune.
        now = now.addDays(8);
        QVERIFY(store.recentVisits().isEmpty());
        QCOMPARE(store.storedVisits().size(), 1);
        // Recording a visit is what prunes. Documents is eight days old by now and drops out,
        // which leaves Pictures alone.
        store.recordVisit(home() + QStringLiteral("/Pictures"));
        QCOMPARE(store.storedVisits().keys(), QStringList({home() + QStringLiteral("/Pictures")}));

        // The clock moves a second for each visit so that it is clear which one is the oldest.
        // With Pictures there are 201 visits, one over the limit: Pictures goes and "/many/0"
        // stays. These folders do not exist on disk, and a visit to them is kept all the same.
        for (int i = 0; i < 200; ++i) {
            now = now.addSecs(1);
            store.recordVisit(home() + QStringLiteral("/many/%1").arg(i));
        }
        QCOMPARE(store.storedVisits().size(), 200);
        QVERIFY(!store.storedVisits().contains(home() + QStringLiteral("/Pictures")));
        QVERIFY(store.storedVisits().contains(home() + QStringLiteral("/many/0")));
    }

    void movingAFolderMovesTheVisitsBelowIt()
    {
        UserDefaults defaults(QStringLiteral("test.recents.move"));
        RecentFolderStore store(defaults, [] { return fixtureNow; });
        const QString base = home() + QStringLiteral("/move");
        // "ab" starts with the letters of "a" but does not lie below it. A plain prefix comparison
        // would wrongly turn its visit into "renamedb".
        for (const char *folder : {"a", "a/inner", "ab", "renamed"})
            makeFolder(base + QLatin1Char('/') + QLatin1String(folder));
        store.recordVisit(base + QStringLiteral("/a"));
        store.recordVisit(base + QStringLiteral("/a/inner"));
        store.recordVisit(base + QStringLiteral("/ab"));
        // The target has to be gone before the rename, which does not replace an existing folder.
        QVERIFY(QDir(base + QStringLiteral("/renamed")).removeRecursively());
        QVERIFY(QDir().rename(base + QStringLiteral("/a"), base + QStringLiteral("/renamed")));

        QSignalSpy changed(&NotificationHub::instance(), &NotificationHub::recentFolderStoreDidChange);
        // The folders have already been renamed on disk when the store is told. Both "a" and
        // "a/inner" move in one call, and observers hear of it once.
        store.moveVisits(base + QStringLiteral("/a"), base + QStringLiteral("/renamed"));
        QStringList keys = store.storedVisits().keys();
        keys.sort();
        QCOMPARE(keys, QStringList({base + QStringLiteral("/ab"), base + QStringLiteral("/renamed"),
                                    base + QStringLiteral("/renamed/inner")}));
        QCOMPARE(changed.count(), 1);

        // No stored visit lies at or below this path, so nothing changes and nothing is announced.
        store.moveVisits(base + QStringLiteral("/never visited"), base + QStringLiteral("/elsewhere"));
        QCOMPARE(changed.count(), 1);
    }

    void aStoredMapWithAnythingButDatesIsIgnored()
    {
        UserDefaults defaults(QStringLiteral("test.recents.bad"));
        // The first entry is valid by itself. The map is taken whole or not at all, so the text in
        // the second entry makes the store start empty.
        defaults.setValue(QLatin1String(RecentFolderStore::defaultsKey),
                          QVariantMap{{QStringLiteral("/a"), QDateTime::currentDateTimeUtc()},
                                      {QStringLiteral("/b"), QStringLiteral("yesterday")}});
        RecentFolderStore store(defaults);
        QVERIFY(store.storedVisits().isEmpty());
    }

    // --- Recents --------------------------------------------------------------------

    void recentFilesComeFromTheListNewestFirst()
    {
        // No root is set for the walk, so the rows come from the list alone, measured against the
        // fixed clock.
        RecentsHarness harness(writeFixtureList(home() + QStringLiteral("/query.xbel")));
        QVERIFY(harness.start(false, false));
        QTRY_COMPARE(harness.updates.size(), 1);
        const QList<FileItem> items = harness.updates.last();
        // The hard link and the file are one file: the newer entry stands for both.
        QCOMPARE(relativePaths(items), QStringList({QStringLiteral("Documents/link to report.pdf"),
                                                    QStringLiteral("Documents/old used new added.txt"),
                                                    QStringLiteral("Downloads/archive.zip")}));
        // Used ten days ago but added two days ago: dated by the addition.
        QCOMPARE(items.at(1).recentDate, QDateTime(QDate(2026, 12, 10), QTime(10, 0), Qt::UTC).toMSecsSinceEpoch());
        QCOMPARE(items.first().size, 7);
        QVERIFY(items.first().modificationDate.has_value());

        // The same harness is started again, this time with hidden files, and the next list is the
        // second one recorded.
        QVERIFY(harness.start(true, false));
        QTRY_COMPARE(harness.updates.size(), 2);
        // Two kinds of hidden file join: notes.txt has an ordinary name but lies in a hidden
        // folder, while .secret.mp3 is hidden by its own name. Both are older than the three rows
        // above them, whose order stays as it was.
        QCOMPARE(relativePaths(harness.updates.last()),
                 QStringList({QStringLiteral("Documents/link to report.pdf"),
                              QStringLiteral("Documents/old used new added.txt"),
                              QStringLiteral("Downloads/archive.zip"), QStringLiteral(".hidden-dir/notes.txt"),
                              QStringLiteral("Music/.secret.mp3")}));
        harness.query.stop();
    }

    void theListIsFollowedLiveAndCappedAtFiveHundred()
    {
        const QString list = home() + QStringLiteral("/live.xbel");
        RecentsHarness harness(list);
        QVERIFY(harness.start(false, false));
        QTRY_COMPARE(harness.updates.size(), 1);
        QVERIFY(harness.updates.last().isEmpty()); // no list yet: empty, not a failure

        // Another application writes its list whole; then Corvanthel adds one more file.
        makeFolder(home() + QStringLiteral("/Many"));
        const QDateTime base = fixtureNow.addDays(-1);
        QString xml = QStringLiteral("<?xml version=\"1.0\"?>\n<xbel version=\"1.0\">\n");
        // 519 files, each dated a second after the one before, so the order is never a tie. The
        // newest 500 of them are numbers 518 down to 19.
        for (int i = 0; i < 519; ++i) {
            const QString path = home() + QStringLiteral("/Many/note %1.txt").arg(i);
            touch(path);
            const QString date = base.addSecs(i).toString(Qt::ISODate);
            // Both values go in with one arg() call, which passes over the text once. An escape
            // such as %20 in the URL is therefore not mistaken for a place marker.
            xml += QStringLiteral("<bookmark href=\"%1\" added=\"%2\" modified=\"%2\" visited=\"%2\"/>\n")
                       .arg(QString::fromLatin1(QUrl::fromLocalFile(path).toEncoded()), date);
        }
        // The list file did not exist when the query started, so its appearance has to be noticed
        // as well as later changes to it.
        touch(list, (xml + QStringLiteral("</xbel>\n")).toUtf8());
        QTRY_COMPARE(harness.updates.last().size(), 500);
        const QString last = home() + QStringLiteral("/Many/note 519.txt");
        touch(last);
        QVERIFY(RecentlyUsedList::addFile(last, {}, base.addSecs(519).toMSecsSinceEpoch(), list));
        // The count is 500 before and after the addition, so it cannot show that the change has
        // arrived. The newest name can, and the test waits for that.
        QTRY_COMPARE(harness.updates.last().first().name, QStringLiteral("note 519.txt"));
        QCOMPARE(harness.updates.last().size(), 500);
        // With number 519 at the top, the 500 newest run down to number 20, and number 19 has
        // dropped off the end.
        QCOMPARE(harness.updates.last().last().name, QStringLiteral("note 20.txt"));
        harness.query.stop();
    }

    // Without any recently-used list: the documents, pictures, sounds, movies,
    // texts and archives changed this week below home, never what is
    // hidden or only linked, one row per file; and the list follows what
    // happens there while it is shown.
    void filesChangedThisWeekJoinWithoutAListAndAreFollowed()
    {
        const QString root = home() + QStringLiteral("/Walked");
        for (const char *folder : {"Documents", "Pictures", "Projects/app", ".cache", "Music"})
            makeFolder(root + QLatin1Char('/') + QLatin1String(folder));
        // Three of these are expected: plan.txt, beach.jpg and notes.md. The others each test one
        // reason to stay out: main.o and tool are not documents by their names, thumb.png lies in
        // a hidden folder and .hidden.mp3 is hidden itself.
        for (const char *file : {"Documents/plan.txt", "Pictures/beach.jpg", "Projects/app/main.o",
                                 "Projects/app/notes.md", ".cache/thumb.png", "Music/.hidden.mp3", "Music/tool"})
            touch(root + QLatin1Char('/') + QLatin1String(file), "content");
        // The target is relative to the folder of the link, so it leads to the real picture. The
        // link must not give that picture a second row.
        QVERIFY(::symlink("../Pictures/beach.jpg", QFile::encodeName(root + QStringLiteral("/Documents/link.jpg")).constData()) == 0);
        QVERIFY(::link(QFile::encodeName(root + QStringLiteral("/Pictures/beach.jpg")).constData(),
                       QFile::encodeName(root + QStringLiteral("/Pictures/same beach.jpg")).constData())
                == 0);

        // The files get their dates from the file system as they are made, so the sources have to
        // use the real clock; against the fixed one their age would depend on the day the test
        // runs.
        RecentsHarness harness(home() + QStringLiteral("/none.xbel"), true);
        harness.walkRoot = root;
        QVERIFY(harness.start(false, false));
        const auto listed = [&harness] { return harness.sortedPaths(); };
        // The hard link and its file are one file: equal dates keep the first path.
        QTRY_COMPARE(listed(), QStringList({QStringLiteral("Walked/Documents/plan.txt"),
                                            QStringLiteral("Walked/Pictures/beach.jpg"),
                                            QStringLiteral("Walked/Projects/app/notes.md")}));
        // The files were made within moments of each other, so the row is looked up by its path
        // and not by its position.
        const FileItem plan = harness.updates.last().at(relativePaths(harness.updates.last()).indexOf(
            QStringLiteral("Walked/Documents/plan.txt")));
        QCOMPARE(plan.size, 7);
        QVERIFY(plan.modificationDate && plan.recentDate >= *plan.modificationDate);

        // A new file, a new folder with a file in it, a folder renamed, a file deleted.
        touch(root + QStringLiteral("/Documents/new.pdf"), "pdf");
        QTRY_VERIFY(listed().contains(QStringLiteral("Walked/Documents/new.pdf")));
        QCOMPARE(relativePaths(harness.updates.last()).first(), QStringLiteral("Walked/Documents/new.pdf"));
        // Two folder levels and a file appear at once. The file may be written before anything
        // watches the inner folder, so a new folder has to be searched and not just watched from
        // then on.
        makeFolder(root + QStringLiteral("/Fresh/Inner"));
        touch(root + QStringLiteral("/Fresh/Inner/draft.odt"));
        QTRY_VERIFY(listed().contains(QStringLiteral("Walked/Fresh/Inner/draft.odt")));
        QVERIFY(QDir(root).rename(QStringLiteral("Fresh"), QStringLiteral("Renamed")));
        QTRY_VERIFY(listed().contains(QStringLiteral("Walked/Renamed/Inner/draft.odt")));
        // Checked without waiting: the list that brings the new path must already have dropped the
        // old one, or the file would show twice.
        QVERIFY(!listed().contains(QStringLiteral("Walked/Fresh/Inner/draft.odt")));
        // Written after the rename, to show that the renamed folder is still followed and that its
        // changes are reported under the new path.
        touch(root + QStringLiteral("/Renamed/Inner/later.txt"));
        QTRY_VERIFY(listed().contains(QStringLiteral("Walked/Renamed/Inner/later.txt")));
        QVERIFY(QFile::remove(root + QStringLiteral("/Documents/plan.txt")));
        QTRY_VERIFY(!listed().contains(QStringLiteral("Walked/Documents/plan.txt")));
        QVERIFY(listed().contains(QStringLiteral("Walked/Projects/app/notes.md")));
        harness.query.stop();
    }

    // The week counts from the start of the day seven days ago, by the
    // change of a file (a birth alone is no change); and the walk stops
    // sixteen folders down.
    void theWeekAndTheDepthBoundTheWalk()
    {
        const QString root = home() + QStringLiteral("/Week");
        QString deepest = root;
        // Seventeen nested folders. One file goes into the sixteenth, the last that the walk
        // enters, and one into the seventeenth, which it must leave out.
        for (int level = 1; level <= 17; ++level)
            deepest += QStringLiteral("/level %1").arg(level);
        makeFolder(deepest);
        const QString atSixteen = QFileInfo(deepest).path() + QStringLiteral("/at sixteen.txt");
        touch(atSixteen);
        touch(deepest + QStringLiteral("/at seventeen.txt"));
        touch(root + QStringLiteral("/made today.txt"));
        touch(root + QStringLiteral("/changed later.txt"));

        // Seen from a month ahead, what was made today is old; what changes the day before is not.
        RecentsHarness harness(home() + QStringLiteral("/none.xbel"));
        // The birth of a file cannot be set, so the clock moves instead. A file made today and not
        // touched again is then thirty days old, well outside the week.
        harness.now = QDateTime::currentDateTime().addDays(30);
        harness.walkRoot = root;
        const QDateTime dayBefore = harness.now.addDays(-1);
        // Midnight at the start of the day, in local time. For a clock at 15:30 on the 20th this
        // is 00:00 on the 13th, and a file changed at exactly that moment still counts.
        const QDateTime startOfWeek(harness.now.date().addDays(-7), QTime(0, 0));
        QVERIFY(setModified(atSixteen, dayBefore));
        QVERIFY(setModified(deepest + QStringLiteral("/at seventeen.txt"), dayBefore));
        QVERIFY(setModified(root + QStringLiteral("/changed later.txt"), startOfWeek));
        QVERIFY(harness.start(false, false));
        const auto listed = [&harness] {
            return harness.updates.isEmpty() ? QStringList() : relativePaths(harness.updates.last());
        };
        // Compared in the order of the rows: the change of the day before comes ahead of the one
        // at the start of the week. The file made today is missing, and so is the one in the
        // seventeenth folder despite its recent date.
        QTRY_COMPARE(listed(), QStringList({atSixteen.mid(home().size() + 1), QStringLiteral("Week/changed later.txt")}));
        QCOMPARE(harness.updates.last().first().recentDate, dayBefore.toMSecsSinceEpoch());
        harness.query.stop();
    }

    // Documents, pictures, media and archives count; source code and scripts
    // do not, however recently a checkout or a build touched them.
    void sourceCodeAndScriptsAreNotDocuments_data()
    {
        QTest::addColumn<QString>("name");
        QTest::addColumn<bool>("document");
        // The names include some that are easy to get wrong: a double ending (backup.tar.gz), no
        // ending at all (Makefile), and web files on both sides, as page.html counts and style.css
        // does not.
        const std::pair<const char *, bool> names[] = {
            {"notes.txt", true},  {"read me.md", true},  {"report.pdf", true},   {"letter.odt", true},
            {"sheet.xlsx", true}, {"photo.jpg", true},   {"song.mp3", true},     {"film.mkv", true},
            {"bundle.zip", true}, {"backup.tar.gz", true}, {"page.html", true},  {"data.csv", true},
            {"main.c", false},    {"main.cpp", false},   {"util.h", false},      {"tool.py", false},
            {"run.sh", false},    {"App.java", false},   {"lib.rs", false},      {"app.js", false},
            {"build.pl", false},  {"task.rb", false},    {"Makefile", false},    {"style.css", false},
            {"program.o", false},
        };
        for (const auto &[name, document] : names)
            QTest::newRow(name) << QString::fromUtf8(name) << document;
    }
    void sourceCodeAndScriptsAreNotDocuments()
    {
        QFETCH(QString, name);
        QFETCH(bool, document);
        // No files with these names are made here, so the decision rests on the name alone. The
        // walk can thus pass over a file without opening it.
        QCOMPARE(ModifiedFilesQuery::isContentName(QFile::encodeName(name).constData()), document);
    }

    // Mount points below home come from the mount table, spelled as the
    // walk reaches them (through the links on the way to home), without a
    // look at any of them; and the kernel marks the root of a mount.
    void otherFileSystemsAreKnownWithoutEnteringThem()
    {
        // Lines in the format of /proc/self/mountinfo, where the fifth field is the mount point
        // and a space in it is written as \040.
        const QByteArray table = "22 1 8:1 / / rw - ext4 /dev/sda1 rw\n"
                                 "30 22 0:40 / /srv/homes rw - ext4 /dev/sdb1 rw\n"
                                 "31 30 0:41 / /srv/homes/ann/Shared\\040Drive rw - nfs4 server:/share rw\n"
                                 "32 30 0:42 / /srv/homes/ann/cache/tmp rw - tmpfs tmpfs rw\n"
                                 "33 30 0:43 / /srv/homes/anna/elsewhere rw - tmpfs tmpfs rw\n"
                                 "34 30 0:44 / /srv/homes/ann rw - ext4 /dev/sdc1 rw\n";
        // The second argument is the real path of home and the third the path by which the user
        // reaches it. The result maps a folder to the names mounted in it, so
        // /srv/homes/ann/cache/tmp becomes "tmp" under /home/ann/cache.
        const auto points = ModifiedFilesQuery::mountPointsBelow(table, "/srv/homes/ann", "/home/ann");
        // Two folders and no more. /srv/homes/anna merely begins with the same letters, and the
        // mount at /srv/homes/ann is home itself and not something below it.
        QCOMPARE(points.size(), 2);
        QCOMPARE(points.value("/home/ann"), QSet<QByteArray>{"Shared Drive"});
        QCOMPARE(points.value("/home/ann/cache"), QSet<QByteArray>{"tmp"});
        // Home is the root folder: every other mount is below it.
        const auto belowRoot = ModifiedFilesQuery::mountPointsBelow(table, "/", "/");
        QCOMPARE(belowRoot.value("/srv"), QSet<QByteArray>{"homes"});
        QCOMPARE(belowRoot.value("/srv/homes/ann"), QSet<QByteArray>{"Shared Drive"});
        // This process's own table, with home as the root folder: /proc is a mount point.
        QFile mountInfo(QStringLiteral("/proc/self/mountinfo"));
        QVERIFY(mountInfo.open(QIODevice::ReadOnly));
        QVERIFY(ModifiedFilesQuery::mountPointsBelow(mountInfo.readAll(), "/", "/").value("/").contains("proc"));

        // One plain folder and one mount, so that an answer which is the same for everything fails
        // one of the two checks below.
        struct statx below, proc;
        QVERIFY(::statx(AT_FDCWD, QFile::encodeName(home() + QStringLiteral("/Documents")).constData(),
                        AT_SYMLINK_NOFOLLOW, STATX_TYPE, &below) == 0);
        QVERIFY(::statx(AT_FDCWD, "/proc", AT_SYMLINK_NOFOLLOW, STATX_TYPE, &proc) == 0);
        QVERIFY(!ModifiedFilesQuery::isMountRoot(below));
        QVERIFY(ModifiedFilesQuery::isMountRoot(proc));
    }

    // Home on btrfs, itself the root of a mount, with the projects folder a
    // subvolume of its own: the subvolume has a device number of its own but
    // nothing is mounted on it, so its documents are listed and followed, as
    // are those of a writable copy of it; a file system mounted in home still
    // stays out, and so do read-only snapshots kept in home, also one taken
    // while the list is shown.
    void aBtrfsSubvolumeInHomeIsWalkedAndAMountIsNot()
    {
        if (::geteuid() != 0)
            QSKIP("making and mounting a btrfs file system needs root (CI runs this as root)");
        const QString root = home() + QStringLiteral("/Btrfs Home");
        makeFolder(root);
        const LoopVolume volume(home() + QStringLiteral("/btrfs.img"), root, QStringLiteral("mkfs.btrfs"), {QStringLiteral("-q")});
        QVERIFY2(volume.error.isEmpty(), qPrintable(volume.error));
        // The folders are made after the volume is mounted, since a mount hides whatever was in
        // the folder before.
        makeFolder(root + QStringLiteral("/Documents"));
        makeFolder(root + QStringLiteral("/Mounted"));
        const QString subvolumeError =
            btrfs({QStringLiteral("subvolume"), QStringLiteral("create"), root + QStringLiteral("/Projects")});
        QVERIFY2(subvolumeError.isEmpty(), qPrintable(subvolumeError));
        const QByteArray mounted = QFile::encodeName(root + QStringLiteral("/Mounted"));
        QVERIFY2(::mount("none", mounted.constData(), "tmpfs", 0, nullptr) == 0, std::strerror(errno));
        // Declared after the volume, so it runs first: the inner file system goes before the one
        // that holds it. MNT_DETACH takes it away even if something still has a folder open there.
        const auto unmount = qScopeGuard([&] { ::umount2(mounted.constData(), MNT_DETACH); });
        touch(root + QStringLiteral("/Documents/plan.txt"), "plan");
        touch(root + QStringLiteral("/Projects/report.odt"), "report");
        touch(root + QStringLiteral("/Mounted/elsewhere.txt"), "far");
        makeFolder(root + QStringLiteral("/Snapshots"));
        const auto snapshot = [&root](const QString &name, bool readOnly) {
            QStringList arguments{QStringLiteral("subvolume"), QStringLiteral("snapshot")};
            if (readOnly)
                arguments.append(QStringLiteral("-r"));
            arguments += {root + QStringLiteral("/Projects"), root + name};
            return btrfs(arguments);
        };
        // Taken after the report was written, so both copies contain report.odt. The read-only one
        // must stay out of the list and the writable one must show, though the file has the same
        // name and text in each.
        for (const auto &[name, readOnly] : {std::pair(QStringLiteral("/Snapshots/Projects 1"), true),
                                             std::pair(QStringLiteral("/Projects copy"), false)}) {
            const QString snapshotError = snapshot(name, readOnly);
            QVERIFY2(snapshotError.isEmpty(), qPrintable(snapshotError));
        }

        struct statx homeStat, projects, mount;
        QVERIFY(::statx(AT_FDCWD, QFile::encodeName(root).constData(), 0, STATX_TYPE, &homeStat) == 0);
        QVERIFY(::statx(AT_FDCWD, QFile::encodeName(root + QStringLiteral("/Projects")).constData(),
                        AT_SYMLINK_NOFOLLOW, STATX_TYPE, &projects) == 0);
        QVERIFY(::statx(AT_FDCWD, mounted.constData(), AT_SYMLINK_NOFOLLOW, STATX_TYPE, &mount) == 0);
        // Makes sure of the premise: the subvolume does have another device number than home. A
        // walk that stopped wherever that number changes would lose the projects folder, while the
        // mark of a mount root tells it from a real mount.
        QVERIFY(makedev(projects.stx_dev_major, projects.stx_dev_minor)
                != makedev(homeStat.stx_dev_major, homeStat.stx_dev_minor));
        QVERIFY(!ModifiedFilesQuery::isMountRoot(projects));
        QVERIFY(ModifiedFilesQuery::isMountRoot(mount));

        RecentsHarness harness(home() + QStringLiteral("/none.xbel"), true);
        harness.walkRoot = root;
        QVERIFY(harness.start(false, false));
        const auto listed = [&harness] { return harness.sortedPaths(); };
        // A space sorts before a slash, so "Projects copy/" comes ahead of "Projects/" in the
        // sorted list.
        QTRY_COMPARE(listed(), QStringList({QStringLiteral("Btrfs Home/Documents/plan.txt"),
                                            QStringLiteral("Btrfs Home/Projects copy/report.odt"),
                                            QStringLiteral("Btrfs Home/Projects/report.odt")}));
        // A subvolume made in it while the list is shown is followed too.
        const QString nestedError = btrfs({QStringLiteral("subvolume"), QStringLiteral("create"),
                                                                  root + QStringLiteral("/Projects/Later")});
        QVERIFY2(nestedError.isEmpty(), qPrintable(nestedError));
        touch(root + QStringLiteral("/Projects/Later/summary.md"), "sum");
        QTRY_VERIFY(listed().contains(QStringLiteral("Btrfs Home/Projects/Later/summary.md")));
        QVERIFY(!listed().contains(QStringLiteral("Btrfs Home/Mounted/elsewhere.txt")));
        const QString lateSnapshotError = snapshot(QStringLiteral("/Snapshots/Projects 2"), true);
        QVERIFY2(lateSnapshotError.isEmpty(), qPrintable(lateSnapshotError));
        // A document saved after the snapshot was taken: once it shows, the snapshot has been seen.
        touch(root + QStringLiteral("/Documents/after.txt"), "after");
        QTRY_VERIFY(listed().contains(QStringLiteral("Btrfs Home/Documents/after.txt")));
        for (const QString &path : listed())
            QVERIFY2(!path.startsWith(QLatin1String("Btrfs Home/Snapshots/")), qPrintable(path));
        harness.query.stop();
    }

    // A date a couple of minutes ahead of the clock is now (a share's
    // server may run that far ahead); one further ahead is no change or use
    // of this week: it joins once its time has come, and one dated years
    // ahead never heads the list. The walk and the recently-used list keep
    // the same bounds.
    void aDateAheadOfTheClockIsNotThisWeek_data()
    {
        QTest::addColumn<bool>("fromTheList");
        QTest::newRow("changed in home") << false;
        QTest::newRow("in the recently-used list") << true;
    }
    void aDateAheadOfTheClockIsNotThisWeek()
    {
        QFETCH(bool, fromTheList);
        // Each row gets a folder of its own, so the files of the first run do not turn up in the
        // second.
        const QString root = home() + (fromTheList ? QStringLiteral("/Ahead in list") : QStringLiteral("/Ahead"));
        makeFolder(root);
        // Taken once and then held still. The dates of the files and the clock of the query start
        // from the same moment, so the time the test itself takes does not shift a file across a
        // bound.
        QDateTime now = QDateTime::currentDateTime();
        const QList<std::pair<QString, QDateTime>> dates = {
            {QStringLiteral("today.txt"), now.addSecs(-60)},
            {QStringLiteral("server 3 s ahead.txt"), now.addSecs(3)},
            {QStringLiteral("server 20 s ahead.txt"), now.addSecs(20)},
            {QStringLiteral("an hour ahead.txt"), now.addSecs(3600)},
            {QStringLiteral("tomorrow.txt"), now.addDays(1)},
            {QStringLiteral("in 2031.txt"), QDateTime(QDate(2031, 6, 1), QTime(12, 0))},
        };
        QString xml = QStringLiteral("<?xml version=\"1.0\"?>\n<xbel version=\"1.0\">\n");
        for (const auto &[name, date] : dates) {
            const QString path = root + QLatin1Char('/') + name;
            touch(path, "text");
            // When the list is under test, the files keep the time they were made, and the dates
            // in question stand in the list alone.
            if (!fromTheList)
                QVERIFY(setModified(path, date));
            xml += QStringLiteral("<bookmark href=\"%1\" added=\"%2\" modified=\"%2\" visited=\"%2\"/>\n")
                       .arg(QString::fromLatin1(QUrl::fromLocalFile(path).toEncoded()),
                            date.toUTC().toString(Qt::ISODateWithMs));
        }
        // Beside the folder and not in it, so the list file does not lie in what the walk
        // searches.
        const QString list = root + QStringLiteral(".xbel");
        touch(list, (xml + QStringLiteral("</xbel>\n")).toUtf8());

        // The source is used directly, without the query that merges the sources. Either one has
        // to keep the bounds by itself.
        std::unique_ptr<MetadataQuery> query;
        if (fromTheList)
            query = std::make_unique<RecentlyUsedQuery>(list);
        else
            query = std::make_unique<ModifiedFilesQuery>(root, RecentFilesQuery::maximumItems);
        query->setClock([&now] { return now; });
        query->setBatchingInterval(100);
        const auto listed = [&query] {
            QStringList names;
            for (const MetadataItem &item : query->results())
                names.append(QFileInfo(item.path).fileName());
            names.sort();
            return names;
        };
        // Set up before the start, so the end of the gathering cannot be missed.
        QSignalSpy finished(query.get(), &MetadataQuery::didFinishGathering);
        QVERIFY(query->start());
        QTRY_COMPARE(finished.count(), 1);
        QCOMPARE(listed(), QStringList({QStringLiteral("server 20 s ahead.txt"), QStringLiteral("server 3 s ahead.txt"),
                                        QStringLiteral("today.txt")}));

        // Nothing changes on disk, so no watcher would report anything; the source has to be asked
        // to look again. Two days on, the files dated an hour and a day ahead lie in the past and
        // join, while the one from 2031 still waits.
        now = now.addDays(2);
        query->refresh();
        QTRY_COMPARE(listed(), QStringList({QStringLiteral("an hour ahead.txt"),
                                            QStringLiteral("server 20 s ahead.txt"),
                                            QStringLiteral("server 3 s ahead.txt"), QStringLiteral("today.txt"),
                                            QStringLiteral("tomorrow.txt")}));
        query->stop();
    }

    // Home reached through a link, with a file system mounted below it: the
    // walk starts from home as the user spells it and leaves the mount alone.
    void aHomeThroughALinkIsWalkedAndItsMountsAreNot()
    {
        const QString real = home() + QStringLiteral("/Disks/ann");
        makeFolder(real + QStringLiteral("/Documents"));
        makeFolder(real + QStringLiteral("/Mounted"));
        // Homes is a link to Disks, so Homes/ann and Disks/ann are the same folder under two
        // spellings.
        QVERIFY(::symlink("Disks", QFile::encodeName(home() + QStringLiteral("/Homes")).constData()) == 0);
        const QString linked = home() + QStringLiteral("/Homes/ann");
        const QByteArray mountPoint = QFile::encodeName(real + QStringLiteral("/Mounted"));
        if (::mount("none", mountPoint.constData(), "tmpfs", 0, nullptr) != 0) {
            // Needs the privilege to mount; the decision by mount table and device is covered above.
            QVERIFY2(errno == EPERM, std::strerror(errno));
            QSKIP("no privilege to mount a file system here");
        }
        const auto unmount = qScopeGuard([&] { ::umount2(mountPoint.constData(), MNT_DETACH); });
        touch(real + QStringLiteral("/Documents/letter.txt"), "dear");
        // Written after the mount, so the file lies on the mounted file system. It is a text file
        // of today and would be listed if the walk went in.
        touch(real + QStringLiteral("/Mounted/elsewhere.txt"), "far");

        RecentsHarness harness(home() + QStringLiteral("/none.xbel"), true);
        // The walk starts from the linked spelling while the mount table knows the real path. The
        // mount is recognised only if one is translated into the other.
        harness.walkRoot = linked;
        QVERIFY(harness.start(false, false));
        QTRY_VERIFY(!harness.updates.isEmpty());
        QStringList paths;
        for (const FileItem &item : harness.updates.last())
            paths.append(item.id);
        QCOMPARE(paths, QStringList{linked + QStringLiteral("/Documents/letter.txt")});
        // The linked home is followed too: a new document shows.
        touch(real + QStringLiteral("/Documents/postscript.md"), "ps");
        QTRY_VERIFY(!harness.updates.isEmpty()
                    && harness.updates.last().first().id == linked + QStringLiteral("/Documents/postscript.md"));
        harness.query.stop();
    }

    // A file both in the list and changed in home is one row, dated by the later of the two.
    void theListAndTheWalkMergeByPath()
    {
        const QString root = home() + QStringLiteral("/Merged");
        makeFolder(root);
        for (const char *file : {"used later.txt", "used earlier.txt", "only changed.txt"})
            touch(root + QLatin1Char('/') + QLatin1String(file));
        const QDateTime now = QDateTime::currentDateTimeUtc();
        QString xml = QStringLiteral("<?xml version=\"1.0\"?>\n<xbel version=\"1.0\">\n");
        // Adds a bookmark with the same date for its addition, change and use. Milliseconds are
        // kept so that the date can be compared exactly later.
        const auto entry = [&](const QString &name, const QDateTime &date) {
            xml += QStringLiteral("<bookmark href=\"%1\" added=\"%2\" modified=\"%2\" visited=\"%2\"/>\n")
                       .arg(QString::fromLatin1(QUrl::fromLocalFile(root + QLatin1Char('/') + name).toEncoded()),
                            date.toString(Qt::ISODateWithMs));
        };
        // Changed a day ago, used an hour ago: the use dates it.
        QVERIFY(setModified(root + QStringLiteral("/used later.txt"), now.addDays(-1)));
        entry(QStringLiteral("used later.txt"), now.addSecs(-3600));
        // The opposite case: used a day ago but changed just now, so the change dates it. Together
        // with the file that is not in the list at all, two of the rows are dated now and one an
        // hour ago.
        entry(QStringLiteral("used earlier.txt"), now.addDays(-1));
        const QString list = home() + QStringLiteral("/merged.xbel");
        touch(list, (xml + QStringLiteral("</xbel>\n")).toUtf8());

        RecentsHarness harness(list, true);
        harness.walkRoot = root;
        QVERIFY(harness.start(false, false));
        QTRY_VERIFY(!harness.updates.isEmpty() && harness.updates.last().size() == 3);
        const QList<FileItem> items = harness.updates.last();
        QCOMPARE(items.last().name, QStringLiteral("used later.txt"));
        QCOMPARE(items.last().recentDate, now.addSecs(-3600).toMSecsSinceEpoch());
        // The first two rows were changed within moments of each other and may come in either
        // order. Ten minutes of slack is enough to tell them from a row dated an hour or a day
        // ago.
        for (const FileItem &item : items.mid(0, 2))
            QVERIFY2(item.recentDate >= now.addSecs(-600).toMSecsSinceEpoch(), qPrintable(item.name));
        harness.query.stop();
    }

    void foldersAddedNearTheStandardFoldersAndVisitedFoldersJoin()
    {
        const QString docs = AppPaths::documents();
        makeFolder(docs + QStringLiteral("/Project/Drafts/Old"));
        makeFolder(home() + QStringLiteral("/Elsewhere/Deep/Down"));
        RecentsHarness harness(home() + QStringLiteral("/none.xbel"), true);
        // An hour ahead of the real time, so the visits are later than the creation of the folders
        // and lead the list. Both visits get the same date; the expected order is then that of the
        // paths and not the order of recording.
        harness.now = QDateTime::currentDateTimeUtc().addSecs(3600);
        harness.store.recordVisit(home() + QStringLiteral("/Elsewhere/Deep/Down"));
        harness.store.recordVisit(docs + QStringLiteral("/Project"));

        QVERIFY(harness.start(false, true));
        // The three are the two visited folders and Drafts, found below Documents. The count
        // depends on earlier tests having added no other folder near the standard ones.
        QTRY_VERIFY(!harness.updates.isEmpty() && harness.updates.last().size() == 3);
        const QList<FileItem> items = harness.updates.last();
        QCOMPARE(relativePaths(items).mid(0, 2), QStringList({QStringLiteral("Documents/Project"),
                                                              QStringLiteral("Elsewhere/Deep/Down")}));
        QVERIFY(relativePaths(items).contains(QStringLiteral("Documents/Project/Drafts")));
        // Three levels below Documents is too deep for the folder source.
        QVERIFY(!relativePaths(items).contains(QStringLiteral("Documents/Project/Drafts/Old")));
        // Project is both newly made and visited. It has one row, with the later date, which is
        // that of the visit.
        QCOMPARE(items.first().recentDate, harness.now.toMSecsSinceEpoch());
        QVERIFY(items.first().isDirectory);

        // A new visit is announced and rebuilds the list.
        harness.now = harness.now.addSecs(60);
        const qsizetype before = harness.updates.size();
        harness.store.recordVisit(home() + QStringLiteral("/Pictures"));
        // Checked without waiting: the list is handed out again during the call that records the
        // visit. The new folder itself may come a little later, so the next line waits for it.
        QVERIFY(harness.updates.size() > before);
        QTRY_COMPARE(relativePaths(harness.updates.last()).first(), QStringLiteral("Pictures"));

        // Without folders there is no folder source and visits do not join.
        QVERIFY(harness.start(false, false));
        QTRY_VERIFY(harness.updates.last().isEmpty());
        const qsizetype settled = harness.updates.size();
        harness.store.recordVisit(home() + QStringLiteral("/Music"));
        // A list caused by the visit would already be here, as the announcement above was handled
        // within the call. An unchanged count therefore shows that the visit is ignored.
        QCOMPARE(harness.updates.size(), settled);
        harness.query.stop();
    }

    void aVisitedFolderOnADeadMountNeverHoldsUpTheList()
    {
        const QString dead = home() + QStringLiteral("/dead mount/Visited");
        const QString alive = home() + QStringLiteral("/Alive Visited");
        makeFolder(dead);
        makeFolder(alive);
        // Reading the dead folder's status waits until the test ends it (on a worker), or is
        // noted and answered at once (on the GUI thread, where it would freeze the window).
        struct Gate
        {
            std::mutex mutex;
            std::condition_variable opened;
            bool isOpen = false;
            std::atomic<int> readsOnTheGuiThread = 0;
        };
        auto gate = std::make_shared<Gate>();
        const QByteArray deadPath = QFile::encodeName(dead);
        FileProbe::setStatx([gate, deadPath](int dirfd, const char *path, int flags, unsigned mask, struct statx *buffer) {
            if (deadPath == path) {
                // A read here is counted and then let through. Blocking it would freeze the test
                // instead of letting it report the mistake.
                if (QThread::currentThread() == QCoreApplication::instance()->thread()) {
                    ++gate->readsOnTheGuiThread;
                } else {
                    std::unique_lock lock(gate->mutex);
                    // The wait has a limit, so a test that fails before opening the gate does not
                    // hold its worker for good.
                    gate->opened.wait_for(lock, std::chrono::milliseconds(TestWaits::limit), [&] { return gate->isOpen; });
                }
            }
            return ::statx(dirfd, path, flags, mask, buffer);
        });
        // Takes the hook away first, so no new read meets the gate, and then lets the waiting one
        // go. The flag is set under the lock so that a worker about to wait cannot miss it.
        const auto openGate = [gate] {
            FileProbe::setStatx({});
            std::lock_guard lock(gate->mutex);
            gate->isOpen = true;
            gate->opened.notify_all();
        };

        RecentsHarness harness(home() + QStringLiteral("/none.xbel"), true);
        harness.now = QDateTime::currentDateTimeUtc().addSecs(3600);
        harness.store.recordResolvedVisit(dead);
        // At this point the dead folder is the only visit, so the first look at the visited
        // folders runs straight into the blocked read. The visit to the living folder comes while
        // that read is stuck.
        QVERIFY(harness.start(false, true));
        harness.now = harness.now.addSecs(60);
        harness.store.recordResolvedVisit(alive);
        // The gathering stuck on the dead folder is left behind after a few seconds.
        QTRY_VERIFY(!harness.updates.isEmpty()
                    && relativePaths(harness.updates.last()).contains(QStringLiteral("Alive Visited")));
        QCOMPARE(gate->readsOnTheGuiThread.load(), 0);
        QVERIFY(!relativePaths(harness.updates.last()).contains(QStringLiteral("dead mount/Visited")));
        // Opened before the query stops, so the worker left behind can finish its read.
        openGate();
        harness.query.stop();
    }

    // The first list waits for every source, but not for good: a source
    // whose first gathering is stuck on a dead mount is asked again, leaves
    // the stuck read behind, and the list comes without it.
    void aSourceStuckOnADeadMountHoldsTheFirstListOnlyAWhile()
    {
        const QString dead = home() + QStringLiteral("/dead share/Visited");
        makeFolder(dead);
        const QByteArray deadPath = QFile::encodeName(dead);
        const auto held = std::make_shared<HeldCalls>();
        FileProbe::setStatx([held, deadPath](int dirfd, const char *path, int flags, unsigned mask, struct statx *buffer) {
            if (deadPath == path)
                held->enter();
            return ::statx(dirfd, path, flags, mask, buffer);
        });
        // Runs even if a check below fails. The harness is made later and so goes first, while the
        // read is still held.
        const auto release = qScopeGuard([held] {
            held->release();
            FileProbe::setStatx({});
        });

        RecentsHarness harness(home() + QStringLiteral("/none.xbel"), true);
        harness.now = QDateTime::currentDateTimeUtc().addSecs(3600);
        harness.store.recordResolvedVisit(dead);
        harness.store.recordResolvedVisit(home() + QStringLiteral("/Pictures"));
        QVERIFY(harness.start(false, true));
        // Waits until the read is really stuck; without this the list might arrive before the case
        // under test has come about.
        QTRY_COMPARE(held->waiting(), 1);
        QTRY_VERIFY(!harness.updates.isEmpty());
        QVERIFY(relativePaths(harness.updates.last()).contains(QStringLiteral("Pictures")));
        QVERIFY(!relativePaths(harness.updates.last()).contains(QStringLiteral("dead share/Visited")));
        // Still one: the list came while the first read was held, and asking the source again did
        // not leave a second thread waiting on the same folder.
        QCOMPARE(held->waiting(), 1);
        harness.query.stop();
    }

    void recentsFollowsTheFolderPreference()
    {
        // With no list in place, this new folder is enough to give Recents a directory row, so the
        // rows show whether folders are included.
        makeFolder(AppPaths::downloads() + QStringLiteral("/Fresh Folder"));
        LocalFileService service(home());
        service.showRecents();
        const auto hasFolder = [&service] {
            return std::any_of(service.items().cbegin(), service.items().cend(),
                               [](const FileItem &item) { return item.isDirectory; });
        };
        QTRY_VERIFY(hasFolder());
        // Changed while Recents is on screen, so the service has to notice it without being asked
        // to show the list again.
        UserDefaults::standard().setValue(QLatin1String(RecentFilesQuery::includeFoldersKey), false);
        QTRY_VERIFY(!hasFolder());
        // Without a stored value folders are included, so removing the key brings them back. It
        // also leaves the shared defaults as they were.
        UserDefaults::standard().remove(QLatin1String(RecentFilesQuery::includeFoldersKey));
        QTRY_VERIFY(hasFolder());
    }

    void aListThatCannotBeReadStopsRecentsWithTheMessage()
    {
        const QString key = QStringLiteral("showsRecents.right");
        // With this key set, the service shows Recents as soon as it is made, so the failure
        // appears in the constructor and is checked below without waiting.
        UserDefaults::standard().setValue(key, true);
        // A folder where the list should be cannot be read as one.
        makeFolder(RecentlyUsedList::defaultFilePath());
        LocalFileService service(home(), false, key);
        QCOMPARE(service.error(), std::optional<QString>(QString::fromUtf8(LocalFileService::recentsUnavailableText)));
        QVERIFY(!service.isLoading());
        // With the folder gone there is simply no list, which counts as an empty one. Loading
        // again must then clear the message, although no list has been written.
        QVERIFY(QDir(RecentlyUsedList::defaultFilePath()).removeRecursively());
        service.loadRecents();
        QVERIFY(!service.error());
        UserDefaults::standard().remove(key);
    }
};

// The class with Q_OBJECT is defined in a source file and not in a header, so its generated
// meta-object code has to be included after it.
CORVANTHEL_TEST_MAIN_CORE(RecentsTest)
#include "tst_recents.moc"
