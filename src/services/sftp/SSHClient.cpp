#include "services/sftp/SSHClient.h"

#include "platform/AppLogger.h"
#include "platform/BlockingWork.h"
#include "platform/NativePath.h"
#include "platform/PathText.h"
#include "services/local/FileCopier.h"
#include "services/remote/RemoteCancellation.h"
#include "services/sftp/SFTPListing.h"
#include "services/sftp/SSHError.h"
#include "services/sftp/SSHRuntime.h"
#include "services/sftp/SessionLimitProbe.h"

#include <QCoroFuture>
#include <QCoroTimer>
#include <QFile>
#include <QFileInfo>
#include <QRandomGenerator>
#include <QRegularExpression>
#include <QUuid>
#include <QtConcurrent>

#include <cerrno>
#include <cstdlib>
#include <optional>

#include <sys/stat.h>
#include <unistd.h>

using namespace std::chrono_literals;

namespace {

QStringList &extraOptions()
{
    static QStringList options;
    return options;
}

QStringList &copyOptions()
{
    static QStringList options;
    return options;
}

const QString sshProgram = QStringLiteral("/usr/bin/ssh");
// All the login shell is ever asked to run: words every shell reads alike.
const QString remoteShell = QStringLiteral("sh -s");

QString randomHex()
{
    return QString::number(QRandomGenerator::system()->generate64(), 16);
}

// How many sources one scp gets: far below the argument limit.
constexpr int sourcesPerCopy = 200;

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
    // Closed first: what waits for a session ends as "not connected", not as
    // stopped by its own caller.
    m_slots.close();
    m_closing->cancel();
    stopMaster();
}

void SSHClient::setExtraOptions(const QStringList &options)
{
    extraOptions() = options;
}

void SSHClient::setCopyOptions(const QStringList &options)
{
    copyOptions() = options;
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

QByteArray SSHClient::quoted(const QString &path)
{
    QByteArray escaped = NativePath::encode(path);
    escaped.replace('\'', "'\\''");
    return '\'' + escaped + '\'';
}

QByteArray SSHClient::remoteScript(const QByteArray &body, const QByteArray &marker)
{
    // The braces make sh read the whole body before running any of it, so
    // nothing run can read the rest of the script as its input.
    return "LC_ALL=C; export LC_ALL\nprintf '%s\\n' " + marker + "\nprintf '%s\\n' " + marker + " >&2\n{\n" + body
        + "\n} </dev/null\n";
}

QByteArray SSHClient::afterMarker(const QByteArray &output, const QByteArray &marker)
{
    const QByteArray line = marker + '\n';
    const qsizetype at = output.indexOf(line);
    return at < 0 ? output : output.mid(at + line.size());
}

QString SSHClient::lastLine(const QByteArray &text)
{
    const QList<QByteArray> lines = text.split('\n');
    for (auto line = lines.crbegin(); line != lines.crend(); ++line) {
        const QByteArray trimmed = line->trimmed();
        if (!trimmed.isEmpty())
            return displayName(NativePath::displayText(NativePath::decode(trimmed)));
    }
    return {};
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

QByteArray SSHClient::renameCommand(const QString &from, const QString &to)
{
    const QByteArray f = quoted(from);
    const QByteArray t = quoted(to);
    // The refusal goes where ssh's own complaints go: a name holding a line
    // break must not start a line that reads like one of them.
    const QString newName = displayName(NativePath::displayText(to.section(u'/', -1)));
    const QByteArray n = quoted(QStringLiteral("The name \u201C") + newName + QStringLiteral("\u201D is already taken."));
    return "if { [ -e " + t + " ] || [ -L " + t + " ]; } && ! [ " + t + " -ef " + f + " ]; then printf '%s\\n' " + n
        + " >&2; exit 1; fi; mv -- " + f + ' ' + t;
}

QByteArray SSHClient::placeUploadCommand(const QString &temporary, const QString &target)
{
    const QByteArray tmp = quoted(temporary);
    const QByteArray t = quoted(target);
    const QString name = displayName(NativePath::displayText(PathText::lastComponent(target)));
    const QByteArray taken = quoted(QStringLiteral("The name \u201C") + name + QStringLiteral("\u201D is already taken."));
    const QByteArray folder = quoted(QStringLiteral("\u201C") + name + QStringLiteral("\u201D is a folder."));
    // A folder goes only where nothing is; a file replaces a file or a link
    // but never a folder, which mv would move it into.
    return "if [ -d " + tmp + " ] && ! [ -L " + tmp + " ]; then\n"
           "  if [ -e " + t + " ] || [ -L " + t + " ]; then printf '%s\\n' " + taken + " >&2; rm -rf -- " + tmp + "; exit 1; fi\n"
           "elif [ -d " + t + " ]; then printf '%s\\n' " + folder + " >&2; rm -rf -- " + tmp + "; exit 1\n"
           "fi\n"
           "mv -f -- " + tmp + ' ' + t + " || { rm -rf -- " + tmp + "; exit 1; }";
}

QByteArray SSHClient::folderSizeCommand(const QString &path)
{
    const QByteArray q = quoted(path);
    // A BSD du has no -b. mawk prints large products in exponent form:
    // printf keeps them whole. A line break in the name goes on to a line
    // of its own after the size, which is the first line's alone.
    return "du -sb -- " + q + " 2>/dev/null || du -sk -- " + q + " | awk 'NR == 1 {printf \"%.0f\\n\", $1 * 1024}'";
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
        throw SSHError::connectionFailed(QStringLiteral("Could not write the askpass helper ") + script);
    }
    // It answers once and is gone: ssh-add asks again after a wrong
    // passphrase, for as long as it is given one, and the failed start of the
    // helper is what makes it give up.
    file.write("#!/bin/sh\nrm -f -- \"$0\"\nprintf '%s\\n' \"$CORVANTHEL_ASKPASS_SECRET\"\n");
    file.close();

    QPointer<SSHClient> self(this);
    QProcessEnvironment environment = co_await SSHRuntime::environment();
    environment.insert(QStringLiteral("SSH_ASKPASS"), script);
    environment.insert(QStringLiteral("SSH_ASKPASS_REQUIRE"), QStringLiteral("force"));
    environment.insert(QStringLiteral("DISPLAY"), QStringLiteral(":0"));
    environment.insert(QStringLiteral("CORVANTHEL_ASKPASS_SECRET"), passphrase);
    const QStringList arguments = {QStringLiteral("--"), keyPath};
    const QString program = QStringLiteral("/usr/bin/ssh-add");
    const SSHRuntime::ProcessResult result = co_await SSHRuntime::run(program, arguments, environment, keyLoadLimit);
    QFile::remove(script);
    if (!result.started)
        throw SSHError::connectionFailed(result.launchError);
    if (!self)
        co_return;
    // Neither is judged here, as the agent may hold the key already; if the
    // master then fails to log in, this is why. ssh-add asks again only after
    // a wrong passphrase, and finds the helper gone.
    m_passphraseRefused = result.exitCode != 0 && result.standardError.contains("ssh_askpass: exec(");
    m_keyLoadFailure.clear();
    if (!result.finished)
        m_keyLoadFailure = QStringLiteral("ssh-add did not finish within %1 seconds")
                               .arg(std::chrono::duration_cast<std::chrono::seconds>(keyLoadLimit).count());
    else if (result.exitCode != 0)
        m_keyLoadFailure = sshCause(result.standardError);
}

QCoro::Task<> SSHClient::connect(std::optional<QString> passphrase, std::function<void()> onTermination)
{
    if (isMasterRunning())
        co_return;
    if (!m_keyPath)
        throw SSHError::authenticationFailed(QStringLiteral("no key is chosen for this connection"));
    if (!passphrase || passphrase->isEmpty())
        throw SSHError::authenticationFailed(QStringLiteral("the keychain holds no passphrase for this connection's key"));
    if (!isSafeLoginPart(m_username) || !isSafeLoginPart(m_host))
        throw SSHError::connectionFailed(QStringLiteral("The user name or server is not valid"));
    if (m_socketPath.isEmpty()) {
        QString problem;
        const QString folder = SSHRuntime::instanceFolder(&problem);
        if (folder.isEmpty())
            throw SSHError::connectionFailed(problem);
        // Short: ssh binds a longer temporary name first, within the 107 bytes of a socket path.
        m_socketPath = folder + u'/' + randomHex();
    }
    {
        // ssh would only say that the server refused every key it had.
        const QString key = *m_keyPath;
        const QPointer<SSHClient> alive(this);
        QFuture<bool> looking = QtConcurrent::run([key] {
            struct stat info;
            return ::stat(NativePath::encode(key).constData(), &info) == 0 || errno != ENOENT;
        });
        const bool found = co_await looking;
        if (!alive)
            throw SSHError::notConnected();
        if (!found)
            throw SSHError::authenticationFailed(QStringLiteral("the key file \u201C") + displayName(key)
                                                 + QStringLiteral("\u201D is missing"));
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
    // In the foreground, never persisting on its own: it stays our child and
    // ends with us, whatever the user's ssh configuration says.
    QStringList arguments = {QStringLiteral("-M"), QStringLiteral("-S"), m_socketPath, QStringLiteral("-N"),
                             QStringLiteral("-o"), QStringLiteral("ControlPersist=no"),
                             QStringLiteral("-o"), QStringLiteral("StrictHostKeyChecking=accept-new"),
                             QStringLiteral("-o"), QStringLiteral("ConnectTimeout=10"),
                             QStringLiteral("-o"), QStringLiteral("AddKeysToAgent=yes"),
                             QStringLiteral("-o"), QStringLiteral("TCPKeepAlive=yes"),
                             // A server that stops answering ends the master, and with it
                             // every command and copy, instead of stalling them for good.
                             QStringLiteral("-o"), QStringLiteral("ServerAliveInterval=%1").arg(serverAliveInterval.count()),
                             QStringLiteral("-o"), QStringLiteral("ServerAliveCountMax=%1").arg(serverAliveCountMax),
                             QStringLiteral("-o"), QStringLiteral("BatchMode=yes"),
                             QStringLiteral("-p"), QString::number(m_port), QStringLiteral("-i"), *m_keyPath};
    arguments += extraOptions();
    arguments << QStringLiteral("--") << target();

    m_masterErrors.clear();
    m_masterLost = false;
    auto *master = new QProcess(this);
    master->setProcessEnvironment(environment);
    master->setStandardInputFile(QProcess::nullDevice());
    master->setStandardOutputFile(QProcess::nullDevice());
    QObject::connect(master, &QProcess::readyReadStandardError, this, [this, master] {
        m_masterErrors += master->readAllStandardError();
        if (m_masterErrors.size() > 4096)
            m_masterErrors = m_masterErrors.right(4096);
    });
    QObject::connect(master, &QProcess::finished, this, [this, master, onTermination] {
        m_masterErrors += master->readAllStandardError();
        m_masterLost = true;
        m_ready = false;
        // Nothing waiting for a session will get one now.
        m_slots.close();
        if (onTermination)
            onTermination();
    });
    m_master = master;
    SSHRuntime::endWithThisProcess(*master);
    // Whether it started is seen by the checks below; nothing here waits on the GUI thread.
    master->start(sshProgram, arguments);
    try {
        co_await waitForMaster();
    } catch (...) {
        if (self) {
            if (!m_masterErrors.trimmed().isEmpty())
                LOG_ERROR(QStringLiteral("ssh said: ") + lastLine(m_masterErrors));
            stopMaster();
            // The server refused the key because it was never unlocked, not
            // because it does not know it.
            if (m_passphraseRefused && m_masterErrors.contains("Permission denied"))
                throw SSHError::authenticationFailed(QStringLiteral("the passphrase of this connection's key is wrong"));
            if (!m_keyLoadFailure.isEmpty() && m_masterErrors.contains("Permission denied"))
                throw SSHError::authenticationFailed(QStringLiteral("the key could not be given to the SSH agent (")
                                                     + m_keyLoadFailure + u')');
        }
        throw;
    }
}

QString SSHClient::sshCause(const QByteArray &errors)
{
    // ssh tells of a host key it added on the first connection to a host on
    // the same output as its errors, and the master of each session the
    // server refused ("channel 7: open failed: …"); neither is ever why the
    // connection failed.
    static const QRegularExpression refusedChannel(QStringLiteral("^channel \\d+: open failed: "));
    QList<QByteArray> lines = errors.split('\n');
    lines.removeIf([](const QByteArray &line) {
        const QByteArray trimmed = line.trimmed();
        return trimmed.startsWith("Warning: Permanently added ")
            || refusedChannel.match(QString::fromLatin1(trimmed)).hasMatch();
    });
    return lastLine(lines.join('\n'));
}

QString SSHClient::masterFailure() const
{
    if (m_master && m_master->error() == QProcess::FailedToStart)
        return m_master->errorString();
    const QString said = sshCause(m_masterErrors);
    return said.isEmpty() ? QStringLiteral("SSH process terminated unexpectedly") : said;
}

SSHError SSHClient::lostMasterError() const
{
    const QString said = sshCause(m_masterErrors);
    return said.isEmpty() ? SSHError::connectionLost() : SSHError::connectionFailed(said);
}

QCoro::Task<bool> SSHClient::masterEnds()
{
    // The master's end may reach us just after that of the command it carried.
    QPointer<SSHClient> self(this);
    for (int check = 0; check < masterEndChecks && self && isMasterRunning(); ++check)
        co_await QCoro::sleepFor(masterCheckInterval);
    co_return self && !isMasterRunning();
}

QCoro::Task<> SSHClient::waitForMaster()
{
    QPointer<SSHClient> self(this);
    for (int check = 0; check < m_masterChecks; ++check) {
        co_await QCoro::sleepFor(masterCheckInterval);
        if (!self)
            throw SSHError::notConnected();
        if (isMasterRunning() && QFileInfo::exists(m_socketPath)) {
            try {
                const QByteArray probe = "echo connected";
                const QString answer = co_await runCommand(probe, 5s);
                if (answer.contains(QLatin1String("connected"))) {
                    if (self)
                        m_ready = true;
                    co_return;
                }
            } catch (const SSHError &) {
                // Not ready yet; the next check asks again.
            }
            if (!self)
                throw SSHError::notConnected();
        }
        if (!isMasterRunning()) {
            if (m_master)
                m_masterErrors += m_master->readAllStandardError();
            throw SSHError::connectionFailed(masterFailure());
        }
    }
    throw SSHError::connectionFailed(QStringLiteral("Connection timeout"));
}

void SSHClient::dropStandby()
{
    if (m_standby)
        sessionEnded();
    m_standby.reset();
    m_standbySlot.release();
}

void SSHClient::stopMaster()
{
    m_ready = false;
    dropStandby();
    if (QProcess *master = m_master) {
        m_master = nullptr;
        // Ends in the background: the GUI thread never waits for it.
        SSHRuntime::stopInBackground(master);
    }
    if (!m_socketPath.isEmpty())
        QFile::remove(m_socketPath);
}

QCoro::Task<> SSHClient::disconnect()
{
    // Copies end at once, not when the master's end reaches them, and what
    // waits for a session fails; the standby session goes too, with time to
    // end before the master does.
    m_slots.close();
    m_closing->cancel();
    dropStandby();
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
            SSHRuntime::RunOptions options;
            options.readOutput = false;
            co_await SSHRuntime::run(sshProgram, arguments, environment, disconnectLimit, options);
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
    QStringList arguments = {QStringLiteral("-S"), m_socketPath, QStringLiteral("-O"), QStringLiteral("check")};
    arguments += extraOptions();
    arguments << QStringLiteral("--") << target();
    const QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    SSHRuntime::RunOptions options;
    options.readOutput = false;
    const SSHRuntime::ProcessResult result = co_await SSHRuntime::run(sshProgram, arguments, environment, timeout, options);
    co_return result.finished && result.exitCode == 0;
}

QCoro::Task<QString> SSHClient::runCommand(QByteArray script, std::chrono::milliseconds timeout,
                                           std::shared_ptr<RemoteCancellation> cancellation)
{
    const QByteArray output = co_await runCommandBytes(std::move(script), timeout, std::move(cancellation));
    co_return QString::fromUtf8(output);
}

QCoro::Task<QByteArray> SSHClient::runCommandBytes(QByteArray script, std::chrono::milliseconds timeout,
                                                   std::shared_ptr<RemoteCancellation> cancellation)
{
    co_return co_await runScript(std::move(script), timeout, std::move(cancellation), SessionSlots::Use::command);
}

QCoro::Task<QByteArray> SSHClient::runScript(QByteArray script, std::chrono::milliseconds timeout,
                                             std::shared_ptr<RemoteCancellation> cancellation, SessionSlots::Use use,
                                             QString what)
{
    if (!isMasterRunning())
        throw SSHError::notConnected();
    QStringList arguments = commandArguments();
    arguments << QStringLiteral("--") << target() << remoteShell;
    const QByteArray marker = "corvanthel-" + randomHex().toLatin1();
    SSHRuntime::RunOptions options;
    options.input = remoteScript(script, marker);
    options.cancellation = cancellation;
    const bool standby = use == SessionSlots::Use::command;
    const SSHRuntime::ProcessResult result =
        co_await runInSession(sshProgram, arguments, timeout, options, marker, use, standby, what);
    if (result.cancelled)
        throw SSHError::cancelled();
    if (!result.started)
        throw SSHError::connectionFailed(result.launchError);
    if (!result.finished)
        throw SSHError::commandFailed(QStringLiteral("The server did not answer within %1 seconds")
                                          .arg(std::chrono::duration_cast<std::chrono::seconds>(timeout).count()));
    if (result.exitCode != 0) {
        const QString error = QString::fromUtf8(afterMarker(result.standardError, marker)).trimmed();
        // ssh's own failures exit with 255, and say nothing when the master
        // they went through is gone.
        const bool fromSsh = error.isEmpty() ? result.exitCode == 255 : SSHError::commandFailed(error).isConnectionError();
        if (fromSsh && co_await masterEnds())
            throw lostMasterError();
        throw SSHError::commandFailed(error.isEmpty() ? QStringLiteral("Unknown error") : error);
    }
    if (!result.standardOutput.contains(marker + '\n'))
        throw SSHError::commandFailed(QStringLiteral("The server's shell did not run the command"));
    co_return afterMarker(result.standardOutput, marker);
}

namespace {

// Whether the session of a process that went through the master never
// opened because the server refused it: ssh's own failure (255), before
// anything of a command (its marker) came.
bool sessionRefused(const SSHRuntime::ProcessResult &result, const QByteArray &marker)
{
    if (!result.finished || result.exitCode != 255)
        return false;
    if (!marker.isEmpty() && result.standardError.contains(marker + '\n'))
        return false;
    return SSHError::saysSessionRefused(QString::fromUtf8(result.standardError));
}

}

QCoro::Task<SSHRuntime::ProcessResult> SSHClient::runInSession(QString program, QStringList arguments,
                                                               std::chrono::milliseconds timeout,
                                                               SSHRuntime::RunOptions options, QByteArray marker,
                                                               SessionSlots::Use use, bool standby, QString what)
{
    QPointer<SSHClient> self(this);
    const std::shared_ptr<RemoteCancellation> stop = options.cancellation;
    const QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    if (use == SessionSlots::Use::longWork) {
        co_await learnSessionLimit(stop);
        if (!self)
            throw SSHError::notConnected();
    }
    SessionSlots::Slot slot;
    int quietWaits = 0;
    for (;;) {
        // A standby session that ended (its server refused it) holds its place for nothing.
        if (m_standby && m_standby->state() == QProcess::NotRunning)
            dropStandby();
        bool counted = false;
        if (!slot.isHeld() && standby && m_standby && m_slots.waiting(SessionSlots::Use::command) == 0) {
            // A command costs a process here, a session through the master and
            // a shell there before it runs: a standby session has all that
            // behind it, and its place comes with it.
            options.waiting = std::exchange(m_standby, nullptr);
            slot = std::move(m_standbySlot);
            counted = true;
        } else if (!slot.isHeld()) {
            // Nobody waits for a session behind one that is idle.
            if (m_standby && m_slots.inUse() >= m_slots.limit())
                dropStandby();
            try {
                slot = co_await m_slots.acquire(stop, use);
            } catch (const SSHError &) {
                if (self && m_masterLost)
                    throw lostMasterError();
                throw;
            }
            if (!self)
                throw SSHError::notConnected();
        }
        if (!counted)
            sessionStarted();
        std::optional<quint64> work;
        if (use == SessionSlots::Use::longWork) {
            work = m_nextLongWork++;
            m_longWork.emplace(*work, what);
        }
        SSHRuntime::ProcessResult result = co_await SSHRuntime::run(program, arguments, environment, timeout, options);
        options.waiting = nullptr;
        if (!self)
            co_return result;
        if (work)
            m_longWork.erase(*work);
        sessionEnded();
        if (!sessionRefused(result, marker)) {
            // The next command's standby session takes this place, where
            // another stays free beside it: started only now, so it never
            // takes the session this command needed from a server that
            // opens few.
            if (standby && m_ready && !m_standby && result.finished && m_slots.hasRoomForSpare()) {
                m_standby = SSHRuntime::startWaiting(program, arguments, environment);
                m_standbySlot = std::move(slot);
                sessionStarted();
            }
            co_return result;
        }
        // An idle standby session holds one of the server's sessions: none
        // is kept while a command waits.
        dropStandby();
        if (m_probeHoldsPlaces) {
            // The probe holds what the server had free: asked for again only
            // once it is over, so the probe sees the connection's own
            // sessions settle rather than come and go.
            co_await probeSettles(stop);
            if (!self)
                throw SSHError::notConnected();
            quietWaits = 0;
            continue;
        }
        // The refusal says nothing of the server's limit: sessions of ours
        // may be opening or closing there, or commands stopped here still
        // run there. The place is kept and the session asked for again once
        // one of ours ends, or after a short pause.
        const bool ownOpen = m_sessionsRunning > 0;
        const bool released = co_await m_slots.nextRelease(refusedSessionWait, stop);
        if (!self)
            throw SSHError::notConnected();
        // A server that refuses every session, with none of ours open, is
        // told as a refusal, never as a lost connection.
        if (released || ownOpen)
            quietWaits = 0;
        else if (++quietWaits > refusedSessionRetries)
            throw SSHError::commandFailed(QStringLiteral("The server refused to open a session: ")
                                          + SSHError::sessionRefusal(QString::fromUtf8(result.standardError)));
    }
}

void SSHClient::sessionStarted()
{
    ++m_sessionsRunning;
    ++m_sessionChanges;
}

void SSHClient::sessionEnded()
{
    --m_sessionsRunning;
    ++m_sessionChanges;
}

QStringList SSHClient::commandsWaitOn() const
{
    if (m_slots.waiting(SessionSlots::Use::command) == 0 || m_slots.longWorkInUse() == 0
        || m_slots.inUse() != m_slots.longWorkInUse())
        return {};
    QStringList holders;
    for (const auto &[order, what] : m_longWork) {
        if (!what.isEmpty())
            holders.append(what);
    }
    return holders;
}

QString SSHClient::workText(const char *kind, const QString &path)
{
    return QLatin1String(kind) + QStringLiteral(" \u201C")
        + displayName(NativePath::displayText(PathText::lastComponent(path))) + QStringLiteral("\u201D");
}

void SSHClient::takeSessionLimit(const SessionLimitProbe::Outcome &outcome)
{
    const int before = m_slots.limit();
    // Only what was seen: every session asked for opened, or the server
    // held these at once and refused the next.
    const int seen = outcome.held + outcome.own;
    if (seen < 1)
        return; // it refused every session: that says nothing of how many it holds
    if (!outcome.refused && seen < m_slots.ceiling()) {
        // Every session asked for opened, but sessions of ours ended
        // meanwhile: the server held no fewer than these, and how many more
        // it holds the next long work asks.
        m_sessionLimitKnown = false;
        m_slots.setLimit(std::max(seen, before));
    } else {
        m_slots.setLimit(seen);
    }
    if (m_slots.limit() == before)
        return;
    if (outcome.refused)
        LOG_INFO(target() + QStringLiteral(": the server held ") + QString::number(seen)
                 + QStringLiteral(" sessions of this connection at once and refused another"));
    else
        LOG_INFO(target() + QStringLiteral(": the server now opens the ") + QString::number(seen)
                 + QStringLiteral(" sessions this connection asks for at once"));
}

QCoro::Task<> SSHClient::learnSessionLimit(std::shared_ptr<RemoteCancellation> stop)
{
    // Asked once a connection, and again later where the server held fewer
    // than the connection asks for: a probe takes every free place, and one
    // per transfer would keep commands waiting.
    // A probe that learnt nothing is asked again before the long work
    // goes on: it would otherwise take places the server doesn't hold.
    QPointer<SSHClient> self(this);
    for (int asked = 0; self && asked < sessionLimitProbeRounds; ++asked) {
        const bool due = !m_sessionLimitKnown
            || (m_slots.limit() < m_slots.ceiling() && m_sinceProbe.isValid()
                && m_sinceProbe.elapsed() >= sessionLimitRecheck.count());
        if (!due && !(m_sessionLimitProbe && !m_sessionLimitProbe->isSettled()))
            co_return;
        if (!m_sessionLimitProbe || m_sessionLimitProbe->isSettled())
            m_sessionLimitProbe = SharedOutcome<void>::start(probeSessionLimit());
        co_await probeSettles(stop);
    }
}

QCoro::Task<> SSHClient::probeSettles(std::shared_ptr<RemoteCancellation> stop)
{
    const std::shared_ptr<SharedOutcome<void>> probe = m_sessionLimitProbe;
    if (!probe)
        co_return;
    // A Stop is heard while the probe runs on for the others.
    const std::function<bool()> stopped = [stop] { return stop && stop->isCancelled(); };
    if (!co_await probe->settledUnless(stopped, sessionLimitProbeLook))
        throw SSHError::cancelled();
}

QCoro::Task<> SSHClient::probeSessionLimit()
{
    // Whatever comes of it, the next probe waits its time.
    m_sessionLimitKnown = true;
    m_sinceProbe.start();
    if (!isMasterRunning())
        co_return;
    QPointer<SSHClient> self(this);
    // An idle standby session holds one of the server's sessions for nothing.
    dropStandby();
    // Every free place at once, so the server sees them all side by side, and
    // as many more as a raised limit would give: nobody starts a session in
    // a place the probe holds.
    std::vector<SessionSlots::Slot> places = m_slots.takeFree();
    if (places.empty()) {
        // Every place is a command's: the probe takes the first one given
        // back, behind the commands that wait. Without a place it would
        // learn nothing, and the long work would fill what the server takes.
        try {
            places.push_back(co_await m_slots.acquire(m_closing, SessionSlots::Use::command));
        } catch (const SSHError &) {
            co_return;
        }
        if (!self || !isMasterRunning())
            co_return;
        dropStandby();
        for (SessionSlots::Slot &more : m_slots.takeFree())
            places.push_back(std::move(more));
    }
    // As many as the connection may open, less its own sessions open now: a
    // place a command holds while it waits to ask again has no session at
    // the server, and the probe asks for it too.
    const int count = m_slots.ceiling() - m_sessionsRunning;
    if (count <= 0)
        co_return;
    QStringList arguments = commandArguments();
    arguments << QStringLiteral("--") << target() << remoteShell;
    const QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    const std::function<SessionLimitProbe::Own()> own = [self] {
        return self ? SessionLimitProbe::Own{self->m_sessionsRunning, self->m_sessionChanges} : SessionLimitProbe::Own{};
    };
    m_probeHoldsPlaces = true;
    const std::optional<SessionLimitProbe::Outcome> outcome =
        co_await SessionLimitProbe::run(sshProgram, arguments, environment, count, sessionLimitProbeWait, own);
    if (!self)
        co_return;
    m_probeHoldsPlaces = false;
    if (outcome)
        takeSessionLimit(*outcome);
    else
        m_sessionLimitKnown = false; // as unknown as before
}

QCoro::Task<> SSHClient::transfer(QStringList arguments, QString fallbackText,
                                  std::shared_ptr<RemoteCancellation> cancellation, QString what, bool recursive)
{
    if (!isMasterRunning())
        throw SSHError::notConnected();
    TransferCount count(m_activeTransfers);
    QStringList all = {QStringLiteral("-o"), QStringLiteral("ControlPath=") + m_socketPath, QStringLiteral("-o"),
                       QStringLiteral("ControlMaster=no"), QStringLiteral("-o"),
                       QStringLiteral("ProxyCommand=/bin/false"), QStringLiteral("-o"), QStringLiteral("BatchMode=yes")};
    if (recursive)
        all << QStringLiteral("-r");
    all += extraOptions();
    all += copyOptions();
    all << QStringLiteral("--") << arguments;
    const QString program = QString::fromLatin1(SSHError::scpProgram);
    const std::chrono::milliseconds noLimit(-1);
    // Ends when the caller cancels and when the connection closes, whichever comes first.
    const std::shared_ptr<RemoteCancellation> stop = RemoteCancellation::either(cancellation, m_closing);
    SSHRuntime::RunOptions options;
    options.cancellation = stop;
    QPointer<SSHClient> self(this);
    const QByteArray noMarker;
    const SSHRuntime::ProcessResult result =
        co_await runInSession(program, all, noLimit, options, noMarker, SessionSlots::Use::longWork, false, what);
    if (result.cancelled && cancellation && cancellation->isCancelled())
        throw SSHError::cancelled();
    if (!result.started)
        throw SSHError::connectionFailed(result.launchError);
    if (result.cancelled || result.exitCode != 0) {
        const QString error = QString::fromUtf8(result.standardError).trimmed();
        // A master that ends by itself (a server that stopped answering)
        // says why better than its mux client does; its end may reach us
        // just after the copy's.
        if (result.cancelled || SSHError::commandFailed(error).isConnectionError())
            co_await masterEnds();
        if (self && m_masterLost)
            throw lostMasterError();
        if (result.cancelled)
            throw SSHError::notConnected();
        throw SSHError::commandFailed(error.isEmpty() ? fallbackText : error);
    }
}

QCoro::Task<> SSHClient::removeItems(QStringList remotePaths)
{
    QByteArray command = "rm -rf --";
    for (const QString &path : std::as_const(remotePaths))
        command += ' ' + quoted(path);
    co_await runCommand(command, 30s);
}

namespace {

// command MODE -- path… for each run of folders of one mode, in their order.
QByteArray commandsByMode(const QByteArray &command, const QList<SFTPFolderTree::Folder> &folders)
{
    QByteArray script;
    for (qsizetype first = 0; first < folders.size();) {
        const uint mode = folders.at(first).mode;
        QStringList paths;
        for (; first < folders.size() && folders.at(first).mode == mode; ++first)
            paths.append(folders.at(first).path);
        for (const QByteArray &each : SSHClient::commandsOver(command + ' ' + QByteArray::number(mode, 8) + " --", paths))
            script += each + " || exit 1\n";
    }
    return script;
}

// Open to the owner while the files go in, as scp -r made them.
constexpr uint ownerAll = 0700;

} // namespace

QList<QByteArray> SSHClient::commandsOver(const QByteArray &command, const QStringList &paths)
{
    QList<QByteArray> commands;
    QByteArray names;
    for (const QString &path : paths) {
        const QByteArray name = quoted(path);
        if (!names.isEmpty() && names.size() + 1 + name.size() > commandArgumentBytes)
            commands.append(command + std::exchange(names, QByteArray()));
        names += ' ' + name;
    }
    if (!names.isEmpty())
        commands.append(command + names);
    return commands;
}

QByteArray SSHClient::uploadFoldersCommand(const QList<SFTPFolderTree::Folder> &folders)
{
    // mkdir makes its folders in the order given: a run of one mode keeps parents first.
    QList<SFTPFolderTree::Folder> open = folders;
    for (SFTPFolderTree::Folder &folder : open)
        folder.mode |= ownerAll;
    return commandsByMode("mkdir -m", open);
}

QByteArray SSHClient::uploadModesCommand(const QList<SFTPFolderTree::Folder> &folders)
{
    // Deepest first: a folder closed to its owner would keep the way to those below it shut.
    QList<SFTPFolderTree::Folder> closed;
    for (auto folder = folders.crbegin(); folder != folders.crend(); ++folder) {
        if ((folder->mode & ownerAll) != ownerAll)
            closed.append(*folder);
    }
    return commandsByMode("chmod", closed);
}

QCoro::Task<bool> SSHClient::wholeCopyCostsCommandsNothing(std::shared_ptr<RemoteCancellation> cancellation)
{
    QPointer<SSHClient> self(this);
    co_await learnSessionLimit(cancellation);
    if (!self)
        throw SSHError::notConnected();
    co_return !m_slots.commandsCouldWaitOnLongWork();
}

QCoro::Task<> SSHClient::copyInTurns(QList<FilesInto> folders, QString fallbackText,
                                     std::shared_ptr<RemoteCancellation> cancellation, QString what)
{
    QPointer<SSHClient> self(this);
    for (const FilesInto &folder : std::as_const(folders)) {
        for (qsizetype first = 0; first < folder.sources.size();) {
            if (!self)
                throw SSHError::notConnected();
            // What the server holds decides how many go at once: learnt before the first turn.
            co_await learnSessionLimit(cancellation);
            if (!self)
                throw SSHError::notConnected();
            // Many files to one scp cost one process (and, sent, one session), where that costs commands nothing.
            const qsizetype count = m_slots.commandsCouldWaitOnLongWork() ? 1 : sourcesPerCopy;
            QStringList arguments = folder.sources.mid(first, count);
            arguments << folder.destination;
            co_await transfer(arguments, fallbackText, cancellation, what);
            if (!folder.localFolder.isEmpty())
                FileCopier::checkpoint("arrived", NativePath::encode(folder.localFolder));
            first += count;
        }
    }
}

QCoro::Task<> SSHClient::upload(QUrl localUrl, QString remotePath, QString temporary,
                                std::shared_ptr<RemoteCancellation> cancellation)
{
    const QString local = NativePath::pathFromUrl(localUrl);
    const QString fallback = QStringLiteral("Upload failed");
    const QString what = workText("the upload of", remotePath);
    QPointer<SSHClient> self(this);
    try {
        // A local: GCC 12 destroys temporaries inside a co_await expression twice.
        const std::function<std::optional<SFTPFolderTree::Upload>()> reading = [local, remotePath] {
            return SFTPFolderTree::readUpload(local, remotePath);
        };
        const std::optional<SFTPFolderTree::Upload> tree = co_await runBlocking(reading);
        if (!self)
            throw SSHError::notConnected();
        QByteArray place = placeUploadCommand(temporary, remotePath);
        // The destination of an upload is taken literally by scp; only sources are globbed.
        const QStringList whole = {local, scpTarget(m_username, m_host, temporary)};
        bool asWhole = true;
        if (tree)
            asWhole = co_await wholeCopyCostsCommandsNothing(cancellation);
        if (asWhole) {
            // A file, or a tree in one scp -r as the walk above read it, at
            // the cost of one process and one session.
            co_await transfer(whole, fallback, cancellation, what, tree.has_value());
        } else {
            if (cancellation && cancellation->isCancelled())
                throw SSHError::cancelled();
            QList<SFTPFolderTree::Folder> folders;
            for (const SFTPFolderTree::Folder &folder : tree->folders)
                folders.append({SFTPFolderTree::below(temporary, folder.path), folder.mode});
            // Never stopped part-way: the server would go on making folders
            // after the caller removed the temporary. It takes moments.
            co_await runCommand(uploadFoldersCommand(folders));
            if (!self)
                throw SSHError::notConnected();
            QList<FilesInto> copies;
            for (const auto &[folder, files] : tree->files.folders())
                copies.append({files, scpTarget(m_username, m_host, SFTPFolderTree::below(temporary, folder) + u'/'), QString()});
            co_await copyInTurns(copies, fallback, cancellation, what);
            if (!self)
                throw SSHError::notConnected();
            place = uploadModesCommand(folders) + place;
        }
        co_await runCommand(place);
    } catch (const SSHError &error) {
        throw SSHError::forUpload(error, remotePath, temporary);
    }
}

namespace {

// Where the link of one "ls -ldb" line leads.
QString linkTarget(const QString &line)
{
    QString target;
    const std::optional<RemoteFileItem> item =
        SFTPListing::parseListingLine(line.section(u'\n', 0, 0), QString(), true, SFTPListing::Names::escaped, &target);
    if (!item || !item->isSymlink || target.isEmpty())
        throw SSHError::commandFailed(QStringLiteral("The server's listing of the link could not be read."));
    return target;
}

// Where a link leads, as readlink printed it: its bytes and a line break.
QString readTarget(const QByteArray &printed)
{
    if (printed.size() < 2 || !printed.endsWith('\n'))
        throw SSHError::commandFailed(QStringLiteral("The server's reading of the link could not be read."));
    return NativePath::decode(printed.chopped(1));
}

} // namespace

QCoro::Task<> SSHClient::downloadFolder(QString remotePath, QString localPath, QByteArray listing, bool rawListing,
                                        std::shared_ptr<RemoteCancellation> cancellation)
{
    QString unsafe;
    const QList<SFTPListing::TreeEntry> entries = rawListing ? SFTPListing::parseFoundTree(listing, &unsafe)
                                                             : SFTPListing::parseTree(QString::fromUtf8(listing), &unsafe);
    if (!unsafe.isNull())
        throw SFTPFolderTree::unsafeName(unsafe);
    QPointer<SSHClient> self(this);
    const std::function<SFTPFolderTree::FolderFiles()> preparing = [localPath, entries] {
        return SFTPFolderTree::prepareDownload(localPath, entries);
    };
    const SFTPFolderTree::FolderFiles folders = co_await runBlocking(preparing);
    if (!self)
        throw SSHError::notConnected();
    const QString fallback = QStringLiteral("Download failed");
    const QString what = workText("the download of", remotePath);
    // scp opens a session of its own for every remote source: only scp -r
    // fetches many files in one. It follows links, so it serves only a tree
    // that holds none (nor anything else that is not a file or a folder),
    // and only where it costs commands nothing; it fills the folders made.
    const bool plain = std::all_of(entries.cbegin(), entries.cend(), [](const SFTPListing::TreeEntry &entry) {
        return entry.kind == SFTPListing::TreeEntry::Kind::file || entry.kind == SFTPListing::TreeEntry::Kind::folder;
    });
    bool asWhole = false;
    if (plain)
        asWhole = co_await wholeCopyCostsCommandsNothing(cancellation);
    if (asWhole) {
        const QStringList arguments = {scpTarget(m_username, m_host, scpPath(remotePath) + QStringLiteral("/.")),
                                       localPath + u'/'};
        co_await transfer(arguments, fallback, cancellation, what, true);
        FileCopier::checkpoint("arrived", NativePath::encode(localPath));
        co_return;
    }
    QList<FilesInto> copies;
    for (const auto &[folder, files] : folders.folders()) {
        const QString localFolder = SFTPFolderTree::below(localPath, folder);
        QStringList sources;
        for (const QString &file : files)
            sources << scpTarget(m_username, m_host, scpPath(PathText::child(remotePath, file)));
        copies.append({sources, localFolder + u'/', localFolder});
    }
    co_await copyInTurns(copies, fallback, cancellation, what);
}

QCoro::Task<> SSHClient::download(QString remotePath, QUrl localUrl, SFTPTools::Kind tools,
                                  std::shared_ptr<RemoteCancellation> cancellation)
{
    const QString local = NativePath::pathFromUrl(localUrl);
    QPointer<SSHClient> self(this);
    QFuture<bool> looking = QtConcurrent::run([local] { return FileCopier::exists(local); });
    const bool existed = co_await looking;
    std::exception_ptr failure;
    try {
        const QByteArray command = SFTPTools::treeCommand(tools, remotePath);
        const QByteArray answer = co_await runCommandBytes(command);
        if (!self)
            throw SSHError::notConnected();
        const bool raw = SFTPTools::listsRawBytes(tools);
        if (answer.startsWith("folder\n")) {
            // scp -r copies into what is there already rather than onto it.
            if (existed)
                throw SSHError::commandFailed(FileCopier::copyErrorText(EEXIST, NativePath::displayText(local)));
            co_await downloadFolder(remotePath, local, answer.mid(7), raw, cancellation);
        } else if (answer.startsWith("link\n")) {
            const QString target = raw ? readTarget(answer.mid(5)) : linkTarget(QString::fromUtf8(answer.mid(5)));
            QFuture<int> linking = QtConcurrent::run([target, local] {
                return ::symlink(NativePath::encode(target).constData(), NativePath::encode(local).constData()) == 0
                    ? 0
                    : errno;
            });
            if (const int code = co_await linking; code != 0)
                throw SSHError::commandFailed(FileCopier::copyErrorText(code, NativePath::displayText(local)));
        } else {
            const QStringList arguments = {scpTarget(m_username, m_host, scpPath(remotePath)), local};
            const QString fallback = QStringLiteral("Download failed");
            co_await transfer(arguments, fallback, cancellation, workText("the download of", remotePath));
        }
        co_return;
    } catch (...) {
        failure = std::current_exception();
    }
    // What arrived is incomplete: nothing stays under the name. What was
    // there before is the caller's and stays.
    if (!existed) {
        QFuture<void> removing = QtConcurrent::run([local] {
            if (FileCopier::exists(local))
                FileCopier::removeTree(local);
        });
        co_await removing;
    }
    std::rethrow_exception(failure);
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
    const QByteArray command = folderSizeCommand(path);
    // Long work: it never takes the places kept for commands.
    const QByteArray output =
        co_await runScript(command, folderSizeLimit, {}, SessionSlots::Use::longWork, workText("the size of", path));
    co_return parseFolderSize(QString::fromUtf8(output));
}

QCoro::Task<> SSHClient::rename(QString from, QString to)
{
    if (!isMasterRunning())
        throw SSHError::notConnected();
    const QByteArray command = renameCommand(from, to);
    co_await runCommand(command);
}

void SSHClient::killStaleMasters()
{
    SSHRuntime::sweepStaleInstances();
}
