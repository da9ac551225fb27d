#include "ContractBackends.h"
#include "RawFiles.h"
#include "TaskFailure.h"
#include "TestHome.h"

#include "platform/NativePath.h"
#include "services/remote/RemoteTransfers.h"

#include <QJsonDocument>
#include <QJsonObject>
#include <QTest>

#include <csignal>
#include <filesystem>
#include <memory>

#include <sys/stat.h>

// The transfer engine against the real servers: local names that are not
// UTF-8 going up to the OpenSSH server, the S3 server and the fake Google,
// and downloads cut in the middle.
namespace {

// Bytes of a path relative to a folder → content; a folder ends in "/" and holds "".
using StoredBytes = QMap<QByteArray, QByteArray>;

StoredBytes readLocalTree(const QByteArray &root)
{
    namespace fs = std::filesystem;
    StoredBytes stored;
    std::error_code error;
    const fs::path base(root.toStdString());
    for (fs::recursive_directory_iterator it(base, error), end; !error && it != end; it.increment(error)) {
        const QByteArray relative = QByteArray::fromStdString(it->path().lexically_relative(base).string());
        if (it->is_directory())
            stored.insert(relative + '/', QByteArray());
        else
            stored.insert(relative, RawFiles::read(QByteArray::fromStdString(it->path().string())));
    }
    return stored;
}

// What a server that keeps only UTF-8 names makes of the paths.
StoredBytes asUtf8Names(const StoredBytes &raw)
{
    StoredBytes names;
    for (auto it = raw.cbegin(); it != raw.cend(); ++it)
        names.insert(NativePath::validText(NativePath::decode(it.key())).toUtf8(), it.value());
    return names;
}

const QByteArray rawFolder = "\xff\xfe" "dir";
const QByteArray lookAlikeFolder = "\xef\xbf\xbd\xef\xbf\xbd" "dir";

}

class TestTransfersOnPeers : public QObject
{
    Q_OBJECT

    std::unique_ptr<SFTPBackend> m_sftp;
    std::unique_ptr<S3Peer> m_s3Peer;
    std::unique_ptr<FaultProxy> m_proxy;
    std::unique_ptr<S3Connection> m_s3Connection;
    std::shared_ptr<S3Session> m_s3;
    std::unique_ptr<DriveBackend> m_drive;
    QTemporaryDir m_local;
    int m_cases = 0;

    QString journalPath() const { return m_local.filePath(QStringLiteral("exact-journal")); }
    // The keys of the requests of one method the "exact" bucket received.
    QStringList received(const QString &method) const
    {
        QFile journal(journalPath());
        QStringList keys;
        if (!journal.open(QIODevice::ReadOnly))
            return keys;
        for (const QByteArray &line : journal.readAll().split('\n')) {
            const QJsonObject request = QJsonDocument::fromJson(line).object();
            if (request.value(QStringLiteral("method")).toString() == method)
                keys.append(request.value(QStringLiteral("key")).toString());
        }
        return keys;
    }

    QString nextName() { return QStringLiteral("case-%1").arg(++m_cases); }

    std::shared_ptr<RemoteBackend> backend(const QString &kind) const
    {
        if (kind == u"sftp")
            return m_sftp->backend();
        if (kind == u"s3")
            return m_s3;
        return m_drive->backend();
    }

    QString freshFolder(const QString &kind)
    {
        if (kind == u"sftp")
            return m_sftp->freshFolder();
        if (kind == u"s3")
            return u'/' + nextName();
        return m_drive->freshFolder();
    }

    StoredBytes stored(const QString &kind, const QString &folder)
    {
        if (kind == u"sftp") // the server's folder is on this computer, under the same path
            return readLocalTree(NativePath::encode(folder));
        StoredBytes bytes;
        if (kind == u"drive") {
            const RemoteTree tree = m_drive->stored(folder);
            for (auto it = tree.cbegin(); it != tree.cend(); ++it)
                bytes.insert(it.key().toUtf8(), it.value());
            return bytes;
        }
        const QString prefix = folder.mid(1) + u'/';
        const QList<S3ObjectListing::Object> objects = QCoro::waitFor(m_s3->client().listAllObjects(prefix));
        for (const S3ObjectListing::Object &object : objects) {
            const QString target = m_local.filePath(QStringLiteral("stored"));
            QFile::remove(target);
            QByteArray content;
            if (!object.key.endsWith(u'/')) {
                QCoro::waitFor(m_s3->client().downloadObject(object.key, target, {}));
                content = RawFiles::read(QFile::encodeName(target));
            }
            bytes.insert(object.key.mid(prefix.size()).toUtf8(), content);
        }
        return bytes;
    }

    // A local folder holding a name that is not UTF-8 beside its look-alike,
    // for a file and for a folder; the look-alikes hold other content.
    QByteArray localPair()
    {
        const QByteArray folder = NativePath::encode(m_local.filePath(nextName())) + '/';
        const bool written = ::mkdir(folder.constData(), 0755) == 0 && RawFiles::writeLookAlikePair(folder)
            && ::mkdir((folder + rawFolder).constData(), 0755) == 0
            && ::mkdir((folder + lookAlikeFolder).constData(), 0755) == 0
            && RawFiles::write(folder + rawFolder + "/inner.txt", "inner")
            && RawFiles::write(folder + rawFolder + "/\xfe.txt", "raw inner")
            && RawFiles::write(folder + lookAlikeFolder + "/inner.txt", "look-alike inner");
        if (!written)
            qWarning() << "could not write the local pair in" << folder;
        return folder;
    }

    static QUrl urlOf(const QByteArray &path) { return NativePath::fileUrl(NativePath::decode(path)); }

private Q_SLOTS:
    void initTestCase()
    {
        qputenv("CORVANTHEL_S3_JOURNAL", QFile::encodeName(journalPath()));
        m_s3Peer = std::make_unique<S3Peer>(QStringList{QStringLiteral("exact")});
        QVERIFY2(m_s3Peer->isRunning(), "the S3 test server must start");
        m_proxy = std::make_unique<FaultProxy>(quint16(QUrl(m_s3Peer->endpoint()).port()));
        m_s3Connection = std::make_unique<S3Connection>(QStringLiteral("Exact bucket"),
                                                        QStringLiteral("http://127.0.0.1:%1").arg(m_proxy->port()),
                                                        QStringLiteral("us-east-1"), QStringLiteral("exact"),
                                                        QString::fromLatin1(S3Peer::accessKey), true);
        m_s3 = std::make_shared<S3Session>(m_s3Connection.get(), QString::fromLatin1(S3Peer::secret));
        m_sftp = SFTPBackend::start();
        QVERIFY2(m_sftp && m_sftp->isConnected(), "the OpenSSH test server must start and connect");
        m_drive = std::make_unique<DriveBackend>();
        QVERIFY2(m_drive->isConnected(), "the Drive fixture must start");
    }

    void cleanupTestCase()
    {
        m_drive.reset();
        m_sftp.reset();
        m_s3.reset();
        // Qt's own removal cannot name what is not UTF-8.
        std::error_code error;
        std::filesystem::remove_all(QFile::encodeName(m_local.path()).toStdString(), error);
    }

    void init() { m_proxy->cutMarker.clear(); }

    // The file the user chose goes up, never its look-alike: under its own
    // bytes where the server keeps them (SFTP), else with U+FFFD for each
    // byte that is not UTF-8, as the name read elsewhere. A server that
    // cannot keep both apart is never sent both.
    void nonUtf8NamesUploadTheirOwnContent_data()
    {
        QTest::addColumn<bool>("keepsBytes");
        QTest::newRow("sftp") << true;
        QTest::newRow("s3") << false;
        QTest::newRow("drive") << false;
    }

    void nonUtf8NamesUploadTheirOwnContent()
    {
        QFETCH(bool, keepsBytes);
        const QString kind = QString::fromLatin1(QTest::currentDataTag());
        const QByteArray local = localPair();
        auto transfers = RemoteTransfers::create(backend(kind));
        const QString folder = freshFolder(kind);
        const QList<QUrl> chosen{urlOf(local + RawFiles::notUtf8Name), urlOf(local + rawFolder)};
        QFile::remove(journalPath());
        QCOMPARE(QCoro::waitFor(transfers->upload(chosen, folder, {}, false)), 2);

        const StoredBytes sent{{RawFiles::notUtf8Name, "raw"},
                               {rawFolder + '/', ""},
                               {rawFolder + "/inner.txt", "inner"},
                               {rawFolder + "/\xfe.txt", "raw inner"}};
        const StoredBytes expected = keepsBytes ? sent : asUtf8Names(sent);
        QCOMPARE(stored(kind, folder), expected);
        if (kind == u"s3") {
            // What the server was sent, key by key: valid UTF-8, never a "?" for a byte.
            QStringList keys = received(QStringLiteral("PUT"));
            keys.sort();
            QStringList wanted;
            for (auto it = expected.cbegin(); it != expected.cend(); ++it)
                wanted.append(folder.mid(1) + u'/' + QString::fromUtf8(it.key()));
            wanted.sort();
            QCOMPARE(keys, wanted);
        }

        // The name and its look-alike chosen together.
        const QString second = freshFolder(kind);
        const QList<QUrl> both{urlOf(local + RawFiles::notUtf8Name), urlOf(local + RawFiles::lookAlikeName)};
        if (keepsBytes) {
            QCOMPARE(QCoro::waitFor(transfers->upload(both, second, {}, false)), 2);
            QCOMPARE(stored(kind, second),
                     (StoredBytes{{RawFiles::notUtf8Name, "raw"}, {RawFiles::lookAlikeName, "look-alike"}}));
            // And back: the download lands under the same bytes, beside its look-alike.
            const QByteArray back = NativePath::encode(m_local.filePath(nextName()));
            QVERIFY(::mkdir(back.constData(), 0755) == 0);
            const QStringList remote{PathText::child(second, NativePath::decode(RawFiles::notUtf8Name)),
                                     PathText::child(second, NativePath::decode(RawFiles::lookAlikeName))};
            QCOMPARE(QCoro::waitFor(transfers->copyToLocalFolder(remote, NativePath::decode(back), false)).size(), 2);
            QCOMPARE(readLocalTree(back),
                     (StoredBytes{{RawFiles::notUtf8Name, "raw"}, {RawFiles::lookAlikeName, "look-alike"}}));
            return;
        }
        QFile::remove(journalPath());
        const std::optional<TaskFailure> refused = taskFailure(transfers->upload(both, second, {}, false));
        QVERIFY(refused);
        QCOMPARE(refused->kind, ErrorKind::exists);
        QVERIFY2(refused->message.contains(QStringLiteral("\\xFF\\xFEreport.txt")), qPrintable(refused->message));
        QCOMPARE(stored(kind, second), StoredBytes());
        QCOMPARE(received(QStringLiteral("PUT")), QStringList());
    }

    // A folder download cut after some of its files arrived leaves nothing
    // under the folder's name.
    void aCutS3FolderDownloadLeavesNothingUnderItsName()
    {
        const QString folder = u'/' + nextName() + QStringLiteral("/photos");
        const QString key = folder.mid(1) + u'/';
        const QString source = m_local.filePath(QStringLiteral("seed"));
        for (const char *name : {"a.jpg", "b-cut.jpg", "c.jpg"}) {
            QFile::remove(source);
            QVERIFY(TestFiles::write(source, QByteArray(5000, *name)));
            QCoro::waitFor(m_s3->client().uploadFile(source, key + QLatin1String(name), {}));
        }
        QTemporaryDir destination;
        auto transfers = RemoteTransfers::create(m_s3);
        m_proxy->cutMarker = "b-cut";
        QVERIFY(taskFailure(transfers->copyToLocalFolder({folder}, destination.path(), false)));
        QVERIFY(m_proxy->cuts > 0);
        QCOMPARE(QDir(destination.path()).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot), QStringList());

        m_proxy->cutMarker.clear();
        QCOMPARE(QCoro::waitFor(transfers->copyToLocalFolder({folder}, destination.path(), false)),
                 QStringList{QStringLiteral("photos")});
        QCOMPARE(QDir(destination.filePath(QStringLiteral("photos"))).entryList(QDir::Files),
                 (QStringList{QStringLiteral("a.jpg"), QStringLiteral("b-cut.jpg"), QStringLiteral("c.jpg")}));
    }

    // The connection dies in the middle of a file: nothing is left under its
    // name. Last, since it ends the SFTP session.
    void aCutSFTPDownloadLeavesNothingUnderItsName()
    {
        const QString folder = m_sftp->freshFolder();
        const QString remote = folder + QStringLiteral("/huge.bin");
        {
            // Large and sparse: the copy is still running when the master dies.
            QFile file(remote);
            QVERIFY(file.open(QIODevice::WriteOnly) && file.resize(qint64(4) << 30));
        }
        m_sftp->seed(folder, {});
        QTemporaryDir destination;
        // The hidden name the download writes under, made for it: ".huge.bin~" + an id + ".download".
        const auto arriving = [&destination] {
            const QFileInfoList hidden = QDir(destination.path())
                                             .entryInfoList({QStringLiteral(".huge.bin~*.download")}, QDir::Files | QDir::Hidden);
            return !hidden.isEmpty() && hidden.first().size() > 0;
        };
        auto session = std::dynamic_pointer_cast<SFTPSession>(m_sftp->backend());
        QVERIFY(session);
        auto transfers = RemoteTransfers::create(session);
        std::optional<TaskFailure> failure;
        bool ended = false;
        auto download = [&]() -> QCoro::Task<> {
            // Bound first: GCC 12 destroys a braced temporary of a co_await expression twice.
            const QStringList paths{remote};
            try {
                co_await transfers->copyToLocalFolder(paths, destination.path(), false);
            } catch (const AppError &error) {
                failure = TaskFailure{error.kind(), error.userMessage()};
            }
            ended = true;
        };
        QCoro::Task<> running = download();
        QTRY_VERIFY(arriving() || ended);
        QVERIFY2(!ended, "the copy ended before the master could be stopped");
        QVERIFY(::kill(pid_t(session->sshClient()->masterProcessId()), SIGKILL) == 0);
        QCoro::waitFor(std::move(running));
        QVERIFY(failure);
        QCOMPARE(QDir(destination.path()).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot), QStringList());
        QFile::remove(remote);
    }
};

CORVANTHEL_TEST_MAIN_CORE(TestTransfersOnPeers)
#include "tst_transfers_on_peers.moc"
