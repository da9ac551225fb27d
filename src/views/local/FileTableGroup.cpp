#include "views/local/FileTableGroup.h"

#include <QHashFunctions>

QList<FileItem> FileTableContent::allItems() const
{
    QList<FileItem> all;
    all.reserve(itemCount());
    for (const FileTableGroup &group : groups) {
        for (const int index : group.indexes)
            all.append(items[index]);
    }
    return all;
}

qsizetype FileTableContent::itemCount() const
{
    qsizetype count = 0;
    for (const FileTableGroup &group : groups)
        count += group.indexes.size();
    return count;
}

size_t FileTableContent::hashListing(const QList<FileItem> &items)
{
    size_t seed = qHash(items.size());
    for (const FileItem &item : items) {
        seed = qHashMulti(seed, item.id, item.size);
        seed = item.modificationDate ? qHashMulti(seed, 1, *item.modificationDate) : qHashMulti(seed, 0);
    }
    return seed;
}

size_t FileTableContent::displayHash() const
{
    size_t seed = listingHash;
    for (const FileTableGroup &group : groups) {
        seed = group.title ? qHashMulti(seed, 1, *group.title) : qHashMulti(seed, 0);
        seed = qHashMulti(seed, group.indexes.size());
        seed = qHashRange(group.indexes.cbegin(), group.indexes.cend(), seed);
    }
    return seed;
}

QList<int> FileTableContent::rows() const
{
    QList<int> rows;
    rows.reserve(itemCount() + groups.size());
    for (qsizetype group = 0; group < groups.size(); ++group) {
        if (groups[group].title)
            rows.append(-int(group) - 1);
        rows.append(groups[group].indexes);
    }
    return rows;
}
