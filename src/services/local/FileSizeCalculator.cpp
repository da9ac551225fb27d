#include "services/local/FileSizeCalculator.h"

#include "platform/NativePath.h"
#include "platform/NotificationHub.h"
#include "platform/PathText.h"

#include "platform/WorkerThreads.h"
#include "services/local/DirectoryWalker.h"
#include "services/local/FileCopier.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QPointer>
#include <QThreadPool>
#include <QtConcurrent>

#include <qcoro/qcorofuture.h>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <mutex>
#include <string>
#include <unordered_set>
#include <vector>

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>

namespace {

// Measurements run on threads of their own, and the folders of one tree are
// shared out to helpers from a second pool: a huge walk never holds up the
// listings and other work of the global pool, and never takes more threads
// than the machine is meant to give local work. Both live for the process;
// a quit stops the walks instead of waiting for them.
QThreadPool &measurementThreads()
{
    static QThreadPool &pool = newWorkerPool(workerThreadCount());
    return pool;
}

QThreadPool &walkHelpers()
{
    static QThreadPool &pool = newWorkerPool(workerThreadCount() - 1);
    return pool;
}

// One measurement of a tree: a stack of folders still to read, which the
// measuring thread and its helpers take from. Each waiting folder keeps its
// parent's descriptor open, so it is opened relative to the folder it was
// found in and a folder swapped for a link meanwhile is never entered; the
// last sibling to be opened closes the parent. Taking the newest folder
// first keeps the walk deep rather than broad, so few descriptors stay open.
class SizeWalk : public std::enable_shared_from_this<SizeWalk>
{
public:
    SizeWalk(std::stop_token stop, dev_t device)
        : m_stop(std::move(stop))
        , m_device(device)
        , m_helpersWanted(workerThreadCount() - 1)
    {
    }

    // Reads the root, then walks until every folder is read or a stop is asked for.
    // Helpers may still be opening the root's subfolders when a stop lets
    // this return, so the root's descriptor is shared like any other.
    qint64 run(const std::shared_ptr<const DirectoryReader::FileDescriptor> &root)
    {
        std::vector<std::string> subfolders;
        m_total += readFolder(root->get(), subfolders);
        hand(root->get(), root, subfolders);
        work();
        return m_stop.stop_requested() ? 0 : m_total.load();
    }

private:
    struct Pending
    {
        int parent; // stays open while parentOwner lives
        std::shared_ptr<const DirectoryReader::FileDescriptor> parentOwner;
        std::string name;
    };

    void work()
    {
        std::unique_lock lock(m_mutex);
        for (;;) {
            m_wake.wait(lock, m_stop, [this] { return !m_pending.empty() || m_busy == 0; });
            if (m_stop.stop_requested() || m_pending.empty()) {
                m_wake.notify_all();
                return;
            }
            Pending next = std::move(m_pending.back());
            m_pending.pop_back();
            ++m_busy;
            lock.unlock();
            visit(std::move(next));
            lock.lock();
            if (--m_busy == 0 && m_pending.empty())
                m_wake.notify_all();
        }
    }

    void visit(Pending folder)
    {
        const int opened = DirectoryReader::openFolderAt(folder.parent, folder.name.c_str());
        folder.parentOwner.reset();
        if (opened < 0)
            return; // gone meanwhile or unreadable: it adds nothing
        const auto owner = std::make_shared<const DirectoryReader::FileDescriptor>(opened);
        std::vector<std::string> subfolders;
        m_total += readFolder(opened, subfolders);
        hand(opened, owner, subfolders);
    }

    // The sizes of a folder's own entries; its subfolders on this file system go into subfolders.
    qint64 readFolder(int folder, std::vector<std::string> &subfolders)
    {
        qint64 bytes = 0;
        DirectoryReader::forEachEntry(folder, [&](const char *name, unsigned char type) {
            if (name[0] == '.' || m_stop.stop_requested())
                return;
            struct statx info;
            const unsigned mask = STATX_TYPE | STATX_SIZE | STATX_NLINK | STATX_INO;
            // Of a folder only its file system matters, which what is cached
            // tells: a network share mounted on it that no longer answers is
            // never asked.
            const int sync = type == DT_DIR ? AT_STATX_DONT_SYNC : AT_STATX_SYNC_AS_STAT;
            if (statx(folder, name, AT_SYMLINK_NOFOLLOW | AT_NO_AUTOMOUNT | sync, mask, &info) != 0)
                return; // gone meanwhile, or cannot be examined: left out
            // Another file system mounted here (a disk, /proc, a network
            // share, a single bind-mounted file) is not part of this one.
            if (makedev(info.stx_dev_major, info.stx_dev_minor) != m_device)
                return;
            if (S_ISDIR(info.stx_mode)) {
                subfolders.emplace_back(name);
                return;
            }
            if (info.stx_nlink > 1 && !firstSight(info.stx_ino))
                return;
            if (info.stx_mask & STATX_SIZE)
                bytes += qint64(info.stx_size);
        });
        return bytes;
    }

    // An inode with several names counts once, whichever of its names is met first.
    // Every counted entry is on the root's file system, so the inode number alone tells them apart.
    bool firstSight(quint64 inode)
    {
        const std::lock_guard lock(m_linkedMutex);
        return m_linked.insert(inode).second;
    }

    void hand(int folder, const std::shared_ptr<const DirectoryReader::FileDescriptor> &owner,
              std::vector<std::string> &subfolders)
    {
        if (subfolders.empty())
            return;
        int helpers = 0;
        {
            const std::lock_guard lock(m_mutex);
            for (std::string &name : subfolders)
                m_pending.push_back(Pending{folder, owner, std::move(name)});
            helpers = std::min<int>(m_helpersWanted - m_helpersStarted, int(m_pending.size()) - 1);
            m_helpersStarted += std::max(0, helpers);
        }
        // One new folder needs one reader, not every idle one.
        if (subfolders.size() == 1)
            m_wake.notify_one();
        else
            m_wake.notify_all();
        for (int i = 0; i < helpers; ++i)
            walkHelpers().start([walk = shared_from_this()] { walk->work(); });
    }

    const std::stop_token m_stop;
    const dev_t m_device;
    const int m_helpersWanted;
    std::atomic<qint64> m_total = 0;

    std::mutex m_mutex;
    std::condition_variable_any m_wake;
    std::vector<Pending> m_pending;
    int m_busy = 0;
    int m_helpersStarted = 0;

    std::mutex m_linkedMutex;
    std::unordered_set<quint64> m_linked;
};

}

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
        QObject::connect(&NotificationHub::instance(), &NotificationHub::pathsRemoved, shared,
                         &FileSizeCalculator::forgetFolders);
        // Quitting never waits for a walk of a huge tree.
        if (QCoreApplication *app = QCoreApplication::instance())
            QObject::connect(app, &QCoreApplication::aboutToQuit, shared, &FileSizeCalculator::stopMeasurements);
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

FileSizeCalculator::~FileSizeCalculator()
{
    stopMeasurements();
}

void FileSizeCalculator::stopMeasurements()
{
    m_stop.request_stop();
}

qint64 FileSizeCalculator::directorySize(const QString &folderPath, std::stop_token stop)
{
    const auto root = std::make_shared<const DirectoryReader::FileDescriptor>(
        open(NativePath::encode(folderPath).constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    struct stat info;
    if (!root->isValid() || fstat(root->get(), &info) != 0)
        return 0;
    const auto walk = std::make_shared<SizeWalk>(std::move(stop), info.st_dev);
    return walk->run(root);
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
        if (joined.failure)
            std::rethrow_exception(joined.failure);
        co_return joined.size;
    }

    const quint64 serial = ++m_nextSerial;
    QFuture<Measured> measurement = QtConcurrent::run(&measurementThreads(), [measure = m_measure, key, stop = m_stop.get_token()] {
        Measured measured;
        // Carried back as it was thrown: the pool would wrap it into an exception without its text.
        try {
            measured.modifiedAt = FileCopier::modificationTime(key); // the date before the contents are read
            measured.size = measure(key, stop);
        } catch (...) {
            measured.failure = std::current_exception();
        }
        return measured;
    });
    m_inFlight.insert(key, Measurement{measurement, serial});
    const Measured result = co_await measurement;
    if (!self) {
        if (result.failure)
            std::rethrow_exception(result.failure);
        co_return result.size;
    }
    // invalidate() may have dropped this measurement and a newer one may be running.
    if (const auto it = m_inFlight.constFind(key); it != m_inFlight.constEnd() && it->serial == serial)
        m_inFlight.erase(it);
    // A failed measurement leaves nothing behind: the next request measures afresh.
    if (result.failure)
        std::rethrow_exception(result.failure);
    // A stopped walk's figure is partial: it is neither kept nor stored.
    if (m_stop.stop_requested())
        co_return result.size;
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

void FileSizeCalculator::forgetFolders(const QStringList &folderPaths)
{
    QSet<QString> folders;
    for (const QString &path : folderPaths)
        folders.insert(FolderSizeStore::folderKey(path));
    m_cacheOrder.removeIf([this, &folders](const QString &key) {
        if (!PathText::isAtOrBelowAny(key, folders))
            return false;
        m_cache.remove(key);
        return true;
    });
    m_store->removeFoldersAndBelow(folderPaths);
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
