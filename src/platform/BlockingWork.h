#pragma once

#include "platform/OwnThread.h"
#include "platform/ReleaseOnWorker.h"

#include <QCoroFuture>
#include <QCoroTask>
#include <QFuture>
#include <QPromise>
#include <QtConcurrent>

#include <exception>
#include <functional>
#include <memory>
#include <optional>
#include <type_traits>
#include <variant>

// Where blocking work runs: the shared thread pool, or a thread of its own
// for work that may never return (a call into a dead mount), so that it
// holds no pool thread other work waits for and nothing waits for it at exit.
enum class BlockingThread { pool, own };

// Runs blocking file-system work off the calling thread and resumes the
// awaiting coroutine on its own thread with the work's result, or its
// exception rethrown there (QtConcurrent itself would turn it into an
// unrelated one). The result is handed over whole, never through the
// future's store, which the GUI thread would free a moment later, and the
// work, with what it captured (a replace's many paths), is let go of on a
// worker: a listing of thousands of entries is freed where it was made.
template <typename T>
QCoro::Task<T> runBlocking(std::function<T()> work, BlockingThread where = BlockingThread::pool)
{
    using Stored = std::conditional_t<std::is_void_v<T>, std::monostate, T>;
    const auto failure = std::make_shared<std::exception_ptr>();
    const auto held = std::make_shared<std::optional<Stored>>();
    std::function<void()> guarded = [work = std::move(work), held, failure] {
        try {
            if constexpr (std::is_void_v<T>) {
                work();
                held->emplace();
            } else {
                held->emplace(work());
            }
        } catch (...) {
            *failure = std::current_exception();
        }
    };
    const ReleasedOnWorker released(guarded);
    QFuture<void> running;
    if (where == BlockingThread::own) {
        auto promise = std::make_shared<QPromise<void>>();
        promise->start();
        running = promise->future();
        if (!runOnOwnThread([promise, guarded] {
                guarded();
                promise->finish();
            }))
            running = QtConcurrent::run(guarded); // no thread to spare: the shared pool then
    } else {
        running = QtConcurrent::run(guarded);
    }
    co_await running;
    if (*failure)
        std::rethrow_exception(*failure);
    if constexpr (!std::is_void_v<T>)
        co_return T(std::move(**held));
}
