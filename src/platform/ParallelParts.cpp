/*
 * Spreads parts of work over the calling thread and one shared pool. A run hands out indexes from
 * an atomic counter, a queue hands out closures from a deque under a mutex. In both, the caller
 * works too, then sleeps on a condition variable until the parts that helpers took are done.
 */
#include "platform/ParallelParts.h"

#include "platform/WorkerThreads.h"

#include <QThreadPool>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <deque>
#include <mutex>

namespace {

QThreadPool &pool()
{
    // The calling thread is one of the workers.
    static QThreadPool &threads = newWorkerPool(workerThreadCount() - 1);
    return threads;
}

// Parts are taken from a shared counter by whoever runs: a helper that starts
// late finds nothing left and ends at once.
struct Run
{
    const std::function<void(int)> *part;
    int count;
    std::atomic<int> next = 0;
    std::mutex mutex;
    std::condition_variable finished;
    int done = 0;

    void work()
    {
        int finishedHere = 0;
        for (int i = next++; i < count; i = next++) {
            (*part)(i);
            ++finishedHere;
        }
        if (finishedHere == 0)
            return;
        // Adding under the mutex keeps the last count from slipping in between the waiter's check
        // and its sleep.
        std::lock_guard lock(mutex);
        done += finishedHere;
        if (done == count)
            finished.notify_all();
    }
};

} // namespace

void ParallelParts::run(int count, const std::function<void(int)> &part)
{
    if (count <= 0)
        return;
    const int helpers = std::min(count, workerThreadCount()) - 1;
    if (helpers <= 0) {
        for (int i = 0; i < count; ++i)
            part(i);
        return;
    }
    // Shared with the helpers, which may start after this call has returned.
    const auto shared = std::make_shared<Run>();
    // Only a pointer to the caller's function is kept: a late helper finds next at or past count
    // and never follows it.
    shared->part = &part;
    shared->count = count;
    for (int i = 0; i < helpers; ++i)
        pool().start([shared] { shared->work(); });
    shared->work();
    std::unique_lock lock(shared->mutex);
    shared->finished.wait(lock, [&] { return shared->done == shared->count; });
}

int ParallelParts::partCount(long long items, long long minimumPerPart)
{
    // 1000 items with a minimum of 300 and 8 workers give 3 parts; 0 items still give 1.
    const long long most = std::max(1LL, items / std::max(1LL, minimumPerPart));
    return int(std::min<long long>(workerThreadCount(), most));
}

struct ParallelParts::Queue::State
{
    std::mutex mutex;
    std::condition_variable changed;
    std::deque<std::function<void()>> waiting;
    int running = 0;
    int helpers = 0;

    // Takes the next part and runs it; false when none is waiting.
    bool runNext(std::unique_lock<std::mutex> &lock)
    {
        if (waiting.empty())
            return false;
        std::function<void()> part = std::move(waiting.front());
        waiting.pop_front();
        ++running;
        // Unlocked while the part runs, so others can add and take parts; running keeps finish()
        // waiting for it meanwhile.
        lock.unlock();
        part();
        lock.lock();
        --running;
        changed.notify_all();
        return true;
    }
};

ParallelParts::Queue::Queue()
    : m_state(std::make_shared<State>())
{
}

ParallelParts::Queue::~Queue()
{
    finish();
}

void ParallelParts::Queue::add(std::function<void()> part)
{
    std::unique_lock lock(m_state->mutex);
    m_state->waiting.push_back(std::move(part));
    if (m_state->helpers >= workerThreadCount() - 1)
        return;
    ++m_state->helpers;
    pool().start([state = m_state] {
        std::unique_lock helperLock(state->mutex);
        while (state->runNext(helperLock)) {
        }
        // Lowered under the same lock that found the deque empty, so a later add() starts a new
        // helper instead of counting on this one.
        --state->helpers;
    });
}

void ParallelParts::Queue::finish()
{
    std::unique_lock lock(m_state->mutex);
    // Goes back to runNext after each wake-up, since parts may have been added during the wait.
    while (m_state->runNext(lock) || m_state->running > 0) {
        if (m_state->waiting.empty() && m_state->running > 0)
            m_state->changed.wait(lock);
    }
}
