#pragma once

#include "models/PanePosition.h"
#include "models/RemoteFileItem.h"
#include "services/remote/RemoteFileCache.h"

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

// The model of one remote pane: the backend it drives and what the pane
// shows of it. Lives on the GUI thread; every operation resumes there after
// each backend call. Setters notify only on a change.
class RemoteFileService : public QObject
{
    Q_OBJECT
public:
    RemoteFileService(std::shared_ptr<RemoteBackend> backend, PanePosition panePosition, QObject *parent = nullptr);
    ~RemoteFileService() override;

    const std::shared_ptr<RemoteBackend> &backend() const { return m_backend; }
    PanePosition panePosition() const { return m_panePosition; }
    RemoteFolderSizeCalculator &sizeCalculator() const { return *m_sizeCalculator; }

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
    // How often a download without byte reports from its backend measures what has arrived.
    static constexpr std::chrono::milliseconds downloadPollInterval{400};

    // The sum of the URLs' sizes when every one is a regular file and the sum
    // is at least 1 byte; otherwise no total.
    static std::optional<qint64> uploadTotalSize(const QList<QUrl> &urls);
    static QString uploadCompletionText(int count);
    // Progress of a transfer toast that is still running: completed only
    // rises and never passes a present total.
    static void applyProgress(const QUuid &toastId, const std::optional<QString> &title, qint64 value,
                              std::optional<qint64> total);
    // "remotePath_" + pane + "_" + connection id: the pane's last folder there.
    QString lastPathKey() const;

    // Lists path, publishes the listing and remembers the path; false on failure.
    QCoro::Task<bool> loadDirectory(QString path);
    // The pane's first listing: the folder handed to openPath, else the
    // pane's last folder on this connection, else "/"; "/" when that fails.
    // Runs once per service, and only while the backend is connected.
    QCoro::Task<> loadInitialDirectory();
    // Lists the backend's current folder again.
    QCoro::Task<> refresh();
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
    // keeps what it showed and false comes back.
    QCoro::Task<bool> openTypedPath(QString path);
    // A folder from a workspace or the connect flow: opened now, or kept for
    // the first listing when that has not started.
    QCoro::Task<> openPath(QString path);

    // Uploads local files and folders into the current folder with a progress
    // toast; each new item is listed before its transfer starts and taken out
    // again if that transfer fails. Stops at the first failure and throws it.
    // Returns the number of URLs. A listed file is overwritten by the backend;
    // a folder meeting a listed item of the same name (or a file meeting a
    // folder) is refused, or with replaceExisting replaces it: the old item is
    // deleted first, so a folder is never nested inside its namesake. Callers
    // ask the user before passing replaceExisting.
    QCoro::Task<int> upload(QList<QUrl> urls, bool replaceExisting = false);
    // Deletes the items one after the other. They leave the listing at once;
    // at the first failure the listing is put back as it was and the error
    // is thrown. Returns the number of items.
    QCoro::Task<int> deleteItems(QList<RemoteFileItem> items);
    // Creates a folder called name in the current folder and lists the folder
    // again; returns the name. A name that could leave the folder ("/", NUL,
    // "." or "..") is refused with a RemoteError.
    QCoro::Task<QString> createFolder(QString name);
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

    // One planned download: the remote item, its local name and where it ends
    // up, and where the backend writes (the destination, or the temporary
    // item beside it when an existing item is to be replaced).
    struct DownloadJob
    {
        QString remotePath;
        QString name;
        QString destination;
        QString writeTarget;
        bool operator==(const DownloadJob &) const = default;
    };
    // Copies remote items into a local folder with a progress toast; an
    // existing local item is skipped, or with overwrite replaced in one step
    // once its download has finished, so a failed download leaves it as it
    // was. Returns the names downloaded, in order. A remote path whose last
    // component cannot be a local name ("", ".", "..", "/" or NUL inside) is
    // refused before anything is written.
    QCoro::Task<QStringList> copyToLocalFolder(QStringList remotePaths, QString localFolder, bool overwrite);
    // The jobs for a copy; throws for a name that is not a plain name. Looks at the disk.
    static QList<DownloadJob> planDownloadJobs(const QStringList &remotePaths, const QString &localFolder,
                                               bool overwrite);
    QCoro::Task<QStringList> runDownloadJobs(QList<DownloadJob> jobs, QUuid toastId);
    QCoro::Task<QList<qint64>> expectedDownloadSizes(QList<DownloadJob> jobs);
    static QString downloadToastTitle(const QList<DownloadJob> &jobs);
    static QString downloadCompletionText(int count);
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

private:
    void setBusyPaths(QSet<QString> paths);
    void setLoading(bool loading);
    void setError(std::optional<QString> error);
    void setReconnecting(bool reconnecting);
    void setReconnectError(std::optional<QString> error);
    void setHistories(QStringList back, QStringList forward);
    void rememberPath(const QString &path);
    // Lists the current folder and publishes it only when it changed.
    QCoro::Task<> reloadQuietly();
    QCoro::Task<> reloadForChanges();
    enum class CloudSyncAction { downloadNow, removeDownload };
    QCoro::Task<> runCloudSyncAction(QList<RemoteFileItem> items, CloudSyncAction action);
    // The backend's listing of path, or a RemoteError once the listing timeout has passed.
    QCoro::Task<QList<RemoteFileItem>> boundedNavigate(std::shared_ptr<RemoteBackend> backend, QString path,
                                                       bool showHidden) const;

    std::shared_ptr<RemoteBackend> m_backend;
    PanePosition m_panePosition;
    std::shared_ptr<RemoteFolderSizeCalculator> m_sizeCalculator;
    QList<RemoteFileItem> m_items;
    bool m_isLoading = false;
    std::optional<QString> m_error;
    bool m_hasListed = false;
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
    std::chrono::milliseconds m_listingTimeout = defaultListingTimeout;
    std::chrono::milliseconds m_reconnectTimeout = defaultReconnectTimeout;
};
