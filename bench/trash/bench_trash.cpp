// A Delete of 100,000 files in one folder, shown in a pane's list (its
// table sorted by name, every row selected), with the folder-size caches
// full (the stored sizes at their limit, the list's sizes at theirs): how
// long the GUI thread goes at most without coming round to its events
// while the items go to the Trash, and how long the whole trash takes; the
// medians of several runs. CORVANTHEL_BENCH_TRASH_ITEMS sets another count
// (for a quick look or a profile).
#include "BenchSupport.h"

#include "platform/AlertPresenter.h"
#include "platform/AppPaths.h"
#include "services/local/FolderSizeManager.h"
#include "services/local/FolderSizeStore.h"
#include "services/local/LocalFileService.h"
#include "services/pane/BrowserPaneState.h"
#include "views/local/FileListView.h"
#include "views/local/FileTableModel.h"
#include "views/local/FileTableView.h"
#include "views/window/LocalFileListHost.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QFile>

#include <cstdio>

#include <fcntl.h>
#include <unistd.h>

namespace {

constexpr int runs = 3;

int itemCount()
{
    bool ok = false;
    const int count = qEnvironmentVariableIntValue("CORVANTHEL_BENCH_TRASH_ITEMS", &ok);
    return ok && count > 0 ? count : 100000;
}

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

void makeFiles(const QString &folder, int count)
{
    QDir().mkpath(folder);
    const QByteArray base = QFile::encodeName(folder) + "/file-";
    for (int i = 0; i < count; ++i) {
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
    QApplication app(argc, argv);
    Confirming confirming;
    AlertPresenter::setCurrent(&confirming);
    const int count = itemCount();

    std::vector<double> stalls, totals;
    for (int run = 0; run < runs; ++run) {
        QTemporaryDir scratch(BenchSupport::scratchParent() + QStringLiteral("/corvanthel-bench-trash-XXXXXX"));
        const QString folder = scratch.path() + QStringLiteral("/many");
        makeFiles(folder, count);
        LocalFileListHost window(folder);
        window.resize(1000, 700);
        window.show();
        BrowserPaneState &pane = *window.pane();
        QCoro::waitFor(pane.localFileService().loadDirectory());
        fillSizeCaches(*window.list()->sizeManager(), home + QStringLiteral("/elsewhere"));
        QSet<QString> everything;
        for (const FileItem &item : pane.localFileService().items())
            everything.insert(item.id);
        pane.setLocalSelection(everything);
        if (window.list()->table()->tableModel()->rowCount() != count)
            std::exit(2);
        QCoreApplication::processEvents();

        QElapsedTimer total;
        total.start();
        const qint64 longest = BenchSupport::longestStall([&] { QCoro::waitFor(pane.deleteSelection(nullptr)); });
        totals.push_back(double(total.elapsed()) / 1000);
        stalls.push_back(double(longest));
        if (window.list()->table()->tableModel()->rowCount() != 0)
            std::exit(2);

        FolderSizeStore::shared().removeAll();
        QDir(AppPaths::dataHome() + QStringLiteral("/Trash")).removeRecursively();
    }
    AlertPresenter::setCurrent(nullptr);
    // A frame or two at 60 Hz.
    BenchSupport::report("trash_100k_shown_full_caches_longest_stall_ms", BenchSupport::median(stalls), "<=", 33);
    BenchSupport::report("trash_100k_shown_full_caches_seconds", BenchSupport::median(totals), "<=", 10);
    return 0;
}
