#pragma once

#include <QBuffer>
#include <QColor>
#include <QFile>
#include <QImage>
#include <QList>
#include <QString>

#include <utility>

// Image files written by the tests themselves, so no fixture carries
// metadata that a checkout might lose.
namespace TestImages {

// A picture w × h whose left half is red and right half blue, saved in the
// format the path's extension names.
inline bool writeImage(const QString &path, int w, int h)
{
    QImage image(w, h, QImage::Format_RGB32);
    image.fill(Qt::blue);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w / 2; ++x)
            image.setPixelColor(x, y, Qt::red);
    return image.save(path);
}

// A JPEG w × h as stored, with an EXIF block giving its orientation
// (6: to be turned a quarter to the right when shown).
inline bool writeJpegWithOrientation(const QString &path, int w, int h, quint16 orientation)
{
    QImage image(w, h, QImage::Format_RGB32);
    image.fill(Qt::darkGreen);
    QByteArray jpeg;
    QBuffer buffer(&jpeg);
    buffer.open(QIODevice::WriteOnly);
    if (!image.save(&buffer, "JPG", 95))
        return false;
    // APP1 "Exif": a big-endian TIFF header and one IFD with the Orientation tag (0x0112, SHORT).
    QByteArray tiff = QByteArray::fromHex("4d4d002a00000008"
                                          "0001"
                                          "011200030000000100000000"
                                          "00000000");
    tiff[8 + 2 + 8] = char(orientation >> 8);
    tiff[8 + 2 + 9] = char(orientation & 0xff);
    const QByteArray payload = QByteArray("Exif\0\0", 6) + tiff;
    const int length = int(payload.size()) + 2;
    QByteArray segment = QByteArray::fromHex("ffe1");
    segment.append(char(length >> 8)).append(char(length & 0xff)).append(payload);
    jpeg.insert(2, segment); // right after the start-of-image marker
    QFile file(path);
    return file.open(QIODevice::WriteOnly) && file.write(jpeg) == jpeg.size();
}

// Saves the picture as PNG with text entries (tEXt chunks) right after its
// header, the way thumbnailers record "Thumb::URI" and "Thumb::MTime".
inline bool writePngWithText(const QString &path, const QImage &image,
                             const QList<std::pair<QByteArray, QByteArray>> &texts)
{
    QByteArray png;
    QBuffer buffer(&png);
    buffer.open(QIODevice::WriteOnly);
    if (!image.save(&buffer, "PNG"))
        return false;
    const auto crc32 = [](const QByteArray &bytes) {
        quint32 crc = 0xffffffffu;
        for (const char byte : bytes) {
            crc ^= quint8(byte);
            for (int bit = 0; bit < 8; ++bit)
                crc = (crc >> 1) ^ (0xedb88320u & (0u - (crc & 1u)));
        }
        return crc ^ 0xffffffffu;
    };
    const auto bigEndian = [](quint32 value) {
        QByteArray bytes;
        bytes.append(char(value >> 24)).append(char(value >> 16)).append(char(value >> 8)).append(char(value));
        return bytes;
    };
    QByteArray chunks;
    for (const auto &[key, value] : texts) {
        const QByteArray body = "tEXt" + key + '\0' + value;
        chunks += bigEndian(quint32(body.size() - 4)) + body + bigEndian(crc32(body));
    }
    png.insert(8 + 25, chunks); // after the signature and the 25-byte IHDR chunk
    QFile file(path);
    return file.open(QIODevice::WriteOnly) && file.write(png) == png.size();
}

}
