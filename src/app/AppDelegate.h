#pragma once

#include <QCoroTask>
#include <QObject>

#include <chrono>
#include <functional>

// The work around launch and quit: the tidying once launch has finished,
// and at quit the pending folder-size caches written and every open remote
// session closed before the process ends. A session that cannot be closed
// holds the quit up for disconnectLimit at most. Lives on the GUI thread.
class AppDelegate : public QObject
{
    Q_OBJECT
public:
    static constexpr std::chrono::milliseconds disconnectLimit{10000};
    static constexpr std::chrono::milliseconds warmUpDelay{1000};

    // What launch runs, in this order: the first to completion (off the GUI
    // thread) before the second starts, then the fourth where given, even
    // where those failed; the third warmUpDelay after launch.
    struct LaunchSteps
    {
        std::function<QCoro::Task<>()> killStaleMasters;
        std::function<QCoro::Task<>()> pruneExpired;
        std::function<void()> warmUp;
        // Finishes the local replaces an earlier run was killed in.
        std::function<QCoro::Task<>()> settleLocalReplaces;
    };
    static LaunchSteps defaultLaunchSteps();

    explicit AppDelegate(QObject *parent = nullptr);

    void applicationDidFinishLaunching();
    // Runs the quit sequence, once, and ends with the quit function
    // (QCoreApplication::quit unless replaced). A second request while the
    // first runs changes nothing.
    void applicationShouldTerminate();
    bool isTerminating() const { return m_terminating; }

    // Writes the folder-size caches whose save is pending.
    static void flushFolderSizeCaches();

    // For tests: what launch runs, what ends the process, how long quit waits.
    void setLaunchSteps(LaunchSteps steps) { m_launchSteps = std::move(steps); }
    void setQuitFunction(std::function<void()> quit) { m_quit = std::move(quit); }
    void setDisconnectLimit(std::chrono::milliseconds limit) { m_disconnectLimit = limit; }

Q_SIGNALS:
    // The tidying after launch has run to its end, failed steps included.
    void launchTidyingFinished();
    void terminationCompleted();

private:
    void completeTermination();

    LaunchSteps m_launchSteps;
    std::function<void()> m_quit;
    std::chrono::milliseconds m_disconnectLimit = disconnectLimit;
    bool m_terminating = false;
};
