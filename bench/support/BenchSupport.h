#pragma once

// Small helpers the benchmarks share: a throwaway home, timing
// of our code and of the command-line tools, medians and the result line.

#include <QByteArray>
#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QStringList>
#include <QTemporaryDir>
#include <QTimer>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <utility>
#include <vector>

#include <unistd.h>

namespace BenchSupport {

// Points HOME and the XDG folders at a temporary folder, so a benchmark never
// writes into the user's settings, caches or log. Call before any Qt object.
inline QString isolateHome()
{
    static QTemporaryDir home(QDir::tempPath() + QStringLiteral("/corvanthel-bench-home-XXXXXX"));
    const QByteArray root = QFile::encodeName(home.path());
    qputenv("HOME", root);
    qputenv("XDG_CONFIG_HOME", root + "/.config");
    qputenv("XDG_DATA_HOME", root + "/.local/share");
    qputenv("XDG_STATE_HOME", root + "/.local/state");
    qputenv("XDG_CACHE_HOME", root + "/.cache");
    QDir().mkpath(home.path() + QStringLiteral("/runtime"));
    QFile::setPermissions(home.path() + QStringLiteral("/runtime"), QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    qputenv("XDG_RUNTIME_DIR", root + "/runtime");
    return home.path();
}

// Where test data is generated: $CORVANTHEL_BENCH_SCRATCH, else the temporary folder.
inline QString scratchParent()
{
    const QString chosen = qEnvironmentVariable("CORVANTHEL_BENCH_SCRATCH");
    return chosen.isEmpty() ? QDir::tempPath() : chosen;
}

inline double median(std::vector<double> values)
{
    std::sort(values.begin(), values.end());
    const size_t middle = values.size() / 2;
    return values.size() % 2 ? values[middle] : (values[middle - 1] + values[middle]) / 2;
}

inline double secondsOf(const std::function<void()> &work)
{
    QElapsedTimer timer;
    timer.start();
    work();
    return double(timer.nsecsElapsed()) / 1e9;
}

// Runs a tool to its end and returns its standard output; stops the benchmark when it fails.
inline QByteArray runTool(const QString &program, const QStringList &arguments)
{
    QProcess process;
    process.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    process.start(program, arguments);
    if (!process.waitForFinished(-1) || process.exitStatus() != QProcess::NormalExit || process.exitCode() != 0) {
        std::fprintf(stderr, "bench: %s failed\n", qPrintable(program));
        std::exit(2);
    }
    return process.readAllStandardOutput();
}

// Milliseconds from start to exit of a tool, with its output read and thrown
// away as it comes; the number of lines it wrote goes to lines.
inline double timeProgram(const QString &program, const QStringList &arguments, qint64 *lines = nullptr)
{
    QProcess process;
    process.setProcessChannelMode(QProcess::SeparateChannels);
    process.setStandardErrorFile(QProcess::nullDevice());
    QElapsedTimer timer;
    timer.start();
    process.start(program, arguments);
    process.waitForStarted();
    qint64 count = 0;
    while (process.state() != QProcess::NotRunning) {
        process.waitForReadyRead(1000);
        count += process.readAllStandardOutput().count('\n');
    }
    count += process.readAllStandardOutput().count('\n');
    if (lines)
        *lines = count;
    return double(timer.nsecsElapsed()) / 1e6;
}

// Runs this benchmark program again with its worker pool capped at threads
// and returns the child's standard output; stops the benchmark when it fails.
inline QByteArray runSelfWithThreads(int threads, const QStringList &arguments)
{
    QProcess child;
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QStringLiteral("CORVANTHEL_WORKER_THREADS"), QString::number(threads));
    child.setProcessEnvironment(environment);
    child.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    child.start(QCoreApplication::applicationFilePath(), arguments);
    if (!child.waitForFinished(-1) || child.exitStatus() != QProcess::NormalExit || child.exitCode() != 0) {
        std::fprintf(stderr, "bench: the run with %d worker thread(s) failed\n", threads);
        std::exit(2);
    }
    return child.readAllStandardOutput();
}

// A file of `size` bytes whose blocks differ, so a copy that mixes them up shows.
inline bool writeLargeFile(const QString &path, qint64 size)
{
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly))
        return false;
    QByteArray block(1024 * 1024, Qt::Uninitialized);
    for (qint64 written = 0; written < size; written += block.size()) {
        for (qsizetype i = 0; i < block.size(); ++i)
            block[i] = char((written / block.size() + i) * 31);
        if (file.write(block.constData(), std::min<qint64>(block.size(), size - written)) < 0)
            return false;
    }
    return true;
}

// Writes dirty pages out, so one run's writes do not slow down the next one's timing.
inline void settleDisk()
{
    ::sync();
}

// Times one run of every side of a comparison, with the disk settled before
// each. The sides take turns at going first, so none always meets the caches
// and the dirty pages that the others left behind.
inline void timeInTurn(int run, const std::vector<std::pair<std::vector<double> *, std::function<void()>>> &sides)
{
    const std::size_t count = sides.size();
    for (std::size_t i = 0; i < count; ++i) {
        const auto &[times, side] = sides[(std::size_t(run) + i) % count];
        settleDisk();
        times->push_back(secondsOf(side));
    }
}

inline void timeSideBySide(int run, std::vector<double> &ourTimes, const std::function<void()> &ours,
                           std::vector<double> &theirTimes, const std::function<void()> &theirs)
{
    timeInTurn(run, {{&ourTimes, ours}, {&theirTimes, theirs}});
}

// The longest time, in milliseconds, that the calling (GUI) thread went
// without coming round to its events while work ran its event loop; with
// CORVANTHEL_BENCH_VERBOSE each stall over 30 ms is printed, and when it ended.
inline qint64 longestStall(const std::function<void()> &work)
{
    QElapsedTimer sinceTick;
    qint64 longest = 0;
    QTimer ticks;
    ticks.setTimerType(Qt::PreciseTimer);
    ticks.setInterval(1);
    QElapsedTimer total;
    const bool verbose = qEnvironmentVariableIsSet("CORVANTHEL_BENCH_VERBOSE");
    QObject::connect(&ticks, &QTimer::timeout, [&] {
        const qint64 stall = sinceTick.restart();
        longest = std::max(longest, stall);
        if (verbose && stall > 30)
            std::fprintf(stderr, "stall %lld ms ending at %lld ms (monotonic %.3f s)\n", stall, total.elapsed(),
                         double(QDeadlineTimer::current(Qt::PreciseTimer).deadlineNSecs()) / 1e9);
    });
    total.start();
    sinceTick.start();
    ticks.start();
    work();
    ticks.stop();
    return longest;
}

inline void report(const char *name, double value, const char *op, double goal)
{
    std::printf("bench %s: %.2f (goal %s %g)\n", name, value, op, goal);
    std::fflush(stdout);
}

}
