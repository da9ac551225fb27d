// How long the program takes from its start until its first window is on
// screen, beside pcmanfm-qt (a Qt file manager a user might otherwise use),
// and how much memory it holds then. Both start the same way: on one private
// X server with a window manager and one private D-Bus session (with an
// unlocked keyring), each run in a fresh home holding the same few files.
// A window counts as on screen when the window manager lists it as managed
// (_NET_CLIENT_LIST, watched with `xprop -spy`, so nothing is polled).

#include "BenchSupport.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QRegularExpression>
#include <QSet>
#include <QStandardPaths>
#include <QThread>

#include <cmath>
#include <cstdio>
#include <optional>
#include <vector>

namespace {

constexpr int runs = 7;
// Memory is read this long after the window shows, once the first listing is in.
constexpr int settleMs = 1000;
constexpr int windowLimitMs = 30000;

struct Start
{
    double seconds = 0;
    double residentMiB = 0;
};

QSet<QString> windowIds(const QByteArray &xpropLine)
{
    QSet<QString> ids;
    static const QRegularExpression id(QStringLiteral("0x[0-9a-fA-F]+"));
    auto matches = id.globalMatch(QString::fromLatin1(xpropLine));
    while (matches.hasNext())
        ids.insert(matches.next().captured());
    return ids;
}

double residentMiB(qint64 pid)
{
    QFile status(QStringLiteral("/proc/%1/status").arg(pid));
    if (!status.open(QIODevice::ReadOnly))
        return 0;
    for (const QByteArray &line : status.readAll().split('\n')) {
        if (line.startsWith("VmRSS:"))
            return line.mid(6).trimmed().split(' ').first().toDouble() / 1024.0;
    }
    return 0;
}

// A home of its own for one run, with the same few files for both programs.
QString freshHome(const QString &parent, int run, const char *who)
{
    const QString home = QStringLiteral("%1/%2-%3").arg(parent, QString::fromLatin1(who)).arg(run);
    for (const char *folder : {"Documents", "Downloads", "Music", "Pictures", "Projects/Website", ".config",
                               ".local/share", ".local/state", ".cache"})
        QDir().mkpath(home + QLatin1Char('/') + QLatin1String(folder));
    for (const char *file : {"notes.txt", "Documents/report.odt", "Projects/plan.md", "Pictures/holiday.jpg"}) {
        QFile out(home + QLatin1Char('/') + QLatin1String(file));
        if (out.open(QIODevice::WriteOnly))
            out.write(QByteArray(4096, 'x'));
    }
    return home;
}

// Starts `program` in `home` and returns when the window manager lists a new window.
std::optional<Start> timeStart(const QString &program, const QStringList &arguments, const QString &home)
{
    QProcess watcher;
    watcher.start(QStringLiteral("xprop"), {QStringLiteral("-spy"), QStringLiteral("-root"),
                                            QStringLiteral("_NET_CLIENT_LIST")});
    if (!watcher.waitForStarted() || !watcher.waitForReadyRead(5000))
        return std::nullopt;
    const QSet<QString> before = windowIds(watcher.readLine());

    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QStringLiteral("HOME"), home);
    environment.insert(QStringLiteral("XDG_CONFIG_HOME"), home + QStringLiteral("/.config"));
    environment.insert(QStringLiteral("XDG_DATA_HOME"), home + QStringLiteral("/.local/share"));
    environment.insert(QStringLiteral("XDG_STATE_HOME"), home + QStringLiteral("/.local/state"));
    environment.insert(QStringLiteral("XDG_CACHE_HOME"), home + QStringLiteral("/.cache"));
    environment.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("xcb"));
    environment.remove(QStringLiteral("QT_SCALE_FACTOR"));
    QProcess app;
    app.setProcessEnvironment(environment);
    app.setWorkingDirectory(home);
    app.setStandardOutputFile(QProcess::nullDevice());
    app.setStandardErrorFile(QProcess::nullDevice());

    QElapsedTimer timer;
    timer.start();
    app.start(program, arguments);
    std::optional<Start> result;
    while (timer.elapsed() < windowLimitMs && app.state() != QProcess::NotRunning) {
        if (!watcher.canReadLine() && !watcher.waitForReadyRead(50))
            continue;
        bool shown = false;
        while (watcher.canReadLine())
            shown = shown || !(windowIds(watcher.readLine()) - before).isEmpty();
        if (shown) {
            result = Start{double(timer.nsecsElapsed()) / 1e9, 0};
            break;
        }
    }
    if (result) {
        QThread::msleep(settleMs);
        result->residentMiB = residentMiB(app.processId());
    }
    app.terminate();
    if (!app.waitForFinished(5000)) {
        app.kill();
        app.waitForFinished(5000);
    }
    watcher.kill();
    watcher.waitForFinished(5000);
    return result;
}

int measure()
{
    const QString corvanthel = QStringLiteral(CORVANTHEL_PROGRAM);
    const QString reference = QStandardPaths::findExecutable(QStringLiteral("pcmanfm-qt"));
    if (reference.isEmpty()) {
        std::fprintf(stderr, "bench: pcmanfm-qt is missing (scripts/bootstrap --bench installs it)\n");
        return 2;
    }
    QTemporaryDir homes(BenchSupport::scratchParent() + QStringLiteral("/corvanthel-bench-start-XXXXXX"));

    struct Side
    {
        QString program;
        const char *name;
        std::vector<double> times;
        std::vector<double> memory;
    };
    Side ours{corvanthel, "ours", {}, {}};
    Side theirs{reference, "theirs", {}, {}};
    bool failed = false;
    for (int run = 0; run < runs && !failed; ++run) {
        const auto startOf = [&](Side &side) {
            return [&side, &failed, &homes, run] {
                const std::optional<Start> start = timeStart(side.program, {}, freshHome(homes.path(), run, side.name));
                failed = failed || !start;
                if (start) {
                    side.times.push_back(start->seconds);
                    side.memory.push_back(start->residentMiB);
                }
            };
        };
        // Neither side always starts second, after the other warmed the caches.
        std::vector<double> unused;
        BenchSupport::timeSideBySide(run, unused, startOf(ours), unused, startOf(theirs));
    }
    if (failed) {
        std::fprintf(stderr, "bench: a window did not show within %d s\n", windowLimitMs / 1000);
        return 2;
    }
    const double ourTime = BenchSupport::median(ours.times);
    const double theirTime = BenchSupport::median(theirs.times);
    const double theirRss = BenchSupport::median(theirs.memory);
    std::printf("bench: first window after %.3f s, pcmanfm-qt's after %.3f s (medians of %d); "
                "pcmanfm-qt holds %.1f MiB\n",
                ourTime, theirTime, runs, theirRss);
    BenchSupport::report("startup_vs_pcmanfm_qt", ourTime / theirTime, "<=", 1.0);
    // Memory is held to what the reference holds with the same window open.
    BenchSupport::report("startup_rss_mib", BenchSupport::median(ours.memory), "<=", std::ceil(theirRss));
    return 0;
}

}

int main(int argc, char **argv)
{
    // First on a private X server and D-Bus session of its own, then measured there.
    if (argc < 2 || qstrcmp(argv[1], "--inside") != 0) {
        QCoreApplication application(argc, argv);
        const QString peers = QStringLiteral(CORVANTHEL_PEERS_DIR);
        QProcess inside;
        inside.setProcessChannelMode(QProcess::ForwardedChannels);
        inside.start(peers + QStringLiteral("/session-bus"),
                     {peers + QStringLiteral("/x-display"), QCoreApplication::applicationFilePath(),
                      QStringLiteral("--inside")});
        if (!inside.waitForFinished(-1) || inside.exitStatus() != QProcess::NormalExit)
            return 2;
        return inside.exitCode();
    }
    BenchSupport::isolateHome();
    QCoreApplication application(argc, argv);
    return measure();
}
