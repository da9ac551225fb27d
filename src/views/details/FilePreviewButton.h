#pragma once

#include "models/FileItem.h"

#include <QAbstractButton>
#include <QImage>
#include <QPointer>

class FileDetailsLoader;
class SpinnerView;
class QVariantAnimation;

// The large preview at the top of the details panel: the loader's preview
// fitted into a 180-high area, a spinner while the first preview is made
// (a small one in the corner while a newer one replaces a shown preview),
// else the item's 64-point icon. A new preview fades in over what was shown
// (ease in and out, 0.2 s), a preview that goes fades out; with motion
// reduced they change at once. A click anywhere in the area opens the item
// with its default application.
class FilePreviewButton : public QAbstractButton
{
    Q_OBJECT
public:
    static constexpr int areaHeight = 180;
    static constexpr int iconSize = 64;
    static constexpr int cornerInset = 8;
    static constexpr int fadeMs = 200;

    FilePreviewButton(FileDetailsLoader *loader, QWidget *parent = nullptr);

    void setItem(const FileItem &item);
    const FileItem &item() const { return m_item; }

    enum class Look { icon, progress, preview, previewWithProgress };
    Look look() const;
    // The fade under way, or stopped when the preview stands still; for tests.
    QVariantAnimation *fade() const { return m_fade; }

    QSize sizeHint() const override { return {240, areaHeight}; }

protected:
    void paintEvent(QPaintEvent *event) override;
    void resizeEvent(QResizeEvent *event) override;

private:
    void follow();
    void drawPreview(QPainter &painter, const QImage &image, double opacity);
    // How far the new preview has faded in: 1 when no fade runs.
    double fadedIn() const;

    QPointer<FileDetailsLoader> m_loader;
    FileItem m_item;
    QImage m_shown;   // the loader's preview as last seen
    QImage m_leaving; // the one it replaced, while the fade runs
    SpinnerView *m_centreSpinner;
    SpinnerView *m_cornerSpinner;
    QVariantAnimation *m_fade;
};
