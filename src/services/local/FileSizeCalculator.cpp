#include "services/local/FileSizeCalculator.h"

#include "platform/NativePath.h"
#include "platform/NotificationHub.h"
#include "platform/PathText.h"

#include "services/local/DirectoryWalker.h"
#include "services/local/FileCopier.h"

#include <QDir>
#include <QFile>
#include <QPointer>
#include <QThreadPool>
#include <QtConcurrent>

#include <qcoro/qcorofuture.h>

FileSizeCalculator &FileSizeCalculator::shared()
{
    static FileSizeCalculator *calculator = [] {
        // Borrow the shared store without owning it: it lives for the process.
        std::shared_ptr<FolderSizeStore> store(FolderSizeStore::shared().shared_from_this());
        auto *shared = new FileSizeCalculator(std::move(store));
        // The sizes in memory follow their folders through renames and out of
        // existence (the store follows by itself; a second move there finds nothing).
        QObject::connect(&NotificationHub::instance(), &NotificationHub::pathMoved, shared,
                         &FileSizeCalculator::renameFolder);
        QObject::connect(&NotificationHub::instance(), &NotificationHub::pathRemoved, shared,
                         &FileSizeCalculator::forgetFolder);
        return shared;
    }();
    return *calculator;
}

FileSizeCalculator::FileSizeCalculator(std::shared_ptr<FolderSizeStore> store, Measure measure, QObject *parent)
    : QObject(parent)
    , m_store(std::move(store))
    , m_measure(measure ? std::move(measure) : Measure(&FileSizeCalculator::directorySize))
{
}

FileSizeCalculator::~FileSizeCalculator() = default;

qint64 FileSizeCalculator::directorySize(const QString &folderPath)
{
    qint64 total = 0;
    DirectoryWalker::walk(NativePath::encode(folderPath).toStdString(), false,
                          [&total](const DirectoryWalker::Entry &entry) {
                              if (!entry.isDirectory)
                                  total += entry.size;
                          });
    return total;
}

void FileSizeCalculator::remember(qint64 size, const QString &folderPath)
{
    const QString key = FolderSizeStore::folderKey(folderPath);
    if (!m_cache.contains(key))
        m_cacheOrder.append(key);
    m_cache.insert(key, size);
    while (m_cache.size() > maxCacheEntries && !m_cacheOrder.isEmpty())
        m_cache.remove(m_cacheOrder.takeFirst());
}

QCoro::Task<std::optional<qint64>> FileSizeCalculator::cachedSize(QString folderPath)
{
    const QString key = FolderSizeStore::folderKey(folderPath);
    const auto known = m_cache.constFind(key);
    if (known != m_cache.constEnd())
        co_return *known;
    const std::optional<CachedFolderSize> stored = m_store->lookup(key);
    if (!stored)
        co_return std::nullopt;
    std::optional<qint64> modifiedAt;
    if (stored->folderModifiedAt) {
        const QPointer<FileSizeCalculator> self(this);
        QFuture<std::optional<qint64>> reading = QtConcurrent::run([key] { return FileCopier::modificationTime(key); });
        modifiedAt = co_await reading;
        if (!self)
            co_return std::nullopt;
    }
    if (!stored->isValidFor(modifiedAt))
        co_return std::nullopt;
    remember(stored->size, key);
    co_return stored->size;
}

QCoro::Task<qint64> FileSizeCalculator::size(QString folderPath)
{
    const QString key = FolderSizeStore::folderKey(folderPath);
    const QPointer<FileSizeCalculator> self(this);
    QCoro::Task<std::optional<qint64>> looking = cachedSize(key);
    const std::optional<qint64> known = co_await std::move(looking);
    if (known)
        co_return *known;
    if (!self)
        co_return 0;

    if (const auto running = m_inFlight.constFind(key); running != m_inFlight.constEnd()) {
        // Joining a measurement stores nothing: its starter does.
        QFuture<Measured> shared = running->result;
        const Measured joined = co_await shared;
        co_return joined.size;
    }

    const quint64 serial = ++m_nextSerial;
    QFuture<Measured> measurement = QtConcurrent::run(QThreadPool::globalInstance(), [measure = m_measure, key] {
        Measured measured;
        measured.modifiedAt = FileCopier::modificationTime(key); // the date before the contents are read
        measured.size = measure(key);
        return measured;
    });
    m_inFlight.insert(key, Measurement{measurement, serial});
    const Measured result = co_await measurement;
    if (!self)
        co_return result.size;
    // invalidate() may have dropped this measurement and a newer one may be running.
    if (const auto it = m_inFlight.constFind(key); it != m_inFlight.constEnd() && it->serial == serial)
        m_inFlight.erase(it);
    remember(result.size, key);
    m_store->store(result.size, result.modifiedAt, key);
    co_return result.size;
}

void FileSizeCalculator::renameFolder(const QString &oldPath, const QString &newPath)
{
    const QString from = FolderSizeStore::folderKey(oldPath);
    const QString to = FolderSizeStore::folderKey(newPath);
    const QStringList keys = m_cache.keys();
    for (const QString &key : keys) {
        const auto target = PathText::movedPath(key, from, to);
        if (!target)
            continue;
        const qint64 size = m_cache.take(key);
        m_cacheOrder.removeAll(key);
        remember(size, *target);
    }
    m_store->renameFolder(from, to);
}

void FileSizeCalculator::forgetFolder(const QString &folderPath)
{
    const QString folder = FolderSizeStore::folderKey(folderPath);
    const QStringList keys = m_cache.keys();
    for (const QString &key : keys) {
        if (PathText::isAtOrBelow(key, folder)) {
            m_cache.remove(key);
            m_cacheOrder.removeAll(key);
        }
    }
    m_store->removeFolderAndBelow(folder);
}

void FileSizeCalculator::invalidate(const std::optional<QString> &folderPath)
{
    if (!folderPath) {
        m_cache.clear();
        m_cacheOrder.clear();
        m_inFlight.clear();
        m_store->removeAll();
        return;
    }
    const QString key = FolderSizeStore::folderKey(*folderPath);
    m_cache.remove(key);
    m_cacheOrder.removeAll(key);
    m_inFlight.remove(key);
    m_store->remove(key);
}

bool FileSizeCalculator::isMeasuring(const QString &folderPath) const
{
    return m_inFlight.contains(FolderSizeStore::folderKey(folderPath));
}
