#include "app/CorvanthelApp.h"

#include "app/UncaughtExceptionHandler.h"
#include "platform/UserDefaults.h"
#include "services/shared/AppLogger.h"
#include "services/shared/StorageMigration.h"

#include <QMainWindow>

CorvanthelApp::CorvanthelApp()
{
    UserDefaults &defaults = UserDefaults::standard();
    StorageMigration::migrateDefaults(defaults);
    StorageMigration::migrateStorage(defaults);
    AppLogger::shared();
    defaults.registerDefaults({{QStringLiteral("NSInitialToolTipDelay"), 500}});
    UncaughtExceptionHandler::install();
    AppLogger::shared().logStartup();
}

CorvanthelApp::~CorvanthelApp() = default;

void CorvanthelApp::showMainWindow()
{
    m_mainWindow = std::make_unique<QMainWindow>();
    m_mainWindow->setWindowTitle(QStringLiteral("Corvanthel"));
    m_mainWindow->resize(1100, 700);
    m_mainWindow->show();
}
