#pragma once

#include "models/RemoteConnectionType.h"
#include "models/RemoteFileItem.h"
#include "models/RemoteNotice.h"
#include "services/remote/LocalDownloadTarget.h"

#include <QCoroAsyncGenerator>
#include <QCoroTask>
#include <QList>
#include <QObject>
#include <QString>
#include <QStringList>
#include <QUrl>

#include <chrono>
#include <exception>
#include <functional>
#include <memory>
#include <optional>
#include <utility>

class RemoteCancellation;

// One event of a backend's change stream: the watched folder changed.
struct RemoteChange
{
};

// A folder's measured size; onDisk is the part held on the local disk, known
// only to backends with local synced copies.
struct RemoteFolderSize
{
    qint64 size = 0;
    std::optional<qint64> onDisk;

    bool operator==(const RemoteFolderSize &other) const = default;
};

// One live connection to a remote file system. Everything remote (panes,
// transfers, trees, sizes, images) goes through this interface and never
// names a concrete backend. A backend is shared: its connection manager and
// every pane showing the connection hold the same object (std::shared_ptr),
// so it may outlive its manager's table while a pane still shows it.
//
// Used on the GUI thread only. The asynchronous operations suspend while the
// work runs and resume on the GUI thread; they throw the backend's own
// RemoteError subclass. Optional operations default to throwing
// RemoteError::unsupported(); `capabilities` tells the panes what to offer.
class RemoteBackend : public QObject
{
    Q_OBJECT
public:
    // Bytes transferred so far and bytes expected in total. May be called on
    // any thread; the receiver moves to the GUI thread itself. An empty
    // function means the caller shows no byte progress.
    using ProgressCallback = std::function<void(qint64 transferred, qint64 total)>;

    // How long the end of a session waits for its transfers to stop and
    // clean up after themselves.
    static constexpr std::chrono::milliseconds transferEndLimit{5000};

    ~RemoteBackend() override;

    // The saved connection's uuid.
    QString id() const { return connectionId(); }
    virtual RemoteConnectionType connectionType() const = 0;
    virtual QString connectionId() const = 0;
    // The saved connection's name, for log lines, the status bar and messages.
    virtual QString displayName() const = 0;
    // The server this backend talks to, which an edit of its connection may
    // change while the uuid stays (ReplaceJournal::normalisedServer: "sftp://host:port",
    // a bucket at its endpoint and region, a Drive account, a local folder;
    // never a user name, password or key). A replace's record names it and
    // is settled by any connection to that server. Empty where there is only
    // ever one server.
    virtual QString serverIdentity() const { return QString(); }
    // RemoteCapability bits; constant for the backend's life.
    virtual int capabilities() const = 0;
    // Whether the connection is usable; only session-based backends ever say no.
    virtual bool isConnected() const { return true; }
    // What commands of this connection wait for now, where they wait for
    // room its own long work (copies, folder sizes) holds: that work as the
    // user knows it ("the upload of “a.bin”"), in the order it began. Empty
    // while they don't: a wait there is not the server's.
    virtual QStringList ownWorkWaitedOn() const { return {}; }
    // The folder last listed by navigate(); "/" is the connection's root.
    QString currentPath() const { return m_currentPath; }
    // The shell command that opens an interactive session on the server, where there is one.
    virtual std::optional<QString> sshCommand() const { return std::nullopt; }
    // The same as an argument list (the ssh program first) that opens a login
    // shell in remoteFolder, for a terminal started without any local shell;
    // empty where there is no such session.
    virtual QStringList terminalArguments(const QString &remoteFolder) const
    {
        Q_UNUSED(remoteFolder)
        return {};
    }

    // Lists a folder and makes it the current one; on failure currentPath
    // stays. Only the latest navigate() moves currentPath: one that ends
    // after a later one was asked for (by any pane) returns its listing and
    // changes nothing. Once stop is cancelled, work done only for this
    // listing may end early with the cancelled error.
    QCoro::Task<QList<RemoteFileItem>> navigate(QString path, bool showHidden,
                                                std::shared_ptr<RemoteCancellation> stop = {});
    // Lists a folder without changing currentPath. Names starting with "."
    // are included only when showHidden is true.
    virtual QCoro::Task<QList<RemoteFileItem>> listDirectory(QString path, bool showHidden) = 0;
    // The same for a caller that may stop waiting: once stop is cancelled,
    // work done only for this listing may end early with the cancelled error.
    QCoro::Task<QList<RemoteFileItem>> listDirectoryUntilStopped(QString path, bool showHidden,
                                                                 std::shared_ptr<RemoteCancellation> stop);
    // Total bytes of every file below the folder.
    virtual QCoro::Task<RemoteFolderSize> folderSize(QString path) = 0;
    // Whether listTree works: the server lists everything below a folder in
    // one go, where a walk would cost a round trip per folder.
    virtual bool listsTrees() const { return false; }
    // Every file and folder below the folder, at any depth, hidden ones too,
    // each by its path relative to the folder; what listDirectory, folder by
    // folder, would find. Empty when nothing is there.
    struct TreeEntry
    {
        QString relative;
        RemoteFileItem item;
    };
    virtual QCoro::Task<QList<TreeEntry>> listTree(QString path);
    // The name a local item of this name (bytes kept as platform/NativePath
    // keeps them) gets on the server: the same by default; a server whose
    // names must be valid UTF-8 changes what it cannot hold.
    virtual QString uploadName(const QString &localName) const { return localName; }
    // Copies a local file or folder to remotePath, the full path of the new item.
    virtual QCoro::Task<> upload(QUrl localUrl, QString remotePath, ProgressCallback progress) = 0;
    // Copies a remote file or folder to the local URL.
    virtual QCoro::Task<> download(QString remotePath, QUrl localUrl, ProgressCallback progress) = 0;
    // The same, for a caller that may stop waiting. A backend that can stop
    // its copy ends it once cancellation is cancelled, throws the cancelled
    // error and leaves nothing at localUrl that was not there; by default a
    // copy not yet begun is refused and one under way runs to its end.
    virtual QCoro::Task<> download(QString remotePath, QUrl localUrl, ProgressCallback progress,
                                   std::shared_ptr<RemoteCancellation> cancellation);
    // What a download put on the local disk, counted as it wrote it: its
    // files and their bytes (links and folders aren't counted), as
    // LocalDownloadTarget counts what lies there.
    using Written = LocalDownloadTarget::Files;
    // download(), telling what it wrote where the backend writes the files
    // itself; nothing where another program or copy writes them.
    virtual QCoro::Task<std::optional<Written>> downloadCounted(QString remotePath, QUrl localUrl,
                                                                ProgressCallback progress);
    // The path download() takes for a row the pane shows. Where a folder and
    // a file can share a path (S3's "f" and "f/"), the folder's is marked so
    // that each row copies what it shows; elsewhere the row's path.
    virtual QString downloadPath(const QString &path, bool isDirectory) const
    {
        Q_UNUSED(isDirectory)
        return path;
    }
    // Whether a file and a folder can have one name side by side in a folder
    // (S3's "f" and "f/"); where they cannot, one replaces the other.
    virtual bool fileAndFolderShareNames() const { return false; }
    // Whether copyOnServer works: the server copies files without their
    // bytes passing through this computer.
    virtual bool copiesOnServer() const { return false; }
    // Copies each file (first of a pair) to its new path (second), a few at
    // once; the first failure is thrown once the copies under way ended.
    virtual QCoro::Task<> copyOnServer(QList<std::pair<QString, QString>> files);
    // Whether a failure of this backend's is, or was ended by, the server's
    // word that it is busy, met for as long as a request waits a busy server
    // out: a request sent at once would most likely wait it out again.
    virtual bool gaveUpOnBusyServer(const std::exception_ptr &failure) const
    {
        Q_UNUSED(failure)
        return false;
    }
    virtual QCoro::Task<> createFolder(QString path) = 0;
    // Deletes an item; a folder with everything in it.
    virtual QCoro::Task<> deleteItem(QString path, bool isDirectory) = 0;
    // Deletes an item for good, never into a Trash: for the hidden copies a
    // replace makes of its own. By default deleteItem, for servers whose
    // delete is permanent already.
    virtual QCoro::Task<> deleteOutright(QString path, bool isDirectory);
    // Removes a folder only while nothing is in it, for good: true once it is
    // gone, false where something is in it (then nothing is touched). Throws
    // "not found" where there is no folder at path. What a replace uses to
    // remove an old folder it emptied entry by entry, so that a file another
    // client wrote into it meanwhile stays.
    virtual QCoro::Task<bool> deleteEmptyFolder(QString path);
    // deleteEmptyFolder for each of these folders, none of which holds
    // another: for each, whether it is gone (a folder already gone is);
    // any failure but "not found" is thrown. By default one after another.
    virtual QCoro::Task<QList<bool>> deleteEmptyFolders(QStringList paths);
    // Deletes these files for good, never into a Trash, in as few requests
    // as the server allows: what a replace uses to remove the many files of
    // an old item. A file already gone is no failure; any other failure is
    // thrown and names the file. By default deleteOutright for each.
    virtual QCoro::Task<> deleteFilesOutright(QStringList paths);
    // A file as a removal judged it: its path then, and the version it was
    // judged by (StagedReplace::versionOf), which names the entry itself
    // where the server has ids.
    struct JudgedFile
    {
        QString path;
        QString version;
    };
    // Deletes these files for good as deleteFilesOutright does, each the
    // very entry that was judged: where the server names entries by ids
    // (Drive), the id judged goes, never what the path leads to by now, and
    // a file whose version names no id is left (FilesLeftOnServer). By
    // default deleteFilesOutright of the paths: elsewhere a path is the entry.
    virtual QCoro::Task<> deleteJudgedFilesOutright(QList<JudgedFile> files);

    // Optional operations.
    virtual QCoro::Task<> rename(QString from, QString to, bool isDirectory);
    virtual QCoro::Task<> removeDownload(QString path);
    // Whether removeDownload can drop content at all; when it cannot, the
    // command answers unsupported at once instead of first asking to confirm.
    virtual bool removesDownloads() const { return false; }
    virtual QCoro::Task<> downloadNow(QString path);
    virtual QCoro::Task<qint64> onDiskSize(QString path);
    virtual QCoro::Task<QUrl> webURL(QString path, bool isDirectory);
    // A banner for the pane above the listing.
    virtual std::optional<RemoteNotice> notice() const { return std::nullopt; }
    // One event each time the folder changes; by default a stream that ends at once.
    virtual QCoro::AsyncGenerator<RemoteChange> changes(QString path);
    // One pane says which folder it shows now; an empty folder when it shows
    // none any more (it closed). Work done only for a folder's listing and
    // sizes may stop once no pane shows that folder. Panes sharing a
    // connection each have their own; by default nobody listens.
    virtual void setShownFolder(const void *pane, const QString &folder)
    {
        Q_UNUSED(pane)
        Q_UNUSED(folder)
    }
    // Re-establishes a lost session; by default there is nothing to do.
    virtual QCoro::Task<> reconnect();
    // Ends the session and frees its resources; reports no failure. Every
    // upload and download of the session ends with it: the user's Disconnect
    // and quitting both come here, and neither leaves a copy running.
    virtual QCoro::Task<> disconnect() = 0;

    // Cancelled once the session ends (endTransfers): the session's own
    // uploads and downloads follow it. Work started afterwards follows a
    // fresh one.
    std::shared_ptr<RemoteCancellation> sessionStop() const { return m_sessionStop; }
    // Held by a transfer from its start until it has ended and cleaned up
    // after itself (its temporaries, a replace's old files), so that the
    // session's end can wait for that cleanup before the connection goes.
    using TransferHold = std::shared_ptr<void>;
    TransferHold holdForTransfer();
    int heldTransfers() const { return m_transferHolds; }
    // Whether disconnect() ended the session; a session-based backend that
    // connects again starts anew.
    bool hasEnded() const { return m_ended; }

    // What a backend of this connection starts at: the stored "remotePath_"
    // + uuid, else "/".
    static QString initialPath(const QString &connectionId);

Q_SIGNALS:
    void currentPathChanged();
    void isConnectedChanged();
    // notice() says something else now.
    void noticeChanged();
    // The last transfer hold was released.
    void transferHoldsReleased();
    // A session-based backend connected, at first or again after it was lost or ended.
    void sessionStarted();

protected:
    explicit RemoteBackend(QString initialCurrentPath = QStringLiteral("/"));
    void setCurrentPath(const QString &path);
    // The listing a navigate() makes: listDirectory unless the backend can
    // stop work for one caller.
    virtual QCoro::Task<QList<RemoteFileItem>> listForNavigation(QString path, bool showHidden,
                                                                 std::shared_ptr<RemoteCancellation> stop);
    // The latest navigate() listed path: it becomes the current folder. A
    // backend that keeps more of the folder it shows (its own form of the
    // path, what the listing held) keeps it here.
    virtual void navigated(const QString &path, const QList<RemoteFileItem> &items);
    // For disconnect(), before the connection closes: cancels sessionStop and
    // waits until every transfer hold is released, transferEndLimit at most.
    // What a stopped transfer removes on the server can still be removed then.
    QCoro::Task<> endTransfers();
    // For session-based backends, each time they connect.
    void announceSessionStart();
    // A caller's cancellation joined with sessionStop.
    std::shared_ptr<RemoteCancellation> followingSessionStop(const std::shared_ptr<RemoteCancellation> &caller) const;
    // deleteEmptyFolder, a folder already gone counting as gone.
    QCoro::Task<bool> deleteEmptyFolderIfThere(QString path);

private:
    QString m_currentPath;
    quint64 m_navigations = 0;
    std::shared_ptr<RemoteCancellation> m_sessionStop;
    int m_transferHolds = 0;
    bool m_ended = false;
};
