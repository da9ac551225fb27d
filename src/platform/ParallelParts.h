#pragma once

#include <functional>
#include <memory>

// Runs the parts of one piece of local work (a listing's stats, the sort keys
// of its names) on the calling thread and on a pool of its own, sized by
// workerThreadCount(). The pool is not Qt's global one, which other work
// fills; and the calling thread takes parts as well, so the work goes on
// even while the pool is busy elsewhere. With one worker thread every part
// runs on the calling thread, in order.
namespace ParallelParts {

// Calls part(i) once for each i in [0, count) and returns when all are done.
// Must not be called from inside a part.
void run(int count, const std::function<void(int)> &part);

// How many parts a run of `items` things is worth cutting into: one per
// worker thread, but none smaller than minimumPerPart.
int partCount(long long items, long long minimumPerPart);

// Parts handed over while the caller is still producing them (the names of
// a folder as each read of it returns them): the pool starts on the first
// while the caller reads on. finish() runs what no helper has taken yet on
// the calling thread and waits for the rest.
class Queue
{
public:
    Queue();
    ~Queue(); // finishes
    Queue(const Queue &) = delete;
    Queue &operator=(const Queue &) = delete;

    void add(std::function<void()> part);
    void finish();

private:
    struct State;
    std::shared_ptr<State> m_state;
};

}
