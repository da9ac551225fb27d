#include "services/remote/StagedReplace.h"

#include "platform/AlertPresenter.h"
#include "platform/AppError.h"
#include "platform/AppLogger.h"
#include "platform/DetachedTask.h"
#include "platform/NativePath.h"
#include "platform/PathText.h"
#include "services/remote/FilesLeftOnServer.h"
#include "services/remote/NamedFiles.h"
#include "services/remote/OldTreeRemoval.h"
#include "services/remote/RemoteCancellation.h"
#include "services/remote/RemoteError.h"
#include "services/remote/ReplaceRecovery.h"
#include "services/remote/ReplaceSteps.h"
#include "services/remote/StagedUpload.h"
#include "services/remote/UnlistedEntries.h"

#include <QFile>
#include <QFuture>
#include <QTemporaryDir>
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

// The folders holding these relative paths, the item's own ("") left out.
QSet<QString> foldersHolding(const QList<QString> &relatives)
{
    QSet<QString> folders;
    for (const QString &relative : relatives) {
        for (qsizetype slash = relative.lastIndexOf(QLatin1Char('/')); slash > 0;
             slash = relative.lastIndexOf(QLatin1Char('/'), slash - 1))
            folders.insert(relative.left(slash));
    }
    return folders;
}

// What "old" is: the tree the record notes as the user was asked about it.
// A record of an earlier version notes only the old files' versions: their
// folders are those that held them.
OldTreeRemoval::Tree oldOf(const Record &record)
{
    if (const std::optional<OldTreeRemoval::Tree> tree = OldTreeRemoval::oldTreeOf(record))
        return *tree;
    OldTreeRemoval::Tree tree;
    tree.files = versionsBelow(record.oldVersions, record.target);
    tree.folders = foldersHolding(tree.files.keys());
    if (record.isDirectory)
        tree.folders.insert(QString());
    return tree;
}

QCoro::Task<ItemShape> readByNames(std::shared_ptr<RemoteBackend> backend, QString target, QStringList relatives,
                                   QStringList leftOnServer);

// Where files are read by their names, a file of the record's that the
// listing leaves out is read by its name: a listing that lags behind the
// copies would have it stay as if it were gone. Only those are asked for.
QCoro::Task<ItemShape> withUnlisted(std::shared_ptr<RemoteBackend> backend, QString root, ItemShape listed,
                                    QStringList relatives)
{
    if (!dynamic_cast<NamedFiles *>(backend.get()))
        co_return listed;
    QStringList unlisted;
    for (const QString &relative : std::as_const(relatives)) {
        if (!listed.files.contains(relative))
            unlisted.append(relative);
    }
    if (unlisted.isEmpty())
        co_return listed;
    const QStringList none;
    const ItemShape read = co_await readByNames(backend, root, unlisted, none);
    for (auto it = read.versions.cbegin(); it != read.versions.cend(); ++it) {
        listed.files.insert(it.key());
        listed.versions.insert(it.key(), it.value());
    }
    co_return listed;
}

// Of the staged copy, what this replace wrote goes, and only where it still
// reads as written: a key another client put or rewrote under the hidden
// name stays, with its folders, and is told (stagedText). Each key the
// record names is judged and deleted by its name, not by whether a listing
// shows it.
QCoro::Task<OldTreeRemoval::Kept> removeStaged(std::shared_ptr<RemoteBackend> backend, Record record, ItemShape staged,
                                               std::shared_ptr<RemoteCancellation> stop)
{
    const QHash<QString, QString> own = versionsBelow(record.newVersions, record.target);
    staged = co_await withUnlisted(backend, record.staged, std::move(staged), own.keys());
    QSet<QString> folders = foldersHolding(own.keys());
    if (record.isDirectory) {
        // An empty folder reads as no tree at all: its marker is the copy's own.
        folders.insert(QString());
        staged.folders.insert(QString());
    }
    co_return co_await OldTreeRemoval::removeUnchanged(backend, record.staged, staged, own, folders, stop);
}

// An earlier release noted an ETag with the quotes its server sent: a
// version compares what they hold (an S3 listing may leave them off).
Record withUnquotedETags(Record record)
{
    static const QLatin1String mark(" version \"");
    for (auto *versions : {&record.oldVersions, &record.newVersions, &record.oldTree, &record.placedVersions}) {
        for (auto &[path, version] : *versions) {
            const qsizetype at = version.indexOf(mark);
            if (at >= 0 && version.endsWith(u'"') && version.size() > at + mark.size())
                version = version.left(at + mark.size() - 1) + version.mid(at + mark.size()).chopped(1);
        }
    }
    return record;
}

QString isOrAre(qsizetype count)
{
    return count == 1 ? QStringLiteral(" is") : QStringLiteral(" are");
}

// What was left of the staged copy, and why, as sentences; empty where it is gone.
QString stagedText(const Record &record, const OldTreeRemoval::Kept &kept)
{
    QStringList told;
    const QString hidden = quotedName(record.staged);
    const QString folder = QStringLiteral("“") + StagedReplace::folderText(record) + QStringLiteral("”");
    const QStringList theirs = kept.changed + kept.added;
    if (!theirs.isEmpty())
        told << QStringLiteral("The hidden ") + hidden + QStringLiteral(" in ") + folder
                + QStringLiteral(", which the new version was put in place from, was written into from another "
                                 "window, connection or program: ")
                + namesText(theirs) + isOrAre(theirs.size()) + QStringLiteral(" left there as written.");
    if (theirs.isEmpty() && kept.left.isEmpty() && !kept.folders.isEmpty())
        told << QStringLiteral("The hidden ") + hidden + QStringLiteral(" in ") + folder
                + QStringLiteral(", which the new version was put in place from, was written into from another "
                                 "window, connection or program, and was left as it is.");
    if (!kept.left.isEmpty())
        told << QStringLiteral("The server didn’t remove ") + namesText(kept.left, record.staged) + QStringLiteral(" of the hidden ")
                + hidden + QStringLiteral(" in ") + folder + QStringLiteral(" when asked to, so ")
                + (kept.left.size() == 1 ? QStringLiteral("it is") : QStringLiteral("they are"))
                + QStringLiteral(" left there.");
    return told.join(u' ');
}

// What a settle left of the staged copy of an upload that was cut, and why, as sentences.
QString cutUploadText(const Record &record, OldTreeRemoval::Kept kept)
{
    QStringList told;
    const QStringList theirs = kept.changed + kept.added;
    if (!theirs.isEmpty() || !kept.folders.isEmpty())
        told << QStringLiteral("The hidden ") + quotedName(record.staged) + QStringLiteral(" in “")
                + StagedReplace::folderText(record)
                + QStringLiteral("”, where the new version was being uploaded when the replace was interrupted, was "
                                 "written into from another window, connection or program")
                + (theirs.isEmpty() ? QStringLiteral(", and what was written is left there.")
                                    : QStringLiteral(": ") + namesText(theirs) + isOrAre(theirs.size())
                                          + QStringLiteral(" left there as written."))
                + (kept.removed > 0 ? QStringLiteral(" Only what the upload had sent was deleted.") : QString());
    kept.changed.clear();
    kept.added.clear();
    kept.folders.clear();
    if (!kept.left.isEmpty())
        told << stagedText(record, kept);
    return told.join(u' ');
}

// What the removal left of the old item, and why, as sentences; empty where nothing was left.
QString keptOldText(const Record &record, const OldTreeRemoval::Kept &kept)
{
    QStringList told;
    const QString item = StagedReplace::itemText(record);
    if (!kept.changed.isEmpty())
        told << QStringLiteral("Of the files only the old version had, ") + namesText(kept.changed, record.target)
                + QStringLiteral(" changed on the server while the new version was being put in place, from "
                                 "another window, connection or program, and ")
                + (kept.changed.size() == 1 ? QStringLiteral("was kept there. Delete it if it isn’t needed.")
                                            : QStringLiteral("were kept there. Delete them if they aren’t needed."));
    if (!kept.added.isEmpty())
        told << namesText(kept.added) + (kept.added.size() == 1 ? QStringLiteral(" was") : QStringLiteral(" were"))
                + QStringLiteral(" added to “") + item
                + QStringLiteral("” on the server while it was being replaced, from another window, connection or "
                                 "program, and ")
                + (kept.added.size() == 1 ? QStringLiteral("was kept there.") : QStringLiteral("were kept there."));
    if (!kept.left.isEmpty())
        told << QStringLiteral("The server didn’t remove ") + namesText(kept.left, record.target)
                + QStringLiteral(", which only the old version had, when asked to, so ")
                + (kept.left.size() == 1 ? QStringLiteral("it is") : QStringLiteral("they are"))
                + QStringLiteral(" left in “") + item + QStringLiteral("”.");
    return told.join(u' ');
}

// A server that refuses copies on its side will never place the rest: the
// staged copy goes, and the record ends with the text of what is where.
QCoro::Task<> endRefused(std::shared_ptr<RemoteBackend> backend, Record record, std::exception_ptr refused,
                         std::shared_ptr<RemoteCancellation> stop)
{
    QString cause;
    try {
        std::rethrow_exception(refused);
    } catch (const AppError &error) {
        cause = error.userMessage();
    }
    QCoro::Task<ItemShape> readingItem = remoteShape(backend, record.target, record.isDirectory);
    QCoro::Task<ItemShape> readingStaged = remoteShape(backend, record.staged, record.isDirectory);
    const ItemShape now = co_await std::move(readingItem);
    const ItemShape staged = co_await std::move(readingStaged);
    const QHash<QString, QString> newOf = versionsBelow(record.newVersions, record.target);
    QStringList placed;
    for (auto it = newOf.cbegin(); it != newOf.cend(); ++it) {
        if (now.versions.value(it.key()) == it.value())
            placed.append(it.key());
    }
    refuseAfterStop(*backend, stop);
    const OldTreeRemoval::Kept stagedKept = co_await removeStaged(backend, record, staged, stop);
    const QString item = StagedReplace::itemText(record);
    QString where = placed.isEmpty()
        ? QStringLiteral("“") + item + QStringLiteral("” is unchanged.")
        : QStringLiteral("Of the new version, ") + namesText(placed, record.target) + QStringLiteral(" had been put in place; the rest of “")
            + item + QStringLiteral("” is as it was. To replace it whole, delete “") + item
            + QStringLiteral("” and copy it again.");
    if (const QString left = stagedText(record, stagedKept); !left.isEmpty())
        where += u' ' + left;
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

// What the backend's probe may have left below the record's probe name
// goes, each key proven gone by its name. What the server keeps of it is
// told and left: it holds nothing of the user's.
QCoro::Task<> clearProbe(std::shared_ptr<RemoteBackend> backend, Record record)
{
    auto *const named = dynamic_cast<NamedFiles *>(backend.get());
    if (record.probe.isEmpty() || !named)
        co_return;
    std::optional<QString> kept;
    try {
        co_await named->clearProbe(record.probe);
    } catch (const FilesLeftOnServer &left) {
        kept = left.userMessage();
    }
    if (!kept)
        co_return;
    const QString item = StagedReplace::itemText(record);
    LOG_WARN(QStringLiteral("Left what a replace of ") + NativePath::displayText(record.target)
             + QStringLiteral(" learnt its server's ways by: ") + *kept);
    AlertRequest request{AlertRequest::Style::warning,
                         QStringLiteral("Some Files Were Left Beside “") + item + QStringLiteral("”"),
                         *kept + QStringLiteral(" The replace of “") + item
                             + QStringLiteral("” wrote them to learn how the server answers; they hold nothing of yours."),
                         {QStringLiteral("OK")},
                         -1};
    startDetached(showAlert(std::move(request)), QStringLiteral("Telling of files a replace left"));
}

// The new version is in place (or, where replaced is false, the replace
// ended before anything of the item changed), and beside it was left what
// the user hears of: old files another client wrote while it was being put
// in place, or files the server kept when asked to delete them.
void tellLeftBeside(const Record &record, const OldTreeRemoval::Kept &keptOld, const QString &where, bool replaced = true)
{
    const QString item = StagedReplace::itemText(record);
    LOG_WARN(QStringLiteral("Left files beside the new version of ") + NativePath::displayText(record.target)
             + QStringLiteral(" after its replace: ") + where);
    const bool keptTheirs = !keptOld.changed.isEmpty() || !keptOld.added.isEmpty();
    AlertRequest request{AlertRequest::Style::warning,
                         keptTheirs ? QStringLiteral("Some Old Files of “") + item + QStringLiteral("” Were Kept")
                                    : QStringLiteral("Some Files Were Left Beside “") + item + QStringLiteral("”"),
                         QStringLiteral("“") + item + QStringLiteral("” in “") + StagedReplace::folderText(record)
                             + (replaced ? QStringLiteral("” was replaced by its new version. ")
                                         : QStringLiteral("” wasn’t replaced, and is unchanged. "))
                             + where,
                         {QStringLiteral("OK")},
                         -1};
    startDetached(showAlert(std::move(request)), QStringLiteral("Telling of files a replace left"));
}

QString relativeTo(const QString &target, const QString &path)
{
    return path == target ? QString() : path.mid(target.size() + 1);
}

// The version a copy placed: the staged file's, with the server's own
// version as it answered the copy where it named one (a copy of an object
// encrypted with keys the server manages gets an ETag of its own).
QString asPlaced(const QString &stagedVersion, const QString &answered)
{
    static const QLatin1String mark(" version ");
    const qsizetype at = stagedVersion.indexOf(mark);
    if (answered.isEmpty() || at < 0)
        return stagedVersion;
    return stagedVersion.left(at + mark.size()) + answered;
}

// Files of the new version another client wrote over while the item was
// being replaced, as a sentence.
QString writtenThereText(const Record &record, const QStringList &theirs)
{
    return namesText(theirs, record.target)
        + (theirs.size() == 1 ? QStringLiteral(" was written there") : QStringLiteral(" were written there"))
        + QStringLiteral(" from another window, connection or program while “") + StagedReplace::itemText(record)
        + QStringLiteral("” was being replaced, and ")
        + (theirs.size() == 1 ? QStringLiteral("was left as it is: its new version isn’t in place.")
                              : QStringLiteral("were left as they are: their new versions aren’t in place."));
}

// A placing that left the item as it was, its staged copy removed: what it
// says (where: why, and what was placed), and what was left of that copy.
Settled leftAsItWas(const Record &record, QStringList where, const OldTreeRemoval::Kept &stagedKept)
{
    if (const QString left = stagedText(record, stagedKept); !left.isEmpty())
        where << left;
    where << QStringLiteral("Copy “") + StagedReplace::itemText(record) + QStringLiteral("” again to replace it.");
    Settled settled;
    settled.leftAlone = where.join(u' ');
    settled.stagedGone = stagedKept.isEmpty();
    return settled;
}

// Each copy goes only over what its destination held when the placing read it.
QList<NamedFiles::Copy> guardedCopies(const QList<std::pair<QString, QString>> &copies, const ItemShape &now,
                                      const QString &target)
{
    QList<NamedFiles::Copy> guarded;
    for (const auto &[from, to] : copies)
        guarded.append({from, to, now.versions.value(relativeTo(target, to))});
    return guarded;
}

// The files at these paths below target as the server reads them by their
// names, those it was told it won't remove left out.
QCoro::Task<ItemShape> readByNames(std::shared_ptr<RemoteBackend> backend, QString target, QStringList relatives,
                                   QStringList leftOnServer)
{
    QStringList paths;
    for (const QString &relative : std::as_const(relatives)) {
        if (!leftOnServer.contains(relative))
            paths.append(within(target, relative));
    }
    const QHash<QString, QString> read = co_await dynamic_cast<NamedFiles &>(*backend).versionsByName(paths);
    ItemShape shape;
    for (auto it = read.cbegin(); it != read.cend(); ++it) {
        const QString relative = relativeTo(target, it.key());
        shape.files.insert(relative);
        shape.versions.insert(relative, it.value());
    }
    co_return shape;
}

// What a server that aliases names may take a path for: blanks at either
// end of a name dropped, case folded, characters composed. Two paths of one
// alias may be one key to it.
QString aliasOf(const QString &relative)
{
    QStringList names = relative.split(u'/');
    for (QString &name : names)
        name = name.trimmed().toCaseFolded().normalized(QString::NormalizationForm_C);
    return names.join(u'/');
}

bool notePlaced(Record &record, const QList<NamedFiles::Copy> &copies, const QList<NamedFiles::Copied> &made,
                const QHash<QString, QString> &newOf);

// The hidden name below which the backend learns its server's ways for the record's copies.
QString probePath(const Record &record)
{
    return PathText::child(PathText::parent(record.target), QLatin1String(StagedReplace::probePrefix) + record.id);
}

// The record, noting its probe before the backend may write below it.
QCoro::Task<Record> withProbeNoted(std::shared_ptr<RemoteBackend> backend, Record record)
{
    auto *const named = dynamic_cast<NamedFiles *>(backend.get());
    if (!named || !record.probe.isEmpty() || !named->probesBeforeCopies())
        co_return record;
    record.probe = probePath(record);
    co_await StagedReplace::save(record);
    co_return record;
}

// Before the staged copy goes, the new version is read back by its names:
// a server that aliases names (one that trims a blank off a key it is
// asked to delete, "x " taken for "x") may have deleted a file of it with
// an old one. A file gone is placed again from the staged copy; one that
// reads otherwise was written over by another client since: theirs, which
// are returned.
QCoro::Task<QStringList> provePlaced(std::shared_ptr<RemoteBackend> backend, Record record, QHash<QString, QString> newOf,
                                     QHash<QString, QString> placedAs, std::shared_ptr<RemoteCancellation> stop)
{
    QStringList theirs;
    const QStringList none;
    const ItemShape nothing;
    constexpr int placings = 3;
    for (int placing = 1;; ++placing) {
        const ItemShape read = co_await readByNames(backend, record.target, placedAs.keys(), none);
        QList<std::pair<QString, QString>> again;
        QStringList missing;
        for (auto it = placedAs.cbegin(); it != placedAs.cend(); ++it) {
            if (!read.files.contains(it.key())) {
                again.append({within(record.staged, it.key()), within(record.target, it.key())});
                missing.append(it.key());
            } else if (read.versions.value(it.key()) != it.value()) {
                theirs.append(it.key());
            }
        }
        for (const QString &relative : std::as_const(theirs))
            placedAs.remove(relative);
        if (again.isEmpty())
            co_return theirs;
        std::sort(again.begin(), again.end());
        LOG_WARN(QStringLiteral("Files of the new version of ") + NativePath::displayText(record.target)
                 + QStringLiteral(" were gone once the old files were deleted; placing them again: ")
                 + namesText(missing, record.target));
        if (placing == placings)
            throw RemoteError(namesText(missing, record.target)
                                  + (missing.size() == 1
                                         ? QStringLiteral(" of the new version doesn’t read there after the old files were "
                                                          "deleted, though it was put in place.")
                                         : QStringLiteral(" of the new version don’t read there after the old files were "
                                                          "deleted, though they were put in place.")),
                              ErrorKind::other);
        refuseAfterStop(*backend, stop);
        const QList<NamedFiles::Copy> guarded = guardedCopies(again, nothing, record.target);
        record = co_await withProbeNoted(backend, record);
        const QList<NamedFiles::Copied> made =
            co_await dynamic_cast<NamedFiles &>(*backend).copyWhereUnchanged(guarded, record.probe);
        // Noted as the first placing notes its copies: a settle after a cut
        // from here on knows them for this replace's own.
        if (notePlaced(record, guarded, made, newOf))
            co_await StagedReplace::save(record);
        for (qsizetype index = 0; index < made.size(); ++index) {
            const QString relative = relativeTo(record.target, again.at(index).second);
            if (made.at(index).placed) {
                placedAs.insert(relative, asPlaced(newOf.value(relative), made.at(index).version));
            } else {
                theirs.append(relative);
                placedAs.remove(relative);
            }
        }
    }
}

// The replaces of this process whose placing had a copy into place
// answered, by their records' ids: until one was, the old item is as it was.
QSet<QString> &copiesAnswered()
{
    static QSet<QString> ids;
    return ids;
}

// Those of them none of whose copies was answered, but one may have landed
// all the same (its answer lost, then a stop or a failure): the old item may
// have changed.
QSet<QString> &copiesMayHaveLanded()
{
    static QSet<QString> ids;
    return ids;
}

// Notes in the record the version each copy placed where the server gave
// it one of its own; whether it noted any.
bool notePlaced(Record &record, const QList<NamedFiles::Copy> &copies, const QList<NamedFiles::Copied> &made,
                const QHash<QString, QString> &newOf)
{
    bool noted = false;
    for (qsizetype index = 0; index < made.size(); ++index) {
        if (!made.at(index).placed)
            continue;
        const QString staged = newOf.value(relativeTo(record.target, copies.at(index).to));
        const QString version = asPlaced(staged, made.at(index).version);
        if (version != staged) {
            record.placedVersions.append({copies.at(index).to, version});
            noted = true;
        }
    }
    return noted;
}

// A server may give a copy a version of its own (an ETag of its own): each
// is noted in the record as its copy answers, and the copy's lane goes on
// only once the note is on disk, so that a settle after a cut knows them
// for this replace's copies, not another client's writes, all but those of
// the copies under way. Notes that meet are saved as one; where the server
// keeps the staged versions nothing is noted and no copy waits.
struct PlacedNotes
{
    Record record;
    QHash<QString, QString> newOf;
    int noted = 0;
    int saved = 0;
    // The save under way: the notes it holds, and which save it is.
    std::optional<QFuture<std::exception_ptr>> saving;
    int savingThrough = 0;
    int savings = 0;

    // A save's end, taken by whichever lane resumes first: a lane that
    // finds the save it waited for over must never wait for the lane that
    // began it to be resumed too, which only its event loop would do.
    void ended(int save, int through, const std::exception_ptr &failure)
    {
        if (saving && savings == save)
            saving.reset();
        if (!failure)
            saved = std::max(saved, through);
    }
};

QCoro::Task<> notePlacedCopy(std::shared_ptr<PlacedNotes> notes, NamedFiles::Copy copy, NamedFiles::Copied copied)
{
    if (!notePlaced(notes->record, {copy}, {copied}, notes->newOf))
        co_return;
    const int mine = ++notes->noted;
    while (notes->saved < mine) {
        if (notes->saving) {
            // Bound first: what the save under way holds may not be this note.
            QFuture<std::exception_ptr> under = *notes->saving;
            const int save = notes->savings;
            const int through = notes->savingThrough;
            const std::exception_ptr failure = co_await under;
            // A failed save is tried again by the next lane round; its own lane tells it.
            notes->ended(save, through, failure);
            continue;
        }
        const int through = notes->noted;
        const int save = ++notes->savings;
        QFuture<std::exception_ptr> saving = StagedReplace::saveOnWorker(notes->record);
        notes->saving = saving;
        notes->savingThrough = through;
        const std::exception_ptr failure = co_await saving;
        notes->ended(save, through, failure);
        if (failure)
            std::rethrow_exception(failure);
    }
}

// The size a file's version names ("file 12 version …"); nothing where it names none.
std::optional<qint64> sizeOf(const QString &version)
{
    const QStringList parts = version.split(u' ');
    bool isNumber = false;
    const qint64 size = parts.size() > 2 && parts.first() == u"file" ? parts.at(1).toLongLong(&isNumber) : 0;
    return isNumber ? std::optional<qint64>(size) : std::nullopt;
}

// Whether two local files hold the same bytes; a folder or a file that
// can't be read holds none of a file's.
bool sameLocalBytes(const QString &one, const QString &other)
{
    QFile first(one);
    QFile second(other);
    if (!first.open(QIODevice::ReadOnly) || !second.open(QIODevice::ReadOnly) || first.size() != second.size())
        return false;
    constexpr qint64 chunk = 1 << 20;
    while (!first.atEnd()) {
        const QByteArray read = first.read(chunk);
        if (read.isEmpty() || read != second.read(chunk))
            return false;
    }
    return second.atEnd();
}

// Whether two files on the server hold the same bytes, each read whole
// through the backend into a throwaway folder, which goes with them.
QCoro::Task<bool> sameBytesOnServer(std::shared_ptr<RemoteBackend> backend, QString one, QString other,
                                    std::shared_ptr<RemoteCancellation> stop)
{
    QFuture<std::shared_ptr<QTemporaryDir>> making = QtConcurrent::run([] { return std::make_shared<QTemporaryDir>(); });
    std::shared_ptr<QTemporaryDir> folder = co_await making;
    if (!folder->isValid())
        throw RemoteError(QStringLiteral("A folder to compare files of the server in couldn’t be made: ")
                              + folder->errorString(),
                          ErrorKind::other);
    const QString first = folder->filePath(QStringLiteral("one"));
    const QString second = folder->filePath(QStringLiteral("other"));
    std::exception_ptr failure;
    bool same = false;
    try {
        co_await backend->download(one, QUrl::fromLocalFile(first), {}, stop);
        co_await backend->download(other, QUrl::fromLocalFile(second), {}, stop);
        QFuture<bool> comparing = QtConcurrent::run(&sameLocalBytes, first, second);
        same = co_await comparing;
    } catch (...) {
        failure = std::current_exception();
    }
    QFuture<void> removing = QtConcurrent::run([gone = std::move(folder)]() mutable { gone.reset(); });
    co_await removing;
    if (failure)
        std::rethrow_exception(failure);
    co_return same;
}

// Files that read with a version the record doesn't know, told apart by
// their bytes: a copy of this replace's may have landed while its answer,
// with the version the server gave it (an ETag of its own), never came
// back (a cut), or another client wrote there.
struct ToldByBytes
{
    // Hold the staged copy's bytes: the new version, in place.
    QStringList placed;
    // Hold other bytes: another client's.
    QStringList theirs;
    // Too large to compare: kept, as neither.
    QStringList unsure;
};

// Above this a file is not read whole to tell it from its new version.
constexpr qint64 comparedAtMost = 64 * 1024 * 1024;

// Tells apart files that read with a version the record doesn't know; one
// whose size isn't the new version's, without a read.
QCoro::Task<ToldByBytes> tellByBytes(std::shared_ptr<RemoteBackend> backend, Record record, QStringList unknown,
                                     ItemShape now, QHash<QString, QString> newOf,
                                     std::shared_ptr<RemoteCancellation> stop)
{
    ToldByBytes told;
    for (const QString &relative : std::as_const(unknown)) {
        const std::optional<qint64> size = sizeOf(now.versions.value(relative));
        if (!size || size != sizeOf(newOf.value(relative)))
            told.theirs.append(relative);
        else if (*size > comparedAtMost)
            told.unsure.append(relative);
        else if (co_await sameBytesOnServer(backend, within(record.target, relative), within(record.staged, relative), stop))
            told.placed.append(relative);
        else
            told.theirs.append(relative);
    }
    co_return told;
}

// Files of the new version that can't be told from it, as sentences.
QString cantTellText(const Record &record, const QStringList &unsure)
{
    const bool one = unsure.size() == 1;
    return namesText(unsure, record.target)
        + (one ? QStringLiteral(" can’t be told from its new version: it reads there with a version this replace "
                                "didn’t note, as its own copy would if the server’s answer to it was lost, and it is too "
                                "large to compare by its bytes. It was left as it is.")
               : QStringLiteral(" can’t be told from their new versions: they read there with versions this replace "
                                "didn’t note, as its own copies would if the server’s answers to them were lost, and they "
                                "are too large to compare by their bytes. They were left as they are."));
}

// The staged copy as its removal judges it: read again where copies ran
// (another client may have written into it meanwhile), by the read begun
// beside the item's where one was; else as read before them.
QCoro::Task<ItemShape> stagedAfterCopies(std::shared_ptr<RemoteBackend> backend, Record record, ItemShape before,
                                         bool copied, std::optional<QCoro::Task<ItemShape>> begun)
{
    if (begun)
        co_return co_await std::move(*begun);
    if (copied)
        co_return co_await remoteShape(backend, record.staged, record.isDirectory);
    co_return before;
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
// What is "old" is the tree the record notes, and only what still reads so
// goes, entry by entry, by the same removal the other method takes: a file
// another client wrote meanwhile stays, and so does a path the new version
// has that another client wrote (its new version is then not put in place);
// one another client deleted is simply placed. Where the staged copy lacks
// a file of the new version, nothing more of the item changes. The user
// hears of what was left; the text returned says what is where when the new
// version isn't whole in place.
QCoro::Task<Settled> placeForward(std::shared_ptr<RemoteBackend> backend, Record record,
                                  std::shared_ptr<RemoteCancellation> stop)
{
    // Read side by side: one round trip before anything changes, not two.
    QCoro::Task<ItemShape> readingItem = remoteShape(backend, record.target, record.isDirectory);
    QCoro::Task<ItemShape> readingStaged = remoteShape(backend, record.staged, record.isDirectory);
    const ItemShape now = co_await std::move(readingItem);
    const OldTreeRemoval::Tree old = oldOf(record);
    const QHash<QString, QString> newOf = versionsBelow(record.newVersions, record.target);
    // What an earlier run of this placing copied, as the server answered each copy.
    const QHash<QString, QString> placedBefore = versionsBelow(record.placedVersions, record.target);
    ItemShape listedStaged = co_await std::move(readingStaged);
    const ItemShape staged = co_await withUnlisted(backend, record.staged, std::move(listedStaged), newOf.keys());
    QStringList placed;
    QStringList theirs;
    QList<std::pair<QString, QString>> copies;
    QStringList lost;
    QStringList rewritten;
    // Neither old nor new nor placed as noted: told apart by their bytes below.
    QStringList unknown;
    for (auto it = newOf.cbegin(); it != newOf.cend(); ++it) {
        const auto there = now.versions.constFind(it.key());
        if (there != now.versions.cend() && (*there == it.value() || *there == placedBefore.value(it.key()))) {
            placed.append(it.key());
        } else if (there != now.versions.cend() && *there != old.files.value(it.key())) {
            // Written there by someone else since the user answered (theirs
            // stays), or copied there by this replace, its answer lost.
            if (staged.versions.value(it.key()) == it.value())
                unknown.append(it.key());
            else
                theirs.append(it.key());
        } else if (staged.versions.value(it.key()) == it.value()) {
            copies.append({within(record.staged, it.key()), within(record.target, it.key())});
        } else if (staged.versions.contains(it.key())) {
            rewritten.append(it.key());
        } else {
            lost.append(it.key());
        }
    }
    const QString item = StagedReplace::itemText(record);
    if (!lost.isEmpty() || !rewritten.isEmpty()) {
        refuseAfterStop(*backend, stop);
        const OldTreeRemoval::Kept stagedKept = co_await removeStaged(backend, record, staged, stop);
        QStringList where;
        if (!lost.isEmpty())
            where << QStringLiteral("The hidden copy the new version was being put in place from lost ")
                    + namesText(lost, record.target) + QStringLiteral(", so “") + item + QStringLiteral("” was left as it was.");
        else
            where << QStringLiteral("In the hidden copy the new version was being put in place from, ")
                    + namesText(rewritten, record.target)
                    + QStringLiteral(" was written over from another window, connection or program, so “") + item
                    + QStringLiteral("” was left as it was.");
        if (!placed.isEmpty())
            where << QStringLiteral("Of the new version, ") + namesText(placed, record.target)
                    + QStringLiteral(" had been put in place.");
        co_return leftAsItWas(record, where, stagedKept);
    }
    // What a copy placed is noted before anything else changes, so that a
    // later settle needs no read of it again.
    QStringList unsure;
    if (!unknown.isEmpty()) {
        const ToldByBytes told = co_await tellByBytes(backend, record, unknown, now, newOf, stop);
        for (const QString &relative : told.placed)
            record.placedVersions.append({within(record.target, relative), now.versions.value(relative)});
        if (!told.placed.isEmpty())
            co_await StagedReplace::save(record);
        placed += told.placed;
        theirs += told.theirs;
        unsure = told.unsure;
    }
    refuseAfterStop(*backend, stop);
    // In the order of their paths, as a folder upload starts its files.
    std::sort(copies.begin(), copies.end());
    // Where the server reads and copies files by their names, each copy goes
    // only over what its destination held when this placing read it, and
    // what it placed is what the server answered for it.
    auto *const named = dynamic_cast<NamedFiles *>(backend.get());
    QHash<QString, QString> placedAs;
    for (const QString &relative : std::as_const(placed))
        placedAs.insert(relative, now.versions.value(relative));
    QStringList unplacedNamed;
    ItemShape after = now;
    // Where nothing of the old version goes, nothing runs between the read
    // of the item after its copies and the read of the staged copy before it
    // goes that a later read could see more of: both go side by side, one
    // round trip instead of two. Elsewhere the staged copy is read once the
    // old files went, as late as it can be.
    const bool oldAllStays = std::all_of(old.files.keyBegin(), old.files.keyEnd(),
                                         [&](const QString &relative) { return newOf.contains(relative); });
    std::optional<QCoro::Task<ItemShape>> readingStagedNow;
    if (!copies.isEmpty()) {
        std::exception_ptr refused;
        QList<NamedFiles::Copied> made;
        record = co_await withProbeNoted(backend, record);
        const auto notes = std::make_shared<PlacedNotes>(PlacedNotes{record, newOf});
        try {
            if (named) {
                const QList<NamedFiles::Copy> guarded = guardedCopies(copies, now, record.target);
                const NamedFiles::Made noting = [notes, guarded](qsizetype index, const NamedFiles::Copied &copied) {
                    if (copied.placed)
                        copiesAnswered().insert(notes->record.id);
                    else if (copied.mayBePlaced)
                        copiesMayHaveLanded().insert(notes->record.id);
                    return notePlacedCopy(notes, guarded.at(index), copied);
                };
                made = co_await named->copyWhereUnchanged(guarded, record.probe, noting);
                record = notes->record;
            } else {
                // Its copies answer all at once: any of them may have changed the old item.
                copiesAnswered().insert(record.id);
                co_await backend->copyOnServer(copies);
            }
        } catch (const AppError &error) {
            // A lost connection is retried; a server that won't copy never will.
            if (error.kind() != ErrorKind::unsupported)
                throw;
            refused = std::current_exception();
        }
        if (refused)
            co_await endRefused(backend, record, refused, stop);
        QStringList copied;
        for (qsizetype index = 0; index < made.size(); ++index) {
            const QString relative = relativeTo(record.target, copies.at(index).second);
            if (made.at(index).placed) {
                placedAs.insert(relative, asPlaced(newOf.value(relative), made.at(index).version));
                copied.append(relative);
            } else if (made.at(index).mayBePlaced) {
                unsure.append(relative);
            } else {
                theirs.append(relative);
            }
        }
        // Read again after the copies: only what still reads as the old
        // version goes (another client may have written a file of the old
        // item while the copies ran, minutes for a large item).
        if (oldAllStays)
            readingStagedNow.emplace(remoteShape(backend, record.staged, record.isDirectory));
        after = co_await remoteShape(backend, record.target, record.isDirectory);
        // An answer that said a copy was made counts once its object reads
        // as what the copy answered; one that reads as before, or not at
        // all, was never made. A listing that shows the answered version
        // proves it; one that doesn't may lag, so only those are read by
        // their names.
        QStringList unproven;
        for (const QString &relative : std::as_const(copied)) {
            if (after.versions.value(relative) != placedAs.value(relative))
                unproven.append(relative);
        }
        if (!unproven.isEmpty()) {
            const QStringList none;
            const ItemShape read = co_await readByNames(backend, record.target, unproven, none);
            for (const QString &relative : std::as_const(unproven)) {
                const QString version = read.versions.value(relative);
                if (!read.files.contains(relative) || version == now.versions.value(relative))
                    unplacedNamed.append(relative);
                else if (version != placedAs.value(relative))
                    theirs.append(relative);
            }
        }
    }
    // Where files can't be read by their names, an answer that said a copy
    // was made counts only once its object lists as the new version.
    QStringList unplaced = unplacedNamed;
    for (const auto &[from, to] : std::as_const(copies)) {
        const QString relative = relativeTo(record.target, to);
        if (!named && after.versions.value(relative) != newOf.value(relative))
            unplaced.append(relative);
    }
    for (const QString &relative : std::as_const(theirs))
        placedAs.remove(relative);
    if (!unplaced.isEmpty())
        throw RemoteError(QStringLiteral("The server answered that ") + namesText(unplaced, record.target)
                              + QStringLiteral(" had been copied into place, but the new version doesn’t read there."),
                          ErrorKind::other);
    // While no file of the new version is in place, the item is the old
    // one with what another client wrote: nothing of it goes.
    if (!newOf.isEmpty() && placedAs.isEmpty() && (named || copies.isEmpty())) {
        refuseAfterStop(*backend, stop);
        const ItemShape stagedNow =
            co_await stagedAfterCopies(backend, record, staged, !copies.isEmpty(), std::move(readingStagedNow));
        const OldTreeRemoval::Kept stagedKept = co_await removeStaged(backend, record, stagedNow, stop);
        QStringList where;
        if (!theirs.isEmpty())
            where << writtenThereText(record, theirs);
        if (!unsure.isEmpty())
            where << cantTellText(record, unsure);
        where << (unsure.isEmpty() ? QStringLiteral("Nothing of the new version was put in place, so nothing else of “")
                                   : QStringLiteral("No other file of the new version was put in place, so nothing else of “"))
                + item + QStringLiteral("” was changed.");
        Settled settled = leftAsItWas(record, where, stagedKept);
        settled.cantTell = theirs.isEmpty();
        co_return settled;
    }
    // What the old tree had and the new version has not goes where it still
    // reads as the old version; then each folder of the old tree the new
    // version has not, once empty. What the new version holds is no part of it.
    QHash<QString, QString> oldOnly;
    for (auto it = old.files.cbegin(); it != old.files.cend(); ++it) {
        if (!newOf.contains(it.key()))
            oldOnly.insert(it.key(), it.value());
    }
    const QSet<QString> newFolders = foldersHolding(newOf.keys());
    QSet<QString> oldFolders;
    for (const QString &folder : old.folders) {
        if (!folder.isEmpty() && !newFolders.contains(folder))
            oldFolders.insert(folder);
    }
    const auto beyondNew = [&](const ItemShape &shape) {
        ItemShape rest;
        for (auto it = shape.versions.cbegin(); it != shape.versions.cend(); ++it) {
            if (!newOf.contains(it.key())) {
                rest.files.insert(it.key());
                rest.versions.insert(it.key(), it.value());
            }
        }
        for (const QString &folder : shape.folders) {
            if (!folder.isEmpty() && !newFolders.contains(folder))
                rest.folders.insert(folder);
        }
        return rest;
    };
    // One listing is not all the item holds (a listing that lags behind the
    // copies leaves a key out): read again after the removal, and remove
    // again what still reads as old, until the old files read gone. One that
    // keeps reading so keeps the record for a later try.
    ItemShape view = after;
    OldTreeRemoval::Kept keptOld;
    QStringList leftOnServer;
    // The old files a round judged (and deleted, where unchanged): read by name once already.
    QSet<QString> judged;
    constexpr int removals = 3;
    for (int removal = 1;; ++removal) {
        // Bound before the await: GCC 12 destroys twice an aggregate temporary inside it.
        const ItemShape rest = beyondNew(view);
        const OldTreeRemoval::Kept round =
            co_await OldTreeRemoval::removeUnchanged(backend, record.target, rest, oldOnly, oldFolders, stop);
        // A read by names holds only the old files: what the listing found
        // beside them (files added, folders kept) stands.
        if (named && removal > 1) {
            for (const QString &changed : round.changed) {
                if (!keptOld.changed.contains(changed))
                    keptOld.changed.append(changed);
            }
            keptOld.removed += round.removed;
        } else {
            keptOld = round;
        }
        for (const QString &left : std::as_const(round.left)) {
            if (!leftOnServer.contains(left))
                leftOnServer.append(left);
        }
        if (oldOnly.isEmpty())
            break;
        // An old file is proven gone by reading it by its name: a listing may
        // still leave out one the copies hid from it, however many reads
        // later. Those this round deleted were read back by their names as
        // they went (NamedFiles); only the others are read.
        if (named) {
            judged.unite(view.files);
            QStringList unseen;
            for (auto it = oldOnly.cbegin(); it != oldOnly.cend(); ++it) {
                if (!judged.contains(it.key()) && !leftOnServer.contains(it.key()))
                    unseen.append(it.key());
            }
            if (unseen.isEmpty())
                break;
            view = co_await readByNames(backend, record.target, unseen, leftOnServer);
            // What the read didn't find is gone; what it found is judged next round.
            judged.unite(QSet<QString>(unseen.cbegin(), unseen.cend()));
        } else {
            view = co_await remoteShape(backend, record.target, record.isDirectory);
        }
        QStringList stillOld;
        for (auto it = oldOnly.cbegin(); it != oldOnly.cend(); ++it) {
            if (view.versions.value(it.key()) == it.value() && !leftOnServer.contains(it.key()))
                stillOld.append(it.key());
        }
        if (stillOld.isEmpty())
            break;
        if (removal == removals)
            throw RemoteError(namesText(stillOld, record.target)
                                  + (stillOld.size() == 1 ? QStringLiteral(" of the old version still reads there after its delete.")
                                                          : QStringLiteral(" of the old version still read there after their delete.")),
                              ErrorKind::other);
    }
    keptOld.left = leftOnServer;
    std::sort(keptOld.left.begin(), keptOld.left.end());
    std::sort(keptOld.changed.begin(), keptOld.changed.end());
    // A server that trims the key of a delete ("x " deleting "x") may have
    // taken a file judged kept for an old one: each kept file an old one's
    // key trims to is read by its name, and one gone is told as taken, never
    // as kept.
    QStringList taken;
    QStringList takenFor;
    if (named) {
        QHash<QString, QString> trimmedOld;
        for (auto it = oldOnly.cbegin(); it != oldOnly.cend(); ++it) {
            const QString key = within(record.target, it.key()).mid(1);
            if (key.trimmed() != key)
                trimmedOld.insert(key.trimmed(), it.key());
        }
        QHash<QString, QString> twinOf;
        const QStringList keptFiles = keptOld.added + keptOld.changed;
        for (const QString &kept : keptFiles) {
            if (const auto twin = trimmedOld.constFind(within(record.target, kept).mid(1)); twin != trimmedOld.cend())
                twinOf.insert(kept, *twin);
        }
        if (!twinOf.isEmpty()) {
            const QStringList none;
            const ItemShape read = co_await readByNames(backend, record.target, twinOf.keys(), none);
            for (const QString &kept : sorted(QSet<QString>(twinOf.keyBegin(), twinOf.keyEnd()))) {
                if (read.files.contains(kept))
                    continue;
                taken.append(kept);
                takenFor.append(twinOf.value(kept));
                keptOld.added.removeAll(kept);
                keptOld.changed.removeAll(kept);
            }
        }
    }
    // Only a delete can cost the new version a file it placed.
    // Of it, only a file whose name an old one's may stand for: a file no
    // delete could have aliased is proven by its copy's read-back already.
    if (named && !oldOnly.isEmpty()) {
        QSet<QString> aliased;
        for (auto it = oldOnly.cbegin(); it != oldOnly.cend(); ++it)
            aliased.insert(aliasOf(it.key()));
        QHash<QString, QString> exposed;
        for (auto it = placedAs.cbegin(); it != placedAs.cend(); ++it) {
            if (aliased.contains(aliasOf(it.key())))
                exposed.insert(it.key(), it.value());
        }
        if (!exposed.isEmpty())
            theirs += co_await provePlaced(backend, record, newOf, exposed, stop);
    }
    // A folder whose objects all went would vanish with them where no marker
    // holds it: the new version is a folder, if an empty one.
    if (record.isDirectory && newOf.isEmpty()) {
        refuseAfterStop(*backend, stop);
        co_await keepFolder(backend, record.target);
    }
    refuseAfterStop(*backend, stop);
    const ItemShape stagedNow =
        co_await stagedAfterCopies(backend, record, staged, !copies.isEmpty(), std::move(readingStagedNow));
    const OldTreeRemoval::Kept stagedKept = co_await removeStaged(backend, record, stagedNow, stop);
    QStringList where;
    if (!theirs.isEmpty())
        where << writtenThereText(record, theirs);
    if (!unsure.isEmpty())
        where << cantTellText(record, unsure);
    if (!theirs.isEmpty() || !unsure.isEmpty())
        where << QStringLiteral("The rest of the new version is.");
    if (const QString kept = keptOldText(record, keptOld); !kept.isEmpty())
        where << kept;
    if (!taken.isEmpty())
        where << QStringLiteral("When asked to delete ") + namesText(takenFor, record.target)
                + QStringLiteral(", which only the old version had, the server deleted ") + namesText(taken, record.target)
                + (taken.size() == 1 ? QStringLiteral(", which it takes for that name") : QStringLiteral(", which it takes for those names"))
                + QStringLiteral(": what another window, connection or program wrote there while “") + item
                + QStringLiteral("” was being replaced is gone.");
    if (const QString left = stagedText(record, stagedKept); !left.isEmpty())
        where << left;
    Settled settled;
    settled.stagedGone = stagedKept.isEmpty();
    if (!theirs.isEmpty() || !unsure.isEmpty()) {
        settled.leftAlone = where.join(u' ');
        settled.cantTell = theirs.isEmpty();
    } else if (!where.isEmpty())
        tellLeftBeside(record, keptOld, where.join(u' '));
    co_return settled;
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
    record = withUnquotedETags(std::move(record));
    Settled settled;
    if (record.staged.isEmpty()) {
        settled.leftAlone = co_await settleEarlierInPlace(backend, record, stop);
        co_return settled;
    }
    if (record.step == Step::placing) {
        std::exception_ptr refused;
        try {
            settled = co_await placeForward(backend, record, stop);
        } catch (const CopyRefused &) {
            refused = std::current_exception();
        }
        co_await clearProbe(backend, record);
        if (refused)
            std::rethrow_exception(refused);
        co_return settled;
    }
    // Before the placing the item was never touched: only the staged copy,
    // hidden under this record's own unique name, goes, and of it only what
    // the upload sent, however far each file got: what someone else wrote
    // under that name stays. What the server won't remove of it is told and
    // left: it never holds the item.
    ItemShape staged = co_await remoteShape(backend, record.staged, record.isDirectory);
    if (record.isDirectory)
        staged.folders.insert(QString());
    const std::optional<OldTreeRemoval::Tree> sent = StagedUpload::sentTree(record, staged);
    OldTreeRemoval::Kept kept;
    refuseAfterStop(*backend, stop);
    if (sent) {
        kept = co_await OldTreeRemoval::removeUnchanged(backend, record.staged, staged, sent->files, sent->folders, stop);
    } else if (!staged.files.isEmpty() || staged.folders.size() > 1) {
        // An earlier version's record notes nothing of what its upload sent:
        // nothing tells what it wrote under the hidden name from what another
        // client wrote there since. It is kept, and the user told where.
        tellLeftBeside(record, {}, StagedReplace::stagedUnprovenText(record, false), false);
        co_return settled;
    } else if (record.isDirectory) {
        // Nothing but its own marker, if that: the folder the replace made,
        // which goes only while nothing is in it.
        try {
            co_await backend->deleteEmptyFolder(record.staged);
        } catch (const AppError &error) {
            if (error.kind() != ErrorKind::notFound)
                throw;
        }
    }
    if (!kept.isEmpty())
        tellLeftBeside(record, {}, cutUploadText(record, kept), false);
    settled.stagedGone = kept.isEmpty();
    co_return settled;
}

namespace {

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
    // The old item's tree, as the user was asked about it, is all the placing may remove.
    ItemShape rooted = old;
    if (replaced.isDirectory)
        rooted.folders.insert(QString());
    record.oldTree = co_await OldTreeRemoval::oldTreeEntriesOnWorker(target, std::move(rooted));
    // What the upload sends: a settle of a cut upload takes back that alone.
    const StagedUpload::Sent sent =
        co_await StagedUpload::sentBy(backend, NativePath::pathFromUrl(localUrl), isDirectory, record.staged);
    record.sentFiles = sent.files;
    record.sentFolders = sent.folders;

    const ReplaceJournal::Owner owner = co_await startRecord(record);
    const auto written = std::make_shared<ItemShape>();
    const std::function<QCoro::Task<>()> writing = [backend, localUrl, record, progress, stop, written,
                                                    isDirectory]() -> QCoro::Task<> {
        refuseAfterStop(*backend, stop);
        co_await backend->upload(localUrl, record.staged, progress);
        const ItemShape staged = co_await remoteShape(backend, record.staged, isDirectory);
        // The read is what the placing acts on: a file it lacks (a listing
        // that lags behind writes, or is cut short) would be deleted from
        // the item as one the new version has not. Nothing is placed then.
        // A key it holds that this upload didn't send is another client's:
        // never placed, never deleted as this replace's own.
        QStringList unlisted;
        for (const QString &path : record.sentFiles) {
            const QString remote = path == record.staged ? QString() : path.mid(record.staged.size() + 1);
            if (!staged.files.contains(remote)) {
                unlisted.append(remote.isEmpty() ? PathText::lastComponent(record.target) : remote);
                continue;
            }
            written->files.insert(remote);
            written->versions.insert(remote, staged.versions.value(remote));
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
    // Where the backend first learns its server's ways, it writes below a
    // name of this record's own, noted with the step before the copies.
    if (auto *const named = dynamic_cast<NamedFiles *>(backend.get()); named && named->probesBeforeCopies())
        placing.probe = probePath(placing);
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
        copiesAnswered().remove(placing.id);
        copiesMayHaveLanded().remove(placing.id);
        throw RemoteError(QStringLiteral("“") + itemText(placing) + QStringLiteral("” in “") + folderText(placing)
                              + QStringLiteral("” wasn’t replaced: ") + refused.userMessage(),
                          ErrorKind::unsupported);
    }
    const bool oldTouched = copiesAnswered().remove(placing.id);
    const bool mayHaveChanged = copiesMayHaveLanded().remove(placing.id);
    if (stuck) {
        ReplaceRecovery::markTold(placing.id);
        throw notSettledYet(placing, stuck->cause, oldTouched, stuck->lostConnection, stuck->sessionEnded,
                            mayHaveChanged);
    }
    if (*leftAlone)
        throw RemoteError(QStringLiteral("“") + itemText(placing) + QStringLiteral("” in “") + folderText(placing)
                              + QStringLiteral("” wasn’t replaced whole. ") + **leftAlone,
                          ErrorKind::other);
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
