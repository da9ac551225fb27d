#include "services/sftp/SFTPSession.h"

#include "models/SFTPConnection.h"
#include "platform/AppLogger.h"
#include "platform/DetachedTask.h"
#include "platform/Keychain.h"
#include "platform/NativePath.h"
#include "platform/PathText.h"
#include "services/remote/ConnectionKeychain.h"
#include "services/remote/RemoteCapability.h"
#include "services/remote/RemoteError.h"
#include "services/remote/ReplaceJournal.h"
#include "services/remote/StagedReplace.h"
#include "services/sftp/SFTPListing.h"
#include "services/sftp/SFTPTools.h"
#include "services/sftp/SSHClient.h"
#include "services/sftp/SSHError.h"

#include <QCoroSignal>
#include <QCoroTimer>
#include <QUuid>

using namespace std::chrono_literals;

// Callables handed to a coroutine are bound to a named local first: GCC 12
// destroys temporaries inside a co_await expression twice.
using ClientStep = std::function<QCoro::Task<>(std::shared_ptr<SSHClient>)>;

// How often a caller waiting for the tools' answer looks whether it came or the caller stopped.
constexpr std::chrono::milliseconds toolsWaitLook{20};

struct SFTPSession::ReconnectAttempt
{
    bool done = false;
    std::exception_ptr error;
};

namespace {

// The account is part of it: a chrooted account sees a tree of its own.
QString serverIdentityOf(const SFTPConnection &connection)
{
    QUrl address;
    address.setScheme(QStringLiteral("sftp"));
    address.setUserName(connection.username());
    address.setHost(connection.server());
    address.setPort(connection.port());
    return ReplaceJournal::normalisedServer(address.toString());
}

}

SFTPSession::SFTPSession(SFTPConnection *connection)
    : RemoteBackend(RemoteBackend::initialPath(connection->uuid()))
    , m_connection(connection)
    , m_connectionUUID(connection->uuid())
    , m_name(connection->name())
    , m_serverIdentity(serverIdentityOf(*connection))
{
}

SFTPSession::~SFTPSession() = default;

QString SFTPSession::serverIdentity() const
{
    return m_connection ? serverIdentityOf(*m_connection) : m_serverIdentity;
}

QStringList SFTPSession::ownWorkWaitedOn() const
{
    return m_sshClient ? m_sshClient->commandsWaitOn() : QStringList();
}

QString SFTPSession::displayName() const
{
    return m_connection ? m_connection->name() : m_name;
}

int SFTPSession::capabilities() const
{
    return RemoteCapability::sftpSession;
}

std::optional<QString> SFTPSession::sshCommand() const
{
    if (!m_connection)
        return std::nullopt;
    QString command = QStringLiteral("ssh");
    if (m_connection->port() != 22)
        command += QStringLiteral(" -p ") + QString::number(m_connection->port());
    if (const std::optional<QString> key = m_connection->sshKeyPath())
        command += QStringLiteral(" -i \"") + *key + u'"';
    command += u' ' + m_connection->username() + u'@' + m_connection->server();
    return command;
}

QStringList SFTPSession::terminalArguments(const QString &remoteFolder) const
{
    if (!m_connection)
        return {};
    QStringList arguments = {QStringLiteral("ssh")};
    if (m_connection->port() != 22)
        arguments << QStringLiteral("-p") << QString::number(m_connection->port());
    if (const std::optional<QString> key = m_connection->sshKeyPath())
        arguments << QStringLiteral("-i") << *key;
    arguments << QStringLiteral("-t") << QStringLiteral("--") << m_connection->username() + u'@' + m_connection->server()
              << terminalCommand(remoteFolder);
    return arguments;
}

QString SFTPSession::terminalCommand(const QString &folder)
{
    // Inside single quotes every shell takes this text as it stands: it has
    // no quote, backslash, "!" or line break. awk turns the digits back
    // into the folder's bytes (under the C locale, one byte per %c); the
    // "." kept after them saves trailing line breaks of the name from $().
    static const QString script = QStringLiteral(
        "d=$(LC_ALL=C awk -v h=\"$1\" -v x=0123456789abcdef -v f=%c "
        "\"BEGIN{for(i=1;i<length(h);i+=2)printf(f,index(x,substr(h,i,1))*16+index(x,substr(h,i+1,1))-17)}\"; echo .)"
        " && cd -- \"${d%.}\" && exec \"$SHELL\" -l");
    const QByteArray bytes = NativePath::encode(folder.isEmpty() ? QStringLiteral(".") : folder);
    return QStringLiteral("sh -c '") + script + QStringLiteral("' sh ") + QString::fromLatin1(bytes.toHex());
}

void SFTPSession::setState(const ConnectionState &state)
{
    if (m_state == state)
        return;
    const bool wasConnected = m_state.isConnected();
    m_state = state;
    Q_EMIT stateChanged();
    if (wasConnected != m_state.isConnected())
        Q_EMIT isConnectedChanged();
}

void SFTPSession::setConnectedAt(const std::optional<QDateTime> &connectedAt)
{
    if (m_connectedAt == connectedAt)
        return;
    m_connectedAt = connectedAt;
    Q_EMIT connectedAtChanged();
}

QByteArray SFTPSession::listCommand(const QString &path)
{
    return SFTPTools::listCommand(SFTPTools::Kind::gnu, path);
}

QByteArray SFTPSession::deleteCommand(const QString &path, bool isDirectory)
{
    return (isDirectory ? QByteArray("rm -rf -- ") : QByteArray("rm -f -- ")) + SSHClient::quoted(path);
}

QList<QByteArray> SFTPSession::deleteFilesCommands(const QStringList &paths)
{
    return SSHClient::commandsOver("rm -f --", paths);
}

QByteArray SFTPSession::deleteEmptyFolderCommand(const QString &path)
{
    const QByteArray p = SSHClient::quoted(path);
    // rmdir removes only an empty folder; where it fails, a folder that still
    // holds something is no failure, any other cause is (the second rmdir
    // says what it is).
    return "if [ -d " + p + " ] && [ ! -L " + p + " ]; then\n"
           "  if rmdir -- " + p + " 2>/dev/null; then echo removed\n"
           "  elif [ -n \"$(ls -A -- " + p + ")\" ]; then echo kept\n"
           "  else rmdir -- " + p + " && echo removed; fi\n"
           "else echo absent; fi";
}

QByteArray SFTPSession::createFolderCommand(const QString &path)
{
    return "mkdir -- " + SSHClient::quoted(path);
}

QByteArray SFTPSession::folderLinksCommand(const QList<RemoteFileItem> &items)
{
    QByteArray paths;
    for (const RemoteFileItem &item : items) {
        if (item.isSymlink)
            paths += ' ' + SSHClient::quoted(item.path);
    }
    return "i=0; for f in" + paths + "; do if [ -d \"$f\" ]; then echo \"$i\"; fi; i=$((i + 1)); done";
}

QCoro::Task<> SFTPSession::connect()
{
    co_await connectWithPassphrase(std::nullopt);
}

QCoro::Task<> SFTPSession::connectWithPassphrase(std::optional<QString> given)
{
    if (m_state.isConnected())
        co_return;
    QPointer<SFTPSession> self(this);
    setState(ConnectionState::connecting());
    try {
        if (!m_connection)
            throw SSHError::notConnected();
        auto client = std::make_shared<SSHClient>(m_connection->server(), m_connection->port(),
                                                  m_connection->username(), m_connection->sshKeyPath());
        std::optional<QString> passphrase = std::move(given);
        if (!passphrase) {
            const QString account = m_connection->passphraseKeychainAccount();
            QFuture<std::optional<QString>> job =
                QtConcurrent::run([account] { return ConnectionKeychain::load(account); });
            passphrase = co_await job;
            if (!self)
                co_return;
        }
        const std::function<void()> onTermination = [self] {
            if (self)
                self->handleLostConnection();
        };
        co_await client->connect(passphrase, onTermination);
        if (!self) {
            co_await client->disconnect();
            co_return;
        }
        m_sshClient = client;
        // Asked again of every login: the connection may lead to another server now.
        m_tools.reset();
        m_toolsAsking.reset();
        ++m_toolsQuestions;
        m_ownerNames.clear();
        setState(ConnectionState::connected());
        setConnectedAt(QDateTime::currentDateTime());
        if (m_connection)
            m_connection->setLastUsedAt(QDateTime::currentDateTime());
        // What a cut, a quit or a crash left half done on this server is finished now.
        announceSessionStart();
    } catch (...) {
        if (self)
            setState(ConnectionState::error(currentErrorText()));
        throw;
    }
}

void SFTPSession::handleLostConnection()
{
    if (!m_state.isConnected())
        return;
    LOG_INFO(QStringLiteral("Lost connection to ") + displayName());
    setState(ConnectionState::error(QString::fromLatin1(lostConnectionMessage)));
    setConnectedAt(std::nullopt);
    if (std::shared_ptr<SSHClient> client = std::exchange(m_sshClient, nullptr)) {
        auto close = [](std::shared_ptr<SSHClient> dying) -> QCoro::Task<> { co_await dying->disconnect(); };
        startDetached(close(std::move(client)), QStringLiteral("Closing a lost SSH connection"));
    }
}

QCoro::Task<> SFTPSession::handleCommandFailure(std::exception_ptr error)
{
    if (!m_state.isConnected())
        co_return;
    try {
        std::rethrow_exception(error);
    } catch (const SSHError &sshError) {
        // A stopped command says nothing about the connection.
        if (sshError.kind() == ErrorKind::cancelled)
            co_return;
        if (sshError.isConnectionError()) {
            handleLostConnection();
            co_return;
        }
    } catch (const AppError &appError) {
        if (appError.kind() == ErrorKind::cancelled)
            co_return;
    } catch (...) {
    }
    if (std::shared_ptr<SSHClient> client = m_sshClient) {
        QPointer<SFTPSession> self(this);
        const bool alive = co_await client->isAlive(5s);
        if (self && !alive && m_sshClient == client)
            handleLostConnection();
    }
}

std::shared_ptr<SSHClient> SFTPSession::clientOrLost()
{
    if (!m_sshClient) {
        handleLostConnection();
        throw SSHError::notConnected();
    }
    return m_sshClient;
}

// Runs one client operation; its failure is judged (a lost connection or
// not) before it reaches the caller.
template <typename T>
QCoro::Task<T> SFTPSession::throughClient(std::function<QCoro::Task<T>(std::shared_ptr<SSHClient>)> operation)
{
    std::shared_ptr<SSHClient> client = clientOrLost();
    QPointer<SFTPSession> self(this);
    std::exception_ptr failure;
    try {
        QCoro::Task<T> running = operation(client);
        if constexpr (std::is_void_v<T>) {
            co_await std::move(running);
            co_return;
        } else {
            T result = co_await std::move(running);
            co_return result;
        }
    } catch (...) {
        failure = std::current_exception();
    }
    if (self)
        co_await handleCommandFailure(failure);
    std::rethrow_exception(failure);
}

QCoro::Task<QString> SFTPSession::remoteCommand(QByteArray command, bool needsMaster,
                                                std::shared_ptr<RemoteCancellation> stop)
{
    const std::function<QCoro::Task<QString>(std::shared_ptr<SSHClient>)> operation =
        [command, needsMaster, stop](std::shared_ptr<SSHClient> client) {
            if (needsMaster && !client->isMasterRunning())
                throw SSHError::notConnected();
            return client->runCommand(command, SSHClient::defaultCommandLimit, stop);
        };
    const QString output = co_await throughClient<QString>(operation);
    co_return output;
}

namespace {

// Whether "ls" said the folder is not there (the remote tools run under the
// C locale): the one failure of a listing that may count as "absent".
bool saysNoSuchFolder(const SSHError &error)
{
    if (error.errorCase() != SSHError::Case::commandFailed)
        return false;
    const QStringList lines = error.message().split(u'\n', Qt::SkipEmptyParts);
    return std::any_of(lines.cbegin(), lines.cend(), [](const QString &line) {
        return line.startsWith(QLatin1String("ls:")) && line.trimmed().endsWith(QLatin1String(": No such file or directory"));
    });
}

}

QCoro::Task<QList<RemoteFileItem>> SFTPSession::listDirectory(QString path, bool showHidden)
{
    co_return co_await listFolder(std::move(path), showHidden, nullptr);
}

QCoro::Task<QList<RemoteFileItem>> SFTPSession::listForNavigation(QString path, bool showHidden,
                                                                  std::shared_ptr<RemoteCancellation> stop)
{
    // A pane's listing ends when the pane closes and when the session ends,
    // and the session's end waits for it: a slow server never keeps one
    // running past its window or the program.
    const TransferHold hold = holdForTransfer();
    co_return co_await listFolder(std::move(path), showHidden, followingSessionStop(stop));
}

QCoro::Task<QString> SFTPSession::askTools(quint64 question)
{
    QPointer<SFTPSession> self(this);
    LOG_INFO(displayName() + QStringLiteral(": asking what the server's tools can do"));
    const QByteArray probe = SFTPTools::probeCommand();
    QString answer = co_await remoteCommand(probe, false, sessionStop());
    // Kept the moment it comes, not by whoever waited for it: a command that
    // starts before they wake, or after every one of them has left, finds it
    // known and asks nothing again. Only what the tools said is kept: a
    // probe whose tool was killed or couldn't start is asked again by the
    // next command. An answer from before a reconnect says nothing of the
    // server now.
    const std::optional<SFTPTools::Kind> kind = SFTPTools::fromProbe(answer);
    if (self && kind && !m_tools && question == m_toolsQuestions) {
        m_tools = *kind;
        m_changeTimes = SFTPTools::changeTimesFromProbe(answer);
        if (*kind == SFTPTools::Kind::none)
            LOG_WARN(displayName() + QStringLiteral(": ") + SFTPTools::lackingText());
    }
    co_return answer;
}

QCoro::Task<SFTPTools::Kind> SFTPSession::tools(std::shared_ptr<RemoteCancellation> stop)
{
    if (m_tools)
        co_return *m_tools;
    if (!m_toolsAsking || m_toolsAsking->isSettled())
        m_toolsAsking = SharedOutcome<QString>::start(askTools(++m_toolsQuestions));
    const std::shared_ptr<SharedOutcome<QString>> asking = m_toolsAsking;
    const std::function<bool()> stopped = [stop] { return stop && stop->isCancelled(); };
    if (!co_await asking->settledUnless(stopped, toolsWaitLook))
        throw SSHError::cancelled();
    const std::optional<QString> answer = co_await asking->wait();
    // A probe whose tool was killed or couldn't start fails the commands that waited for it.
    QString unanswered;
    const std::optional<SFTPTools::Kind> kind = SFTPTools::fromProbe(*answer, &unanswered);
    if (!kind)
        throw RemoteError(SFTPTools::unansweredText(unanswered), ErrorKind::other);
    co_return *kind;
}

QCoro::Task<SFTPTools::Kind> SFTPSession::exactTools(std::shared_ptr<RemoteCancellation> stop)
{
    const SFTPTools::Kind kind = co_await tools(std::move(stop));
    // What the tools said of themselves doesn't change while the session
    // lasts: no later attempt of this session waits for it.
    if (kind == SFTPTools::Kind::none)
        throw RemoteError(SFTPTools::lackingText(), ErrorKind::unsupported);
    co_return kind;
}

QCoro::Task<QList<RemoteFileItem>> SFTPSession::listFolder(QString path, bool showHidden,
                                                           std::shared_ptr<RemoteCancellation> stop)
{
    const SFTPTools::Kind kind = co_await exactTools(stop);
    const QByteArray command = SFTPTools::listingCommand(kind, m_changeTimes, path);
    QByteArray output;
    try {
        const std::function<QCoro::Task<QByteArray>(std::shared_ptr<SSHClient>)> operation =
            [command, stop](std::shared_ptr<SSHClient> client) {
                return client->runCommandBytes(command, SSHClient::defaultCommandLimit, stop);
            };
        output = co_await throughClient<QByteArray>(operation);
    } catch (const SSHError &error) {
        if (!saysNoSuchFolder(error))
            throw;
        throw RemoteError(error.userMessage(), ErrorKind::notFound);
    }
    bool malformed = false;
    QList<RemoteFileItem> items = SFTPListing::parseFolder(kind, output, path, showHidden, &malformed);
    if (malformed)
        throw RemoteError(QStringLiteral("The server’s listing of “") + NativePath::displayText(PathText::lastComponent(path))
                              + QStringLiteral("” couldn’t be read."),
                          ErrorKind::other);
    if (kind == SFTPTools::Kind::found)
        items = co_await withOwnerNames(std::move(items), stop);
    // "ls -l" shows where a link leads, not what is there: only a folder with
    // links pays for a second command that asks. find -printf told it.
    if (kind != SFTPTools::Kind::found
        && std::any_of(items.cbegin(), items.cend(), [](const RemoteFileItem &item) { return item.isSymlink; })) {
        const QByteArray asking = folderLinksCommand(items);
        const QString answer = co_await remoteCommand(asking, false, stop);
        SFTPListing::markFolderLinks(items, answer);
    }
    co_return items;
}

QCoro::Task<QList<RemoteFileItem>> SFTPSession::withOwnerNames(QList<RemoteFileItem> items,
                                                               std::shared_ptr<RemoteCancellation> stop)
{
    QPointer<SFTPSession> self(this);
    const SFTPOwnerNames::Asking asking = m_ownerNames.asking(items);
    if (!asking.command.isEmpty()) {
        QByteArray answer;
        bool answered = true;
        try {
            const std::function<QCoro::Task<QByteArray>(std::shared_ptr<SSHClient>)> operation =
                [command = asking.command, stop](std::shared_ptr<SSHClient> client) {
                    return client->runCommandBytes(command, SSHClient::defaultCommandLimit, stop);
                };
            answer = co_await throughClient<QByteArray>(operation);
        } catch (const AppError &error) {
            if (error.kind() == ErrorKind::cancelled || error.kind() == ErrorKind::disconnected)
                throw;
            // Names are for showing: the listing stands with numbers, and the next one asks again.
            LOG_WARN(displayName() + QStringLiteral(": the names of owners couldn’t be read: ") + error.userMessage());
            answered = false;
        }
        if (!self)
            co_return items;
        if (answered)
            m_ownerNames.learn(asking, answer);
    }
    m_ownerNames.name(items);
    co_return items;
}

QCoro::Task<> SFTPSession::createFolder(QString path)
{
    const QByteArray command = createFolderCommand(path);
    co_await remoteCommand(command, true);
}

QCoro::Task<> SFTPSession::deleteItem(QString path, bool isDirectory)
{
    const QByteArray command = deleteCommand(path, isDirectory);
    co_await remoteCommand(command, true);
}

// rm -f says nothing of a file already gone, and names each one it could not
// remove in what the failure reports.
QCoro::Task<> SFTPSession::deleteFilesOutright(QStringList paths)
{
    const QList<QByteArray> commands = deleteFilesCommands(paths);
    for (const QByteArray &command : commands)
        co_await remoteCommand(command, true);
}

QCoro::Task<bool> SFTPSession::deleteEmptyFolder(QString path)
{
    const QByteArray command = deleteEmptyFolderCommand(path);
    const QString answer = (co_await remoteCommand(command, true)).trimmed();
    const QString last = answer.section(u'\n', -1).trimmed();
    if (last == QLatin1String("absent"))
        throw RemoteError(QStringLiteral("“") + NativePath::displayText(PathText::lastComponent(path))
                              + QStringLiteral("” isn’t a folder on the server."),
                          ErrorKind::notFound);
    if (last != QLatin1String("removed") && last != QLatin1String("kept"))
        throw RemoteError(QStringLiteral("The server gave an answer that can’t be read to the removal of “")
                              + NativePath::displayText(PathText::lastComponent(path)) + QStringLiteral("”."),
                          ErrorKind::other);
    co_return last == QLatin1String("removed");
}

QCoro::Task<RemoteFolderSize> SFTPSession::folderSize(QString path)
{
    const std::function<QCoro::Task<qint64>(std::shared_ptr<SSHClient>)> operation =
        [path](std::shared_ptr<SSHClient> client) { return client->folderSize(path); };
    const qint64 size = co_await throughClient<qint64>(operation);
    co_return RemoteFolderSize{size, std::nullopt};
}

QCoro::Task<> SFTPSession::upload(QUrl localUrl, QString remotePath, ProgressCallback)
{
    // The session's end waits for this copy to remove its temporary on the server.
    const TransferHold hold = holdForTransfer();
    const std::shared_ptr<RemoteCancellation> stop = sessionStop();
    // The temporary is recorded before scp writes it: whatever stops the copy,
    // a quit or a crash too, the next connection removes what is left of it.
    // This process owns the record until the copy has ended.
    ReplaceJournal::Record record;
    record.id = QUuid::createUuid().toString(QUuid::WithoutBraces);
    record.connectionId = m_connectionUUID;
    record.server = serverIdentity();
    record.method = ReplaceJournal::Method::beside;
    record.target = remotePath;
    record.staged = PathText::child(PathText::parent(remotePath), QLatin1String(StagedReplace::stagingPrefix) + record.id);
    ReplaceJournal::Owner owner;
    std::exception_ptr unrecorded;
    try {
        owner = co_await StagedReplace::begin(record);
    } catch (const ReplaceJournal::WriteError &error) {
        unrecorded = std::make_exception_ptr(
            RemoteError(QStringLiteral("“") + StagedReplace::itemText(record) + QStringLiteral("” couldn’t be uploaded to “")
                            + StagedReplace::folderText(record) + QStringLiteral("”: ")
                            + StagedReplace::unwrittenText(error, QStringLiteral("the record of its temporary copy"))
                            + QStringLiteral(". Nothing was sent."),
                        ErrorKind::other));
    }
    if (unrecorded)
        std::rethrow_exception(unrecorded);
    const QString temporary = record.staged;
    const ClientStep operation = [localUrl, remotePath, temporary, stop](std::shared_ptr<SSHClient> client) {
        return client->upload(localUrl, remotePath, temporary, stop);
    };
    QPointer<SFTPSession> self(this);
    std::exception_ptr failure;
    try {
        co_await throughClient<void>(operation);
    } catch (...) {
        failure = std::current_exception();
    }
    if (!failure) {
        co_await StagedReplace::finish(owner);
        co_return;
    }
    std::shared_ptr<SSHClient> client = self ? m_sshClient : nullptr;
    bool removed = false;
    if (client && client->isMasterRunning()) {
        try {
            const QStringList paths{temporary};
            co_await client->removeItems(paths);
            removed = true;
        } catch (...) {
            LOG_WARN(QStringLiteral("Could not remove the partial upload ") + NativePath::displayText(temporary)
                     + QStringLiteral(" yet: ") + currentErrorText());
        }
    }
    // Kept otherwise, for the next connection to this server.
    if (removed)
        co_await StagedReplace::finish(owner);
    std::rethrow_exception(failure);
}

QCoro::Task<> SFTPSession::download(QString remotePath, QUrl localUrl, ProgressCallback progress)
{
    co_await download(std::move(remotePath), std::move(localUrl), std::move(progress), nullptr);
}

QCoro::Task<> SFTPSession::download(QString remotePath, QUrl localUrl, ProgressCallback,
                                    std::shared_ptr<RemoteCancellation> cancellation)
{
    const TransferHold hold = holdForTransfer();
    cancellation = followingSessionStop(cancellation);
    const SFTPTools::Kind kind = co_await exactTools(cancellation);
    const ClientStep operation = [localUrl, remotePath, kind, cancellation](std::shared_ptr<SSHClient> client) {
        return client->download(remotePath, localUrl, kind, cancellation);
    };
    co_await throughClient<void>(operation);
}

QCoro::Task<> SFTPSession::rename(QString from, QString to, bool)
{
    const ClientStep operation = [from, to](std::shared_ptr<SSHClient> client) { return client->rename(from, to); };
    co_await throughClient<void>(operation);
}

QCoro::Task<> SFTPSession::closeClient()
{
    if (std::shared_ptr<SSHClient> client = std::exchange(m_sshClient, nullptr))
        co_await client->disconnect();
}

QCoro::Task<> SFTPSession::performReconnect()
{
    const QString path = currentPath();
    QPointer<SFTPSession> self(this);
    co_await closeClient();
    if (!self)
        co_return;
    setState(ConnectionState::disconnected());
    setConnectedAt(std::nullopt);
    co_await connect();
    if (self)
        setCurrentPath(path);
}

QCoro::Task<> SFTPSession::reconnectShared()
{
    if (std::shared_ptr<ReconnectAttempt> running = m_reconnectAttempt) {
        if (!running->done)
            co_await qCoro(this, &SFTPSession::reconnectFinished);
        if (running->error)
            std::rethrow_exception(running->error);
        co_return;
    }
    QPointer<SFTPSession> self(this);
    auto attempt = std::make_shared<ReconnectAttempt>();
    m_reconnectAttempt = attempt;
    try {
        co_await performReconnect();
    } catch (...) {
        attempt->error = std::current_exception();
    }
    attempt->done = true;
    if (self) {
        m_reconnectAttempt.reset();
        Q_EMIT reconnectFinished();
    }
    if (attempt->error)
        std::rethrow_exception(attempt->error);
}

QCoro::Task<> SFTPSession::reconnect()
{
    if (m_state.isConnected() && m_sshClient) {
        std::shared_ptr<SSHClient> client = m_sshClient;
        if (co_await client->isAlive(5s))
            co_return;
    }
    co_await reconnectShared();
}

QCoro::Task<> SFTPSession::disconnect()
{
    QPointer<SFTPSession> self(this);
    if (std::shared_ptr<ReconnectAttempt> running = m_reconnectAttempt) {
        if (!running->done)
            co_await qCoro(this, &SFTPSession::reconnectFinished);
        if (!self)
            co_return;
    }
    // While the master still runs: a stopped upload removes its temporary on the server.
    co_await endTransfers();
    if (!self)
        co_return;
    co_await closeClient();
    if (!self)
        co_return;
    setState(ConnectionState::disconnected());
    setConnectedAt(std::nullopt);
    setCurrentPath(QStringLiteral("/"));
}
