// A folder of 100,000 files (100 folders of 1,000) replaced by a small one
// of its name in the program's own window: copied in one pane and pasted in
// the other with the panes' commands, the question answered Replace. How
// long the window goes at most without coming round to its events, from
// the paste until the replace ended and the pane showed its folder again
// (the look before the question, the look after the answer and its
// compare, the replace's record and its removal of the old tree, and all
// the window does meanwhile: its lists, folder trees, status bars and
// toasts), into a Drive for desktop account folder and into a local
// folder; and into the Drive for desktop folder once more with a new
// version of the whole tree while the folder replaced is open in the other
// pane, so the window also watches a hundred thousand files go and come;
// the medians of several runs. CORVANTHEL_BENCH_REPLACE_ITEMS sets another
// count (for a quick look or a profile), CORVANTHEL_BENCH_REPLACE_ONLY=drive,
// watched or local runs one of the three. Run it on a window system too
// (scripts/peers/x-display) and beside a busy machine, as users do.
#include "BenchSupport.h"
#include "BenchWindow.h"

#include "models/GoogleDriveConnection.h"
#include "platform/PathText.h"
#include "services/local/LocalFileService.h"
#include "services/pane/BrowserPaneState.h"
#include "services/remote/RemoteFileService.h"
#include "views/pane/PaneActions.h"

#include <QAction>
#include <QApplication>
#include <QDirIterator>
#include <QElapsedTimer>

#include <cstdio>

#include <fcntl.h>
#include <unistd.h>

namespace {

constexpr int runs = 3;
constexpr int folders = 100;

int itemCount()
{
    bool ok = false;
    const int count = qEnvironmentVariableIntValue("CORVANTHEL_BENCH_REPLACE_ITEMS", &ok);
    return ok && count >= folders ? count : 100000;
}

bool chosen(const char *road)
{
    const QByteArray only = qgetenv("CORVANTHEL_BENCH_REPLACE_ONLY");
    return only.isEmpty() || only == road;
}

// count small files below root, in `folders` folders, each holding the
// four bytes of text.
void makeTree(const QString &root, int count, const char *text = "old\n")
{
    for (int folder = 0; folder < folders; ++folder) {
        const QString path = root + QStringLiteral("/folder-%1").arg(folder);
        QDir().mkpath(path);
        const QByteArray base = QFile::encodeName(path) + "/file-";
        for (int i = folder; i < count; i += folders) {
            const int fd = ::open((base + QByteArray::number(i)).constData(), O_WRONLY | O_CREAT | O_CLOEXEC, 0644);
            if (fd < 0 || ::write(fd, text, 4) != 4)
                std::exit(2);
            ::close(fd);
        }
    }
}

// The folder that replaces it: a few files.
QString makeNew(const QString &parent)
{
    const QString path = parent + QStringLiteral("/big");
    QDir().mkpath(path + QStringLiteral("/folder-0"));
    for (const QString &name : {QStringLiteral("new.txt"), QStringLiteral("folder-0/new.txt")}) {
        QFile file(path + u'/' + name);
        if (!file.open(QIODevice::WriteOnly) || file.write("new\n") != 4)
            std::exit(2);
    }
    return path;
}

// Whether the folder holds exactly what replaced it.
bool holdsOnlyNew(const QString &path)
{
    QStringList found;
    QDirIterator it(path, QDir::Files | QDir::Dirs | QDir::Hidden | QDir::NoDotAndDotDot, QDirIterator::Subdirectories);
    while (it.hasNext())
        found.append(it.next().mid(path.size() + 1));
    found.sort();
    return found == QStringList{QStringLiteral("folder-0"), QStringLiteral("folder-0/new.txt"), QStringLiteral("new.txt")};
}

// Whether the folder holds exactly the new tree of count files, and nothing
// of the old one.
bool holdsNewTree(const QString &path, int count)
{
    int files = 0;
    QDirIterator it(path, QDir::Files | QDir::Hidden | QDir::NoDotAndDotDot, QDirIterator::Subdirectories);
    while (it.hasNext()) {
        QFile file(it.next());
        if (!file.open(QIODevice::ReadOnly) || file.readAll() != "new\n")
            return false;
        ++files;
    }
    return files == count;
}

// Copies the item with the keys' command of the pane, as the user does.
void copyItem(BenchWindow::Program &program, PanePosition from, const QString &item)
{
    program.state(from)->setLocalSelection({item});
    program.pane(from)->actions()->copyAction()->trigger();
}

// Pastes what was copied with the pane's command, as the user does, and
// measures the longest stall of the window from the paste until the
// replace ended and the window caught up with it (the pane listed its
// folder again, and a moment more).
qint64 pasteStall(BenchWindow::Program &program, PanePosition into)
{
    BrowserPaneState *target = program.state(into);
    bool began = false;
    bool ended = false;
    const QMetaObject::Connection counting
        = QObject::connect(target, &BrowserPaneState::activeTransferCountChanged, [&] {
              began = began || target->activeTransferCount() > 0;
              ended = began && target->activeTransferCount() == 0;
          });
    QElapsedTimer total;
    total.start();
    const qint64 longest = BenchSupport::longestStall([&] {
        program.pane(into)->actions()->pasteAction()->trigger();
        BenchWindow::waitUntil([&] { return ended; }, "the replace's end");
        if (qEnvironmentVariableIsSet("CORVANTHEL_BENCH_VERBOSE"))
            std::fprintf(stderr, "replace took %lld ms\n", total.elapsed());
        BenchWindow::waitUntil([&] {
            const std::shared_ptr<RemoteFileService> remote = target->remoteFileService();
            return !target->localFileService().isLoading() && !(remote && remote->isLoading());
        }, "the pane's listing after the replace");
        BenchWindow::runFor(500);
    });
    QObject::disconnect(counting);
    return longest;
}

// watched: the folder is replaced by a new version of its whole tree, and
// it is open in the other pane meanwhile, as the local folder it is, so the
// window watches the old one go and the new one come.
double driveRun(BenchWindow::Program &program, int count, int run, bool watched)
{
    QTemporaryDir scratch(BenchSupport::scratchParent() + QStringLiteral("/corvanthel-bench-replace-XXXXXX"));
    const QString root = scratch.path() + QStringLiteral("/GoogleDrive-ada@example.com");
    makeTree(root + QStringLiteral("/big"), count);
    QString source;
    if (watched) {
        source = scratch.path() + QStringLiteral("/new/big");
        makeTree(source, count, "new\n");
    } else {
        source = makeNew(scratch.path() + QStringLiteral("/new"));
    }
    const QString name = QStringLiteral("Drive %1").arg(run);
    ModelContext *context = program.window()->content()->modelContext();
    context->insert(std::make_unique<GoogleDriveConnection>(name, QStringLiteral("ada@example.com"), QString(), root));
    context->save();
    program.connect(PanePosition::left, name);
    BrowserPaneState *pane = program.state(PanePosition::left);
    BenchWindow::waitUntil([&] {
        const std::shared_ptr<RemoteFileService> service = pane->remoteFileService();
        return service && service->didLoadInitialDirectory() && !service->isLoading()
            && service->itemNames().contains(QStringLiteral("big"));
    }, "the Drive folder listed");
    program.showLocal(PanePosition::right, PathText::parent(source));
    copyItem(program, PanePosition::right, source);
    if (watched)
        program.showLocal(PanePosition::right, root + QStringLiteral("/big"));
    program.user().questions = 0;
    const qint64 stall = pasteStall(program, PanePosition::left);
    const QString replaced = root + QStringLiteral("/big");
    if (program.user().questions != 1 || !(watched ? holdsNewTree(replaced, count) : holdsOnlyNew(replaced))) {
        std::fprintf(stderr, "bench replace: the Drive for desktop replace is incomplete (%d questions)\n",
                     program.user().questions);
        std::exit(1);
    }
    program.pane(PanePosition::left)->disconnectBackend();
    program.showLocal(PanePosition::left, BenchSupport::isolateHome());
    program.showLocal(PanePosition::right, BenchSupport::isolateHome());
    return double(stall);
}

double localRun(BenchWindow::Program &program, int count)
{
    QTemporaryDir scratch(BenchSupport::scratchParent() + QStringLiteral("/corvanthel-bench-replace-XXXXXX"));
    const QString destination = scratch.path() + QStringLiteral("/old");
    makeTree(destination + QStringLiteral("/big"), count);
    const QString source = makeNew(scratch.path() + QStringLiteral("/new"));
    program.showLocal(PanePosition::left, destination);
    program.showLocal(PanePosition::right, PathText::parent(source));
    copyItem(program, PanePosition::right, source);
    program.user().questions = 0;
    const qint64 stall = pasteStall(program, PanePosition::left);
    if (program.user().questions != 1 || !holdsOnlyNew(destination + QStringLiteral("/big"))) {
        std::fprintf(stderr, "bench replace: the local replace is incomplete (%d questions)\n", program.user().questions);
        std::exit(1);
    }
    program.showLocal(PanePosition::left, BenchSupport::isolateHome());
    program.showLocal(PanePosition::right, BenchSupport::isolateHome());
    return double(stall);
}

} // namespace

int main(int argc, char **argv)
{
    BenchWindow::isolate();
    QApplication app(argc, argv);
    BenchWindow::Program program;
    const int count = itemCount();

    std::vector<double> drive, watched, local;
    for (int run = 0; run < runs; ++run) {
        if (chosen("drive"))
            drive.push_back(driveRun(program, count, 2 * run, false));
        if (chosen("watched"))
            watched.push_back(driveRun(program, count, 2 * run + 1, true));
        if (chosen("local"))
            local.push_back(localRun(program, count));
    }
    // A few frames at 60 Hz: the window answers while the replace looks and works.
    if (!drive.empty())
        BenchSupport::report("replace_100k_drive_desktop_longest_stall_ms", BenchSupport::median(drive), "<=", 100);
    if (!watched.empty())
        BenchSupport::report("replace_100k_drive_desktop_watched_longest_stall_ms", BenchSupport::median(watched), "<=", 100);
    if (!local.empty())
        BenchSupport::report("replace_100k_local_longest_stall_ms", BenchSupport::median(local), "<=", 100);
    // The window's own quit waits for sessions and flushes caches nobody reads again.
    std::_Exit(0);
}
