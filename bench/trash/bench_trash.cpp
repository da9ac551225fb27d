// A Delete of 100,000 files in one folder, with the folder-size caches full
// (the stored sizes at their limit, a list's sizes at theirs): how long the
// GUI thread goes at most without coming round to its events while the
// items go to the Trash, and how long the whole trash takes; the medians of
// several runs.
#include "BenchSupport.h"

#include "platform/AlertPresenter.h"
#include "platform/AppPaths.h"
#include "services/local/FolderSizeManager.h"
#include "services/local/FolderSizeStore.h"
#include "services/local/LocalFileService.h"
#include "services/pane/BrowserPaneState.h"

#include <QGuiApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QTimer>

#include <cstdio>

#include <fcntl.h>
#include <unistd.h>

namespace {

constexpr int itemCount = 100000;
constexpr int runs = 3;

// Confirms every question, as the user who pressed Delete does.
class Confirming final : public AlertPresenter
{
public:
    QCoro::Task<int> showAlert(AlertRequest, QObject *) override { co_return 0; }
    QCoro::Task<std::optional<QString>> askNewFolderName(QObject *, QString, QSet<QString>) override
    {
        co_return std::nullopt;
    }
};

void makeFiles(const QString &folder)
{
    QDir().mkpath(folder);
    const QByteArray base = QFile::encodeName(folder) + "/file-";
    for (int i = 0; i < itemCount; ++i) {
        const int fd = ::open((base + QByteArray::number(i)).constData(), O_WRONLY | O_CREAT | O_CLOEXEC, 0644);
        if (fd < 0)
            std::exit(2);
        ::close(fd);
    }
}

void fillSizeCaches(FolderSizeManager &manager, const QString &elsewhere)
{
    QHash<QString, CachedFolderSize> stored;
    for (qsizetype i = 0; i < FolderSizeStore::defaultLimit; ++i)
        stored.insert(elsewhere + QStringLiteral("/%1/sub").arg(i), CachedFolderSize{i, 0, 0});
    FolderSizeStore::shared().merge(stored);
    for (int i = 0; i < FolderSizeManager::maxSizeEntries; ++i)
        manager.setSize(i, elsewhere + QStringLiteral("/%1").arg(i));
}

} // namespace

int main(int argc, char **argv)
{
    const QString home = BenchSupport::isolateHome();
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QGuiApplication app(argc, argv);
    Confirming confirming;
    AlertPresenter::setCurrent(&confirming);

    std::vector<double> stalls, totals;
    for (int run = 0; run < runs; ++run) {
        QTemporaryDir scratch(BenchSupport::scratchParent() + QStringLiteral("/corvanthel-bench-trash-XXXXXX"));
        const QString folder = scratch.path() + QStringLiteral("/many");
        makeFiles(folder);
        FolderSizeManager manager;
        fillSizeCaches(manager, home + QStringLiteral("/elsewhere"));
        BrowserPaneState pane(PanePosition::single, new LocalFileService(folder), BrowseMode::local);
        QCoro::waitFor(pane.localFileService().loadDirectory());
        QSet<QString> everything;
        for (const FileItem &item : pane.localFileService().items())
            everything.insert(item.id);
        pane.setLocalSelection(everything);

        QElapsedTimer sinceTick;
        qint64 longest = 0;
        QTimer ticks;
        ticks.setTimerType(Qt::PreciseTimer);
        ticks.setInterval(1);
        QObject::connect(&ticks, &QTimer::timeout, [&] { longest = std::max(longest, sinceTick.restart()); });
        QElapsedTimer total;
        total.start();
        sinceTick.start();
        ticks.start();
        QCoro::waitFor(pane.deleteSelection(nullptr));
        ticks.stop();
        totals.push_back(double(total.elapsed()) / 1000);
        stalls.push_back(double(longest));

        FolderSizeStore::shared().removeAll();
        QDir(AppPaths::dataHome() + QStringLiteral("/Trash")).removeRecursively();
    }
    AlertPresenter::setCurrent(nullptr);
    // A frame or two at 60 Hz.
    BenchSupport::report("trash_100k_full_caches_longest_stall_ms", BenchSupport::median(stalls), "<=", 33);
    BenchSupport::report("trash_100k_full_caches_seconds", BenchSupport::median(totals), "<=", 10);
    return 0;
}
