#pragma once

#include <QObject>

#include <memory>

class QMainWindow;

// The application: runs the start-up steps in their fixed order, then shows
// the main window.
class CorvanthelApp : public QObject
{
    Q_OBJECT
public:
    CorvanthelApp();
    ~CorvanthelApp() override;

    void showMainWindow();

private:
    std::unique_ptr<QMainWindow> m_mainWindow;
};
