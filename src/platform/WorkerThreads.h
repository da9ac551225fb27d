#pragma once

#include <QThread>
#include <QThreadPool>

#include <algorithm>
#include <cstdlib>

// How many threads the parallel local work (folder walks, listings, pastes)
// may use. CORVANTHEL_WORKER_THREADS caps it, so a benchmark can show how the
// parallel code does on a small machine.
inline int workerThreadCount()
{
    static const int count = [] {
        const int ideal = std::max(1, QThread::idealThreadCount());
        if (const char *limit = std::getenv("CORVANTHEL_WORKER_THREADS")) {
            const int asked = std::atoi(limit);
            if (asked > 0)
                return std::min(asked, ideal * 4);
        }
        return ideal;
    }();
    return count;
}

// A pool of its own for one kind of work, so a long walk never holds up
// the work of another pool. Kept for the life of the process: nothing waits
// at exit for its threads, whose work is stopped instead.
inline QThreadPool &newWorkerPool(int maxThreads)
{
    auto *pool = new QThreadPool;
    pool->setMaxThreadCount(std::max(1, maxThreads));
    return *pool;
}
