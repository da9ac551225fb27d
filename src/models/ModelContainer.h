#pragma once

#include "models/ModelStoreError.h"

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
// ModelStoreError when that fails.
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

    // The full SQL statement that creates a model type's table.
    static QString createTableStatement(const EntityDescription &entity);

private:
    void openStore();
    void prepareSchema();
    void closeStore();

    QString m_storePath;
    QString m_connectionName;
    std::unique_ptr<ModelContext> m_mainContext;
};
