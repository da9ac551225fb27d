#include "services/remote/StagedReplace.h"

#include "platform/AlertPresenter.h"
#include "platform/AppError.h"
#include "platform/AppLogger.h"
#include "platform/DetachedTask.h"
#include "platform/NativePath.h"
#include "platform/PathText.h"
#include "platform/ReleaseOnWorker.h"
#include "services/remote/OldTreeRemoval.h"
#include "services/remote/RemoteCancellation.h"
#include "services/remote/ReplaceRecovery.h"
#include "services/remote/ReplaceSteps.h"
#include "services/remote/StagedUpload.h"

#include <QFuture>
#include <QtConcurrent/QtConcurrentRun>

#include <algorithm>

#include <qcoro/qcorofuture.h>

// A replace on a server that renames: the new item is written beside the
// old one under a hidden name, the old one is moved aside, the new one is
// renamed into place, and the old one goes.

using namespace ReplaceSteps;
using Step = ReplaceJournal::Step;
using OldTreeRemoval::keptChangesText;
using OldTreeRemoval::keptName;

namespace {

QCoro::Task<> showAlert(AlertRequest request)
{
    QCoro::Task<int> shown = AlertPresenter::current().showAlert(std::move(request), nullptr);
    co_await std::move(shown);
}

// The record can't know where its folder went: the user hears, once, what
// may be left there under hidden names and what to do with it, since
// nothing will ever put it in order.
void tellFolderGone(const Record &record)
{
    const QString item = StagedReplace::itemText(record);
    const QString folder = StagedReplace::folderText(record);
    const QString since = QStringLiteral("” was interrupted, and since then “") + folder
        + QStringLiteral("” was moved, renamed or deleted on the server, from another window, connection or program.\n\n");
    AlertRequest request{AlertRequest::Style::warning, QString(), QString(), {QStringLiteral("OK")}, -1};
    if (StagedReplace::isPartialUpload(record)) {
        request.messageText = QStringLiteral("The Folder of an Upload of “") + item + QStringLiteral("” Was Moved or Deleted");
        request.informativeText = QStringLiteral("An upload of “") + item + QStringLiteral("” to “") + folder + since
            + QStringLiteral("If it was moved or renamed, what arrived of “") + item
            + QStringLiteral("” may still be inside it under the hidden name ") + quotedName(record.staged)
            + QStringLiteral(". Show hidden files there and delete it.");
    } else {
        request.messageText = QStringLiteral("The Folder of “") + item + QStringLiteral("” Was Moved or Deleted While Its Replace Waited");
        request.informativeText = QStringLiteral("A replace of “") + item + QStringLiteral("” in “") + folder + since
            + QStringLiteral("If it was moved or renamed, the replace may have left inside it the old “") + item
            + QStringLiteral("” under the hidden name ") + quotedName(record.aside) + QStringLiteral(" and the new one under ")
            + quotedName(record.staged) + QStringLiteral(". Show hidden files there. Where “") + item
            + QStringLiteral("” is missing, rename the one you want to keep to “") + item
            + QStringLiteral("”; delete what you don’t need.");
    }
    LOG_WARN(QStringLiteral("The folder of a replace record is gone: ") + NativePath::displayText(record.target));
    startDetached(showAlert(std::move(request)), QStringLiteral("Telling of a replace whose folder is gone"));
}

// Moves the old item aside for the swap. One deleted from elsewhere since
// the look before the swap has nothing to set aside: the new one goes in its
// place all the same, as the user asked.
QCoro::Task<> setAside(std::shared_ptr<RemoteBackend> backend, RemoteFileItem replaced, QString aside)
{
    std::exception_ptr failure;
    try {
        co_await backend->rename(replaced.path, aside, replaced.isDirectory);
    } catch (...) {
        failure = std::current_exception();
    }
    if (!failure)
        co_return;
    bool gone = false;
    try {
        const QList<RemoteFileItem> now = co_await listOrNothing(backend, PathText::parent(replaced.path));
        gone = !entryAt(now, replaced.path, QString()) && !entryAt(now, aside, QString());
    } catch (...) {
        // What the read says can't be known: the rename's own failure is told.
    }
    if (!gone)
        std::rethrow_exception(failure);
    LOG_INFO(QStringLiteral("The item a replace was to set aside was deleted meanwhile: ") + NativePath::displayText(replaced.path));
}

// Told where a replace found the old item changed on the server since the
// pane listed it: the new one is in place, the old one kept (where). Where
// it saw no change, and kept only what the server's versions can't tell
// from a changed one, nobody is said to have changed anything.
void tellKeptBeforeReplace(const Record &record, const QString &where, bool sawNoChange)
{
    const QString item = StagedReplace::itemText(record);
    const QString elsewhere = QStringLiteral("on the server since it was listed here, from another window, connection or program");
    AlertRequest request = OldTreeRemoval::changedBeforeReplaceAlert(record.target, elsewhere, where);
    if (sawNoChange) {
        request.messageText = QStringLiteral("Some Old Files of “") + item + QStringLiteral("” Were Kept");
        request.informativeText = QStringLiteral("“") + item + QStringLiteral("” in “") + StagedReplace::folderText(record)
            + QStringLiteral("” was replaced, but the server can’t prove that all of the old “") + item
            + QStringLiteral("” was unchanged since it was listed here. So that nothing written meanwhile is lost, what "
                             "it can’t prove was kept.\n\n")
            + where;
    }
    LOG_WARN((sawNoChange ? QStringLiteral("A replace kept what its server can't prove unchanged: ")
                          : QStringLiteral("A replace kept the old item, changed while it ran: "))
             + NativePath::displayText(record.target));
    startDetached(showAlert(std::move(request)), QStringLiteral("Telling of what a replace kept of the old item"));
}

// Told where the new item is in place but the old one, set aside, could not
// be removed for a cause other than a lost connection (a folder in it the
// server won't let go of): what is left, where and why, at once.
void tellOldNotRemoved(const Record &record, const QString &cause)
{
    const QString item = StagedReplace::itemText(record);
    const QString folder = StagedReplace::folderText(record);
    AlertRequest request{AlertRequest::Style::warning,
                         QStringLiteral("The Old “") + item + QStringLiteral("” Couldn’t Be Deleted Whole"),
                         QStringLiteral("“") + item + QStringLiteral("” in “") + folder
                             + QStringLiteral("” was replaced, but what is left of the old “") + item
                             + QStringLiteral("” couldn’t be deleted: ") + StagedReplace::sentence(cause)
                             + QStringLiteral("\n\nIt is in “") + folder + QStringLiteral("” under the hidden name ")
                             + quotedName(record.aside)
                             + QStringLiteral(". Show hidden files there to see it, and delete it once what stood in "
                                              "the way is gone."),
                         {QStringLiteral("OK")},
                         -1};
    LOG_WARN(QStringLiteral("A replace left part of the old item: ") + NativePath::displayText(record.aside));
    // This is what the record's retries would tell of it: they don't tell again.
    ReplaceRecovery::markTold(record.id);
    startDetached(showAlert(std::move(request)), QStringLiteral("Telling of an old item a replace couldn't delete"));
}

// A rename moves the part of a version that notes the item's last change
// (a local file's change time, a Google Doc's last change): once the old
// item is set aside it is read again, and where it agrees with what it was
// in everything a rename keeps, that is the version the settle expects of
// it. Where it can't be read, the record keeps what it noted: the old item
// then reads as changed, and is kept rather than deleted.
QCoro::Task<Record> notedAside(std::shared_ptr<RemoteBackend> backend, Record record)
{
    const QString before = expectedAt(record.oldVersions, record.aside);
    if (!before.contains(QLatin1String(" changed ")))
        co_return record;
    std::optional<RemoteFileItem> aside;
    try {
        const QList<RemoteFileItem> now = co_await backend->listDirectory(PathText::parent(record.aside), true);
        aside = entryAt(now, record.aside, QString());
    } catch (...) {
        LOG_WARN(QStringLiteral("The old item couldn't be read once set aside: ") + NativePath::displayText(record.aside));
    }
    QString after = aside ? StagedReplace::versionOf(*aside) : before;
    if (after == before || !StagedReplace::agreesButForChange(before, after))
        co_return record;
    // Where the version noted before proved nothing (times to the second,
    // a Google Doc), a rewrite since may have slipped into this one: it
    // names the item, and proves no more than that did.
    if (StagedReplace::compare(before, before).proof != StagedReplace::Proof::same)
        after += StagedReplace::setAsideVersionMark;
    for (auto &[path, version] : record.oldVersions) {
        if (path == record.aside)
            version = after;
    }
    bool saved = true;
    try {
        co_await StagedReplace::save(record);
    } catch (...) {
        saved = false;
    }
    if (!saved)
        LOG_WARN(QStringLiteral("The version of an old item set aside couldn't be noted: ") + NativePath::displayText(record.aside));
    co_return record;
}

// How an item's tree reads now against the tree a record noted of it:
// "“a.txt” was added; “b.txt” was deleted"; empty where it reads the same.
// It is read, never judged: nothing is deleted on its word. A file is told
// as changed only where its versions prove it (the same instant listed in
// another zone is no change), never where they can't tell.
QString treeChangesText(const OldTreeRemoval::Tree &noted, const ItemShape &now, const QString &item)
{
    OldTreeRemoval::Kept kept;
    QStringList gone;
    for (auto it = now.versions.cbegin(); it != now.versions.cend(); ++it) {
        const auto was = noted.files.constFind(it.key());
        if (was == noted.files.cend())
            kept.added.append(it.key());
        else if (*was != it.value() && StagedReplace::compare(*was, it.value()).proof == StagedReplace::Proof::changed)
            kept.changed.append(it.key());
    }
    const QStringList files = kept.added;
    for (const QString &folder : now.folders) {
        const auto holds = [&folder](const QString &relative) { return relative.startsWith(folder + u'/'); };
        if (!folder.isEmpty() && !noted.folders.contains(folder) && std::none_of(files.cbegin(), files.cend(), holds))
            kept.added.append(folder + u'/');
    }
    for (auto it = noted.files.cbegin(); it != noted.files.cend(); ++it) {
        if (!now.versions.contains(it.key()))
            gone.append(it.key());
    }
    std::sort(kept.changed.begin(), kept.changed.end());
    std::sort(kept.added.begin(), kept.added.end());
    QStringList what;
    if (!kept.isEmpty())
        what << keptChangesText(kept, item);
    if (!gone.isEmpty())
        what << namesText(gone, item) + (gone.size() == 1 ? QStringLiteral(" was deleted") : QStringLiteral(" were deleted"));
    return what.join(QStringLiteral("; "));
}

// What was done to an old item set aside since the replace began, told as
// it goes back under its name; nullopt where nothing reads otherwise.
std::optional<QString> putBackText(const Record &record, const std::optional<OldTreeRemoval::Tree> &oldTree,
                                   const ItemShape &now, const RemoteFileItem &aside, const QString &oldVersion)
{
    const QString item = quotedName(record.target);
    const QString back = QStringLiteral(" Nothing was put in its place: copy the new ") + item
        + QStringLiteral(" again to replace it.");
    if (!aside.isDirectory || !record.isDirectory || !oldTree) {
        // The set-aside moved the part of its version a rename moves.
        if (aside.isDirectory == record.isDirectory
            && StagedReplace::agreesButForChange(StagedReplace::versionOf(aside), oldVersion))
            return std::nullopt;
        return QStringLiteral("The old ") + item
            + QStringLiteral(" was changed since the replace began, and was put back under its name as it is now.") + back;
    }
    const QString changes = treeChangesText(*oldTree, now, record.target);
    if (changes.isEmpty())
        return std::nullopt;
    // Whether the change came before the set-aside or after it, nothing tells.
    return QStringLiteral("Of the old ") + item + QStringLiteral(", ") + changes
        + QStringLiteral(" since the replace began. It was put back under its name as it is now, with that change.") + back;
}

}

// Acts only on what the listing proves to be the replace's own: the staged
// copy by its hidden name (and its version, once whole), the old item set
// aside by its version, the new item in place by its version. The old item
// goes only once the new one reads back under the name; where someone else's
// item has the name, or the old one cannot be proven, the old one is kept
// under a visible name beside it. A record of an earlier version, which
// holds no versions, proves only its hidden names.
QCoro::Task<Settled> ReplaceSteps::settleBeside(std::shared_ptr<RemoteBackend> backend, Record record,
                                                std::shared_ptr<RemoteCancellation> stop)
{
    // Its old tree may be the last copy left: whichever coroutine of a
    // replace ends last, the window doesn't free it.
    const ReleasedOnWorker released(record);
    const std::optional<QList<RemoteFileItem>> folderItems = co_await listFolderOf(backend, record);
    if (!folderItems) {
        // Its hidden copies may be wherever the folder went: none is gone for sure.
        tellFolderGone(record);
        co_return Settled{};
    }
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
    // Whether all that is told is what can't be told from a change.
    bool onlyDoubts = true;
    Settled settled;
    settled.stagedGone = !staged;

    // Nothing is under the name, and the old item is gone from the hidden
    // name it was set aside under too (deleted or moved from elsewhere):
    // the new one, whole once, goes where the user asked for it, as the
    // replace itself does where the old item goes meanwhile. Whatever was
    // done to it under its hidden name goes in with it, and is told.
    if (!partial && !target && !aside && staged && !stagedVersion.isEmpty() && staged->isDirectory == record.isDirectory) {
        QString changes;
        std::optional<OldTreeRemoval::Tree> written =
            co_await OldTreeRemoval::notedTreeOnWorker(record.stagedTree, record.staged);
        const ReleasedOnWorker releasedWritten(written);
        if (staged->isDirectory && written) {
            ItemShape now = co_await remoteShape(backend, record.staged, true);
            const ReleasedOnWorker releasedNow(now);
            changes = treeChangesText(*written, now, record.target);
        } else if (!staged->isDirectory && !isVersion(staged, stagedVersion)) {
            changes = QStringLiteral("it was changed");
        }
        refuseAfterStop(*backend, stop);
        co_await backend->rename(record.staged, record.target, staged->isDirectory);
        settled.stagedGone = true;
        QString where = QStringLiteral("The old ") + item + QStringLiteral(" is no longer in ") + folder
            + QStringLiteral(", neither under its name nor under the hidden name it was set aside under, so the new one "
                             "was put in its place.");
        if (!changes.isEmpty())
            where += QStringLiteral(" While it waited under its hidden name, ") + changes
                + QStringLiteral("; it was put in place as it is now.");
        settled.leftAlone = where;
        co_return settled;
    }

    // First the copy of the new item, which a settle otherwise never puts in place:
    // once the old one is dealt with, nothing is left to fail. A folder's
    // own version says nothing of its tree: of a staged folder, only what
    // still reads as the replace wrote it goes.
    // Cut while it was written, what the upload sent is the replace's own,
    // however far each file got.
    std::optional<OldTreeRemoval::Tree> stagedTree = co_await OldTreeRemoval::notedTreeOnWorker(record.stagedTree, record.staged);
    // The trees of a large replace, read and noted, are freed on a worker, however the settle ends.
    const ReleasedOnWorker releasedStaged(stagedTree);
    const bool cutWriting = !stagedTree && stagedVersion.isEmpty() && !record.sentFolders.isEmpty();
    if (staged && staged->isDirectory && (stagedTree || cutWriting)) {
        ItemShape now = co_await remoteShape(backend, record.staged, true);
        const ReleasedOnWorker releasedNow(now);
        now.folders.insert(QString());
        if (!stagedTree)
            stagedTree = StagedUpload::sentTree(record, now);
        const OldTreeRemoval::Kept left = co_await OldTreeRemoval::removeUnchanged(
            backend, record.staged, now, stagedTree->files, stagedTree->folders, stop);
        settled.stagedGone = left.isEmpty();
        if (!left.isEmpty()) {
            const QString written = QStringLiteral("Of the new version it had written under the hidden name ")
                + quotedName(record.staged) + QStringLiteral(", ");
            QStringList said;
            if (!left.sawNoChange())
                said << written + keptChangesText(left, record.staged) + QStringLiteral(" from elsewhere.");
            if (!left.unproven.isEmpty())
                said << written + OldTreeRemoval::unprovenText(left, record.staged);
            told << said.join(u' ') + QStringLiteral(" That is left there, under that name")
                    + (left.removed > 0 ? QStringLiteral(", and only that: the rest was deleted.") : QStringLiteral("."));
            onlyDoubts = onlyDoubts && left.sawNoChange();
        }
    } else if (staged && staged->isDirectory && !stagedVersion.isEmpty()) {
        // Whole once, but its record (an earlier release's) notes no tree of
        // it: nothing tells what the replace wrote from what was written
        // into it since, and a folder's own version stands for no tree.
        told << StagedReplace::stagedUnprovenText(record, true);
    } else if (staged && versioned && stagedVersion.isEmpty() && !partial && record.sentFiles.isEmpty()
               && record.sentFolders.isEmpty()) {
        // Cut while it was written (its record notes versions, but none of
        // the new item yet), and its record, an earlier release's, notes
        // nothing of what the upload sent: what someone else wrote under
        // the hidden name can't be told from it.
        told << StagedReplace::stagedUnprovenText(record, false);
    } else if (staged) {
        const StagedReplace::Reading reading = StagedReplace::compare(stagedVersion, StagedReplace::versionOf(*staged));
        if (stagedVersion.isEmpty() || reading.proof == StagedReplace::Proof::same) {
            refuseAfterStop(*backend, stop);
            co_await deleteIfThere(backend, record.staged, staged->isDirectory);
            settled.stagedGone = true;
        } else if (reading.proof == StagedReplace::Proof::cantTell) {
            told << QStringLiteral("The hidden ") + quotedName(record.staged)
                    + QStringLiteral(" beside it can’t be told from a changed version: ")
                    + StagedReplace::doubtText(reading.doubt, 1) + QStringLiteral(". It is left as it is.");
        } else {
            told << QStringLiteral("The hidden ") + quotedName(record.staged)
                    + QStringLiteral(" beside it was changed too and is left as it is.");
            onlyDoubts = false;
        }
    }
    std::optional<OldTreeRemoval::Tree> oldTree = co_await OldTreeRemoval::notedTreeOnWorker(record.oldTree, record.target);
    const ReleasedOnWorker releasedOld(oldTree);
    // A file is its own tree, noted under its name; once set aside it may
    // have been noted again (the set-aside moves its change time).
    if (oldTree && !record.isDirectory && oldTree->files.contains(QString())
        && oldTree->files.value(QString()) != oldVersion && StagedReplace::agreesButForChange(oldTree->files.value(QString()), oldVersion))
        oldTree->files.insert(QString(), oldVersion);
    const auto keptPath = [&] {
        QSet<QString> taken;
        for (const RemoteFileItem &each : listed)
            taken.insert(each.name);
        return PathText::child(PathText::parent(record.target),
                               keptName(PathText::lastComponent(record.target), aside->isDirectory, taken));
    };
    if (aside) {
        const bool asideIsOld = !versioned || isVersion(aside, oldVersion);
        // The set-aside and the swap moved each item's change time: what a
        // rename keeps is all that says which item is which. The new one in
        // place is only what lets the old one go, entry by entry.
        const bool newInPlace = target && StagedReplace::isSameItem(*target, newVersion) && !record.keepsOld;
        if (!target) {
            // Nothing is under the name: the old item goes back, whatever was
            // done to it under its hidden name, which is this record's own.
            // Putting it back deletes nothing, and the name is never left empty.
            ItemShape now;
            const ReleasedOnWorker releasedNow(now);
            if (versioned && aside->isDirectory && record.isDirectory && oldTree)
                now = co_await remoteShape(backend, record.aside, true);
            const std::optional<QString> changes =
                versioned ? putBackText(record, oldTree, now, *aside, oldVersion) : std::nullopt;
            refuseAfterStop(*backend, stop);
            co_await backend->rename(record.aside, record.target, aside->isDirectory);
            settled.unchanged = true;
            if (changes) {
                told << *changes;
                onlyDoubts = false;
            } else {
                // First: it is what became of the item; what was left beside it follows.
                told.prepend(QStringLiteral("The old ") + item + QStringLiteral(" was put back under its name")
                             + (versioned ? QStringLiteral(" as it was.") : QStringLiteral("."))
                             + QStringLiteral(" Nothing was put in its place: copy the new ") + item
                             + QStringLiteral(" again to replace it."));
            }
        } else if (newInPlace && oldTree && aside->isDirectory == record.isDirectory) {
            // The new item is proven in place: of the old one, what still
            // reads as the tree the replace began from goes, entry by entry
            // (a removal cut part-way too); what changed since stays, under a
            // visible name. The folder's own version says nothing of its tree.
            ItemShape now = co_await remoteShape(backend, record.aside, aside->isDirectory);
            const ReleasedOnWorker releasedNow(now);
            if (aside->isDirectory)
                now.folders.insert(QString());
            QCoro::Task<OldTreeRemoval::Kept> removing =
                OldTreeRemoval::removeUnchanged(backend, record.aside, now, oldTree->files, oldTree->folders, stop);
            OldTreeRemoval::Kept left;
            std::optional<QString> refused;
            try {
                left = co_await std::move(removing);
            } catch (const AppError &error) {
                if (error.kind() == ErrorKind::disconnected || error.kind() == ErrorKind::cancelled)
                    throw;
                refused = error.userMessage();
            }
            if (refused) {
                // The server won't let go of part of it (a read-only folder
                // in it): the user hears once what is left and where, and the
                // record ends, since the new item is in place. A record kept
                // for it would tell of an interruption at every start and
                // hold the item from every later command; nothing more of the
                // old one is proven to go.
                tellOldNotRemoved(record, *refused);
            } else if (!left.isEmpty()) {
                const QString kept = keptPath();
                refuseAfterStop(*backend, stop);
                co_await backend->rename(record.aside, kept, aside->isDirectory);
                if (record.isDirectory)
                    told << OldTreeRemoval::keptTreeText(record.target, left, kept);
                else if (left.sawNoChange())
                    told << QStringLiteral("The old ") + item + QStringLiteral(" can’t be told from a changed version: ")
                            + StagedReplace::doubtText(left.doubts.value(QString()), 1) + QStringLiteral(". It is kept as ")
                            + quotedName(kept) + QStringLiteral(" in ") + folder + QStringLiteral(".");
                else
                    told << QStringLiteral("The old ") + item + QStringLiteral(" is kept as ") + quotedName(kept)
                            + QStringLiteral(" in ") + folder + QStringLiteral(".");
                onlyDoubts = onlyDoubts && left.sawNoChange();
            }
        } else if (newInPlace && !oldTree && asideIsOld) {
            // A record of an earlier version notes no tree: the old item's own version is all it proves.
            refuseAfterStop(*backend, stop);
            co_await deleteIfThere(backend, record.aside, aside->isDirectory);
        } else {
            const QString kept = keptPath();
            refuseAfterStop(*backend, stop);
            co_await backend->rename(record.aside, kept, aside->isDirectory);
            told << QStringLiteral("The old ") + item + QStringLiteral(" is kept as ") + quotedName(kept)
                    + QStringLiteral(" in ") + folder + QStringLiteral(".");
            if (target && !StagedReplace::isSameItem(*target, newVersion))
                told << item + QStringLiteral(" is left as it was found there.");
            onlyDoubts = false;
        }
    } else if (!partial && !target) {
        onlyDoubts = false;
        told << QStringLiteral("The old ") + item + QStringLiteral(" is no longer in ") + folder
                + QStringLiteral(", so it couldn’t be put back, and the new one wasn’t put in its place. Copy the new ")
                + item + QStringLiteral(" again where it is needed.");
    } else if (!partial && versioned && !StagedReplace::isSameItem(*target, newVersion)
               && !StagedReplace::isSameItem(*target, oldVersion)) {
        told << item + QStringLiteral(" is left as it was found there.");
        onlyDoubts = false;
    }

    // Cut before the old item was set aside: it never moved.
    if (!partial && record.step == Step::writing && !aside && target
        && (!versioned || StagedReplace::isSameItem(*target, oldVersion)))
        settled.unchanged = true;
    if (!told.isEmpty())
        settled.leftAlone = told.join(u' ');
    settled.sawNoChange = onlyDoubts;
    co_return settled;
}

QCoro::Task<> StagedReplace::beside(std::shared_ptr<RemoteBackend> backend, QUrl localUrl, RemoteFileItem replaced,
                                    RemoteBackend::ProgressCallback progress, std::optional<ItemShape> answered)
{
    // The session's stop as the replace began: a Disconnect replaces it with a fresh one.
    const std::shared_ptr<RemoteCancellation> stop = backend->sessionStop();
    const QString folder = PathText::parent(replaced.path);
    Record record = newRecord(*backend, replaced, ReplaceJournal::Method::beside);
    // The record once the new item is written.
    Record swapping;
    // They hold the old tree, a hundred thousand entries in a large replace:
    // however the replace ends, the window doesn't wait for them to be freed.
    const ReleasedOnWorker released(record, swapping, answered);
    record.step = Step::writing;
    // Named after the record: no other record can name them (ReplaceJournal::isSound).
    record.staged = PathText::child(folder, QLatin1String(stagingPrefix) + record.id);
    record.aside = PathText::child(folder, QLatin1String(replacedPrefix) + record.id);
    // The old item as the pane listed it, under its name and once moved aside.
    const QString oldVersion = versionOf(replaced);
    record.oldVersions = {{record.target, oldVersion}, {record.aside, oldVersion}};
    // And its tree as the user answered on it, else as it is now: what of it
    // still reads so once the new one is in place goes, and only that. A
    // change made since, even before this item's turn came, is kept. A file
    // is its own tree.
    if (replaced.isDirectory) {
        ItemShape rooted;
        if (answered)
            rooted = std::move(*answered);
        else
            rooted = co_await remoteShape(backend, replaced.path, true);
        rooted.folders.insert(QString());
        record.oldTree = co_await OldTreeRemoval::oldTreeEntriesOnWorker(record.target, std::move(rooted));
    } else {
        record.oldTree = {{record.target, oldVersion}};
    }
    QFuture<bool> looking = QtConcurrent::run(&isLocalFolder, NativePath::pathFromUrl(localUrl));
    const bool isDirectory = co_await looking;
    // What the upload sends: a settle of a cut upload takes back that alone.
    const StagedUpload::Sent sent =
        co_await StagedUpload::sentBy(backend, NativePath::pathFromUrl(localUrl), isDirectory, record.staged);
    record.sentFiles = sent.files;
    record.sentFolders = sent.folders;
    const ReplaceJournal::Owner owner = co_await startRecord(record);
    // The steps take what they need of the record, never a copy of it: the
    // record's last copy is let go of on a worker.
    const std::function<QCoro::Task<>()> writing = [backend, localUrl, staged = record.staged, progress,
                                                    stop]() -> QCoro::Task<> {
        refuseAfterStop(*backend, stop);
        co_await backend->upload(localUrl, staged, progress);
    };
    co_await stepOrUndo(backend, record, owner, false, writing);
    // The new item as written, under its hidden name and once in place, and
    // the old one as it is now, just before the swap, from one listing: the
    // swap starts only once the record can tell both from anyone else's.
    const auto written = std::make_shared<QString>();
    const auto writtenTree = std::make_shared<QList<std::pair<QString, QString>>>();
    const auto oldNow = std::make_shared<QString>();
    const auto oldGone = std::make_shared<bool>(false);
    const std::function<QCoro::Task<>()> reading = [backend, stagedPath = record.staged, target = record.target, folder,
                                                    oldVersion, written, writtenTree, oldNow, oldGone,
                                                    stop]() -> QCoro::Task<> {
        const QList<RemoteFileItem> now = co_await backend->listDirectory(folder, true);
        const std::optional<RemoteFileItem> staged = entryAt(now, stagedPath, QString());
        if (!staged)
            throw RemoteError(quotedName(stagedPath) + QStringLiteral(" isn’t on the server after its upload."),
                              ErrorKind::notFound);
        *written = versionOf(*staged);
        // A folder's version says nothing of its tree: what a settle may delete of it is noted entry by entry.
        if (staged->isDirectory) {
            ItemShape tree = co_await remoteShape(backend, stagedPath, true);
            tree.folders.insert(QString());
            *writtenTree = co_await OldTreeRemoval::oldTreeEntriesOnWorker(stagedPath, std::move(tree));
        }
        const std::optional<RemoteFileItem> old = entryAt(now, target, oldVersion);
        // Deleted meanwhile, from elsewhere: nothing of it is left to set
        // aside, and the new one goes where the user asked for it.
        *oldGone = !old;
        *oldNow = old ? versionOf(*old) : oldVersion;
        refuseAfterStop(*backend, stop);
    };
    co_await stepOrUndo(backend, record, owner, false, reading);
    swapping = record;
    swapping.newVersions = {{record.staged, *written}, {record.target, *written}};
    swapping.stagedTree = *writtenTree;
    // Changed since the pane listed it (perhaps while the new one was
    // written): the replace is still the user's, but the old one it moves
    // aside, that version, is kept rather than deleted.
    swapping.oldVersions = {{record.target, *oldNow}, {record.aside, *oldNow}};
    // A file is its own tree: its version as the pane listed it is what the
    // removal proves. A folder's own version does not stand for its tree,
    // which the removal compares entry by entry.
    swapping.keepsOld = !replaced.isDirectory && *oldNow != oldVersion;
    co_await saveOrUndo(backend, swapping, record, owner, false);
    const std::function<QCoro::Task<>()> swap = [backend, replaced, aside = swapping.aside, staged = swapping.staged,
                                                 isDirectory, oldGone, stop]() -> QCoro::Task<> {
        refuseAfterStop(*backend, stop);
        if (!*oldGone)
            co_await setAside(backend, replaced, aside);
        refuseAfterStop(*backend, stop);
        co_await backend->rename(staged, replaced.path, isDirectory);
    };
    co_await stepOrUndo(backend, swapping, owner, true, swap);
    swapping = co_await notedAside(backend, swapping);
    swapping.step = Step::removingOld;
    // What is left of the old one goes, or where it had changed, is kept:
    // the user hears that in the replace's own words. A settle that cannot run
    // now runs later; the new item is in place either way.
    const auto kept = std::make_shared<std::optional<QString>>();
    const auto sawNoChange = std::make_shared<bool>(false);
    const std::optional<Stuck> stuck = co_await settleNowOrLater(backend, swapping, owner, kept, sawNoChange);
    if (*kept)
        tellKeptBeforeReplace(swapping, **kept, *sawNoChange);
    // A Disconnect's stop is no cause to tell: the record says what comes next time.
    if (stuck && !stuck->lostConnection && !stuck->sessionEnded)
        tellOldNotRemoved(swapping, stuck->cause);
}
