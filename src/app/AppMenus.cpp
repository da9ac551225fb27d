/*
 * Builds the File and Help menus of one window and wires their actions to the shared AppCommands.
 * Plain commands call straight through. Actions that depend on a hook or on the updater get a
 * refresh function that sets their enabled state and tooltip, run once at set-up and again on each
 * change signal. Call install once per window, since every call adds another pair of menus.
 */
#include "app/AppMenus.h"

#include "app/AppCommands.h"
#include "app/UpdaterViewModel.h"

#include <QAction>
#include <QMainWindow>
#include <QMenu>
#include <QMenuBar>
#include <QPointer>

namespace {

// Without a shortcut argument the key sequence is empty, which leaves the action with no shortcut.
QAction *addCommand(QMenu *menu, const QString &title, const QString &name, const QKeySequence &shortcut = {})
{
    QAction *action = menu->addAction(title);
    action->setObjectName(name);
    action->setShortcut(shortcut);
    return action;
}

// A command that opens a window of a later part of the program: enabled
// once that part has installed its hook.
void followHook(QAction *action, AppCommands &commands, AppCommands::Window kind, QMainWindow *window)
{
    auto refresh = [action, &commands, kind] {
        const bool available = commands.hasWindowHook(kind);
        action->setEnabled(available);
        action->setToolTip(available ? QString() : QString::fromLatin1(AppMenus::notYetAvailable));
    };
    // The signal reports only later changes, so the state at this moment has to be set by hand.
    refresh();
    // With the action as context, the connection ends when the action is destroyed, and refresh
    // cannot touch a deleted one.
    QObject::connect(&commands, &AppCommands::windowHooksChanged, action, refresh);
    // Becomes null if the window is destroyed, so the hook would get a null pointer rather than a
    // dangling one.
    QPointer<QMainWindow> from(window);
    QObject::connect(action, &QAction::triggered, &commands,
                     [&commands, kind, from] { commands.showWindow(kind, from.data()); });
}

void followUpdater(QAction *action, UpdaterViewModel &updater, QMenu *menu, QMainWindow *window)
{
    auto refresh = [action, &updater] {
        action->setEnabled(updater.canCheckForUpdates());
        action->setToolTip(updater.unavailableReason());
    };
    // Sets the first state, as canCheckForUpdatesChanged tells only of later changes.
    refresh();
    QObject::connect(&updater, &UpdaterViewModel::canCheckForUpdatesChanged, action, refresh);
    // The reason can change without the flag (an empty feed becoming an http one).
    QObject::connect(menu, &QMenu::aboutToShow, action, refresh);
    QPointer<QMainWindow> from(window);
    QObject::connect(action, &QAction::triggered, &updater, [&updater, from] { updater.checkForUpdates(from.data()); });
}

} // namespace

void AppMenus::install(QMainWindow *window, AppCommands &commands)
{
    QMenuBar *bar = window->menuBar();
    // Read before File is added, so first() is the window's own first menu. A window with View
    // ends up with File, View, Help.
    const QList<QAction *> existing = bar->actions();

    // insertMenu does not take ownership of a menu, so the bar is made its parent and deletes it.
    auto *file = new QMenu(QString::fromLatin1(fileMenuTitle), bar);
    file->setObjectName(QStringLiteral("fileMenu"));
    // A QMenu hides its actions' tooltips by default; without this the reason a command is
    // disabled would not show.
    file->setToolTipsVisible(true);
    // With a null position the menu is appended, which covers a bar that is still empty.
    bar->insertMenu(existing.isEmpty() ? nullptr : existing.first(), file);
    QObject::connect(addCommand(file, QStringLiteral("New Window"), QStringLiteral("newWindowAction"),
                                QKeySequence(Qt::CTRL | Qt::Key_N)),
                     &QAction::triggered, &commands, [&commands] { commands.newWindow(); });
    // Goes through QWidget::close, so the window receives its close event and can save or refuse.
    QObject::connect(addCommand(file, QStringLiteral("Close Window"), QStringLiteral("closeWindowAction"),
                                QKeySequence(Qt::CTRL | Qt::Key_W)),
                     &QAction::triggered, window, &QWidget::close);
    file->addSeparator();
    followHook(addCommand(file, QStringLiteral("Settings…"), QStringLiteral("settingsAction"),
                          QKeySequence(Qt::CTRL | Qt::Key_Comma)),
               commands, AppCommands::Window::settings, window);
    file->addSeparator();
    QObject::connect(addCommand(file, QStringLiteral("Quit"), QStringLiteral("quitAction"),
                                QKeySequence(Qt::CTRL | Qt::Key_Q)),
                     &QAction::triggered, &commands, [&commands] { commands.quit(); });

    // Linux has no application menu: About and the update check live here.
    QMenu *help = bar->addMenu(QString::fromLatin1(helpMenuTitle));
    help->setObjectName(QStringLiteral("helpMenu"));
    help->setToolTipsVisible(true);
    QObject::connect(addCommand(help, QStringLiteral("View Logs"), QStringLiteral("viewLogsAction"),
                                QKeySequence(Qt::CTRL | Qt::ALT | Qt::Key_L)),
                     &QAction::triggered, &commands, [] { AppCommands::viewLogs(); });
    followHook(addCommand(help, QStringLiteral("View Cache Data..."), QStringLiteral("viewCacheDataAction")), commands,
               AppCommands::Window::cacheData, window);
    help->addSeparator();
    // updaterViewModel() creates the updater when the first window's menus are built; later
    // windows get the same object, so their actions follow the same state.
    followUpdater(addCommand(help, QStringLiteral("Check for Updates…"), QStringLiteral("checkForUpdatesAction")),
                  commands.updaterViewModel(), help, window);
    followHook(addCommand(help, QStringLiteral("About Corvanthel"), QStringLiteral("aboutAction")), commands,
               AppCommands::Window::about, window);
}
