#include "services/sftp/SSHRuntime.h"

#include "platform/AppLogger.h"
#include "platform/NativePath.h"
#include "services/remote/RemoteCancellation.h"

#include <QCoreApplication>
#include <QCoroFuture>
#include <QCoroTimer>
#include <QDir>
#include <QFileInfo>
#include <QMutex>
#include <QPointer>
#include <QProcess>
#include <QPromise>
#include <QRandomGenerator>
#include <QRegularExpression>
#include <QScopeGuard>
#include <QThread>
#include <QTimer>

#include <cerrno>
#include <csignal>

#include <fcntl.h>
#include <sys/file.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// A literal view, not a QString: a test's static initialiser may sweep
// before this library's own statics are made.
constexpr QLatin1StringView instancePrefix("corvanthel-ssh-");

// Empty when path is a folder of this user's alone (owned by us, mode 0700,
// not a link); else why it is not. Every test is made on one opened inode, so
// a link cannot pass for the folder it points to.
QString privacyProblem(const QString &path)
{
    const QByteArray encoded = QFile::encodeName(path);
    // O_PATH needs no read right: a folder another user locked up is still
    // reported as theirs, not as an error.
    const int fd = ::open(encoded.constData(), O_PATH | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) {
        const int error = errno;
        struct stat info {};
        if (::lstat(encoded.constData(), &info) == 0 && S_ISLNK(info.st_mode))
            return QStringLiteral("it is a symbolic link");
        if (error == ENOTDIR)
            return QStringLiteral("it is not a folder");
        return qt_error_string(error);
    }
    struct stat info {};
    const int statError = ::fstat(fd, &info) == 0 ? 0 : errno;
    ::close(fd);
    if (statError != 0)
        return qt_error_string(statError);
    if (!S_ISDIR(info.st_mode))
        return QStringLiteral("it is not a folder");
    if (info.st_uid != ::getuid())
        return QStringLiteral("it belongs to another user");
    if ((info.st_mode & 0777) != 0700)
        return QStringLiteral("its mode is %1, not 0700").arg(info.st_mode & 0777, 4, 8, QChar(u'0'));
    return {};
}

// Makes path (mode 0700) unless it is there; empty when the folder is then
// private to this user, else why it is not.
QString makePrivateFolder(const QString &path)
{
    if (::mkdir(QFile::encodeName(path).constData(), 0700) != 0 && errno != EEXIST)
        return qt_error_string(errno);
    return privacyProblem(path);
}

QString notPrivate(const QString &path, const QString &reason)
{
    return QStringLiteral("The folder %1 is not private to this user: %2").arg(path, reason);
}

QString &fallbackFolder()
{
    static QString folder = QStringLiteral("/tmp/corvanthel-%1").arg(::getuid());
    return folder;
}

QString lockPath(const QString &folder)
{
    return folder + QStringLiteral(".lock");
}

} // namespace

void SSHRuntime::setFallbackFolderForTesting(const QString &path)
{
    fallbackFolder() = path;
}

QString SSHRuntime::runtimeFolder(QString *problem)
{
    // Control sockets live two levels below, and ssh binds them under a
    // longer temporary name first: a long runtime path would pass the
    // 107-byte limit of socket paths.
    const QString xdg = qEnvironmentVariable("XDG_RUNTIME_DIR");
    if (!xdg.isEmpty() && QFile::encodeName(xdg).size() <= 32 && privacyProblem(xdg).isEmpty())
        return xdg;
    const QString fallback = fallbackFolder();
    const QString reason = makePrivateFolder(fallback);
    if (reason.isEmpty())
        return fallback;
    // Anyone may have made this name in /tmp first; whatever is there and is
    // not ours is never used, only reported.
    const QString text = notPrivate(fallback, reason);
    LOG_ERROR(text);
    if (problem)
        *problem = text;
    return {};
}

QString SSHRuntime::instanceFolder(QString *problem)
{
    // The launch sweep asks from a worker thread while the GUI thread may connect.
    static QMutex mutex;
    static QString folder; // set once made, kept for the life of the process
    const QMutexLocker locker(&mutex);
    if (!folder.isEmpty())
        return folder;
    const QString runtime = runtimeFolder(problem);
    if (runtime.isEmpty())
        return {};
    // A name no other instance ever had, not even one with our process id
    // (a reused id, or another process namespace sharing this folder): a
    // folder is only ever removed by a sweep that found its lock free.
    const QString path = runtime + u'/' + instancePrefix + QString::number(::getpid()) + u'-'
        + QString::number(QRandomGenerator::system()->generate(), 16);
    // The lock is held before the folder exists: a sweep running in another
    // instance meanwhile must never find the folder with its lock free, take
    // it for a dead instance's and delete it under us. Held until the
    // process ends; not inherited by the ssh children, which may outlive us.
    const int fd = ::open(QFile::encodeName(lockPath(path)).constData(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    if (fd < 0 || ::flock(fd, LOCK_EX | LOCK_NB) != 0) {
        const QString text = QStringLiteral("Could not lock ") + lockPath(path) + QStringLiteral(": ")
            + qt_error_string(errno);
        LOG_ERROR(text);
        if (fd >= 0)
            ::close(fd);
        if (problem)
            *problem = text;
        return {};
    }
    if (const QString reason = makePrivateFolder(path); !reason.isEmpty()) {
        const QString text = notPrivate(path, reason);
        LOG_ERROR(text);
        ::close(fd);
        QFile::remove(lockPath(path));
        if (problem)
            *problem = text;
        return {};
    }
    folder = path;
    return folder;
}

namespace {

// What a child does before it runs its program, in the child between fork
// and exec (so async-signal-safe calls only).
struct ParentTie
{
    bool tied = false;
    pid_t parent = 0;

    static ParentTie here()
    {
        const QCoreApplication *application = QCoreApplication::instance();
        return {application && QThread::currentThread() == application->thread(), ::getpid()};
    }

    void apply() const
    {
        if (!tied)
            return;
        ::prctl(PR_SET_PDEATHSIG, SIGTERM);
        // Ended already, before the child asked: nobody would send the signal.
        if (::getppid() != parent)
            ::_exit(127);
    }
};

QPointer<QProcess> ownAgent;
// Ends the agent when this process ends without stopping it (a crash, kill
// -9): ssh-agent is set-group-ID, and the kernel drops the tie of
// endWithThisProcess when it starts. The guard waits on a pipe only this
// process holds open, and ends the agent once the pipe closes.
QPointer<QProcess> agentGuard;
QString ownAgentSocket;
// The start under way (or the last one): its result is the agent's socket,
// empty when the agent did not start.
QFuture<QString> agentStart;

bool ownAgentListens()
{
    return !ownAgentSocket.isEmpty() && ownAgent && ownAgent->state() == QProcess::Running;
}

void guardAgent(qint64 agentId)
{
    auto *guard = new QProcess(QCoreApplication::instance());
    guard->setStandardOutputFile(QProcess::nullDevice());
    guard->setStandardErrorFile(QProcess::nullDevice());
    // Not tied to this process: a guard ended that way would leave the agent.
    guard->start(QStringLiteral("/bin/sh"), {QStringLiteral("-c"), QStringLiteral("read -r _; kill -TERM \"$1\""),
                                             QStringLiteral("sh"), QString::number(agentId)});
    agentGuard = guard;
}

// Ends the guard first: once the agent has ended, its process id may be
// somebody else's.
void endGuard()
{
    if (QProcess *guard = agentGuard) {
        agentGuard = nullptr;
        guard->disconnect();
        guard->kill();
        guard->waitForFinished(2000);
        delete guard;
    }
}

QFuture<QString> startOwnAgent()
{
    if (agentStart.isValid() && !agentStart.isFinished())
        return agentStart;
    const QString folder = SSHRuntime::instanceFolder();
    if (folder.isEmpty())
        return QtFuture::makeReadyFuture(QString()); // connecting fails anyway, and says why
    // One that ended by itself, or never said it listens, makes way.
    endGuard();
    if (QProcess *old = ownAgent) {
        ownAgent = nullptr;
        SSHRuntime::stopInBackground(old);
    }
    ownAgentSocket.clear();
    const QString socket = folder + QStringLiteral("/agent");
    QFile::remove(socket);
    static const bool stopsAtQuit = [] {
        QObject::connect(QCoreApplication::instance(), &QCoreApplication::aboutToQuit, [] { SSHRuntime::stopOwnAgent(); });
        return true;
    }();
    Q_UNUSED(stopsAtQuit);

    auto promise = std::make_shared<QPromise<QString>>();
    promise->start();
    agentStart = promise->future();
    auto *agent = new QProcess(QCoreApplication::instance());
    agent->setStandardInputFile(QProcess::nullDevice());
    agent->setStandardErrorFile(QProcess::nullDevice());
    const QPointer<QProcess> started(agent);
    const auto settle = [promise, started, socket](bool listening) {
        if (promise->future().isFinished())
            return;
        if (listening && started && started == ownAgent) {
            ownAgentSocket = socket;
            guardAgent(started->processId());
            LOG_INFO(QStringLiteral("Started an ssh-agent for this session"));
        } else {
            LOG_ERROR(QStringLiteral("Could not start ssh-agent"));
            if (started && started == ownAgent) {
                ownAgent = nullptr;
                SSHRuntime::stopInBackground(started);
            }
        }
        promise->addResult(ownAgentSocket);
        promise->finish();
    };
    // It says where it listens once it does: its socket file exists a moment
    // earlier, when a connection to it is still refused.
    QObject::connect(agent, &QProcess::readyReadStandardOutput, agent, [agent, settle] {
        while (agent->canReadLine()) {
            if (agent->readLine().startsWith("SSH_AUTH_SOCK="))
                settle(true);
        }
    });
    QObject::connect(agent, &QProcess::finished, QCoreApplication::instance(), [settle, started] {
        settle(false);
        if (started && started == ownAgent)
            endGuard();
    });
    QObject::connect(agent, &QProcess::errorOccurred, QCoreApplication::instance(), [settle](QProcess::ProcessError error) {
        if (error == QProcess::FailedToStart)
            settle(false);
    });
    QObject::connect(agent, &QObject::destroyed, QCoreApplication::instance(), [settle] { settle(false); });
    QTimer::singleShot(SSHRuntime::agentStartLimit, QCoreApplication::instance(), [settle] { settle(false); });
    ownAgent = agent;
    agent->start(QStringLiteral("/usr/bin/ssh-agent"), {QStringLiteral("-D"), QStringLiteral("-a"), socket});
    return agentStart;
}

} // namespace

void SSHRuntime::endWithThisProcess(QProcess &process)
{
    const ParentTie tie = ParentTie::here();
    process.setChildProcessModifier([tie] { tie.apply(); });
}

QCoro::Task<QProcessEnvironment> SSHRuntime::environment()
{
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    const QString variable = QStringLiteral("SSH_AUTH_SOCK");
    if (ownAgentListens()) {
        environment.insert(variable, ownAgentSocket);
        co_return environment;
    }
    if (!environment.value(variable).isEmpty())
        co_return environment;
    // Callers share the one start under way: another start would take its socket.
    QFuture<QString> starting = startOwnAgent();
    const QString socket = co_await starting;
    if (!socket.isEmpty())
        environment.insert(variable, socket);
    co_return environment;
}

void SSHRuntime::stopOwnAgent()
{
    endGuard();
    if (!ownAgent)
        return;
    if (ownAgent->state() != QProcess::NotRunning) {
        ownAgent->terminate();
        if (!ownAgent->waitForFinished(2000)) {
            ownAgent->kill();
            ownAgent->waitForFinished(2000);
        }
    }
    if (!ownAgentSocket.isEmpty())
        QFile::remove(ownAgentSocket);
    ownAgentSocket.clear();
}

void SSHRuntime::sweepStaleInstances()
{
    const QString runtime = runtimeFolder();
    const QString own = instanceFolder();
    if (runtime.isEmpty() || own.isEmpty())
        return;
    const QStringList entries =
        QDir(runtime).entryList({QString(instancePrefix) + u'*'}, QDir::Dirs | QDir::NoDotAndDotDot | QDir::System);
    for (const QString &entry : entries) {
        const QString folder = runtime + u'/' + entry;
        if (folder == own)
            continue;
        const int fd = ::open(QFile::encodeName(lockPath(folder)).constData(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
        if (fd < 0)
            continue;
        const bool stale = ::flock(fd, LOCK_EX | LOCK_NB) == 0;
        if (stale) {
            // Every ssh process of that instance names its folder: masters
            // and commands by their socket, the agent by its own.
            QProcess pkill;
            pkill.setStandardOutputFile(QProcess::nullDevice());
            pkill.setStandardErrorFile(QProcess::nullDevice());
            pkill.start(QStringLiteral("/usr/bin/pkill"),
                        {QStringLiteral("-U"), QString::number(::getuid()), QStringLiteral("-f"),
                         QStringLiteral("^/usr/bin/ssh.* ") + QRegularExpression::escape(folder + u'/')});
            if (pkill.waitForStarted(5000) && !pkill.waitForFinished(10000))
                pkill.kill();
            // The processes end on their own time and take their sockets
            // with them: one unlinked between the listing and the removal
            // fails that pass, and the next finds it gone.
            for (int pass = 0; pass < 3 && !QDir(folder).removeRecursively(); ++pass) {
            }
            QFile::remove(lockPath(folder));
        }
        ::close(fd);
    }
}

namespace {

// What the child executes, as bytes, made before it starts: after the fork
// only execve may run.
struct ExecImage
{
    std::vector<QByteArray> storage;
    std::vector<char *> argv;
    std::vector<char *> envp;
};

std::shared_ptr<ExecImage> execImage(const QString &program, const QStringList &arguments,
                                     const QProcessEnvironment &environment)
{
    auto image = std::make_shared<ExecImage>();
    const QStringList variables = environment.toStringList();
    image->storage.reserve(std::size_t(arguments.size() + variables.size() + 1));
    image->storage.push_back(NativePath::encode(program));
    for (const QString &argument : arguments)
        image->storage.push_back(NativePath::encode(argument));
    for (const QString &variable : variables)
        image->storage.push_back(NativePath::encode(variable));
    const std::size_t argumentCount = std::size_t(arguments.size()) + 1;
    for (std::size_t i = 0; i < image->storage.size(); ++i)
        (i < argumentCount ? image->argv : image->envp).push_back(image->storage[i].data());
    image->argv.push_back(nullptr);
    image->envp.push_back(nullptr);
    return image;
}

} // namespace

namespace {

const char *const endingProperty = "corvanthel.ending";

// Children still ending when the application object goes get the rest of
// their grace, then are killed, and are reaped here: the application would
// otherwise delete them running, which QProcess reports as a fault.
void reapEndingAtExit()
{
    QCoreApplication *application = QCoreApplication::instance();
    if (!application)
        return;
    for (QProcess *process : application->findChildren<QProcess *>(Qt::FindDirectChildrenOnly)) {
        if (!process->property(endingProperty).toBool() || process->state() == QProcess::NotRunning)
            continue;
        if (!process->waitForFinished(int(SSHRuntime::stopGrace.count()))) {
            process->kill();
            process->waitForFinished(int(SSHRuntime::stopGrace.count()));
        }
    }
}

}

void SSHRuntime::stopInBackground(QProcess *process)
{
    if (!process)
        return;
    process->disconnect();
    // The application keeps it until it ends: one still ending at quit goes
    // with the application instead of being lost.
    process->setParent(QCoreApplication::instance());
    process->setProperty(endingProperty, true);
    static const bool reaps = [] {
        qAddPostRoutine(&reapEndingAtExit);
        return true;
    }();
    Q_UNUSED(reaps);
    if (process->state() == QProcess::NotRunning) {
        process->deleteLater();
        return;
    }
    QObject::connect(process, &QProcess::finished, process, &QObject::deleteLater);
    QObject::connect(process, &QProcess::errorOccurred, process, [process](QProcess::ProcessError error) {
        if (error == QProcess::FailedToStart)
            process->deleteLater();
    });
    QTimer::singleShot(stopGrace, process, [process] {
        if (process->state() != QProcess::NotRunning)
            process->kill();
    });
    process->terminate();
}

namespace {

// What run and startWaiting share: the exact bytes of the program, its
// arguments and its environment.
void prepare(QProcess &process, const QString &program, const QStringList &arguments,
             const QProcessEnvironment &environment)
{
    process.setProcessEnvironment(environment);
    // QProcess hands arguments over as UTF-8, which turns a byte that is not
    // valid UTF-8 into another character: the child runs the exact bytes
    // instead. Should that exec fail, QProcess's own reports why.
    const std::shared_ptr<ExecImage> image = execImage(program, arguments, environment);
    // An empty environment means the inherited one, as it does to QProcess.
    const bool ownEnvironment = !environment.isEmpty();
    const ParentTie tie = ParentTie::here();
    process.setChildProcessModifier([image, ownEnvironment, tie] {
        tie.apply();
        if (ownEnvironment)
            ::execve(image->argv[0], image->argv.data(), image->envp.data());
        else
            ::execv(image->argv[0], image->argv.data());
    });
}

// Deletes a waiting child, ending it first when it still runs.
void endWaiting(QProcess *process)
{
    SSHRuntime::stopInBackground(process);
}

// Waits, at most limit (a negative one is none), until the process has
// started (past Starting) or has ended (NotRunning); true once it has.
// Whichever comes first, the state or the limit, resumes the wait, once:
// the other, met in the same turn of an event loop that was held up (a busy
// window), finds the wait over and leaves it alone. (A wait whose late signal still reached back
// into it resumed a coroutine that had gone on and ended, through a
// standby child that outlived it.)
class ProcessStateWait
{
public:
    enum class Until { started, ended };

    ProcessStateWait(QProcess &process, Until until, std::chrono::milliseconds limit)
        : m_process(process)
        , m_until(until)
        , m_limit(limit)
    {
    }
    ProcessStateWait(const ProcessStateWait &) = delete;
    ProcessStateWait &operator=(const ProcessStateWait &) = delete;
    ~ProcessStateWait() { unfollow(); }

    // Awaited in place: the wait itself never moves, whatever the compiler makes of the expression.
    auto operator co_await() &
    {
        struct Awaiter
        {
            ProcessStateWait *wait;
            bool await_ready() const { return reached(wait->m_process, wait->m_until); }
            void await_suspend(std::coroutine_handle<> waiting) { wait->suspend(waiting); }
            bool await_resume() { return wait->resume(); }
        };
        return Awaiter{this};
    }

    // Whether the process is past starting: running, or run and ended
    // already (as a short one may before the wait hears of it).
    static bool hasStarted(const QProcess &process)
    {
        return process.state() == QProcess::Running
            || (process.state() == QProcess::NotRunning && process.error() != QProcess::FailedToStart);
    }

private:
    struct Resumption
    {
        std::coroutine_handle<> waiting;
        bool over = false;
    };

    void suspend(std::coroutine_handle<> waiting)
    {
        // What the slots hold: never this wait, which may be gone when a late one comes.
        const std::shared_ptr<Resumption> resumption = m_resumption;
        resumption->waiting = waiting;
        const auto resume = [resumption] {
            if (!std::exchange(resumption->over, true))
                resumption->waiting.resume();
        };
        QProcess *process = &m_process;
        const Until until = m_until;
        // Queued: the coroutine goes on outside the child's own signal, and may delete it.
        m_followed = QObject::connect(process, &QProcess::stateChanged, process, [process, until, resume] {
            if (reached(*process, until))
                resume();
        }, Qt::QueuedConnection);
        m_timer.setSingleShot(true);
        QObject::connect(&m_timer, &QTimer::timeout, process, resume, Qt::QueuedConnection);
        // A negative limit is none: a transfer runs as long as it takes.
        if (m_limit.count() >= 0)
            m_timer.start(m_limit);
    }
    bool resume()
    {
        unfollow();
        return reached(m_process, m_until);
    }
    static bool reached(const QProcess &process, Until until)
    {
        return until == Until::started ? process.state() != QProcess::Starting : process.state() == QProcess::NotRunning;
    }
    void unfollow()
    {
        m_resumption->over = true;
        QObject::disconnect(m_followed);
        m_timer.stop();
    }

    QProcess &m_process;
    Until m_until;
    std::chrono::milliseconds m_limit;
    std::shared_ptr<Resumption> m_resumption = std::make_shared<Resumption>();
    QMetaObject::Connection m_followed;
    QTimer m_timer;
};
}

std::shared_ptr<QProcess> SSHRuntime::startWaiting(const QString &program, const QStringList &arguments,
                                                   const QProcessEnvironment &environment)
{
    std::shared_ptr<QProcess> process(new QProcess, endWaiting);
    prepare(*process, program, arguments, environment);
    process->start(program, arguments);
    return process;
}

QCoro::Task<SSHRuntime::ProcessResult> SSHRuntime::run(QString program, QStringList arguments,
                                                       QProcessEnvironment environment,
                                                       std::chrono::milliseconds timeout, RunOptions options)
{
    ProcessResult result;
    const std::shared_ptr<RemoteCancellation> cancellation = options.cancellation;
    if (cancellation && cancellation->isCancelled()) {
        result.cancelled = true;
        co_return result;
    }
    // The waiting child, if one is given, is this run's alone from now on.
    const std::shared_ptr<QProcess> waiting = std::move(options.waiting);
    QProcess own;
    QProcess &process = waiting ? *waiting : own;
    if (!waiting) {
        if (options.input.isEmpty())
            process.setStandardInputFile(QProcess::nullDevice());
        if (!options.readOutput) {
            process.setStandardOutputFile(QProcess::nullDevice());
            process.setStandardErrorFile(QProcess::nullDevice());
        }
        prepare(process, program, arguments, environment);
    }
    QMetaObject::Connection following;
    if (cancellation) {
        following = QObject::connect(cancellation.get(), &RemoteCancellation::cancelled, &process, [&process, &result] {
            result.cancelled = true;
            process.terminate();
            QTimer::singleShot(stopGrace, &process, [&process] { process.kill(); });
        });
    }
    // A waiting child may outlive this run while it ends: it must not reach
    // back into it.
    const auto unfollow = qScopeGuard([&following] { QObject::disconnect(following); });
    if (!waiting)
        process.start(program, arguments);
    // The waits are locals: GCC 12 destroys temporaries inside a co_await expression twice.
    ProcessStateWait starting(process, ProcessStateWait::Until::started, std::chrono::milliseconds(10000));
    if (process.state() == QProcess::Starting)
        co_await starting;
    result.started = ProcessStateWait::hasStarted(process);
    if (!result.started) {
        result.launchError = process.errorString();
        co_return result;
    }
    if (waiting || !options.input.isEmpty()) {
        process.write(options.input);
        process.closeWriteChannel();
    }
    ProcessStateWait ending(process, ProcessStateWait::Until::ended, timeout);
    result.finished = co_await ending;
    if (!result.finished) {
        process.kill();
        ProcessStateWait killed(process, ProcessStateWait::Until::ended, stopGrace * 4);
        co_await killed;
    }
    if (result.cancelled)
        result.finished = false;
    if (result.finished && process.exitStatus() == QProcess::NormalExit)
        result.exitCode = process.exitCode();
    if (options.readOutput) {
        result.standardOutput = process.readAllStandardOutput();
        result.standardError = process.readAllStandardError();
    }
    co_return result;
}
