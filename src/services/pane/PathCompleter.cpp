#include "services/pane/PathCompleter.h"

#include "platform/Collation.h"
#include "platform/DetachedTask.h"
#include "platform/DirectoryReader.h"
#include "platform/NativePath.h"
#include "services/remote/RemoteCancellation.h"
#include "services/remote/RemoteError.h"

#include <QCoreApplication>
#include <QCoroFuture>
#include <QFile>
#include <QPointer>
#include <QtConcurrent>

#include <coroutine>
#include <utility>
#include <vector>

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>

// One listing in flight, shared by every request for the same folder and
// scope; it goes on while any of them waits for it.
class PathCompleterLoad
{
public:
    explicit PathCompleterLoad(quint64 generation) : generation(generation) {}
    quint64 generation;
    bool done = false;
    PathCompleter::Subfolders result;
    // The listing's own stop, cancelled once nobody waits for it any more.
    const std::shared_ptr<RemoteCancellation> stop = std::make_shared<RemoteCancellation>();

    // One request waiting for the listing.
    struct Waiter
    {
        std::coroutine_handle<> handle;
        bool left = false;
    };

    // The request waits for the listing until it ends, or until its own
    // stop (if it has one) is cancelled; then it leaves at once, and the
    // listing is stopped when nobody else waits for it.
    static void join(const std::shared_ptr<PathCompleterLoad> &load, const std::shared_ptr<Waiter> &waiter,
                     const std::shared_ptr<RemoteCancellation> &requestStop)
    {
        ++load->m_waiting;
        if (!requestStop)
            return;
        const std::weak_ptr<PathCompleterLoad> weakLoad = load;
        const std::weak_ptr<Waiter> weakWaiter = waiter;
        QObject::connect(requestStop.get(), &RemoteCancellation::cancelled, load->stop.get(), [weakLoad, weakWaiter] {
            const std::shared_ptr<PathCompleterLoad> left = weakLoad.lock();
            const std::shared_ptr<Waiter> leaving = weakWaiter.lock();
            if (!left || !leaving || left->done || std::exchange(leaving->left, true))
                return;
            std::erase(left->m_waiters, leaving);
            if (--left->m_waiting == 0)
                left->stop->cancel();
            // From the event loop: the request goes on outside whoever cancelled it.
            if (leaving->handle)
                QMetaObject::invokeMethod(
                    QCoreApplication::instance(), [leaving] { leaving->handle.resume(); }, Qt::QueuedConnection);
        });
    }

    void finish(PathCompleter::Subfolders found)
    {
        result = std::move(found);
        done = true;
        const auto resumed = std::exchange(m_waiters, {});
        for (const std::shared_ptr<Waiter> &waiter : resumed)
            waiter->handle.resume();
    }

    // Suspends a joining request until the load has finished or the request left.
    struct Awaiter
    {
        PathCompleterLoad *load;
        std::shared_ptr<Waiter> waiter;
        bool await_ready() const noexcept { return load->done || waiter->left; }
        void await_suspend(std::coroutine_handle<> handle)
        {
            waiter->handle = handle;
            load->m_waiters.push_back(waiter);
        }
        void await_resume() const noexcept {}
    };

private:
    std::vector<std::shared_ptr<Waiter>> m_waiters;
    int m_waiting = 0;
};

namespace {

void throwIfStopped(const std::shared_ptr<RemoteCancellation> &stop)
{
    if (stop && stop->isCancelled())
        throw RemoteError::cancelled();
}

}

PathCompleter::PathCompleter(QObject *parent)
    : QObject(parent)
{
}

PathCompleter::~PathCompleter() = default;

QCoro::Task<std::optional<QString>> PathCompleter::completion(QString text, QString scope, ListChildren listChildren,
                                                              std::shared_ptr<RemoteCancellation> stop)
{
    if (!text.startsWith(QLatin1Char('/')))
        co_return std::nullopt;
    const qsizetype slash = text.lastIndexOf(QLatin1Char('/'));
    const QString partial = text.mid(slash + 1);
    if (partial.isEmpty())
        co_return std::nullopt;
    const QString parent = slash == 0 ? QStringLiteral("/") : text.left(slash);

    const Subfolders found = co_await loadChildren(parent, scope, listChildren, stop);
    const QString lowerPartial = partial.toLower();
    std::optional<QString> chosen;
    for (const QString &name : found.names) {
        // The typed component already names a folder: nothing to complete.
        if (name.compare(partial, Qt::CaseInsensitive) == 0)
            co_return std::nullopt;
        if (!name.toLower().startsWith(lowerPartial))
            continue;
        if (!chosen || Collation::localizedStandardCompare(name, *chosen) < 0)
            chosen = name;
    }
    if (!chosen)
        co_return std::nullopt;
    co_return parent == QLatin1String("/") ? QLatin1Char('/') + *chosen : parent + QLatin1Char('/') + *chosen;
}

QCoro::Task<PathCompleter::Subfolders> PathCompleter::loadChildren(QString folderPath, QString scope,
                                                                   ListChildren listChildren,
                                                                   std::shared_ptr<RemoteCancellation> stop)
{
    throwIfStopped(stop);
    const QString key = scope + QChar(u'\0') + folderPath;
    const auto cached = m_cache.constFind(key);
    if (cached != m_cache.cend())
        co_return *cached;

    // A listing everybody stopped waiting for is ending: a new request lists anew.
    std::shared_ptr<PathCompleterLoad> load = m_loads.value(key);
    if (!load || load->stop->isCancelled()) {
        load = std::make_shared<PathCompleterLoad>(m_generation);
        m_loads.insert(key, load);
        startDetached(runLoad(QPointer<PathCompleter>(this), key, std::move(folderPath), std::move(listChildren), load),
                      QStringLiteral("Listing a folder to complete a path failed"));
    }
    if (!load->done) {
        const auto waiter = std::make_shared<PathCompleterLoad::Waiter>();
        PathCompleterLoad::join(load, waiter, stop);
        // A local: GCC 12 destroys an aggregate temporary inside co_await twice.
        PathCompleterLoad::Awaiter finished{load.get(), waiter};
        co_await finished;
    }
    throwIfStopped(stop);
    // A copy: co_return of an lvalue moves from it, which would leave the next joiner an empty list.
    co_return Subfolders(load->result);
}

QCoro::Task<> PathCompleter::runLoad(QPointer<PathCompleter> self, QString key, QString folderPath,
                                     ListChildren listChildren, std::shared_ptr<PathCompleterLoad> load)
{
    Subfolders found;
    bool answered = true;
    try {
        QCoro::Task<Subfolders> listing = listChildren(std::move(folderPath), load->stop);
        found = co_await std::move(listing);
    } catch (...) {
        // A listing that failed outright (a lost connection) read nothing of
        // the folder: no offers now, and the folder is listed anew once asked
        // again, when the connection may be back.
        found = Subfolders{};
        answered = false;
    }
    // A listing begun before a reset is handed to its callers but not kept,
    // nor one that was stopped (it says nothing of the folder).
    if (self && self->m_loads.value(key) == load) {
        if (answered && self->m_generation == load->generation && !load->stop->isCancelled())
            self->m_cache.insert(key, found);
        self->m_loads.remove(key);
    }
    load->finish(std::move(found));
}

void PathCompleter::reset()
{
    ++m_generation;
    m_cache.clear();
    m_loads.clear();
}

std::optional<QStringList> PathCompleter::localSubfolderNames(const QString &folderPath)
{
    DIR *dir = ::opendir(NativePath::encode(folderPath).constData());
    if (!dir)
        return std::nullopt;
    QStringList names;
    const int fd = ::dirfd(dir);
    while (const dirent *entry = ::readdir(dir)) {
        const char *name = entry->d_name;
        if (DirectoryReader::isDotOrDotDot(name))
            continue;
        bool isFolder = entry->d_type == DT_DIR;
        if (entry->d_type == DT_LNK || entry->d_type == DT_UNKNOWN) {
            struct stat st {};
            isFolder = ::fstatat(fd, name, &st, 0) == 0 && S_ISDIR(st.st_mode);
        }
        if (isFolder)
            names.append(NativePath::decode(name));
    }
    ::closedir(dir);
    return names;
}

PathCompleter::ListChildren PathCompleter::localLister()
{
    return [](QString folderPath, std::shared_ptr<RemoteCancellation>) -> QCoro::Task<Subfolders> {
        QFuture<Subfolders> future = QtConcurrent::run(&TypedPathReadings::localSubfolders, folderPath);
        co_return co_await future;
    };
}
