/*
 * Builds real trees in a temporary directory, copies, removes or replaces them, and reads the
 * result back from disk. In the copy tests a source path goes through FileCopyPlan::make, and the
 * plan then goes to execute or to executeRemovingPartialCopy, which also clears away what a failed
 * copy left. Tests that need a certain timing install a callback with FileCopier::setCheckpoint
 * and hold threads back with Gate. That callback stays installed until it is replaced and refers
 * to locals of the test, so a scope guard clears it before they go. The tests share one directory,
 * so each test and data row uses its own names in it.
 */
#include "FileTree.h"
#include "TestHome.h"

#include "platform/PathText.h"
#include "services/local/ByteProgressReporter.h"
#include "services/local/DirectoryWalker.h"
#include "services/local/FileCopier.h"
#include "services/local/FileCopyPlan.h"
#include "services/local/FileOperationError.h"

#include <QElapsedTimer>
#include <QThread>

#include <algorithm>
#include <condition_variable>
#include <mutex>
#include <set>
#include <thread>

#include <sys/mount.h>
#include <sys/resource.h>
#include <sys/xattr.h>

using FileTree::write;

// Lets a thread that reached a checkpoint wait until another one has
// passed its own; a thread that would wait for itself goes on at once, and
// nobody waits longer than a stuck copy would take.
class Gate
{
public:
    // There is no way to close the gate again: a thread that arrives after this call passes
    // straight through, and a second call changes nothing.
    void open()
    {
        // The flag changes under the lock, so a waiter cannot test it, find it false and then miss
        // the notification before it sleeps.
        const std::lock_guard lock(m_lock);
        m_open = true;
        m_changed.notify_all();
    }
    // The owner is the thread whose own progress is meant to open the gate. A default-constructed
    // id belongs to no running thread, so passing one makes any caller wait.
    void waitUnlessOn(std::thread::id owner)
    {
        if (std::this_thread::get_id() == owner)
            return;
        std::unique_lock lock(m_lock);
        // The flag is tested before sleeping and after each wake-up, so an earlier open() counts
        // and a spurious wake-up does not. The result is ignored: when the time is up the thread
        // simply goes on, and the checks of the test decide.
        m_changed.wait_for(lock, std::chrono::milliseconds(TestWaits::limit), [this] { return m_open; });
    }

private:
    // Guards m_open, which different threads read and write.
    std::mutex m_lock;
    std::condition_variable m_changed;
    bool m_open = false;
};

// The path of the index-th file (not folder) entry of a plan.
QByteArray nthFile(const FileCopyPlan &plan, int index)
{
    for (const FileCopyPlan::Entry &entry : plan.entries) {
        // Folders are skipped before the index is touched, as && stops at the first false operand.
        // With the entries f0, f0/a, f0/b and index 1, the folder is passed over, f0/a lowers the
        // index to 0, and f0/b is returned.
        if (!entry.isDirectory && index-- == 0)
            return entry.relativePath;
    }
    // A plan with too few files gives an empty path, which a caller can't tell from an error by
    // any other sign.
    return {};
}

// Each private slot is a test that Qt Test runs by itself; a slot ending in _data fills the rows
// for the slot of the same name, which then runs once per row. The temporary directory belongs to
// the object, so what one test leaves there is still present for the next.
class CopyPlanTest : public QObject
{
    Q_OBJECT

    QTemporaryDir m_dir;
    // The path has no slash at its end, so callers put one in front of what they append.
    QString root() const { return m_dir.path(); }

    // A tree with nested folders, a hidden file, links and an empty folder.
    QString makeTree(const QString &name)
    {
        // The tree comes to nine entries below its root and 4 + 2 + 1000 + 1 = 1007 bytes of file
        // content. The plan test counts on both numbers, so a change here has to be made there
        // too.
        const QString src = root() + QLatin1Char('/') + name;
        write(src + QStringLiteral("/a.txt"), "aaaa");
        write(src + QStringLiteral("/.hidden"), "hh");
        write(src + QStringLiteral("/sub/b.bin"), QByteArray(1000, 'b'));
        write(src + QStringLiteral("/sub/deep/c.txt"), "c");
        FileTree::folder(src + QStringLiteral("/empty"));
        // The target is relative, so in a copied tree the link leads to the copy's own sub and not
        // back to the source.
        FileTree::link(QStringLiteral("sub"), src + QStringLiteral("/linkToSub"));
        // An absolute target that does not exist makes any attempt to follow the link fail instead
        // of copying it.
        FileTree::link(QStringLiteral("/nowhere/at/all"), src + QStringLiteral("/dangling"));
        return src;
    }

    // Folders of files, for copies that keep several threads busy.
    QString makeWideTree(const QString &name, int folders, int filesEach)
    {
        const QString src = root() + QLatin1Char('/') + name;
        for (int folder = 0; folder < folders; ++folder) {
            // Length and letter together tell the files apart: f0/n7 and f1/n0 are both 8 bytes
            // long, but one is all h and the other all a. Two files could only be equal if their
            // numbers differed by 182, far more than the trees here have in a folder. No file is
            // empty, as the length starts at 1.
            for (int file = 0; file < filesEach; ++file)
                write(src + QStringLiteral("/f%1/n%2.txt").arg(folder).arg(file), QByteArray(1 + folder * 7 + file, char('a' + file % 26)));
        }
        return src;
    }

private Q_SLOTS:
    // Qt Test calls this once before the first test, so the variable is set before any copy here
    // starts.
    void initTestCase()
    {
        // Enough threads that files of one folder are copied at the same time, on any machine.
        qputenv("CORVANTHEL_WORKER_THREADS", "4");
    }

    void planListsEveryItemWithFoldersFirstAndLinksAsZero()
    {
        const QString src = makeTree(QStringLiteral("plan"));
        const FileCopyPlan plan = FileCopyPlan::make(src);
        QVERIFY(!plan.isSingleFile);
        // Just the four files count: 1007 bytes. The folders and the two links add nothing.
        QCOMPARE(plan.totalBytes, qint64(4 + 2 + 1000 + 1));
        QHash<QString, FileCopyPlan::Entry> byPath;
        for (const auto &entry : plan.entries)
            byPath.insert(entry.relativePath, entry);
        // The hash keeps one entry per path, so nine means nine different paths: a.txt, .hidden,
        // sub, sub/b.bin, sub/deep, sub/deep/c.txt, empty, linkToSub and dangling. The source
        // folder itself is not an entry.
        QCOMPARE(byPath.size(), 9);
        QCOMPARE(byPath.value(QStringLiteral("sub/b.bin")).size, 1000);
        QVERIFY(byPath.value(QStringLiteral("sub/deep")).isDirectory);
        QVERIFY(byPath.value(QStringLiteral("empty")).isDirectory);
        QVERIFY(byPath.contains(QStringLiteral(".hidden")));
        // A link to a folder is one item of no size, never what it points to.
        QVERIFY(!byPath.value(QStringLiteral("linkToSub")).isDirectory);
        QCOMPARE(byPath.value(QStringLiteral("linkToSub")).size, 0);
        QVERIFY(!byPath.contains(QStringLiteral("linkToSub/b.bin")));
        // A folder comes before its contents.
        auto indexOf = [&](const char *path) {
            for (qsizetype i = 0; i < plan.entries.size(); ++i)
                if (plan.entries[i].relativePath == QLatin1String(path))
                    return i;
            return qsizetype(-1);
        };
        // A copy that goes through the entries in this order has each folder in place before
        // something must be written into it.
        QVERIFY(indexOf("sub") < indexOf("sub/deep"));
        QVERIFY(indexOf("sub/deep") < indexOf("sub/deep/c.txt"));
    }

    // Folders right inside the source are walked by several threads: the
    // plan is still the one depth-first walk, every entry once and in order.
    void planOfManyFoldersIsOneWalkInOrder()
    {
        const QString src = makeWideTree(QStringLiteral("plan-wide"), 12, 5);
        write(src + QStringLiteral("/top.txt"), "top");
        write(src + QStringLiteral("/f3/inner/deeper/leaf.txt"), "leaf");
        FileTree::link(QStringLiteral("f1"), src + QStringLiteral("/link-to-f1"));
        FileTree::folder(src + QStringLiteral("/empty"));
        QList<FileCopyPlan::Entry> walked;
        qint64 total = 0;
        // This single walk is the reference: its entries are turned into plan entries by the same
        // rules the plan is expected to follow.
        DirectoryWalker::walk(QFile::encodeName(src).toStdString(), true, [&](const DirectoryWalker::Entry &entry) {
            FileCopyPlan::Entry item;
            // The bytes are copied into the item, so it stays valid whatever the walker does with
            // its entry after the callback returns.
            item.relativePath = QByteArray(entry.relativePath.data(), qsizetype(entry.relativePath.size()));
            item.isDirectory = entry.isDirectory;
            // The condition covers folders and links together; both count as 0 bytes, and just the
            // remaining entries bring their size.
            item.size = entry.isDirectory || entry.isSymlink ? 0 : entry.size;
            total += item.size;
            walked.append(item);
        });
        const FileCopyPlan plan = FileCopyPlan::make(src);
        // Lists are compared position by position, so two swapped neighbours fail here as surely
        // as a lost or doubled entry.
        QCOMPARE(plan.entries, walked);
        QCOMPARE(plan.totalBytes, total);
        // An error met while listing is kept in the plan; 0 means that there was none.
        QCOMPARE(plan.error, 0);
    }

    void singleItemPlans_data()
    {
        // The kind serves twice: it chooses what is created and becomes part of the path, so the
        // rows don't meet. Nothing is created for the missing one.
        QTest::addColumn<QString>("kind");
        QTest::addColumn<qint64>("total");
        QTest::newRow("file") << "file" << qint64(5);
        QTest::newRow("link to folder") << "link" << qint64(0);
        QTest::newRow("missing") << "missing" << qint64(0);
    }
    void singleItemPlans()
    {
        QFETCH(QString, kind);
        QFETCH(qint64, total);
        // The link row points at the whole test directory. If the link were followed, the plan
        // would be a folder plan with entries instead of one item of 0 bytes.
        const QString src = root() + QStringLiteral("/single-") + kind;
        if (kind == QLatin1String("file"))
            write(src, "12345");
        else if (kind == QLatin1String("link"))
            FileTree::link(root(), src);
        const FileCopyPlan plan = FileCopyPlan::make(src);
        // A single item is described by the flag and the total alone, with no entries. A path that
        // does not exist gives the same kind of plan and throws nothing here.
        QVERIFY(plan.isSingleFile);
        QVERIFY(plan.entries.isEmpty());
        QCOMPARE(plan.totalBytes, total);
    }

    void copyKeepsContentLinksPermissionsAndFolderDates()
    {
        const QString src = makeTree(QStringLiteral("full"));
        chmod(QFile::encodeName(src + QStringLiteral("/a.txt")).constData(), 0640);
        // Without the write bit an ordinary user can create nothing in this folder. The copy must
        // therefore write c.txt first and set the mode of sub/deep afterwards.
        chmod(QFile::encodeName(src + QStringLiteral("/sub/deep")).constData(), 0555);
        // Not all file systems accept user attributes, so the result is remembered and the copy is
        // checked for the attribute just when the source got it.
        const bool hasXattr = setxattr(QFile::encodeName(src + QStringLiteral("/a.txt")).constData(), "user.tag", "x", 1, 0) == 0;
        // The dates come after all writing, since creating an entry changes the date of the folder
        // around it. Setting a date on a child leaves its parent's date alone. Each item gets a
        // different one, so a date that ends up on the wrong folder is noticed.
        FileTree::setModified(src + QStringLiteral("/a.txt"), 1'000'000'000);
        FileTree::setModified(src + QStringLiteral("/sub/deep"), 1'100'000'000);
        FileTree::setModified(src + QStringLiteral("/sub"), 1'200'000'000);
        FileTree::setModified(src + QStringLiteral("/empty"), 1'250'000'000);
        FileTree::setModified(src, 1'300'000'000);

        const QString dst = root() + QStringLiteral("/full-copy");
        FileCopyPlan::execute(FileCopyPlan::make(src), src, dst, {});

        QCOMPARE(FileTree::names(dst), FileTree::names(src));
        QCOMPARE(FileTree::read(dst + QStringLiteral("/sub/b.bin")), QByteArray(1000, 'b'));
        QCOMPARE(FileTree::read(dst + QStringLiteral("/.hidden")), QByteArray("hh"));
        QVERIFY(S_ISLNK(FileTree::lstatOf(dst + QStringLiteral("/linkToSub")).st_mode));
        // Qt resolves a relative target against the folder of the link. The result lies in dst
        // because the link still says sub; a target rewritten to an absolute path in the source
        // would show src here.
        QCOMPARE(QFile::symLinkTarget(dst + QStringLiteral("/linkToSub")), dst + QStringLiteral("/sub"));
        QVERIFY(S_ISLNK(FileTree::lstatOf(dst + QStringLiteral("/dangling")).st_mode));
        // The mask keeps the permission, setuid, setgid and sticky bits and drops the file type
        // that st_mode also holds.
        QCOMPARE(FileTree::lstatOf(dst + QStringLiteral("/a.txt")).st_mode & 07777, mode_t(0640));
        QCOMPARE(FileTree::lstatOf(dst + QStringLiteral("/a.txt")).st_mtim.tv_sec, time_t(1'000'000'000));
        if (hasXattr) {
            char value[4] = {};
            // The call returns the length of the value, 1 byte for x, or -1 if the copy lacks the
            // attribute.
            QCOMPARE(getxattr(QFile::encodeName(dst + QStringLiteral("/a.txt")).constData(), "user.tag", value, 4), ssize_t(1));
        }
        // Folders get their dates after everything inside them was written.
        QCOMPARE(FileTree::lstatOf(dst + QStringLiteral("/sub/deep")).st_mode & 07777, mode_t(0555));
        QCOMPARE(FileTree::lstatOf(dst + QStringLiteral("/sub/deep")).st_mtim.tv_sec, time_t(1'100'000'000));
        QCOMPARE(FileTree::lstatOf(dst + QStringLiteral("/sub")).st_mtim.tv_sec, time_t(1'200'000'000));
        QCOMPARE(FileTree::lstatOf(dst + QStringLiteral("/empty")).st_mtim.tv_sec, time_t(1'250'000'000));
        QCOMPARE(FileTree::lstatOf(dst).st_mtim.tv_sec, time_t(1'300'000'000));
    }

    void emptyFolderCopiesAsEmptyFolderWithItsAttributes()
    {
        const QString src = FileTree::folder(root() + QStringLiteral("/lonely"));
        chmod(QFile::encodeName(src).constData(), 0750);
        FileTree::setModified(src, 1'234'567'890);
        const FileCopyPlan plan = FileCopyPlan::make(src);
        // The entries are empty for a single item as well, so this flag is what separates an empty
        // folder from a file.
        QVERIFY(!plan.isSingleFile);
        QVERIFY(plan.entries.isEmpty());
        QCOMPARE(plan.totalBytes, 0);
        const QString dst = root() + QStringLiteral("/lonely-copy");
        FileCopyPlan::executeRemovingPartialCopy(plan, src, dst, {});
        QVERIFY(FileTree::names(dst).isEmpty());
        // The root folder has no entry in the plan, so its mode and date have to be carried over
        // separately, even when there is nothing inside to copy.
        QCOMPARE(FileTree::lstatOf(dst).st_mode & 07777, mode_t(0750));
        QCOMPARE(FileTree::lstatOf(dst).st_mtim.tv_sec, time_t(1'234'567'890));
    }

    // Whatever is at the target when the copy starts belongs to someone
    // else: the copy fails and leaves it exactly as it was.
    void existingTargetFailsAndIsNeverRemoved_data()
    {
        QTest::addColumn<bool>("folderSource");
        QTest::addColumn<QString>("occupant");
        QTest::newRow("file over file") << false << "file";
        // A dangling link counts as an occupant although following it finds nothing. A check that
        // follows links would call the target free.
        QTest::newRow("file over dangling link") << false << "dangling";
        QTest::newRow("folder over folder") << true << "folder";
        QTest::newRow("folder over dangling link") << true << "dangling";
    }
    void existingTargetFailsAndIsNeverRemoved()
    {
        QFETCH(bool, folderSource);
        QFETCH(QString, occupant);
        // The row name becomes part of the paths, for example file-over-dangling-link, so each row
        // starts with a target of its own.
        const QString tag = QString::fromLatin1(QTest::currentDataTag()).replace(QLatin1Char(' '), QLatin1Char('-'));
        const QString src = folderSource ? makeTree(QStringLiteral("occ-src-") + tag)
                                         : write(root() + QStringLiteral("/occ-src-") + tag, "new");
        const QString dst = root() + QStringLiteral("/occ-dst-") + tag;
        if (occupant == QLatin1String("file"))
            write(dst, "mine");
        else if (occupant == QLatin1String("folder"))
            write(dst + QStringLiteral("/keep.txt"), "mine");
        else
            FileTree::link(QStringLiteral("/nowhere"), dst);

        try {
            // This variant deletes what a failed copy made, so it is the one that could delete the
            // occupant by mistake.
            FileCopyPlan::executeRemovingPartialCopy(FileCopyPlan::make(src), src, dst, {});
            QFAIL("copy over an existing item succeeded");
        } catch (const FileOperationError &error) {
            QCOMPARE(error.code(), EEXIST);
            QVERIFY(error.userMessage().contains(QStringLiteral("already exists")));
        }
        // The occupant is compared by content, by names or by link target, as a replaced item of
        // the same kind would pass a mere test for existence.
        if (occupant == QLatin1String("file"))
            QCOMPARE(FileTree::read(dst), QByteArray("mine"));
        else if (occupant == QLatin1String("folder"))
            QCOMPARE(FileTree::names(dst), QStringList{QStringLiteral("keep.txt")});
        else
            QCOMPARE(QFile::symLinkTarget(dst), QStringLiteral("/nowhere"));
    }

    void failedCopyLeavesNothingBehind()
    {
        // The plan knows a file that is gone by the time it is copied.
        const QString src = makeTree(QStringLiteral("vanishing"));
        const FileCopyPlan plan = FileCopyPlan::make(src);
        // The file goes after the plan was made, so the copy learns of it halfway. Its folder
        // comes earlier in the plan, so there is a partial copy to clear away by then.
        QVERIFY(QFile::remove(src + QStringLiteral("/sub/deep/c.txt")));
        const QString dst = root() + QStringLiteral("/vanishing-copy");
        try {
            FileCopyPlan::executeRemovingPartialCopy(plan, src, dst, {});
            QFAIL("copy of a vanished file succeeded");
        } catch (const FileOperationError &error) {
            QCOMPARE(error.code(), ENOENT);
            QVERIFY(error.userMessage().contains(QStringLiteral("c.txt")));
        }
        QVERIFY(!FileTree::exists(dst));

        const QString missing = root() + QStringLiteral("/not-there");
        // Planning a missing path does not throw, as the single item test shows; the exception
        // comes from executing that plan. The target is free again after the first half and can be
        // reused.
        QVERIFY_THROWS_EXCEPTION(FileOperationError,
                                 FileCopyPlan::executeRemovingPartialCopy(FileCopyPlan::make(missing), missing,
                                                                          dst, {}));
        QVERIFY(!FileTree::exists(dst));
    }

    // A folder whose contents cannot be listed, or listed but not entered
    // (its entries cannot be examined), must not turn into an empty or
    // partial copy reported as a success.
    void unreadableFolderFailsTheCopy_data()
    {
        // Mode 0 forbids listing and entering. Mode 0644 has the read bit but no execute bit, so
        // the names can be read while examining any of them fails. An empty locked path means the
        // source folder itself.
        QTest::addColumn<QString>("locked");
        QTest::addColumn<int>("mode");
        QTest::newRow("subfolder") << "sub/deep" << 0;
        QTest::newRow("the source itself") << "" << 0;
        QTest::newRow("subfolder that cannot be entered") << "inner" << 0644;
        QTest::newRow("source that cannot be entered") << "" << 0644;
    }
    void unreadableFolderFailsTheCopy()
    {
        QFETCH(QString, locked);
        QFETCH(int, mode);
        const QString tag = QString::fromLatin1(QTest::currentDataTag()).replace(QLatin1Char(' '), QLatin1Char('-'));
        QString src = root() + QStringLiteral("/locked-") + tag;
        // The rows with mode 0 lock sub/deep or the root of the usual tree; the other rows need
        // files directly inside the locked folder, so they build a small tree of their own.
        if (mode == 0) {
            makeTree(QStringLiteral("locked-") + tag);
        } else {
            // Two files in a folder that can be listed but not entered.
            const QString folder = locked.isEmpty() ? src : src + QLatin1Char('/') + locked;
            write(folder + QStringLiteral("/one.txt"), "1");
            write(folder + QStringLiteral("/two.txt"), "2");
            if (!locked.isEmpty())
                write(src + QStringLiteral("/top.txt"), "top");
        }
        const QString lockedPath = locked.isEmpty() ? src : src + QLatin1Char('/') + locked;
        QVERIFY(chmod(QFile::encodeName(lockedPath).constData(), mode_t(mode)) == 0);
        // The folder is unlocked on every way out, including a skip or a failed check, since the
        // temporary directory cannot be removed while parts of it are locked.
        const auto unlock = qScopeGuard([&] { chmod(QFile::encodeName(lockedPath).constData(), 0755); });
        // access succeeds when both rights are granted, which happens on a locked folder if the
        // process may override permissions, as root usually can. The copy would then rightly
        // succeed and the test would say nothing.
        if (access(QFile::encodeName(lockedPath).constData(), R_OK | X_OK) == 0)
            QSKIP("permissions do not bind this process");

        const QString dst = root() + QStringLiteral("/locked-copy-") + tag;
        try {
            FileCopyPlan::executeRemovingPartialCopy(FileCopyPlan::make(src), src, dst, {});
            QFAIL("copy of an unreadable folder succeeded");
        } catch (const FileOperationError &error) {
            QCOMPARE(error.code(), EACCES);
            // The message must name the locked folder and not a file inside it or the root: for
            // sub/deep it has to contain deep in curly quotes.
            QVERIFY2(error.userMessage().contains(QStringLiteral("“") + PathText::lastComponent(lockedPath) + QStringLiteral("”")),
                     qPrintable(error.userMessage()));
        }
        QVERIFY(!FileTree::exists(dst));
    }

    // Entering a folder is all a copy needs of the folders around the item:
    // a file is copied out of and into folders that cannot be listed.
    void fileCopiesBetweenFoldersThatCannotBeListed()
    {
        const QString from = FileTree::folder(root() + QStringLiteral("/enter-only-from"));
        const QString into = FileTree::folder(root() + QStringLiteral("/enter-only-into"));
        write(from + QStringLiteral("/note.txt"), "note");
        // 0111 allows entering alone: a file whose name is known can be opened, but the folder
        // itself cannot be opened for reading.
        QVERIFY(chmod(QFile::encodeName(from).constData(), 0111) == 0);
        // Creating a file takes the write bit as well as the execute bit, hence 0311; the read bit
        // is still missing.
        QVERIFY(chmod(QFile::encodeName(into).constData(), 0311) == 0);
        // Both folders become listable again before the temporary directory is cleaned up.
        const auto unlock = qScopeGuard([&] {
            chmod(QFile::encodeName(from).constData(), 0755);
            chmod(QFile::encodeName(into).constData(), 0755);
        });
        FileCopyPlan::execute(FileCopyPlan::make(from + QStringLiteral("/note.txt")), from + QStringLiteral("/note.txt"),
                              into + QStringLiteral("/note.txt"), {});
        QCOMPARE(FileTree::read(into + QStringLiteral("/note.txt")), QByteArray("note"));
    }

    // Copying someone else's setuid or setgid program must not give the
    // copier's identity to it; a copy that keeps the owner keeps the bits.
    void specialBitsTravelOnlyWithTheOwner_data()
    {
        QTest::addColumn<bool>("otherOwner");
        QTest::addColumn<int>("mode");
        QTest::addColumn<int>("expected");
        // 04755 is setuid on top of 0755, so a copy that drops the special bit and nothing else
        // ends at 0755. The third row keeps its owner and so keeps all of 04755.
        QTest::newRow("setuid, other owner") << true << 04755 << 0755;
        QTest::newRow("setgid, other owner") << true << 02755 << 0755;
        QTest::newRow("setuid, own file") << false << 04755 << 04755;
    }
    void specialBitsTravelOnlyWithTheOwner()
    {
        QFETCH(bool, otherOwner);
        QFETCH(int, mode);
        QFETCH(int, expected);
        const QString tag = QString::fromLatin1(QTest::currentDataTag()).replace(QLatin1Char(' '), QLatin1Char('-'));
        const QString folder = root() + QStringLiteral("/special-") + tag;
        const QString program = write(folder + QStringLiteral("/program"), "#!/bin/sh\n");
        // The owner changes before the mode is set, because Linux clears setuid and setgid on an
        // executable file when its owner changes.
        if (otherOwner && chown(QFile::encodeName(program).constData(), 65534, 65534) != 0)
            QSKIP("giving a file to another user needs privileges");
        QVERIFY(chmod(QFile::encodeName(program).constData(), mode_t(mode)) == 0);
        // Makes sure the bits really stuck to the source; otherwise the rows expecting 0755 would
        // pass without testing anything.
        QCOMPARE(int(FileTree::lstatOf(program).st_mode & 07777), mode);

        const QString single = root() + QStringLiteral("/special-copy-") + tag;
        FileCopyPlan::execute(FileCopyPlan::make(program), program, single, {});
        QCOMPARE(int(FileTree::lstatOf(single).st_mode & 07777), expected);
        const QString tree = root() + QStringLiteral("/special-tree-") + tag;
        // The same program is copied once as a single item and once as an entry of a folder, since
        // both kinds of plan must follow the rule.
        FileCopyPlan::execute(FileCopyPlan::make(folder), folder, tree, {});
        QCOMPARE(int(FileTree::lstatOf(tree + QStringLiteral("/program")).st_mode & 07777), expected);
    }

    // A sparse image copied onto a small volume keeps its holes: written
    // out in full it would not fit.
    void sparseFileKeepsItsHoles()
    {
        const QString volume = FileTree::folder(root() + QStringLiteral("/small-volume"));
        // The image claims 64 MiB while the volume holds 8, and two pieces of 4096 bytes are all
        // its data. The copy fits as long as the empty ranges are not written. Mounting needs
        // privileges, so the test is skipped without them.
        if (mount("none", QFile::encodeName(volume).constData(), "tmpfs", 0, "size=8m") != 0)
            QSKIP(qPrintable(QStringLiteral("a small tmpfs cannot be mounted here: ") + QString::fromLocal8Bit(strerror(errno))));
        // MNT_DETACH takes the volume out of the tree even while something still uses it, so the
        // temporary directory can be removed afterwards.
        const auto unmount = qScopeGuard([&] { umount2(QFile::encodeName(volume).constData(), MNT_DETACH); });
        const qint64 size = 64 * 1024 * 1024;
        const QString image = root() + QStringLiteral("/sparse.img");
        {
            // The inner block closes the file, which flushes what QFile still buffers before the
            // copy reads the image.
            QFile file(image);
            QVERIFY(file.open(QIODevice::WriteOnly));
            file.write(QByteArray(4096, 'A'));
            // Seeking past the end without writing leaves a hole from 4096 up to 32 MiB, where the
            // second piece begins.
            QVERIFY(file.seek(size / 2));
            file.write(QByteArray(4096, 'B'));
            // Growing the file adds a second hole after the last data. A copy that stops at the
            // last data would come out too short.
            QVERIFY(file.resize(size));
        }
        const QString copy = volume + QStringLiteral("/sparse.img");
        try {
            FileCopyPlan::executeRemovingPartialCopy(FileCopyPlan::make(image), image, copy, {});
        } catch (const FileOperationError &error) {
            QFAIL(qPrintable(error.userMessage()));
        }
        const struct stat info = FileTree::lstatOf(copy);
        QCOMPARE(qint64(info.st_size), size);
        // st_blocks counts units of 512 bytes whatever block size the file system uses. The two
        // pieces need about 16 units; the limit of 1 MiB is 2048 and leaves room for rounding,
        // while the full size would be 131072.
        QVERIFY2(qint64(info.st_blocks) * 512 < 1024 * 1024, "the holes were written out");
        QFile copied(copy);
        QVERIFY(copied.open(QIODevice::ReadOnly));
        QCOMPARE(copied.read(4096), QByteArray(4096, 'A'));
        // Reading goes on right behind the first piece, where the hole must read as zeros.
        QCOMPARE(copied.read(4096), QByteArray(4096, '\0'));
        QVERIFY(copied.seek(size / 2));
        // One byte more than the piece is read, so the check also shows that the data ends where
        // it should and the hole begins with a zero.
        QCOMPARE(copied.read(4097), QByteArray(4096, 'B') + '\0');
    }

    // A folder of the source swapped for a link to somewhere else while the
    // copy runs: the copy never reads through that link.
    void sourceFolderSwappedForALinkIsNotFollowed()
    {
        const QString src = root() + QStringLiteral("/swapped");
        write(src + QStringLiteral("/sub/inner.txt"), "inside");
        write(src + QStringLiteral("/a.txt"), "a");
        const QString outside = root() + QStringLiteral("/outside");
        write(outside + QStringLiteral("/inner.txt"), "outside secret");
        const FileCopyPlan plan = FileCopyPlan::make(src);
        FileCopier::setCheckpoint([&](const char *moment, const QByteArray &path) {
            // The swap takes place when the folder's own entry is reported as copied. The real
            // folder is renamed and not deleted, so a copy that already holds it open can still
            // read inner.txt from it.
            if (qstrcmp(moment, "copied") == 0 && path == "sub") {
                QVERIFY(QFile::rename(src + QStringLiteral("/sub"), src + QStringLiteral("/sub-real")));
                FileTree::link(outside, src + QStringLiteral("/sub"));
            }
        });
        // The callback refers to src and outside, so it must be gone before they are. Guards run
        // in reverse order of declaration, which puts this one ahead of the variables declared
        // above it.
        const auto unhook = qScopeGuard([] { FileCopier::setCheckpoint({}); });
        const QString dst = root() + QStringLiteral("/swapped-copy");
        // Two outcomes are right: the copy notices the swap, fails and leaves nothing, or it
        // succeeds with the content of the real folder. The text from outside must not turn up in
        // either.
        try {
            FileCopyPlan::executeRemovingPartialCopy(plan, src, dst, {});
        } catch (const FileOperationError &) {
            QVERIFY(!FileTree::exists(dst));
        }
        if (FileTree::exists(dst))
            QCOMPARE(FileTree::read(dst + QStringLiteral("/sub/inner.txt")), QByteArray("inside"));
    }

    // Removing a tree never follows a folder that was swapped for a link
    // between being looked at and being opened.
    void removalNeverFollowsASwappedInLink()
    {
        const QString victim = root() + QStringLiteral("/to-remove");
        write(victim + QStringLiteral("/sub/x.txt"), "x");
        const QString outside = root() + QStringLiteral("/kept-outside");
        write(outside + QStringLiteral("/keep.txt"), "keep");
        FileCopier::setCheckpoint([&](const char *moment, const QByteArray &path) {
            // The last condition limits the swap to one time. Were the folder reported again, the
            // rename would otherwise hit the name sub-real that is already taken.
            if (qstrcmp(moment, "remove") == 0 && path.endsWith("/sub") && !FileTree::exists(victim + QStringLiteral("/sub-real"))) {
                QVERIFY(QFile::rename(victim + QStringLiteral("/sub"), victim + QStringLiteral("/sub-real")));
                FileTree::link(outside, victim + QStringLiteral("/sub"));
            }
        });
        const auto unhook = qScopeGuard([] { FileCopier::setCheckpoint({}); });
        // The check that follows looks at the outside file alone; how much of the victim is left
        // is not part of this test.
        FileCopier::removeTree(victim);
        QCOMPARE(FileTree::read(outside + QStringLiteral("/keep.txt")), QByteArray("keep"));
    }

    // Files of one folder are copied by several threads: each entry exactly
    // once, names in any encoding, links as links, and every folder's
    // permissions and times set after the last file inside it was written,
    // even when that file is written after the copy has moved on.
    void manyFilesCopyOnceAndFoldersGetTheirTimesAfterThem()
    {
        const QString src = makeWideTree(QStringLiteral("wide"), 8, 40);
        // The byte 0xE9 followed by a dot is not valid UTF-8, so a QString could not carry this
        // name unchanged. The path is put together as bytes, and the file is written and read
        // through the native helpers.
        const QByteArray odd = QFile::encodeName(src + QStringLiteral("/f1/")) + QByteArray("caf\xe9.txt");
        FileTree::writeNative(odd, "latin-1 name");
        FileTree::link(QStringLiteral("n0.txt"), src + QStringLiteral("/f2/link"));
        write(src + QStringLiteral("/f3/inner/deep.txt"), "deep");
        // Opening a pipe for reading normally blocks until there is a writer, so the copy has to
        // create a new pipe instead of reading this one.
        QVERIFY(mkfifo(QFile::encodeName(src + QStringLiteral("/f4/pipe")).constData(), 0640) == 0);
        // The dates are set once the tree is complete, because each file added to a folder would
        // move its date to the present.
        for (int folder = 0; folder < 8; ++folder)
            FileTree::setModified(src + QStringLiteral("/f%1").arg(folder), 1'000'000'000 + folder);
        FileTree::setModified(src + QStringLiteral("/f3/inner"), 1'100'000'000);
        FileTree::setModified(src, 1'200'000'000);
        const FileCopyPlan plan = FileCopyPlan::make(src);

        // The last file of the first folder is taken by another thread than
        // the walk's and waits until the walk has created the next folder.
        QByteArray lastOfFirst;
        QByteArray nextFolder;
        const QByteArray first = plan.entries.first().relativePath;
        // Collects the last file listed under the first folder, and the first folder entry that
        // comes after some file of it. With f2, f2/n0.txt, f2/n1.txt, f5 these are f2/n1.txt and
        // f5.
        for (const FileCopyPlan::Entry &entry : plan.entries) {
            if (entry.relativePath.startsWith(first + '/') && !entry.isDirectory)
                lastOfFirst = entry.relativePath;
            else if (!lastOfFirst.isEmpty() && entry.isDirectory && nextFolder.isEmpty())
                nextFolder = entry.relativePath;
        }
        // The rest depends on this shape: the plan must begin with a folder and have another
        // folder to move on to.
        QVERIFY(plan.entries.first().isDirectory && !nextFolder.isEmpty());
        // The two gates make a handshake. The thread with the last file opens lastTaken and then
        // waits for nextFolderMade; the one that made the next folder opens nextFolderMade and
        // then waits for lastTaken. Each side opens before it waits, so they cannot block each
        // other.
        Gate nextFolderMade;
        Gate lastTaken;
        // The calling thread is taken to be the one that walks the plan. If it picks up the last
        // file itself it must not wait, since it would be waiting for a folder it has yet to
        // create.
        const std::thread::id walker = std::this_thread::get_id();
        // Guards copied, threads and reports, which the callbacks may touch from several threads
        // at once. The flag others is set outside the lock and is therefore atomic.
        std::mutex lock;
        QHash<QByteArray, int> copied;
        std::set<std::thread::id> threads;
        const QString dst = root() + QStringLiteral("/wide-copy");
        std::atomic<bool> others = false; // whether others could enter the copy while files were written
        FileCopier::setCheckpoint([&](const char *moment, const QByteArray &path) {
            if (qstrcmp(moment, "copy") == 0 && path == lastOfFirst) {
                lastTaken.open();
                nextFolderMade.waitUnlessOn(walker);
            }
            if (qstrcmp(moment, "copied") != 0)
                return;
            // Looks for any right of group or others on the root of the copy while entries are
            // still arriving. The source's own mode belongs there when the copy is finished, not
            // before.
            if (FileTree::lstatOf(dst).st_mode & 077)
                others = true;
            if (path == nextFolder) {
                nextFolderMade.open();
                // The empty id matches no thread, so the wait applies to the walking thread as
                // well, which is the one to be held back here.
                lastTaken.waitUnlessOn(std::thread::id());
            }
            const std::lock_guard guard(lock);
            ++copied[path];
            threads.insert(std::this_thread::get_id());
        });
        const auto unhook = qScopeGuard([] { FileCopier::setCheckpoint({}); });
        // The first folder becomes read-only, and its last file is written late. If the copy set
        // the folder's mode as soon as the walk had moved on, an ordinary user could no longer
        // create that file.
        QVERIFY(chmod(QFile::encodeName(src + QLatin1Char('/') + QString::fromUtf8(first)).constData(), 0555) == 0);
        const auto unlock = qScopeGuard([&] { chmod(QFile::encodeName(src + QLatin1Char('/') + QString::fromUtf8(first)).constData(), 0755); });
        FileTree::setModified(src + QLatin1Char('/') + QString::fromUtf8(first), 1'000'000'000);

        // QTemporaryDir cannot remove names that are not UTF-8.
        const auto tidy = qScopeGuard([&] {
            // Guards run in reverse, so the checkpoint is still installed during these removals.
            // It ignores them, as it acts on the moments copy and copied alone.
            FileCopier::removeTree(dst);
            FileCopier::removeTree(src);
        });
        QList<qint64> reports;
        FileCopyPlan::execute(plan, src, dst, [&](qint64 bytes) {
            const std::lock_guard guard(lock);
            reports.append(bytes);
        });

        QVERIFY(threads.size() > 1);
        QVERIFY(!others);
        // The number of different paths equals the number of entries, and the loop then finds a
        // count of 1 for each: nothing was skipped and nothing was done twice.
        QCOMPARE(copied.size(), plan.entries.size());
        for (auto count = copied.cbegin(); count != copied.cend(); ++count)
            QVERIFY2(count.value() == 1, count.key().constData());
        // Progress may be reported from several threads, so the list need not be in rising order;
        // what must hold is that no report exceeds the total.
        QVERIFY(!reports.isEmpty() && *std::max_element(reports.begin(), reports.end()) <= plan.totalBytes);
        QCOMPARE(FileTree::readNative(QFile::encodeName(dst + QStringLiteral("/f1/")) + QByteArray("caf\xe9.txt")),
                 QByteArray("latin-1 name"));
        QCOMPARE(QFile::symLinkTarget(dst + QStringLiteral("/f2/link")), dst + QStringLiteral("/f2/n0.txt"));
        QVERIFY(S_ISFIFO(FileTree::lstatOf(dst + QStringLiteral("/f4/pipe")).st_mode));
        QCOMPARE(FileTree::read(dst + QStringLiteral("/f3/inner/deep.txt")), QByteArray("deep"));
        for (int folder = 0; folder < 8; ++folder) {
            const QString name = QStringLiteral("/f%1").arg(folder);
            QCOMPARE(FileTree::names(dst + name), FileTree::names(src + name));
            for (int file = 0; file < 40; ++file) {
                const QString path = name + QStringLiteral("/n%1.txt").arg(file);
                // As no two files of the tree are alike, content written under the wrong name is
                // found here.
                QCOMPARE(FileTree::read(dst + path), FileTree::read(src + path));
            }
            QCOMPARE(FileTree::lstatOf(dst + name).st_mtim.tv_sec, FileTree::lstatOf(src + name).st_mtim.tv_sec);
            QCOMPARE(FileTree::lstatOf(dst + name).st_mode, FileTree::lstatOf(src + name).st_mode);
        }
        QCOMPARE(FileTree::lstatOf(dst + QStringLiteral("/f3/inner")).st_mtim.tv_sec, time_t(1'100'000'000));
        QCOMPARE(FileTree::lstatOf(dst).st_mtim.tv_sec, time_t(1'200'000'000));
    }

    // However the threads meet the failures, the copy fails with the first
    // one in plan order, as a copy by one thread does, and leaves no file
    // half written under its name.
    void failureAmongManyFilesIsTheFirstInPlanOrder_data()
    {
        QTest::addColumn<QString>("cause");
        QTest::newRow("unreadable file") << "unreadable";
        QTest::newRow("two failures, the later one first") << "two";
    }
    void failureAmongManyFilesIsTheFirstInPlanOrder()
    {
        QFETCH(QString, cause);
        const QString src = makeWideTree(QStringLiteral("failing-") + cause, 3, 60);
        const FileCopyPlan plan = FileCopyPlan::make(src);
        // The tree has 180 files, 60 per folder. Counting from zero, file 70 lies in the second
        // folder and file 150 in the third, so the two failures are far apart in the plan.
        const QByteArray failing = nthFile(plan, 70);
        const QByteArray later = nthFile(plan, 150);
        const QString failingPath = src + QLatin1Char('/') + QString::fromUtf8(failing);
        if (cause == QLatin1String("unreadable")) {
            // The mode changes after the plan was made, so it is the copying of the file that
            // fails and not the planning.
            QVERIFY(chmod(QFile::encodeName(failingPath).constData(), 0) == 0);
            if (access(QFile::encodeName(failingPath).constData(), R_OK) == 0)
                QSKIP("permissions do not bind this process");
        }
        const auto unlock = qScopeGuard([&] { chmod(QFile::encodeName(failingPath).constData(), 0644); });
        Gate laterFailed;
        const std::thread::id walker = std::this_thread::get_id();
        FileCopier::setCheckpoint([&](const char *moment, const QByteArray &path) {
            if (cause != QLatin1String("two") || qstrcmp(moment, "copy") != 0)
                return;
            if (path == failing) {
                // The earlier file in the plan is held until the later one has failed, which makes
                // the order in time the reverse of the plan order. The walking thread does not
                // wait, as the copy depends on its progress.
                laterFailed.waitUnlessOn(walker);
                throw FileOperationError(QStringLiteral("first failure"), EIO);
            }
            if (path == later) {
                // The gate opens before the exception leaves the callback; afterwards nothing
                // would release the waiting thread until its time runs out.
                laterFailed.open();
                throw FileOperationError(QStringLiteral("later failure"), EIO);
            }
        });
        const auto unhook = qScopeGuard([] { FileCopier::setCheckpoint({}); });

        // The same plan runs with and without clearing away the partial copy. Once open, the gate
        // stays open, so in the second round the earlier file no longer waits for the later one.
        for (const bool removing : {true, false}) {
            const QString dst = root() + QStringLiteral("/failing-copy-%1-%2").arg(cause).arg(removing);
            try {
                if (removing)
                    FileCopyPlan::executeRemovingPartialCopy(plan, src, dst, {});
                else
                    FileCopyPlan::execute(plan, src, dst, {});
                QFAIL("a copy with a failing file succeeded");
            } catch (const FileOperationError &error) {
                if (cause == QLatin1String("two")) {
                    QCOMPARE(error.userMessage(), QStringLiteral("first failure"));
                } else {
                    QCOMPARE(error.code(), EACCES);
                    // The expected text comes from the same function the copier offers for it, so
                    // new wording does not break this test, while a wrong file name or code does.
                    QCOMPARE(error.userMessage(), FileCopier::copyErrorText(EACCES, PathText::lastComponent(failingPath)));
                }
            }
            if (removing) {
                QVERIFY(!FileTree::exists(dst));
                continue;
            }
            // What the copy left is whole, file by file.
            QVERIFY(!FileTree::exists(dst + QLatin1Char('/') + QString::fromUtf8(failing)));
            // How many other files were finished depends on the timing of the threads, so absent
            // ones are accepted. Any that exist must have their full content.
            for (const FileCopyPlan::Entry &entry : plan.entries) {
                const QString path = QLatin1Char('/') + QString::fromUtf8(entry.relativePath);
                if (!entry.isDirectory && FileTree::exists(dst + path))
                    QCOMPARE(FileTree::read(dst + path), FileTree::read(src + path));
            }
            chmod(QFile::encodeName(dst).constData(), 0755);
        }
    }

    // Folders the copy has moved past stay open until their files are
    // written; however far behind the threads fall, their number is bounded,
    // so a wide tree never runs the process out of descriptors.
    void wideTreeCopiesWithinTheDescriptorLimit()
    {
        const QString src = makeWideTree(QStringLiteral("many-folders"), 300, 2);
        const FileCopyPlan plan = FileCopyPlan::make(src);
        // Each folder entry replaces the one before it, so the last folder in plan order remains.
        const QByteArray lastFolder = [&] {
            QByteArray last;
            for (const FileCopyPlan::Entry &entry : plan.entries)
                last = entry.isDirectory ? entry.relativePath : last;
            return last;
        }();
        // Every thread but the walking one holds its first file until the walk has reached the last folder.
        Gate walkedToTheEnd;
        const std::thread::id walker = std::this_thread::get_id();
        FileCopier::setCheckpoint([&](const char *moment, const QByteArray &path) {
            if (qstrcmp(moment, "copy") == 0)
                walkedToTheEnd.waitUnlessOn(walker);
            else if (qstrcmp(moment, "copied") == 0 && path == lastFolder)
                walkedToTheEnd.open();
        });
        const auto unhook = qScopeGuard([] { FileCopier::setCheckpoint({}); });
        struct rlimit saved;
        QVERIFY(getrlimit(RLIMIT_NOFILE, &saved) == 0);
        const auto restore = qScopeGuard([&] { setrlimit(RLIMIT_NOFILE, &saved); });
        struct rlimit tight = saved;
        // Each entry in /proc/self/fd is an open descriptor, so the limit allows about 200 more
        // than are open now. With 300 folders, a copy that kept one descriptor open for each of
        // them would run out.
        tight.rlim_cur = rlim_t(QDir(QStringLiteral("/proc/self/fd")).entryList(QDir::NoDotAndDotDot | QDir::AllEntries).size() + 200);
        // Just the soft limit is lowered; the hard limit stays, so the old value can be set again
        // without privileges.
        QVERIFY(setrlimit(RLIMIT_NOFILE, &tight) == 0);

        const QString dst = root() + QStringLiteral("/many-folders-copy");
        FileCopyPlan::execute(plan, src, dst, {});
        // The normal limit returns before the checks open files of their own. The guard above
        // repeats this, and matters when the copy throws.
        setrlimit(RLIMIT_NOFILE, &saved);
        QCOMPARE(FileTree::names(dst).size(), 300);
        QCOMPARE(FileTree::read(dst + QStringLiteral("/f299/n1.txt")), FileTree::read(src + QStringLiteral("/f299/n1.txt")));
    }

    void largeFileReportsGrowingBytesUpToItsSize()
    {
        const qint64 size = 48 * 1024 * 1024;
        const QString src = write(root() + QStringLiteral("/large.bin"), QByteArray(size, 'L'));
        QList<qint64> reports;
        FileCopyPlan::execute(FileCopyPlan::make(src), src, root() + QStringLiteral("/large-copy.bin"),
                              [&reports](qint64 bytes) { reports.append(bytes); });
        QCOMPARE(QFileInfo(root() + QStringLiteral("/large-copy.bin")).size(), size);
        // Without this check the loop below would pass on a copy that reported nothing at all.
        QVERIFY(!reports.isEmpty());
        for (qsizetype i = 0; i < reports.size(); ++i) {
            // Each report must lie above 0 and at most at the file size. Equal neighbours are
            // allowed, but going backwards is not.
            QVERIFY(reports[i] <= size);
            QVERIFY(reports[i] > 0);
            if (i > 0)
                QVERIFY(reports[i] >= reports[i - 1]);
        }
    }

    // Large files copied at the same time each count what they have written.
    void reporterAddsUpTheLargeFilesInFlight()
    {
        QList<qint64> reports;
        // With an interval of 0 no report is held back, so the list shows the exact sum after each
        // counted step.
        ByteProgressReporter reporter([&](qint64 bytes) { reports.append(bytes); }, std::chrono::milliseconds(0));
        const quint64 one = reporter.beginFile();
        const quint64 two = reporter.beginFile();
        reporter.updateInFlight(one, 10);
        reporter.updateInFlight(two, 20);
        reporter.addCompleted(5);
        reporter.finishFile(one, 100);
        // File one is finished, so its number is out of use and this update must neither count nor
        // cause a report.
        reporter.updateInFlight(one, 50);
        // Giving up file two takes its 20 bytes out of the sum without a report of its own, which
        // is why a later total may be smaller than an earlier one.
        reporter.abandonFile(two);
        reporter.addCompleted(1);
        // First 10, then 10 + 20 = 30, then 5 completed bytes make 35. Finishing file one replaces
        // its 10 by 100, so 105 completed plus 20 in flight give 125. With file two abandoned, one
        // more completed byte gives 106.
        QCOMPARE(reports, (QList<qint64>{10, 30, 35, 125, 106}));
        QCOMPARE(reporter.completed(), 106);
    }

    void reporterThrottlesAndIgnoresFinishedFiles()
    {
        // Each report with the time its call started and the time it arrived:
        // the reporter decides in between, so two decisions are at most
        // (this arrival - the other call's start) apart, however late a
        // loaded machine runs the callback.
        struct Report
        {
            qint64 callStarted;
            qint64 arrived;
            qint64 bytes;
        };
        QList<Report> reports;
        QElapsedTimer clock;
        clock.start();
        qint64 callStarted = 0;
        // No interval is passed, so the default applies; the check on the distances below expects
        // it to be at least 100 ms.
        ByteProgressReporter reporter([&](qint64 bytes) { reports.append({callStarted, clock.elapsed(), bytes}); });
        // Stores the start time before the step runs, so that a report sent from within the step
        // is recorded together with the start of its own call.
        const auto call = [&](auto &&step) {
            callStarted = clock.elapsed();
            step();
        };
        const quint64 generation = reporter.beginFile();
        // The updates come about 10 ms apart for at least half a second, far more often than
        // reports may go out, so most of them have to be held back.
        for (int i = 1; i <= 50; ++i) {
            call([&] { reporter.updateInFlight(generation, i * 10); });
            QThread::msleep(10);
        }
        call([&] { reporter.finishFile(generation, 1000); });
        // A late update for the file that has finished changes nothing.
        QThread::msleep(120);
        // The pause before this is longer than the interval, so throttling can't be what keeps the
        // late update out of the totals.
        call([&] { reporter.updateInFlight(generation, 10); });
        call([&] { reporter.addCompleted(5); });

        QVERIFY(reports.size() >= 4);
        // Allows one report per started 100 ms and a little more: after 620 ms that is 620 / 100 +
        // 2 = 8. Counting from the clock keeps the limit fair on a slow machine.
        QVERIFY(reports.size() <= clock.elapsed() / 100 + 2);
        for (qsizetype i = 1; i < reports.size(); ++i) {
            QVERIFY2(reports[i].arrived - reports[i - 1].callStarted >= 100, "reports closer than the interval");
            QVERIFY(reports[i].bytes >= reports[i - 1].bytes);
        }
        // The first update goes out at once with 10 bytes, and the last report is 1000 for the
        // finished file plus 5, untouched by the late update.
        QCOMPARE(reports.first().bytes, 10);
        QCOMPARE(reports.last().bytes, 1005);
        QCOMPARE(reporter.completed(), 1005);
    }

    void replaceSwapsInTheNewItemAndRemovesTheOld_data()
    {
        QTest::addColumn<bool>("oldIsFolder");
        QTest::addColumn<bool>("newIsFolder");
        QTest::newRow("file over file") << false << false;
        QTest::newRow("folder over file") << false << true;
        QTest::newRow("file over folder") << true << false;
        QTest::newRow("folder over folder") << true << true;
    }
    void replaceSwapsInTheNewItemAndRemovesTheOld()
    {
        QFETCH(bool, oldIsFolder);
        QFETCH(bool, newIsFolder);
        // The flags become digits in the name, so folder over file works in swap-01 and each row
        // has a folder of its own.
        const QString base = FileTree::folder(root() + QStringLiteral("/swap-") + QString::number(oldIsFolder)
                                              + QString::number(newIsFolder));
        const QString destination = base + QStringLiteral("/item");
        // The new item lies beside the one it replaces and so on the same file system, where a
        // rename can put it in place.
        const QString incoming = base + QStringLiteral("/.corvanthel-tmp-X");
        if (oldIsFolder) {
            write(destination + QStringLiteral("/old/inner.txt"), "old");
            // An ordinary user cannot delete inner.txt from a folder without the write bit, so
            // removing the old item has to deal with read-only folders too.
            chmod(QFile::encodeName(destination + QStringLiteral("/old")).constData(), 0555);
        } else {
            write(destination, "old");
        }
        if (newIsFolder)
            write(incoming + QStringLiteral("/new.txt"), "new");
        else
            write(incoming, "new");

        FileCopier::replaceItem(destination, incoming);

        // One name left means that the temporary name is gone and the old item was not left beside
        // the new one.
        QCOMPARE(FileTree::names(base), QStringList{QStringLiteral("item")});
        if (newIsFolder)
            QCOMPARE(FileTree::read(destination + QStringLiteral("/new.txt")), QByteArray("new"));
        else
            QCOMPARE(FileTree::read(destination), QByteArray("new"));
    }

    // A volume mounted inside the replaced folder is not the folder's
    // contents: its files survive, the old folder stays where the swap put it.
    void replaceNeverRemovesWhatIsOnAVolumeMountedInside()
    {
        const QString base = FileTree::folder(root() + QStringLiteral("/swap-mount"));
        const QString destination = base + QStringLiteral("/item");
        const QString mountPoint = FileTree::folder(destination + QStringLiteral("/volume"));
        write(destination + QStringLiteral("/old.txt"), "old");
        // The volume is mounted after old.txt was written and before the next file, so the first
        // belongs to the folder and the second to the volume.
        if (mount("none", QFile::encodeName(mountPoint).constData(), "tmpfs", 0, nullptr) != 0)
            QSKIP("this process cannot mount a file system");
        // The swap moves the old folder with the volume inside it. The guard reads this variable
        // when it runs, so it unmounts wherever the volume is by then.
        QString mountedAt = mountPoint;
        const auto unmount = qScopeGuard([&] { umount2(QFile::encodeName(mountedAt).constData(), MNT_DETACH); });
        write(mountPoint + QStringLiteral("/on the volume.txt"), "keep");
        const QString incoming = write(base + QStringLiteral("/.corvanthel-tmp-Z"), "new");

        FileCopier::replaceItem(destination, incoming);

        QCOMPARE(FileTree::read(destination), QByteArray("new"));
        // The swap gives the old folder the name of the incoming item. The variable changes before
        // the check, so the volume is still unmounted if the check fails.
        mountedAt = incoming + QStringLiteral("/volume");
        QCOMPARE(FileTree::read(mountedAt + QStringLiteral("/on the volume.txt")), QByteArray("keep"));
    }

    void replacingAnItemThatWentAwayPutsTheCopyInPlace()
    {
        const QString base = FileTree::folder(root() + QStringLiteral("/swap-gone"));
        const QString incoming = write(base + QStringLiteral("/.corvanthel-tmp-Y"), "new");
        // There is no item at the destination to swap with, so the incoming one must simply take
        // the name, without an error about the missing one.
        FileCopier::replaceItem(base + QStringLiteral("/item"), incoming);
        QCOMPARE(FileTree::names(base), QStringList{QStringLiteral("item")});
        QCOMPARE(FileTree::read(base + QStringLiteral("/item")), QByteArray("new"));
    }
};

// The class with Q_OBJECT is defined in a .cpp file, so the code moc generates for it has to be
// included below, after the full definition.
CORVANTHEL_TEST_MAIN_CORE(CopyPlanTest)
#include "tst_copy_plan.moc"
