#include "views/pane/FileBrowserPane.h"

#include "models/EnumText.h"
#include "platform/DetachedTask.h"
#include "platform/PathText.h"
#include "platform/UserDefaults.h"
#include "services/local/FolderSearch.h"
#include "services/local/LocalFolderTreeProvider.h"
#include "services/pane/FavoritesStore.h"
#include "services/pane/FolderTreeService.h"
#include "services/pane/PaneSettings.h"
#include "services/remote/RemoteCapability.h"
#include "services/pane/VolumeEjectCommand.h"
#include "platform/AlertPresenter.h"
#include "platform/AppError.h"
#include "platform/AppLogger.h"
#include "platform/NativePath.h"
#include "services/local/LocalFileService.h"
#include "services/pane/BrowserPaneState.h"
#include "services/pane/PathCompleter.h"
#include "services/pane/TypedPath.h"
#include "services/pane/TypedPathTarget.h"
#include "views/pane/BreadcrumbBar.h"
#include "views/pane/PaneActions.h"
#include "views/pane/PaneEmphasis.h"
#include "views/pane/StatusBar.h"
#include "views/sidebar/FolderTreeView.h"
#include "views/widgets/SidePanelSplitView.h"
#include "views/widgets/ScrollWheelZoomModifier.h"
#include "views/widgets/ZoomLevel.h"
#include "views/window/LocalFileListHost.h"
#include "models/ModelContext.h"
#include "services/pane/PaneCommands.h"
#include "services/pane/PaneConnector.h"
#include "services/remote/RemoteConnectionManaging.h"
#include "services/remote/RemoteBackend.h"
#include "services/remote/RemoteFileService.h"
#include "services/remote/RemoteFolderTreeProvider.h"
#include "views/local/FileListView.h"
#include "views/remote/RemoteContentView.h"
#include "views/remote/RemoteFileBrowserView.h"

#include <QDropEvent>
#include <QLabel>
#include <QMimeData>
#include <QStackedWidget>

#include <QApplication>
#include <QDir>
#include <QCoroFuture>
#include <QEvent>
#include <QMouseEvent>
#include <QVBoxLayout>

#include <cerrno>
#include <cstring>
#include <sys/stat.h>
#include <QtConcurrent>

namespace {

// Every name in the folder, hidden ones too; empty when it can't be listed.
QSet<QString> entryNamesOf(const QString &folder)
{
    const QStringList names
        = QDir(folder).entryList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot);
    return QSet<QString>(names.cbegin(), names.cend());
}

AlertRequest warning(const QString &message, const QString &information)
{
    return AlertRequest{AlertRequest::Style::warning, message, information, {QStringLiteral("OK")}, 0};
}

QCoro::Task<> createLocalFolder(QPointer<FileBrowserPane> pane, QPointer<QObject> window, QString destinationName,
                                QSet<QString> existingNames, QString parentPath)
{
    QCoro::Task<std::optional<QString>> asking
        = AlertPresenter::current().askNewFolderName(window.data(), destinationName, existingNames);
    const std::optional<QString> name = co_await asking;
    if (!name || name->trimmed().isEmpty())
        co_return;
    const QString path = PathText::child(parentPath, *name);
    const auto job = [path, name = *name]() -> QString {
        if (const QString problem = PathText::folderNameProblem(name); !problem.isEmpty())
            return problem;
        if (::mkdir(NativePath::encode(path).constData(), 0777) == 0)
            return {};
        return QString::fromLocal8Bit(std::strerror(errno));
    };
    QFuture<QString> creating = QtConcurrent::run(job);
    const QString failure = co_await creating;
    if (!failure.isEmpty()) {
        LOG_ERROR(QStringLiteral("Create folder failed: ") + failure);
        QCoro::Task<int> alert
            = AlertPresenter::current().showAlert(warning(QStringLiteral("Couldn't Create Folder"), failure), window.data());
        co_await std::move(alert);
        co_return;
    }
    LOG_INFO(QStringLiteral("Created folder: ") + path);
    if (!pane || !pane->state())
        co_return;
    BrowserPaneState *state = pane->state();
    if (state->localFileService().currentPath() == parentPath) {
        QCoro::Task<> loading = state->localFileService().loadDirectory();
        co_await std::move(loading);
    }
    if (pane && pane->state()) {
        if (const std::shared_ptr<FolderTreeService> tree = pane->state()->folderTreeService()) {
            QCoro::Task<> reloading = tree->reloadChildren(parentPath);
            co_await std::move(reloading);
        }
    }
}

QCoro::Task<> newFolderIn(QPointer<FileBrowserPane> pane, QPointer<QObject> window, QString destinationName,
                          QString parentPath)
{
    // The prompt is told the names already there; listing them may wait on a slow disk.
    QFuture<QSet<QString>> listing = QtConcurrent::run([parentPath] { return entryNamesOf(parentPath); });
    const QSet<QString> existing = co_await listing;
    QCoro::Task<> creating = createLocalFolder(pane, window, destinationName, existing, parentPath);
    co_await std::move(creating);
}

// A new folder in a folder of the remote tree. The name is checked before
// it is joined to the path: "..", "a/b" or NUL would name another place.
QCoro::Task<> newRemoteFolderIn(QPointer<BrowserPaneState> state, QPointer<QObject> window,
                                std::shared_ptr<RemoteBackend> backend, QString parentPath)
{
    QCoro::Task<QList<RemoteFileItem>> listing = backend->listDirectory(parentPath, true);
    const QList<RemoteFileItem> items = co_await std::move(listing);
    QSet<QString> existing;
    for (const RemoteFileItem &item : items)
        existing.insert(item.name);
    const QString destinationName
        = parentPath == QLatin1String("/") ? backend->displayName() : PathText::lastComponent(parentPath);
    QCoro::Task<std::optional<QString>> asking
        = AlertPresenter::current().askNewFolderName(window.data(), destinationName, existing);
    const std::optional<QString> name = co_await std::move(asking);
    if (!name || name->isEmpty())
        co_return;
    QString failure = PathText::folderNameProblem(*name);
    const QString path = PathText::child(parentPath, *name);
    if (failure.isEmpty()) {
        try {
            QCoro::Task<> creating = backend->createFolder(path);
            co_await std::move(creating);
        } catch (...) {
            failure = currentErrorText();
        }
    }
    if (!failure.isEmpty()) {
        LOG_ERROR(QStringLiteral("Create remote folder failed: ") + failure);
        QCoro::Task<int> alert = AlertPresenter::current().showAlert(
            warning(QStringLiteral("Couldn't Create Folder"), failure), window.data());
        co_await std::move(alert);
        co_return;
    }
    LOG_INFO(QStringLiteral("Created remote folder: ") + path);
    if (!state)
        co_return;
    if (const std::shared_ptr<FolderTreeService> tree = state->folderTreeService()) {
        QCoro::Task<> reloading = tree->reloadChildren(parentPath);
        co_await std::move(reloading);
    }
    if (!state)
        co_return;
    if (const std::shared_ptr<RemoteFileService> service = state->remoteFileService();
        service && service->backend() == backend && backend->currentPath() == parentPath) {
        QCoro::Task<> listingAgain = service->reloadSilently();
        co_await std::move(listingAgain);
    }
}

// The subfolders of a remote folder for path completion; nothing when it can't be listed.
QCoro::Task<std::optional<QStringList>> remoteSubfolderNames(std::weak_ptr<RemoteBackend> weak, QString folder)
{
    const std::shared_ptr<RemoteBackend> backend = weak.lock();
    if (!backend)
        co_return std::nullopt;
    QStringList names;
    try {
        QCoro::Task<QList<RemoteFileItem>> listing = backend->listDirectory(folder, false);
        const QList<RemoteFileItem> items = co_await std::move(listing);
        for (const RemoteFileItem &item : items) {
            if (item.isDirectory)
                names.append(item.name);
        }
    } catch (...) {
        co_return std::nullopt;
    }
    co_return std::optional<QStringList>(names);
}

// A pane showing a folder of a volume that went away moves home.
QCoro::Task<> leaveEjectedVolume(QPointer<BrowserPaneState> state, QString mountPoint, QCoro::Task<bool> ejecting)
{
    const bool ejected = co_await std::move(ejecting);
    if (!ejected || !state)
        co_return;
    LocalFileService &service = state->localFileService();
    const QString current = service.currentPath();
    if (current != mountPoint && !current.startsWith(PathText::child(mountPoint, QString())))
        co_return;
    state->clearSelections();
    const QString home = QDir::homePath();
    service.pushHistory(HistoryEntry::folder(home));
    QCoro::Task<> going = service.navigate(home);
    co_await std::move(going);
}

}

FileBrowserPane::FileBrowserPane(BrowserPaneState *state, QWidget *parent)
    : QWidget(parent)
    , m_state(state)
    , m_actions(new PaneActions(state, this, this))
    , m_zoom(new ZoomLevel(1.0, this))
    , m_completer(new PathCompleter(this))
    , m_bar(new BreadcrumbBar)
    , m_local(new LocalFileListHost(state, m_actions, m_zoom))
    , m_connector(new PaneConnector(state, this))
    , m_settings(new PaneSettings(state->slot(), UserDefaults::standard(), this))
    , m_remote(new QStackedWidget)
    , m_contentSlot(new QWidget)
    , m_status(new StatusBar(m_zoom))
{
    if (!state->parent())
        state->setParent(this);
    setMinimumWidth(minimumWidth);
    auto *stack = new QVBoxLayout(this);
    stack->setContentsMargins(0, 0, 0, 0);
    stack->setSpacing(0);
    stack->addWidget(m_bar);
    // The folder-tree sidebar joins the list area here once the pane has a tree.
    auto *content = new QVBoxLayout(m_contentSlot);
    content->setContentsMargins(0, 0, 0, 0);
    content->addWidget(m_local);
    content->addWidget(m_remote);
    m_shownContent = m_local;
    m_remote->hide();
    stack->addWidget(m_contentSlot, 1);
    stack->addWidget(m_status);
    new ScrollWheelZoomModifier(this, m_zoom, ZoomLevel::minimum, ZoomLevel::maximum);
    m_local->setShowDetailsPanel(showsDetailsPanel());

    LocalFileService *service = &state->localFileService();
    connect(service, &LocalFileService::currentPathChanged, this, &FileBrowserPane::scheduleBarUpdate);
    connect(service, &LocalFileService::isShowingRecentsChanged, this, &FileBrowserPane::scheduleBarUpdate);
    connect(service, &LocalFileService::historyChanged, this, &FileBrowserPane::scheduleBarUpdate);
    connect(state, &BrowserPaneState::activeTransferCountChanged, this, [this] {
        if (m_state)
            m_status->setTransferring(m_state->activeTransferCount() > 0);
    });
    updateStatus();
    m_status->setTransferring(state->activeTransferCount() > 0);
    connect(service, &LocalFileService::currentPathChanged, this, &FileBrowserPane::followFolderInTree);
    connect(service, &LocalFileService::isShowingRecentsChanged, this, &FileBrowserPane::followFolderInTree);
    connect(state, &BrowserPaneState::folderTreeServiceChanged, this, &FileBrowserPane::updateContent);
    connect(m_settings, &PaneSettings::folderTreeShownChanged, this, &FileBrowserPane::folderTreeVisibilityChanged);
    connect(m_settings, &PaneSettings::detailsPanelShownChanged, this, [this](bool shown) {
        m_local->setShowDetailsPanel(shown);
        scheduleBarUpdate();
    });
    // The tree is built anew with the new setting, on whichever side the pane shows.
    connect(service, &LocalFileService::showHiddenFilesChanged, this, [this] {
        startDetached(setUpFolderTree(), QStringLiteral("Building the folder tree failed"), {QString(), window()});
    });
    connect(state, &BrowserPaneState::favoritesStoreChanged, this, &FileBrowserPane::updateContent);

    // The remote side.
    m_connector->setAlertWindow(this);
    const QPointer<BrowserPaneState> pane(state);
    const QPointer<QWidget> alerts(this);
    state->setRemoteItemsDownload([pane, alerts](RemoteDragData items, QString destination) {
        return PaneCommands::downloadRemoteItems(pane, std::move(items), std::move(destination), alerts.data());
    });
    connect(m_connector, &PaneConnector::attached, this, [this] {
        startDetached(setUpFolderTree(), QStringLiteral("Building the folder tree failed"), {QString(), window()});
    });
    for (auto changed : {&BrowserPaneState::browseModeChanged, &BrowserPaneState::showConnectionPickerChanged,
                         &BrowserPaneState::remoteFileServiceChanged, &BrowserPaneState::currentBackendChanged}) {
        connect(state, changed, this, [this] {
            updateContent();
            updateStatus();
            scheduleBarUpdate();
        });
    }
    // A request stored now, or before the pane was built, is served on the next turn.
    connect(state, &BrowserPaneState::pendingConnectionChanged, this, &FileBrowserPane::servePendingConnection);
    servePendingConnection();
    m_status->setOnDisconnect([this] { disconnectBackend(); });
    m_status->setOnShowConnections([this] { showConnections(); });
    // Every press in the pane makes it the active one; the press still reaches its control.
    qApp->installEventFilter(this);
    updateContent();
    updateBar();
    updateEmphasis();
    if (showsFolderTree())
        startDetached(setUpFolderTree(), QStringLiteral("Building the folder tree failed"), {QString(), window()});
}

FileBrowserPane::~FileBrowserPane()
{
    qApp->removeEventFilter(this);
    // The views go before the state they show, which the pane may own.
    delete m_bar;
    delete m_contentSlot;
    delete m_status;
}

LocalFileService &FileBrowserPane::localFileService() const
{
    return m_state->localFileService();
}

void FileBrowserPane::setActive(bool active)
{
    if (m_isActive == active)
        return;
    m_isActive = active;
    scheduleBarUpdate();
    updateEmphasis();
}

bool FileBrowserPane::isEmphasized() const
{
    return PaneEmphasis::isEmphasized(this);
}

bool FileBrowserPane::showsFolderTree() const
{
    return m_settings->showsFolderTree();
}

bool FileBrowserPane::showsDetailsPanel() const
{
    return m_settings->showsDetailsPanel();
}

bool FileBrowserPane::offersFolderTreeToggle() const
{
    return !isRemote() || !m_state->showConnectionPicker();
}

bool FileBrowserPane::offersDetailsToggle() const
{
    return !isRemote();
}

bool FileBrowserPane::offersTypedPaths() const
{
    if (!isRemote())
        return true;
    const std::shared_ptr<RemoteBackend> backend = visibleBackend();
    return backend && RemoteCapability::has(backend->capabilities(), RemoteCapability::typedPaths);
}

std::shared_ptr<RemoteBackend> FileBrowserPane::visibleBackend() const
{
    return m_state && !m_state->showConnectionPicker() ? m_state->currentBackend() : nullptr;
}

// The toggles only write the settings: the pane follows them from wherever they are written.
void FileBrowserPane::toggleFolderTree()
{
    if (m_state && offersFolderTreeToggle())
        m_settings->setShowsFolderTree(!showsFolderTree());
}

void FileBrowserPane::toggleDetailsPanel()
{
    if (m_state && offersDetailsToggle())
        m_settings->setShowsDetailsPanel(!showsDetailsPanel());
}

void FileBrowserPane::folderTreeVisibilityChanged(bool shown)
{
    if (!m_state)
        return;
    scheduleBarUpdate();
    // Turned on without a tree of this side: build one. Turned off: the tree stays in the state for next time.
    if (shown && !m_state->folderTreeService())
        startDetached(setUpFolderTree(), QStringLiteral("Building the folder tree failed"), {QString(), window()});
    updateContent();
}

void FileBrowserPane::go(QCoro::Task<> task, const QString &description)
{
    ++m_navigationTicket;
    startDetached(std::move(task), description, {QString(), window()});
}

// The bar's actions are replaced on the next turn, never while one of them is still running.
void FileBrowserPane::scheduleBarUpdate()
{
    if (std::exchange(m_barUpdateScheduled, true))
        return;
    QMetaObject::invokeMethod(this, [this] { updateBar(); }, Qt::QueuedConnection);
}

void FileBrowserPane::updateBar()
{
    m_barUpdateScheduled = false;
    if (!m_state)
        return;
    LocalFileService &service = localFileService();
    const bool remote = isRemote();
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
    model.folderTreeVisible = showsFolderTree();
    model.detailsPanelVisible = showsDetailsPanel();
    model.isActive = m_isActive;

    const QPointer<LocalFileService> local(&service);
    const std::weak_ptr<RemoteFileService> weakRemote = remoteService;
    const auto remoteGo = [this, weakRemote](auto step, const QString &description) {
        if (const std::shared_ptr<RemoteFileService> target = weakRemote.lock())
            go(step(*target), description);
    };
    BreadcrumbBarActions actions;
    actions.navigateHome = [this, local] {
        if (local && !isRemote())
            go(local->goHome(), QStringLiteral("Going home failed"));
    };
    actions.switchToLocal = [this] { switchToLocal(); };
    actions.switchToRemote = [this] { switchToRemote(); };
    actions.navigateToComponent = [this, local, remoteGo](int index) {
        if (isRemote())
            remoteGo([index](RemoteFileService &target) { return target.navigateToComponent(index); },
                     QStringLiteral("Opening a remote folder failed"));
        else if (local)
            go(local->goToPathComponent(index), QStringLiteral("Opening a folder failed"));
    };
    if (offersTypedPaths()) {
        actions.navigateToPath = [this](QString text) { return navigateToTypedPath(std::move(text)); };
        actions.completePath = [this](QString text) { return completeTypedPath(std::move(text)); };
    }
    // Folder search and Recents are places of this computer: a remote pane offers neither.
    if (!remote) {
        actions.searchFolders = [this](QString query) { return findFolders(std::move(query)); };
        actions.showRecents = [this] { showRecents(); };
    }
    const bool canGoBack = remote ? remoteService && !remoteService->backHistory().isEmpty() : service.canGoBack();
    const bool canGoForward
        = remote ? remoteService && !remoteService->forwardHistory().isEmpty() : service.canGoForward();
    if (canGoBack) {
        actions.goBack = [this, local, remoteGo] {
            if (isRemote())
                remoteGo([](RemoteFileService &target) { return target.goBack(); }, QStringLiteral("Going back failed"));
            else if (local)
                go(local->goBack(), QStringLiteral("Going back failed"));
        };
    }
    if (canGoForward) {
        actions.goForward = [this, local, remoteGo] {
            if (isRemote())
                remoteGo([](RemoteFileService &target) { return target.goForward(); },
                         QStringLiteral("Going forward failed"));
            else if (local)
                go(local->goForward(), QStringLiteral("Going forward failed"));
        };
    }
    if (offersFolderTreeToggle())
        actions.toggleFolderTree = [this] { toggleFolderTree(); };
    if (offersDetailsToggle())
        actions.toggleDetailsPanel = [this] { toggleDetailsPanel(); };
    actions.refresh = [this] { refresh(); };
    m_bar->setActions(std::move(actions));
    m_bar->setModel(std::move(model));
}

void FileBrowserPane::showFolder(const QString &path)
{
    if (!m_state)
        return;
    localFileService().pushHistory(HistoryEntry::folder(path));
    go(localFileService().navigate(path), QStringLiteral("Opening a folder failed"));
}

void FileBrowserPane::showRecents()
{
    if (!m_state)
        return;
    ++m_navigationTicket;
    localFileService().pushHistory(HistoryEntry::recents());
    localFileService().showRecents();
}

void FileBrowserPane::refresh()
{
    m_completer->reset();
    if (!m_state)
        return;
    if (!isRemote())
        startDetached(localFileService().loadDirectory(), QStringLiteral("Reload failed"), {QString(), window()});
    else if (const std::shared_ptr<RemoteFileService> remote = m_state->remoteFileService()) {
        startDetached(remote->refresh(), QStringLiteral("Reload failed"), {QString(), window()});
        // Sizes measured before may be out of date after a reload.
        if (m_browser)
            m_browser->resetFolderSizes();
    }
    if (!showsFolderTree())
        return;
    if (const std::shared_ptr<FolderTreeService> tree = m_state->folderTreeService())
        startDetached(tree->refreshExpanded(), QStringLiteral("Refreshing the folder tree failed"), {QString(), window()});
    else
        startDetached(setUpFolderTree(), QStringLiteral("Building the folder tree failed"), {QString(), window()});
}

QCoro::Task<> FileBrowserPane::setUpFolderTree()
{
    if (!m_state)
        co_return;
    if (!showsFolderTree()) {
        m_state->setFolderTreeService(nullptr);
        co_return;
    }
    if (isRemote()) {
        co_await setUpRemoteTree();
        co_return;
    }
    QPointer<BrowserPaneState> state(m_state);
    const bool hidden = localFileService().showHiddenFiles();
    auto tree = std::make_shared<FolderTreeService>(std::make_shared<LocalFolderTreeProvider>(hidden));
    state->setFolderTreeService(tree);
    std::shared_ptr<FavoritesStore> favorites = FavoritesStore::shared(QString::fromLatin1(FavoritesStore::localKey));
    favorites->load();
    state->setFavoritesStore(favorites);
    QCoro::Task<> roots = tree->loadRoots();
    co_await std::move(roots);
    if (!state || state->localFileService().isShowingRecents())
        co_return;
    QCoro::Task<> revealing = tree->reveal(state->localFileService().currentPath());
    co_await std::move(revealing);
}

// The folders of the attached connection, with that connection's favourites.
QCoro::Task<> FileBrowserPane::setUpRemoteTree()
{
    const std::shared_ptr<RemoteBackend> backend = m_state->currentBackend();
    if (!backend)
        co_return;
    QPointer<BrowserPaneState> state(m_state);
    const bool hidden = localFileService().showHiddenFiles();
    auto tree = std::make_shared<FolderTreeService>(std::make_shared<RemoteFolderTreeProvider>(backend, hidden));
    m_remoteTree = tree;
    state->setFolderTreeService(tree);
    std::shared_ptr<FavoritesStore> favorites = FavoritesStore::shared(FavoritesStore::remoteKey(backend->id()));
    favorites->load();
    state->setFavoritesStore(favorites);
    QCoro::Task<> roots = tree->loadRoots();
    co_await std::move(roots);
    if (!state || !state->remoteFileService())
        co_return;
    QCoro::Task<> revealing = tree->reveal(state->remoteFileService()->backend()->currentPath());
    co_await std::move(revealing);
}

bool FileBrowserPane::isRemote() const
{
    return m_state && m_state->browseMode() == BrowseMode::remote;
}

QWidget *FileBrowserPane::shownContent() const
{
    return m_shownContent;
}

void FileBrowserPane::placeInSlot(QWidget *content)
{
    if (content->parent() == m_contentSlot)
        return;
    content->setParent(m_contentSlot);
    m_contentSlot->layout()->addWidget(content);
}

void FileBrowserPane::updateContent()
{
    if (!m_state)
        return;
    const bool remote = isRemote();
    updateRemoteContent();
    QWidget *content = remote ? static_cast<QWidget *>(m_remote) : m_local;
    const std::shared_ptr<FolderTreeService> treeService = m_state->folderTreeService();
    // Each side shows only a tree of its own; a remote tree only beside the browser.
    const bool treeFits = treeService && (treeService == m_remoteTree.lock()) == remote;
    const bool wanted = showsFolderTree() && treeFits && m_state->favoritesStore() && (!remote || m_browser);
    const bool sameTree = m_tree && &m_tree->treeService() == treeService.get()
        && &m_tree->favoritesStore() == m_state->favoritesStore().get();
    if (content == m_shownContent && wanted == bool(m_sidebar) && (!wanted || sameTree))
        return;
    if (m_sidebar) {
        // The content areas outlive every sidebar: they move back before the split goes.
        placeInSlot(m_local);
        placeInSlot(m_remote);
        m_sidebar->deleteLater();
        m_sidebar = nullptr;
        m_tree = nullptr;
    }
    m_shownContent = content;
    m_local->setVisible(!remote);
    m_remote->setVisible(remote);
    if (!wanted)
        return;
    FolderTreeView::Actions actions;
    if (remote) {
        actions.navigate = [this](const QString &path) { navigateRemoteTree(path); };
        actions.createFolder = [this](const FolderTreeItemPtr &item) { beginNewFolder(item); };
    } else {
        actions.navigate = [this](const QString &path) { showFolder(path); };
        actions.showRecents = [this] { showRecents(); };
        actions.createFolder = [this](const FolderTreeItemPtr &item) { beginNewFolder(item); };
        actions.eject = [this](const FolderTreeItemPtr &item) { beginEject(item); };
    }
    // A remote tree's folders are the server's: "/" is no local disk, and a path that reads like
    // the local home is not it.
    m_tree = new FolderTreeView(m_state->folderTreeService(), m_state->favoritesStore(), actions, remote);
    m_sidebar = new ResizableSidebar(ValueBinding::userDefault(UserDefaults::standard(), m_settings->folderTreeWidthKey(),
                                                               PaneSettings::defaultFolderTreeWidth),
                                     m_tree, content);
    m_contentSlot->layout()->addWidget(m_sidebar);
    content->show();
    followFolderInTree();
}

// The picker while no service is attached or the user asked for it, else the
void FileBrowserPane::setOpenFolderOnSingleClick(bool on)
{
    m_openFolderOnSingleClick = on;
    m_local->setOpenFolderOnSingleClick(on);
    if (m_browser)
        m_browser->setOpenFolderOnSingleClick(on);
}

// browser of the attached service (a new one for each service).
void FileBrowserPane::updateRemoteContent()
{
    const std::shared_ptr<RemoteFileService> service = m_state->remoteFileService();
    if (m_browser && m_browser->fileService() != service) {
        m_browser->deleteLater();
        m_browser = nullptr;
    }
    if (service && !m_state->showConnectionPicker()) {
        if (!m_browser) {
            const QPointer<FileBrowserPane> self(this);
            RemoteFileBrowserView::Callbacks callbacks;
            callbacks.onDropLocalFiles = [self](const QList<QUrl> &urls) {
                if (self)
                    self->m_actions->uploadDroppedFiles(urls);
            };
            callbacks.onActivate = [self] {
                if (self && self->m_onActivate)
                    self->m_onActivate();
            };
            callbacks.onRenameFolder = [self](const QString &oldPath, const QString &newPath) {
                if (self)
                    self->remoteFolderRenamed(oldPath, newPath);
            };
            callbacks.onFoldersChanged = [self](const QString &path) {
                if (self)
                    self->reloadTreeChildren(path);
            };
            m_browser = new RemoteFileBrowserView(service, m_state, m_zoom, callbacks);
            // The table's menus and keys run the pane's own commands.
            m_browser->setPaneActions(m_actions);
            m_browser->setOpenFolderOnSingleClick(m_openFolderOnSingleClick);
            m_remote->addWidget(m_browser);
            connect(service.get(), &RemoteFileService::historyChanged, this, &FileBrowserPane::scheduleBarUpdate);
            connect(service->backend().get(), &RemoteBackend::currentPathChanged, this,
                    &FileBrowserPane::scheduleBarUpdate);
            connect(service->backend().get(), &RemoteBackend::currentPathChanged, this,
                    &FileBrowserPane::followFolderInTree);
            connect(service->backend().get(), &RemoteBackend::isConnectedChanged, this, &FileBrowserPane::updateStatus);
        }
        m_remote->setCurrentWidget(m_browser);
        return;
    }
    if (!isRemote())
        return;
    // The picker is built when first needed, over the window's store and connections.
    if (!m_picker && m_context) {
        if (m_noPicker)
            m_noPicker->deleteLater();
        const QPointer<FileBrowserPane> self(this);
        m_picker = new RemoteContentView(*m_context, m_connections, [self](const SavedRemoteConnection &connection) {
            if (self)
                self->openRemoteConnection(connection);
        });
        m_remote->addWidget(m_picker);
    }
    if (m_picker) {
        m_remote->setCurrentWidget(m_picker);
        return;
    }
    if (!m_noPicker) {
        auto *label = new QLabel(QStringLiteral("Saved connections aren't available in this window."));
        label->setAlignment(Qt::AlignCenter);
        m_noPicker = label;
        m_remote->addWidget(label);
    }
    m_remote->setCurrentWidget(m_noPicker);
}

void FileBrowserPane::updateStatus()
{
    if (!m_state)
        return;
    const bool remote = isRemote();
    m_status->setRemote(remote);
    const std::shared_ptr<RemoteBackend> backend = visibleBackend();
    m_status->setConnectionName(remote && backend ? backend->displayName() : QString());
    const bool sessionBased = !backend || RemoteCapability::has(backend->capabilities(), RemoteCapability::sessionBased);
    m_status->setSessionBased(sessionBased);
    // Session-based connections count every open session of their kind in the window.
    int open = backend && backend->isConnected() ? 1 : 0;
    if (sessionBased && m_connections) {
        if (const auto manager = m_connections->manager(RemoteConnectionType::sftp))
            open = std::max(open, manager->openSessionCount());
    }
    m_status->setActiveConnectionCount(remote ? open : 0);
}

void FileBrowserPane::setConnections(RemoteConnectionCoordinator *connections)
{
    if (m_connections == connections)
        return;
    m_connections = connections;
    m_connector->setConnections(connections);
    rebuildPicker();
}

void FileBrowserPane::setModelContext(ModelContext *context)
{
    if (m_context == context)
        return;
    m_context = context;
    m_connector->setModelContext(context);
    rebuildPicker();
    servePendingConnection();
}

// The picker lists the store's connections through the window's coordinator: a new one of either means a new picker.
void FileBrowserPane::rebuildPicker()
{
    if (m_picker) {
        m_picker->deleteLater();
        m_picker = nullptr;
    }
    updateContent();
}

void FileBrowserPane::openRemoteConnection(const SavedRemoteConnection &connection)
{
    m_connector->open(connection);
}

void FileBrowserPane::servePendingConnection()
{
    if (!m_state || !m_state->pendingConnection())
        return;
    // On the next turn: the request's change notification is still being delivered.
    const QPointer<FileBrowserPane> self(this);
    QMetaObject::invokeMethod(this, [self] {
        if (self && self->m_state && self->m_state->pendingConnection())
            startDetached(self->m_connector->connectPending(), QStringLiteral("Pane connect failed"),
                          {QString(), self->window()});
    }, Qt::QueuedConnection);
}

void FileBrowserPane::switchToLocal()
{
    if (!m_state)
        return;
    m_state->setBrowseMode(BrowseMode::local);
    if (const std::optional<QString> last = m_state->lastLocalPath())
        showFolder(*last);
    startDetached(setUpFolderTree(), QStringLiteral("Building the folder tree failed"), {QString(), window()});
}

void FileBrowserPane::switchToRemote()
{
    if (!m_state)
        return;
    if (!isRemote())
        m_state->setLastLocalPath(localFileService().currentPath());
    m_state->setBrowseMode(BrowseMode::remote);
    m_state->setShowConnectionPicker(true);
}

void FileBrowserPane::showConnections()
{
    if (m_state)
        m_state->setShowConnectionPicker(true);
}

void FileBrowserPane::disconnectBackend()
{
    if (m_state && m_state->currentBackend())
        startDetached(m_connector->disconnect(), QStringLiteral("Disconnect failed"), {QString(), window()});
}

void FileBrowserPane::navigateRemoteTree(const QString &path)
{
    if (!m_state)
        return;
    const std::shared_ptr<RemoteFileService> service = m_state->remoteFileService();
    if (!service)
        return;
    m_state->clearSelections();
    startDetached(
        [](std::shared_ptr<RemoteFileService> target, QString folder) -> QCoro::Task<> {
            const QString previous = target->backend()->currentPath();
            QCoro::Task<bool> loading = target->loadDirectory(folder);
            if (co_await std::move(loading))
                target->recordHistory(previous);
        }(service, path),
        QStringLiteral("Opening a remote folder failed"), {QString(), window()});
}

void FileBrowserPane::remoteFolderRenamed(const QString &oldPath, const QString &newPath)
{
    if (!m_state)
        return;
    const std::shared_ptr<FolderTreeService> tree = m_state->folderTreeService();
    if (!tree)
        return;
    tree->keepExpandedAfterRename(oldPath, newPath);
    const qsizetype slash = oldPath.lastIndexOf(QLatin1Char('/'));
    QString parent = slash <= 0 ? QString() : oldPath.left(slash);
    if (parent.isEmpty())
        parent = QStringLiteral("/");
    startDetached(tree->reloadChildren(parent), QStringLiteral("Refreshing the folder tree failed"),
                  {QString(), window()});
}

void FileBrowserPane::reloadTreeChildren(const QString &path)
{
    if (!m_state)
        return;
    if (const std::shared_ptr<FolderTreeService> tree = m_state->folderTreeService())
        startDetached(tree->reloadChildren(path), QStringLiteral("Refreshing the folder tree failed"),
                      {QString(), window()});
}

void FileBrowserPane::followFolderInTree()
{
    if (!m_tree || !m_state)
        return;
    if (isRemote()) {
        if (const std::shared_ptr<RemoteFileService> service = m_state->remoteFileService())
            m_tree->setCurrentPath(service->backend()->currentPath());
        return;
    }
    m_tree->setShowingRecents(localFileService().isShowingRecents());
    if (!localFileService().isShowingRecents())
        m_tree->setCurrentPath(localFileService().currentPath());
}

void FileBrowserPane::beginNewFolder(const FolderTreeItemPtr &item)
{
    if (!item)
        return;
    if (isRemote()) {
        beginRemoteNewFolder(item);
        return;
    }
    const QString parentPath = item->path();
    const QString destinationName = FolderTreeItem::displayName(NativePath::fileUrl(parentPath));
    startDetached(newFolderIn(this, window(), destinationName, parentPath), QStringLiteral("Create folder failed"),
                  {QStringLiteral("Couldn't Create Folder"), window()});
}

void FileBrowserPane::beginEject(const FolderTreeItemPtr &item)
{
    if (!item || !m_state)
        return;
    const QString mountPoint = item->path();
    QCoro::Task<bool> ejecting = ejectVolume(item->name(), mountPoint,
                                             QPointer<FolderTreeService>(m_state->folderTreeService().get()), window());
    startDetached(leaveEjectedVolume(m_state, mountPoint, std::move(ejecting)), QStringLiteral("Eject failed"),
                  {QString(), window()});
}

void FileBrowserPane::beginRemoteNewFolder(const FolderTreeItemPtr &item)
{
    if (!item || !m_state || !m_state->currentBackend())
        return;
    startDetached(newRemoteFolderIn(m_state, window(), m_state->currentBackend(), item->path()),
                  QStringLiteral("Create remote folder failed"), {QStringLiteral("Couldn't Create Folder"), window()});
}

QCoro::Task<bool> FileBrowserPane::navigateToTypedPath(QString text)
{
    if (isRemote()) {
        const std::shared_ptr<RemoteFileService> remote
            = offersTypedPaths() ? m_state->remoteFileService() : nullptr;
        const std::optional<QString> remotePath = TypedPath::normalizeRemote(text);
        if (!remote || !remotePath)
            co_return false;
        ++m_navigationTicket;
        QCoro::Task<bool> opening = remote->openTypedPath(*remotePath);
        co_return co_await std::move(opening);
    }
    // Control characters and NUL are refused here, before any file-system call.
    const std::optional<QString> path = TypedPath::resolveLocal(text);
    if (!path || !m_state)
        co_return false;
    QPointer<FileBrowserPane> self(this);
    QPointer<LocalFileService> service(&localFileService());
    const quint64 ticket = ++m_navigationTicket;
    const HistoryEntry before = service->currentLocation();
    // A dead mount may never answer: the check waits on a worker, never on the window.
    QFuture<std::optional<TypedPathTarget>> probing
        = QtConcurrent::run([absolute = *path] { return TypedPathTarget::probe(absolute); });
    const std::optional<TypedPathTarget> target = co_await probing;
    if (!target)
        co_return false;
    // The user went elsewhere while the path was checked: the later move stands.
    if (!self || !service || ticket != m_navigationTicket || service->currentLocation() != before)
        co_return true;
    const QString folder = target->isDirectory ? target->path : PathText::parent(target->path);
    service->pushHistory(HistoryEntry::folder(folder));
    QCoro::Task<> navigation = service->navigate(folder);
    co_await std::move(navigation);
    if (!target->isDirectory && self && service && m_state && ticket == m_navigationTicket
        && service->currentPath() == folder)
        m_state->setLocalSelection({target->path});
    co_return true;
}

QCoro::Task<std::optional<QString>> FileBrowserPane::completeTypedPath(QString text)
{
    if (isRemote()) {
        // Through the connection shown; the completer caches its listings per connection.
        const std::shared_ptr<RemoteBackend> backend = offersTypedPaths() ? visibleBackend() : nullptr;
        if (!backend)
            co_return std::nullopt;
        const std::weak_ptr<RemoteBackend> weak = backend;
        const PathCompleter::ListChildren lister = [weak](QString folder) { return remoteSubfolderNames(weak, folder); };
        QPointer<PathCompleter> remoteCompleter(m_completer);
        QCoro::Task<std::optional<QString>> completing = remoteCompleter->completion(std::move(text), backend->id(), lister);
        co_return co_await std::move(completing);
    }
    QPointer<PathCompleter> completer(m_completer);
    QCoro::Task<std::optional<QString>> completing
        = completer->completion(std::move(text), QString::fromLatin1(PathCompleter::localScope), PathCompleter::localLister());
    co_return co_await std::move(completing);
}

QCoro::Task<QStringList> FileBrowserPane::findFolders(QString query)
{
    QCoro::Task<QStringList> searching = FolderSearch::search(std::move(query), folderSearchLimit, {}, m_searchOptions);
    co_return co_await std::move(searching);
}

void FileBrowserPane::updateEmphasis()
{
    PaneEmphasis::set(this, m_isActive && isActiveWindow());
    m_status->setActive(m_isActive);
    update();
}

// Remote items dropped on the local list go through the pane's actions like
// every other drop, checked and downloaded there; the list itself only
// accepts them.
bool FileBrowserPane::takesRemoteDrop(QObject *watched, QEvent *event)
{
    if (event->type() != QEvent::Drop || isRemote())
        return false;
    auto *widget = qobject_cast<QWidget *>(watched);
    if (!widget || !m_local->isAncestorOf(widget))
        return false;
    auto *drop = static_cast<QDropEvent *>(event);
    const QMimeData *mime = drop->mimeData();
    if (!mime || !RemoteDragData::isOffered(mime))
        return false;
    if (const std::optional<RemoteDragData> items = RemoteDragData::fromMimeData(mime)) {
        m_actions->dropRemoteItems(*items);
    } else {
        // A record that can't be read (a name such as ".." or one holding "/") is refused where the user sees it.
        LOG_WARN(QStringLiteral("Refused a remote drop that can't be read"));
        const AlertRequest request = warning(
            QStringLiteral("Couldn't Copy Items"),
            QStringLiteral("The dropped items can't be copied: their names or their connection can't be read."));
        startDetached(
            [](AlertRequest refusal, QPointer<QObject> alertWindow) -> QCoro::Task<> {
                QCoro::Task<int> shown = AlertPresenter::current().showAlert(refusal, alertWindow.data());
                co_await std::move(shown);
            }(request, window()),
            QStringLiteral("Showing an alert failed"));
    }
    drop->setDropAction(Qt::CopyAction);
    drop->accept();
    return true;
}

bool FileBrowserPane::eventFilter(QObject *watched, QEvent *event)
{
    if (takesRemoteDrop(watched, event))
        return true;
    // The window's activation reaches the window, not every widget inside it.
    if ((event->type() == QEvent::WindowActivate || event->type() == QEvent::WindowDeactivate) && watched == window())
        QMetaObject::invokeMethod(this, [this] { updateEmphasis(); }, Qt::QueuedConnection);
    if (event->type() == QEvent::MouseButtonPress && m_onActivate) {
        auto *widget = qobject_cast<QWidget *>(watched);
        if (widget && (widget == this || isAncestorOf(widget)))
            m_onActivate();
    }
    return QWidget::eventFilter(watched, event);
}
