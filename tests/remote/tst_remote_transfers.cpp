/*
 * Exercises a remote pane's service, its uploads and its folder size store against a backend that
 * keeps the server's files in a temporary directory. Tests start an operation, in places look at
 * the listing or busy marks before it ends, then compare the directory, the backend's call list
 * and the stored sizes. Small backend subclasses refuse a move, restrict names or note the calling
 * thread, to reach cases the plain one does not. The size store is shared by the process, so
 * init() empties it and rebuilds the server's files before each test.
 */
#include "FolderBackend.h"
#include "LogText.h"
#include "RawFiles.h"
#include "TaskFailure.h"
#include "TestHome.h"

#include "services/remote/RemoteFileService.h"
#include "services/remote/RemoteFolderSizeCalculator.h"
#include "services/remote/RemoteFolderSizeStore.h"
#include "services/remote/RemoteTransfers.h"
#include "platform/NativePath.h"
#include "platform/PathText.h"

#include <QJsonDocument>
#include <QTemporaryDir>
#include <QThread>

#include <mutex>

namespace {

// A failed QVERIFY returns from this helper only; the calling test is marked as failed but runs
// on.
void writeFile(const QString &path, qsizetype bytes)
{
    QFile file(path);
    QVERIFY(file.open(QIODevice::WriteOnly));
    file.write(QByteArray(bytes, 'x'));
}

// A name that is not listed gives an empty item, so the caller's comparison fails on an empty
// path. That item is static because the function returns a reference.
const RemoteFileItem &listed(const RemoteFileService &service, const QString &name)
{
    static const RemoteFileItem none;
    for (const RemoteFileItem &item : service.items()) {
        if (item.name == name)
            return item;
    }
    return none;
}

// A file that cannot be opened reads as empty, the same as a file without content.
QByteArray fileBytes(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// A server that takes the new item but refuses to move it into place.
class RefusingPlacement : public FolderBackend
{
public:
    using FolderBackend::FolderBackend;
    QCoro::Task<> rename(QString from, QString to, bool isDirectory) override
    {
        // Only the last component is tested and the refusal comes before the base class is called,
        // so nothing has moved when it throws. Other renames pass through, which lets the old
        // folder be moved aside and back again.
        if (PathText::lastComponent(from).startsWith(QLatin1String(RemoteTransfers::stagingPrefix)))
            throw RemoteError(QStringLiteral("Refused to move ") + from);
        co_await FolderBackend::rename(from, to, isDirectory);
    }
};

// A server whose names must be valid UTF-8.
class Utf8Names : public FolderBackend
{
public:
    using FolderBackend::FolderBackend;
    // Different local names can come out as the same text here, which is what the test of
    // colliding names relies on.
    QString uploadName(const QString &localName) const override { return NativePath::validText(localName); }
};

// A server that notes each name the window's own thread asks it to name.
class NamingOnThreads : public FolderBackend
{
public:
    using FolderBackend::FolderBackend;
    QString uploadName(const QString &localName) const override
    {
        // The application object lives on the window's thread, so comparing with its thread tells
        // the two kinds of caller apart. Names asked for on a worker are not noted.
        if (QThread::currentThread() == QCoreApplication::instance()->thread()) {
            std::lock_guard lock(m_lock);
            m_namedByWindow.append(localName);
        }
        return localName;
    }
    // Returns a copy made under the lock, so the caller can change its list freely.
    QStringList namedByWindow() const
    {
        std::lock_guard lock(m_lock);
        return m_namedByWindow;
    }

private:
    // Both members are mutable because uploadName() is const but has to record the call.
    mutable std::mutex m_lock;
    mutable QStringList m_namedByWindow;
};

// Hidden entries are included so that a leftover staging folder shows up, and sorting by name
// makes two listings comparable.
QStringList entriesOf(const QString &folder)
{
    return QDir(folder).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot, QDir::Name);
}

}

// Renames, cloud-sync actions and folder sizes of a remote pane, over a folder-backed server.
class TestRemoteTransfers : public QObject
{
    Q_OBJECT

    QTemporaryDir m_server;
    std::shared_ptr<FolderBackend> m_backend;

    // Replaces "dir" on the server by a local folder through backend, which
    // is set up to fail: how it failed; the server's folders are as they were.
    void replaceDirFailing(const std::shared_ptr<FolderBackend> &backend, std::optional<TaskFailure> &failure)
    {
        QTemporaryDir local;
        QVERIFY(QDir().mkpath(local.filePath(QStringLiteral("dir"))));
        // The new folder holds only new.txt, so finding "a" and "sub" on the server afterwards
        // proves that the old content is still there.
        writeFile(local.filePath(QStringLiteral("dir/new.txt")), 7);
        RemoteFileService service(backend, PanePosition::left);
        QCoro::waitFor(service.navigateTo(QStringLiteral("/")));
        // Taken before the upload and with hidden entries, so a staging or set-aside folder left
        // at the root makes the later comparison fail.
        const QStringList before = entriesOf(m_server.path());
        // The failure goes out through a reference because QVERIFY and QCOMPARE return without a
        // value and so need a void function.
        failure = taskFailure(service.upload({QUrl::fromLocalFile(local.filePath(QStringLiteral("dir")))}, true));
        QCOMPARE(entriesOf(m_server.path()), before);
        QCOMPARE(entriesOf(m_server.path() + QStringLiteral("/dir")), (QStringList{"a", "sub"}));
    }

private Q_SLOTS:
    // A debounced save still sleeping on its queue at exit can stall the leak check: let it run first.
    void init()
    {
        QVERIFY(QDir(m_server.path()).removeRecursively());
        // The tree holds /a.txt with 3 bytes, /dir/a with 10 and /dir/sub/b with 20. The sizes
        // expected for /dir below are therefore 10 + 20 = 30.
        QVERIFY(QDir().mkpath(m_server.path() + QStringLiteral("/dir/sub")));
        writeFile(m_server.path() + QStringLiteral("/a.txt"), 3);
        writeFile(m_server.path() + QStringLiteral("/dir/a"), 10);
        writeFile(m_server.path() + QStringLiteral("/dir/sub/b"), 20);
        m_backend = std::make_shared<FolderBackend>(m_server.path(), RemoteCapability::googleDriveDesktopSession);
        m_backend->operationDelay = std::chrono::milliseconds(5);
        // A size recorded by an earlier test would otherwise answer a request that is meant to
        // reach the backend.
        RemoteFolderSizeStore::shared().removeAll();
    }

    void renameMovesTheItemWithinItsFolder_data()
    {
        QTest::addColumn<QString>("folder");
        QTest::addColumn<QString>("oldName");
        QTest::addColumn<QString>("newName");
        QTest::addColumn<QString>("newPath");
        QTest::newRow("at the root") << QStringLiteral("/") << QStringLiteral("a.txt") << QStringLiteral("b.txt")
                                     << QStringLiteral("/b.txt");
        QTest::newRow("in a folder") << QStringLiteral("/dir") << QStringLiteral("a") << QStringLiteral("b")
                                     << QStringLiteral("/dir/b");
        QTest::newRow("becomes hidden") << QStringLiteral("/") << QStringLiteral("a.txt") << QStringLiteral(".a.txt")
                                        << QStringLiteral("/.a.txt");
    }

    void renameMovesTheItemWithinItsFolder()
    {
        QFETCH(QString, folder);
        QFETCH(QString, oldName);
        QFETCH(QString, newName);
        QFETCH(QString, newPath);
        RemoteFileService service(m_backend, PanePosition::left);
        // Without hidden files shown, the row that renames to ".a.txt" could not find its item in
        // the listing afterwards.
        service.setShowHiddenFiles(true);
        QCoro::waitFor(service.navigateTo(folder));
        const RemoteFileItem item = listed(service, oldName);
        // The listing shows the new name before the server answers.
        auto running = service.rename(item, newName);
        QCOMPARE(listed(service, newName).path, newPath);
        // The hidden mark has to follow the new name at once: "a.txt" is visible, ".a.txt" is
        // hidden.
        QCOMPARE(listed(service, newName).isHidden, newName.startsWith(QLatin1Char('.')));
        // The task answers with the new path, which must equal the one the listing showed while
        // the rename was still running.
        QCOMPARE(QCoro::waitFor(std::move(running)), newPath);
        QVERIFY(QFileInfo::exists(m_server.path() + newPath));
        QVERIFY(loggedText().contains(QStringLiteral("Renamed remote ") + item.path + QStringLiteral(" to ") + newName));
    }

    void aRefusedRenamePutsTheListingBack()
    {
        RemoteFileService service(m_backend, PanePosition::left);
        QCoro::waitFor(service.navigateTo(QStringLiteral("/")));
        const QList<RemoteFileItem> before = service.items();
        m_backend->failPaths.insert(QStringLiteral("/a.txt"));
        QCOMPARE(failureKind(service.rename(listed(service, QStringLiteral("a.txt")), QStringLiteral("b.txt"))),
                 std::optional(ErrorKind::other));
        // Compares whole items rather than names, so each field changed ahead of the server's
        // answer has to be back as it was.
        QCOMPARE(service.items(), before);

        // A name that would leave the folder never reaches the server.
        const QStringList hostile{QStringLiteral("../x"), QStringLiteral("a/b"), QStringLiteral(".."), QString(),
                                  QStringLiteral("nul\\0").replace(QStringLiteral("\\0"), QString(QChar(0)))};
        // The names cover a step to the parent, a separator, "..", an empty name and one with a
        // null character, made by replacing the two characters \0. The number of calls is taken
        // anew for each name.
        for (const QString &name : hostile) {
            const int calls = int(m_backend->calls.size());
            QVERIFY(failureKind(service.rename(listed(service, QStringLiteral("dir")), name)).has_value());
            QCOMPARE(m_backend->calls.size(), calls);
        }
        QCOMPARE(service.items(), before);
    }

    void cloudSyncActionsMarkItemsBusyAndReload()
    {
        RemoteFileService service(m_backend, PanePosition::left);
        QCoro::waitFor(service.navigateTo(QStringLiteral("/")));
        const RemoteFileItem folder = listed(service, QStringLiteral("dir"));
        const RemoteFileItem file = listed(service, QStringLiteral("a.txt"));
        // Measuring first puts a record with an on-disk figure into the store, which the download
        // below must then clear.
        QCOMPARE(QCoro::waitFor(service.calculateFolderSize(QStringLiteral("/dir"))), std::optional<qint64>(30));
        QVERIFY(RemoteFolderSizeStore::shared().entry(m_backend->connectionId(), QStringLiteral("/dir"))->onDisk);

        // Kept running, so the busy marks and the cleared figure can be seen before the server has
        // finished.
        auto running = service.downloadNow({folder, file});
        QCOMPARE(service.busyPaths(), (QSet<QString>{QStringLiteral("/dir"), QStringLiteral("/a.txt")}));
        // The folder's on-disk figure is forgotten before the server is asked, so it is measured again.
        QVERIFY(!RemoteFolderSizeStore::shared().entry(m_backend->connectionId(), QStringLiteral("/dir"))->onDisk);
        QCoro::waitFor(std::move(running));
        QVERIFY(service.busyPaths().isEmpty());
        // The backend is asked once per item, for the folder and for the file.
        QCOMPARE(m_backend->calls.filter(QStringLiteral("downloadNow")).size(), 2);
        QVERIFY(loggedText().contains(QStringLiteral("Downloaded 2 item(s)")));

        // A failure still reloads and releases the items, then reaches the caller.
        m_backend->failPaths.insert(QStringLiteral("/dir"));
        // Counted before the failing call; exactly one more listing afterwards is the reload that
        // follows the failure.
        const int listings = m_backend->listingCount();
        QVERIFY(failureKind(service.removeDownloads({folder, file})).has_value());
        QVERIFY(service.busyPaths().isEmpty());
        QCOMPARE(m_backend->listingCount(), listings + 1);
        QCOMPARE(m_backend->calls.filter(QStringLiteral("removeDownload")).size(), 1);
    }

    void measuringOnDiskSizesLeavesOtherBusyMarks()
    {
        RemoteFileService service(m_backend, PanePosition::left);
        QCoro::waitFor(service.navigateTo(QStringLiteral("/dir")));
        const RemoteFileItem a = listed(service, QStringLiteral("a"));
        // A download of the folder marks it busy while the measurement runs beside it.
        m_backend->operationDelay = std::chrono::milliseconds(200);
        auto download = service.downloadNow({listed(service, QStringLiteral("sub"))});
        // The download has already started with the long delay, so setting it to zero here affects
        // the measurement and lets it finish first.
        m_backend->operationDelay = std::chrono::milliseconds(0);
        QCOMPARE(QCoro::waitFor(service.measureOnDiskSize({a, listed(service, QStringLiteral("sub"))})), 10 + 4096);
        // "sub" belongs to both operations. Its mark must stay until the download ends, while "a",
        // which was only measured, is no longer busy.
        QCOMPARE(service.busyPaths(), QSet<QString>{QStringLiteral("/dir/sub")});
        QCoro::waitFor(std::move(download));
        QVERIFY(service.busyPaths().isEmpty());
    }

    void folderSizesAreMeasuredOnceAndForgottenWhenTheFolderGoes()
    {
        auto sftp = std::make_shared<FolderBackend>(m_server.path(), RemoteCapability::sftpSession);
        RemoteFileService service(sftp, PanePosition::left);
        QCOMPARE(QCoro::waitFor(service.calculateFolderSize(QStringLiteral("/dir"))), std::optional<qint64>(30));
        QCOMPARE(QCoro::waitFor(service.calculateFolderSize(QStringLiteral("/dir"))), std::optional<qint64>(30));
        // The second request was answered from what the first one stored, so the backend measured
        // once.
        QCOMPARE(sftp->calls.filter(QStringLiteral("size ")).size(), 1);

        // Another pane of the same connection finds the stored record; dropping a pane's memory keeps it.
        RemoteFileService other(sftp, PanePosition::right);
        // This service has measured nothing itself, so the figure can only come from the shared
        // store.
        QCOMPARE(other.sizeCalculator().cachedSize(QStringLiteral("/dir"), false), std::optional<qint64>(30));
        service.invalidateFolderSizes(std::nullopt);
        QCOMPARE(QCoro::waitFor(service.calculateFolderSize(QStringLiteral("/dir"))), std::optional<qint64>(30));
        // The count is still one: after the pane's own memory is dropped, the size is read back
        // from the store and not measured again.
        QCOMPARE(sftp->calls.filter(QStringLiteral("size ")).size(), 1);

        // A record without an on-disk figure does not satisfy a backend with synced copies.
        QVERIFY(!RemoteFolderSizeStore::shared().entry(sftp->connectionId(), QStringLiteral("/dir"))->onDisk);
        RemoteFileService synced(m_backend, PanePosition::left);
        QCOMPARE(QCoro::waitFor(synced.calculateFolderSize(QStringLiteral("/dir"))), std::optional<qint64>(30));
        // Each backend keeps its own call list, so this one entry means that m_backend was asked
        // to measure for itself.
        QCOMPARE(m_backend->calls.filter(QStringLiteral("size ")).size(), 1);

        // Deleting the folder forgets its size.
        QCoro::waitFor(service.navigateTo(QStringLiteral("/")));
        QCOMPARE(QCoro::waitFor(service.deleteItems({listed(service, QStringLiteral("dir"))})), 1);
        // The record has to go from the store and from the pane's memory; if either kept it, a new
        // folder of the same name would show the old size.
        QVERIFY(!RemoteFolderSizeStore::shared().entry(sftp->connectionId(), QStringLiteral("/dir")));
        QVERIFY(!service.sizeCalculator().cachedSize(QStringLiteral("/dir"), false));

        // A backend that cannot measure gets nothing and the server is not asked.
        auto plain = std::make_shared<FolderBackend>(m_server.path(), RemoteCapability::sftpSession & ~RemoteCapability::folderSizes);
        // The capability flags are those of an SFTP session with the folderSizes bit cleared. The
        // answer is then no value at all, which differs from a size of zero.
        RemoteFileService unmeasured(plain, PanePosition::left);
        QCOMPARE(QCoro::waitFor(unmeasured.calculateFolderSize(QStringLiteral("/"))), std::nullopt);
        QVERIFY(plain->calls.isEmpty());
    }

    void aFolderReplacedByUploadSurvivesAFailedUpload_data()
    {
        QTest::addColumn<int>("capabilities");
        // A backend that can rename gets the new folder staged beside the old
        // one; one that cannot has it written in place, the old one's
        // leftovers deleted only after it is complete.
        QTest::newRow("can rename") << RemoteCapability::sftpSession;
        QTest::newRow("cannot rename") << RemoteCapability::s3Session;
    }

    void aFolderReplacedByUploadSurvivesAFailedUpload()
    {
        QFETCH(int, capabilities);
        QTemporaryDir local;
        QVERIFY(QDir().mkpath(local.filePath(QStringLiteral("dir"))));
        writeFile(local.filePath(QStringLiteral("dir/new.txt")), 7);
        const QList<QUrl> upload{QUrl::fromLocalFile(local.filePath(QStringLiteral("dir")))};
        auto backend = std::make_shared<FolderBackend>(m_server.path(), capabilities);
        RemoteFileService service(backend, PanePosition::left);
        QCoro::waitFor(service.navigateTo(QStringLiteral("/")));

        // Applies to the next upload only, so the second attempt below succeeds without anything
        // being reset.
        backend->failNextUpload = true;
        QCOMPARE(failureKind(service.upload(upload, true)), std::optional(ErrorKind::disconnected));
        // Both levels of the old folder are checked, since a replace that deletes first could lose
        // the nested file as well.
        QVERIFY(QFileInfo::exists(m_server.path() + QStringLiteral("/dir/a")));
        QVERIFY(QFileInfo::exists(m_server.path() + QStringLiteral("/dir/sub/b")));
        // Checked repeatedly, because a staging folder may be removed only after the failure has
        // reached the caller.
        QTRY_COMPARE(QDir(m_server.path()).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot).filter(
                         QStringLiteral(".corvanthel-upload-")),
                     QStringList());

        QCoro::waitFor(service.navigateTo(QStringLiteral("/")));
        const std::optional<TaskFailure> second = taskFailure(service.upload(upload, true));
        // The message is read only if there is a failure; an empty optional must not be
        // dereferenced.
        QVERIFY2(!second, second ? qPrintable(second->message) : "");
        // Only new.txt is left: the folder was replaced and not merged, so the old "a" and "sub"
        // are gone.
        QCOMPARE(QDir(m_server.path() + QStringLiteral("/dir")).entryList(QDir::AllEntries | QDir::NoDotAndDotDot),
                 QStringList{QStringLiteral("new.txt")});
        QCOMPARE(QDir(m_server.path()).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot).filter(
                     QStringLiteral(".corvanthel-upload-")),
                 QStringList());
    }

    // What a replace's upload will send is noted before it starts, every
    // file of the new folder named as its server names it: a hundred
    // thousand of them take the window a while, so they are named on a
    // worker. The window names only the item pasted.
    void aReplacedFolderIsNamedForItsServerOffTheWindowsThread_data()
    {
        QTest::addColumn<int>("capabilities");
        QTest::newRow("staged beside") << RemoteCapability::sftpSession;
        QTest::newRow("written in place") << RemoteCapability::s3Session;
    }

    void aReplacedFolderIsNamedForItsServerOffTheWindowsThread()
    {
        QFETCH(int, capabilities);
        QTemporaryDir local;
        QVERIFY(QDir().mkpath(local.filePath(QStringLiteral("dir/deep"))));
        writeFile(local.filePath(QStringLiteral("dir/new.txt")), 7);
        // The nested file makes sure that names below the first level are looked at too, not just
        // the folder's direct content.
        writeFile(local.filePath(QStringLiteral("dir/deep/inner.txt")), 5);
        auto backend = std::make_shared<NamingOnThreads>(m_server.path(), capabilities);
        RemoteFileService service(backend, PanePosition::left);
        QCoro::waitFor(service.navigateTo(QStringLiteral("/")));

        const std::optional<TaskFailure> failure
            = taskFailure(service.upload({QUrl::fromLocalFile(local.filePath(QStringLiteral("dir")))}, true));
        QVERIFY2(!failure, failure ? qPrintable(failure->message) : "");
        QCOMPARE(entriesOf(m_server.path() + QStringLiteral("/dir")), (QStringList{"deep", "new.txt"}));
        QCOMPARE(entriesOf(m_server.path() + QStringLiteral("/dir/deep")), QStringList{"inner.txt"});
        QStringList named = backend->namedByWindow();
        // The pasted item "dir" may be named on the window's thread. A name left over, such as
        // "inner.txt", would mean that the folder's content was walked there.
        named.removeAll(QStringLiteral("dir"));
        QCOMPARE(named, QStringList());
    }

    // A server that can neither rename nor copy on its side could never put
    // a staged folder in place: the replace is refused at once, and the old
    // folder and the folder around it are as they were.
    void aFolderReplaceIsRefusedWhereNothingCouldPlaceIt()
    {
        auto backend = std::make_shared<FolderBackend>(m_server.path(), RemoteCapability::s3Session);
        // Renaming is already ruled out by the session's capabilities; this takes away copying on
        // the server as the second way to put a folder in place.
        backend->copiesFiles = false;
        std::optional<TaskFailure> failure;
        replaceDirFailing(backend, failure);
        QVERIFY(failure);
        QCOMPARE(failure->kind, ErrorKind::unsupported);
        QCOMPARE(failure->message, QStringLiteral("“dir” in “/” wasn’t replaced: this server can neither rename items nor "
                                                  "copy them on its side, which a replace needs to keep the old item "
                                                  "whole until the new one is complete. “dir” is unchanged."));
        // Looks for uploads alone, because navigating to the folder has already put other calls
        // into the list.
        QVERIFY(!backend->calls.join(u'\n').contains(QStringLiteral("upload ")));
    }

    // The old folder was moved aside when the new one could not take its
    // place: it comes back under its name, and nothing hidden is left.
    void aFailedPlacementPutsTheOldFolderBack()
    {
        std::optional<TaskFailure> failure;
        // This backend can rename, so the new folder is staged beside the old one, and the refusal
        // strikes when the staged one should take its place. The helper checks that the old folder
        // is back and that the root has no additional entry.
        replaceDirFailing(std::make_shared<RefusingPlacement>(m_server.path(), RemoteCapability::sftpSession), failure);
        QVERIFY(failure);
        QVERIFY(failure->message.contains(QStringLiteral("Refused to move")));
    }

    // Items go up in the order given, whatever their kind.
    void aBatchIsUploadedInTheOrderGiven()
    {
        QTemporaryDir local;
        QVERIFY(QDir().mkpath(local.filePath(QStringLiteral("a-folder"))));
        writeFile(local.filePath(QStringLiteral("a-folder/in.txt")), 2);
        writeFile(local.filePath(QStringLiteral("z.txt")), 1);
        writeFile(local.filePath(QStringLiteral("m.txt")), 1);
        QVERIFY(QDir().mkpath(m_server.path() + QStringLiteral("/up")));
        auto transfers = RemoteTransfers::create(m_backend);
        // The order is neither alphabetical nor grouped by kind: sorting would give a-folder,
        // m.txt, z.txt, and grouping would put the folder first or last.
        const QList<QUrl> urls{QUrl::fromLocalFile(local.filePath(QStringLiteral("z.txt"))),
                               QUrl::fromLocalFile(local.filePath(QStringLiteral("a-folder"))),
                               QUrl::fromLocalFile(local.filePath(QStringLiteral("m.txt")))};
        QCOMPARE(QCoro::waitFor(transfers->upload(urls, QStringLiteral("/up"), {}, false)), 3);
        // The folder counts as one item and appears as one upload call; the file inside it gets no
        // entry of its own.
        QCOMPARE(m_backend->calls.filter(QStringLiteral("upload ")),
                 (QStringList{QStringLiteral("upload /up/z.txt"), QStringLiteral("upload /up/a-folder"),
                              QStringLiteral("upload /up/m.txt")}));
    }

    // Two items that would get one remote name are refused before anything
    // is sent: the second would silently replace the first.
    void itemsMeetingInOneRemoteNameAreRefused_data()
    {
        // The paths are bytes because a local file name need not be valid UTF-8, and a round trip
        // through QString::fromUtf8() would change such a name.
        QTest::addColumn<QByteArrayList>("paths"); // below the local folder
        QTest::addColumn<QString>("named");
        QTest::newRow("a name and its look-alike")
            << QByteArrayList{RawFiles::notUtf8Name, RawFiles::lookAlikeName} << QStringLiteral("\\xFF\\xFEreport.txt");
        QTest::newRow("one name from two folders")
            << QByteArrayList{"one/same.txt", "two/same.txt"} << QStringLiteral("Two of the items are named \u201Csame.txt\u201D");
    }

    void itemsMeetingInOneRemoteNameAreRefused()
    {
        QFETCH(QByteArrayList, paths);
        QFETCH(QString, named);
        QTemporaryDir local;
        const QByteArray root = QFile::encodeName(local.path()) + '/';
        QList<QUrl> urls;
        for (const QByteArray &path : paths) {
            // Only the parent folder is taken from this text, so it does not matter that the last
            // component may be altered by the conversion. For "one/same.txt" it creates "one".
            QVERIFY(QDir().mkpath(QFileInfo(local.path() + QLatin1Char('/') + QString::fromUtf8(path)).path()));
            QVERIFY(RawFiles::write(root + path, path));
            // The address is built from the raw bytes, so it leads to the file just written and
            // not to its look-alike.
            urls.append(NativePath::fileUrl(NativePath::decode(root + path)));
        }
        auto backend = std::make_shared<Utf8Names>(m_server.path());
        const std::optional<TaskFailure> failure
            = taskFailure(RemoteTransfers::create(backend)->upload(urls, QStringLiteral("/"), {}, false));
        QVERIFY(failure);
        QCOMPARE(failure->kind, ErrorKind::exists);
        QVERIFY2(failure->message.contains(named), qPrintable(failure->message));
        // No call of any kind was made, so the clash is found from the names alone before the
        // server is contacted.
        QVERIFY(backend->calls.isEmpty());
    }

    void theStoreFileSurvivesARestart()
    {
        QTemporaryDir folder;
        const QString path = folder.filePath(QStringLiteral("remote-folder-sizes.json"));
        {
            // The inner scope destroys this store before the file is read and opened again, as at
            // the end of a run.
            auto store = RemoteFolderSizeStore::create(path);
            // The three values are the size, the on-disk size, which may be missing, and the time
            // of the calculation.
            store->store(QStringLiteral("c1"), QStringLiteral("/srv/www"), {42, 7, 1'700'000'000'000});
            store->store(QStringLiteral("c2"), QStringLiteral("/srv/www"), {43, std::nullopt, 1'700'000'000'000});
            // Storing only schedules a save; flush() writes at once and leaves none pending.
            QVERIFY(store->isSavePending());
            // "/never" has no record. Clearing it must neither fail nor create one, which the two
            // keys checked below confirm.
            store->clearOnDisk(QStringLiteral("c1"), {QStringLiteral("/srv/www"), QStringLiteral("/never")});
            store->flush();
            QVERIFY(!store->isSavePending());
        }
        const QJsonObject file = QJsonDocument::fromJson(fileBytes(path)).object();
        // A key joins connection and path with a colon, so the same path on two connections gives
        // two records.
        QCOMPARE(file.keys(), (QStringList{QStringLiteral("c1:/srv/www"), QStringLiteral("c2:/srv/www")}));
        // A missing on-disk figure is left out of the file rather than written as a null or a
        // zero.
        QVERIFY(!file.value(QStringLiteral("c1:/srv/www")).toObject().contains(QStringLiteral("onDisk")));

        auto reopened = RemoteFolderSizeStore::create(path);
        QCOMPARE(reopened->count(), 2);
        QCOMPARE(reopened->entry(QStringLiteral("c2"), QStringLiteral("/srv/www"))->size, 43);
        QCOMPARE(reopened->entry(QStringLiteral("c1"), QStringLiteral("/srv/www"))->calculatedAt, 1'700'000'000'000);
        reopened->removeAll();
        reopened->flush();
        // Removing all records writes an empty object and keeps the file, so an old record cannot
        // come back at the next start.
        QCOMPARE(fileBytes(path), QByteArray("{}"));
    }

    void aDamagedStoreFileStartsEmpty_data()
    {
        QTest::addColumn<QByteArray>("content");
        QTest::newRow("not JSON") << QByteArray("{\"c1:/a\": {\"size\": 1,");
        QTest::newRow("not an object") << QByteArray("[1, 2]");
        // The first record is complete, yet the expected count is zero: one bad record discards
        // the whole file, not just itself.
        QTest::newRow("one record without a size")
            << QByteArray(R"({"c1:/a": {"size": 1, "calculatedAt": 5.5}, "c1:/b": {"calculatedAt": 5.5}})");
        QTest::newRow("one record without a date") << QByteArray(R"({"c1:/a": {"size": 1}})");
    }

    void aDamagedStoreFileStartsEmpty()
    {
        QFETCH(QByteArray, content);
        QTemporaryDir folder;
        const QString path = folder.filePath(QStringLiteral("remote-folder-sizes.json"));
        QFile file(path);
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write(content);
        // Closing flushes the content to disk before the store reads the same path.
        file.close();
        auto store = RemoteFolderSizeStore::create(path);
        QCOMPARE(store->count(), 0);
        // The store has to remain usable after a damaged start, and its next save replaces the bad
        // content; the count of one on reopening shows both.
        store->store(QStringLiteral("c1"), QStringLiteral("/a"), {1, std::nullopt, 0});
        store->flush();
        QCOMPARE(RemoteFolderSizeStore::create(path)->count(), 1);
    }
};

CORVANTHEL_TEST_MAIN_CORE(TestRemoteTransfers)
#include "tst_remote_transfers.moc"
