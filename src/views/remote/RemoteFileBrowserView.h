#pragma once

#include "models/ImageViewerRequest.h"
#include "models/RemoteFileItem.h"
#include "views/local/FileSortOrder.h"

#include <QList>
#include <QPointer>
#include <QUrl>
#include <QWidget>

#include <functional>
#include <memory>

class BrowserPaneState;
class PaneActions;
class QLabel;
class QStackedWidget;
class RemoteFileService;
class RemoteFileTableView;
class RemoteFolderSizeManager;
class RemoteNoticeBar;
class RemoteStatusView;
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

    // Which screen the pane shows.
    enum class Screen { connectionLost, loading, folderError, table };
    Q_ENUM(Screen)

    // The selection is the state's remote selection, read and written both ways.
    RemoteFileBrowserView(std::shared_ptr<RemoteFileService> fileService, BrowserPaneState *state, ZoomLevel *zoom,
                          Callbacks callbacks, QWidget *parent = nullptr);
    ~RemoteFileBrowserView() override;

    void setOpenFolderOnSingleClick(bool on);
    // Forgets the folder sizes measured so far.
    void resetFolderSizes();
    // The pane's Copy, Paste, New Folder and Delete for the table's menus and
    // keys; without them the view makes its own over the same pane state.
    void setPaneActions(PaneActions *actions);

    const std::shared_ptr<RemoteFileService> &fileService() const { return m_fileService; }

    Screen screen() const;
    RemoteFileTableView *table() const { return m_table; }
    // Gives the keys to the table, or to the screen in its place, which hands them to the table when it returns.
    void takeFocus();
    RemoteFolderSizeManager *sizeManager() const { return m_sizeManager; }
    // The message over an empty folder; hidden while there are items.
    QWidget *emptyStateView() const { return m_emptyState; }
    // The notice bar while the backend offers a notice, else nothing.
    RemoteNoticeBar *noticeBar() const { return m_noticeBar; }

    FileSortOrder sortOrder() const { return m_sortOrder; }
    void setSortOrder(const FileSortOrder &order);
    // The listing in display order; the service's own order stays as it is.
    QList<RemoteFileItem> sortedItems() const;

    // Folders are entered, images shown in the viewer with the other images
    // of the folder, and other files fetched and opened with their default
    // application (after a question for programs and launchers).
    void openItem(const RemoteFileItem &item);
    void openImages(const QList<RemoteFileItem> &images, int index);

    // Where image viewer requests go; the viewer window by default.
    void setImageViewerOpener(std::function<void(const ImageViewerRequest &)> opener);

    // Whether opening a local file could run it: a program, a script, a
    // launcher or anything marked executable. Reads the file.
    static bool couldRunWhenOpened(const QString &localPath);

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    void refresh();
    void refreshNotice();
    void updateTable();
    void watchCurrentFolder();
    void followActions();
    void openFile(const RemoteFileItem &item);

    std::shared_ptr<RemoteFileService> m_fileService;
    QPointer<BrowserPaneState> m_state;
    QPointer<ZoomLevel> m_zoom;
    Callbacks m_callbacks;
    bool m_openFolderOnSingleClick = false;
    QPointer<PaneActions> m_actions;
    FileSortOrder m_sortOrder;
    QString m_watchedPath;
    std::function<void(const ImageViewerRequest &)> m_imageViewerOpener;

    RemoteFolderSizeManager *m_sizeManager = nullptr;
    RemoteNoticeBar *m_noticeBar = nullptr;
    QStackedWidget *m_stack = nullptr;
    RemoteStatusView *m_lostScreen = nullptr;
    QWidget *m_loadingScreen = nullptr;
    RemoteStatusView *m_errorScreen = nullptr;
    QWidget *m_tableHost = nullptr;
    RemoteFileTableView *m_table = nullptr;
    QWidget *m_emptyState = nullptr;
};
