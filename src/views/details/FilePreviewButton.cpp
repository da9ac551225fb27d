/*
 * Draws the loader's preview, or the item's icon when there is none, and opens the item on a
 * click. The loader's signals and setItem both lead to follow, which compares the loader's image
 * with the one last seen, starts the fade and shows or hides the spinners. Painting reads only
 * what follow left in the two images, the fade's current value and look.
 */
#include "views/details/FilePreviewButton.h"

#include "platform/DesktopLaunch.h"
#include "views/details/FileDetailsLoader.h"
#include "views/widgets/FileIconCache.h"
#include "views/widgets/HoverableStyle.h"
#include "views/widgets/SpinnerView.h"

#include <QPainter>
#include <QVariantAnimation>

#include <utility>

FilePreviewButton::FilePreviewButton(FileDetailsLoader *loader, QWidget *parent)
    : QAbstractButton(parent)
    , m_loader(loader)
    , m_centreSpinner(new SpinnerView(32, this))
    , m_cornerSpinner(new SpinnerView(16, this))
    , m_fade(new QVariantAnimation(this))
{
    m_fade->setStartValue(0.0);
    m_fade->setEndValue(1.0);
    m_fade->setDuration(fadeMs);
    m_fade->setEasingCurve(QEasingCurve::InOutQuad);
    connect(m_fade, &QVariantAnimation::valueChanged, this, qOverload<>(&QWidget::update));
    // Runs when a fade reaches its end, not when stop() cuts it short; the replaced image is
    // released here.
    connect(m_fade, &QVariantAnimation::finished, this, [this] {
        m_leaving = QImage();
        update();
    });
    setObjectName(QStringLiteral("previewButton"));
    setFixedHeight(areaHeight);
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    setCursor(Qt::PointingHandCursor);
    setFocusPolicy(Qt::NoFocus);
    m_centreSpinner->setObjectName(QStringLiteral("previewProgress"));
    m_cornerSpinner->setObjectName(QStringLiteral("previewCornerProgress"));
    // Opening the file is all a click does; what it opens with is the desktop's choice.
    connect(this, &QAbstractButton::clicked, this, [this] {
        // Until setItem has supplied an item with an id, a click does nothing.
        if (!m_item.id.isEmpty())
            DesktopLaunch::open(m_item.path(), QStringLiteral("Couldn't Open File"), window());
    });
    connect(loader, &FileDetailsLoader::previewChanged, this, &FilePreviewButton::follow);
    connect(loader, &FileDetailsLoader::isGeneratingPreviewChanged, this, &FilePreviewButton::follow);
    // Picks up a preview or a running generation the loader already had before the signals were
    // connected.
    follow();
}

void FilePreviewButton::setItem(const FileItem &item)
{
    m_item = item;
    const QString text = QStringLiteral("Open ") + item.displayName();
    setToolTip(text);
    setAccessibleName(text);
    follow();
}

FilePreviewButton::Look FilePreviewButton::look() const
{
    const bool hasPreview = m_loader && !m_loader->preview().isNull();
    const bool busy = m_loader && m_loader->isGeneratingPreview();
    if (hasPreview)
        return busy ? Look::previewWithProgress : Look::preview;
    return busy ? Look::progress : Look::icon;
}

void FilePreviewButton::follow()
{
    const QImage preview = m_loader ? m_loader->preview() : QImage();
    // The cache key identifies the image data without comparing pixels, and null images share the
    // key 0. A signal that brings no new image therefore does not restart the fade.
    if (preview.cacheKey() != m_shown.cacheKey()) {
        // A new preview (or none) takes the place of the one shown.
        m_fade->stop();
        // A change in the middle of a fade drops the older leaving image at once; the one that was
        // fading in becomes the leaving one.
        m_leaving = std::exchange(m_shown, preview);
        if (!m_leaving.isNull() || !m_shown.isNull()) {
            if (HoverableStyle::reduceMotion())
                m_leaving = QImage();
            else
                m_fade->start();
        }
    }
    // Done on each call, since generation can start or end while the image stays the same.
    const Look current = look();
    m_centreSpinner->setVisible(current == Look::progress);
    m_cornerSpinner->setVisible(current == Look::previewWithProgress);
    update();
}

void FilePreviewButton::resizeEvent(QResizeEvent *event)
{
    QAbstractButton::resizeEvent(event);
    const QSize centre = m_centreSpinner->sizeHint();
    m_centreSpinner->setGeometry(QRect(QPoint((width() - centre.width()) / 2, (height() - centre.height()) / 2), centre));
    // In an area 240 wide and 180 high, a 16 by 16 size hint puts the corner spinner at x 216, y
    // 156.
    const QSize corner = m_cornerSpinner->sizeHint();
    m_cornerSpinner->setGeometry(QRect(QPoint(width() - cornerInset - corner.width(), height() - cornerInset - corner.height()),
                                       corner));
}

double FilePreviewButton::fadedIn() const
{
    return m_fade->state() == QAbstractAnimation::Running ? m_fade->currentValue().toDouble() : 1.0;
}

void FilePreviewButton::drawPreview(QPainter &painter, const QImage &image, double opacity)
{
    // An 800 by 400 image at pixel ratio 2 is 400 by 200 logically; in a 240 by 180 area it is
    // fitted to 240 by 120 and drawn 30 from the top. Images smaller than the area are enlarged
    // the same way.
    const QSizeF logical = QSizeF(image.size()) / image.devicePixelRatio();
    const QSizeF fitted = logical.scaled(QSizeF(size()), Qt::KeepAspectRatio);
    const QRectF target(QPointF((width() - fitted.width()) / 2, (height() - fitted.height()) / 2), fitted);
    painter.setOpacity(opacity);
    painter.drawImage(target, image);
    // Restored so that whatever is drawn next with this painter is opaque.
    painter.setOpacity(1.0);
}

void FilePreviewButton::paintEvent(QPaintEvent *)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::SmoothPixmapTransform);
    const double faded = fadedIn();
    if (!m_shown.isNull()) {
        // The new preview fades in over the old one, which stays as it was beneath.
        if (!m_leaving.isNull())
            drawPreview(painter, m_leaving, 1.0);
        drawPreview(painter, m_shown, faded);
        return;
    }
    // While a first preview is being generated the icon is left out, because the centre spinner
    // takes its place. With the fade at 0.25, a preview that went is still drawn over this at
    // 0.75.
    if (look() == Look::icon && !m_item.id.isEmpty()) {
        const QIcon icon = FileIconCache::iconForItem(m_item, iconSize);
        const QRect target((width() - iconSize) / 2, (height() - iconSize) / 2, iconSize, iconSize);
        icon.paint(&painter, target);
    }
    // A preview that went fades out over what replaced it.
    if (!m_leaving.isNull())
        drawPreview(painter, m_leaving, 1.0 - faded);
}
