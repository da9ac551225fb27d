#include "FileTree.h"
#include "LoopVolume.h"
#include "RenameAtMoment.h"
#include "Settle.h"
#include "StoppedFuse.h"
#include "ScriptedAlertPresenter.h"
#include "TestHome.h"
#include "TestWaits.h"

#include "services/local/FileCopier.h"
#include "services/local/FileCopyPlan.h"
#include "services/local/LocalReplace.h"
#include "services/local/LocalReplaceRecord.h"
#include "services/remote/ReplaceJournal.h"
#include "services/remote/ReplaceRecovery.h"
#include "services/transfers/PasteEngine.h"

#include <QDateTime>
#include <QDeadlineTimer>
#include <QDirIterator>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QScopeGuard>
#include <QTemporaryDir>
#include <QUuid>

#include <cerrno>
#include <csignal>
#include <cstring>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string_view>
#include <utility>

#include <fcntl.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// Files by relative path, with their contents.
using FileContents = QMap<QString, QByteArray>;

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

QStringList localRecords()
{
    return LocalReplaceRecord::pendingIds();
}

// The probe replacing by road, stopped for good at moment.
std::unique_ptr<QProcess> probeStoppedAt(const QString &road, const QString &folder, const QString &source,
                                         const QString &moment)
{
    auto probe = std::make_unique<QProcess>();
    probe->setProcessChannelMode(QProcess::ForwardedErrorChannel);
    probe->start(QStringLiteral(KILLED_REPLACE_PROBE), {road, folder, source, moment});
    if (!probe->waitForStarted(TestWaits::limit))
        return nullptr;
    QDeadlineTimer deadline(TestWaits::limit);
    while (!probe->canReadLine() && probe->state() != QProcess::NotRunning && !deadline.hasExpired())
        probe->waitForReadyRead(100);
    if (probe->readLine() != QByteArray("at ") + moment.section(u':', 0, 0).toLatin1() + '\n')
        return nullptr;
    return probe;
}

bool killed(QProcess &probe)
{
    return ::kill(pid_t(probe.processId()), SIGKILL) == 0 && probe.waitForFinished(TestWaits::limit)
        && probe.exitStatus() == QProcess::CrashExit;
}

// The hidden entries of folder.
QStringList hiddenIn(const QString &folder)
{
    return entriesOf(folder).filter(QRegularExpression(QStringLiteral("^\\.")));
}

// A paste of B (holding one.txt) into folder, replacing an old B of the
// files named, killed after its swap, once another program wrote added.txt
// into the old B under its hidden name. Returns that name; empty where the
// paste didn't get there.
QString pasteKilledAfterSwap(const QString &work, const QString &folder, std::initializer_list<const char *> oldFiles)
{
    for (const char *name : oldFiles)
        FileTree::write(folder + QStringLiteral("/B/") + QLatin1String(name), QByteArray("old ") + name);
    const QString source = FileTree::write(work + QStringLiteral("/source/B/one.txt"), "new one");
    const std::unique_ptr<QProcess> probe =
        probeStoppedAt(QStringLiteral("paste"), folder, QFileInfo(source).path(), QStringLiteral("swapped"));
    if (!probe || hiddenIn(folder).size() != 1)
        return {};
    const QString hidden = hiddenIn(folder).first();
    FileTree::write(folder + u'/' + hidden + QStringLiteral("/added.txt"), "someone else's");
    return killed(*probe) ? hidden : QString();
}

// An identity a record noted ("kind volume:inode"), as a volume that makes
// its ids anew at each mount reads it after one: another volume id, and
// where it numbers its inodes anew too, another inode.
QString remade(const QString &identity, bool inodes)
{
    static const QRegularExpression form(QStringLiteral("^(\\d+) (\\d+):(.+)$"));
    const QRegularExpressionMatch match = form.match(identity);
    if (!match.hasMatch())
        return identity;
    return match.captured(1) + u' ' + QString::number(match.captured(2).toULongLong() + 1) + u':' + match.captured(3)
        + (inodes ? QStringLiteral("0") : QString());
}

// Rewrites the record id and its notes as remade reads their volume then.
bool remakeIds(const QString &id, bool inodes)
{
    const auto remakeItem = [inodes](QJsonObject item) {
        for (const char *key : {"old", "new"}) {
            if (item.contains(QLatin1String(key)))
                item.insert(QLatin1String(key), remade(item.value(QLatin1String(key)).toString(), inodes));
        }
        return item;
    };
    QFile record(LocalReplaceRecord::recordFile(id));
    if (!record.open(QIODevice::ReadOnly))
        return false;
    QJsonObject object = QJsonDocument::fromJson(record.readAll()).object();
    record.close();
    QJsonObject folder = object.value(QLatin1String("folder")).toObject();
    folder.insert(QStringLiteral("volume"), QString::number(folder.value(QLatin1String("volume")).toString().toULongLong() + 1));
    object.insert(QStringLiteral("folder"), folder);
    QJsonArray items;
    for (const QJsonValue &item : object.value(QLatin1String("items")).toArray())
        items.append(remakeItem(item.toObject()));
    object.insert(QStringLiteral("items"), items);
    QFile notes(LocalReplaceRecord::notesFile(id));
    if (!notes.open(QIODevice::ReadOnly))
        return false;
    QByteArray remadeNotes;
    for (const QByteArray &line : notes.readAll().split('\n')) {
        if (!line.isEmpty())
            remadeNotes += QJsonDocument(remakeItem(QJsonDocument::fromJson(line).object())).toJson(QJsonDocument::Compact) + '\n';
    }
    notes.close();
    return FileTree::write(record.fileName(), QJsonDocument(object).toJson(QJsonDocument::Compact)) == record.fileName()
        && FileTree::write(notes.fileName(), remadeNotes) == notes.fileName();
}

// What a settle at a start tells of an interrupted replace of B that kept what another program changed.
QString changedText(const QString &folder, const QString &changes)
{
    return QStringLiteral("A replace of “B” in “") + folder
        + QStringLiteral("” was interrupted, and it has been finished now.\n\n“B” in “") + folder
        + QStringLiteral("” was replaced, but the old “B” had been changed since it was listed here, from another "
                         "window or program. So that nothing of that change is lost, it was kept.\n\n")
        + changes + QStringLiteral(" That is kept as “B (before replace)” in “") + folder
        + QStringLiteral("”, and only that: the rest of the old version, unchanged, was deleted.");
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
                 changedText(folder, QStringLiteral("Of the old “B”, “e.txt” was changed; “added.txt” was added since the "
                                                    "replace began.")));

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
                 QStringLiteral("A replace of “notes.txt” in “") + work.path()
                     + QStringLiteral("” was interrupted, and it has been finished now.\n\n“notes.txt” in “") + work.path()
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

    // A record finds its folder by what survives what a user does after a
    // kill: a rename of the folder (a new folder of the old name is another
    // folder), a volume mounted again under another device number, an old
    // item that is a volume of its own (a btrfs subvolume). It settles there.
    void theRecordFindsItsFolderWhereverItIs_data()
    {
        QTest::addColumn<QString>("change");
        QTest::newRow("folder renamed") << "renamed";
        QTest::newRow("folder renamed, a new one of the old name made") << "renamed, new";
        QTest::newRow("volume mounted again on another loop device") << "remounted";
        // XFS makes its id of the device it is mounted from.
        QTest::newRow("XFS volume mounted again on another loop device") << "remounted XFS";
        QTest::newRow("old item a btrfs subvolume") << "subvolume";
    }
    void theRecordFindsItsFolderWhereverItIs()
    {
        QFETCH(QString, change);
        const bool needsRoot = change.startsWith(u"remounted") || change == u"subvolume";
        if (needsRoot && ::geteuid() != 0)
            QSKIP("making and mounting a file system needs root (CI runs this as root)");
        QTemporaryDir work;
        const QString mountPoint = FileTree::folder(work.path() + QStringLiteral("/Stick"));
        std::unique_ptr<LoopVolume> volume;
        if (needsRoot) {
            const bool btrfs = change == u"subvolume";
            const bool xfs = change.endsWith(u"XFS");
            volume = std::make_unique<LoopVolume>(work.path() + QStringLiteral("/volume.img"), mountPoint,
                                                  btrfs ? QStringLiteral("mkfs.btrfs")
                                                      : xfs ? QStringLiteral("mkfs.xfs")
                                                            : QStringLiteral("mkfs.ext4"),
                                                  QStringList{QStringLiteral("-q")}, qint64(btrfs ? 128 : xfs ? 320 : 32) << 20);
            QVERIFY2(volume->error.isEmpty(), qPrintable(volume->error));
        }
        const QString folder = FileTree::folder(mountPoint + QStringLiteral("/Documents"));
        const QString old = folder + QStringLiteral("/B");
        if (change == u"subvolume") {
            const QString made = runProgram(QStringLiteral("btrfs"), {QStringLiteral("subvolume"), QStringLiteral("create"), old});
            QVERIFY2(made.isEmpty(), qPrintable(made));
        }
        for (const char *name : {"a.txt", "b.txt", "sub/c.txt"})
            FileTree::write(old + u'/' + QLatin1String(name), QByteArray("old ") + name);
        const QString source = FileTree::write(work.path() + QStringLiteral("/source/B/one.txt"), "new one");
        const std::unique_ptr<QProcess> probe =
            probeStoppedAt(QStringLiteral("paste"), folder, QFileInfo(source).path(), QStringLiteral("swapped"));
        QVERIFY(probe);
        QCOMPARE(hiddenIn(folder).size(), 1);
        // Another program writes into the old folder, under its hidden name now.
        FileTree::write(folder + u'/' + hiddenIn(folder).first() + QStringLiteral("/added.txt"), "someone else's");
        QVERIFY(killed(*probe));

        QString settledIn = folder;
        if (change.startsWith(u"renamed")) {
            settledIn = mountPoint + QStringLiteral("/Documents (2)");
            QVERIFY(QDir().rename(folder, settledIn));
            if (change.endsWith(u"new"))
                FileTree::folder(folder);
        } else if (change.startsWith(u"remounted")) {
            struct stat before;
            QVERIFY(::stat(QFile::encodeName(folder).constData(), &before) == 0);
            const QString remounted = volume->remountElsewhere();
            QVERIFY2(remounted.isEmpty(), qPrintable(remounted));
            struct stat after;
            QVERIFY(::stat(QFile::encodeName(folder).constData(), &after) == 0);
            QVERIFY(after.st_dev != before.st_dev);
        }

        ScriptedAlertPresenter alerts;
        QCoro::waitFor(ReplaceRecovery::settleLocal());
        QVERIFY(localRecords().isEmpty());
        QCOMPARE(entriesOf(settledIn), (QStringList{QStringLiteral("B"), QStringLiteral("B (before replace)")}));
        QCOMPARE(treeOf(settledIn + QStringLiteral("/B")), (QMap<QString, QByteArray>{{QStringLiteral("one.txt"), "new one"}}));
        QCOMPARE(treeOf(settledIn + QStringLiteral("/B (before replace)")),
                 (QMap<QString, QByteArray>{{QStringLiteral("added.txt"), "someone else's"}}));
        if (change.endsWith(u"new"))
            QVERIFY(entriesOf(folder).isEmpty());
        QTRY_COMPARE(alerts.alerts.size(), 1);
        QCOMPARE(alerts.alerts.first().informativeText,
                 changedText(settledIn, QStringLiteral("Of the old “B”, “added.txt” was added since the replace began.")));
    }

    // A volume whose ids are made at mount time (XFS or f2fs where its UUID
    // can't be read, FAT): the record finds its folder by its own hidden
    // names, and the items by what the volume keeps of them. Where nothing
    // of them is recognised, the old item is kept visible rather than left
    // hidden with no record.
    void aVolumeWhoseIdsWereMadeAnewKeepsNothingHidden_data()
    {
        QTest::addColumn<bool>("inodes");
        QTest::addColumn<FileContents>("kept");
        QTest::addColumn<QString>("told");
        const QByteArray added = "someone else's";
        QTest::newRow("volume id made anew")
            << false << FileContents{{QStringLiteral("added.txt"), added}}
            << QStringLiteral("“B” Had Changed Before It Was Replaced");
        QTest::newRow("volume id and inodes made anew")
            << true
            << FileContents{{QStringLiteral("a.txt"), "old a.txt"},
                                         {QStringLiteral("added.txt"), added},
                                         {QStringLiteral("sub/c.txt"), "old sub/c.txt"}}
            << QStringLiteral("The Old “B” Was Kept");
    }
    void aVolumeWhoseIdsWereMadeAnewKeepsNothingHidden()
    {
        QFETCH(bool, inodes);
        QFETCH(FileContents, kept);
        QFETCH(QString, told);
        QTemporaryDir work;
        const QString folder = FileTree::folder(work.path() + QStringLiteral("/Documents"));
        QVERIFY(!pasteKilledAfterSwap(work.path(), folder, {"a.txt", "sub/c.txt"}).isEmpty());
        QCOMPARE(localRecords().size(), 1);
        QVERIFY(remakeIds(localRecords().first(), inodes));

        ScriptedAlertPresenter alerts;
        QCoro::waitFor(ReplaceRecovery::settleLocal());
        QVERIFY(localRecords().isEmpty());
        QCOMPARE(entriesOf(folder), (QStringList{QStringLiteral("B"), QStringLiteral("B (before replace)")}));
        QCOMPARE(treeOf(folder + QStringLiteral("/B")), (QMap<QString, QByteArray>{{QStringLiteral("one.txt"), "new one"}}));
        QCOMPARE(treeOf(folder + QStringLiteral("/B (before replace)")), kept);
        QTRY_COMPARE(alerts.messageTexts(), QStringList{told});
        // Nobody touched the new B: no other item is said to have taken its name.
        const QString text = alerts.alerts.first().informativeText;
        QVERIFY2(!text.contains(QStringLiteral("another item took the name")), qPrintable(text));
    }

    // Killed just before its swap, the copy whole; the user then deletes
    // the old item or leaves it, and renames the folder while the next start
    // settles it: the copy is removed, or put in the free place, in the
    // folder as it is now, and nothing is left hidden.
    void aSettleActsOnItsFolderWhileItIsRenamed_data()
    {
        QTest::addColumn<bool>("oldDeleted");
        QTest::addColumn<FileContents>("left");
        QTest::newRow("old item left") << false << FileContents{{QStringLiteral("a.txt"), "old a.txt"}};
        QTest::newRow("old item deleted") << true << FileContents{{QStringLiteral("one.txt"), "new one"}};
    }
    void aSettleActsOnItsFolderWhileItIsRenamed()
    {
        QFETCH(bool, oldDeleted);
        QFETCH(FileContents, left);
        QTemporaryDir work;
        const QString folder = FileTree::folder(work.path() + QStringLiteral("/Documents"));
        FileTree::write(folder + QStringLiteral("/B/a.txt"), "old a.txt");
        const QString source = FileTree::write(work.path() + QStringLiteral("/source/B/one.txt"), "new one");
        const std::unique_ptr<QProcess> probe =
            probeStoppedAt(QStringLiteral("paste"), folder, QFileInfo(source).path(), QStringLiteral("swap"));
        QVERIFY(probe);
        QVERIFY(killed(*probe));
        QCOMPARE(hiddenIn(folder).size(), 1);
        if (oldDeleted)
            QVERIFY(QDir(folder + QStringLiteral("/B")).removeRecursively());

        const QString renamed = work.path() + QStringLiteral("/Documents (old)");
        ScriptedAlertPresenter alerts;
        {
            RenameAtMoment renaming(QStringLiteral("settle"), folder, renamed);
            QCoro::waitFor(ReplaceRecovery::settleLocal());
            QVERIFY(renaming.renamedOnce());
        }
        QVERIFY(localRecords().isEmpty());
        QCOMPARE(entriesOf(renamed), QStringList{QStringLiteral("B")});
        QCOMPARE(treeOf(renamed + QStringLiteral("/B")), left);
        // Cut before its swap, the item wasn't replaced, and the user hears so.
        if (oldDeleted) {
            QTest::qWait(0);
            QCOMPARE(alerts.messageTexts(), QStringList());
        } else {
            QTRY_COMPARE(alerts.messageTexts(), QStringList{QStringLiteral("“B” Wasn’t Replaced")});
        }
    }

    // Where the folder can't be found (its volume isn't mounted), the user
    // hears once what is hidden and where, as the record's notes tell it,
    // and the record waits for a start that finds it, which tells the same
    // story's end.
    void aRecordWhoseFolderIsntThereIsToldOnceAndWaits_data()
    {
        QTest::addColumn<QString>("moment");
        QTest::addColumn<QString>("story");
        QTest::addColumn<QString>("ending");
        QTest::newRow("cut during the removal")
            << "swapped"
            << "“B” was replaced, and the old one was being deleted: the hidden name “%1” holds what is left of it. Of that, "
               "what is unchanged goes at a start of the program that finds the folder, and the rest is kept as “B (before "
               "replace)”."
            << "“B” Had Changed Before It Was Replaced";
        QTest::newRow("cut just before the swap")
            << "swap"
            << "“B” wasn’t replaced: it is as it was under its own name, and the hidden name “%1” holds what was copied of "
               "it, if anything, which goes at a start of the program that finds the folder."
            << "“B” Wasn’t Replaced";
    }
    void aRecordWhoseFolderIsntThereIsToldOnceAndWaits()
    {
        QFETCH(QString, moment);
        QFETCH(QString, story);
        QFETCH(QString, ending);
        if (::geteuid() != 0)
            QSKIP("making and mounting a file system needs root (CI runs this as root)");
        QTemporaryDir work;
        const QString folder = FileTree::folder(work.path() + QStringLiteral("/Stick"));
        LoopVolume volume(work.path() + QStringLiteral("/volume.img"), folder, QStringLiteral("mkfs.ext4"), {QStringLiteral("-q")},
                          qint64(32) << 20);
        QVERIFY2(volume.error.isEmpty(), qPrintable(volume.error));
        FileTree::write(folder + QStringLiteral("/B/a.txt"), "old a");
        const QString source = FileTree::write(work.path() + QStringLiteral("/source/B/one.txt"), "new one");
        const std::unique_ptr<QProcess> probe = probeStoppedAt(QStringLiteral("paste"), folder, QFileInfo(source).path(), moment);
        QVERIFY(probe);
        const QString hidden = hiddenIn(folder).value(0);
        if (moment == u"swapped")
            FileTree::write(folder + u'/' + hidden + QStringLiteral("/added.txt"), "someone else's");
        QVERIFY(killed(*probe));
        QVERIFY(volume.unmount().isEmpty());

        ScriptedAlertPresenter alerts;
        QCoro::waitFor(ReplaceRecovery::settleLocal());
        QCOMPARE(localRecords().size(), 1);
        QTRY_COMPARE(alerts.messageTexts(), QStringList{QStringLiteral("An Interrupted Replace Can’t Be Finished Yet")});
        const QString told = alerts.alerts.first().informativeText;
        QVERIFY2(told.contains(QStringLiteral("“") + folder + QStringLiteral("”")) && told.contains(story.arg(hidden)),
                 qPrintable(told));
        // Told once, ever: the next start is silent while it still waits.
        QCoro::waitFor(ReplaceRecovery::settleLocal());
        QTest::qWait(0);
        QCOMPARE(alerts.alerts.size(), 1);
        QCOMPARE(localRecords().size(), 1);

        QVERIFY(volume.remountElsewhere().isEmpty());
        QCoro::waitFor(ReplaceRecovery::settleLocal());
        QVERIFY(localRecords().isEmpty());
        QStringList left{QStringLiteral("B")};
        if (moment == u"swapped")
            left.append(QStringLiteral("B (before replace)"));
        QCOMPARE(entriesOf(folder).filter(QRegularExpression(QStringLiteral("^B"))), left);
        QVERIFY(hiddenIn(folder).isEmpty());
        QTRY_COMPARE(alerts.alerts.size(), 2);
        QCOMPARE(alerts.alerts.last().messageText, ending);
    }

    // A paste killed after its swap, after which its folder was moved
    // where the record's path doesn't lead: a newer paste of B into that
    // folder proves it is the record's, settles the record there first and
    // tells what it kept, then replaces B.
    void aPasteIntoTheFolderOfAPendingRecordSettlesItThere_data()
    {
        QTest::addColumn<QString>("change");
        QTest::newRow("moved to another parent") << "moved";
        QTest::newRow("its parent renamed") << "parent renamed";
        QTest::newRow("reached through a link pointed elsewhere since") << "link";
    }
    void aPasteIntoTheFolderOfAPendingRecordSettlesItThere()
    {
        QFETCH(QString, change);
        QTemporaryDir work;
        const QString real = FileTree::folder(work.path() + QStringLiteral("/Work/Documents"));
        QString folder = real;
        if (change == u"link") {
            QVERIFY(QFile::link(work.path() + QStringLiteral("/Work"), work.path() + QStringLiteral("/Link")));
            folder = work.path() + QStringLiteral("/Link/Documents");
        }
        for (int i = 0; i < 5; ++i)
            FileTree::write(real + QStringLiteral("/B/%1.txt").arg(i), "old");
        const QString source = FileTree::write(work.path() + QStringLiteral("/source/B/one.txt"), "new one");
        const QString pasted = QFileInfo(source).path();
        const std::unique_ptr<QProcess> probe = probeStoppedAt(QStringLiteral("paste"), folder, pasted, QStringLiteral("swapped"));
        QVERIFY(probe);
        FileTree::write(real + u'/' + hiddenIn(real).first() + QStringLiteral("/added.txt"), "someone else's");
        QVERIFY(killed(*probe));

        QString now = real;
        if (change == u"moved") {
            now = FileTree::folder(work.path() + QStringLiteral("/Elsewhere")) + QStringLiteral("/Documents");
            QVERIFY(QDir().rename(real, now));
        } else if (change == u"parent renamed") {
            now = work.path() + QStringLiteral("/Work (old)/Documents");
            QVERIFY(QDir().rename(work.path() + QStringLiteral("/Work"), work.path() + QStringLiteral("/Work (old)")));
        } else {
            QVERIFY(QFile::remove(work.path() + QStringLiteral("/Link")));
            QVERIFY(QFile::link(FileTree::folder(work.path() + QStringLiteral("/Other")), work.path() + QStringLiteral("/Link")));
            FileTree::folder(folder);
        }

        ScriptedAlertPresenter alerts;
        const LocalReplace::AnsweredItems answered{{QStringLiteral("B"), LocalReplace::read(now + QStringLiteral("/B"))}};
        const QList<PasteEngine::CopyJob> jobs = PasteEngine::planCopyJobs({pasted}, now, true, answered);
        const Settled<QStringList> done = settle(PasteEngine::executeCopyJobs(jobs, QUuid()));
        QVERIFY2(!done.error, qPrintable(done.error ? done.error->userMessage() : QString()));
        QCOMPARE(done.value, QStringList{QStringLiteral("B")});
        QVERIFY(localRecords().isEmpty());
        QCOMPARE(entriesOf(now), (QStringList{QStringLiteral("B"), QStringLiteral("B (before replace)")}));
        QCOMPARE(treeOf(now + QStringLiteral("/B")), (QMap<QString, QByteArray>{{QStringLiteral("one.txt"), "new one"}}));
        QCOMPARE(treeOf(now + QStringLiteral("/B (before replace)")),
                 (QMap<QString, QByteArray>{{QStringLiteral("added.txt"), "someone else's"}}));
        QTRY_COMPARE(alerts.messageTexts(), QStringList{QStringLiteral("“B” Had Changed Before It Was Replaced")});
        if (change == u"link")
            QVERIFY(entriesOf(folder).isEmpty());
    }

    // Killed while the new copy is written, or once it is whole, just
    // before its swap; the user, seeing the old item unchanged, leaves it,
    // deletes it or renames it to keep it. The next start never puts an
    // unfinished copy under the name: it goes, as a failed paste removes it,
    // and the user hears the one story of every cut before the swap: the
    // item wasn't replaced (or, new, wasn't pasted).
    void aCopyCutWhileWrittenNeverTakesTheName_data()
    {
        QTest::addColumn<QString>("moment");
        QTest::addColumn<bool>("isNew");
        QTest::addColumn<QString>("then");
        QTest::newRow("old item left as it was") << "copied:20" << false << "";
        QTest::newRow("old item deleted") << "copied:20" << false << "deleted";
        QTest::newRow("old item renamed") << "copied:20" << false << "B kept";
        QTest::newRow("cut just before the swap, old item left as it was") << "swap" << false << "";
        QTest::newRow("new item") << "copied:20" << true << "";
        QTest::newRow("new item cut just before it took its name") << "swap" << true << "";
    }
    void aCopyCutWhileWrittenNeverTakesTheName()
    {
        QFETCH(QString, moment);
        QFETCH(bool, isNew);
        QFETCH(QString, then);
        QTemporaryDir work;
        const QString folder = FileTree::folder(work.path() + QStringLiteral("/Documents"));
        if (!isNew)
            FileTree::write(folder + QStringLiteral("/B/a.txt"), "old a");
        const QString source = work.path() + QStringLiteral("/source/B");
        for (int i = 0; i < 50; ++i)
            FileTree::write(source + QStringLiteral("/%1.txt").arg(i), "new");
        const std::unique_ptr<QProcess> probe = probeStoppedAt(QStringLiteral("paste"), folder, source, moment);
        QVERIFY(probe);
        QCOMPARE(hiddenIn(folder).size(), 1);
        QVERIFY(killed(*probe));
        QStringList left{then.isEmpty() ? QStringLiteral("B") : then};
        if (isNew) {
            left.clear();
        } else if (then == u"deleted") {
            QVERIFY(QDir(folder + QStringLiteral("/B")).removeRecursively());
            left.clear();
        } else if (!then.isEmpty()) {
            QVERIFY(QDir().rename(folder + QStringLiteral("/B"), folder + u'/' + then));
        }

        ScriptedAlertPresenter alerts;
        QCoro::waitFor(ReplaceRecovery::settleLocal());
        QVERIFY(localRecords().isEmpty());
        QCOMPARE(entriesOf(folder), left);
        if (!left.isEmpty())
            QCOMPARE(treeOf(folder + u'/' + left.first()), (QMap<QString, QByteArray>{{QStringLiteral("a.txt"), "old a"}}));
        const QString done = isNew ? QStringLiteral("pasted") : QStringLiteral("replaced");
        QTRY_COMPARE(alerts.messageTexts(),
                     QStringList{isNew ? QStringLiteral("“B” Wasn’t Pasted") : QStringLiteral("“B” Wasn’t Replaced")});
        QCOMPARE(alerts.alerts.first().informativeText,
                 (isNew ? QStringLiteral("A paste of “B” into “") : QStringLiteral("A replace of “B” in “")) + folder
                     + QStringLiteral("” was interrupted before its new copy took the name, so “B” wasn’t ") + done
                     + QStringLiteral(". What had been copied was removed."));
    }

    // A download of B killed while its files arrive: what arrived is under
    // a hidden name of its own, in its record, so the next start removes
    // it and tells that B wasn't replaced, and the start after does nothing.
    void aDownloadKilledWhileItWritesIsRemovedAtTheNextStart()
    {
        QTemporaryDir work;
        const QString folder = FileTree::folder(work.path() + QStringLiteral("/Documents"));
        FileTree::write(folder + QStringLiteral("/B/a.txt"), "old a");
        const QString server = work.path() + QStringLiteral("/server");
        for (int i = 0; i < 50; ++i)
            FileTree::write(server + QStringLiteral("/B/%1.txt").arg(i), "new");
        const std::unique_ptr<QProcess> probe = probeStoppedAt(QStringLiteral("download"), folder, server, QStringLiteral("arrived:20"));
        QVERIFY(probe);
        const QStringList hidden = hiddenIn(folder);
        QCOMPARE(hidden.size(), 1);
        QVERIFY2(hidden.first().endsWith(QStringLiteral(".download")), qPrintable(hidden.first()));
        QVERIFY(killed(*probe));
        QCOMPARE(localRecords().size(), 1);

        ScriptedAlertPresenter alerts;
        QCoro::waitFor(ReplaceRecovery::settleLocal());
        QVERIFY(localRecords().isEmpty());
        QCOMPARE(entriesOf(folder), QStringList{QStringLiteral("B")});
        QCOMPARE(treeOf(folder + QStringLiteral("/B")), (QMap<QString, QByteArray>{{QStringLiteral("a.txt"), "old a"}}));
        QTRY_COMPARE(alerts.messageTexts(), QStringList{QStringLiteral("“B” Wasn’t Replaced")});

        QCoro::waitFor(ReplaceRecovery::settleLocal());
        QCOMPARE(entriesOf(folder), QStringList{QStringLiteral("B")});
        QCOMPARE(alerts.messageTexts(), QStringList{QStringLiteral("“B” Wasn’t Replaced")});
    }

    // A volume that takes no writes (as the kernel leaves one after an
    // error): the settle can neither remove nor rename what is hidden there,
    // so the record stays, and the user hears once what waits and why; once
    // the volume takes writes again, the next start finishes it.
    void aSettleOnAReadOnlyVolumeWaitsUntilItCanBeWritten()
    {
        if (::geteuid() != 0)
            QSKIP("mounting a file system needs root (CI runs this as root)");
        QTemporaryDir work;
        const QString mountPoint = FileTree::folder(work.path() + QStringLiteral("/Stick"));
        const QByteArray mounted = QFile::encodeName(mountPoint);
        QVERIFY2(::mount("tmpfs", mounted.constData(), "tmpfs", 0, "size=16m") == 0, std::strerror(errno));
        const auto unmount = qScopeGuard([mounted] { ::umount2(mounted.constData(), MNT_DETACH); });
        const auto remount = [&mounted](unsigned long flags) {
            return ::mount(nullptr, mounted.constData(), nullptr, MS_REMOUNT | flags, "size=16m") == 0;
        };
        const QString folder = FileTree::folder(mountPoint + QStringLiteral("/Documents"));
        const QString hidden = pasteKilledAfterSwap(work.path(), folder, {"a.txt", "sub/b.txt"});
        QVERIFY(!hidden.isEmpty());
        QCOMPARE(localRecords().size(), 1);
        const std::optional<LocalReplaceRecord> record = LocalReplaceRecord::read(localRecords().first());
        QVERIFY(record && record->items.size() == 1);
        QVERIFY2(remount(MS_RDONLY), std::strerror(errno));

        ScriptedAlertPresenter alerts;
        for (int start = 0; start < 2; ++start) {
            QCoro::waitFor(ReplaceRecovery::settleLocal());
            QCOMPARE(localRecords().size(), 1);
            QCOMPARE(entriesOf(folder), (QStringList{hidden, QStringLiteral("B")}));
            QCOMPARE(treeOf(folder + QStringLiteral("/B")), (QMap<QString, QByteArray>{{QStringLiteral("one.txt"), "new one"}}));
        }
        // Told once, ever: the second start was silent.
        QTRY_COMPARE(alerts.messageTexts(), QStringList{QStringLiteral("An Interrupted Replace Can’t Be Finished Yet")});
        QCOMPARE(alerts.alerts.first().informativeText,
                 QStringLiteral("A replace of “B” in “") + folder
                     + QStringLiteral("” was interrupted, and it can’t be finished now: the volume of that folder is "
                                      "read-only. “B” was replaced, and the old one was being deleted: the hidden name “")
                     + hidden
                     + QStringLiteral("” holds what is left of it. Of that, what is unchanged goes at a start of the program "
                                      "once that folder can be written, and the rest is kept as “B (before replace)”."));

        QVERIFY2(remount(0), std::strerror(errno));
        QCoro::waitFor(ReplaceRecovery::settleLocal());
        QVERIFY(localRecords().isEmpty());
        QCOMPARE(entriesOf(folder), (QStringList{QStringLiteral("B"), QStringLiteral("B (before replace)")}));
        QCOMPARE(treeOf(folder + QStringLiteral("/B (before replace)")),
                 (QMap<QString, QByteArray>{{QStringLiteral("added.txt"), "someone else's"}}));
        QTRY_COMPARE(alerts.alerts.size(), 2);
        QCOMPARE(alerts.alerts.last().informativeText,
                 changedText(folder, QStringLiteral("Of the old “B”, “added.txt” was added since the replace began.")));
    }

    // Killed during the removal, after which the user renamed the new
    // version: what is left of the old one isn't put back under the name,
    // as if nothing had been replaced; it is kept beside, and told.
    void aHalfRemovedOldItemIsntPutBackAfterTheSwap()
    {
        QTemporaryDir work;
        const QString folder = FileTree::folder(work.path() + QStringLiteral("/Documents"));
        for (int i = 0; i < 10; ++i)
            FileTree::write(folder + QStringLiteral("/B/%1.txt").arg(i), "old");
        const QString source = FileTree::write(work.path() + QStringLiteral("/source/B/one.txt"), "new one");
        const std::unique_ptr<QProcess> probe =
            probeStoppedAt(QStringLiteral("paste"), folder, QFileInfo(source).path(), QStringLiteral("removed:3"));
        QVERIFY(probe);
        QVERIFY(killed(*probe));
        QVERIFY(QDir().rename(folder + QStringLiteral("/B"), folder + QStringLiteral("/B new")));

        ScriptedAlertPresenter alerts;
        QCoro::waitFor(ReplaceRecovery::settleLocal());
        QVERIFY(localRecords().isEmpty());
        QCOMPARE(entriesOf(folder), (QStringList{QStringLiteral("B (before replace)"), QStringLiteral("B new")}));
        QCOMPARE(treeOf(folder + QStringLiteral("/B (before replace)")).size(), 7);
        QTRY_COMPARE(alerts.messageTexts(), QStringList{QStringLiteral("The Old “B” Was Kept")});
        QCOMPARE(alerts.alerts.first().informativeText,
                 QStringLiteral("A replace of “B” in “") + folder
                     + QStringLiteral("” was interrupted, and since then the new “B” was renamed, moved or deleted, so "
                                      "what is left of the old “B” was not deleted. It is kept as “B (before replace)” in “")
                     + folder + QStringLiteral("”."));
    }

    // A paste of an item whose replace a killed window left unfinished
    // finishes that one first, by its record, then goes ahead: the old
    // version is judged as the first replace's user answered on it.
    void aNewerPasteSettlesAnEarlierRecordFirst()
    {
        QTemporaryDir work;
        const QString folder = FileTree::folder(work.path() + QStringLiteral("/Documents"));
        const QString old = folder + QStringLiteral("/B");
        for (int i = 0; i < 20; ++i)
            FileTree::write(old + QStringLiteral("/%1.txt").arg(i), "old");
        const QString source = FileTree::write(work.path() + QStringLiteral("/source/B/one.txt"), "new one");
        const QString pasted = QFileInfo(source).path();
        const std::unique_ptr<QProcess> probe = probeStoppedAt(QStringLiteral("paste"), folder, pasted, QStringLiteral("swapped"));
        QVERIFY(probe);
        FileTree::write(folder + u'/' + hiddenIn(folder).first() + QStringLiteral("/added.txt"), "someone else's");
        QVERIFY(killed(*probe));

        // The window still open pastes B again.
        ScriptedAlertPresenter alerts;
        const LocalReplace::AnsweredItems answered{{QStringLiteral("B"), LocalReplace::read(old)}};
        const QList<PasteEngine::CopyJob> jobs = PasteEngine::planCopyJobs({pasted}, folder, true, answered);
        QCOMPARE(QCoro::waitFor(PasteEngine::executeCopyJobs(jobs, QUuid())), QStringList{QStringLiteral("B")});
        QVERIFY(localRecords().isEmpty());
        QCOMPARE(entriesOf(folder), (QStringList{QStringLiteral("B"), QStringLiteral("B (before replace)")}));
        QCOMPARE(treeOf(folder + QStringLiteral("/B (before replace)")),
                 (QMap<QString, QByteArray>{{QStringLiteral("added.txt"), "someone else's"}}));
        QTRY_COMPARE(alerts.messageTexts(), QStringList{QStringLiteral("“B” Had Changed Before It Was Replaced")});

        // The next start finds nothing left to do.
        QCoro::waitFor(ReplaceRecovery::settleLocal());
        QTest::qWait(0);
        QCOMPARE(alerts.alerts.size(), 1);
        QCOMPARE(entriesOf(folder), (QStringList{QStringLiteral("B"), QStringLiteral("B (before replace)")}));
    }

    // A paste of B and C settles C's earlier record, then finds B's still
    // running in another window and is refused: what C's record kept is
    // told all the same, as its record is gone.
    void aRefusedPasteTellsWhatTheRecordsItSettledKept()
    {
        QTemporaryDir work;
        const QString folder = FileTree::folder(work.path() + QStringLiteral("/Documents"));
        QStringList sources;
        for (const QString &name : {QStringLiteral("B"), QStringLiteral("C")}) {
            for (int i = 0; i < 5; ++i)
                FileTree::write(folder + u'/' + name + QStringLiteral("/%1.txt").arg(i), "old");
            sources.append(QFileInfo(FileTree::write(work.path() + QStringLiteral("/source/") + name + QStringLiteral("/one.txt"), "new")).path());
        }
        const std::unique_ptr<QProcess> cutC = probeStoppedAt(QStringLiteral("paste"), folder, sources.at(1), QStringLiteral("swapped"));
        QVERIFY(cutC);
        FileTree::write(folder + u'/' + hiddenIn(folder).first() + QStringLiteral("/added.txt"), "someone else's");
        QVERIFY(killed(*cutC));
        // Older than the running one, C's record is settled first.
        QCOMPARE(localRecords().size(), 1);
        QFile record(LocalReplaceRecord::recordFile(localRecords().first()));
        QVERIFY(record.open(QIODevice::ReadWrite));
        QVERIFY(record.setFileTime(QDateTime::currentDateTime().addSecs(-3600), QFileDevice::FileModificationTime));
        record.close();
        const std::unique_ptr<QProcess> runningB = probeStoppedAt(QStringLiteral("paste"), folder, sources.at(0), QStringLiteral("swapped"));
        QVERIFY(runningB);
        const auto stopB = qScopeGuard([&runningB] { killed(*runningB); });

        ScriptedAlertPresenter alerts;
        const QList<PasteEngine::CopyJob> jobs = PasteEngine::planCopyJobs(sources, folder, true, std::nullopt);
        const Settled<QStringList> done = settle(PasteEngine::executeCopyJobs(jobs, QUuid()));
        QVERIFY(done.error);
        QVERIFY2(done.error->userMessage().contains(QStringLiteral("“B”")), qPrintable(done.error->userMessage()));
        QCOMPARE(localRecords().size(), 1);
        QCOMPARE(treeOf(folder + QStringLiteral("/C (before replace)")),
                 (QMap<QString, QByteArray>{{QStringLiteral("added.txt"), "someone else's"}}));
        QTRY_COMPARE(alerts.messageTexts(), QStringList{QStringLiteral("“C” Had Changed Before It Was Replaced")});
    }

    // A paste of A and C killed while A's copy is written; a newer paste of
    // C alone settles that record: C is replaced by it, and the user hears
    // that A wasn't.
    void aCopyCutOfAnItemLeftOutOfTheNewerPasteIsTold()
    {
        QTemporaryDir work;
        const QString folder = FileTree::folder(work.path() + QStringLiteral("/Documents"));
        QStringList sources;
        for (const QString &name : {QStringLiteral("A"), QStringLiteral("C")}) {
            FileTree::write(folder + u'/' + name + QStringLiteral("/old.txt"), "old");
            for (int i = 0; i < 3; ++i)
                sources.append(QFileInfo(FileTree::write(work.path() + QStringLiteral("/source/") + name + QStringLiteral("/%1.txt").arg(i), "new")).path());
        }
        sources.removeDuplicates();
        const std::unique_ptr<QProcess> probe = probeStoppedAt(QStringLiteral("paste"), folder, sources.join(u'|'), QStringLiteral("copied:1"));
        QVERIFY(probe);
        QVERIFY(killed(*probe));

        ScriptedAlertPresenter alerts;
        const QList<PasteEngine::CopyJob> jobs = PasteEngine::planCopyJobs({sources.at(1)}, folder, true, std::nullopt);
        QCOMPARE(QCoro::waitFor(PasteEngine::executeCopyJobs(jobs, QUuid())), QStringList{QStringLiteral("C")});
        QVERIFY(localRecords().isEmpty());
        QCOMPARE(entriesOf(folder), (QStringList{QStringLiteral("A"), QStringLiteral("C")}));
        QCOMPARE(treeOf(folder + QStringLiteral("/A")), (QMap<QString, QByteArray>{{QStringLiteral("old.txt"), "old"}}));
        QCOMPARE(treeOf(folder + QStringLiteral("/C")).size(), 3);
        QTRY_COMPARE(alerts.messageTexts(), QStringList{QStringLiteral("“A” Wasn’t Replaced")});
    }

    // Killed while removing an old folder of hard-linked files: the names
    // its own unlinks left with a moved change time are its own doing, noted
    // in the record, and go at the next start like the rest.
    void hardLinksKilledMidRemovalGoQuietly()
    {
        QTemporaryDir work;
        const QString folder = FileTree::folder(work.path() + QStringLiteral("/Documents"));
        const QString old = folder + QStringLiteral("/B");
        for (int group = 0; group < 6; ++group) {
            const QString first = FileTree::write(old + QStringLiteral("/one/%1.txt").arg(group), "linked");
            for (const char *other : {"two", "three"}) {
                FileTree::folder(old + u'/' + QLatin1String(other));
                QVERIFY(::link(QFile::encodeName(first).constData(),
                               QFile::encodeName(old + u'/' + QLatin1String(other) + QStringLiteral("/%1.txt").arg(group)).constData())
                        == 0);
            }
        }
        const QString source = FileTree::write(work.path() + QStringLiteral("/source/B/one.txt"), "new one");
        const std::unique_ptr<QProcess> probe =
            probeStoppedAt(QStringLiteral("paste"), folder, QFileInfo(source).path(), QStringLiteral("removed:7"));
        QVERIFY(probe);
        QVERIFY(killed(*probe));

        ScriptedAlertPresenter alerts;
        QCoro::waitFor(ReplaceRecovery::settleLocal());
        QVERIFY(localRecords().isEmpty());
        QCOMPARE(entriesOf(folder), QStringList{QStringLiteral("B")});
        QTest::qWait(0);
        QCOMPARE(alerts.alerts.size(), 0);
    }

    // A record whose folder is on a FUSE mount whose server never answers,
    // older than a record of a local folder: the start settles the local
    // one, tells once that the other waits for the share, and the program's
    // own Quit ends it while the share is still silent, the record kept.
    void aRecordOnASilentShareHoldsNeitherTheStartNorQuit()
    {
        if (::geteuid() != 0)
            QSKIP("mounting a FUSE file system needs root (CI runs this as root)");
        QTemporaryDir work;
        const QString share = FileTree::folder(work.path() + QStringLiteral("/share"));
        const QString shared = FileTree::folder(share + QStringLiteral("/Documents"));
        const QString sharedHidden = pasteKilledAfterSwap(work.path(), shared, {"a.txt"});
        QVERIFY(!sharedHidden.isEmpty());
        const QString local = FileTree::folder(work.path() + QStringLiteral("/Documents"));
        QVERIFY(!pasteKilledAfterSwap(work.path(), local, {"b.txt"}).isEmpty());
        QString sharedId;
        for (const QString &id : localRecords()) {
            if (LocalReplaceRecord::read(id)->folder.path == shared)
                sharedId = id;
        }
        // Settled in the order they were written: the share's comes first.
        QFile sharedRecord(LocalReplaceRecord::recordFile(sharedId));
        QVERIFY(sharedRecord.open(QIODevice::ReadWrite));
        QVERIFY(sharedRecord.setFileTime(QDateTime::currentDateTime().addSecs(-3600), QFileDevice::FileModificationTime));
        sharedRecord.close();
        QCOMPARE(localRecords().value(0), sharedId);
        QCOMPARE(localRecords().size(), 2);

        const int device = ::open("/dev/fuse", O_RDWR | O_CLOEXEC);
        if (device < 0)
            QSKIP("/dev/fuse is missing");
        if (!mountStoppedFuse(share, device)) {
            ::close(device);
            QSKIP("FUSE can't be mounted here");
        }
        QProcess program;
        // Whatever happens, the program ends, the server's end closes (so
        // anything waiting on it fails) and the mount goes.
        bool ended = false;
        const auto end = [&] {
            if (std::exchange(ended, true))
                return;
            if (program.state() != QProcess::NotRunning) {
                ::kill(pid_t(program.processId()), SIGKILL);
                program.waitForFinished(TestWaits::limit);
            }
            ::close(device);
            ::umount2(QFile::encodeName(share).constData(), MNT_DETACH);
        };
        const auto cleanUp = qScopeGuard(end);
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        environment.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
        // The leak check at a sanitized program's exit stops every thread
        // first, and a thread waiting on the silent share can't be stopped
        // (only killed), so that check would wait for ever: what is proven
        // here is the exit itself.
        const QString sanitizer = environment.value(QStringLiteral("ASAN_OPTIONS"));
        environment.insert(QStringLiteral("ASAN_OPTIONS"),
                           (sanitizer.isEmpty() ? QString() : sanitizer + u':') + QStringLiteral("detect_leaks=0"));
        program.setProcessEnvironment(environment);
        program.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        const QString waits = QStringLiteral("An Interrupted Replace Waits for a Share");
        program.start(QStringLiteral(START_AND_QUIT_PROBE), {waits});
        QVERIFY(program.waitForStarted(TestWaits::limit));
        QStringList said;
        QDeadlineTimer deadline(TestWaits::limit);
        while (!said.contains(QStringLiteral("quitting")) && program.state() != QProcess::NotRunning
               && !deadline.hasExpired()) {
            program.waitForReadyRead(100);
            while (program.canReadLine())
                said.append(QString::fromUtf8(program.readLine()).trimmed());
        }
        QVERIFY2(said.contains(QStringLiteral("quitting")), qPrintable(said.join(u'|')));
        // Its Quit ends the process, the worker on the share still waiting.
        QVERIFY(program.waitForFinished(TestWaits::limit));
        QCOMPARE(program.exitStatus(), QProcess::NormalExit);
        QCOMPARE(program.exitCode(), 0);
        said += QString::fromUtf8(program.readAll()).split(u'\n', Qt::SkipEmptyParts);
        QCOMPARE(said.filter(QStringLiteral("alert: ") + waits).size(), 1);
        QVERIFY2(said.contains(QStringLiteral("alert: “B” Had Changed Before It Was Replaced")), qPrintable(said.join(u'|')));

        QCOMPARE(entriesOf(local), (QStringList{QStringLiteral("B"), QStringLiteral("B (before replace)")}));
        QCOMPARE(treeOf(local + QStringLiteral("/B")), (QMap<QString, QByteArray>{{QStringLiteral("one.txt"), "new one"}}));
        QCOMPARE(localRecords(), QStringList{sharedId});
        // Nothing of the share's was touched: under the mount, it is as the kill left it.
        end();
        QCOMPARE(hiddenIn(shared), QStringList{sharedHidden});
    }
};

CORVANTHEL_TEST_MAIN_CORE(TestKilledReplace)
#include "tst_killed_replace.moc"
