/*
 * Drives the Cache Data sheet through its rows' buttons and compares what it shows with the caches
 * behind it: local folder sizes, remote folder sizes and opened remote files. A Fixture gives a
 * case size stores over files in a temporary folder, while the opened-file cache is shared by the
 * whole process and so is emptied before each case. The sheet measures the opened files
 * asynchronously, and a case waits for that to end before its sheet goes. File URLs are sent to a
 * recorder instead of the desktop, which shows what a folder button opened.
 */
#include "HeldWorkerPool.h"
#include "LogText.h"
#include "OpenedUrls.h"
#include "TestFiles.h"
#include "TestHome.h"

#include "app/AppCommands.h"
#include "app/CorvanthelApp.h"
#include "platform/Formatting.h"
#include "services/local/FolderSizeStore.h"
#include "services/remote/RemoteFileCache.h"
#include "services/remote/RemoteFolderSizeStore.h"
#include "views/cachedata/CacheDataView.h"
#include "views/cachedata/CacheRowView.h"

#include <QAction>
#include <QApplication>
#include <QCoroTask>
#include <QDesktopServices>
#include <QDir>
#include <QMainWindow>
#include <QPushButton>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QToolButton>

namespace {

QString openedRoot()
{
    return RemoteFileCache::rootDirectory();
}

// The stores of one case, over files of its own; the opened-file cache is
// the process's (its folder is fixed by the test home).
struct Fixture
{
    // Must stay the first member: the initialisers of both stores take their paths from it.
    // Members go in reverse order, so the fixture also lets go of its stores before the folder is
    // deleted.
    QTemporaryDir folder;
    std::shared_ptr<FolderSizeStore> local = FolderSizeStore::create(folder.filePath(QStringLiteral("folder-sizes.json")));
    std::shared_ptr<RemoteFolderSizeStore> remote =
        RemoteFolderSizeStore::create(folder.filePath(QStringLiteral("remote-folder-sizes.json")));

    // Passes plain pointers that own nothing, so the fixture has to outlive the sheet. The cases
    // declare the fixture first for this reason.
    CacheDataView::Stores stores() { return {local.get(), remote.get(), &RemoteFileCache::shared()}; }

    // Size entries go into the stores' memory and need flush() to be on disk at once, while opened
    // files are written here directly. For example, fill(3, 12, 4) stores local sizes 1000, 2000
    // and 3000, twelve remote entries of 500, and four files of 3000 bytes.
    void fill(int localEntries, int remoteEntries, int openedFiles)
    {
        for (int i = 0; i < localEntries; ++i)
            local->store(1000 * (i + 1), std::nullopt, QStringLiteral("/data/folder%1").arg(i));
        for (int i = 0; i < remoteEntries; ++i)
            remote->store(QStringLiteral("conn"), QStringLiteral("/remote/%1").arg(i), {500, std::nullopt, 1});
        for (int i = 0; i < openedFiles; ++i) {
            // Two folders below the root, so a count that looks only at the top level would miss
            // these files.
            const QString path = openedRoot() + QStringLiteral("/conn/docs/file%1.txt").arg(i);
            QDir().mkpath(QFileInfo(path).path());
            TestFiles::write(path, QByteArray(3000, 'x'));
        }
    }
};

// A store that was never saved has no file, and that counts as 0 bytes, the figure the sheet is
// expected to hold for it.
qint64 sizeOf(const QString &path)
{
    return QFileInfo::exists(path) ? QFileInfo(path).size() : 0;
}

// Keeps the event loop running while it waits, which lets the measurement's result be delivered to
// the sheet.
void waitForMeasurement(CacheDataView &sheet)
{
    QTRY_VERIFY(!sheet.isLoadingOpenedFiles());
}

} // namespace

class CacheDataTest : public QObject
{
    Q_OBJECT

    OpenedUrls m_opened;

private Q_SLOTS:
    // The handler catches every file URL opened through QDesktopServices in this process, so no
    // real file manager starts. It is unset again in cleanupTestCase(), while m_opened still
    // exists.
    void initTestCase() { QDesktopServices::setUrlHandler(QStringLiteral("file"), &m_opened, "open"); }
    void cleanupTestCase() { QDesktopServices::unsetUrlHandler(QStringLiteral("file")); }

    // Runs before every case and every data row. Without the clear, the four files of the "many"
    // row would still be counted in "never saved", which expects "0 files".
    void init()
    {
        m_opened.urls.clear();
        QCoro::waitFor(RemoteFileCache::shared().clearAll());
    }

    // The subtitles are listed in row order: local, remote, opened files. "saved" decides both
    // whether the stores are flushed and whether a file size above 0 is expected. Only the file
    // count has a singular form: one entry reads "1 entries", one file "1 file".
    void rowsCountWhatEachCacheHolds_data()
    {
        QTest::addColumn<int>("localEntries");
        QTest::addColumn<int>("remoteEntries");
        QTest::addColumn<int>("openedFiles");
        QTest::addColumn<bool>("saved");
        QTest::addColumn<QStringList>("subtitles");
        QTest::newRow("nothing") << 0 << 0 << 0 << false
                                 << QStringList{"0 entries", "0 entries", "0 files"};
        QTest::newRow("one of each") << 1 << 1 << 1 << true << QStringList{"1 entries", "1 entries", "1 file"};
        QTest::newRow("many") << 3 << 12 << 4 << true << QStringList{"3 entries", "12 entries", "4 files"};
        // Entries in memory, nothing written yet: the file size is 0.
        QTest::newRow("never saved") << 2 << 5 << 0 << false << QStringList{"2 entries", "5 entries", "0 files"};
    }

    void rowsCountWhatEachCacheHolds()
    {
        QFETCH(int, localEntries);
        QFETCH(int, remoteEntries);
        QFETCH(int, openedFiles);
        QFETCH(bool, saved);
        QFETCH(QStringList, subtitles);
        Fixture fixture;
        fixture.fill(localEntries, remoteEntries, openedFiles);
        // Writes both files now instead of after the stores' save delay, so their sizes are
        // settled before the sheet is built.
        if (saved) {
            fixture.local->flush();
            fixture.remote->flush();
        }

        CacheDataView sheet(fixture.stores());
        QCOMPARE(sheet.windowTitle(), QStringLiteral("Cache Data"));
        QCOMPARE(sheet.size(), CacheDataView::fixedSize);
        const QList<CacheRowView *> rows{sheet.localRow(), sheet.remoteRow(), sheet.openedFilesRow()};
        QCOMPARE(rows.at(0)->title(), QStringLiteral("Local Folder Sizes"));
        QCOMPARE(rows.at(1)->title(), QStringLiteral("Remote Folder Sizes"));
        QCOMPARE(rows.at(2)->title(), QStringLiteral("Opened Remote Files"));
        // Until the measurement comes back the opened files read as nothing.
        if (sheet.isLoadingOpenedFiles()) {
            QCOMPARE(rows.at(2)->subtitle(), QStringLiteral("0 files"));
            QCOMPARE(rows.at(2)->sizeText(), QStringLiteral("0 KB"));
        }

        waitForMeasurement(sheet);
        for (int i = 0; i < rows.size(); ++i)
            QCOMPARE(rows.at(i)->subtitle(), subtitles.at(i));
        // Read from the disk rather than from the sheet, so the comparisons below have a source of
        // their own.
        const qint64 localSize = sizeOf(fixture.local->filePath());
        const qint64 remoteSize = sizeOf(fixture.remote->filePath());
        // Guards the row itself: a saved row must really have produced a file, and an unsaved one
        // must not have been written by a delayed save yet.
        QCOMPARE(localSize > 0, saved);
        QCOMPARE(sheet.localCacheSize(), localSize);
        QCOMPARE(sheet.remoteCacheSize(), remoteSize);
        QCOMPARE(rows.at(0)->sizeText(), Formatting::byteCount(localSize));
        QCOMPARE(rows.at(1)->sizeText(), Formatting::byteCount(remoteSize));
        // A second measurement, asked of the cache directly. Nothing changes the files in between,
        // so both must agree on count and bytes.
        const RemoteFileCache::Usage usage = QCoro::waitFor(RemoteFileCache::shared().usage());
        QCOMPARE(sheet.openedFiles(), usage);
        QCOMPARE(rows.at(2)->sizeText(), Formatting::byteCount(usage.bytes));
        if (!saved) {
            QCOMPARE(rows.at(0)->sizeText(), QStringLiteral("0 KB"));
            QCOMPARE(rows.at(1)->sizeText(), QStringLiteral("0 KB"));
        }
        // A lower bound only: four files must come to at least 12000 bytes, and the exact total is
        // left to the cache.
        if (openedFiles > 0)
            QVERIFY(usage.bytes >= 3000 * openedFiles);
    }

    void clearingLocalSizesTouchesOnlyTheirFile()
    {
        Fixture fixture;
        fixture.fill(3, 2, 1);
        fixture.local->flush();
        fixture.remote->flush();
        // The bytes are kept, not just the size, so that any rewrite with other content shows up
        // after the clear.
        const QByteArray remoteFile = TestFiles::read(fixture.remote->filePath());
        CacheDataView sheet(fixture.stores());
        waitForMeasurement(sheet);

        sheet.localRow()->clearButton()->click();
        // Checked with no event loop in between: clearing a size store has to be complete, file
        // removal included, when the click returns.
        QCOMPARE(sheet.localRow()->subtitle(), QStringLiteral("0 entries"));
        QCOMPARE(sheet.localRow()->sizeText(), QStringLiteral("0 KB"));
        QVERIFY(!QFileInfo::exists(fixture.local->filePath()));
        QCOMPARE(fixture.local->count(), 0);
        // Outlasts the store's save delay by 300 ms, so a save scheduled before or by the clear
        // would have happened by the next check.
        QTest::qWait(int(FolderSizeStore::saveDebounce.count()) + 300);
        QVERIFY(!QFileInfo::exists(fixture.local->filePath())); // no late save brings it back

        QCOMPARE(TestFiles::read(fixture.remote->filePath()), remoteFile);
        QCOMPARE(fixture.remote->count(), 2);
        QCOMPARE(sheet.remoteRow()->subtitle(), QStringLiteral("2 entries"));
        QCOMPARE(QCoro::waitFor(RemoteFileCache::shared().usage()).files, 1);
    }

    void clearingRemoteSizesTouchesOnlyTheirFile()
    {
        Fixture fixture;
        fixture.fill(2, 4, 1);
        fixture.local->flush();
        fixture.remote->flush();
        const QByteArray localFile = TestFiles::read(fixture.local->filePath());
        CacheDataView sheet(fixture.stores());

        // Clicked without waiting for the opened files to be measured, since clearing sizes must
        // not depend on that.
        sheet.remoteRow()->clearButton()->click();
        QCOMPARE(sheet.remoteRow()->subtitle(), QStringLiteral("0 entries"));
        QCOMPARE(sheet.remoteRow()->sizeText(), QStringLiteral("0 KB"));
        // No events have run since the click, so a delayed save cannot have recreated the file
        // yet. Unlike the local file, which stays away, this one then comes back holding an empty
        // table.
        QVERIFY(!QFileInfo::exists(fixture.remote->filePath()));
        // The store writes its empty table again a moment later.
        QTRY_COMPARE(TestFiles::read(fixture.remote->filePath()), QByteArray("{}"));

        QCOMPARE(TestFiles::read(fixture.local->filePath()), localFile);
        QCOMPARE(sheet.localRow()->subtitle(), QStringLiteral("2 entries"));
        QCOMPARE(QCoro::waitFor(RemoteFileCache::shared().usage()).files, 1);
        waitForMeasurement(sheet); // the opening measurement ends before the sheet goes
    }

    void clearingOpenedFilesStaysInsideTheirFolder()
    {
        Fixture fixture;
        fixture.fill(1, 1, 3);
        fixture.local->flush();
        fixture.remote->flush();
        // Links inside the cache lead out of it: what they point to stays.
        QTemporaryDir outside;
        QVERIFY(TestFiles::write(outside.filePath(QStringLiteral("precious.txt")), "keep"));
        // One link to a folder and one to a file, because a recursive delete could go wrong on
        // either: it has to remove the link itself and never descend into its target.
        QVERIFY(QFile::link(outside.path(), openedRoot() + QStringLiteral("/conn/linked folder")));
        QVERIFY(QFile::link(outside.filePath(QStringLiteral("precious.txt")),
                            openedRoot() + QStringLiteral("/conn/linked.txt")));
        const QByteArray localFile = TestFiles::read(fixture.local->filePath());

        // Cleared before the first measurement is back: that late figure is not shown.
        CacheDataView sheet(fixture.stores());
        // Has to be listening before the click, or a signal sent during the click would be missed.
        QSignalSpy cleared(&sheet, &CacheDataView::openedFilesCleared);
        sheet.openedFilesRow()->clearButton()->click();
        // The row drops to zero at the click, without waiting for the files to be gone.
        QCOMPARE(sheet.openedFilesRow()->subtitle(), QStringLiteral("0 files"));
        QCOMPARE(sheet.openedFilesRow()->sizeText(), QStringLiteral("0 KB"));
        QTRY_COMPARE(cleared.count(), 1); // a quick clear ends before the click returns
        // Gives the measurement begun at opening time to arrive. If the sheet accepted it, the old
        // count would replace the zeros checked next.
        QTest::qWait(200);
        QCOMPARE(sheet.openedFiles(), RemoteFileCache::Usage{});
        QCOMPARE(sheet.openedFilesRow()->subtitle(), QStringLiteral("0 files"));

        // The root folder goes too, not only its contents, which is why the folder button below
        // has to make it again.
        QVERIFY(!QFileInfo::exists(openedRoot()));
        QCOMPARE(TestFiles::read(outside.filePath(QStringLiteral("precious.txt"))), QByteArray("keep"));
        QCOMPARE(TestFiles::read(fixture.local->filePath()), localFile);
        QVERIFY(QFileInfo::exists(fixture.remote->filePath()));
        QVERIFY(loggedText().contains(QStringLiteral("Cleared opened remote files cache")));

        // Its folder button makes the folder again and opens it.
        sheet.openedFilesRow()->revealButton()->click();
        QVERIFY(QFileInfo(openedRoot()).isDir());
        QCOMPARE(m_opened.urls, QList<QUrl>{QUrl::fromLocalFile(openedRoot())});
        waitForMeasurement(sheet); // the opening measurement ends before the sheet goes
    }

    // The path of the opened files now runs through a link, so a clear that followed it would
    // delete precious.txt in the other place. The sheet must leave that file alone and log a
    // refusal.
    void aCacheFolderMadeALinkIsNotCleared()
    {
        // The application's cache folder replaced by a link to another place
        // that has an "Opened Files" of its own.
        const QString folder = QFileInfo(openedRoot()).path();
        const QString aside = folder + QStringLiteral(".aside");
        // The rename below needs the folder to exist, and the clear in init() may have left
        // nothing there.
        QVERIFY(QDir().mkpath(folder));
        QVERIFY(QDir().rename(folder, aside));
        QTemporaryDir elsewhere;
        QVERIFY(QDir().mkpath(elsewhere.filePath(QStringLiteral("Opened Files/conn"))));
        QVERIFY(TestFiles::write(elsewhere.filePath(QStringLiteral("Opened Files/conn/precious.txt")), "keep"));
        QVERIFY(QFile::link(elsewhere.path(), folder));

        Fixture fixture;
        CacheDataView sheet(fixture.stores());
        QSignalSpy cleared(&sheet, &CacheDataView::openedFilesCleared);
        sheet.openedFilesRow()->clearButton()->click();
        // The signal comes after a refusal as well, so it marks the end of an attempt and does not
        // prove that files were deleted.
        QTRY_COMPARE(cleared.count(), 1); // a quick clear ends before the click returns
        // Only read here and compared after the real folder is back. A failed check returns from
        // the case at once and would leave the link in place for the cases that follow.
        const QByteArray kept = TestFiles::read(elsewhere.filePath(QStringLiteral("Opened Files/conn/precious.txt")));
        // Removes the link itself; its target stays as it is.
        QVERIFY(QFile::remove(folder));
        QVERIFY(QDir().rename(aside, folder));
        QCOMPARE(kept, QByteArray("keep"));
        QVERIFY(loggedText().contains(QStringLiteral("Refused to clear the opened remote files cache")));
        waitForMeasurement(sheet); // the opening measurement ends before the sheet goes
    }

    // Opening the folder during a clear would show files about to vanish, or have the folder
    // deleted right after it was opened. The request is therefore kept until the clear has ended.
    void aFolderAskedForWhileClearingOpensAfterIt()
    {
        Fixture fixture;
        fixture.fill(0, 0, 2);
        CacheDataView sheet(fixture.stores());
        QSignalSpy cleared(&sheet, &CacheDataView::openedFilesCleared);
        // The clear waits on the pool until the folder is asked for: on a
        // busy machine it could otherwise be over before its click returns.
        HeldWorkerPool pool;
        sheet.openedFilesRow()->clearButton()->click();
        sheet.openedFilesRow()->revealButton()->click();
        // Nothing may open yet: the clear is still held, so the request has to be pending.
        QVERIFY(m_opened.urls.isEmpty());
        pool.release();
        QTRY_COMPARE(cleared.count(), 1);
        QVERIFY(QFileInfo(openedRoot()).isDir());
        // The folder exists but is empty, so it was made again after the clear and is not the old
        // one left over.
        QCOMPARE(QDir(openedRoot()).entryList(QDir::AllEntries | QDir::NoDotAndDotDot), QStringList());
        QCOMPARE(m_opened.urls, QList<QUrl>{QUrl::fromLocalFile(openedRoot())});
        waitForMeasurement(sheet); // the opening measurement ends before the sheet goes
    }

    void sizeFilesAreRevealedAsTheyAre()
    {
        // No file manager answers here: the store's folder opens; the missing file is not made.
        Fixture fixture;
        CacheDataView sheet(fixture.stores());
        // Nothing was stored or flushed, so the file this button stands for does not exist.
        sheet.localRow()->revealButton()->click();
        // Polled because the folder opens only after the attempt to reach a file manager has
        // failed, which need not happen within the click.
        QTRY_COMPARE(m_opened.urls, QList<QUrl>{QUrl::fromLocalFile(fixture.folder.path())});
        QVERIFY(!QFileInfo::exists(fixture.local->filePath()));
        QCOMPARE(sheet.localRow()->revealButton()->toolTip(), QStringLiteral("Show in File Manager"));
        QCOMPARE(sheet.localRow()->clearButton()->toolTip(), QStringLiteral("Clear cache"));
        waitForMeasurement(sheet); // the opening measurement ends before the sheet goes
    }

    void returnClosesThroughDone()
    {
        Fixture fixture;
        // Declared before the sheet so that it is destroyed after it. A parent deletes its
        // remaining children, and the sheet lives on the stack.
        QWidget window;
        window.show();
        CacheDataView sheet(fixture.stores(), &window);
        sheet.setWindowModality(Qt::WindowModal);
        sheet.show();
        QVERIFY(QTest::qWaitForWindowExposed(&sheet));
        QPushButton *done = sheet.findChild<QPushButton *>(QStringLiteral("doneButton"));
        // QDialog passes Return to its default button, so this is what ties the key press below to
        // Done.
        QVERIFY(done && done->isDefault());
        QSignalSpy accepted(&sheet, &QDialog::accepted);
        QTest::keyClick(&sheet, Qt::Key_Return);
        QCOMPARE(accepted.count(), 1);
        QVERIFY(!sheet.isVisible());
        waitForMeasurement(sheet); // let the opening measurement end before the sheet goes
    }

    void theHelpCommandOpensASheetOnItsWindow()
    {
        CorvanthelApp app;
        QMainWindow *window = app.openMainWindow();
        QAction *command = window->findChild<QAction *>(QStringLiteral("viewCacheDataAction"));
        QVERIFY(command && command->isEnabled());
        command->trigger();
        auto *sheet = window->findChild<CacheDataView *>();
        QVERIFY(sheet);
        QVERIFY(sheet->isVisible());
        QCOMPARE(sheet->windowModality(), Qt::WindowModal);
        // Turns null when the sheet is deleted, which tells a sheet that is gone from one that is
        // merely hidden. After the click below, the raw pointer must not be used.
        QPointer<CacheDataView> open(sheet);
        waitForMeasurement(*sheet);
        sheet->findChild<QPushButton *>(QStringLiteral("doneButton"))->click();
        QTRY_VERIFY(!open); // gone once closed; the next opening reads everything anew
    }
};

CORVANTHEL_TEST_MAIN_WIDGETS(CacheDataTest)
#include "tst_cache_data.moc"
