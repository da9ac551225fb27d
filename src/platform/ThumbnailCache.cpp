/*
 * Looks up ready-made thumbnails by a hash of the file's URI and checks each against the file's
 * modification time. thumbnail() puts the size folders in order of preference, has entryPath()
 * name the candidate in each, and lets pngText() read the recorded time before any picture is
 * decoded. A candidate that is missing, outdated or undecodable only moves the search on to the
 * next folder.
 */
#include "platform/ThumbnailCache.h"

#include "platform/ImageDecoding.h"
#include "platform/NativePath.h"

#include <QCryptographicHash>
#include <QFile>
#include <QImageReader>
#include <QStandardPaths>
#include <QUrl>

#include <vector>

namespace ThumbnailCache {

QString rootPath()
{
    return QStandardPaths::writableLocation(QStandardPaths::GenericCacheLocation) + QStringLiteral("/thumbnails");
}

QString entryPath(const QString &filePath, const char *sizeFolder)
{
    // The hash covers the encoded form, so a space counts as "%20"; another spelling of the same
    // URI would name another entry.
    const QByteArray uri = NativePath::fileUrl(filePath).toEncoded();
    const QByteArray hash = QCryptographicHash::hash(uri, QCryptographicHash::Md5).toHex();
    return rootPath() + QLatin1Char('/') + QLatin1String(sizeFolder) + QLatin1Char('/') + QString::fromLatin1(hash)
           + QStringLiteral(".png");
}

std::optional<QString> pngText(const QString &pngPath, const QByteArray &key)
{
    QFile file(pngPath);
    if (!file.open(QIODevice::ReadOnly) || file.read(8) != QByteArray::fromHex("89504e470d0a1a0a"))
        return std::nullopt;
    // Text chunks come before the image data; a thumbnail's are a few dozen bytes.
    constexpr quint32 largestTextChunk = 64 * 1024;
    while (true) {
        // Each chunk is a 4-byte length, a 4-byte type, the data and a 4-byte checksum. A short
        // read here is the end of the file.
        const QByteArray header = file.read(8);
        if (header.size() != 8)
            return std::nullopt;
        // Big-endian: the bytes 0, 0, 1, 2 give 258. The quint8 step keeps bytes above 127 from
        // turning negative where char is signed.
        const quint32 length = (quint32(quint8(header[0])) << 24) | (quint32(quint8(header[1])) << 16)
                               | (quint32(quint8(header[2])) << 8) | quint32(quint8(header[3]));
        const QByteArray type = header.mid(4, 4);
        if (type == "IDAT" || type == "IEND")
            return std::nullopt;
        if ((type == "tEXt" || type == "iTXt") && length <= largestTextChunk) {
            const QByteArray data = file.read(length);
            if (data.size() != qsizetype(length))
                return std::nullopt;
            const qsizetype end = data.indexOf('\0');
            if (end >= 0 && data.left(end) == key) {
                if (type == "tEXt")
                    return QString::fromLatin1(data.mid(end + 1));
                // iTXt: compression flag and method, then language and translated key, each ended by a zero.
                if (data.size() > end + 2 && data.at(end + 1) == 0) {
                    // With the key "Thumb::MTime", end is 12, the flag is at 13, the method at 14,
                    // and the language starts at 15.
                    const qsizetype language = data.indexOf('\0', end + 3);
                    const qsizetype translated = language < 0 ? -1 : data.indexOf('\0', language + 1);
                    if (translated >= 0)
                        return QString::fromUtf8(data.mid(translated + 1));
                }
            }
            // The data is already read, so only the checksum is left to skip.
            if (!file.seek(file.pos() + 4))
                return std::nullopt;
            continue;
        }
        // Widened before adding, since a length near the 32-bit limit would wrap around.
        if (!file.seek(file.pos() + qint64(length) + 4))
            return std::nullopt;
    }
}

std::optional<QImage> thumbnail(const QString &filePath, qint64 modifiedSeconds, int pixels)
{
    ImageDecoding::ensureAllocationLimit();
    std::vector<const char *> order;
    // Stays at the folder count when pixels exceeds every size; the search then runs from the
    // largest folder down.
    int firstLarge = int(std::size(sizeFolders));
    for (int i = 0; i < int(std::size(sizeFolders)); ++i)
        if (sizeFolders[i].pixels >= pixels) {
            firstLarge = i;
            break;
        }
    for (int i = firstLarge; i < int(std::size(sizeFolders)); ++i)
        order.push_back(sizeFolders[i].name);
    // For 300 pixels firstLarge is 2, and the order is x-large, xx-large, large, normal.
    for (int i = firstLarge - 1; i >= 0; --i)
        order.push_back(sizeFolders[i].name);

    const QString wantedTime = QString::number(modifiedSeconds);
    for (const char *folder : order) {
        const QString entry = entryPath(filePath, folder);
        // The cache may hold an entry of an earlier version of the file.
        const std::optional<QString> time = pngText(entry, "Thumb::MTime");
        if (!time || time->trimmed() != wantedTime)
            continue;
        QImageReader reader(entry, "png");
        QImage image = reader.read();
        if (!image.isNull())
            return image;
    }
    return std::nullopt;
}

}
