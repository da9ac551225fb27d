#pragma once

#include <QCoroSignal>
#include <QCoroTask>
#include <QCoroTimer>
#include <QObject>

#include <chrono>
#include <exception>
#include <functional>
#include <memory>
#include <optional>
#include <type_traits>

// Tells the waiters of a SharedOutcome that it is settled.
class OutcomeSignal : public QObject
{
    Q_OBJECT
Q_SIGNALS:
    void settled();
};

// The outcome of one running task that any number of callers may wait for,
// each for as long as it chooses: a waiter that gives up leaves the task
// running and its outcome to the others. QCoro has no cancellation, so this
// is how a wait gets an upper bound. Lives on the GUI thread; hold it by
// shared_ptr, since the task writes into it when it ends.
template <typename T>
class SharedOutcome
{
public:
    using Value = std::conditional_t<std::is_void_v<T>, bool, T>;

    // Runs task and keeps what it ends with; keepAlive (the object the task
    // works on) lives at least as long as the task, even when every waiter
    // has given up on it.
    static std::shared_ptr<SharedOutcome> start(QCoro::Task<T> task, std::shared_ptr<void> keepAlive = {})
    {
        auto outcome = std::make_shared<SharedOutcome>();
        // The runner is dropped on purpose: QCoro keeps a dropped task's frame alive until it ends.
        run(std::move(task), outcome, std::move(keepAlive));
        return outcome;
    }

    bool isSettled() const { return m_settled; }

    // The task's value or its exception. With a limit, gives up after that
    // long and answers nothing; the task itself runs on.
    QCoro::Task<std::optional<Value>> wait(std::optional<std::chrono::milliseconds> limit = std::nullopt)
    {
        // Waiters hold the outcome too, so it outlives every one of them.
        const std::shared_ptr<SharedOutcome> self = m_self.lock();
        if (!m_settled) {
            if (limit)
                co_await qCoro(&m_signal, &OutcomeSignal::settled, *limit);
            else
                co_await qCoro(&m_signal, &OutcomeSignal::settled);
        }
        if (!m_settled)
            co_return std::nullopt;
        if (m_failure)
            std::rethrow_exception(m_failure);
        co_return std::optional<Value>(*m_value);
    }

    // Waits until it is settled, looking every `look` whether stopped says
    // the caller stopped: false then. Looked at rather than awaited beside
    // a timer, since a signal's wait ended by a timer may still hear a
    // signal sent meanwhile.
    QCoro::Task<bool> settledUnless(std::function<bool()> stopped, std::chrono::milliseconds look)
    {
        const std::shared_ptr<SharedOutcome> self = m_self.lock();
        while (!m_settled) {
            if (stopped())
                co_return false;
            co_await QCoro::sleepFor(look);
        }
        co_return true;
    }

private:
    static QCoro::Task<> run(QCoro::Task<T> task, std::shared_ptr<SharedOutcome> outcome, std::shared_ptr<void>)
    {
        outcome->m_self = outcome;
        try {
            if constexpr (std::is_void_v<T>) {
                co_await std::move(task);
                outcome->m_value.emplace(true);
            } else {
                outcome->m_value.emplace(co_await std::move(task));
            }
        } catch (...) {
            outcome->m_failure = std::current_exception();
        }
        outcome->m_settled = true;
        Q_EMIT outcome->m_signal.settled();
    }

    std::weak_ptr<SharedOutcome> m_self;
    OutcomeSignal m_signal;
    bool m_settled = false;
    std::optional<Value> m_value;
    std::exception_ptr m_failure;
};
