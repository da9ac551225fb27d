/*
 * Loads an item's facts in stages: metadata on a worker, a short pause for images, then the
 * preview on a worker. After each wait load() compares the generation it took at its start with
 * the current one and stops if another load or reset() has raised it. Found previews go into a
 * cache common to all loaders, and a hit there skips both the pause and the decoding. Workers get
 * copies of what they need, and the members are written back on the GUI thread.
 */
#include "views/details/FileDetailsLoader.h"

#include "platform/ImageDecoding.h"
#include "platform/ThumbnailCache.h"

#include <QCache>
#include <QCoroFuture>
#include <QCoroTimer>
#include <QGuiApplication>
#include <QPointer>
#include <QScreen>
#include <QtConcurrent>

#include <atomic>

#include <fcntl.h>
#include <sys/stat.h>

namespace {

// Each image is inserted at the default cost of 1, so the limit counts images, not bytes; the
// least recently used go first. QCache has no locking, so workers must not touch it.
QCache<QString, QImage> &previewCache()
{
    static QCache<QString, QImage> cache(FileDetailsLoader::previewCacheLimit);
    return cache;
}

// Atomic because several workers may raise it while the GUI thread reads it.
std::atomic<int> readCount{0};

double screenScale()
{
    const QScreen *screen = QGuiApplication::primaryScreen();
    return screen ? screen->devicePixelRatio() : 2.0;
}

std::optional<qint64> creationDateOf(const QString &path)
{
    struct statx buffer {};
    // The call can succeed on a file system that records no creation time, so the mask must be
    // checked as well. A symbolic link gives its own date, not its target's.
    if (::statx(AT_FDCWD, NativePath::encode(path).constData(), AT_SYMLINK_NOFOLLOW, STATX_BTIME, &buffer) != 0
        || !(buffer.stx_mask & STATX_BTIME))
        return std::nullopt;
    // Seconds and nanoseconds become milliseconds: 5 s and 250,000,000 ns give 5250.
    return qint64(buffer.stx_btime.tv_sec) * 1000 + buffer.stx_btime.tv_nsec / 1'000'000;
}

struct Metadata
{
    std::optional<QSizeF> pixelSize;
    std::optional<qint64> creationDate;
};

// A decoded image, else a thumbnail other programs left for the file.
std::optional<QImage> makePreview(const FileItem &item, bool isImage, const std::optional<QSizeF> &pixelSize,
                                  double scale)
{
    // Counts attempts, including those that find nothing; a hit in the preview cache never gets
    // here.
    ++readCount;
    const int maxPixels = ImageDecoding::previewMaxPixelSize(pixelSize, scale);
    // An image that cannot be decoded falls through to the thumbnail lookup.
    if (isImage)
        if (std::optional<QImage> image = ImageDecoding::downsampledImage(item.id, maxPixels, scale))
            return image;
    if (!item.modificationDate)
        return std::nullopt;
    // The lookup takes whole seconds, so 5250 ms is passed as 5.
    std::optional<QImage> thumbnail = ThumbnailCache::thumbnail(item.id, *item.modificationDate / 1000, maxPixels);
    if (thumbnail)
        thumbnail->setDevicePixelRatio(scale);
    return thumbnail;
}

}

FileDetailsLoader::FileDetailsLoader(QObject *parent)
    : QObject(parent)
{
}

// Seventeen digits tell any two doubles apart, so two saves within one second get different keys.
// A changed file thus misses its old preview. Without a modification time the key ends in "|0".
QString FileDetailsLoader::cacheKey(const FileItem &item)
{
    const double seconds = item.modificationDate ? double(*item.modificationDate) / 1000.0 : 0.0;
    return item.id + QLatin1Char('|') + QString::number(seconds, 'g', 17);
}

void FileDetailsLoader::clearPreviewCache()
{
    previewCache().clear();
}

int FileDetailsLoader::previewReads()
{
    return readCount.load();
}

QCoro::Task<> FileDetailsLoader::load(FileItem item)
{
    QPointer<FileDetailsLoader> self(this);
    const quint64 generation = ++m_generation;
    // The pointer is tested first, since m_generation cannot be read once the loader is deleted.
    const auto superseded = [&] { return !self || m_generation != generation; };
    const bool isImage = item.isImage();
    const double scale = screenScale();
    const QString key = cacheKey(item);

    const QString path = item.id;
    // Captures copies and not the loader, which may be deleted while the worker still reads.
    QFuture<Metadata> reading = QtConcurrent::run([path, isImage] {
        Metadata metadata;
        metadata.creationDate = creationDateOf(path);
        if (isImage)
            metadata.pixelSize = ImageDecoding::pixelSize(path);
        return metadata;
    });
    const Metadata metadata = co_await reading;
    if (superseded())
        co_return;
    setCreationDate(metadata.creationDate);
    setPixelSize(metadata.pixelSize);

    // The cache owns this image and may drop it on a later insert, so it is copied at once and the
    // pointer is not kept across a wait.
    if (const QImage *cached = previewCache().object(key)) {
        setPreview(*cached);
        setGeneratingPreview(false);
        co_return;
    }
    if (isImage) {
        setGeneratingPreview(true);
        // A selection swept across many images decodes only the one it stops on.
        co_await QCoro::sleepFor(previewPause);
        if (superseded())
            co_return;
    } else {
        // Another kind's icon shows at once; a thumbnail found later replaces it.
        setPreview(QImage());
        setGeneratingPreview(false);
        if (item.opensAsFolder())
            co_return;
    }

    const std::optional<QSizeF> pixelSize = metadata.pixelSize;
    QFuture<std::optional<QImage>> making =
        QtConcurrent::run([item, isImage, pixelSize, scale] { return makePreview(item, isImage, pixelSize, scale); });
    const std::optional<QImage> image = co_await making;
    if (superseded())
        co_return;
    // The cache takes ownership of the new image. A failed attempt is not remembered, so the next
    // load of the item tries again.
    if (image)
        previewCache().insert(key, new QImage(*image));
    setPreview(image.value_or(QImage()));
    setGeneratingPreview(false);
}

void FileDetailsLoader::reset()
{
    // Running work is not cancelled; its load finds the raised number after its wait and writes
    // nothing.
    ++m_generation;
    setPreview(QImage());
    setPixelSize(std::nullopt);
    setCreationDate(std::nullopt);
    setGeneratingPreview(false);
}

void FileDetailsLoader::setPreview(const QImage &preview)
{
    // Compares the identity of the image data, not the pixels: a copy from the cache counts as the
    // same, while a fresh decoding of the same file counts as a change.
    if (preview.cacheKey() == m_preview.cacheKey() && preview.isNull() == m_preview.isNull())
        return;
    m_preview = preview;
    Q_EMIT previewChanged();
}

void FileDetailsLoader::setPixelSize(const std::optional<QSizeF> &size)
{
    if (size == m_pixelSize)
        return;
    m_pixelSize = size;
    Q_EMIT pixelSizeChanged();
}

void FileDetailsLoader::setCreationDate(const std::optional<qint64> &date)
{
    if (date == m_creationDate)
        return;
    m_creationDate = date;
    Q_EMIT creationDateChanged();
}

void FileDetailsLoader::setGeneratingPreview(bool generating)
{
    if (generating == m_isGeneratingPreview)
        return;
    m_isGeneratingPreview = generating;
    Q_EMIT isGeneratingPreviewChanged();
}
