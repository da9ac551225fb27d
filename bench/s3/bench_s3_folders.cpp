// Folder copies against s3rver behind the signature verifier on 127.0.0.1:
// a folder of 2,000 small files in 20 subfolders is downloaded into a local
// folder and uploaded into the bucket the way a pane's copy does it (through
// RemoteTransfers, with its size measuring and progress toast), against
// `rclone copy` of the same folder with rclone's default settings. Every
// run writes to a new place, so neither side finds anything to skip. Both
// sides' copies must equal the source.
//
// And a replace: a folder of 200 small files in 10 subfolders replaced by a
// new version of it (the pane's Replace: staged under a hidden name, then
// copied into place on the server), against a plain upload of the same
// folder to a new place.

#include "S3BenchPeer.h"

#include "models/S3Connection.h"
#include "services/remote/RemoteFolderSizeCalculator.h"
#include "services/remote/RemoteFolderSizeStore.h"
#include "services/remote/RemoteTransfers.h"
#include "services/s3/S3RESTClient.h"
#include "services/s3/S3Session.h"

#include <QCoreApplication>
#include <QCoroTask>
#include <QDirIterator>
#include <QFile>
#include <QHash>
#include <QTemporaryDir>
#include <QUrl>

#include <cstdio>

namespace {

constexpr int folderCount = 20;
constexpr int filesPerFolder = 100;
constexpr int fileCount = folderCount * filesPerFolder;
constexpr int runs = 3;
using S3BenchPeer::rclone;
using S3BenchPeer::rcloneRemote;

constexpr int replaceFolders = 10;
constexpr int replaceFilesPerFolder = 20;
constexpr int replaceRuns = 5;

// Small files of differing sizes and contents, so a mixed-up copy shows;
// a version mark changes every file's contents.
bool makeTree(const QString &root, int folders = folderCount, int filesEach = filesPerFolder, const QByteArray &version = {})
{
    for (int folder = 0; folder < folders; ++folder) {
        const QString path = root + QStringLiteral("/part %1").arg(folder, 2, 10, QLatin1Char('0'));
        if (!QDir().mkpath(path))
            return false;
        for (int index = 0; index < filesEach; ++index) {
            QFile file(path + QStringLiteral("/file %1.txt").arg(index, 3, 10, QLatin1Char('0')));
            const QByteArray line = version + QByteArray::number(folder * filesEach + index) + '\n';
            if (!file.open(QIODevice::WriteOnly) || file.write(line.repeated(1 + index * 7)) < 0)
                return false;
        }
    }
    return true;
}

// Relative path → contents of every file below root.
QHash<QString, QByteArray> filesBelow(const QString &root)
{
    QHash<QString, QByteArray> files;
    QDirIterator walk(root, QDir::Files | QDir::Hidden, QDirIterator::Subdirectories);
    while (walk.hasNext()) {
        const QString path = walk.next();
        QFile file(path);
        file.open(QIODevice::ReadOnly);
        files.insert(path.mid(root.size() + 1), file.readAll());
    }
    return files;
}

// Transfers as a pane holds them, with folder sizes measured afresh: a
// remembered size would spare our side the listing a first copy makes.
std::shared_ptr<RemoteTransfers> freshTransfers(const std::shared_ptr<S3Session> &session, const QString &storeFile)
{
    QFile::remove(storeFile);
    static std::shared_ptr<RemoteFolderSizeStore> store;
    store = RemoteFolderSizeStore::create(storeFile);
    return RemoteTransfers::create(session, std::make_shared<RemoteFolderSizeCalculator>(session->connectionId(), *store));
}

int keysBelow(S3Session &session, const QString &prefix)
{
    int count = 0;
    for (const S3ObjectListing::Object &object : QCoro::waitFor(session.client().listAllObjects(prefix))) {
        if (!object.key.endsWith(QLatin1Char('/')))
            ++count;
    }
    return count;
}

// Whether the remote folder holds exactly the local one, and nothing of a replace's beside it.
bool holdsExactly(S3Session &session, const QString &remote, const QString &local, const QString &scratch)
{
    for (const S3ObjectListing::Object &object : QCoro::waitFor(session.client().listAllObjects(QStringLiteral("rep")))) {
        if (object.key.contains(QStringLiteral(".corvanthel-")))
            return false;
    }
    rclone({QStringLiteral("copy"), rcloneRemote + QLatin1Char('/') + remote, scratch});
    return filesBelow(scratch) == filesBelow(local);
}

} // namespace

int main(int argc, char **argv)
{
    BenchSupport::isolateHome();
    QCoreApplication app(argc, argv);
    const std::unique_ptr<S3Peer> peer = S3BenchPeer::start("bench_s3_folders");
    if (!peer)
        return 2;

    QTemporaryDir scratch(BenchSupport::scratchParent() + QStringLiteral("/corvanthel-bench-s3-folders-XXXXXX"));
    const QString source = scratch.filePath(QStringLiteral("tree"));
    if (!makeTree(source)) {
        std::fprintf(stderr, "bench_s3_folders: cannot create the test files\n");
        return 2;
    }
    const QHash<QString, QByteArray> expected = filesBelow(source);
    // The folder to download goes up through rclone, in parallel.
    rclone({QStringLiteral("copy"), QStringLiteral("--transfers=16"), source, rcloneRemote + QStringLiteral("/tree")});

    S3Connection connection(QStringLiteral("Bench"), peer->endpoint(), QStringLiteral("us-east-1"),
                            QStringLiteral("bench"), QString::fromLatin1(S3Peer::accessKey), true);
    const auto session = std::make_shared<S3Session>(&connection, QString::fromLatin1(S3Peer::secret));
    const QString storeFile = scratch.filePath(QStringLiteral("sizes.json"));

    // The replace: the old version is put in place untimed, then the new
    // version replaces it, and the same new version goes to a new place.
    const QString older = scratch.filePath(QStringLiteral("replace-old/tree"));
    const QString newer = scratch.filePath(QStringLiteral("replace-new/tree"));
    if (!makeTree(older, replaceFolders, replaceFilesPerFolder) || !makeTree(newer, replaceFolders, replaceFilesPerFolder, "v2 ")) {
        std::fprintf(stderr, "bench_s3_folders: cannot create the test files\n");
        return 2;
    }
    std::vector<double> replace, plainUpload;
    for (int run = 0; run < replaceRuns; ++run) {
        const QString replaced = QStringLiteral("/rep-%1/replaced").arg(run);
        const QString plain = QStringLiteral("/rep-%1/plain").arg(run);
        if (QCoro::waitFor(freshTransfers(session, storeFile)->upload({QUrl::fromLocalFile(older)}, replaced, {}, false)) != 1) {
            std::fprintf(stderr, "bench_s3_folders: the folder to replace couldn't be uploaded\n");
            return 2;
        }
        const QList<RemoteFileItem> listed = QCoro::waitFor(session->listDirectory(replaced, true));
        const auto transfers = freshTransfers(session, storeFile);
        int replacedCount = 0;
        int plainCount = 0;
        BenchSupport::timeInTurn(
            run, {{&replace, [&] { replacedCount = QCoro::waitFor(transfers->upload({QUrl::fromLocalFile(newer)}, replaced, listed, true)); }},
                  {&plainUpload, [&] { plainCount = QCoro::waitFor(transfers->upload({QUrl::fromLocalFile(newer)}, plain, {}, false)); }}});
        if (replacedCount != 1 || plainCount != 1
            || !holdsExactly(*session, replaced.mid(1) + QStringLiteral("/tree"), newer,
                             scratch.filePath(QStringLiteral("check/replaced-%1").arg(run)))
            || !holdsExactly(*session, plain.mid(1) + QStringLiteral("/tree"), newer,
                             scratch.filePath(QStringLiteral("check/plain-%1").arg(run)))) {
            std::fprintf(stderr, "bench_s3_folders: a replaced folder differs from its new version\n");
            return 2;
        }
    }

    std::printf("s3 folder of %d files in %d folders: replace %.2f s, plain upload %.2f s (medians of %d runs)\n",
                replaceFolders * replaceFilesPerFolder, replaceFolders, BenchSupport::median(replace),
                BenchSupport::median(plainUpload), replaceRuns);
    BenchSupport::report("s3_folder_replace_vs_upload",
                         BenchSupport::median(replace) / BenchSupport::median(plainUpload), "<=", 1.5);

    std::vector<double> download, rcloneDownload;
    for (int run = 0; run < runs; ++run) {
        const QString ours = scratch.filePath(QStringLiteral("down/ours-%1").arg(run));
        const QString theirs = scratch.filePath(QStringLiteral("down/rclone-%1").arg(run));
        QDir().mkpath(ours);
        QDir().mkpath(theirs);
        const auto transfers = freshTransfers(session, storeFile);
        QStringList names;
        BenchSupport::timeSideBySide(
            run, download,
            [&] { names = QCoro::waitFor(transfers->copyToLocalFolder({QStringLiteral("/tree")}, ours, false)); },
            rcloneDownload,
            [&] {
                rclone({QStringLiteral("copy"), rcloneRemote + QStringLiteral("/tree"), theirs + QStringLiteral("/tree")});
            });
        if (names != QStringList{QStringLiteral("tree")} || filesBelow(ours + QStringLiteral("/tree")) != expected
            || filesBelow(theirs + QStringLiteral("/tree")) != expected) {
            std::fprintf(stderr, "bench_s3_folders: a downloaded folder differs from the source\n");
            return 2;
        }
    }

    std::vector<double> upload, rcloneUpload;
    for (int run = 0; run < runs; ++run) {
        const QString ours = QStringLiteral("up-%1/ours").arg(run);
        const QString theirs = QStringLiteral("up-%1/rclone").arg(run);
        const auto transfers = freshTransfers(session, storeFile);
        int count = 0;
        BenchSupport::timeSideBySide(
            run, upload,
            [&] {
                count = QCoro::waitFor(
                    transfers->upload({QUrl::fromLocalFile(source)}, QLatin1Char('/') + ours, {}, false));
            },
            rcloneUpload,
            [&] { rclone({QStringLiteral("copy"), source, rcloneRemote + QLatin1Char('/') + theirs + QStringLiteral("/tree")}); });
        const QString ourCopy = scratch.filePath(QStringLiteral("check/ours-%1").arg(run));
        const QString theirCopy = scratch.filePath(QStringLiteral("check/rclone-%1").arg(run));
        rclone({QStringLiteral("copy"), rcloneRemote + QLatin1Char('/') + ours + QStringLiteral("/tree"), ourCopy});
        rclone({QStringLiteral("copy"), rcloneRemote + QLatin1Char('/') + theirs + QStringLiteral("/tree"), theirCopy});
        if (count != 1 || keysBelow(*session, ours + QStringLiteral("/tree/")) != fileCount
            || filesBelow(ourCopy) != expected || filesBelow(theirCopy) != expected) {
            std::fprintf(stderr, "bench_s3_folders: an uploaded folder differs from the source\n");
            return 2;
        }
    }

    std::printf("s3 folder of %d files in %d folders: download %.2f s (rclone copy %.2f s), upload %.2f s "
                "(rclone copy %.2f s) (medians of %d runs)\n",
                fileCount, folderCount, BenchSupport::median(download), BenchSupport::median(rcloneDownload),
                BenchSupport::median(upload), BenchSupport::median(rcloneUpload), runs);
    BenchSupport::report("s3_folder_download_vs_rclone",
                         BenchSupport::median(download) / BenchSupport::median(rcloneDownload), "<=", 1.0);
    BenchSupport::report("s3_folder_upload_vs_rclone",
                         BenchSupport::median(upload) / BenchSupport::median(rcloneUpload), "<=", 1.0);
    return 0;
}
