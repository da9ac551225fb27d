/*
 * Checks a remembered folder size against the folder's current date, converts it to and from JSON,
 * and words its age for display. The size and calculation date go through shared JsonFields
 * helpers, while the optional folder date is handled here.
 */
#include "services/local/CachedFolderSize.h"

#include "models/JsonFields.h"

#include <QDateTime>

#include <cstdlib>

namespace {
constexpr QLatin1String folderModifiedAtKey{"folderModifiedAt"};
}

bool CachedFolderSize::isValidFor(std::optional<qint64> currentModifiedAt) const
{
    if (!folderModifiedAt || !currentModifiedAt)
        return true;
    // The limit is inclusive and works in both directions: a date 1000 ms earlier or later still
    // counts as unchanged, 1001 ms does not.
    return std::llabs(*currentModifiedAt - *folderModifiedAt) <= validityWindowMsecs;
}

QJsonObject CachedFolderSize::toJson() const
{
    QJsonObject object = JsonFields::measuredSizeObject(size, calculatedAt);
    if (folderModifiedAt)
        object.insert(folderModifiedAtKey, JsonFields::dateValue(*folderModifiedAt));
    return object;
}

std::optional<CachedFolderSize> CachedFolderSize::fromJson(const QJsonValue &value)
{
    const auto measured = JsonFields::measuredSize(value);
    if (!measured)
        return std::nullopt;
    CachedFolderSize entry;
    entry.size = measured->size;
    entry.calculatedAt = measured->calculatedAt;
    if (!JsonFields::readOptional(measured->object, folderModifiedAtKey, entry.folderModifiedAt, JsonFields::date))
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
    // A date later than now gives a negative number and also ends here.
    if (seconds < 60)
        return QStringLiteral("just now");
    if (seconds < 3600)
        return QStringLiteral("%1 min ago").arg(seconds / 60);
    const bool hours = seconds < 86400;
    // Integer division drops the remainder: 7199 seconds gives "1 hour ago", 172800 seconds gives
    // "2 days ago".
    const qint64 count = hours ? seconds / 3600 : seconds / 86400;
    return QStringLiteral("%1 %2%3 ago")
        .arg(count)
        .arg(hours ? QStringLiteral("hour") : QStringLiteral("day"))
        .arg(count == 1 ? QString() : QStringLiteral("s"));
}
