/*
 * Tests how folder sizes are kept, reused and dropped: a store that writes them to a JSON file, a
 * calculator that walks a folder or answers from memory or that store, and a manager that holds
 * the sizes a list shows. Many tests build real trees below one temporary folder shared by the
 * whole run, so they use subfolder names of their own and a new cache file per store. Others hand
 * the calculator a measuring function and so control its timing and result without touching the
 * disk. The later tests go through process-wide instances and the notification hub, so settings,
 * hooks and entries there outlive a test unless it removes them.
 */
#include "FileTree.h"
#include "LogText.h"
#include "ScriptedAlertPresenter.h"
#include "TaskFailure.h"
#include "TestHome.h"

#include "platform/NotificationHub.h"
#include "platform/UserDefaults.h"
#include "services/local/FileRename.h"
#include "services/local/FolderSizeManager.h"
#include "services/local/RecentFolderStore.h"
#include "services/local/CachedFolderSize.h"
#include "services/local/FileCopier.h"
#include "services/local/FileOperationError.h"
#include "services/local/FileSizeCalculator.h"
#include "services/local/FolderSizeStore.h"

#include <QJsonDocument>
#include <QJsonObject>
#include <QThread>
#include <QtConcurrent>

#include <qcoro/qcorotask.h>

#include <QSignalSpy>
#include <QTemporaryDir>

#include <atomic>
#include <stop_token>

#include <sys/mount.h>
#include <unistd.h>

using FileTree::write;

namespace {
// The cache file counts its dates in seconds from this moment, with fractions, while the code
// works in Unix milliseconds. A date of 1600000000500 is therefore written as (1600000000500 -
// 978307200000) / 1000 = 621692800.5.
constexpr qint64 referenceEpochMsecs = 978307200000LL;
}

class FolderSizesTest : public QObject
{
    Q_OBJECT

    QTemporaryDir m_dir;
    // One object runs all tests and data rows, so this keeps counting across them and a numbered
    // name is not handed out twice.
    int m_serial = 0;
    QString root() const { return m_dir.path(); }
    // Every call gives a new path and creates nothing on disk. Keep the result in a variable when
    // the same file is needed again.
    QString freshFile() { return root() + QStringLiteral("/sizes-%1.json").arg(++m_serial); }

    // Bytes that don't parse to a JSON object give an empty object and no error, so a caller that
    // polls the file simply sees no members until it is complete.
    static QJsonObject readJson(const QString &path)
    {
        return QJsonDocument::fromJson(FileTree::read(path)).object();
    }

private Q_SLOTS:
    void limitFollowsTheSetting_data()
    {
        QTest::addColumn<qint64>("setting");
        QTest::addColumn<qsizetype>("limit");
        // Zero stands for a setting that was never made and gives the default limit, as negative
        // values do.
        QTest::newRow("unset") << qint64(0) << qsizetype(20000);
        QTest::newRow("negative") << qint64(-3) << qsizetype(20000);
        // Positive settings below 5000 are raised to 5000, so 1 and 3000 give the same limit; from
        // there on the setting counts as it is, as 5001 shows.
        QTest::newRow("one") << qint64(1) << qsizetype(5000);
        QTest::newRow("3000") << qint64(3000) << qsizetype(5000);
        QTest::newRow("5001") << qint64(5001) << qsizetype(5001);
    }
    void limitFollowsTheSetting()
    {
        QFETCH(qint64, setting);
        QFETCH(qsizetype, limit);
        QCOMPARE(FolderSizeStore::limitFor(setting), limit);
    }

    void validityWindow_data()
    {
        QTest::addColumn<std::optional<qint64>>("stored");
        QTest::addColumn<std::optional<qint64>>("current");
        QTest::addColumn<bool>("valid");
        const qint64 t = 1'700'000'000'000;
        // The window reaches 1000 ms to either side and includes its ends: t + 1000 and t - 1000
        // are still valid, t + 1500 is not.
        QTest::newRow("same") << std::optional<qint64>(t) << std::optional<qint64>(t) << true;
        QTest::newRow("1.0 s later") << std::optional<qint64>(t) << std::optional<qint64>(t + 1000) << true;
        QTest::newRow("1.0 s earlier") << std::optional<qint64>(t) << std::optional<qint64>(t - 1000) << true;
        QTest::newRow("1.5 s later") << std::optional<qint64>(t) << std::optional<qint64>(t + 1500) << false;
        // With a date missing on either side there is nothing to compare, and the entry counts as
        // valid rather than being measured again.
        QTest::newRow("no stored date") << std::optional<qint64>() << std::optional<qint64>(t) << true;
        QTest::newRow("unreadable folder") << std::optional<qint64>(t) << std::optional<qint64>() << true;
    }
    void validityWindow()
    {
        QFETCH(std::optional<qint64>, stored);
        QFETCH(std::optional<qint64>, current);
        QFETCH(bool, valid);
        // Only the folder's modification date varies. The calculation time stays 0, far in the
        // past, so the valid rows also show that age alone does not spoil an entry.
        const CachedFolderSize entry{1, 0, stored};
        QCOMPARE(entry.isValidFor(current), valid);
    }

    void relativeAge_data()
    {
        QTest::addColumn<qint64>("seconds");
        QTest::addColumn<QString>("text");
        // A time ahead of now, as after a clock change, must not give a negative age.
        QTest::newRow("future") << qint64(-30) << "just now";
        QTest::newRow("59 s") << qint64(59) << "just now";
        QTest::newRow("60 s") << qint64(60) << "1 min ago";
        // Units are rounded down: 3599 / 60 is 59.98 and shows as 59 minutes, and the next second
        // switches to hours.
        QTest::newRow("3599 s") << qint64(3599) << "59 min ago";
        QTest::newRow("1 h") << qint64(3600) << "1 hour ago";
        QTest::newRow("2 h") << qint64(7200) << "2 hours ago";
        QTest::newRow("1 d") << qint64(86400) << "1 day ago";
        QTest::newRow("2 d") << qint64(2 * 86400) << "2 days ago";
    }
    void relativeAge()
    {
        QFETCH(qint64, seconds);
        QFETCH(QString, text);
        // A fixed "now" is passed in, so the result does not depend on when the test runs.
        const qint64 now = 1'700'000'000'000;
        QCOMPARE(relativeAgeText(now - seconds * 1000, now), text);
    }

    void cacheFileFormatRoundTrips()
    {
        const QString file = freshFile();
        auto store = FolderSizeStore::create(file);
        // The arguments are size, modification date and path. The trailing slash is there on
        // purpose: the key must come out as "/data/photos".
        store->store(1234, 1'600'000'000'500, QStringLiteral("/data/photos/"));
        store->store(0, std::nullopt, QStringLiteral("/data/empty"));
        // Storing only schedules a save; flush() writes at once and leaves nothing pending.
        QVERIFY(store->isSavePending());
        store->flush();
        QVERIFY(!store->isSavePending());

        const QByteArray bytes = FileTree::read(file);
        QVERIFY(!bytes.contains('\n')); // compact
        const QJsonObject json = readJson(file);
        // QJsonObject gives its keys sorted, so the order of this list does not depend on the
        // order of storing.
        QCOMPARE(json.keys(), (QStringList{QStringLiteral("/data/empty"), QStringLiteral("/data/photos")}));
        const QJsonObject photos = json.value(QStringLiteral("/data/photos")).toObject();
        QCOMPARE(photos.value(QStringLiteral("size")).toInteger(), 1234);
        QCOMPARE(photos.value(QStringLiteral("folderModifiedAt")).toDouble(),
                 (1'600'000'000'500 - referenceEpochMsecs) / 1000.0);
        const double calculated = photos.value(QStringLiteral("calculatedAt")).toDouble();
        // The store stamps the calculation time itself, so it can only be checked against the
        // clock, here to within a minute.
        QVERIFY(qAbs(calculated * 1000 + referenceEpochMsecs - QDateTime::currentMSecsSinceEpoch()) < 60'000);
        // An unknown modification date is left out of the entry instead of being written as 0,
        // which would read back as a real date.
        QVERIFY(!json.value(QStringLiteral("/data/empty")).toObject().contains(QStringLiteral("folderModifiedAt")));

        auto reloaded = FolderSizeStore::create(file);
        // A second store on the same file shows that the dates survive the way through fractional
        // seconds and back.
        QCOMPARE(reloaded->entries(), store->entries());
    }

    void unreadableFilesGiveAnEmptyStore_data()
    {
        QTest::addColumn<QByteArray>("content");
        QTest::addColumn<int>("count");
        // One bad entry discards the whole file: "/a" is complete here, yet the count is 0 and not
        // 1.
        QTest::newRow("entry without size") << QByteArray(R"({"/a":{"size":1,"calculatedAt":5},"/b":{"calculatedAt":5}})") << 0;
        // Sizes are whole bytes, so a fraction makes the entry, and with it the file, unusable.
        QTest::newRow("fractional size") << QByteArray(R"({"/a":{"size":1.5,"calculatedAt":5}})") << 0;
        QTest::newRow("not json") << QByteArray("{oops") << 0;
        QTest::newRow("array") << QByteArray("[]") << 0;
        // A null date reads as no date, and an unknown member is passed over, so this entry is
        // kept.
        QTest::newRow("null date and extra member") << QByteArray(R"({"/a":{"size":7,"calculatedAt":5,"folderModifiedAt":null,"x":1}})") << 1;
    }
    void unreadableFilesGiveAnEmptyStore()
    {
        QFETCH(QByteArray, content);
        QFETCH(int, count);
        const QString file = write(freshFile(), content);
        auto store = FolderSizeStore::create(file);
        QCOMPARE(store->count(), count);
        // Only the row with a usable entry has something to look up; in the others the lookup
        // would be empty and must not be dereferenced.
        if (count == 1) {
            QCOMPARE(store->lookup(QStringLiteral("/a"))->size, 7);
            QVERIFY(!store->lookup(QStringLiteral("/a"))->folderModifiedAt);
        }
        // Nothing is written until a change is saved.
        QCOMPARE(FileTree::read(file), content);
    }

    void burstOfChangesIsWrittenOnceAfterASecond()
    {
        const QString file = freshFile();
        auto store = FolderSizeStore::create(file);
        QElapsedTimer clock;
        clock.start();
        // The five changes fall at about 0, 100, 200, 300 and 400 ms, and the last pause ends the
        // loop at about 500 ms.
        for (int i = 0; i < 5; ++i) {
            store->store(i, std::nullopt, QStringLiteral("/burst/%1").arg(i));
            QThread::msleep(100);
        }
        QThread::msleep(300); // 0.8 s after the first change
        // The file is looked at before the clock is read. If the clock then still shows less than
        // a second, the look surely came before the save was due; in the other order a late look
        // could fail the test wrongly.
        const bool writtenEarly = QFile::exists(file);
        if (clock.elapsed() < 1000) // a busy machine may have slept past the second
            QVERIFY(!writtenEarly);
        // The QTRY macros run the event loop while they wait, which the sleeps above do not.
        QTRY_VERIFY(QFile::exists(file));
        // The clock started before the first change, so a save one second after that change cannot
        // be seen with less than 1000 ms on it.
        QVERIFY(clock.elapsed() >= 1000);
        // Changes that came after a late first save go out with the next one.
        QTRY_COMPARE(readJson(file).size(), 5);
        // Waited for and not just checked, because the flag need not fall at the very moment the
        // file shows its content.
        QTRY_VERIFY(!store->isSavePending());
    }

    void clearingWinsOverAPendingSave()
    {
        const QString file = freshFile();
        auto store = FolderSizeStore::create(file);
        store->store(5, std::nullopt, QStringLiteral("/pending"));
        // Clearing writes the empty object straight away, with no flush, and cancels the save that
        // the change before it had scheduled.
        store->removeAll();
        QCOMPARE(FileTree::read(file), QByteArray("{}"));
        QVERIFY(!store->isSavePending());
        QThread::msleep(1300); // the delayed save would have run by now
        QCOMPARE(FileTree::read(file), QByteArray("{}"));
        // With nothing pending, a flush must not bring the cleared entry back.
        store->flush();
        QCOMPARE(FileTree::read(file), QByteArray("{}"));
    }

    void limitRemovesTheOldestEntries()
    {
        // The setting lives in process-wide defaults, so it is made before the store is created
        // and removed again at the end of the test.
        UserDefaults::standard().setValue(QLatin1String(FolderSizeStore::limitKey), 3000); // means 5000
        auto store = FolderSizeStore::create(freshFile());
        QHash<QString, CachedFolderSize> entries;
        // The calculation time grows with the index, which makes "/many/0" the oldest entry and
        // "/many/1" the next.
        for (int i = 0; i < 5000; ++i)
            entries.insert(QStringLiteral("/many/%1").arg(i), CachedFolderSize{i, 1'000'000 + i, std::nullopt});
        store->merge(entries);
        QCOMPARE(store->count(), 5000);
        // This would be entry 5001. It is stamped with the current time and so is the newest; the
        // count stays at 5000 because "/many/0" gives way.
        store->store(1, std::nullopt, QStringLiteral("/many/new"));
        QCOMPARE(store->count(), 5000);
        QVERIFY(!store->lookup(QStringLiteral("/many/0")));
        QVERIFY(store->lookup(QStringLiteral("/many/1")));
        QVERIFY(store->lookup(QStringLiteral("/many/new")));
        UserDefaults::standard().remove(QLatin1String(FolderSizeStore::limitKey));
        store->removeAll();
    }

    void renameMovesAFolderAndWhatIsBelowIt()
    {
        auto store = FolderSizeStore::create(freshFile());
        // Kept as a value so that the whole entry, dates included, can be compared after the move.
        const CachedFolderSize moved{2, 100, 200};
        // "/a/c/x" already exists where "/a/b/x" will land, to settle which of the two wins, and
        // "/a/bc" shares only the letters of the renamed path, not its folder.
        store->merge({{QStringLiteral("/a/b"), {1, 100, std::nullopt}},
                      {QStringLiteral("/a/b/x"), moved},
                      {QStringLiteral("/a/bc"), {3, 100, std::nullopt}},
                      {QStringLiteral("/a/c/x"), {9, 50, std::nullopt}}});
        store->renameFolder(QStringLiteral("/a/b"), QStringLiteral("/a/c"));
        const auto entries = store->entries();
        QCOMPARE(QSet<QString>(entries.keyBegin(), entries.keyEnd()),
                 (QSet<QString>{QStringLiteral("/a/c"), QStringLiteral("/a/c/x"), QStringLiteral("/a/bc")}));
        // The moved entry replaces the one that stood at the target: size 2 stays and size 9 is
        // gone.
        QCOMPARE(entries.value(QStringLiteral("/a/c/x")), moved);
        store->removeAll();
    }

    // A batch of removed paths leaves the store and a list's sizes in one
    // go: what lies at or below any of them goes; look-alike prefixes
    // ("/a/bc" and "/a/b-c", which sorts between "/a/b" and "/a/b/x",
    // beside "/a/b"), the folder above and the rest stay, in their order.
    void aBatchOfRemovedPathsLeavesTheCaches()
    {
        // Listed in the order in which the manager receives them below, since its order is
        // compared with this list afterwards.
        const QStringList kept{QStringLiteral("/a"), QStringLiteral("/a/bc"), QStringLiteral("/a/b-c"),
                               QStringLiteral("/a/c/x"), QStringLiteral("/dd")};
        const QStringList gone{QStringLiteral("/a/b"), QStringLiteral("/a/b/x"), QStringLiteral("/a/b/x/y"),
                               QStringLiteral("/d"), QStringLiteral("/d/e")};
        // The trailing slash must be normalised, or "/d" and "/d/e" would stay in the store.
        // "/nowhere" has no entry and must do no harm.
        const QStringList removed{QStringLiteral("/a/b"), QStringLiteral("/d/"), QStringLiteral("/nowhere")};
        auto store = FolderSizeStore::create(freshFile());
        FolderSizeManager manager;
        QHash<QString, CachedFolderSize> entries;
        for (const QString &path : kept + gone) {
            entries.insert(path, {1, 100, std::nullopt});
            manager.setSize(1, path);
        }
        store->merge(entries);
        // Attached only after the sizes are set, so that it counts the removal alone.
        QSignalSpy changed(&manager, &FolderSizeManager::sizesChanged);

        store->removeFoldersAndBelow(removed);
        manager.removePaths({QStringLiteral("/a/b"), QStringLiteral("/d"), QStringLiteral("/nowhere")});

        const auto left = store->entries();
        // Compared as sets because a QHash has no defined order; the order is checked on the
        // manager's own list.
        QCOMPARE(QSet<QString>(left.keyBegin(), left.keyEnd()), QSet<QString>(kept.cbegin(), kept.cend()));
        QCOMPARE(manager.sizeOrder(), kept);
        QCOMPARE(QSet<QString>(manager.sizes().keyBegin(), manager.sizes().keyEnd()),
                 QSet<QString>(kept.cbegin(), kept.cend()));
        // Three paths, of which two match something, still make one signal, so a list refreshes
        // once per batch.
        QCOMPARE(changed.count(), 1);
        store->removeAll();
    }

    void subfolderSizesFollowACopy()
    {
        const QString src = root() + QStringLiteral("/carry-src");
        const QString dst = root() + QStringLiteral("/carry-dst");
        write(src + QStringLiteral("/x/y/f"), "1");
        write(src + QStringLiteral("/z/f"), "1");
        write(src + QStringLiteral("/stale/f"), "1");
        write(dst + QStringLiteral("/x/y/f"), "1");
        write(dst + QStringLiteral("/stale/f"), "1");
        auto store = FolderSizeStore::create(freshFile());
        // Five seconds off the real date lies well outside the one-second window, so this entry is
        // out of date already at the source. The folder was written above, so the date can be
        // dereferenced.
        const qint64 staleDate = *FileCopier::modificationTime(src + QStringLiteral("/stale")) - 5000;
        store->merge({{src, {10, 1, std::nullopt}},
                      {src + QStringLiteral("/x"), {11, 1, std::nullopt}},
                      {src + QStringLiteral("/x/y"), {12, 1, FileCopier::modificationTime(src + QStringLiteral("/x/y"))}},
                      {src + QStringLiteral("/z"), {13, 1, std::nullopt}},
                      {src + QStringLiteral("/stale"), {14, 1, staleDate}}});
        // The copy in "carry-dst" was made by hand and lacks "z", so the store has to check what
        // really exists there.
        store->copySubfolderSizes(src, dst);
        // Only subfolders are carried over; the entry of the copied folder itself, size 10, is
        // not.
        QVERIFY(!store->lookup(dst));
        QCOMPARE(store->lookup(dst + QStringLiteral("/x"))->size, 11);
        QCOMPARE(store->lookup(dst + QStringLiteral("/x/y"))->size, 12);
        // The date comes from the copy and not from the source entry. With the source's date the
        // new entry could look outdated at once.
        QCOMPARE(store->lookup(dst + QStringLiteral("/x/y"))->folderModifiedAt,
                 FileCopier::modificationTime(dst + QStringLiteral("/x/y")));
        // No such folder exists in the copy, so its size must not be stored for it.
        QVERIFY(!store->lookup(dst + QStringLiteral("/z")));
        QVERIFY(!store->lookup(dst + QStringLiteral("/stale")));
        store->removeAll();
    }

    void directorySizeCountsVisibleNonFolderEntries()
    {
        const QString folder = root() + QStringLiteral("/measure");
        write(folder + QStringLiteral("/a"), QByteArray(100, 'a'));
        write(folder + QStringLiteral("/sub/b"), QByteArray(20, 'b'));
        write(folder + QStringLiteral("/Tool.app/Contents/bin"), QByteArray(3, 'c'));
        // The hidden files hold 1000 bytes each, so counting even one of them would stand out
        // against the expected 126.
        write(folder + QStringLiteral("/.hidden"), QByteArray(1000, 'h'));
        write(folder + QStringLiteral("/.cache/inside"), QByteArray(1000, 'h'));
        write(folder + QStringLiteral("/sub/.dot"), QByteArray(1000, 'h'));
        FileTree::link(QStringLiteral("sub"), folder + QStringLiteral("/lnk")); // counts its own 3 bytes
        QCOMPARE(FileSizeCalculator::directorySize(folder), qint64(100 + 20 + 3 + 3));

        // Not empty on disk, but nothing in it is visible, so it counts as 0.
        write(root() + QStringLiteral("/only-hidden/.h"), "hidden");
        QCOMPARE(FileSizeCalculator::directorySize(root() + QStringLiteral("/only-hidden")), 0);
        // A folder that doesn't exist gives 0 and raises no error, so 0 alone does not tell a
        // caller that a folder is there.
        QCOMPARE(FileSizeCalculator::directorySize(root() + QStringLiteral("/missing")), 0);
    }

    // The tree is wide and deep enough that several readers share it out, and
    // the names of one file sit in folders that different readers take.
    void aFileWithSeveralNamesCountsOnce()
    {
        const QString folder = root() + QStringLiteral("/linked");
        const QString shared = write(folder + QStringLiteral("/shared"), QByteArray(1000, 's'));
        // Its link count will be 2 although only one name lies inside the folder, so the walk
        // can't judge by the link count alone and has to remember which files it has met.
        const QString outside = write(root() + QStringLiteral("/outside-linked"), QByteArray(10, 'o'));
        // Each linked file enters the sum once, whatever the number of its names. The "own" files
        // add 1584 bytes, for 2594 in all.
        qint64 expected = 1000 + 10;
        for (int top = 0; top < 12; ++top) {
            for (int sub = 0; sub < 12; ++sub) {
                const QString at = folder + QStringLiteral("/t%1/s%2").arg(top).arg(sub);
                write(at + QStringLiteral("/own"), QByteArray(top + sub, 'x'));
                expected += top + sub;
                // A hard link is a further name for the same file. With "shared" itself that makes
                // 145 visible names; counting each would give 145000 bytes instead of 1000.
                QCOMPARE(::link(QFile::encodeName(shared).constData(), QFile::encodeName(at + QStringLiteral("/a")).constData()), 0);
            }
        }
        // Its other name lies outside the folder: the name inside counts.
        QCOMPARE(::link(QFile::encodeName(outside).constData(), QFile::encodeName(folder + QStringLiteral("/t3/b")).constData()), 0);
        QCOMPARE(FileSizeCalculator::directorySize(folder), expected);
        // A hidden name is never looked at, so the visible one still counts.
        QCOMPARE(::link(QFile::encodeName(shared).constData(), QFile::encodeName(folder + QStringLiteral("/.a")).constData()), 0);
        QCOMPARE(FileSizeCalculator::directorySize(folder), expected);
    }

    // Another file system mounted below the folder ("/proc" below "/", a
    // disk, a network share) is not part of it, while measuring the mounted
    // folder itself counts what it holds.
    void measurementStaysOnItsFileSystem()
    {
        const QString folder = root() + QStringLiteral("/mounts");
        write(folder + QStringLiteral("/own"), QByteArray(7, 'o'));
        const QString mounted = FileTree::folder(folder + QStringLiteral("/sub/disk"));
        const QByteArray mountedPath = QFile::encodeName(mounted);
        // Mounting needs privileges a normal test run does not have, so the test is skipped then
        // and does not fail.
        if (::mount("tmpfs", mountedPath.constData(), "tmpfs", 0, "size=1m") != 0)
            QSKIP("this process cannot mount a file system");
        // Set up only once the mount has succeeded. MNT_DETACH takes the mount out of the tree
        // even while something still uses it, so the temporary folder can be deleted later.
        const auto unmount = qScopeGuard([&] { ::umount2(mountedPath.constData(), MNT_DETACH); });
        write(mounted + QStringLiteral("/inside"), QByteArray(5000, 'i'));
        write(mounted + QStringLiteral("/deeper/more"), QByteArray(300, 'i'));

        // Only "own" counts; the 5300 bytes on the mounted file system do not.
        QCOMPARE(FileSizeCalculator::directorySize(folder), 7);
        QCOMPARE(FileSizeCalculator::directorySize(folder + QStringLiteral("/sub")), 0);
        // The file system that counts is that of the folder the walk starts from, so the same
        // bytes count here.
        QCOMPARE(FileSizeCalculator::directorySize(mounted), 5000 + 300);
        // Adding up the subfolders one by one leaves the mounted one out too.
        FolderSizeManager manager;
        const FileItem sub = FileItem::fromPath(folder + QStringLiteral("/sub"));
        manager.calculateSubfolderSizes(sub);
        // All three conditions are needed: a size may appear while the progress or the calculating
        // mark is still there. Once the key is known to exist, the 0 compared below is a real
        // result and not the default of value().
        QTRY_VERIFY(manager.sizes().contains(sub.id) && manager.subfolderProgress().isEmpty()
                    && manager.calculating().isEmpty());
        QCOMPARE(manager.sizes().value(sub.id), 0);
        QVERIFY(!manager.sizes().contains(mounted));
    }

    // A folder that cannot be read adds nothing; its siblings, read by other readers, still count.
    void unreadableFolderInTheMiddle()
    {
        const QString folder = root() + QStringLiteral("/locked-middle");
        for (int i = 0; i < 20; ++i)
            write(folder + QStringLiteral("/before%1/f").arg(i), QByteArray(1, 'b'));
        write(folder + QStringLiteral("/locked/f"), QByteArray(500, 'l'));
        write(folder + QStringLiteral("/locked/deeper/f"), QByteArray(500, 'l'));
        for (int i = 0; i < 20; ++i)
            write(folder + QStringLiteral("/after%1/deeper/f").arg(i), QByteArray(2, 'a'));
        const QByteArray locked = QFile::encodeName(folder + QStringLiteral("/locked"));
        // Without any permission the folder can be neither listed nor entered, so the 1000 bytes
        // below it are out of reach.
        QVERIFY(chmod(locked.constData(), 0) == 0);
        // The permissions come back on each way out of the test, a skip or a failed check
        // included, because the temporary folder could not be emptied otherwise.
        const auto unlock = qScopeGuard([&] { chmod(locked.constData(), 0755); });
        // Root passes permission checks regardless of the mode; the walk would then read the
        // folder and the expected sum would be wrong.
        if (access(locked.constData(), R_OK | X_OK) == 0)
            QSKIP("permissions do not bind this process");
        QCOMPARE(FileSizeCalculator::directorySize(folder), 20 * 1 + 20 * 2);
    }

    // A stop asked for at any point of a walk ends it and gives 0; the
    // readers that were sharing the tree leave it without touching what
    // the walk has let go of.
    void aStoppedWalkEndsAtOnce()
    {
        const QString folder = root() + QStringLiteral("/stopped");
        // Each of the 30 top folders holds 1 + 2 + ... + 20 = 210 bytes, which makes 6300 in all.
        qint64 full = 0;
        for (int top = 0; top < 30; ++top) {
            for (int sub = 0; sub < 20; ++sub) {
                write(folder + QStringLiteral("/t%1/s%2/f").arg(top).arg(sub), QByteArray(sub + 1, 'x'));
                full += sub + 1;
            }
        }
        // The walk without a stop is checked first, since the full sum is one of the two results
        // allowed further down.
        QCOMPARE(FileSizeCalculator::directorySize(folder), full);
        std::stop_source before;
        // A stop that was asked for before the walk begins counts too.
        before.request_stop();
        QCOMPARE(FileSizeCalculator::directorySize(folder, before.get_token()), 0);
        // The delays spread the stop from the very start of the walk to a point where it may
        // already be over.
        for (const int delayMicroseconds : {0, 50, 200, 1000, 3000}) {
            std::stop_source stop;
            QFuture<qint64> walking =
                QtConcurrent::run([&folder, token = stop.get_token()] { return FileSizeCalculator::directorySize(folder, token); });
            QThread::usleep(delayMicroseconds);
            stop.request_stop();
            // Waiting here keeps the walk from outliving this round, as the lambda holds the
            // folder's name by reference.
            walking.waitForFinished();
            // A walk that finished before the stop rightly gives the full sum. What must not
            // appear is a number in between.
            QVERIFY2(walking.result() == 0 || walking.result() == full, qPrintable(QString::number(walking.result())));
        }
    }

    // A calculator that stops its measurements (on quitting, or when it
    // goes) keeps and stores nothing of their partial figures.
    void stoppedMeasurementsLeaveNothingBehind()
    {
        const QString folder = root() + QStringLiteral("/stop-calculator");
        for (int i = 0; i < 200; ++i)
            write(folder + QStringLiteral("/s%1/f").arg(i), QByteArray(3, 'x'));
        auto store = FolderSizeStore::create(freshFile());
        // Measures until it is stopped, then gives a partial figure.
        const auto untilStopped = [](const QString &, std::stop_token stop) {
            // Ends only through the stop token, so a calculator that forgot to pass on the stop
            // would hang the test instead of passing it.
            while (!stop.stop_requested())
                QThread::msleep(1);
            return qint64(123);
        };
        // Held by pointer so that the calculator can be destroyed in the middle of a measurement.
        auto calculator = std::make_unique<FileSizeCalculator>(store, untilStopped);
        // A QCoro task starts running when it is called, so the measurement is under way before
        // anything waits for it.
        QCoro::Task<qint64> measuring = calculator->size(folder);
        QVERIFY(calculator->isMeasuring(folder));
        calculator->stopMeasurements();
        // The value is ignored on purpose; what matters is that the task ends and that the 123
        // turns up neither in the store nor in memory.
        QCoro::waitFor(measuring);
        QCOMPARE(store->count(), 0);
        QVERIFY(!QCoro::waitFor(calculator->cachedSize(folder)));
        QVERIFY(!calculator->isMeasuring(folder));

        // Stopping is not final: the same calculator accepts a new request afterwards.
        QCoro::Task<qint64> abandoned = calculator->size(folder);
        // Destroying the calculator must stop the measurement as well, or the wait that follows
        // would never return.
        calculator.reset();
        QCoro::waitFor(abandoned);
        QCOMPARE(store->count(), 0);

        // Without a measuring function the calculator walks the real folder: 200 files of 3 bytes
        // make 600. It also shows that the stopped attempts don't block a later one.
        FileSizeCalculator fresh(store);
        QCOMPARE(QCoro::waitFor(fresh.size(folder)), 200 * 3);
        QCOMPARE(store->lookup(folder)->size, 200 * 3);
        store->removeAll();
    }

    void concurrentRequestsShareOneMeasurement()
    {
        // Atomic because the measurement runs on another thread than the test.
        std::atomic<int> walks = 0;
        auto store = FolderSizeStore::create(freshFile());
        FileSizeCalculator calculator(store, [&walks](const QString &, std::stop_token) {
            ++walks;
            // Long enough for the second request to arrive while the first measurement is still
            // running.
            QThread::msleep(200);
            return qint64(42);
        });
        const QString folder = FileTree::folder(root() + QStringLiteral("/shared"));
        auto first = calculator.size(folder);
        QVERIFY(calculator.isMeasuring(folder));
        // Asking for the cached size neither waits for the running measurement nor starts one; it
        // answers empty.
        QVERIFY(!QCoro::waitFor(calculator.cachedSize(folder)));
        // The trailing slash must lead to the same key, or a second walk would start and the
        // counter would reach 2.
        auto second = calculator.size(folder + QLatin1Char('/'));
        QCOMPARE(QCoro::waitFor(first), 42);
        QCOMPARE(QCoro::waitFor(second), 42);
        QCOMPARE(walks.load(), 1);
        QCOMPARE(store->count(), 1);
        // The date is stored along with the size, as a later request needs it to tell whether the
        // folder has changed.
        QCOMPARE(store->lookup(folder)->folderModifiedAt, FileCopier::modificationTime(folder));
        QCOMPARE(QCoro::waitFor(calculator.cachedSize(folder)), std::optional<qint64>(42));
        store->removeAll();
    }

    // A measurement that breaks down part-way (here: the measured folder
    // stops answering) must not leave its folder "calculating" for ever: the
    // folder goes back to unknown, the failure is logged and shown, and the
    // next request measures afresh instead of joining the failed walk.
    void aFailedMeasurementEndsTheCalculatingState_data()
    {
        QTest::addColumn<QString>("request");
        QTest::newRow("measure") << QStringLiteral("measure");
        QTest::newRow("measure again") << QStringLiteral("measure again");
        QTest::newRow("measure subfolders") << QStringLiteral("measure subfolders");
    }
    void aFailedMeasurementEndsTheCalculatingState()
    {
        QFETCH(QString, request);
        // Gives each row a tree of its own, for instance "/breaking-measure-again", because sizes
        // of an earlier row remain in the shared store.
        const QString parent = root() + QStringLiteral("/breaking-") + QString::fromLatin1(QTest::currentDataTag()).replace(QLatin1Char(' '), QLatin1Char('-'));
        write(parent + QStringLiteral("/fine/f"), QByteArray(3, 'f'));
        write(parent + QStringLiteral("/breaks/f"), QByteArray(5, 'b'));
        const QString breaking = parent + QStringLiteral("/breaks");
        const QByteArray breakingPath = QFile::encodeName(breaking);
        const QString because = QStringLiteral("“breaks” stopped answering.");
        // Written by the test and read by the hook, which may run on a measuring thread, hence
        // atomic.
        std::atomic<bool> failing = true;
        // Throws only when the walk looks at this one folder, so "fine" beside it can still be
        // measured.
        FileCopier::setCheckpoint([&](const char *moment, const QByteArray &path) {
            if (failing && qstrcmp(moment, "look") == 0 && path == breakingPath)
                throw FileOperationError(because, EIO);
        });
        // The hook is global and refers to local variables. This guard is declared after them and
        // so runs before they are destroyed.
        const auto noSeam = qScopeGuard([] { FileCopier::setCheckpoint({}); });
        ScriptedAlertPresenter alerts;
        FolderSizeManager manager;
        QStringList changed;
        manager.onChange = [&changed](const QString &path) { changed.append(path); };
        const FileItem item = FileItem::fromPath(breaking);

        if (request == QLatin1String("measure"))
            manager.calculateSize(item);
        else if (request == QLatin1String("measure again"))
            manager.recalculate(item);
        else
            manager.calculateSubfolderSizes(FileItem::fromPath(parent));

        // The failure arrives asynchronously. Once the alert is there, the state checked below
        // must already be settled.
        QTRY_COMPARE(alerts.alerts.size(), 1);
        QCOMPARE(alerts.alerts.first().informativeText, because);
        QVERIFY(manager.calculating().isEmpty());
        QVERIFY(manager.subfolderProgress().isEmpty());
        QVERIFY(!manager.sizes().contains(breaking));
        // In the subfolder row "fine" alone would give 3, but a sum with a part missing must not
        // pass as the parent's size.
        QVERIFY(!manager.sizes().contains(parent));
        QVERIFY(!FolderSizeStore::shared().lookup(breaking));
        // The table was told the folder is no longer being measured.
        QCOMPARE(changed.last(), request == QLatin1String("measure subfolders") ? parent : breaking);
        QVERIFY(loggedText().contains(QStringLiteral("Measure the ")));
        QVERIFY(loggedText().contains(because));

        failing = false;
        manager.calculateSize(item);
        // The default of -1 keeps a missing size apart from a measured one while waiting; the file
        // in "breaks" holds 5 bytes.
        QTRY_COMPARE(manager.sizes().value(breaking, -1), 5);
        QVERIFY(manager.calculating().isEmpty());
        // Still the one alert from before, so the successful second attempt reported nothing.
        QCOMPARE(alerts.alerts.size(), 1);
    }

    void storedSizesAreReusedWhileTheFolderIsUnchanged_data()
    {
        QTest::addColumn<std::optional<qint64>>("offset");
        QTest::addColumn<qint64>("expected");
        // The stored size is 7 and the measuring function gives 99, so the result itself tells
        // whether the walk ran.
        QTest::newRow("1.0 s away: used") << std::optional<qint64>(1000) << qint64(7);
        QTest::newRow("1.5 s away: measured again") << std::optional<qint64>(1500) << qint64(99);
        QTest::newRow("no date: used") << std::optional<qint64>() << qint64(7);
    }
    void storedSizesAreReusedWhileTheFolderIsUnchanged()
    {
        QFETCH(std::optional<qint64>, offset);
        QFETCH(qint64, expected);
        const QString folder = FileTree::folder(root() + QStringLiteral("/reuse-%1").arg(++m_serial));
        auto store = FolderSizeStore::create(freshFile());
        const qint64 modified = *FileCopier::modificationTime(folder);
        // The offset is added to the folder's real date, which places the stored date exactly 1000
        // or 1500 ms away from it.
        store->merge({{folder, {7, 1, offset ? std::optional<qint64>(modified + *offset) : std::nullopt}}});
        FileSizeCalculator calculator(store, [](const QString &, std::stop_token) { return qint64(99); });
        QCOMPARE(QCoro::waitFor(calculator.size(folder)), expected);
        QCOMPARE(store->lookup(folder)->size, expected);
        // A new measurement must also replace the outdated date; otherwise the folder would be
        // measured again on each request.
        if (expected == 99)
            QCOMPARE(store->lookup(folder)->folderModifiedAt, std::optional<qint64>(modified));
        store->removeAll();
    }

    void memoryKeepsTheNewest2000Folders()
    {
        auto store = FolderSizeStore::create(freshFile());
        // The size is the length of the path, 10 for "/nowhere/0", so it can't be confused with
        // the 5 remembered for that folder below. The paths don't exist and have no date, which
        // keeps their stored entries valid.
        FileSizeCalculator calculator(store, [](const QString &path, std::stop_token) { return qint64(path.size()); });
        const QString first = QStringLiteral("/nowhere/0");
        const QString second = QStringLiteral("/nowhere/1");
        // The end is included, so one folder more than memory holds is measured and exactly one
        // has to leave.
        for (int i = 0; i <= FileSizeCalculator::maxCacheEntries; ++i) {
            QCoro::waitFor(calculator.size(QStringLiteral("/nowhere/%1").arg(i)));
            // Done right after the second folder came in. If the update moved the first one to the
            // back of the line, the second would be dropped in its place and the check below would
            // fail.
            if (i == 1)
                calculator.remember(5, first); // an update keeps its place in line
        }
        // The second is still in memory: it answers without the store.
        store->remove(second);
        // Its store entry has just been removed, so only memory can give this answer.
        QCOMPARE(QCoro::waitFor(calculator.cachedSize(second)), std::optional<qint64>(second.size()));
        // The first left memory (with the size remembered last); the store still knows its measurement.
        QCOMPARE(QCoro::waitFor(calculator.cachedSize(first)), std::optional<qint64>(first.size()));
        store->removeAll();
    }

    void invalidateAndRename()
    {
        const QString file = freshFile();
        auto store = FolderSizeStore::create(file);
        // These paths are not meant to exist on disk; a fixed size of 1 stands in for the walk.
        FileSizeCalculator calculator(store, [](const QString &, std::stop_token) { return qint64(1); });
        for (const char *path : {"/a", "/a/b", "/a/b/x", "/a/bc"})
            QCoro::waitFor(calculator.size(QLatin1String(path)));

        // With a path, only that very folder is forgotten; the folder above and the one below keep
        // their sizes.
        calculator.invalidate(QStringLiteral("/a/b"));
        QVERIFY(!QCoro::waitFor(calculator.cachedSize(QStringLiteral("/a/b"))));
        QVERIFY(QCoro::waitFor(calculator.cachedSize(QStringLiteral("/a/b/x"))));
        QVERIFY(QCoro::waitFor(calculator.cachedSize(QStringLiteral("/a"))));

        // Renaming the top folder carries everything below it along, in memory and in the store,
        // so "/a/b/x" answers as "/m/b/x".
        calculator.renameFolder(QStringLiteral("/a"), QStringLiteral("/m"));
        QVERIFY(QCoro::waitFor(calculator.cachedSize(QStringLiteral("/m/b/x"))));
        QVERIFY(QCoro::waitFor(calculator.cachedSize(QStringLiteral("/m/bc"))));
        QVERIFY(!store->lookup(QStringLiteral("/a/bc")));
        QVERIFY(store->lookup(QStringLiteral("/m/bc")));

        // Without a path everything goes, and the file is emptied at once, with no flush needed.
        calculator.invalidate();
        QVERIFY(!QCoro::waitFor(calculator.cachedSize(QStringLiteral("/m"))));
        QCOMPARE(FileTree::read(file), QByteArray("{}"));
    }

    // A rename through the file service moves a measured folder's size in
    // memory (a list's manager, the calculator) and on disk, and its
    // visits, by the one notification; a removed folder is forgotten by all.
    void cachesFollowRenamedAndRemovedFolders()
    {
        QTemporaryDir dir(TestHome::path() + QStringLiteral("/follow-XXXXXX"));
        const QString old = dir.filePath(QStringLiteral("Old"));
        QVERIFY(QDir().mkpath(old + QStringLiteral("/sub")));
        FileTree::write(old + QStringLiteral("/sub/x"), QByteArray(1000, 'x'));
        // The shared calculator is used because the rename below is given neither a calculator nor
        // a manager; they learn of it through the notification.
        FileSizeCalculator &calculator = FileSizeCalculator::shared();
        const qint64 measured = QCoro::waitFor(calculator.size(old));
        QCOMPARE(measured, 1000);
        FolderSizeManager manager;
        manager.setSize(measured, old);
        manager.setSize(measured, old + QStringLiteral("/sub"));
        RecentFolderStore::shared().recordVisit(old + QStringLiteral("/sub"));
        QSignalSpy moved(&NotificationHub::instance(), &NotificationHub::pathMoved);

        const QString renamed = QCoro::waitFor(FileRename::renameItem(old, QStringLiteral("New")));

        QCOMPARE(renamed, dir.filePath(QStringLiteral("New")));
        QCOMPARE(moved.count(), 1);
        QCOMPARE(manager.sizes(), (QHash<QString, qint64>{{renamed, 1000}, {renamed + QStringLiteral("/sub"), 1000}}));
        QCOMPARE(QCoro::waitFor(calculator.cachedSize(renamed)), std::optional<qint64>(1000));
        QVERIFY(!QCoro::waitFor(calculator.cachedSize(old)));
        // The shared store saves with a delay, so its changes have to be forced out before a
        // second store reads the same file.
        FolderSizeStore::shared().flush();
        const std::shared_ptr<FolderSizeStore> onDisk = FolderSizeStore::create(FolderSizeStore::shared().filePath());
        QVERIFY(onDisk->lookup(renamed));
        QVERIFY(!onDisk->lookup(old));
        // Visits are kept under canonical paths. This can be asked only after the rename, as
        // canonicalFilePath() gives an empty string for a path that doesn't exist.
        const QString visited = QFileInfo(renamed + QStringLiteral("/sub")).canonicalFilePath();
        QVERIFY(RecentFolderStore::shared().storedVisits().contains(visited));
        QVERIFY(!RecentFolderStore::shared().storedVisits().contains(old + QStringLiteral("/sub")));

        // Only the notification is sent; the folder itself stays on disk. The caches must go by
        // the signal and not check for themselves.
        Q_EMIT NotificationHub::instance().pathsRemoved({renamed});
        QVERIFY(manager.sizes().isEmpty());
        QVERIFY(!QCoro::waitFor(calculator.cachedSize(renamed)));
        QVERIFY(!FolderSizeStore::shared().lookup(renamed));
        QVERIFY(!RecentFolderStore::shared().storedVisits().contains(visited));
    }

    // A rename that is refused leaves every cache alone.
    void aRefusedRenameMovesNothing_data()
    {
        QTest::addColumn<QString>("name");
        QTest::addColumn<QString>("message");
        // The sibling folder "Taken", made in the test, is what this row collides with.
        QTest::newRow("taken") << QStringLiteral("Taken")
                               << QStringLiteral("The name \u201CTaken\u201D is already taken. Please choose a different name.");
        // A slash would turn the name into a path and the rename into a move to another folder.
        QTest::newRow("slash") << QStringLiteral("a/b") << QStringLiteral("Names can't contain a slash (/).");
        QTest::newRow("parent") << QStringLiteral("..")
                                << QStringLiteral("The name \u201C..\u201D is reserved. Please choose a different name.");
    }

    void aRefusedRenameMovesNothing()
    {
        QFETCH(QString, name);
        QFETCH(QString, message);
        QTemporaryDir dir(TestHome::path() + QStringLiteral("/refuse-XXXXXX"));
        const QString folder = dir.filePath(QStringLiteral("Folder"));
        QVERIFY(QDir().mkpath(folder) && QDir().mkpath(dir.filePath(QStringLiteral("Taken"))));
        QSignalSpy moved(&NotificationHub::instance(), &NotificationHub::pathMoved);
        // The failure is caught as a value, so its message can be compared; an empty result would
        // mean the rename went through.
        const std::optional<TaskFailure> failure = taskFailure(FileRename::renameItem(folder, name));
        QVERIFY(failure);
        QCOMPARE(failure->message, message);
        QVERIFY(QFileInfo(folder).isDir());
        // No notification may go out, since the caches would otherwise move their entries to a
        // folder that doesn't exist.
        QCOMPARE(moved.count(), 0);
    }
};

// The class is declared in a source file, so its moc output has to be included at the end here, or
// the Q_OBJECT parts would be undefined when linking.
CORVANTHEL_TEST_MAIN_CORE(FolderSizesTest)
#include "tst_folder_sizes.moc"
