#include "views/pane/PaneFolderTree.h"

#include "platform/AlertPresenter.h"
#include "platform/AppError.h"
#include "platform/AppLogger.h"
#include "platform/DetachedTask.h"
#include "platform/NativePath.h"
#include "platform/PathText.h"
#include "platform/UserDefaults.h"
#include "services/local/LocalFileService.h"
#include "services/local/LocalFolderTreeProvider.h"
#include "services/pane/BrowserPaneState.h"
#include "services/pane/FavoritesStore.h"
#include "services/pane/FolderTreeService.h"
#include "services/pane/PaneSettings.h"
#include "services/pane/VolumeEjectCommand.h"
#include "services/remote/RemoteBackend.h"
#include "services/remote/RemoteFileService.h"
#include "services/remote/RemoteFolderTreeProvider.h"
#include "views/pane/FileBrowserPane.h"
#include "views/pane/PaneActions.h"
#include "views/pane/RemoteContentHost.h"
#include "views/pane/StatusBar.h"
#include "views/remote/RemoteContentView.h"
#include "views/remote/RemoteFileBrowserView.h"
#include "views/remote/RemoteFileTableView.h"
#include "views/sidebar/FolderTreeView.h"
#include "views/widgets/SidePanelCard.h"
#include "views/widgets/SidePanelSplitView.h"
#include "views/widgets/TabRegions.h"
#include "views/widgets/ZoomLevel.h"
#include "views/window/LocalFileListHost.h"

#include <QCoroFuture>
#include <QDir>
#include <QLayout>
#include <QPushButton>
#include <QtConcurrent>

#include <cerrno>
#include <cstring>
#include <sys/stat.h>

PaneFolderTree::PaneFolderTree(FileBrowserPane &pane, PaneSettings &settings, QWidget *slot, QWidget *localContent,
                               QWidget *remoteContent)
    : QObject(&pane)
    , m_pane(pane)
    , m_settings(settings)
    , m_state(pane.state())
    , m_slot(slot)
    , m_local(localContent)
    , m_remote(remoteContent)
    , m_shownContent(localContent)
{
    // The tree, the list and the status bar's connection button are one stop of the
    // window's Tab chain, so the other pane's list stays as few presses away as in a
    // pane without them; F6 goes between them, and Return in the tree goes on into the list.
    const QPointer<PaneFolderTree> self(this);
    const QPointer<StatusBar> status(pane.statusBar());
    const QPointer<RemoteContentHost> remote = qobject_cast<RemoteContentHost *>(remoteContent);
    const QPointer<LocalFileListHost> local = qobject_cast<LocalFileListHost *>(localContent);
    const auto button = [status](QPushButton *(StatusBar::*part)() const) -> TabRegions::Region {
        return {[status, part]() -> QWidget * { return status ? (status->*part)() : nullptr; },
                [status, part] {
                    if (status)
                        (status->*part)()->setFocus(Qt::TabFocusReason);
                }};
    };
    const QList<TabRegions::Region> regions{
        {[self]() -> QWidget * { return self && self->m_sidebar ? self->m_sidebar->panelCard() : nullptr; },
         [self] {
             if (self && self->m_view)
                 self->m_view->setFocus(Qt::ShortcutFocusReason);
         }},
        // F6 takes the keys to whatever stands in the list's place, an unreadable folder's page too.
        {[local]() -> QWidget * { return local; },
         [local] {
             if (local)
                 local->takeFocus(LocalFileListHost::KeysBeside::come);
         }},
        {[remote]() -> QWidget * { return remote; },
         [remote] {
             if (remote)
                 remote->takeFocus();
         }},
        button(&StatusBar::disconnectButton),
        button(&StatusBar::connectionsButton),
    };
    new TabRegions(&pane, regions, 1);
}

void PaneFolderTree::start(QCoro::Task<> task, const QString &description)
{
    startDetached(std::move(task), description, {QString(), m_pane.window()});
}

void PaneFolderTree::startSetUp()
{
    start(setUp(), QStringLiteral("Building the folder tree failed"));
}

QCoro::Task<> PaneFolderTree::setUp()
{
    if (!m_state)
        co_return;
    if (!m_settings.showsFolderTree()) {
        m_state->setFolderTreeService(nullptr);
        co_return;
    }
    if (m_state->browseMode() == BrowseMode::remote) {
        co_await setUpRemote();
        co_return;
    }
    QPointer<BrowserPaneState> state(m_state);
    const bool hidden = state->localFileService().showHiddenFiles();
    auto tree = std::make_shared<FolderTreeService>(std::make_shared<LocalFolderTreeProvider>(hidden));
    state->setFolderTreeService(tree);
    std::shared_ptr<FavoritesStore> favorites = FavoritesStore::shared(QString::fromLatin1(FavoritesStore::localKey));
    favorites->load();
    state->setFavoritesStore(favorites);
    QCoro::Task<> roots = tree->loadRoots();
    co_await std::move(roots);
    // Recents keeps the folder it was opened from: the tree opens down to it all the same.
    if (!state)
        co_return;
    QCoro::Task<> revealing = tree->reveal(state->localFileService().currentPath());
    co_await std::move(revealing);
}

// The folders of the attached connection, with that connection's favourites.
QCoro::Task<> PaneFolderTree::setUpRemote()
{
    const std::shared_ptr<RemoteBackend> backend = m_state->currentBackend();
    if (!backend)
        co_return;
    QPointer<BrowserPaneState> state(m_state);
    const bool hidden = state->localFileService().showHiddenFiles();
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
    QCoro::Task<> revealing = tree->reveal(state->remoteFileService()->currentPath());
    co_await std::move(revealing);
}

void PaneFolderTree::placeInSlot(QWidget *content)
{
    if (content->parent() == m_slot)
        return;
    content->setParent(m_slot);
    m_slot->layout()->addWidget(content);
}

// The content areas outlive every sidebar: they move back once the split has left the slot,
// at once rather than whenever its deletion runs. The split goes first: squeezed beside the
// content, or left without it, it would resize its panel and store that width as the user's.
void PaneFolderTree::dropSidebar()
{
    m_slot->layout()->removeWidget(m_sidebar);
    m_sidebar->hide();
    placeInSlot(m_local);
    placeInSlot(m_remote);
    m_sidebar->deleteLater();
    m_sidebar = nullptr;
    m_view = nullptr;
}

bool PaneFolderTree::holdsTreeOf(bool remote) const
{
    const std::shared_ptr<FolderTreeService> treeService = m_state ? m_state->folderTreeService() : nullptr;
    return treeService && (treeService == m_remoteTree.lock()) == remote;
}

void PaneFolderTree::ensureTreeOfShownSide()
{
    if (!m_state || !m_settings.showsFolderTree())
        return;
    const bool remote = m_state->browseMode() == BrowseMode::remote;
    if (holdsTreeOf(remote))
        return;
    // A remote tree is the attached connection's, shown beside its browser; the picker has none.
    const std::shared_ptr<RemoteBackend> backend = m_state->currentBackend();
    if (remote && (m_state->showConnectionPicker() || !backend || !backend->isConnected()))
        return;
    startSetUp();
}

void PaneFolderTree::arrange(bool remote, bool remoteBrowserShown)
{
    if (!m_state)
        return;
    QWidget *content = remote ? m_remote : m_local;
    const std::shared_ptr<FolderTreeService> treeService = m_state->folderTreeService();
    // Each side shows only a tree of its own; a remote tree only beside the browser.
    const bool treeFits = holdsTreeOf(remote);
    const bool wanted = m_settings.showsFolderTree() && treeFits && m_state->favoritesStore()
        && (!remote || remoteBrowserShown);
    const bool sameTree = m_view && &m_view->treeService() == treeService.get()
        && &m_view->favoritesStore() == m_state->favoritesStore().get();
    if (content == m_shownContent && wanted == bool(m_sidebar) && (!wanted || sameTree))
        return;
    if (m_sidebar)
        dropSidebar();
    m_shownContent = content;
    m_local->setVisible(!remote);
    m_remote->setVisible(remote);
    if (!wanted)
        return;
    FolderTreeView::Actions actions;
    actions.createFolder = [this](const FolderTreeItemPtr &item) { beginNewFolder(item); };
    actions.showContent = [this] { m_pane.focusContent(); };
    if (remote) {
        actions.navigate = [this](const QString &path) { navigateRemote(path); };
    } else {
        actions.navigate = [this](const QString &path) {
            if (m_state)
                m_state->clearSelections();
            m_pane.showFolder(path);
        };
        actions.showRecents = [this] { m_pane.showRecents(); };
        actions.eject = [this](const FolderTreeItemPtr &item) { beginEject(item); };
    }
    m_view = new FolderTreeView(treeService, m_state->favoritesStore(), actions, remote);
    m_sidebar = new ResizableSidebar(ValueBinding::userDefault(UserDefaults::standard(), m_settings.folderTreeWidthKey(),
                                                               PaneSettings::defaultFolderTreeWidth),
                                     m_view, content);
    // The tree keeps the width the user gave it while the list beside it keeps a readable
    // name (a list narrower than its columns scrolls sideways, and a details panel in it gives
    // way first); only then does the tree give way, down to its least width, and then fold away.
    if (const QPointer<LocalFileListHost> host = qobject_cast<LocalFileListHost *>(content)) {
        const auto least = [host] { return host && host->list() ? host->list()->leastWidth() : 0; };
        m_sidebar->setContentNeeds(least, least);
    } else if (const QPointer<RemoteContentHost> host = qobject_cast<RemoteContentHost *>(content)) {
        // The same rule beside a remote list, whose browser is made anew for each connection.
        const auto least = [host] {
            FileTableBase *table = host && host->browser() ? host->browser()->table() : nullptr;
            return table ? table->nameReadableWidth() : 0;
        };
        m_sidebar->setContentNeeds(least, least);
        // A zoom changes what the list needs; the list takes it first.
        if (ZoomLevel *zoom = m_pane.zoom())
            connect(zoom, &ZoomLevel::changed, m_sidebar, &SidePanelSplitView::relayout, Qt::QueuedConnection);
    }
    m_slot->layout()->addWidget(m_sidebar);
    content->show();
    follow();
}

void PaneFolderTree::follow()
{
    if (!m_view || !m_state)
        return;
    if (m_state->browseMode() == BrowseMode::remote) {
        if (const std::shared_ptr<RemoteFileService> service = m_state->remoteFileService())
            m_view->setCurrentPath(service->currentPath());
        return;
    }
    const LocalFileService &local = m_state->localFileService();
    m_view->setShowingRecents(local.isShowingRecents());
    m_view->setCurrentPath(local.currentPath());
}

void PaneFolderTree::navigateRemote(const QString &path)
{
    if (!m_state)
        return;
    const std::shared_ptr<RemoteFileService> service = m_state->remoteFileService();
    if (!service)
        return;
    m_state->clearSelections();
    start(
        [](std::shared_ptr<RemoteFileService> target, QString folder) -> QCoro::Task<> {
            const QString previous = target->currentPath();
            QCoro::Task<bool> loading = target->loadDirectory(folder);
            if (co_await std::move(loading))
                target->recordHistory(previous);
        }(service, path),
        QStringLiteral("Opening a remote folder failed"));
}

void PaneFolderTree::beginNewFolder(const FolderTreeItemPtr &item)
{
    if (item && m_pane.actions())
        m_pane.actions()->newFolderIn(item->path(), PaneActions::Asker::sidebar);
}

void PaneFolderTree::beginEject(const FolderTreeItemPtr &item)
{
    if (!item || !m_state)
        return;
    auto ejecting = [](QString name, QString mountPoint, QPointer<BrowserPaneState> state,
                       QPointer<QObject> window) -> QCoro::Task<> {
        QCoro::Task<bool> eject = ejectVolume(name, mountPoint, state, window);
        co_await std::move(eject);
    };
    start(ejecting(item->name(), item->path(), m_state, m_pane.window()), QStringLiteral("Eject failed"));
}

void PaneFolderTree::remoteFolderRenamed(const QString &oldPath, const QString &newPath)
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
    start(tree->reloadChildren(parent), QStringLiteral("Refreshing the folder tree failed"));
}

void PaneFolderTree::reloadChildren(const QString &path)
{
    if (!m_state)
        return;
    if (const std::shared_ptr<FolderTreeService> tree = m_state->folderTreeService())
        start(tree->reloadChildren(path), QStringLiteral("Refreshing the folder tree failed"));
}
