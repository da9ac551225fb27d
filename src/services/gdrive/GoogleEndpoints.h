#pragma once

#include <QString>
#include <QUrl>

#include <optional>

// Where the Google services live, and the client this build signs in as.
// Google's hosts by default; tests point them at a local fixture through
// overrideForTesting(), which nothing outside tests calls and no setting or
// outside input reaches.
struct GoogleEndpoints
{
    QUrl api;           // the Drive API host: /drive/v3/files, /drive/v3/about
    QUrl upload;        // the upload host: /upload/drive/v3/files
    QUrl authorization; // the OAuth authorization page
    QUrl token;         // the OAuth token endpoint
    QString webHost;    // the Drive website, for links
    std::optional<QString> clientId;     // when set, replaces the built-in value
    std::optional<QString> clientSecret; // likewise

    static const GoogleEndpoints &current();
    static GoogleEndpoints google();
    static void overrideForTesting(const GoogleEndpoints &endpoints);

    // Whether a bearer token may go to this URL: https on the API or upload
    // host, or exactly the configured host when it is not Google's.
    bool mayCarryToken(const QUrl &url) const;
};

// RFC 3986 query encoding: everything but the unreserved set is
// percent-encoded, so "+" travels as %2B and never reads as a blank.
QString encodeQueryValue(const QString &value);
// Joins name=value pairs with "&", each side encoded.
QString encodeQuery(const QList<std::pair<QString, QString>> &items);
// A Drive id as one path segment of a request or a web link: everything but
// the unreserved set percent-encoded. Throws GoogleDriveError for an empty
// id, "." and "..": URLs decode %2E, so those would read as dot segments and
// name a different resource.
QString encodeIdSegment(const QString &id);
