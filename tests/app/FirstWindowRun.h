#pragma once

#include "app/AppDelegate.h"
#include "app/AppStartup.h"
#include "app/CorvanthelApp.h"
#include "models/PanePosition.h"
#include "platform/UserDefaults.h"
#include "services/local/LocalFileService.h"
#include "services/pane/BrowserPaneState.h"
#include "views/window/ContentView.h"
#include "views/window/MainWindow.h"

#include "QtWarnings.h"
#include "TestHome.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QMainWindow>
#include <QObject>
#include <QTest>
#include <QTimer>
#include <QWindow>

#include <array>
#include <chrono>
#include <functional>
#include <memory>

// The program started as main starts it, its first window driven from
// inside the program's own event loop once the window has settled: never
// from a test's waiting loop, which also runs deferred deletions that the
// program does not run before its loop starts.
namespace FirstWindowRun {

constexpr int pollMs = 100;
// A bound on the wait for the window, so a start that never settles fails
// instead of hanging; not a measure of speed (the benchmark measures that).
constexpr int givingUpAfterMs = 60000;
// Polls in a row with the same frame before the window counts as placed.
constexpr int settledPolls = 3;

inline const std::array<PanePosition, 3> paneSlots{PanePosition::single, PanePosition::left, PanePosition::right};

// Every pane has listed its folder or met its error.
inline bool listingsDone(ContentView *content)
{
    for (PanePosition slot : paneSlots) {
        BrowserPaneState *state = content->paneState(slot);
        if (!state)
            return false;
        const LocalFileService &service = state->localFileService();
        if (service.isLoading() || (service.items().isEmpty() && !service.error()))
            return false;
    }
    return true;
}

// What the driver of the window is given once it settled.
struct Settled
{
    CorvanthelApp &app;
    MainWindow *window = nullptr; // null when no window opened
    bool ready = false;           // the listings were done and the frame still before the bound
    bool quitsLater = false;      // set by a driver that quits the application itself
};

using Drive = std::function<void(Settled &)>;

// Polls the first window until its listings are done and its frame has
// settled, then hands it to the driver; quits afterwards unless the driver
// said it quits itself (a failed check always quits, so nothing hangs).
class Inspector : public QObject
{
public:
    Inspector(CorvanthelApp &app, Drive drive)
        : m_app(app)
        , m_drive(std::move(drive))
    {
        m_poll.setInterval(pollMs);
        connect(&m_poll, &QTimer::timeout, this, &Inspector::poll);
        m_poll.start();
        m_waited.start();
    }

private:
    MainWindow *window() const
    {
        const QList<QMainWindow *> windows = m_app.mainWindows();
        return windows.isEmpty() ? nullptr : qobject_cast<MainWindow *>(windows.first());
    }

    void poll()
    {
        MainWindow *shown = window();
        const bool exposed = shown && shown->windowHandle() && shown->windowHandle()->isExposed();
        const QRect frame = shown ? shown->frameGeometry() : QRect();
        m_stablePolls = frame == m_lastFrame ? m_stablePolls + 1 : 0;
        m_lastFrame = frame;
        const bool ready = exposed && listingsDone(shown->content()) && m_stablePolls >= settledPolls;
        if (!ready && m_waited.elapsed() < givingUpAfterMs)
            return;
        m_poll.stop();
        Settled settled{m_app, shown, ready};
        m_drive(settled);
        if (!settled.quitsLater || QTest::currentTestFailed())
            m_app.quit();
    }

    CorvanthelApp &m_app;
    Drive m_drive;
    QTimer m_poll;
    QElapsedTimer m_waited;
    QRect m_lastFrame;
    int m_stablePolls = 0;
};

// Told when the tidying after launch begins (the real tidying would end ssh
// processes of this machine, so only its start runs).
using Tidying = std::function<void(CorvanthelApp &)>;

// Starts the program as main does, with the user's settings as `prepare`
// leaves them, and drives its first window; returns the event loop's exit code.
inline int run(const std::function<void(UserDefaults &)> &prepare, const Drive &drive, const Tidying &tidying = {})
{
    UserDefaults &defaults = UserDefaults::standard();
    for (const QString &key : defaults.userValues().keys())
        defaults.remove(key);
    prepare(defaults);
    std::unique_ptr<Inspector> inspector;
    const int code = AppStartup::run([&](CorvanthelApp &app) {
        inspector = std::make_unique<Inspector>(app, drive);
        // What the tidying found is looked at, not how soon the window came:
        // a busy machine can take longer than the usual limit to show it.
        app.setLaunchTidyingLimit(std::chrono::milliseconds(givingUpAfterMs));
        app.delegate().setLaunchSteps({
            [&tidying, &app]() -> QCoro::Task<> {
                if (tidying)
                    tidying(app);
                co_return;
            },
            []() -> QCoro::Task<> { co_return; },
            [] {},
        });
    });
    inspector.reset();
    return code;
}

}

// The test program's main: the application is made here as main makes it
// (no test attributes), in a throwaway home; a Qt warning about the
// program's widgets fails the test.
#define CORVANTHEL_FIRST_WINDOW_TEST_MAIN(TestObject)                                                                  \
    int main(int argc, char **argv)                                                                                    \
    {                                                                                                                  \
        TestHome::install();                                                                                           \
        QApplication application(argc, argv);                                                                          \
        TestObject test;                                                                                               \
        QTEST_SET_MAIN_SOURCE_PATH                                                                                     \
        return QtWarnings::exec(&test, argc, argv);                                                                    \
    }
