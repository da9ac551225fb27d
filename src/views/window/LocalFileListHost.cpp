#include "views/window/LocalFileListHost.h"

#include "platform/DesktopLaunch.h"
#include "platform/DetachedTask.h"
#include "platform/NativePath.h"
#include "platform/RecentlyUsedList.h"
#include "services/local/LocalFileService.h"
#include "services/pane/BrowserPaneState.h"
#include "views/local/FileListView.h"
#include "views/pane/PaneActions.h"
#include "views/pane/PaneEmphasis.h"
#include "views/viewer/ImageViewerLauncher.h"
#include "views/widgets/DropHighlightTableView.h"
#include "views/widgets/ScrollWheelZoomModifier.h"
#include "views/widgets/ZoomLevel.h"

#include <QVBoxLayout>

namespace {

// Files opened from here join the desktop's recently-used list, as in any file manager,
// so they show up in Recents and in other applications' recent lists.
void openFile(const QUrl &url)
{
    if (DesktopLaunch::open(url, QStringLiteral("Couldn’t Open File")) && url.isLocalFile())
        RecentlyUsedList::noteFileOpened(NativePath::pathFromUrl(url));
}

} // namespace

LocalFileListHost::LocalFileListHost(const QString &folder, QWidget *parent)
    : QWidget(parent)
    , m_pane(new BrowserPaneState(PanePosition::single, new LocalFileService(folder, false, std::nullopt),
                                  BrowseMode::local, this))
    , m_service(&m_pane->localFileService())
    , m_actions(new PaneActions(m_pane, this, this))
    , m_zoom(new ZoomLevel(1.0, this))
{
    // Ctrl-scroll and the Ctrl zoom keys scale the rows, as in a pane.
    new ScrollWheelZoomModifier(this, m_zoom);
    start();
}

LocalFileListHost::LocalFileListHost(BrowserPaneState *pane, PaneActions *actions, ZoomLevel *zoom, QWidget *parent)
    : QWidget(parent)
    , m_pane(pane)
    , m_service(&pane->localFileService())
    , m_actions(actions)
    , m_zoom(zoom)
{
    start();
}

void LocalFileListHost::start()
{
    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    connect(m_zoom, &ZoomLevel::changed, this, [this](double zoom) {
        if (m_list)
            m_list->setZoomLevel(zoom);
    });
    rebuildList();
    connect(m_service, &LocalFileService::itemsChanged, this, &LocalFileListHost::showListing);
    connect(m_service, &LocalFileService::currentPathChanged, this, &LocalFileListHost::showListing);
    // Switching between a folder and Recents starts a fresh list: its own sort and sizes.
    connect(m_service, &LocalFileService::isShowingRecentsChanged, this, &LocalFileListHost::rebuildList);
    // The commands select what they made or brought; the list shows it.
    connect(m_pane, &BrowserPaneState::localSelectionChanged, this, [this] {
        if (m_list)
            m_list->setSelection(m_pane->localSelection());
    });
}

LocalFileListHost::~LocalFileListHost() = default;

void LocalFileListHost::rebuildList()
{
    const QPointer<LocalFileService> service(m_service);
    FileListView::Handlers handlers;
    handlers.onNavigate = [service](const FileItem &item) {
        if (!service)
            return;
        if (!item.isDirectory) {
            openFile(item.path());
            return;
        }
        service->pushHistory(HistoryEntry::folder(item.id));
        startDetached(service->navigate(item.id), QStringLiteral("Opening a folder failed"));
    };
    handlers.onOpenImageViewer = [](const ImageViewerRequest &request) { openImageViewer(request); };
    handlers.onNavigateUp = [service] {
        if (service && !service->isShowingRecents())
            startDetached(service->goUp(), QStringLiteral("Going up failed"));
    };
    handlers.onRefresh = [service] {
        if (service)
            startDetached(service->loadDirectory(), QStringLiteral("Reload failed"));
    };
    const QPointer<PaneActions> actions(m_actions);
    handlers.onDropLocalFiles = [actions](const QList<QUrl> &urls, const QUrl &destination) {
        if (actions)
            actions->dropLocalFiles(urls, NativePath::pathFromUrl(destination));
    };
    handlers.actions = actions;
    handlers.openInOtherPane = m_openInOtherPane;

    if (m_list)
        m_list->deleteLater();
    m_list = new FileListView(m_service->isShowingRecents(), handlers, this);
    const QPointer<BrowserPaneState> pane(m_pane);
    connect(m_list, &FileListView::selectionChanged, m_pane, [pane](const QSet<QString> &ids) {
        if (pane)
            pane->setLocalSelection(ids);
    });
    m_list->setZoomLevel(m_zoom->value());
    m_list->setOpenFolderOnSingleClick(m_openFolderOnSingleClick);
    m_list->setShowDetailsPanel(m_showDetailsPanel);
    layout()->addWidget(m_list);
    // A new list's tables take the emphasis of the pane they joined.
    for (DropHighlightTableView *table : m_list->findChildren<DropHighlightTableView *>())
        table->setPaneEmphasized(PaneEmphasis::isEmphasized(table));
    showListing();
}

void LocalFileListHost::showListing()
{
    if (!m_list)
        return;
    const std::optional<QString> folder
        = m_service->isShowingRecents() ? std::nullopt : std::optional<QString>(m_service->currentPath());
    // A selection belongs to the folder it was made in.
    if (folder != m_list->currentFolder())
        m_list->setSelection({});
    m_list->setListing(m_service->items(), folder);
    // Sizes measured before may be out of date after any reload.
    raiseSizeReloadToken();
}

void LocalFileListHost::setOpenFolderOnSingleClick(bool on)
{
    m_openFolderOnSingleClick = on;
    if (m_list)
        m_list->setOpenFolderOnSingleClick(on);
}

void LocalFileListHost::setOpenInOtherPane(std::optional<OpenInOtherPaneAction> action)
{
    // The list takes its menu items when it is made: a new one carries the change.
    m_openInOtherPane = std::move(action);
    rebuildList();
}

void LocalFileListHost::raiseSizeReloadToken()
{
    if (m_list)
        m_list->setSizeReloadToken(++m_sizeReloadToken);
}

void LocalFileListHost::setShowDetailsPanel(bool show)
{
    m_showDetailsPanel = show;
    if (m_list)
        m_list->setShowDetailsPanel(show);
}
