#include "views/remote/RemoteFileBrowserView.h"

#include "services/pane/BrowserPaneState.h"
#include "services/remote/RemoteFileService.h"
#include "views/widgets/ZoomLevel.h"

#include <QLabel>
#include <QVBoxLayout>

RemoteFileBrowserView::RemoteFileBrowserView(std::shared_ptr<RemoteFileService> fileService, BrowserPaneState *state,
                                             ZoomLevel *zoom, Callbacks callbacks, QWidget *parent)
    : QWidget(parent)
    , m_fileService(std::move(fileService))
    , m_state(state)
    , m_zoom(zoom)
    , m_callbacks(std::move(callbacks))
{
    auto *layout = new QVBoxLayout(this);
    layout->addWidget(new QLabel(tr("Connected"), this), 0, Qt::AlignCenter);
}

RemoteFileBrowserView::~RemoteFileBrowserView() = default;

void RemoteFileBrowserView::setOpenFolderOnSingleClick(bool on)
{
    m_openFolderOnSingleClick = on;
}

void RemoteFileBrowserView::resetFolderSizes()
{
}
