/*
 * Feeds closures through a locked deque to one worker thread. async() appends and wakes the
 * worker, sync() is an async() job plus a wait, and waitUntilIdle() is a sync() of nothing.
 * m_mutex guards both the deque and the stop flag.
 */
#include "platform/SerialQueue.h"

#include <pthread.h>

SerialQueue::SerialQueue(std::string label)
    : m_label(std::move(label))
    , m_thread([this] { run(); })
{
    // Thread names are limited to 15 characters; keep the end, which is the distinctive part.
    const std::string name = m_label.size() > 15 ? m_label.substr(m_label.size() - 15) : m_label;
    pthread_setname_np(m_thread.native_handle(), name.c_str());
}

SerialQueue::~SerialQueue()
{
    {
        std::lock_guard lock(m_mutex);
        m_stopping = true;
    }
    m_wake.notify_one();
    m_thread.join();
}

void SerialQueue::async(std::function<void()> job)
{
    {
        std::lock_guard lock(m_mutex);
        m_jobs.push_back(std::move(job));
    }
    m_wake.notify_one();
}

void SerialQueue::sync(const std::function<void()> &job)
{
    // Called from a job, waiting would block the only thread that could finish it, so the job runs
    // at once, ahead of those queued.
    if (std::this_thread::get_id() == m_thread.get_id()) {
        job();
        return;
    }
    std::mutex doneMutex;
    std::condition_variable doneSignal;
    bool done = false;
    async([&] {
        job();
        // Signalled under the lock, so the waiter cannot return and destroy doneSignal during the
        // call.
        std::lock_guard lock(doneMutex);
        done = true;
        doneSignal.notify_one();
    });
    std::unique_lock lock(doneMutex);
    doneSignal.wait(lock, [&] { return done; });
}

void SerialQueue::waitUntilIdle()
{
    sync([] {});
}

void SerialQueue::run()
{
    for (;;) {
        std::function<void()> job;
        {
            std::unique_lock lock(m_mutex);
            m_wake.wait(lock, [this] { return m_stopping || !m_jobs.empty(); });
            // Awake without jobs means stopping; whatever was queued has run by then.
            if (m_jobs.empty())
                return;
            job = std::move(m_jobs.front());
            m_jobs.pop_front();
        }
        job();
    }
}
