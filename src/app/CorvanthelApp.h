#pragma once

#include <QElapsedTimer>
#include <QList>
#include <QObject>
#include <QPointer>
#include <QStringList>
#include <QTimer>

#include <chrono>
#include <functional>
#include <memory>

class AppCommands;
class AppDelegate;
class ModelContainer;
class QDialog;
class QMainWindow;

// The application: runs the start-up steps in their fixed order, opens the
// main windows (each with the application's menus) and ends the process
// through the delegate's quit sequence when Quit is chosen or the last main
// window closes.
class CorvanthelApp : public QObject
{
    Q_OBJECT
public:
    // The start-up steps, in the order they run.
    enum class StartupStep {
        delegate,
        migrations,
        logger,
        theme,
        modelContainer,
        registeredDefaults,
        exceptionHandler,
        banner,
    };
    // Told after each step has run; for tests.
    using StepObserver = std::function<void(StartupStep)>;

    // The longest the tidying after launch waits for the first window to come on screen.
    static constexpr std::chrono::milliseconds launchTidyingLimit{2000};

    explicit CorvanthelApp(StepObserver observer = {});
    ~CorvanthelApp() override;

    // The first main window, then, once it is on screen, the tidying that follows launch.
    void showMainWindow();
    // Another main window (the New Window command).
    QMainWindow *openMainWindow();
    // Closes every main window, then runs the quit sequence.
    void quit();

    QList<QMainWindow *> mainWindows() const;

    // Whether the cache-data sheet is shown. The state is the application's:
    // while it is set, every open main window shows the sheet, a window
    // opened meanwhile too, and closing one sheet closes them all.
    bool showsCacheData() const { return m_showCacheData; }
    void setShowCacheData(bool show);
    ModelContainer &modelContainer() const { return *m_modelContainer; }
    AppDelegate &delegate() const { return *m_delegate; }
    AppCommands &commands() const { return *m_commands; }
    // For tests that look at when the tidying begins: a machine busy enough
    // can take longer than launchTidyingLimit to show the window. A running
    // wait starts again with the new limit.
    void setLaunchTidyingLimit(std::chrono::milliseconds limit);

private:
    // Opens the store, or stops the process: nothing runs without it. A
    // damaged store may be moved aside first, if the user says so.
    static std::unique_ptr<ModelContainer> makeModelContainer();
    // The one place main windows are made.
    QMainWindow *makeMainWindow();
    void mainWindowClosed(QObject *window);
    void presentCacheData(QMainWindow *window);

    std::unique_ptr<AppDelegate> m_delegate;
    std::unique_ptr<ModelContainer> m_modelContainer;
    std::unique_ptr<AppCommands> m_commands;
    // A closing window is told apart by its address alone: by the time it
    // says it is gone, it is no longer a main window to look at.
    struct OpenWindow
    {
        const QObject *identity;
        QPointer<QMainWindow> window;
    };
    QList<OpenWindow> m_windows;
    bool m_showCacheData = false;
    QList<QPointer<QDialog>> m_cacheDataSheets;
    QElapsedTimer m_startup;
    QStringList m_startupMarks;
    QTimer m_launchTidyingWait;
};
