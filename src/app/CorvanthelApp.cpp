#include "app/CorvanthelApp.h"

#include "platform/UserDefaults.h"
#include "services/shared/AppLogger.h"

#include <QMainWindow>

CorvanthelApp::CorvanthelApp()
{
    AppLogger::shared();
    UserDefaults::standard().registerDefaults({{QStringLiteral("NSInitialToolTipDelay"), 500}});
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
