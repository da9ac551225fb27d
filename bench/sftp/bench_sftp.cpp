// Against a throwaway OpenSSH server on 127.0.0.1: lists a folder of 10,000
// files the way an SFTP pane does (the command through the control master
// and the parse) against a plain `ssh … ls -la` through the same master, and
// copies 100 MiB each way against plain scp through the same master; an
// upload also against scp to a temporary name and `ssh … mv -f` over the file.

#include "SFTPBench.h"

#include "platform/AppError.h"
#include "services/sftp/SFTPListing.h"
#include "services/sftp/SFTPSession.h"
#include "services/sftp/SSHClient.h"
#include "services/sftp/SSHRuntime.h"

#include <QCoreApplication>
#include <QCoroTask>
#include <QFile>
#include <QTemporaryDir>

#include <cstdio>

namespace {

constexpr int fileCount = 10000;
constexpr qint64 copySize = 100ll * 1024 * 1024;
// A copy's time swings by a tenth between runs on the same machine (the
// disk's write-back): enough runs that the median holds still.
constexpr int runs = 15;

bool makeFiles(const QString &folder)
{
    for (int i = 0; i < fileCount; ++i) {
        QFile file(folder + QStringLiteral("/file %1.txt").arg(i));
        if (!file.open(QIODevice::WriteOnly))
            return false;
    }
    return true;
}

} // namespace

int main(int argc, char **argv)
{
    SFTPBench::isolate();
    QCoreApplication app(argc, argv);
    SSHPeer peer;
    if (!SFTPBench::startPeer(peer, "bench_sftp"))
        return 2;
    QTemporaryDir scratch(BenchSupport::scratchParent() + QStringLiteral("/corvanthel-bench-sftp-XXXXXX"));
    const QString listed = scratch.filePath(QStringLiteral("listed"));
    QDir().mkpath(listed);
    // The server's user lists the folder and writes the uploads into it.
    if (!makeFiles(listed) || !BenchSupport::writeLargeFile(scratch.filePath(QStringLiteral("large.bin")), copySize)
        || !peer.handOver(scratch.path())) {
        std::fprintf(stderr, "bench_sftp: cannot create the test files\n");
        peer.stop();
        return 2;
    }

    SSHClient client(QStringLiteral("127.0.0.1"), peer.port(), peer.value("USER"), peer.value("KEY"));
    SFTPBench::Waiter succeeds;
    // The timed listings below wait without such a guard: one listing first
    // shows the server's user can reach the folder at all.
    auto listOnce = [&]() -> QCoro::Task<> {
        const QByteArray command = SFTPSession::listCommand(listed);
        co_await client.runCommand(command);
    };
    if (!succeeds(client.connect(peer.value("KEY_PASSPHRASE"), {})) || !succeeds(listOnce())) {
        std::fprintf(stderr, "bench_sftp: %s\n", qPrintable(succeeds.failure));
        peer.stop();
        return 2;
    }
    const QStringList through = {QStringLiteral("-S"), client.socketPath(), QStringLiteral("-o"),
                                 QStringLiteral("ControlMaster=no"), QStringLiteral("--"), client.target()};
    const QStringList scpThrough = {QStringLiteral("-o"), QStringLiteral("ControlPath=") + client.socketPath(),
                                    QStringLiteral("-o"), QStringLiteral("ControlMaster=no"), QStringLiteral("-r")};

    // What a pane's listing runs on a server with GNU's tools: find -printf,
    // change times and all, in one command.
    const SFTPTools::Kind tools = SFTPTools::Kind::found;
    const QByteArray listing = SFTPTools::listingCommand(tools, SFTPTools::ChangeTimes::none, listed);
    std::vector<double> ours;
    std::vector<double> ls;
    qsizetype items = 0;
    for (int run = 0; run < runs; ++run) {
        ours.push_back(BenchSupport::secondsOf([&] {
            const QByteArray output = QCoro::waitFor(client.runCommandBytes(listing));
            items = SFTPListing::parseFolder(tools, output, listed, false).size();
        }));
        ls.push_back(BenchSupport::secondsOf([&] {
            BenchSupport::runTool(QStringLiteral("/usr/bin/ssh"),
                                  through + QStringList{QStringLiteral("LC_ALL=C ls -la ") + QString::fromUtf8(SSHClient::quoted(listed))});
        }));
    }
    if (items != fileCount) {
        std::fprintf(stderr, "bench_sftp: listed %lld entries\n", static_cast<long long>(items));
        return 2;
    }

    const QString local = scratch.filePath(QStringLiteral("large.bin"));
    const QString remoteCopy = scratch.filePath(QStringLiteral("uploaded.bin"));
    const QString back = scratch.filePath(QStringLiteral("back.bin"));
    // The same replace with plain tools: written beside the file, then moved over it.
    const QString staged = scratch.filePath(QStringLiteral(".staged.bin"));
    const QString uploadTemporary = scratch.filePath(QStringLiteral(".corvanthel-upload-bench"));
    const QString moveOver = QStringLiteral("mv -f -- ") + QString::fromUtf8(SSHClient::quoted(staged)) + u' '
        + QString::fromUtf8(SSHClient::quoted(remoteCopy));
    std::vector<double> upload, scpUpload, scpThenMv, download, scpDownload;
    for (int run = 0; run < runs; ++run) {
        BenchSupport::timeInTurn(
            run, {{&upload, [&] { QCoro::waitFor(client.upload(QUrl::fromLocalFile(local), remoteCopy, uploadTemporary)); }},
                  {&scpUpload,
                   [&] {
                       BenchSupport::runTool(QStringLiteral("/usr/bin/scp"),
                                             scpThrough + QStringList{local, client.target() + u':' + remoteCopy});
                   }},
                  {&scpThenMv, [&] {
                       BenchSupport::runTool(QStringLiteral("/usr/bin/scp"),
                                             scpThrough + QStringList{local, client.target() + u':' + staged});
                       BenchSupport::runTool(QStringLiteral("/usr/bin/ssh"), through + QStringList{moveOver});
                   }}});
        QFile::remove(back);
        BenchSupport::timeSideBySide(
            run, download,
            [&] {
                QFile::remove(back);
                QCoro::waitFor(client.download(remoteCopy, QUrl::fromLocalFile(back), SFTPTools::Kind::gnu));
            },
            scpDownload,
            [&] {
                QFile::remove(back);
                BenchSupport::runTool(QStringLiteral("/usr/bin/scp"),
                                      scpThrough + QStringList{client.target() + u':' + remoteCopy, back});
            });
    }
    QCoro::waitFor(client.disconnect());
    SSHRuntime::stopOwnAgent();
    peer.stop();

    std::printf("sftp listing of %d entries: %.1f ms, ssh ls -la %.1f ms; 100 MiB up %.2f s (scp %.2f s, scp then mv "
                "%.2f s), down %.2f s (scp %.2f s) (medians of %d runs)\n",
                fileCount, BenchSupport::median(ours) * 1000, BenchSupport::median(ls) * 1000,
                BenchSupport::median(upload), BenchSupport::median(scpUpload), BenchSupport::median(scpThenMv),
                BenchSupport::median(download), BenchSupport::median(scpDownload), runs);
    BenchSupport::report("sftp_list_vs_ssh_ls", BenchSupport::median(ours) / BenchSupport::median(ls), "<=", 1.2);
    // An overwrite in place is faster than any replace that keeps the old
    // file until the new one is whole; the plain tools' replace is the fair match.
    BenchSupport::report("sftp_upload_vs_scp", BenchSupport::median(upload) / BenchSupport::median(scpUpload), "<=", 1.35);
    BenchSupport::report("sftp_upload_vs_scp_then_mv", BenchSupport::median(upload) / BenchSupport::median(scpThenMv),
                         "<=", 1.1);
    BenchSupport::report("sftp_download_vs_scp", BenchSupport::median(download) / BenchSupport::median(scpDownload), "<=",
                         1.1);
    return 0;
}
