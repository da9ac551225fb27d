/*
 * Reads and writes the endpoint text a user enters for an S3 service. General endpoints go through
 * QUrl, while R2 addresses are taken apart as text, so that a doubled dot doesn't lose the account
 * ID.
 */
#include "services/s3/S3Provider.h"

#include "models/S3Connection.h"

QList<S3Provider> S3ProviderText::allCases()
{
    return {S3Provider::generic, S3Provider::cloudflareR2};
}

bool S3ProviderText::isHexCharacter(char32_t scalar)
{
    return (scalar >= U'0' && scalar <= U'9') || (scalar >= U'a' && scalar <= U'f') || (scalar >= U'A' && scalar <= U'F');
}

bool S3ProviderText::isAccountID(const QString &text)
{
    if (text.size() != 32)
        return false;
    // Goes by UTF-16 units: half of a surrogate pair is no hex digit, so it fails here.
    for (const QChar c : text) {
        if (!isHexCharacter(c.unicode()))
            return false;
    }
    return true;
}

std::optional<QUrl> S3ProviderText::normalizedEndpointURL(const QString &text)
{
    QString trimmed = text.trimmed();
    // Without a scheme, "localhost:9000" would parse with "localhost" as its scheme.
    if (!trimmed.contains(QStringLiteral("://")))
        trimmed.prepend(QStringLiteral("https://"));
    const QUrl url(trimmed, QUrl::TolerantMode);
    if (!url.isValid())
        return std::nullopt;
    return url;
}

QString S3ProviderText::r2Endpoint(const QString &accountID, bool isEU)
{
    return QStringLiteral("https://") + accountID + (isEU ? QStringLiteral(".eu") : QString()) + QLatin1Char('.')
        + QLatin1String(r2HostSuffix);
}

std::optional<S3ProviderText::R2Account> S3ProviderText::parseR2Endpoint(const QString &text)
{
    // The host as written: the URL parser refuses hosts with an empty label,
    // which a doubled dot in a pasted address would make.
    QString withScheme = text.trimmed();
    if (!withScheme.contains(QStringLiteral("://")))
        withScheme.prepend(QStringLiteral("https://"));
    const QString host = S3Connection::hostAsWritten(withScheme).value_or(QString()).toLower();
    if (host.isEmpty())
        return std::nullopt;
    // The leading dot makes the match end at a label border: neither the bare suffix nor
    // "xr2.cloudflarestorage.com" passes.
    const QString ending = QLatin1Char('.') + QLatin1String(r2HostSuffix);
    if (!host.endsWith(ending))
        return std::nullopt;
    // What stands before the suffix decides: "abc." gives one piece and account "abc", "abc.eu"
    // the EU form, and "abc.us" or three pieces nothing. The ID comes out lower-cased and isn't
    // checked for being 32 hex digits.
    const QStringList pieces = host.left(host.size() - ending.size()).split(QLatin1Char('.'), Qt::SkipEmptyParts);
    if (pieces.size() == 1)
        return R2Account{pieces[0], false};
    if (pieces.size() == 2 && pieces[1] == u"eu")
        return R2Account{pieces[0], true};
    return std::nullopt;
}

std::optional<QString> S3ProviderText::bucketFromEndpointPath(const QString &text)
{
    const std::optional<QUrl> url = normalizedEndpointURL(text);
    if (!url)
        return std::nullopt;
    const QStringList components = url->path().split(QLatin1Char('/'), Qt::SkipEmptyParts);
    if (components.isEmpty())
        return std::nullopt;
    return components.first();
}
