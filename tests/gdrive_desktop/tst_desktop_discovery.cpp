/*
 * Checks which Google Drive account folders are discovered below the cloud storage path, in what
 * order, and how a folder that never answers is handled. The tests build the storage path in the
 * file system, ask discoverAll() and the coroutine discover() for the accounts, and compare names
 * or whole folder objects. They share that one path, so each test that looks there deletes it
 * first. One test also replaces FileProbe's static statx hook, which it has to release and reset
 * before it ends.
 */
#include "HeldCalls.h"
#include "TestFiles.h"
#include "TestHome.h"

#include "platform/FileProbe.h"
#include "services/gdrive/GoogleDriveDesktopFolder.h"

#include <QCoroTask>
#include <QDir>
#include <QScopeGuard>
#include <QTest>
#include <QThread>

namespace {

// Keeps the order of discovery, so comparing the result checks the sorting as well as the names.
QStringList accountsOf(const QList<GoogleDriveDesktopFolder> &folders)
{
    QStringList accounts;
    for (const GoogleDriveDesktopFolder &folder : folders)
        accounts << folder.accountEmail();
    return accounts;
}

}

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
        // OneDrive-Personal lacks the prefix and googledrive-gamma has it in the wrong case, so
        // neither is expected back.
        for (const char *name : {"GoogleDrive-beta", "OneDrive-Personal", "GoogleDrive-Alpha", "googledrive-gamma",
                                 "GoogleDrive-delta", "GoogleDrive-omega", "GoogleDrive-user10", "GoogleDrive-user9"})
            QVERIFY(dir.mkpath(storage + QLatin1Char('/') + QLatin1String(name)));
        QVERIFY(TestFiles::write(storage + QStringLiteral("/GoogleDrive-delta/.drive_fs_ignore_preserved_domain")));
        // A directory of the marker's name hides the account just as a file does: only its
        // existence counts.
        QVERIFY(dir.mkpath(storage + QStringLiteral("/GoogleDrive-omega/.drive_fs_ignore_preserved_domain")));
        QVERIFY(TestFiles::write(storage + QStringLiteral("/GoogleDrive-file"))); // any kind of entry counts

        const QList<GoogleDriveDesktopFolder> folders = GoogleDriveDesktopFolder::discoverAll();
        for (const GoogleDriveDesktopFolder &folder : folders)
            QCOMPARE(folder.id(), storage + QStringLiteral("/GoogleDrive-") + folder.accountEmail());
        // Digits compare as numbers: by characters alone user10 would come before user9.
        QCOMPARE(accountsOf(folders), (QStringList{"Alpha", "beta", "file", "user9", "user10"}));
        QCOMPARE(GoogleDriveDesktopFolder::discoverAll(), folders);
        // The same answer off the calling thread.
        QCOMPARE(QCoro::waitFor(GoogleDriveDesktopFolder::discover()), folders);

        // The folder is looked at afresh, so without its marker delta turns up at once: five
        // accounts become six.
        QFile::remove(storage + QStringLiteral("/GoogleDrive-delta/.drive_fs_ignore_preserved_domain"));
        QCOMPARE(GoogleDriveDesktopFolder::discoverAll().size(), folders.size() + 1);
    }

    // An account folder on a mount that does not answer: its marker test
    // gives up in time, so the other accounts are still found (and their
    // markers still count), the dead one is offered as a folder whose test
    // could not be made, and later looks do not get stuck beside it.
    void aDeadAccountFolderHoldsUpNothing()
    {
        const QString storage = GoogleDriveDesktopFolder::cloudStoragePath();
        QDir(storage).removeRecursively();
        for (const char *name : {"GoogleDrive-alive", "GoogleDrive-dead", "GoogleDrive-ignored"})
            QVERIFY(QDir().mkpath(storage + QLatin1Char('/') + QLatin1String(name)));
        QVERIFY(TestFiles::write(storage + QStringLiteral("/GoogleDrive-ignored/.drive_fs_ignore_preserved_domain")));
        auto held = std::make_shared<HeldCalls>();
        FileProbe::setStatx([held](int dirfd, const char *path, int flags, unsigned mask, struct statx *buffer) {
            // The closing slash holds only lookups below the dead folder, such as its marker.
            if (QByteArray(path).contains("/GoogleDrive-dead/"))
                held->enter();
            return ::statx(dirfd, path, flags, mask, buffer);
        });
        const auto restore = qScopeGuard([held] {
            // Also runs when a check returns early; a thread still held would otherwise stay
            // blocked in the hook.
            held->release();
            FileProbe::setStatx({});
        });

        const QStringList expected{"alive", "dead"};
        QCOMPARE(accountsOf(GoogleDriveDesktopFolder::discoverAll()), expected);
        QTRY_COMPARE(held->waiting(), 1);
        QCOMPARE(accountsOf(QCoro::waitFor(GoogleDriveDesktopFolder::discover())), expected);
        QCOMPARE(held->calls(), 1); // the stuck test is not joined by another

        // Once the mount answers again, its folder is tested again.
        held->release();
        // Wait for the stuck thread to end, since a look made before then would start no new test
        // of this folder.
        QTRY_VERIFY(held->firstThreadEnded());
        QVERIFY(TestFiles::write(storage + QStringLiteral("/GoogleDrive-dead/.drive_fs_ignore_preserved_domain")));
        QCOMPARE(accountsOf(GoogleDriveDesktopFolder::discoverAll()), QStringList{"alive"});
    }

    void theAccountIsTheNameAfterThePrefix()
    {
        QCOMPARE(GoogleDriveDesktopFolder(QStringLiteral("/x/GoogleDrive-")).accountEmail(), QString());
        QCOMPARE(GoogleDriveDesktopFolder(QStringLiteral("/x/GoogleDrive-ada@example.com")).accountEmail(),
                 QStringLiteral("ada@example.com"));
        // A name without the prefix gives an empty account, not an error.
        QCOMPARE(GoogleDriveDesktopFolder(QStringLiteral("/x/short")).accountEmail(), QString());
        const QUrl help = GoogleDriveDesktopFolder::installerURL();
        QCOMPARE(help.scheme(), QStringLiteral("https"));
        QVERIFY(!help.path().endsWith(QStringLiteral(".dmg")));
    }
};

CORVANTHEL_TEST_MAIN_CORE(TestDesktopDiscovery)
#include "tst_desktop_discovery.moc"
