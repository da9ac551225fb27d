#pragma once

#include <QObject>
#include <QPointer>

#include <functional>
#include <map>
#include <memory>

class QMainWindow;
class Updater;
class UpdaterViewModel;

// The application's own commands, shared by the menus of every main window:
// new window and quit, the log file, the check for updates, and the windows
// (Settings, About, cache data) whose owners install hooks that open them.
// A command whose window has no hook yet is shown disabled. Lives on the GUI
// thread.
class AppCommands : public QObject
{
    Q_OBJECT
public:
    enum class Window { settings, about, cacheData };
    using WindowHook = std::function<void(QMainWindow *from)>;

    AppCommands(std::function<void()> newWindow, std::function<void()> quit, QObject *parent = nullptr);
    ~AppCommands() override;

    void newWindow();
    void quit();
    // Opens the current log file with the desktop's application for it; a
    // log file that is gone fails without a word.
    static void viewLogs();

    void setWindowHook(Window window, WindowHook hook);
    bool hasWindowHook(Window window) const;
    void showWindow(Window window, QMainWindow *from);

    // Made the first time it is asked for (when the first menus are built)
    // and kept for the life of the commands.
    UpdaterViewModel &updaterViewModel();

Q_SIGNALS:
    void windowHooksChanged();

private:
    std::function<void()> m_newWindow;
    std::function<void()> m_quit;
    std::map<Window, WindowHook> m_hooks;
    std::unique_ptr<Updater> m_updater;
    std::unique_ptr<UpdaterViewModel> m_updaterViewModel;
};
