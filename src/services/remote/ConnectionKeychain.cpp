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

std::optional<QString> ConnectionKeychain::replace(const QString &value, const QString &account)
{
    std::optional<QString> previous;
    try {
        previous = Keychain::load(serviceName(), account);
    } catch (const KeychainError &error) {
        LOG_ERROR_CAUSE(QStringLiteral("Couldn’t read the keychain item ") + account, error.userMessage());
        throw;
    }
    save(value, account);
    return previous;
}

void ConnectionKeychain::restore(const std::optional<QString> &previous, const QString &account)
{
    if (!previous) {
        remove(account);
        return;
    }
    try {
        save(*previous, account);
    } catch (const KeychainError &) {
        // save() has logged it.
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
