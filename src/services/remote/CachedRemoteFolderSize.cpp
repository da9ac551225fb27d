#include "services/remote/CachedRemoteFolderSize.h"

#include "models/JsonFields.h"

namespace {
constexpr QLatin1String sizeKey{"size"};
constexpr QLatin1String onDiskKey{"onDisk"};
constexpr QLatin1String calculatedAtKey{"calculatedAt"};
}

QJsonObject CachedRemoteFolderSize::toJson() const
{
    QJsonObject object{{sizeKey, size}, {calculatedAtKey, JsonFields::dateValue(calculatedAt)}};
    if (onDisk)
        object.insert(onDiskKey, *onDisk);
    return object;
}

std::optional<CachedRemoteFolderSize> CachedRemoteFolderSize::fromJson(const QJsonValue &value)
{
    if (!value.isObject())
        return std::nullopt;
    const QJsonObject object = value.toObject();
    const auto size = JsonFields::integer(object.value(sizeKey));
    const auto calculatedAt = JsonFields::date(object.value(calculatedAtKey));
    if (!size || !calculatedAt)
        return std::nullopt;
    CachedRemoteFolderSize entry;
    entry.size = *size;
    entry.calculatedAt = *calculatedAt;
    const QJsonValue onDisk = object.value(onDiskKey);
    if (!onDisk.isNull() && !onDisk.isUndefined()) {
        const auto bytes = JsonFields::integer(onDisk);
        if (!bytes)
            return std::nullopt;
        entry.onDisk = *bytes;
    }
    return entry;
}
