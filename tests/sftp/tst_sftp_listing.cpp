#include "TestHome.h"

#include "platform/NativePath.h"
#include "services/sftp/SFTPListing.h"

#include <QDateTime>
#include <QTimeZone>

using SFTPListing::Names;

namespace {

qint64 localTime(int year, int month, int day, int hour = 0, int minute = 0)
{
    return QDateTime(QDate(year, month, day), QTime(hour, minute), QTimeZone::systemTimeZone()).toMSecsSinceEpoch();
}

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
        QTest::newRow("total") << "total 16" << false << "" << "" << false << false << 0ll << -1ll;
        QTest::newRow("empty") << "   " << false << "" << "" << false << false << 0ll << -1ll;
        QTest::newRow("gnu file, recent") << "-rw-r--r-- 1 root root 1234 Dec 12 12:51 notes.txt" << false << "notes.txt"
                                          << "-rw-r--r--" << false << false << 1234ll << localTime(y, 12, 12, 12, 51);
        QTest::newRow("gnu folder, old date, blanks kept")
            << "drwxr-xr-x 2 alice staff 4096 Mar  3  2019 dir with  two" << false << "dir with  two"
            << "drwxr-xr-x" << true << false << 4096ll << localTime(2019, 3, 3);
        QTest::newRow("busybox shape") << "-rw-r--r--    1 root     root          5120 Jan  5 09:07 busy.bin" << false
                                       << "busy.bin" << "-rw-r--r--" << false << false << 5120ll
                                       << localTime(y, 1, 5, 9, 7);
        QTest::newRow("acl marker kept") << "-rw-rw-r--+ 1 bob bob 10 Jun 30  2021 acl" << false << "acl"
                                         << "-rw-rw-r--+" << false << false << 10ll << localTime(2021, 6, 30);
        QTest::newRow("symlink cut at arrow") << "lrwxrwxrwx 1 root root 9 Dec 12 12:51 link -> plain.txt" << false
                                              << "link" << "lrwxrwxrwx" << false << true << 9ll
                                              << localTime(y, 12, 12, 12, 51);
        QTest::newRow("file with an arrow in its name")
            << "-rw-r--r-- 1 root root 0 Dec 12 12:51 a -> b" << false << "a -> b" << "-rw-r--r--" << false << false
            << 0ll << localTime(y, 12, 12, 12, 51);
        QTest::newRow("size over 2 GiB") << "-rw-r--r-- 1 root root 5368709120 Feb 29  2024 big.iso" << false
                                         << "big.iso" << "-rw-r--r--" << false << false << 5368709120ll
                                         << localTime(2024, 2, 29);
        QTest::newRow("device reads name and date past major, minor")
            << "crw-rw-rw- 1 root root 1, 3 Dec 12  2020 null" << false << "null" << "crw-rw-rw-" << false << false
            << 0ll << localTime(2020, 12, 12);
        QTest::newRow("size not a number") << "-rw-r--r-- 1 root root ? Dec 12  2020 odd" << false << "odd"
                                           << "-rw-r--r--" << false << false << 0ll << localTime(2020, 12, 12);
        QTest::newRow("foreign month: no date, still listed")
            << "-rw-r--r-- 1 root root 1 Dez 12  2020 de" << false << "de" << "-rw-r--r--" << false << false << 1ll
            << -1ll;
        QTest::newRow("eight columns") << "-rw-r--r-- 1 root root 1 Dec 12 2020" << false << "" << "" << false
                                       << false << 0ll << -1ll;
        QTest::newRow("hidden dropped") << "-rw-r--r-- 1 root root 1 Dec 12  2020 .profile" << false << "" << ""
                                        << false << false << 0ll << -1ll;

        // "ls -b" output: the true names come back.
        QTest::newRow("escaped newline") << "-rw-r--r-- 1 root root 0 Dec 12  2020 new\\nline" << true
                                         << "new\nline" << "-rw-r--r--" << false << false << 0ll
                                         << localTime(2020, 12, 12);
        QTest::newRow("escaped leading and trailing blanks")
            << "-rw-r--r-- 1 root root 0 Dec 12  2020 \\ both\\ " << true << " both " << "-rw-r--r--" << false
            << false << 0ll << localTime(2020, 12, 12);
        QTest::newRow("escaped backslash and octal utf-8")
            << "-rw-r--r-- 1 root root 0 Dec 12  2020 back\\\\slash-\\303\\251" << true
            << QString::fromUtf8("back\\slash-\xc3\xa9") << "-rw-r--r--" << false << false << 0ll
            << localTime(2020, 12, 12);
        QTest::newRow("escaped arrow in a link's name")
            << "lrwxrwxrwx 1 root root 3 Dec 12  2020 x\\ ->\\ y -> a\\ b" << true << "x -> y" << "lrwxrwxrwx"
            << false << true << 3ll << localTime(2020, 12, 12);
        QTest::newRow("shell characters stay as they are")
            << "-rw-r--r-- 1 root root 0 Dec 12  2020 $(x)`b`\"q\"'it's'[1]" << true << "$(x)`b`\"q\"'it's'[1]"
            << "-rw-r--r--" << false << false << 0ll << localTime(2020, 12, 12);
        QTest::newRow("bytes that are not UTF-8")
            << "-rw-r--r-- 1 root root 0 Dec 12  2020 \\377\\376report.txt" << true
            << NativePath::decode("\xff\xfereport.txt") << "-rw-r--r--" << false << false << 0ll << localTime(2020, 12, 12);
        QTest::newRow("their U+FFFD look-alike")
            << "-rw-r--r-- 1 root root 0 Dec 12  2020 \\357\\277\\275\\357\\277\\275report.txt" << true
            << QStringLiteral("\uFFFD\uFFFDreport.txt") << "-rw-r--r--" << false << false << 0ll
            << localTime(2020, 12, 12);
    }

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
        const QList<SFTPListing::TreeEntry> entries = SFTPListing::parseTree(output);
        using Kind = SFTPListing::TreeEntry::Kind;
        QCOMPARE(entries.size(), 5);
        QCOMPARE(entries.at(0).path, QStringLiteral("loop"));
        QCOMPARE(entries.at(0).kind, Kind::link);
        QCOMPARE(entries.at(0).linkTarget, QStringLiteral("."));
        QCOMPARE(entries.at(1).path, QStringLiteral("gone link"));
        QCOMPARE(entries.at(1).linkTarget, QStringLiteral("missing"));
        QCOMPARE(entries.at(2).kind, Kind::other);
        QCOMPARE(entries.at(3).path, QStringLiteral("sub dir:x"));
        QCOMPARE(entries.at(3).kind, Kind::folder);
        QCOMPARE(entries.at(4).path, NativePath::decode("sub dir:x/new\nline\xff"));
        QCOMPARE(entries.at(4).kind, Kind::file);
        QCOMPARE(entries.at(4).size, 5);
    }

    // A hostile server answers the tree listing with whatever it likes: any
    // header or name that could place a file outside the folder refuses the
    // whole tree, and says what the server sent.
    void refusesTreesThatLeaveTheirFolder_data()
    {
        QTest::addColumn<QString>("output");
        QTest::addColumn<QString>("unsafe");
        const QString top = QStringLiteral(".:\n"
                                           "drwxr-xr-x 3 u g 4096 Dec 12  2020 .\n"
                                           "drwxr-xr-x 2 u g 4096 Dec 12  2020 sub\n");
        const QString file = QStringLiteral("-rw-r--r-- 1 u g 5 Dec 12  2020 evil.txt\n");
        QTest::newRow("climbing header") << top + QStringLiteral("\n./../..:\n") + file << QStringLiteral("./../..");
        QTest::newRow("climbing below a folder") << top + QStringLiteral("\n./sub/..:\n") + file << QStringLiteral("./sub/..");
        QTest::newRow("absolute header") << top + QStringLiteral("\n/tmp/loot:\n") + file << QStringLiteral("/tmp/loot");
        QTest::newRow("header of no listed folder") << top + QStringLiteral("\n./elsewhere:\n") + file << QStringLiteral("./elsewhere");
        QTest::newRow("empty component") << top + QStringLiteral("\n.//sub:\n") + file << QStringLiteral(".//sub");
        QTest::newRow("second top") << top + QStringLiteral("\n.:\n") + file << QStringLiteral(".");
        QTest::newRow("top not first") << QStringLiteral("./sub:\n") + file << QStringLiteral("./sub");
        QTest::newRow("name with a slash")
            << QStringLiteral(".:\n-rw-r--r-- 1 u g 5 Dec 12  2020 ../evil.txt\n") << QStringLiteral("../evil.txt");
        QTest::newRow("escaped slash")
            << QStringLiteral(".:\n-rw-r--r-- 1 u g 5 Dec 12  2020 a\\057..\\057..\\057x\n") << QStringLiteral("a/../../x");
        // A link into somewhere else, then a file "inside" it.
        QTest::newRow("header through a link")
            << QStringLiteral(".:\nlrwxrwxrwx 1 u g 9 Dec 12  2020 sub -> /tmp/loot\n\n./sub:\n") + file
            << QStringLiteral("./sub");
        QTest::newRow("one name twice")
            << QStringLiteral(".:\nlrwxrwxrwx 1 u g 9 Dec 12  2020 a -> /tmp/loot/evil.txt\n"
                              "-rw-r--r-- 1 u g 5 Dec 12  2020 a\n")
            << QStringLiteral("a");
    }

    void refusesTreesThatLeaveTheirFolder()
    {
        QFETCH(QString, output);
        QString unsafe;
        QVERIFY(SFTPListing::parseTree(output, &unsafe).isEmpty());
        QTEST(unsafe, "unsafe");
    }

    void readsLines()
    {
        QFETCH(QString, line);
        QFETCH(bool, escaped);
        QFETCH(QString, name);
        const std::optional<RemoteFileItem> item =
            SFTPListing::parseListingLine(line, QStringLiteral("/srv"), false, escaped ? Names::escaped : Names::plain);
        if (name.isEmpty()) {
            QVERIFY(!item);
            return;
        }
        QVERIFY(item);
        QCOMPARE(item->name, name);
        QCOMPARE(item->path, QStringLiteral("/srv/") + name);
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
        QTest::newRow("gnu folder") << "1835021 drwxr-xr-x 2 alice staff 4096 Dec 12 12:51 proj"
                                    << "drwxr-xr-x 2 alice staff 4096 Dec 12 12:51 proj"
                                    << "inode 1835021 modified Dec 12 12:51";
        QTest::newRow("busybox padding, a name of digits")
            << "     12 -rw-r--r--    1 root     root          5120 Jan  5  2019 2024"
            << "-rw-r--r--    1 root     root          5120 Jan  5  2019 2024" << "inode 12 modified Jan 5 2019";
        QTest::newRow("device") << "7 crw-rw-rw- 1 root root 1, 3 Dec 12  2020 null"
                                << "crw-rw-rw- 1 root root 1, 3 Dec 12  2020 null" << "inode 7 modified Dec 12 2020";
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
        QTest::newRow("utc") << "-rw-r--r-- 1 u g 5 2026-12-12 12:51:07.123456789 +0000 f"
                             << QDateTime(QDate(2026, 12, 12), QTime(12, 51, 7, 123), Qt::UTC).toMSecsSinceEpoch();
        QTest::newRow("east") << "-rw-r--r-- 1 u g 5 2026-12-12 12:51:07.5 +0130 f"
                              << QDateTime(QDate(2026, 12, 12), QTime(11, 21, 7, 500), Qt::UTC).toMSecsSinceEpoch();
        QTest::newRow("west, before 1970") << "-rw-r--r-- 1 u g 5 1969-12-31 23:00:00.000000000 -0500 f"
                                           << QDateTime(QDate(1970, 1, 1), QTime(4, 0), Qt::UTC).toMSecsSinceEpoch();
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
        RemoteFileItem same = *item;
        same.version = without->version;
        QCOMPARE(same, *without);
    }

    void wholeListingDropsDotsSortsAndBuildsPaths()
    {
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
        QCOMPARE(names(SFTPListing::parseListing(output, QStringLiteral("/"), false)),
                 (QStringList{"/zeta", "/File2", "/file2", "/file10"}));
        const QList<RemoteFileItem> shown = SFTPListing::parseListing(output, QStringLiteral("/home/u"), true);
        QCOMPARE(names(shown), (QStringList{"/home/u/zeta", "/home/u/.hidden", "/home/u/File2", "/home/u/file2",
                                            "/home/u/file10"}));
        QVERIFY(shown.at(1).isHidden);
    }

    void linksToFoldersJoinTheFoldersInNameOrder()
    {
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
        QCOMPARE(order, (QStringList{"alpha/", "beta/", "bin/", "delta/", "zulu/", "c.txt", "config"}));
        for (const RemoteFileItem &item : std::as_const(items)) {
            // Still links: nothing that copies, sizes or deletes walks through them.
            QCOMPARE(item.isDirectory, item.name == u"beta" || item.name == u"delta");
            QCOMPARE(item.linksToFolder, item.isSymlink && item.name != u"config");
        }
        // No answer changes nothing.
        QList<RemoteFileItem> unmarked = SFTPListing::parseListing(output, QStringLiteral("/"), false);
        const QList<RemoteFileItem> before = unmarked;
        SFTPListing::markFolderLinks(unmarked, QString());
        QCOMPARE(unmarked, before);
    }
};

CORVANTHEL_TEST_MAIN_CORE(SFTPListingTest)
#include "tst_sftp_listing.moc"
