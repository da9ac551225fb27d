#pragma once

#include <QList>
#include <QPointer>
#include <QUrl>
#include <QWidget>

#include <functional>
#include <memory>

class BrowserPaneState;
class RemoteFileService;
class ZoomLevel;

// What fills a pane while it is attached to a remote connection: the
// connection-lost, loading and error screens or the remote table over the
// pane's remote file service. The pane builds it once per attached service.
class RemoteFileBrowserView : public QWidget
{
    Q_OBJECT
public:
    // The pane's closures for what happens in the table.
    struct Callbacks
    {
        std::function<void(const QList<QUrl> &)> onDropLocalFiles;
        std::function<void()> onActivate;
        std::function<void(const QString &oldPath, const QString &newPath)> onRenameFolder;
        std::function<void(const QString &folder)> onFoldersChanged;
    };

    // The selection is the state's remote selection, read and written both ways.
    RemoteFileBrowserView(std::shared_ptr<RemoteFileService> fileService, BrowserPaneState *state, ZoomLevel *zoom,
                          Callbacks callbacks, QWidget *parent = nullptr);
    ~RemoteFileBrowserView() override;

    void setOpenFolderOnSingleClick(bool on);
    // Forgets the folder sizes measured so far.
    void resetFolderSizes();

    const std::shared_ptr<RemoteFileService> &fileService() const { return m_fileService; }

private:
    std::shared_ptr<RemoteFileService> m_fileService;
    QPointer<BrowserPaneState> m_state;
    QPointer<ZoomLevel> m_zoom;
    Callbacks m_callbacks;
    bool m_openFolderOnSingleClick = false;
};
