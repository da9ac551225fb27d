#include "views/local/FileListSorter.h"

#include "platform/Collation.h"

#include <algorithm>
#include <limits>
#include <numeric>

namespace {

// Sorts positions by a group (folders before files), then two key words;
// the position itself breaks ties, which keeps equal items in the order they
// were delivered.
struct SortEntry
{
    quint32 group;
    quint64 major;
    quint64 minor;
    int index;
    bool operator<(const SortEntry &other) const
    {
        if (group != other.group)
            return group < other.group;
        if (major != other.major)
            return major < other.major;
        if (minor != other.minor)
            return minor < other.minor;
        return index < other.index;
    }
};

// Signed values as unsigned ones in the same order.
quint64 ordered(qint64 value)
{
    return quint64(value) ^ (quint64(1) << 63);
}

QList<int> sortedPositions(std::vector<SortEntry> &entries)
{
    std::sort(entries.begin(), entries.end());
    QList<int> indexes;
    indexes.reserve(qsizetype(entries.size()));
    for (const SortEntry &entry : entries)
        indexes.append(entry.index);
    return indexes;
}

} // namespace

bool FileListSorter::keepRanksOf(const QList<FileItem> &items)
{
    // Worth a try only for a listing that lost items: the walk below then
    // finds every item in step, and a listing that is no such subset gives
    // up at its first unknown item.
    if (items.isEmpty() || items.size() >= m_items.size())
        return false;
    std::vector<int> kept; // per new position: the old one
    kept.reserve(std::size_t(items.size()));
    const QList<FileItem> &was = m_items;
    qsizetype old = 0;
    for (const FileItem &item : items) {
        while (old < was.size() && !(was.at(old) == item))
            ++old;
        if (old == was.size())
            return false;
        kept.push_back(int(old++));
    }
    // The kept items keep their ranks (gaps where items left change no
    // comparison) and their place in the name order.
    std::vector<int> newPosition(std::size_t(m_items.size()), -1);
    OverwriteVector<int> rank(kept.size());
    OverwriteVector<char> isDirectory(kept.size());
    OverwriteVector<qint64> date(kept.size());
    for (std::size_t place = 0; place < kept.size(); ++place) {
        const std::size_t from = std::size_t(kept[place]);
        newPosition[from] = int(place);
        rank[place] = m_nameRank[from];
        isDirectory[place] = m_isDirectory[from];
        date[place] = m_date[from];
    }
    OverwriteVector<int> order;
    order.reserve(kept.size());
    for (const int index : m_nameOrder) {
        if (const int place = newPosition[std::size_t(index)]; place >= 0)
            order.push_back(place);
    }
    m_items = items;
    m_nameRank = std::move(rank);
    m_nameOrder = std::move(order);
    m_isDirectory = std::move(isDirectory);
    m_date = std::move(date);
    m_folderCount = std::count(m_isDirectory.cbegin(), m_isDirectory.cend(), char(1));
    return true;
}

void FileListSorter::keepAfterRemoval(QList<FileItem> items, const std::vector<int> &newPosition)
{
    const std::size_t count = std::size_t(items.size());
    // Ranks keep their gaps where items left: they change no comparison.
    std::size_t kept = 0;
    for (std::size_t from = 0; from < newPosition.size(); ++from) {
        if (newPosition[from] < 0)
            continue;
        m_nameRank[kept] = m_nameRank[from];
        m_isDirectory[kept] = m_isDirectory[from];
        m_date[kept] = m_date[from];
        ++kept;
    }
    Q_ASSERT(kept == count);
    m_nameRank.resize(count);
    m_isDirectory.resize(count);
    m_date.resize(count);
    std::size_t placed = 0;
    for (const int index : m_nameOrder) {
        if (const int place = newPosition[std::size_t(index)]; place >= 0)
            m_nameOrder[placed++] = place;
    }
    m_nameOrder.resize(placed);
    m_items = std::move(items);
    m_folderCount = std::count(m_isDirectory.cbegin(), m_isDirectory.cend(), char(1));
}

void FileListSorter::setItems(QList<FileItem> items)
{
    if (keepRanksOf(items))
        return;
    m_items = std::move(items);
    const std::size_t count = std::size_t(m_items.size());
    m_isDirectory.resize(count);
    m_date.resize(count);
    // The ranking reads each item once, on the threads that make the name
    // keys: the rest of what sorting needs is read there too.
    Collation::Ranking names = Collation::rank(
        int(count),
        [this](int i) {
            const FileItem &item = m_items.at(i); // never detaches from the caller's listing
            // A link to a folder sorts among the folders, as it is shown.
            m_isDirectory[std::size_t(i)] = item.opensAsFolder();
            // No date counts as the distant past.
            m_date[std::size_t(i)] = item.modificationDate.value_or(std::numeric_limits<qint64>::min());
            return QStringView(item.name);
        },
        Collation::NameOrder::standard);
    m_nameRank = std::move(names.rank);
    m_nameOrder = std::move(names.order);
    m_folderCount = std::count(m_isDirectory.cbegin(), m_isDirectory.cend(), char(1));
}

QList<int> FileListSorter::sortedIndexes(const std::optional<FileSortOrder> &order,
                                         const FolderSizeLookup &folderSize) const
{
    const std::size_t count = std::size_t(m_items.size());
    if (!order) {
        QList<int> indexes(qsizetype(count), 0);
        std::iota(indexes.begin(), indexes.end(), 0);
        return indexes;
    }
    const bool ascending = order->ascending;
    // In either direction a larger key sorts later: descending orders flip the value.
    const auto directed = [ascending](quint64 value) { return ascending ? value : ~value; };
    std::vector<SortEntry> entries;

    switch (order->field) {
    case FileSortField::name: {
        // Folders first in both directions, then names: the name order is
        // known already, so this needs no sort, only one pass that puts
        // folders and files in their own ranges. Equal names keep the
        // delivered order in both directions.
        QList<int> indexes(qsizetype(count), 0);
        int *nextFolder = indexes.data();
        int *nextFile = nextFolder + m_folderCount;
        const auto place = [&](int index) { *(m_isDirectory[std::size_t(index)] ? nextFolder++ : nextFile++) = index; };
        if (ascending) {
            for (const int index : m_nameOrder)
                place(index);
            return indexes;
        }
        for (std::size_t end = m_nameOrder.size(); end > 0;) {
            std::size_t start = end - 1;
            const int rank = m_nameRank[std::size_t(m_nameOrder[start])];
            while (start > 0 && m_nameRank[std::size_t(m_nameOrder[start - 1])] == rank)
                --start;
            for (std::size_t i = start; i < end; ++i)
                place(m_nameOrder[i]);
            end = start;
        }
        return indexes;
    }
    case FileSortField::modified:
        entries.resize(count);
        // Folders and files mix; equal dates go by ascending name whatever the direction.
        for (std::size_t i = 0; i < count; ++i)
            entries[i] = {0, directed(ordered(m_date[i])), quint64(m_nameRank[i]), int(i)};
        break;
    case FileSortField::size:
    case FileSortField::onDisk:
        // Local items have one size only. Folders come first; one whose size
        // is not known counts as -1. Reading sizes never starts a measurement.
        entries.resize(count);
        for (std::size_t i = 0; i < count; ++i) {
            const bool isDirectory = m_isDirectory[i];
            qint64 size = 0;
            const FileItem &item = m_items[qsizetype(i)];
            if (!isDirectory)
                size = item.size;
            else if (item.isDirectory && folderSize) // a link to a folder is never measured
                size = folderSize(item).value_or(-1);
            else
                size = -1;
            entries[i] = {isDirectory ? 0u : 1u, directed(ordered(size)), quint64(m_nameRank[i]), int(i)};
        }
        break;
    }
    return sortedPositions(entries);
}

QList<FileItem> FileListSorter::sortedItems(const std::optional<FileSortOrder> &order,
                                            const FolderSizeLookup &folderSize) const
{
    const QList<int> indexes = sortedIndexes(order, folderSize);
    QList<FileItem> sorted;
    sorted.reserve(indexes.size());
    for (const int index : indexes)
        sorted.append(m_items[index]);
    return sorted;
}
