#include "views/viewer/ImageViewerLauncher.h"

#include <QDesktopServices>

void openImageViewer(const ImageViewerRequest &request)
{
    // Until the viewer window exists the shown image goes to the desktop's viewer.
    const QUrl url = request.urls.value(request.shownIndex());
    if (url.isLocalFile())
        QDesktopServices::openUrl(url);
}
