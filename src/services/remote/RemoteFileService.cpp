#include "services/remote/RemoteFileService.h"

#include "platform/PathText.h"
#include "platform/UserDefaults.h"
#include "platform/AppLogger.h"
#include "platform/DetachedTask.h"
#include "services/remote/RemoteBackend.h"
#include "services/remote/RemoteCapability.h"
#include "services/remote/RemoteError.h"
#include "services/remote/RemoteFolderSizeCalculator.h"
#include "services/remote/RemoteFolderSizeStore.h"
#include "services/remote/LocalDownloadTarget.h"
#include "services/local/FileCopier.h"
#include "services/remote/SharedOutcome.h"
#include "services/transfers/ToastCenter.h"

#include <QCoroTimer>
#include <QDateTime>
#include <QFileInfo>
#include <QPointer>
#include <QtConcurrent/QtConcurrentRun>

#include <qcoro/qcorofuture.h>

#include <algorithm>

RemoteFileService::RemoteFileService(std::shared_ptr<RemoteBackend> backend, PanePosition panePosition,
                                     QObject *parent)
    : QObject(parent)
    , m_backend(std::move(backend))
    , m_panePosition(panePosition)
    , m_sizeCalculator(std::make_shared<RemoteFolderSizeCalculator>(m_backend->connectionId(),
                                                                    RemoteFolderSizeStore::shared()))
{
}

RemoteFileService::~RemoteFileService() = default;

void RemoteFileService::setItems(QList<RemoteFileItem> items)
{
    if (m_items == items)
        return;
    m_items = std::move(items);
    Q_EMIT itemsChanged();
}

QSet<QString> RemoteFileService::itemNames() const
{
    QSet<QString> names;
    names.reserve(m_items.size());
    for (const RemoteFileItem &item : m_items)
        names.insert(item.name);
    return names;
}

void RemoteFileService::setLoading(bool loading)
{
    if (m_isLoading == loading)
        return;
    m_isLoading = loading;
    Q_EMIT isLoadingChanged();
}

void RemoteFileService::setError(std::optional<QString> error)
{
    if (m_error == error)
        return;
    m_error = std::move(error);
    Q_EMIT errorChanged();
}

void RemoteFileService::setShowHiddenFiles(bool show)
{
    if (m_showHiddenFiles == show)
        return;
    m_showHiddenFiles = show;
    Q_EMIT showHiddenFilesChanged();
    // Before the first listing there is nothing to list again: that listing
    // uses the new value, and a second one racing it could end last and show
    // the wrong folder.
    if (m_hasListed)
        startDetached(refresh(), QStringLiteral("Listing the remote folder again failed"));
}

void RemoteFileService::setReconnecting(bool reconnecting)
{
    if (m_isReconnecting == reconnecting)
        return;
    m_isReconnecting = reconnecting;
    Q_EMIT isReconnectingChanged();
}

void RemoteFileService::setReconnectError(std::optional<QString> error)
{
    if (m_reconnectError == error)
        return;
    m_reconnectError = std::move(error);
    Q_EMIT reconnectErrorChanged();
}

void RemoteFileService::setBusyPaths(QSet<QString> paths)
{
    if (m_busyPaths == paths)
        return;
    m_busyPaths = std::move(paths);
    Q_EMIT busyPathsChanged();
}

void RemoteFileService::setHistories(QStringList back, QStringList forward)
{
    const auto capped = [](QStringList list) {
        if (list.size() > historyLimit)
            list = list.mid(list.size() - historyLimit);
        return list;
    };
    back = capped(std::move(back));
    forward = capped(std::move(forward));
    if (back == m_backHistory && forward == m_forwardHistory)
        return;
    m_backHistory = std::move(back);
    m_forwardHistory = std::move(forward);
    Q_EMIT historyChanged();
}

QString RemoteFileService::lastPathKey() const
{
    return QStringLiteral("remotePath_%1_%2").arg(toText(m_panePosition), m_backend->connectionId());
}

void RemoteFileService::rememberPath(const QString &path)
{
    UserDefaults::standard().setValue(lastPathKey(), path);
    AppLogger::shared().logSettingChange(
        QStringLiteral("lastPath[%1][%2]").arg(toText(m_panePosition), m_backend->displayName()), path);
}

void RemoteFileService::setTimeouts(std::chrono::milliseconds listing, std::chrono::milliseconds reconnect)
{
    m_listingTimeout = listing;
    m_reconnectTimeout = reconnect;
}

namespace {

QString noAnswerText(std::chrono::milliseconds limit)
{
    const auto seconds = std::max<qint64>(1, std::chrono::duration_cast<std::chrono::seconds>(limit).count());
    return seconds == 1 ? QStringLiteral("The server did not answer within 1 second.")
                        : QStringLiteral("The server did not answer within %1 seconds.").arg(seconds);
}

}

QCoro::Task<QList<RemoteFileItem>> RemoteFileService::boundedNavigate(std::shared_ptr<RemoteBackend> backend,
                                                                      QString path, bool showHidden) const
{
    const std::chrono::milliseconds limit = m_listingTimeout; // the pane may close during the wait
    const auto listing = SharedOutcome<QList<RemoteFileItem>>::start(backend->navigate(path, showHidden), backend);
    std::optional<QList<RemoteFileItem>> items = co_await listing->wait(limit);
    if (!items)
        throw RemoteError(noAnswerText(limit));
    co_return QList<RemoteFileItem>(*items);
}

QCoro::Task<bool> RemoteFileService::loadDirectory(QString path)
{
    QPointer<RemoteFileService> self(this);
    const std::shared_ptr<RemoteBackend> backend = m_backend;
    m_hasListed = true;
    setLoading(true);
    setError(std::nullopt);
    try {
        QList<RemoteFileItem> listing = co_await boundedNavigate(backend, path, m_showHiddenFiles);
        if (!self)
            co_return true;
        setItems(std::move(listing));
        rememberPath(path);
        setLoading(false);
        co_return true;
    } catch (...) {
        const QString text = currentErrorText();
        LOG_ERROR_CAUSE(QStringLiteral("Failed to list remote directory ") + path, text);
        if (!self)
            co_return false;
        setError(text);
        setItems({});
        setLoading(false);
    }
    co_return false;
}

QCoro::Task<> RemoteFileService::loadInitialDirectory()
{
    if (!m_backend->isConnected() || m_didLoadInitialDirectory)
        co_return;
    m_didLoadInitialDirectory = true;
    QPointer<RemoteFileService> self(this);
    QString folder;
    QString source;
    if (m_requestedInitialPath) {
        folder = *std::exchange(m_requestedInitialPath, std::nullopt);
        source = QStringLiteral("workspace");
    } else {
        folder = UserDefaults::standard().stringValue(lastPathKey());
        if (folder.isEmpty())
            folder = QStringLiteral("/");
        source = QStringLiteral("lastPath");
    }
    const QString name = m_backend->displayName();
    LOG_INFO(QStringLiteral("Restored ") + source + QLatin1Char('[') + toText(m_panePosition) + QStringLiteral("][")
             + name + QStringLiteral("] path=") + folder);
    co_await navigateTo(folder);
    if (!self)
        co_return;
    if (m_error && folder != QLatin1String("/")) {
        LOG_INFO(QStringLiteral("Falling back to / for ") + name);
        co_await navigateTo(QStringLiteral("/"));
        if (!self)
            co_return;
    }
    setHistories({}, {});
}

QCoro::Task<> RemoteFileService::refresh()
{
    co_await navigateTo(m_backend->currentPath());
}

QCoro::Task<> RemoteFileService::reloadQuietly()
{
    QPointer<RemoteFileService> self(this);
    const std::shared_ptr<RemoteBackend> backend = m_backend;
    try {
        QList<RemoteFileItem> listing = co_await boundedNavigate(backend, backend->currentPath(), m_showHiddenFiles);
        if (self)
            setItems(std::move(listing));
    } catch (...) {
        // A reload nobody asked for stays silent: the pane keeps what it shows.
    }
}

QCoro::Task<> RemoteFileService::reloadSilently()
{
    if (m_isLoading)
        co_return;
    co_await reloadQuietly();
}

QCoro::Task<> RemoteFileService::reloadForChanges()
{
    QPointer<RemoteFileService> self(this);
    m_changeReloadRunning = true;
    do {
        // Events come in bursts (a folder of files copied in): wait for the burst to end, then list
        // once. Only an event that arrives while the listing runs asks for another round.
        co_await QCoro::sleepFor(changeSettleTime);
        if (!self)
            co_return;
        m_changeReloadAgain = false;
        if (!m_isLoading)
            co_await reloadQuietly();
        if (!self)
            co_return;
    } while (m_changeReloadAgain);
    m_changeReloadRunning = false;
}

QCoro::Task<> RemoteFileService::watchChanges()
{
    if (!RemoteCapability::has(m_backend->capabilities(), RemoteCapability::liveChanges))
        co_return;
    QPointer<RemoteFileService> self(this);
    const std::shared_ptr<RemoteBackend> backend = m_backend;
    const QString folder = backend->currentPath();
    auto stream = backend->changes(folder);
    for (auto event = co_await stream.begin(); event != stream.end(); co_await ++event) {
        if (!self || backend->currentPath() != folder)
            co_return;
        // Events during a reload fold into one more reload after it, so a burst lists once or twice, never per event.
        if (m_changeReloadRunning) {
            m_changeReloadAgain = true;
            continue;
        }
        startDetached(reloadForChanges(), QStringLiteral("Reloading after a remote change failed"));
    }
}

QCoro::Task<> RemoteFileService::reconnect()
{
    if (m_isReconnecting)
        co_return;
    QPointer<RemoteFileService> self(this);
    const std::shared_ptr<RemoteBackend> backend = m_backend;
    setReconnecting(true);
    setReconnectError(std::nullopt);
    setError(std::nullopt);
    std::optional<QString> failure;
    try {
        const std::chrono::milliseconds limit = m_reconnectTimeout;
        const std::shared_ptr<SharedOutcome<void>> reconnecting = SharedOutcome<void>::start(backend->reconnect(), backend);
        if (!co_await reconnecting->wait(limit))
            throw RemoteError(noAnswerText(limit), ErrorKind::disconnected);
    } catch (...) {
        failure = currentErrorText();
    }
    if (failure) {
        LOG_ERROR_CAUSE(QStringLiteral("Reconnect to ") + backend->displayName() + QStringLiteral(" failed"), *failure);
        if (self) {
            setReconnectError(failure);
            setReconnecting(false);
        }
        co_return;
    }
    if (!self)
        co_return;
    setReconnecting(false);
    LOG_INFO(QStringLiteral("Reconnected to ") + backend->displayName());
    co_await navigateTo(backend->currentPath());
}

// ---- navigation

QStringList RemoteFileService::pathComponents() const
{
    return m_backend->currentPath().split(QLatin1Char('/'), Qt::SkipEmptyParts);
}

void RemoteFileService::recordHistory(const QString &previousPath)
{
    if (previousPath == m_backend->currentPath())
        return;
    setHistories(m_backHistory + QStringList{previousPath}, {});
}

QCoro::Task<> RemoteFileService::navigateTo(QString folder)
{
    QPointer<RemoteFileService> self(this);
    const QString previous = m_backend->currentPath();
    const bool listed = co_await loadDirectory(folder);
    if (listed && self)
        recordHistory(previous);
}

QCoro::Task<> RemoteFileService::openFolder(RemoteFileItem item)
{
    if (item.isDirectory)
        co_await navigateTo(item.path);
}

QCoro::Task<> RemoteFileService::goUp()
{
    QStringList components = pathComponents();
    if (components.isEmpty())
        co_return;
    components.removeLast();
    co_await navigateTo(QLatin1Char('/') + components.join(QLatin1Char('/')));
}

QCoro::Task<> RemoteFileService::navigateToComponent(int index)
{
    if (index < 0) {
        co_await navigateTo(QStringLiteral("/"));
        co_return;
    }
    const QStringList components = pathComponents();
    if (index >= components.size())
        co_return;
    co_await navigateTo(QLatin1Char('/') + components.mid(0, index + 1).join(QLatin1Char('/')));
}

QCoro::Task<> RemoteFileService::goBack()
{
    if (m_backHistory.isEmpty())
        co_return;
    QPointer<RemoteFileService> self(this);
    const QString target = m_backHistory.last();
    setHistories(m_backHistory.mid(0, m_backHistory.size() - 1), m_forwardHistory);
    const QString previous = m_backend->currentPath();
    const bool listed = co_await loadDirectory(target);
    if (!self)
        co_return;
    if (listed)
        setHistories(m_backHistory, m_forwardHistory + QStringList{previous});
    else
        setHistories(m_backHistory + QStringList{target}, m_forwardHistory);
}

QCoro::Task<> RemoteFileService::goForward()
{
    if (m_forwardHistory.isEmpty())
        co_return;
    QPointer<RemoteFileService> self(this);
    const QString target = m_forwardHistory.last();
    setHistories(m_backHistory, m_forwardHistory.mid(0, m_forwardHistory.size() - 1));
    const QString previous = m_backend->currentPath();
    const bool listed = co_await loadDirectory(target);
    if (!self)
        co_return;
    if (listed)
        setHistories(m_backHistory + QStringList{previous}, m_forwardHistory);
    else
        setHistories(m_backHistory, m_forwardHistory + QStringList{target});
}

QCoro::Task<bool> RemoteFileService::openTypedPath(QString path)
{
    QPointer<RemoteFileService> self(this);
    const std::shared_ptr<RemoteBackend> backend = m_backend;
    m_hasListed = true;
    setLoading(true);
    const QString previous = backend->currentPath();
    try {
        QList<RemoteFileItem> listing = co_await boundedNavigate(backend, path, m_showHiddenFiles);
        if (!self)
            co_return true;
        recordHistory(previous);
        setItems(std::move(listing));
        setError(std::nullopt);
        rememberPath(path);
        setLoading(false);
        co_return true;
    } catch (...) {
        LOG_ERROR_CAUSE(QStringLiteral("Typed remote path could not be opened: ") + path, currentErrorText());
        if (self)
            setLoading(false);
    }
    co_return false;
}

QCoro::Task<> RemoteFileService::openPath(QString path)
{
    if (path.isEmpty())
        co_return;
    if (m_didLoadInitialDirectory) {
        co_await navigateTo(path);
        co_return;
    }
    m_requestedInitialPath = path;
}

std::optional<qint64> RemoteFileService::uploadTotalSize(const QList<QUrl> &urls)
{
    qint64 total = 0;
    for (const QUrl &url : urls) {
        const QFileInfo info(url.toLocalFile());
        if (!info.exists() || !info.isFile())
            return std::nullopt;
        total += info.size();
    }
    return total >= 1 ? std::optional<qint64>(total) : std::nullopt;
}

QString RemoteFileService::uploadCompletionText(int count)
{
    return count == 1 ? QStringLiteral("Uploaded 1 item") : QStringLiteral("Uploaded %1 items").arg(count);
}

void RemoteFileService::applyProgress(const QUuid &toastId, const std::optional<QString> &title, qint64 value,
                                      std::optional<qint64> total)
{
    ToastCenter::shared().updateOperation(toastId, [&](ToastProgress &progress) {
        if (title)
            progress.title = *title;
        progress.total = total;
        progress.completed = std::max(progress.completed, total ? std::min(value, *total) : value);
    });
}

namespace {

QString uploadTitle(const QUrl &url)
{
    return QStringLiteral("Uploading \"%1\"").arg(url.fileName());
}

// What the listing shows for an upload until the next listing replaces it.
RemoteFileItem uploadPlaceholder(const QString &remotePath, const QFileInfo &local)
{
    RemoteFileItem item;
    item.id = remotePath;
    item.path = remotePath;
    item.name = local.fileName();
    item.isDirectory = local.isDir();
    item.isHidden = item.name.startsWith(QLatin1Char('.'));
    item.size = local.exists() ? local.size() : 0;
    if (local.exists())
        item.modifiedDate = local.lastModified().toMSecsSinceEpoch();
    return item;
}

}

namespace {

QCoro::Task<> deleteQuietly(std::shared_ptr<RemoteBackend> backend, QString path, bool isDirectory)
{
    try {
        co_await backend->deleteItem(path, isDirectory);
    } catch (...) {
        LOG_WARN(QStringLiteral("Couldn’t remove the partial upload ") + path + QStringLiteral(": ")
                 + currentErrorText());
    }
}

}

QCoro::Task<int> RemoteFileService::upload(QList<QUrl> urls, bool replaceExisting)
{
    if (urls.isEmpty())
        co_return 0;
    QPointer<RemoteFileService> self(this);
    const std::shared_ptr<RemoteBackend> backend = m_backend;
    const std::shared_ptr<RemoteFolderSizeCalculator> sizes = m_sizeCalculator;
    const std::optional<qint64> measured = uploadTotalSize(urls);
    const bool byteBar = RemoteCapability::has(backend->capabilities(), RemoteCapability::uploadProgress) && measured;
    const std::optional<qint64> total = byteBar ? measured : std::nullopt;
    const QUuid toastId = ToastCenter::shared().begin(uploadTitle(urls.first()),
                                                      byteBar ? ToastProgress::Indicator::bar
                                                              : ToastProgress::Indicator::spinner,
                                                      ToastCenter::transferRevealDelay);
    qint64 uploaded = 0;
    try {
        for (const QUrl &url : std::as_const(urls)) {
            applyProgress(toastId, uploadTitle(url), uploaded, total);
            const QFileInfo local(url.toLocalFile());
            const QString remotePath = PathText::child(backend->currentPath(), local.fileName());
            const RemoteFileItem placeholder = uploadPlaceholder(remotePath, local);
            bool addedPlaceholder = false;
            const QList<RemoteFileItem> shown = self ? m_items : QList<RemoteFileItem>();
            const auto existing = std::find_if(shown.cbegin(), shown.cend(),
                                               [&](const RemoteFileItem &item) { return item.path == remotePath; });
            // A folder copied onto an existing item would land inside it: the
            // old item is replaced, and only when the user chose to replace it.
            // Where the backend can rename, the new item is uploaded beside it
            // first, so a failed upload leaves the old one as it was.
            std::optional<RemoteFileItem> replaced;
            std::optional<QString> staged;
            if (existing != shown.cend() && (existing->isDirectory || placeholder.isDirectory)) {
                if (!replaceExisting)
                    throw RemoteError(QStringLiteral("\"%1\" already exists in this location.").arg(existing->name),
                                      ErrorKind::exists);
                replaced = *existing;
                if (RemoteCapability::has(backend->capabilities(), RemoteCapability::rename)) {
                    staged = PathText::child(PathText::parent(remotePath),
                                             QStringLiteral(".corvanthel-upload-")
                                                 + QUuid::createUuid().toString(QUuid::WithoutBraces));
                } else {
                    co_await backend->deleteItem(replaced->path, replaced->isDirectory);
                    if (replaced->isDirectory)
                        sizes->forget(replaced->path);
                }
            }
            if (self && existing == shown.cend()) {
                setItems(m_items + QList<RemoteFileItem>{placeholder});
                addedPlaceholder = true;
            }
            RemoteBackend::ProgressCallback progress;
            if (byteBar) {
                const qint64 before = uploaded;
                progress = [toastId, before, total](qint64 sent, qint64) {
                    QMetaObject::invokeMethod(&ToastCenter::shared(), [toastId, before, sent, total] {
                        applyProgress(toastId, std::nullopt, before + sent, total);
                    });
                };
            }
            try {
                if (staged) {
                    try {
                        co_await backend->upload(url, *staged, progress);
                    } catch (...) {
                        // What arrived of the new item goes; the old one was never touched.
                        startDetached(deleteQuietly(backend, *staged, placeholder.isDirectory),
                                      QStringLiteral("Removing a partial upload failed"));
                        throw;
                    }
                    co_await backend->deleteItem(replaced->path, replaced->isDirectory);
                    if (replaced->isDirectory)
                        sizes->forget(replaced->path);
                    co_await backend->rename(*staged, remotePath, placeholder.isDirectory);
                } else {
                    co_await backend->upload(url, remotePath, progress);
                }
            } catch (...) {
                if (addedPlaceholder && self) {
                    QList<RemoteFileItem> remaining;
                    for (const RemoteFileItem &item : std::as_const(m_items)) {
                        if (item.path != remotePath)
                            remaining.append(item);
                    }
                    setItems(std::move(remaining));
                }
                throw;
            }
            uploaded += placeholder.size;
            applyProgress(toastId, std::nullopt, uploaded, total);
        }
    } catch (...) {
        ToastCenter::shared().finish(toastId);
        throw;
    }
    const int count = int(urls.size());
    ToastCenter::shared().finish(toastId, uploadCompletionText(count));
    LOG_INFO(QStringLiteral("Uploaded %1 item(s)").arg(count));
    co_return count;
}

QCoro::Task<int> RemoteFileService::deleteItems(QList<RemoteFileItem> items)
{
    QPointer<RemoteFileService> self(this);
    const std::shared_ptr<RemoteBackend> backend = m_backend;
    QSet<QString> paths;
    for (const RemoteFileItem &item : items)
        paths.insert(item.path);
    const QList<RemoteFileItem> before = m_items;
    QList<RemoteFileItem> remaining;
    for (const RemoteFileItem &item : before) {
        if (!paths.contains(item.path))
            remaining.append(item);
    }
    setItems(std::move(remaining));

    const std::shared_ptr<RemoteFolderSizeCalculator> sizes = m_sizeCalculator;
    try {
        for (const RemoteFileItem &item : items) {
            co_await backend->deleteItem(item.path, item.isDirectory);
            sizes->forget(item.path);
        }
    } catch (...) {
        // Items deleted before the failure reappear until the next listing.
        if (self)
            setItems(before);
        throw;
    }
    LOG_INFO(QStringLiteral("Deleted %1 item(s)").arg(items.size()));
    co_return int(items.size());
}

QCoro::Task<QString> RemoteFileService::createFolder(QString name)
{
    if (const QString problem = PathText::folderNameProblem(name); !problem.isEmpty())
        throw RemoteError(problem);
    QPointer<RemoteFileService> self(this);
    const std::shared_ptr<RemoteBackend> backend = m_backend;
    const QString path = PathText::child(backend->currentPath(), name);
    co_await backend->createFolder(path);
    if (self)
        co_await refresh();
    LOG_INFO(QStringLiteral("Created remote folder: ") + path);
    co_return name;
}

QCoro::Task<QString> RemoteFileService::rename(RemoteFileItem item, QString newName)
{
    if (const QString problem = PathText::folderNameProblem(newName); !problem.isEmpty())
        throw RemoteError(problem);
    QPointer<RemoteFileService> self(this);
    const std::shared_ptr<RemoteBackend> backend = m_backend;
    const QString newPath = PathText::child(PathText::parent(item.path), newName);
    const QList<RemoteFileItem> before = m_items;
    QList<RemoteFileItem> renamed = m_items;
    const auto listed = std::find_if(renamed.begin(), renamed.end(),
                                     [&](const RemoteFileItem &entry) { return entry.path == item.path; });
    if (listed != renamed.end()) {
        RemoteFileItem shown = item;
        shown.id = newPath;
        shown.path = newPath;
        shown.name = newName;
        shown.isHidden = newName.startsWith(QLatin1Char('.'));
        shown.syncStatus.reset();
        shown.onDiskSize.reset();
        *listed = shown;
        setItems(std::move(renamed));
    }
    try {
        co_await backend->rename(item.path, newPath, item.isDirectory);
    } catch (...) {
        if (self)
            setItems(before);
        throw;
    }
    if (item.isDirectory && self)
        m_sizeCalculator->forget(item.path);
    LOG_INFO(QStringLiteral("Renamed remote ") + item.path + QStringLiteral(" to ") + newName);
    if (self)
        co_await refresh();
    co_return newPath;
}

QCoro::Task<qint64> RemoteFileService::measureOnDiskSize(QList<RemoteFileItem> items)
{
    QPointer<RemoteFileService> self(this);
    const std::shared_ptr<RemoteBackend> backend = m_backend;
    QSet<QString> newlyBusy;
    for (const RemoteFileItem &item : std::as_const(items)) {
        if (!m_busyPaths.contains(item.path))
            newlyBusy.insert(item.path);
    }
    setBusyPaths(m_busyPaths + newlyBusy);
    const auto release = [&] {
        if (self)
            setBusyPaths(m_busyPaths - newlyBusy);
    };
    qint64 total = 0;
    try {
        for (const RemoteFileItem &item : std::as_const(items))
            total += co_await backend->onDiskSize(item.path);
    } catch (...) {
        release();
        throw;
    }
    release();
    co_return total;
}

QCoro::Task<> RemoteFileService::downloadNow(QList<RemoteFileItem> items)
{
    co_await runCloudSyncAction(std::move(items), CloudSyncAction::downloadNow);
}

QCoro::Task<> RemoteFileService::removeDownloads(QList<RemoteFileItem> items)
{
    co_await runCloudSyncAction(std::move(items), CloudSyncAction::removeDownload);
}

QCoro::Task<> RemoteFileService::runCloudSyncAction(QList<RemoteFileItem> items, CloudSyncAction action)
{
    QPointer<RemoteFileService> self(this);
    const std::shared_ptr<RemoteBackend> backend = m_backend;
    QSet<QString> paths;
    QStringList folders;
    for (const RemoteFileItem &item : std::as_const(items)) {
        paths.insert(item.path);
        if (item.isDirectory)
            folders.append(item.path);
    }
    setBusyPaths(m_busyPaths + paths);
    if (!folders.isEmpty())
        m_sizeCalculator->clearOnDisk(folders);
    std::exception_ptr failure;
    try {
        for (const RemoteFileItem &item : std::as_const(items)) {
            if (action == CloudSyncAction::downloadNow)
                co_await backend->downloadNow(item.path);
            else
                co_await backend->removeDownload(item.path);
        }
    } catch (...) {
        failure = std::current_exception();
    }
    if (!self)
        co_return;
    co_await reloadSilently();
    if (!self)
        co_return;
    setBusyPaths(m_busyPaths - paths);
    if (failure)
        std::rethrow_exception(failure);
    const QString count = QString::number(items.size());
    LOG_INFO(action == CloudSyncAction::downloadNow
                 ? QStringLiteral("Downloaded ") + count + QStringLiteral(" item(s)")
                 : QStringLiteral("Removed downloads of ") + count + QStringLiteral(" item(s)"));
}

QCoro::Task<std::optional<qint64>> RemoteFileService::calculateFolderSize(QString path)
{
    if (!RemoteCapability::has(m_backend->capabilities(), RemoteCapability::folderSizes))
        co_return std::nullopt;
    const std::shared_ptr<RemoteFolderSizeCalculator> sizes = m_sizeCalculator;
    co_return co_await sizes->calculateSize(path, m_backend);
}

void RemoteFileService::invalidateFolderSizes(const std::optional<QString> &path)
{
    if (path)
        m_sizeCalculator->forget(*path);
    else
        m_sizeCalculator->forgetAllInMemory();
}

// ---- downloads into a local folder

namespace {

// Runs a disk step on a worker thread and throws its failure here.
QCoro::Task<> onWorker(std::function<void()> step)
{
    QFuture<std::exception_ptr> running = QtConcurrent::run([step] {
        try {
            step();
            return std::exception_ptr();
        } catch (...) {
            return std::current_exception();
        }
    });
    const std::exception_ptr failure = co_await running;
    if (failure)
        std::rethrow_exception(failure);
}

}

QList<RemoteFileService::DownloadJob> RemoteFileService::planDownloadJobs(const QStringList &remotePaths,
                                                                          const QString &localFolder, bool overwrite)
{
    QList<DownloadJob> jobs;
    for (const QString &remotePath : remotePaths) {
        // The name comes from a server or from another program's drag payload:
        // it must name one item inside the folder, never the folder or its parent.
        const QString name = PathText::lastComponent(remotePath);
        if (!PathText::isPlainName(name))
            throw RemoteError(QStringLiteral("\"%1\" cannot be copied here: its name is not a valid file name.")
                                  .arg(QString(remotePath).replace(QChar(0), QLatin1Char('?'))));
        DownloadJob job{remotePath, name, PathText::child(localFolder, name), {}};
        if (!FileCopier::exists(job.destination))
            job.writeTarget = job.destination;
        else if (overwrite)
            job.writeTarget = PathText::child(localFolder, LocalDownloadTarget::temporaryName(name));
        else
            continue;
        jobs.append(job);
    }
    return jobs;
}

QString RemoteFileService::downloadToastTitle(const QList<DownloadJob> &jobs)
{
    return jobs.size() == 1 ? QStringLiteral("Downloading \"%1\"").arg(jobs.first().name)
                            : QStringLiteral("Downloading %1 items").arg(jobs.size());
}

QString RemoteFileService::downloadCompletionText(int count)
{
    return count == 1 ? QStringLiteral("Downloaded 1 item") : QStringLiteral("Downloaded %1 items").arg(count);
}

QCoro::Task<QStringList> RemoteFileService::copyToLocalFolder(QStringList remotePaths, QString localFolder,
                                                              bool overwrite)
{
    QPointer<RemoteFileService> self(this);
    QList<DownloadJob> jobs;
    QCoro::Task<> planning = onWorker([&jobs, remotePaths, localFolder, overwrite] {
        jobs = planDownloadJobs(remotePaths, localFolder, overwrite);
    });
    co_await std::move(planning);
    if (jobs.isEmpty() || !self)
        co_return QStringList();
    const QUuid toastId = ToastCenter::shared().begin(QStringLiteral("Preparing to download…"),
                                                      ToastProgress::Indicator::bar, ToastCenter::transferRevealDelay);
    QStringList names;
    try {
        names = co_await runDownloadJobs(jobs, toastId);
    } catch (...) {
        ToastCenter::shared().finish(toastId);
        throw;
    }
    ToastCenter::shared().finish(toastId, downloadCompletionText(int(names.size())));
    LOG_INFO(QStringLiteral("Downloaded %1 item(s)").arg(names.size()));
    co_return names;
}

QCoro::Task<QList<qint64>> RemoteFileService::expectedDownloadSizes(QList<DownloadJob> jobs)
{
    const QList<RemoteFileItem> listed = m_items;
    const std::shared_ptr<RemoteBackend> backend = m_backend;
    const std::shared_ptr<RemoteFolderSizeCalculator> sizes = m_sizeCalculator;
    const bool measurable = RemoteCapability::has(backend->capabilities(), RemoteCapability::folderSizes);
    QList<qint64> expected;
    for (const DownloadJob &job : std::as_const(jobs)) {
        const auto item = std::find_if(listed.cbegin(), listed.cend(),
                                       [&](const RemoteFileItem &entry) { return entry.path == job.remotePath; });
        if (item != listed.cend() && !item->isDirectory) {
            expected.append(item->size);
            continue;
        }
        std::optional<qint64> measured;
        if (measurable) {
            try {
                measured = co_await sizes->calculateSize(job.remotePath, backend);
            } catch (...) {
                // A size that cannot be measured counts 0: the bar just shows less.
            }
        }
        expected.append(measured.value_or(0));
    }
    co_return expected;
}

namespace {

using StopFlag = std::shared_ptr<bool>;

// Reports the size of what has arrived at path every interval until stopped.
QCoro::Task<> pollLocalItemSize(QString path, std::function<void(qint64)> report, StopFlag stop)
{
    while (!*stop) {
        co_await QCoro::sleepFor(RemoteFileService::downloadPollInterval);
        if (*stop)
            co_return;
        QFuture<qint64> measuring = QtConcurrent::run([path] { return LocalDownloadTarget::itemSize(path); });
        const qint64 size = co_await measuring;
        if (*stop)
            co_return;
        report(size);
    }
}


}

QCoro::Task<QStringList> RemoteFileService::runDownloadJobs(QList<DownloadJob> jobs, QUuid toastId)
{
    const std::shared_ptr<RemoteBackend> backend = m_backend;
    const QList<qint64> expected = co_await expectedDownloadSizes(jobs);
    qint64 sum = 0;
    for (const qint64 size : expected)
        sum += size;
    const std::optional<qint64> total = sum >= 1 ? std::optional<qint64>(sum) : std::nullopt;
    applyProgress(toastId, downloadToastTitle(jobs), 0, total);
    const bool reportsBytes = RemoteCapability::has(backend->capabilities(), RemoteCapability::downloadProgress);

    QStringList names;
    qint64 bytesBefore = 0;
    for (qsizetype index = 0; index < jobs.size(); ++index) {
        const DownloadJob &job = jobs.at(index);
        const qint64 share = expected.at(index);
        const bool replacing = job.writeTarget != job.destination;
        const auto report = [toastId, bytesBefore, share, total](qint64 arrived) {
            QMetaObject::invokeMethod(&ToastCenter::shared(), [toastId, bytesBefore, share, arrived, total] {
                applyProgress(toastId, std::nullopt, bytesBefore + std::min(arrived, share), total);
            });
        };
        if (replacing) {
            // A temporary item left by an earlier, interrupted download would
            // be written into (a folder would nest): start from nothing.
            const QString leftover = job.writeTarget;
            QCoro::Task<> removing = onWorker([leftover] { FileCopier::removeTree(leftover); });
            co_await std::move(removing);
        }
        const StopFlag stop = std::make_shared<bool>(false);
        RemoteBackend::ProgressCallback progress;
        if (reportsBytes)
            progress = [report](qint64 arrived, qint64) { report(arrived); };
        else
            startDetached(pollLocalItemSize(job.writeTarget, report, stop),
                          QStringLiteral("Measuring a download failed"));
        std::exception_ptr failure;
        try {
            co_await backend->download(job.remotePath, QUrl::fromLocalFile(job.writeTarget), progress);
        } catch (...) {
            failure = std::current_exception();
        }
        *stop = true;
        if (failure) {
            // What arrived under the temporary name goes; the earlier item was never touched.
            if (replacing) {
                const QString leftover = job.writeTarget;
                QCoro::Task<> removing = onWorker([leftover] { FileCopier::removeTree(leftover); });
                co_await std::move(removing);
            }
            std::rethrow_exception(failure);
        }
        if (replacing) {
            const QString destination = job.destination;
            const QString written = job.writeTarget;
            QCoro::Task<> placing = onWorker([destination, written] {
                try {
                    FileCopier::replaceItem(destination, written);
                } catch (...) {
                    FileCopier::removeTree(written);
                    throw;
                }
            });
            co_await std::move(placing);
        }
        bytesBefore += share;
        applyProgress(toastId, std::nullopt, bytesBefore, total);
        names.append(job.name);
    }
    co_return names;
}

QCoro::Task<RemoteFileCache::CachedFile> RemoteFileService::localCopyForOpening(
    RemoteFileItem item, bool quietly, std::shared_ptr<RemoteCancellation> cancellation)
{
    QPointer<RemoteFileService> self(this);
    const std::shared_ptr<RemoteBackend> backend = m_backend;
    RemoteFileCache::Download download = [self, backend, item, quietly](QUrl target) -> QCoro::Task<> {
        if (quietly || !self) {
            co_await backend->download(item.path, target, {});
            co_return;
        }
        const QUuid toastId = ToastCenter::shared().begin(QStringLiteral("Preparing to download…"),
                                                          ToastProgress::Indicator::bar,
                                                          ToastCenter::transferRevealDelay);
        const QString path = target.toLocalFile();
        const QList<DownloadJob> jobs{DownloadJob{item.path, item.name, path, path}};
        try {
            co_await self->runDownloadJobs(jobs, toastId);
        } catch (...) {
            ToastCenter::shared().finish(toastId);
            throw;
        }
        ToastCenter::shared().finish(toastId);
    };
    co_return co_await RemoteFileCache::shared().localFile(item, backend->connectionId(), !quietly, download,
                                                          cancellation);
}
