#pragma once

#include <QCoroTask>
#include <QObject>
#include <QString>

#include <exception>
#include <functional>
#include <memory>
#include <optional>

class RemoteCancellation;

// Hands the Drive client a valid access token for one connection. Access
// tokens live in memory only; the refresh token stays in the keychain. However
// many requests wait at once, one refresh runs and all of them get its outcome.
// Lives on the GUI thread.
class GoogleDriveTokenProvider : public QObject
{
    Q_OBJECT
public:
    using Clock = std::function<qint64()>; // milliseconds, counting suspends
    // Stores a rotated refresh token; throws KeychainError when it cannot.
    using SecretWriter = std::function<void(const QString &value, const QString &account)>;

    explicit GoogleDriveTokenProvider(QString keychainKey, QObject *parent = nullptr);

    // Once cancellation is cancelled this caller stops waiting with the
    // cancelled error; the refresh's request ends when no caller waits for
    // it any more (a rotated refresh token it already got is still kept).
    QCoro::Task<QString> accessToken(std::shared_ptr<RemoteCancellation> cancellation = {});
    // Forgets the cached token, so the next accessToken() refreshes.
    void invalidate();

    void setClockForTesting(Clock clock) { m_clock = std::move(clock); }
    void setSecretWriterForTesting(SecretWriter writer) { m_writeSecret = std::move(writer); }
    QString keychainKey() const { return m_keychainKey; }

private:
    // One refresh and the callers waiting for it; each caller keeps its own
    // so that it reads the outcome of the refresh it waited for.
    struct Refresh
    {
        std::shared_ptr<RemoteCancellation> done; // cancelled once the outcome is in
        std::shared_ptr<RemoteCancellation> stop; // ends the refresh's request
        int waiting = 0;
        bool finished = false;
        QString token;
        std::exception_ptr error;
    };

    QCoro::Task<> runRefresh(std::shared_ptr<Refresh> refresh);
    QCoro::Task<QString> refresh(std::shared_ptr<RemoteCancellation> stop);

    QString m_keychainKey;
    std::optional<QString> m_accessToken;
    qint64 m_expiresAt = std::numeric_limits<qint64>::min();
    std::shared_ptr<Refresh> m_refresh; // the one running, joined by new callers
    Clock m_clock;
    SecretWriter m_writeSecret;
};
