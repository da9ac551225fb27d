#pragma once

#include <QImage>
#include <QString>

#include <optional>

// Thumbnails other programs already made, from the freedesktop thumbnail
// cache ($XDG_CACHE_HOME/thumbnails). An entry counts only when the
// modification time it records is the file's own, so a changed file never
// shows its old picture. Blocking; callers run it off the GUI thread.
namespace ThumbnailCache {

// The folders of the cache with the longest side each holds, smallest first.
struct SizeFolder
{
    const char *name;
    int pixels;
};
inline constexpr SizeFolder sizeFolders[] = {{"normal", 128}, {"large", 256}, {"x-large", 512}, {"xx-large", 1024}};

QString rootPath();
// The file an entry of this file would have in one size folder: the MD5 of
// the file's URI, in hex, with ".png".
QString entryPath(const QString &filePath, const char *sizeFolder);

// A text entry of a PNG file (tEXt, or iTXt without compression) by its
// exact key; QImageReader cannot read keys such as "Thumb::MTime".
std::optional<QString> pngText(const QString &pngPath, const QByteArray &key);

// The best entry for a preview `pixels` wide on its longer side: the
// smallest folder that is large enough, then the larger ones, then the
// smaller ones. Nothing when no entry matches the file's modification time
// (whole seconds since the Unix epoch).
std::optional<QImage> thumbnail(const QString &filePath, qint64 modifiedSeconds, int pixels);

}
