/*
 * Turns menu commands into calls of functions handed in from outside. setWindowHook changes a map
 * keyed by window kind and then emits windowHooksChanged, so that menus can ask hasWindowHook
 * again; showWindow calls the stored hook, if there is one. The updater and its view model are
 * made together on first request.
 */
#include "app/AppCommands.h"

#include "app/UpdaterViewModel.h"
#include "platform/DesktopLaunch.h"
#include "platform/AppLogger.h"
#include "platform/Updater.h"
#include "platform/UserDefaults.h"

#include <QUrl>

AppCommands::AppCommands(std::function<void()> newWindow, std::function<void()> quit, QObject *parent)
    : QObject(parent)
    , m_newWindow(std::move(newWindow))
    , m_quit(std::move(quit))
{
}

// Defined here because the unique_ptr members need the complete Updater types to delete them.
AppCommands::~AppCommands() = default;

void AppCommands::newWindow()
{
    if (m_newWindow)
        m_newWindow();
}

void AppCommands::quit()
{
    if (m_quit)
        m_quit();
}

void AppCommands::viewLogs()
{
    DesktopLaunch::open(QUrl::fromLocalFile(AppLogger::shared().filePath()), QStringLiteral("Couldn't Open the Log"));
}

void AppCommands::setWindowHook(Window window, WindowHook hook)
{
    // An empty hook removes the entry, so hasWindowHook never counts a window that cannot be
    // opened.
    if (hook)
        m_hooks[window] = std::move(hook);
    else
        m_hooks.erase(window);
    Q_EMIT windowHooksChanged();
}

bool AppCommands::hasWindowHook(Window window) const
{
    return m_hooks.count(window) > 0;
}

void AppCommands::showWindow(Window window, QMainWindow *from)
{
    const auto found = m_hooks.find(window);
    if (found != m_hooks.end())
        found->second(from);
}

UpdaterViewModel &AppCommands::updaterViewModel()
{
    if (!m_updaterViewModel) {
        // The view model refers to the updater, so the updater is made first and, being declared
        // first, destroyed last.
        m_updater = std::make_unique<Updater>(UserDefaults::standard());
        m_updaterViewModel = std::make_unique<UpdaterViewModel>(*m_updater);
    }
    return *m_updaterViewModel;
}
