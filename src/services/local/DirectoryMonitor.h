#pragma once

#include <QString>

#include <functional>

// Watches one local folder and calls onChange on the GUI thread after entries
// appear in it, vanish or are renamed, or the folder itself is deleted or
// renamed. Events that arrive together are merged into one call. A change
// inside a file that leaves the folder's entries alone is not reported.
// Create, start, stop and destroy on the GUI thread.
class DirectoryMonitor
{
public:
    DirectoryMonitor(QString path, std::function<void()> onChange);
    ~DirectoryMonitor();
    DirectoryMonitor(const DirectoryMonitor &) = delete;
    DirectoryMonitor &operator=(const DirectoryMonitor &) = delete;

    // Begins delivering events; a folder that cannot be watched is logged and
    // leaves the monitor inert.
    void start();
    void stop();

    QString path() const { return m_path; }
    bool isWatching() const { return m_watchDescriptor >= 0; }

    // Folders watched by every monitor of the process (one kernel watch each).
    static int activeWatchCount();

private:
    friend class InotifyHub;
    void deliver();
    void watchEnded();

    QString m_path;
    std::function<void()> m_onChange;
    int m_watchDescriptor = -1;
};
