#pragma once

#include <QCoroTask>
#include <QObject>
#include <QString>

#include <exception>
#include <functional>
#include <optional>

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

    QCoro::Task<QString> accessToken();
    // Forgets the cached token, so the next accessToken() refreshes.
    void invalidate();

    void setClockForTesting(Clock clock) { m_clock = std::move(clock); }
    void setSecretWriterForTesting(SecretWriter writer) { m_writeSecret = std::move(writer); }
    QString keychainKey() const { return m_keychainKey; }

Q_SIGNALS:
    void refreshFinished();

private:
    QCoro::Task<QString> refresh();

    QString m_keychainKey;
    std::optional<QString> m_accessToken;
    qint64 m_expiresAt = std::numeric_limits<qint64>::min();
    bool m_refreshing = false;
    // The last refresh's outcome, read by the callers that joined it.
    QString m_lastToken;
    std::exception_ptr m_lastError;
    Clock m_clock;
    SecretWriter m_writeSecret;
};
