// Ordering, grouping and opening rules of the local file list, the folder
// size memory, and renaming on a real file system.
#include "TestHome.h"

#include "services/local/FolderSizeManager.h"
#include "services/local/FileRename.h"
#include "services/local/FolderSizeStore.h"
#include "platform/PathText.h"
#include "views/local/FileListRules.h"
#include "views/local/FileListSorter.h"
#include "views/local/FileTableGroup.h"
#include "views/local/FileTableModel.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QTemporaryDir>

using FolderSizes = QHash<QString, qint64>;

namespace {

// One day in milliseconds, 86,400,000. The LL suffix makes the product 64-bit, so multiples such
// as 3 * day cannot overflow an int, which would hold fewer than 25 days.
constexpr qint64 day = 24LL * 3600 * 1000;

// Builds an item that need not exist on disk. Its path is "/f/" plus the name, and the tests rely
// on this: measured sizes, selections and invalidation refer to the same items by keys such as
// "/f/alpha".
FileItem item(const QString &name, bool folder, qint64 size, std::optional<qint64> date)
{
    return FileItem::make(QStringLiteral("/f/") + name, name, folder, size, date);
}

QStringList names(const QList<FileItem> &items)
{
    QStringList result;
    for (const FileItem &entry : items)
        result.append(entry.name);
    return result;
}

// Creates the file or cuts an existing one down to the new content, and reports false when opening
// fails or fewer bytes are written. The parent folder has to exist already, so callers make
// folders first. The default content is one byte.
bool touch(const QString &path, const QByteArray &content = "x")
{
    QFile file(path);
    return file.open(QIODevice::WriteOnly) && file.write(content) == content.size();
}

} // namespace

// Qt Test runs each private slot as a test, and a slot ending in _data supplies the rows for the
// slot of the same name. Each test builds its own items, sorter, size manager or temporary folder,
// so they do not depend on running order. The pure rules are checked on made-up items first, then
// the size memory and renaming on real files. Sizes also pass through the shared FolderSizeStore,
// where unique temporary paths keep the tests' entries apart. Because the class is declared in a
// .cpp file, its moc output has to be included at the end.
class TestTableLogic : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    // The columns beside the name give way before the name does.
    void columnsGiveWayToTheName_data()
    {
        QTest::addColumn<int>("available");
        QTest::addColumn<QList<int>>("expected");
        // Size (100, down to 64) and Modified (150, down to 90); the name wants 160.
        QTest::newRow("room for all") << 800 << QList<int>{100, 150};
        // 160 for the name plus 100 and 150 is exactly 410, the narrowest width at which neither
        // column shrinks.
        QTest::newRow("just enough") << 410 << QList<int>{100, 150};
        // Here 378 is 32 short of 410. The columns can give up 36 and 60, 96 in total, so each
        // gives a third of its slack: 100 - 12 = 88 and 150 - 20 = 130. The loss is shared by
        // slack, not by width.
        QTest::newRow("a little short") << 378 << QList<int>{88, 130};
        // 160 + 64 + 90 = 314, so both columns are at their minimum and the name still has its
        // full 160.
        QTest::newRow("at the minimums") << 314 << QList<int>{64, 90};
        QTest::newRow("narrower still: only the name narrows") << 200 << QList<int>{64, 90};
    }
    void columnsGiveWayToTheName()
    {
        QFETCH(int, available);
        QFETCH(QList<int>, expected);
        const QList<int> widths = FileListRules::fittedColumnWidths(available, 160, {100, 150}, {64, 90});
        QCOMPARE(widths, expected);
        // Below 314 the columns are already at their minimums and the name must take the loss, so
        // its 160 can only be demanded from that width upward.
        if (available >= 160 + 64 + 90)
            QVERIFY(available - widths[0] - widths[1] >= 160);
        // A column that cannot shrink keeps its width.
        QCOMPARE(FileListRules::fittedColumnWidths(available, 160, {100, 150}, {100, 150}), (QList<int>{100, 150}));
    }

    void sortOrders_data()
    {
        QTest::addColumn<QList<FileItem>>("items");
        QTest::addColumn<FolderSizes>("folderSizes");
        QTest::addColumn<std::optional<FileSortOrder>>("order");
        QTest::addColumn<QStringList>("expected");

        // The items are chosen for their clashes: file10 and Beta share a date, file2 has none,
        // and file10 against file2 tells numeric order from character order. Upper and lower case
        // initials are mixed among both folders and files.
        const QList<FileItem> mixed{
            item("file10", false, 30, 3 * day), item("Zeta", true, 0, 1 * day), item("file2", false, 10, std::nullopt),
            item("alpha", true, 0, 5 * day),    item("Beta", false, 20, 3 * day),
        };
        const FolderSizes none;
        QTest::newRow("none keeps the delivered order")
            << mixed << none << std::optional<FileSortOrder>() << QStringList{"file10", "Zeta", "file2", "alpha", "Beta"};
        QTest::newRow("name ascending: folders first, numbers by value, case ignored")
            << mixed << none << std::optional(FileSortOrder{FileSortField::name, true})
            << QStringList{"alpha", "Zeta", "Beta", "file2", "file10"};
        // Descending order reverses within the folders and within the files, but not the two
        // blocks. A plain reversal of the ascending list would put the files on top.
        QTest::newRow("name descending: folders still first")
            << mixed << none << std::optional(FileSortOrder{FileSortField::name, false})
            << QStringList{"Zeta", "alpha", "file10", "file2", "Beta"};
        // Dates ignore the split between folders and files: file2 without a date comes first, then
        // Zeta on day 1, Beta and file10 on day 3, alpha on day 5.
        QTest::newRow("modified ascending: mixed kinds, no date oldest, ties by name")
            << mixed << none << std::optional(FileSortOrder{FileSortField::modified, true})
            << QStringList{"file2", "Zeta", "Beta", "file10", "alpha"};
        // Beta stays ahead of file10 although the direction is reversed. Only the date comparison
        // turns round; the name that breaks the tie does not.
        QTest::newRow("modified descending: ties still by ascending name")
            << mixed << none << std::optional(FileSortOrder{FileSortField::modified, false})
            << QStringList{"alpha", "Beta", "file10", "Zeta", "file2"};
        QTest::newRow("size descending: folders first, unmeasured folders by name")
            << mixed << none << std::optional(FileSortOrder{FileSortField::size, false})
            << QStringList{"alpha", "Zeta", "file10", "Beta", "file2"};
        // Zeta with 7 precedes alpha with 500, which is the opposite of their name order, so the
        // result can only come from the looked-up sizes. The files follow with 10, 20 and 30, even
        // though alpha is larger than all of them.
        QTest::newRow("size ascending uses measured folder sizes")
            << mixed << FolderSizes{{"/f/alpha", 500}, {"/f/Zeta", 7}}
            << std::optional(FileSortOrder{FileSortField::size, true})
            << QStringList{"Zeta", "alpha", "file2", "Beta", "file10"};
        // A measured size of 0 is not the same as no measurement. Descending, alpha with 0 still
        // comes before the unmeasured Zeta.
        QTest::newRow("unknown folders before measured ones ascending, after descending")
            << mixed << FolderSizes{{"/f/alpha", 0}}
            << std::optional(FileSortOrder{FileSortField::onDisk, false})
            << QStringList{"alpha", "Zeta", "file10", "Beta", "file2"};
        QTest::newRow("equal sizes by ascending name in both directions")
            << QList<FileItem>{item("b", false, 5, {}), item("a", false, 5, {}), item("c", false, 9, {})} << none
            << std::optional(FileSortOrder{FileSortField::size, false}) << QStringList{"c", "a", "b"};
        // The names differ at most in case and so compare as equal. Descending order must not turn
        // such a run round, which is why "Same", delivered last, stays last.
        QTest::newRow("equal names keep the delivered order")
            << QList<FileItem>{FileItem::make("/x/same", "same", false, 1, {}),
                               FileItem::make("/y/same", "same", false, 2, {}),
                               FileItem::make("/z/Same", "Same", false, 3, {})}
            << none << std::optional(FileSortOrder{FileSortField::name, false}) << QStringList{"same", "same", "Same"};
    }

    void sortOrders()
    {
        QFETCH(QList<FileItem>, items);
        // The FolderSizes alias is needed because QFETCH is a macro: the comma inside
        // QHash<QString, qint64> would split its argument in two.
        QFETCH(FolderSizes, folderSizes);
        QFETCH(std::optional<FileSortOrder>, order);
        QFETCH(QStringList, expected);
        FileListSorter sorter;
        sorter.setItems(items);
        // Asks contains() first because value() alone returns 0 for an absent key, and the sorter
        // has to tell an empty folder from one that was never measured.
        const auto lookup = [&folderSizes](const FileItem &entry) -> std::optional<qint64> {
            if (folderSizes.contains(entry.id))
                return folderSizes.value(entry.id);
            return std::nullopt;
        };
        QCOMPARE(names(sorter.sortedItems(order, lookup)), expected);
    }

    void largeListingSortsLikeTheCollator()
    {
        // Enough names for the keys to be made on several threads, which
        // also read the kinds and dates the other orders sort by.
        QList<FileItem> items;
        for (int i = 0; i < 6000; ++i) {
            // 7919 shares no factor with 6000, so each number from 0 to 5999 turns up once, in
            // scrambled order. The same holds for the factor 31 in the dates. With no duplicate
            // names or dates, the checks below can demand strict order.
            const int number = (i * 7919) % 6000;
            items.append(item(QStringLiteral("n%1").arg(number), number % 7 == 0, i, (number * 31) % 6000));
        }
        FileListSorter sorter;
        sorter.setItems(items);
        const QList<FileItem> sorted = sorter.sortedItems(FileSortOrder{FileSortField::name, true});
        for (qsizetype i = 1; i < sorted.size(); ++i) {
            // The one step at which the kind may change is from the last folder to the first file.
            // A file followed by a folder fails both halves of the condition below.
            const bool folderThenFile = sorted[i - 1].isDirectory && !sorted[i].isDirectory;
            // Drops the leading "n" and compares the rest as a number, so "n2" must precede "n10".
            // Comparing the names as text would accept the wrong order.
            QVERIFY2(folderThenFile || (sorted[i - 1].isDirectory == sorted[i].isDirectory
                                        && sorted[i - 1].name.mid(1).toInt() < sorted[i].name.mid(1).toInt()),
                     qPrintable(sorted[i].name));
        }
        const QList<FileItem> byDate = sorter.sortedItems(FileSortOrder{FileSortField::modified, false});
        for (qsizetype i = 1; i < byDate.size(); ++i)
            QVERIFY2(*byDate[i - 1].modificationDate > *byDate[i].modificationDate, qPrintable(byDate[i].name));
    }

    // A trash empties a listing batch by batch: each smaller listing, and one
    // that changed besides, sorts in every order as a fresh sorter sorts it.
    void aListingThatLostItemsSortsAsAFreshOne()
    {
        QList<FileItem> items;
        for (int i = 0; i < 300; ++i) {
            // 37 and 300 have no common factor, so the numbers 0 to 299 each appear once. Sizes
            // repeat every 17 items, which leaves many ties for the size order to settle by name.
            const int number = (i * 37) % 300;
            items.append(item(QStringLiteral("n%1").arg(number), number % 5 == 0, i % 17, (number * 31) % 300));
        }
        items.append(item(QStringLiteral("N7"), false, 3, 12)); // shares its place in name order with "n7"
        const QList<std::optional<FileSortOrder>> orders{
            std::nullopt, FileSortOrder{FileSortField::name, true}, FileSortOrder{FileSortField::name, false},
            FileSortOrder{FileSortField::modified, false}, FileSortOrder{FileSortField::size, true}};
        // This sorter lives through all the batches and may reuse what it worked out earlier,
        // while a new one per batch starts from nothing. Any stale result shows up as a difference
        // between the two.
        FileListSorter sorter;
        sorter.setItems(items);
        for (int batch = 0; batch < 4; ++batch) {
            // Scattered items go, among them the first of the names that share a place.
            qsizetype position = 0;
            // Removes about every third item, and adding the batch number shifts the pattern each
            // time. The list goes from 301 items to 200, 134, 89 and 59, so index 4 still exists
            // in the last batch.
            items.removeIf([&](const FileItem &) { return (position++ + batch) % 3 == 0; });
            if (batch == 3)
                items[4].size += 1000; // changed besides: worked out afresh
            sorter.setItems(items);
            FileListSorter fresh;
            fresh.setItems(items);
            for (const std::optional<FileSortOrder> &order : orders) {
                QCOMPARE(sorter.sortedIndexes(order), fresh.sortedIndexes(order));
                for (int index = 0; index < items.size(); ++index) {
                    // Only the order of the ranks is compared, not their values, so a sorter that
                    // keeps old ranks with gaps still passes. Measuring each item against the
                    // first and last one avoids comparing every pair.
                    for (const int other : {0, int(items.size()) - 1})
                        QCOMPARE(sorter.nameRank(index) < sorter.nameRank(other), fresh.nameRank(index) < fresh.nameRank(other));
                }
            }
        }
    }

    void recentsGroups_data()
    {
        QTest::addColumn<QList<std::optional<qint64>>>("recentDates");
        QTest::addColumn<QStringList>("titles");
        QTest::addColumn<QList<int>>("counts");
        const qint64 now = QDateTime::currentMSecsSinceEpoch();
        const qint64 startOfToday = QDateTime(QDate::currentDate(), QTime(0, 0)).toMSecsSinceEpoch();
        // Midnight itself belongs to today, and one second earlier does not. The entry without a
        // date falls into the older group, giving two entries in each.
        QTest::newRow("today and earlier") << QList<std::optional<qint64>>{now, startOfToday - 1000, std::nullopt, startOfToday}
                                           << QStringList{"Today", "Previous 7 Days"} << QList<int>{2, 2};
        // With nothing opened today, no empty "Today" group is expected; the same goes for both
        // groups when the list is empty.
        QTest::newRow("only earlier") << QList<std::optional<qint64>>{startOfToday - 3 * day}
                                      << QStringList{"Previous 7 Days"} << QList<int>{1};
        QTest::newRow("empty") << QList<std::optional<qint64>>{} << QStringList{} << QList<int>{};
    }

    void recentsGroups()
    {
        QFETCH(QList<std::optional<qint64>>, recentDates);
        QFETCH(QStringList, titles);
        QFETCH(QList<int>, counts);
        QList<FileItem> items;
        QList<int> order;
        for (qsizetype i = 0; i < recentDates.size(); ++i) {
            FileItem entry = item(QStringLiteral("r%1").arg(i), false, 1, {});
            entry.recentDate = recentDates[i];
            items.append(entry);
            // Groups hold indexes into items, so the order passed in is a list of positions; here
            // it is simply 0, 1, 2 and so on.
            order.append(int(i));
        }
        const QList<FileTableGroup> groups = FileListRules::groups(items, order, true, QDate::currentDate());
        QStringList gotTitles;
        QList<int> gotCounts;
        for (const FileTableGroup &group : groups) {
            gotTitles.append(group.title.value_or(QStringLiteral("<none>")));
            gotCounts.append(int(group.indexes.size()));
        }
        QCOMPARE(gotTitles, titles);
        QCOMPARE(gotCounts, counts);
    }

    void folderListingIsOneUntitledGroup()
    {
        const QList<FileTableGroup> groups = FileListRules::groups({item("a", false, 1, {})}, {0}, false, QDate());
        // The date argument can be an invalid QDate here because a folder listing is not split by
        // date.
        QCOMPARE(groups.size(), 1);
        QVERIFY(!groups.first().title);
        FileTableContent content{{item("a", false, 1, {})}, groups};
        QCOMPARE(content.rows(), QList<int>{0});
        // A titled group adds a header row, written as -1, ahead of its item indexes. The untitled
        // group above adds none, so its rows are just the indexes.
        content.groups = {{QStringLiteral("Today"), {0}}};
        QCOMPARE(content.rows(), (QList<int>{-1, 0}));
    }

    void openingImages()
    {
        FileTableContent content;
        content.items = {item("a.jpg", false, 1, {}), item("b.png", false, 1, {}), item("c.txt", false, 1, {}),
                         item("d.gif", false, 1, {}), item("pics.png", true, 0, {})};
        content.groups = {{std::nullopt, {0, 1, 2, 3, 4}}};
        // The opened image comes with its neighbours: the text file and the folder "pics.png" are
        // left out although the folder's name ends like an image. startIndex counts within that
        // filtered list, so d.gif would be 2 there, not 3 as in the items.
        const auto opening = FileListRules::imageOpening(content.items[1], content);
        QVERIFY(opening);
        QCOMPARE(names(opening->images), (QStringList{"a.jpg", "b.png", "d.gif"}));
        QCOMPARE(opening->startIndex, 1);
        QVERIFY(!FileListRules::imageOpening(content.items[2], content));
        QVERIFY(!FileListRules::imageOpening(content.items[4], content));
    }

    void selectingByName()
    {
        QCOMPARE(FileListRules::idsForNames("/tmp/f", {"x", "y"}), (QSet<QString>{"/tmp/f/x", "/tmp/f/y"}));
        // The root already ends in a slash, so joining must not produce "//etc".
        QCOMPARE(FileListRules::idsForNames("/", {"etc"}), QSet<QString>{"/etc"});
        const QList<FileItem> items{item("a", false, 1, {}), item("b", false, 1, {}), item("c", false, 1, {})};
        // The result follows the list, not the order in which the ids were given, and an id with
        // no matching item is dropped without error.
        QCOMPARE(names(FileListRules::selectedItems(items, {"/f/c", "/f/a", "/f/gone"})), (QStringList{"a", "c"}));
    }

    void emptyStates()
    {
        // A list that has items gets no empty state at all, so the value must be tested before it
        // is dereferenced. The second argument picks the wording for recents.
        QVERIFY(!FileListRules::emptyState(true, false));
        QCOMPARE(FileListRules::emptyState(false, false)->title, QStringLiteral("Empty Folder"));
        QCOMPARE(FileListRules::emptyState(false, false)->description, QStringLiteral("This folder contains no files"));
        QCOMPARE(FileListRules::emptyState(false, true)->title, QStringLiteral("No Recent Files"));
        QCOMPARE(FileListRules::emptyState(false, true)->description,
                 QStringLiteral("Files and folders you open in the last 7 days appear here"));
        // Recents start without a sort order, which keeps the order in which they were delivered;
        // folders start by ascending name.
        QVERIFY(FileListRules::initialSortOrder(true) == std::nullopt);
        QVERIFY(FileListRules::initialSortOrder(false) == (FileSortOrder{FileSortField::name, true}));
    }

    void locationTooltipsShortenHome()
    {
        const QString home = QDir::homePath();
        QCOMPARE(FileTableModel::homeAbbreviated(home), QStringLiteral("~"));
        QCOMPARE(FileTableModel::homeAbbreviated(home + "/Documents"), QStringLiteral("~/Documents"));
        // Matching the home path as a bare text prefix would turn this into "~-other/x". It must
        // end at a slash or at the end of the path.
        QCOMPARE(FileTableModel::homeAbbreviated(home + "-other/x"), home + "-other/x");
        QCOMPARE(FileTableModel::homeAbbreviated("/usr/share"), QStringLiteral("/usr/share"));
    }

    void sizeMemoryEvictsOldestFirst()
    {
        FolderSizeManager manager;
        // Fills the memory exactly to its limit, with "/p0" as the oldest entry, so nothing has
        // been evicted yet.
        for (int i = 0; i < FolderSizeManager::maxSizeEntries; ++i)
            manager.setSize(i, QStringLiteral("/p%1").arg(i));
        manager.setSize(42, QStringLiteral("/p0")); // a new value keeps the old place
        QCOMPARE(manager.sizes().value("/p0"), 42);
        // One entry too many pushes out "/p0", although its value was just updated: eviction goes
        // by when a path was first stored, not by its last change.
        manager.setSize(7, QStringLiteral("/new"));
        QCOMPARE(manager.sizes().size(), qsizetype(FolderSizeManager::maxSizeEntries));
        QVERIFY(!manager.sizes().contains("/p0"));
        QVERIFY(manager.sizes().contains("/p1"));
        QCOMPARE(manager.sizeOrder().last(), QStringLiteral("/new"));
    }

    void sizeMemoryFollowsRenames()
    {
        FolderSizeManager manager;
        manager.setSize(1, "/a/b");
        manager.setSize(2, "/a/b/x/y");
        manager.setSize(3, "/a/bb");
        // Renaming a folder must carry along everything below it, so "/a/b/x/y" moves too, but
        // "/a/bb" merely begins with the same letters and has to stay.
        manager.renamePaths("/a/b", "/a/c");
        QCOMPARE(manager.sizes(), (QHash<QString, qint64>{{"/a/c", 1}, {"/a/c/x/y", 2}, {"/a/bb", 3}}));
        // Moved entries count as the newest.
        QCOMPARE(manager.sizeOrder().first(), QStringLiteral("/a/bb"));
        // Compared as a set because the order of the moved entries among themselves is not fixed;
        // only their place after "/a/bb" matters.
        QCOMPARE(QSet<QString>(manager.sizeOrder().cbegin() + 1, manager.sizeOrder().cend()),
                 (QSet<QString>{"/a/c", "/a/c/x/y"}));
    }

    void invalidationForgetsListedFolders()
    {
        FolderSizeManager manager;
        int reloads = 0;
        manager.onReloadAll = [&reloads] { ++reloads; };
        manager.setSize(10, "/f/one");
        manager.setSize(20, "/f/two");
        manager.setSize(30, "/elsewhere");
        // Both listed folders are forgotten, yet the reload callback fires once for the whole
        // call, not once per folder. A list holding only a file triggers no reload.
        manager.invalidate({item("one", true, 0, {}), item("two", true, 0, {}), item("file", false, 5, {})});
        QCOMPARE(manager.sizes(), (QHash<QString, qint64>{{"/elsewhere", 30}}));
        QCOMPARE(manager.sizeOrder(), QList<QString>{"/elsewhere"});
        QCOMPARE(reloads, 1);
        manager.invalidate({item("file", false, 5, {})});
        QCOMPARE(reloads, 1);
    }

    void measuringFolders()
    {
        QTemporaryDir dir;
        QDir root(dir.path());
        // The three visible subfolders are what progress counts. The hidden folder and hidden file
        // hold 1000 bytes each, so counting either by mistake would be plain in the total.
        QVERIFY(root.mkpath("top/a") && root.mkpath("top/b/deep") && root.mkpath("top/c") && root.mkpath("top/.hidden"));
        QVERIFY(touch(dir.filePath("top/a/1"), QByteArray(100, 'a')) && touch(dir.filePath("top/b/deep/2"), QByteArray(20, 'b'))
                && touch(dir.filePath("top/c/3"), QByteArray(3, 'c')) && touch(dir.filePath("top/own"), QByteArray(7, 'o'))
                && touch(dir.filePath("top/.secret"), QByteArray(1000, 's'))
                && touch(dir.filePath("top/.hidden/x"), QByteArray(1000, 'h')));
        // Read after the tree is filled, because adding entries changes a folder's modification
        // date, and stored sizes are matched against that date.
        const FileItem top = FileItem::fromPath(dir.filePath("top"));

        FolderSizeManager manager;
        QList<FolderSizeManager::Progress> reported;
        // Keeps only reports about the top folder while its progress is still listed. Changes for
        // the subfolders, or after progress has been cleared, would add entries that do not belong
        // in the sequence.
        manager.onChange = [&manager, &reported, &top](const QString &path) {
            if (path == top.id && manager.subfolderProgress().contains(path))
                reported.append(manager.subfolderProgress().value(path));
        };
        manager.calculateSubfolderSizes(top);
        // Measuring finishes asynchronously, so this keeps the event loop running until the total
        // is there and progress is gone. Waiting for the total alone could end while the progress
        // entry still exists.
        QTRY_VERIFY(manager.sizes().contains(top.id) && manager.subfolderProgress().isEmpty());
        QCOMPARE(reported, (QList<FolderSizeManager::Progress>{{0, 3}, {1, 3}, {2, 3}, {3, 3}}));
        // 100 + 20 + 3 from the subfolders plus 7 for the file directly in top gives 130; hidden
        // content is not counted. The 20 lies two levels down, so subfolders are measured in full
        // depth.
        QCOMPARE(manager.sizes().value(top.id), 130);
        QCOMPARE(manager.sizes().value(dir.filePath("top/b")), 20);
        // Stored like any measurement: the next list finds it without measuring.
        QCOMPARE(FolderSizeManager().cachedSize(top).value_or(-1), 130);

        // Measuring again forgets the remembered size first and shows the folder as measuring.
        QVERIFY(touch(dir.filePath("top/more"), QByteArray(70, 'm')));
        // The spy has to exist before recalculate() is called, or the signal for the start of
        // measuring could be missed and the count would never reach 2.
        QSignalSpy measuring(&manager, &FolderSizeManager::calculatingChanged);
        manager.recalculate(top);
        QTRY_COMPARE(measuring.count(), 2); // on, then off again
        QVERIFY(manager.calculating().isEmpty());
        // The earlier 130 plus the new 70 bytes. Getting 130 here would mean that the remembered
        // size had been reused.
        QCOMPARE(manager.sizes().value(top.id), 200);
    }

    void persistedSizesFollowTheFolderDate()
    {
        QTemporaryDir dir;
        QVERIFY(QDir(dir.path()).mkdir("f"));
        FileItem folder = FileItem::fromPath(dir.filePath("f"));
        const qint64 measuredAt = *folder.modificationDate;
        FolderSizeStore::shared().store(4242, measuredAt, folder.id);
        FolderSizeManager manager;
        // A date 1500 ms away from the stored one counts as a changed folder, while 1000 ms
        // further down is still accepted. The stored size is therefore matched with some
        // tolerance, not exactly.
        folder.modificationDate = measuredAt + 1500;
        QVERIFY(!manager.cachedSize(folder));
        QVERIFY(!manager.size(folder));
        folder.modificationDate = measuredAt + 1000;
        QCOMPARE(manager.cachedSize(folder).value_or(-1), 4242);
        QVERIFY(manager.sizes().isEmpty()); // reading for a sort stores nothing
        // Unlike cachedSize(), size() also copies the stored value into the manager's own memory,
        // as the next check shows.
        QCOMPARE(manager.size(folder).value_or(-1), 4242);
        QCOMPARE(manager.sizes().value(folder.id), 4242);
    }

    void renameNeverReplaces()
    {
        QTemporaryDir dir;
        QVERIFY(touch(dir.filePath("a.txt"), "A") && touch(dir.filePath("b.txt"), "B"));
        const FileRename::Outcome outcome
            = FileRename::moveItemHandlingCaseChange(dir.filePath("a.txt"), dir.filePath("b.txt"));
        QVERIFY(!outcome.ok);
        QCOMPARE(outcome.message, QStringLiteral("The name “b.txt” is already taken. Please choose a different name."));
        QFile b(dir.filePath("b.txt"));
        QVERIFY(b.open(QIODevice::ReadOnly));
        // The refusal has to leave both files alone: the target keeps its content and the source
        // is still there under its old name.
        QCOMPARE(b.readAll(), QByteArray("B"));
        QVERIFY(QFile::exists(dir.filePath("a.txt")));
    }

    void renameFoldersAndCase()
    {
        QTemporaryDir dir;
        QVERIFY(QDir(dir.path()).mkdir("Photos") && touch(dir.filePath("readme")));
        QVERIFY(FileRename::moveItemHandlingCaseChange(dir.filePath("Photos"), dir.filePath("Pictures")).ok);
        QVERIFY(QFileInfo(dir.filePath("Pictures")).isDir());
        QVERIFY(FileRename::moveItemHandlingCaseChange(dir.filePath("readme"), dir.filePath("README")).ok);
        // Listing the folder shows the spelling actually stored. QFile::exists("README") would
        // also succeed on a file system that ignores case, even if the name had not changed.
        // Pictures is missing from the list because only files are asked for.
        QCOMPARE(QDir(dir.path()).entryList(QDir::Files | QDir::Hidden), QStringList{"README"});

        // Where both spellings are distinct items, the other one is taken.
        QVERIFY(touch(dir.filePath("a")) && touch(dir.filePath("A")));
        const FileRename::Outcome outcome = FileRename::moveItemHandlingCaseChange(dir.filePath("a"), dir.filePath("A"));
        QVERIFY(!outcome.ok);
        QVERIFY(outcome.message.contains("“A” is already taken"));
        QVERIFY(QFile::exists(dir.filePath("a")));
        // README, a and A: the refused rename lost no file and left no extra one behind, hidden
        // ones included.
        QCOMPARE(QDir(dir.path()).entryList(QDir::Files | QDir::Hidden).size(), 3);
    }

    void namesThatCannotBeUsed_data()
    {
        QTest::addColumn<QString>("name");
        QTest::addColumn<QString>("problem");
        QTest::newRow("slash") << "a/b" << "Names can't contain a slash (/).";
        QTest::newRow("parent") << ".." << "The name “..” is reserved. Please choose a different name.";
        QTest::newRow("dot") << "." << "The name “.” is reserved. Please choose a different name.";
        // The NUL is added as a QChar because a plain C string would end at it, and only "a" would
        // reach the check.
        QTest::newRow("nul") << QStringLiteral("a") + QChar(u'\0') + QStringLiteral("b")
                             << "Names can't contain a NUL character.";
        QTest::newRow("empty") << "" << "Names can't be empty.";
        // Only the exact names "." and ".." are reserved; a longer name that starts with two dots
        // is an ordinary hidden name.
        QTest::newRow("plain") << "..hidden" << "";
    }

    void namesThatCannotBeUsed()
    {
        QFETCH(QString, name);
        QFETCH(QString, problem);
        QCOMPARE(PathText::folderNameProblem(name), problem);
    }
};

CORVANTHEL_TEST_MAIN_CORE(TestTableLogic)
#include "tst_table_logic.moc"
