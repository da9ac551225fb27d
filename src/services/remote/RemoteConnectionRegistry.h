#pragma once

#include "models/RemoteConnectionType.h"

#include <QCoroTask>
#include <QList>
#include <QObject>
#include <QString>

#include <map>
#include <memory>

class RemoteConnectionManaging;
class RemoteFileService;

// The process-wide table of connection managers, one per kind, through which
// start-up, quit and the panes act on every open session. Each main window
// registers its coordinator's managers when it sets up its panes; a later
// window's manager replaces an earlier one of the same kind, and entries are
// never removed. Lives on the GUI thread.
class RemoteConnectionRegistry : public QObject
{
    Q_OBJECT
public:
    static RemoteConnectionRegistry &shared();

    // Stores the manager under its own connectionType, replacing an earlier one.
    void setManager(std::shared_ptr<RemoteConnectionManaging> manager);
    std::shared_ptr<RemoteConnectionManaging> manager(RemoteConnectionType type) const;
    // In the order of RemoteConnectionType.
    QList<std::shared_ptr<RemoteConnectionManaging>> managers() const;

    // Closes the session of that connection; nothing when no manager of the kind is registered.
    QCoro::Task<> disconnect(RemoteConnectionType type, QString connectionId);
    // Asks each manager in turn to check its sessions.
    QCoro::Task<> verifyConnections();
    // A new left-pane model over the open session, or null when the kind or the session is missing.
    std::unique_ptr<RemoteFileService> transferService(RemoteConnectionType type, const QString &connectionId) const;
    // Whether any registered manager has an open session.
    bool hasOpenSessions() const;
    // Closes every session, one manager after the other. A manager
    // registered while this runs is closed too, so nothing stays open at quit.
    QCoro::Task<> disconnectAll();

    // Drops every manager; for tests, which share the one instance.
    void resetForTesting();

Q_SIGNALS:
    void managersChanged();

private:
    using QObject::QObject;

    std::map<RemoteConnectionType, std::shared_ptr<RemoteConnectionManaging>> m_managers;
};
