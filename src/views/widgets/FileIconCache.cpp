/*
 * Turns a listing's rows into icons through three caches that live as long as the program. An item
 * that opens as a folder goes by its path, anything else by the MIME type of its extension, and
 * either route looks in its own cache before it asks the icon theme. A miss by path falls back on
 * the folder icons kept by theme name, so a new path or modification time rarely costs a theme
 * search. The caches share one object without a lock.
 */
#include "views/widgets/FileIconCache.h"

#include "models/FileItem.h"
#include "models/RemoteFileItem.h"
#include "views/widgets/SymbolIcons.h"

#include "platform/AppPaths.h"

#include <QApplication>
#include <QCache>
#include <QDir>
#include <QHash>
#include <QMimeDatabase>
#include <QStyle>

#include <charconv>

namespace {

constexpr auto genericDataType = "application/octet-stream";

struct Caches
{
    // Each entry has the default cost of 1, so the limit counts icons, and the least recently used
    // one goes first.
    QCache<QString, QIcon> paths{FileIconCache::pathCacheLimit};
    QHash<QString, QIcon> types;
    // Folder icons by their theme name: a folder's icon follows from its
    // path's text alone, and resolving a name can read image files (the
    // style's drawings without a theme), which a folder full of subfolders
    // must not repeat for every row it shows.
    QHash<QString, QIcon> folders;
};

Caches &caches()
{
    static Caches c;
    return c;
}

QIcon themedTypeIcon(const QMimeType &type)
{
    // The exact name comes before the generic one: image/png tries "image-png", then
    // "image-x-generic".
    for (const QString &name : {type.iconName(), type.genericIconName()}) {
        if (name.isEmpty())
            continue;
        const QIcon icon = SymbolIcons::themeIcon(name);
        if (!icon.isNull())
            return icon;
    }
    const bool folder = type.name() == QLatin1String("inode/directory");
    const QIcon generic = SymbolIcons::themeIcon(folder ? QStringLiteral("folder") : QStringLiteral("application-x-generic"));
    // Widget styles need a QApplication; under a plainer application object the null icon is
    // returned instead.
    if (!generic.isNull() || !qobject_cast<QApplication *>(QCoreApplication::instance()))
        return generic;
    // Without any icon theme the style's own drawings still tell a folder from a file.
    return QApplication::style()->standardIcon(folder ? QStyle::SP_DirIcon : QStyle::SP_FileIcon);
}

} // namespace

QString FileIconCache::numberText(double value)
{
    char buffer[64];
    // The shortest form of a double takes at most 24 characters, so the buffer cannot run out and
    // the error code needs no check.
    const auto result = std::to_chars(buffer, buffer + sizeof buffer, value);
    QString text = QString::fromLatin1(buffer, int(result.ptr - buffer));
    // 20 is written "20" and becomes "20.0", while 0.5 and 1e+30 stay as they are.
    if (!text.contains(QLatin1Char('.')) && !text.contains(QLatin1Char('e')) && !text.contains(QLatin1String("inf"))
        && !text.contains(QLatin1String("nan")))
        text += QStringLiteral(".0");
    return text;
}

QString FileIconCache::pathKey(const QString &path, double modifiedSeconds, double size)
{
    // A folder modified since gets a new key and its old entry ages out. "/srv" with 0 and 20
    // gives "/srv-0.0-20.0".
    return path + QLatin1Char('-') + numberText(modifiedSeconds) + QLatin1Char('-') + numberText(size);
}

QString FileIconCache::typeKey(const QString &typeName, double size)
{
    return typeName + QLatin1Char('-') + numberText(size);
}

QString FileIconCache::folderIconName(const QString &path)
{
    // Decided from the text of the path alone: the folder may lie on a dead
    // mount, or be gone already, and the icon must not wait for it.
    if (path == QLatin1String("/"))
        return QStringLiteral("drive-harddisk");
    const QString home = QDir::cleanPath(AppPaths::home());
    // Both sides are cleaned, so a trailing slash still matches; links are not resolved. An empty
    // home must not match an empty path.
    if (!home.isEmpty() && QDir::cleanPath(path) == home)
        return QStringLiteral("user-home");
    return QStringLiteral("folder");
}

QIcon FileIconCache::iconForPath(const QString &path, double modifiedSeconds, double size)
{
    const QString key = pathKey(path, modifiedSeconds, size);
    Caches &c = caches();
    if (const QIcon *hit = c.paths.object(key))
        return *hit;
    const QString name = folderIconName(path);
    auto named = c.folders.constFind(name);
    if (named == c.folders.cend()) {
        QIcon icon = SymbolIcons::themeIcon(name);
        if (icon.isNull())
            icon = themedTypeIcon(QMimeDatabase().mimeTypeForName(QStringLiteral("inode/directory")));
        // A null icon is stored too, so a name that found nothing is not looked up again until
        // clear().
        named = c.folders.insert(name, icon);
    }
    // The cache owns this copy and may delete it on a later insert, which is why callers get icons
    // by value.
    c.paths.insert(key, new QIcon(*named));
    return *named;
}

QIcon FileIconCache::iconForContentType(const QMimeType &type, double size)
{
    const QString key = typeKey(type.name(), size);
    Caches &c = caches();
    if (auto it = c.types.constFind(key); it != c.types.cend())
        return *it;
    const QIcon icon = themedTypeIcon(type);
    c.types.insert(key, icon);
    return icon;
}

QIcon FileIconCache::iconForItem(const FileItem &item, double size)
{
    if (item.opensAsFolder()) {
        // Milliseconds become seconds: 1500 gives 1.5.
        const double modified = item.modificationDate ? double(*item.modificationDate) / 1000.0 : 0.0;
        return iconForPath(item.id, modified, size);
    }
    return iconForContentType(contentTypeForExtension(extensionOf(item.name)), size);
}

QMimeType FileIconCache::contentTypeForExtension(const QString &extension)
{
    QMimeDatabase db;
    if (!extension.isEmpty()) {
        // MatchExtension judges the made-up name alone and opens no file.
        const QMimeType type = db.mimeTypeForFile(QStringLiteral("file.") + extension, QMimeDatabase::MatchExtension);
        if (type.isValid())
            return type;
    }
    return db.mimeTypeForName(QString::fromLatin1(genericDataType));
}

QString FileIconCache::extensionOf(const QString &name)
{
    // "a.tar.gz" gives "gz", ".profile" gives "profile", and "name." gives an empty text.
    const qsizetype dot = name.lastIndexOf(QLatin1Char('.'));
    return dot < 0 ? QString() : name.mid(dot + 1);
}

QMimeType FileIconCache::contentTypeOfRemoteItem(const RemoteFileItem &item)
{
    QMimeDatabase db;
    // Asked before isSymlink, so a link that opens as a folder gets the directory type.
    if (item.opensAsFolder())
        return db.mimeTypeForName(QStringLiteral("inode/directory"));
    if (item.isSymlink)
        return db.mimeTypeForName(QStringLiteral("inode/symlink"));
    return contentTypeForExtension(extensionOf(item.name));
}

int FileIconCache::cachedPathIcons()
{
    return int(caches().paths.count());
}

int FileIconCache::cachedTypeIcons()
{
    return int(caches().types.size());
}

void FileIconCache::clear()
{
    caches().paths.clear();
    caches().types.clear();
    caches().folders.clear();
}
