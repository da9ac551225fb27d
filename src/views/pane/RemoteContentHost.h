#pragma once

#include "models/SavedRemoteConnection.h"

#include <QPointer>
#include <QStackedWidget>

#include <functional>

class BrowserPaneState;
class ModelContext;
class PaneActions;
class RemoteConnectionCoordinator;
class RemoteContentView;
class RemoteFileBrowserView;
class ZoomLevel;

// The remote side of a pane: the saved-connection picker while no service is
// attached or the user asked for it, else the browser of the attached
// service (a new browser for each service). It follows the pane state and
// hands what the user does in it to the pane. GUI thread only.
class RemoteContentHost : public QStackedWidget
{
    Q_OBJECT
public:
    struct Callbacks
    {
        std::function<void(const SavedRemoteConnection &)> openConnection;
        std::function<void()> onActivate;
        std::function<void(const QList<QUrl> &)> onDropLocalFiles;
        std::function<void(const QString &oldPath, const QString &newPath)> onRenameFolder;
        std::function<void(const QString &folder)> onFoldersChanged;
    };

    RemoteContentHost(BrowserPaneState *state, PaneActions *actions, ZoomLevel *zoom, Callbacks callbacks,
                      QWidget *parent = nullptr);

    RemoteContentView *picker() const { return m_picker; }
    RemoteFileBrowserView *browser() const { return m_browser; }

    // The store and the connections the picker lists; a new one of either means a new picker.
    void setSources(ModelContext *context, RemoteConnectionCoordinator *connections);
    void setOpenFolderOnSingleClick(bool on);
    // Shows what the state asks for, building the browser or the picker when first needed.
    void update();
    // Gives the keys to the page shown: the browser's table or the picker's first row.
    void takeFocus();

Q_SIGNALS:
    // The attached service went to another folder, its history changed, or its connection did.
    void folderChanged();
    void historyChanged();
    void connectionChanged();

private:
    void showBrowser();
    void showPicker();
    template<typename Page>
    void discard(QPointer<Page> &page);

    QPointer<BrowserPaneState> m_state;
    PaneActions *m_actions;
    ZoomLevel *m_zoom;
    Callbacks m_callbacks;
    QPointer<ModelContext> m_context;
    QPointer<RemoteConnectionCoordinator> m_connections;
    QPointer<RemoteContentView> m_picker;
    QPointer<QWidget> m_noPicker;
    QPointer<RemoteFileBrowserView> m_browser;
    bool m_openFolderOnSingleClick = false;
};
