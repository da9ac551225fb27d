#pragma once

#include "platform/WebAuthSession.h"
#include "services/gdrive/GoogleOAuthTokens.h"

#include <QCoroTask>
#include <QObject>
#include <QPointer>

#include <optional>

// One sheet's sign-in with Google: the state the account status view shows
// and the refresh token of the last successful sign-in, not yet stored.
// GUI thread only. The refresh token is never logged.
class GoogleDriveSignIn : public QObject
{
    Q_OBJECT
public:
    struct Authorization
    {
        GoogleDriveAccount account;
        QString refreshToken;
    };

    using QObject::QObject;

    const std::optional<GoogleDriveAccount> &account() const { return m_account; }
    void setAccount(const std::optional<GoogleDriveAccount> &account);
    bool isSigningIn() const { return m_isSigningIn; }
    const std::optional<QString> &errorMessage() const { return m_errorMessage; }
    const std::optional<QString> &pendingRefreshToken() const { return m_pendingRefreshToken; }

    // Runs a sign-in to the end; the outcome is left in the fields, and the
    // result says whether this attempt signed in. A cancellation (Cancel, the
    // time limit, the sheet closing) shows nothing.
    QCoro::Task<bool> signIn(std::optional<QString> loginHint);
    // Ends the running sign-in at once, as a cancellation: the earlier
    // account shows again, whatever step the attempt had reached.
    void cancel();

    // Who opens the authorization page; the system browser unless set (tests set it).
    void setBrowserOpener(WebAuthSession::BrowserOpener opener) { m_opener = std::move(opener); }

Q_SIGNALS:
    void changed();

private:
    QCoro::Task<Authorization> authorize(std::optional<QString> loginHint);

    std::optional<GoogleDriveAccount> m_account;
    bool m_isSigningIn = false;
    std::optional<QString> m_errorMessage;
    std::optional<QString> m_pendingRefreshToken;
    WebAuthSession::BrowserOpener m_opener;
    QPointer<WebAuthSession> m_web;
    // Counts attempts; an attempt whose number is no longer current was
    // cancelled and leaves the fields alone.
    int m_attempt = 0;
};
