#include "views/local/FileTableGroup.h"

#include <QHashFunctions>

QList<FileTableRow> FileTableRows::build(const QList<FileTableGroup> &groups)
{
    QList<FileTableRow> rows;
    qsizetype count = 0;
    for (const FileTableGroup &group : groups)
        count += group.items.size() + (group.title ? 1 : 0);
    rows.reserve(count);
    for (const FileTableGroup &group : groups) {
        if (group.title)
            rows.append(FileTableRow::makeHeader(*group.title));
        for (const FileItem &item : group.items)
            rows.append(FileTableRow::makeItem(item));
    }
    return rows;
}

QList<FileItem> FileTableRows::allItems(const QList<FileTableGroup> &groups)
{
    QList<FileItem> items;
    for (const FileTableGroup &group : groups)
        items.append(group.items);
    return items;
}

size_t FileTableRows::displayHash(const QList<FileTableGroup> &groups)
{
    size_t seed = 0;
    for (const FileTableGroup &group : groups) {
        seed = group.title ? qHashMulti(seed, 1, *group.title) : qHashMulti(seed, 0);
        seed = qHashMulti(seed, group.items.size());
        for (const FileItem &item : group.items) {
            seed = qHashMulti(seed, item.id, item.size);
            seed = item.modificationDate ? qHashMulti(seed, 1, *item.modificationDate) : qHashMulti(seed, 0);
        }
    }
    return seed;
}
