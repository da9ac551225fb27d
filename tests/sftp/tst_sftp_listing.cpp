/*
 * Feeds prepared output of ls, find and stat to the listing parsers and compares the entries they
 * build, without a server. Single lines, whole folders and recursive trees each have their own
 * parser; a tree that can't be accepted comes back empty with the offending name, and a folder
 * listing that can't be read raises a malformed flag. Further tests cover which tools a probe's
 * answer selects, which command asks for change times, and how numeric owners get their names. The
 * tests share no state: each takes its input from its own rows or builds it on the spot.
 */
#include "TestHome.h"

#include "platform/NativePath.h"
#include "services/remote/StagedReplace.h"
#include "services/sftp/SFTPListing.h"
#include "services/sftp/SFTPOwnerNames.h"
#include "services/sftp/SFTPTools.h"

#include <QDateTime>
#include <QSet>
#include <QTimeZone>

using SFTPListing::Names;

namespace {

// Listings without a zone are expected in the system's zone, so the expected values are built the
// same way, in milliseconds since the epoch. Left-out hours and minutes mean midnight, which suits
// lines that show a year in place of the clock.
qint64 localTime(int year, int month, int day, int hour = 0, int minute = 0)
{
    return QDateTime(QDate(year, month, day), QTime(hour, minute), QTimeZone::systemTimeZone()).toMSecsSinceEpoch();
}

// The bytes of a literal, NULs included.
template <std::size_t N>
QByteArray raw(const char (&text)[N])
{
    // N counts the closing NUL of the literal, so one is taken off: raw("a\0") has an array of
    // three and gives two bytes. Building a QByteArray from the bare pointer would stop at the
    // first NUL instead.
    return QByteArray(text, qsizetype(N) - 1);
}

// Keeps the list's order, so callers can check the sorting as well as the names.
QStringList namesOf(const QList<RemoteFileItem> &items)
{
    QStringList names;
    for (const RemoteFileItem &item : items)
        names << item.name;
    return names;
}

// A line with a clock has no year. The rows expect such a line in the current calendar year, even
// when its date is still ahead.
int thisYear()
{
    return QDate::currentDate().year();
}

} // namespace

class SFTPListingTest : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void readsLines_data()
    {
        QTest::addColumn<QString>("line");
        QTest::addColumn<bool>("escaped");
        QTest::addColumn<QString>("name"); // empty: no item
        QTest::addColumn<QString>("permissions");
        QTest::addColumn<bool>("isDirectory");
        QTest::addColumn<bool>("isSymlink");
        QTest::addColumn<qint64>("size");
        QTest::addColumn<qint64>("date"); // -1: none

        const int y = thisYear();
        // The "total" line and blank lines are part of normal output and give no entry.
        QTest::newRow("total") << "total 16" << false << "" << "" << false << false << 0ll << -1ll;
        QTest::newRow("empty") << "   " << false << "" << "" << false << false << 0ll << -1ll;
        QTest::newRow("gnu file, recent") << "-rw-r--r-- 1 root root 1234 Dec 12 12:51 notes.txt" << false << "notes.txt"
                                          << "-rw-r--r--" << false << false << 1234ll << localTime(y, 12, 12, 12, 51);
        // The name starts after the single blank that ends the date column, so the two blanks
        // inside it must survive.
        QTest::newRow("gnu folder, old date, blanks kept")
            << "drwxr-xr-x 2 alice staff 4096 Mar  3  2019 dir with  two" << false << "dir with  two"
            << "drwxr-xr-x" << true << false << 4096ll << localTime(2019, 3, 3);
        // Columns are padded with runs of blanks here, so they can't be found by fixed positions
        // or by splitting at single blanks.
        QTest::newRow("busybox shape") << "-rw-r--r--    1 root     root          5120 Jan  5 09:07 busy.bin" << false
                                       << "busy.bin" << "-rw-r--r--" << false << false << 5120ll
                                       << localTime(y, 1, 5, 9, 7);
        QTest::newRow("acl marker kept") << "-rw-rw-r--+ 1 bob bob 10 Jun 30  2021 acl" << false << "acl"
                                         << "-rw-rw-r--+" << false << false << 10ll << localTime(2021, 6, 30);
        QTest::newRow("symlink cut at arrow") << "lrwxrwxrwx 1 root root 9 Dec 12 12:51 link -> plain.txt" << false
                                              << "link" << "lrwxrwxrwx" << false << true << 9ll
                                              << localTime(y, 12, 12, 12, 51);
        // Only a link is cut at an arrow. In a plain file's line " -> " is simply part of the
        // name.
        QTest::newRow("file with an arrow in its name")
            << "-rw-r--r-- 1 root root 0 Dec 12 12:51 a -> b" << false << "a -> b" << "-rw-r--r--" << false << false
            << 0ll << localTime(y, 12, 12, 12, 51);
        // 5368709120 is 5 * 1024^3, more than 32 bits hold, so the size has to stay 64 bits wide
        // all the way.
        QTest::newRow("size over 2 GiB") << "-rw-r--r-- 1 root root 5368709120 Feb 29  2024 big.iso" << false
                                         << "big.iso" << "-rw-r--r--" << false << false << 5368709120ll
                                         << localTime(2024, 2, 29);
        // A device shows "1, 3" where other entries show a size, which makes one column more. The
        // date and name are looked for past it, and the size is 0.
        QTest::newRow("device reads name and date past major, minor")
            << "crw-rw-rw- 1 root root 1, 3 Dec 12  2020 null" << false << "null" << "crw-rw-rw-" << false << false
            << 0ll << localTime(2020, 12, 12);
        // An unreadable size costs only the size, which becomes 0; the entry stays in the list.
        QTest::newRow("size not a number") << "-rw-r--r-- 1 root root ? Dec 12  2020 odd" << false << "odd"
                                           << "-rw-r--r--" << false << false << 0ll << localTime(2020, 12, 12);
        // "Dez" is no month name the parser knows, so the date is left out while name and size are
        // still read.
        QTest::newRow("foreign month: no date, still listed")
            << "-rw-r--r-- 1 root root 1 Dez 12  2020 de" << false << "de" << "-rw-r--r--" << false << false << 1ll
            << -1ll;
        // After the date in the sixth to eighth columns nothing is left for a name, so there is no
        // entry.
        QTest::newRow("eight columns") << "-rw-r--r-- 1 root root 1 Dec 12 2020" << false << "" << "" << false
                                       << false << 0ll << -1ll;
        // The test passes false for showing hidden entries, so a leading dot is enough to drop
        // this one.
        QTest::newRow("hidden dropped") << "-rw-r--r-- 1 root root 1 Dec 12  2020 .profile" << false << "" << ""
                                        << false << false << 0ll << -1ll;

        // "ls -b" output: the true names come back.
        QTest::newRow("escaped newline") << "-rw-r--r-- 1 root root 0 Dec 12  2020 new\\nline" << true
                                         << "new\nline" << "-rw-r--r--" << false << false << 0ll
                                         << localTime(2020, 12, 12);
        // Escaped blanks belong to the name even at its ends, so trimming the line before
        // unescaping would lose them.
        QTest::newRow("escaped leading and trailing blanks")
            << "-rw-r--r-- 1 root root 0 Dec 12  2020 \\ both\\ " << true << " both " << "-rw-r--r--" << false
            << false << 0ll << localTime(2020, 12, 12);
        // \303\251 are two bytes of one UTF-8 character. They must be collected as bytes and
        // decoded together, since each alone is not valid.
        QTest::newRow("escaped backslash and octal utf-8")
            << "-rw-r--r-- 1 root root 0 Dec 12  2020 back\\\\slash-\\303\\251" << true
            << QString::fromUtf8("back\\slash-\xc3\xa9") << "-rw-r--r--" << false << false << 0ll
            << localTime(2020, 12, 12);
        // The blanks around the first arrow are escaped, so that arrow belongs to the name. The
        // first one with bare blanks separates the name from the target.
        QTest::newRow("escaped arrow in a link's name")
            << "lrwxrwxrwx 1 root root 3 Dec 12  2020 x\\ ->\\ y -> a\\ b" << true << "x -> y" << "lrwxrwxrwx"
            << false << true << 3ll << localTime(2020, 12, 12);
        // Quotes, backticks and brackets have no meaning in this output; only the backslash starts
        // an escape.
        QTest::newRow("shell characters stay as they are")
            << "-rw-r--r-- 1 root root 0 Dec 12  2020 $(x)`b`\"q\"'it's'[1]" << true << "$(x)`b`\"q\"'it's'[1]"
            << "-rw-r--r--" << false << false << 0ll << localTime(2020, 12, 12);
        // \377 and \376 can't occur in UTF-8. The expected name comes from NativePath::decode, so
        // the parser has to treat such bytes the way the platform code does.
        QTest::newRow("bytes that are not UTF-8")
            << "-rw-r--r-- 1 root root 0 Dec 12  2020 \\377\\376report.txt" << true
            << NativePath::decode("\xff\xfereport.txt") << "-rw-r--r--" << false << false << 0ll << localTime(2020, 12, 12);
        // BSD's "ls -b" leaves blanks bare; its "-T" puts the year after the clock.
        QTest::newRow("bsd full time, a bare leading blank")
            << "-rw-r--r--  1 u  g  7 Mar  3 09:07:00 2019  lead" << true << " lead" << "-rw-r--r--" << false
            << false << 7ll << localTime(2019, 3, 3, 9, 7);
        // The year is the number right after the clock. The next number is the name, not another
        // part of the date.
        QTest::newRow("bsd full time, a name like a year")
            << "drwxr-xr-x  2 u  g  64 Mar  3 09:07:00 2019 2020" << true << "2020" << "drwxr-xr-x" << true << false
            << 64ll << localTime(2019, 3, 3, 9, 7);
        // \357\277\275 is the UTF-8 form of U+FFFD. A name that really holds this character must
        // come back with it, beside the row above whose bytes merely can't be decoded.
        QTest::newRow("their U+FFFD look-alike")
            << "-rw-r--r-- 1 root root 0 Dec 12  2020 \\357\\277\\275\\357\\277\\275report.txt" << true
            << QStringLiteral("\uFFFD\uFFFDreport.txt") << "-rw-r--r--" << false << false << 0ll
            << localTime(2020, 12, 12);
    }

    // A link is listed as "NAME -> TARGET", and a BSD "ls -b" leaves the
    // blanks of either bare: the link's size, its target's length in bytes,
    // tells which arrow is the link's.
    void aLinkSplitsWhereItsSizeSays_data()
    {
        QTest::addColumn<QString>("line");
        QTest::addColumn<bool>("escaped");
        QTest::addColumn<QString>("name");
        QTest::addColumn<QString>("target");
        const QString bsd = QStringLiteral("lrwxr-xr-x  1 u  g  %1 Dec 12 12:51:07 2026 %2");
        // The size goes in as the link's size column and decides where the line is split. The
        // lambda marks its rows as escaped; the two rows added by hand below cover GNU's escaping
        // and plain output.
        const auto row = [&](const char *tag, int size, const char *shown, const char *name, const char *target) {
            QTest::newRow(tag) << bsd.arg(size).arg(QString::fromUtf8(shown)) << true << QString::fromUtf8(name)
                               << QString::fromUtf8(target);
        };
        // After the first arrow stands "z -> sub" with 8 bytes, after the second "sub" with 3. The
        // size says 3, so the second arrow is the link's.
        row("an arrow in the name", 3, "ln -> z -> sub", "ln -> z", "sub");
        // "fold -> er" has 4 + 4 + 2 = 10 bytes and matches at the first arrow; "er" alone would
        // have 2.
        row("an arrow in the target", 10, "lnk -> fold -> er", "lnk", "fold -> er");
        // The three possible targets have 18, 10 and 2 bytes. With a size of 10 the middle arrow
        // is taken.
        row("arrows in both", 10, "lnk -> fold -> fold -> er", "lnk -> fold", "fold -> er");
        // The target is measured after unescaping: "caf" and the two octal bytes make 5, although
        // the text shows eleven characters.
        row("an escaped byte in the target counts once", 5, "a -> b -> caf\\303\\251", "a -> b", "caf\xc3\xa9");
        // Neither "b -> c" nor "c" has 99 bytes, so the size is no help and the split falls back
        // to the first arrow.
        row("a size no arrow gives: the first", 99, "a -> b -> c", "a", "b -> c");
        QTest::newRow("gnu escapes the blanks of both")
            << "lrwxrwxrwx 1 u g 10 Dec 12  2020 lnk\\ ->\\ fold -> fold\\ ->\\ er" << true << "lnk -> fold" << "fold -> er";
        QTest::newRow("a plain listing")
            << "lrwxrwxrwx 1 u g 3 Dec 12  2020 ln -> z -> sub" << false << "ln -> z" << "sub";
    }
    // The target comes back through the optional last argument, so both halves of the split are
    // checked on the same call.
    void aLinkSplitsWhereItsSizeSays()
    {
        QFETCH(QString, line);
        QFETCH(bool, escaped);
        QString target;
        const std::optional<RemoteFileItem> item = SFTPListing::parseListingLine(
            line, QStringLiteral("/srv"), false, escaped ? Names::escaped : Names::plain, &target);
        QVERIFY(item);
        QVERIFY(item->isSymlink);
        QTEST(item->name, "name");
        QTEST(target, "target");
    }

    // Reads a GNU listing in which the first header is the top folder and later headers name
    // folders already listed. Links are recorded with their target and not followed.
    void recursiveListingKeepsLinksAsLinks()
    {
        const QString output = QStringLiteral(".:\n"
                                              "total 8\n"
                                              "drwxr-xr-x 3 u g 4096 Dec 12  2020 .\n"
                                              "drwxr-xr-x 9 u g 4096 Dec 12  2020 ..\n"
                                              "lrwxrwxrwx 1 u g 1 Dec 12  2020 loop -> .\n"
                                              "lrwxrwxrwx 1 u g 7 Dec 12  2020 gone\\ link -> missing\n"
                                              "prw-r--r-- 1 u g 0 Dec 12  2020 pipe\n"
                                              "drwxr-xr-x 2 u g 4096 Dec 12  2020 sub\\ dir:x\n"
                                              "\n"
                                              "./sub\\ dir:x:\n"
                                              "total 4\n"
                                              "drwxr-xr-x 2 u g 4096 Dec 12  2020 .\n"
                                              "drwxr-xr-x 3 u g 4096 Dec 12  2020 ..\n"
                                              "-rw-r--r-- 1 u g 5 Dec 12  2020 new\\nline\\377\n");
        // Five entries are expected from nine listed lines: the two dot entries of either folder
        // are skipped, as are the headers and the "total" lines.
        const QList<SFTPListing::TreeEntry> entries = SFTPListing::parseTree(output);
        using Kind = SFTPListing::TreeEntry::Kind;
        QCOMPARE(entries.size(), 5);
        QCOMPARE(entries.at(0).path, QStringLiteral("loop"));
        QCOMPARE(entries.at(0).kind, Kind::link);
        // This link points at its own folder. Treating it as a folder would give a tree without an
        // end, so it is kept as a link with the target ".".
        QCOMPARE(entries.at(0).linkTarget, QStringLiteral("."));
        QCOMPARE(entries.at(1).path, QStringLiteral("gone link"));
        QCOMPARE(entries.at(1).linkTarget, QStringLiteral("missing"));
        QCOMPARE(entries.at(2).kind, Kind::other);
        QCOMPARE(entries.at(3).path, QStringLiteral("sub dir:x"));
        QCOMPARE(entries.at(3).kind, Kind::folder);
        // The path joins the unescaped header, without its "./", and the unescaped name. The
        // result is relative to the top folder.
        QCOMPARE(entries.at(4).path, NativePath::decode("sub dir:x/new\nline\xff"));
        QCOMPARE(entries.at(4).kind, Kind::file);
        QCOMPARE(entries.at(4).size, 5);
    }

    // BSD's "ls -lRab ." gives the top folder no header: its entries start
    // at once with their "total" line. Blanks stay as they are, other
    // characters are C escapes or octal, and later folders come under
    // "./path:" headers as GNU's do.
    void aBsdRecursiveListingStartsWithTheTopsEntries()
    {
        const QString output = QStringLiteral("total 144\n"
                                              "-rw-r--r--  1 u  g     1 Dec 12 12:51  lead\n"
                                              "drwxr-xr-x  3 u  g   512 Dec 12 12:51 .\n"
                                              "drwxr-xr-x  9 u  g   512 Dec 12  2020 ..\n"
                                              "-rw-r--r--  1 u  g     2 Dec 12 12:51 q\\\"uote \\\\ x\n"
                                              "lrwxr-xr-x  1 u  g     7 Dec 12 12:51 link -> sub dir\n"
                                              "drwxr-xr-x  3 u  g   512 Dec 12 12:51 sub dir\n"
                                              "-rw-r--r--  1 u  g     3 Dec 12 12:51 trail \n"
                                              "\n"
                                              "./sub dir:\n"
                                              "total 8\n"
                                              "drwxr-xr-x  3 u  g   512 Dec 12 12:51 .\n"
                                              "drwxr-xr-x  3 u  g   512 Dec 12 12:51 ..\n"
                                              "drwxr-xr-x  2 u  g   512 Dec 12 12:51 deep\n"
                                              "-rw-r--r--  1 u  g     5 Dec 12 12:51 new\\nline\\376\n"
                                              "\n"
                                              "./sub dir/deep:\n"
                                              "total 0\n"
                                              "drwxr-xr-x  2 u  g   512 Dec 12 12:51 .\n"
                                              "drwxr-xr-x  3 u  g   512 Dec 12 12:51 ..\n");
        QString unsafe;
        const QList<SFTPListing::TreeEntry> entries = SFTPListing::parseTree(output, &unsafe);
        // Null is the sign of an accepted tree, so this is asked before the entries are looked at;
        // the name would show in the failure text.
        QVERIFY2(unsafe.isNull(), qPrintable(unsafe));
        using Kind = SFTPListing::TreeEntry::Kind;
        // Path and kind are gathered into pairs, so that one comparison covers the number of
        // entries, their order and both values.
        QList<std::pair<QString, Kind>> read;
        for (const SFTPListing::TreeEntry &entry : entries)
            read.append({entry.path, entry.kind});
        // The entries stay in the order of the listing, the top folder's first and then each later
        // folder's.
        const QList<std::pair<QString, Kind>> expected = {
            {QStringLiteral(" lead"), Kind::file},
            {QStringLiteral("q\"uote \\ x"), Kind::file},
            {QStringLiteral("link"), Kind::link},
            {QStringLiteral("sub dir"), Kind::folder},
            {QStringLiteral("trail "), Kind::file},
            {QStringLiteral("sub dir/deep"), Kind::folder},
            {NativePath::decode("sub dir/new\nline\xfe"), Kind::file},
        };
        QCOMPARE(read, expected);
        // The target's blank isn't escaped here. "sub dir" has 7 bytes, which is the size the line
        // gives.
        QCOMPARE(entries.at(2).linkTarget, QStringLiteral("sub dir"));
        QCOMPARE(entries.at(6).size, 5);
    }

    // A hostile server answers the tree listing with whatever it likes: any
    // header or name that could place a file outside the folder refuses the
    // whole tree, and says what the server sent.
    void refusesTreesThatLeaveTheirFolder_data()
    {
        QTest::addColumn<QString>("output");
        QTest::addColumn<QString>("unsafe");
        // The only folder this top lists is "sub", so "./sub" is the one header that may rightly
        // follow it.
        const QString top = QStringLiteral(".:\n"
                                           "drwxr-xr-x 3 u g 4096 Dec 12  2020 .\n"
                                           "drwxr-xr-x 2 u g 4096 Dec 12  2020 sub\n");
        const QString file = QStringLiteral("-rw-r--r-- 1 u g 5 Dec 12  2020 evil.txt\n");
        QTest::newRow("climbing header") << top + QStringLiteral("\n./../..:\n") + file << QStringLiteral("./../..");
        // Taken as a path this leads back to the top and not outside, but a ".." component is
        // refused wherever it stands.
        QTest::newRow("climbing below a folder") << top + QStringLiteral("\n./sub/..:\n") + file << QStringLiteral("./sub/..");
        QTest::newRow("absolute header") << top + QStringLiteral("\n/tmp/loot:\n") + file << QStringLiteral("/tmp/loot");
        // A header must name a folder that an earlier line listed; a harmless-looking path isn't
        // enough.
        QTest::newRow("header of no listed folder") << top + QStringLiteral("\n./elsewhere:\n") + file << QStringLiteral("./elsewhere");
        // ".//sub" would reach the listed folder on disk, but it isn't how that folder is spelled
        // in the listing, so it is refused.
        QTest::newRow("empty component") << top + QStringLiteral("\n.//sub:\n") + file << QStringLiteral(".//sub");
        // The top folder was already opened by the first header and may not come twice.
        QTest::newRow("second top") << top + QStringLiteral("\n.:\n") + file << QStringLiteral(".");
        // Without the top's own listing, nothing has shown that "sub" is a folder in it.
        QTest::newRow("top not first") << QStringLiteral("./sub:\n") + file << QStringLiteral("./sub");
        // Entries before the first header already count as the top's, so a later ".:" would be the
        // top for the second time.
        QTest::newRow("header of its own after a headerless top")
            << QStringLiteral("total 8\ndrwxr-xr-x  3 u  g  512 Dec 12  2020 .\n\n.:\n") + file << QStringLiteral(".");
        // "evil.txt" was listed, but as a plain file, and a file can't have entries below it.
        QTest::newRow("headerless top, then a folder it doesn't hold")
            << QStringLiteral("total 8\n") + file + QStringLiteral("\n./evil.txt:\n") + file << QStringLiteral("./evil.txt");
        QTest::newRow("name with a slash")
            << QStringLiteral(".:\n-rw-r--r-- 1 u g 5 Dec 12  2020 ../evil.txt\n") << QStringLiteral("../evil.txt");
        // Unescaped, the name is "a/../../x". A check on the raw text would find no slash in it.
        QTest::newRow("escaped slash")
            << QStringLiteral(".:\n-rw-r--r-- 1 u g 5 Dec 12  2020 a\\057..\\057..\\057x\n") << QStringLiteral("a/../../x");
        // A link into somewhere else, then a file "inside" it.
        QTest::newRow("header through a link")
            << QStringLiteral(".:\nlrwxrwxrwx 1 u g 9 Dec 12  2020 sub -> /tmp/loot\n\n./sub:\n") + file
            << QStringLiteral("./sub");
        // Written one after the other, the second entry would go through the link made by the
        // first, to /tmp/loot/evil.txt. Two entries of one name therefore refuse the tree.
        QTest::newRow("one name twice")
            << QStringLiteral(".:\nlrwxrwxrwx 1 u g 9 Dec 12  2020 a -> /tmp/loot/evil.txt\n"
                              "-rw-r--r-- 1 u g 5 Dec 12  2020 a\n")
            << QStringLiteral("a");
    }

    // The list must be empty although most rows also hold acceptable entries: a tree is taken
    // whole or not at all. The reported text is the header or name after unescaping.
    void refusesTreesThatLeaveTheirFolder()
    {
        QFETCH(QString, output);
        QString unsafe;
        QVERIFY(SFTPListing::parseTree(output, &unsafe).isEmpty());
        QTEST(unsafe, "unsafe");
    }

    // Runs each row through the parser with /srv as the parent folder and hidden entries switched
    // off. The names column selects how backslashes are read.
    void readsLines()
    {
        QFETCH(QString, line);
        QFETCH(bool, escaped);
        QFETCH(QString, name);
        const std::optional<RemoteFileItem> item =
            SFTPListing::parseListingLine(line, QStringLiteral("/srv"), false, escaped ? Names::escaped : Names::plain);
        // An empty name in the row stands for a line that gives no entry; its other columns are
        // then only fillers.
        if (name.isEmpty()) {
            QVERIFY(!item);
            return;
        }
        QVERIFY(item);
        QCOMPARE(item->name, name);
        QCOMPARE(item->path, QStringLiteral("/srv/") + name);
        // The path also serves as the entry's id, so two entries of one folder differ in id as
        // soon as their names do.
        QCOMPARE(item->id, item->path);
        QTEST(item->permissions, "permissions");
        QTEST(item->isDirectory, "isDirectory");
        QTEST(item->isSymlink, "isSymlink");
        QTEST(item->size, "size");
        QFETCH(qint64, date);
        QCOMPARE(item->modifiedDate.value_or(-1), date);
    }

    // "ls -i" puts each entry's inode first: the entry reads as without it,
    // and its version is the inode and the time, which a rename keeps.
    void anInodeColumnGivesTheVersion_data()
    {
        QTest::addColumn<QString>("line");
        QTest::addColumn<QString>("plain"); // the same entry without its inode
        QTest::addColumn<QString>("version");
        // A time to the minute is marked as such (see StagedReplace::readsAs).
        QTest::newRow("gnu folder") << "1835021 drwxr-xr-x 2 alice staff 4096 Dec 12 12:51 proj"
                                    << "drwxr-xr-x 2 alice staff 4096 Dec 12 12:51 proj"
                                    << "inode 1835021 modified Dec 12 12:51 (to the minute)";
        // The first number is the inode even with blanks before it, and the last one is the name.
        // The runs of blanks in the date shrink to one each, so "Jan  5  2019" is noted as "Jan 5
        // 2019".
        QTest::newRow("padded, a name of digits")
            << "     12 -rw-r--r--    1 root     root          5120 Jan  5  2019 2024"
            << "-rw-r--r--    1 root     root          5120 Jan  5  2019 2024"
            << "inode 12 modified Jan 5 2019 (to the minute)";
        // The extra column of a device must not push part of the major and minor numbers into the
        // noted time.
        QTest::newRow("device") << "7 crw-rw-rw- 1 root root 1, 3 Dec 12  2020 null"
                                << "crw-rw-rw- 1 root root 1, 3 Dec 12  2020 null"
                                << "inode 7 modified Dec 12 2020 (to the minute)";
        // BSD's "ls -T": to the second, the year after the clock.
        QTest::newRow("bsd full time") << "1835021 -rw-r--r--  1 alice  staff  5 Dec  2 12:51:07 2026 a b.txt"
                                       << "-rw-r--r--  1 alice  staff  5 Dec  2 12:51:07 2026 a b.txt"
                                       << "inode 1835021 modified Dec 2 12:51:07 2026";
        // Without an inode there is nothing that would follow the entry through a rename, so the
        // version stays empty even though the time was read.
        QTest::newRow("no inode, no version") << "drwxr-xr-x 2 alice staff 4096 Dec 12 12:51 proj"
                                              << "drwxr-xr-x 2 alice staff 4096 Dec 12 12:51 proj" << "";
        // GNU ls --time-style=full-iso: a rewrite within the minute reads as another version.
        QTest::newRow("full time") << "1835021 -rw-r--r-- 1 alice staff 5 2026-12-12 12:51:07.123456789 +0100 a b.txt"
                                   << "-rw-r--r-- 1 alice staff 5 2026-12-12 12:51:07.123456789 +0100 a b.txt"
                                   << "inode 1835021 modified 2026-12-12 12:51:07.123456789 +0100";
    }
    // A full time is read in the zone the server gave, to the millisecond.
    void aFullTimeIsReadWithItsOffset_data()
    {
        QTest::addColumn<QString>("line");
        QTest::addColumn<qint64>("date");
        // The date keeps milliseconds only: .123456789 becomes 123, cut and not rounded up.
        QTest::newRow("utc") << "-rw-r--r-- 1 u g 5 2026-12-12 12:51:07.123456789 +0000 f"
                             << QDateTime(QDate(2026, 12, 12), QTime(12, 51, 7, 123), Qt::UTC).toMSecsSinceEpoch();
        // 12:51:07.5 at +0130 is 11:21:07.500 in UTC. The single digit after the point means half
        // a second, not 5 milliseconds.
        QTest::newRow("east") << "-rw-r--r-- 1 u g 5 2026-12-12 12:51:07.5 +0130 f"
                              << QDateTime(QDate(2026, 12, 12), QTime(11, 21, 7, 500), Qt::UTC).toMSecsSinceEpoch();
        // 23:00 at -0500 is 04:00 UTC on the next day, so a local date before the epoch gives a
        // positive time.
        QTest::newRow("west, before 1970") << "-rw-r--r-- 1 u g 5 1969-12-31 23:00:00.000000000 -0500 f"
                                           << QDateTime(QDate(1970, 1, 1), QTime(4, 0), Qt::UTC).toMSecsSinceEpoch();
        // "0100x" has no sign and a stray letter. The entry is still listed under its right name,
        // only without a date.
        QTest::newRow("bad zone") << "-rw-r--r-- 1 u g 5 2026-12-12 12:51:07.1 0100x f" << qint64(-1);
    }
    void aFullTimeIsReadWithItsOffset()
    {
        QFETCH(QString, line);
        const std::optional<RemoteFileItem> item = SFTPListing::parseListingLine(line, QStringLiteral("/srv"), false);
        QVERIFY(item);
        QCOMPARE(item->name, QStringLiteral("f"));
        QTEST(item->modifiedDate.value_or(-1), "date");
    }
    // Parses the line with and without its inode column and demands that nothing but the version
    // differs.
    void anInodeColumnGivesTheVersion()
    {
        QFETCH(QString, line);
        QFETCH(QString, plain);
        QFETCH(QString, version);
        const std::optional<RemoteFileItem> item =
            SFTPListing::parseListingLine(line, QStringLiteral("/srv"), false, Names::escaped);
        const std::optional<RemoteFileItem> without =
            SFTPListing::parseListingLine(plain, QStringLiteral("/srv"), false, Names::escaped);
        QVERIFY(item && without);
        QCOMPARE(item->version, version);
        // The copy takes over the other entry's version, so that comparing whole items covers the
        // remaining fields at once, path and size included.
        RemoteFileItem same = *item;
        same.version = without->version;
        QCOMPARE(same, *without);
    }

    // A listing's versions prove an entry unchanged only with its change
    // time finer than the second, which the same command reads: a time to
    // the minute or the second, or a full one a writer may put back, never
    // reads as the same. Each change time is its entry's by its inode.
    void aListedVersionProvesOnlyWithItsChangeTime_data()
    {
        QTest::addColumn<QString>("line");
        QTest::addColumn<QString>("changeTimes");
        QTest::addColumn<QString>("changed"); // as the version notes it
        QTest::addColumn<bool>("readsAsItself");
        // Both base lines describe inode 12; they differ in how fine their own time is. The rows
        // then vary only what the change-time command answered.
        const QString gnu = QStringLiteral("12 -rw-r--r-- 1 u g 5 2026-12-12 12:51:07.123456789 +0100 a");
        const QString bsd = QStringLiteral("12 -rw-r--r-- 1 u g 5 Dec 12 12:51:07 2026 a");
        QTest::newRow("to the minute") << "12 -rw-r--r-- 1 u g 5 Dec 12 12:51 a" << "" << "" << false;
        QTest::newRow("old date") << "12 -rw-r--r-- 1 u g 5 Dec 12  2019 a" << "" << "" << false;
        QTest::newRow("gnu without change time") << gnu << "" << "" << false;
        // 12:51:08.5 at +0100 is second 1797076268 since the epoch. The fraction is filled up to
        // nine digits, so the same moment reads alike whichever tool printed it.
        QTest::newRow("gnu") << gnu << "12 2026-12-12 12:51:08.5 +0100\n" << "1797076268.500000000" << true;
        // 23:00:00.25 at -0500 on the last day of 1969 is 04:00:00.25 UTC on the first of 1970,
        // that is 4 * 3600 = 14400 seconds and a quarter.
        QTest::newRow("gnu, west of greenwich") << gnu << "12 1969-12-31 23:00:00.25 -0500\n" << "14400.250000000" << true;
        // find prints ten digits after the point; the tenth is dropped, which brings the value to
        // the same nine digits as above.
        QTest::newRow("gnu's find") << gnu << "12 1797076267.1234567890\n" << "1797076267.123456789" << true;
        QTest::newRow("bsd") << bsd << "12 1797076267.123456789\n" << "1797076267.123456789" << true;
        // The change time is noted, but a fraction of all zeros says no more than the second does,
        // so the version proves nothing.
        QTest::newRow("bsd, whole seconds") << bsd << "12 1797076267.000000000\n" << "1797076267.000000000" << false;
        QTest::newRow("bsd, seconds alone") << bsd << "12 1797076267\n" << "1797076267" << false;
        // The answer is about inode 13 while the entry has inode 12, so no change time is added.
        QTest::newRow("another inode's") << gnu << "13 1797076267.123456789\n" << "" << false;
        // Two different times for one inode leave open which is right, so neither is taken.
        QTest::newRow("one inode, two times") << gnu << "12 1797076267.1\n12 1797076267.2\n" << "" << false;
        // Error text among the answers is passed over, and the entry simply stays without a change
        // time.
        QTest::newRow("what stat said of a file gone") << gnu << "stat: cannot stat './a': No such file\n" << "" << false;
    }
    // Adds the answered change times to a list of one entry, then asks whether the entry's version
    // would be accepted as proof for that same entry.
    void aListedVersionProvesOnlyWithItsChangeTime()
    {
        QFETCH(QString, line);
        QFETCH(QString, changeTimes);
        QFETCH(QString, changed);
        const std::optional<RemoteFileItem> item =
            SFTPListing::parseListingLine(line, QStringLiteral("/srv"), false, Names::escaped);
        QVERIFY(item);
        QList<RemoteFileItem> items{*item};
        SFTPListing::addChangeTimes(items, changeTimes);
        // Cuts out the word after " changed ". A version without that part gives an empty string,
        // which is what the rows without a change time expect.
        QCOMPARE(items.first().version.section(QLatin1String(" changed "), 1).section(u' ', 0, 0), changed);
        QTEST(StagedReplace::readsAs(items.first(), StagedReplace::versionOf(items.first())), "readsAsItself");
    }

    // Where "ls" can't escape names, find runs "stat -c" and its bytes come
    // back as they are: a line break inside a name, bytes that aren't UTF-8,
    // blanks at either end, a name that reads like another entry.
    void aStatListingKeepsEveryByte()
    {
        // The part shared by the records: the time of the last write, the change time, and the
        // "./" that comes before a name.
        const QByteArray time = " 2026-12-12 12:51:07.123456789 +0100 2026-12-12 12:51:08.5 +0100 ./";
        QByteArray output;
        // The tenth name holds a line break followed by text that starts like a record. It lacks
        // the second time and the "./" of a real one, so it has to be read as the rest of the
        // name.
        const QList<QByteArray> names = {"plain.txt", "with space", "-rf", "line\nbreak", "back\\slash",
                                         "raw\xfe", " lead", "trail ", "dir:", "x\n9 -rw-r--r-- 1 u g 2026-12-12 12:51:07.1 +0100 .",
                                         ".hidden"};
        int inode = 100;
        // The counter is raised before use, so plain.txt gets inode 101. The group "the group"
        // contains a blank, so owner and group can't be told apart by counting columns from the
        // end.
        for (const QByteArray &name : names)
            output += QByteArray::number(++inode) + " -rw-r--r-- 3 1000 1001 user the group" + time + name + '\n';
        output += "7 drwxr-xr-x 4096 1000 1001 user group" + time + "sub\n";
        output += "8 lrwxrwxrwx 5 1000 1001 user group" + time + "link\n";
        // Starts as true, so the check below also proves that the parser resets the flag on
        // readable output.
        bool malformed = true;
        const QList<RemoteFileItem> items = SFTPListing::parseStatListing(output, QStringLiteral("/srv"), false, &malformed);
        QVERIFY(!malformed);
        const QStringList listed = namesOf(items);
        QStringList expected;
        // The last name, .hidden, is left out because this call doesn't show hidden entries.
        for (const QByteArray &name : names.mid(0, names.size() - 1))
            expected << NativePath::decode(name);
        expected << QStringLiteral("sub") << QStringLiteral("link");
        // The order among such odd names isn't the point here, so the names are compared as sets.
        // A set hides repeats, which is why the lengths are compared too.
        QCOMPARE(QSet<QString>(listed.cbegin(), listed.cend()), QSet<QString>(expected.cbegin(), expected.cend()));
        QCOMPARE(listed.size(), expected.size());
        QCOMPARE(listed.first(), QStringLiteral("sub")); // folders first
        const RemoteFileItem &plain = *std::find_if(items.cbegin(), items.cend(), [](const RemoteFileItem &item) {
            return item.name == u"plain.txt";
        });
        QCOMPARE(plain.path, QStringLiteral("/srv/plain.txt"));
        QCOMPARE(plain.size, 3);
        QCOMPARE(plain.owner, QStringLiteral("user"));
        QCOMPARE(plain.group, QStringLiteral("the group"));
        QCOMPARE(plain.version, QStringLiteral("inode 101 modified 2026-12-12 12:51:07.123456789 +0100 changed 1797076268.500000000"));
        // 12:51:07 at +0100 is 11:51:07 in UTC, cut to 123 milliseconds.
        QCOMPARE(plain.modifiedDate, QDateTime(QDate(2026, 12, 12), QTime(11, 51, 7, 123), Qt::UTC).toMSecsSinceEpoch());
        QVERIFY(items.first().isDirectory);
        QVERIFY(std::any_of(items.cbegin(), items.cend(), [](const RemoteFileItem &item) {
            return item.isSymlink && item.name == u"link";
        }));
        // With hidden entries shown, the names are complete, and the folder and the link add two.
        QCOMPARE(SFTPListing::parseStatListing(output, QStringLiteral("/srv"), true).size(), names.size() + 2);
        // No output at all is an empty folder and not a failed listing.
        QVERIFY(SFTPListing::parseStatListing(QByteArray(), QStringLiteral("/srv"), true, &malformed).isEmpty());
        QVERIFY(!malformed);
    }

    // Output a real find and stat can't print is a failed listing, never a shorter one.
    void aStatListingThatCantBeReadFails_data()
    {
        QTest::addColumn<QByteArray>("output");
        QTest::newRow("no name") << QByteArray("12 -rw-r--r-- 3 7 8 u g 2026-12-12 12:51:07.1 +0100 2026-12-12 12:51:07.1 +0100\n");
        QTest::newRow("no time") << QByteArray("12 -rw-r--r-- 3 7 8 u g ./a\n");
        // A record must give its path below "./". This one names a file elsewhere, which the
        // command's output can't contain.
        QTest::newRow("not below the folder") << QByteArray("12 -rw-r--r-- 3 7 8 u g 2026-12-12 12:51:07.1 +0100 2026-12-12 12:51:07.1 +0100 /etc/passwd\n");
        QTest::newRow("a name that climbs") << QByteArray("12 -rw-r--r-- 3 7 8 u g 2026-12-12 12:51:07.1 +0100 2026-12-12 12:51:07.1 +0100 ./..\n");
        // With one time only, it can't be told whether the write or the change time was left out,
        // so the record isn't readable.
        QTest::newRow("no change time") << QByteArray("12 -rw-r--r-- 3 7 8 u g 2026-12-12 12:51:07.1 +0100 ./a\n");
        QTest::newRow("an error's words") << QByteArray("stat: can't stat\n");
    }
    void aStatListingThatCantBeReadFails()
    {
        QFETCH(QByteArray, output);
        // Starts as false, so that only the parser can make the final check pass. The entries
        // themselves are ignored.
        bool malformed = false;
        SFTPListing::parseStatListing(output, QStringLiteral("/srv"), true, &malformed);
        QVERIFY(malformed);
    }

    // The tree a download copies, from find's NUL-separated records.
    void aFoundTreeKeepsEveryByteAndLinksAsLinks()
    {
        // A record is a letter for the kind, the path and a NUL. A link has a second field with
        // its target, closed by a line break and a NUL, and only that last line break is taken
        // off, so one inside the target stays.
        const QByteArray output = raw("d./sub dir:x\0f./sub dir:x/new\nline\xff\0l./sub dir:x/to\0../target\nwith break\n\0"
                                             "l./loop\0.\n\0o./pipe\0f./-rf\0");
        QString unsafe;
        const QList<SFTPListing::TreeEntry> entries = SFTPListing::parseFoundTree(output, &unsafe);
        QVERIFY2(unsafe.isNull(), qPrintable(unsafe));
        using Kind = SFTPListing::TreeEntry::Kind;
        // The link's target is a field of its own in the output but not an entry, so seven fields
        // give five entries and one more for the second link's record: six in all.
        QCOMPARE(entries.size(), 6);
        QCOMPARE(entries.at(0).path, QStringLiteral("sub dir:x"));
        QCOMPARE(entries.at(0).kind, Kind::folder);
        QCOMPARE(entries.at(1).path, NativePath::decode("sub dir:x/new\nline\xff"));
        QCOMPARE(entries.at(1).kind, Kind::file);
        QCOMPARE(entries.at(2).kind, Kind::link);
        QCOMPARE(entries.at(2).linkTarget, QStringLiteral("../target\nwith break"));
        QCOMPARE(entries.at(3).linkTarget, QStringLiteral("."));
        QCOMPARE(entries.at(4).kind, Kind::other);
        // The "./" before the path is removed, which leaves a name that starts with a dash.
        QCOMPARE(entries.at(5).path, QStringLiteral("-rf"));
    }

    void refusesFoundTreesThatLeaveTheirFolder_data()
    {
        QTest::addColumn<QByteArray>("output");
        QTest::addColumn<QString>("unsafe");
        QTest::newRow("climbing") << raw("f./../evil\0") << QStringLiteral("../evil");
        // The record doesn't have "./" after its kind letter, so there is no path to report and
        // the text is given back as it came, letter included.
        QTest::newRow("absolute") << raw("f/etc/passwd\0") << QStringLiteral("f/etc/passwd");
        // "a" was found as a file before, so nothing can lie below it. Only folders already found
        // may be parents.
        QTest::newRow("below a file") << raw("f./a\0f./a/b\0") << QStringLiteral("a/b");
        // The link leads to /tmp, so writing a/b would put a file there.
        QTest::newRow("below a link") << raw("l./a\0/tmp\n\0f./a/b\0") << QStringLiteral("a/b");
        QTest::newRow("one name twice") << raw("l./a\0/tmp/x\n\0f./a\0") << QStringLiteral("a");
        QTest::newRow("unknown kind") << raw("x./a\0") << QStringLiteral("a");
        // The output ends where the target should follow, so the link can't be made and its path
        // is reported.
        QTest::newRow("a link without its target") << raw("l./a\0") << QStringLiteral("a");
        // The last record has no closing NUL, so its path may be only a part of the real one. The
        // complete record before it is given up as well.
        QTest::newRow("cut short") << raw("f./a\0f./b") << QStringLiteral("f./b");
    }
    void refusesFoundTreesThatLeaveTheirFolder()
    {
        QFETCH(QByteArray, output);
        QString unsafe;
        QVERIFY(SFTPListing::parseFoundTree(output, &unsafe).isEmpty());
        QTEST(unsafe, "unsafe");
    }

    // Each server is asked in its own words: the best way its tools offer.
    // A way they didn't answer for (a tool killed, or one the shell couldn't
    // start) chooses nothing while it could be better than what they offer.
    void theProbeChoosesTheToolsToAsk_data()
    {
        QTest::addColumn<QString>("answer");
        QTest::addColumn<int>("kind"); // -1: nothing chosen
        QTest::addColumn<QString>("unanswered");
        // Rows that choose a kind leave the last argument out and so expect no complaint about
        // unanswered ways.
        const auto row = [](const char *tag, const char *answer, int kind, const char *unanswered = "") {
            QTest::newRow(tag) << QString::fromUtf8(answer) << kind << QString::fromUtf8(unanswered);
        };
        using K = SFTPTools::Kind;
        row("gnu", "has find-printf\nhas ls-full\nhas ls-seconds\nhas ls-escaped\nhas find-stat\n", int(K::found));
        // Only find's -printf is lacking, so the next best way is used: an ls that prints full
        // times.
        row("gnu's ls, a find without -printf", "lacks find-printf\nhas ls-full\nhas ls-seconds\nhas ls-escaped\nhas find-stat\n",
            int(K::gnu));
        row("busybox", "lacks find-printf\nlacks ls-full\nlacks ls-seconds\nlacks ls-escaped\nhas find-stat\n", int(K::statFind));
        row("bsd", "lacks find-printf\nlacks ls-full\nhas ls-seconds\nhas ls-escaped\nlacks find-stat\n", int(K::bsd));
        row("ls -b alone", "lacks find-printf\nlacks ls-full\nlacks ls-seconds\nhas ls-escaped\nlacks find-stat\n", int(K::minutes));
        // A greeting from the login shell stands before the answers and has to be ignored.
        row("nothing exact",
            "Welcome (fish)\nlacks find-printf\nlacks ls-full\nlacks ls-seconds\nlacks ls-escaped\nlacks find-stat\n", int(K::none));
        // "failed" carries the exit status and the tool's name, and both end up in the message.
        // Though ls-full works, it isn't taken, because find might have offered the better way.
        row("find killed", "failed find-printf 137 find\nhas ls-full\n", -1, "“find” ended with status 137");
        // ls-seconds works, but the better ls-full was killed and not refused. Choosing now would
        // settle for less than the server may offer.
        row("a better way killed", "lacks find-printf\nfailed ls-full 137 ls\nhas ls-seconds\nhas ls-escaped\nlacks find-stat\n", -1,
            "“ls” ended with status 137");
        // Several ways failed; the message is about the first of them, not about find at the end.
        row("every way killed", "lacks find-printf\nfailed ls-full 137 ls\nfailed ls-seconds 137 ls\nfailed ls-escaped 137 ls\n"
            "failed find-stat 1 find\n", -1, "“ls” ended with status 137");
        // The answers stop after two ways, so the rest counts as unanswered, with its own wording
        // as there is no status to tell.
        row("a script cut short", "lacks find-printf\nlacks ls-full\n", -1, "it gave no answer");
        // Once ls-full is there, the fate of the worse ls-seconds no longer matters and isn't
        // reported.
        row("a worse way killed", "lacks find-printf\nhas ls-full\nfailed ls-seconds 137 ls\n", int(K::gnu));
    }
    void theProbeChoosesTheToolsToAsk()
    {
        QFETCH(QString, answer);
        QString unanswered;
        const std::optional<SFTPTools::Kind> kind = SFTPTools::fromProbe(answer, &unanswered);
        QTEST(kind ? int(*kind) : -1, "kind");
        QTEST(unanswered, "unanswered");
    }

    // Beside an "ls" listing, change times come from whichever stat the
    // server has, asked through find; one that answered nothing that tells
    // gives none.
    void theProbeChoosesTheChangeTimes_data()
    {
        QTest::addColumn<QString>("answer");
        QTest::addColumn<int>("changeTimes");
        using C = SFTPTools::ChangeTimes;
        QTest::newRow("gnu's stat") << "has ls-full\nhas change-stat-c\nlacks change-stat-f\n" << int(C::statC);
        QTest::newRow("bsd's stat") << "has ls-seconds\nlacks change-stat-c\nhas change-stat-f\n" << int(C::statF);
        QTest::newRow("none") << "has ls-escaped\nlacks change-stat-c\nlacks change-stat-f\n" << int(C::none);
        // Unlike in the choice of the listing, a killed tool doesn't stop anything here; the
        // listing just goes without change times.
        QTest::newRow("killed") << "has ls-escaped\nfailed change-stat-c 137 find\nlacks change-stat-f\n" << int(C::none);
    }
    void theProbeChoosesTheChangeTimes()
    {
        QFETCH(QString, answer);
        QTEST(int(SFTPTools::changeTimesFromProbe(answer)), "changeTimes");
    }

    // Every kind of listing reads the change times its tools can give: an
    // "ls" of any dialect is followed by the stat the server has (GNU's ls
    // where find can't print, an ls of minutes beside a stat -c), find
    // -printf and busybox's stat print them in the listing itself.
    void eachListingAsksTheChangeTimesItsToolsGive_data()
    {
        QTest::addColumn<int>("kind");
        QTest::addColumn<int>("changeTimes");
        QTest::addColumn<QString>("asked"); // "" where none are asked apart
        using K = SFTPTools::Kind;
        using C = SFTPTools::ChangeTimes;
        const QString statC = QStringLiteral("-exec stat -c '%i %z' {} +");
        const QString statF = QStringLiteral("-exec stat -f '%i %Fc' {} +");
        QTest::newRow("gnu's ls, gnu's stat") << int(K::gnu) << int(C::statC) << statC;
        QTest::newRow("minutes, gnu's stat") << int(K::minutes) << int(C::statC) << statC;
        QTest::newRow("minutes, bsd's stat") << int(K::minutes) << int(C::statF) << statF;
        QTest::newRow("bsd") << int(K::bsd) << int(C::statF) << statF;
        QTest::newRow("minutes alone") << int(K::minutes) << int(C::none) << "";
        // The server has a usable stat, but this listing prints change times itself, so asking
        // again would be double work.
        QTest::newRow("find -printf") << int(K::found) << int(C::statC) << "";
        QTest::newRow("busybox") << int(K::statFind) << int(C::statC) << "";
    }
    void eachListingAsksTheChangeTimesItsToolsGive()
    {
        QFETCH(int, kind);
        QFETCH(int, changeTimes);
        QFETCH(QString, asked);
        // The folder's name contains a quote, to check along the way how the path is written into
        // a shell command.
        const QByteArray command =
            SFTPTools::listingCommand(SFTPTools::Kind(kind), SFTPTools::ChangeTimes(changeTimes), QStringLiteral("/srv/it's"));
        const QByteArray marker = SFTPTools::changeTimesMarker;
        // The marker separates the listing from the change times in one output, so it must be
        // present exactly when change times are asked.
        QCOMPARE(command.contains(marker), !asked.isEmpty());
        if (!asked.isEmpty())
            QVERIFY2(command.mid(command.indexOf(marker)).contains(asked.toUtf8()), command.constData());
        // Inside single quotes a quote can't be escaped, so the text is closed, an escaped quote
        // added, and the text opened again. The slash at the end makes a path that is a link lead
        // into its folder.
        QVERIFY2(command.contains("'/srv/it'\\''s/'"), command.constData());
    }

    // GNU's find prints every field of an entry in one pass, ended by NULs,
    // owners and groups as numbers: every name comes back byte for byte,
    // links to folders go among the folders, and each version reads as the
    // one GNU's "ls" gives of the same entry.
    void aFoundListingKeepsEveryByte()
    {
        // An entry is four fields, each closed by a NUL: the attributes, the owner, the group and
        // the name. Nothing in a name can then be mistaken for a border.
        QByteArray output;
        const auto entry = [&output](const QByteArray &attributes, const QByteArray &owner, const QByteArray &group,
                                     const QByteArray &name) {
            output += attributes + '\0' + owner + '\0' + group + '\0' + name + '\0';
        };
        const QList<QByteArray> names = {"plain.txt", "line\nbreak", "raw\xfe", " lead", "trail ", "x -> y", "-rf",
                                         "back\\slash", ".hidden"};
        int inode = 100;
        for (const QByteArray &name : names)
            entry(QByteArray::number(++inode) + " -rw-r--r-- 5 1797076267.1234567890 +0100 1797076268.5000000000 f", "1000", "50",
                  name);
        entry("7 drwxr-xr-x 4096 1797076267.0000000000 +0100 1797076267.0000000000 d", "0", "50", "zeta");
        // The last letter of the attributes tells what the entry leads to. With a mode of "l" a
        // "d" marks a link to a folder, and the "N" of the next entry a link whose target isn't
        // there.
        entry("8 lrwxrwxrwx 3 1797076267.0000000000 +0100 1797076267.0000000000 d", "1000", "27", "alpha");
        entry("9 lrwxrwxrwx 3 1797076267.0000000000 +0100 1797076267.0000000000 N", "1000", "50", "gone");
        entry("10 crw-rw-rw- 0 1797076267.0000000000 -0500 1797076267.0000000000 c", "0", "0", "null");
        bool malformed = true;
        const QList<RemoteFileItem> items = SFTPListing::parseFoundListing(output, QStringLiteral("/srv"), false, &malformed);
        QVERIFY(!malformed);
        const QStringList listed = namesOf(items);
        // The folder zeta and the link alpha come before the files and are sorted by name between
        // themselves.
        QCOMPARE(listed.mid(0, 2), (QStringList{"alpha", "zeta"})); // a link to a folder among the folders
        QStringList expected{"alpha", "zeta", "gone", "null"};
        for (const QByteArray &name : names.mid(0, names.size() - 1))
            expected << NativePath::decode(name);
        QCOMPARE(QSet<QString>(listed.cbegin(), listed.cend()), QSet<QString>(expected.cbegin(), expected.cend()));
        QCOMPARE(listed.size(), expected.size());

        // Returns a copy of the entry found. The result is used without a check, so it may be
        // asked only for names that are in the list.
        const auto named = [&items](const char *name) {
            return *std::find_if(items.cbegin(), items.cend(), [name](const RemoteFileItem &item) { return item.name == QLatin1String(name); });
        };
        const RemoteFileItem plain = named("plain.txt");
        QCOMPARE(plain.path, QStringLiteral("/srv/plain.txt"));
        QCOMPARE(plain.size, 5);
        QCOMPARE(plain.permissions, QStringLiteral("-rw-r--r--"));
        QCOMPARE(plain.owner, QStringLiteral("1000"));
        QCOMPARE(plain.group, QStringLiteral("50"));
        QCOMPARE(plain.modifiedDate, QDateTime(QDate(2026, 12, 12), QTime(11, 51, 7, 123), Qt::UTC).toMSecsSinceEpoch());
        // As GNU's "ls" and a stat of the same entry give it.
        const std::optional<RemoteFileItem> fromLs = SFTPListing::parseListingLine(
            QStringLiteral("101 -rw-r--r-- 1 alice staff 5 2026-12-12 12:51:07.123456789 +0100 plain.txt"), QStringLiteral("/srv"),
            false, Names::escaped);
        QList<RemoteFileItem> timed{*fromLs};
        SFTPListing::addChangeTimes(timed, u"101 2026-12-12 12:51:08.5 +0100\n");
        // find gave seconds since the epoch and a zone, ls a written date, and yet the two
        // versions must be the same text. An entry seen through one kind of listing can then be
        // recognized through the other.
        QCOMPARE(plain.version, timed.first().version);
        QVERIFY(StagedReplace::readsAs(plain, StagedReplace::versionOf(plain)));

        const RemoteFileItem zeta = named("zeta");
        QVERIFY(zeta.isDirectory);
        QCOMPARE(zeta.owner, QStringLiteral("0"));
        const RemoteFileItem alpha = named("alpha");
        QVERIFY(alpha.isSymlink && alpha.linksToFolder && !alpha.isDirectory);
        QCOMPARE(alpha.group, QStringLiteral("27"));
        QVERIFY(named("gone").isSymlink && !named("gone").linksToFolder);
        QCOMPARE(named("null").size, 0);
        // Second 1797076267 is 11:51:07 in UTC, so at -0500 it reads 06:51:07. The zone is the one
        // printed with the entry.
        QCOMPARE(named("null").version.section(QLatin1String(" changed "), 0, 0),
                 QStringLiteral("inode 10 modified 2026-12-12 06:51:07.000000000 -0500"));
        // One entry more than before: .hidden, which the earlier call left out.
        QCOMPARE(SFTPListing::parseFoundListing(output, QStringLiteral("/srv"), true).size(), expected.size() + 1);
    }

    // Each owner and group is asked of the server once, all a listing
    // brings in one command; what the server can't name stays its number.
    void ownersAreAskedOnceAndNamedOrLeftNumbers()
    {
        QList<RemoteFileItem> items(4);
        // The number 1000 comes twice, to show that an owner shared by several entries is asked
        // once.
        const QStringList owners{"1000", "0", "4242", "1000"};
        const QStringList groups{"50", "0", "4243", "27"};
        for (qsizetype i = 0; i < items.size(); ++i) {
            items[i].owner = owners.at(i);
            items[i].group = groups.at(i);
        }
        SFTPOwnerNames names;
        const SFTPOwnerNames::Asking asked = names.asking(items);
        QCOMPARE(asked.users, (QStringList{"0", "1000", "4242"}));
        // The numbers are sorted as text, which is why 4243 comes before 50.
        QCOMPARE(asked.groups, (QStringList{"0", "27", "4243", "50"}));
        QVERIFY2(asked.command.contains("getent passwd 0 1000 4242 ") && asked.command.contains("getent group 0 27 4243 50 "),
                 asked.command.constData());
        // The answer has the users' lines first, then a NUL, then the groups' lines. 4242 and 4243
        // aren't in it, as a server does that doesn't know them.
        names.learn(asked, raw("root:x:0:0:root:/root:/bin/sh\nalice:x:1000:50::/home/alice:/bin/sh\n"
                               "\0root:x:0:\nstaff:x:50:\nwheel:x:27:alice,bob\n"));
        names.name(items);
        QStringList shown;
        for (const RemoteFileItem &item : std::as_const(items))
            shown << item.owner + u':' + item.group;
        // The names replace the numbers in place, and only 4242:4243 is left as it was.
        QCOMPARE(shown, (QStringList{"alice:staff", "root:root", "4242:4243", "alice:wheel"}));

        // Known now, named or not: the next listing asks nothing of them.
        QList<RemoteFileItem> again(2);
        // 4242 was asked before and got no name. That outcome is remembered too, so it isn't asked
        // a second time.
        again[0].owner = QStringLiteral("4242");
        again[0].group = QStringLiteral("50");
        again[1].owner = QStringLiteral("7");
        // Not a number, so it must not reach the command that is built for the server's shell.
        again[1].group = QStringLiteral("x; rm -rf ~");
        const SFTPOwnerNames::Asking next = names.asking(again);
        // Of the two owners only 7 is new, and no group is left to ask: 50 is known and the other
        // isn't a number.
        QCOMPARE(next.users, QStringList{"7"});
        QVERIFY(next.groups.isEmpty());
        QVERIFY(!next.command.contains("rm"));
        // A server without getent answers nothing: numbers.
        names.learn(next, QByteArrayView());
        names.name(again);
        QCOMPARE(again.at(0).owner + u':' + again.at(0).group, QStringLiteral("4242:staff"));
        QCOMPARE(again.at(1).owner, QStringLiteral("7"));
        // The empty answer also settled 7 as a number without a name, so nothing remains to ask
        // and there is no command to run.
        QVERIFY(names.asking(again).command.isEmpty());
    }

    // find writes the whole seconds of %T@ with their sign, then the
    // nanoseconds that follow them: before 1970 too.
    void aFoundTimeBeforeTheEpochReadsAsItIs_data()
    {
        QTest::addColumn<QByteArray>("printed");
        QTest::addColumn<qint64>("millis");
        QTest::addColumn<QString>("modified");
        // The sign belongs to the whole seconds only: -1 + 0.75 is -0.25 seconds, or -250
        // milliseconds. Read as an ordinary decimal it would be -1750.
        QTest::newRow("a quarter second before") << QByteArray("-1.7500000000") << qint64(-250)
                                                 << QStringLiteral("1969-12-31 23:59:59.750000000 +0000");
        // Here -2 + 0.75 gives -1.25 seconds, so the clock reads 58.75 and not 57.25.
        QTest::newRow("a second and a quarter before") << QByteArray("-2.7500000000") << qint64(-1250)
                                                       << QStringLiteral("1969-12-31 23:59:58.750000000 +0000");
        QTest::newRow("whole seconds before") << QByteArray("-3.0000000000") << qint64(-3000)
                                              << QStringLiteral("1969-12-31 23:59:57.000000000 +0000");
        // -302443200 + 0.5 is -302443199.5 seconds, half a second after noon.
        QTest::newRow("1960") << QByteArray("-302443200.5000000000") << qint64(-302443199500)
                              << QStringLiteral("1960-06-01 12:00:00.500000000 +0000");
    }
    void aFoundTimeBeforeTheEpochReadsAsItIs()
    {
        QFETCH(QByteArray, printed);
        QFETCH(qint64, millis);
        QFETCH(QString, modified);
        bool malformed = true;
        // An octal escape takes at most three digits, so "\0001" is a NUL followed by the
        // character 1. The fields are therefore owner 1, group 2 and the name a.
        const QList<RemoteFileItem> items = SFTPListing::parseFoundListing(
            "5 -rw-r--r-- 1 " + printed + " +0000 1797076267.5 f" + raw("\0001\0002\0a\0"), QStringLiteral("/srv"), false,
            &malformed);
        QVERIFY(!malformed);
        QCOMPARE(items.size(), 1);
        QCOMPARE(items.first().modifiedDate, std::optional<qint64>(millis));
        // Takes the text between " modified " and " changed ", so the written date is checked
        // apart from the inode and the change time.
        QCOMPARE(items.first().version.section(QLatin1String(" modified "), 1).section(QLatin1String(" changed "), 0, 0), modified);
    }

    // Output a real find can't print is a failed listing, never a shorter one.
    void aFoundListingThatCantBeReadFails_data()
    {
        QTest::addColumn<QByteArray>("output");
        // A readable set of attributes, to which the first rows add fields that aren't. The rows
        // about a time or a zone carry their own.
        const QByteArray attributes = "12 -rw-r--r-- 3 1797076267.1 +0100 1797076267.1 f";
        // The name "na" has no NUL behind it, so it may be only the start of a longer one.
        QTest::newRow("cut short") << attributes + raw("\0007\0008\0na");
        QTest::newRow("no name") << attributes + raw("\0007\0008\0\0");
        // This output carries owners as numbers; a name in that place means the fields aren't what
        // they should be.
        QTest::newRow("an owner's name") << attributes + raw("\0u\0008\0a\0");
        // An entry of a folder can't contain a slash, so the name can't come from a real listing
        // of it.
        QTest::newRow("a name with a slash") << attributes + raw("\0007\0008\0a/b\0");
        QTest::newRow("a name that climbs") << attributes + raw("\0007\0008\0..\0");
        QTest::newRow("no change time") << "12 -rw-r--r-- 3 1797076267.1 +0100 f" + raw("\0007\0008\0a\0");
        // The number of columns is right, since the extra "x" fills the gap. The zone's place
        // holds a time, and that has to be noticed.
        QTest::newRow("no zone") << "12 -rw-r--r-- 3 1797076267.1 1797076267.1 f x" + raw("\0007\0008\0a\0");
        QTest::newRow("an error's words") << QByteArray("find: '/srv': Permission denied\n");
    }
    void aFoundListingThatCantBeReadFails()
    {
        QFETCH(QByteArray, output);
        bool malformed = false;
        SFTPListing::parseFoundListing(output, QStringLiteral("/srv"), true, &malformed);
        QVERIFY(malformed);
    }

    void wholeListingDropsDotsSortsAndBuildsPaths()
    {
        // The line of file10 ends in a carriage return and a line feed; the former must not stay
        // in the name.
        const QString output = QStringLiteral("total 24\n"
                                              "drwxr-xr-x 2 u g 4096 Dec 12  2020 .\n"
                                              "drwxr-xr-x 9 u g 4096 Dec 12  2020 ..\n"
                                              "-rw-r--r-- 1 u g 1 Dec 12  2020 file10\r\n"
                                              "-rw-r--r-- 1 u g 1 Dec 12  2020 File2\n"
                                              "-rw-r--r-- 1 u g 1 Dec 12  2020 .hidden\n"
                                              "drwxr-xr-x 2 u g 4096 Dec 12  2020 zeta\n"
                                              "-rw-r--r-- 1 u g 1 Dec 12  2020 file2\n");
        const auto names = [](const QList<RemoteFileItem> &items) {
            QStringList result;
            for (const RemoteFileItem &item : items)
                result << item.path;
            return result;
        };
        // Folders come first, then files without regard to case and with numbers by value, so
        // file2 stands before file10. Below "/" the paths get a single slash, not two.
        QCOMPARE(names(SFTPListing::parseListing(output, QStringLiteral("/"), false)),
                 (QStringList{"/zeta", "/File2", "/file2", "/file10"}));
        // The same output with hidden entries shown: .hidden takes its place among the files and
        // carries its mark.
        const QList<RemoteFileItem> shown = SFTPListing::parseListing(output, QStringLiteral("/home/u"), true);
        QCOMPARE(names(shown), (QStringList{"/home/u/zeta", "/home/u/.hidden", "/home/u/File2", "/home/u/file2",
                                            "/home/u/file10"}));
        QVERIFY(shown.at(1).isHidden);
    }

    void linksToFoldersJoinTheFoldersInNameOrder()
    {
        // The five links and folders are mixed on purpose, so that the order after marking differs
        // from the one parsing gives.
        const QString output = QStringLiteral("drwxr-xr-x 2 u g 4096 Dec 12  2020 beta\n"
                                              "drwxr-xr-x 2 u g 4096 Dec 12  2020 delta\n"
                                              "lrwxrwxrwx 1 u g 7 Dec 12  2020 alpha -> usr/lib\n"
                                              "lrwxrwxrwx 1 u g 7 Dec 12  2020 bin -> usr/bin\n"
                                              "lrwxrwxrwx 1 u g 7 Dec 12  2020 config -> a.conf\n"
                                              "-rw-r--r-- 1 u g 1 Dec 12  2020 c.txt\n"
                                              "lrwxrwxrwx 1 u g 7 Dec 12  2020 zulu -> /srv\n");
        QList<RemoteFileItem> items = SFTPListing::parseListing(output, QStringLiteral("/"), false);
        // The links' places: alpha 0, bin 1, config 2, zulu 3; stray lines say nothing.
        SFTPListing::markFolderLinks(items, QStringLiteral("0\n1\n3\n7\n-1\nnoise\n"));
        QStringList order;
        for (const RemoteFileItem &item : std::as_const(items))
            order << item.name + (item.opensAsFolder() ? QStringLiteral("/") : QString());
        // alpha, bin and zulu moved up among the folders. config was not in the answer, so it
        // stays with the files. The places 7 and -1 fit no link, and "noise" is no number.
        QCOMPARE(order, (QStringList{"alpha/", "beta/", "bin/", "delta/", "zulu/", "c.txt", "config"}));
        for (const RemoteFileItem &item : std::as_const(items)) {
            // Still links: nothing that copies, sizes or deletes walks through them.
            QCOMPARE(item.isDirectory, item.name == u"beta" || item.name == u"delta");
            QCOMPARE(item.linksToFolder, item.isSymlink && item.name != u"config");
        }
        // No answer changes nothing.
        QList<RemoteFileItem> unmarked = SFTPListing::parseListing(output, QStringLiteral("/"), false);
        // Copied before the call, so the comparison shows that an empty answer leaves order and
        // marks alone.
        const QList<RemoteFileItem> before = unmarked;
        SFTPListing::markFolderLinks(unmarked, QString());
        QCOMPARE(unmarked, before);
    }
};

CORVANTHEL_TEST_MAIN_CORE(SFTPListingTest)
#include "tst_sftp_listing.moc"
