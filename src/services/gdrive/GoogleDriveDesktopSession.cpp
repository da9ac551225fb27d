/*
 * Serves a Google Drive for desktop account folder as a remote backend by working on its local
 * files. Session paths such as "/Docs" are mapped below m_root, then blocking work runs in
 * runBlocking lambdas that capture copies and shared pointers instead of the session. Listings
 * combine file data with sync states and the shared CloudOnlyFolderCache, whose answers are
 * dropped after operations that may make them wrong. Long walks and copies poll shared atomic
 * flags, held per session, per shown folder or per navigation. disconnect sets those flags first
 * and then waits for the transfers.
 */
#include "services/gdrive/GoogleDriveDesktopSession.h"

#include "models/GoogleDriveConnection.h"
#include "platform/AppLogger.h"
#include "platform/DirectoryReader.h"
#include "platform/NativePath.h"
#include "platform/PathText.h"
#include "platform/RunningApps.h"
#include "platform/Trash.h"
#include "platform/BlockingWork.h"
#include "services/gdrive/CloudContentScan.h"
#include "services/gdrive/GoogleDriveDesktopFolder.h"
#include "services/gdrive/GoogleDriveError.h"
#include "services/gdrive/GoogleDriveWebLink.h"
#include "services/gdrive/MergingCopy.h"
#include "services/local/DirectoryMonitor.h"
#include "services/local/DirectoryWalker.h"
#include "services/local/FileCopier.h"
#include "services/local/FileOperationError.h"
#include "services/remote/RemoteCancellation.h"
#include "services/remote/RemoteCapability.h"
#include "services/remote/RemoteError.h"
#include "services/remote/RemoteItemOrder.h"

#include <QCoroTimer>
#include <QDir>
#include <QGuiApplication>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

using CloudItemProvider::DownloadingStatus;

// The pane left the folder, or the connection was closed: a quiet end.
RemoteError stoppedError()
{
    return RemoteError(QStringLiteral("Stopped looking at the Google Drive folder."), ErrorKind::cancelled);
}

FileOperationError systemError(int code)
{
    return FileOperationError(QString::fromLocal8Bit(std::strerror(code)), code);
}

QByteArray childOf(const QByteArray &folder, std::string_view relative)
{
    return folder + '/' + QByteArray(relative.data(), qsizetype(relative.size()));
}

qint64 allocatedBytes(const struct statx &info)
{
    // statx counts blocks in units of 512 bytes whatever the file system's own block size, so 8
    // blocks are 4096 bytes. A file system that doesn't report blocks gives 0.
    return (info.stx_mask & STATX_BLOCKS) ? qint64(info.stx_blocks) * 512 : 0;
}

// Builds one row of a listing from cheap facts to costly ones: the name, then statx, then the
// provider's values, and last a walk of the folder when neither its own state nor the cache
// settles it. The early returns keep hidden items, files and links out of that walk.
RemoteFileItem makeItem(int folder, const QByteArray &folderPath, const QByteArray &name, const QString &parentPath,
                        CloudOnlyFolderCache &cache, const std::atomic_bool &stopped)
{
    if (stopped.load())
        throw stoppedError();
    RemoteFileItem item;
    item.name = NativePath::decode(name);
    item.path = PathText::child(parentPath, item.name);
    item.id = item.path;
    item.isHidden = name.startsWith('.');
    const QByteArray fullPath = folderPath + '/' + name;
    struct statx info;
    // The name is looked up relative to the open folder, so the item comes from the folder that
    // was listed even if its path is renamed meanwhile. A failure, such as an item deleted since
    // the names were read, gives a bare row instead of failing the whole listing.
    if (::statx(folder, name.constData(), AT_SYMLINK_NOFOLLOW | AT_NO_AUTOMOUNT,
                STATX_TYPE | STATX_SIZE | STATX_MTIME | STATX_CTIME | STATX_BLOCKS | STATX_INO, &info)
        != 0) {
        item.onDiskSize = 0; // no values: a file without a state
        return item;
    }
    item.isSymlink = S_ISLNK(info.stx_mode);
    item.isDirectory = S_ISDIR(info.stx_mode);
    // A link to a folder opens as one, but stays a link to copies, sizes
    // and deletes, which never follow it.
    if (item.isSymlink) {
        struct stat target;
        // stat follows the link here, unlike the statx above. A dangling link makes it fail, so
        // linksToFolder is false.
        item.linksToFolder = ::stat(fullPath.constData(), &target) == 0 && S_ISDIR(target.st_mode);
    }
    item.size = (info.stx_mask & STATX_SIZE) && !item.opensAsFolder() ? qint64(info.stx_size) : 0;
    // The fields are used only where the mask says the file system filled them in. Milliseconds
    // are cut, not rounded: 12 seconds and 345678901 nanoseconds become 12345.
    if (info.stx_mask & STATX_MTIME)
        item.modifiedDate = qint64(info.stx_mtime.tv_sec) * 1000 + info.stx_mtime.tv_nsec / 1000000;
    // A rename keeps the inode and the modification time; a new item has
    // another inode. A writer can put the modification time back, never the
    // change time, which every write moves (and a rename of the item too).
    if ((info.stx_mask & STATX_INO) && (info.stx_mask & STATX_MTIME)) {
        // The version is text to compare for equality, not a decimal time. The nanoseconds are not
        // padded, so 5 seconds and 7 nanoseconds read "5.7". Without an inode or a modification
        // time it stays empty.
        item.version = QStringLiteral("inode ") + QString::number(info.stx_ino) + QStringLiteral(" modified ")
            + QString::number(info.stx_mtime.tv_sec) + u'.' + QString::number(info.stx_mtime.tv_nsec);
        if (info.stx_mask & STATX_CTIME)
            item.version += QStringLiteral(" changed ") + QString::number(info.stx_ctime.tv_sec) + u'.'
                + QString::number(info.stx_ctime.tv_nsec);
    }
    // Things that open as folders get no on-disk size here, as theirs has to be summed by a walk;
    // see onDiskSize.
    if (!item.opensAsFolder())
        item.onDiskSize = allocatedBytes(info);
    // Hidden items leave before the provider is asked, so they show no sync state and start no
    // walk.
    if (item.isHidden)
        return item;
    item.syncStatus = GoogleDriveDesktopSession::syncStatus(CloudItemProvider::values(fullPath), item.opensAsFolder());
    // Only a real folder without a state of its own goes on to the search for cloud-only files. A
    // link to a folder stops here, so its target is not walked.
    if (item.syncStatus || !item.isDirectory || item.isSymlink)
        return item;
    // The key is the full local path, the same form the operations pass to invalidate; a session
    // path here would never match theirs.
    const QString key = NativePath::decode(fullPath);
    std::optional<bool> holdsCloudOnly = cache.lookup(key);
    if (!holdsCloudOnly) {
        // The search stops at the first file whose content is absent, so a folder is walked to its
        // end just when it holds none.
        holdsCloudOnly = CloudContentScan::anyFileBelow(fullPath, stopped, [](const QByteArray &file, std::string_view) {
            return CloudItemProvider::isDataless(file);
        });
        // An empty answer means the walk was stopped. Throwing here keeps a half-finished search
        // out of the cache, where it would pass for an answer.
        if (!holdsCloudOnly)
            throw stoppedError();
        cache.store(key, *holdsCloudOnly, cache.now());
    }
    if (*holdsCloudOnly)
        item.syncStatus = RemoteSyncStatus::partlyInCloud;
    return item;
}

QList<RemoteFileItem> listItems(const QString &localFolder, const QString &parentPath, CloudOnlyFolderCache &cache,
                                const std::atomic_bool &stopped)
{
    const QByteArray folderPath = NativePath::encode(localFolder);
    const DirectoryReader::FileDescriptor folder(::open(folderPath.constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (!folder.isValid()) {
        // errno is saved before anything else can change it. A missing folder is reported with the
        // session path the user knows, other failures with the system's text.
        const int code = errno;
        if (code == ENOENT)
            throw GoogleDriveError::notFound(parentPath);
        throw systemError(code);
    }
    // The names are collected before the items are looked at, so a read error ends the listing
    // before a possibly long search of subfolders has begun.
    QList<QByteArray> names;
    if (const int code = DirectoryReader::forEachEntry(folder.get(), [&](const char *name, unsigned char) { names << QByteArray(name); }))
        throw systemError(code);
    QList<RemoteFileItem> items;
    items.reserve(names.size());
    for (const QByteArray &name : std::as_const(names))
        items << makeItem(folder.get(), folderPath, name, parentPath, cache, stopped);
    return items;
}

// Bytes of every file below path (the item itself not counted), and the bytes they take on disk.
RemoteFolderSize sizesBelow(const QByteArray &path, const std::atomic_bool &stopped)
{
    // Both sums start at 0, so onDisk holds a value from the start and may be added to directly
    // below.
    RemoteFolderSize sizes{0, 0};
    DirectoryWalker::walk(path.toStdString(), true, [&](const DirectoryWalker::Entry &entry) {
        // The exception leaves the walk and the function, so a stopped sum is never returned as if
        // it were complete.
        if (stopped.load())
            throw stoppedError();
        if (entry.isDirectory)
            return;
        sizes.size += entry.size;
        struct statx info;
        // The two sums can differ: a cloud-only file counts its full length in size but perhaps no
        // blocks on disk. If this look fails, the file still counts in size and adds nothing to
        // onDisk.
        if (::statx(AT_FDCWD, childOf(path, entry.relativePath).constData(), AT_SYMLINK_NOFOLLOW, STATX_BLOCKS, &info) == 0)
            *sizes.onDisk += allocatedBytes(info);
    });
    return sizes;
}

// Runs work, then drops the cache's answers for the touched paths, whether
// the work succeeded or not; work that finds its paths itself fills them in.
QCoro::Task<> forgettingAfter(QCoro::Task<> work, std::shared_ptr<CloudOnlyFolderCache> cache,
                              std::shared_ptr<const QStringList> touched)
{
    // The failure is kept until the cache has been cleaned, since work that failed may already
    // have changed part of the tree. The paths are read after the work because deleteFilesOutright
    // fills them in while it runs.
    std::exception_ptr failure;
    try {
        co_await std::move(work);
    } catch (...) {
        failure = std::current_exception();
    }
    for (const QString &path : std::as_const(*touched))
        cache->invalidate(path);
    if (failure)
        std::rethrow_exception(failure);
}

QCoro::Task<> forgettingAfter(QCoro::Task<> work, std::shared_ptr<CloudOnlyFolderCache> cache, QStringList touched)
{
    return forgettingAfter(std::move(work), std::move(cache), std::make_shared<const QStringList>(std::move(touched)));
}

bool isTransferring(const RemoteFileItem &item)
{
    return item.syncStatus == RemoteSyncStatus::downloading || item.syncStatus == RemoteSyncStatus::uploading;
}

}

// Name, uuid and email are copied because the connection can be deleted while the session lives;
// displayName falls back to the copy. The root is cleaned once here, which the text comparison in
// localPathBelow relies on.
GoogleDriveDesktopSession::GoogleDriveDesktopSession(GoogleDriveConnection *connection, const QString &localRootPath,
                                                     Options options)
    : RemoteBackend(initialPath(connection->uuid()))
    , m_connection(connection)
    , m_connectionUUID(connection->uuid())
    , m_name(connection->name())
    , m_accountEmail(connection->accountEmail())
    , m_root(QDir::cleanPath(localRootPath))
    , m_options(std::move(options))
    , m_cloudOnlyFolders(std::make_shared<CloudOnlyFolderCache>(m_options.cacheClock))
    , m_closed(std::make_shared<std::atomic_bool>(false))
{
    // Linux tells nobody when a process starts or ends: look now and then, and only when there is something to look for.
    if (m_options.isDesktopAppRunning || !RunningApps::processNames(QString::fromLatin1(driveApplicationId)).isEmpty()) {
        // Asked once at once, so the state needn't wait for the first 2-second tick.
        refreshRunningState();
        connect(&m_runningWatch, &QTimer::timeout, this, &GoogleDriveDesktopSession::refreshRunningState);
        m_runningWatch.start(std::chrono::seconds(2));
    }
}

GoogleDriveDesktopSession::~GoogleDriveDesktopSession()
{
    stopEveryWalk();
}

// Gives the stop flag for a walk made on behalf of a folder on screen. A shown folder has one
// shared flag, created on first use, which setShownFolder sets when the last pane leaves. Other
// folders get m_closed, so their walks end just with the session. The folder must be normalized,
// as the shown ones are.
GoogleDriveDesktopSession::StopFlag GoogleDriveDesktopSession::stopFlagFor(const QString &folder)
{
    if (!isShown(folder))
        return m_closed;
    StopFlag &left = m_leftFolders[folder];
    // Starts from the session's state, so a walk asked for after closing stops at its first check.
    if (!left)
        left = std::make_shared<std::atomic_bool>(m_closed->load());
    return left;
}

GoogleDriveDesktopSession::StopFlag
GoogleDriveDesktopSession::stopFlagForCaller(const std::shared_ptr<RemoteCancellation> &caller)
{
    if (!caller)
        return m_closed;
    // Covers a caller that cancelled before this point, whose signal has already gone out and
    // won't reach the connection made below.
    auto stopped = std::make_shared<std::atomic_bool>(m_closed->load() || caller->isCancelled());
    // The connection and the list hold weak references, so the flag dies with the walk that owns
    // it and a late cancellation finds nothing to set.
    const std::weak_ptr<std::atomic_bool> weak = stopped;
    connect(caller.get(), &RemoteCancellation::cancelled, this, [weak] {
        if (const StopFlag flag = weak.lock())
            flag->store(true);
    });
    // Flags of finished walks are swept out here, so the list doesn't grow with each navigation.
    m_callerWalks.removeIf([](const std::weak_ptr<std::atomic_bool> &walk) { return walk.expired(); });
    m_callerWalks.append(weak);
    return stopped;
}

// Sets every kind of flag because a walk polls just the one it was given. It only asks the walks
// to stop and doesn't wait for them.
void GoogleDriveDesktopSession::stopEveryWalk()
{
    m_closed->store(true);
    for (const StopFlag &left : std::as_const(m_leftFolders))
        left->store(true);
    for (const std::weak_ptr<std::atomic_bool> &walk : std::as_const(m_callerWalks)) {
        if (const StopFlag flag = walk.lock())
            flag->store(true);
    }
}

bool GoogleDriveDesktopSession::isShown(const QString &folder) const
{
    return std::find(m_shownFolders.cbegin(), m_shownFolders.cend(), folder) != m_shownFolders.cend();
}

// Records which folder a pane shows; an empty folder means the pane shows none. Panes are told
// apart by address alone, and the pointer is never followed.
void GoogleDriveDesktopSession::setShownFolder(const void *pane, const QString &folder)
{
    if (folder.isEmpty())
        m_shownFolders.remove(pane);
    else
        m_shownFolders.insert(pane, normalizePath(folder));
    // The walks of a folder no pane shows any more are of no use.
    for (auto it = m_leftFolders.begin(); it != m_leftFolders.end();) {
        if (isShown(it.key())) {
            ++it;
            continue;
        }
        // The flag is set before it is dropped from the table. Running walks keep their share of
        // it and stop, while a later return to the folder gets a new flag that isn't set.
        it.value()->store(true);
        it = m_leftFolders.erase(it);
    }
}

QString GoogleDriveDesktopSession::displayName() const
{
    return m_connection ? m_connection->name() : m_name;
}

int GoogleDriveDesktopSession::capabilities() const
{
    return RemoteCapability::googleDriveDesktopSession;
}

// Gives a folder one spelling, so shown folders and stop flags can be compared as text: "" becomes
// "/", "/Docs/" becomes "/Docs", and "/" stays. At most one trailing slash is removed.
QString GoogleDriveDesktopSession::normalizePath(const QString &path)
{
    if (path.isEmpty())
        return QStringLiteral("/");
    if (path.size() > 1 && path.endsWith(QLatin1Char('/')))
        return path.chopped(1);
    return path;
}

// Maps a session path to a local one and refuses results outside root. With root "/r", "/a/../b"
// gives "/r/b", while "/../x" cleans to "/x" and is reported as not found. This works on text
// alone, so links on disk are not seen; resolve checks those for changes.
QString GoogleDriveDesktopSession::localPathBelow(const QString &root, const QString &path)
{
    qsizetype start = 0;
    while (start < path.size() && path.at(start) == QLatin1Char('/'))
        ++start;
    const QString rest = path.mid(start);
    const QString joined = rest.isEmpty() ? root : QDir::cleanPath(root + QLatin1Char('/') + rest);
    // The trailing slash makes the test stop at a component's end: without it "/r2/x" would pass
    // as being below "/r".
    const QString prefix = root.endsWith(QLatin1Char('/')) ? root : root + QLatin1Char('/');
    if (joined == root || joined.startsWith(prefix))
        return joined;
    throw GoogleDriveError::notFound(path);
}

// The order of the tests decides which state wins when several hold: conflict, then failed,
// uploading, downloading and cloud-only. A file that has an upload error and is still uploading
// therefore shows as failed. An item the provider doesn't manage has no state.
std::optional<RemoteSyncStatus> GoogleDriveDesktopSession::syncStatus(const CloudItemProvider::Values &values,
                                                                      bool isDirectory)
{
    if (!values.isUbiquitous)
        return std::nullopt;
    if (values.hasUnresolvedConflicts)
        return RemoteSyncStatus::conflict;
    if (values.uploadingError || values.downloadingError)
        return RemoteSyncStatus::failed;
    if (values.isUploading || values.isUploaded == false)
        return RemoteSyncStatus::uploading;
    if (values.isDownloading)
        return RemoteSyncStatus::downloading;
    // A folder is never cloud-only by its own state; what it holds decides.
    if (isDirectory)
        return std::nullopt;
    if (values.downloadingStatus == DownloadingStatus::notDownloaded)
        return RemoteSyncStatus::cloudOnly;
    return std::nullopt;
}

// The shared first step of most operations. The path is mapped before the worker starts, so one
// outside the root fails without touching the disk. The worker then checks that the account folder
// exists, which tells a missing account folder from a missing item.
QCoro::Task<GoogleDriveDesktopSession::Resolved> GoogleDriveDesktopSession::resolve(QString path, bool forMutation)
{
    const QString local = localPath(path);
    const QString root = m_root;
    const QString email = m_accountEmail;
    auto resolving = runBlocking<Resolved>([local, root, email, forMutation] {
        if (!FileCopier::exists(root))
            throw GoogleDriveError::desktopFolderMissing(email);
        Resolved resolved{local, {}};
        // canonicalRoot is filled in just for changes and stays empty for reads, so a method that
        // needs it must pass true.
        if (forMutation) {
            // The path's text stays inside the folder; a link inside it must not take a change elsewhere.
            resolved.canonicalRoot = MergingCopy::canonicalPath(root);
            MergingCopy::requireParentInside(local, resolved.canonicalRoot);
        }
        return resolved;
    });
    co_return co_await std::move(resolving);
}

QCoro::Task<QList<RemoteFileItem>> GoogleDriveDesktopSession::listForNavigation(QString path, bool showHidden,
                                                                                std::shared_ptr<RemoteCancellation> stop)
{
    // Only its own caller ends the walk: another pane leaving the folder
    // this one is entering stops nothing of it.
    QCoro::Task<QList<RemoteFileItem>> listing = list(normalizePath(path), showHidden, stopFlagForCaller(stop));
    co_return co_await std::move(listing);
}

void GoogleDriveDesktopSession::navigated(const QString &path, const QList<RemoteFileItem> &items)
{
    const QString normalized = normalizePath(path);
    // A caller that navigates leaves the folder it navigated to before, once
    // the new one is listed: a failed move leaves nothing.
    setShownFolder(this, normalized);
    // The shown folder is recorded first, so the walks of the folder left behind are already
    // stopped when the current path changes.
    setCurrentPath(normalized);
    // Remembered for changes(), which looks more often while the listing on screen has uploads or
    // downloads under way.
    m_hasTransfersInView = std::any_of(items.cbegin(), items.cend(), isTransferring);
}

QCoro::Task<QList<RemoteFileItem>> GoogleDriveDesktopSession::listDirectory(QString path, bool showHidden)
{
    // A paste's look at its destination or the folder tree's listing is no
    // pane's view of the folder: only closing the session ends it.
    co_return co_await list(normalizePath(path), showHidden, m_closed);
}

// Lists a folder for both navigation and plain listings, which differ just in the flag passed in.
// The worker holds its own share of the cache and the flag, so neither depends on the session
// staying alive during a long walk.
QCoro::Task<QList<RemoteFileItem>> GoogleDriveDesktopSession::list(QString normalized, bool showHidden, StopFlag stopped)
{
    const Resolved resolved = co_await resolve(normalized, false);
    const std::shared_ptr<CloudOnlyFolderCache> cache = m_cloudOnlyFolders;
    auto listing = runBlocking<QList<RemoteFileItem>>(
        [local = resolved.path, normalized, cache, stopped, showHidden, starting = m_options.walkStarting] {
            if (starting)
                starting(local);
            // Hidden items are built and then removed, which costs little, as makeItem returns
            // before asking for their sync state.
            QList<RemoteFileItem> items = listItems(local, normalized, *cache, *stopped);
            if (!showHidden)
                items.removeIf([](const RemoteFileItem &item) { return item.isHidden; });
            // Sorted here too: ordering a large folder's names takes a while.
            sortRemoteItemsFoldersFirst(items);
            return items;
        });
    co_return co_await std::move(listing);
}

QCoro::Task<RemoteFolderSize> GoogleDriveDesktopSession::folderSize(QString path)
{
    const QString normalized = normalizePath(path);
    // The size belongs to a row in the parent folder, so leaving the parent ends the sum. The flag
    // is fetched before the first suspension: a pane that leaves while resolve runs then still
    // stops this walk.
    const StopFlag stopped = stopFlagFor(PathText::parent(normalized));
    const Resolved resolved = co_await resolve(normalized, false);
    auto summing = runBlocking<RemoteFolderSize>(
        [local = resolved.path, stopped, starting = m_options.walkStarting] {
            if (starting)
                starting(local);
            return sizesBelow(NativePath::encode(local), *stopped);
        });
    co_return co_await std::move(summing);
}

QCoro::Task<qint64> GoogleDriveDesktopSession::onDiskSize(QString path)
{
    const QString normalized = normalizePath(path);
    const StopFlag stopped = stopFlagFor(PathText::parent(normalized));
    const Resolved resolved = co_await resolve(normalized, false);
    auto summing = runBlocking<qint64>([native = NativePath::encode(resolved.path), stopped] {
        struct statx info;
        qint64 own = 0;
        // sizesBelow doesn't count the item itself, so a file's or link's own blocks are added
        // here. For a folder own stays 0, and the result is what the files below it take up.
        if (::statx(AT_FDCWD, native.constData(), AT_SYMLINK_NOFOLLOW, STATX_TYPE | STATX_BLOCKS, &info) == 0
            && !S_ISDIR(info.stx_mode))
            own = allocatedBytes(info);
        return own + sizesBelow(native, *stopped).onDisk.value_or(0);
    });
    co_return co_await std::move(summing);
}

QCoro::Task<> GoogleDriveDesktopSession::upload(QUrl localUrl, QString remotePath, ProgressCallback)
{
    // Held until the copy has cleaned up after itself: the session's end stops it and waits for that.
    const TransferHold hold = holdForTransfer();
    // The copy polls this flag through a plain pointer, so the lambda keeps a share of it for as
    // long as the copy runs.
    const StopFlag closed = m_closed;
    // Resolved as a change, so the destination's parent has been checked against the real root
    // before the copy starts; canonicalRoot is passed on to the copy as well.
    const Resolved target = co_await resolve(remotePath, true);
    const QString source = NativePath::pathFromUrl(localUrl);
    auto copying = runBlocking<void>([source, target, closed] {
        MergingCopy::copyItemMerging(source, target.path, target.canonicalRoot, closed.get());
    });
    // An upload can turn a folder's answer around, for example by replacing its last cloud-only
    // file with a local one. Invalidating the target also drops the folders above it.
    const QStringList touched{target.path};
    auto forgetting = forgettingAfter(std::move(copying), m_cloudOnlyFolders, touched);
    co_await std::move(forgetting);
}

QCoro::Task<> GoogleDriveDesktopSession::download(QString remotePath, QUrl localUrl, ProgressCallback)
{
    const TransferHold hold = holdForTransfer();
    const StopFlag closed = m_closed;
    // The account folder is just read here, so no canonical root is asked for, and the copy below
    // gets an empty one.
    const Resolved source = co_await resolve(remotePath, false);
    const QString target = NativePath::pathFromUrl(localUrl);
    // The copy is not given up half-way when the caller stops waiting; the session's end stops it.
    auto copying = runBlocking<void>([source = source.path, target, closed] {
        // Content only in the cloud would have to be fetched first, and
        // nothing here can fetch it: the copy fails before it starts.
        if (!CloudContentScan::filesToDownload(NativePath::encode(source)).isEmpty())
            throw RemoteError::unsupported();
        MergingCopy::copyItemMerging(source, target, {}, closed.get());
    });
    // The source's answer is dropped although the copy doesn't change it, so the next listing
    // looks at its content afresh.
    const QStringList touched{source.path};
    auto forgetting = forgettingAfter(std::move(copying), m_cloudOnlyFolders, touched);
    co_await std::move(forgetting);
}

// Makes one folder and not its missing parents; an existing item of that name is an error. The
// process's umask narrows the 0777. The cache is left alone because a new empty folder adds no
// cloud-only file to the folders above it.
QCoro::Task<> GoogleDriveDesktopSession::createFolder(QString path)
{
    const Resolved resolved = co_await resolve(path, true);
    auto creating = runBlocking<void>([native = NativePath::encode(resolved.path)] {
        if (::mkdir(native.constData(), 0777) != 0)
            throw systemError(errno);
    });
    co_await std::move(creating);
}

QCoro::Task<> GoogleDriveDesktopSession::deleteItem(QString path, bool)
{
    const Resolved resolved = co_await resolve(path, true);
    auto trashing = runBlocking<void>([local = resolved.path] {
        // Gone before its turn (the sync application or another program removed it) is no failure.
        QString reason;
        // Just the failed result throws; the other results count as done.
        if (Trash::moveItemToTrash(NativePath::encode(local), &reason) == Trash::Result::failed)
            throw FileOperationError(reason, 0);
    });
    const QStringList touched{resolved.path};
    auto forgetting = forgettingAfter(std::move(trashing), m_cloudOnlyFolders, touched);
    co_await std::move(forgetting);
}

// Off the disk as a local replace removes its old item, links not followed;
// what the sync application sees go is gone from the account, not in any Trash.
QCoro::Task<> GoogleDriveDesktopSession::deleteOutright(QString path, bool)
{
    const Resolved resolved = co_await resolve(path, true);
    auto removing = runBlocking<void>([local = resolved.path] {
        // A false result can leave part of the tree behind, which is why the message says
        // "completely" and why the cache is cleaned after a failure too.
        if (!FileCopier::removeTree(local))
            throw FileOperationError(QStringLiteral("“") + NativePath::displayText(PathText::lastComponent(local))
                                         + QStringLiteral("” couldn’t be removed completely."),
                                     0);
    });
    const QStringList touched{resolved.path};
    auto forgetting = forgettingAfter(std::move(removing), m_cloudOnlyFolders, touched);
    co_await std::move(forgetting);
}

// One look at the folder for all of them; each file unlinked where no link
// leads its folder outside the account folder.
QCoro::Task<> GoogleDriveDesktopSession::deleteFilesOutright(QStringList paths)
{
    // Shared between the worker, which fills it in, and forgettingAfter, which reads it once the
    // worker has ended.
    const auto folders = std::make_shared<QStringList>();
    // Every path is mapped on the worker too: a replace's removal may name a great many.
    auto removing = runBlocking<void>([paths = std::move(paths), folders, root = m_root, email = m_accountEmail] {
        // All paths are mapped before the first file is removed, so one bad path fails the call
        // with nothing deleted. The parents are a set: a thousand files from one folder cost one
        // invalidation, and that also covers the folders above it.
        QStringList locals;
        QSet<QString> parents;
        for (const QString &path : std::as_const(paths)) {
            locals.append(localPathBelow(root, path));
            parents.insert(PathText::parent(locals.last()));
        }
        *folders = QStringList(parents.cbegin(), parents.cend());
        if (!FileCopier::exists(root))
            throw GoogleDriveError::desktopFolderMissing(email);
        // Worked out once for the whole batch, while the parent check below is repeated for each
        // file, as their folders may be reached through different links.
        const QString canonicalRoot = MergingCopy::canonicalPath(root);
        for (const QString &local : locals) {
            const QByteArray native = NativePath::encode(local);
            struct stat info;
            // Gone, with its folder or alone.
            if (::lstat(native.constData(), &info) != 0 && errno == ENOENT)
                continue;
            // Comes after the test for missing files, so a file whose folder has gone is skipped
            // rather than failing here.
            MergingCopy::requireParentInside(local, canonicalRoot);
            // unlink removes a link itself and never its target, and on Linux it refuses folders.
            // ENOENT is accepted again because the file may vanish after the lstat. Another error
            // ends the batch, with the files before it already gone.
            if (::unlink(native.constData()) != 0 && errno != ENOENT) {
                const int code = errno;
                throw FileOperationError(QStringLiteral("“") + NativePath::displayText(PathText::lastComponent(local))
                                             + QStringLiteral("” couldn’t be removed: ")
                                             + QString::fromLocal8Bit(std::strerror(code)),
                                         code);
            }
        }
    });
    auto forgetting = forgettingAfter(std::move(removing), m_cloudOnlyFolders, folders);
    co_await std::move(forgetting);
}

QCoro::Task<bool> GoogleDriveDesktopSession::deleteEmptyFolder(QString path)
{
    const Resolved resolved = co_await resolve(path, true);
    // rmdir removes only an empty folder, and never a link.
    auto removing = runBlocking<bool>([local = resolved.path] {
        if (::rmdir(NativePath::encode(local).constData()) == 0)
            return true;
        const int code = errno;
        // A folder that isn't empty is an ordinary answer, not a failure. POSIX lets a system
        // report it with either code.
        if (code == ENOTEMPTY || code == EEXIST)
            return false;
        // A link gives ENOTDIR even when it leads to a folder, so it is reported as not being one.
        if (code == ENOENT || code == ENOTDIR)
            throw RemoteError(QStringLiteral("“") + NativePath::displayText(PathText::lastComponent(local))
                                  + QStringLiteral("” isn’t a folder in the Google Drive folder."),
                              ErrorKind::notFound);
        throw systemError(code);
    });
    const std::shared_ptr<CloudOnlyFolderCache> cache = m_cloudOnlyFolders;
    // Written out because forgettingAfter carries no result and the caller needs the bool. The
    // order is the same: the work ends, the cache is cleaned, then the failure goes on.
    std::exception_ptr failure;
    bool removed = false;
    try {
        removed = co_await std::move(removing);
    } catch (...) {
        failure = std::current_exception();
    }
    cache->invalidate(resolved.path);
    if (failure)
        std::rethrow_exception(failure);
    co_return removed;
}

// Moves an item within the account folder. Both ends are resolved as changes, so neither the
// source's parent nor the target's may lead outside the root through a link.
QCoro::Task<> GoogleDriveDesktopSession::rename(QString from, QString to, bool)
{
    const Resolved source = co_await resolve(from, true);
    const Resolved target = co_await resolve(to, true);
    const QString targetName = PathText::lastComponent(target.path);
    // Catches the common clash before the move is tried. It can't settle the matter, as an item
    // may still appear afterwards; the EEXIST branch below turns that case into the same error.
    auto checking = runBlocking<bool>([local = target.path] { return FileCopier::exists(local); });
    if (co_await std::move(checking))
        throw GoogleDriveError::alreadyExists(targetName);
    auto moving = runBlocking<void>([source, target, targetName] {
        try {
            // Never replaces: an item that appeared at the target meanwhile stays.
            FileCopier::placeItem(source.path, target.path);
        } catch (const FileOperationError &error) {
            if (error.code() == EEXIST)
                throw GoogleDriveError::alreadyExists(targetName);
            throw;
        }
    });
    // Both ends are named because the cloud-only files leave one set of parent folders and join
    // another.
    const QStringList touched{source.path, target.path};
    auto forgetting = forgettingAfter(std::move(moving), m_cloudOnlyFolders, touched);
    co_await std::move(forgetting);
}

QUrl GoogleDriveDesktopSession::webURLForItem(const QString &itemId, const QString &name, bool isDirectory,
                                              const QString &accountEmail)
{
    // The id is data on disk that anyone may write: it must name one item, never lead elsewhere on the site.
    const bool oneSegment = !itemId.isEmpty() && !itemId.contains(QLatin1Char('/'))
        && !itemId.contains(QLatin1Char('?')) && !itemId.contains(QLatin1Char('#'))
        && !itemId.contains(QLatin1String("..")) && itemId != QLatin1String(".");
    // The id has to be one plain path segment: "a/b", "a?b" and "a..b" are refused, as is an empty
    // one. The error names the item rather than the id.
    if (!oneSegment)
        throw GoogleDriveError::noWebLink(name);
    return GoogleDriveWebLink::forItem(itemId, isDirectory, accountEmail);
}

QCoro::Task<QUrl> GoogleDriveDesktopSession::webURL(QString path, bool isDirectory)
{
    const Resolved resolved = co_await resolve(normalizePath(path), false);
    auto reading = runBlocking<std::optional<QByteArray>>(
        [native = NativePath::encode(resolved.path)] {
            // The item's id is read from an attribute on the local file, so no network request is
            // made. An item without the attribute has no link.
            return CloudItemProvider::attribute(native, QByteArray(itemIdAttribute));
        });
    const std::optional<QByteArray> id = co_await std::move(reading);
    const QString name = PathText::lastComponent(resolved.path);
    if (!id)
        throw GoogleDriveError::noWebLink(name);
    co_return webURLForItem(QString::fromUtf8(*id), name, isDirectory, m_accountEmail);
}

// Runs once at construction and then from the timer. A supplied isDesktopAppRunning answers at
// once; otherwise the look is asynchronous and its result arrives in the callback below.
void GoogleDriveDesktopSession::refreshRunningState()
{
    if (m_options.isDesktopAppRunning) {
        setDesktopAppRunning(m_options.isDesktopAppRunning());
        return;
    }
    // A look can take longer than the 2-second tick. Ticks that come meanwhile are skipped, so
    // looks don't pile up or finish out of order.
    if (m_isCheckingRunning)
        return;
    m_isCheckingRunning = true;
    QCoro::connect(RunningApps::isRunning(QString::fromLatin1(driveApplicationId)), this, [this](bool running) {
        m_isCheckingRunning = false;
        // A look that ends after the session closed changes nothing.
        if (!m_closed->load())
            setDesktopAppRunning(running);
    });
}

void GoogleDriveDesktopSession::setDesktopAppRunning(bool running)
{
    // The regular looks mostly find the same state; returning here keeps views from being
    // refreshed every 2 seconds for nothing.
    if (running == m_isDesktopAppRunning)
        return;
    m_isDesktopAppRunning = running;
    Q_EMIT isDesktopAppRunningChanged();
    // notice() is worked out from this state, so its signal must follow each change; the state is
    // stored first so that listeners read the new one.
    Q_EMIT noticeChanged();
}

std::optional<RemoteNotice> GoogleDriveDesktopSession::notice() const
{
    if (m_isDesktopAppRunning)
        return std::nullopt;
    // There is no Linux build of the sync application to start: the help page says what to use instead.
    return RemoteNotice{QStringLiteral("Google Drive for desktop isn't running. Changes here won't sync, and files "
                                       "only in the cloud can't be opened."),
                        QStringLiteral("Open Google Drive"),
                        GoogleDriveDesktopFolder::installerURL()};
}

// Yields an empty event when the folder may have changed, which tells the consumer to list it
// again. Events come from the directory monitor and from a timed tick, which also catches changes
// the monitor doesn't report. A path outside the root or a missing account folder ends the stream
// without an error.
QCoro::AsyncGenerator<RemoteChange> GoogleDriveDesktopSession::changes(QString path)
{
    QString local;
    try {
        local = localPath(normalizePath(path));
    } catch (const GoogleDriveError &) {
        co_return;
    }
    const QString root = m_root;
    auto checking = runBlocking<bool>([root] { return FileCopier::exists(root); });
    if (!co_await std::move(checking))
        co_return;
    QPointer<GoogleDriveDesktopSession> self(this);
    const std::chrono::milliseconds fast = m_options.fastTick;
    const std::chrono::milliseconds slow = m_options.slowTick;
    const std::function<bool()> isActive = m_options.isApplicationActive;
    // One pending event at most: a burst of changes while the consumer reloads is one more reload.
    bool pending = false;
    // One timer serves both sources: the monitor restarts it with 0 to wake the loop at once, and
    // the loop sets it to the time left until the next tick. The monitor is declared after pending
    // and wake because its callback uses both, so it is destroyed before them.
    QTimer wake;
    wake.setSingleShot(true);
    wake.setTimerType(Qt::PreciseTimer);
    DirectoryMonitor monitor(local, [&pending, &wake] {
        pending = true;
        wake.start(0);
    });
    monitor.start();
    // From here the loop reads the session just through self, which turns null when the session is
    // gone; the tick is then the slow one.
    auto nextTick = std::chrono::steady_clock::now() + ((self && self->m_hasTransfersInView) ? fast : slow);
    for (;;) {
        while (!pending) {
            const auto now = std::chrono::steady_clock::now();
            if (now >= nextTick) {
                // Without a supplied test, an application with no GUI counts as active, and a GUI
                // one must be in front. An inactive application skips the tick but still sets the
                // next one, so missed ticks don't add up.
                const bool active = isActive ? isActive()
                                             : (!qobject_cast<QGuiApplication *>(QCoreApplication::instance())
                                                || QGuiApplication::applicationState() == Qt::ApplicationActive);
                if (active)
                    pending = true;
                // The pace is chosen anew at each tick, so transfers that appear in a listing
                // speed things up from the following tick on.
                nextTick = now + ((self && self->m_hasTransfersInView) ? fast : slow);
                continue;
            }
            // The cast cuts fractions, so 0.4 ms left would become 0 and the loop would spin until
            // the tick is due. The extra millisecond makes the timer end after that moment.
            wake.start(std::chrono::duration_cast<std::chrono::milliseconds>(nextTick - now) + std::chrono::milliseconds(1));
            co_await qCoro(wake).waitForTimeout();
        }
        // Cleared before the yield, not after: a change that arrives while the consumer reloads
        // sets it again and leads to one more event instead of being lost.
        pending = false;
        co_yield RemoteChange{};
    }
}

QCoro::Task<> GoogleDriveDesktopSession::disconnect()
{
    m_runningWatch.stop();
    // The flags must be set before the wait below, or it would last until the running copies had
    // finished in full.
    stopEveryWalk();
    // The copies under way start nothing more; wait until each has removed what it left half done.
    co_await endTransfers();
}
