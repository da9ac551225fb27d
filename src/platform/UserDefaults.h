#pragma once

#include <QMutex>
#include <QObject>
#include <QSettings>
#include <QThreadPool>
#include <QTimer>
#include <QVariant>
#include <QVariantMap>

#include <atomic>
#include <chrono>
#include <memory>

// User settings in named domains. A domain D is the INI file
// $XDG_CONFIG_HOME/D.conf; the standard domain is the application id.
// Registration defaults live in memory only and answer when a key has no
// user value. Safe to use from any thread; changed() is emitted on the
// thread that wrote the value, only when the value really changed.
// A change is seen at once by every reader in the process (every instance of
// a domain shares its values); the file is written writeDelay after a burst
// of changes, by a thread of its own (a write waits for the disk, and the GUI
// thread must not), at the latest when the object goes or the process exits.
// Reads and changes work on values in memory and never wait for a write
// under way: only the write's start and end take their lock, briefly.
class UserDefaults : public QObject
{
    Q_OBJECT
public:
    static constexpr auto standardDomain = "com.corvanthel.Corvanthel";
    static constexpr std::chrono::milliseconds writeDelay{500};

    // The process-wide standard domain, created on first use.
    static UserDefaults &standard();

    explicit UserDefaults(const QString &domain, QObject *parent = nullptr);
    ~UserDefaults() override;

    static QString domainFilePath(const QString &domain);
    // Every user value of a domain's file, without creating the file.
    static QVariantMap persistentDomain(const QString &domain);

    QString domain() const { return m_domain; }
    QString filePath() const;

    // The user value, else the registered default, else an invalid QVariant.
    QVariant value(const QString &key) const;
    QVariant value(const QString &key, const QVariant &fallback) const;
    bool boolValue(const QString &key, bool fallback) const;
    qint64 intValue(const QString &key, qint64 fallback) const;
    double doubleValue(const QString &key, double fallback) const;
    QString stringValue(const QString &key, const QString &fallback = {}) const;

    // Whether the user domain itself holds the key (registration defaults ignored).
    bool containsUserValue(const QString &key) const;
    // Whether a user value or a registration default answers for the key.
    bool hasValue(const QString &key) const;

    void setValue(const QString &key, const QVariant &value);
    void remove(const QString &key);
    void registerDefaults(const QVariantMap &defaults);
    QVariantMap registeredDefaults() const;
    QVariantMap userValues() const;
    // Writes the pending changes now and rereads what another process changed.
    void sync();
    // Waits for a write under way, then writes what is still pending.
    void flush();
    // Whether changes wait to be written.
    bool isWritePending() const { return m_writeScheduled; }

Q_SIGNALS:
    void changed(const QString &key);

private:
    struct Store;

    void scheduleWrite();
    void startWriteTimer();

    QString m_domain;
    std::shared_ptr<Store> m_store;
    QVariantMap m_registered; // under the store's lock
    std::atomic<bool> m_writeScheduled{false};
    QTimer *m_writeTimer; // a child, so it follows the object to another thread
    // One thread, so writes reach the file in the order they were asked for.
    QThreadPool m_writer;
};
