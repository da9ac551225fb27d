#pragma once

#include "models/SavedRemoteConnection.h"

#include <QList>
#include <QObject>
#include <QPointer>

#include <memory>

class ConnectionManager;
class ModelContext;
class SFTPSession;

// The home page's open sessions: the saved connections whose SFTP session is
// connected now, placed ones first, then oldest first. It follows the saved
// connections, the manager's session table and every session's state, and
// says changed() when the list may have changed. GUI thread only.
class HomeOpenSessions : public QObject
{
    Q_OBJECT
public:
    // Either may be null: no store lists nothing, no manager has nothing open.
    HomeOpenSessions(ModelContext *context, ConnectionManager *sftp, QObject *parent = nullptr);
    ~HomeOpenSessions() override;

    QList<SavedRemoteConnection> sessions() const;
    // The connected session of an SFTP connection; null otherwise.
    std::shared_ptr<SFTPSession> connectedSession(const SavedRemoteConnection &connection) const;

    // The rule itself over saved connections in list order.
    static QList<SavedRemoteConnection> select(const QList<SavedRemoteConnection> &connections,
                                               const ConnectionManager *sftp);

Q_SIGNALS:
    void changed();

private:
    void reloadConnections();
    void watchSessions();

    QPointer<ModelContext> m_context;
    QPointer<ConnectionManager> m_sftp;
    QList<SavedRemoteConnection> m_connections;
    QList<QMetaObject::Connection> m_sessionWatches;
};
