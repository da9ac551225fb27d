#pragma once

#include "models/FileItem.h"
#include "views/local/FileSortOrder.h"
#include "views/local/FileTableGroup.h"

#include <QDate>
#include <QList>
#include <QSet>
#include <QString>
#include <QStringList>

#include <optional>

// The decisions of a local file list that need no widget: how it groups,
// what an open does, what a request to select names selects, and what it
// shows when there is nothing to list.
namespace FileListRules {

inline const QString todayTitle = QStringLiteral("Today");
QString previousDaysTitle(); // "Previous 7 Days"
inline constexpr int recentDays = 7;

// Name ascending for a folder; the order the query delivers for Recents.
std::optional<FileSortOrder> initialSortOrder(bool isRecents);

// A folder: one untitled group. Recents: "Today" (used on the given day),
// then "Previous 7 Days" (everything else); empty groups are left out.
// sortedIndexes are positions in items, in display order.
QList<FileTableGroup> groups(const QList<FileItem> &items, const QList<int> &sortedIndexes, bool isRecents,
                             const QDate &today);

// The items whose id is selected, in the order of items.
QList<FileItem> selectedItems(const QList<FileItem> &items, const QSet<QString> &selection);

// Opening an image shows every image of the list in the viewer, starting at it.
struct ImageOpening
{
    QList<FileItem> images;
    int startIndex = 0;
};
// Nothing when the item is a folder or not an image: the pane opens it.
std::optional<ImageOpening> imageOpening(const FileItem &item, const FileTableContent &content);

// The ids of the named entries of a folder; names need not exist.
QSet<QString> idsForNames(const QString &folderPath, const QStringList &names);

struct EmptyState
{
    QString title;
    QString iconName; // a symbol name
    QString description;
};
// Nothing when there are items.
std::optional<EmptyState> emptyState(bool hasItems, bool isRecents);

// The widths of the columns beside the name in a table `available` pixels
// wide. Each keeps its preferred width while the name column keeps
// nameMinimum; below that they give way together, in proportion to what
// each can spare, down to their minimums, and only then does the name
// narrow further.
QList<int> fittedColumnWidths(int available, int nameMinimum, const QList<int> &preferred, const QList<int> &minimums);

}
