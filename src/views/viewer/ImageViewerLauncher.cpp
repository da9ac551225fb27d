#include "views/viewer/ImageViewerLauncher.h"

#include "views/viewer/ImageViewerWindow.h"

void openImageViewer(const ImageViewerRequest &request)
{
    // Each request gets a window of its own, so two folders' images can be compared side by side.
    openImageViewerWindow(request);
}
