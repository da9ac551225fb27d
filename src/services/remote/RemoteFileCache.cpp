/*
 * Keeps downloaded remote files on disk and hands out the same copy while its stored version
 * matches the remote item. localFile registers a Transfer under the copy's path, and later
 * requests for that path join it. provide compares versions first and goes on to
 * downloadToTemporary only when they differ or the item has none; that writes beside the copy,
 * then renames. The maps of running transfers and kept copies belong to the GUI thread, so the
 * lambdas run on workers capture paths and versions by value and leave members alone.
 */
#include "services/remote/RemoteFileCache.h"

#include "platform/AppLogger.h"
#include "platform/AppPaths.h"
#include "platform/NativePath.h"
#include "platform/PathText.h"
#include "platform/UserDefaults.h"
#include "services/local/FileCopier.h"
#include "services/remote/LocalDownloadTarget.h"
#include "services/remote/RemoteCancellation.h"
#include "services/remote/RemoteError.h"
#include "services/remote/SharedOutcome.h"

#include <QDateTime>
#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QPointer>
#include <QtConcurrent/QtConcurrentRun>

#include <qcoro/qcorofuture.h>

#include <algorithm>
#include <atomic>
#include <charconv>
#include <cstring>
#include <limits>

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/xattr.h>

namespace {

// Atomic because readVersion and writeVersion read it on worker threads while a test may set it
// from another.
std::atomic<bool> g_attributesUsable{true};

// Where the version lives on a file system without "user." attributes.
QString sideFilePath(const QString &path)
{
    // A copy "a.txt" gets ".a.txt.remote-version" in the same folder. removeExpiredNow undoes this
    // spelling to find the copy, so the two must change together.
    return PathText::child(PathText::parent(path),
                           QLatin1Char('.') + PathText::lastComponent(path) + QStringLiteral(".remote-version"));
}

bool isSideFile(const QString &name)
{
    return name.startsWith(QLatin1Char('.')) && name.endsWith(QLatin1String(".remote-version"));
}

bool attributesUnsupported(int code)
{
    // Other codes, such as the one for an attribute that is not set, mean the file system does
    // have attributes, so no side file is consulted or written.
    return code == ENOTSUP || code == EOPNOTSUPP;
}

// The side file goes with its copy; left behind, its old version would vouch for whatever is put
// at that path next.
void removeCopy(const QString &path)
{
    QFile::remove(path);
    QFile::remove(sideFilePath(path));
}

// Every regular file below the root, hidden ones included, without the side files.
QStringList cachedFiles(const QString &root)
{
    QStringList files;
    // Remote dot files are cached under their own names, so without the Hidden flag they would
    // neither count towards usage nor expire.
    QDirIterator entries(root, QDir::Files | QDir::Hidden | QDir::System, QDirIterator::Subdirectories);
    while (entries.hasNext()) {
        const QString path = entries.next();
        // isFile follows links, so links need their own test; otherwise the age and size of a file
        // elsewhere would be taken for a copy's.
        if (!isSideFile(entries.fileName()) && entries.fileInfo().isFile() && !entries.fileInfo().isSymLink())
            files.append(path);
    }
    return files;
}

// Folders left empty below the root go, deepest first; the root stays.
void removeEmptyFolders(const QString &root)
{
    QStringList folders;
    QDirIterator entries(root, QDir::Dirs | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot,
                         QDirIterator::Subdirectories);
    while (entries.hasNext()) {
        const QString path = entries.next();
        if (!entries.fileInfo().isSymLink())
            folders.append(path);
    }
    // A folder's path is longer than its parent's, so sorting by length is enough: "a/b" goes
    // before "a", which may then be empty too.
    std::sort(folders.begin(), folders.end(),
              [](const QString &a, const QString &b) { return a.size() > b.size(); });
    // rmdir fails on a folder that still holds something, which is what keeps folders in use.
    for (const QString &folder : std::as_const(folders))
        QDir().rmdir(folder);
}

int removeExpiredNow(const QString &root, int retentionDays)
{
    // Widened before multiplying, since 24856 days or more would overflow a 32-bit int. With 7
    // days the cutoff lies 604800 seconds back.
    const qint64 cutoff = QDateTime::currentSecsSinceEpoch() - qint64(retentionDays) * 86400;
    int removed = 0;
    for (const QString &path : cachedFiles(root)) {
        const bool temporary = path.endsWith(QLatin1String(".download"));
        struct stat info;
        // A file whose time cannot be read counts as older than any cutoff, so it goes whenever
        // expiry is on.
        const qint64 modified = ::stat(QFile::encodeName(path).constData(), &info) == 0
            ? qint64(info.st_mtim.tv_sec)
            : std::numeric_limits<qint64>::min();
        // Zero or negative days switch off expiry by age only; the temporary test below still
        // applies. A copy exactly at the cutoff stays.
        const bool expired = retentionDays > 0 && modified < cutoff;
        if ((temporary || expired) && QFile::remove(path)) {
            QFile::remove(sideFilePath(path));
            ++removed;
        }
    }
    // Side files whose copy is gone.
    QDirIterator sides(root, QDir::Files | QDir::Hidden | QDir::System, QDirIterator::Subdirectories);
    while (sides.hasNext()) {
        const QString path = sides.next();
        const QString name = sides.fileName();
        if (isSideFile(name)) {
            // Takes off the leading dot and the 15 characters of the suffix:
            // ".a.txt.remote-version" has 21, so 5 remain, "a.txt".
            const QString copy = PathText::child(PathText::parent(path),
                                                 name.mid(1, name.size() - 1 - qsizetype(strlen(".remote-version"))));
            if (!QFileInfo::exists(copy))
                QFile::remove(path);
        }
    }
    // Has to come last, because a leftover side file would keep its folder from being empty.
    removeEmptyFolders(root);
    return removed;
}

// Whether root is the cache's own folder: "Opened Files" right under the application's cache folder.
bool isOwnRoot(const QString &root)
{
    const QString caches = AppPaths::caches();
    return QDir::isAbsolutePath(caches) && caches.endsWith(QLatin1Char('/') + QLatin1String(AppPaths::applicationId))
        && root == caches + QStringLiteral("/Opened Files");
}

}

// State of one transfer, held by shared_ptr in the coroutines that work on it or wait for it, so
// it outlasts its entry in m_inFlight.
struct RemoteFileCache::Transfer
{
    std::shared_ptr<SharedOutcome<QUrl>> outcome;
    // Only ever goes up. Two callers of which one cancels give 2 and 1, and the download goes on;
    // when the second cancels too, the counts meet and it stops.
    int waiters = 0;
    int cancelledWaiters = 0;
    // Checked after the download returns, because a download may still end normally after it was
    // told to stop.
    bool cancelled = false;
    bool reused = false; // the copy was up to date: nothing was downloaded
    // Stops the download once every waiter has given up.
    std::shared_ptr<RemoteCancellation> stop = std::make_shared<RemoteCancellation>();
};

RemoteFileCache &RemoteFileCache::shared()
{
    // Never deleted, so no destructor of it runs while the process tears down its statics.
    static RemoteFileCache *cache = new RemoteFileCache;
    return *cache;
}

QString RemoteFileCache::rootDirectory()
{
    // isOwnRoot spells the same folder name; changed in one place only, clearAll would refuse to
    // work.
    return AppPaths::caches() + QStringLiteral("/Opened Files");
}

QUrl RemoteFileCache::localURL(const QString &remotePath, const QString &connectionId)
{
    const auto safe = [](const QString &component) {
        if (!PathText::isPlainName(component))
            return QStringLiteral("_");
        // A name that is not valid UTF-8 is spelt in valid text of its own:
        // "%" and its bytes percent-encoded. A name that starts with "%" is
        // spelt the same way, so no two names share a copy (a name and its
        // U+FFFD look-alike would otherwise meet in one file), and the copy
        // can be handed to programs that only take text.
        if (NativePath::hasRawBytes(component) || component.startsWith(QLatin1Char('%')))
            return QLatin1Char('%') + QString::fromLatin1(NativePath::encode(component).toPercentEncoding());
        return component;
    };
    QString path = rootDirectory() + QLatin1Char('/') + safe(connectionId);
    // Empty parts are skipped, so "/docs//a" and "/docs/a" share a copy. "/docs/../a" becomes
    // "docs/_/a", and a file named "%41" is stored as "%%2541".
    for (const QString &component : remotePath.split(QLatin1Char('/'), Qt::SkipEmptyParts))
        path += QLatin1Char('/') + safe(component);
    return QUrl::fromLocalFile(path);
}

// The result is compared as plain text with what was stored, so a change in its format makes every
// existing copy out of date. 1500 ms and 42 bytes give "1.5|42".
std::optional<QString> RemoteFileCache::versionString(const RemoteFileItem &item)
{
    if (!item.modifiedDate)
        return std::nullopt;
    const double seconds = double(*item.modifiedDate) / 1000.0;
    // The shortest text of a double takes at most 24 characters, so the conversion cannot run out
    // of room and its error code needs no check.
    char text[64];
    const auto written = std::to_chars(text, text + sizeof text, seconds);
    QString time = QString::fromLatin1(text, written.ptr - text);
    // Whole seconds get ".0", so 12000 ms reads "12.0". Exponent forms are left as they are:
    // 1000000000 seconds is "1e+09", which a suffix would spoil.
    if (!time.contains(QLatin1Char('.')) && !time.contains(QLatin1Char('e')) && !time.contains(QLatin1Char('n')))
        time += QStringLiteral(".0");
    return time + QLatin1Char('|') + QString::number(item.size);
}

void RemoteFileCache::setExtendedAttributesUsableForTesting(bool usable)
{
    g_attributesUsable = usable;
}

std::optional<QString> RemoteFileCache::readVersion(const QString &path)
{
    const QByteArray native = QFile::encodeName(path);
    // With no buffer and size 0, getxattr only reports the value's length.
    const ssize_t length = g_attributesUsable ? ::getxattr(native.constData(), versionAttribute, nullptr, 0) : -1;
    // errno is looked at only when getxattr really ran, and nothing may be called in between that
    // could overwrite it.
    if (length < 0 && (!g_attributesUsable || attributesUnsupported(errno))) {
        // A side file can outlive its copy; without this test its version would pass for that of a
        // file that is not there.
        if (!QFileInfo::exists(path))
            return std::nullopt;
        QFile side(sideFilePath(path));
        if (!side.open(QIODevice::ReadOnly))
            return std::nullopt;
        const QByteArray text = side.readAll();
        return text.isEmpty() ? std::nullopt : std::optional<QString>(QString::fromUtf8(text));
    }
    if (length <= 0)
        return std::nullopt;
    QByteArray value(length, Qt::Uninitialized);
    // The attribute may have changed since its length was asked. A different length reads as no
    // version, which costs a download but never reuses a wrong copy.
    if (::getxattr(native.constData(), versionAttribute, value.data(), size_t(length)) != length)
        return std::nullopt;
    return QString::fromUtf8(value);
}

void RemoteFileCache::writeVersion(const QString &path, const QString &version)
{
    const QByteArray value = version.toUtf8();
    // The side file is written only where attributes are unsupported. After any other failure the
    // new copy simply has no version, and the next request downloads it again.
    if (g_attributesUsable
        && (::setxattr(QFile::encodeName(path).constData(), versionAttribute, value.constData(), size_t(value.size()), 0)
                == 0
            || !attributesUnsupported(errno)))
        return;
    QFile side(sideFilePath(path));
    if (side.open(QIODevice::WriteOnly | QIODevice::Truncate))
        side.write(value);
}

QCoro::Task<RemoteFileCache::CachedFile> RemoteFileCache::localFile(RemoteFileItem item, QString connectionId,
                                                                   bool keep, Download download,
                                                                   std::shared_ptr<RemoteCancellation> cancellation)
{
    const QUrl url = localURL(item.path, connectionId);
    const QString path = url.toLocalFile();
    const std::optional<QString> version = versionString(item);
    CachedFile result{url, false};
    // Joiners keep isNew false even when the copy is fresh, as it came from another call's
    // transfer.
    if (const std::shared_ptr<Transfer> running = m_inFlight.value(path)) {
        result.url = co_await join(running, cancellation);
    } else {
        // The version check is part of the transfer, so a request arriving
        // while it runs joins it instead of starting a second one.
        auto transfer = std::make_shared<Transfer>();
        // QCoro tasks start running when called, so the entry has to be there before provide is: a
        // transfer that ended first would find nothing to remove, and its entry would stay for
        // good.
        m_inFlight.insert(path, transfer);
        transfer->outcome = SharedOutcome<QUrl>::start(provide(path, version, download, transfer));
        result.url = co_await join(transfer, cancellation);
        result.isNew = !transfer->reused;
    }
    // Reached only on success, since join throws otherwise. One caller with keep protects the copy
    // from every caller's discard.
    if (keep)
        m_kept.insert(result.url);
    co_return result;
}

QCoro::Task<QUrl> RemoteFileCache::join(std::shared_ptr<Transfer> transfer,
                                        std::shared_ptr<RemoteCancellation> cancellation)
{
    // Counted before the cancellation test below, so a lone caller that comes already cancelled
    // makes 1 of 1 and stops the transfer.
    ++transfer->waiters;
    const auto waiterCancelled = [transfer] {
        if (++transfer->cancelledWaiters == transfer->waiters) {
            transfer->cancelled = true;
            transfer->stop->cancel();
        }
    };
    QMetaObject::Connection handler;
    if (cancellation) {
        if (cancellation->isCancelled())
            waiterCancelled();
        else
            handler = connect(cancellation.get(), &RemoteCancellation::cancelled, this, waiterCancelled,
                              Qt::SingleShotConnection);
    }
    std::optional<QUrl> url;
    try {
        url = co_await transfer->outcome->wait();
    } catch (...) {
        disconnect(handler);
        throw;
    }
    // Once the outcome is in, a later cancel on the same object must not count against this
    // transfer. A handler that was never connected is ignored here.
    disconnect(handler);
    co_return QUrl(*url);
}

QCoro::Task<QUrl> RemoteFileCache::provide(QString path, std::optional<QString> version, Download download,
                                           std::shared_ptr<Transfer> transfer)
{
    // The cache may be destroyed during any co_await, so members are touched afterwards only if
    // this pointer still holds.
    QPointer<RemoteFileCache> self(this);
    if (version) {
        // Without a version there is nothing to compare, and the item is downloaded every time.
        QFuture<bool> check = QtConcurrent::run([path, version] {
            if (readVersion(path) != version)
                return false;
            // Using a copy starts its retention period again.
            ::utimensat(AT_FDCWD, QFile::encodeName(path).constData(), nullptr, 0);
            return true;
        });
        if (co_await check) {
            transfer->reused = true;
            if (self && m_inFlight.value(path) == transfer)
                m_inFlight.remove(path);
            co_return QUrl::fromLocalFile(path);
        }
    }
    // The entry stays in m_inFlight here; downloadToTemporary takes it out on each of its ways
    // out.
    co_return co_await downloadToTemporary(path, version, download, transfer);
}

QCoro::Task<QUrl> RemoteFileCache::downloadToTemporary(QString path, std::optional<QString> version,
                                                       Download download, std::shared_ptr<Transfer> transfer)
{
    QPointer<RemoteFileCache> self(this);
    // Removes only this transfer's own entry, never one registered later for the same path.
    const auto leave = [&] {
        if (self && m_inFlight.value(path) == transfer)
            m_inFlight.remove(path);
    };
    // The download goes to a name of its own, so a failed or cancelled one leaves the earlier copy
    // as it was.
    const QString temporary = LocalDownloadTarget::temporaryPath(path);
    QFuture<bool> preparing = QtConcurrent::run([path, temporary] {
        if (!QDir().mkpath(PathText::parent(path)))
            return false;
        FileCopier::removeTree(temporary);
        return true;
    });
    if (!co_await preparing) {
        leave();
        throw RemoteError(QStringLiteral("The folder for \"%1\" could not be created in the cache.")
                              .arg(PathText::lastComponent(path)));
    }
    // C++ does not allow co_await inside a catch block, so the exception is kept and the clean-up
    // runs after it.
    std::exception_ptr failure;
    try {
        co_await download(QUrl::fromLocalFile(temporary), transfer->stop);
    } catch (...) {
        failure = std::current_exception();
    }
    if (failure) {
        QFuture<bool> cleaning = QtConcurrent::run([temporary] { return FileCopier::removeTree(temporary); });
        // The entry is removed only after the temporary is gone, so a request arriving meanwhile
        // joins this transfer instead of starting a download beside the clean-up.
        co_await cleaning;
        leave();
        std::rethrow_exception(failure);
    }
    if (transfer->cancelled) {
        // Every caller gave up: the copy is not put in place.
        QFuture<bool> cleaning = QtConcurrent::run([temporary] { return FileCopier::removeTree(temporary); });
        co_await cleaning;
        leave();
        throw RemoteError(QStringLiteral("The download was cancelled."), ErrorKind::cancelled);
    }
    QFuture<int> placing = QtConcurrent::run([path, temporary, version] {
        // The old copy and its side file go first and the version is written last. If the process
        // ends in between, the copy has no version and is fetched again, rather than new contents
        // carrying an old version or the reverse.
        removeCopy(path);
        if (::rename(QFile::encodeName(temporary).constData(), QFile::encodeName(path).constData()) != 0)
            return errno;
        if (version)
            writeVersion(path, *version);
        return 0;
    });
    const int code = co_await placing;
    // Comes before the throw, so a failed rename does not leave an entry that later requests would
    // join.
    leave();
    if (code != 0)
        throw FileCopier::copyError(code, path);
    co_return QUrl::fromLocalFile(path);
}

QCoro::Task<> RemoteFileCache::discard(QUrl url)
{
    // Marks live in memory only and last until clearAll, so a copy kept in an earlier run is not
    // protected here.
    if (m_kept.contains(url))
        co_return;
    const QString path = url.toLocalFile();
    QFuture<void> removing = QtConcurrent::run([path] { removeCopy(path); });
    co_await removing;
}

QCoro::Task<> RemoteFileCache::clearAll()
{
    const QString root = rootDirectory();
    m_kept.clear();
    if (!isOwnRoot(root)) {
        LOG_ERROR(QStringLiteral("Refused to clear the opened remote files cache at ") + root);
        co_return;
    }
    const QString folder = AppPaths::caches();
    // False means refused; true covers both a cleared cache and one that was not there. lstat
    // looks at a link itself, where stat would report the folder it leads to.
    QFuture<bool> clearing = QtConcurrent::run([root, folder] {
        struct stat info;
        // The application's cache folder made a link leads elsewhere: what
        // is called "Opened Files" there is not this cache's.
        if (::lstat(QFile::encodeName(folder).constData(), &info) == 0 && !S_ISDIR(info.st_mode))
            return false;
        const QByteArray native = QFile::encodeName(root);
        if (::lstat(native.constData(), &info) != 0)
            return true;
        // A link in the cache's place goes, never what it points to.
        if (S_ISDIR(info.st_mode))
            FileCopier::removeTree(root);
        else
            ::unlink(native.constData());
        return true;
    });
    if (!co_await clearing) {
        LOG_ERROR(QStringLiteral("Refused to clear the opened remote files cache: ") + folder
                  + QStringLiteral(" is not a folder"));
        co_return;
    }
    LOG_INFO(QStringLiteral("Cleared opened remote files cache"));
}

QCoro::Task<RemoteFileCache::Usage> RemoteFileCache::usage() const
{
    const QString root = rootDirectory();
    QFuture<Usage> counting = QtConcurrent::run([root] {
        Usage usage;
        for (const QString &path : cachedFiles(root)) {
            struct stat info;
            // st_blocks counts units of 512 bytes whatever the file system's block size: a
            // 100-byte file with 8 blocks adds 4096. Where no blocks are reported, the file's
            // length is used.
            if (::stat(QFile::encodeName(path).constData(), &info) == 0)
                usage.bytes += info.st_blocks > 0 ? qint64(info.st_blocks) * 512 : qint64(info.st_size);
            // A file that vanished since the listing still counts here but adds no bytes.
            ++usage.files;
        }
        return usage;
    });
    co_return co_await counting;
}

QCoro::Task<int> RemoteFileCache::removeExpired(int retentionDays)
{
    const QString root = rootDirectory();
    QFuture<int> purging = QtConcurrent::run([root, retentionDays] { return removeExpiredNow(root, retentionDays); });
    const int removed = co_await purging;
    if (removed > 0)
        LOG_INFO(QStringLiteral("Removed %1 expired opened remote file(s)").arg(removed));
    // Counts copies and temporaries, not side files or emptied folders.
    co_return removed;
}

QCoro::Task<> RemoteFileCache::pruneExpired()
{
    const QVariant stored = UserDefaults::standard().value(QString::fromLatin1(retentionDaysKey));
    bool isNumber = false;
    const int days = stored.toInt(&isNumber);
    // An unset value or text that is no number gives the default 7, while a stored 0 is a number
    // and passes through, which turns off expiry by age.
    co_await removeExpired(isNumber ? days : defaultRetentionDays);
}
