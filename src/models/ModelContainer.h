#pragma once

#include "models/ModelStoreError.h"

#include <QDateTime>
#include <QList>
#include <QSqlDatabase>
#include <QString>

#include <memory>

struct EntityDescription;
class ModelContext;

// The one persistent model store of the process: an SQLite file with one
// table per model type, named after it, and one column per field. The schema
// version is kept in the file; a store of another version is refused rather
// than changed. Creating the container opens or creates the file and throws
// ModelStoreError when that fails; a file that is not a sound store (garbage,
// cut short, bad pages) throws one that isDamaged().
class ModelContainer
{
public:
    static constexpr auto schemaVersion = "1.0.0";
    static constexpr auto storeFileName = "default.store";
    static constexpr auto metadataTable = "ModelStoreMetadata";
    static constexpr auto schemaVersionKey = "schemaVersion";

    // Item, SFTPConnection, S3Connection, GoogleDriveConnection, Workspace.
    static const QList<const EntityDescription *> &schema();
    // default.store in the application support folder.
    static QString defaultStorePath();

    explicit ModelContainer(const QString &storePath = defaultStorePath());
    ~ModelContainer();
    ModelContainer(const ModelContainer &) = delete;
    ModelContainer &operator=(const ModelContainer &) = delete;

    QString storePath() const { return m_storePath; }
    ModelContext &mainContext() { return *m_mainContext; }
    // The open connection, for the context's queries.
    QSqlDatabase database() const;

    // Renames a damaged store out of the way, with the journal files that
    // belong to it, so that a new store can start at its path. Nothing is
    // deleted or replaced: the new name is storePath + ".damaged-" + the time
    // ("yyyy-MM-dd-HHmmss"), with "-2", "-3"… when that is taken. Returns
    // the new path; throws ModelStoreError when the file cannot be moved.
    static QString moveDamagedStoreAside(const QString &storePath, const QDateTime &now);

    // The full SQL statement that creates a model type's table.
    static QString createTableStatement(const EntityDescription &entity);

private:
    void openStore();
    void checkIntegrity();
    void prepareSchema();
    void closeStore();

    QString m_storePath;
    QString m_connectionName;
    std::unique_ptr<ModelContext> m_mainContext;
};
