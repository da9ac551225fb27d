#pragma once

#include "models/RemoteConnectionType.h"

#include <QCoroTask>
#include <QObject>
#include <QString>

#include <memory>

class RemoteBackend;
class RemoteTransfers;
class SavedRemoteConnection;

// What every per-kind connection manager (SFTP, S3, Google Drive) offers the
// window's coordinator and the process-wide registry. A manager owns the
// sessions it opened, keyed by the saved connection's uuid. Lives on the GUI
// thread.
class RemoteConnectionManaging : public QObject
{
    Q_OBJECT
public:
    using QObject::QObject;

    // Fixed for the manager's life; the key it is registered under.
    virtual RemoteConnectionType connectionType() const = 0;
    // Sessions that are open now (SFTP: those in the connected state).
    virtual int openSessionCount() const = 0;
    // Whether a session is open or opening: what a closing window must close.
    virtual bool hasSessionsToClose() const { return openSessionCount() > 0; }

    // A connected backend for the saved connection: the open session when
    // there is one, else a new one, connected. Throws the backend's error.
    virtual QCoro::Task<std::shared_ptr<RemoteBackend>> connect(SavedRemoteConnection connection) = 0;
    // The open, usable session of the connection with that uuid, without
    // connecting; null when there is none.
    virtual std::shared_ptr<RemoteBackend> openBackend(const QString &connectionId) const = 0;
    // Closes and forgets the session of that uuid, if any. Reports no failure.
    virtual QCoro::Task<> disconnect(QString connectionId) = 0;
    // Checks that open sessions are still alive; by default there is nothing to check.
    virtual QCoro::Task<> verifyConnections();
    // Closes every session of the manager, including one that opened while
    // the others were closing: a manager takes its table afresh after each
    // disconnect and ends only when it is empty, and a connect still running
    // when disconnectAll starts has its session closed as soon as it opens.
    // Each disconnect has an upper bound, so quitting never waits forever.
    virtual QCoro::Task<> disconnectAll() = 0;

    // Transfers over the open session of that uuid, for downloads of items
    // dragged from a pane of another window; null when it is not open.
    std::shared_ptr<RemoteTransfers> transfers(const QString &connectionId) const;

Q_SIGNALS:
    // A session opened or closed: openSessionCount() may have changed.
    void openSessionCountChanged();
};
