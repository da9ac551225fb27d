#include "models/FileItem.h"

#include "models/FileKind.h"
#include "models/OptionalHash.h"
#include "platform/PathText.h"
#include "platform/Formatting.h"

#include <fcntl.h>
#include <sys/stat.h>

FileItem FileItem::make(const QString &path, const QString &name, bool isDirectory, qint64 size,
                        std::optional<qint64> modificationDate)
{
    FileItem item;
    item.id = path;
    item.name = name;
    item.isDirectory = isDirectory;
    item.isHidden = name.startsWith(QLatin1Char('.'));
    item.size = size;
    item.modificationDate = modificationDate;
    return item;
}

FileItem FileItem::fromPath(const QString &givenPath)
{
    // A folder given with a trailing "/" is the same item as without it, so
    // its id matches the one the listing gives.
    const QString path = PathText::withoutTrailingSlashes(givenPath);
    const QString name = PathText::lastComponent(path);
    struct statx st {};
    if (::statx(AT_FDCWD, NativePath::encode(path).constData(), AT_SYMLINK_NOFOLLOW | AT_NO_AUTOMOUNT,
                STATX_TYPE | STATX_SIZE | STATX_MTIME, &st)
        != 0)
        return make(path, name, false, 0, std::nullopt);
    const bool isDirectory = S_ISDIR(st.stx_mode);
    const bool isLink = S_ISLNK(st.stx_mode);
    // Some file systems answer without a modification time: no date rather than 1970.
    std::optional<qint64> mtime;
    if (st.stx_mask & STATX_MTIME)
        mtime = qint64(st.stx_mtime.tv_sec) * 1000 + st.stx_mtime.tv_nsec / 1000000;
    FileItem item = make(path, name, isDirectory, isDirectory ? 0 : qint64(st.stx_size), mtime);
    if (isLink) {
        item.isSymbolicLink = true;
        item.linksToFolder = linkTargetIsFolder(AT_FDCWD, NativePath::encode(path).constData());
    }
    return item;
}

bool FileItem::linkTargetIsFolder(int folder, const char *name)
{
    struct statx target {};
    return ::statx(folder, name, AT_NO_AUTOMOUNT, STATX_TYPE, &target) == 0 && S_ISDIR(target.stx_mode);
}

FileItem FileItem::fromUrl(const QUrl &url)
{
    if (!url.isLocalFile()) {
        const QString path = PathText::withoutTrailingSlashes(url.path());
        return make(path, PathText::lastComponent(path), false, 0, std::nullopt);
    }
    return fromPath(NativePath::pathFromUrl(url));
}

QString FileItem::formattedSize() const
{
    if (opensAsFolder())
        return QStringLiteral("--");
    return Formatting::byteCount(size);
}

bool FileItem::isImage() const
{
    return !opensAsFolder() && FileKind::isImageName(name);
}

QString FileItem::kindDescription() const
{
    return opensAsFolder() ? QStringLiteral("Folder") : FileKind::descriptionForName(name);
}

size_t qHash(const FileItem &item, size_t seed) noexcept
{
    seed = qHashMulti(seed, item.id, item.name, item.isDirectory, item.isSymbolicLink, item.linksToFolder, item.isHidden,
                      item.size);
    return qHashOptional(item.recentDate, qHashOptional(item.modificationDate, seed));
}
