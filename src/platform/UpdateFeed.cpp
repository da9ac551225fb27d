/*
 * Turns the bytes of an update feed into a list of releases and works out which of them are newer
 * than a given version. Parsing is strict about the document as a whole and lenient about its
 * entries: a wrong outline throws, a bad entry is dropped. Versions are normalized while parsing,
 * so the comparison afterwards filters and sorts uniform text. Nothing here keeps state or touches
 * the network.
 */
#include "platform/UpdateFeed.h"

#include "models/AppInfo.h"
#include "platform/AppError.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

#include <algorithm>

namespace {

AppError notAFeed(const QString &why)
{
    return AppError(QStringLiteral("The update feed could not be read: ") + why);
}

bool isNewer(const QString &a, const QString &b)
{
    // Versions that cannot be compared count as equal, so neither is newer than the other.
    return AppInfo::compareVersions(a, b).value_or(0) > 0;
}

} // namespace

QList<UpdateFeed::Release> UpdateFeed::parse(const QByteArray &json)
{
    QJsonParseError error{};
    const QJsonDocument document = QJsonDocument::fromJson(json, &error);
    if (error.error != QJsonParseError::NoError)
        throw notAFeed(error.errorString());
    // A document that is not an object gives an empty object here, so the lookup is harmless
    // before the check below.
    const QJsonValue list = document.object().value(QStringLiteral("releases"));
    if (!document.isObject() || !list.isArray())
        throw notAFeed(QStringLiteral("it has no list of releases."));

    QList<Release> releases;
    for (const QJsonValue &entry : list.toArray()) {
        const QJsonObject object = entry.toObject();
        const auto version = AppInfo::normalizedSemanticVersion(object.value(QStringLiteral("version")).toString());
        if (!version)
            continue;
        Release release{*version, object.value(QStringLiteral("notes")).toString().trimmed(), std::nullopt};
        // A malformed or non-https page costs the release its link, not its place in the list.
        const QUrl page(object.value(QStringLiteral("page")).toString(), QUrl::StrictMode);
        if (isSecureUrl(page))
            release.page = page;
        releases.append(release);
    }
    return releases;
}

UpdateFeed::Finding UpdateFeed::compare(const QList<Release> &releases, const QString &currentVersion)
{
    const QString current = AppInfo::normalizedSemanticVersion(currentVersion).value_or(QStringLiteral("0.0.0"));
    QList<Release> newer;
    for (const Release &release : releases) {
        if (isNewer(release.version, current))
            newer.append(release);
    }
    // With 1.3.0 running, a feed of 1.2.0, 1.5.0, 1.4.0 leaves 1.5.0, 1.4.0. Equal versions keep
    // the feed's order.
    std::stable_sort(newer.begin(), newer.end(),
                     [](const Release &a, const Release &b) { return isNewer(a.version, b.version); });

    // The version is reported as the caller gave it, not in its normalized form.
    Finding finding{currentVersion, std::nullopt, {}};
    if (newer.isEmpty())
        return finding;
    finding.newest = newer.first();
    QStringList sections;
    for (const Release &release : std::as_const(newer)) {
        if (!release.notes.isEmpty())
            sections.append(release.version + QStringLiteral(":\n") + release.notes);
    }
    finding.whatIsNew = sections.join(QStringLiteral("\n\n"));
    return finding;
}

bool UpdateFeed::isSecureUrl(const QUrl &url)
{
    return url.isValid() && url.scheme() == QLatin1String("https") && !url.host().isEmpty();
}
