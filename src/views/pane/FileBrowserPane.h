#pragma once

#include "models/SavedRemoteConnection.h"
#include "platform/FolderNameIndex.h"
#include "services/pane/BrowserPaneState.h"
#include "services/remote/RemoteConnectionCoordinator.h"

#include <QCoroTask>
#include <QPointer>
#include <QStringList>
#include <QWidget>

#include <functional>
#include <optional>

class BreadcrumbBar;
#include "models/ModelContext.h"
class PaneConnector;
class PaneSettings;
class RemoteBackend;
class QStackedWidget;
#include "views/remote/RemoteContentView.h"
#include "views/remote/RemoteFileBrowserView.h"
class FolderTreeItem;
class FolderTreeView;
class ResizableSidebar;
class LocalFileListHost;
class LocalFileService;
class PaneActions;
class PathCompleter;
class QVBoxLayout;
class StatusBar;
class ZoomLevel;

// One browser pane: the path bar over the pane's content over its status
// bar. It coordinates its children over the pane's state and holds the
// per-pane settings (folder tree and details shown, their widths); the
// children do the work. The local content is the pane's list area with the
// folder-tree sidebar beside it once the pane has a tree; the details panel
// lives inside the list. Remote content is one more kind of content here.
class FileBrowserPane : public QWidget
{
    Q_OBJECT
public:
    // Takes ownership of a state that has no parent.
    explicit FileBrowserPane(BrowserPaneState *state, QWidget *parent = nullptr);
    ~FileBrowserPane() override;

    BrowserPaneState *state() const { return m_state; }
    // The window's connections, through which the pane's remote side connects.
    RemoteConnectionCoordinator *connections() const { return m_connections; }
    void setConnections(RemoteConnectionCoordinator *connections);
    // The store the pane's saved connections come from: the picker lists
    // them and a connect request names one of them.
    ModelContext *modelContext() const { return m_context; }
    void setModelContext(ModelContext *context);
    // Connects, attaches and detaches the pane's remote side.
    PaneConnector *connector() const { return m_connector; }
    // The remote side's parts while they exist: the picker page and the browser of the attached service.
    RemoteContentView *connectionPicker() const { return m_picker; }
    RemoteFileBrowserView *remoteBrowser() const { return m_browser; }
    // Whichever of the local list area and the remote side the pane shows.
    QWidget *shownContent() const;
    LocalFileService &localFileService() const;
    PaneActions *actions() const { return m_actions; }
    ZoomLevel *zoom() const { return m_zoom; }
    BreadcrumbBar *pathBar() const { return m_bar; }
    LocalFileListHost *localContent() const { return m_local; }
    StatusBar *statusBar() const { return m_status; }
    // The sidebar while it is shown.
    FolderTreeView *folderTree() const { return m_tree; }

    // The active pane of its window (the one keys act on); its emphasis also
    // needs the window to be active.
    bool isActive() const { return m_isActive; }
    void setActive(bool active);
    bool isEmphasized() const;
    // Called on every press in the pane.
    void setOnActivate(std::function<void()> onActivate) { m_onActivate = std::move(onActivate); }
    // The window's "open folders with a single click" for both sides of the
    // pane, the remote browser of a later connection included.
    void setOpenFolderOnSingleClick(bool on);

    bool showsFolderTree() const;
    bool showsDetailsPanel() const;

    // The pane's operations behind its path bar.
    QCoro::Task<bool> navigateToTypedPath(QString text);
    QCoro::Task<std::optional<QString>> completeTypedPath(QString text);
    QCoro::Task<QStringList> findFolders(QString query);
    void refresh();
    // Builds a new folder tree and favourites for the sidebar when it is
    // shown (and drops the tree when it is not), then opens the tree down to
    // the pane's folder.
    QCoro::Task<> setUpFolderTree();
    // New Folder and Eject of a sidebar row.
    void beginNewFolder(const std::shared_ptr<FolderTreeItem> &item);
    void beginEject(const std::shared_ptr<FolderTreeItem> &item);

    // The remote side.
    void switchToLocal();
    void switchToRemote();
    void showConnections();
    void disconnectBackend();
    // Lists a folder chosen in the remote tree.
    void navigateRemoteTree(const QString &path);
    // The remote browser renamed a folder, or changed the folders under one.
    void remoteFolderRenamed(const QString &oldPath, const QString &newPath);
    void reloadTreeChildren(const QString &path);
    // Where folder search looks; tests keep it inside their own folders.
    void setFolderSearchOptions(FolderNameIndex::Options options) { m_searchOptions = std::move(options); }

    static constexpr int folderSearchLimit = 10;
    static constexpr int minimumWidth = 300;

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    bool offersFolderTreeToggle() const;
    bool offersDetailsToggle() const;
    // Typed paths and their completion: always locally, remotely only where the backend resolves them.
    bool offersTypedPaths() const;
    // The attached backend unless the picker is shown.
    std::shared_ptr<RemoteBackend> visibleBackend() const;
    void toggleFolderTree();
    void toggleDetailsPanel();
    void folderTreeVisibilityChanged(bool shown);
    void scheduleBarUpdate();
    void updateBar();
    void updateEmphasis();
    void go(QCoro::Task<> task, const QString &description);
    void showFolder(const QString &path);
    void showRecents();
    void updateContent();
    void followFolderInTree();
    void updateRemoteContent();
    void updateStatus();
    void placeInSlot(QWidget *content);
    void openRemoteConnection(const SavedRemoteConnection &connection);
    void rebuildPicker();
    void servePendingConnection();
    QCoro::Task<> setUpRemoteTree();
    void beginRemoteNewFolder(const std::shared_ptr<FolderTreeItem> &item);
    bool isRemote() const;
    bool takesRemoteDrop(QObject *watched, QEvent *event);

    QPointer<BrowserPaneState> m_state;
    QPointer<RemoteConnectionCoordinator> m_connections;
    PaneActions *m_actions;
    ZoomLevel *m_zoom;
    PathCompleter *m_completer;
    BreadcrumbBar *m_bar;
    LocalFileListHost *m_local;
    PaneConnector *m_connector;
    PaneSettings *m_settings;
    QPointer<ModelContext> m_context;
    QStackedWidget *m_remote;
    QWidget *m_shownContent = nullptr;
    QPointer<RemoteContentView> m_picker;
    QPointer<QWidget> m_noPicker;
    QPointer<RemoteFileBrowserView> m_browser;
    // The tree built for the remote side; the state's tree is the local one otherwise.
    std::weak_ptr<FolderTreeService> m_remoteTree;
    QWidget *m_contentSlot;
    ResizableSidebar *m_sidebar = nullptr;
    FolderTreeView *m_tree = nullptr;
    StatusBar *m_status;
    bool m_isActive = true;
    bool m_openFolderOnSingleClick = false;
    bool m_barUpdateScheduled = false;
    std::function<void()> m_onActivate;
    // Raised by every navigation the pane starts, so a typed path whose
    // check ends after the user moved on does not pull the pane back.
    quint64 m_navigationTicket = 0;
    FolderNameIndex::Options m_searchOptions;
};
