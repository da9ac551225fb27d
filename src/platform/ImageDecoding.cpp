/*
 * Reads image sizes and decodes images, whole or reduced, and works out the sizes that previews
 * and thumbnails ask for. Files are opened through one small wrapper that ties a descriptor to a
 * QImageReader; when opening fails, the reader has no device and the caller simply gets no result.
 * Both decoding functions set the process-wide allocation limit before they read. The size
 * calculations touch no file.
 */
#include "platform/ImageDecoding.h"

#include "platform/NativePath.h"

#include <QFile>
#include <QFileInfo>
#include <QImageReader>

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <mutex>

namespace ImageDecoding {

namespace {

constexpr double boxWidth = 428;
constexpr double boxHeight = 180;
constexpr double thumbnailSide = 240;

// Paths are opened by their exact bytes (a name need not be UTF-8); the
// extension is only a hint, the content decides.
class NativeImageReader
{
public:
    explicit NativeImageReader(const QString &path)
    {
        const int fd = ::open(NativePath::encode(path).constData(), O_RDONLY | O_CLOEXEC);
        if (fd < 0)
            return; // a reader without a device reads nothing
        // QFile takes over the descriptor only when this succeeds, so on failure it must be closed
        // here.
        if (!m_file.open(fd, QIODevice::ReadOnly, QFileDevice::AutoCloseHandle)) {
            ::close(fd);
            return;
        }
        m_reader.setDevice(&m_file);
        m_reader.setFormat(QFileInfo(path).suffix().toLower().toLatin1());
    }
    QImageReader &operator*() { return m_reader; }
    QImageReader *operator->() { return &m_reader; }

private:
    // Declared before the reader so that it is destroyed after it; the reader holds a bare pointer
    // to this file.
    QFile m_file;
    QImageReader m_reader;
};

bool turnsQuarter(QImageIOHandler::Transformations transformation)
{
    // Qt builds its transformations from mirror, flip and a 90 degree bit, and a turn by 270 has
    // all three set. Testing the one bit therefore covers all four cases in which width and height
    // swap.
    return transformation.testFlag(QImageIOHandler::TransformationRotate90);
}

}

void ensureAllocationLimit()
{
    // The limit is a static setting of QImageReader, shared by the whole process. A lower positive
    // limit already in place is kept.
    static std::once_flag once;
    std::call_once(once, [] {
        // A process that switched the limit off (0) would decode any claimed size.
        if (QImageReader::allocationLimit() <= 0 || QImageReader::allocationLimit() > allocationLimitMegabytes)
            QImageReader::setAllocationLimit(allocationLimitMegabytes);
    });
}

std::optional<QSizeF> pixelSize(const QString &path)
{
    NativeImageReader reader(path);
    const QSize size = reader->size();
    if (!size.isValid() || size.isEmpty())
        return std::nullopt;
    if (turnsQuarter(reader->transformation()))
        return QSizeF(size.height(), size.width());
    return QSizeF(size);
}

int previewMaxPixelSize(const std::optional<QSizeF> &size, double scale)
{
    // At scale 2, a 4032 × 3024 image could be 428 long by the box's width but only 180 · 4032 /
    // 3024 = 240 by its height; the smaller wins and gives 480. Small images aren't capped here,
    // downsampledSize does that.
    if (size && size->width() > 0 && size->height() > 0) {
        const double w = size->width();
        const double h = size->height();
        const double longer = std::max(w, h);
        // Multiplying before dividing keeps exact fits exact (4032 × 3024 fits to 240, not 240.0000001).
        const double fitted = std::min(boxWidth * longer / w, boxHeight * longer / h);
        // The tiny subtraction keeps a rounding error just above a whole number from adding a
        // pixel.
        return int(std::ceil(scale * fitted - 1e-9));
    }
    return int(std::ceil(scale * boxWidth - 1e-9));
}

QSize downsampledSize(const QSize &source, int maxPixelSize)
{
    if (source.isEmpty() || maxPixelSize <= 0)
        return {};
    const int longer = std::max(source.width(), source.height());
    if (longer <= maxPixelSize)
        return source;
    const double factor = double(maxPixelSize) / longer;
    // A very narrow side would round to 0 and make the size empty: 10000 × 3 reduced to 240 gives
    // 0.07, raised to 1.
    return QSize(std::max(1, int(std::lround(source.width() * factor))),
                 std::max(1, int(std::lround(source.height() * factor))));
}

std::optional<QImage> downsampledImage(const QString &path, int maxPixelSize, double scale)
{
    ensureAllocationLimit();
    NativeImageReader opened(path);
    QImageReader &reader = *opened;
    reader.setAutoTransform(true);
    // This is the size before orientation is applied, as setScaledSize expects. Only the longer
    // side is limited, so a later quarter turn doesn't break the limit.
    const QSize stored = reader.size();
    if (!stored.isEmpty()) {
        const QSize target = downsampledSize(stored, maxPixelSize);
        if (target.isEmpty())
            return std::nullopt;
        if (target != stored)
            reader.setScaledSize(target);
    }
    QImage image = reader.read();
    if (image.isNull())
        return std::nullopt;
    // A format that reports no size up front is decoded whole; it is still never shown larger.
    if (stored.isEmpty()) {
        const QSize target = downsampledSize(image.size(), maxPixelSize);
        if (target != image.size())
            image = image.scaled(target, Qt::IgnoreAspectRatio, Qt::SmoothTransformation);
    }
    // Changes no pixels, only the size they are drawn at: 480 pixels at scale 2 cover 240 points.
    image.setDevicePixelRatio(scale > 0 ? scale : 1.0);
    return image;
}

std::optional<QImage> fullImage(const QString &path)
{
    ensureAllocationLimit();
    NativeImageReader opened(path);
    QImageReader &reader = *opened;
    reader.setAutoTransform(true);
    QImage image = reader.read();
    if (image.isNull())
        return std::nullopt;
    return image;
}

QSize thumbnailPointSize(const std::optional<QSizeF> &pixelSize)
{
    if (!pixelSize || pixelSize->width() <= 0 || pixelSize->height() <= 0)
        return QSize(int(thumbnailSide), int(thumbnailSide));
    // The longer side is fixed and the other follows: 4032 × 3024 gives 240 × 180, and the same
    // image upright 180 × 240.
    const double aspect = pixelSize->width() / pixelSize->height();
    if (aspect >= 1)
        return QSize(int(thumbnailSide), int(std::round(thumbnailSide / aspect)));
    return QSize(int(std::round(aspect * thumbnailSide)), int(thumbnailSide));
}

}
