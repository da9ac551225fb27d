// The size of a folder of 135,000 files in 15,000 folders, measured the way
// the size column does, against "du -sb" and gdu over the same tree, side by
// side; and the same measurement with two reader threads against one, in
// children limited to that many threads, as on a small machine.
//
// Our figure leaves hidden items and the folders' own sizes out and counts a
// file with several names once. The reference figures are brought to the
// same rules: du leaves hidden items out itself, and the folders' sizes (and
// for gdu, which only leaves hidden folders out, the hidden files) are
// summed with find and taken off.
#include "BenchSupport.h"

#include "services/local/FileSizeCalculator.h"

#include <QCoreApplication>
#include <QFile>
#include <QFileInfo>
#include <QStandardPaths>

#include <cstdio>

#include <fcntl.h>
#include <unistd.h>

namespace {

constexpr int topFolders = 150;
constexpr int foldersEach = 100;
constexpr int filesEach = 9;
constexpr int runs = 5;
constexpr int threadRuns = 7;

void writeFile(const QString &path, int size)
{
    static const QByteArray content(4096, 'x');
    const int fd = ::open(QFile::encodeName(path).constData(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (fd < 0 || ::write(fd, content.constData(), size_t(size)) != size)
        std::exit(2);
    ::close(fd);
}

void generate(const QString &root)
{
    for (int top = 0; top < topFolders; ++top) {
        const QString topPath = root + QStringLiteral("/top%1").arg(top);
        for (int sub = 0; sub < foldersEach; ++sub) {
            const QString folder = topPath + QStringLiteral("/folder%1").arg(sub);
            QDir().mkpath(folder);
            for (int file = 0; file < filesEach; ++file)
                writeFile(folder + QStringLiteral("/file%1.dat").arg(file), (top * 7 + sub * 13 + file * 101) % 4096);
        }
        // What a real home has too: hidden files and folders, links, and
        // files with a second name elsewhere in the tree.
        writeFile(topPath + QStringLiteral("/.hidden"), 500);
        QDir().mkpath(topPath + QStringLiteral("/.cache"));
        writeFile(topPath + QStringLiteral("/.cache/blob"), 900);
        QFile::link(QStringLiteral("folder0"), topPath + QStringLiteral("/link"));
        ::link(QFile::encodeName(topPath + QStringLiteral("/folder0/file1.dat")).constData(),
               QFile::encodeName(topPath + QStringLiteral("/folder%1/second.dat").arg(top % foldersEach)).constData());
    }
}

qint64 sumOfLines(const QByteArray &lines)
{
    qint64 total = 0;
    for (const QByteArray &line : lines.split('\n'))
        total += line.toLongLong();
    return total;
}

// The sizes find prints for the entries below root that pass the test, hidden folders left out.
qint64 findSum(const QString &root, const QStringList &test)
{
    return sumOfLines(BenchSupport::runTool(
        QStringLiteral("find"), QStringList{root, QStringLiteral("-name"), QStringLiteral(".*"), QStringLiteral("-type"),
                                            QStringLiteral("d"), QStringLiteral("-prune"), QStringLiteral("-o")}
                                    + test + QStringList{QStringLiteral("-printf"), QStringLiteral("%s\\n")}));
}

QStringList duArguments(const QString &root)
{
    return {QStringLiteral("-sb"), root};
}

QStringList gduArguments(const QString &root, bool leaveHiddenFoldersOut = false)
{
    QStringList arguments{QStringLiteral("-n"), QStringLiteral("-p"), QStringLiteral("-s"), QStringLiteral("-a"),
                          QStringLiteral("--no-prefix")};
    if (leaveHiddenFoldersOut)
        arguments.append(QStringLiteral("-H"));
    arguments.append(root);
    return arguments;
}

qint64 firstNumber(const QByteArray &output)
{
    return output.simplified().split(' ').value(0).toLongLong();
}

// The child's side: measures root `count` times with the thread limit it was started with.
int measureOnly(const QString &root, int count)
{
    std::vector<double> times;
    qint64 total = 0;
    FileSizeCalculator::directorySize(root); // warm-up
    for (int run = 0; run < count; ++run)
        times.push_back(BenchSupport::secondsOf([&] { total = FileSizeCalculator::directorySize(root); }));
    std::printf("%.9f %lld\n", BenchSupport::median(times), static_cast<long long>(total));
    return 0;
}

struct ChildResult
{
    double seconds = 0;
    qint64 total = 0;
};

ChildResult measureInChild(const QString &root, int threads)
{
    const QList<QByteArray> fields =
        BenchSupport::runSelfWithThreads(threads, {QStringLiteral("--measure"), root, QString::number(3)})
            .simplified()
            .split(' ');
    return ChildResult{fields.value(0).toDouble(), fields.value(1).toLongLong()};
}

}

int main(int argc, char **argv)
{
    BenchSupport::isolateHome();
    QCoreApplication app(argc, argv);
    if (app.arguments().size() == 4 && app.arguments().at(1) == QLatin1String("--measure"))
        return measureOnly(app.arguments().at(2), app.arguments().at(3).toInt());

    QTemporaryDir scratch(BenchSupport::scratchParent() + QStringLiteral("/bench_folder_size-XXXXXX"));
    const QString root = scratch.path();
    generate(root);

    // The checksum: every figure under our rules.
    const qint64 folderBytes = findSum(root, {QStringLiteral("-type"), QStringLiteral("d")});
    const qint64 hiddenFileBytes = findSum(root, {QStringLiteral("-name"), QStringLiteral(".*"), QStringLiteral("!"),
                                                  QStringLiteral("-type"), QStringLiteral("d")});
    const qint64 ours = FileSizeCalculator::directorySize(root);
    // du matches "--exclude" against the whole path: run it beside the tree,
    // so no dot in the scratch folder's own path leaves everything out.
    QProcess du;
    du.setWorkingDirectory(QFileInfo(root).path());
    du.start(QStringLiteral("du"), {QStringLiteral("-sb"), QStringLiteral("--exclude=.*"), QFileInfo(root).fileName()});
    du.waitForFinished(-1);
    const qint64 byDu = firstNumber(du.readAllStandardOutput()) - folderBytes;
    const bool haveGdu = !QStandardPaths::findExecutable(QStringLiteral("gdu")).isEmpty();
    const qint64 byGdu = haveGdu ? firstNumber(BenchSupport::runTool(QStringLiteral("gdu"), gduArguments(root, true)))
                                       - folderBytes - hiddenFileBytes
                                 : 0;
    const bool equal = ours == byDu && (!haveGdu || ours == byGdu);
    if (haveGdu)
        std::printf("bench folder_size_checksum: ours=%lld du=%lld gdu=%lld (%s)\n", static_cast<long long>(ours),
                    static_cast<long long>(byDu), static_cast<long long>(byGdu), equal ? "equal" : "DIFFERENT");
    else
        std::printf("bench folder_size_checksum: ours=%lld du=%lld (%s)\n", static_cast<long long>(ours),
                    static_cast<long long>(byDu), equal ? "equal" : "DIFFERENT");
    std::fflush(stdout);
    if (!equal)
        return 1;

    // One warm-up of each, so all read from the same warm caches.
    BenchSupport::runTool(QStringLiteral("du"), duArguments(root));
    if (haveGdu)
        BenchSupport::runTool(QStringLiteral("gdu"), gduArguments(root));
    std::vector<double> ourTimes;
    std::vector<double> duTimes;
    std::vector<double> gduTimes;
    std::vector<double> ourTimesBesideGdu;
    for (int run = 0; run < runs; ++run) {
        BenchSupport::timeSideBySide(
            run, ourTimes, [&] { FileSizeCalculator::directorySize(root); }, duTimes,
            [&] { BenchSupport::runTool(QStringLiteral("du"), duArguments(root)); });
        if (haveGdu)
            BenchSupport::timeSideBySide(
                run, ourTimesBesideGdu, [&] { FileSizeCalculator::directorySize(root); }, gduTimes,
                [&] { BenchSupport::runTool(QStringLiteral("gdu"), gduArguments(root)); });
    }
    BenchSupport::report("folder_size_vs_du", BenchSupport::median(ourTimes) / BenchSupport::median(duTimes), "<=",
                         0.45);
    if (haveGdu)
        BenchSupport::report("folder_size_vs_gdu",
                             BenchSupport::median(ourTimesBesideGdu) / BenchSupport::median(gduTimes), "<=", 1.0);
    else
        std::printf("bench folder_size_vs_gdu: skipped (gdu is not installed; scripts/bootstrap --bench installs it)\n");

    // Two threads against one, each in a child of its own, taking turns.
    std::vector<double> one;
    std::vector<double> two;
    for (int run = 0; run < threadRuns; ++run) {
        const int order[2] = {run % 2 ? 2 : 1, run % 2 ? 1 : 2};
        for (const int threads : order) {
            const ChildResult measured = measureInChild(root, threads);
            if (measured.total != ours) {
                std::fprintf(stderr, "bench folder_size: %d threads measured %lld bytes, %lld expected\n", threads,
                             static_cast<long long>(measured.total), static_cast<long long>(ours));
                return 1;
            }
            (threads == 1 ? one : two).push_back(measured.seconds);
        }
    }
    BenchSupport::report("folder_size_2_threads_vs_1", BenchSupport::median(two) / BenchSupport::median(one), "<=",
                         1.0);
    return 0;
}
