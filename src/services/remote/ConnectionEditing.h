#pragma once

#include "models/ConnectionType.h"

#include <QCoroTask>
#include <QObject>
#include <QPointer>
#include <QString>

#include <functional>
#include <memory>
#include <optional>

class ConnectionModel;
class ModelContext;

// How every connection sheet saves what the user typed, whatever the kind:
// the name is trimmed and checked against the other saved connections of the
// kind, the secret goes into the keychain, then the record is written and
// the store saved. When a step fails, the earlier ones are undone (the store
// rolled back, the earlier secret put back), the failure is logged and shown,
// and the sheet stays open with everything still typed in. A saved edit that
// changes how the connection is reached closes its open sessions in every
// window, so the next open uses the new details. GUI thread only; the
// keychain is used off it.
namespace ConnectionEditing {

struct Edit
{
    ConnectionType kind = ConnectionType::sftp;
    // The connection being edited; null when the sheet creates one.
    ConnectionModel *existing = nullptr;
    // A new record of the kind with a fresh uuid (called only when creating).
    std::function<std::unique_ptr<ConnectionModel>()> create;
    QString typedName;
    // The duplicate-name alert quotes the trimmed name (the Drive sheets)
    // rather than the name as typed (the SFTP and S3 sheets).
    bool quotesTrimmedName = false;
    // Writes the sheet's other values into the record, in the sheet's order.
    std::function<void(ConnectionModel &)> apply;
    // The secret to store; nothing leaves the keychain item as it is.
    std::optional<QString> secret;
    // The secret's keychain account for the record.
    std::function<QString(const ConnectionModel &)> secretAccount;
    // What the log line adds after the name, e.g. " (user@server:22)"; no secret ever.
    std::function<QString(const ConnectionModel &)> logDetail;
};

// The name as it is saved and compared: without white space or line breaks at the ends.
QString trimmedName(const QString &typed);
// Whether another saved connection of the kind has the trimmed name, in any
// letter case (the stored names as they are). The edited one never clashes
// with itself. Throws ModelStoreError.
bool isDuplicateName(ModelContext &context, ConnectionType kind, const QString &typedName,
                     const ConnectionModel *edited);
// "A connection named "NAME" already exists. Please choose a different name.",
// the name as given: the comparison trims it, the message may not.
QString duplicateNameMessage(const QString &name);

// Runs the save and shows on window why it did not happen. True when the
// connection is saved and the sheet may close.
QCoro::Task<bool> save(QPointer<ModelContext> context, Edit edit, QPointer<QObject> window);

// The stored secret of an account, read off the GUI thread; nothing when
// there is none or the keychain cannot be read (that is logged).
QCoro::Task<std::optional<QString>> storedSecret(QString account);

}
