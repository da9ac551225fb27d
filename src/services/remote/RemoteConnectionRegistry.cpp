/*
 * Keeps the process-wide list of connection managers and closes their sessions, either for one
 * window's managers or for all of them. A retired manager with something to close stays listed
 * until its close has ended. Both ways of closing go through closeOnce(), which shares one running
 * close per manager through m_closings. While disconnectAll() runs, m_closingAll is above zero and
 * retirements are only noted, to be carried out at its end.
 */
#include "services/remote/RemoteConnectionRegistry.h"

#include "platform/AppError.h"
#include "platform/AppLogger.h"
#include "platform/DetachedTask.h"
#include "services/remote/RemoteConnectionManaging.h"
#include "services/remote/RemoteTransfers.h"

#include <algorithm>
#include <utility>

RemoteConnectionRegistry &RemoteConnectionRegistry::shared()
{
    // Allocated once and never deleted, so coroutines suspended in the registry keep a valid
    // object and no destructor runs at exit.
    static RemoteConnectionRegistry *registry = new RemoteConnectionRegistry;
    return *registry;
}

void RemoteConnectionRegistry::addManager(std::shared_ptr<RemoteConnectionManaging> manager)
{
    if (!manager || m_managers.contains(manager))
        return;
    m_managers.append(std::move(manager));
    Q_EMIT managersChanged();
}

void RemoteConnectionRegistry::retireManagers(const QList<std::shared_ptr<RemoteConnectionManaging>> &managers)
{
    for (const auto &manager : managers) {
        if (!manager || !m_managers.contains(manager))
            continue;
        // The manager stays in m_managers, so the running disconnectAll() still finds and closes
        // it; the last such call removes it.
        if (m_closingAll > 0) {
            if (!m_retiredWhileClosing.contains(manager))
                m_retiredWhileClosing.append(manager);
        } else if (!manager->hasSessionsToClose() && !isClosing(manager.get())) {
            // Nothing is open, opening or being closed, so there is nothing to wait for and the
            // manager goes at once.
            removeManager(manager.get());
        } else {
            startDetached(closeAndRemove(manager), QStringLiteral("Closing the connections of a closed window failed"));
        }
    }
}

QCoro::Task<> RemoteConnectionRegistry::closeAndRemove(std::shared_ptr<RemoteConnectionManaging> manager)
{
    // The task holds the manager: its window and coordinator are gone by now.
    QCoro::Task<> closing = closeOnce(manager);
    try {
        co_await std::move(closing);
    } catch (...) {
        // Removed on failure as well, otherwise the manager of a closed window would stay listed;
        // the rethrow lets the detached task report the error.
        removeManager(manager.get());
        throw;
    }
    removeManager(manager.get());
}

QCoro::Task<> RemoteConnectionRegistry::closeOnce(std::shared_ptr<RemoteConnectionManaging> manager)
{
    std::shared_ptr<SharedOutcome<void>> closing = m_closings.value(manager.get());
    // A close still under way is joined instead of started again: if a window's close is running
    // when disconnectAll() reaches the same manager, both wait for one manager->disconnectAll(). A
    // settled one is replaced, since sessions may have opened since.
    if (!closing || closing->isSettled()) {
        closing = SharedOutcome<void>::start(manager->disconnectAll(), manager);
        // A close that finished without suspending is not stored, as nobody could join it; the
        // wait below still delivers its result.
        if (!closing->isSettled())
            m_closings.insert(manager.get(), closing);
    }
    QCoro::Task<std::optional<bool>> waiting = closing->wait();
    try {
        co_await std::move(waiting);
    } catch (...) {
        // Several callers can wake from one close, and a newer close may be stored by the time the
        // later ones run. Comparing first means each removes only the entry it waited for.
        if (m_closings.value(manager.get()) == closing)
            m_closings.remove(manager.get());
        throw;
    }
    if (m_closings.value(manager.get()) == closing)
        m_closings.remove(manager.get());
}

bool RemoteConnectionRegistry::isClosing(const RemoteConnectionManaging *manager) const
{
    const std::shared_ptr<SharedOutcome<void>> closing = m_closings.value(manager);
    return closing && !closing->isSettled();
}

void RemoteConnectionRegistry::removeManager(const RemoteConnectionManaging *manager)
{
    // The signal goes out only if something was removed, so removing a manager twice is harmless.
    const auto removed = m_managers.removeIf([manager](const auto &each) { return each.get() == manager; });
    if (removed > 0)
        Q_EMIT managersChanged();
}

bool RemoteConnectionRegistry::contains(const RemoteConnectionManaging *manager) const
{
    return std::any_of(m_managers.cbegin(), m_managers.cend(), [manager](const auto &each) { return each.get() == manager; });
}

QList<std::shared_ptr<RemoteConnectionManaging>> RemoteConnectionRegistry::managers() const
{
    return m_managers;
}

QList<std::shared_ptr<RemoteConnectionManaging>> RemoteConnectionRegistry::managers(RemoteConnectionType type) const
{
    QList<std::shared_ptr<RemoteConnectionManaging>> ofKind;
    for (const auto &manager : m_managers) {
        if (manager->connectionType() == type)
            ofKind.append(manager);
    }
    return ofKind;
}

std::shared_ptr<RemoteConnectionManaging> RemoteConnectionRegistry::manager(RemoteConnectionType type,
                                                                           const QString &connectionId) const
{
    // Managers of different windows can hold a session for the same uuid; the one registered first
    // wins.
    for (const auto &candidate : managers(type)) {
        if (candidate->openBackend(connectionId))
            return candidate;
    }
    return nullptr;
}

QCoro::Task<> RemoteConnectionRegistry::disconnect(RemoteConnectionType type, QString connectionId)
{
    // Every manager of the kind is asked, not only one with a usable session:
    // a session that failed is forgotten too. Held for the awaits, so a
    // window closing meanwhile cannot free a manager under us.
    const auto ofKind = managers(type);
    for (const auto &each : ofKind)
        co_await each->disconnect(connectionId);
}

QCoro::Task<> RemoteConnectionRegistry::verifyConnections()
{
    // Bound first: GCC 12 destroys a temporary inside a co_await expression twice.
    QCoro::Task<> checking = verifyEach(managers());
    co_await std::move(checking);
}

QCoro::Task<> RemoteConnectionRegistry::verifyEach(QList<std::shared_ptr<RemoteConnectionManaging>> managers)
{
    for (const auto &each : managers)
        co_await each->verifyConnections();
}

std::shared_ptr<RemoteTransfers> RemoteConnectionRegistry::transfers(RemoteConnectionType type,
                                                                             const QString &connectionId) const
{
    const std::shared_ptr<RemoteConnectionManaging> found = manager(type, connectionId);
    return found ? found->transfers(connectionId) : nullptr;
}

bool RemoteConnectionRegistry::hasOpenSessions() const
{
    // Counts open sessions only, whereas hasSessionsToClose(), used when retiring, may also cover
    // one still opening.
    return std::any_of(m_managers.cbegin(), m_managers.cend(),
                       [](const auto &manager) { return manager->openSessionCount() > 0; });
}

QCoro::Task<> RemoteConnectionRegistry::disconnectAll()
{
    // A counter, because calls can overlap: with two running it is 2, the first to end leaves 1
    // and returns, and the second reaches 0 and removes the retired managers.
    ++m_closingAll;
    QList<std::shared_ptr<RemoteConnectionManaging>> done;
    for (;;) {
        std::shared_ptr<RemoteConnectionManaging> next;
        // The list is read afresh each round because it can change during the await. With A and B
        // listed and C added while A closes, the rounds take A, B and C, and the next finds none
        // and ends the loop. Holding the managers in done also keeps their addresses from being
        // reused.
        for (const auto &candidate : managers()) {
            if (!done.contains(candidate)) {
                next = candidate;
                break;
            }
        }
        if (!next)
            break;
        done.append(next);
        QCoro::Task<> closing = closeOnce(next);
        try {
            co_await std::move(closing);
        } catch (...) {
            // A failure is logged and the loop goes on, so one manager cannot keep the others from
            // being closed.
            LOG_ERROR(QStringLiteral("Closing remote connections failed: ") + currentErrorText());
        }
    }
    m_closingAll = std::max(0, m_closingAll - 1); // a reset for tests may have cleared it meanwhile
    if (m_closingAll > 0)
        co_return;
    // Emptied before the loop, since removeManager() emits a signal whose receivers may call back
    // into the registry.
    const QList<std::shared_ptr<RemoteConnectionManaging>> retired = std::exchange(m_retiredWhileClosing, {});
    for (const auto &manager : retired)
        removeManager(manager.get());
}

void RemoteConnectionRegistry::resetForTesting()
{
    m_managers.clear();
    // Callers still waiting in closeOnce() hold their own reference to the outcome, so clearing
    // the table does not end their wait.
    m_closings.clear();
    m_retiredWhileClosing.clear();
    m_closingAll = 0;
    Q_EMIT managersChanged();
}
