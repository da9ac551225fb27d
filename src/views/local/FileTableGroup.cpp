/*
 * Flattens a listing's groups into items in display order, a count and table row entries, and
 * works out where positions land once items leave. Groups hold positions into items, so each must
 * be in range.
 */
#include "views/local/FileTableGroup.h"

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

QList<int> FileTableContent::rows() const
{
    // One group without a title, as in every folder: its positions are the rows, shared.
    if (groups.size() == 1 && !groups.first().title)
        return groups.first().indexes;
    QList<int> rows;
    rows.reserve(itemCount() + groups.size());
    for (qsizetype group = 0; group < groups.size(); ++group) {
        // Group 0 becomes -1 and group 2 becomes -3; the extra 1 keeps the first title apart from
        // position 0.
        if (groups[group].title)
            rows.append(-int(group) - 1);
        rows.append(groups[group].indexes);
    }
    return rows;
}

std::vector<int> positionsAfterRemoval(qsizetype count, const QList<int> &places)
{
    std::vector<int> after(std::size_t(count), 0);
    int gone = 0;
    qsizetype next = 0;
    for (int position = 0; position < int(count); ++position) {
        // A single cursor walks places, so an unsorted or repeated entry would stall it and later
        // removals would be missed. With count 5 and places {1, 3} the result is 0, -1, 1, -1, 2.
        if (next < places.size() && places.at(next) == position) {
            ++next;
            ++gone;
            after[std::size_t(position)] = -1;
        } else {
            after[std::size_t(position)] = position - gone;
        }
    }
    return after;
}
