#pragma once

#include "models/FileItem.h"

#include <QAbstractButton>
#include <QPointer>

class FileDetailsLoader;
class SpinnerView;

// The large preview at the top of the details panel: the loader's preview
// fitted into a 180-high area, a spinner while the first preview is made
// (a small one in the corner while a newer one replaces a shown preview),
// else the item's 64-point icon. A click anywhere in the area opens the
// item with its default application.
class FilePreviewButton : public QAbstractButton
{
    Q_OBJECT
public:
    static constexpr int areaHeight = 180;
    static constexpr int iconSize = 64;
    static constexpr int cornerInset = 8;

    FilePreviewButton(FileDetailsLoader *loader, QWidget *parent = nullptr);

    void setItem(const FileItem &item);
    const FileItem &item() const { return m_item; }

    enum class Look { icon, progress, preview, previewWithProgress };
    Look look() const;

    QSize sizeHint() const override { return {240, areaHeight}; }

protected:
    void paintEvent(QPaintEvent *event) override;
    void resizeEvent(QResizeEvent *event) override;

private:
    void follow();

    QPointer<FileDetailsLoader> m_loader;
    FileItem m_item;
    SpinnerView *m_centreSpinner;
    SpinnerView *m_cornerSpinner;
};
