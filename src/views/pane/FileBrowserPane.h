#pragma once

#include "models/FolderTreeItem.h"
#include "models/ModelContext.h"
#include "models/SavedRemoteConnection.h"
#include "platform/FolderNameIndex.h"
#include "services/pane/BrowserPaneState.h"
#include "services/remote/RemoteConnectionCoordinator.h"

#include <QCoroTask>
#include <QPointer>
#include <QStringList>
#include <QWidget>

#include <functional>
#include <memory>
#include <optional>

class BreadcrumbBar;
class FolderTreeView;
class LocalFileListHost;
class LocalFileService;
class PaneActions;
class PaneConnector;
class PaneFolderTree;
class PanePathBar;
class PaneSettings;
class RemoteBackend;
class RemoteContentHost;
class RemoteContentView;
class RemoteFileBrowserView;
class StatusBar;
class ZoomLevel;

// One browser pane: the path bar over the pane's content over its status
// bar. It holds the pane's state, settings and commands, and decides which
// side shows and what each control offers; its parts do the work: the path
// bar's wiring, the local list area, the remote content and the folder-tree
// sidebar beside whichever side is shown.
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
    RemoteContentView *connectionPicker() const;
    RemoteFileBrowserView *remoteBrowser() const;
    // Whichever of the local list area and the remote side the pane shows.
    QWidget *shownContent() const;
    LocalFileService &localFileService() const;
    PaneActions *actions() const { return m_actions; }
    ZoomLevel *zoom() const { return m_zoom; }
    BreadcrumbBar *pathBar() const;
    LocalFileListHost *localContent() const { return m_local; }
    StatusBar *statusBar() const { return m_status; }
    // The sidebar while it is shown.
    FolderTreeView *folderTree() const;

    // The active pane of its window (the one keys act on); its emphasis also
    // needs the window to be active.
    bool isActive() const { return m_isActive; }
    void setActive(bool active);
    bool isEmphasized() const;
    // Called on every press in the pane and whenever the keys enter it from outside.
    void setOnActivate(std::function<void()> onActivate) { m_onActivate = std::move(onActivate); }
    // The window's "open folders with a single click" for both sides of the
    // pane, the remote browser of a later connection included.
    void setOpenFolderOnSingleClick(bool on);
    // Gives the keyboard to the side shown: the local list (or the page in
    // its place), the remote browser, or the picker's first row.
    void focusContent();

    bool isRemote() const;
    // The per-pane settings, followed while the pane lives whoever writes them.
    bool showsFolderTree() const;
    bool showsDetailsPanel() const;
    // What the path bar offers: the tree toggle except over the picker, the
    // details toggle locally only, typed paths locally and where the remote
    // backend resolves them.
    bool offersFolderTreeToggle() const;
    bool offersDetailsToggle() const;
    bool offersTypedPaths() const;
    // The attached backend unless the picker is shown.
    std::shared_ptr<RemoteBackend> visibleBackend() const;
    void toggleFolderTree();
    void toggleDetailsPanel();

    // The pane's operations behind its path bar.
    QCoro::Task<bool> navigateToTypedPath(QString text);
    QCoro::Task<std::optional<QString>> completeTypedPath(QString text);
    QCoro::Task<QStringList> findFolders(QString query);
    void refresh();
    // Shows a local folder, or Recents, as a new step of the local history.
    void showFolder(const QString &path);
    void showRecents();
    // Runs a navigation the pane started; a later one wins over a typed path still being checked.
    void go(QCoro::Task<> task, const QString &description);
    quint64 beginNavigation() { return ++m_navigationTicket; }
    bool isLatestNavigation(quint64 ticket) const { return ticket == m_navigationTicket; }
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
    void setFolderSearchOptions(FolderNameIndex::Options options);

    static constexpr int folderSearchLimit = 10;
    // Room for the path bar with every button given way into its "•••"
    // beside a readable part of the folder's name, and for the status bar:
    // two panes side by side fit a window 400 wide (a screen 800 pixels
    // wide at scale 2), where the sidebar and the details panel fold away.
    static constexpr int minimumWidth = 190;

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;
    bool focusNextPrevChild(bool next) override;

private:
    void scheduleBarUpdate();
    void updateEmphasis();
    void updateContent();
    void updateStatus();
    void folderTreeVisibilityChanged(bool shown);
    void servePendingConnection();
    bool takesRemoteDrop(QObject *watched, QEvent *event);
    bool contains(const QWidget *widget) const;
    // A focus event of the keys going to a popup or another window, or coming back from it.
    static bool isReturningFocus(const QEvent *event);

    QPointer<BrowserPaneState> m_state;
    QPointer<RemoteConnectionCoordinator> m_connections;
    QPointer<ModelContext> m_context;
    PaneActions *m_actions;
    ZoomLevel *m_zoom;
    PaneSettings *m_settings;
    PanePathBar *m_pathBar;
    LocalFileListHost *m_local;
    PaneConnector *m_connector;
    RemoteContentHost *m_remote = nullptr;
    QWidget *m_contentSlot;
    PaneFolderTree *m_folderTree = nullptr;
    StatusBar *m_status;
    bool m_isActive = true;
    std::function<void()> m_onActivate;
    // The keys last left a control of this pane: their next arrival moved inside it.
    bool m_keysLeftFromInside = false;
    // Raised by every navigation the pane starts, so a typed path whose
    // check ends after the user moved on does not pull the pane back.
    quint64 m_navigationTicket = 0;
};
