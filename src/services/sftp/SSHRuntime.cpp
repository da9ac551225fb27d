#include "services/sftp/SSHRuntime.h"

#include "platform/AppLogger.h"

#include <QCoreApplication>
#include <QCoroProcess>
#include <QCoroTimer>
#include <QDir>
#include <QFileInfo>
#include <QPointer>
#include <QProcess>
#include <QRegularExpression>

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

const QString instancePrefix = QStringLiteral("corvanthel-ssh-");

// A folder we made for this user alone: owned by us, mode 0700, not a link.
bool isPrivateFolder(const QString &path)
{
    struct stat info {};
    if (::lstat(QFile::encodeName(path).constData(), &info) != 0)
        return false;
    return S_ISDIR(info.st_mode) && info.st_uid == ::getuid() && (info.st_mode & 0077) == 0;
}

bool makePrivateFolder(const QString &path)
{
    ::mkdir(QFile::encodeName(path).constData(), 0700);
    return isPrivateFolder(path);
}

QProcess *ownAgent = nullptr;
QString ownAgentSocket;

QString lockPath(const QString &folder)
{
    return folder + QStringLiteral(".lock");
}

} // namespace

QString SSHRuntime::runtimeFolder()
{
    // Control sockets live two levels below, and ssh binds them under a
    // longer temporary name first: a long runtime path would pass the
    // 107-byte limit of socket paths.
    const QString xdg = qEnvironmentVariable("XDG_RUNTIME_DIR");
    if (!xdg.isEmpty() && QFile::encodeName(xdg).size() <= 32 && isPrivateFolder(xdg))
        return xdg;
    const QString fallback = QStringLiteral("/tmp/corvanthel-%1").arg(::getuid());
    if (!makePrivateFolder(fallback))
        LOG_ERROR(QStringLiteral("The folder ") + fallback + QStringLiteral(" is not private to this user"));
    return fallback;
}

QString SSHRuntime::instanceFolder()
{
    static const QString folder = [] {
        const QString path = runtimeFolder() + u'/' + instancePrefix + QString::number(::getpid());
        // A dead instance may have had our process id: its folder is ours now.
        QDir(path).removeRecursively();
        if (!makePrivateFolder(path))
            LOG_ERROR(QStringLiteral("Could not create the private folder ") + path);
        // Held until the process ends; the sweep of a later instance sees it
        // free only then. Not inherited by the ssh children, which may outlive us.
        const int fd = ::open(QFile::encodeName(lockPath(path)).constData(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
        if (fd < 0 || ::flock(fd, LOCK_EX | LOCK_NB) != 0)
            LOG_ERROR(QStringLiteral("Could not lock ") + lockPath(path));
        return path;
    }();
    return folder;
}

QCoro::Task<QProcessEnvironment> SSHRuntime::environment()
{
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    if (!ownAgentSocket.isEmpty() && ownAgent && ownAgent->state() == QProcess::Running) {
        environment.insert(QStringLiteral("SSH_AUTH_SOCK"), ownAgentSocket);
        co_return environment;
    }
    if (!environment.value(QStringLiteral("SSH_AUTH_SOCK")).isEmpty())
        co_return environment;

    const QString socket = instanceFolder() + QStringLiteral("/agent");
    QFile::remove(socket);
    if (!ownAgent) {
        ownAgent = new QProcess(QCoreApplication::instance());
        ownAgent->setStandardInputFile(QProcess::nullDevice());
        ownAgent->setStandardOutputFile(QProcess::nullDevice());
        ownAgent->setStandardErrorFile(QProcess::nullDevice());
        QObject::connect(QCoreApplication::instance(), &QCoreApplication::aboutToQuit, [] { stopOwnAgent(); });
    }
    ownAgent->start(QStringLiteral("/usr/bin/ssh-agent"), {QStringLiteral("-D"), QStringLiteral("-a"), socket});
    for (int check = 0; check < 100 && !QFileInfo::exists(socket); ++check) {
        if (ownAgent->state() == QProcess::NotRunning)
            break;
        co_await QCoro::sleepFor(std::chrono::milliseconds(20));
    }
    if (QFileInfo::exists(socket)) {
        ownAgentSocket = socket;
        environment.insert(QStringLiteral("SSH_AUTH_SOCK"), socket);
        LOG_INFO(QStringLiteral("Started an ssh-agent for this session"));
    } else {
        LOG_ERROR(QStringLiteral("Could not start ssh-agent"));
    }
    co_return environment;
}

void SSHRuntime::stopOwnAgent()
{
    if (!ownAgent || ownAgent->state() == QProcess::NotRunning)
        return;
    ownAgent->terminate();
    if (!ownAgent->waitForFinished(2000))
        ownAgent->kill();
    QFile::remove(ownAgentSocket);
    ownAgentSocket.clear();
}

void SSHRuntime::sweepStaleInstances()
{
    const QString runtime = runtimeFolder();
    const QString own = instanceFolder();
    const QStringList entries =
        QDir(runtime).entryList({instancePrefix + u'*'}, QDir::Dirs | QDir::NoDotAndDotDot | QDir::System);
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
            QDir(folder).removeRecursively();
            QFile::remove(lockPath(folder));
        }
        ::close(fd);
    }
}

QCoro::Task<SSHRuntime::ProcessResult> SSHRuntime::run(QString program, QStringList arguments,
                                                       QProcessEnvironment environment,
                                                       std::chrono::milliseconds timeout, bool readOutput)
{
    ProcessResult result;
    QProcess process;
    process.setProcessEnvironment(environment);
    process.setStandardInputFile(QProcess::nullDevice());
    if (!readOutput) {
        process.setStandardOutputFile(QProcess::nullDevice());
        process.setStandardErrorFile(QProcess::nullDevice());
    }
    process.start(program, arguments);
    // The wrapper is a local: GCC 12 destroys temporaries inside a co_await expression twice.
    auto awaitable = qCoro(process);
    result.started = co_await awaitable.waitForStarted(10000);
    if (!result.started) {
        result.launchError = process.errorString();
        co_return result;
    }
    result.finished = co_await awaitable.waitForFinished(timeout);
    if (!result.finished) {
        process.kill();
        process.waitForFinished(2000);
    }
    if (result.finished && process.exitStatus() == QProcess::NormalExit)
        result.exitCode = process.exitCode();
    if (readOutput) {
        result.standardOutput = process.readAllStandardOutput();
        result.standardError = process.readAllStandardError();
    }
    co_return result;
}
