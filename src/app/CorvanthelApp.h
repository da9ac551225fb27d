#pragma once

#include <QObject>

#include <memory>

class ModelContainer;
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
    // The tidying that runs once launch has finished (the main window is up).
    static void runLaunchCleanUps();

    ModelContainer &modelContainer() const { return *m_modelContainer; }

private:
    // Opens the store, or stops the process: nothing runs without it. A
    // damaged store may be moved aside first, if the user says so.
    static std::unique_ptr<ModelContainer> makeModelContainer();

    std::unique_ptr<ModelContainer> m_modelContainer;
    std::unique_ptr<QMainWindow> m_mainWindow;
};
