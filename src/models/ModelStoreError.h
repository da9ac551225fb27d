#pragma once

#include <QSqlError>
#include <QString>

#include "platform/AppError.h"


// A failure of the persistent model store: opening it, reading it or saving
// to it. userMessage() is the text for people (and the log); detail() adds
// what the database driver said, for the full description.
class ModelStoreError : public AppError
{
public:
    explicit ModelStoreError(const QString &message, const QString &detail = {})
        : AppError(message)
        , m_detail(detail)
    {
    }

    // "message: what the database said", with the driver's own words and code as detail.
    static ModelStoreError fromSqlError(const QString &message, const QSqlError &error)
    {
        const QString reason = error.databaseText().isEmpty() ? error.driverText() : error.databaseText();
        QString detail = QStringLiteral("SQLite");
        if (!error.nativeErrorCode().isEmpty())
            detail += QStringLiteral(" error ") + error.nativeErrorCode();
        if (!error.driverText().isEmpty())
            detail += QStringLiteral(": ") + error.driverText();
        return ModelStoreError(reason.isEmpty() ? message : message + QStringLiteral(": ") + reason, detail);
    }

    QString detail() const { return m_detail; }
    QString fullDescription() const
    {
        return m_detail.isEmpty() ? userMessage() : userMessage() + QStringLiteral(" (") + m_detail + QLatin1Char(')');
    }

private:
    QString m_detail;
};
