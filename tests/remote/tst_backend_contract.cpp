#include "ContractBackends.h"
#include "CuttingBackend.h"
#include "LogText.h"
#include "RawFiles.h"
#include "ScriptedAlertPresenter.h"
#include "TaskFailure.h"
#include "TestFiles.h"
#include "TestHome.h"

#include "platform/AppError.h"
#include "platform/NativePath.h"
#include "platform/PathText.h"
#include "services/remote/FilesLeftOnServer.h"
#include "services/remote/RemoteCancellation.h"
#include "services/remote/RemoteCapability.h"
#include "services/remote/RemoteFileService.h"
#include "services/remote/ReplaceJournal.h"
#include "services/remote/RemoteTransfers.h"
#include "services/remote/ReplaceRecovery.h"
#include "services/remote/StagedLeftovers.h"
#include "services/remote/StagedReplace.h"

#include <QDateTime>
#include <QProcess>
#include <QScopeGuard>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTest>
#include <QUuid>

#include <array>
#include <functional>
#include <map>
#include <memory>

#include <sys/stat.h>

// One table of cases that every backend must pass the same way, each run
// against the real thing: the OpenSSH server, the signature-checking S3
// server, the fake Google, a Drive for desktop account folder, and the
// folder double the pane tests use. Every case works in a fresh remote
// folder and checks what was stored there around the backend.
namespace {

QStringList names(const QList<RemoteFileItem> &items)
{
    QStringList result;
    for (const RemoteFileItem &item : items)
        result << item.name;
    return result;
}

const RemoteFileItem *find(const QList<RemoteFileItem> &items, const QString &name)
{
    for (const RemoteFileItem &item : items) {
        if (item.name == name)
            return &item;
    }
    return nullptr;
}

bool foldersFirst(const QList<RemoteFileItem> &items)
{
    bool sawFile = false;
    for (const RemoteFileItem &item : items) {
        if (item.isDirectory && sawFile)
            return false;
        sawFile = sawFile || !item.isDirectory;
    }
    return true;
}

// A folder, a file, hidden ones of each, and something deeper.
// A replace that runs while the case acts on it, and how it ended.
struct UnderWay
{
    std::optional<TaskFailure> failure;
    bool ended = false;
};

QCoro::Task<> replaceTracked(RemoteFileService &engine, QList<QUrl> urls, UnderWay &state)
{
    try {
        co_await engine.upload(urls, true);
    } catch (const AppError &error) {
        state.failure = TaskFailure{error.kind(), error.userMessage()};
    }
    state.ended = true;
}

// Names in the user's Trash (files and their .trashinfo) that a replace's own hidden copies would have.
QStringList hiddenNamesInTrash()
{
    QStringList found;
    QDirIterator below(QStandardPaths::writableLocation(QStandardPaths::GenericDataLocation) + QStringLiteral("/Trash"),
                       QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot, QDirIterator::Subdirectories);
    while (below.hasNext()) {
        const QString path = below.next();
        if (path.contains(QStringLiteral(".corvanthel-")))
            found.append(path);
        else if (path.endsWith(QStringLiteral(".trashinfo")) && TestFiles::read(path).contains(".corvanthel-"))
            found.append(path);
    }
    return found;
}

// Runs a second process of the program on the same home, as a user's second
// window would, which finishes what it may of the connection's replaces.
// What it says of the records left, or why it failed.
QString runSecondProcess(const QStringList &arguments, const QByteArray &input = {})
{
    QProcess probe;
    probe.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    probe.start(QStringLiteral(CORVANTHEL_RECOVERY_PROBE), arguments);
    if (!probe.waitForStarted())
        return QStringLiteral("did not start");
    probe.write(input + '\n');
    probe.closeWriteChannel();
    // The first process's event loop runs meanwhile: it holds a replace half done.
    const QDeadlineTimer limit(std::chrono::minutes(2));
    while (probe.state() != QProcess::NotRunning && !limit.hasExpired())
        QTest::qWait(50);
    if (probe.state() != QProcess::NotRunning)
        return QStringLiteral("did not end");
    if (probe.exitStatus() != QProcess::NormalExit || probe.exitCode() != 0)
        return QStringLiteral("failed with %1").arg(probe.exitCode());
    return QString::fromUtf8(probe.readAllStandardOutput()).trimmed();
}

const RemoteTree listedTree{{"a.txt", "aa"},          {"sub/", ""}, {"sub/inner.txt", "inner"},
                            {".hidden", "h"},         {".dot/", ""}, {"zeta.txt", "z"}};

}

class TestBackendContract : public QObject
{
    Q_OBJECT

    std::map<QString, std::unique_ptr<ContractBackend>> m_kinds;
    QTemporaryDir m_local;
    int m_localCases = 0;

    // The kind is the data tag's first word.
    static QString kindName() { return QString::fromLatin1(QTest::currentDataTag()).section(u' ', 0, 0); }
    ContractBackend &kind() { return *m_kinds.at(kindName()); }
    std::shared_ptr<RemoteBackend> backend() { return kind().backend(); }
    bool offers(RemoteCapability::Bit bit) { return RemoteCapability::has(backend()->capabilities(), bit); }
    // A fresh local folder for one case.
    QString localFolder()
    {
        const QString path = m_local.filePath(QStringLiteral("case-%1").arg(++m_localCases));
        QDir().mkpath(path);
        return path;
    }
    QString seededFolder(const RemoteTree &tree)
    {
        const QString folder = kind().freshFolder();
        kind().seed(folder, tree);
        return folder;
    }

    // Replaces the seeded "item" by a local one holding incoming (with its "zz-poison.bin"), set up to fail part-way:
    // what is stored afterwards is the old tree.
    void replaceFailingPartWay(const RemoteTree &old, const RemoteTree &incoming)
    {
        const QString folder = seededFolder(old);
        const QString local = localFolder() + QStringLiteral("/item");
        QVERIFY(LocalTree::write(local, incoming));

        RemoteFileService engine(backend(), PanePosition::single);
        QVERIFY(QCoro::waitFor(engine.loadDirectory(folder)));
        kind().armUploadFailure(local);
        const std::optional<TaskFailure> failure = taskFailure(engine.upload({QUrl::fromLocalFile(local)}, true));
        kind().disarm();
        QVERIFY2(failure, "the upload was set up to fail");

        // What arrived of the new item is removed in the background.
        QTRY_COMPARE(kind().stored(folder), old);
        QVERIFY(engine.itemNames().contains(QStringLiteral("item")));
    }

    // A backend whose connection a second process of the program can open, and how.
    std::optional<std::pair<QStringList, QByteArray>> secondProcessOf(ContractBackend &backend)
    {
        if (auto *s3 = dynamic_cast<S3Backend *>(&backend))
            return std::make_pair(s3->probeArguments(), QByteArray(S3Peer::secret));
        if (auto *sftp = dynamic_cast<SFTPBackend *>(&backend))
            return std::make_pair(sftp->probeArguments(), QByteArray());
        if (auto *folder = dynamic_cast<DoubleBackend *>(&backend))
            return std::make_pair(folder->probeArguments(), QByteArray());
        return std::nullopt;
    }

    // Replaces the seeded "item" through a backend whose connection goes
    // down at the call given and stays down until the replace has ended,
    // its own undoing included: its record stays on the disk. The backend
    // is gone afterwards, with the retries it set.
    // Replaces the item in folderPath by local, held once the new item is
    // written (before anything of the old one changes) while during runs.
    // How the replace ended; nullopt where it ended before it could be held.
    // Held after another operation's first call where one is named.
    std::optional<UnderWay> replaceHeldAfterWriting(const QString &folderPath, const QString &local,
                                                    const std::function<void()> &during,
                                                    const QString &operation = QStringLiteral("upload"))
    {
        auto holding = std::make_shared<CuttingBackend>(backend());
        RemoteFileService engine(holding, PanePosition::single);
        if (!QCoro::waitFor(engine.loadDirectory(folderPath)))
            return std::nullopt;
        holding->holdAt(operation, 1);
        UnderWay replace;
        QCoro::Task<> running = replaceTracked(engine, {QUrl::fromLocalFile(local)}, replace);
        const bool held = QTest::qWaitFor([&] { return holding->isHolding() || replace.ended; }, 60'000) && !replace.ended;
        if (held)
            during();
        holding->release();
        QCoro::waitFor(std::move(running));
        if (!held)
            return std::nullopt;
        return replace;
    }
    // cutting, where given, is the backend that goes down.
    std::optional<TaskFailure> replaceCutAt(const QString &folderPath, const QString &local, const QString &operation, int call,
                                            std::shared_ptr<CuttingBackend> cutting = {})
    {
        if (!cutting)
            cutting = std::make_shared<CuttingBackend>(backend());
        RemoteFileService engine(cutting, PanePosition::single);
        if (!QCoro::waitFor(engine.loadDirectory(folderPath)))
            return TaskFailure{ErrorKind::other, QStringLiteral("the folder did not load")};
        cutting->cutAt(operation, call);
        std::optional<TaskFailure> failure = taskFailure(engine.upload({NativePath::fileUrl(local)}, true));
        if (!cutting->isDown())
            return TaskFailure{ErrorKind::other, QStringLiteral("the cut was not reached")};
        cutting->restore();
        return failure;
    }

    // Hidden names of the journal's in the user's Trash, or in the Drive's.
    QStringList hiddenNamesInAnyTrash()
    {
        if (auto *drive = dynamic_cast<DriveBackend *>(&kind()))
            return drive->hiddenNamesInTrash();
        return hiddenNamesInTrash();
    }

    static void addKinds()
    {
        // The row's tag names the kind; kind() finds it by the tag.
        QTest::addColumn<QString>("kind");
        for (const char *kind : {"sftp", "s3", "gdrive", "gdrive-desktop", "double"})
            QTest::newRow(kind) << QString::fromLatin1(kind);
    }

    // The same, and the OpenSSH server through its logins whose tools are
    // busybox's and BSD's: each is asked in its own words.
    static void addKindsAndDialects()
    {
        addKinds();
        for (const char *kind : sftpDialects)
            QTest::newRow(kind) << QString::fromLatin1(kind);
    }
    static constexpr const char *sftpDialects[] = {"sftp-busybox", "sftp-bsd"};
    // And its logins whose listings can't tell a rewrite within a minute,
    // or a second: only the cases about that run there.
    static constexpr const char *allDialects[] = {"sftp-busybox", "sftp-bsd", "sftp-minutes", "sftp-seconds"};

    // Kinds whose fixture can seed a large file, see a copy under way and
    // cut the connection (ContractBackend::seedLargeFile and the rest).
    static void addInterruptibleKinds()
    {
        QTest::addColumn<QString>("kind");
        for (const char *kind : {"sftp"})
            QTest::newRow(kind) << QString::fromLatin1(kind);
    }

private Q_SLOTS:
    // Every peer starts, or the whole run fails: none turns into a skip.
    void initTestCase()
    {
        QVERIFY(m_local.isValid());
        std::unique_ptr<SFTPBackend> sftp = SFTPBackend::start();
        QVERIFY2(sftp, "the OpenSSH test server must start");
        QVERIFY2(sftp->isConnected(), "the SFTP session must connect to the test server");
        for (const char *dialect : allDialects) {
            std::unique_ptr<SFTPBackend> other = sftp->withTools(QString::fromLatin1(dialect).section(u'-', 1));
            QVERIFY2(other, dialect);
            QVERIFY2(other->isConnected(), dialect);
            m_kinds[QString::fromLatin1(dialect)] = std::move(other);
        }
        m_kinds[QStringLiteral("sftp")] = std::move(sftp);
        std::unique_ptr<S3Backend> s3 = S3Backend::start();
        QVERIFY2(s3, "the S3 peer must start");
        m_kinds[QStringLiteral("s3")] = std::move(s3);
        auto drive = std::make_unique<DriveBackend>();
        QVERIFY2(drive->isConnected(), "the Drive session must start against the fake Google");
        m_kinds[QStringLiteral("gdrive")] = std::move(drive);
        m_kinds[QStringLiteral("gdrive-desktop")] = std::make_unique<DesktopBackend>();
        m_kinds[QStringLiteral("double")] = std::make_unique<DoubleBackend>();
    }

    void cleanupTestCase() { m_kinds.clear(); }

    void cleanup()
    {
        if (QTest::currentDataTag() && m_kinds.count(kindName()))
            kind().disarm();
    }

    void listsOneLevelFoldersFirst_data() { addKindsAndDialects(); }
    void listsOneLevelFoldersFirst()
    {
        const QString folder = seededFolder(listedTree);
        const QString before = backend()->currentPath();
        const QList<RemoteFileItem> items = QCoro::waitFor(backend()->listDirectory(folder, false));
        QCOMPARE(names(items), (QStringList{"sub", "a.txt", "zeta.txt"}));
        const RemoteFileItem *sub = find(items, QStringLiteral("sub"));
        QVERIFY(sub->isDirectory);
        QCOMPARE(sub->path, PathText::child(folder, QStringLiteral("sub")));
        const RemoteFileItem *file = find(items, QStringLiteral("a.txt"));
        QVERIFY(!file->isDirectory);
        QCOMPARE(file->size, 2);
        QCOMPARE(file->path, PathText::child(folder, QStringLiteral("a.txt")));
        for (const RemoteFileItem &item : items)
            QVERIFY2(!item.isHidden, qPrintable(item.name));
        // Listing is not navigating.
        QCOMPARE(backend()->currentPath(), before);
    }

    void hiddenItemsOnlyWhenAsked_data() { addKindsAndDialects(); }
    void hiddenItemsOnlyWhenAsked()
    {
        const QString folder = seededFolder(listedTree);
        const QList<RemoteFileItem> items = QCoro::waitFor(backend()->listDirectory(folder, true));
        const QStringList listed = names(items);
        QCOMPARE(QSet<QString>(listed.cbegin(), listed.cend()),
                 (QSet<QString>{".dot", "sub", ".hidden", "a.txt", "zeta.txt"}));
        QVERIFY(foldersFirst(items));
        QVERIFY(find(items, QStringLiteral(".dot"))->isDirectory);
        QVERIFY(find(items, QStringLiteral(".dot"))->isHidden);
        QVERIFY(find(items, QStringLiteral(".hidden"))->isHidden);
        QVERIFY(!find(items, QStringLiteral("a.txt"))->isHidden);
    }

    void navigateMovesOnlyOnSuccess_data() { addKinds(); }
    void navigateMovesOnlyOnSuccess()
    {
        const QString folder = seededFolder(listedTree);
        const QString sub = PathText::child(folder, QStringLiteral("sub"));
        QCOMPARE(names(QCoro::waitFor(backend()->navigate(sub, false))), QStringList{"inner.txt"});
        QCOMPARE(backend()->currentPath(), sub);

        const QString missingPath = PathText::child(folder, QStringLiteral("missing"));
        if (QByteArrayView(QTest::currentDataTag()) == "s3") {
            // S3 keeps no folders apart from the keys below them: a prefix nothing is stored under is an empty folder.
            QVERIFY(QCoro::waitFor(backend()->navigate(missingPath, false)).isEmpty());
            QCOMPARE(backend()->currentPath(), missingPath);
            return;
        }
        const std::optional<TaskFailure> missing = taskFailure(backend()->navigate(missingPath, false));
        QVERIFY(missing);
        QVERIFY2(!missing->message.isEmpty(), "a failed listing says why");
        QCOMPARE(backend()->currentPath(), sub);
    }

    void createsAFolderOnce_data() { addKinds(); }
    void createsAFolderOnce()
    {
        const QString folder = seededFolder({{"a.txt", "aa"}});
        const QString made = PathText::child(folder, QStringLiteral("new folder"));
        QCoro::waitFor(backend()->createFolder(made));
        const RemoteTree expected{{"a.txt", "aa"}, {"new folder/", ""}};
        QCOMPARE(kind().stored(folder), expected);
        const QList<RemoteFileItem> items = QCoro::waitFor(backend()->listDirectory(folder, false));
        QVERIFY(find(items, QStringLiteral("new folder")) && find(items, QStringLiteral("new folder"))->isDirectory);

        // A second folder of the name is refused; nothing is added beside the first.
        const std::optional<TaskFailure> again = taskFailure(backend()->createFolder(made));
        QVERIFY2(again, "creating an existing folder must fail");
        QCOMPARE(kind().stored(folder), expected);
    }

    void renamesWhereOffered_data() { addKinds(); }
    void renamesWhereOffered()
    {
        const RemoteTree tree{{"a.txt", "aa"}, {"sub/", ""}, {"sub/inner.txt", "inner"}, {"taken.txt", "t"}};
        const QString folder = seededFolder(tree);
        const auto at = [&](const char *name) { return PathText::child(folder, QString::fromUtf8(name)); };
        if (!offers(RemoteCapability::rename)) {
            // Not offered: refused as unsupported, and nothing moves.
            QCOMPARE(failureKind(backend()->rename(at("a.txt"), at("b.txt"), false)), ErrorKind::unsupported);
            QCOMPARE(kind().stored(folder), tree);
            return;
        }
        QCoro::waitFor(backend()->rename(at("a.txt"), at("b.txt"), false));
        QCoro::waitFor(backend()->rename(at("sub"), at("moved"), true));
        const RemoteTree renamed{{"b.txt", "aa"}, {"moved/", ""}, {"moved/inner.txt", "inner"}, {"taken.txt", "t"}};
        QCOMPARE(kind().stored(folder), renamed);

        // A taken name is refused and both items stay as they were.
        const std::optional<TaskFailure> taken = taskFailure(backend()->rename(at("b.txt"), at("taken.txt"), false));
        QVERIFY2(taken, "a rename onto a taken name must fail");
        QCOMPARE(kind().stored(folder), renamed);
    }

    void deletesFilesAndWholeFolders_data() { addKindsAndDialects(); }
    void deletesFilesAndWholeFolders()
    {
        const QString folder = seededFolder(listedTree);
        QCoro::waitFor(backend()->deleteItem(PathText::child(folder, QStringLiteral("a.txt")), false));
        QCoro::waitFor(backend()->deleteItem(PathText::child(folder, QStringLiteral("sub")), true));
        QCOMPARE(kind().stored(folder), (RemoteTree{{".hidden", "h"}, {".dot/", ""}, {"zeta.txt", "z"}}));
        QCOMPARE(names(QCoro::waitFor(backend()->listDirectory(folder, false))), QStringList{"zeta.txt"});
    }

    // A folder goes only while nothing is in it, hidden or not, and what
    // is in one stays untouched; a missing one is "not found".
    void deletesAFolderOnlyWhileEmpty_data() { addKindsAndDialects(); }
    void deletesAFolderOnlyWhileEmpty()
    {
        const RemoteTree seeded{{"empty/", ""},        {"hidden/", ""}, {"hidden/.h", "h"}, {"nested/", ""},
                                {"nested/inner/", ""}, {"full/", ""},   {"full/a.txt", "a"}};
        const QString folder = seededFolder(seeded);
        const auto at = [&](const char *name) { return PathText::child(folder, QString::fromLatin1(name)); };
        QVERIFY(QCoro::waitFor(backend()->deleteEmptyFolder(at("empty"))));
        for (const char *holding : {"hidden", "nested", "full"})
            QVERIFY2(!QCoro::waitFor(backend()->deleteEmptyFolder(at(holding))), holding);
        RemoteTree expected = seeded;
        expected.remove(QStringLiteral("empty/"));
        QCOMPARE(kind().stored(folder), expected);
        const std::optional<TaskFailure> missing = taskFailure(backend()->deleteEmptyFolder(at("none")));
        QVERIFY(missing);
        QCOMPARE(missing->kind, ErrorKind::notFound);
    }

    // The files named go for good, whatever their names hold, and only
    // they: a file beside them, one of the same name in another folder and
    // the folders stay; one already gone is no failure.
    void deletesNamedFilesOutright_data() { addKindsAndDialects(); }
    void deletesNamedFilesOutright()
    {
        const QStringList doomed{"plain.txt", "with space.txt", "it's \"quoted\".txt", "-rf", "line\nbreak.txt",
                                 "sub/inner.txt"};
        RemoteTree seeded{{"keep.txt", "k"}, {"inner.txt", "same name"}, {"sub/", ""}, {"sub/keep.txt", "k"}};
        for (const QString &name : doomed)
            seeded.insert(name, "x");
        const QString folder = seededFolder(seeded);
        QStringList paths{PathText::child(folder, QStringLiteral("absent.txt"))};
        for (const QString &name : doomed)
            paths.append(PathText::child(folder, name));
        // Names that are bytes, not text, where the server keeps them.
        const QString raw = NativePath::decode("raw-\xFF.txt");
        const bool keepsBytes = kindName().startsWith(QLatin1String("sftp")) || kindName() == QLatin1String("gdrive-desktop");
        if (keepsBytes) {
            const QString local = localFolder();
            QVERIFY(RawFiles::write(NativePath::encode(local) + "/raw-\xFF.txt", "r"));
            QCoro::waitFor(backend()->upload(NativePath::fileUrl(PathText::child(local, raw)), PathText::child(folder, raw), {}));
            QVERIFY(names(QCoro::waitFor(backend()->listDirectory(folder, true))).contains(raw));
            paths.append(PathText::child(folder, raw));
        }

        QCoro::waitFor(backend()->deleteFilesOutright(paths));
        QCOMPARE(kind().stored(folder),
                 (RemoteTree{{"keep.txt", "k"}, {"inner.txt", "same name"}, {"sub/", ""}, {"sub/keep.txt", "k"}}));
        QCOMPARE(names(QCoro::waitFor(backend()->listDirectory(folder, true))), (QStringList{"sub", "inner.txt", "keep.txt"}));
        // Nothing left to delete is no failure either.
        QCoro::waitFor(backend()->deleteFilesOutright(paths));
        QCoro::waitFor(backend()->deleteFilesOutright({}));
    }

    void uploadsFilesAndFolders_data() { addKindsAndDialects(); }
    void uploadsFilesAndFolders()
    {
        const QString folder = kind().freshFolder();
        const QString local = localFolder();
        const QByteArray content = TestFiles::randomBytes(200 * 1024 + 3);
        QVERIFY(TestFiles::write(local + QStringLiteral("/up.bin"), content));
        QList<std::pair<qint64, qint64>> reports;
        const RemoteBackend::ProgressCallback progress = [&reports](qint64 done, qint64 total) {
            reports.append({done, total});
        };
        QCoro::waitFor(backend()->upload(QUrl::fromLocalFile(local + QStringLiteral("/up.bin")),
                                         PathText::child(folder, QStringLiteral("up.bin")), progress));
        // Reports are throttled and may end before the last byte; none may run backwards or past the size.
        if (offers(RemoteCapability::uploadProgress)) {
            QVERIFY(!reports.isEmpty());
            qint64 done = 0;
            for (const auto &[sent, total] : std::as_const(reports)) {
                if (total == 0)
                    continue;
                QCOMPARE(total, content.size());
                QVERIFY(sent >= done && sent <= total);
                done = sent;
            }
        }

        const RemoteTree tree{{"x.txt", "x"}, {".h", "hidden"}, {"deep/", ""}, {"deep/y.txt", "y"}, {"empty/", ""}};
        QVERIFY(LocalTree::write(local + QStringLiteral("/tree"), tree));
        QCoro::waitFor(backend()->upload(QUrl::fromLocalFile(local + QStringLiteral("/tree")),
                                         PathText::child(folder, QStringLiteral("tree")), {}));
        RemoteTree expected{{"tree/", ""}};
        for (auto it = tree.cbegin(); it != tree.cend(); ++it)
            expected.insert(QStringLiteral("tree/") + it.key(), it.value());
        // S3 keeps no folders apart from the keys below them, and an upload marks only its top folder.
        if (QByteArrayView(QTest::currentDataTag()) == "s3")
            expected.remove(QStringLiteral("tree/empty/"));
        RemoteTree stored = kind().stored(folder);
        QVERIFY2(stored.take(QStringLiteral("up.bin")) == content, "the file arrives byte for byte");
        QCOMPARE(stored, expected);
    }

    void downloadsFilesAndFolders_data() { addKindsAndDialects(); }
    void downloadsFilesAndFolders()
    {
        const QByteArray content = TestFiles::randomBytes(300 * 1024 + 1);
        const RemoteTree tree{{"x.txt", "x"}, {".h", "hidden"}, {"deep/", ""}, {"deep/y.txt", "y"}};
        RemoteTree remote{{"d.bin", content}, {"t/", ""}};
        for (auto it = tree.cbegin(); it != tree.cend(); ++it)
            remote.insert(QStringLiteral("t/") + it.key(), it.value());
        const QString folder = seededFolder(remote);
        const QString local = localFolder();

        QCoro::waitFor(backend()->download(PathText::child(folder, QStringLiteral("d.bin")),
                                           QUrl::fromLocalFile(local + QStringLiteral("/d.bin")), {}));
        QCoro::waitFor(backend()->download(PathText::child(folder, QStringLiteral("t")),
                                           QUrl::fromLocalFile(local + QStringLiteral("/t")), {}));
        QVERIFY(TestFiles::read(local + QStringLiteral("/d.bin")) == content);
        QCOMPARE(LocalTree::read(local + QStringLiteral("/t")), tree);
    }

    // Names a listing must read back byte for byte, whatever the server's
    // tools: blanks at either end, a leading dash, a line break, a
    // backslash, a byte that isn't UTF-8, names that read like the words of
    // a listing or of a folder's header. They list, copy both ways and
    // delete as themselves.
    void oddNamesListCopyAndDeleteExactly_data()
    {
        QTest::addColumn<QString>("kind");
        QTest::newRow("sftp") << QStringLiteral("sftp");
        for (const char *kind : sftpDialects)
            QTest::newRow(kind) << QString::fromLatin1(kind);
    }
    void oddNamesListCopyAndDeleteExactly()
    {
        const QStringList odd{" lead", "trail ", "-rf", "line\nbreak", "back\\slash", "sub:", "x -> y", "total 8", "it's"};
        RemoteTree tree{{"sub/", ""}};
        for (const QString &name : odd) {
            tree.insert(name, name.toUtf8());
            tree.insert(QStringLiteral("sub/") + name, "in " + name.toUtf8());
        }
        const QString folder = seededFolder(tree);
        // The byte that isn't UTF-8 arrives through the backend: Qt's own files can't name it.
        const QByteArray rawName = "raw-\xFE";
        const QString raw = NativePath::decode(rawName);
        const QString local = localFolder();
        QVERIFY(RawFiles::write(NativePath::encode(local) + '/' + rawName, "raw"));
        for (const QString &into : {folder, PathText::child(folder, QStringLiteral("sub"))})
            QCoro::waitFor(backend()->upload(NativePath::fileUrl(PathText::child(local, raw)), PathText::child(into, raw), {}));

        const QList<RemoteFileItem> items = QCoro::waitFor(backend()->listDirectory(folder, true));
        QStringList expected = odd;
        expected << raw;
        std::sort(expected.begin(), expected.end());
        QStringList listed = names(items);
        QCOMPARE(listed.takeFirst(), QStringLiteral("sub"));
        std::sort(listed.begin(), listed.end());
        QCOMPARE(listed, expected);
        for (const RemoteFileItem &item : items) {
            QCOMPARE(item.path, PathText::child(folder, item.name));
            QCOMPARE(item.size, item.name == raw ? 3 : item.name == u"sub" ? item.size : item.name.toUtf8().size());
        }

        // The folder comes down whole, the raw name as its bytes.
        const QString copy = localFolder() + QStringLiteral("/copy");
        QCoro::waitFor(backend()->download(folder, NativePath::fileUrl(copy), {}));
        for (const QByteArray &below : {QByteArray(), QByteArray("/sub")})
            QCOMPARE(RawFiles::read(NativePath::encode(copy) + below + '/' + rawName), QByteArray("raw"));
        RemoteTree arrived = LocalTree::read(copy);
        arrived.removeIf([](const auto &entry) { return entry.key().startsWith(QLatin1String("raw-"))
                                                        || entry.key().startsWith(QLatin1String("sub/raw-")); });
        QCOMPARE(arrived, tree);
        const QString single = localFolder() + QStringLiteral("/single");
        QCoro::waitFor(backend()->download(PathText::child(folder, QStringLiteral("line\nbreak")), NativePath::fileUrl(single), {}));
        QCOMPARE(TestFiles::read(single), QByteArray("line\nbreak"));

        // Each goes as itself: "-rf" is no option, the raw name not its look-alike.
        QCoro::waitFor(backend()->deleteItem(PathText::child(folder, QStringLiteral("-rf")), false));
        QCoro::waitFor(backend()->deleteItem(PathText::child(folder, raw), false));
        QCoro::waitFor(backend()->deleteItem(PathText::child(folder, QStringLiteral("sub")), true));
        expected.removeAll(QStringLiteral("-rf"));
        expected.removeAll(raw);
        listed = names(QCoro::waitFor(backend()->listDirectory(folder, true)));
        std::sort(listed.begin(), listed.end());
        QCOMPARE(listed, expected);
    }

    // Replace goes through the transfer engine, as a paste or a drop does.
    void replaceLeavesOnlyTheNewItem_data() { addKindsAndDialects(); }
    void replaceLeavesOnlyTheNewItem()
    {
        const QString folder =
            seededFolder({{"item.txt", "old"}, {"item/", ""}, {"item/old.txt", "o"}, {"item/keep/", ""},
                          {"item/keep/k.txt", "k"}, {"beside.txt", "b"}});
        const QString local = localFolder();
        QVERIFY(TestFiles::write(local + QStringLiteral("/item.txt"), "new"));
        QVERIFY(LocalTree::write(local + QStringLiteral("/item"), {{"new.txt", "n"}, {"sub/", ""}, {"sub/y.txt", "y"}}));

        RemoteFileService engine(backend(), PanePosition::single);
        QVERIFY(QCoro::waitFor(engine.loadDirectory(folder)));
        QCOMPARE(QCoro::waitFor(engine.upload({QUrl::fromLocalFile(local + QStringLiteral("/item.txt"))})), 1);
        QCOMPARE(QCoro::waitFor(engine.upload({QUrl::fromLocalFile(local + QStringLiteral("/item"))}, true)), 1);

        // Nothing of the old folder is left, nothing is nested, nothing staged stays beside.
        QCOMPARE(kind().stored(folder), (RemoteTree{{"item.txt", "new"}, {"item/", ""}, {"item/new.txt", "n"},
                                                    {"item/sub/", ""}, {"item/sub/y.txt", "y"}, {"beside.txt", "b"}}));
        // And nothing of it went to a Trash under a hidden name.
        QCOMPARE(hiddenNamesInAnyTrash(), QStringList());
    }

    // An old file whose name a server may take for a new one's ("x " for
    // "x": an XML reader trims the keys of a batch delete) goes without the
    // new file: the replace ends with the new version whole and nothing
    // else.
    void anOldNameAServerMayAliasNeverCostsTheNewFile_data() { addKinds(); }
    void anOldNameAServerMayAliasNeverCostsTheNewFile()
    {
        const QString folder = seededFolder({{"item/", ""}, {"item/x ", "old x"}, {"item/y", "old y"}});
        const QString local = localFolder() + QStringLiteral("/item");
        QVERIFY(LocalTree::write(local, {{"x", "new x"}, {"y", "new y"}}));

        RemoteFileService engine(backend(), PanePosition::single);
        QVERIFY(QCoro::waitFor(engine.loadDirectory(folder)));
        QCOMPARE(QCoro::waitFor(engine.upload({QUrl::fromLocalFile(local)}, true)), 1);
        QCOMPARE(kind().stored(folder), (RemoteTree{{"item/", ""}, {"item/x", "new x"}, {"item/y", "new y"}}));
        QVERIFY(ReplaceJournal::pending(backend()->connectionId()).isEmpty());
    }

    // The old copy of a folder of many files goes in a few requests, not
    // one for each file; names long enough that the server is asked in
    // more than one command, and what the new copy holds, stays.
    void aReplacedFolderOfManyFilesGoesInAFewRequests_data()
    {
        QTest::addColumn<QString>("kind");
        QTest::newRow("sftp") << QStringLiteral("sftp");
    }
    void aReplacedFolderOfManyFilesGoesInAFewRequests()
    {
        // Counts the deletions that reach the server, each file alone or many at once.
        class CountingDeletes : public CuttingBackend
        {
        public:
            explicit CountingDeletes(std::shared_ptr<RemoteBackend> inner)
                : CuttingBackend(inner)
                , m_real(std::move(inner))
            {
            }
            QCoro::Task<> deleteJudgedFilesOutright(QList<JudgedFile> files) override
            {
                ++batches;
                co_await m_real->deleteJudgedFilesOutright(std::move(files));
            }
            int batches = 0;

        private:
            std::shared_ptr<RemoteBackend> m_real;
        };
        RemoteTree old{{"item/", ""}, {"item/sub/", ""}, {"item/sub/deep.txt", "d"}};
        const QString longName = QString(200, u'n');
        for (int index = 0; index < 300; ++index)
            old.insert(QStringLiteral("item/%1-%2.txt").arg(index).arg(longName), "old");
        const QString folder = seededFolder(old);
        const QString local = localFolder() + QStringLiteral("/item");
        const RemoteTree incoming{{"new.txt", "n"}, {"sub/", ""}, {"sub/deep.txt", "new"}};
        QVERIFY(LocalTree::write(local, incoming));

        auto counting = std::make_shared<CountingDeletes>(backend());
        RemoteFileService engine(counting, PanePosition::single);
        QVERIFY(QCoro::waitFor(engine.loadDirectory(folder)));
        QCOMPARE(QCoro::waitFor(engine.upload({QUrl::fromLocalFile(local)}, true)), 1);

        QCOMPARE(kind().stored(folder),
                 (RemoteTree{{"item/", ""}, {"item/new.txt", "n"}, {"item/sub/", ""}, {"item/sub/deep.txt", "new"}}));
        QCOMPARE(counting->batches, 1);
        // The folders of the old copy and the staged names are deleted alone; its files are not.
        QVERIFY2(counting->calls(QStringLiteral("deleteItem")) < 10,
                 qPrintable(QString::number(counting->calls(QStringLiteral("deleteItem")))));
    }

    // A folder of files replaced by an empty folder is still a folder
    // there, and empty: on an object store, where a prefix without objects
    // is no folder, its marker is put back once every old object went.
    void aFolderReplacedByAnEmptyFolderStaysAndIsEmpty_data()
    {
        QTest::addColumn<bool>("oldEmpty");
        for (const char *kind : {"sftp", "s3", "gdrive", "gdrive-desktop", "double"}) {
            QTest::newRow((QByteArray(kind) + " holding files").constData()) << false;
            // On the object store an empty folder is its marker alone, and so is the staged copy of one.
            QTest::newRow((QByteArray(kind) + " empty too").constData()) << true;
        }
    }
    void aFolderReplacedByAnEmptyFolderStaysAndIsEmpty()
    {
        QFETCH(bool, oldEmpty);
        RemoteTree old{{"item/a.txt", "a"}, {"item/sub/b.txt", "b"}, {"beside.txt", "b"}};
        if (oldEmpty)
            old = RemoteTree{{"item/", ""}, {"beside.txt", "b"}};
        // On the object store no marker object names the folders, as another client may have written them.
        else if (!dynamic_cast<S3Backend *>(&kind())) {
            old.insert(QStringLiteral("item/"), "");
            old.insert(QStringLiteral("item/sub/"), "");
        }
        const QString folder = seededFolder(old);
        const QString local = localFolder() + QStringLiteral("/item");
        QVERIFY(QDir().mkpath(local));

        RemoteFileService engine(backend(), PanePosition::single);
        QVERIFY(QCoro::waitFor(engine.loadDirectory(folder)));
        QCOMPARE(QCoro::waitFor(engine.upload({QUrl::fromLocalFile(local)}, true)), 1);

        QCOMPARE(kind().stored(folder), (RemoteTree{{"item/", ""}, {"beside.txt", "b"}}));
        const QString item = PathText::child(folder, QStringLiteral("item"));
        const QList<RemoteFileItem> listed = QCoro::waitFor(backend()->listDirectory(folder, true));
        const RemoteFileItem *found = find(listed, QStringLiteral("item"));
        QVERIFY(found && found->isDirectory);
        QCOMPARE(names(QCoro::waitFor(backend()->listDirectory(item, true))), QStringList());
        QVERIFY(ReplaceJournal::pending(backend()->connectionId()).isEmpty());
    }

    void aReplaceThatFailsPartWayKeepsTheOldItem_data() { addKinds(); }
    void aReplaceThatFailsPartWayKeepsTheOldItem()
    {
        replaceFailingPartWay({{"item/", ""}, {"item/old.txt", "o"}, {"item/keep/", ""}, {"item/keep/k.txt", "k"}},
                              {{"a.txt", "a"}, {"zz-poison.bin", "p"}});
    }

    // The download writes beside the local item and replaces it only when complete.
    void aDownloadThatFailsPartWayKeepsTheLocalItem_data() { addKinds(); }
    void aDownloadThatFailsPartWayKeepsTheLocalItem()
    {
        if (auto *desktop = dynamic_cast<DesktopBackend *>(&kind()); desktop && !desktop->attributesProblem().isEmpty())
            QSKIP(qPrintable(desktop->attributesProblem()));
        const QString folder = seededFolder({{"item/", ""}, {"item/a.txt", "a"}, {"item/zz-poison.bin", TestFiles::randomBytes(64 * 1024)}});
        const QString local = localFolder();
        const RemoteTree before{{"item/", ""}, {"item/old.txt", "old"}};
        QVERIFY(LocalTree::write(local, before));

        RemoteFileService engine(backend(), PanePosition::single);
        QVERIFY(QCoro::waitFor(engine.loadDirectory(folder)));
        kind().armDownloadFailure(PathText::child(folder, QStringLiteral("item/zz-poison.bin")));
        const std::optional<TaskFailure> failure =
            taskFailure(engine.copyToLocalFolder({PathText::child(folder, QStringLiteral("item"))}, local, true));
        kind().disarm();
        QVERIFY2(failure, "the download was set up to fail");
        QCOMPARE(LocalTree::read(local), before);
    }

    // A replace whose connection is cut part-way leaves the old item as it
    // was and, once the connection is back, nothing of the new one.
    void aCutReplaceLeavesTheOldItemAndNothingElse_data() { addInterruptibleKinds(); }
    void aCutReplaceLeavesTheOldItemAndNothingElse()
    {
        const RemoteTree old{{"item.bin", TestFiles::randomBytes(64 * 1024)}};
        const QString folder = seededFolder(old);
        const QString local = localFolder() + QStringLiteral("/item.bin");
        QVERIFY(ProcessWatch::writeHugeFile(local));

        RemoteFileService engine(backend(), PanePosition::single);
        QVERIFY(QCoro::waitFor(engine.loadDirectory(folder)));
        UnderWay replace;
        QCoro::Task<> running = replaceTracked(engine, {QUrl::fromLocalFile(local)}, replace);
        QTRY_VERIFY_WITH_TIMEOUT(kind().copyArriving(folder) || replace.ended, 60'000);
        QVERIFY2(!replace.ended, "the copy ended before the connection could be cut");
        kind().cutConnection();
        QCoro::waitFor(std::move(running));
        QVERIFY(replace.failure);
        QCoro::waitFor(backend()->reconnect());
        QTRY_COMPARE(kind().stored(folder), old);
    }

    // Uploads started together and cut by a lost connection, the copy under
    // way and those waiting for a session alike, each say the connection
    // was lost: none ends as if someone had stopped it.
    void uploadsCutByALostConnectionSaySo_data() { addInterruptibleKinds(); }
    void uploadsCutByALostConnectionSaySo()
    {
        const QString folder = kind().freshFolder();
        RemoteFileService engine(backend(), PanePosition::single);
        QVERIFY(QCoro::waitFor(engine.loadDirectory(folder)));
        constexpr int count = 8;
        std::array<UnderWay, count> uploads;
        std::vector<QCoro::Task<>> running;
        const QString local = localFolder();
        const auto upload = [&engine](QUrl url, UnderWay &state) -> QCoro::Task<> {
            try {
                // As the pane starts it: what the upload meets is known, nothing here.
                const QList<QUrl> urls{url};
                QCoro::Task<int> uploading = engine.upload(urls, false, QList<RemoteFileItem>());
                co_await std::move(uploading);
            } catch (const AppError &error) {
                state.failure = TaskFailure{error.kind(), error.userMessage()};
            }
            state.ended = true;
        };
        for (int index = 0; index < count; ++index) {
            const QString file = local + QStringLiteral("/large %1.bin").arg(index);
            QVERIFY(ProcessWatch::writeHugeFile(file));
            running.push_back(upload(QUrl::fromLocalFile(file), uploads[index]));
        }
        const auto anyEnded = [&uploads] {
            return std::any_of(uploads.cbegin(), uploads.cend(), [](const UnderWay &state) { return state.ended; });
        };
        QTRY_VERIFY_WITH_TIMEOUT(kind().copyArriving(folder) || anyEnded(), 60'000);
        QVERIFY2(!anyEnded(), "an upload ended before the connection could be cut");
        kind().cutConnection();
        for (QCoro::Task<> &task : running)
            QCoro::waitFor(std::move(task));
        for (int index = 0; index < count; ++index) {
            const std::optional<TaskFailure> &failure = uploads[index].failure;
            QVERIFY2(failure, qPrintable(QString::number(index)));
            QVERIFY2(failure->kind == ErrorKind::disconnected, qPrintable(QString::number(index) + u' ' + failure->message));
        }
        QCoro::waitFor(backend()->reconnect());
        // What the cut uploads left is removed on the connection that came
        // back: a settle of it still under way would take the records the
        // next tests cut and settle themselves.
        const QString connectionId = backend()->connectionId();
        QTRY_VERIFY_WITH_TIMEOUT(ReplaceJournal::pending(connectionId).isEmpty()
                                     || (QCoro::waitFor(ReplaceRecovery::recover(backend()))
                                         && ReplaceJournal::pending(connectionId).isEmpty()),
                                 120'000);
    }

    // A cancelled download ends part-way: its copy stops and nothing of it stays.
    void cancelEndsADownload_data() { addInterruptibleKinds(); }
    void cancelEndsADownload()
    {
        const QString folder = kind().freshFolder();
        kind().seedLargeFile(folder, QStringLiteral("large.bin"));
        const QString local = localFolder() + QStringLiteral("/large.bin");
        auto cancellation = std::make_shared<RemoteCancellation>();
        std::optional<TaskFailure> failure;
        bool ended = false;
        const QString remote = PathText::child(folder, QStringLiteral("large.bin"));
        auto downloading = [&]() -> QCoro::Task<> {
            try {
                co_await backend()->download(remote, QUrl::fromLocalFile(local), {}, cancellation);
            } catch (const AppError &error) {
                failure = TaskFailure{error.kind(), error.userMessage()};
            }
            ended = true;
        };
        QCoro::Task<> running = downloading();
        QTRY_VERIFY_WITH_TIMEOUT(QFileInfo(local).size() > 0 || ended, 60'000);
        QVERIFY2(!ended, "the download ended before it could be cancelled");
        cancellation->cancel();
        QCoro::waitFor(std::move(running));
        QVERIFY(failure);
        QCOMPARE(failure->kind, ErrorKind::cancelled);
        QVERIFY(!QFileInfo::exists(local));
    }

    // ---- Replacing, cancelling and same-named rows, where the old and the
    // new item share files.

    // A replace that fails part-way leaves every old file as it was, also
    // the ones the new item would have overwritten, and nothing beside it.
    void aCutReplaceOfSharedFilesKeepsEveryOldFile_data() { addKinds(); }
    void aCutReplaceOfSharedFilesKeepsEveryOldFile()
    {
        replaceFailingPartWay({{"item/", ""}, {"item/a.txt", "old a"}, {"item/b.txt", "old b"}, {"item/only-old.txt", "o"}},
                              {{"a.txt", "new a"}, {"b.txt", "new b"}, {"zz-poison.bin", "p"}});
    }

    // A download whose caller stopped waiting ends as cancelled and leaves
    // nothing where it was to arrive.
    void aCancelledDownloadEndsAndLeavesNothing_data() { addKinds(); }
    void aCancelledDownloadEndsAndLeavesNothing()
    {
        const QString folder = seededFolder({{"d.bin", TestFiles::randomBytes(64 * 1024)}, {"t/", ""}, {"t/x.txt", "x"}});
        const QString local = localFolder();
        auto cancellation = std::make_shared<RemoteCancellation>();
        cancellation->cancel();
        for (const QString &name : {QStringLiteral("d.bin"), QStringLiteral("t")}) {
            const std::optional<TaskFailure> failure = taskFailure(backend()->download(
                PathText::child(folder, name), QUrl::fromLocalFile(local + u'/' + name), {}, cancellation));
            QVERIFY(failure);
            QCOMPARE(failure->kind, ErrorKind::cancelled);
        }
        QCOMPARE(LocalTree::read(local), RemoteTree());
    }

    // Where a folder and a file can have one name side by side, each row
    // copies what it shows.
    void aFolderRowAndAFileRowOfOneNameCopyTheirOwn_data() { addKinds(); }
    void aFolderRowAndAFileRowOfOneNameCopyTheirOwn()
    {
        if (dynamic_cast<LocalSideBackend *>(&kind()))
            QSKIP("a folder and a file of one name cannot share a folder here");
        const QString folder = seededFolder({{"f", "object"}, {"f/", ""}, {"f/x.txt", "inside"}});
        RemoteFileService engine(backend(), PanePosition::single);
        QVERIFY(QCoro::waitFor(engine.loadDirectory(folder)));
        const QList<RemoteFileItem> rows = QCoro::waitFor(backend()->listDirectory(folder, false));
        QCOMPARE(rows.size(), 2);
        for (const RemoteFileItem &row : rows) {
            const QString local = localFolder();
            const QStringList paths{backend()->downloadPath(row.path, row.isDirectory)};
            QCOMPARE(QCoro::waitFor(engine.copyToLocalFolder(paths, local, false)).size(), 1);
            const RemoteTree expected = row.isDirectory
                ? RemoteTree{{row.name + u'/', ""}, {row.name + QStringLiteral("/x.txt"), "inside"}}
                : RemoteTree{{row.name, "object"}};
            QCOMPARE(LocalTree::read(local), expected);
        }
    }

    // A paste looks at the folder, asks, and looks again once answered; the
    // upload then replaces what that look found, through the staged replace.
    // Each look is the server's answer, also with hidden files shown, where
    // the pane lists them itself: the folder ends exactly the new one.
    void aPasteReplacesWhatItsLookFound_data() { addKinds(); }
    void aPasteReplacesWhatItsLookFound()
    {
        const QString folder = seededFolder({{"item/", ""}, {"item/a.txt", "old a"}, {"item/old-only.txt", "o"},
                                             {"item/.dot", "d"}, {"beside.txt", "b"}});
        const QString local = localFolder() + QStringLiteral("/item");
        QVERIFY(LocalTree::write(local, {{"a.txt", "new a"}, {"new-only.txt", "n"}}));

        RemoteFileService engine(backend(), PanePosition::single);
        engine.setShowHiddenFiles(true);
        QVERIFY(QCoro::waitFor(engine.loadDirectory(folder)));
        QList<RemoteFileItem> met;
        for (const char *look : {"the question's look", "the look once answered"}) {
            const QList<RemoteFileItem> contents = QCoro::waitFor(engine.folderContents(folder));
            const std::optional<RemoteFileItem> found =
                RemoteTransfers::itemMet(QStringLiteral("item"), true, contents, *backend());
            QVERIFY2(found, look);
            met = {*found};
        }
        QCOMPARE(QCoro::waitFor(engine.upload({QUrl::fromLocalFile(local)}, true, met)), 1);
        QCOMPARE(kind().stored(folder), (RemoteTree{{"item/", ""}, {"item/a.txt", "new a"}, {"item/new-only.txt", "n"},
                                                    {"beside.txt", "b"}}));
    }

    // A link (on Drive a shortcut) is one entry of the folder that holds it:
    // the look before the question and the replace after it take it as
    // itself and never go through it, whether it leads out of the item, to
    // a file, back to the item, or is what the pasted item is named after.
    // What it leads to stays whole; nothing is told, as nothing was changed.
    void aReplaceNeverGoesThroughALink_data()
    {
        QTest::addColumn<QString>("kind");
        QTest::addColumn<QString>("link");   // where the link is, in the case's folder
        QTest::addColumn<QString>("target"); // what it leads to, likewise
        for (const QByteArray kind : {"sftp", "sftp-busybox", "sftp-bsd", "gdrive", "gdrive-desktop"}) {
            const auto row = [&](const char *what, const char *link, const char *target) {
                QTest::newRow((kind + ' ' + what).constData()) << QString::fromLatin1(kind) << QString::fromLatin1(link)
                                                               << QString::fromLatin1(target);
            };
            row("to a folder outside the item", "item/elsewhere", "other");
            row("to a file outside the item", "item/note", "other/precious.txt");
            row("back to the item", "item/sub/back", "item");
            row("named as the pasted folder", "item", "other");
        }
    }
    void aReplaceNeverGoesThroughALink()
    {
        QFETCH(QString, link);
        QFETCH(QString, target);
        ScriptedAlertPresenter alerts;
        const RemoteTree outside{{"other/", ""}, {"other/precious.txt", "p"}, {"other/deeper/", ""}, {"other/deeper/d.txt", "d"}};
        RemoteTree old = outside;
        if (link != QLatin1String("item"))
            old.insert({{"item/", ""}, {"item/a.txt", "old a"}, {"item/sub/", ""}, {"item/sub/s.txt", "s"}});
        const QString folder = seededFolder(old);
        QVERIFY(kind().seedLink(PathText::child(folder, link), PathText::child(folder, target)));
        const QString local = localFolder() + QStringLiteral("/item");
        QVERIFY(LocalTree::write(local, {{"a.txt", "new a"}, {"n.txt", "n"}}));

        RemoteFileService engine(backend(), PanePosition::single);
        QVERIFY(QCoro::waitFor(engine.loadDirectory(folder)));
        // The look the question is asked on, as the paste takes it, and the replace of what it found.
        const QList<RemoteFileItem> contents = QCoro::waitFor(engine.folderContents(folder));
        const std::optional<RemoteFileItem> met = RemoteTransfers::itemMet(QStringLiteral("item"), true, contents, *backend());
        QVERIFY(met);
        QCOMPARE(met->isSymlink, link == QLatin1String("item"));
        QHash<QString, ReplaceSteps::ItemShape> answered;
        if (met->isDirectory) {
            const ReplaceSteps::ItemShape tree = QCoro::waitFor(ReplaceSteps::remoteShape(backend(), met->path, true));
            QCOMPARE(tree.files.contains(link.mid(5)), link != QLatin1String("item"));
            QVERIFY2(std::none_of(tree.files.cbegin(), tree.files.cend(),
                                  [&](const QString &file) { return file.startsWith(link.mid(5) + u'/'); }),
                     "the look went through the link");
            answered.insert(met->path, tree);
        }
        QCOMPARE(QCoro::waitFor(engine.upload({QUrl::fromLocalFile(local)}, true, QList<RemoteFileItem>{*met}, answered)), 1);

        RemoteTree expected = outside;
        expected.insert({{"item/", ""}, {"item/a.txt", "new a"}, {"item/n.txt", "n"}});
        QCOMPARE(kind().stored(folder), expected);
        QVERIFY(ReplaceJournal::pending(backend()->connectionId()).isEmpty());
        QCOMPARE(alerts.alerts.size(), 0);
    }

    // A server that lists a folder inside itself (one id in two places) is
    // walked to an end all the same, each folder once.
    void aWalkEndsWhereAServerListsAFolderInsideItself()
    {
        class LoopingServer : public FolderBackend
        {
        public:
            using FolderBackend::FolderBackend;
            QCoro::Task<QList<RemoteFileItem>> listDirectory(QString path, bool) override
            {
                RemoteFileItem again;
                again.name = QStringLiteral("again");
                again.path = again.id = PathText::child(path, again.name);
                again.isDirectory = true;
                again.version = QStringLiteral("id the-one-folder");
                RemoteFileItem file;
                file.name = QStringLiteral("f.txt");
                file.path = file.id = PathText::child(path, file.name);
                file.version = QStringLiteral("id the-one-file");
                co_return QList<RemoteFileItem>{again, file};
            }
        };
        const auto server = std::make_shared<LoopingServer>(m_local.path());
        const ReplaceSteps::ItemShape tree = QCoro::waitFor(ReplaceSteps::remoteShape(server, QStringLiteral("/item"), true));
        QCOMPARE(ReplaceSteps::sorted(tree.files), (QStringList{"again/f.txt", "f.txt"}));
        QCOMPARE(ReplaceSteps::sorted(tree.folders), (QStringList{"", "again", "again/again"}));
    }

    // A folder deleted with a link in it goes with its link, and only that:
    // what the link leads to stays.
    void aDeletedFolderTakesItsLinkNotWhatItLeadsTo_data()
    {
        QTest::addColumn<QString>("kind");
        for (const char *kind : {"sftp", "gdrive", "gdrive-desktop"})
            QTest::newRow(kind) << QString::fromLatin1(kind);
    }
    void aDeletedFolderTakesItsLinkNotWhatItLeadsTo()
    {
        const RemoteTree outside{{"other/", ""}, {"other/precious.txt", "p"}};
        RemoteTree old = outside;
        old.insert({{"item/", ""}, {"item/a.txt", "a"}});
        const QString folder = seededFolder(old);
        QVERIFY(kind().seedLink(PathText::child(folder, QStringLiteral("item/elsewhere")),
                                PathText::child(folder, QStringLiteral("other"))));
        RemoteFileService engine(backend(), PanePosition::single);
        QVERIFY(QCoro::waitFor(engine.loadDirectory(folder)));
        const QList<RemoteFileItem> contents = QCoro::waitFor(engine.folderContents(folder));
        const RemoteFileItem *item = find(contents, QStringLiteral("item"));
        QVERIFY(item);
        QCOMPARE(QCoro::waitFor(engine.deleteItems({*item})), 1);
        QCOMPARE(kind().stored(folder), outside);
    }

    // A link whose name or target holds a link's arrow (" -> ") lists,
    // downloads and is replaced as itself on every login, BSD's "ls" among
    // them, which leaves the blanks of both bare.
    void linksWhoseNamesHoldAnArrowStayThemselves_data()
    {
        QTest::addColumn<QString>("kind");
        QTest::newRow("sftp") << QStringLiteral("sftp");
        for (const char *kind : allDialects)
            QTest::newRow(kind) << QString::fromLatin1(kind);
    }
    void linksWhoseNamesHoldAnArrowStayThemselves()
    {
        ScriptedAlertPresenter alerts;
        const QString folderPath = seededFolder({{"item/", ""}, {"item/sub/", ""}, {"item/a.txt", "a"}, {"beside.txt", "b"}});
        const QMap<QString, QByteArray> links{{QStringLiteral("ln -> z"), "sub"}, {QStringLiteral("lnk -> fold"), "fold -> er"}};
        auto &side = dynamic_cast<SFTPBackend &>(kind());
        for (auto it = links.cbegin(); it != links.cend(); ++it)
            QVERIFY(side.seedLinkTo(PathText::child(folderPath, QStringLiteral("item/") + it.key()), it.value()));

        const QList<RemoteFileItem> items = QCoro::waitFor(backend()->listDirectory(PathText::child(folderPath, QStringLiteral("item")), false));
        for (auto it = links.cbegin(); it != links.cend(); ++it) {
            const RemoteFileItem *link = find(items, it.key());
            QVERIFY2(link && link->isSymlink, qPrintable(it.key()));
        }
        QCOMPARE(items.size(), 4);

        const QString local = localFolder() + QStringLiteral("/item");
        QCoro::waitFor(backend()->download(PathText::child(folderPath, QStringLiteral("item")), QUrl::fromLocalFile(local), {}));
        for (auto it = links.cbegin(); it != links.cend(); ++it) {
            char target[256];
            const ssize_t size = ::readlink(NativePath::encode(local + u'/' + it.key()).constData(), target, sizeof target);
            QCOMPARE(QByteArray(target, size < 0 ? 0 : qsizetype(size)), it.value());
        }
        QVERIFY(QFileInfo(local + QStringLiteral("/sub")).isDir());
        QVERIFY(TestFiles::read(local + QStringLiteral("/a.txt")) == "a");

        // Replaced by a folder of another file: the old one, links and all,
        // goes without a word where the listing proves it unchanged; where
        // it can't (times to the minute or the second), what is kept holds
        // the links under their own names, and nobody is said to have
        // changed them.
        const QString replacing = localFolder() + QStringLiteral("/item");
        QVERIFY(LocalTree::write(replacing, {{"new.txt", "n"}}));
        const std::optional<UnderWay> replace = replaceHeldAfterWriting(folderPath, replacing, [] {});
        QVERIFY2(replace, "the replace ended before it could be held");
        QVERIFY2(!replace->failure, replace->failure ? qPrintable(replace->failure->message) : "");
        QVERIFY(ReplaceJournal::pending(backend()->connectionId()).isEmpty());
        RemoteTree stored = kind().stored(folderPath);
        const bool provable = kindName() != QLatin1String("sftp-minutes") && kindName() != QLatin1String("sftp-seconds");
        if (!provable) {
            for (auto it = links.cbegin(); it != links.cend(); ++it)
                QVERIFY2(stored.remove(QStringLiteral("item (before replace)/") + it.key()), qPrintable(it.key()));
            QCOMPARE(stored.take(QStringLiteral("item (before replace)/a.txt")), QByteArray("a"));
            QVERIFY(stored.remove(QStringLiteral("item (before replace)/")));
            stored.remove(QStringLiteral("item (before replace)/sub/"));
            QTRY_COMPARE(alerts.alerts.size(), 1);
            QVERIFY2(!alerts.alerts.first().informativeText.contains(QStringLiteral("changed since the replace began")),
                     qPrintable(alerts.alerts.first().informativeText));
        }
        QCOMPARE(stored, (RemoteTree{{"item/", ""}, {"item/new.txt", "n"}, {"beside.txt", "b"}}));
        if (provable)
            QCOMPARE(alerts.alerts.size(), 0);
    }

    // Another client writes an item under a name after the pane listed its
    // folder; a paste of an item of that name, decided on that older
    // listing, writes nothing: it is refused as taken, with or without a
    // Replace given for other items, and the other client's item stays whole.
    void aNameTakenSinceTheLookIsNeverWrittenInto_data()
    {
        QTest::addColumn<QString>("kind");
        QTest::addColumn<bool>("folder");
        QTest::addColumn<bool>("replaceExisting");
        for (const char *kind : {"sftp", "s3", "gdrive", "gdrive-desktop", "double"}) {
            QTest::addRow("%s folder", kind) << QString::fromLatin1(kind) << true << false;
            QTest::addRow("%s folder, Replace given", kind) << QString::fromLatin1(kind) << true << true;
            QTest::addRow("%s file", kind) << QString::fromLatin1(kind) << false << false;
        }
    }
    void aNameTakenSinceTheLookIsNeverWrittenInto()
    {
        QFETCH(bool, folder);
        QFETCH(bool, replaceExisting);
        const QString remote = seededFolder({{"keep.txt", "k"}});
        RemoteFileService engine(backend(), PanePosition::single);
        QVERIFY(QCoro::waitFor(engine.loadDirectory(remote)));
        const QList<RemoteFileItem> listedBefore = engine.items();

        const RemoteTree theirs = folder
            ? RemoteTree{{"grf2/", ""}, {"grf2/a.txt", "theirs"}, {"grf2/theirs-only.txt", "t"}}
            : RemoteTree{{"grf2", "theirs"}};
        kind().seed(remote, theirs);
        const QString local = localFolder() + QStringLiteral("/grf2");
        QVERIFY(folder ? LocalTree::write(local, {{"a.txt", "mine"}, {"mine-only.txt", "m"}})
                       : TestFiles::write(local, "mine"));
        const std::optional<TaskFailure> refused =
            taskFailure(engine.upload({QUrl::fromLocalFile(local)}, replaceExisting, listedBefore));
        QVERIFY2(refused, "a name taken since the look must not be written into");
        QCOMPARE(refused->kind, ErrorKind::exists);
        QCOMPARE(refused->message, QStringLiteral("The name \u201Cgrf2\u201D is already taken."));
        RemoteTree expected = theirs;
        expected.insert(QStringLiteral("keep.txt"), "k");
        QCOMPARE(kind().stored(remote), expected);
    }

    // ---- A file and a folder of one name, and replaces cut at any step.

    // Where a file and a folder share a name, each replaces only its own kind.
    void aFileOrFolderReplacesOnlyItsOwnKind_data() { addKinds(); }
    void aFileOrFolderReplacesOnlyItsOwnKind()
    {
        if (!backend()->fileAndFolderShareNames())
            QSKIP("a folder and a file of one name cannot share a folder here");
        const RemoteTree both{{"f", "old object"}, {"f/", ""}, {"f/x.txt", "inside"}};
        const QString local = localFolder();
        QVERIFY(QDir().mkpath(local + QStringLiteral("/file")));
        QVERIFY(TestFiles::write(local + QStringLiteral("/file/f"), "new object"));
        QVERIFY(LocalTree::write(local + QStringLiteral("/folder/f"), {{"y.txt", "why"}}));

        const QString forFile = seededFolder(both);
        RemoteFileService engine(backend(), PanePosition::single);
        QVERIFY(QCoro::waitFor(engine.loadDirectory(forFile)));
        QCOMPARE(QCoro::waitFor(engine.upload({QUrl::fromLocalFile(local + QStringLiteral("/file/f"))}, true)), 1);
        QCOMPARE(kind().stored(forFile), (RemoteTree{{"f", "new object"}, {"f/", ""}, {"f/x.txt", "inside"}}));

        const QString forFolder = seededFolder(both);
        QVERIFY(QCoro::waitFor(engine.loadDirectory(forFolder)));
        QCOMPARE(QCoro::waitFor(engine.upload({QUrl::fromLocalFile(local + QStringLiteral("/folder/f"))}, true)), 1);
        QCOMPARE(kind().stored(forFolder), (RemoteTree{{"f", "old object"}, {"f/", ""}, {"f/y.txt", "why"}}));
    }

    // A replace cut at one of its steps, with the connection gone until
    // after its own undoing failed too, then a new session of that
    // connection, as after a quit and a fresh start: exactly the old item or
    // exactly the new one under the name, and nothing hidden beside it.
    void aReplaceCutAtAnyStepEndsWholeAtTheNextSession_data()
    {
        QTest::addColumn<QString>("operation");
        QTest::addColumn<int>("call");
        QTest::addColumn<bool>("poisoned");
        QTest::addColumn<bool>("endsNew");
        const auto row = [](const QByteArray &tag, const char *operation, int call, bool poisoned, bool endsNew) {
            QTest::newRow(tag.constData()) << QString::fromLatin1(operation) << call << poisoned << endsNew;
        };
        for (const QByteArray kind : {"sftp", "sftp-busybox", "sftp-bsd", "gdrive", "gdrive-desktop", "double"}) {
            row(kind + " writing", "upload", 1, false, false);
            row(kind + " moving aside", "rename", 1, false, false);
            row(kind + " swapping", "rename", 2, false, false);
            row(kind + " removing the old", "deleteItem", 1, false, true);
            // The upload fails on its own and the outage starts with its undoing
            // (the pane's look at the folder is the first listing, the read of
            // the old item's tree the second, the undoing's the third).
            row(kind + " undoing", "listDirectory", 3, true, false);
        }
        // In place: the new item is staged whole before anything of the old
        // one changes, and from its first copy into place a settle finishes it.
        row("s3 writing", "upload", 1, false, false);
        row("s3 placing", "copyOnServer", 1, false, true);
        row("s3 undoing", "deleteItem", 1, true, false);
        row("s3 removing the old", "deleteItem", 1, false, true);
    }
    void aReplaceCutAtAnyStepEndsWholeAtTheNextSession()
    {
        QFETCH(QString, operation);
        QFETCH(int, call);
        QFETCH(bool, poisoned);
        QFETCH(bool, endsNew);
        const RemoteTree old{{"item/", ""}, {"item/shared.txt", "old shared"}, {"item/old.txt", "o"}, {"beside.txt", "b"}};
        RemoteTree incoming{{"shared.txt", "new shared"}, {"new.txt", "n"}};
        if (poisoned)
            incoming.insert(QStringLiteral("zz-poison.bin"), "p");
        const RemoteTree replaced{{"item/", ""}, {"item/shared.txt", "new shared"}, {"item/new.txt", "n"}, {"beside.txt", "b"}};
        const QString folderPath = seededFolder(old);
        const QString local = localFolder() + QStringLiteral("/item");
        QVERIFY(LocalTree::write(local, incoming));

        auto cutting = std::make_shared<CuttingBackend>(backend());
        RemoteFileService engine(cutting, PanePosition::single);
        QVERIFY(QCoro::waitFor(engine.loadDirectory(folderPath)));
        if (poisoned)
            kind().armUploadFailure(local);
        cutting->cutAt(operation, call);
        const std::optional<TaskFailure> failure = taskFailure(engine.upload({QUrl::fromLocalFile(local)}, true));
        QVERIFY2(cutting->isDown(), "the cut was set at a step the replace takes");
        if (!endsNew) {
            QVERIFY(failure);
            // Never a cancellation while the old item is not back.
            QVERIFY(failure->kind != ErrorKind::cancelled);
            // Its promise holds whichever end the settle reaches.
            QVERIFY2(failure->message.contains(QStringLiteral("“item”"))
                         && failure->message.contains(QStringLiteral("will be put in order as soon as the connection is back.")),
                     qPrintable(failure->message));
            // A cut before the old item was touched says so.
            const bool untouched = operation == QLatin1String("upload") || poisoned;
            QCOMPARE(failure->message.contains(QStringLiteral("“item” is unchanged")), untouched);
        }
        cutting->restore();
        kind().disarm();
        QVERIFY(!ReplaceJournal::pending(backend()->connectionId()).isEmpty());

        // A new session of that connection, with only the records on the disk to go by.
        const qsizetype logFrom = loggedText().size();
        QVERIFY(QCoro::waitFor(ReplaceRecovery::recover(backend())));
        const RemoteTree stored = kind().stored(folderPath);
        if (stored != (endsNew ? replaced : old))
            qWarning().noquote() << "The settle logged:\n" << loggedText().mid(logFrom);
        QCOMPARE(stored, endsNew ? replaced : old);
        QVERIFY(ReplaceJournal::pending(backend()->connectionId()).isEmpty());
        // The journal's own copies are deleted outright, never trashed under their hidden names.
        QCOMPARE(hiddenNamesInAnyTrash(), QStringList());
    }

    // An undoing that meets an outage is tried again until the server
    // answers, and the user hears of it meanwhile.
    void anUndoingAfterAnOutageCompletesOnceTheServerAnswers_data()
    {
        QTest::addColumn<QString>("operation");
        QTest::addColumn<int>("call");
        // The pane's look, the read of the old item's tree, then the undoing's listing.
        QTest::newRow("sftp") << "listDirectory" << 3;
        QTest::newRow("s3") << "deleteItem" << 1;
    }
    void anUndoingAfterAnOutageCompletesOnceTheServerAnswers()
    {
        QFETCH(QString, operation);
        QFETCH(int, call);
        ScriptedAlertPresenter alerts;
        const RemoteTree old{{"item/", ""}, {"item/shared.txt", "old shared"}, {"item/old.txt", "o"}};
        const QString folderPath = seededFolder(old);
        const QString local = localFolder() + QStringLiteral("/item");
        QVERIFY(LocalTree::write(local, {{"shared.txt", "new shared"}, {"new.txt", "n"}, {"zz-poison.bin", "p"}}));

        auto cutting = std::make_shared<CuttingBackend>(backend());
        RemoteFileService engine(cutting, PanePosition::single);
        QVERIFY(QCoro::waitFor(engine.loadDirectory(folderPath)));
        kind().armUploadFailure(local);
        cutting->cutAt(operation, call);
        const std::optional<TaskFailure> failure = taskFailure(engine.upload({QUrl::fromLocalFile(local)}, true));
        QVERIFY(failure);
        // The one text of the interruption, naming the item and its folder.
        QVERIFY2(failure->message.contains(QStringLiteral("“item” in “") + folderPath + QStringLiteral("”"))
                     && failure->message.contains(QStringLiteral("will be put in order as soon as the connection is back.")),
                 qPrintable(failure->message));
        kind().disarm();

        // The retries during the outage fail without a second alert, and one after it settles the record.
        QTRY_VERIFY_WITH_TIMEOUT(cutting->refused() >= 2, 20'000);
        cutting->restore();
        QTRY_COMPARE_WITH_TIMEOUT(kind().stored(folderPath), old, 40'000);
        QTRY_VERIFY(ReplaceJournal::pending(backend()->connectionId()).isEmpty());
        QCOMPARE(alerts.alerts.size(), 0);
    }

    // ---- Replaces meeting other replaces, other processes and other servers.

    // A second process of the program on the same home (a second window)
    // that connects while a replace runs leaves it to the process running
    // it, which ends exactly as it reports.
    void aSecondProcessLeavesARunningReplaceAlone_data()
    {
        QTest::addColumn<QString>("kind");
        for (const char *kind : {"sftp", "s3", "double"})
            QTest::newRow(kind) << QString::fromLatin1(kind);
    }
    void aSecondProcessLeavesARunningReplaceAlone()
    {
        const RemoteTree old{{"item/", ""}, {"item/shared.txt", "old shared"}, {"item/old.txt", "o"}};
        const RemoteTree replaced{{"item/", ""}, {"item/shared.txt", "new shared"}, {"item/new.txt", "n"}};
        const QString folderPath = seededFolder(old);
        const QString local = localFolder() + QStringLiteral("/item");
        QVERIFY(LocalTree::write(local, {{"shared.txt", "new shared"}, {"new.txt", "n"}}));
        const auto second = secondProcessOf(kind());
        QVERIFY(second);

        RemoteTree during;
        QString secondSaid;
        RemoteTree afterSecond;
        const std::optional<UnderWay> replace = replaceHeldAfterWriting(folderPath, local, [&] {
            during = kind().stored(folderPath);
            secondSaid = runSecondProcess(second->first, second->second);
            afterSecond = kind().stored(folderPath);
        });
        QVERIFY2(replace, "the replace ended before it could be held");
        QCOMPARE(secondSaid, QStringLiteral("left 1"));
        QCOMPARE(afterSecond, during);
        QVERIFY2(!replace->failure, replace->failure ? qPrintable(replace->failure->message) : "");
        QCOMPARE(kind().stored(folderPath), replaced);
        QVERIFY(ReplaceJournal::pending(backend()->connectionId()).isEmpty());
    }

    // The same while a plain upload writes its hidden temporary beside its
    // target: the upload ends as it reports, with the whole file in place.
    void aSecondProcessLeavesAnUploadUnderWayAlone_data() { addInterruptibleKinds(); }
    void aSecondProcessLeavesAnUploadUnderWayAlone()
    {
        const QString folder = kind().freshFolder();
        const QString local = localFolder() + QStringLiteral("/large.bin");
        QVERIFY(ProcessWatch::writeHugeFile(local));
        const auto second = secondProcessOf(kind());
        QVERIFY(second);

        RemoteFileService engine(backend(), PanePosition::single);
        QVERIFY(QCoro::waitFor(engine.loadDirectory(folder)));
        UnderWay upload;
        QCoro::Task<> running = replaceTracked(engine, {QUrl::fromLocalFile(local)}, upload);
        QTRY_VERIFY_WITH_TIMEOUT(kind().copyArriving(folder) || upload.ended, 60'000);
        QVERIFY2(!upload.ended, "the upload ended before a second process could connect");

        QVERIFY(runSecondProcess(second->first, second->second).startsWith(QStringLiteral("left ")));
        QVERIFY(kind().copyArriving(folder) || upload.ended);

        QCoro::waitFor(std::move(running));
        QVERIFY2(!upload.failure, upload.failure ? qPrintable(upload.failure->message) : "");
        const QList<RemoteFileItem> items = QCoro::waitFor(backend()->listDirectory(folder, false));
        QCOMPARE(names(items), QStringList{QStringLiteral("large.bin")});
        QCOMPARE(items.first().size, QFileInfo(local).size());
        QVERIFY(!kind().copyArriving(folder));
    }

    // An outage leaves a replace's record for a retry; a newer replace of
    // the same item settles that record first, so that no retry acts after
    // it: the item is exactly the newer version. The same where the newer
    // replace runs through a second saved connection to the same server.
    void aNewerReplaceOfTheItemSettlesTheOlderRecordFirst_data()
    {
        QTest::addColumn<QString>("operation");
        QTest::addColumn<int>("call");
        QTest::addColumn<bool>("throughAnotherConnection");
        for (const QByteArray kind : {"sftp", "s3", "gdrive", "gdrive-desktop", "double"}) {
            QTest::newRow((kind + " writing").constData()) << "upload" << 1 << false;
            QTest::newRow((kind + " removing the old").constData()) << "deleteItem" << 1 << false;
        }
        for (const QByteArray kind : {"sftp", "s3", "gdrive-desktop"}) {
            QTest::newRow((kind + " writing, another connection").constData()) << "upload" << 1 << true;
            QTest::newRow((kind + " removing the old, another connection").constData()) << "deleteItem" << 1 << true;
        }
    }
    void aNewerReplaceOfTheItemSettlesTheOlderRecordFirst()
    {
        QFETCH(QString, operation);
        QFETCH(int, call);
        QFETCH(bool, throughAnotherConnection);
        ScriptedAlertPresenter alerts;
        const RemoteTree old{{"item/", ""}, {"item/shared.txt", "old shared"}, {"item/old.txt", "o"}, {"beside.txt", "b"}};
        const RemoteTree newer{{"item/", ""},
                               {"item/shared.txt", "second shared"},
                               {"item/old.txt", "second old"},
                               {"item/second.txt", "2"},
                               {"beside.txt", "b"}};
        const QString folderPath = seededFolder(old);
        const QString first = localFolder() + QStringLiteral("/item");
        QVERIFY(LocalTree::write(first, {{"shared.txt", "first shared"}, {"first.txt", "1"}}));
        const QString second = localFolder() + QStringLiteral("/item");
        QVERIFY(LocalTree::write(second, {{"shared.txt", "second shared"}, {"old.txt", "second old"}, {"second.txt", "2"}}));

        replaceCutAt(folderPath, first, operation, call);
        QVERIFY(!ReplaceJournal::pending(backend()->connectionId()).isEmpty());

        std::shared_ptr<RemoteBackend> newerOne = backend();
        if (throughAnotherConnection) {
            newerOne = kind().sessionOfAnotherConnection();
            QVERIFY(newerOne);
            QVERIFY(newerOne->connectionId() != backend()->connectionId());
            QCOMPARE(newerOne->serverIdentity(), backend()->serverIdentity());
        }
        {
            RemoteFileService engine(newerOne, PanePosition::single);
            QVERIFY(QCoro::waitFor(engine.loadDirectory(folderPath)));
            QCOMPARE(QCoro::waitFor(engine.upload({QUrl::fromLocalFile(second)}, true)), 1);
        }
        QCOMPARE(kind().stored(folderPath), newer);
        if (throughAnotherConnection) {
            QVERIFY(ReplaceJournal::pending(backend()->connectionId()).isEmpty());
            QCoro::waitFor(newerOne->disconnect());
        }

        // Whatever retry of the first replace comes now finds nothing to do.
        QCoro::waitFor(ReplaceRecovery::recover(backend()));
        QTRY_VERIFY(ReplaceJournal::pending(backend()->connectionId()).isEmpty());
        QCOMPARE(kind().stored(folderPath), newer);
        QCOMPARE(alerts.alerts.size(), 0);
    }

    // A record whose connection was edited to lead to another server (a
    // bucket, a host) changes nothing there, the user hears once where it is
    // unfinished, and it is finished once the connection leads back.
    void aRecordOfAnotherServerWaitsForItsServer_data()
    {
        QTest::addColumn<QString>("connectionName");
        // A replace beside its target is done once the new item is in place: its leftovers go later, unsaid.
        QTest::addColumn<bool>("reportsTheCut");
        QTest::newRow("s3 another bucket") << QStringLiteral("Contract bucket") << true;
        QTest::newRow("sftp another host") << QStringLiteral("Contract server") << false;
    }
    void aRecordOfAnotherServerWaitsForItsServer()
    {
        QFETCH(QString, connectionName);
        QFETCH(bool, reportsTheCut);
        ScriptedAlertPresenter alerts;
        const RemoteTree old{{"item/", ""}, {"item/shared.txt", "old shared"}, {"item/old.txt", "o"}};
        const RemoteTree replaced{{"item/", ""}, {"item/shared.txt", "new shared"}, {"item/new.txt", "n"}};
        const QString folderPath = seededFolder(old);
        const QString local = localFolder() + QStringLiteral("/item");
        QVERIFY(LocalTree::write(local, {{"shared.txt", "new shared"}, {"new.txt", "n"}}));
        // Cut while the old item's leftovers go: a settle deletes "item/old.txt" and the copies.
        const std::optional<TaskFailure> failure = replaceCutAt(folderPath, local, QStringLiteral("deleteItem"), 1);
        QCOMPARE(bool(failure), reportsTheCut);
        if (failure)
            QVERIFY2(failure->message.contains(QStringLiteral("as soon as the connection is back")), qPrintable(failure->message));
        QCOMPARE(ReplaceJournal::pending(backend()->connectionId()).size(), 1);
        const RemoteTree cut = kind().stored(folderPath);

        // The same folder on the other server, which a settle there would change.
        kind().seedOnOtherServer(folderPath, old);
        const RemoteTree there = kind().storedOnOtherServer(folderPath);
        const std::shared_ptr<RemoteBackend> elsewhere = kind().sessionOnOtherServer();
        QVERIFY(elsewhere);
        QCOMPARE(elsewhere->connectionId(), backend()->connectionId());
        QVERIFY(QCoro::waitFor(ReplaceRecovery::recover(elsewhere)));
        QCOMPARE(kind().storedOnOtherServer(folderPath), there);
        QCOMPARE(kind().stored(folderPath), cut);
        QCOMPARE(ReplaceJournal::pending(backend()->connectionId()).size(), 1);
        QTRY_COMPARE(alerts.alerts.size(), 1);
        const AlertRequest told = alerts.alerts.first();
        QVERIFY2(told.informativeText.contains(QStringLiteral("“item” in “") + folderPath + QStringLiteral("”"))
                     && told.informativeText.contains(u'“' + connectionName + u'”')
                     && told.informativeText.contains(backend()->serverIdentity())
                     && told.informativeText.contains(elsewhere->serverIdentity())
                     && told.informativeText.contains(QStringLiteral("Nothing is changed there.")),
                 qPrintable(told.informativeText));
        // Once in a run.
        QVERIFY(QCoro::waitFor(ReplaceRecovery::recover(elsewhere)));
        QTest::qWait(100);
        QCOMPARE(alerts.alerts.size(), 1);

        QVERIFY(QCoro::waitFor(ReplaceRecovery::recover(kind().sessionOnOwnServer())));
        QCOMPARE(kind().stored(folderPath), replaced);
        QVERIFY(ReplaceJournal::pending(backend()->connectionId()).isEmpty());
        // Where the other server's name leads to the same disk, that is the settled folder.
        QCOMPARE(kind().storedOnOtherServer(folderPath), there == cut ? replaced : there);
    }

    // The state folder stops taking writes part-way (a full or read-only
    // disk): the replace ends whole with the old item, and its text says
    // where it stopped, the item's state and where the state folder is.
    void aRecordThatCannotBeWrittenPartWayEndsWhole_data()
    {
        QTest::addColumn<int>("writes");
        QTest::addColumn<QString>("said");
        for (const QByteArray kind : {"sftp", "s3", "gdrive", "gdrive-desktop", "double"})
            QTest::newRow((kind + " at the start").constData()) << 0 << QStringLiteral("” wasn’t replaced: its record");
        QTest::newRow("s3 once the new item is staged") << 1 << QStringLiteral("” stopped: its record");
    }
    void aRecordThatCannotBeWrittenPartWayEndsWhole()
    {
        QFETCH(int, writes);
        QFETCH(QString, said);
        const RemoteTree old{{"item/", ""}, {"item/shared.txt", "old shared"}, {"item/old.txt", "o"}};
        const QString folderPath = seededFolder(old);
        const QString local = localFolder() + QStringLiteral("/item");
        QVERIFY(LocalTree::write(local, {{"shared.txt", "new shared"}, {"new.txt", "n"}}));
        RemoteFileService engine(backend(), PanePosition::single);
        QVERIFY(QCoro::waitFor(engine.loadDirectory(folderPath)));
        ReplaceJournal::failWritesAfter(writes);
        const std::optional<TaskFailure> failure = taskFailure(engine.upload({QUrl::fromLocalFile(local)}, true));
        ReplaceJournal::failWritesAfter(std::nullopt);
        QVERIFY(failure);
        const QString state = QStringLiteral("“item” is unchanged.");
        QVERIFY2(failure->message.startsWith((writes == 0 ? QStringLiteral("“item” in “") : QStringLiteral("Replacing “item” in “"))
                                             + folderPath + said)
                     && failure->message.contains(QStringLiteral("couldn’t be written in “") + ReplaceJournal::folder() + QStringLiteral("”"))
                     && failure->message.endsWith(state),
                 qPrintable(failure->message));
        QCOMPARE(kind().stored(folderPath), old);
        QVERIFY(ReplaceJournal::pending(backend()->connectionId()).isEmpty());
    }

    // A record whose folder another client removed meanwhile has nothing
    // left to put in order: it is finished, and nothing is made again.
    void aRecordWhoseFolderIsGoneIsFinished_data() { addKinds(); }
    void aRecordWhoseFolderIsGoneIsFinished()
    {
        const QString folderPath = seededFolder({{"item/", ""}, {"item/shared.txt", "old shared"}});
        const QString local = localFolder() + QStringLiteral("/item");
        QVERIFY(LocalTree::write(local, {{"shared.txt", "new shared"}, {"new.txt", "n"}}));
        replaceCutAt(folderPath, local, QStringLiteral("upload"), 1);
        QVERIFY(!ReplaceJournal::pending(backend()->connectionId()).isEmpty());

        QCoro::waitFor(backend()->deleteItem(folderPath, true));
        QVERIFY(QCoro::waitFor(ReplaceRecovery::recover(backend())));
        QVERIFY(ReplaceJournal::pending(backend()->connectionId()).isEmpty());
        QCOMPARE(kind().stored(folderPath), RemoteTree());
    }

    // A replace cut while its new item was written is settled, and then a
    // request of that upload lands late under its hidden name: the next
    // settle of the server removes it. A hidden name of a record still
    // running, a user's own file that merely looks like one and a staged
    // name nothing remembers are left as they are.
    void aLateCopyUnderAnEndedRecordsHiddenNameGoesAtTheNextSettle_data() { addKinds(); }
    void aLateCopyUnderAnEndedRecordsHiddenNameGoesAtTheNextSettle()
    {
        const auto resetWindow = qScopeGuard([] { StagedLeftovers::setLateWindowForTests(std::nullopt); });
        // Nothing is looked at again while the case sets up what lands late.
        StagedLeftovers::setLateWindowForTests(std::chrono::hours(1));
        const QString unknown = QLatin1String(StagedReplace::stagingPrefix) + QUuid::createUuid().toString(QUuid::WithoutBraces);
        const RemoteTree old{{"item/", ""},
                             {"item/old.txt", "o"},
                             {".corvanthel-upload-notes.txt", "the user's"},
                             {unknown + u'/', ""},
                             {unknown + QStringLiteral("/kept.txt"), "unknown"}};
        const QString folderPath = seededFolder(old);
        const QString local = localFolder() + QStringLiteral("/item");
        QVERIFY(LocalTree::write(local, {{"new.txt", "n"}}));
        replaceCutAt(folderPath, local, QStringLiteral("upload"), 1);
        const QList<ReplaceJournal::Record> cut = ReplaceJournal::pending(backend()->connectionId());
        const auto ended = std::find_if(cut.begin(), cut.end(), [&](const ReplaceJournal::Record &record) {
            return record.target == PathText::child(folderPath, QStringLiteral("item"));
        });
        QVERIFY(ended != cut.end());
        QVERIFY(QCoro::waitFor(ReplaceRecovery::recover(backend())));
        QCOMPARE(kind().stored(folderPath), old);

        // A replace of another item, running in this process, with its own name remembered as well.
        ReplaceJournal::Record running;
        running.id = QUuid::createUuid().toString(QUuid::WithoutBraces);
        running.connectionId = backend()->connectionId();
        running.server = backend()->serverIdentity();
        running.target = PathText::child(folderPath, QStringLiteral("other.txt"));
        running.staged = PathText::child(folderPath, QLatin1String(StagedReplace::stagingPrefix) + running.id);
        const ReplaceJournal::Owner owner = ReplaceJournal::own(running.id);
        ReplaceJournal::save(running);
        StagedLeftovers::remember(running);
        const auto endRunning = qScopeGuard([&] { ReplaceJournal::finish(owner); });

        const QString lateName = PathText::lastComponent(ended->staged);
        RemoteTree landed{{lateName + u'/', ""}, {lateName + QStringLiteral("/new.txt"), "n"},
                          {PathText::lastComponent(running.staged), "being written"}};
        kind().seed(folderPath, landed);
        StagedLeftovers::setLateWindowForTests(std::chrono::milliseconds(0));
        QVERIFY(QCoro::waitFor(ReplaceRecovery::recover(backend())));
        RemoteTree expected = old;
        expected.insert(PathText::lastComponent(running.staged), "being written");
        QCOMPARE(kind().stored(folderPath), expected);
    }

    // ---- Records that must prove themselves, and records found by their server.

    // A record edited by hand to name what is not its item's (a sibling, a
    // folder at the root) is reported as unreadable, once, and nothing on
    // the server is changed for it, by a recovery or before a command.
    void aHandEditedRecordTouchesNothing_data()
    {
        QTest::addColumn<QString>("change");
        QTest::newRow("s3 added folder at the bucket's root") << QStringLiteral("added root");
        QTest::newRow("sftp aside a sibling") << QStringLiteral("aside sibling");
        QTest::newRow("sftp staged a sibling") << QStringLiteral("staged sibling");
        QTest::newRow("sftp added folder a sibling") << QStringLiteral("added sibling");
        QTest::newRow("gdrive-desktop added folder elsewhere") << QStringLiteral("added root");
        QTest::newRow("double aside another folder") << QStringLiteral("aside root");
    }
    void aHandEditedRecordTouchesNothing()
    {
        QFETCH(QString, change);
        ScriptedAlertPresenter alerts;
        const RemoteTree old{{"item/", ""}, {"item/a.txt", "a"}, {"victim/", ""}, {"victim/keep.txt", "sibling"}};
        const QString folderPath = seededFolder(old);
        const QString elsewhere = seededFolder({{"keep.txt", "another folder"}});
        const QString sibling = folderPath + QStringLiteral("/victim");
        ReplaceJournal::Record edited;
        edited.id = QUuid::createUuid().toString(QUuid::WithoutBraces);
        edited.connectionId = backend()->connectionId();
        edited.server = backend()->serverIdentity();
        edited.target = folderPath + QStringLiteral("/item");
        edited.isDirectory = true;
        edited.method = change.startsWith(u"added") ? ReplaceJournal::Method::inPlace : ReplaceJournal::Method::beside;
        edited.step = ReplaceJournal::Step::writing;
        if (edited.method == ReplaceJournal::Method::beside) {
            edited.staged = folderPath + QStringLiteral("/.corvanthel-upload-") + edited.id;
            edited.aside = folderPath + QStringLiteral("/.corvanthel-replaced-") + edited.id;
        }
        if (change == u"added root")
            edited.addedFolders = {elsewhere};
        else if (change == u"added sibling")
            edited.addedFolders = {sibling};
        else if (change == u"aside sibling")
            edited.aside = sibling;
        else if (change == u"staged sibling")
            edited.staged = sibling;
        else if (change == u"aside root")
            edited.aside = elsewhere;
        ReplaceJournal::save(edited);
        const QString file = ReplaceJournal::recordFile(edited.id);

        QVERIFY(QCoro::waitFor(ReplaceRecovery::recover(backend())));
        QVERIFY(!QCoro::waitFor(ReplaceRecovery::settleBefore(backend(), edited.target)));
        QCOMPARE(kind().stored(folderPath), old);
        QCOMPARE(kind().stored(elsewhere), RemoteTree({{"keep.txt", "another folder"}}));
        QTRY_COMPARE(alerts.alerts.size(), 1);
        QCOMPARE(alerts.alerts.first().messageText, QStringLiteral("A Record of an Interrupted Replace Can’t Be Read"));
        QVERIFY2(alerts.alerts.first().informativeText.startsWith(QStringLiteral("The record “") + file + QStringLiteral("”")),
                 qPrintable(alerts.alerts.first().informativeText));
        QVERIFY(QFile::exists(file));
        QFile::remove(file);
    }

    // With hidden files shown, the user deletes the hidden name a cut
    // replace keeps the old item under while its record waits: the record
    // is settled first (the old item put back under its name, which the
    // user hears), and nothing is lost.
    void deletingAReplacesHiddenCopySettlesItFirst_data()
    {
        QTest::addColumn<QString>("operation");
        QTest::addColumn<int>("call");
        QTest::addColumn<bool>("endsNew");
        for (const QByteArray kind : {"sftp", "gdrive", "gdrive-desktop", "double"})
            QTest::newRow((kind + " swapping").constData()) << "rename" << 2 << false;
        QTest::newRow("s3 removing the old") << "deleteItem" << 1 << true;
    }
    void deletingAReplacesHiddenCopySettlesItFirst()
    {
        QFETCH(QString, operation);
        QFETCH(int, call);
        QFETCH(bool, endsNew);
        ScriptedAlertPresenter alerts;
        const RemoteTree old{{"item/", ""}, {"item/shared.txt", "old shared"}, {"item/old.txt", "o"}};
        const RemoteTree replaced{{"item/", ""}, {"item/shared.txt", "new shared"}, {"item/new.txt", "n"}};
        const QString folderPath = seededFolder(old);
        const QString local = localFolder() + QStringLiteral("/item");
        QVERIFY(LocalTree::write(local, {{"shared.txt", "new shared"}, {"new.txt", "n"}}));
        replaceCutAt(folderPath, local, operation, call);
        const QList<ReplaceJournal::Record> waiting = ReplaceJournal::pending(backend()->connectionId());
        QCOMPARE(waiting.size(), 1);
        // Beside, the old item's hidden name; in place, the staged new one's.
        const QString hidden = waiting.first().aside.isEmpty() ? waiting.first().staged : waiting.first().aside;
        QVERIFY(!hidden.isEmpty());

        RemoteFileService engine(backend(), PanePosition::single);
        engine.setShowHiddenFiles(true);
        QVERIFY(QCoro::waitFor(engine.loadDirectory(folderPath)));
        const RemoteFileItem *copy = find(engine.items(), PathText::lastComponent(hidden));
        QVERIFY(copy);
        const std::optional<TaskFailure> failure = taskFailure(engine.deleteItems({*copy}));
        QVERIFY2(!failure, failure ? qPrintable(failure->message) : "");
        QCOMPARE(kind().stored(folderPath), endsNew ? replaced : old);
        QVERIFY(ReplaceJournal::pending(backend()->connectionId()).isEmpty());
        if (endsNew) {
            QCOMPARE(alerts.alerts.size(), 0);
            return;
        }
        // The old item went back: the user hears the replace didn't happen.
        QCOMPARE(alerts.alerts.size(), 1);
        QCOMPARE(alerts.alerts.first().messageText, QStringLiteral("The Interrupted Replace of “item” Didn’t Happen"));
    }
    // ---- The world moved behind the record, where the new item is written
    // beside the old one: each ends with no data lost, nothing outside the
    // item touched, and what a settle left alone told once.

private:
    // Cut at one step of a replace of "item"; the record stays on the disk.
    QString besideCutAt(const QString &operation, int call)
    {
        const QString folderPath = seededFolder(besideOld());
        const QString local = localFolder() + QStringLiteral("/item");
        if (!LocalTree::write(local, {{"shared.txt", "new shared"}, {"new.txt", "n"}}))
            return QString();
        replaceCutAt(folderPath, local, operation, call);
        return folderPath;
    }
    static RemoteTree besideOld()
    {
        return {{"item/", ""}, {"item/shared.txt", "old shared"}, {"item/old.txt", "o"}, {"beside.txt", "b"}};
    }
    // The name a hidden copy of the journal's has in the folder, by its prefix.
    QString hiddenName(const QString &folderPath, const QString &prefix)
    {
        const QStringList keys = kind().stored(folderPath).keys();
        for (const QString &key : keys) {
            if (key.startsWith(prefix))
                return key.section(u'/', 0, 0);
        }
        return QString();
    }
    static void addBesideKinds(const std::function<void(const QByteArray &)> &rows)
    {
        for (const QByteArray kind : {"sftp", "gdrive", "gdrive-desktop", "double"})
            rows(kind);
    }

private Q_SLOTS:
    void aSettleActsOnlyOnWhatItProvesItsOwn_data()
    {
        QTest::addColumn<QString>("operation");
        QTest::addColumn<int>("call");
        // What happens around the backend once the replace is cut.
        QTest::addColumn<QString>("meanwhile");
        QTest::addColumn<bool>("endsNew");
        // Sentences the user is told, "" for none.
        QTest::addColumn<QStringList>("told");
        const QString keptAs = QStringLiteral("The old “item” is kept as “item (before replace)” in “%1”.");
        const QString leftAlone = QStringLiteral("“item” is left as it was found there.");
        const QString noLongerThere = QStringLiteral(
            "The old “item” is no longer in “%1”, neither under its name nor under the hidden name it was set aside "
            "under, so the new one was put in its place.");
        const QString changedAside = QStringLiteral(
            "Of the old “item”, “top.txt” was added; “old.txt” was deleted since the replace began. It was put back under "
            "its name as it is now, with that change. Nothing was put in its place: copy the new “item” again to replace it.");
        const QString putBack = QStringLiteral(
            "The old “item” was put back under its name as it was. Nothing was put in its place: copy the new “item” "
            "again to replace it.");
        addBesideKinds([&](const QByteArray &kind) {
            QTest::newRow((kind + " replaced elsewhere after a cut while writing").constData())
                << "upload" << 1 << "theirs" << false << QStringList{leftAlone};
            QTest::newRow((kind + " replaced elsewhere after a cut while removing the old").constData())
                << "deleteItem" << 1 << "theirs" << false << QStringList{keptAs, leftAlone};
            QTest::newRow((kind + " written by another client in the swap window").constData())
                << "rename" << 2 << "theirs" << false << QStringList{keptAs, leftAlone};
            // The name is never left empty where the settle holds a version to put there.
            QTest::newRow((kind + " hidden old copy deleted in the swap window").constData())
                << "rename" << 2 << "no aside" << true << QStringList{noLongerThere};
            QTest::newRow((kind + " hidden old copy deleted once the new one is in place").constData())
                << "deleteItem" << 1 << "no aside" << true << QStringList();
            // Nothing is under the name then: the old item goes back as it is, never under another name.
            QTest::newRow((kind + " hidden old copy written into in the swap window").constData())
                << "rename" << 2 << "into aside" << false << QStringList{changedAside};
            // Nobody touched anything: the old item goes back, and the user hears the replace didn't happen.
            QTest::newRow((kind + " cut in the swap window, nothing else changed").constData())
                << "rename" << 2 << "nothing" << false << QStringList{putBack};
        });
    }
    void aSettleActsOnlyOnWhatItProvesItsOwn()
    {
        QFETCH(QString, operation);
        QFETCH(int, call);
        QFETCH(QString, meanwhile);
        QFETCH(bool, endsNew);
        QFETCH(QStringList, told);
        ScriptedAlertPresenter alerts;
        const QString folderPath = besideCutAt(operation, call);
        QVERIFY(!folderPath.isEmpty());
        QCOMPARE(ReplaceJournal::pending(backend()->connectionId()).size(), 1);

        const RemoteTree theirs{{"item/", ""}, {"item/theirs.txt", "t"}};
        RemoteTree expected{{"beside.txt", "b"}};
        if (meanwhile == QLatin1String("theirs")) {
            kind().replaceAround(PathText::child(folderPath, QStringLiteral("item")), {{"theirs.txt", "t"}});
            expected.insert(theirs);
        } else if (meanwhile == QLatin1String("into aside")) {
            const QString aside = hiddenName(folderPath, QLatin1String(StagedReplace::replacedPrefix));
            QVERIFY2(!aside.isEmpty(), "the old item was moved aside");
            kind().seed(folderPath, {{aside + QStringLiteral("/top.txt"), "t"}});
            kind().removeAround(PathText::child(folderPath, aside + QStringLiteral("/old.txt")));
            expected = besideOld();
            expected.remove(QStringLiteral("item/old.txt"));
            expected.insert(QStringLiteral("item/top.txt"), "t");
        } else if (meanwhile == QLatin1String("nothing")) {
            expected = besideOld();
        } else {
            const QString aside = hiddenName(folderPath, QLatin1String(StagedReplace::replacedPrefix));
            QVERIFY2(!aside.isEmpty(), "the old item was moved aside");
            kind().removeAround(PathText::child(folderPath, aside));
            if (endsNew)
                expected.insert({{"item/", ""}, {"item/shared.txt", "new shared"}, {"item/new.txt", "n"}});
        }
        // Where the old item cannot be put back, it is kept under a name that says what it is.
        if (told.size() == 2) {
            const RemoteTree old = besideOld();
            for (auto it = old.cbegin(); it != old.cend(); ++it) {
                if (it.key().startsWith(QLatin1String("item/")))
                    expected.insert(QStringLiteral("item (before replace)") + it.key().mid(4), it.value());
            }
        }

        QVERIFY(QCoro::waitFor(ReplaceRecovery::recover(backend())));
        QCOMPARE(kind().stored(folderPath), expected);
        QVERIFY(ReplaceJournal::pending(backend()->connectionId()).isEmpty());
        QCOMPARE(hiddenNamesInAnyTrash(), QStringList());
        if (told.isEmpty()) {
            QTest::qWait(100);
            QCOMPARE(alerts.alerts.size(), 0);
            return;
        }
        QTRY_COMPARE(alerts.alerts.size(), 1);
        const AlertRequest alert = alerts.alerts.first();
        QCOMPARE(alert.messageText, meanwhile == QLatin1String("nothing")
                                        ? QStringLiteral("The Interrupted Replace of “item” Didn’t Happen")
                                        : QStringLiteral("The Interrupted Replace of “item” Met Changes Made Elsewhere"));
        QVERIFY2(alert.informativeText.startsWith(QStringLiteral("A replace of “item” in “") + folderPath
                                                  + QStringLiteral("” was interrupted")),
                 qPrintable(alert.informativeText));
        QVERIFY2(alert.informativeText.endsWith(QStringLiteral("\n\n") + told.join(u' ').replace(QStringLiteral("%1"), folderPath)), qPrintable(alert.informativeText));

        // The record is over: the item's commands work again, and no retry tells again.
        RemoteFileService engine(backend(), PanePosition::single);
        QVERIFY(QCoro::waitFor(engine.loadDirectory(folderPath)));
        const QList<RemoteFileItem> items = QCoro::waitFor(backend()->listDirectory(folderPath, false));
        if (const RemoteFileItem *item = find(items, QStringLiteral("item"))) {
            QCoro::waitFor(engine.rename(*item, QStringLiteral("renamed")));
            const QList<RemoteFileItem> renamed = QCoro::waitFor(backend()->listDirectory(folderPath, false));
            QVERIFY(find(renamed, QStringLiteral("renamed")));
            QCOMPARE(QCoro::waitFor(engine.deleteItems({*find(renamed, QStringLiteral("renamed"))})), 1);
        }
        QVERIFY(QCoro::waitFor(ReplaceRecovery::recover(backend())));
        QTest::qWait(100);
        QCOMPARE(alerts.alerts.size(), 1);
    }

    // Cut while the new item was being uploaded, part of it arrived, and
    // another client wrote under the same hidden name: the settle takes back
    // what the upload sent, however far each file got, and only that; the
    // rest stays and is told.
    void aCutUploadTakesBackOnlyWhatItSent_data() { addKinds(); }
    void aCutUploadTakesBackOnlyWhatItSent()
    {
        ScriptedAlertPresenter alerts;
        const QString folderPath = seededFolder(besideOld());
        const QString local = localFolder() + QStringLiteral("/item");
        QVERIFY(LocalTree::write(local, {{"shared.txt", "new shared"}, {"new.txt", "n"}, {"sub/deep.txt", "d"}}));
        replaceCutAt(folderPath, local, QStringLiteral("upload"), 1);
        const QList<ReplaceJournal::Record> pending = ReplaceJournal::pending(backend()->connectionId());
        QCOMPARE(pending.size(), 1);
        const QString staged = PathText::lastComponent(pending.first().staged);
        // What arrived before the cut, and what another client wrote there.
        kind().seed(folderPath, {{staged + u'/', ""},
                                 {staged + QStringLiteral("/sub/"), ""},
                                 {staged + QStringLiteral("/shared.txt"), "new sha"},
                                 {staged + QStringLiteral("/sub/deep.txt"), "d"},
                                 {staged + QStringLiteral("/theirs.txt"), "t"},
                                 {staged + QStringLiteral("/sub/theirs-deep.txt"), "td"}});

        QVERIFY(QCoro::waitFor(ReplaceRecovery::recover(backend())));
        RemoteTree expected = besideOld();
        expected.insert({{staged + u'/', ""},
                         {staged + QStringLiteral("/theirs.txt"), "t"},
                         {staged + QStringLiteral("/sub/"), ""},
                         {staged + QStringLiteral("/sub/theirs-deep.txt"), "td"}});
        QCOMPARE(kind().stored(folderPath), expected);
        QVERIFY(ReplaceJournal::pending(backend()->connectionId()).isEmpty());
        QTRY_COMPARE(alerts.alerts.size(), 1);
        const QString told = alerts.alerts.first().informativeText;
        QVERIFY2(told.contains(u'“' + staged + u'”') && told.contains(QStringLiteral("“sub/theirs-deep.txt”, “theirs.txt”")),
                 qPrintable(told));

        // What is kept is the user's: a later settle or sweep leaves it.
        StagedLeftovers::setLateWindowForTests(std::chrono::milliseconds(0));
        const auto resetWindow = qScopeGuard([] { StagedLeftovers::setLateWindowForTests(std::nullopt); });
        QVERIFY(QCoro::waitFor(ReplaceRecovery::recover(backend())));
        QCOMPARE(kind().stored(folderPath), expected);
    }

    // The same cut, its record written by an earlier release, which noted
    // nothing of what its upload sent: nothing tells what it wrote under
    // the hidden name from what another client wrote there, so the hidden
    // copy is kept whole and the user told where; the item is as it was.
    void aCutUploadAnEarlierReleaseRecordedKeepsItsHiddenCopy_data() { addKinds(); }
    void aCutUploadAnEarlierReleaseRecordedKeepsItsHiddenCopy()
    {
        ScriptedAlertPresenter alerts;
        const QString folderPath = seededFolder(besideOld());
        const QString local = localFolder() + QStringLiteral("/item");
        QVERIFY(LocalTree::write(local, {{"shared.txt", "new shared"}, {"new.txt", "n"}}));
        replaceCutAt(folderPath, local, QStringLiteral("upload"), 1);
        const QList<ReplaceJournal::Record> pending = ReplaceJournal::pending(backend()->connectionId());
        QCOMPARE(pending.size(), 1);
        std::optional<ReplaceJournal::Record> record =
            ReplaceJournal::fromJson(TestFiles::read(ReplaceJournal::recordFile(pending.first().id)));
        QVERIFY(record);
        record->sentFiles.clear();
        record->sentFolders.clear();
        ReplaceJournal::save(*record);
        const QString staged = PathText::lastComponent(record->staged);
        const RemoteTree written{{staged + u'/', ""},
                                 {staged + QStringLiteral("/shared.txt"), "new shared"},
                                 {staged + QStringLiteral("/theirs.txt"), "t"}};
        kind().seed(folderPath, written);

        QVERIFY(QCoro::waitFor(ReplaceRecovery::recover(backend())));
        RemoteTree expected = besideOld();
        expected.insert(written);
        QCOMPARE(kind().stored(folderPath), expected);
        QVERIFY(ReplaceJournal::pending(backend()->connectionId()).isEmpty());
        QTRY_COMPARE(alerts.alerts.size(), 1);
        const QString told = alerts.alerts.first().informativeText;
        QVERIFY2(told.endsWith(QStringLiteral("What it had uploaded of the new version under the hidden name “") + staged
                               + QStringLiteral("” is left there: an earlier version of the program began the replace and "
                                                "noted too little of it to tell what it wrote from what may have been "
                                                "written into it since. Show hidden files in “")
                               + folderPath + QStringLiteral("” to look at it, and delete it if it isn’t needed.")),
                 qPrintable(told));
        // Nothing of the item changed, and that is what the alert begins with.
        QVERIFY2(told.startsWith(QStringLiteral("A replace of “item” in “") + folderPath
                                 + QStringLiteral("” was interrupted before its new version was put in place, so it didn’t happen."))
                     || told.startsWith(QStringLiteral("“item” in “") + folderPath + QStringLiteral("” wasn’t replaced, and is unchanged.")),
                 qPrintable(told));
        QVERIFY2(!told.contains(QStringLiteral("finished")), qPrintable(told));
    }

    // An old folder holding a folder the server lets nothing out of: the new
    // one is in place, the user hears once what is left and where, and the
    // record ends, so no later start tells of an interruption nor holds the item.
    void anOldFolderThatCantBeDeletedWholeIsToldOnce_data()
    {
        QTest::addColumn<QString>("kind");
        QTest::newRow("sftp") << QStringLiteral("sftp");
    }
    void anOldFolderThatCantBeDeletedWholeIsToldOnce()
    {
        ScriptedAlertPresenter alerts;
        auto &sftp = dynamic_cast<SFTPBackend &>(kind());
        const QString folderPath =
            seededFolder({{"item/", ""}, {"item/old.txt", "o"}, {"item/locked/kept.txt", "kept"}, {"beside.txt", "b"}});
        sftp.setWritable(PathText::child(folderPath, QStringLiteral("item/locked")), false);
        const QString local = localFolder() + QStringLiteral("/item");
        QVERIFY(LocalTree::write(local, {{"new.txt", "n"}}));
        RemoteFileService engine(backend(), PanePosition::single);
        QVERIFY(QCoro::waitFor(engine.loadDirectory(folderPath)));
        const std::optional<TaskFailure> failure = taskFailure(engine.upload({QUrl::fromLocalFile(local)}, true));
        const QString aside = hiddenName(folderPath, QLatin1String(StagedReplace::replacedPrefix));
        const auto unlock = qScopeGuard([&] {
            if (!aside.isEmpty())
                sftp.setWritable(PathText::child(folderPath, aside + QStringLiteral("/locked")), true);
        });
        QVERIFY2(!failure, failure ? qPrintable(failure->message) : "");
        QVERIFY(!aside.isEmpty());
        QCOMPARE(kind().stored(folderPath), (RemoteTree{{"item/", ""},
                                                        {"item/new.txt", "n"},
                                                        {aside + u'/', ""},
                                                        {aside + QStringLiteral("/locked/"), ""},
                                                        {aside + QStringLiteral("/locked/kept.txt"), "kept"},
                                                        {"beside.txt", "b"}}));
        QTRY_COMPARE(alerts.alerts.size(), 1);
        QCOMPARE(alerts.alerts.first().messageText, QStringLiteral("The Old “item” Couldn’t Be Deleted Whole"));
        QVERIFY2(alerts.alerts.first().informativeText.contains(u'“' + aside + u'”'),
                 qPrintable(alerts.alerts.first().informativeText));
        QVERIFY(ReplaceJournal::pending(backend()->connectionId()).isEmpty());

        // A later start finds nothing to tell, and the new item is the user's to change.
        QVERIFY(QCoro::waitFor(ReplaceRecovery::recover(backend())));
        const QList<RemoteFileItem> items = QCoro::waitFor(backend()->listDirectory(folderPath, false));
        QVERIFY(find(items, QStringLiteral("item")));
        QCoro::waitFor(engine.rename(*find(items, QStringLiteral("item")), QStringLiteral("renamed")));
        QVERIFY(find(QCoro::waitFor(backend()->listDirectory(folderPath, false)), QStringLiteral("renamed")));
        // A settle tells whatever it tells before it ends.
        QCOMPARE(alerts.alerts.size(), 1);
    }

    // A settle cut in the swap window reads the folder, and where the folder
    // says "not found", its parent. A read that fails any other way stops the
    // settle with nothing changed, and a later one ends it whole.
    void aFailedReadStopsTheSettle_data()
    {
        // The kinds of the failures, one per listing from the settle's first.
        QTest::addColumn<QList<int>>("failures");
        addBesideKinds([&](const QByteArray &kind) {
            QTest::newRow((kind + " the folder's listing").constData()) << QList<int>{int(ErrorKind::other)};
            QTest::newRow((kind + " the folder's listing refused").constData()) << QList<int>{int(ErrorKind::permission)};
            QTest::newRow((kind + " the folder missing, then the parent's listing").constData())
                << QList<int>{int(ErrorKind::notFound), int(ErrorKind::other)};
            QTest::newRow((kind + " the folder missing, though the parent lists it").constData())
                << QList<int>{int(ErrorKind::notFound)};
        });
    }
    void aFailedReadStopsTheSettle()
    {
        QFETCH(QList<int>, failures);
        ScriptedAlertPresenter alerts;
        const QString folderPath = besideCutAt(QStringLiteral("rename"), 2);
        QVERIFY(!folderPath.isEmpty());
        const RemoteTree cut = kind().stored(folderPath);
        QVERIFY2(!cut.contains(QStringLiteral("item/")), "cut in the swap window, with the old item aside");
        QCOMPARE(ReplaceJournal::pending(backend()->connectionId()).size(), 1);

        auto failing = std::make_shared<CuttingBackend>(backend());
        for (qsizetype i = 0; i < failures.size(); ++i)
            failing->failOnceAt(QStringLiteral("listDirectory"), int(i) + 1, ErrorKind(failures.at(i)));
        QVERIFY(!QCoro::waitFor(ReplaceRecovery::recover(failing)));
        QCOMPARE(failing->failed(), failures.size());
        QCOMPARE(kind().stored(folderPath), cut);
        QCOMPARE(ReplaceJournal::pending(backend()->connectionId()).size(), 1);

        QVERIFY(QCoro::waitFor(ReplaceRecovery::recover(failing)));
        QCOMPARE(kind().stored(folderPath), besideOld());
        QVERIFY(ReplaceJournal::pending(backend()->connectionId()).isEmpty());
        // The replace's own failure told of the interruption; the settle
        // that ended it tells once how it ended, and nothing more.
        QCOMPARE(alerts.alerts.size(), 1);
        QCOMPARE(alerts.alerts.first().messageText, QStringLiteral("The Interrupted Replace of “item” Didn’t Happen"));
    }

    // A Disconnect that begins while the new item is written: no step of
    // the replace starts after it, its undoing's neither; the record waits
    // for the next session, which ends it with the old item whole.
    void noStepOfAReplaceStartsOnceADisconnectBegins_data()
    {
        QTest::addColumn<QString>("kind");
        addBesideKinds([](const QByteArray &kind) { QTest::newRow(kind.constData()) << QString::fromLatin1(kind); });
    }
    void noStepOfAReplaceStartsOnceADisconnectBegins()
    {
        const QString folderPath = seededFolder(besideOld());
        const QString local = localFolder() + QStringLiteral("/item");
        QVERIFY(LocalTree::write(local, {{"shared.txt", "new shared"}, {"new.txt", "n"}}));
        auto ending = std::make_shared<CuttingBackend>(backend());
        RemoteFileService engine(ending, PanePosition::single);
        QVERIFY(QCoro::waitFor(engine.loadDirectory(folderPath)));
        ending->holdAt(QStringLiteral("upload"), 1);
        UnderWay replace;
        QCoro::Task<> running = replaceTracked(engine, {QUrl::fromLocalFile(local)}, replace);
        QTRY_VERIFY_WITH_TIMEOUT(ending->isHolding() || replace.ended, 60'000);
        QVERIFY2(!replace.ended, "the replace ended before the Disconnect");

        bool ended = false;
        auto disconnecting = [&]() -> QCoro::Task<> {
            co_await ending->endSession();
            ended = true;
        };
        QCoro::Task<> stopping = disconnecting();
        ending->release();
        QCoro::waitFor(std::move(running));
        QTRY_VERIFY(ended);
        QVERIFY(replace.failure);
        QCOMPARE(replace.failure->message,
                 QStringLiteral("Replacing “item” in “") + folderPath
                     + QStringLiteral("” stopped before the old “item” was changed: The connection was closed before the "
                                      "replace could end. “item” is unchanged; what the replace left beside it will be put "
                                      "in order the next time the connection is opened."));
        QCOMPARE(ending->calls(QStringLiteral("rename")), 0);
        QCOMPARE(ending->calls(QStringLiteral("deleteItem")), 0);
        // The old item untouched, the new one only under its hidden name.
        RemoteTree during = kind().stored(folderPath);
        const QString staged = hiddenName(folderPath, QLatin1String(StagedReplace::stagingPrefix));
        QVERIFY2(!staged.isEmpty(), "the new item was written under its hidden name");
        for (const QString &key : during.keys()) {
            if (key.startsWith(staged))
                during.remove(key);
        }
        QCOMPARE(during, besideOld());
        QCOMPARE(ReplaceJournal::pending(backend()->connectionId()).size(), 1);

        QVERIFY(QCoro::waitFor(ReplaceRecovery::recover(backend())));
        QCOMPARE(kind().stored(folderPath), besideOld());
        QVERIFY(ReplaceJournal::pending(backend()->connectionId()).isEmpty());
    }

    // A record written before records held versions proves only its hidden
    // names: the old item goes back under a name nobody took, but is never
    // deleted for an item the record cannot prove is the new one; it is kept
    // under a visible name instead, and the user told.
    void aRecordWithoutVersionsActsOnlyOnItsHiddenNames_data()
    {
        QTest::addColumn<QString>("operation");
        QTest::addColumn<int>("call");
        addBesideKinds([](const QByteArray &kind) {
            QTest::newRow((kind + " swapping").constData()) << "rename" << 2;
            QTest::newRow((kind + " removing the old").constData()) << "deleteItem" << 1;
        });
    }
    void aRecordWithoutVersionsActsOnlyOnItsHiddenNames()
    {
        QFETCH(QString, operation);
        QFETCH(int, call);
        ScriptedAlertPresenter alerts;
        const QString folderPath = besideCutAt(operation, call);
        QVERIFY(!folderPath.isEmpty());
        QList<ReplaceJournal::Record> records = ReplaceJournal::pending(backend()->connectionId());
        QCOMPARE(records.size(), 1);
        records.first().oldVersions.clear();
        records.first().newVersions.clear();
        ReplaceJournal::save(records.first());

        QVERIFY(QCoro::waitFor(ReplaceRecovery::recover(backend())));
        QVERIFY(ReplaceJournal::pending(backend()->connectionId()).isEmpty());
        if (operation == QLatin1String("rename")) {
            QCOMPARE(kind().stored(folderPath), besideOld());
            // Put back as it was: all there is to hear is that the replace didn't happen.
            QCOMPARE(alerts.alerts.size(), 1);
            QCOMPARE(alerts.alerts.first().messageText, QStringLiteral("The Interrupted Replace of “item” Didn’t Happen"));
            return;
        }
        QCOMPARE(kind().stored(folderPath),
                 (RemoteTree{{"item/", ""},
                             {"item/shared.txt", "new shared"},
                             {"item/new.txt", "n"},
                             {"item (before replace)/", ""},
                             {"item (before replace)/shared.txt", "old shared"},
                             {"item (before replace)/old.txt", "o"},
                             {"beside.txt", "b"}}));
        QTRY_COMPARE(alerts.alerts.size(), 1);
        QVERIFY2(alerts.alerts.first().informativeText.endsWith(
                     QStringLiteral("\n\nThe old “item” is kept as “item (before replace)” in “") + folderPath
                     + QStringLiteral("”. “item” is left as it was found there.")),
                 qPrintable(alerts.alerts.first().informativeText));
    }

    // ---- Beside: names that fit, records that name only their own, a
    // folder moved while its record waited, an item changed before its swap.

    // Where a settle keeps the old item under a visible name beside what
    // someone else put under its name, that name fits the file system's 255
    // bytes however long the item's is: the stem is shortened by whole
    // characters, the mark and the extension kept, and a name that is not
    // UTF-8 keeps its bytes.
    void aKeptOldItemsNameFitsTheFileSystem_data()
    {
        // The item's name and the name the old one is kept under, as bytes.
        QTest::addColumn<QByteArray>("name");
        QTest::addColumn<QByteArray>("kept");
        // The old item is a file, which a folder replaces.
        QTest::addColumn<bool>("isFile");
        // A name the folder holds already.
        QTest::addColumn<QByteArray>("taken");
        const QByteArray e = "\xC3\xA9";
        const QByteArray mark = " (before replace)";
        for (const QByteArray kind : {"sftp", "gdrive-desktop", "double"}) {
            QTest::newRow((kind + " a long folder name").constData()) << e.repeated(124) << e.repeated(119) + mark << false
                                                                      << QByteArray();
            QTest::newRow((kind + " a long folder name, numbered").constData())
                << e.repeated(124) << e.repeated(118) + " (before replace 2)" << false << e.repeated(119) + mark;
            QTest::newRow((kind + " a long file name").constData())
                << e.repeated(122) + ".txt" << e.repeated(117) + mark + ".txt" << true << QByteArray();
            // The double's folder is reached through text names.
            if (kind != "double")
                QTest::newRow((kind + " a long name not UTF-8").constData())
                    << "\xFF" + e.repeated(123) << "\xFF" + e.repeated(118) + mark << false << QByteArray();
        }
    }
    void aKeptOldItemsNameFitsTheFileSystem()
    {
        QFETCH(QByteArray, name);
        QFETCH(QByteArray, kept);
        QFETCH(bool, isFile);
        QFETCH(QByteArray, taken);
        ScriptedAlertPresenter alerts;
        const QString folderPath = kind().freshFolder();
        const QString target = PathText::child(folderPath, NativePath::decode(name));
        // Made through the backend: the fixtures write names as text.
        const QString scratch = localFolder() + QStringLiteral("/old.txt");
        QVERIFY(TestFiles::write(scratch, "old"));
        if (!isFile)
            QCoro::waitFor(backend()->createFolder(target));
        QCoro::waitFor(backend()->upload(QUrl::fromLocalFile(scratch),
                                         isFile ? target : PathText::child(target, QStringLiteral("old.txt")), {}));
        if (!taken.isEmpty())
            QCoro::waitFor(backend()->createFolder(PathText::child(folderPath, NativePath::decode(taken))));
        const QByteArray local = NativePath::encode(localFolder()) + '/' + name;
        QVERIFY(::mkdir(local.constData(), 0700) == 0);
        QVERIFY(RawFiles::write(local + "/new.txt", "n"));

        // Cut in the swap window, and another window makes a folder of the name.
        const std::optional<TaskFailure> cut = replaceCutAt(folderPath, NativePath::decode(local), QStringLiteral("rename"), 2);
        QVERIFY2(cut && cut->message.contains(QStringLiteral("will be put in order")), cut ? qPrintable(cut->message) : "");
        QCOMPARE(ReplaceJournal::pending(backend()->connectionId()).size(), 1);
        QCoro::waitFor(backend()->createFolder(target));

        QVERIFY(QCoro::waitFor(ReplaceRecovery::recover(backend())));
        QVERIFY(ReplaceJournal::pending(backend()->connectionId()).isEmpty());
        QStringList expected{NativePath::decode(name), NativePath::decode(kept)};
        if (!taken.isEmpty())
            expected.append(NativePath::decode(taken));
        QStringList listed = names(QCoro::waitFor(backend()->listDirectory(folderPath, true)));
        expected.sort();
        listed.sort();
        QCOMPARE(listed, expected);
        const QString keptPath = PathText::child(folderPath, NativePath::decode(kept));
        const QList<RemoteFileItem> keptItems =
            QCoro::waitFor(backend()->listDirectory(isFile ? folderPath : keptPath, true));
        const RemoteFileItem *old = find(keptItems, isFile ? NativePath::decode(kept) : QStringLiteral("old.txt"));
        QVERIFY(old && !old->isDirectory && old->size == 3);
        QTRY_COMPARE(alerts.alerts.size(), 1);
        QVERIFY2(alerts.alerts.first().informativeText.contains(QStringLiteral("is kept as “")
                                                                + NativePath::displayText(NativePath::decode(kept)) + u'”'),
                 qPrintable(alerts.alerts.first().informativeText));
    }

    // A record edited by hand to name the hidden copy another record's cut
    // replace moved the old item to proves nothing, even where a recovery
    // comes to it first: it is reported once, and the other record's settle
    // puts the old item back.
    void anotherRecordsHiddenCopySurvivesAHandEditedRecord_data()
    {
        QTest::addColumn<QString>("kind");
        addBesideKinds([](const QByteArray &kind) { QTest::newRow(kind.constData()) << QString::fromLatin1(kind); });
    }
    void anotherRecordsHiddenCopySurvivesAHandEditedRecord()
    {
        ScriptedAlertPresenter alerts;
        const QString folderPath = besideCutAt(QStringLiteral("rename"), 2);
        QVERIFY(!folderPath.isEmpty());
        const QList<ReplaceJournal::Record> cut = ReplaceJournal::pending(backend()->connectionId());
        QCOMPARE(cut.size(), 1);
        QVERIFY(!cut.first().aside.isEmpty());
        ReplaceJournal::Record edited;
        edited.id = QUuid::createUuid().toString(QUuid::WithoutBraces);
        edited.connectionId = backend()->connectionId();
        edited.server = backend()->serverIdentity();
        edited.target = PathText::child(folderPath, QStringLiteral("other"));
        edited.isDirectory = true;
        edited.staged = cut.first().aside;
        edited.aside = PathText::child(folderPath, QLatin1String(StagedReplace::replacedPrefix) + edited.id);
        ReplaceJournal::save(edited);
        QFile file(ReplaceJournal::recordFile(edited.id));
        QVERIFY(file.open(QIODevice::ReadWrite));
        QVERIFY(file.setFileTime(QDateTime::currentDateTime().addSecs(-3600), QFileDevice::FileModificationTime));
        file.close();

        const bool settled = QCoro::waitFor(ReplaceRecovery::recover(backend()));
        QVERIFY(QFile::remove(file.fileName()));
        QVERIFY(settled);
        QCOMPARE(kind().stored(folderPath), besideOld());
        QVERIFY(ReplaceJournal::pending(backend()->connectionId()).isEmpty());
        // The record that can't be read, and the replace that was put back.
        QTRY_COMPARE(alerts.alerts.size(), 2);
        QStringList titles{alerts.alerts.first().messageText, alerts.alerts.last().messageText};
        titles.sort();
        QCOMPARE(titles, (QStringList{QStringLiteral("A Record of an Interrupted Replace Can’t Be Read"),
                                      QStringLiteral("The Interrupted Replace of “item” Didn’t Happen")}));
    }

    // The folder of a cut replace is renamed on the server while its record
    // waits: the record can't know where it went, so it ends, and the user
    // hears once which hidden names inside it may hold the old and the new
    // item. Nothing inside it changes.
    void aRecordWhoseFolderWasMovedSaysWhatMayBeLeftInIt_data()
    {
        QTest::addColumn<QString>("kind");
        addBesideKinds([](const QByteArray &kind) { QTest::newRow(kind.constData()) << QString::fromLatin1(kind); });
    }
    void aRecordWhoseFolderWasMovedSaysWhatMayBeLeftInIt()
    {
        ScriptedAlertPresenter alerts;
        const QString folderPath = besideCutAt(QStringLiteral("rename"), 2);
        QVERIFY(!folderPath.isEmpty());
        const QList<ReplaceJournal::Record> cut = ReplaceJournal::pending(backend()->connectionId());
        QCOMPARE(cut.size(), 1);
        const RemoteTree left = kind().stored(folderPath);
        const QString moved = folderPath + QStringLiteral(" moved");
        QCoro::waitFor(backend()->rename(folderPath, moved, true));

        QVERIFY(QCoro::waitFor(ReplaceRecovery::recover(backend())));
        QVERIFY(ReplaceJournal::pending(backend()->connectionId()).isEmpty());
        QCOMPARE(kind().stored(moved), left);
        QTRY_COMPARE(alerts.alerts.size(), 1);
        const AlertRequest told = alerts.alerts.first();
        QCOMPARE(told.messageText, QStringLiteral("The Folder of “item” Was Moved or Deleted While Its Replace Waited"));
        QCOMPARE(told.informativeText,
                 QStringLiteral("A replace of “item” in “") + folderPath + QStringLiteral("” was interrupted, and since then “")
                     + folderPath
                     + QStringLiteral("” was moved, renamed or deleted on the server, from another window, connection or "
                                      "program.\n\nIf it was moved or renamed, the replace may have left inside it the old "
                                      "“item” under the hidden name “")
                     + PathText::lastComponent(cut.first().aside) + QStringLiteral("” and the new one under “")
                     + PathText::lastComponent(cut.first().staged)
                     + QStringLiteral("”. Show hidden files there. Where “item” is missing, rename the one you want to "
                                      "keep to “item”; delete what you don’t need."));
        // Once.
        QVERIFY(QCoro::waitFor(ReplaceRecovery::recover(backend())));
        QTest::qWait(100);
        QCOMPARE(alerts.alerts.size(), 1);
    }

    // The old item is changed on the server while the new one is written:
    // the replace succeeds and says so in its own words; the version it found
    // is kept under a visible name, never deleted. Changed before, after the
    // pane listed it (hidden files shown), it is what the upload's own look
    // finds, and is replaced as any item is.
    void aReplacedItemChangedMeanwhileIsKeptAndSaidSo_data()
    {
        QTest::addColumn<bool>("whileWriting");
        addBesideKinds([](const QByteArray &kind) {
            QTest::newRow((kind + " while the new one was written").constData()) << true;
            QTest::newRow((kind + " after the pane listed it").constData()) << false;
        });
    }
    void aReplacedItemChangedMeanwhileIsKeptAndSaidSo()
    {
        QFETCH(bool, whileWriting);
        ScriptedAlertPresenter alerts;
        const QString folderPath = seededFolder(besideOld());
        const QString local = localFolder() + QStringLiteral("/item");
        QVERIFY(LocalTree::write(local, {{"shared.txt", "new shared"}, {"new.txt", "n"}}));
        const QString item = PathText::child(folderPath, QStringLiteral("item"));
        const RemoteTree theirs{{"theirs.txt", "t"}};
        std::optional<TaskFailure> failure;
        if (whileWriting) {
            const std::optional<UnderWay> replace =
                replaceHeldAfterWriting(folderPath, local, [&] { kind().replaceAround(item, theirs); });
            QVERIFY2(replace, "the replace ended before it could be held");
            failure = replace->failure;
        } else {
            RemoteFileService engine(backend(), PanePosition::single);
            engine.setShowHiddenFiles(true);
            QVERIFY(QCoro::waitFor(engine.loadDirectory(folderPath)));
            kind().replaceAround(item, theirs);
            failure = taskFailure(engine.upload({QUrl::fromLocalFile(local)}, true));
        }
        QVERIFY2(!failure, failure ? qPrintable(failure->message) : "");
        if (!whileWriting) {
            // The upload looks at the server itself, whatever the pane listed
            // before: the item replaced is the one the user was asked about.
            QCOMPARE(kind().stored(folderPath),
                     (RemoteTree{{"item/", ""}, {"item/shared.txt", "new shared"}, {"item/new.txt", "n"}, {"beside.txt", "b"}}));
            QVERIFY(ReplaceJournal::pending(backend()->connectionId()).isEmpty());
            QCOMPARE(alerts.alerts.size(), 0);
            return;
        }
        QCOMPARE(kind().stored(folderPath), (RemoteTree{{"item/", ""},
                                                        {"item/shared.txt", "new shared"},
                                                        {"item/new.txt", "n"},
                                                        {"item (before replace)/", ""},
                                                        {"item (before replace)/theirs.txt", "t"},
                                                        {"beside.txt", "b"}}));
        QVERIFY(ReplaceJournal::pending(backend()->connectionId()).isEmpty());
        QCOMPARE(hiddenNamesInAnyTrash(), QStringList());
        QTRY_COMPARE(alerts.alerts.size(), 1);
        QCOMPARE(alerts.alerts.first().messageText, QStringLiteral("“item” Had Changed Before It Was Replaced"));
        QCOMPARE(alerts.alerts.first().informativeText,
                 QStringLiteral("“item” in “") + folderPath
                     + QStringLiteral("” was replaced, but the old “item” had been changed on the server since it was "
                                      "listed here, from another window, connection or program. So that nothing of that "
                                      "change is lost, it was kept.\n\nOf the old “item”, “theirs.txt” was added since "
                                      "the replace began. That is kept as “item (before replace)” in “")
                     + folderPath + QStringLiteral("”."));
    }

    // Another program changes the old folder's tree while its replacement
    // uploads (a file rewritten to the same size within the minute, one
    // added below or at the top): the folder's own version says nothing of
    // that. The new item is placed, the old files that still read as they
    // did when the replace began go, and what changed is kept under a
    // visible name and told.
    void aChangeInsideTheOldFolderIsKeptAndSaidSo_data()
    {
        QTest::addColumn<RemoteTree>("change");
        // Rewritten in place with its modification time put back, as a careful writer can.
        QTest::addColumn<bool>("timePutBack");
        addBesideKinds([](const QByteArray &kind) {
            // On Drive a new version of a file keeps its id.
            QTest::newRow((kind + " a file rewritten").constData()) << RemoteTree{{"item/old.txt", "x"}} << false;
            QTest::newRow((kind + " a file rewritten in a subfolder").constData())
                << RemoteTree{{"item/sub/deep.txt", "OLD deep"}} << false;
            QTest::newRow((kind + " a file added in a subfolder").constData()) << RemoteTree{{"item/sub/added.txt", "a"}} << false;
            QTest::newRow((kind + " a file added at the top").constData()) << RemoteTree{{"item/top.txt", "t"}} << false;
            // The change time, which no writer sets back, is what the server that renames on this computer can tell.
            if (kind == "gdrive-desktop" || kind == "double") {
                QTest::newRow((kind + " a file rewritten at its size, its time put back").constData())
                    << RemoteTree{{"item/old.txt", "x"}} << true;
                QTest::newRow((kind + " a file rewritten at its size in a subfolder, its time put back").constData())
                    << RemoteTree{{"item/sub/deep.txt", "OLD deep"}} << true;
            }
        });
    }
    void aChangeInsideTheOldFolderIsKeptAndSaidSo()
    {
        QFETCH(RemoteTree, change);
        QFETCH(bool, timePutBack);
        ScriptedAlertPresenter alerts;
        const QString folderPath = seededFolder(movedOld());
        const QString local = movedLocal();
        QVERIFY(!local.isEmpty());
        const std::optional<UnderWay> replace = replaceHeldAfterWriting(folderPath, local, [&] {
            if (timePutBack)
                dynamic_cast<LocalSideBackend &>(kind()).rewriteKeepingTimes(folderPath, change);
            else
                kind().seed(folderPath, change);
        });
        QVERIFY2(replace, "the replace ended before it could be held");
        QVERIFY2(!replace->failure, replace->failure ? qPrintable(replace->failure->message) : "");

        RemoteTree expected = movedNew();
        const QString changed = change.firstKey().mid(5);
        expected.insert(QStringLiteral("item (before replace)/"), QByteArray());
        if (changed.contains(u'/'))
            expected.insert(QStringLiteral("item (before replace)/sub/"), QByteArray());
        expected.insert(QStringLiteral("item (before replace)/") + changed, change.first());
        QCOMPARE(kind().stored(folderPath), expected);
        QVERIFY(ReplaceJournal::pending(backend()->connectionId()).isEmpty());
        QCOMPARE(hiddenNamesInAnyTrash(), QStringList());
        QTRY_COMPARE(alerts.alerts.size(), 1);
        QCOMPARE(alerts.alerts.first().messageText, QStringLiteral("“item” Had Changed Before It Was Replaced"));
        const QString how = movedOld().contains(change.firstKey()) ? QStringLiteral(" was changed") : QStringLiteral(" was added");
        QVERIFY2(alerts.alerts.first().informativeText.endsWith(
                     QStringLiteral("\n\nOf the old “item”, “") + changed + u'”' + how
                     + QStringLiteral(" since the replace began. That is kept as “item (before replace)” in “") + folderPath
                     + QStringLiteral("”, and only that: the rest of the old version, unchanged, was deleted.")),
                 qPrintable(alerts.alerts.first().informativeText));
    }

    // What a removal judged is what it deletes, through a network that can
    // go down as much as straight: on Drive by the ids it judged. Of twins
    // in the old folder, another client rewrites one while the new item is
    // written, and trashes the other just before the old files go, after
    // which the folder is listed again and the rewritten twin goes by the
    // plain name. The trashed twin is deleted by its id; the rewritten one
    // is kept and told.
    void aRemovalDeletesTheTwinItJudged_data()
    {
        QTest::addColumn<QString>("kind");
        QTest::newRow("gdrive") << QStringLiteral("gdrive");
    }
    void aRemovalDeletesTheTwinItJudged()
    {
        // Runs before (once) just before the first deletion of judged files.
        class ActingFirst : public CuttingBackend
        {
        public:
            ActingFirst(std::shared_ptr<RemoteBackend> inner, std::function<QCoro::Task<>(QString folder)> before)
                : CuttingBackend(std::move(inner))
                , m_before(std::move(before))
            {
            }
            QCoro::Task<> deleteJudgedFilesOutright(QList<JudgedFile> files) override
            {
                if (m_before && !files.isEmpty()) {
                    const std::function<QCoro::Task<>(QString)> before = std::exchange(m_before, {});
                    QCoro::Task<> acting = before(PathText::parent(files.first().path));
                    co_await std::move(acting);
                }
                QCoro::Task<> deleting = CuttingBackend::deleteJudgedFilesOutright(std::move(files));
                co_await std::move(deleting);
            }

        private:
            std::function<QCoro::Task<>(QString folder)> m_before;
        };
        auto &drive = dynamic_cast<DriveBackend &>(kind());
        ScriptedAlertPresenter alerts;
        const QString folderPath = seededFolder({{"item/", ""}, {"item/twin.txt", "first"}, {"beside.txt", "b"}});
        const QString first = drive.idAt(folderPath + QStringLiteral("/item/twin.txt"));
        const QString second = drive.seedTwin(folderPath + QStringLiteral("/item/twin.txt"), "second");
        const QString local = localFolder() + QStringLiteral("/item");
        QVERIFY(LocalTree::write(local, {{"new.txt", "n"}}));
        const std::shared_ptr<RemoteBackend> real = backend();
        auto acting = std::make_shared<ActingFirst>(real, [&drive, first, real](QString folder) -> QCoro::Task<> {
            drive.trashId(first);
            QCoro::Task<QList<RemoteFileItem>> listing = real->listDirectory(folder, true);
            co_await std::move(listing);
        });
        RemoteFileService engine(acting, PanePosition::single);
        QVERIFY(QCoro::waitFor(engine.loadDirectory(folderPath)));
        acting->holdAt(QStringLiteral("upload"), 1);
        UnderWay replace;
        QCoro::Task<> running = replaceTracked(engine, {QUrl::fromLocalFile(local)}, replace);
        QVERIFY(QTest::qWaitFor([&] { return acting->isHolding() || replace.ended; }, 60'000));
        QVERIFY2(!replace.ended, "the replace ended before it could be held");
        drive.rewriteId(second, "rewritten");
        acting->release();
        QCoro::waitFor(std::move(running));
        QVERIFY2(!replace.failure, replace.failure ? qPrintable(replace.failure->message) : "");

        QCOMPARE(kind().stored(folderPath), (RemoteTree{{"item/", ""},
                                                        {"item/new.txt", "n"},
                                                        {"item (before replace)/", ""},
                                                        {"item (before replace)/twin.txt", "rewritten"},
                                                        {"beside.txt", "b"}}));
        // By the judged id: the other client's Trash holds that twin by now.
        QCOMPARE(drive.deletesOf(first), 1);
        QCOMPARE(drive.deletesOf(second), 0);
        QVERIFY(ReplaceJournal::pending(backend()->connectionId()).isEmpty());
        QTRY_COMPARE(alerts.alerts.size(), 1);
        QCOMPARE(alerts.alerts.first().messageText, QStringLiteral("“item” Had Changed Before It Was Replaced"));
    }

    // A file replaced while another program writes it at the same size:
    // on Drive a new version under the same id, on this computer or an SFTP
    // server with its modification time put back, which its change time
    // tells. The new file is placed, the one written meanwhile kept under a
    // visible name and told, never deleted.
    void aFileRewrittenAtItsSizeDuringItsReplaceIsKept_data()
    {
        QTest::addColumn<bool>("rewritten");
        // GNU's tools the login takes in place of its own, for the case.
        QTest::addColumn<QStringList>("gnuTools");
        for (const QByteArray kind : {"sftp", "sftp-busybox", "sftp-bsd", "gdrive", "gdrive-desktop", "double"}) {
            QTest::newRow((kind + " rewritten").constData()) << true << QStringList();
            QTest::newRow((kind + " untouched").constData()) << false << QStringList();
        }
        // Servers whose find can't print: GNU's "ls" with GNU's stat, and
        // "ls -b" alone beside GNU's stat, whose change times tell.
        const QStringList gnuLs{QStringLiteral("ls"), QStringLiteral("stat")};
        const QStringList gnuStat{QStringLiteral("stat")};
        QTest::newRow("sftp-minutes with gnu's ls, rewritten") << true << gnuLs;
        QTest::newRow("sftp-minutes with gnu's ls, untouched") << false << gnuLs;
        QTest::newRow("sftp-minutes with gnu's stat, rewritten") << true << gnuStat;
        QTest::newRow("sftp-minutes with gnu's stat, untouched") << false << gnuStat;
    }
    void aFileRewrittenAtItsSizeDuringItsReplaceIsKept()
    {
        QFETCH(bool, rewritten);
        QFETCH(QStringList, gnuTools);
        ScriptedAlertPresenter alerts;
        auto ownTools = qScopeGuard([&] {
            if (!gnuTools.isEmpty())
                dynamic_cast<SFTPBackend &>(kind()).useGnuTools(false, gnuTools);
        });
        if (!gnuTools.isEmpty())
            QVERIFY(dynamic_cast<SFTPBackend &>(kind()).useGnuTools(true, gnuTools));
        // A folder replaces the file: a file onto a file is the server's own overwrite.
        const QString folderPath = seededFolder({{"item", "old"}, {"beside.txt", "b"}});
        const QString local = localFolder() + QStringLiteral("/item");
        QVERIFY(LocalTree::write(local, {{"new.txt", "n"}}));
        const RemoteTree theirs{{"item", "OLD"}};
        const std::optional<UnderWay> replace = replaceHeldAfterWriting(folderPath, local, [&] {
            if (!rewritten)
                return;
            if (auto *onThisComputer = dynamic_cast<LocalSideBackend *>(&kind()))
                onThisComputer->rewriteKeepingTimes(folderPath, theirs);
            else
                kind().seed(folderPath, theirs);
        });
        QVERIFY2(replace, "the replace ended before it could be held");
        QVERIFY2(!replace->failure, replace->failure ? qPrintable(replace->failure->message) : "");
        RemoteTree expected{{"item/", ""}, {"item/new.txt", "n"}, {"beside.txt", "b"}};
        if (rewritten)
            expected.insert(QStringLiteral("item (before replace)"), "OLD");
        QCOMPARE(kind().stored(folderPath), expected);
        QVERIFY(ReplaceJournal::pending(backend()->connectionId()).isEmpty());
        QCOMPARE(hiddenNamesInAnyTrash(), QStringList());
        if (!rewritten) {
            // Whatever the replace tells, it has told by the time it ends.
            QCOMPARE(alerts.alerts.size(), 0);
            return;
        }
        QTRY_COMPARE(alerts.alerts.size(), 1);
        QCOMPARE(alerts.alerts.first().messageText, QStringLiteral("“item” Had Changed Before It Was Replaced"));
        QVERIFY2(alerts.alerts.first().informativeText.endsWith(
                     QStringLiteral("The old “item” is kept as “item (before replace)” in “") + folderPath
                     + QStringLiteral("”.")),
                 qPrintable(alerts.alerts.first().informativeText));
    }

    // A Google Doc has no content of its own to download: size 0 before and
    // after any edit, and Drive gives it no checksum. One inside a folder
    // being replaced can't be proven unchanged, edited or not: it is kept
    // and told, and said to have changed only where it was edited.
    void aGoogleDocInsideAReplacedFolderIsKept_data()
    {
        QTest::addColumn<bool>("edited");
        QTest::newRow("gdrive edited") << true;
        QTest::newRow("gdrive untouched") << false;
    }
    void aGoogleDocInsideAReplacedFolderIsKept()
    {
        QFETCH(bool, edited);
        ScriptedAlertPresenter alerts;
        auto &drive = dynamic_cast<DriveBackend &>(kind());
        const QString folderPath = seededFolder({{"item/", ""}, {"item/old.txt", "o"}, {"beside.txt", "b"}});
        const QString item = PathText::child(folderPath, QStringLiteral("item"));
        drive.seedDocument(item, QStringLiteral("notes"));
        const QString local = localFolder() + QStringLiteral("/item");
        QVERIFY(LocalTree::write(local, {{"new.txt", "n"}}));
        const std::optional<UnderWay> replace = replaceHeldAfterWriting(folderPath, local, [&] {
            if (edited)
                drive.editDocument(item, QStringLiteral("notes"));
        });
        QVERIFY2(replace, "the replace ended before it could be held");
        QVERIFY2(!replace->failure, replace->failure ? qPrintable(replace->failure->message) : "");
        const RemoteTree expected{{"item/", ""}, {"item/new.txt", "n"}, {"beside.txt", "b"},
                                  {"item (before replace)/", ""}, {"item (before replace)/notes", ""}};
        QCOMPARE(kind().stored(folderPath), expected);
        QVERIFY(ReplaceJournal::pending(backend()->connectionId()).isEmpty());
        QTRY_COMPARE(alerts.alerts.size(), 1);
        const AlertRequest &alert = alerts.alerts.first();
        QVERIFY2(alert.informativeText.endsWith(
                     (edited ? QStringLiteral("Of the old “item”, “notes.docx” was changed since the replace began.")
                             : QStringLiteral("Of the old “item”, “notes.docx” can’t be told from a changed version: the "
                                              "server keeps no checksum of it, so an edit may list the same."))
                     + QStringLiteral(" That is kept as “item (before replace)” in “") + folderPath
                     + QStringLiteral("”, and only that: the rest of the old version, unchanged, was deleted.")),
                 qPrintable(alert.informativeText));
        QCOMPARE(alert.messageText, edited ? QStringLiteral("“item” Had Changed Before It Was Replaced")
                                           : QStringLiteral("Some Old Files of “item” Were Kept"));
    }

    // Where the server's listing can't tell a rewrite within its unit (times
    // to the minute; to the second, change times too), nothing of the old
    // item reads as unchanged: a file rewritten at its size with its time
    // put back, and one nobody touched, are kept and told, and nobody is
    // said to have changed what nobody changed.
    void whatTheListingCantTellFromARewriteIsKept_data()
    {
        QTest::addColumn<bool>("rewritten");
        QTest::addColumn<QString>("unit");
        for (const auto &[kind, unit] : {std::pair{"sftp-minutes", "minute"}, std::pair{"sftp-seconds", "second"}}) {
            QTest::newRow((QByteArray(kind) + " rewritten").constData()) << true << QString::fromLatin1(unit);
            QTest::newRow((QByteArray(kind) + " untouched").constData()) << false << QString::fromLatin1(unit);
        }
    }
    void whatTheListingCantTellFromARewriteIsKept()
    {
        QFETCH(bool, rewritten);
        QFETCH(QString, unit);
        ScriptedAlertPresenter alerts;
        const QString folderPath = seededFolder({{"item/", ""}, {"item/a.txt", "old"}, {"item/b.txt", "b"}, {"beside.txt", "b"}});
        const QString local = localFolder() + QStringLiteral("/item");
        QVERIFY(LocalTree::write(local, {{"new.txt", "n"}}));
        const std::optional<UnderWay> replace = replaceHeldAfterWriting(folderPath, local, [&] {
            if (rewritten)
                dynamic_cast<LocalSideBackend &>(kind()).rewriteKeepingTimes(folderPath, {{"item/a.txt", "OLD"}});
        });
        QVERIFY2(replace, "the replace ended before it could be held");
        QVERIFY2(!replace->failure, replace->failure ? qPrintable(replace->failure->message) : "");
        const RemoteTree expected{{"item/", ""}, {"item/new.txt", "n"}, {"beside.txt", "b"},
                                  {"item (before replace)/", ""}, {"item (before replace)/a.txt", rewritten ? "OLD" : "old"},
                                  {"item (before replace)/b.txt", "b"}};
        QCOMPARE(kind().stored(folderPath), expected);
        QVERIFY(ReplaceJournal::pending(backend()->connectionId()).isEmpty());
        QTRY_COMPARE(alerts.alerts.size(), 1);
        const AlertRequest &alert = alerts.alerts.first();
        const QString doubt = QStringLiteral(" can’t be told from a changed version: the server lists times only to the ") + unit
            + QStringLiteral(", and a rewrite of the same size within a ") + unit + QStringLiteral(" lists the same.");
        // A change time that moved to another second tells the rewrite.
        QVERIFY2(alert.informativeText.contains(QStringLiteral("“a.txt”, “b.txt”") + doubt)
                     || (rewritten && alert.informativeText.contains(QStringLiteral("“a.txt” was changed since the replace began."))
                         && alert.informativeText.contains(QStringLiteral("“b.txt”") + doubt)),
                 qPrintable(alert.informativeText));
        QVERIFY2(alert.informativeText.endsWith(QStringLiteral(" That is kept as “item (before replace)” in “") + folderPath
                                                + QStringLiteral("”.")),
                 qPrintable(alert.informativeText));
        if (!rewritten)
            QCOMPARE(alert.messageText, QStringLiteral("Some Old Files of “item” Were Kept"));
    }

    // A server whose tools changed between two logins: a replace cut while
    // its "ls" and "stat" were GNU's settles under its own again. Where both
    // listings give a change time to the nanosecond (BSD's stat) the old
    // files read as unchanged and go; where the other gives times to the
    // minute alone, they are kept, told as what the listing can't tell, and
    // nobody is said to have changed anything.
    // A server whose time zone changed between two logins prints every
    // time at another offset: a replace cut there settles at the next login
    // with the old files read as unchanged, as they are, and nobody is said
    // to have changed anything. With find -printf and with GNU's "ls".
    void aSettleAfterTheServersZoneChangedClaimsNoChange_data()
    {
        QTest::addColumn<QStringList>("gnuTools");
        QTest::newRow("sftp-minutes with gnu's find")
            << QStringList{QStringLiteral("ls"), QStringLiteral("stat"), QStringLiteral("find")};
        QTest::newRow("sftp-minutes with gnu's ls") << QStringList{QStringLiteral("ls"), QStringLiteral("stat")};
    }
    void aSettleAfterTheServersZoneChangedClaimsNoChange()
    {
        QFETCH(QStringList, gnuTools);
        ScriptedAlertPresenter alerts;
        auto &sftp = dynamic_cast<SFTPBackend &>(kind());
        auto ownTools = qScopeGuard([&] { sftp.useGnuTools(false, gnuTools); });
        // Hours away from whatever zone this computer is in.
        const QString offset = QDateTime::currentDateTime().offsetFromUtc() >= 0 ? QStringLiteral("WEST+07:30")
                                                                                 : QStringLiteral("EAST-07:30");
        QVERIFY(sftp.useGnuTools(true, gnuTools));
        const QString folderPath = besideCutAt(QStringLiteral("deleteItem"), 1);
        QVERIFY(!folderPath.isEmpty());
        QCOMPARE(ReplaceJournal::pending(backend()->connectionId()).size(), 1);
        QVERIFY(sftp.useGnuTools(true, gnuTools, offset));

        // Logging in again may have started the settle already.
        QCoro::waitFor(ReplaceRecovery::recover(backend()));
        QTRY_VERIFY(ReplaceJournal::pending(backend()->connectionId()).isEmpty());
        const RemoteTree expected{{"item/", ""}, {"item/shared.txt", "new shared"}, {"item/new.txt", "n"}, {"beside.txt", "b"}};
        QCOMPARE(kind().stored(folderPath), expected);
        QCOMPARE(alerts.alerts.size(), 0);
    }

    // The same after a cut between setting the old item aside and putting
    // the new one in place: the old one goes back, and versions are read by
    // what they mean, never by their text. Where its times say the zone
    // (GNU's) or a change time proves them (BSD's stat), the old files read
    // as they were and the new copy goes; where nothing tells a change of
    // zone from a rewrite (times to the minute, change times to the
    // second), the new copy is kept and told as what can't be told, and
    // nobody is said to have changed anything.
    void aSwapCutSettledInAnotherZoneBlamesNobody_data()
    {
        QTest::addColumn<QStringList>("gnuTools");
        QTest::addColumn<QString>("doubt");
        const QString noZone = QStringLiteral("the server lists times without their zone, and a change of its zone moves "
                                              "them as a rewrite would");
        QTest::newRow("sftp-minutes with gnu's find")
            << QStringList{QStringLiteral("ls"), QStringLiteral("stat"), QStringLiteral("find")} << QString();
        QTest::newRow("sftp-minutes with gnu's ls") << QStringList{QStringLiteral("ls"), QStringLiteral("stat")} << QString();
        QTest::newRow("sftp-bsd") << QStringList() << QString();
        QTest::newRow("sftp-minutes") << QStringList() << noZone;
        QTest::newRow("sftp-seconds") << QStringList() << QStringLiteral(
            "the server lists times only to the second, and a rewrite of the same size within a second lists the same");
    }
    void aSwapCutSettledInAnotherZoneBlamesNobody()
    {
        QFETCH(QStringList, gnuTools);
        QFETCH(QString, doubt);
        ScriptedAlertPresenter alerts;
        auto &sftp = dynamic_cast<SFTPBackend &>(kind());
        auto ownTools = qScopeGuard([&] {
            if (gnuTools.isEmpty())
                sftp.useOwnToolsInZone(QString());
            else
                sftp.useGnuTools(false, gnuTools);
        });
        // Hours away from whatever zone this computer is in.
        const QString offset = QDateTime::currentDateTime().offsetFromUtc() >= 0 ? QStringLiteral("WEST+07:30")
                                                                                 : QStringLiteral("EAST-07:30");
        if (!gnuTools.isEmpty())
            QVERIFY(sftp.useGnuTools(true, gnuTools));
        const QString folderPath = besideCutAt(QStringLiteral("rename"), 2);
        QVERIFY(!folderPath.isEmpty());
        QCOMPARE(ReplaceJournal::pending(backend()->connectionId()).size(), 1);
        const QString staged = hiddenName(folderPath, QLatin1String(StagedReplace::stagingPrefix));
        QVERIFY2(!staged.isEmpty(), "the new item was written beside the old one");
        QVERIFY(gnuTools.isEmpty() ? sftp.useOwnToolsInZone(offset) : sftp.useGnuTools(true, gnuTools, offset));

        // Logging in again may have started the settle already.
        QCoro::waitFor(ReplaceRecovery::recover(backend()));
        QTRY_VERIFY(ReplaceJournal::pending(backend()->connectionId()).isEmpty());
        RemoteTree expected = besideOld();
        if (!doubt.isEmpty())
            expected.insert({{staged + u'/', ""}, {staged + QStringLiteral("/shared.txt"), "new shared"}, {staged + QStringLiteral("/new.txt"), "n"}});
        QCOMPARE(kind().stored(folderPath), expected);
        QTRY_COMPARE(alerts.alerts.size(), 1);
        const AlertRequest &alert = alerts.alerts.first();
        QCOMPARE(alert.messageText, QStringLiteral("The Interrupted Replace of “item” Didn’t Happen"));
        QString told = QStringLiteral("The old “item” was put back under its name as it was. Nothing was put in its place: "
                                      "copy the new “item” again to replace it.");
        if (!doubt.isEmpty())
            told += QStringLiteral(" Of the new version it had written under the hidden name “") + staged
                + QStringLiteral("”, “new.txt”, “shared.txt” can’t be told from a changed version: ") + doubt
                + QStringLiteral(". That is left there, under that name.");
        QVERIFY2(alert.informativeText.endsWith(QStringLiteral("\n\n") + told), qPrintable(alert.informativeText));
    }

    void aSettleAfterTheServersToolsChangedClaimsNoChange_data()
    {
        QTest::addColumn<bool>("provable");
        QTest::newRow("sftp-bsd") << true;
        QTest::newRow("sftp-minutes") << false;
    }
    void aSettleAfterTheServersToolsChangedClaimsNoChange()
    {
        QFETCH(bool, provable);
        ScriptedAlertPresenter alerts;
        auto &sftp = dynamic_cast<SFTPBackend &>(kind());
        QVERIFY(sftp.useGnuTools(true));
        auto ownTools = qScopeGuard([&] { sftp.useGnuTools(false); });
        const QString folderPath = besideCutAt(QStringLiteral("deleteItem"), 1);
        QVERIFY(!folderPath.isEmpty());
        QCOMPARE(ReplaceJournal::pending(backend()->connectionId()).size(), 1);
        ownTools.dismiss();
        QVERIFY(sftp.useGnuTools(false));

        // Logging in again may have started the settle already.
        QCoro::waitFor(ReplaceRecovery::recover(backend()));
        QTRY_VERIFY(ReplaceJournal::pending(backend()->connectionId()).isEmpty());
        RemoteTree expected{{"item/", ""}, {"item/shared.txt", "new shared"}, {"item/new.txt", "n"}, {"beside.txt", "b"}};
        if (!provable)
            expected.insert({{"item (before replace)/", ""}, {"item (before replace)/shared.txt", "old shared"},
                             {"item (before replace)/old.txt", "o"}});
        QCOMPARE(kind().stored(folderPath), expected);
        if (provable) {
            QCOMPARE(alerts.alerts.size(), 0);
            return;
        }
        QTRY_COMPARE(alerts.alerts.size(), 1);
        const AlertRequest &alert = alerts.alerts.first();
        QCOMPARE(alert.messageText, QStringLiteral("The Interrupted Replace of “item” Kept Some Old Files"));
        QVERIFY2(alert.informativeText.endsWith(
                     QStringLiteral("Of the old “item”, “old.txt”, “shared.txt” can’t be told from a changed version: the "
                                    "server lists times at another precision than when the replace began. That is kept "
                                    "as “item (before replace)” in “")
                     + folderPath + QStringLiteral("”.")),
                 qPrintable(alert.informativeText));
        QVERIFY2(!alert.informativeText.contains(QStringLiteral(" changed on the")), qPrintable(alert.informativeText));
    }

    // A record an earlier release wrote on Drive notes a file or a folder
    // by its id alone, which Drive keeps across new versions and writes
    // into it: it still settles, and what it can no longer prove unchanged
    // is kept, never deleted.
    void aDriveRecordOfAnEarlierReleaseKeepsWhatItCannotProve_data()
    {
        QTest::addColumn<QString>("operation");
        QTest::addColumn<int>("call");
        QTest::newRow("gdrive swapping") << "rename" << 2;
        QTest::newRow("gdrive removing the old") << "deleteItem" << 1;
    }
    void aDriveRecordOfAnEarlierReleaseKeepsWhatItCannotProve()
    {
        QFETCH(QString, operation);
        QFETCH(int, call);
        ScriptedAlertPresenter alerts;
        const QString folderPath = besideCutAt(operation, call);
        QVERIFY(!folderPath.isEmpty());
        const QList<ReplaceJournal::Record> pending = ReplaceJournal::pending(backend()->connectionId());
        QCOMPARE(pending.size(), 1);
        std::optional<ReplaceJournal::Record> record =
            ReplaceJournal::fromJson(TestFiles::read(ReplaceJournal::recordFile(pending.first().id)));
        QVERIFY(record && !record->oldTree.isEmpty());
        // "file 10 version id X": what follows the id is this release's.
        const QLatin1String idMark(" version id ");
        for (auto *versions : {&record->oldVersions, &record->newVersions, &record->oldTree}) {
            for (auto &[path, version] : *versions) {
                const qsizetype end = version.indexOf(u' ', version.indexOf(idMark) + idMark.size());
                if (version.contains(idMark) && end > 0)
                    version.truncate(end);
            }
        }
        record->stagedTree.clear();
        ReplaceJournal::save(*record);
        // Another client writes into the staged copy, whose id its record
        // notes: a folder's id stands for none of what it holds.
        const QString staged = hiddenName(folderPath, QLatin1String(StagedReplace::stagingPrefix));
        if (operation == QLatin1String("rename")) {
            QVERIFY2(!staged.isEmpty(), "the new item waits under its hidden name");
            kind().seed(folderPath, {{staged + QStringLiteral("/theirs.txt"), "t"}});
        }

        QVERIFY(QCoro::waitFor(ReplaceRecovery::recover(backend())));
        QVERIFY(ReplaceJournal::pending(backend()->connectionId()).isEmpty());
        QCOMPARE(hiddenNamesInAnyTrash(), QStringList());
        if (operation == QLatin1String("rename")) {
            // Putting the old item back deletes nothing: it goes back under
            // its name. The staged copy, which nothing proves, is kept whole.
            RemoteTree expected = besideOld();
            expected.insert({{staged + u'/', ""},
                             {staged + QStringLiteral("/shared.txt"), "new shared"},
                             {staged + QStringLiteral("/new.txt"), "n"},
                             {staged + QStringLiteral("/theirs.txt"), "t"}});
            QCOMPARE(kind().stored(folderPath), expected);
            QTRY_COMPARE(alerts.alerts.size(), 1);
            // The old version stays: nothing says the replace was finished.
            QCOMPARE(alerts.alerts.first().messageText, QStringLiteral("The Interrupted Replace of “item” Didn’t Happen"));
            QVERIFY2(alerts.alerts.first().informativeText.startsWith(
                         QStringLiteral("A replace of “item” in “") + folderPath
                         + QStringLiteral("” was interrupted before its new version was put in place, so it didn’t "
                                          "happen.\n\nThe old “item” was put back under its name as it was.")),
                     qPrintable(alerts.alerts.first().informativeText));
            QVERIFY2(alerts.alerts.first().informativeText.endsWith(
                         QStringLiteral("The new version it had written under the hidden name “") + staged
                         + QStringLiteral("” is left there: an earlier version of the program began the replace and "
                                          "noted too little of it to tell what it wrote from what may have been written "
                                          "into it since. Show hidden files in “")
                         + folderPath + QStringLiteral("” to look at it, and delete it if it isn’t needed.")),
                     qPrintable(alerts.alerts.first().informativeText));
            return;
        }
        QCOMPARE(kind().stored(folderPath), (RemoteTree{{"item/", ""},
                                                        {"item/shared.txt", "new shared"},
                                                        {"item/new.txt", "n"},
                                                        {"item (before replace)/", ""},
                                                        {"item (before replace)/shared.txt", "old shared"},
                                                        {"item (before replace)/old.txt", "o"},
                                                        {"beside.txt", "b"}}));
        QTRY_COMPARE(alerts.alerts.size(), 1);
        QVERIFY2(alerts.alerts.first().informativeText.endsWith(
                     QStringLiteral("Of the old “item”, “old.txt”, “shared.txt” can’t be told from a changed version: an "
                                    "earlier version of the program began the replace and noted too little of them. That "
                                    "is kept as “item (before replace)” in “")
                     + folderPath + QStringLiteral("”.")),
                 qPrintable(alerts.alerts.first().informativeText));
    }

    // Cut while the old folder was being removed, part of it gone already
    // (as a killed removal leaves it): the next settle finishes the removal
    // by the same rule, and blames nobody where nobody changed anything.
    void aRemovalCutPartWayIsFinishedByTheSameRule_data()
    {
        QTest::addColumn<bool>("changedToo");
        addBesideKinds([](const QByteArray &kind) {
            QTest::newRow((kind + " nothing else changed").constData()) << false;
            QTest::newRow((kind + " one of its files changed").constData()) << true;
        });
    }
    void aRemovalCutPartWayIsFinishedByTheSameRule()
    {
        QFETCH(bool, changedToo);
        ScriptedAlertPresenter alerts;
        const QString folderPath = seededFolder(movedOld());
        const QString local = movedLocal();
        QVERIFY(!local.isEmpty());
        replaceCutAt(folderPath, local, QStringLiteral("deleteItem"), 1);
        QCOMPARE(ReplaceJournal::pending(backend()->connectionId()).size(), 1);
        const QString aside = hiddenName(folderPath, QLatin1String(StagedReplace::replacedPrefix));
        QVERIFY2(!aside.isEmpty(), "the old item was moved aside");
        kind().removeAround(PathText::child(folderPath, aside + QStringLiteral("/old.txt")));
        if (changedToo)
            kind().seed(folderPath, {{aside + QStringLiteral("/sub/deep.txt"), "OLD deep"}});

        QVERIFY(QCoro::waitFor(ReplaceRecovery::recover(backend())));
        RemoteTree expected = movedNew();
        if (changedToo)
            expected.insert({{"item (before replace)/", ""}, {"item (before replace)/sub/", ""}, {"item (before replace)/sub/deep.txt", "OLD deep"}});
        QCOMPARE(kind().stored(folderPath), expected);
        QVERIFY(ReplaceJournal::pending(backend()->connectionId()).isEmpty());
        if (!changedToo) {
            QTest::qWait(100);
            QCOMPARE(alerts.alerts.size(), 0);
            return;
        }
        QTRY_COMPARE(alerts.alerts.size(), 1);
        // The change came after the cut here, but could as well have come before it: nothing claims when.
        QCOMPARE(alerts.alerts.first().informativeText,
                 QStringLiteral("A replace of “item” in “") + folderPath
                     + QStringLiteral("” was interrupted. Part of what it was working on was changed on the server from "
                                      "another window, connection or program, and was left as it is.\n\nOf the old “item”, "
                                      "“sub/deep.txt” was changed since the replace began. That is kept as "
                                      "“item (before replace)” in “")
                     + folderPath + QStringLiteral("”, and only that: the rest of the old version, unchanged, was deleted."));
    }

    // A hidden copy a settle says it left alone (someone wrote into it, or
    // its folder was away and came back) is never swept later as a late write.
    void aHiddenCopyASettleKeptIsNeverSwept_data()
    {
        QTest::addColumn<QString>("meanwhile");
        addBesideKinds([](const QByteArray &kind) {
            QTest::newRow((kind + " written into").constData()) << QStringLiteral("written");
            QTest::newRow((kind + " its folder moved away and back").constData()) << QStringLiteral("moved");
        });
    }
    void aHiddenCopyASettleKeptIsNeverSwept()
    {
        QFETCH(QString, meanwhile);
        ScriptedAlertPresenter alerts;
        const auto resetWindow = qScopeGuard([] { StagedLeftovers::setLateWindowForTests(std::nullopt); });
        StagedLeftovers::setLateWindowForTests(std::chrono::hours(1));
        const QString folderPath = besideCutAt(QStringLiteral("rename"), 2);
        QVERIFY(!folderPath.isEmpty());
        const QString staged = hiddenName(folderPath, QLatin1String(StagedReplace::stagingPrefix));
        QVERIFY2(!staged.isEmpty(), "the new item waits under its hidden name");
        RemoteTree expected = besideOld();
        expected.insert(staged + u'/', QByteArray());
        if (meanwhile == QLatin1String("written")) {
            // Of the staged copy only what someone else wrote stays: what the replace wrote goes.
            kind().seed(folderPath, {{staged + QStringLiteral("/theirs.txt"), "t"}});
            expected.insert(staged + QStringLiteral("/theirs.txt"), "t");
            QVERIFY(QCoro::waitFor(ReplaceRecovery::recover(backend())));
        } else {
            expected.insert(staged + QStringLiteral("/shared.txt"), "new shared");
            expected.insert(staged + QStringLiteral("/new.txt"), "n");
            const QString away = folderPath + QStringLiteral(" away");
            QCoro::waitFor(backend()->rename(folderPath, away, true));
            QVERIFY(QCoro::waitFor(ReplaceRecovery::recover(backend())));
            QCoro::waitFor(backend()->rename(away, folderPath, true));
            expected.remove(QStringLiteral("item/"));
            expected.remove(QStringLiteral("item/shared.txt"));
            expected.remove(QStringLiteral("item/old.txt"));
            const QString aside = hiddenName(folderPath, QLatin1String(StagedReplace::replacedPrefix));
            QVERIFY(!aside.isEmpty());
            for (const auto &[at, content] : {std::pair{QStringLiteral("/"), QByteArray()},
                                              std::pair{QStringLiteral("/shared.txt"), QByteArray("old shared")},
                                              std::pair{QStringLiteral("/old.txt"), QByteArray("o")}})
                expected.insert(aside + at, content);
        }
        QVERIFY(ReplaceJournal::pending(backend()->connectionId()).isEmpty());
        QTRY_COMPARE(alerts.alerts.size(), 1);
        QVERIFY2(alerts.alerts.first().informativeText.contains(u'“' + staged + u'”'), qPrintable(alerts.alerts.first().informativeText));
        QCOMPARE(kind().stored(folderPath), expected);
        if (meanwhile == QLatin1String("written")) {
            // The old item went back untouched: only the hidden copy was changed, and that is what is said.
            QCOMPARE(alerts.alerts.first().messageText, QStringLiteral("The Interrupted Replace of “item” Met Changes Made Elsewhere"));
            QVERIFY2(alerts.alerts.first().informativeText.endsWith(
                         QStringLiteral("was interrupted. Part of what it was working on was changed on the server from "
                                        "another window, connection or program, and was left as it is.\n\nThe old “item” "
                                        "was put back under its name as it was. Nothing was put in its place: copy the new "
                                        "“item” again to replace it. Of the new version it had written under the hidden name “")
                         + staged
                         + QStringLiteral("”, “theirs.txt” was added from elsewhere. That is left there, under that name, "
                                          "and only that: the rest was deleted.")),
                     qPrintable(alerts.alerts.first().informativeText));
        }

        // The sweep looks again once the window is over: the kept copy stays.
        StagedLeftovers::setLateWindowForTests(std::chrono::milliseconds(0));
        QVERIFY(QCoro::waitFor(ReplaceRecovery::recover(backend())));
        QCOMPARE(kind().stored(folderPath), expected);
    }

    // The old item was deleted from elsewhere while its replacement
    // uploaded: the new one goes where the user asked for it, and nothing
    // says the replace was interrupted.
    void anOldItemDeletedMeanwhileIsReplacedAllTheSame_data()
    {
        QTest::addColumn<QString>("kind");
        addBesideKinds([](const QByteArray &kind) { QTest::newRow(kind.constData()) << QString::fromLatin1(kind); });
        // In place: nothing of the old item is left to overwrite, and the copies go in all the same.
        QTest::newRow("s3") << QStringLiteral("s3");
    }
    void anOldItemDeletedMeanwhileIsReplacedAllTheSame()
    {
        ScriptedAlertPresenter alerts;
        const QString folderPath = seededFolder(movedOld());
        const QString local = movedLocal();
        QVERIFY(!local.isEmpty());
        const std::optional<UnderWay> replace = replaceHeldAfterWriting(
            folderPath, local, [&] { kind().removeAround(PathText::child(folderPath, QStringLiteral("item"))); });
        QVERIFY2(replace, "the replace ended before it could be held");
        QVERIFY2(!replace->failure, replace->failure ? qPrintable(replace->failure->message) : "");
        QCOMPARE(kind().stored(folderPath), movedNew());
        QVERIFY(ReplaceJournal::pending(backend()->connectionId()).isEmpty());
        QTest::qWait(100);
        QCOMPARE(alerts.alerts.size(), 0);
    }

    // ---- In place on S3: the world moved behind the record. A settle
    // changes only what it proves its own, loses nothing and says what is where.

private:
    S3Backend &s3() { return dynamic_cast<S3Backend &>(kind()); }
    // A network that goes down at a copy on the server or a delete, and
    // atCut run the moment it does, while the replace it cuts still holds
    // its record: whatever atCut sets up is in place before any settle can take it.
    class CutAtAStep : public CuttingBackend
    {
    public:
        CutAtAStep(std::shared_ptr<RemoteBackend> inner, std::function<void()> atCut)
            : CuttingBackend(std::move(inner))
            , m_atCut(std::move(atCut))
        {
        }
        QCoro::Task<> copyOnServer(QList<std::pair<QString, QString>> files) override
        {
            const bool wasDown = isDown();
            QCoro::Task<> step = CuttingBackend::copyOnServer(files);
            co_await watched(wasDown, std::move(step));
        }
        QCoro::Task<> deleteOutright(QString path, bool isDirectory) override
        {
            const bool wasDown = isDown();
            QCoro::Task<> step = CuttingBackend::deleteOutright(path, isDirectory);
            co_await watched(wasDown, std::move(step));
        }
        QCoro::Task<> deleteJudgedFilesOutright(QList<JudgedFile> files) override
        {
            const bool wasDown = isDown();
            QCoro::Task<> step = CuttingBackend::deleteJudgedFilesOutright(std::move(files));
            co_await watched(wasDown, std::move(step));
        }

    private:
        QCoro::Task<> watched(bool wasDown, QCoro::Task<> step)
        {
            std::exception_ptr failure;
            try {
                co_await std::move(step);
            } catch (...) {
                failure = std::current_exception();
            }
            if (!failure)
                co_return;
            if (!wasDown && isDown())
                m_atCut();
            std::rethrow_exception(failure);
        }
        std::function<void()> m_atCut;
    };
    // Settles every record of the connection; a retry an earlier case set may be settling one meanwhile.
    void settleEverything()
    {
        QTRY_VERIFY_WITH_TIMEOUT(QCoro::waitFor(ReplaceRecovery::recover(backend()))
                                     && ReplaceJournal::pending(backend()->connectionId()).isEmpty(),
                                 30'000);
    }
    // What a relay marker for the listing of one folder (a path) looks like on the wire.
    static QByteArray listingOf(const QString &path)
    {
        return "prefix=" + (PathText::withoutTrailingSlashes(path).mid(1) + u'/').toUtf8().replace("/", "%2F") + " HTTP/1.1";
    }
    static const RemoteTree &movedOld()
    {
        static const RemoteTree tree{{"item/", ""},           {"item/shared.txt", "old shared"}, {"item/old.txt", "o"},
                                     {"item/sub/", ""},       {"item/sub/deep.txt", "old deep"}, {"beside.txt", "b"}};
        return tree;
    }
    static const RemoteTree &movedNew()
    {
        static const RemoteTree tree{{"item/", ""},     {"item/shared.txt", "new shared"}, {"item/new.txt", "n"},
                                     {"item/sub/", ""}, {"item/sub/deep.txt", "new deep"}, {"beside.txt", "b"}};
        return tree;
    }
    QString movedLocal()
    {
        const QString local = localFolder() + QStringLiteral("/item");
        if (!LocalTree::write(local, {{"shared.txt", "new shared"}, {"new.txt", "n"}, {"sub/", ""}, {"sub/deep.txt", "new deep"}}))
            return QString();
        return local;
    }

private Q_SLOTS:
    // Cut after the new item was staged whole, or part-way through its
    // placing; then someone changed the item or its hidden copy; then the
    // record's retry. What someone else wrote stays as it is found, the
    // staged copy goes, nothing outside the item is touched, and the user
    // hears once.
    void aSettleLeavesAnItemChangedBehindItsRecordAlone_data()
    {
        QTest::addColumn<QString>("moved");
        QTest::addColumn<QString>("told");
        QTest::newRow("s3 another connection replaced it")
            << "replaced"
            << "Changed there since: “new-only.txt”, “new-sub/y.txt”, “shared.txt”, “sub/deep.txt”. Copy “item” again to replace it.";
        QTest::newRow("s3 another client wrote one of its files")
            << "wrote"
            << "“shared.txt” was written there from another window, connection or program while “item” was being "
               "replaced, and was left as it is: its new version isn’t in place. The rest of the new version is.";
        QTest::newRow("s3 its hidden copy was deleted part-way")
            << "hidden"
            << "The hidden copy the new version was being put in place from lost “shared.txt”, so “item” was left as "
               "it was. Of the new version, “new.txt”, “sub/deep.txt” had been put in place. Copy “item” again to replace it.";
    }
    void aSettleLeavesAnItemChangedBehindItsRecordAlone()
    {
        QFETCH(QString, moved);
        QFETCH(QString, told);
        ScriptedAlertPresenter alerts;
        const QString folderPath = seededFolder(movedOld());
        const QString local = movedLocal();
        QVERIFY(!local.isEmpty());
        RemoteTree expected = movedOld();
        if (moved == u"hidden") {
            // The copy of one file into place is cut, the others land.
            s3().proxy().cutMarker = (folderPath.mid(1) + QStringLiteral("/item/shared.txt")).toUtf8();
            RemoteFileService engine(backend(), PanePosition::single);
            QVERIFY(QCoro::waitFor(engine.loadDirectory(folderPath)));
            QVERIFY(taskFailure(engine.upload({QUrl::fromLocalFile(local)}, true)));
            const QList<ReplaceJournal::Record> records = ReplaceJournal::pending(backend()->connectionId());
            QCOMPARE(records.size(), 1);
            QCOMPARE(records.first().step, ReplaceJournal::Step::placing);
            s3().removeAround(records.first().staged, true);
            s3().proxy().cutMarker.clear();
            expected.insert(QStringLiteral("item/new.txt"), "n");
            expected.insert(QStringLiteral("item/sub/deep.txt"), "new deep");
        } else {
            const std::optional<TaskFailure> cut = replaceCutAt(folderPath, local, QStringLiteral("copyOnServer"), 1);
            QVERIFY2(cut && cut->message.contains(QStringLiteral("will be put in order")), cut ? qPrintable(cut->message) : "");
            QCOMPARE(ReplaceJournal::pending(backend()->connectionId()).size(), 1);
            if (moved == u"wrote") {
                // Theirs stays; the rest of the new version goes in, and the old file nobody touched goes.
                kind().seed(folderPath, {{"item/shared.txt", "other shared"}});
                expected = movedNew();
                expected.insert(QStringLiteral("item/shared.txt"), "other shared");
            } else {
                // The user's second connection to the bucket replaces the same folder whole.
                const QString walk = localFolder() + QStringLiteral("/item");
                QVERIFY(LocalTree::write(walk, {{"shared.txt", "walk shared"}, {"new-only.txt", "w"}, {"new-sub/", ""}, {"new-sub/y.txt", "y"}}));
                RemoteFileService second(s3().secondConnection(), PanePosition::single);
                QVERIFY(QCoro::waitFor(second.loadDirectory(folderPath)));
                QCOMPARE(QCoro::waitFor(second.upload({QUrl::fromLocalFile(walk)}, true)), 1);
                expected = RemoteTree{{"item/", ""},         {"item/shared.txt", "walk shared"}, {"item/new-only.txt", "w"},
                                      {"item/new-sub/", ""}, {"item/new-sub/y.txt", "y"},        {"beside.txt", "b"}};
            }
        }
        // Whoever settles the record first (a retry, or the second connection
        // where records are found across connections), the item stays as found.
        const bool waiting = !ReplaceJournal::pending(backend()->connectionId()).isEmpty();
        settleEverything();
        QCOMPARE(kind().stored(folderPath), expected);
        if (waiting || moved != u"replaced") {
            QTRY_COMPARE(alerts.alerts.size(), 1);
            QVERIFY2(alerts.alerts.first().informativeText.endsWith(told), qPrintable(alerts.alerts.first().informativeText));
            QCOMPARE(alerts.alerts.first().messageText, QStringLiteral("The Interrupted Replace of “item” Met Changes Made Elsewhere"));
        }
    }

    // Another client writes one file of the item while a replace of it runs
    // (the new version written under its hidden name, not yet placed): that
    // file stays as they wrote it, the rest of the new version goes in, the
    // replace fails with the one text of what is where, and nothing of the
    // replace is left.
    void aReplaceFailsWhereTheItemChangedWhileItRan_data()
    {
        QTest::addColumn<QString>("kind");
        QTest::newRow("s3") << QStringLiteral("s3");
    }
    void aReplaceFailsWhereTheItemChangedWhileItRan()
    {
        ScriptedAlertPresenter alerts;
        const QString folderPath = seededFolder(movedOld());
        const QString local = movedLocal();
        QVERIFY(!local.isEmpty());
        const std::optional<UnderWay> replace = replaceHeldAfterWriting(folderPath, local, [&] {
            kind().seed(folderPath, {{"item/shared.txt", "other shared"}});
        });
        QVERIFY2(replace, "the replace ended before it could be held");
        QVERIFY(replace->failure);
        QCOMPARE(replace->failure->message,
                 QStringLiteral("“item” in “") + folderPath
                     + QStringLiteral("” wasn’t replaced whole. “shared.txt” was written there from another window, "
                                      "connection or program while “item” was being replaced, and was left as it is: "
                                      "its new version isn’t in place. The rest of the new version is."));
        RemoteTree expected = movedNew();
        expected.insert(QStringLiteral("item/shared.txt"), "other shared");
        QCOMPARE(kind().stored(folderPath), expected);
        QVERIFY(ReplaceJournal::pending(backend()->connectionId()).isEmpty());
        // The failure is the user's one text: no alert of an interrupted replace besides it.
        QTest::qWait(100);
        QCOMPARE(alerts.alerts.size(), 0);
    }

    // A request body the network delivers after its writer gave up and the
    // record was settled lands only under the hidden staging name: the item
    // stays exactly the old one.
    void aBodyArrivingAfterTheSettleLandsOnlyUnderAHiddenName_data()
    {
        QTest::addColumn<QString>("kind");
        QTest::newRow("s3") << QStringLiteral("s3");
    }
    void aBodyArrivingAfterTheSettleLandsOnlyUnderAHiddenName()
    {
        const auto resetWindow = qScopeGuard([] { StagedLeftovers::setLateWindowForTests(std::nullopt); });
        // Nothing is looked at again before the late bodies are delivered.
        StagedLeftovers::setLateWindowForTests(std::chrono::hours(1));
        const QString folderPath = seededFolder(movedOld());
        const QString local = movedLocal();
        QVERIFY(!local.isEmpty());
        FaultProxy &relay = s3().proxy();
        relay.lateMarker = "shared.txt";
        relay.cutLateSenders = true;
        const int keptBefore = relay.lateKept();
        RemoteFileService engine(backend(), PanePosition::single);
        QVERIFY(QCoro::waitFor(engine.loadDirectory(folderPath)));
        const std::optional<TaskFailure> failure = taskFailure(engine.upload({QUrl::fromLocalFile(local)}, true));
        relay.lateMarker.clear();
        relay.cutLateSenders = false;
        QVERIFY(failure);
        // The network layer may send a request cut on a reused connection once more: each copy comes late.
        const int late = relay.lateKept() - keptBefore;
        QVERIFY(late > 0);
        QTRY_VERIFY(ReplaceJournal::pending(backend()->connectionId()).isEmpty());
        QCOMPARE(kind().stored(folderPath), movedOld());

        const int answered = relay.lateAnswered;
        relay.deliverLate();
        QTRY_COMPARE(relay.lateAnswered, answered + late);
        RemoteTree arrived = kind().stored(folderPath);
        for (auto it = movedOld().cbegin(); it != movedOld().cend(); ++it)
            QCOMPARE(arrived.take(it.key()), it.value());
        QVERIFY(!arrived.isEmpty());
        for (auto it = arrived.cbegin(); it != arrived.cend(); ++it)
            QVERIFY2(it.key().startsWith(QLatin1String(StagedReplace::stagingPrefix)), qPrintable(it.key()));

        // Owned by no record, it goes at the next settle of the server.
        StagedLeftovers::setLateWindowForTests(std::chrono::milliseconds(0));
        QVERIFY(QCoro::waitFor(ReplaceRecovery::recover(backend())));
        QCOMPARE(kind().stored(folderPath), movedOld());
    }

    // One read of a settle that fails (a busy or refusing server) stops it:
    // nothing changes, the record stays, and the next try finishes it.
    void aSettleStopsAtAnyReadThatFails_data()
    {
        QTest::addColumn<QString>("read");
        QTest::addColumn<int>("status");
        // A whole item is read in one listing, its folders with it.
        QTest::newRow("s3 the item, busy") << "item" << 503;
        QTest::newRow("s3 the staged copy, busy") << "staged" << 503;
        QTest::newRow("s3 the staged copy, failing") << "staged" << 500;
        QTest::newRow("s3 the item, refused") << "item" << 403;
        // S3 lists an empty prefix as an empty page: a 404 is a failed read, never "nothing there".
        QTest::newRow("s3 the item, answered 404") << "item" << 404;
        QTest::newRow("s3 the staged copy, answered 404") << "staged" << 404;
        QTest::newRow("s3 every listing, no such bucket") << "bucket" << 404;
    }
    void aSettleStopsAtAnyReadThatFails()
    {
        QFETCH(QString, read);
        QFETCH(int, status);
        const QString folderPath = seededFolder(movedOld());
        const QString local = movedLocal();
        QVERIFY(!local.isEmpty());
        FaultProxy &relay = s3().proxy();
        relay.failStatus = status;
        // A case that stops early leaves no read failing for the next.
        const auto disarm = qScopeGuard([&relay] {
            relay.failMarker.clear();
            relay.failStatus = 503;
        });
        // Armed at the cut: every settle from then on, a retry's as much as
        // this case's own, meets the failing read before it could change anything.
        std::optional<ReplaceJournal::Record> record;
        int failuresBefore = 0;
        const auto arm = [&] {
            const QList<ReplaceJournal::Record> records = ReplaceJournal::pending(backend()->connectionId());
            if (records.size() != 1)
                return;
            record = records.first();
            const QString root = read.startsWith(QLatin1String("staged")) ? record->staged : record->target;
            relay.failMarker = read == u"bucket" ? QByteArray("list-type=2") : listingOf(root);
            failuresBefore = relay.failures;
        };
        const std::optional<TaskFailure> cut = replaceCutAt(folderPath, local, QStringLiteral("copyOnServer"), 1,
                                                            std::make_shared<CutAtAStep>(backend(), arm));
        QVERIFY2(cut && cut->message.contains(QStringLiteral("will be put in order")), cut ? qPrintable(cut->message) : "");
        QVERIFY2(record, "the cut found one record");
        // Until a settle meets the failing read: one of this process's retries
        // may be running, and makes a recovery started meanwhile return at once.
        QTRY_VERIFY_WITH_TIMEOUT(relay.failures > failuresBefore
                                     || (QCoro::waitFor(ReplaceRecovery::recover(backend())), relay.failures > failuresBefore),
                                 60000);
        // The staged copy is whole, and nothing else changed.
        RemoteTree stopped = movedOld();
        const QString hidden = PathText::lastComponent(record->staged);
        for (auto it = movedNew().cbegin(); it != movedNew().cend(); ++it) {
            if (it.key().startsWith(QLatin1String("item/")))
                stopped.insert(hidden + it.key().mid(4), it.value());
        }
        QCOMPARE(kind().stored(folderPath), stopped);
        QCOMPARE(ReplaceJournal::pending(backend()->connectionId()).size(), 1);
        relay.failMarker.clear();

        settleEverything();
        QCOMPARE(kind().stored(folderPath), movedNew());
    }

    // A record of an earlier version (copies made aside, the new files
    // written in place, no versions noted) proves nothing of the item: the
    // item is left as it is, and a copy goes only where the file it stands
    // for reads back as it; the others are kept under a visible name. A
    // failed listing of the copies keeps everything for the next try.
    void anEarlierVersionsRecordLosesNoCopy_data()
    {
        QTest::addColumn<QString>("step");
        QTest::addColumn<bool>("failsOnce");
        QTest::addColumn<QString>("told");
        const QString kept = QStringLiteral("This replace was recorded by an earlier version of the program, which didn’t "
                                            "note how to recognise each file, so “item” was left as it is: it may hold "
                                            "files of both the old and the new version. The old files it had overwritten "
                                            "are kept in “item (old files of an interrupted replace)” beside it.");
        QTest::newRow("s3 copying aside") << "copyingAside" << false << QString();
        QTest::newRow("s3 writing") << "writing" << false << kept;
        QTest::newRow("s3 restored") << "restored" << false << kept;
        QTest::newRow("s3 writing, the copies' listing failing") << "writing" << true << kept;
    }
    void anEarlierVersionsRecordLosesNoCopy()
    {
        QFETCH(QString, step);
        QFETCH(bool, failsOnce);
        QFETCH(QString, told);
        ScriptedAlertPresenter alerts;
        const QString id = QUuid::createUuid().toString(QUuid::WithoutBraces);
        const QString hidden = QLatin1String(StagedReplace::replacedPrefix) + id;
        // Before its copies were made the item was the old one; afterwards the
        // new one's files were written over it.
        const bool untouched = step == u"copyingAside";
        const RemoteTree item{{"item/", ""},
                              {"item/shared.txt", untouched ? "old shared" : "new shared"},
                              {"item/old.txt", "o"},
                              {"beside.txt", "b"}};
        RemoteTree seeded = item;
        seeded.insert(hidden + QStringLiteral("/"), "");
        seeded.insert(hidden + QStringLiteral("/shared.txt"), "old shared");
        const QString folderPath = seededFolder(seeded);
        const QByteArray json = QStringLiteral(R"({"id":"%1","connection":"%2","server":"%3","method":"inPlace","step":"%4",)"
                                               R"("target":"%5/item","isDirectory":true,"staged":"","aside":"",)"
                                               R"("keptFolder":"%5/%6","kept":[["%5/item/shared.txt","%5/%6/shared.txt"]],)"
                                               R"("addedFiles":[],"addedFolders":[],"oldFiles":["%5/item/old.txt"],"oldFolders":[]})")
                                    .arg(id, backend()->connectionId(), backend()->serverIdentity(), step, folderPath, hidden)
                                    .toUtf8();
        const std::optional<ReplaceJournal::Record> record = ReplaceJournal::fromJson(json);
        QVERIFY(record);
        ReplaceJournal::save(*record);

        if (failsOnce) {
            FaultProxy &relay = s3().proxy();
            relay.failMarker = listingOf(PathText::child(folderPath, hidden));
            const bool settled = QCoro::waitFor(ReplaceRecovery::recover(backend()));
            relay.failMarker.clear();
            QVERIFY(!settled);
            QCOMPARE(kind().stored(folderPath), seeded);
            QCOMPARE(ReplaceJournal::pending(backend()->connectionId()).size(), 1);
            QTRY_COMPARE(alerts.alerts.size(), 1);
            alerts.alerts.clear();
        }
        settleEverything();
        RemoteTree expected = item;
        if (!untouched) {
            expected.insert(QStringLiteral("item (old files of an interrupted replace)/"), "");
            expected.insert(QStringLiteral("item (old files of an interrupted replace)/shared.txt"), "old shared");
        }
        QCOMPARE(kind().stored(folderPath), expected);
        if (told.isEmpty()) {
            QTest::qWait(100);
            QCOMPARE(alerts.alerts.size(), 0);
        } else {
            QTRY_COMPARE(alerts.alerts.size(), 1);
            QVERIFY2(alerts.alerts.first().informativeText.endsWith(told), qPrintable(alerts.alerts.first().informativeText));
        }
    }
    // ---- In place on S3: only what the server confirmed counts. A copy is
    // made once its answer reads whole as a copy's result and its object
    // reads back as the new version; a server that refuses copies ends the
    // replace in plain words; old files go only while they read as old.

private:
    // The request that copies the item's shared.txt into place, as the relay
    // sees it: a PUT, not the read of that key just before it.
    static QByteArray copyIntoPlace(const QString &folderPath)
    {
        return (QStringLiteral("PUT /contract") + folderPath + QStringLiteral("/item/shared.txt HTTP/1.1")).toUtf8();
    }
    static QByteArray answer200(const QByteArray &headers, const QByteArray &body)
    {
        return "HTTP/1.1 200 OK\r\nContent-Type: application/xml\r\n" + headers + "\r\n" + body;
    }

private Q_SLOTS:
    void aCopyCountsOnlyWhatTheServerConfirmed_data()
    {
        QTest::addColumn<QByteArray>("answer");
        // Only a cut connection promises the connection's return; an answer
        // that lies says what stands in the way instead.
        QTest::addColumn<QString>("until");
        const QString back = QStringLiteral("as soon as the connection is back.");
        const QString cleared
            = QStringLiteral("once that no longer stands in the way; the program tries again each time it connects.");
        const QByteArray declaration = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n";
        const QByteArray result = declaration
            + "<CopyObjectResult><LastModified>2026-12-14T00:00:00.000Z</LastModified>"
              "<ETag>&quot;0123456789abcdef0123456789abcdef&quot;</ETag></CopyObjectResult>";
        const QByteArray begun = declaration + "<CopyObjectResult><LastModified>2026-";
        QTest::newRow("s3 200 cut mid-body")
            << answer200("Content-Length: " + QByteArray::number(result.size()) + "\r\n", begun) << back;
        QTest::newRow("s3 200 chunked, cut mid-body")
            << answer200("Transfer-Encoding: chunked\r\n", QByteArray::number(begun.size(), 16) + "\r\n" + begun + "\r\n")
            << back;
        // Without a length the close is the answer's end as far as Qt tells.
        QTest::newRow("s3 200 ended by its close, cut mid-body") << answer200("Connection: close\r\n", begun) << back;
        QTest::newRow("s3 200 ended by its close after blanks only")
            << answer200("Connection: close\r\n", "\n \n \n") << back;
        const QByteArray failed = "\n \n \n" + declaration
            + "<Error><Code>InternalError</Code><Message>We encountered an internal error.</Message></Error>";
        QTest::newRow("s3 200 whose error follows leading blanks")
            << answer200("Content-Length: " + QByteArray::number(failed.size()) + "\r\n", failed) << cleared;
        QTest::newRow("s3 200 with a whole result, the copy never made")
            << answer200("Content-Length: " + QByteArray::number(result.size()) + "\r\n", result) << cleared;
    }
    void aCopyCountsOnlyWhatTheServerConfirmed()
    {
        QFETCH(QByteArray, answer);
        QFETCH(QString, until);
        const QString folderPath = seededFolder(movedOld());
        const QString local = movedLocal();
        QVERIFY(!local.isEmpty());
        FaultProxy &relay = s3().proxy();
        relay.forgeMarker = copyIntoPlace(folderPath);
        relay.forgedAnswer = answer;
        const int forgedBefore = relay.forged;
        RemoteFileService engine(backend(), PanePosition::single);
        QVERIFY(QCoro::waitFor(engine.loadDirectory(folderPath)));
        const std::optional<TaskFailure> failure = taskFailure(engine.upload({QUrl::fromLocalFile(local)}, true));
        relay.forgeMarker.clear();
        QVERIFY(relay.forged > forgedBefore);
        QVERIFY2(failure, "a copy the server never confirmed counted as made");
        QVERIFY2(failure->message.endsWith(QStringLiteral("“item” will be put in order ") + until), qPrintable(failure->message));
        const QList<ReplaceJournal::Record> records = ReplaceJournal::pending(backend()->connectionId());
        QCOMPARE(records.size(), 1);
        QCOMPARE(records.first().step, ReplaceJournal::Step::placing);
        QVERIFY2(!hiddenName(folderPath, QLatin1String(StagedReplace::stagingPrefix)).isEmpty(),
                 "the staged copy stays until its copy is placed");

        settleEverything();
        QCOMPARE(kind().stored(folderPath), movedNew());
    }

    // Another client writes into the old item while the copies run (a
    // file only the old version has, an empty folder the old tree hadn't):
    // what they wrote stays, and the user hears of it; the rest is replaced.
    void anOldFileWrittenWhileTheCopiesRanIsKept_data()
    {
        QTest::addColumn<RemoteTree>("change");
        QTest::addColumn<QString>("told");
        QTest::newRow("s3 a file only the old version has, rewritten")
            << RemoteTree{{"item/old.txt", "their old"}}
            << QStringLiteral("Of the files only the old version had, “old.txt” changed on the server while the new "
                              "version was being put in place, from another window, connection or program, and was "
                              "kept there. Delete it if it isn’t needed.");
        QTest::newRow("s3 an empty folder made inside it")
            << RemoteTree{{"item/theirs/", ""}}
            << QStringLiteral("“theirs/” was added to “item” on the server while it was being replaced, from another "
                              "window, connection or program, and was kept there.");
    }
    void anOldFileWrittenWhileTheCopiesRanIsKept()
    {
        QFETCH(RemoteTree, change);
        QFETCH(QString, told);
        ScriptedAlertPresenter alerts;
        const QString folderPath = seededFolder(movedOld());
        const QString local = movedLocal();
        QVERIFY(!local.isEmpty());
        const std::optional<UnderWay> replace = replaceHeldAfterWriting(
            folderPath, local, [&] { kind().seed(folderPath, change); }, QStringLiteral("copyOnServer"));
        QVERIFY2(replace, "the replace ended before it could be held");
        QVERIFY2(!replace->failure, replace->failure ? qPrintable(replace->failure->message) : "");
        RemoteTree expected = movedNew();
        expected.insert(change);
        QCOMPARE(kind().stored(folderPath), expected);
        QVERIFY(ReplaceJournal::pending(backend()->connectionId()).isEmpty());
        QTRY_COMPARE(alerts.alerts.size(), 1);
        QCOMPARE(alerts.alerts.first().messageText, QStringLiteral("Some Old Files of “item” Were Kept"));
        QCOMPARE(alerts.alerts.first().informativeText,
                 QStringLiteral("“item” in “") + folderPath + QStringLiteral("” was replaced by its new version. ") + told);
    }

    // Another client writes a file into a folder only the old version has,
    // once the replace emptied it of the old files: the folder's removal
    // takes its marker only, and the file stays with its folder.
    void aFileWrittenIntoAnEmptiedOldFolderStays_data()
    {
        QTest::addColumn<QString>("kind");
        QTest::newRow("s3") << QStringLiteral("s3");
    }
    void aFileWrittenIntoAnEmptiedOldFolderStays()
    {
        // Writes into the old-only folder the moment its removal begins.
        class WritingFirst : public CuttingBackend
        {
        public:
            WritingFirst(std::shared_ptr<RemoteBackend> inner, QString folder, std::function<void()> write)
                : CuttingBackend(std::move(inner))
                , m_folder(std::move(folder))
                , m_write(std::move(write))
            {
            }
            QCoro::Task<> deleteOutright(QString path, bool isDirectory) override
            {
                if (isDirectory)
                    writeOnce(path);
                co_await CuttingBackend::deleteOutright(path, isDirectory);
            }
            QCoro::Task<bool> deleteEmptyFolder(QString path) override
            {
                writeOnce(path);
                co_return co_await CuttingBackend::deleteEmptyFolder(path);
            }

        private:
            void writeOnce(const QString &path)
            {
                if (PathText::withoutTrailingSlashes(path) != m_folder || !m_write)
                    return;
                std::exchange(m_write, nullptr)();
            }
            QString m_folder;
            std::function<void()> m_write;
        };
        RemoteTree old = movedOld();
        old.insert({{"item/old-sub/", ""}, {"item/old-sub/gone.txt", "g"}});
        const QString folderPath = seededFolder(old);
        const QString local = movedLocal();
        QVERIFY(!local.isEmpty());
        const QString oldSub = PathText::child(folderPath, QStringLiteral("item/old-sub"));
        auto writing = std::make_shared<WritingFirst>(backend(), oldSub, [&] {
            kind().seed(folderPath, {{"item/old-sub/theirs.txt", "t"}});
        });
        RemoteFileService engine(writing, PanePosition::single);
        QVERIFY(QCoro::waitFor(engine.loadDirectory(folderPath)));
        const std::optional<TaskFailure> failure = taskFailure(engine.upload({QUrl::fromLocalFile(local)}, true));
        QVERIFY2(!failure, failure ? qPrintable(failure->message) : "");
        RemoteTree expected = movedNew();
        expected.insert({{"item/old-sub/", ""}, {"item/old-sub/theirs.txt", "t"}});
        QCOMPARE(kind().stored(folderPath), expected);
        QVERIFY(ReplaceJournal::pending(backend()->connectionId()).isEmpty());
    }

    // A copy answer the server never made true, for an item that is one
    // file: the user reads the file's name, never an empty one.
    void aCopyNeverMadeOfAFileNamesTheFile_data()
    {
        QTest::addColumn<QString>("kind");
        QTest::newRow("s3") << QStringLiteral("s3");
    }
    void aCopyNeverMadeOfAFileNamesTheFile()
    {
        const QByteArray result = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
                                  "<CopyObjectResult><LastModified>2026-12-14T00:00:00.000Z</LastModified>"
                                  "<ETag>&quot;0123456789abcdef0123456789abcdef&quot;</ETag></CopyObjectResult>";
        const QString folderPath = seededFolder({{"notes.txt", "old notes"}});
        const QString local = localFolder() + QStringLiteral("/notes.txt");
        QVERIFY(TestFiles::write(local, "new notes!"));
        FaultProxy &relay = s3().proxy();
        // The copy alone: the look before the upload asks for the same key.
        relay.forgeMarker = "x-amz-copy-source";
        relay.forgedAnswer = answer200("Content-Length: " + QByteArray::number(result.size()) + "\r\n", result);
        const int forgedBefore = relay.forged;
        // A file onto a file is the server’s own overwrite: the staged replace of one is run directly.
        const QList<RemoteFileItem> listed = QCoro::waitFor(backend()->listDirectory(folderPath, true));
        const RemoteFileItem *notes = find(listed, QStringLiteral("notes.txt"));
        QVERIFY(notes);
        const std::optional<TaskFailure> failure =
            taskFailure(StagedReplace::inPlace(backend(), QUrl::fromLocalFile(local), *notes, {}));
        relay.forgeMarker.clear();
        QVERIFY(relay.forged > forgedBefore);
        QVERIFY2(failure, "a copy the server never made counted as made");
        QVERIFY2(failure->message.contains(QStringLiteral("The server answered that “notes.txt” had been copied into place")),
                 qPrintable(failure->message));
        QVERIFY2(!failure->message.contains(QStringLiteral("“”")), qPrintable(failure->message));
        settleEverything();
        QCOMPARE(kind().stored(folderPath), (RemoteTree{{"notes.txt", "new notes!"}}));
    }

    // A server that answers CopyObject 501 or 403 never copies: the replace
    // ends, whether it meets the refusal itself or its settle does later,
    // nothing of it is left, the user reads what is where, and the item's
    // commands work again.
    void aServerThatRefusesCopiesEndsTheReplace_data()
    {
        QTest::addColumn<int>("status");
        // "replace": the replace meets it; "cut": a settle after a cut before
        // any copy; "part": a settle after part of the new version was placed.
        QTest::addColumn<QString>("when");
        QTest::addColumn<QString>("told");
        const QString unchanged = QStringLiteral("“item” is unchanged.");
        QTest::newRow("s3 501, met by the replace") << 501 << "replace" << unchanged;
        QTest::newRow("s3 403, met by the replace") << 403 << "replace" << unchanged;
        QTest::newRow("s3 501, met by a settle before any copy") << 501 << "cut" << unchanged;
        QTest::newRow("s3 501, met by a settle part-way")
            << 501 << "part"
            << QStringLiteral("Of the new version, “new.txt”, “sub/deep.txt” had been put in place; the rest of “item” "
                              "is as it was. To replace it whole, delete “item” and copy it again.");
    }
    void aServerThatRefusesCopiesEndsTheReplace()
    {
        QFETCH(int, status);
        QFETCH(QString, when);
        QFETCH(QString, told);
        ScriptedAlertPresenter alerts;
        const QString folderPath = seededFolder(movedOld());
        const QString local = movedLocal();
        QVERIFY(!local.isEmpty());
        FaultProxy &relay = s3().proxy();
        const QByteArray copies = "x-amz-copy-source";
        const QString cause = status == 501 ? QStringLiteral("This server doesn’t copy files on its side (HTTP 501, NotImplemented).")
                                            : QStringLiteral("This server doesn’t copy files on its side (HTTP 403, AccessDenied).");
        const QString needs = QStringLiteral(" Replacing an item here needs such copies, to keep the old item whole "
                                             "until the new one is complete. ");
        RemoteTree expected = movedOld();
        relay.failStatus = status;
        if (when == u"replace") {
            relay.failMarker = copies;
            RemoteFileService engine(backend(), PanePosition::single);
            QVERIFY(QCoro::waitFor(engine.loadDirectory(folderPath)));
            const std::optional<TaskFailure> failure = taskFailure(engine.upload({QUrl::fromLocalFile(local)}, true));
            relay.failMarker.clear();
            QVERIFY(failure);
            QCOMPARE(failure->kind, ErrorKind::unsupported);
            QCOMPARE(failure->message,
                     QStringLiteral("“item” in “") + folderPath + QStringLiteral("” wasn’t replaced: ") + cause + needs + told);
        } else {
            if (when == u"cut") {
                relay.failMarker = copies;
                const std::optional<TaskFailure> cut = replaceCutAt(folderPath, local, QStringLiteral("copyOnServer"), 1);
                QVERIFY2(cut && cut->message.contains(QStringLiteral("will be put in order")), cut ? qPrintable(cut->message) : "");
            } else {
                relay.cutMarker = copyIntoPlace(folderPath);
                RemoteFileService engine(backend(), PanePosition::single);
                QVERIFY(QCoro::waitFor(engine.loadDirectory(folderPath)));
                QVERIFY(taskFailure(engine.upload({QUrl::fromLocalFile(local)}, true)));
                relay.cutMarker.clear();
                relay.failMarker = copies;
                expected.insert(QStringLiteral("item/new.txt"), "n");
                expected.insert(QStringLiteral("item/sub/deep.txt"), "new deep");
            }
            // The retry the cut set, or this one, meets the refusal and ends the record.
            QTRY_VERIFY_WITH_TIMEOUT((QCoro::waitFor(ReplaceRecovery::recover(backend())),
                                      ReplaceJournal::pending(backend()->connectionId()).isEmpty()),
                                     30'000);
            relay.failMarker.clear();
            QTRY_COMPARE(alerts.alerts.size(), 1);
            QCOMPARE(alerts.alerts.first().messageText, QStringLiteral("“item” Can’t Be Replaced on This Server"));
            QCOMPARE(alerts.alerts.first().informativeText,
                     QStringLiteral("A replace of “item” in “") + folderPath
                         + QStringLiteral("” was interrupted, and it can’t be finished: ") + cause + needs + told);
        }
        relay.failStatus = 503;
        QCOMPARE(kind().stored(folderPath), expected);
        QVERIFY(ReplaceJournal::pending(backend()->connectionId()).isEmpty());

        // Nothing holds the item any more: it renames and deletes.
        RemoteFileService engine(backend(), PanePosition::single);
        QVERIFY(QCoro::waitFor(engine.loadDirectory(folderPath)));
        const RemoteFileItem *item = find(engine.items(), QStringLiteral("item"));
        QVERIFY(item);
        QCOMPARE(QCoro::waitFor(engine.deleteItems({*item})), 1);
        QCOMPARE(kind().stored(folderPath), (RemoteTree{{"beside.txt", "b"}}));
    }

private Q_SLOTS:
    // A removal of the old files cut part-way, after which another client
    // rewrote one of them: the next settle finds the new version whole and
    // goes on entry by entry, keeping only the rewritten file.
    void aRemovalCutPartWayInPlaceGoesOnEntryByEntry_data()
    {
        QTest::addColumn<QString>("kind");
        QTest::newRow("s3") << QStringLiteral("s3");
    }
    void aRemovalCutPartWayInPlaceGoesOnEntryByEntry()
    {
        ScriptedAlertPresenter alerts;
        RemoteTree old = movedOld();
        old.insert({{"item/old-a.txt", "a"}, {"item/old-z.txt", "z"}});
        const QString folderPath = seededFolder(old);
        const QString local = movedLocal();
        QVERIFY(!local.isEmpty());
        // The old files go one by one through the cut: "old-a.txt" first, the cut at "old-z.txt".
        const auto cutting = std::make_shared<CutAtAStep>(backend(), [&] {
            kind().seed(folderPath, {{"item/old.txt", "their old"}});
        });
        const std::optional<TaskFailure> cut = replaceCutAt(folderPath, local, QStringLiteral("deleteItem"), 2, cutting);
        QVERIFY2(cut && cut->message.contains(QStringLiteral("will be put in order")), cut ? qPrintable(cut->message) : "");

        settleEverything();
        RemoteTree expected = movedNew();
        expected.insert(QStringLiteral("item/old.txt"), "their old");
        QCOMPARE(kind().stored(folderPath), expected);
        QTRY_COMPARE(alerts.alerts.size(), 1);
        QCOMPARE(alerts.alerts.first().messageText, QStringLiteral("Some Old Files of “item” Were Kept"));
        QVERIFY2(alerts.alerts.first().informativeText.endsWith(
                     QStringLiteral("Of the files only the old version had, “old.txt” changed on the server while the "
                                    "new version was being put in place, from another window, connection or program, "
                                    "and was kept there. Delete it if it isn’t needed.")),
                 qPrintable(alerts.alerts.first().informativeText));
    }

    // Another client writes into the hidden staged copy: only the keys this
    // replace wrote, at the versions it wrote, go with it; theirs stay
    // there, never placed into the item, and the user hears where.
    void aHiddenCopyAnotherClientWroteIntoKeepsTheirFiles_data()
    {
        QTest::addColumn<QString>("holdAt");
        QTest::addColumn<RemoteTree>("theirs");
        QTest::newRow("s3 a file added while the new version was written")
            << "upload" << RemoteTree{{"theirs.txt", "t"}};
        QTest::newRow("s3 a file of it rewritten while the copies ran")
            << "copyOnServer" << RemoteTree{{"shared.txt", "their shared"}};
    }
    void aHiddenCopyAnotherClientWroteIntoKeepsTheirFiles()
    {
        QFETCH(QString, holdAt);
        QFETCH(RemoteTree, theirs);
        ScriptedAlertPresenter alerts;
        const QString folderPath = seededFolder(movedOld());
        const QString local = movedLocal();
        QVERIFY(!local.isEmpty());
        QString staged;
        const std::optional<UnderWay> replace = replaceHeldAfterWriting(
            folderPath, local,
            [&] {
                staged = hiddenName(folderPath, QLatin1String(StagedReplace::stagingPrefix));
                RemoteTree below;
                for (auto it = theirs.cbegin(); it != theirs.cend(); ++it)
                    below.insert(staged + u'/' + it.key(), it.value());
                kind().seed(folderPath, below);
            },
            holdAt);
        QVERIFY2(replace, "the replace ended before it could be held");
        QVERIFY2(!replace->failure, replace->failure ? qPrintable(replace->failure->message) : "");
        QVERIFY(!staged.isEmpty());
        RemoteTree expected = movedNew();
        expected.insert(staged + u'/', QByteArray());
        expected.insert(staged + u'/' + theirs.firstKey(), theirs.first());
        QCOMPARE(kind().stored(folderPath), expected);
        QVERIFY(ReplaceJournal::pending(backend()->connectionId()).isEmpty());
        QTRY_COMPARE(alerts.alerts.size(), 1);
        QCOMPARE(alerts.alerts.first().messageText, QStringLiteral("Some Files Were Left Beside “item”"));
        QCOMPARE(alerts.alerts.first().informativeText,
                 QStringLiteral("“item” in “") + folderPath + QStringLiteral("” was replaced by its new version. The hidden “")
                     + staged + QStringLiteral("” in “") + folderPath
                     + QStringLiteral("”, which the new version was put in place from, was written into from another "
                                      "window, connection or program: “")
                     + theirs.firstKey() + QStringLiteral("” is left there as written."));
    }

private:
    // Keeps every file whose name ends in a blank when asked to delete it
    // (alone, in a batch or with its folder), as a server that trims such a
    // blank from the keys of a batch does, and says so as a backend does
    // once it read them back. Fails the first read of a staged copy where asked.
    class KeepingTrailingBlanks : public CuttingBackend
    {
    public:
        explicit KeepingTrailingBlanks(std::shared_ptr<RemoteBackend> real, bool failStagedRead)
            : CuttingBackend(real)
            , m_real(std::move(real))
            , m_failStagedRead(failStagedRead)
        {
        }
        QCoro::Task<> deleteFilesOutright(QStringList paths) override
        {
            QStringList left;
            QStringList rest;
            for (const QString &path : std::as_const(paths))
                (path.endsWith(u' ') ? left : rest).append(path);
            co_await m_real->deleteFilesOutright(rest);
            if (!left.isEmpty())
                throw FilesLeftOnServer(QStringLiteral("The server still holds files it was asked to delete."), left);
        }
        QCoro::Task<> deleteJudgedFilesOutright(QList<JudgedFile> files) override
        {
            QStringList paths;
            for (const JudgedFile &file : std::as_const(files))
                paths.append(file.path);
            co_await deleteFilesOutright(paths);
        }
        QCoro::Task<> deleteOutright(QString path, bool isDirectory) override
        {
            if (!isDirectory) {
                const QStringList one{path};
                co_await deleteFilesOutright(one);
                co_return;
            }
            const QList<TreeEntry> entries = co_await m_real->listTree(path);
            QStringList files;
            for (const TreeEntry &entry : entries) {
                if (!entry.item.isDirectory)
                    files.append(PathText::child(path, entry.relative));
            }
            if (std::none_of(files.cbegin(), files.cend(), [](const QString &file) { return file.endsWith(u' '); }))
                co_await m_real->deleteOutright(path, true);
            else
                co_await deleteFilesOutright(files);
        }
        QCoro::Task<QList<RemoteFileItem>> listDirectory(QString path, bool showHidden) override
        {
            if (m_failStagedRead && PathText::lastComponent(path).startsWith(QLatin1String(StagedReplace::stagingPrefix))) {
                m_failStagedRead = false;
                throw RemoteError(QStringLiteral("The server answered with an error (503 Service Unavailable)."), ErrorKind::other);
            }
            co_return co_await m_real->listDirectory(path, showHidden);
        }

    private:
        std::shared_ptr<RemoteBackend> m_real;
        bool m_failStagedRead = false;
    };

private Q_SLOTS:
    // Files the server won't remove, one only the old version had and one of
    // the replace's own staged copy: the replace ends, or its undoing does
    // where it fails before anything was placed; the user hears what was
    // left where, and the item's commands work afterwards.
    void filesTheServerWontRemoveAreToldAndHoldNothing_data()
    {
        QTest::addColumn<bool>("failsBeforePlacing");
        QTest::newRow("s3 a finished replace") << false;
        QTest::newRow("s3 a replace undone before placing") << true;
    }
    void filesTheServerWontRemoveAreToldAndHoldNothing()
    {
        QFETCH(bool, failsBeforePlacing);
        ScriptedAlertPresenter alerts;
        const RemoteTree old{{"item/", ""}, {"item/shared.txt", "old shared"}, {"item/x ", "old x"}, {"beside.txt", "b"}};
        const QString folderPath = seededFolder(old);
        const QString local = localFolder() + QStringLiteral("/item");
        QVERIFY(LocalTree::write(local, {{"shared.txt", "new shared"}, {"name ", "new name"}}));
        auto keeping = std::make_shared<KeepingTrailingBlanks>(backend(), failsBeforePlacing);
        RemoteFileService engine(keeping, PanePosition::single);
        QVERIFY(QCoro::waitFor(engine.loadDirectory(folderPath)));
        const std::optional<TaskFailure> failure = taskFailure(engine.upload({QUrl::fromLocalFile(local)}, true));
        QCOMPARE(bool(failure), failsBeforePlacing);
        QVERIFY(ReplaceJournal::pending(backend()->connectionId()).isEmpty());
        const QString staged = hiddenName(folderPath, QLatin1String(StagedReplace::stagingPrefix));
        QVERIFY(!staged.isEmpty());
        const QString stagedLeft = QStringLiteral("The server didn’t remove “name ” of the hidden “") + staged
            + QStringLiteral("” in “") + folderPath + QStringLiteral("” when asked to, so it is left there.");
        RemoteTree expected = old;
        if (!failsBeforePlacing) {
            expected = RemoteTree{{"item/", ""}, {"item/shared.txt", "new shared"}, {"item/name ", "new name"},
                                  {"item/x ", "old x"}, {"beside.txt", "b"}};
        }
        expected.insert(staged + u'/', QByteArray());
        expected.insert(staged + QStringLiteral("/name "), "new name");
        QCOMPARE(kind().stored(folderPath), expected);
        QTRY_COMPARE(alerts.alerts.size(), 1);
        QCOMPARE(alerts.alerts.first().messageText, QStringLiteral("Some Files Were Left Beside “item”"));
        QCOMPARE(alerts.alerts.first().informativeText,
                 QStringLiteral("“item” in “") + folderPath
                     + (failsBeforePlacing ? QStringLiteral("” wasn’t replaced, and is unchanged. ") + stagedLeft
                                           : QStringLiteral("” was replaced by its new version. The server didn’t remove "
                                                            "“x ”, which only the old version had, when asked to, so it "
                                                            "is left in “item”. ")
                                                 + stagedLeft));

        // Nothing holds the item: a Delete or a Replace of it goes ahead at once.
        const QString item = PathText::child(folderPath, QStringLiteral("item"));
        const std::optional<TaskFailure> held = taskFailure(ReplaceRecovery::settleBefore(backend(), item));
        QVERIFY2(!held, held ? qPrintable(held->message) : "");
    }
};

CORVANTHEL_TEST_MAIN_CORE(TestBackendContract)
#include "tst_backend_contract.moc"
