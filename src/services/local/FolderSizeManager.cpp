/*
 * Keeps the folder sizes that a list shows and runs the measurements that fill them. A request
 * starts a detached coroutine, which looks in this object's memory, then in the shared
 * calculator's caches, and only then has the folder measured. A coroutine can outlive the manager,
 * so each holds a QPointer and tests it after a wait before touching members. The hash of sizes
 * and the age list hold the same paths and must change together. Signals are emitted when the
 * stored state really changes, while the callbacks tell the table what to redraw.
 */
#include "services/local/FolderSizeManager.h"

#include "platform/DetachedTask.h"
#include "platform/NativePath.h"
#include "platform/NotificationHub.h"
#include "platform/PathText.h"
#include "services/local/DirectoryListing.h"
#include "services/local/FileSizeCalculator.h"
#include "services/local/FolderSizeStore.h"

#include <QCoroFuture>
#include <QFile>
#include <QPointer>
#include <QtConcurrent/QtConcurrentRun>

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>

namespace {

// The folder's own modification date, read before its subfolders are measured.
std::optional<qint64> modificationDate(const QString &path)
{
    struct statx st {};
    // The mask is checked too, because statx can succeed on a file system that supplies no
    // modification date. A link gives its own date, not its target's.
    if (::statx(AT_FDCWD, NativePath::encode(path).constData(), AT_SYMLINK_NOFOLLOW, STATX_MTIME, &st) != 0
        || !(st.stx_mask & STATX_MTIME))
        return std::nullopt;
    // Milliseconds since the epoch: 1700000000 s and 250000000 ns become 1700000000250.
    return qint64(st.stx_mtime.tv_sec) * 1000 + st.stx_mtime.tv_nsec / 1000000;
}

// The file system a path lies on; a mount point is never triggered.
std::optional<dev_t> deviceOf(const QString &path, int flags)
{
    struct statx st {};
    if (::statx(AT_FDCWD, NativePath::encode(path).constData(), flags | AT_NO_AUTOMOUNT, STATX_TYPE, &st) != 0)
        return std::nullopt;
    return makedev(st.stx_dev_major, st.stx_dev_minor);
}

struct FolderContents
{
    bool ok = false;
    std::optional<qint64> modified;
    QList<FileItem> subfolders; // links are never followed into, other file systems never entered
    qint64 fileBytes = 0;       // the folder's own files, hidden ones left out
};

// Runs on a worker thread, so it touches no member of the manager. The date is read before the
// listing: a change made during the listing then leaves an older date behind, and a size stored
// with it no longer matches the folder.
FolderContents readContents(const QString &path)
{
    FolderContents contents;
    contents.modified = modificationDate(path);
    const DirectoryListing::Result listing = DirectoryListing::read(path, false);
    if (!listing.ok())
        return contents;
    contents.ok = true;
    // A file system mounted on a subfolder is not part of this folder, as in
    // every measurement of the calculator.
    const std::optional<dev_t> device = deviceOf(path, 0);
    for (const FileItem &entry : listing.items) {
        // A subfolder whose device can't be read counts as being on the same file system, and so
        // does every subfolder when the folder's own device is unknown. Only a device known to
        // differ leaves one out.
        if (!entry.isDirectory)
            contents.fileBytes += entry.size;
        else if (!device || deviceOf(entry.id, AT_SYMLINK_NOFOLLOW).value_or(*device) == *device)
            contents.subfolders.append(entry);
    }
    return contents;
}

} // namespace

FolderSizeManager::FolderSizeManager(QObject *parent)
    : QObject(parent)
{
    // Sizes follow their folders through renames and out of existence.
    connect(&NotificationHub::instance(), &NotificationHub::pathMoved, this, &FolderSizeManager::renamePaths);
    connect(&NotificationHub::instance(), &NotificationHub::pathsRemoved, this, &FolderSizeManager::removePaths);
}

FolderSizeManager::~FolderSizeManager() = default;

// An unchanged size returns early and emits nothing, so views are not woken for it. A new path
// joins the end of the age list; with maxSizeEntries at 2000, the 2001st path pushes out the
// first.
void FolderSizeManager::setSize(qint64 size, const QString &path)
{
    const auto found = m_sizes.constFind(path);
    if (found != m_sizes.constEnd() && *found == size)
        return;
    if (found == m_sizes.constEnd())
        m_sizeOrder.append(path);
    m_sizes.insert(path, size);
    while (m_sizes.size() > maxSizeEntries && !m_sizeOrder.isEmpty())
        m_sizes.remove(m_sizeOrder.takeFirst());
    Q_EMIT sizesChanged();
}

void FolderSizeManager::removeSize(const QString &path)
{
    const bool removed = m_sizes.remove(path);
    m_sizeOrder.removeAll(path);
    if (removed)
        Q_EMIT sizesChanged();
}

void FolderSizeManager::renamePaths(const QString &oldPath, const QString &newPath)
{
    // Walk the age order, not the hash, so renamed entries keep their relative age.
    QList<std::pair<QString, QString>> moved;
    for (const QString &key : std::as_const(m_sizeOrder)) {
        if (const std::optional<QString> target = PathText::movedPath(key, oldPath, newPath))
            moved.append({key, *target});
    }
    // The moves are collected first because removeSize and setSize change the list walked above. A
    // moved path joins the end of the age list, unless its target was already known and keeps that
    // place.
    for (const auto &[key, target] : std::as_const(moved)) {
        const auto found = m_sizes.constFind(key);
        if (found == m_sizes.constEnd())
            continue;
        const qint64 size = *found;
        removeSize(key);
        setSize(size, target);
    }
}

void FolderSizeManager::removePaths(const QStringList &paths)
{
    const QSet<QString> removed(paths.cbegin(), paths.cend());
    const qsizetype before = m_sizes.size();
    // Both containers are cleaned in the same pass, since the age list names every stored path.
    // The count taken before tells whether anything went, so one signal serves the whole batch.
    m_sizeOrder.removeIf([this, &removed](const QString &key) {
        if (!PathText::isAtOrBelowAny(key, removed))
            return false;
        m_sizes.remove(key);
        return true;
    });
    if (m_sizes.size() != before)
        Q_EMIT sizesChanged();
}

// Takes the modification date from the listing rather than from the disk, so a view can call this
// for each row without waiting for the folder's file system.
std::optional<qint64> FolderSizeManager::persistedSize(const FileItem &item)
{
    const std::optional<CachedFolderSize> stored = FolderSizeStore::shared().lookup(item.id);
    if (!stored || !stored->isValidFor(item.modificationDate))
        return std::nullopt;
    return stored->size;
}

std::optional<qint64> FolderSizeManager::size(const FileItem &item)
{
    if (const auto found = m_sizes.constFind(item.id); found != m_sizes.constEnd())
        return *found;
    const std::optional<qint64> persisted = persistedSize(item);
    // Remembering emits sizesChanged the first time a persisted size is found. Code that must not
    // cause that, such as a sort, calls cachedSize instead.
    if (persisted)
        setSize(*persisted, item.id);
    return persisted;
}

std::optional<qint64> FolderSizeManager::cachedSize(const FileItem &item) const
{
    if (const auto found = m_sizes.constFind(item.id); found != m_sizes.constEnd())
        return *found;
    return persistedSize(item);
}

void FolderSizeManager::calculateSize(const FileItem &item)
{
    // Only folders are measured: a link to one is a few bytes of its own, never its target's tree.
    if (!item.isDirectory || m_calculating.contains(item.id) || m_sizes.contains(item.id))
        return;
    startDetached(measure(item.id), QStringLiteral("Measure the size of ") + item.id);
}

// Drops the figure, as the detached start needs only a task that ends or throws; runCalculation
// has already stored the size.
QCoro::Task<> FolderSizeManager::measure(QString path)
{
    QCoro::Task<qint64> measuring = runCalculation(std::move(path));
    co_await std::move(measuring);
}

QCoro::Task<qint64> FolderSizeManager::runCalculation(QString path)
{
    if (const auto found = m_sizes.constFind(path); found != m_sizes.constEnd())
        co_return *found;
    FileSizeCalculator &calculator = FileSizeCalculator::shared();
    const QPointer<FolderSizeManager> self(this);
    QCoro::Task<std::optional<qint64>> looking = calculator.cachedSize(path);
    const std::optional<qint64> known = co_await std::move(looking);
    // The manager may have gone while this was suspended. The caller still gets a figure, but no
    // member may be touched.
    if (!self)
        co_return known.value_or(0);
    if (known) {
        setSize(*known, path);
        notifyChange(path);
        co_return *known;
    }
    // Marked only now, after the caches had no answer, so a folder with a known size never shows
    // as being measured.
    setCalculating(path, true);
    notifyChange(path);
    qint64 result = 0;
    try {
        QCoro::Task<qint64> measuring = calculator.size(path);
        result = co_await std::move(measuring);
    } catch (...) {
        // The folder goes back to unknown, so it can be measured again.
        if (self) {
            setCalculating(path, false);
            notifyChange(path);
        }
        throw;
    }
    if (!self)
        co_return result;
    // The size is stored before the mark is cleared. In the reverse order, a view reacting to
    // calculatingChanged would find the folder neither measured nor being measured.
    setSize(result, path);
    setCalculating(path, false);
    notifyChange(path);
    co_return result;
}

void FolderSizeManager::calculateSubfolderSizes(const FileItem &item)
{
    if (!item.isDirectory || m_subfolderProgress.contains(item.id))
        return;
    startDetached(measureSubfolders(item), QStringLiteral("Measure the subfolders of ") + item.id);
}

QCoro::Task<> FolderSizeManager::measureSubfolders(FileItem item)
{
    const QPointer<FolderSizeManager> self(this);
    // Listing a large or slow folder must not hold up the window.
    QFuture<FolderContents> reading = QtConcurrent::run(readContents, item.id);
    const FolderContents contents = co_await reading;
    // The progress entry is checked again because it is set only below: two requests made while
    // the folder was still being read both pass the check in calculateSubfolderSizes, and the
    // later one stops here.
    if (!self || !contents.ok || m_subfolderProgress.contains(item.id))
        co_return;
    // Without subfolders there is no progress to show, so the folder is measured as a whole.
    if (contents.subfolders.isEmpty()) {
        calculateSize(item);
        co_return;
    }
    const int total = int(contents.subfolders.size());
    setSubfolderProgress(item.id, Progress{0, total});
    notifyChange(item.id);
    qint64 bytes = 0;
    FolderContents files;
    try {
        // One subfolder at a time, so done rises in steps: three subfolders go from 0/3 through
        // 1/3 and 2/3 to 3/3. A subfolder whose size is already known is answered from memory and
        // still counts as a step.
        for (const FileItem &subfolder : contents.subfolders) {
            QCoro::Task<qint64> measuring = runCalculation(subfolder.id);
            bytes += co_await std::move(measuring);
            if (!self)
                co_return;
            // Looked up afresh after each wait, as an iterator kept across it could be left
            // dangling by another folder's progress entry.
            if (const auto progress = m_subfolderProgress.constFind(item.id); progress != m_subfolderProgress.constEnd()) {
                setSubfolderProgress(item.id, Progress{progress->done + 1, progress->total});
                notifyChange(item.id);
            }
        }
        // The files are read now, after the subfolders, so that files added meanwhile count.
        QFuture<FolderContents> rereading = QtConcurrent::run(readContents, item.id);
        files = co_await rereading;
    } catch (...) {
        // No total without every part of it: the folder goes back to unknown.
        if (self) {
            setSubfolderProgress(item.id, std::nullopt);
            notifyChange(item.id);
        }
        throw;
    }
    if (!self)
        co_return;
    // Subfolders of 300 and 200 bytes and own files of 50 give 550.
    bytes += files.ok ? files.fileBytes : 0;
    setSize(bytes, item.id);
    // Hidden entries are left out here as in every measurement of the
    // calculator, so this total is a full measurement: the calculator's
    // memory and the persisted cache both take it, and every view agrees.
    FileSizeCalculator::shared().remember(bytes, item.id);
    // Stored with the date from the first read, before any subfolder was measured. If the folder
    // changed meanwhile, the date no longer matches and the stored size is not reused.
    FolderSizeStore::shared().store(bytes, contents.modified, item.id);
    setSubfolderProgress(item.id, std::nullopt);
    notifyChange(item.id);
}

// The mark is set here, before the coroutine starts, so a second call returns at the check above
// instead of starting another measurement. measureAgain clears the mark on success and on failure.
void FolderSizeManager::recalculate(const FileItem &item)
{
    if (!item.isDirectory || m_calculating.contains(item.id))
        return;
    removeSize(item.id);
    setCalculating(item.id, true);
    notifyChange(item.id);
    startDetached(measureAgain(item), QStringLiteral("Measure the size of ") + item.id + QStringLiteral(" again"));
}

QCoro::Task<> FolderSizeManager::measureAgain(FileItem item)
{
    FileSizeCalculator &calculator = FileSizeCalculator::shared();
    // Must come before size(), which would otherwise answer with the figure that is to be
    // replaced.
    calculator.invalidate(item.id);
    const QPointer<FolderSizeManager> self(this);
    qint64 result = 0;
    try {
        QCoro::Task<qint64> measuring = calculator.size(item.id);
        result = co_await std::move(measuring);
    } catch (...) {
        if (self) {
            setCalculating(item.id, false);
            notifyChange(item.id);
        }
        throw;
    }
    if (!self)
        co_return;
    setSize(result, item.id);
    setCalculating(item.id, false);
    notifyChange(item.id);
}

// Drops sizes from this manager's memory only. The persisted ones stay, so size() can pick them up
// again while the folder's date still matches. Folders being measured are skipped and keep their
// state.
void FolderSizeManager::invalidate(const QList<FileItem> &items)
{
    QList<QString> dropped;
    for (const FileItem &item : items) {
        if (item.isDirectory && !m_calculating.contains(item.id) && !m_subfolderProgress.contains(item.id))
            dropped.append(item.id);
    }
    if (dropped.isEmpty())
        return;
    bool removed = false;
    // The removal stands first in the expression: after the || it would be skipped once one path
    // had been removed.
    for (const QString &path : std::as_const(dropped))
        removed = m_sizes.remove(path) || removed;
    const QSet<QString> droppedSet(dropped.cbegin(), dropped.cend());
    m_sizeOrder.removeIf([&droppedSet](const QString &path) { return droppedSet.contains(path); });
    if (removed)
        Q_EMIT sizesChanged();
    // Called even when no size was dropped, provided the list held a folder that is not being
    // measured. sizesChanged is stricter and needs a real removal.
    if (onReloadAll)
        onReloadAll();
}

void FolderSizeManager::forgetAll()
{
    if (m_sizes.isEmpty())
        return;
    m_sizes.clear();
    m_sizeOrder.clear();
    Q_EMIT sizesChanged();
    if (onReloadAll)
        onReloadAll();
}

void FolderSizeManager::setCalculating(const QString &path, bool calculating)
{
    const bool changed = calculating ? !m_calculating.contains(path) : m_calculating.contains(path);
    if (!changed)
        return;
    if (calculating)
        m_calculating.insert(path);
    else
        m_calculating.remove(path);
    Q_EMIT calculatingChanged();
}

// No value removes the entry, which ends the progress display; a value inserts or replaces it. An
// equal value emits nothing.
void FolderSizeManager::setSubfolderProgress(const QString &path, std::optional<Progress> progress)
{
    const auto found = m_subfolderProgress.constFind(path);
    if (!progress) {
        if (found == m_subfolderProgress.constEnd())
            return;
        m_subfolderProgress.remove(path);
    } else {
        if (found != m_subfolderProgress.constEnd() && *found == *progress)
            return;
        m_subfolderProgress.insert(path, *progress);
    }
    Q_EMIT subfolderProgressChanged();
}

// The callback is optional, and calling an empty std::function would throw.
void FolderSizeManager::notifyChange(const QString &path)
{
    if (onChange)
        onChange(path);
}
