/*
 * Signing in with these functions is a chain in which the caller keeps the values between steps,
 * since nothing is stored here. A verifier and a state come from randomURLSafeString, and
 * authorizationURL sends the state and only the hash of the verifier to the browser. The redirect
 * goes to authorizationCode with that same state, and its code goes to exchangeCode with that same
 * verifier and redirect URI. Both exchangeCode and refresh end in postTokenRequest, which adds the
 * client secret and turns a refused answer into a GoogleDriveError. Endpoints are read from
 * GoogleEndpoints::current() at each call.
 */
#include "services/gdrive/GoogleOAuthClient.h"

#include "BuildInfo.h"
#include "services/gdrive/GoogleDriveError.h"
#include "services/gdrive/GoogleEndpoints.h"
#include "services/gdrive/GoogleHttp.h"

#include <QCryptographicHash>
#include <QJsonDocument>
#include <QJsonObject>
#include <QRandomGenerator>
#include <QUrlQuery>

namespace GoogleOAuthClient {

namespace {

// The first match wins when a name is repeated. A null value counts as absent, but an empty one
// that isn't null is returned, so callers that need text must test for that themselves, as
// authorizationCode does for the code.
std::optional<QString> firstQueryValue(const QUrl &url, const QString &name)
{
    const QUrlQuery query(url);
    for (const auto &[key, value] : query.queryItems(QUrl::FullyDecoded)) {
        if (key == name)
            return value.isNull() ? std::nullopt : std::optional<QString>(value);
    }
    return std::nullopt;
}

// The error text is used only when the body is a JSON object with a string "error" and a
// description that is absent, null or a string; otherwise only the status is kept. So a 400 with
// "invalid_client" keeps that word, while a 502 with an HTML page gives requestFailed(502) and no
// text.
GoogleDriveError tokenError(int status, const QByteArray &body)
{
    const QJsonDocument document = QJsonDocument::fromJson(body);
    const QJsonObject object = document.object();
    const QJsonValue error = object.value(QLatin1String("error"));
    const QJsonValue description = object.value(QLatin1String("error_description"));
    if (!document.isObject() || !error.isString()
        || !(description.isUndefined() || description.isNull() || description.isString()))
        return GoogleDriveError::requestFailed(status, std::nullopt, std::nullopt);
    // This is how OAuth reports a grant that is expired, revoked or already used, so trying the
    // same one again can't help; it gets its own error instead of a plain request failure.
    if (error.toString() == QLatin1String("invalid_grant"))
        return GoogleDriveError::signInExpired();
    return GoogleDriveError::requestFailed(
        status, error.toString(), description.isString() ? std::optional(description.toString()) : std::nullopt);
}

// The parameters are taken by value because the coroutine outlives its first suspension, and
// because the secret is appended to this copy of the fields.
QCoro::Task<GoogleOAuthTokens> postTokenRequest(QList<std::pair<QString, QString>> fields,
                                               std::shared_ptr<RemoteCancellation> cancellation = {})
{
    const GoogleEndpoints &endpoints = GoogleEndpoints::current();
    // A secret set in the endpoints wins over the built-in one. If the chosen one is empty, the
    // field is left out altogether rather than sent blank.
    const QString secret = endpoints.clientSecret.value_or(QString::fromUtf8(BuildInfo::googleClientSecret));
    if (!secret.isEmpty())
        fields.append({QStringLiteral("client_secret"), secret});
    QNetworkRequest request = GoogleHttp::request(endpoints.token);
    request.setHeader(QNetworkRequest::ContentTypeHeader, QStringLiteral("application/x-www-form-urlencoded"));
    const GoogleHttp::Answer answer = co_await GoogleHttp::send(request, "POST", formBody(fields), cancellation);
    // GoogleHttp::send doesn't throw for an HTTP error status, so it must be judged here before
    // the body is read as tokens. Status 0, an answer that wasn't HTTP, fails this test too.
    if (answer.status < 200 || answer.status > 299)
        throw tokenError(answer.status, answer.body);
    const auto tokens = GoogleOAuthTokens::fromJson(answer.body);
    if (!tokens)
        throw GoogleDriveError::malformedResponse(QStringLiteral("the token response couldn't be read"));
    co_return *tokens;
}

}

std::optional<QString> clientID()
{
    const GoogleEndpoints &endpoints = GoogleEndpoints::current();
    // Trimming comes before the suffix test, which a trailing line break would otherwise fail. An
    // absent ID fails the same test, so it needs no check of its own. A configured ID that fails
    // gives nothing; the built-in one isn't tried in its place.
    const QString value = endpoints.clientId.value_or(QString::fromUtf8(BuildInfo::googleClientId)).trimmed();
    if (!value.endsWith(QLatin1String(clientIDSuffix)))
        return std::nullopt;
    return value;
}

// Port 51000 gives the loopback address followed by ":51000/oauth2redirect". The server compares
// this text between the two steps, so authorizationURL and exchangeCode must be given the same
// string.
QString redirectURI(quint16 port)
{
    return QStringLiteral("http://127.0.0.1:") + QString::number(port) + QLatin1String(redirectPath);
}

QUrl authorizationURL(const QString &clientID, const QString &verifier, const QString &state,
                      const std::optional<QString> &loginHint, const QString &redirectURI)
{
    // The challenge travels here and the verifier stays behind until exchangeCode, so whoever sees
    // this URL or the returned code still can't redeem it. The prompt value makes Google show both
    // the account choice and the consent page.
    QList<std::pair<QString, QString>> items{
        {QStringLiteral("client_id"), clientID},
        {QStringLiteral("redirect_uri"), redirectURI},
        {QStringLiteral("response_type"), QStringLiteral("code")},
        {QStringLiteral("scope"), QString::fromLatin1(driveScope)},
        {QStringLiteral("code_challenge"), codeChallenge(verifier)},
        {QStringLiteral("code_challenge_method"), QStringLiteral("S256")},
        {QStringLiteral("state"), state},
        {QStringLiteral("prompt"), QStringLiteral("select_account consent")},
    };
    if (loginHint)
        items.append({QStringLiteral("login_hint"), *loginHint});
    QUrl url = GoogleEndpoints::current().authorization;
    // StrictMode takes the query as already percent-encoded instead of repairing it, so the values
    // must pass through encodeQuery first.
    url.setQuery(encodeQuery(items), QUrl::StrictMode);
    return url;
}

QString authorizationCode(const QUrl &callback, const QString &expectedState)
{
    // An error is looked at before the state and the code, so a refusal by the user is reported as
    // such and not as a missing code.
    if (const auto error = firstQueryValue(callback, QStringLiteral("error"))) {
        throw GoogleDriveError::signInFailed(*error == QLatin1String("access_denied") ? QStringLiteral("access was denied.")
                                                                                     : *error);
    }
    const auto state = firstQueryValue(callback, QStringLiteral("state"));
    // The state ties the redirect to the attempt that opened the browser; a code from any other
    // attempt is refused before it is read.
    if (!state || *state != expectedState)
        throw GoogleDriveError::signInFailed(QStringLiteral("the response didn't match this sign-in attempt."));
    const auto code = firstQueryValue(callback, QStringLiteral("code"));
    if (!code || code->isEmpty())
        throw GoogleDriveError::signInFailed(QStringLiteral("Google sent no authorization code."));
    return *code;
}

// The server hashes the verifier and compares it with the challenge sent earlier, so a newly made
// verifier would be refused. No cancellation is handed on, so this request runs until it is
// answered or fails.
QCoro::Task<GoogleOAuthTokens> exchangeCode(QString code, QString verifier, QString clientID, QString redirectURI)
{
    const QList<std::pair<QString, QString>> fields{
        {QStringLiteral("grant_type"), QStringLiteral("authorization_code")},
        {QStringLiteral("code"), code},
        {QStringLiteral("code_verifier"), verifier},
        {QStringLiteral("client_id"), clientID},
        {QStringLiteral("redirect_uri"), redirectURI},
    };
    co_return co_await postTokenRequest(fields);
}

// The answer may carry no new refresh token. The result's refreshToken is then unset, and the
// caller must go on using the one it passed in.
QCoro::Task<GoogleOAuthTokens> refresh(QString refreshToken, QString clientID,
                                      std::shared_ptr<RemoteCancellation> cancellation)
{
    const QList<std::pair<QString, QString>> fields{
        {QStringLiteral("grant_type"), QStringLiteral("refresh_token")},
        {QStringLiteral("refresh_token"), refreshToken},
        {QStringLiteral("client_id"), clientID},
    };
    co_return co_await postTokenRequest(fields, cancellation);
}

QCoro::Task<GoogleDriveAccount> fetchAccount(QString accessToken)
{
    QUrl url = GoogleEndpoints::current().api;
    // setPath replaces any path the API endpoint had, so only its scheme, host and port matter
    // here.
    url.setPath(QStringLiteral("/drive/v3/about"));
    const QList<std::pair<QString, QString>> query{{QStringLiteral("fields"), QStringLiteral("user(emailAddress,displayName)")}};
    url.setQuery(encodeQuery(query), QUrl::StrictMode);
    QNetworkRequest request = GoogleHttp::request(url);
    request.setRawHeader("Authorization", "Bearer " + accessToken.toUtf8());
    const GoogleHttp::Answer answer = co_await GoogleHttp::send(request, "GET", QByteArray());
    // This is a Drive API answer, not one of the token endpoint, so its errors are read by
    // fromHTTPResponse and not by tokenError.
    if (answer.status < 200 || answer.status > 299)
        throw GoogleDriveError::fromHTTPResponse(answer.status, answer.body);
    const auto account = GoogleDriveAccount::fromAboutJson(answer.body);
    if (!account)
        throw GoogleDriveError::malformedResponse(QStringLiteral("the account answer couldn't be read"));
    co_return *account;
}

// Base64 carries six bits a character, so 32 bytes (256 bits) become 43 characters. PKCE asks for
// a verifier of 43 to 128 characters, which means a byteCount from 32 to 96 when the result serves
// as one.
QString randomURLSafeString(int byteCount)
{
    QByteArray bytes(byteCount, Qt::Uninitialized);
    for (int i = 0; i < byteCount; ++i)
        bytes[i] = char(QRandomGenerator::system()->bounded(256));
    return QString::fromLatin1(bytes.toBase64(QByteArray::Base64UrlEncoding | QByteArray::OmitTrailingEquals));
}

QString codeChallenge(const QString &verifier)
{
    // The raw 32-byte digest is encoded, not its hexadecimal text; the server computes the same
    // form, and any other would make the exchange fail.
    const QByteArray digest = QCryptographicHash::hash(verifier.toUtf8(), QCryptographicHash::Sha256);
    return QString::fromLatin1(digest.toBase64(QByteArray::Base64UrlEncoding | QByteArray::OmitTrailingEquals));
}

// A bare "+" in a form body is read as a blank, which would corrupt a code or token that contains
// one.
QByteArray formBody(const QList<std::pair<QString, QString>> &fields)
{
    return encodeQuery(fields).toUtf8();
}

}
