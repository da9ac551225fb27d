#pragma once

#include <QList>
#include <QString>

#include <optional>

// One page of a ListObjectsV2 answer. Dates are milliseconds since the Unix epoch.
struct S3ObjectListing
{
    struct Object
    {
        QString key;
        qint64 size = 0;
        std::optional<qint64> lastModified;
        // The server's ETag, quotes included as sent; empty where the listing gives none.
        QString etag;

        bool operator==(const Object &other) const = default;
    };

    QList<Object> objects;
    QList<QString> commonPrefixes;
    std::optional<QString> nextContinuationToken;
    // Whether the page says more keys follow it (IsTruncated).
    bool isTruncated = false;
};
