#include "views/window/MainWindow.h"

#include "models/ModelContainer.h"
#include "models/Workspace.h"
#include "models/ViewMode.h"
#include "platform/AppLogger.h"
#include "platform/DetachedTask.h"
#include "platform/UserDefaults.h"
#include "views/pane/FileBrowserPane.h"
#include "views/pane/HeaderCommandButtons.h"
#include "views/pane/HiddenFilesToggle.h"
#include "views/pane/PaneModeSwitcher.h"
#include "views/widgets/LayoutTabOrder.h"
#include "views/widgets/RovingFocus.h"
#include "views/widgets/TabRegions.h"
#include "views/widgets/ToolbarButton.h"
#include "views/widgets/WindowHooks.h"
#include "views/widgets/ButtonKeys.h"
#include "views/window/ContentView.h"
#include "views/window/ShownPaneSwitch.h"
#include "views/workspaces/WorkspaceDialogs.h"
#include "views/workspaces/WorkspaceToolbarControls.h"

#include <QActionGroup>
#include <QApplication>
#include <QCloseEvent>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QMenuBar>
#include <QScreen>
#include <QToolBar>
#include <QToolButton>
#include <QWindow>

#include <tuple>
#include <utility>

namespace {

// The window that keeps the frame stored under the name; the first one open holds it until it closes.
QPointer<MainWindow> &frameOwner()
{
    static QPointer<MainWindow> owner;
    return owner;
}

std::function<void(QWidget *)> &settingsOpener()
{
    static std::function<void(QWidget *)> opener;
    return opener;
}

constexpr int frameSaveDelayMs = 500;

}

MainWindow::MainWindow(ModelContainer &container, QWidget *parent)
    : QMainWindow(parent)
    , m_content(new ContentView(&container.mainContext()))
{
    setAttribute(Qt::WA_DeleteOnClose);
    // The desktop shows the application's name; the panes say where they are.
    setWindowTitle(QString());
    setCentralWidget(m_content);
    buildToolbar();
    buildViewMenu();
    fitMinimumToScreen();
    connect(m_content, &ContentView::showHomeChanged, this, &MainWindow::updateToolbar);
    connect(m_content, &ContentView::viewModeChanged, this, &MainWindow::updateToolbar);
    connect(m_content, &ContentView::activePaneChanged, this, &MainWindow::updateToolbar);
    connect(m_content, &ContentView::paneShownAloneChanged, this, &MainWindow::updateToolbar);
    connect(&UserDefaults::standard(), &UserDefaults::changed, this, [this](const QString &key) {
        if (key == QLatin1String(HiddenFilesToggle::settingKey))
            updateToolbar();
    });
    updateToolbar();

    m_frameSave.setSingleShot(true);
    m_frameSave.setInterval(frameSaveDelayMs);
    connect(&m_frameSave, &QTimer::timeout, this, &MainWindow::saveFrame);
    configureFrame();
}

MainWindow::~MainWindow() = default;

void MainWindow::buildToolbar()
{
    m_toolbar = new QToolBar(QStringLiteral("Toolbar"), this);
    m_toolbar->setObjectName(QStringLiteral("mainToolbar"));
    m_toolbar->setMovable(false);
    m_toolbar->setFloatable(false);
    m_toolbar->toggleViewAction()->setVisible(false);
    m_toolbar->setContextMenuPolicy(Qt::PreventContextMenu);
    addToolBar(Qt::TopToolBarArea, m_toolbar);
    // A double click on the bar's empty space does what one on a title bar would.
    new TitlebarDoubleClickHandler(m_toolbar);

    m_home = new ToolbarButton(ToolbarButton::Kind::text);
    m_home->setText(QStringLiteral("Home"));
    m_home->setCheckable(true);
    connect(m_home, &QAbstractButton::clicked, this, [this] { m_content->toggleHome(); });
    m_toolbar->addWidget(m_home);

    m_headerCommands = new HeaderCommandButtons;
    m_browsingItems << m_toolbar->addWidget(m_headerCommands);

    auto *stretch = new QWidget;
    stretch->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Preferred);
    m_toolbar->addWidget(stretch);

    m_modeSwitcher = new PaneModeSwitcher(m_content->viewMode());
    connect(m_modeSwitcher, &PaneModeSwitcher::viewModeChanged, m_content, &ContentView::setViewMode);
    m_browsingItems << m_toolbar->addWidget(m_modeSwitcher);

    m_workspacesSlot = new QWidget;
    auto *workspaces = new QHBoxLayout(m_workspacesSlot);
    workspaces->setContentsMargins(0, 0, 0, 0);
    if (m_content->workspaces()) {
        m_workspacesControl = new WorkspaceToolbarControls(m_content->modelContext(), workspaceCallbacks());
        workspaces->addWidget(m_workspacesControl);
    }
    m_browsingItems << m_toolbar->addWidget(m_workspacesSlot);

    m_hiddenFiles = new HiddenFilesToggle(UserDefaults::standard());
    m_browsingItems << m_toolbar->addWidget(m_hiddenFiles);

    m_settings = new ToolbarIconButton(QStringLiteral("Settings"), QStringLiteral("gearshape"), bool(settingsOpener()),
                                       [this] {
                                           if (settingsOpener())
                                               settingsOpener()(this);
                                       });
    m_toolbar->addWidget(m_settings);

    // The toolbar is one stop of the Tab chain, as a pane's path bar is, so
    // the other pane's list is a few presses away in either direction; the
    // arrows move along it.
    m_toolbarStops = new RovingFocus([this] { return toolbarControls(); }, this);
    m_toolbarStops->setOverflow(overflowButton());
    keepOverflowReachable();
}

QToolButton *MainWindow::overflowButton() const
{
    // The toolbar's own » (the name is Qt's, as style sheets know it).
    return m_toolbar->findChild<QToolButton *>(QStringLiteral("qt_toolbar_ext_button"), Qt::FindDirectChildrenOnly);
}

void MainWindow::keepOverflowReachable()
{
    QToolButton *overflow = overflowButton();
    if (!overflow)
        return;
    // What a narrow window folds away opens at once, so the keys can go
    // straight to it; the window has no docks that would animate.
    setAnimated(false);
    overflow->installEventFilter(this);
    // Opened from the keyboard, the » hands the keys to the first control it unfolded.
    connect(overflow, &QAbstractButton::pressed, this, [this] { m_reachableBeforeOverflow = m_toolbarStops->reachable(); });
    connect(overflow, &QAbstractButton::clicked, this, [this, overflow](bool open) {
        if (!open || !overflow->hasFocus())
            return;
        m_toolbarStops->refresh();
        for (QWidget *control : m_toolbarStops->reachable()) {
            if (!m_reachableBeforeOverflow.contains(control)) {
                m_toolbarStops->moveTo(control);
                break;
            }
        }
    });
    // The keys leaving the toolbar fold it again, as the pointer leaving it does.
    // Bound to the » itself: the window's teardown moves the keys after its
    // children are gone.
    connect(qApp, &QApplication::focusChanged, overflow, [overflow](QWidget *, QWidget *now) {
        QWidget *toolbar = overflow->parentWidget();
        if (overflow->isChecked() && now && now->window() == overflow->window() && !toolbar->isAncestorOf(now))
            overflow->click();
    });
}

QList<QWidget *> MainWindow::toolbarControls() const
{
    // Left to right as drawn, leaving out the items the home page hides.
    QList<QWidget *> controls;
    for (QAction *item : m_toolbar->actions()) {
        QWidget *widget = m_toolbar->widgetForAction(item);
        if (!widget || !item->isVisible())
            continue;
        if (auto *button = qobject_cast<ToolbarButton *>(widget)) {
            controls.append(button);
            continue;
        }
        for (ToolbarButton *button : widget->findChildren<ToolbarButton *>()) {
            // Not a button of a popover the item opened.
            if (button->window() == this)
                controls.append(button);
        }
    }
    // Last, as it is drawn: the » that holds what a narrow window folds away.
    if (QToolButton *overflow = overflowButton())
        controls.append(overflow);
    return controls;
}

WorkspaceToolbarControls::Callbacks MainWindow::workspaceCallbacks()
{
    // The sheets and the question belong to this window; the controller outlives them all.
    WorkspaceController *controller = m_content->workspaces();
    WorkspaceToolbarControls::Callbacks callbacks;
    callbacks.onSaveTapped = [this, controller] { presentSaveWorkspaceSheet(this, *controller); };
    callbacks.onLoad = [controller](Workspace *workspace) {
        if (workspace)
            controller->loadWorkspace(*workspace);
    };
    callbacks.onUpdate = [controller](Workspace *workspace) { controller->updateWorkspace(workspace); };
    callbacks.onEdit = [this, controller](Workspace *workspace) {
        if (workspace)
            presentEditWorkspaceSheet(this, *controller, workspace);
    };
    callbacks.onDelete = [this, controller](Workspace *workspace) {
        if (!workspace)
            return;
        auto asking = [](QCoro::Task<bool> deleting) -> QCoro::Task<> { co_await std::move(deleting); };
        startDetached(asking(confirmDeleteWorkspace(this, *controller, workspace)),
                      QStringLiteral("Deleting the workspace failed"), {QString(), this});
    };
    return callbacks;
}

void MainWindow::buildViewMenu()
{
    // Window-wide keys: none of them is a key of a pane's commands or its path bar.
    QMenu *view = menuBar()->addMenu(QStringLiteral("&View"));
    m_homePageAction = view->addAction(QStringLiteral("Home Page"));
    m_homePageAction->setCheckable(true);
    m_homePageAction->setShortcut(QKeySequence(Qt::CTRL | Qt::SHIFT | Qt::Key_H));
    connect(m_homePageAction, &QAction::triggered, this, [this](bool on) { m_content->setShowHome(on); });
    view->addSeparator();

    auto *layouts = new QActionGroup(this);
    m_singlePaneAction = view->addAction(QStringLiteral("Single Pane"));
    m_singlePaneAction->setShortcut(QKeySequence(Qt::CTRL | Qt::Key_1));
    m_dualPaneAction = view->addAction(QStringLiteral("Dual Pane"));
    m_dualPaneAction->setShortcut(QKeySequence(Qt::CTRL | Qt::Key_2));
    for (QAction *layout : {m_singlePaneAction, m_dualPaneAction}) {
        layout->setCheckable(true);
        layouts->addAction(layout);
    }
    connect(m_singlePaneAction, &QAction::triggered, this, [this] { m_content->setViewMode(ViewMode::singlePane); });
    connect(m_dualPaneAction, &QAction::triggered, this, [this] { m_content->setViewMode(ViewMode::dualPane); });
    // Named for the pane it shows while the window shows one at a time; off otherwise.
    m_otherPaneAction = view->addAction(QStringLiteral("Show Other Pane"));
    connect(m_otherPaneAction, &QAction::triggered, this, [this] {
        if (const std::optional<PanePosition> alone = m_content->paneShownAlone())
            m_content->showPaneAlone(ShownPaneSwitch::otherSide(*alone), ContentView::Keys::goToPane);
    });
    view->addSeparator();

    // The same command as the toolbar's switch: its click flips and logs the setting.
    m_hiddenFilesAction = view->addAction(QStringLiteral("Show Hidden Files"));
    m_hiddenFilesAction->setCheckable(true);
    m_hiddenFilesAction->setShortcut(QKeySequence(Qt::CTRL | Qt::Key_H));
    connect(m_hiddenFilesAction, &QAction::triggered, m_hiddenFiles, &QAbstractButton::click);
    view->addSeparator();

    // The parts of the active pane that share its one Tab stop: its folder tree, its list
    // and its status bar's connection button. Where the window shows one pane
    // at a time, the other pane is the part after the last and before the first.
    const std::tuple<const char *, QKeySequence, int> partSteps[]{
        {"Focus Next Part of the Pane", QKeySequence(Qt::Key_F6), 1},
        {"Focus Previous Part of the Pane", QKeySequence(Qt::SHIFT | Qt::Key_F6), -1}};
    for (const auto &[title, key, by] : partSteps) {
        QAction *step = view->addAction(QString::fromLatin1(title));
        step->setShortcut(key);
        connect(step, &QAction::triggered, this, [this, by = by] { stepThroughParts(by); });
    }
}

void MainWindow::stepThroughParts(int by)
{
    FileBrowserPane *pane = m_content->activePaneView();
    TabRegions *parts = pane && pane->isVisible() ? TabRegions::of(pane) : nullptr;
    if (!parts)
        return;
    const std::optional<PanePosition> alone = m_content->paneShownAlone();
    if (!alone) {
        parts->step(by);
        return;
    }
    if (parts->step(by, TabRegions::Ends::stop))
        return;
    const PanePosition other = ShownPaneSwitch::otherSide(*alone);
    m_content->showPaneAlone(other, ContentView::Keys::stay);
    FileBrowserPane *shown = m_content->paneView(other);
    TabRegions *otherParts = shown ? TabRegions::of(shown) : nullptr;
    // From outside its parts, the step lands on its first part (its last, going back).
    if (!otherParts || !otherParts->step(by))
        shown->focusContent();
}

QAction *MainWindow::toolbarItem(QWidget *item) const
{
    const QList<QAction *> items = m_toolbar->actions();
    for (QAction *action : items) {
        if (m_toolbar->widgetForAction(action) == item)
            return action;
    }
    return nullptr;
}

void MainWindow::updateToolbar()
{
    const bool home = m_content->showHome();
    m_home->setChecked(home);
    m_home->setActive(home);
    m_home->setToolTip(home ? QStringLiteral("Back to browsing") : QStringLiteral("Show the home page"));
    for (QAction *item : std::as_const(m_browsingItems))
        item->setVisible(!home);

    FileBrowserPane *active = m_content->activePaneView();
    m_headerCommands->setActions(active ? active->actions() : nullptr);
    const ViewMode mode = m_content->viewMode();
    m_modeSwitcher->setViewMode(mode);
    const std::optional<PanePosition> alone = m_content->paneShownAlone();
    m_modeSwitcher->setPaneShownAlone(alone);
    m_otherPaneAction->setEnabled(!home && alone);
    m_otherPaneAction->setText(alone && !home
                                   ? QStringLiteral("Show ") + ShownPaneSwitch::title(ShownPaneSwitch::otherSide(*alone))
                                   : QStringLiteral("Show Other Pane"));
    m_homePageAction->setChecked(home);
    m_singlePaneAction->setChecked(mode == ViewMode::singlePane);
    m_dualPaneAction->setChecked(mode == ViewMode::dualPane);
    m_hiddenFilesAction->setChecked(m_hiddenFiles->showHiddenFiles());
    // What the toolbar hides on the home page the menu greys out.
    for (QAction *action : {m_singlePaneAction, m_dualPaneAction, m_hiddenFilesAction})
        action->setEnabled(!home);
    m_toolbarStops->refresh();
}

QRect MainWindow::firstStartFrame(const QRect &visible)
{
    const int width = 2 * visible.height() < visible.width() ? 2 * visible.height() : visible.width();
    const int x = visible.x() + visible.width() / 2 - width / 2;
    return QRect(x, visible.y(), width, visible.height());
}

QRect MainWindow::frameOnScreen(const QRect &frame, const QList<QRect> &screens, const QSize &minimum)
{
    if (screens.isEmpty())
        return frame;
    const QRect *home = &screens.first();
    qint64 overlapOfHome = 0;
    for (const QRect &screen : screens) {
        const QRect overlap = screen & frame;
        const qint64 area = overlap.isEmpty() ? 0 : qint64(overlap.width()) * overlap.height();
        if (area > overlapOfHome) {
            home = &screen;
            overlapOfHome = area;
        }
    }
    if (home->contains(frame))
        return frame;
    const QSize size = frame.size().boundedTo(home->size()).expandedTo(minimum);
    QRect placed(frame.topLeft(), size);
    if (overlapOfHome == 0) {
        // Nothing of it shows: the window comes back at the primary screen's centre.
        placed.moveCenter(home->center());
    }
    // Right and bottom first, so a frame larger than the screen keeps its title bar on it.
    if (placed.right() > home->right())
        placed.moveRight(home->right());
    if (placed.bottom() > home->bottom())
        placed.moveBottom(home->bottom());
    if (placed.left() < home->left())
        placed.moveLeft(home->left());
    if (placed.top() < home->top())
        placed.moveTop(home->top());
    return placed;
}

bool MainWindow::ownsFrameName() const
{
    return frameOwner() == this;
}

void MainWindow::configureFrame()
{
    // Another window open keeps the name: this one stays where the desktop puts it.
    if (frameOwner() && frameOwner() != this)
        return;
    frameOwner() = this;
    const QByteArray stored = UserDefaults::standard().value(QLatin1String(frameKey)).toByteArray();
    if (!stored.isEmpty() && restoreGeometry(stored))
        return;
    QScreen *screen = this->screen() ? this->screen() : QGuiApplication::primaryScreen();
    if (!screen)
        return;
    m_wantedFrame = firstStartFrame(screen->availableGeometry());
    placeFrame(*m_wantedFrame);
}

QMargins MainWindow::decorations() const
{
    const QRect inside = geometry();
    const QRect outside = frameGeometry();
    return {inside.left() - outside.left(), inside.top() - outside.top(), outside.right() - inside.right(),
            outside.bottom() - inside.bottom()};
}

void MainWindow::placeFrame(const QRect &frame)
{
    // A window's position is its frame's and its size is its inside's: the
    // decorations (unknown before the window system shows them) come off the size.
    m_fittedDecorations = decorations();
    resize(frame.size().shrunkBy(m_fittedDecorations).expandedTo(minimumSize()));
    move(frame.topLeft());
}

void MainWindow::fitMinimumToScreen()
{
    const QSize content(ContentView::minimumContentWidth, ContentView::minimumContentHeight);
    // What the window holds round its content: the menu bar and the toolbar.
    m_content->setMinimumSize(content);
    const QSize chrome = (layout()->totalMinimumSize() - content).expandedTo(QSize(0, 0));
    QSize window = content + chrome;
    // On a small screen (or a large scale) the whole window, decorations
    // included, still fits its free area: the content gives way, never the
    // window's bottom edge.
    if (const QScreen *screen = this->screen() ? this->screen() : QGuiApplication::primaryScreen()) {
        const QSize room = screen->availableGeometry().size().shrunkBy(decorations());
        window = window.boundedTo(room);
        m_content->setMinimumSize(content.boundedTo((window - chrome).expandedTo(QSize(0, 0))));
    }
    setMinimumSize(window);
}

void MainWindow::keepFrameOnScreen()
{
    fitMinimumToScreen();
    const QMargins added = decorations();
    if (m_wantedFrame) {
        if (added != m_fittedDecorations)
            placeFrame(*m_wantedFrame);
        // Decorations come once: the first frame is placed exactly when they are known.
        if (!added.isNull())
            m_wantedFrame.reset();
        return;
    }
    QList<QRect> screens;
    if (QScreen *primary = QGuiApplication::primaryScreen())
        screens.append(primary->availableGeometry());
    const QList<QScreen *> all = QGuiApplication::screens();
    for (QScreen *screen : all) {
        if (screen != QGuiApplication::primaryScreen())
            screens.append(screen->availableGeometry());
    }
    const QRect outside = frameGeometry();
    const QRect placed = frameOnScreen(outside, screens, minimumSize().grownBy(added));
    m_fittedDecorations = added;
    if (placed != outside)
        placeFrame(placed);
}

void MainWindow::followScreen(QScreen *screen)
{
    disconnect(m_screenArea);
    fitMinimumToScreen();
    if (screen)
        m_screenArea = connect(screen, &QScreen::availableGeometryChanged, this, &MainWindow::screenAreaChanged);
}

void MainWindow::screenAreaChanged()
{
    // The window manager fits maximised and full-screen windows itself.
    if (isMaximized() || isFullScreen())
        return;
    // A first frame still waiting for its decorations is made again for the screen as it is now.
    if (m_wantedFrame) {
        fitMinimumToScreen();
        if (const QScreen *screen = this->screen())
            m_wantedFrame = firstStartFrame(screen->availableGeometry());
        placeFrame(*m_wantedFrame);
        return;
    }
    keepFrameOnScreen();
}

void MainWindow::saveFrame()
{
    if (ownsFrameName() && isVisible())
        UserDefaults::standard().setValue(QLatin1String(frameKey), saveGeometry());
}

void MainWindow::showEvent(QShowEvent *event)
{
    QMainWindow::showEvent(event);
    if (!m_shownOnce) {
        m_shownOnce = true;
        if (QWindow *handle = windowHandle()) {
            handle->installEventFilter(this);
            connect(handle, &QWindow::screenChanged, this, &MainWindow::followScreen);
            followScreen(handle->screen());
        }
        keepFrameOnScreen();
    }
}

// The window manager adds its decorations around the time the window first
// comes on screen, and it may keep the inside where it was, so that nothing
// moves: the frame is fitted on the first exposure and on any later one that
// finds the decorations changed. Other exposures (a window dragged partly
// off the screen and back) are the user's business.
bool MainWindow::eventFilter(QObject *watched, QEvent *event)
{
    // Return and Enter open the », as on every button the program draws.
    if (event->type() == QEvent::KeyPress && watched == overflowButton()
        && ButtonKeys::clickOnReturn(overflowButton(), static_cast<QKeyEvent *>(event)))
        return true;
    if (event->type() == QEvent::Expose && watched == windowHandle() && windowHandle()->isExposed()
        && (!m_exposedOnce || decorations() != m_fittedDecorations)) {
        if (!std::exchange(m_exposedOnce, true)) {
            // A busy window manager may decorate the window only after it is
            // on screen, without moving the inside: look again a little later.
            for (const int afterMs : {250, 1000}) {
                QTimer::singleShot(afterMs, this, [this] {
                    if (decorations() != m_fittedDecorations)
                        keepFrameOnScreen();
                });
            }
        }
        keepFrameOnScreen();
    }
    return QMainWindow::eventFilter(watched, event);
}

// A move or a resize may also report decorations added or changed; a
// user's own move keeps them and is left alone.
void MainWindow::moveEvent(QMoveEvent *event)
{
    QMainWindow::moveEvent(event);
    if (m_shownOnce && decorations() != m_fittedDecorations)
        keepFrameOnScreen();
    if (ownsFrameName())
        m_frameSave.start();
}

void MainWindow::resizeEvent(QResizeEvent *event)
{
    QMainWindow::resizeEvent(event);
    if (m_shownOnce && decorations() != m_fittedDecorations)
        keepFrameOnScreen();
    if (ownsFrameName())
        m_frameSave.start();
}

bool MainWindow::focusNextPrevChild(bool next)
{
    return LayoutTabOrder::moveFocus(this, next) || QMainWindow::focusNextPrevChild(next);
}

void MainWindow::closeEvent(QCloseEvent *event)
{
    QMainWindow::closeEvent(event);
    if (!event->isAccepted())
        return;
    m_frameSave.stop();
    saveFrame();
    // The name is free for the next window that opens.
    if (ownsFrameName())
        frameOwner() = nullptr;
}

void MainWindow::setSettingsOpener(std::function<void(QWidget *window)> opener)
{
    settingsOpener() = std::move(opener);
}
