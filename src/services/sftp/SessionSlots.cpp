/*
 * Counts the places in use and parks coroutines that find none. An acquire that cannot be served
 * at once puts a shared Waiter in m_queue; a place given back, a raised limit, a cancellation or
 * close sets that waiter's outcome and then wakes it. The coroutine resumes later from the event
 * loop, reads the outcome, and returns or throws. nextRelease waits the same way in m_listeners
 * but takes no place. Places are counted when granted, so the counters include coroutines yet to
 * resume.
 */
#include "services/sftp/SessionSlots.h"

#include "services/remote/RemoteCancellation.h"
#include "services/sftp/SSHError.h"

#include <QCoreApplication>
#include <QTimer>

#include <algorithm>

// Shared by the queue and the waiting coroutine, so it outlives its removal from the queue. The
// outcome leaves waiting once, before wake is called.
struct SessionSlots::Waiter
{
    enum class Outcome { waiting, granted, released, timedOut, cancelled, closed };
    Outcome outcome = Outcome::waiting;
    Use use = Use::command;
    std::coroutine_handle<> handle;
    bool woken = false;
    QMetaObject::Connection onCancel;
};

struct SessionSlots::WaiterAwaiter
{
    std::shared_ptr<Waiter> waiter;
    // A waiter woken before it suspends passes straight through.
    bool await_ready() const noexcept { return waiter->woken; }
    void await_suspend(std::coroutine_handle<> handle) noexcept { waiter->handle = handle; }
    void await_resume() const noexcept {}
};

SessionSlots::Slot::Slot(SessionSlots *owner, Use use)
    : m_owner(owner)
    , m_use(use)
    , m_held(true)
{
}

// The source stops being held, so one place is never given back twice.
SessionSlots::Slot::Slot(Slot &&other) noexcept
    : m_owner(std::move(other.m_owner))
    , m_use(other.m_use)
    , m_held(std::exchange(other.m_held, false))
{
}

SessionSlots::Slot &SessionSlots::Slot::operator=(Slot &&other) noexcept
{
    if (this != &other) {
        release();
        m_owner = std::move(other.m_owner);
        m_use = other.m_use;
        m_held = std::exchange(other.m_held, false);
    }
    return *this;
}

void SessionSlots::Slot::release()
{
    // The flag is cleared first, which makes a second release do nothing. When the slots are
    // already gone, the QPointer is null and there is no count to correct.
    if (!std::exchange(m_held, false))
        return;
    if (SessionSlots *owner = m_owner)
        owner->giveBack(m_use);
    m_owner = nullptr;
}

SessionSlots::SessionSlots(int limit, QObject *parent)
    : QObject(parent)
    , m_ceiling(std::max(1, limit))
    , m_limit(m_ceiling)
{
}

SessionSlots::~SessionSlots()
{
    // The waiters resume after this object is gone, so they must not touch its members without
    // checking.
    close();
}

void SessionSlots::wake(const std::shared_ptr<Waiter> &waiter)
{
    // Only the first wake queues a resume; the handle must not be resumed twice.
    if (std::exchange(waiter->woken, true))
        return;
    QObject::disconnect(waiter->onCancel);
    // From the event loop: whoever gave the place back (a destructor among
    // them) goes on undisturbed by the waiter's own steps.
    QMetaObject::invokeMethod(
        QCoreApplication::instance(),
        [waiter] {
            if (const std::coroutine_handle<> handle = std::exchange(waiter->handle, nullptr))
                handle.resume();
        },
        Qt::QueuedConnection);
}

int SessionSlots::longWorkLimit() const
{
    // With a limit of 10, long work may hold 8; with 5, it may hold 4; with 1, nothing is reserved
    // and it may take the only place.
    const int reserved = m_limit >= 6 ? 2 : m_limit >= 2 ? 1 : 0;
    return m_limit - reserved;
}

bool SessionSlots::commandsCouldWaitOnLongWork() const
{
    return waiting(Use::command) > 0 || longWorkLimit() >= m_limit;
}

bool SessionSlots::fits(Use use) const
{
    // After the limit is lowered, m_inUse can exceed it. With 7 in use and a limit of 4, nothing
    // fits until four places have come back.
    return !m_closed && m_inUse < m_limit && (use == Use::command || m_longWorkInUse < longWorkLimit());
}

void SessionSlots::take(Use use)
{
    ++m_inUse;
    if (use == Use::longWork)
        ++m_longWorkInUse;
}

void SessionSlots::grantWaiting()
{
    // Commands first: the user waits on them, and they are short. Long work
    // then in the order asked.
    grantWaiting(Use::command);
    grantWaiting(Use::longWork);
}

void SessionSlots::grantWaiting(Use use)
{
    // fits is asked again for each waiter because every grant raises the counters. Waiters of the
    // other use are stepped over and keep their position.
    for (auto next = m_queue.begin(); next != m_queue.end() && fits(use);) {
        const std::shared_ptr<Waiter> waiter = *next;
        if (waiter->use != use) {
            ++next;
            continue;
        }
        next = m_queue.erase(next);
        // Counted now, not on resume, or another caller could take the same place before the
        // waiter runs.
        take(waiter->use);
        waiter->outcome = Waiter::Outcome::granted;
        wake(waiter);
    }
}

void SessionSlots::setLimit(int limit)
{
    m_limit = std::clamp(limit, 1, m_ceiling);
    grantWaiting();
}

void SessionSlots::giveBack(Use use)
{
    --m_inUse;
    if (use == Use::longWork)
        --m_longWorkInUse;
    grantWaiting();
    // Listeners hear of the release even when a queued waiter has just taken the place, so it does
    // not promise a free one. Swapping the list out gives each listener a single release.
    const auto listeners = std::exchange(m_listeners, {});
    for (const std::shared_ptr<Waiter> &listener : listeners) {
        listener->outcome = Waiter::Outcome::released;
        wake(listener);
    }
}

int SessionSlots::waiting(Use use) const
{
    return int(std::count_if(m_queue.cbegin(), m_queue.cend(),
                             [use](const std::shared_ptr<Waiter> &waiter) { return waiter->use == use; }));
}

SessionSlots::Slot SessionSlots::tryAcquire(Use use)
{
    // Whoever waits could not be given a place when it asked: one that asked
    // for the same use is ahead of this one, and any command of long work.
    if (waiting(use) > 0 || (use == Use::longWork && waiting(Use::command) > 0) || !fits(use))
        return {};
    take(use);
    return Slot(this, use);
}

std::vector<SessionSlots::Slot> SessionSlots::takeFree()
{
    std::vector<Slot> free;
    // Goes past the reserve for commands and past the queue, and counts every place as a
    // command's, so long work's own share is untouched.
    while (!m_closed && m_inUse < m_limit) {
        take(Use::command);
        free.push_back(Slot(this, Use::command));
    }
    return free;
}

QCoro::Task<SessionSlots::Slot> SessionSlots::acquire(std::shared_ptr<RemoteCancellation> stop, Use use)
{
    if (m_closed)
        throw SSHError::notConnected();
    if (stop && stop->isCancelled())
        throw SSHError::cancelled();
    if (Slot free = tryAcquire(use); free.isHeld())
        co_return free;
    auto waiter = std::make_shared<Waiter>();
    waiter->use = use;
    m_queue.push_back(waiter);
    if (stop) {
        // Weak, so the connection does not keep the waiter alive.
        const std::weak_ptr<Waiter> weak = waiter;
        waiter->onCancel = connect(stop.get(), &RemoteCancellation::cancelled, this, [this, weak] {
            const std::shared_ptr<Waiter> leaving = weak.lock();
            // A grant that came first wins over the cancellation, as its place is already counted
            // and must reach a Slot to be given back.
            if (!leaving || leaving->outcome != Waiter::Outcome::waiting)
                return;
            std::erase(m_queue, leaving);
            leaving->outcome = Waiter::Outcome::cancelled;
            wake(leaving);
        });
    }
    const QPointer<SessionSlots> self(this);
    // A local: GCC 12 destroys an aggregate temporary inside co_await twice.
    WaiterAwaiter granted{waiter};
    co_await granted;
    switch (waiter->outcome) {
    case Waiter::Outcome::granted:
        // Counted when it was granted; gone with the slots if they went meanwhile.
        if (!self)
            throw SSHError::notConnected();
        co_return Slot(this, use);
    case Waiter::Outcome::cancelled:
        throw SSHError::cancelled();
    // Closed while waiting.
    default:
        throw SSHError::notConnected();
    }
}

QCoro::Task<bool> SessionSlots::nextRelease(std::chrono::milliseconds limit, std::shared_ptr<RemoteCancellation> stop)
{
    if (m_closed)
        throw SSHError::notConnected();
    if (stop && stop->isCancelled())
        throw SSHError::cancelled();
    auto waiter = std::make_shared<Waiter>();
    m_listeners.push_back(waiter);
    const std::weak_ptr<Waiter> weak = waiter;
    // Whichever of cancellation and timeout comes first settles the waiter; the other finds the
    // outcome set, or the waiter gone, and does nothing. The timer is not stopped, so it relies on
    // this check.
    const auto end = [this, weak](Waiter::Outcome outcome) {
        const std::shared_ptr<Waiter> ending = weak.lock();
        if (!ending || ending->outcome != Waiter::Outcome::waiting)
            return;
        std::erase(m_listeners, ending);
        ending->outcome = outcome;
        wake(ending);
    };
    if (stop)
        waiter->onCancel = connect(stop.get(), &RemoteCancellation::cancelled, this,
                                   [end] { end(Waiter::Outcome::cancelled); });
    QTimer::singleShot(limit, this, [end] { end(Waiter::Outcome::timedOut); });
    WaiterAwaiter released{waiter};
    co_await released;
    switch (waiter->outcome) {
    case Waiter::Outcome::released:
        co_return true;
    case Waiter::Outcome::timedOut:
        co_return false;
    case Waiter::Outcome::cancelled:
        throw SSHError::cancelled();
    default:
        throw SSHError::notConnected();
    }
}

void SessionSlots::close()
{
    m_closed = true;
    // Both lists are emptied before waking. Places already granted or held stay valid and are
    // still counted down when they come back, but fits refuses new ones.
    auto waiting = std::exchange(m_queue, {});
    auto listening = std::exchange(m_listeners, {});
    for (auto *each : {&waiting, &listening}) {
        for (const std::shared_ptr<Waiter> &waiter : *each) {
            waiter->outcome = Waiter::Outcome::closed;
            wake(waiter);
        }
    }
}
