// A folder of 100,000 files (100 folders of 1,000) replaced by a small one
// of its name, the question answered Replace: how long the GUI thread goes
// at most without coming round to its events from the paste to the end of
// the replace (the look before the question, the look after the answer and
// its compare, the replace's record and its removal of the old tree), on a
// Drive for desktop account folder and on a local pane; the medians of
// several runs. CORVANTHEL_BENCH_REPLACE_ITEMS sets another count (for a
// quick look or a profile), CORVANTHEL_BENCH_REPLACE_ONLY=drive or local
// runs one of the two.
#include "BenchSupport.h"

#include "models/GoogleDriveConnection.h"
#include "platform/AlertPresenter.h"
#include "services/gdrive/GoogleDriveDesktopSession.h"
#include "services/local/LocalFileService.h"
#include "services/pane/BrowserPaneState.h"
#include "services/remote/RemoteFileService.h"

#include <QDirIterator>
#include <QElapsedTimer>
#include <QGuiApplication>
#include <QUrl>

#include <qcoro/qcorotask.h>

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

// Answers every question with its first button (Replace, OK), as the user
// who pasted and confirmed does, and counts the questions.
class Confirming final : public AlertPresenter
{
public:
    int questions = 0;
    QCoro::Task<int> showAlert(AlertRequest, QObject *) override
    {
        ++questions;
        co_return 0;
    }
    QCoro::Task<std::optional<QString>> askNewFolderName(QObject *, QString, QSet<QString>) override
    {
        co_return std::nullopt;
    }
};

// count small files below root, in `folders` folders.
void makeTree(const QString &root, int count)
{
    for (int folder = 0; folder < folders; ++folder) {
        const QString path = root + QStringLiteral("/folder-%1").arg(folder);
        QDir().mkpath(path);
        const QByteArray base = QFile::encodeName(path) + "/file-";
        for (int i = folder; i < count; i += folders) {
            const int fd = ::open((base + QByteArray::number(i)).constData(), O_WRONLY | O_CREAT | O_CLOEXEC, 0644);
            if (fd < 0 || ::write(fd, "old\n", 4) != 4)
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

// The longest stall of the GUI thread while the task runs.
qint64 longestStall(QCoro::Task<> task)
{
    QElapsedTimer total;
    total.start();
    const qint64 longest = BenchSupport::longestStall([&] { QCoro::waitFor(std::move(task)); });
    if (qEnvironmentVariableIsSet("CORVANTHEL_BENCH_VERBOSE"))
        std::fprintf(stderr, "replace took %lld ms\n", total.elapsed());
    return longest;
}

double driveRun(Confirming &confirming, int count)
{
    QTemporaryDir scratch(BenchSupport::scratchParent() + QStringLiteral("/corvanthel-bench-replace-XXXXXX"));
    const QString root = scratch.path() + QStringLiteral("/GoogleDrive-ada@example.com");
    makeTree(root + QStringLiteral("/big"), count);
    const QString source = makeNew(scratch.path() + QStringLiteral("/new"));
    GoogleDriveConnection connection(QStringLiteral("Drive"), QStringLiteral("ada@example.com"), QString(), root);
    GoogleDriveDesktopSession::Options options;
    options.isDesktopAppRunning = [] { return false; };
    const auto session = std::make_shared<GoogleDriveDesktopSession>(&connection, root, options);
    const auto service = std::make_shared<RemoteFileService>(session, PanePosition::single);
    BrowserPaneState pane(PanePosition::single, new LocalFileService(scratch.path()), BrowseMode::remote);
    pane.setCurrentBackend(session);
    pane.setRemoteFileService(service);
    pane.setShowConnectionPicker(false);
    if (!QCoro::waitFor(service->loadDirectory(QStringLiteral("/"))))
        std::exit(2);
    confirming.questions = 0;
    const qint64 stall = longestStall(pane.uploadDroppedFiles({QUrl::fromLocalFile(source)}, nullptr));
    if (confirming.questions != 1 || !holdsOnlyNew(root + QStringLiteral("/big"))) {
        std::fprintf(stderr, "bench replace: the Drive for desktop replace is incomplete (%d questions)\n",
                     confirming.questions);
        std::exit(1);
    }
    return double(stall);
}

double localRun(Confirming &confirming, int count)
{
    QTemporaryDir scratch(BenchSupport::scratchParent() + QStringLiteral("/corvanthel-bench-replace-XXXXXX"));
    const QString destination = scratch.path() + QStringLiteral("/old");
    makeTree(destination + QStringLiteral("/big"), count);
    const QString source = makeNew(scratch.path() + QStringLiteral("/new"));
    BrowserPaneState pane(PanePosition::single, new LocalFileService(destination), BrowseMode::local);
    QCoro::waitFor(pane.localFileService().loadDirectory());
    confirming.questions = 0;
    const qint64 stall = longestStall(pane.dropLocalFiles({QUrl::fromLocalFile(source)}, destination, nullptr));
    if (confirming.questions != 1 || !holdsOnlyNew(destination + QStringLiteral("/big"))) {
        std::fprintf(stderr, "bench replace: the local replace is incomplete (%d questions)\n", confirming.questions);
        std::exit(1);
    }
    return double(stall);
}

} // namespace

int main(int argc, char **argv)
{
    BenchSupport::isolateHome();
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QGuiApplication app(argc, argv);
    Confirming confirming;
    AlertPresenter::setCurrent(&confirming);
    const int count = itemCount();

    std::vector<double> drive, local;
    for (int run = 0; run < runs; ++run) {
        if (chosen("drive"))
            drive.push_back(driveRun(confirming, count));
        if (chosen("local"))
            local.push_back(localRun(confirming, count));
    }
    AlertPresenter::setCurrent(nullptr);
    // A few frames at 60 Hz: the window answers while the replace looks and works.
    if (!drive.empty())
        BenchSupport::report("replace_100k_drive_desktop_longest_stall_ms", BenchSupport::median(drive), "<=", 100);
    if (!local.empty())
        BenchSupport::report("replace_100k_local_longest_stall_ms", BenchSupport::median(local), "<=", 100);
    return 0;
}
