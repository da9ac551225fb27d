#include "services/sftp/SSHClient.h"

#include "platform/AppLogger.h"
#include "services/sftp/SSHError.h"
#include "services/sftp/SSHRuntime.h"

#include <QCoroTimer>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>
#include <QUuid>

using namespace std::chrono_literals;

namespace {

QStringList &extraOptions()
{
    static QStringList options;
    return options;
}

const QString sshProgram = QStringLiteral("/usr/bin/ssh");

// Counts a copy in flight for as long as it lives.
class TransferCount
{
public:
    explicit TransferCount(int &count) : m_count(count) { ++m_count; }
    ~TransferCount() { --m_count; }

private:
    int &m_count;
};

} // namespace

SSHClient::SSHClient(QString host, qint64 port, QString username, std::optional<QString> keyPath)
    : m_host(std::move(host))
    , m_port(port)
    , m_username(std::move(username))
    , m_keyPath(std::move(keyPath))
{
}

SSHClient::~SSHClient()
{
    stopMaster();
}

void SSHClient::setExtraOptions(const QStringList &options)
{
    extraOptions() = options;
}

bool SSHClient::isMasterRunning() const
{
    return m_master && m_master->state() != QProcess::NotRunning;
}

bool SSHClient::isSafeLoginPart(const QString &text)
{
    if (text.isEmpty() || text.startsWith(u'-'))
        return false;
    return std::none_of(text.begin(), text.end(), [](QChar c) { return c.isSpace() || c.category() == QChar::Other_Control; });
}

QString SSHClient::quoted(const QString &path)
{
    QString escaped = path;
    escaped.replace(u'\'', QStringLiteral("'\\''"));
    return u'\'' + escaped + u'\'';
}

QString SSHClient::scpPath(const QString &path)
{
    QString escaped;
    escaped.reserve(path.size());
    for (const QChar c : path) {
        if (c == u'\\' || c == u'*' || c == u'?' || c == u'[' || c == u']')
            escaped.append(u'\\');
        escaped.append(c);
    }
    return escaped;
}

QString SSHClient::scpTarget(const QString &username, const QString &host, const QString &path)
{
    // scp splits "host:path" at the first colon outside brackets, so an IPv6
    // address must be bracketed; ssh itself takes it bare.
    const bool bare = host.contains(u':') && !host.startsWith(u'[');
    return username + u'@' + (bare ? u'[' + host + u']' : host) + u':' + path;
}

QString SSHClient::displayName(const QString &name)
{
    QString shown;
    shown.reserve(name.size());
    for (const QChar c : name) {
        if (c == u'\n')
            shown += QStringLiteral("\\n");
        else if (c == u'\r')
            shown += QStringLiteral("\\r");
        else if (c == u'\t')
            shown += QStringLiteral("\\t");
        else if (c.category() == QChar::Other_Control)
            shown += QStringLiteral("\\%1").arg(c.unicode(), 3, 8, QChar(u'0'));
        else
            shown += c;
    }
    return shown;
}

QString SSHClient::renameCommand(const QString &from, const QString &to)
{
    const QString f = quoted(from);
    const QString t = quoted(to);
    // The refusal goes where ssh's own complaints go: a name holding a line
    // break must not start a line that reads like one of them.
    const QString newName = displayName(to.section(u'/', -1));
    const QString n = quoted(QStringLiteral("The name \u201C") + newName + QStringLiteral("\u201D is already taken."));
    return QStringLiteral("if { [ -e ") + t + QStringLiteral(" ] || [ -L ") + t + QStringLiteral(" ]; } && ! [ ") + t
        + QStringLiteral(" -ef ") + f + QStringLiteral(" ]; then printf '%s\\n' ") + n
        + QStringLiteral(" >&2; exit 1; fi; LC_ALL=C mv -- ") + f + u' ' + t;
}

// Options of every process that goes through the master: it must never open
// a connection of its own when the master is gone.
QStringList SSHClient::commandArguments() const
{
    QStringList arguments = {QStringLiteral("-S"), m_socketPath, QStringLiteral("-o"), QStringLiteral("BatchMode=yes"),
                             QStringLiteral("-o"), QStringLiteral("ControlMaster=no"), QStringLiteral("-o"),
                             QStringLiteral("ProxyCommand=/bin/false")};
    arguments += extraOptions();
    return arguments;
}

QCoro::Task<> SSHClient::addKeyToAgent(QString keyPath, QString passphrase)
{
    // The helper holds no secret: ssh-add hands its own environment, which
    // only this user can read, to the helper it starts.
    const QString script = SSHRuntime::instanceFolder() + QStringLiteral("/corvanthel-askpass-")
        + QUuid::createUuid().toString(QUuid::WithoutBraces).toUpper() + QStringLiteral(".sh");
    QFile file(script);
    if (!file.open(QIODevice::WriteOnly | QIODevice::NewOnly, QFileDevice::ReadOwner | QFileDevice::WriteOwner
                                                                   | QFileDevice::ExeOwner)) {
        LOG_ERROR(QStringLiteral("Could not write the askpass helper ") + script);
        throw SSHError::authenticationFailed();
    }
    // It answers once and is gone: ssh-add asks again after a wrong
    // passphrase, for as long as it is given one, and the failed start of the
    // helper is what makes it give up.
    file.write("#!/bin/sh\nrm -f -- \"$0\"\nprintf '%s\\n' \"$CORVANTHEL_ASKPASS_SECRET\"\n");
    file.close();

    QProcessEnvironment environment = co_await SSHRuntime::environment();
    environment.insert(QStringLiteral("SSH_ASKPASS"), script);
    environment.insert(QStringLiteral("SSH_ASKPASS_REQUIRE"), QStringLiteral("force"));
    environment.insert(QStringLiteral("DISPLAY"), QStringLiteral(":0"));
    environment.insert(QStringLiteral("CORVANTHEL_ASKPASS_SECRET"), passphrase);
    const QStringList arguments = {QStringLiteral("--"), keyPath};
    const QString program = QStringLiteral("/usr/bin/ssh-add");
    const SSHRuntime::ProcessResult result = co_await SSHRuntime::run(program, arguments, environment, 30s, false);
    QFile::remove(script);
    if (!result.started)
        throw SSHError::connectionFailed(result.launchError);
    // A refused passphrase is not judged here: the master then fails to log in.
}

QCoro::Task<> SSHClient::connect(std::optional<QString> passphrase, std::function<void()> onTermination)
{
    if (isMasterRunning())
        co_return;
    if (!m_keyPath)
        throw SSHError::authenticationFailed();
    if (!passphrase || passphrase->isEmpty())
        throw SSHError::authenticationFailed();
    if (!isSafeLoginPart(m_username) || !isSafeLoginPart(m_host))
        throw SSHError::connectionFailed(QStringLiteral("The user name or server is not valid"));
    if (m_socketPath.isEmpty()) {
        QString problem;
        const QString folder = SSHRuntime::instanceFolder(&problem);
        if (folder.isEmpty())
            throw SSHError::connectionFailed(problem);
        m_socketPath = folder + u'/' + QUuid::createUuid().toString(QUuid::WithoutBraces).toUpper();
    }
    QPointer<SSHClient> self(this);
    co_await addKeyToAgent(*m_keyPath, *passphrase);
    if (!self)
        throw SSHError::notConnected();

    QProcessEnvironment environment = co_await SSHRuntime::environment();
    if (!self)
        throw SSHError::notConnected();
    // The master never asks anyone for anything: the key comes from the agent.
    environment.insert(QStringLiteral("SSH_ASKPASS_REQUIRE"), QStringLiteral("never"));
    QStringList arguments = {QStringLiteral("-M"), QStringLiteral("-S"), m_socketPath, QStringLiteral("-N"),
                             QStringLiteral("-o"), QStringLiteral("StrictHostKeyChecking=accept-new"),
                             QStringLiteral("-o"), QStringLiteral("ConnectTimeout=10"),
                             QStringLiteral("-o"), QStringLiteral("AddKeysToAgent=yes"),
                             QStringLiteral("-o"), QStringLiteral("TCPKeepAlive=yes"),
                             QStringLiteral("-o"), QStringLiteral("BatchMode=yes"),
                             QStringLiteral("-p"), QString::number(m_port), QStringLiteral("-i"), *m_keyPath};
    arguments += extraOptions();
    arguments << QStringLiteral("--") << target();

    auto *master = new QProcess(this);
    master->setProcessEnvironment(environment);
    master->setStandardInputFile(QProcess::nullDevice());
    master->setStandardOutputFile(QProcess::nullDevice());
    QObject::connect(master, &QProcess::readyReadStandardError, this, [this, master] {
        m_masterErrors += master->readAllStandardError();
        if (m_masterErrors.size() > 4096)
            m_masterErrors = m_masterErrors.right(4096);
    });
    if (onTermination)
        QObject::connect(master, &QProcess::finished, this, [onTermination] { onTermination(); });
    m_master = master;
    master->start(sshProgram, arguments);
    if (!master->waitForStarted(10000)) {
        const QString error = master->errorString();
        stopMaster();
        throw SSHError::connectionFailed(error);
    }
    try {
        co_await waitForMaster();
    } catch (...) {
        if (self) {
            if (!m_masterErrors.trimmed().isEmpty())
                LOG_ERROR(QStringLiteral("ssh said: ") + QString::fromUtf8(m_masterErrors.trimmed()));
            stopMaster();
        }
        throw;
    }
}

QCoro::Task<> SSHClient::waitForMaster()
{
    QPointer<SSHClient> self(this);
    for (int check = 0; check < m_masterChecks; ++check) {
        co_await QCoro::sleepFor(masterCheckInterval);
        if (!self)
            throw SSHError::notConnected();
        if (QFileInfo::exists(m_socketPath)) {
            try {
                const QString probe = QStringLiteral("echo connected");
                const QString answer = co_await runCommand(probe, 5s);
                if (answer.contains(QLatin1String("connected")))
                    co_return;
            } catch (const SSHError &) {
                // Not ready yet; the next check asks again.
            }
            if (!self)
                throw SSHError::notConnected();
        }
        if (!isMasterRunning())
            throw SSHError::connectionFailed(QStringLiteral("SSH process terminated unexpectedly"));
    }
    throw SSHError::connectionFailed(QStringLiteral("Connection timeout"));
}

void SSHClient::stopMaster()
{
    if (QProcess *master = m_master) {
        m_master = nullptr;
        master->disconnect(this);
        if (master->state() != QProcess::NotRunning) {
            master->terminate();
            if (!master->waitForFinished(2000))
                master->kill();
            master->waitForFinished(1000);
        }
        master->deleteLater();
    }
    if (!m_socketPath.isEmpty())
        QFile::remove(m_socketPath);
}

QCoro::Task<> SSHClient::disconnect()
{
    if (m_master) {
        m_master->disconnect(this); // no lost-connection report for an end we asked for
        QObject::connect(m_master, &QProcess::readyReadStandardError, m_master,
                         [master = m_master.data()] { master->readAllStandardError(); });
        if (isMasterRunning()) {
            QStringList arguments = {QStringLiteral("-S"), m_socketPath, QStringLiteral("-O"), QStringLiteral("exit")};
            arguments += extraOptions();
            arguments << QStringLiteral("--") << target();
            QPointer<SSHClient> self(this);
            const QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
            co_await SSHRuntime::run(sshProgram, arguments, environment, disconnectLimit, false);
            if (!self)
                co_return;
        }
    }
    stopMaster();
}

QCoro::Task<bool> SSHClient::isAlive(std::chrono::milliseconds timeout)
{
    if (!isMasterRunning())
        co_return false;
    if (m_activeTransfers > 0)
        co_return true;
    QStringList arguments = commandArguments();
    arguments << QStringLiteral("--") << target() << QStringLiteral("true");
    const QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    const SSHRuntime::ProcessResult result = co_await SSHRuntime::run(sshProgram, arguments, environment, timeout, false);
    co_return result.finished && result.exitCode == 0;
}

QCoro::Task<QString> SSHClient::runCommand(QString command, std::chrono::milliseconds timeout)
{
    if (!isMasterRunning())
        throw SSHError::notConnected();
    QStringList arguments = commandArguments();
    arguments << QStringLiteral("--") << target() << command;
    const QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    const SSHRuntime::ProcessResult result = co_await SSHRuntime::run(sshProgram, arguments, environment, timeout);
    if (!result.started)
        throw SSHError::connectionFailed(result.launchError);
    if (!result.finished)
        throw SSHError::commandFailed(QStringLiteral("The server did not answer within %1 seconds")
                                          .arg(std::chrono::duration_cast<std::chrono::seconds>(timeout).count()));
    if (result.exitCode != 0) {
        const QString error = QString::fromUtf8(result.standardError);
        throw SSHError::commandFailed(error.isEmpty() ? QStringLiteral("Unknown error") : error);
    }
    co_return QString::fromUtf8(result.standardOutput);
}

QCoro::Task<> SSHClient::transfer(QStringList arguments, QString fallbackText)
{
    if (!isMasterRunning())
        throw SSHError::notConnected();
    TransferCount count(m_activeTransfers);
    QStringList all = {QStringLiteral("-o"), QStringLiteral("ControlPath=") + m_socketPath, QStringLiteral("-o"),
                       QStringLiteral("ControlMaster=no"), QStringLiteral("-o"),
                       QStringLiteral("ProxyCommand=/bin/false"), QStringLiteral("-o"), QStringLiteral("BatchMode=yes"),
                       QStringLiteral("-r")};
    all += extraOptions();
    all << QStringLiteral("--") << arguments;
    const QString program = QStringLiteral("/usr/bin/scp");
    const QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    const std::chrono::milliseconds noLimit(-1);
    const SSHRuntime::ProcessResult result = co_await SSHRuntime::run(program, all, environment, noLimit);
    if (!result.started)
        throw SSHError::connectionFailed(result.launchError);
    if (result.exitCode != 0) {
        const QString error = QString::fromUtf8(result.standardError);
        throw SSHError::commandFailed(error.isEmpty() ? fallbackText : error);
    }
}

QCoro::Task<> SSHClient::upload(QUrl localUrl, QString remotePath)
{
    // The destination of an upload is taken literally by scp; only sources are globbed.
    const QStringList arguments = {localUrl.toLocalFile(), scpTarget(m_username, m_host, remotePath)};
    const QString fallback = QStringLiteral("Upload failed");
    co_await transfer(arguments, fallback);
}

QCoro::Task<> SSHClient::download(QString remotePath, QUrl localUrl)
{
    const QStringList arguments = {scpTarget(m_username, m_host, scpPath(remotePath)), localUrl.toLocalFile()};
    const QString fallback = QStringLiteral("Download failed");
    co_await transfer(arguments, fallback);
}

qint64 SSHClient::parseFolderSize(const QString &output)
{
    const QString trimmed = output.trimmed();
    QStringList pieces = trimmed.split(u'\t', Qt::SkipEmptyParts);
    if (pieces.isEmpty())
        pieces = trimmed.split(QRegularExpression(QStringLiteral("\\s+")), Qt::SkipEmptyParts);
    bool ok = false;
    const qint64 size = pieces.isEmpty() ? 0 : pieces.first().trimmed().toLongLong(&ok);
    if (!ok)
        throw SSHError::commandFailed(QStringLiteral("Could not parse folder size"));
    return size;
}

QCoro::Task<qint64> SSHClient::folderSize(QString path)
{
    const QString q = quoted(path);
    // mawk prints large products in exponent form: printf keeps them whole.
    const QString command = QStringLiteral("LC_ALL=C du -sb -- ") + q + QStringLiteral(" 2>/dev/null || LC_ALL=C du -sk -- ")
        + q + QStringLiteral(" | awk '{printf \"%.0f\\n\", $1 * 1024}'");
    const QString output = co_await runCommand(command, folderSizeLimit);
    co_return parseFolderSize(output);
}

QCoro::Task<> SSHClient::rename(QString from, QString to)
{
    if (!isMasterRunning())
        throw SSHError::notConnected();
    co_await runCommand(renameCommand(from, to));
}

void SSHClient::killStaleMasters()
{
    SSHRuntime::sweepStaleInstances();
}
