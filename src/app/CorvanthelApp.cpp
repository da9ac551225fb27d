#include "app/CorvanthelApp.h"

#include "app/AppCommands.h"
#include "app/AppDelegate.h"
#include "app/AppMenus.h"
#include "app/StoreStartup.h"
#include "app/UncaughtExceptionHandler.h"
#include "models/ModelContainer.h"
#include "platform/AppLogger.h"
#include "platform/UserDefaults.h"
#include "services/startup/StorageMigration.h"
#include "views/about/AboutWindow.h"
#include "views/cachedata/CacheDataView.h"
#include "views/pane/MessageBoxAlertPresenter.h"
#include "views/settings/SettingsView.h"
#include "views/widgets/ThemeController.h"
#include "views/window/MainWindow.h"

#include <QApplication>
#include <QMainWindow>

#include <cstdlib>

CorvanthelApp::CorvanthelApp(StepObserver observer)
{
    const auto done = [&observer](StartupStep step) {
        if (observer)
            observer(step);
    };
    m_delegate = std::make_unique<AppDelegate>();
    done(StartupStep::delegate);

    UserDefaults &defaults = UserDefaults::standard();
    StorageMigration::migrateDefaults(defaults);
    StorageMigration::migrateStorage(defaults);
    done(StartupStep::migrations);

    AppLogger::shared();
    done(StartupStep::logger);

    ThemeController::instance().follow(defaults);
    done(StartupStep::theme);

    static MessageBoxAlertPresenter alerts;
    AlertPresenter::setCurrent(&alerts);
    m_modelContainer = makeModelContainer();
    done(StartupStep::modelContainer);

    defaults.registerDefaults({{QStringLiteral("NSInitialToolTipDelay"), 500}});
    done(StartupStep::registeredDefaults);

    UncaughtExceptionHandler::install();
    done(StartupStep::exceptionHandler);

    AppLogger::shared().logStartup();
    done(StartupStep::banner);

    m_commands = std::make_unique<AppCommands>([this] { openMainWindow(); }, [this] { quit(); });
    m_commands->setWindowHook(AppCommands::Window::settings, [](QMainWindow *) { SettingsView::showShared(); });
    m_commands->setWindowHook(AppCommands::Window::about, [](QMainWindow *) { AboutWindow::showShared(); });
    m_commands->setWindowHook(AppCommands::Window::cacheData,
                              [](QMainWindow *from) { CacheDataView::present(from); });
    // Qt would end the event loop at once, before open sessions are closed:
    // the last main window's close starts the quit sequence instead.
    QGuiApplication::setQuitOnLastWindowClosed(false);
    // A quit that comes from elsewhere (the session ending) cannot wait for
    // sessions, but the folder sizes still reach the disk.
    connect(qApp, &QCoreApplication::aboutToQuit, this, [] { AppDelegate::flushFolderSizeCaches(); });
}

CorvanthelApp::~CorvanthelApp()
{
    const QList<QMainWindow *> open = mainWindows();
    m_windows.clear();
    for (QMainWindow *window : open) {
        disconnect(window, nullptr, this, nullptr);
        delete window;
    }
}

std::unique_ptr<ModelContainer> CorvanthelApp::makeModelContainer()
{
    StoreStartup::Outcome outcome =
        StoreStartup::open(ModelContainer::defaultStorePath(), StoreStartup::askWithMessageBox);
    if (outcome.container)
        return std::move(outcome.container);
    AppLogger::shared().flush(); // the process ends below, before the log queue would get to it
    qFatal("%s", qUtf8Printable(outcome.fatalMessage));
    std::abort();
}

QMainWindow *CorvanthelApp::makeMainWindow()
{
    return new MainWindow(*m_modelContainer);
}

QMainWindow *CorvanthelApp::openMainWindow()
{
    QMainWindow *window = makeMainWindow();
    window->setAttribute(Qt::WA_DeleteOnClose);
    AppMenus::install(window, *m_commands);
    m_windows.append(OpenWindow{window, window});
    connect(window, &QObject::destroyed, this, &CorvanthelApp::mainWindowClosed);
    window->show();
    return window;
}

void CorvanthelApp::showMainWindow()
{
    openMainWindow();
    m_delegate->applicationDidFinishLaunching();
}

QList<QMainWindow *> CorvanthelApp::mainWindows() const
{
    QList<QMainWindow *> open;
    for (const OpenWindow &entry : m_windows) {
        if (entry.window)
            open.append(entry.window.data());
    }
    return open;
}

void CorvanthelApp::mainWindowClosed(QObject *window)
{
    m_windows.removeIf([window](const OpenWindow &entry) { return entry.identity == window; });
    if (m_windows.isEmpty())
        m_delegate->applicationShouldTerminate();
}

void CorvanthelApp::quit()
{
    // Each window saves what it keeps as it closes; the last one to go
    // starts the quit sequence, and a window that stays open does not stop it.
    for (QMainWindow *window : mainWindows())
        window->close();
    m_delegate->applicationShouldTerminate();
}
