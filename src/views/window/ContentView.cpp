#include "views/window/ContentView.h"

#include <QApplication>

#include "models/EnumText.h"
#include "models/FavoriteFolder.h"
#include "models/OpenInOtherPaneAction.h"
#include "models/SavedRemoteConnection.h"
#include "platform/AppLogger.h"
#include "platform/AppPaths.h"
#include "platform/DetachedTask.h"
#include "platform/NativePath.h"
#include "platform/NotificationHub.h"
#include "platform/PathText.h"
#include "platform/StoredPath.h"
#include "platform/UserDefaults.h"
#include "services/gdrive/GoogleDriveConnectionManager.h"
#include "services/local/LocalFileService.h"
#include "services/pane/BrowserPaneState.h"
#include "services/remote/RemoteConnectionCoordinator.h"
#include "services/remote/RemoteFileService.h"
#include "services/s3/S3ConnectionManager.h"
#include "services/sftp/ConnectionManager.h"
#include "services/transfers/ToastCenter.h"
#include "models/Workspace.h"
#include "views/home/HomeView.h"
#include "views/pane/FileBrowserPane.h"
#include "views/widgets/ResizableSplitView.h"
#include "views/widgets/ToastChrome.h"
#include "views/widgets/ToastOverlay.h"
#include "views/widgets/ValueBinding.h"
#include "views/widgets/ZoomLevel.h"
#include "views/window/LocalFileListHost.h"
#include "views/window/ShownPaneSwitch.h"

#include <QGuiApplication>
#include <QScopedValueRollback>
#include <QStackedWidget>
#include <QTimer>
#include <QVBoxLayout>

#include <algorithm>
#include <utility>

namespace {

constexpr std::array allSlots{PanePosition::single, PanePosition::left, PanePosition::right};

std::size_t indexOf(PanePosition slot)
{
    return std::size_t(slot);
}

UserDefaults &defaults()
{
    return UserDefaults::standard();
}

bool boolSetting(const char *key)
{
    return defaults().boolValue(QString::fromLatin1(key), false);
}

QWidget *emptyLayoutPage(QWidget *page)
{
    auto *layout = new QVBoxLayout(page);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    return page;
}

// Shows the folder, then selects the item if the pane still shows that
// folder and no later request for the pane came meanwhile. The pane may go
// with its window while the folder is read.
QCoro::Task<> showFolderThenSelect(QPointer<ContentView> view, QPointer<BrowserPaneState> pane, QString folder,
                                   std::optional<QString> itemToSelect, quint64 ticket,
                                   std::function<quint64()> currentTicket)
{
    QPointer<LocalFileService> service(&pane->localFileService());
    service->pushHistory(HistoryEntry::folder(folder));
    QCoro::Task<> navigation = service->navigate(folder);
    co_await std::move(navigation);
    if (!itemToSelect || !view || !pane || !service || currentTicket() != ticket)
        co_return;
    if (service->isShowingRecents() || service->currentPath() != folder)
        co_return;
    pane->setLocalSelection({*itemToSelect});
}

}

ContentView::ContentView(ModelContext *context, QWidget *parent)
    : QWidget(parent)
    , m_context(context)
    , m_stack(new QStackedWidget)
    , m_blank(new QWidget)
    , m_singleSlot(emptyLayoutPage(new QWidget))
    , m_homeSlot(emptyLayoutPage(new QWidget))
{
    setMinimumSize(minimumContentWidth, minimumContentHeight);
    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    layout->addWidget(m_stack);
    m_stack->addWidget(m_blank);
    m_stack->addWidget(m_singleSlot);
    m_stack->addWidget(m_homeSlot);
    new ToastOverlay(this, &ToastCenter::shared());
    if (m_context)
        m_workspaces = new WorkspaceController(*this, *m_context, this);

    connect(&defaults(), &UserDefaults::changed, this, &ContentView::settingChanged);
    connect(&NotificationHub::instance(), &NotificationHub::revealInCorvanthel, this, &ContentView::revealInPane);
    connect(&NotificationHub::instance(), &NotificationHub::applicationDidBecomeActive, this,
            &ContentView::verifyConnections);
    connect(qApp, &QGuiApplication::applicationStateChanged, this, [this](Qt::ApplicationState state) {
        if (state == Qt::ApplicationActive)
            verifyConnections();
    });
}

ContentView::~ContentView()
{
    // The panes go before the coordinator they were given; nothing asked for a pane meanwhile makes one.
    m_shownOnce = false;
    delete m_stack;
    m_stack = nullptr;
}

RemoteConnectionCoordinator *ContentView::connections()
{
    if (!m_connections) {
        const QList<std::shared_ptr<RemoteConnectionManaging>> managers{
            std::make_shared<ConnectionManager>(), std::make_shared<S3ConnectionManager>(),
            std::make_shared<GoogleDriveConnectionManager>()};
        m_connections = new RemoteConnectionCoordinator(managers, this);
    }
    return m_connections;
}

bool ContentView::event(QEvent *event)
{
    // The window's activation reaches every widget in it as WindowActivate.
    if (event->type() == QEvent::WindowActivate && std::exchange(m_focusOnActivation, false)) {
        // After the window system's own choice of a first focus, which comes
        // with the activation.
        QTimer::singleShot(0, this, [this] {
            if (FileBrowserPane *active = activePaneView())
                active->focusContent();
        });
    }
    return QWidget::event(event);
}

void ContentView::showEvent(QShowEvent *event)
{
    if (!std::exchange(m_shownOnce, true)) {
        // Building a pane takes a good part of the time to the first window:
        // the hidden ones wait until the window is on its way to the screen.
        makePanes(shownSlots());
        // The window opens with the keys in the active pane's list, once it
        // is the active window: taking the focus before that would keep the
        // window system from activating another window later.
        m_focusOnActivation = true;
        QTimer::singleShot(0, this, [this] { makePanes({allSlots.begin(), allSlots.end()}); });
    } else {
        makePanes({allSlots.begin(), allSlots.end()});
    }
    connections()->registerManagers();
    QWidget::showEvent(event);
}

void ContentView::ensurePanes()
{
    makePanes({allSlots.begin(), allSlots.end()});
    connections()->registerManagers();
}

QList<PanePosition> ContentView::shownSlots() const
{
    if (viewMode() == ViewMode::singlePane)
        return {PanePosition::single};
    return {PanePosition::left, PanePosition::right};
}

void ContentView::makePanes(const QList<PanePosition> &wanted)
{
    bool made = false;
    for (PanePosition slot : wanted) {
        if (madePane(slot))
            continue;
        m_panes[indexOf(slot)] = makePane(slot);
        made = true;
        if (slot == PanePosition::single)
            m_singleSlot->layout()->addWidget(madePane(slot));
    }
    if (!m_split && madePane(PanePosition::left) && madePane(PanePosition::right)) {
        m_split = new ResizableSplitView({[] { return splitRatioSetting(defaults()); },
                                          [](double ratio) { defaults().setValue(QString::fromLatin1(splitRatioKey), ratio); }},
                                         madePane(PanePosition::left), madePane(PanePosition::right));
        m_paneSwitch = new ShownPaneSwitch;
        connect(m_paneSwitch, &ShownPaneSwitch::chosen, this, [this](PanePosition slot, bool keysGoToPane) {
            showPaneAlone(slot, keysGoToPane ? Keys::goToPane : Keys::stay);
        });
        m_split->setNarrowBar(m_paneSwitch);
        connect(m_split, &ResizableSplitView::holdsBothChanged, this, [this](bool holdsBoth) {
            // The strip goes with the room for both: its keys go to the active pane.
            FileBrowserPane *active = activePaneView();
            if (holdsBoth && active && m_paneSwitch->hasFocus())
                active->focusContent();
            Q_EMIT paneShownAloneChanged();
        });
        m_stack->addWidget(m_split);
    }
    if (made) {
        updateActivePanes();
        updateLayout();
        Q_EMIT activePaneChanged();
    }
}

ResizableSplitView *ContentView::split() const
{
    if (!m_split && m_shownOnce)
        const_cast<ContentView *>(this)->makePanes({allSlots.begin(), allSlots.end()});
    return m_split;
}

FileBrowserPane *ContentView::makePane(PanePosition slot)
{
    // A stored folder that no longer exists is still where the pane starts: the pane reports it.
    const QString lastPath = StoredPath::read(defaults(), lastPathKey(slot));
    const QString start = lastPath.isEmpty() ? AppPaths::home() : lastPath;
    auto *service = new LocalFileService(start, boolSetting(showHiddenFilesKey), QStringLiteral("showsRecents.") + toText(slot));
    auto *pane = new FileBrowserPane(new BrowserPaneState(slot, service, BrowseMode::local));
    pane->setConnections(connections());
    pane->setModelContext(m_context);
    // The keys a layout switch moves along are not the user's choice of pane.
    pane->setOnActivate([this, slot] {
        if (!m_switchingLayout)
            activate(slot);
    });
    pane->setOpenFolderOnSingleClick(boolSetting(openFolderOnSingleClickKey));

    // The other pane is the one of this window, whatever layout shows them;
    // where the window shows one at a time, it comes into view with the keys,
    // so what the command does to it (a remote pane switched to its local side) is seen.
    const auto openIn = [this](PanePosition other) {
        return [this, other](const QString &folder) {
            showLocalFolder(folder, paneState(other), std::nullopt);
            if (paneShownAlone())
                showPaneAlone(other, Keys::goToPane);
        };
    };
    if (slot == PanePosition::left)
        pane->localContent()->setOpenInOtherPane(OpenInOtherPaneAction::forLeftPane(openIn(PanePosition::right)));
    else if (slot == PanePosition::right)
        pane->localContent()->setOpenInOtherPane(OpenInOtherPaneAction::forRightPane(openIn(PanePosition::left)));

    applyZoom(pane);
    connect(pane->zoom(), &ZoomLevel::changed, this, [slot](double zoom) { defaults().setValue(zoomKey(slot), zoom); });

    // Where a local pane goes is where it starts next time, also when the
    // folder changes under Recents (a workspace restored there sets it).
    const QPointer<BrowserPaneState> state(pane->state());
    connect(service, &LocalFileService::currentPathChanged, this, [state, slot] {
        if (!state || state->browseMode() != BrowseMode::local)
            return;
        const QString key = lastPathKey(slot);
        const QString path = state->localFileService().currentPath();
        StoredPath::write(defaults(), key, path);
        AppLogger::shared().logSettingChange(key, path);
    });
    return pane;
}

void ContentView::applyZoom(FileBrowserPane *pane)
{
    if (!pane || !pane->state())
        return;
    const double stored = storedNumber(defaults(), zoomKey(pane->state()->slot()), 1.0);
    pane->zoom()->setValue(std::clamp(stored, ZoomLevel::minimum, ZoomLevel::maximum));
}

void ContentView::settingChanged(const QString &key)
{
    if (key == QLatin1String(viewModeKey)) {
        updateLayout();
        updateActivePanes();
        Q_EMIT viewModeChanged(viewMode());
        Q_EMIT activePaneChanged();
    } else if (key == QLatin1String(splitRatioKey)) {
        if (m_split)
            m_split->refresh();
    } else if (key == QLatin1String(showHiddenFilesKey)) {
        const bool show = boolSetting(showHiddenFilesKey);
        for (FileBrowserPane *pane : m_panes) {
            if (!pane || !pane->state())
                continue;
            pane->state()->localFileService().setShowHiddenFiles(show);
            if (const auto &remote = pane->state()->remoteFileService())
                remote->setShowHiddenFiles(show);
        }
    } else if (key == QLatin1String(openFolderOnSingleClickKey)) {
        for (FileBrowserPane *pane : m_panes) {
            if (pane)
                pane->setOpenFolderOnSingleClick(boolSetting(openFolderOnSingleClickKey));
        }
    } else {
        for (PanePosition slot : allSlots) {
            if (key == zoomKey(slot))
                applyZoom(madePane(slot));
        }
    }
}

BrowserPaneState *ContentView::paneState(PanePosition slot) const
{
    FileBrowserPane *pane = paneView(slot);
    return pane ? pane->state() : nullptr;
}

FileBrowserPane *ContentView::paneView(PanePosition slot) const
{
    // Whoever reads a pane before its deferred making gets it made now.
    if (!madePane(slot) && m_shownOnce)
        const_cast<ContentView *>(this)->makePanes({allSlots.begin(), allSlots.end()});
    return madePane(slot);
}

FileBrowserPane *ContentView::activePaneView() const
{
    if (viewMode() == ViewMode::singlePane)
        return paneView(PanePosition::single);
    return paneView(m_activeSlot == PanePosition::right ? PanePosition::right : PanePosition::left);
}

BrowserPaneState *ContentView::activePane() const
{
    FileBrowserPane *pane = activePaneView();
    return pane ? pane->state() : nullptr;
}

void ContentView::activate(PanePosition slot)
{
    // At most one of the two side-by-side panes shows a selection.
    const PanePosition other = slot == PanePosition::left ? PanePosition::right : PanePosition::left;
    if (slot != PanePosition::single && madePane(other))
        madePane(other)->state()->clearSelections();
    if (m_activeSlot == slot)
        return;
    FileBrowserPane *before = activePaneView();
    m_activeSlot = slot;
    updateActivePanes();
    if (activePaneView() != before)
        Q_EMIT activePaneChanged();
}

void ContentView::updateActivePanes()
{
    if (FileBrowserPane *single = madePane(PanePosition::single))
        single->setActive(true);
    if (FileBrowserPane *left = madePane(PanePosition::left))
        left->setActive(m_activeSlot != PanePosition::right);
    if (FileBrowserPane *right = madePane(PanePosition::right))
        right->setActive(m_activeSlot == PanePosition::right);
    // Where the window has room for one pane only, the one the commands act on is the one shown.
    const PanePosition side = m_activeSlot == PanePosition::right ? PanePosition::right : PanePosition::left;
    if (m_split)
        m_split->setKeptPane(madePane(side));
    if (m_paneSwitch)
        m_paneSwitch->setShown(side);
}

std::optional<PanePosition> ContentView::paneShownAlone() const
{
    if (!m_split || m_stack->currentWidget() != m_split || m_split->holdsBoth())
        return std::nullopt;
    return m_split->keptPane() == madePane(PanePosition::right) ? PanePosition::right : PanePosition::left;
}

void ContentView::showPaneAlone(PanePosition slot, Keys keys)
{
    const std::optional<PanePosition> shown = paneShownAlone();
    FileBrowserPane *target = madePane(slot);
    if (!shown || !target || slot == PanePosition::single)
        return;
    // Hiding the pane that has the keys would send them along the Tab chain
    // to whatever comes first; they go where they are asked to instead.
    FileBrowserPane *leaving = madePane(*shown);
    QWidget *focused = QApplication::focusWidget();
    if (slot != *shown && focused && leaving && leaving->isAncestorOf(focused))
        focused->clearFocus();
    activate(slot);
    if (keys == Keys::goToPane)
        target->focusContent();
}

ViewMode ContentView::viewMode() const
{
    return viewModeSetting(defaults());
}

void ContentView::setViewMode(ViewMode mode)
{
    // Every window follows the setting, this one included.
    if (mode == viewMode())
        return;
    defaults().setValue(QString::fromLatin1(viewModeKey), toText(mode));
    AppLogger::shared().logSettingChange(QString::fromLatin1(viewModeKey), toText(mode));
}

void ContentView::setShowHome(bool show)
{
    if (m_showHome == show)
        return;
    m_showHome = show;
    updateLayout();
    Q_EMIT showHomeChanged(show);
}

QWidget *ContentView::currentPage() const
{
    return m_stack->currentWidget();
}

void ContentView::updateLayout()
{
    if (m_showHome) {
        // A fresh page each time it is shown, so it reads the store and the favourites anew.
        if (!m_homePage) {
            m_homePage = makeHomePage();
            m_homeSlot->layout()->addWidget(m_homePage);
        }
        m_stack->setCurrentWidget(m_homeSlot);
        return;
    }
    // Keys on the home page or in the panes of the other layout go to the
    // active pane of the layout shown, never to whichever pane had them last
    // or comes first in the chain; and a layout switch makes no pane the active one.
    const QScopedValueRollback switching(m_switchingLayout, true);
    QWidget *const before = m_stack->currentWidget();
    QWidget *focused = QApplication::focusWidget();
    const bool hadKeys = focused && before && (focused == before || before->isAncestorOf(focused));
    if (m_homePage) {
        if (focused && (focused == m_homePage || m_homePage->isAncestorOf(focused)))
            focused->clearFocus();
        m_homePage->deleteLater();
        m_homePage = nullptr;
    }
    // A layout switched to before its panes were made makes them now.
    if (m_shownOnce)
        makePanes(shownSlots());
    if (viewMode() == ViewMode::dualPane)
        m_stack->setCurrentWidget(m_split ? static_cast<QWidget *>(m_split) : m_blank);
    else
        m_stack->setCurrentWidget(madePane(PanePosition::single) ? m_singleSlot : m_blank);
    if (FileBrowserPane *active = activePaneView(); hadKeys && active && m_stack->currentWidget() != before)
        active->focusContent();
}

QWidget *ContentView::makeHomePage()
{
    // Each action leaves the home page, which goes once the action is over.
    HomeView::Actions actions;
    actions.onLoadWorkspace = [this](Workspace *workspace) { loadWorkspaceFromHome(workspace); };
    actions.onOpenConnection = [this](const SavedRemoteConnection &connection) { openConnectionFromHome(connection); };
    actions.onOpenFavorite = [this](const FavoriteFolder &favorite) { openFavoriteFromHome(favorite); };
    return new HomeView(connections(), m_context, std::move(actions));
}

void ContentView::showLocalFolder(const QString &folder, BrowserPaneState *pane, const std::optional<QString> &itemToSelect)
{
    if (!pane)
        return;
    LocalFileService &service = pane->localFileService();
    if (pane->browseMode() == BrowseMode::remote) {
        pane->setLastLocalPath(service.currentPath());
        pane->setBrowseMode(BrowseMode::local);
    }
    const std::size_t index = indexOf(pane->slot());
    const quint64 ticket = ++m_navigationTickets[index];
    const QPointer<ContentView> self(this);
    auto currentTicket = [self, index]() -> quint64 { return self ? self->m_navigationTickets[index] : 0; };
    startDetached(showFolderThenSelect(self, pane, folder, itemToSelect, ticket, std::move(currentTicket)),
                  QStringLiteral("Opening a folder failed"), {QString(), window()});
}

void ContentView::openConnectionFromHome(const SavedRemoteConnection &connection)
{
    BrowserPaneState *pane = activePane();
    if (!pane)
        return;
    if (pane->browseMode() == BrowseMode::local) {
        pane->setLastLocalPath(pane->localFileService().currentPath());
        pane->setBrowseMode(BrowseMode::remote);
    }
    // An empty path: the folder the pane last used on that connection.
    pane->setPendingConnection(BrowserPaneState::PendingConnection{connection.uuid(), QString()});
    LOG_INFO(QStringLiteral("Home: opening ") + connection.name() + QStringLiteral(" in pane[") + toText(pane->slot())
             + QStringLiteral("]"));
    setShowHome(false);
}

void ContentView::openFavoriteFromHome(const FavoriteFolder &favorite)
{
    showLocalFolder(favorite.path, activePane(), std::nullopt);
    setShowHome(false);
}

void ContentView::loadWorkspaceFromHome(Workspace *workspace)
{
    if (workspace && m_workspaces)
        m_workspaces->loadWorkspace(*workspace);
    setShowHome(false);
}

void ContentView::revealInPane(const QUrl &fileUrl)
{
    if (!fileUrl.isValid() || !fileUrl.isLocalFile())
        return;
    const QString path = NativePath::pathFromUrl(fileUrl);
    setShowHome(false);
    showLocalFolder(PathText::parent(path), activePane(), path);
    if (QWidget *host = window()) {
        host->raise();
        host->activateWindow();
    }
}

void ContentView::verifyConnections()
{
    startDetached(connections()->verifyConnections(), QStringLiteral("Checking the open connections failed"));
}

QString ContentView::lastPathKey(PanePosition slot)
{
    return toText(slot) + QStringLiteral("PaneLastPath");
}

QString ContentView::zoomKey(PanePosition slot)
{
    return toText(slot) + QStringLiteral("PaneZoom");
}
