// Against a throwaway OpenSSH server on 127.0.0.1: lists a folder of 10,000
// files the way an SFTP pane does (the command through the control master
// and the parse) against a plain `ssh … ls -la` through the same master, the
// login's own files and, run as root, a folder of other owners' files (as
// /usr/bin or a shared folder is), and
// copies 100 MiB each way against plain scp through the same master; an
// upload also against scp to a temporary name and `ssh … mv -f` over the file;
// and lists the folder while eight long uploads run on the same connection,
// against the same listing idle: on the server's default, and on a server
// that holds three sessions per connection, with the eight uploads started
// together, each listing its folder first as a paste does.

#include "ProcessWatch.h"
#include "SFTPBench.h"

#include "platform/AppError.h"
#include "services/remote/RemoteCancellation.h"
#include "services/sftp/SFTPListing.h"
#include "services/sftp/SFTPOwnerNames.h"
#include "services/sftp/SFTPSession.h"
#include "services/sftp/SSHClient.h"
#include "services/sftp/SSHRuntime.h"

#include <QCoreApplication>
#include <QCoroTask>
#include <QCoroTimer>
#include <QFile>
#include <QRegularExpression>
#include <QTemporaryDir>

#include <cstdio>
#include <iterator>
#include <utility>

#include <unistd.h>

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

// Files of several owners and groups, none of them the server's login, one
// of them without a name, as root can give them; false where they can't be
// given.
bool makeOthersFiles(const QString &folder)
{
    if (::geteuid() != 0 || !QDir().mkpath(folder) || !makeFiles(folder))
        return false;
    // root, daemon, bin, sys and nobody on Debian, and a number nobody has.
    static const std::pair<uid_t, gid_t> owners[] = {{0, 0}, {1, 1}, {2, 2}, {3, 3}, {65534, 65534}, {4242, 4243}};
    for (int i = 0; i < fileCount; ++i) {
        const auto &[uid, gid] = owners[std::size_t(i) % std::size(owners)];
        if (::chown(QFile::encodeName(folder + QStringLiteral("/file %1.txt").arg(i)).constData(), uid, gid) != 0)
            return false;
    }
    return true;
}

// Runs a task that may fail to its end; what it ends with is not the bench's concern.
QCoro::Task<> toItsEnd(QCoro::Task<> task)
{
    try {
        co_await std::move(task);
    } catch (...) {
    }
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
    // Medians of the pane's listing and of `ssh … ls -la` of folder; false
    // where the listing didn't read every entry. As a session does, owners'
    // and groups' names are asked once, by the first listing that meets them.
    SFTPOwnerNames ownerNames;
    const auto timeListing = [&](const QString &folder, double &ours, double &ls) {
        const QByteArray listing = SFTPTools::listingCommand(tools, SFTPTools::ChangeTimes::none, folder);
        std::vector<double> ourTimes;
        std::vector<double> lsTimes;
        qsizetype items = 0;
        for (int run = 0; run < runs; ++run) {
            ourTimes.push_back(BenchSupport::secondsOf([&] {
                const QByteArray output = QCoro::waitFor(client.runCommandBytes(listing));
                QList<RemoteFileItem> listed = SFTPListing::parseFolder(tools, output, folder, false);
                const SFTPOwnerNames::Asking asking = ownerNames.asking(listed);
                if (!asking.command.isEmpty())
                    ownerNames.learn(asking, QCoro::waitFor(client.runCommandBytes(asking.command)));
                ownerNames.name(listed);
                items = listed.size();
            }));
            lsTimes.push_back(BenchSupport::secondsOf([&] {
                BenchSupport::runTool(QStringLiteral("/usr/bin/ssh"),
                                      through + QStringList{QStringLiteral("LC_ALL=C ls -la ") + QString::fromUtf8(SSHClient::quoted(folder))});
            }));
        }
        ours = BenchSupport::median(ourTimes);
        ls = BenchSupport::median(lsTimes);
        if (items != fileCount)
            std::fprintf(stderr, "bench_sftp: listed %lld entries of %s\n", static_cast<long long>(items), qPrintable(folder));
        return items == fileCount;
    };
    double ours = 0;
    double ls = 0;
    if (!timeListing(listed, ours, ls))
        return 2;
    const QString others = scratch.filePath(QStringLiteral("others"));
    double oursOfOthers = 0;
    double lsOfOthers = 0;
    const bool ofOthers = makeOthersFiles(others);
    if (ofOthers && !timeListing(others, oursOfOthers, lsOfOthers))
        return 2;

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

    // A pane's listing while eight long uploads run on the same connection,
    // against the same listing idle: what a user browsing beside copies waits.
    const QByteArray paneListing = SFTPTools::listingCommand(tools, SFTPTools::ChangeTimes::none, listed);
    const auto timePaneListing = [&] {
        return BenchSupport::secondsOf([&] {
            const QByteArray output = QCoro::waitFor(client.runCommandBytes(paneListing));
            SFTPListing::parseFolder(tools, output, listed, false);
        });
    };
    const double idle = timePaneListing();
    // Slow enough that every one still runs long after the listing.
    SSHClient::setCopyOptions({QStringLiteral("-l"), QStringLiteral("8000")});
    auto stopUploads = std::make_shared<RemoteCancellation>();
    std::vector<QCoro::Task<>> uploads;
    for (int index = 0; index < 8; ++index) {
        const QString target = scratch.filePath(QStringLiteral("beside %1.bin").arg(index));
        const QString temporary = scratch.filePath(QStringLiteral(".beside %1.part").arg(index));
        uploads.push_back(toItsEnd(client.upload(QUrl::fromLocalFile(local), target, temporary, stopUploads)));
    }
    // Every upload asked for its session, and the six the server's default
    // leaves long work beside the commands' share are copying.
    const QString copying = QRegularExpression::escape(local);
    for (int wait = 0; wait < 600 && ProcessWatch::scpProcesses(copying).size() < 6; ++wait)
        QCoro::waitFor(QCoro::sleepFor(std::chrono::milliseconds(100)));
    const int uploading = int(ProcessWatch::scpProcesses(copying).size());
    const double beside = timePaneListing();
    stopUploads->cancel();
    for (QCoro::Task<> &upload : uploads)
        QCoro::waitFor(std::move(upload));
    SSHClient::setCopyOptions({});

    QCoro::waitFor(client.disconnect());

    // The same on a server of three sessions: the connection learns that
    // while its uploads start, and the listing still finds a session.
    SSHPeer few;
    double fewIdle = 0;
    double fewBeside = 0;
    int fewUploading = 0;
    if (!few.start({QStringLiteral("MaxSessions 3")})) {
        std::fprintf(stderr, "bench_sftp: the OpenSSH server of three sessions did not start\n");
        SSHRuntime::stopOwnAgent();
        peer.stop();
        return 2;
    }
    {
        SSHClient fewClient(QStringLiteral("127.0.0.1"), few.port(), few.value("USER"), few.value("KEY"));
        if (!succeeds(fewClient.connect(few.value("KEY_PASSPHRASE"), {}))) {
            std::fprintf(stderr, "bench_sftp: %s\n", qPrintable(succeeds.failure));
            few.stop();
            SSHRuntime::stopOwnAgent();
            peer.stop();
            return 2;
        }
        const auto timeFewListing = [&] {
            return BenchSupport::secondsOf([&] {
                const QByteArray output = QCoro::waitFor(fewClient.runCommandBytes(paneListing));
                SFTPListing::parseFolder(tools, output, listed, false);
            });
        };
        fewIdle = timeFewListing();
        SSHClient::setCopyOptions({QStringLiteral("-l"), QStringLiteral("8000")});
        auto stopFew = std::make_shared<RemoteCancellation>();
        const QByteArray folderListing = SFTPTools::listingCommand(tools, SFTPTools::ChangeTimes::none, scratch.path());
        auto listThenUpload = [](SSHClient *on, QByteArray listing, QUrl url, QString target, QString temporary,
                                 std::shared_ptr<RemoteCancellation> stop) -> QCoro::Task<> {
            co_await on->runCommandBytes(listing);
            co_await on->upload(url, target, temporary, stop);
        };
        std::vector<QCoro::Task<>> fewUploads;
        for (int index = 0; index < 8; ++index) {
            const QString target = scratch.filePath(QStringLiteral("few %1.bin").arg(index));
            const QString temporary = scratch.filePath(QStringLiteral(".few %1.part").arg(index));
            fewUploads.push_back(
                toItsEnd(listThenUpload(&fewClient, folderListing, QUrl::fromLocalFile(local), target, temporary, stopFew)));
        }
        // Two copy, beside the one session kept for commands.
        for (int wait = 0; wait < 600 && ProcessWatch::scpProcesses(copying).size() < 2; ++wait)
            QCoro::waitFor(QCoro::sleepFor(std::chrono::milliseconds(100)));
        fewUploading = int(ProcessWatch::scpProcesses(copying).size());
        fewBeside = timeFewListing();
        stopFew->cancel();
        for (QCoro::Task<> &upload : fewUploads)
            QCoro::waitFor(std::move(upload));
        SSHClient::setCopyOptions({});
        QCoro::waitFor(fewClient.disconnect());
    }
    few.stop();
    SSHRuntime::stopOwnAgent();
    peer.stop();

    std::printf("sftp listing of %d entries: %.1f ms, ssh ls -la %.1f ms; of other owners' files: %.1f ms, ssh ls -la "
                "%.1f ms; 100 MiB up %.2f s (scp %.2f s, scp then mv %.2f s), down %.2f s (scp %.2f s) (medians of %d runs)\n",
                fileCount, ours * 1000, ls * 1000, oursOfOthers * 1000, lsOfOthers * 1000,
                BenchSupport::median(upload), BenchSupport::median(scpUpload), BenchSupport::median(scpThenMv),
                BenchSupport::median(download), BenchSupport::median(scpDownload), runs);
    BenchSupport::report("sftp_list_vs_ssh_ls", ours / ls, "<=", 1.2);
    if (ofOthers)
        BenchSupport::report("sftp_list_others_vs_ssh_ls", oursOfOthers / lsOfOthers, "<=", 1.0);
    else
        std::fprintf(stderr, "bench_sftp: the listing of other owners' files wasn't timed: only root can give files to "
                             "other owners\n");
    // An overwrite in place is faster than any replace that keeps the old
    // file until the new one is whole; the plain tools' replace is the fair match.
    BenchSupport::report("sftp_upload_vs_scp", BenchSupport::median(upload) / BenchSupport::median(scpUpload), "<=", 1.35);
    BenchSupport::report("sftp_upload_vs_scp_then_mv", BenchSupport::median(upload) / BenchSupport::median(scpThenMv),
                         "<=", 1.1);
    BenchSupport::report("sftp_download_vs_scp", BenchSupport::median(download) / BenchSupport::median(scpDownload), "<=",
                         1.1);
    std::printf("sftp listing of %d entries idle: %.1f ms; beside eight uploads (%d copying, the others waiting their "
                "turn): %.1f ms (one run each)\n",
                fileCount, idle * 1000, uploading, beside * 1000);
    BenchSupport::report("sftp_list_beside_8_uploads_vs_idle", beside / idle, "<=", 3.0);
    std::printf("on a server of three sessions, idle: %.1f ms; beside eight uploads started together (%d copying): "
                "%.1f ms (one run each)\n",
                fewIdle * 1000, fewUploading, fewBeside * 1000);
    BenchSupport::report("sftp_list_beside_8_uploads_maxsessions_3_vs_idle", fewBeside / fewIdle, "<=", 3.0);
    return 0;
}
