#pragma once

#include "models/FolderTreeItem.h"

#include <QCoroTask>
#include <QObject>
#include <QPointer>

#include <memory>

class BrowserPaneState;
class FileBrowserPane;
class FolderTreeService;
class FolderTreeView;
class PaneSettings;
class ResizableSidebar;
class QWidget;

// The folder-tree sidebar of a pane: builds the tree and favourites of the
// side the pane shows (the local volumes or the attached server), places the
// sidebar beside that side's content in the pane's content slot, keeps the
// tree on the pane's folder, and runs the rows' commands (show a folder,
// New Folder, Eject). A remote pane's sidebar is built as remote: its "/"
// and its folders are the server's, whatever local place their paths name.
class PaneFolderTree : public QObject
{
    Q_OBJECT
public:
    // The slot holds the local and the remote content; the sidebar takes one of them in when shown.
    PaneFolderTree(FileBrowserPane &pane, PaneSettings &settings, QWidget *slot, QWidget *localContent,
                   QWidget *remoteContent);

    FolderTreeView *view() const { return m_view; }
    QWidget *shownContent() const { return m_shownContent; }

    // Builds a new tree and favourites for the side shown when the setting is
    // on (drops the tree when it is off), then opens the tree down to the pane's folder.
    QCoro::Task<> setUp();
    void startSetUp();
    // Builds the tree of the side the pane shows now when the setting is on
    // and the state holds none of that side: every way into a side brings its tree.
    void ensureTreeOfShownSide();
    // Whether the state's tree is the remote side's (true) or the local side's (false).
    bool holdsTreeOf(bool remote) const;
    // Shows the side's content, with the sidebar when the setting is on and
    // the state holds a tree of that side (a remote one only beside the browser).
    void arrange(bool remote, bool remoteBrowserShown);
    // Selects the pane's folder (or Recents) in the tree.
    void follow();
    // The commands of the rows.
    void navigateRemote(const QString &path);
    void beginNewFolder(const FolderTreeItemPtr &item);
    void beginEject(const FolderTreeItemPtr &item);
    // The remote browser renamed a folder, or changed the folders under one.
    void remoteFolderRenamed(const QString &oldPath, const QString &newPath);
    void reloadChildren(const QString &path);

private:
    QCoro::Task<> setUpRemote();
    void placeInSlot(QWidget *content);
    void dropSidebar();
    void start(QCoro::Task<> task, const QString &description);

    FileBrowserPane &m_pane;
    PaneSettings &m_settings;
    QPointer<BrowserPaneState> m_state;
    QWidget *m_slot;
    QWidget *m_local;
    QWidget *m_remote;
    QWidget *m_shownContent;
    // The tree built for the remote side; the state's tree is the local one otherwise.
    std::weak_ptr<FolderTreeService> m_remoteTree;
    ResizableSidebar *m_sidebar = nullptr;
    FolderTreeView *m_view = nullptr;
};
