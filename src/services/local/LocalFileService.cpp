#include "services/local/LocalFileService.h"

#include "platform/PathText.h"
#include "platform/AppPaths.h"
#include "platform/UserDefaults.h"
#include "services/local/DirectoryListing.h"
#include "services/local/DirectoryMonitor.h"
#include "services/local/FileOperationError.h"
#include "services/local/RecentFilesQuery.h"
#include "services/local/RecentFolderStore.h"
#include "platform/AppError.h"
#include "platform/AppLogger.h"
#include "platform/DetachedTask.h"
#include "platform/NativePath.h"
#include "platform/NotificationHub.h"

#include <QCoroFuture>
#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QPointer>
#include <QtConcurrent>

#include <algorithm>
#include <iterator>
#include <cerrno>
#include <cstring>

#include <sys/stat.h>

namespace {

QString textOf(const std::exception_ptr &failure)
{
    try {
        std::rethrow_exception(failure);
    } catch (...) {
        return currentErrorText();
    }
}

}

LocalFileService::LocalFileService(const QString &initialFolder, bool showHiddenFiles,
                                   const std::optional<QString> &isShowingRecentsKey, QObject *parent)
    : QObject(parent)
    , m_currentPath(initialFolder.isEmpty() ? AppPaths::home() : initialFolder)
    , m_isShowingRecentsKey(isShowingRecentsKey)
    , m_showHiddenFiles(showHiddenFiles)
    , m_recentFiles(std::make_unique<RecentFilesQuery>())
{
    if (m_isShowingRecentsKey)
        m_isShowingRecents = UserDefaults::standard().boolValue(*m_isShowingRecentsKey, false);

    m_reloadTimer.setSingleShot(true);
    m_reloadTimer.setInterval(reloadDebounceMsecs);
    m_reloadTimer.setTimerType(Qt::PreciseTimer);
    connect(&m_reloadTimer, &QTimer::timeout, this, [this] {
        LOG_DEBUG(QStringLiteral("DirectoryMonitor: reloading ") + m_currentPath);
        startLoading();
    });

    // The watch follows the setting at once, whichever window changes it.
    // So does Recents when folders are switched on or off while it is shown.
    connect(&UserDefaults::standard(), &UserDefaults::changed, this, [this](const QString &key) {
        if (key == QLatin1String(RecentFilesQuery::includeFoldersKey)) {
            if (m_isShowingRecents)
                loadRecents();
            return;
        }
        if (key != QLatin1String(autoRefreshKey))
            return;
        if (UserDefaults::standard().boolValue(key, false))
            updateDirectoryMonitor();
        else
            stopDirectoryMonitor();
    });

    m_removalTimer.setSingleShot(true);
    m_removalTimer.setInterval(removalBatchMsecs);
    connect(&m_removalTimer, &QTimer::timeout, this, &LocalFileService::applyRemovals);
    connect(&NotificationHub::instance(), &NotificationHub::pathsRemoved, this, &LocalFileService::noteRemoved);
    connect(&NotificationHub::instance(), &NotificationHub::folderChanged, this, [this](const QString &folder) {
        if (m_isShowingRecents || PathText::withoutTrailingSlashes(m_currentPath) != PathText::withoutTrailingSlashes(folder))
            return;
        invalidateCache(m_currentPath);
        scheduleReload();
    });

    m_visitRecordTimer.setSingleShot(true);
    m_visitRecordTimer.setInterval(visitRecordDelayMsecs);
    connect(&m_visitRecordTimer, &QTimer::timeout, this, &LocalFileService::recordPendingVisit);

    startLoading();
}

LocalFileService::~LocalFileService()
{
    m_recentFiles->stop();
}

qint64 LocalFileService::now() const
{
    return m_clock ? m_clock() : QDateTime::currentMSecsSinceEpoch();
}

void LocalFileService::setCurrentPath(const QString &path)
{
    if (m_currentPath == path)
        return;
    m_currentPath = path;
    Q_EMIT currentPathChanged();
}

void LocalFileService::setItems(QList<FileItem> items)
{
    if (m_items == items)
        return;
    m_items = std::move(items);
    // A listing other than the one removals left lets go of what found them.
    if (m_shownIndex && m_shownIndex->current.constData() != m_items.constData())
        m_shownIndex.reset();
    Q_EMIT itemsChanged();
}

void LocalFileService::setLoading(bool loading)
{
    if (m_isLoading == loading)
        return;
    m_isLoading = loading;
    Q_EMIT isLoadingChanged();
}

void LocalFileService::setError(std::optional<QString> error)
{
    if (m_error == error)
        return;
    m_error = std::move(error);
    Q_EMIT errorChanged();
}

void LocalFileService::setShowingRecents(bool showing)
{
    if (m_isShowingRecents == showing)
        return;
    m_isShowingRecents = showing;
    if (m_isShowingRecentsKey)
        UserDefaults::standard().setValue(*m_isShowingRecentsKey, showing);
    Q_EMIT isShowingRecentsChanged();
}

void LocalFileService::setShowHiddenFiles(bool show)
{
    if (m_showHiddenFiles == show)
        return;
    m_showHiddenFiles = show;
    Q_EMIT showHiddenFilesChanged();
    invalidateCache();
    startLoading();
}

void LocalFileService::startLoading()
{
    startDetached(loadDirectory(), QStringLiteral("List the folder ") + m_currentPath);
}

QStringList LocalFileService::pathComponents() const
{
    QStringList components = m_currentPath.split(QLatin1Char('/'), Qt::SkipEmptyParts);
    return components;
}

QSet<QString> LocalFileService::itemNames() const
{
    QSet<QString> names;
    names.reserve(m_items.size());
    for (const FileItem &item : m_items)
        names.insert(item.name);
    return names;
}

LocalFileService::HistoryEntry LocalFileService::currentLocation() const
{
    return m_isShowingRecents ? HistoryEntry::recents() : HistoryEntry::folder(m_currentPath);
}

QCoro::Task<> LocalFileService::loadDirectory()
{
    if (m_isShowingRecents) {
        loadRecents();
        co_return;
    }
    const quint64 generation = ++m_loadGeneration;
    const QString path = m_currentPath;
    const bool includeHidden = m_showHiddenFiles;
    m_removedSinceLoad.clear();

    setError(std::nullopt);
    const auto cached = m_cache.constFind(path);
    if (cached != m_cache.cend()) {
        setItems(cached->items);
        setLoading(false);
    } else {
        setLoading(true);
    }

    m_listingRunning = true;
    QPointer<LocalFileService> self(this);
    struct Listed
    {
        DirectoryListing::Result listing;
        QString resolvedPath;
        std::exception_ptr failure; // carried back as thrown: the pool would lose its text
    };
    // GCC 12 destroys temporaries of a co_await expression twice: keep the job and its future in locals.
    const auto job = [path, includeHidden, reader = m_directoryReader] {
        Listed listed;
        try {
            listed.listing = reader ? reader(path, includeHidden) : DirectoryListing::read(path, includeHidden);
            if (listed.listing.ok()) {
                DirectoryListing::sortFoldersFirst(listed.listing.items);
                // Resolved here, while the folder's volume is known to answer, for the record of the visit.
                listed.resolvedPath = RecentFolderStore::resolvedPath(path);
            }
        } catch (...) {
            listed.failure = std::current_exception();
        }
        return listed;
    };
    QFuture<Listed> listing = QtConcurrent::run(job);
    Listed listed = co_await listing;
    if (!self || generation != m_loadGeneration)
        co_return; // the pane closed, or a newer load took over

    m_listingRunning = false;
    DirectoryListing::Result &result = listed.listing;
    if (!listed.failure && result.ok()) {
        // Items that left while the folder was read may still be in what was read.
        if (!m_removedSinceLoad.isEmpty())
            result.items.removeIf([this](const FileItem &item) { return m_removedSinceLoad.contains(item.id); });
        setItems(result.items);
        pruneCache();
        m_cache.insert(path, CacheEntry{std::move(result.items), now()});
        m_resolvedPath = listed.resolvedPath;
        updateDirectoryMonitor();
        if (std::exchange(m_visitAwaitsListing, false) && path == m_pendingVisit)
            RecentFolderStore::shared().recordResolvedVisit(m_resolvedPath);
    } else {
        // A read that broke down ends like one the folder refused: shown in the pane, never left loading.
        m_visitAwaitsListing = false;
        const QString description = listed.failure ? textOf(listed.failure)
                                                   : DirectoryListing::failureDescription(path, result.errorNumber);
        LOG_ERROR_CAUSE(QStringLiteral("Failed to list directory ")
                            + NativePath::fileUrl(path).toString(QUrl::FullyEncoded),
                        description);
        setError(description);
        setItems({});
    }
    setLoading(false);
    Q_EMIT loadFinished();
}

void LocalFileService::noteRemoved(const QStringList &paths)
{
    for (const QString &path : paths) {
        m_pendingRemovals.insert(path);
        m_pendingRemovalOrder.append(path);
    }
    // Only a listing under way can still hold them; the next load starts
    // its own count. Kept all through a long trash, the set would grow by
    // a batch each time and stall the window whenever it doubled.
    if (m_listingRunning) {
        for (const QString &path : paths)
            m_removedSinceLoad.insert(path);
    }
    if (!m_removalTimer.isActive())
        m_removalTimer.start();
}

void LocalFileService::applyRemovals()
{
    const QSet<QString> removed = std::exchange(m_pendingRemovals, {});
    const QStringList removedInOrder = std::exchange(m_pendingRemovalOrder, {});
    // Whether the path, or a folder it lies in, is among the removed. Items
    // come folder by folder (a listing is one folder), so the answer for a
    // folder is kept until an item of another folder comes: a batch costs a
    // lookup per item, never a copy of its path.
    QString folderAsked; // the text before the item's last slash
    bool folderGone = false;
    const auto gone = [&](const QString &path) {
        if (removed.contains(path))
            return true;
        const qsizetype slash = path.lastIndexOf(QLatin1Char('/'));
        const QStringView folder = QStringView(path).left(std::max<qsizetype>(slash, 0));
        if (folderAsked.isNull() || folder != folderAsked) {
            folderAsked = folder.toString();
            folderGone = PathText::isAtOrBelowAny(PathText::parent(path), removed);
        }
        return folderGone;
    };
    // The listing without the items gone, or nothing when none went; the
    // listing is copied only when it changes.
    const auto without = [&](const QList<FileItem> &items) -> std::optional<QList<FileItem>> {
        const auto first = std::find_if(items.cbegin(), items.cend(), [&](const FileItem &item) { return gone(item.id); });
        if (first == items.cend())
            return std::nullopt;
        QList<FileItem> kept;
        kept.reserve(items.size());
        kept.append(items.cbegin(), first);
        std::copy_if(first + 1, items.cend(), std::back_inserter(kept),
                     [&](const FileItem &item) { return !gone(item.id); });
        return kept;
    };
    // A folder's listing loses items only when one of the removed paths was
    // in it (or it lies at or below one, and goes whole): the listings of
    // other folders are not looked through.
    QSet<QString> parents;
    for (const QString &path : removed)
        parents.insert(PathText::parent(path));
    ShownLoss loss;
    QString shownCacheKey; // the cached listing that is the shown one
    bool shownLooked = false;
    for (auto entry = m_cache.begin(); entry != m_cache.end();) {
        if (gone(entry.key())) {
            entry = m_cache.erase(entry);
            continue;
        }
        // The shown folder's cached listing is mostly the shown one itself.
        const bool isShown = entry->items.constData() == m_items.constData() && entry->items.size() == m_items.size();
        if (parents.contains(PathText::withoutTrailingSlashes(entry.key()))) {
            if (!isShown) {
                if (std::optional<QList<FileItem>> kept = without(entry->items))
                    entry->items = std::move(*kept);
            } else {
                loss = shownLoss(removed, removedInOrder, without);
                shownCacheKey = entry.key();
            }
        }
        shownLooked = shownLooked || isShown;
        ++entry;
    }
    if (!shownLooked)
        loss = shownLoss(removed, removedInOrder, without);
    const auto cached = shownCacheKey.isNull() ? m_cache.end() : m_cache.find(shownCacheKey);
    if (loss.listing) {
        if (cached != m_cache.end())
            cached->items = *loss.listing;
        setItems(std::move(*loss.listing));
        return;
    }
    if (!loss.places.isEmpty())
        removeShownAt(loss.places, cached != m_cache.end() ? &cached->items : nullptr);
}

void LocalFileService::removeShownAt(const QList<int> &places, QList<FileItem> *cached)
{
    Q_EMIT itemsAboutToBeRemoved(places);
    // The views let go of the listing above; the cache and the index let go
    // here, so the items move within the one array nobody else holds.
    if (cached)
        *cached = QList<FileItem>();
    if (m_shownIndex)
        m_shownIndex->current = QList<FileItem>();
    FileItem *items = m_items.data();
    const qsizetype count = m_items.size();
    qsizetype to = places.constFirst();
    qsizetype next = 0;
    for (qsizetype from = to; from < count; ++from) {
        if (next < places.size() && places.at(next) == from) {
            ++next;
            continue;
        }
        items[to++] = std::move(items[from]);
    }
    m_items.resize(to);
    if (cached)
        *cached = m_items;
    if (m_shownIndex) {
        if (m_items.isEmpty()) {
            m_shownIndex.reset();
        } else {
            // The cursor follows its item to its new place.
            m_shownIndex->cursor -= std::lower_bound(places.cbegin(), places.cend(), m_shownIndex->cursor) - places.cbegin();
            m_shownIndex->current = m_items;
        }
    }
    Q_EMIT itemsRemoved(places);
}

LocalFileService::ShownLoss LocalFileService::shownLoss(const QSet<QString> &removed, const QStringList &removedInOrder,
                                                        const ListingWalk &walk)
{
    ShownLoss loss;
    if (m_items.isEmpty())
        return loss;
    const auto inFolder = [](const QString &id, const QString &folder) {
        const qsizetype slash = id.lastIndexOf(QLatin1Char('/'));
        if (slash < 0 || slash == id.size() - 1)
            return false;
        return slash == 0 ? folder == QLatin1String("/") : QStringView(id).left(slash) == folder;
    };
    if (!m_shownIndex || m_shownIndex->current.constData() != m_items.constData()
        || m_shownIndex->current.size() != m_items.size()) {
        ShownIndex index;
        index.current = m_items;
        index.folder = PathText::parent(m_items.constFirst().id);
        // Items of several folders (Recents) are left to the walk. A
        // folder's listing is not looked through to tell: in a large one
        // that alone would hold the window up.
        if (m_isShowingRecents || !inFolder(m_items.constLast().id, index.folder))
            index.folder = QString();
        m_shownIndex = std::move(index);
    }
    ShownIndex &index = *m_shownIndex;
    if (index.folder.isNull()) {
        loss.listing = walk(m_items);
        return loss;
    }
    if (PathText::isAtOrBelowAny(index.folder, removed)) {
        m_shownIndex.reset();
        loss.listing = QList<FileItem>();
        return loss;
    }

    // The places in m_items of the items that go, ascending.
    QList<int> &places = loss.places;
    // A trash takes the items in the order of the listing: each is looked
    // for from where the one before was found, which finds a batch in about
    // as many steps as it has items. Items that go in another order have
    // the listing indexed by id once.
    if (index.positionOfId.isEmpty()) {
        const qsizetype count = m_items.size();
        qsizetype budget = 4 * removedInOrder.size() + 1024;
        for (const QString &path : removedInOrder) {
            if (!inFolder(path, index.folder))
                continue;
            qsizetype step = 0;
            for (; step < count && budget > 0; ++step, --budget) {
                const qsizetype place = (index.cursor + step) % count;
                if (m_items.at(place).id == path) {
                    places.append(int(place));
                    index.cursor = place + 1;
                    break;
                }
            }
            if (budget == 0) {
                places.clear();
                index.positionOfId.reserve(count);
                for (qsizetype position = 0; position < count; ++position)
                    index.positionOfId.insert(m_items.at(position).id, position);
                index.gone.assign(std::size_t(count), 0);
                break;
            }
        }
    }
    if (!index.positionOfId.isEmpty()) {
        // Places in the indexed listing stay; the shown one lacks the items
        // gone since, so an item's place there is its indexed place less
        // those gone above it.
        constexpr char goneBefore = 1;
        constexpr char goesNow = 2;
        bool anyGoes = false;
        for (const QString &path : removed) {
            const auto found = index.positionOfId.constFind(path);
            if (found != index.positionOfId.cend() && index.gone[std::size_t(*found)] == 0) {
                index.gone[std::size_t(*found)] = goesNow;
                anyGoes = true;
            }
        }
        qsizetype goneAbove = 0; // before this batch
        for (std::size_t position = 0; anyGoes && position < index.gone.size(); ++position) {
            if (index.gone[position] == goneBefore) {
                ++goneAbove;
            } else if (index.gone[position] == goesNow) {
                places.append(int(qsizetype(position) - goneAbove));
                index.gone[position] = goneBefore;
            }
        }
    } else {
        std::sort(places.begin(), places.end());
        places.erase(std::unique(places.begin(), places.end()), places.end());
    }
    if (places.size() == m_items.size()) {
        // Everything goes: an empty listing, said as such.
        m_shownIndex.reset();
        places.clear();
        loss.listing = QList<FileItem>();
    }
    return loss;
}

QCoro::Task<> LocalFileService::navigate(QString folderPath)
{
    m_reloadTimer.stop();
    if (m_isShowingRecents) {
        setShowingRecents(false);
        m_recentFiles->stop();
    }
    setCurrentPath(folderPath);
    scheduleVisitRecord(folderPath);
    co_await loadDirectory();
}

QCoro::Task<> LocalFileService::goUp()
{
    const QString destination = PathText::parent(m_currentPath);
    pushHistory(HistoryEntry::folder(destination));
    co_await navigate(destination);
}

QCoro::Task<> LocalFileService::goHome()
{
    const QString destination = AppPaths::home();
    pushHistory(HistoryEntry::folder(destination));
    co_await navigate(destination);
}

QCoro::Task<> LocalFileService::goToPathComponent(int index)
{
    QString destination;
    const QStringList components = pathComponents();
    if (index < 0) {
        destination = QStringLiteral("/");
    } else {
        if (components.isEmpty())
            co_return;
        const int last = std::min<int>(index, int(components.size()) - 1);
        for (int i = 0; i <= last; ++i)
            destination += QLatin1Char('/') + components.at(i);
    }
    pushHistory(HistoryEntry::folder(destination));
    co_await navigate(destination);
}

void LocalFileService::appendCapped(QList<HistoryEntry> &list, const HistoryEntry &entry)
{
    list.append(entry);
    if (list.size() > maxHistoryEntries)
        list.remove(0, list.size() - maxHistoryEntries);
}

void LocalFileService::pushHistory(const HistoryEntry &destination)
{
    const HistoryEntry current = currentLocation();
    if (!current.isRecents() && !destination.isRecents()
        && QDir::cleanPath(current.path()) == QDir::cleanPath(destination.path()))
        return;
    if (current == destination)
        return;
    appendCapped(m_backHistory, current);
    m_forwardHistory.clear();
    Q_EMIT historyChanged();
}

QCoro::Task<> LocalFileService::goBack()
{
    co_await stepThroughHistory(m_backHistory, m_forwardHistory);
}

QCoro::Task<> LocalFileService::goForward()
{
    co_await stepThroughHistory(m_forwardHistory, m_backHistory);
}

QCoro::Task<> LocalFileService::stepThroughHistory(QList<HistoryEntry> &from, QList<HistoryEntry> &to)
{
    if (from.isEmpty())
        co_return;
    const HistoryEntry target = from.takeLast();
    appendCapped(to, currentLocation());
    Q_EMIT historyChanged();
    if (target.isRecents())
        showRecents();
    else
        co_await navigate(target.path());
}

void LocalFileService::scheduleVisitRecord(const QString &folderPath)
{
    m_pendingVisit = folderPath;
    m_visitAwaitsListing = false;
    m_visitRecordTimer.start();
}

void LocalFileService::recordPendingVisit()
{
    if (m_isShowingRecents || m_pendingVisit != m_currentPath)
        return;
    // Only a listing that succeeded makes a visit: one still running decides when it ends.
    if (m_listingRunning) {
        m_visitAwaitsListing = true;
        return;
    }
    if (m_error)
        return;
    RecentFolderStore::shared().recordResolvedVisit(m_resolvedPath);
}

void LocalFileService::showRecents()
{
    if (m_isShowingRecents)
        return;
    stopDirectoryMonitor();
    // A listing still running must not replace the Recents items.
    ++m_loadGeneration;
    m_listingRunning = false;
    m_visitAwaitsListing = false;
    setShowingRecents(true);
    setItems({});
    loadRecents();
}

void LocalFileService::loadRecents()
{
    setError(std::nullopt);
    setLoading(m_items.isEmpty());
    const bool includeFolders = RecentFilesQuery::includeFoldersPreference();
    QPointer<LocalFileService> self(this);
    const bool started = m_recentFiles->start(m_showHiddenFiles, includeFolders, [self](QList<FileItem> items) {
        if (!self)
            return;
        self->setItems(std::move(items));
        self->setLoading(false);
    });
    if (!started) {
        setLoading(false);
        setError(QString::fromUtf8(recentsUnavailableText));
    }
}

QCoro::Task<QString> LocalFileService::createFolder(QString name, std::optional<QString> into)
{
    if (const QString problem = PathText::folderNameProblem(name); !problem.isEmpty())
        throw FileOperationError(problem, EINVAL);
    const QString folder = into.value_or(m_currentPath);
    const QString path = PathText::child(folder, name);
    QPointer<LocalFileService> self(this);
    const auto job = [path] {
        // Mode 0777 so the user's umask decides, as for any new folder.
        return ::mkdir(NativePath::encode(path).constData(), 0777) == 0 ? 0 : errno;
    };
    QFuture<int> creation = QtConcurrent::run(job);
    const int errorNumber = co_await creation;
    if (errorNumber != 0) {
        if (errorNumber == EEXIST)
            throw FileOperationError(
                QStringLiteral("The name “%1” is already taken. Please choose a different name.").arg(name), errorNumber);
        throw FileOperationError(QStringLiteral("The folder “%1” couldn’t be created: %2.")
                                     .arg(name, QString::fromLocal8Bit(std::strerror(errorNumber))),
                                 errorNumber);
    }
    if (self) {
        invalidateCache(folder);
        if (m_currentPath == folder && !m_isShowingRecents)
            co_await loadDirectory();
    }
    LOG_INFO(QStringLiteral("Created folder: ") + path);
    co_return path;
}

void LocalFileService::updateDirectoryMonitor()
{
    if (!UserDefaults::standard().boolValue(QLatin1String(autoRefreshKey), false))
        return;
    if (m_isShowingRecents)
        return;
    if (m_monitoredPath && *m_monitoredPath == m_currentPath && m_directoryMonitor)
        return;
    if (m_directoryMonitor)
        m_directoryMonitor->stop();
    m_monitoredPath = m_currentPath;
    QPointer<LocalFileService> self(this);
    m_directoryMonitor = std::make_unique<DirectoryMonitor>(m_currentPath, [self] {
        if (self)
            self->scheduleReload();
    });
    m_directoryMonitor->start();
}

void LocalFileService::stopDirectoryMonitor()
{
    m_reloadTimer.stop();
    if (m_directoryMonitor) {
        m_directoryMonitor->stop();
        m_directoryMonitor.reset();
    }
    m_monitoredPath.reset();
}

void LocalFileService::scheduleReload()
{
    m_reloadTimer.start();
}

void LocalFileService::pruneCache()
{
    const qint64 current = now();
    for (auto it = m_cache.begin(); it != m_cache.end();) {
        if (current - it->timestamp >= cacheValidityMsecs)
            it = m_cache.erase(it);
        else
            ++it;
    }
    if (m_cache.size() <= maxCacheEntries)
        return;
    QList<std::pair<qint64, QString>> byAge;
    for (auto it = m_cache.cbegin(); it != m_cache.cend(); ++it)
        byAge.append({it->timestamp, it.key()});
    std::sort(byAge.begin(), byAge.end());
    const qsizetype surplus = m_cache.size() - maxCacheEntries;
    for (qsizetype i = 0; i < surplus; ++i)
        m_cache.remove(byAge.at(i).second);
}

void LocalFileService::invalidateCache(const std::optional<QString> &folderPath)
{
    if (folderPath)
        m_cache.remove(*folderPath);
    else
        m_cache.clear();
}
