#pragma once

#include "models/ConnectionState.h"
#include "models/SFTPConnection.h"
#include "services/remote/RemoteBackend.h"
#include "services/remote/SharedOutcome.h"
#include "services/sftp/SFTPOwnerNames.h"
#include "services/sftp/SFTPTools.h"
#include "services/sftp/SSHError.h"

#include <QDateTime>
#include <QPointer>

#include <functional>
#include <memory>
#include <optional>

class SSHClient;

// One saved SFTP server while it is open, as a backend of the remote panes.
// Owns at most one SSHClient at a time; a lost connection drops it and a
// reconnect makes a new one, while the session object stays. GUI thread only.
class SFTPSession : public RemoteBackend
{
    Q_OBJECT
public:
    static constexpr auto lostConnectionMessage = SSHError::lostConnectionText;

    explicit SFTPSession(SFTPConnection *connection);
    ~SFTPSession() override;

    SFTPConnection *connection() const { return m_connection; }
    ConnectionState state() const { return m_state; }
    std::optional<QDateTime> connectedAt() const { return m_connectedAt; }
    bool hasClient() const { return m_sshClient != nullptr; }
    std::shared_ptr<SSHClient> sshClient() const { return m_sshClient; }
    // Whether the server's tools have told this login what they can do.
    bool knowsTools() const { return m_tools.has_value(); }

    RemoteConnectionType connectionType() const override { return RemoteConnectionType::sftp; }
    QString connectionId() const override { return m_connectionUUID; }
    QString displayName() const override;
    QString serverIdentity() const override;
    int capabilities() const override;
    bool isConnected() const override { return m_state.isConnected(); }
    QStringList ownWorkWaitedOn() const override;
    std::optional<QString> sshCommand() const override;
    // The same as an argument list (ssh first) that opens a login shell in
    // remoteFolder; for starting a terminal without any local shell.
    QStringList terminalArguments(const QString &remoteFolder) const override;
    // What the account's login shell is given to run for the terminal: sh
    // changes to folder and starts the login shell there. The folder
    // travels as hex digits and the sh text holds nothing fish, tcsh or
    // any POSIX shell would read differently, so no login shell can
    // misread a name.
    static QString terminalCommand(const QString &folder);

    QCoro::Task<QList<RemoteFileItem>> listDirectory(QString path, bool showHidden) override;
    QCoro::Task<RemoteFolderSize> folderSize(QString path) override;
    QCoro::Task<> upload(QUrl localUrl, QString remotePath, ProgressCallback progress) override;
    QCoro::Task<> download(QString remotePath, QUrl localUrl, ProgressCallback progress) override;
    QCoro::Task<> download(QString remotePath, QUrl localUrl, ProgressCallback progress,
                           std::shared_ptr<RemoteCancellation> cancellation) override;
    QCoro::Task<> createFolder(QString path) override;
    QCoro::Task<> deleteItem(QString path, bool isDirectory) override;
    QCoro::Task<bool> deleteEmptyFolder(QString path) override;
    QCoro::Task<> deleteFilesOutright(QStringList paths) override;
    QCoro::Task<> rename(QString from, QString to, bool isDirectory) override;
    QCoro::Task<> reconnect() override;
    QCoro::Task<> disconnect() override;

    QCoro::Task<> connect();
    // The same with the key's passphrase given instead of read from the
    // keychain, for callers that hold it already.
    QCoro::Task<> connectWithPassphrase(std::optional<QString> passphrase);
    // The connection is gone: state error "Connection lost", client closed in the background.
    void handleLostConnection();
    QCoro::Task<> handleCommandFailure(std::exception_ptr error);
    // One reconnect shared by every caller.
    QCoro::Task<> reconnectShared();

    // The sh commands sent to the server; the listing is that of a server
    // with GNU's tools (SFTPTools::listCommand speaks to the others).
    static QByteArray listCommand(const QString &path);
    static QByteArray deleteCommand(const QString &path, bool isDirectory);
    // "rm -f" of the files, a command for each part of the list (see SSHClient::commandsOver).
    static QList<QByteArray> deleteFilesCommands(const QStringList &paths);
    // Prints "removed", "kept" (something is in it) or "absent" (no folder, or a link).
    static QByteArray deleteEmptyFolderCommand(const QString &path);
    static QByteArray createFolderCommand(const QString &path);
    // Prints the place, among the links of items, of each link that leads
    // to a folder (see SFTPListing::markFolderLinks).
    static QByteArray folderLinksCommand(const QList<RemoteFileItem> &items);

Q_SIGNALS:
    void stateChanged();
    void connectedAtChanged();
    // The shared reconnect ended; its waiters read the outcome.
    void reconnectFinished();

private:
    QCoro::Task<QList<RemoteFileItem>> listForNavigation(QString path, bool showHidden,
                                                         std::shared_ptr<RemoteCancellation> stop) override;
    void setState(const ConnectionState &state);
    void setConnectedAt(const std::optional<QDateTime> &connectedAt);
    QCoro::Task<> closeClient();
    QCoro::Task<> performReconnect();
    QCoro::Task<QString> remoteCommand(QByteArray command, bool needsMaster,
                                       std::shared_ptr<RemoteCancellation> stop = {});
    // What the server's tools can do, asked once a session (see SFTPTools):
    // whoever asks while the question is out waits for its answer, and a
    // caller that stops waiting leaves it to the others.
    QCoro::Task<SFTPTools::Kind> tools(std::shared_ptr<RemoteCancellation> stop);
    // The question itself, ended only with the session.
    QCoro::Task<QString> askTools(quint64 question);
    // The same, failing as unsupported on a server that can't list exactly.
    QCoro::Task<SFTPTools::Kind> exactTools(std::shared_ptr<RemoteCancellation> stop);
    // listDirectory, ended early once stop is cancelled.
    QCoro::Task<QList<RemoteFileItem>> listFolder(QString path, bool showHidden, std::shared_ptr<RemoteCancellation> stop);
    // items with the names of the owners and groups they give as numbers,
    // the server asked for those not known yet.
    QCoro::Task<QList<RemoteFileItem>> withOwnerNames(QList<RemoteFileItem> items, std::shared_ptr<RemoteCancellation> stop);
    std::shared_ptr<SSHClient> clientOrLost();
    template <typename T>
    QCoro::Task<T> throughClient(std::function<QCoro::Task<T>(std::shared_ptr<SSHClient>)> operation);

    QPointer<SFTPConnection> m_connection;
    ConnectionState m_state;
    std::optional<QDateTime> m_connectedAt;
    std::shared_ptr<SSHClient> m_sshClient;
    const QString m_connectionUUID;
    const QString m_name;
    const QString m_serverIdentity;
    // The reconnect in progress; its waiters are told its outcome.
    struct ReconnectAttempt;
    std::shared_ptr<ReconnectAttempt> m_reconnectAttempt;
    std::optional<SFTPTools::Kind> m_tools;
    // The question to the tools of this connection while it is out.
    std::shared_ptr<SharedOutcome<QString>> m_toolsAsking;
    // Counts the questions and the logins: only the latest question's answer is kept.
    quint64 m_toolsQuestions = 0;
    // How an "ls" listing's change times are read, told by the same probe.
    SFTPTools::ChangeTimes m_changeTimes = SFTPTools::ChangeTimes::none;
    // The names of the owners and groups that listings gave as numbers.
    SFTPOwnerNames m_ownerNames;
};
