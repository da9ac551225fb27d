#pragma once

#include <QByteArray>
#include <QString>

#include <optional>

// The secrets of saved connections (SSH key passphrases, S3 secret keys,
// Google refresh tokens), one Secret Service item each under the service
// "com.corvanthel.connections" and the account the connection model names
// (e.g. SFTPConnection::passphraseKeychainAccount()). The saved models never
// hold a secret. Every call is a blocking D-Bus round trip: call it off the
// GUI thread. No secret ever reaches a log line.
namespace ConnectionKeychain {

inline constexpr auto service = "com.corvanthel.connections";

// The stored secret; nothing when there is none or the keychain cannot be
// reached (that failure is logged, so a missing secret can be told apart
// from an unreachable keychain in the log).
std::optional<QString> load(const QString &account);
// Stores value for account, replacing an earlier one. A failure is logged
// and thrown as KeychainError: a secret the user typed is never dropped
// silently.
void save(const QString &value, const QString &account);
// save() that first reads what it replaces, so that a save failing later
// can put the earlier secret back with restore(): the earlier item's bytes,
// whatever they are, or nothing when there was no item. Throws
// KeychainError, having changed nothing when the earlier item cannot be read.
std::optional<QByteArray> replace(const QString &value, const QString &account);
// Puts back what replace() returned: the earlier bytes, or no item at all.
// A failure is logged; the caller has a failure of its own to show already.
void restore(const std::optional<QByteArray> &previous, const QString &account);
// Removes the item; a missing item is not a failure. Other failures are
// logged and leave the item.
void remove(const QString &account);

}
