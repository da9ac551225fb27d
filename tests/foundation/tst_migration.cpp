/*
 * Builds the folders, preferences and keychain items of an earlier program name, runs one
 * StorageMigration step on them, and checks what arrived and what stayed. Two rules run through
 * the tests: what the current side already holds is never replaced, and what could not be moved
 * stays whole on the earlier side. The steps for preferences and storage set a flag and then do
 * nothing more, so tests that reuse a flag's domain clear it first. Tmpfs and bind mounts put the
 * two folders on separate mounts, where a rename is impossible and entries must be copied. Tests
 * that share the data home, keychain or copy checkpoint must clean up after themselves.
 */
#include "RawFiles.h"
#include "TestHome.h"

#include "platform/AppPaths.h"
#include "platform/Keychain.h"
#include "platform/UserDefaults.h"
#include "platform/AppLogger.h"
#include "services/startup/StorageMigration.h"
#include "services/local/FileCopier.h"

#include <QDirIterator>
#include <QScopeGuard>
#include <QSettings>

#include <atomic>
#include <cerrno>
#include <cstring>

#include <fcntl.h>
#include <sys/file.h>
#include <sys/mount.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

namespace {

// Both services are made up for the tests. Their items outlast a single test, so each keychain
// test removes what it leaves in either one.
const QString oldService = QStringLiteral("com.corvanthel.test.earlier");
const QString newService = QStringLiteral("com.corvanthel.test.current");

// Creates missing parent folders, and the file is closed on return, so its content is on disk for
// the next step. A failed open ends only this helper, not the calling test.
void writeFile(const QString &path, const QByteArray &content)
{
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile file(path);
    QVERIFY(file.open(QIODevice::WriteOnly));
    file.write(content);
}

// Gives an empty array for a missing or unreadable file as well, so the tests compare against
// content that is not empty.
QByteArray readFile(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// A tmpfs mounted on a folder while the object lives: a file system of its
// own beside the test's home. error says why it could not be mounted.
class Tmpfs
{
public:
    // Does not throw: the caller must check that error is empty before it writes, or its files
    // would land in the plain folder underneath. The options go straight to mount, and null takes
    // the tmpfs defaults.
    Tmpfs(const QString &folder, const char *options)
        : m_folder(QFile::encodeName(folder))
    {
        QDir().mkpath(folder);
        // errno is read at once, before another call can change it.
        if (::mount("none", m_folder.constData(), "tmpfs", 0, options) != 0)
            error = QString::fromLocal8Bit(std::strerror(errno));
        m_mounted = error.isEmpty();
    }
    ~Tmpfs() { unmount(); }
    void unmount()
    {
        // The flag is cleared as it is read, so a call by hand followed by the destructor unmounts
        // once. A second call could take off a mount that is not this object's.
        if (std::exchange(m_mounted, false))
            ::umount2(m_folder.constData(), MNT_DETACH);
    }

    QString error;

private:
    QByteArray m_folder;
    bool m_mounted = false;
};

// Uses lstat, so a link reports its own time and not its target's. A path that cannot be read
// gives zero.
struct timespec modificationTime(const QString &path)
{
    struct stat info {};
    ::lstat(QFile::encodeName(path).constData(), &info);
    return info.st_mtim;
}

// Includes the setuid, setgid and sticky bits besides the nine permission bits, so a copy that
// gained or lost one of them would show. Gives 0 for a missing path.
mode_t modeOf(const QString &path)
{
    struct stat info {};
    ::lstat(QFile::encodeName(path).constData(), &info);
    return info.st_mode & 07777;
}

// Sets the access and modification time to the same whole second. For a folder, call it after its
// entries are written, since adding an entry renews the folder's time.
bool setTimeAndMode(const QString &path, qint64 seconds, mode_t mode)
{
    const struct timespec times[2] = {{seconds, 0}, {seconds, 0}};
    const QByteArray native = QFile::encodeName(path);
    return ::utimensat(AT_FDCWD, native.constData(), times, 0) == 0 && ::chmod(native.constData(), mode) == 0;
}

// The latest line of the log that holds text; empty when none does.
QByteArray lastLogLineWith(const QByteArray &text)
{
    // The logger has to write out its lines first, or the newest ones could be missing from the
    // file read here.
    AppLogger::shared().flush();
    const QByteArray log = readFile(AppLogger::shared().filePath());
    const qsizetype at = log.lastIndexOf(text);
    if (at < 0)
        return {};
    // On the first line no newline is found, and -1 + 1 gives 0, the start of the log. For
    // "a\nbc\n" and the text "c", at is 3, start is 2 and end is 4, which gives "bc".
    const qsizetype start = log.lastIndexOf('\n', at) + 1;
    const qsizetype end = log.indexOf('\n', at);
    // A last line without its newline is returned up to the end of the log.
    return log.mid(start, end < 0 ? -1 : end - start);
}

// A socket file whose server has gone, as a program killed while serving leaves it.
bool makeStaleSocket(const QString &path)
{
    // Binding creates the socket file and closing the descriptor does not remove it. What stays
    // behind is a socket that nobody listens on.
    const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0)
        return false;
    struct sockaddr_un address {};
    address.sun_family = AF_UNIX;
    const QByteArray native = QFile::encodeName(path);
    // sun_path is a small fixed array. The path must be shorter than it, so that the zeroed rest
    // of the address still ends it with a NUL.
    if (size_t(native.size()) >= sizeof(address.sun_path)) {
        ::close(fd);
        return false;
    }
    std::memcpy(address.sun_path, native.constData(), size_t(native.size()));
    const bool bound = ::bind(fd, reinterpret_cast<const struct sockaddr *>(&address), sizeof(address)) == 0;
    ::close(fd);
    return bound;
}

// Entries starting with a dot are listed only with Hidden. The pattern matches by name alone, so
// an ordinary file called .migrating-something is returned too.
QStringList stagingLeftIn(const QString &folder)
{
    return QDir(folder).entryList({QStringLiteral(".migrating-*")}, QDir::AllEntries | QDir::Hidden | QDir::System);
}

} // namespace

// Tests that use a QTemporaryDir stand alone. Those on AppPaths folders all work in the same
// places, so leftovers of one would change what the next one finds.
class MigrationTest : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    void preferencesAreCopiedOnceWithoutOverwriting()
    {
        {
            // The inner block matters: QSettings writes its file at the latest when it is
            // destroyed, and the migration has to find the values there.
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
        // Registers a fallback of 20000 without storing a user value. The earlier 8000 is expected
        // not to arrive as a user value for this key.
        defaults.registerDefaults({{QStringLiteral("folderSizeCacheLimit"), 20000}});

        StorageMigration::migrateDefaults(defaults);
        QCOMPARE(defaults.stringValue(QStringLiteral("appTheme")), QStringLiteral("light"));
        QCOMPARE(defaults.stringValue(QStringLiteral("viewMode")), QStringLiteral("dualPane"));
        QVERIFY(!defaults.containsUserValue(QStringLiteral("folderSizeCacheLimit")));
        // The window frame, the update check setting and the system language list stay behind,
        // although the current domain has no value for them.
        QVERIFY(!defaults.containsUserValue(QStringLiteral("NSWindow Frame MainWindow")));
        QVERIFY(!defaults.containsUserValue(QStringLiteral("SUEnableAutomaticChecks")));
        QVERIFY(!defaults.containsUserValue(QStringLiteral("AppleLanguages")));
        QVERIFY(defaults.boolValue(QStringLiteral("didMigratePellinorvexDefaults"), false));

        // Once flagged, later changes of the earlier domain are never looked at.
        defaults.remove(QStringLiteral("appTheme"));
        StorageMigration::migrateDefaults(defaults);
        QVERIFY(!defaults.containsUserValue(QStringLiteral("appTheme")));
        // The next test needs the earlier domain to be missing, so the file must not outlive this
        // one.
        QFile::remove(UserDefaults::domainFilePath(QStringLiteral("vundo.pellinorvex")));
    }

    void missingEarlierDomainStillSetsTheFlag()
    {
        UserDefaults defaults(QStringLiteral("test.migration.empty"));
        StorageMigration::migrateDefaults(defaults);
        QVERIFY(defaults.boolValue(QStringLiteral("didMigratePellinorvexDefaults"), false));
        // The flag is the only value written; without an earlier domain nothing else may appear.
        QCOMPARE(defaults.userValues().size(), 1);
    }

    void foldersMoveWithoutReplacing()
    {
        const QString data = AppPaths::dataHome();
        writeFile(data + QStringLiteral("/Pellinorvex/folder-sizes.json"), "earlier sizes");
        // A name that starts with a dot is left out of an ordinary listing, and a file forgotten
        // that way would also keep the earlier folder from going.
        writeFile(data + QStringLiteral("/Pellinorvex/.hidden"), "hidden");
        writeFile(data + QStringLiteral("/Pellinorvex/nested/inner.txt"), "inner");
        QVERIFY(StorageMigration::migrateFolder(data));
        QCOMPARE(readFile(data + QStringLiteral("/Corvanthel/folder-sizes.json")), QByteArray("earlier sizes"));
        QCOMPARE(readFile(data + QStringLiteral("/Corvanthel/.hidden")), QByteArray("hidden"));
        QCOMPARE(readFile(data + QStringLiteral("/Corvanthel/nested/inner.txt")), QByteArray("inner"));
        // The earlier folder is removed once it is empty, which also shows that nothing was
        // overlooked in it.
        QVERIFY(!QFileInfo::exists(data + QStringLiteral("/Pellinorvex")));

        // Both hold the file: the current one wins and the earlier folder stays with what is left.
        writeFile(data + QStringLiteral("/Pellinorvex/folder-sizes.json"), "stale sizes");
        StorageMigration::migrateFolder(data);
        QCOMPARE(readFile(data + QStringLiteral("/Corvanthel/folder-sizes.json")), QByteArray("earlier sizes"));
        QCOMPARE(readFile(data + QStringLiteral("/Pellinorvex/folder-sizes.json")), QByteArray("stale sizes"));
        // Later tests use the same data home and would otherwise find these files in their way.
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
        // Writes two files whose names are easily confused, one of them not UTF-8. Code that
        // passes names through a lossy conversion would mix them up; the differing contents, "raw"
        // and "look-alike", show which is which.
        QVERIFY(RawFiles::writeLookAlikePair(earlier));
        // The byte E9 alone is not valid UTF-8. A folder with such a name, holding a file with
        // another, covers both levels.
        QVERIFY(::mkdir((earlier + "caf\xe9").constData(), 0755) == 0);
        QVERIFY(RawFiles::write(earlier + "caf\xe9/inner\xfe", "inner"));
        QVERIFY(::mkdir(current.constData(), 0755) == 0);
        // The same name on both sides with different content: the conflict that has to keep the
        // earlier folder alive.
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

        // With the last conflict gone the earlier folder is empty, and another run has only the
        // folder itself left to remove.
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
        // The entries can still be listed and read, but moving one out needs write permission on
        // the folder it leaves.
        QVERIFY(::chmod(earlier.constData(), 0555) == 0);
        // The mode is restored before the removal, which could not empty a read-only folder. This
        // runs after a skip or a failed check as well.
        const auto restore = qScopeGuard([&] {
            ::chmod(earlier.constData(), 0755);
            FileCopier::removeTree(base.path());
        });
        if (::access(earlier.constData(), W_OK) == 0)
            QSKIP("permissions do not bind this process");

        StorageMigration::migrateFolder(base.path());

        QCOMPARE(RawFiles::read(earlier + "caf\xe9.json"), QByteArray("sizes"));
        AppLogger::shared().flush();
        // The log shows the byte as the four characters \xE9, so the exact name can be recovered
        // from the line.
        QVERIFY(readFile(AppLogger::shared().filePath()).contains("Migration: failed to move caf\\xE9.json: "));
    }

    // The earlier folder on a file system of its own (a disk of its own, a
    // tmpfs): no entry can be renamed across, so each is copied, read back,
    // put in place and only then removed; folders, links, modes and times
    // travel, and what the current folder holds still wins.
    void entriesOnAnotherFileSystemAreCopiedAcross()
    {
        if (::geteuid() != 0)
            QSKIP("mounting a second file system needs root (CI runs this as root)");
        QTemporaryDir base;
        const QString earlier = base.path() + QStringLiteral("/Pellinorvex");
        const QString current = base.path() + QStringLiteral("/Corvanthel");
        // Mounted before the files are written, so that they lie on the second file system and not
        // hidden beneath it.
        const Tmpfs other(earlier, nullptr);
        QVERIFY2(other.error.isEmpty(), qPrintable(other.error));
        writeFile(earlier + QStringLiteral("/folder-sizes.json"), "earlier sizes");
        writeFile(earlier + QStringLiteral("/logs/pellinorvex-2026-01-01.log"), "old log");
        writeFile(earlier + QStringLiteral("/kept.json"), "earlier kept");
        writeFile(current + QStringLiteral("/kept.json"), "current kept");
        // The link's target is relative, so it points into whichever folder the link stands in.
        // After the move it must resolve inside the current folder, which the symLinkTarget check
        // below relies on.
        QVERIFY(::symlink("logs/pellinorvex-2026-01-01.log",
                          QFile::encodeName(earlier + QStringLiteral("/latest.log")).constData())
                == 0);
        QVERIFY(setTimeAndMode(earlier + QStringLiteral("/folder-sizes.json"), 1700000000, 0640));
        // The folder's time is set after its log file was written. The migration faces the same
        // order: filling the copied folder renews its time, so the time must be set again
        // afterwards.
        QVERIFY(setTimeAndMode(earlier + QStringLiteral("/logs"), 1700000100, 0750));
        const struct timespec sizesTime = modificationTime(earlier + QStringLiteral("/folder-sizes.json"));
        const struct timespec logsTime = modificationTime(earlier + QStringLiteral("/logs"));

        QVERIFY(StorageMigration::migrateFolder(base.path()));

        QCOMPARE(readFile(current + QStringLiteral("/folder-sizes.json")), QByteArray("earlier sizes"));
        QCOMPARE(readFile(current + QStringLiteral("/logs/pellinorvex-2026-01-01.log")), QByteArray("old log"));
        QCOMPARE(QFile::symLinkTarget(current + QStringLiteral("/latest.log")),
                 current + QStringLiteral("/logs/pellinorvex-2026-01-01.log"));
        QVERIFY(QFileInfo(current + QStringLiteral("/latest.log")).isSymLink());
        QCOMPARE(modeOf(current + QStringLiteral("/folder-sizes.json")), mode_t(0640));
        QCOMPARE(modeOf(current + QStringLiteral("/logs")), mode_t(0750));
        QCOMPARE(modificationTime(current + QStringLiteral("/folder-sizes.json")).tv_sec, sizesTime.tv_sec);
        QCOMPARE(modificationTime(current + QStringLiteral("/logs")).tv_sec, logsTime.tv_sec);
        QCOMPARE(readFile(current + QStringLiteral("/kept.json")), QByteArray("current kept"));
        // Only the entry that lost to the current one remains. Everything copied across has been
        // removed from the source, the link included.
        QCOMPARE(QDir(earlier).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden | QDir::System),
                 QStringList{QStringLiteral("kept.json")});
        QCOMPARE(readFile(earlier + QStringLiteral("/kept.json")), QByteArray("earlier kept"));
        QCOMPARE(stagingLeftIn(current), QStringList());
    }

    // A copy across that fails, or does not read back as what it copied,
    // leaves the earlier entry whole where it was and nothing of itself in
    // the current folder; the failure is logged once, naming the program's
    // folder, and the step is done: a later start copies nothing again.
    void aMoveAcrossThatFailsLeavesTheEarlierEntryWhole_data()
    {
        QTest::addColumn<QByteArray>("mountOptions");
        QTest::addColumn<bool>("writtenWhileCopied");
        // The file is 1 << 20 = 1048576 bytes and the volume holds 64k, or 65536, so the copy runs
        // out of space partway.
        QTest::newRow("the current folder is full") << QByteArray("size=64k") << false;
        // Here 16m leaves ample room, so the only thing that can fail the move is the comparison
        // with the changed source.
        QTest::newRow("the earlier file is written while it is copied") << QByteArray("size=16m") << true;
    }
    void aMoveAcrossThatFailsLeavesTheEarlierEntryWhole()
    {
        QFETCH(QByteArray, mountOptions);
        QFETCH(bool, writtenWhileCopied);
        if (::geteuid() != 0)
            QSKIP("mounting a second file system needs root (CI runs this as root)");
        const QString earlier = AppPaths::dataHome() + QStringLiteral("/Pellinorvex");
        const QString current = AppPaths::applicationSupport();
        // Declared before the mount, so it runs after the Tmpfs has been unmounted and clears the
        // folders underneath. The checkpoint is shared by the whole process and would otherwise
        // stay active in later tests.
        const auto cleanup = qScopeGuard([&] {
            FileCopier::setCheckpoint({});
            QDir(earlier).removeRecursively();
            QDir(current).removeRecursively();
        });
        const QByteArray store(1 << 20, 's');
        writeFile(earlier + QStringLiteral("/store/default.store"), store);
        QByteArray expected = store;
        if (writtenWhileCopied) {
            const QString source = earlier + QStringLiteral("/store/default.store");
            // The hook runs inside the copy, at the moment "copied", and appends to the source
            // then. The path it gets is relative to the folder being copied, hence the bare file
            // name.
            FileCopier::setCheckpoint([source](const char *moment, const QByteArray &path) {
                if (std::strcmp(moment, "copied") != 0 || path != "default.store")
                    return;
                QFile file(source);
                if (file.open(QIODevice::Append))
                    file.write("late");
            });
            // The source must keep the late bytes, 1048576 + 4 in all. They are expected once, so
            // a second copy attempt, which would append again, fails the comparison.
            expected += "late";
        }
        Tmpfs other(current, mountOptions.constData());
        QVERIFY2(other.error.isEmpty(), qPrintable(other.error));
        UserDefaults defaults(QStringLiteral("test.migration.across"));
        // Both rows use the same domain, so the second would find the flag set by the first and
        // migrate nothing.
        defaults.remove(QString::fromLatin1(StorageMigration::storageFlag));

        StorageMigration::migrateStorage(defaults);

        // The flag is set even though the move failed. Otherwise a copy that cannot succeed would
        // be repeated at every start.
        QVERIFY(defaults.boolValue(QString::fromLatin1(StorageMigration::storageFlag), false));
        QCOMPARE(readFile(earlier + QStringLiteral("/store/default.store")), expected);
        QVERIFY(!QFileInfo::exists(current + QStringLiteral("/store")));
        QCOMPARE(stagingLeftIn(current), QStringList());
        const QByteArray failure = lastLogLineWith("Migration: failed to move store: ");
        QVERIFY(!failure.isEmpty());
        // The private folder used for the copy means nothing to a reader of the log, so its name
        // must not show up in the message.
        QVERIFY2(!failure.contains(".migrating-"), failure.constData());

        // The next start finds the current folder on the home's file system again, and leaves it be.
        other.unmount();
        FileCopier::setCheckpoint({});
        StorageMigration::migrateStorage(defaults);
        QCOMPARE(readFile(earlier + QStringLiteral("/store/default.store")), expected);
        QVERIFY(!QFileInfo::exists(current + QStringLiteral("/store")));
    }

    // Across file systems, all that can be read moves, entry by entry; what
    // can never be copied (an unreadable file or folder, a stale socket)
    // stays in the earlier folder, is logged once, and the step is done: the
    // next start copies nothing again. Run also where permissions bind.
    void whatCanNeverBeCopiedStaysBehindAndTheRestMoves()
    {
        if (::geteuid() != 0)
            QSKIP("mounting a second file system needs root (CI runs this as root)");
        const QString earlier = AppPaths::dataHome() + QStringLiteral("/Pellinorvex");
        const QString current = AppPaths::applicationSupport();
        const QString secret = earlier + QStringLiteral("/store/secret.db");
        const QString locked = earlier + QStringLiteral("/store/Locked");
        const auto cleanup = qScopeGuard([&] {
            FileCopier::setCheckpoint({});
            ::chmod(QFile::encodeName(secret).constData(), 0644);
            ::chmod(QFile::encodeName(locked).constData(), 0755);
            QDir(earlier).removeRecursively();
            QDir(current).removeRecursively();
        });
        Tmpfs other(earlier, nullptr);
        QVERIFY2(other.error.isEmpty(), qPrintable(other.error));
        const QByteArray store(1 << 20, 's');
        writeFile(earlier + QStringLiteral("/store/default.store"), store);
        writeFile(earlier + QStringLiteral("/folder-sizes.json"), "sizes");
        writeFile(secret, "secret");
        writeFile(locked + QStringLiteral("/inner.txt"), "inner");
        // Mode 0 takes away all access to the file; the folder below gets the same, after its
        // inner file has been written.
        QVERIFY(::chmod(QFile::encodeName(secret).constData(), 0) == 0);
        QVERIFY(::chmod(QFile::encodeName(locked).constData(), 0) == 0);
        QVERIFY(makeStaleSocket(earlier + QStringLiteral("/store/agent.sock")));
        // Root normally reads files whatever their mode, but a process with reduced capabilities
        // may not. The result selects which of the two outcomes is expected, so the test is useful
        // in both.
        const bool permissionsBind = ::access(QFile::encodeName(secret).constData(), R_OK) != 0;
        UserDefaults defaults(QStringLiteral("test.migration.leftBehind"));
        defaults.remove(QString::fromLatin1(StorageMigration::storageFlag));
        std::atomic<int> copied = 0;
        // Counts finished copies, so the second run can be shown to have copied nothing and not
        // merely to have changed nothing.
        FileCopier::setCheckpoint([&copied](const char *moment, const QByteArray &) {
            if (std::strcmp(moment, "copied") == 0)
                ++copied;
        });

        StorageMigration::migrateStorage(defaults);

        QVERIFY(defaults.boolValue(QString::fromLatin1(StorageMigration::storageFlag), false));
        QCOMPARE(readFile(current + QStringLiteral("/store/default.store")), store);
        QCOMPARE(readFile(current + QStringLiteral("/folder-sizes.json")), QByteArray("sizes"));
        QVERIFY(!QFileInfo::exists(earlier + QStringLiteral("/store/default.store")));
        QVERIFY(!QFileInfo::exists(earlier + QStringLiteral("/folder-sizes.json")));
        // The folder store stays because the socket in it does. Where permissions bind, Locked and
        // secret.db stay too; Locked/inner.txt is not listed, since the folder cannot be entered.
        QStringList left = {QStringLiteral("store"), QStringLiteral("store/agent.sock")};
        if (permissionsBind)
            left += {QStringLiteral("store/Locked"), QStringLiteral("store/secret.db")};
        left.sort();
        QStringList found;
        // The order in which the iterator returns entries is not fixed, which is why both lists
        // are sorted before they are compared.
        QDirIterator entries(earlier, QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden | QDir::System,
                             QDirIterator::Subdirectories);
        // The folder's path and the slash after it are cut off, which leaves names such as
        // "store/agent.sock" as in the expected list.
        while (entries.hasNext())
            found.append(entries.next().mid(earlier.size() + 1));
        found.sort();
        QCOMPARE(found, left);
        QVERIFY(!QFileInfo::exists(current + QStringLiteral("/store/agent.sock")));
        // If this process can read the file despite its mode, it must have moved like the others.
        QCOMPARE(QFileInfo::exists(current + QStringLiteral("/store/secret.db")), !permissionsBind);
        QCOMPARE(stagingLeftIn(current), QStringList());
        // The entry is named by its path inside the earlier folder, so the log tells exactly what
        // was left and not just that something in store was.
        QVERIFY(!lastLogLineWith("Migration: failed to move store/agent.sock: ").isEmpty());
        if (permissionsBind) {
            QVERIFY(!lastLogLineWith("Migration: failed to move store/secret.db: ").isEmpty());
            QVERIFY(!lastLogLineWith("Migration: failed to move store/Locked: ").isEmpty());
        }

        // The searches above have already flushed the log, so this count is complete. The second
        // run must add no line to it.
        const int loggedBefore = int(readFile(AppLogger::shared().filePath()).count("Migration:"));
        copied = 0;
        StorageMigration::migrateStorage(defaults);
        QCOMPARE(copied.load(), 0);
        AppLogger::shared().flush();
        QCOMPARE(int(readFile(AppLogger::shared().filePath()).count("Migration:")), loggedBefore);
    }

    // A start that ended between placing a copy across and removing its
    // source left both: the next start removes what of the source reads the
    // same as what was placed, and keeps what does not.
    void aSourceLeftBesideItsPlacedCopyIsRemoved()
    {
        if (::geteuid() != 0)
            QSKIP("mounting a second file system needs root (CI runs this as root)");
        const QString earlier = AppPaths::dataHome() + QStringLiteral("/Pellinorvex");
        const QString current = AppPaths::applicationSupport();
        const auto cleanup = qScopeGuard([&] {
            QDir(earlier).removeRecursively();
            QDir(current).removeRecursively();
        });
        Tmpfs other(earlier, nullptr);
        QVERIFY2(other.error.isEmpty(), qPrintable(other.error));
        // The same content in both folders is the state after a copy was placed and before its
        // source was removed.
        for (const QString &folder : {earlier, current}) {
            writeFile(folder + QStringLiteral("/store/default.store"), "store");
            writeFile(folder + QStringLiteral("/logs/a.log"), "a");
        }
        // Exists only in the earlier store. Since the current folder already has a store, this
        // file is neither merged into it nor removed.
        writeFile(earlier + QStringLiteral("/store/changed since.log"), "late");
        // Same name but different content: this is no placed copy, so both versions must survive.
        writeFile(earlier + QStringLiteral("/settings.json"), "earlier");
        writeFile(current + QStringLiteral("/settings.json"), "current");
        UserDefaults defaults(QStringLiteral("test.migration.placed"));
        defaults.remove(QString::fromLatin1(StorageMigration::storageFlag));

        StorageMigration::migrateStorage(defaults);

        QVERIFY(!QFileInfo::exists(earlier + QStringLiteral("/store/default.store")));
        // All of logs matched its copy, so the folder itself goes too, while store stays for the
        // one file that had no match.
        QVERIFY(!QFileInfo::exists(earlier + QStringLiteral("/logs")));
        QCOMPARE(readFile(earlier + QStringLiteral("/store/changed since.log")), QByteArray("late"));
        QCOMPARE(readFile(earlier + QStringLiteral("/settings.json")), QByteArray("earlier"));
        QCOMPARE(readFile(current + QStringLiteral("/store/default.store")), QByteArray("store"));
        QCOMPARE(readFile(current + QStringLiteral("/settings.json")), QByteArray("current"));
        QVERIFY(!QFileInfo::exists(current + QStringLiteral("/store/changed since.log")));
    }

    // The earlier folder is the current one seen through a bind mount:
    // each entry reads the same as itself, and none is removed as its own copy.
    void anEarlierFolderThatIsTheCurrentOneLosesNothing()
    {
        if (::geteuid() != 0)
            QSKIP("a bind mount needs root (CI runs this as root)");
        QTemporaryDir base;
        const QString earlier = base.path() + QStringLiteral("/Pellinorvex");
        const QString current = base.path() + QStringLiteral("/Corvanthel");
        writeFile(current + QStringLiteral("/store/default.store"), "store");
        writeFile(current + QStringLiteral("/folder-sizes.json"), "sizes");
        QVERIFY(QDir().mkpath(earlier));
        // After the bind mount both paths lead to the very same files, yet a rename between them
        // fails as it does across file systems. Comparing contents alone would take each file for
        // its own placed copy, and removing the "source" would delete the only one.
        QVERIFY2(::mount(QFile::encodeName(current).constData(), QFile::encodeName(earlier).constData(), nullptr,
                         MS_BIND, nullptr)
                     == 0,
                 std::strerror(errno));
        const auto unmount = qScopeGuard([&] { ::umount2(QFile::encodeName(earlier).constData(), MNT_DETACH); });

        StorageMigration::migrateFolder(base.path());

        QCOMPARE(readFile(current + QStringLiteral("/store/default.store")), QByteArray("store"));
        QCOMPARE(readFile(current + QStringLiteral("/folder-sizes.json")), QByteArray("sizes"));
    }

    // An earlier folder that cannot be read is logged, and the step is
    // done: it is not read again at every start.
    void anUnreadableEarlierFolderIsLoggedOnceAndTheStepIsDone()
    {
        const QString earlier = AppPaths::dataHome() + QStringLiteral("/Pellinorvex");
        writeFile(earlier + QStringLiteral("/folder-sizes.json"), "sizes");
        // With mode 0 the folder can be neither listed nor entered, so the step fails before it
        // learns of any entry.
        QVERIFY(::chmod(QFile::encodeName(earlier).constData(), 0) == 0);
        const auto restore = qScopeGuard([&] {
            ::chmod(QFile::encodeName(earlier).constData(), 0755);
            QDir(earlier).removeRecursively();
        });
        if (::access(QFile::encodeName(earlier).constData(), R_OK) == 0)
            QSKIP("permissions do not bind this process");
        UserDefaults defaults(QStringLiteral("test.migration.unreadable"));
        defaults.remove(QString::fromLatin1(StorageMigration::storageFlag));

        StorageMigration::migrateStorage(defaults);

        QVERIFY(defaults.boolValue(QString::fromLatin1(StorageMigration::storageFlag), false));
        // The message names the folder itself, as there is no entry to name.
        QVERIFY(!lastLogLineWith("Migration: failed to read Pellinorvex: ").isEmpty());
        ::chmod(QFile::encodeName(earlier).constData(), 0755);
        // The mode was opened up again just above, since otherwise this read would fail whether or
        // not the file had survived.
        QCOMPARE(readFile(earlier + QStringLiteral("/folder-sizes.json")), QByteArray("sizes"));
    }

    // A move across cut short (the program ended mid-copy) leaves its
    // private folder behind: the next start removes it, but never one a
    // running move still holds.
    void aCopyLeftBehindIsRemovedButNotOneStillBeingMade()
    {
        QTemporaryDir base;
        const QString current = base.path() + QStringLiteral("/Corvanthel");
        // Three names that fit the same pattern: an abandoned copy, one whose folder is locked,
        // and an ordinary file of the user's. Only the first may be removed.
        writeFile(current + QStringLiteral("/.migrating-Ab12Cd/store/default.store"), "half");
        writeFile(current + QStringLiteral("/.migrating-Ef34Gh/folder-sizes.json"), "in progress");
        writeFile(current + QStringLiteral("/.migrating-notes.txt"), "the user's");
        // A flock belongs to the open descriptor, not to the process. The migration runs in this
        // same process but opens the folder anew, so it meets the lock as it would another
        // program's.
        const int held = ::open(QFile::encodeName(current + QStringLiteral("/.migrating-Ef34Gh")).constData(),
                                O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        QVERIFY(held >= 0);
        // Closing the descriptor also releases the lock, so one guard covers both, even when
        // taking the lock fails.
        const auto release = qScopeGuard([held] { ::close(held); });
        QVERIFY(::flock(held, LOCK_EX) == 0);

        // There is no earlier folder at all here: the clean-up of abandoned copies still takes
        // place, and the result is still true.
        QVERIFY(StorageMigration::migrateFolder(base.path()));

        QCOMPARE(stagingLeftIn(current), QStringList({QStringLiteral(".migrating-Ef34Gh"),
                                                      QStringLiteral(".migrating-notes.txt")}));
    }

    void aBlockedTargetFolderIsLoggedAndLeavesTheEarlierOneAlone()
    {
        QTemporaryDir base;
        writeFile(base.path() + QStringLiteral("/Pellinorvex/a.log"), "a");
        // A regular file already has the name, so the current folder cannot be created and no
        // entry can be moved.
        writeFile(base.path() + QStringLiteral("/Corvanthel"), "a file where the folder should be");
        QVERIFY(!StorageMigration::migrateFolder(base.path()));
        QCOMPARE(readFile(base.path() + QStringLiteral("/Pellinorvex/a.log")), QByteArray("a"));
        AppLogger::shared().flush();
        QVERIFY(readFile(AppLogger::shared().filePath()).contains("Migration: failed to create Corvanthel: "));
    }

    void keychainItemsMoveAndAFailedCopyKeepsTheEarlierItem()
    {
        // A exists only in the earlier service and moves; B exists in both, with different
        // secrets, and must keep the current one.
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
        // Read as bytes, since a detour through QString would not preserve a secret that is not
        // UTF-8.
        QCOMPARE(Keychain::loadBytes(newService, QStringLiteral("sftp-passphrase-D")), std::optional(rawSecret));
        QCOMPARE(Keychain::loadBytes(newService, QStringLiteral("s3-secret-E")), std::optional(QByteArray("current \xe9")));
        // Only C is left. The earlier B and E are gone as well, although their secrets were not
        // taken over: an account the current service already holds counts as moved.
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
        // Only the add call is replaced; the other calls keep what a default KeychainCalls
        // provides. This makes a refusal possible without a broken keychain.
        StorageMigration::KeychainCalls refusing;
        refusing.add = [](const QString &service, const QString &account, const QByteArray &secret) {
            // The exception comes before anything is stored, so B reaches the current service in
            // no form. Other accounts pass through to the real call.
            if (account == QLatin1String("s3-secret-B"))
                throw KeychainError(QStringLiteral("The keychain could not store the secret"));
            return Keychain::addBytes(service, account, secret);
        };

        StorageMigration::migrateKeychainItems(oldService, newService, refusing);

        // The earlier item may be removed only after its copy is stored; in the other order this
        // secret would be lost.
        QCOMPARE(Keychain::load(oldService, QStringLiteral("s3-secret-B")), std::optional(QStringLiteral("beta")));
        QVERIFY(!Keychain::load(newService, QStringLiteral("s3-secret-B")).has_value());
        // The refused item (the first, in account order) ends nothing else: the next one still moves.
        QCOMPARE(Keychain::load(newService, QStringLiteral("sftp-passphrase-A")), std::optional(QStringLiteral("alpha")));
        QVERIFY(!Keychain::load(oldService, QStringLiteral("sftp-passphrase-A")).has_value());

        // Each account is left in just one of the two services, so these two calls empty both.
        Keychain::remove(oldService, QStringLiteral("s3-secret-B"));
        Keychain::remove(newService, QStringLiteral("sftp-passphrase-A"));
    }

    void storageStepRunsOnceAndMovesBothFolders()
    {
        // One step covers two places: the data folder moves to applicationSupport, and the state
        // folder to logsDirectory.
        writeFile(AppPaths::dataHome() + QStringLiteral("/Pellinorvex/folder-sizes.json"), "{}");
        writeFile(AppPaths::stateHome() + QStringLiteral("/Pellinorvex/pellinorvex-2026-01-01.log"), "old log");
        UserDefaults defaults(QStringLiteral("test.migration.storage"));
        StorageMigration::migrateStorage(defaults);
        QVERIFY(QFile::exists(AppPaths::applicationSupport() + QStringLiteral("/folder-sizes.json")));
        // Files keep their names inside the renamed folder, the earlier program name in them
        // included.
        QVERIFY(QFile::exists(AppPaths::logsDirectory() + QStringLiteral("/pellinorvex-2026-01-01.log")));
        // Checked by its literal name: the key is stored in users' preferences, and under another
        // name a finished migration would run again.
        QVERIFY(defaults.boolValue(QStringLiteral("didMigrateToCorvanthelStorage"), false));

        // Arrives after the flag was set. That it stays where it is shows the second call did not
        // look at the earlier folder's entries to move them.
        writeFile(AppPaths::dataHome() + QStringLiteral("/Pellinorvex/late.json"), "{}");
        StorageMigration::migrateStorage(defaults);
        QVERIFY(QFile::exists(AppPaths::dataHome() + QStringLiteral("/Pellinorvex/late.json")));
    }
};

CORVANTHEL_TEST_MAIN_CORE(MigrationTest)
#include "tst_migration.moc"
