#include "services/startup/StorageMigration.h"

#include "platform/AppPaths.h"
#include "platform/DirectoryReader.h"
#include "platform/Keychain.h"
#include "platform/UserDefaults.h"
#include "platform/AppLogger.h"
#include "platform/NativePath.h"

#include <QList>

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

// The folder beside the earlier one (so its parent is there); 0 or the errno that stopped it.
int makeFolder(const QByteArray &path)
{
    if (::mkdir(path.constData(), 0777) == 0)
        return 0;
    const int error = errno;
    struct stat st {};
    if (error == EEXIST && ::stat(path.constData(), &st) == 0)
        return S_ISDIR(st.st_mode) ? 0 : ENOTDIR;
    return error;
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
    // Read by bytes: an entry whose name is not UTF-8 moves like any other
    // (a QDir listing leaves it out, and it would stay behind unreported).
    const QByteArray oldPath = NativePath::encode(base + QLatin1Char('/') + QLatin1String(earlierFolder));
    const QByteArray newPath = NativePath::encode(base + QLatin1Char('/') + QLatin1String(currentFolder));
    QList<QByteArray> names;
    {
        const DirectoryReader::FileDescriptor oldDir(::open(oldPath.constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
        if (!oldDir.isValid()) {
            const int error = errno;
            if (error != ENOENT && error != ENOTDIR)
                LOG_ERROR_CAUSE(QStringLiteral("Migration: failed to read Pellinorvex"), errnoText(error));
            return;
        }
        const int error = DirectoryReader::forEachEntry(oldDir.get(), [&names](const char *name, unsigned char) {
            names.append(QByteArray(name));
        });
        if (error != 0) {
            LOG_ERROR_CAUSE(QStringLiteral("Migration: failed to read Pellinorvex"), errnoText(error));
            return;
        }
    }
    if (const int error = makeFolder(newPath); error != 0) {
        LOG_ERROR_CAUSE(QStringLiteral("Migration: failed to create Corvanthel"), errnoText(error));
        return;
    }
    for (const QByteArray &name : std::as_const(names)) {
        const QByteArray from = oldPath + '/' + name;
        const QByteArray to = newPath + '/' + name;
        // NOREPLACE: what already exists under the current name always wins.
        if (::renameat2(AT_FDCWD, from.constData(), AT_FDCWD, to.constData(), RENAME_NOREPLACE) != 0) {
            const int error = errno;
            if (error == EEXIST)
                continue;
            // The logger writes a byte that is not UTF-8 as "\xE9".
            LOG_ERROR_CAUSE(QStringLiteral("Migration: failed to move ") + NativePath::decode(name), errnoText(error));
        }
    }
    // Only an empty folder goes; one that still holds something stays as it is.
    ::rmdir(oldPath.constData());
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
