#pragma once

#include <QByteArray>
#include <QString>

#include <optional>

// The OAuth token endpoint's answer. Decoded only.
struct GoogleOAuthTokens
{
    QString accessToken;
    qint64 expiresIn = 0; // seconds
    std::optional<QString> refreshToken;
    std::optional<QString> scope; // separated by blanks

    bool grantsScope(const QString &wanted) const;
    static std::optional<GoogleOAuthTokens> fromJson(const QByteArray &body);
};

// A signed-in Google account, from the Drive "about" resource.
struct GoogleDriveAccount
{
    QString email;
    QString displayName; // empty when Google gives none

    bool operator==(const GoogleDriveAccount &other) const = default;
    // Fails when "emailAddress" is missing or not a string.
    static std::optional<GoogleDriveAccount> fromAboutJson(const QByteArray &body);
};
