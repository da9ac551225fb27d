#include "services/remote/StagedReplace.h"

#include "platform/AlertPresenter.h"
#include "platform/AppError.h"
#include "platform/DetachedTask.h"
#include "platform/AppLogger.h"
#include "platform/NativePath.h"
#include "platform/PathText.h"
#include "services/remote/LocalUploadTree.h"
#include "services/remote/RemoteCancellation.h"
#include "services/remote/RemoteError.h"
#include "services/remote/ReplaceRecovery.h"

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

// Once a Disconnect or a quit has begun, no step of a replace starts, be it
// its own or its undoing: the record waits for the next session.
void throwIfStopped(const RemoteBackend &backend, const std::shared_ptr<RemoteCancellation> &stop)
{
    if (backend.hasEnded() || (stop && stop->isCancelled()))
        throw RemoteError(QStringLiteral("The connection was closed before the replace could end."),
                          ErrorKind::cancelled);
}

// The files and folders of an item, by their paths relative to it; "" is
// the item itself.
struct ItemShape
{
    QSet<QString> files;
    QSet<QString> folders;
};

bool isLocalFolder(const QString &path)
{
    namespace fs = std::filesystem;
    std::error_code error;
    return fs::is_directory(fs::symlink_status(fs::path(NativePath::encode(path).toStdString()), error));
}

// A local item's shape as an upload sends it.
ItemShape localShape(const QString &path)
{
    ItemShape shape;
    if (!isLocalFolder(path)) {
        shape.files.insert(QString());
        return shape;
    }
    const LocalUploadTree tree = LocalUploadTree::below(path);
    if (tree.error)
        throw RemoteError(QStringLiteral("Couldn’t read every file in “")
                              + NativePath::displayText(PathText::lastComponent(path)) + QStringLiteral("”: ")
                              + *tree.error,
                          ErrorKind::permission);
    shape.folders = QSet<QString>(tree.folders.cbegin(), tree.folders.cend());
    shape.folders.insert(QString());
    shape.files = QSet<QString>(tree.files.cbegin(), tree.files.cend());
    return shape;
}

// A remote item's shape, listed folder by folder, hidden items included.
QCoro::Task<ItemShape> remoteShape(std::shared_ptr<RemoteBackend> backend, RemoteFileItem item)
{
    ItemShape shape;
    if (!item.isDirectory) {
        shape.files.insert(QString());
        co_return shape;
    }
    shape.folders.insert(QString());
    QStringList pending{QString()};
    while (!pending.isEmpty()) {
        const QString relative = pending.takeFirst();
        const QString folder = relative.isEmpty() ? item.path : PathText::child(item.path, relative);
        const QList<RemoteFileItem> children = co_await backend->listDirectory(folder, true);
        for (const RemoteFileItem &child : children) {
            const QString childRelative = relative.isEmpty() ? child.name : relative + QLatin1Char('/') + child.name;
            if (child.isDirectory) {
                shape.folders.insert(childRelative);
                pending.append(childRelative);
            } else {
                shape.files.insert(childRelative);
            }
        }
    }
    co_return shape;
}

QString within(const QString &root, const QString &relative)
{
    return relative.isEmpty() ? root : PathText::child(root, relative);
}

bool isBelowAny(const QString &relative, const QStringList &folders)
{
    return std::any_of(folders.cbegin(), folders.cend(), [&](const QString &folder) {
        return folder.isEmpty() || relative.startsWith(folder + QLatin1Char('/'));
    });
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
                                                     ReplaceJournal::Owner owner)
{
    std::optional<QString> stuck;
    try {
        co_await StagedReplace::settle(backend, record, owner);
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
// cannot go now, it goes later. Where the leftovers lie among the new item's
// files (a replace in place), the caller hears of them; a hidden old item
// beside is nobody's concern but the retry's.
QCoro::Task<> finishOrLater(std::shared_ptr<RemoteBackend> backend, Record record, ReplaceJournal::Owner owner,
                            bool mixedUntilDone)
{
    const std::optional<QString> stuck = co_await settleNowOrLater(backend, record, owner);
    if (stuck && mixedUntilDone) {
        ReplaceRecovery::markTold(record.id);
        throw RemoteError(QStringLiteral("The new “") + StagedReplace::itemText(record) + QStringLiteral("” is in “")
                              + StagedReplace::folderText(record)
                              + QStringLiteral("”, but files of the old one it no longer has couldn’t be removed yet: ")
                              + StagedReplace::sentence(*stuck)
                              + QStringLiteral(" They will be removed as soon as the connection is back."),
                          ErrorKind::other);
    }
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
QCoro::Task<> settleBeside(std::shared_ptr<RemoteBackend> backend, Record record)
{
    const std::shared_ptr<RemoteCancellation> stop = backend->sessionStop();
    const std::optional<QList<RemoteFileItem>> folderItems = co_await listFolderOf(backend, record);
    if (!folderItems)
        co_return;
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
            throwIfStopped(*backend, stop);
            co_await deleteIfThere(backend, record.staged, staged->isDirectory);
        } else {
            told << QStringLiteral("The hidden ") + quotedName(record.staged)
                    + QStringLiteral(" beside it was changed too and is left as it is.");
        }
    }
    if (aside) {
        const bool asideIsOld = !versioned || isVersion(aside, oldVersion);
        if (!target && asideIsOld) {
            throwIfStopped(*backend, stop);
            co_await backend->rename(record.aside, record.target, aside->isDirectory);
        } else if (target && isVersion(target, newVersion) && asideIsOld) {
            // The new item is proven in place: the old one is of no use any more.
            throwIfStopped(*backend, stop);
            co_await deleteIfThere(backend, record.aside, aside->isDirectory);
        } else {
            QSet<QString> taken;
            for (const RemoteFileItem &each : listed)
                taken.insert(each.name);
            const QString kept =
                PathText::child(PathText::parent(record.target),
                                keptName(PathText::lastComponent(record.target), aside->isDirectory, taken));
            throwIfStopped(*backend, stop);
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

    if (!told.isEmpty())
        StagedReplace::tellLeftAlone(record, told.join(u' '));
}

// The copies of the old files still kept: a settle cut after it removed
// some of them had put every one of them back first.
QCoro::Task<QList<std::pair<QString, QString>>> keptCopies(std::shared_ptr<RemoteBackend> backend, Record record)
{
    RemoteFileItem folder;
    folder.path = record.keptFolder;
    folder.isDirectory = true;
    ItemShape shape;
    try {
        shape = co_await remoteShape(backend, folder);
    } catch (const AppError &error) {
        if (error.kind() == ErrorKind::disconnected || error.kind() == ErrorKind::cancelled)
            throw;
    }
    QList<std::pair<QString, QString>> back;
    for (const auto &[original, copy] : std::as_const(record.kept)) {
        const QString relative = copy.mid(record.keptFolder.size() + 1);
        if (shape.files.contains(relative))
            back.append({copy, original});
    }
    co_return back;
}

QCoro::Task<> settleInPlace(std::shared_ptr<RemoteBackend> backend, Record record)
{
    switch (record.step) {
    case Step::copyingAside:
        break;
    case Step::writing:
        if (!record.kept.isEmpty()) {
            const QList<std::pair<QString, QString>> back = co_await keptCopies(backend, record);
            if (!back.isEmpty())
                co_await backend->copyOnServer(back);
            // The copies may go now. Where this step cannot be written, a
            // later settle copies back only the copies still there.
            record.step = Step::restored;
            try {
                co_await StagedReplace::save(record);
            } catch (const ReplaceJournal::WriteError &error) {
                LOG_WARN(QStringLiteral("Couldn't note that the old files of ") + NativePath::displayText(record.target)
                         + QStringLiteral(" are back: ") + error.userMessage());
            }
        }
        [[fallthrough]];
    case Step::restored:
        for (const QString &path : std::as_const(record.addedFiles))
            co_await deleteIfThere(backend, path, false);
        for (const QString &path : std::as_const(record.addedFolders))
            co_await deleteIfThere(backend, path, true);
        break;
    case Step::removingOld:
        for (const QString &path : std::as_const(record.oldFolders))
            co_await deleteIfThere(backend, path, true);
        for (const QString &path : std::as_const(record.oldFiles))
            co_await deleteIfThere(backend, path, false);
        break;
    }
    if (!record.keptFolder.isEmpty())
        co_await deleteIfThere(backend, record.keptFolder, true);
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

QCoro::Task<> StagedReplace::settle(std::shared_ptr<RemoteBackend> backend, Record record, ReplaceJournal::Owner owner)
{
    if (record.method == ReplaceJournal::Method::beside)
        co_await settleBeside(backend, record);
    else
        co_await settleInPlace(backend, record);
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
        throwIfStopped(*backend, stop);
        co_await backend->upload(localUrl, record.staged, progress);
    };
    co_await stepOrUndo(backend, record, owner, false, writing);
    // The new item as written, under its hidden name and once in place: the
    // swap starts only once the record can tell it from anyone else's.
    const auto written = std::make_shared<QString>();
    const std::function<QCoro::Task<>()> reading = [backend, record, written, stop]() -> QCoro::Task<> {
        *written = co_await versionAt(backend, record.staged);
        throwIfStopped(*backend, stop);
    };
    co_await stepOrUndo(backend, record, owner, false, reading);
    Record swapping = record;
    swapping.newVersions = {{record.staged, *written}, {record.target, *written}};
    co_await saveOrUndo(backend, swapping, record, owner, false);
    const std::function<QCoro::Task<>()> swap = [backend, replaced, swapping, isDirectory, stop]() -> QCoro::Task<> {
        throwIfStopped(*backend, stop);
        co_await backend->rename(replaced.path, swapping.aside, replaced.isDirectory);
        throwIfStopped(*backend, stop);
        co_await backend->rename(swapping.staged, replaced.path, isDirectory);
    };
    co_await stepOrUndo(backend, swapping, owner, true, swap);
    swapping.step = Step::removingOld;
    co_await finishOrLater(backend, swapping, owner, false);
}

QCoro::Task<> StagedReplace::inPlace(std::shared_ptr<RemoteBackend> backend, QUrl localUrl, RemoteFileItem replaced,
                                     RemoteBackend::ProgressCallback progress)
{
    const QString target = replaced.path;
    const ItemShape old = co_await remoteShape(backend, replaced);
    QFuture<ItemShape> walking = QtConcurrent::run(&localShape, NativePath::pathFromUrl(localUrl));
    const ItemShape incoming = co_await walking;

    Record record = newRecord(*backend, replaced, ReplaceJournal::Method::inPlace);
    record.step = Step::copyingAside;
    // The old files the new item overwrites are copied aside on the server
    // first, so that a failure half-way can put every one of them back.
    if (backend->copiesOnServer()) {
        QStringList overwritten;
        for (const QString &relative : std::as_const(incoming.files)) {
            if (old.files.contains(relative))
                overwritten.append(relative);
        }
        std::sort(overwritten.begin(), overwritten.end());
        if (!overwritten.isEmpty()) {
            record.keptFolder =
                PathText::child(PathText::parent(target), QLatin1String(replacedPrefix) + uniqueSuffix());
            for (const QString &relative : std::as_const(overwritten))
                record.kept.append({within(target, relative), within(record.keptFolder, relative)});
        }
    }
    // Only what the old item did not have goes when the new one fails.
    if (incoming.folders.contains(QString()) && !old.folders.contains(QString())) {
        record.addedFolders.append(target);
    } else {
        for (const QString &relative : sorted(incoming.files)) {
            if (!old.files.contains(relative))
                record.addedFiles.append(within(target, relative));
        }
        QStringList added;
        for (const QString &relative : sorted(incoming.folders)) {
            if (!old.folders.contains(relative) && !isBelowAny(relative, added))
                added.append(relative);
        }
        for (const QString &relative : std::as_const(added))
            record.addedFolders.append(within(target, relative));
    }
    // Once the new one is whole, the leftovers of the old one: the outermost
    // folders the new one does not have, then single files outside them.
    QStringList removedFolders;
    for (const QString &relative : sorted(old.folders)) {
        if (incoming.folders.contains(relative) || isBelowAny(relative, removedFolders))
            continue;
        removedFolders.append(relative);
        record.oldFolders.append(within(target, relative));
    }
    for (const QString &relative : sorted(old.files)) {
        if (!incoming.files.contains(relative) && !isBelowAny(relative, removedFolders))
            record.oldFiles.append(within(target, relative));
    }

    const ReplaceJournal::Owner owner = co_await startRecord(record);
    const std::function<QCoro::Task<>()> copying = [backend, record]() -> QCoro::Task<> {
        if (!record.kept.isEmpty())
            co_await backend->copyOnServer(record.kept);
    };
    co_await stepOrUndo(backend, record, owner, false, copying);
    Record writingRecord = record;
    writingRecord.step = Step::writing;
    co_await saveOrUndo(backend, writingRecord, record, owner, false);
    const std::function<QCoro::Task<>()> writing = [backend, localUrl, target, progress]() -> QCoro::Task<> {
        co_await backend->upload(localUrl, target, progress);
    };
    co_await stepOrUndo(backend, writingRecord, owner, true, writing);
    Record removingRecord = writingRecord;
    removingRecord.step = Step::removingOld;
    co_await saveOrUndo(backend, removingRecord, writingRecord, owner, true);
    co_await finishOrLater(backend, removingRecord, owner, true);
}
