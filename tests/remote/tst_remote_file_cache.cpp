/*
 * Checks the cache of opened remote files by driving RemoteFileService against a FolderBackend
 * that serves a temporary directory, then looking at the disk, the backend's call log and the
 * returned CachedFile values. The cache, the toast centre and the user defaults are process-wide,
 * so init() puts the server folder, the cache, the attribute switch and the retention setting back
 * to a known state before each test and each data row. Transfer tests slow the backend down with
 * small, delayed chunks, so that a second request or a cancel arrives while the first download is
 * still running.
 */
#include "FolderBackend.h"
#include "LogText.h"
#include "TaskFailure.h"
#include "TestFiles.h"
#include "TestHome.h"

#include "platform/AppPaths.h"
#include "platform/NativePath.h"
#include "platform/UserDefaults.h"
#include "services/remote/RemoteCancellation.h"
#include "services/remote/RemoteFileCache.h"
#include "services/remote/RemoteFileService.h"
#include "services/transfers/ToastCenter.h"

#include <QTemporaryDir>

#include <sys/xattr.h>

namespace {

// Creates missing parent folders first, so tests can name deep paths directly. A failed QVERIFY
// returns from this helper alone: the failure is recorded, but the calling test runs on.
void writeFile(const QString &path, const QByteArray &content)
{
    QVERIFY(QDir().mkpath(QFileInfo(path).path()));
    QVERIFY2(TestFiles::write(path, content), qPrintable(path));
}

void age(const QString &path, int days)
{
    // ReadWrite keeps the content, whereas WriteOnly alone would truncate the file. setFileTime
    // also needs the file to be open.
    QFile file(path);
    QVERIFY(file.open(QIODevice::ReadWrite));
    QVERIFY(file.setFileTime(QDateTime::currentDateTime().addDays(-days), QFileDevice::FileModificationTime));
}

// Lists everything below root as sorted paths with a leading slash, for example "/c/old/old.jpg".
// Hidden entries are included because side files and partial downloads start with a dot and would
// otherwise go unnoticed.
QStringList tree(const QString &root)
{
    QStringList entries;
    QDirIterator below(root, QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot,
                       QDirIterator::Subdirectories);
    while (below.hasNext())
        entries << below.next().mid(root.size());
    // QDirIterator promises no order, so sorting is what makes the lists comparable. A dot sorts
    // before letters, which puts "/c/old/.old.jpg.remote-version" ahead of "/c/old/old.jpg".
    entries.sort();
    return entries;
}

// Reads the attribute straight from the file system, not through the cache, so a test can tell
// which of the two storage forms was used. A missing attribute, or one longer than the buffer,
// gives an empty array.
QByteArray attributeOf(const QString &path)
{
    char value[256];
    const ssize_t length = ::getxattr(QFile::encodeName(path).constData(), RemoteFileCache::versionAttribute, value,
                                      sizeof value);
    return length < 0 ? QByteArray() : QByteArray(value, length);
}

}

// Local copies of opened remote files: reuse by version, one transfer per
// file, cancellation, purge by age and a clear that stays in its folder.
class TestRemoteFileCache : public QObject
{
    Q_OBJECT

    QTemporaryDir m_server;
    // Shared with the service, so a test can change the chunk settings and read the call log of
    // the very backend that serves its requests.
    std::shared_ptr<FolderBackend> m_backend;
    std::unique_ptr<RemoteFileService> m_service;

    // The default date of 12,000 ms together with size 42 gives the version "12.0|42" that the
    // tests expect. Passing nullopt describes a server that reports no date.
    RemoteFileItem item(const QString &path, qint64 size, std::optional<qint64> modified = 12'000) const
    {
        RemoteFileItem entry;
        entry.id = entry.path = path;
        entry.name = PathText::lastComponent(path);
        entry.size = size;
        entry.modifiedDate = modified;
        return entry;
    }
    // Counts log entries containing "download ". init() makes a new backend, so the count starts
    // at zero for each data row.
    int downloads() const { return int(m_backend->calls.filter(QStringLiteral("download ")).size()); }
    QString root() const { return RemoteFileCache::rootDirectory(); }

private Q_SLOTS:
    void init()
    {
        // The temporary directory lives as long as the test object, so files from an earlier test
        // have to be removed by hand.
        QVERIFY(QDir(m_server.path()).removeRecursively() && QDir().mkpath(m_server.path()));
        writeFile(m_server.path() + QStringLiteral("/photos/a.jpg"), QByteArray(42, 'a'));
        m_backend = std::make_shared<FolderBackend>(m_server.path(), RemoteCapability::s3Session);
        m_service = std::make_unique<RemoteFileService>(m_backend, PanePosition::left);
        QCoro::waitFor(RemoteFileCache::shared().clearAll());
        // The side file row of the reuse test turns this off, and the setting would otherwise
        // carry over into later tests.
        RemoteFileCache::setExtendedAttributesUsableForTesting(true);
        UserDefaults::standard().remove(QString::fromLatin1(RemoteFileCache::retentionDaysKey));
    }

    void copiesLiveUnderTheConnectionAndNeverOutside_data()
    {
        QTest::addColumn<QString>("remotePath");
        QTest::addColumn<QString>("connectionId");
        QTest::addColumn<QString>("below");
        QTest::newRow("plain") << QStringLiteral("/photos/2024/a.jpg") << QStringLiteral("X")
                               << QStringLiteral("/X/photos/2024/a.jpg");
        // A ".." component becomes "_" instead of being resolved, so the path cannot climb:
        // "/a/../b" stays three levels deep as "a/_/b".
        QTest::newRow("dot dot") << QStringLiteral("/a/../b") << QStringLiteral("X") << QStringLiteral("/X/a/_/b");
        // Empty components from doubled or trailing slashes vanish, while "." is replaced by "_"
        // just like "..".
        QTest::newRow("dot and doubled slashes") << QStringLiteral("//a/./b/") << QStringLiteral("X")
                                                 << QStringLiteral("/X/a/_/b");
        QTest::newRow("only dot dots") << QStringLiteral("/../..") << QStringLiteral("X") << QStringLiteral("/X/_/_");
        // The connection id is a path component too and gets the same replacement; taken
        // literally, ".." would lead out of the cache folder.
        QTest::newRow("a hostile connection id") << QStringLiteral("/f") << QStringLiteral("..")
                                                 << QStringLiteral("/_/f");
        // A name that is not UTF-8 and its look-alike get copies of their own, in valid text.
        QTest::newRow("not UTF-8") << NativePath::decode("/d/\xff\xfereport.txt") << QStringLiteral("X")
                                   << QStringLiteral("/X/d/%%FF%FEreport.txt");
        // EF BF BD is the valid UTF-8 form of U+FFFD, the character that undecodable bytes are
        // commonly shown as. Such a name is kept as it is, while the raw bytes FF FE of the row
        // above are escaped.
        QTest::newRow("its look-alike") << NativePath::decode("/d/\xef\xbf\xbd\xef\xbf\xbdreport.txt")
                                        << QStringLiteral("X") << QStringLiteral("/X/d/\uFFFD\uFFFDreport.txt");
        // A literal percent sign is escaped as "%25" behind the same leading "%". The result
        // "%%25FF%25FE…" therefore differs from "%%FF%FE…", which stands for the raw bytes.
        QTest::newRow("a name spelt like that") << QStringLiteral("/d/%FF%FEreport.txt") << QStringLiteral("X")
                                                << QStringLiteral("/X/d/%%25FF%25FEreport.txt");
    }

    void copiesLiveUnderTheConnectionAndNeverOutside()
    {
        QFETCH(QString, remotePath);
        QFETCH(QString, connectionId);
        QFETCH(QString, below);
        QCOMPARE(RemoteFileCache::localURL(remotePath, connectionId).toLocalFile(), root() + below);
        QCOMPARE(root(), AppPaths::caches() + QStringLiteral("/Opened Files"));
    }

    // A version is the modification time in seconds, a bar and the size: 12,500 ms and 42 bytes
    // give "12.5|42". Whole seconds keep their ".0". The large date checks that milliseconds
    // survive without rounding or an exponent.
    void versionsAreTimeAndSize_data()
    {
        QTest::addColumn<qint64>("modifiedMs");
        QTest::addColumn<QString>("version");
        QTest::newRow("whole seconds") << qint64(12'000) << QStringLiteral("12.0|42");
        QTest::newRow("half a second") << qint64(12'500) << QStringLiteral("12.5|42");
        QTest::newRow("a real date") << qint64(1'700'000'000'123) << QStringLiteral("1700000000.123|42");
    }

    void versionsAreTimeAndSize()
    {
        QFETCH(qint64, modifiedMs);
        QFETCH(QString, version);
        QCOMPARE(RemoteFileCache::versionString(item(QStringLiteral("/f"), 42, modifiedMs)), std::optional(version));
        // Without a date there is no version at all, rather than one made from the size alone,
        // which could match a changed file.
        QCOMPARE(RemoteFileCache::versionString(item(QStringLiteral("/f"), 42, std::nullopt)), std::nullopt);
    }

    void aCopyIsReusedWhileItsVersionHolds_data()
    {
        QTest::addColumn<bool>("attributes");
        QTest::newRow("user attributes") << true;
        QTest::newRow("side file where the file system has none") << false;
    }

    // Follows one copy through first download, reuse, changed size and missing date, with the
    // version kept either in an attribute or in a side file. The outcome must be the same for both
    // rows; only the raw attribute read differs.
    void aCopyIsReusedWhileItsVersionHolds()
    {
        QFETCH(bool, attributes);
        RemoteFileCache::setExtendedAttributesUsableForTesting(attributes);
        const RemoteFileItem photo = item(QStringLiteral("/photos/a.jpg"), 42);
        const RemoteFileCache::CachedFile first = QCoro::waitFor(m_service->localCopyForOpening(photo, true));
        QVERIFY(first.isNew);
        const QString path = first.url.toLocalFile();
        QCOMPARE(TestFiles::read(path), QByteArray(42, 'a'));
        QCOMPARE(RemoteFileCache::readVersion(path), std::optional<QString>(QStringLiteral("12.0|42")));
        QCOMPARE(attributeOf(path), attributes ? QByteArray("12.0|42") : QByteArray());

        // Unchanged on the server: no transfer, and the copy's retention starts again.
        age(path, 30);
        // At 30 days the copy is past the default retention of 7, so a purge would take it unless
        // this reuse renewed its modification time.
        const RemoteFileCache::CachedFile again = QCoro::waitFor(m_service->localCopyForOpening(photo, true));
        QCOMPARE(again, (RemoteFileCache::CachedFile{first.url, false}));
        QCOMPARE(downloads(), 1);
        QVERIFY(QFileInfo(path).lastModified().secsTo(QDateTime::currentDateTime()) < 60);

        // Another size is another version: downloaded again, attribute rewritten.
        writeFile(m_server.path() + QStringLiteral("/photos/a.jpg"), QByteArray(43, 'b'));
        // The date is still 12,000 ms, so only the size changes the version, from "12.0|42" to
        // "12.0|43".
        QVERIFY(QCoro::waitFor(m_service->localCopyForOpening(item(photo.path, 43), true)).isNew);
        QCOMPARE(TestFiles::read(path), QByteArray(43, 'b'));
        QCOMPARE(RemoteFileCache::readVersion(path), std::optional<QString>(QStringLiteral("12.0|43")));

        // No modification date: never reused.
        const RemoteFileItem undated = item(photo.path, 43, std::nullopt);
        QVERIFY(QCoro::waitFor(m_service->localCopyForOpening(undated, true)).isNew);
        QVERIFY(QCoro::waitFor(m_service->localCopyForOpening(undated, true)).isNew);
        // One first download, one for the new size and two for the undated item make four; the
        // reuse in between added none.
        QCOMPARE(downloads(), 4);
        // Side files are the cache's own bookkeeping, not copies.
        QCOMPARE(QCoro::waitFor(RemoteFileCache::shared().usage()).files, 1);
    }

    void requestsWhileDownloadingShareOneTransfer()
    {
        // At 10 bytes per chunk the 42-byte file needs five chunks, which keeps the transfer
        // running while the second request joins it.
        m_backend->chunkSize = 10;
        m_backend->chunkDelay = std::chrono::milliseconds(20);
        const RemoteFileItem photo = item(QStringLiteral("/photos/a.jpg"), 42);
        QStringList titles;
        QStringList messages;
        ToastCenter::shared().setRevealDelayOverride(std::chrono::milliseconds(0));
        connect(&ToastCenter::shared(), &ToastCenter::operationsChanged, this, [&] {
            for (const ToastProgress &progress : ToastCenter::shared().operations())
                titles << progress.title;
        });
        connect(&ToastCenter::shared(), &ToastCenter::messageChanged, this,
                [&] { messages << ToastCenter::shared().message().value_or(QString()); });
        // Both tasks are started before either is waited for. Waiting for the first right away
        // would finish the download, and the second request would merely reuse the copy.
        auto first = m_service->localCopyForOpening(photo, false);
        auto second = m_service->localCopyForOpening(photo, true);
        const RemoteFileCache::CachedFile a = QCoro::waitFor(std::move(first));
        const RemoteFileCache::CachedFile b = QCoro::waitFor(std::move(second));
        // The lambdas capture local lists by reference while the toast centre outlives this
        // function, so the connections must go before it returns.
        disconnect(&ToastCenter::shared(), nullptr, this, nullptr);
        // Opening for the user shows the download's progress, and no completion text.
        QCOMPARE(titles.first(), QStringLiteral("Preparing to download…"));
        QVERIFY(titles.contains(QStringLiteral("Downloading \"a.jpg\"")));
        QVERIFY(messages.filter(QStringLiteral("Downloaded")).isEmpty());
        QCOMPARE(downloads(), 1);
        QVERIFY(a.isNew);
        // The request that started the transfer reports a new copy; the one that joined gets the
        // same URL with isNew false.
        QCOMPARE(b, (RemoteFileCache::CachedFile{a.url, false}));
        // Opened by the user (not quietly): discard leaves it.
        QVERIFY(RemoteFileCache::shared().isKept(a.url));
        QCoro::waitFor(RemoteFileCache::shared().discard(a.url));
        QVERIFY(QFileInfo::exists(a.url.toLocalFile()));
    }

    void theTransferStopsOnlyWhenEveryWaiterCancels()
    {
        m_backend->chunkSize = 10;
        m_backend->chunkDelay = std::chrono::milliseconds(20);
        const RemoteFileItem photo = item(QStringLiteral("/photos/a.jpg"), 42);
        const QString path = RemoteFileCache::localURL(photo.path, m_backend->connectionId()).toLocalFile();
        auto one = std::make_shared<RemoteCancellation>();
        auto two = std::make_shared<RemoteCancellation>();

        // One of two gives up: the copy still arrives for both.
        auto first = m_service->localCopyForOpening(photo, true, one);
        auto second = m_service->localCopyForOpening(photo, true, two);
        one->cancel();
        // The waiter that cancelled still gets its result, because the shared transfer went on for
        // the other one.
        QVERIFY(QCoro::waitFor(std::move(first)).isNew);
        QVERIFY(!QCoro::waitFor(std::move(second)).isNew);
        QVERIFY(QFileInfo::exists(path));

        // Both give up: nothing is put in place, and no temporary item stays.
        QCoro::waitFor(RemoteFileCache::shared().discard(QUrl::fromLocalFile(path)));
        auto three = std::make_shared<RemoteCancellation>();
        auto four = std::make_shared<RemoteCancellation>();
        auto third = m_service->localCopyForOpening(photo, true, three);
        auto fourth = m_service->localCopyForOpening(photo, true, four);
        three->cancel();
        four->cancel();
        QCOMPARE(failureKind(std::move(third)), std::optional(ErrorKind::cancelled));
        QCOMPARE(failureKind(std::move(fourth)), std::optional(ErrorKind::cancelled));
        // Only the parent folder made for the copy is left. The listing includes hidden entries,
        // so a partial download would show up here.
        QCOMPARE(tree(root() + QLatin1Char('/') + m_backend->connectionId()), QStringList{QStringLiteral("/photos")});
    }

    void aFailedDownloadReachesEveryWaiterAndLeavesNothing()
    {
        m_backend->chunkSize = 10;
        m_backend->chunkDelay = std::chrono::milliseconds(20);
        // Breaks the connection after 20 of the 42 bytes, so part of the file has already arrived
        // when the error comes.
        m_backend->interruptAfterBytes = 20;
        const RemoteFileItem photo = item(QStringLiteral("/photos/a.jpg"), 42);
        auto first = m_service->localCopyForOpening(photo, true);
        auto second = m_service->localCopyForOpening(photo, true);
        QCOMPARE(failureKind(std::move(first)), std::optional(ErrorKind::disconnected));
        QCOMPARE(failureKind(std::move(second)), std::optional(ErrorKind::disconnected));
        // The joined request receives the same error and does not start a download of its own.
        QCOMPARE(downloads(), 1);
        QCOMPARE(tree(root() + QLatin1Char('/') + m_backend->connectionId()), QStringList{QStringLiteral("/photos")});
    }

    // With 7 days in force, the copy aged 8 days goes and the one aged 6 stays. Retention 0 keeps
    // both, yet the partial download, the orphaned side file and their emptied folders are still
    // removed. Text that is no number falls back to the default.
    void thePurgeRemovesOldCopiesAndLeftovers_data()
    {
        QTest::addColumn<QVariant>("retention");
        QTest::addColumn<QStringList>("left");
        const QStringList fresh{QStringLiteral("/c"), QStringLiteral("/c/deep"), QStringLiteral("/c/deep/fresh.jpg")};
        QTest::newRow("no value stored: 7 days")
            << QVariant() << fresh;
        QTest::newRow("0 keeps copies")
            << QVariant(0)
            << (QStringList{QStringLiteral("/c"), QStringLiteral("/c/deep"), QStringLiteral("/c/deep/fresh.jpg"),
                            QStringLiteral("/c/old"), QStringLiteral("/c/old/.old.jpg.remote-version"),
                            QStringLiteral("/c/old/old.jpg")});
        QTest::newRow("not a number: 7 days") << QVariant(QStringLiteral("soon")) << fresh;
    }

    void thePurgeRemovesOldCopiesAndLeftovers()
    {
        QFETCH(QVariant, retention);
        QFETCH(QStringList, left);
        // An invalid QVariant stands for no stored value, so nothing is written and the key stays
        // absent, as init() left it.
        if (retention.isValid())
            UserDefaults::standard().setValue(QString::fromLatin1(RemoteFileCache::retentionDaysKey), retention);
        writeFile(root() + QStringLiteral("/c/deep/fresh.jpg"), "f");
        writeFile(root() + QStringLiteral("/c/old/old.jpg"), "o");
        // This side file is itself new, so it must go or stay with the copy it belongs to, not by
        // its own age.
        writeFile(root() + QStringLiteral("/c/old/.old.jpg.remote-version"), "1.0|1");
        writeFile(root() + QStringLiteral("/c/partial/.p.jpg.download"), "p");
        // Its copy "gone.jpg" does not exist. Neither this file nor the partial download is aged,
        // so they have to be recognised as leftovers by what they are.
        writeFile(root() + QStringLiteral("/c/orphan/.gone.jpg.remote-version"), "1.0|1");
        age(root() + QStringLiteral("/c/old/old.jpg"), 8);
        age(root() + QStringLiteral("/c/deep/fresh.jpg"), 6);

        QCoro::waitFor(RemoteFileCache::shared().pruneExpired());
        QCOMPARE(tree(root()), left);
        // Emptied subfolders go, but the purge leaves the cache folder itself, unlike clearAll().
        QVERIFY(QFileInfo(root()).isDir());
    }

    void clearingRemovesOnlyTheCacheFolder()
    {
        writeFile(root() + QStringLiteral("/c/a.jpg"), "a");
        QCOMPARE(QCoro::waitFor(RemoteFileCache::shared().usage()).files, 1);
        QCoro::waitFor(RemoteFileCache::shared().clearAll());
        QVERIFY(!QFileInfo::exists(root()));
        QVERIFY(QFileInfo(AppPaths::caches()).isDir());
        QVERIFY(loggedText().contains(QStringLiteral("Cleared opened remote files cache")));
        // The folder is gone at this point, and counting must then give an empty Usage instead of
        // failing.
        QCOMPARE(QCoro::waitFor(RemoteFileCache::shared().usage()), RemoteFileCache::Usage{});

        // A link in the cache's place goes; what it points to stays.
        QTemporaryDir elsewhere;
        writeFile(elsewhere.path() + QStringLiteral("/precious.txt"), "keep");
        // Creating the link needs the name to be free, which the clearAll() above has seen to.
        QVERIFY(QFile::link(elsewhere.path(), root()));
        QCoro::waitFor(RemoteFileCache::shared().clearAll());
        // Asks about the link itself, since exists() follows links and would also be false for a
        // dangling one.
        QVERIFY(!QFileInfo(root()).isSymLink());
        QCOMPARE(TestFiles::read(elsewhere.path() + QStringLiteral("/precious.txt")), QByteArray("keep"));
    }
};

// The class with Q_OBJECT is declared in this source file, so its moc output has to be included
// here, after the declaration.
CORVANTHEL_TEST_MAIN_CORE(TestRemoteFileCache)
#include "tst_remote_file_cache.moc"
