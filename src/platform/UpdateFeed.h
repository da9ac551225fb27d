#pragma once

#include <QByteArray>
#include <QList>
#include <QString>
#include <QUrl>

#include <optional>

// The update feed: a small JSON document that a distributor publishes over
// HTTPS. It only informs; nothing in it is ever downloaded or run.
//
//   {
//     "releases": [
//       { "version": "1.4.0",
//         "notes": "What is new, as plain text.",
//         "page": "https://example.org/releases/1.4.0" }
//     ]
//   }
//
// "version" is a dotted numeric version and is required; "notes" and "page"
// may be left out. Releases may come in any order; those whose version is
// not numeric are skipped, other keys are ignored. A page that is not an
// https address is never offered.
namespace UpdateFeed {

struct Release
{
    QString version; // normalized to three parts, "1.4.0"
    QString notes;
    std::optional<QUrl> page;

    bool operator==(const Release &other) const = default;
};

// What a check found: the newest release and the notes of every release
// newer than the running one, newest first.
struct Finding
{
    QString currentVersion;
    std::optional<Release> newest; // none when the running version is the newest
    QString whatIsNew;
};

// The releases in the feed; throws AppError when the text is not a feed.
QList<Release> parse(const QByteArray &json);

// Compares the feed with the running version (a version that is not
// numeric is older than every release).
Finding compare(const QList<Release> &releases, const QString &currentVersion);

// Whether a URL may be fetched or opened: https with a host.
bool isSecureUrl(const QUrl &url);

}
