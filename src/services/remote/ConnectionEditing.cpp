/*
 * Saves a new or edited connection in one coroutine that can suspend at each alert and keychain
 * call, so the context and the edited record are held through QPointer and checked again once the
 * secret is written. The keychain and the store are two separate places, each with its own way
 * back: restore() for the one, rollback() for the other. The record's details are compared before
 * and after the edit to decide whether open sessions have to be closed.
 */
#include "services/remote/ConnectionEditing.h"

#include "models/GoogleDriveConnection.h"
#include "models/ModelContext.h"
#include "models/S3Connection.h"
#include "models/SFTPConnection.h"
#include "platform/AlertPresenter.h"
#include "platform/AppError.h"
#include "platform/AppLogger.h"
#include "services/remote/ConnectionKeychain.h"
#include "services/remote/RemoteConnectionCoordinator.h"
#include "services/remote/RemoteConnectionRegistry.h"

#include <QCoroFuture>
#include <QVariantList>
#include <QtConcurrent>

namespace {

// Puts the fetched models into a list of their common base, so that names can be compared without
// knowing the kind.
template <typename Model>
QList<ConnectionModel *> savedOf(ModelContext &context)
{
    QList<ConnectionModel *> models;
    for (Model *model : context.fetch<Model>())
        models.append(model);
    return models;
}

QList<ConnectionModel *> savedConnections(ModelContext &context, ConnectionType kind)
{
    // Google Drive breaks out to the return below the switch, which gives every path through the
    // function a list to return.
    switch (kind) {
    case ConnectionType::sftp:
        return savedOf<SFTPConnection>(context);
    case ConnectionType::s3:
        return savedOf<S3Connection>(context);
    case ConnectionType::googleDrive:
        break;
    }
    return savedOf<GoogleDriveConnection>(context);
}

// Every stored value of the record but its name: what a session is built from.
QVariantList detailsOf(const ConnectionModel &record)
{
    QVariantList values;
    for (const AttributeDescription &attribute : record.entity().attributes) {
        // With the name left out, a plain rename compares equal and closes no session.
        if (attribute.name != u"name")
            values.append(attribute.read(record));
    }
    return values;
}

// The parameters are taken by value because the coroutine goes on using them after its caller may
// have moved on; references could dangle by then.
QCoro::Task<> showFailure(QString title, QString text, QPointer<QObject> window)
{
    AlertRequest request;
    request.messageText = std::move(title);
    request.informativeText = std::move(text);
    request.buttons = QStringList{QStringLiteral("OK")};
    co_await AlertPresenter::current().showAlert(std::move(request), window.data());
}

const QString couldNotSave = QStringLiteral("Couldn't Save Connection");

}

QString ConnectionEditing::trimmedName(const QString &typed)
{
    return typed.trimmed();
}

bool ConnectionEditing::isDuplicateName(ModelContext &context, ConnectionType kind, const QString &typedName,
                                        const ConnectionModel *edited)
{
    // A typed " Backup " becomes "backup" and so clashes with a saved "BACKUP".
    const QString typed = trimmedName(typedName).toLower();
    const QList<ConnectionModel *> saved = savedConnections(context, kind);
    return std::any_of(saved.cbegin(), saved.cend(), [&](const ConnectionModel *other) {
        // The edited record is recognised by uuid, not by address. With edited null, every saved
        // connection of the kind counts.
        return other->name().toLower() == typed && (!edited || other->uuid() != edited->uuid());
    });
}

QString ConnectionEditing::duplicateNameMessage(const QString &name)
{
    return QStringLiteral("A connection named \"") + name
        + QStringLiteral("\" already exists. Please choose a different name.");
}

QCoro::Task<std::optional<QString>> ConnectionEditing::storedSecret(QString account)
{
    QFuture<std::optional<QString>> reading = QtConcurrent::run(&ConnectionKeychain::load, account);
    co_return co_await reading;
}

QCoro::Task<bool> ConnectionEditing::save(QPointer<ModelContext> context, Edit edit, QPointer<QObject> window)
{
    const QString name = trimmedName(edit.typedName);
    // Settled before the first wait: later, a null existing while creating is false means that the
    // record was deleted, not that a new one is wanted.
    const bool creating = !edit.existing;
    QPointer<ConnectionModel> existing(edit.existing);
    if (!context || name.isEmpty())
        co_return false;
    if (!creating && !existing) {
        QCoro::Task<> alerting = showFailure(couldNotSave, QStringLiteral("The connection was deleted meanwhile."), window);
        co_await std::move(alerting);
        co_return false;
    }
    // Checked before anything is written, so a clash leaves nothing to undo.
    if (isDuplicateName(*context, edit.kind, name, existing)) {
        QCoro::Task<> alerting = showFailure(QStringLiteral("Duplicate Name"),
                                                 duplicateNameMessage(edit.quotesTrimmedName ? name : edit.typedName),
                                                 window);
        co_await std::move(alerting);
        co_return false;
    }
    std::unique_ptr<ConnectionModel> created = creating ? edit.create() : nullptr;
    // Copied now because created is moved into the context further down, and the uuid is needed
    // again after the save to find the sessions.
    const QString uuid = creating ? created->uuid() : existing->uuid();

    // The secret first: a keychain that refuses it leaves no record that
    // would fail at its next open for want of it.
    QString account;
    std::optional<QByteArray> previousSecret;
    bool secretChanged = false;
    if (edit.secret) {
        account = edit.secretAccount(creating ? *created : *existing);
        QFuture<std::optional<QByteArray>> writing =
            QtConcurrent::run(&ConnectionKeychain::replace, *edit.secret, account);
        // A catch block may not contain co_await, so the handler only keeps the error text and the
        // alert is shown after it. The store's save below follows the same pattern.
        QString failure;
        try {
            previousSecret = co_await writing;
        } catch (...) {
            failure = currentErrorText();
        }
        if (!failure.isEmpty()) {
            LOG_ERROR_CAUSE(QStringLiteral("Failed to save connection ") + name, failure);
            QCoro::Task<> alerting = showFailure(couldNotSave, failure, window);
            co_await std::move(alerting);
            co_return false;
        }
        // Storing the same bytes again leaves this false, so no session is closed for it. Where no
        // item existed before, it is true, since an empty optional never equals a set one.
        secretChanged = previousSecret != edit.secret->toUtf8();
        if (!context || (!creating && !existing)) {
            // The window or the record went away meanwhile: nothing may keep the new secret.
            QFuture<void> restoring = QtConcurrent::run(&ConnectionKeychain::restore, previousSecret, account);
            co_await restoring;
            co_return false;
        }
    }

    // No co_await stands between here and the store's save, so the pointers checked above need no
    // further check. The context takes over a new record and hands back a plain pointer to it.
    ConnectionModel *record = creating ? context->insert(std::move(created)) : existing.data();
    // Has to be read before the name and the other values are written, or the comparison would
    // find no change.
    const QVariantList before = detailsOf(*record);
    record->setName(name);
    edit.apply(*record);
    const bool detailsChanged = detailsOf(*record) != before;
    QString failure;
    try {
        context->save();
    } catch (...) {
        failure = currentErrorText();
    }
    if (!failure.isEmpty()) {
        // What the store does not hold is not shown as if it did, and a
        // second attempt finds no record of the first one waiting.
        context->rollback();
        LOG_ERROR_CAUSE(QStringLiteral("Failed to save connection ") + name, failure);
        if (edit.secret) {
            // Without this, an edited record would be back at its old details but paired with the
            // new secret, and a record that was never created would leave its secret behind.
            QFuture<void> restoring = QtConcurrent::run(&ConnectionKeychain::restore, previousSecret, account);
            co_await restoring;
        }
        QCoro::Task<> alerting = showFailure(couldNotSave, failure, window);
        co_await std::move(alerting);
        co_return false;
    }
    LOG_INFO((creating ? QStringLiteral("Connection created: ") : QStringLiteral("Connection updated: ")) + name
             + edit.logDetail(*record));

    if (!creating && (detailsChanged || secretChanged)) {
        // A session opened with the old details would keep using them.
        QCoro::Task<> closing = RemoteConnectionRegistry::shared().disconnect(RemoteConnectionCoordinator::backendType(edit.kind), uuid);
        co_await std::move(closing);
    }
    co_return true;
}
