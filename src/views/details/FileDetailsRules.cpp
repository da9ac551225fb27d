/*
 * Decides what the details panel describes and the texts it shows, as functions that keep no state
 * between calls. subjectItem picks the item first, and page then needs that result with the same
 * list, because it takes a missing subject beside a non-empty list to mean several items. sizeText
 * and summary read the same FolderSizes, where a measured size comes before a running calculation
 * and that before the store.
 */
#include "views/details/FileDetailsRules.h"

#include "platform/Formatting.h"
#include "services/local/FolderSizeStore.h"

namespace FileDetailsRules {

namespace {

QString plural(qsizetype count)
{
    return count == 1 ? QString() : QStringLiteral("s");
}

}

StoredSizeLookup sharedStoreLookup()
{
    // The store is reached when the lookup is called, not when it is created.
    return [](const QString &path) { return FolderSizeStore::shared().lookup(path); };
}

std::optional<FileItem> subjectItem(const QList<FileItem> &items, const std::optional<QString> &currentFolder,
                                    const std::optional<FileItem> &currentFolderItem)
{
    if (items.size() == 1)
        return items.first();
    // Several items have no subject, even when the shown folder's item is at hand.
    if (!items.isEmpty())
        return std::nullopt;
    // The id check rejects an item read for a previously shown folder after the panel has moved
    // on.
    if (currentFolder && currentFolderItem && currentFolderItem->id == *currentFolder)
        return currentFolderItem;
    return std::nullopt;
}

Page page(const QList<FileItem> &items, const std::optional<FileItem> &subject)
{
    // Tested before the list is looked at, so the root gets the volume page whether it is selected
    // or merely shown.
    if (subject && subject->id == QLatin1String("/"))
        return Page::volume;
    if (!subject)
        return items.isEmpty() ? Page::noSelection : Page::summary;
    return Page::details;
}

QString sizeText(const FileItem &item, const FolderSizes &folderSizes)
{
    if (item.linksToFolder) // never measured: a walk does not follow links
        return QStringLiteral("--");
    if (!item.isDirectory)
        return Formatting::byteCount(item.size);
    // Comes before the calculating test, so a folder measured again keeps its known figure
    // meanwhile.
    if (const auto size = folderSizes.sizes.constFind(item.id); size != folderSizes.sizes.constEnd())
        return Formatting::byteCount(*size);
    if (folderSizes.calculating.contains(item.id))
        return QStringLiteral("Calculating…");
    if (folderSizes.stored)
        if (const std::optional<CachedFolderSize> stored = folderSizes.stored(item.id))
            return Formatting::byteCount(stored->size);
    return QStringLiteral("--");
}

QString dimensionsText(const QSizeF &size)
{
    return QString::number(qint64(size.width())) + QStringLiteral(" × ") + QString::number(qint64(size.height()))
           + QStringLiteral(" px");
}

QString whereText(const FileItem &item)
{
    // "/home/a.txt" has its last slash at 5 and gives "/home"; "/etc" has it at 0 and gives "/",
    // as does an id with no slash.
    const qsizetype slash = item.id.lastIndexOf(QLatin1Char('/'));
    if (slash <= 0)
        return QStringLiteral("/");
    return NativePath::displayText(item.id.left(slash));
}

Summary summary(const QList<FileItem> &items, const FolderSizes &folderSizes)
{
    qsizetype files = 0;
    qsizetype folders = 0;
    qsizetype known = 0;
    qint64 fileBytes = 0;
    qint64 folderBytes = 0;
    for (const FileItem &item : items) {
        if (!item.isDirectory) {
            ++files;
            fileBytes += item.size;
            continue;
        }
        ++folders;
        std::optional<qint64> size;
        // A folder still being calculated skips the store, and a stored size must also fit the
        // folder's date, so a size shown by sizeText may count as unknown here.
        if (const auto measured = folderSizes.sizes.constFind(item.id); measured != folderSizes.sizes.constEnd())
            size = *measured;
        else if (!folderSizes.calculating.contains(item.id) && folderSizes.stored)
            if (const std::optional<CachedFolderSize> stored = folderSizes.stored(item.id);
                stored && stored->isValidFor(item.modificationDate))
                size = stored->size;
        // Tests presence, not value: a folder measured at 0 bytes is known.
        if (size) {
            ++known;
            folderBytes += *size;
        }
    }

    Summary result;
    result.title = QString::number(items.size()) + QStringLiteral(" items selected");
    if (folders > 0) {
        QString line = QString::number(folders) + QStringLiteral(" folder") + plural(folders);
        if (known > 0)
            line += QStringLiteral(" · ") + Formatting::byteCount(folderBytes);
        result.folderLine = line;
    }
    if (files > 0)
        result.fileLine = QString::number(files) + QStringLiteral(" file") + plural(files) + QStringLiteral(" · ")
                          + Formatting::byteCount(fileBytes);
    // With three folders of which one is known, the folder line carries that one's bytes and the
    // caption reads "2 folder sizes not calculated yet".
    if (const qsizetype unknown = folders - known; unknown > 0)
        result.caption = QString::number(unknown) + QStringLiteral(" folder size") + plural(unknown)
                         + QStringLiteral(" not calculated yet");
    return result;
}

}
