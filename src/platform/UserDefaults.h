#pragma once

#include <QMutex>
#include <QObject>
#include <QSettings>
#include <QVariant>
#include <QVariantMap>

#include <memory>

// User settings in named domains. A domain D is the INI file
// $XDG_CONFIG_HOME/D.conf; the standard domain is the application id.
// Registration defaults live in memory only and answer when a key has no
// user value. Safe to use from any thread; changed() is emitted on the
// thread that wrote the value, only when the value really changed.
class UserDefaults : public QObject
{
    Q_OBJECT
public:
    static constexpr auto standardDomain = "com.corvanthel.Corvanthel";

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
    void sync();

Q_SIGNALS:
    void changed(const QString &key);

private:
    QString m_domain;
    mutable QMutex m_mutex;
    std::unique_ptr<QSettings> m_settings;
    QVariantMap m_registered;
};
