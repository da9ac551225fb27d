#pragma once

#include <QJsonObject>
#include <QJsonValue>

#include <optional>

// One measured remote folder, as kept in "remote-folder-sizes.json". The
// date is milliseconds since the Unix epoch in memory and seconds since 2001
// in the file.
struct CachedRemoteFolderSize
{
    qint64 size = 0;
    // Bytes held on the local disk, for backends with synced copies.
    std::optional<qint64> onDisk;
    qint64 calculatedAt = 0;

    // {"size", "onDisk"?, "calculatedAt"}.
    QJsonObject toJson() const;
    // Nothing when "size" or "calculatedAt" is missing or of the wrong type;
    // a missing or null "onDisk" reads as unknown.
    static std::optional<CachedRemoteFolderSize> fromJson(const QJsonValue &value);

    bool operator==(const CachedRemoteFolderSize &other) const = default;
};
