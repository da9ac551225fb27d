#pragma once

#include "models/RemoteConnectionType.h"
#include "services/remote/SharedOutcome.h"

#include <QCoroTask>
#include <QHash>
#include <QList>
#include <QObject>
#include <QString>

#include <memory>

class RemoteConnectionManaging;
class RemoteTransfers;

// The process-wide table of connection managers through which start-up,
// quit, activation and drops between windows act on every open session.
// Every main window adds its coordinator's managers, one per kind, so with
// several windows a kind has several managers; a session is found at the
// manager that has it open. A window that goes away retires its managers:
// their sessions are closed and then they leave the table, so nothing of a
// closed window stays behind; a manager with nothing open or opening leaves
// at once, without a word. A manager is never asked to close everything
// twice at the same time: a retirement and a quit that meet share one
// disconnectAll. Lives on the GUI thread.
class RemoteConnectionRegistry : public QObject
{
    Q_OBJECT
public:
    static RemoteConnectionRegistry &shared();

    // Adds the manager beside those already registered; adding one again changes nothing.
    void addManager(std::shared_ptr<RemoteConnectionManaging> manager);
    // Closes the sessions of managers whose window went away, then drops
    // them from the table. Until their sessions are closed they stay, so a
    // quit meanwhile still closes them. Managers not registered are left alone.
    void retireManagers(const QList<std::shared_ptr<RemoteConnectionManaging>> &managers);
    bool contains(const RemoteConnectionManaging *manager) const;

    // Every registered manager, in the order they were added.
    QList<std::shared_ptr<RemoteConnectionManaging>> managers() const;
    QList<std::shared_ptr<RemoteConnectionManaging>> managers(RemoteConnectionType type) const;
    // The manager of that kind that has the session open; null when none has.
    std::shared_ptr<RemoteConnectionManaging> manager(RemoteConnectionType type, const QString &connectionId) const;

    // Closes the session of that connection at every manager of its kind that holds it.
    QCoro::Task<> disconnect(RemoteConnectionType type, QString connectionId);
    // Asks each manager in turn to check its sessions.
    QCoro::Task<> verifyConnections();
    // The same for the given managers, held for the whole check.
    static QCoro::Task<> verifyEach(QList<std::shared_ptr<RemoteConnectionManaging>> managers);
    // Transfers over the open session, or null when no manager has it open.
    std::shared_ptr<RemoteTransfers> transfers(RemoteConnectionType type, const QString &connectionId) const;
    // Whether any registered manager has an open session.
    bool hasOpenSessions() const;
    // Closes every session, asking each manager once, one after the other;
    // a manager that fails does not stop the others. A manager registered
    // while this runs is closed too, so nothing stays open at quit, and one
    // retired meanwhile leaves the table when this ends.
    QCoro::Task<> disconnectAll();

    // Drops every manager; for tests, which share the one instance.
    void resetForTesting();

Q_SIGNALS:
    void managersChanged();

private:
    using QObject::QObject;

    void removeManager(const RemoteConnectionManaging *manager);
    QCoro::Task<> closeAndRemove(std::shared_ptr<RemoteConnectionManaging> manager);
    // The manager's disconnectAll, joined when one is already running.
    QCoro::Task<> closeOnce(std::shared_ptr<RemoteConnectionManaging> manager);
    bool isClosing(const RemoteConnectionManaging *manager) const;

    QList<std::shared_ptr<RemoteConnectionManaging>> m_managers;
    QHash<const RemoteConnectionManaging *, std::shared_ptr<SharedOutcome<void>>> m_closings;
    // While disconnectAll runs, retired managers wait for it to end.
    int m_closingAll = 0;
    QList<std::shared_ptr<RemoteConnectionManaging>> m_retiredWhileClosing;
};
