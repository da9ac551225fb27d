// Lists a folder of 100,000 files with LocalFileService (entries, metadata and
// the sort) and with `find` and `ls -l` on the same folder, several times
// each, and prints the ratios of the median times.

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

double median(QList<double> values)
{
    std::sort(values.begin(), values.end());
    return values.at(values.size() / 2);
}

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
    QCoreApplication app(argc, argv);
    QTemporaryDir dir;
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

    QList<double> ours, find, ls;
    for (int run = 0; run < runs; ++run) {
        service.invalidateCache();
        QElapsedTimer timer;
        timer.start();
        QCoro::waitFor(service.loadDirectory());
        ours.append(timer.nsecsElapsed() / 1e6);
        find.append(timeProgram(QStringLiteral("find"), {folder, QStringLiteral("-maxdepth"), QStringLiteral("1"),
                                                         QStringLiteral("-printf"), QStringLiteral("%y %s %T@ %f\\n")}));
        ls.append(timeProgram(QStringLiteral("ls"), {QStringLiteral("-l"), folder}));
    }

    std::printf("listing of %d entries: %.1f ms, find %.1f ms, ls -l %.1f ms (medians of %d runs)\n", fileCount + 100,
                median(ours), median(find), median(ls), runs);
    std::printf("bench listing_vs_find: %.2f (goal <= 1.0)\n", median(ours) / median(find));
    std::printf("bench listing_vs_ls: %.2f (goal <= 0.5)\n", median(ours) / median(ls));
    return 0;
}
