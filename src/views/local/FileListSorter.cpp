#include "views/local/FileListSorter.h"

#include "platform/Collation.h"

#include <QCollatorSortKey>
#include <QtConcurrent/QtConcurrentMap>

#include <algorithm>
#include <limits>
#include <numeric>

namespace {

// Below this many names the threads cost more than they save.
constexpr int parallelKeyThreshold = 4096;

std::vector<int> rankNames(const QList<FileItem> &items)
{
    const int count = int(items.size());
    std::vector<int> ranks(std::size_t(count), 0);
    if (count == 0)
        return ranks;

    // Sort keys turn every later comparison into a byte comparison; making
    // them is the costly part, so large folders make them on all cores.
    std::vector<int> indexes(static_cast<std::size_t>(count));
    std::iota(indexes.begin(), indexes.end(), 0);
    const auto keyOf = [&items](int index) { return Collation::standardCollator().sortKey(items[index].name); };
    std::vector<QCollatorSortKey> keys;
    keys.reserve(std::size_t(count));
    if (count >= parallelKeyThreshold) {
        const QList<QCollatorSortKey> made
            = QtConcurrent::blockingMapped<QList<QCollatorSortKey>>(indexes, keyOf);
        keys.assign(made.begin(), made.end());
    } else {
        for (int i = 0; i < count; ++i)
            keys.push_back(keyOf(i));
    }

    std::stable_sort(indexes.begin(), indexes.end(),
                     [&keys](int a, int b) { return keys[std::size_t(a)].compare(keys[std::size_t(b)]) < 0; });
    int rank = 0;
    for (int position = 0; position < count; ++position) {
        if (position > 0
            && keys[std::size_t(indexes[std::size_t(position - 1)])].compare(keys[std::size_t(indexes[std::size_t(position)])]) != 0)
            rank = position;
        ranks[std::size_t(indexes[std::size_t(position)])] = rank;
    }
    return ranks;
}

} // namespace

void FileListSorter::setItems(QList<FileItem> items)
{
    m_items = std::move(items);
    m_nameRank = rankNames(m_items);
}

std::vector<int> FileListSorter::sortedIndexes(const std::optional<FileSortOrder> &order,
                                               const FolderSizeLookup &folderSize) const
{
    std::vector<int> indexes(std::size_t(m_items.size()));
    std::iota(indexes.begin(), indexes.end(), 0);
    if (!order)
        return indexes;

    const bool ascending = order->ascending;
    const auto rank = [this](int i) { return m_nameRank[std::size_t(i)]; };
    const auto isDir = [this](int i) { return m_items[i].isDirectory; };

    switch (order->field) {
    case FileSortField::name:
        // Folders first in both directions, then names; equal names keep their places.
        std::stable_sort(indexes.begin(), indexes.end(), [&](int a, int b) {
            if (isDir(a) != isDir(b))
                return isDir(a);
            return ascending ? rank(a) < rank(b) : rank(a) > rank(b);
        });
        break;
    case FileSortField::modified: {
        // Folders and files mix; no date counts as the distant past; equal
        // dates go by ascending name whatever the direction.
        std::vector<qint64> dates(indexes.size());
        for (std::size_t i = 0; i < dates.size(); ++i)
            dates[i] = m_items[int(i)].modificationDate.value_or(std::numeric_limits<qint64>::min());
        std::stable_sort(indexes.begin(), indexes.end(), [&](int a, int b) {
            const qint64 da = dates[std::size_t(a)];
            const qint64 db = dates[std::size_t(b)];
            if (da == db)
                return rank(a) < rank(b);
            return ascending ? da < db : da > db;
        });
        break;
    }
    case FileSortField::size:
    case FileSortField::onDisk: {
        // Local items have one size only. Folders come first; one whose size
        // is not known counts as -1. Reading sizes never starts a measurement.
        std::vector<qint64> sizes(indexes.size());
        for (std::size_t i = 0; i < sizes.size(); ++i) {
            const FileItem &item = m_items[int(i)];
            if (!item.isDirectory)
                sizes[i] = item.size;
            else
                sizes[i] = folderSize ? folderSize(item).value_or(-1) : -1;
        }
        std::stable_sort(indexes.begin(), indexes.end(), [&](int a, int b) {
            if (isDir(a) != isDir(b))
                return isDir(a);
            const qint64 sa = sizes[std::size_t(a)];
            const qint64 sb = sizes[std::size_t(b)];
            if (sa == sb)
                return rank(a) < rank(b);
            return ascending ? sa < sb : sa > sb;
        });
        break;
    }
    }
    return indexes;
}

QList<FileItem> FileListSorter::sortedItems(const std::optional<FileSortOrder> &order,
                                            const FolderSizeLookup &folderSize) const
{
    const std::vector<int> indexes = sortedIndexes(order, folderSize);
    QList<FileItem> sorted;
    sorted.reserve(qsizetype(indexes.size()));
    for (const int index : indexes)
        sorted.append(m_items[index]);
    return sorted;
}
