/*
 * Calls the Keychain under one fixed service name, logs each KeychainError with the account it
 * concerns, and settles whether the error goes on to the caller. Storing lets it through, while
 * plain reading, restoring and removing end with the log line. replace() and restore() form a pair
 * that works on raw bytes, with an empty optional standing for no item.
 */
#include "services/remote/ConnectionKeychain.h"

#include "platform/AppLogger.h"
#include "platform/Keychain.h"

namespace {

QString serviceName()
{
    return QString::fromLatin1(ConnectionKeychain::service);
}

}

std::optional<QString> ConnectionKeychain::load(const QString &account)
{
    try {
        return Keychain::load(serviceName(), account);
    } catch (const KeychainError &error) {
        LOG_ERROR_CAUSE(QStringLiteral("Couldn’t read the keychain item ") + account, error.userMessage());
        return std::nullopt;
    }
}

void ConnectionKeychain::save(const QString &value, const QString &account)
{
    try {
        Keychain::save(serviceName(), account, value);
    } catch (const KeychainError &error) {
        LOG_ERROR_CAUSE(QStringLiteral("Couldn’t save the keychain item ") + account, error.userMessage());
        throw;
    }
}

std::optional<QByteArray> ConnectionKeychain::replace(const QString &value, const QString &account)
{
    // As bytes: an item this program cannot read as text is still the
    // user's, and goes back as it was.
    std::optional<QByteArray> previous;
    try {
        previous = Keychain::loadBytes(serviceName(), account);
    } catch (const KeychainError &error) {
        LOG_ERROR_CAUSE(QStringLiteral("Couldn’t read the keychain item ") + account, error.userMessage());
        throw;
    }
    // save() logs its own failure, so its exception passes through here without a second log line.
    save(value, account);
    return previous;
}

void ConnectionKeychain::restore(const std::optional<QByteArray> &previous, const QString &account)
{
    // No earlier item means that replace() created the present one, so undoing it is deleting it.
    // An earlier item of zero bytes is a set optional and is written back instead.
    if (!previous) {
        remove(account);
        return;
    }
    try {
        Keychain::saveBytes(serviceName(), account, *previous);
    } catch (const KeychainError &error) {
        LOG_ERROR_CAUSE(QStringLiteral("Couldn’t save the keychain item ") + account, error.userMessage());
    }
}

void ConnectionKeychain::remove(const QString &account)
{
    try {
        Keychain::remove(serviceName(), account);
    } catch (const KeychainError &error) {
        LOG_ERROR_CAUSE(QStringLiteral("Couldn’t delete the keychain item ") + account, error.userMessage());
    }
}
