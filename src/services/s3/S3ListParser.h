#pragma once

#include "services/s3/S3ObjectListing.h"

#include <QByteArray>

#include <optional>

// Reads the XML bodies an S3 service sends: a ListObjectsV2 page and the
// error document of a failed request. Element names are matched by local
// name, so S3's default namespace changes nothing. What was collected before
// a document broke off is kept; `ok` says whether the whole document parsed.
struct S3ListParser
{
    S3ObjectListing listing;
    std::optional<QString> errorCode;
    std::optional<QString> errorMessage;
    // The key an error of a DeleteObjects answer names (the last, as for its code).
    std::optional<QString> errorKey;
    // The document element's local name ("ListBucketResult", "CopyObjectResult", "Error").
    QString root;
    bool ok = false;

    static S3ListParser parse(const QByteArray &body);
    // Milliseconds since the epoch of an ISO 8601 UTC time, with or without fractional seconds.
    static std::optional<qint64> parseDate(const QString &text);
};
