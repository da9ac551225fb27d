/*
 * Implements the connection manager interface with a bare session count and no network, so a test
 * can follow how sessions are closed. Connecting yields a null backend and leaves the count alone;
 * only the disconnect calls lower it.
 */
#pragma once

#include "models/SavedRemoteConnection.h"
#include "services/remote/RemoteBackend.h"
#include "services/remote/RemoteConnectionManaging.h"

#include <QCoroSignal>

// A connection manager with sessions that are only counted; its
// disconnectAll closes them at once, or hangs until release() when told to.
class FakeConnectionManager : public RemoteConnectionManaging
{
    Q_OBJECT
public:
    explicit FakeConnectionManager(RemoteConnectionType type, int sessions, bool hangs = false)
        : m_type(type)
        , m_sessions(sessions)
        , m_hangs(hangs)
    {
    }

    RemoteConnectionType connectionType() const override { return m_type; }
    int openSessionCount() const override { return m_sessions; }
    QCoro::Task<std::shared_ptr<RemoteBackend>> connect(SavedRemoteConnection) override
    {
        co_return std::shared_ptr<RemoteBackend>();
    }
    std::shared_ptr<RemoteBackend> openBackend(const QString &) const override { return nullptr; }
    QCoro::Task<> disconnect(QString) override
    {
        if (m_sessions > 0)
            --m_sessions;
        co_return;
    }
    QCoro::Task<> disconnectAll() override
    {
        // Counted before any waiting, so a test can see that the call arrived while it still
        // hangs.
        ++disconnectAllCalls;
        if (m_hangs)
            co_await qCoro(this, &FakeConnectionManager::released);
        m_sessions = 0;
    }

    // Wakes only calls already waiting in disconnectAll(); a signal sent earlier is lost. Until
    // then openSessionCount() keeps its old value.
    void release() { Q_EMIT released(); }

    int disconnectAllCalls = 0;

Q_SIGNALS:
    void released();

private:
    RemoteConnectionType m_type;
    int m_sessions;
    bool m_hangs;
};
