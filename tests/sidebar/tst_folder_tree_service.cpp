/*
 * Tests the folder tree service, which expands, reveals, reloads and caches folders, and then the
 * provider that reads them from disk. The service runs over temporary folders or over a fake tree
 * written out in text, whose held paths let a test act while a listing is still on its way. An
 * expand finishes in a later turn of the event loop and is waited for with settle, while
 * loadRoots, reveal and the reloads are tasks waited for directly. The roots must be loaded before
 * there are nodes to find or open. Nodes are often compared as pointers, to tell a kept node from
 * an equal new one.
 */
#include "FakeTreeProvider.h"
#include "LogText.h"
#include "TestHome.h"

#include "platform/AppLogger.h"
#include "platform/NativePath.h"
#include "services/local/FileOperationError.h"
#include "services/local/LocalFolderTreeProvider.h"
#include "services/pane/FolderTreeService.h"

#include <QCoroTask>
#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <atomic>
#include <thread>

#include <sys/stat.h>

namespace {

// The local provider with one folder of the test as its only root.
class TemporaryRootProvider : public LocalFolderTreeProvider
{
public:
    // Only the roots are replaced. Listing still goes through the base class and reads the disk,
    // with hidden folders left out because of the false.
    explicit TemporaryRootProvider(QString root) : LocalFolderTreeProvider(false), m_root(std::move(root)) {}
    QCoro::Task<QList<FolderInfo>> roots() override
    {
        co_return rootList();
    }
    // Built outside the coroutine: GCC 12 destroys the members of a braced
    // temporary in a coroutine body twice.
    QList<FolderInfo> rootList() const
    {
        // With hasSubfolders unset, the root starts with its children unset, as not loaded yet,
        // and not with the empty list of a leaf.
        return {FolderInfo{m_root, QStringLiteral("root"), m_root, std::nullopt, false}};
    }

private:
    QString m_root;
};

// A failing QVERIFY returns from this helper only. The calling test is marked as failed but goes
// on with whatever folders exist.
void makeFolders(const QString &base, const QStringList &relativePaths)
{
    for (const QString &relative : relativePaths)
        QVERIFY(QDir(base).mkpath(relative));
}

void makeFile(const QString &path)
{
    QFile file(path);
    QVERIFY(file.open(QIODevice::WriteOnly));
}

QStringList paths(const QList<FolderTreeItemPtr> &nodes)
{
    QStringList result;
    for (const FolderTreeItemPtr &node : nodes)
        result.append(node->path());
    return result;
}

QStringList names(const QList<FolderInfo> &folders)
{
    QStringList result;
    for (const FolderInfo &folder : folders)
        result.append(folder.name);
    return result;
}

// A set has no fixed order, so its paths are sorted before a comparison. A parent comes before its
// children, as / before /Users before /Users/ann.
QStringList sorted(QSet<QString> set)
{
    QStringList list(set.cbegin(), set.cend());
    list.sort();
    return list;
}

// Every arrival of a detached expand is a turn of the event loop away.
bool settle(const FolderTreeItemPtr &node)
{
    // Both conditions are needed. Before a load begins the node isn't loading yet but has no
    // children, and after a dropped answer it has stopped loading without any; the second case
    // runs into the time limit and gives false. An empty list counts as settled.
    return QTest::qWaitFor([&] { return !node->isLoading() && node->children().has_value(); }, TestWaits::limit);
}

// A provider over a disk tree whose structure tests spell out in text.
std::shared_ptr<FakeTreeProvider> volumesTree()
{
    auto provider = std::make_shared<FakeTreeProvider>();
    // The path /Volumes/Backup is a root and also a child of /Volumes, so two nodes can carry it
    // and a flattened list can show it twice.
    provider->rootPaths = {QStringLiteral("/"), QStringLiteral("/Volumes/Backup")};
    // Documents has an empty list and Live and 2026 have no entry; the fake provider reports all
    // three as having no subfolders.
    provider->folders = {
        {QStringLiteral("/"), {QStringLiteral("Users"), QStringLiteral("Volumes")}},
        {QStringLiteral("/Users"), {QStringLiteral("ann")}},
        {QStringLiteral("/Users/ann"), {QStringLiteral("Documents"), QStringLiteral("Music")}},
        {QStringLiteral("/Users/ann/Documents"), {}},
        {QStringLiteral("/Users/ann/Music"), {QStringLiteral("Live")}},
        {QStringLiteral("/Volumes"), {QStringLiteral("Backup")}},
        {QStringLiteral("/Volumes/Backup"), {QStringLiteral("2026")}},
    };
    return provider;
}

}

class FolderTreeServiceTest : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void expandLoadsAndCollapseKeepsTheChildren()
    {
        QTemporaryDir dir;
        makeFolders(dir.path(), {QStringLiteral("b/inner"), QStringLiteral("a"), QStringLiteral(".hidden")});
        makeFile(dir.filePath(QStringLiteral("file.txt")));
        FolderTreeService tree(std::make_shared<TemporaryRootProvider>(dir.path()));
        QCoro::waitFor(tree.loadRoots());
        const FolderTreeItemPtr root = tree.rootItems().first();
        // Unset children mean that the folder hasn't been loaded, while a set but empty list means
        // a leaf. Many checks below rest on this difference.
        QVERIFY(!root->children());

        tree.expand(root);
        // The node is marked open at once, before its listing has arrived.
        QVERIFY(root->isExpanded());
        QVERIFY(settle(root));
        QCOMPARE(paths(*root->children()), QStringList({dir.filePath("a"), dir.filePath("b")}));
        // a has no subfolders and shows as a leaf; b can be opened.
        QCOMPARE(root->children()->at(0)->children(), FolderTreeChildren(QList<FolderTreeItemPtr>()));
        QVERIFY(!root->children()->at(1)->children());
        QCOMPARE(paths(tree.flattenVisible(tree.rootItems())), QStringList({dir.path(), dir.filePath("a"), dir.filePath("b")}));

        tree.collapse(root);
        QVERIFY(!root->isExpanded());
        QVERIFY(root->children());
        QCOMPARE(paths(tree.flattenVisible(tree.rootItems())), QStringList{dir.path()});
        // Opened again, the cached list comes back with the same nodes.
        const FolderTreeItemPtr b = root->children()->at(1);
        tree.expand(root);
        QVERIFY(settle(root));
        // This compares pointers, so a new node for the same path would fail even though every
        // path in the tree was right.
        QCOMPARE(root->children()->at(1), b);
        QCOMPARE(tree.parentItem(b), root);
        QCOMPARE(tree.parentItem(root), nullptr);
    }

    void revealOpensADeepFolderAndClosesTheRest()
    {
        QTemporaryDir dir;
        makeFolders(dir.path(), {QStringLiteral("one/two/three/four/five"), QStringLiteral("other/x")});
        FolderTreeService tree(std::make_shared<TemporaryRootProvider>(dir.path()));
        QCoro::waitFor(tree.loadRoots());
        const QString target = dir.filePath(QStringLiteral("one/two/three/four"));
        // Opened first, so that the next reveal has a folder outside its own path to close.
        QCoro::waitFor(tree.reveal(dir.filePath(QStringLiteral("other"))));
        QVERIFY(tree.expandedPaths().contains(dir.filePath(QStringLiteral("other"))));

        QCoro::waitFor(tree.reveal(target + QLatin1Char('/')));
        // The target is opened along with its ancestors, and the slash given at its end doesn't
        // appear in the stored path.
        QCOMPARE(sorted(tree.expandedPaths()),
                 QStringList({dir.path(), dir.filePath("one"), dir.filePath("one/two"), dir.filePath("one/two/three"),
                              target}));
        const FolderTreeItemPtr node = tree.findItem(target);
        QVERIFY(node);
        QVERIFY(node->isExpanded());
        QCOMPARE(paths(*node->children()), QStringList{target + QStringLiteral("/five")});
        QVERIFY(!tree.findItem(dir.filePath(QStringLiteral("other")))->isExpanded());
        QVERIFY(paths(tree.flattenVisible(tree.rootItems())).contains(target + QStringLiteral("/five")));
    }

    void revealWalksFromTheFirstRootThatHoldsThePath_data()
    {
        QTest::addColumn<QString>("path");
        QTest::addColumn<QStringList>("expanded");
        QTest::addColumn<bool>("secondRootOpen");
        QTest::newRow("home folder") << "/Users/ann/Documents"
                                     << QStringList{"/", "/Users", "/Users/ann", "/Users/ann/Documents"} << false;
        // "/" comes first and holds every path, so the volume is reached through
        // /Volumes; the open second root has the same path and stays open.
        QTest::newRow("inside the second root") << "/Volumes/Backup/2026"
                                                << QStringList{"/", "/Volumes", "/Volumes/Backup", "/Volumes/Backup/2026"}
                                                << true;
        QTest::newRow("stops where a folder is missing") << "/Users/bob/x" << QStringList{"/", "/Users"} << false;
    }
    void revealWalksFromTheFirstRootThatHoldsThePath()
    {
        QFETCH(QString, path);
        QFETCH(QStringList, expanded);
        QFETCH(bool, secondRootOpen);
        FolderTreeService tree(volumesTree());
        QCoro::waitFor(tree.loadRoots());
        // Opened ahead of the reveal so that there is something to close: for /Users/ann/Documents
        // this root isn't on the way and must end up closed.
        tree.expand(tree.rootItems().at(1)); // the second root, /Volumes/Backup
        QVERIFY(settle(tree.rootItems().at(1)));
        QCoro::waitFor(tree.reveal(path));
        // Open folders are kept as a set of paths, so the two nodes for /Volumes/Backup give one
        // entry here. The next check looks at the node of the second root itself.
        QCOMPARE(sorted(tree.expandedPaths()), expanded);
        QCOMPARE(tree.rootItems().at(1)->isExpanded(), secondRootOpen);
    }

    void revealWithoutRootsOrWithAnUnlistableMiddleFolder()
    {
        auto provider = volumesTree();
        FolderTreeService tree(provider);
        // With no roots there is nowhere to start the walk, and the reveal must end without
        // leaving a path marked open.
        QCoro::waitFor(tree.reveal(QStringLiteral("/Users")));
        QVERIFY(tree.expandedPaths().isEmpty());

        QCoro::waitFor(tree.loadRoots());
        // Only the folder's own listing fails. The listing of /Users still contains it, so the
        // walk reaches its node before it has to stop.
        provider->failing.insert(QStringLiteral("/Users/ann"));
        QCoro::waitFor(tree.reveal(QStringLiteral("/Users/ann/Music/Live")));
        // The walk stops at the folder that can't be listed, which is still marked open.
        QCOMPARE(sorted(tree.expandedPaths()), QStringList({"/", "/Users", "/Users/ann"}));
        // A failed listing during a reveal leaves the children unset, whereas a failed
        // loadChildren turns the node into a leaf with an empty list.
        QVERIFY(!tree.findItem(QStringLiteral("/Users/ann"))->children());
    }

    void ancestorChains_data()
    {
        QTest::addColumn<QString>("root");
        QTest::addColumn<QString>("path");
        QTest::addColumn<QStringList>("chain");
        QTest::newRow("from the root") << "/" << "/Users/ann/Documents/"
                                       << QStringList{"/", "/Users", "/Users/ann", "/Users/ann/Documents"};
        QTest::newRow("from a volume") << "/media/ann/USB" << "/media/ann/USB/photos/2026"
                                       << QStringList{"/media/ann/USB", "/media/ann/USB/photos",
                                                      "/media/ann/USB/photos/2026"};
        QTest::newRow("doubled slashes") << "/" << "//a///b" << QStringList{"/", "/a", "/a/b"};
        QTest::newRow("the root itself") << "/home/ann" << "/home/ann" << QStringList{"/home/ann"};
        // The root's own parts are skipped, not compared.
        QTest::newRow("outside the root") << "/home/ann" << "/srv/data/x" << QStringList{"/home/ann", "/home/ann/x"};
    }
    void ancestorChains()
    {
        QFETCH(QString, root);
        QFETCH(QString, path);
        QFETCH(QStringList, chain);
        // The chain is worked out from the two texts alone, so a provider without folders and a
        // tree without loaded roots are enough.
        FolderTreeService tree(std::make_shared<FakeTreeProvider>());
        // Parts are counted off: /home/ann has two, so from /srv/data/x the parts srv and data are
        // dropped and x is joined to the root, giving /home/ann/x.
        QCOMPARE(tree.ancestorChain(root, path), chain);
    }

    void trailingSlashRules_data()
    {
        QTest::addColumn<QString>("ancestor");
        QTest::addColumn<QString>("path");
        QTest::addColumn<bool>("isAncestor");
        QTest::newRow("path with a trailing slash") << "/Users" << "/Users/ann/" << true;
        // The ancestor has to come without a slash at its end; written as /Users/ it isn't
        // recognised as lying above /Users/ann.
        QTest::newRow("ancestor with a trailing slash") << "/Users/" << "/Users/ann" << false;
        QTest::newRow("prefix that is no folder") << "/Users" << "/Users2/x" << false;
    }
    void trailingSlashRules()
    {
        QFETCH(QString, ancestor);
        QFETCH(QString, path);
        QFETCH(bool, isAncestor);
        QCOMPARE(LocalFolderTreeProvider(false).isAncestor(ancestor, path), isAncestor);
    }

    void reloadFollowsTheDisk()
    {
        QTemporaryDir dir;
        makeFolders(dir.path(), {QStringLiteral("keep"), QStringLiteral("gone/deep/er"), QStringLiteral("old/sub")});
        FolderTreeService tree(std::make_shared<TemporaryRootProvider>(dir.path()));
        QCoro::waitFor(tree.loadRoots());
        QCoro::waitFor(tree.reveal(dir.filePath(QStringLiteral("gone/deep"))));
        // The node is held on to here so that it can be compared as a pointer after the reload.
        const FolderTreeItemPtr keep = tree.findItem(dir.filePath(QStringLiteral("keep")));
        QCoro::waitFor(tree.reveal(dir.filePath(QStringLiteral("old"))));
        QCoro::waitFor(tree.reveal(dir.filePath(QStringLiteral("gone/deep"))));
        // An expand closes nothing, unlike a reveal, so both gone/deep and old are open and loaded
        // when the disk changes below them.
        tree.expand(tree.findItem(dir.filePath(QStringLiteral("old"))));
        QVERIFY(settle(tree.findItem(dir.filePath(QStringLiteral("old")))));
        QVERIFY(tree.loadedChildren().contains(dir.filePath(QStringLiteral("gone/deep"))));

        // One folder deleted, one renamed (the pane keeps it open), one created.
        QVERIFY(QDir(dir.filePath(QStringLiteral("gone"))).removeRecursively());
        QVERIFY(QDir(dir.path()).rename(QStringLiteral("old"), QStringLiteral("new")));
        makeFolders(dir.path(), {QStringLiteral("fresh")});
        // This comes before the reload. The disk shows only that old has vanished and new has
        // appeared, so without being told, the tree couldn't know that new should be open.
        tree.keepExpandedAfterRename(dir.filePath(QStringLiteral("old")), dir.filePath(QStringLiteral("new")));
        QCoro::waitFor(tree.reloadChildren(dir.path()));

        const FolderTreeItemPtr root = tree.rootItems().first();
        QCOMPARE(paths(*root->children()),
                 QStringList({dir.filePath("fresh"), dir.filePath("keep"), dir.filePath("new")}));
        QCOMPARE(root->children()->at(1), keep); // unchanged folders keep their nodes
        // The deleted branch must leave the set completely, with gone/deep as well as gone, and
        // old must have given way to new.
        QCOMPARE(sorted(tree.expandedPaths()), QStringList({dir.path(), dir.filePath("new")}));
        // Lists cached for folders deeper inside the deleted one have to go too, not just the list
        // of the folder itself.
        for (const QString &key : tree.loadedOrder())
            QVERIFY2(!key.startsWith(dir.filePath(QStringLiteral("gone"))), qPrintable(key));
        // The order list and the cache must name the same folders. A key left over in the order
        // would later be picked for eviction with no list behind it.
        QCOMPARE(tree.loadedOrder().size(), tree.loadedChildren().size());
        const FolderTreeItemPtr renamed = tree.findItem(dir.filePath(QStringLiteral("new")));
        QVERIFY(renamed->isExpanded());
        // The renamed folder's own list has been read again under the new path: its child is
        // new/sub and no longer old/sub.
        QCOMPARE(paths(*renamed->children()), QStringList{dir.filePath("new/sub")});
    }

    void reloadOfAFolderNeverLoadedAsksNothing()
    {
        auto provider = volumesTree();
        FolderTreeService tree(provider);
        QCoro::waitFor(tree.loadRoots());
        provider->asked.clear();
        // The first path is a root that was never opened, the second isn't in the tree at all.
        // Neither has a loaded list to bring up to date, so the provider must not be asked.
        QCoro::waitFor(tree.reloadChildren(QStringLiteral("/")));
        QCoro::waitFor(tree.reloadChildren(QStringLiteral("/nowhere")));
        QVERIFY(provider->asked.isEmpty());
    }

    void aLateAnswerForAClosedOrDroppedFolderIsDropped()
    {
        auto provider = volumesTree();
        FolderTreeService tree(provider);
        QCoro::waitFor(tree.loadRoots());
        const FolderTreeItemPtr root = tree.rootItems().first();

        // Closed while the provider was busy: nothing is stored or cached.
        provider->held.insert(QStringLiteral("/"));
        tree.expand(root);
        // The load runs detached from the expand. Waiting until it has begun makes sure that the
        // collapse falls in the middle of it.
        QTRY_VERIFY(root->isLoading());
        tree.collapse(root);
        provider->release(QStringLiteral("/"));
        QTRY_VERIFY(!root->isLoading());
        QVERIFY(!root->children());
        QVERIFY(tree.loadedChildren().isEmpty());

        // The roots were loaded again meanwhile: the old node gets nothing; the
        // new one, open as the old one was, lists its own folders.
        provider->held.insert(QStringLiteral("/"));
        tree.expand(root);
        QTRY_VERIFY(root->isLoading());
        // This returns although / is still held, so loading the roots doesn't wait for the folders
        // of a root that is open. From here on root is the old node, and rootItems holds a new one
        // for the same path.
        QCoro::waitFor(tree.loadRoots());
        provider->release(QStringLiteral("/"));
        QTRY_VERIFY(!root->isLoading());
        QVERIFY(!root->children());
        QVERIFY(settle(tree.rootItems().first()));
        // The /Volumes/Backup at the end is the second root. The closed /Volumes before it shows
        // no children.
        QCOMPARE(paths(tree.flattenVisible(tree.rootItems())),
                 QStringList({"/", "/Users", "/Volumes", "/Volumes/Backup"}));

        // A reveal overtaken by a later one leaves the later one's folders open.
        QCoro::waitFor(tree.loadRoots());
        provider->held.insert(QStringLiteral("/Users/ann"));
        // This reveal can't get past the held listing of /Users/ann, so the second one runs to its
        // end in between. The task is kept in first so that its end can be waited for after the
        // release.
        auto first = tree.reveal(QStringLiteral("/Users/ann/Music"));
        QCoro::waitFor(tree.reveal(QStringLiteral("/Volumes/Backup")));
        provider->release(QStringLiteral("/Users/ann"));
        QCoro::waitFor(std::move(first));
        // Had the first reveal carried on after the release, the folders down to Music would be
        // open here as well.
        QCOMPARE(sorted(tree.expandedPaths()), QStringList({"/", "/Volumes", "/Volumes/Backup"}));
    }

    // The pane's folder revealed while the user opens another folder with the
    // keys (the tree's first reveal still listing on a busy machine): the
    // reveal, when it ends, closes what was open when it began, not the
    // folder opened since, which fills as asked.
    void aRevealLeavesAFolderOpenedMeanwhileOpen()
    {
        auto provider = volumesTree();
        FolderTreeService tree(provider);
        QCoro::waitFor(tree.loadRoots());
        const FolderTreeItemPtr root = tree.rootItems().first();
        tree.expand(root);
        QVERIFY(settle(root));
        // The second root is open before the reveal begins and isn't on its path, so the reveal is
        // expected to close it.
        const FolderTreeItemPtr backup = tree.rootItems().last();
        tree.expand(backup);
        QVERIFY(settle(backup));

        provider->held.insert(QStringLiteral("/Users/ann"));
        auto revealing = tree.reveal(QStringLiteral("/Users/ann/Music"));
        // This node is the child of the first root. It is opened only after the reveal has
        // started, which is what keeps it from being closed.
        const FolderTreeItemPtr volumes = tree.findItem(QStringLiteral("/Volumes"));
        QVERIFY(volumes);
        tree.expand(volumes);
        QVERIFY(settle(volumes));
        provider->release(QStringLiteral("/Users/ann"));
        QCoro::waitFor(std::move(revealing));

        // The path /Volumes/Backup is missing because the second root was already open when the
        // reveal began, while /Volumes, opened later, is still here.
        QCOMPARE(sorted(tree.expandedPaths()),
                 QStringList({"/", "/Users", "/Users/ann", "/Users/ann/Music", "/Volumes"}));
        // The last two entries are different nodes: the child of the open /Volumes, and the second
        // root. Both are closed, so 2026 appears under neither.
        QCOMPARE(paths(tree.flattenVisible(tree.rootItems())),
                 QStringList({"/", "/Users", "/Users/ann", "/Users/ann/Documents", "/Users/ann/Music",
                              "/Users/ann/Music/Live", "/Volumes", "/Volumes/Backup", "/Volumes/Backup"}));
    }

    // A second load of the roots that lands while the user walks the tree
    // (the view and the pane may each ask for them): an open root keeps
    // showing its folders, and a folder opening meanwhile still opens.
    void rootsLoadedAgainKeepTheOpenFoldersShown()
    {
        auto provider = volumesTree();
        FolderTreeService tree(provider);
        QCoro::waitFor(tree.loadRoots());
        tree.expand(tree.rootItems().first());
        QVERIFY(settle(tree.rootItems().first()));
        const FolderTreeItemPtr users = tree.findItem(QStringLiteral("/Users"));
        QVERIFY(users);
        provider->held.insert(QStringLiteral("/Users"));
        tree.expand(users);
        QTRY_VERIFY(users->isLoading());

        QCoro::waitFor(tree.loadRoots());
        // The folder /Users is open but its listing is still held, so it takes up one row with
        // nothing below it yet.
        QCOMPARE(paths(tree.flattenVisible(tree.rootItems())),
                 QStringList({"/", "/Users", "/Volumes", "/Volumes/Backup"}));
        provider->release(QStringLiteral("/Users"));
        // This node was found before the roots were loaded again and must still receive the
        // answer. In the test of late answers it is the root's own listing that is under way, and
        // there the old node gets nothing.
        QVERIFY(settle(users));
        QCOMPARE(paths(tree.flattenVisible(tree.rootItems())),
                 QStringList({"/", "/Users", "/Users/ann", "/Volumes", "/Volumes/Backup"}));
    }

    void aFolderThatCannotBeListedBecomesALoggedLeaf()
    {
        auto provider = volumesTree();
        provider->failing.insert(QStringLiteral("/"));
        FolderTreeService tree(provider);
        QCoro::waitFor(tree.loadRoots());
        const FolderTreeItemPtr root = tree.rootItems().first();
        // Waited for directly, so the failure has been dealt with when this returns. The
        // provider's exception doesn't reach the caller; it ends up in the log.
        QCoro::waitFor(tree.loadChildren(root));
        QCOMPARE(root->children(), FolderTreeChildren(QList<FolderTreeItemPtr>()));
        QVERIFY(tree.loadedChildren().isEmpty());
        QVERIFY(loggedText().contains(QStringLiteral("Failed to load folder tree children for /: “/” can’t be listed.")));

        // Nothing was cached, so the next load asks again.
        provider->failing.clear();
        // The same node can turn from a leaf back into a folder with children, so the empty list
        // left by a failure isn't final.
        QCoro::waitFor(tree.loadChildren(root));
        QCOMPARE(paths(*root->children()), QStringList({"/Users", "/Volumes"}));
    }

    void theCacheKeepsFiveHundredListsFirstInFirstOut()
    {
        // No roots are loaded, since storeChildren also works on nodes that hang under no root.
        FolderTreeService tree(std::make_shared<FakeTreeProvider>());
        QList<FolderTreeItemPtr> parents;
        // Counting up to and including the limit makes one parent more than the cache can hold.
        // The last one stays unused until the cache is full.
        for (int i = 0; i <= FolderTreeService::maxLoadedChildren; ++i) {
            const QString path = QStringLiteral("/f%1").arg(i);
            parents.append(FolderTreeItem::create(FolderInfo{path, path.mid(1), path, std::nullopt, false}));
        }
        for (int i = 0; i < FolderTreeService::maxLoadedChildren; ++i)
            tree.storeChildren({}, parents.at(i));
        tree.storeChildren({}, parents.at(0)); // stored again: keeps its place, evicts nothing
        QCOMPARE(tree.loadedChildren().size(), FolderTreeService::maxLoadedChildren);
        QCOMPARE(tree.loadedOrder().first(), QStringLiteral("/f0"));

        // One list over the limit pushes out /f0, although it was stored again just before. The
        // order follows the first time a folder was stored, not the latest, so /f1 is now the
        // oldest.
        tree.storeChildren({}, parents.last());
        QCOMPARE(tree.loadedChildren().size(), FolderTreeService::maxLoadedChildren);
        QVERIFY(!tree.loadedChildren().contains(QStringLiteral("/f0")));
        QCOMPARE(tree.loadedOrder().first(), QStringLiteral("/f1"));
        QCOMPARE(parents.at(0)->children(), FolderTreeChildren(QList<FolderTreeItemPtr>())); // the node keeps its list
    }

    void refreshKeepsOpenGrandchildren()
    {
        auto provider = volumesTree();
        FolderTreeService tree(provider);
        QCoro::waitFor(tree.loadRoots());
        QCoro::waitFor(tree.reveal(QStringLiteral("/Users/ann/Music")));
        const FolderTreeItemPtr music = tree.findItem(QStringLiteral("/Users/ann/Music"));
        // The listing of /Users/ann changes while Music inside it is open, so the refresh has to
        // mix a new node with one that must stay.
        provider->folders[QStringLiteral("/Users/ann")].append(QStringLiteral("Pictures"));
        QCoro::waitFor(tree.refreshExpanded());
        // The node is reused for a folder that is still listed, and with it go its open state and
        // its loaded children.
        QCOMPARE(tree.findItem(QStringLiteral("/Users/ann/Music")), music);
        QVERIFY(music->isExpanded());
        QCOMPARE(paths(*music->children()), QStringList{"/Users/ann/Music/Live"});
        QVERIFY(tree.findItem(QStringLiteral("/Users/ann/Pictures")));
    }

    // The local provider over real folders.

    void listsFoldersOnlySortedWithoutRegardToCase()
    {
        QTemporaryDir dir;
        // The names Alpha and alpha need a file system that tells upper and lower case apart;
        // elsewhere they would be one folder and the count of six below would fail.
        makeFolders(dir.path(), {QStringLiteral("beta"), QStringLiteral("Alpha"), QStringLiteral("alpha"),
                                 QStringLiteral("app.bundle/Contents"), QStringLiteral("files-only"),
                                 QStringLiteral("only-git/.git")});
        makeFile(dir.filePath(QStringLiteral("Zeta.txt")));
        makeFile(dir.filePath(QStringLiteral("files-only/a.txt")));
        QVERIFY(QFile::link(dir.filePath(QStringLiteral("beta")), dir.filePath(QStringLiteral("link-to-beta"))));

        const QList<FolderInfo> folders = QCoro::waitFor(LocalFolderTreeProvider(false).children(dir.path()));
        QStringList listed = names(folders);
        // The six are the folders made above. The text file is left out, and so is the link, even
        // though it points to a folder.
        QCOMPARE(listed.size(), 6);
        // Alpha and alpha compare equal and keep the disk's order.
        QCOMPARE(QStringList(listed.mid(2)), QStringList({"app.bundle", "beta", "files-only", "only-git"}));
        QCOMPARE(QSet<QString>(listed.cbegin(), listed.cbegin() + 2), QSet<QString>({"Alpha", "alpha"}));
        QHash<QString, std::optional<bool>> flags;
        for (const FolderInfo &folder : folders) {
            QCOMPARE(folder.id, folder.path);
            QCOMPARE(folder.path, dir.filePath(folder.name));
            flags.insert(folder.name, folder.hasSubfolders);
        }
        QCOMPARE(flags.value(QStringLiteral("app.bundle")), std::optional<bool>(true));
        QCOMPARE(flags.value(QStringLiteral("files-only")), std::optional<bool>(false));
        // Its one subfolder is hidden, so with hidden folders off it counts as having none. The
        // checks below turn them on, and then .git is listed and the probe finds it.
        QCOMPARE(flags.value(QStringLiteral("only-git")), std::optional<bool>(false));

        const QList<FolderInfo> withHidden = QCoro::waitFor(LocalFolderTreeProvider(true).children(
            dir.filePath(QStringLiteral("only-git"))));
        QCOMPARE(names(withHidden), QStringList{".git"});
        QVERIFY(LocalFolderTreeProvider::containsSubfolder(dir.filePath(QStringLiteral("only-git")), true));
    }

    // A name that is not UTF-8 beside its look-alike, whose U+FFFD is real:
    // each node keeps its own bytes, so it lists its own folder.
    void namesThatAreNotUtf8KeepTheirOwnFolder()
    {
        QTemporaryDir dir;
        const QByteArray base = QFile::encodeName(dir.path()) + '/';
        // The byte ff can't occur in UTF-8, and a plain decode puts U+FFFD in its place. Both
        // names would then be the same text, and one of the two folders could no longer be
        // reached.
        const QByteArray raw = "caf\xff";
        const QByteArray lookAlike = "caf\xef\xbf\xbd";
        for (const QByteArray &folder : {raw + "/only-in-raw/deeper", lookAlike + "/only-in-look-alike"}) {
            QByteArray made = base;
            for (const QByteArray &part : folder.split('/')) {
                made += part + '/';
                // One call makes one level, so the path grows by a part in each turn: first the
                // folder, then the folder inside it. A level that already exists is fine, and
                // errno is looked at only when the call has failed.
                QVERIFY(::mkdir(made.constData(), 0755) == 0 || errno == EEXIST);
            }
        }

        FolderTreeService tree(std::make_shared<TemporaryRootProvider>(dir.path()));
        QCoro::waitFor(tree.loadRoots());
        const FolderTreeItemPtr root = tree.rootItems().first();
        tree.expand(root);
        QVERIFY(settle(root));
        QCOMPARE(root->children()->size(), 2);
        QHash<QByteArray, FolderTreeItemPtr> byBytes;
        // Keyed by the encoded bytes, which tell the two nodes apart even where their names look
        // the same on screen.
        for (const FolderTreeItemPtr &node : *root->children())
            byBytes.insert(NativePath::encode(node->path()), node);
        QCOMPARE(QSet<QByteArray>(byBytes.keyBegin(), byBytes.keyEnd()), QSet<QByteArray>({base + raw, base + lookAlike}));
        QCOMPARE(NativePath::encode(byBytes.value(base + raw)->name()), raw);
        QCOMPARE(NativePath::encode(byBytes.value(base + lookAlike)->name()), lookAlike);

        const QList<std::pair<QByteArray, QByteArray>> contents = {{raw, "only-in-raw"},
                                                                  {lookAlike, "only-in-look-alike"}};
        for (const auto &[folder, inside] : contents) {
            const FolderTreeItemPtr node = byBytes.value(base + folder);
            // Checked before the expand, so that the list compared below is known to come from
            // this node's own listing and not from an earlier one.
            QVERIFY(!node->children().has_value()); // it has subfolders, not loaded yet
            tree.expand(node);
            QVERIFY(settle(node));
            QCOMPARE(paths(*node->children()), QStringList{NativePath::decode(base + folder + '/' + inside)});
            // Only the raw name's subfolder goes deeper.
            QCOMPARE(node->children()->first()->children().has_value(), folder != raw);
        }
    }

    void listingErrors()
    {
        QTemporaryDir dir;
        // An empty folder is no error and gives an empty list; only a folder that can't be read
        // throws.
        QCOMPARE(QCoro::waitFor(LocalFolderTreeProvider(false).children(dir.path())).size(), 0);
        bool threw = false;
        try {
            // If nothing were thrown, the checks in the catch block would simply be skipped, and
            // the flag is what turns that into a failure.
            LocalFolderTreeProvider::listSubfolders(dir.filePath(QStringLiteral("missing")), false);
        } catch (const FileOperationError &error) {
            threw = true;
            QCOMPARE(error.kind(), ErrorKind::notFound);
            QCOMPARE(error.userMessage(), QStringLiteral("The folder “missing” doesn’t exist."));
        }
        QVERIFY(threw);
    }

    void neverMoreThanEightProbesAtOnce()
    {
        QTemporaryDir dir;
        // The number is padded to two digits with zeros, so the folders run from f00 to f19, each
        // with one subfolder.
        for (int i = 0; i < 20; ++i)
            makeFolders(dir.path(), {QStringLiteral("f%1/sub").arg(i, 2, 10, QLatin1Char('0'))});
        std::atomic<int> running = 0;
        std::atomic<int> most = 0;
        std::atomic<int> probes = 0;
        // The probe can be called from several threads at once, so its counters are atomic. It
        // holds them by reference, and they are declared before the provider so that they outlive
        // it.
        LocalFolderTreeProvider provider(false, [&](const QString &path, bool hidden) {
            const int now = ++running;
            int seen = most.load();
            // Raises most to now unless another thread has already gone higher. A failed exchange
            // loads the current value into seen: with most at 3 and now at 5, a 6 written in
            // between makes the exchange fail, seen becomes 6 and the loop ends with 6 in place.
            while (now > seen && !most.compare_exchange_weak(seen, now)) {
            }
            // The pause makes probes overlap. Without it each could finish before the next began,
            // and a missing limit would go unnoticed.
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
            ++probes;
            --running;
            return LocalFolderTreeProvider::containsSubfolder(path, hidden);
        });
        const QList<FolderInfo> folders = QCoro::waitFor(provider.children(dir.path()));
        QCOMPARE(folders.size(), 20);
        QCOMPARE(probes.load(), 20);
        // Only the upper bound is checked, since a slow or small machine may well run fewer probes
        // together.
        QVERIFY2(most.load() <= LocalFolderTreeProvider::maxConcurrentCalls, qPrintable(QString::number(most.load())));
        // An unset value isn't equal to true, so a folder whose probe gave no answer fails here as
        // well.
        QVERIFY(std::all_of(folders.cbegin(), folders.cend(),
                            [](const FolderInfo &folder) { return folder.hasSubfolders == true; }));
    }

    void rootsAreTheHomeTheSystemAndRealVolumes()
    {
        const QList<FolderInfo> roots = QCoro::waitFor(LocalFolderTreeProvider(false).roots());
        QStringList rootPaths;
        for (const FolderInfo &root : roots) {
            rootPaths.append(root.path);
            QVERIFY(!root.hasSubfolders.has_value());
        }
        // The home folder's place matters: a reveal starts from the first root that holds the
        // path, and / holds every path, so a home listed after it would never be chosen.
        QCOMPARE(rootPaths.first(), QDir::homePath());
        QVERIFY(rootPaths.contains(QStringLiteral("/")));
        // On Linux these are commonly mount points of their own, so taking every mounted file
        // system as a root would bring them in.
        for (const char *pseudo : {"/proc", "/sys", "/dev", "/run", "/dev/shm"})
            QVERIFY2(!rootPaths.contains(QString::fromLatin1(pseudo)), pseudo);
    }
};

CORVANTHEL_TEST_MAIN_CORE(FolderTreeServiceTest)
#include "tst_folder_tree_service.moc"
