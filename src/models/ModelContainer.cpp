/*
 * Opens or creates the SQLite store, checks it and makes its tables before anything else can use
 * it. The constructor takes the steps in a fixed order: file and connection, integrity check,
 * schema. They share one named Qt connection, looked up through database(), and report failure by
 * throwing, upon which the constructor closes the connection and passes the error on. The main
 * context is made only once all three have succeeded, and it goes before the connection does.
 */
#include "models/ModelContainer.h"

#include "models/GoogleDriveConnection.h"
#include "models/Item.h"
#include "models/ModelContext.h"
#include "models/S3Connection.h"
#include "models/SFTPConnection.h"
#include "models/StoreSql.h"
#include "models/Workspace.h"
#include "platform/AppPaths.h"

#include <QFile>
#include <QFileInfo>
#include <QSet>
#include <QSqlQuery>

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

using StoreSql::execute;
using StoreSql::prepare;
using StoreSql::quoted;
using StoreSql::run;

namespace {

// Numbers the connections, the first being 1: Qt replaces a connection when another is added under
// the same name.
std::atomic<int> connectionCount{0};

QString openFailure(const QString &storePath)
{
    return QStringLiteral("The model store “%1” could not be opened").arg(storePath);
}

// A DEFAULT clause takes no bound parameters, so the value becomes part of the SQL text.
QString sqlLiteral(const QVariant &value)
{
    if (value.typeId() == QMetaType::QString) {
        QString text = value.toString();
        // Doubling the quote keeps it inside the literal: it's becomes 'it''s'.
        text.replace(QLatin1Char('\''), QStringLiteral("''"));
        return QLatin1Char('\'') + text + QLatin1Char('\'');
    }
    // 17 significant digits bring back the same double; 0.1 is written as 0.10000000000000001.
    if (value.typeId() == QMetaType::Double)
        return QString::number(value.toDouble(), 'g', 17);
    return QString::number(value.toLongLong());
}

// A new store holds people's server names and accounts: only the user may read it.
void createPrivateFileIfMissing(const QString &path)
{
    // O_EXCL leaves an existing file alone, and the mode applies from the moment of creation.
    // Failure is not reported here; openStore() tries the path either way.
    const int fd = ::open(QFile::encodeName(path).constData(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    if (fd >= 0)
        ::close(fd);
}

// Like mkdir -p, with the reason when a part of the path cannot be a folder.
void makeFolder(const QString &path)
{
    const QFileInfo info(path);
    if (info.isDir())
        return;
    // A link to a folder has already returned above; isSymLink() adds the dangling link, for which
    // exists() is false.
    if (info.exists() || info.isSymLink())
        throw ModelStoreError(QStringLiteral("The folder “%1” for the model store could not be created: %2")
                                  .arg(path, QString::fromLocal8Bit(std::strerror(ENOTDIR))));
    const QString parent = info.absolutePath();
    // The root is its own parent, which ends the recursion. With only /a present, /a/b/c makes
    // /a/b first, then itself.
    if (parent != path)
        makeFolder(parent);
    if (::mkdir(QFile::encodeName(path).constData(), 0700) != 0 && errno != EEXIST)
        throw ModelStoreError(QStringLiteral("The folder “%1” for the model store could not be created: %2")
                                  .arg(path, QString::fromLocal8Bit(std::strerror(errno))));
}

} // namespace

const QList<const EntityDescription *> &ModelContainer::schema()
{
    // Built on the first call. It keeps addresses, so each entityDescription() must return an
    // object that lives as long as this list.
    static const QList<const EntityDescription *> entities{
        &Item::entityDescription(),         &SFTPConnection::entityDescription(),
        &S3Connection::entityDescription(), &GoogleDriveConnection::entityDescription(),
        &Workspace::entityDescription(),
    };
    return entities;
}

QString ModelContainer::defaultStorePath()
{
    return AppPaths::applicationSupport() + QLatin1Char('/') + QLatin1String(storeFileName);
}

ModelContainer::ModelContainer(const QString &storePath)
    : m_storePath(storePath)
    , m_connectionName(QStringLiteral("corvanthel-store-") + QString::number(++connectionCount))
{
    try {
        openStore();
        checkIntegrity();
        prepareSchema();
    } catch (...) {
        // No destructor runs when a constructor throws, so the connection is taken down here. If
        // openStore() failed before adding it, there is nothing to remove.
        closeStore();
        throw;
    }
    m_mainContext = std::make_unique<ModelContext>(*this);
}

ModelContainer::~ModelContainer()
{
    // Left to the member's own destruction, the context and its models would outlive the
    // connection.
    m_mainContext.reset();
    closeStore();
}

QSqlDatabase ModelContainer::database() const
{
    // False keeps the lookup from opening the connection, so closeStore() can ask without reviving
    // it.
    return QSqlDatabase::database(m_connectionName, false);
}

void ModelContainer::openStore()
{
    makeFolder(QFileInfo(m_storePath).absolutePath());
    // SQLite would create a missing file itself, but with permissions left to the umask. It takes
    // an empty file as a new database.
    if (!QFileInfo(m_storePath).exists())
        createPrivateFileIfMissing(m_storePath);

    QSqlDatabase db = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), m_connectionName);
    if (!db.isValid())
        throw ModelStoreError(QStringLiteral("The SQLite driver for the model store is not available"));
    db.setDatabaseName(m_storePath);
    if (!db.open())
        throw ModelStoreError::fromSqlError(openFailure(m_storePath), db.lastError());
}

// Bad pages inside a table are not met by opening or by reading the schema;
// left unseen they would fail a save later, or lose what it wrote. The store
// is small, so the quick check costs little at each start.
void ModelContainer::checkIntegrity()
{
    const QString failure = openFailure(m_storePath);
    QSqlQuery query(database());
    run(query, QStringLiteral("PRAGMA quick_check(1)"), failure);
    // A sound file gives the single row "ok". No row leaves the verdict empty, which counts as
    // damage too.
    const QString verdict = query.next() ? query.value(0).toString() : QString();
    if (verdict != QLatin1String("ok"))
        throw ModelStoreError(failure + QStringLiteral(": the file is damaged"),
                              QStringLiteral("SQLite quick check: ") + verdict.section(QLatin1Char('\n'), 0, 1),
                              ModelStoreError::Cause::damaged);
}

QString ModelContainer::moveDamagedStoreAside(const QString &storePath, const QDateTime &now)
{
    const QString stem = storePath + QStringLiteral(".damaged-") + now.toString(QStringLiteral("yyyy-MM-dd-HHmmss"));
    const QByteArray from = QFile::encodeName(storePath);
    QString target;
    for (int n = 1; target.isEmpty(); ++n) {
        // Tries the bare stem, then stem-2, stem-3 and so on. RENAME_NOREPLACE makes the test for
        // a taken name and the rename one step.
        const QString candidate = n == 1 ? stem : stem + QLatin1Char('-') + QString::number(n);
        if (::renameat2(AT_FDCWD, from.constData(), AT_FDCWD, QFile::encodeName(candidate).constData(),
                        RENAME_NOREPLACE)
            == 0) {
            target = candidate;
            continue;
        }
        // Kept at once, because later calls may change errno. Only a taken name leads to another
        // try, up to the 1000th.
        const int error = errno;
        if (error != EEXIST || n >= 1000)
            throw ModelStoreError(QStringLiteral("The damaged model store “%1” could not be moved aside: %2")
                                      .arg(storePath, QString::fromLocal8Bit(std::strerror(error))));
    }
    // A journal left beside the new store would be played into it: each goes with its file.
    for (const char *suffix : {"-journal", "-wal", "-shm"}) {
        const QByteArray journal = from + suffix;
        struct stat st {};
        if (::lstat(journal.constData(), &st) != 0)
            continue;
        // Follows the name finally chosen, so that SQLite still finds the journal beside its
        // store: stem-2 gets stem-2-wal.
        const QByteArray journalTarget = QFile::encodeName(target + QLatin1String(suffix));
        if (::renameat2(AT_FDCWD, journal.constData(), AT_FDCWD, journalTarget.constData(), RENAME_NOREPLACE) != 0) {
            const int error = errno;
            throw ModelStoreError(QStringLiteral("The journal “%1” of the damaged model store could not be moved aside: %2")
                                      .arg(QFile::decodeName(journal), QString::fromLocal8Bit(std::strerror(error))));
        }
    }
    return target;
}

void ModelContainer::prepareSchema()
{
    const QString failure = openFailure(m_storePath);
    // One transaction covers the version and the tables, so a store refused part way does not keep
    // half of the new schema.
    StoreSql::inTransaction(database(), failure, [&] {
        QSqlQuery query(database());
        run(query,
            QStringLiteral("CREATE TABLE IF NOT EXISTS %1 (\"key\" TEXT PRIMARY KEY NOT NULL, \"value\" TEXT NOT NULL)")
                .arg(quoted(QLatin1String(metadataTable))),
            failure);
        prepare(query,
                QStringLiteral("SELECT \"value\" FROM %1 WHERE \"key\" = ?").arg(quoted(QLatin1String(metadataTable))),
                failure);
        query.addBindValue(QLatin1String(schemaVersionKey));
        execute(query, failure);
        if (query.next()) {
            const QString version = query.value(0).toString();
            if (version != QLatin1String(schemaVersion))
                throw ModelStoreError(
                    QStringLiteral("The model store “%1” has schema version %2; this version of Corvanthel reads "
                                   "version %3 only")
                        .arg(m_storePath, version, QLatin1String(schemaVersion)));
        } else {
            // A store without a version row, such as a new one, is marked with the current
            // version.
            query.finish();
            prepare(query,
                    QStringLiteral("INSERT INTO %1 (\"key\", \"value\") VALUES (?, ?)")
                        .arg(quoted(QLatin1String(metadataTable))),
                    failure);
            query.addBindValue(QLatin1String(schemaVersionKey));
            query.addBindValue(QLatin1String(schemaVersion));
            execute(query, failure);
        }
        query.finish();

        for (const EntityDescription *entity : schema()) {
            run(query, createTableStatement(*entity), failure);
            // IF NOT EXISTS leaves an older table as it was, so its real columns are checked. Only
            // a missing one is refused; extra columns and other types pass.
            run(query, QStringLiteral("PRAGMA table_info(%1)").arg(quoted(entity->name)), failure);
            QSet<QString> columns;
            while (query.next())
                columns.insert(query.value(1).toString());
            for (const AttributeDescription &attribute : entity->attributes) {
                if (!columns.contains(attribute.name))
                    throw ModelStoreError(
                        QStringLiteral("The model store “%1” has no column “%2” in its table “%3”")
                            .arg(m_storePath, attribute.name, entity->name));
            }
        }
    });
}

void ModelContainer::closeStore()
{
    {
        // The inner block ends this handle's life before removeDatabase(), which wants no copy of
        // the connection in use.
        QSqlDatabase db = database();
        if (db.isOpen())
            db.close();
    }
    QSqlDatabase::removeDatabase(m_connectionName);
}

QString ModelContainer::createTableStatement(const EntityDescription &entity)
{
    // AUTOINCREMENT does not give out a deleted row's key again, and keys start at 1, which leaves
    // 0 to mean not yet saved.
    QStringList columns{QStringLiteral("\"pk\" INTEGER PRIMARY KEY AUTOINCREMENT")};
    for (const AttributeDescription &attribute : entity.attributes) {
        // A unique, required text field called uuid becomes uuid TEXT NOT NULL UNIQUE, with the
        // name quoted.
        QString column = quoted(attribute.name) + QLatin1Char(' ') + attribute.sqlType;
        if (!attribute.optional)
            column += QStringLiteral(" NOT NULL");
        if (attribute.unique)
            column += QStringLiteral(" UNIQUE");
        if (attribute.defaultValue.isValid())
            column += QStringLiteral(" DEFAULT ") + sqlLiteral(attribute.defaultValue);
        columns.append(column);
    }
    return QStringLiteral("CREATE TABLE IF NOT EXISTS %1 (%2)")
        .arg(quoted(entity.name), columns.join(QStringLiteral(", ")));
}
