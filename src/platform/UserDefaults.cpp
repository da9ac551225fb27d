#include "platform/UserDefaults.h"

#include "platform/AppPaths.h"

#include <QCoreApplication>
#include <QDir>
#include <QEvent>
#include <QFileInfo>
#include <QThread>

#include <cstdlib>

namespace {

// INI files give back text for booleans and numbers; compare the way a reader would.
bool sameValue(const QVariant &stored, const QVariant &incoming)
{
    if (stored == incoming)
        return true;
    if (!stored.isValid() || !incoming.isValid())
        return false;
    if (stored.canConvert<QString>() && incoming.canConvert<QString>()
        && incoming.typeId() != QMetaType::QVariantMap && incoming.typeId() != QMetaType::QVariantList
        && incoming.typeId() != QMetaType::QStringList)
        return stored.toString() == incoming.toString();
    return false;
}

} // namespace

UserDefaults &UserDefaults::standard()
{
    // Never destroyed (threads may still read settings while statics go);
    // what waits to be written is written at exit.
    static UserDefaults *instance = [] {
        auto *created = new UserDefaults(QString::fromLatin1(standardDomain));
        // Its write timer needs a thread with an event loop, whichever thread asked first.
        if (QCoreApplication *application = QCoreApplication::instance())
            created->moveToThread(application->thread());
        std::atexit([] { UserDefaults::standard().flush(); });
        return created;
    }();
    return *instance;
}

UserDefaults::UserDefaults(const QString &domain, QObject *parent)
    : QObject(parent)
    , m_domain(domain)
{
    const QString path = domainFilePath(domain);
    QDir().mkpath(QFileInfo(path).absolutePath());
    m_settings = new QSettings(path, QSettings::IniFormat, this);
    // QSettings would write a change on its own, on this object's thread; the writer thread does it instead.
    m_settings->installEventFilter(this);
    m_writer.setMaxThreadCount(1);
    m_writeTimer = new QTimer(this);
    m_writeTimer->setSingleShot(true);
    m_writeTimer->setInterval(writeDelay);
    connect(m_writeTimer, &QTimer::timeout, this, [this] {
        m_writer.start([this] { sync(); });
    });
}

UserDefaults::~UserDefaults()
{
    flush();
}

void UserDefaults::flush()
{
    m_writer.waitForDone();
    sync();
}

bool UserDefaults::eventFilter(QObject *watched, QEvent *event)
{
    if (watched == m_settings && event->type() == QEvent::UpdateRequest)
        return true;
    return QObject::eventFilter(watched, event);
}

void UserDefaults::scheduleWrite()
{
    if (m_writeScheduled.exchange(true))
        return;
    if (QThread::currentThread() == thread())
        startWriteTimer();
    else
        QMetaObject::invokeMethod(this, &UserDefaults::startWriteTimer, Qt::QueuedConnection);
}

void UserDefaults::startWriteTimer()
{
    m_writeTimer->start();
}

QString UserDefaults::domainFilePath(const QString &domain)
{
    return AppPaths::configHome() + QLatin1Char('/') + domain + QStringLiteral(".conf");
}

QVariantMap UserDefaults::persistentDomain(const QString &domain)
{
    QVariantMap values;
    const QString path = domainFilePath(domain);
    if (!QFileInfo::exists(path))
        return values;
    QSettings settings(path, QSettings::IniFormat);
    for (const QString &key : settings.allKeys())
        values.insert(key, settings.value(key));
    return values;
}

QString UserDefaults::filePath() const
{
    return domainFilePath(m_domain);
}

QVariant UserDefaults::value(const QString &key) const
{
    QMutexLocker lock(&m_mutex);
    const QVariant stored = m_settings->value(key);
    if (stored.isValid())
        return stored;
    return m_registered.value(key);
}

QVariant UserDefaults::value(const QString &key, const QVariant &fallback) const
{
    const QVariant v = value(key);
    return v.isValid() ? v : fallback;
}

bool UserDefaults::boolValue(const QString &key, bool fallback) const
{
    const QVariant v = value(key);
    if (!v.isValid())
        return fallback;
    if (v.typeId() == QMetaType::QString) {
        const QString text = v.toString();
        if (text == QLatin1String("true"))
            return true;
        if (text == QLatin1String("false"))
            return false;
        bool ok = false;
        const int n = text.toInt(&ok);
        return ok ? n != 0 : fallback;
    }
    return v.canConvert<bool>() ? v.toBool() : fallback;
}

qint64 UserDefaults::intValue(const QString &key, qint64 fallback) const
{
    const QVariant v = value(key);
    bool ok = false;
    const qint64 n = v.toLongLong(&ok);
    if (ok)
        return n;
    const double d = v.toDouble(&ok);
    return ok ? qint64(d) : fallback;
}

double UserDefaults::doubleValue(const QString &key, double fallback) const
{
    const QVariant v = value(key);
    bool ok = false;
    const double d = v.toDouble(&ok);
    return ok ? d : fallback;
}

QString UserDefaults::stringValue(const QString &key, const QString &fallback) const
{
    const QVariant v = value(key);
    return v.isValid() && v.canConvert<QString>() ? v.toString() : fallback;
}

bool UserDefaults::containsUserValue(const QString &key) const
{
    QMutexLocker lock(&m_mutex);
    return m_settings->contains(key);
}

bool UserDefaults::hasValue(const QString &key) const
{
    QMutexLocker lock(&m_mutex);
    return m_settings->contains(key) || m_registered.contains(key);
}

void UserDefaults::setValue(const QString &key, const QVariant &value)
{
    if (!value.isValid()) {
        remove(key);
        return;
    }
    {
        QMutexLocker lock(&m_mutex);
        if (m_settings->contains(key) && sameValue(m_settings->value(key), value))
            return;
        m_settings->setValue(key, value);
    }
    scheduleWrite();
    Q_EMIT changed(key);
}

void UserDefaults::remove(const QString &key)
{
    {
        QMutexLocker lock(&m_mutex);
        if (!m_settings->contains(key))
            return;
        m_settings->remove(key);
    }
    scheduleWrite();
    Q_EMIT changed(key);
}

void UserDefaults::registerDefaults(const QVariantMap &defaults)
{
    QMutexLocker lock(&m_mutex);
    for (auto it = defaults.begin(); it != defaults.end(); ++it)
        m_registered.insert(it.key(), it.value());
}

QVariantMap UserDefaults::registeredDefaults() const
{
    QMutexLocker lock(&m_mutex);
    return m_registered;
}

QVariantMap UserDefaults::userValues() const
{
    QMutexLocker lock(&m_mutex);
    QVariantMap values;
    for (const QString &key : m_settings->allKeys())
        values.insert(key, m_settings->value(key));
    return values;
}

void UserDefaults::sync()
{
    // Set before the write, so a change made while it runs schedules another.
    m_writeScheduled = false;
    QMutexLocker lock(&m_mutex);
    m_settings->sync();
}
