#pragma once

#include <QString>
#include <QUrl>

// Everything one REST client needs for one bucket. The secret comes from the
// keychain and lives only in memory.
struct S3Configuration
{
    QUrl endpoint; // scheme, host and port are used; the path is not
    QString region;
    QString bucket;
    QString accessKeyId;
    QString secretAccessKey;
    bool usePathStyle = true;

    bool operator==(const S3Configuration &other) const = default;
};
