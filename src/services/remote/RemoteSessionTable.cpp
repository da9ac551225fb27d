/*
 * Keeps one window's remote sessions by connection and lets callers share a connect in progress.
 * connect() hands out a connected session, joins a running attempt or starts one, whose result is
 * stored and then announced by a signal that wakes the waiters. Disconnecting doesn't interrupt an
 * attempt but marks it abandoned, and connect() closes what it opened once the opening returns.
 * Nearly every await can outlast the table, so the long coroutines watch it through a QPointer and
 * keep the attempt itself in shared ownership.
 */
#include "services/remote/RemoteSessionTable.h"

#include "models/ConnectionModel.h"
#include "models/ModelContext.h"
#include "models/SavedRemoteConnection.h"
#include "platform/AppError.h"
#include "platform/AppLogger.h"
#include "services/remote/RemoteBackend.h"
#include "services/remote/RemoteError.h"
#include "services/remote/ReplaceRecovery.h"

#include <QCoroSignal>
#include <QPointer>

// The state of one connect, shared by the call that opens the session and those that joined it.
// Once done is set, either session or error holds the outcome.
struct RemoteSessionTable::Attempt
{
    bool done = false;
    // A disconnect arrived meanwhile: what opens is closed at once.
    bool abandoned = false;
    std::shared_ptr<RemoteBackend> session;
    std::exception_ptr error;
};

RemoteSessionTable::~RemoteSessionTable() = default;

int RemoteSessionTable::openSessionCount() const
{
    return int(std::count_if(m_sessions.cbegin(), m_sessions.cend(),
                             [](const std::shared_ptr<RemoteBackend> &session) { return session->isConnected(); }));
}

bool RemoteSessionTable::hasSessionsToClose() const
{
    return openSessionCount() > 0 || !m_attempts.isEmpty();
}

std::shared_ptr<RemoteBackend> RemoteSessionTable::storedSession(const QString &connectionId) const
{
    return m_sessions.value(connectionId);
}

QList<std::shared_ptr<RemoteBackend>> RemoteSessionTable::storedSessions() const
{
    return m_sessions.values();
}

std::shared_ptr<RemoteBackend> RemoteSessionTable::openBackend(const QString &connectionId) const
{
    // A stored session that has dropped counts as none here, so connect() opens a new one in its
    // place.
    std::shared_ptr<RemoteBackend> stored = storedSession(connectionId);
    return stored && stored->isConnected() ? stored : nullptr;
}

void RemoteSessionTable::store(const QString &connectionId, std::shared_ptr<RemoteBackend> session)
{
    const std::shared_ptr<RemoteBackend> replaced = m_sessions.value(connectionId);
    // openSession() may have stored the session already, and connect() then stores it again; a
    // second pass would double the signal connection and the recovery watch.
    if (replaced == session)
        return;
    if (replaced)
        QObject::disconnect(replaced.get(), &RemoteBackend::isConnectedChanged, this, nullptr);
    // A stored session that connects or drops changes the count without changing the table.
    QObject::connect(session.get(), &RemoteBackend::isConnectedChanged, this,
                     &RemoteConnectionManaging::openSessionCountChanged);
    // Whatever a cut, a quit or a crash left half done on that server is finished once it connects.
    ReplaceRecovery::watch(session);
    m_sessions.insert(connectionId, std::move(session));
    tableChanged();
}

void RemoteSessionTable::tableChanged()
{
    Q_EMIT sessionsChanged();
    Q_EMIT openSessionCountChanged();
}

QCoro::Task<std::shared_ptr<RemoteBackend>> RemoteSessionTable::connect(SavedRemoteConnection connection)
{
    const QString key = connection.uuid();
    if (std::shared_ptr<RemoteBackend> open = openBackend(key)) {
        didReuse(open);
        co_return open;
    }
    if (std::shared_ptr<Attempt> running = m_attempts.value(key)) {
        // The signal is emitted for whichever attempt ends, so a waiter checks its own attempt
        // each time it wakes.
        while (!running->done)
            co_await qCoro(this, &RemoteSessionTable::connectAttemptFinished);
        if (running->error)
            std::rethrow_exception(running->error);
        // A copy: QCoro moves from an lvalue handed to co_return, and other callers share the attempt.
        co_return std::shared_ptr<RemoteBackend>(running->session);
    }

    auto attempt = std::make_shared<Attempt>();
    // Entered before the first await, so a second call for the same connection finds the attempt
    // and joins it.
    m_attempts.insert(key, attempt);
    QPointer<RemoteSessionTable> self(this);
    QPointer<ConnectionModel> model(connection.model());
    try {
        attempt->session = co_await openSession(connection);
    } catch (...) {
        // Kept rather than thrown on at once: the attempt must first leave the table, and joined
        // callers throw the same error.
        attempt->error = std::current_exception();
    }
    // With the table gone no member may be touched; the attempt is settled through its shared
    // pointer alone.
    if (!self) {
        attempt->done = true;
        if (attempt->error)
            std::rethrow_exception(attempt->error);
        throw RemoteError(QStringLiteral("The window was closed while the connection opened."), ErrorKind::cancelled);
    }
    if (!attempt->error && attempt->abandoned) {
        co_await closeAbandoned(attempt);
        // Closing was awaited too, so the table is checked again. closeAbandoned() has set the
        // error by then, and it is what gets thrown.
        if (!self) {
            attempt->done = true;
            std::rethrow_exception(attempt->error);
        }
    } else if (!attempt->error) {
        store(key, attempt->session);
        if (model)
            recordUse(model);
    }
    // Everything is settled before the signal: waiting connect() calls read done when they wake,
    // and disconnectAll() looks whether m_attempts is empty.
    attempt->done = true;
    if (m_attempts.value(key) == attempt)
        m_attempts.remove(key);
    Q_EMIT connectAttemptFinished(key);
    if (attempt->error)
        std::rethrow_exception(attempt->error);
    co_return std::shared_ptr<RemoteBackend>(attempt->session);
}

QCoro::Task<> RemoteSessionTable::closeAbandoned(std::shared_ptr<Attempt> attempt)
{
    // The error is set and the session taken out before the close is awaited, so no joined caller
    // is handed a session that is being closed.
    attempt->error = std::make_exception_ptr(
        RemoteError(QStringLiteral("The connection was closed while it opened."), ErrorKind::cancelled));
    std::shared_ptr<RemoteBackend> opened = attempt->session;
    attempt->session.reset();
    co_await close(opened, Closing::one);
}

void RemoteSessionTable::recordUse(ConnectionModel *connection)
{
    connection->setLastUsedAt(QDateTime::currentDateTimeUtc());
    ModelContext *context = connection->modelContext();
    // The connection may have been deleted while its session opened; then there is nothing to
    // save.
    if (!context || connection->isDeleted())
        return;
    try {
        context->save();
    } catch (...) {
        // Only a time stamp is at stake; the session itself is open.
        LOG_ERROR_CAUSE(QStringLiteral("Failed to save the last use of ") + connection->name(), currentErrorText());
    }
}

QString RemoteSessionTable::closingText(const RemoteBackend &session) const
{
    return QStringLiteral("Closing ") + session.displayName();
}

QCoro::Task<> RemoteSessionTable::close(std::shared_ptr<RemoteBackend> session, Closing closing)
{
    // For `all`, disconnectAll() has its own line for the whole round.
    if (closing == Closing::one)
        LOG_INFO(closingText(*session));
    co_await session->disconnect();
}

QCoro::Task<> RemoteSessionTable::disconnect(QString connectionId)
{
    if (const std::shared_ptr<Attempt> running = m_attempts.value(connectionId))
        running->abandoned = true;
    const std::shared_ptr<RemoteBackend> stored = storedSession(connectionId);
    if (!stored)
        co_return;
    // Taken out before the close is awaited, so a connect() made meanwhile opens a new session
    // instead of finding the one that is closing.
    if (!keepsClosedSessions()) {
        m_sessions.remove(connectionId);
        QObject::disconnect(stored.get(), &RemoteBackend::isConnectedChanged, this, nullptr);
        tableChanged();
    }
    co_await close(stored, Closing::one);
}

QList<std::shared_ptr<RemoteBackend>> RemoteSessionTable::sessionsBeingMade() const
{
    QList<std::shared_ptr<RemoteBackend>> making;
    for (auto it = m_attempts.cbegin(); it != m_attempts.cend(); ++it) {
        if (const std::shared_ptr<RemoteBackend> stored = m_sessions.value(it.key()))
            making.append(stored);
    }
    return making;
}

QCoro::Task<> RemoteSessionTable::disconnectAll()
{
    QPointer<RemoteSessionTable> self(this);
    // A session still being made never opened, so there is nothing to say
    // of closing it: its connect is ended instead, and what it opens after
    // all is closed then, as it opens. Only connects under way: not a word.
    QList<std::shared_ptr<RemoteBackend>> unopened = sessionsBeingMade();
    // Three stored sessions with one still being made count as two. With none stored and a connect
    // under way nothing is logged; with neither, the line is logged with 0.
    const qsizetype opened = m_sessions.size() - unopened.size();
    const bool speaks = opened > 0 || m_attempts.isEmpty();
    if (speaks)
        LOG_INFO(closingAllText(opened));
    // Remembers what this call has closed, since closed sessions stay in m_sessions during the
    // loop and would otherwise be picked again.
    QList<std::shared_ptr<RemoteBackend>> closed;
    while (self) {
        // The table is taken afresh each time: a session that opened while
        // the others were closing is closed too, one still being made is not.
        for (const std::shared_ptr<RemoteBackend> &making : sessionsBeingMade()) {
            if (!unopened.contains(making))
                unopened.append(making);
        }
        // One session is picked per round and the walk ends before the await, because the table
        // can change while a session closes.
        std::shared_ptr<RemoteBackend> next;
        for (const std::shared_ptr<RemoteBackend> &stored : std::as_const(m_sessions)) {
            if (!closed.contains(stored) && !unopened.contains(stored)) {
                next = stored;
                break;
            }
        }
        if (next) {
            closed.append(next);
            co_await close(next, Closing::all);
            continue;
        }
        // Reached only when no stored session is left to close; the loop ends once no connect is
        // under way either.
        if (m_attempts.isEmpty())
            break;
        // A connect under way has its session closed as soon as it opens.
        for (const std::shared_ptr<Attempt> &attempt : std::as_const(m_attempts))
            attempt->abandoned = true;
        // Any attempt's end wakes this, and the next round looks at sessions and attempts afresh.
        co_await qCoro(this, &RemoteSessionTable::connectAttemptFinished);
    }
    if (!self)
        co_return;
    if (!keepsClosedSessions()) {
        // Only sessions closed by this call leave the table, with one change signal for all of
        // them.
        const qsizetype removed = m_sessions.removeIf([&closed](const auto &entry) { return closed.contains(entry.value()); });
        if (removed > 0)
            tableChanged();
    }
    // A round that began silently still reports its end if a session turned up and was closed on
    // the way.
    if (speaks || !closed.isEmpty())
        didCloseAll();
}
