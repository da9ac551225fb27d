/*
 * Runs GoogleDriveDesktopSession over account folders that each test builds on disk, with extended
 * attributes carrying the cloud state of the items. A test writes files and attributes below the
 * root, calls the session with Drive paths such as "/Photos", waits for the task or collects its
 * failure, then checks the answer, the disk or both. The cache clock, the running sync application
 * and the active state come in through the session's options, so tests steer them by changing a
 * variable. Hooks in FileCopier and CloudItemProvider are static and outlive a test, so they are
 * cleared before the checks that follow.
 */
#include "CloudFixture.h"
#include "TaskFailure.h"
#include "TestFiles.h"
#include "TestHome.h"

#include "models/GoogleDriveConnection.h"
#include "platform/PathText.h"
#include "platform/RunningApps.h"
#include "platform/UserDefaults.h"
#include "services/gdrive/GoogleDriveDesktopFolder.h"
#include "services/gdrive/GoogleDriveDesktopSession.h"
#include "services/gdrive/GoogleDriveError.h"
#include "services/local/DirectoryMonitor.h"
#include "services/local/FileCopier.h"
#include "services/local/FileOperationError.h"
#include "services/remote/RemoteCapability.h"

#include <QCoroAsyncGenerator>
#include <QDir>
#include <QTemporaryDir>
#include <QScopeGuard>
#include <QTest>
#include <QUrlQuery>

#include <sys/stat.h>
#include <unistd.h>

// QTest::addColumn and QFETCH need types known to the meta-type system, so the rows of
// syncStatusFollowsItsPrecedence depend on this.
Q_DECLARE_METATYPE(CloudItemProvider::Values)

using namespace std::chrono_literals;
using CloudFixture::markCloudOnly;
using CloudFixture::markDownloaded;
using CloudFixture::setAttribute;

namespace {

// An account folder with a session over it; the cache's clock is the test's.
struct Account : CloudFixture::AccountFolder
{
    std::chrono::steady_clock::time_point now{};
    // Destroyed before the connection it points to, because members of the derived type go before
    // those of the base.
    std::unique_ptr<GoogleDriveDesktopSession> session;

    // Replaces any cache clock given in the options; the rest passes through. The clock captures
    // this object's address, so an Account has to stay where it was built.
    explicit Account(GoogleDriveDesktopSession::Options options = {})
    {
        options.cacheClock = [this] { return now; };
        session = std::make_unique<GoogleDriveDesktopSession>(&connection, root, std::move(options));
    }
    void file(const QString &relative, const QByteArray &content = "content")
    {
        QDir().mkpath(QFileInfo(local(relative)).path());
        QVERIFY(TestFiles::write(local(relative), content));
    }
    QList<RemoteFileItem> list(const QString &path, bool showHidden = false)
    {
        return QCoro::waitFor(session->listDirectory(path, showHidden));
    }
    // Reads the state from a listing of the parent folder, hidden items included. An empty result
    // has two meanings, an item without a state and an item that isn't listed, so a check for
    // std::nullopt doesn't prove that the item exists.
    std::optional<RemoteSyncStatus> statusOf(const QString &path)
    {
        const QList<RemoteFileItem> items = list(PathText::parent(path), true);
        for (const RemoteFileItem &item : items) {
            if (item.path == path)
                return item.syncStatus;
        }
        return std::nullopt;
    }
};

// The result points into the list passed in, so that list must outlive it; a name that isn't
// listed gives nullptr.
const RemoteFileItem *find(const QList<RemoteFileItem> &items, const QString &name)
{
    for (const RemoteFileItem &item : items) {
        if (item.name == name)
            return &item;
    }
    return nullptr;
}

QStringList names(const QList<RemoteFileItem> &items)
{
    QStringList result;
    for (const RemoteFileItem &item : items)
        result << item.name;
    return result;
}

}

class TestDesktopSession : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void initTestCase()
    {
        // Skipping here skips the whole class: without user extended attributes on the test home's
        // file system no item could be given a cloud state.
        if (const QString problem = CloudFixture::userAttributesProblem(TestHome::path()); !problem.isEmpty())
            QSKIP(qPrintable(problem));
    }

    // normalizePath takes off one trailing slash and turns an empty path into "/", but keeps dot
    // segments and other leading slashes. localPath resolves those and decides on refusal:
    // "/a/../b" returns to the root and goes down again to "/b", while "/a/../../x" runs through
    // depths 1, 0 and -1 and so leaves the account folder.
    void pathsMapInsideTheAccountFolder_data()
    {
        QTest::addColumn<QString>("path");
        QTest::addColumn<QString>("normalized");
        QTest::addColumn<QString>("local"); // below the root; "!" when refused
        QTest::newRow("empty") << "" << "/" << "";
        QTest::newRow("root") << "/" << "/" << "";
        QTest::newRow("one trailing slash goes") << "/a/" << "/a" << "/a";
        QTest::newRow("only one") << "/a//" << "/a/" << "/a";
        QTest::newRow("double root") << "//" << "/" << "";
        QTest::newRow("leading slashes") << "///x" << "///x" << "/x";
        QTest::newRow("climbs back in") << "/a/../b" << "/a/../b" << "/b";
        QTest::newRow("climbs out") << "/../Other" << "/../Other" << "!";
        QTest::newRow("climbs out deeper") << "/a/../../x" << "/a/../../x" << "!";
    }
    void pathsMapInsideTheAccountFolder()
    {
        QFETCH(QString, path);
        QFETCH(QString, normalized);
        QFETCH(QString, local);
        Account account;
        QCOMPARE(GoogleDriveDesktopSession::normalizePath(path), normalized);
        if (local == QLatin1String("!")) {
            try {
                account.session->localPath(path);
                QFAIL("a path outside the account folder was mapped");
            } catch (const GoogleDriveError &error) {
                QCOMPARE(error.errorCase(), GoogleDriveError::Case::notFound);
                QCOMPARE(error.userMessage(), QLatin1Char('"') + path + QStringLiteral("\" isn't in this Drive."));
            }
        } else {
            QCOMPARE(account.session->localPath(path), account.root + local);
        }
    }

    // Where precedence matters, a row meets several conditions at once and names the winner:
    // conflict and error come before uploading, and downloading before cloud only. A folder gets
    // no cloud-only state from its own values, though it can be downloading.
    void syncStatusFollowsItsPrecedence_data()
    {
        using Values = CloudItemProvider::Values;
        using Status = CloudItemProvider::DownloadingStatus;
        QTest::addColumn<Values>("values");
        QTest::addColumn<bool>("isDirectory");
        QTest::addColumn<int>("expected"); // -1: none
        Values plain;
        Values cloudOnly{true, Status::notDownloaded};
        Values conflictUploading = cloudOnly;
        conflictUploading.hasUnresolvedConflicts = true;
        conflictUploading.isUploading = true;
        Values failedUploading{true, Status::current};
        failedUploading.downloadingError = QStringLiteral("no network");
        failedUploading.isUploading = true;
        Values notUploaded{true, Status::current};
        // isUploading stays untouched: a missing upload alone has to show as uploading.
        notUploaded.isUploaded = false;
        Values downloading = cloudOnly;
        downloading.isDownloading = true;
        Values onDisk{true, Status::current};
        Values unknownStatus{true};
        QTest::newRow("not synced") << plain << false << -1;
        QTest::newRow("cloud only") << cloudOnly << false << int(RemoteSyncStatus::cloudOnly);
        QTest::newRow("a folder is never cloud only itself") << cloudOnly << true << -1;
        QTest::newRow("conflict beats uploading") << conflictUploading << false << int(RemoteSyncStatus::conflict);
        QTest::newRow("error beats uploading") << failedUploading << false << int(RemoteSyncStatus::failed);
        QTest::newRow("not yet uploaded") << notUploaded << false << int(RemoteSyncStatus::uploading);
        QTest::newRow("downloading beats cloud only") << downloading << false << int(RemoteSyncStatus::downloading);
        QTest::newRow("downloading folder") << downloading << true << int(RemoteSyncStatus::downloading);
        QTest::newRow("on disk") << onDisk << false << -1;
        QTest::newRow("status unknown") << unknownStatus << false << -1;
    }
    void syncStatusFollowsItsPrecedence()
    {
        QFETCH(CloudItemProvider::Values, values);
        QFETCH(bool, isDirectory);
        QFETCH(int, expected);
        const std::optional<RemoteSyncStatus> status = GoogleDriveDesktopSession::syncStatus(values, isDirectory);
        QCOMPARE(status ? int(*status) : -1, expected);
    }

    void listingShowsEachItemWithItsState()
    {
        Account account;
        account.file(QStringLiteral("/report.pdf"), QByteArray(5000, 'r'));
        account.file(QStringLiteral("/cloud.pdf"), QByteArray());
        markCloudOnly(account.local(QStringLiteral("/cloud.pdf")));
        account.file(QStringLiteral("/sending.txt"));
        // Synced with uploaded set to 0 and no uploading attribute, which is enough for the
        // uploading state checked below.
        setAttribute(account.local(QStringLiteral("/sending.txt")), "ubiquitous", "1");
        setAttribute(account.local(QStringLiteral("/sending.txt")), "uploaded", "0");
        account.file(QStringLiteral("/.secret"));
        // Marked cloud only so that the empty state found later comes from being hidden, not from
        // a lack of attributes.
        markCloudOnly(account.local(QStringLiteral("/.secret")));
        // The cloud-only file lies three folders down, so Deep gets its partlyInCloud state only
        // if the scan goes through the levels below it.
        account.file(QStringLiteral("/Deep/a/b/c.txt"), QByteArray());
        markCloudOnly(account.local(QStringLiteral("/Deep/a/b/c.txt")));
        account.file(QStringLiteral("/Local/here.txt"));
        QVERIFY(QFile::link(account.local(QStringLiteral("/Deep")), account.local(QStringLiteral("/LinkToDeep"))));
        QVERIFY(QFile::link(account.local(QStringLiteral("/gone")), account.local(QStringLiteral("/broken"))));
        account.file(QStringLiteral("/x10"));
        account.file(QStringLiteral("/x2"));

        const QList<RemoteFileItem> items = account.list(QStringLiteral("/"));
        // Hidden .secret is left out, and x2 comes before x10 because digits are compared as
        // numbers.
        QCOMPARE(names(items), (QStringList{"Deep", "LinkToDeep", "Local", "broken", "cloud.pdf", "report.pdf",
                                            "sending.txt", "x2", "x10"}));
        for (const RemoteFileItem &item : items) {
            QCOMPARE(item.path, QLatin1Char('/') + item.name);
            QCOMPARE(item.id, item.path);
        }
        QCOMPARE(find(items, "Deep")->syncStatus, RemoteSyncStatus::partlyInCloud);
        // A listing gives no size on disk for a folder; folderSize and onDiskSize add up its
        // content on request.
        QCOMPARE(find(items, "Deep")->onDiskSize, std::nullopt);
        QCOMPARE(find(items, "Local")->syncStatus, std::nullopt);
        const RemoteFileItem *link = find(items, "LinkToDeep");
        // Listed and opened as a folder, and still a link to whatever copies, sizes or deletes it.
        QVERIFY(link->linksToFolder && link->opensAsFolder() && link->isSymlink && !link->isDirectory);
        QCOMPARE(link->syncStatus, std::nullopt); // a linked folder is never scanned
        QCOMPARE(names(account.list(QStringLiteral("/LinkToDeep"))), QStringList{"a"});
        QVERIFY(!find(items, "broken")->opensAsFolder());
        QCOMPARE(find(items, "cloud.pdf")->syncStatus, RemoteSyncStatus::cloudOnly);
        // st_blocks counts units of 512 bytes whatever the block size of the file system. The
        // expected value is read from the disk instead of being taken as zero, since an empty file
        // may still own a block.
        struct stat cloudInfo;
        ::lstat(QFile::encodeName(account.local("/cloud.pdf")).constData(), &cloudInfo);
        QCOMPARE(find(items, "cloud.pdf")->onDiskSize, std::optional<qint64>(qint64(cloudInfo.st_blocks) * 512));
        QCOMPARE(find(items, "report.pdf")->syncStatus, std::nullopt);
        QCOMPARE(find(items, "report.pdf")->size, 5000);
        QVERIFY(*find(items, "report.pdf")->onDiskSize >= 4096);
        QCOMPARE(find(items, "sending.txt")->syncStatus, RemoteSyncStatus::uploading);

        const QList<RemoteFileItem> withHidden = account.list(QStringLiteral("/"), true);
        const RemoteFileItem *hidden = find(withHidden, ".secret");
        QVERIFY(hidden && hidden->isHidden);
        QCOMPARE(hidden->syncStatus, std::nullopt); // hidden items never carry a state

        // The trailing slash must not appear doubled in the paths of the items: "/Deep/a/" yields
        // "/Deep/a/b", not "/Deep/a//b".
        const QList<RemoteFileItem> below = account.list(QStringLiteral("/Deep/a/"));
        QCOMPARE(below.first().path, QStringLiteral("/Deep/a/b"));
    }

    void navigateKeepsTheTransfersInView()
    {
        Account account;
        account.file(QStringLiteral("/Busy/up.txt"));
        setAttribute(account.local(QStringLiteral("/Busy/up.txt")), "ubiquitous", "1");
        setAttribute(account.local(QStringLiteral("/Busy/up.txt")), "uploading", "1");
        account.file(QStringLiteral("/Quiet/a.txt"));
        // navigate, unlike listDirectory, records the folder as current, without the trailing
        // slash, and notes whether an item in it is being transferred.
        QCoro::waitFor(account.session->navigate(QStringLiteral("/Busy/"), false));
        QCOMPARE(account.session->currentPath(), QStringLiteral("/Busy"));
        QVERIFY(account.session->hasTransfersInView());
        account.list(QStringLiteral("/Quiet"));
        QVERIFY(account.session->hasTransfersInView()); // listing alone changes nothing
        QCoro::waitFor(account.session->navigate(QStringLiteral("/Quiet"), false));
        QVERIFY(!account.session->hasTransfersInView());

        // A failed navigate leaves the session where it was. The message quotes the normalized
        // path, so "/Nope/" loses its slash.
        const std::optional<TaskFailure> missing = taskFailure(account.session->navigate(QStringLiteral("/Nope/"), false));
        QVERIFY(missing);
        QCOMPARE(missing->message, QStringLiteral("\"/Nope\" isn't in this Drive."));
        QCOMPARE(account.session->currentPath(), QStringLiteral("/Quiet"));
    }

    void theCloudOnlyAnswerIsReusedForThirtySecondsUnlessAnOperationTouchesIt()
    {
        Account account;
        account.file(QStringLiteral("/Photos/2024/a/b.jpg"), QByteArray());
        // Present only to be renamed later, so the operation that clears the cache doesn't touch
        // b.jpg, the file that decides the answer.
        account.file(QStringLiteral("/Photos/2024/a/c.txt"));
        const QString file = account.local(QStringLiteral("/Photos/2024/a/b.jpg"));
        markCloudOnly(file);
        QCOMPARE(account.statusOf(QStringLiteral("/Photos")), RemoteSyncStatus::partlyInCloud);

        markDownloaded(file); // fetched behind the session's back
        account.now += 29s;
        QCOMPARE(account.statusOf(QStringLiteral("/Photos")), RemoteSyncStatus::partlyInCloud);
        // 29 + 1 = 30 seconds: an answer is stale on reaching that age, not only after passing it.
        // The new scan stores an empty state in its place.
        account.now += 1s;
        QCOMPARE(account.statusOf(QStringLiteral("/Photos")), std::nullopt);

        // An operation on anything inside drops the answers of the folders above it.
        markCloudOnly(file);
        QCOMPARE(account.statusOf(QStringLiteral("/Photos")), std::nullopt); // the fresh answer stands
        // The rename takes place in /Photos/2024/a, yet must drop the answer for /Photos. The
        // clock hasn't moved since that answer was stored, so only the invalidation can bring the
        // cloud-only state back.
        QCoro::waitFor(account.session->rename(QStringLiteral("/Photos/2024/a/c.txt"), QStringLiteral("/Photos/2024/a/d.txt"), false));
        QCOMPARE(account.statusOf(QStringLiteral("/Photos")), RemoteSyncStatus::partlyInCloud);
    }

    void theCacheDropsStaleAnswersOnlyWhenFull()
    {
        std::chrono::steady_clock::time_point now{};
        CloudOnlyFolderCache cache([&] { return now; });
        // Fills the cache up to the limit with answers of age zero. The next store finds nothing
        // stale to drop, so the count reaches pruneAt + 1: the limit is a point for cleaning up,
        // not a maximum size.
        for (int i = 0; i < CloudOnlyFolderCache::pruneAt; ++i)
            cache.store(QStringLiteral("/f") + QString::number(i), true, now);
        cache.store(QStringLiteral("/fresh"), false, now);
        QCOMPARE(cache.count(), CloudOnlyFolderCache::pruneAt + 1); // every answer fresh: no cap
        // At exactly 30 seconds all pruneAt + 1 answers are stale, so the next store drops them
        // and leaves just its own entry.
        now += 30s;
        cache.store(QStringLiteral("/new"), true, now);
        QCOMPARE(cache.count(), 1);
        QCOMPARE(cache.lookup(QStringLiteral("/new")), std::optional(true));

        // Invalidating /a/b must take out what lies above and below it. /a/bc merely starts with
        // the same characters and has to survive, so the comparison must respect the slash between
        // names.
        for (const char *key : {"/a", "/a/b", "/a/b/c", "/a/bc", "/x"})
            cache.store(QString::fromLatin1(key), true, now);
        cache.invalidate(QStringLiteral("/a/b"));
        QCOMPARE(cache.lookup(QStringLiteral("/a")), std::nullopt);     // above
        QCOMPARE(cache.lookup(QStringLiteral("/a/b/c")), std::nullopt); // below
        QCOMPARE(cache.lookup(QStringLiteral("/a/bc")), std::optional(true));
        QCOMPARE(cache.lookup(QStringLiteral("/x")), std::optional(true));
    }

    void sizesCountFilesAndTheirBytesOnDisk()
    {
        Account account;
        account.file(QStringLiteral("/F/one"), QByteArray(10000, 'a'));
        account.file(QStringLiteral("/F/sub/.two"), QByteArray(3, 'b'));
        account.file(QStringLiteral("/F/cloud"), QByteArray());
        markCloudOnly(account.local(QStringLiteral("/F/cloud")));
        // The total is 10000 + 3 + 0 = 10003 bytes: files in subfolders and hidden ones count, and
        // the empty cloud-only file adds nothing.
        const RemoteFolderSize folder = QCoro::waitFor(account.session->folderSize(QStringLiteral("/F/")));
        QCOMPARE(folder.size, 10003);
        // 10000 bytes fill three blocks of 4096, which is 12288; one block less, 8192, is accepted
        // as the lower bound.
        QVERIFY(folder.onDisk && *folder.onDisk >= 12288 - 4096);
        // Asked for a single file, folderSize answers zero instead of failing; onDiskSize takes
        // both files and folders.
        QCOMPARE(QCoro::waitFor(account.session->folderSize(QStringLiteral("/F/one"))), (RemoteFolderSize{0, 0}));
        struct stat info;
        ::stat(QFile::encodeName(account.local(QStringLiteral("/F/one"))).constData(), &info);
        QCOMPARE(QCoro::waitFor(account.session->onDiskSize(QStringLiteral("/F/one"))), qint64(info.st_blocks) * 512);
        QCOMPARE(QCoro::waitFor(account.session->onDiskSize(QStringLiteral("/F"))), *folder.onDisk);
    }

    void aRemovedAccountFolderFailsEveryOperation()
    {
        Account account;
        QVERIFY(QDir(account.root).removeRecursively());
        const QString expected = QStringLiteral("Google Drive for desktop isn't signed in to ada@example.com on this "
                                                "computer. Open Google Drive for desktop, sign in to that account, then try again.");
        const QString local = account.base.path() + QStringLiteral("/local.txt");
        TestFiles::write(local);
        QList<std::optional<TaskFailure>> failures;
        // Neither "/a" nor the root exists now, and each call has to report the lost sign-in, not
        // a missing item. The state of the account folder therefore takes precedence over the path
        // that was asked for.
        failures << taskFailure(account.session->navigate(QStringLiteral("/"), false))
                 << taskFailure(account.session->folderSize(QStringLiteral("/")))
                 << taskFailure(account.session->onDiskSize(QStringLiteral("/a")))
                 << taskFailure(account.session->upload(QUrl::fromLocalFile(local), QStringLiteral("/a"), {}))
                 << taskFailure(account.session->download(QStringLiteral("/a"), QUrl::fromLocalFile(local + "2"), {}))
                 << taskFailure(account.session->createFolder(QStringLiteral("/a")))
                 << taskFailure(account.session->deleteItem(QStringLiteral("/a"), false))
                 << taskFailure(account.session->rename(QStringLiteral("/a"), QStringLiteral("/b"), false))
                 << taskFailure(account.session->webURL(QStringLiteral("/a"), false));
        for (const std::optional<TaskFailure> &failure : std::as_const(failures)) {
            QVERIFY(failure);
            QCOMPARE(failure->message, expected);
        }
        // None of the calls may recreate the root, which creating a folder together with its
        // missing parents would do.
        QVERIFY(!QFileInfo::exists(account.root));
    }

    void uploadMergesFoldersAndReplacesOnlyAfterACompleteCopy()
    {
        Account account;
        QTemporaryDir source;
        TestFiles::write(source.filePath("both.txt"), "new");
        TestFiles::write(source.filePath(".hidden"), "h");
        QDir(source.path()).mkdir("sub");
        TestFiles::write(source.filePath("sub/inner.txt"), "inner");
        account.file(QStringLiteral("/Up/both.txt"), "old");
        account.file(QStringLiteral("/Up/only-there.txt"), "stays");
        account.file(QStringLiteral("/Up/sub/kept.txt"), "kept");
        // Merging goes name by name: both.txt is replaced, only-there.txt stays although the
        // source lacks it, and sub is merged in turn instead of being swapped as a whole, which
        // would lose kept.txt.
        QCoro::waitFor(account.session->upload(QUrl::fromLocalFile(source.path()), QStringLiteral("/Up"), {}));
        QCOMPARE(TestFiles::read(account.local("/Up/both.txt")), QByteArray("new"));
        QCOMPARE(TestFiles::read(account.local("/Up/only-there.txt")), QByteArray("stays"));
        QCOMPARE(TestFiles::read(account.local("/Up/.hidden")), QByteArray("h"));
        QCOMPARE(TestFiles::read(account.local("/Up/sub/inner.txt")), QByteArray("inner"));
        QCOMPARE(TestFiles::read(account.local("/Up/sub/kept.txt")), QByteArray("kept"));

        // A file onto a folder, and a folder onto a file: the item in the way is replaced.
        account.file(QStringLiteral("/Swap/Folder/x"), "x");
        account.file(QStringLiteral("/Swap/File"), "file");
        // The target path names the uploaded item itself, not a folder to put it into: Folder
        // becomes a file with the content of both.txt, and x, which it held, is gone.
        QCoro::waitFor(account.session->upload(QUrl::fromLocalFile(source.filePath("both.txt")), QStringLiteral("/Swap/Folder"), {}));
        QCOMPARE(TestFiles::read(account.local("/Swap/Folder")), QByteArray("new"));
        QCoro::waitFor(account.session->upload(QUrl::fromLocalFile(source.filePath("sub")), QStringLiteral("/Swap/File"), {}));
        QCOMPARE(TestFiles::read(account.local("/Swap/File/inner.txt")), QByteArray("inner"));
        QCOMPARE(QDir(account.local("/Swap")).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot),
                 (QStringList{"File", "Folder"}));

        // A copy that fails part-way leaves the item it was to replace as it was, and no half copy beside it.
        account.file(QStringLiteral("/Keep/Report"), "precious");
        // Fails the copy at inner.txt, inside the folder that is to take the place of Report, so
        // the error arrives with the copy begun but not finished. Report may go only once the
        // whole of sub has been copied.
        FileCopier::setCheckpoint([](const char *moment, const QByteArray &path) {
            if (qstrcmp(moment, "copied") == 0 && path == "inner.txt")
                throw FileOperationError(QStringLiteral("disk full"), ENOSPC);
        });
        const std::optional<TaskFailure> failed =
            taskFailure(account.session->upload(QUrl::fromLocalFile(source.filePath("sub")), QStringLiteral("/Keep/Report"), {}));
        // Cleared before the checks, because a failing check returns at once and would leave the
        // hook set for the next tests.
        FileCopier::setCheckpoint({});
        QVERIFY(failed);
        QCOMPARE(TestFiles::read(account.local("/Keep/Report")), QByteArray("precious"));
        QCOMPARE(QDir(account.local("/Keep")).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot),
                 QStringList{"Report"});
    }

    void aTimedOutCopyNamesTheItemThatTimedOut()
    {
        Account account;
        QTemporaryDir source;
        QDir(source.path()).mkpath("Folder/Slow");
        TestFiles::write(source.filePath("Folder/Slow/big.bin"), "b");
        // With /Folder already there the upload merges, and Slow is copied as an item of its own.
        // The error strikes at big.bin, but the message names Slow, neither the file inside it nor
        // the Folder that was asked for.
        account.file(QStringLiteral("/Folder/existing"));
        // Both codes fail at the same place; only the timeout is turned into the Drive message,
        // while EIO keeps the text it was thrown with.
        for (const int code : {ETIMEDOUT, EIO}) {
            FileCopier::setCheckpoint([code](const char *moment, const QByteArray &path) {
                if (qstrcmp(moment, "copied") == 0 && path == "big.bin")
                    throw FileOperationError(QStringLiteral("copy failed"), code);
            });
            const std::optional<TaskFailure> failure =
                taskFailure(account.session->upload(QUrl::fromLocalFile(source.filePath("Folder")), QStringLiteral("/Folder"), {}));
            FileCopier::setCheckpoint({});
            QVERIFY(failure);
            if (code == ETIMEDOUT)
                QCOMPARE(failure->message, QStringLiteral("Google Drive for desktop didn't deliver \"Slow\" in time. "
                                                          "Check that it's running and online, then try again."));
            else
                QCOMPARE(failure->message, QStringLiteral("copy failed"));
        }
    }

    void changesNeverLeaveTheAccountFolderThroughALink()
    {
        Account account;
        QTemporaryDir outside;
        TestFiles::write(outside.filePath("victim.txt"), "mine");
        // Shortcut is an item of the account folder whose target lies outside it, so a path that
        // continues below it reaches foreign files although its text stays within the root.
        QVERIFY(QFile::link(outside.path(), account.local(QStringLiteral("/Shortcut"))));
        account.file(QStringLiteral("/inside.txt"), "in");
        QTemporaryDir source;
        TestFiles::write(source.filePath("victim.txt"), "overwritten");

        QVERIFY(taskFailure(account.session->upload(QUrl::fromLocalFile(source.filePath("victim.txt")),
                                                    QStringLiteral("/Shortcut/victim.txt"), {})));
        // Merging a folder onto the link would write through it as well.
        QVERIFY(taskFailure(account.session->upload(QUrl::fromLocalFile(source.path()), QStringLiteral("/Shortcut"), {})));
        QVERIFY(taskFailure(account.session->deleteItem(QStringLiteral("/Shortcut/victim.txt"), false)));
        // Either end of a rename can cross the link, so both the target and the source are tried.
        QVERIFY(taskFailure(account.session->rename(QStringLiteral("/inside.txt"), QStringLiteral("/Shortcut/moved.txt"), false)));
        QVERIFY(taskFailure(account.session->rename(QStringLiteral("/Shortcut/victim.txt"), QStringLiteral("/stolen.txt"), false)));
        QVERIFY(taskFailure(account.session->createFolder(QStringLiteral("/Shortcut/New"))));
        // Shows anything a call might have left outside, such as moved.txt or New; the content
        // checks then show that neither file was overwritten.
        QCOMPARE(QDir(outside.path()).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot),
                 QStringList{"victim.txt"});
        QCOMPARE(TestFiles::read(outside.filePath("victim.txt")), QByteArray("mine"));
        QCOMPARE(TestFiles::read(account.local("/inside.txt")), QByteArray("in"));
        // The link itself is an item of the folder and can go.
        QCoro::waitFor(account.session->deleteItem(QStringLiteral("/Shortcut"), true));
        // Deleting must take the link itself and not follow it to the folder it points at.
        QVERIFY(QFileInfo::exists(outside.filePath("victim.txt")));
    }

    void renameAndCreateFolderNeverReplace()
    {
        Account account;
        account.file(QStringLiteral("/a.txt"), "a");
        account.file(QStringLiteral("/b.txt"), "b");
        // A plain POSIX rename would silently replace b.txt, so the taken name has to be reported
        // as an error of its own kind, with both files intact.
        const std::optional<TaskFailure> taken =
            taskFailure(account.session->rename(QStringLiteral("/a.txt"), QStringLiteral("/b.txt"), false));
        QVERIFY(taken);
        QCOMPARE(taken->kind, ErrorKind::exists);
        QCOMPARE(taken->message, QStringLiteral("\"b.txt\" already exists."));
        QCOMPARE(TestFiles::read(account.local("/a.txt")), QByteArray("a"));
        QCOMPARE(TestFiles::read(account.local("/b.txt")), QByteArray("b"));
        QCoro::waitFor(account.session->rename(QStringLiteral("/a.txt"), QStringLiteral("/c.txt"), false));
        QCOMPARE(TestFiles::read(account.local("/c.txt")), QByteArray("a"));

        const std::optional<TaskFailure> existing = taskFailure(account.session->createFolder(QStringLiteral("/b.txt")));
        QVERIFY(existing);
        QVERIFY(existing->message != QStringLiteral("\"b.txt\" already exists."));
        // A missing parent is an error and isn't created on the way.
        QVERIFY(taskFailure(account.session->createFolder(QStringLiteral("/missing/new"))));
        QVERIFY(!QFileInfo::exists(account.local("/missing")));
        QCoro::waitFor(account.session->createFolder(QStringLiteral("/New")));
        QVERIFY(QFileInfo(account.local("/New")).isDir());
    }

    void deleteMovesToTheTrash()
    {
        Account account;
        account.file(QStringLiteral("/Old/inner.txt"), "inner");
        QCoro::waitFor(account.session->deleteItem(QStringLiteral("/Old"), false));
        QVERIFY(!QFileInfo::exists(account.local("/Old")));
        // The home trash of the desktop standard: the folder moves there whole, under its own name
        // and with its content, instead of being erased.
        const QString trashed = QDir::homePath() + QStringLiteral("/.local/share/Trash/files/Old/inner.txt");
        QCOMPARE(TestFiles::read(trashed), QByteArray("inner"));
    }

    void downloadCopiesOutWhenTheContentIsThere()
    {
        Account account;
        account.file(QStringLiteral("/Docs/a.txt"), "a");
        QTemporaryDir target;
        QCoro::waitFor(account.session->download(QStringLiteral("/Docs"), QUrl::fromLocalFile(target.filePath("Docs")), {}));
        QCOMPARE(TestFiles::read(target.filePath("Docs/a.txt")), QByteArray("a"));
    }

    // The id becomes part of the URL's path, so one that could change the structure of the URL is
    // refused, as is an empty one. The id root leads to the same page whether or not it is called
    // a folder.
    void webLinksNameOneItem_data()
    {
        QTest::addColumn<QString>("id");
        QTest::addColumn<bool>("isFolder");
        QTest::addColumn<QString>("path"); // empty: refused
        QTest::newRow("own drive") << "root" << false << "/drive/my-drive";
        QTest::newRow("own drive as folder") << "root" << true << "/drive/my-drive";
        QTest::newRow("folder") << "abc" << true << "/drive/folders/abc";
        QTest::newRow("file") << "abc" << false << "/file/d/abc/view";
        QTest::newRow("slash") << "abc/../../x" << false << "";
        QTest::newRow("query") << "abc?x=1" << false << "";
        QTest::newRow("fragment") << "abc#x" << true << "";
        QTest::newRow("dots") << ".." << true << "";
        QTest::newRow("empty") << "" << false << "";
    }
    void webLinksNameOneItem()
    {
        QFETCH(QString, id);
        QFETCH(bool, isFolder);
        QFETCH(QString, path);
        try {
            const QUrl url = GoogleDriveDesktopSession::webURLForItem(id, QStringLiteral("Item"), isFolder,
                                                                      QStringLiteral("a+b@example.com"));
            // A URL for a row marked as refused fails here; an exception for a valid row fails in
            // the handler below.
            QVERIFY(!path.isEmpty());
            QCOMPARE(url.scheme(), QStringLiteral("https"));
            QCOMPARE(url.path(), path);
            // The address goes in percent-encoded: a bare plus sign in a query is commonly read as
            // a space, so + becomes %2B and @ becomes %40.
            QCOMPARE(url.query(QUrl::FullyEncoded), QStringLiteral("authuser=a%2Bb%40example.com"));
        } catch (const GoogleDriveError &error) {
            QVERIFY(path.isEmpty());
            QCOMPARE(error.errorCase(), GoogleDriveError::Case::noWebLink);
        }
    }

    void webLinksReadTheItemIdAttribute()
    {
        Account account;
        account.file(QStringLiteral("/docs/q1.pdf"));
        // Linux keeps attributes of ordinary users in the "user." namespace, and the constant is
        // the name without it.
        const QByteArray name = QByteArrayLiteral("user.") + GoogleDriveDesktopSession::itemIdAttribute;
        QVERIFY(::setxattr(QFile::encodeName(account.local("/docs")).constData(), name.constData(), "F1", 2, 0) == 0);
        QVERIFY(::setxattr(QFile::encodeName(account.root).constData(), name.constData(), "root", 4, 0) == 0);
        QCOMPARE(QCoro::waitFor(account.session->webURL(QStringLiteral("/docs/"), true)).path(), QStringLiteral("/drive/folders/F1"));
        QCOMPARE(QCoro::waitFor(account.session->webURL(QString(), true)).path(), QStringLiteral("/drive/my-drive"));
        const std::optional<TaskFailure> none = taskFailure(account.session->webURL(QStringLiteral("/docs/q1.pdf"), false));
        QVERIFY(none);
        QCOMPARE(none->message, QStringLiteral("\"q1.pdf\" has no page on the Google Drive website yet."));

        // A value that grows between the size probe and the read is read once more at its new size.
        int calls = 0;
        // Imitates getxattr: size 0 asks for the length, and a buffer that is too small gives
        // ERANGE. Call 1 reports 3 bytes for abc; from call 2 on the value is abcdef, so a read
        // with room for 3 fails and only another attempt with room for 6 succeeds.
        CloudItemProvider::setGetAttribute([&calls](const char *, const char *, void *value, size_t size) -> ssize_t {
            ++calls;
            const QByteArray id = calls == 1 ? QByteArray("abc") : QByteArray("abcdef");
            if (size == 0)
                return id.size();
            if (size < size_t(id.size())) {
                errno = ERANGE;
                return -1;
            }
            memcpy(value, id.constData(), id.size());
            return id.size();
        });
        const std::optional<QByteArray> grown = CloudItemProvider::attribute("/any", "id");
        // The hook refers to the local variable calls, so it must be gone before the function
        // returns, and a failing comparison returns early.
        CloudItemProvider::setGetAttribute({});
        QCOMPARE(grown, std::optional(QByteArray("abcdef")));
    }

    void theChangeStreamTicksWatchesAndEndsWithItsConsumer()
    {
        bool active = true;
        GoogleDriveDesktopSession::Options options;
        options.isApplicationActive = [&active] { return active; };
        options.fastTick = 40ms;
        options.slowTick = 300ms;
        Account account(options);
        account.file(QStringLiteral("/Shown/a.txt"));
        // The counter isn't tied to this session, so only the difference from this start value is
        // compared.
        const int watchesBefore = DirectoryMonitor::activeWatchCount();

        int events = 0;
        bool stop = false;
        bool ended = false;
        // The captures live in the closure and not in the coroutine, so consume needs a name and
        // has to outlive the task it starts. Each co_await ++it sleeps until the next event, and
        // stop is read only after one has arrived.
        auto consume = [&]() -> QCoro::Task<> {
            auto stream = account.session->changes(QStringLiteral("/Shown/"));
            for (auto it = co_await stream.begin(); it != stream.end(); co_await ++it) {
                ++events;
                if (stop)
                    break;
            }
            ended = true;
        };
        auto consuming = consume();
        // However the test ends, the consumer stops and its task finishes.
        const auto finish = qScopeGuard([&] {
            stop = true;
            // stop is noticed only after another event, and while inactive no tick would bring
            // one; setting active lets the consumer wake and end. The guard is declared after the
            // variables the consumer uses, so it runs before they are destroyed.
            active = true;
            if (!QTest::qWaitFor([&] { return ended; }, TestWaits::limit))
                qWarning("the change stream did not end");
        });
        // Changes made before the watch is in place could be missed, so the test waits for it
        // first.
        QTRY_COMPARE(DirectoryMonitor::activeWatchCount(), watchesBefore + 1);

        // Inactive: no ticks, but a new entry in the folder is reported; a burst is one event.
        active = false;
        QTest::qWait(400);
        events = 0;
        for (int i = 0; i < 5; ++i)
            account.file(QStringLiteral("/Shown/new") + QString::number(i));
        QTRY_COMPARE(events, 1);
        // Longer than a slow tick, so a second event from the burst or from a timer would show.
        QTest::qWait(400);
        QCOMPARE(events, 1);
        // A change deeper down is not the folder's own.
        account.file(QStringLiteral("/Shown/sub/deep.txt"));
        QTRY_COMPARE(events, 2); // the new folder itself is an entry of the shown folder
        events = 0;
        account.file(QStringLiteral("/Shown/sub/deeper.txt"));
        QTest::qWait(300);
        QCOMPARE(events, 0);

        // Active with a transfer in view: the fast tick.
        setAttribute(account.local("/Shown/a.txt"), "ubiquitous", "1");
        setAttribute(account.local("/Shown/a.txt"), "downloading", "1");
        // navigate is what works out whether a transfer is in view; the attributes alone wouldn't
        // change that, and the fast tick depends on it.
        QCoro::waitFor(account.session->navigate(QStringLiteral("/Shown"), false));
        active = true;
        events = 0;
        QTRY_VERIFY(events >= 3);

        stop = true;
        QTRY_VERIFY(ended);
        // The stream is a local of the consumer, so it is destroyed with the coroutine and has to
        // give up its folder watch then.
        QCOMPARE(DirectoryMonitor::activeWatchCount(), watchesBefore);
        QCoro::waitFor(std::move(consuming));

        // A folder outside the account, or a missing account folder: a stream that ends at once.
        auto endsAtOnce = [&](QString path) -> QCoro::Task<bool> {
            // path is taken by value because a coroutine keeps its own copy across suspensions,
            // while a reference to a temporary might dangle.
            auto stream = account.session->changes(path);
            co_return co_await stream.begin() == stream.end();
        };
        QVERIFY(QCoro::waitFor(endsAtOnce(QStringLiteral("/../elsewhere"))));
        QDir(account.root).removeRecursively();
        QVERIFY(QCoro::waitFor(endsAtOnce(QStringLiteral("/"))));
    }

    void theNoticeFollowsTheSyncApplication()
    {
        bool running = false;
        GoogleDriveDesktopSession::Options options;
        options.isDesktopAppRunning = [&running] { return running; };
        Account account(options);
        QVERIFY(!account.session->isDesktopAppRunning());
        std::optional<RemoteNotice> notice = account.session->notice();
        QVERIFY(notice);
        QCOMPARE(notice->actionTitle, QStringLiteral("Open Google Drive"));
        // There is nothing to start here: the button opens the help page, never an installer download.
        QCOMPARE(notice->link, GoogleDriveDesktopFolder::installerURL());
        QSignalSpy changed(account.session.get(), &GoogleDriveDesktopSession::noticeChanged);
        running = true;
        // Nothing announces the change of running; the session has to find out by asking again on
        // its own, so the test waits for the signal.
        QTRY_COMPARE(changed.count(), 1);
        QVERIFY(!account.session->notice());
        QCoro::waitFor(account.session->disconnect());
        running = false;
        // Leaves time for another query in case the session still made one; running is false by
        // now, yet the last known state, true, stays.
        QTest::qWait(2500);
        QVERIFY(account.session->isDesktopAppRunning()); // no longer followed
        // Compared as one whole value, so a capability gained or lost makes the test fail.
        QCOMPARE(account.session->capabilities(), 0x3F0E);
    }

    void runningAppsLooksForTheConfiguredProcesses()
    {
        const QString id = QStringLiteral("com.example.sync");
        QVERIFY(QCoro::waitFor(RunningApps::isRunning(id))); // nothing configured: counts as running
        UserDefaults::standard().setValue(RunningApps::settingKey(id), QStringLiteral("no-such-process-xyz"));
        QVERIFY(!QCoro::waitFor(RunningApps::isRunning(id)));
        QFile comm(QStringLiteral("/proc/self/comm"));
        QVERIFY(comm.open(QIODevice::ReadOnly));
        // The kernel's name for this very process, which is sure to be running; comm ends in a
        // line break, so it is trimmed.
        const QString self = QString::fromLocal8Bit(comm.readAll()).trimmed();
        // Names are separated by commas, the space after one doesn't count, and a single match is
        // enough.
        UserDefaults::standard().setValue(RunningApps::settingKey(id), QStringLiteral("other, ") + self);
        QVERIFY(QCoro::waitFor(RunningApps::isRunning(id)));
        UserDefaults::standard().remove(RunningApps::settingKey(id));
    }
};

CORVANTHEL_TEST_MAIN_GUI(TestDesktopSession)
#include "tst_desktop_session.moc"
