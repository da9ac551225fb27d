#pragma once

#include "views/workspaces/WorkspaceToolbarControls.h"

#include <QMainWindow>
#include <QPointer>
#include <QTimer>

#include <functional>
#include <optional>

class ContentView;
class HeaderCommandButtons;
class HiddenFilesToggle;
class ModelContainer;
class PaneModeSwitcher;
class QAction;
class QScreen;
class QToolBar;
class QToolButton;
class RovingFocus;
class ToolbarButton;
class ToolbarIconButton;

// A main window: the window's content (panes or home page) under its
// toolbar, with the View menu of the window's own commands. It deletes
// itself when closed, and its connections are closed with it. The first
// window that is open keeps its frame under the name "MainWindow" and
// opens there next time; other windows open where the desktop puts them.
class MainWindow : public QMainWindow
{
    Q_OBJECT
public:
    static constexpr auto frameKey = "MainWindow.frame";

    explicit MainWindow(ModelContainer &container, QWidget *parent = nullptr);
    ~MainWindow() override;

    ContentView *content() const { return m_content; }
    QToolBar *toolbar() const { return m_toolbar; }
    ToolbarButton *homeButton() const { return m_home; }
    HeaderCommandButtons *headerCommands() const { return m_headerCommands; }
    PaneModeSwitcher *modeSwitcher() const { return m_modeSwitcher; }
    HiddenFilesToggle *hiddenFilesToggle() const { return m_hiddenFiles; }
    ToolbarIconButton *settingsButton() const { return m_settings; }
    // Where the workspaces control sits, between the layout switch and the hidden-files switch.
    QWidget *workspacesSlot() const { return m_workspacesSlot; }
    // The workspaces button in that place; null without a model store.
    WorkspaceToolbarControls *workspacesControl() const { return m_workspacesControl; }
    // The toolbar item that carries a widget of the toolbar (hidden with it on the home page).
    QAction *toolbarItem(QWidget *item) const;

    QAction *homePageAction() const { return m_homePageAction; }
    QAction *singlePaneAction() const { return m_singlePaneAction; }
    QAction *dualPaneAction() const { return m_dualPaneAction; }
    QAction *hiddenFilesAction() const { return m_hiddenFilesAction; }
    // Where the window shows one pane at a time, brings the other into view with the keys.
    QAction *otherPaneAction() const { return m_otherPaneAction; }

    // The frame of a first start on a screen whose free area is `visible`:
    // its full height, twice as wide as high but no wider than the screen, centred.
    // Frames here include the window's decorations.
    static QRect firstStartFrame(const QRect &visible);
    // Where `frame` goes so that it lies on a screen, given the screens' free
    // areas (the primary first): a frame that meets no screen moves onto the
    // primary; one that overlaps a screen's edge moves inside the screen it
    // overlaps most, shrunk to it where larger, but never below `minimum`.
    static QRect frameOnScreen(const QRect &frame, const QList<QRect> &screens, const QSize &minimum);
    // Whether this window keeps the frame stored under "MainWindow".
    bool ownsFrameName() const;

    // What the settings button opens, set once by the application; without
    // it the button is disabled. Applies to windows made afterwards.
    static void setSettingsOpener(std::function<void(QWidget *window)> opener);

protected:
    void closeEvent(QCloseEvent *event) override;
    void showEvent(QShowEvent *event) override;
    bool eventFilter(QObject *watched, QEvent *event) override;
    void moveEvent(QMoveEvent *event) override;
    void resizeEvent(QResizeEvent *event) override;
    // Tab follows the window's layout: the toolbar, then each pane from its path bar down.
    bool focusNextPrevChild(bool next) override;

private:
    void buildToolbar();
    void buildViewMenu();
    // F6 and Shift+F6: the keys to the next (by 1) or previous (by -1) part of the active pane.
    void stepThroughParts(int by);
    WorkspaceToolbarControls::Callbacks workspaceCallbacks();
    void configureFrame();
    // Places the frame, decorations included, once the window system says how large they are.
    void placeFrame(const QRect &frame);
    void keepFrameOnScreen();
    // Follows the free area of the screen the window is on: a screen that
    // shrinks (another resolution, a panel added) takes the window inside it.
    void followScreen(QScreen *screen);
    void screenAreaChanged();
    // The least size: the content's 800 by 500 with the bars round it, but
    // never more than the screen's free area leaves inside the decorations.
    void fitMinimumToScreen();
    // What the window system adds round the inside: none before it shows the window.
    QMargins decorations() const;
    void saveFrame();
    void updateToolbar();
    // The toolbar's controls Tab and the arrows reach now, in drawn order.
    QList<QWidget *> toolbarControls() const;
    // The button that opens what a narrow window folds out of the toolbar; null without one.
    QToolButton *overflowButton() const;
    void keepOverflowReachable();

    ContentView *m_content;
    QToolBar *m_toolbar = nullptr;
    ToolbarButton *m_home = nullptr;
    HeaderCommandButtons *m_headerCommands = nullptr;
    PaneModeSwitcher *m_modeSwitcher = nullptr;
    QWidget *m_workspacesSlot = nullptr;
    WorkspaceToolbarControls *m_workspacesControl = nullptr;
    HiddenFilesToggle *m_hiddenFiles = nullptr;
    ToolbarIconButton *m_settings = nullptr;
    RovingFocus *m_toolbarStops = nullptr;
    // The toolbar's controls the keys reached before the » opened.
    QList<QWidget *> m_reachableBeforeOverflow;
    QList<QAction *> m_browsingItems;
    QAction *m_homePageAction = nullptr;
    QAction *m_singlePaneAction = nullptr;
    QAction *m_dualPaneAction = nullptr;
    QAction *m_hiddenFilesAction = nullptr;
    QAction *m_otherPaneAction = nullptr;
    QTimer m_frameSave;
    // The first start's frame, kept until the decorations are known and it can be placed exactly.
    std::optional<QRect> m_wantedFrame;
    // The decorations the frame was last fitted with: the window system adds
    // them after the window is shown, and the frame is fitted again then.
    QMargins m_fittedDecorations;
    QMetaObject::Connection m_screenArea;
    bool m_shownOnce = false;
    bool m_exposedOnce = false;
};
