#include "services/remote/RemoteFileService.h"

#include "platform/NativePath.h"
#include "platform/PathText.h"
#include "platform/StoredPath.h"
#include "platform/UserDefaults.h"
#include "platform/AppLogger.h"
#include "platform/DetachedTask.h"
#include "services/remote/RemoteBackend.h"
#include "services/remote/RemoteCancellation.h"
#include "services/remote/RemoteCapability.h"
#include "services/remote/RemoteError.h"
#include "services/remote/ReplaceRecovery.h"
#include "services/remote/RemoteFolderSizeCalculator.h"
#include "services/remote/RemoteFolderSizeStore.h"
#include "services/remote/RemoteTransfers.h"
#include "services/remote/SharedOutcome.h"
#include "services/transfers/ToastCenter.h"

#include <QCoroTimer>
#include <QPointer>

#include <algorithm>

RemoteFileService::RemoteFileService(std::shared_ptr<RemoteBackend> backend, PanePosition panePosition,
                                     QObject *parent)
    : QObject(parent)
    , m_backend(std::move(backend))
    , m_panePosition(panePosition)
    , m_sizeCalculator(std::make_shared<RemoteFolderSizeCalculator>(m_backend->connectionId(),
                                                                    RemoteFolderSizeStore::shared()))
    , m_transfers(RemoteTransfers::create(m_backend, m_sizeCalculator))
    , m_currentPath(folderPath(m_backend->currentPath()))
{
}

QString RemoteFileService::folderPath(const QString &path)
{
    if (path.isEmpty())
        return QStringLiteral("/");
    return path.size() > 1 && path.endsWith(QLatin1Char('/')) ? path.chopped(1) : path;
}

void RemoteFileService::setCurrentPath(const QString &path)
{
    if (m_currentPath == path)
        return;
    m_currentPath = path;
    Q_EMIT currentPathChanged();
}

RemoteFileService::~RemoteFileService()
{
    if (m_listingStop)
        m_listingStop->cancel();
    // A connection other panes still show need not go on with work for this one's folder.
    m_backend->setShownFolder(this, QString());
}

void RemoteFileService::showCurrentFolder()
{
    // Said only once the folder is listed: the work for the folder shown
    // before may stop now, and not when a move fails.
    m_backend->setShownFolder(this, m_currentPath);
}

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
        startDetached(reloadAfterCommand(std::nullopt), QStringLiteral("Listing the remote folder again failed"));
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
    StoredPath::write(UserDefaults::standard(), lastPathKey(), path);
    AppLogger::shared().logSettingChange(
        QStringLiteral("lastPath[%1][%2]").arg(toText(m_panePosition), m_backend->displayName()), path);
}

void RemoteFileService::setTimeouts(std::chrono::milliseconds listing, std::chrono::milliseconds reconnect)
{
    m_listingTimeout = listing;
    m_reconnectTimeout = reconnect;
}

namespace {

// Whether the item is still in its folder: a settle may have removed a
// replace's hidden name the user was deleting, or the hidden folder holding
// it. Where its folder cannot be listed, whether that folder is still in its
// own; the root always is.
QCoro::Task<bool> isStillListed(std::shared_ptr<RemoteBackend> backend, QString path)
{
    const QString item = PathText::withoutTrailingSlashes(path);
    const QString folder = PathText::parent(item);
    if (item == folder)
        co_return true;
    try {
        const QList<RemoteFileItem> items = co_await backend->listDirectory(folder, true);
        co_return std::any_of(items.begin(), items.end(), [&item](const RemoteFileItem &entry) {
            return PathText::withoutTrailingSlashes(entry.path) == item;
        });
    } catch (...) {
    }
    co_return co_await isStillListed(backend, folder);
}

QString noAnswerText(std::chrono::milliseconds limit, const QStringList &waitedOn = {})
{
    const auto seconds = std::max<qint64>(1, std::chrono::duration_cast<std::chrono::seconds>(limit).count());
    const QString within = seconds == 1 ? QStringLiteral("1 second") : QStringLiteral("%1 seconds").arg(seconds);
    if (waitedOn.isEmpty())
        return QStringLiteral("The server did not answer within ") + within + u'.';
    // The server may have answered everything it was asked: the wait was in
    // this connection's own queue, for the first of its transfers in flight
    // to end, as a listing goes before every transfer still queued.
    const QString busy = QStringLiteral("The folder wasn’t listed within ") + within
        + QStringLiteral(": the connection is busy with its own transfers, which take every session the server allows");
    if (waitedOn.size() == 1)
        return busy + QStringLiteral(", and it waits for ") + waitedOn.first()
            + QStringLiteral(" to end. Try again once it has.");
    constexpr qsizetype named = 3;
    QStringList shown = waitedOn.mid(0, named);
    if (waitedOn.size() > named)
        shown.append(QStringLiteral("%1 more").arg(waitedOn.size() - named));
    const QString list = shown.mid(0, shown.size() - 1).join(QStringLiteral(", ")) + QStringLiteral(" and ") + shown.last();
    return busy + QStringLiteral(", and it waits for the first of these to end: ") + list
        + QStringLiteral(". Try again once one has.");
}

// A listing that took longer than the pane waits: the folder may well
// exist, the server just did not say.
class ListingTimedOut : public RemoteError
{
public:
    using RemoteError::RemoteError;
};

// Waits for a listing at most limit; the listing itself runs on.
QCoro::Task<QList<RemoteFileItem>> boundedListing(QCoro::Task<QList<RemoteFileItem>> listing,
                                                  std::shared_ptr<RemoteBackend> backend,
                                                  std::chrono::milliseconds limit)
{
    const auto outcome = SharedOutcome<QList<RemoteFileItem>>::start(std::move(listing), backend);
    std::optional<QList<RemoteFileItem>> items = co_await outcome->wait(limit);
    if (!items)
        throw ListingTimedOut(noAnswerText(limit, backend->ownWorkWaitedOn()));
    co_return QList<RemoteFileItem>(*items);
}

// What a failed listing says about its folder being there: missing, maybe
// missing (a failure the backend gives no kind, as a server's own "no such
// file" often is), or nothing at all (a time-out, a lost connection, a
// refusal). Only inside a catch block.
enum class ListingFailure { notFound, unclear, unrelated };

ListingFailure currentListingFailure()
{
    try {
        throw;
    } catch (const ListingTimedOut &) {
        return ListingFailure::unrelated;
    } catch (const AppError &error) {
        switch (error.kind()) {
        case ErrorKind::notFound:
            return ListingFailure::notFound;
        case ErrorKind::other:
            return ListingFailure::unclear;
        default:
            return ListingFailure::unrelated;
        }
    } catch (...) {
        return ListingFailure::unclear;
    }
}

}

QCoro::Task<QList<RemoteFileItem>> RemoteFileService::boundedNavigate(std::shared_ptr<RemoteBackend> backend,
                                                                      QString path, bool showHidden,
                                                                      std::shared_ptr<RemoteCancellation> stop) const
{
    const std::chrono::milliseconds limit = m_listingTimeout; // the pane may close during the wait
    QCoro::Task<QList<RemoteFileItem>> listing = backend->navigate(path, showHidden, std::move(stop));
    co_return co_await boundedListing(std::move(listing), backend, limit);
}

RemoteFileService::ListingRequest RemoteFileService::beginListing(ListingKind kind)
{
    if (m_listingStop)
        m_listingStop->cancel();
    if (kind != ListingKind::step && m_steps) {
        // Steps still listing that anything but another step overtakes were never taken.
        if (m_isLoading)
            setHistories(m_steps->back, m_steps->forward);
        m_steps.reset();
    }
    m_listingStop = std::make_shared<RemoteCancellation>();
    m_latestKind = kind;
    ++m_listingRequests;
    if (kind == ListingKind::move || kind == ListingKind::step)
        m_latestUserListing = m_listingRequests;
    return ListingRequest{m_listingRequests, m_listingStop};
}

bool RemoteFileService::userListingUnderWay() const
{
    return m_isLoading && (m_latestKind == ListingKind::move || m_latestKind == ListingKind::step);
}

void RemoteFileService::finishLoading()
{
    setLoading(false);
    const std::optional<QString> pending = std::exchange(m_reloadAfterMove, std::nullopt);
    if (pending && !m_error && (pending->isEmpty() || *pending == m_currentPath))
        startDetached(reloadQuietly(), QStringLiteral("Listing the remote folder again failed"));
}

QCoro::Task<> RemoteFileService::reloadAfterCommand(std::optional<QString> folder)
{
    if (userListingUnderWay()) {
        // The user's move decides where the pane goes; what the command
        // changed is listed once the move has ended, if the pane is there.
        const QString wanted = folder ? folderPath(*folder) : QString();
        if (!m_reloadAfterMove)
            m_reloadAfterMove = wanted;
        else if (*m_reloadAfterMove != wanted)
            m_reloadAfterMove = QString();
        co_return;
    }
    if (folder && *folder != m_currentPath)
        co_return;
    co_await listAndRecord(folderToList(), ListingKind::reload);
}

QCoro::Task<QList<RemoteFileItem>> RemoteFileService::folderContents(QString folder)
{
    // Always the server's answer, never the pane's own listing: that may be
    // older than another client's write, and a paste decides on this what
    // it replaces.
    folder = folderPath(folder);
    const std::shared_ptr<RemoteBackend> backend = m_backend;
    const std::chrono::milliseconds limit = m_listingTimeout;
    QCoro::Task<QList<RemoteFileItem>> listing = backend->listDirectory(folder, true);
    co_return co_await boundedListing(std::move(listing), backend, limit);
}

QCoro::Task<bool> RemoteFileService::loadDirectory(QString path)
{
    const bool listed = co_await listFolder(std::move(path)) == ListingOutcome::listed;
    co_return listed;
}

QCoro::Task<RemoteFileService::ListingOutcome> RemoteFileService::listFolder(QString path, ListingKind kind)
{
    QPointer<RemoteFileService> self(this);
    const std::shared_ptr<RemoteBackend> backend = m_backend;
    const ListingRequest request = beginListing(kind);
    m_hasListed = true;
    setLoading(true);
    setError(std::nullopt);
    ListingFailure failure = ListingFailure::unrelated;
    QString text;
    try {
        QList<RemoteFileItem> listing = co_await boundedNavigate(backend, path, m_showHiddenFiles, request.stop);
        if (!self)
            co_return ListingOutcome::listed;
        // The user went elsewhere meanwhile: that later request alone decides what the pane shows.
        if (!isLatest(request))
            co_return ListingOutcome::superseded;
        setCurrentPath(folderPath(path));
        showCurrentFolder();
        m_failedPath.reset();
        setItems(std::move(listing));
        rememberPath(m_currentPath);
        finishLoading();
        co_return ListingOutcome::listed;
    } catch (...) {
        failure = currentListingFailure();
        text = currentErrorText();
    }
    // The pane closed meanwhile, which stops its listing: nobody waits for it.
    if (!self)
        co_return ListingOutcome::failed;
    if (!isLatest(request))
        co_return ListingOutcome::superseded;
    LOG_ERROR_CAUSE(QStringLiteral("Failed to list remote directory ") + path, text);
    m_failedPath = folderPath(path);
    setError(text);
    setItems({});
    finishLoading();
    switch (failure) {
    case ListingFailure::notFound:
        co_return ListingOutcome::notFound;
    case ListingFailure::unclear:
        co_return ListingOutcome::unclear;
    case ListingFailure::unrelated:
        break;
    }
    co_return ListingOutcome::failed;
}

QCoro::Task<bool> RemoteFileService::folderIsGone(QString folder)
{
    // Walk up until a listing answers: the folder is gone when its parent
    // lists without it, or when the parent is gone too. A parent that
    // cannot be read for any other reason, or a server that does not
    // answer, says nothing about the folder.
    const std::shared_ptr<RemoteBackend> backend = m_backend;
    const std::chrono::milliseconds limit = m_listingTimeout;
    QString child = folderPath(folder);
    while (child != QLatin1String("/")) {
        const QString parent = folderPath(PathText::parent(child));
        const QString name = PathText::lastComponent(child);
        ListingFailure failure = ListingFailure::unrelated;
        try {
            QCoro::Task<QList<RemoteFileItem>> listing = backend->listDirectory(parent, true);
            const QList<RemoteFileItem> items = co_await boundedListing(std::move(listing), backend, limit);
            co_return std::none_of(items.cbegin(), items.cend(), [&name](const RemoteFileItem &item) {
                return item.name == name && item.opensAsFolder();
            });
        } catch (...) {
            failure = currentListingFailure();
        }
        if (failure == ListingFailure::unrelated)
            co_return false;
        if (parent == QLatin1String("/"))
            co_return false;
        child = parent;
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
        folder = StoredPath::read(UserDefaults::standard(), lastPathKey());
        if (folder.isEmpty())
            folder = QStringLiteral("/");
        source = QStringLiteral("lastPath");
    }
    const QString name = m_backend->displayName();
    LOG_INFO(QStringLiteral("Restored ") + source + QLatin1Char('[') + toText(m_panePosition) + QStringLiteral("][")
             + name + QStringLiteral("] path=") + folder);
    const QString previous = m_currentPath;
    const ListingOutcome outcome = co_await listFolder(folder);
    // A folder the user chose meanwhile stands, with its history.
    if (!self || outcome == ListingOutcome::superseded)
        co_return;
    const quint64 initialListing = m_latestUserListing;
    if (outcome == ListingOutcome::listed)
        recordHistory(previous);
    // Only a folder that is no longer there sends the pane to "/": a slow
    // server or a folder it may not read keeps the user's place, with the
    // error and Try Again shown.
    bool gone = false;
    if (folder != QLatin1String("/")) {
        if (outcome == ListingOutcome::notFound) {
            gone = true;
        } else if (outcome == ListingOutcome::unclear) {
            gone = co_await folderIsGone(folder);
            if (!self)
                co_return;
        }
    }
    // The user opened another folder while the server was asked: that move
    // stands, with the history it made.
    if (m_latestUserListing != initialListing)
        co_return;
    if (gone) {
        LOG_INFO(QStringLiteral("Falling back to / for ") + name);
        const ListingOutcome fallback = co_await listFolder(QStringLiteral("/"));
        if (!self || fallback == ListingOutcome::superseded)
            co_return;
    }
    setHistories({}, {});
}

QString RemoteFileService::folderToList() const
{
    return m_failedPath.value_or(m_currentPath);
}

QCoro::Task<> RemoteFileService::refresh()
{
    co_await navigateTo(folderToList());
}

QCoro::Task<> RemoteFileService::reloadQuietly()
{
    QPointer<RemoteFileService> self(this);
    const std::shared_ptr<RemoteBackend> backend = m_backend;
    const QString folder = m_currentPath;
    const ListingRequest request = beginListing(ListingKind::quiet);
    try {
        QList<RemoteFileItem> listing = co_await boundedNavigate(backend, folder, m_showHiddenFiles, request.stop);
        // A listing overtaken by a move or another reload is not shown.
        if (self && isLatest(request))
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
    const QString folder = m_currentPath;
    auto stream = backend->changes(folder);
    for (auto event = co_await stream.begin(); event != stream.end(); co_await ++event) {
        if (!self || m_currentPath != folder)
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
    co_await navigateTo(folderToList());
}

// ---- navigation

QStringList RemoteFileService::pathComponents() const
{
    return m_currentPath.split(QLatin1Char('/'), Qt::SkipEmptyParts);
}

void RemoteFileService::recordHistory(const QString &previousPath)
{
    if (previousPath == m_currentPath)
        return;
    setHistories(m_backHistory + QStringList{previousPath}, {});
}

QCoro::Task<> RemoteFileService::navigateTo(QString folder)
{
    co_await listAndRecord(std::move(folder), ListingKind::move);
}

QCoro::Task<> RemoteFileService::listAndRecord(QString folder, ListingKind kind)
{
    QPointer<RemoteFileService> self(this);
    const QString previous = m_currentPath;
    const bool listed = co_await listFolder(std::move(folder), kind) == ListingOutcome::listed;
    if (listed && self)
        recordHistory(previous);
}

QCoro::Task<> RemoteFileService::openFolder(RemoteFileItem item)
{
    if (item.opensAsFolder())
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
    co_await stepThroughHistory(true);
}

QCoro::Task<> RemoteFileService::goForward()
{
    co_await stepThroughHistory(false);
}

QCoro::Task<> RemoteFileService::stepThroughHistory(bool back)
{
    QStringList backHistory = m_backHistory;
    QStringList forwardHistory = m_forwardHistory;
    QStringList &from = back ? backHistory : forwardHistory;
    QStringList &other = back ? forwardHistory : backHistory;
    if (from.isEmpty())
        co_return;
    QPointer<RemoteFileService> self(this);
    // A step still listing counts as taken: the next one goes on from where it goes.
    const QString here = m_steps ? m_steps->target : m_currentPath;
    if (!m_steps)
        m_steps = StepsUnderWay{m_backHistory, m_forwardHistory, QString()};
    const QString target = from.takeLast();
    other.append(here);
    m_steps->target = target;
    setHistories(std::move(backHistory), std::move(forwardHistory));
    const ListingOutcome outcome = co_await listFolder(target, ListingKind::step);
    // Overtaken: the listing that overtook it settles the history.
    if (!self || outcome == ListingOutcome::superseded)
        co_return;
    if (outcome != ListingOutcome::listed && m_steps)
        setHistories(m_steps->back, m_steps->forward);
    m_steps.reset();
}

QCoro::Task<bool> RemoteFileService::openTypedPath(QString path)
{
    QPointer<RemoteFileService> self(this);
    const std::shared_ptr<RemoteBackend> backend = m_backend;
    const ListingRequest request = beginListing(ListingKind::move);
    m_hasListed = true;
    setLoading(true);
    const QString previous = m_currentPath;
    ListingFailure failure = ListingFailure::unrelated;
    std::exception_ptr error;
    try {
        QList<RemoteFileItem> listing = co_await boundedNavigate(backend, path, m_showHiddenFiles, request.stop);
        // The user went elsewhere meanwhile: the later move stands, and the path was not refused.
        if (!self || !isLatest(request))
            co_return true;
        setCurrentPath(folderPath(path));
        showCurrentFolder();
        m_failedPath.reset();
        recordHistory(previous);
        setItems(std::move(listing));
        setError(std::nullopt);
        rememberPath(m_currentPath);
        finishLoading();
        co_return true;
    } catch (...) {
        if (self && !isLatest(request))
            co_return true;
        // One reading of the text the user typed: the bar tells of the
        // failure once no reading opens, and another may open yet.
        LOG_INFO(QStringLiteral("Typed remote path could not be opened: ") + path + QStringLiteral(": ") + currentErrorText());
        failure = currentListingFailure();
        error = std::current_exception();
        if (self)
            finishLoading();
    }
    // "Not there" only where the server said so, in its words or by a
    // folder above that lists without it (a file of that name included).
    if (failure == ListingFailure::notFound)
        co_return false;
    if (self && failure == ListingFailure::unclear && co_await folderIsGone(path))
        co_return false;
    std::rethrow_exception(error);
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

QCoro::Task<int> RemoteFileService::upload(QList<QUrl> urls, bool replaceExisting,
                                           std::optional<QList<RemoteFileItem>> contents,
                                           QHash<QString, ReplaceSteps::ItemShape> answered)
{
    QPointer<RemoteFileService> self(this);
    const QString folder = m_currentPath;
    const std::shared_ptr<RemoteTransfers> transfers = m_transfers;
    // Hidden items count as much as shown ones: the transfer must see them
    // to refuse or replace what it would otherwise land inside or overwrite.
    QList<RemoteFileItem> listed;
    if (contents) {
        listed = std::move(*contents);
    } else {
        listed = co_await folderContents(folder);
        if (!self)
            co_return 0;
    }
    RemoteTransfers::UploadListener listener;
    listener.started = [self](const RemoteFileItem &placeholder) {
        if (self && self->m_currentPath == PathText::parent(placeholder.path)
            && (self->m_showHiddenFiles || !placeholder.isHidden))
            self->setItems(self->m_items + QList<RemoteFileItem>{placeholder});
    };
    listener.failed = [self](const QString &path) {
        if (!self)
            return;
        QList<RemoteFileItem> remaining = self->m_items;
        remaining.removeIf([&path](const RemoteFileItem &item) { return item.path == path; });
        self->setItems(std::move(remaining));
    };
    std::exception_ptr failure;
    int count = 0;
    try {
        count = co_await transfers->upload(std::move(urls), folder, std::move(listed), replaceExisting,
                                           std::move(listener), std::move(answered));
    } catch (...) {
        failure = std::current_exception();
    }
    // What the transfer wrote (a replaced file's new size, a folder's new
    // kind), or left after a failure, is what the pane shows from now on.
    if (self && m_currentPath == folder)
        co_await reloadSilently();
    if (failure)
        std::rethrow_exception(failure);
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
            // A half-done replace of the item, in it, or of a hidden name it
            // wrote, ends before it goes; that may remove the hidden name.
            const bool settled = co_await ReplaceRecovery::settleBefore(backend, item.path) != ReplaceRecovery::nothing;
            std::exception_ptr failure;
            try {
                co_await backend->deleteItem(item.path, item.isDirectory);
            } catch (...) {
                failure = std::current_exception();
            }
            if (failure && (!settled || co_await isStillListed(backend, item.path)))
                std::rethrow_exception(failure);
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

QCoro::Task<QString> RemoteFileService::createFolder(QString name, std::optional<QString> folder)
{
    if (const QString problem = PathText::folderNameProblem(name); !problem.isEmpty())
        throw RemoteError(problem);
    QPointer<RemoteFileService> self(this);
    const std::shared_ptr<RemoteBackend> backend = m_backend;
    const QString parent = folder.value_or(m_currentPath);
    const QString path = PathText::child(parent, name);
    co_await backend->createFolder(path);
    LOG_INFO(QStringLiteral("Created remote folder: ") + path);
    if (self)
        co_await reloadAfterCommand(parent);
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
        // A half-done replace of either name ends before the item takes the new one.
        co_await ReplaceRecovery::settleBefore(backend, item.path);
        co_await ReplaceRecovery::settleBefore(backend, newPath);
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
        co_await reloadAfterCommand(std::nullopt);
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

QCoro::Task<QStringList> RemoteFileService::copyToLocalFolder(QStringList remotePaths, QString localFolder,
                                                              bool overwrite)
{
    const std::shared_ptr<RemoteTransfers> transfers = m_transfers;
    co_return co_await transfers->copyToLocalFolder(std::move(remotePaths), std::move(localFolder), overwrite, m_items);
}

QCoro::Task<RemoteFileCache::CachedFile> RemoteFileService::localCopyForOpening(
    RemoteFileItem item, bool quietly, std::shared_ptr<RemoteCancellation> cancellation)
{
    const std::shared_ptr<RemoteBackend> backend = m_backend;
    const std::shared_ptr<RemoteTransfers> transfers = m_transfers;
    RemoteFileCache::Download download = [transfers, backend, item, quietly](
                                             QUrl target, std::shared_ptr<RemoteCancellation> stop) -> QCoro::Task<> {
        if (quietly) {
            const RemoteBackend::ProgressCallback noProgress;
            co_await backend->download(item.path, target, noProgress, stop);
            co_return;
        }
        const QUuid toastId = ToastCenter::shared().begin(QStringLiteral("Preparing to download…"),
                                                          ToastProgress::Indicator::bar,
                                                          ToastCenter::transferRevealDelay);
        const QString path = NativePath::pathFromUrl(target);
        const QList<RemoteTransfers::DownloadJob> jobs{RemoteTransfers::DownloadJob{item.path, item.name, path, path}};
        const QList<RemoteFileItem> known{item};
        try {
            co_await transfers->runDownloadJobs(jobs, toastId, known);
        } catch (...) {
            ToastCenter::shared().finish(toastId);
            throw;
        }
        ToastCenter::shared().finish(toastId);
    };
    co_return co_await RemoteFileCache::shared().localFile(item, backend->connectionId(), !quietly, download,
                                                          cancellation);
}
