/*
 * These decoders turn JSON answers into plain values and report failure by returning nothing,
 * never by throwing. A required field that is missing or of the wrong type refuses the whole
 * answer, as does an optional one of the wrong type.
 */
#include "services/gdrive/GoogleOAuthTokens.h"

#include <QJsonDocument>
#include <QJsonObject>

#include <cmath>

namespace {

// Returns false only for a value of the wrong type. An absent or null one succeeds and leaves out
// untouched, so out should be unset beforehand.
bool optionalString(const QJsonObject &object, const char *key, std::optional<QString> &out)
{
    const QJsonValue value = object.value(QLatin1String(key));
    if (value.isUndefined() || value.isNull())
        return true;
    if (!value.isString())
        return false;
    out = value.toString();
    return true;
}

}

// Whole scopes are compared, so a granted scope ending in "/drive.file" doesn't pass for the one
// ending in "/drive". An answer that named no scope grants nothing here.
bool GoogleOAuthTokens::grantsScope(const QString &wanted) const
{
    if (!scope)
        return false;
    return scope->split(QLatin1Char(' '), Qt::SkipEmptyParts).contains(wanted);
}

std::optional<GoogleOAuthTokens> GoogleOAuthTokens::fromJson(const QByteArray &body)
{
    const QJsonDocument document = QJsonDocument::fromJson(body);
    if (!document.isObject())
        return std::nullopt;
    const QJsonObject object = document.object();
    const QJsonValue access = object.value(QLatin1String("access_token"));
    const QJsonValue expires = object.value(QLatin1String("expires_in"));
    if (!access.isString() || !expires.isDouble())
        return std::nullopt;
    const double seconds = expires.toDouble();
    // JSON numbers arrive as doubles: 3599 and 3599.0 pass, 3599.5 is refused rather than rounded.
    if (seconds != std::floor(seconds))
        return std::nullopt;
    GoogleOAuthTokens tokens;
    tokens.accessToken = access.toString();
    tokens.expiresIn = qint64(seconds);
    if (!optionalString(object, "refresh_token", tokens.refreshToken) || !optionalString(object, "scope", tokens.scope))
        return std::nullopt;
    return tokens;
}

std::optional<GoogleDriveAccount> GoogleDriveAccount::fromAboutJson(const QByteArray &body)
{
    const QJsonDocument document = QJsonDocument::fromJson(body);
    if (!document.isObject())
        return std::nullopt;
    const QJsonValue user = document.object().value(QLatin1String("user"));
    if (!user.isObject())
        return std::nullopt;
    const QJsonValue email = user.toObject().value(QLatin1String("emailAddress"));
    const QJsonValue name = user.toObject().value(QLatin1String("displayName"));
    if (!email.isString() || !(name.isUndefined() || name.isNull() || name.isString()))
        return std::nullopt;
    // An absent or null name becomes an empty string through toString, so only the address is
    // certain to have been sent.
    return GoogleDriveAccount{email.toString(), name.toString()};
}
