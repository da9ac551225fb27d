/*
 * Shows the saved connections as a column of rows that is thrown away and rebuilt whenever
 * something shown may have changed. Saves, the address setting and SFTP session signals go through
 * queueReload, which posts one reload for a burst; reload reads the store, replaces the rows and
 * gives each the closures that call back into this list. Reordering, by move or by a drag through
 * dragTo and finishDrag, ends in persistOrder, which numbers the models, saves and reloads. While
 * m_draggingId is set reload does nothing, so the rows and the frames measured for the drag stay
 * matched.
 */
#include "views/remote/SavedConnectionsList.h"

#include "models/ConnectionModel.h"
#include "models/GoogleDriveConnection.h"
#include "models/ModelContext.h"
#include "models/S3Connection.h"
#include "models/SFTPConnection.h"
#include "platform/AlertPresenter.h"
#include "platform/AppError.h"
#include "platform/AppLogger.h"
#include "platform/DetachedTask.h"
#include "platform/UserDefaults.h"
#include "services/remote/ConnectionKeychain.h"
#include "services/remote/RemoteConnectionCoordinator.h"
#include "services/sftp/ConnectionManager.h"
#include "services/sftp/SFTPSession.h"
#include "views/widgets/AppPalette.h"
#include "views/widgets/ContentUnavailableView.h"

#include <QCoroFuture>
#include <QPainter>
#include <QVBoxLayout>
#include <QtConcurrent>

namespace {


// The Google Drive case breaks out to the last return, so the function has a value to return on
// every path.
QString keychainAccount(const SavedRemoteConnection &connection)
{
    switch (connection.kind()) {
    case ConnectionType::sftp:
        return SFTPConnection::passphraseKeychainAccount(connection.uuid());
    case ConnectionType::s3:
        return S3Connection::secretKeychainAccount(connection.uuid());
    case ConnectionType::googleDrive:
        break;
    }
    return GoogleDriveConnection::tokenKeychainAccount(connection.uuid());
}

}

SavedConnectionsList::SavedConnectionsList(ModelContext &context, RemoteConnectionCoordinator *connections,
                                           ConnectionAction onConnect, ConnectionAction onEdit, QWidget *parent)
    : QWidget(parent)
    , m_context(context)
    , m_coordinator(connections)
    , m_onConnect(std::move(onConnect))
    , m_onEdit(std::move(onEdit))
    , m_stack(new QVBoxLayout(this))
    , m_placeholder(new ContentUnavailableView(QStringLiteral("No Saved Connections"), QStringLiteral("server.rack"),
                                               QStringLiteral("Add a connection using the buttons above"), this))
{
    m_stack->setContentsMargins(0, 0, 0, 0);
    m_stack->setSpacing(8);
    m_stack->addWidget(m_placeholder);
    // Saves from anywhere (the sheets too) come through the context.
    connect(&m_context, &ModelContext::didSave, this, &SavedConnectionsList::queueReload);
    // This setting lives in UserDefaults and not in a model, so it needs its own signal; other
    // keys are ignored to avoid needless rebuilds.
    connect(&UserDefaults::standard(), &UserDefaults::changed, this, [this](const QString &key) {
        if (key == QLatin1String(SavedRemoteConnection::hideAddressesKey))
            queueReload();
    });
    // Without a coordinator, or with an SFTP manager of another type, the list still works: its
    // rows just keep the default state.
    if (m_coordinator) {
        if (auto sftp = std::dynamic_pointer_cast<ConnectionManager>(m_coordinator->manager(RemoteConnectionType::sftp))) {
            connect(sftp.get(), &ConnectionManager::sessionsChanged, this, &SavedConnectionsList::queueReload);
            connect(sftp.get(), &ConnectionManager::connectAttemptFinished, this, &SavedConnectionsList::queueReload);
        }
    }
    reload();
}

SavedConnectionsList::~SavedConnectionsList() = default;

QString SavedConnectionsList::deleteMessage(const QString &name)
{
    return QStringLiteral("Are you sure you want to delete \u201C") + name
        + QStringLiteral("\u201D? Its saved password or sign-in is removed from the keychain too, so this can't be "
                         "undone.");
}

AlertRequest SavedConnectionsList::deleteAlert(const QString &name)
{
    // Delete comes first because requestDelete takes answer 0 as consent; changing the button
    // order means changing that test too.
    return {AlertRequest::Style::warning, QStringLiteral("Delete Connection?"), deleteMessage(name),
            {QStringLiteral("Delete"), QStringLiteral("Cancel")}, 0};
}

// A burst of changes lists once.
void SavedConnectionsList::queueReload()
{
    // The flag is set and its old value tested in one step: three signals in a row post one
    // reload, and the second and third return here.
    if (std::exchange(m_reloadQueued, true))
        return;
    // Queued even on the same thread, so the rebuild starts after the code that emitted the signal
    // has returned.
    QMetaObject::invokeMethod(this, &SavedConnectionsList::reload, Qt::QueuedConnection);
}

void SavedConnectionsList::reload()
{
    // Cleared before anything can return, so that a later change can always queue the next reload.
    m_reloadQueued = false;
    // A rebuild now would delete the row that the pointer is dragging and leave m_rowFrames
    // describing rows that are gone.
    if (m_draggingId)
        return;
    try {
        m_connections = SavedRemoteConnection::listed(m_context);
    } catch (...) {
        LOG_ERROR_CAUSE(QStringLiteral("Reading the saved connections failed"), currentErrorText());
        m_connections.clear();
    }
    // These connections have the list as receiver, so they would survive their rows; without this
    // step each reload would add another set for the same sessions.
    for (const QMetaObject::Connection &watch : std::as_const(m_sessionConnections))
        disconnect(watch);
    m_sessionConnections.clear();
    // The keys on a row stay on its connection's new row: a row that went
    // away with them (its session connecting) would leave them nowhere.
    std::optional<SavedRemoteConnection> keysOn;
    const QWidget *focused = window()->focusWidget();
    for (SavedConnectionRow *row : std::as_const(m_rows)) {
        if (focused && row->isAncestorOf(focused))
            keysOn = row->connection();
        // A row's own key press or drag end can lead here through move or finishDrag, so the row
        // must outlive the handler still running in it.
        row->deleteLater();
    }
    m_rows.clear();
    m_placeholder->setVisible(m_connections.isEmpty());
    std::shared_ptr<ConnectionManager> sftp;
    if (m_coordinator)
        sftp = std::dynamic_pointer_cast<ConnectionManager>(m_coordinator->manager(RemoteConnectionType::sftp));
    // The row closures test this pointer before use, so one called after the list is gone does
    // nothing.
    const QPointer<SavedConnectionsList> self(this);
    for (qsizetype index = 0; index < m_connections.size(); ++index) {
        // A copy, because the closures below keep it and m_connections is replaced by the next
        // reload. They name the connection, not its index, which may change.
        const SavedRemoteConnection connection = m_connections.at(index);
        SavedConnectionRow::Inputs inputs;
        // Only SFTP sessions have a state worth showing here.
        if (connection.kind() == ConnectionType::sftp && sftp) {
            inputs.state = sftp->state(connection.uuid());
            // No session leaves connectedAt empty. The manager's sessionsChanged signal, watched
            // in the constructor, brings a reload that can find a new one.
            if (const std::shared_ptr<SFTPSession> session = sftp->session(connection.uuid())) {
                inputs.connectedAt = session->connectedAt();
                // The row follows its session: connecting, connected, lost.
                m_sessionConnections.append(
                    connect(session.get(), &SFTPSession::stateChanged, this, &SavedConnectionsList::queueReload));
                m_sessionConnections.append(
                    connect(session.get(), &SFTPSession::connectedAtChanged, this, &SavedConnectionsList::queueReload));
            }
        }
        // The first row can't go up and the last can't go down; a single row can do neither.
        inputs.canMoveUp = index > 0;
        inputs.canMoveDown = index < m_connections.size() - 1;
        SavedConnectionRow::Actions actions;
        actions.onConnect = [self, connection] {
            if (self && self->m_onConnect)
                self->m_onConnect(connection);
        };
        actions.onDisconnect = [self, connection] {
            if (self && self->m_coordinator)
                startDetached(self->m_coordinator->disconnect(connection), QStringLiteral("Disconnect failed"));
        };
        actions.onMove = [self, connection](SavedConnectionRow::MoveDirection direction) {
            if (self)
                self->move(direction, connection);
        };
        actions.onEdit = [self, connection] {
            if (self && self->m_onEdit)
                self->m_onEdit(connection);
        };
        actions.onDelete = [self, connection] {
            if (self)
                startDetached(self->requestDelete(connection), QStringLiteral("Deleting a connection failed"));
        };
        auto *row = new SavedConnectionRow(connection, inputs, actions, this);
        connect(row, &SavedConnectionRow::dragMoved, this, [self, connection](int y) {
            if (self)
                self->dragTo(connection, y);
        });
        connect(row, &SavedConnectionRow::dragEnded, this, [self, connection] {
            if (self)
                self->finishDrag(connection);
        });
        m_stack->addWidget(row);
        m_rows.append(row);
        if (keysOn && *keysOn == connection) {
            // A new child isn't visible yet and a hidden widget can't take the focus, so it is
            // shown first. The row itself gets the focus even if one of its buttons had it.
            row->show();
            row->setFocus(Qt::OtherFocusReason);
        }
    }
    update();
}

std::optional<int> SavedConnectionsList::indexOf(const SavedRemoteConnection &connection) const
{
    const qsizetype index = m_connections.indexOf(connection);
    return index < 0 ? std::nullopt : std::optional<int>(int(index));
}

void SavedConnectionsList::move(SavedConnectionRow::MoveDirection direction, const SavedRemoteConnection &connection)
{
    // The row's copy may name a connection that is no longer listed; then there is nothing to
    // move.
    const std::optional<int> from = indexOf(connection);
    if (!from)
        return;
    const int to = direction == SavedConnectionRow::MoveDirection::up ? *from - 1 : *from + 1;
    // With three connections, moving index 0 up gives -1 and moving index 2 down gives 3; both are
    // ignored.
    if (to < 0 || to >= m_connections.size())
        return;
    // The swap is made on a copy, since m_connections is replaced by reload alone.
    QList<SavedRemoteConnection> list = m_connections;
    list.swapItemsAt(*from, to);
    persistOrder(list);
}

void SavedConnectionsList::persistOrder(const QList<SavedRemoteConnection> &list)
{
    // Every model is numbered again from 0, so gaps or equal indexes left from earlier don't
    // matter.
    for (qsizetype index = 0; index < list.size(); ++index)
        list.at(index).model()->setSortIndex(index);
    try {
        m_context.save();
    } catch (...) {
        // The rows keep the new order for as long as the models in memory hold it.
        LOG_ERROR_CAUSE(QStringLiteral("Failed to save connection order"), currentErrorText());
    }
    reload();
}

// The connection is taken by value because the coroutine outlives the call, and the row whose
// closure started it may be rebuilt while the alert is open.
QCoro::Task<> SavedConnectionsList::requestDelete(SavedRemoteConnection connection)
{
    QPointer<SavedConnectionsList> self(this);
    QCoro::Task<int> asking = AlertPresenter::current().showAlert(deleteAlert(connection.name()), window());
    const int answer = co_await std::move(asking);
    // Any answer but the first button keeps the connection, and so does a list destroyed while the
    // alert was open.
    if (answer != 0 || !self)
        co_return;
    LOG_INFO(QStringLiteral("Connection deleted: ") + connection.name() + QStringLiteral(" (") + connection.subtitle()
             + QLatin1Char(')'));
    // A keychain call is a D-Bus round trip; a missing item is no failure.
    QFuture<void> removing = QtConcurrent::run(&ConnectionKeychain::remove, keychainAccount(connection));
    // The coroutine is suspended here while a pool thread does the removal, so the window stays
    // responsive. The worker gets just the account string, not the model.
    co_await removing;
    if (!self)
        co_return;
    // A live session of the connection stays open until it is closed otherwise or at quit.
    m_context.remove(connection.model());
    try {
        m_context.save();
    } catch (...) {
        LOG_ERROR_CAUSE(QStringLiteral("Failed to delete connection"), currentErrorText());
    }
    reload();
}

// ---- drag to reorder

std::optional<int> SavedConnectionsList::dropTargetIndex(const SavedRemoteConnection &connection, int y) const
{
    const std::optional<int> from = indexOf(connection);
    if (!from)
        return std::nullopt;
    // The result is an insertion offset from 0 to the number of connections; the last value, kept
    // when y is below every middle, means after the last row.
    int target = int(m_connections.size());
    for (int index = 0; index < m_rowFrames.size() && index < m_connections.size(); ++index) {
        const QRect &frame = m_rowFrames.at(index);
        // The first row whose middle lies below y is the one to insert before. With rows 40 high
        // and 8 apart the middles are at 19, 67 and 115, so y = 70 gives offset 2.
        if (frame.isValid() && y < frame.center().y()) {
            target = index;
            break;
        }
    }
    // The offsets just before and just after the dragged row both leave it where it is: row 1
    // stays for 1 and for 2.
    if (target == *from || target == *from + 1)
        return std::nullopt;
    return target;
}

std::optional<int> SavedConnectionsList::dropIndicatorOffset(int index) const
{
    // Five above the row's top centres the 2 pixel line in the 8 pixel gap: a row at 48 gives 43,
    // with 3 pixels free on either side. The first row would give a negative offset, hence the 0.
    if (index < m_rowFrames.size())
        return std::max(m_rowFrames.at(index).top() - 5, 0);
    if (m_rowFrames.isEmpty())
        return std::nullopt;
    // QRect::bottom() is the last pixel inside the row, so 1 is added to get past it; the other 3
    // match the free space between rows.
    return m_rowFrames.last().bottom() + 1 + 3;
}

void SavedConnectionsList::dragTo(const SavedRemoteConnection &connection, int y)
{
    // The first move of a drag is known by the unset id. Setting it below also holds off reload
    // until finishDrag.
    if (!m_draggingId) {
        // Frames are measured once, before the drag moves anything.
        m_rowFrames.clear();
        for (SavedConnectionRow *row : std::as_const(m_rows))
            m_rowFrames.append(row->geometry());
        m_draggingId = connection.uuid();
    }
    m_dropIndex = dropTargetIndex(connection, y);
    update();
}

void SavedConnectionsList::finishDrag(const SavedRemoteConnection &connection)
{
    // Taking the target also clears it, so the line is gone from the next paint.
    const std::optional<int> target = std::exchange(m_dropIndex, std::nullopt);
    // Must come before persistOrder, whose reload would otherwise return at once and leave the old
    // rows.
    m_draggingId.reset();
    if (target) {
        QList<SavedRemoteConnection> list = m_connections;
        if (const std::optional<int> from = indexOf(connection)) {
            const SavedRemoteConnection moved = list.takeAt(*from);
            // Taking the row out shifts those after it up by one. Moving A in A, B, C to offset 2
            // leaves B, C and inserts at 1, giving B, A, C; a move upwards needs no correction.
            list.insert(*target > *from ? *target - 1 : *target, moved);
            persistOrder(list);
            return;
        }
    }
    // Reached when nothing moved, so no reload repaints the list and the line has to be erased
    // here.
    update();
}

void SavedConnectionsList::paintEvent(QPaintEvent *)
{
    if (!m_dropIndex)
        return;
    const std::optional<int> offset = dropIndicatorOffset(*m_dropIndex);
    if (!offset)
        return;
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(Qt::NoPen);
    painter.setBrush(AppPalette::current().appAccent);
    painter.drawRoundedRect(QRectF(0, *offset, width(), 2), 1, 1);
}
