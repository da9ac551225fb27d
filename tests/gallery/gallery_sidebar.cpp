// The sidebar of a local pane (Quick Access, Favorites and an open folder
// tree with its selected folder) beside the sidebar of an inactive remote pane.
#include "GalleryRegistry.h"

#include "platform/UserDefaults.h"
#include "services/pane/FavoritesStore.h"
#include "services/pane/FolderTreeService.h"
#include "views/pane/PaneEmphasis.h"
#include "views/sidebar/FolderTreeView.h"

#include <QCoroTask>
#include <QDir>
#include <QHBoxLayout>
#include <QHash>

namespace {

// A fixed tree, so the page looks the same on every machine.
class SampleTree : public FolderTreeProvider
{
public:
    // The folders map has full paths as keys and bare names of direct subfolders as values. A
    // folder that is not a key simply has no children, so leaves need no entry.
    SampleTree(QString rootName, QStringList roots, QHash<QString, QStringList> folders)
        : m_rootName(std::move(rootName))
        , m_roots(std::move(roots))
        , m_folders(std::move(folders))
    {
    }
    // Both coroutines answer from memory without awaiting anything, so waiting for the tree to
    // load does not depend on the disk or a network.
    QCoro::Task<QList<FolderInfo>> roots() override { co_return rootList(); }
    QCoro::Task<QList<FolderInfo>> children(QString path) override { co_return childList(path); }

private:
    // The name is the last part of the path, so /media/ann/Backup is shown as Backup. For a bare
    // slash that part would be empty, which is why the root name steps in. The last field is true
    // only for paths below /media/.
    FolderInfo info(const QString &path, std::optional<bool> hasSubfolders) const
    {
        const QString name = path == QLatin1String("/") ? m_rootName : path.section(QLatin1Char('/'), -1);
        return FolderInfo{path, name, path, hasSubfolders, path.startsWith(QLatin1String("/media/"))};
    }
    QList<FolderInfo> rootList() const
    {
        QList<FolderInfo> list;
        // For roots it is left open whether they have subfolders, unlike children, where the
        // answer is given at once.
        for (const QString &root : m_roots)
            list.append(info(root, std::nullopt));
        return list;
    }
    QList<FolderInfo> childList(const QString &path) const
    {
        QList<FolderInfo> list;
        for (const QString &name : m_folders.value(path)) {
            const QString child = childPath(name, path);
            // Looks one level further down to tell whether the child can be opened. Under /srv,
            // www has the entry site and gets true, while backups has no entry and gets false. The
            // map's keys must be spelled just as childPath joins them, or the lookup finds
            // nothing.
            list.append(info(child, !m_folders.value(child).isEmpty()));
        }
        return list;
    }

    // Used only for the path / and ignored for the other roots.
    QString m_rootName;
    QStringList m_roots;
    QHash<QString, QStringList> m_folders;
};

// Builds one titled sidebar that is ready to show: the tree is loaded and opened down to the
// current folder before the function returns. The remote flag decides which actions exist and is
// also passed on to the view.
QWidget *sidebar(const QString &title, std::shared_ptr<FolderTreeProvider> provider, const QString &favoritesKey,
                 const QStringList &favorites, const QString &current, bool remote, bool emphasized)
{
    // One settings object serves all calls. The local and remote favorites stay apart because each
    // sidebar passes its own key.
    static UserDefaults defaults(QStringLiteral("gallery-sidebar"));
    auto tree = std::make_shared<FolderTreeService>(std::move(provider));
    const auto store = FavoritesStore::shared(favoritesKey, defaults);
    for (const QString &path : favorites)
        store->add(path);
    FolderTreeView::Actions actions;
    // The handlers are set but do nothing, so a click in the gallery leads nowhere.
    actions.navigate = [](const QString &) {};
    actions.createFolder = [](const FolderTreeItemPtr &) {};
    // Eject and recents stay unset for a remote sidebar, so the view gets no handler for them.
    if (!remote) {
        actions.eject = [](const FolderTreeItemPtr &) {};
        actions.showRecents = [] {};
    }
    auto *box = new QWidget;
    PaneEmphasis::set(box, emphasized);
    auto *layout = new QHBoxLayout(box);
    layout->setContentsMargins(0, 0, 0, 0);
    auto *view = new FolderTreeView(tree, store, actions, remote, box);
    // Two boxes of 240 take 480 of the page's 560 pixels, which leaves room for margins and the
    // gap.
    box->setFixedSize(240, 480);
    layout->addWidget(view);
    // waitFor runs an event loop until the task is done. The roots come first so that reveal works
    // on a tree that already has them; the view exists by then and can follow the changes.
    QCoro::waitFor(tree->loadRoots());
    view->setCurrentPath(current);
    QCoro::waitFor(tree->reveal(current));
    // Keeps the tree alive with its view.
    QObject::connect(view, &QObject::destroyed, [tree, store] {});
    return galleryColumn(title, {{QString(), box}});
}

QWidget *sidebarsPage()
{
    // The tree, the favorites and the current folder are all built from this one value, so their
    // paths match wherever the home folder lies.
    const QString home = QDir::homePath();
    // The way down to the selected folder must be complete in the map: home lists Projects, and
    // Projects lists corvanthel. If either entry were missing, there would be no row to reveal.
    auto local = std::make_shared<SampleTree>(
        QStringLiteral("Computer"), QStringList{home, QStringLiteral("/"), QStringLiteral("/media/ann/Backup")},
        QHash<QString, QStringList>{
            {home, {QStringLiteral(".config"), QStringLiteral("Documents"), QStringLiteral("Music"), QStringLiteral("Projects")}},
            {home + QStringLiteral("/Projects"), {QStringLiteral("corvanthel"), QStringLiteral("garden-planner")}},
            {home + QStringLiteral("/Projects/corvanthel"), {QStringLiteral("src")}},
            {home + QStringLiteral("/Documents"), {QStringLiteral("Taxes")}},
            {QStringLiteral("/"), {QStringLiteral("etc"), QStringLiteral("home")}},
        });
    auto remote = std::make_shared<SampleTree>(
        QStringLiteral("/"), QStringList{QStringLiteral("/")},
        QHash<QString, QStringList>{{QStringLiteral("/"), {QStringLiteral("srv"), QStringLiteral("var")}},
                                    {QStringLiteral("/srv"), {QStringLiteral("www"), QStringLiteral("backups")}},
                                    {QStringLiteral("/srv/www"), {QStringLiteral("site")}}});
    auto *page = new QWidget;
    auto *row = new QHBoxLayout(page);
    row->addWidget(sidebar(QStringLiteral("Local pane (active)"), local, QStringLiteral("favorites.gallery.local"),
                           {home + QStringLiteral("/Projects"), home + QStringLiteral("/Documents/Taxes")},
                           home + QStringLiteral("/Projects/corvanthel"), false, true));
    // The favorite is written with a final slash and the current folder without one, so the two
    // strings differ although they name the same folder.
    row->addWidget(sidebar(QStringLiteral("Remote pane (inactive)"), remote, QStringLiteral("favorites.gallery.remote"),
                           {QStringLiteral("/srv/www/")}, QStringLiteral("/srv/www"), true, false));
    return page;
}

const GalleryPage sidebarPage({QStringLiteral("sidebar"), QSize(560, 560), &sidebarsPage, {}});
// The local tree with the keys: its selected folder's row is ringed.
const GalleryPage sidebarFocusPage({QStringLiteral("sidebar-focus"), QSize(560, 560), &sidebarsPage, [](QWidget *page) {
                                        // Both trees lie equally deep in the page, so findChild
                                        // returns the one added first, the local one. The Tab
                                        // reason makes the focus count as reached by keyboard.
                                        page->findChild<FolderTreeView *>()->setFocus(Qt::TabFocusReason);
                                    }});

}
