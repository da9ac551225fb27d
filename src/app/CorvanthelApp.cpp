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
#include <QDialog>
#include <QMainWindow>
#include <QTimer>
#include <QWindow>

#include <cstdlib>
#include <utility>

namespace {

QString stepName(CorvanthelApp::StartupStep step)
{
    using Step = CorvanthelApp::StartupStep;
    switch (step) {
    case Step::delegate: return QStringLiteral("delegate");
    case Step::migrations: return QStringLiteral("migrations");
    case Step::logger: return QStringLiteral("logger");
    case Step::theme: return QStringLiteral("theme");
    case Step::modelContainer: return QStringLiteral("store");
    case Step::registeredDefaults: return QStringLiteral("defaults");
    case Step::exceptionHandler: return QStringLiteral("exception handler");
    case Step::banner: return QStringLiteral("banner");
    }
    return {};
}

// Tells once when a window is first on screen.
class FirstExposure : public QObject
{
public:
    FirstExposure(QWindow *window, std::function<void()> exposed)
        : QObject(window)
        , m_exposed(std::move(exposed))
    {
        window->installEventFilter(this);
    }

    bool eventFilter(QObject *watched, QEvent *event) override
    {
        if (event->type() == QEvent::Expose && static_cast<QWindow *>(watched)->isExposed()) {
            watched->removeEventFilter(this);
            m_exposed();
            deleteLater();
        }
        return false;
    }

private:
    std::function<void()> m_exposed;
};

}

CorvanthelApp::CorvanthelApp(StepObserver observer)
{
    m_startup.start();
    m_launchTidyingWait.setInterval(launchTidyingLimit);
    m_launchTidyingWait.setSingleShot(true);
    const auto done = [this, &observer](StartupStep step) {
        m_startupMarks.append(stepName(step) + QLatin1Char(' ') + QString::number(m_startup.elapsed()));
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
    m_commands->setWindowHook(AppCommands::Window::cacheData, [this](QMainWindow *) { setShowCacheData(true); });
    // The toolbar's gear is the Settings command of the menus, not a second way to open the window.
    MainWindow::setSettingsOpener([commands = m_commands.get()](QWidget *from) {
        commands->showWindow(AppCommands::Window::settings, qobject_cast<QMainWindow *>(from));
    });
    // Qt would end the event loop at once, before open sessions are closed:
    // the last main window's close starts the quit sequence instead.
    QGuiApplication::setQuitOnLastWindowClosed(false);
    // A quit that comes from elsewhere (the session ending) cannot wait for
    // sessions, but the folder sizes still reach the disk.
    connect(qApp, &QCoreApplication::aboutToQuit, this, [] { AppDelegate::flushFolderSizeCaches(); });
}

CorvanthelApp::~CorvanthelApp()
{
    MainWindow::setSettingsOpener({}); // it reaches the commands, which go with this object
    m_showCacheData = false; // sheets going with their windows change nothing now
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
    // The process ends below, before the log queue or the settings writer's
    // delay would get to them: the migrations' flags and copied preferences are kept.
    AppLogger::shared().flush();
    UserDefaults::standard().flush();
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
    if (m_showCacheData)
        presentCacheData(window);
    return window;
}

void CorvanthelApp::setShowCacheData(bool show)
{
    if (m_showCacheData == show)
        return;
    m_showCacheData = show;
    if (show) {
        for (QMainWindow *window : mainWindows())
            presentCacheData(window);
        return;
    }
    const QList<QPointer<QDialog>> sheets = std::exchange(m_cacheDataSheets, {});
    for (const QPointer<QDialog> &sheet : sheets) {
        if (sheet)
            sheet->close();
    }
}

void CorvanthelApp::presentCacheData(QMainWindow *window)
{
    CacheDataView *sheet = CacheDataView::present(window);
    m_cacheDataSheets.append(sheet);
    // A sheet that goes with its window changes nothing; one the user closes closes them all.
    connect(sheet, &QDialog::finished, this, [this] { setShowCacheData(false); });
}

void CorvanthelApp::showMainWindow()
{
    QMainWindow *window = openMainWindow();
    m_startupMarks.append(QStringLiteral("window made ") + QString::number(m_startup.elapsed()));
    // The tidying after launch keeps its order, but nothing in it is needed
    // to show the window, and its process and threads would compete with the
    // first paint: it starts once the window is on screen, or after
    // launchTidyingLimit for a window that does not come on screen (started
    // minimised), whichever is first.
    auto finishLaunching = [this, started = std::make_shared<bool>(false)] {
        if (std::exchange(*started, true))
            return;
        m_delegate->applicationDidFinishLaunching();
    };
    if (QWindow *handle = window->windowHandle()) {
        new FirstExposure(handle, [this, finishLaunching] {
            // Where start-up time went, in milliseconds since the application began.
            LOG_DEBUG(QStringLiteral("Start-up: first window on screen after ") + QString::number(m_startup.elapsed())
                      + QStringLiteral(" ms (") + m_startupMarks.join(QStringLiteral(", ")) + QLatin1Char(')'));
            finishLaunching();
        });
    }
    connect(&m_launchTidyingWait, &QTimer::timeout, this, finishLaunching);
    m_launchTidyingWait.start();
}

void CorvanthelApp::setLaunchTidyingLimit(std::chrono::milliseconds limit)
{
    m_launchTidyingWait.setInterval(limit);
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
