#pragma once

#include <QCoroFuture>
#include <QCoroTask>
#include <QFuture>
#include <QtConcurrent>

#include <exception>
#include <functional>
#include <memory>
#include <optional>
#include <type_traits>

// Runs blocking file-system work on the thread pool and resumes the awaiting
// coroutine on its own thread with the work's result, or its exception
// rethrown there (QtConcurrent itself would turn it into an unrelated one).
template <typename T>
QCoro::Task<T> runBlocking(std::function<T()> work)
{
    const auto failure = std::make_shared<std::exception_ptr>();
    if constexpr (std::is_void_v<T>) {
        QFuture<void> running = QtConcurrent::run([work, failure] {
            try {
                work();
            } catch (...) {
                *failure = std::current_exception();
            }
        });
        co_await running;
        if (*failure)
            std::rethrow_exception(*failure);
    } else {
        QFuture<std::optional<T>> running = QtConcurrent::run([work, failure]() -> std::optional<T> {
            try {
                return work();
            } catch (...) {
                *failure = std::current_exception();
                return std::nullopt;
            }
        });
        std::optional<T> value = co_await running;
        if (*failure)
            std::rethrow_exception(*failure);
        co_return T(std::move(*value));
    }
}
