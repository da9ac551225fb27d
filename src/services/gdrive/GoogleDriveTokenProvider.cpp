#include "services/gdrive/GoogleDriveTokenProvider.h"

#include "services/gdrive/GoogleDriveError.h"
#include "services/gdrive/GoogleOAuthClient.h"
#include "platform/ContinuousClock.h"
#include "platform/Keychain.h"
#include "services/remote/ConnectionKeychain.h"

#include <QCoroFuture>
#include <QCoroSignal>
#include <QDateTime>
#include <QPointer>
#include <QtConcurrent>

namespace {

constexpr qint64 expiryMarginMs = 60 * 1000;

}

GoogleDriveTokenProvider::GoogleDriveTokenProvider(QString keychainKey, QObject *parent)
    : QObject(parent)
    , m_keychainKey(std::move(keychainKey))
    // A token's life runs on while the computer sleeps: a clock that paused
    // then would hand out a token Google expired during the night.
    , m_clock([] { return ContinuousClock::now() / 1'000'000; })
    , m_writeSecret(&ConnectionKeychain::save)
{
}

QCoro::Task<QString> GoogleDriveTokenProvider::accessToken()
{
    if (m_accessToken && m_expiresAt - m_clock() > expiryMarginMs)
        co_return QString(*m_accessToken);
    if (m_refreshing) {
        QPointer<GoogleDriveTokenProvider> self(this);
        co_await qCoro(this, &GoogleDriveTokenProvider::refreshFinished);
        if (!self)
            throw RemoteError(QStringLiteral("The connection was closed."), ErrorKind::cancelled);
        if (m_lastError)
            std::rethrow_exception(m_lastError);
        co_return QString(m_lastToken);
    }
    m_refreshing = true;
    QPointer<GoogleDriveTokenProvider> self(this);
    std::exception_ptr error;
    QString token;
    try {
        token = co_await refresh();
    } catch (...) {
        error = std::current_exception();
    }
    if (!self)
        throw RemoteError(QStringLiteral("The connection was closed."), ErrorKind::cancelled);
    m_refreshing = false;
    m_lastToken = token;
    m_lastError = error;
    Q_EMIT refreshFinished();
    if (error)
        std::rethrow_exception(error);
    co_return token;
}

void GoogleDriveTokenProvider::invalidate()
{
    m_accessToken.reset();
}

QCoro::Task<QString> GoogleDriveTokenProvider::refresh()
{
    const auto clientID = GoogleOAuthClient::clientID();
    if (!clientID)
        throw GoogleDriveError::notConfigured();
    const QString key = m_keychainKey;
    // The keychain is a blocking D-Bus round trip.
    // Futures are bound before the await: GCC 12 destroys a lambda's captures
    // twice when the lambda is a temporary of a co_await expression.
    QFuture<std::optional<QString>> loading = QtConcurrent::run([key] { return ConnectionKeychain::load(key); });
    const std::optional<QString> stored = co_await loading;
    if (!stored || stored->isEmpty())
        throw GoogleDriveError::signInExpired();
    QPointer<GoogleDriveTokenProvider> self(this);
    const GoogleOAuthTokens tokens = co_await GoogleOAuthClient::refresh(*stored, *clientID);
    std::optional<QString> saveFailure;
    if (tokens.refreshToken && *tokens.refreshToken != *stored) {
        const QString rotated = *tokens.refreshToken;
        const SecretWriter writeSecret = m_writeSecret;
        QFuture<std::optional<QString>> saving = QtConcurrent::run([rotated, key, writeSecret]() -> std::optional<QString> {
            try {
                writeSecret(rotated, key);
                return std::nullopt;
            } catch (const AppError &error) {
                return error.userMessage();
            }
        });
        saveFailure = co_await saving;
    }
    if (!self)
        throw RemoteError(QStringLiteral("The connection was closed."), ErrorKind::cancelled);
    m_accessToken = tokens.accessToken;
    m_expiresAt = m_clock() + tokens.expiresIn * 1000;
    // A rotated refresh token that cannot be kept must not be dropped silently:
    // the next session would find itself signed out without a word.
    if (saveFailure)
        throw KeychainError(*saveFailure);
    co_return QString(tokens.accessToken);
}
