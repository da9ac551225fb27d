#pragma once

#include "models/FileItem.h"
#include "services/local/CachedFolderSize.h"

#include <QHash>
#include <QList>
#include <QSet>
#include <QSizeF>
#include <QString>

#include <functional>
#include <optional>

// What the details panel shows, decided without widgets.
namespace FileDetailsRules {

// The persisted size of a folder path; the shared folder-size store outside tests.
using StoredSizeLookup = std::function<std::optional<CachedFolderSize>(const QString &path)>;
StoredSizeLookup sharedStoreLookup();

// The folder sizes a file list knows and measures now.
struct FolderSizes
{
    QHash<QString, qint64> sizes;
    QSet<QString> calculating;
    StoredSizeLookup stored;
};

// The item the panel describes: the one selected item; with nothing
// selected, the shown folder once its item is built for that very folder;
// otherwise none.
std::optional<FileItem> subjectItem(const QList<FileItem> &items, const std::optional<QString> &currentFolder,
                                    const std::optional<FileItem> &currentFolderItem);

enum class Page { volume, summary, noSelection, details };
// The volume block for the root folder, the summary for several items, the
// placeholder for nothing, else the item's details.
Page page(const QList<FileItem> &items, const std::optional<FileItem> &subject);

// The Size row: a file's size; for a folder the list's measured size, then
// "Calculating…", then the stored size whatever its date, then "--".
QString sizeText(const FileItem &item, const FolderSizes &folderSizes);

// "3024 × 4032 px", fractions dropped.
QString dimensionsText(const QSizeF &size);
// The folder that holds the item.
QString whereText(const FileItem &item);

struct Summary
{
    QString title;
    std::optional<QString> folderLine;
    std::optional<QString> fileLine;
    std::optional<QString> caption; // how many folder sizes are still unknown
    bool operator==(const Summary &other) const = default;
};
// The summary of several items. A folder's size counts when the list knows
// it, or the store holds one measured within a second of the folder's date;
// a folder being measured counts as unknown. Folder and file bytes are
// never added together.
Summary summary(const QList<FileItem> &items, const FolderSizes &folderSizes);

}
