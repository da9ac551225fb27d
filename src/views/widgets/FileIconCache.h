#pragma once

#include <QIcon>
#include <QMimeType>
#include <QString>

struct FileItem;
struct RemoteFileItem;

// The one place the views get file and folder icons from. Local folders get
// the icon of their own path; everything else the icon of its content type,
// so all files of one type share one cached icon. Caches keep scrolling
// from asking the icon theme for every row: path icons (at most 200), type
// icons, and behind the path icons the few folder icons by theme name.
// Icons come from what a listing already knows (the path, the name, the
// folder and link flags), never from the disk: a row on a dead mount or one
// removed since the listing draws at once. Main thread only.
class FileIconCache
{
public:
    static constexpr int pathCacheLimit = 200;

    // The icon of the folder at path: the disk for "/", the home icon for the
    // home folder, else the theme's folder.
    static QIcon iconForPath(const QString &path, double modifiedSeconds, double size);
    static QString folderIconName(const QString &path);
    static QIcon iconForContentType(const QMimeType &type, double size);
    // A folder by its path (modification time in seconds, 0 without one),
    // anything else by the type its name's extension gives.
    static QIcon iconForItem(const FileItem &item, double size);

    // A link is a link even when it points to a folder; then folders; then
    // the type of the text after the name's last "."; else generic data.
    static QMimeType contentTypeOfRemoteItem(const RemoteFileItem &item);
    // The text after a name's last "." (empty without one).
    static QString extensionOf(const QString &name);
    // The type a name's extension gives, or generic data.
    static QMimeType contentTypeForExtension(const QString &extension);

    // Cache keys: "path-modified-size" and "type-size", numbers as the
    // shortest text that reads back the same, always with a fraction ("20.0").
    static QString pathKey(const QString &path, double modifiedSeconds, double size);
    static QString typeKey(const QString &typeName, double size);
    static QString numberText(double value);

    // For tests: how many icons the path and type caches hold, and emptying every cache.
    static int cachedPathIcons();
    static int cachedTypeIcons();
    static void clear();
};
