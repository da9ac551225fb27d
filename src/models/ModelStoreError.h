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
    enum class Cause { other, damaged };

    explicit ModelStoreError(const QString &message, const QString &detail = {}, Cause cause = Cause::other)
        : AppError(message)
        , m_detail(detail)
        , m_cause(cause)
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
        // SQLite's "database disk image is malformed" and "file is not a database",
        // in their primary and extended forms.
        const int code = error.nativeErrorCode().toInt() & 0xff;
        const Cause cause = code == 11 || code == 26 ? Cause::damaged : Cause::other;
        return ModelStoreError(reason.isEmpty() ? message : message + QStringLiteral(": ") + reason, detail, cause);
    }

    // The file is there but its content is not a sound store (garbage, cut
    // short, bad pages), as opposed to one that cannot be reached or is of
    // another version.
    bool isDamaged() const { return m_cause == Cause::damaged; }

    QString detail() const { return m_detail; }
    QString fullDescription() const
    {
        return m_detail.isEmpty() ? userMessage() : userMessage() + QStringLiteral(" (") + m_detail + QLatin1Char(')');
    }

private:
    QString m_detail;
    Cause m_cause = Cause::other;
};
