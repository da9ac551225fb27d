#include "views/pane/FileBrowserPane.h"

#include "models/EnumText.h"
#include "platform/DetachedTask.h"
#include "platform/PathText.h"
#include "platform/UserDefaults.h"
#include "services/local/FolderSearch.h"
#include "services/local/LocalFolderTreeProvider.h"
#include "services/pane/FavoritesStore.h"
#include "services/pane/FolderTreeService.h"
#include "services/pane/VolumeEjectCommand.h"
#include "platform/AlertPresenter.h"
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

constexpr auto showFolderTreeKey = "showFolderTree";
constexpr auto showDetailsPanelKey = "showDetailsPanel";
constexpr auto folderTreeWidthKey = "folderTreeWidth";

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
    m_status->setRemote(false);
    m_status->setSessionBased(true);
    m_status->setTransferring(state->activeTransferCount() > 0);
    connect(service, &LocalFileService::currentPathChanged, this, &FileBrowserPane::followFolderInTree);
    connect(service, &LocalFileService::isShowingRecentsChanged, this, &FileBrowserPane::followFolderInTree);
    connect(state, &BrowserPaneState::folderTreeServiceChanged, this, &FileBrowserPane::updateContent);
    connect(state, &BrowserPaneState::favoritesStoreChanged, this, &FileBrowserPane::updateContent);
    // Every press in the pane makes it the active one; the press still reaches its control.
    qApp->installEventFilter(this);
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

QString FileBrowserPane::settingKey(const char *name) const
{
    return QLatin1String(name) + QLatin1Char('.') + toText(m_state->slot());
}

bool FileBrowserPane::showsFolderTree() const
{
    return UserDefaults::standard().boolValue(settingKey(showFolderTreeKey), false);
}

bool FileBrowserPane::showsDetailsPanel() const
{
    return UserDefaults::standard().boolValue(settingKey(showDetailsPanelKey), false);
}

void FileBrowserPane::toggleSetting(const char *name)
{
    UserDefaults &defaults = UserDefaults::standard();
    const QString key = settingKey(name);
    defaults.setValue(key, !defaults.boolValue(key, false));
    m_local->setShowDetailsPanel(showsDetailsPanel());
    scheduleBarUpdate();
    // Turned on without a tree: build one. Turned off: the tree stays in the state for next time.
    if (m_state && showsFolderTree() && !m_state->folderTreeService())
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
    BreadcrumbBarModel model;
    model.pathComponents = service.pathComponents();
    if (service.isShowingRecents())
        model.placeName = QString::fromLatin1(TypedPath::recentsName);
    model.folderTreeVisible = showsFolderTree();
    model.detailsPanelVisible = showsDetailsPanel();
    model.isActive = m_isActive;

    const QPointer<LocalFileService> local(&service);
    BreadcrumbBarActions actions;
    actions.navigateHome = [this, local] {
        if (local)
            go(local->goHome(), QStringLiteral("Going home failed"));
    };
    actions.navigateToComponent = [this, local](int index) {
        if (local)
            go(local->goToPathComponent(index), QStringLiteral("Opening a folder failed"));
    };
    actions.navigateToPath = [this](QString text) { return navigateToTypedPath(std::move(text)); };
    actions.completePath = [this](QString text) { return completeTypedPath(std::move(text)); };
    actions.searchFolders = [this](QString query) { return findFolders(std::move(query)); };
    actions.showRecents = [this] { showRecents(); };
    if (service.canGoBack()) {
        actions.goBack = [this, local] {
            if (local)
                go(local->goBack(), QStringLiteral("Going back failed"));
        };
    }
    if (service.canGoForward()) {
        actions.goForward = [this, local] {
            if (local)
                go(local->goForward(), QStringLiteral("Going forward failed"));
        };
    }
    actions.toggleFolderTree = [this] { toggleSetting(showFolderTreeKey); };
    actions.toggleDetailsPanel = [this] { toggleSetting(showDetailsPanelKey); };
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
    startDetached(localFileService().loadDirectory(), QStringLiteral("Reload failed"), {QString(), window()});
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

void FileBrowserPane::updateContent()
{
    const bool wanted = m_state && showsFolderTree() && m_state->folderTreeService() && m_state->favoritesStore();
    const bool sameTree = m_tree && m_state && &m_tree->treeService() == m_state->folderTreeService().get()
        && &m_tree->favoritesStore() == m_state->favoritesStore().get();
    if (wanted == bool(m_sidebar) && (!wanted || sameTree))
        return;
    if (m_sidebar) {
        // The list area outlives every sidebar: it moves back before the split goes.
        m_local->setParent(m_contentSlot);
        m_contentSlot->layout()->addWidget(m_local);
        m_local->show();
        m_sidebar->deleteLater();
        m_sidebar = nullptr;
        m_tree = nullptr;
    }
    if (!wanted)
        return;
    FolderTreeView::Actions actions;
    actions.navigate = [this](const QString &path) { showFolder(path); };
    actions.showRecents = [this] { showRecents(); };
    actions.createFolder = [this](const FolderTreeItemPtr &item) { beginNewFolder(item); };
    actions.eject = [this](const FolderTreeItemPtr &item) { beginEject(item); };
    m_tree = new FolderTreeView(m_state->folderTreeService(), m_state->favoritesStore(), actions);
    m_sidebar = new ResizableSidebar(ValueBinding::userDefault(UserDefaults::standard(), settingKey(folderTreeWidthKey), 220),
                                     m_tree, m_local);
    m_contentSlot->layout()->addWidget(m_sidebar);
    followFolderInTree();
}

void FileBrowserPane::followFolderInTree()
{
    if (!m_tree || !m_state)
        return;
    m_tree->setShowingRecents(localFileService().isShowingRecents());
    if (!localFileService().isShowingRecents())
        m_tree->setCurrentPath(localFileService().currentPath());
}

void FileBrowserPane::beginNewFolder(const FolderTreeItemPtr &item)
{
    if (!item)
        return;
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

QCoro::Task<bool> FileBrowserPane::navigateToTypedPath(QString text)
{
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

bool FileBrowserPane::eventFilter(QObject *watched, QEvent *event)
{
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
