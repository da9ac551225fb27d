/*
 * Takes a user through Google's browser sign-in and keeps the outcome for the sheet to show.
 * signIn() numbers the attempt and awaits authorize(), which returns an account and a refresh
 * token only after every step has succeeded; signIn() then writes both to the fields. cancel() and
 * a newer signIn() raise the number, which makes an older attempt's outcome void.
 */
#include "services/gdrive/GoogleDriveSignIn.h"

#include "platform/AppLogger.h"
#include "services/gdrive/GoogleDriveError.h"
#include "services/gdrive/GoogleOAuthClient.h"

void GoogleDriveSignIn::setAccount(const std::optional<GoogleDriveAccount> &account)
{
    if (m_account == account)
        return;
    m_account = account;
    Q_EMIT changed();
}

void GoogleDriveSignIn::cancel()
{
    // The attempt is disowned first: the listener's cancellation may resume it
    // right here, and a token exchange still under way must not land later.
    ++m_attempt;
    // Null when no browser session is alive: authorize() owns it, and the QPointer clears itself
    // when that coroutine ends.
    if (m_web)
        m_web->cancel();
    if (!m_isSigningIn)
        return;
    m_isSigningIn = false;
    Q_EMIT changed();
}

QCoro::Task<bool> GoogleDriveSignIn::signIn(std::optional<QString> loginHint)
{
    // The object may be destroyed during the await, so self is tested before m_attempt is read.
    QPointer<GoogleDriveSignIn> self(this);
    const int attempt = ++m_attempt;
    m_isSigningIn = true;
    m_errorMessage.reset();
    Q_EMIT changed();
    bool signedIn = false;
    try {
        const Authorization result = co_await authorize(loginHint);
        if (!self || m_attempt != attempt)
            co_return false;
        m_account = result.account;
        m_pendingRefreshToken = result.refreshToken;
        signedIn = true;
        LOG_INFO(QStringLiteral("Signed in to Google as ") + result.account.email);
    } catch (...) {
        // If attempt 1 was cancelled, m_attempt is 2 by now, so its late error is dropped here and
        // can't overwrite what a newer attempt shows.
        if (!self || m_attempt != attempt)
            co_return false;
        if (!currentErrorIsCancellation()) {
            const QString text = currentErrorText();
            LOG_ERROR_CAUSE(QStringLiteral("Google sign-in failed"), text);
            m_errorMessage = text;
        }
    }
    m_isSigningIn = false;
    Q_EMIT changed();
    co_return signedIn;
}

QCoro::Task<GoogleDriveSignIn::Authorization> GoogleDriveSignIn::authorize(std::optional<QString> loginHint)
{
    const std::optional<QString> clientID = GoogleOAuthClient::clientID();
    if (!clientID)
        throw GoogleDriveError::notConfigured();
    // Both new for every attempt, and never kept beyond it.
    const QString verifier = GoogleOAuthClient::randomURLSafeString(32);
    const QString state = GoogleOAuthClient::randomURLSafeString(16);

    auto web = std::make_unique<WebAuthSession>(QString::fromLatin1(GoogleOAuthClient::redirectPath));
    if (m_opener)
        web->setBrowserOpener(m_opener);
    if (!web->listen())
        throw AppError(QStringLiteral("The sign-in couldn't listen for the browser's answer on this computer."));
    m_web = web.get();
    // Read only once listen() has succeeded. The same string goes to the authorization page and to
    // the code exchange, since OAuth requires the two to match.
    const QString redirectURI = web->redirectURI();
    const QUrl url = GoogleOAuthClient::authorizationURL(*clientID, verifier, state, loginHint, redirectURI);
    const QUrl callback = co_await web->authenticate(url);

    const QString code = GoogleOAuthClient::authorizationCode(callback, state);
    const GoogleOAuthTokens tokens = co_await GoogleOAuthClient::exchangeCode(code, verifier, *clientID, redirectURI);
    // Users can withhold a scope on Google's consent page, so a successful exchange doesn't prove
    // Drive access.
    if (!tokens.grantsScope(QString::fromLatin1(GoogleOAuthClient::driveScope)))
        throw GoogleDriveError::scopeNotGranted();
    if (!tokens.refreshToken)
        throw GoogleDriveError::signInFailed(QStringLiteral("Google didn't issue a sign-in Corvanthel can keep."));
    const GoogleDriveAccount account = co_await GoogleOAuthClient::fetchAccount(tokens.accessToken);
    co_return Authorization{account, *tokens.refreshToken};
}
