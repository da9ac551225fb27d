#pragma once

#include <QList>
#include <QString>
#include <QUrl>

#include <optional>

// The kinds of S3 service the connection sheet offers, and the helpers that
// turn a Cloudflare R2 account ID into an endpoint and back.
enum class S3Provider { generic, cloudflareR2 };

namespace S3ProviderText {

inline constexpr auto r2HostSuffix = "r2.cloudflarestorage.com";

QList<S3Provider> allCases();
bool isHexCharacter(char32_t scalar);
// 32 characters, every one a hexadecimal digit (either case).
bool isAccountID(const QString &text);
// Trimmed; "https://" in front when the text holds no "://"; nothing when it does not parse.
std::optional<QUrl> normalizedEndpointURL(const QString &text);
QString r2Endpoint(const QString &accountID, bool isEU);

struct R2Account
{
    QString accountID;
    bool isEU = false;
};
std::optional<R2Account> parseR2Endpoint(const QString &text);
// The first path component of a pasted endpoint URL: the bucket written into it.
std::optional<QString> bucketFromEndpointPath(const QString &text);

}
