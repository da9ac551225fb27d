/*
 * Presents a Google Drive account as a tree of slash-separated paths, while Drive itself is
 * addressed by ids. Listings fill m_entries, which maps a display path to its Drive entry, and
 * m_listedFolders, which marks folders whose children are known. A lookup missing from the cache
 * lists its parent folder, which may need its own parent first, up to the root entry that
 * resetCache seeds. Operations turn paths into ids this way, call the REST client and then adjust
 * the cache. The session can be destroyed while a coroutine waits, so code touching members after
 * an await tests a QPointer first. Retrying variants answer a 404 by emptying the cache and
 * starting over once.
 */
#include "services/gdrive/GoogleDriveSession.h"
#include "services/gdrive/GoogleDriveWebLink.h"

#include "models/GoogleDriveConnection.h"
#include "platform/AlertPresenter.h"
#include "platform/AppLogger.h"
#include "platform/Collation.h"
#include "platform/DetachedTask.h"
#include "platform/NativePath.h"
#include "services/gdrive/GoogleDriveDisplayNames.h"
#include "services/gdrive/GoogleDriveError.h"
#include "services/gdrive/GoogleDriveTokenProvider.h"
#include "services/gdrive/GoogleEndpoints.h"
#include "services/gdrive/GoogleOAuthClient.h"
#include "services/local/FileCopier.h"
#include "services/remote/ConnectionKeychain.h"
#include "services/remote/FilesLeftOnServer.h"
#include "services/remote/RemoteCancellation.h"
#include "services/remote/ReplaceJournal.h"
#include "services/remote/ReplaceSteps.h"
#include "services/remote/LocalDownloadTarget.h"
#include "services/remote/LocalUploadTree.h"
#include "services/remote/RemoteCapability.h"
#include "services/remote/RemoteError.h"

#include <QCoroFuture>
#include <QDir>
#include <QUrlQuery>
#include <QtConcurrent>

#include <filesystem>

#include <sys/stat.h>

namespace {

// Expects a path without a trailing slash: "/a/b" gives "/a". Both "/a" and "/" itself give "/",
// so a climb through parents ends at the root but never leaves it.
QString parentPath(const QString &path)
{
    const qsizetype slash = path.lastIndexOf(QLatin1Char('/'));
    return slash <= 0 ? QStringLiteral("/") : path.left(slash);
}

// Without a slash, lastIndexOf gives -1 and the whole text is returned; for "/" the result is
// empty.
QString lastComponent(const QString &path)
{
    return path.mid(path.lastIndexOf(QLatin1Char('/')) + 1);
}

// The root already ends in a slash, so "/" and "a" must give "/a" and not "//a", which would match
// no cache key.
QString childPath(const QString &folder, const QString &name)
{
    return folder == QLatin1String("/") ? QLatin1Char('/') + name : folder + QLatin1Char('/') + name;
}

// Folders, ordinary files and Google documents with an export format are shown; other
// Google-native types have no format to download them in and are left out. The effective type is
// asked, so a shortcut is judged by what it leads to.
bool isListable(const GoogleDriveFile &file)
{
    const QString type = file.effectiveMimeType();
    if (type == QLatin1String(googleFolderMimeType) || GoogleDriveExportFormat::forGoogleMimeType(type))
        return true;
    return !type.startsWith(QLatin1String(googleNativeMimePrefix));
}

// The retrying methods take this one failure as a sign that a cached id is out of date; anything
// else is passed on to the caller.
bool isNotFoundStatus(const GoogleDriveError &error)
{
    return error.errorCase() == GoogleDriveError::Case::requestFailed && error.status() == 404;
}

// A display name as a local file name: "." and ".." would name the folder
// itself or its parent, so they are written with a leading "_".
QString localName(const QString &displayName)
{
    // An empty name would also stand for the folder itself, so it becomes "_", just as ".."
    // becomes "_..".
    if (displayName.isEmpty() || displayName == QLatin1String(".") || displayName == QLatin1String(".."))
        return QLatin1Char('_') + displayName;
    return displayName;
}

// A failed lstat gives unreadable, so a missing item counts as that too; special covers links,
// sockets, devices and whatever else is neither a folder nor a regular file.
enum class LocalKind { directory, file, unreadable, special };

// What a local item is, without following a link.
LocalKind localKind(const QString &path)
{
    struct stat info {};
    if (::lstat(NativePath::encode(path).constData(), &info) != 0)
        return LocalKind::unreadable;
    if (S_ISDIR(info.st_mode))
        return LocalKind::directory;
    if (S_ISREG(info.st_mode))
        return LocalKind::file;
    // Links end up here because lstat describes the link and not its target.
    return LocalKind::special;
}

}

// Name and e-mail address are copied because the connection model can go before the session does.
// The client gets a bare pointer to the token provider, and members are initialised in declaration
// order, so m_tokens has to be declared ahead of m_client.
GoogleDriveSession::GoogleDriveSession(GoogleDriveConnection *connection, QString initialPath)
    : RemoteBackend(std::move(initialPath))
    , m_connection(connection)
    , m_connectionUUID(connection->uuid())
    , m_name(connection->name())
    , m_accountEmail(connection->accountEmail())
    , m_tokens(std::make_unique<GoogleDriveTokenProvider>(connection->tokenKeychainAccount()))
    , m_client(m_tokens.get())
{
    resetCache();
}

GoogleDriveSession::~GoogleDriveSession()
{
    // Coroutines of this session may still be waiting on the client; closing it ends their
    // requests with the cancelled error.
    m_client.close();
}

// Checks that a client ID is configured and that a token is stored before building a session, so
// both failures surface here and not at the first listing. The token itself is not kept, only
// whether there is one.
QCoro::Task<std::shared_ptr<GoogleDriveSession>> GoogleDriveSession::create(GoogleDriveConnection *connection)
{
    QPointer<GoogleDriveConnection> model(connection);
    if (!GoogleOAuthClient::clientID())
        throw GoogleDriveError::notConfigured();
    const QString account = connection->tokenKeychainAccount();
    // Futures are bound before the await: GCC 12 destroys a lambda's captures
    // twice when the lambda is a temporary of a co_await expression.
    QFuture<bool> lookup = QtConcurrent::run([account] { return ConnectionKeychain::load(account).has_value(); });
    const bool hasToken = co_await lookup;
    if (!hasToken)
        throw GoogleDriveError::signInExpired();
    // The user may have removed the connection while the keychain was being read on the worker
    // thread.
    if (!model)
        throw RemoteError(QStringLiteral("The connection was removed."), ErrorKind::cancelled);
    co_return std::shared_ptr<GoogleDriveSession>(
        new GoogleDriveSession(model, RemoteBackend::initialPath(model->uuid())));
}

QString GoogleDriveSession::displayName() const
{
    // The live model is preferred so that a renamed connection shows its new name; the copy serves
    // once the model is gone.
    return m_connection ? m_connection->name() : m_name;
}

int GoogleDriveSession::capabilities() const
{
    return RemoteCapability::googleDriveSession;
}

QString GoogleDriveSession::normalizePath(const QString &path)
{
    // Takes off a single trailing slash, "/a/" becoming "/a"; the size test keeps "/" whole. Cache
    // keys have this form, so paths from callers pass through here before a lookup.
    if (path.size() > 1 && path.endsWith(QLatin1Char('/')))
        return path.left(path.size() - 1);
    if (path.isEmpty())
        return QStringLiteral("/");
    return path;
}

void GoogleDriveSession::resetCache()
{
    m_entries.clear();
    // The root has to be present whenever a lookup starts: its parent is "/" again, so without
    // this entry, entry("/") and listFolder("/") would call each other without end.
    m_entries.insert(QStringLiteral("/"), GoogleDriveEntry::root());
    m_listedFolders.clear();
}

// Looks only at whether the client was closed; a caller's own cancellation is a separate object
// that loops have to test besides.
void GoogleDriveSession::throwIfCancelled() const
{
    if (m_client.isClosed())
        throw RemoteError(QStringLiteral("The Google Drive connection was closed."), ErrorKind::cancelled);
}

// Asks the server each time, even for a folder listed before, and replaces what the cache holds of
// its direct children. The path must be normalized, since it is compared with the parents of cache
// keys.
QCoro::Task<QList<GoogleDriveSession::Child>> GoogleDriveSession::listFolder(QString path,
                                                                            std::shared_ptr<RemoteCancellation> cancellation)
{
    // Watches the session across the awaits below: once it is destroyed, members such as m_entries
    // must not be touched.
    QPointer<GoogleDriveSession> self(this);
    // Every lookup comes through here: a stopped one sends nothing more.
    if (cancellation && cancellation->isCancelled())
        throw RemoteError::cancelled();
    const GoogleDriveEntry folder = co_await entry(path, cancellation);
    // A shortcut to a folder passes as well, and the listing by contentID then shows the children
    // of the folder it leads to.
    if (!folder.isFolder)
        throw GoogleDriveError::notFound(path);
    QList<GoogleDriveFile> files = co_await m_client.listChildren(folder.contentID, cancellation);
    if (!self)
        throw RemoteError(QStringLiteral("The Google Drive connection was closed."), ErrorKind::cancelled);
    // Filtering has to come before naming: names[i] belongs to files[i] below, and a file that
    // isn't shown must not influence the names of those that are.
    files.removeIf([](const GoogleDriveFile &file) { return !isListable(file); });
    const QList<QString> names = GoogleDriveDisplayNames::uniqueDisplayNames(files);

    // From here to the end without an await: no other operation sees a half-updated cache.
    for (auto it = m_entries.begin(); it != m_entries.end();) {
        // The root counts as its own parent, so without the first test, listing "/" would erase
        // the root entry. Only direct children go: listing "/a" drops "/a/b" but not "/a/b/c".
        if (it.key() != QLatin1String("/") && parentPath(it.key()) == path)
            it = m_entries.erase(it);
        else
            ++it;
    }
    QList<Child> children;
    children.reserve(files.size());
    for (qsizetype i = 0; i < files.size(); ++i) {
        const QString child = childPath(path, names[i]);
        m_entries.insert(child, GoogleDriveEntry::fromFile(files[i]));
        children.append(Child{child, files[i]});
    }
    // From now on existingEntry may take a missing key under this path as proof that there is no
    // such item.
    m_listedFolders.insert(path);
    co_return children;
}

// Lists again from an empty cache if the server answers 404, since the folder may have been
// replaced by another with the same path but a new id. A second 404 reaches the caller.
QCoro::Task<QList<GoogleDriveSession::Child>> GoogleDriveSession::listFolderRetrying(QString path)
{
    QPointer<GoogleDriveSession> self(this);
    try {
        co_return co_await listFolder(path);
    } catch (const GoogleDriveError &error) {
        if (!isNotFoundStatus(error) || !self)
            throw;
    }
    // The second attempt stands outside the handler because C++ allows no co_await inside a catch
    // block.
    resetCache();
    co_return co_await listFolder(path);
}

// Answers from the cache without a request where it can. With only the root cached, "/a/b/c" leads
// to listings of "/", "/a" and "/a/b", in that order, as each listFolder first resolves its own
// folder through here.
QCoro::Task<GoogleDriveEntry> GoogleDriveSession::entry(QString path, std::shared_ptr<RemoteCancellation> cancellation)
{
    // Returns a copy, because another operation may change m_entries as soon as the caller awaits
    // something.
    if (auto found = m_entries.constFind(path); found != m_entries.cend())
        co_return GoogleDriveEntry(found.value());
    QPointer<GoogleDriveSession> self(this);
    co_await listFolder(parentPath(path), cancellation);
    if (!self)
        throw RemoteError(QStringLiteral("The Google Drive connection was closed."), ErrorKind::cancelled);
    // The parent has just been listed, so a key still missing means that there is no such item and
    // not that the cache is incomplete.
    if (auto found = m_entries.constFind(path); found != m_entries.cend())
        co_return GoogleDriveEntry(found.value());
    throw GoogleDriveError::notFound(path);
}

// A cached path comes back unchecked, so its id can still be out of date. The retry helps where
// listing a parent folder gets the 404.
QCoro::Task<GoogleDriveEntry> GoogleDriveSession::resolveEntryRetrying(QString path,
                                                                     std::shared_ptr<RemoteCancellation> cancellation)
{
    QPointer<GoogleDriveSession> self(this);
    try {
        co_return co_await entry(path, cancellation);
    } catch (const GoogleDriveError &error) {
        if (!isNotFoundStatus(error) || !self)
            throw;
    }
    resetCache();
    co_return co_await entry(path, cancellation);
}

// Unlike entry, treats absence as an answer and not an error. It goes by whether the parent was
// listed, since a key missing from an unlisted folder proves nothing; for a listed one the answer
// is as old as that listing.
QCoro::Task<std::optional<GoogleDriveEntry>> GoogleDriveSession::existingEntry(
    QString path, std::shared_ptr<RemoteCancellation> cancellation)
{
    QPointer<GoogleDriveSession> self(this);
    const QString parent = parentPath(path);
    if (!m_listedFolders.contains(parent)) {
        co_await listFolder(parent, cancellation);
        if (!self)
            throw RemoteError(QStringLiteral("The Google Drive connection was closed."), ErrorKind::cancelled);
    }
    if (auto found = m_entries.constFind(path); found != m_entries.cend())
        co_return std::optional<GoogleDriveEntry>(found.value());
    co_return std::nullopt;
}

void GoogleDriveSession::forget(const QString &path)
{
    // The added slash keeps siblings apart: forgetting "/a" must take "/a/b" along but leave
    // "/ab".
    const QString prefix = path == QLatin1String("/") ? path : path + QLatin1Char('/');
    const auto under = [&](const QString &key) { return key == path || key.startsWith(prefix); };
    // The root entry survives even when "/" is forgotten, as lookups cannot start without it. The
    // parent's listed mark stays, so the forgotten path then counts as absent without another
    // request.
    for (auto it = m_entries.begin(); it != m_entries.end();)
        it = under(it.key()) && it.key() != QLatin1String("/") ? m_entries.erase(it) : std::next(it);
    m_listedFolders.removeIf(under);
}

void GoogleDriveSession::navigated(const QString &path, const QList<RemoteFileItem> &)
{
    setCurrentPath(normalizePath(path));
}

// Reads the folder from the server and turns its children into items. Hidden ones are dropped only
// from the result; the cache keeps them, so a name check still finds them.
QCoro::Task<QList<RemoteFileItem>> GoogleDriveSession::listDirectory(QString path, bool showHidden)
{
    const QList<Child> children = co_await listFolderRetrying(normalizePath(path));
    QList<RemoteFileItem> items;
    for (const Child &child : children) {
        RemoteFileItem item;
        item.id = child.path;
        item.path = child.path;
        item.name = lastComponent(child.path);
        // A shortcut opens as what it leads to but is one entry of its own
        // folder: copies, sizes, deletes and the walks of a replace never
        // reach through it into another folder.
        item.isSymlink = child.file.shortcutDetails.has_value();
        // Of the two flags below at most one is set: a real folder is a directory, a shortcut to a
        // folder only links to one, and a shortcut to a file has neither.
        const bool folderType = child.file.effectiveMimeType() == QLatin1String(googleFolderMimeType);
        item.isDirectory = folderType && !item.isSymlink;
        item.linksToFolder = folderType && item.isSymlink;
        item.isHidden = item.name.startsWith(QLatin1Char('.'));
        item.size = child.file.sizeValue();
        item.modifiedDate = child.file.modifiedDate();
        item.version = child.file.contentVersion();
        if (showHidden || !item.isHidden)
            items.append(item);
    }
    // Folders come first, and shortcuts to folders are sorted among them because they open the
    // same way.
    std::stable_sort(items.begin(), items.end(), [](const RemoteFileItem &a, const RemoteFileItem &b) {
        if (a.opensAsFolder() != b.opensAsFolder())
            return a.opensAsFolder();
        return Collation::localizedStandardCompare(a.name, b.name) < 0;
    });
    co_return items;
}

// Collects the tree below a folder with a stack instead of recursion. A folder is recorded when
// its parent is listed, so it precedes its contents: "b" comes before "b/c.txt". Each folder
// visited is listed afresh, which renews the cache as well. The path must already be normalized.
QCoro::Task<QList<GoogleDriveSession::WalkItem>> GoogleDriveSession::walkTree(QString path,
                                                                              std::shared_ptr<RemoteCancellation> cancellation)
{
    QPointer<GoogleDriveSession> self(this);
    // A shortcut is one entry of the tree, never a way into another folder;
    // the folders seen are kept besides, so that even a Drive that lists one
    // folder in two places (or inside itself) is walked once and to its end.
    const GoogleDriveEntry start = co_await entry(path, cancellation);
    if (!self)
        throw RemoteError(QStringLiteral("The Google Drive connection was closed."), ErrorKind::cancelled);
    // Holds content ids, so when the walk starts at a shortcut, the folder it leads to counts as
    // seen from the beginning.
    QSet<QString> visited{start.contentID};
    QList<std::pair<QString, QString>> stack{{path, QString()}};
    QList<WalkItem> results;
    while (!stack.isEmpty()) {
        const auto [folder, relative] = stack.takeLast();
        // Must come before throwIfCancelled, which reads a member of the session.
        if (!self)
            throw RemoteError(QStringLiteral("The Google Drive connection was closed."), ErrorKind::cancelled);
        throwIfCancelled();
        if (cancellation && cancellation->isCancelled())
            throw RemoteError::cancelled();
        const QList<Child> children = co_await listFolder(folder, cancellation);
        for (const Child &child : children) {
            const QString name = lastComponent(child.path);
            const QString childRelative = relative.isEmpty() ? name : relative + QLatin1Char('/') + name;
            const GoogleDriveEntry childEntry = GoogleDriveEntry::fromFile(child.file);
            // Shortcuts and folders met a second time are still recorded as items; only the
            // descent into them is left out below.
            results.append(WalkItem{childRelative, childEntry});
            if (childEntry.isFolder && !childEntry.isShortcut && !visited.contains(childEntry.contentID)) {
                visited.insert(childEntry.contentID);
                stack.append({child.path, childRelative});
            }
        }
    }
    co_return results;
}

// A 404 anywhere in the walk throws away what was gathered and starts again from an empty cache,
// so the result never mixes two attempts.
QCoro::Task<QList<GoogleDriveSession::WalkItem>> GoogleDriveSession::walkTreeRetrying(
    QString path, std::shared_ptr<RemoteCancellation> cancellation)
{
    QPointer<GoogleDriveSession> self(this);
    try {
        co_return co_await walkTree(normalizePath(path), cancellation);
    } catch (const GoogleDriveError &error) {
        if (!isNotFoundStatus(error) || !self)
            throw;
    }
    resetCache();
    co_return co_await walkTree(normalizePath(path), cancellation);
}

QCoro::Task<RemoteFolderSize> GoogleDriveSession::folderSize(QString path)
{
    // Its caller is the pane's size column: the session's end is what stops it.
    const QList<WalkItem> items = co_await walkTreeRetrying(path, sessionStop());
    // What lies behind shortcuts to folders isn't counted, because the walk doesn't enter them. A
    // path that names a file fails in the walk with a not-found error.
    qint64 total = 0;
    for (const WalkItem &item : items)
        total += item.entry.size;
    co_return RemoteFolderSize{total, std::nullopt};
}

QString GoogleDriveSession::uploadName(const QString &localName) const
{
    return NativePath::validText(localName);
}

// The hold lives in this coroutine's frame, so it lasts until the whole upload, subfolders
// included, has finished or thrown.
QCoro::Task<> GoogleDriveSession::upload(QUrl localUrl, QString remotePath, ProgressCallback progress)
{
    // Titles are UTF-8: a local name that is not keeps what the user saw of it.
    const QString path = normalizePath(NativePath::validText(remotePath));
    const QString local = NativePath::pathFromUrl(localUrl);
    // Taken now: the session's end stops this upload, not one started after it.
    const TransferHold hold = holdForTransfer();
    const std::shared_ptr<RemoteCancellation> stop = sessionStop();
    co_await uploadItem(local, path, progress, stop);
}

// Sends one local item to the method for its kind; uploadDirectory calls back here for each child,
// which is how a tree is worked through. An error in a nested item ends the whole upload, and what
// was stored before it stays on Drive.
QCoro::Task<> GoogleDriveSession::uploadItem(QString local, QString path, ProgressCallback progress,
                                             std::shared_ptr<RemoteCancellation> stop)
{
    // The file system is asked on a worker thread, as a slow or network disk would otherwise block
    // the GUI.
    QFuture<LocalKind> probe = QtConcurrent::run([local] { return localKind(local); });
    const LocalKind kind = co_await probe;
    switch (kind) {
    case LocalKind::directory:
        co_await uploadDirectory(local, path, stop);
        break;
    case LocalKind::file:
        co_await uploadFile(local, path, progress, stop);
        break;
    case LocalKind::unreadable:
        throw RemoteError(QStringLiteral("Couldn't read ") + NativePath::displayText(local), ErrorKind::notFound);
    case LocalKind::special:
        throw RemoteError(QLatin1Char('"') + NativePath::displayText(lastComponent(local))
                              + QStringLiteral("\" is a link or a special file and can't be uploaded to Google Drive."),
                          ErrorKind::unsupported);
    }
}

QCoro::Task<> GoogleDriveSession::uploadDirectory(QString localPath, QString path,
                                                  std::shared_ptr<RemoteCancellation> stop)
{
    QPointer<GoogleDriveSession> self(this);
    // A real folder of that name is reused, so uploading a folder twice merges into the first one.
    const std::optional<GoogleDriveEntry> existing = co_await existingEntry(path, stop);
    // A shortcut of the name is never written through: the folder goes beside it, numbered.
    if (!existing || !existing->isFolder || existing->isShortcut)
        co_await createFolderEntry(path, stop);
    // One level of the local folder, names byte for byte (a walk below it
    // would read the same folders again as the upload goes down).
    struct Listing
    {
        // Stays false until the folder was read to its end: half a listing must not pass for a
        // complete upload.
        bool ok = false;
        QStringList names;
    };
    // The error_code forms keep the iterator from throwing; a failure to open or to step on ends
    // the loop and shows in ok.
    QFuture<Listing> reading = QtConcurrent::run([localPath] {
        Listing listing;
        std::error_code error;
        std::filesystem::directory_iterator it(NativePath::encode(localPath).toStdString(), error);
        for (const std::filesystem::directory_iterator end; !error && it != end; it.increment(error))
            listing.names.append(NativePath::decode(QByteArray::fromStdString(it->path().filename().string())));
        listing.ok = !error;
        return listing;
    });
    const Listing listing = co_await reading;
    if (!listing.ok)
        throw RemoteError(QStringLiteral("Couldn't read the folder ") + NativePath::displayText(localPath),
                          ErrorKind::permission);
    // The same mapping names the remote children below, so two local names that would end up with
    // one title are found before the first child is sent.
    const auto title = [this](const QString &name) { return uploadName(name); };
    if (const std::optional<LocalUploadTree::Clash> clash = LocalUploadTree::firstClash(listing.names, title))
        throw LocalUploadTree::clashError(*clash);
    // Children go up one after another, and both ways of stopping are tested before each, so that
    // a stop needn't wait for the rest of the folder.
    for (const QString &name : listing.names) {
        if (!self)
            throw RemoteError(QStringLiteral("The Google Drive connection was closed."), ErrorKind::cancelled);
        throwIfCancelled();
        if (stop->isCancelled())
            throw RemoteError(QStringLiteral("The upload was cancelled."), ErrorKind::cancelled);
        const QString child = localPath + QLatin1Char('/') + name;
        const QString remoteChild = childPath(path, uploadName(name));
        const ProgressCallback noProgress;
        co_await uploadItem(child, remoteChild, noProgress, stop);
    }
}

// Stores one file, either as new content of the file already at the path or as a new file beside
// what is there.
QCoro::Task<> GoogleDriveSession::uploadFile(QString localPath, QString path, ProgressCallback progress,
                                             std::shared_ptr<RemoteCancellation> stop)
{
    QPointer<GoogleDriveSession> self(this);
    const GoogleDriveEntry parent = co_await entry(parentPath(path), stop);
    const std::optional<GoogleDriveEntry> existing = co_await existingEntry(path, stop);
    // Only an ordinary file gets new content under its old id. A folder, a shortcut or a Google
    // document of that name stays as it is, and a new file is created.
    const bool replaceable = existing && !existing->isFolder && !existing->isShortcut && !existing->exportFormat;
    QString driveTitle = lastComponent(path);
    // A slash separates components in these paths, so a colon stands for it in display names:
    // "12:30.txt" is stored on Drive under the title "12/30.txt".
    driveTitle.replace(QLatin1Char(':'), QLatin1Char('/'));
    const std::optional<QString> replaceId = replaceable ? std::optional<QString>(existing->id) : std::nullopt;
    const GoogleDriveFile stored = co_await m_client.upload(localPath, driveTitle, parent.contentID, replaceId, progress, stop);
    // The file is stored by now, so a vanished session is no failure; there is just no cache left
    // to update.
    if (!self)
        co_return;
    if (existing && !replaceable)
        co_return; // the new file shows, numbered, at the next listing
    // With the new id in the cache, another upload to this path replaces this file instead of
    // creating a second one of the same name.
    m_entries.insert(path, GoogleDriveEntry::fromFile(stored));
}

// No cancellation from a caller here, so only the session's own stop can end the download.
QCoro::Task<> GoogleDriveSession::download(QString remotePath, QUrl localUrl, ProgressCallback progress)
{
    co_await download(std::move(remotePath), std::move(localUrl), std::move(progress), nullptr);
}

QCoro::Task<> GoogleDriveSession::download(QString remotePath, QUrl localUrl, ProgressCallback progress,
                                           std::shared_ptr<RemoteCancellation> cancellation)
{
    co_await downloadCounting(std::move(remotePath), std::move(localUrl), std::move(progress), std::move(cancellation));
}

QCoro::Task<std::optional<RemoteBackend::Written>> GoogleDriveSession::downloadCounted(QString remotePath,
                                                                                       QUrl localUrl,
                                                                                       ProgressCallback progress)
{
    co_return co_await downloadCounting(std::move(remotePath), std::move(localUrl), std::move(progress), nullptr);
}

// The public download methods all end here. The hold and the joined stop are taken before the
// first await, so the lookup is covered by them as well as the transfer.
QCoro::Task<RemoteBackend::Written> GoogleDriveSession::downloadCounting(QString remotePath, QUrl localUrl,
                                                                         ProgressCallback progress,
                                                                         std::shared_ptr<RemoteCancellation> cancellation)
{
    const TransferHold hold = holdForTransfer();
    cancellation = followingSessionStop(cancellation);
    const QString path = normalizePath(remotePath);
    // The caller's stop reaches the lookup too: it may wait seconds to retry a refused listing.
    const GoogleDriveEntry found = co_await resolveEntryRetrying(path, cancellation);
    if (cancellation && cancellation->isCancelled())
        throw RemoteError(QStringLiteral("The download was cancelled."), ErrorKind::cancelled);
    // Asking for a shortcut to a folder by its own path does download the folder it leads to; only
    // shortcuts met inside a folder are left out.
    if (found.isFolder)
        co_return co_await downloadFolder(path, NativePath::pathFromUrl(localUrl), progress, cancellation);
    // A single file counts as one, with the bytes the client reports as written.
    co_return Written{1, co_await downloadEntry(found, NativePath::pathFromUrl(localUrl), progress, cancellation)};
}

namespace {

// Tells which shortcuts to folders a download of folder left out, by their
// paths inside it: what they lead to is elsewhere, and the user would
// otherwise take the copy for the whole folder.
QCoro::Task<> tellShortcutsLeftOut(QString folder, QStringList relatives)
{
    const bool one = relatives.size() == 1;
    AlertRequest request;
    request.style = AlertRequest::Style::informational;
    request.messageText = one ? QStringLiteral("A Shortcut Wasn’t Downloaded")
                              : QStringLiteral("%1 Shortcuts Weren’t Downloaded").arg(relatives.size());
    request.informativeText = ReplaceSteps::namesText(relatives) + QStringLiteral(" in “") + NativePath::displayText(folder)
        + (one ? QStringLiteral("” leads to a folder elsewhere on Google Drive, so it was left out of the download.")
               : QStringLiteral("” lead to folders elsewhere on Google Drive, so they were left out of the download."))
        + QStringLiteral(" Download those folders themselves to have them here.");
    request.buttons = QStringList{QStringLiteral("OK")};
    co_await AlertPresenter::current().showAlert(request, nullptr);
}

}

// Walks the remote tree to its end before touching the disk, so a listing that fails leaves
// nothing behind locally.
QCoro::Task<RemoteBackend::Written> GoogleDriveSession::downloadFolder(QString path, QString destination,
                                                                       ProgressCallback progress,
                                                                       std::shared_ptr<RemoteCancellation> cancellation)
{
    QPointer<GoogleDriveSession> self(this);
    const QList<WalkItem> items = co_await walkTree(path, cancellation);
    // Has to be asked before downloadWalked creates the destination; afterwards the answer would
    // always be yes.
    QFuture<bool> looking = QtConcurrent::run([destination] { return FileCopier::exists(destination); });
    const bool existed = co_await looking;
    // Carries the error out of the handler, since removing the partial copy needs a co_await,
    // which a catch block doesn't allow.
    std::exception_ptr failure;
    Written written;
    try {
        written = co_await downloadWalked(items, destination, progress, cancellation);
    } catch (...) {
        failure = std::current_exception();
    }
    // A stopped download leaves nothing where there was nothing.
    if (failure && cancellation && cancellation->isCancelled() && !existed) {
        // Removes the tree only after a stop and only if the destination is new. After any other
        // error the files that arrived are kept, and a folder that existed before is never
        // removed.
        QFuture<bool> removing = QtConcurrent::run([destination] { return FileCopier::removeTree(destination); });
        co_await removing;
    }
    if (failure)
        std::rethrow_exception(failure);
    // Reached only when the download succeeded, so the user isn't told about shortcuts on top of
    // an error.
    QStringList leftOut;
    for (const WalkItem &item : items) {
        if (item.entry.isShortcut && item.entry.isFolder)
            leftOut.append(item.relativePath);
    }
    if (!leftOut.isEmpty()) {
        LOG_INFO(QStringLiteral("Left %1 shortcut(s) to folders out of the download of ").arg(leftOut.size())
                 + NativePath::displayText(path));
        // Runs detached so that the download finishes without waiting for the user to close the
        // alert. It is a free function with arguments by value because it may outlive this
        // session.
        startDetached(tellShortcutsLeftOut(lastComponent(path), leftOut),
                      QStringLiteral("Tell which shortcuts a download left out"));
    }
    co_return written;
}

// Writes the walked items below destination one after another and adds up files and bytes. Folders
// are created but not counted as files.
QCoro::Task<RemoteBackend::Written> GoogleDriveSession::downloadWalked(QList<WalkItem> items, QString destination,
                                                                       ProgressCallback progress,
                                                                       std::shared_ptr<RemoteCancellation> cancellation)
{
    QPointer<GoogleDriveSession> self(this);
    // Made before the loop, so that an empty remote folder still yields a local one.
    QFuture<std::optional<QString>> making =
        QtConcurrent::run([destination] { return LocalDownloadTarget::makeContainedFolders(destination, destination); });
    if (const std::optional<QString> failure = co_await making)
        throw RemoteError(*failure, ErrorKind::permission);
    qint64 total = 0;
    for (const WalkItem &item : items)
        total += item.entry.size;
    qint64 done = 0;
    Written written;
    for (const WalkItem &item : items) {
        // What a shortcut to a folder leads to is not in this folder, and a
        // local folder of its name would say it was, empty.
        if (item.entry.isShortcut && item.entry.isFolder)
            continue;
        if (!self)
            throw RemoteError(QStringLiteral("The Google Drive connection was closed."), ErrorKind::cancelled);
        throwIfCancelled();
        if (cancellation && cancellation->isCancelled())
            throw RemoteError(QStringLiteral("The download was cancelled."), ErrorKind::cancelled);
        // Each component is treated separately, as the slashes between them are real separators:
        // "a/../b" becomes "a/_../b" and stays below destination.
        QStringList components = item.relativePath.split(QLatin1Char('/'));
        for (QString &component : components)
            component = localName(component);
        const QString target = destination + QLatin1Char('/') + components.join(QLatin1Char('/'));
        // For a file, its parent folder is made sure of first, so the item doesn't depend on an
        // earlier one having created it.
        const QString folder = item.entry.isFolder ? target : QFileInfo(target).path();
        QFuture<std::optional<QString>> makingFolder =
            QtConcurrent::run([destination, folder] { return LocalDownloadTarget::makeContainedFolders(destination, folder); });
        if (const std::optional<QString> failure = co_await makingFolder)
            throw RemoteError(*failure, ErrorKind::permission);
        if (item.entry.isFolder)
            continue;
        // Stays empty when the caller wants no progress, since calling an empty std::function
        // would throw.
        ProgressCallback relay;
        if (progress) {
            // Shifts one file's progress to that of the whole download: with 100 of 300 bytes
            // done, 50 bytes of the current file are reported as 150 of 300. The lambda copies
            // done, so its base stays fixed for this file.
            relay = [progress, done, total](qint64 bytes, qint64) { progress(done + bytes, total); };
        }
        written.bytes += co_await downloadEntry(item.entry, target, relay, cancellation);
        ++written.files;
        // Advances by the listed size, the figure total is summed from, and not by the bytes
        // written, which may differ for an exported document.
        done += item.entry.size;
        if (progress)
            progress(done, total);
    }
    co_return written;
}

// Downloads by contentID, so a shortcut to a file yields the file it leads to.
QCoro::Task<qint64> GoogleDriveSession::downloadEntry(GoogleDriveEntry entry, QString destination,
                                                      ProgressCallback progress,
                                                      std::shared_ptr<RemoteCancellation> cancellation)
{
    // Google documents have no bytes of their own to fetch; Drive converts them to the requested
    // type at the export address.
    if (entry.exportFormat) {
        QUrl url = GoogleDriveRESTClient::fileURL(entry.contentID, QStringLiteral("export"));
        const QList<std::pair<QString, QString>> query{{QStringLiteral("mimeType"), entry.exportFormat->mimeType}};
        // The query is already encoded, and strict mode keeps QUrl from trying to correct it.
        url.setQuery(encodeQuery(query), QUrl::StrictMode);
        co_return co_await m_client.downloadAuthorized(url, destination, progress, cancellation);
    }
    co_return co_await m_client.downloadMedia(entry.contentID, destination, progress, cancellation);
}

// Drive itself allows several folders of one name in the same place, so the check for an existing
// one has to happen here.
QCoro::Task<> GoogleDriveSession::createFolder(QString path)
{
    const QString normalized = normalizePath(path);
    const std::optional<GoogleDriveEntry> existing = co_await existingEntry(normalized);
    if (existing)
        throw GoogleDriveError::alreadyExists(lastComponent(normalized));
    co_await createFolderEntry(normalized);
}

// Doesn't check for an item of the same name; that is left to the callers. uploadDirectory relies
// on this to put a new folder beside a file or shortcut of that name.
QCoro::Task<> GoogleDriveSession::createFolderEntry(QString path, std::shared_ptr<RemoteCancellation> cancellation)
{
    QPointer<GoogleDriveSession> self(this);
    const GoogleDriveEntry parent = co_await entry(parentPath(path), cancellation);
    QString title = lastComponent(path);
    // Turns the display form back into the Drive title, as uploadFile does.
    title.replace(QLatin1Char(':'), QLatin1Char('/'));
    const GoogleDriveFile created = co_await m_client.createFolder(title, parent.contentID, cancellation);
    if (!self)
        co_return;
    // The path now leads to the new folder even if another item held it before, so children
    // uploaded next go into this one.
    m_entries.insert(path, GoogleDriveEntry::fromFile(created));
    // A folder just created is empty, so it counts as listed and a following upload needs no
    // request to learn that.
    m_listedFolders.insert(path);
}

// Uses the address copied at construction, so the identity stays the same for the session's whole
// life, even if the model changes or goes.
QString GoogleDriveSession::serverIdentity() const
{
    return ReplaceJournal::normalisedServer(QStringLiteral("Google Drive of ") + m_accountEmail);
}

// Moves the item to the Trash, where deleteOutright removes it for good. The flag both take is
// ignored.
QCoro::Task<> GoogleDriveSession::deleteItem(QString path, bool)
{
    co_await removeEntry(std::move(path), false);
}

QCoro::Task<> GoogleDriveSession::deleteOutright(QString path, bool)
{
    co_await removeEntry(std::move(path), true);
}

// Drive deletes a folder with whatever is in it: it is read first, and goes only empty.
QCoro::Task<bool> GoogleDriveSession::deleteEmptyFolder(QString path)
{
    QPointer<GoogleDriveSession> self(this);
    const QString normalized = normalizePath(path);
    const GoogleDriveEntry found = co_await resolveEntryRetrying(normalized);
    // A shortcut is refused because the listing below would show the children of the folder it
    // leads to and say nothing about the shortcut itself.
    if (!found.isFolder || found.isShortcut)
        throw RemoteError(QStringLiteral("“") + NativePath::displayText(lastComponent(normalized))
                              + QStringLiteral("” isn’t a folder on Google Drive."),
                          ErrorKind::notFound);
    const QList<Child> children = co_await listFolderRetrying(normalized);
    // False tells the caller that the folder still has children and was kept.
    if (!children.isEmpty())
        co_return false;
    co_await m_client.deleteForGood(found.id);
    if (self)
        forget(normalized);
    co_return true;
}

// Deletes by the id contained in each file's version and never looks the path up. Files without
// such an id are skipped and reported together at the end, after the others have been dealt with.
QCoro::Task<> GoogleDriveSession::deleteJudgedFilesOutright(QList<JudgedFile> files)
{
    QPointer<GoogleDriveSession> self(this);
    QStringList unnamed;
    for (const JudgedFile &file : std::as_const(files)) {
        // Drive keeps a name for each of twins by their order, which moves
        // when one goes or is listed again: only the id names what was judged.
        const std::optional<QString> id = GoogleDriveFile::idOfVersion(file.version);
        if (!id) {
            unnamed.append(file.path);
            continue;
        }
        try {
            co_await m_client.deleteForGood(*id);
        } catch (const AppError &error) {
            // A file that is already gone is what was wanted, so the loop goes on; any other error
            // ends it.
            if (error.kind() != ErrorKind::notFound)
                throw;
        }
        if (!self)
            co_return;
        const QString normalized = normalizePath(file.path);
        forget(normalized);
        // Names of the remaining twins may change now, so the folder loses its listed mark and the
        // next existence check reads it again.
        m_listedFolders.remove(parentPath(normalized));
    }
    if (!unnamed.isEmpty())
        throw FilesLeftOnServer(QStringLiteral("Files whose Google Drive id wasn’t known were left as they are."), unnamed);
}

// Uses the entry's own id and not contentID, so removing a shortcut leaves what it leads to in
// place. The cache is changed only after the server has agreed.
QCoro::Task<> GoogleDriveSession::removeEntry(QString path, bool forGood)
{
    QPointer<GoogleDriveSession> self(this);
    const QString normalized = normalizePath(path);
    const GoogleDriveEntry found = co_await resolveEntryRetrying(normalized);
    if (forGood)
        co_await m_client.deleteForGood(found.id);
    else
        co_await m_client.trash(found.id);
    if (self)
        forget(normalized);
}

QCoro::Task<> GoogleDriveSession::rename(QString from, QString to, bool)
{
    QPointer<GoogleDriveSession> self(this);
    const QString source = normalizePath(from);
    const QString target = normalizePath(to);
    const GoogleDriveEntry found = co_await resolveEntryRetrying(source);
    // Also rejects a rename to the item's present name, since the item itself is then found at the
    // target.
    if (co_await existingEntry(target))
        throw GoogleDriveError::alreadyExists(lastComponent(target));
    // Only a title is sent, so the item stays in its folder whatever folder the target path names.
    // The export format is passed along because a Google document's display name can differ from
    // its title.
    const QString title = GoogleDriveDisplayNames::driveName(lastComponent(target), found.exportFormat);
    co_await m_client.rename(found.id, title);
    if (!self)
        co_return;
    // Paths below the old name are no longer valid, so the whole subtree goes. The new name isn't
    // entered; without its listed mark the folder is read again and supplies the name Drive's
    // listing leads to.
    forget(source);
    m_listedFolders.remove(parentPath(source));
}

QCoro::Task<QUrl> GoogleDriveSession::webURL(QString path, bool)
{
    // A cached entry is enough here, so for a known path no request is made.
    const GoogleDriveEntry found = co_await entry(normalizePath(path));
    const QString email = m_connection ? m_connection->accountEmail() : m_accountEmail;
    const QUrl url = GoogleDriveWebLink::forItem(found.contentID, found.isFolder, email);
    co_return url;
}

// Transfers are ended and waited for before the client closes. If the session is destroyed during
// that wait, its destructor has already closed the client.
QCoro::Task<> GoogleDriveSession::disconnect()
{
    QPointer<GoogleDriveSession> self(this);
    co_await endTransfers();
    if (self)
        m_client.close();
}
