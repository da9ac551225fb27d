#pragma once

#include "models/FolderTreeItem.h"

#include <QCoroTask>
#include <QPersistentModelIndex>
#include <QTimer>
#include <QTreeView>

#include <functional>
#include <memory>

class FavoritesStore;
class FolderTreeService;
class QVariantAnimation;
class SidebarModel;

// The sidebar of one pane: "Quick Access" (Recents, Desktop, Downloads; local
// panes only), "Favorites" and "Folders", the pane's lazily loaded folder
// tree. It shows what the tree service and the favourites store hold and
// never lists a folder itself.
//
// The pane's folder is the source of truth: a row click or an arrow key
// selects a tree folder, the selection asks the pane to show it, and each new
// folder of the pane is selected, revealed and scrolled to here. While the
// sidebar has the focus, Up, Down, Home and End walk every row it shows, the
// section headers, Quick Access, the favourites and the folders, as one list,
// and each place they reach opens in the pane; Left and Right close and open
// a section or a folder, or go to the row above it. Return shows the row's
// place again when the pane is elsewhere, hands the keys to the list when the
// pane shows it, and opens or closes a section.
//
// Sections open and close by their headers; which are open, and which Quick
// Access rows show, are settings every sidebar shares.
class FolderTreeView : public QTreeView
{
    Q_OBJECT
public:
    struct Actions
    {
        std::function<void(const QString &path)> navigate;
        // The optional ones: without them the rows offer no such item.
        std::function<void(const FolderTreeItemPtr &folder)> createFolder;
        std::function<void(const FolderTreeItemPtr &volume)> eject;
        std::function<void()> showRecents;
        // Gives the keys to the list of the folder shown.
        std::function<void()> showContent;
    };

    static constexpr auto showsQuickAccessKey = "sidebarShowsQuickAccess";
    static constexpr auto showsDesktopKey = "quickAccessShowsDesktop";
    static constexpr auto showsDownloadsKey = "quickAccessShowsDownloads";
    static constexpr auto quickAccessExpandedKey = "folderTreeQuickAccessExpanded";
    static constexpr auto favoritesExpandedKey = "folderTreeFavoritesExpanded";
    static constexpr auto foldersExpandedKey = "folderTreeFoldersExpanded";

    FolderTreeView(std::shared_ptr<FolderTreeService> treeService, std::shared_ptr<FavoritesStore> favoritesStore,
                   Actions actions, bool isRemotePane = false, QWidget *parent = nullptr);
    ~FolderTreeView() override;

    // The folder the pane shows, and whether it shows Recents instead.
    void setCurrentPath(const QString &path);
    QString currentPath() const { return m_currentPath; }
    void setShowingRecents(bool showing);
    bool isShowingRecents() const { return m_isShowingRecents; }

    FolderTreeService &treeService() const { return *m_treeService; }
    FavoritesStore &favoritesStore() const { return *m_favoritesStore; }
    SidebarModel &sidebarModel() const { return *m_model; }
    bool isRemotePane() const { return m_isRemotePane; }

    // Whether a row is drawn selected; assistive technology is told the same
    // through the view's selection.
    bool isRowSelected(const QModelIndex &index) const;
    // Scrolls that follow the pane's folder after the first placement glide
    // there with this animation (unless motion is reduced).
    QVariantAnimation *scrollAnimation() const { return m_scrollAnimation; }
    // Whether a section's header is opening or closing it with an animation now.
    bool isAnimatingSection() const { return state() == QAbstractItemView::AnimatingState; }
    // Whether the tree is handling one of its arrow keys now: a folder the
    // pane opens meanwhile was chosen by them, and the keys stay here (a
    // click or Return hands them to the list).
    bool isWalkingByKeys() const { return m_walkingByKeys; }
    // The row of the keys, which the ring marks: the one the arrows or a click left them on,
    // else the selected folder's, else that of the place shown (Recents).
    QModelIndex keyRow() const;
    // The items of a row's context menu, built anew for each click.
    QList<QAction *> menuItems(const QModelIndex &index);

protected:
    void keyPressEvent(QKeyEvent *event) override;
    // The tree with the keys rings the row of the keys (the tree has no cursor of its own).
    void paintEvent(QPaintEvent *event) override;
    void focusInEvent(QFocusEvent *event) override;
    void focusOutEvent(QFocusEvent *event) override;
    void scrollContentsBy(int dx, int dy) override;

private:
    // The row of the keys across the viewport; empty when it has none shown.
    QRect keyRowRect() const;
    // The row of the selected folder.
    QModelIndex selectedFolderIndex() const;
    void refreshQuickAccess();
    void refreshFavorites();
    void scheduleExpansion();
    void applyExpansion();
    void onRowClicked(const QModelIndex &index);
    void onExpansionChanged(const QModelIndex &index, bool expanded);
    void selectTreeRow(const QString &path);
    void handleSelectionChange();
    void restartSync();
    QCoro::Task<> syncTreeSelection(quint64 generation);
    // One row the keys reach: a section header, a Quick Access row or a favourite (row), or a folder (folder).
    struct KeyStop
    {
        QPersistentModelIndex row;
        QString folder;
    };
    // The rows the keys reach, in the order they are drawn.
    QList<KeyStop> keyStops() const;
    // Where in them the keys are; -1 when on none.
    qsizetype keyStopIndex(const QList<KeyStop> &stops) const;
    void moveKeysTo(const KeyStop &stop);
    void forgetKeyRowLeft();
    // Shows the place of a Quick Access or favourite row in the pane.
    void openRow(const QModelIndex &index);
    void toggleSection(const QModelIndex &header, bool animated);
    bool handleArrowKey(int key);
    FolderTreeItemPtr selectedVisibleItem() const;
    // Moves the keys by delta rows, as far as the first or the last.
    bool moveSelection(qsizetype delta);
    bool moveLeft();
    bool moveRight();
    bool moveLeftFromRow(const QModelIndex &row);
    bool moveRightFromRow(const QModelIndex &row);
    void selectAndScroll(const QString &path);
    void scrollToFolder(const QModelIndex &target, ScrollHint hint, bool animated);
    void syncAccessibleSelection();
    QString favoriteName(const QString &path) const;
    QIcon rowIcon(int kind, const QString &path, bool ejectable) const;
    bool setting(const char *key) const;
    void toggleSetting(const char *key);

    std::shared_ptr<FolderTreeService> m_treeService;
    std::shared_ptr<FavoritesStore> m_favoritesStore;
    Actions m_actions;
    const bool m_isRemotePane;
    SidebarModel *m_model;
    QString m_currentPath;
    bool m_isShowingRecents = false;
    bool m_hasPlacedScroll = false;
    bool m_applyingExpansion = false;
    bool m_walkingByKeys = false;
    // The row outside the folders (a header, a place, a favourite) the keys are on; none when on the selected folder.
    QPersistentModelIndex m_keyRow;
    bool m_ringsWhole = false; // the last paint ringed the whole tree
    quint64 m_syncGeneration = 0;
    QTimer m_expansionTimer;
    QVariantAnimation *m_scrollAnimation;
};
