#pragma once

#include "models/PanePosition.h"
#include "models/ViewMode.h"
#include "services/workspaces/WorkspaceController.h"

#include <QPointer>
#include <QWidget>

#include <array>
#include <optional>

class BrowserPaneState;
class FileBrowserPane;
class ModelContext;
class QStackedWidget;
class RemoteConnectionCoordinator;
class ResizableSplitView;
class SavedRemoteConnection;
class ShownPaneSwitch;
class Workspace;
struct FavoriteFolder;

// The content of a main window: its three panes (single, left and right),
// laid out as one pane, two panes side by side, or the home page in their
// place; the window's connections; which pane is active. The panes are made
// once and live as long as the content does: those the layout shows when the
// content first comes on screen, the hidden ones just after (or as soon as
// anything asks for them), so the window appears sooner. Switching the
// layout shows and hides them, so no pane loses its
// folder, mode, selection or connection. The layout, the split, the zoom of
// each pane, hidden files and single-click opening are the user's settings,
// shared by every window and followed live. Workspaces are saved from and
// restored onto it through its WorkspaceController.
class ContentView : public QWidget, public WorkspaceController::Host
{
    Q_OBJECT
public:
    static constexpr int minimumContentWidth = 800;
    static constexpr int minimumContentHeight = 500;
    static constexpr auto showHiddenFilesKey = "showHiddenFiles";
    static constexpr auto openFolderOnSingleClickKey = "openFolderOnSingleClick";

    // The model context serves the home page and the workspaces; it may be null (tests of the panes alone).
    explicit ContentView(ModelContext *context = nullptr, QWidget *parent = nullptr);
    ~ContentView() override;

    ModelContext *modelContext() const { return m_context; }
    // The window's workspaces; null without a model context.
    WorkspaceController *workspaces() const { return m_workspaces; }
    // The window's connections, made on first use.
    RemoteConnectionCoordinator *connections();

    // Makes whichever pane is still missing, then adds the window's managers
    // to the process-wide registry.
    void ensurePanes();
    // Null before the content first comes on screen; a pane still to be made is made when asked for.
    BrowserPaneState *paneState(PanePosition slot) const;
    FileBrowserPane *paneView(PanePosition slot) const;

    // The pane the window's commands act on: in a dual layout the right pane
    // when it was the last activated, else the left one; in a single layout the single pane.
    BrowserPaneState *activePane() const;
    FileBrowserPane *activePaneView() const;
    PanePosition activeSlot() const { return m_activeSlot; }
    // What a press into a pane, or the keys entering it, does: it becomes the
    // active one, and in a dual layout the other pane's selections are emptied.
    void activate(PanePosition slot);

    // The side pane shown alone, where the dual layout has room for one only; none otherwise.
    std::optional<PanePosition> paneShownAlone() const;
    // Where the dual layout shows one pane at a time, brings the side pane
    // into view (it becomes the active one) and, if asked, hands it the keys.
    // The keys never stay behind in the pane going out of view.
    enum class Keys { stay, goToPane };
    void showPaneAlone(PanePosition slot, Keys keys);
    // The strip that tells and switches which pane is shown alone; null before the split is made.
    ShownPaneSwitch *paneSwitch() const { return m_paneSwitch; }

    ViewMode viewMode() const;
    void setViewMode(ViewMode mode);
    bool showHome() const { return m_showHome; }
    void setShowHome(bool show);
    void toggleHome() { setShowHome(!m_showHome); }

    // Shows a local folder in the pane (switching a remote pane to local
    // mode) with a Back step to where it was, then selects the item once
    // the folder is listed. A later call for the same pane wins.
    void showLocalFolder(const QString &folder, BrowserPaneState *pane, const std::optional<QString> &itemToSelect);
    // The home page's actions.
    void openConnectionFromHome(const SavedRemoteConnection &connection);
    void openFavoriteFromHome(const FavoriteFolder &favorite);
    void loadWorkspaceFromHome(Workspace *workspace);

    // What the workspaces see of the window.
    BrowserPaneState *pane(PanePosition slot) const override { return paneState(slot); }
    QObject *alertWindow() const override { return window(); }
    // Closes the home page, shows the file's folder in the active pane with
    // the file selected, and brings the window to the front. Anything but a
    // local file's URL is ignored.
    void revealInPane(const QUrl &fileUrl);

    // Null before the content first comes on screen.
    ResizableSplitView *split() const;
    // The widget filling the content now: the home page, the split, the single pane or an empty page.
    QWidget *currentPage() const;
    // The home page while it is shown.
    QWidget *homePage() const { return m_homePage; }

    static QString lastPathKey(PanePosition slot);
    static QString zoomKey(PanePosition slot);

Q_SIGNALS:
    void showHomeChanged(bool showHome);
    void viewModeChanged(ViewMode mode);
    // The active pane is another one: activation, a layout switch, or the panes being made.
    void activePaneChanged();
    // The dual layout went from both panes to one at a time, or back.
    void paneShownAloneChanged();

protected:
    void showEvent(QShowEvent *event) override;
    bool event(QEvent *event) override;

private:
    // Makes those of the panes that are still missing, and the split once both side panes exist.
    void makePanes(const QList<PanePosition> &wanted);
    // The panes the layout shows now.
    QList<PanePosition> shownSlots() const;
    // What is made so far, without making anything.
    FileBrowserPane *madePane(PanePosition slot) const { return m_panes[std::size_t(slot)]; }
    FileBrowserPane *makePane(PanePosition slot);
    void settingChanged(const QString &key);
    void applyZoom(FileBrowserPane *pane);
    void updateLayout();
    void updateActivePanes();
    QWidget *makeHomePage();
    void verifyConnections();

    ModelContext *m_context;
    WorkspaceController *m_workspaces = nullptr;
    RemoteConnectionCoordinator *m_connections = nullptr;
    std::array<FileBrowserPane *, 3> m_panes{};
    QStackedWidget *m_stack;
    QWidget *m_blank;
    QWidget *m_singleSlot;
    QWidget *m_homeSlot;
    QWidget *m_homePage = nullptr;
    ResizableSplitView *m_split = nullptr;
    ShownPaneSwitch *m_paneSwitch = nullptr;
    bool m_showHome = false;
    bool m_shownOnce = false;
    bool m_focusOnActivation = false;
    bool m_switchingLayout = false;
    PanePosition m_activeSlot = PanePosition::left;
    // Raised by every folder shown through this window, per pane: the last request wins.
    std::array<quint64, 3> m_navigationTickets{};
};
