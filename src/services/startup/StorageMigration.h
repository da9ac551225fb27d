#pragma once

#include "platform/Keychain.h"

#include <QString>
#include <QStringList>

#include <functional>
#include <optional>

class UserDefaults;

// Carries settings, stored files and connection secrets over, once, from the
// product's earlier name. Each step is guarded by a flag so that it runs at
// most once per installation, whatever it achieved; nothing here ever stops
// the start-up.
namespace StorageMigration {

inline constexpr auto defaultsFlag = "didMigratePellinorvexDefaults";
inline constexpr auto storageFlag = "didMigrateToCorvanthelStorage";
inline constexpr auto earlierDomain = "vundo.pellinorvex";
inline constexpr auto earlierFolder = "Pellinorvex";
inline constexpr auto currentFolder = "Corvanthel";
inline constexpr auto earlierKeychainService = "com.pellinorvex.connections";
inline constexpr auto currentKeychainService = "com.corvanthel.connections";

void migrateDefaults(UserDefaults &defaults);
void migrateStorage(UserDefaults &defaults);

// Moves the entries of base/Pellinorvex into base/Corvanthel without
// replacing anything; an entry already there under its name stays where
// it is. Where the two lie on different file systems, an entry is copied,
// checked and only then removed, all of it that can be read: what can
// never be copied stays behind. False when something could not move (it
// is then where it was, and logged).
bool migrateFolder(const QString &base);
// The keychain calls the migration makes; tests put a layer in front that
// refuses some. Secrets travel as the bytes stored, whatever they are: a
// secret an earlier version stored that is not UTF-8 is carried over too.
struct KeychainCalls
{
    std::function<QStringList(const QString &service)> accounts = &Keychain::accounts;
    std::function<std::optional<QByteArray>(const QString &service, const QString &account)> load =
        &Keychain::loadBytes;
    std::function<Keychain::AddResult(const QString &service, const QString &account, const QByteArray &secret)> add =
        &Keychain::addBytes;
    std::function<bool(const QString &service, const QString &account)> remove = &Keychain::remove;
};

void migrateKeychainItems(const QString &fromService = QString::fromLatin1(earlierKeychainService),
                          const QString &toService = QString::fromLatin1(currentKeychainService),
                          const KeychainCalls &keychain = {});

}
