#include "FaultProxy.h"
#include "S3Peer.h"
#include "ScriptedAlertPresenter.h"
#include "LogText.h"
#include "RenameAtMoment.h"
#include "TaskFailure.h"
#include "TestFiles.h"
#include "TestHome.h"

#include "models/S3Connection.h"
#include "models/SavedRemoteConnection.h"
#include "services/local/LocalReplace.h"
#include "services/local/LocalReplaceRecord.h"
#include "services/remote/ConnectionKeychain.h"
#include "services/remote/FilesLeftOnServer.h"
#include "services/remote/RemoteCancellation.h"
#include "services/remote/RemoteCapability.h"
#include "services/remote/RemoteFileCache.h"
#include "services/remote/RemoteFileService.h"
#include "services/remote/RemoteImageSource.h"
#include "services/remote/RemoteTransfers.h"
#include "services/remote/ReplaceJournal.h"
#include "services/remote/ReplaceRecovery.h"
#include "services/remote/ReplaceSteps.h"
#include "services/remote/StagedReplace.h"
#include "services/s3/S3ConnectionManager.h"
#include "services/s3/S3Error.h"
#include "services/s3/S3ObjectBatch.h"
#include "services/s3/S3Retry.h"
#include "services/s3/S3Session.h"

#include <QCoroTask>
#include <QDir>
#include <QDirIterator>
#include <QElapsedTimer>
#include <QHash>
#include <QMap>
#include <QSet>
#include <QJsonDocument>
#include <QJsonObject>
#include <QRandomGenerator>
#include <QRegularExpression>
#include <QScopeGuard>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>

#include <memory>
#include <tuple>

namespace {

const QString signatureText = QStringLiteral(
    "The server rejected this request's signature. The secret access key is usually the cause \u2014 but if you're "
    "sure it's right, this is a bug in Corvanthel's request signing rather than anything you've entered. "
    "(HTTP 403, SignatureDoesNotMatch)");

QByteArray randomBytes(qsizetype size)
{
    QByteArray bytes(size, Qt::Uninitialized);
    QRandomGenerator generator(7);
    generator.fillRange(reinterpret_cast<quint32 *>(bytes.data()), size / 4);
    return bytes;
}

QStringList names(const QList<RemoteFileItem> &items)
{
    QStringList result;
    for (const RemoteFileItem &item : items)
        result << (item.isDirectory ? item.name + QLatin1Char('/') : item.name);
    return result;
}

}

class TestS3Session : public QObject
{
    Q_OBJECT
private:
    std::unique_ptr<S3Peer> m_peer;
    std::unique_ptr<S3Connection> m_connection;
    std::shared_ptr<S3Session> m_session;
    QTemporaryDir m_local;

    std::unique_ptr<S3Connection> connectionTo(const QString &bucket) const
    {
        return std::make_unique<S3Connection>(QStringLiteral("Test ") + bucket, m_peer->endpoint(),
                                              QStringLiteral("us-east-1"), bucket, QString::fromLatin1(S3Peer::accessKey),
                                              true);
    }

    QString local(const QString &name) const { return m_local.filePath(name); }

    S3RESTClient &client() { return m_session->client(); }

    // What the peer's "exact" bucket received: method and key of each request to an object.
    QString journalPath() const { return m_local.filePath(QStringLiteral("exact-journal")); }
    QStringList received() const
    {
        QFile journal(journalPath());
        QStringList requests;
        if (!journal.open(QIODevice::ReadOnly))
            return requests;
        for (const QByteArray &line : journal.readAll().split('\n')) {
            const QJsonObject request = QJsonDocument::fromJson(line).object();
            if (request.value(QStringLiteral("key")).isString())
                requests << request.value(QStringLiteral("method")).toString() + QLatin1Char(' ')
                        + request.value(QStringLiteral("key")).toString();
        }
        return requests;
    }
    void forgetReceived() const { QFile::remove(journalPath()); }
    static QStringList exactKeys()
    {
        return {"t/report ", "t/report", " lead", "h/trailing space ", "d/keep.txt", "d//x.txt",
                "./dot.txt", "../up.txt", "e/./x", "e/../y", "e/z",
                "u/rf/", "u/rf/a.txt", "u/rf/./c", "u/rf/../e", "u/rf//lead"};
    }

    // A bucket ("b" unless named) through a relay the case can make cut or stall requests.
    struct Relayed
    {
        FaultProxy proxy;
        S3Connection connection;
        std::shared_ptr<S3Session> session;
    };
    std::unique_ptr<Relayed> relayed(const QString &bucket = QStringLiteral("b")) const
    {
        auto made = std::unique_ptr<Relayed>(new Relayed{
            FaultProxy(quint16(QUrl(m_peer->endpoint()).port())),
            S3Connection(QStringLiteral("Relayed ") + bucket, QString(), QStringLiteral("us-east-1"), bucket,
                         QString::fromLatin1(S3Peer::accessKey), true),
            nullptr});
        made->connection.setEndpoint(QStringLiteral("http://127.0.0.1:%1").arg(made->proxy.port()));
        made->session = std::make_shared<S3Session>(&made->connection, QString::fromLatin1(S3Peer::secret));
        return made;
    }

    // Every file below folder, hidden ones too.
    static QStringList filesBelow(const QString &folder)
    {
        QStringList found;
        QDirIterator below(folder, QDir::Files | QDir::Hidden | QDir::System, QDirIterator::Subdirectories);
        while (below.hasNext())
            found << below.next();
        return found;
    }

    // Every object below the prefix, by key, as the bucket holds it ("b", or the session's).
    QMap<QString, QByteArray> storedBelow(const QString &prefix, S3Session *session = nullptr)
    {
        S3RESTClient &reading = session ? session->client() : client();
        QMap<QString, QByteArray> stored;
        const QString copy = local(QStringLiteral("stored-copy"));
        for (const S3ObjectListing::Object &object : QCoro::waitFor(reading.listAllObjects(prefix))) {
            QFile::remove(copy);
            QCoro::waitFor(reading.downloadObject(object.key, copy, {}));
            stored.insert(object.key, TestFiles::read(copy));
        }
        return stored;
    }

    // The same, once the bucket's listings caught up: "stale" lists a key a
    // few reads after its delete, the copy-lagging buckets leave "lag-" keys
    // out of a few reads after a copy.
    QMap<QString, QByteArray> settledBelow(const QString &prefix, S3Session &session, int lags = 3)
    {
        for (int listing = 0; listing < lags; ++listing)
            QCoro::waitFor(session.client().listAllObjects(prefix));
        return storedBelow(prefix, &session);
    }

    void put(const QString &key, const QByteArray &content)
    {
        const QString source = local(QStringLiteral("put-source"));
        QVERIFY(TestFiles::write(source, content));
        QCoro::waitFor(client().uploadFile(source, key, {}));
    }

    // Writes each key with its content, through the session given.
    void seedKeys(S3Session &session, const QMap<QString, QByteArray> &contents)
    {
        const QString source = local(QStringLiteral("seed-source"));
        for (auto it = contents.cbegin(); it != contents.cend(); ++it) {
            QVERIFY(TestFiles::write(source, it.value()));
            const std::optional<TaskFailure> failure = taskFailure(session.client().uploadFile(source, it.key(), {}));
            QVERIFY2(!failure, failure ? qPrintable(failure->message) : "");
        }
    }

    // A local folder "rf" below a fresh one of this name, holding the files.
    QString localFolderOf(const QString &name, const QMap<QString, QByteArray> &files)
    {
        const QString folder = local(name + QStringLiteral("/rf"));
        QDir().mkpath(folder);
        for (auto it = files.cbegin(); it != files.cend(); ++it)
            TestFiles::write(folder + u'/' + it.key(), it.value());
        return folder;
    }

    // Replaces the folder of the local folder's name in the remote folder
    // into, as a paste with Replace does; how it failed, where it did.
    static std::optional<TaskFailure> replaceInto(const std::shared_ptr<S3Session> &session, const QString &folder,
                                                  const QString &into)
    {
        auto transfers = RemoteTransfers::create(session);
        const QList<RemoteFileItem> listed = QCoro::waitFor(session->listDirectory(into, true));
        return taskFailure(transfers->upload({QUrl::fromLocalFile(folder)}, into, listed, true));
    }

    // Replaces "rf" in the remote folder into by the local folder, as the
    // user answered on the tree given (read before another client wrote).
    static std::optional<TaskFailure> replaceAnswered(const std::shared_ptr<S3Session> &session, const QString &folder,
                                                      const QString &into, const ReplaceSteps::ItemShape &answered)
    {
        std::optional<RemoteFileItem> replaced;
        for (const RemoteFileItem &item : QCoro::waitFor(session->listDirectory(into, true))) {
            if (item.name == u"rf")
                replaced = item;
        }
        if (!replaced)
            return TaskFailure{ErrorKind::notFound, QStringLiteral("no “rf” in ") + into};
        return taskFailure(StagedReplace::inPlace(session, QUrl::fromLocalFile(folder), *replaced, {}, answered));
    }

    // Starts a throttle on the peer's "throttled" bucket: "SECONDS" or "SECONDS RETRY-AFTER".
    void throttle(S3Session &session, const QByteArray &setting)
    {
        const QString source = local(QStringLiteral("throttle-setting"));
        QVERIFY(TestFiles::write(source, setting));
        QCoro::waitFor(session.client().uploadFile(source, QStringLiteral("throttle-for"), {}));
    }
    // How many requests the throttle refused so far.
    int throttledAnswers(S3Session &session)
    {
        const QString count = local(QStringLiteral("throttled-answers"));
        QFile::remove(count);
        QCoro::waitFor(session.client().downloadObject(QStringLiteral("throttled-answers"), count, {}));
        return TestFiles::read(count).toInt();
    }

private Q_SLOTS:
    void initTestCase()
    {
        // A busy server is met again after pauses of a few milliseconds, not a few hundred.
        S3Retry::setBaseDelayForTests(std::chrono::milliseconds(4));
        qputenv("CORVANTHEL_S3_JOURNAL", QFile::encodeName(journalPath()));
        // Keys no client writes as they are: each object holds its own key.
        QJsonObject seed;
        for (const QString &key : exactKeys())
            seed.insert(key, key);
        const QString seedPath = m_local.filePath(QStringLiteral("exact-seed.json"));
        QVERIFY(TestFiles::write(seedPath, QJsonDocument(seed).toJson()));
        qputenv("CORVANTHEL_S3_EXACT_SEED", QFile::encodeName(seedPath));
        m_peer = std::make_unique<S3Peer>(QStringList{"b", "endless", "broken", "exact", "slow", "nobatch"});
        // The buckets kept in memory beside "exact" need no configuring: each answers as its name says.
        QVERIFY2(m_peer->isRunning(), "the S3 peer did not start");
        m_connection = connectionTo(QStringLiteral("b"));
        m_session = std::make_shared<S3Session>(m_connection.get(), QString::fromLatin1(S3Peer::secret));
        QVERIFY(m_local.isValid());
    }

    void listsFoldersAndFilesOfOneLevel()
    {
        put(QStringLiteral("list/a.txt"), "aa");
        put(QStringLiteral("list/.hidden"), "h");
        put(QStringLiteral("list/sub/inner.txt"), "i");
        put(QStringLiteral("list/.dot/x"), "x");
        QCoro::waitFor(client().putEmptyObject(QStringLiteral("list/")));
        // A file and a folder of one name are two rows with different identities.
        put(QStringLiteral("list/same"), "file");
        put(QStringLiteral("list/same/child"), "c");

        const QList<RemoteFileItem> items = QCoro::waitFor(m_session->listDirectory(QStringLiteral("/list"), false));
        QCOMPARE(names(items), (QStringList{"same/", "sub/", "a.txt", "same"}));
        QCOMPARE(items[2].size, 2);
        QVERIFY(items[2].modifiedDate);
        QCOMPARE(items[0].path, items[3].path);
        QVERIFY(items[0].id != items[3].id);
        QCOMPARE(items[1].path, QStringLiteral("/list/sub"));
        QCOMPARE(names(QCoro::waitFor(m_session->listDirectory(QStringLiteral("list/"), true))),
                 (QStringList{".dot/", "same/", "sub/", ".hidden", "a.txt", "same"}));

        QCOMPARE(QCoro::waitFor(m_session->navigate(QStringLiteral("/list/sub"), false)).size(), 1);
        QCOMPARE(m_session->currentPath(), QStringLiteral("/list/sub"));
        QCOMPARE(QCoro::waitFor(m_session->folderSize(QStringLiteral("/list"))).size, 2 + 1 + 1 + 1 + 4 + 1);
    }

    void followsContinuationPages()
    {
        QList<QString> keys;
        for (int i = 0; i < 1003; ++i)
            keys.append(QStringLiteral("many/k%1").arg(i, 4, 10, QLatin1Char('0')));
        for (const QString &key : keys)
            QCoro::waitFor(client().putEmptyObject(key));
        const QList<RemoteFileItem> items = QCoro::waitFor(m_session->listDirectory(QStringLiteral("/many"), false));
        QCOMPARE(items.size(), 1003);
        QCOMPARE(QCoro::waitFor(client().listAllObjects(QStringLiteral("many/"))).size(), 1003);

        QCoro::waitFor(m_session->deleteItem(QStringLiteral("/many"), true));
        QVERIFY(QCoro::waitFor(client().listAllObjects(QStringLiteral("many/"))).isEmpty());
    }

    void repeatedContinuationTokenEndsTheListing()
    {
        auto endless = connectionTo(QStringLiteral("endless"));
        S3Session session(endless.get(), QString::fromLatin1(S3Peer::secret));
        const auto failure = taskFailure(session.listDirectory(QStringLiteral("/"), false));
        QVERIFY(failure);
        QVERIFY(failure->message.contains(QStringLiteral("would never end")));
        QVERIFY(taskFailure(session.folderSize(QStringLiteral("/"))));
    }

    void uploadsAndDownloadsByteIdenticalWithProgress()
    {
        const QByteArray content = randomBytes(3 * 1024 * 1024 + 5);
        const QString source = local(QStringLiteral("big.bin"));
        QVERIFY(TestFiles::write(source, content));
        QList<QPair<qint64, qint64>> sent;
        QCoro::waitFor(m_session->upload(QUrl::fromLocalFile(source), QStringLiteral("/transfer/big.bin"),
                                         [&sent](qint64 done, qint64 total) { sent.append({done, total}); }));
        QVERIFY(!sent.isEmpty());
        QCOMPARE(sent.first().second, content.size());

        const QString target = local(QStringLiteral("big-back.bin"));
        QVERIFY(TestFiles::write(target, "old content"));
        QList<QPair<qint64, qint64>> received;
        QCoro::waitFor(m_session->download(QStringLiteral("/transfer/big.bin"), QUrl::fromLocalFile(target),
                                           [&received](qint64 done, qint64 total) { received.append({done, total}); }));
        QVERIFY(TestFiles::read(target) == content);
        QVERIFY(!received.isEmpty());
        QCOMPARE(received.first().second, content.size());
        // Nothing is left beside the destination.
        QVERIFY(QDir(m_local.path()).entryList(QStringList{"big-back.bin*"}, QDir::Files | QDir::Hidden).size() == 1);
    }

    void namesThatNeedEncoding_data()
    {
        QTest::addColumn<QString>("name");
        QTest::newRow("space") << "a b.txt";
        QTest::newRow("plus") << "a+b.txt";
        QTest::newRow("hash") << "a#b.txt";
        QTest::newRow("question") << "a?b.txt";
        QTest::newRow("percent") << "100%.txt";
        QTest::newRow("unicode") << "Grüße 東京.txt";
        QTest::newRow("equals and ampersand") << "a=b&c.txt";
    }
    void namesThatNeedEncoding()
    {
        QFETCH(QString, name);
        const QString folder = QStringLiteral("/names/") + QString::number(qHash(name));
        const QString source = local(QStringLiteral("named-source"));
        QVERIFY(TestFiles::write(source, name.toUtf8()));
        QCoro::waitFor(m_session->upload(QUrl::fromLocalFile(source), folder + QLatin1Char('/') + name, {}));
        const QList<RemoteFileItem> items = QCoro::waitFor(m_session->listDirectory(folder, false));
        QCOMPARE(names(items), QStringList{name});
        const QString target = local(QStringLiteral("named-target"));
        QCoro::waitFor(m_session->download(items.first().path, QUrl::fromLocalFile(target), {}));
        QCOMPARE(TestFiles::read(target), name.toUtf8());
        QCoro::waitFor(m_session->deleteItem(items.first().path, false));
        QVERIFY(QCoro::waitFor(m_session->listDirectory(folder, false)).isEmpty());
    }

    // Keys are exact, byte for byte, and each row acts on exactly the keys at
    // or under its own key: a key whose name cannot be a path of its own is
    // left out instead of being shown as, and acted on as, another row.
    void rowsActOnExactlyTheirOwnKeys()
    {
        auto exact = connectionTo(QStringLiteral("exact"));
        S3Session session(exact.get(), QString::fromLatin1(S3Peer::secret));
        const auto listed = [&](const QString &path) { return names(QCoro::waitFor(session.listDirectory(path, true))); };
        QCOMPARE(listed(QStringLiteral("/")), (QStringList{"d/", "e/", "h/", "t/", "u/", " lead"}));
        QCOMPARE(listed(QStringLiteral("/t")), (QStringList{"report", "report "}));
        QCOMPARE(listed(QStringLiteral("/d")), QStringList{"keep.txt"});
        QCOMPARE(listed(QStringLiteral("/e")), QStringList{"z"});
        QCOMPARE(listed(QStringLiteral("/h")), QStringList{"trailing space "});
        QVERIFY(loggedText().contains(QStringLiteral("leaves out \"d//\"")));

        // Every file row downloads its own object.
        for (const QString &folder : {QStringLiteral("/"), QStringLiteral("/t"), QStringLiteral("/h")}) {
            for (const RemoteFileItem &item : QCoro::waitFor(session.listDirectory(folder, true))) {
                if (item.isDirectory)
                    continue;
                forgetReceived();
                const QString target = local(QStringLiteral("exact-target"));
                QCoro::waitFor(session.download(item.path, QUrl::fromLocalFile(target), {}));
                const QString key = item.path.mid(1);
                QCOMPARE(TestFiles::read(target), key.toUtf8());
                QCOMPARE(received(), QStringList{QStringLiteral("GET ") + key});
            }
        }

        // Deleting a row deletes its own key; deleting a folder, the keys under
        // its prefix. The twin a server that trims keys would take for a key
        // with a blank at an end is read before and, where it was there, after.
        forgetReceived();
        QCoro::waitFor(session.deleteItem(QStringLiteral("/t/report "), false));
        QCOMPARE(received(), (QStringList{"HEAD t/report", "DELETE t/report ", "HEAD t/report ", "HEAD t/report"}));
        QCOMPARE(listed(QStringLiteral("/t")), QStringList{"report"});
        forgetReceived();
        QCoro::waitFor(session.deleteItem(QStringLiteral("/d"), true));
        QStringList deleted = received();
        deleted.sort();
        QCOMPARE(deleted, (QStringList{"DELETE d/", "DELETE d//x.txt", "DELETE d/keep.txt"}));

        // A request path loses its "." and ".." parts on the way out, and would
        // reach another object: a folder holding such a key is refused whole.
        forgetReceived();
        const std::optional<TaskFailure> refused = taskFailure(session.deleteItem(QStringLiteral("/e"), true));
        QVERIFY(refused);
        QCOMPARE(refused->kind, ErrorKind::unsupported);
        QVERIFY(refused->message.startsWith(QStringLiteral("The object “e/.")));
        QVERIFY(!received().contains(QStringLiteral("DELETE e/z")));
        QCOMPARE(listed(QStringLiteral("/e")), QStringList{"z"});
        QCOMPARE(listed(QStringLiteral("/")), (QStringList{"e/", "h/", "t/", "u/", " lead"}));
        forgetReceived();
        QCoro::waitFor(session.deleteItem(QStringLiteral("/ lead"), false));
        QCOMPARE(received(), (QStringList{"HEAD lead", "DELETE  lead", "HEAD  lead"}));
    }

    // One listing of a whole tree finds exactly what the folder-by-folder
    // listing finds, keys that can't be paths of their own and a file and a
    // folder of one name included: a replace reads items this way.
    void aTreeListingFindsWhatTheFolderWalkFinds()
    {
        auto exact = connectionTo(QStringLiteral("exact"));
        S3Session session(exact.get(), QString::fromLatin1(S3Peer::secret));
        for (const QString &key : {QStringLiteral("tree/a.txt"), QStringLiteral("tree/sub/b"), QStringLiteral("tree/sub/"),
                                   QStringLiteral("tree/empty/"), QStringLiteral("tree/same"), QStringLiteral("tree/same/c"),
                                   QStringLiteral("tree/.hidden/d"), QStringLiteral("tree/x//y"), QStringLiteral("tree/")})
            QCoro::waitFor(session.client().putEmptyObject(key));
        // What the walk finds: relative path → "folder" or the file's version.
        const auto walked = [&](const QString &root) {
            QMap<QString, QStringList> found;
            QStringList pending{QString()};
            while (!pending.isEmpty()) {
                const QString relative = pending.takeFirst();
                const QString folder = relative.isEmpty() ? root : root + QLatin1Char('/') + relative;
                for (const RemoteFileItem &item : QCoro::waitFor(session.listDirectory(folder, true))) {
                    const QString path = relative.isEmpty() ? item.name : relative + QLatin1Char('/') + item.name;
                    found[path] << (item.isDirectory ? QStringLiteral("folder") : item.version);
                    if (item.isDirectory)
                        pending << path;
                }
            }
            return found;
        };
        const auto inOneGo = [&](const QString &root) {
            QMap<QString, QStringList> found;
            for (const RemoteBackend::TreeEntry &entry : QCoro::waitFor(session.listTree(root)))
                found[entry.relative] << (entry.item.isDirectory ? QStringLiteral("folder") : entry.item.version);
            return found;
        };
        for (const QString &root : {QStringLiteral("/tree"), QStringLiteral("/"), QStringLiteral("/tree/sub"),
                                    QStringLiteral("/absent")}) {
            QMap<QString, QStringList> walk = walked(root);
            QMap<QString, QStringList> tree = inOneGo(root);
            for (QMap<QString, QStringList> *found : {&walk, &tree}) {
                for (QStringList &kinds : *found)
                    kinds.sort();
            }
            QCOMPARE(tree, walk);
        }
        QCOMPARE(inOneGo(QStringLiteral("/tree")).keys(),
                 (QStringList{".hidden", ".hidden/d", "a.txt", "empty", "same", "same/c", "sub", "sub/b", "x"}));
        QCoro::waitFor(session.deleteItem(QStringLiteral("/tree"), true));
        QVERIFY(inOneGo(QStringLiteral("/tree")).isEmpty());
    }

    // A folder's keys go in batches that name each key exactly, characters
    // XML would change included; a key the server refuses fails the delete
    // instead of passing for deleted.
    void aFolderDeleteNamesEveryKeyExactly()
    {
        auto exact = connectionTo(QStringLiteral("exact"));
        S3Session session(exact.get(), QString::fromLatin1(S3Peer::secret));
        const QStringList keys{QStringLiteral("batch/"), QStringLiteral("batch/cr\rkey"), QStringLiteral("batch/tab\tand\nline"),
                               QStringLiteral("batch/a&b<c>d"), QStringLiteral("batch/trailing "),
                               QStringLiteral("batch/deep/"), QStringLiteral("batch/deep/inner")};
        for (const QString &key : keys)
            QCoro::waitFor(session.client().putEmptyObject(key));
        QCoro::waitFor(session.client().putEmptyObject(QStringLiteral("batch-beside/cr\nkey")));
        forgetReceived();
        QCoro::waitFor(session.deleteItem(QStringLiteral("/batch"), true));
        QStringList deleted = received();
        // A key no batch can name goes alone, and is read back by its name: its delete's answer names nothing.
        QCOMPARE(deleted.filter(QRegularExpression(QStringLiteral("^HEAD "))), QStringList{"HEAD batch/trailing "});
        deleted.removeIf([](const QString &request) { return request.startsWith(u"HEAD "); });
        // The markers last, the deepest first: a cut part-way leaves what still holds something listed.
        QCOMPARE(deleted.mid(deleted.size() - 2), (QStringList{"DELETE batch/deep/", "DELETE batch/"}));
        deleted.sort();
        QStringList expected;
        for (const QString &key : keys)
            expected << QStringLiteral("DELETE ") + key;
        expected.sort();
        QCOMPARE(deleted, expected);
        QVERIFY(QCoro::waitFor(session.client().listAllObjects(QStringLiteral("batch/"))).isEmpty());
        QCOMPARE(QCoro::waitFor(session.client().listAllObjects(QStringLiteral("batch-beside/"))).size(), 1);

        QCoro::waitFor(session.client().putEmptyObject(QStringLiteral("guarded/free")));
        QCoro::waitFor(session.client().putEmptyObject(QStringLiteral("guarded/locked-one")));
        const std::optional<TaskFailure> refused = taskFailure(session.deleteItem(QStringLiteral("/guarded"), true));
        QVERIFY(refused);
        QCOMPARE(refused->kind, ErrorKind::permission);
        QCOMPARE(refused->message,
                 QStringLiteral("The storage service refused to delete “guarded/locked-one”: Access Denied (AccessDenied)."));
        QCOMPARE(names(QCoro::waitFor(session.listDirectory(QStringLiteral("/guarded"), true))), QStringList{"locked-one"});

        // A refusal that gives no code is a refusal still.
        QCoro::waitFor(session.client().putEmptyObject(QStringLiteral("held/codeless-one")));
        const std::optional<TaskFailure> held =
            taskFailure(session.client().deleteObjects({QStringLiteral("held/codeless-one")}));
        QVERIFY(held);
        QCOMPARE(held->message, QStringLiteral("The storage service refused to delete “held/codeless-one”: Object is held."));
    }

    // A Delete of selected files reads every key back by its name, those the
    // batch's answer named as deleted too: no listing after it would show
    // one the server kept. A folder's Delete takes the answer's word for a
    // key it names, since its listing afterwards finds one kept, and reads
    // back only what the answer left out. A key left out is deleted once
    // more alone and read again, on both.
    void aBatchDeleteReadsBackOnlyWhatItsAnswerLeftOut()
    {
        auto exact = connectionTo(QStringLiteral("exact"));
        S3Session session(exact.get(), QString::fromLatin1(S3Peer::secret));
        const auto reads = [this] {
            QStringList heads = received().filter(QRegularExpression(QStringLiteral("^HEAD ")));
            heads.sort();
            return heads;
        };
        const QStringList paths{QStringLiteral("/named/a"), QStringLiteral("/named/b"), QStringLiteral("/named/unnamed-c")};
        for (const QString &path : paths)
            QCoro::waitFor(session.client().putEmptyObject(path.mid(1)));
        forgetReceived();
        QCoro::waitFor(session.deleteFilesOutright(paths));
        QCOMPARE(reads(), (QStringList{"HEAD named/a", "HEAD named/b", "HEAD named/unnamed-c", "HEAD named/unnamed-c"}));
        QCOMPARE(received().filter(QRegularExpression(QStringLiteral("^DELETE "))),
                 (QStringList{"DELETE named/a", "DELETE named/b", "DELETE named/unnamed-c"}));
        QVERIFY(QCoro::waitFor(session.client().listAllObjects(QStringLiteral("named/"))).isEmpty());

        for (const QString &path : paths)
            QCoro::waitFor(session.client().putEmptyObject(QStringLiteral("folder") + path.mid(1)));
        forgetReceived();
        const std::optional<TaskFailure> deleted = taskFailure(session.deleteItem(QStringLiteral("/foldernamed"), true));
        QVERIFY2(!deleted, deleted ? qPrintable(deleted->message) : "");
        QCOMPARE(reads(), (QStringList{"HEAD foldernamed/unnamed-c", "HEAD foldernamed/unnamed-c"}));
        QVERIFY(QCoro::waitFor(session.client().listAllObjects(QStringLiteral("foldernamed/"))).isEmpty());
    }

    // Keys holding a carriage return or a control character are acted on
    // exactly, whether the server writes them escaped, as they are (an XML
    // reader folds a raw carriage return into a line feed, and refuses
    // U+0001) or URL-encoded: each row deletes its own key, a folder named
    // with one opens and deletes, downloads whole and is replaced.
    void keysWithControlCharactersAreActedOnExactly_data()
    {
        QTest::addColumn<QString>("bucket");
        QTest::newRow("escaped") << "exact";
        QTest::newRow("written as they are") << "rawcr";
        QTest::newRow("URL-encoded") << "encoded";
    }
    void keysWithControlCharactersAreActedOnExactly()
    {
        QFETCH(QString, bucket);
        auto connection = connectionTo(bucket);
        auto session = std::make_shared<S3Session>(connection.get(), QString::fromLatin1(S3Peer::secret));
        S3RESTClient &direct = session->client();
        const auto keysBelow = [&](const QString &prefix) {
            QStringList keys;
            for (const S3ObjectListing::Object &object : QCoro::waitFor(direct.listAllObjects(prefix)))
                keys << object.key;
            keys.sort();
            return keys;
        };
        const QString control = QStringLiteral("ctl/a\x01" "b.txt");
        for (const QString &key : {QStringLiteral("cr/note\rx.txt"), QStringLiteral("cr/note\nx.txt"),
                                   QStringLiteral("cr/e\r/in.txt"), QStringLiteral("cr/e\n/keep.txt"),
                                   QStringLiteral("cr/a+b c.txt"), control}) {
            const QString source = local(QStringLiteral("control-source"));
            QVERIFY(TestFiles::write(source, key.toUtf8()));
            QCoro::waitFor(direct.uploadFile(source, key, {}));
        }
        QStringList rows = names(QCoro::waitFor(session->listDirectory(QStringLiteral("/cr"), true)));
        rows.sort();
        QCOMPARE(rows, (QStringList{"a+b c.txt", "e\n/", "e\r/", "note\nx.txt", "note\rx.txt"}));
        QCOMPARE(names(QCoro::waitFor(session->listDirectory(QStringLiteral("/cr/e\r"), true))), QStringList{"in.txt"});

        // A key with U+0001 leaves its folder readable, and downloads.
        QCOMPARE(names(QCoro::waitFor(session->listDirectory(QStringLiteral("/ctl"), true))),
                 QStringList{QStringLiteral("a\x01" "b.txt")});
        const QString controlCopy = local(QStringLiteral("control-copy"));
        QCoro::waitFor(session->download(QLatin1Char('/') + control, QUrl::fromLocalFile(controlCopy), {}));
        QCOMPARE(TestFiles::read(controlCopy), control.toUtf8());

        // Each row deletes its own key, a folder only its own keys.
        for (const auto &[path, isFolder] : std::initializer_list<std::pair<QString, bool>>{
                 {QStringLiteral("/cr/note\rx.txt"), false}, {QStringLiteral("/cr/e\r"), true}, {QStringLiteral("/ctl"), true}}) {
            const std::optional<TaskFailure> failure = taskFailure(session->deleteItem(path, isFolder));
            QVERIFY2(!failure, failure ? qPrintable(failure->message) : "");
        }
        QCOMPARE(keysBelow(QStringLiteral("cr/")),
                 (QStringList{"cr/a+b c.txt", "cr/e\n/keep.txt", "cr/note\nx.txt"}));
        QCOMPARE(keysBelow(QStringLiteral("ctl/")), QStringList());

        // A folder holding a file named with one downloads whole.
        const QString source = local(QStringLiteral("control-source"));
        QVERIFY(TestFiles::write(source, "r"));
        QCoro::waitFor(direct.uploadFile(source, QStringLiteral("dl/c\rr.txt"), {}));
        QCoro::waitFor(direct.uploadFile(source, QStringLiteral("dl/a.txt"), {}));
        QTemporaryDir target;
        QCoro::waitFor(session->download(QStringLiteral("/dl"), QUrl::fromLocalFile(target.filePath("dl")), {}));
        QStringList downloaded = filesBelow(target.filePath("dl"));
        downloaded.sort();
        QCOMPARE(downloaded, (QStringList{target.filePath("dl/a.txt"), target.filePath("dl/c\rr.txt")}));

        // A folder whose new version holds one is replaced, and ends whole.
        QCoro::waitFor(direct.uploadFile(source, QStringLiteral("rep/rf/old.txt"), {}));
        const QString folder = local(bucket + QStringLiteral("/rf"));
        QVERIFY(QDir().mkpath(folder));
        QVERIFY(TestFiles::write(folder + QStringLiteral("/c\rr.txt"), "new"));
        auto transfers = RemoteTransfers::create(session);
        const QList<RemoteFileItem> listed = QCoro::waitFor(session->listDirectory(QStringLiteral("/rep"), true));
        const std::optional<TaskFailure> failure =
            taskFailure(transfers->upload({QUrl::fromLocalFile(folder)}, QStringLiteral("/rep"), listed, true));
        QVERIFY2(!failure, failure ? qPrintable(failure->message) : "");
        QCOMPARE(keysBelow(QStringLiteral("rep/")), (QStringList{"rep/rf/c\rr.txt"}));
        QVERIFY(ReplaceJournal::pending(session->connectionId()).isEmpty());
    }

    // Keys holding U+FFFE or U+FFFF, valid in a name but not in XML 1.0,
    // whether the server writes them as they are or URL-encoded: their folder
    // opens with their exact names and deletes whole, though a batch can't
    // name them (a server answers a body holding one 500 and deletes nothing).
    void keysXmlCannotCarryAreActedOnExactly_data()
    {
        QTest::addColumn<QString>("bucket");
        QTest::newRow("written as they are") << "exact";
        QTest::newRow("URL-encoded") << "nonchar";
    }
    void keysXmlCannotCarryAreActedOnExactly()
    {
        QFETCH(QString, bucket);
        auto connection = connectionTo(bucket);
        S3Session session(connection.get(), QString::fromLatin1(S3Peer::secret));
        const QStringList keys{QStringLiteral("nc/a\uFFFF"), QStringLiteral("nc/b\uFFFE.txt"), QStringLiteral("nc/plain.txt"),
                               QStringLiteral("nc/sub/c.txt"), QStringLiteral("nc-beside.txt")};
        for (const QString &key : keys)
            QCoro::waitFor(session.client().putEmptyObject(key));
        const std::optional<TaskFailure> opened = taskFailure(session.listDirectory(QStringLiteral("/nc"), true));
        QVERIFY2(!opened, opened ? qPrintable(opened->message) : "");
        QStringList rows = names(QCoro::waitFor(session.listDirectory(QStringLiteral("/nc"), true)));
        rows.sort();
        QCOMPARE(rows, (QStringList{QStringLiteral("a\uFFFF"), QStringLiteral("b\uFFFE.txt"), "plain.txt", "sub/"}));

        const std::optional<TaskFailure> failure = taskFailure(session.deleteItem(QStringLiteral("/nc"), true));
        QVERIFY2(!failure, failure ? qPrintable(failure->message) : "");
        QVERIFY(QCoro::waitFor(session.client().listAllObjects(QStringLiteral("nc/"))).isEmpty());
        QCOMPARE(QCoro::waitFor(session.client().listAllObjects(QStringLiteral("nc-beside"))).size(), 1);
    }

    // A server that trims a trailing blank from the keys of a batch answers
    // "x " deleted and keeps it: what was asked is read back, a key still
    // there goes once more alone, and one the server keeps even then is
    // told, by path, once every other key went. A file already gone is no failure.
    void aKeyTheServerKeepsIsTriedAloneThenTold_data()
    {
        QTest::addColumn<QString>("bucket");
        QTest::addColumn<bool>("keptAlone");
        QTest::newRow("removed alone") << "trimming" << false;
        QTest::newRow("kept even alone") << "trimmingalways" << true;
    }
    void aKeyTheServerKeepsIsTriedAloneThenTold()
    {
        QFETCH(QString, bucket);
        QFETCH(bool, keptAlone);
        auto connection = connectionTo(bucket);
        S3Session session(connection.get(), QString::fromLatin1(S3Peer::secret));
        const auto keysBelow = [&](const QString &prefix) {
            QStringList keys;
            for (const S3ObjectListing::Object &object : QCoro::waitFor(session.client().listAllObjects(prefix)))
                keys << object.key;
            keys.sort();
            return keys;
        };
        // Files left on the server, and what the user reads of them; nothing where the delete ended whole.
        const auto leftBy = [](QCoro::Task<> deleting) {
            std::optional<std::pair<QStringList, QString>> left;
            auto guarded = [&]() -> QCoro::Task<> {
                try {
                    co_await std::move(deleting);
                } catch (const FilesLeftOnServer &error) {
                    left = std::pair{error.paths(), error.userMessage()};
                }
            };
            QCoro::waitFor(guarded());
            return left;
        };

        // Named files, more than are looked at one by one.
        QStringList paths{QStringLiteral("/tr/x "), QStringLiteral("/tr/absent.txt"), QStringLiteral("/tr/sub/z ")};
        for (int index = 0; index < 20; ++index)
            paths << QStringLiteral("/tr/many-%1.txt").arg(index);
        for (const QString &path : paths) {
            if (path != u"/tr/absent.txt")
                QCoro::waitFor(session.client().putEmptyObject(path.mid(1)));
        }
        QCoro::waitFor(session.client().putEmptyObject(QStringLiteral("tr/keep ")));
        const auto named = leftBy(session.deleteFilesOutright(paths));
        if (keptAlone) {
            QVERIFY(named);
            QCOMPARE(named->first, (QStringList{"/tr/x ", "/tr/sub/z "}));
            QCOMPARE(named->second, QStringLiteral("“sub/z ”, “x ” in “/tr” couldn’t be deleted: the server answered "
                                                   "twice that they were, but they are still there. They were left as "
                                                   "they are."));
            QCOMPARE(keysBelow(QStringLiteral("tr/")), (QStringList{"tr/keep ", "tr/sub/z ", "tr/x "}));
        } else {
            QVERIFY2(!named, named ? qPrintable(named->second) : "");
            QCOMPARE(keysBelow(QStringLiteral("tr/")), QStringList{"tr/keep "});
        }

        // A folder's Delete, whose keys go in the same batches.
        for (const QString &key : {QStringLiteral("fd/"), QStringLiteral("fd/x "), QStringLiteral("fd/a.txt")})
            QCoro::waitFor(session.client().putEmptyObject(key));
        const auto folder = leftBy(session.deleteItem(QStringLiteral("/fd"), true));
        if (keptAlone) {
            QVERIFY(folder);
            QCOMPARE(folder->first, QStringList{"/fd/x "});
            QCOMPARE(folder->second, QStringLiteral("“x ” in “/fd” couldn’t be deleted: the server answered twice "
                                                    "that it was, but it is still there. It was left as it is."));
            QCOMPARE(keysBelow(QStringLiteral("fd/")), QStringList{"fd/x "});
        } else {
            QVERIFY2(!folder, folder ? qPrintable(folder->second) : "");
            QCOMPARE(keysBelow(QStringLiteral("fd/")), QStringList());
        }
    }

    // A listing that lags behind writes leaves out a key just written: a
    // folder's Delete reads the folder again and says what is left where
    // another program wrote it (what this one wrote it deletes by name),
    // and a replace reads what it uploaded by name where its staged copy's
    // listing leaves it out, and ends whole.
    void aListingThatLagsNeverPassesForTheWholeFolder()
    {
        auto connection = connectionTo(QStringLiteral("lagging"));
        auto session = std::make_shared<S3Session>(connection.get(), QString::fromLatin1(S3Peer::secret));
        // Another program: what this one wrote isn't known to it.
        const std::unique_ptr<Relayed> relay = relayed(QStringLiteral("lagging"));
        S3Session &elsewhere = *relay->session;
        const QString source = local(QStringLiteral("lag-source"));
        QVERIFY(TestFiles::write(source, "x"));
        QCoro::waitFor(session->client().uploadFile(source, QStringLiteral("lagdel/a.txt"), {}));
        QCoro::waitFor(elsewhere.client().uploadFile(source, QStringLiteral("lagdel/lag-b.txt"), {}));
        const std::optional<TaskFailure> deleted = taskFailure(session->deleteItem(QStringLiteral("/lagdel"), true));
        QVERIFY(deleted);
        QCOMPARE(deleted->message, QStringLiteral("“lagdel” wasn’t deleted whole: “lag-b.txt” is still in it."));

        const QMap<QString, QByteArray> old{{"rep/rf/a.txt", "old a"}, {"rep/rf/lag-b.txt", "old b"}};
        for (auto it = old.cbegin(); it != old.cend(); ++it) {
            QVERIFY(TestFiles::write(source, it.value()));
            QCoro::waitFor(session->client().uploadFile(source, it.key(), {}));
        }
        // Listed once: the old folder reads whole from now on.
        QCOMPARE(QCoro::waitFor(session->client().listAllObjects(QStringLiteral("rep/"))).size(), 1);
        const QString folder = local(QStringLiteral("lagging/rf"));
        QVERIFY(QDir().mkpath(folder));
        QVERIFY(TestFiles::write(folder + QStringLiteral("/a.txt"), "new a"));
        QVERIFY(TestFiles::write(folder + QStringLiteral("/lag-b.txt"), "new b"));
        auto transfers = RemoteTransfers::create(session);
        const QList<RemoteFileItem> listed = QCoro::waitFor(session->listDirectory(QStringLiteral("/rep"), true));
        const std::optional<TaskFailure> replaced =
            taskFailure(transfers->upload({QUrl::fromLocalFile(folder)}, QStringLiteral("/rep"), listed, true));
        QVERIFY2(!replaced, replaced ? qPrintable(replaced->message) : "");
        QMap<QString, QByteArray> stored;
        const QString copy = local(QStringLiteral("lag-copy"));
        for (const S3ObjectListing::Object &object : QCoro::waitFor(session->client().listAllObjects(QString()))) {
            QFile::remove(copy);
            QCoro::waitFor(session->client().downloadObject(object.key, copy, {}));
            stored.insert(object.key, TestFiles::read(copy));
        }
        stored.remove(QStringLiteral("lagdel/lag-b.txt"));
        QCOMPARE(stored, (QMap<QString, QByteArray>{{"rep/rf/a.txt", "new a"}, {"rep/rf/lag-b.txt", "new b"}}));
        QVERIFY(ReplaceJournal::pending(session->connectionId()).isEmpty());
    }

    // A listing that lags behind the copies of a replace leaves an old file
    // out of the read its removal acts on, and files of the staged copy out
    // of the read its removal acts on, for one read or several: the replace
    // reads each old file, and each staged key its record names, by its
    // name, removes what still reads as old or as staged, and only then
    // ends, leaving nothing of the hidden copy.
    void aListingThatLagsAfterTheCopiesLeavesNoOldFile_data()
    {
        QTest::addColumn<QString>("bucket");
        QTest::addColumn<int>("lags");
        QTest::newRow("one listing") << "copylag" << 1;
        QTest::newRow("three listings") << "copylag3" << 3;
    }
    void aListingThatLagsAfterTheCopiesLeavesNoOldFile()
    {
        QFETCH(QString, bucket);
        QFETCH(int, lags);
        auto connection = connectionTo(bucket);
        auto session = std::make_shared<S3Session>(connection.get(), QString::fromLatin1(S3Peer::secret));
        seedKeys(*session, {{"cl/rf/a.txt", "old a"}, {"cl/rf/lag-old.txt", "old only"}, {"cl/rf/lag-both.txt", "old both"}});
        const QString folder = localFolderOf(bucket, {{"a.txt", "new a"},
                                                      {"b.txt", "new b"},
                                                      {"lag-both.txt", "new both"},
                                                      {"lag-new.txt", "new deep"}});
        const std::optional<TaskFailure> failure = replaceInto(session, folder, QStringLiteral("/cl"));
        QVERIFY2(!failure, failure ? qPrintable(failure->message) : "");
        QVERIFY(ReplaceJournal::pending(session->connectionId()).isEmpty());
        // The bucket's listings leave nothing out from here on.
        for (int listing = 0; listing < lags; ++listing)
            QCoro::waitFor(session->client().listAllObjects(QStringLiteral("cl/")));
        QCOMPARE(storedBelow(QStringLiteral("cl/"), session.get()), (QMap<QString, QByteArray>{{"cl/rf/a.txt", "new a"},
                                                                                                {"cl/rf/b.txt", "new b"},
                                                                                                {"cl/rf/lag-both.txt", "new both"},
                                                                                                {"cl/rf/lag-new.txt", "new deep"}}));
    }

    // The old version's folders go side by side, deepest first: one another
    // client wrote into since the answer stays, with every folder above it,
    // and what was written is told as added; its emptied neighbours go.
    void oldFoldersGoSideBySideAndOneWrittenIntoStays()
    {
        ScriptedAlertPresenter alerts;
        auto connection = connectionTo(QStringLiteral("exact"));
        auto session = std::make_shared<S3Session>(connection.get(), QString::fromLatin1(S3Peer::secret));
        const QMap<QString, QByteArray> old{{"nf/rf/keep.txt", "old keep"}, {"nf/rf/gone/", ""},
                                            {"nf/rf/gone/a/", ""},          {"nf/rf/gone/a/b/", ""},
                                            {"nf/rf/gone/a/b/x.txt", "x"},  {"nf/rf/gone/a/c/", ""},
                                            {"nf/rf/gone/a/c/y.txt", "y"},  {"nf/rf/gone/d/", ""},
                                            {"nf/rf/gone/d/z.txt", "z"},    {"nf/rf/gone/e/", ""},
                                            {"nf/rf/gone/f/", ""},          {"nf/rf/gone/f/g/", ""},
                                            {"nf/rf/gone/f/g/h.txt", "h"}};
        seedKeys(*session, old);
        const ReplaceSteps::ItemShape answered =
            QCoro::waitFor(ReplaceSteps::remoteShape(session, QStringLiteral("/nf/rf"), true));
        // Written into a folder that comes, deepest first, after emptied ones and before their parent.
        seedKeys(*session, {{"nf/rf/gone/f/g/w.txt", "theirs"}});
        const QString folder = localFolderOf(QStringLiteral("nested-old"), {{"keep.txt", "new keep"}});
        const std::optional<TaskFailure> failure = replaceAnswered(session, folder, QStringLiteral("/nf"), answered);
        QVERIFY2(!failure, failure ? qPrintable(failure->message) : "");
        QCOMPARE(storedBelow(QStringLiteral("nf/"), session.get()),
                 (QMap<QString, QByteArray>{{"nf/rf/keep.txt", "new keep"},
                                            {"nf/rf/gone/", ""},
                                            {"nf/rf/gone/f/", ""},
                                            {"nf/rf/gone/f/g/", ""},
                                            {"nf/rf/gone/f/g/w.txt", "theirs"}}));
        QVERIFY(ReplaceJournal::pending(session->connectionId()).isEmpty());
        QTRY_COMPARE(alerts.alerts.size(), 1);
        QCOMPARE(alerts.alerts.first().informativeText,
                 QStringLiteral("“rf” in “/nf” was replaced by its new version. “gone/f/g/w.txt” was added to “rf” on "
                                "the server while it was being replaced, from another window, connection or program, "
                                "and was kept there."));
    }

    // A server that gives each copy an ETag of its own, a replace cut once
    // its copies were made: the next settle knows them for its own, as
    // the record noted them, finishes the replace and blames nobody.
    void aCutAfterTheCopiesKnowsWhatTheyPlaced()
    {
        ScriptedAlertPresenter alerts;
        FaultProxy proxy(quint16(QUrl(m_peer->endpoint()).port()));
        auto connection = connectionTo(QStringLiteral("owntag"));
        connection->setEndpoint(QStringLiteral("http://127.0.0.1:%1").arg(proxy.port()));
        auto session = std::make_shared<S3Session>(connection.get(), QString::fromLatin1(S3Peer::secret));
        seedKeys(*session, {{"oc/rf/a.txt", "old a"}, {"oc/rf/b.txt", "old b"}, {"oc/rf/d.txt", "old d"},
                            {"oc/rf/cut-old.txt", "old only"}});
        const QString folder = localFolderOf(QStringLiteral("owntag-cut"), {{"a.txt", "new a"}, {"b.txt", "new b"}, {"d.txt", "new d"}});
        // The delete of the old-only file comes once every copy was made.
        proxy.cutMarker = "cut-old";
        const std::optional<TaskFailure> failure = replaceInto(session, folder, QStringLiteral("/oc"));
        QVERIFY2(failure, "the replace said it ended whole");
        QVERIFY(proxy.cuts > 0);
        QCOMPARE(ReplaceJournal::pending(session->connectionId()).size(), 1);
        const qsizetype toldAtCut = alerts.alerts.size();

        proxy.cutMarker.clear();
        QTRY_VERIFY_WITH_TIMEOUT(QCoro::waitFor(ReplaceRecovery::recover(session))
                                     && ReplaceJournal::pending(session->connectionId()).isEmpty(),
                                 30'000);
        QCOMPARE(storedBelow(QStringLiteral("oc/"), session.get()),
                 (QMap<QString, QByteArray>{{"oc/rf/a.txt", "new a"}, {"oc/rf/b.txt", "new b"}, {"oc/rf/d.txt", "new d"}}));
        for (qsizetype index = toldAtCut; index < alerts.alerts.size(); ++index)
            QFAIL(qPrintable(alerts.alerts.at(index).informativeText));
    }

    // The versions a pending record notes as placed, by path, the last note
    // of a path standing, read whole from its file.
    static QHash<QString, QString> notedPlaced(const ReplaceJournal::Record &pending)
    {
        const std::optional<ReplaceJournal::Record> record =
            ReplaceJournal::fromJson(TestFiles::read(ReplaceJournal::recordFile(pending.id)));
        QHash<QString, QString> noted;
        if (!record)
            return {{QStringLiteral("unreadable"), pending.id}};
        for (const auto &[path, version] : record->placedVersions)
            noted.insert(path, version);
        return noted;
    }

    // A server that gives each copy an ETag of its own, a replace cut while
    // its copies were in flight: one copy was made but its answer never
    // came back, so its ETag never reached the record. The
    // next settle tells each such file by its bytes against the staged
    // copy: the new version is known for this replace's own and noted, a
    // write of another client's with other bytes of the same size is kept
    // and told as theirs, and a file too large to compare is kept and told
    // as what can't be told, never as another program's.
    void aCopyWhoseAnswerWasLostIsToldByItsBytes_data()
    {
        QTest::addColumn<QString>("prefix");
        QTest::addColumn<bool>("otherWrite");
        QTest::addColumn<bool>("large");
        QTest::newRow("copies only") << "lc" << false << false;
        QTest::newRow("another write of the same size") << "lw" << true << false;
        QTest::newRow("a file too large to compare") << "ll" << false << true;
    }
    void aCopyWhoseAnswerWasLostIsToldByItsBytes()
    {
        QFETCH(QString, prefix);
        QFETCH(bool, otherWrite);
        QFETCH(bool, large);
        ScriptedAlertPresenter alerts;
        const std::unique_ptr<Relayed> relay = relayed(QStringLiteral("owntag"));
        FaultProxy &proxy = relay->proxy;
        const std::shared_ptr<S3Session> session = relay->session;
        const QString root = prefix + QStringLiteral("/rf/");
        seedKeys(*session, {{root + "a.txt", "old a"}, {root + "b.txt", "old b"}, {root + "c.txt", "old c"},
                            {root + "d.txt", "old d"}, {root + "cut-old.txt", "old only"}});
        QMap<QString, QByteArray> newFiles{{"a.txt", "new a"}, {"b.txt", "new b"}, {"c.txt", "new c"}, {"d.txt", "new d"}};
        // A few bytes more than a settle reads to compare.
        const QByteArray largeBytes = large ? randomBytes(64 * 1024 * 1024 + 4) : QByteArray();
        if (large)
            newFiles.insert(QStringLiteral("e.bin"), largeBytes);
        const QString folder = localFolderOf(QStringLiteral("lost-answer-") + prefix, newFiles);

        // Every copy is made; the answer to the one into c.txt (or the large
        // file) is lost, as are those to the reads that would tell it by its
        // bytes at once (a network that drops everything about that key).
        const QString lost = large ? QStringLiteral("e.bin") : QStringLiteral("c.txt");
        proxy.answerDropMarker = " /owntag/" + (root + lost).toUtf8() + ' ';
        const std::optional<TaskFailure> failure = replaceInto(session, folder, QLatin1Char('/') + prefix);
        proxy.answerDropMarker.clear();
        QVERIFY2(failure, "the replace said it ended whole");
        QVERIFY(proxy.answersDropped > 0);
        QList<ReplaceJournal::Record> pending = ReplaceJournal::pending(session->connectionId());
        QCOMPARE(pending.size(), 1);
        // Copies note their ETags as their answers come: the lost one's never came.
        QVERIFY(!notedPlaced(pending.first()).contains(QLatin1Char('/') + root + lost));
        const qsizetype toldAtCut = alerts.alerts.size();
        if (otherWrite)
            seedKeys(*session, {{root + "b.txt", "oth b"}});

        // A settle cut once it went on from its reads: what it told by bytes is noted by then.
        proxy.cutMarker = "cut-old";
        const int cutsBefore = proxy.cuts;
        QTRY_VERIFY_WITH_TIMEOUT((QCoro::waitFor(ReplaceRecovery::recover(session)), proxy.cuts > cutsBefore)
                                     || ReplaceJournal::pending(session->connectionId()).isEmpty(),
                                 30'000);
        proxy.cutMarker.clear();
        pending = ReplaceJournal::pending(session->connectionId());
        QVERIFY2(pending.size() == 1, qPrintable(QStringLiteral("the settle ended before the old file went: ")
                                                 + (alerts.alerts.isEmpty() ? QString() : alerts.alerts.last().informativeText)));
        QStringList placedPaths;
        for (const char *name : {"a.txt", "b.txt", "c.txt", "d.txt"}) {
            if (!(otherWrite && QLatin1String(name) == QLatin1String("b.txt")))
                placedPaths << QLatin1Char('/') + root + QLatin1String(name);
        }
        const QHash<QString, QString> now = QCoro::waitFor(session->versionsByName(placedPaths));
        const QHash<QString, QString> noted = notedPlaced(pending.first());
        for (const QString &path : std::as_const(placedPaths)) {
            QVERIFY2(!now.value(path).isEmpty(), qPrintable(path));
            QCOMPARE(noted.value(path), now.value(path));
        }
        QVERIFY(!noted.contains(QLatin1Char('/') + root + QStringLiteral("e.bin")));

        QTRY_VERIFY_WITH_TIMEOUT(QCoro::waitFor(ReplaceRecovery::recover(session))
                                     && ReplaceJournal::pending(session->connectionId()).isEmpty(),
                                 30'000);
        QMap<QString, QByteArray> expected{{root + "a.txt", "new a"}, {root + "b.txt", otherWrite ? "oth b" : "new b"},
                                           {root + "c.txt", "new c"}, {root + "d.txt", "new d"}};
        if (large)
            expected.insert(root + QStringLiteral("e.bin"), largeBytes);
        const QMap<QString, QByteArray> stored = storedBelow(prefix + QLatin1Char('/'), session.get());
        QVERIFY2(stored.keys() == expected.keys(), qPrintable(QStringList(stored.keys()).join(u',')));
        QVERIFY(stored == expected);
        const QList<AlertRequest> told = alerts.alerts.mid(toldAtCut);
        if (!otherWrite && !large) {
            for (const AlertRequest &alert : told)
                QFAIL(qPrintable(alert.informativeText));
            return;
        }
        QCOMPARE(told.size(), 1);
        const QString text = told.first().informativeText;
        if (otherWrite) {
            QCOMPARE(told.first().messageText, QStringLiteral("The Interrupted Replace of “rf” Met Changes Made Elsewhere"));
            QVERIFY2(text.contains(QStringLiteral("“b.txt” was written there from another window, connection or program "
                                                  "while “rf” was being replaced, and was left as it is: its new version "
                                                  "isn’t in place. The rest of the new version is.")),
                     qPrintable(text));
        } else {
            QCOMPARE(told.first().messageText, QStringLiteral("The Interrupted Replace of “rf” Couldn’t Check Some Files"));
            QVERIFY2(text.contains(QStringLiteral("“e.bin” can’t be told from its new version: it reads there with a "
                                                  "version this replace didn’t note, as its own copy would if the "
                                                  "server’s answer to it was lost, and it is too large to compare by its "
                                                  "bytes. It was left as it is. The rest of the new version is.")),
                     qPrintable(text));
            QVERIFY2(!text.contains(QStringLiteral("from another window")), qPrintable(text));
        }
    }

    // A delete that takes a placed file (a server that trims the key of a
    // lone DELETE, "x " taking "x") has it placed again by a copy, and the
    // ETag of its own that copy got is noted before the replace goes on: a
    // cut from there on leaves a record that knows the file for its own.
    void aFilePlacedAgainIsNotedAsPlaced()
    {
        ScriptedAlertPresenter alerts;
        const std::unique_ptr<Relayed> relay = relayed(QStringLiteral("trimmingowntag"));
        FaultProxy &proxy = relay->proxy;
        const std::shared_ptr<S3Session> session = relay->session;
        seedKeys(*session, {{"pa/rf/x ", "old x"}, {"pa/rf/y", "old y"}});
        const QString folder = localFolderOf(QStringLiteral("placed-again"), {{"x", "new x"}, {"y", "new y"}});
        // The staged copy's own keys go last, once the new version was read back.
        proxy.cutMarker = "/y</Key>";
        const std::optional<TaskFailure> failure = replaceInto(session, folder, QStringLiteral("/pa"));
        proxy.cutMarker.clear();
        QVERIFY2(failure, "the replace said it ended whole");
        QVERIFY(proxy.cuts > 0);
        const QList<ReplaceJournal::Record> pending = ReplaceJournal::pending(session->connectionId());
        QCOMPARE(pending.size(), 1);
        const QHash<QString, QString> now = QCoro::waitFor(session->versionsByName({QStringLiteral("/pa/rf/x")}));
        QVERIFY(!now.value(QStringLiteral("/pa/rf/x")).isEmpty());
        QCOMPARE(notedPlaced(pending.first()).value(QStringLiteral("/pa/rf/x")), now.value(QStringLiteral("/pa/rf/x")));

        QTRY_VERIFY_WITH_TIMEOUT(QCoro::waitFor(ReplaceRecovery::recover(session))
                                     && ReplaceJournal::pending(session->connectionId()).isEmpty(),
                                 30'000);
        QCOMPARE(storedBelow(QStringLiteral("pa/"), session.get()),
                 (QMap<QString, QByteArray>{{"pa/rf/x", "new x"}, {"pa/rf/x ", "old x"}, {"pa/rf/y", "new y"}}));
        for (const AlertRequest &alert : std::as_const(alerts.alerts))
            QVERIFY2(!alert.informativeText.contains(QStringLiteral("another window")), qPrintable(alert.informativeText));
    }

    // A delete the server answers and keeps is read back by the key's name
    // and told, whether it was a file's own Delete or many files at once
    // whose names share their first characters (a surrogate pair, cut apart
    // by a listing of what they share, would read every key as gone).
    void aDeleteTheServerKeepsIsToldByItsName_data()
    {
        QTest::addColumn<QStringList>("paths");
        QTest::addColumn<bool>("alone");
        QTest::newRow("a file's Delete") << QStringList{"/one/x "} << true;
        QStringList faces;
        for (char32_t face = 0x1F600; face < 0x1F600 + 20; ++face)
            faces << QStringLiteral("/em/") + QString::fromUcs4(&face, 1) + QStringLiteral(" ");
        QTest::newRow("many named at once") << faces << false;
    }
    void aDeleteTheServerKeepsIsToldByItsName()
    {
        QFETCH(QStringList, paths);
        QFETCH(bool, alone);
        auto connection = connectionTo(QStringLiteral("trimmingalways"));
        S3Session session(connection.get(), QString::fromLatin1(S3Peer::secret));
        for (const QString &path : std::as_const(paths))
            QCoro::waitFor(session.client().putEmptyObject(path.mid(1)));
        std::optional<QStringList> left;
        auto deleting = [&]() -> QCoro::Task<> {
            try {
                if (alone)
                    co_await session.deleteItem(paths.first(), false);
                else
                    co_await session.deleteFilesOutright(paths);
            } catch (const FilesLeftOnServer &error) {
                left = error.paths();
            }
        };
        QCoro::waitFor(deleting());
        QVERIFY2(left, "the delete said every file went");
        QStringList expected = paths;
        expected.sort();
        left->sort();
        QCOMPARE(*left, expected);
    }

    // A server that takes a key it is asked to delete for another ("x "
    // for "x", trimmed in a batch, or even alone) never costs the new
    // version its file of that name: an old name that may alias a new one
    // is deleted alone, and the new version is read back by its names
    // before its staged copy goes, and placed again where it is gone.
    void anOldNameTheServerMayAliasNeverCostsTheNewFile_data()
    {
        QTest::addColumn<QString>("bucket");
        QTest::addColumn<bool>("oldKept");
        QTest::newRow("trims in batches") << "b" << false;
        QTest::newRow("trims in batches, in memory") << "trimming" << false;
        QTest::newRow("trims even alone") << "trimmingalways" << true;
    }
    void anOldNameTheServerMayAliasNeverCostsTheNewFile()
    {
        QFETCH(QString, bucket);
        QFETCH(bool, oldKept);
        ScriptedAlertPresenter alerts;
        auto connection = connectionTo(bucket);
        auto session = std::make_shared<S3Session>(connection.get(), QString::fromLatin1(S3Peer::secret));
        seedKeys(*session, {{"al/rf/x ", "old x"}, {"al/rf/y", "old y"}});
        const QString folder = localFolderOf(bucket + QStringLiteral("-alias"), {{"x", "new x"}, {"y", "new y"}});
        const std::optional<TaskFailure> failure = replaceInto(session, folder, QStringLiteral("/al"));
        QVERIFY2(!failure, failure ? qPrintable(failure->message) : "");
        QMap<QString, QByteArray> replaced{{"al/rf/x", "new x"}, {"al/rf/y", "new y"}};
        if (oldKept)
            replaced.insert(QStringLiteral("al/rf/x "), "old x");
        QCOMPARE(storedBelow(QStringLiteral("al/"), session.get()), replaced);
        QVERIFY(ReplaceJournal::pending(session->connectionId()).isEmpty());
        if (oldKept) {
            QTRY_COMPARE(alerts.alerts.size(), 1);
            QVERIFY2(alerts.alerts.first().informativeText.contains(QStringLiteral("The server didn’t remove “x ”")),
                     qPrintable(alerts.alerts.first().informativeText));
        } else {
            QCOMPARE(alerts.alerts.size(), 0);
        }
    }

    // A server that gives a copy an ETag of its own (as S3 does for objects
    // encrypted with keys it manages): the placed version is what the copy
    // answered, and the replace ends whole, with nothing to tell. So it
    // does on a server without conditional writes, which answers a copy
    // made only over what its key holds 501: the copies go without the
    // condition from then on, the read just before each standing alone.
    void aCopyIsPlacedWhereverTheServerTakesIt_data()
    {
        QTest::addColumn<QString>("bucket");
        QTest::newRow("its own ETag") << "owntag";
        QTest::newRow("no conditional writes") << "nocondition";
        QTest::newRow("ETags listed without quotes") << "unquoted";
    }
    void aCopyIsPlacedWhereverTheServerTakesIt()
    {
        QFETCH(QString, bucket);
        ScriptedAlertPresenter alerts;
        auto connection = connectionTo(bucket);
        auto session = std::make_shared<S3Session>(connection.get(), QString::fromLatin1(S3Peer::secret));
        seedKeys(*session, {{"ot/rf/a.txt", "old a"}, {"ot/rf/old.txt", "old only"}});
        const QString folder = localFolderOf(bucket, {{"a.txt", "new a"}, {"b.txt", "new b"}});
        const qsizetype logged = loggedText().size();
        const std::optional<TaskFailure> failure = replaceInto(session, folder, QStringLiteral("/ot"));
        QVERIFY2(!failure, failure ? qPrintable(failure->message) : "");
        QCOMPARE(storedBelow(QStringLiteral("ot/"), session.get()),
                 (QMap<QString, QByteArray>{{"ot/rf/a.txt", "new a"}, {"ot/rf/b.txt", "new b"}}));
        QVERIFY(ReplaceJournal::pending(session->connectionId()).isEmpty());
        QCOMPARE(alerts.alerts.size(), 0);
        QCOMPARE(loggedText().mid(logged).count(QStringLiteral("copies made only over what a key holds aren’t served here")),
                 bucket == u"nocondition" ? 1 : 0);
    }

    // Whether the server holds a copy to S3's conditions is learnt once a
    // connection, on keys of the replace's own that go again: one that
    // takes them and ignores them (s3rver among them) is never trusted to
    // guard the moment between the read before a copy and the copy, and the
    // log says so once however many replaces follow.
    void aConditionTheServerIgnoresIsNeverTakenForAGuard_data()
    {
        QTest::addColumn<QString>("bucket");
        QTest::addColumn<bool>("held");
        QTest::newRow("held to") << "exact" << true;
        QTest::newRow("taken and ignored") << "ignorecondition" << false;
        QTest::newRow("s3rver") << "b" << false;
    }
    void aConditionTheServerIgnoresIsNeverTakenForAGuard()
    {
        QFETCH(QString, bucket);
        QFETCH(bool, held);
        ScriptedAlertPresenter alerts;
        auto connection = connectionTo(bucket);
        auto session = std::make_shared<S3Session>(connection.get(), QString::fromLatin1(S3Peer::secret));
        const qsizetype logged = loggedText().size();
        for (const QString &into : {QStringLiteral("cg1"), QStringLiteral("cg2")}) {
            seedKeys(*session, {{into + QStringLiteral("/rf/a.txt"), "old a"}, {into + QStringLiteral("/rf/old.txt"), "old"}});
            const QString folder = localFolderOf(bucket + u'-' + into, {{"a.txt", "new a"}, {"b.txt", "new b"}});
            const std::optional<TaskFailure> failure = replaceInto(session, folder, u'/' + into);
            QVERIFY2(!failure, failure ? qPrintable(failure->message) : "");
            QCOMPARE(storedBelow(into + u'/', session.get()),
                     (QMap<QString, QByteArray>{{into + QStringLiteral("/rf/a.txt"), "new a"},
                                                {into + QStringLiteral("/rf/b.txt"), "new b"}}));
        }
        QVERIFY(ReplaceJournal::pending(session->connectionId()).isEmpty());
        QCOMPARE(alerts.alerts.size(), 0);
        const QString log = loggedText().mid(logged);
        QCOMPARE(log.count(QStringLiteral("are taken here but not held to it")), held ? 0 : 1);
        QCOMPARE(log.count(QStringLiteral("are held to it here")), held ? 1 : 0);
        for (const S3ObjectListing::Object &object : QCoro::waitFor(session->client().listAllObjects(QString())))
            QVERIFY2(!object.key.contains(QLatin1String(StagedReplace::probePrefix)), qPrintable(object.key));
    }

    // A refusal of a copy made on its condition is another client's write
    // only where the key reads otherwise right after: a server that answers
    // 412 to every conditional copy, or 409 once (as S3 answers one that met
    // another conditional request, to be tried again), still gets the whole
    // new version, with nothing to tell and nothing old left.
    void aRefusalIsAnotherWriteOnlyWhereTheKeyReadsSo_data()
    {
        QTest::addColumn<QString>("bucket");
        QTest::addColumn<int>("dropped");
        QTest::newRow("412 to every conditional copy") << "preconditionfails" << 1;
        QTest::newRow("409 once") << "conflictonce" << 0;
    }
    void aRefusalIsAnotherWriteOnlyWhereTheKeyReadsSo()
    {
        QFETCH(QString, bucket);
        QFETCH(int, dropped);
        ScriptedAlertPresenter alerts;
        auto connection = connectionTo(bucket);
        auto session = std::make_shared<S3Session>(connection.get(), QString::fromLatin1(S3Peer::secret));
        seedKeys(*session, {{"rq/rf/conflict-a.txt", "old a"}, {"rq/rf/old.txt", "old only"}});
        const QString folder = localFolderOf(bucket, {{"conflict-a.txt", "new a"}, {"conflict-b.txt", "new b"}});
        const qsizetype logged = loggedText().size();
        const std::optional<TaskFailure> failure = replaceInto(session, folder, QStringLiteral("/rq"));
        QVERIFY2(!failure, failure ? qPrintable(failure->message) : "");
        QCOMPARE(storedBelow(QStringLiteral("rq/"), session.get()),
                 (QMap<QString, QByteArray>{{"rq/rf/conflict-a.txt", "new a"}, {"rq/rf/conflict-b.txt", "new b"}}));
        QVERIFY(ReplaceJournal::pending(session->connectionId()).isEmpty());
        QCOMPARE(alerts.alerts.size(), 0);
        QCOMPARE(loggedText().mid(logged).count(QStringLiteral("are refused here even where the key holds it")), dropped);
    }

    // The probe that learns whether the server holds a copy to its condition
    // writes under a hidden name of the replace's own beside the item, never
    // among the files it stages: a file of the user's named as the probe's
    // keys once were is put in place like any other, and on a server whose
    // listings still name deleted keys for a few reads nothing of the probe
    // or of the staged copy stays, and nobody is blamed. Where the probe's
    // deletes are cut, its record names its keys, and the settle deletes them.
    void theConditionProbeLeavesNothingOfItsOwn()
    {
        ScriptedAlertPresenter alerts;
        auto connection = connectionTo(QStringLiteral("stale"));
        auto session = std::make_shared<S3Session>(connection.get(), QString::fromLatin1(S3Peer::secret));
        seedKeys(*session, {{"pr/rf/a.txt", "old a"}, {"pr/rf/.corvanthel-condition", "old"}, {"pr/rf/old.txt", "old only"}});
        const QString folder = localFolderOf(QStringLiteral("probe-named"), {{"a.txt", "new a"},
                                                                             {".corvanthel-condition", "mine"},
                                                                             {".corvanthel-condition-source", "mine too"}});
        const std::optional<TaskFailure> failure = replaceInto(session, folder, QStringLiteral("/pr"));
        QVERIFY2(!failure, failure ? qPrintable(failure->message) : "");
        QCOMPARE(settledBelow(QStringLiteral("pr/"), *session),
                 (QMap<QString, QByteArray>{{"pr/rf/.corvanthel-condition", "mine"},
                                            {"pr/rf/.corvanthel-condition-source", "mine too"},
                                            {"pr/rf/a.txt", "new a"}}));
        QVERIFY(ReplaceJournal::pending(session->connectionId()).isEmpty());
        for (const AlertRequest &alert : std::as_const(alerts.alerts))
            QFAIL(qPrintable(alert.informativeText));

        // Cut as the probe's keys go, on a connection that learns afterwards
        // from another replace: the settle finds them by the record alone.
        auto relay = relayed(QStringLiteral("stale"));
        seedKeys(*relay->session, {{"pc/rf/a.txt", "old a"}, {"pk/rf/a.txt", "old a"}});
        relay->proxy.cutMarker = "<Key>pc/.corvanthel-";
        const QString cutFolder = localFolderOf(QStringLiteral("probe-cut"), {{"a.txt", "new a"}});
        const std::optional<TaskFailure> cut = replaceInto(relay->session, cutFolder, QStringLiteral("/pc"));
        QVERIFY2(cut, "the replace said it ended whole");
        QVERIFY(relay->proxy.cuts > 0);
        QCOMPARE(ReplaceJournal::pending(relay->session->connectionId()).size(), 1);
        relay->proxy.cutMarker.clear();
        const std::optional<TaskFailure> other = replaceInto(relay->session, cutFolder, QStringLiteral("/pk"));
        QVERIFY2(!other, other ? qPrintable(other->message) : "");
        QTRY_VERIFY_WITH_TIMEOUT(QCoro::waitFor(ReplaceRecovery::recover(relay->session))
                                     && ReplaceJournal::pending(relay->session->connectionId()).isEmpty(),
                                 30'000);
        QCOMPARE(settledBelow(QStringLiteral("pc/"), *relay->session), (QMap<QString, QByteArray>{{"pc/rf/a.txt", "new a"}}));
        QCOMPARE(settledBelow(QStringLiteral("pk/"), *relay->session), (QMap<QString, QByteArray>{{"pk/rf/a.txt", "new a"}}));
        for (const AlertRequest &alert : std::as_const(alerts.alerts))
            QFAIL(qPrintable(alert.informativeText));
    }

    // A busy server's documented "try again" (503 SlowDown, 500, a gateway's
    // 502, a connection reset before any answer), a conditional copy that
    // met another conditional request (409), and a listing that still names
    // keys deleted a moment ago, each met once by every request a replace,
    // a folder download and a folder's Delete send: each request is tried
    // again after a pause, and every command ends whole, blaming nobody.
    void aBusyServersAnswersAreTriedAgain_data()
    {
        QTest::addColumn<QString>("bucket");
        QTest::addColumn<QByteArray>("resetting");
        QTest::newRow("503 SlowDown") << "busy" << QByteArray();
        QTest::newRow("500 InternalError") << "busyinternal" << QByteArray();
        // Each PUT, uploads and copies alike, answered after longer than the
        // whole budget of pauses: sent again all the same.
        QTest::newRow("500-late after longer than the budget") << "busyslow" << QByteArray();
        QTest::newRow("a gateway's 502") << "busygateway" << QByteArray();
        QTest::newRow("409 on conditional copies") << "conflicting" << QByteArray();
        QTest::newRow("deleted keys listed a while") << "stale" << QByteArray();
        QTest::newRow("copies reset before any answer") << "exact" << QByteArray("x-amz-copy-source");
        QTest::newRow("batch deletes reset before any answer") << "exact" << QByteArray("<Delete");
    }
    void aBusyServersAnswersAreTriedAgain()
    {
        QFETCH(QString, bucket);
        QFETCH(QByteArray, resetting);
        ScriptedAlertPresenter alerts;
        auto relay = relayed(bucket);
        S3Session &session = *relay->session;
        const QString root = QStringLiteral("bz-") + QString::fromLatin1(QTest::currentDataTag()).section(u' ', 0, 0);
        seedKeys(session, {{root + QStringLiteral("/rf/a.txt"), "old a"}, {root + QStringLiteral("/rf/sub/b.txt"), "old b"},
                           {root + QStringLiteral("/rf/old.txt"), "old only"}});
        if (QTest::currentTestFailed())
            return;
        const QString folder = localFolderOf(QStringLiteral("busy-") + root, {{"a.txt", "new a"}, {"c.txt", "new c"}});
        QVERIFY(QDir().mkpath(folder + QStringLiteral("/sub")));
        QVERIFY(TestFiles::write(folder + QStringLiteral("/sub/b.txt"), "new b"));
        // The network layer sends a request again twice itself where its
        // connection closed before any answer: the third cut is the client's.
        relay->proxy.cutMarker = resetting;
        relay->proxy.cutLimit = 3;
        const std::optional<TaskFailure> failure = replaceInto(relay->session, folder, u'/' + root);
        QVERIFY2(!failure, failure ? qPrintable(failure->message) : "");
        if (!resetting.isEmpty())
            QCOMPARE(relay->proxy.cuts, 3);
        const QMap<QString, QByteArray> replaced{{root + QStringLiteral("/rf/a.txt"), "new a"},
                                                 {root + QStringLiteral("/rf/c.txt"), "new c"},
                                                 {root + QStringLiteral("/rf/sub/b.txt"), "new b"}};
        QCOMPARE(settledBelow(root + u'/', session), replaced);

        QTemporaryDir target;
        const std::optional<TaskFailure> downloaded =
            taskFailure(session.download(u'/' + root + QStringLiteral("/rf"), QUrl::fromLocalFile(target.filePath("rf")), {}));
        QVERIFY2(!downloaded, downloaded ? qPrintable(downloaded->message) : "");
        QCOMPARE(TestFiles::read(target.filePath("rf/sub/b.txt")), QByteArray("new b"));

        const std::optional<TaskFailure> deleted = taskFailure(session.deleteItem(u'/' + root + QStringLiteral("/rf"), true));
        QVERIFY2(!deleted, deleted ? qPrintable(deleted->message) : "");
        QCOMPARE(settledBelow(root + u'/', session), (QMap<QString, QByteArray>()));
        QVERIFY(ReplaceJournal::pending(session.connectionId()).isEmpty());
        for (const AlertRequest &alert : std::as_const(alerts.alerts))
            QFAIL(qPrintable(alert.informativeText));
    }

    // A server that throttles every request (503 SlowDown) for a few
    // seconds, from the sixth PUT of a burst on, as S3 answers a burst of
    // writes, is waited out, as long as a throttle commonly lasts: a plain
    // upload of many files and a replace each end whole.
    void aThrottleOfSecondsIsWaitedOut_data()
    {
        QTest::addColumn<bool>("replacing");
        QTest::newRow("a plain upload of 25 files") << false;
        QTest::newRow("a replace") << true;
    }
    void aThrottleOfSecondsIsWaitedOut()
    {
        QFETCH(bool, replacing);
        ScriptedAlertPresenter alerts;
        auto connection = connectionTo(QStringLiteral("throttled"));
        auto session = std::make_shared<S3Session>(connection.get(), QString::fromLatin1(S3Peer::secret));
        // No throttle of another case's runs on.
        throttle(*session, "0");
        const QString root = replacing ? QStringLiteral("tr") : QStringLiteral("tu");
        QMap<QString, QByteArray> files;
        for (int index = 0; index < 25; ++index)
            files.insert(QStringLiteral("f%1.txt").arg(index, 2, 10, QLatin1Char('0')), "new " + QByteArray::number(index));
        if (replacing)
            seedKeys(*session, {{root + QStringLiteral("/rf/f00.txt"), "old"}, {root + QStringLiteral("/rf/old.txt"), "old only"}});
        const QString folder = localFolderOf(QStringLiteral("throttled-") + root, files);
        QList<QUrl> urls;
        if (replacing) {
            urls << QUrl::fromLocalFile(folder);
        } else {
            for (const QString &name : files.keys())
                urls << QUrl::fromLocalFile(folder + u'/' + name);
        }
        const QList<RemoteFileItem> listed = QCoro::waitFor(session->listDirectory(u'/' + root, true));
        // The application's own pauses: a test's few milliseconds would give up long before.
        S3Retry::setBaseDelayForTests(std::nullopt);
        const auto restore = qScopeGuard([] { S3Retry::setBaseDelayForTests(std::chrono::milliseconds(4)); });
        const int before = throttledAnswers(*session);
        throttle(*session, "2.5 after=5");
        auto transfers = RemoteTransfers::create(session);
        const std::optional<TaskFailure> failure = taskFailure(transfers->upload(urls, u'/' + root, listed, replacing));
        QVERIFY2(!failure, failure ? qPrintable(failure->message) : "");
        QVERIFY(throttledAnswers(*session) > before);
        QMap<QString, QByteArray> expected;
        for (auto it = files.cbegin(); it != files.cend(); ++it)
            expected.insert(root + (replacing ? QStringLiteral("/rf/") : QStringLiteral("/")) + it.key(), it.value());
        QCOMPARE(storedBelow(root + u'/', session.get()), expected);
        QVERIFY(ReplaceJournal::pending(session->connectionId()).isEmpty());
        for (const AlertRequest &alert : std::as_const(alerts.alerts))
            QFAIL(qPrintable(alert.informativeText));
    }

    // A stop that comes while an upload waits out a busy server (an empty
    // file's, which nothing else stops) is heard at once: nothing is sent
    // again, the upload ends as stopped, not done, and it names the files
    // that never reached the server.
    void aStopDuringABusyPauseEndsTheUploadThere()
    {
        auto connection = connectionTo(QStringLiteral("throttled"));
        auto session = std::make_shared<S3Session>(connection.get(), QString::fromLatin1(S3Peer::secret));
        auto other = connectionTo(QStringLiteral("throttled"));
        S3Session elsewhere(other.get(), QString::fromLatin1(S3Peer::secret));
        const QMap<QString, QByteArray> files{{"a-empty.txt", ""}, {"b.txt", "b"}, {"c.txt", "c"}};
        const QString folder = localFolderOf(QStringLiteral("stopped-in-a-pause"), files);
        QList<QUrl> urls;
        QList<RemoteFileItem> listed;
        for (const QString &name : files.keys()) {
            urls << QUrl::fromLocalFile(folder + u'/' + name);
            // Listed as there: each goes at once as an overwrite, with no look at the folder first.
            RemoteFileItem item;
            item.name = name;
            item.path = QStringLiteral("/sp/") + name;
            item.id = item.path;
            listed << item;
        }
        S3Retry::setBaseDelayForTests(std::nullopt);
        const auto restore = qScopeGuard([] { S3Retry::setBaseDelayForTests(std::chrono::milliseconds(4)); });
        const int before = throttledAnswers(elsewhere);
        // Each refusal asks for a pause of 15 s: the stop falls in the first.
        throttle(elsewhere, "120 15");
        const auto unthrottle = qScopeGuard([&] { throttle(elsewhere, "0"); });
        auto transfers = RemoteTransfers::create(session);
        std::optional<TaskFailure> failure;
        bool ended = false;
        auto uploading = [&]() -> QCoro::Task<> {
            try {
                co_await transfers->upload(urls, QStringLiteral("/sp"), listed, false);
            } catch (const AppError &error) {
                failure = TaskFailure{error.kind(), error.userMessage()};
            }
            ended = true;
        };
        QCoro::Task<> running = uploading();
        QTRY_VERIFY_WITH_TIMEOUT(throttledAnswers(elsewhere) > before || ended, 30'000);
        QVERIFY2(!ended, failure ? qPrintable(failure->message) : "the upload ended before the server refused it");
        const int refused = throttledAnswers(elsewhere);
        QCoro::waitFor(session->disconnect());
        QVERIFY2(ended, "the Disconnect returned while the upload still waited");
        QCoro::waitFor(std::move(running));
        QVERIFY2(failure, "the upload said it was done");
        QCOMPARE(failure->kind, ErrorKind::cancelled);
        QVERIFY2(failure->message.endsWith(QStringLiteral("“a-empty.txt”, “b.txt”, “c.txt” weren’t uploaded.")),
                 qPrintable(failure->message));
        QCOMPARE(throttledAnswers(elsewhere), refused);
        throttle(elsewhere, "0");
        QCOMPARE(storedBelow(QStringLiteral("sp/"), &elsewhere), (QMap<QString, QByteArray>()));
    }

    // A wait a server asks for as an HTTP date is kept to: the request
    // goes again only once it passed, and meets the server no more busy.
    // One longer than a request waits ends it at once with how long the
    // server asked for.
    void aWaitTheServerAsksForIsHeard()
    {
        auto connection = connectionTo(QStringLiteral("throttled"));
        S3Session session(connection.get(), QString::fromLatin1(S3Peer::secret));
        const QString source = local(QStringLiteral("asked-wait-source"));
        QVERIFY(TestFiles::write(source, "waited"));
        S3Retry::setBaseDelayForTests(std::nullopt);
        const auto restore = qScopeGuard([] { S3Retry::setBaseDelayForTests(std::chrono::milliseconds(4)); });
        const auto unthrottle = qScopeGuard([&] { throttle(session, "0"); });
        const int before = throttledAnswers(session);
        // The throttle begins with the upload and lasts two seconds; the
        // date asked for lies four to five seconds after the refusal.
        throttle(session, "2 date+5 after=0");
        const std::optional<TaskFailure> failure =
            taskFailure(session.client().uploadFile(source, QStringLiteral("aw/dated.txt"), {}));
        QVERIFY2(!failure, failure ? qPrintable(failure->message) : "");
        QCOMPARE(throttledAnswers(session), before + 1);
        QCOMPARE(storedBelow(QStringLiteral("aw/"), &session), (QMap<QString, QByteArray>{{"aw/dated.txt", "waited"}}));

        throttle(session, "60 3600 after=0");
        const std::optional<TaskFailure> refused =
            taskFailure(session.client().uploadFile(source, QStringLiteral("aw/refused.txt"), {}));
        QVERIFY2(refused, "the upload said it was done");
        QVERIFY2(refused->message.contains(QStringLiteral("asked to be left alone for 1 hour")), qPrintable(refused->message));
        QCOMPARE(throttledAnswers(session), before + 2);
    }

    // A replace of a folder first writes its staged copy's marker, then its
    // files. A server that answers busy (503 SlowDown) to the marker's
    // write, or to every request from a write on, for longer than a request
    // waits is waited out once: the replace ends with its answer after one
    // budget's pauses, the old folder as it was, and what it left is put in
    // order once the server serves again. One busy for less than that is
    // waited out, and the replace ends whole.
    void aReplaceWaitsABusyServerOutOnce_data()
    {
        QTest::addColumn<QString>("root");
        // The peer's throttle from the marker's write on (after=0) or the
        // first file's (after=1); none: the relay refuses the marker's write alone.
        QTest::addColumn<QByteArray>("throttling");
        QTest::addColumn<bool>("pastTheBudget");
        const QByteArray halfTheBudget = QByteArray::number(double(S3Retry::budget().count()) / 2000.0);
        QTest::newRow("the marker's write refused") << "mb-marker" << QByteArray() << true;
        QTest::newRow("every request refused") << "mb-every" << QByteArray("60 after=0") << true;
        QTest::newRow("every request from the first file's on") << "mb-file" << QByteArray("60 after=1") << true;
        QTest::newRow("every request for half the budget") << "mb-shorter" << halfTheBudget + " after=0" << false;
    }
    void aReplaceWaitsABusyServerOutOnce()
    {
        QFETCH(QString, root);
        QFETCH(QByteArray, throttling);
        QFETCH(bool, pastTheBudget);
        ScriptedAlertPresenter alerts;
        const std::unique_ptr<Relayed> relay = relayed(throttling.isEmpty() ? QStringLiteral("exact") : QStringLiteral("throttled"));
        S3Session &session = *relay->session;
        if (!throttling.isEmpty())
            throttle(session, "0");
        const QMap<QString, QByteArray> old{{root + QStringLiteral("/rf/a.txt"), "old a"}, {root + QStringLiteral("/rf/old.txt"), "old only"}};
        seedKeys(session, old);
        const QString folder = localFolderOf(QStringLiteral("busy-marker-") + root, {{"a.txt", "new a"}});
        const int before = throttling.isEmpty() ? 0 : throttledAnswers(session);
        const qsizetype logged = loggedText().size();
        if (throttling.isEmpty())
            relay->proxy.failMarker = "PUT /exact/" + root.toUtf8() + '/' + StagedReplace::stagingPrefix;
        else
            throttle(session, throttling);
        const std::optional<TaskFailure> failure = replaceInto(relay->session, folder, u'/' + root);
        const int refused = throttling.isEmpty() ? relay->proxy.failures : throttledAnswers(session) - before;
        relay->proxy.failMarker.clear();
        if (!throttling.isEmpty())
            throttle(session, "0");
        QVERIFY(refused > 0);
        // The pauses of every request refused while the replace ran.
        const QRegularExpression pauseLine(QStringLiteral("sent again in (\\d+) ms: [^\\n]*\\(HTTP 503, SlowDown\\)"));
        qint64 paused = 0;
        int pauses = 0;
        for (QRegularExpressionMatchIterator it = pauseLine.globalMatch(loggedText().mid(logged)); it.hasNext(); ++pauses)
            paused += it.next().captured(1).toLongLong();
        if (!pastTheBudget) {
            QVERIFY2(!failure, failure ? qPrintable(failure->message) : "");
            QVERIFY(paused < S3Retry::budget().count());
            QCOMPARE(storedBelow(root + u'/', &session), (QMap<QString, QByteArray>{{root + QStringLiteral("/rf/a.txt"), "new a"}}));
            QVERIFY(ReplaceJournal::pending(session.connectionId()).isEmpty());
            return;
        }
        QVERIFY2(failure, "the replace said it ended whole");
        QVERIFY2(failure->message.contains(QStringLiteral("(HTTP 503, SlowDown)")), qPrintable(failure->message));
        QVERIFY2(failure->message.contains(QStringLiteral("“rf” is unchanged")), qPrintable(failure->message));
        // Every refusal was of the one write, each but the last followed by
        // a pause: together they are the budget, once.
        QCOMPARE(paused, qint64(S3Retry::budget().count()));
        QCOMPARE(refused, pauses + 1);
        QCOMPARE(storedBelow(root + QStringLiteral("/rf/"), &session), old);
        QTRY_VERIFY_WITH_TIMEOUT(QCoro::waitFor(ReplaceRecovery::recover(relay->session))
                                     && ReplaceJournal::pending(session.connectionId()).isEmpty(),
                                 30'000);
        QCOMPARE(storedBelow(root + u'/', &session), old);
        for (const AlertRequest &alert : std::as_const(alerts.alerts))
            QFAIL(qPrintable(alert.informativeText));
    }

    // A Stop while the server holds an upload whose body went out whole
    // ends it at once, not when the transfer gives up on the server: the
    // user hears it was stopped, and that the server may have the file.
    void aStopWhileTheServerHoldsAnUploadEndsItThere()
    {
        const std::unique_ptr<Relayed> relay = relayed(QStringLiteral("exact"));
        const QString key = QStringLiteral("held/held.bin");
        const QByteArray content = randomBytes(64 * 1024);
        const QString source = local(QStringLiteral("held-source"));
        QVERIFY(TestFiles::write(source, content));
        // The server stores it, and its answer never reaches the client.
        relay->proxy.stallMarker = "held.bin";
        relay->proxy.stallAfter = 0;
        forgetReceived();
        auto cancellation = std::make_shared<RemoteCancellation>();
        std::optional<TaskFailure> failure;
        bool ended = false;
        auto uploading = [&]() -> QCoro::Task<> {
            try {
                co_await relay->session->client().uploadFile(source, key, {}, cancellation);
            } catch (const AppError &error) {
                failure = TaskFailure{error.kind(), error.userMessage()};
            }
            ended = true;
        };
        QCoro::Task<> running = uploading();
        QTRY_VERIFY_WITH_TIMEOUT(received().contains(QStringLiteral("PUT ") + key) || ended, 30'000);
        QVERIFY2(!ended, failure ? qPrintable(failure->message) : "the upload ended before the server held it");
        cancellation->cancel();
        // Well within the minute after which the transfer gives up on its own.
        QTRY_VERIFY_WITH_TIMEOUT(ended, 20'000);
        QCoro::waitFor(std::move(running));
        QVERIFY2(failure, "the upload said it was done");
        QCOMPARE(failure->kind, ErrorKind::cancelled);
        QVERIFY2(failure->message.contains(QStringLiteral("“held.bin” had gone out: the server may have stored it")),
                 qPrintable(failure->message));
        // Read past the relay, which holds every answer about the key.
        auto exact = connectionTo(QStringLiteral("exact"));
        S3Session reading(exact.get(), QString::fromLatin1(S3Peer::secret));
        const QString copy = local(QStringLiteral("held-copy"));
        QCoro::waitFor(reading.client().downloadObject(key, copy, {}));
        QCOMPARE(TestFiles::read(copy), content);
    }

    // A replace stopped while its first copy into place waits out a busy
    // server says the old folder wasn't changed, as nothing of it was; the
    // next settle puts the new version in place whole.
    void aReplaceStoppedBeforeAnyCopySaysTheOldIsUnchanged()
    {
        ScriptedAlertPresenter alerts;
        const std::unique_ptr<Relayed> relay = relayed(QStringLiteral("exact"));
        seedKeys(*relay->session, {{"ps/rf/a.txt", "old a"}, {"ps/rf/old.txt", "old only"}});
        const QString folder = localFolderOf(QStringLiteral("stopped-before-copies"), {{"a.txt", "new a"}});
        const QList<RemoteFileItem> listed = QCoro::waitFor(relay->session->listDirectory(QStringLiteral("/ps"), true));
        S3Retry::setBaseDelayForTests(std::nullopt);
        const auto restore = qScopeGuard([] { S3Retry::setBaseDelayForTests(std::chrono::milliseconds(4)); });
        relay->proxy.failMarker = "x-amz-copy-source";
        auto transfers = RemoteTransfers::create(relay->session);
        std::optional<TaskFailure> failure;
        bool ended = false;
        const QList<QUrl> urls{QUrl::fromLocalFile(folder)};
        auto replacing = [&]() -> QCoro::Task<> {
            try {
                co_await transfers->upload(urls, QStringLiteral("/ps"), listed, true);
            } catch (const AppError &error) {
                failure = TaskFailure{error.kind(), error.userMessage()};
            }
            ended = true;
        };
        QCoro::Task<> running = replacing();
        QTRY_VERIFY_WITH_TIMEOUT(relay->proxy.failures > 0 || ended, 30'000);
        QVERIFY2(!ended, failure ? qPrintable(failure->message) : "the replace ended before its copies");
        QCoro::waitFor(relay->session->disconnect());
        QCoro::waitFor(std::move(running));
        relay->proxy.failMarker.clear();
        QVERIFY2(failure, "the replace said it ended whole");
        QVERIFY2(failure->message.contains(QStringLiteral("stopped before the old “rf” was changed")), qPrintable(failure->message));
        QVERIFY2(!failure->message.contains(QStringLiteral("part-way")), qPrintable(failure->message));

        const auto again = std::make_shared<S3Session>(&relay->connection, QString::fromLatin1(S3Peer::secret));
        QTRY_VERIFY_WITH_TIMEOUT(QCoro::waitFor(ReplaceRecovery::recover(again))
                                     && ReplaceJournal::pending(again->connectionId()).isEmpty(),
                                 30'000);
        QCOMPARE(storedBelow(QStringLiteral("ps/"), again.get()), (QMap<QString, QByteArray>{{"ps/rf/a.txt", "new a"}}));
    }

    // A copy the server made whose answer was lost, then a Stop (in the
    // pause before it goes again, or while it goes): the replace says the
    // item may hold its new version already, never that it is unchanged,
    // and the next connection finishes it.
    void aStopAfterACopyWhoseAnswerWasLostSaysWhatMayHaveChanged()
    {
        ScriptedAlertPresenter alerts;
        const std::unique_ptr<Relayed> relay = relayed(QStringLiteral("exact"));
        seedKeys(*relay->session, {{"sp/rf/a.txt", "old a"}, {"sp/rf/old.txt", "old only"}});
        const QString folder = localFolderOf(QStringLiteral("stopped-after-lost-answer"), {{"a.txt", "new a"}});
        const QList<RemoteFileItem> listed = QCoro::waitFor(relay->session->listDirectory(QStringLiteral("/sp"), true));
        S3Retry::setBaseDelayForTests(std::nullopt);
        const auto restore = qScopeGuard([] { S3Retry::setBaseDelayForTests(std::chrono::milliseconds(4)); });
        // The copies into place from the staged upload, not those that learn the server's ways.
        relay->proxy.answerDropMarker = "x-amz-copy-source: /exact/sp/.corvanthel-upload-";
        auto transfers = RemoteTransfers::create(relay->session);
        std::optional<TaskFailure> failure;
        bool ended = false;
        const QList<QUrl> urls{QUrl::fromLocalFile(folder)};
        auto replacing = [&]() -> QCoro::Task<> {
            try {
                co_await transfers->upload(urls, QStringLiteral("/sp"), listed, true);
            } catch (const AppError &error) {
                failure = TaskFailure{error.kind(), error.userMessage()};
            }
            ended = true;
        };
        QCoro::Task<> running = replacing();
        QTRY_VERIFY_WITH_TIMEOUT(relay->proxy.answersDropped > 0 || ended, 30'000);
        QCoro::waitFor(relay->session->disconnect());
        QCoro::waitFor(std::move(running));
        relay->proxy.answerDropMarker.clear();
        QVERIFY2(failure, "the replace said it ended whole");
        QVERIFY2(failure->message.contains(QStringLiteral("may hold their new version already")), qPrintable(failure->message));
        QVERIFY2(!failure->message.contains(QStringLiteral("unchanged")), qPrintable(failure->message));

        const auto again = std::make_shared<S3Session>(&relay->connection, QString::fromLatin1(S3Peer::secret));
        QTRY_VERIFY_WITH_TIMEOUT(QCoro::waitFor(ReplaceRecovery::recover(again))
                                     && ReplaceJournal::pending(again->connectionId()).isEmpty(),
                                 30'000);
        QCOMPARE(storedBelow(QStringLiteral("sp/"), again.get()), (QMap<QString, QByteArray>{{"sp/rf/a.txt", "new a"}}));
    }

    // A conditional copy the server carried out while its connection closed
    // before the answer is sent again (by the network layer itself, or
    // after a busy answer) and meets its own copy: refused, it is read for
    // what it proves. A key that holds what was copied (its ETag and size,
    // or its bytes where copies get ETags of their own) is this replace's
    // own copy, placed: the replace ends whole, blaming nobody.
    void aCopyThatLandedIsNeverBlamedOnAnotherProgram_data()
    {
        QTest::addColumn<QString>("bucket");
        QTest::newRow("the copy's connection closed") << "copyclose";
        QTest::newRow("closed, then a busy answer") << "copyclosebusy";
        QTest::newRow("closed, copies with ETags of their own") << "copycloseowntag";
    }
    void aCopyThatLandedIsNeverBlamedOnAnotherProgram()
    {
        QFETCH(QString, bucket);
        ScriptedAlertPresenter alerts;
        auto connection = connectionTo(bucket);
        auto session = std::make_shared<S3Session>(connection.get(), QString::fromLatin1(S3Peer::secret));
        seedKeys(*session, {{"cc/rf/a.txt", "old a"}, {"cc/rf/b.txt", "old b"}, {"cc/rf/old.txt", "old only"}});
        const QString folder = localFolderOf(QStringLiteral("closed-copies-") + bucket, {{"a.txt", "new a"}, {"b.txt", "new b"}});
        const std::optional<TaskFailure> failure = replaceInto(session, folder, QStringLiteral("/cc"));
        QVERIFY2(!failure, failure ? qPrintable(failure->message) : "");
        QCOMPARE(settledBelow(QStringLiteral("cc/"), *session),
                 (QMap<QString, QByteArray>{{"cc/rf/a.txt", "new a"}, {"cc/rf/b.txt", "new b"}}));
        QVERIFY(ReplaceJournal::pending(session->connectionId()).isEmpty());
        for (const AlertRequest &alert : std::as_const(alerts.alerts))
            QFAIL(qPrintable(alert.informativeText));
    }

    // A copy above what is read whole to compare, landed while its answer
    // was lost, on a server that gives copies ETags of their own: told by
    // the server's checksum of its bytes where it gives one (the replace
    // ends whole); where it gives none, said to be beyond telling and left
    // as it is, never said to hold nothing of the new version.
    void aLargeCopyThatLandedIsToldByItsChecksumOrLeft_data()
    {
        QTest::addColumn<QString>("bucket");
        QTest::addColumn<bool>("whole");
        QTest::newRow("checksums given") << "copyclosechecksum" << true;
        QTest::newRow("no checksums") << "copycloseowntag" << false;
    }
    void aLargeCopyThatLandedIsToldByItsChecksumOrLeft()
    {
        QFETCH(QString, bucket);
        QFETCH(bool, whole);
        ScriptedAlertPresenter alerts;
        auto connection = connectionTo(bucket);
        auto session = std::make_shared<S3Session>(connection.get(), QString::fromLatin1(S3Peer::secret));
        constexpr qsizetype large = 17 * 1024 * 1024;
        const QByteArray oldBytes(large, 'o');
        const QByteArray newBytes(large, 'n');
        seedKeys(*session, {{"lc/rf/a.bin", oldBytes}, {"lc/rf/old.txt", "old only"}});
        const QString folder = localFolderOf(QStringLiteral("large-closed-copy-") + bucket, {{"a.bin", newBytes}});
        const std::optional<TaskFailure> failure = replaceInto(session, folder, QStringLiteral("/lc"));
        const QMap<QString, QByteArray> stored = settledBelow(QStringLiteral("lc/"), *session);
        QCOMPARE(stored.value(QStringLiteral("lc/rf/a.bin")).size(), large);
        QVERIFY(stored.value(QStringLiteral("lc/rf/a.bin")) == newBytes);
        if (whole) {
            QVERIFY2(!failure, failure ? qPrintable(failure->message) : "");
            QCOMPARE(stored.keys(), QStringList{QStringLiteral("lc/rf/a.bin")});
            for (const AlertRequest &alert : std::as_const(alerts.alerts))
                QFAIL(qPrintable(alert.informativeText));
            return;
        }
        QVERIFY2(failure, "the replace said it ended whole");
        QVERIFY2(failure->message.contains(QStringLiteral("“a.bin” can’t be told from its new version")),
                 qPrintable(failure->message));
        QVERIFY2(!failure->message.contains(QStringLiteral("Nothing of the new version")), qPrintable(failure->message));
        QVERIFY2(!failure->message.contains(QStringLiteral("another window")), qPrintable(failure->message));
        QCOMPARE(stored.value(QStringLiteral("lc/rf/old.txt")), QByteArray("old only"));
    }

    // A Delete of several selected files, and a replace's removal of its
    // old files and of its hidden copy, read back by name every key a
    // batch's answer named deleted: one the server kept is deleted alone,
    // and nothing is said of another program.
    void aKeptKeyABatchNamedDeletedIsDeletedAlone()
    {
        ScriptedAlertPresenter alerts;
        auto connection = connectionTo(QStringLiteral("exact"));
        auto session = std::make_shared<S3Session>(connection.get(), QString::fromLatin1(S3Peer::secret));
        seedKeys(*session, {{"ks/kept-a.txt", "a"}, {"ks/b.txt", "b"}, {"ks/c.txt", "c"}});
        const std::optional<TaskFailure> deleted = taskFailure(
            session->deleteFilesOutright({QStringLiteral("/ks/kept-a.txt"), QStringLiteral("/ks/b.txt")}));
        QVERIFY2(!deleted, deleted ? qPrintable(deleted->message) : "");
        QCOMPARE(storedBelow(QStringLiteral("ks/"), session.get()), (QMap<QString, QByteArray>{{"ks/c.txt", "c"}}));

        seedKeys(*session, {{"kr/rf/kept-a.txt", "old a"}, {"kr/rf/kept-old.txt", "old only"}, {"kr/rf/b.txt", "old b"}});
        const QString folder = localFolderOf(QStringLiteral("kept-by-batch"), {{"kept-a.txt", "new a"}, {"b.txt", "new b"}});
        const std::optional<TaskFailure> failure = replaceInto(session, folder, QStringLiteral("/kr"));
        QVERIFY2(!failure, failure ? qPrintable(failure->message) : "");
        QCOMPARE(storedBelow(QStringLiteral("kr/"), session.get()),
                 (QMap<QString, QByteArray>{{"kr/rf/kept-a.txt", "new a"}, {"kr/rf/b.txt", "new b"}}));
        QVERIFY(ReplaceJournal::pending(session->connectionId()).isEmpty());
        for (const AlertRequest &alert : std::as_const(alerts.alerts))
            QFAIL(qPrintable(alert.informativeText));
    }

    // What one connection of the program wrote a moment ago is there for
    // another connection of it to the same bucket, though the bucket's
    // listing leaves it out a while.
    void aSecondConnectionFindsWhatTheFirstWroteThoughListingsLag()
    {
        auto connection = connectionTo(QStringLiteral("lagging"));
        auto session = std::make_shared<S3Session>(connection.get(), QString::fromLatin1(S3Peer::secret));
        seedKeys(*session, {{"sc/f/a.txt", "a"}, {"sc/f/lag-b.txt", "new b"}});
        auto other = connectionTo(QStringLiteral("lagging"));
        auto second = std::make_shared<S3Session>(other.get(), QString::fromLatin1(S3Peer::secret));
        QTemporaryDir target;
        const std::optional<TaskFailure> failure =
            taskFailure(second->download(QStringLiteral("/sc/f"), QUrl::fromLocalFile(target.filePath("f")), {}));
        QVERIFY2(!failure, failure ? qPrintable(failure->message) : "");
        QCOMPARE(TestFiles::read(target.filePath("f/lag-b.txt")), QByteArray("new b"));
        const std::optional<TaskFailure> deleted = taskFailure(second->deleteItem(QStringLiteral("/sc/f"), true));
        QVERIFY2(!deleted, deleted ? qPrintable(deleted->message) : "");
        QCOMPARE(settledBelow(QStringLiteral("sc/"), *second), (QMap<QString, QByteArray>()));
    }

    // A server that answers every copy made only over what a key holds 409
    // leaves the item as it was, says so, and ends the replace's record,
    // its hidden upload and what it learnt the server by removed.
    void aServerRefusingEveryConditionalCopyLeavesNothingLocked()
    {
        ScriptedAlertPresenter alerts;
        auto connection = connectionTo(QStringLiteral("conflictalways"));
        auto session = std::make_shared<S3Session>(connection.get(), QString::fromLatin1(S3Peer::secret));
        const QMap<QString, QByteArray> old{{"ca/rf/a.txt", "old a"}, {"ca/rf/old.txt", "old only"}};
        seedKeys(*session, old);
        const QString folder = localFolderOf(QStringLiteral("conflict-always"), {{"a.txt", "new a"}});
        const std::optional<TaskFailure> failure = replaceInto(session, folder, QStringLiteral("/ca"));
        QVERIFY2(failure, "the replace said it ended whole");
        QVERIFY2(failure->message.contains(QStringLiteral("“rf” is unchanged")), qPrintable(failure->message));
        QVERIFY2(!failure->message.contains(QStringLiteral("part-way")), qPrintable(failure->message));
        QVERIFY(ReplaceJournal::pending(session->connectionId()).isEmpty());
        QCOMPARE(storedBelow(QStringLiteral("ca/"), session.get()), old);
    }

    // A key whose name holds "+" is replaced like any other.
    void aKeyWithAPlusIsReplaced()
    {
        ScriptedAlertPresenter alerts;
        auto connection = connectionTo(QStringLiteral("b"));
        auto session = std::make_shared<S3Session>(connection.get(), QString::fromLatin1(S3Peer::secret));
        seedKeys(*session, {{"pl/rf/a+b.txt", "old a"}, {"pl/rf/old+.txt", "old only"}});
        const QString folder = localFolderOf(QStringLiteral("plus"), {{"a+b.txt", "new a"}, {"c+d.txt", "new c"}});
        const std::optional<TaskFailure> failure = replaceInto(session, folder, QStringLiteral("/pl"));
        QVERIFY2(!failure, failure ? qPrintable(failure->message) : "");
        QCOMPARE(storedBelow(QStringLiteral("pl/"), session.get()),
                 (QMap<QString, QByteArray>{{"pl/rf/a+b.txt", "new a"}, {"pl/rf/c+d.txt", "new c"}}));
        QVERIFY(ReplaceJournal::pending(session->connectionId()).isEmpty());
    }

    // A key a batch delete's answer names deleted but the server keeps is
    // found by the folder's listing afterwards, read by its name and
    // deleted alone; one the server keeps even then is told, by its name.
    // One another program wrote anew after the batch is its, and stays.
    void aKeyTheBatchNamesDeletedButKeepsIsNeverSaidGone_data()
    {
        QTest::addColumn<QString>("kept");
        QTest::addColumn<QString>("told");
        QTest::addColumn<QByteArray>("left");
        QTest::newRow("deleted alone") << "kept-a.txt" << QString() << QByteArray();
        QTest::newRow("kept even alone")
            << "stuck-a.txt"
            << "“stuck-a.txt” in “/bk-stuck/f” couldn’t be deleted: the server answered twice that it was, but it is "
               "still there. It was left as it is."
            << QByteArray("kept");
        QTest::newRow("written anew after the batch")
            << "reborn-a.txt" << "“f” wasn’t deleted whole: “reborn-a.txt” is still in it."
            << QByteArray("rewritten kept");
    }
    void aKeyTheBatchNamesDeletedButKeepsIsNeverSaidGone()
    {
        QFETCH(QString, kept);
        QFETCH(QString, told);
        QFETCH(QByteArray, left);
        auto connection = connectionTo(QStringLiteral("conflictonce"));
        auto session = std::make_shared<S3Session>(connection.get(), QString::fromLatin1(S3Peer::secret));
        const QString root = QStringLiteral("bk-") + kept.section(u'-', 0, 0);
        const QString key = root + QStringLiteral("/f/") + kept;
        seedKeys(*session, {{key, "kept"}, {root + QStringLiteral("/f/b.txt"), "b"}});
        const std::optional<TaskFailure> deleted = taskFailure(session->deleteItem(u'/' + root + QStringLiteral("/f"), true));
        QCOMPARE(deleted ? deleted->message : QString(), told);
        QMap<QString, QByteArray> stays;
        if (!left.isNull())
            stays.insert(key, left);
        QCOMPARE(storedBelow(root + u'/', session.get()), stays);
    }

    // The user renames the folder a download replaces B in while B's
    // objects arrive: every folder and file goes below B's hidden name in
    // the folder held, so B ends whole in the renamed folder and nothing is
    // made again under the old name.
    void aFolderRenamedWhileADownloadArrivesGetsItWhole()
    {
        QMap<QString, QByteArray> expected;
        for (int i = 0; i < 30; ++i) {
            const QString relative = QStringLiteral("sub%1/%2.txt").arg(i % 3).arg(i);
            expected.insert(relative, "new " + relative.toUtf8());
            put(QStringLiteral("renamed-while-arriving/B/") + relative, expected.value(relative));
        }
        QTemporaryDir local;
        const QString folder = local.filePath(QStringLiteral("Downloads"));
        QVERIFY(QDir().mkpath(folder + QStringLiteral("/B")));
        for (int i = 0; i < 5; ++i)
            QVERIFY(TestFiles::write(folder + QStringLiteral("/B/old%1.txt").arg(i), "old"));
        const LocalReplace::AnsweredItems answered{{QStringLiteral("B"), LocalReplace::read(folder + QStringLiteral("/B"))}};
        const QString renamed = local.filePath(QStringLiteral("Downloads (renamed)"));
        const RenameAtMoment rename(QStringLiteral("arrived"), folder, renamed);
        const auto transfers = RemoteTransfers::create(m_session);

        const std::optional<TaskFailure> failure = taskFailure(
            transfers->copyToLocalFolder({QStringLiteral("/renamed-while-arriving/B/")}, folder, true, {}, answered));

        QVERIFY2(!failure, failure ? qPrintable(failure->message) : "");
        QVERIFY(rename.renamedOnce());
        QVERIFY(!QFileInfo::exists(folder));
        QCOMPARE(QDir(renamed).entryList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot),
                 QStringList{QStringLiteral("B")});
        QMap<QString, QByteArray> arrived;
        QDirIterator it(renamed + QStringLiteral("/B"), QDir::Files | QDir::Hidden, QDirIterator::Subdirectories);
        while (it.hasNext()) {
            const QString path = it.next();
            arrived.insert(QDir(renamed + QStringLiteral("/B")).relativeFilePath(path), TestFiles::read(path));
        }
        QCOMPARE(arrived, expected);
        QVERIFY(LocalReplaceRecord::pendingIds().isEmpty());
    }

    // A folder downloaded as a backup right after its connection wrote into
    // it holds what it wrote, though the bucket's listing leaves it out a while.
    void aFolderDownloadFindsWhatItsConnectionWroteThoughListingsLag()
    {
        auto connection = connectionTo(QStringLiteral("lagging"));
        auto session = std::make_shared<S3Session>(connection.get(), QString::fromLatin1(S3Peer::secret));
        seedKeys(*session, {{"dl/f/a.txt", "a"}, {"dl/f/lag-b.txt", "new b"}});
        QTemporaryDir target;
        const std::optional<TaskFailure> failure =
            taskFailure(session->download(QStringLiteral("/dl/f"), QUrl::fromLocalFile(target.filePath("f")), {}));
        QVERIFY2(!failure, failure ? qPrintable(failure->message) : "");
        QCOMPARE(TestFiles::read(target.filePath("f/a.txt")), QByteArray("a"));
        QCOMPARE(TestFiles::read(target.filePath("f/lag-b.txt")), QByteArray("new b"));
        // The bucket is left as other cases of it expect it.
        const std::optional<TaskFailure> deleted = taskFailure(session->deleteItem(QStringLiteral("/dl/f"), true));
        QVERIFY2(!deleted, deleted ? qPrintable(deleted->message) : "");
    }

    // After a replace on a bucket whose listings leave what copies placed
    // out for a while, a folder's Delete deletes every key its connection
    // wrote there all the same, by name, and proves each gone: nothing
    // comes back once the listings caught up.
    void aFolderDeleteFindsWhatItsConnectionWroteThoughListingsLag()
    {
        auto connection = connectionTo(QStringLiteral("copylag10"));
        auto session = std::make_shared<S3Session>(connection.get(), QString::fromLatin1(S3Peer::secret));
        seedKeys(*session, {{"ld/rf/a.txt", "old a"}, {"ld/rf/lag-old.txt", "old only"}});
        const QString folder = localFolderOf(QStringLiteral("lagging-delete"), {{"a.txt", "new a"}, {"lag-new.txt", "new"}});
        const std::optional<TaskFailure> failure = replaceInto(session, folder, QStringLiteral("/ld"));
        QVERIFY2(!failure, failure ? qPrintable(failure->message) : "");
        const std::optional<TaskFailure> deleted = taskFailure(session->deleteItem(QStringLiteral("/ld/rf"), true));
        QVERIFY2(!deleted, deleted ? qPrintable(deleted->message) : "");
        QCOMPARE(settledBelow(QStringLiteral("ld/"), *session, 10), (QMap<QString, QByteArray>()));
    }

    // Where another client wrote every file of the new version after the
    // answer, nothing of it is put in place: the old files the new version
    // hasn't stay too, and the item is said to be unchanged but for theirs.
    void nothingOldGoesWhileNoneOfTheNewVersionIsPlaced()
    {
        ScriptedAlertPresenter alerts;
        auto connection = connectionTo(QStringLiteral("exact"));
        auto session = std::make_shared<S3Session>(connection.get(), QString::fromLatin1(S3Peer::secret));
        seedKeys(*session, {{"np/rf/a.txt", "old a"}, {"np/rf/old.txt", "old only"}});
        const ReplaceSteps::ItemShape answered = QCoro::waitFor(ReplaceSteps::remoteShape(session, QStringLiteral("/np/rf"), true));
        seedKeys(*session, {{"np/rf/a.txt", "theirs"}});
        const QString folder = localFolderOf(QStringLiteral("none-placed"), {{"a.txt", "new a"}});
        const std::optional<TaskFailure> failure = replaceAnswered(session, folder, QStringLiteral("/np"), answered);
        QVERIFY2(failure, "the replace said it ended whole");
        QCOMPARE(failure->message,
                 QStringLiteral("“rf” in “/np” wasn’t replaced whole. “a.txt” was written there from another window, "
                                "connection or program while “rf” was being replaced, and was left as it is: its new "
                                "version isn’t in place. Nothing of the new version was put in place, so nothing else of "
                                "“rf” was changed. Copy “rf” again to replace it."));
        QCOMPARE(storedBelow(QStringLiteral("np/"), session.get()),
                 (QMap<QString, QByteArray>{{"np/rf/a.txt", "theirs"}, {"np/rf/old.txt", "old only"}}));
        QVERIFY(ReplaceJournal::pending(session->connectionId()).isEmpty());
    }

    // A server that trims the key of a lone DELETE deletes "x" for "x ": a
    // file's Delete says so, by name, beside what the server kept; where
    // the server deletes exactly what it is asked, "x" is no concern.
    void aDeleteSaysWhatTheServerTookForTheNameAsked_data()
    {
        QTest::addColumn<QString>("bucket");
        QTest::addColumn<QString>("message");
        QTest::newRow("trims even alone")
            << "trimmingalways"
            << QStringLiteral("“x ” in “/tw” couldn’t be deleted: the server answered twice that it was, but it is "
                              "still there. It was left as it is. When asked to delete “x ”, the server deleted “x” in "
                              "“/tw”, which it takes for that name: it is gone.");
        QTest::newRow("trims in batches only") << "trimming" << QString();
    }
    void aDeleteSaysWhatTheServerTookForTheNameAsked()
    {
        QFETCH(QString, bucket);
        QFETCH(QString, message);
        auto connection = connectionTo(bucket);
        S3Session session(connection.get(), QString::fromLatin1(S3Peer::secret));
        seedKeys(session, {{"tw/x ", "old x"}, {"tw/x", "mine"}});
        std::optional<std::pair<QStringList, QStringList>> told;
        QString text;
        auto deleting = [&]() -> QCoro::Task<> {
            try {
                co_await session.deleteItem(QStringLiteral("/tw/x "), false);
            } catch (const FilesLeftOnServer &error) {
                told = std::pair{error.paths(), error.taken()};
                text = error.userMessage();
            }
        };
        QCoro::waitFor(deleting());
        if (message.isEmpty()) {
            QVERIFY2(!told, qPrintable(text));
            QCOMPARE(storedBelow(QStringLiteral("tw/"), &session), (QMap<QString, QByteArray>{{"tw/x", "mine"}}));
            return;
        }
        QVERIFY(told);
        QCOMPARE(text, message);
        QCOMPARE(told->first, QStringList{"/tw/x "});
        QCOMPARE(told->second, QStringList{"/tw/x"});
    }

    // Where such a server takes another client's file, written after the
    // answer, for an old one the replace deletes, the user hears it is
    // gone and why, and never that it was kept.
    void aFileTheServerTookForAnOldOneIsNeverSaidKept()
    {
        ScriptedAlertPresenter alerts;
        auto connection = connectionTo(QStringLiteral("trimmingalways"));
        auto session = std::make_shared<S3Session>(connection.get(), QString::fromLatin1(S3Peer::secret));
        seedKeys(*session, {{"tk/rf/x ", "old x"}, {"tk/rf/y", "old y"}});
        const ReplaceSteps::ItemShape answered = QCoro::waitFor(ReplaceSteps::remoteShape(session, QStringLiteral("/tk/rf"), true));
        seedKeys(*session, {{"tk/rf/x", "theirs"}});
        const QString folder = localFolderOf(QStringLiteral("taken-twin"), {{"y", "new y"}});
        const std::optional<TaskFailure> failure = replaceAnswered(session, folder, QStringLiteral("/tk"), answered);
        QVERIFY2(!failure, failure ? qPrintable(failure->message) : "");
        QCOMPARE(storedBelow(QStringLiteral("tk/"), session.get()),
                 (QMap<QString, QByteArray>{{"tk/rf/x ", "old x"}, {"tk/rf/y", "new y"}}));
        QTRY_COMPARE(alerts.alerts.size(), 1);
        const QString told = alerts.alerts.first().informativeText;
        QVERIFY2(!told.contains(QStringLiteral("“x” was added")), qPrintable(told));
        QVERIFY2(told.contains(QStringLiteral("When asked to delete “x ”, which only the old version had, the server "
                                              "deleted “x”, which it takes for that name: what another window, "
                                              "connection or program wrote there while “rf” was being replaced is gone.")),
                 qPrintable(told));
        QVERIFY(ReplaceJournal::pending(session->connectionId()).isEmpty());
    }

    // Another client writes a file both versions hold while the copies into
    // place run: its write is never overwritten, whether it landed before
    // that file's copy was sent or while the copy waited on the server (the
    // copy is made only over the version the placing read, and the server
    // refuses it). The replace says which.
    void aWriteDuringTheCopiesIsNeverOverwritten_data()
    {
        QTest::addColumn<QString>("written");
        QTest::newRow("before its copy's read") << "z.txt";
        QTest::newRow("between its read and its copy") << "hold-0.txt";
    }
    void aWriteDuringTheCopiesIsNeverOverwritten()
    {
        QFETCH(QString, written);
        auto connection = connectionTo(QStringLiteral("holding"));
        auto session = std::make_shared<S3Session>(connection.get(), QString::fromLatin1(S3Peer::secret));
        // Another client, with connections of its own.
        auto other = connectionTo(QStringLiteral("holding"));
        S3Session elsewhere(other.get(), QString::fromLatin1(S3Peer::secret));
        const QString root = QStringLiteral("hd-") + written.section(u'.', 0, 0) + QLatin1Char('/');
        // As many copies as run at once are held; the last one starts once they end.
        QStringList files;
        for (int index = 0; index < S3ObjectBatch::requestsAtOnce; ++index)
            files << QStringLiteral("hold-%1.txt").arg(index);
        files << QStringLiteral("z.txt");
        QMap<QString, QByteArray> old;
        QMap<QString, QByteArray> incoming;
        QMap<QString, QByteArray> expected;
        for (const QString &name : std::as_const(files)) {
            old.insert(root + QStringLiteral("rf/") + name, "old " + name.toUtf8());
            incoming.insert(name, "new " + name.toUtf8());
            expected.insert(root + QStringLiteral("rf/") + name, "new " + name.toUtf8());
        }
        expected.insert(root + QStringLiteral("rf/") + written, "theirs");
        seedKeys(*session, old);
        const QString folder = localFolderOf(QStringLiteral("holding-") + written, incoming);

        QCoro::waitFor(elsewhere.client().deleteObject(QStringLiteral("hold-copies")));
        auto release = qScopeGuard([&] { QCoro::waitFor(elsewhere.client().deleteObject(QStringLiteral("release-copies"))); });
        const auto heldCopies = [&] {
            const QString count = local(QStringLiteral("held-copies"));
            QFile::remove(count);
            QCoro::waitFor(elsewhere.client().downloadObject(QStringLiteral("held-copies"), count, {}));
            return TestFiles::read(count).toInt();
        };
        auto transfers = RemoteTransfers::create(session);
        const QString into = QLatin1Char('/') + root.chopped(1);
        const QList<RemoteFileItem> listed = QCoro::waitFor(session->listDirectory(into, true));
        const auto outcome = std::make_shared<TaskOutcome>();
        QCoro::Task<> running = tracked(transfers->upload({QUrl::fromLocalFile(folder)}, into, listed, true), outcome);
        QVERIFY(QTest::qWaitFor([&] { return outcome->ended || heldCopies() == S3ObjectBatch::requestsAtOnce; }, 60'000));
        QVERIFY2(!outcome->ended, outcome->failure ? qPrintable(outcome->failure->message) : "");
        seedKeys(elsewhere, {{root + QStringLiteral("rf/") + written, "theirs"}});
        release.dismiss();
        QCoro::waitFor(elsewhere.client().deleteObject(QStringLiteral("release-copies")));
        QCoro::waitFor(std::move(running));

        const std::optional<TaskFailure> &failure = outcome->failure;
        QVERIFY2(failure, "the replace said it ended whole");
        QVERIFY2(failure->message.startsWith(QStringLiteral("“rf” in “") + into + QStringLiteral("” wasn’t replaced whole. “")
                                             + written + QStringLiteral("” was written there from another window")),
                 qPrintable(failure->message));
        QCOMPARE(storedBelow(root, session.get()), expected);
        QVERIFY(ReplaceJournal::pending(session->connectionId()).isEmpty());
    }

    // A copy goes only over the version its destination was read as: a
    // write of another client's landing after that read, just before the
    // copy, is never overwritten, and the copy says what is there instead.
    // Where the server holds copies to their conditions, the condition
    // alone guards the copy, and no read of the key goes before it; where
    // the server ignores them, the read just before the copy does.
    void aCopyGoesOnlyOverTheVersionRead_data()
    {
        QTest::addColumn<QString>("bucket");
        QTest::addColumn<bool>("overAFile");
        QTest::newRow("held to, over a file") << "exact" << true;
        QTest::newRow("held to, where nothing was") << "exact" << false;
        QTest::newRow("ignored, over a file") << "ignorecondition" << true;
        QTest::newRow("ignored, where nothing was") << "ignorecondition" << false;
    }
    void aCopyGoesOnlyOverTheVersionRead()
    {
        QFETCH(QString, bucket);
        QFETCH(bool, overAFile);
        auto connection = connectionTo(bucket);
        auto session = std::make_shared<S3Session>(connection.get(), QString::fromLatin1(S3Peer::secret));
        auto other = connectionTo(bucket);
        S3Session elsewhere(other.get(), QString::fromLatin1(S3Peer::secret));
        const QString root = QStringLiteral("cw-") + (overAFile ? QStringLiteral("over") : QStringLiteral("none")) + u'/';
        QMap<QString, QByteArray> seeded{{root + QStringLiteral("staged/a.txt"), "new a"},
                                         {root + QStringLiteral("staged/b.txt"), "new b"},
                                         {root + QStringLiteral("b.txt"), "old b"}};
        if (overAFile)
            seeded.insert(root + QStringLiteral("a.txt"), "old a");
        seedKeys(*session, seeded);
        const QString a = u'/' + root + QStringLiteral("a.txt");
        const QString b = u'/' + root + QStringLiteral("b.txt");
        const QHash<QString, QString> read = QCoro::waitFor(session->versionsByName({a, b}));
        QCOMPARE(read.contains(a), overAFile);
        seedKeys(elsewhere, {{root + QStringLiteral("a.txt"), "theirs"}});
        const QHash<QString, QString> theirs = QCoro::waitFor(session->versionsByName({a}));
        forgetReceived();

        const QList<NamedFiles::Copied> made = QCoro::waitFor(session->copyWhereUnchanged(
            {{u'/' + root + QStringLiteral("staged/a.txt"), a, read.value(a)},
             {u'/' + root + QStringLiteral("staged/b.txt"), b, read.value(b)}},
            u'/' + root + QStringLiteral("probe")));
        QCOMPARE(made.size(), 2);
        QVERIFY(!made.at(0).placed);
        QCOMPARE(made.at(0).version, theirs.value(a));
        QVERIFY(made.at(1).placed);
        seeded.insert(root + QStringLiteral("a.txt"), "theirs");
        seeded.insert(root + QStringLiteral("b.txt"), "new b");
        QCOMPARE(storedBelow(root, session.get()), seeded);
        if (bucket == u"exact")
            QVERIFY2(!received().contains(QStringLiteral("HEAD ") + root + QStringLiteral("b.txt")),
                     qPrintable(received().join(u'\n')));
    }

    // A page that says more keys follow but gives no token to read them is
    // a failed listing, never the last page: nothing acts on it.
    void aPageCutShortWithoutATokenFailsTheListing()
    {
        auto connection = connectionTo(QStringLiteral("truncating"));
        S3Session session(connection.get(), QString::fromLatin1(S3Peer::secret));
        QCoro::waitFor(session.client().putEmptyObject(QStringLiteral("tr/a.txt")));
        QCoro::waitFor(session.client().putEmptyObject(QStringLiteral("tr/cut-b.txt")));
        const QString cutShort = QStringLiteral("The storage service returned an unexpected response: the listing said "
                                                "more keys followed but gave no way to read them");
        const std::optional<TaskFailure> listed = taskFailure(session.listDirectory(QStringLiteral("/tr"), true));
        QVERIFY(listed);
        QCOMPARE(listed->message, cutShort);
        const std::optional<TaskFailure> deleted = taskFailure(session.deleteItem(QStringLiteral("/tr"), true));
        QVERIFY(deleted);
        QCOMPARE(deleted->message, cutShort);
        QVERIFY(taskFailure(session.listTree(QStringLiteral("/tr"))));
        QCoro::waitFor(session.client().deleteObject(QStringLiteral("tr/cut-b.txt")));
        QCOMPARE(names(QCoro::waitFor(session.listDirectory(QStringLiteral("/tr"), true))), QStringList{"a.txt"});
    }

    // A server that matches a prefix loosely, or not at all, names other
    // folders' keys: a folder's Delete deletes nothing on such a listing.
    void aListingOutsideItsPrefixIsRefused_data()
    {
        QTest::addColumn<QString>("bucket");
        QTest::newRow("loose prefix") << "loose";
        QTest::newRow("prefix ignored") << "unprefixed";
    }
    void aListingOutsideItsPrefixIsRefused()
    {
        QFETCH(QString, bucket);
        auto connection = connectionTo(bucket);
        S3Session session(connection.get(), QString::fromLatin1(S3Peer::secret));
        const QStringList keys{"lo-x/b.txt", "lo.txt", "lo/a.txt", "other/c.txt"};
        for (const QString &key : keys)
            QCoro::waitFor(session.client().putEmptyObject(key));
        const std::optional<TaskFailure> deleted = taskFailure(session.deleteItem(QStringLiteral("/lo"), true));
        QVERIFY(deleted);
        QVERIFY2(deleted->message.startsWith(QStringLiteral("The storage service returned an unexpected response: the "
                                                            "listing of “lo/” named “")),
                 qPrintable(deleted->message));
        QStringList left;
        for (const S3ObjectListing::Object &object : QCoro::waitFor(session.client().listAllObjects(QString())))
            left << object.key;
        left.sort();
        QCOMPARE(left, keys);
    }

    // A folder replace leaves keys no path names (another client wrote
    // them) where they are, as a Delete of the folder refuses them: the user
    // hears which.
    void aReplaceTellsOfKeysItCannotShow()
    {
        ScriptedAlertPresenter alerts;
        auto connection = connectionTo(QStringLiteral("exact"));
        auto session = std::make_shared<S3Session>(connection.get(), QString::fromLatin1(S3Peer::secret));
        const QString folder = local(QStringLiteral("unshown/rf"));
        QVERIFY(QDir().mkpath(folder));
        QVERIFY(TestFiles::write(folder + QStringLiteral("/a.txt"), "new a"));
        auto transfers = RemoteTransfers::create(session);
        const QList<RemoteFileItem> listed = QCoro::waitFor(session->listDirectory(QStringLiteral("/u"), true));
        const std::optional<TaskFailure> failure =
            taskFailure(transfers->upload({QUrl::fromLocalFile(folder)}, QStringLiteral("/u"), listed, true));
        QVERIFY2(!failure, failure ? qPrintable(failure->message) : "");
        QTRY_COMPARE(alerts.alerts.size(), 1);
        QCOMPARE(alerts.alerts.first().messageText, QStringLiteral("Some Objects in “rf” Were Left as They Are"));
        QCOMPARE(alerts.alerts.first().informativeText,
                 QStringLiteral("“rf” in “/u” was replaced by its new version, but the server also holds “u/rf/../e”, "
                                "“u/rf/./c”, “u/rf//lead” in it, whose keys can’t be shown here as files or folders. They "
                                "were left as they are."));
        const QString copy = local(QStringLiteral("unshown-copy"));
        QCoro::waitFor(session->client().downloadObject(QStringLiteral("u/rf/a.txt"), copy, {}));
        QCOMPARE(TestFiles::read(copy), QByteArray("new a"));
    }

    // A service without DeleteObjects is asked for one key at a time, and
    // only once told it has none.
    void aServerWithoutBatchDeletesDeletesKeyByKey()
    {
        auto noBatch = connectionTo(QStringLiteral("nobatch"));
        S3Session session(noBatch.get(), QString::fromLatin1(S3Peer::secret));
        const qsizetype logged = loggedText().size();
        for (const QString &folder : {QStringLiteral("first"), QStringLiteral("second")}) {
            for (const QString &name : {QStringLiteral("/"), QStringLiteral("/a"), QStringLiteral("/sub/b")})
                QCoro::waitFor(session.client().putEmptyObject(folder + name));
            QCoro::waitFor(session.deleteItem(QLatin1Char('/') + folder, true));
            QVERIFY(QCoro::waitFor(session.client().listAllObjects(folder + QLatin1Char('/'))).isEmpty());
        }
        QCOMPARE(loggedText().mid(logged).count(QStringLiteral("DeleteObjects isn’t served here")), 1);
    }

    void createsAndDeletesFolders()
    {
        QCoro::waitFor(m_session->createFolder(QStringLiteral("/made")));
        QCOMPARE(names(QCoro::waitFor(m_session->listDirectory(QStringLiteral("/"), false))).count("made/"), 1);
        const auto exists = taskFailure(m_session->createFolder(QStringLiteral("/made")));
        QVERIFY(exists);
        QCOMPARE(exists->message, QStringLiteral("The name \u201Cmade\u201D is already taken. Please choose a different name."));
        QCOMPARE(exists->kind, ErrorKind::exists);
        QVERIFY(taskFailure(m_session->createFolder(QStringLiteral("/"))));

        put(QStringLiteral("made/one.txt"), "1");
        put(QStringLiteral("made/deep/two.txt"), "2");
        put(QStringLiteral("made-beside.txt"), "keep");
        QCoro::waitFor(m_session->deleteItem(QStringLiteral("/made"), true));
        QVERIFY(QCoro::waitFor(client().listAllObjects(QStringLiteral("made/"))).isEmpty());
        QCOMPARE(QCoro::waitFor(client().listAllObjects(QStringLiteral("made-beside"))).size(), 1);
    }

    void bucketRootIsNeverDeleted_data()
    {
        QTest::addColumn<QString>("path");
        QTest::addColumn<bool>("isDirectory");
        QTest::newRow("root folder") << "/" << true;
        QTest::newRow("doubled slashes") << "//" << true;
        QTest::newRow("root as file") << "/" << false;
    }
    void bucketRootIsNeverDeleted()
    {
        QFETCH(QString, path);
        QFETCH(bool, isDirectory);
        put(QStringLiteral("survivor.txt"), "s");
        QVERIFY(taskFailure(m_session->deleteItem(path, isDirectory)));
        QCOMPARE(QCoro::waitFor(client().listAllObjects(QStringLiteral("survivor.txt"))).size(), 1);
    }

    void downloadsFolders()
    {
        put(QStringLiteral("tree/a.txt"), "a");
        put(QStringLiteral("tree/sub/b.txt"), "bb");
        QCoro::waitFor(client().putEmptyObject(QStringLiteral("tree/empty/")));
        const QString target = local(QStringLiteral("tree-copy"));
        qint64 last = 0;
        qint64 total = 0;
        QCoro::waitFor(m_session->download(QStringLiteral("/tree"), QUrl::fromLocalFile(target),
                                           [&](qint64 done, qint64 all) {
                                               last = done;
                                               total = all;
                                           }));
        QCOMPARE(TestFiles::read(target + "/a.txt"), QByteArray("a"));
        QCOMPARE(TestFiles::read(target + "/sub/b.txt"), QByteArray("bb"));
        QVERIFY(QFileInfo(target + "/empty").isDir());
        QCOMPARE(last, 3);
        QCOMPARE(total, 3);

        const auto missing = taskFailure(m_session->download(QStringLiteral("/nothing-here"),
                                                             QUrl::fromLocalFile(local("none")), {}));
        QVERIFY(missing);
        QCOMPARE(missing->message, QStringLiteral("Not found on the server. (HTTP 404, NoSuchKey)"));
        QVERIFY(!QFileInfo::exists(local("none")));
    }

    // A folder of many objects goes up and comes back several objects at a
    // time: every file arrives whole under its own name, and the progress
    // never goes back and ends at the total.
    void foldersOfManyObjectsRoundTrip()
    {
        const QString folder = local(QStringLiteral("many"));
        QHash<QString, QByteArray> files;
        qint64 total = 0;
        for (int index = 0; index < 40; ++index) {
            const QString relative = QStringLiteral("part %1/file %2.bin").arg(index % 4).arg(index);
            // One large object, so that reports arrive while others still run.
            const QByteArray content = index == 17 ? randomBytes(2 * 1024 * 1024)
                                                   : relative.toUtf8().repeated(1 + index * 37);
            QVERIFY(QDir().mkpath(QFileInfo(folder + QLatin1Char('/') + relative).path()));
            QVERIFY(TestFiles::write(folder + QLatin1Char('/') + relative, content));
            files.insert(relative, content);
            total += content.size();
        }
        QCoro::waitFor(m_session->upload(QUrl::fromLocalFile(folder), QStringLiteral("/many"), {}));
        QSet<QString> keys;
        for (const auto &object : QCoro::waitFor(client().listAllObjects(QStringLiteral("many/"))))
            keys.insert(object.key);
        QSet<QString> expectedKeys{QStringLiteral("many/")};
        for (const QString &relative : files.keys())
            expectedKeys.insert(QStringLiteral("many/") + relative);
        QCOMPARE(keys, expectedKeys);

        const QString target = local(QStringLiteral("many-back"));
        QList<QPair<qint64, qint64>> reports;
        QCoro::waitFor(m_session->download(QStringLiteral("/many"), QUrl::fromLocalFile(target),
                                           [&reports](qint64 done, qint64 all) { reports.append({done, all}); }));
        for (auto file = files.cbegin(); file != files.cend(); ++file)
            QVERIFY2(TestFiles::read(target + QLatin1Char('/') + file.key()) == file.value(), qPrintable(file.key()));
        QVERIFY(reports.size() > files.size());
        for (qsizetype index = 0; index < reports.size(); ++index) {
            QCOMPARE(reports[index].second, total);
            if (index > 0)
                QVERIFY(reports[index].first >= reports[index - 1].first);
        }
        QCOMPARE(reports.last().first, total);
    }

    // One object the server refuses fails the folder's upload with the server's own answer.
    void folderUploadEndsWithTheFirstRefusal()
    {
        const QString folder = local(QStringLiteral("refusing"));
        QVERIFY(QDir().mkpath(folder));
        for (int index = 0; index < 12; ++index)
            QVERIFY(TestFiles::write(folder + QStringLiteral("/file %1.txt").arg(index), "f"));
        QVERIFY(TestFiles::write(folder + QStringLiteral("/refused-one.txt"), "r"));
        const auto failure = taskFailure(m_session->upload(QUrl::fromLocalFile(folder), QStringLiteral("/refusing"), {}));
        QVERIFY(failure);
        // The server's words end as a sentence, then what never went up is named.
        const QRegularExpression named(QStringLiteral("\\(HTTP 500, InternalError\\)\\. “refusing/.*” (wasn’t|weren’t) uploaded\\.$"));
        QVERIFY2(named.match(failure->message).hasMatch(), qPrintable(failure->message));
        QVERIFY2(failure->message.contains(QStringLiteral("refused-one.txt")) || failure->message.contains(QStringLiteral(" more ")),
                 qPrintable(failure->message));

        // Several selected items: the one refused and those after it.
        QList<QUrl> urls;
        for (const QString &name : {QStringLiteral("file 1.txt"), QStringLiteral("refused-one.txt"), QStringLiteral("file 2.txt")})
            urls << QUrl::fromLocalFile(folder + u'/' + name);
        auto transfers = RemoteTransfers::create(m_session);
        const auto items = taskFailure(transfers->upload(urls, QStringLiteral("/refusing-items"), {}, false));
        QVERIFY(items);
        QVERIFY2(items->message.endsWith(QStringLiteral("(HTTP 500, InternalError). “refused-one.txt”, “file 2.txt” weren’t uploaded.")),
                 qPrintable(items->message));
    }

    // A folder download fills every connection its objects travel on; a
    // listing meanwhile goes out at once instead of waiting behind them.
    void listingsDoNotWaitBehindAFolderTransfer()
    {
        auto slow = connectionTo(QStringLiteral("slow"));
        S3Session session(slow.get(), QString::fromLatin1(S3Peer::secret));
        const QString target = local(QStringLiteral("slow-back"));
        auto reports = std::make_shared<int>(0);
        QElapsedTimer clock;
        clock.start();
        QCoro::Task<> download = session.download(QStringLiteral("/f"), QUrl::fromLocalFile(target),
                                                  [reports](qint64, qint64) { ++*reports; });
        // Its folder is made just before the objects are asked for.
        QVERIFY(QTest::qWaitFor([&] { return QFileInfo(target).isDir(); }, TestWaits::limit));
        QTest::qWait(100);
        QCOMPARE(QCoro::waitFor(session.listDirectory(QStringLiteral("/f"), false)).size(), 8);
        // Every object takes its time: none has arrived while the listing came
        // back, unless a busy machine took that long over the listing.
        const int arrived = *reports;
        if (clock.elapsed() < 2000)
            QCOMPARE(arrived, 0);
        QCoro::waitFor(std::move(download));
        QCOMPARE(QDir(target).entryList(QDir::Files).size(), 8);
        QCOMPARE(TestFiles::read(target + QStringLiteral("/7")), QByteArray("slow"));
    }

    // Copies on the server last as long as the objects are large: the
    // pane's listings don't wait behind a replace's copies.
    void listingsDoNotWaitBehindCopiesOnTheServer()
    {
        auto slow = connectionTo(QStringLiteral("slow"));
        S3Session session(slow.get(), QString::fromLatin1(S3Peer::secret));
        QList<std::pair<QString, QString>> copies;
        for (int index = 0; index < 8; ++index)
            copies.append({QStringLiteral("/f/%1").arg(index), QStringLiteral("/g/%1").arg(index)});
        QCoro::Task<> copying = session.copyOnServer(copies);
        QCoro::Task<QList<RemoteFileItem>> listing = session.listDirectory(QStringLiteral("/f"), false);
        // The server holds every copy until told: a listing queued behind them would never come back.
        const bool listed = QTest::qWaitFor([&] { return listing.isReady(); }, TestWaits::limit);
        S3Session releasing(slow.get(), QString::fromLatin1(S3Peer::secret));
        QCoro::waitFor(releasing.client().deleteObject(QStringLiteral("release-copies")));
        QVERIFY2(listed, "the listing waited behind the copies");
        QCOMPARE(QCoro::waitFor(std::move(listing)).size(), 8);
        QVERIFY(!taskFailure(std::move(copying)));
    }

    void cutShortDownloadLeavesTheDestinationAlone()
    {
        auto broken = connectionTo(QStringLiteral("broken"));
        S3Session session(broken.get(), QString::fromLatin1(S3Peer::secret));
        const QString target = local(QStringLiteral("precious.txt"));
        QVERIFY(TestFiles::write(target, "precious"));
        QVERIFY(taskFailure(session.client().downloadObject(QStringLiteral("object"), target, {})));
        QCOMPARE(TestFiles::read(target), QByteArray("precious"));
        QCOMPARE(QDir(m_local.path()).entryList(QStringList{"precious.txt*"}, QDir::Files | QDir::Hidden).size(), 1);
    }

    // The connection broke before the refusal was whole: the user hears of
    // the lost connection, and no folder download is tried on its strength.
    void aRefusalCutShortIsALostConnection()
    {
        auto broken = connectionTo(QStringLiteral("broken"));
        S3Session session(broken.get(), QString::fromLatin1(S3Peer::secret));
        const auto failure = taskFailure(
            session.download(QStringLiteral("/missing-report.txt"), QUrl::fromLocalFile(local("missing")), {}));
        QVERIFY(failure);
        QCOMPARE(failure->kind, ErrorKind::disconnected);
        QCOMPARE(failure->message, QStringLiteral("The connection to the storage service was lost."));
        QVERIFY(!QFileInfo::exists(local("missing")));
    }

    void failedAnswerLeavesTheDestinationAlone()
    {
        const QString target = local(QStringLiteral("kept.txt"));
        QVERIFY(TestFiles::write(target, "kept"));
        const auto failure = taskFailure(client().downloadObject(QStringLiteral("no/such/key"), target, {}));
        QVERIFY(failure);
        QCOMPARE(failure->kind, ErrorKind::notFound);
        QCOMPARE(TestFiles::read(target), QByteArray("kept"));
    }

    // A link at the target is replaced by the download, never written
    // through: not into a file outside, not into a new one a dangling link names.
    void linksAtTheTargetAreReplacedNotWrittenThrough()
    {
        put(QStringLiteral("link/object.txt"), "object");
        QTemporaryDir outside;
        QVERIFY(TestFiles::write(outside.filePath("victim.txt"), "outside"));
        const QString linked = local(QStringLiteral("linked-target"));
        const QString dangling = local(QStringLiteral("dangling-target"));
        QVERIFY(QFile::link(outside.filePath("victim.txt"), linked));
        QVERIFY(QFile::link(outside.filePath("created.txt"), dangling));
        for (const QString &target : {linked, dangling}) {
            QCoro::waitFor(m_session->download(QStringLiteral("/link/object.txt"), QUrl::fromLocalFile(target), {}));
            QVERIFY(!QFileInfo(target).isSymLink());
            QCOMPARE(TestFiles::read(target), QByteArray("object"));
        }
        QCOMPARE(TestFiles::read(outside.filePath("victim.txt")), QByteArray("outside"));
        QVERIFY(!QFileInfo::exists(outside.filePath("created.txt")));
        QCOMPARE(QDir(m_local.path()).entryList(QStringList{".corvanthel-download-*"}, QDir::Files | QDir::Hidden),
                 QStringList());
    }

    void wrongSecretIsRejected()
    {
        S3Session session(m_connection.get(), QStringLiteral("not the secret"));
        const auto failure = taskFailure(session.listDirectory(QStringLiteral("/"), false));
        QVERIFY(failure);
        QCOMPARE(failure->message, signatureText);
        // A rejected download does not turn into a folder download.
        QCOMPARE(taskFailure(session.download(QStringLiteral("/list/a.txt"), QUrl::fromLocalFile(local("denied")), {}))
                     ->message,
                 signatureText);
    }

    void folderUploadKeepsHiddenFilesAndFailsOnUnreadableFolders()
    {
        const QString folder = local(QStringLiteral("up"));
        QVERIFY(QDir().mkpath(folder + "/inner/deeper"));
        QVERIFY(QDir().mkpath(folder + "/empty"));
        QVERIFY(TestFiles::write(folder + "/.hidden", "h"));
        QVERIFY(TestFiles::write(folder + "/inner/deeper/f.txt", "f"));
        QCoro::waitFor(m_session->upload(QUrl::fromLocalFile(folder), QStringLiteral("/up"), {}));
        QList<QString> keys;
        for (const auto &object : QCoro::waitFor(client().listAllObjects(QStringLiteral("up/"))))
            keys.append(object.key);
        std::sort(keys.begin(), keys.end());
        QCOMPARE(keys, (QList<QString>{"up/", "up/.hidden", "up/inner/deeper/f.txt"}));
    }

    void folderUploadFailsOnUnreadableSubfolder()
    {
        const QString folder = local(QStringLiteral("locked-up"));
        QVERIFY(QDir().mkpath(folder + "/locked"));
        QVERIFY(TestFiles::write(folder + "/locked/secret.txt", "s"));
        QVERIFY(TestFiles::write(folder + "/open.txt", "o"));
        QVERIFY(QFile::setPermissions(folder + "/locked", QFileDevice::Permissions()));
        const bool binds = !QDir(folder + "/locked").isReadable();
        if (!binds) {
            QFile::setPermissions(folder + "/locked", QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
            QSKIP("permissions do not bind for this user; the unprivileged run covers it");
        }
        const auto failure = taskFailure(m_session->upload(QUrl::fromLocalFile(folder), QStringLiteral("/locked-up"), {}));
        QFile::setPermissions(folder + "/locked", QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
        QVERIFY(failure);
        QCOMPARE(failure->kind, ErrorKind::permission);
    }

    void managerOpensOnceFromTheKeychain()
    {
        S3ConnectionManager manager;
        auto connection = std::make_unique<S3Connection>(QStringLiteral("Managed"),
                                                         m_peer->endpoint().replace("http://", "http://user:pw@"),
                                                         QStringLiteral("us-east-1"), QStringLiteral("b"),
                                                         QString::fromLatin1(S3Peer::accessKey), true);
        QCOMPARE(manager.openSessionCount(), 0);
        const auto missing = taskFailure(manager.connect(SavedRemoteConnection(connection.get())));
        QVERIFY(missing);
        QCOMPARE(missing->message,
                 QStringLiteral("Connection details aren't valid: no secret access key is saved for this connection"));
        QCOMPARE(manager.openSessionCount(), 0);
        QVERIFY(!connection->lastUsedAt());

        ConnectionKeychain::save(QString::fromLatin1(S3Peer::secret), connection->secretKeychainAccount());
        const std::shared_ptr<RemoteBackend> first = QCoro::waitFor(manager.connect(SavedRemoteConnection(connection.get())));
        const std::shared_ptr<RemoteBackend> second = QCoro::waitFor(manager.connect(SavedRemoteConnection(connection.get())));
        QCOMPARE(first, second);
        QCOMPARE(first->capabilities(), 0x5E);
        QCOMPARE(manager.openSessionCount(), 1);
        QVERIFY(connection->lastUsedAt());
        QVERIFY(manager.transfers(connection->uuid()));
        QCOMPARE(QCoro::waitFor(first->listDirectory(QStringLiteral("/list"), false)).size(), 4);

        const QString log = loggedText();
        QCOMPARE(log.count(QStringLiteral("Opening bucket: Managed (b @ ")), 2);
        QVERIFY(!log.contains(QStringLiteral("user:pw")));

        QCoro::waitFor(manager.disconnectAll());
        QCOMPARE(manager.openSessionCount(), 0);
        QVERIFY(!manager.openBackend(connection->uuid()));
        QVERIFY(loggedText().contains(QStringLiteral("Closing all buckets (1 open)")));
        // Called with nothing open, it still says what it closes.
        const qsizetype closedBefore = loggedText().size();
        QCoro::waitFor(manager.disconnectAll());
        QVERIFY(loggedText().mid(closedBefore).contains(QStringLiteral("Closing all buckets (0 open)")));
        // A closed session takes no new work.
        QVERIFY(taskFailure(first->listDirectory(QStringLiteral("/"), false)));
        ConnectionKeychain::remove(connection->secretKeychainAccount());
    }

    // A download stops once its caller stops waiting, or its connection is
    // closed, though the server still holds the rest of the body open: the
    // request ends, nothing arrives under the name and no temporary stays.
    // A close has ended it, the objects on their way too, when it returns.
    void aStopEndsADownloadPartWay_data()
    {
        QTest::addColumn<QString>("path");
        QTest::addColumn<bool>("byClosing");
        QTest::newRow("file, cancelled") << "/stalled/big.bin" << false;
        QTest::newRow("folder, cancelled") << "/stalled" << false;
        QTest::newRow("folder, connection closed") << "/stalled" << true;
    }
    void aStopEndsADownloadPartWay()
    {
        QFETCH(QString, path);
        QFETCH(bool, byClosing);
        put(QStringLiteral("stalled/a.txt"), "a");
        put(QStringLiteral("stalled/big.bin"), randomBytes(4 << 20));
        const std::unique_ptr<Relayed> relay = relayed();
        relay->proxy.stallMarker = "big.bin";
        relay->proxy.stallAfter = 256 * 1024;
        QTemporaryDir target;
        const QString destination = target.filePath(QStringLiteral("copy"));
        auto cancellation = std::make_shared<RemoteCancellation>();
        std::optional<TaskFailure> failure;
        bool ended = false;
        // Part of the body is on the disk: the stop comes then. Once seen it
        // stays seen: a file renamed into place between the listing and the
        // size reads as empty, and a wait that asks twice must not see it go.
        bool seen = false;
        const auto arrived = [&target, &seen] {
            qint64 bytes = 0;
            for (const QString &file : filesBelow(target.path()))
                bytes += QFileInfo(file).size();
            seen = seen || bytes > 0;
            return seen;
        };
        const QUrl url = QUrl::fromLocalFile(destination);
        auto downloading = [&]() -> QCoro::Task<> {
            try {
                co_await relay->session->download(path, url, {}, cancellation);
            } catch (const AppError &error) {
                failure = TaskFailure{error.kind(), error.userMessage()};
            }
            ended = true;
        };
        QCoro::Task<> running = downloading();
        QTRY_VERIFY(arrived() || ended);
        QVERIFY2(!ended, "the download ended before it could be stopped");
        if (byClosing) {
            QCoro::waitFor(relay->session->disconnect());
            QVERIFY(ended);
        } else {
            cancellation->cancel();
        }
        QCoro::waitFor(std::move(running));
        QVERIFY(failure);
        QCOMPARE(failure->kind, ErrorKind::cancelled);
        QCOMPARE(relay->proxy.stalls, 1);
        QVERIFY(!QFileInfo::exists(destination));
        QCOMPARE(filesBelow(target.path()), QStringList());
    }

    // A download stopped before its answer began ends quietly: nothing is
    // read from the aborted request.
    void aStopBeforeTheAnswerWarnsNothing()
    {
        QTest::failOnWarning(QRegularExpression(QStringLiteral("device not open")));
        put(QStringLiteral("quiet/silent.bin"), randomBytes(64 * 1024));
        const std::unique_ptr<Relayed> relay = relayed();
        relay->proxy.stallMarker = "silent.bin";
        relay->proxy.stallAfter = 0;
        QTemporaryDir target;
        auto cancellation = std::make_shared<RemoteCancellation>();
        QTimer watch;
        QObject::connect(&watch, &QTimer::timeout, &watch, [&] {
            if (relay->proxy.stalls > 0)
                cancellation->cancel();
        });
        watch.start(10);
        const std::optional<TaskFailure> failure = taskFailure(relay->session->client().downloadObject(
            QStringLiteral("quiet/silent.bin"), target.filePath(QStringLiteral("copy")), {}, cancellation));
        QVERIFY(failure);
        QCOMPARE(failure->kind, ErrorKind::cancelled);
        QCOMPARE(filesBelow(target.path()), QStringList());
    }

    // An upload stopped before its request started (a stop that came first,
    // as when a folder's replace is cut and the rest are told to stop): it
    // ends as stopped, stores nothing, and the request's queued start does
    // not read a file that is gone (the sanitizer build reports it).
    void anUploadStoppedBeforeItStartsStoresNothing()
    {
        const QString source = local(QStringLiteral("early-stop-source"));
        QVERIFY(TestFiles::write(source, randomBytes(64 * 1024)));
        auto cancellation = std::make_shared<RemoteCancellation>();
        cancellation->cancel();
        const std::optional<TaskFailure> failure =
            taskFailure(client().uploadFile(source, QStringLiteral("early/stop.bin"), {}, cancellation));
        QVERIFY(failure);
        QCOMPARE(failure->kind, ErrorKind::cancelled);
        // The request's queued start and its deletion both run now.
        QCoreApplication::sendPostedEvents();
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        QVERIFY(QCoro::waitFor(client().listAllObjects(QStringLiteral("early/"))).isEmpty());
    }

    // Closing the image viewer stops the download of the image it shows.
    void closingTheViewerStopsAnImageDownload()
    {
        put(QStringLiteral("viewer/large.jpg"), randomBytes(4 << 20));
        const std::unique_ptr<Relayed> relay = relayed();
        relay->proxy.stallMarker = "large.jpg";
        relay->proxy.stallAfter = 256 * 1024;
        const QList<RemoteFileItem> images = QCoro::waitFor(relay->session->listDirectory(QStringLiteral("/viewer"), false));
        QCOMPARE(images.size(), 1);
        auto service = std::make_shared<RemoteFileService>(relay->session, PanePosition::left);
        auto source = std::make_shared<RemoteImageSource>(images, service);
        std::optional<std::optional<QUrl>> shown;
        auto show = [&]() -> QCoro::Task<> { shown = co_await source->fileForIndex(0); };
        QCoro::Task<> showing = show();
        QTRY_COMPARE(relay->proxy.stalls, 1);
        QVERIFY(!shown);

        source->close();
        QTRY_VERIFY(shown);
        QCoro::waitFor(std::move(showing));
        QCOMPARE(*shown, std::optional<QUrl>());
        QTRY_COMPARE(source->workerCount(), 0);
        QCOMPARE(filesBelow(RemoteFileCache::rootDirectory()), QStringList());
    }

    // With keys "f", "f/" and "f/x.txt" the bucket root shows a folder "f"
    // and a file "f": copying either row gives what that row shows.
    void aFolderRowAndAFileRowOfOneNameEachCopyTheirOwn()
    {
        put(QStringLiteral("pair/f"), "object");
        QCoro::waitFor(client().putEmptyObject(QStringLiteral("pair/f/")));
        put(QStringLiteral("pair/f/x.txt"), "inside");
        const QList<RemoteFileItem> rows = QCoro::waitFor(m_session->listDirectory(QStringLiteral("/pair"), false));
        QCOMPARE(names(rows), (QStringList{"f/", "f"}));
        auto transfers = RemoteTransfers::create(m_session);
        for (const RemoteFileItem &row : rows) {
            QTemporaryDir target;
            const QStringList paths{m_session->downloadPath(row.path, row.isDirectory)};
            QCOMPARE(QCoro::waitFor(transfers->copyToLocalFolder(paths, target.path(), false, rows)),
                     QStringList{QStringLiteral("f")});
            const QString copy = target.filePath(QStringLiteral("f"));
            if (row.isDirectory) {
                QVERIFY(QFileInfo(copy).isDir());
                QCOMPARE(TestFiles::read(copy + QStringLiteral("/x.txt")), QByteArray("inside"));
            } else {
                QVERIFY(QFileInfo(copy).isFile());
                QCOMPARE(TestFiles::read(copy), QByteArray("object"));
            }
        }
    }

    // What the user reads names the cause: a cut connection is a lost
    // connection (not Qt's "Unknown error"), and a key that can't be a file
    // is the key's fault, not the connection details'.
    void failuresNameTheirCause()
    {
        const QString source = local(QStringLiteral("cut-upload.bin"));
        QVERIFY(TestFiles::write(source, randomBytes(1 << 20)));
        const std::unique_ptr<Relayed> relay = relayed();
        relay->proxy.cutMarker = "cut-upload";
        const std::optional<TaskFailure> cut = taskFailure(
            relay->session->upload(QUrl::fromLocalFile(source), QStringLiteral("/texts/cut-upload.bin"), {}));
        QVERIFY(cut);
        QCOMPARE(cut->kind, ErrorKind::disconnected);
        QCOMPARE(cut->message, QStringLiteral("The connection to the storage service was lost."));

        auto exact = connectionTo(QStringLiteral("exact"));
        S3Session session(exact.get(), QString::fromLatin1(S3Peer::secret));
        QCoro::waitFor(session.client().uploadFile(source, QStringLiteral("texts/a//b.txt"), {}));
        QTemporaryDir target;
        const std::optional<TaskFailure> unsafe =
            taskFailure(session.download(QStringLiteral("/texts"), QUrl::fromLocalFile(target.filePath("texts")), {}));
        QVERIFY(unsafe);
        QCOMPARE(unsafe->message, QStringLiteral("The bucket holds an object whose key can’t be saved as a file "
                                                 "inside the chosen folder: “texts/a//b.txt”."));
        QCOMPARE(filesBelow(target.path()), QStringList());

        // A file and a folder of one name below the folder copied: both are named.
        for (const QString &folderKey : {QStringLiteral("clash/k/x/"), QStringLiteral("clash/k/x/y.txt")}) {
            put(QStringLiteral("clash/k/a.txt"), "a");
            put(QStringLiteral("clash/k/x"), "file");
            if (folderKey.endsWith(u'/'))
                QCoro::waitFor(client().putEmptyObject(folderKey));
            else
                put(folderKey, "inside");
            const std::optional<TaskFailure> clash =
                taskFailure(m_session->download(QStringLiteral("/clash"), QUrl::fromLocalFile(target.filePath("clash")), {}));
            QVERIFY(clash);
            QCOMPARE(clash->message, QStringLiteral("The bucket holds a file \u201Cclash/k/x\u201D and a folder "
                                                    "\u201Cclash/k/x/\u201D of the same name, which can\u2019t both "
                                                    "be saved in one folder."));
            QCOMPARE(filesBelow(target.path()), QStringList());
            QCoro::waitFor(m_session->deleteItem(QStringLiteral("/clash"), true));
        }
    }

    // An answer the connection cut short is a lost connection however it
    // was framed: with its length, in chunks, or to end with the close, which
    // Qt can tell from a whole answer only by what it holds.
    void anAnswerCutShortIsALostConnection_data()
    {
        QTest::addColumn<bool>("listing");
        QTest::addColumn<QByteArray>("answer");
        const QByteArray declaration = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n";
        const QByteArray head = "HTTP/1.1 200 OK\r\nContent-Type: application/xml\r\n";
        // A delete's answer cut after an entry that names a key refused says nothing of that key.
        const QList<std::tuple<const char *, bool, QByteArray>> documents{
            {"listing", true, "<ListBucketResult><Name>b</Name><Prefix>cut/</Prefix><KeyCount>2</Key"},
            {"delete of several", false, "<DeleteResult><Deleted><Key>cut/a</Key></Deleted><Dele"},
            {"delete of several naming a refusal", false,
             "<DeleteResult><Error><Key>cut/b</Key><Code>AccessDenied</Code><Message>Access Denied</Message></Error><Err"}};
        for (const auto &[request, listing, document] : documents) {
            const QByteArray begun = declaration + document;
            QTest::addRow("%s with its length", request)
                << listing << head + "Content-Length: " + QByteArray::number(begun.size() + 40) + "\r\n\r\n" + begun;
            QTest::addRow("%s in chunks", request)
                << listing
                << head + "Transfer-Encoding: chunked\r\n\r\n" + QByteArray::number(begun.size(), 16) + "\r\n" + begun
                       + "\r\n";
            QTest::addRow("%s ended by its close", request) << listing << head + "Connection: close\r\n\r\n" + begun;
        }
    }
    void anAnswerCutShortIsALostConnection()
    {
        QFETCH(bool, listing);
        QFETCH(QByteArray, answer);
        put(QStringLiteral("cut/a"), "a");
        put(QStringLiteral("cut/b"), "b");
        const std::unique_ptr<Relayed> relay = relayed();
        // A folder's delete lists it first: only its delete of several is answered by the relay.
        relay->proxy.forgeMarker = listing ? "list-type=2" : "?delete";
        relay->proxy.forgedAnswer = answer;
        const std::optional<TaskFailure> cut = listing
            ? taskFailure(relay->session->listDirectory(QStringLiteral("/cut"), false))
            : taskFailure(relay->session->deleteItem(QStringLiteral("/cut"), true));
        relay->proxy.forgeMarker.clear();
        QVERIFY(relay->proxy.forged > 0);
        QVERIFY(cut);
        QCOMPARE(cut->message, QStringLiteral("The connection to the storage service was lost."));
        QCOMPARE(cut->kind, ErrorKind::disconnected);
        QCOMPARE(storedBelow(QStringLiteral("cut/")), (QMap<QString, QByteArray>{{"cut/a", "a"}, {"cut/b", "b"}}));
    }

    // A folder replace cut part-way by the network leaves the old folder
    // whole, every object byte for byte, and no hidden copies beside it; one
    // that succeeds leaves exactly the new folder.
    void aCutFolderReplaceKeepsTheOldFolderWhole()
    {
        const QMap<QString, QByteArray> old{{"replacing/rf/", ""},
                                            {"replacing/rf/a.txt", "old a"},
                                            {"replacing/rf/b.txt", "old b"},
                                            {"replacing/rf/c.txt", "old c"},
                                            {"replacing/rf/d.txt", "old d"},
                                            {"replacing/rf/old-only.txt", "old only"}};
        for (auto it = old.cbegin(); it != old.cend(); ++it) {
            if (it.key().endsWith(u'/'))
                QCoro::waitFor(client().putEmptyObject(it.key()));
            else
                put(it.key(), it.value());
        }
        const QString folder = local(QStringLiteral("replacing/rf"));
        QVERIFY(QDir().mkpath(folder));
        // c.txt's bytes are what the relay cuts: every other request passes, the copies on the server too.
        const QByteArray cutContent = randomBytes(2 << 20) + "zz-cut-here" + randomBytes(2 << 20);
        for (const auto &[name, content] : std::initializer_list<std::pair<const char *, QByteArray>>{
                 {"a.txt", "new a"}, {"b.txt", "new b"}, {"c.txt", cutContent}, {"d.txt", "new d"}, {"new-only.txt", "n"}})
            QVERIFY(TestFiles::write(folder + u'/' + QLatin1String(name), content));

        const std::unique_ptr<Relayed> relay = relayed();
        auto transfers = RemoteTransfers::create(relay->session);
        const QList<RemoteFileItem> listed = QCoro::waitFor(relay->session->listDirectory(QStringLiteral("/replacing"), true));
        relay->proxy.cutMarker = "zz-cut-here";
        const std::optional<TaskFailure> cut =
            taskFailure(transfers->upload({QUrl::fromLocalFile(folder)}, QStringLiteral("/replacing"), listed, true));
        QVERIFY(cut);
        QVERIFY(relay->proxy.cuts > 0);
        QCOMPARE(cut->kind, ErrorKind::disconnected);
        // The lost connection, then the files it never sent: the one cut, and
        // any the cut stopped before they went.
        const QRegularExpression told(QStringLiteral("^The connection to the storage service was lost\\. (“rf/[^”]+”(, )?)+ "
                                                     "(wasn’t|weren’t) uploaded\\.$"));
        QVERIFY2(told.match(cut->message).hasMatch(), qPrintable(cut->message));
        QVERIFY2(cut->message.contains(QStringLiteral("“rf/c.txt”")), qPrintable(cut->message));
        QCOMPARE(storedBelow(QStringLiteral("replacing/")), old);

        relay->proxy.cutMarker.clear();
        QCOMPARE(QCoro::waitFor(transfers->upload({QUrl::fromLocalFile(folder)}, QStringLiteral("/replacing"), listed, true)), 1);
        const QMap<QString, QByteArray> replaced{{"replacing/rf/", ""},
                                                 {"replacing/rf/a.txt", "new a"},
                                                 {"replacing/rf/b.txt", "new b"},
                                                 {"replacing/rf/c.txt", cutContent},
                                                 {"replacing/rf/d.txt", "new d"},
                                                 {"replacing/rf/new-only.txt", "n"}};
        QCOMPARE(storedBelow(QStringLiteral("replacing/")), replaced);
    }

    void cleanupTestCase()
    {
        m_session.reset();
        m_peer.reset();
    }
};

CORVANTHEL_TEST_MAIN_CORE(TestS3Session)
#include "tst_s3_session.moc"
