#pragma once

#include <QFuture>
#include <QThreadPool>
#include <QtConcurrent/QtConcurrentRun>

#include <QCoroTask>
#include <qcoro/qcorofuture.h>

#include <memory>
#include <optional>
#include <tuple>
#include <type_traits>
#include <utility>

// Lets go of a value on a worker thread: freeing the last reference to a
// large tree (a hundred thousand names and versions) takes a while, which
// the GUI thread should spend on its events. A value others still share is
// only let go of; whoever holds it last frees it.
template <typename T>
void releaseOnWorker(T &&value)
{
    static_assert(!std::is_lvalue_reference_v<T>, "hand the value over: releaseOnWorker(std::move(value))");
    QThreadPool::globalInstance()->start([held = std::move(value)]() mutable { const T gone = std::move(held); });
}

// Lets go of the values it names on a worker when its scope ends, however
// it ends (a return, a throw). Declared after them, it runs before their
// own destructors, which then find them empty.
template <typename... T>
class ReleasedOnWorker
{
    static_assert((!std::is_const_v<T> && ...), "a const value can't be handed over");

public:
    explicit ReleasedOnWorker(T &...values)
        : m_values(values...)
    {
    }
    ~ReleasedOnWorker()
    {
        std::apply([](T &...each) { (releaseOnWorker(std::move(each)), ...); }, m_values);
    }
    ReleasedOnWorker(const ReleasedOnWorker &) = delete;
    ReleasedOnWorker &operator=(const ReleasedOnWorker &) = delete;

private:
    std::tuple<T &...> m_values;
};

// Runs work on a worker and hands its result over whole. A result awaited
// straight from its QFuture stays shared with the future's store, which the
// future's watcher frees on the GUI thread a moment after the wait, and
// with it, often, the last reference to a large tree.
template <typename Work>
QCoro::Task<std::invoke_result_t<Work>> resultFromWorker(Work work)
{
    using Result = std::invoke_result_t<Work>;
    const auto held = std::make_shared<std::optional<Result>>();
    QFuture<void> running = QtConcurrent::run([held, work = std::move(work)]() mutable { held->emplace(work()); });
    co_await running;
    co_return std::move(**held);
}
