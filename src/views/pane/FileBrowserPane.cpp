#include "views/pane/FileBrowserPane.h"

#include "models/EnumText.h"
#include "platform/DetachedTask.h"
#include "platform/PathText.h"
#include "platform/UserDefaults.h"
#include "services/local/FolderSearch.h"
#include "services/local/LocalFileService.h"
#include "services/pane/BrowserPaneState.h"
#include "services/pane/PathCompleter.h"
#include "services/pane/TypedPath.h"
#include "services/pane/TypedPathTarget.h"
#include "views/pane/BreadcrumbBar.h"
#include "views/pane/PaneActions.h"
#include "views/pane/PaneEmphasis.h"
#include "views/pane/StatusBar.h"
#include "views/widgets/ScrollWheelZoomModifier.h"
#include "views/widgets/ZoomLevel.h"
#include "views/window/LocalFileListHost.h"

#include <QApplication>
#include <QCoroFuture>
#include <QEvent>
#include <QMouseEvent>
#include <QVBoxLayout>
#include <QtConcurrent>

namespace {

constexpr auto showFolderTreeKey = "showFolderTree";
constexpr auto showDetailsPanelKey = "showDetailsPanel";

}

FileBrowserPane::FileBrowserPane(BrowserPaneState *state, QWidget *parent)
    : QWidget(parent)
    , m_state(state)
    , m_actions(new PaneActions(state, this, this))
    , m_zoom(new ZoomLevel(1.0, this))
    , m_completer(new PathCompleter(this))
    , m_bar(new BreadcrumbBar)
    , m_local(new LocalFileListHost(state, m_actions, m_zoom))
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
    stack->addWidget(m_local, 1);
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
    // Every press in the pane makes it the active one; the press still reaches its control.
    qApp->installEventFilter(this);
    updateBar();
    updateEmphasis();
}

FileBrowserPane::~FileBrowserPane()
{
    qApp->removeEventFilter(this);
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
    actions.showRecents = [this, local] {
        if (!local)
            return;
        ++m_navigationTicket;
        local->pushHistory(HistoryEntry::recents());
        local->showRecents();
    };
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

void FileBrowserPane::refresh()
{
    m_completer->reset();
    if (m_state)
        startDetached(localFileService().loadDirectory(), QStringLiteral("Reload failed"), {QString(), window()});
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
