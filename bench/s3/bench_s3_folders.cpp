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
// folder to a new place, on the peer itself and through a relay that delays
// every request as a server across a network does, with the requests it
// sends a file. With CORVANTHEL_BENCH_BASELINE naming this benchmark built
// from another release, the replace is timed in turn with that build's.

#include "DelayingRelay.h"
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
#include <QProcess>
#include <QTemporaryDir>
#include <QUrl>

#include <cstdio>
#include <optional>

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
// A server across a network: every request reaches it this much later.
constexpr int relayDelayMs = 20;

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

// Whether the remote folder holds exactly the local one, and nothing of a replace's below root.
bool holdsExactly(S3Session &session, const QString &root, const QString &remote, const QString &local,
                  const QString &scratch)
{
    for (const S3ObjectListing::Object &object : QCoro::waitFor(session.client().listAllObjects(root + u'/'))) {
        if (object.key.contains(QStringLiteral(".corvanthel-")))
            return false;
    }
    rclone({QStringLiteral("copy"), rcloneRemote + QLatin1Char('/') + remote, scratch});
    return filesBelow(scratch) == filesBelow(local);
}

struct ReplaceFigures
{
    double replace = 0;
    double plainUpload = 0;
    double relayedReplace = 0;
    double relayedPlainUpload = 0;
    double requestsPerFile = 0;
    double plainRequestsPerFile = 0;
    QString requestsByMethod;
};

// The replace: the old version is put in place untimed, then the new
// version replaces it, and the same new version goes to a new place; each
// on the peer itself and through a relay that delays every request.
std::optional<ReplaceFigures> replaceFigures(S3Peer &peer, const QString &scratch, const QString &storeFile)
{
    const QString older = scratch + QStringLiteral("/replace-old/tree");
    const QString newer = scratch + QStringLiteral("/replace-new/tree");
    if (!makeTree(older, replaceFolders, replaceFilesPerFolder) || !makeTree(newer, replaceFolders, replaceFilesPerFolder, "v2 ")) {
        std::fprintf(stderr, "bench_s3_folders: cannot create the test files\n");
        return std::nullopt;
    }
    DelayingRelay relay(quint16(QUrl(peer.endpoint()).port()), relayDelayMs);
    S3Connection direct(QStringLiteral("Bench"), peer.endpoint(), QStringLiteral("us-east-1"), QStringLiteral("bench"),
                        QString::fromLatin1(S3Peer::accessKey), true);
    S3Connection relayed(QStringLiteral("Bench, relayed"), QStringLiteral("http://127.0.0.1:%1").arg(relay.port()),
                         QStringLiteral("us-east-1"), QStringLiteral("bench"), QString::fromLatin1(S3Peer::accessKey), true);
    const auto directSession = std::make_shared<S3Session>(&direct, QString::fromLatin1(S3Peer::secret));
    const auto relayedSession = std::make_shared<S3Session>(&relayed, QString::fromLatin1(S3Peer::secret));
    ReplaceFigures figures;
    for (const bool throughRelay : {false, true}) {
        const std::shared_ptr<S3Session> &session = throughRelay ? relayedSession : directSession;
        std::vector<double> replace, plainUpload;
        for (int run = 0; run < replaceRuns; ++run) {
            const QString root = QStringLiteral("/rep%1-%2").arg(throughRelay ? QStringLiteral("-relayed") : QString()).arg(run);
            const QString replaced = root + QStringLiteral("/replaced");
            const QString plain = root + QStringLiteral("/plain");
            if (QCoro::waitFor(freshTransfers(session, storeFile)->upload({QUrl::fromLocalFile(older)}, replaced, {}, false)) != 1) {
                std::fprintf(stderr, "bench_s3_folders: the folder to replace couldn't be uploaded\n");
                return std::nullopt;
            }
            const QList<RemoteFileItem> listed = QCoro::waitFor(session->listDirectory(replaced, true));
            const auto transfers = freshTransfers(session, storeFile);
            int replacedCount = 0;
            int plainCount = 0;
            int replaceRequests = 0;
            QMap<QByteArray, int> replaceByMethod;
            int plainRequests = 0;
            BenchSupport::timeInTurn(
                run, {{&replace,
                       [&] {
                           const QMap<QByteArray, int> before = relay.requests;
                           replacedCount = QCoro::waitFor(transfers->upload({QUrl::fromLocalFile(newer)}, replaced, listed, true));
                           for (auto it = relay.requests.cbegin(); it != relay.requests.cend(); ++it)
                               replaceByMethod[it.key()] = it.value() - before.value(it.key());
                           for (const int count : std::as_const(replaceByMethod))
                               replaceRequests += count;
                       }},
                      {&plainUpload, [&] {
                           const int before = relay.requestCount();
                           plainCount = QCoro::waitFor(transfers->upload({QUrl::fromLocalFile(newer)}, plain, {}, false));
                           plainRequests = relay.requestCount() - before;
                       }}});
            if (replacedCount != 1 || plainCount != 1
                || !holdsExactly(*directSession, root.mid(1), replaced.mid(1) + QStringLiteral("/tree"), newer,
                                 scratch + QStringLiteral("/check/replaced%1").arg(root.mid(4)))
                || !holdsExactly(*directSession, root.mid(1), plain.mid(1) + QStringLiteral("/tree"), newer,
                                 scratch + QStringLiteral("/check/plain%1").arg(root.mid(4)))) {
                std::fprintf(stderr, "bench_s3_folders: a replaced folder differs from its new version\n");
                return std::nullopt;
            }
            if (throughRelay && run == 0) {
                constexpr double files = replaceFolders * replaceFilesPerFolder;
                figures.requestsPerFile = replaceRequests / files;
                figures.plainRequestsPerFile = plainRequests / files;
                QStringList parts;
                for (auto it = replaceByMethod.cbegin(); it != replaceByMethod.cend(); ++it) {
                    if (it.value() > 0)
                        parts << QString::fromLatin1(it.key()) + u' ' + QString::number(it.value() / files, 'f', 2);
                }
                figures.requestsByMethod = parts.join(QStringLiteral(", "));
            }
        }
        (throughRelay ? figures.relayedReplace : figures.replace) = BenchSupport::median(replace);
        (throughRelay ? figures.relayedPlainUpload : figures.plainUpload) = BenchSupport::median(plainUpload);
    }
    return figures;
}

// This build's replace figures against another build's, each run alone
// with --replace-only in turn, so that both meet the same machine: the
// ratios of the medians, on the peer and through the relay.
std::optional<std::pair<double, double>> replaceAgainst(const QString &baseline)
{
    constexpr int turns = 3;
    std::vector<double> ours, theirs, oursRelayed, theirsRelayed;
    for (int turn = 0; turn < turns; ++turn) {
        for (int side = 0; side < 2; ++side) {
            const bool isOurs = (turn + side) % 2 == 0;
            QProcess child;
            child.setProcessChannelMode(QProcess::ForwardedErrorChannel);
            child.start(isOurs ? QCoreApplication::applicationFilePath() : baseline, {QStringLiteral("--replace-only")});
            if (!child.waitForFinished(-1) || child.exitStatus() != QProcess::NormalExit || child.exitCode() != 0) {
                std::fprintf(stderr, "bench_s3_folders: the replace-only run of %s failed\n",
                             qPrintable(isOurs ? QCoreApplication::applicationFilePath() : baseline));
                return std::nullopt;
            }
            const QString output = QString::fromUtf8(child.readAllStandardOutput());
            const qsizetype at = output.indexOf(QStringLiteral("replace-figures "));
            const QStringList fields = output.mid(at).section(u'\n', 0, 0).split(u' ');
            if (at < 0 || fields.size() != 5) {
                std::fprintf(stderr, "bench_s3_folders: a replace-only run gave no figures\n");
                return std::nullopt;
            }
            (isOurs ? ours : theirs).push_back(fields.at(1).toDouble());
            (isOurs ? oursRelayed : theirsRelayed).push_back(fields.at(3).toDouble());
        }
    }
    const double direct = BenchSupport::median(ours) / BenchSupport::median(theirs);
    const double relayed = BenchSupport::median(oursRelayed) / BenchSupport::median(theirsRelayed);
    std::printf("s3 folder replace against %s: %.2f s against %.2f s; through the relay %.2f s against %.2f s "
                "(medians of %d runs of each)\n",
                qPrintable(baseline), BenchSupport::median(ours), BenchSupport::median(theirs),
                BenchSupport::median(oursRelayed), BenchSupport::median(theirsRelayed), turns);
    return std::make_pair(direct, relayed);
}

} // namespace

int main(int argc, char **argv)
{
    BenchSupport::isolateHome();
    QCoreApplication app(argc, argv);
    const std::unique_ptr<S3Peer> peer = S3BenchPeer::start("bench_s3_folders");
    if (!peer)
        return 2;

    // With --replace-only, the replace's figures alone, on one line.
    const bool replaceOnly = app.arguments().contains(QStringLiteral("--replace-only"));

    QTemporaryDir scratch(BenchSupport::scratchParent() + QStringLiteral("/corvanthel-bench-s3-folders-XXXXXX"));
    const QString storeFile = scratch.filePath(QStringLiteral("sizes.json"));
    const std::optional<ReplaceFigures> figures = replaceFigures(*peer, scratch.path(), storeFile);
    if (!figures)
        return 2;
    if (replaceOnly) {
        // Read by the run that compares this build with another (see replaceAgainst).
        std::printf("replace-figures %.6f %.6f %.6f %.6f\n", figures->replace, figures->plainUpload, figures->relayedReplace,
                    figures->relayedPlainUpload);
        std::printf("replace requests a file: %.2f (%s)\n", figures->requestsPerFile, qPrintable(figures->requestsByMethod));
        return 0;
    }
    std::printf("s3 folder of %d files in %d folders: replace %.2f s, plain upload %.2f s; through a relay that delays "
                "each request %d ms: replace %.2f s, plain upload %.2f s (medians of %d runs)\n",
                replaceFolders * replaceFilesPerFolder, replaceFolders, figures->replace, figures->plainUpload, relayDelayMs,
                figures->relayedReplace, figures->relayedPlainUpload, replaceRuns);
    std::printf("s3 folder replace: %.2f requests a file (%s), a plain upload %.2f\n", figures->requestsPerFile,
                qPrintable(figures->requestsByMethod), figures->plainRequestsPerFile);
    BenchSupport::report("s3_folder_replace_vs_upload", figures->replace / figures->plainUpload, "<=", 1.5);
    BenchSupport::report("s3_folder_replace_relayed_vs_upload", figures->relayedReplace / figures->relayedPlainUpload, "<=",
                         1.5);
    // Against another build of this benchmark (the release before), run in
    // turn with this one, each with a peer of its own.
    const QString baseline = qEnvironmentVariable("CORVANTHEL_BENCH_BASELINE");
    if (!baseline.isEmpty()) {
        const std::optional<std::pair<double, double>> against = replaceAgainst(baseline);
        if (!against)
            return 2;
        BenchSupport::report("s3_folder_replace_vs_baseline", against->first, "<=", 1.2);
        BenchSupport::report("s3_folder_replace_relayed_vs_baseline", against->second, "<=", 1.2);
    }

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
