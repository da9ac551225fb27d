/*
 * Runs each change a replace makes on the server under its journal record, and reads back what the
 * server holds when that record is settled. startRecord writes the record first; stepOrUndo and
 * saveOrUndo then run a step or save the next state, and hand a failure to undoAndThrow, which
 * settles through settleNowOrLater or leaves the record to ReplaceRecovery. The listing functions
 * keep "not found" apart from other failures, since a read that merely failed must not pass for an
 * absent item. The remaining helpers match listed versions against recorded ones and word the
 * messages.
 */
#include "services/remote/ReplaceSteps.h"

#include "platform/AppError.h"
#include "platform/AppLogger.h"
#include "platform/NativePath.h"
#include "platform/PathText.h"
#include "platform/ReleaseOnWorker.h"
#include "services/remote/RemoteCancellation.h"
#include "services/remote/ReplaceRecovery.h"
#include "services/remote/StagedReplace.h"

#include <QUuid>

#include <qcoro/qcorofuture.h>

#include <algorithm>
#include <filesystem>

namespace ReplaceSteps {

namespace {

// The failure is thrown again because currentErrorText takes no argument: it reads the exception
// being handled, so it has to be called inside a catch block.
QString errorTextOf(std::exception_ptr failure)
{
    try {
        std::rethrow_exception(failure);
    } catch (...) {
        return currentErrorText();
    }
}

// The pointer returned points into held, so held must outlive every use of it. Any failure other
// than a WriteError gives nullptr and leaves held as it was.
const ReplaceJournal::WriteError *asWriteError(std::exception_ptr failure, std::optional<ReplaceJournal::WriteError> &held)
{
    try {
        std::rethrow_exception(failure);
    } catch (const ReplaceJournal::WriteError &error) {
        held = error;
        return &*held;
    } catch (...) {
        return nullptr;
    }
}

// Ends in a space, so that callers append "stopped…" directly.
QString replacingText(const Record &record)
{
    return QStringLiteral("Replacing “") + StagedReplace::itemText(record) + QStringLiteral("” in “")
        + StagedReplace::folderText(record) + QStringLiteral("” ");
}

// A failure of the staged copy names the item it stands for, never its hidden name.
std::exception_ptr namingTheItem(std::exception_ptr failure, const Record &record)
{
    // An empty name is ruled out below because every text contains the empty string, and replacing
    // it would insert the item's name all through the message.
    const QString hidden = PathText::lastComponent(record.staged);
    try {
        std::rethrow_exception(failure);
    } catch (const AppError &error) {
        if (hidden.isEmpty() || !error.userMessage().contains(hidden))
            return failure;
        QString text = error.userMessage();
        text.replace(hidden, NativePath::displayText(PathText::lastComponent(record.target)));
        // The kind is carried over, so callers that branch on kind() act as before, but the
        // concrete type of the first error is lost. A text without the hidden name keeps its
        // original exception.
        return std::make_exception_ptr(RemoteError(text, error.kind()));
    } catch (...) {
        return failure;
    }
}

// After a failed step, or a record that could not be written once the
// server changed: the record as the disk holds it is settled at once, and
// when that cannot be done now, later; the failure is thrown either way,
// saying what state the item is in. oldTouched: whether the old item may
// have changed already.
QCoro::Task<> undoAndThrow(std::shared_ptr<RemoteBackend> backend, Record record, ReplaceJournal::Owner owner,
                           std::exception_ptr failure, bool oldTouched)
{
    // Asked of the failure as it was first thrown: namingTheItem may swap it for a new
    // RemoteError.
    const bool busy = backend->gaveUpOnBusyServer(failure);
    failure = namingTheItem(failure, record);
    if (busy) {
        // The server refused the step as busy for as long as a request waits
        // a busy server out: an undo now would wait it out again, and the
        // user twice for one answer. The record is settled later, as one
        // whose settle met that answer.
        const QString cause = errorTextOf(failure);
        LOG_WARN(QStringLiteral("Left the replace of ") + NativePath::displayText(record.target)
                 + QStringLiteral(" to be settled later: its server is busy: ") + cause);
        ReplaceRecovery::retryLater(backend);
        ReplaceRecovery::markTold(record.id);
        // lostConnection is false because the server did answer, if only as busy: the text must
        // not promise that the record waits for a connection's return.
        throw notSettledYet(record, cause, oldTouched, false, backend->hasEnded());
    }
    // An empty result means the settle ran to its end. A CopyRefused thrown by the settle leaves
    // from here and takes the place of the first failure.
    const std::optional<Stuck> stuck = co_await settleNowOrLater(backend, record, owner);
    std::optional<ReplaceJournal::WriteError> held;
    const ReplaceJournal::WriteError *unwritten = asWriteError(failure, held);
    if (!stuck && !unwritten)
        std::rethrow_exception(failure);
    // Settled, but what failed was writing the journal. The journal's error alone would not tell
    // the user what became of the item, so the text adds it, with oldTouched choosing between "was
    // put back" and "is unchanged".
    if (!stuck) {
        const QString item = StagedReplace::itemText(record);
        throw RemoteError(replacingText(record) + QStringLiteral("stopped: ") + StagedReplace::unwrittenText(*unwritten)
                              + (oldTouched ? QStringLiteral(". The old “") + item + QStringLiteral("” was put back.")
                                            : QStringLiteral(". “") + item + QStringLiteral("” is unchanged.")),
                          ErrorKind::other);
    }
    // The text thrown tells of the interruption: the retries do not tell again.
    ReplaceRecovery::markTold(record.id);
    // Both cases without a Stuck have thrown above, so stuck holds a value here.
    throw notSettledYet(record, errorTextOf(failure), oldTouched, stuck->lostConnection, stuck->sessionEnded);
}

// Whether folder is gone from the server: its parent lists without it, or is
// gone itself. Only "not found" counts as absent: any other failure to read
// is thrown, so that the record waits for a server that answers.
QCoro::Task<bool> folderIsGone(std::shared_ptr<RemoteBackend> backend, QString folder)
{
    // The root has no parent to look in and is never gone; this also ends the climb through the
    // parents.
    if (folder == u'/')
        co_return false;
    const QString parent = PathText::parent(folder);
    // Empty optional and empty list differ: a parent that lists nothing proves the folder gone,
    // while a parent that is not found moves the question one level up. For /a/b/c with /a
    // deleted, /a/b and /a are not found, then / lists without /a, and the answer is true.
    std::optional<QList<RemoteFileItem>> siblings;
    try {
        siblings = co_await backend->listDirectory(parent, true);
    } catch (const AppError &error) {
        if (error.kind() != ErrorKind::notFound)
            throw;
    }
    if (!siblings)
        co_return co_await folderIsGone(backend, parent);
    co_return std::none_of(siblings->cbegin(), siblings->cend(), [&](const RemoteFileItem &item) {
        // A server may end folder paths in a slash, so "/a/b/" matches "/a/b"; folder itself must
        // come without one. A plain file that now has the folder's name does not count as the
        // folder.
        return item.opensAsFolder() && PathText::withoutTrailingSlashes(item.path) == folder;
    });
}

}

void refuseAfterStop(const RemoteBackend &backend, const std::shared_ptr<RemoteCancellation> &stop)
{
    // Both are asked: hasEnded tells of the backend now, stop of the session the work began in. A
    // null stop leaves only the first check.
    if (backend.hasEnded() || (stop && stop->isCancelled()))
        throw RemoteError(QStringLiteral("The connection was closed before the replace could end."), ErrorKind::disconnected);
}

bool isWalkedInto(const RemoteFileItem &item)
{
    return item.isDirectory && !item.isSymlink;
}

bool isLocalFolder(const QString &path)
{
    namespace fs = std::filesystem;
    std::error_code error;
    // symlink_status does not follow a link at the end of the path. With the error code given, a
    // missing or unreadable path does not throw but gives a status that is no directory, hence
    // false.
    return fs::is_directory(fs::symlink_status(fs::path(NativePath::encode(path).toStdString()), error));
}

QCoro::Task<QList<RemoteFileItem>> listOrNothing(std::shared_ptr<RemoteBackend> backend, QString folder)
{
    try {
        co_return co_await backend->listDirectory(folder, true);
    } catch (const AppError &error) {
        if (error.kind() != ErrorKind::notFound)
            throw;
    }
    co_return QList<RemoteFileItem>();
}

namespace {

// An entry below the item, by its path relative to it: the item holds something.
void addEntry(ItemShape &shape, const QString &relative, const RemoteFileItem &item)
{
    shape.folders.insert(QString());
    if (isWalkedInto(item)) {
        shape.folders.insert(relative);
    } else {
        shape.files.insert(relative);
        // Only files get a version, and a link to a folder counts as a file here. Code that looks
        // up a folder's path in versions finds nothing.
        shape.versions.insert(relative, StagedReplace::versionOf(item));
    }
}

ItemShape shapeOfTree(const QList<RemoteBackend::TreeEntry> &entries)
{
    ItemShape shape;
    for (const RemoteBackend::TreeEntry &entry : entries)
        addEntry(shape, entry.relative, entry.item);
    return shape;
}

// Each folder walked, by its path relative to the item, with what it holds.
using FolderListings = QList<std::pair<QString, QList<RemoteFileItem>>>;

// A listing without children adds nothing, so an item folder that exists but is empty has the same
// empty shape as an absent one. An empty subfolder does show, through the entry in its parent's
// listing.
ItemShape shapeOfListings(const FolderListings &listings)
{
    ItemShape shape;
    for (const auto &[relative, children] : listings) {
        for (const RemoteFileItem &child : children)
            addEntry(shape, relative.isEmpty() ? child.name : relative + QLatin1Char('/') + child.name, child);
    }
    return shape;
}

}

QCoro::Task<ItemShape> remoteShape(std::shared_ptr<RemoteBackend> backend, QString path, bool isDirectory)
{
    ItemShape shape;
    if (!isDirectory) {
        // A single file's version comes from its parent's listing. If a real folder now stands at
        // the path, the shape stays empty; if two files share the path, the version of the last
        // one listed is kept.
        const QList<RemoteFileItem> siblings = co_await listOrNothing(backend, PathText::parent(path));
        for (const RemoteFileItem &sibling : siblings) {
            if (sibling.path == path && !isWalkedInto(sibling)) {
                shape.files.insert(QString());
                shape.versions.insert(QString(), StagedReplace::versionOf(sibling));
            }
        }
        co_return shape;
    }
    if (backend->listsTrees()) {
        QList<RemoteBackend::TreeEntry> entries = co_await backend->listTree(path);
        // Shaped, and the listing let go of, on a worker: a tree listed in
        // one go may hold a great many entries.
        QCoro::Task<ItemShape> shaping =
            resultFromWorker([entries = std::move(entries)] { return shapeOfTree(entries); });
        co_return co_await std::move(shaping);
    }
    // Folders by what names them on their server (a Drive id, an inode),
    // where it says: a server that lists a folder inside itself, or one
    // folder in two places, is walked to an end all the same.
    QSet<QString> visited;
    // Starts with one entry, the empty path, which is the item itself. Taking from the front and
    // appending at the back walks the tree level by level.
    QStringList pending{QString()};
    FolderListings listings;
    while (!pending.isEmpty()) {
        const QString relative = pending.takeFirst();
        const QString folder = relative.isEmpty() ? path : PathText::child(path, relative);
        // A folder that vanishes during the walk counts as empty and does not stop it.
        QList<RemoteFileItem> children = co_await listOrNothing(backend, folder);
        for (const RemoteFileItem &child : std::as_const(children)) {
            if (!isWalkedInto(child))
                continue;
            // A folder without a version can't be recognised, so it is always walked. Example: an
            // item with version 7 lists itself as "x". At the first listing 7 is new, so "x" is
            // queued; there "x/x" has 7 again and is not queued, and the walk ends.
            if (child.version.isEmpty() || !visited.contains(child.version))
                pending.append(relative.isEmpty() ? child.name : relative + QLatin1Char('/') + child.name);
            visited.insert(child.version);
        }
        // Children that were not queued are still kept in the listing, so a folder met twice
        // appears in the shape at both paths, with its content under the first only.
        listings.append({relative, std::move(children)});
    }
    // Shaped on a worker, where the tree's many names and versions are
    // made, and later freed, away from the window's own memory.
    QCoro::Task<ItemShape> shaping =
        resultFromWorker([listings = std::move(listings)] { return shapeOfListings(listings); });
    co_return co_await std::move(shaping);
}

QString within(const QString &root, const QString &relative)
{
    return relative.isEmpty() ? root : PathText::child(root, relative);
}

QStringList sorted(const QSet<QString> &set)
{
    // A QSet has no dependable order. Sorted, a folder comes before what lies in it, as "a" before
    // "a/b", so walking the list backwards meets the content first.
    QStringList list(set.cbegin(), set.cend());
    std::sort(list.begin(), list.end());
    return list;
}

QCoro::Task<> deleteIfThere(std::shared_ptr<RemoteBackend> backend, QString path, bool isDirectory)
{
    try {
        co_await backend->deleteOutright(path, isDirectory);
    } catch (const AppError &error) {
        if (error.kind() != ErrorKind::notFound)
            throw;
    }
}


namespace {

QString uniqueSuffix()
{
    return QUuid::createUuid().toString(QUuid::WithoutBraces);
}

}

// Fills in only what the backend and the replaced item tell. The staged name and the other fields
// are the caller's to set, and nothing reaches the disk before startRecord.
Record newRecord(const RemoteBackend &backend, const RemoteFileItem &replaced, ReplaceJournal::Method method)
{
    Record record;
    record.id = uniqueSuffix();
    record.connectionId = backend.connectionId();
    record.server = backend.serverIdentity();
    record.method = method;
    record.target = replaced.path;
    record.isDirectory = replaced.isDirectory;
    return record;
}

RemoteError notSettledYet(const Record &record, const QString &cause, bool oldTouched, bool lostConnection,
                          bool sessionEnded, bool mayHaveChanged)
{
    const QString item = StagedReplace::itemText(record);
    const QString when = StagedReplace::whenSettledText(lostConnection, sessionEnded);
    // mayHaveChanged counts only while oldTouched is false: it keeps the next text from claiming
    // the item is unchanged. The last text, for a touched item, makes no such claim. The kind is
    // other in all three, even after a lost connection.
    if (!oldTouched && mayHaveChanged)
        return RemoteError(replacingText(record) + QStringLiteral("stopped while its new version was being copied into place: ")
                               + StagedReplace::sentence(cause) + QStringLiteral(" Files of “") + item
                               + QStringLiteral("” may hold their new version already: the server may have made a copy "
                                                "whose answer was lost. What the replace left will be put in order ")
                               + when,
                           ErrorKind::other);
    if (!oldTouched)
        return RemoteError(replacingText(record) + QStringLiteral("stopped before the old “") + item
                               + QStringLiteral("” was changed: ") + StagedReplace::sentence(cause)
                               + QStringLiteral(" “") + item
                               + QStringLiteral("” is unchanged; what the replace left beside it will be put in order ")
                               + when,
                           ErrorKind::other);
    return RemoteError(replacingText(record) + QStringLiteral("stopped part-way: ") + StagedReplace::sentence(cause)
                           + QStringLiteral(" “") + item + QStringLiteral("” will be put in order ") + when,
                       ErrorKind::other);
}

QCoro::Task<std::optional<Stuck>> settleNowOrLater(std::shared_ptr<RemoteBackend> backend, Record record,
                                                   ReplaceJournal::Owner owner,
                                                   std::shared_ptr<std::optional<QString>> leftAlone,
                                                   std::shared_ptr<bool> sawNoChange)
{
    const ReleasedOnWorker released(record);
    std::optional<Stuck> stuck;
    try {
        co_await StagedReplace::settle(backend, record, owner, leftAlone, sawNoChange);
    } catch (const CopyRefused &) {
        // Its record ended: nothing is left to retry.
        throw;
    } catch (...) {
        // Filled in while the exception is still being handled, because currentErrorText and
        // isLostConnection read it from there.
        stuck = Stuck{currentErrorText(), StagedReplace::isLostConnection(), backend->hasEnded()};
    }
    if (stuck) {
        LOG_ERROR_CAUSE(QStringLiteral("A replace couldn't be settled yet: ") + record.target, stuck->cause);
        ReplaceRecovery::retryLater(backend);
    }
    co_return stuck;
}

QCoro::Task<> stepOrUndo(std::shared_ptr<RemoteBackend> backend, Record record, ReplaceJournal::Owner owner,
                         bool oldTouched, std::function<QCoro::Task<>()> step)
{
    // The failure is carried out of the handler because C++ allows no co_await inside a catch
    // block, and undoing needs one. The record passed must be the one the disk holds, since that
    // is what gets settled.
    std::exception_ptr failure;
    try {
        co_await step();
    } catch (...) {
        failure = std::current_exception();
    }
    if (failure)
        co_await undoAndThrow(backend, record, owner, failure, oldTouched);
}

QCoro::Task<> saveOrUndo(std::shared_ptr<RemoteBackend> backend, Record next, Record onDisk,
                         ReplaceJournal::Owner owner, bool oldTouched)
{
    std::exception_ptr failure;
    try {
        // Any failure to save counts, not only a WriteError; undoAndThrow tells the two apart when
        // it words the error.
        co_await StagedReplace::save(next);
    } catch (...) {
        failure = std::current_exception();
    }
    if (failure)
        co_await undoAndThrow(backend, onDisk, owner, failure, oldTouched);
}

// Nothing has changed on the server yet, so a failure here needs no settle, only a text saying the
// item is unchanged. Failures other than a WriteError are thrown as they came.
QCoro::Task<ReplaceJournal::Owner> startRecord(Record record)
{
    std::exception_ptr failure;
    ReplaceJournal::Owner owner;
    try {
        owner = co_await StagedReplace::begin(record);
    } catch (...) {
        failure = std::current_exception();
    }
    if (!failure)
        co_return owner;
    std::optional<ReplaceJournal::WriteError> held;
    const ReplaceJournal::WriteError *unwritten = asWriteError(failure, held);
    if (!unwritten)
        std::rethrow_exception(failure);
    const QString item = StagedReplace::itemText(record);
    throw RemoteError(QStringLiteral("“") + item + QStringLiteral("” in “") + StagedReplace::folderText(record)
                          + QStringLiteral("” wasn’t replaced: ") + StagedReplace::unwrittenText(*unwritten)
                          + QStringLiteral(". “") + item + QStringLiteral("” is unchanged."),
                      ErrorKind::other);
}

QCoro::Task<std::optional<QList<RemoteFileItem>>> listFolderOf(std::shared_ptr<RemoteBackend> backend, Record record)
{
    const QString folder = PathText::parent(record.target);
    std::exception_ptr failure;
    try {
        co_return co_await backend->listDirectory(folder, true);
    } catch (const AppError &error) {
        if (error.kind() != ErrorKind::notFound)
            throw;
        failure = std::current_exception();
    }
    // "Not found" for the folder alone is not taken as proof; its parents must confirm it, because
    // the caller treats nullopt as leave to end the record.
    if (co_await folderIsGone(backend, folder)) {
        LOG_INFO(QStringLiteral("Finished the record of ") + NativePath::displayText(record.target)
                 + QStringLiteral(": its folder no longer exists"));
        co_return std::nullopt;
    }
    // A parent still lists the folder, so the two answers disagree: the first error is thrown and
    // the record is kept.
    std::rethrow_exception(failure);
}

QString quotedName(const QString &path)
{
    return QStringLiteral("“") + NativePath::displayText(PathText::lastComponent(path)) + QStringLiteral("”");
}

// The first pair for a path wins. The empty answer makes isVersion false and lets entryAt fall
// back to the first entry at the path.
QString expectedAt(const QList<std::pair<QString, QString>> &versions, const QString &path)
{
    for (const auto &[at, version] : versions) {
        if (at == path)
            return version;
    }
    return QString();
}

// Example: two entries at one path have versions A and B. Expecting B skips past A and returns the
// second; expecting C returns the first. An entry returned is therefore no proof of its version:
// ask isVersion as well.
std::optional<RemoteFileItem> entryAt(const QList<RemoteFileItem> &listed, const QString &path, const QString &expected)
{
    std::optional<RemoteFileItem> found;
    if (path.isEmpty())
        return found;
    for (const RemoteFileItem &item : listed) {
        if (item.path != path)
            continue;
        if (!expected.isEmpty() && StagedReplace::readsAs(item, expected))
            return item;
        if (!found)
            found = item;
    }
    return found;
}

// False also when the item is absent or the record states no version, so false alone does not mean
// that someone changed the item.
bool isVersion(const std::optional<RemoteFileItem> &item, const QString &expected)
{
    return item && !expected.isEmpty() && StagedReplace::readsAs(*item, expected);
}

QString namesText(QStringList relatives, const QString &item)
{
    std::sort(relatives.begin(), relatives.end());
    return namesInOrderText(relatives, item);
}

QString namesInOrderText(const QStringList &relatives, const QString &item)
{
    // Keeps a message readable for large trees: ten paths give eight names and " and 2 more",
    // while exactly eight give no such ending.
    constexpr qsizetype shown = 8;
    QStringList quoted;
    for (const QString &relative : relatives.mid(0, shown)) {
        const QString name = relative.isEmpty() && !item.isEmpty() ? PathText::lastComponent(item) : relative;
        quoted.append(QStringLiteral("“") + NativePath::displayText(name) + QStringLiteral("”"));
    }
    QString text = quoted.join(QStringLiteral(", "));
    if (relatives.size() > shown)
        text += QStringLiteral(" and %1 more").arg(relatives.size() - shown);
    return text;
}

}
