// Copying one 1 GiB file with byte progress, as a paste does, against "cp"
// of the same file into the same folder. The figure is our throughput over
// cp's: the ratio of cp's time to ours. Both copies must equal the source.
#include "BenchSupport.h"

#include "services/local/FileCopier.h"
#include "services/local/FileCopyPlan.h"

#include <QCoreApplication>
#include <QFile>
#include <QRandomGenerator>

#include <atomic>
#include <cstdio>

namespace {

// Writes a random source file, then in each run times cp and FileCopyPlan::execute one after the
// other, deleting each copy before the next one is made. The first run also compares both copies
// byte for byte; every run checks the size of ours and that progress was reported. One ratio per
// run is kept and the median is reported, while an incomplete or differing copy ends the program
// with 1.
constexpr qint64 fileSize = qint64(1) << 30;
constexpr int runs = 5;

void generate(const QString &path)
{
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly))
        std::exit(2);
    // Incompressible bytes, written for real (no holes).
    QByteArray block(8 * 1024 * 1024, Qt::Uninitialized);
    // The fixed seed gives the same bytes each time the program is started.
    QRandomGenerator random(42);
    random.fillRange(reinterpret_cast<quint32 *>(block.data()), block.size() / sizeof(quint32));
    // The one block is written 128 times (128 × 8 MiB = 1 GiB); the block size must divide
    // fileSize, or the file would end up larger than the size main checks for.
    for (qint64 written = 0; written < fileSize; written += block.size())
        file.write(block);
}

// Whether two files hold the same bytes.
bool sameBytes(const QString &one, const QString &other)
{
    QProcess cmp;
    cmp.setProcessChannelMode(QProcess::ForwardedChannels);
    cmp.start(QStringLiteral("cmp"), {QStringLiteral("-s"), one, other});
    // cmp exits with 0 only for equal files, so a cmp that fails to start or crashes counts as
    // different.
    return cmp.waitForFinished(-1) && cmp.exitStatus() == QProcess::NormalExit && cmp.exitCode() == 0;
}

}

int main(int argc, char **argv)
{
    BenchSupport::isolateHome();
    QCoreApplication app(argc, argv);
    QTemporaryDir scratch(BenchSupport::scratchParent() + QStringLiteral("/bench_copy-XXXXXX"));
    const QString source = scratch.path() + QStringLiteral("/source.bin");
    const QString byCp = scratch.path() + QStringLiteral("/by-cp.bin");
    const QString byUs = scratch.path() + QStringLiteral("/by-corvanthel.bin");
    generate(source);
    // Made once, outside the timed part, and used again by every run.
    const FileCopyPlan plan = FileCopyPlan::make(source);

    std::vector<double> ratios;
    std::atomic<qint64> lastReport = 0;
    std::atomic<int> reports = 0;
    for (int run = 0; run < runs; ++run) {
        BenchSupport::settleDisk();
        const double cp = BenchSupport::secondsOf([&] { BenchSupport::runTool(QStringLiteral("cp"), {source, byCp}); });
        // Short-circuits after run 0, so cmp reads the gigabyte only once for cp.
        const bool cpSame = run > 0 || sameBytes(source, byCp);
        QFile::remove(byCp);
        BenchSupport::settleDisk();
        reports = 0;
        const double ours = BenchSupport::secondsOf([&] {
            FileCopyPlan::execute(plan, source, byUs, [&](qint64 bytes) {
                lastReport = bytes;
                ++reports;
            });
        });
        if (QFileInfo(byUs).size() != fileSize || reports.load() < 1) {
            std::fprintf(stderr, "bench copy_vs_cp: the copy is incomplete\n");
            return 1;
        }
        if (run == 0) {
            const bool oursSame = sameBytes(source, byUs);
            std::printf("bench copy_checksum: cmp ours=%s cp=%s (%s)\n", oursSame ? "same" : "different",
                        cpSame ? "same" : "different", oursSame && cpSame ? "equal" : "differ");
            if (!oursSame || !cpSame)
                return 1;
        }
        FileCopier::removeTree(byUs);
        // Above 1 means ours was faster: cp at 2.0 s against ours at 2.5 s gives 0.8, just on the
        // bound.
        ratios.push_back(cp / ours);
    }
    BenchSupport::report("copy_vs_cp", BenchSupport::median(ratios), ">=", 0.8);
    return 0;
}
