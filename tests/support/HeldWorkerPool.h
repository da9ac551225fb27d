#pragma once

#include <QSemaphore>
#include <QThreadPool>

#include <memory>
#include <utility>

// The application's worker pool with every thread of it kept busy until
// release(): work started meanwhile waits in the pool's queue. A test holds
// the pool to see what the program does while that work is under way,
// which on a busy machine could otherwise be over before the call that
// started it returns.
class HeldWorkerPool
{
public:
    HeldWorkerPool()
        : m_threads(QThreadPool::globalInstance()->maxThreadCount())
        , m_gates(std::make_shared<Gates>())
    {
        for (int i = 0; i < m_threads; ++i)
            QThreadPool::globalInstance()->start([gates = m_gates] {
                gates->held.release();
                gates->holding.acquire();
            });
        m_gates->held.acquire(m_threads);
    }
    ~HeldWorkerPool() { release(); }
    HeldWorkerPool(const HeldWorkerPool &) = delete;
    HeldWorkerPool &operator=(const HeldWorkerPool &) = delete;

    void release()
    {
        if (!std::exchange(m_released, true))
            m_gates->holding.release(m_threads);
    }

private:
    // Shared with the pool's threads, which may still be leaving them once the test's copy is gone.
    struct Gates
    {
        QSemaphore held;
        QSemaphore holding;
    };
    int m_threads;
    std::shared_ptr<Gates> m_gates;
    bool m_released = false;
};
