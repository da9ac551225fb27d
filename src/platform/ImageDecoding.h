#pragma once

#include <QImage>
#include <QSize>
#include <QSizeF>
#include <QString>

#include <optional>

// Reading images for previews and the image viewer through QImageReader.
// Every function is blocking and safe on any thread; callers run them off the
// GUI thread. Decoding never enlarges an image, applies its stored
// orientation, and stays under the reader's allocation limit, so a huge or
// hostile file gives no image instead of exhausting memory.
namespace ImageDecoding {

// The allocation limit (megabytes) every decode here keeps; set once per process.
inline constexpr int allocationLimitMegabytes = 256;
void ensureAllocationLimit();

// Width and height in pixels with the stored orientation applied (a quarter
// turn swaps them); nothing when the header cannot be read.
std::optional<QSizeF> pixelSize(const QString &path);

// The longer side, in device pixels, of an image of this size fitted into a
// box 428 wide and 180 high at the given scale; for an unknown size the box's
// width at that scale.
int previewMaxPixelSize(const std::optional<QSizeF> &size, double scale);

// The size an image of `source` pixels is decoded at so that its longer side
// is at most maxPixelSize, and never larger than the source itself.
QSize downsampledSize(const QSize &source, int maxPixelSize);

// The image decoded at downsampledSize, orientation applied, with the device
// pixel ratio `scale`; nothing when it cannot be decoded.
std::optional<QImage> downsampledImage(const QString &path, int maxPixelSize, double scale);

// The whole image at its own size, for a file the downsampling path cannot
// read; the allocation limit still holds.
std::optional<QImage> fullImage(const QString &path);

// The point size asked of a thumbnailer for a preview: 240 on the longer
// side, the other side following the aspect ratio (rounded half away from
// zero); 240 × 240 for an unknown size.
QSize thumbnailPointSize(const std::optional<QSizeF> &pixelSize);

}
