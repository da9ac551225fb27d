#pragma once

#include "models/ImageViewerRequest.h"

#include <QWidget>

class ContentUnavailableView;
class ImageViewerModel;
class QLabel;
class SecondaryLabel;
class SpinnerView;
class ToolbarIconButton;

// A window that shows one image of a list at a time on black, with Previous
// and Next below it (also the Left and Right keys, no wrap-around) and the
// position counter. Escape closes it; closing it closes its remote source.
// It fills the screen once when first shown; a double click on the image
// area toggles that.
class ImageViewerWindow : public QWidget
{
    Q_OBJECT
public:
    static constexpr QSize defaultSize{1000, 720};

    explicit ImageViewerWindow(const ImageViewerRequest &request, QWidget *parent = nullptr);
    ~ImageViewerWindow() override;

    ImageViewerModel *model() const { return m_model; }
    // Off for windows that must keep their size (screenshots).
    void setFillsScreenOnFirstShow(bool fills) { m_fillsScreenOnFirstShow = fills; }

    enum class AreaState { loading, shown, failed };
    AreaState areaState() const;
    QString counterText() const;
    ToolbarIconButton *previousButton() const { return m_previous; }
    ToolbarIconButton *nextButton() const { return m_next; }
    QWidget *imageArea() const { return m_area; }

    // Fills the screen, or gives the window its own frame back.
    void toggleZoom();

protected:
    void showEvent(QShowEvent *event) override;
    void closeEvent(QCloseEvent *event) override;
    void keyPressEvent(QKeyEvent *event) override;

private:
    void followIndex();
    void followImage();
    void startLoad();

    ImageViewerModel *m_model;
    QWidget *m_area;
    SpinnerView *m_spinner;
    ContentUnavailableView *m_failure;
    ToolbarIconButton *m_previous;
    ToolbarIconButton *m_next;
    SecondaryLabel *m_counter;
    bool m_fillsScreenOnFirstShow = true;
    bool m_hasFilledScreen = false;
    bool m_loadStarted = false;
};

// Opens a new viewer window for the request at its default size; it deletes itself when closed.
ImageViewerWindow *openImageViewerWindow(const ImageViewerRequest &request);
