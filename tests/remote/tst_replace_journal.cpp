#include "FolderBackend.h"
#include "ScriptedAlertPresenter.h"
#include "TaskFailure.h"
#include "TestHome.h"

#include "models/S3Connection.h"
#include "models/SFTPConnection.h"
#include "platform/NativePath.h"
#include "platform/PathText.h"
#include "services/local/LocalReplace.h"
#include "services/local/LocalReplaceRecord.h"
#include "services/remote/ReplaceJournal.h"
#include "services/remote/RemoteCapability.h"
#include "services/remote/RemoteFileService.h"
#include "services/remote/ReplaceRecovery.h"
#include "services/remote/ReplaceSteps.h"
#include "services/remote/StagedLeftovers.h"
#include "services/remote/StagedReplace.h"
#include "services/s3/S3Session.h"
#include "services/sftp/SFTPSession.h"

#include <QDir>
#include <QDirIterator>
#include <QMap>
#include <QFile>
#include <QProcess>
#include <QScopeGuard>
#include <QTemporaryDir>
#include <QTest>
#include <QUuid>

#include <cerrno>

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

QString newId()
{
    return QUuid::createUuid().toString(QUuid::WithoutBraces);
}

// A local folder as a server with a name, as a real backend has.
class NamedFolderBackend : public FolderBackend
{
public:
    using FolderBackend::FolderBackend;
    QString identity;
    QString serverIdentity() const override { return identity; }
};

// What a listing of the records gives of one: everything but its lists.
ReplaceJournal::Record headerOf(ReplaceJournal::Record record)
{
    record.kept.clear();
    record.addedFiles.clear();
    record.addedFolders.clear();
    record.oldFiles.clear();
    record.oldFolders.clear();
    record.oldVersions.clear();
    record.newVersions.clear();
    record.oldTree.clear();
    record.stagedTree.clear();
    record.placedVersions.clear();
    record.sentFiles.clear();
    record.sentFolders.clear();
    return record;
}

// Bytes this process has read through read(2) and its kin so far.
qint64 bytesRead()
{
    QFile io(QStringLiteral("/proc/self/io"));
    if (!io.open(QIODevice::ReadOnly))
        return -1;
    for (const QByteArray &line : io.readAll().split('\n')) {
        if (line.startsWith("rchar:"))
            return line.mid(6).trimmed().toLongLong();
    }
    return -1;
}

void writeFile(const QString &path, const QByteArray &contents)
{
    QFile file(path);
    QVERIFY(file.open(QIODevice::WriteOnly));
    QCOMPARE(file.write(contents), contents.size());
}

}

// The records a replace leaves on the disk: what a new run of the program
// reads back must be exactly what the replace wrote, names that are not
// UTF-8 included, and nothing it cannot read may stop it. A record belongs
// to the process that holds its lock.
class TestReplaceJournal : public QObject
{
    Q_OBJECT

    static ReplaceJournal::Record record(const QString &id, const QString &connection)
    {
        ReplaceJournal::Record made;
        made.id = id;
        made.connectionId = connection;
        made.server = QStringLiteral("sftp://ada@example.org:22");
        made.method = ReplaceJournal::Method::inPlace;
        made.step = ReplaceJournal::Step::writing;
        // A raw byte, a space, a quote and a percent sign: all must come back as they were.
        made.target = QStringLiteral("/photos/dir") + NativePath::decode("\xFE") + QStringLiteral(" \"50%\"");
        made.isDirectory = true;
        made.keptFolder = QStringLiteral("/photos/.corvanthel-replaced-") + newId();
        made.kept = {{made.target + QStringLiteral("/a.txt"), made.keptFolder + QStringLiteral("/a.txt")}};
        made.addedFiles = {made.target + QStringLiteral("/new.txt")};
        made.addedFolders = {made.target + QStringLiteral("/sub")};
        made.oldFiles = {made.target + QStringLiteral("/old.txt")};
        made.oldFolders = {made.target + QStringLiteral("/gone")};
        made.oldVersions = {{made.target + QStringLiteral("/a.txt"), QStringLiteral("file 3 \"e1\"")}};
        made.newVersions = {{made.target + QStringLiteral("/a.txt"), QStringLiteral("file 4 \"e2\"")}};
        made.oldTree = {{made.target, QStringLiteral("folder")}, {made.target + QStringLiteral("/a.txt"), QStringLiteral("file 3 \"e1\"")}};
        made.staged = QStringLiteral("/photos/.corvanthel-upload-") + id;
        made.stagedTree = {{made.staged, QStringLiteral("folder")}, {made.staged + QStringLiteral("/a.txt"), QStringLiteral("file 4 \"e2\"")}};
        made.sentFiles = {made.staged + QStringLiteral("/a.txt")};
        made.sentFolders = {made.staged, made.staged + QStringLiteral("/sub")};
        made.placedVersions = {{made.target + QStringLiteral("/a.txt"), QStringLiteral("file 4 version e3")}};
        made.probe = QStringLiteral("/photos/.corvanthel-probe-") + id;
        made.keepsOld = true;
        return made;
    }

    // A folder as a server holds it: every path with its contents ("/" ends a folder).
    static QMap<QString, QByteArray> treeOf(const QString &root)
    {
        QMap<QString, QByteArray> tree;
        QDirIterator walk(root, QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot, QDirIterator::Subdirectories);
        while (walk.hasNext()) {
            const QString path = walk.next();
            const QString relative = path.mid(root.size());
            if (walk.fileInfo().isDir()) {
                tree.insert(relative + u'/', QByteArray());
            } else {
                QFile file(path);
                file.open(QIODevice::ReadOnly);
                tree.insert(relative, file.readAll());
            }
        }
        return tree;
    }

    static void makeFile(const QString &path, const QByteArray &contents)
    {
        QDir().mkpath(QFileInfo(path).path());
        writeFile(path, contents);
    }

    // A local folder as the server of a connection.
    static std::shared_ptr<NamedFolderBackend> serverIn(const QString &root)
    {
        auto backend = std::make_shared<NamedFolderBackend>(root, RemoteCapability::s3Session | RemoteCapability::rename);
        backend->identity = QStringLiteral("sftp://ada@example.org:22");
        return backend;
    }

    // A record of a replace of target cut while writing its new item, on that server.
    static ReplaceJournal::Record cutWhileWriting(const NamedFolderBackend &backend, const QString &target)
    {
        ReplaceJournal::Record cut;
        cut.id = newId();
        cut.connectionId = backend.connectionId();
        cut.server = backend.identity;
        cut.target = target;
        cut.staged = PathText::child(PathText::parent(target), QStringLiteral(".corvanthel-upload-") + cut.id);
        return cut;
    }

    // The server of the hand-edited records below: an item, its siblings,
    // a folder at the root, and the hidden names of a replace cut in its swap.
    struct Scene
    {
        QTemporaryDir root;
        std::shared_ptr<NamedFolderBackend> backend;
        QString staged;
        QString aside;
        ReplaceJournal::Record record;

        Scene()
        {
            backend = std::make_shared<NamedFolderBackend>(root.path(), RemoteCapability::s3Session | RemoteCapability::rename);
            backend->identity = QStringLiteral("sftp://ada@example.org:22");
            staged = QStringLiteral("/f/.corvanthel-upload-") + newId();
            aside = QStringLiteral("/f/.corvanthel-replaced-") + newId();
            makeFile(root.filePath(QStringLiteral("f/victim/keep.txt")), "sibling");
            makeFile(root.filePath(QStringLiteral("victim/keep.txt")), "at the root");
            makeFile(root.path() + aside + QStringLiteral("/a.txt"), "old");
            makeFile(root.path() + staged + QStringLiteral("/a.txt"), "new");
            record.id = newId();
            record.connectionId = backend->connectionId();
            record.server = backend->identity;
            record.method = ReplaceJournal::Method::beside;
            record.step = ReplaceJournal::Step::writing;
            record.target = QStringLiteral("/f/item");
            record.isDirectory = true;
            record.staged = staged;
            record.aside = aside;
        }
    };

private Q_SLOTS:
    void init() { QDir(ReplaceJournal::folder()).removeRecursively(); }

    void aRecordReadsBackAsItWasWritten()
    {
        const ReplaceJournal::Record written = record(newId(), QStringLiteral("conn-a"));
        QCOMPARE(ReplaceJournal::fromJson(ReplaceJournal::toJson(written)), std::optional(written));
        QVERIFY(ReplaceJournal::isSound(written, written.id));

        ReplaceJournal::save(written);
        const ReplaceJournal::Record other = record(newId(), QStringLiteral("conn-b"));
        ReplaceJournal::save(other);
        // A listing reads the headers; a claim the whole record.
        QCOMPARE(ReplaceJournal::pending(QStringLiteral("conn-a")), QList<ReplaceJournal::Record>{headerOf(written)});
        QCOMPARE(ReplaceJournal::claim(written.id).claimed->record, written);
        QFile::remove(ReplaceJournal::folder() + u'/' + written.id + QStringLiteral(".lock"));

        // The next step replaces the record whole.
        ReplaceJournal::Record next = written;
        next.step = ReplaceJournal::Step::removingOld;
        ReplaceJournal::save(next);
        QCOMPARE(ReplaceJournal::pending(QStringLiteral("conn-a")), QList<ReplaceJournal::Record>{headerOf(next)});
        QCOMPARE(ReplaceJournal::pending().size(), 2);

        ReplaceJournal::remove(written.id);
        QStringList unreadable;
        QCOMPARE(ReplaceJournal::pending(QStringLiteral("conn-a"), &unreadable), QList<ReplaceJournal::Record>());
        QVERIFY(unreadable.isEmpty());
        QCOMPARE(ReplaceJournal::pending(QStringLiteral("conn-b")).size(), 1);
        // Nothing half written stays beside the records.
        QCOMPARE(QDir(ReplaceJournal::folder()).entryList(QDir::Files | QDir::Hidden),
                 QStringList{other.id + QStringLiteral(".json")});
    }

    // Equal versions prove an entry unchanged only where any write would
    // have moved them; across dialects of one server's tools they are
    // compared in what both give, and never said to differ where they don't.
    void aVersionProvesOnlyWhatItCanTell_data()
    {
        using StagedReplace::Doubt;
        using StagedReplace::Proof;
        QTest::addColumn<QString>("noted");
        QTest::addColumn<QString>("listed");
        QTest::addColumn<Proof>("proof");
        QTest::addColumn<Doubt>("doubt");
        const QString gnu = QStringLiteral("file 3 version inode 5 modified 2026-12-12 12:51:07.123456789 +0100");
        const QString bsd = QStringLiteral("file 3 version inode 5 modified Dec 12 12:51:07 2026");
        const QString minute = QStringLiteral("file 3 version inode 5 modified Dec 12 12:51");
        const QString fine = QStringLiteral(" changed 1797076267.123456789");
        const QString whole = QStringLiteral(" changed 1797076267.000000000");
        const auto row = [](const char *tag, const QString &noted, const QString &listed, Proof proof, Doubt doubt = Doubt::none) {
            QTest::newRow(tag) << noted << listed << proof << doubt;
        };
        row("gnu with its change time", gnu + fine, gnu + fine, Proof::same);
        row("gnu, the time put back", gnu + fine, gnu + " changed 1797076268.5", Proof::changed);
        row("bsd with its change time", bsd + fine, bsd + fine, Proof::same);
        row("bsd, change times in whole seconds", bsd + whole, bsd + whole, Proof::cantTell, Doubt::toTheSecond);
        row("bsd without change times", bsd, bsd, Proof::cantTell, Doubt::toTheSecond);
        row("to the minute", minute, minute, Proof::cantTell, Doubt::toTheMinute);
        row("to the minute, marked", minute + " (to the minute)", minute + " (to the minute)", Proof::cantTell, Doubt::toTheMinute);
        row("another size", gnu + fine, QString(gnu + fine).replace(QStringLiteral("file 3"), QStringLiteral("file 4")), Proof::changed);
        row("another inode", gnu + fine, QString(gnu + fine).replace(QStringLiteral("inode 5"), QStringLiteral("inode 6")), Proof::changed);
        row("another kind", gnu + fine, QString(gnu + fine).replace(QStringLiteral("file"), QStringLiteral("folder")), Proof::changed);
        // A full time without a change time, as an earlier release noted it:
        // a writer may have put the time back.
        row("gnu without change time", gnu, gnu, Proof::cantTell, Doubt::noChangeTime);
        row("noted without change time, listed with it", gnu, gnu + fine, Proof::cantTell, Doubt::notedTooLittle);
        // The server's tools changed between two logins.
        row("gnu, then bsd", gnu + fine, bsd + fine, Proof::same);
        row("bsd, then gnu", bsd + fine, gnu + fine, Proof::same);
        row("gnu, then ls alone", gnu + fine, minute, Proof::cantTell, Doubt::precisionChanged);
        row("gnu, then bsd without change time", gnu + fine, bsd, Proof::cantTell, Doubt::precisionChanged);
        row("ls alone, then gnu", minute + " (to the minute)", gnu + fine, Proof::cantTell, Doubt::precisionChanged);
        row("gnu, then bsd, another second", gnu + fine, QString(bsd).replace(QStringLiteral(":07"), QStringLiteral(":08")),
            Proof::changed);
        row("ls alone, then gnu, another minute", QString(minute).replace(QStringLiteral(":51"), QStringLiteral(":52")), gnu,
            Proof::changed);
        row("ls alone, then gnu, another day", QString(minute).replace(QStringLiteral("12 12"), QStringLiteral("2 12")), gnu,
            Proof::changed);
        row("a year for an older entry, then gnu", QStringLiteral("file 3 version inode 5 modified Dec 12 2026"), gnu + fine,
            Proof::cantTell, Doubt::precisionChanged);
        // The server's zone changed between two logins: the same instant,
        // printed at another offset, is the same time; the same printed
        // time at another offset is another.
        const QString utc = QStringLiteral("file 3 version inode 5 modified 2026-12-12 11:51:07.123456789 +0000");
        const QString east = QStringLiteral("file 3 version inode 5 modified 2026-12-12 17:21:07.123456789 +0530");
        row("gnu, then another zone", gnu + fine, utc + fine, Proof::same);
        row("gnu, then a zone across midnight", utc + fine,
            QStringLiteral("file 3 version inode 5 modified 2026-12-11 23:51:07.123456789 -1200") + fine, Proof::same);
        row("gnu, then another zone without change times", gnu, east, Proof::cantTell, Doubt::noChangeTime);
        row("gnu, then the same clock in another zone", gnu + fine,
            QString(gnu).replace(QStringLiteral("+0100"), QStringLiteral("+0000")) + fine, Proof::changed);
        row("gnu, then another zone, another fraction", gnu + fine,
            QString(utc).replace(QStringLiteral(".123456789"), QStringLiteral(".123456788")) + fine, Proof::changed);
        // Times printed without their zone, the same instant in another
        // zone: a change time that tells decides; without one, a rewrite
        // can't be told from the zone. Apart by what no zone puts between
        // them, they were rewritten.
        const QString bsdWest = QStringLiteral("file 3 version inode 5 modified Dec 12 05:21:07 2026");
        const QString minuteEast = QStringLiteral("file 3 version inode 5 modified Dec 13 02:51");
        row("bsd, then another zone", bsd + fine, bsdWest + fine, Proof::same);
        row("bsd in whole seconds, then another zone", bsd + whole, bsdWest + whole, Proof::cantTell, Doubt::toTheSecond);
        row("bsd, then another zone, rewritten", bsd + whole, bsdWest + " changed 1797076290.000000000", Proof::changed);
        row("bsd, then a time no zone gives", bsd + whole, QString(bsd).replace(QStringLiteral(":07"), QStringLiteral(":08")) + whole,
            Proof::changed);
        row("to the minute, then another zone", minute, minuteEast, Proof::cantTell, Doubt::noZone);
        row("to the minute, then a zone across the year", QStringLiteral("file 3 version inode 5 modified Dec 31 20:00"),
            QStringLiteral("file 3 version inode 5 modified Jan  1 09:45"), Proof::cantTell, Doubt::noZone);
        row("to the minute, then a time no zone gives", minute, QString(minute).replace(QStringLiteral(":51"), QStringLiteral(":58")),
            Proof::changed);
        row("to the minute, then further than any zone", minute, QStringLiteral("file 3 version inode 5 modified Dec 14 12:51"),
            Proof::changed);
        row("to the day, then another zone", QStringLiteral("file 3 version inode 5 modified Dec 12 2019"),
            QStringLiteral("file 3 version inode 5 modified Dec 11 2019"), Proof::cantTell, Doubt::noZone);
        // Noted again once the replace moved it aside, where what was noted
        // before proved nothing: it names the entry, and proves no more.
        row("set aside", bsd + whole + " (noted once set aside)", bsd + whole, Proof::cantTell, Doubt::toTheSecond);
        row("set aside, then rewritten", bsd + whole + " (noted once set aside)", bsd + " changed 1797076269.000000000",
            Proof::changed);
        // This computer's own reads, to the nanosecond.
        row("local", "file 3 version inode 5 modified 1797076267.5 changed 1797076267.7",
            "file 3 version inode 5 modified 1797076267.5 changed 1797076267.7", Proof::same);
        row("local, the time put back", "file 3 version inode 5 modified 1797076267.5 changed 1797076267.7",
            "file 3 version inode 5 modified 1797076267.5 changed 1797076269.1", Proof::changed);
        // A local replace's versions, as a volume's change times tell them.
        const QString local = QStringLiteral("100000 2049:5 3 1797076267.5 1797076267.7");
        row("a local file", local, local, Proof::same);
        row("a local file on a volume of whole seconds", local + " (volume times to the second)",
            local + " (volume times to the second)", Proof::cantTell, Doubt::volumeToTheSecond);
        row("a local file on a volume of unkept times", local + " (volume times unkept)", local + " (volume times unkept)",
            Proof::cantTell, Doubt::volumeTimesUnkept);
        row("a local file on a volume of whole seconds, rewritten", local + " (volume times to the second)",
            QString(local).replace(QStringLiteral(".7"), QStringLiteral(".9")) + " (volume times to the second)", Proof::changed);
        // Drive: a revision and a checksum move with every write; a Google Doc has neither.
        row("drive file", "file 3 version id A revision r1 md5 x", "file 3 version id A revision r1 md5 x", Proof::same);
        row("drive file rewritten", "file 3 version id A revision r1 md5 x", "file 3 version id A revision r2 md5 x",
            Proof::changed);
        row("google doc", "file 0 version id D changed 2026-12-12T12:51:07.123Z",
            "file 0 version id D changed 2026-12-12T12:51:07.123Z", Proof::cantTell, Doubt::noChecksum);
        row("drive file by its id alone", "file 3 version id A", "file 3 version id A revision r1 md5 x", Proof::cantTell,
            Doubt::notedTooLittle);
        row("s3", "file 3 version \"e1\"", "file 3 version \"e1\"", Proof::same);
        row("s3 rewritten", "file 3 version \"e1\"", "file 3 version \"e2\"", Proof::changed);
    }
    void aVersionProvesOnlyWhatItCanTell()
    {
        QFETCH(QString, noted);
        QFETCH(QString, listed);
        const StagedReplace::Reading reading = StagedReplace::compare(noted, listed);
        QTEST(reading.proof, "proof");
        QTEST(reading.doubt, "doubt");
        // A local replace's version is of no server's entry.
        if (!listed.startsWith(QLatin1String("file ")) && !listed.startsWith(QLatin1String("folder ")))
            return;
        // Whatever it can't prove, a change or a doubt, is never the same
        // item read as another: only a real difference is.
        RemoteFileItem item;
        item.isDirectory = listed.startsWith(QLatin1String("folder"));
        item.size = listed.section(u' ', 1, 1).toLongLong();
        item.version = listed.section(QLatin1String(" version "), 1);
        QCOMPARE(StagedReplace::versionOf(item), listed);
        QCOMPARE(StagedReplace::readsAs(item, noted), reading.proof == StagedReplace::Proof::same);
        if (reading.proof != StagedReplace::Proof::changed)
            QVERIFY(StagedReplace::isSameItem(item, noted));
    }

    // A local version of a volume with coarse times, judged by when the
    // reading the user answered on began: an entry last changed before that
    // second (FAT: two seconds before, as its times are rounded down to two)
    // reads as the same as long as it reads so; one of that second or later
    // can't be told from a rewrite in it. What keeps no change time of its
    // own every write moves never reads as the same.
    void aCoarseVersionIsJudgedByWhenItsReadingBegan_data()
    {
        using StagedReplace::Doubt;
        using StagedReplace::Proof;
        QTest::addColumn<QString>("noted");
        QTest::addColumn<qint64>("readAt");
        QTest::addColumn<QString>("listed");
        QTest::addColumn<Proof>("proof");
        QTest::addColumn<Doubt>("doubt");
        const QString seconds = QStringLiteral("100000 2049:5 3 1797076266.0 1797076267.0 (volume times to the second)");
        const QString rewritten = QStringLiteral("100000 2049:5 3 1797076266.0 1797076268.0 (volume times to the second)");
        const QString fat = QStringLiteral("100000 2049:5 3 1797076266.0 1797076266.0 (volume modification times only)");
        const QString fatRewritten = QStringLiteral("100000 2049:5 3 1797076268.0 1797076268.0 (volume modification times only)");
        const QString fine = QStringLiteral("100000 2049:5 3 1797076266.5 1797076267.7");
        const QString unkept = QStringLiteral("100000 2049:5 3 1797076266.0 1797076267.0 (volume times unkept)");
        const auto row = [](const char *tag, const QString &noted, qint64 readAt, const QString &listed, Proof proof,
                            Doubt doubt = Doubt::none) { QTest::newRow(tag) << noted << readAt << listed << proof << doubt; };
        row("to the second, changed the second before the reading", seconds, 1797076268, seconds, Proof::same);
        row("to the second, changed long before", seconds, 1897076268, seconds, Proof::same);
        row("to the second, changed in the reading's second", seconds, 1797076267, seconds, Proof::cantTell,
            Doubt::volumeToTheSecond);
        row("to the second, changed after the reading began", seconds, 1797076266, seconds, Proof::cantTell,
            Doubt::volumeToTheSecond);
        row("to the second, rewritten after the reading", seconds, 1797076268, rewritten, Proof::changed);
        row("to the second, rewritten in the reading's second", seconds, 1797076267, rewritten, Proof::changed);
        row("to the second, another size", seconds, 1797076268, QString(seconds).replace(QStringLiteral(":5 3 "), QStringLiteral(":5 4 ")),
            Proof::changed);
        row("fat, changed two seconds before the reading", fat, 1797076268, fat, Proof::same);
        // A write at 1797076267.9 is stamped 1797076266 on FAT.
        row("fat, changed the second before the reading", fat, 1797076267, fat, Proof::cantTell, Doubt::volumeModifiedOnly);
        row("fat, changed in the reading's second", fat, 1797076266, fat, Proof::cantTell, Doubt::volumeModifiedOnly);
        row("fat, rewritten after the reading", fat, 1797076268, fatRewritten, Proof::changed);
        row("unkept times, long before", unkept, 1897076268, unkept, Proof::cantTell, Doubt::volumeTimesUnkept);
        row("fine times", fine, 1797076267, fine, Proof::same);
    }
    void aCoarseVersionIsJudgedByWhenItsReadingBegan()
    {
        QFETCH(QString, noted);
        QFETCH(qint64, readAt);
        QFETCH(QString, listed);
        ReplaceSteps::ItemShape tree;
        tree.versions.insert(QStringLiteral("in/it"), noted);
        const LocalReplace::Answered answered = LocalReplace::judged(LocalReplace::Answered{noted, tree, readAt});
        // A file's own version and a folder's entries alike.
        QCOMPARE(answered.tree->versions.value(QStringLiteral("in/it")), answered.version);
        const StagedReplace::Reading reading = StagedReplace::compare(answered.version, listed);
        QTEST(reading.proof, "proof");
        QTEST(reading.doubt, "doubt");
        // An answer whose reading's start isn't known proves no more than its marks.
        QCOMPARE(LocalReplace::judged(LocalReplace::Answered{noted, tree, std::nullopt}),
                 (LocalReplace::Answered{noted, tree, std::nullopt}));
    }

    void aDamagedRecordIsLeftAloneAndTheOthersRead_data()
    {
        QTest::addColumn<QByteArray>("contents");
        QTest::newRow("cut short") << QByteArray("{\"id\":\"x\",\"connection\":\"conn-a\",\"meth");
        QTest::newRow("unknown step") << QByteArray(
            "{\"id\":\"x\",\"connection\":\"conn-a\",\"method\":\"beside\",\"step\":\"flying\",\"target\":\"/a\"}");
        QTest::newRow("no target") << QByteArray("{\"id\":\"x\",\"connection\":\"conn-a\",\"method\":\"beside\",\"step\":\"writing\"}");
        QTest::newRow("not an object") << QByteArray("[1,2]");
    }
    void aDamagedRecordIsLeftAloneAndTheOthersRead()
    {
        QFETCH(QByteArray, contents);
        const ReplaceJournal::Record good = record(newId(), QStringLiteral("conn-a"));
        ReplaceJournal::save(good);
        QFile damaged(ReplaceJournal::recordFile(newId()));
        QVERIFY(damaged.open(QIODevice::WriteOnly));
        damaged.write(contents);
        damaged.close();
        QStringList unreadable;
        QCOMPARE(ReplaceJournal::pending(QStringLiteral("conn-a"), &unreadable), QList<ReplaceJournal::Record>{headerOf(good)});
        QVERIFY(damaged.exists());
        QCOMPARE(unreadable, QStringList{damaged.fileName()});
    }

    // A record of an earlier version names no server: it meant the connection's.
    void aRecordWithoutItsServerIsOfTheConnectionsServer()
    {
        const QByteArray earlier = "{\"id\":\"x\",\"connection\":\"" + QByteArray(FolderBackend::defaultConnectionId)
            + "\",\"method\":\"beside\",\"step\":\"writing\",\"target\":\"/a/b\",\"staged\":\"/a/.corvanthel-upload-x\"}";
        const std::optional<ReplaceJournal::Record> read = ReplaceJournal::fromJson(earlier);
        QVERIFY(read);
        QVERIFY(read->server.isEmpty());
        QTemporaryDir root;
        FolderBackend backend(root.path());
        QVERIFY(ReplaceRecovery::isOfServer(*read, backend));
        ReplaceJournal::Record elsewhere = *read;
        elsewhere.server = QStringLiteral("somewhere else");
        QVERIFY(!ReplaceRecovery::isOfServer(elsewhere, backend));
        // Nothing says another connection's is of the same server.
        FolderBackend another(root.path(), RemoteCapability::s3Session, newId());
        QVERIFY(!ReplaceRecovery::isOfServer(*read, another));
    }

    // The lock of a record is the process's while its replace runs; a
    // recovery takes it only once it is free, and with it the record as the
    // disk holds it then.
    void aRecordIsTakenOnlyOnceItsOwnerLetsGo()
    {
        ReplaceJournal::Record written = record(newId(), QStringLiteral("conn-a"));
        ReplaceJournal::Owner owner = ReplaceJournal::own(written.id);
        ReplaceJournal::save(written);
        // Even within one process: the lock is the open file's.
        QCOMPARE(ReplaceJournal::claim(written.id).outcome, ReplaceJournal::ClaimOutcome::held);
        written.step = ReplaceJournal::Step::removingOld;
        ReplaceJournal::save(written);
        owner.reset();

        auto [outcome, claimed, detail] = ReplaceJournal::claim(written.id);
        QCOMPARE(outcome, ReplaceJournal::ClaimOutcome::claimed);
        QCOMPARE(claimed->record, written);
        QCOMPARE(ReplaceJournal::claim(written.id).outcome, ReplaceJournal::ClaimOutcome::held);
        ReplaceJournal::finish(claimed->owner);
        claimed.reset();
        QCOMPARE(ReplaceJournal::claim(written.id).outcome, ReplaceJournal::ClaimOutcome::gone);
        // Neither the record nor its lock stays.
        QCOMPARE(QDir(ReplaceJournal::folder()).entryList(QDir::Files | QDir::Hidden), QStringList());
    }

    // A program the process starts (ssh, scp) never inherits a record's
    // lock: one that outlives the process would keep the record owned by
    // nobody alive.
    void aChildProcessNeverHoldsARecord()
    {
        const ReplaceJournal::Owner owner = ReplaceJournal::own(QStringLiteral("held"));
        QProcess child;
        child.start(QStringLiteral("sh"), {QStringLiteral("-c"), QStringLiteral("ls -l /proc/$$/fd")});
        QVERIFY(child.waitForFinished());
        const QByteArray open = child.readAllStandardOutput();
        QVERIFY2(!open.contains("held.lock"), open.constData());
    }

    // A child forked while a record was owned shares its lock's open file
    // until it starts its program, which on a busy machine can be long after
    // the replace let go: a recovery then must not find the record held.
    void aRecordLetGoOfIsFreeWhileAChildForkedMeanwhileStillStarts()
    {
        ReplaceJournal::Record written = record(newId(), QStringLiteral("conn-a"));
        ReplaceJournal::Owner owner = ReplaceJournal::own(written.id);
        ReplaceJournal::save(written);
        int gate[2];
        QCOMPARE(::pipe(gate), 0);
        const pid_t child = ::fork();
        QVERIFY(child >= 0);
        if (child == 0) {
            // Between fork and exec: every descriptor of the parent still open here.
            ::close(gate[1]);
            char byte;
            while (::read(gate[0], &byte, 1) < 0 && errno == EINTR) {
            }
            ::_exit(0);
        }
        ::close(gate[0]);
        const auto reap = qScopeGuard([&] {
            ::close(gate[1]);
            ::waitpid(child, nullptr, 0);
        });
        owner.reset();
        auto [outcome, claimed, detail] = ReplaceJournal::claim(written.id);
        QCOMPARE(outcome, ReplaceJournal::ClaimOutcome::claimed);
        QCOMPARE(claimed->record, written);
        ReplaceJournal::finish(claimed->owner);
    }

    // A record nobody can read is kept, and the user hears of it once, by its file.
    void aDamagedRecordIsToldOfOnce()
    {
        ScriptedAlertPresenter alerts;
        QDir().mkpath(ReplaceJournal::folder());
        const QString path = ReplaceJournal::recordFile(newId());
        QFile damaged(path);
        QVERIFY(damaged.open(QIODevice::WriteOnly));
        damaged.write("{\"id\":\"x\",\"conn");
        damaged.close();
        QTemporaryDir root;
        auto backend = std::make_shared<FolderBackend>(root.path());
        QVERIFY(QCoro::waitFor(ReplaceRecovery::recover(backend)));
        QTRY_COMPARE(alerts.alerts.size(), 1);
        QVERIFY2(alerts.alerts.first().informativeText.contains(QStringLiteral("“") + path + QStringLiteral("”")),
                 qPrintable(alerts.alerts.first().informativeText));
        QVERIFY(QCoro::waitFor(ReplaceRecovery::recover(backend)));
        QTest::qWait(100);
        QCOMPARE(alerts.alerts.size(), 1);
        QVERIFY(QFile::exists(path));
    }

    // A local record that doesn't prove itself is told of once, ever (its
    // notes keep that it was), by what of it can be read: which hidden
    // names it may have left, and in which folder.
    void aDamagedLocalRecordTellsWhatItMayHaveLeftOnce_data()
    {
        QTest::addColumn<bool>("parses");
        QTest::newRow("cut short") << false;
        QTest::newRow("an item named outside its folder") << true;
    }
    void aDamagedLocalRecordTellsWhatItMayHaveLeftOnce()
    {
        QFETCH(bool, parses);
        QDir().mkpath(ReplaceJournal::folder());
        const QString uuid = newId().toUpper();
        LocalReplaceRecord damaged;
        damaged.id = newId();
        damaged.folder.path = QStringLiteral("/home/Ada/Documents");
        LocalReplaceRecord::Item item;
        item.name = QStringLiteral("../B");
        item.staged = QStringLiteral(".corvanthel-tmp-") + uuid;
        item.aside = QStringLiteral(".corvanthel-old-") + uuid;
        damaged.items.append(item);
        const QString file = LocalReplaceRecord::recordFile(damaged.id);
        writeFile(file, parses ? damaged.toJson() : damaged.toJson().left(20));

        ScriptedAlertPresenter alerts;
        QCoro::waitFor(ReplaceRecovery::settleLocal());
        QTRY_COMPARE(alerts.messageTexts(), QStringList{QStringLiteral("A Record of an Interrupted Replace Can’t Be Read")});
        const QString left = parses ? QStringLiteral("the hidden items “.corvanthel-old-") + uuid + QStringLiteral("”, “.corvanthel-tmp-")
                + uuid + QStringLiteral("” in “/home/Ada/Documents”")
                                    : QStringLiteral("hidden items whose names begin with “.corvanthel-tmp-” or “.corvanthel-old-”, or "
                                                     "end in “.download” in the folder it was replacing items in");
        QCOMPARE(alerts.alerts.first().informativeText,
                 QStringLiteral("The record “") + file
                     + QStringLiteral("” of an interrupted replace of local items can’t be read, so that replace can’t be "
                                      "finished. It may have left ")
                     + left
                     + QStringLiteral(": a new copy, or what is left of an old version.\n\nThe record is kept. Show hidden "
                                      "files in that folder to look at them, then remove the record."));
        QVERIFY(LocalReplaceRecord::isToldUnreadable(damaged.id));
        QCoro::waitFor(ReplaceRecovery::settleLocal());
        QTest::qWait(0);
        QCOMPARE(alerts.alerts.size(), 1);
        QVERIFY(QFile::exists(file));
    }

    // What the text of a local record whose folder isn't found says each
    // hidden name holds follows the step the record reached: until its copy
    // is noted whole the item is as it was; after, the swap may have come.
    void aLocalRecordTellsWhatEachHiddenNameHolds_data()
    {
        QTest::addColumn<QStringList>("cut");
        QTest::addColumn<QStringList>("whole");
        QTest::addColumn<QString>("told");
        const QString cutOne = QStringLiteral(" wasn’t replaced: it is as it was under its own name, and the hidden name "
                                              "“.corvanthel-tmp-B” holds what was copied of it, if anything, which goes at a "
                                              "start of the program that finds the folder.");
        // A record of an earlier version, which doesn't note whether the swap came.
        const QString wholeOne = QStringLiteral(" had been copied whole and was being put in place: the hidden names "
                                                "“.corvanthel-old-A”, “.corvanthel-tmp-A” hold what may be left of the old one, "
                                                "or the new one where the cut came before it took the name; the replace will "
                                                "be finished at a start of the program that finds the folder.");
        QTest::newRow("cut while its copy was written") << QStringList{QStringLiteral("B")} << QStringList()
                                                        << QStringLiteral("“B”") + cutOne;
        QTest::newRow("copied whole") << QStringList() << QStringList{QStringLiteral("A")} << QStringLiteral("“A”") + wholeOne;
        QTest::newRow("one of each") << QStringList{QStringLiteral("B")} << QStringList{QStringLiteral("A")}
                                     << QStringLiteral("“B”") + cutOne + QStringLiteral(" “A”") + wholeOne;
        QStringList many;
        for (int i = 0; i < 10; ++i)
            many.append(QStringLiteral("C%1").arg(i));
        QTest::newRow("ten cut") << many << QStringList()
                                 << QStringLiteral("“C0”, “C1”, “C2”, “C3”, “C4”, “C5”, “C6”, “C7” and 2 more weren’t replaced: "
                                                   "each is as it was under its own name, and the hidden names "
                                                   "“.corvanthel-tmp-C0”, “.corvanthel-tmp-C1”, “.corvanthel-tmp-C2”, "
                                                   "“.corvanthel-tmp-C3”, “.corvanthel-tmp-C4”, “.corvanthel-tmp-C5”, "
                                                   "“.corvanthel-tmp-C6”, “.corvanthel-tmp-C7” and 2 more hold what was copied "
                                                   "of them, if anything, which goes at a start of the program that finds the "
                                                   "folder.");
    }
    void aLocalRecordTellsWhatEachHiddenNameHolds()
    {
        QFETCH(QStringList, cut);
        QFETCH(QStringList, whole);
        QFETCH(QString, told);
        LocalReplaceRecord record;
        record.folder.path = QStringLiteral("/home/Ada/Documents");
        QStringList names;
        for (const QStringList *step : {&cut, &whole}) {
            for (const QString &name : *step) {
                LocalReplaceRecord::Item item;
                item.name = name;
                item.staged = QStringLiteral(".corvanthel-tmp-") + name;
                item.aside = QStringLiteral(".corvanthel-old-") + name;
                if (step == &whole)
                    item.newIdentity = QStringLiteral("40000 1:2");
                record.items.append(item);
                names.append(name);
            }
        }
        QCOMPARE(LocalReplace::FolderNotFound::notFoundText(record),
                 QStringLiteral("A replace of ") + ReplaceSteps::namesText(names)
                     + QStringLiteral(" in “/home/Ada/Documents” was interrupted, and that folder isn’t there now: its volume "
                                      "isn’t mounted, or it was moved, renamed or deleted. ")
                     + told + QStringLiteral(" Until then, show hidden files in that folder to see them."));
    }

    // A local paste refused names the items the user pasted: of a record
    // still running, those it shares with the paste; of a record that can't
    // be written, every one, since none was replaced.
    void aLocalRefusalNamesThePastedItems()
    {
        QTemporaryDir work;
        const QString folder = work.path();
        const auto planned = [&folder](const QStringList &names) {
            QList<LocalReplace::Command::Planned> items;
            for (const QString &name : names) {
                makeFile(folder + u'/' + name, "old");
                items.append({folder + u'/' + name, folder + QStringLiteral("/.corvanthel-tmp-") + newId().toUpper(), std::nullopt});
            }
            return items;
        };
        const auto refusal = [](const QList<LocalReplace::Command::Planned> &items) {
            try {
                LocalReplace::Command::begin(items);
            } catch (const FileOperationError &error) {
                return error.userMessage();
            }
            return QString();
        };
        const std::shared_ptr<LocalReplace::Command> running = LocalReplace::Command::begin(planned({QStringLiteral("A"), QStringLiteral("B")}));
        QCOMPARE(refusal(planned({QStringLiteral("B")})),
                 QStringLiteral("“B” can’t be replaced now: an earlier replace of it is still running, in this window or "
                                "another one. Try again once it has ended."));
        running->end();

        ReplaceJournal::failWritesAfter(0);
        const auto writeAgain = qScopeGuard([] { ReplaceJournal::failWritesAfter(std::nullopt); });
        QCOMPARE(refusal(planned({QStringLiteral("A"), QStringLiteral("B"), QStringLiteral("C")})),
                 QStringLiteral("“A”, “B”, “C” in “") + folder + QStringLiteral("” weren’t replaced: their record couldn’t be written in “")
                     + ReplaceJournal::folder() + QStringLiteral("” (Read-only file system). They are unchanged."));
    }

    // A record that cannot be settled now: the recovery tells once, and a
    // command on its item stops, naming the item; a plain upload's
    // temporary copy is never called a replace.
    void aRecordThatCannotBeSettledYetIsToldOf_data()
    {
        QTest::addColumn<bool>("upload");
        QTest::addColumn<QString>("title");
        QTest::addColumn<QString>("told");
        QTest::addColumn<QString>("earlier");
        QTest::newRow("replace") << false << QStringLiteral("Couldn't Finish Replacing “item”")
                                 << QStringLiteral("“item” in “/f” was being replaced when it was interrupted, and it "
                                                   "couldn’t be put in order yet: Permission denied: /f\n\nIt will be put "
                                                   "in order once that no longer stands in the way; the program tries "
                                                   "again each time it connects.")
                                 << QStringLiteral("an earlier replace of “item” in “/f”");
        QTest::newRow("upload") << true << QStringLiteral("Couldn't Remove a Partial Upload of “item”")
                                << QStringLiteral("What arrived of “item” in “/f” before its upload stopped couldn’t be "
                                                  "removed yet: Permission denied: /f\n\nIt will be removed once that "
                                                  "no longer stands in the way; the program tries again each time it "
                                                  "connects.")
                                << QStringLiteral("an earlier upload of “item” in “/f”");
    }
    void aRecordThatCannotBeSettledYetIsToldOf()
    {
        QFETCH(bool, upload);
        QFETCH(QString, title);
        QFETCH(QString, told);
        QFETCH(QString, earlier);
        ScriptedAlertPresenter alerts;
        QTemporaryDir root;
        QVERIFY(QDir().mkpath(root.filePath(QStringLiteral("f/item"))));
        auto backend = std::make_shared<FolderBackend>(root.path(), RemoteCapability::s3Session | RemoteCapability::rename,
                                                       QStringLiteral("conn-told"));
        ReplaceJournal::Record pending;
        pending.id = newId();
        pending.connectionId = backend->connectionId();
        pending.target = QStringLiteral("/f/item");
        pending.staged = QStringLiteral("/f/.corvanthel-upload-") + newId();
        if (!upload)
            pending.aside = QStringLiteral("/f/.corvanthel-replaced-") + newId();
        ReplaceJournal::save(pending);
        backend->failPaths.insert(QStringLiteral("/f"));

        QVERIFY(!QCoro::waitFor(ReplaceRecovery::recover(backend)));
        QTRY_COMPARE(alerts.alerts.size(), 1);
        QCOMPARE(alerts.alerts.first().messageText, title);
        QCOMPARE(alerts.alerts.first().informativeText, told);

        // A delete of the folder holding it stops, and says why.
        RemoteFileService engine(backend, PanePosition::single);
        RemoteFileItem folder;
        folder.path = QStringLiteral("/f");
        folder.name = QStringLiteral("f");
        folder.isDirectory = true;
        std::optional<TaskFailure> refused = taskFailure(engine.deleteItems({folder}));
        QVERIFY(refused);
        QCOMPARE(refused->message,
                 QStringLiteral("“f” can’t be changed yet: ") + earlier
                     + QStringLiteral(" stopped part-way and couldn’t be put in order now: Permission denied: /f. It "
                                      "will be put in order once that no longer stands in the way; the program tries "
                                      "again each time it connects."));
        QVERIFY(QFileInfo::exists(root.filePath(QStringLiteral("f/item"))));

        // While a live process holds it, nothing waits on it and nothing touches it.
        backend->failPaths.clear();
        {
            const ReplaceJournal::Owner running = ReplaceJournal::own(pending.id);
            refused = taskFailure(engine.deleteItems({folder}));
            QVERIFY(refused);
            QCOMPARE(refused->message, QStringLiteral("“f” can’t be changed now: ") + earlier
                                                      + QStringLiteral(" is still running, in this window or another "
                                                                       "one. Try again once it has ended."));
        }
        QVERIFY(QFileInfo::exists(root.filePath(QStringLiteral("f/item"))));
        QCOMPARE(QCoro::waitFor(engine.deleteItems({folder})), 1);
        QVERIFY(!QFileInfo::exists(root.filePath(QStringLiteral("f"))));
        QVERIFY(ReplaceJournal::pending(backend->connectionId()).isEmpty());
        QCOMPARE(alerts.alerts.size(), 1);
    }

    // A folder that stops taking writes part-way: the next step is refused,
    // and a finished record that cannot be removed is marked finished in
    // place, never left a step behind what the server holds.
    void aRecordInAFolderThatTurnedReadOnly()
    {
        ReplaceJournal::Record written = record(newId(), QStringLiteral("conn-a"));
        const ReplaceJournal::Owner owner = ReplaceJournal::own(written.id);
        ReplaceJournal::save(written);
        const QByteArray folder = QFile::encodeName(ReplaceJournal::folder());
        QVERIFY(::chmod(folder.constData(), 0500) == 0);
        written.step = ReplaceJournal::Step::removingOld;
        bool refused = false;
        try {
            ReplaceJournal::save(written);
        } catch (const ReplaceJournal::WriteError &error) {
            refused = true;
            QVERIFY2(error.userMessage().contains(ReplaceJournal::folder()), qPrintable(error.userMessage()));
        }
        if (!refused) {
            ::chmod(folder.constData(), 0700);
            QSKIP("permissions do not bind the super-user (test_replace_journal_unprivileged runs this)");
        }
        ReplaceJournal::finish(owner);
        QStringList unreadable;
        QCOMPARE(ReplaceJournal::pending(QStringLiteral("conn-a"), &unreadable), QList<ReplaceJournal::Record>());
        QVERIFY(unreadable.isEmpty());
        QVERIFY(::chmod(folder.constData(), 0700) == 0);
        // Removed by the next look once it can be.
        QCOMPARE(ReplaceJournal::pending(QStringLiteral("conn-a")), QList<ReplaceJournal::Record>());
        QVERIFY(!QFile::exists(ReplaceJournal::recordFile(written.id)));
    }

    void aRecordThatCannotBeWrittenStopsTheReplace()
    {
        // The state folder is a file: no record can be made, and the replace must not start.
        QDir().mkpath(QFileInfo(ReplaceJournal::folder()).path());
        QFile blocker(ReplaceJournal::folder());
        QVERIFY(blocker.open(QIODevice::WriteOnly));
        blocker.close();
        bool thrown = false;
        try {
            ReplaceJournal::save(record(newId(), QStringLiteral("conn-a")));
        } catch (const ReplaceJournal::WriteError &) {
            thrown = true;
        }
        QVERIFY(thrown);
        QFile::remove(ReplaceJournal::folder());
    }

    // A record that does not prove itself is reported as unreadable, once,
    // and nothing is done for it: no lock file made or removed, nothing on
    // the server changed, whether a recovery or a command comes first.
    void aRecordThatDoesNotProveItselfTouchesNothing_data()
    {
        QTest::addColumn<QString>("change");
        for (const char *change :
             {"id climbing out of the folder", "id climbing to the file system's root", "id not its file's",
              "file not named by a uuid", "target the root",
              "target climbing out", "aside a sibling", "staged a sibling", "hidden name not a uuid",
              "hidden name in another folder", "added folder at the root", "kept copy outside", "old file a sibling",
              "version of a sibling", "placed version of a sibling", "old tree of a sibling", "staged tree of a sibling", "staged tree in the old item", "sent file in the old item", "sent folder a sibling", "probe a sibling", "probe inside the item", "probe the staged copy", "earlier version's record deleting a root folder", "aside another record's",
              "staged another record's", "copy in another record's hidden name"})
            QTest::newRow(change) << QString::fromLatin1(change);
    }
    void aRecordThatDoesNotProveItselfTouchesNothing()
    {
        QFETCH(QString, change);
        ScriptedAlertPresenter alerts;
        Scene scene;
        ReplaceJournal::Record &edited = scene.record;
        // A replace of another item in the folder, still running in this
        // process, whose hidden copies are named after its record.
        ReplaceJournal::Owner running;
        if (change.contains(u"another record's")) {
            ReplaceJournal::Record other = scene.record;
            other.id = newId();
            other.target = QStringLiteral("/f/other");
            other.staged = QStringLiteral("/f/.corvanthel-upload-") + other.id;
            other.aside = QStringLiteral("/f/.corvanthel-replaced-") + other.id;
            makeFile(scene.root.path() + other.staged + QStringLiteral("/a.txt"), "their new");
            makeFile(scene.root.path() + other.aside + QStringLiteral("/a.txt"), "their old");
            running = ReplaceJournal::own(other.id);
            ReplaceJournal::save(other);
            if (change == u"aside another record's")
                edited.aside = other.aside;
            else if (change == u"staged another record's")
                edited.staged = other.staged;
            else
                edited.kept = {{QStringLiteral("/f/item/a.txt"), other.aside + QStringLiteral("/a.txt")}};
        }
        QString fileId = edited.id;
        QByteArray contents;
        // A user's file where a climbing id would put its lock.
        const QString victimLock = QFileInfo(ReplaceJournal::folder()).path() + QStringLiteral("/victim/Cargo.lock");
        makeFile(victimLock, "the user's");
        if (change == u"id climbing out of the folder")
            edited.id = QStringLiteral("../victim/Cargo");
        else if (change == u"id climbing to the file system's root")
            edited.id = QStringLiteral("../../../../../../victim/Cargo");
        else if (change == u"id not its file's")
            edited.id = newId();
        else if (change == u"file not named by a uuid")
            fileId = edited.id = QStringLiteral("Cargo");
        else if (change == u"target the root")
            edited.target = QStringLiteral("/");
        else if (change == u"target climbing out")
            edited.target = QStringLiteral("/f/item/../../victim");
        else if (change == u"aside a sibling")
            edited.aside = QStringLiteral("/f/victim");
        else if (change == u"staged a sibling")
            edited.staged = QStringLiteral("/f/victim");
        else if (change == u"hidden name not a uuid")
            edited.staged = QStringLiteral("/f/.corvanthel-upload-victim");
        else if (change == u"hidden name in another folder")
            edited.aside = QStringLiteral("/victim/.corvanthel-replaced-") + newId();
        else if (change == u"added folder at the root")
            edited.addedFolders = {QStringLiteral("/victim")};
        else if (change == u"kept copy outside")
            edited.kept = {{QStringLiteral("/f/item/a.txt"), QStringLiteral("/victim/keep.txt")}};
        else if (change == u"old file a sibling")
            edited.oldFiles = {QStringLiteral("/f/victim/keep.txt")};
        else if (change == u"version of a sibling")
            edited.oldVersions = {{QStringLiteral("/f/victim/keep.txt"), QStringLiteral("file 7 1")}};
        if (change == u"placed version of a sibling")
            edited.placedVersions = {{QStringLiteral("/f/victim/keep.txt"), QStringLiteral("file 7 1")}};
        if (change == u"old tree of a sibling")
            edited.oldTree = {{QStringLiteral("/f/victim/keep.txt"), QStringLiteral("file 7 1")}};
        // What a settle may delete of the staged copy lies in it, never in the item it replaces.
        if (change == u"staged tree of a sibling")
            edited.stagedTree = {{QStringLiteral("/f/victim/keep.txt"), QStringLiteral("file 7 1")}};
        if (change == u"staged tree in the old item")
            edited.stagedTree = {{QStringLiteral("/f/item/a.txt"), QStringLiteral("file 7 1")}};
        if (change == u"sent file in the old item")
            edited.sentFiles = {QStringLiteral("/f/item/a.txt")};
        if (change == u"sent folder a sibling")
            edited.sentFolders = {QStringLiteral("/f/victim")};
        // What a settle deletes below the probe's name lies beside the item, under a name of its own.
        if (change == u"probe a sibling")
            edited.probe = QStringLiteral("/f/victim");
        if (change == u"probe inside the item")
            edited.probe = QStringLiteral("/f/item/.corvanthel-probe-") + edited.id;
        if (change == u"probe the staged copy")
            edited.probe = edited.staged;
        if (change == u"earlier version's record deleting a root folder") {
            edited.method = ReplaceJournal::Method::inPlace;
            contents = "{\"id\":\"" + edited.id.toLatin1() + "\",\"connection\":\"" + edited.connectionId.toLatin1()
                + "\",\"server\":\"sftp://ada@example.org:22\",\"method\":\"inPlace\",\"step\":\"writing\","
                  "\"target\":\"/f/item\",\"isDirectory\":true,\"addedFolders\":[\"/victim\"]}";
        } else {
            contents = ReplaceJournal::toJson(edited);
        }
        QDir().mkpath(ReplaceJournal::folder());
        const QString file = ReplaceJournal::recordFile(fileId);
        writeFile(file, contents);
        if (fileId == u"Cargo")
            writeFile(ReplaceJournal::folder() + QStringLiteral("/Cargo.lock"), "not a lock of ours");
        const QStringList before = QDir(ReplaceJournal::folder()).entryList(QDir::Files | QDir::Hidden);
        const QMap<QString, QByteArray> server = treeOf(scene.root.path());

        QVERIFY(QCoro::waitFor(ReplaceRecovery::recover(scene.backend)));
        QVERIFY(!QCoro::waitFor(ReplaceRecovery::settleBefore(scene.backend, QStringLiteral("/f/item"))));
        QVERIFY(!QCoro::waitFor(ReplaceRecovery::settleBefore(scene.backend, QStringLiteral("/victim"))));
        QVERIFY(!QCoro::waitFor(ReplaceRecovery::settleBefore(scene.backend, scene.aside)));
        if (change.startsWith(u"id climbing")) {
            QCOMPARE(ReplaceJournal::claim(edited.id).outcome, ReplaceJournal::ClaimOutcome::unreadable);
            QVERIFY(!QFileInfo::exists(ReplaceJournal::folder() + u'/' + edited.id + QStringLiteral(".lock"))
                    || edited.id == u"../victim/Cargo");
        }
        QCOMPARE(ReplaceJournal::claim(fileId).outcome, ReplaceJournal::ClaimOutcome::unreadable);

        QCOMPARE(treeOf(scene.root.path()), server);
        QCOMPARE(QDir(ReplaceJournal::folder()).entryList(QDir::Files | QDir::Hidden), before);
        QVERIFY(QFile::exists(victimLock));
        QTRY_COMPARE(alerts.alerts.size(), 1);
        QCOMPARE(alerts.alerts.first().messageText, QStringLiteral("A Record of an Interrupted Replace Can’t Be Read"));
        QVERIFY2(alerts.alerts.first().informativeText.startsWith(QStringLiteral("The record “") + file + QStringLiteral("” can’t be read")),
                 qPrintable(alerts.alerts.first().informativeText));
        QVERIFY(QCoro::waitFor(ReplaceRecovery::recover(scene.backend)));
        QTest::qWait(100);
        QCOMPARE(alerts.alerts.size(), 1);
    }

    // A local replace's record names the temporary names of a paste or a
    // download beside its item, or the name an old item is moved aside to:
    // nothing else, and nothing elsewhere.
    void aLocalRecordNamesOnlyALocalReplacesNames_data()
    {
        QTest::addColumn<QString>("staged");
        QTest::addColumn<QString>("aside");
        QTest::addColumn<bool>("sound");
        const QString uuid = newId().toUpper();
        const QString old = QStringLiteral("/f/.corvanthel-old-") + newId().toUpper();
        QTest::newRow("a paste's copy") << QStringLiteral("/f/.corvanthel-tmp-") + uuid << old << true;
        QTest::newRow("a download's copy") << QStringLiteral("/f/.item.download") << old << true;
        QTest::newRow("a download's fresh copy") << QStringLiteral("/f/.item~1a2b3c4d.download") << old << true;
        QTest::newRow("a sibling") << QStringLiteral("/f/victim") << old << false;
        QTest::newRow("the item itself") << QStringLiteral("/f/item") << old << false;
        QTest::newRow("a paste's prefix without a uuid") << QStringLiteral("/f/.corvanthel-tmp-victim") << old << false;
        QTest::newRow("a download's name in another folder") << QStringLiteral("/g/.item.download") << old << false;
        QTest::newRow("a bare download suffix") << QStringLiteral("/f/.download") << old << false;
        QTest::newRow("aside a sibling") << QStringLiteral("/f/.corvanthel-tmp-") + uuid << QStringLiteral("/f/victim") << false;
        QTest::newRow("a server's staging name") << QStringLiteral("/f/.corvanthel-upload-") + newId() << old << false;
    }
    void aLocalRecordNamesOnlyALocalReplacesNames()
    {
        QFETCH(QString, staged);
        QFETCH(QString, aside);
        QFETCH(bool, sound);
        ReplaceJournal::Record local;
        local.id = newId();
        local.connectionId = local.server = QLatin1String(ReplaceJournal::localConnection);
        local.step = ReplaceJournal::Step::removingOld;
        local.target = QStringLiteral("/f/item");
        local.isDirectory = true;
        local.staged = staged;
        local.aside = aside;
        local.oldVersions = {{local.target, QStringLiteral("40000 2049:12")}};
        local.newVersions = {{local.target, QStringLiteral("40000 2049:13")}};
        local.oldTree = {{local.target, QStringLiteral("folder")}, {local.target + QStringLiteral("/a.txt"), QStringLiteral("100000 2049:14 3 1.2 1.2")}};
        QCOMPARE(ReplaceJournal::isSound(local, local.id), sound);
        ReplaceJournal::save(local);
        QCOMPARE(ReplaceJournal::claim(local.id).outcome,
                 sound ? ReplaceJournal::ClaimOutcome::claimed : ReplaceJournal::ClaimOutcome::unreadable);
    }

    // Records of an earlier version named their hidden copies after a uuid
    // of their own: where two name one copy, neither proves it is its own,
    // so neither touches anything and the user hears of each once. Once the
    // other is gone, the first settles as it would have.
    void twoRecordsNamingOneHiddenCopyAreBothLeftAlone()
    {
        ScriptedAlertPresenter alerts;
        Scene scene;
        ReplaceJournal::save(scene.record);
        ReplaceJournal::Record second = scene.record;
        second.id = newId();
        second.target = QStringLiteral("/f/victim");
        second.staged.clear();
        ReplaceJournal::save(second);
        const QMap<QString, QByteArray> server = treeOf(scene.root.path());

        QVERIFY(QCoro::waitFor(ReplaceRecovery::recover(scene.backend)));
        QCOMPARE(treeOf(scene.root.path()), server);
        QCOMPARE(ReplaceJournal::claim(scene.record.id).outcome, ReplaceJournal::ClaimOutcome::unreadable);
        QCOMPARE(ReplaceJournal::claim(second.id).outcome, ReplaceJournal::ClaimOutcome::unreadable);
        QTRY_COMPARE(alerts.alerts.size(), 2);

        QFile::remove(ReplaceJournal::recordFile(second.id));
        QVERIFY(QCoro::waitFor(ReplaceRecovery::recover(scene.backend)));
        QVERIFY(ReplaceJournal::pending().isEmpty());
        const QMap<QString, QByteArray> settled = treeOf(scene.root.path());
        QCOMPARE(settled.value(QStringLiteral("/f/item/a.txt")), QByteArray("old"));
        QCOMPARE(settled.value(QStringLiteral("/f/victim/keep.txt")), QByteArray("sibling"));
        for (auto entry = settled.begin(); entry != settled.end(); ++entry)
            QVERIFY2(!entry.key().contains(QStringLiteral(".corvanthel-")), qPrintable(entry.key()));
    }

    // Looking for pending records reads a bounded header of each, however
    // large a record is; one larger than any replace writes is never read.
    void aHugeRecordIsNeverReadWhole()
    {
        QVERIFY(ReplaceJournal::recordBound < qint64(300) * 1000 * 1000);
        Scene scene;
        QDir().mkpath(ReplaceJournal::folder());
        // A header line, then a body the size of a very large folder's (sparse: nothing is written).
        const QString large = ReplaceJournal::recordFile(scene.record.id);
        writeFile(large, ReplaceJournal::toJson(scene.record));
        QVERIFY(::truncate(QFile::encodeName(large).constData(), ReplaceJournal::recordBound - 1) == 0);
        // A header, then 300 MB.
        ReplaceJournal::Record huge = scene.record;
        huge.id = newId();
        huge.target = QStringLiteral("/f/other");
        const QString hugeFile = ReplaceJournal::recordFile(huge.id);
        writeFile(hugeFile, ReplaceJournal::toJson(huge));
        QVERIFY(::truncate(QFile::encodeName(hugeFile).constData(), qint64(300) * 1000 * 1000) == 0);

        const qint64 start = bytesRead();
        QVERIFY(start >= 0);
        QStringList unreadable;
        const QList<ReplaceJournal::Record> listed = ReplaceJournal::pending(&unreadable);
        QCOMPARE(listed, QList<ReplaceJournal::Record>{headerOf(scene.record)});
        QCOMPARE(unreadable, QStringList{hugeFile});
        QCOMPARE(ReplaceJournal::claim(huge.id).outcome, ReplaceJournal::ClaimOutcome::unreadable);
        const qint64 read = bytesRead() - start;
        QVERIFY2(read < ReplaceJournal::headerBound * 4, qPrintable(QString::number(read)));
        QVERIFY(QFile::exists(hugeFile));
    }

    // Two spellings of one server are one identity, which never holds a
    // user name, password or key; records of earlier versions spelt it so.
    void serverIdentitiesAreNormalised_data()
    {
        QTest::addColumn<QString>("spelling");
        QTest::addColumn<QString>("identity");
        const QString sftp = QStringLiteral("sftp://ada@example.org:22");
        QTest::newRow("sftp") << sftp << sftp;
        QTest::newRow("sftp upper-case host") << QStringLiteral("sftp://ada@EXAMPLE.org:22") << sftp;
        QTest::newRow("sftp default port") << QStringLiteral("sftp://ada@example.org") << sftp;
        QTest::newRow("sftp a password") << QStringLiteral("sftp://ada:topsecret@example.org:22") << sftp;
        QTest::newRow("sftp account's case kept") << QStringLiteral("sftp://Bob@example.org:22") << QStringLiteral("sftp://Bob@example.org:22");
        QTest::newRow("sftp another port") << QStringLiteral("sftp://ada@example.org:2222") << QStringLiteral("sftp://ada@example.org:2222");
        QTest::newRow("sftp address") << QStringLiteral("sftp://ada@[::1]:22") << QStringLiteral("sftp://ada@[::1]:22");
        QTest::newRow("sftp no account") << QStringLiteral("sftp://EXAMPLE.org") << QStringLiteral("sftp://example.org:22");
        const QString bucket = QStringLiteral("bucket “exact” at http://127.0.0.1:3800 (us-east-1)");
        QTest::newRow("s3 credentials in the endpoint")
            << QStringLiteral("bucket “exact” at http://keyid:topsecret@127.0.0.1:3800 (us-east-1)") << bucket;
        QTest::newRow("s3 trailing slash") << QStringLiteral("bucket “exact” at http://127.0.0.1:3800/ (us-east-1)") << bucket;
        QTest::newRow("s3 https default port") << QStringLiteral("bucket “b” at HTTPS://S3.Example.com (eu-west-1)")
                                               << QStringLiteral("bucket “b” at https://s3.example.com:443 (eu-west-1)");
        QTest::newRow("s3 http default port") << QStringLiteral("bucket “b” at http://s3.example.com:80 (eu-west-1)")
                                              << QStringLiteral("bucket “b” at http://s3.example.com:80 (eu-west-1)");
        QTest::newRow("s3 path dropped") << QStringLiteral("bucket “b” at https://key@host.example/base/ (r)")
                                         << QStringLiteral("bucket “b” at https://host.example:443 (r)");
        QTest::newRow("s3 another path") << QStringLiteral("bucket “exact” at http://127.0.0.1:3800/other/path (us-east-1)") << bucket;
        QTest::newRow("s3 credentials in no URL") << QStringLiteral("bucket “b” at key:secret@host (r)")
                                                  << QStringLiteral("bucket “b” at host (r)");
        QTest::newRow("drive") << QStringLiteral("Google Drive of Ada@Example.com") << QStringLiteral("Google Drive of ada@example.com");
        QTest::newRow("local folder, case kept") << QStringLiteral("/home/Ada/Google Drive") << QStringLiteral("/home/Ada/Google Drive");
    }
    void serverIdentitiesAreNormalised()
    {
        QFETCH(QString, spelling);
        QFETCH(QString, identity);
        QCOMPARE(ReplaceJournal::normalisedServer(spelling), identity);
        QCOMPARE(ReplaceJournal::normalisedServer(identity), identity);
    }

    // What the backends name their servers by: two spellings of one bucket
    // are one, two accounts on one SFTP host are two (a chrooted account
    // sees a tree of its own), and no password or key is in any.
    void backendsNameTheirServersWithoutCredentials()
    {
        S3Connection withKey(QStringLiteral("a"), QStringLiteral("http://keyid:topsecret@127.0.0.1:3800"),
                             QStringLiteral("us-east-1"), QStringLiteral("exact"), QStringLiteral("keyid"), true);
        S3Connection plain(QStringLiteral("b"), QStringLiteral("HTTP://127.0.0.1:3800/"), QStringLiteral("us-east-1"),
                           QStringLiteral("exact"), QStringLiteral("other"), true);
        S3Connection withPath(QStringLiteral("c"), QStringLiteral("http://127.0.0.1:3800/s3"), QStringLiteral("us-east-1"),
                              QStringLiteral("exact"), QStringLiteral("other"), true);
        const S3Session first(&withKey, QStringLiteral("secret"));
        const S3Session second(&plain, QStringLiteral("secret"));
        const S3Session third(&withPath, QStringLiteral("secret"));
        QCOMPARE(first.serverIdentity(), QStringLiteral("bucket “exact” at http://127.0.0.1:3800 (us-east-1)"));
        QCOMPARE(second.serverIdentity(), first.serverIdentity());
        QCOMPARE(third.serverIdentity(), first.serverIdentity());
        SFTPConnection ada(QStringLiteral("a"), QStringLiteral("Example.ORG"), 22, QStringLiteral("ada"), std::nullopt);
        SFTPConnection adaAgain(QStringLiteral("b"), QStringLiteral("example.org"), 22, QStringLiteral("ada"), std::nullopt);
        SFTPConnection bob(QStringLiteral("c"), QStringLiteral("example.org"), 22, QStringLiteral("bob"), std::nullopt);
        const SFTPSession one(&ada);
        const SFTPSession again(&adaAgain);
        const SFTPSession two(&bob);
        QCOMPARE(one.serverIdentity(), QStringLiteral("sftp://ada@example.org:22"));
        QCOMPARE(two.serverIdentity(), QStringLiteral("sftp://bob@example.org:22"));
        QCOMPARE(again.serverIdentity(), one.serverIdentity());
    }

    // Which records a backend of a connection and server settles: a record
    // of an SFTP server written before identities held the account is its
    // own connection's only, while that connection leads to the same host
    // and port: another connection there may log in to another account.
    void aRecordIsSettledOnlyOnItsServer_data()
    {
        QTest::addColumn<QString>("recorded");
        QTest::addColumn<QString>("recordConnection");
        QTest::addColumn<QString>("current");
        QTest::addColumn<QString>("connection");
        QTest::addColumn<bool>("isOfServer");
        const QString mine = QStringLiteral("conn-a");
        const QString other = QStringLiteral("conn-b");
        const QString ada = QStringLiteral("sftp://ada@example.org:22");
        QTest::newRow("sftp the same account") << QStringLiteral("sftp://ada@EXAMPLE.org") << other << ada << mine << true;
        QTest::newRow("sftp another account") << QStringLiteral("sftp://bob@example.org:22") << mine << ada << mine << false;
        QTest::newRow("sftp no account, its connection") << QStringLiteral("sftp://example.org:22") << mine << ada << mine << true;
        QTest::newRow("sftp no account, another connection") << QStringLiteral("sftp://example.org:22") << other << ada << mine << false;
        QTest::newRow("sftp no account, its connection on another host")
            << QStringLiteral("sftp://example.org:22") << mine << QStringLiteral("sftp://ada@example.net:22") << mine << false;
        QTest::newRow("sftp no account, its connection on another port")
            << QStringLiteral("sftp://example.org:22") << mine << QStringLiteral("sftp://ada@example.org:2222") << mine << false;
        QTest::newRow("s3 another endpoint path") << QStringLiteral("bucket “b” at https://host.example/base (r)") << other
                                                  << QStringLiteral("bucket “b” at https://host.example:443 (r)") << mine << true;
        QTest::newRow("s3 another bucket") << QStringLiteral("bucket “b” at https://host.example (r)") << mine
                                           << QStringLiteral("bucket “c” at https://host.example:443 (r)") << mine << false;
        QTest::newRow("no server named, its connection") << QString() << mine << ada << mine << true;
        QTest::newRow("no server named, another connection") << QString() << other << ada << mine << false;
        // A local replace's record is the start-up settle's, whatever a backend's server is.
        const QString local = QLatin1String(ReplaceJournal::localConnection);
        QTest::newRow("a local record") << local << local << local << local << false;
        QTest::newRow("a local record at a folder's identity") << local << local << QStringLiteral("/f") << local << false;
    }
    void aRecordIsSettledOnlyOnItsServer()
    {
        QFETCH(QString, recorded);
        QFETCH(QString, recordConnection);
        QFETCH(QString, current);
        QFETCH(QString, connection);
        QFETCH(bool, isOfServer);
        ReplaceJournal::Record made = record(newId(), recordConnection);
        made.server = recorded;
        QCOMPARE(ReplaceJournal::isOfServer(made, connection, current), isOfServer);
    }

    // A record today's earlier versions wrote (one object, the server spelt
    // with the user and the endpoint's credentials) is settled by any
    // connection to that server; one of this connection on another server
    // is told with its server's identity, never the credentials.
    void anEarlierRecordIsFoundByItsServer()
    {
        ScriptedAlertPresenter alerts;
        Scene scene;
        scene.backend->identity = QStringLiteral("bucket “exact” at http://127.0.0.1:3800 (us-east-1)");
        const QString partial = QStringLiteral("/f/.corvanthel-upload-") + newId();
        makeFile(scene.root.path() + partial, "half");
        makeFile(scene.root.filePath(QStringLiteral("f/item")), "the user's");
        const QString id = newId();
        const auto earlier = [&](const QString &connection) {
            return "{\"aside\":\"\",\"connection\":\"" + connection.toLatin1() + "\",\"id\":\"" + id.toLatin1()
                + "\",\"isDirectory\":false,\"keptFolder\":\"\",\"kept\":[],\"addedFiles\":[],\"addedFolders\":[],"
                  "\"method\":\"beside\",\"oldFiles\":[],\"oldFolders\":[],\"server\":\"bucket “exact” at "
                  "http://keyid:topsecret@127.0.0.1:3800 (us-east-1)\",\"staged\":\""
                + partial.toLatin1() + "\",\"step\":\"writing\",\"target\":\"/f/item\"}";
        };
        QDir().mkpath(ReplaceJournal::folder());
        const QString file = ReplaceJournal::recordFile(id);
        writeFile(file, earlier(scene.backend->connectionId()));

        // Its connection, edited to another server: told, nothing changed.
        auto edited = std::make_shared<NamedFolderBackend>(scene.root.path(), RemoteCapability::s3Session | RemoteCapability::rename);
        edited->identity = QStringLiteral("bucket “exact” at http://keyid:topsecret@127.0.0.2:3800 (us-east-1)");
        QVERIFY(QCoro::waitFor(ReplaceRecovery::recover(edited)));
        QTRY_COMPARE(alerts.alerts.size(), 1);
        QCOMPARE(alerts.alerts.first().informativeText,
                 QStringLiteral("An upload of “item” in “/f” on bucket “exact” at http://127.0.0.1:3800 (us-east-1) was "
                                "interrupted, and the connection “Test Folder” now leads to bucket “exact” at "
                                "http://127.0.0.2:3800 (us-east-1). Nothing is changed there.\n\nIt will be put in order "
                                "once the connection leads to bucket “exact” at http://127.0.0.1:3800 (us-east-1) again."));
        QVERIFY(QFile::exists(scene.root.path() + partial));

        // Written by another connection: this one's server settles it.
        writeFile(file, earlier(newId()));
        QVERIFY(QCoro::waitFor(ReplaceRecovery::recover(scene.backend)));
        QVERIFY(!QFile::exists(scene.root.path() + partial));
        QVERIFY(!QFile::exists(file));
        QCOMPARE(treeOf(scene.root.filePath(QStringLiteral("f"))).value(QStringLiteral("/item")), QByteArray("the user's"));
        QCOMPARE(alerts.alerts.size(), 1);
    }

    // A command of another connection to the record's server, or on one of
    // the record's hidden names (hidden files shown), settles the record
    // first: the old item is put back before anything goes.
    void aCommandOnTheRecordsNamesSettlesItFirst_data()
    {
        QTest::addColumn<QString>("deleted");
        QTest::newRow("the moved-aside old item") << QStringLiteral("aside");
        QTest::newRow("in the moved-aside old item") << QStringLiteral("aside/a.txt");
        QTest::newRow("the new item's hidden name") << QStringLiteral("staged");
        QTest::newRow("the item, through another connection") << QStringLiteral("item");
    }
    void aCommandOnTheRecordsNamesSettlesItFirst()
    {
        QFETCH(QString, deleted);
        ScriptedAlertPresenter alerts;
        Scene scene;
        // Written through another saved connection to the same server, spelt otherwise.
        scene.record.connectionId = newId();
        scene.record.server = QStringLiteral("sftp://ada@Example.org");
        ReplaceJournal::save(scene.record);
        QString path = deleted == u"item" ? scene.record.target : deleted.startsWith(u"aside") ? scene.aside : scene.staged;
        if (deleted.endsWith(u"/a.txt"))
            path += QStringLiteral("/a.txt");
        RemoteFileService engine(scene.backend, PanePosition::single);
        RemoteFileItem item;
        item.path = path;
        item.name = PathText::lastComponent(path);
        item.isDirectory = !path.endsWith(u".txt");
        const std::optional<TaskFailure> failure = taskFailure(engine.deleteItems({item}));
        QVERIFY2(!failure, failure ? qPrintable(failure->message) : "");
        // The cut replace ended with the old item back; only then did the delete run.
        QVERIFY(ReplaceJournal::pending().isEmpty());
        const QMap<QString, QByteArray> left = treeOf(scene.root.path());
        QCOMPARE(left.value(QStringLiteral("/f/victim/keep.txt")), QByteArray("sibling"));
        if (deleted == u"item") {
            QVERIFY(!left.contains(QStringLiteral("/f/item/")));
        } else {
            QCOMPARE(left.value(QStringLiteral("/f/item/a.txt")), QByteArray("old"));
        }
        for (auto entry = left.begin(); entry != left.end(); ++entry)
            QVERIFY2(!entry.key().contains(QStringLiteral(".corvanthel-")), qPrintable(entry.key()));
        // The user hears that the replace didn't happen, and nothing more.
        QCOMPARE(alerts.alerts.size(), 1);
        QCOMPARE(alerts.alerts.first().messageText, QStringLiteral("The Interrupted Replace of “item” Didn’t Happen"));
        QCOMPARE(alerts.alerts.first().informativeText,
                 QStringLiteral("A replace of “item” in “/f” was interrupted before its new version was put in place, so it "
                                "didn’t happen.\n\nThe old “item” was put back under its name. Nothing was put in its "
                                "place: copy the new “item” again to replace it."));
    }

    // After a crash, a record nobody holds in a state folder nobody may
    // write to: its lock is taken on the lock file opened for reading and
    // the record settled; where there is no lock file to open, the user
    // hears once why, naming the folder, and a command on the item is
    // refused saying so, never that a replace is still running.
    void aLockThatCannotBeOpenedForWriting()
    {
        ScriptedAlertPresenter alerts;
        Scene scene;
        const QString partial = QStringLiteral("/f/.corvanthel-upload-") + newId();
        makeFile(scene.root.path() + partial, "half");
        makeFile(scene.root.filePath(QStringLiteral("f/item")), "the user's");
        const auto crashed = [&] {
            ReplaceJournal::Record record;
            record.id = newId();
            record.connectionId = scene.backend->connectionId();
            record.server = scene.backend->identity;
            record.target = QStringLiteral("/f/item");
            record.staged = partial;
            // Its writer took the lock, saved it, and died.
            ReplaceJournal::Owner owner = ReplaceJournal::own(record.id);
            ReplaceJournal::save(record);
            return record;
        };
        const QByteArray folder = QFile::encodeName(ReplaceJournal::folder());
        const ReplaceJournal::Record locked = crashed();
        const QByteArray lock = QFile::encodeName(ReplaceJournal::folder() + u'/' + locked.id + QStringLiteral(".lock"));
        QVERIFY(::chmod(lock.constData(), 0400) == 0);
        QVERIFY(::chmod(folder.constData(), 0500) == 0);
        const bool binds = ::open(lock.constData(), O_RDWR | O_CLOEXEC) < 0;
        if (!binds) {
            ::chmod(folder.constData(), 0700);
            QSKIP("permissions do not bind the super-user (test_replace_journal_unprivileged runs this)");
        }
        QVERIFY(QCoro::waitFor(ReplaceRecovery::recover(scene.backend)));
        QVERIFY(!QFile::exists(scene.root.path() + partial));
        QVERIFY(ReplaceJournal::pending().isEmpty());
        QCOMPARE(alerts.alerts.size(), 0);

        QVERIFY(::chmod(folder.constData(), 0700) == 0);
        makeFile(scene.root.path() + partial, "half");
        const ReplaceJournal::Record unlocked = crashed();
        QVERIFY(::unlink(QFile::encodeName(ReplaceJournal::folder() + u'/' + unlocked.id + QStringLiteral(".lock")).constData()) == 0);
        QVERIFY(::chmod(folder.constData(), 0500) == 0);
        QVERIFY(!QCoro::waitFor(ReplaceRecovery::recover(scene.backend)));
        QTRY_COMPARE(alerts.alerts.size(), 1);
        QCOMPARE(alerts.alerts.first().messageText, QStringLiteral("“item” Can’t Be Put in Order"));
        QCOMPARE(alerts.alerts.first().informativeText,
                 QStringLiteral("An earlier upload of “item” in “/f” was interrupted, and it can’t be put in order: the "
                                "lock of its record in “")
                     + ReplaceJournal::folder()
                     + QStringLiteral("” can’t be opened (Permission denied).\n\nIt will be put in order once the program "
                                      "may write to “")
                     + ReplaceJournal::folder() + QStringLiteral("” again."));
        RemoteFileService engine(scene.backend, PanePosition::single);
        RemoteFileItem item;
        item.path = QStringLiteral("/f/item");
        item.name = QStringLiteral("item");
        const std::optional<TaskFailure> refused = taskFailure(engine.deleteItems({item}));
        QVERIFY(refused);
        QCOMPARE(refused->message, QStringLiteral("“item” can’t be changed now: an earlier upload of “item” in “/f” was "
                                                  "interrupted, and the lock of its record in “")
                                       + ReplaceJournal::folder()
                                       + QStringLiteral("” can’t be opened (Permission denied). Try again once the "
                                                        "program may write to “")
                                       + ReplaceJournal::folder() + QStringLiteral("”."));
        QVERIFY(QFile::exists(scene.root.filePath(QStringLiteral("f/item"))));
        QVERIFY(QFile::exists(scene.root.path() + partial));
        QVERIFY(!QCoro::waitFor(ReplaceRecovery::recover(scene.backend)));
        QTest::qWait(100);
        QCOMPARE(alerts.alerts.size(), 1);

        // Once it may write there again, the next look settles it.
        QVERIFY(::chmod(folder.constData(), 0700) == 0);
        QVERIFY(QCoro::waitFor(ReplaceRecovery::recover(scene.backend)));
        QVERIFY(!QFile::exists(scene.root.path() + partial));
        QVERIFY(ReplaceJournal::pending().isEmpty());
    }

    // ---- Staged names of ended records, looked at once more for what a late write brought back.

    // An entry of the list proves itself before anything is done for it: a
    // user's file that merely looks like a staged name, a name of another
    // record's, a path that leaves its folder, another server's, or an
    // entry without its owner is never deleted.
    void anEntryThatDoesNotProveItselfTouchesNothing_data()
    {
        QTest::addColumn<QString>("change");
        QTest::addColumn<bool>("removed");
        // The control: an entry as a settle writes it.
        QTest::newRow("sound") << QString() << true;
        for (const char *change : {"a user's file", "a suffix that is no uuid", "named after another uuid",
                                   "outside its item's folder", "climbing out", "another server's",
                                   "no connection", "no end"})
            QTest::newRow(change) << QString::fromLatin1(change) << false;
    }
    void anEntryThatDoesNotProveItselfTouchesNothing()
    {
        QFETCH(QString, change);
        QFETCH(bool, removed);
        ScriptedAlertPresenter alerts;
        const auto resetWindow = qScopeGuard([] { StagedLeftovers::setLateWindowForTests(std::nullopt); });
        StagedLeftovers::setLateWindowForTests(std::chrono::milliseconds(0));
        QTemporaryDir root;
        const std::shared_ptr<NamedFolderBackend> backend = serverIn(root.path());
        StagedLeftovers::Entry entry{cutWhileWriting(*backend, QStringLiteral("/f/item")), QDateTime::currentMSecsSinceEpoch()};
        if (change == u"a user's file") {
            entry.record.staged = QStringLiteral("/f/.corvanthel-upload-notes.txt");
        } else if (change == u"a suffix that is no uuid") {
            entry.record.id += QStringLiteral("-x");
            entry.record.staged += QStringLiteral("-x");
        } else if (change == u"named after another uuid") {
            entry.record.staged = QStringLiteral("/f/.corvanthel-upload-") + newId();
        } else if (change == u"outside its item's folder") {
            entry.record.staged = QStringLiteral("/g/.corvanthel-upload-") + entry.record.id;
        } else if (change == u"climbing out") {
            entry.record.target = QStringLiteral("/f/../item");
            entry.record.staged = QStringLiteral("/f/../.corvanthel-upload-") + entry.record.id;
        } else if (change == u"another server's") {
            entry.record.server = QStringLiteral("sftp://ada@elsewhere.org:22");
        } else if (change == u"no connection") {
            entry.record.connectionId.clear();
        } else if (change == u"no end") {
            entry.ended = 0;
        }
        QVERIFY(QDir().mkpath(ReplaceJournal::folder()));
        writeFile(StagedLeftovers::file(), StagedLeftovers::toJson({entry}));
        const QString onDisk = QDir::cleanPath(root.path() + entry.record.staged);
        makeFile(onDisk + QStringLiteral("/late.txt"), "late");
        makeFile(root.filePath(QStringLiteral("f/item/old.txt")), "old");

        QVERIFY(QCoro::waitFor(ReplaceRecovery::recover(backend)));
        QCOMPARE(QFile::exists(onDisk), !removed);
        QVERIFY(QFile::exists(root.filePath(QStringLiteral("f/item/old.txt"))));
        QTest::qWait(50);
        QCOMPARE(alerts.alerts.size(), 0);
    }

    // While the session runs on, the settle that ended the record looks
    // again once the late window has passed, without a new session.
    void aSettleLooksAgainAfterTheLateWindowWhileTheSessionRuns()
    {
        const auto resetWindow = qScopeGuard([] { StagedLeftovers::setLateWindowForTests(std::nullopt); });
        StagedLeftovers::setLateWindowForTests(std::chrono::seconds(5));
        QTemporaryDir root;
        const std::shared_ptr<NamedFolderBackend> backend = serverIn(root.path());
        const ReplaceJournal::Record cut = cutWhileWriting(*backend, QStringLiteral("/f/item.txt"));
        makeFile(root.filePath(QStringLiteral("f/item.txt")), "old");
        makeFile(root.path() + cut.staged, "part");
        const ReplaceJournal::Owner owner = ReplaceJournal::own(cut.id);
        ReplaceJournal::save(cut);
        QCoro::waitFor(StagedReplace::settle(backend, cut, owner));
        QVERIFY(!QFile::exists(root.path() + cut.staged));

        // The request that was still on its way lands.
        makeFile(root.path() + cut.staged, "late");
        QTRY_VERIFY_WITH_TIMEOUT(!QFile::exists(root.path() + cut.staged), 30'000);
        QCOMPARE(treeOf(root.path()), (QMap<QString, QByteArray>{{QStringLiteral("/f/"), QByteArray()},
                                                                 {QStringLiteral("/f/item.txt"), "old"}}));
        QTRY_COMPARE(StagedLeftovers::entries(), QList<StagedLeftovers::Entry>());
    }

    // A damaged list says nothing for sure: it is ignored, nothing is
    // deleted for it, and it is set aside as it is when the next end is
    // remembered.
    void aDamagedListOfStagedNamesIsIgnored_data()
    {
        QTest::addColumn<QString>("damage");
        for (const char *damage : {"cut short", "another format", "oversized"})
            QTest::newRow(damage) << QString::fromLatin1(damage);
    }
    void aDamagedListOfStagedNamesIsIgnored()
    {
        QFETCH(QString, damage);
        const auto resetWindow = qScopeGuard([] { StagedLeftovers::setLateWindowForTests(std::nullopt); });
        StagedLeftovers::setLateWindowForTests(std::chrono::milliseconds(0));
        QTemporaryDir root;
        const std::shared_ptr<NamedFolderBackend> backend = serverIn(root.path());
        const ReplaceJournal::Record ended = cutWhileWriting(*backend, QStringLiteral("/f/item"));
        const QByteArray whole = StagedLeftovers::toJson({{ended, QDateTime::currentMSecsSinceEpoch()}});
        QByteArray damaged;
        if (damage == u"cut short")
            damaged = whole.left(whole.size() / 2);
        else if (damage == u"another format")
            damaged = QByteArray(whole).replace("\"format\":2", "\"format\":7");
        else
            damaged = whole + QByteArray(StagedLeftovers::fileBound, ' ');
        QVERIFY(QDir().mkpath(ReplaceJournal::folder()));
        writeFile(StagedLeftovers::file(), damaged);
        makeFile(root.path() + ended.staged + QStringLiteral("/late.txt"), "late");

        QVERIFY(QCoro::waitFor(ReplaceRecovery::recover(backend)));
        QVERIFY(QFile::exists(root.path() + ended.staged + QStringLiteral("/late.txt")));
        QCOMPARE(StagedLeftovers::entries(), QList<StagedLeftovers::Entry>());

        const ReplaceJournal::Record next = cutWhileWriting(*backend, QStringLiteral("/f/item"));
        StagedLeftovers::remember(next);
        QFile aside(StagedLeftovers::file() + QStringLiteral(".damaged"));
        QVERIFY(aside.open(QIODevice::ReadOnly));
        QVERIFY(aside.readAll() == damaged);
        const QList<StagedLeftovers::Entry> entries = StagedLeftovers::entries();
        QCOMPARE(entries.size(), 1);
        QCOMPARE(entries.first().record.staged, next.staged);
    }

    // The list reads back the names as they were, bytes that are no UTF-8
    // included, and holds no more than its bound: the oldest ends go first.
    void theListOfStagedNamesReadsBackAndStaysBounded()
    {
        ReplaceJournal::Record ended;
        ended.connectionId = newId();
        ended.server = QStringLiteral("bucket “b” at http://127.0.0.1:9000 (us-east-1)");
        ended.step = ReplaceJournal::Step::writing;
        ended.target = QStringLiteral("/photos/dir") + NativePath::decode("\xFE") + QStringLiteral(" \"50%\"");
        ended.isDirectory = true;
        QList<StagedLeftovers::Entry> full;
        for (qsizetype index = 0; index < StagedLeftovers::entryBound; ++index) {
            ended.id = newId();
            ended.staged = QStringLiteral("/photos/.corvanthel-upload-") + ended.id;
            full.append({ended, QDateTime::currentMSecsSinceEpoch() - StagedLeftovers::entryBound + index});
        }
        QVERIFY(QDir().mkpath(ReplaceJournal::folder()));
        writeFile(StagedLeftovers::file(), StagedLeftovers::toJson(full));
        QCOMPARE(StagedLeftovers::entries(), full);

        ended.id = newId();
        ended.staged = QStringLiteral("/photos/.corvanthel-upload-") + ended.id;
        StagedLeftovers::remember(ended);
        const QList<StagedLeftovers::Entry> kept = StagedLeftovers::entries();
        QCOMPARE(kept.size(), StagedLeftovers::entryBound);
        QCOMPARE(kept.first(), full.at(1));
        QCOMPARE(kept.last().record.staged, ended.staged);
        QCOMPARE(kept.last().record.target, ended.target);
        // Past its step of writing, a record's end leaves nothing to look at again.
        ended.id = newId();
        ended.staged = QStringLiteral("/photos/.corvanthel-upload-") + ended.id;
        ended.step = ReplaceJournal::Step::placing;
        StagedLeftovers::remember(ended);
        QCOMPARE(StagedLeftovers::entries(), kept);
    }
};

CORVANTHEL_TEST_MAIN_CORE(TestReplaceJournal)
#include "tst_replace_journal.moc"
