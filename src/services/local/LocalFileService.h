#pragma once

#include "models/FileItem.h"
#include "services/local/DirectoryListing.h"
#include "services/local/HistoryEntry.h"

#include "platform/NativePath.h"
#include <QCoroTask>
#include <QHash>
#include <QList>
#include <QObject>
#include <QSet>
#include <QString>
#include <QStringList>
#include <QTimer>
#include <QUrl>

#include <functional>
#include <memory>
#include <optional>
#include <vector>

class DirectoryMonitor;
class RecentFilesQuery;

// The model behind one local pane: the folder it shows (or Recents), the
// sorted listing, a small cache of recent listings, back/forward history,
// the delayed record of visited folders and the watch that reloads the
// folder after it changes. Lives on the GUI thread; folders are read on a
// worker thread and the results applied back on the GUI thread. Every
// setter notifies only on a real change.
class LocalFileService : public QObject
{
    Q_OBJECT
public:
    using HistoryEntry = ::HistoryEntry;
    using Clock = std::function<qint64()>; // milliseconds since the epoch
    // Reads one folder; runs on a worker thread.
    using DirectoryReader = std::function<DirectoryListing::Result(const QString &path, bool includeHidden)>;

    struct CacheEntry
    {
        QList<FileItem> items;
        qint64 timestamp = 0; // milliseconds since the epoch
    };

    static constexpr qint64 cacheValidityMsecs = 60 * 1000;
    static constexpr int maxCacheEntries = 50;
    static constexpr int maxHistoryEntries = 50;
    static constexpr int visitRecordDelayMsecs = 1500;
    static constexpr int reloadDebounceMsecs = 300;
    // Items that left for the Trash leave the listing at most this often, in
    // one change each time: a trash of many items empties it as it goes.
    static constexpr int removalBatchMsecs = 100;
    static constexpr auto autoRefreshKey = "autoRefreshOnFolderChanges";
    static constexpr auto recentsUnavailableText =
        "Recents needs the list of recently used files, which can't be read on this computer.";

    // Starts at initialFolder (the home folder when empty) and begins the first
    // load at once. With a key, the Recents mode is remembered under it.
    explicit LocalFileService(const QString &initialFolder = {}, bool showHiddenFiles = false,
                              const std::optional<QString> &isShowingRecentsKey = std::nullopt,
                              QObject *parent = nullptr);
    ~LocalFileService() override;

    QString currentPath() const { return m_currentPath; }
    QUrl currentUrl() const { return NativePath::fileUrl(m_currentPath); }
    // Set directly only by a workspace restore, before showRecents or a load.
    void setCurrentPath(const QString &path);
    const QList<FileItem> &items() const { return m_items; }
    bool isLoading() const { return m_isLoading; }
    std::optional<QString> error() const { return m_error; }
    bool isShowingRecents() const { return m_isShowingRecents; }
    std::optional<QString> isShowingRecentsKey() const { return m_isShowingRecentsKey; }
    bool showHiddenFiles() const { return m_showHiddenFiles; }
    // A change empties the cache and lists the folder again.
    void setShowHiddenFiles(bool show);
    const QList<HistoryEntry> &backHistory() const { return m_backHistory; }
    const QList<HistoryEntry> &forwardHistory() const { return m_forwardHistory; }
    bool canGoBack() const { return !m_backHistory.isEmpty(); }
    bool canGoForward() const { return !m_forwardHistory.isEmpty(); }

    // The components of the current path from the root; "/" gives none.
    QStringList pathComponents() const;
    QSet<QString> itemNames() const;
    // The items that have left and leave the listing with the next batch.
    QSet<QString> pendingRemovals() const { return m_pendingRemovals; }
    // Recents while Recents is shown, else the current folder.
    HistoryEntry currentLocation() const;

    // Lists the current folder (or restarts Recents). A later load supersedes
    // one still running: only the newest result is applied.
    QCoro::Task<> loadDirectory();
    // Goes to the folder without recording history (call pushHistory first to make it undoable).
    QCoro::Task<> navigate(QString folderPath);
    QCoro::Task<> goUp();
    QCoro::Task<> goHome();
    // A negative index goes to "/"; an index past the end rebuilds the current folder.
    QCoro::Task<> goToPathComponent(int index);
    QCoro::Task<> goBack();
    QCoro::Task<> goForward();
    void pushHistory(const HistoryEntry &destination);
    void showRecents();
    void loadRecents();

    // Creates a folder named `name` inside folder (the current folder when none
    // is given) and reloads when that is the folder shown; returns its path.
    // Throws FileOperationError when the name is not a plain name (contains
    // "/" or NUL, is empty, "." or "..") or the folder cannot be created.
    QCoro::Task<QString> createFolder(QString name, std::optional<QString> folder = std::nullopt);

    void updateDirectoryMonitor();
    void stopDirectoryMonitor();
    void scheduleReload();
    bool isMonitoring() const { return m_directoryMonitor != nullptr; }
    QString monitoredPath() const { return m_monitoredPath.value_or(QString()); }

    void pruneCache();
    void invalidateCache(const std::optional<QString> &folderPath = std::nullopt);
    const QHash<QString, CacheEntry> &cache() const { return m_cache; }

    // Tests replace the clock of the cache and shorten the delays.
    void setClock(Clock clock) { m_clock = std::move(clock); }
    void setVisitRecordDelay(int msecs) { m_visitRecordTimer.setInterval(msecs); }
    void setReloadDebounce(int msecs) { m_reloadTimer.setInterval(msecs); }
    // Tests read folders their own way (slowly, failing).
    void setDirectoryReader(DirectoryReader reader) { m_directoryReader = std::move(reader); }

    void scheduleVisitRecord(const QString &folderPath);

Q_SIGNALS:
    void currentPathChanged();
    void itemsChanged();
    void isLoadingChanged();
    void errorChanged();
    void isShowingRecentsChanged();
    void showHiddenFilesChanged();
    void historyChanged();
    // Emitted when a load finishes (applied or failed), for callers that wait on it.
    void loadFinished();
    // Items of the shown listing leave it in place, the rest keeping their
    // order: places are their positions in items() as it is before, ascending.
    // Between the two signals nobody may hold a copy of items(): the items
    // are moved within it, and a copy held would make a copy of the whole
    // listing. After the second, items() is the listing without them.
    void itemsAboutToBeRemoved(const QList<int> &places);
    void itemsRemoved(const QList<int> &places);

private:
    // Starts loadDirectory without waiting for it, through the detaching helper.
    void startLoading();
    void setItems(QList<FileItem> items);
    void setLoading(bool loading);
    void setError(std::optional<QString> error);
    void setShowingRecents(bool showing);
    void appendCapped(QList<HistoryEntry> &list, const HistoryEntry &entry);
    QCoro::Task<> stepThroughHistory(QList<HistoryEntry> &from, QList<HistoryEntry> &to);
    void recordPendingVisit();
    // Local items left their places (the hub's "paths removed"): they leave
    // the listing and the cached listings with the next batch.
    void noteRemoved(const QStringList &paths);
    void applyRemovals();
    // The shown listing less the items among removed (at or below them), or
    // nothing when none of them is there; a listing that is not of one
    // folder goes to walk. See ShownIndex.
    using ListingWalk = std::function<std::optional<QList<FileItem>>(const QList<FileItem> &)>;
    struct ShownLoss
    {
        QList<int> places;                     // positions in items(), ascending
        std::optional<QList<FileItem>> listing; // a whole new listing instead
        bool isEmpty() const { return places.isEmpty() && !listing; }
    };
    ShownLoss shownLoss(const QSet<QString> &removed, const QStringList &removedInOrder, const ListingWalk &walk);
    // Takes the items at places out of the shown listing in place; cached is
    // the cached listing that shares it, if any.
    void removeShownAt(const QList<int> &places, QList<FileItem> *cached);
    qint64 now() const;

    // What finds the items a batch of removals takes from the shown listing
    // of one folder without looking through the whole listing: where the
    // last one was found, or else an index by id, made when the items go in
    // another order than the listing's, which holds as the listing loses
    // items (positions stay those of the indexed listing; the items gone
    // since are marked).
    struct ShownIndex
    {
        QList<FileItem> current; // shares its data with m_items while this holds
        QString folder;          // the one folder that holds every item; null: several
        qsizetype cursor = 0;    // in current: after the last item found
        QHash<QString, qsizetype> positionOfId;
        std::vector<char> gone;
    };

    QString m_currentPath;
    QList<FileItem> m_items;
    std::optional<ShownIndex> m_shownIndex;
    bool m_isLoading = false;
    std::optional<QString> m_error;
    bool m_isShowingRecents = false;
    std::optional<QString> m_isShowingRecentsKey;
    bool m_showHiddenFiles = false;
    QHash<QString, CacheEntry> m_cache;
    std::unique_ptr<DirectoryMonitor> m_directoryMonitor;
    std::optional<QString> m_monitoredPath;
    QTimer m_reloadTimer;
    QSet<QString> m_pendingRemovals;
    QStringList m_pendingRemovalOrder; // as they came
    QSet<QString> m_removedSinceLoad; // since the newest load began: its listing may still hold them
    QTimer m_removalTimer;
    std::unique_ptr<RecentFilesQuery> m_recentFiles;
    QTimer m_visitRecordTimer;
    QString m_pendingVisit;
    bool m_visitAwaitsListing = false; // the visit is due, its folder's listing still running
    bool m_listingRunning = false;
    QString m_resolvedPath; // the current folder with links resolved, from its last good listing
    QList<HistoryEntry> m_backHistory;
    QList<HistoryEntry> m_forwardHistory;
    quint64 m_loadGeneration = 0;
    Clock m_clock;
    DirectoryReader m_directoryReader;
};
