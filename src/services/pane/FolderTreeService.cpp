/*
 * Keeps a folder tree in step with an asynchronous provider: listings become nodes, and child
 * lists are cached under their parent's id. Opening a folder runs from expand through startLoading
 * to loadChildren, which answers from the cache or asks the provider, while reveal and
 * refreshExpanded fetch several folders at once through loadChildrenConcurrently. New lists go
 * through storeChildren, which fills node and cache together. The service may be destroyed during
 * a wait, so a coroutine that uses members afterwards first checks a QPointer to it. The set of
 * open ids and the nodes' expanded flags are separate records, so expand, collapse and reveal
 * update both.
 */
#include "services/pane/FolderTreeService.h"

#include "platform/AppError.h"
#include "platform/AppLogger.h"
#include "platform/DetachedTask.h"

#include <QPointer>

#include <functional>

namespace {

// Whether q is p or lies below it.
bool isAtOrUnder(const QString &q, const QString &p)
{
    // The slash test keeps siblings apart: for p "/a/b", "/a/b/c" has '/' at index 4 and matches,
    // "/a/bc" has 'c' there and doesn't. The size test must come first to keep at() in range.
    return q == p || (q.size() > p.size() && q.startsWith(p) && q.at(p.size()) == QLatin1Char('/'));
}

bool isAtOrUnderAny(const QString &q, const QSet<QString> &paths)
{
    for (const QString &p : paths) {
        if (isAtOrUnder(q, p))
            return true;
    }
    return false;
}

// A folder that isn't loaded gives the same empty set as one without subfolders, so reloadChildren
// can subtract the sets without telling the two apart.
QSet<QString> childPaths(const FolderTreeChildren &children)
{
    QSet<QString> paths;
    if (children) {
        for (const FolderTreeItemPtr &child : *children)
            paths.insert(child->path());
    }
    return paths;
}

// Depth first, pre-order, through every loaded folder; stops when visit returns true.
bool walk(const QList<FolderTreeItemPtr> &items, const FolderTreeItemPtr &parent,
          const std::function<bool(const FolderTreeItemPtr &, const FolderTreeItemPtr &)> &visit)
{
    for (const FolderTreeItemPtr &item : items) {
        if (visit(item, parent))
            return true;
        // Children not loaded yet are skipped, and a hit further down is passed up so that the
        // outer loops stop too.
        if (item->children() && walk(*item->children(), item, visit))
            return true;
    }
    return false;
}

}

// Lists nothing: the tree is empty until loadRoots has run. The provider must not be null, as it
// is dereferenced without a check.
FolderTreeService::FolderTreeService(std::shared_ptr<FolderTreeProvider> provider, QObject *parent)
    : QObject(parent)
    , m_provider(std::move(provider))
{
}

FolderTreeService::~FolderTreeService() = default;

void FolderTreeService::setSelectedPath(const std::optional<QString> &path)
{
    if (m_selectedPath == path)
        return;
    m_selectedPath = path;
    Q_EMIT selectedPathChanged();
}

// Touches only the set, not the flags on the nodes. Callers change a copy and hand it in, so the
// comparison here sees both versions and an unchanged set is not announced.
void FolderTreeService::setExpandedPaths(QSet<QString> paths)
{
    if (m_expandedPaths == paths)
        return;
    m_expandedPaths = std::move(paths);
    Q_EMIT expandedPathsChanged();
}

QList<FolderTreeItemPtr> FolderTreeService::buildNodes(const QList<FolderInfo> &folders) const
{
    QList<FolderTreeItemPtr> nodes;
    nodes.reserve(folders.size());
    for (const FolderInfo &folder : folders)
        nodes.append(FolderTreeItem::create(folder));
    return nodes;
}

void FolderTreeService::storeChildren(const QList<FolderTreeItemPtr> &children, const FolderTreeItemPtr &item)
{
    item->setChildren(children);
    // A folder stored again keeps its first place in the order, so eviction goes by first storing
    // and not by last use.
    if (!m_loadedChildren.contains(item->id()))
        m_loadedOrder.append(item->id());
    m_loadedChildren.insert(item->id(), children);
    // With 500 lists cached, storing one for a new folder makes 501 and drops the list stored
    // first. The evicted folder's node still holds its children.
    while (m_loadedChildren.size() > maxLoadedChildren && !m_loadedOrder.isEmpty())
        m_loadedChildren.remove(m_loadedOrder.takeFirst());
}

QCoro::Task<> FolderTreeService::loadRoots()
{
    QPointer<FolderTreeService> self(this);
    // This copy keeps the provider alive for the whole call even if the service goes away
    // meanwhile.
    const std::shared_ptr<FolderTreeProvider> provider = m_provider;
    const QList<FolderInfo> roots = co_await provider->roots();
    if (!self)
        co_return;
    // Assigned only after the answer is in, so a provider that throws leaves the old roots
    // standing. It must also precede startLoading below, because loadChildren notes at its start
    // whether the node is in the tree.
    m_rootItems = buildNodes(roots);
    // An open root stays open with what it showed: the cached nodes, below
    // which an opening under way still lands (a second load of the roots may
    // overtake the first while the user walks the tree), or else its folders afresh.
    for (const FolderTreeItemPtr &root : std::as_const(m_rootItems)) {
        if (!m_expandedPaths.contains(root->id()))
            continue;
        root->setExpanded(true);
        if (const auto cached = m_loadedChildren.constFind(root->id()); cached != m_loadedChildren.cend())
            root->setChildren(*cached);
        else
            startLoading(root);
    }
    // Announced even when the ids are the same: the node objects are new, and
    // a view that kept the old ones would show what was loaded below them.
    Q_EMIT rootItemsChanged();
}

void FolderTreeService::expand(const FolderTreeItemPtr &item)
{
    if (m_expandedPaths.contains(item->id()))
        return;
    QSet<QString> paths = m_expandedPaths;
    paths.insert(item->id());
    // The id must be in the set before loading starts: loadChildren remembers whether the folder
    // was open, and only then can a later collapse discard the answer.
    setExpandedPaths(std::move(paths));
    item->setExpanded(true);
    startLoading(item);
}

void FolderTreeService::startLoading(const FolderTreeItemPtr &item)
{
    startDetached(loadChildren(item), QStringLiteral("Failed to load folder tree children for ") + item->path());
}

// Only this folder's id goes; open folders below it stay in the set and are visible again once it
// is reopened.
void FolderTreeService::collapse(const FolderTreeItemPtr &item)
{
    QSet<QString> paths = m_expandedPaths;
    paths.remove(item->id());
    setExpandedPaths(std::move(paths));
    item->setExpanded(false);
}

bool FolderTreeService::isInTree(const FolderTreeItemPtr &item) const
{
    return walk(m_rootItems, nullptr, [&](const FolderTreeItemPtr &node, const FolderTreeItemPtr &) {
        // Compares the node objects, not their ids: a root replaced by loadRoots no longer counts,
        // though its successor has the same id.
        return node == item;
    });
}

QCoro::Task<> FolderTreeService::loadChildren(FolderTreeItemPtr item)
{
    // The request under way checks the open state only when its answer arrives, so a folder closed
    // and reopened meanwhile is still filled by that one.
    if (item->isLoading())
        co_return;
    if (const auto cached = m_loadedChildren.constFind(item->id()); cached != m_loadedChildren.cend()) {
        item->setChildren(*cached);
        co_return;
    }
    QPointer<FolderTreeService> self(this);
    const std::shared_ptr<FolderTreeProvider> provider = m_provider;
    // Both states are noted because this may also be called for a closed folder or a node outside
    // the tree. Only a change from true to false during the wait discards the answer.
    const bool wasExpanded = m_expandedPaths.contains(item->id());
    const bool wasInTree = isInTree(item);
    // Bound apart: GCC 12 destroys a temporary of a co_await expression twice.
    const QString path = item->path();
    item->setLoading(true);
    std::optional<QList<FolderInfo>> folders;
    QString failure;
    try {
        folders = co_await provider->children(path);
    } catch (...) {
        // Only the text is kept here; it is logged after the checks below, so a failure for a
        // folder closed meanwhile is dropped like any late answer.
        failure = currentErrorText();
    }
    // Cleared before every return that follows: the node can outlive this service or its place in
    // the tree, and a flag left set would turn away each later load.
    item->setLoading(false);
    if (!self)
        co_return;
    // The user closed the folder, or the tree dropped the node, while the
    // provider was busy: the answer has nowhere to go.
    if ((wasExpanded && !m_expandedPaths.contains(item->id())) || (wasInTree && !isInTree(item)))
        co_return;
    if (folders) {
        // A folder loaded before (then collapsed, or its cache entry dropped) keeps the nodes it
        // holds: the sidebar shows those nodes, and new ones with the same ids would load
        // their own children where nothing shows them.
        storeChildren(mergeChildren(*folders, item), item);
    } else {
        LOG_ERROR_CAUSE(QStringLiteral("Failed to load folder tree children for ") + item->path(), failure);
        // Set directly and not through storeChildren, so the failure is not cached and a later
        // loadChildren can ask the provider again.
        item->setChildren(QList<FolderTreeItemPtr>());
    }
}

FolderTreeItemPtr FolderTreeService::rootContaining(const QString &path) const
{
    for (const FolderTreeItemPtr &root : m_rootItems) {
        if (m_provider->isAncestor(root->path(), path))
            return root;
    }
    // The first root stands in when none is an ancestor, so null means only that there are no
    // roots. reveal relies on this when it dereferences the result after its own check for empty
    // roots.
    return m_rootItems.isEmpty() ? nullptr : m_rootItems.first();
}

QStringList FolderTreeService::ancestorChain(const QString &rootPath, const QString &path) const
{
    // Only the number of parts is used, their text is not compared, so path is expected to lie
    // below rootPath. Root "/home/u" has 2 parts and "/home/u/docs/x" has 4: the loop adds the
    // folders for "docs" and "x", giving a chain of three. A path equal to the root gives the root
    // alone.
    const qsizetype rootParts = rootPath.split(QLatin1Char('/'), Qt::SkipEmptyParts).size();
    const QStringList parts = path.split(QLatin1Char('/'), Qt::SkipEmptyParts);
    QStringList chain{rootPath};
    QString current = rootPath;
    for (qsizetype i = rootParts; i < parts.size(); ++i) {
        current = m_provider->childPath(parts.at(i), current);
        chain.append(current);
    }
    return chain;
}

QCoro::Task<QHash<QString, QList<FolderInfo>>> FolderTreeService::loadChildrenConcurrently(QStringList paths)
{
    QHash<QString, QList<FolderInfo>> loaded;
    QStringList missing;
    for (const QString &path : paths) {
        // Cached folders are left out of the result too, so a caller that needs them has to look
        // in the cache itself.
        if (!m_loadedChildren.contains(path) && !missing.contains(path))
            missing.append(path);
    }
    if (missing.isEmpty())
        co_return loaded;
    // From the first wait on, only locals are used, which is why this coroutine needs no check
    // that the service still exists.
    const std::shared_ptr<FolderTreeProvider> provider = m_provider;
    // QCoro tasks run up to their first wait when created, so every listing
    // is under way before the first one is awaited.
    std::vector<QCoro::Task<QList<FolderInfo>>> running;
    running.reserve(size_t(missing.size()));
    for (const QString &path : missing)
        running.push_back(provider->children(path));
    for (size_t i = 0; i < running.size(); ++i) {
        try {
            // Awaited in the order of missing, so index i pairs each answer with its path. As all
            // were started above, the whole takes about as long as the slowest listing.
            QList<FolderInfo> folders = co_await std::move(running[i]);
            loaded.insert(missing.at(qsizetype(i)), std::move(folders));
        } catch (...) {
            // A folder that cannot be listed stays unloaded; the walk stops there.
        }
    }
    co_return loaded;
}

QCoro::Task<> FolderTreeService::reveal(QString path)
{
    if (m_rootItems.isEmpty())
        co_return;
    QPointer<FolderTreeService> self(this);
    // Taken before the wait: if one reveal gets 1 and a second gets 2, the first resumes, finds 2
    // and leaves the tree alone.
    const quint64 generation = ++m_revealGeneration;
    // Only these may close: a folder the user opened while the listings ran stays open.
    const QSet<QString> openBefore = m_expandedPaths;
    const QStringList chain = ancestorChain(rootContaining(path)->path(), path);
    const QHash<QString, QList<FolderInfo>> loaded = co_await loadChildrenConcurrently(chain);
    // A later reveal supersedes this one: its answers would undo the newer walk.
    if (!self || generation != m_revealGeneration)
        co_return;
    // Looked up again because loadRoots may have replaced the root nodes during the wait.
    FolderTreeItemPtr node = rootContaining(path);
    if (!node)
        co_return;
    // Copied after the wait, so folders opened or closed meanwhile are carried over.
    QSet<QString> expanded = m_expandedPaths;
    for (qsizetype position = 0; node; ++position) {
        // Nodes already in place are kept, then cached ones are preferred to new ones, since those
        // may have more loaded below them.
        if (!node->children()) {
            if (const auto cached = m_loadedChildren.constFind(node->id()); cached != m_loadedChildren.cend())
                node->setChildren(*cached);
            else if (const auto fetched = loaded.constFind(chain.at(position)); fetched != loaded.cend())
                storeChildren(buildNodes(*fetched), node);
        }
        expanded.insert(node->id());
        node->setExpanded(true);
        if (position == chain.size() - 1 || !node->children() || node->children()->isEmpty())
            break;
        FolderTreeItemPtr next;
        for (const FolderTreeItemPtr &child : *node->children()) {
            if (child->path() == chain.at(position + 1)) {
                next = child;
                break;
            }
        }
        // Without a matching child this is null and ends the loop: the folders reached so far stay
        // open.
        node = next;
    }
    setExpandedPaths(std::move(expanded));
    collapseOutside(path, openBefore);
}

void FolderTreeService::collapseOutside(const QString &path, const QSet<QString> &closable)
{
    QSet<QString> kept;
    for (const QString &id : std::as_const(m_expandedPaths)) {
        // With "/a" and "/b" open at the start and "/c" opened during the wait, revealing "/a/x"
        // closes only "/b".
        if (m_provider->isAncestor(id, path) || !closable.contains(id)) {
            kept.insert(id);
            continue;
        }
        // An open id may have no node at the moment, for example when its parent isn't loaded.
        if (const FolderTreeItemPtr node = findItem(id))
            node->setExpanded(false);
    }
    setExpandedPaths(std::move(kept));
}

QCoro::Task<> FolderTreeService::refreshExpanded()
{
    // Emptied first, because loadChildrenConcurrently skips cached folders and would otherwise not
    // list them again. The nodes keep their children, so the tree stays filled during the wait.
    m_loadedChildren.clear();
    m_loadedOrder.clear();
    QList<FolderTreeItemPtr> targets;
    QStringList paths;
    for (const FolderTreeItemPtr &node : flattenVisible(m_rootItems)) {
        if (m_expandedPaths.contains(node->id())) {
            targets.append(node);
            paths.append(node->path());
        }
    }
    QPointer<FolderTreeService> self(this);
    const QHash<QString, QList<FolderInfo>> loaded = co_await loadChildrenConcurrently(paths);
    if (!self)
        co_return;
    for (const FolderTreeItemPtr &target : std::as_const(targets)) {
        // A folder whose listing failed is absent here: it keeps its nodes but has lost its cache
        // entry.
        if (const auto fetched = loaded.constFind(target->path()); fetched != loaded.cend())
            storeChildren(mergeChildren(*fetched, target), target);
    }
}

QCoro::Task<> FolderTreeService::reloadChildren(QString path)
{
    const FolderTreeItemPtr node = findItem(path);
    if (!node || !node->children()) {
        invalidateCachedChildren(path);
        co_return;
    }
    // Taken before the wait, to be compared with what the node holds after the merge.
    const QSet<QString> before = childPaths(node->children());
    QPointer<FolderTreeService> self(this);
    const std::shared_ptr<FolderTreeProvider> provider = m_provider;
    const QString nodePath = node->path();
    std::optional<QList<FolderInfo>> folders;
    try {
        folders = co_await provider->children(nodePath);
    } catch (...) {
        // The folder keeps what it showed; the next reload tries again.
    }
    if (!self)
        co_return;
    if (folders)
        storeChildren(mergeChildren(*folders, node), node);
    const QSet<QString> after = childPaths(node->children());
    const QSet<QString> removed = before - after;
    const QSet<QString> added = after - before;
    if (!removed.isEmpty()) {
        QSet<QString> expanded;
        for (const QString &id : std::as_const(m_expandedPaths)) {
            if (!isAtOrUnderAny(id, removed))
                expanded.insert(id);
        }
        setExpandedPaths(std::move(expanded));
        // The cached lists go along with the open ids, or a folder created later under the same
        // path would show the old contents.
        removeCachedChildren(removed);
    }
    if (!node->children())
        co_return;
    // A copy, because the loop waits inside and another load may replace the node's list
    // meanwhile.
    const QList<FolderTreeItemPtr> children = *node->children();
    for (const FolderTreeItemPtr &child : children) {
        // After "/a/old" is renamed to "/a/new", keepExpandedAfterRename has put "/a/new" among
        // the open ids, while its node is new, unflagged and not loaded. This is the child that
        // passes here.
        if (!added.contains(child->path()) || !m_expandedPaths.contains(child->id()))
            continue;
        child->setExpanded(true);
        co_await loadChildren(child);
        if (!self)
            co_return;
    }
}

// Must run before the parent is reloaded, as that reload drops the old id. Only the folder's own
// id is carried over; open folders below it are still known by their old paths and close with the
// reload.
void FolderTreeService::keepExpandedAfterRename(const QString &oldPath, const QString &newPath)
{
    if (!m_expandedPaths.contains(oldPath))
        return;
    QSet<QString> paths = m_expandedPaths;
    paths.insert(newPath);
    setExpandedPaths(std::move(paths));
}

QList<FolderTreeItemPtr> FolderTreeService::mergeChildren(const QList<FolderInfo> &folders,
                                                         const FolderTreeItemPtr &parent) const
{
    QHash<QString, FolderTreeItemPtr> existing;
    if (parent->children()) {
        for (const FolderTreeItemPtr &child : *parent->children()) {
            if (!existing.contains(child->path()))
                existing.insert(child->path(), child);
        }
    }
    QList<FolderTreeItemPtr> merged;
    merged.reserve(folders.size());
    // The result follows the order of folders, and nodes whose path is no longer listed are left
    // out.
    for (const FolderInfo &folder : folders) {
        const FolderTreeItemPtr reused = existing.value(folder.path);
        if (!reused) {
            merged.append(FolderTreeItem::create(folder));
            continue;
        }
        // An empty list is outdated once the folder reports subfolders, so the node goes back to
        // not loaded; an unloaded node without subfolders becomes a leaf. Lists with entries stay
        // as they are. The reused nodes are changed in place, even though the parent keeps its
        // list.
        if (folder.hasSubfolders == true && reused->children() && reused->children()->isEmpty())
            reused->setChildren(std::nullopt);
        else if (folder.hasSubfolders == false && !reused->children())
            reused->setChildren(QList<FolderTreeItemPtr>());
        merged.append(reused);
    }
    return merged;
}

void FolderTreeService::invalidateCachedChildren(const QString &path)
{
    // Hash and order must hold the same keys: storeChildren counts the hash but picks what to
    // evict from the order.
    if (m_loadedChildren.remove(path))
        m_loadedOrder.removeAll(path);
}

void FolderTreeService::removeCachedChildren(const QSet<QString> &removedPaths)
{
    QStringList kept;
    // Rebuilt in one pass, so the surviving keys keep their sequence and eviction still begins
    // with the oldest.
    for (const QString &key : std::as_const(m_loadedOrder)) {
        if (isAtOrUnderAny(key, removedPaths))
            m_loadedChildren.remove(key);
        else
            kept.append(key);
    }
    m_loadedOrder = std::move(kept);
}

// Also finds nodes inside closed folders, since walk follows whatever is loaded; null when no
// loaded node has the id.
FolderTreeItemPtr FolderTreeService::findItem(const QString &path) const
{
    FolderTreeItemPtr found;
    walk(m_rootItems, nullptr, [&](const FolderTreeItemPtr &node, const FolderTreeItemPtr &) {
        if (node->id() != path)
            return false;
        found = node;
        return true;
    });
    return found;
}

QList<FolderTreeItemPtr> FolderTreeService::flattenVisible(const QList<FolderTreeItemPtr> &items) const
{
    QList<FolderTreeItemPtr> visible;
    for (const FolderTreeItemPtr &item : items) {
        visible.append(item);
        // One closed folder hides all below it: with "/a" and "/a/b/c" open but "/a/b" closed,
        // "/a/b" is listed and "/a/b/c" is not.
        if (m_expandedPaths.contains(item->id()) && item->children())
            visible.append(flattenVisible(*item->children()));
    }
    return visible;
}

FolderTreeItemPtr FolderTreeService::parentItem(const FolderTreeItemPtr &item) const
{
    FolderTreeItemPtr found;
    walk(m_rootItems, nullptr, [&](const FolderTreeItemPtr &node, const FolderTreeItemPtr &parent) {
        // Matched by id and not by object, so a node since replaced still finds the parent of its
        // successor. walk passes null as the parent of a root.
        if (node->id() != item->id())
            return false;
        found = parent;
        return true;
    });
    return found;
}
