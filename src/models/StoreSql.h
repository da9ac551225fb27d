#pragma once

#include "models/ModelStoreError.h"
#include "models/PersistentModel.h"

#include <QSqlDatabase>
#include <QSqlQuery>
#include <QStringList>

// Statement helpers shared by the model container and its contexts. Table
// and column names come from the schema, never from stored or typed text.
namespace StoreSql {

inline QString quoted(const QString &identifier)
{
    return QLatin1Char('"') + identifier + QLatin1Char('"');
}

inline QStringList quotedColumns(const EntityDescription &entity)
{
    QStringList columns;
    for (const AttributeDescription &attribute : entity.attributes)
        columns.append(quoted(attribute.name));
    return columns;
}

inline void prepare(QSqlQuery &query, const QString &statement, const QString &failure)
{
    if (!query.prepare(statement))
        throw ModelStoreError::fromSqlError(failure, query.lastError());
}

inline void execute(QSqlQuery &query, const QString &failure)
{
    if (!query.exec())
        throw ModelStoreError::fromSqlError(failure, query.lastError());
}

inline void run(QSqlQuery &query, const QString &statement, const QString &failure)
{
    if (!query.exec(statement))
        throw ModelStoreError::fromSqlError(failure, query.lastError());
}

// Runs the work as one transaction: all of it is written, or, on any failure, nothing.
template <typename Work>
void inTransaction(QSqlDatabase db, const QString &failure, Work &&work)
{
    if (!db.transaction())
        throw ModelStoreError::fromSqlError(failure, db.lastError());
    try {
        work();
        if (!db.commit())
            throw ModelStoreError::fromSqlError(failure, db.lastError());
    } catch (...) {
        db.rollback();
        throw;
    }
}

} // namespace StoreSql
