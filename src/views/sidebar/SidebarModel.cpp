/*
 * Keeps a tree of nodes behind the rows and serves it to Qt views. The setters and placeSection
 * build the list of children they want and hand it to syncChildren, which matches it by key with
 * the nodes already there and inserts or removes the difference. A folder node also listens to its
 * item, so when the item's children change, syncFolderChildren takes the same path for that
 * branch. Indexes carry raw node pointers, which is why rows come and go only between Qt's begin
 * and end calls.
 */
#include "views/sidebar/SidebarModel.h"

#include "platform/NativePath.h"

#include <QSet>

struct SidebarModel::Node
{
    // The root is a default node, so it counts as a section; hasChildren relies on no item being
    // set here.
    Kind kind = Kind::section;
    Section section = Section::folders;
    // Identifies the node among its siblings: syncChildren keeps a node when its key is wanted
    // again and drops the new one built for it.
    QString key;
    QString name;
    QString path;
    FolderTreeItemPtr item;
    Node *parent = nullptr;
    NodeList children;
    QMetaObject::Connection watch;

    // Searches the parent's children, so the number stays right after inserts and removals. The
    // root has no parent and must not be asked; indexOf sorts it out first.
    int row() const
    {
        const NodeList &siblings = parent->children;
        for (size_t i = 0; i < siblings.size(); ++i) {
            if (siblings[i].get() == this)
                return int(i);
        }
        return -1;
    }
};

namespace {

QString sectionTitle(SidebarModel::Section section)
{
    switch (section) {
    case SidebarModel::Section::quickAccess:
        return QStringLiteral("Quick Access");
    case SidebarModel::Section::favorites:
        return QStringLiteral("Favorites");
    case SidebarModel::Section::folders:
        return QStringLiteral("Folders");
    }
    return {};
}

}

// The Folders section is placed at once and the setters never take it away, so setRoots can use it
// without a null check.
SidebarModel::SidebarModel(IconProvider icons, SectionState isSectionOpen, QObject *parent)
    : QAbstractItemModel(parent)
    , m_icons(std::move(icons))
    , m_isSectionOpen(std::move(isSectionOpen))
    , m_root(std::make_unique<Node>())
{
    placeSection(Section::folders, true);
}

// Disconnects the items while the members still exist. QObject's own destructor would do so only
// after m_folderNodes and the nodes are gone, and a signal in between would reach them.
SidebarModel::~SidebarModel()
{
    forget(m_root.get());
}

SidebarModel::Node *SidebarModel::section(Section wanted) const
{
    for (const auto &node : m_root->children) {
        if (node->section == wanted)
            return node.get();
    }
    return nullptr;
}

// Does nothing when the section is already as asked. Otherwise it lists all sections that should
// show, in their fixed order, and lets syncChildren keep the present ones with their rows. With
// only Folders shown, adding Favorites asks for Favorites, Folders: Folders stays and Favorites
// goes in at row 0.
void SidebarModel::placeSection(Section wanted, bool shown)
{
    if ((section(wanted) != nullptr) == shown)
        return;
    NodeList sections;
    for (const Section each : {Section::quickAccess, Section::favorites, Section::folders}) {
        // The wanted section follows the argument, the others follow what is shown now.
        if (each == wanted ? !shown : section(each) == nullptr)
            continue;
        auto node = std::make_unique<Node>();
        node->kind = Kind::section;
        node->section = each;
        // The title doubles as the key, so no two sections may share one.
        node->key = sectionTitle(each);
        node->name = sectionTitle(each);
        sections.push_back(std::move(node));
    }
    syncChildren(m_root.get(), std::move(sections));
}

void SidebarModel::setQuickAccess(bool shown, const QList<Place> &places)
{
    placeSection(Section::quickAccess, shown);
    Node *quickAccess = section(Section::quickAccess);
    // A hidden section was removed with its rows by placeSection, so nothing is left to fill.
    if (!quickAccess)
        return;
    NodeList rows;
    auto recents = std::make_unique<Node>();
    recents->kind = Kind::recents;
    recents->section = Section::quickAccess;
    recents->key = QStringLiteral("recents");
    recents->name = QStringLiteral("Recents");
    rows.push_back(std::move(recents));
    for (const Place &place : places) {
        auto row = std::make_unique<Node>();
        row->kind = Kind::place;
        row->section = Section::quickAccess;
        row->key = QStringLiteral("place:") + place.path;
        row->name = place.name;
        row->path = place.path;
        rows.push_back(std::move(row));
    }
    syncChildren(quickAccess, std::move(rows));
}

void SidebarModel::setFavorites(const QList<FavoriteFolder> &favorites,
                                const std::function<QString(const QString &)> &nameOf)
{
    // An empty list removes the whole section, header included.
    placeSection(Section::favorites, !favorites.isEmpty());
    Node *favoritesSection = section(Section::favorites);
    if (!favoritesSection)
        return;
    NodeList rows;
    for (const FavoriteFolder &favorite : favorites) {
        auto row = std::make_unique<Node>();
        row->kind = Kind::favorite;
        row->section = Section::favorites;
        row->key = QStringLiteral("favorite:") + favorite.path;
        row->name = nameOf(favorite.path);
        row->path = favorite.path;
        rows.push_back(std::move(row));
    }
    syncChildren(favoritesSection, std::move(rows));
    // A name may change for a kept row (the roots' names arrived meanwhile).
    for (const auto &row : favoritesSection->children) {
        // syncChildren discards the new node of a kept row along with its fresh name, so names are
        // compared again here.
        const QString name = nameOf(row->path);
        if (row->name != name) {
            row->name = name;
            const QModelIndex changed = indexOf(row.get());
            Q_EMIT dataChanged(changed, changed);
        }
    }
}

void SidebarModel::setRoots(const QList<FolderTreeItemPtr> &roots)
{
    NodeList rows;
    for (const FolderTreeItemPtr &root : roots)
        rows.push_back(folderNode(root));
    syncChildren(section(Section::folders), std::move(rows));
}

std::unique_ptr<SidebarModel::Node> SidebarModel::folderNode(const FolderTreeItemPtr &item)
{
    auto node = std::make_unique<Node>();
    node->kind = Kind::folder;
    node->section = Section::folders;
    // The object, not the path: a volume may show both as a root and below its parent.
    node->key = QStringLiteral("folder:") + QString::number(quintptr(item.get()), 16);
    node->name = item->name();
    node->path = item->path();
    node->item = item;
    return node;
}

// An item whose children are not loaded gives an empty list, which removes the rows shown below
// it. Kept children are not visited, since each follows its own item.
void SidebarModel::syncFolderChildren(Node *node)
{
    NodeList rows;
    if (node->item->children()) {
        for (const FolderTreeItemPtr &child : *node->item->children())
            rows.push_back(folderNode(child));
    }
    syncChildren(node, std::move(rows));
    // hasChildren follows the item too: a loaded leaf loses its disclosure.
    const QModelIndex changed = indexOf(node);
    Q_EMIT dataChanged(changed, changed);
}

// Undoes the bookkeeping of a whole branch but frees nothing; it has to run before the nodes are
// erased. Only this node's entry is removed, as the same item may have another node elsewhere.
void SidebarModel::forget(Node *node)
{
    for (const auto &child : node->children)
        forget(child.get());
    if (node->item) {
        QObject::disconnect(node->watch);
        m_folderNodes.remove(node->item.get(), node);
    }
}

void SidebarModel::syncChildren(Node *parent, NodeList wanted)
{
    const QModelIndex parentIndex = parent == m_root.get() ? QModelIndex() : indexOf(parent);
    QSet<QString> wantedKeys;
    for (const auto &node : wanted)
        wantedKeys.insert(node->key);

    // Rows that go, last first so the earlier rows keep their numbers.
    for (int row = int(parent->children.size()) - 1; row >= 0;) {
        if (wantedKeys.contains(parent->children[size_t(row)]->key)) {
            --row;
            continue;
        }
        // Neighbouring rows go as one range. With a, b, c, d shown and a, d wanted, row 2
        // stretches back to 1, rows 1 to 2 are removed and the search goes on at row 0.
        int first = row;
        while (first > 0 && !wantedKeys.contains(parent->children[size_t(first - 1)]->key))
            --first;
        beginRemoveRows(parentIndex, first, row);
        for (int i = first; i <= row; ++i)
            forget(parent->children[size_t(i)].get());
        parent->children.erase(parent->children.begin() + first, parent->children.begin() + row + 1);
        endRemoveRows();
        row = first - 1;
    }

    // The rows that stay must already be in the wanted order; when they were
    // reordered, they are all replaced.
    QStringList keptOrder;
    for (const auto &node : wanted) {
        for (const auto &existing : parent->children) {
            if (existing->key == node->key) {
                keptOrder.append(node->key);
                break;
            }
        }
    }
    // With a, b shown and b, a wanted, the kept order is b, a and differs at the first row. The
    // sizes differ only when a key occurs more than once, which also replaces the rows.
    bool inOrder = int(parent->children.size()) == keptOrder.size();
    for (size_t i = 0; inOrder && i < parent->children.size(); ++i)
        inOrder = parent->children[i]->key == keptOrder.at(qsizetype(i));
    if (!inOrder) {
        // There is at least one row here: with none, the kept order is empty too and counts as in
        // order.
        beginRemoveRows(parentIndex, 0, int(parent->children.size()) - 1);
        for (const auto &node : parent->children)
            forget(node.get());
        parent->children.clear();
        endRemoveRows();
    }

    // The new rows, each at its place.
    for (size_t i = 0; i < wanted.size(); ++i) {
        // Rows before i already match the wanted ones. With a, c shown and a, b, c wanted, b is
        // inserted at 1 and c then matches at 2.
        if (i < parent->children.size() && parent->children[i]->key == wanted[i]->key)
            continue;
        std::unique_ptr<Node> node = std::move(wanted[i]);
        Node *raw = node.get();
        // Set before the insert is announced, because views may ask for the row's parent during
        // endInsertRows.
        raw->parent = parent;
        beginInsertRows(parentIndex, int(i), int(i));
        parent->children.insert(parent->children.begin() + qsizetype(i), std::move(node));
        endInsertRows();
        if (raw->item) {
            m_folderNodes.insert(raw->item.get(), raw);
            // The lambda holds the raw pointer, so the connection does not itself keep the item
            // alive. The lookup goes by item because several nodes may show it.
            raw->watch = connect(raw->item.get(), &FolderTreeItem::childrenChanged, this, [this, item = raw->item.get()] {
                for (Node *shown : m_folderNodes.values(item))
                    syncFolderChildren(shown);
            });
            // Adds the children the item has already loaded, and through them the deeper levels.
            // It comes after endInsertRows, as rows can only be announced below a row the view
            // knows.
            syncFolderChildren(raw);
        }
    }
}

QModelIndex SidebarModel::sectionIndex(Section wanted) const
{
    const Node *node = section(wanted);
    return node ? indexOf(node) : QModelIndex();
}

QModelIndex SidebarModel::folderIndex(const QString &path) const
{
    // A std::function, so that the lambda can call itself. A child's whole branch is searched
    // before its next sibling.
    const std::function<const Node *(const Node *)> find = [&](const Node *node) -> const Node * {
        for (const auto &child : node->children) {
            if (child->kind == Kind::folder && child->path == path)
                return child.get();
            if (const Node *found = find(child.get()))
                return found;
        }
        return nullptr;
    };
    const Node *folders = section(Section::folders);
    const Node *found = folders ? find(folders) : nullptr;
    return found ? indexOf(found) : QModelIndex();
}

// Null for an invalid index and for rows that are not folders, whose nodes carry no item.
FolderTreeItemPtr SidebarModel::folderItem(const QModelIndex &index) const
{
    const Node *node = nodeOf(index);
    return node ? node->item : nullptr;
}

QList<QModelIndex> SidebarModel::folderRows(const QModelIndex &parentIndex) const
{
    QList<QModelIndex> rows;
    for (int row = 0; row < rowCount(parentIndex); ++row) {
        const QModelIndex child = index(row, 0, parentIndex);
        if (nodeOf(child)->kind == Kind::folder)
            rows.append(child);
        // Descends from rows of other kinds too, so an invalid parent gives the folders under the
        // section headers.
        rows.append(folderRows(child));
    }
    return rows;
}

// The pointer is good only as long as the node lives; an index kept across changes has to be a
// QPersistentModelIndex.
SidebarModel::Node *SidebarModel::nodeOf(const QModelIndex &index) const
{
    return index.isValid() ? static_cast<Node *>(index.internalPointer()) : nullptr;
}

QModelIndex SidebarModel::indexOf(const Node *node) const
{
    if (!node || node == m_root.get())
        return {};
    return createIndex(node->row(), 0, const_cast<Node *>(node));
}

QModelIndex SidebarModel::index(int row, int column, const QModelIndex &parentIndex) const
{
    const Node *parentNode = parentIndex.isValid() ? nodeOf(parentIndex) : m_root.get();
    if (column != 0 || row < 0 || size_t(row) >= parentNode->children.size())
        return {};
    return createIndex(row, 0, parentNode->children[size_t(row)].get());
}

QModelIndex SidebarModel::parent(const QModelIndex &child) const
{
    const Node *node = nodeOf(child);
    // A section's parent is the root, for which indexOf gives the invalid index that Qt expects at
    // the top level.
    return node ? indexOf(node->parent) : QModelIndex();
}

int SidebarModel::rowCount(const QModelIndex &parentIndex) const
{
    // By Qt's convention only column 0 has children.
    if (parentIndex.column() > 0)
        return 0;
    const Node *node = parentIndex.isValid() ? nodeOf(parentIndex) : m_root.get();
    return int(node->children.size());
}

int SidebarModel::columnCount(const QModelIndex &) const
{
    return 1;
}

bool SidebarModel::hasChildren(const QModelIndex &parentIndex) const
{
    const Node *node = parentIndex.isValid() ? nodeOf(parentIndex) : m_root.get();
    // A folder not loaded yet counts as having children, so it can be opened; once loaded, the
    // real list decides.
    if (node->kind == Kind::folder)
        return !node->item->children() || !node->item->children()->isEmpty();
    return node->kind == Kind::section || !node->children.empty() || !parentIndex.isValid();
}

QVariant SidebarModel::data(const QModelIndex &index, int role) const
{
    const Node *node = nodeOf(index);
    if (!node)
        return {};
    switch (role) {
    case Qt::DisplayRole:
    case Qt::AccessibleTextRole:
        // A name that is not UTF-8 shows its bytes ("\xFF"), apart from its look-alike.
        return NativePath::displayText(node->name);
    case Qt::DecorationRole:
        if (node->kind == Kind::section || !m_icons)
            return {};
        return m_icons(node->kind, node->path, node->item && node->item->isEjectable());
    case Qt::AccessibleDescriptionRole:
        if (node->kind != Kind::section || !m_isSectionOpen)
            return {};
        // Asked anew on each call, as the model does not store which sections are open.
        return m_isSectionOpen(node->section) ? QStringLiteral("Expanded") : QStringLiteral("Collapsed");
    case Qt::ToolTipRole:
        return node->kind == Kind::favorite ? QVariant(node->path) : QVariant();
    case KindRole:
        return int(node->kind);
    case PathRole:
        return node->path;
    case SectionRole:
        return int(node->section);
    case ItemRole:
        // Null for rows that are not folders. The receiver gets no ownership and must not keep the
        // pointer beyond the item's life.
        return QVariant::fromValue(static_cast<void *>(node->item.get()));
    default:
        return {};
    }
}

Qt::ItemFlags SidebarModel::flags(const QModelIndex &index) const
{
    if (!index.isValid())
        return Qt::NoItemFlags;
    // Rows take part in the view's selection, which tells assistive technology
    // which one is selected; the view itself never lets a click select.
    const Node *node = nodeOf(index);
    return node && node->kind != Kind::section ? Qt::ItemIsEnabled | Qt::ItemIsSelectable : Qt::ItemIsEnabled;
}
