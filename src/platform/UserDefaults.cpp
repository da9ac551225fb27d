#include "platform/UserDefaults.h"

#include "platform/AppPaths.h"

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>
#include <QHash>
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
    // Bytes (a path that is not UTF-8) are the same only byte for byte: as text they may meet another value.
    if (stored.typeId() == QMetaType::QByteArray || incoming.typeId() == QMetaType::QByteArray)
        return false;
    if (stored.canConvert<QString>() && incoming.canConvert<QString>()
        && incoming.typeId() != QMetaType::QVariantMap && incoming.typeId() != QMetaType::QVariantList
        && incoming.typeId() != QMetaType::QStringList)
        return stored.toString() == incoming.toString();
    return false;
}

// The key as the file will give it back: QSettings drops empty groups ("a//b", "/a/").
QString normalizedKey(const QString &key)
{
    if (!key.contains(QLatin1Char('/')))
        return key;
    return key.split(QLatin1Char('/'), Qt::SkipEmptyParts).join(QLatin1Char('/'));
}

// Removing a key removes the keys of its group too, as in the file.
void removeWithGroup(QVariantMap &values, const QString &key)
{
    values.remove(key);
    const QString group = key + QLatin1Char('/');
    for (auto it = values.lowerBound(group); it != values.end() && it.key().startsWith(group);)
        it = values.erase(it);
}

// A change not yet written: an invalid value stands for a removal.
void applyChange(QVariantMap &values, const QString &key, const QVariant &value)
{
    if (value.isValid())
        values.insert(key, value);
    else
        removeWithGroup(values, key);
}

// Adds a change to those not yet written; a removal replaces the group's changes.
void recordChange(QVariantMap &pending, const QString &key, const QVariant &value)
{
    if (!value.isValid())
        removeWithGroup(pending, key);
    pending.insert(key, value);
}

QVariantMap readFile(const QSettings &file)
{
    QVariantMap values;
    for (const QString &key : file.allKeys())
        values.insert(key, file.value(key));
    return values;
}

} // namespace

// What every instance of one domain reads and changes. The values live in
// memory; a write copies what changed, leaves the lock and only then goes
// to the disk, so nothing that reads or changes a value waits for it.
struct UserDefaults::Store
{
    QString path;
    QMutex mutex; // values, pending, and each instance's registered defaults
    QVariantMap values;
    QVariantMap pending; // changes since the last write, in key order
    QMutex writing;      // one write of the file at a time

    // The live store of a file, or a new one read from it (create) or none.
    static std::shared_ptr<Store> find(const QString &path, bool create)
    {
        // Never destroyed: the standard domain is written at exit, after statics go.
        static auto *registryMutex = new QMutex;
        static auto *registry = new QHash<QString, std::weak_ptr<Store>>;
        QMutexLocker lock(registryMutex);
        if (std::shared_ptr<Store> live = registry->value(path).lock())
            return live;
        if (!create)
            return nullptr;
        for (auto it = registry->begin(); it != registry->end();)
            it = it->expired() ? registry->erase(it) : std::next(it);
        auto store = std::make_shared<Store>();
        store->path = path;
        store->values = readFile(QSettings(path, QSettings::IniFormat));
        registry->insert(path, store);
        return store;
    }
};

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
    m_store = Store::find(path, true);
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
    const QString path = domainFilePath(domain);
    if (const std::shared_ptr<Store> live = Store::find(path, false)) {
        QMutexLocker lock(&live->mutex);
        return live->values;
    }
    if (!QFileInfo::exists(path))
        return {};
    return readFile(QSettings(path, QSettings::IniFormat));
}

QString UserDefaults::filePath() const
{
    return domainFilePath(m_domain);
}

QVariant UserDefaults::value(const QString &key) const
{
    const QString stored = normalizedKey(key);
    QMutexLocker lock(&m_store->mutex);
    const auto found = m_store->values.constFind(stored);
    if (found != m_store->values.cend())
        return found.value();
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
    const QString stored = normalizedKey(key);
    QMutexLocker lock(&m_store->mutex);
    return m_store->values.contains(stored);
}

bool UserDefaults::hasValue(const QString &key) const
{
    const QString stored = normalizedKey(key);
    QMutexLocker lock(&m_store->mutex);
    return m_store->values.contains(stored) || m_registered.contains(key);
}

void UserDefaults::setValue(const QString &key, const QVariant &value)
{
    if (!value.isValid()) {
        remove(key);
        return;
    }
    const QString stored = normalizedKey(key);
    {
        QMutexLocker lock(&m_store->mutex);
        const auto found = m_store->values.constFind(stored);
        if (found != m_store->values.cend() && sameValue(found.value(), value))
            return;
        m_store->values.insert(stored, value);
        recordChange(m_store->pending, stored, value);
    }
    scheduleWrite();
    Q_EMIT changed(key);
}

void UserDefaults::remove(const QString &key)
{
    const QString stored = normalizedKey(key);
    {
        QMutexLocker lock(&m_store->mutex);
        if (!m_store->values.contains(stored))
            return;
        removeWithGroup(m_store->values, stored);
        recordChange(m_store->pending, stored, QVariant());
    }
    scheduleWrite();
    Q_EMIT changed(key);
}

void UserDefaults::registerDefaults(const QVariantMap &defaults)
{
    QMutexLocker lock(&m_store->mutex);
    for (auto it = defaults.begin(); it != defaults.end(); ++it)
        m_registered.insert(it.key(), it.value());
}

QVariantMap UserDefaults::registeredDefaults() const
{
    QMutexLocker lock(&m_store->mutex);
    return m_registered;
}

QVariantMap UserDefaults::userValues() const
{
    QMutexLocker lock(&m_store->mutex);
    return m_store->values;
}

void UserDefaults::sync()
{
    // Set before the write, so a change made while it runs schedules another.
    m_writeScheduled = false;
    Store &store = *m_store;
    QMutexLocker writing(&store.writing);
    QVariantMap changes;
    {
        QMutexLocker lock(&store.mutex);
        changes.swap(store.pending);
    }
    // The disk is reached with no lock a reader takes.
    QSettings file(store.path, QSettings::IniFormat);
    for (auto it = changes.cbegin(); it != changes.cend(); ++it) {
        if (it.value().isValid())
            file.setValue(it.key(), it.value());
        else
            file.remove(it.key());
    }
    file.sync();
    const bool written = file.status() == QSettings::NoError;
    QVariantMap onDisk = written ? readFile(file) : QVariantMap();

    QMutexLocker lock(&store.mutex);
    if (!written) {
        // Kept for the next write, behind what changed meanwhile.
        for (auto it = store.pending.cbegin(); it != store.pending.cend(); ++it)
            recordChange(changes, it.key(), it.value());
        store.pending.swap(changes);
        return;
    }
    // What another process wrote comes in; what changed during the write stays.
    for (auto it = store.pending.cbegin(); it != store.pending.cend(); ++it)
        applyChange(onDisk, it.key(), it.value());
    store.values.swap(onDisk);
}
