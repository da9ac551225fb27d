// The size of a folder of 100,000 files in 10,000 folders, measured the way
// the size column does, against "du -sb" over the same tree. Our figure
// leaves hidden items out, so the check sums the same entries with find.
#include "BenchSupport.h"

#include "services/local/FileSizeCalculator.h"

#include <QCoreApplication>
#include <QFile>

#include <cstdio>

namespace {

constexpr int topFolders = 100;
constexpr int foldersEach = 100;
constexpr int filesEach = 10;
constexpr int runs = 5;

void writeFile(const QString &path, int size)
{
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly))
        std::exit(2);
    file.write(QByteArray(size, 'x'));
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
        // What a real home has too: hidden files and folders, and links.
        writeFile(topPath + QStringLiteral("/.hidden"), 500);
        QDir().mkpath(topPath + QStringLiteral("/.cache"));
        writeFile(topPath + QStringLiteral("/.cache/blob"), 900);
        QFile::link(QStringLiteral("folder0"), topPath + QStringLiteral("/link"));
    }
}

qint64 findSum(const QString &root)
{
    const QByteArray sizes = BenchSupport::runTool(
        QStringLiteral("find"), {root, QStringLiteral("-mindepth"), QStringLiteral("1"), QStringLiteral("-name"),
                                 QStringLiteral(".*"), QStringLiteral("-prune"), QStringLiteral("-o"), QStringLiteral("!"),
                                 QStringLiteral("-type"), QStringLiteral("d"), QStringLiteral("-printf"),
                                 QStringLiteral("%s\\n")});
    qint64 total = 0;
    for (const QByteArray &line : sizes.split('\n'))
        total += line.toLongLong();
    return total;
}

}

int main(int argc, char **argv)
{
    BenchSupport::isolateHome();
    QCoreApplication app(argc, argv);
    QTemporaryDir scratch(BenchSupport::scratchParent() + QStringLiteral("/bench_folder_size-XXXXXX"));
    const QString root = scratch.path();
    generate(root);

    const qint64 expected = findSum(root);
    const qint64 measured = FileSizeCalculator::directorySize(root);
    if (measured != expected) {
        std::fprintf(stderr, "bench folder_size_vs_du: measured %lld bytes, find says %lld\n",
                     static_cast<long long>(measured), static_cast<long long>(expected));
        return 1;
    }

    // One warm-up of each, so both read from the same warm caches.
    BenchSupport::runTool(QStringLiteral("du"), {QStringLiteral("-sb"), root});
    std::vector<double> ratios;
    for (int run = 0; run < runs; ++run) {
        const double du = BenchSupport::secondsOf(
            [&] { BenchSupport::runTool(QStringLiteral("du"), {QStringLiteral("-sb"), root}); });
        const double ours = BenchSupport::secondsOf([&] { FileSizeCalculator::directorySize(root); });
        ratios.push_back(ours / du);
    }
    BenchSupport::report("folder_size_vs_du", BenchSupport::median(ratios), "<=", 1.2);
    return 0;
}
