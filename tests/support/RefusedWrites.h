#pragma once

#include <QSqlDatabase>
#include <QSqlQuery>
#include <QString>

// Makes every later insert and update of one table of a store file fail, as
// a full disk would ("database or disk is full"). True when the triggers are in.
inline bool refuseWrites(const QString &storePath, const QString &table)
{
    bool refused = true;
    {
        QSqlDatabase db = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), QStringLiteral("saboteur"));
        db.setDatabaseName(storePath);
        refused = db.open();
        QSqlQuery query(db);
        for (const char *change : {"INSERT", "UPDATE"})
            refused = refused
                && query.exec(QStringLiteral("CREATE TRIGGER refuse%1 BEFORE %1 ON \"%2\" "
                                             "BEGIN SELECT RAISE(ABORT, 'database or disk is full'); END")
                                  .arg(QLatin1String(change), table));
        db.close();
    }
    QSqlDatabase::removeDatabase(QStringLiteral("saboteur"));
    return refused;
}
