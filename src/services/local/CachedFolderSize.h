#pragma once

#include <QJsonObject>
#include <QJsonValue>
#include <QString>

#include <optional>

// One remembered folder size, as kept in "folder-sizes.json". Dates are
// milliseconds since the Unix epoch in memory and seconds since 2001 in
// the file.
struct CachedFolderSize
{
    // How far the folder's modification date may move before the size is measured again.
    static constexpr qint64 validityWindowMsecs = 1000;

    qint64 size = 0;        // logical bytes
    qint64 calculatedAt = 0; // when it was stored
    std::optional<qint64> folderModifiedAt; // the folder's date read before measuring

    // Still true of a folder whose modification date is now currentModifiedAt:
    // the dates lie within one second of each other, or either is unknown.
    bool isValidFor(std::optional<qint64> currentModifiedAt) const;

    // {"size", "calculatedAt", "folderModifiedAt"?}.
    QJsonObject toJson() const;
    // No value when "size" or "calculatedAt" is missing or of the wrong
    // type; a null or missing "folderModifiedAt" reads as unknown.
    static std::optional<CachedFolderSize> fromJson(const QJsonValue &value);

    bool operator==(const CachedFolderSize &other) const = default;
};

// "just now", "5 min ago", "1 hour ago", "3 days ago": the age shown after "Calculated ".
QString relativeAgeText(qint64 dateMsecs);
QString relativeAgeText(qint64 dateMsecs, qint64 nowMsecs);
