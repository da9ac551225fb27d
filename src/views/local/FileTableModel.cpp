#include "views/local/FileTableModel.h"

#include "models/FileDateFormatter.h"
#include "models/FolderTreeItem.h"
#include "platform/PathText.h"
#include "platform/DetachedTask.h"
#include "platform/ReleaseOnWorker.h"
#include "platform/Formatting.h"
#include "services/local/CachedFolderSize.h"
#include "services/local/FolderSizeManager.h"
#include "services/local/FolderSizeStore.h"
#include "views/widgets/FileIconCache.h"

#include <QDir>
#include <QIcon>
#include <QMimeData>
#include <QUrl>

#include <algorithm>
#include <chrono>

namespace {

// A listing this long has the ids of all its rows made on a worker; after
// a batch of its rows left, once no other batch left for this long.
constexpr qsizetype allIdsFrom = 10000;
constexpr std::chrono::milliseconds allIdsAfter{250};

}

FileTableModel::FileTableModel(QObject *parent)
    : FileTableModelBase({nameColumn, sizeColumn, modifiedColumn}, parent)
{
    m_allIdsLater.setSingleShot(true);
    connect(&m_allIdsLater, &QTimer::timeout, this, &FileTableModel::prepareAllIds);
}

FileTableModel::~FileTableModel()
{
    releaseOnWorker(std::move(m_allIds));
}

namespace {

// Each inserted or removed run costs the view a pass over all its rows (its
// row header, group titles): past this many runs, or past this many rows
// passed over, one reset is cheaper.
constexpr int maxRuns = 64;
constexpr qsizetype maxRowsPassedOver = 1000000;
// Past this many rows out of place (a new sort order), one layout change
// replaces moving them one by one.
constexpr int maxSingleMoves = 16;

// How the item of a kept row changed.
constexpr char changedBesideName = 1; // size, date: every cell but the name
constexpr char changedWithName = 2;

// Marks one longest strictly increasing subsequence of values: the rows that
// can stay while the others move around them.
std::vector<char> longestIncreasing(const std::vector<int> &values)
{
    std::vector<int> tails; // per length: the index of the smallest value ending such a run
    std::vector<int> previous(values.size(), -1);
    for (int i = 0; i < int(values.size()); ++i) {
        const auto place = std::lower_bound(tails.begin(), tails.end(), values[std::size_t(i)],
                                            [&values](int tail, int value) { return values[std::size_t(tail)] < value; });
        if (place != tails.begin())
            previous[std::size_t(i)] = *(place - 1);
        if (place == tails.end())
            tails.push_back(i);
        else
            *place = i;
    }
    std::vector<char> keep(values.size(), 0);
    for (int i = tails.empty() ? -1 : tails.back(); i >= 0; i = previous[std::size_t(i)])
        keep[std::size_t(i)] = 1;
    return keep;
}

char changeBetween(const FileItem &was, const FileItem &is)
{
    if (was.name != is.name || was.isDirectory != is.isDirectory)
        return changedWithName;
    return was == is ? 0 : changedBesideName;
}

struct ListingMatch
{
    std::vector<int> position; // per old position: the new one, or -1 when the item has gone
    std::vector<char> change;  // per old position: how the item changed
};

// Finds each item of the old listing in the new one. A folder read again
// mostly keeps its order, so the two are walked side by side (which also
// keeps the comparison of the items in memory order) and only what falls
// out of step is looked up by id. When the walk loses its place, every id of
// the new listing is indexed (first position per id) into positionOfId.
ListingMatch matchListings(const QList<FileItem> &was, const QList<FileItem> &is, QHash<QString, int> &positionOfId)
{
    constexpr qsizetype window = 8;
    ListingMatch result{std::vector<int>(std::size_t(was.size()), -1), std::vector<char>(std::size_t(was.size()), 0)};
    const auto match = [&](qsizetype old, qsizetype position) {
        result.position[std::size_t(old)] = int(position);
        result.change[std::size_t(old)] = changeBetween(was[old], is[position]);
    };
    // A listing that only lost items (a trash under way) is the old one with
    // gaps: one walk finds every item, however long the gaps.
    if (is.size() < was.size()) {
        qsizetype old = 0;
        for (qsizetype position = 0; position < is.size(); ++position) {
            while (old < was.size() && was[old].id != is[position].id)
                ++old;
            if (old == was.size())
                break;
            match(old++, position);
            if (position == is.size() - 1)
                return result;
        }
        std::fill(result.position.begin(), result.position.end(), -1);
        std::fill(result.change.begin(), result.change.end(), 0);
    }
    std::vector<char> taken(std::size_t(is.size()), 0);
    std::vector<qsizetype> unresolved;
    qsizetype next = 0;
    for (qsizetype old = 0; old < was.size(); ++old) {
        const QString &id = was[old].id;
        qsizetype found = -1;
        for (qsizetype k = next; k < std::min(is.size(), next + window); ++k) {
            if (is[k].id == id) {
                found = k;
                break;
            }
        }
        if (found < 0 && next < is.size()) {
            // The new listing goes on with an item a little further on in the
            // old one: this one has gone, or moved, and is settled below.
            const qsizetype end = std::min(was.size(), old + 1 + window);
            for (qsizetype k = old + 1; k < end; ++k) {
                if (was[k].id == is[next].id) {
                    unresolved.push_back(old);
                    found = -2;
                    break;
                }
            }
        }
        if (found == -2)
            continue;
        if (found < 0) {
            if (positionOfId.isEmpty()) {
                positionOfId.reserve(is.size());
                for (int position = int(is.size()) - 1; position >= 0; --position)
                    positionOfId.insert(is[position].id, position);
            }
            const auto indexed = positionOfId.constFind(id);
            if (indexed == positionOfId.constEnd() || taken[std::size_t(*indexed)])
                continue;
            found = *indexed;
        }
        match(old, found);
        taken[std::size_t(found)] = 1;
        next = found + 1;
    }
    if (unresolved.empty())
        return result;
    QHash<QString, int> untaken;
    for (int position = int(is.size()) - 1; position >= 0; --position) {
        if (!taken[std::size_t(position)])
            untaken.insert(is[position].id, position);
    }
    for (const qsizetype old : unresolved) {
        const auto found = untaken.constFind(was[old].id);
        if (found != untaken.constEnd()) {
            match(old, *found);
            untaken.erase(found);
        }
    }
    return result;
}

struct Run
{
    int first;
    int last;
    char kind;
};

// The runs of neighbouring rows of the same non-zero kind, top down.
template<typename KindAt>
QList<Run> runsOf(std::size_t rows, KindAt kindAt)
{
    QList<Run> runs;
    for (std::size_t row = 0; row < rows; ++row) {
        const char kind = kindAt(row);
        if (!kind)
            continue;
        if (!runs.isEmpty() && runs.last().last == int(row) - 1 && runs.last().kind == kind)
            runs.last().last = int(row);
        else
            runs.append({int(row), int(row), kind});
    }
    return runs;
}

template<typename Vector>
void moveElement(Vector &vector, qsizetype from, qsizetype to)
{
    const auto begin = vector.begin();
    if (from < to)
        std::rotate(begin + from, begin + from + 1, begin + to + 1);
    else
        std::rotate(begin + to, begin + from, begin + from + 1);
}

} // namespace

bool FileTableModel::setContent(FileTableContent next)
{
    const bool sameListing = next.items.constData() == m_content.items.constData()
        && next.items.size() == m_content.items.size();
    if (sameListing && next.groups == m_content.groups) {
        // Equal groups made anew (a sort again): those held stay, and the
        // ids made of them (prepareAllIds) with them.
        next.groups = m_content.groups;
        m_content = std::move(next);
        return false;
    }
    QList<int> nextRows = next.rows();
    if (m_rows.isEmpty() || nextRows.isEmpty()) {
        if (!m_rows.isEmpty()) {
            beginRemoveRows({}, 0, int(m_rows.size()) - 1);
            m_rows.clear();
            m_content = std::move(next);
            rowsSettled();
            endRemoveRows();
        } else if (!nextRows.isEmpty()) {
            beginInsertRows({}, 0, int(nextRows.size()) - 1);
            m_rows = std::move(nextRows);
            m_content = std::move(next);
            rowsSettled();
            endInsertRows();
        } else {
            m_content = std::move(next);
            rowsSettled();
        }
        return false;
    }

    // Where each listing position and each group title lands in the new rows.
    std::vector<int> nextRowOfItem(std::size_t(next.items.size()), -1);
    std::vector<int> nextRowOfGroup(std::size_t(next.groups.size()), -1);
    for (int row = 0; row < nextRows.size(); ++row) {
        const int entry = nextRows[row];
        if (entry < 0)
            nextRowOfGroup[std::size_t(-entry - 1)] = row;
        else if (nextRowOfItem[std::size_t(entry)] < 0)
            nextRowOfItem[std::size_t(entry)] = row;
    }
    // A new listing is matched by id; a new order of the same listing by position.
    QHash<QString, int> nextPositionOfId;
    const ListingMatch matched
        = sameListing ? ListingMatch() : matchListings(m_content.items, next.items, nextPositionOfId);

    // Per current row: its row in the new content, or -1 when it goes.
    std::vector<int> targets(std::size_t(m_rows.size()), -1);
    std::vector<char> kept(std::size_t(nextRows.size()), 0);
    std::vector<char> changed(std::size_t(nextRows.size()), 0);
    qsizetype keptCount = 0;
    for (qsizetype row = 0; row < m_rows.size(); ++row) {
        const int entry = m_rows[row];
        int target = -1;
        if (entry >= 0) {
            const int position = sameListing ? entry : matched.position[std::size_t(entry)];
            if (position >= 0)
                target = nextRowOfItem[std::size_t(position)];
            if (target >= 0 && !sameListing)
                changed[std::size_t(target)] = matched.change[std::size_t(entry)];
        } else {
            const std::optional<QString> &title = m_content.groups[-entry - 1].title;
            for (qsizetype group = 0; group < next.groups.size(); ++group) {
                if (next.groups[group].title == title && nextRowOfGroup[std::size_t(group)] >= 0) {
                    target = nextRowOfGroup[std::size_t(group)];
                    break;
                }
            }
        }
        if (target >= 0) {
            if (kept[std::size_t(target)]) {
                // The same id listed twice: rows cannot be told apart.
                return resetTo(std::move(next), std::move(nextRows));
            }
            kept[std::size_t(target)] = 1;
            ++keptCount;
        }
        targets[std::size_t(row)] = target;
    }
    const QList<Run> removed = runsOf(targets.size(), [&targets](std::size_t row) { return char(targets[row] < 0); });
    const QList<Run> inserted = runsOf(kept.size(), [&kept](std::size_t row) { return char(!kept[row]); });
    const qsizetype rangeCount = removed.size() + inserted.size();
    if (keptCount == 0 || rangeCount > maxRuns
        || rangeCount * std::max(m_rows.size(), nextRows.size()) > maxRowsPassedOver) {
        return resetTo(std::move(next), std::move(nextRows));
    }

    // Lookups by id answer nothing until the rows are settled.
    m_rowsSettling = true;

    // Removed rows go first, from the bottom up, while the old items still back them.
    for (auto run = removed.crbegin(); run != removed.crend(); ++run) {
        beginRemoveRows({}, run->first, run->last);
        m_rows.remove(run->first, run->last - run->first + 1);
        targets.erase(targets.begin() + run->first, targets.begin() + run->last + 1);
        endRemoveRows();
    }

    // The remaining rows show the new items from here on; changed ones are announced below.
    reorderRows(std::move(next), targets, nextRows, kept);

    // New rows, top down: everything above each run is in its final place.
    for (const Run &run : inserted) {
        beginInsertRows({}, run.first, run.last);
        m_rows.insert(run.first, run.last - run.first + 1, 0);
        std::copy(nextRows.cbegin() + run.first, nextRows.cbegin() + run.last + 1, m_rows.begin() + run.first);
        endInsertRows();
    }
    Q_ASSERT(m_rows == nextRows);

    rowsSettled();
    if (!sameListing && !nextPositionOfId.isEmpty()) {
        m_positionOfId = std::move(nextPositionOfId);
        m_indexedListing = m_content.items;
    }

    // Rows whose item changed, per run. The name cell is left out unless the
    // name or kind changed: the view re-seeds an open editor inside any
    // changed range, which would throw away a name being typed.
    const int lastColumn = int(m_columns.size()) - 1;
    QList<Run> runs = runsOf(changed.size(), [&changed](std::size_t row) { return changed[row]; });
    if (runs.size() > maxRuns) {
        const bool names = std::any_of(runs.cbegin(), runs.cend(), [](const Run &run) { return run.kind == changedWithName; });
        runs = {{runs.first().first, runs.last().last, names ? changedWithName : changedBesideName}};
    }
    for (const Run &run : std::as_const(runs))
        Q_EMIT dataChanged(index(run.first, run.kind == changedWithName ? 0 : std::min(1, lastColumn)),
                           index(run.last, lastColumn));
    return false;
}

bool FileTableModel::beginRemovingItems(const std::vector<int> &newPosition)
{
    const QList<Run> removed = runsOf(std::size_t(m_rows.size()), [&](std::size_t row) {
        const int entry = m_rows[qsizetype(row)];
        return char(entry >= 0 && newPosition[std::size_t(entry)] < 0);
    });
    const bool laidOutAfresh = removed.size() > maxRuns;
    if (laidOutAfresh) {
        beginResetModel();
        m_rows.removeIf([&](int entry) { return entry >= 0 && newPosition[std::size_t(entry)] < 0; });
        rowsSettled();
        endResetModel();
    } else {
        // Lookups by id answer nothing until the rows are settled.
        m_rowsSettling = true;
        for (auto run = removed.crbegin(); run != removed.crend(); ++run) {
            beginRemoveRows({}, run->first, run->last);
            m_rows.remove(run->first, run->last - run->first + 1);
            endRemoveRows();
        }
    }
    m_rowsSettling = true;
    m_content.items = QList<FileItem>();
    m_positionOfId.clear();
    m_indexedListing = QList<FileItem>();
    return laidOutAfresh;
}

void FileTableModel::finishRemovingItems(FileTableContent content, const std::vector<int> &newPosition)
{
    for (int &entry : m_rows) {
        if (entry >= 0)
            entry = newPosition[std::size_t(entry)];
    }
    m_content = std::move(content);
    rowsSettled(true);
    Q_ASSERT(m_rows == m_content.rows());
}

void FileTableModel::reorderRows(FileTableContent next, std::vector<int> &targets, const QList<int> &nextRows,
                                 const std::vector<char> &kept)
{
    // Each row out of place makes at most two descents: many descents mean a
    // new sort order, and spare the search for the rows that can stay.
    qsizetype descents = 0;
    for (std::size_t row = 1; row < targets.size(); ++row)
        descents += targets[row - 1] > targets[row];
    const auto showNewItems = [&] {
        m_content = std::move(next);
        for (qsizetype row = 0; row < m_rows.size(); ++row)
            m_rows[row] = nextRows[targets[std::size_t(row)]];
    };
    if (descents == 0) {
        showNewItems();
        return;
    }
    std::vector<char> placed;
    if (descents <= 2 * maxSingleMoves)
        placed = longestIncreasing(targets);
    if (placed.empty() || std::count(placed.cbegin(), placed.cend(), char(0)) > maxSingleMoves) {
        // A new sort order: one layout change; persistent indexes (selection,
        // current row, an open editor) follow their rows.
        // The rows become the kept ones of the new rows, in their order; with
        // nothing to insert afterwards, that is all of them.
        Q_EMIT layoutAboutToBeChanged({}, QAbstractItemModel::VerticalSortHint);
        const bool keepsAll = nextRows.size() == m_rows.size();
        std::vector<int> rankOfTarget;
        QList<int> rows = keepsAll ? nextRows : QList<int>();
        if (!keepsAll) {
            rankOfTarget.assign(kept.size(), -1);
            rows.reserve(m_rows.size());
            for (std::size_t target = 0; target < kept.size(); ++target) {
                if (!kept[target])
                    continue;
                rankOfTarget[target] = int(rows.size());
                rows.append(nextRows[qsizetype(target)]);
            }
        }
        const auto newPlace = [&](int row) {
            const int target = targets[std::size_t(row)];
            return keepsAll ? target : rankOfTarget[std::size_t(target)];
        };
        const QModelIndexList from = persistentIndexList();
        QModelIndexList to;
        to.reserve(from.size());
        for (const QModelIndex &index : from)
            to.append(this->index(newPlace(index.row()), index.column()));
        m_content = std::move(next);
        m_rows = std::move(rows);
        changePersistentIndexList(from, to);
        Q_EMIT layoutChanged({}, QAbstractItemModel::VerticalSortHint);
        return;
    }

    showNewItems();

    // A few rows moved (a measured folder in size order): one move each,
    // smallest target first, each put before the first placed row meant to follow it.
    std::vector<int> moving;
    for (std::size_t row = 0; row < targets.size(); ++row) {
        if (!placed[row])
            moving.push_back(targets[row]);
    }
    std::sort(moving.begin(), moving.end());
    for (const int target : moving) {
        const qsizetype from = std::find(targets.cbegin(), targets.cend(), target) - targets.cbegin();
        qsizetype before = qsizetype(targets.size());
        for (qsizetype row = 0; row < qsizetype(targets.size()); ++row) {
            if (placed[std::size_t(row)] && targets[std::size_t(row)] > target) {
                before = row;
                break;
            }
        }
        qsizetype to = from;
        if (before != from + 1) {
            to = before > from ? before - 1 : before;
            beginMoveRows({}, int(from), int(from), {}, int(before));
            m_rows.move(from, to);
            moveElement(targets, from, to);
            moveElement(placed, from, to);
            endMoveRows();
        }
        placed[std::size_t(to)] = 1;
    }
    Q_ASSERT(std::is_sorted(targets.cbegin(), targets.cend()));
}

bool FileTableModel::resetTo(FileTableContent content, QList<int> rows)
{
    beginResetModel();
    m_content = std::move(content);
    m_rows = std::move(rows);
    rowsSettled();
    m_positionOfId.clear();
    m_indexedListing.clear();
    endResetModel();
    return true;
}

void FileTableModel::rowsSettled(bool removedInBatch)
{
    m_rowsSettling = false;
    m_rowOfItemBuilt = false;
    // A listing shown anew has its ids made at once; rows that leave batch
    // by batch (a long Trash), once the batches stop.
    if (!holdsAllIdsOfContent())
        m_allIdsLater.start(removedInBatch ? allIdsAfter : std::chrono::milliseconds(0));
}

bool FileTableModel::holdsAllIdsOfContent() const
{
    const FileTableContent &made = m_allIds.content;
    return made.items.constData() == m_content.items.constData() && made.items.size() == m_content.items.size()
        && made.groups.constData() == m_content.groups.constData() && made.groups.size() == m_content.groups.size();
}

void FileTableModel::prepareAllIds()
{
    if (holdsAllIdsOfContent())
        return;
    // What is held no longer stands for the rows.
    releaseOnWorker(std::exchange(m_allIds, AllIds()));
    if (m_content.items.size() < allIdsFrom)
        return;
    startDetached(makeAllIds(QPointer<FileTableModel>(this), m_content), QStringLiteral("Preparing the ids of a listing"));
}

QCoro::Task<> FileTableModel::makeAllIds(QPointer<FileTableModel> self, FileTableContent content)
{
    // The content goes to the worker whole: this frame, which ends on the
    // GUI thread, may otherwise hold the last reference to a listing the
    // pane has moved on from.
    QCoro::Task<AllIds> making = resultFromWorker([content = std::move(content)]() mutable {
        AllIds made;
        made.content = std::move(content);
        made.itemRows = made.content.itemCount();
        made.ids.reserve(made.itemRows);
        for (const FileTableGroup &group : std::as_const(made.content.groups)) {
            for (const int index : group.indexes)
                made.ids.insert(made.content.item(index).id);
        }
        return made;
    });
    AllIds ready = co_await std::move(making);
    // Kept only for the rows still shown, by a model still there.
    if (self && !self->holdsAllIdsOfContent() && ready.content.items.constData() == self->m_content.items.constData()
        && ready.content.groups.constData() == self->m_content.groups.constData())
        std::swap(self->m_allIds, ready);
    releaseOnWorker(std::move(ready));
}

std::optional<QSet<QString>> FileTableModel::idsOfAllItemRows(qsizetype itemRows) const
{
    if (!holdsAllIdsOfContent() || itemRows != m_allIds.itemRows)
        return std::nullopt;
    return m_allIds.ids;
}

const std::vector<int> &FileTableModel::rowOfItem() const
{
    static const std::vector<int> none;
    if (m_rowsSettling)
        return none;
    if (!m_rowOfItemBuilt) {
        m_rowOfItem.assign(std::size_t(m_content.items.size()), -1);
        for (int row = 0; row < m_rows.size(); ++row) {
            if (m_rows[row] >= 0 && m_rowOfItem[std::size_t(m_rows[row])] < 0)
                m_rowOfItem[std::size_t(m_rows[row])] = row;
        }
        m_rowOfItemBuilt = true;
    }
    return m_rowOfItem;
}

bool FileTableModel::setShowsLocation(bool shows)
{
    if (shows == showsLocation())
        return false;
    if (shows) {
        beginInsertColumns({}, 1, 1);
        m_columns.insert(1, locationColumn);
        endInsertColumns();
    } else {
        const int column = columnOf(locationColumn);
        beginRemoveColumns({}, column, column);
        m_columns.removeAt(column);
        endRemoveColumns();
    }
    return true;
}

std::optional<FileItem> FileTableModel::itemAtRow(int row) const
{
    const FileItem *item = itemAt(row);
    return item ? std::optional(*item) : std::nullopt;
}

const FileItem *FileTableModel::itemAt(int row) const
{
    if (row < 0 || row >= m_rows.size() || m_rows[row] < 0)
        return nullptr;
    return &m_content.item(m_rows[row]);
}

void FileTableModel::ensureIdIndex() const
{
    // Re-sorting keeps the listing, so the index outlives every sort of it.
    // The copy held keeps the indexed listing alive, so equal data means the same listing.
    if (m_indexedListing.constData() == m_content.items.constData()
        && m_indexedListing.size() == m_content.items.size() && !m_positionOfId.isEmpty())
        return;
    m_positionOfId.clear();
    m_positionOfId.reserve(m_content.items.size());
    for (int position = int(m_content.items.size()) - 1; position >= 0; --position)
        m_positionOfId.insert(m_content.items[position].id, position);
    m_indexedListing = m_content.items;
}

QList<int> FileTableModel::rowIndexes(const QSet<QString> &ids) const
{
    QList<int> rows;
    if (ids.isEmpty())
        return rows;
    const std::vector<int> &rowOfItem = this->rowOfItem();
    if (rowOfItem.empty())
        return rows;
    ensureIdIndex();
    for (const QString &id : ids) {
        const auto found = m_positionOfId.constFind(id);
        if (found != m_positionOfId.constEnd() && std::size_t(*found) < rowOfItem.size()
            && rowOfItem[std::size_t(*found)] >= 0)
            rows.append(rowOfItem[std::size_t(*found)]);
    }
    std::sort(rows.begin(), rows.end());
    return rows;
}

int FileTableModel::rowOfId(const QString &id) const
{
    const std::vector<int> &rowOfItem = this->rowOfItem();
    if (rowOfItem.empty())
        return -1;
    ensureIdIndex();
    const auto found = m_positionOfId.constFind(id);
    return found == m_positionOfId.constEnd() || std::size_t(*found) >= rowOfItem.size()
        ? -1
        : rowOfItem[std::size_t(*found)];
}

void FileTableModel::refreshSize(const QString &path)
{
    const int row = rowOfId(path);
    const int column = columnOf(sizeColumn);
    if (row < 0 || column < 0)
        return;
    const QModelIndex cell = index(row, column);
    Q_EMIT dataChanged(cell, cell);
}

void FileTableModel::refreshSizeColumn()
{
    const int column = columnOf(sizeColumn);
    if (column < 0 || m_rows.isEmpty())
        return;
    Q_EMIT dataChanged(index(0, column), index(int(m_rows.size()) - 1, column));
}

FileTableModel::SizeState FileTableModel::sizeState(const FileItem &item) const
{
    if (!item.isDirectory)
        return SizeState::file;
    if (!m_sizeManager)
        return SizeState::unknown;
    if (m_sizeManager->subfolderProgress().contains(item.id))
        return SizeState::subfolderProgress;
    if (m_sizeManager->calculating().contains(item.id))
        return SizeState::calculating;
    return m_sizeManager->size(item) ? SizeState::known : SizeState::unknown;
}

int FileTableModel::rowCount(const QModelIndex &parent) const
{
    return parent.isValid() ? 0 : int(m_rows.size());
}

QList<int> FileTableModel::groupTitleRows() const
{
    QList<int> rows;
    for (int row = 0; row < m_rows.size(); ++row) {
        if (m_rows[row] < 0)
            rows.append(row);
    }
    return rows;
}

QString FileTableModel::homeAbbreviated(const QString &path)
{
    const QString home = QDir::homePath();
    if (path == home)
        return QStringLiteral("~");
    if (path.startsWith(home + QLatin1Char('/')))
        return QLatin1Char('~') + path.mid(home.size());
    return path;
}

QVariant FileTableModel::sizeData(const FileItem &item, int role) const
{
    const SizeState state = sizeState(item);
    switch (role) {
    case SizeStateRole:
        return QVariant::fromValue(state);
    case ProgressTextRole:
        if (state == SizeState::subfolderProgress) {
            const FolderSizeManager::Progress progress = m_sizeManager->subfolderProgress().value(item.id);
            return QStringLiteral("%1 / %2").arg(progress.done).arg(progress.total);
        }
        return {};
    case Qt::DisplayRole:
        switch (state) {
        case SizeState::file:
            return item.formattedSize();
        case SizeState::subfolderProgress:
            return sizeData(item, ProgressTextRole);
        case SizeState::calculating:
            return {};
        case SizeState::unknown:
            return QStringLiteral("--");
        case SizeState::known:
            return Formatting::byteCount(m_sizeManager->sizes().value(item.id));
        }
        return {};
    case Qt::ToolTipRole:
        if (state == SizeState::subfolderProgress)
            return QStringLiteral("Calculating subfolder sizes");
        break;
    default:
        break;
    }
    const auto calculatedAt = [&item]() -> std::optional<qint64> {
        if (const std::optional<CachedFolderSize> stored = FolderSizeStore::shared().lookup(item.id))
            return stored->calculatedAt;
        return std::nullopt;
    };
    return sharedSizeData(role, state == SizeState::known, calculatedAt).value_or(QVariant());
}

QVariant FileTableModel::data(const QModelIndex &index, int role) const
{
    if (!index.isValid() || index.row() >= m_rows.size() || index.column() >= m_columns.size())
        return {};
    const int entry = m_rows[index.row()];
    if (role == HeaderRole)
        return entry < 0;
    if (entry < 0) {
        if (role != Qt::DisplayRole || index.column() != 0)
            return {};
        return m_content.groups.value(-entry - 1).title.value_or(QString());
    }
    const FileItem &item = m_content.item(entry);
    if (role == ItemRole)
        return QVariant::fromValue(item);
    if (role == HiddenRole)
        return item.isHidden;
    if (role == ColumnIdRole)
        return m_columns[index.column()];
    if (role == IsDirectoryRole)
        return item.isDirectory;

    const QString &column = m_columns[index.column()];
    if (column == nameColumn) {
        switch (role) {
        case Qt::DisplayRole:
            return item.displayName();
        case Qt::EditRole: // exact, so an edit keeps bytes the shown text only marks
            return item.name;
        case Qt::DecorationRole:
            return FileIconCache::iconForItem(item, 20);
        default:
            return {};
        }
    }
    if (column == locationColumn) {
        const QString folder = PathText::parent(item.id);
        if (role == Qt::DisplayRole)
            return FolderTreeItem::displayName(QUrl::fromLocalFile(folder));
        if (role == Qt::ToolTipRole)
            return homeAbbreviated(folder);
        return {};
    }
    if (column == sizeColumn)
        return sizeData(item, role);
    if (column == modifiedColumn && role == Qt::DisplayRole)
        return item.modificationDate ? FileDateFormatter::string(*item.modificationDate) : QStringLiteral("--");
    return {};
}

QModelIndexList FileTableModel::match(const QModelIndex &start, int role, const QVariant &value, int hits,
                                     Qt::MatchFlags flags) const
{
    // A title can take at most one place per group among the matches.
    const int titles = int(m_rows.size() - m_content.itemCount());
    QModelIndexList found = QAbstractTableModel::match(start, role, value, hits < 0 ? -1 : hits + titles, flags);
    found.removeIf([this](const QModelIndex &index) { return !itemAtRow(index.row()); });
    if (hits >= 0 && found.size() > hits)
        found.resize(hits);
    return found;
}

void FileTableModel::requestRename(int row, const QString &text)
{
    Q_EMIT renameRequested(m_content.item(m_rows[row]), text);
}

QStringList FileTableModel::mimeTypes() const
{
    return {QStringLiteral("text/uri-list")};
}

QMimeData *FileTableModel::mimeData(const QModelIndexList &indexes) const
{
    QList<QUrl> urls;
    QSet<int> seen;
    for (const QModelIndex &index : indexes) {
        if (seen.contains(index.row()))
            continue;
        seen.insert(index.row());
        if (const std::optional<FileItem> item = itemAtRow(index.row()))
            urls.append(item->path());
    }
    if (urls.isEmpty())
        return nullptr;
    auto *mime = new QMimeData;
    mime->setUrls(urls);
    return mime;
}
