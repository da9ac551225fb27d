#pragma once

#include "models/PanePosition.h"
#include "models/RemoteFileItem.h"
#include "services/remote/RemoteFileCache.h"
#include "services/remote/ReplaceSteps.h"

#include <QCoroTask>
#include <QList>
#include <QObject>
#include <QSet>
#include <QString>
#include <QStringList>
#include <QUrl>
#include <QUuid>

#include <chrono>
#include <memory>
#include <optional>

class RemoteBackend;
class RemoteCancellation;
class RemoteFolderSizeCalculator;
class RemoteTransfers;

// The model of one remote pane: the backend it drives, the folder the pane
// shows and what it shows of it. Panes on one connection share the backend,
// never a folder: every command of the pane acts in the pane's own folder.
// Lives on the GUI thread; every operation resumes there after each backend
// call. Setters notify only on a change.
class RemoteFileService : public QObject
{
    Q_OBJECT
public:
    RemoteFileService(std::shared_ptr<RemoteBackend> backend, PanePosition panePosition, QObject *parent = nullptr);
    ~RemoteFileService() override;

    const std::shared_ptr<RemoteBackend> &backend() const { return m_backend; }
    PanePosition panePosition() const { return m_panePosition; }
    RemoteFolderSizeCalculator &sizeCalculator() const { return *m_sizeCalculator; }
    // The uploads and downloads of this connection, with this pane's folder sizes.
    const std::shared_ptr<RemoteTransfers> &transfers() const { return m_transfers; }

    // The folder the pane shows: set by each listing that succeeds; before
    // the first one, where the backend started. "/" is the connection's root.
    const QString &currentPath() const { return m_currentPath; }
    // A folder path as the pane keeps it: "/" for nothing, no trailing "/".
    static QString folderPath(const QString &path);

    // The listing of the current folder, in the backend's order.
    const QList<RemoteFileItem> &items() const { return m_items; }
    void setItems(QList<RemoteFileItem> items);
    QSet<QString> itemNames() const;

    bool isLoading() const { return m_isLoading; }
    // The text of the last failed listing; cleared when a listing or a
    // reconnection starts and when a typed path opens.
    const std::optional<QString> &error() const { return m_error; }
    bool showHiddenFiles() const { return m_showHiddenFiles; }
    // A change lists the current folder again once the service has listed one.
    void setShowHiddenFiles(bool show);
    bool isReconnecting() const { return m_isReconnecting; }
    const std::optional<QString> &reconnectError() const { return m_reconnectError; }
    // Remote paths with a per-item operation running; the table shows them busy.
    const QSet<QString> &busyPaths() const { return m_busyPaths; }
    // Folders to go back to (oldest first) and forward to (most recently left last), 50 at most each.
    const QStringList &backHistory() const { return m_backHistory; }
    const QStringList &forwardHistory() const { return m_forwardHistory; }
    bool didLoadInitialDirectory() const { return m_didLoadInitialDirectory; }
    const std::optional<QString> &requestedInitialPath() const { return m_requestedInitialPath; }
    static constexpr qsizetype historyLimit = 50;
    // How long change events must pause before the folder is listed again.
    static constexpr std::chrono::milliseconds changeSettleTime{200};
    // How long a listing, and a reconnection, may take before the pane gives
    // up with an error: nothing leaves a pane loading forever. A server that
    // answers later is ignored.
    static constexpr std::chrono::milliseconds defaultListingTimeout{30'000};
    static constexpr std::chrono::milliseconds defaultReconnectTimeout{60'000};
    void setTimeouts(std::chrono::milliseconds listing, std::chrono::milliseconds reconnect);
    // "remotePath_" + pane + "_" + connection id: the pane's last folder there.
    QString lastPathKey() const;

    // Lists path, publishes the listing and remembers the path; false on failure.
    QCoro::Task<bool> loadDirectory(QString path);
    // The pane's first listing: the folder handed to openPath, else the
    // pane's last folder on this connection, else "/"; "/" when that folder
    // no longer exists. Any other failure, a time-out above all, stays shown.
    // Runs once per service, and only while the backend is connected.
    QCoro::Task<> loadInitialDirectory();
    // Lists the pane's folder again; after a failed listing, the folder
    // that failed (Try Again), so a slow server never costs the user's place.
    QCoro::Task<> refresh();
    // The folder refresh and reconnect list: the one whose listing failed
    // while its error stands, else the current one.
    QString folderToList() const;
    // Everything folder holds, hidden items too, asked of the backend
    // (within the listing's time limit) whatever the pane shows.
    // What an upload must not overwrite unasked is decided on this.
    QCoro::Task<QList<RemoteFileItem>> folderContents(QString folder);
    // Lists the current folder again without the loading state; a failure
    // keeps the listing and reports nothing.
    QCoro::Task<> reloadSilently();
    // Follows the backend's change events for the current folder with silent
    // reloads (a burst of events is one reload) until the pane moves to
    // another folder or the stream ends.
    QCoro::Task<> watchChanges();
    // Re-establishes a lost session, then lists the current folder again.
    QCoro::Task<> reconnect();

    // Navigation. Every successful move records history; a failed one leaves it as it was.
    // The components of the current folder: "/" has none, "/a//b/" has a and b.
    QStringList pathComponents() const;
    // Records a finished navigation that started in previousPath.
    void recordHistory(const QString &previousPath);
    // Lists folder and records the move.
    QCoro::Task<> navigateTo(QString folder);
    QCoro::Task<> openFolder(RemoteFileItem item);
    QCoro::Task<> goUp();
    // The folder of the first index + 1 components; "/" for a negative index.
    QCoro::Task<> navigateToComponent(int index);
    QCoro::Task<> goBack();
    QCoro::Task<> goForward();
    // Opens what the user typed, as the backend reads it. On failure the pane
    // keeps what it showed: false comes back where nothing is there (the
    // server said so, or the folder above lists no folder of its name), and
    // any other failure (a lost connection, a folder it may not read) is thrown.
    QCoro::Task<bool> openTypedPath(QString path);
    // A folder from a workspace or the connect flow: opened now, or kept for
    // the first listing when that has not started.
    QCoro::Task<> openPath(QString path);

    // Uploads local files and folders into the pane's folder (RemoteTransfers::upload);
    // each new item is listed before its transfer starts and taken out again
    // if that transfer fails, and the folder is listed again once the upload
    // ends, whichever way. contents is what the caller's lookup found there
    // (RemoteTransfers::upload's listed: the folder's contents, or just the
    // items met); the folder is read here when not given. answered: the
    // trees of the folders met as the user answered on them
    // (RemoteTransfers::upload). Returns the number of URLs.
    QCoro::Task<int> upload(QList<QUrl> urls, bool replaceExisting = false,
                            std::optional<QList<RemoteFileItem>> contents = std::nullopt,
                            QHash<QString, ReplaceSteps::ItemShape> answered = {});
    // Deletes the items one after the other. They leave the listing at once;
    // at the first failure the listing is put back as it was and the error
    // is thrown. Returns the number of items.
    QCoro::Task<int> deleteItems(QList<RemoteFileItem> items);
    // Creates a folder called name in folder (the pane's own when none is
    // given) and lists the pane's folder again when that is where it went;
    // returns the name. A name that could leave the folder
    // ("/", NUL, "." or "..") is refused with a RemoteError.
    QCoro::Task<QString> createFolder(QString name, std::optional<QString> folder = std::nullopt);
    // Renames the item within its folder and lists the folder again; returns
    // the new path. The listing shows the new name at once and goes back if
    // the backend refuses. A name that could leave the folder is refused.
    QCoro::Task<QString> rename(RemoteFileItem item, QString newName);
    // The bytes the items hold on the local disk (backends with synced copies).
    QCoro::Task<qint64> measureOnDiskSize(QList<RemoteFileItem> items);
    // Makes the items local, or evicts their local copies; the items are busy
    // meanwhile and the listing is reloaded quietly afterwards.
    QCoro::Task<> downloadNow(QList<RemoteFileItem> items);
    QCoro::Task<> removeDownloads(QList<RemoteFileItem> items);

    // Copies remote items into a local folder (RemoteTransfers::copyToLocalFolder).
    QCoro::Task<QStringList> copyToLocalFolder(QStringList remotePaths, QString localFolder, bool overwrite);
    // The item's up-to-date copy in the opened-file cache. Quietly: no toast,
    // and the copy is not kept from discard(); a cancellation stops waiting
    // as the cache allows.
    QCoro::Task<RemoteFileCache::CachedFile> localCopyForOpening(RemoteFileItem item, bool quietly,
                                                                 std::shared_ptr<RemoteCancellation> cancellation = {});

    // The folder's size, or nothing when the backend cannot measure folders.
    QCoro::Task<std::optional<qint64>> calculateFolderSize(QString path);
    // Forgets the size of one folder (here and stored), or every size this pane measured.
    void invalidateFolderSizes(const std::optional<QString> &path);

Q_SIGNALS:
    void itemsChanged();
    void isLoadingChanged();
    void errorChanged();
    void showHiddenFilesChanged();
    void isReconnectingChanged();
    void reconnectErrorChanged();
    void busyPathsChanged();
    void historyChanged();
    void currentPathChanged();

private:
    void setBusyPaths(QSet<QString> paths);
    void setLoading(bool loading);
    void setError(std::optional<QString> error);
    void setReconnecting(bool reconnecting);
    void setReconnectError(std::optional<QString> error);
    void setHistories(QStringList back, QStringList forward);
    void setCurrentPath(const QString &path);
    // Tells the backend that the pane now shows the current folder.
    void showCurrentFolder();
    void rememberPath(const QString &path);
    // Lists the current folder and publishes it only when it changed.
    QCoro::Task<> reloadQuietly();
    QCoro::Task<> reloadForChanges();
    enum class CloudSyncAction { downloadNow, removeDownload };
    QCoro::Task<> runCloudSyncAction(QList<RemoteFileItem> items, CloudSyncAction action);
    // unclear: failed in a way that may mean the folder is missing;
    // superseded: the pane asked for another listing meanwhile, which alone counts.
    enum class ListingOutcome { listed, notFound, unclear, failed, superseded };
    // Who asked for a listing. A move (a folder the user opened, the first
    // listing) or a step (Back, Forward) is the user's; a command's reload
    // (after a rename, a New Folder, the hidden-files toggle) and a quiet
    // reload are not, and never overtake one of the user's under way.
    enum class ListingKind { move, step, reload, quiet };
    // loadDirectory, telling how a listing failed.
    QCoro::Task<ListingOutcome> listFolder(QString path, ListingKind kind = ListingKind::move);
    // Lists folder and records the move when it lists.
    QCoro::Task<> listAndRecord(QString folder, ListingKind kind);
    // The reload a command asks for once it changed what folder holds
    // (whatever the pane shows when none is given): now, when the pane shows
    // that folder, unless one of the user's moves is under way; then once
    // that move has ended, and only when the pane is in that folder then.
    QCoro::Task<> reloadAfterCommand(std::optional<QString> folder);
    bool userListingUnderWay() const;
    // Ends the loading state of the latest listing, and runs the reload a
    // command asked for while it was under way.
    void finishLoading();
    // Whether a folder whose listing failed is gone from the server, judged
    // from its parent's listing.
    QCoro::Task<bool> folderIsGone(QString folder);
    // The backend's listing of path, or a RemoteError once the listing timeout has passed.
    QCoro::Task<QList<RemoteFileItem>> boundedNavigate(std::shared_ptr<RemoteBackend> backend, QString path,
                                                       bool showHidden, std::shared_ptr<RemoteCancellation> stop) const;
    // Each listing of the pane's folder (a move, a reload) is a request;
    // beginning one stops the one before, whose listing is no longer wanted.
    struct ListingRequest
    {
        quint64 number = 0;
        std::shared_ptr<RemoteCancellation> stop;
    };
    ListingRequest beginListing(ListingKind kind);
    bool isLatest(const ListingRequest &request) const { return request.number == m_listingRequests; }
    // goBack and goForward. A step overtaken by another step counts as
    // taken; steps whose listing failed, or that a move overtook, leave the
    // history as it was before them.
    QCoro::Task<> stepThroughHistory(bool back);

    std::shared_ptr<RemoteBackend> m_backend;
    PanePosition m_panePosition;
    std::shared_ptr<RemoteFolderSizeCalculator> m_sizeCalculator;
    std::shared_ptr<RemoteTransfers> m_transfers;
    QString m_currentPath;
    QList<RemoteFileItem> m_items;
    bool m_isLoading = false;
    std::optional<QString> m_error;
    bool m_hasListed = false;
    // The folder of the last listing, while that listing's error stands.
    std::optional<QString> m_failedPath;
    bool m_showHiddenFiles = false;
    bool m_isReconnecting = false;
    std::optional<QString> m_reconnectError;
    QSet<QString> m_busyPaths;
    std::optional<QString> m_requestedInitialPath;
    bool m_didLoadInitialDirectory = false;
    QStringList m_backHistory;
    QStringList m_forwardHistory;
    // A change-event reload is running, and another was asked for meanwhile.
    bool m_changeReloadRunning = false;
    bool m_changeReloadAgain = false;
    quint64 m_listingRequests = 0;
    ListingKind m_latestKind = ListingKind::move;
    // The number of the latest move or step.
    quint64 m_latestUserListing = 0;
    std::shared_ptr<RemoteCancellation> m_listingStop;
    // What a command asked to list again while one of the user's listings
    // was under way; an empty text: whatever folder that listing ends in.
    std::optional<QString> m_reloadAfterMove;
    // Back and Forward steps under way: the histories as they were before
    // the first of them, and where the latest one goes. Each step takes its
    // place in the history at once, so quick steps go on from one another.
    struct StepsUnderWay
    {
        QStringList back;
        QStringList forward;
        QString target;
    };
    std::optional<StepsUnderWay> m_steps;
    std::chrono::milliseconds m_listingTimeout = defaultListingTimeout;
    std::chrono::milliseconds m_reconnectTimeout = defaultReconnectTimeout;
};
