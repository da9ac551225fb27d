/*
 * Pure functions over the values passed in: nothing is kept between calls, so a caller asks again
 * whenever the items, order, selection or day change. Rows travel as positions in the item list:
 * groups() splits sorted positions into sections, and imageOpening() follows such positions
 * through the table content, which gives the images in display order. Selection works with ids
 * instead, so it does not depend on sorting. The column fitting stands apart and deals only in
 * integer widths.
 */
#include "views/local/FileListRules.h"

#include <QDateTime>
#include <QDir>

#include <algorithm>

QString FileListRules::previousDaysTitle()
{
    return QStringLiteral("Previous ") + QString::number(recentDays) + QStringLiteral(" Days");
}

std::optional<FileSortOrder> FileListRules::initialSortOrder(bool isRecents)
{
    if (isRecents)
        return std::nullopt;
    return FileSortOrder{FileSortField::name, true};
}

QList<FileTableGroup> FileListRules::groups(const QList<FileItem> &items, const QList<int> &sortedIndexes,
                                           bool isRecents, const QDate &today)
{
    if (!isRecents)
        return {FileTableGroup{std::nullopt, sortedIndexes}};
    FileTableGroup usedToday{todayTitle, {}};
    FileTableGroup earlier{previousDaysTitle(), {}};
    for (const int index : sortedIndexes) {
        const FileItem &item = items[index];
        // The date is compared in local time. An item without a recent date, or with one after
        // today, lands in the earlier group, so none is dropped.
        const bool isToday
            = item.recentDate && QDateTime::fromMSecsSinceEpoch(*item.recentDate).date() == today;
        (isToday ? usedToday : earlier).indexes.append(index);
    }
    QList<FileTableGroup> result;
    for (FileTableGroup *group : {&usedToday, &earlier}) {
        if (!group->indexes.isEmpty())
            result.append(std::move(*group));
    }
    return result;
}

QList<FileItem> FileListRules::selectedItems(const QList<FileItem> &items, const QSet<QString> &selection)
{
    QList<FileItem> selected;
    if (selection.isEmpty())
        return selected;
    for (const FileItem &item : items) {
        if (selection.contains(item.id))
            selected.append(item);
    }
    return selected;
}

std::optional<FileListRules::ImageOpening> FileListRules::imageOpening(const FileItem &item,
                                                                       const FileTableContent &content)
{
    if (!item.isImage())
        return std::nullopt;
    ImageOpening opening;
    for (const FileTableGroup &group : content.groups) {
        for (const int index : group.indexes) {
            if (content.item(index).isImage())
                opening.images.append(content.item(index));
        }
    }
    // indexOf gives -1 when the item is not among the listed images; the viewer then starts at the
    // first one.
    opening.startIndex = int(std::max<qsizetype>(0, opening.images.indexOf(item)));
    return opening;
}

QSet<QString> FileListRules::idsForNames(const QString &folderPath, const QStringList &names)
{
    QSet<QString> ids;
    const QDir folder(folderPath);
    // Joins text only and never looks at the disk; an absolute name is taken as it is.
    for (const QString &name : names)
        ids.insert(folder.filePath(name));
    return ids;
}

std::optional<FileListRules::EmptyState> FileListRules::emptyState(bool hasItems, bool isRecents)
{
    if (hasItems)
        return std::nullopt;
    if (isRecents) {
        return EmptyState{QStringLiteral("No Recent Files"), QStringLiteral("clock"),
                          QStringLiteral("Files and folders you open in the last %1 days appear here")
                              .arg(recentDays)};
    }
    return EmptyState{QStringLiteral("Empty Folder"), QStringLiteral("folder"),
                      QStringLiteral("This folder contains no files")};
}

QList<int> FileListRules::fittedColumnWidths(int available, int nameMinimum, const QList<int> &preferred,
                                             const QList<int> &minimums)
{
    QList<int> canSpare;
    int wanted = 0;
    int spareable = 0;
    for (qsizetype i = 0; i < preferred.size(); ++i) {
        // A column without a minimum of its own, or with one above its preferred width, has
        // nothing to spare.
        canSpare.append(std::max(0, preferred[i] - minimums.value(i, preferred[i])));
        wanted += preferred[i];
        spareable += canSpare.last();
    }
    const int missing = nameMinimum + wanted - available;
    if (missing <= 0 || spareable == 0)
        return preferred;
    // Capped so that no column drops below its minimum; the name column bears the rest.
    const int given = std::min(missing, spareable);
    QList<int> widths = preferred;
    int left = given;
    for (qsizetype i = 0; i < widths.size(); ++i) {
        // Widened to 64 bits so the product cannot overflow; division rounds down. With 41 missing
        // and 50, 20 and 10 to spare, the columns give 25, 10 and 5, and the 1 left over comes
        // from the first.
        const int gives = int(qint64(given) * canSpare[i] / spareable);
        widths[i] -= gives;
        canSpare[i] -= gives;
        left -= gives;
    }
    // What the rounding left comes from the columns that can still spare it.
    for (qsizetype i = 0; i < widths.size() && left > 0; ++i) {
        const int more = std::min(left, canSpare[i]);
        widths[i] -= more;
        left -= more;
    }
    return widths;
}
