/*
 * Checks how text typed in a path bar becomes a folder, and which breadcrumbs fit a given width.
 * The text rules and the layout are table tests: a _data slot fills the rows, and the slot of the
 * same name runs once per row. The search for a typed path runs against FakeTree, an in-memory
 * folder tree that answers listings and tries and counts both, so a row can limit the cost as well
 * as name the folder to open. The tree is filled before the search starts, because the search's
 * callbacks hold a reference to it.
 */
#include "TestHome.h"

#include "platform/NativePath.h"
#include "platform/PathText.h"
#include "services/pane/BreadcrumbLayout.h"
#include "services/pane/TypedPath.h"
#include "services/pane/TypedPathReadings.h"

#include <QDir>

#include <climits>
#include <pwd.h>
#include <unistd.h>

using Maybe = std::optional<QString>;

namespace {

// Folders as a server holds them, with a count of the listings asked for.
struct FakeTree
{
    // Absolute paths in decoded form. Parents have to be in the list as well, because holds()
    // looks up just the path it is given; withParents() sees to that.
    QStringList folders;
    QStringList unreadable; // there, but its names can't be read
    // A server that reports a missing folder as some other failure.
    bool missingFailsAsUnreadable = false;
    // Governs every comparison of paths in the tree, so that holds() and list() agree about which
    // folder a name means.
    Qt::CaseSensitivity names = Qt::CaseSensitive;
    int listings = 0;
    QStringList tried;

    // The root counts as held although withParents() leaves it out of the list.
    bool holds(const QString &path) const { return path == QLatin1String("/") || folders.contains(path, names); }

    // Answers one listing and counts it, whatever the outcome, since a failed request costs a
    // server round trip too.
    TypedPathReadings::Subfolders list(const QString &folder)
    {
        using Read = TypedPathReadings::Subfolders::Read;
        ++listings;
        // Comes before the check for a missing folder: an unreadable folder is also in the folders
        // list and would otherwise be listed normally.
        if (unreadable.contains(folder, names))
            return {Read::unreadable, {}};
        if (!holds(folder))
            return {missingFailsAsUnreadable ? Read::unreadable : Read::absent, {}};
        QStringList children;
        for (const QString &path : std::as_const(folders)) {
            // Keeps direct children only: listing "/b" yields "d" for "/b/d" but nothing for
            // "/b/d/e", whose parent is "/b/d". Names come back in their stored letter case.
            if (PathText::parent(path).compare(folder, names) == 0)
                children.append(PathText::lastComponent(path));
        }
        // A folder without children is still listed, with no names, which differs from an absent
        // one.
        return {Read::listed, children};
    }
};

// The tree, the known folder and the expected result all pass through this decoding, so they can
// be compared as text even when a name holds a byte that is not UTF-8.
QString pathOf(const QByteArray &bytes)
{
    return NativePath::decode(bytes);
}

// The folders of a path and every folder above it.
QStringList withParents(const QByteArrayList &paths)
{
    // Climbs from each path to the root, so "/b/x/y" adds "/b/x/y", "/b/x" and "/b". Paths must be
    // absolute, as the climb ends only at "/". Shared parents are added once, or a listing would
    // name the same child twice.
    QStringList all;
    for (const QByteArray &bytes : paths) {
        for (QString path = pathOf(bytes); path != QLatin1String("/"); path = PathText::parent(path)) {
            if (!all.contains(path))
                all.append(path);
        }
    }
    return all;
}

// n levels below a folder: as typed ("\xFE" each), and as stored (the byte each).
QByteArray typedLevels(int n)
{
    // Adds five plain characters per level, a slash and a four-character escape, so the result
    // stays ASCII.
    QByteArray path;
    for (int i = 0; i < n; ++i)
        path += "/\\xFE";
    return path;
}

// Adds two bytes per level, the slash and the byte 0xFE, which cannot occur in valid UTF-8.
QByteArray byteLevels(int n)
{
    QByteArray path;
    for (int i = 0; i < n; ++i)
        path += "/\xFE";
    return path;
}

}

// The pure rules of the path bar: what typed text means, and which breadcrumbs fit.
class TestTypedPaths : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    // An empty Maybe means that the text is refused, which is not the same as resolving to the
    // root.
    void localPaths_data()
    {
        QTest::addColumn<QString>("typed");
        QTest::addColumn<Maybe>("resolved");
        // Read at run time, because the home folder depends on the environment the test runs in.
        const QString home = QDir::homePath();
        QTest::newRow("plain") << QStringLiteral("/tmp") << Maybe(QStringLiteral("/tmp"));
        QTest::newRow("blanks and a line end") << QStringLiteral("  /tmp \n") << Maybe(QStringLiteral("/tmp"));
        QTest::newRow("double quotes") << QStringLiteral("\"/mnt/My Disk\"") << Maybe(QStringLiteral("/mnt/My Disk"));
        QTest::newRow("single quotes") << QStringLiteral("'/mnt/My Disk'") << Maybe(QStringLiteral("/mnt/My Disk"));
        // One matching pair of quotes comes off and the rest must be a path by itself. Unequal or
        // single quotes, a second pair inside, and a blank before the slash therefore all lead to
        // a refusal.
        QTest::newRow("mixed quotes") << QStringLiteral("'/tmp\"") << Maybe();
        QTest::newRow("lone quote") << QStringLiteral("'/tmp") << Maybe();
        QTest::newRow("quoted twice") << QStringLiteral("\"'/tmp'\"") << Maybe();
        QTest::newRow("blank inside quotes") << QStringLiteral("\" /tmp\"") << Maybe();
        // Going up from the root stays at the root, so "/../tmp" is "/tmp" and not an error.
        QTest::newRow("above the root") << QStringLiteral("/..") << Maybe(QStringLiteral("/"));
        QTest::newRow("up past the root") << QStringLiteral("/tmp/../..") << Maybe(QStringLiteral("/"));
        QTest::newRow("down from above the root") << QStringLiteral("/../tmp") << Maybe(QStringLiteral("/tmp"));
        QTest::newRow("file URL above the root") << QStringLiteral("file:///../../tmp/./x") << Maybe(QStringLiteral("/tmp/x"));
        // Only whole components "." and ".." are special; "..hidden" is an ordinary name and
        // survives.
        QTest::newRow("a name that starts with dots") << QStringLiteral("/..hidden/.") << Maybe(QStringLiteral("/..hidden"));
        QTest::newRow("home") << QStringLiteral("~") << Maybe(home);
        QTest::newRow("below home, with ..") << QStringLiteral("~/Desktop/../Documents")
                                             << Maybe(home + QStringLiteral("/Documents"));
        // The expected folder comes from the user database, since root's home differs between
        // systems.
        QTest::newRow("another user's home") << QStringLiteral("~root/x") << Maybe(QString::fromLocal8Bit(getpwnam("root")->pw_dir) + QStringLiteral("/x"));
        QTest::newRow("unknown user") << QStringLiteral("~no-such-user-here/x") << Maybe();
        QTest::newRow("file URL with an escape") << QStringLiteral("file:///tmp/My%20Disk")
                                                 << Maybe(QStringLiteral("/tmp/My Disk"));
        QTest::newRow("file URL in capitals") << QStringLiteral("FILE:///tmp/My%20Disk")
                                              << Maybe(QStringLiteral("/tmp/My Disk"));
        // The last "%" starts no valid escape. The row expects it to stay as typed while the "%20"
        // before it still becomes a blank.
        QTest::newRow("file URL that does not parse") << QStringLiteral("file:///tmp/a%20b%")
                                                       << Maybe(QStringLiteral("/tmp/a b%"));
        QTest::newRow("no tilde inside a URL") << QStringLiteral("file://~/x") << Maybe();
        QTest::newRow("relative") << QStringLiteral("Documents/Reports") << Maybe();
        // The refusal has to look at the decoded text: "%00" and "%0A" are harmless characters
        // until they become a NUL and a line break. A line break at the very end of typed text is
        // trimmed instead, as an earlier row shows.
        QTest::newRow("escaped NUL") << QStringLiteral("file:///tmp/a%00b") << Maybe();
        QTest::newRow("escaped line break") << QStringLiteral("file:///tmp/a%0Ab") << Maybe();
        QTest::newRow("control character typed") << QStringLiteral("/tmp/a\u0007b") << Maybe();
    }

    void localPaths()
    {
        QFETCH(QString, typed);
        QFETCH(Maybe, resolved);
        // Compares presence as well as text, so a refusal never equals a resolved path.
        QCOMPARE(TypedPath::resolveLocal(typed), resolved);
    }

    // Remote paths share the quote and dot rules with local ones, but tildes and file URLs are
    // refused here.
    void remotePaths_data()
    {
        QTest::addColumn<QString>("typed");
        QTest::addColumn<Maybe>("resolved");
        // The empty component and "." vanish and ".." takes "c" away, which leaves "/a/b" without
        // the closing slash.
        QTest::newRow("dots and doubled slashes") << QStringLiteral("/a//b/./c/../") << Maybe(QStringLiteral("/a/b"));
        QTest::newRow("above the root") << QStringLiteral("/..") << Maybe(QStringLiteral("/"));
        QTest::newRow("only slashes") << QStringLiteral("//") << Maybe(QStringLiteral("/"));
        QTest::newRow("quoted") << QStringLiteral("'/srv/www'") << Maybe(QStringLiteral("/srv/www"));
        // A percent sign is legal in a folder name, so decoding "%20" here could point to a
        // different folder.
        QTest::newRow("escapes stay") << QStringLiteral("/a%20b") << Maybe(QStringLiteral("/a%20b"));
        QTest::newRow("tilde") << QStringLiteral("~/x") << Maybe();
        QTest::newRow("file URL") << QStringLiteral("file:///x") << Maybe();
        QTest::newRow("relative") << QStringLiteral("srv") << Maybe();
        QTest::newRow("line break inside") << QStringLiteral("/a\nb") << Maybe();
    }

    void remotePaths()
    {
        QFETCH(QString, typed);
        QFETCH(Maybe, resolved);
        QCOMPARE(TypedPath::normalizeRemote(typed), resolved);
    }

    void classification_data()
    {
        QTest::addColumn<QString>("trimmed");
        QTest::addColumn<bool>("isPath");
        QTest::addColumn<QString>("failureWithSearch");
        // Empty text counts as a path, so its failure speaks of a folder and not of a search.
        QTest::newRow("empty") << QString() << true << QStringLiteral("Folder not found");
        QTest::newRow("absolute") << QStringLiteral("/Applications") << true << QStringLiteral("Folder not found");
        QTest::newRow("tilde") << QStringLiteral("~/Documents") << true << QStringLiteral("Folder not found");
        QTest::newRow("quoted") << QStringLiteral("'x'") << true << QStringLiteral("Folder not found");
        QTest::newRow("file URL") << QStringLiteral("File:///x") << true << QStringLiteral("Folder not found");
        QTest::newRow("word") << QStringLiteral("Documents") << false << QStringLiteral("No matching folders");
        // The longest word decides, not the length of the whole text: "to do" has five characters
        // but no word of three letters, while "to dos" has one.
        QTest::newRow("short words") << QStringLiteral("to do") << false << QStringLiteral("Type a word of 3+ letters");
        QTest::newRow("one long word") << QStringLiteral("to dos") << false << QStringLiteral("No matching folders");
    }

    void classification()
    {
        QFETCH(QString, trimmed);
        QFETCH(bool, isPath);
        QFETCH(QString, failureWithSearch);
        QCOMPARE(TypedPath::looksLikePath(trimmed), isPath);
        QCOMPARE(TypedPath::failureMessage(trimmed, true), failureWithSearch);
        // Without a search every row gives the same message, even those that are not paths.
        QCOMPARE(TypedPath::failureMessage(trimmed, false), QStringLiteral("Folder not found"));
    }

    void recents()
    {
        QVERIFY(TypedPath::isRecents(QStringLiteral("rECENTS")));
        QVERIFY(!TypedPath::isRecents(QStringLiteral("Recent")));
        // Completion ignores letter case and returns the full word in its own spelling. The
        // complete word, a path and empty text offer nothing.
        QCOMPARE(TypedPath::recentsCompletion(QStringLiteral("rec")), Maybe(QStringLiteral("Recents")));
        QCOMPARE(TypedPath::recentsCompletion(QStringLiteral("R")), Maybe(QStringLiteral("Recents")));
        QCOMPARE(TypedPath::recentsCompletion(QStringLiteral("Recents")), Maybe());
        QCOMPARE(TypedPath::recentsCompletion(QStringLiteral("/r")), Maybe());
        QCOMPARE(TypedPath::recentsCompletion(QString()), Maybe());
    }

    // A typed path is searched depth first, guided by what each folder on
    // the way holds, and each whole reading is tried as soon as it is
    // found: a path of many levels, there or not, costs about a request
    // (a listing or a try) per level. known: the folder the pane shows.
    void aTypedPathCostsAboutARequestPerLevel_data()
    {
        // An empty known means that no folder is given as a hint, an empty opened that nothing may
        // open. The number of requests is an upper limit, not an exact count.
        QTest::addColumn<QByteArrayList>("folders");
        QTest::addColumn<QByteArrayList>("unreadable");
        QTest::addColumn<bool>("missingFailsAsUnreadable");
        QTest::addColumn<bool>("caseBlind");
        QTest::addColumn<QByteArray>("typed");
        QTest::addColumn<QByteArray>("known");
        QTest::addColumn<QByteArray>("opened");
        QTest::addColumn<int>("requests");
        // Two siblings that the same typed text can mean: one has the four characters of the
        // escape in its name and is empty, the other has the byte and nine levels below it.
        const QByteArrayList twins{"/b/d\\xFE", "/b/d\xFE" + byteLevels(9)};
        // Ten typed names with two readings each make 1024 possible paths. A limit of 14 requests
        // rules out trying them one by one.
        QTest::newRow("twins, nine levels below the byte")
            << twins << QByteArrayList{} << false << false << "/b/d\\xFE" + typedLevels(9) << QByteArray()
            << "/b/d\xFE" + byteLevels(9) << 14;
        QTest::newRow("twins, a missing tenth level")
            << twins << QByteArrayList{} << false << false << "/b/d\\xFE" + typedLevels(10) << QByteArray()
            << QByteArray() << 15;
        // The typed path is eleven levels deep, yet 8 requests must do: once no reading of a level
        // exists, the levels below need no requests.
        QTest::newRow("twins, missing from the fifth level")
            << QByteArrayList{"/b/d\\xFE", "/b/d\xFE" + byteLevels(4)} << QByteArrayList{} << false << false
            << "/b/d\\xFE" + typedLevels(9) << QByteArray() << QByteArray() << 8;
        // Even levels are stored with the escape's characters and odd ones with the byte, while
        // the typed path has the escape throughout. No single reading fits all twenty levels, so
        // the choice has to be made level by level.
        QByteArray ladder = "/b";
        QByteArray ladderTyped = "/b";
        for (int level = 0; level < 20; ++level) {
            const QByteArray stem = "/l" + QByteArray::number(level);
            ladder += stem + (level % 2 ? QByteArray("\xFE") : QByteArray("\\xFE"));
            ladderTyped += stem + "\\xFE";
        }
        QTest::newRow("twenty levels alternating")
            << QByteArrayList{ladder} << QByteArrayList{} << false << false << ladderTyped << QByteArray() << ladder
            << 24;
        // The listing of "/b/x" gives no names to choose from, so the reading with the byte can be
        // found only by trying it.
        QTest::newRow("through a folder that can't be listed")
            << QByteArrayList{"/b/x/\xFE/y"} << QByteArrayList{"/b/x"} << false << false << QByteArray("/b/x/\\xFE/y")
            << QByteArray() << QByteArray("/b/x/\xFE/y") << 3;
        // Here "unreadable" doesn't prove that "/b/m" exists. Treating it as a real folder and
        // trying the 4096 readings of the twelve levels below would far exceed 6 requests.
        QTest::newRow("a missing folder the server calls unreadable")
            << QByteArrayList{"/b"} << QByteArrayList{} << true << false << "/b/m" + typedLevels(12) << QByteArray()
            << QByteArray() << 6;
        // Typed names must match stored ones regardless of case, and the path opened keeps the
        // case that was typed: "d" and "in", not "D" and "In".
        QTest::newRow("held in another letter case")
            << QByteArrayList{"/b/D\xFE/In\xFE/x"} << QByteArrayList{} << false << true
            << QByteArray("/b/d\\xFE/in\\xFE/x") << QByteArray() << QByteArray("/b/d\xFE/in\xFE/x") << 3;
        // The known folder favours the byte twin, but "onlylit" exists only in the other one, so
        // the preference must give way.
        QTest::newRow("standing in one twin, below the other typed")
            << QByteArrayList{"/b/tw\\xFE/onlylit", "/b/tw\xFE/onlyraw"} << QByteArrayList{} << false << false
            << QByteArray("/b/tw\\xFE/onlylit") << QByteArray("/b/tw\xFE/onlyraw")
            << QByteArray("/b/tw\\xFE/onlylit") << 3;
        // Both twins hold "in", so the known folder alone decides. It serves as a hint and need
        // not be in the tree: "onlyraw" isn't.
        QTest::newRow("standing in one twin, below it typed")
            << QByteArrayList{"/b/tw\\xFE/in", "/b/tw\xFE/in"} << QByteArrayList{} << false << false
            << QByteArray("/b/tw\\xFE/in") << QByteArray("/b/tw\xFE/onlyraw") << QByteArray("/b/tw\xFE/in") << 2;
    }

    void aTypedPathCostsAboutARequestPerLevel()
    {
        QFETCH(QByteArrayList, folders);
        QFETCH(QByteArrayList, unreadable);
        QFETCH(bool, missingFailsAsUnreadable);
        QFETCH(bool, caseBlind);
        QFETCH(QByteArray, typed);
        QFETCH(QByteArray, known);
        QFETCH(QByteArray, opened);
        QFETCH(int, requests);
        FakeTree tree;
        tree.folders = withParents(folders);
        for (const QByteArray &path : std::as_const(unreadable))
            tree.unreadable.append(pathOf(path));
        tree.missingFailsAsUnreadable = missingFailsAsUnreadable;
        tree.names = caseBlind ? Qt::CaseInsensitive : Qt::CaseSensitive;
        // The typed text is ASCII in every row, so Latin-1 keeps it character for character. The
        // known folder is a stored name and is decoded instead.
        const QList<QStringList> levels
            = NativePath::readingsByLevel(QString::fromLatin1(typed), pathOf(known), NativePath::KnownPart::preferred);
        // The folder is taken by value so that the coroutine owns its copy. The named local keeps
        // the captured reference alive until the wait below ends.
        const TypedPathReadings::ListSubfolders lister = [&tree](QString folder) -> QCoro::Task<TypedPathReadings::Subfolders> {
            co_return tree.list(folder);
        };
        // Records the path before answering, so failed tries count towards the cost and a
        // successful one is the last entry.
        const TypedPathReadings::Attempt attempt = [&tree](QString path) -> QCoro::Task<bool> {
            tree.tried.append(path);
            co_return tree.holds(path);
        };
        const auto folderOf = [](const QString &text) { return TypedPath::normalizeRemote(text); };
        const bool found = QCoro::waitFor(TypedPathReadings::tryReadings(levels, lister, folderOf, attempt));
        QCOMPARE(found, !opened.isEmpty());
        // A failed search may have tried nothing, and last() needs a list that isn't empty.
        if (found)
            QCOMPARE(tree.tried.last(), pathOf(opened));
        QVERIFY2(tree.listings + tree.tried.size() <= requests,
                 qPrintable(QStringLiteral("%1 listings, %2 tries").arg(tree.listings).arg(tree.tried.size())));
    }

    void breadcrumbs_data()
    {
        // Index 0 is the root, 1 the overflow button, and the folders follow with the current one
        // last. The shown column holds such indexes, and shownWidths runs parallel to it.
        QTest::addColumn<QList<int>>("widths");
        QTest::addColumn<int>("available");
        QTest::addColumn<QList<int>>("shown");
        QTest::addColumn<QList<int>>("shownWidths");
        QTest::addColumn<int>("total");
        // Root 40, overflow 20, spacing 2.
        QTest::newRow("nothing") << QList<int>{} << INT_MAX << QList<int>{} << QList<int>{} << 0;
        QTest::newRow("root alone fits") << QList<int>{40, 20} << 100 << QList<int>{0} << QList<int>{40} << 40;
        // Even the root is too wide, yet both fixed items are shown at full width: 40 + 2 + 20 =
        // 62, more than the 30 available.
        QTest::newRow("not even the root") << QList<int>{40, 20} << 30 << QList<int>{0, 1} << QList<int>{40, 20} << 62;
        // An exact fit counts: 40 + 2 + 30 + 2 + 50 = 124. The overflow's 20 is not charged while
        // nothing is hidden.
        QTest::newRow("all fit, no overflow")
            << QList<int>{40, 20, 30, 50} << 124 << QList<int>{0, 2, 3} << QList<int>{40, 30, 50} << 124;
        // One pixel less brings in the overflow: 40 + 2 + 20 + 2 + 50 = 114. The folder of 30
        // would need 32 more and make 146, so it is hidden.
        QTest::newRow("one too many: earliest goes")
            << QList<int>{40, 20, 30, 50} << 123 << QList<int>{0, 1, 3} << QList<int>{40, 20, 50} << 114;
        // Root, overflow and current folder need 114. Without the root, 64 - 20 - 2 leaves 42 for
        // a folder that wants 50.
        QTest::newRow("no room beside the root: the root goes, current folder narrowed")
            << QList<int>{40, 20, 30, 50} << 64 << QList<int>{1, 3} << QList<int>{20, 42} << 64;
        QTest::newRow("no room beside the root: the root goes")
            << QList<int>{40, 20, 30, 50} << 100 << QList<int>{1, 3} << QList<int>{20, 50} << 72;
        QTest::newRow("room for the root and the current folder")
            << QList<int>{40, 20, 30, 50} << 114 << QList<int>{0, 1, 3} << QList<int>{40, 20, 50} << 114;
        // 10 - 20 - 2 is negative, so the width stops at 0 and the total of 22 exceeds the space.
        QTest::newRow("no room at all: current folder at 0")
            << QList<int>{40, 20, 30, 50} << 10 << QList<int>{1, 3} << QList<int>{20, 0} << 22;
        // Of the 166 available, 114 are taken and 52 are left. Walking back from the current
        // folder, the one of 100 needs 102 and ends the walk. The one of 20 would fit, but showing
        // it would leave a gap in the middle of the path.
        QTest::newRow("walk stops at the first misfit")
            << QList<int>{40, 20, 20, 100, 50} << 40 + 2 + 20 + 2 + 50 + 52 << QList<int>{0, 1, 4}
            << QList<int>{40, 20, 50} << 114;
    }

    void breadcrumbs()
    {
        QFETCH(QList<int>, widths);
        QFETCH(int, available);
        QFETCH(QList<int>, shown);
        QFETCH(QList<int>, shownWidths);
        QFETCH(int, total);
        const BreadcrumbLayout::Result result = BreadcrumbLayout::compute(widths, 2, available);
        QCOMPARE(result.shown, shown);
        QCOMPARE(result.widths, shownWidths);
        QCOMPARE(result.totalWidth, total);
    }
};

CORVANTHEL_TEST_MAIN_CORE(TestTypedPaths)
#include "tst_typed_paths.moc"
