#include "models/FileItem.h"

#include "platform/Formatting.h"

#include <QFile>
#include <QMimeDatabase>

#include <fcntl.h>
#include <sys/stat.h>

namespace {

QString lastComponent(const QString &path)
{
    if (path == QLatin1String("/"))
        return path;
    QString trimmed = path;
    while (trimmed.size() > 1 && trimmed.endsWith(QLatin1Char('/')))
        trimmed.chop(1);
    return trimmed.mid(trimmed.lastIndexOf(QLatin1Char('/')) + 1);
}

QMimeType typeForName(const QString &name)
{
    static const QMimeDatabase database;
    return database.mimeTypeForFile(name, QMimeDatabase::MatchExtension);
}

} // namespace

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

FileItem FileItem::fromPath(const QString &path)
{
    const QString name = lastComponent(path);
    struct statx st {};
    if (::statx(AT_FDCWD, QFile::encodeName(path).constData(), AT_SYMLINK_NOFOLLOW | AT_NO_AUTOMOUNT,
                STATX_TYPE | STATX_SIZE | STATX_MTIME, &st)
        != 0)
        return make(path, name, false, 0, std::nullopt);
    const bool isDirectory = S_ISDIR(st.stx_mode);
    const qint64 mtime = qint64(st.stx_mtime.tv_sec) * 1000 + st.stx_mtime.tv_nsec / 1000000;
    return make(path, name, isDirectory, isDirectory ? 0 : qint64(st.stx_size), mtime);
}

FileItem FileItem::fromUrl(const QUrl &url)
{
    if (!url.isLocalFile()) {
        const QString path = url.path();
        return make(path, lastComponent(path), false, 0, std::nullopt);
    }
    return fromPath(url.toLocalFile());
}

QString FileItem::formattedSize() const
{
    if (isDirectory)
        return QStringLiteral("--");
    return Formatting::byteCount(size);
}

bool FileItem::isImage() const
{
    if (isDirectory)
        return false;
    const QMimeType type = typeForName(name);
    if (!type.isValid() || type.isDefault())
        return false;
    return type.name().startsWith(QLatin1String("image/"))
        || std::any_of(type.allAncestors().cbegin(), type.allAncestors().cend(),
                       [](const QString &a) { return a.startsWith(QLatin1String("image/")); });
}

QString FileItem::kindDescription() const
{
    if (isDirectory)
        return QStringLiteral("Folder");
    const QMimeType type = typeForName(name);
    if (!type.isValid() || type.isDefault() || type.comment().isEmpty())
        return QStringLiteral("Document");
    return type.comment();
}

size_t qHash(const FileItem &item, size_t seed) noexcept
{
    return qHashMulti(seed, item.id, item.name, item.isDirectory, item.isHidden, item.size,
                      item.modificationDate.value_or(-1), item.modificationDate.has_value(),
                      item.recentDate.value_or(-1), item.recentDate.has_value());
}
