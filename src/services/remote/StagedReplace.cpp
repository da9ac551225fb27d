#include "services/remote/StagedReplace.h"

#include "platform/AlertPresenter.h"
#include "platform/AppError.h"
#include "platform/DetachedTask.h"
#include "platform/AppLogger.h"
#include "platform/NativePath.h"
#include "platform/PathText.h"
#include "services/remote/RemoteCancellation.h"
#include "services/remote/RemoteError.h"
#include "services/remote/ReplaceRecovery.h"

#include <QHash>
#include <QSet>
#include <QUuid>
#include <QtConcurrent/QtConcurrentRun>

#include <qcoro/qcorofuture.h>

#include <algorithm>
#include <memory>
#include <utility>
#include <filesystem>
#include <functional>

using Record = ReplaceJournal::Record;
using Step = ReplaceJournal::Step;

namespace {

// Before each change a replace or its settle makes on the server (a copy,
// an upload, a delete, a rename): once the session's end began (a
// Disconnect, a quit), none starts, neither of the replace nor of its
// undoing, and the record stays for the next session. stop is the session's
// stop as it was when the replace or the settle began: the end swaps it for
// a fresh one, so a later look at the backend's would miss it.
void refuseAfterStop(const RemoteBackend &backend, const std::shared_ptr<RemoteCancellation> &stop)
{
    if (backend.hasEnded() || (stop && stop->isCancelled()))
        throw RemoteError(QStringLiteral("The connection was closed before the replace could end."), ErrorKind::disconnected);
}

// The files and folders of an item, by their paths relative to it ("" is
// the item itself), and each file's version (StagedReplace::versionOf).
struct ItemShape
{
    QSet<QString> files;
    QSet<QString> folders;
    QHash<QString, QString> versions;
};

bool isLocalFolder(const QString &path)
{
    namespace fs = std::filesystem;
    std::error_code error;
    return fs::is_directory(fs::symlink_status(fs::path(NativePath::encode(path).toStdString()), error));
}

// A listing where only "not found" counts as nothing there: every other
// failure is thrown, so that a settle never takes a failed read for an
// absent object.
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

// What a remote item holds now, listed folder by folder, hidden items
// included; an item that is not there has an empty shape.
QCoro::Task<ItemShape> remoteShape(std::shared_ptr<RemoteBackend> backend, QString path, bool isDirectory)
{
    ItemShape shape;
    if (!isDirectory) {
        const QList<RemoteFileItem> siblings = co_await listOrNothing(backend, PathText::parent(path));
        for (const RemoteFileItem &sibling : siblings) {
            if (sibling.path == path && !sibling.isDirectory) {
                shape.files.insert(QString());
                shape.versions.insert(QString(), StagedReplace::versionOf(sibling));
            }
        }
        co_return shape;
    }
    QStringList pending{QString()};
    while (!pending.isEmpty()) {
        const QString relative = pending.takeFirst();
        const QString folder = relative.isEmpty() ? path : PathText::child(path, relative);
        const QList<RemoteFileItem> children = co_await listOrNothing(backend, folder);
        if (relative.isEmpty() && !children.isEmpty())
            shape.folders.insert(QString());
        for (const RemoteFileItem &child : children) {
            const QString childRelative = relative.isEmpty() ? child.name : relative + QLatin1Char('/') + child.name;
            if (child.isDirectory) {
                shape.folders.insert(childRelative);
                pending.append(childRelative);
            } else {
                shape.files.insert(childRelative);
                shape.versions.insert(childRelative, StagedReplace::versionOf(child));
            }
        }
    }
    co_return shape;
}

QString within(const QString &root, const QString &relative)
{
    return relative.isEmpty() ? root : PathText::child(root, relative);
}

QStringList sorted(const QSet<QString> &set)
{
    QStringList list(set.cbegin(), set.cend());
    std::sort(list.begin(), list.end());
    return list;
}

// What is gone already is fine: a settle may run again after a cut. The
// journal's own copies are deleted outright, never sent to a Trash.
QCoro::Task<> deleteIfThere(std::shared_ptr<RemoteBackend> backend, QString path, bool isDirectory)
{
    try {
        co_await backend->deleteOutright(path, isDirectory);
    } catch (const AppError &error) {
        if (error.kind() != ErrorKind::notFound)
            throw;
    }
}

QString uniqueSuffix()
{
    return QUuid::createUuid().toString(QUuid::WithoutBraces);
}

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

QString errorTextOf(std::exception_ptr failure)
{
    try {
        std::rethrow_exception(failure);
    } catch (...) {
        return currentErrorText();
    }
}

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

QString replacingText(const Record &record)
{
    return QStringLiteral("Replacing “") + StagedReplace::itemText(record) + QStringLiteral("” in “")
        + StagedReplace::folderText(record) + QStringLiteral("” ");
}

// Told to whoever started a replace whose undoing could not run to its end.
// Its promise holds whichever end the settle reaches.
RemoteError notSettledYet(const Record &record, const QString &cause, bool oldTouched)
{
    const QString item = StagedReplace::itemText(record);
    if (!oldTouched)
        return RemoteError(replacingText(record) + QStringLiteral("stopped before the old “") + item
                               + QStringLiteral("” was changed: ") + StagedReplace::sentence(cause)
                               + QStringLiteral(" “") + item
                               + QStringLiteral("” is unchanged; what the replace left beside it will be put in order "
                                                "as soon as the connection is back."),
                           ErrorKind::other);
    return RemoteError(replacingText(record) + QStringLiteral("stopped part-way: ") + StagedReplace::sentence(cause)
                           + QStringLiteral(" “") + item
                           + QStringLiteral("” will be put in order as soon as the connection is back."),
                       ErrorKind::other);
}

// Settles the record now; when the server cannot be reached, later, by a
// retry or whoever connects next. What stopped it, when it could not run.
QCoro::Task<std::optional<QString>> settleNowOrLater(std::shared_ptr<RemoteBackend> backend, Record record,
                                                     ReplaceJournal::Owner owner,
                                                     std::shared_ptr<std::optional<QString>> leftAlone = {})
{
    std::optional<QString> stuck;
    try {
        co_await StagedReplace::settle(backend, record, owner, leftAlone);
    } catch (...) {
        stuck = currentErrorText();
    }
    if (stuck) {
        LOG_ERROR_CAUSE(QStringLiteral("A replace couldn't be settled yet: ") + record.target, *stuck);
        ReplaceRecovery::retryLater(backend);
    }
    co_return stuck;
}

// A failure of the staged copy names the item it stands for, never its hidden name.
std::exception_ptr namingTheItem(std::exception_ptr failure, const Record &record)
{
    const QString hidden = PathText::lastComponent(record.staged);
    try {
        std::rethrow_exception(failure);
    } catch (const AppError &error) {
        if (hidden.isEmpty() || !error.userMessage().contains(hidden))
            return failure;
        QString text = error.userMessage();
        text.replace(hidden, NativePath::displayText(PathText::lastComponent(record.target)));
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
    failure = namingTheItem(failure, record);
    const std::optional<QString> stuck = co_await settleNowOrLater(backend, record, owner);
    std::optional<ReplaceJournal::WriteError> held;
    const ReplaceJournal::WriteError *unwritten = asWriteError(failure, held);
    if (!stuck && !unwritten)
        std::rethrow_exception(failure);
    if (!stuck) {
        const QString item = StagedReplace::itemText(record);
        throw RemoteError(replacingText(record) + QStringLiteral("stopped: ") + StagedReplace::unwrittenText(*unwritten)
                              + (oldTouched ? QStringLiteral(". The old “") + item + QStringLiteral("” was put back.")
                                            : QStringLiteral(". “") + item + QStringLiteral("” is unchanged.")),
                          ErrorKind::other);
    }
    // The text thrown tells of the interruption: the retries do not tell again.
    ReplaceRecovery::markTold(record.id);
    throw notSettledYet(record, errorTextOf(failure), oldTouched);
}

// Runs one step that changes the server; its failure settles the record and is thrown.
QCoro::Task<> stepOrUndo(std::shared_ptr<RemoteBackend> backend, Record record, ReplaceJournal::Owner owner,
                         bool oldTouched, std::function<QCoro::Task<>()> step)
{
    std::exception_ptr failure;
    try {
        co_await step();
    } catch (...) {
        failure = std::current_exception();
    }
    if (failure)
        co_await undoAndThrow(backend, record, owner, failure, oldTouched);
}

// Saves the record's next step; where it cannot be written, the record the
// disk still holds (onDisk) is settled as after a failed step.
QCoro::Task<> saveOrUndo(std::shared_ptr<RemoteBackend> backend, Record next, Record onDisk,
                         ReplaceJournal::Owner owner, bool oldTouched)
{
    std::exception_ptr failure;
    try {
        co_await StagedReplace::save(next);
    } catch (...) {
        failure = std::current_exception();
    }
    if (failure)
        co_await undoAndThrow(backend, onDisk, owner, failure, oldTouched);
}

// Before the server changes: the record and its lock, or a text that names
// the item, its folder and the state folder.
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

// After the new item is whole: what is left of the old one goes, and when it
// cannot go now, a retry removes it; a hidden old item beside is nobody's
// concern but the retry's.
QCoro::Task<> finishOrLater(std::shared_ptr<RemoteBackend> backend, Record record, ReplaceJournal::Owner owner)
{
    co_await settleNowOrLater(backend, record, owner);
}

// Whether folder is gone from the server: its parent lists without it, or is
// gone itself. Only "not found" counts as absent: any other failure to read
// is thrown, so that the record waits for a server that answers.
QCoro::Task<bool> folderIsGone(std::shared_ptr<RemoteBackend> backend, QString folder)
{
    if (folder == u'/')
        co_return false;
    const QString parent = PathText::parent(folder);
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
        return item.isDirectory && PathText::withoutTrailingSlashes(item.path) == folder;
    });
}

// The record's folder as the server lists it now, hidden items included;
// nullopt when the folder is gone, so that nothing of the replace is left
// to put in order. Any other failure to read it is thrown.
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
    if (co_await folderIsGone(backend, folder)) {
        LOG_INFO(QStringLiteral("Finished the record of ") + NativePath::displayText(record.target)
                 + QStringLiteral(": its folder no longer exists"));
        co_return std::nullopt;
    }
    std::rethrow_exception(failure);
}

QString quotedName(const QString &path)
{
    return QStringLiteral("“") + NativePath::displayText(PathText::lastComponent(path)) + QStringLiteral("”");
}

// How the object at path reads now, from one listing of its folder.
QCoro::Task<QString> versionAt(std::shared_ptr<RemoteBackend> backend, QString path)
{
    const QList<RemoteFileItem> listed = co_await backend->listDirectory(PathText::parent(path), true);
    for (const RemoteFileItem &item : listed) {
        if (item.path == path)
            co_return StagedReplace::versionOf(item);
    }
    throw RemoteError(quotedName(path) + QStringLiteral(" isn’t on the server after its upload."), ErrorKind::notFound);
}

// What a record says an object at path is, or "" where it does not say.
QString expectedAt(const QList<std::pair<QString, QString>> &versions, const QString &path)
{
    for (const auto &[at, version] : versions) {
        if (at == path)
            return version;
    }
    return QString();
}

// The entry of the listing at path that has the version expected, where
// one has it, else the first at path (a server may hold two of one name).
std::optional<RemoteFileItem> entryAt(const QList<RemoteFileItem> &listed, const QString &path, const QString &expected)
{
    std::optional<RemoteFileItem> found;
    if (path.isEmpty())
        return found;
    for (const RemoteFileItem &item : listed) {
        if (item.path != path)
            continue;
        if (!expected.isEmpty() && StagedReplace::versionOf(item) == expected)
            return item;
        if (!found)
            found = item;
    }
    return found;
}

bool isVersion(const std::optional<RemoteFileItem> &item, const QString &expected)
{
    return item && !expected.isEmpty() && StagedReplace::versionOf(*item) == expected;
}

// The visible name an old item is kept under where a settle cannot put it
// back: "proj (before replace)", "notes (before replace).txt", numbered
// where the folder already has the name.
QString keptName(const QString &name, bool isDirectory, const QSet<QString> &taken)
{
    const qsizetype dot = isDirectory ? -1 : name.lastIndexOf(u'.');
    const bool hasSuffix = dot > 0 && dot < name.size() - 1;
    const QString stem = hasSuffix ? name.left(dot) : name;
    const QString suffix = hasSuffix ? name.mid(dot) : QString();
    for (int n = 1;; ++n) {
        const QString mark = n == 1 ? QStringLiteral(" (before replace)")
                                    : QStringLiteral(" (before replace ") + QString::number(n) + u')';
        if (!taken.contains(stem + mark + suffix))
            return stem + mark + suffix;
    }
}

// Acts only on what the listing proves to be the replace's own: the staged
// copy by its hidden name (and its version, once whole), the old item set
// aside by its version, the new item in place by its version. The old item
// goes only once the new one reads back under the name; where someone else's
// item has the name, or the old one cannot be proven, the old one is kept
// under a visible name beside it. A record of an earlier version, which
// holds no versions, proves only its hidden names.
QCoro::Task<std::optional<QString>> settleBeside(std::shared_ptr<RemoteBackend> backend, Record record,
                                                 std::shared_ptr<RemoteCancellation> stop)
{
    const std::optional<QList<RemoteFileItem>> folderItems = co_await listFolderOf(backend, record);
    if (!folderItems)
        co_return std::nullopt;
    const QList<RemoteFileItem> &listed = *folderItems;
    const QString oldVersion = expectedAt(record.oldVersions, record.aside).isEmpty()
        ? expectedAt(record.oldVersions, record.target)
        : expectedAt(record.oldVersions, record.aside);
    const QString newVersion = expectedAt(record.newVersions, record.target);
    const QString stagedVersion = expectedAt(record.newVersions, record.staged);
    const bool versioned = !record.oldVersions.isEmpty() || !record.newVersions.isEmpty();
    const std::optional<RemoteFileItem> target = entryAt(listed, record.target, newVersion);
    const std::optional<RemoteFileItem> staged = entryAt(listed, record.staged, stagedVersion);
    const std::optional<RemoteFileItem> aside = entryAt(listed, record.aside, oldVersion);
    const bool partial = StagedReplace::isPartialUpload(record);
    const QString item = quotedName(record.target);
    const QString folder = QStringLiteral("“") + StagedReplace::folderText(record) + QStringLiteral("”");
    QStringList told;

    // First the copy of the new item, which a settle never puts in place:
    // once the old one is dealt with, nothing is left to fail.
    if (staged) {
        if (stagedVersion.isEmpty() || isVersion(staged, stagedVersion)) {
            refuseAfterStop(*backend, stop);
            co_await deleteIfThere(backend, record.staged, staged->isDirectory);
        } else {
            told << QStringLiteral("The hidden ") + quotedName(record.staged)
                    + QStringLiteral(" beside it was changed too and is left as it is.");
        }
    }
    if (aside) {
        const bool asideIsOld = !versioned || isVersion(aside, oldVersion);
        if (!target && asideIsOld) {
            refuseAfterStop(*backend, stop);
            co_await backend->rename(record.aside, record.target, aside->isDirectory);
        } else if (target && isVersion(target, newVersion) && asideIsOld) {
            // The new item is proven in place: the old one is of no use any more.
            refuseAfterStop(*backend, stop);
            co_await deleteIfThere(backend, record.aside, aside->isDirectory);
        } else {
            QSet<QString> taken;
            for (const RemoteFileItem &each : listed)
                taken.insert(each.name);
            const QString kept =
                PathText::child(PathText::parent(record.target),
                                keptName(PathText::lastComponent(record.target), aside->isDirectory, taken));
            refuseAfterStop(*backend, stop);
            co_await backend->rename(record.aside, kept, aside->isDirectory);
            told << QStringLiteral("The old ") + item + QStringLiteral(" is kept as ") + quotedName(kept)
                    + QStringLiteral(" in ") + folder + QStringLiteral(".");
            if (target)
                told << item + QStringLiteral(" is left as it was found there.");
        }
    } else if (!partial && !target) {
        told << QStringLiteral("The old ") + item + QStringLiteral(" is no longer in ") + folder
                + QStringLiteral(", so it couldn’t be put back, and the new one wasn’t put in its place. Copy the new ")
                + item + QStringLiteral(" again where it is needed.");
    } else if (!partial && !isVersion(target, newVersion) && !isVersion(target, oldVersion) && versioned) {
        told << item + QStringLiteral(" is left as it was found there.");
    }

    if (told.isEmpty())
        co_return std::nullopt;
    co_return told.join(u' ');
}

// Relative paths as a message lists them: “a.txt”, “sub/b.txt” and 3 more.
QString namesText(QStringList relatives)
{
    constexpr qsizetype shown = 8;
    std::sort(relatives.begin(), relatives.end());
    QStringList quoted;
    for (const QString &relative : relatives.mid(0, shown))
        quoted.append(QStringLiteral("“") + NativePath::displayText(relative) + QStringLiteral("”"));
    QString text = quoted.join(QStringLiteral(", "));
    if (relatives.size() > shown)
        text += QStringLiteral(" and %1 more").arg(relatives.size() - shown);
    return text;
}

// A record's versions by their paths relative to its item.
QHash<QString, QString> versionsBelow(const QList<std::pair<QString, QString>> &versions, const QString &target)
{
    QHash<QString, QString> below;
    for (const auto &[path, version] : versions) {
        if (path == target)
            below.insert(QString(), version);
        else if (path.startsWith(target + QLatin1Char('/')))
            below.insert(path.mid(target.size() + 1), version);
    }
    return below;
}

// The staged copy is whole and its versions are in the record: its objects
// are copied into place, then what the old item had and the new one has
// not goes, then the staged copy. Going forward is what the user asked for,
// and it needs no copy of the old objects: the old item stays whole until
// the first copy lands, and from then on every step only brings the item
// closer to the new one, so a cut anywhere is finished by running this
// again. Going back instead would need a saved copy of every object
// overwritten, which the server would have to make first, and which a
// failed read or a hand on the hidden names could lose.
//
// Nothing of the item changes unless the whole of it is as this replace
// left it: every object there reads as its old or its new version (or is
// absent where this replace may have removed it or not placed it yet), and
// every object still to be placed reads as its new version in the staged
// copy. Anything else (another connection or client wrote the item, the
// staged copy lost objects) leaves the item as it is, and the record ends;
// what is where then is returned, for the user to hear.
QCoro::Task<std::optional<QString>> placeForward(std::shared_ptr<RemoteBackend> backend, Record record,
                                                 std::shared_ptr<RemoteCancellation> stop)
{
    const ItemShape now = co_await remoteShape(backend, record.target, record.isDirectory);
    const ItemShape staged = co_await remoteShape(backend, record.staged, record.isDirectory);
    if (now.files.isEmpty() && now.folders.isEmpty() && staged.files.isEmpty()) {
        LOG_INFO(QStringLiteral("Finished the record of ") + NativePath::displayText(record.target)
                 + QStringLiteral(": neither the item nor its staged copy is there any more"));
        co_return std::nullopt;
    }
    const QHash<QString, QString> oldOf = versionsBelow(record.oldVersions, record.target);
    const QHash<QString, QString> newOf = versionsBelow(record.newVersions, record.target);
    QStringList changed;
    QStringList placed;
    for (auto it = now.versions.cbegin(); it != now.versions.cend(); ++it) {
        if (newOf.value(it.key()) == it.value())
            placed.append(it.key());
        else if (oldOf.value(it.key()) != it.value())
            changed.append(it.key());
    }
    // The placing overwrites an object the old item shares with the new one,
    // never removes it: gone, it was removed by someone else.
    for (auto it = oldOf.cbegin(); it != oldOf.cend(); ++it) {
        if (newOf.contains(it.key()) && !now.versions.contains(it.key()))
            changed.append(it.key());
    }
    QList<std::pair<QString, QString>> copies;
    QStringList unplaceable;
    for (auto it = newOf.cbegin(); it != newOf.cend(); ++it) {
        if (now.versions.value(it.key()) == it.value() || changed.contains(it.key()))
            continue;
        if (staged.versions.value(it.key()) == it.value())
            copies.append({within(record.staged, it.key()), within(record.target, it.key())});
        else
            unplaceable.append(it.key());
    }
    const QString item = StagedReplace::itemText(record);
    const QString placedText = placed.isEmpty()
        ? QString()
        : QStringLiteral(" Of the new version, ") + namesText(placed) + QStringLiteral(" had been put in place.");
    if (!changed.isEmpty() || !unplaceable.isEmpty()) {
        refuseAfterStop(*backend, stop);
        co_await deleteIfThere(backend, record.staged, record.isDirectory);
        QString where;
        if (!changed.isEmpty())
            where = QStringLiteral("Changed there since: ") + namesText(changed) + QStringLiteral(".");
        else
            where = QStringLiteral("The hidden copy the new version was being put in place from lost ")
                + namesText(unplaceable) + QStringLiteral(", so “") + item + QStringLiteral("” was left as it was.");
        co_return where + placedText + QStringLiteral(" Copy “") + item + QStringLiteral("” again to replace it.");
    }
    refuseAfterStop(*backend, stop);
    if (!copies.isEmpty())
        co_await backend->copyOnServer(copies);
    QStringList leftovers;
    for (auto it = oldOf.cbegin(); it != oldOf.cend(); ++it) {
        if (!newOf.contains(it.key()) && now.versions.value(it.key()) == it.value())
            leftovers.append(it.key());
    }
    std::sort(leftovers.begin(), leftovers.end());
    for (const QString &relative : std::as_const(leftovers)) {
        refuseAfterStop(*backend, stop);
        co_await deleteIfThere(backend, within(record.target, relative), false);
    }
    // Folders of the old item the new one has not, deepest first, each once
    // nothing is left in it (an empty folder marker holds it on some servers).
    QStringList emptied;
    for (const QString &folder : std::as_const(now.folders)) {
        const bool inNew = std::any_of(newOf.keyBegin(), newOf.keyEnd(), [&](const QString &relative) {
            return relative.startsWith(folder + QLatin1Char('/'));
        });
        if (!folder.isEmpty() && !inNew)
            emptied.append(folder);
    }
    std::sort(emptied.begin(), emptied.end(), [](const QString &a, const QString &b) { return a.size() > b.size(); });
    for (const QString &folder : std::as_const(emptied)) {
        const QString path = within(record.target, folder);
        const QList<RemoteFileItem> inside = co_await listOrNothing(backend, path);
        if (!inside.isEmpty())
            continue;
        refuseAfterStop(*backend, stop);
        co_await deleteIfThere(backend, path, true);
    }
    refuseAfterStop(*backend, stop);
    co_await deleteIfThere(backend, record.staged, record.isDirectory);
    co_return std::nullopt;
}

// A visible name beside the item for the old files an earlier version's
// record kept, that says what they are and is taken by nothing.
QCoro::Task<QString> keepingName(std::shared_ptr<RemoteBackend> backend, Record record)
{
    const QString folder = PathText::parent(record.target);
    const QList<RemoteFileItem> siblings = co_await backend->listDirectory(folder, true);
    const QString base = PathText::lastComponent(record.target) + QStringLiteral(" (old files of an interrupted replace)");
    for (int number = 1;; ++number) {
        const QString name = number == 1 ? base : base + QStringLiteral(" %1").arg(number);
        const QString path = PathText::child(folder, name);
        if (std::none_of(siblings.cbegin(), siblings.cend(), [&](const RemoteFileItem &item) { return item.path == path; }))
            co_return path;
    }
}

// A record of an earlier version (copies made aside, new objects written
// in place) notes no versions, so nothing proves which objects of the item
// are the old ones, the new ones or someone else's since: the item is left
// as it is. Its copies of the old objects go only where the object they
// stand for reads back as the copy; the others are copied to a visible
// name beside the item first, proven there, and the user hears where.
QCoro::Task<std::optional<QString>> settleEarlierInPlace(std::shared_ptr<RemoteBackend> backend, Record record,
                                                         std::shared_ptr<RemoteCancellation> stop)
{
    const QString item = StagedReplace::itemText(record);
    QString keptText;
    if (!record.keptFolder.isEmpty()) {
        const ItemShape copies = co_await remoteShape(backend, record.keptFolder, true);
        const ItemShape now = co_await remoteShape(backend, record.target, record.isDirectory);
        QList<std::pair<QString, QString>> unproven;
        for (const auto &[original, copy] : std::as_const(record.kept)) {
            const QString copyRelative = copy.mid(record.keptFolder.size() + 1);
            const QString relative = original == record.target ? QString() : original.mid(record.target.size() + 1);
            if (copies.versions.contains(copyRelative) && now.versions.value(relative) != copies.versions.value(copyRelative))
                unproven.append({copyRelative, relative});
        }
        if (!unproven.isEmpty()) {
            const QString keeping = co_await keepingName(backend, record);
            QList<std::pair<QString, QString>> moves;
            for (const auto &[copyRelative, relative] : std::as_const(unproven))
                moves.append({within(record.keptFolder, copyRelative), within(keeping, relative)});
            refuseAfterStop(*backend, stop);
            co_await backend->copyOnServer(moves);
            const ItemShape kept = co_await remoteShape(backend, keeping, true);
            for (const auto &[copyRelative, relative] : std::as_const(unproven)) {
                if (kept.versions.value(relative) != copies.versions.value(copyRelative))
                    throw RemoteError(QStringLiteral("The old files of “") + item + QStringLiteral("” couldn’t be kept in “")
                                          + NativePath::displayText(PathText::lastComponent(keeping))
                                          + QStringLiteral("”: what arrived there differs from them."),
                                      ErrorKind::other);
            }
            keptText = QStringLiteral(" The old files it had overwritten are kept in “")
                + NativePath::displayText(PathText::lastComponent(keeping)) + QStringLiteral("” beside it.");
        }
        refuseAfterStop(*backend, stop);
        co_await deleteIfThere(backend, record.keptFolder, true);
    }
    // Before its copies were made, the old item was untouched.
    if (record.step == Step::copyingAside && keptText.isEmpty())
        co_return std::nullopt;
    co_return QStringLiteral("This replace was recorded by an earlier version of the program, which didn’t note how to "
                             "recognise each file, so “")
        + item + QStringLiteral("” was left as it is: it may hold files of both the old and the new version.") + keptText;
}

QCoro::Task<std::optional<QString>> settleInPlace(std::shared_ptr<RemoteBackend> backend, Record record,
                                                  std::shared_ptr<RemoteCancellation> stop)
{
    if (record.staged.isEmpty())
        co_return co_await settleEarlierInPlace(backend, record, stop);
    if (record.step == Step::placing)
        co_return co_await placeForward(backend, record, stop);
    // Before the placing the item was never touched: only the staged copy,
    // hidden under this record's own unique name, goes.
    refuseAfterStop(*backend, stop);
    co_await deleteIfThere(backend, record.staged, record.isDirectory);
    co_return std::nullopt;
}

}

QString StagedReplace::versionOf(const RemoteFileItem &item)
{
    const QString kind = item.isDirectory ? QStringLiteral("folder") : item.isSymlink ? QStringLiteral("link") : QStringLiteral("file");
    const QString mark = !item.version.isEmpty() ? QStringLiteral("version ") + item.version
        : item.modifiedDate                      ? QStringLiteral("modified ") + QString::number(*item.modifiedDate)
                                                 : QStringLiteral("undated");
    return kind + u' ' + QString::number(item.size) + u' ' + mark;
}

namespace {

QCoro::Task<> showAlert(AlertRequest request)
{
    QCoro::Task<int> shown = AlertPresenter::current().showAlert(std::move(request), nullptr);
    co_await std::move(shown);
}

}

void StagedReplace::tellLeftAlone(const Record &record, const QString &where)
{
    // Of this run only: the record ends with the settle, so no later run hears of it again.
    static QSet<QString> told;
    if (told.contains(record.id))
        return;
    told.insert(record.id);
    const QString item = itemText(record);
    LOG_WARN(QStringLiteral("A settle left part of ") + NativePath::displayText(record.target)
             + QStringLiteral(" alone: it changed on its server since the replace. ") + where);
    AlertRequest request{AlertRequest::Style::warning,
                         QStringLiteral("“") + item + QStringLiteral("” Was Changed Since Its Replace Was Interrupted"),
                         QStringLiteral("A replace of “") + item + QStringLiteral("” in “") + folderText(record)
                             + QStringLiteral("” was interrupted, and since then “") + item
                             + QStringLiteral("” was changed on the server, from another window, connection or "
                                              "program. What was changed there was left as it is.\n\n")
                             + where,
                         {QStringLiteral("OK")},
                         -1};
    startDetached(showAlert(std::move(request)), QStringLiteral("Telling of a replace left alone"));
}

bool StagedReplace::isPartialUpload(const Record &record)
{
    return record.method == ReplaceJournal::Method::beside && record.aside.isEmpty();
}

QString StagedReplace::itemText(const Record &record)
{
    return NativePath::displayText(PathText::lastComponent(record.target));
}

QString StagedReplace::folderText(const Record &record)
{
    return NativePath::displayText(PathText::parent(record.target));
}

QString StagedReplace::earlierText(const Record &record)
{
    return (isPartialUpload(record) ? QStringLiteral("an earlier upload of “") : QStringLiteral("an earlier replace of “"))
        + itemText(record) + QStringLiteral("” in “") + folderText(record) + QStringLiteral("”");
}

QString StagedReplace::unwrittenText(const ReplaceJournal::WriteError &error, const QString &subject)
{
    return subject + QStringLiteral(" couldn’t be written in “") + ReplaceJournal::folder() + QStringLiteral("” (")
        + error.detail() + QStringLiteral(")");
}

QString StagedReplace::sentence(QString cause)
{
    if (!cause.isEmpty() && !cause.endsWith(u'.'))
        cause += u'.';
    return cause;
}

QCoro::Task<ReplaceJournal::Owner> StagedReplace::begin(Record record)
{
    // Handed over outside the future: a future's result may outlive the
    // wait for it, and with it a copy of the lock the replace lets go of.
    const auto owned = std::make_shared<std::pair<ReplaceJournal::Owner, std::exception_ptr>>();
    QFuture<void> owning = QtConcurrent::run([record, owned] {
        try {
            owned->first = ReplaceJournal::own(record.id);
            ReplaceJournal::save(record);
        } catch (...) {
            if (owned->first)
                ReplaceJournal::finish(std::exchange(owned->first, nullptr));
            owned->second = std::current_exception();
        }
    });
    co_await owning;
    if (owned->second)
        std::rethrow_exception(owned->second);
    co_return std::exchange(owned->first, nullptr);
}

QCoro::Task<> StagedReplace::save(Record record)
{
    QFuture<std::exception_ptr> saving = QtConcurrent::run([record] {
        try {
            ReplaceJournal::save(record);
            return std::exception_ptr();
        } catch (...) {
            return std::current_exception();
        }
    });
    const std::exception_ptr failure = co_await saving;
    if (failure)
        std::rethrow_exception(failure);
}

QCoro::Task<> StagedReplace::finish(ReplaceJournal::Owner owner)
{
    QFuture<void> finishing = QtConcurrent::run([owner] { ReplaceJournal::finish(owner); });
    co_await finishing;
}

QCoro::Task<> StagedReplace::settle(std::shared_ptr<RemoteBackend> backend, Record record, ReplaceJournal::Owner owner,
                                    std::shared_ptr<std::optional<QString>> leftAlone)
{
    const std::shared_ptr<RemoteCancellation> stop = backend->sessionStop();
    std::optional<QString> where;
    if (record.method == ReplaceJournal::Method::beside)
        where = co_await settleBeside(backend, record, stop);
    else
        where = co_await settleInPlace(backend, record, stop);
    if (where && leftAlone)
        *leftAlone = where;
    else if (where)
        tellLeftAlone(record, *where);
    co_await finish(owner);
    LOG_INFO(QStringLiteral("Settled the record of ") + NativePath::displayText(record.target));
}

QCoro::Task<> StagedReplace::beside(std::shared_ptr<RemoteBackend> backend, QUrl localUrl, RemoteFileItem replaced,
                                    RemoteBackend::ProgressCallback progress)
{
    // The session's stop as the replace began: a Disconnect replaces it with a fresh one.
    const std::shared_ptr<RemoteCancellation> stop = backend->sessionStop();
    const QString folder = PathText::parent(replaced.path);
    const QString unique = uniqueSuffix();
    Record record = newRecord(*backend, replaced, ReplaceJournal::Method::beside);
    record.step = Step::writing;
    record.staged = PathText::child(folder, QLatin1String(stagingPrefix) + unique);
    record.aside = PathText::child(folder, QLatin1String(replacedPrefix) + unique);
    // The old item as the replace found it, under its name and once moved aside.
    const QString oldVersion = versionOf(replaced);
    record.oldVersions = {{record.target, oldVersion}, {record.aside, oldVersion}};
    QFuture<bool> looking = QtConcurrent::run(&isLocalFolder, NativePath::pathFromUrl(localUrl));
    const bool isDirectory = co_await looking;
    const ReplaceJournal::Owner owner = co_await startRecord(record);
    const std::function<QCoro::Task<>()> writing = [backend, localUrl, record, progress, stop]() -> QCoro::Task<> {
        refuseAfterStop(*backend, stop);
        co_await backend->upload(localUrl, record.staged, progress);
    };
    co_await stepOrUndo(backend, record, owner, false, writing);
    // The new item as written, under its hidden name and once in place: the
    // swap starts only once the record can tell it from anyone else's.
    const auto written = std::make_shared<QString>();
    const std::function<QCoro::Task<>()> reading = [backend, record, written, stop]() -> QCoro::Task<> {
        *written = co_await versionAt(backend, record.staged);
        refuseAfterStop(*backend, stop);
    };
    co_await stepOrUndo(backend, record, owner, false, reading);
    Record swapping = record;
    swapping.newVersions = {{record.staged, *written}, {record.target, *written}};
    co_await saveOrUndo(backend, swapping, record, owner, false);
    const std::function<QCoro::Task<>()> swap = [backend, replaced, swapping, isDirectory, stop]() -> QCoro::Task<> {
        refuseAfterStop(*backend, stop);
        co_await backend->rename(replaced.path, swapping.aside, replaced.isDirectory);
        refuseAfterStop(*backend, stop);
        co_await backend->rename(swapping.staged, replaced.path, isDirectory);
    };
    co_await stepOrUndo(backend, swapping, owner, true, swap);
    swapping.step = Step::removingOld;
    co_await finishOrLater(backend, swapping, owner);
}

QCoro::Task<> StagedReplace::inPlace(std::shared_ptr<RemoteBackend> backend, QUrl localUrl, RemoteFileItem replaced,
                                     RemoteBackend::ProgressCallback progress)
{
    const std::shared_ptr<RemoteCancellation> stop = backend->sessionStop();
    const QString target = replaced.path;
    // The staged copy is put in place by copies on the server: without them
    // nothing could ever place it, so nothing is started.
    if (!backend->copiesOnServer()) {
        const QString name = NativePath::displayText(PathText::lastComponent(target));
        throw RemoteError(QStringLiteral("“") + name + QStringLiteral("” in “") + NativePath::displayText(PathText::parent(target))
                              + QStringLiteral("” wasn’t replaced: this server can neither rename items nor copy them on "
                                               "its side, which a replace needs to keep the old item whole until the new "
                                               "one is complete. “")
                              + name + QStringLiteral("” is unchanged."),
                          ErrorKind::unsupported);
    }
    const ItemShape old = co_await remoteShape(backend, target, replaced.isDirectory);
    QFuture<bool> looking = QtConcurrent::run(&isLocalFolder, NativePath::pathFromUrl(localUrl));
    const bool isDirectory = co_await looking;
    if (isDirectory != replaced.isDirectory)
        throw RemoteError(QStringLiteral("“") + NativePath::displayText(PathText::lastComponent(target))
                              + QStringLiteral("” can’t be replaced here by an item of another kind."),
                          ErrorKind::unsupported);

    // The new item is written under a hidden name beside the old one, which
    // stays untouched until the new one is whole there: a request still on
    // its way after a cut, a quit or a crash can only land on a hidden name.
    Record record = newRecord(*backend, replaced, ReplaceJournal::Method::inPlace);
    record.step = Step::writing;
    record.staged = PathText::child(PathText::parent(target), QLatin1String(stagingPrefix) + uniqueSuffix());
    // Versions are noted by the paths the objects have in the item, the new
    // ones too: where they are checked once in place, and where the staged
    // copy holds them (the same relative path below record.staged).
    for (const QString &relative : sorted(QSet<QString>(old.versions.keyBegin(), old.versions.keyEnd())))
        record.oldVersions.append({within(target, relative), old.versions.value(relative)});

    const ReplaceJournal::Owner owner = co_await startRecord(record);
    const auto written = std::make_shared<ItemShape>();
    const std::function<QCoro::Task<>()> writing = [backend, localUrl, record, progress, stop, written,
                                                    isDirectory]() -> QCoro::Task<> {
        refuseAfterStop(*backend, stop);
        co_await backend->upload(localUrl, record.staged, progress);
        *written = co_await remoteShape(backend, record.staged, isDirectory);
    };
    co_await stepOrUndo(backend, record, owner, false, writing);
    Record placing = record;
    placing.step = Step::placing;
    for (const QString &relative : sorted(QSet<QString>(written->versions.keyBegin(), written->versions.keyEnd())))
        placing.newVersions.append({within(target, relative), written->versions.value(relative)});
    co_await saveOrUndo(backend, placing, record, owner, false);
    // Placed by the settle's own steps, which a retry runs again from where a cut left them.
    // Where someone changed the item since it was listed above, the settle
    // leaves it alone: this replace failed, and says so as its own failure.
    const auto leftAlone = std::make_shared<std::optional<QString>>();
    const std::optional<QString> stuck = co_await settleNowOrLater(backend, placing, owner, leftAlone);
    if (stuck) {
        ReplaceRecovery::markTold(placing.id);
        throw notSettledYet(placing, *stuck, true);
    }
    if (*leftAlone) {
        const QString item = itemText(placing);
        throw RemoteError(QStringLiteral("“") + item + QStringLiteral("” in “") + folderText(placing)
                              + QStringLiteral("” wasn’t replaced: it was changed on the server while it was being "
                                               "replaced, from another window, connection or program, and was left as "
                                               "it is; this replace put nothing of the new version in place. ")
                              + **leftAlone,
                          ErrorKind::other);
    }
}
