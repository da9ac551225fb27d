/*
 * Gives a pane its remote connection and takes it away again. A direct choice and a request
 * waiting in the pane's state share one connect coroutine, which gets a backend from the
 * coordinator and hands it to the attach step, where a file service is built and placed in the
 * pane. A ticket counter, raised for each new attempt, lets a coroutine that resumes late see that
 * a newer choice has replaced it. Object pointers are checked again after waits, since the
 * connector or the pane may be gone by then.
 */
#include "services/pane/PaneConnector.h"

#include "models/EnumText.h"
#include "platform/AlertPresenter.h"
#include "platform/AppError.h"
#include "platform/AppLogger.h"
#include "platform/DetachedTask.h"
#include "models/ModelContext.h"
#include "services/local/LocalFileService.h"
#include "services/remote/RemoteBackend.h"
#include "services/remote/RemoteConnectionCoordinator.h"
#include "services/remote/RemoteConnectionManaging.h"
#include "services/remote/RemoteConnectionRegistry.h"
#include "services/remote/RemoteFileService.h"
#include "services/transfers/ToastCenter.h"

// Only the pane state arrives here. The coordinator and the model context are not set by this
// constructor, so the methods below test them before use.
PaneConnector::PaneConnector(BrowserPaneState *state, QObject *parent)
    : QObject(parent)
    , m_state(state)
{
}

QString PaneConnector::failureTitle(const QString &connectionName)
{
    return QStringLiteral("Couldn't connect to ") + connectionName;
}

// Attaches at once when the server already has a backend, otherwise connects in the background. No
// path is passed, so the service picks the first folder. A cancelled attempt from here is not
// retried: only connectPending reads m_cancelled.
void PaneConnector::open(const SavedRemoteConnection &connection)
{
    if (!m_state || !m_connections)
        return;
    if (std::shared_ptr<RemoteBackend> backend = m_connections->existingBackend(connection)) {
        // A newer choice overtakes any connect still running.
        ++m_ticket;
        // An overtaken connect to this same server compares against this id and then leaves the
        // session open.
        m_newestConnectionId = connection.uuid();
        attach(std::move(backend));
        return;
    }
    startDetached(connect(connection, QString()), QStringLiteral("Pane connect failed"),
                  {failureTitle(connection.name()), m_window});
}

// Takes the request waiting in the pane's state, looks up its server among the saved ones and
// connects. A cancelled attempt puts the request back once; a second cancellation of the same
// request opens the picker instead.
QCoro::Task<> PaneConnector::connectPending()
{
    if (!m_state)
        co_return;
    const std::optional<BrowserPaneState::PendingConnection> request = m_state->pendingConnection();
    if (!request)
        co_return;
    // Cleared before the first wait, so a second call meanwhile doesn't start the same request
    // again.
    m_state->setPendingConnection(std::nullopt);
    LOG_INFO(QStringLiteral("Pane connect[") + toText(m_state->slot()) + QStringLiteral("]: server=")
             + request->connectionUUID + QStringLiteral(" path=")
             + (request->path.isEmpty() ? QStringLiteral("last used") : request->path));
    std::optional<SavedRemoteConnection> found;
    if (m_context) {
        try {
            for (const SavedRemoteConnection &connection : SavedRemoteConnection::listed(*m_context)) {
                if (connection.uuid() == request->connectionUUID) {
                    found = connection;
                    break;
                }
            }
        } catch (...) {
            LOG_ERROR_CAUSE(QStringLiteral("Reading the saved connections failed"), currentErrorText());
        }
    }
    // Also reached when reading the saved connections threw, as found is then still empty.
    if (!found) {
        LOG_INFO(QStringLiteral("Requested server ") + request->connectionUUID + QStringLiteral(" is no longer saved"));
        ToastCenter::shared().show(QString::fromLatin1(notSavedText), ToastCenter::completionMessageDuration);
        m_state->setShowConnectionPicker(true);
        co_return;
    }
    QPointer<PaneConnector> self(this);
    // connect raises m_ticket as soon as it is called, before its first wait, so its number is
    // known here: with m_ticket at 4, it runs as 5. Any other value afterwards means that it never
    // started or that a newer attempt has begun, and m_cancelled is then not about this request.
    const quint64 ticket = m_ticket + 1;
    QCoro::Task<> connecting = connect(*found, request->path);
    co_await std::move(connecting);
    // A cancelled connect is tried once more, never in an endless loop.
    if (!self || m_ticket != ticket || !m_cancelled)
        co_return;
    // On the first cancellation m_requeued doesn't match, so the request is stored and queued
    // again. If that retry is cancelled too, the two are equal and the loop ends here.
    if (m_requeued == request) {
        LOG_INFO(QStringLiteral("Pane connect to ") + found->name() + QStringLiteral(" was cancelled again"));
        m_requeued.reset();
        if (m_state)
            m_state->setShowConnectionPicker(true);
        co_return;
    }
    LOG_INFO(QStringLiteral("Pane connect to ") + found->name() + QStringLiteral(" was cancelled; requeued"));
    m_requeued = request;
    if (m_state)
        m_state->setPendingConnection(request);
}

// Both parameters are taken by value, because the coroutine outlives the caller's objects while it
// waits.
QCoro::Task<> PaneConnector::connect(SavedRemoteConnection connection, QString path)
{
    QPointer<PaneConnector> self(this);
    const QString name = connection.name();
    const QPointer<RemoteConnectionCoordinator> coordinator = m_connections;
    if (!m_state || !coordinator)
        co_return;
    const quint64 ticket = ++m_ticket;
    m_newestConnectionId = connection.uuid();
    m_cancelled = false;
    // Must be read before the backend is asked for; afterwards a session opened by this call would
    // look as if it had been there before.
    const bool wasOpen = coordinator->existingBackend(connection) != nullptr;
    std::shared_ptr<RemoteBackend> backend;
    QString failure;
    bool cancelled = false;
    try {
        QCoro::Task<std::shared_ptr<RemoteBackend>> connecting = coordinator->backend(connection);
        backend = co_await std::move(connecting);
    } catch (...) {
        cancelled = currentErrorIsCancellation();
        failure = currentErrorText();
    }
    if (!self)
        co_return;
    // Example: a connect to server A holds ticket 5, then the user opens B and m_ticket becomes 6.
    // When A's attempt resumes, 5 differs from 6, so it attaches nothing and shows no alert, even
    // if it failed.
    if (ticket != m_ticket) {
        LOG_INFO(QStringLiteral("Pane connect to ") + name + QStringLiteral(" was overtaken by a later request"));
        // A session this connect opened for itself is closed again; one that
        // was open before, or that the newest request wants, stays.
        const bool attachedHere = m_state && m_state->currentBackend() == backend;
        if (backend && !wasOpen && !attachedHere && connection.uuid() != m_newestConnectionId && coordinator) {
            QCoro::Task<> closing = coordinator->disconnect(connection);
            co_await std::move(closing);
        }
        co_return;
    }
    if (cancelled) {
        // m_requeued is left as it is, since connectPending still has to compare it with the
        // request.
        m_cancelled = true;
        co_return;
    }
    // An attempt that ended in success or a real failure wipes the record, so a later cancellation
    // of the same request gets its one retry again.
    m_requeued.reset();
    if (!m_state)
        co_return;
    if (!backend) {
        LOG_ERROR_CAUSE(QStringLiteral("Pane connect to ") + name + QStringLiteral(" failed"), failure);
        m_state->setShowConnectionPicker(true);
        QCoro::Task<> showing = showFailure(name, failure);
        co_await std::move(showing);
        co_return;
    }
    LOG_INFO(QStringLiteral("Pane connect: connected to ") + name);
    attach(std::move(backend), path);
}

AlertRequest PaneConnector::failureAlert(const QString &connectionName, const QString &reason)
{
    return {AlertRequest::Style::warning, failureTitle(connectionName), reason, {QStringLiteral("OK")}, -1};
}

QCoro::Task<> PaneConnector::showFailure(QString name, QString reason)
{
    QCoro::Task<int> shown = AlertPresenter::current().showAlert(failureAlert(name, reason), m_window.data());
    co_await std::move(shown);
}

// Expects the caller to have settled that this backend is the newest choice; tickets are not
// checked here.
void PaneConnector::attach(std::shared_ptr<RemoteBackend> backend, const QString &path)
{
    if (!m_state || !backend)
        return;
    m_state->setCurrentBackend(backend);
    auto service = std::make_shared<RemoteFileService>(backend, m_state->slot());
    // Before the browser sees the service: the folder asked for becomes its
    // first listing instead of a second listing racing it.
    if (!path.isEmpty())
        startDetached(service->openPath(path), QStringLiteral("Opening the requested remote folder failed"));
    // Copied from the local list before the pane gets the service, so both lists start with the
    // same setting.
    service->setShowHiddenFiles(m_state->localFileService().showHiddenFiles());
    m_state->setRemoteFileService(service);
    m_state->setShowConnectionPicker(false);
    startDetached(service->loadInitialDirectory(), QStringLiteral("Listing the remote folder failed"));
    // Listeners find the backend and service in place, but the listing started above may still be
    // running.
    Q_EMIT attached();
}

// Closes the pane's session, then clears the pane. It leaves m_ticket alone, so a connect already
// running can still attach while this one waits.
QCoro::Task<> PaneConnector::disconnect()
{
    if (!m_state || !m_state->currentBackend())
        co_return;
    // After the wait only these local copies are used, not the connector's members, so the
    // connector may be destroyed meanwhile.
    QPointer<BrowserPaneState> state(m_state);
    const std::shared_ptr<RemoteBackend> backend = m_state->currentBackend();
    // The manager of the window that opened it, else the process-wide one of its kind.
    std::shared_ptr<RemoteConnectionManaging> manager
        = m_connections ? m_connections->manager(backend->connectionType()) : nullptr;
    if (manager) {
        QCoro::Task<> closing = manager->disconnect(backend->connectionId());
        co_await std::move(closing);
    } else {
        QCoro::Task<> closing = RemoteConnectionRegistry::shared().disconnect(backend->connectionType(),
                                                                              backend->connectionId());
        co_await std::move(closing);
    }
    // Another connection attached meanwhile stays.
    if (!state || state->currentBackend() != backend)
        co_return;
    state->setCurrentBackend(nullptr);
    state->setRemoteFileService(nullptr);
}
