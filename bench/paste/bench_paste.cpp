// Pasting a folder of 20,000 small files through the whole paste engine
// (planning, copying, progress toast, folder sizes) against "cp -r" of the
// same folder. The figure is our files per second over cp's.
#include "BenchSupport.h"

#include "services/local/FileCopier.h"
#include "services/transfers/ClipboardService.h"

#include <QFile>
#include <QGuiApplication>
#include <QUrl>

#include <qcoro/qcorotask.h>

#include <cstdio>

namespace {

constexpr int folders = 200;
constexpr int filesEach = 100;
constexpr int runs = 5;

void generate(const QString &root)
{
    for (int folder = 0; folder < folders; ++folder) {
        const QString path = root + QStringLiteral("/folder%1").arg(folder);
        QDir().mkpath(path);
        for (int file = 0; file < filesEach; ++file) {
            QFile out(path + QStringLiteral("/note%1.txt").arg(file));
            if (!out.open(QIODevice::WriteOnly))
                std::exit(2);
            out.write(QByteArray(100 + (folder * 31 + file * 97) % 8000, 'p'));
        }
    }
}

int countFiles(const QString &root)
{
    int count = 0;
    for (const QString &folder : QDir(root).entryList(QDir::Dirs | QDir::NoDotAndDotDot))
        count += QDir(root + QLatin1Char('/') + folder).entryList(QDir::Files).size();
    return count;
}

}

int main(int argc, char **argv)
{
    BenchSupport::isolateHome();
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QGuiApplication app(argc, argv);
    QTemporaryDir scratch(BenchSupport::scratchParent() + QStringLiteral("/bench_paste-XXXXXX"));
    const QString source = scratch.path() + QStringLiteral("/notes");
    const QString byCp = scratch.path() + QStringLiteral("/by-cp");
    const QString byUs = scratch.path() + QStringLiteral("/by-corvanthel");
    generate(source);
    QDir().mkpath(byUs);

    std::vector<double> ratios;
    for (int run = 0; run < runs; ++run) {
        BenchSupport::settleDisk();
        const double cp = BenchSupport::secondsOf(
            [&] { BenchSupport::runTool(QStringLiteral("cp"), {QStringLiteral("-r"), source, byCp}); });
        FileCopier::removeTree(byCp);
        BenchSupport::settleDisk();
        QStringList pasted;
        const double ours = BenchSupport::secondsOf([&] {
            pasted = QCoro::waitFor(
                ClipboardService::paste({QUrl::fromLocalFile(source)}, QUrl::fromLocalFile(byUs), false));
        });
        if (pasted != QStringList{QStringLiteral("notes")} || countFiles(byUs + QStringLiteral("/notes")) != folders * filesEach) {
            std::fprintf(stderr, "bench paste_small_vs_cp: the paste is incomplete\n");
            return 1;
        }
        FileCopier::removeTree(byUs + QStringLiteral("/notes"));
        ratios.push_back(cp / ours);
    }
    BenchSupport::report("paste_small_vs_cp", BenchSupport::median(ratios), ">=", 0.8);
    return 0;
}
