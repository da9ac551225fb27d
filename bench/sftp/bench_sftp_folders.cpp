// Against a throwaway OpenSSH server on 127.0.0.1: copies a folder of 2,000
// small files in 20 subfolders each way through the pane's copy path (the
// transfers a paste or a drop runs) against `scp -r` through the same
// control master.

#include "SFTPBench.h"

#include "models/SFTPConnection.h"
#include "platform/AppError.h"
#include "services/remote/RemoteTransfers.h"
#include "services/sftp/SFTPSession.h"
#include "services/sftp/SSHClient.h"
#include "services/sftp/SSHRuntime.h"

#include <QCoreApplication>
#include <QCoroTask>
#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <cstdio>

namespace {

// Builds two identical trees, one under the folder the peer serves and one local, then times four
// copies per run: our download, scp's download, our upload and scp's upload. One connected session
// carries them all, since RemoteTransfers is created from it and scp is pointed at its client's
// socket. Connecting, listing and emptying the destinations happen outside the timed lambdas. Each
// run is checked for completeness before the next, and only the medians at the end become the two
// reported ratios.
constexpr int folderCount = 20;
constexpr int filesPerFolder = 100;
constexpr int runs = 5;

// Stops at the first folder or file that fails and leaves what was already written. Sizes run from
// 1000 to 1099 bytes and the fill letter cycles through the alphabet: file 27 is 1027 bytes of
// 'b'.
bool makeTree(const QString &root)
{
    for (int folder = 0; folder < folderCount; ++folder) {
        const QString path = root + QStringLiteral("/folder %1").arg(folder);
        if (!QDir().mkpath(path))
            return false;
        for (int file = 0; file < filesPerFolder; ++file) {
            QFile out(path + QStringLiteral("/file %1.txt").arg(file));
            if (!out.open(QIODevice::WriteOnly) || out.write(QByteArray(1000 + file, char('a' + file % 26))) < 0)
                return false;
        }
    }
    return true;
}

} // namespace

int main(int argc, char **argv)
{
    SFTPBench::isolate();
    QCoreApplication app(argc, argv);
    SSHPeer peer;
    if (!SFTPBench::startPeer(peer, "bench_sftp_folders"))
        return 2;
    QTemporaryDir scratch(BenchSupport::scratchParent() + QStringLiteral("/corvanthel-bench-sftp-folders-XXXXXX"));
    const QString remoteParent = scratch.filePath(QStringLiteral("remote"));
    const QString localParent = scratch.filePath(QStringLiteral("local"));
    const QString remoteTree = remoteParent + QStringLiteral("/tree");
    const QString localTree = localParent + QStringLiteral("/tree");
    // The server's user reads the remote tree and writes the uploads beside it.
    if (!QDir().mkpath(localParent) || !makeTree(remoteTree) || !makeTree(localTree) || !peer.handOver(scratch.path())) {
        std::fprintf(stderr, "bench_sftp_folders: cannot create the test files\n");
        peer.stop();
        return 2;
    }

    // The session below is given this object's address, so the connection is declared first and is
    // destroyed after the local pointers to the session.
    SFTPConnection connection(QStringLiteral("Bench"), QStringLiteral("127.0.0.1"), peer.port(), peer.user(),
                              peer.value("KEY"));
    auto session = std::make_shared<SFTPSession>(&connection);
    SFTPBench::Waiter succeeds;
    if (!succeeds(session->connectWithPassphrase(peer.value("KEY_PASSPHRASE")))) {
        std::fprintf(stderr, "bench_sftp_folders: %s\n", qPrintable(succeeds.failure));
        peer.stop();
        return 2;
    }
    const std::shared_ptr<SSHClient> client = session->sshClient();
    const std::shared_ptr<RemoteTransfers> transfers = RemoteTransfers::create(session);
    QList<RemoteFileItem> remoteListed;
    // Taken once, while the remote parent holds only "tree", and handed to every download. The
    // coroutine reaches its captures through the closure, so the closure has to live until
    // succeeds() returns.
    auto list = [&]() -> QCoro::Task<> { remoteListed = co_await session->listDirectory(remoteParent, true); };
    if (!succeeds(list())) {
        std::fprintf(stderr, "bench_sftp_folders: %s\n", qPrintable(succeeds.failure));
        peer.stop();
        return 2;
    }
    // Sends scp through the socket that is already open, so its times include no new login;
    // ControlMaster=no keeps it from becoming a master itself.
    const QStringList scpThrough = {QStringLiteral("-o"), QStringLiteral("ControlPath=") + client->socketPath(),
                                    QStringLiteral("-o"), QStringLiteral("ControlMaster=no"), QStringLiteral("-r")};
    // Leaves an empty folder that exists. scp -r puts "tree" inside an existing destination, so
    // both sides end up with the same layout.
    const auto fresh = [](const QString &path) {
        QDir(path).removeRecursively();
        QDir().mkpath(path);
    };

    std::vector<double> download, scpDownload, upload, scpUpload;
    for (int run = 0; run < runs; ++run) {
        const QString ours = scratch.filePath(QStringLiteral("down-ours"));
        const QString theirs = scratch.filePath(QStringLiteral("down-scp"));
        fresh(ours);
        fresh(theirs);
        bool copied = true;
        // The run number decides who goes first: ours in runs 0, 2 and 4, scp in runs 1 and 3.
        BenchSupport::timeSideBySide(
            run, download,
            [&] {
                auto copy = [&]() -> QCoro::Task<> {
                    const QStringList sources{remoteTree};
                    co_await transfers->copyToLocalFolder(sources, ours, false, remoteListed);
                };
                // succeeds() stands on the left so that the copy runs even after an earlier
                // failure, which the flag still remembers.
                copied = succeeds(copy()) && copied;
            },
            scpDownload,
            [&] {
                BenchSupport::runTool(QStringLiteral("/usr/bin/scp"),
                                      scpThrough + QStringList{client->target() + u':' + remoteTree, theirs + u'/'});
            });

        const QString upOurs = remoteParent + QStringLiteral("/up-ours");
        const QString upTheirs = remoteParent + QStringLiteral("/up-scp");
        fresh(upOurs);
        fresh(upTheirs);
        // The two upload folders were just made anew by this process, so they are handed over
        // again before the server's user writes into them.
        peer.handOver(scratch.path());
        // Matches the upload destination, which was emptied a moment ago.
        const QList<RemoteFileItem> nothing;
        BenchSupport::timeSideBySide(
            run, upload,
            [&] {
                auto copy = [&]() -> QCoro::Task<> {
                    const QList<QUrl> sources{QUrl::fromLocalFile(localTree)};
                    co_await transfers->upload(sources, upOurs, nothing, false);
                };
                copied = succeeds(copy()) && copied;
            },
            scpUpload,
            [&] {
                BenchSupport::runTool(QStringLiteral("/usr/bin/scp"),
                                      scpThrough + QStringList{localTree, client->target() + u':' + upTheirs + u'/'});
            });
        // The server is on this machine, so uploads can be counted through local paths too. One
        // subfolder stands for the tree, and only our copies are counted, because runTool ends the
        // program when scp fails.
        const qsizetype downloaded = QDir(ours + QStringLiteral("/tree/folder 7")).entryList(QDir::Files).size();
        const qsizetype uploaded = QDir(upOurs + QStringLiteral("/tree/folder 7")).entryList(QDir::Files).size();
        if (!copied || downloaded != filesPerFolder || uploaded != filesPerFolder) {
            std::fprintf(stderr, "bench_sftp_folders: the copies are incomplete (%lld down, %lld up) %s\n",
                         static_cast<long long>(downloaded), static_cast<long long>(uploaded), qPrintable(succeeds.failure));
            peer.stop();
            return 2;
        }
    }
    // Waits for the session to close while the server is still running.
    QCoro::waitFor(session->disconnect());
    SSHRuntime::stopOwnAgent();
    peer.stop();

    std::printf("folder of %d files in %d subfolders: down %.2f s (scp -r %.2f s), up %.2f s (scp -r %.2f s) "
                "(medians of %d runs)\n",
                folderCount * filesPerFolder, folderCount, BenchSupport::median(download),
                BenchSupport::median(scpDownload), BenchSupport::median(upload), BenchSupport::median(scpUpload), runs);
    // A ratio, so the machine's speed largely cancels out: 0.60 s against 0.50 s gives 1.20, which
    // just meets the goal.
    BenchSupport::report("sftp_folder_download_vs_scp_r",
                         BenchSupport::median(download) / BenchSupport::median(scpDownload), "<=", 1.2);
    BenchSupport::report("sftp_folder_upload_vs_scp_r", BenchSupport::median(upload) / BenchSupport::median(scpUpload),
                         "<=", 1.2);
    // A missed goal still exits with 0, since report() only prints; 2 means that the measurement
    // could not be made.
    return 0;
}
