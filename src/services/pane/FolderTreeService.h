#pragma once

#include "models/FolderInfo.h"
#include "models/FolderTreeItem.h"
#include "models/FolderTreeProvider.h"

#include <QCoroTask>
#include <QHash>
#include <QList>
#include <QObject>
#include <QSet>
#include <QString>
#include <QStringList>

#include <memory>
#include <optional>

// The lazily loaded folder tree of one pane's sidebar: its top-level
// folders, which folders are open, the selected folder and a bounded cache
// of loaded child lists. It learns about folders only through its provider
// and never touches a file system itself. GUI thread only.
//
// Observers hear of rootItems, expandedPaths and selectedPath only when the
// value really changes (node lists compare by their ids in order).
//
// An answer of the provider that arrives after its folder was collapsed, or
// after the node left the tree (the roots were loaded again), is dropped: a
// slow or dead mount never fills a folder the user has closed meanwhile.
class FolderTreeService : public QObject
{
    Q_OBJECT
public:
    static constexpr int maxLoadedChildren = 500;

    explicit FolderTreeService(std::shared_ptr<FolderTreeProvider> provider, QObject *parent = nullptr);
    ~FolderTreeService() override;

    FolderTreeProvider &provider() const { return *m_provider; }

    const QList<FolderTreeItemPtr> &rootItems() const { return m_rootItems; }
    const QSet<QString> &expandedPaths() const { return m_expandedPaths; }
    const std::optional<QString> &selectedPath() const { return m_selectedPath; }
    // Written by the views only.
    void setSelectedPath(const std::optional<QString> &path);

    // The cache of child lists by parent id, and its keys in the order first stored.
    const QHash<QString, QList<FolderTreeItemPtr>> &loadedChildren() const { return m_loadedChildren; }
    const QStringList &loadedOrder() const { return m_loadedOrder; }

    // Replaces the roots with the provider's; the open folders, the selection
    // and the cache stay, and an open root shows its folders again.
    QCoro::Task<> loadRoots();
    // Opens a folder and loads its children in a task nobody awaits; a folder
    // already open is left alone.
    void expand(const FolderTreeItemPtr &item);
    // Closes a folder; its children and the cache stay.
    void collapse(const FolderTreeItemPtr &item);
    // Gives the node its children, from the cache or the provider; a folder
    // that cannot be listed becomes a leaf (and is logged).
    QCoro::Task<> loadChildren(FolderTreeItemPtr item);
    // Opens every folder from its root down to path, loading what is needed
    // in parallel, and closes every other folder open when it began (one
    // opened meanwhile stays open). A reveal overtaken by a later one changes
    // nothing when its answers arrive.
    QCoro::Task<> reveal(QString path);
    // Lists every visible open folder again and merges the answers in.
    QCoro::Task<> refreshExpanded();
    // Lists a loaded folder again; folders that vanished are forgotten,
    // folders that appeared and were open before are loaded. A folder not in
    // the tree, or not loaded, only loses its cache entry. Never fails.
    virtual QCoro::Task<> reloadChildren(QString path);
    // Before the reload of the parent of a renamed folder: keeps the folder open under its new name.
    void keepExpandedAfterRename(const QString &oldPath, const QString &newPath);

    // Nodes for the folders, reusing parent's nodes of the same paths (with
    // what is loaded below them). The parent is not changed.
    QList<FolderTreeItemPtr> mergeChildren(const QList<FolderInfo> &folders, const FolderTreeItemPtr &parent) const;
    // Gives the node its children and caches them, evicting the oldest lists beyond the limit.
    void storeChildren(const QList<FolderTreeItemPtr> &children, const FolderTreeItemPtr &item);

    // The first node with that id, depth first from the roots, through every loaded folder.
    FolderTreeItemPtr findItem(const QString &path) const;
    // The visible order: each node, then the children of the open ones.
    QList<FolderTreeItemPtr> flattenVisible(const QList<FolderTreeItemPtr> &items) const;
    // The node whose children hold the item; none for a root or a node not in the tree.
    FolderTreeItemPtr parentItem(const FolderTreeItemPtr &item) const;

    // The folders of the walk from a root down to a path, root first.
    QStringList ancestorChain(const QString &rootPath, const QString &path) const;

Q_SIGNALS:
    void rootItemsChanged();
    void expandedPathsChanged();
    void selectedPathChanged();

private:
    // Loads the node's children in a task nobody awaits.
    void startLoading(const FolderTreeItemPtr &item);
    FolderTreeItemPtr rootContaining(const QString &path) const;
    QCoro::Task<QHash<QString, QList<FolderInfo>>> loadChildrenConcurrently(QStringList paths);
    // Closes the open folders of `closable` that don't lead to path.
    void collapseOutside(const QString &path, const QSet<QString> &closable);
    void setExpandedPaths(QSet<QString> paths);
    void invalidateCachedChildren(const QString &path);
    void removeCachedChildren(const QSet<QString> &removedPaths);
    QList<FolderTreeItemPtr> buildNodes(const QList<FolderInfo> &folders) const;
    // Whether this very node object is reachable from the roots.
    bool isInTree(const FolderTreeItemPtr &item) const;

    std::shared_ptr<FolderTreeProvider> m_provider;
    QList<FolderTreeItemPtr> m_rootItems;
    QSet<QString> m_expandedPaths;
    std::optional<QString> m_selectedPath;
    QHash<QString, QList<FolderTreeItemPtr>> m_loadedChildren;
    QStringList m_loadedOrder;
    quint64 m_revealGeneration = 0;
};
