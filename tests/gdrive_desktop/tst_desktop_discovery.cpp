#include "TestFiles.h"
#include "TestHome.h"

#include "services/gdrive/GoogleDriveDesktopFolder.h"

#include <QDir>
#include <QTest>

class TestDesktopDiscovery : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void noCloudStorageFolderGivesNoAccounts()
    {
        QDir(GoogleDriveDesktopFolder::cloudStoragePath()).removeRecursively();
        QVERIFY(GoogleDriveDesktopFolder::discoverAll().isEmpty());
    }

    void accountFoldersAreFoundAndOrdered()
    {
        const QString storage = GoogleDriveDesktopFolder::cloudStoragePath();
        QDir(storage).removeRecursively();
        QDir dir;
        for (const char *name : {"GoogleDrive-beta", "OneDrive-Personal", "GoogleDrive-Alpha", "googledrive-gamma",
                                 "GoogleDrive-delta", "GoogleDrive-omega", "GoogleDrive-user10", "GoogleDrive-user9"})
            QVERIFY(dir.mkpath(storage + QLatin1Char('/') + QLatin1String(name)));
        QVERIFY(TestFiles::write(storage + QStringLiteral("/GoogleDrive-delta/.drive_fs_ignore_preserved_domain")));
        QVERIFY(dir.mkpath(storage + QStringLiteral("/GoogleDrive-omega/.drive_fs_ignore_preserved_domain")));
        QVERIFY(TestFiles::write(storage + QStringLiteral("/GoogleDrive-file"))); // any kind of entry counts

        const QList<GoogleDriveDesktopFolder> folders = GoogleDriveDesktopFolder::discoverAll();
        QStringList accounts;
        for (const GoogleDriveDesktopFolder &folder : folders) {
            accounts << folder.accountEmail();
            QCOMPARE(folder.id(), storage + QStringLiteral("/GoogleDrive-") + folder.accountEmail());
        }
        QCOMPARE(accounts, (QStringList{"Alpha", "beta", "file", "user9", "user10"}));
        QCOMPARE(GoogleDriveDesktopFolder::discoverAll(), folders);

        QFile::remove(storage + QStringLiteral("/GoogleDrive-delta/.drive_fs_ignore_preserved_domain"));
        QCOMPARE(GoogleDriveDesktopFolder::discoverAll().size(), folders.size() + 1);
    }

    void theAccountIsTheNameAfterThePrefix()
    {
        QCOMPARE(GoogleDriveDesktopFolder(QStringLiteral("/x/GoogleDrive-")).accountEmail(), QString());
        QCOMPARE(GoogleDriveDesktopFolder(QStringLiteral("/x/GoogleDrive-ada@example.com")).accountEmail(),
                 QStringLiteral("ada@example.com"));
        QCOMPARE(GoogleDriveDesktopFolder(QStringLiteral("/x/short")).accountEmail(), QString());
        const QUrl help = GoogleDriveDesktopFolder::installerURL();
        QCOMPARE(help.scheme(), QStringLiteral("https"));
        QVERIFY(!help.path().endsWith(QStringLiteral(".dmg")));
    }
};

CORVANTHEL_TEST_MAIN_CORE(TestDesktopDiscovery)
#include "tst_desktop_discovery.moc"
