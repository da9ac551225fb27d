#pragma once

#include "services/s3/S3ObjectListing.h"

#include <QByteArray>

#include <optional>

// Reads the XML bodies an S3 service sends: a ListObjectsV2 page and the
// error document of a failed request. Element names are matched by local
// name, so S3's default namespace changes nothing. What was collected before
// a document broke off is kept; `ok` says whether the whole document parsed.
//
// Keys are read exactly as the server holds them: a page that says its
// keys are URL-encoded (<EncodingType>url</EncodingType>) is decoded, and a
// carriage return, a control character, U+FFFE or U+FFFF a server writes as
// it is in a key (which XML either folds into a line feed or refuses) is kept.
struct S3ListParser
{
    S3ObjectListing listing;
    std::optional<QString> errorCode;
    std::optional<QString> errorMessage;
    // The key an error names (of a DeleteObjects answer, the last, as for its code).
    std::optional<QString> errorKey;
    // How many <Error> entries the document holds below its root: in a
    // DeleteObjects answer, each is a key that was not deleted, with a code or not.
    qsizetype errorEntries = 0;
    // The keys a DeleteObjects answer names as deleted, exact.
    QList<QString> deletedKeys;
    // The document element's local name ("ListBucketResult", "CopyObjectResult", "Error").
    QString root;
    bool ok = false;

    static S3ListParser parse(const QByteArray &body);
    // Milliseconds since the epoch of an ISO 8601 UTC time, with or without fractional seconds.
    static std::optional<qint64> parseDate(const QString &text);
};
