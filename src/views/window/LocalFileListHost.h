#pragma once

#include <QHash>
#include <QPointer>
#include <QSet>
#include <QWidget>

#include "views/local/FileListView.h"
class BrowserPaneState;
class LocalFileService;
class PaneActions;
class QStackedLayout;
class ZoomLevel;

// A local folder's listing in its file list, with the open, up, refresh and
// drop actions a pane gives it, over the pane's state and its actions (Copy,
// Paste, New Folder, Delete). While a folder is being read a progress
// indicator takes the list's place, and a folder that cannot be read shows
// why instead of an empty list. The browser pane hosts it as its local list
// area; on its own (the first constructor) it makes a pane state of its own.
class LocalFileListHost : public QWidget
{
    Q_OBJECT
public:
    explicit LocalFileListHost(const QString &folder, QWidget *parent = nullptr);
    // Over a pane that owns the state, its actions and its zoom.
    LocalFileListHost(BrowserPaneState *pane, PaneActions *actions, ZoomLevel *zoom, QWidget *parent = nullptr);
    ~LocalFileListHost() override;

    LocalFileService *service() const { return m_service; }
    BrowserPaneState *pane() const { return m_pane; }
    PaneActions *actions() const { return m_actions; }
    FileListView *list() const { return m_list; }
    // What is shown: the list, loadingView() or loadErrorView().
    QWidget *shownState() const;
    QWidget *loadingView() const { return m_loadingView; }
    QWidget *loadErrorView() const;
    QString errorText() const;
    ZoomLevel *zoom() const { return m_zoom; }

    // The pane reloaded its listing: folder sizes may be out of date.
    void raiseSizeReloadToken();
    void setShowDetailsPanel(bool show);
    void setOpenFolderOnSingleClick(bool on);
    // The menu item that shows the list's folder in the window's other pane; none in a single layout.
    void setOpenInOtherPane(std::optional<OpenInOtherPaneAction> action);
    // Whom keys held beside the list (by the pane's tree) follow when a page stands in its place.
    enum class KeysBeside {
        stay, // the pane brings its list forward (Return in the tree): an unreadable folder leaves them beside
        come, // the user asked for the list's region (F6): the page takes them
    };
    // Gives the keyboard to the list, or to the page shown in its place until the list returns.
    void takeFocus(KeysBeside beside = KeysBeside::stay);

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    void start();
    void rebuildList();
    void showListing();
    void showState();
    void noteHistoryStep();
    void goUp();

    class LoadErrorView;

    BrowserPaneState *m_pane = nullptr;
    LocalFileService *m_service = nullptr;
    PaneActions *m_actions = nullptr;
    ZoomLevel *m_zoom = nullptr;
    QPointer<FileListView> m_list;
    QStackedLayout *m_stack = nullptr;
    QWidget *m_loadingView = nullptr;
    LoadErrorView *m_errorView = nullptr;
    bool m_listHadFocus = false;
    bool m_listRemovesInPlace = false; // between the two signals of a batch that left the listing
    // The control beside the list (the pane's tree) that had the keys when the
    // progress page took them: a folder that turns out unreadable gives them back.
    QPointer<QWidget> m_keysCameFrom;
    int m_sizeReloadToken = 0;
    bool m_showDetailsPanel = false;
    bool m_openFolderOnSingleClick = false;
    std::optional<OpenInOtherPaneAction> m_openInOtherPane;

    // Where the list was in each folder it left that Back can return to.
    struct ListPlace
    {
        int scrollValue = 0;
        QSet<QString> selection;
    };
    QHash<QString, ListPlace> m_places;
    std::optional<QString> m_returningTo; // the folder a Back step is on its way to
    qsizetype m_backCount = 0;
    qsizetype m_forwardCount = 0;
    std::optional<QString> m_lastBackFolder;
};
