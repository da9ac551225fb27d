/*
 * Works out which saved SFTP connections are connected right now, afresh on each call, from a kept
 * list of saved connections and the manager's live sessions. A save of any connection kind rereads
 * that list and then rebuilds the signal watches; a change in the manager's table rebuilds the
 * watches alone. The watches forward session signals straight to changed(), which carries no data,
 * so receivers ask sessions() again.
 */
#include "services/home/HomeOpenSessions.h"

#include "models/GoogleDriveConnection.h"
#include "models/ModelContext.h"
#include "models/S3Connection.h"
#include "models/SFTPConnection.h"
#include "platform/AppError.h"
#include "platform/AppLogger.h"
#include "services/sftp/ConnectionManager.h"
#include "services/sftp/SFTPSession.h"

#include <algorithm>

HomeOpenSessions::HomeOpenSessions(ModelContext *context, ConnectionManager *sftp, QObject *parent)
    : QObject(parent), m_context(context), m_sftp(sftp)
{
    if (context)
        connect(context, &ModelContext::didSave, this, [this](const QStringList &entities) {
            const QStringList kinds = {SFTPConnection::entityDescription().name, S3Connection::entityDescription().name,
                                       GoogleDriveConnection::entityDescription().name};
            // One save may name several entities and a single match is enough, so changed() goes
            // out at most once per save from here.
            if (std::any_of(entities.cbegin(), entities.cend(), [&kinds](const QString &name) { return kinds.contains(name); })) {
                reloadConnections();
                // Has to follow the reload, because watchSessions() walks m_connections to find
                // the sessions to watch.
                watchSessions();
                Q_EMIT changed();
            }
        });
    if (sftp)
        connect(sftp, &ConnectionManager::sessionsChanged, this, [this] {
            // The saved connections are untouched here, so only the watches are rebuilt; otherwise
            // a session that took another's place would go unheard.
            watchSessions();
            Q_EMIT changed();
        });
    reloadConnections();
    watchSessions();
}

HomeOpenSessions::~HomeOpenSessions()
{
    for (const QMetaObject::Connection &watch : std::as_const(m_sessionWatches))
        disconnect(watch);
}

void HomeOpenSessions::reloadConnections()
{
    // Cleared first, so a failed read or a deleted context leaves an empty list instead of stale
    // entries.
    m_connections.clear();
    if (!m_context)
        return;
    try {
        m_connections = SavedRemoteConnection::listed(*m_context);
    } catch (...) {
        LOG_ERROR_CAUSE(QStringLiteral("Failed to read the saved connections"), currentErrorText());
    }
}

// The manager keeps the sessions it replaced or closed in its table, so each
// session's own state says whether it is open.
void HomeOpenSessions::watchSessions()
{
    // The old watches go first; a session still in the table would otherwise be connected twice
    // and emit changed() twice for one change.
    for (const QMetaObject::Connection &watch : std::as_const(m_sessionWatches))
        disconnect(watch);
    m_sessionWatches.clear();
    if (!m_sftp)
        return;
    for (const SavedRemoteConnection &connection : std::as_const(m_connections)) {
        if (connection.kind() != ConnectionType::sftp)
            continue;
        const std::shared_ptr<SFTPSession> session = m_sftp->session(connection.uuid());
        if (!session)
            continue;
        // Sessions that are not connected yet are watched too, so that their connecting later is
        // noticed. A watch does not keep its session alive; Qt drops the link when the session is
        // destroyed.
        m_sessionWatches << connect(session.get(), &SFTPSession::stateChanged, this, &HomeOpenSessions::changed)
                         << connect(session.get(), &SFTPSession::connectedAtChanged, this, &HomeOpenSessions::changed);
    }
}

QList<SavedRemoteConnection> HomeOpenSessions::sessions() const
{
    return select(m_connections, m_sftp);
}

// The caller shares ownership, so the object stays valid while held even if the manager lets go of
// it, though its state may change after the check.
std::shared_ptr<SFTPSession> HomeOpenSessions::connectedSession(const SavedRemoteConnection &connection) const
{
    if (!m_sftp || connection.kind() != ConnectionType::sftp)
        return nullptr;
    std::shared_ptr<SFTPSession> session = m_sftp->session(connection.uuid());
    return session && session->state().isConnected() ? session : nullptr;
}

QList<SavedRemoteConnection> HomeOpenSessions::select(const QList<SavedRemoteConnection> &connections,
                                                      const ConnectionManager *sftp)
{
    QList<SavedRemoteConnection> open;
    if (!sftp)
        return open;
    for (const SavedRemoteConnection &connection : connections) {
        if (connection.kind() != ConnectionType::sftp)
            continue;
        const std::shared_ptr<SFTPSession> session = sftp->session(connection.uuid());
        if (session && session->state().isConnected())
            open.append(connection);
    }
    // Stable, so connections that sortsBefore() ranks equal keep the order of the list passed in.
    std::stable_sort(open.begin(), open.end(), &SavedRemoteConnection::sortsBefore);
    return open;
}
