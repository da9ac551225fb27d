/*
 * Steps through a list of URLs and turns the current one into a decoded picture. A step only
 * changes the index and emits; whoever listens must then call loadCurrentImage(), which fetches a
 * remote file where needed, decodes on a worker thread and publishes through the setters. Every
 * load and the first close() raise m_loadGeneration, so a load that finds another number after a
 * wait drops its result.
 */
#include "views/viewer/ImageViewerModel.h"

#include "platform/ImageDecoding.h"
#include "platform/NativePath.h"
#include "platform/RecentlyUsedList.h"
#include "services/remote/RemoteImageSource.h"

#include <QCoroFuture>
#include <QGuiApplication>
#include <QPointer>
#include <QScreen>
#include <QtConcurrent>

ImageViewerModel::ImageViewerModel(const ImageViewerRequest &request, QObject *parent)
    : QObject(parent)
    , m_urls(request.urls)
    , m_index(request.shownIndex())
    , m_remoteSource(RemoteImageSource::lookup(request.remoteSourceID))
    , m_showsLocalFiles(!request.remoteSourceID)
{
}

ImageViewerModel::~ImageViewerModel()
{
    close();
}

std::optional<QUrl> ImageViewerModel::currentURL() const
{
    // Covers an empty list as well as an index outside it.
    if (m_index < 0 || m_index >= m_urls.size())
        return std::nullopt;
    return m_urls.at(m_index);
}

void ImageViewerModel::showPrevious()
{
    if (canShowPrevious())
        setIndex(m_index - 1);
}

void ImageViewerModel::showNext()
{
    if (canShowNext())
        setIndex(m_index + 1);
}

int ImageViewerModel::maximumPixelSize()
{
    const QScreen *screen = QGuiApplication::primaryScreen();
    if (!screen)
        return int(fallbackScreenSide * fallbackScale);
    // The geometry is in device-independent pixels: a 1920 by 1080 screen at ratio 2 gives 3840.
    const QRect frame = screen->geometry();
    return int(std::max(frame.width(), frame.height()) * screen->devicePixelRatio());
}

QCoro::Task<> ImageViewerModel::loadCurrentImage()
{
    // The model may be deleted during a co_await. The guard is tested first in superseded(), so no
    // member is read once it is gone, and the test must follow each wait.
    QPointer<ImageViewerModel> self(this);
    const quint64 generation = ++m_loadGeneration;
    const auto superseded = [&] { return !self || m_closed || m_loadGeneration != generation; };
    std::optional<QUrl> url = currentURL();
    if (!url || m_closed)
        co_return;

    if (m_remoteSource) {
        // An image not fetched yet shows the spinner; a fetched one keeps the
        // picture on screen until the next is decoded.
        if (!m_remoteSource->hasFetched(m_index)) {
            setImage(QImage());
            setLoadFailed(false);
        }
        // This copy keeps the source alive through the fetch even if the model goes meanwhile.
        std::shared_ptr<RemoteImageSource> source = m_remoteSource;
        QCoro::Task<std::optional<QUrl>> fetching = source->fileForIndex(m_index);
        url = co_await std::move(fetching);
        if (superseded())
            co_return;
        if (!url) {
            setImage(QImage());
            setLoadFailed(true);
            co_return;
        }
    }

    const QString path = NativePath::pathFromUrl(*url);
    const int maxPixels = maximumPixelSize();
    const QScreen *screen = QGuiApplication::primaryScreen();
    const double scale = screen ? screen->devicePixelRatio() : fallbackScale;
    // The worker gets copies only, never the model, and the screen is measured beforehand on the
    // GUI thread.
    QFuture<std::optional<QImage>> decoding = QtConcurrent::run([path, maxPixels, scale] {
        if (std::optional<QImage> image = ImageDecoding::downsampledImage(path, maxPixels, scale))
            return image;
        return ImageDecoding::fullImage(path);
    });
    const std::optional<QImage> image = co_await decoding;
    if (superseded())
        co_return;
    // The picture goes first: a listener that puts a picture before the failure flag then never
    // shows an old failure over it.
    setImage(image.value_or(QImage()));
    setLoadFailed(!image.has_value());
    // A local image the user looked at joins the desktop's recently-used list, as
    // one opened by any other program would; a remote image's local copy is only a cache.
    if (image && m_showsLocalFiles)
        RecentlyUsedList::noteFileOpened(path);
}

void ImageViewerModel::close()
{
    if (m_closed)
        return;
    m_closed = true;
    ++m_loadGeneration;
    if (m_remoteSource)
        m_remoteSource->close();
}

void ImageViewerModel::setIndex(int index)
{
    // The range is not checked here; showPrevious() and showNext() do that before calling.
    if (index == m_index)
        return;
    m_index = index;
    Q_EMIT indexChanged(index);
}

void ImageViewerModel::setImage(const QImage &image)
{
    if (image.isNull() && m_image.isNull())
        return;
    // Equal cache keys mean the same shared pixel data; an equal picture decoded anew still counts
    // as a change.
    if (!image.isNull() && image.cacheKey() == m_image.cacheKey())
        return;
    m_image = image;
    Q_EMIT imageChanged();
}

void ImageViewerModel::setLoadFailed(bool failed)
{
    if (failed == m_loadFailed)
        return;
    m_loadFailed = failed;
    Q_EMIT loadFailedChanged(failed);
}
