#pragma once

#include <QCoroTask>
#include <QObject>
#include <QPointer>

#include <chrono>
#include <coroutine>
#include <deque>
#include <memory>

class RemoteCancellation;

// The sessions one connection has open on its server at once. OpenSSH
// refuses sessions past its MaxSessions (10 unless the server says
// otherwise), so every command, copy and standby session of a connection
// takes a place here first: up to `limit` run, the others wait their turn,
// first come first served, and one whose caller stops waiting leaves the
// queue at once. GUI thread only.
class SessionSlots : public QObject
{
    Q_OBJECT
public:
    // One session's place, given back when it is destroyed or released.
    class Slot
    {
    public:
        Slot() = default;
        Slot(Slot &&other) noexcept;
        Slot &operator=(Slot &&other) noexcept;
        Slot(const Slot &) = delete;
        Slot &operator=(const Slot &) = delete;
        ~Slot() { release(); }

        bool isHeld() const { return m_held; }
        void release();

    private:
        friend class SessionSlots;
        explicit Slot(SessionSlots *owner);
        QPointer<SessionSlots> m_owner;
        bool m_held = false;
    };

    explicit SessionSlots(int limit, QObject *parent = nullptr);
    ~SessionSlots() override;

    // Waits for a place. Throws the cancelled error once stop is cancelled
    // while it waits, and "not connected" once the slots are closed.
    QCoro::Task<Slot> acquire(std::shared_ptr<RemoteCancellation> stop);
    // A place now, where one is free and nobody waits for one; else an empty slot.
    Slot tryAcquire();
    // Waits until some place is given back, at most `limit`; false when none
    // was. For a session the server refused while others were open.
    QCoro::Task<bool> nextRelease(std::chrono::milliseconds limit, std::shared_ptr<RemoteCancellation> stop);
    // Every wait ends with "not connected", and nothing is given out any more.
    void close();

    int limit() const { return m_limit; }
    int inUse() const { return m_inUse; }
    int waiting() const { return int(m_queue.size()); }

private:
    struct Waiter;
    // Suspends until the waiter is woken; resumes it from the event loop, never from inside the call that woke it.
    struct WaiterAwaiter;
    static void wake(const std::shared_ptr<Waiter> &waiter);
    void giveBack();
    void grantWaiting();

    const int m_limit;
    int m_inUse = 0;
    bool m_closed = false;
    std::deque<std::shared_ptr<Waiter>> m_queue;
    // Waiting for the next place given back (nextRelease).
    std::deque<std::shared_ptr<Waiter>> m_listeners;
};
