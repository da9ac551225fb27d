// A Delete of 100,000 files in one folder in the program's own window: the
// folder shown in a pane's list (its table sorted by name), the folder-size
// caches full (the stored sizes at their limit, the list's sizes at theirs),
// every row selected with Select All's keys, and a moment later the pane's
// Delete command confirmed. How long the window goes at most without coming
// round to its events from Select All until the folder is listed again (and
// a moment more), and how long from the Delete until the last row left; the
// medians of several runs. CORVANTHEL_BENCH_TRASH_ITEMS sets another count
// (for a quick look or a profile). Run it on a window system too
// (scripts/peers/x-display) and beside a busy machine, as users do.
#include "BenchSupport.h"
#include "BenchWindow.h"

#include "platform/AppPaths.h"
#include "services/local/FolderSizeManager.h"
#include "services/local/FolderSizeStore.h"
#include "services/local/LocalFileService.h"
#include "services/pane/BrowserPaneState.h"
#include "views/local/FileListView.h"
#include "views/local/FileTableModel.h"
#include "views/local/FileTableView.h"
#include "views/pane/PaneActions.h"
#include "views/window/LocalFileListHost.h"

#include <QAction>
#include <QApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QKeyEvent>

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
    const QString home = BenchWindow::isolate();
    QApplication app(argc, argv);
    BenchWindow::Program program;
    const int count = itemCount();
    FileBrowserPane *pane = program.pane(PanePosition::left);

    std::vector<double> stalls, totals;
    for (int run = 0; run < runs; ++run) {
        QTemporaryDir scratch(BenchSupport::scratchParent() + QStringLiteral("/corvanthel-bench-trash-XXXXXX"));
        const QString folder = scratch.path() + QStringLiteral("/many");
        makeFiles(folder, count);
        program.showLocal(PanePosition::left, folder);
        FileTableView *table = pane->localContent()->list()->table();
        BenchWindow::waitUntil([&] { return table->tableModel()->rowCount() == count; }, "the folder's rows");
        fillSizeCaches(*pane->localContent()->list()->sizeManager(), home + QStringLiteral("/elsewhere"));
        table->setFocus();
        BenchWindow::runFor(200);

        QElapsedTimer total;
        const qint64 longest = BenchSupport::longestStall([&] {
            // Select All with its keys, then the pane's Delete.
            QKeyEvent selectAll(QEvent::KeyPress, Qt::Key_A, Qt::ControlModifier);
            QCoreApplication::sendEvent(table, &selectAll);
            BenchWindow::waitUntil([&] { return program.state(PanePosition::left)->localSelection().size() == count; },
                                   "every row selected");
            BenchWindow::runFor(200);
            total.start();
            pane->actions()->deleteAction()->trigger();
            BenchWindow::waitUntil([&] { return table->tableModel()->rowCount() == 0; }, "every row gone");
            totals.push_back(double(total.elapsed()) / 1000);
            BenchWindow::waitUntil([&] { return !program.state(PanePosition::left)->localFileService().isLoading(); },
                                   "the folder listed again");
            BenchWindow::runFor(500);
        });
        stalls.push_back(double(longest));

        program.showLocal(PanePosition::left, home);
        FolderSizeStore::shared().removeAll();
        QDir(AppPaths::dataHome() + QStringLiteral("/Trash")).removeRecursively();
    }
    // A few frames at 60 Hz: the window answers while the rows are selected and go.
    BenchSupport::report("trash_100k_select_all_and_delete_longest_stall_ms", BenchSupport::median(stalls), "<=", 100);
    BenchSupport::report("trash_100k_shown_full_caches_seconds", BenchSupport::median(totals), "<=", 10);
    // The window's own quit flushes caches nobody reads again.
    std::_Exit(0);
}
