#pragma once

#include <QCoroTask>
#include <QObject>
#include <QPointer>

#include <chrono>
#include <coroutine>
#include <deque>
#include <memory>
#include <vector>

class RemoteCancellation;

// The sessions one connection has open on its server at once: the one owner
// of the connection's capacity. OpenSSH refuses sessions past its
// MaxSessions (10 unless the server says otherwise), so every command, copy
// and standby session of a connection takes a place here first: up to
// `limit` run, the others wait their turn, first come first served, and one
// whose caller stops waiting leaves the queue at once.
//
// Long work (copies, folder sizes) never takes the places reserved for
// commands, which the user waits on: a listing beside any number of copies
// finds a place at once or behind other commands only. A place given back
// goes to a waiting command before any queued long work, so at every limit
// a command waits at most for the work in flight. The limit is what the
// server was seen to hold at once, never more than the one set at the start.
// GUI thread only.
class SessionSlots : public QObject
{
    Q_OBJECT
public:
    // What a place is for: a command the user waits on (a listing, a
    // rename, a standby session), or long work that holds it for as long
    // as it runs.
    enum class Use { command, longWork };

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
        Slot(SessionSlots *owner, Use use);
        QPointer<SessionSlots> m_owner;
        Use m_use = Use::command;
        bool m_held = false;
    };

    explicit SessionSlots(int limit, QObject *parent = nullptr);
    ~SessionSlots() override;

    // Waits for a place. Throws the cancelled error once stop is cancelled
    // while it waits, and "not connected" once the slots are closed.
    QCoro::Task<Slot> acquire(std::shared_ptr<RemoteCancellation> stop, Use use = Use::command);
    // A place now, where one is free for use and nobody asked for one
    // before for the same use; else an empty slot.
    Slot tryAcquire(Use use = Use::command);
    // Every place free now, whatever it is for (to see how many the server
    // opens at once).
    std::vector<Slot> takeFree();
    // Whether a command's place may stay held by an idle session: only
    // where another place stays free beside it.
    bool hasRoomForSpare() const { return !m_closed && m_inUse < m_limit; }
    // The server takes limit sessions at once (at least 1, at most the limit
    // the slots began with): places past a lowered limit are given out again
    // only once enough of them came back; a raised one is given out at once.
    void setLimit(int limit);
    int ceiling() const { return m_ceiling; }
    // Waits until some place is given back, at most `limit`; false when none
    // was. For a session the server refused while others were open.
    QCoro::Task<bool> nextRelease(std::chrono::milliseconds limit, std::shared_ptr<RemoteCancellation> stop);
    // Every wait ends with "not connected", and nothing is given out any more.
    void close();

    int limit() const { return m_limit; }
    // The places long work may hold at once: the limit less those kept for
    // commands (two of them, one where the limit is small, none where it is one).
    int longWorkLimit() const;
    // Whether long work given a place now could keep a command waiting
    // until it ends: a command waits already, or the limit keeps no place
    // for commands. Work made of many pieces then takes one at a time.
    bool commandsCouldWaitOnLongWork() const;
    int inUse() const { return m_inUse; }
    int longWorkInUse() const { return m_longWorkInUse; }
    int waiting() const { return int(m_queue.size()); }
    int waiting(Use use) const;

private:
    struct Waiter;
    // Suspends until the waiter is woken; resumes it from the event loop, never from inside the call that woke it.
    struct WaiterAwaiter;
    static void wake(const std::shared_ptr<Waiter> &waiter);
    bool fits(Use use) const;
    // Gives places to the waiters of one use, in the order they asked.
    void grantWaiting(Use use);
    void take(Use use);
    void giveBack(Use use);
    void grantWaiting();

    const int m_ceiling;
    int m_limit;
    int m_inUse = 0;
    int m_longWorkInUse = 0;
    bool m_closed = false;
    std::deque<std::shared_ptr<Waiter>> m_queue;
    // Waiting for the next place given back (nextRelease).
    std::deque<std::shared_ptr<Waiter>> m_listeners;
};
