/*
 * Builds a sorted copy of a remote listing and leaves the input as it is. Names are first collated
 * into integer ranks, then each item gets one integer key for the chosen field. A list of
 * positions is then sorted by folder group, key and rank, and the result is copied out in that
 * order, so the sort itself compares numbers instead of collating text.
 */
#include "views/remote/RemoteListOrder.h"

#include "platform/Collation.h"

#include <algorithm>
#include <limits>
#include <numeric>
#include <vector>

QList<RemoteFileItem> RemoteListOrder::sorted(const QList<RemoteFileItem> &items, const FileSortOrder &order,
                                              const FolderKey &folderSize, const FolderKey &folderOnDisk)
{
    const auto count = std::size_t(items.size());
    // The place of each name in the natural order; equal names share a place.
    std::vector<int> byName(count);
    std::iota(byName.begin(), byName.end(), 0);
    std::stable_sort(byName.begin(), byName.end(), [&items](int a, int b) {
        return Collation::localizedStandardCompare(items[a].name, items[b].name) < 0;
    });
    std::vector<int> nameRank(count);
    for (std::size_t i = 0; i < count; ++i) {
        const bool sameAsBefore
            = i > 0 && Collation::localizedStandardCompare(items[byName[i]].name, items[byName[i - 1]].name) == 0;
        // An equal name takes over the rank before it, so ranks can have gaps: b, a, a gives
        // byName 1, 2, 0 and ranks 2, 0, 0.
        nameRank[std::size_t(byName[i])] = sameAsBefore ? nameRank[std::size_t(byName[i - 1])] : int(i);
    }

    std::vector<qint64> key(count, 0);
    for (std::size_t i = 0; i < count; ++i) {
        const RemoteFileItem &item = items[qsizetype(i)];
        switch (order.field) {
        case FileSortField::name:
            break;
        case FileSortField::size:
            // The -1 puts a folder of unknown size below one known to be empty (0).
            key[i] = item.isDirectory ? (folderSize ? folderSize(item) : -1) : item.size;
            break;
        case FileSortField::onDisk:
            key[i] = item.isDirectory ? (folderOnDisk ? folderOnDisk(item) : -1) : item.onDiskSize.value_or(0);
            break;
        case FileSortField::modified:
            // Undated items come first when ascending and last when descending.
            key[i] = item.modifiedDate.value_or(std::numeric_limits<qint64>::min());
            break;
        }
    }

    const bool groupsFolders = order.field != FileSortField::modified;
    const bool ascending = order.ascending;
    std::vector<int> positions(count);
    std::iota(positions.begin(), positions.end(), 0);
    std::stable_sort(positions.begin(), positions.end(), [&](int a, int b) {
        const RemoteFileItem &first = items[a];
        const RemoteFileItem &second = items[b];
        if (groupsFolders && first.opensAsFolder() != second.opensAsFolder())
            return first.opensAsFolder();
        const int rankA = nameRank[std::size_t(a)];
        const int rankB = nameRank[std::size_t(b)];
        // Descending swaps the comparison instead of negating it, because a negated one would call
        // equal ranks "less" and break the sort's strict ordering.
        if (order.field == FileSortField::name)
            return ascending ? rankA < rankB : rankA > rankB;
        const qint64 keyA = key[std::size_t(a)];
        const qint64 keyB = key[std::size_t(b)];
        if (keyA != keyB)
            return ascending ? keyA < keyB : keyA > keyB;
        return rankA < rankB;
    });
    QList<RemoteFileItem> result;
    result.reserve(items.size());
    for (const int position : positions)
        result.append(items[position]);
    return result;
}
