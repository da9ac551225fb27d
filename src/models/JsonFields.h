#pragma once

#include <QByteArray>
#include <QJsonObject>
#include <QJsonValue>
#include <QLatin1String>
#include <QString>

#include <optional>

// Strict readers for the fields of stored and exchanged JSON records. Each
// gives no value when the JSON value is missing or of another type, so a
// record reader fails as a whole instead of filling in a guess.
namespace JsonFields {

std::optional<QString> text(const QJsonValue &value);
std::optional<bool> boolean(const QJsonValue &value);
// A whole number within 64 bits: 1.5, 1e30 and "12" are not.
std::optional<qint64> integer(const QJsonValue &value);

// Dates are stored as seconds since 2001-01-01 00:00:00 UTC and kept in
// memory as milliseconds since the Unix epoch. A number too large to be a
// date is no date.
std::optional<qint64> date(const QJsonValue &value);
QJsonValue dateValue(qint64 msecsSinceEpoch);

// The top-level object of a JSON document; no value for malformed bytes or
// a document that is not an object.
std::optional<QJsonObject> object(const QByteArray &json);

// Optional keys read as absent when missing or null; a present value must
// convert. Returns false only for a present value of the wrong kind.
template <typename T, typename Convert>
bool readOptional(const QJsonObject &record, QLatin1String key, std::optional<T> &out, Convert convert)
{
    const QJsonValue value = record.value(key);
    out.reset();
    if (value.isUndefined() || value.isNull())
        return true;
    const auto converted = convert(value);
    if (!converted)
        return false;
    out = *converted;
    return true;
}

// A measured size record's common part, {"size", "calculatedAt"}: the
// object to add further keys to, and the two values read back (nothing when
// either is missing or of the wrong type, or the value is not an object).
struct MeasuredSize
{
    qint64 size = 0;
    qint64 calculatedAt = 0;
    QJsonObject object;
};
QJsonObject measuredSizeObject(qint64 size, qint64 calculatedAtMsecs);
std::optional<MeasuredSize> measuredSize(const QJsonValue &value);

}
