#include "views/pane/PanePathBar.h"

#include "services/local/FolderSearch.h"
#include "services/local/LocalFileService.h"
#include "services/pane/BrowserPaneState.h"
#include "services/pane/PathCompleter.h"
#include "services/pane/TypedPath.h"
#include "services/pane/TypedPathReadings.h"
#include "services/pane/TypedPathTarget.h"
#include "services/remote/RemoteBackend.h"
#include "services/remote/RemoteCancellation.h"
#include "services/remote/RemoteFileService.h"
#include "platform/AppLogger.h"
#include "platform/DetachedTask.h"
#include "platform/PathText.h"
#include "views/pane/BreadcrumbBar.h"
#include "views/pane/FileBrowserPane.h"

#include <QCoroFuture>
#include <QtConcurrent>

namespace {

// The subfolders of a remote folder, hidden ones too (a typed path may lead
// anywhere), and whether it is there at all where it can't be listed. The
// listing ends early once stop is cancelled.
QCoro::Task<TypedPathReadings::Subfolders> remoteSubfolders(std::weak_ptr<RemoteBackend> weak, QString folder,
                                                            std::shared_ptr<RemoteCancellation> stop)
{
    using Read = TypedPathReadings::Subfolders::Read;
    TypedPathReadings::Subfolders found;
    const std::shared_ptr<RemoteBackend> backend = weak.lock();
    if (!backend)
        co_return found;
    try {
        QCoro::Task<QList<RemoteFileItem>> listing = backend->listDirectoryUntilStopped(folder, true, std::move(stop));
        const QList<RemoteFileItem> items = co_await std::move(listing);
        for (const RemoteFileItem &item : items) {
            if (item.opensAsFolder())
                found.names.append(item.name);
        }
        found.read = Read::listed;
    } catch (const AppError &error) {
        // A lost connection reads nothing more: the search ends, saying so.
        if (error.kind() == ErrorKind::disconnected)
            throw;
        found.read = error.kind() == ErrorKind::notFound ? Read::absent : Read::unreadable;
    } catch (...) {
        found.read = Read::unreadable;
    }
    co_return found;
}

// A folder on the way of a completion, through the pane's completer: listed
// once per folder and side until the completer is reset.
QCoro::Task<TypedPathReadings::Subfolders> cachedSubfolders(QPointer<PathCompleter> completer, QString scope,
                                                            PathCompleter::ListChildren listChildren,
                                                            std::shared_ptr<RemoteCancellation> stop, QString folder)
{
    if (!completer)
        co_return TypedPathReadings::Subfolders{};
    QCoro::Task<TypedPathReadings::Subfolders> loading
        = completer->loadChildren(std::move(folder), std::move(scope), std::move(listChildren), std::move(stop));
    co_return co_await std::move(loading);
}

QCoro::Task<TypedPathReadings::Subfolders> listLocalSubfolders(QString folder)
{
    QFuture<TypedPathReadings::Subfolders> listing = QtConcurrent::run(&TypedPathReadings::localSubfolders, folder);
    co_return co_await listing;
}

// The answer to a reading nobody is left to try.
QCoro::Task<bool> refused()
{
    co_return false;
}

// What a local pane's search of a typed path met: a folder ends it, and the
// first other item found is opened (selected in its folder) where no reading is a folder.
struct LocalFind
{
    std::optional<TypedPathTarget> folder;
    std::optional<TypedPathTarget> firstItem;
    QSet<QString> probed;
};

QCoro::Task<bool> probeLocalReading(std::shared_ptr<LocalFind> find, QString text)
{
    // Control characters and NUL are refused here, before any file-system call.
    const std::optional<QString> path = TypedPath::resolveLocal(text);
    if (!path || find->probed.contains(*path))
        co_return false;
    find->probed.insert(*path);
    // A dead mount may never answer: the check waits on a worker, never on the window.
    QFuture<std::optional<TypedPathTarget>> probing = QtConcurrent::run(&TypedPathTarget::probe, *path);
    std::optional<TypedPathTarget> target = co_await probing;
    if (target && target->isDirectory) {
        find->folder = std::move(target);
        co_return true;
    }
    if (target && !find->firstItem)
        find->firstItem = std::move(target);
    co_return false;
}

// Moves a local pane to folder, then selects the typed item in it where it
// is no folder and the pane is still there.
QCoro::Task<> arriveAt(QPointer<FileBrowserPane> pane, QPointer<BrowserPaneState> state,
                       QPointer<LocalFileService> service, quint64 ticket, QString folder, TypedPathTarget target)
{
    QCoro::Task<> navigation = service->navigate(folder);
    co_await std::move(navigation);
    if (!target.isDirectory && pane && service && state && pane->isLatestNavigation(ticket)
        && service->currentPath() == folder)
        state->setLocalSelection({target.path});
}

// A bar action that runs a pane command while the pane lives.
std::function<void()> paneCommand(QPointer<FileBrowserPane> pane, void (FileBrowserPane::*command)())
{
    return [pane, command] {
        if (pane)
            (pane.data()->*command)();
    };
}

}

PanePathBar::PanePathBar(FileBrowserPane &pane)
    : QObject(&pane)
    , m_pane(pane)
    , m_state(pane.state())
    , m_bar(new BreadcrumbBar)
    , m_completer(new PathCompleter(this))
{
}

PanePathBar::~PanePathBar() = default;

void PanePathBar::scheduleUpdate()
{
    if (std::exchange(m_updateScheduled, true))
        return;
    QMetaObject::invokeMethod(this, [this] { update(); }, Qt::QueuedConnection);
}

void PanePathBar::resetCompletions()
{
    m_completer->reset();
}

void PanePathBar::update()
{
    m_updateScheduled = false;
    if (!m_state)
        return;
    FileBrowserPane &pane = m_pane;
    LocalFileService &service = m_state->localFileService();
    const bool remote = pane.isRemote();
    BreadcrumbBarModel model{};
    model.browseMode = m_state->browseMode();
    const std::shared_ptr<RemoteFileService> remoteService
        = remote && !m_state->showConnectionPicker() ? m_state->remoteFileService() : nullptr;
    if (remote) {
        if (remoteService) {
            model.pathComponents = remoteService->pathComponents();
            model.remoteRootName = remoteService->backend()->displayName();
        } else {
            model.showPath = false;
        }
    } else {
        model.pathComponents = service.pathComponents();
        if (service.isShowingRecents())
            model.placeName = QString::fromLatin1(TypedPath::recentsName);
    }
    model.folderTreeVisible = pane.showsFolderTree();
    model.detailsPanelVisible = pane.showsDetailsPanel();
    model.isActive = pane.isActive();

    // Each action asks again which side the pane shows: it may run after the pane switched.
    const QPointer<FileBrowserPane> self(&pane);
    const QPointer<LocalFileService> local(&service);
    const std::weak_ptr<RemoteFileService> weakRemote = remoteService;
    const auto remoteGo = [self, weakRemote](auto step, const QString &description) {
        if (const std::shared_ptr<RemoteFileService> target = weakRemote.lock(); target && self)
            self->go(step(*target), description);
    };
    const auto localGo = [self, local](auto step, const QString &description) {
        if (self && local && !self->isRemote())
            self->go(step(*local), description);
    };
    BreadcrumbBarActions actions;
    actions.navigateHome = [localGo] {
        localGo([](LocalFileService &target) { return target.goHome(); }, QStringLiteral("Going home failed"));
    };
    actions.switchToLocal = paneCommand(self, &FileBrowserPane::switchToLocal);
    actions.switchToRemote = paneCommand(self, &FileBrowserPane::switchToRemote);
    actions.navigateToComponent = [self, localGo, remoteGo](int index) {
        if (self && self->isRemote())
            remoteGo([index](RemoteFileService &target) { return target.navigateToComponent(index); },
                     QStringLiteral("Opening a remote folder failed"));
        else
            localGo([index](LocalFileService &target) { return target.goToPathComponent(index); },
                    QStringLiteral("Opening a folder failed"));
    };
    if (pane.offersTypedPaths()) {
        actions.navigateToPath = [this](QList<QStringList> levels) { return navigateToTypedPath(std::move(levels)); };
        actions.tryReadings = [this](QList<QStringList> levels, TypedPathReadings::Attempt attempt,
                                     std::shared_ptr<RemoteCancellation> stop) {
            return tryCompletionReadings(std::move(levels), std::move(attempt), std::move(stop));
        };
        actions.completePath = [this](QString text, std::shared_ptr<RemoteCancellation> stop) {
            return completeTypedPath(std::move(text), std::move(stop));
        };
    }
    // Folder search and Recents are places of this computer: a remote pane offers neither.
    if (!remote) {
        actions.searchFolders = [this](QString query) { return findFolders(std::move(query)); };
        actions.showRecents = [self] {
            if (self && !self->isRemote())
                self->showRecents();
        };
    }
    model.canGoBack = remote ? remoteService && !remoteService->backHistory().isEmpty() : service.canGoBack();
    model.canGoForward = remote ? remoteService && !remoteService->forwardHistory().isEmpty() : service.canGoForward();
    // A step through the history looks at the history when it runs: Back
    // pressed together with the move before it (one turn of the event loop,
    // before this bar's next update) goes back from where that move went.
    const auto historyStep = [self, local, weakRemote](bool back) {
        const QString description = back ? QStringLiteral("Going back failed") : QStringLiteral("Going forward failed");
        if (self && self->isRemote()) {
            const std::shared_ptr<RemoteFileService> target = weakRemote.lock();
            if (target && !(back ? target->backHistory() : target->forwardHistory()).isEmpty())
                self->go(back ? target->goBack() : target->goForward(), description);
        } else if (self && local && (back ? local->canGoBack() : local->canGoForward())) {
            self->go(back ? local->goBack() : local->goForward(), description);
        }
    };
    if (!remote || remoteService) {
        actions.goBack = [historyStep] { historyStep(true); };
        actions.goForward = [historyStep] { historyStep(false); };
    }
    if (pane.offersFolderTreeToggle())
        actions.toggleFolderTree = paneCommand(self, &FileBrowserPane::toggleFolderTree);
    if (pane.offersDetailsToggle())
        actions.toggleDetailsPanel = paneCommand(self, &FileBrowserPane::toggleDetailsPanel);
    actions.refresh = paneCommand(self, &FileBrowserPane::refresh);
    m_bar->setActions(std::move(actions));
    m_bar->setModel(std::move(model));
}

QCoro::Task<bool> PanePathBar::navigateToTypedPath(QList<QStringList> levels)
{
    QStringList typed;
    for (const QStringList &names : std::as_const(levels))
        typed.append(names.value(0));
    // One line for the text, once no reading of it opened: a reading that
    // fails where another then opens is no failure.
    const auto logNotOpened = [&typed](const QString &cause) {
        LOG_ERROR_CAUSE(QStringLiteral("Typed path could not be opened: ") + typed.join(u'/'), cause);
    };
    try {
        QCoro::Task<bool> opening = openTypedReadings(std::move(levels));
        if (co_await std::move(opening))
            co_return true;
    } catch (const AppError &error) {
        // Stopped by a later move of the user's, which stands.
        if (error.kind() != ErrorKind::cancelled)
            logNotOpened(error.userMessage());
        throw;
    }
    logNotOpened(QStringLiteral("Folder not found"));
    co_return false;
}

QCoro::Task<bool> PanePathBar::openTypedReadings(QList<QStringList> levels)
{
    if (!m_state)
        co_return false;
    QPointer<PanePathBar> self(this);
    if (m_pane.isRemote()) {
        // Each reading is a listing on the server, asked for as soon as the
        // search finds it whole, until one is there. A reading that fails
        // otherwise than by not being there is told once none opened.
        const auto failure = std::make_shared<std::exception_ptr>();
        const TypedPathReadings::Attempt opening = [self, failure](QString text) {
            return self ? openRemoteReading(self, std::move(text), failure) : refused();
        };
        QCoro::Task<bool> trying = tryTypedReadings(std::move(levels), opening);
        const bool opened = co_await std::move(trying);
        if (!opened && *failure)
            std::rethrow_exception(*failure);
        co_return opened;
    }
    QPointer<FileBrowserPane> pane(&m_pane);
    QPointer<BrowserPaneState> state(m_state);
    QPointer<LocalFileService> service(&m_state->localFileService());
    const quint64 ticket = m_pane.beginNavigation();
    const HistoryEntry before = service->currentLocation();
    const auto find = std::make_shared<LocalFind>();
    QCoro::Task<bool> trying
        = tryTypedReadings(std::move(levels), [find](QString text) { return probeLocalReading(find, std::move(text)); });
    co_await std::move(trying);
    const std::optional<TypedPathTarget> target = find->folder ? find->folder : find->firstItem;
    if (!target)
        co_return false;
    // The user went elsewhere while the path was checked: the later move stands.
    if (!pane || !service || !pane->isLatestNavigation(ticket) || service->currentLocation() != before)
        co_return true;
    const QString folder = target->isDirectory ? target->path : PathText::parent(target->path);
    service->pushHistory(HistoryEntry::folder(folder));
    // The pane is there as soon as the move begins: the field closes now,
    // not over a pane that already shows the folder while it is read (a
    // slow volume's listing may take long), taking keys typed meanwhile.
    startDetached(arriveAt(pane, state, service, ticket, folder, *target), QStringLiteral("Opening a folder failed"),
                  {QString(), m_pane.window()});
    co_return true;
}

QCoro::Task<bool> PanePathBar::openRemoteReading(QPointer<PanePathBar> self, QString text,
                                                 std::shared_ptr<std::exception_ptr> failure)
{
    const std::shared_ptr<RemoteFileService> remote
        = self && self->m_state && self->m_pane.offersTypedPaths() ? self->m_state->remoteFileService() : nullptr;
    const std::optional<QString> remotePath = TypedPath::normalizeRemote(text);
    if (!remote || !remotePath)
        co_return false;
    self->m_pane.beginNavigation();
    try {
        QCoro::Task<bool> opening = remote->openTypedPath(*remotePath);
        co_return co_await std::move(opening);
    } catch (...) {
        if (!*failure)
            *failure = std::current_exception();
    }
    co_return false;
}

QCoro::Task<bool> PanePathBar::tryTypedReadings(QList<QStringList> levels, TypedPathReadings::Attempt attempt)
{
    // The folders on the way are listed where the pane shows them.
    TypedPathReadings::ListSubfolders lister;
    TypedPathReadings::FolderOf folderOf;
    if (!m_pane.isRemote()) {
        lister = &listLocalSubfolders;
        folderOf = [](const QString &typed) { return TypedPath::resolveLocal(typed); };
    } else if (const std::shared_ptr<RemoteBackend> backend = m_pane.visibleBackend()) {
        const std::weak_ptr<RemoteBackend> weak = backend;
        lister = [weak](QString folder) { return remoteSubfolders(weak, std::move(folder), nullptr); };
        folderOf = [](const QString &typed) { return TypedPath::normalizeRemote(typed); };
    }
    QCoro::Task<bool> trying = TypedPathReadings::tryReadings(std::move(levels), lister, folderOf, std::move(attempt));
    co_return co_await std::move(trying);
}

std::optional<PanePathBar::CompletionSide> PanePathBar::completionSide() const
{
    if (!m_pane.isRemote())
        return CompletionSide{QString::fromLatin1(PathCompleter::localScope), PathCompleter::localLister()};
    // Through the connection shown; the completer caches its listings per connection.
    const std::shared_ptr<RemoteBackend> backend = m_pane.visibleBackend();
    if (!backend)
        return std::nullopt;
    const std::weak_ptr<RemoteBackend> weak = backend;
    return CompletionSide{backend->id(), [weak](QString folder, std::shared_ptr<RemoteCancellation> stop) {
                              return remoteSubfolders(weak, std::move(folder), std::move(stop));
                          }};
}

QCoro::Task<bool> PanePathBar::tryCompletionReadings(QList<QStringList> levels, TypedPathReadings::Attempt attempt,
                                                     std::shared_ptr<RemoteCancellation> stop)
{
    // As a typed path is read on Return, but every folder on the way through
    // the completer: a key typed on lists none of them again.
    const std::optional<CompletionSide> side = completionSide();
    TypedPathReadings::ListSubfolders lister;
    TypedPathReadings::FolderOf folderOf;
    if (side) {
        const QPointer<PathCompleter> completer(m_completer);
        lister = [completer, side, stop](QString folder) {
            return cachedSubfolders(completer, side->scope, side->lister, stop, std::move(folder));
        };
        if (m_pane.isRemote())
            folderOf = [](const QString &typed) { return TypedPath::normalizeRemote(typed); };
        else
            folderOf = [](const QString &typed) { return TypedPath::resolveLocal(typed); };
    }
    QCoro::Task<bool> trying = TypedPathReadings::tryReadings(std::move(levels), lister, folderOf, std::move(attempt));
    co_return co_await std::move(trying);
}

QCoro::Task<std::optional<QString>> PanePathBar::completeTypedPath(QString text, std::shared_ptr<RemoteCancellation> stop)
{
    if (!m_state || !m_pane.offersTypedPaths())
        co_return std::nullopt;
    const std::optional<CompletionSide> side = completionSide();
    if (!side)
        co_return std::nullopt;
    QPointer<PathCompleter> completer(m_completer);
    QCoro::Task<std::optional<QString>> completing
        = completer->completion(std::move(text), side->scope, side->lister, std::move(stop));
    co_return co_await std::move(completing);
}

QCoro::Task<QStringList> PanePathBar::findFolders(QString query)
{
    QCoro::Task<QStringList> searching = FolderSearch::search(std::move(query), folderSearchLimit, {}, m_searchOptions);
    co_return co_await std::move(searching);
}
