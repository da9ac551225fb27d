#include "services/remote/StagedReplace.h"

#include "platform/AlertPresenter.h"
#include "platform/AppError.h"
#include "platform/AppLogger.h"
#include "platform/DetachedTask.h"
#include "platform/NativePath.h"
#include "platform/PathText.h"
#include "services/remote/LocalUploadTree.h"
#include "services/remote/OldTreeRemoval.h"
#include "services/remote/RemoteCancellation.h"
#include "services/remote/RemoteError.h"
#include "services/remote/ReplaceRecovery.h"
#include "services/remote/ReplaceSteps.h"
#include "services/remote/UnlistedEntries.h"

#include <QFuture>
#include <QtConcurrent/QtConcurrentRun>

#include <qcoro/qcorofuture.h>

#include <algorithm>

// A replace on an object store, which cannot rename: the new item is
// uploaded under a hidden name beside the old one, then its objects are
// copied into place on the server.

using namespace ReplaceSteps;
using Step = ReplaceJournal::Step;

namespace {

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

// A server that refuses copies on its side will never place the rest: the
// staged copy goes, and the record ends with the text of what is where.
QCoro::Task<> endRefused(std::shared_ptr<RemoteBackend> backend, Record record, std::exception_ptr refused)
{
    QString cause;
    try {
        std::rethrow_exception(refused);
    } catch (const AppError &error) {
        cause = error.userMessage();
    }
    const ItemShape now = co_await remoteShape(backend, record.target, record.isDirectory);
    const QHash<QString, QString> newOf = versionsBelow(record.newVersions, record.target);
    QStringList placed;
    for (auto it = newOf.cbegin(); it != newOf.cend(); ++it) {
        if (now.versions.value(it.key()) == it.value())
            placed.append(it.key());
    }
    co_await deleteIfThere(backend, record.staged, record.isDirectory);
    const QString item = StagedReplace::itemText(record);
    const QString where = placed.isEmpty()
        ? QStringLiteral("“") + item + QStringLiteral("” is unchanged.")
        : QStringLiteral("Of the new version, ") + namesText(placed, record.target) + QStringLiteral(" had been put in place; the rest of “")
            + item + QStringLiteral("” is as it was. To replace it whole, delete “") + item
            + QStringLiteral("” and copy it again.");
    LOG_WARN(QStringLiteral("Ended the replace of ") + NativePath::displayText(record.target)
             + QStringLiteral(": its server refuses copies. ") + where);
    throw CopyRefused(StagedReplace::sentence(cause)
                      + QStringLiteral(" Replacing an item here needs such copies, to keep the old item whole until the "
                                       "new one is complete. ")
                      + where);
}

// An empty folder on an object store is its marker alone.
QCoro::Task<> keepFolder(std::shared_ptr<RemoteBackend> backend, QString path)
{
    if (!(co_await backend->listDirectory(path, true)).isEmpty())
        co_return;
    try {
        co_await backend->createFolder(path);
    } catch (const AppError &error) {
        if (error.kind() != ErrorKind::exists)
            throw;
    }
}

QCoro::Task<> showAlert(AlertRequest request)
{
    QCoro::Task<int> shown = AlertPresenter::current().showAlert(std::move(request), nullptr);
    co_await std::move(shown);
}

// Old files another client wrote while the new version was being put in place stay, and the user hears of them.
void tellKeptOld(const Record &record, const QStringList &kept)
{
    const QString item = StagedReplace::itemText(record);
    LOG_WARN(QStringLiteral("Kept files of the old ") + NativePath::displayText(record.target)
             + QStringLiteral(" that were written on the server during its replace: ") + namesText(kept, record.target));
    AlertRequest request{AlertRequest::Style::warning,
                         QStringLiteral("Some Old Files of “") + item + QStringLiteral("” Were Kept"),
                         QStringLiteral("“") + item + QStringLiteral("” in “") + StagedReplace::folderText(record)
                             + QStringLiteral("” was replaced by its new version. Of the files only the old version had, ")
                             + namesText(kept, record.target)
                             + QStringLiteral(" changed on the server while the new version was being put in place, from "
                                              "another window, connection or program, and ")
                             + (kept.size() == 1 ? QStringLiteral("was kept there. Delete it if it isn’t needed.")
                                                 : QStringLiteral("were kept there. Delete them if they aren’t needed.")),
                         {QStringLiteral("OK")},
                         -1};
    startDetached(showAlert(std::move(request)), QStringLiteral("Telling of old files kept by a replace"));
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
    // Read side by side: one round trip before anything changes, not two.
    QCoro::Task<ItemShape> readingItem = remoteShape(backend, record.target, record.isDirectory);
    QCoro::Task<ItemShape> readingStaged = remoteShape(backend, record.staged, record.isDirectory);
    const ItemShape now = co_await std::move(readingItem);
    const ItemShape staged = co_await std::move(readingStaged);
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
        : QStringLiteral(" Of the new version, ") + namesText(placed, record.target) + QStringLiteral(" had been put in place.");
    if (!changed.isEmpty() || !unplaceable.isEmpty()) {
        refuseAfterStop(*backend, stop);
        co_await deleteIfThere(backend, record.staged, record.isDirectory);
        QString where;
        if (!changed.isEmpty())
            where = QStringLiteral("Changed there since: ") + namesText(changed, record.target) + QStringLiteral(".");
        else
            where = QStringLiteral("The hidden copy the new version was being put in place from lost ")
                + namesText(unplaceable, record.target) + QStringLiteral(", so “") + item + QStringLiteral("” was left as it was.");
        co_return where + placedText + QStringLiteral(" Copy “") + item + QStringLiteral("” again to replace it.");
    }
    refuseAfterStop(*backend, stop);
    // In the order of their paths, as a folder upload starts its files.
    std::sort(copies.begin(), copies.end());
    if (!copies.isEmpty()) {
        std::exception_ptr refused;
        try {
            co_await backend->copyOnServer(copies);
        } catch (const AppError &error) {
            // A lost connection is retried; a server that won't copy never will.
            if (error.kind() != ErrorKind::unsupported)
                throw;
            refused = std::current_exception();
        }
        if (refused)
            co_await endRefused(backend, record, refused);
    }
    // Read again after the copies: an answer that said a copy was made counts
    // only once its object reads as the new version, and only what still
    // reads as the old version goes (another client may have written a file
    // of the old item while the copies ran, minutes for a large item).
    ItemShape after = now;
    if (!copies.isEmpty())
        after = co_await remoteShape(backend, record.target, record.isDirectory);
    QStringList unplaced;
    for (const auto &[from, to] : std::as_const(copies)) {
        const QString relative = to == record.target ? QString() : to.mid(record.target.size() + 1);
        if (after.versions.value(relative) != newOf.value(relative))
            unplaced.append(relative);
    }
    if (!unplaced.isEmpty())
        throw RemoteError(QStringLiteral("The server answered that ") + namesText(unplaced, record.target)
                              + QStringLiteral(" had been copied into place, but the new version doesn’t read there."),
                          ErrorKind::other);
    // What the old item had and the new one has not goes where it still
    // reads as the old version, entry by entry; then each folder of it the
    // new one has not, once empty, and only its marker: a file another
    // client wrote into one meanwhile stays, with its folder.
    QHash<QString, QString> oldOnly;
    for (auto it = oldOf.cbegin(); it != oldOf.cend(); ++it) {
        if (!newOf.contains(it.key()))
            oldOnly.insert(it.key(), it.value());
    }
    QSet<QString> emptied;
    for (const QString &folder : std::as_const(after.folders)) {
        const bool inNew = std::any_of(newOf.keyBegin(), newOf.keyEnd(), [&](const QString &relative) {
            return relative.startsWith(folder + QLatin1Char('/'));
        });
        if (!folder.isEmpty() && !inNew)
            emptied.insert(folder);
    }
    const OldTreeRemoval::Kept left =
        co_await OldTreeRemoval::removeUnchanged(backend, record.target, after, oldOnly, emptied, stop);
    const QStringList &keptOld = left.changed;
    // A folder whose objects all went would vanish with them where no marker
    // holds it: the new version is a folder, if an empty one.
    if (record.isDirectory && newOf.isEmpty()) {
        refuseAfterStop(*backend, stop);
        co_await keepFolder(backend, record.target);
    }
    if (!keptOld.isEmpty())
        tellKeptOld(record, keptOld);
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

}

QCoro::Task<Settled> ReplaceSteps::settleInPlace(std::shared_ptr<RemoteBackend> backend, Record record,
                                                 std::shared_ptr<RemoteCancellation> stop)
{
    // Each result is bound before it is wrapped: GCC 12 destroys twice what a
    // co_await inside an aggregate's braces yields.
    Settled settled;
    if (record.staged.isEmpty()) {
        settled.leftAlone = co_await settleEarlierInPlace(backend, record, stop);
        co_return settled;
    }
    // Every way the placing ends deletes the staged copy, or found it gone.
    if (record.step == Step::placing) {
        settled.leftAlone = co_await placeForward(backend, record, stop);
        settled.stagedGone = true;
        co_return settled;
    }
    // Before the placing the item was never touched: only the staged copy,
    // hidden under this record's own unique name, goes.
    refuseAfterStop(*backend, stop);
    co_await deleteIfThere(backend, record.staged, record.isDirectory);
    settled.stagedGone = true;
    co_return settled;
}

namespace {

// What an upload of the local item sends, by paths relative to it ("" for a
// file): what the staged copy must list once it is written.
QStringList uploadedFiles(QString localPath, bool isDirectory)
{
    if (!isDirectory)
        return {QString()};
    return LocalUploadTree::below(localPath).files;
}

// A relative local path as the server names it.
QString remoteRelative(const RemoteBackend &backend, const QString &relative)
{
    QStringList names = relative.split(QLatin1Char('/'));
    for (QString &name : names)
        name = backend.uploadName(name);
    return names.join(QLatin1Char('/'));
}

// Objects of the item that no path names (another client wrote them) are
// neither replaced nor deleted by a replace, which acts on paths: the user
// hears that they are still there.
void tellUnlisted(const Record &record, const QStringList &unlisted)
{
    const QString item = StagedReplace::itemText(record);
    const QString names = namesText(unlisted);
    LOG_WARN(QStringLiteral("Left objects of ") + NativePath::displayText(record.target)
             + QStringLiteral(" that no path names in it after its replace: ") + names);
    const QString text = QStringLiteral("“") + item + QStringLiteral("” in “") + StagedReplace::folderText(record)
        + QStringLiteral("” was replaced by its new version, but the server also holds ") + names
        + QStringLiteral(" in it, whose keys can’t be shown here as files or folders. ")
        + (unlisted.size() == 1 ? QStringLiteral("It was left as it is.") : QStringLiteral("They were left as they are."));
    AlertRequest request{AlertRequest::Style::warning,
                         QStringLiteral("Some Objects in “") + item + QStringLiteral("” Were Left as They Are"), text,
                         {QStringLiteral("OK")}, -1};
    startDetached(showAlert(std::move(request)), QStringLiteral("Telling of objects a replace left"));
}

}

QCoro::Task<> StagedReplace::inPlace(std::shared_ptr<RemoteBackend> backend, QUrl localUrl, RemoteFileItem replaced,
                                     RemoteBackend::ProgressCallback progress, std::optional<ItemShape> answered)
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
    // The old item as the user answered on it, else as it is now.
    ItemShape old;
    if (answered)
        old = *answered;
    else
        old = co_await remoteShape(backend, target, replaced.isDirectory);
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
    record.staged = PathText::child(PathText::parent(target), QLatin1String(stagingPrefix) + record.id);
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
        QFuture<QStringList> walking = QtConcurrent::run(&uploadedFiles, NativePath::pathFromUrl(localUrl), isDirectory);
        const QStringList sent = co_await walking;
        co_await backend->upload(localUrl, record.staged, progress);
        *written = co_await remoteShape(backend, record.staged, isDirectory);
        // The read is what the placing acts on: a file it lacks (a listing
        // that lags behind writes, or is cut short) would be deleted from
        // the item as one the new version has not. Nothing is placed then.
        QStringList unlisted;
        for (const QString &relative : sent) {
            const QString remote = remoteRelative(*backend, relative);
            if (!written->files.contains(remote))
                unlisted.append(remote.isEmpty() ? PathText::lastComponent(record.target) : remote);
        }
        if (!unlisted.isEmpty())
            throw RemoteError(QStringLiteral("“") + itemText(record) + QStringLiteral("” in “") + folderText(record)
                                  + QStringLiteral("” wasn’t replaced: ") + namesText(unlisted)
                                  + (unlisted.size() == 1 ? QStringLiteral(" was uploaded, but the server’s listing doesn’t show it")
                                                          : QStringLiteral(" were uploaded, but the server’s listing doesn’t show them"))
                                  + QStringLiteral(", so the new version couldn’t be confirmed whole. “") + itemText(record)
                                  + QStringLiteral("” is unchanged."),
                              ErrorKind::other);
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
    std::optional<Stuck> stuck;
    try {
        stuck = co_await settleNowOrLater(backend, placing, owner, leftAlone);
    } catch (const CopyRefused &refused) {
        throw RemoteError(QStringLiteral("“") + itemText(placing) + QStringLiteral("” in “") + folderText(placing)
                              + QStringLiteral("” wasn’t replaced: ") + refused.userMessage(),
                          ErrorKind::unsupported);
    }
    if (stuck) {
        ReplaceRecovery::markTold(placing.id);
        throw notSettledYet(placing, stuck->cause, true, stuck->lostConnection);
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
    auto *const gaps = dynamic_cast<UnlistedEntries *>(backend.get());
    if (!isDirectory || !gaps)
        co_return;
    QStringList unlisted;
    try {
        unlisted = co_await gaps->unlistedBelow(target);
    } catch (const AppError &error) {
        // The replace is done; only what else the folder holds is unknown.
        LOG_WARN(QStringLiteral("Couldn’t read what else ") + NativePath::displayText(target)
                 + QStringLiteral(" holds after its replace: ") + error.userMessage());
    }
    if (!unlisted.isEmpty())
        tellUnlisted(placing, unlisted);
}
