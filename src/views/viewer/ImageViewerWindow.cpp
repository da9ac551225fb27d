/*
 * Shows one picture of a list on black, with step buttons and a counter in a bar below. Keys and
 * buttons only ask the model to step; its index signal refreshes title, buttons and counter and
 * then starts a load, while its image and failure signals choose between spinner, failure notice
 * and picture. The first load normally waits for the first show event. The model is a child of the
 * window and is closed both on a close event and on destruction, which is harmless because only
 * the first call acts.
 */
#include "views/viewer/ImageViewerWindow.h"

#include "platform/DetachedTask.h"
#include "views/viewer/ImageViewerModel.h"
#include "views/widgets/AppPalette.h"
#include "views/widgets/ContentUnavailableView.h"
#include "views/widgets/SecondaryLabel.h"
#include "views/widgets/SpinnerView.h"
#include "views/widgets/ToolbarButton.h"

#include <QCloseEvent>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QPainter>
#include <QPointer>
#include <QVBoxLayout>

namespace {

// The black area the image is fitted into; a double click anywhere on it,
// margins included, zooms the window.
class ImageArea : public QWidget
{
public:
    ImageArea(ImageViewerModel *model, ImageViewerWindow *window)
        : QWidget(window)
        , m_model(model)
        , m_window(window)
    {
        setObjectName(QStringLiteral("imageArea"));
        // Qt no longer clears the background with this set, so paintEvent() must fill the whole
        // rectangle, even without an image.
        setAttribute(Qt::WA_OpaquePaintEvent);
    }

protected:
    void paintEvent(QPaintEvent *) override
    {
        QPainter painter(this);
        painter.fillRect(rect(), Qt::black);
        const QImage &image = m_model->image();
        if (image.isNull())
            return;
        painter.setRenderHint(QPainter::SmoothPixmapTransform);
        // The smaller of the two ratios wins, and small images are enlarged too: 3000 by 2000 in a
        // 900 by 700 area becomes 900 by 600, with 50 pixels of black above and below.
        const QSizeF fitted = QSizeF(image.size()).scaled(QSizeF(size()), Qt::KeepAspectRatio);
        painter.drawImage(QRectF(QPointF((width() - fitted.width()) / 2, (height() - fitted.height()) / 2), fitted), image);
    }
    void mouseDoubleClickEvent(QMouseEvent *) override { m_window->toggleZoom(); }

private:
    // Neither pointer is owned here; the window is this widget's parent and owns the model as
    // well.
    ImageViewerModel *m_model;
    ImageViewerWindow *m_window;
};

// The bar under the image, on the theme's bar colour.
class Footer : public QWidget
{
public:
    using QWidget::QWidget;

protected:
    void paintEvent(QPaintEvent *) override
    {
        QPainter painter(this);
        const AppPalette &colors = AppPalette::current();
        painter.fillRect(rect(), colors.headerBackground);
        painter.setPen(colors.separator);
        painter.drawLine(0, 0, width(), 0);
    }
};

}

ImageViewerWindow::ImageViewerWindow(const ImageViewerRequest &request, QWidget *parent)
    : QWidget(parent)
    , m_model(new ImageViewerModel(request, this))
{
    setObjectName(QStringLiteral("imageViewer"));
    setMinimumSize(280, 200 + 40);
    setFocusPolicy(Qt::StrongFocus);
    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);

    m_area = new ImageArea(m_model, this);
    auto *areaLayout = new QGridLayout(m_area);
    m_spinner = new SpinnerView(24, m_area);
    m_spinner->setObjectName(QStringLiteral("imageProgress"));
    m_failure = new ContentUnavailableView(QStringLiteral("Can't Display Image"), QStringLiteral("photo.badge.exclamationmark"),
                                           QString(), m_area);
    m_failure->setObjectName(QStringLiteral("imageFailure"));
    m_failure->setOnDarkBackground(true);
    // Spinner and failure notice share one cell, since followImage() shows at most one of them.
    areaLayout->addWidget(m_spinner, 0, 0, Qt::AlignCenter);
    areaLayout->addWidget(m_failure, 0, 0, Qt::AlignCenter);
    layout->addWidget(m_area, 1);

    auto *footer = new Footer(this);
    footer->setObjectName(QStringLiteral("imageViewerFooter"));
    auto *row = new QHBoxLayout(footer);
    row->setContentsMargins(12, 6, 12, 6);
    row->setSpacing(12);
    row->addStretch(1);
    auto *buttons = new QHBoxLayout;
    buttons->setSpacing(8);
    m_previous = new ToolbarIconButton(QStringLiteral("Previous Image"), QStringLiteral("chevron.left"), false,
                                       [this] { m_model->showPrevious(); }, footer);
    m_next = new ToolbarIconButton(QStringLiteral("Next Image"), QStringLiteral("chevron.right"), false,
                                   [this] { m_model->showNext(); }, footer);
    // A click must not move the focus to a button, so that the arrow keys and Escape keep reaching
    // the window.
    for (ToolbarIconButton *button : {m_previous, m_next})
        button->setFocusPolicy(Qt::NoFocus);
    buttons->addWidget(m_previous);
    buttons->addWidget(m_next);
    row->addLayout(buttons);
    m_counter = new SecondaryLabel(QString(), footer);
    m_counter->setObjectName(QStringLiteral("imageCounter"));
    m_counter->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
    // Ignoring the text's width gives the counter the same share as the stretch on the left, so
    // the buttons stay centred however long the count grows.
    m_counter->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
    row->addWidget(m_counter, 1);
    layout->addWidget(footer);

    // Title, buttons and counter change at once, without waiting for the load.
    connect(m_model, &ImageViewerModel::indexChanged, this, [this] {
        followIndex();
        startLoad();
    });
    connect(m_model, &ImageViewerModel::imageChanged, this, &ImageViewerWindow::followImage);
    connect(m_model, &ImageViewerModel::loadFailedChanged, this, &ImageViewerWindow::followImage);
    // The model emitted nothing while it was built, so the first state is read by hand.
    followIndex();
    followImage();
}

ImageViewerWindow::~ImageViewerWindow()
{
    // Covers a window destroyed without a close event. The model still exists here, as children
    // are deleted after this body.
    m_model->close();
}

ImageViewerWindow::AreaState ImageViewerWindow::areaState() const
{
    // The picture is tested before the failure flag, because the model publishes a new picture
    // before it clears an earlier failure. A previous picture also counts as shown while its
    // successor loads.
    if (!m_model->image().isNull())
        return AreaState::shown;
    return m_model->loadFailed() ? AreaState::failed : AreaState::loading;
}

QString ImageViewerWindow::counterText() const
{
    const qsizetype count = m_model->urls().size();
    // Positions count from 1: index 2 of seven images reads "3 of 7", and an empty list "0 of 0".
    return QString::number(count == 0 ? 0 : m_model->index() + 1) + QStringLiteral(" of ") + QString::number(count);
}

void ImageViewerWindow::followIndex()
{
    const std::optional<QUrl> url = m_model->currentURL();
    setWindowTitle(url ? url->fileName() : QStringLiteral("Image Viewer"));
    m_area->setAccessibleName(url ? url->fileName() : QStringLiteral("Image"));
    m_previous->setEnabled(m_model->canShowPrevious());
    m_next->setEnabled(m_model->canShowNext());
    m_counter->setText(counterText());
}

void ImageViewerWindow::followImage()
{
    const AreaState state = areaState();
    // An empty list stays in the loading state, as no load ever finishes for it, so the spinner is
    // held back there.
    m_spinner->setVisible(state == AreaState::loading && !m_model->urls().isEmpty());
    m_failure->setVisible(state == AreaState::failed);
    m_area->update();
}

void ImageViewerWindow::startLoad()
{
    // Set for every load, so a step taken before the window is first shown keeps showEvent() from
    // starting a second one.
    m_loadStarted = true;
    startDetached(m_model->loadCurrentImage(), QStringLiteral("Show an image"));
}

void ImageViewerWindow::showEvent(QShowEvent *event)
{
    QWidget::showEvent(event);
    if (!m_loadStarted)
        startLoad();
    if (m_fillsScreenOnFirstShow && !m_hasFilledScreen && isWindow()) {
        // Set before showMaximized(), so that a show event it may cause does not come back in
        // here. Later shows leave the size as the user left it.
        m_hasFilledScreen = true;
        if (!isMaximized())
            showMaximized();
    }
}

void ImageViewerWindow::toggleZoom()
{
    // Embedded in another widget, this one has no frame of its own to zoom.
    if (!isWindow())
        return;
    if (isMaximized())
        showNormal();
    else
        showMaximized();
}

void ImageViewerWindow::closeEvent(QCloseEvent *event)
{
    m_model->close();
    QWidget::closeEvent(event);
}

void ImageViewerWindow::keyPressEvent(QKeyEvent *event)
{
    // Arrow keys on the keypad carry KeypadModifier, so it is let through; combinations such as
    // Ctrl+Left go to the base class.
    if (event->modifiers() == Qt::NoModifier || event->modifiers() == Qt::KeypadModifier) {
        switch (event->key()) {
        case Qt::Key_Left:
            m_model->showPrevious();
            return;
        case Qt::Key_Right:
            m_model->showNext();
            return;
        case Qt::Key_Escape:
            close();
            return;
        default:
            break;
        }
    }
    QWidget::keyPressEvent(event);
}

// The returned pointer does not pass ownership and must not be used after the window closes. The
// size is set before show(), which may maximise the window at once, so the default size is what
// toggleZoom() has to go back to.
ImageViewerWindow *openImageViewerWindow(const ImageViewerRequest &request)
{
    auto *window = new ImageViewerWindow(request);
    window->setAttribute(Qt::WA_DeleteOnClose);
    window->resize(ImageViewerWindow::defaultSize);
    window->show();
    return window;
}
