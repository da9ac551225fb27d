#include "TestHome.h"

#include "platform/NativePath.h"
#include "services/remote/ReplaceJournal.h"

#include <QDir>
#include <QFile>
#include <QTest>

// The records a replace leaves on the disk: what a new run of the program
// reads back must be exactly what the replace wrote, names that are not
// UTF-8 included, and nothing it cannot read may stop it.
class TestReplaceJournal : public QObject
{
    Q_OBJECT

    static ReplaceJournal::Record record(const QString &id, const QString &connection)
    {
        ReplaceJournal::Record made;
        made.id = id;
        made.connectionId = connection;
        made.method = ReplaceJournal::Method::inPlace;
        made.step = ReplaceJournal::Step::writing;
        // A raw byte, a space, a quote and a percent sign: all must come back as they were.
        made.target = QStringLiteral("/photos/dir") + NativePath::decode("\xFE") + QStringLiteral(" \"50%\"");
        made.isDirectory = true;
        made.keptFolder = QStringLiteral("/photos/.corvanthel-replaced-1");
        made.kept = {{made.target + QStringLiteral("/a.txt"), made.keptFolder + QStringLiteral("/a.txt")}};
        made.addedFiles = {made.target + QStringLiteral("/new.txt")};
        made.addedFolders = {made.target + QStringLiteral("/sub")};
        made.oldFiles = {made.target + QStringLiteral("/old.txt")};
        made.oldFolders = {made.target + QStringLiteral("/gone")};
        return made;
    }

private Q_SLOTS:
    void init() { QDir(ReplaceJournal::folder()).removeRecursively(); }

    void aRecordReadsBackAsItWasWritten()
    {
        const ReplaceJournal::Record written = record(QStringLiteral("one"), QStringLiteral("conn-a"));
        QCOMPARE(ReplaceJournal::fromJson(ReplaceJournal::toJson(written)), std::optional(written));

        ReplaceJournal::save(written);
        ReplaceJournal::save(record(QStringLiteral("other"), QStringLiteral("conn-b")));
        QCOMPARE(ReplaceJournal::pending(QStringLiteral("conn-a")), QList<ReplaceJournal::Record>{written});

        // The next step replaces the record whole.
        ReplaceJournal::Record next = written;
        next.step = ReplaceJournal::Step::removingOld;
        ReplaceJournal::save(next);
        QCOMPARE(ReplaceJournal::pending(QStringLiteral("conn-a")), QList<ReplaceJournal::Record>{next});

        ReplaceJournal::remove(QStringLiteral("one"));
        QCOMPARE(ReplaceJournal::pending(QStringLiteral("conn-a")), QList<ReplaceJournal::Record>());
        QCOMPARE(ReplaceJournal::pending(QStringLiteral("conn-b")).size(), 1);
        // Nothing half written stays beside the records.
        QCOMPARE(QDir(ReplaceJournal::folder()).entryList(QDir::Files | QDir::Hidden), QStringList{QStringLiteral("other.json")});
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
        const ReplaceJournal::Record good = record(QStringLiteral("good"), QStringLiteral("conn-a"));
        ReplaceJournal::save(good);
        QFile damaged(ReplaceJournal::folder() + QStringLiteral("/damaged.json"));
        QVERIFY(damaged.open(QIODevice::WriteOnly));
        damaged.write(contents);
        damaged.close();
        QCOMPARE(ReplaceJournal::pending(QStringLiteral("conn-a")), QList<ReplaceJournal::Record>{good});
        QVERIFY(damaged.exists());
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
            ReplaceJournal::save(record(QStringLiteral("one"), QStringLiteral("conn-a")));
        } catch (const std::exception &) {
            thrown = true;
        }
        QVERIFY(thrown);
        QFile::remove(ReplaceJournal::folder());
    }
};

CORVANTHEL_TEST_MAIN_CORE(TestReplaceJournal)
#include "tst_replace_journal.moc"
