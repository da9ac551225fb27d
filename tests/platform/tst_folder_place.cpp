#include "StoppedFuse.h"
#include "TestHome.h"
#include "TestWaits.h"

#include "platform/FolderPlace.h"
#include "platform/MountTable.h"

#include <QDir>
#include <QFile>
#include <QScopeGuard>
#include <QTemporaryDir>

#include <atomic>
#include <optional>
#include <thread>

#include <fcntl.h>
#include <sys/mount.h>
#include <sys/sysmacros.h>
#include <unistd.h>

namespace {

QString made(const QString &path)
{
    QDir().mkpath(path);
    return path;
}

bool touched(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::WriteOnly);
}

}

// How a folder of a record is found again: the mount table it reads, the
// rule for volumes that number their inodes anew at each mount, and a
// mount beside the folder whose server doesn't answer.
class FolderPlaceTest : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    void theMountTableIsReadAsTheKernelWritesIt()
    {
        const QByteArray text = "22 1 259:2 / / rw,relatime shared:1 - ext4 /dev/nvme0n1p2 rw\n"
                                "40 22 0:41 /exports/home /mnt/My\\040Share rw master:3 - nfs4 server:/exports rw\n"
                                "41 22 0:42 / /media/s/key rw - fuse.sshfs me@host:/ rw,user_id=0\n"
                                "42 22 7:3 / /media/s/STICK rw shared:9 unbindable - vfat /dev/loop3 rw\n"
                                "half a line -\n"
                                "43 22 nodevice / /x rw - ext4 /dev/sda1 rw\n";
        const QList<MountTable::Mount> mounts = MountTable::parse(text);
        QCOMPARE(mounts.size(), 4);
        QCOMPARE(mounts.at(1).point, QStringLiteral("/mnt/My Share"));
        QCOMPARE(mounts.at(1).root, QStringLiteral("/exports/home"));
        QCOMPARE(mounts.at(1).type, QStringLiteral("nfs4"));
        QCOMPARE(mounts.at(1).source, QStringLiteral("server:/exports"));
        QCOMPARE(mounts.at(3).device, makedev(7, 3));
        QCOMPARE(mounts.at(3).type, QStringLiteral("vfat"));
        QCOMPARE(MountTable::holding(mounts, QStringLiteral("/mnt/My Share/docs"))->point, QStringLiteral("/mnt/My Share"));
        QCOMPARE(MountTable::holding(mounts, QStringLiteral("/mnt/My Sharer"))->point, QStringLiteral("/"));
        // This process's own table holds at least the root.
        QVERIFY(MountTable::holding(MountTable::read(), QStringLiteral("/")).has_value());
    }

    void fileSystemTypesAreSortedByWhatTheyKeep_data()
    {
        QTest::addColumn<QString>("type");
        QTest::addColumn<bool>("served");
        QTest::addColumn<bool>("keepsInodes");
        QTest::newRow("ext4") << "ext4" << false << true;
        QTest::newRow("xfs") << "xfs" << false << true;
        QTest::newRow("btrfs") << "btrfs" << false << true;
        QTest::newRow("tmpfs") << "tmpfs" << false << true;
        QTest::newRow("vfat") << "vfat" << false << false;
        QTest::newRow("msdos") << "msdos" << false << false;
        QTest::newRow("exfat") << "exfat" << false << false;
        QTest::newRow("nfs") << "nfs" << true << true;
        QTest::newRow("nfs4") << "nfs4" << true << true;
        QTest::newRow("cifs") << "cifs" << true << true;
        QTest::newRow("smb3") << "smb3" << true << true;
        QTest::newRow("9p") << "9p" << true << true;
        // A FUSE server numbers its items as it likes (rclone's mount anew
        // at each one): none is taken to keep them.
        QTest::newRow("fuse") << "fuse" << true << false;
        QTest::newRow("fuseblk") << "fuseblk" << true << false;
        QTest::newRow("sshfs") << "fuse.sshfs" << true << false;
        QTest::newRow("rclone") << "fuse.rclone" << true << false;
        QTest::newRow("a type named like fuse") << "fusefs-like" << false << true;
    }
    void fileSystemTypesAreSortedByWhatTheyKeep()
    {
        QFETCH(QString, type);
        QFETCH(bool, served);
        QFETCH(bool, keepsInodes);
        QCOMPARE(MountTable::isServed(type), served);
        QCOMPARE(MountTable::keepsInodes(type), keepsInodes);
    }

    // Reached through a link pointed elsewhere since, the folder is found
    // at the real path it had below its mount.
    void aFolderReachedThroughALinkIsFoundAtItsRealPath()
    {
        QTemporaryDir work;
        const QString real = made(work.path() + QStringLiteral("/real/Documents"));
        made(work.path() + QStringLiteral("/other/Documents"));
        const QString link = work.path() + QStringLiteral("/link");
        QVERIFY(QFile::link(work.path() + QStringLiteral("/real"), link));
        const std::optional<FolderPlace> place = FolderPlace::of(link + QStringLiteral("/Documents"));
        QVERIFY(place);
        QVERIFY(QFile::remove(link));
        QVERIFY(QFile::link(work.path() + QStringLiteral("/other"), link));
        QCOMPARE(place->find(), std::optional(QDir(real).canonicalPath()));
        // Read back as a record holds it, it is the same place.
        QCOMPARE(FolderPlace::fromJson(place->toJson()), place);
    }

    // On a volume that numbers inodes anew at each mount (FAT, exFAT), an
    // inode tells nothing: the folder is the one that holds the record's own
    // names at its path or renamed beside it, and else the one at its path.
    void whereInodesAreMadeAnewTheFolderIsToldByItsNames_data()
    {
        QTest::addColumn<QString>("change");
        QTest::addColumn<bool>("namesLeft");
        QTest::addColumn<QString>("foundAt");
        QTest::newRow("at its path") << "none" << true << "Documents";
        QTest::newRow("at its path, nothing of its names left") << "none" << false << "Documents";
        QTest::newRow("renamed") << "renamed" << true << "Documents (2)";
        QTest::newRow("renamed, a new folder of the old name") << "renamed, new" << true << "Documents (2)";
        QTest::newRow("renamed, nothing of its names left") << "renamed" << false << "";
    }
    void whereInodesAreMadeAnewTheFolderIsToldByItsNames()
    {
        QFETCH(QString, change);
        QFETCH(bool, namesLeft);
        QFETCH(QString, foundAt);
        QTemporaryDir work;
        const QString folder = made(work.path() + QStringLiteral("/Documents"));
        std::optional<FolderPlace> place = FolderPlace::of(folder);
        QVERIFY(place);
        // As after a mount that numbered every inode anew.
        place->inodesKept = false;
        place->inode += 1000003;
        const QString own = QStringLiteral(".corvanthel-old-5B0F9E3C-1D55-4D8C-9E49-2A9C7F1E6C21");
        if (namesLeft)
            QVERIFY(touched(folder + u'/' + own));
        if (change.startsWith(u"renamed"))
            QVERIFY(QDir().rename(folder, work.path() + QStringLiteral("/Documents (2)")));
        if (change.endsWith(u"new"))
            made(folder);
        const std::optional<QString> found = place->find({own});
        QCOMPARE(found.value_or(QString()), foundAt.isEmpty() ? QString() : work.path() + u'/' + foundAt);
    }

    // Pasted into through a bind mount of a folder that holds it, taken
    // away since: the folder is found at the same place of its file system
    // below a mount that shows it.
    void aFolderReachedThroughABindMountTakenAwayIsFoundAtItsRealPath()
    {
        if (::geteuid() != 0)
            QSKIP("a bind mount needs root (CI runs this as root)");
        QTemporaryDir work;
        const QString real = made(work.path() + QStringLiteral("/data/projects/Documents"));
        const QString bound = made(work.path() + QStringLiteral("/bound"));
        const QByteArray boundNative = QFile::encodeName(bound);
        if (::mount(QFile::encodeName(work.path() + QStringLiteral("/data/projects")).constData(), boundNative.constData(),
                    nullptr, MS_BIND, nullptr)
            != 0)
            QSKIP("a bind mount can't be made here");
        bool mounted = true;
        const auto unmount = qScopeGuard([&] {
            if (mounted)
                ::umount2(boundNative.constData(), MNT_DETACH);
        });
        const std::optional<FolderPlace> place = FolderPlace::of(bound + QStringLiteral("/Documents"));
        QVERIFY(place);
        QCOMPARE(place->mountPoint, QDir(bound).canonicalPath());
        QVERIFY(::umount2(boundNative.constData(), 0) == 0);
        mounted = false;
        QCOMPARE(place->find(), std::optional(QDir(real).canonicalPath()));
    }

    // A mount of a FUSE file system beside the folder, whose server is
    // stopped: looking at it would wait until the server answers, so the
    // search for the renamed folder never looks.
    void aMountBesideTheFolderWhoseServerIsStoppedIsNeverLookedAt()
    {
        if (::geteuid() != 0)
            QSKIP("mounting a FUSE file system needs root (CI runs this as root)");
        const int device = ::open("/dev/fuse", O_RDWR | O_CLOEXEC);
        if (device < 0)
            QSKIP("/dev/fuse is missing");
        QTemporaryDir work;
        const QString folder = made(work.path() + QStringLiteral("/Documents"));
        const QString share = made(work.path() + QStringLiteral("/share"));
        const std::optional<FolderPlace> place = FolderPlace::of(folder);
        QVERIFY(place);
        if (!mountStoppedFuse(share, device)) {
            ::close(device);
            QSKIP("FUSE can't be mounted here");
        }
        std::atomic<bool> done = false;
        std::optional<QString> found;
        // Whatever happens, the server's end closes (so anything waiting on
        // it fails), the mount goes and the search ends before the test does.
        std::thread search;
        const auto cleanUp = qScopeGuard([&] {
            ::close(device);
            ::umount2(QFile::encodeName(share).constData(), MNT_DETACH);
            if (search.joinable())
                search.join();
        });
        QVERIFY(QDir().rmdir(folder));
        search = std::thread([&] {
            found = place->find();
            done = true;
        });
        QTRY_VERIFY(done);
        QCOMPARE(found, std::nullopt);
        // A path into that mount, straight or through a link, is told by
        // the table alone, and nothing on the mount is looked at.
        QVERIFY(QFile::link(share, work.path() + QStringLiteral("/link")));
        std::optional<FolderPlace> shared = place;
        const QList<MountTable::Mount> mounts = MountTable::read();
        std::atomic<int> told = 0;
        bool intoShare = false;
        bool throughLink = false;
        bool beside = true;
        search.join();
        search = std::thread([&] {
            intoShare = MountTable::leadsIntoServed(mounts, share + QStringLiteral("/Documents"));
            throughLink = MountTable::leadsIntoServed(mounts, work.path() + QStringLiteral("/link/Documents"));
            shared->path = share + QStringLiteral("/Documents");
            shared->mountPoint = share;
            beside = place->mayWaitOnServer(mounts) || MountTable::leadsIntoServed(mounts, work.path() + QStringLiteral("/shared"));
            told = shared->mayWaitOnServer(mounts) ? 1 : 2;
        });
        QTRY_VERIFY(told != 0);
        QVERIFY(intoShare);
        QVERIFY(throughLink);
        QVERIFY(!beside);
        QCOMPARE(int(told), 1);
    }
};

CORVANTHEL_TEST_MAIN_CORE(FolderPlaceTest)
#include "tst_folder_place.moc"
