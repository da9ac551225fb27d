#include "app/CorvanthelApp.h"

#include "app/StoreStartup.h"
#include "app/UncaughtExceptionHandler.h"
#include "models/ModelContainer.h"
#include "platform/UserDefaults.h"
#include "platform/AppLogger.h"
#include "platform/DetachedTask.h"
#include "services/remote/RemoteFileCache.h"
#include "services/sftp/SSHClient.h"
#include "services/startup/StorageMigration.h"
#include "views/window/DualPaneContent.h"
#include "views/pane/MessageBoxAlertPresenter.h"
#include "views/widgets/ThemeController.h"

#include <QDir>
#include <QtConcurrent/QtConcurrentRun>
#include <qcoro/qcorofuture.h>
#include <QMainWindow>

#include <cstdlib>

CorvanthelApp::CorvanthelApp()
{
    UserDefaults &defaults = UserDefaults::standard();
    StorageMigration::migrateDefaults(defaults);
    StorageMigration::migrateStorage(defaults);
    AppLogger::shared();
    ThemeController::instance().follow(defaults);
    static MessageBoxAlertPresenter alerts;
    AlertPresenter::setCurrent(&alerts);
    m_modelContainer = makeModelContainer();
    defaults.registerDefaults({{QStringLiteral("NSInitialToolTipDelay"), 500}});
    UncaughtExceptionHandler::install();
    AppLogger::shared().logStartup();
}

CorvanthelApp::~CorvanthelApp() = default;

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

void CorvanthelApp::showMainWindow()
{
    m_mainWindow = std::make_unique<QMainWindow>();
    m_mainWindow->setWindowTitle(QStringLiteral("Corvanthel"));
    m_mainWindow->setCentralWidget(new DualPaneContent(QDir::homePath(), QDir::homePath()));
    m_mainWindow->resize(1300, 760);
    m_mainWindow->show();
    runLaunchCleanUps();
}

void CorvanthelApp::runLaunchCleanUps()
{
    // Each starts its work in the background and returns at once.
    RemoteFileCache::shared().pruneExpired();
    // What an instance that ended without quitting left running: its ssh
    // masters, agent and helpers. Waits for pkill, so off the GUI thread.
    auto sweep = []() -> QCoro::Task<> {
        QFuture<void> job = QtConcurrent::run([] { SSHClient::killStaleMasters(); });
        co_await job;
    };
    startDetached(sweep(), QStringLiteral("Ending SSH connections left by an earlier run"));
}
