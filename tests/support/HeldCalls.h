#pragma once

#include <QFileInfo>
#include <QString>

#include <condition_variable>
#include <memory>
#include <mutex>

#include <sys/types.h>
#include <unistd.h>

// File-system calls that do not return until the test lets them, as calls
// into a dead mount do. A FileProbe replacement calls enter() for the calls
// it holds; the first `holds` of them wait, any later ones pass at once.
// Shared with the replacement, which may outlive the test's own copy.
class HeldCalls
{
public:
    explicit HeldCalls(int holds = 1) : m_holds(holds) {}

    void enter()
    {
        std::unique_lock lock(m_mutex);
        ++m_calls;
        if (m_released || m_calls > m_holds)
            return;
        if (m_calls == 1)
            m_firstThread = ::gettid();
        ++m_waiting;
        m_changed.notify_all();
        m_changed.wait(lock, [this] { return m_released; });
        --m_waiting;
    }
    void release()
    {
        const std::lock_guard lock(m_mutex);
        m_released = true;
        m_changed.notify_all();
    }
    int calls()
    {
        const std::lock_guard lock(m_mutex);
        return m_calls;
    }
    int waiting()
    {
        const std::lock_guard lock(m_mutex);
        return m_waiting;
    }
    // Whether the thread of the first held call has ended: everything it
    // sent to the GUI thread is then queued there.
    bool firstThreadEnded()
    {
        const std::lock_guard lock(m_mutex);
        return m_firstThread != 0 && !QFileInfo::exists(QStringLiteral("/proc/self/task/%1").arg(m_firstThread));
    }

private:
    std::mutex m_mutex;
    std::condition_variable m_changed;
    const int m_holds;
    int m_calls = 0;
    int m_waiting = 0;
    bool m_released = false;
    pid_t m_firstThread = 0;
};
