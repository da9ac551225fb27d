#include "services/remote/StagedReplace.h"

#include "platform/AppError.h"
#include "platform/AppLogger.h"
#include "platform/NativePath.h"
#include "platform/PathText.h"
#include "services/remote/LocalUploadTree.h"
#include "services/remote/RemoteError.h"
#include "services/remote/ReplaceRecovery.h"

#include <QSet>
#include <QUuid>
#include <QtConcurrent/QtConcurrentRun>

#include <qcoro/qcorofuture.h>

#include <algorithm>
#include <filesystem>
#include <functional>

using Record = ReplaceJournal::Record;
using Step = ReplaceJournal::Step;

namespace {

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

// What is gone already is fine: a settle may run again after a cut.
QCoro::Task<> deleteIfThere(std::shared_ptr<RemoteBackend> backend, QString path, bool isDirectory)
{
    try {
        co_await backend->deleteItem(path, isDirectory);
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
    record.method = method;
    record.target = replaced.path;
    record.isDirectory = replaced.isDirectory;
    return record;
}

// Told to whoever started a replace whose undoing could not run to its end.
RemoteError notSettledYet(const Record &record, const QString &cause)
{
    return RemoteError(QStringLiteral("Replacing “") + StagedReplace::itemText(record) + QStringLiteral("” in “")
                           + StagedReplace::folderText(record)
                           + QStringLiteral("” stopped part-way, and the old item couldn’t be put back yet: ") + cause
                           + QStringLiteral(" It will be put back as soon as the connection is back."),
                       ErrorKind::other);
}

// Settles the record now; when the server cannot be reached, later, by a
// retry or whoever connects next. What stopped it, when it could not run.
QCoro::Task<std::optional<QString>> settleNowOrLater(std::shared_ptr<RemoteBackend> backend, Record record)
{
    std::optional<QString> stuck;
    try {
        co_await StagedReplace::settle(backend, record);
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

// After a failed step: the record is settled at once, and when that cannot
// be done now, later; the failure is thrown either way.
QCoro::Task<> undoAndThrow(std::shared_ptr<RemoteBackend> backend, Record record, std::exception_ptr failure)
{
    failure = namingTheItem(failure, record);
    const std::optional<QString> stuck = co_await settleNowOrLater(backend, record);
    if (!stuck)
        std::rethrow_exception(failure);
    QString cause;
    try {
        std::rethrow_exception(failure);
    } catch (...) {
        cause = currentErrorText();
    }
    if (!cause.isEmpty() && !cause.endsWith(u'.'))
        cause += u'.';
    throw notSettledYet(record, cause);
}

// Runs one step that changes the server; its failure settles the record and is thrown.
QCoro::Task<> stepOrUndo(std::shared_ptr<RemoteBackend> backend, Record record, std::function<QCoro::Task<>()> step)
{
    std::exception_ptr failure;
    try {
        co_await step();
    } catch (...) {
        failure = std::current_exception();
    }
    if (failure)
        co_await undoAndThrow(backend, record, failure);
}

// After the new item is whole: what is left of the old one goes, and when it
// cannot go now, it goes later. Where the leftovers lie among the new item's
// files (a replace in place), the caller hears of them; a hidden old item
// beside is nobody's concern but the retry's.
QCoro::Task<> finishOrLater(std::shared_ptr<RemoteBackend> backend, Record record, bool mixedUntilDone)
{
    const std::optional<QString> stuck = co_await settleNowOrLater(backend, record);
    if (stuck && mixedUntilDone)
        throw RemoteError(QStringLiteral("The new “") + StagedReplace::itemText(record) + QStringLiteral("” is in “")
                              + StagedReplace::folderText(record)
                              + QStringLiteral("”, but files of the old one it no longer has couldn’t be removed yet: ")
                              + *stuck + QStringLiteral(" They will be removed as soon as the connection is back."),
                          ErrorKind::other);
}

QCoro::Task<> settleBeside(std::shared_ptr<RemoteBackend> backend, Record record)
{
    const QString folder = PathText::parent(record.target);
    const QList<RemoteFileItem> listed = co_await backend->listDirectory(folder, true);
    QSet<QString> present;
    for (const RemoteFileItem &item : listed)
        present.insert(item.path);
    const bool hasTarget = present.contains(record.target);
    const bool hasStaged = !record.staged.isEmpty() && present.contains(record.staged);
    const bool hasAside = !record.aside.isEmpty() && present.contains(record.aside);
    if (hasAside) {
        if (hasTarget && hasStaged) {
            // Something else took the name meanwhile: neither item is touched.
            throw RemoteError(QStringLiteral("Another item now has the name “") + StagedReplace::itemText(record)
                                  + QStringLiteral("”, so the old one can’t be put back under it."),
                              ErrorKind::exists);
        }
        if (hasTarget) {
            // The new item took its name: the old one is of no use any more.
            co_await deleteIfThere(backend, record.aside, record.isDirectory);
        } else {
            co_await backend->rename(record.aside, record.target, record.isDirectory);
        }
    }
    if (hasStaged) {
        const bool stagedIsFolder = std::any_of(listed.cbegin(), listed.cend(), [&](const RemoteFileItem &item) {
            return item.path == record.staged && item.isDirectory;
        });
        co_await deleteIfThere(backend, record.staged, stagedIsFolder);
    }
}

QCoro::Task<> settleInPlace(std::shared_ptr<RemoteBackend> backend, Record record)
{
    switch (record.step) {
    case Step::copyingAside:
        break;
    case Step::writing:
        if (!record.kept.isEmpty()) {
            QList<std::pair<QString, QString>> back;
            for (const auto &[original, copy] : std::as_const(record.kept))
                back.append({copy, original});
            co_await backend->copyOnServer(back);
            // The copies may go now: a later settle must not copy them back from nothing.
            record.step = Step::restored;
            co_await StagedReplace::save(record);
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

QString StagedReplace::itemText(const Record &record)
{
    return NativePath::displayText(PathText::lastComponent(record.target));
}

QString StagedReplace::folderText(const Record &record)
{
    return NativePath::displayText(PathText::parent(record.target));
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

QCoro::Task<> StagedReplace::forget(QString recordId)
{
    QFuture<void> removing = QtConcurrent::run([recordId] { ReplaceJournal::remove(recordId); });
    co_await removing;
}

QCoro::Task<> StagedReplace::settle(std::shared_ptr<RemoteBackend> backend, Record record)
{
    if (record.method == ReplaceJournal::Method::beside)
        co_await settleBeside(backend, record);
    else
        co_await settleInPlace(backend, record);
    co_await forget(record.id);
    LOG_INFO(QStringLiteral("Settled the replace of ") + NativePath::displayText(record.target));
}

QCoro::Task<> StagedReplace::beside(std::shared_ptr<RemoteBackend> backend, QUrl localUrl, RemoteFileItem replaced,
                                    RemoteBackend::ProgressCallback progress)
{
    const QString folder = PathText::parent(replaced.path);
    const QString unique = uniqueSuffix();
    Record record = newRecord(*backend, replaced, ReplaceJournal::Method::beside);
    record.step = Step::writing;
    record.staged = PathText::child(folder, QLatin1String(stagingPrefix) + unique);
    record.aside = PathText::child(folder, QLatin1String(replacedPrefix) + unique);
    QFuture<bool> looking = QtConcurrent::run(&isLocalFolder, NativePath::pathFromUrl(localUrl));
    const bool isDirectory = co_await looking;
    co_await save(record);
    const ReplaceRecovery::Running running(record.id);
    const std::function<QCoro::Task<>()> steps = [backend, localUrl, replaced, record, isDirectory,
                                                  progress]() -> QCoro::Task<> {
        co_await backend->upload(localUrl, record.staged, progress);
        co_await backend->rename(replaced.path, record.aside, replaced.isDirectory);
        co_await backend->rename(record.staged, replaced.path, isDirectory);
    };
    co_await stepOrUndo(backend, record, steps);
    record.step = Step::removingOld;
    co_await finishOrLater(backend, record, false);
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

    co_await save(record);
    const ReplaceRecovery::Running running(record.id);
    const std::function<QCoro::Task<>()> copying = [backend, record]() -> QCoro::Task<> {
        if (!record.kept.isEmpty())
            co_await backend->copyOnServer(record.kept);
    };
    co_await stepOrUndo(backend, record, copying);
    record.step = Step::writing;
    co_await save(record);
    const std::function<QCoro::Task<>()> writing = [backend, localUrl, target, progress]() -> QCoro::Task<> {
        co_await backend->upload(localUrl, target, progress);
    };
    co_await stepOrUndo(backend, record, writing);
    record.step = Step::removingOld;
    co_await save(record);
    co_await finishOrLater(backend, record, true);
}
