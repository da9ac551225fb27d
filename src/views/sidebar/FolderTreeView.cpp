/*
 * Shows quick-access rows, favourites and folders in one tree and keeps it in step with the pane.
 * Open folders and the selected path live in FolderTreeService, section states in UserDefaults;
 * their change signals refresh the view. Choosing a folder by click or arrow key sets the
 * service's selected path, and that signal leads to the navigate action. The other way round,
 * setCurrentPath() and setShowingRecents() start a coroutine that selects, reveals and scrolls to
 * the pane's folder. Rows are drawn as selected through isRowSelected(), while m_keyRow remembers
 * a header, place or favourite that holds the keyboard.
 */
#include "views/sidebar/FolderTreeView.h"

#include "platform/DetachedTask.h"
#include "platform/NativePath.h"
#include "platform/PathText.h"
#include "platform/UserDefaults.h"
#include "services/pane/FavoritesStore.h"
#include "services/pane/FolderTreeService.h"
#include "views/pane/PaneEmphasis.h"
#include "views/sidebar/SidebarModel.h"
#include "views/sidebar/SidebarRowDelegate.h"
#include "views/widgets/AppPalette.h"
#include "views/widgets/ClosureMenuItem.h"
#include "views/widgets/FileIconCache.h"
#include "views/widgets/FocusRing.h"
#include "views/widgets/HoverableStyle.h"
#include "views/widgets/NativeContextMenu.h"
#include "views/widgets/SidebarSelectionStyleDisabler.h"
#include "views/widgets/SymbolIcons.h"

#include <QCoroTimer>
#include <QDir>
#include <QFileInfo>
#include <QKeyEvent>
#include <QMimeDatabase>
#include <QPainter>
#include <QPointer>
#include <QPropertyAnimation>
#include <QScopedValueRollback>
#include <QScrollBar>
#include <QStandardPaths>

#include <algorithm>
#include <chrono>

namespace {

// The glide of a scroll that follows the pane's folder.
constexpr int scrollAnimationMs = 250;

using Kind = SidebarModel::Kind;
using Section = SidebarModel::Section;

QString quoted(const QString &name)
{
    return QStringLiteral("“") + name + QStringLiteral("”");
}

const char *sectionKey(Section section)
{
    switch (section) {
    case Section::quickAccess:
        return FolderTreeView::quickAccessExpandedKey;
    case Section::favorites:
        return FolderTreeView::favoritesExpandedKey;
    case Section::folders:
        break;
    }
    return FolderTreeView::foldersExpandedKey;
}

QIcon genericFolderIcon()
{
    return FileIconCache::iconForContentType(QMimeDatabase().mimeTypeForName(QStringLiteral("inode/directory")), 16);
}

// Named from the path alone: asking the file system for a folder's own icon
// would stat it on the GUI thread, and the folder may sit on a dead mount.
QString themeNameForFolder(const QString &path, bool ejectable)
{
    if (ejectable)
        return QStringLiteral("drive-removable-media");
    if (path == QLatin1String("/"))
        return QStringLiteral("drive-harddisk");
    // Built on the first call and kept for the rest of the run. A path that is not in the table
    // gives an empty name, which rowIcon() turns into the generic folder icon.
    static const QHash<QString, QString> special = [] {
        QHash<QString, QString> names;
        const auto add = [&names](QStandardPaths::StandardLocation location, const char *icon) {
            const QString folder = QStandardPaths::writableLocation(location);
            if (!folder.isEmpty() && folder != QDir::homePath())
                names.insert(folder, QString::fromLatin1(icon));
        };
        add(QStandardPaths::DesktopLocation, "user-desktop");
        add(QStandardPaths::DownloadLocation, "folder-download");
        add(QStandardPaths::DocumentsLocation, "folder-documents");
        add(QStandardPaths::MusicLocation, "folder-music");
        add(QStandardPaths::PicturesLocation, "folder-pictures");
        add(QStandardPaths::MoviesLocation, "folder-videos");
        names.insert(QDir::homePath(), QStringLiteral("user-home"));
        return names;
    }();
    return special.value(path);
}

// The folder icon with a symbol over it, as the Recents row shows.
QIcon folderWithSymbol(const QString &symbol)
{
    QPixmap canvas(QSize(32, 32));
    canvas.fill(Qt::transparent);
    QPainter painter(&canvas);
    genericFolderIcon().paint(&painter, canvas.rect());
    SymbolIcons::icon(symbol, QColor(0, 0, 0, 90)).paint(&painter, QRect(10, 11, 14, 14));
    // Painting has to end before the pixmap is copied into the icon, as a pixmap should not be
    // copied while a painter is active on it.
    painter.end();
    return QIcon(canvas);
}

}

FolderTreeView::FolderTreeView(std::shared_ptr<FolderTreeService> treeService,
                               std::shared_ptr<FavoritesStore> favoritesStore, Actions actions, bool isRemotePane,
                               QWidget *parent)
    : QTreeView(parent)
    , m_treeService(std::move(treeService))
    , m_favoritesStore(std::move(favoritesStore))
    , m_actions(std::move(actions))
    , m_isRemotePane(isRemotePane)
    , m_model(new SidebarModel(
          [this](Kind kind, const QString &path, bool ejectable) { return rowIcon(int(kind), path, ejectable); },
          [this](Section section) { return setting(sectionKey(section)); }, this))
    , m_scrollAnimation(new QPropertyAnimation(verticalScrollBar(), "value", this))
{
    m_scrollAnimation->setDuration(scrollAnimationMs);
    m_scrollAnimation->setEasingCurve(QEasingCurve::InOutCubic);
    setModel(m_model);
    setHeaderHidden(true);
    setRootIsDecorated(false);
    setIndentation(14);
    // This stops the mouse and keyboard from changing the selection model. The delegate asks
    // isRowSelected() instead, and syncAccessibleSelection() still fills the model from code.
    setSelectionMode(QAbstractItemView::NoSelection);
    setExpandsOnDoubleClick(false);
    setUniformRowHeights(false);
    setAnimated(false);
    setFocusPolicy(Qt::StrongFocus);
    setEditTriggers(QAbstractItemView::NoEditTriggers);
    setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    setItemDelegate(new SidebarRowDelegate([this](const QModelIndex &index) { return isRowSelected(index); },
                                           [this] { return PaneEmphasis::isEmphasized(this); }, this));
    SidebarSelectionStyleDisabler::applyStyle(this);
    viewport()->setAutoFillBackground(false);
    setAccessibleName(QStringLiteral("Sidebar"));

    // Restarting a pending single-shot timer just replaces it, so a burst of inserted rows or path
    // changes ends in one applyExpansion() when control is back in the event loop.
    m_expansionTimer.setSingleShot(true);
    m_expansionTimer.setInterval(0);
    connect(&m_expansionTimer, &QTimer::timeout, this, &FolderTreeView::applyExpansion);
    // A view shows newly inserted rows collapsed, so the stored state has to be applied to them
    // again.
    connect(m_model, &QAbstractItemModel::rowsInserted, this, &FolderTreeView::scheduleExpansion);
    connect(this, &QTreeView::expanded, this, [this](const QModelIndex &index) { onExpansionChanged(index, true); });
    connect(this, &QTreeView::collapsed, this, [this](const QModelIndex &index) { onExpansionChanged(index, false); });
    connect(this, &QTreeView::clicked, this, &FolderTreeView::onRowClicked);

    FolderTreeService *service = m_treeService.get();
    connect(service, &FolderTreeService::rootItemsChanged, this, [this] {
        m_model->setRoots(m_treeService->rootItems());
        refreshFavorites(); // a favourite that is a volume is named after it
    });
    connect(service, &FolderTreeService::expandedPathsChanged, this, &FolderTreeView::scheduleExpansion);
    // Three things hang on the selected path: how the rows are drawn, the mirrored selection that
    // applyExpansion() refreshes, and the pane, which handleSelectionChange() may send to the new
    // folder.
    connect(service, &FolderTreeService::selectedPathChanged, this, [this] {
        viewport()->update();
        scheduleExpansion();
        handleSelectionChange();
    });
    connect(m_favoritesStore.get(), &FavoritesStore::favoritesChanged, this, &FolderTreeView::refreshFavorites);
    // Settings changed elsewhere arrive here, and so do the section states this view writes
    // itself; for the latter applyExpansion() finds the section already as wanted.
    connect(&UserDefaults::standard(), &UserDefaults::changed, this, [this](const QString &key) {
        if (key == QLatin1String(showsQuickAccessKey) || key == QLatin1String(showsDesktopKey)
            || key == QLatin1String(showsDownloadsKey))
            refreshQuickAccess();
        else if (key == QLatin1String(quickAccessExpandedKey) || key == QLatin1String(favoritesExpandedKey)
                 || key == QLatin1String(foldersExpandedKey))
            scheduleExpansion();
    });

    // The tree draws its own selection: the keyboard's menu belongs to the row of the keys.
    NativeContextMenu::installOnView(
        this, [this](const QPoint &position) { return menuItems(indexAt(position)); },
        [this] { return keyRow(); });

    refreshQuickAccess();
    refreshFavorites();
    m_model->setRoots(m_treeService->rootItems());
    // Called directly rather than through the timer, so that the tree is already right when it is
    // first painted.
    applyExpansion();
}

FolderTreeView::~FolderTreeView() = default;

bool FolderTreeView::setting(const char *key) const
{
    // The default is true: a section nobody has touched is open, and a place nobody has hidden is
    // shown.
    return UserDefaults::standard().boolValue(QString::fromLatin1(key), true);
}

void FolderTreeView::toggleSetting(const char *key)
{
    UserDefaults::standard().setValue(QString::fromLatin1(key), !setting(key));
}

void FolderTreeView::refreshQuickAccess()
{
    // Without a showRecents action this is false whatever the setting says, since the Recents row
    // would have nothing to call.
    const bool shown = m_actions.showRecents && setting(showsQuickAccessKey);
    QList<SidebarModel::Place> places;
    // Many Linux homes have no Desktop (or no Downloads) folder: a place
    // that is not there would only open onto "folder not found".
    const auto addPlace = [&places](QStandardPaths::StandardLocation location) {
        const QString path = QStandardPaths::writableLocation(location);
        if (!path.isEmpty() && QFileInfo(path).isDir())
            places.append({PathText::lastComponent(path), path});
    };
    if (setting(showsDesktopKey))
        addPlace(QStandardPaths::DesktopLocation);
    if (setting(showsDownloadsKey))
        addPlace(QStandardPaths::DownloadLocation);
    m_model->setQuickAccess(shown, places);
}

QString FolderTreeView::favoriteName(const QString &path) const
{
    // A volume is named by its label, which the tree's roots already carry.
    if (!m_isRemotePane) {
        for (const FolderTreeItemPtr &root : m_treeService->rootItems()) {
            if (root->path() == path)
                return root->name();
        }
    }
    // Reached for a remote pane, whose paths are not matched against the roots, and for a local
    // path that is not itself a root.
    return FavoriteFolder{path}.name();
}

void FolderTreeView::refreshFavorites()
{
    m_model->setFavorites(m_favoritesStore->favorites(), [this](const QString &path) { return favoriteName(path); });
}

// Tries the most specific icon first. A remote pane gets plain folders because the name table
// describes this machine's own paths. Locally, "/" asks the theme for drive-harddisk, and if the
// theme has no such icon the row falls back to the generic folder.
QIcon FolderTreeView::rowIcon(int kind, const QString &path, bool ejectable) const
{
    if (Kind(kind) == Kind::recents)
        return folderWithSymbol(QStringLiteral("clock"));
    if (m_isRemotePane)
        return genericFolderIcon();
    const QString themeName = themeNameForFolder(path, ejectable);
    if (!themeName.isEmpty()) {
        const QIcon themed = SymbolIcons::themeIcon(themeName);
        if (!themed.isNull())
            return themed;
    }
    return genericFolderIcon();
}

// Places and favourites follow the pane's current path, while folders follow the service's
// selected path. A folder that is also a favourite can therefore be marked in both sections at
// once. Headers are never selected, which the keyboard code relies on.
bool FolderTreeView::isRowSelected(const QModelIndex &index) const
{
    const QString path = index.data(SidebarModel::PathRole).toString();
    switch (Kind(index.data(SidebarModel::KindRole).toInt())) {
    case Kind::section:
        return false;
    case Kind::recents:
        return m_isShowingRecents;
    case Kind::place:
    case Kind::favorite:
        return !m_isShowingRecents && path == m_currentPath;
    case Kind::folder:
        return m_treeService->selectedPath() == path;
    }
    return false;
}

void FolderTreeView::scheduleExpansion()
{
    m_expansionTimer.start();
}

// Pushes the stored state into the view. The flag makes onExpansionChanged() ignore the signals
// that setExpanded() raises here; without it every restored row would be written back as if the
// user had toggled it, calling expand() or collapse() while the set of open folders is being read.
void FolderTreeView::applyExpansion()
{
    m_applyingExpansion = true;
    for (const Section section : {Section::quickAccess, Section::favorites, Section::folders}) {
        const QModelIndex index = m_model->sectionIndex(section);
        if (index.isValid())
            setExpanded(index, setting(sectionKey(section)));
    }
    const QSet<QString> &open = m_treeService->expandedPaths();
    for (const QModelIndex &index : m_model->folderRows(m_model->sectionIndex(Section::folders))) {
        // Open folders are matched by item id, unlike the selection, which goes by path.
        const bool wanted = open.contains(m_model->folderItem(index)->id());
        if (isExpanded(index) != wanted)
            setExpanded(index, wanted);
    }
    m_applyingExpansion = false;
    syncAccessibleSelection();
}

// Mirrors the drawn selection into the selection model, where accessibility tools look for it. It
// runs at the end of applyExpansion(), so whatever schedules an expansion also refreshes this.
void FolderTreeView::syncAccessibleSelection()
{
    // The rows are few but for the folders, where only the selected path can be selected.
    QItemSelection selected;
    const auto take = [this, &selected](const QModelIndex &index) {
        if (index.isValid() && isRowSelected(index))
            selected.select(index, index);
    };
    for (const Section section : {Section::quickAccess, Section::favorites}) {
        const QModelIndex parent = m_model->sectionIndex(section);
        for (int row = 0; parent.isValid() && row < m_model->rowCount(parent); ++row)
            take(m_model->index(row, 0, parent));
    }
    if (const std::optional<QString> path = m_treeService->selectedPath())
        take(m_model->folderIndex(*path));
    // Compared first, so that an unchanged selection raises no change signal.
    if (selectionModel()->selection() != selected)
        selectionModel()->select(selected, QItemSelectionModel::ClearAndSelect);
}

// Lets scrollTo() work out the position by really jumping there, then puts the bar back and
// animates the difference. From 120 to a target of 480, the bar is set back to 120 and glides to
// 480. The running animation is stopped first, or it would go on overwriting the value. With
// reduced motion the jump simply stands.
void FolderTreeView::scrollToFolder(const QModelIndex &target, ScrollHint hint, bool animated)
{
    m_scrollAnimation->stop();
    QScrollBar *bar = verticalScrollBar();
    const int from = bar->value();
    scrollTo(target, hint);
    const int to = bar->value();
    if (!animated || to == from || HoverableStyle::reduceMotion())
        return;
    bar->setValue(from);
    m_scrollAnimation->setStartValue(from);
    m_scrollAnimation->setEndValue(to);
    m_scrollAnimation->start();
}

// Handles the expansions that did not come from applyExpansion(). A section's state goes to the
// user defaults, a folder's to the service, so the view holds no state of its own that a refresh
// could lose.
void FolderTreeView::onExpansionChanged(const QModelIndex &index, bool expanded)
{
    if (m_applyingExpansion)
        return;
    const auto kind = Kind(index.data(SidebarModel::KindRole).toInt());
    if (kind == Kind::section) {
        const char *key = sectionKey(Section(index.data(SidebarModel::SectionRole).toInt()));
        UserDefaults::standard().setValue(QString::fromLatin1(key), expanded);
        return;
    }
    if (const FolderTreeItemPtr item = m_model->folderItem(index)) {
        if (expanded)
            m_treeService->expand(item);
        else
            m_treeService->collapse(item);
    }
}

// m_keyRow is set for headers, places and favourites alone. For a folder it is cleared, because
// the service's selected path already says where the keys are.
void FolderTreeView::onRowClicked(const QModelIndex &index)
{
    const auto kind = Kind(index.data(SidebarModel::KindRole).toInt());
    // The keys are where the click was, should they come back here.
    m_keyRow = kind == Kind::folder ? QPersistentModelIndex() : QPersistentModelIndex(index);
    switch (kind) {
    case Kind::section:
        toggleSection(index, true);
        break;
    case Kind::recents:
    case Kind::place:
    case Kind::favorite:
        openRow(index);
        break;
    case Kind::folder:
        selectTreeRow(index.data(SidebarModel::PathRole).toString());
        break;
    }
}

void FolderTreeView::toggleSection(const QModelIndex &header, bool animated)
{
    // The whole header toggles its section; the view follows the setting.
    setAnimated(animated && !HoverableStyle::reduceMotion());
    setExpanded(header, !isExpanded(header));
    // Off again at once, so that the expansions applyExpansion() restores later do not animate.
    setAnimated(false);
}

void FolderTreeView::openRow(const QModelIndex &index)
{
    if (Kind(index.data(SidebarModel::KindRole).toInt()) == Kind::recents) {
        if (m_actions.showRecents)
            m_actions.showRecents();
    } else if (m_actions.navigate) {
        m_actions.navigate(index.data(SidebarModel::PathRole).toString());
    }
}

// Does not navigate itself: the service's change signal reaches handleSelectionChange(), which
// does. Taking the focus lets the arrow keys go on from the clicked folder.
void FolderTreeView::selectTreeRow(const QString &path)
{
    setFocus(Qt::MouseFocusReason);
    m_treeService->setSelectedPath(path);
}

void FolderTreeView::handleSelectionChange()
{
    const std::optional<QString> selected = m_treeService->selectedPath();
    if (!selected)
        return;
    // Breaks the loop between pane and tree. When the pane moves, setCurrentPath() stores the path
    // before the sync selects it, so the two are equal here and nothing navigates back. While
    // Recents is shown even an equal path goes on, since choosing that folder has to leave
    // Recents.
    if (!m_isShowingRecents && *selected == m_currentPath)
        return;
    if (m_actions.navigate)
        m_actions.navigate(*selected);
}

void FolderTreeView::setCurrentPath(const QString &path)
{
    if (m_currentPath == path)
        return;
    m_currentPath = path;
    forgetKeyRowLeft();
    viewport()->update();
    scheduleExpansion();
    // While Recents is shown the path is just recorded; the tree catches up when
    // setShowingRecents(false) restarts the sync.
    if (!m_isShowingRecents)
        restartSync();
}

void FolderTreeView::setShowingRecents(bool showing)
{
    if (m_isShowingRecents == showing)
        return;
    m_isShowingRecents = showing;
    forgetKeyRowLeft();
    viewport()->update();
    scheduleExpansion();
    restartSync();
}

// Each run carries its own number. If run 7 is waiting when run 8 starts, run 7 wakes to find 7 !=
// 8 and returns without scrolling.
void FolderTreeView::restartSync()
{
    // A newer run makes the older one skip its scroll when it wakes up.
    startDetached(syncTreeSelection(++m_syncGeneration), QStringLiteral("Failed to show the folder in the sidebar"));
}

// Selects the pane's folder, opens the way to it and scrolls it into place. The view may be
// destroyed during any co_await, so self has to be checked before a member is touched again; the
// local shared pointer keeps the service alive meanwhile.
QCoro::Task<> FolderTreeView::syncTreeSelection(quint64 generation)
{
    using namespace std::chrono_literals;
    QPointer<FolderTreeView> self(this);
    const std::shared_ptr<FolderTreeService> service = m_treeService;
    if (m_isShowingRecents) {
        // Recents is no folder, so the tree's selection is cleared; handleSelectionChange()
        // ignores an empty selection and the pane stays where it is.
        service->setSelectedPath(std::nullopt);
        co_return;
    }
    // A copy, because m_currentPath may change while the coroutine is suspended.
    const QString path = m_currentPath;
    if (path.isEmpty())
        co_return;
    if (service->selectedPath() != path)
        service->setSelectedPath(path);
    if (service->rootItems().isEmpty()) {
        co_await service->loadRoots();
        if (!self || generation != m_syncGeneration)
            co_return;
    }
    // wasPlaced keeps the state from before this run. It decides below whether the scroll jumps or
    // glides, and whether a visible folder needs a scroll at all.
    const bool wasPlaced = m_hasPlacedScroll;
    m_hasPlacedScroll = true;
    const QList<FolderTreeItemPtr> visible = service->flattenVisible(service->rootItems());
    const bool isVisible = std::any_of(visible.cbegin(), visible.cend(),
                                       [&path](const FolderTreeItemPtr &node) { return node->path() == path; });
    if (isVisible) {
        // The tree has been placed before and the folder's ancestors are open, so nothing moves. A
        // click on a folder in the tree therefore does not shift the rows under the pointer.
        if (wasPlaced)
            co_return;
        co_await QCoro::sleepFor(16ms);
    } else {
        co_await service->reveal(path);
        // Just the view's life is checked here; whether a newer run has started is checked after
        // the wait, where both branches meet.
        if (!self)
            co_return;
        co_await QCoro::sleepFor(50ms);
    }
    if (!self || generation != m_syncGeneration)
        co_return;
    // Applied now rather than by the timer: the ancestors have to be open in the view before the
    // target's position can be worked out.
    applyExpansion();
    const QModelIndex target = m_model->folderIndex(path);
    if (!target.isValid())
        co_return;
    // The first placement jumps; later ones glide.
    scrollToFolder(target, QAbstractItemView::PositionAtCenter, wasPlaced);
}

// Returns null when nothing is selected, and also when the selected folder is not among the
// visible ones, for instance under a collapsed parent.
FolderTreeItemPtr FolderTreeView::selectedVisibleItem() const
{
    const std::optional<QString> selected = m_treeService->selectedPath();
    if (!selected)
        return nullptr;
    for (const FolderTreeItemPtr &node : m_treeService->flattenVisible(m_treeService->rootItems())) {
        if (node->path() == *selected)
            return node;
    }
    return nullptr;
}

// Moves by delta stops and clamps to the ends. With 10 stops, from 8 by 5 gives 13, clamped to 9.
// When no stop holds the keys the index is -1, so Down gives 0, and Up gives -2, clamped to 0. At
// either end nothing moves, but the result is still true and the key counts as used.
bool FolderTreeView::moveSelection(qsizetype delta)
{
    const QList<KeyStop> stops = keyStops();
    if (stops.isEmpty())
        return false;
    const qsizetype current = keyStopIndex(stops);
    const qsizetype target = std::clamp<qsizetype>(current + delta, 0, stops.size() - 1);
    if (target != current)
        moveKeysTo(stops.at(target));
    return true;
}

// Left first closes an open folder, then climbs to its parent, and from a top folder goes on to
// the section's header.
bool FolderTreeView::moveLeft()
{
    const FolderTreeItemPtr node = selectedVisibleItem();
    if (!node)
        return false;
    // Null children mean the subfolders are not loaded yet, so there may be some; an empty list
    // means there are none.
    const bool mayHaveSubfolders = !node->children() || !node->children()->isEmpty();
    if (mayHaveSubfolders && m_treeService->expandedPaths().contains(node->id())) {
        m_treeService->collapse(node);
        return true;
    }
    if (const FolderTreeItemPtr parent = m_treeService->parentItem(node)) {
        selectAndScroll(parent->path());
        return true;
    }
    return moveLeftFromRow(m_model->folderIndex(node->path()));
}

// Right opens a closed folder, and on an open one steps to its first child. A folder known to be
// empty returns false, which lets keyPressEvent() pass the key on.
bool FolderTreeView::moveRight()
{
    const FolderTreeItemPtr node = selectedVisibleItem();
    if (!node || (node->children() && node->children()->isEmpty()))
        return false;
    if (m_treeService->expandedPaths().contains(node->id())) {
        if (node->children() && !node->children()->isEmpty())
            selectAndScroll(node->children()->first()->path());
        return true; // still loading: consumed, nothing moves
    }
    m_treeService->expand(node);
    return true;
}

void FolderTreeView::selectAndScroll(const QString &path)
{
    // Already selected, as when the keys step down from a header onto the pane's own folder: no
    // navigation and no scroll.
    if (m_treeService->selectedPath() == path)
        return;
    m_treeService->setSelectedPath(path);
    // The selection change has merely scheduled an expansion; it is done here at once so that the
    // row can be found and scrolled to.
    applyExpansion();
    const QModelIndex target = m_model->folderIndex(path);
    if (target.isValid())
        scrollToFolder(target, QAbstractItemView::EnsureVisible, false);
}

// Lists what the arrow keys can stop on, from top to bottom. A stop holds either a row index
// (header, place, favourite) or a folder path, and the code tells them apart by whether the row is
// valid. A closed section gives its header alone: an open section of 3 rows, a closed one and an
// open tree of 5 visible folders make 4 + 1 + 6 = 11 stops.
QList<FolderTreeView::KeyStop> FolderTreeView::keyStops() const
{
    QList<KeyStop> stops;
    for (int section = 0; section < m_model->rowCount(); ++section) {
        const QModelIndex header = m_model->index(section, 0);
        stops.append({header, {}});
        const auto which = Section(header.data(SidebarModel::SectionRole).toInt());
        if (!setting(sectionKey(which)))
            continue;
        if (which != Section::folders) {
            for (int row = 0; row < m_model->rowCount(header); ++row)
                stops.append({m_model->index(row, 0, header), {}});
            continue;
        }
        for (const FolderTreeItemPtr &node : m_treeService->flattenVisible(m_treeService->rootItems()))
            stops.append({{}, node->path()});
    }
    return stops;
}

// Finds where the keys are: m_keyRow first, then the selected folder, then a row drawn as
// selected, else -1. m_keyRow has to win, because a folder usually stays selected while the keys
// rest on a header. If its row now lies in a closed section it is not among the stops, and the
// search goes on.
qsizetype FolderTreeView::keyStopIndex(const QList<KeyStop> &stops) const
{
    const auto find = [&stops](const auto &matches) -> qsizetype {
        const auto found = std::find_if(stops.cbegin(), stops.cend(), matches);
        return found == stops.cend() ? -1 : found - stops.cbegin();
    };
    if (m_keyRow.isValid()) {
        if (const qsizetype at = find([this](const KeyStop &stop) { return stop.row == m_keyRow; }); at >= 0)
            return at;
    }
    if (const std::optional<QString> selected = m_treeService->selectedPath()) {
        if (const qsizetype at = find([&selected](const KeyStop &stop) {
                return !stop.row.isValid() && stop.folder == *selected;
            });
            at >= 0)
            return at;
    }
    return find([this](const KeyStop &stop) { return stop.row.isValid() && isRowSelected(stop.row); });
}

// The row that gets the focus ring and the keyboard's context menu. It follows the same order as
// keyStopIndex() but returns an index in the view, which is invalid when no row qualifies.
QModelIndex FolderTreeView::keyRow() const
{
    if (m_keyRow.isValid())
        return m_keyRow;
    if (const QModelIndex folder = selectedFolderIndex(); folder.isValid())
        return folder;
    // Recents, or a place the tree doesn't show: its row above the folders.
    for (const Section section : {Section::quickAccess, Section::favorites}) {
        const QModelIndex parent = m_model->sectionIndex(section);
        for (int row = 0; parent.isValid() && row < m_model->rowCount(parent); ++row) {
            if (const QModelIndex index = m_model->index(row, 0, parent); isRowSelected(index))
                return index;
        }
    }
    return {};
}

// Has to run after m_currentPath or m_isShowingRecents has changed, as isRowSelected() reads them.
// During a key press the row is kept, or the navigation that the press itself causes could take
// the keys away from it.
void FolderTreeView::forgetKeyRowLeft()
{
    // The pane went elsewhere by other means than these keys: they are on its folder again.
    if (!m_walkingByKeys && m_keyRow.isValid() && !isRowSelected(m_keyRow))
        m_keyRow = QPersistentModelIndex();
}

// Puts the keys on a stop. Landing on a folder, place or favourite opens it in the pane, while a
// header just holds the keys.
void FolderTreeView::moveKeysTo(const KeyStop &stop)
{
    viewport()->update();
    if (!stop.row.isValid()) {
        m_keyRow = QPersistentModelIndex();
        selectAndScroll(stop.folder);
        return;
    }
    // Set before openRow(), so that code run by the navigation already finds the keys on the new
    // row.
    m_keyRow = stop.row;
    scrollToFolder(stop.row, QAbstractItemView::EnsureVisible, false);
    const auto kind = Kind(stop.row.data(SidebarModel::KindRole).toInt());
    if (kind != Kind::section && !isRowSelected(stop.row))
        openRow(stop.row);
}

// Left closes an open header and is swallowed by a closed one; from any other row it climbs to the
// section's header.
bool FolderTreeView::moveLeftFromRow(const QModelIndex &row)
{
    if (!row.isValid())
        return false;
    if (Kind(row.data(SidebarModel::KindRole).toInt()) == Kind::section) {
        if (isExpanded(row))
            toggleSection(row, false);
        return true;
    }
    // A row of a section, or a top folder: up to the section's header.
    QModelIndex header = row;
    // A section header is a top-level row, so it is the first index on the way up without a valid
    // parent.
    while (header.parent().isValid())
        header = header.parent();
    moveKeysTo({header, {}});
    return true;
}

bool FolderTreeView::moveRightFromRow(const QModelIndex &row)
{
    if (Kind(row.data(SidebarModel::KindRole).toInt()) != Kind::section)
        return true; // a place or a favourite holds nothing to open
    if (!isExpanded(row)) {
        toggleSection(row, false);
        return true;
    }
    // On an open header Right does the same as Down: the keys go to the section's first row, or to
    // the next header if the section is empty.
    return moveSelection(1);
}

// Returns whether the key was used. Left and Right go to the row in m_keyRow first; if that row is
// no longer a stop and the keys fall back to a folder, the switch below handles them.
bool FolderTreeView::handleArrowKey(int key)
{
    if (m_keyRow.isValid() && (key == Qt::Key_Left || key == Qt::Key_Right)) {
        const QList<KeyStop> stops = keyStops();
        if (const qsizetype at = keyStopIndex(stops); at >= 0 && stops.at(at).row.isValid())
            return key == Qt::Key_Left ? moveLeftFromRow(stops.at(at).row) : moveRightFromRow(stops.at(at).row);
    }
    switch (key) {
    case Qt::Key_Left:
        return moveLeft();
    case Qt::Key_Right:
        return moveRight();
    case Qt::Key_Down:
        return moveSelection(1);
    case Qt::Key_Up:
        return moveSelection(-1);
    case Qt::Key_Home:
        // Moving by the full number of stops always overshoots, and moveSelection() clamps it.
        // With 10 stops and the keys on 4, Home gives -6, clamped to 0, and End gives 14, clamped
        // to 9.
        return moveSelection(-qsizetype(keyStops().size()));
    case Qt::Key_End:
        return moveSelection(keyStops().size());
    default:
        return false;
    }
}

QModelIndex FolderTreeView::selectedFolderIndex() const
{
    const std::optional<QString> selected = m_treeService->selectedPath();
    return selected ? m_model->folderIndex(*selected) : QModelIndex();
}

// The ring is painted after the rows so that it lies on top of them. m_ringsWhole records which
// kind was drawn, as scrollContentsBy() needs to know whether an old ring round the whole tree has
// to be wiped.
void FolderTreeView::paintEvent(QPaintEvent *event)
{
    QTreeView::paintEvent(event);
    if (!FocusRing::shows(this))
        return;
    QPainter painter(viewport());
    const QModelIndex keys = keyRow();
    const QRect row = keyRowRect();
    // No row of the keys in sight (none, or one scrolled away): the whole tree is ringed.
    m_ringsWhole = !FocusRing::marksRow(row, viewport()->rect());
    if (m_ringsWhole) {
        FocusRing::draw(painter, viewport()->rect(), 6);
        return;
    }
    FocusRing::draw(painter, row, 6, isRowSelected(keys));
}

// visualRect() starts after the indentation, so the row is widened to the whole viewport: x = 28,
// top 60 and height 24 in a viewport 220 wide become (0, 60, 220, 24). The result is null when
// there is no key row or it has no visible rectangle.
QRect FolderTreeView::keyRowRect() const
{
    const QModelIndex keys = keyRow();
    const QRect row = keys.isValid() ? visualRect(keys) : QRect();
    return row.isEmpty() ? QRect() : QRect(0, row.top(), viewport()->width(), row.height());
}

void FolderTreeView::scrollContentsBy(int dx, int dy)
{
    QTreeView::scrollContentsBy(dx, dy);
    // A scroll moves what was drawn: a ring round the whole tree, or one that now goes round it, is drawn afresh.
    if (FocusRing::shows(this) && (m_ringsWhole || !FocusRing::marksRow(keyRowRect(), viewport()->rect())))
        viewport()->update();
}

void FolderTreeView::focusInEvent(QFocusEvent *event)
{
    QTreeView::focusInEvent(event);
    // The focus ring depends on the focus, so the whole viewport is redrawn on gaining it, and
    // likewise on losing it.
    viewport()->update();
}

void FolderTreeView::focusOutEvent(QFocusEvent *event)
{
    QTreeView::focusOutEvent(event);
    viewport()->update();
}

void FolderTreeView::keyPressEvent(QKeyEvent *event)
{
    // The keypad flag comes with arrow keys on some keyboards and does not count.
    const Qt::KeyboardModifiers held =
        event->modifiers() & (Qt::ShiftModifier | Qt::ControlModifier | Qt::AltModifier | Qt::MetaModifier);
    const int key = event->key();
    const bool arrow = key == Qt::Key_Left || key == Qt::Key_Right || key == Qt::Key_Up || key == Qt::Key_Down
        || key == Qt::Key_Home || key == Qt::Key_End;
    if (arrow) {
        // Keeps forgetKeyRowLeft() from dropping the key row while this press navigates, and is
        // undone on leaving the block. If the pane's path changes later instead, the flag is false
        // again, and a place or favourite keeps the keys only if it matches the new path.
        const QScopedValueRollback walking(m_walkingByKeys, true);
        if (held == Qt::NoModifier && handleArrowKey(key))
            event->accept();
        else
            event->ignore(); // the tree's own cursor is not used; the key goes on to the pane
        return;
    }
    // Return on a remembered row toggles a header, opens a place the pane does not show yet, and
    // for one it already shows moves on into the content.
    if ((key == Qt::Key_Return || key == Qt::Key_Enter) && held == Qt::NoModifier && m_keyRow.isValid()) {
        event->accept();
        if (Kind(m_keyRow.data(SidebarModel::KindRole).toInt()) == Kind::section)
            toggleSection(m_keyRow, true);
        else if (!isRowSelected(m_keyRow))
            openRow(m_keyRow);
        else if (m_actions.showContent)
            m_actions.showContent();
        return;
    }
    if ((key == Qt::Key_Return || key == Qt::Key_Enter) && held == Qt::NoModifier) {
        const std::optional<QString> selected = m_treeService->selectedPath();
        // The pane shows something other than the tree's folder, so Return sends it there first; a
        // second Return then reaches the branch below.
        if (selected && (m_isShowingRecents || *selected != m_currentPath) && m_actions.navigate) {
            m_actions.navigate(*selected);
            event->accept();
            return;
        }
        // The folder the arrows already opened: Return goes on into its list.
        if (selected && m_actions.showContent) {
            m_actions.showContent();
            event->accept();
            return;
        }
        event->ignore();
        return;
    }
    QTreeView::keyPressEvent(event);
}

// Builds the context menu for a row; an empty list means there is nothing to offer, as for
// headers, Recents and places. The entries capture copies of what they need instead of the view,
// so they do not depend on it when triggered.
QList<QAction *> FolderTreeView::menuItems(const QModelIndex &index)
{
    const auto kind = Kind(index.data(SidebarModel::KindRole).toInt());
    if (!index.isValid())
        return {};
    if (kind == Kind::favorite) {
        const QString path = index.data(SidebarModel::PathRole).toString();
        // A weak pointer, so that an open menu does not keep the store alive; once the store is
        // gone the entry does nothing.
        std::weak_ptr<FavoritesStore> store = m_favoritesStore;
        return {new ClosureMenuItem(QStringLiteral("Remove from Favorites"), SymbolIcons::icon(QStringLiteral("star.slash")),
                                    [store, path] {
                                        if (const auto favorites = store.lock())
                                            favorites->remove(path);
                                    })};
    }
    const FolderTreeItemPtr item = m_model->folderItem(index);
    if (kind != Kind::folder || !item)
        return {};
    // The display text is for the titles alone; the entries act on the item or its path.
    const QString name = NativePath::displayText(item->name());
    // An ejectable volume gets this entry and no others. Without an eject action it is treated as
    // an ordinary folder and gets the entries below.
    if (item->isEjectable() && m_actions.eject) {
        const auto eject = m_actions.eject;
        return {new ClosureMenuItem(QStringLiteral("Eject ") + quoted(name), SymbolIcons::icon(QStringLiteral("eject")),
                                    [eject, item] { eject(item); })};
    }
    std::weak_ptr<FavoritesStore> store = m_favoritesStore;
    const QString path = item->path();
    const bool isFavorite = m_favoritesStore->contains(path);
    QList<QAction *> items{new ClosureMenuItem(
        isFavorite ? QStringLiteral("Remove ") + quoted(name) + QStringLiteral(" from Favorites")
                   : QStringLiteral("Add ") + quoted(name) + QStringLiteral(" to Favorites"),
        SymbolIcons::icon(isFavorite ? QStringLiteral("star.slash") : QStringLiteral("star")), [store, path] {
            const auto favorites = store.lock();
            if (!favorites)
                return;
            // Asked again on the click, since the favourites may have changed since the title was
            // chosen; the entry then toggles the state as it is now.
            if (favorites->contains(path))
                favorites->remove(path);
            else
                favorites->add(path);
        })};
    if (m_actions.createFolder) {
        const auto createFolder = m_actions.createFolder;
        items.append(NativeContextMenu::separator());
        items.append(new ClosureMenuItem(QStringLiteral("New Folder in ") + quoted(name),
                                         SymbolIcons::icon(QStringLiteral("folder.badge.plus")),
                                         [createFolder, item] { createFolder(item); }));
    }
    return items;
}
