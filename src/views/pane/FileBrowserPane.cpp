#include "views/pane/FileBrowserPane.h"

#include "platform/AlertPresenter.h"
#include "platform/AppLogger.h"
#include "platform/DetachedTask.h"
#include "platform/UserDefaults.h"
#include "services/local/LocalFileService.h"
#include "services/pane/BrowserPaneState.h"
#include "services/pane/FolderTreeService.h"
#include "services/pane/PaneCommands.h"
#include "services/pane/PaneConnector.h"
#include "services/pane/PaneSettings.h"
#include "services/remote/RemoteBackend.h"
#include "services/remote/RemoteCapability.h"
#include "services/remote/RemoteConnectionManaging.h"
#include "services/remote/RemoteFileService.h"
#include "views/pane/BreadcrumbBar.h"
#include "views/pane/PaneActions.h"
#include "views/pane/PaneEmphasis.h"
#include "views/pane/PaneFolderTree.h"
#include "views/pane/PanePathBar.h"
#include "views/pane/RemoteContentHost.h"
#include "views/pane/StatusBar.h"
#include "views/remote/RemoteContentView.h"
#include "views/remote/RemoteFileBrowserView.h"
#include "views/remote/RemoteFileTableView.h"
#include "views/sidebar/FolderTreeView.h"
#include "views/widgets/ScrollWheelZoomModifier.h"
#include "views/widgets/ZoomLevel.h"
#include "views/window/LocalFileListHost.h"

#include <QApplication>
#include <QDropEvent>
#include <QFocusEvent>
#include <QMimeData>
#include <QVBoxLayout>

#include <utility>

static_assert(FileBrowserPane::folderSearchLimit == PanePathBar::folderSearchLimit);

FileBrowserPane::FileBrowserPane(BrowserPaneState *state, QWidget *parent)
    : QWidget(parent)
    , m_state(state)
    , m_actions(new PaneActions(state, this, this))
    , m_zoom(new ZoomLevel(1.0, this))
    , m_settings(new PaneSettings(state->slot(), UserDefaults::standard(), this))
    , m_pathBar(new PanePathBar(*this))
    , m_local(new LocalFileListHost(state, m_actions, m_zoom))
    , m_connector(new PaneConnector(state, this))
    , m_contentSlot(new QWidget)
    , m_status(new StatusBar(m_zoom))
{
    if (!state->parent())
        state->setParent(this);
    setMinimumWidth(minimumWidth);

    const QPointer<FileBrowserPane> self(this);
    RemoteContentHost::Callbacks remote;
    remote.openConnection = [self](const SavedRemoteConnection &connection) {
        if (self)
            self->m_connector->open(connection);
    };
    remote.onActivate = [self] {
        if (self && self->m_onActivate)
            self->m_onActivate();
    };
    remote.onDropLocalFiles = [self](const QList<QUrl> &urls) {
        if (self)
            self->m_actions->uploadDroppedFiles(urls);
    };
    remote.onRenameFolder = [self](const QString &oldPath, const QString &newPath) {
        if (self)
            self->remoteFolderRenamed(oldPath, newPath);
    };
    remote.onFoldersChanged = [self](const QString &path) {
        if (self)
            self->reloadTreeChildren(path);
    };
    m_remote = new RemoteContentHost(state, m_actions, m_zoom, std::move(remote));

    auto *stack = new QVBoxLayout(this);
    stack->setContentsMargins(0, 0, 0, 0);
    stack->setSpacing(0);
    stack->addWidget(m_pathBar->bar());
    // The folder-tree sidebar joins the shown side here once the pane has a tree.
    auto *content = new QVBoxLayout(m_contentSlot);
    content->setContentsMargins(0, 0, 0, 0);
    content->addWidget(m_local);
    content->addWidget(m_remote);
    m_remote->hide();
    m_folderTree = new PaneFolderTree(*this, *m_settings, m_contentSlot, m_local, m_remote);
    stack->addWidget(m_contentSlot, 1);
    stack->addWidget(m_status);
    new ScrollWheelZoomModifier(this, m_zoom, ZoomLevel::minimum, ZoomLevel::maximum);
    m_local->setShowDetailsPanel(showsDetailsPanel());

    LocalFileService *service = &state->localFileService();
    for (auto changed : {&LocalFileService::currentPathChanged, &LocalFileService::isShowingRecentsChanged}) {
        connect(service, changed, this, &FileBrowserPane::scheduleBarUpdate);
        connect(service, changed, m_folderTree, &PaneFolderTree::follow);
    }
    connect(service, &LocalFileService::historyChanged, this, &FileBrowserPane::scheduleBarUpdate);
    // The active pane's list takes the keys whenever it shows another folder (a breadcrumb,
    // a click or Return in the tree, Back, Forward, a typed path), as in every file manager;
    // the tree's arrow keys keep them in the tree, which walks on from there.
    for (auto changed : {&LocalFileService::currentPathChanged, &LocalFileService::isShowingRecentsChanged}) {
        connect(service, changed, this, [this] {
            const FolderTreeView *tree = folderTree();
            if (m_isActive && !isRemote() && !(tree && tree->isWalkingByKeys()))
                focusContent();
        });
    }
    // The tree is built anew with the new setting, on whichever side the pane shows.
    connect(service, &LocalFileService::showHiddenFilesChanged, m_folderTree, &PaneFolderTree::startSetUp);
    connect(state, &BrowserPaneState::activeTransferCountChanged, this, [this] {
        if (m_state)
            m_status->setTransferring(m_state->activeTransferCount() > 0);
    });
    updateStatus();
    m_status->setTransferring(state->activeTransferCount() > 0);
    connect(state, &BrowserPaneState::folderTreeServiceChanged, this, &FileBrowserPane::updateContent);
    connect(state, &BrowserPaneState::favoritesStoreChanged, this, &FileBrowserPane::updateContent);
    connect(m_settings, &PaneSettings::folderTreeShownChanged, this, &FileBrowserPane::folderTreeVisibilityChanged);
    connect(m_settings, &PaneSettings::detailsPanelShownChanged, this, [this](bool shown) {
        m_local->setShowDetailsPanel(shown);
        scheduleBarUpdate();
    });

    // The remote side.
    connect(m_remote, &RemoteContentHost::historyChanged, this, &FileBrowserPane::scheduleBarUpdate);
    connect(m_remote, &RemoteContentHost::folderChanged, this, &FileBrowserPane::scheduleBarUpdate);
    connect(m_remote, &RemoteContentHost::folderChanged, m_folderTree, &PaneFolderTree::follow);
    connect(m_remote, &RemoteContentHost::connectionChanged, this, &FileBrowserPane::updateStatus);
    m_connector->setAlertWindow(this);
    const QPointer<BrowserPaneState> pane(state);
    const QPointer<QWidget> alerts(this);
    state->setRemoteItemsDownload([pane, alerts](RemoteDragData items, QString destination, bool dropped) {
        return PaneCommands::downloadRemoteItems(pane, std::move(items), std::move(destination), dropped,
                                                 alerts.data());
    });
    connect(m_connector, &PaneConnector::attached, m_folderTree, &PaneFolderTree::startSetUp);
    for (auto changed : {&BrowserPaneState::browseModeChanged, &BrowserPaneState::showConnectionPickerChanged,
                         &BrowserPaneState::remoteFileServiceChanged, &BrowserPaneState::currentBackendChanged}) {
        connect(state, changed, this, [this] {
            updateContent();
            updateStatus();
            scheduleBarUpdate();
        });
    }
    // Whoever switches the side (the pane, a workspace, a reveal), the side comes with its tree.
    for (auto changed : {&BrowserPaneState::browseModeChanged, &BrowserPaneState::showConnectionPickerChanged})
        connect(state, changed, m_folderTree, &PaneFolderTree::ensureTreeOfShownSide);
    // A request stored now, or before the pane was built, is served on the next turn.
    connect(state, &BrowserPaneState::pendingConnectionChanged, this, &FileBrowserPane::servePendingConnection);
    servePendingConnection();
    m_status->setOnDisconnect([this] { disconnectBackend(); });
    m_status->setOnShowConnections([this] { showConnections(); });
    // Every press in the pane makes it the active one; the press still reaches its control.
    qApp->installEventFilter(this);
    updateContent();
    m_pathBar->update();
    updateEmphasis();
    if (showsFolderTree())
        m_folderTree->startSetUp();
}

FileBrowserPane::~FileBrowserPane()
{
    qApp->removeEventFilter(this);
    // The views go before the state they show, which the pane may own.
    delete m_pathBar->bar();
    delete m_contentSlot;
    delete m_status;
}

LocalFileService &FileBrowserPane::localFileService() const
{
    return m_state->localFileService();
}

RemoteContentView *FileBrowserPane::connectionPicker() const
{
    return m_remote->picker();
}

RemoteFileBrowserView *FileBrowserPane::remoteBrowser() const
{
    return m_remote->browser();
}

QWidget *FileBrowserPane::shownContent() const
{
    return m_folderTree->shownContent();
}

BreadcrumbBar *FileBrowserPane::pathBar() const
{
    return m_pathBar->bar();
}

FolderTreeView *FileBrowserPane::folderTree() const
{
    return m_folderTree->view();
}

void FileBrowserPane::setActive(bool active)
{
    if (m_isActive == active)
        return;
    m_isActive = active;
    // The keys that come next act on this pane, even in the same turn of the event loop.
    m_pathBar->bar()->setActive(active);
    scheduleBarUpdate();
    updateEmphasis();
}

bool FileBrowserPane::isEmphasized() const
{
    return PaneEmphasis::isEmphasized(this);
}

bool FileBrowserPane::isRemote() const
{
    return m_state && m_state->browseMode() == BrowseMode::remote;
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
    return m_state && !isRemote();
}

bool FileBrowserPane::offersTypedPaths() const
{
    if (!m_state)
        return false;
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
    if (offersDetailsToggle())
        m_settings->setShowsDetailsPanel(!showsDetailsPanel());
}

void FileBrowserPane::folderTreeVisibilityChanged(bool shown)
{
    if (!m_state)
        return;
    scheduleBarUpdate();
    // Turned on without a tree of the side shown: build one. Turned off: the tree stays in the state for next time.
    if (shown)
        m_folderTree->ensureTreeOfShownSide();
    updateContent();
}

void FileBrowserPane::go(QCoro::Task<> task, const QString &description)
{
    beginNavigation();
    startDetached(std::move(task), description, {QString(), window()});
}

void FileBrowserPane::scheduleBarUpdate()
{
    m_pathBar->scheduleUpdate();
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
    // Nothing of the folder left stays selected, so no command acts on what Recents does not show.
    m_state->clearSelections();
    beginNavigation();
    localFileService().pushHistory(HistoryEntry::recents());
    localFileService().showRecents();
}

void FileBrowserPane::refresh()
{
    m_pathBar->resetCompletions();
    if (!m_state)
        return;
    if (!isRemote()) {
        // Only this refresh drops the folder sizes, once the folder was read again;
        // the list's own refresh keeps them.
        auto reload = [](QPointer<LocalFileService> service, QPointer<LocalFileListHost> list) -> QCoro::Task<> {
            QCoro::Task<> loading = service->loadDirectory();
            co_await std::move(loading);
            if (list)
                list->raiseSizeReloadToken();
        };
        startDetached(reload(&localFileService(), m_local), QStringLiteral("Reload failed"), {QString(), window()});
    } else if (const std::shared_ptr<RemoteFileService> remote = m_state->remoteFileService()) {
        startDetached(remote->refresh(), QStringLiteral("Reload failed"), {QString(), window()});
        // Sizes measured before may be out of date after a reload.
        if (RemoteFileBrowserView *browser = remoteBrowser())
            browser->resetFolderSizes();
    }
    if (!showsFolderTree())
        return;
    const std::shared_ptr<FolderTreeService> tree = m_state->folderTreeService();
    if (tree && m_folderTree->holdsTreeOf(isRemote()))
        startDetached(tree->refreshExpanded(), QStringLiteral("Refreshing the folder tree failed"), {QString(), window()});
    else
        m_folderTree->startSetUp();
}

QCoro::Task<bool> FileBrowserPane::navigateToTypedPath(QString text)
{
    return m_pathBar->navigateToTypedPath({QStringList{std::move(text)}});
}

QCoro::Task<std::optional<QString>> FileBrowserPane::completeTypedPath(QString text)
{
    return m_pathBar->completeTypedPath(std::move(text));
}

QCoro::Task<QStringList> FileBrowserPane::findFolders(QString query)
{
    return m_pathBar->findFolders(std::move(query));
}

void FileBrowserPane::setFolderSearchOptions(FolderNameIndex::Options options)
{
    m_pathBar->setFolderSearchOptions(std::move(options));
}

QCoro::Task<> FileBrowserPane::setUpFolderTree()
{
    return m_folderTree->setUp();
}

void FileBrowserPane::beginNewFolder(const FolderTreeItemPtr &item)
{
    m_folderTree->beginNewFolder(item);
}

void FileBrowserPane::beginEject(const FolderTreeItemPtr &item)
{
    m_folderTree->beginEject(item);
}

void FileBrowserPane::navigateRemoteTree(const QString &path)
{
    m_folderTree->navigateRemote(path);
}

void FileBrowserPane::remoteFolderRenamed(const QString &oldPath, const QString &newPath)
{
    m_folderTree->remoteFolderRenamed(oldPath, newPath);
}

void FileBrowserPane::reloadTreeChildren(const QString &path)
{
    m_folderTree->reloadChildren(path);
}

void FileBrowserPane::updateContent()
{
    if (!m_state)
        return;
    m_remote->update();
    m_folderTree->arrange(isRemote(), isRemote() && m_remote->browser() && !m_state->showConnectionPicker());
}

bool FileBrowserPane::focusNextPrevChild(bool next)
{
    // A control that goes away with the keys (a closed path field, a picker
    // row that connected, a list whose connection closed) leaves them in this
    // pane: held by its content while the pane rebuilds it, then given to
    // what the content shows, never to the next control of the window's chain.
    QWidget *focused = window()->focusWidget();
    if (!focused || !isAncestorOf(focused) || focused->isVisible())
        return QWidget::focusNextPrevChild(next);
    m_contentSlot->setFocus(Qt::OtherFocusReason);
    const QPointer<FileBrowserPane> self(this);
    QMetaObject::invokeMethod(this, [self] {
        if (self && self->window()->focusWidget() == self->m_contentSlot)
            self->focusContent();
    }, Qt::QueuedConnection);
    return true;
}

void FileBrowserPane::focusContent()
{
    if (!isRemote())
        m_local->takeFocus();
    else
        m_remote->takeFocus();
}


void FileBrowserPane::setOpenFolderOnSingleClick(bool on)
{
    m_local->setOpenFolderOnSingleClick(on);
    m_remote->setOpenFolderOnSingleClick(on);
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
    // Session-based connections count every open SFTP session of the window.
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
    // The count of open sessions follows every session of the window, whoever opened or closed it.
    if (connections) {
        for (const std::shared_ptr<RemoteConnectionManaging> &manager : connections->managers())
            connect(manager.get(), &RemoteConnectionManaging::openSessionCountChanged, this,
                    &FileBrowserPane::updateStatus, Qt::UniqueConnection);
    }
    updateStatus();
    m_connector->setConnections(connections);
    m_remote->setSources(m_context, m_connections);
    updateContent();
}

void FileBrowserPane::setModelContext(ModelContext *context)
{
    if (m_context == context)
        return;
    if (m_context)
        disconnect(m_context, &ModelContext::didSave, this, nullptr);
    m_context = context;
    // A saved edit may have renamed the connection shown: the status and path bars read its name again.
    if (context) {
        connect(context, &ModelContext::didSave, this, [this] {
            updateStatus();
            scheduleBarUpdate();
        });
    }
    m_connector->setModelContext(context);
    m_remote->setSources(m_context, m_connections);
    updateContent();
    servePendingConnection();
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
    // The local tree is set up anew, never the one the state kept from
    // before: its roots are read again, other expansions collapse and the
    // current folder is revealed (with the setting off, no tree stays).
    m_state->setFolderTreeService(nullptr);
    m_state->setBrowseMode(BrowseMode::local);
    if (const std::optional<QString> last = m_state->lastLocalPath())
        showFolder(*last);
    m_folderTree->ensureTreeOfShownSide();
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
        const AlertRequest request{
            AlertRequest::Style::warning, QStringLiteral("Couldn't Copy Items"),
            QStringLiteral("The dropped items can't be copied: their names or their connection can't be read."),
            {QStringLiteral("OK")}, 0};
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

bool FileBrowserPane::contains(const QWidget *widget) const
{
    return widget && (widget == this || isAncestorOf(widget));
}

bool FileBrowserPane::isReturningFocus(const QEvent *event)
{
    const Qt::FocusReason reason = static_cast<const QFocusEvent *>(event)->reason();
    return reason == Qt::ActiveWindowFocusReason || reason == Qt::PopupFocusReason;
}

bool FileBrowserPane::eventFilter(QObject *watched, QEvent *event)
{
    if (takesRemoteDrop(watched, event))
        return true;
    // The window's activation reaches the window, not every widget inside it.
    if ((event->type() == QEvent::WindowActivate || event->type() == QEvent::WindowDeactivate) && watched == window())
        QMetaObject::invokeMethod(this, [this] { updateEmphasis(); }, Qt::QueuedConnection);
    // The active pane is the one the keys are in: a press, or the keys
    // entering the pane from outside it, makes it the active one. Keys moving
    // inside the pane (to its list on a folder change, to the page in the
    // list's place and back, along its Tab chain) leave the choice as it was,
    // and so do keys coming back from a popup or from another window.
    auto *widget = qobject_cast<QWidget *>(watched);
    const bool focusMoved = widget && (event->type() == QEvent::FocusIn || event->type() == QEvent::FocusOut)
                            && !isReturningFocus(event);
    if (focusMoved && event->type() == QEvent::FocusOut)
        m_keysLeftFromInside = contains(widget);
    const bool keysEntered
        = focusMoved && event->type() == QEvent::FocusIn && !std::exchange(m_keysLeftFromInside, false);
    if ((event->type() == QEvent::MouseButtonPress || keysEntered) && m_onActivate) {
        if (contains(widget)) {
            m_onActivate();
            // A press on a part that takes no keys (the status bar, a details
            // label) still brings the keys along; a control that takes them gets them after this.
            if (event->type() == QEvent::MouseButtonPress && !isAncestorOf(window()->focusWidget()))
                focusContent();
        }
    }
    return QWidget::eventFilter(watched, event);
}
