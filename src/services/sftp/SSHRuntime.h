#pragma once

#include <QByteArray>
#include <QCoroTask>
#include <QProcess>
#include <QProcessEnvironment>
#include <QString>
#include <QStringList>

#include <chrono>
#include <functional>
#include <memory>
#include <optional>

class RemoteCancellation;

// What every SSH client of this process shares: the private folder that holds
// this instance's control sockets and askpass helpers, the ssh-agent the keys
// are loaded into, and the clean-up of what a dead instance left behind.
namespace SSHRuntime {

// The per-user runtime folder: $XDG_RUNTIME_DIR when it is short enough for
// socket paths, else a folder of our own in /tmp that only this user can
// enter (checked, never followed as a link). Empty when that folder exists
// but is not private to this user: sockets and askpass helpers must not go
// where another user can reach or swap them. problem then says why.
QString runtimeFolder(QString *problem = nullptr);
// This instance's folder inside the runtime folder, created on first use and
// marked as alive by a lock held until the process ends. Empty, with the
// reason in problem, while there is no private runtime folder.
QString instanceFolder(QString *problem = nullptr);
// Where the runtime folder goes when $XDG_RUNTIME_DIR cannot serve
// (/tmp/corvanthel-<uid> unless a test says otherwise).
void setFallbackFolderForTesting(const QString &path);

// The environment for ssh, scp and ssh-add: the application's own, with
// SSH_AUTH_SOCK naming the user's agent, or an agent of our own started on
// first use when there is none (ended at quit, and with this process however
// it ends). Returns once that agent takes connections, however long a busy
// machine makes its start (up to agentStartLimit); callers meanwhile share
// its one start. Without SSH_AUTH_SOCK when no agent could be started.
QCoro::Task<QProcessEnvironment> environment();
constexpr std::chrono::seconds agentStartLimit{120};
// Ends the agent started by this process, if any.
void stopOwnAgent();

// Ties the child process about to start to this process: the kernel sends it
// SIGTERM once this process ends, a crash or kill -9 included, so no ssh
// process of ours runs on without us. Call it on the thread that starts the
// child, just before the start; only children of the main thread are tied,
// as the signal comes when the thread that started the child ends. It takes
// the place of any child process modifier set before.
void endWithThisProcess(QProcess &process);

// Ends the ssh processes of instances that no longer run (by this user only)
// and deletes their folders, sockets and askpass helpers. Live instances,
// this one included, are left alone. Blocks until done.
void sweepStaleInstances();

// One finished (or abandoned) child process.
struct ProcessResult
{
    bool started = false;
    bool finished = false; // false: still running when the time ran out, then killed
    bool cancelled = false; // stopped because the caller cancelled
    int exitCode = -1;     // -1 when it did not exit normally
    QByteArray standardOutput;
    QByteArray standardError;
    QString launchError;
};

// How a child runs besides its program and arguments.
struct RunOptions
{
    // Otherwise the outputs go to the null device.
    bool readOutput = true;
    // Written to its standard input, which is then closed; empty: the null device.
    QByteArray input;
    // Once cancelled the child is asked to end (SIGTERM), and killed when it
    // has not ended within stopGrace.
    std::shared_ptr<RemoteCancellation> cancellation;
    // A child started earlier by startWaiting, run instead of starting
    // program: the input goes to it. Its own program and arguments stand.
    std::shared_ptr<QProcess> waiting;
};

// Starts program with arguments (as run does) with its standard input open
// and nothing written to it, so that a later run() hands it its input: the
// child's start-up is over by the time anybody waits for its answer.
std::shared_ptr<QProcess> startWaiting(const QString &program, const QStringList &arguments,
                                       const QProcessEnvironment &environment);

// How long a cancelled or abandoned child has to end before it is killed.
constexpr std::chrono::milliseconds stopGrace{500};

// Runs program with arguments (never through a shell). Every argument goes
// to the child as the exact bytes its text stands for (platform/NativePath),
// so a name that is not valid UTF-8 reaches the program unchanged. A process
// that outlives timeout is killed. Never blocks the calling thread.
QCoro::Task<ProcessResult> run(QString program, QStringList arguments, QProcessEnvironment environment,
                               std::chrono::milliseconds timeout, RunOptions options = {});

// Ends a process without waiting for it: SIGTERM now, SIGKILL after
// stopGrace, deleted once it has ended. It no longer belongs to anyone.
void stopInBackground(QProcess *process);

}
