/*
 * Exercises the SQLite-backed model store: models are inserted into a container's main context,
 * changed through setters, saved, then read back through another container on the same file or
 * with raw SQL that bypasses the container. Each test function starts from a new temporary store
 * path made in init, and tests that reopen a store close the first container by ending its scope.
 * Failed saves, rollback, change signals and refused store files are covered, as are paths that
 * are not valid UTF-8. The later tests check values computed from the models, such as subtitles,
 * sort order, Keychain account names and relative times, with many of the cases supplied by _data
 * slots.
 */
#include "TestHome.h"

#include "models/GoogleDriveConnection.h"
#include "models/Item.h"
#include "models/ModelContainer.h"
#include "models/ModelContext.h"
#include "models/S3Connection.h"
#include "models/SFTPConnection.h"
#include "models/SSHKey.h"
#include "models/SavedRemoteConnection.h"
#include "models/Workspace.h"
#include "services/pane/FavoritesStore.h"
#include "platform/AppPaths.h"
#include "platform/NativePath.h"
#include "platform/UserDefaults.h"

#include <QRegularExpression>
#include <QSet>
#include <QSignalSpy>
#include <QSqlDatabase>
#include <QSqlQuery>
#include <QTemporaryDir>

#include <sys/stat.h>

namespace {

// A fixed UTC instant that tests offset, so expected dates depend on neither the clock nor the
// machine's time zone.
const QDateTime base(QDate(2024, 3, 10), QTime(12, 0), QTimeZone::utc());

// Runs statements straight on a store file, past the container, and returns the first value of the last one.
QVariant rawSql(const QString &path, const QStringList &statements)
{
    // Stays an invalid QVariant when the file cannot be opened or the last statement returns no
    // row, as with UPDATE or CREATE TABLE.
    QVariant result;
    {
        // The name "raw" lacks the prefix that storeConnectionNames looks for, so this connection
        // is never mistaken for one left behind by a container. The surrounding scope destroys the
        // query and the database handle before removeDatabase, because Qt complains about a
        // connection that is still in use when it is removed.
        QSqlDatabase db = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), QStringLiteral("raw"));
        db.setDatabaseName(path);
        if (db.open()) {
            QSqlQuery query(db);
            // Each string is run on its own because Qt's SQLite driver executes one statement per
            // exec call. One query object is reused, so after the loop it holds the result of the
            // last statement only.
            for (const QString &statement : statements) {
                // A failed statement is logged and the loop goes on; the test notices through the
                // value it compares afterwards.
                if (!query.exec(statement))
                    qWarning() << statement << query.lastError().text();
            }
            if (query.next())
                result = query.value(0);
        }
    }
    QSqlDatabase::removeDatabase(QStringLiteral("raw"));
    return result;
}

// For one SELECT whose first column of the first row is the answer. A NULL in the file comes back
// as a null QVariant, which one test uses to tell that a date has not been written yet.
QVariant rawValue(const QString &path, const QString &statement)
{
    return rawSql(path, {statement});
}

// Every stored field of a model, in declaration order, as the store keeps it.
QVariantList snapshot(const PersistentModel &model)
{
    QVariantList values;
    // Walking the entity description means that an attribute added to a model later is compared by
    // the round-trip test without editing it. The typed checks there are still needed, since a
    // field left out of the description would be missing from both snapshots alike.
    for (const AttributeDescription &attribute : model.entity().attributes)
        values.append(attribute.read(model));
    return values;
}

// Filters Qt's process-wide list of connections down to those opened by containers. An empty
// result after a container is gone, or after its constructor threw, shows that it removed its
// connection.
QStringList storeConnectionNames()
{
    QStringList names = QSqlDatabase::connectionNames();
    names.removeIf([](const QString &name) { return !name.startsWith(QLatin1String("corvanthel-store-")); });
    return names;
}

} // namespace

// Qt Test runs the private slots as tests. A slot ending in _data fills the table for the test of
// the same name, which then runs once for each row, and init runs before each of those runs, so
// rows do not share a store file.
class ModelsStoreTest : public QObject
{
    Q_OBJECT
    std::unique_ptr<QTemporaryDir> m_dir;
    QString m_path; // a store file of its own for each test

private Q_SLOTS:
    void init()
    {
        // Replacing the old QTemporaryDir destroys it, which deletes the previous test's folder
        // and the store in it.
        m_dir = std::make_unique<QTemporaryDir>();
        // Only the path is chosen here. No file exists yet, so the first container or rawSql call
        // on it creates the store.
        m_path = m_dir->filePath(QStringLiteral("default.store"));
    }

    // Compares the data in two ways: generic snapshots of each model before and after reopening,
    // then selected getters against the literal values that were set. The snapshots cover all
    // described attributes, and the getters catch a mistake that would affect both snapshots
    // equally.
    void everyModelRoundTripsThroughTheStoreFile()
    {
        // Declared outside the inner scope because the snapshots must outlive the first container
        // and its models.
        QList<QVariantList> written;
        {
            ModelContainer container(m_path);
            ModelContext &context = container.mainContext();
            // The odd 7 milliseconds would be lost if dates were stored in whole seconds.
            context.insert(std::make_unique<Item>(base.addMSecs(7)));

            // insert takes over the unique_ptr and returns a plain pointer to the same object. The
            // test uses that pointer only while the container is alive.
            auto *sftp = context.insert(
                std::make_unique<SFTPConnection>(QStringLiteral("Web"), QStringLiteral("web.example.org"), 2222,
                                                 QStringLiteral("deploy"), QStringLiteral("/home/ann/.ssh/id_ed25519")));
            sftp->setCreatedAt(base.addMSecs(123));
            sftp->setLastUsedAt(base.addSecs(3600));
            // A negative index shows that the column is signed and that -1 or the like is not used
            // as a mark for an absent value.
            sftp->setSortIndex(-3);
            // The counterpart with its optional fields left out: no key path, no last use and no
            // sort index, each of which must come back as nullopt.
            context.insert(std::make_unique<SFTPConnection>(QStringLiteral("Bare"), QStringLiteral("h"), 22,
                                                            QStringLiteral("u"), std::nullopt));

            auto *s3 = context.insert(std::make_unique<S3Connection>(
                QStringLiteral("Photos"), QStringLiteral("https://S3.Example.COM:9000"), QStringLiteral("eu-west-1"),
                QStringLiteral("photos"), QStringLiteral("AKIAEXAMPLE"), true));
            // Zero must return as a present 0. Code that tested the number instead of the optional
            // would turn it into nullopt.
            s3->setSortIndex(0);

            auto *web = context.insert(std::make_unique<GoogleDriveConnection>(
                QStringLiteral("Drive"), QStringLiteral("ann@example.com"), QStringLiteral("Ann Lee")));
            web->setLastUsedAt(base);
            context.insert(std::make_unique<GoogleDriveConnection>(
                QStringLiteral("Desktop Drive"), QStringLiteral("ann@example.com"), QString(),
                QStringLiteral("/home/ann/Library/CloudStorage/GoogleDrive-ann@example.com")));

            auto *workspace = context.insert(std::make_unique<Workspace>(QStringLiteral("Évening · work")));
            workspace->setUpdatedAt(base.addDays(2));
            workspace->setViewModeRaw(QStringLiteral("singlePane"));
            // Sixteen digits, so a ratio written as short text, such as 0.314159, would fail the
            // comparison after reopening.
            workspace->setSplitRatio(0.3141592653589793);
            workspace->setSingleModeRaw(QStringLiteral("remote"));
            // Both kinds of quote are in the path because a value pasted into an SQL string
            // without escaping would break the statement or be cut short.
            workspace->setSinglePath(QStringLiteral("/srv/a'b \"c\""));
            workspace->setLeftModeRaw(QStringLiteral("remote"));
            workspace->setLeftPath(QStringLiteral("/left"));
            workspace->setRightModeRaw(QStringLiteral("local"));
            workspace->setRightPath(QStringLiteral("/right"));
            // A workspace refers to its connections by uuid text. The three panes get three
            // different kinds here, so swapped columns would show up.
            workspace->setSingleConnectionUUID(sftp->uuid());
            workspace->setLeftConnectionUUID(s3->uuid());
            workspace->setRightConnectionUUID(web->uuid());
            workspace->setSingleRecents(true);
            workspace->setLeftRecents(true);
            workspace->setRightRecents(true);
            workspace->setSingleTree(true);
            workspace->setSingleDetails(true);
            workspace->setLeftTree(true);
            workspace->setLeftDetails(true);
            workspace->setRightTree(true);
            workspace->setRightDetails(true);
            // Only the name is given, so this row holds the defaults for the remaining fields,
            // including the empty texts checked at the end of the test.
            context.insert(std::make_unique<Workspace>(QStringLiteral("Plain")));

            // Saving comes before the snapshots, so they record the state of the models as it was
            // written.
            context.save();
            // The kinds are appended in the order Item, SFTP, S3, Drive, Workspace. The loop after
            // reopening must use the same order, because the two lists are compared position by
            // position.
            for (const PersistentModel *model : context.fetch<Item>())
                written.append(snapshot(*model));
            for (const PersistentModel *model : context.fetch<SFTPConnection>())
                written.append(snapshot(*model));
            for (const PersistentModel *model : context.fetch<S3Connection>())
                written.append(snapshot(*model));
            for (const PersistentModel *model : context.fetch<GoogleDriveConnection>())
                written.append(snapshot(*model));
            for (const PersistentModel *model : context.fetch<Workspace>())
                written.append(snapshot(*model));
        }
        // The container has just gone out of scope and must have closed its SQLite connection.
        // What is read next therefore comes from the file and not from objects kept in memory.
        QVERIFY(storeConnectionNames().isEmpty());

        ModelContainer reopened(m_path);
        ModelContext &context = reopened.mainContext();
        const auto items = context.fetch<Item>();
        const auto sftp = context.fetch<SFTPConnection>();
        const auto s3 = context.fetch<S3Connection>();
        const auto drives = context.fetch<GoogleDriveConnection>();
        const auto workspaces = context.fetch<Workspace>();
        // The sizes are checked first because a failed QCOMPARE ends the test function, so the [0]
        // and [1] accesses further down are not reached with a list that is too short.
        QCOMPARE(items.size(), 1);
        QCOMPARE(sftp.size(), 2);
        QCOMPARE(s3.size(), 1);
        QCOMPARE(drives.size(), 2);
        QCOMPARE(workspaces.size(), 2);

        QList<QVariantList> read;
        // Each typed list is copied into a list of base pointers, since a QList<Item *> does not
        // convert to a QList<PersistentModel *> although the pointers themselves do.
        for (const QList<PersistentModel *> &models :
             {QList<PersistentModel *>(items.begin(), items.end()), QList<PersistentModel *>(sftp.begin(), sftp.end()),
              QList<PersistentModel *>(s3.begin(), s3.end()), QList<PersistentModel *>(drives.begin(), drives.end()),
              QList<PersistentModel *>(workspaces.begin(), workspaces.end())}) {
            for (const PersistentModel *model : models) {
                // A positive id means that the object belongs to a row; an object that has not
                // been saved has id 0.
                QVERIFY(model->persistentId() > 0);
                // Filling an object from its row must not count as an edit, or the next save would
                // rewrite records that nobody touched.
                QVERIFY(!model->hasChanges());
                read.append(snapshot(*model));
            }
        }
        // This compares order as well as content, so each fetch has to return its rows in the same
        // order before and after reopening.
        QCOMPARE(read, written);

        // The typed fields come back as they were set, optionals absent or present.
        QCOMPARE(items[0]->timestamp(), base.addMSecs(7));
        QCOMPARE(sftp[0]->name(), QStringLiteral("Web"));
        QCOMPARE(sftp[0]->port(), 2222);
        QCOMPARE(sftp[0]->sshKeyPath(), std::optional<QString>(QStringLiteral("/home/ann/.ssh/id_ed25519")));
        QCOMPARE(sftp[0]->createdAt(), base.addMSecs(123));
        QCOMPARE(sftp[0]->lastUsedAt(), std::optional<QDateTime>(base.addSecs(3600)));
        QCOMPARE(sftp[0]->sortIndex(), std::optional<qint64>(-3));
        QCOMPARE(sftp[1]->sshKeyPath(), std::nullopt);
        QCOMPARE(sftp[1]->lastUsedAt(), std::nullopt);
        QCOMPARE(sftp[1]->sortIndex(), std::nullopt);
        QCOMPARE(s3[0]->endpoint(), QStringLiteral("https://S3.Example.COM:9000"));
        QCOMPARE(s3[0]->region(), QStringLiteral("eu-west-1"));
        QCOMPARE(s3[0]->accessKeyId(), QStringLiteral("AKIAEXAMPLE"));
        QCOMPARE(s3[0]->usePathStyle(), true);
        QCOMPARE(s3[0]->sortIndex(), std::optional<qint64>(0));
        QCOMPARE(drives[0]->accountName(), QStringLiteral("Ann Lee"));
        QCOMPARE(drives[0]->localRootPath(), std::nullopt);
        QCOMPARE(drives[0]->lastUsedAt(), std::optional<QDateTime>(base));
        QCOMPARE(drives[1]->accountName(), QString());
        QCOMPARE(drives[1]->localRootPath(),
                 std::optional<QString>(QStringLiteral("/home/ann/Library/CloudStorage/GoogleDrive-ann@example.com")));
        QCOMPARE(workspaces[0]->name(), QStringLiteral("Évening · work"));
        QCOMPARE(workspaces[0]->splitRatio(), 0.3141592653589793);
        QCOMPARE(workspaces[0]->singlePath(), QStringLiteral("/srv/a'b \"c\""));
        // drives[0] is the web connection inserted first, whose uuid was given to the right pane,
        // so the reference still resolves after a reload.
        QCOMPARE(workspaces[0]->rightConnectionUUID(), drives[0]->uuid());
        QCOMPARE(workspaces[0]->rightDetails(), true);
        QCOMPARE(workspaces[0]->updatedAt(), base.addDays(2));
        // Empty texts stay texts, never absent values.
        QCOMPARE(rawValue(m_path,
                          QStringLiteral("SELECT typeof(\"singlePath\") FROM \"Workspace\" WHERE \"name\" = 'Plain'")),
                 QVariant(QStringLiteral("text")));
    }

    void theStoreKeepsItsSchemaVersionAndOneTablePerModel()
    {
        // This test leaves the temporary path aside and works on the default one, since it checks
        // where a container without arguments puts its file.
        m_path = ModelContainer::defaultStorePath();
        QCOMPARE(m_path, AppPaths::applicationSupport() + QStringLiteral("/default.store"));
        {
            // The container must be closed before the file's mode and tables are inspected from
            // outside.
            ModelContainer container;
            QCOMPARE(container.storePath(), m_path);
        }
        QVERIFY(QFileInfo(m_path).isFile());
        struct stat info
        { };
        QCOMPARE(::stat(QFile::encodeName(m_path).constData(), &info), 0);
        // The mask removes the file type bits: a regular file with mode 0100600 gives 0600, which
        // is read and write for the owner and nothing for group or others.
        QCOMPARE(info.st_mode & 0777, 0600u);

        QCOMPARE(
            rawValue(m_path,
                     QStringLiteral("SELECT \"value\" FROM \"ModelStoreMetadata\" WHERE \"key\" = 'schemaVersion'")),
            QVariant(QStringLiteral("1.0.0")));
        // Built from the schema and then compared with literal names, so adding, renaming or
        // reordering an entity has to be a deliberate change here too.
        QStringList tables;
        for (const EntityDescription *entity : ModelContainer::schema())
            tables.append(entity->name);
        QCOMPARE(tables,
                 QStringList({QStringLiteral("Item"), QStringLiteral("SFTPConnection"), QStringLiteral("S3Connection"),
                              QStringLiteral("GoogleDriveConnection"), QStringLiteral("Workspace")}));
        // sqlite_master is SQLite's own catalogue. A count of 1 for each name shows that the table
        // really exists in the file and not merely in the description.
        for (const QString &table : tables)
            QCOMPARE(rawValue(m_path,
                              QStringLiteral("SELECT count(*) FROM sqlite_master WHERE type = 'table' AND name = '%1'")
                                  .arg(table))
                         .toInt(),
                     1);
        // Opening again keeps what is there.
        ModelContainer again;
        // Opening a second time must accept the recorded version and the existing tables. The
        // fetch also runs a query against one of those tables, and it finds no rows because none
        // were inserted.
        QCOMPARE(again.mainContext().fetch<Workspace>().size(), 0);
    }

    // The setup column names the state to prepare and the expected column holds a piece of the
    // user message. Only a piece is compared because the rest of the message may contain the
    // temporary path.
    void aStoreThatCannotBeOpenedIsRefused_data()
    {
        QTest::addColumn<QString>("setup");
        QTest::addColumn<QString>("expected");
        QTest::newRow("a file in the way of the folder")
            << QStringLiteral("file in the way") << QStringLiteral("could not be created: Not a directory");
        QTest::newRow("a folder in place of the store")
            << QStringLiteral("folder") << QStringLiteral("could not be opened");
        QTest::newRow("not a database") << QStringLiteral("garbage") << QStringLiteral("file is not a database");
        QTest::newRow("another schema version")
            << QStringLiteral("version") << QStringLiteral("has schema version 2.0.0");
        QTest::newRow("a table without a field's column")
            << QStringLiteral("column") << QStringLiteral("has no column “name”");
    }

    // Prepares one unusable state, then requires the constructor to throw a ModelStoreError with
    // the matching message, to leave no connection behind and, for a wrong version, to leave the
    // file as it was.
    void aStoreThatCannotBeOpenedIsRefused()
    {
        QFETCH(QString, setup);
        QFETCH(QString, expected);
        if (setup == QLatin1String("file in the way")) {
            // A plain file takes the name that the path needs for a folder, so creating the folder
            // fails with the system's "Not a directory" error.
            QFile file(m_dir->filePath(QStringLiteral("Corvanthel")));
            QVERIFY(file.open(QIODevice::WriteOnly));
            m_path = m_dir->filePath(QStringLiteral("Corvanthel/default.store"));
        } else if (setup == QLatin1String("folder")) {
            QVERIFY(QDir().mkpath(m_path));
        } else if (setup == QLatin1String("garbage")) {
            QFile file(m_path);
            QVERIFY(file.open(QIODevice::WriteOnly));
            // A SQLite file begins with a fixed header, which these bytes lack. SQLite opens files
            // lazily, so the error appears at the first real access and not necessarily when the
            // database is opened.
            file.write(QByteArray(4096, 'x'));
        } else if (setup == QLatin1String("version")) {
            {
                // Creates a complete, valid store and closes it again, so that the version is the
                // only thing wrong after the raw update.
                ModelContainer container(m_path);
            }
            // Without a WHERE clause each metadata row is set to 2.0.0, so the raw read at the end
            // of the test can take the first row without naming a key.
            rawSql(m_path, {QStringLiteral("UPDATE \"ModelStoreMetadata\" SET \"value\" = '2.0.0'")});
        } else if (setup == QLatin1String("column")) {
            // SQLite creates the missing file here, so the container meets a store that already
            // has a table of the right name with only pk and uuid. CREATE TABLE IF NOT EXISTS
            // would accept that table silently; the missing column has to be found by comparing
            // columns with the schema.
            rawSql(m_path,
                   {QStringLiteral("CREATE TABLE \"SFTPConnection\" (\"pk\" INTEGER PRIMARY KEY, \"uuid\" TEXT)")});
        }

        try {
            ModelContainer container(m_path);
            // Reached only when the constructor returns normally, which is the failure this test
            // looks for.
            QFAIL("the store was opened");
        } catch (const ModelStoreError &error) {
            QVERIFY2(error.userMessage().contains(expected), qPrintable(error.userMessage()));
            // The full description extends the user message and does not replace it, so a log
            // entry can be matched with what the user saw.
            QVERIFY(error.fullDescription().startsWith(error.userMessage()));
        }
        // The constructor threw, so it must itself have removed the connection it had opened on
        // the way out.
        QVERIFY(storeConnectionNames().isEmpty());
        if (setup == QLatin1String("version")) // refused, not rewritten
            QCOMPARE(rawValue(m_path, QStringLiteral("SELECT \"value\" FROM \"ModelStoreMetadata\"")),
                     QVariant(QStringLiteral("2.0.0")));
    }

    // After a failed save, rollback leaves in memory exactly what the store
    // Paths whose bytes are not UTF-8 read back byte for byte, apart from
    // their look-alikes, through a new container, an update and a rollback;
    // every other path is kept as text, as every earlier store held it, so
    // those stores read as they always did.
    void pathsKeepTheirBytes()
    {
        // 0xE9 is é in Latin-1, but in UTF-8 it starts a three-byte sequence that never follows
        // here, so the name is not valid UTF-8.
        const QByteArray key("/home/ann/.ssh/id_caf\xe9");
        // EF BF BD is the valid UTF-8 form of U+FFFD, the character that a lossy decoder puts in
        // place of a bad byte. With such a decoder this key and the one before would become the
        // same path, which is why both are stored side by side.
        const QByteArray lookAlikeKey("/home/ann/.ssh/id_caf\xef\xbf\xbd");
        // The bytes FF and FE cannot occur anywhere in UTF-8.
        const QByteArray root("/home/ann/Library/CloudStorage/Drive-\xff\xfe");
        // Two bad bytes in different folders: an unfinished sequence before the slash and a stray
        // continuation byte at the end. The slash between them must survive as a separator.
        const QByteArray pane("/home/ann/Bytes/Caf\xe9/sub\x80");
        // Results are compared as bytes after encoding, since two strings that look alike on
        // screen may stand for different files. An absent path becomes an empty one and so fails
        // against the non-empty keys.
        const auto bytes = [](const std::optional<QString> &path) { return NativePath::encode(path.value_or(QString())); };
        {
            ModelContainer container(m_path);
            ModelContext &context = container.mainContext();
            context.insert(std::make_unique<SFTPConnection>(QStringLiteral("Raw"), QStringLiteral("h"), 22,
                                                            QStringLiteral("u"), NativePath::decode(key)));
            context.insert(std::make_unique<SFTPConnection>(QStringLiteral("Look-alike"), QStringLiteral("h"), 22,
                                                            QStringLiteral("u"), NativePath::decode(lookAlikeKey)));
            context.insert(std::make_unique<GoogleDriveConnection>(QStringLiteral("Desktop"), QStringLiteral("a@b.c"),
                                                                   QString(), NativePath::decode(root)));
            auto *workspace = context.insert(std::make_unique<Workspace>(QStringLiteral("Bytes")));
            workspace->setLeftPath(NativePath::decode(pane));
            workspace->setRightPath(QStringLiteral("/home/ann/Ü"));
            context.save();
        }
        // The look-alike is valid UTF-8, so it belongs in the column as ordinary text even though
        // it contains the replacement character.
        QCOMPARE(rawValue(m_path, QStringLiteral("SELECT typeof(\"sshKeyPath\") FROM \"SFTPConnection\" WHERE \"name\" = 'Look-alike'")),
                 QVariant(QStringLiteral("text")));
        QCOMPARE(rawValue(m_path, QStringLiteral("SELECT typeof(\"rightPath\") FROM \"Workspace\"")), QVariant(QStringLiteral("text")));
        // Written as an earlier version wrote every path.
        rawSql(m_path, {QStringLiteral("UPDATE \"Workspace\" SET \"singlePath\" = '/srv/Ärger'")});
        {
            ModelContainer container(m_path);
            ModelContext &context = container.mainContext();
            const QList<SFTPConnection *> sftp = context.fetch<SFTPConnection>();
            QCOMPARE(sftp.size(), 2);
            // The connections come back in the order they were inserted, so index 0 is the raw key
            // and index 1 its look-alike.
            QCOMPARE(bytes(sftp[0]->sshKeyPath()), key);
            QCOMPARE(bytes(sftp[1]->sshKeyPath()), lookAlikeKey);
            QCOMPARE(bytes(context.fetch<GoogleDriveConnection>().first()->localRootPath()), root);
            Workspace *workspace = context.fetch<Workspace>().first();
            QCOMPARE(bytes(workspace->leftPath()), pane);
            QCOMPARE(workspace->rightPath(), QStringLiteral("/home/ann/Ü"));
            QCOMPARE(workspace->singlePath(), QStringLiteral("/srv/Ärger"));

            // The right path was stored as text and now gets raw bytes, so this save goes through
            // an update where the earlier values went through an insert.
            workspace->setRightPath(NativePath::decode(root));
            context.save();
            // Left unsaved on purpose. The rollback that follows must bring back the raw bytes of
            // the stored path and not a lossy text version of them.
            workspace->setLeftPath(QStringLiteral("/elsewhere"));
            context.rollback();
            QCOMPARE(bytes(workspace->leftPath()), pane);
        }
        ModelContainer reopened(m_path);
        // Read through a third container, which shows that the updated bytes reached the file and
        // were not undone by the rollback after that save.
        QCOMPARE(bytes(reopened.mainContext().fetch<Workspace>().first()->rightPath()), root);
    }

    // The favourites keep the bytes of a folder that is not UTF-8 too, and a
    // list saved as text reads as before.
    void favouritesKeepTheirBytes()
    {
        // A settings domain of its own keeps these favourites apart from values that other tests
        // put in the standard defaults.
        const QString domain = QStringLiteral("models-store-favourites");
        const QString raw = NativePath::decode(QByteArray("/home/ann/Caf\xe9"));
        const QString lookAlike = QString::fromUtf8("/home/ann/Caf\xef\xbf\xbd");
        {
            UserDefaults defaults(domain);
            // The list is written as plain JSON text before the store is asked for, so the store
            // has to read an entry that it did not write itself.
            defaults.setValue(QStringLiteral("favorites.local"), QByteArray(R"([{"path":"/home/ann/Ärger"}])"));
            const std::shared_ptr<FavoritesStore> store = FavoritesStore::shared(QStringLiteral("favorites.local"), defaults);
            store->add(raw);
            // Added right after the raw path. If the two were treated as equal, the duplicate
            // would be dropped or merged and the final list would be one entry short.
            store->add(lookAlike);
            // Writes the settings out before the second UserDefaults object for the same domain
            // reads them.
            defaults.flush();
        }
        UserDefaults defaults(domain);
        const std::shared_ptr<FavoritesStore> store = FavoritesStore::shared(QStringLiteral("favorites.local"), defaults);
        // The entry that was there first stays first and the added ones follow in the order of the
        // add calls.
        QCOMPARE(store->favorites(),
                 (QList<FavoriteFolder>{{QStringLiteral("/home/ann/Ärger")}, {raw}, {lookAlike}}));
    }

    // holds: new objects out, removed ones back, fields as stored (and
    // announced), and the next save writes none of it.
    void rollbackForgetsWhatAFailedSaveCouldNotWrite()
    {
        ModelContainer container(m_path);
        ModelContext &context = container.mainContext();
        auto *kept = context.insert(std::make_unique<Workspace>(QStringLiteral("Kept")));
        auto *removed = context.insert(std::make_unique<Workspace>(QStringLiteral("Removed")));
        auto *first = context.insert(std::make_unique<SFTPConnection>(QStringLiteral("One"), QStringLiteral("a"), 22,
                                                                      QStringLiteral("u"), std::nullopt));
        // This save fixes the state that the rollback must return to: two workspaces and one
        // connection.
        context.save();

        kept->setName(QStringLiteral("Changed"));
        kept->setSplitRatio(0.8);
        context.remove(removed);
        auto *added = context.insert(std::make_unique<Workspace>(QStringLiteral("Added")));
        auto *clash = context.insert(std::make_unique<SFTPConnection>(QStringLiteral("Two"), QStringLiteral("b"), 22,
                                                                      QStringLiteral("u"), std::nullopt));
        // Copying the uuid breaks the unique constraint on the SFTP table, which is a dependable
        // way to make the next save fail after valid changes are already pending.
        clash->setUuid(first->uuid());
        QVERIFY_THROWS_EXCEPTION(ModelStoreError, context.save());

        // The spies are created after the failed save, so they count only what the rollback itself
        // announces.
        QSignalSpy names(kept, &Workspace::nameChanged);
        QSignalSpy ratios(kept, &Workspace::splitRatioChanged);
        QSignalSpy rolledBack(&context, &ModelContext::didRollBack);
        context.rollback();
        QVERIFY(!context.hasChanges());
        QCOMPARE(kept->name(), QStringLiteral("Kept"));
        // 0.5 is the default ratio that was stored with the first save; the pending 0.8 is
        // discarded.
        QCOMPARE(kept->splitRatio(), 0.5);
        // Each changed field is announced once, so a view bound to it returns to the stored value.
        QCOMPARE(names.count(), 1);
        QCOMPARE(ratios.count(), 1);
        QVERIFY(!removed->isDeleted());
        QVERIFY(added->isDeleted()); // still a valid object for whoever held it
        // The comparison is by pointer: the removed workspace is back as the same object, and the
        // added one is no longer listed.
        QCOMPARE(context.fetch<Workspace>(), (QList<Workspace *>{kept, removed}));
        QCOMPARE(context.fetch<SFTPConnection>(), QList<SFTPConnection *>{first});
        QCOMPARE(rolledBack.count(), 1);
        // The signal carries the kinds that were affected, each named once although three
        // workspaces were involved. SFTPConnection is there because the clashing insert was
        // dropped.
        QCOMPARE(rolledBack.first().first().toStringList(),
                 (QStringList{QStringLiteral("SFTPConnection"), QStringLiteral("Workspace")}));

        context.rollback(); // nothing left to undo: no signal
        QCOMPARE(rolledBack.count(), 1);
        // Needs a successful save to prove the point: had the clashing connection still been
        // pending, the unique constraint would fail again.
        kept->setName(QStringLiteral("Later"));
        context.save();
        QCOMPARE(rawValue(m_path, QStringLiteral("SELECT group_concat(\"name\", ',') FROM \"Workspace\"")),
                 QVariant(QStringLiteral("Later,Removed")));
    }

    // Follows one context through a save that fails, a corrected save and a replacement, to show
    // that uniqueness holds within one table and that a failure loses no pending work.
    void uuidIsUniquePerConnectionTableOnly()
    {
        ModelContainer container(m_path);
        ModelContext &context = container.mainContext();
        auto *first = context.insert(std::make_unique<SFTPConnection>(QStringLiteral("Same"), QStringLiteral("a"), 22,
                                                                      QStringLiteral("u"), std::nullopt));
        context.save();

        // A failed save writes nothing at all and keeps every change pending.
        first->setName(QStringLiteral("Renamed"));
        // Nothing is wrong with this workspace, but it must not be written while another change in
        // the same save fails.
        context.insert(std::make_unique<Workspace>(QStringLiteral("Pending")));
        auto *second = context.insert(std::make_unique<SFTPConnection>(QStringLiteral("Same"), QStringLiteral("b"), 22,
                                                                       QStringLiteral("u"), std::nullopt));
        second->setUuid(first->uuid());
        QSignalSpy saved(&context, &ModelContext::didSave);
        try {
            context.save();
            QFAIL("a second connection with the same uuid was saved");
        } catch (const ModelStoreError &error) {
            // "UNIQUE" comes from SQLite's own constraint message, which shows that the database
            // enforced the rule and that its reason reaches the error.
            QVERIFY2(error.userMessage().contains(QStringLiteral("UNIQUE")), qPrintable(error.userMessage()));
        }
        QCOMPARE(saved.count(), 0);
        QVERIFY(context.hasChanges());
        // The object keeps id 0, so the context still knows it as a new record and will insert it
        // at the next attempt.
        QCOMPARE(second->persistentId(), 0);
        // The rename was valid on its own, yet the file still holds the old name: the save is all
        // or nothing.
        QCOMPARE(rawValue(m_path, QStringLiteral("SELECT \"name\" FROM \"SFTPConnection\"")),
                 QVariant(QStringLiteral("Same")));
        QCOMPARE(rawValue(m_path, QStringLiteral("SELECT count(*) FROM \"Workspace\"")).toInt(), 0);

        // Same names are fine, and so is one uuid shared by different kinds.
        second->setUuid(PersistentModel::newUuidText());
        second->setName(QStringLiteral("Renamed"));
        auto *s3 = context.insert(std::make_unique<S3Connection>(QStringLiteral("Renamed"), QString(), QString(),
                                                                 QStringLiteral("b"), QString(), false));
        // The S3 table has its own unique constraint, so the same uuid in the SFTP table does not
        // get in the way.
        s3->setUuid(first->uuid());
        context.insert(std::make_unique<Workspace>(QStringLiteral("Pending")));
        context.save();
        // The failed attempt emitted nothing, so the total after this save is 1.
        QCOMPARE(saved.count(), 1);
        // Two rows match: the rename left pending by the failed save and the second connection,
        // which has a valid uuid now.
        QCOMPARE(rawValue(m_path, QStringLiteral("SELECT count(*) FROM \"SFTPConnection\" WHERE \"name\" = 'Renamed'"))
                     .toInt(),
                 2);
        // One workspace was waiting since the failed save and one was inserted afterwards, which
        // makes two.
        QCOMPARE(
            rawValue(m_path, QStringLiteral("SELECT count(*) FROM \"Workspace\" WHERE \"name\" = 'Pending'")).toInt(),
            2);

        // A deleted record's uuid can be taken by a new one in the same save.
        const QString uuid = first->uuid();
        context.remove(first);
        auto *replacement = context.insert(std::make_unique<SFTPConnection>(QStringLiteral("New"), QStringLiteral("c"),
                                                                            22, QStringLiteral("u"), std::nullopt));
        replacement->setUuid(uuid);
        // Works only if the save deletes the old row before it inserts the new one. In the
        // opposite order both rows would hold the uuid for a moment and the constraint would
        // refuse the insert.
        context.save();
        QCOMPARE(
            rawValue(m_path, QStringLiteral("SELECT \"name\" FROM \"SFTPConnection\" WHERE \"uuid\" = '%1'").arg(uuid)),
            QVariant(QStringLiteral("New")));
    }

    // Counts didSave through a sequence of edits and saves; the expected total rises only when a
    // save really had something to write.
    void theContextSignalsEverySavedChangeAndNothingElse()
    {
        ModelContainer container(m_path);
        ModelContext &context = container.mainContext();
        QSignalSpy saved(&context, &ModelContext::didSave);

        auto *sftp = context.insert(std::make_unique<SFTPConnection>(QStringLiteral("Web"), QStringLiteral("a"), 22,
                                                                     QStringLiteral("u"), std::nullopt));
        context.insert(std::make_unique<Workspace>(QStringLiteral("W")));
        QCOMPARE(context.fetch<SFTPConnection>(), QList<SFTPConnection *>({sftp})); // pending inserts are listed
        QVERIFY(context.hasChanges());
        context.save();
        QCOMPARE(saved.count(), 1);
        // One signal covers the whole save and lists the kinds that were written.
        QCOMPARE(saved.at(0).at(0).toStringList(),
                 QStringList({QStringLiteral("SFTPConnection"), QStringLiteral("Workspace")}));
        QVERIFY(!context.hasChanges());
        // With nothing pending, save is a quiet no-op, so the count stays at 1.
        context.save();
        QCOMPARE(saved.count(), 1);

        // Assigning the stored value notifies nobody and leaves nothing to save.
        QSignalSpy named(sftp, &SFTPConnection::nameChanged);
        QSignalSpy changed(sftp, &PersistentModel::changed);
        sftp->setName(QStringLiteral("Web"));
        QCOMPARE(named.count(), 0);
        QVERIFY(!context.hasChanges());
        sftp->setName(QStringLiteral("Web 2"));
        // A real change emits the field's own signal and the general changed signal, once each.
        QCOMPARE(named.count(), 1);
        QCOMPARE(changed.count(), 1);

        // Stamped without a save: reaches the disk with the next one.
        const QDateTime used = QDateTime::currentDateTimeUtc();
        sftp->setLastUsedAt(used);
        // The column is still NULL in the file, so the setter alone did not write anything.
        QVERIFY(rawValue(m_path, QStringLiteral("SELECT \"lastUsedAt\" FROM \"SFTPConnection\"")).isNull());
        context.save();
        QCOMPARE(saved.count(), 2);
        // Only the kind touched since the previous save is listed; the workspace saved earlier
        // does not appear again.
        QCOMPARE(saved.at(1).at(0).toStringList(), QStringList({QStringLiteral("SFTPConnection")}));
        // Dates are stored as integer milliseconds since the epoch, so the raw number can be
        // compared with the value that was set.
        QCOMPARE(rawValue(m_path, QStringLiteral("SELECT \"lastUsedAt\" FROM \"SFTPConnection\"")).toLongLong(),
                 used.toMSecsSinceEpoch());

        // One object per record.
        QCOMPARE(context.fetch<SFTPConnection>().value(0), sftp);

        // A deleted record disappears from fetches; its object can still be read.
        context.remove(sftp);
        // remove takes effect in memory at once: the object is marked and missing from fetches
        // while its row is still in the file.
        QVERIFY(sftp->isDeleted());
        QVERIFY(context.fetch<SFTPConnection>().isEmpty());
        context.save();
        QCOMPARE(saved.count(), 3);
        // Read after the save that deleted the row, which shows that the context keeps the object
        // alive for code that still holds a pointer to it.
        QCOMPARE(sftp->name(), QStringLiteral("Web 2"));
        QCOMPARE(rawValue(m_path, QStringLiteral("SELECT count(*) FROM \"SFTPConnection\"")).toInt(), 0);

        // Inserting and removing before a save writes nothing.
        auto *scratch = context.insert(std::make_unique<Workspace>(QStringLiteral("Scratch")));
        // The workspace never had a row, so removing it cancels the insert. The two changes leave
        // nothing pending and the count stays at 3.
        context.remove(scratch);
        QVERIFY(!context.hasChanges());
        context.save();
        QCOMPARE(saved.count(), 3);

        // The predicate receives each workspace and keeps those for which it returns true; the
        // scratch one is gone, so only "W" matches.
        const auto workspaces = context.fetch<Workspace>(
            [](const Workspace &workspace) { return workspace.name() == QLatin1String("W"); });
        QCOMPARE(workspaces.size(), 1);
    }

    // The models are built on the stack without a container, so their identity and dates must come
    // from the constructors and not from the store.
    void newConnectionsGetAFreshIdentityAndTheirKeychainAccounts()
    {
        // The form of a random uuid in capitals: the third group starts with 4, the version, and
        // the fourth with 8, 9, A or B, the variant.
        const QRegularExpression uuidForm(
            QStringLiteral("^[0-9A-F]{8}-[0-9A-F]{4}-4[0-9A-F]{3}-[89AB][0-9A-F]{3}-[0-9A-F]{12}$"));
        // Taken just before and just after the constructors, so each creation time must lie
        // between the two; equal values are allowed because several calls can fall in the same
        // millisecond.
        const QDateTime before = QDateTime::currentDateTimeUtc();
        SFTPConnection sftp(QStringLiteral("n"), QStringLiteral("s"), 22, QStringLiteral("u"), std::nullopt);
        S3Connection s3(QStringLiteral("n"), QString(), QString(), QString(), QString(), false);
        GoogleDriveConnection drive(QStringLiteral("n"), QString(), QString());
        Workspace workspace;
        const QDateTime after = QDateTime::currentDateTimeUtc();

        const QStringList uuids{sftp.uuid(), s3.uuid(), drive.uuid(), workspace.id()};
        for (const QString &uuid : uuids)
            QVERIFY2(uuidForm.match(uuid).hasMatch(), qPrintable(uuid));
        // A set drops duplicates, so a size of 4 means that the four identities differ.
        QCOMPARE(QSet<QString>(uuids.begin(), uuids.end()).size(), 4);
        for (const QDateTime &created : {sftp.createdAt(), s3.createdAt(), drive.createdAt(), workspace.createdAt()})
            QVERIFY(created >= before && created <= after);
        QCOMPARE(sftp.lastUsedAt(), std::nullopt);
        QCOMPARE(sftp.sortIndex(), std::nullopt);
        QCOMPARE(s3.lastUsedAt(), std::nullopt);
        QCOMPARE(s3.sortIndex(), std::nullopt);
        QCOMPARE(drive.lastUsedAt(), std::nullopt);
        QCOMPARE(drive.sortIndex(), std::nullopt);
        QCOMPARE(drive.localRootPath(), std::nullopt);
        QCOMPARE(sftp.persistentId(), 0);

        QCOMPARE(sftp.passphraseKeychainAccount(), QStringLiteral("sftp-passphrase-") + sftp.uuid());
        // The prefix "sftp-passphrase-" has 16 characters and a uuid with its hyphens has 36,
        // which gives 52.
        QCOMPARE(sftp.passphraseKeychainAccount().size(), 16 + 36);
        QCOMPARE(s3.secretKeychainAccount(), QStringLiteral("s3-secret-") + s3.uuid());
        QCOMPARE(drive.tokenKeychainAccount(), QStringLiteral("gdrive-token-") + drive.uuid());
        // The static form builds the account name from a uuid alone, without needing a model
        // object.
        QCOMPARE(GoogleDriveConnection::tokenKeychainAccount(QStringLiteral("X")), QStringLiteral("gdrive-token-X"));

        // No model has a place for a secret: no column is named like one.
        for (const EntityDescription *entity : ModelContainer::schema()) {
            for (const AttributeDescription &attribute : entity->attributes) {
                // Lower-casing makes the check ignore capitals, so a column called refreshToken
                // would fail it. accessKeyId passes because it contains none of the four words.
                const QString name = attribute.name.toLower();
                QVERIFY2(!name.contains(QLatin1String("secret")) && !name.contains(QLatin1String("passphrase"))
                             && !name.contains(QLatin1String("password")) && !name.contains(QLatin1String("token")),
                         qPrintable(attribute.name));
            }
        }
    }

    // The rows follow one rule: when the endpoint parses as a URL with a host, the host is shown
    // exactly as typed, and otherwise the whole endpoint is shown.
    void s3SubtitleShowsTheHostAsTyped_data()
    {
        QTest::addColumn<QString>("endpoint");
        QTest::addColumn<QString>("expected");
        // Holds the bucket name, a middle dot and the spaces around it. The trailing space is part
        // of the expected text even when there is no endpoint to follow.
        const QString sep = QStringLiteral("photos \u00B7 ");
        QTest::newRow("scheme, host, port and path") << QStringLiteral("https://s3.eu-west-1.example.com:9000/a/b")
                                                     << sep + QStringLiteral("s3.eu-west-1.example.com");
        QTest::newRow("capitals kept") << QStringLiteral("https://S3.Example.COM")
                                       << sep + QStringLiteral("S3.Example.COM");
        // %41 is an escaped A. Reading the host from a normalised URL would decode it and change
        // the capitals, so the typed text has to be kept.
        QTest::newRow("percent escapes kept")
            << QStringLiteral("HTTPS://ex%41mple.com/x") << sep + QStringLiteral("ex%41mple.com");
        // The part before the @ can hold a user name and password, so it must not appear in a
        // subtitle.
        QTest::newRow("user info left out")
            << QStringLiteral("http://key:pw@Minio.local:9000") << sep + QStringLiteral("Minio.local");
        QTest::newRow("query after the host")
            << QStringLiteral("http://Host.Example?x=1") << sep + QStringLiteral("Host.Example");
        // The brackets belong to the URL syntax and not to the address, so they are left out along
        // with the port.
        QTest::newRow("IPv6 address") << QStringLiteral("http://[::1]:9000") << sep + QStringLiteral("::1");
        QTest::newRow("bare host name") << QStringLiteral("s3.example.com") << sep + QStringLiteral("s3.example.com");
        // Without "//" the word before the colon reads as a scheme, so there is no host and the
        // text is shown whole, port included.
        QTest::newRow("host and port without scheme")
            << QStringLiteral("Localhost:9000") << sep + QStringLiteral("Localhost:9000");
        QTest::newRow("missing endpoint") << QString() << sep;
        // This URL is valid but names no host, so it falls back to the full text just as the
        // unparsable endpoints below do.
        QTest::newRow("scheme without host")
            << QStringLiteral("file:///srv/s3") << sep + QStringLiteral("file:///srv/s3");
        QTest::newRow("space: no URL") << QStringLiteral("https://my host") << sep + QStringLiteral("https://my host");
        QTest::newRow("port that is no number")
            << QStringLiteral("https://host:port") << sep + QStringLiteral("https://host:port");
        QTest::newRow("broken escape") << QStringLiteral("https://ex%4") << sep + QStringLiteral("https://ex%4");
    }

    void s3SubtitleShowsTheHostAsTyped()
    {
        QFETCH(QString, endpoint);
        QFETCH(QString, expected);
        S3Connection s3(QStringLiteral("n"), endpoint, QString(), QStringLiteral("photos"), QString(), false);
        QCOMPARE(s3.subtitle(), expected);
        // The wrapper must pass on the model's own text, so that both ways of asking give one
        // answer.
        QCOMPARE(SavedRemoteConnection(&s3).subtitle(), expected);
    }

    // The meaning of the fields depends on the kind: user, host and port for SFTP; endpoint and
    // bucket for S3; account, display name and local folder for Drive. The last two columns are
    // the subtitle with and without the address.
    void savedConnectionSubtitles_data()
    {
        QTest::addColumn<int>("kind");
        QTest::addColumn<QStringList>("fields");
        QTest::addColumn<QString>("subtitle");
        QTest::addColumn<QString>("withoutAddress");
        QTest::newRow("sftp") << int(ConnectionType::sftp) << QStringList{"deploy", "web.example.org", "2222"}
                              << QStringLiteral("deploy@web.example.org:2222") << QStringLiteral("deploy");
        // A port from 1000 upwards could come out as "10,000" if it were formatted for the user's
        // locale.
        QTest::newRow("sftp port without grouping")
            << int(ConnectionType::sftp) << QStringList{"root", "10.0.0.1", "10000"}
            << QStringLiteral("root@10.0.0.1:10000") << QStringLiteral("root");
        QTest::newRow("s3") << int(ConnectionType::s3) << QStringList{"https://S3.Example.COM:9000", "photos"}
                            << QStringLiteral("photos \u00B7 S3.Example.COM") << QStringLiteral("photos");
        QTest::newRow("s3 without endpoint") << int(ConnectionType::s3) << QStringList{"", "photos"}
                                             << QStringLiteral("photos \u00B7 ") << QStringLiteral("photos");
        QTest::newRow("drive web") << int(ConnectionType::googleDrive) << QStringList{"ann@example.com", "Ann Lee", ""}
                                   << QStringLiteral("ann@example.com") << QStringLiteral("Ann Lee");
        // Without an address to show and with no display name, the subtitle falls back to the
        // service's name so that it is not blank.
        QTest::newRow("drive web without display name")
            << int(ConnectionType::googleDrive) << QStringList{"ann@example.com", "", ""}
            << QStringLiteral("ann@example.com") << QStringLiteral("Google Drive");
        QTest::newRow("drive for desktop")
            << int(ConnectionType::googleDrive) << QStringList{"ann@example.com", "", "/home/ann/Library/CloudStorage/G"}
            << QStringLiteral("ann@example.com") << QStringLiteral("Google Drive");
    }

    void savedConnectionSubtitles()
    {
        QFETCH(int, kind);
        QFETCH(QStringList, fields);
        QFETCH(QString, subtitle);
        QFETCH(QString, withoutAddress);

        // Owns the model for the rest of the test. SavedRemoteConnection is built from a plain
        // pointer, so the model has to outlive the switch case that creates it.
        std::unique_ptr<PersistentModel> model;
        std::optional<SavedRemoteConnection> connection;
        switch (ConnectionType(kind)) {
        case ConnectionType::sftp: {
            auto sftp = std::make_unique<SFTPConnection>(QStringLiteral("n"), fields[1], fields[2].toLongLong(),
                                                         fields[0], std::nullopt);
            connection = SavedRemoteConnection(sftp.get());
            QCOMPARE(connection->kind(), ConnectionType::sftp);
            QCOMPARE(connection->sftp(), sftp.get());
            // Moving the unique_ptr hands over ownership but leaves the object at the same
            // address, so the pointer given to the connection stays valid.
            model = std::move(sftp);
            break;
        }
        case ConnectionType::s3: {
            auto s3
                = std::make_unique<S3Connection>(QStringLiteral("n"), fields[0], QString(), fields[1], QString(), true);
            connection = SavedRemoteConnection(s3.get());
            QCOMPARE(connection->kind(), ConnectionType::s3);
            // Asking for a kind that the connection does not hold gives a null pointer.
            QCOMPARE(connection->sftp(), nullptr);
            model = std::move(s3);
            break;
        }
        case ConnectionType::googleDrive: {
            // An empty third field becomes nullopt and not an empty path, which is how a web
            // account differs from a local Drive folder.
            auto drive = std::make_unique<GoogleDriveConnection>(
                QStringLiteral("n"), fields[0], fields[1],
                fields[2].isEmpty() ? std::nullopt : std::optional<QString>(fields[2]));
            connection = SavedRemoteConnection(drive.get());
            QCOMPARE(connection->kind(), ConnectionType::googleDrive);
            QCOMPARE(connection->googleDrive(), drive.get());
            model = std::move(drive);
            break;
        }
        }
        QCOMPARE(connection->subtitle(), subtitle);
        QCOMPARE(connection->subtitleWithoutAddress(), withoutAddress);
        QCOMPARE(connection->name(), QStringLiteral("n"));

        // The views show the address only when the user has chosen to.
        UserDefaults &defaults = UserDefaults::standard();
        const QString key = QLatin1String(SavedRemoteConnection::hideAddressesKey);
        // Starts from an unset key, so the next check sees the default, in which the address is
        // hidden.
        defaults.remove(key);
        QCOMPARE(connection->shownSubtitle(), withoutAddress);
        defaults.setValue(key, false);
        QCOMPARE(connection->shownSubtitle(), subtitle);
        // Removed again so that later tests meet the default. The removal before the first check
        // covers a row that ended early and left its value behind.
        defaults.remove(key);
    }

    // Ages are seconds before the base date, so a larger age means an older connection. The before
    // and after columns are the expected answers for the pair in both directions.
    void sortsBefore_data()
    {
        QTest::addColumn<QVariant>("firstIndex");
        QTest::addColumn<int>("firstAge");
        QTest::addColumn<QVariant>("secondIndex");
        QTest::addColumn<int>("secondAge");
        QTest::addColumn<bool>("before");
        QTest::addColumn<bool>("after");
        // An invalid QVariant stands for a connection without a sort index.
        const QVariant none;
        QTest::newRow("unplaced: older first") << none << 100 << none << 10 << true << false;
        // Having a position comes first: index 5 created at the base date precedes an unplaced
        // connection created 1,000,000 seconds, about eleven and a half days, earlier.
        QTest::newRow("placed before much older unplaced") << QVariant(5) << 0 << none << 1000000 << true << false;
        QTest::newRow("signed positions") << QVariant(-1) << 0 << QVariant(0) << 100 << true << false;
        QTest::newRow("position beats age") << QVariant(1) << 0 << QVariant(2) << 100 << true << false;
        QTest::newRow("same position: older first") << QVariant(3) << 10 << QVariant(3) << 0 << true << false;
        // A full tie must give false in both directions. Sorting algorithms need a strict order,
        // and a true in both directions would break them.
        QTest::newRow("unplaced full tie") << none << 5 << none << 5 << false << false;
        QTest::newRow("placed full tie") << QVariant(2) << 5 << QVariant(2) << 5 << false << false;
    }

    void sortsBefore()
    {
        QFETCH(QVariant, firstIndex);
        QFETCH(int, firstAge);
        QFETCH(QVariant, secondIndex);
        QFETCH(int, secondAge);
        QFETCH(bool, before);
        QFETCH(bool, after);
        // Kinds play no part: the first is an SFTP server, the second a bucket.
        SFTPConnection first(QStringLiteral("a"), QStringLiteral("s"), 22, QStringLiteral("u"), std::nullopt);
        S3Connection second(QStringLiteral("b"), QString(), QString(), QString(), QString(), false);
        // The age is subtracted: 100 becomes base minus 100 seconds, which sorts ahead of an age
        // of 10.
        first.setCreatedAt(base.addSecs(-firstAge));
        second.setCreatedAt(base.addSecs(-secondAge));
        if (firstIndex.isValid())
            first.setSortIndex(firstIndex.toLongLong());
        if (secondIndex.isValid())
            second.setSortIndex(secondIndex.toLongLong());
        QCOMPARE(SavedRemoteConnection::sortsBefore(&first, &second), before);
        // The reverse call is what shows that a tie or an order holds from both sides; one
        // direction alone could be met by a function that always gives the same answer.
        QCOMPARE(SavedRemoteConnection::sortsBefore(&second, &first), after);
    }

    void theSavedConnectionsListOrderAcrossKinds()
    {
        {
            ModelContainer container(m_path);
            ModelContext &context = container.mainContext();
            // The three helpers insert one connection of their kind with a fixed creation time, so
            // that ties in time can be set up exactly. An omitted index leaves the connection
            // unplaced.
            const auto sftp = [&](const char *name, int seconds, std::optional<qint64> index = std::nullopt) {
                auto *model = context.insert(std::make_unique<SFTPConnection>(
                    QString::fromLatin1(name), QStringLiteral("h"), 22, QStringLiteral("u"), std::nullopt));
                model->setCreatedAt(base.addSecs(seconds));
                model->setSortIndex(index);
            };
            const auto s3 = [&](const char *name, int seconds, std::optional<qint64> index = std::nullopt) {
                auto *model = context.insert(std::make_unique<S3Connection>(QString::fromLatin1(name), QString(),
                                                                            QString(), QString(), QString(), false));
                model->setCreatedAt(base.addSecs(seconds));
                model->setSortIndex(index);
            };
            const auto drive = [&](const char *name, int seconds, std::optional<qint64> index = std::nullopt) {
                auto *model = context.insert(
                    std::make_unique<GoogleDriveConnection>(QString::fromLatin1(name), QString(), QString()));
                model->setCreatedAt(base.addSecs(seconds));
                model->setSortIndex(index);
            };
            // Stored out of age order, so the list's own ordering is what counts.
            drive("driveTie", 20);
            sftp("sftpNew", 50);
            s3("s3Tie", 20);
            sftp("sftpOld", -100);
            drive("drivePlaced", 10, 1);
            sftp("sftpTie", 20);
            s3("s3Early", -200);
            // The newest of all at +500 seconds, yet its index 0 must put it first in the list.
            s3("s3Placed", 500, 0);
            context.save();
        }
        ModelContainer container(m_path);
        QStringList names;
        for (const SavedRemoteConnection &connection : SavedRemoteConnection::listed(container.mainContext()))
            names.append(connection.name());
        // Indexes 0 and 1 come first, then the unplaced ones by time: -200, -100, 20 and 50. The
        // three created at 20 are ordered SFTP, S3, Drive, although they were stored in the
        // reverse order.
        QCOMPARE(
            names,
            QStringList({"s3Placed", "drivePlaced", "s3Early", "sftpOld", "sftpTie", "s3Tie", "driveTie", "sftpNew"}));
    }

    void savedConnectionsAreEqualByUuid()
    {
        SFTPConnection sftp(QStringLiteral("a"), QStringLiteral("s"), 22, QStringLiteral("u"), std::nullopt);
        S3Connection s3(QStringLiteral("b"), QString(), QString(), QString(), QString(), false);
        GoogleDriveConnection drive(QStringLiteral("c"), QString(), QString());
        // These models have uuids of their own, so the wrappers differ.
        QVERIFY(SavedRemoteConnection(&sftp) != SavedRemoteConnection(&s3));
        s3.setUuid(sftp.uuid());
        // Equality looks only at the uuid: the two wrappers hold different kinds with different
        // names and still compare equal.
        QVERIFY(SavedRemoteConnection(&sftp) == SavedRemoteConnection(&s3));
        // Equal values must hash alike, or a QSet could keep both or fail to find one of them.
        QCOMPARE(qHash(SavedRemoteConnection(&sftp)), qHash(SavedRemoteConnection(&s3)));
        QCOMPARE(SavedRemoteConnection(&drive).id(), drive.uuid());
        // The pointers convert to wrappers as the set is built. The SFTP and S3 entries share a
        // uuid and collapse into one, which leaves two.
        const QSet<SavedRemoteConnection> set{&sftp, &s3, &drive};
        QCOMPARE(set.size(), 2);
    }

    void aNewWorkspaceHasEveryDefault()
    {
        {
            ModelContainer container(m_path);
            container.mainContext().insert(std::make_unique<Workspace>(QStringLiteral("Desk")));
            container.mainContext().save();
        }
        // A record written with only its identity and times takes the schema's defaults.
        rawSql(m_path,
               {QStringLiteral("INSERT INTO \"Workspace\" (\"id\", \"createdAt\", \"updatedAt\") VALUES "
                               "('B3F0A2C4-0000-4000-8000-000000000000', 0, 0)")});

        // One workspace got its defaults from the constructor and the other from the column
        // defaults in the table. The loop holds both to the same expectations, so the two sources
        // cannot drift apart unnoticed.
        ModelContainer container(m_path);
        const auto workspaces = container.mainContext().fetch<Workspace>();
        QCOMPARE(workspaces.size(), 2);
        QCOMPARE(workspaces[0]->name(), QStringLiteral("Desk"));
        QCOMPARE(workspaces[1]->name(), QString());
        for (const Workspace *workspace : workspaces) {
            QCOMPARE(workspace->viewModeRaw(), QStringLiteral("dualPane"));
            QCOMPARE(workspace->splitRatio(), 0.5);
            QCOMPARE(workspace->singleModeRaw(), QStringLiteral("local"));
            QCOMPARE(workspace->leftModeRaw(), QStringLiteral("local"));
            QCOMPARE(workspace->rightModeRaw(), QStringLiteral("remote"));
            for (const QString &text :
                 {workspace->singlePath(), workspace->leftPath(), workspace->rightPath(),
                  workspace->singleConnectionUUID(), workspace->leftConnectionUUID(), workspace->rightConnectionUUID()})
                QCOMPARE(text, QString());
            for (bool flag : {workspace->singleRecents(), workspace->leftRecents(), workspace->rightRecents(),
                              workspace->singleTree(), workspace->singleDetails(), workspace->leftTree(),
                              workspace->leftDetails(), workspace->rightTree(), workspace->rightDetails()})
                QCOMPARE(flag, false);
            // Only the beginning is compared because the rest depends on the current time; the raw
            // row is dated at the epoch, in 1970.
            QVERIFY(workspace->summary().startsWith(QStringLiteral("Dual pane \u00B7 saved ")));
        }
        // The times must be exactly equal, which needs one clock reading shared by both fields;
        // two readings could differ by a millisecond.
        QCOMPARE(workspaces[0]->createdAt(), workspaces[0]->updatedAt());
    }

    void workspaceSummary_data()
    {
        QTest::addColumn<QString>("viewModeRaw");
        QTest::addColumn<int>("secondsAgo");
        QTest::addColumn<QString>("expected");
        // 200 seconds are 3 minutes and 20 seconds, and the remainder is dropped.
        QTest::newRow("dual, minutes ago")
            << QStringLiteral("dualPane") << 200 << QStringLiteral("Dual pane \u00B7 saved 3 min. ago");
        QTest::newRow("single") << QStringLiteral("singlePane") << 30
                                << QStringLiteral("Single pane \u00B7 saved 30 sec. ago");
        // The mode is matched with its exact capitals, so this spelling counts as unknown and
        // falls back to dual. 7200 seconds are exactly 2 hours.
        QTest::newRow("capital S reads as dual")
            << QStringLiteral("SinglePane") << 7200 << QStringLiteral("Dual pane \u00B7 saved 2 hr. ago");
        QTest::newRow("empty reads as dual")
            << QString() << 86400 << QStringLiteral("Dual pane \u00B7 saved 1 day ago");
        QTest::newRow("unknown reads as dual")
            << QStringLiteral("triplePane") << 0 << QStringLiteral("Dual pane \u00B7 saved 0 sec. ago");
    }

    void workspaceSummary()
    {
        QFETCH(QString, viewModeRaw);
        QFETCH(int, secondsAgo);
        QFETCH(QString, expected);
        // One reading serves for both the stored time and the summary call, so a slow run cannot
        // turn 30 seconds into 31.
        const QDateTime now = QDateTime::currentDateTime();
        Workspace workspace(QStringLiteral("W"));
        workspace.setViewModeRaw(viewModeRaw);
        workspace.setUpdatedAt(now.addSecs(-secondsAgo));
        QCOMPARE(workspace.summary(now), expected);
    }

    // Pairs of rows sit on both sides of a unit change, and the rows with remainders show that
    // amounts are cut and never rounded up.
    void abbreviatedRelativeTime_data()
    {
        QTest::addColumn<QDateTime>("date");
        QTest::addColumn<QString>("expected");
        const QDateTime now(QDate(2024, 6, 15), QTime(12, 0));
        QTest::newRow("now") << now << QStringLiteral("0 sec. ago");
        QTest::newRow("59 s") << now.addSecs(-59) << QStringLiteral("59 sec. ago");
        QTest::newRow("60 s") << now.addSecs(-60) << QStringLiteral("1 min. ago");
        QTest::newRow("59 min 59 s") << now.addSecs(-3599) << QStringLiteral("59 min. ago");
        // Rounding would give 3 hours here; the expected text keeps only the full hours.
        QTest::newRow("2 h 59 min is 2 h") << now.addSecs(-(2 * 3600 + 59 * 60)) << QStringLiteral("2 hr. ago");
        QTest::newRow("1 day") << now.addDays(-1) << QStringLiteral("1 day ago");
        // Seven days less one hour is 6 days and 23 hours, still short of a week.
        QTest::newRow("6 days 23 h") << now.addDays(-7).addSecs(3600) << QStringLiteral("6 days ago");
        // 13 days hold one full week, and the remaining 6 days are dropped.
        QTest::newRow("13 days") << now.addDays(-13) << QStringLiteral("1 wk. ago");
        // From 15 June back to 15 May is 31 days, which is reported in months and not as 4 weeks.
        QTest::newRow("a calendar month") << now.addMonths(-1) << QStringLiteral("1 mo. ago");
        QTest::newRow("400 days") << now.addDays(-400) << QStringLiteral("1 yr. ago");
        // Dates in the future take the form "in …" with the same units.
        QTest::newRow("in 5 min") << now.addSecs(300) << QStringLiteral("in 5 min.");
        QTest::newRow("in 2 days") << now.addDays(2) << QStringLiteral("in 2 days");
    }

    void abbreviatedRelativeTime()
    {
        QFETCH(QDateTime, date);
        QFETCH(QString, expected);
        // Must be the same moment as in the data slot, since the rows are offsets from it.
        const QDateTime now(QDate(2024, 6, 15), QTime(12, 0));
        QCOMPARE(Workspace::abbreviatedRelativeTime(date, now), expected);
    }

    void sshKeysAreValuesOfTheirFile()
    {
        const SSHKey key = SSHKey::fromPath(QStringLiteral("/home/ann/.ssh/id ed25519"));
        // The id is the file URL of the path, in which the space is escaped as %20; the name is
        // the last part of the path with the space kept.
        QCOMPARE(key.id, QStringLiteral("file:///home/ann/.ssh/id%20ed25519"));
        QCOMPARE(key.name, QStringLiteral("id ed25519"));
        QCOMPARE(key.path.toLocalFile(), QStringLiteral("/home/ann/.ssh/id ed25519"));
        QCOMPARE(key, SSHKey::fromPath(QStringLiteral("/home/ann/.ssh/id ed25519")));
        QCOMPARE(qHash(key), qHash(SSHKey::fromPath(QStringLiteral("/home/ann/.ssh/id ed25519"))));
        // The file name is the same but the folder differs, so comparing names alone would not be
        // enough.
        QVERIFY(key != SSHKey::fromPath(QStringLiteral("/home/u/.ssh/id ed25519")));
        SSHKey renamed = key;
        renamed.name = QStringLiteral("other");
        // The copy still has the same id and path, so the inequality shows that the name takes
        // part in the comparison.
        QVERIFY(key != renamed);
    }
};

// The moc include that follows belongs at the end of this source file, because a class with
// Q_OBJECT defined in a .cpp file needs its generated code compiled after the class definition.
CORVANTHEL_TEST_MAIN_CORE(ModelsStoreTest)
#include "tst_models_store.moc"
