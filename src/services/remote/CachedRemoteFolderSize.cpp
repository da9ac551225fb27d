/*
 * Turns one measured folder size into JSON and back, leaving the size and date to JsonFields and
 * adding only the optional disk figure here. What toJson leaves out when unset, fromJson reads
 * back as unset.
 */
#include "services/remote/CachedRemoteFolderSize.h"

#include "models/JsonFields.h"

namespace {
constexpr QLatin1String onDiskKey{"onDisk"};
}

QJsonObject CachedRemoteFolderSize::toJson() const
{
    QJsonObject object = JsonFields::measuredSizeObject(size, calculatedAt);
    if (onDisk)
        object.insert(onDiskKey, *onDisk);
    return object;
}

std::optional<CachedRemoteFolderSize> CachedRemoteFolderSize::fromJson(const QJsonValue &value)
{
    const auto measured = JsonFields::measuredSize(value);
    if (!measured)
        return std::nullopt;
    CachedRemoteFolderSize entry;
    entry.size = measured->size;
    entry.calculatedAt = measured->calculatedAt;
    // A false result rejects the whole entry, size and date included.
    if (!JsonFields::readOptional(measured->object, onDiskKey, entry.onDisk, JsonFields::integer))
        return std::nullopt;
    return entry;
}
