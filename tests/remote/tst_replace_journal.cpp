#include "FolderBackend.h"
#include "ScriptedAlertPresenter.h"
#include "TaskFailure.h"
#include "TestHome.h"

#include "platform/NativePath.h"
#include "services/remote/ReplaceJournal.h"
#include "services/remote/RemoteCapability.h"
#include "services/remote/RemoteFileService.h"
#include "services/remote/ReplaceRecovery.h"

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <QTest>

#include <sys/stat.h>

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
        QStringList unreadable;
        QCOMPARE(ReplaceJournal::pending(QStringLiteral("conn-a"), &unreadable), QList<ReplaceJournal::Record>());
        QVERIFY(unreadable.isEmpty());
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
        QStringList unreadable;
        QCOMPARE(ReplaceJournal::pending(QStringLiteral("conn-a"), &unreadable), QList<ReplaceJournal::Record>{good});
        QVERIFY(damaged.exists());
        QCOMPARE(unreadable, QStringList{damaged.fileName()});
    }

    // A record of an earlier version names no server: it meant the connection's.
    void aRecordWithoutItsServerIsOfTheConnectionsServer()
    {
        const QByteArray earlier = "{\"id\":\"x\",\"connection\":\"conn-a\",\"method\":\"beside\",\"step\":\"writing\","
                                   "\"target\":\"/a/b\",\"staged\":\"/a/.corvanthel-upload-x\"}";
        const std::optional<ReplaceJournal::Record> read = ReplaceJournal::fromJson(earlier);
        QVERIFY(read);
        QVERIFY(read->server.isEmpty());
        QTemporaryDir root;
        FolderBackend backend(root.path());
        QVERIFY(ReplaceRecovery::isOfServer(*read, backend));
        ReplaceJournal::Record elsewhere = *read;
        elsewhere.server = QStringLiteral("somewhere else");
        QVERIFY(!ReplaceRecovery::isOfServer(elsewhere, backend));
    }

    // The lock of a record is the process's while its replace runs; a
    // recovery takes it only once it is free, and with it the record as the
    // disk holds it then.
    void aRecordIsTakenOnlyOnceItsOwnerLetsGo()
    {
        ReplaceJournal::Record written = record(QStringLiteral("one"), QStringLiteral("conn-a"));
        ReplaceJournal::Owner owner = ReplaceJournal::own(written.id);
        ReplaceJournal::save(written);
        // Even within one process: the lock is the open file's.
        QCOMPARE(ReplaceJournal::claim(written.id).first, ReplaceJournal::ClaimOutcome::held);
        written.step = ReplaceJournal::Step::removingOld;
        ReplaceJournal::save(written);
        owner.reset();

        auto [outcome, claimed] = ReplaceJournal::claim(written.id);
        QCOMPARE(outcome, ReplaceJournal::ClaimOutcome::claimed);
        QCOMPARE(claimed->record, written);
        QCOMPARE(ReplaceJournal::claim(written.id).first, ReplaceJournal::ClaimOutcome::held);
        ReplaceJournal::finish(claimed->owner);
        claimed.reset();
        QCOMPARE(ReplaceJournal::claim(written.id).first, ReplaceJournal::ClaimOutcome::gone);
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

    // A record nobody can read is kept, and the user hears of it once, by its file.
    void aDamagedRecordIsToldOfOnce()
    {
        ScriptedAlertPresenter alerts;
        QDir().mkpath(ReplaceJournal::folder());
        const QString path = ReplaceJournal::folder() + QStringLiteral("/damaged.json");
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
                                                   "in order as soon as the connection is back.")
                                 << QStringLiteral("an earlier replace of “item” in “/f”");
        QTest::newRow("upload") << true << QStringLiteral("Couldn't Remove a Partial Upload of “item”")
                                << QStringLiteral("What arrived of “item” in “/f” before its upload stopped couldn’t be "
                                                  "removed yet: Permission denied: /f\n\nIt will be removed as soon as "
                                                  "the connection is back.")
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
        pending.id = QStringLiteral("told-") + QString::number(upload);
        pending.connectionId = backend->connectionId();
        pending.target = QStringLiteral("/f/item");
        pending.staged = QStringLiteral("/f/.corvanthel-upload-x");
        if (!upload)
            pending.aside = QStringLiteral("/f/.corvanthel-replaced-x");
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
                                      "will be put in order as soon as the connection is back."));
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
        ReplaceJournal::Record written = record(QStringLiteral("one"), QStringLiteral("conn-a"));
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
        QVERIFY(!QFile::exists(ReplaceJournal::folder() + QStringLiteral("/one.json")));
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
        } catch (const ReplaceJournal::WriteError &) {
            thrown = true;
        }
        QVERIFY(thrown);
        QFile::remove(ReplaceJournal::folder());
    }
};

CORVANTHEL_TEST_MAIN_CORE(TestReplaceJournal)
#include "tst_replace_journal.moc"
