// Lists a folder of 100,000 files with LocalFileService (entries, metadata and
// the sort) and with `find` and `ls -l` on the same folder, several times
// each, and prints the ratios of the median times.

#include "BenchSupport.h"
#include "services/local/LocalFileService.h"

#include <QCoreApplication>
#include <QCoroTask>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>

#include <algorithm>
#include <cstdio>

#include <fcntl.h>
#include <unistd.h>

namespace {

constexpr int fileCount = 100000;
constexpr int runs = 7;

bool makeFiles(const QString &folder)
{
    const QByteArray base = QFile::encodeName(folder);
    for (int i = 0; i < fileCount; ++i) {
        // Mixed names and sizes, as a real download or photo folder has.
        const QByteArray path = base + "/" + (i % 3 ? "Report " : "photo_") + QByteArray::number(i) + (i % 2 ? ".txt" : ".JPG");
        const int fd = ::open(path.constData(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
        if (fd < 0)
            return false;
        if (i % 7 == 0 && ::write(fd, "some bytes", 10) != 10) {
            ::close(fd);
            return false;
        }
        ::close(fd);
    }
    for (int i = 0; i < 100; ++i)
        QDir(folder).mkdir(QStringLiteral("Folder %1").arg(i));
    return true;
}

// Milliseconds from start to exit, with the output read and thrown away.
double timeProgram(const QString &program, const QStringList &arguments)
{
    QProcess process;
    process.setProcessChannelMode(QProcess::SeparateChannels);
    process.setStandardErrorFile(QProcess::nullDevice());
    QElapsedTimer timer;
    timer.start();
    process.start(program, arguments);
    process.waitForStarted();
    while (process.state() != QProcess::NotRunning) {
        process.waitForReadyRead(1000);
        process.readAllStandardOutput();
    }
    process.readAllStandardOutput();
    return timer.nsecsElapsed() / 1e6;
}

} // namespace

int main(int argc, char **argv)
{
    BenchSupport::isolateHome();
    QCoreApplication app(argc, argv);
    QTemporaryDir dir(BenchSupport::scratchParent() + QStringLiteral("/corvanthel-bench-listing-XXXXXX"));
    const QString folder = dir.path() + QStringLiteral("/many");
    if (!dir.isValid() || !QDir().mkpath(folder) || !makeFiles(folder)) {
        std::fprintf(stderr, "bench_listing: cannot create the test folder\n");
        return 1;
    }

    LocalFileService service(folder);
    QCoro::waitFor(service.loadDirectory());
    if (service.items().size() != fileCount + 100) {
        std::fprintf(stderr, "bench_listing: listed %lld entries\n", static_cast<long long>(service.items().size()));
        return 1;
    }

    std::vector<double> ours, find, ls;
    for (int run = 0; run < runs; ++run) {
        service.invalidateCache();
        ours.push_back(1000 * BenchSupport::secondsOf([&] { QCoro::waitFor(service.loadDirectory()); }));
        find.push_back(timeProgram(QStringLiteral("find"), {folder, QStringLiteral("-maxdepth"), QStringLiteral("1"),
                                                         QStringLiteral("-printf"), QStringLiteral("%y %s %T@ %f\\n")}));
        ls.push_back(timeProgram(QStringLiteral("ls"), {QStringLiteral("-l"), folder}));
    }

    std::printf("listing of %d entries: %.1f ms, find %.1f ms, ls -l %.1f ms (medians of %d runs)\n", fileCount + 100,
                BenchSupport::median(ours), BenchSupport::median(find), BenchSupport::median(ls), runs);
    BenchSupport::report("listing_vs_find", BenchSupport::median(ours) / BenchSupport::median(find), "<=", 1.0);
    BenchSupport::report("listing_vs_ls", BenchSupport::median(ours) / BenchSupport::median(ls), "<=", 0.5);
    return 0;
}
