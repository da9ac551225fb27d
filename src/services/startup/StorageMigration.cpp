#include "services/startup/StorageMigration.h"

#include "platform/AppPaths.h"
#include "platform/Keychain.h"
#include "platform/UserDefaults.h"
#include "platform/AppLogger.h"

#include <QDir>
#include <QFileInfo>

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <stdio.h>
#include <sys/stat.h>

namespace {

bool isSkippedKey(const QString &key)
{
    static const char *const prefixes[] = {"NS", "com.apple.", "com_apple_", "Apple", "SU"};
    for (const char *prefix : prefixes)
        if (key.startsWith(QLatin1String(prefix)))
            return true;
    return false;
}

bool existsNoFollow(const QString &path)
{
    struct stat st {};
    return ::lstat(QFile::encodeName(path).constData(), &st) == 0;
}

QString errnoText(int error)
{
    return QString::fromLocal8Bit(std::strerror(error));
}

} // namespace

void StorageMigration::migrateDefaults(UserDefaults &defaults)
{
    if (defaults.boolValue(QString::fromLatin1(defaultsFlag), false))
        return;
    const QVariantMap earlier = UserDefaults::persistentDomain(QString::fromLatin1(earlierDomain));
    for (auto it = earlier.cbegin(); it != earlier.cend(); ++it) {
        if (isSkippedKey(it.key()) || defaults.hasValue(it.key()))
            continue;
        defaults.setValue(it.key(), it.value());
    }
    defaults.setValue(QString::fromLatin1(defaultsFlag), true);
}

void StorageMigration::migrateStorage(UserDefaults &defaults)
{
    if (defaults.boolValue(QString::fromLatin1(storageFlag), false))
        return;
    migrateFolder(AppPaths::dataHome());
    migrateFolder(AppPaths::stateHome());
    migrateKeychainItems();
    defaults.setValue(QString::fromLatin1(storageFlag), true);
}

void StorageMigration::migrateFolder(const QString &base)
{
    const QString oldPath = base + QLatin1Char('/') + QLatin1String(earlierFolder);
    const QString newPath = base + QLatin1Char('/') + QLatin1String(currentFolder);
    if (!existsNoFollow(oldPath))
        return;
    QDir oldDir(oldPath);
    if (!oldDir.exists())
        return;
    const QStringList entries = oldDir.entryList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot,
                                                 QDir::Unsorted);
    if (!QDir().mkpath(newPath)) {
        const int error = errno;
        LOG_ERROR_CAUSE(QStringLiteral("Migration: failed to create Corvanthel"), errnoText(error));
        return;
    }
    for (const QString &name : entries) {
        const QByteArray from = QFile::encodeName(oldPath + QLatin1Char('/') + name);
        const QByteArray to = QFile::encodeName(newPath + QLatin1Char('/') + name);
        // NOREPLACE: what already exists under the current name always wins.
        if (::renameat2(AT_FDCWD, from.constData(), AT_FDCWD, to.constData(), RENAME_NOREPLACE) != 0) {
            const int error = errno;
            if (error == EEXIST)
                continue;
            LOG_ERROR_CAUSE(QStringLiteral("Migration: failed to move ") + name, errnoText(error));
        }
    }
    if (QDir(oldPath).isEmpty(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot))
        QDir().rmdir(oldPath);
}

void StorageMigration::migrateKeychainItems(const QString &fromService, const QString &toService,
                                            const KeychainCalls &keychain)
{
    QStringList accounts;
    try {
        accounts = keychain.accounts(fromService);
    } catch (const KeychainError &) {
        return;
    }
    for (const QString &account : accounts) {
        try {
            const std::optional<QByteArray> secret = keychain.load(fromService, account);
            // An item without a secret has nothing to carry over; it stays where it is.
            if (!secret || secret->isEmpty())
                continue;
            keychain.add(toService, account, *secret);
            // Only once the copy is known to be there: a failed add keeps the earlier item.
            keychain.remove(fromService, account);
        } catch (const KeychainError &) {
            continue;
        }
    }
}
