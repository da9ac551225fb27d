#include "models/JsonFields.h"

#include "platform/Formatting.h"

#include <QJsonDocument>
#include <QJsonParseError>

#include <cmath>

namespace {
// About ±3,000 years around 2001: far beyond any file date, well inside qint64 milliseconds.
constexpr double maximumDateSeconds = 1e11;
}

std::optional<QString> JsonFields::text(const QJsonValue &value)
{
    if (!value.isString())
        return std::nullopt;
    return value.toString();
}

std::optional<bool> JsonFields::boolean(const QJsonValue &value)
{
    if (!value.isBool())
        return std::nullopt;
    return value.toBool();
}

std::optional<qint64> JsonFields::integer(const QJsonValue &value)
{
    if (!value.isDouble())
        return std::nullopt;
    // toInteger answers its fallback for anything that is not a whole 64-bit
    // number, so two different fallbacks agree only on a real integer.
    const qint64 first = value.toInteger(0);
    if (first != value.toInteger(1))
        return std::nullopt;
    return first;
}

std::optional<qint64> JsonFields::date(const QJsonValue &value)
{
    if (!value.isDouble())
        return std::nullopt;
    const double seconds = value.toDouble();
    if (!std::isfinite(seconds) || std::fabs(seconds) > maximumDateSeconds)
        return std::nullopt;
    return Formatting::fromReferenceSeconds(seconds);
}

QJsonValue JsonFields::dateValue(qint64 msecsSinceEpoch)
{
    return Formatting::toReferenceSeconds(msecsSinceEpoch);
}

std::optional<QJsonObject> JsonFields::object(const QByteArray &json)
{
    QJsonParseError error;
    const QJsonDocument document = QJsonDocument::fromJson(json, &error);
    if (error.error != QJsonParseError::NoError || !document.isObject())
        return std::nullopt;
    return document.object();
}

QJsonObject JsonFields::measuredSizeObject(qint64 size, qint64 calculatedAtMsecs)
{
    return QJsonObject{{QLatin1String("size"), size}, {QLatin1String("calculatedAt"), dateValue(calculatedAtMsecs)}};
}

std::optional<JsonFields::MeasuredSize> JsonFields::measuredSize(const QJsonValue &value)
{
    if (!value.isObject())
        return std::nullopt;
    const QJsonObject object = value.toObject();
    const auto size = integer(object.value(QLatin1String("size")));
    const auto calculatedAt = date(object.value(QLatin1String("calculatedAt")));
    if (!size || !calculatedAt)
        return std::nullopt;
    return MeasuredSize{*size, *calculatedAt, object};
}
