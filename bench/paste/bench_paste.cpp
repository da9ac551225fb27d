// Pasting a folder of 20,000 small files in 200 folders through the whole
// paste engine (planning, copying, progress toast, folder sizes) against
// "cp -r" of the same folder. The figure is our files per second over
// cp's. Both copies must equal the source ("diff -r"). A second figure
// pastes in child processes whose worker pool is capped at 2 and at 1
// thread: the parallel copy on a 2-core machine must not be slower than
// the sequential one.
#include "BenchSupport.h"

#include "platform/PathText.h"
#include "services/local/FileCopier.h"
#include "services/transfers/ClipboardService.h"

#include <QFile>
#include <QGuiApplication>
#include <QProcessEnvironment>
#include <QUrl>

#include <qcoro/qcorotask.h>

#include <cstdio>
#include <cstring>

namespace {

constexpr int folders = 200;
constexpr int filesEach = 100;
constexpr int runs = 5;
constexpr int threadRuns = 3;
constexpr const char *pasteOnce = "--paste-once";

void generate(const QString &root, int folderCount, int filesPerFolder)
{
    for (int folder = 0; folder < folderCount; ++folder) {
        const QString path = root + QStringLiteral("/folder%1").arg(folder);
        QDir().mkpath(path);
        for (int file = 0; file < filesPerFolder; ++file) {
            QFile out(path + QStringLiteral("/note%1.txt").arg(file));
            if (!out.open(QIODevice::WriteOnly))
                std::exit(2);
            out.write(QByteArray(100 + (folder * 31 + file * 97) % 8000, char('a' + (folder + file) % 26)));
        }
    }
}

// Pastes source into the folder and answers the seconds it took; exits on an incomplete paste.
double timedPaste(const QString &source, const QString &into)
{
    QStringList pasted;
    const double seconds = BenchSupport::secondsOf([&] {
        pasted = QCoro::waitFor(ClipboardService::paste({QUrl::fromLocalFile(source)}, QUrl::fromLocalFile(into), false));
    });
    if (pasted != QStringList{PathText::lastComponent(source)}) {
        std::fprintf(stderr, "bench paste_small_vs_cp: the paste is incomplete\n");
        std::exit(1);
    }
    return seconds;
}

// Whether two trees hold the same names and bytes.
bool sameTree(const QString &one, const QString &other)
{
    QProcess diff;
    diff.setProcessChannelMode(QProcess::ForwardedChannels);
    diff.start(QStringLiteral("diff"), {QStringLiteral("-r"), QStringLiteral("-q"), one, other});
    return diff.waitForFinished(-1) && diff.exitStatus() == QProcess::NormalExit && diff.exitCode() == 0;
}

// The child's side of the thread comparison: one paste, after one small
// paste that warms up what a first paste sets up, timed alone.
int pasteOnceInChild(const QString &source, const QString &into)
{
    QTemporaryDir warm(into + QStringLiteral("/warm-XXXXXX"));
    generate(warm.path() + QStringLiteral("/tiny"), 2, 4);
    QDir().mkpath(warm.path() + QStringLiteral("/into"));
    timedPaste(warm.path() + QStringLiteral("/tiny"), warm.path() + QStringLiteral("/into"));
    std::printf("%.6f\n", timedPaste(source, into));
    return 0;
}

// One paste in a child process whose worker pool is capped at threads.
double pasteInChild(int threads, const QString &source, const QString &into)
{
    bool parsed = false;
    const double seconds =
        BenchSupport::runSelfWithThreads(threads, {QLatin1String(pasteOnce), source, into}).trimmed().toDouble(&parsed);
    if (!parsed) {
        std::fprintf(stderr, "bench paste_2_threads_vs_1: the paste with %d thread(s) failed\n", threads);
        std::exit(1);
    }
    return seconds;
}

}

int main(int argc, char **argv)
{
    BenchSupport::isolateHome();
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QGuiApplication app(argc, argv);
    if (argc == 4 && std::strcmp(argv[1], pasteOnce) == 0)
        return pasteOnceInChild(QString::fromLocal8Bit(argv[2]), QString::fromLocal8Bit(argv[3]));

    QTemporaryDir scratch(BenchSupport::scratchParent() + QStringLiteral("/bench_paste-XXXXXX"));
    const QString source = scratch.path() + QStringLiteral("/notes");
    const QString byCp = scratch.path() + QStringLiteral("/by-cp");
    const QString byUs = scratch.path() + QStringLiteral("/by-corvanthel");
    const QString pasted = byUs + QStringLiteral("/notes");
    generate(source, folders, filesEach);
    QDir().mkpath(byUs);

    std::vector<double> ourTimes;
    std::vector<double> cpTimes;
    for (int run = 0; run < runs; ++run) {
        BenchSupport::timeSideBySide(
            run, ourTimes, [&] { timedPaste(source, byUs); }, cpTimes,
            [&] { BenchSupport::runTool(QStringLiteral("cp"), {QStringLiteral("-r"), source, byCp}); });
        const bool oursSame = sameTree(source, pasted);
        const bool cpSame = sameTree(source, byCp);
        if (!oursSame || !cpSame) {
            std::printf("bench paste_small_checksum: ours=%s cp=%s (differ)\n", oursSame ? "same" : "different",
                        cpSame ? "same" : "different");
            return 1;
        }
        FileCopier::removeTree(byCp);
        FileCopier::removeTree(pasted);
    }
    std::vector<double> ratios;
    for (std::size_t i = 0; i < ourTimes.size(); ++i)
        ratios.push_back(cpTimes[i] / ourTimes[i]);
    std::printf("bench paste_small_checksum: diff -r ours=same cp=same (equal)\n");
    BenchSupport::report("paste_small_vs_cp", BenchSupport::median(ratios), ">=", 1.5);

    std::vector<double> threadRatios;
    for (int run = 0; run < threadRuns; ++run) {
        double two = 0;
        double one = 0;
        for (const int threads : run % 2 ? std::vector<int>{1, 2} : std::vector<int>{2, 1}) {
            BenchSupport::settleDisk();
            (threads == 2 ? two : one) = pasteInChild(threads, source, byUs);
            if (!sameTree(source, pasted)) {
                std::printf("bench paste_small_checksum: %d thread(s) ours=different (differ)\n", threads);
                return 1;
            }
            FileCopier::removeTree(pasted);
        }
        threadRatios.push_back(two / one);
    }
    BenchSupport::report("paste_2_threads_vs_1", BenchSupport::median(threadRatios), "<=", 1.0);
    return 0;
}
