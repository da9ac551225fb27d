// How the local table's rows follow a new listing or a new order: by row
// ranges keyed on the items' ids, so that what the view holds by index
// (selection, current row, an open editor) stays with its item.
#include "TestHome.h"

#include "views/local/FileTableModel.h"

#include <QAbstractItemModelTester>
#include <QApplication>
#include <QPersistentModelIndex>

#include <functional>

namespace {

// "#Title" starts a titled group, "name/" is a folder, anything else a
// file; place gives the listing positions of an item for its group.
FileTableContent grouped(const QStringList &tokens, FileTableContent result,
                         const std::function<QList<int>(FileTableContent &, const QString &, bool)> &place)
{
    // A title opens a new group, and the tokens after it fill that group until the next title. So
    // "#Today", "x", "#Previous 7 Days", "a" gives two groups with one item each.
    for (const QString &token : tokens) {
        if (token.startsWith(QLatin1Char('#'))) {
            result.groups.append({token.mid(1), {}});
            continue;
        }
        // Items that come before a title go into one group without a title, which keytakes no row
        // of its own: {"a", "c"} gives rows 0 and 1. With no tokens there is no group at all.
        if (result.groups.isEmpty())
            result.groups.append({std::nullopt, {}});
        const bool folder = token.endsWith(QLatin1Char('/'));
        // The place callback gets the whole content because it may add to its items. It must leave
        // the groups alone, since the last group is being appended to in this same statement.
        result.groups.last().indexes.append(place(result, folder ? token.chopped(1) : token, folder));
    }
    return result;
}

// A new listing in the order of tokens; sizes are 1 unless the name is among bumped.
FileTableContent content(const QStringList &tokens, const QStringList &bumped = {})
{
    return grouped(tokens, {}, [&bumped](FileTableContent &result, const QString &name, bool folder) {
        // The id is built from the name without the trailing slash, so "b" and "b/" are the same
        // item with a different kind, while a renamed file is a new item. Two equal tokens make
        // two items that share an id.
        result.items.append(FileItem::make(QStringLiteral("/f/") + name, name, folder, bumped.contains(name) ? 2 : 1, 0));
        return QList<int>{int(result.items.size()) - 1};
    });
}

// The same listing (shared, as after a re-sort) in the order of tokens.
FileTableContent reordered(const FileTableContent &base, const QStringList &tokens)
{
    // Only the items are taken over. The groups start empty and are rebuilt from the tokens, so
    // nothing but the order of positions differs from base.
    FileTableContent shared;
    shared.items = base.items;
    return grouped(tokens, shared, [](FileTableContent &result, const QString &name, bool) {
        QList<int> positions;
        // Each token collects the positions of all items with its name, so names have to be unique
        // in base: a name held twice would be placed twice for each of its tokens. A name base
        // lacks adds no row. The kind is ignored here, as it comes from the shared item.
        for (int position = 0; position < result.items.size(); ++position) {
            if (result.items[position].name == name)
                positions.append(position);
        }
        return positions;
    });
}

// What a row shows, in the notation of the tokens.
QString key(const FileTableModel &model, int row)
{
    // A row without an item is a group title, and its text is read from column 0 as a view would
    // read it.
    if (const std::optional<FileItem> item = model.itemAtRow(row))
        return item->isDirectory ? item->name + QLatin1Char('/') : item->name;
    return QLatin1Char('#') + model.index(row, 0).data().toString();
}

QStringList keys(const FileTableModel &model)
{
    QStringList result;
    for (int row = 0; row < model.rowCount(); ++row)
        result.append(key(model, row));
    return result;
}

QStringList numbered(int count, int step = 1)
{
    QStringList names;
    // The count is the upper bound of the numbers, not the length of the list: numbered(200, 2)
    // gives n000, n002 up to n198, which is 100 names. Padding to three digits keeps text order
    // equal to number order.
    for (int i = 0; i < count; i += step)
        names.append(QStringLiteral("n%1").arg(i, 3, 10, QLatin1Char('0')));
    return names;
}

// Records the model's change signals in a compact notation.
struct SignalLog
{
    QStringList entries;

    // The handlers hold a pointer to this log but are tied to the model's lifetime, so the log
    // must stay in place and the model must not change once the log is gone. The tests declare the
    // log after the model and make no change after their checks.
    explicit SignalLog(FileTableModel &model)
    {
        QObject::connect(&model, &QAbstractItemModel::rowsInserted, &model,
                         [this](const QModelIndex &, int first, int last) {
                             entries.append(QStringLiteral("insert %1..%2").arg(first).arg(last));
                         });
        QObject::connect(&model, &QAbstractItemModel::rowsRemoved, &model,
                         [this](const QModelIndex &, int first, int last) {
                             entries.append(QStringLiteral("remove %1..%2").arg(first).arg(last));
                         });
        // Both numbers count rows as they were just before the move, as Qt reports them: "move 0
        // before 2" turns x, y, z into y, x, z. The last moved row is not recorded, so a longer
        // range would read the same as a single row.
        QObject::connect(&model, &QAbstractItemModel::rowsMoved, &model,
                         [this](const QModelIndex &, int first, int, const QModelIndex &, int before) {
                             entries.append(QStringLiteral("move %1 before %2").arg(first).arg(before));
                         });
        QObject::connect(&model, &QAbstractItemModel::layoutChanged, &model,
                         [this] { entries.append(QStringLiteral("layout")); });
        QObject::connect(&model, &QAbstractItemModel::modelReset, &model,
                         [this] { entries.append(QStringLiteral("reset")); });
        // The first column is logged because it tells how much of the row is repainted: a new size
        // starts at column 1 and leaves column 0 alone, a new kind starts at column 0.
        QObject::connect(&model, &QAbstractItemModel::dataChanged, &model,
                         [this](const QModelIndex &topLeft, const QModelIndex &bottomRight) {
                             entries.append(QStringLiteral("changed %1..%2 from column %3")
                                                .arg(topLeft.row())
                                                .arg(bottomRight.row())
                                                .arg(topLeft.column()));
                         });
    }
};

} // namespace

// Qt Test runs changesByRowRanges once for each row that its _data slot adds. Each run compares
// the logged signals with the expected list and then checks rows, persistent indexes and id
// lookups against the new content.
class TestTableModel : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    // The expected entries are in the order of emission, and each one counts rows in the table as
    // the entries before it have left it. Adding a, c and e to b, d therefore reads 0, 2, 4: a
    // lands at 0, c at 2 between b and d, and e at 4 behind them.
    void changesByRowRanges_data()
    {
        QTest::addColumn<QStringList>("before");
        QTest::addColumn<QStringList>("after");
        QTest::addColumn<bool>("sameListing"); // a new order of the same listing, not a reload
        QTest::addColumn<QStringList>("bumped"); // items whose size differs in the new listing
        QTest::addColumn<QStringList>("expected");

        const QStringList none;
        QTest::newRow("one file added") << QStringList{"a", "c"} << QStringList{"a", "b", "c"} << false << none
                                        << QStringList{"insert 1..1"};
        QTest::newRow("files added in three places")
            << QStringList{"b", "d"} << QStringList{"a", "b", "c", "d", "e"} << false << none
            << QStringList{"insert 0..0", "insert 2..2", "insert 4..4"};
        QTest::newRow("many files added in one place")
            << QStringList{"x", "y"} << numbered(20) + QStringList{"x", "y"} << false << none
            << QStringList{"insert 0..19"};
        QTest::newRow("one file removed") << QStringList{"a", "b", "c"} << QStringList{"a", "c"} << false << none
                                          << QStringList{"remove 1..1"};
        // Removing b leaves a, c, so the new name d goes in at row 2, not at the row the old name
        // had.
        QTest::newRow("a file renamed") << QStringList{"a", "b", "c"} << QStringList{"a", "c", "d"} << false << none
                                        << QStringList{"remove 1..1", "insert 2..2"};
        QTest::newRow("a size changed") << QStringList{"a", "b", "c"} << QStringList{"a", "b", "c"} << false
                                        << QStringList{"b"} << QStringList{"changed 1..1 from column 1"};
        QTest::newRow("a file became a folder") << QStringList{"a", "b"} << QStringList{"a", "b/"} << false << none
                                                << QStringList{"changed 1..1 from column 0"};
        QTest::newRow("the same listing again") << QStringList{"a/", "b"} << QStringList{"a/", "b"} << false << none
                                                << QStringList{};
        QTest::newRow("a measured folder moves up") << QStringList{"a/", "b/", "c/", "d"}
                                                    << QStringList{"c/", "a/", "b/", "d"} << true << none
                                                    << QStringList{"move 2 before 0"};
        // Traced: removing row 1 leaves a, c, d; moving row 2 before 0 gives d, a, c; inserting at
        // 3 adds e. Only then is c, now at row 2, reported as changed, so the change names its
        // final row.
        QTest::newRow("removed, moved and added at once")
            << QStringList{"a", "b", "c", "d"} << QStringList{"d", "a", "c", "e"} << false << QStringList{"c"}
            << QStringList{"remove 1..1", "move 2 before 0", "insert 3..3", "changed 2..2 from column 1"};
        QStringList reversed = numbered(40);
        std::reverse(reversed.begin(), reversed.end());
        QTest::newRow("a new sort order") << numbered(40) << reversed << true << none << QStringList{"layout"};
        // The first 39 reversed names leave out n000, which was row 0 before. It is removed first,
        // the 39 rows left are reordered in one layout change, and "new" is then inserted behind
        // them at row 39.
        QTest::newRow("a new order with one file gone and one new")
            << numbered(40) << reversed.mid(0, 39) + QStringList{"new"} << false << none
            << QStringList{"remove 0..0", "layout", "insert 39..39"};
        // Titles count as rows: a is at row 3, after Today, x and the second title, and moves
        // before row 1, directly below Today.
        QTest::newRow("Recents: an older item opened today")
            << QStringList{"#Today", "x", "#Previous 7 Days", "a", "b"}
            << QStringList{"#Today", "a", "x", "#Previous 7 Days", "b"} << false << none
            << QStringList{"move 3 before 1"};
        // The item moves before its title exists: b goes from row 2 to the top, and the Today
        // title is then inserted above it at row 0.
        QTest::newRow("Recents: the first item of today")
            << QStringList{"#Previous 7 Days", "a", "b"} << QStringList{"#Today", "b", "#Previous 7 Days", "a"}
            << false << none << QStringList{"move 2 before 0", "insert 0..0"};
        // With the Today title removed, x is at row 0 and the other title at row 1. Moving x
        // before row 2 puts it below that title.
        QTest::newRow("Recents: a day later") << QStringList{"#Today", "x", "#Previous 7 Days", "a"}
                                              << QStringList{"#Previous 7 Days", "x", "a"} << false << none
                                              << QStringList{"remove 0..0", "move 0 before 2"};
        QTest::newRow("another folder") << QStringList{"a", "b"} << QStringList{"x", "y"} << false << none
                                        << QStringList{"reset"};
        // Every second name goes, which would take 100 separate removals of one row, so a reset is
        // expected even though half of the items stay.
        QTest::newRow("changes scattered all over") << numbered(200) << numbered(200, 2) << false << none
                                                    << QStringList{"reset"};
        QTest::newRow("the same id twice") << QStringList{"a", "a", "b"} << QStringList{"a", "a", "c"} << false
                                           << none << QStringList{"remove 2..2", "insert 2..2"};
    }

    void changesByRowRanges()
    {
        QFETCH(QStringList, before);
        QFETCH(QStringList, after);
        QFETCH(bool, sameListing);
        QFETCH(QStringList, bumped);
        QFETCH(QStringList, expected);

        // Lookups by id are worked out when first asked: asked before the
        // change, they must not answer from the rows that were.
        for (const bool lookedUpBefore : {false, true}) {
            FileTableModel model;
            // The tester listens to the model's signals and fails the test when they break the
            // item model contract, for example when an announced range does not match the row
            // count.
            QAbstractItemModelTester tester(&model, QAbstractItemModelTester::FailureReportingMode::QtTest);
            const FileTableContent first = content(before);
            model.setContent(first);
            QCOMPARE(keys(model), before);
            if (lookedUpBefore) {
                for (int row = 0; row < model.rowCount(); ++row) {
                    // Titles have no id, and an id that occurs twice has no single right row, so
                    // both are left out of the lookup check.
                    if (const std::optional<FileItem> item = model.itemAtRow(row); item && before.count(key(model, row)) == 1)
                        QCOMPARE(model.rowOfId(item->id), row);
                }
            }

            // Whatever the view holds by index: one persistent index per row.
            QList<std::pair<QPersistentModelIndex, QString>> held;
            // Column 1 is used rather than 0 so that the later check also shows that an index
            // keeps its column.
            for (int row = 0; row < model.rowCount(); ++row)
                held.append({QPersistentModelIndex(model.index(row, 1)), key(model, row)});

            // Connected only after the first listing is in, so the log holds nothing but the
            // change under test.
            SignalLog log(model);
            model.setContent(sameListing ? reordered(first, after) : content(after, bumped));
            QCOMPARE(log.entries, expected);
            QCOMPARE(keys(model), after);

            // Identity is the id (here the name), whatever the kind.
            const auto identity = [](QString shown) { return shown.endsWith(QLatin1Char('/')) ? shown.chopped(1) : shown; };
            QStringList afterIdentities;
            for (const QString &shown : std::as_const(after))
                afterIdentities.append(identity(shown));
            const bool reset = expected.contains(QStringLiteral("reset"));
            for (const auto &[index, shown] : std::as_const(held)) {
                // An item counts as gone only if its name is missing from the new tokens in either
                // kind, so b turning into b/ must keep its index. Titles are compared by their
                // text.
                const bool gone = !afterIdentities.contains(identity(shown));
                if (gone && !shown.startsWith(QLatin1Char('#')))
                    QCOMPARE(model.rowOfId(QStringLiteral("/f/") + identity(shown)), -1);
                // A reset drops every persistent index, even those of items that are in both
                // listings, such as n000 in the scattered case.
                if (reset || gone) {
                    QVERIFY2(!index.isValid(), qPrintable(shown));
                    continue;
                }
                QVERIFY2(index.isValid(), qPrintable(shown));
                QCOMPARE(identity(key(model, index.row())), identity(shown));
                QCOMPARE(index.column(), 1);
            }
            // Lookups by id answer for the new rows.
            for (int row = 0; row < model.rowCount(); ++row) {
                if (const std::optional<FileItem> item = model.itemAtRow(row); item && after.count(key(model, row)) == 1)
                    QCOMPARE(model.rowOfId(item->id), row);
            }
        }
    }

    // A table that is empty before or after shares no item with the other side, yet it must report
    // one range rather than a reset. Setting empty content on an empty table must report nothing,
    // which is why three entries stand for four calls. In the last call the title takes row 0, so
    // x is found at row 1.
    void emptyingAndRefillingTakeOneRangeEach()
    {
        FileTableModel model;
        QAbstractItemModelTester tester(&model, QAbstractItemModelTester::FailureReportingMode::QtTest);
        SignalLog log(model);
        model.setContent(content({"a", "b", "c"}));
        model.setContent(content({}));
        model.setContent(content({}));
        model.setContent(content({"#Today", "x"}));
        QCOMPARE(log.entries, (QStringList{"insert 0..2", "remove 0..2", "insert 0..1"}));
        QCOMPARE(model.rowOfId(QStringLiteral("/f/x")), 1);
    }
};

CORVANTHEL_TEST_MAIN_WIDGETS(TestTableModel)
#include "tst_table_model.moc"
