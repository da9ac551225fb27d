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

QList<FileTableGroup> FileListRules::groups(const QList<FileItem> &sortedItems, bool isRecents, const QDate &today)
{
    if (!isRecents)
        return {FileTableGroup{std::nullopt, sortedItems}};
    FileTableGroup usedToday{todayTitle, {}};
    FileTableGroup earlier{previousDaysTitle(), {}};
    for (const FileItem &item : sortedItems) {
        const bool isToday
            = item.recentDate && QDateTime::fromMSecsSinceEpoch(*item.recentDate).date() == today;
        (isToday ? usedToday : earlier).items.append(item);
    }
    QList<FileTableGroup> result;
    for (FileTableGroup *group : {&usedToday, &earlier}) {
        if (!group->items.isEmpty())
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
                                                                       const QList<FileTableGroup> &groups)
{
    if (!item.isImage())
        return std::nullopt;
    ImageOpening opening;
    for (const FileTableGroup &group : groups) {
        for (const FileItem &candidate : group.items) {
            if (candidate.isImage())
                opening.images.append(candidate);
        }
    }
    opening.startIndex = int(std::max<qsizetype>(0, opening.images.indexOf(item)));
    return opening;
}

QSet<QString> FileListRules::idsForNames(const QString &folderPath, const QStringList &names)
{
    QSet<QString> ids;
    const QDir folder(folderPath);
    for (const QString &name : names)
        ids.insert(folder.filePath(name));
    return ids;
}

std::optional<FileListRules::EmptyState> FileListRules::emptyState(bool hasItems, bool isRecents)
{
    if (hasItems)
        return std::nullopt;
    if (isRecents) {
        return EmptyState{QStringLiteral("No Recent Files"), QStringLiteral("document-open-recent"),
                          QStringLiteral("Files and folders you open in the last %1 days appear here")
                              .arg(recentDays)};
    }
    return EmptyState{QStringLiteral("Empty Folder"), QStringLiteral("folder"),
                      QStringLiteral("This folder contains no files")};
}
