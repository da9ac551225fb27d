// Pasting a folder of 20,000 small files in 200 folders through the whole
// paste engine (planning, copying, progress toast, folder sizes) against
// "cp -r" of the same folder. The figure is our files per second over
// cp's. Both copies must equal the source ("diff -r"). A second figure
// pastes in child processes whose worker pool is capped at 2 and at 1
// thread: the parallel copy on a 2-core machine must not be slower than
// the sequential one. A third pastes 500 separate small files over the
// same 500 (each replace recorded for a kill, the record in the home's
// state folder) against the same paste into an empty folder: the record
// is paid once per paste, not once per file. A fourth pastes 20,000 files
// onto their own names in the program's own window: copied in one pane,
// pasted in the other, its question answered Replace. How long the window
// goes at most without coming round to its events, from Paste through the
// question and the answer until the pasted rows are listed and selected
// (and a moment more); CORVANTHEL_BENCH_PASTE_ITEMS sets another count.
// --stall-only runs that one alone. A fifth puts another program's copy of
// 100,000 file paths on the clipboard and clicks ten rows of a pane: how long
// the window goes at most without coming round to its events, while every
// click reads again whether Paste is offered; --foreign-clipboard-only runs
// that one alone.
#include "BenchSupport.h"
#include "BenchWindow.h"

#include "platform/PathText.h"
#include "services/local/FileCopier.h"
#include "services/transfers/ClipboardService.h"
#include "views/local/FileListView.h"
#include "views/local/FileTableModel.h"
#include "views/local/FileTableView.h"
#include "views/pane/PaneActions.h"
#include "views/window/LocalFileListHost.h"

#include <QAction>
#include <QApplication>
#include <QClipboard>
#include <QMimeData>
#include <QMouseEvent>

#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>
#include <QProcessEnvironment>
#include <QUrl>

#include <qcoro/qcorotask.h>

#include <cstdio>
#include <cstring>
#include <optional>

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

// Pastes the files (each an item of its own) into the folder and answers the seconds it took.
double timedFilesPaste(const QList<QUrl> &files, const QString &into, bool replace)
{
    QStringList pasted;
    const double seconds = BenchSupport::secondsOf([&] {
        pasted = QCoro::waitFor(ClipboardService::paste(files, QUrl::fromLocalFile(into), replace));
    });
    if (pasted.size() != files.size()) {
        std::fprintf(stderr, "bench paste_replace_500_files_vs_into_empty: the paste is incomplete\n");
        std::exit(1);
    }
    return seconds;
}

// The replace of 500 separate files over themselves against the same paste
// into an empty folder. The files lie in memory (/dev/shm) unless a scratch
// folder is chosen, the record on the home disk: deleting an old file costs
// what the destination's disk makes it cost (a synchronous discard on some),
// which a replace without a record pays as well; the figure weighs what the
// record and the proofs add.
int replaceFigure(QString scratch)
{
    std::optional<QTemporaryDir> inMemory;
    if (!qEnvironmentVariableIsSet("CORVANTHEL_BENCH_SCRATCH") && QFileInfo(QStringLiteral("/dev/shm")).isWritable()) {
        inMemory.emplace(QStringLiteral("/dev/shm/bench_paste-XXXXXX"));
        if (inMemory->isValid())
            scratch = inMemory->path();
    }
    constexpr int files = 500;
    const QString source = scratch + QStringLiteral("/separate");
    const QString full = scratch + QStringLiteral("/full");
    const QString empty = scratch + QStringLiteral("/empty");
    QList<QUrl> urls;
    for (const QString &folder : {source, full, empty})
        QDir().mkpath(folder);
    for (int file = 0; file < files; ++file) {
        const QString name = QStringLiteral("/file%1.txt").arg(file);
        for (const QString &folder : {source, full}) {
            QFile out(folder + name);
            if (!out.open(QIODevice::WriteOnly))
                std::exit(2);
            out.write(QByteArray(4096, char('a' + file % 26)));
        }
        urls.append(QUrl::fromLocalFile(source + name));
    }
    std::vector<double> replaceTimes;
    std::vector<double> emptyTimes;
    for (int run = 0; run < runs; ++run) {
        BenchSupport::timeSideBySide(
            run, replaceTimes, [&] { timedFilesPaste(urls, full, true); }, emptyTimes, [&] {
                timedFilesPaste(urls, empty, false);
            });
        if (!sameTree(source, full) || !sameTree(source, empty)) {
            std::printf("bench paste_replace_checksum: a paste differs from its source (differ)\n");
            return 1;
        }
        FileCopier::removeTree(empty);
        QDir().mkpath(empty);
    }
    std::vector<double> ratios;
    for (std::size_t i = 0; i < replaceTimes.size(); ++i) {
        ratios.push_back(replaceTimes[i] / emptyTimes[i]);
        if (qEnvironmentVariableIsSet("CORVANTHEL_BENCH_VERBOSE"))
            std::printf("replace %.3f s, into empty %.3f s\n", replaceTimes[i], emptyTimes[i]);
    }
    BenchSupport::report("paste_replace_500_files_vs_into_empty", BenchSupport::median(ratios), "<=", 2.0);
    return 0;
}

// The same count of empty files in each folder, under the same names.
void makeNamesakes(const QStringList &folders, int count)
{
    for (const QString &folder : folders)
        QDir().mkpath(folder);
    for (int i = 0; i < count; ++i) {
        for (const QString &folder : folders) {
            QFile empty(folder + QStringLiteral("/file-%1").arg(i));
            if (!empty.open(QIODevice::WriteOnly))
                std::exit(2);
        }
    }
}

// The files copied in the left pane and pasted in the right one, which
// lists the same names: the window's longest stall from Paste to the end.
int stallFigure(BenchWindow::Program &program, const QString &scratch)
{
    constexpr int stallRuns = 3;
    bool counted = false;
    const int asked = qEnvironmentVariableIntValue("CORVANTHEL_BENCH_PASTE_ITEMS", &counted);
    const int count = counted && asked > 0 ? asked : 20000;
    const QString source = scratch + QStringLiteral("/copied");
    const QString destination = scratch + QStringLiteral("/pasted-onto");
    makeNamesakes({source, destination}, count);
    program.showLocal(PanePosition::left, source);
    program.showLocal(PanePosition::right, destination);
    FileBrowserPane *from = program.pane(PanePosition::left);
    FileBrowserPane *into = program.pane(PanePosition::right);
    BrowserPaneState *intoState = program.state(PanePosition::right);
    FileTableView *fromTable = from->localContent()->list()->table();
    FileTableView *intoTable = into->localContent()->list()->table();
    BenchWindow::waitUntil([&] { return fromTable->tableModel()->rowCount() == count
                                        && intoTable->tableModel()->rowCount() == count; },
                           "both folders' rows");

    std::vector<double> stalls;
    for (int run = 0; run < stallRuns; ++run) {
        fromTable->setFocus();
        QKeyEvent selectAll(QEvent::KeyPress, Qt::Key_A, Qt::ControlModifier);
        QCoreApplication::sendEvent(fromTable, &selectAll);
        BenchWindow::waitUntil(
            [&] { return program.state(PanePosition::left)->localSelection().size() == count; }, "every row selected");
        from->actions()->copyAction()->trigger();
        BenchWindow::waitUntil([&] { return ClipboardService::readFileURLs().size() == count; }, "the files copied");
        intoTable->setFocus();
        BenchWindow::waitUntil([&] { return into->actions()->pasteAction()->isEnabled(); }, "Paste offered");
        BenchWindow::runFor(200);

        const int questions = program.user().questions;
        bool transferred = false;
        const QMetaObject::Connection counting
            = QObject::connect(intoState, &BrowserPaneState::activeTransferCountChanged, [&] {
                  transferred = transferred || intoState->activeTransferCount() > 0;
              });
        const qint64 longest = BenchSupport::longestStall([&] {
            into->actions()->pasteAction()->trigger();
            BenchWindow::waitUntil([&] { return program.user().questions == questions + 1; }, "the question");
            BenchWindow::waitUntil(
                [&] {
                    return transferred && intoState->activeTransferCount() == 0
                        && intoState->localSelection().size() == count
                        && !intoState->localFileService().isLoading();
                },
                "the files pasted and selected");
            BenchWindow::runFor(500);
        });
        QObject::disconnect(counting);
        if (program.user().questions != questions + 1 || intoTable->tableModel()->rowCount() != count) {
            std::fprintf(stderr, "bench paste_onto_names: the paste asked %d times and left %d rows\n",
                         program.user().questions - questions, intoTable->tableModel()->rowCount());
            std::exit(1);
        }
        stalls.push_back(double(longest));
    }
    // A few frames at 60 Hz: the window answers while the names are looked at, asked about and replaced.
    BenchSupport::report("paste_onto_20000_names_longest_stall_ms", BenchSupport::median(stalls), "<=", 100);
    return 0;
}

// A click of the left button on a point of the widget, as the mouse gives it.
void click(QWidget *widget, const QPoint &at)
{
    for (const QEvent::Type type : {QEvent::MouseButtonPress, QEvent::MouseButtonRelease}) {
        QMouseEvent event(type, at, widget->mapToGlobal(at), Qt::LeftButton,
                          type == QEvent::MouseButtonPress ? Qt::LeftButton : Qt::NoButton, Qt::NoModifier);
        QCoreApplication::sendEvent(widget, &event);
    }
}

// Another program's copy as a platform's clipboard hands it over: formats,
// and the bytes of one when asked for, nothing read before. (A QMimeData
// given an uri-list with setData parses it into URLs there and then, which
// no other program's copy costs this one.)
class ForeignCopy : public QMimeData
{
public:
    explicit ForeignCopy(QByteArray uriList)
        : m_uriList(std::move(uriList))
    {
    }
    QStringList formats() const override { return {QStringLiteral("text/uri-list")}; }
    bool hasFormat(const QString &format) const override { return format == QLatin1String("text/uri-list"); }

protected:
    QVariant retrieveData(const QString &format, QMetaType) const override
    {
        return format == QLatin1String("text/uri-list") ? QVariant(m_uriList) : QVariant();
    }

private:
    const QByteArray m_uriList;
};

// Another program's copy of 100,000 file paths on the clipboard, as such a
// copy reaches this program (an uri-list; the offscreen clipboard is this
// process's own, so the copy is put there as a ForeignCopy of those bytes), and
// ten clicks on rows of a pane, each a moment after the one before: the
// window's longest stall, from the copy until Paste is offered after the
// last click.
int foreignClipboardFigure(BenchWindow::Program &program, const QString &scratch)
{
    constexpr int paths = 100000;
    constexpr int rows = 40;
    constexpr int clicks = 10;
    constexpr int clickRuns = 3;
    const QString folder = scratch + QStringLiteral("/clicked");
    makeNamesakes({folder}, rows);
    program.showLocal(PanePosition::left, folder);
    FileBrowserPane *pane = program.pane(PanePosition::left);
    FileTableView *table = pane->localContent()->list()->table();
    BenchWindow::waitUntil([&] { return table->tableModel()->rowCount() == rows; }, "the rows listed");
    QByteArray uriList;
    for (int i = 0; i < paths; ++i)
        uriList += QUrl::fromLocalFile(scratch + QStringLiteral("/elsewhere/photo-%1.jpg").arg(i)).toEncoded() + "\r\n";

    std::vector<double> stalls;
    for (int run = 0; run < clickRuns; ++run) {
        const qint64 longest = BenchSupport::longestStall([&] {
            // A new copy each run: what it holds is read once per change.
            QGuiApplication::clipboard()->setMimeData(new ForeignCopy(uriList));
            for (int row = 0; row < clicks; ++row) {
                click(table->viewport(), table->visualRect(table->tableModel()->index(row, 0)).center());
                BenchWindow::runFor(100);
            }
            BenchWindow::waitUntil([&] { return pane->actions()->pasteAction()->isEnabled()
                                                && program.state(PanePosition::left)->localSelection().size() == 1; },
                                   "Paste offered after the clicks");
        });
        stalls.push_back(double(longest));
    }
    BenchSupport::report("foreign_clipboard_100000_paths_click_longest_stall_ms", BenchSupport::median(stalls), "<=", 50);
    return 0;
}

// The figures of the program's own window, in one window.
int windowFigures(const QString &scratch, bool stall, bool foreignClipboard)
{
    // Left open for the process's end: the window's own quit flushes caches nobody reads again.
    BenchWindow::Program &program = *new BenchWindow::Program;
    if (stall) {
        if (const int status = stallFigure(program, scratch))
            return status;
    }
    return foreignClipboard ? foreignClipboardFigure(program, scratch) : 0;
}

// Ends the process once the window has been used, its scratch removed.
[[noreturn]] void endAfterWindow(int status, QTemporaryDir &scratch)
{
    scratch.remove();
    std::fflush(stdout);
    std::_Exit(status);
}

}

int main(int argc, char **argv)
{
    BenchWindow::isolate();
    QApplication app(argc, argv);
    if (argc == 4 && std::strcmp(argv[1], pasteOnce) == 0)
        return pasteOnceInChild(QString::fromLocal8Bit(argv[2]), QString::fromLocal8Bit(argv[3]));

    QTemporaryDir scratch(BenchSupport::scratchParent() + QStringLiteral("/bench_paste-XXXXXX"));
    if (argc == 2 && std::strcmp(argv[1], "--replace-only") == 0)
        return replaceFigure(scratch.path());
    if (argc == 2 && std::strcmp(argv[1], "--stall-only") == 0)
        endAfterWindow(windowFigures(scratch.path(), true, false), scratch);
    if (argc == 2 && std::strcmp(argv[1], "--foreign-clipboard-only") == 0)
        endAfterWindow(windowFigures(scratch.path(), false, true), scratch);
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
    if (const int status = replaceFigure(scratch.path()))
        return status;
    endAfterWindow(windowFigures(scratch.path(), true, true), scratch);
}
