#include "services/gdrive/GoogleDriveTokenProvider.h"

#include "services/gdrive/GoogleDriveError.h"
#include "services/gdrive/GoogleOAuthClient.h"
#include "platform/ContinuousClock.h"
#include "platform/DetachedTask.h"
#include "platform/Keychain.h"
#include "services/remote/ConnectionKeychain.h"
#include "services/remote/RemoteCancellation.h"

#include <QCoroFuture>
#include <QCoroSignal>
#include <QDateTime>
#include <QPointer>
#include <QtConcurrent>

namespace {

constexpr qint64 expiryMarginMs = 60 * 1000;


RemoteError closedError()
{
    return RemoteError(QStringLiteral("The connection was closed."), ErrorKind::cancelled);
}

// Until done or cancellation is cancelled, whichever comes first.
QCoro::Task<> firstOf(std::shared_ptr<RemoteCancellation> done, std::shared_ptr<RemoteCancellation> cancellation)
{
    const std::shared_ptr<RemoteCancellation> woken = RemoteCancellation::either(done, cancellation);
    if (!woken->isCancelled())
        co_await qCoro(woken.get(), &RemoteCancellation::cancelled);
}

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

QCoro::Task<QString> GoogleDriveTokenProvider::accessToken(std::shared_ptr<RemoteCancellation> cancellation)
{
    if (m_accessToken && m_expiresAt - m_clock() > expiryMarginMs)
        co_return QString(*m_accessToken);
    if (cancellation && cancellation->isCancelled())
        throw RemoteError::cancelled();
    QPointer<GoogleDriveTokenProvider> self(this);
    std::shared_ptr<Refresh> refresh = m_refresh;
    if (refresh && refresh->stop->isCancelled()) {
        // Nobody waited for that one and it is ending: one begun beside it
        // could send the refresh token it is rotating.
        co_await firstOf(refresh->done, cancellation);
        if (!self)
            throw closedError();
        co_return co_await accessToken(cancellation);
    }
    if (!refresh) {
        refresh = std::make_shared<Refresh>();
        refresh->done = std::make_shared<RemoteCancellation>();
        refresh->stop = std::make_shared<RemoteCancellation>();
        m_refresh = refresh;
        // Run for whoever waits, not inside the first caller: that one may stop waiting while others go on.
        startDetached(runRefresh(refresh), QStringLiteral("Refreshing the Google Drive sign-in"));
    }
    ++refresh->waiting;
    co_await firstOf(refresh->done, cancellation);
    --refresh->waiting;
    if (!refresh->finished) {
        // Nobody wants its answer any more: its request ends.
        if (refresh->waiting == 0)
            refresh->stop->cancel();
        throw RemoteError::cancelled();
    }
    if (refresh->error)
        std::rethrow_exception(refresh->error);
    co_return QString(refresh->token);
}

QCoro::Task<> GoogleDriveTokenProvider::runRefresh(std::shared_ptr<Refresh> refresh)
{
    QPointer<GoogleDriveTokenProvider> self(this);
    try {
        refresh->token = co_await this->refresh(refresh->stop);
    } catch (...) {
        refresh->error = std::current_exception();
    }
    if (self && self->m_refresh == refresh)
        self->m_refresh.reset();
    refresh->finished = true;
    refresh->done->cancel();
}

void GoogleDriveTokenProvider::invalidate()
{
    m_accessToken.reset();
}

QCoro::Task<QString> GoogleDriveTokenProvider::refresh(std::shared_ptr<RemoteCancellation> stop)
{
    QPointer<GoogleDriveTokenProvider> self(this);
    const auto clientID = GoogleOAuthClient::clientID();
    if (!clientID)
        throw GoogleDriveError::notConfigured();
    const QString key = m_keychainKey;
    const SecretWriter writeSecret = m_writeSecret;
    // The keychain is a blocking D-Bus round trip.
    // Futures are bound before the await: GCC 12 destroys a lambda's captures
    // twice when the lambda is a temporary of a co_await expression.
    QFuture<std::optional<QString>> loading = QtConcurrent::run([key] { return ConnectionKeychain::load(key); });
    const std::optional<QString> stored = co_await loading;
    if (!stored || stored->isEmpty())
        throw GoogleDriveError::signInExpired();
    const GoogleOAuthTokens tokens = co_await GoogleOAuthClient::refresh(*stored, *clientID, stop);
    std::optional<QString> saveFailure;
    if (tokens.refreshToken && *tokens.refreshToken != *stored) {
        const QString rotated = *tokens.refreshToken;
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
        throw closedError();
    m_accessToken = tokens.accessToken;
    m_expiresAt = m_clock() + tokens.expiresIn * 1000;
    // A rotated refresh token that cannot be kept must not be dropped silently:
    // the next session would find itself signed out without a word.
    if (saveFailure)
        throw KeychainError(*saveFailure);
    co_return QString(tokens.accessToken);
}
