#include "services/pane/PathCompleter.h"

#include "platform/Collation.h"
#include "platform/DirectoryReader.h"
#include "platform/NativePath.h"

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

// One listing in flight, shared by every request for the same folder and scope.
class PathCompleterLoad
{
public:
    explicit PathCompleterLoad(quint64 generation) : generation(generation) {}
    quint64 generation;
    bool done = false;
    QStringList result;
    std::vector<std::coroutine_handle<>> waiters;

    void finish(QStringList names)
    {
        result = std::move(names);
        done = true;
        const auto resumed = std::exchange(waiters, {});
        for (std::coroutine_handle<> waiter : resumed)
            waiter.resume();
    }

    // Suspends a joining request until the load has finished.
    struct Awaiter
    {
        PathCompleterLoad *load;
        bool await_ready() const noexcept { return load->done; }
        void await_suspend(std::coroutine_handle<> handle) { load->waiters.push_back(handle); }
        void await_resume() const noexcept {}
    };
};

PathCompleter::PathCompleter(QObject *parent)
    : QObject(parent)
{
}

PathCompleter::~PathCompleter() = default;

QCoro::Task<std::optional<QString>> PathCompleter::completion(QString text, QString scope, ListChildren listChildren)
{
    if (!text.startsWith(QLatin1Char('/')))
        co_return std::nullopt;
    const qsizetype slash = text.lastIndexOf(QLatin1Char('/'));
    const QString partial = text.mid(slash + 1);
    if (partial.isEmpty())
        co_return std::nullopt;
    const QString parent = slash == 0 ? QStringLiteral("/") : text.left(slash);

    const QStringList names = co_await loadChildren(parent, scope, listChildren);
    const QString lowerPartial = partial.toLower();
    std::optional<QString> chosen;
    for (const QString &name : names) {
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

QCoro::Task<QStringList> PathCompleter::loadChildren(QString folderPath, QString scope, ListChildren listChildren)
{
    const QString key = scope + QChar(u'\0') + folderPath;
    const auto cached = m_cache.constFind(key);
    if (cached != m_cache.cend())
        co_return *cached;

    const auto running = m_loads.constFind(key);
    if (running != m_loads.cend()) {
        const std::shared_ptr<PathCompleterLoad> load = *running;
        co_await PathCompleterLoad::Awaiter{load.get()};
        // A copy: co_return of an lvalue moves from it, which would leave the next joiner an empty list.
        co_return QStringList(load->result);
    }

    auto load = std::make_shared<PathCompleterLoad>(m_generation);
    m_loads.insert(key, load);
    QPointer<PathCompleter> self(this);
    QCoro::Task<std::optional<QStringList>> listing = listChildren(folderPath);
    const std::optional<QStringList> names = co_await listing;
    const QStringList result = names.value_or(QStringList());
    // A listing begun before a reset is handed to its callers but not kept.
    if (self && self->m_generation == load->generation) {
        self->m_cache.insert(key, result);
        self->m_loads.remove(key);
    }
    load->finish(result);
    co_return result;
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
    return [](QString folderPath) -> QCoro::Task<std::optional<QStringList>> {
        const auto job = [folderPath] { return localSubfolderNames(folderPath); };
        QFuture<std::optional<QStringList>> future = QtConcurrent::run(job);
        co_return co_await future;
    };
}
