#pragma once

#include "models/FavoriteFolder.h"
#include "models/FolderTreeItem.h"

#include <QAbstractItemModel>
#include <QHash>
#include <QIcon>
#include <QMultiHash>
#include <QString>

#include <functional>
#include <memory>
#include <vector>

// The rows of a pane's sidebar as one item model: the section headers at
// the top level, under them the Quick Access places, the favourites and the
// folder tree. The model mirrors what it is given (it never lists a folder)
// and changes by row ranges, so the view keeps its scroll position and
// the expansion of everything that did not change. GUI thread only.
class SidebarModel : public QAbstractItemModel
{
    Q_OBJECT
public:
    enum class Kind { section, recents, place, favorite, folder };
    enum class Section { quickAccess, favorites, folders };
    enum Role {
        KindRole = Qt::UserRole + 1,
        PathRole,   // the folder's path; empty for headers and Recents
        SectionRole,
        ItemRole,   // folder rows: the tree node, as a raw FolderTreeItem pointer
    };

    struct Place
    {
        QString name;
        QString path;
    };

    // The icon of a row: its kind, its path and whether it is an ejectable volume.
    using IconProvider = std::function<QIcon(Kind kind, const QString &path, bool ejectable)>;

    // Whether a section is open, for what assistive technology reads of its header.
    using SectionState = std::function<bool(Section section)>;

    SidebarModel(IconProvider icons, SectionState isSectionOpen, QObject *parent = nullptr);
    ~SidebarModel() override;

    // What each section holds; a section given as absent is not shown.
    // Quick Access starts with the Recents row when it is shown at all.
    void setQuickAccess(bool shown, const QList<Place> &places);
    void setFavorites(const QList<FavoriteFolder> &favorites, const std::function<QString(const QString &)> &nameOf);
    void setRoots(const QList<FolderTreeItemPtr> &roots);

    QModelIndex sectionIndex(Section section) const;
    // The first folder row of that path, depth first; invalid when none shows it.
    QModelIndex folderIndex(const QString &path) const;
    FolderTreeItemPtr folderItem(const QModelIndex &index) const;
    // The folder rows below a row (all levels, loaded ones only), depth first.
    QList<QModelIndex> folderRows(const QModelIndex &parent) const;

    QModelIndex index(int row, int column, const QModelIndex &parent = {}) const override;
    QModelIndex parent(const QModelIndex &child) const override;
    int rowCount(const QModelIndex &parent = {}) const override;
    int columnCount(const QModelIndex &parent = {}) const override;
    bool hasChildren(const QModelIndex &parent = {}) const override;
    QVariant data(const QModelIndex &index, int role = Qt::DisplayRole) const override;
    Qt::ItemFlags flags(const QModelIndex &index) const override;

private:
    struct Node;
    using NodeList = std::vector<std::unique_ptr<Node>>;

    Node *nodeOf(const QModelIndex &index) const;
    QModelIndex indexOf(const Node *node) const;
    // Brings parent's children to the wanted ones, keeping the nodes (and
    // everything below them) whose key stays.
    void syncChildren(Node *parent, NodeList wanted);
    std::unique_ptr<Node> folderNode(const FolderTreeItemPtr &item);
    void syncFolderChildren(Node *node);
    void forget(Node *node);
    Node *section(Section section) const;
    void placeSection(Section section, bool shown);

    IconProvider m_icons;
    SectionState m_isSectionOpen;
    std::unique_ptr<Node> m_root;
    QMultiHash<const FolderTreeItem *, Node *> m_folderNodes;
};
