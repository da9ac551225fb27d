#include "services/s3/S3Session.h"

#include "models/S3Connection.h"
#include "platform/AppLogger.h"
#include "platform/NativePath.h"
#include "platform/PathText.h"
#include "services/remote/FilesLeftOnServer.h"
#include "services/remote/LocalDownloadTarget.h"
#include "services/local/FileCopier.h"
#include "services/remote/LocalUploadTree.h"
#include "services/remote/RemoteCancellation.h"
#include "services/remote/RemoteCapability.h"
#include "services/remote/RemoteItemOrder.h"
#include "services/remote/ReplaceJournal.h"
#include "services/remote/ReplaceSteps.h"
#include "services/remote/StagedReplace.h"
#include "services/s3/S3ETag.h"
#include "services/s3/S3Error.h"
#include "services/s3/S3KeyPaths.h"
#include "services/s3/S3ObjectBatch.h"
#include "services/s3/S3Retry.h"

#include <QCoroFuture>
#include <QDir>
#include <QHash>
#include <QSet>
#include <QtConcurrent>

#include <algorithm>
#include <filesystem>
#include <sys/stat.h>

using namespace S3KeyPaths;

namespace {

// Rows are named relative to the listed prefix, and their paths are that
// prefix and name: s3TrimSlashes of a file row's path is its key again, and
// s3FolderPrefix of a folder row's path its common prefix.
RemoteFileItem folderItem(const QString &prefix, const QString &name)
{
    RemoteFileItem item;
    item.path = QLatin1Char('/') + prefix + name;
    item.id = item.path;
    item.name = name;
    item.isDirectory = true;
    item.isHidden = name.startsWith(QLatin1Char('.'));
    return item;
}

RemoteFileItem fileItem(const QString &prefix, const QString &name, const S3ObjectListing::Object &object)
{
    RemoteFileItem item = folderItem(prefix, name);
    item.isDirectory = false;
    item.size = object.size;
    item.modifiedDate = object.lastModified;
    // What a replace's settle recognises the object's content by; a server-side
    // copy of an object uploaded in one request keeps it.
    item.version = S3ETag::unquoted(object.etag);
    return item;
}

void logLeftOut(const QString &entry, const QString &prefix)
{
    LOG_WARN(QStringLiteral("S3 listing of \"") + prefix + QStringLiteral("\" leaves out \"") + entry
             + QStringLiteral("\": its name can't be a path of its own"));
}

// Blocking file-system calls run on workers through these free functions:
// GCC 12 frees a coroutine parameter that a lambda inside the coroutine
// captured by copy.
bool isFolderNotLink(QString path)
{
    struct stat info {};
    return ::lstat(NativePath::encode(path).constData(), &info) == 0 && S_ISDIR(info.st_mode);
}

// Why the first of the folders below root that could not be made wasn't.
std::optional<QString> makePaths(QString root, QStringList paths)
{
    for (const QString &path : paths) {
        if (std::optional<QString> failure = LocalDownloadTarget::makeContainedFolders(root, path))
            return failure;
    }
    return std::nullopt;
}

QCoro::Task<> makeFolders(QString root, QStringList paths)
{
    const std::optional<QString> failed = co_await QtConcurrent::run(&makePaths, root, paths);
    if (failed)
        throw RemoteError(*failed, ErrorKind::permission);
}


// Stops a batch once the session is gone, its connection closed or the caller stopped waiting.
S3ObjectBatch::Check stillWanted(QPointer<S3Session> session, S3CancelFlag cancel,
                                 std::shared_ptr<RemoteCancellation> cancellation = {})
{
    return [session, cancel, cancellation] {
        if (!session || cancel->load() || (cancellation && cancellation->isCancelled()))
            throw RemoteError::cancelled();
    };
}

// The folder nearest to all the paths, and each path below it.
std::pair<QString, QStringList> belowCommonFolder(const QStringList &paths)
{
    QString folder = PathText::parent(paths.first());
    for (const QString &path : paths) {
        while (!PathText::isAtOrBelow(path, folder) || path == folder)
            folder = PathText::parent(folder);
    }
    QStringList relatives;
    for (const QString &path : paths)
        relatives.append(path.mid(folder.size() + (folder.endsWith(QLatin1Char('/')) ? 0 : 1)));
    return {folder, relatives};
}

// Files the server still holds after it answered their delete twice, in a
// batch and alone, and files of other names it deleted for them (taken:
// the path deleted, and the path it was asked to delete): what was left
// and what was taken where, from the paths given the delete.
FilesLeftOnServer leftOnServer(QStringList paths, QList<std::pair<QString, QString>> taken = {})
{
    QStringList told;
    if (!paths.isEmpty()) {
        const auto [folder, relatives] = belowCommonFolder(paths);
        const bool one = paths.size() == 1;
        told << ReplaceSteps::namesText(relatives) + QStringLiteral(" in “") + NativePath::displayText(folder)
                + (one ? QStringLiteral("” couldn’t be deleted: the server answered twice that it was, but it is still "
                                        "there. It was left as it is.")
                       : QStringLiteral("” couldn’t be deleted: the server answered twice that they were, but they are "
                                        "still there. They were left as they are."));
        LOG_WARN(QStringLiteral("S3 kept after its delete was answered twice: ") + paths.join(QStringLiteral(", ")));
    }
    QStringList takenPaths;
    if (!taken.isEmpty()) {
        QStringList asked;
        for (const auto &[gone, name] : std::as_const(taken)) {
            takenPaths.append(gone);
            asked.append(name);
        }
        const auto [folder, relatives] = belowCommonFolder(takenPaths + asked);
        const bool one = taken.size() == 1;
        told << QStringLiteral("When asked to delete ") + ReplaceSteps::namesText(relatives.mid(takenPaths.size()))
                + QStringLiteral(", the server deleted ") + ReplaceSteps::namesText(relatives.mid(0, takenPaths.size()))
                + QStringLiteral(" in “") + NativePath::displayText(folder)
                + (one ? QStringLiteral("”, which it takes for that name: it is gone.")
                       : QStringLiteral("”, which it takes for those names: they are gone."));
        LOG_WARN(QStringLiteral("S3 deleted other keys than those asked: ") + takenPaths.join(QStringLiteral(", ")));
    }
    return FilesLeftOnServer(told.join(u' '), paths, takenPaths);
}

// A key with white space at either end may be taken for its twin without
// it by a server that trims the key of a delete ("x " deleting "x"): the
// twins of such keys that weren't asked for themselves, with the key each
// is the twin of.
QHash<QString, QString> trimmedTwins(const QList<QString> &keys)
{
    const QSet<QString> asked(keys.cbegin(), keys.cend());
    QHash<QString, QString> twins;
    for (const QString &key : keys) {
        const QString twin = key.trimmed();
        if (twin != key && !twin.isEmpty() && !asked.contains(twin))
            twins.insert(twin, key);
    }
    return twins;
}

// A folder download's bytes: those of finished objects and what has
// arrived of the ones still running.
struct ArrivedBytes
{
    qint64 finished = 0;
    qint64 files = 0;
    QHash<qsizetype, qint64> running;

    void finish(qsizetype index, qint64 written)
    {
        running.remove(index);
        finished += written;
        ++files;
    }
    qint64 sum() const
    {
        qint64 bytes = finished;
        for (const qint64 part : running)
            bytes += part;
        return bytes;
    }
};

QCoro::Task<> downloadThen(S3RESTClient *client, QString key, QString destination,
                           S3RESTClient::ProgressCallback progress, std::function<void(qint64)> finished,
                           std::shared_ptr<RemoteCancellation> cancellation)
{
    finished(co_await client->downloadObject(key, destination, progress, cancellation));
}

QCoro::Task<> uploadOrStopOthers(S3RESTClient *client, QString localPath, QString key,
                                 std::shared_ptr<RemoteCancellation> stopOthers, std::shared_ptr<bool> sent)
{
    std::exception_ptr failure;
    try {
        co_await client->uploadFile(localPath, key, {}, stopOthers);
        *sent = true;
    } catch (...) {
        failure = std::current_exception();
    }
    if (failure) {
        // Queued: the batch takes this failure first, not the cancellations it causes.
        QMetaObject::invokeMethod(
            stopOthers.get(), [stopOthers] { stopOthers->cancel(); }, Qt::QueuedConnection);
        std::rethrow_exception(failure);
    }
}

// A folder's upload that ended early, told with what it never sent; what
// ended it is kept for what it says of the server (gaveUpOnBusyServer).
class UnsentError : public RemoteError
{
public:
    UnsentError(const RemoteError &told, std::exception_ptr cause)
        : RemoteError(told)
        , m_cause(std::move(cause))
    {
    }
    const std::exception_ptr &cause() const { return m_cause; }

private:
    std::exception_ptr m_cause;
};

// The failure that ended a folder's upload, naming the files (by their
// paths from the folder's own name) it never sent, by name: the walk's
// order is the file system's, which tells the user nothing.
std::exception_ptr unsentFailure(const std::exception_ptr &failure, const QString &folderName, const QStringList &files,
                                 const QList<std::shared_ptr<bool>> &sent)
{
    try {
        std::rethrow_exception(failure);
    } catch (const AppError &error) {
        QStringList unsent;
        for (qsizetype index = 0; index < files.size(); ++index) {
            if (!*sent.at(index))
                unsent.append(NativePath::displayText(folderName + QLatin1Char('/') + files.at(index)));
        }
        std::sort(unsent.begin(), unsent.end());
        if (!unsent.isEmpty())
            return std::make_exception_ptr(UnsentError(LocalUploadTree::unsentError(error, unsent), failure));
    } catch (...) {
    }
    return failure;
}

// A folder is made only where nothing is: the keys below a taken prefix
// would mix with what is there.
QCoro::Task<> refuseTakenPrefix(S3RESTClient *client, QString prefix)
{
    const S3ObjectListing taken = co_await client->listObjects(prefix, std::nullopt);
    if (!taken.objects.isEmpty() || !taken.commonPrefixes.isEmpty())
        throw S3Error::nameTaken(s3LastPathComponent(prefix));
}

bool removeIfStillThere(QString path)
{
    return FileCopier::removeTree(path);
}

// An object's version as a listing row of it gives it.
QString versionOfObject(const S3ObjectListing::Object &object)
{
    return StagedReplace::versionOf(fileItem(QString(), object.key, object));
}

QCoro::Task<> noteVersion(S3RESTClient *client, QString path, std::shared_ptr<QHash<QString, QString>> found)
{
    const QString key = s3TrimSlashes(path);
    if (const std::optional<S3ObjectListing::Object> object = co_await client->headObject(key))
        found->insert(path, versionOfObject(*object));
}

// The condition a copy may carry for the version its destination is
// expected to read as: the ETag in it (as a version of an object names
// it), or "only where nothing is" where nothing is expected. Nothing
// where the version names no ETag (a listing that gave none).
std::optional<QString> conditionFor(const QString &expected)
{
    if (expected.isEmpty())
        return QString();
    const QStringList parts = expected.split(u' ');
    if (parts.size() != 4 || parts.at(0) != u"file" || parts.at(2) != u"version" || parts.at(3).isEmpty())
        return std::nullopt;
    return u'"' + parts.at(3) + u'"';
}

// The copy goes only over what its destination is expected to hold: a
// write of another client's since the replace read the item (minutes ago,
// in a large one) is never overwritten. Where the server is known to hold
// copies to their conditions, the copy carries the version expected as
// its condition and needs no read first: the server refuses it where
// anything else is there, however late it landed. Elsewhere the
// destination is read just before its copy, and that read is all the
// guard there is.
QCoro::Task<> copyIfUnchanged(S3RESTClient *client, NamedFiles::Copy copy,
                              std::shared_ptr<QList<NamedFiles::Copied>> results, qsizetype index);

QCoro::Task<> copyAndTell(S3RESTClient *client, NamedFiles::Copy copy, std::shared_ptr<QList<NamedFiles::Copied>> results,
                          qsizetype index, NamedFiles::Made made)
{
    const QPointer<S3RESTClient> guarded(client);
    const QString key = s3TrimSlashes(copy.to);
    client->forgetCopyTries(key);
    std::exception_ptr failure;
    try {
        co_await copyIfUnchanged(client, std::move(copy), results, index);
    } catch (...) {
        failure = std::current_exception();
    }
    if (failure) {
        // A try whose answer was lost may have placed the new file, though
        // a stop or a failure ended the copy after it.
        if (made && guarded && guarded->copyMayHaveLanded(key)) {
            // Bound before the await: GCC 12 destroys twice an aggregate temporary inside it.
            const NamedFiles::Copied maybe{false, QString(), true};
            co_await made(index, maybe);
        }
        std::rethrow_exception(failure);
    }
    if (made)
        co_await made(index, results->at(index));
}

// A refused copy's key, read again: this copy's own where it holds what was
// copied, can't be told where nothing says whether it does, else another
// client's write. Whether it reads as expected still (the refusal guarded
// nothing): nothing is noted then.
QCoro::Task<bool> noteRefused(S3RESTClient *client, QString key, QString from, QString expected,
                              std::shared_ptr<QList<NamedFiles::Copied>> results, qsizetype index)
{
    const std::optional<S3ObjectListing::Object> there = co_await client->headObject(key);
    const QString now = there ? versionOfObject(*there) : QString();
    if (now == expected)
        co_return true;
    S3RESTClient::CopyHeld held = S3RESTClient::CopyHeld::other;
    if (there)
        held = co_await client->holdsCopyOf(*there, from);
    if (held == S3RESTClient::CopyHeld::same)
        (*results)[index] = {true, S3ETag::unquoted(there->etag)};
    else
        (*results)[index] = {false, now, held == S3RESTClient::CopyHeld::cantTell};
    co_return false;
}

QCoro::Task<> copyIfUnchanged(S3RESTClient *client, NamedFiles::Copy copy,
                              std::shared_ptr<QList<NamedFiles::Copied>> results, qsizetype index)
{
    const QString key = s3TrimSlashes(copy.to);
    const QString from = s3TrimSlashes(copy.from);
    std::optional<QString> answered;
    bool refused = false;
    const std::optional<QString> known = client->holdsConditions() ? conditionFor(copy.expected) : std::nullopt;
    if (known) {
        const S3RESTClient::HeldCopy held = co_await client->copyObjectHeldTo(from, key, *known);
        answered = held.answered;
        refused = !held.answered && !held.unguarded;
    }
    std::optional<S3ObjectListing::Object> there;
    QString now;
    if (!answered && !refused) {
        there = co_await client->headObject(key);
        now = there ? versionOfObject(*there) : QString();
        if (now != copy.expected) {
            (*results)[index] = {false, now};
            co_return;
        }
        // Over nothing there, or over the ETag read; a head without one leaves the read alone to stand.
        std::optional<QString> condition = QString();
        if (there)
            condition = there->etag.isEmpty() ? std::nullopt : std::optional<QString>(there->etag);
        answered = co_await client->copyObjectOver(from, key, condition);
    }
    if (!answered) {
        // A refusal is another client's write only where the key reads
        // otherwise now, and holds other than what was copied: a copy that
        // landed while its answer was lost meets its own copy when sent
        // again, by the network layer itself or after a busy answer.
        if (!co_await noteRefused(client, key, from, copy.expected, results, index))
            co_return;
        client->dropConditions();
        answered = co_await client->copyObjectOver(from, key, std::nullopt);
    }
    (*results)[index] = {true, answered.value_or(QString())};
}

// The keys a probe writes below its path: the one copied onto, and the one copied.
QList<QString> probeKeys(const QString &probe)
{
    const QString folder = s3TrimSlashes(probe) + QLatin1Char('/');
    return {folder + QStringLiteral("condition"), folder + QStringLiteral("source")};
}

QStringList pathsOf(const QList<QString> &keys)
{
    QStringList paths;
    for (const QString &key : keys)
        paths.append(QLatin1Char('/') + key);
    return paths;
}

}

S3Session::S3Session(S3Connection *connection, const QString &secretAccessKey)
    : RemoteBackend(RemoteBackend::initialPath(connection->uuid()))
    , m_connection(connection)
    , m_connectionUUID(connection->uuid())
    , m_serverIdentity(ReplaceJournal::normalisedServer(QStringLiteral("bucket “") + connection->bucket()
                                                        + QStringLiteral("” at ") + connection->endpoint()
                                                        + QStringLiteral(" (") + connection->region() + u')'))
    , m_name(connection->name())
    , m_client(new S3RESTClient(makeConfiguration(connection, secretAccessKey), this))
    , m_cancel(std::make_shared<std::atomic_bool>(false))
{
    // A request the server is too busy for waits no longer than the session's work does.
    m_client->setStop([this] { return sessionStop(); });
}

S3Session::~S3Session() = default;

S3Configuration S3Session::makeConfiguration(S3Connection *connection, const QString &secretAccessKey)
{
    const QString endpointText = connection->endpoint();
    const QUrl endpoint(endpointText, QUrl::StrictMode);
    if (!endpoint.isValid() || endpoint.host().isEmpty())
        throw S3Error::invalidConfiguration(QLatin1Char('"') + endpointText
                                            + QStringLiteral("\" isn't a valid endpoint URL"));
    const QString scheme = endpoint.scheme().toLower();
    if (scheme != u"https" && scheme != u"http")
        throw S3Error::invalidConfiguration(QStringLiteral("the endpoint must start with https:// or http://"));
    if (secretAccessKey.isEmpty())
        throw S3Error::invalidConfiguration(QStringLiteral("no secret access key is saved for this connection"));
    return S3Configuration{endpoint,
                           connection->region(),
                           connection->bucket(),
                           connection->accessKeyId(),
                           secretAccessKey,
                           connection->usePathStyle()};
}

QString S3Session::displayName() const
{
    return m_connection ? m_connection->name() : m_name;
}

int S3Session::capabilities() const
{
    return RemoteCapability::s3Session;
}

QCoro::Task<QList<RemoteFileItem>> S3Session::listDirectory(QString path, bool showHidden)
{
    QPointer<S3Session> self(this);
    const QString prefix = s3FolderPrefix(path);
    QList<RemoteFileItem> folders;
    QList<RemoteFileItem> files;
    std::optional<QString> token;
    QSet<QString> seenTokens;
    S3CancelFlag cancel = m_cancel;
    while (true) {
        if (!self || cancel->load())
            throw RemoteError::cancelled();
        const S3ObjectListing page = co_await m_client->listObjects(prefix, token);
        // An entry whose name is empty, "." or ".." would share its path
        // with another row, or lead elsewhere once a path is read as one:
        // every action on such a row would act on other keys. It is left out.
        for (const QString &commonPrefix : page.commonPrefixes) {
            if (const std::optional<QString> name = s3ChildName(commonPrefix, prefix, true))
                folders.append(folderItem(prefix, *name));
            else
                logLeftOut(commonPrefix, prefix);
        }
        for (const S3ObjectListing::Object &object : page.objects) {
            if (object.key == prefix)
                continue; // the listed folder's own marker
            if (const std::optional<QString> name = s3ChildName(object.key, prefix, false))
                files.append(fileItem(prefix, *name, object));
            else
                logLeftOut(object.key, prefix);
        }
        token = S3RESTClient::nextPage(page, seenTokens);
        if (!token)
            break;
    }

    // A file "b" and a folder "b/" share a path; the folder's identity gets its
    // slash back so that selecting, deleting or dragging one never means the other.
    QSet<QString> filePaths;
    for (const RemoteFileItem &file : files)
        filePaths.insert(file.path);
    QList<RemoteFileItem> items;
    for (RemoteFileItem &folder : folders) {
        if (filePaths.contains(folder.path))
            folder.id = folder.path + QLatin1Char('/');
        if (showHidden || !folder.isHidden)
            items.append(folder);
    }
    for (const RemoteFileItem &file : files) {
        if (showHidden || !file.isHidden)
            items.append(file);
    }
    sortRemoteItemsFoldersFirst(items);
    co_return items;
}

QCoro::Task<RemoteFolderSize> S3Session::folderSize(QString path)
{
    const QList<S3ObjectListing::Object> objects = co_await m_client->listAllObjectsAndWrites(s3FolderPrefix(path), m_cancel);
    qint64 total = 0;
    for (const S3ObjectListing::Object &object : objects)
        total += object.size;
    co_return RemoteFolderSize{total, std::nullopt};
}

QCoro::Task<QList<RemoteBackend::TreeEntry>> S3Session::listTree(QString path)
{
    const QString root = s3FolderPrefix(path);
    const QList<S3ObjectListing::Object> objects = co_await m_client->listAllObjectsAndWrites(root, m_cancel);
    co_return readTree(root, objects).entries;
}

QCoro::Task<QStringList> S3Session::unlistedBelow(QString path)
{
    const QString root = s3FolderPrefix(path);
    const QList<S3ObjectListing::Object> objects = co_await m_client->listAllObjectsAndWrites(root, m_cancel);
    co_return readTree(root, objects).unlisted;
}

S3Session::TreeRead S3Session::readTree(const QString &root, const QList<S3ObjectListing::Object> &objects)
{
    // Each key is read as the folder-by-folder listing reads it: every
    // folder on its way is a row, up to a name that can't be a path of its
    // own, below which that listing shows nothing.
    TreeRead read;
    QSet<QString> folders;
    QSet<QString> leftOut;
    for (const S3ObjectListing::Object &object : objects) {
        if (!object.key.startsWith(root) || object.key == root)
            continue;
        const bool isMarker = object.key.endsWith(QLatin1Char('/'));
        const QStringList names = object.key.sliced(root.size()).chopped(isMarker ? 1 : 0).split(QLatin1Char('/'));
        QString relative;
        QString prefix = root;
        for (qsizetype index = 0; index < names.size(); ++index) {
            const QString &name = names.at(index);
            if (!PathText::isPlainName(name)) {
                read.unlisted.append(object.key);
                if (!leftOut.contains(prefix + name)) {
                    leftOut.insert(prefix + name);
                    logLeftOut(prefix + name, prefix);
                }
                break;
            }
            relative = relative.isEmpty() ? name : relative + QLatin1Char('/') + name;
            if (!isMarker && index == names.size() - 1) {
                read.entries.append({relative, fileItem(prefix, name, object)});
            } else if (!folders.contains(relative)) {
                folders.insert(relative);
                read.entries.append({relative, folderItem(prefix, name)});
            }
            prefix += name + QLatin1Char('/');
        }
    }
    return read;
}

QCoro::Task<> S3Session::createFolder(QString path)
{
    const QString prefix = s3FolderPrefix(path);
    if (prefix.isEmpty())
        throw S3Error::invalidConfiguration(QStringLiteral("the bucket root already exists"));
    co_await refuseTakenPrefix(m_client, prefix);
    co_await m_client->putEmptyObject(prefix);
}

QCoro::Task<> S3Session::deleteItem(QString path, bool isDirectory)
{
    // The empty key addresses the bucket itself, and the empty prefix every
    // object in it: neither is ever something the user chose to delete.
    if (s3TrimSlashes(path).isEmpty())
        throw S3Error::invalidConfiguration(QStringLiteral("the bucket root can't be deleted"));
    if (!isDirectory) {
        // A server may answer the delete and keep the key: it is read back, as a folder's are.
        const QList<QString> keys{s3TrimSlashes(path)};
        const QStringList paths{path};
        co_await deleteNamed(keys, paths, true);
        co_return;
    }
    QPointer<S3Session> self(this);
    // Taken now: once the session's end began, no further key of this folder goes.
    const S3ObjectBatch::Check wanted = stillWanted(self, m_cancel, sessionStop());
    const QString prefix = s3FolderPrefix(path);
    // A listing that lags behind writes leaves out what was written a
    // moment ago: what this connection wrote there goes too, by its name.
    const QList<S3ObjectListing::Object> objects = co_await m_client->listAllObjectsAndWrites(prefix, m_cancel);
    if (!self)
        throw RemoteError::cancelled();
    QList<QString> keys;
    // What each key held when listed: one listed again as it was is the
    // one asked for; one written anew since is another program's.
    QHash<QString, std::pair<QString, qint64>> listedAs;
    for (const S3ObjectListing::Object &object : objects) {
        keys.append(object.key);
        listedAs.insert(object.key, {object.etag, object.size});
    }
    if (!keys.contains(prefix))
        keys.append(prefix);
    const QSet<QString> asked(keys.cbegin(), keys.cend());
    const QSet<QString> named = co_await m_client->deleteObjects(keys, wanted);
    if (!self)
        throw RemoteError::cancelled();
    // Each key is proven gone by the batch's answer naming it, or read back
    // by its name: a listing may still name a key deleted a moment ago, or
    // no longer one the server kept.
    QStringList kept = co_await keptAfterDelete(keys, pathsOf(keys), named);
    if (!self)
        throw RemoteError::cancelled();
    // What was asked is not all the folder may hold: a key another client
    // wrote meanwhile, which only a listing can find.
    const QList<S3ObjectListing::Object> left = co_await m_client->listAllObjects(prefix, m_cancel);
    if (!self)
        throw RemoteError::cancelled();
    QStringList names;
    QList<QString> listedAgain;
    for (const S3ObjectListing::Object &object : left) {
        const auto first = listedAs.constFind(object.key);
        const bool unchanged = first != listedAs.cend() && !object.etag.isEmpty()
                               && S3ETag::unquoted(first->first) == S3ETag::unquoted(object.etag)
                               && first->second == object.size;
        if (!asked.contains(object.key) || (named.contains(object.key) && !unchanged))
            names.append(object.key.sliced(prefix.size()));
        else if (named.contains(object.key))
            listedAgain.append(object.key);
    }
    // A batch's answer may name a key deleted that the server keeps: one a
    // listing still shows as it was first listed is read by its name, and
    // deleted once more alone where it is there.
    if (!listedAgain.isEmpty()) {
        kept += co_await keptAfterDelete(listedAgain, pathsOf(listedAgain), {});
        if (!self)
            throw RemoteError::cancelled();
    }
    if (names.isEmpty() && kept.isEmpty())
        co_return;
    if (names.isEmpty())
        throw leftOnServer(kept);
    for (const QString &keptPath : kept) {
        const QString key = keptPath.mid(1);
        names.append(key == prefix ? key : key.sliced(prefix.size()));
    }
    throw RemoteError(QStringLiteral("“") + s3LastPathComponent(prefix) + QStringLiteral("” wasn’t deleted whole: ")
                          + ReplaceSteps::namesText(names)
                          + (names.size() == 1 ? QStringLiteral(" is still in it.") : QStringLiteral(" are still in it.")),
                      ErrorKind::other);
}

// Up to a thousand keys a request; a key already gone is deleted all the
// same. Keys the server still holds afterwards go once more alone, and
// those it keeps even then are told, once every other key went, as are
// files of other names the server deleted for them.
QCoro::Task<> S3Session::deleteFilesOutright(QStringList paths)
{
    QList<QString> keys;
    for (const QString &path : std::as_const(paths))
        keys.append(s3TrimSlashes(path));
    if (keys.contains(QString()))
        throw S3Error::invalidConfiguration(QStringLiteral("the bucket root can't be deleted"));
    co_await deleteNamed(keys, paths, false);
}

QCoro::Task<> S3Session::deleteNamed(QList<QString> keys, QStringList paths, bool alone)
{
    QPointer<S3Session> self(this);
    const S3ObjectBatch::Check wanted = stillWanted(self, m_cancel, sessionStop());
    // A twin there before the delete and gone after it was taken by the server.
    const QHash<QString, QString> twins = trimmedTwins(keys);
    QList<QString> twinsThere;
    if (!twins.isEmpty())
        twinsThere = co_await m_client->keysHeld(twins.keys());
    if (!self)
        throw RemoteError::cancelled();
    if (alone)
        co_await m_client->deleteObject(keys.first());
    else
        co_await m_client->deleteObjects(keys, wanted);
    if (!self)
        throw RemoteError::cancelled();
    // Every key is read back by its name, those a batch's answer named as
    // deleted too: a server may name a key deleted and keep it, and no
    // listing after it here would show that.
    const QStringList left = co_await keptAfterDelete(keys, paths, {});
    QList<std::pair<QString, QString>> taken;
    if (!twinsThere.isEmpty()) {
        const QList<QString> still = co_await m_client->keysHeld(twinsThere);
        for (const QString &twin : std::as_const(twinsThere)) {
            if (!still.contains(twin))
                taken.append({QLatin1Char('/') + twin, paths.at(keys.indexOf(twins.value(twin)))});
        }
    }
    if (!left.isEmpty() || !taken.isEmpty())
        throw leftOnServer(left, taken);
}

QCoro::Task<QStringList> S3Session::keptAfterDelete(QList<QString> keys, QStringList paths, QSet<QString> named)
{
    QPointer<S3Session> self(this);
    const S3ObjectBatch::Check wanted = stillWanted(self, m_cancel, sessionStop());
    // The keys named are left to the caller, which proves them otherwise
    // (a folder's listing after its delete finds one the server kept).
    // Every other is read back by its name: a lone DELETE's answer names
    // nothing, and a batch's may leave a key out. A file already gone is
    // no failure.
    QList<QString> unnamed;
    for (const QString &key : std::as_const(keys)) {
        if (!named.contains(key))
            unnamed.append(key);
    }
    QList<QString> kept = co_await m_client->keysHeld(unnamed);
    if (!self)
        throw RemoteError::cancelled();
    if (!kept.isEmpty())
        kept = co_await m_client->deleteAgainAlone(kept, wanted);
    const QSet<QString> still(kept.cbegin(), kept.cend());
    QStringList left;
    for (qsizetype index = 0; index < keys.size(); ++index) {
        if (still.contains(keys.at(index)))
            left.append(paths.at(index));
    }
    co_return left;
}

QCoro::Task<QHash<QString, QString>> S3Session::versionsByName(QStringList paths)
{
    QPointer<S3Session> self(this);
    S3RESTClient *client = m_client;
    const auto found = std::make_shared<QHash<QString, QString>>();
    // A local: GCC 12 destroys a capturing lambda inside a co_await expression twice.
    const S3ObjectBatch::Job read = [client, paths, found](qsizetype index) {
        return noteVersion(client, paths.at(index), found);
    };
    const S3ObjectBatch::Check wanted = stillWanted(self, m_cancel, sessionStop());
    co_await S3ObjectBatch::run(paths.size(), read, wanted);
    co_return *found;
}

QCoro::Task<QList<NamedFiles::Copied>> S3Session::copyWhereUnchanged(QList<Copy> copies, QString probe, Made made)
{
    QPointer<S3Session> self(this);
    S3RESTClient *client = m_client;
    const auto results = std::make_shared<QList<Copied>>(copies.size());
    // A local: GCC 12 destroys a capturing lambda inside a co_await expression twice.
    const S3ObjectBatch::Job copyOne = [client, copies, results, made](qsizetype index) {
        return copyAndTell(client, copies.at(index), results, index, made);
    };
    // Taken now: a copy of a replace must not start once the session's end began.
    const S3ObjectBatch::Check wanted = stillWanted(self, m_cancel, sessionStop());
    if (copies.isEmpty())
        co_return *results;
    // Before the first copy on a condition: a condition the server takes and ignores guards nothing.
    wanted();
    if (!probe.isEmpty())
        co_await learnConditionsBelow(probe);
    if (!self)
        throw RemoteError::cancelled();
    // Twice as many as run at once: where each reads its key before its
    // copy, reads and copies go on connections of their own, so both stay
    // busy; where none reads, the copies queue for their connections.
    co_await S3ObjectBatch::run(copies.size(), copyOne, wanted, 2 * S3ObjectBatch::requestsAtOnce);
    co_return *results;
}

bool S3Session::gaveUpOnBusyServer(const std::exception_ptr &failure) const
{
    // Every busy answer a request meets is waited out (S3Retry::run): one
    // that ends it was met for as long as a request waits. A connection that
    // closed says nothing of the server.
    std::exception_ptr cause = failure;
    try {
        std::rethrow_exception(failure);
    } catch (const UnsentError &unsent) {
        cause = unsent.cause();
    } catch (...) {
    }
    try {
        std::rethrow_exception(cause);
    } catch (const S3Error &error) {
        return error.errorCase() == S3Error::Case::requestFailed && S3Retry::isBusy(cause);
    } catch (...) {
    }
    return false;
}

bool S3Session::probesBeforeCopies() const
{
    return m_client->learnsConditionsFirst();
}

QCoro::Task<> S3Session::learnConditionsBelow(QString probe)
{
    QPointer<S3Session> self(this);
    const QList<QString> keys = probeKeys(probe);
    std::exception_ptr failure;
    bool wrote = true;
    try {
        wrote = co_await m_client->learnConditions(keys.at(0), keys.at(1));
    } catch (...) {
        failure = std::current_exception();
    }
    if (!self)
        throw RemoteError::cancelled();
    // The probe's keys go whatever it learnt: they hold nothing of anyone's.
    if (wrote) {
        try {
            co_await deleteNamed(keys, pathsOf(keys), false);
            if (self)
                m_probesGone.insert(probe);
        } catch (const FilesLeftOnServer &) {
            // Keys the server keeps hold nothing of the user's: the copies
            // go on, and the probe's clearing after them tells what is left.
        } catch (const AppError &) {
            if (!failure)
                failure = std::current_exception();
        }
    }
    if (failure)
        std::rethrow_exception(failure);
}

QCoro::Task<> S3Session::clearProbe(QString probe)
{
    if (m_probesGone.remove(probe))
        co_return;
    const QList<QString> keys = probeKeys(probe);
    co_await deleteNamed(keys, pathsOf(keys), false);
}

QCoro::Task<bool> S3Session::holdsByName(QString prefix)
{
    const QList<S3ObjectListing::Object> listed = co_await m_client->listAllObjects(prefix, m_cancel);
    QList<QString> keys;
    for (const S3ObjectListing::Object &object : listed) {
        if (object.key != prefix)
            keys.append(object.key);
    }
    // A few at a time: a folder that truly holds something says so at the first of them.
    constexpr qsizetype atOnce = 2 * S3ObjectBatch::requestsAtOnce;
    for (qsizetype from = 0; from < keys.size(); from += atOnce) {
        if (!(co_await m_client->keysHeld(keys.mid(from, atOnce))).isEmpty())
            co_return true;
    }
    co_return false;
}

// An empty folder is its marker alone: only that key goes, so that a file
// written below it meanwhile is never taken with it.
QCoro::Task<bool> S3Session::deleteEmptyFolder(QString path)
{
    const QString prefix = s3FolderPrefix(path);
    if (prefix.isEmpty())
        throw S3Error::invalidConfiguration(QStringLiteral("the bucket root can't be deleted"));
    const S3ObjectListing page = co_await m_client->listObjects(prefix, std::nullopt);
    const bool marked = std::any_of(page.objects.cbegin(), page.objects.cend(),
                                    [&](const S3ObjectListing::Object &object) { return object.key == prefix; });
    const bool holds = page.nextContinuationToken || !page.commonPrefixes.isEmpty()
        || std::any_of(page.objects.cbegin(), page.objects.cend(),
                       [&](const S3ObjectListing::Object &object) { return object.key != prefix; });
    if (holds && co_await holdsByName(prefix))
        co_return false;
    if (!marked)
        throw RemoteError(QStringLiteral("“") + NativePath::displayText(PathText::lastComponent(s3TrimSlashes(path)))
                              + QStringLiteral("” isn’t a folder in the bucket."),
                          ErrorKind::notFound);
    co_await m_client->deleteObject(prefix);
    co_return true;
}

// Each a listing and a delete of its own: side by side, as many as go at once.
QCoro::Task<QList<bool>> S3Session::deleteEmptyFolders(QStringList paths)
{
    QPointer<S3Session> self(this);
    const auto gone = std::make_shared<QList<bool>>(paths.size(), false);
    // A local: GCC 12 destroys a capturing lambda inside a co_await expression twice.
    const S3ObjectBatch::Job deleteOne = [this, paths, gone](qsizetype index) {
        return noteFolderGone(paths.at(index), gone, index);
    };
    const S3ObjectBatch::Check wanted = stillWanted(self, m_cancel, sessionStop());
    co_await S3ObjectBatch::run(paths.size(), deleteOne, wanted);
    co_return *gone;
}

QCoro::Task<> S3Session::noteFolderGone(QString path, std::shared_ptr<QList<bool>> gone, qsizetype index)
{
    (*gone)[index] = co_await deleteEmptyFolderIfThere(std::move(path));
}

QString S3Session::uploadName(const QString &localName) const
{
    return NativePath::validText(localName);
}

QCoro::Task<> S3Session::upload(QUrl localUrl, QString remotePath, ProgressCallback progress)
{
    // Keys are UTF-8: a local name that is not keeps what the user saw of it.
    remotePath = NativePath::validText(remotePath);
    const QString localPath = NativePath::pathFromUrl(localUrl);
    // Taken now: the session's end stops this upload, not one started after it.
    const TransferHold hold = holdForTransfer();
    const std::shared_ptr<RemoteCancellation> stop = sessionStop();
    const bool isFolder = co_await QtConcurrent::run(&isFolderNotLink, localPath);
    if (isFolder)
        co_await uploadFolder(localPath, remotePath, stop);
    else
        co_await m_client->uploadFile(localPath, s3TrimSlashes(remotePath), progress, stop);
}

QCoro::Task<> S3Session::uploadFolder(QString localFolder, QString remotePath, std::shared_ptr<RemoteCancellation> stop)
{
    QPointer<S3Session> self(this);
    S3CancelFlag cancel = m_cancel;
    S3RESTClient *client = m_client;
    const QString prefix = s3FolderPrefix(remotePath);
    if (prefix.isEmpty())
        throw S3Error::invalidConfiguration(QStringLiteral("a folder can't be uploaded as the bucket root"));
    const LocalUploadTree walk = co_await QtConcurrent::run(&LocalUploadTree::below, localFolder);
    if (walk.error)
        throw RemoteError(QStringLiteral("Couldn’t read every file in “")
                              + NativePath::displayText(PathText::lastComponent(localFolder)) + QStringLiteral("”: ")
                              + *walk.error,
                          ErrorKind::permission);
    const auto key = [](const QString &relative) { return NativePath::validText(relative); };
    if (const std::optional<LocalUploadTree::Clash> clash = LocalUploadTree::firstClash(walk.files, key))
        throw LocalUploadTree::clashError(*clash);
    if (!self || cancel->load() || stop->isCancelled())
        throw RemoteError::cancelled();
    // A folder goes only where nothing is, as createFolder's does.
    co_await refuseTakenPrefix(client, prefix);
    if (!self || cancel->load() || stop->isCancelled())
        throw RemoteError::cancelled();
    co_await client->putEmptyObject(prefix);
    const QStringList files = walk.files;
    // The first failure ends the uploads still running: a dropped connection
    // is reported at once, not after the others gave up on their own, and a
    // replace puts the old objects back only once nothing writes any more.
    // The session's end ends them too.
    const std::shared_ptr<RemoteCancellation> stopOthers = RemoteCancellation::either(stop, nullptr);
    // Which files went up: one that ends the upload early names the rest.
    QList<std::shared_ptr<bool>> sent;
    for (qsizetype index = 0; index < files.size(); ++index)
        sent.append(std::make_shared<bool>(false));
    // A local: GCC 12 destroys a capturing lambda inside a co_await expression twice.
    const S3ObjectBatch::Job uploadOne = [client, files, localFolder, prefix, stopOthers, sent](qsizetype index) {
        return uploadOrStopOthers(client, localFolder + QLatin1Char('/') + files.at(index),
                                  prefix + NativePath::validText(files.at(index)), stopOthers, sent.at(index));
    };
    const S3ObjectBatch::Check wanted = stillWanted(self, cancel, stop);
    std::exception_ptr failure;
    try {
        co_await S3ObjectBatch::run(files.size(), uploadOne, wanted);
    } catch (...) {
        failure = std::current_exception();
    }
    if (failure)
        std::rethrow_exception(unsentFailure(failure, PathText::lastComponent(localFolder), files, sent));
}

std::optional<QString> S3Session::safeRelativePath(const QString &key, const QString &prefix)
{
    if (!key.startsWith(prefix))
        return std::nullopt;
    QString relative = key.mid(prefix.size());
    if (relative.endsWith(QLatin1Char('/')))
        relative.chop(1); // a folder marker names the folder itself
    if (relative.isEmpty() || relative.contains(QChar(0)))
        return std::nullopt;
    for (const QString &segment : relative.split(QLatin1Char('/'))) {
        if (segment.isEmpty() || segment == u"." || segment == u"..")
            return std::nullopt;
    }
    return relative;
}

QCoro::Task<> S3Session::download(QString remotePath, QUrl localUrl, ProgressCallback progress)
{
    co_await download(std::move(remotePath), std::move(localUrl), std::move(progress), nullptr);
}

QCoro::Task<> S3Session::download(QString remotePath, QUrl localUrl, ProgressCallback progress,
                                  std::shared_ptr<RemoteCancellation> cancellation)
{
    co_await downloadCounting(std::move(remotePath), std::move(localUrl), std::move(progress), std::move(cancellation));
}

QCoro::Task<std::optional<RemoteBackend::Written>> S3Session::downloadCounted(QString remotePath, QUrl localUrl,
                                                                              ProgressCallback progress)
{
    co_return co_await downloadCounting(std::move(remotePath), std::move(localUrl), std::move(progress), nullptr);
}

QCoro::Task<RemoteBackend::Written> S3Session::downloadCounting(QString remotePath, QUrl localUrl,
                                                                ProgressCallback progress,
                                                                std::shared_ptr<RemoteCancellation> cancellation)
{
    const TransferHold hold = holdForTransfer();
    cancellation = followingSessionStop(cancellation);
    if (cancellation->isCancelled())
        throw RemoteError::cancelled();
    const QString key = s3TrimSlashes(remotePath);
    const QString localPath = NativePath::pathFromUrl(localUrl);
    // A folder row's path ends in "/": the object of the same name is another row.
    const bool folderOnly = remotePath.endsWith(QLatin1Char('/'));
    if (!key.isEmpty() && !folderOnly) {
        try {
            co_return Written{1, co_await m_client->downloadObject(key, localPath, progress, cancellation)};
        } catch (const S3Error &error) {
            if (error.errorCase() != S3Error::Case::requestFailed || error.status() != 404)
                throw;
        }
    }
    co_return co_await downloadFolder(s3FolderPrefix(remotePath), localPath, progress, cancellation);
}

QString S3Session::downloadPath(const QString &path, bool isDirectory) const
{
    return isDirectory ? QLatin1Char('/') + s3TrimSlashes(path) + QLatin1Char('/') : path;
}

QCoro::Task<> S3Session::copyOnServer(QList<std::pair<QString, QString>> files)
{
    QPointer<S3Session> self(this);
    S3RESTClient *client = m_client;
    // A local: GCC 12 destroys a capturing lambda inside a co_await expression twice.
    const S3ObjectBatch::Job copyOne = [client, files](qsizetype index) {
        return client->copyObject(s3TrimSlashes(files.at(index).first), s3TrimSlashes(files.at(index).second));
    };
    // Taken now: the session's end swaps its stop for a fresh one, and a copy
    // of a replace must not start once that end began (a Disconnect, a quit).
    const S3ObjectBatch::Check wanted = stillWanted(self, m_cancel, sessionStop());
    co_await S3ObjectBatch::run(files.size(), copyOne, wanted);
}

QCoro::Task<RemoteBackend::Written> S3Session::downloadFolder(QString prefix, QString localFolder,
                                                              ProgressCallback progress,
                                                              std::shared_ptr<RemoteCancellation> cancellation)
{
    QPointer<S3Session> self(this);
    S3CancelFlag cancel = m_cancel;
    S3RESTClient *client = m_client;
    const QList<S3ObjectListing::Object> objects = co_await client->listAllObjectsAndWrites(prefix, cancel);
    if (objects.isEmpty())
        throw S3Error::requestFailed(404, QStringLiteral("NoSuchKey"), std::nullopt);

    // Keys come from whoever can write to the bucket: every one is checked
    // before anything is written, and one that would land outside the chosen
    // folder stops the download.
    struct Planned
    {
        S3ObjectListing::Object object;
        QString relative;
        bool isFolder;
    };
    QList<Planned> plan;
    qint64 total = 0;
    for (const S3ObjectListing::Object &object : objects) {
        total += object.size;
        if (object.key == prefix)
            continue;
        const std::optional<QString> relative = safeRelativePath(object.key, prefix);
        if (!relative)
            throw S3Error::unsavableKey(object.key);
        plan.append({object, *relative, object.key.endsWith(QLatin1Char('/'))});
    }
    // "x" and "x/" list as one name, a file and a folder: written one over
    // the other, whichever came second would fail with a text about neither.
    QSet<QString> folderPaths;
    for (const Planned &item : std::as_const(plan)) {
        const QStringList parts = item.relative.split(QLatin1Char('/'));
        for (qsizetype depth = 1; depth < parts.size() + (item.isFolder ? 1 : 0); ++depth)
            folderPaths.insert(parts.mid(0, depth).join(QLatin1Char('/')));
    }
    for (const Planned &item : std::as_const(plan)) {
        if (!item.isFolder && folderPaths.contains(item.relative))
            throw S3Error::fileAndFolderShareName(item.object.key);
    }

    // Every folder first, in one go off this thread; then the files, a few at once.
    QSet<QString> folderSet{localFolder};
    for (const Planned &item : std::as_const(plan)) {
        const QString destination = localFolder + QLatin1Char('/') + item.relative;
        folderSet.insert(item.isFolder ? destination : PathText::parent(destination));
    }
    QStringList folders(folderSet.cbegin(), folderSet.cend());
    std::sort(folders.begin(), folders.end());
    const bool existed = co_await QtConcurrent::run(&FileCopier::exists, localFolder);
    co_await makeFolders(localFolder, folders);
    QList<Planned> files;
    for (const Planned &item : std::as_const(plan)) {
        if (!item.isFolder)
            files.append(item);
    }

    const auto arrived = std::make_shared<ArrivedBytes>();
    // The callables are locals: GCC 12 destroys a capturing lambda inside a co_await expression twice.
    const S3ObjectBatch::Job downloadOne = [client, files, localFolder, progress, arrived, total,
                                            cancellation](qsizetype index) {
        const Planned &item = files.at(index);
        S3RESTClient::ProgressCallback perObject;
        if (progress) {
            perObject = [progress, arrived, total, index](qint64 written, qint64) {
                arrived->running.insert(index, written);
                progress(arrived->sum(), total);
            };
        }
        std::function<void(qint64)> finished = [progress, arrived, total, index](qint64 written) {
            arrived->finish(index, written);
            if (progress)
                progress(arrived->sum(), total);
        };
        return downloadThen(client, item.object.key, localFolder + QLatin1Char('/') + item.relative,
                            std::move(perObject), std::move(finished), cancellation);
    };
    const S3ObjectBatch::Check wanted = stillWanted(self, cancel, cancellation);
    std::exception_ptr failure;
    try {
        co_await S3ObjectBatch::run(files.size(), downloadOne, wanted);
    } catch (...) {
        failure = std::current_exception();
    }
    // A stopped download leaves nothing where there was nothing.
    if (failure && cancellation && cancellation->isCancelled() && !existed)
        co_await QtConcurrent::run(&removeIfStillThere, localFolder);
    if (failure)
        std::rethrow_exception(failure);
    co_return Written{arrived->files, arrived->finished};
}

QCoro::Task<> S3Session::disconnect()
{
    QPointer<S3Session> self(this);
    // While requests are still taken: a stopped replace puts the old objects back.
    co_await endTransfers();
    if (!self)
        co_return;
    m_cancel->store(true);
    m_client->invalidate();
    co_return;
}
