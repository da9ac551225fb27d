#include "app/CorvanthelApp.h"

#include "models/ModelContainer.h"
#include "platform/UserDefaults.h"
#include "services/shared/AppLogger.h"

#include <QMainWindow>

#include <cstdlib>

CorvanthelApp::CorvanthelApp()
{
    AppLogger::shared();
    m_modelContainer = makeModelContainer();
    UserDefaults::standard().registerDefaults({{QStringLiteral("NSInitialToolTipDelay"), 500}});
    AppLogger::shared().logStartup();
}

CorvanthelApp::~CorvanthelApp() = default;

std::unique_ptr<ModelContainer> CorvanthelApp::makeModelContainer()
{
    try {
        return std::make_unique<ModelContainer>();
    } catch (const ModelStoreError &error) {
        LOG_ERROR_CAUSE(QStringLiteral("Failed to create ModelContainer"), error.userMessage());
        AppLogger::shared().flush(); // the process ends below, before the log queue would get to it
        qFatal("Could not create ModelContainer: %s", qUtf8Printable(error.fullDescription()));
        std::abort();
    }
}

void CorvanthelApp::showMainWindow()
{
    m_mainWindow = std::make_unique<QMainWindow>();
    m_mainWindow->setWindowTitle(QStringLiteral("Corvanthel"));
    m_mainWindow->resize(1100, 700);
    m_mainWindow->show();
}
