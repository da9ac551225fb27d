#pragma once

#include "services/gdrive/GoogleOAuthTokens.h"

#include <QCoroTask>
#include <QString>
#include <QUrl>

#include <memory>
#include <optional>

class RemoteCancellation;

// The OAuth 2.0 client of an installed application with PKCE (S256): the
// authorization-code and refresh-token grants, and the call that tells who
// signed in. Nothing here logs: callers log, and never a token or code.
namespace GoogleOAuthClient {

inline constexpr auto clientIDSuffix = ".apps.googleusercontent.com";
inline constexpr auto driveScope = "https://www.googleapis.com/auth/drive";
inline constexpr auto redirectPath = "/oauth2redirect";

// The configured client ID, trimmed; nothing when absent or not one of Google's installed-app IDs.
std::optional<QString> clientID();
// Where the loopback listener on that port receives the browser's redirect.
QString redirectURI(quint16 port);
QUrl authorizationURL(const QString &clientID, const QString &verifier, const QString &state,
                      const std::optional<QString> &loginHint, const QString &redirectURI);
// The code of a redirect; throws GoogleDriveError::signInFailed for an
// error, a missing or different state, or no code.
QString authorizationCode(const QUrl &callback, const QString &expectedState);

QCoro::Task<GoogleOAuthTokens> exchangeCode(QString code, QString verifier, QString clientID, QString redirectURI);
// Once cancellation is cancelled the request ends with the cancelled error.
QCoro::Task<GoogleOAuthTokens> refresh(QString refreshToken, QString clientID,
                                      std::shared_ptr<RemoteCancellation> cancellation = {});
QCoro::Task<GoogleDriveAccount> fetchAccount(QString accessToken);

// n secure random bytes as base64url without padding.
QString randomURLSafeString(int byteCount);
// base64url(SHA-256(verifier)) without padding.
QString codeChallenge(const QString &verifier);
// The form body of a token request: "+" always travels as %2B.
QByteArray formBody(const QList<std::pair<QString, QString>> &fields);

}
