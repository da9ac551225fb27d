#pragma once

#include "models/ImageViewerRequest.h"

#include <QCoroTask>
#include <QImage>
#include <QObject>
#include <QUrl>

#include <memory>
#include <optional>

class RemoteImageSource;

// The state of one image viewer window: the images, the one shown, its
// decoded picture and whether it failed. Remote images come through the
// registered source the request names; local ones are decoded where they
// are. Only the load of the position shown now may publish: one started for
// a position that was left since writes nothing. GUI thread only.
class ImageViewerModel : public QObject
{
    Q_OBJECT
public:
    // Decoding without a screen to measure: a 2560-point side at scale 2.
    static constexpr int fallbackScreenSide = 2560;
    static constexpr double fallbackScale = 2.0;

    explicit ImageViewerModel(const ImageViewerRequest &request, QObject *parent = nullptr);
    ~ImageViewerModel() override;

    const QList<QUrl> &urls() const { return m_urls; }
    int index() const { return m_index; }
    std::optional<QUrl> currentURL() const;
    const QImage &image() const { return m_image; } // null while loading or after a failure
    bool loadFailed() const { return m_loadFailed; }
    const std::shared_ptr<RemoteImageSource> &remoteSource() const { return m_remoteSource; }

    bool canShowPrevious() const { return m_index > 0; }
    bool canShowNext() const { return m_index < m_urls.size() - 1; }
    void showPrevious();
    void showNext();

    // Loads the image at the current position and publishes it, unless the
    // position changed or the viewer closed meanwhile.
    QCoro::Task<> loadCurrentImage();
    // The longest side a decode needs on the main screen, in pixels.
    static int maximumPixelSize();

    // Closes the remote source, once; later loads publish nothing.
    void close();

Q_SIGNALS:
    void indexChanged(int index);
    void imageChanged();
    void loadFailedChanged(bool failed);

private:
    void setIndex(int index);
    void setImage(const QImage &image);
    void setLoadFailed(bool failed);

    QList<QUrl> m_urls;
    int m_index = 0;
    QImage m_image;
    bool m_loadFailed = false;
    std::shared_ptr<RemoteImageSource> m_remoteSource;
    bool m_showsLocalFiles;
    quint64 m_loadGeneration = 0;
    bool m_closed = false;
};
