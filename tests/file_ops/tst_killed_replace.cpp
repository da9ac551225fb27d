#include "FileTree.h"
#include "LoopVolume.h"
#include "ScriptedAlertPresenter.h"
#include "TestHome.h"
#include "TestWaits.h"

#include "services/local/FileCopier.h"
#include "services/local/FileCopyPlan.h"
#include "services/local/LocalReplace.h"
#include "services/remote/ReplaceJournal.h"
#include "services/remote/ReplaceRecovery.h"
#include "services/transfers/PasteEngine.h"

#include <QDirIterator>
#include <QProcess>
#include <QScopeGuard>
#include <QTemporaryDir>
#include <QUuid>

#include <csignal>
#include <optional>
#include <stdexcept>
#include <string_view>

#include <sys/mount.h>

namespace {

// Every file below folder, hidden ones too, by relative path, with its content.
QMap<QString, QByteArray> treeOf(const QString &folder)
{
    QMap<QString, QByteArray> tree;
    QDirIterator it(folder, QDir::Files | QDir::Hidden | QDir::System, QDirIterator::Subdirectories);
    while (it.hasNext()) {
        const QString path = it.next();
        tree.insert(QDir(folder).relativeFilePath(path), FileTree::read(path));
    }
    return tree;
}

QStringList entriesOf(const QString &folder)
{
    return QDir(folder).entryList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot, QDir::Name);
}

QList<ReplaceJournal::Record> localRecords()
{
    QList<ReplaceJournal::Record> records = ReplaceJournal::pending();
    records.removeIf([](const ReplaceJournal::Record &record) { return !ReplaceJournal::isLocal(record); });
    return records;
}

}

// A paste or a download that replaces a local folder is killed (SIGKILL) once
// the new folder is in place, or part-way through removing the old one; the
// next start of the program finishes it by the rule the replace follows.
class TestKilledReplace : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void init() { QDir(ReplaceJournal::folder()).removeRecursively(); }

    void theNextStartFinishesAKilledReplace_data()
    {
        QTest::addColumn<QString>("road");
        QTest::addColumn<QString>("moment");
        QTest::addColumn<bool>("changed");
        // On a volume that keeps change times only to the second (ext4 made
        // with 128-byte inodes), the settle judges by when the answer's
        // reading began, as the replace would have.
        QTest::addColumn<bool>("wholeSeconds");
        QTest::newRow("paste killed after the swap") << "paste" << "swapped" << true << false;
        QTest::newRow("paste killed during the removal") << "paste" << "removed" << true << false;
        QTest::newRow("download killed after the swap") << "download" << "swapped" << true << false;
        QTest::newRow("download killed during the removal") << "download" << "removed" << true << false;
        QTest::newRow("paste of an untouched folder killed after the swap") << "paste" << "swapped" << false << false;
        QTest::newRow("download of an untouched folder killed during the removal") << "download" << "removed" << false << false;
        QTest::newRow("paste of an untouched folder on a volume of whole seconds killed after the swap")
            << "paste" << "swapped" << false << true;
        QTest::newRow("download of an untouched folder on a volume of whole seconds killed during the removal")
            << "download" << "removed" << false << true;
        QTest::newRow("download on a volume of whole seconds killed after the swap") << "download" << "swapped" << true << true;
    }
    void theNextStartFinishesAKilledReplace()
    {
        QFETCH(QString, road);
        QFETCH(QString, moment);
        QFETCH(bool, changed);
        QFETCH(bool, wholeSeconds);
        QTemporaryDir work;
        std::optional<LoopVolume> volume;
        if (wholeSeconds) {
            if (::geteuid() != 0)
                QSKIP("making and mounting an ext4 file system needs root (CI runs this as root)");
            volume.emplace(work.path() + QStringLiteral("/ext4.img"), FileTree::folder(work.path() + QStringLiteral("/volume")),
                           QStringLiteral("mkfs.ext4"), QStringList{QStringLiteral("-q"), QStringLiteral("-I"), QStringLiteral("128")},
                           qint64(32) << 20);
            QVERIFY2(volume->error.isEmpty(), qPrintable(volume->error));
        }
        const QString folder = FileTree::folder(work.path() + (wholeSeconds ? QStringLiteral("/volume/Documents") : QStringLiteral("/Documents")));
        const QString old = folder + QStringLiteral("/B");
        for (const char *name : {"a.txt", "b.txt", "c.txt", "d.txt", "e.txt", "sub/f.txt"})
            FileTree::write(old + u'/' + QLatin1String(name), QByteArray("old ") + name);
        // Older than the reading the replace begins with.
        if (wholeSeconds)
            QVERIFY(waitPastTheSecondOf(old + QStringLiteral("/sub/f.txt")));
        const QString sources = FileTree::folder(work.path() + QStringLiteral("/source"));
        FileTree::write(sources + QStringLiteral("/B/one.txt"), "new one");
        FileTree::write(sources + QStringLiteral("/B/sub/two.txt"), "new two");
        const QMap<QString, QByteArray> newTree = treeOf(sources + QStringLiteral("/B"));

        QProcess probe;
        probe.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        probe.start(QStringLiteral(KILLED_REPLACE_PROBE),
                    {road, folder, road == u"paste" ? sources + QStringLiteral("/B") : sources, moment});
        QTRY_VERIFY2(probe.canReadLine() || probe.state() == QProcess::NotRunning, "the probe never reached the moment");
        QCOMPARE(probe.readLine(), QByteArray("at ") + moment.toLatin1() + '\n');
        const QStringList hidden = entriesOf(folder).filter(QRegularExpression(QStringLiteral("^\\.")));
        QCOMPARE(hidden.size(), 1);
        const QString leftover = folder + u'/' + hidden.first();
        QCOMPARE(treeOf(old), newTree);
        // Another program writes into the old folder, under its hidden name now.
        if (changed) {
            FileTree::write(leftover + QStringLiteral("/added.txt"), "someone else's");
            FileTree::write(leftover + QStringLiteral("/e.txt"), "rewritten by someone else");
        }

        // A second instance of the program starting now leaves a replace still running alone.
        ScriptedAlertPresenter alerts;
        QCOMPARE(localRecords().size(), 1);
        QCoro::waitFor(ReplaceRecovery::settleLocal());
        QVERIFY(FileTree::exists(leftover));
        QCOMPARE(localRecords().size(), 1);

        QVERIFY(::kill(pid_t(probe.processId()), SIGKILL) == 0);
        QVERIFY(probe.waitForFinished(TestWaits::limit));
        QCOMPARE(probe.exitStatus(), QProcess::CrashExit);

        QCoro::waitFor(ReplaceRecovery::settleLocal());
        QCOMPARE(treeOf(old), newTree);
        QVERIFY(localRecords().isEmpty());
        if (!changed) {
            QCOMPARE(entriesOf(folder), QStringList{QStringLiteral("B")});
            QTest::qWait(0);
            QCOMPARE(alerts.alerts.size(), 0);
            return;
        }
        const QString kept = folder + QStringLiteral("/B (before replace)");
        QCOMPARE(entriesOf(folder), (QStringList{QStringLiteral("B"), QStringLiteral("B (before replace)")}));
        QCOMPARE(treeOf(kept), (QMap<QString, QByteArray>{{QStringLiteral("added.txt"), "someone else's"},
                                                          {QStringLiteral("e.txt"), "rewritten by someone else"}}));
        QTRY_COMPARE(alerts.alerts.size(), 1);
        QCOMPARE(alerts.alerts.first().messageText, QStringLiteral("“B” Had Changed Before It Was Replaced"));
        QCOMPARE(alerts.alerts.first().informativeText,
                 QStringLiteral("“B” in “") + folder
                     + QStringLiteral("” was replaced, but the old “B” had been changed since it was listed here, from "
                                      "another window or program. So that nothing of that change is lost, it was kept.\n\n"
                                      "Of the old “B”, “e.txt” was changed; “added.txt” was added since the replace began. "
                                      "That is kept as “B (before replace)” in “")
                     + folder + QStringLiteral("”, and only that: the rest of the old version, unchanged, was deleted."));

        // The start after that finds nothing left to do.
        QCoro::waitFor(ReplaceRecovery::settleLocal());
        QCOMPARE(entriesOf(folder), (QStringList{QStringLiteral("B"), QStringLiteral("B (before replace)")}));
        QTest::qWait(0);
        QCOMPARE(alerts.alerts.size(), 1);
    }

    // A file is judged by all its version but what the swap's rename moves
    // (its change time): a change is told as one, and an untouched file,
    // which that can't prove, is kept and told as such.
    void aFileReplaceCutAfterTheSwapIsFinishedAtTheNextStart_data()
    {
        QTest::addColumn<bool>("changed");
        QTest::newRow("untouched") << false;
        QTest::newRow("rewritten after the swap") << true;
    }
    void aFileReplaceCutAfterTheSwapIsFinishedAtTheNextStart()
    {
        QFETCH(bool, changed);
        QTemporaryDir work;
        const QString old = FileTree::write(work.path() + QStringLiteral("/notes.txt"), "old notes");
        const QString copy = FileTree::write(work.path() + QStringLiteral("/.corvanthel-tmp-")
                                                 + QUuid::createUuid().toString(QUuid::WithoutBraces).toUpper(),
                                             "new notes");
        const LocalReplace::Answered answered = LocalReplace::read(old);
        FileCopier::setCheckpoint([](const char *moment, const QByteArray &) {
            if (moment == std::string_view("swapped"))
                throw std::runtime_error("cut");
        });
        QVERIFY_THROWS_EXCEPTION(std::runtime_error, LocalReplace::replace(old, copy, answered));
        FileCopier::setCheckpoint({});
        if (changed)
            FileTree::write(copy, "rewritten by someone else");

        ScriptedAlertPresenter alerts;
        QCoro::waitFor(ReplaceRecovery::settleLocal());
        QVERIFY(localRecords().isEmpty());
        QCOMPARE(FileTree::read(old), QByteArray("new notes"));
        if (!changed) {
            // The swap's rename moved its change time, so what is left to
            // read can't tell a rewrite that put the time back: it stays.
            QCOMPARE(entriesOf(work.path()), (QStringList{QStringLiteral("notes (before replace).txt"), QStringLiteral("notes.txt")}));
            QCOMPARE(FileTree::read(work.path() + QStringLiteral("/notes (before replace).txt")), QByteArray("old notes"));
            QTRY_COMPARE(alerts.alerts.size(), 1);
            QVERIFY2(alerts.alerts.first().informativeText.contains(QStringLiteral("the replace was cut just after setting it aside")),
                     qPrintable(alerts.alerts.first().informativeText));
            return;
        }
        QCOMPARE(entriesOf(work.path()), (QStringList{QStringLiteral("notes (before replace).txt"), QStringLiteral("notes.txt")}));
        QCOMPARE(FileTree::read(work.path() + QStringLiteral("/notes (before replace).txt")), QByteArray("rewritten by someone else"));
        QTRY_COMPARE(alerts.alerts.size(), 1);
        QCOMPARE(alerts.alerts.first().informativeText,
                 QStringLiteral("“notes.txt” in “") + work.path()
                     + QStringLiteral("” was replaced, but the old “notes.txt” had been changed since it was listed here, "
                                      "from another window or program. So that nothing of that change is lost, it was "
                                      "kept.\n\nThe old “notes.txt” is kept as “notes (before replace).txt” in “")
                     + work.path() + QStringLiteral("”."));
    }

    // Without its record written, a replace doesn't happen: the old item
    // stays as it was, and nothing of the copy is left.
    void aReplaceWhoseRecordCantBeWrittenDoesNotHappen()
    {
        QTemporaryDir work;
        const QString folder = FileTree::folder(work.path() + QStringLiteral("/Documents"));
        FileTree::write(folder + QStringLiteral("/B/a.txt"), "old a");
        const QString source = FileTree::write(work.path() + QStringLiteral("/source/B/one.txt"), "new one");
        const QString pasted = QFileInfo(source).path();
        const LocalReplace::AnsweredItems answered{{QStringLiteral("B"), LocalReplace::read(folder + QStringLiteral("/B"))}};
        const QList<PasteEngine::CopyJob> jobs = PasteEngine::planCopyJobs({pasted}, folder, true, answered);
        QCOMPARE(jobs.size(), 1);
        ReplaceJournal::failWritesAfter(0);
        const auto writeAgain = qScopeGuard([] { ReplaceJournal::failWritesAfter(std::nullopt); });
        try {
            PasteEngine::copyJob(jobs.first(), FileCopyPlan::make(pasted), {});
            QFAIL("the replace went ahead without its record");
        } catch (const FileOperationError &error) {
            QCOMPARE(error.userMessage(), QStringLiteral("“B” in “") + folder
                                              + QStringLiteral("” wasn’t replaced: its record couldn’t be written in “")
                                              + ReplaceJournal::folder()
                                              + QStringLiteral("” (Read-only file system). “B” is unchanged."));
        }
        QCOMPARE(entriesOf(folder), QStringList{QStringLiteral("B")});
        QCOMPARE(treeOf(folder + QStringLiteral("/B")), (QMap<QString, QByteArray>{{QStringLiteral("a.txt"), "old a"}}));
        QVERIFY(localRecords().isEmpty());
    }

    // A replace cut on a volume that isn't mounted at the next start waits
    // for a start that finds it there, rather than forgetting what it hid.
    void aReplaceOnAVolumeNotMountedWaitsForIt()
    {
        QTemporaryDir work;
        const QString volume = FileTree::folder(work.path() + QStringLiteral("/volume"));
        const QString folder = FileTree::folder(work.path() + QStringLiteral("/Stick"));
        // A volume of its own, shown at folder while mounted there.
        if (::mount("none", QFile::encodeName(volume).constData(), "tmpfs", 0, "size=1m") != 0)
            QSKIP("this process cannot mount a file system");
        const auto unmountVolume = qScopeGuard([&] { ::umount2(QFile::encodeName(volume).constData(), MNT_DETACH); });
        QVERIFY(::mount(QFile::encodeName(volume).constData(), QFile::encodeName(folder).constData(), nullptr, MS_BIND, nullptr) == 0);
        bool mounted = true;
        const auto unmount = qScopeGuard([&] {
            if (mounted)
                ::umount2(QFile::encodeName(folder).constData(), MNT_DETACH);
        });
        const QString old = folder + QStringLiteral("/B");
        FileTree::write(old + QStringLiteral("/a.txt"), "old a");
        const QString copy = folder + QStringLiteral("/.corvanthel-tmp-") + QUuid::createUuid().toString(QUuid::WithoutBraces).toUpper();
        FileTree::write(copy + QStringLiteral("/one.txt"), "new one");
        const LocalReplace::Answered answered = LocalReplace::read(old);
        FileTree::write(old + QStringLiteral("/added.txt"), "someone else's");
        FileCopier::setCheckpoint([](const char *moment, const QByteArray &) {
            if (moment == std::string_view("swapped"))
                throw std::runtime_error("cut");
        });
        QVERIFY_THROWS_EXCEPTION(std::runtime_error, LocalReplace::replace(old, copy, answered));
        FileCopier::setCheckpoint({});

        QVERIFY(::umount2(QFile::encodeName(folder).constData(), 0) == 0);
        mounted = false;
        ScriptedAlertPresenter alerts;
        QCoro::waitFor(ReplaceRecovery::settleLocal());
        QCOMPARE(localRecords().size(), 1);
        QVERIFY(entriesOf(folder).isEmpty());

        QVERIFY(::mount(QFile::encodeName(volume).constData(), QFile::encodeName(folder).constData(), nullptr, MS_BIND, nullptr) == 0);
        mounted = true;
        QCoro::waitFor(ReplaceRecovery::settleLocal());
        QVERIFY(localRecords().isEmpty());
        QCOMPARE(entriesOf(folder), (QStringList{QStringLiteral("B"), QStringLiteral("B (before replace)")}));
        QCOMPARE(treeOf(folder + QStringLiteral("/B (before replace)")),
                 (QMap<QString, QByteArray>{{QStringLiteral("added.txt"), "someone else's"}}));
        QTRY_COMPARE(alerts.messageTexts(), QStringList{QStringLiteral("“B” Had Changed Before It Was Replaced")});
    }
};

CORVANTHEL_TEST_MAIN_CORE(TestKilledReplace)
#include "tst_killed_replace.moc"
