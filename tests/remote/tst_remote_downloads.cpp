#include "FolderBackend.h"
#include "LogText.h"
#include "RenameAtMoment.h"
#include "ScriptedAlertPresenter.h"
#include "TaskFailure.h"
#include "TestFiles.h"
#include "TestHome.h"

#include "services/local/LocalReplaceRecord.h"
#include "services/remote/LocalDownloadTarget.h"
#include "services/remote/RemoteFileService.h"
#include "services/remote/RemoteTransfers.h"
#include "services/remote/RemoteFolderSizeStore.h"
#include "services/transfers/ToastCenter.h"

#include <QTemporaryDir>
#include <QScopeGuard>
#include <QTimer>

#include <sys/mount.h>

namespace {

void writeFile(const QString &path, const QByteArray &content)
{
    QVERIFY2(TestFiles::write(path, content), qPrintable(path));
}

QStringList entriesOf(const QString &folder)
{
    return QDir(folder).entryList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot, QDir::Name);
}

// Every progress value the toasts went through, in order.
struct ToastRecorder
{
    QList<ToastProgress> seen;
    QMetaObject::Connection connection;

    explicit ToastRecorder(QObject *context)
    {
        connection = QObject::connect(&ToastCenter::shared(), &ToastCenter::operationsChanged, context, [this] {
            for (const ToastProgress &progress : ToastCenter::shared().operations())
                seen.append(progress);
        });
    }
    ~ToastRecorder() { QObject::disconnect(connection); }

    qint64 highest() const
    {
        qint64 top = 0;
        for (const ToastProgress &progress : seen)
            top = std::max(top, progress.completed);
        return top;
    }
};

}

// Remote items copied into a local folder over a folder-backed server: what
// lands where, what an existing item becomes, and what the toast says.
class TestRemoteDownloads : public QObject
{
    Q_OBJECT

    QTemporaryDir m_server;
    QTemporaryDir m_parent; // the destination folder lives inside it, so escapes show
    QString m_folder;
    std::shared_ptr<FolderBackend> m_backend;

private Q_SLOTS:
    // Size pollers of finished downloads wake once more before they end; let them.
    // Server calls a test abandoned end before the process does, so the leak
    // check finds none of their frames.
    void cleanupTestCase() { QTRY_COMPARE(FolderBackend::callsUnderwayInAll(), 0); }

    void init()
    {
        QVERIFY(QDir(m_server.path()).removeRecursively() && QDir().mkpath(m_server.path()));
        QVERIFY(QDir(m_parent.path()).removeRecursively() && QDir().mkpath(m_parent.path()));
        m_folder = m_parent.path() + QStringLiteral("/Downloads");
        QVERIFY(QDir().mkpath(m_folder));
        QVERIFY(QDir().mkpath(m_server.path() + QStringLiteral("/a/photos")));
        writeFile(m_server.path() + QStringLiteral("/a/report.pdf"), "new report");
        writeFile(m_server.path() + QStringLiteral("/a/x"), QByteArray(3000, 'x'));
        writeFile(m_server.path() + QStringLiteral("/a/y"), QByteArray(5000, 'y'));
        writeFile(m_server.path() + QStringLiteral("/a/photos/one.jpg"), QByteArray(100, '1'));
        m_backend = std::make_shared<FolderBackend>(m_server.path(), RemoteCapability::s3Session);
        RemoteFolderSizeStore::shared().removeAll();
        ToastCenter::shared().setRevealDelayOverride(std::chrono::milliseconds(0));
    }

    void anExistingItemIsSkippedOrReplacedInOneStep()
    {
        RemoteFileService service(m_backend, PanePosition::left);
        QVERIFY(QCoro::waitFor(service.loadDirectory(QStringLiteral("/a"))));
        writeFile(m_folder + QStringLiteral("/report.pdf"), "old report");

        // Without overwrite nothing moves and no toast appears.
        ToastRecorder toasts(this);
        QCOMPARE(QCoro::waitFor(service.copyToLocalFolder({QStringLiteral("/a/report.pdf")}, m_folder, false)),
                 QStringList());
        QVERIFY(toasts.seen.isEmpty());
        QVERIFY(!m_backend->calls.contains(QStringLiteral("download /a/report.pdf with progress")));
        QCOMPARE(TestFiles::read(m_folder + QStringLiteral("/report.pdf")), QByteArray("old report"));

        // With overwrite the backend writes beside it, then the new file takes its place.
        QCOMPARE(QCoro::waitFor(service.copyToLocalFolder({QStringLiteral("/a/report.pdf")}, m_folder, true)),
                 QStringList{QStringLiteral("report.pdf")});
        QCOMPARE(TestFiles::read(m_folder + QStringLiteral("/report.pdf")), QByteArray("new report"));
        QCOMPARE(entriesOf(m_folder), QStringList{QStringLiteral("report.pdf")});
        QCOMPARE(toasts.seen.first().title, QStringLiteral("Preparing to download…"));
        QVERIFY(std::any_of(toasts.seen.cbegin(), toasts.seen.cend(), [](const ToastProgress &progress) {
            return progress.title == QStringLiteral("Downloading \"report.pdf\"");
        }));

        // A folder replaces a folder whole: nothing of the old one stays, nothing is nested.
        QVERIFY(QDir().mkpath(m_folder + QStringLiteral("/photos")));
        writeFile(m_folder + QStringLiteral("/photos/old.jpg"), "old");
        QCOMPARE(QCoro::waitFor(service.copyToLocalFolder({QStringLiteral("/a/photos")}, m_folder, true)),
                 QStringList{QStringLiteral("photos")});
        QCOMPARE(entriesOf(m_folder + QStringLiteral("/photos")), QStringList{QStringLiteral("one.jpg")});
        QCOMPARE(entriesOf(m_folder), (QStringList{QStringLiteral("photos"), QStringLiteral("report.pdf")}));
    }

    void anInterruptedDownloadLeavesTheEarlierFileAndStopsTheRest()
    {
        RemoteFileService service(m_backend, PanePosition::left);
        QVERIFY(QCoro::waitFor(service.loadDirectory(QStringLiteral("/a"))));
        writeFile(m_folder + QStringLiteral("/y"), "earlier y");
        // A stale temporary item from an earlier crash does not end up in the
        // result, and stays as it is: nothing proves it the program's to delete.
        QVERIFY(QDir().mkpath(m_folder + QStringLiteral("/.photos.download/stale")));
        QVERIFY(QDir().mkpath(m_folder + QStringLiteral("/photos")));
        m_backend->chunkSize = 1000;
        QCOMPARE(QCoro::waitFor(service.copyToLocalFolder({QStringLiteral("/a/photos")}, m_folder, true)),
                 QStringList{QStringLiteral("photos")});
        QCOMPARE(entriesOf(m_folder + QStringLiteral("/photos")), QStringList{QStringLiteral("one.jpg")});

        m_backend->interruptAfterBytes = 2000;
        QStringList messages;
        connect(&ToastCenter::shared(), &ToastCenter::messageChanged, this,
                [&] { messages << ToastCenter::shared().message().value_or(QString()); });
        const std::optional<TaskFailure> failure = taskFailure(service.copyToLocalFolder(
            {QStringLiteral("/a/report.pdf"), QStringLiteral("/a/y"), QStringLiteral("/a/x")}, m_folder, true));
        QVERIFY(failure);
        QCOMPARE(failure->message, QStringLiteral("Connection lost"));
        // The first item arrived, the interrupted one left the earlier file as it was, the third never started.
        QCOMPARE(TestFiles::read(m_folder + QStringLiteral("/report.pdf")), QByteArray("new report"));
        QCOMPARE(TestFiles::read(m_folder + QStringLiteral("/y")), QByteArray("earlier y"));
        QVERIFY(!QFileInfo::exists(m_folder + QStringLiteral("/x")));
        QVERIFY(!m_backend->calls.contains(QStringLiteral("download /a/x with progress")));
        QCOMPARE(entriesOf(m_folder), (QStringList{QStringLiteral(".photos.download"), QStringLiteral("photos"),
                                                    QStringLiteral("report.pdf"), QStringLiteral("y")}));
        QCOMPARE(entriesOf(m_folder + QStringLiteral("/.photos.download")), QStringList{QStringLiteral("stale")});
        // The toast ends without a completion text.
        QVERIFY(ToastCenter::shared().operations().isEmpty());
        QVERIFY(messages.filter(QStringLiteral("Downloaded")).isEmpty());
        disconnect(&ToastCenter::shared(), &ToastCenter::messageChanged, this, nullptr);
    }

    // A download that is cut leaves nothing under the item's name, nor its
    // temporary item: a truncated file would look like the real one.
    void aCutNewDownloadLeavesNothingUnderItsName_data()
    {
        QTest::addColumn<QString>("remotePath");
        QTest::addColumn<qint64>("cutAfter");
        QTest::newRow("a file") << QStringLiteral("/a/x") << qint64(2000);
        QTest::newRow("a folder") << QStringLiteral("/a/photos") << qint64(50);
    }

    void aCutNewDownloadLeavesNothingUnderItsName()
    {
        QFETCH(QString, remotePath);
        QFETCH(qint64, cutAfter);
        auto transfers = RemoteTransfers::create(m_backend);
        m_backend->chunkSize = 25;
        m_backend->interruptAfterBytes = cutAfter;
        const std::optional<TaskFailure> failure
            = taskFailure(transfers->copyToLocalFolder({remotePath}, m_folder, false));
        QVERIFY(failure);
        QCOMPARE(failure->kind, ErrorKind::disconnected);
        QCOMPARE(entriesOf(m_folder), QStringList());

        // Complete, it takes its name and nothing hidden stays beside it.
        m_backend->interruptAfterBytes.reset();
        const QString name = PathText::lastComponent(remotePath);
        QCOMPARE(QCoro::waitFor(transfers->copyToLocalFolder({remotePath}, m_folder, false)), QStringList{name});
        QCOMPARE(entriesOf(m_folder), QStringList{name});
    }

    // A folder that refuses the download is named with the item, as a local
    // paste names them; never the hidden name the item was written under.
    void aRefusingFolderIsNamedWithTheItem_data()
    {
        QTest::addColumn<QString>("refusal");
        QTest::addColumn<QString>("remotePath");
        QTest::addColumn<QString>("because");
        // (The double makes the missing folder of a folder it copies.)
        QTest::addRow("/a/report.pdf, folder gone")
            << QStringLiteral("vanished") << QStringLiteral("/a/report.pdf")
            << QStringLiteral("“%1” couldn’t be copied to “%2” because that folder no longer exists.");
        for (const char *path : {"/a/report.pdf", "/a/photos"}) {
            QTest::addRow("%s, read-only volume", path)
                << QStringLiteral("read only") << QString::fromLatin1(path)
                << QStringLiteral("“%1” couldn’t be copied to “%2” because the volume is read only.");
        }
    }

    void aRefusingFolderIsNamedWithTheItem()
    {
        QFETCH(QString, refusal);
        QFETCH(QString, remotePath);
        QFETCH(QString, because);
        QString mounted;
        const auto cleanUp = qScopeGuard([&] {
            if (!mounted.isEmpty())
                umount2(QFile::encodeName(mounted).constData(), MNT_DETACH);
        });
        if (refusal == QLatin1String("vanished")) {
            QVERIFY(QDir().rmdir(m_folder));
        } else {
            if (mount("none", QFile::encodeName(m_folder).constData(), "tmpfs", MS_RDONLY, "size=64k") != 0)
                QSKIP("this process cannot mount a file system");
            mounted = m_folder;
        }
        auto transfers = RemoteTransfers::create(m_backend);
        const std::optional<TaskFailure> failure = taskFailure(transfers->copyToLocalFolder({remotePath}, m_folder, false));
        QVERIFY(failure);
        QCOMPARE(failure->message, because.arg(PathText::lastComponent(remotePath), QStringLiteral("Downloads")));
        QCOMPARE(entriesOf(m_parent.path()), refusal == QLatin1String("vanished") ? QStringList() : QStringList{"Downloads"});
    }

    // What a replace could not remove of the old item is named and told, as a local paste tells it.
    void remainsOfAReplacedItemAreShown()
    {
        const QString old = m_folder + QStringLiteral("/photos");
        QVERIFY(QDir().mkpath(old + QStringLiteral("/volume")));
        // A volume mounted inside the old folder is never removed with it.
        if (mount("none", QFile::encodeName(old + QStringLiteral("/volume")).constData(), "tmpfs", 0, "size=64k") != 0)
            QSKIP("this process cannot mount a file system");
        QString mounted;
        const auto cleanUp = qScopeGuard([&] {
            if (!mounted.isEmpty())
                umount2(QFile::encodeName(mounted).constData(), MNT_DETACH);
        });
        ScriptedAlertPresenter alerts;
        auto transfers = RemoteTransfers::create(m_backend);
        QCOMPARE(QCoro::waitFor(transfers->copyToLocalFolder({QStringLiteral("/a/photos")}, m_folder, true)),
                 QStringList{QStringLiteral("photos")});
        QCOMPARE(entriesOf(old), QStringList{QStringLiteral("one.jpg")});
        QTRY_COMPARE(alerts.alerts.size(), 1);
        const QStringList remains = entriesOf(m_folder).filter(QStringLiteral("photos"));
        QCOMPARE(remains.size(), 2); // the new item and what is left of the old one
        const QString left = m_folder + u'/' + (remains.first() == QLatin1String("photos") ? remains.last() : remains.first());
        mounted = left + QStringLiteral("/volume");
        QCOMPARE(alerts.alerts.first().messageText, QStringLiteral("Part of the Old “photos” Was Kept"));
        QCOMPARE(alerts.alerts.first().informativeText,
                 QStringLiteral("“photos” in “") + m_folder
                     + QStringLiteral("” was replaced, but not all of the old “photos” was deleted.\n\nOf the old “photos”, "
                                      "“volume” couldn’t be deleted. That is kept as “")
                     + PathText::lastComponent(left) + QStringLiteral("” in “") + m_folder + QStringLiteral("”."));
    }

    // A download replaces a local folder as a paste does: of the old one only
    // what still reads as it did when the download began goes; a file
    // another program wrote into it meanwhile is kept beside the new one
    // and told of.
    void aFileWrittenIntoTheOldFolderDuringTheDownloadIsKept()
    {
        const QString old = m_folder + QStringLiteral("/photos");
        QVERIFY(QDir().mkpath(old));
        writeFile(old + QStringLiteral("/old.jpg"), "old");
        writeFile(m_server.path() + QStringLiteral("/a/photos/big.jpg"), QByteArray(5000, 'b'));
        m_backend->chunkSize = 500;
        m_backend->chunkDelay = std::chrono::milliseconds(40);
        ScriptedAlertPresenter alerts;
        auto transfers = RemoteTransfers::create(m_backend);
        // Written once the new folder's first bytes are on the disk, not after a time.
        QTimer writer;
        connect(&writer, &QTimer::timeout, this, [&] {
            if (entriesOf(m_folder).size() < 2)
                return;
            writer.stop();
            writeFile(old + QStringLiteral("/added.jpg"), "someone else's");
        });
        writer.start(5);
        QCOMPARE(QCoro::waitFor(transfers->copyToLocalFolder({QStringLiteral("/a/photos")}, m_folder, true)),
                 QStringList{QStringLiteral("photos")});
        QVERIFY(!writer.isActive());
        QCOMPARE(entriesOf(old), (QStringList{QStringLiteral("big.jpg"), QStringLiteral("one.jpg")}));
        const QString kept = m_folder + QStringLiteral("/photos (before replace)");
        QCOMPARE(entriesOf(kept), QStringList{QStringLiteral("added.jpg")});
        QCOMPARE(entriesOf(m_folder), (QStringList{QStringLiteral("photos"), QStringLiteral("photos (before replace)")}));
        QTRY_COMPARE(alerts.alerts.size(), 1);
        QVERIFY2(alerts.alerts.first().informativeText.contains(QStringLiteral("added.jpg")),
                 qPrintable(alerts.alerts.first().informativeText));
    }

    // The user renames the folder a download replaces an item in while it
    // runs: every step acts on the folder the replace holds, so the new item
    // is in place in the renamed folder, of the old one only what read as
    // answered on is gone, another program's file is kept visible and told,
    // and nothing is left under a hidden name or a record.
    void aFolderRenamedWhileItsReplaceRunsGetsItAllDone_data() { RenameAtMoment::addRows(); }
    void aFolderRenamedWhileItsReplaceRunsGetsItAllDone()
    {
        QFETCH(QString, moment);
        const QString old = m_folder + QStringLiteral("/photos");
        QVERIFY(QDir().mkpath(old));
        for (int i = 0; i < 20; ++i)
            writeFile(old + QStringLiteral("/%1.jpg").arg(i), "old");
        const LocalReplace::AnsweredItems answered{{QStringLiteral("photos"), LocalReplace::read(old)}};
        writeFile(old + QStringLiteral("/theirs.txt"), "another program's");
        const QString renamed = m_parent.path() + QStringLiteral("/Downloads (renamed)");
        const RenameAtMoment rename(moment, m_folder, renamed);
        ScriptedAlertPresenter alerts;
        auto transfers = RemoteTransfers::create(m_backend);

        const std::optional<TaskFailure> failure =
            taskFailure(transfers->copyToLocalFolder({QStringLiteral("/a/photos")}, m_folder, true, {}, answered));

        QVERIFY2(!failure, qPrintable(failure->message));
        QVERIFY(rename.renamedOnce());
        QCOMPARE(entriesOf(renamed), (QStringList{QStringLiteral("photos"), QStringLiteral("photos (before replace)")}));
        QCOMPARE(entriesOf(renamed + QStringLiteral("/photos")), QStringList{QStringLiteral("one.jpg")});
        QCOMPARE(entriesOf(renamed + QStringLiteral("/photos (before replace)")), QStringList{QStringLiteral("theirs.txt")});
        QVERIFY(LocalReplaceRecord::pendingIds().isEmpty());
        QTRY_COMPARE(alerts.alerts.size(), 1);
        const QString text = alerts.alerts.first().informativeText;
        QVERIFY2(text.contains(QStringLiteral("“theirs.txt” was added"))
                     && text.contains(QStringLiteral("That is kept as “photos (before replace)” in “") + renamed + QStringLiteral("”")),
                 qPrintable(text));
    }

    // Renamed while the new folder arrives: the rest of it is written where
    // the first of it went, below its hidden name in the folder held, and
    // the new folder takes its place in the renamed folder, nothing hidden.
    void aFolderRenamedWhileItsDownloadArrivesEndsWholeInIt()
    {
        const QString old = m_folder + QStringLiteral("/photos");
        QVERIFY(QDir().mkpath(old));
        writeFile(old + QStringLiteral("/old.jpg"), "old");
        writeFile(m_server.path() + QStringLiteral("/a/photos/two.jpg"), QByteArray(100, '2'));
        const QString renamed = m_parent.path() + QStringLiteral("/Downloads (renamed)");
        bool moved = false;
        // Progress is shown as each chunk is written: the first one is the moment.
        const QMetaObject::Connection watch = connect(&ToastCenter::shared(), &ToastCenter::operationsChanged, this, [&] {
            for (const ToastProgress &progress : ToastCenter::shared().operations())
                if (progress.completed > 0 && !moved)
                    moved = QDir().rename(m_folder, renamed);
        });
        const auto unwatch = qScopeGuard([&] { disconnect(watch); });
        auto transfers = RemoteTransfers::create(m_backend);

        const std::optional<TaskFailure> failure = taskFailure(transfers->copyToLocalFolder({QStringLiteral("/a/photos")}, m_folder, true));

        QVERIFY2(!failure, qPrintable(failure->message));
        QVERIFY(moved);
        QVERIFY(!QFileInfo::exists(m_folder));
        QCOMPARE(entriesOf(renamed), QStringList{QStringLiteral("photos")});
        QCOMPARE(entriesOf(renamed + QStringLiteral("/photos")), (QStringList{QStringLiteral("one.jpg"), QStringLiteral("two.jpg")}));
        QVERIFY(LocalReplaceRecord::pendingIds().isEmpty());
    }

    // With the answer given, only the items it named are replaced: one that
    // came to exist after the question is left as it is.
    void onlyTheItemsTheAnswerNamedAreReplaced()
    {
        writeFile(m_folder + QStringLiteral("/x"), "old x");
        const LocalReplace::AnsweredItems answered{{QStringLiteral("x"), LocalReplace::read(m_folder + QStringLiteral("/x"))}};
        writeFile(m_folder + QStringLiteral("/report.pdf"), "arrived after the question");
        auto transfers = RemoteTransfers::create(m_backend);
        QCOMPARE(QCoro::waitFor(transfers->copyToLocalFolder({QStringLiteral("/a/report.pdf"), QStringLiteral("/a/x")},
                                                             m_folder, true, {}, answered)),
                 QStringList{QStringLiteral("x")});
        QCOMPARE(TestFiles::read(m_folder + QStringLiteral("/x")), QByteArray(3000, 'x'));
        QCOMPARE(TestFiles::read(m_folder + QStringLiteral("/report.pdf")), QByteArray("arrived after the question"));
        QCOMPARE(entriesOf(m_folder), (QStringList{QStringLiteral("report.pdf"), QStringLiteral("x")}));
    }

    // What is already under a download's hidden name is no proof of being
    // the program's to delete (a killed download of an earlier release left
    // the old folder there, someone's changes in it): it stays as it is, and
    // the download writes under a fresh hidden name.
    void whatIsUnderTheHiddenNameAlreadyIsNeverDeleted()
    {
        const QString leftover = m_folder + u'/' + LocalDownloadTarget::temporaryName(QStringLiteral("photos"));
        QVERIFY(QDir().mkpath(leftover) && QDir().mkpath(m_folder + QStringLiteral("/photos")));
        writeFile(leftover + QStringLiteral("/mine.jpg"), "someone's only copy");
        writeFile(m_folder + QStringLiteral("/photos/old.jpg"), "old");
        ScriptedAlertPresenter alerts;
        auto transfers = RemoteTransfers::create(m_backend);
        QCOMPARE(QCoro::waitFor(transfers->copyToLocalFolder({QStringLiteral("/a/photos")}, m_folder, true)),
                 QStringList{QStringLiteral("photos")});
        QCOMPARE(entriesOf(m_folder + QStringLiteral("/photos")), QStringList{QStringLiteral("one.jpg")});
        QCOMPARE(entriesOf(leftover), QStringList{QStringLiteral("mine.jpg")});
        QCOMPARE(TestFiles::read(leftover + QStringLiteral("/mine.jpg")), QByteArray("someone's only copy"));
        QCOMPARE(entriesOf(m_folder), (QStringList{LocalDownloadTarget::temporaryName(QStringLiteral("photos")),
                                                   QStringLiteral("photos")}));
        QCOMPARE(alerts.alerts.size(), 0);
    }

    // Something that took the free place while the download ran is not replaced.
    void aPlaceTakenDuringTheDownloadIsLeftAlone()
    {
        auto transfers = RemoteTransfers::create(m_backend);
        m_backend->chunkSize = 500;
        m_backend->chunkDelay = std::chrono::milliseconds(40);
        // The place is taken once the download's first bytes are on the disk,
        // not after a time: on a busy machine a timer can fire before the
        // download has even looked whether the place is free.
        QTimer taker;
        connect(&taker, &QTimer::timeout, this, [this, &taker] {
            if (entriesOf(m_folder).isEmpty())
                return;
            taker.stop();
            writeFile(m_folder + QStringLiteral("/x"), "mine");
        });
        taker.start(5);
        const std::optional<TaskFailure> failure
            = taskFailure(transfers->copyToLocalFolder({QStringLiteral("/a/x")}, m_folder, false));
        QVERIFY(failure);
        QCOMPARE(TestFiles::read(m_folder + QStringLiteral("/x")), QByteArray("mine"));
        QCOMPARE(entriesOf(m_folder), QStringList{QStringLiteral("x")});
    }

    // "Preparing to download…" learns file sizes from listings, one per
    // folder of unlisted items, and measures folders only.
    void onlyFoldersAreMeasured()
    {
        writeFile(m_server.path() + QStringLiteral("/b.txt"), "bbbb");
        auto sftp = std::make_shared<FolderBackend>(m_server.path(), RemoteCapability::sftpSession);
        auto transfers = RemoteTransfers::create(sftp);
        const QStringList paths{QStringLiteral("/a/x"), QStringLiteral("/a/photos"), QStringLiteral("/a/y"),
                                QStringLiteral("/b.txt"), QStringLiteral("/a/report.pdf")};
        ToastRecorder toasts(this);
        QCOMPARE(QCoro::waitFor(transfers->copyToLocalFolder(paths, m_folder, false)).size(), paths.size());
        QCOMPARE(sftp->calls.filter(QStringLiteral("size ")), QStringList{QStringLiteral("size /a/photos")});
        QCOMPARE(sftp->calls.filter(QStringLiteral("list ")), (QStringList{QStringLiteral("list /a"), QStringLiteral("list /")}));
        QCoreApplication::processEvents();
        QVERIFY(std::any_of(toasts.seen.cbegin(), toasts.seen.cend(), [](const ToastProgress &progress) {
            return progress.total == 3000 + 100 + 5000 + 4 + 10;
        }));

        // Items the pane lists need no listing at all.
        QVERIFY(QDir(m_folder).removeRecursively() && QDir().mkpath(m_folder));
        sftp->calls.clear();
        RemoteFileService service(sftp, PanePosition::left);
        QVERIFY(QCoro::waitFor(service.loadDirectory(QStringLiteral("/a"))));
        QCoro::waitFor(service.copyToLocalFolder({QStringLiteral("/a/x"), QStringLiteral("/a/y")}, m_folder, false));
        QCOMPARE(sftp->calls.filter(QStringLiteral("list ")), QStringList{QStringLiteral("list /a")});
        QVERIFY(sftp->calls.filter(QStringLiteral("size ")).isEmpty());
    }

    // Items arrive in the order given, whatever their kind, and the names
    // returned follow it; a skipped item keeps the others in their places.
    void aBatchArrivesInTheOrderGiven()
    {
        writeFile(m_folder + QStringLiteral("/report.pdf"), "kept");
        auto transfers = RemoteTransfers::create(m_backend);
        const QStringList paths{QStringLiteral("/a/y"), QStringLiteral("/a/photos"), QStringLiteral("/a/report.pdf"),
                                QStringLiteral("/a/x")};
        QCOMPARE(QCoro::waitFor(transfers->copyToLocalFolder(paths, m_folder, false)),
                 (QStringList{QStringLiteral("y"), QStringLiteral("photos"), QStringLiteral("x")}));
        QCOMPARE(m_backend->calls.filter(QStringLiteral("download ")),
                 (QStringList{QStringLiteral("download /a/y with progress"),
                              QStringLiteral("download /a/photos with progress"),
                              QStringLiteral("download /a/x with progress")}));
        QCOMPARE(TestFiles::read(m_folder + QStringLiteral("/report.pdf")), QByteArray("kept"));
    }

    void progressCountsEachJobUpToItsListedSize()
    {
        RemoteFileService service(m_backend, PanePosition::left);
        QVERIFY(QCoro::waitFor(service.loadDirectory(QStringLiteral("/a"))));
        // The server's y grew after it was listed: its reports pass its listed 5000 bytes.
        writeFile(m_server.path() + QStringLiteral("/a/y"), QByteArray(9000, 'y'));
        m_backend->chunkSize = 1000;
        ToastRecorder toasts(this);
        QCOMPARE(QCoro::waitFor(service.copyToLocalFolder({QStringLiteral("/a/x"), QStringLiteral("/a/y")}, m_folder,
                                                          false)),
                 (QStringList{QStringLiteral("x"), QStringLiteral("y")}));
        QCoreApplication::processEvents();
        QCOMPARE(TestFiles::read(m_folder + QStringLiteral("/y")).size(), 9000);
        QVERIFY(std::any_of(toasts.seen.cbegin(), toasts.seen.cend(), [](const ToastProgress &progress) {
            return progress.title == QStringLiteral("Downloading 2 items") && progress.total == 8000;
        }));
        QCOMPARE(toasts.highest(), 8000);
        QVERIFY(loggedText().contains(QStringLiteral("Downloaded 2 item(s)")));
    }

    void withoutByteReportsTheArrivingFileIsMeasured()
    {
        auto sftp = std::make_shared<FolderBackend>(m_server.path(), RemoteCapability::sftpSession);
        sftp->chunkSize = 500;
        sftp->chunkDelay = std::chrono::milliseconds(100);
        RemoteFileService service(sftp, PanePosition::left);
        QVERIFY(QCoro::waitFor(service.loadDirectory(QStringLiteral("/a"))));
        ToastRecorder toasts(this);
        QCOMPARE(QCoro::waitFor(service.copyToLocalFolder({QStringLiteral("/a/x")}, m_folder, false)),
                 QStringList{QStringLiteral("x")});
        QVERIFY(sftp->calls.contains(QStringLiteral("download /a/x")));
        // Some measurement landed between the start and the end.
        QVERIFY(std::any_of(toasts.seen.cbegin(), toasts.seen.cend(), [](const ToastProgress &progress) {
            return progress.completed > 0 && progress.completed < 3000;
        }));
    }

    // Names from a server or a drag payload never reach outside the chosen folder.
    void hostileNamesNeverLeaveTheFolder_data()
    {
        QTest::addColumn<QString>("remotePath");
        QTest::addColumn<QString>("serverName"); // created on the server; empty for none
        QTest::addColumn<bool>("refused");
        QTest::newRow("empty") << QString() << QString() << true;
        QTest::newRow("root") << QStringLiteral("/") << QString() << true;
        QTest::newRow("dot") << QStringLiteral("/a/.") << QString() << true;
        QTest::newRow("dot dot") << QStringLiteral("/a/..") << QString() << true;
        QTest::newRow("dot dot with a slash") << QStringLiteral("/a/../") << QString() << true;
        QTest::newRow("NUL inside") << QStringLiteral("/a/x") + QChar(0) + QStringLiteral("y") << QString() << true;
        QTest::newRow("a/b lands as b") << QStringLiteral("/a/b") << QStringLiteral("b") << false;
        QTest::newRow("a trailing slash") << QStringLiteral("/b/") << QStringLiteral("b") << false;
        QTest::newRow("leading dash") << QStringLiteral("/-rf") << QStringLiteral("-rf") << false;
        QTest::newRow("newline") << QStringLiteral("/new\nline") << QStringLiteral("new\nline") << false;
        QTest::newRow("quotes") << QStringLiteral("/it's \"q\"") << QStringLiteral("it's \"q\"") << false;
        const QString longest = QString(QLatin1Char('n')).repeated(255);
        QTest::newRow("255 bytes") << QLatin1Char('/') + longest << longest << false;
        const QString wide = QString(QChar(0x00e9)).repeated(127) + QLatin1Char('e'); // 255 bytes of UTF-8
        QTest::newRow("255 bytes, two per letter") << QLatin1Char('/') + wide << wide << false;
    }

    void hostileNamesNeverLeaveTheFolder()
    {
        QFETCH(QString, remotePath);
        QFETCH(QString, serverName);
        QFETCH(bool, refused);
        if (!serverName.isEmpty())
            writeFile(m_server.path() + PathText::withoutTrailingSlashes(remotePath), "remote");
        RemoteFileService service(m_backend, PanePosition::left);
        const QStringList parentBefore = entriesOf(m_parent.path());
        for (const bool overwrite : {false, true}) {
            // The second round replaces what the first wrote.
            const std::optional<TaskFailure> failure
                = taskFailure(service.copyToLocalFolder({remotePath}, m_folder, overwrite));
            QCOMPARE(failure.has_value(), refused);
            if (refused) {
                QVERIFY(failure->message.contains(QStringLiteral("not a valid file name")));
                QVERIFY(entriesOf(m_folder).isEmpty());
            } else {
                QCOMPARE(entriesOf(m_folder), QStringList{serverName});
                QCOMPARE(TestFiles::read(m_folder + QLatin1Char('/') + serverName), QByteArray("remote"));
            }
            QCOMPARE(entriesOf(m_parent.path()), parentBefore);
        }
        if (refused)
            QVERIFY(m_backend->calls.filter(QStringLiteral("download")).isEmpty());
    }

    void temporaryNamesAlwaysFit()
    {
        QCOMPARE(LocalDownloadTarget::temporaryName(QStringLiteral("report.pdf")), QStringLiteral(".report.pdf.download"));
        const QString a = QString(QLatin1Char('n')).repeated(250) + QStringLiteral("a");
        const QString b = QString(QLatin1Char('n')).repeated(250) + QStringLiteral("b");
        QVERIFY(LocalDownloadTarget::temporaryName(a).toUtf8().size() <= 255);
        QVERIFY(LocalDownloadTarget::temporaryName(a).endsWith(QStringLiteral(".download")));
        QVERIFY(LocalDownloadTarget::temporaryName(a) != LocalDownloadTarget::temporaryName(b));
        // A download's own hidden name keeps ".download" in sight and is told by its uuid, long names too.
        for (const QString &name : {QStringLiteral("report.pdf"), a}) {
            const QString scratch = LocalDownloadTarget::scratchName(name);
            QVERIFY(scratch.toUtf8().size() <= 255);
            QVERIFY2(scratch.startsWith(QLatin1Char('.')) && scratch.endsWith(QStringLiteral(".download")), qPrintable(scratch));
            QVERIFY(LocalDownloadTarget::isScratchName(scratch));
            QVERIFY(scratch != LocalDownloadTarget::scratchName(name));
        }
        QVERIFY(LocalDownloadTarget::scratchName(QStringLiteral("report.pdf")).startsWith(QStringLiteral(".report.pdf~")));
        QVERIFY(!LocalDownloadTarget::isScratchName(LocalDownloadTarget::temporaryName(QStringLiteral("report.pdf"))));
        QVERIFY(!LocalDownloadTarget::isScratchName(QStringLiteral(".x~not-a-uuid.download")));
    }
};

CORVANTHEL_TEST_MAIN_CORE(TestRemoteDownloads)
#include "tst_remote_downloads.moc"
