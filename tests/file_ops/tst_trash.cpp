/*
 * Moves real files to the Trash and then reads the Trash folders back from disk, so what is
 * checked is the files and records left there and not only the returned result. Most tests take
 * the set of record names before a move and subtract it from the set after, since the home Trash
 * keeps filling up from test to test. Paths are mostly built as native bytes, because file names
 * need not be valid UTF-8. Two tests mount a small tmpfs as a second volume, and skip themselves
 * where the process may not mount.
 */
#include "FileTree.h"
#include "TestHome.h"

#include "platform/AppPaths.h"
#include "platform/Trash.h"

#include <QSet>

#include <climits>

#include <sys/mount.h>

namespace {

QString trashFolder()
{
    return AppPaths::dataHome() + QStringLiteral("/Trash");
}

QSet<QByteArray> infoNames()
{
    // The names stay raw bytes, so two records that would look the same once decoded still count
    // as two.
    const QByteArrayList names = FileTree::namesNative(QFile::encodeName(trashFolder() + QStringLiteral("/info")));
    return QSet<QByteArray>(names.cbegin(), names.cend());
}

// The one record a move added to the Trash, and its fields.
struct TrashRecord
{
    // The name of the file in info, ".trashinfo" included; empty when the move did not add exactly
    // one record.
    QByteArray infoName;
    // A list and not a single value, so that a record with two Path lines can be told from a
    // correct one.
    QByteArrayList pathLines;
    QByteArrayList dateLines;
    QByteArray firstLine;
};

// Needs the names taken before the move. With none or several added it returns an empty record,
// which the caller has to test for before it uses the fields.
TrashRecord recordAdded(const QSet<QByteArray> &before)
{
    TrashRecord record;
    const QSet<QByteArray> added = infoNames() - before;
    if (added.size() != 1)
        return record;
    record.infoName = *added.cbegin();
    const QByteArray text = FileTree::readNative(QFile::encodeName(trashFolder() + QStringLiteral("/info/")) + record.infoName);
    const QByteArrayList lines = text.split('\n');
    record.firstLine = lines.value(0);
    for (const QByteArray &line : lines) {
        // Five characters are cut for "Path=" and thirteen for "DeletionDate=". Each matching line
        // is collected: were a newline in a name written as it is, "two\nPath=forged" would give
        // two Path entries here.
        if (line.startsWith("Path="))
            record.pathLines.append(line.mid(5));
        else if (line.startsWith("DeletionDate="))
            record.dateLines.append(line.mid(13));
    }
    return record;
}

}

class TrashTest : public QObject
{
    Q_OBJECT

    QTemporaryDir m_dir;
    // The tests share this one folder, and each works under names of its own inside it, so a new
    // test needs a name not used yet.
    QByteArray root() const { return QFile::encodeName(m_dir.path()); }

private Q_SLOTS:
    // Whatever the name, the item lands in the Trash with one record that
    // fits the name limit and gives back exactly the path it came from.
    void namesAreRecordedExactly_data()
    {
        QTest::addColumn<QByteArray>("name");
        QTest::newRow("plain") << QByteArray("report.txt");
        // 250 bytes make a valid file name, but with the 10 of ".trashinfo" the record would need
        // 260, over the limit of 255. The record name has to be shortened.
        QTest::newRow("long ASCII") << QByteArray(250, 'a');
        QTest::newRow("longest ASCII") << QByteArray(255, 'b');
        // 120 characters of two bytes, a hyphen and 4 characters of three bytes: 240 + 1 + 12 =
        // 253 bytes, which again leaves no room for the suffix.
        QTest::newRow("long multi-byte") << QString(120, QChar(0x00E9)).toUtf8() + "-" + QString(4, QChar(0x4E2D)).toUtf8();
        QTest::newRow("newline") << QByteArray("two\nPath=forged");
        QTest::newRow("percent and dot-dot") << QByteArray("..%2F..%2Fescape 100%.txt");
        QTest::newRow("not UTF-8") << QByteArray("\xff\xfereport.txt");
    }
    void namesAreRecordedExactly()
    {
        QFETCH(QByteArray, name);
        // Each row gets a folder named after its tag, and the spaces in some tags put characters
        // into the path that need encoding.
        const QByteArray folder = root() + "/" + QTest::currentDataTag();
        QVERIFY(QDir().mkpath(QFile::decodeName(folder)));
        const QByteArray item = FileTree::writeNative(folder + '/' + name, "content");
        const QSet<QByteArray> before = infoNames();

        QString why;
        QVERIFY2(Trash::moveToTrash(item, &why), qPrintable(why));

        QVERIFY(!FileTree::exists(QFile::decodeName(item)));
        const TrashRecord record = recordAdded(before);
        QVERIFY(!record.infoName.isEmpty());
        QVERIFY(record.infoName.size() <= NAME_MAX);
        QVERIFY(record.infoName.endsWith(".trashinfo"));
        QCOMPARE(record.firstLine, QByteArray("[Trash Info]"));
        QCOMPARE(record.pathLines.size(), 1);
        // Decoding must give back the exact bytes. If the percent signs of "..%2F" were recorded
        // unencoded, they would come back as "../" and the comparison would fail.
        QCOMPARE(QByteArray::fromPercentEncoding(record.pathLines.first()), item);
        QCOMPARE(record.dateLines.size(), 1);
        QVERIFY(QDateTime::fromString(QString::fromLatin1(record.dateLines.first()), Qt::ISODate).isValid());
        // The item in files carries the record's name without its suffix, so a shortened record
        // name leads to an equally shortened item.
        const QByteArray trashed = QFile::encodeName(trashFolder() + QStringLiteral("/files/"))
            + record.infoName.chopped(int(qstrlen(".trashinfo")));
        QCOMPARE(FileTree::readNative(trashed), QByteArray("content"));
    }

    void sameNameTwiceGivesTwoRecords()
    {
        const QByteArray folder = root() + "/twice";
        QVERIFY(QDir().mkpath(QFile::decodeName(folder)));
        const QSet<QByteArray> before = infoNames();
        // The first move frees the path, so the second round can write a new file under the same
        // name.
        for (const char *content : {"first", "second"}) {
            FileTree::writeNative(folder + "/same.txt", content);
            QVERIFY(Trash::moveToTrash(QFile::decodeName(folder + "/same.txt")));
        }
        const QSet<QByteArray> added = infoNames() - before;
        QCOMPARE(added.size(), 2);
        // Collected as a set, since which record belongs to which content is left open.
        QSet<QByteArray> contents;
        for (const QByteArray &info : added)
            contents.insert(FileTree::readNative(QFile::encodeName(trashFolder() + QStringLiteral("/files/"))
                                                 + info.chopped(int(qstrlen(".trashinfo")))));
        QCOMPARE(contents, (QSet<QByteArray>{"first", "second"}));
    }

    // An item on another volume goes to that volume's own Trash, its path
    // recorded relative to the volume, and never crosses to the home Trash.
    void itemOnAnotherVolumeGoesToThatVolumesTrash()
    {
        const QByteArray volume = root() + "/volume";
        QVERIFY(mkdir(volume.constData(), 0755) == 0);
        if (mount("none", volume.constData(), "tmpfs", 0, "size=1m") != 0)
            QSKIP("this process cannot mount a file system");
        // Set up only after the mount worked, and run on each way out, a failed check included.
        // MNT_DETACH takes the volume off the tree even while something still uses it.
        const auto unmount = qScopeGuard([&] { umount2(volume.constData(), MNT_DETACH); });
        QVERIFY(mkdir((volume + "/docs").constData(), 0755) == 0);
        const QByteArray item = FileTree::writeNative(volume + "/docs/plan.txt", "plan");
        const QSet<QByteArray> homeBefore = infoNames();

        QString why;
        QVERIFY2(Trash::moveToTrash(item, &why), qPrintable(why));

        QVERIFY(!FileTree::exists(QFile::decodeName(item)));
        QCOMPARE(infoNames(), homeBefore);
        const QByteArray trash = volume + "/.Trash-" + QByteArray::number(getuid());
        QCOMPARE(FileTree::readNative(trash + "/files/plan.txt"), QByteArray("plan"));
        // The newlines on both sides make this match a whole line, so an absolute path ending in
        // docs/plan.txt would not pass.
        QVERIFY(FileTree::readNative(trash + "/info/plan.txt.trashinfo").contains("\nPath=docs/plan.txt\n"));
    }

    // A folder something is mounted on can't move: the Trash says why and
    // leaves no Trash folder behind, neither beside it (on another volume)
    // nor inside it.
    void aMountPointFailsAndLeavesNothing()
    {
        const QByteArray parent = root() + "/user-folder";
        const QByteArray mounted = parent + "/stick";
        QVERIFY(mkdir(parent.constData(), 0755) == 0);
        QVERIFY(mkdir(mounted.constData(), 0755) == 0);
        if (mount("none", mounted.constData(), "tmpfs", 0, "size=1m") != 0)
            QSKIP("this process cannot mount a file system");
        const auto unmount = qScopeGuard([&] { umount2(mounted.constData(), MNT_DETACH); });
        FileTree::writeNative(mounted + "/photo.jpg", "jpg");
        const QSet<QByteArray> homeBefore = infoNames();

        QString why;
        QCOMPARE(Trash::moveItemToTrash(mounted, &why), Trash::Result::failed);

        QVERIFY(!why.isEmpty());
        // The lists are compared whole, so any additional entry in either folder fails the test,
        // whatever it is called.
        QCOMPARE(FileTree::namesNative(parent), QByteArrayList{"stick"});
        QCOMPARE(FileTree::namesNative(mounted), QByteArrayList{"photo.jpg"});
        QCOMPARE(infoNames(), homeBefore);
    }

    // Only the item's own path found empty proves it gone (another program
    // removed it); a path that can't be looked through is a failure to tell.
    void onlyAMissingItemCountsAsGone()
    {
        QCOMPARE(Trash::moveItemToTrash(root() + "/never-there"), Trash::Result::alreadyGone);
        const QByteArray file = FileTree::writeNative(root() + "/plain-file", "x");
        QString why;
        // A path below a regular file cannot be looked up at all. That error differs from "no such
        // file" and must not be reported as alreadyGone.
        QCOMPARE(Trash::moveItemToTrash(file + "/below", &why), Trash::Result::failed);
        QVERIFY(!why.isEmpty());
        QCOMPARE(FileTree::readNative(file), QByteArray("x"));
    }

    // A Trash that cannot take the record fails the move at once: the item
    // stays where it was, nothing is deleted, and the caller gets a reason.
    void unwritableTrashFailsAndKeepsTheItem()
    {
        // This first move makes sure the Trash folders exist, so the chmod below has something to
        // act on even when this test runs alone.
        QVERIFY(Trash::moveToTrash(QFile::decodeName(FileTree::writeNative(root() + "/warm-up", "x"))));
        const QString info = trashFolder() + QStringLiteral("/info");
        QVERIFY(chmod(QFile::encodeName(info).constData(), 0555) == 0);
        const auto unlock = qScopeGuard([&] { chmod(QFile::encodeName(info).constData(), 0755); });
        // Root may write whatever the mode says; then the move would succeed and the test would
        // prove nothing.
        if (access(QFile::encodeName(info).constData(), W_OK) == 0)
            QSKIP("permissions do not bind this process");
        const QString item = QFile::decodeName(FileTree::writeNative(root() + "/kept.txt", "kept"));
        QString why;
        QVERIFY(!Trash::moveToTrash(item, &why));
        QVERIFY(!why.isEmpty());
        QCOMPARE(FileTree::read(item), QByteArray("kept"));
    }
};

CORVANTHEL_TEST_MAIN_CORE(TrashTest)
#include "tst_trash.moc"
