#include "services/local/CachedFolderSize.h"

#include "models/JsonFields.h"

#include <QDateTime>

#include <cstdlib>

namespace {
constexpr QLatin1String sizeKey{"size"};
constexpr QLatin1String calculatedAtKey{"calculatedAt"};
constexpr QLatin1String folderModifiedAtKey{"folderModifiedAt"};
}

bool CachedFolderSize::isValidFor(std::optional<qint64> currentModifiedAt) const
{
    if (!folderModifiedAt || !currentModifiedAt)
        return true;
    return std::llabs(*currentModifiedAt - *folderModifiedAt) <= validityWindowMsecs;
}

QJsonObject CachedFolderSize::toJson() const
{
    QJsonObject object{{sizeKey, size}, {calculatedAtKey, JsonFields::dateValue(calculatedAt)}};
    if (folderModifiedAt)
        object.insert(folderModifiedAtKey, JsonFields::dateValue(*folderModifiedAt));
    return object;
}

std::optional<CachedFolderSize> CachedFolderSize::fromJson(const QJsonValue &value)
{
    if (!value.isObject())
        return std::nullopt;
    const QJsonObject object = value.toObject();
    const auto size = JsonFields::integer(object.value(sizeKey));
    const auto calculatedAt = JsonFields::date(object.value(calculatedAtKey));
    if (!size || !calculatedAt)
        return std::nullopt;
    CachedFolderSize entry;
    entry.size = *size;
    entry.calculatedAt = *calculatedAt;
    if (!JsonFields::readOptional(object, folderModifiedAtKey, entry.folderModifiedAt, JsonFields::date))
        return std::nullopt;
    return entry;
}

QString relativeAgeText(qint64 dateMsecs)
{
    return relativeAgeText(dateMsecs, QDateTime::currentMSecsSinceEpoch());
}

QString relativeAgeText(qint64 dateMsecs, qint64 nowMsecs)
{
    const qint64 seconds = (nowMsecs - dateMsecs) / 1000;
    if (seconds < 60)
        return QStringLiteral("just now");
    if (seconds < 3600)
        return QStringLiteral("%1 min ago").arg(seconds / 60);
    const bool hours = seconds < 86400;
    const qint64 count = hours ? seconds / 3600 : seconds / 86400;
    return QStringLiteral("%1 %2%3 ago")
        .arg(count)
        .arg(hours ? QStringLiteral("hour") : QStringLiteral("day"))
        .arg(count == 1 ? QString() : QStringLiteral("s"));
}
