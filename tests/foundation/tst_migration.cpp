#include "RawFiles.h"
#include "TestHome.h"

#include "platform/AppPaths.h"
#include "platform/Keychain.h"
#include "platform/UserDefaults.h"
#include "platform/AppLogger.h"
#include "services/startup/StorageMigration.h"
#include "services/local/FileCopier.h"

#include <QScopeGuard>
#include <QSettings>

#include <sys/stat.h>
#include <unistd.h>

namespace {

const QString oldService = QStringLiteral("com.corvanthel.test.earlier");
const QString newService = QStringLiteral("com.corvanthel.test.current");

void writeFile(const QString &path, const QByteArray &content)
{
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile file(path);
    QVERIFY(file.open(QIODevice::WriteOnly));
    file.write(content);
}

QByteArray readFile(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

} // namespace

class MigrationTest : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    void preferencesAreCopiedOnceWithoutOverwriting()
    {
        {
            QSettings earlier(UserDefaults::domainFilePath(QStringLiteral("vundo.pellinorvex")), QSettings::IniFormat);
            earlier.setValue(QStringLiteral("appTheme"), QStringLiteral("light"));
            earlier.setValue(QStringLiteral("viewMode"), QStringLiteral("singlePane"));
            earlier.setValue(QStringLiteral("NSWindow Frame MainWindow"), QStringLiteral("0 0 800 600"));
            earlier.setValue(QStringLiteral("SUEnableAutomaticChecks"), true);
            earlier.setValue(QStringLiteral("AppleLanguages"), QStringLiteral("en"));
            earlier.setValue(QStringLiteral("folderSizeCacheLimit"), 8000);
        }
        UserDefaults defaults(QStringLiteral("test.migration.defaults"));
        defaults.setValue(QStringLiteral("viewMode"), QStringLiteral("dualPane"));
        defaults.registerDefaults({{QStringLiteral("folderSizeCacheLimit"), 20000}});

        StorageMigration::migrateDefaults(defaults);
        QCOMPARE(defaults.stringValue(QStringLiteral("appTheme")), QStringLiteral("light"));
        QCOMPARE(defaults.stringValue(QStringLiteral("viewMode")), QStringLiteral("dualPane"));
        QVERIFY(!defaults.containsUserValue(QStringLiteral("folderSizeCacheLimit")));
        QVERIFY(!defaults.containsUserValue(QStringLiteral("NSWindow Frame MainWindow")));
        QVERIFY(!defaults.containsUserValue(QStringLiteral("SUEnableAutomaticChecks")));
        QVERIFY(!defaults.containsUserValue(QStringLiteral("AppleLanguages")));
        QVERIFY(defaults.boolValue(QStringLiteral("didMigratePellinorvexDefaults"), false));

        // Once flagged, later changes of the earlier domain are never looked at.
        defaults.remove(QStringLiteral("appTheme"));
        StorageMigration::migrateDefaults(defaults);
        QVERIFY(!defaults.containsUserValue(QStringLiteral("appTheme")));
        QFile::remove(UserDefaults::domainFilePath(QStringLiteral("vundo.pellinorvex")));
    }

    void missingEarlierDomainStillSetsTheFlag()
    {
        UserDefaults defaults(QStringLiteral("test.migration.empty"));
        StorageMigration::migrateDefaults(defaults);
        QVERIFY(defaults.boolValue(QStringLiteral("didMigratePellinorvexDefaults"), false));
        QCOMPARE(defaults.userValues().size(), 1);
    }

    void foldersMoveWithoutReplacing()
    {
        const QString data = AppPaths::dataHome();
        writeFile(data + QStringLiteral("/Pellinorvex/folder-sizes.json"), "earlier sizes");
        writeFile(data + QStringLiteral("/Pellinorvex/.hidden"), "hidden");
        writeFile(data + QStringLiteral("/Pellinorvex/nested/inner.txt"), "inner");
        StorageMigration::migrateFolder(data);
        QCOMPARE(readFile(data + QStringLiteral("/Corvanthel/folder-sizes.json")), QByteArray("earlier sizes"));
        QCOMPARE(readFile(data + QStringLiteral("/Corvanthel/.hidden")), QByteArray("hidden"));
        QCOMPARE(readFile(data + QStringLiteral("/Corvanthel/nested/inner.txt")), QByteArray("inner"));
        QVERIFY(!QFileInfo::exists(data + QStringLiteral("/Pellinorvex")));

        // Both hold the file: the current one wins and the earlier folder stays with what is left.
        writeFile(data + QStringLiteral("/Pellinorvex/folder-sizes.json"), "stale sizes");
        StorageMigration::migrateFolder(data);
        QCOMPARE(readFile(data + QStringLiteral("/Corvanthel/folder-sizes.json")), QByteArray("earlier sizes"));
        QCOMPARE(readFile(data + QStringLiteral("/Pellinorvex/folder-sizes.json")), QByteArray("stale sizes"));
        QDir(data + QStringLiteral("/Pellinorvex")).removeRecursively();
        QDir(data + QStringLiteral("/Corvanthel")).removeRecursively();
    }

    // Names that are not UTF-8 move like any other, and the earlier folder
    // goes once nothing is left in it.
    void entriesWhoseNamesAreNotUtf8Move()
    {
        QTemporaryDir base;
        // A QTemporaryDir cannot see names that are not UTF-8 to remove them.
        const auto cleanup = qScopeGuard([&] { FileCopier::removeTree(base.path()); });
        const QByteArray earlier = QFile::encodeName(base.path()) + "/Pellinorvex/";
        const QByteArray current = QFile::encodeName(base.path()) + "/Corvanthel/";
        QVERIFY(::mkdir(earlier.constData(), 0755) == 0);
        QVERIFY(RawFiles::writeLookAlikePair(earlier));
        QVERIFY(::mkdir((earlier + "caf\xe9").constData(), 0755) == 0);
        QVERIFY(RawFiles::write(earlier + "caf\xe9/inner\xfe", "inner"));
        QVERIFY(::mkdir(current.constData(), 0755) == 0);
        QVERIFY(RawFiles::write(current + "kept\xff", "current"));
        QVERIFY(RawFiles::write(earlier + "kept\xff", "earlier"));

        StorageMigration::migrateFolder(base.path());

        QCOMPARE(RawFiles::read(current + RawFiles::notUtf8Name), QByteArray("raw"));
        QCOMPARE(RawFiles::read(current + RawFiles::lookAlikeName), QByteArray("look-alike"));
        QCOMPARE(RawFiles::read(current + "caf\xe9/inner\xfe"), QByteArray("inner"));
        // What the current folder holds wins, and the earlier folder keeps what is left.
        QCOMPARE(RawFiles::read(current + "kept\xff"), QByteArray("current"));
        QCOMPARE(RawFiles::read(earlier + "kept\xff"), QByteArray("earlier"));
        QVERIFY(!RawFiles::exists(earlier + RawFiles::notUtf8Name));
        QVERIFY(!RawFiles::exists(earlier + "caf\xe9"));

        QVERIFY(::unlink((earlier + "kept\xff").constData()) == 0);
        StorageMigration::migrateFolder(base.path());
        QVERIFY(!RawFiles::exists(earlier));
    }

    // A move that fails is logged under the name as people read it, byte and all.
    void anEntryThatCannotMoveIsLoggedByItsBytes()
    {
        QTemporaryDir base;
        const QByteArray earlier = QFile::encodeName(base.path()) + "/Pellinorvex/";
        QVERIFY(::mkdir(earlier.constData(), 0755) == 0);
        QVERIFY(RawFiles::write(earlier + "caf\xe9.json", "sizes"));
        QVERIFY(::chmod(earlier.constData(), 0555) == 0);
        const auto restore = qScopeGuard([&] {
            ::chmod(earlier.constData(), 0755);
            FileCopier::removeTree(base.path());
        });
        if (::access(earlier.constData(), W_OK) == 0)
            QSKIP("permissions do not bind this process");

        StorageMigration::migrateFolder(base.path());

        QCOMPARE(RawFiles::read(earlier + "caf\xe9.json"), QByteArray("sizes"));
        AppLogger::shared().flush();
        QVERIFY(readFile(AppLogger::shared().filePath()).contains("Migration: failed to move caf\\xE9.json: "));
    }

    void aBlockedTargetFolderIsLoggedAndLeavesTheEarlierOneAlone()
    {
        QTemporaryDir base;
        writeFile(base.path() + QStringLiteral("/Pellinorvex/a.log"), "a");
        writeFile(base.path() + QStringLiteral("/Corvanthel"), "a file where the folder should be");
        StorageMigration::migrateFolder(base.path());
        QCOMPARE(readFile(base.path() + QStringLiteral("/Pellinorvex/a.log")), QByteArray("a"));
        AppLogger::shared().flush();
        QVERIFY(readFile(AppLogger::shared().filePath()).contains("Migration: failed to create Corvanthel: "));
    }

    void keychainItemsMoveAndAFailedCopyKeepsTheEarlierItem()
    {
        Keychain::save(oldService, QStringLiteral("sftp-passphrase-A"), QStringLiteral("alpha"));
        Keychain::save(oldService, QStringLiteral("s3-secret-B"), QStringLiteral("earlier beta"));
        Keychain::save(newService, QStringLiteral("s3-secret-B"), QStringLiteral("current beta"));
        Keychain::save(oldService, QStringLiteral("gdrive-token-C"), QString());
        // Secrets that are not UTF-8 move byte for byte, and one the current
        // service already holds keeps the current bytes.
        const QByteArray rawSecret("pass\xff\xfe\x80word\x00end", 13);
        Keychain::saveBytes(oldService, QStringLiteral("sftp-passphrase-D"), rawSecret);
        Keychain::saveBytes(oldService, QStringLiteral("s3-secret-E"), QByteArray("earlier \xe9"));
        Keychain::saveBytes(newService, QStringLiteral("s3-secret-E"), QByteArray("current \xe9"));

        StorageMigration::migrateKeychainItems(oldService, newService);

        QCOMPARE(Keychain::load(newService, QStringLiteral("sftp-passphrase-A")).value(), QStringLiteral("alpha"));
        QCOMPARE(Keychain::load(newService, QStringLiteral("s3-secret-B")).value(), QStringLiteral("current beta"));
        QCOMPARE(Keychain::loadBytes(newService, QStringLiteral("sftp-passphrase-D")), std::optional(rawSecret));
        QCOMPARE(Keychain::loadBytes(newService, QStringLiteral("s3-secret-E")), std::optional(QByteArray("current \xe9")));
        QCOMPARE(Keychain::accounts(oldService), QStringList({QStringLiteral("gdrive-token-C")}));
        QVERIFY(!Keychain::load(newService, QStringLiteral("gdrive-token-C")).has_value());

        Keychain::remove(oldService, QStringLiteral("gdrive-token-C"));
        for (const QString &account : Keychain::accounts(newService))
            Keychain::remove(newService, account);
    }

    void anAddTheKeychainRefusesKeepsTheEarlierItem()
    {
        Keychain::save(oldService, QStringLiteral("s3-secret-B"), QStringLiteral("beta"));
        Keychain::save(oldService, QStringLiteral("sftp-passphrase-A"), QStringLiteral("alpha"));
        StorageMigration::KeychainCalls refusing;
        refusing.add = [](const QString &service, const QString &account, const QByteArray &secret) {
            if (account == QLatin1String("s3-secret-B"))
                throw KeychainError(QStringLiteral("The keychain could not store the secret"));
            return Keychain::addBytes(service, account, secret);
        };

        StorageMigration::migrateKeychainItems(oldService, newService, refusing);

        QCOMPARE(Keychain::load(oldService, QStringLiteral("s3-secret-B")), std::optional(QStringLiteral("beta")));
        QVERIFY(!Keychain::load(newService, QStringLiteral("s3-secret-B")).has_value());
        // The refused item (the first, in account order) ends nothing else: the next one still moves.
        QCOMPARE(Keychain::load(newService, QStringLiteral("sftp-passphrase-A")), std::optional(QStringLiteral("alpha")));
        QVERIFY(!Keychain::load(oldService, QStringLiteral("sftp-passphrase-A")).has_value());

        Keychain::remove(oldService, QStringLiteral("s3-secret-B"));
        Keychain::remove(newService, QStringLiteral("sftp-passphrase-A"));
    }

    void storageStepRunsOnceAndMovesBothFolders()
    {
        writeFile(AppPaths::dataHome() + QStringLiteral("/Pellinorvex/folder-sizes.json"), "{}");
        writeFile(AppPaths::stateHome() + QStringLiteral("/Pellinorvex/pellinorvex-2026-01-01.log"), "old log");
        UserDefaults defaults(QStringLiteral("test.migration.storage"));
        StorageMigration::migrateStorage(defaults);
        QVERIFY(QFile::exists(AppPaths::applicationSupport() + QStringLiteral("/folder-sizes.json")));
        QVERIFY(QFile::exists(AppPaths::logsDirectory() + QStringLiteral("/pellinorvex-2026-01-01.log")));
        QVERIFY(defaults.boolValue(QStringLiteral("didMigrateToCorvanthelStorage"), false));

        writeFile(AppPaths::dataHome() + QStringLiteral("/Pellinorvex/late.json"), "{}");
        StorageMigration::migrateStorage(defaults);
        QVERIFY(QFile::exists(AppPaths::dataHome() + QStringLiteral("/Pellinorvex/late.json")));
    }
};

CORVANTHEL_TEST_MAIN_CORE(MigrationTest)
#include "tst_migration.moc"
