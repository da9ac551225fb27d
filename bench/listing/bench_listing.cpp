// Lists a folder of 100,000 files with LocalFileService (entries, metadata and
// the sort) and with `find` and `ls -l` on the same folder, several times
// each, and prints the ratios of the median times. The listing's names must
// be find's; and the listing with two worker threads must not be slower than
// with one, which is timed in child processes of this program.

#include "BenchSupport.h"
#include "services/local/LocalFileService.h"

#include <QCoreApplication>
#include <QCoroTask>
#include <QCryptographicHash>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>

#include <algorithm>
#include <cstdio>
#include <cstring>

#include <fcntl.h>
#include <unistd.h>

namespace {

constexpr int fileCount = 100000;
constexpr int runs = 7;
constexpr int threadRounds = 3;
const char *const timeOnlyOption = "--time-listing";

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

// The median of several fresh listings of folder, in milliseconds.
double timeListings(LocalFileService &service)
{
    std::vector<double> times;
    for (int run = 0; run < runs; ++run) {
        service.invalidateCache();
        times.push_back(1000 * BenchSupport::secondsOf([&] { QCoro::waitFor(service.loadDirectory()); }));
    }
    return BenchSupport::median(times);
}

// The count of names and a digest of them in byte order: equal lists give equal lines.
QByteArray namesSummary(QList<QByteArray> names)
{
    std::sort(names.begin(), names.end());
    QCryptographicHash hash(QCryptographicHash::Sha256);
    for (const QByteArray &name : names) {
        hash.addData(name);
        hash.addData(QByteArrayView("\n"));
    }
    return QByteArray::number(names.size()) + " names, sha256 " + hash.result().toHex().left(16);
}

// A child run of this program with the given worker threads: the median listing time.
double timeWithThreads(const QString &folder, int threads)
{
    return BenchSupport::runSelfWithThreads(threads, {QString::fromLatin1(timeOnlyOption), folder}).trimmed().toDouble();
}

} // namespace

int main(int argc, char **argv)
{
    if (argc == 3 && std::strcmp(argv[1], timeOnlyOption) == 0) {
        QCoreApplication app(argc, argv);
        LocalFileService service(QFile::decodeName(argv[2]));
        QCoro::waitFor(service.loadDirectory());
        std::printf("%f\n", timeListings(service));
        return 0;
    }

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
    QList<QByteArray> ourNames;
    for (const FileItem &item : service.items())
        ourNames.append(NativePath::encode(item.name));
    const QList<QByteArray> findNames = BenchSupport::runTool(
        QStringLiteral("find"), {folder, QStringLiteral("-mindepth"), QStringLiteral("1"), QStringLiteral("-maxdepth"),
                                 QStringLiteral("1"), QStringLiteral("-printf"), QStringLiteral("%f\\n")})
                                            .split('\n');
    const QByteArray ours = namesSummary(ourNames);
    const QByteArray theirs = namesSummary(QList<QByteArray>(findNames.cbegin(), findNames.cend() - 1));
    std::printf("bench listing_checksum: ours=%s find=%s (%s)\n", ours.constData(), theirs.constData(),
                ours == theirs ? "equal" : "DIFFERENT");
    if (ours != theirs)
        return 1;

    std::vector<double> ourTimes, find, ls;
    for (int run = 0; run < runs; ++run) {
        const auto listing = [&] {
            service.invalidateCache();
            QCoro::waitFor(service.loadDirectory());
        };
        BenchSupport::timeSideBySide(run, ourTimes, listing, find, [&] {
            BenchSupport::timeProgram(QStringLiteral("find"), {folder, QStringLiteral("-maxdepth"), QStringLiteral("1"),
                                                 QStringLiteral("-printf"), QStringLiteral("%y %s %T@ %f\\n")});
        });
        ls.push_back(BenchSupport::timeProgram(QStringLiteral("ls"), {QStringLiteral("-l"), folder}) / 1000);
    }

    // One thread, then two, then the other way round: neither side always goes first.
    std::vector<double> twoVersusOne;
    for (int round = 0; round < threadRounds; ++round) {
        const double one = round % 2 ? 0 : timeWithThreads(folder, 1);
        const double two = timeWithThreads(folder, 2);
        twoVersusOne.push_back(two / (round % 2 ? timeWithThreads(folder, 1) : one));
    }

    const double ourMedian = 1000 * BenchSupport::median(ourTimes);
    const double findMedian = 1000 * BenchSupport::median(find);
    const double lsMedian = 1000 * BenchSupport::median(ls);
    std::printf("listing of %d entries: %.1f ms, find %.1f ms, ls -l %.1f ms (medians of %d runs)\n", fileCount + 100,
                ourMedian, findMedian, lsMedian, runs);
    BenchSupport::report("listing_vs_find", ourMedian / findMedian, "<=", 0.35);
    BenchSupport::report("listing_vs_ls", ourMedian / lsMedian, "<=", 0.5);
    BenchSupport::report("listing_2_threads_vs_1", BenchSupport::median(twoVersusOne), "<=", 1.0);
    return 0;
}
