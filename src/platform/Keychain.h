#pragma once

#include "platform/AppError.h"

#include <QString>
#include <QtConcurrent/QtConcurrentRun>

#include <qcoro/qcorofuture.h>
#include <qcoro/qcorotask.h>
#include <QStringList>

#include <optional>
#include <stdexcept>

// Generic-password items in the Secret Service (GNOME Keyring, KWallet),
// with the attributes "service" and "account", so that
// `secret-tool lookup service S account A` finds them. Every call is a
// blocking D-Bus round trip: call it off the GUI thread. When no Secret
// Service answers the call throws KeychainError; nothing ever falls back to
// a plain file.
class KeychainError : public AppError
{
public:
    explicit KeychainError(const QString &message)
        : AppError(message)
    {
    }
};

namespace Keychain {

enum class AddResult { Added, AlreadyExists };

// The secret, or nothing when no such item exists or its bytes are not UTF-8.
std::optional<QString> load(const QString &service, const QString &account);
// The item's bytes as stored, whatever they are, or nothing when no such item exists.
std::optional<QByteArray> loadBytes(const QString &service, const QString &account);
// Updates the item when it exists, else adds it.
void save(const QString &service, const QString &account, const QString &secret);
// The same with the bytes as given, for putting back what loadBytes() read.
void saveBytes(const QString &service, const QString &account, const QByteArray &secret);
// Adds the item only when none exists; an existing item is left as it is.
AddResult add(const QString &service, const QString &account, const QString &secret);
// The same with the bytes as given, for carrying over what loadBytes() read.
AddResult addBytes(const QString &service, const QString &account, const QByteArray &secret);
// Whether an item was deleted.
bool remove(const QString &service, const QString &account);
// The accounts of every item of a service, sorted.
QStringList accounts(const QString &service);

// The same calls on a worker thread, for coroutines on the GUI thread. A
// KeychainError travels to the awaiting coroutine. The future is a local because GCC 12
// destroys a temporary inside a co_await expression twice.
inline QCoro::Task<std::optional<QString>> loadAsync(QString service, QString account)
{
    QFuture<std::optional<QString>> job = QtConcurrent::run([service, account] { return load(service, account); });
    co_return co_await job;
}
inline QCoro::Task<> saveAsync(QString service, QString account, QString secret)
{
    QFuture<void> job = QtConcurrent::run([service, account, secret] { save(service, account, secret); });
    co_await job;
}
inline QCoro::Task<bool> removeAsync(QString service, QString account)
{
    QFuture<bool> job = QtConcurrent::run([service, account] { return remove(service, account); });
    co_return co_await job;
}

}
