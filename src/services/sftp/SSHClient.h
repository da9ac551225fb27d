#pragma once

#include "services/remote/RemoteCancellation.h"
#include "services/remote/SharedOutcome.h"
#include "services/sftp/SFTPFolderTree.h"
#include "services/sftp/SFTPTools.h"
#include "services/sftp/SSHRuntime.h"
#include "services/sftp/SessionLimitProbe.h"
#include "services/sftp/SessionSlots.h"

#include <QCoroTask>
#include <QElapsedTimer>
#include <QObject>
#include <QPointer>
#include <QProcess>
#include <QString>
#include <QStringList>
#include <QUrl>

#include <chrono>
#include <functional>
#include <map>
#include <memory>
#include <optional>

// Runs the system's OpenSSH programs for one connection attempt: loads the
// key into the agent, keeps one control master, and sends every remote
// command, probe and copy through it. Never a new direct connection: if the
// master is gone, commands fail. A reconnect makes a new client.
//
// The account's login shell may be anything (fish, tcsh…): it is only ever
// asked to run "sh -s", and the command arrives as a POSIX sh script on
// standard input, where no other shell reads it. Paths are texts in the
// form of platform/NativePath and reach the server as their exact bytes.
//
// Lives on the GUI thread; its coroutines interleave at their awaits, so
// commands and copies of one client may overlap, up to as many sessions at
// once as the server takes (sessionLimit at most); the rest wait their turn
// (see SessionSlots), and copies and folder sizes leave room for commands.
class SSHError;

class SSHClient : public QObject
{
    Q_OBJECT
public:
    SSHClient(QString host, qint64 port, QString username, std::optional<QString> keyPath);
    ~SSHClient() override;

    // The master's control socket; empty until the first connect.
    QString socketPath() const { return m_socketPath; }
    QString target() const { return m_username + u'@' + m_host; }
    int activeTransfers() const { return m_activeTransfers; }
    // The sessions this connection opens at once: sessionLimit, or fewer
    // once the server showed it takes fewer.
    int openSessionLimit() const { return m_slots.limit(); }
    // What commands wait for now, where long work holds every session that
    // is open and none of those is before the server: the long work in
    // flight, in the order it began ("the upload of “a.bin”"); empty while
    // commands don't wait on it.
    QStringList commandsWaitOn() const;
    bool isMasterRunning() const;
    // The master's process id; 0 when none runs.
    qint64 masterProcessId() const { return isMasterRunning() ? m_master->processId() : 0; }

    // Loads the key with its passphrase and starts the master; returns once
    // the master answers. onTermination is called when the master ends by
    // itself. A master that fails to answer is stopped again.
    QCoro::Task<> connect(std::optional<QString> passphrase, std::function<void()> onTermination);
    // Asks the master to exit, stops it and deletes its socket. Never fails
    // and never waits longer than a few seconds.
    QCoro::Task<> disconnect();
    // Whether the master still runs and holds its connection, asked of the
    // master itself over its socket ("ssh -O check"): no session is opened,
    // so commands and copies waiting for one never make the answer late.
    // A server that stops answering ends the master by its own probes.
    QCoro::Task<bool> isAlive(std::chrono::milliseconds timeout);
    // Runs a POSIX sh script on the server (under LC_ALL=C, standard input
    // empty); returns its standard output. Throws SSHError, with the
    // script's own standard error when it fails. Once cancellation is
    // cancelled, the command is stopped and the cancelled error thrown.
    QCoro::Task<QString> runCommand(QByteArray script, std::chrono::milliseconds timeout = defaultCommandLimit,
                                    std::shared_ptr<RemoteCancellation> cancellation = {});
    // The same, with its output as the bytes it printed.
    QCoro::Task<QByteArray> runCommandBytes(QByteArray script, std::chrono::milliseconds timeout = defaultCommandLimit,
                                            std::shared_ptr<RemoteCancellation> cancellation = {});

    // Copies a local file or folder to remotePath. It is written beside it
    // under the hidden name temporary (a path in the same folder) and moved
    // into place only once complete, so a failed or cancelled copy leaves
    // what was there as it was. A file replaces a file or link; a folder
    // never replaces anything. What a failure leaves at temporary is the
    // caller's to remove.
    // A folder goes as scp -r sends it: its folders with their modes, its
    // files, and for each link inside it the file it leads to; a link to
    // anything else fails the upload, and other special files are left
    // out and named in the log. Where a command could wait on it (see
    // SessionSlots::commandsCouldWaitOnLongWork), it goes file by file
    // instead of in one scp -r, so that commands take their turns.
    QCoro::Task<> upload(QUrl localUrl, QString remotePath, QString temporary,
                         std::shared_ptr<RemoteCancellation> cancellation = {});
    // Copies a remote file or folder to localUrl, which should be free. A
    // folder is copied as it is: links inside it become links, never what
    // they point to, and so does a link to a folder itself; other special
    // files are left out and named in the log. Its files arrive as an
    // upload's go, file by file where a command could wait on them.
    // On failure or cancellation nothing stays at localUrl when nothing was
    // there before.
    // tools: what the server's tools can do, to list the folder in their words.
    QCoro::Task<> download(QString remotePath, QUrl localUrl, SFTPTools::Kind tools,
                           std::shared_ptr<RemoteCancellation> cancellation = {});
    QCoro::Task<qint64> folderSize(QString path);
    // Moves from to to; refuses when something else already has the new name.
    QCoro::Task<> rename(QString from, QString to);
    // Deletes the items at remotePaths, folders with what they hold.
    QCoro::Task<> removeItems(QStringList remotePaths);

    // Ends what instances that are no longer running left behind (their
    // masters, sockets and askpass helpers); run once at launch.
    static void killStaleMasters();

    // Whether a user name or server can stand in "user@server" as it is:
    // not empty, no leading "-" (ssh would read an option), no blanks or
    // control characters.
    static bool isSafeLoginPart(const QString &text);

    // The bytes of path in single quotes for sh, each ' written as '\''.
    static QByteArray quoted(const QString &path);
    // What "sh -s" reads: LC_ALL=C, a marker line on both outputs (what the
    // login shell's start-up files print comes before it), then body with
    // its standard input empty.
    static QByteArray remoteScript(const QByteArray &body, const QByteArray &marker);
    // What a script printed after its marker line; without one, everything.
    static QByteArray afterMarker(const QByteArray &output, const QByteArray &marker);
    // The last line with text, escaped for one line of a message.
    static QString lastLine(const QByteArray &text);
    // The last line of what ssh printed that can say why it failed; empty
    // when it printed none.
    static QString sshCause(const QByteArray &errors);
    // path for scp's remote side, with the characters its glob would expand escaped.
    static QString scpPath(const QString &path);
    // "user@host:path" for scp, with an IPv6 address in brackets.
    static QString scpTarget(const QString &username, const QString &host, const QString &path);
    // name with line breaks and other control characters written as escapes,
    // for messages that must stay on one line.
    static QString displayName(const QString &name);
    // Makes the folders of an upload, parents first, each with its mode
    // and open to its owner until the place command (uploadModesCommand)
    // gives it the rest. Fails where any of them is there already.
    static QByteArray uploadFoldersCommand(const QList<SFTPFolderTree::Folder> &folders);
    // Gives the folders of an upload that keep their owner out the mode
    // they end with; empty where none does.
    static QByteArray uploadModesCommand(const QList<SFTPFolderTree::Folder> &folders);
    // command with each path quoted after it, as many commands as it takes
    // for none to quote more than commandArgumentBytes of them (a longer
    // path alone): far below the arguments a server's exec takes in one go
    // (at least 128 KiB on Linux, more on the BSDs). The script itself
    // reaches sh on its input, never on a command line.
    static QList<QByteArray> commandsOver(const QByteArray &command, const QStringList &paths);
    static constexpr qsizetype commandArgumentBytes = 64 * 1024;
    // The guarded move of from to to, for the remote shell.
    static QByteArray renameCommand(const QString &from, const QString &to);
    // Moves a finished upload from temporary to target (see upload); removes
    // the temporary when it cannot.
    static QByteArray placeUploadCommand(const QString &temporary, const QString &target);
    static QByteArray folderSizeCommand(const QString &path);
    // The number printed by the folder-size command; throws SSHError when there is none.
    static qint64 parseFolderSize(const QString &output);

    // Options added to every ssh and scp call of the process (tests point
    // known_hosts and identities at their own files with them).
    static void setExtraOptions(const QStringList &options);
    // Options added to every scp call only (tests and benchmarks slow copies
    // down with scp's "-l").
    static void setCopyOptions(const QStringList &options);

    // Sessions one connection has open at once, commands, copies and the
    // standby session together: below OpenSSH's default MaxSessions of 10,
    // with room for sessions of stopped commands the server is still closing.
    // A server that takes fewer is asked how many it holds (SessionLimitProbe)
    // before the first long work, which would otherwise fill what it takes,
    // and asked again by long work once sessionLimitRecheck has passed since,
    // while the limit is below this one: what it held then may have been
    // sessions of stopped commands it was still closing.
    static constexpr int sessionLimit = 8;
    static constexpr std::chrono::milliseconds sessionLimitRecheck{60000};
    // How long the sessions opened to learn the server's limit may take to
    // answer, and then to close.
    static constexpr std::chrono::milliseconds sessionLimitProbeWait{20000};
    static constexpr std::chrono::milliseconds sessionLimitProbeLook{20};
    // How many probes one long work waits for where they learn nothing.
    static constexpr int sessionLimitProbeRounds = 3;
    // A refused session never tells the limit: the server may still be
    // closing sessions of ours, or of commands stopped here that run on
    // there. It is tried again in its place once one of the connection's
    // own is given back, or after this wait. Where none of the connection's
    // own is open, it fails after refusedSessionRetries waits in which none
    // was given back; beside them it waits for as long as they run.
    static constexpr std::chrono::milliseconds refusedSessionWait{250};
    static constexpr int refusedSessionRetries = 20;

    static constexpr std::chrono::milliseconds defaultCommandLimit{60000};
    static constexpr std::chrono::milliseconds folderSizeLimit{600000};
    static constexpr std::chrono::milliseconds disconnectLimit{5000};
    // ssh-add only waits for the askpass helper, which answers at once, and
    // for the key's derivation, which a busy machine makes slow.
    static constexpr std::chrono::milliseconds keyLoadLimit{120000};
    // The master probes a silent server this often and gives up after this
    // many probes went unanswered: a stalled server fails every command and
    // copy within about interval * (count + 1).
    static constexpr std::chrono::seconds serverAliveInterval{5};
    static constexpr int serverAliveCountMax = 3;
    // How often and how many times the master's socket is checked after its
    // start: a login on a busy machine may take many seconds, and ssh itself
    // gives up on a server that does not answer within its ConnectTimeout.
    static constexpr std::chrono::milliseconds masterCheckInterval{100};
    static constexpr int masterChecks = 600;
    // How many times a copy that lost its connection looks whether the master is ending too.
    static constexpr int masterEndChecks = 20;
    // Fewer checks, so a test of a server that never answers ends soon.
    void setMasterChecksForTesting(int checks) { m_masterChecks = checks; }

private:
    QStringList commandArguments() const;
    // Runs program, which opens one session through the master, once the
    // connection has room for it (SessionSlots), and again while the server
    // refuses the session: in its turn after the connection's own sessions
    // where they were open, as the server takes no more than those.
    // timeout counts from each start, never the wait for a place.
    // marker: what a command prints once its session runs (empty for a copy).
    // standby: the command may take the standby session, and one is started
    // in its place for the next once it ended, where the connection has room.
    // what: long work as the user knows it ("the upload of “a.bin”"), for
    // commands that wait on it.
    QCoro::Task<SSHRuntime::ProcessResult> runInSession(QString program, QStringList arguments,
                                                        std::chrono::milliseconds timeout,
                                                        SSHRuntime::RunOptions options, QByteArray marker,
                                                        SessionSlots::Use use, bool standby, QString what = {});
    // runCommandBytes for either use of a session.
    QCoro::Task<QByteArray> runScript(QByteArray script, std::chrono::milliseconds timeout,
                                      std::shared_ptr<RemoteCancellation> cancellation, SessionSlots::Use use,
                                      QString what = {});
    // Learns how many sessions the server takes at once, once per
    // connection, before long work takes a place; callers share one probe.
    QCoro::Task<> learnSessionLimit(std::shared_ptr<RemoteCancellation> stop);
    QCoro::Task<> probeSessionLimit();
    // Waits for the probe that runs, if any; throws the cancelled error once stop is.
    QCoro::Task<> probeSettles(std::shared_ptr<RemoteCancellation> stop);
    // Takes the server's limit from what the probe saw it hold.
    void takeSessionLimit(const SessionLimitProbe::Outcome &outcome);
    // A session process of the connection's own starts or ends (the probe
    // tells a settled server by these).
    void sessionStarted();
    void sessionEnded();
    void dropStandby();
    QCoro::Task<> addKeyToAgent(QString keyPath, QString passphrase);
    QCoro::Task<> waitForMaster();
    // recursive: scp copies folders with what they hold (-r).
    QCoro::Task<> transfer(QStringList arguments, QString fallbackText, std::shared_ptr<RemoteCancellation> cancellation,
                           QString what, bool recursive = false);
    // "the upload of “name”" and the like, for the long work on path.
    static QString workText(const char *kind, const QString &path);
    QCoro::Task<> downloadFolder(QString remotePath, QString localPath, QByteArray listing, bool rawListing,
                                 std::shared_ptr<RemoteCancellation> cancellation);
    // The files of a folder's copy, each folder's own to one scp.
    struct FilesInto
    {
        QStringList sources; // scp's arguments for them
        QString destination; // scp's argument for the folder they go into
        QString localFolder; // that folder, where it is local
    };
    // Copies them in turns: as many files to one scp as commands lose
    // nothing by (one where a command could wait on them), the place given
    // back between turns, so that a command waiting is served before the
    // next. what: the copy as the user knows it, for commands that wait on it.
    QCoro::Task<> copyInTurns(QList<FilesInto> folders, QString fallbackText,
                              std::shared_ptr<RemoteCancellation> cancellation, QString what);
    // Whether a folder's copy may hold its session for the whole tree (one
    // scp -r, far quicker for many small files): where no command could
    // wait on it, the server's limit learnt first.
    QCoro::Task<bool> wholeCopyCostsCommandsNothing(std::shared_ptr<RemoteCancellation> cancellation);
    // Cancelled once the client disconnects or goes: every copy ends with it.
    const std::shared_ptr<RemoteCancellation> m_closing = std::make_shared<RemoteCancellation>();
    // Why the master ended, from its own last words.
    QString masterFailure() const;
    // The failure of a command or copy whose master ended by itself.
    SSHError lostMasterError() const;
    // Whether the master has ended, given the time its end takes to reach us.
    QCoro::Task<bool> masterEnds();
    void stopMaster();

    QPointer<QProcess> m_master;
    int m_activeTransfers = 0;
    int m_masterChecks = masterChecks;
    SessionSlots m_slots{sessionLimit};
    QString m_socketPath;
    const QString m_host;
    const qint64 m_port;
    const QString m_username;
    const std::optional<QString> m_keyPath;
    QByteArray m_masterErrors; // the master's last words
    bool m_masterLost = false; // the master ended without being asked to
    bool m_passphraseRefused = false; // ssh-add refused the passphrase
    QString m_keyLoadFailure; // why ssh-add failed otherwise, in its words
    bool m_ready = false; // the master answered its first command
    // A command session started ahead, waiting for the next script, and its place.
    std::shared_ptr<QProcess> m_standby;
    SessionSlots::Slot m_standbySlot;
    // The server's limit was asked (see learnSessionLimit), when, and the asking if it runs.
    bool m_sessionLimitKnown = false;
    QElapsedTimer m_sinceProbe;
    std::shared_ptr<SharedOutcome<void>> m_sessionLimitProbe;
    // The probe's sessions are before the server: a command refused now asks again once they closed.
    bool m_probeHoldsPlaces = false;
    // Session processes of the connection's own running now (standby
    // included), and a count that moves with each start and end.
    int m_sessionsRunning = 0;
    quint64 m_sessionChanges = 0;
    // The long work in flight, by the order it began.
    std::map<quint64, QString> m_longWork;
    quint64 m_nextLongWork = 0;
};
