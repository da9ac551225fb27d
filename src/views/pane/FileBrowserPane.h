#pragma once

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
    void setConnections(RemoteConnectionCoordinator *connections) { m_connections = connections; }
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
    // Where folder search looks; tests keep it inside their own folders.
    void setFolderSearchOptions(FolderNameIndex::Options options) { m_searchOptions = std::move(options); }

    static constexpr int folderSearchLimit = 10;
    static constexpr int minimumWidth = 300;

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    QString settingKey(const char *name) const;
    void toggleSetting(const char *name);
    void scheduleBarUpdate();
    void updateBar();
    void updateEmphasis();
    void go(QCoro::Task<> task, const QString &description);
    void showFolder(const QString &path);
    void showRecents();
    void updateContent();
    void followFolderInTree();

    QPointer<BrowserPaneState> m_state;
    QPointer<RemoteConnectionCoordinator> m_connections;
    PaneActions *m_actions;
    ZoomLevel *m_zoom;
    PathCompleter *m_completer;
    BreadcrumbBar *m_bar;
    LocalFileListHost *m_local;
    QWidget *m_contentSlot;
    ResizableSidebar *m_sidebar = nullptr;
    FolderTreeView *m_tree = nullptr;
    StatusBar *m_status;
    bool m_isActive = true;
    bool m_barUpdateScheduled = false;
    std::function<void()> m_onActivate;
    // Raised by every navigation the pane starts, so a typed path whose
    // check ends after the user moved on does not pull the pane back.
    quint64 m_navigationTicket = 0;
    FolderNameIndex::Options m_searchOptions;
};
