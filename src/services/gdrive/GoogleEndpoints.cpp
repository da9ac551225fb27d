/*
 * Holds the process-wide set of Google addresses, decides which URLs may receive a bearer token,
 * and encodes text for URLs. overrideForTesting() assigns into the object current() refers to, so
 * references handed out earlier see the change too.
 */
#include "services/gdrive/GoogleEndpoints.h"

#include "services/gdrive/GoogleDriveError.h"

namespace {

GoogleEndpoints &storage()
{
    static GoogleEndpoints endpoints = GoogleEndpoints::google();
    return endpoints;
}

bool sameOrigin(const QUrl &a, const QUrl &b)
{
    // An unset port reads as -1, so a URL that spells out :443 doesn't match one that leaves it
    // out.
    return a.scheme() == b.scheme() && a.host() == b.host() && a.port(-1) == b.port(-1);
}

}

GoogleEndpoints GoogleEndpoints::google()
{
    return GoogleEndpoints{
        QUrl(QStringLiteral("https://www.googleapis.com")),
        QUrl(QStringLiteral("https://www.googleapis.com")),
        QUrl(QStringLiteral("https://accounts.google.com/o/oauth2/v2/auth")),
        QUrl(QStringLiteral("https://oauth2.googleapis.com/token")),
        QStringLiteral("drive.google.com"),
        std::nullopt,
        std::nullopt,
    };
}

const GoogleEndpoints &GoogleEndpoints::current()
{
    return storage();
}

void GoogleEndpoints::overrideForTesting(const GoogleEndpoints &endpoints)
{
    storage() = endpoints;
}

bool GoogleEndpoints::mayCarryToken(const QUrl &url) const
{
    if (!url.isValid() || !url.userInfo().isEmpty())
        return false;
    // Matching a configured host isn't enough: while api is https, a match over plain http is
    // still refused below.
    const bool configured = sameOrigin(url, api) || sameOrigin(url, upload);
    if (!configured)
        return false;
    // Google's own hosts only ever over https; a fixture host is whatever the test configured.
    return url.scheme() == QLatin1String("https") || api.scheme() != QLatin1String("https");
}

QString encodeQueryValue(const QString &value)
{
    return QString::fromLatin1(QUrl::toPercentEncoding(value));
}

QString encodeQuery(const QList<std::pair<QString, QString>> &items)
{
    QStringList parts;
    // The pair q and a+b becomes q=a%2Bb; an empty list gives an empty string.
    for (const auto &[name, value] : items)
        parts.append(encodeQueryValue(name) + QLatin1Char('=') + encodeQueryValue(value));
    return parts.join(QLatin1Char('&'));
}

QString encodeIdSegment(const QString &id)
{
    // Tested by hand because dots are unreserved and would pass the encoding unchanged, whereas a
    // slash is encoded: a/b becomes a%2Fb.
    if (id.isEmpty() || id == QLatin1String(".") || id == QLatin1String(".."))
        throw GoogleDriveError::malformedResponse(QStringLiteral("the item id \"") + id
                                                  + QStringLiteral("\" can't name an item"));
    return QString::fromLatin1(QUrl::toPercentEncoding(id));
}
