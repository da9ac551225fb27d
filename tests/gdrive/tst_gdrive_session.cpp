/*
 * Runs a Google Drive session against a fake server held by the fixture and checks three sides of
 * each operation: what the caller gets back, what lies on the local disk, and what the server
 * stored or was asked. Most tests build their own SmallDrive, then change the server's files or
 * its answers behind the session's back, before the task under test starts. Tasks run to their end
 * through QCoro::waitFor, or through taskFailure and failureKind where an error is expected. The
 * Disconnect tests instead leave a task running through tracked() and end the session under it.
 * The last test opens sessions through the manager.
 */
#include "DriveFixture.h"
#include "LogText.h"
#include "RenameAtMoment.h"
#include "ScriptedAlertPresenter.h"
#include "TaskFailure.h"
#include "TestHome.h"

#include "models/GoogleDriveConnection.h"
#include "models/SavedRemoteConnection.h"
#include "services/gdrive/GoogleDriveConnectionManager.h"
#include "services/gdrive/GoogleDriveError.h"
#include "services/gdrive/GoogleDriveRESTClient.h"
#include "services/gdrive/GoogleDriveSession.h"
#include "services/remote/OldTreeRemoval.h"
#include "services/remote/RemoteCancellation.h"
#include "services/remote/ReplaceSteps.h"
#include "services/remote/RemoteCapability.h"
#include "services/local/LocalReplace.h"
#include "services/local/LocalReplaceRecord.h"
#include "services/remote/RemoteFileService.h"
#include "services/remote/RemoteTransfers.h"

#include <QDir>
#include <QScopeGuard>
#include <QDirIterator>
#include <QFile>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>
#include <QUrlQuery>

#include <atomic>

#include <unistd.h>

namespace {

const QString folderType = QStringLiteral("application/vnd.google-apps.folder");
const QString docType = QStringLiteral("application/vnd.google-apps.document");
const QString sheetType = QStringLiteral("application/vnd.google-apps.spreadsheet");

// Keeps the order of the listing, so a test can compare the result as it stands where order
// matters, or turn it into a set where it does not.
QStringList names(const QList<RemoteFileItem> &items)
{
    QStringList result;
    for (const RemoteFileItem &item : items)
        result.append(item.name);
    return result;
}

// A file that cannot be opened gives "<missing>" and not an empty array, so a missing file is not
// mistaken for an empty one in a QCOMPARE.
QByteArray contents(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray("<missing>");
}

// Makes the parent folders first, so callers can name nested paths directly. A failed QVERIFY
// marks the test as failed but returns only from this helper; the calling test runs on.
void writeFile(const QString &path, const QByteArray &bytes)
{
    QDir().mkpath(QFileInfo(path).path());
    QFile file(path);
    QVERIFY(file.open(QIODevice::WriteOnly));
    file.write(bytes);
}

// A small Drive: folders, a PDF and a sheet, shortcuts, a Form, duplicate titles.
struct SmallDrive
{
    // Declared first and so destroyed last: members go in reverse order, which ends the session
    // before the connection it points to and before the server it talks to.
    DriveFixture fixture;
    GoogleDriveConnection connection{QStringLiteral("Work Drive"), QStringLiteral("ada+work@example.com"), QStringLiteral("Ada")};
    std::shared_ptr<GoogleDriveSession> session;
    // The milliseconds of each wait the client asked for, in order, as noted by the sleeper
    // installed in the constructor.
    QList<int> waits;

    // Fills the server before the session exists, so the session starts with nothing listed and
    // the first lookup in a test has to ask the server.
    SmallDrive()
    {
        fixture.uuid = connection.uuid();
        FakeGoogleServer &s = server();
        s.add(QStringLiteral("docs"), QStringLiteral("Docs"), folderType, QStringLiteral("root"));
        s.add(QStringLiteral("pdf"), QStringLiteral("paper.pdf"), QStringLiteral("application/pdf"), QStringLiteral("docs"), "%PDF-1.7 one");
        s.add(QStringLiteral("sheet"), QStringLiteral("Budget"), sheetType, QStringLiteral("docs"));
        s.add(QStringLiteral("form"), QStringLiteral("Survey"), QStringLiteral("application/vnd.google-apps.form"), QStringLiteral("docs"));
        s.add(QStringLiteral("sub"), QStringLiteral("Sub"), folderType, QStringLiteral("docs"));
        // The text is 17 bytes long, whatever it says of itself. With the 12 bytes of paper.pdf it
        // makes the 12 + 17 = 29 that the size and progress checks expect for Docs.
        s.add(QStringLiteral("deep"), QStringLiteral("deep.txt"), QStringLiteral("text/plain"), QStringLiteral("sub"), "300 bytes? no, 19");
        // Two files with one title in one folder, which Drive allows and a path cannot express.
        // Their contents differ in length (5 and 6 bytes), so a size is enough to tell which one a
        // listing means.
        s.add(QStringLiteral("a1"), QStringLiteral("a.txt"), QStringLiteral("text/plain"), QStringLiteral("root"), "first");
        s.add(QStringLiteral("a2"), QStringLiteral("a.txt"), QStringLiteral("text/plain"), QStringLiteral("root"), "second");
        s.add(QStringLiteral("hidden"), QStringLiteral(".hidden"), QStringLiteral("text/plain"), QStringLiteral("root"), "h");
        s.add(QStringLiteral("f10"), QStringLiteral("file10"), QStringLiteral("text/plain"), QStringLiteral("root"), "");
        s.add(QStringLiteral("f2"), QStringLiteral("file2"), QStringLiteral("text/plain"), QStringLiteral("root"), "");
        s.addShortcut(QStringLiteral("toDocs"), QStringLiteral("Docs link"), QStringLiteral("root"), QStringLiteral("docs"), folderType);
        s.addShortcut(QStringLiteral("toPdf"), QStringLiteral("paper link"), QStringLiteral("root"), QStringLiteral("pdf"), QStringLiteral("application/pdf"));
        // A shortcut that carries no target type, so nothing in the entry says whether it leads to
        // a file or a folder. The first test expects it to be left out of the listing.
        s.addShortcut(QStringLiteral("untyped"), QStringLiteral("broken link"), QStringLiteral("root"), QStringLiteral("pdf"), std::nullopt);
        // The token has to be stored before the session is created and used; the manager test
        // shows that opening a connection without one fails.
        fixture.storeRefreshToken();
        session = QCoro::waitFor(GoogleDriveSession::create(&connection));
        // Retry waits are noted and end at once, so a test that runs into a retry does not spend
        // real time on it. Tests that need a wait to last install their own sleeper over this one.
        session->client().setSleeper([this](int ms) -> QCoro::Task<> {
            waits.append(ms);
            co_return;
        });
    }
    FakeGoogleServer &server() { return *fixture.server; }
    // Counts requests so far and is never reset, so tests compare totals: a listing that needs one
    // request raises the total by one.
    int listings() const { return int(fixture.server->requestsTo(QStringLiteral("/drive/v3/files")).size()); }
};

}

// The Drive web backend against the fake Google: listing and the path cache,
// transfers with export, folders, trash, rename, links, and its manager.
class TestGoogleDriveSession : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void listsMyDriveFoldersFirstWithUniqueNames()
    {
        SmallDrive d;
        QCOMPARE(d.session->capabilities(), 0x275E);
        const auto items = QCoro::waitFor(d.session->listDirectory(QString(), false));
        // Folders and links to folders lead the listing. The rest is compared as a set, since only
        // the place of file2 against file10 is checked further down.
        const QStringList listed = names(items);
        QCOMPARE(listed.mid(0, 2), (QStringList{"Docs", "Docs link"}));
        QCOMPARE(QSet<QString>(listed.begin(), listed.end()),
                 (QSet<QString>{"Docs", "Docs link", "a (2).txt", "a.txt", "file2", "file10", "paper link"})); // the untyped shortcut is Google-native itself
        // Digits are compared as numbers: plain text order would put file10 before file2, because
        // '1' sorts before '2'.
        QVERIFY(listed.indexOf(QStringLiteral("file2")) < listed.indexOf(QStringLiteral("file10")));
        const RemoteFileItem link = items[1];
        // Opened as its folder, but an entry of its own to copies, sizes and deletes.
        QVERIFY(!link.isDirectory && link.linksToFolder && link.isSymlink);
        QCOMPARE(link.path, QStringLiteral("/Docs link"));
        // A shortcut to a file is marked as a link too, but unlike the folder link it is no way
        // into a folder.
        const RemoteFileItem pdfLink = items[listed.indexOf(QStringLiteral("paper link"))];
        QVERIFY(!pdfLink.isDirectory && pdfLink.isSymlink);
        const RemoteFileItem first = items[listed.indexOf(QStringLiteral("a.txt"))];
        QCOMPARE(first.size, 5); // the older of the two keeps the plain name
        QVERIFY(first.modifiedDate.has_value());
        // The second argument asks for hidden items; the same folder listed with false above has
        // no ".hidden" in its set.
        QVERIFY(names(QCoro::waitFor(d.session->listDirectory(QStringLiteral("/"), true))).contains(QStringLiteral(".hidden")));

        // The form is never listed; the sheet carries its export extension; a shortcut lists its target.
        QCOMPARE(names(QCoro::waitFor(d.session->listDirectory(QStringLiteral("/Docs/"), false))),
                 (QStringList{"Sub", "Budget.xlsx", "paper.pdf"}));
        QCOMPARE(names(QCoro::waitFor(d.session->listDirectory(QStringLiteral("/Docs link"), false))),
                 (QStringList{"Sub", "Budget.xlsx", "paper.pdf"}));
    }

    // Looking up a path lists each folder on the way once and remembers the ids. The folder asked
    // for is still listed afresh each time, so its content is current.
    void cachedPathsResolveWithoutRequests()
    {
        SmallDrive d;
        QCoro::waitFor(d.session->listDirectory(QStringLiteral("/Docs/Sub"), false)); // lists /, /Docs, /Docs/Sub
        QCOMPARE(d.listings(), 3);
        QCoro::waitFor(d.session->listDirectory(QStringLiteral("/Docs/Sub"), false));
        // Three listings became four: "/" and "/Docs" came from the cache, and only /Docs/Sub was
        // asked for again.
        QCOMPARE(d.listings(), 4);
        // paper.pdf counts 12 bytes and Sub/deep.txt 17. The sheet and the form add nothing to the
        // sum.
        QCOMPARE(QCoro::waitFor(d.session->folderSize(QStringLiteral("/Docs"))).size, 12 + 17);
    }

    // Each row runs the test below once with a new SmallDrive. A file is no folder to list, so
    // "/a.txt" is itself the missing one; for "/nope/deeper" the error names "/nope", where the
    // lookup stopped.
    void missingPathsNameTheFirstMissingFolder_data()
    {
        QTest::addColumn<QString>("path");
        QTest::addColumn<QString>("missing");
        QTest::newRow("a file") << QStringLiteral("/a.txt") << QStringLiteral("/a.txt");
        QTest::newRow("missing ancestor") << QStringLiteral("/nope/deeper") << QStringLiteral("/nope");
    }
    void missingPathsNameTheFirstMissingFolder()
    {
        QFETCH(QString, path);
        QFETCH(QString, missing);
        SmallDrive d;
        const auto failure = taskFailure(d.session->listDirectory(path, false));
        QVERIFY(failure);
        // Compares the whole message the user would read, so the path in it has to be the missing
        // folder and not the path that was asked for.
        QCOMPARE(failure->message, GoogleDriveError::notFound(missing).userMessage());
    }

    void aVanishedIdResetsTheCacheOnce()
    {
        SmallDrive d;
        QCoro::waitFor(d.session->listDirectory(QStringLiteral("/Docs/Sub"), false));
        // The folder got a new id behind our back: the cached id answers 404.
        d.server().files.remove(QStringLiteral("sub"));
        d.server().add(QStringLiteral("sub2"), QStringLiteral("Sub"), folderType, QStringLiteral("docs"));
        d.server().files[QStringLiteral("deep")].parent = QStringLiteral("sub2");
        // deep.txt now hangs under sub2 only, so this answer proves that the session dropped the
        // id it had cached, looked the path up again and listed the new folder.
        QCOMPARE(names(QCoro::waitFor(d.session->listDirectory(QStringLiteral("/Docs/Sub"), false))), QStringList{"deep.txt"});
    }

    // The current path changes only once the folder was listed. A failed navigation leaves the
    // pane where it was, so the path and the items shown still belong together.
    void navigateKeepsThePathOnFailure()
    {
        SmallDrive d;
        QCoro::waitFor(d.session->navigate(QStringLiteral("/Docs/"), false));
        // The trailing slash of the request is gone: the stored path has one form, whichever way
        // the caller wrote it.
        QCOMPARE(d.session->currentPath(), QStringLiteral("/Docs"));
        QVERIFY(failureKind(d.session->navigate(QStringLiteral("/nope"), false)));
        QCOMPARE(d.session->currentPath(), QStringLiteral("/Docs"));
    }

    void downloadsExportGoogleDocumentsAndFollowShortcuts()
    {
        SmallDrive d;
        QTemporaryDir dir;
        // A Google sheet has no bytes of its own to fetch, so the download asks for an export. The
        // fake server answers with the title and the requested type, which shows here that the
        // .xlsx format was asked for.
        QCoro::waitFor(d.session->download(QStringLiteral("/Docs/Budget.xlsx"), QUrl::fromLocalFile(dir.filePath("b.xlsx")), {}));
        QCOMPARE(contents(dir.filePath("b.xlsx")),
                 QByteArray("exported Budget as application/vnd.openxmlformats-officedocument.spreadsheetml.sheet"));
        // The shortcut has no content either: the bytes that arrive are those of its target,
        // paper.pdf.
        QCoro::waitFor(d.session->download(QStringLiteral("/paper link"), QUrl::fromLocalFile(dir.filePath("p.pdf")), {}));
        QCOMPARE(contents(dir.filePath("p.pdf")), QByteArray("%PDF-1.7 one"));
    }

    void folderDownloadsReportTheWholeFolder()
    {
        SmallDrive d;
        // No file lies in this folder, so it exists locally only if the download makes folders for
        // their own sake and not just as parents of files.
        d.server().add(QStringLiteral("empty"), QStringLiteral("Empty"), folderType, QStringLiteral("sub"));
        QTemporaryDir dir;
        QList<std::pair<qint64, qint64>> reports;
        QCoro::waitFor(d.session->download(QStringLiteral("/Docs"), QUrl::fromLocalFile(dir.filePath("Docs")),
                                           [&](qint64 done, qint64 total) { reports.append({done, total}); }));
        QCOMPARE(contents(dir.filePath("Docs/paper.pdf")), QByteArray("%PDF-1.7 one"));
        QCOMPARE(contents(dir.filePath("Docs/Sub/deep.txt")), QByteArray("300 bytes? no, 19"));
        QVERIFY(QFileInfo(dir.filePath("Docs/Sub/Empty")).isDir());
        QVERIFY(QFile::exists(dir.filePath("Docs/Budget.xlsx")));
        // The last report reaches its total, 29 of 29 bytes. The exported sheet was written as
        // well, but is in neither number, just as folderSize leaves it out.
        QCOMPARE(reports.last(), (std::pair<qint64, qint64>(12 + 17, 12 + 17)));
    }

    // A folder's size and its download stay inside it: a shortcut in it,
    // to a folder outside, back to the folder itself or to one above it, is
    // never gone through, and the walk ends; the user is told which were
    // left out. A shortcut to a file comes as that file's content.
    void walksOfAFolderNeverGoThroughAShortcut()
    {
        SmallDrive d;
        FakeGoogleServer &s = d.server();
        s.add(QStringLiteral("other"), QStringLiteral("Other"), folderType, QStringLiteral("root"));
        s.add(QStringLiteral("precious"), QStringLiteral("precious.txt"), QStringLiteral("text/plain"), QStringLiteral("other"),
              "not in Docs at all");
        // Three ways a walk could go wrong: "Elsewhere" leads out of Docs, "Back" leads up to Docs
        // from inside it, and "Itself" leads to the folder it lies in. Following either of the
        // last two would never end.
        s.addShortcut(QStringLiteral("out"), QStringLiteral("Elsewhere"), QStringLiteral("docs"), QStringLiteral("other"), folderType);
        s.addShortcut(QStringLiteral("back"), QStringLiteral("Back"), QStringLiteral("sub"), QStringLiteral("docs"), folderType);
        s.addShortcut(QStringLiteral("self"), QStringLiteral("Itself"), QStringLiteral("sub"), QStringLiteral("sub"), folderType);
        s.addShortcut(QStringLiteral("pdfLink"), QStringLiteral("paper link"), QStringLiteral("sub"), QStringLiteral("pdf"),
                      QStringLiteral("application/pdf"));

        // The same 29 bytes as without the shortcuts: neither Other's file nor the second way to
        // paper.pdf is counted.
        QCOMPARE(QCoro::waitFor(d.session->folderSize(QStringLiteral("/Docs"))).size, 12 + 17);
        QTemporaryDir dir;
        ScriptedAlertPresenter user;
        QCoro::waitFor(d.session->download(QStringLiteral("/Docs"), QUrl::fromLocalFile(dir.filePath("Docs")), {}));
        // The alert may come after the download's task has ended, so the check keeps the event
        // loop running until it is there. Three folder shortcuts are counted; the file shortcut is
        // not among them.
        QTRY_COMPARE(user.messageTexts(), QStringList{QStringLiteral("3 Shortcuts Weren’t Downloaded")});
        QCOMPARE(user.alerts.first().informativeText,
                 QStringLiteral("“Elsewhere”, “Sub/Back”, “Sub/Itself” in “Docs” lead to folders elsewhere on Google "
                                "Drive, so they were left out of the download. Download those folders themselves to "
                                "have them here."));
        QStringList found;
        QDirIterator below(dir.filePath("Docs"), QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot, QDirIterator::Subdirectories);
        while (below.hasNext())
            found.append(below.next().mid(dir.filePath("Docs").size() + 1));
        // Sorting by character code puts capitals first, which is why "Sub" comes before
        // "paper.pdf" in the expected list. The paths are relative to the downloaded folder.
        found.sort();
        QCOMPARE(found, (QStringList{"Budget.xlsx", "Sub", "Sub/deep.txt", "Sub/paper link", "paper.pdf"}));
        QCOMPARE(contents(dir.filePath("Docs/Sub/paper link")), QByteArray("%PDF-1.7 one"));
    }

    // A download stops once its caller stops waiting, though the server
    // still holds the rest of the body open: the request ends, nothing
    // arrives under the name and no temporary stays.
    void cancelStopsADownloadPartWay_data()
    {
        QTest::addColumn<QString>("path");
        QTest::newRow("file") << "/Docs/paper.pdf";
        QTest::newRow("folder") << "/Docs/Sub";
    }
    void cancelStopsADownloadPartWay()
    {
        QFETCH(QString, path);
        SmallDrive d;
        d.server().add(QStringLiteral("huge"), QStringLiteral("huge.bin"), QStringLiteral("application/octet-stream"),
                       QStringLiteral("sub"), QByteArray());
        // The folder row is stopped by way of huge.bin inside Sub, the file row by way of the PDF
        // itself, so the scripted answer has to go to the content request of the right id.
        const QString id = path.endsWith(u"Sub") ? QStringLiteral("huge") : QStringLiteral("pdf");
        // 256 KiB of a 256 MiB file, then silence.
        d.server().script(
            [id](const FakeGoogleServer::Request &request) {
                return request.path == QLatin1String("/drive/v3/files/") + id
                    && request.queryValue(QStringLiteral("alt")) == QLatin1String("media");
            },
            FakeGoogleServer::Response{200, QByteArray(256 * 1024, 'h'), {}, qint64(256) << 20, true});
        QTemporaryDir dir;
        const QString destination = dir.filePath(QStringLiteral("copy"));
        auto cancellation = std::make_shared<RemoteCancellation>();
        // Stopped once part of the body is here; later, since progress comes from inside the transfer.
        const RemoteBackend::ProgressCallback progress = [cancellation](qint64 arrived, qint64) {
            // A report of zero bytes does not count: the point is to stop a transfer that already
            // has part of the body. Cancelling twice does not matter to the test, though each
            // later report may ask for it again.
            if (arrived > 0)
                QTimer::singleShot(0, cancellation.get(), [cancellation] { cancellation->cancel(); });
        };
        const std::optional<TaskFailure> failure =
            taskFailure(d.session->download(path, QUrl::fromLocalFile(destination), progress, cancellation));
        QVERIFY(failure);
        QCOMPARE(failure->kind, ErrorKind::cancelled);
        QVERIFY(!QFileInfo::exists(destination));
        // Hidden names are listed too, so a temporary file left beside the destination would show
        // up here.
        QCOMPARE(QDir(dir.path()).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot), QStringList());
    }

    // A download stopped while it waits to retry a refused listing ends
    // then, with the cancelled error, and lists that folder no more: a folder
    // in its walk, a single file in the lookup of its path.
    void aDownloadStopsWithItsCallerWhileARetryWaits_data()
    {
        QTest::addColumn<QString>("path");
        QTest::addColumn<QString>("refusedFolderId");
        QTest::newRow("folder walk") << QStringLiteral("/Docs") << QStringLiteral("sub");
        QTest::newRow("file lookup") << QStringLiteral("/Docs/paper.pdf") << QStringLiteral("docs");
    }

    void aDownloadStopsWithItsCallerWhileARetryWaits()
    {
        QFETCH(QString, path);
        QFETCH(QString, refusedFolderId);
        SmallDrive d;
        // For the id "sub" this reads 'sub' in parents, the start of the query that lists Sub's
        // children. Matching on it refuses that one folder and lets the listings before it
        // succeed.
        const QString refusedQuery = QLatin1Char('\'') + refusedFolderId + QStringLiteral("' in parents");
        const auto isRefusedListing = [refusedQuery](const FakeGoogleServer::Request &request) {
            return request.path == QLatin1String("/drive/v3/files")
                && request.queryValue(QStringLiteral("q")).startsWith(refusedQuery);
        };
        d.server().script(isRefusedListing, FakeGoogleServer::driveError(503, QString()), 10);
        auto cancellation = std::make_shared<RemoteCancellation>();
        const auto waitEnded = std::make_shared<bool>(false);
        // The stop is set off by the wait itself, so it is certain to come while the client is
        // waiting to retry. The wait then goes on far longer than the download should, and sets
        // waitEnded when it is over.
        d.session->client().setSleeper([cancellation, waitEnded](int) {
            QTimer::singleShot(0, cancellation.get(), [cancellation] { cancellation->cancel(); });
            return DriveFixture::longWait(waitEnded);
        });
        QTemporaryDir dir;
        // The last part of the remote path becomes the local name: "Docs" for the folder row,
        // "paper.pdf" for the file row.
        const QString destination = dir.filePath(path.section(QLatin1Char('/'), -1));
        const std::optional<TaskFailure> failure =
            taskFailure(d.session->download(path, QUrl::fromLocalFile(destination), {}, cancellation));
        QVERIFY(failure);
        QCOMPARE(failure->kind, ErrorKind::cancelled);
        // The flag still being false shows that the download left the wait when it was cancelled,
        // and did not sit it out and notice the stop afterwards.
        QVERIFY2(!*waitEnded, qPrintable(failure->message));
        const QList<FakeGoogleServer::Request> listings = d.server().requestsTo(QStringLiteral("/drive/v3/files"));
        // One listing of the refused folder is the first attempt; a second would mean the download
        // tried again after its caller had stopped.
        QCOMPARE(std::count_if(listings.cbegin(), listings.cend(), isRefusedListing), 1);
        QVERIFY(!QFileInfo::exists(destination));
        // The abandoned wait runs out by itself; nothing of it stays pending at exit.
        QTRY_VERIFY_WITH_TIMEOUT(*waitEnded, 10'000);
    }

    // A Disconnect while an upload or a download still looks up its path
    // (a listing on the way, or the token refresh before it, on a server
    // that answers late or not at all) ends it at once and quietly: the
    // request in flight is given up, nothing more is asked of the server,
    // and the session's end waits for nothing.
    void aDisconnectEndsALookupInFlight_data()
    {
        QTest::addColumn<bool>("upload");
        QTest::addColumn<QString>("held"); // the path whose requests the server holds
        QTest::addColumn<bool>("silent");
        // Eight rows: upload and download, each with the listing or the token refresh held, each
        // answered late or not at all.
        for (const bool upload : {true, false}) {
            const char *copy = upload ? "upload" : "download";
            QTest::addRow("%s, late listing", copy) << upload << QStringLiteral("/drive/v3/files") << false;
            QTest::addRow("%s, silent listing", copy) << upload << QStringLiteral("/drive/v3/files") << true;
            QTest::addRow("%s, late token refresh", copy) << upload << QStringLiteral("/token") << false;
            QTest::addRow("%s, silent token refresh", copy) << upload << QStringLiteral("/token") << true;
        }
    }

    void aDisconnectEndsALookupInFlight()
    {
        QFETCH(bool, upload);
        QFETCH(QString, held);
        QFETCH(bool, silent);
        SmallDrive d;
        // Set before the copy starts, so its first request to this path is already held. A silent
        // server never answers; a late one answers after two seconds, well after the Disconnect.
        if (silent) {
            d.server().silentPrefix = held;
        } else {
            d.server().lateAnswerPrefix = held;
            d.server().lateAnswerMs = 2000;
        }
        QTemporaryDir dir;
        writeFile(dir.filePath("new.txt"), "new");
        // Three folders deep: the lookup lists "/" and "/Docs" before it gets there.
        const QString local = dir.filePath(upload ? "new.txt" : "deep.txt");
        // Starts from an empty path cache, so both directions have to look up their folder first
        // and get caught there, before any content moves.
        QCoro::Task<> copy = upload ? d.session->upload(QUrl::fromLocalFile(local), QStringLiteral("/Docs/Sub/new.txt"), {})
                                    : d.session->download(QStringLiteral("/Docs/Sub/deep.txt"), QUrl::fromLocalFile(local), {});
        const auto outcome = std::make_shared<TaskOutcome>();
        QCoro::Task<> running = tracked(std::move(copy), outcome);
        // Waits until the server has seen the request to be held. The second condition ends the
        // wait early if the copy is already over, which the next line then reports as a failure of
        // the setup.
        QTRY_VERIFY_WITH_TIMEOUT(!d.server().requestsTo(held).isEmpty() || outcome->ended, 60'000);
        QVERIFY2(!outcome->ended, "the copy ended before the Disconnect could come");

        // Both marks are taken just before the Disconnect, so what is compared later is only what
        // came after it.
        const qsizetype asked = d.server().requests.size();
        const qsizetype logged = loggedText().size();
        QCoro::waitFor(d.session->disconnect());
        // Checked without running the event loop in between: disconnect() itself must not return
        // until the copy has ended.
        QVERIFY2(outcome->ended, "the Disconnect returned while the lookup still ran");
        QCoro::waitFor(std::move(running));
        // The copy ends with an error and not as a success, and the error is the cancelled kind,
        // which tells the caller that nothing went wrong.
        QVERIFY(outcome->failure);
        QCOMPARE(outcome->failure->kind, ErrorKind::cancelled);
        QVERIFY(!loggedText().mid(logged).contains(QStringLiteral("still running when its session ended")));
        if (silent) {
            // The server sees the held connection being dropped, so the request was really given
            // up and not just ignored on this side.
            QTRY_COMPARE_WITH_TIMEOUT(d.server().silentDrops, 1, 10'000);
        } else {
            // The answer comes all the same: nobody acts on it.
            QTRY_COMPARE_WITH_TIMEOUT(d.server().lateAnswersDue, 1, 10'000);
        }
        // Compared after the late answer was due, so a lookup that was only put to sleep and went
        // on to its next listing would be caught here.
        QCOMPARE(d.server().requests.size(), asked);
        // Neither direction left anything: no local file for the download, no stored file for the
        // upload.
        QVERIFY(!QFileInfo::exists(dir.filePath("deep.txt")));
        for (const FakeGoogleServer::File &file : std::as_const(d.server().files))
            QVERIFY(file.name != QLatin1String("new.txt"));
    }

    // The pane's own requests (its listing, New Folder, rename and trash)
    // end with the Disconnect as the copies do, on a server that answers late
    // or not at all: at once, with the cancelled error a command ends on
    // quietly, and nothing more is asked of the server.
    void aDisconnectEndsThePanesRequests_data()
    {
        QTest::addColumn<QString>("operation");
        QTest::addColumn<bool>("silent");
        for (const char *operation : {"list", "new folder", "rename", "trash"}) {
            QTest::addRow("%s, late server", operation) << QString::fromLatin1(operation) << false;
            QTest::addRow("%s, silent server", operation) << QString::fromLatin1(operation) << true;
        }
    }
    void aDisconnectEndsThePanesRequests()
    {
        QFETCH(QString, operation);
        QFETCH(bool, silent);
        SmallDrive d;
        // The folders on the way are known: the request held is the operation's own.
        QCoro::waitFor(d.session->listDirectory(QStringLiteral("/"), false));
        const QString held = QStringLiteral("/drive/v3/files");
        if (silent) {
            d.server().silentPrefix = held;
        } else {
            d.server().lateAnswerPrefix = held;
            d.server().lateAnswerMs = 2000;
        }
        // The listing above already went to the same path, so the wait below looks for a rise over
        // this count and not for a first request.
        const qsizetype heldBefore = d.server().requestsTo(held).size();
        // Listing returns items while the other operations return nothing, so it is wrapped in a
        // coroutine to give all four the same task type. The session is passed as a parameter, not
        // captured: parameters live in the coroutine's frame, while captures would die with the
        // temporary lambda before the task is done.
        QCoro::Task<> request = operation == u"list"
            ? [](std::shared_ptr<GoogleDriveSession> session) -> QCoro::Task<> {
                  co_await session->listDirectory(QStringLiteral("/Docs"), false);
              }(d.session)
            : operation == u"new folder" ? d.session->createFolder(QStringLiteral("/Plans"))
            : operation == u"rename"     ? d.session->rename(QStringLiteral("/file10"), QStringLiteral("/file11"), false)
                                         : d.session->deleteItem(QStringLiteral("/file2"), false);
        const auto outcome = std::make_shared<TaskOutcome>();
        QCoro::Task<> running = tracked(std::move(request), outcome);
        QTRY_VERIFY_WITH_TIMEOUT(d.server().requestsTo(held).size() > heldBefore || outcome->ended, 60'000);
        QVERIFY2(!outcome->ended, "the request ended before the Disconnect could come");

        const qsizetype asked = d.server().requests.size();
        QCoro::waitFor(d.session->disconnect());
        // Unlike the copies above, a pane request may end a moment after disconnect() returns, so
        // the event loop gets time to deliver it.
        QTRY_VERIFY(outcome->ended);
        QCoro::waitFor(std::move(running));
        QVERIFY(outcome->failure);
        QCOMPARE(outcome->failure->kind, ErrorKind::cancelled);
        if (silent)
            QTRY_COMPARE_WITH_TIMEOUT(d.server().silentDrops, 1, 10'000);
        else
            QTRY_COMPARE_WITH_TIMEOUT(d.server().lateAnswersDue, 1, 10'000);
        QCOMPARE(d.server().requests.size(), asked);
    }

    // The user renames the folder a download replaces B in while B's files
    // arrive: each file and folder is written below B's hidden name in the
    // folder held, so B ends whole in the renamed folder, the old B gone as
    // answered, and nothing is hidden or made again under the old name.
    void aFolderRenamedWhileADownloadArrivesGetsItWhole()
    {
        SmallDrive d;
        d.server().add(QStringLiteral("b"), QStringLiteral("B"), folderType, QStringLiteral("root"));
        d.server().add(QStringLiteral("binner"), QStringLiteral("inner"), folderType, QStringLiteral("b"));
        QMap<QString, QByteArray> expected;
        // Even numbers go into B, odd ones into B/inner: 4 becomes "4.txt" with "new 4", and 3
        // becomes "inner/3.txt" with "new 3". With twenty files on each level, many are still to
        // come when the folder is renamed.
        for (int i = 0; i < 40; ++i) {
            const bool inner = i % 2 == 1;
            const QString name = QStringLiteral("%1.txt").arg(i);
            const QByteArray content = "new " + QByteArray::number(i);
            d.server().add(QStringLiteral("b%1").arg(i), name, QStringLiteral("text/plain"),
                           inner ? QStringLiteral("binner") : QStringLiteral("b"), content);
            expected.insert(inner ? QStringLiteral("inner/") + name : name, content);
        }
        QTemporaryDir dir;
        const QString folder = dir.filePath("Downloads");
        for (int i = 0; i < 5; ++i)
            writeFile(folder + QStringLiteral("/B/old%1.txt").arg(i), "old");
        // Read before the copy starts: it is the state of B that the user's answer to replace it
        // refers to.
        const LocalReplace::AnsweredItems answered{{QStringLiteral("B"), LocalReplace::read(folder + QStringLiteral("/B"))}};
        const QString renamed = dir.filePath("Downloads (renamed)");
        // Renames Downloads while the copy is under way, at the checkpoint named "arrived". It has
        // to exist before the copy starts and stay until the end.
        const RenameAtMoment rename(QStringLiteral("arrived"), folder, renamed);
        ScriptedAlertPresenter alerts;
        const auto transfers = RemoteTransfers::create(d.session);

        const std::optional<TaskFailure> failure =
            taskFailure(transfers->copyToLocalFolder({QStringLiteral("/B")}, folder, true, {}, answered));

        QVERIFY2(!failure, qPrintable(failure->message));
        QVERIFY(rename.renamedOnce());
        // The old path must stay free: a copy that worked by path instead of by the folder it
        // holds would make it again.
        QVERIFY(!QFileInfo::exists(folder));
        QCOMPARE(QDir(renamed).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot), QStringList{QStringLiteral("B")});
        QMap<QString, QByteArray> arrived;
        QDirIterator it(renamed + QStringLiteral("/B"), QDir::Files | QDir::Hidden, QDirIterator::Subdirectories);
        while (it.hasNext()) {
            const QString path = it.next();
            arrived.insert(QDir(renamed + QStringLiteral("/B")).relativeFilePath(path), contents(path));
        }
        // An exact match of names and contents: it also fails if one of the five old files is
        // still in B or if a file arrived twice.
        QCOMPARE(arrived, expected);
        QVERIFY(LocalReplaceRecord::pendingIds().isEmpty());
    }

    // Another program removes a file from under a download's hidden name
    // while the rest arrive: what lies there is not what the copy wrote, so
    // it never takes B's name; the old B stays as it was, nothing hidden
    // stays behind, and the failure says why.
    void aDownloadMissingAFileItWroteNeverTakesTheName()
    {
        SmallDrive d;
        d.server().add(QStringLiteral("b"), QStringLiteral("B"), folderType, QStringLiteral("root"));
        // Contents from "new 0" to "new 5", five bytes each, so the whole copy is 6 files and 30
        // bytes. Taking one away leaves 5 files and 25 bytes, the numbers in the message below.
        for (int i = 0; i < 6; ++i)
            d.server().add(QStringLiteral("b%1").arg(i), QStringLiteral("%1.txt").arg(i), QStringLiteral("text/plain"),
                           QStringLiteral("b"), "new " + QByteArray::number(i));
        QTemporaryDir dir;
        const QString folder = dir.filePath("Downloads");
        for (int i = 0; i < 3; ++i)
            writeFile(folder + QStringLiteral("/B/old%1.txt").arg(i), "old");
        const LocalReplace::AnsweredItems answered{{QStringLiteral("B"), LocalReplace::read(folder + QStringLiteral("/B"))}};
        std::atomic_bool removed = false;
        // The exchange lets only the first arrived file be removed, even if checkpoints come from
        // several threads at once. The path is given as raw bytes and goes to unlink unchanged.
        FileCopier::setCheckpoint([&removed](const char *at, const QByteArray &path) {
            if (qstrcmp(at, "arrived") == 0 && !removed.exchange(true))
                ::unlink(path.constData());
        });
        // Takes the hook out however the test ends, since a failed check returns early. It is
        // declared after the flag that the hook refers to and so runs before that flag is gone.
        const auto unhook = qScopeGuard([] { FileCopier::setCheckpoint({}); });
        ScriptedAlertPresenter alerts;
        const auto transfers = RemoteTransfers::create(d.session);

        const std::optional<TaskFailure> failure =
            taskFailure(transfers->copyToLocalFolder({QStringLiteral("/B")}, folder, true, {}, answered));

        QVERIFY(removed);
        QVERIFY(failure);
        QCOMPARE(failure->message,
                 QStringLiteral("\u201CB\u201D wasn\u2019t downloaded whole: its copy wrote 6 files (30 bytes), but 5 files "
                                "(25 bytes) are where it wrote them, as something else moved, removed or added files there "
                                "meanwhile. The earlier \u201CB\u201D was kept."));
        // The half-finished copy is gone with its hidden name, and B still holds exactly the three
        // old files.
        QCOMPARE(QDir(folder).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot), QStringList{QStringLiteral("B")});
        QCOMPARE(QDir(folder + QStringLiteral("/B")).entryList(QDir::Files),
                 (QStringList{QStringLiteral("old0.txt"), QStringLiteral("old1.txt"), QStringLiteral("old2.txt")}));
        QVERIFY(LocalReplaceRecord::pendingIds().isEmpty());
    }

    void hostileTitlesStayInsideTheDownloadFolder()
    {
        SmallDrive d;
        // A folder titled ".." with a file in it: joined as it is, out/Docs/../escaped.txt would
        // land in "out", beside the download and not inside it.
        d.server().add(QStringLiteral("dots"), QStringLiteral(".."), folderType, QStringLiteral("docs"));
        d.server().add(QStringLiteral("evil"), QStringLiteral("escaped.txt"), QStringLiteral("text/plain"), QStringLiteral("dots"), "x");
        d.server().add(QStringLiteral("dot"), QStringLiteral("."), QStringLiteral("text/plain"), QStringLiteral("docs"), "y");
        QTemporaryDir dir;
        QVERIFY(QDir().mkpath(dir.filePath("out")));
        QCoro::waitFor(d.session->download(QStringLiteral("/Docs"), QUrl::fromLocalFile(dir.filePath("out/Docs")), {}));
        QVERIFY(!QFile::exists(dir.filePath("out/escaped.txt")));
        // Titles that mean a place to the file system get an underscore in front, so ".." becomes
        // the ordinary folder "_.." and "." the ordinary file "_.".
        QCOMPARE(contents(dir.filePath("out/Docs/_../escaped.txt")), QByteArray("x"));
        QCOMPARE(contents(dir.filePath("out/Docs/_.")), QByteArray("y"));

        // A link already inside the destination never leads the download out of it.
        QTemporaryDir outside;
        QDir().mkpath(dir.filePath("linked/Docs"));
        // Here the way out lies on the local side: Sub, which the download would fill, is already
        // a link to a folder elsewhere.
        QVERIFY(QFile::link(outside.path(), dir.filePath("linked/Docs/Sub")));
        // The download fails instead of following the link or quietly leaving Sub out, and
        // deep.txt does not appear on the other side.
        QVERIFY(failureKind(d.session->download(QStringLiteral("/Docs"), QUrl::fromLocalFile(dir.filePath("linked/Docs")), {})));
        QVERIFY(!QFile::exists(outside.filePath("deep.txt")));
    }

    // A file link already at a download target is replaced by the download,
    // never written through: not to an existing file outside the chosen
    // folder, and not to a new one a dangling link names.
    void linksAtFileTargetsAreReplacedNotWrittenThrough()
    {
        SmallDrive d;
        QTemporaryDir outside;
        writeFile(outside.filePath("victim.txt"), "outside");
        QTemporaryDir dir;
        QVERIFY(QFile::link(outside.filePath("victim.txt"), dir.filePath("paper.pdf")));
        QCoro::waitFor(d.session->download(QStringLiteral("/Docs/paper.pdf"), QUrl::fromLocalFile(dir.filePath("paper.pdf")), {}));
        QVERIFY(!QFileInfo(dir.filePath("paper.pdf")).isSymLink());
        QCOMPARE(contents(dir.filePath("paper.pdf")), QByteArray("%PDF-1.7 one"));

        QDir().mkpath(dir.filePath("Docs/Sub"));
        QVERIFY(QFile::link(outside.filePath("victim.txt"), dir.filePath("Docs/Budget.xlsx")));
        // This link's target does not exist. Opening the path for writing would create the file
        // outside, which is checked for at the end.
        QVERIFY(QFile::link(outside.filePath("created.txt"), dir.filePath("Docs/Sub/deep.txt")));
        QCoro::waitFor(d.session->download(QStringLiteral("/Docs"), QUrl::fromLocalFile(dir.filePath("Docs")), {}));
        QVERIFY(!QFileInfo(dir.filePath("Docs/Budget.xlsx")).isSymLink());
        QVERIFY(contents(dir.filePath("Docs/Budget.xlsx")).startsWith("exported Budget"));
        QVERIFY(!QFileInfo(dir.filePath("Docs/Sub/deep.txt")).isSymLink());
        QCOMPARE(contents(dir.filePath("Docs/Sub/deep.txt")), QByteArray("300 bytes? no, 19"));

        // The files the links pointed to are as they were: only the links themselves gave way to
        // the downloaded files.
        QCOMPARE(contents(outside.filePath("victim.txt")), QByteArray("outside"));
        QVERIFY(!QFile::exists(outside.filePath("created.txt")));
        // No half-written or temporary names left behind.
        QCOMPARE(QDir(dir.path()).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot),
                 (QStringList{"Docs", "paper.pdf"}));
        // QDir sorts names without regard to case by default, so "paper.pdf" stands before "Sub"
        // here, unlike in a list sorted by character code.
        QCOMPARE(QDir(dir.filePath("Docs")).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot),
                 (QStringList{"Budget.xlsx", "paper.pdf", "Sub"}));
    }

    // An item without a title gets a name and a path of its own: its folder
    // lists whole, and deleting it trashes it alone, never the folder.
    void untitledItemsHaveAPathOfTheirOwn()
    {
        SmallDrive d;
        d.server().add(QStringLiteral("blankTop"), QString(), QStringLiteral("text/plain"), QStringLiteral("root"), "top");
        d.server().add(QStringLiteral("blankDoc"), QString(), QStringLiteral("text/plain"), QStringLiteral("docs"), "inner");
        d.server().add(QStringLiteral("titled"), QStringLiteral("Untitled"), QStringLiteral("text/plain"), QStringLiteral("docs"), "titled");
        const QStringList top = names(QCoro::waitFor(d.session->listDirectory(QStringLiteral("/"), false)));
        QVERIFY(top.contains(QStringLiteral("Untitled")));
        // A second listing gives the same names, so a made-up name is stable and a path taken from
        // one listing still fits the next.
        QCOMPARE(names(QCoro::waitFor(d.session->listDirectory(QStringLiteral("/"), false))), top);
        const QList<RemoteFileItem> docs = QCoro::waitFor(d.session->listDirectory(QStringLiteral("/Docs"), false));
        // blankDoc came first and takes the plain name "Untitled"; the file really titled so,
        // added after it, becomes "Untitled (2)".
        QCOMPARE(names(docs), (QStringList{"Sub", "Budget.xlsx", "paper.pdf", "Untitled", "Untitled (2)"}));
        // With an empty name the path would be "/Docs/", which a listing takes for the folder
        // itself, and a delete meant for the file would hit the folder.
        QCOMPARE(docs[3].path, QStringLiteral("/Docs/Untitled"));

        QTemporaryDir dir;
        // Shows that the numbered name leads to its own item: the bytes are those of the file
        // titled "Untitled", not of the one without a title.
        QCoro::waitFor(d.session->download(QStringLiteral("/Docs/Untitled (2)"), QUrl::fromLocalFile(dir.filePath("t")), {}));
        QCOMPARE(contents(dir.filePath("t")), QByteArray("titled"));

        QCoro::waitFor(d.session->deleteItem(docs[3].path, false));
        QCoro::waitFor(d.session->deleteItem(QStringLiteral("/Untitled"), false));
        QStringList trashed;
        for (const auto &file : std::as_const(d.server().files))
            if (file.trashed)
                trashed.append(file.id);
        trashed.sort();
        QCOMPARE(trashed, (QStringList{"blankDoc", "blankTop"}));
        // With blankDoc in the trash the plain name is free again, so the remaining file moves up
        // from "Untitled (2)" to "Untitled". A path may therefore mean another item after a
        // delete.
        QCOMPARE(names(QCoro::waitFor(d.session->listDirectory(QStringLiteral("/Docs"), false))),
                 (QStringList{"Sub", "Budget.xlsx", "paper.pdf", "Untitled"}));
        QCOMPARE(names(QCoro::waitFor(d.session->listDirectory(QStringLiteral("/"), false))).size(), top.size() - 1);
    }

    void uploadsReplacePlainFilesAndMergeFolders()
    {
        SmallDrive d;
        QTemporaryDir dir;
        writeFile(dir.filePath("Docs/paper.pdf"), "%PDF new");
        writeFile(dir.filePath("Docs/Budget.xlsx"), "local sheet");
        writeFile(dir.filePath("Docs/New/inner.txt"), "inner");
        writeFile(dir.filePath("Docs/x:y.txt"), "colon");
        // The target folder already exists, so the local one is merged into it: Sub stays though
        // it is missing locally, and no second Docs appears inside.
        QCoro::waitFor(d.session->upload(QUrl::fromLocalFile(dir.filePath("Docs")), QStringLiteral("/Docs"), {}));
        QCOMPARE(d.server().files[QStringLiteral("pdf")].content, QByteArray("%PDF new")); // same id, replaced
        // The sheet only shows up as Budget.xlsx; it is not a file that bytes can replace. The
        // local file is stored beside it, and the two then share a name that the listing tells
        // apart with "(2)".
        QCOMPARE(d.server().files[QStringLiteral("sheet")].mimeType, sheetType);          // the Google sheet untouched
        QStringList titles;
        for (const auto &file : std::as_const(d.server().files))
            if (file.parent == QLatin1String("docs"))
                titles.append(file.name);
        // A colon in a local name is stored as a slash in the title, and a listing turns it back,
        // so "x:y.txt" makes the round trip while its title never looks like two path parts.
        QVERIFY(titles.contains(QStringLiteral("x/y.txt")));
        QCOMPARE(titles.count(QStringLiteral("Docs")), 0);
        const QStringList listed = names(QCoro::waitFor(d.session->listDirectory(QStringLiteral("/Docs"), false)));
        QCOMPARE(listed.mid(0, 2), (QStringList{"New", "Sub"}));
        QCOMPARE(QSet<QString>(listed.begin(), listed.end()),
                 (QSet<QString>{"New", "Sub", "Budget.xlsx", "Budget (2).xlsx", "paper.pdf", "x:y.txt"}));
        QCOMPARE(names(QCoro::waitFor(d.session->listDirectory(QStringLiteral("/Docs/New"), false))), QStringList{"inner.txt"});
    }

    // Three refusals: a link is not followed to its content, a local file that is gone fails, and
    // so does a target folder that does not exist.
    void uploadsRefuseLinksAndUnreadableItems()
    {
        SmallDrive d;
        QTemporaryDir dir;
        writeFile(dir.filePath("real.txt"), "r");
        QVERIFY(QFile::link(dir.filePath("real.txt"), dir.filePath("link.txt")));
        QCOMPARE(failureKind(d.session->upload(QUrl::fromLocalFile(dir.filePath("link.txt")), QStringLiteral("/link.txt"), {})),
                 std::optional(ErrorKind::unsupported));
        QVERIFY(failureKind(d.session->upload(QUrl::fromLocalFile(dir.filePath("gone.txt")), QStringLiteral("/gone.txt"), {})));
        QVERIFY(failureKind(d.session->upload(QUrl::fromLocalFile(dir.filePath("real.txt")), QStringLiteral("/nope/real.txt"), {})));
        // Each refusal came before the content transfer began, so the server was never asked to
        // take a file.
        QVERIFY(d.server().requestsTo(QStringLiteral("/upload")).isEmpty());
    }

    // A stop while part of the file is unsent ends the upload with nothing
    // stored; a stop once the whole file went out leaves the request to the
    // server, and its answer is what the caller hears: the file is there,
    // so the upload did not stop.
    void aStoppedUploadSaysWhatTheServerDid_data()
    {
        QTest::addColumn<bool>("wholeBodySent");
        QTest::newRow("stopped while the file goes out") << false;
        QTest::newRow("stopped once the file went out") << true;
    }

    void aStoppedUploadSaysWhatTheServerDid()
    {
        QFETCH(bool, wholeBodySent);
        SmallDrive d;
        QTemporaryDir dir;
        // 16 MiB is large enough that progress is reported while much of the file is still unsent;
        // 64 KiB goes out quickly, so the stop can wait until the server has it all.
        const QByteArray content(wholeBodySent ? 64 * 1024 : 16 * 1024 * 1024, 'x');
        writeFile(dir.filePath("report.bin"), content);
        auto cancellation = std::make_shared<RemoteCancellation>();
        // Cancels from the event loop and not from within the progress callback, which runs inside
        // the transfer it would be ending.
        const auto stop = [cancellation] {
            QTimer::singleShot(0, cancellation.get(), [cancellation] { cancellation->cancel(); });
        };
        QTimer watch;
        GoogleDriveRESTClient::Progress progress;
        if (wholeBodySent) {
            // The server has the file once it records the request; its answer comes later.
            d.server().lateAnswerPrefix = QStringLiteral("/upload-session/");
            d.server().lateAnswerMs = 500;
            // Looks every 10 ms for the recorded request. The answer is held back for 500 ms,
            // which leaves room to cancel after the file went out and before its answer comes.
            QObject::connect(&watch, &QTimer::timeout, &watch, [&d, cancellation] {
                if (!d.server().requestsTo(QStringLiteral("/upload-session/")).isEmpty())
                    cancellation->cancel();
            });
            watch.start(10);
        } else {
            progress = [stop](qint64 sent, qint64) {
                if (sent > 0)
                    stop();
            };
        }
        // Calls the client directly, below the session, with a parent id instead of a path, so no
        // lookup stands between the start and the upload.
        const std::optional<TaskFailure> failure = taskFailure(d.session->client().upload(
            dir.filePath("report.bin"), QStringLiteral("report.bin"), QStringLiteral("root"), std::nullopt, progress,
            cancellation));
        watch.stop();
        // Without this the row with the whole body could pass by simply finishing before the stop
        // had come.
        QVERIFY(cancellation->isCancelled());
        // Notes every stored report.bin and whether it is complete, so a failure shows if a
        // cut-off file was kept or the file was stored twice.
        QStringList stored;
        for (const auto &file : std::as_const(d.server().files))
            if (file.name == QLatin1String("report.bin"))
                stored.append(QString::fromLatin1(file.content == content ? "whole" : "partial"));
        // The request could no longer be taken back, so the stop does not turn into an error:
        // reporting "cancelled" would be untrue while the file lies in the Drive.
        if (wholeBodySent) {
            QVERIFY2(!failure, failure ? qPrintable(failure->message) : "");
            QCOMPARE(stored, QStringList{QStringLiteral("whole")});
        } else {
            QVERIFY(failure);
            QCOMPARE(failure->kind, ErrorKind::cancelled);
            QCOMPARE(stored, QStringList());
        }
    }

    // Of twins in an old folder a replace removes, the unchanged one goes by
    // the id it was judged by. Another client rewrites the second and trashes
    // the first, and the folder is listed again during the removal, so the
    // rewritten twin takes the plain name: it stays, as the removal says.
    void aRemovalDeletesTheTwinItJudged()
    {
        SmallDrive d;
        FakeGoogleServer &s = d.server();
        s.add(QStringLiteral("old"), QStringLiteral("old"), folderType, QStringLiteral("root"));
        s.add(QStringLiteral("t1"), QStringLiteral("twin.txt"), QStringLiteral("text/plain"), QStringLiteral("old"), "first");
        s.add(QStringLiteral("t2"), QStringLiteral("twin.txt"), QStringLiteral("text/plain"), QStringLiteral("old"), "second");
        const std::shared_ptr<RemoteBackend> backend = d.session;
        const QString old = QStringLiteral("/old");
        // The state the user agreed to replace. The first twin is "twin.txt" and the second "twin
        // (2).txt", and each name is tied here to the version it had.
        const ReplaceSteps::ItemShape answered = QCoro::waitFor(ReplaceSteps::remoteShape(backend, old, true));
        QCOMPARE(ReplaceSteps::sorted(answered.files), (QStringList{"twin (2).txt", "twin.txt"}));

        s.rewrite(QStringLiteral("t2"), "rewritten");
        // Taken after the rewrite and before the first twin is trashed, so both names still mean
        // the same files as in the first shape, and only the second one has changed.
        const ReplaceSteps::ItemShape now = QCoro::waitFor(ReplaceSteps::remoteShape(backend, old, true));
        s.files[QStringLiteral("t1")].trashed = true;
        // This listing makes the session forget the old naming: "twin.txt" now leads to the
        // rewritten t2. A delete that went by path would remove the file that has to stay.
        QCOMPARE(names(QCoro::waitFor(d.session->listDirectory(old, false))), QStringList{"twin.txt"});
        const OldTreeRemoval::Kept kept = QCoro::waitFor(
            OldTreeRemoval::removeUnchanged(backend, old, now, answered.versions, answered.folders, nullptr));

        // Reported under the name it was judged by, not the one it has now. One item was removed,
        // the unchanged twin.
        QCOMPARE(kept.changed, QStringList{"twin (2).txt"});
        QCOMPARE(kept.removed, qsizetype(1));
        QVERIFY(s.files.contains(QStringLiteral("t2")));
        QCOMPARE(s.files.value(QStringLiteral("t2")).content, QByteArray("rewritten"));
        QVERIFY(!s.files.value(QStringLiteral("t2")).trashed);
        // The one delete named the judged twin, which the other client's Trash holds by now.
        QStringList deleted;
        for (const FakeGoogleServer::Request &request : s.requests) {
            if (request.method == "DELETE")
                deleted.append(request.path);
        }
        // A single DELETE means that the folder itself was not removed either, as it still holds
        // the rewritten file.
        QCOMPARE(deleted, QStringList{"/drive/v3/files/t1"});
    }

    void foldersTrashRenameAndLinks()
    {
        SmallDrive d;
        // The name is taken by a file, not a folder, and that is enough to refuse: a path must
        // lead to one item.
        QCOMPARE(taskFailure(d.session->createFolder(QStringLiteral("/a.txt")))->message, QStringLiteral("\"a.txt\" already exists."));
        // The colon becomes a slash in the title here too, as with uploads, and the result is one
        // folder in the root, not a folder within a folder.
        QCoro::waitFor(d.session->createFolder(QStringLiteral("/Plans:2026")));
        const auto created = std::find_if(d.server().files.cbegin(), d.server().files.cend(),
                                          [](const auto &f) { return f.name == QLatin1String("Plans/2026"); });
        QVERIFY(created != d.server().files.cend());
        QCOMPARE(created->parent, QStringLiteral("root"));

        // Deleting a link trashes the shortcut alone. Its target stays, even though the link is
        // opened like a folder and the call says it is one.
        QCoro::waitFor(d.session->deleteItem(QStringLiteral("/Docs link"), true));
        QVERIFY(d.server().files[QStringLiteral("toDocs")].trashed);
        QVERIFY(!d.server().files[QStringLiteral("docs")].trashed);
        QVERIFY(!names(QCoro::waitFor(d.session->listDirectory(QStringLiteral("/"), false))).contains(QStringLiteral("Docs link")));

        // Drive itself would accept a second item of this title, so the session has to refuse the
        // name. Renaming an item to the name it already has fails as well.
        QCOMPARE(failureKind(d.session->rename(QStringLiteral("/a.txt"), QStringLiteral("/file2"), false)), std::optional(ErrorKind::exists));
        QVERIFY(failureKind(d.session->rename(QStringLiteral("/a.txt"), QStringLiteral("/a.txt"), false)));
        // The ".xlsx" is shown only because the sheet is exported that way. It is taken off the
        // new name again, so the title becomes "Plan" and the listing shows "Plan.xlsx", not
        // "Plan.xlsx.xlsx".
        QCoro::waitFor(d.session->rename(QStringLiteral("/Docs/Budget.xlsx"), QStringLiteral("/Docs/Plan.xlsx"), false));
        QCOMPARE(d.server().files[QStringLiteral("sheet")].name, QStringLiteral("Plan"));
        QVERIFY(names(QCoro::waitFor(d.session->listDirectory(QStringLiteral("/Docs"), false))).contains(QStringLiteral("Plan.xlsx")));
        // The path from before the rename must not be answered from the cache.
        QCOMPARE(failureKind(d.session->webURL(QStringLiteral("/Docs/Budget.xlsx"), false)), std::optional(ErrorKind::notFound));

        const QUrl root = QCoro::waitFor(d.session->webURL(QStringLiteral("/"), true));
        QCOMPARE(root.toString(QUrl::RemoveQuery), QStringLiteral("https://drive.example.org/drive/my-drive"));
        QCOMPARE(QUrlQuery(root).queryItemValue(QStringLiteral("authuser"), QUrl::FullyDecoded), QStringLiteral("ada+work@example.com"));
        // The plus sign has to be sent as %2B, since a bare "+" in a query is commonly read as a
        // space and the link would then name another account.
        QVERIFY(root.toEncoded().contains("authuser=ada%2Bwork"));
        QCOMPARE(QCoro::waitFor(d.session->webURL(QStringLiteral("/Docs/paper.pdf"), false)).path(), QStringLiteral("/file/d/pdf/view"));
        QCOMPARE(QCoro::waitFor(d.session->webURL(QStringLiteral("/Docs"), true)).path(), QStringLiteral("/drive/folders/docs"));
    }

    // The manager keeps one open session for each connection, found by its uuid. Only a successful
    // open counts: it sets the time of last use and can be handed out again.
    void theManagerOpensOnceAndClosesEverything()
    {
        DriveFixture fixture;
        GoogleDriveConnection first(QStringLiteral("One"), QStringLiteral("a@example.com"), QString());
        GoogleDriveConnection second(QStringLiteral("Two"), QStringLiteral("b@example.com"), QString());
        GoogleDriveConnectionManager manager;

        // No refresh token: the open fails and leaves nothing behind.
        QCOMPARE(taskFailure(manager.connect(SavedRemoteConnection(&first)))->message,
                 GoogleDriveError::signInExpired().userMessage());
        QCOMPARE(manager.openSessionCount(), 0);
        QVERIFY(!first.lastUsedAt());

        ConnectionKeychain::save(QStringLiteral("r1"), first.tokenKeychainAccount());
        ConnectionKeychain::save(QStringLiteral("r2"), second.tokenKeychainAccount());
        const auto backend = QCoro::waitFor(manager.connect(SavedRemoteConnection(&first)));
        QVERIFY(first.lastUsedAt());
        // The second connect gives back the very same backend. The log agrees: three calls for
        // this connection so far, but only two openings.
        QCOMPARE(QCoro::waitFor(manager.connect(SavedRemoteConnection(&first))), backend);
        QCOMPARE(loggedText().count(QStringLiteral("Opening Google Drive: One")), 2); // the failed open and the first
        QCoro::waitFor(manager.connect(SavedRemoteConnection(&second)));
        QCOMPARE(manager.openSessionCount(), 2);
        QVERIFY(manager.transfers(first.uuid()));
        // An unknown uuid gives null, not transfers made on the spot.
        QVERIFY(!manager.transfers(QStringLiteral("nope")));

        QCoro::waitFor(manager.disconnectAll());
        QCOMPARE(manager.openSessionCount(), 0);
        QVERIFY(loggedText().contains(QStringLiteral("Closing all Google Drives (2 open)")));
        // Called with nothing open, it still says what it closes.
        const qsizetype closedBefore = loggedText().size();
        QCoro::waitFor(manager.disconnectAll());
        QVERIFY(loggedText().mid(closedBefore).contains(QStringLiteral("Closing all Google Drives (0 open)")));
        // A closed session makes no more requests.
        QVERIFY(failureKind(backend->listDirectory(QStringLiteral("/"), false)));
        // The backend is still held by this test after the manager has let go of it, yet it
        // refused to list. What is left to do is to take the two stored tokens out again.
        ConnectionKeychain::remove(first.tokenKeychainAccount());
        ConnectionKeychain::remove(second.tokenKeychainAccount());
    }
};

// The moc include has to follow the class, because a Q_OBJECT class declared in a .cpp file gets
// its meta-object code compiled into that same file.
CORVANTHEL_TEST_MAIN_CORE(TestGoogleDriveSession)
#include "tst_gdrive_session.moc"
