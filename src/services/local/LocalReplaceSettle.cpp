#include "services/local/LocalReplaceSettle.h"

#include "platform/AppLogger.h"
#include "platform/DirectoryReader.h"
#include "platform/MountTable.h"
#include "platform/NativePath.h"
#include "platform/PathText.h"
#include "services/local/FileCopier.h"
#include "services/local/FileOperationError.h"
#include "services/local/FolderNotWritable.h"
#include "services/local/FoundFolder.h"
#include "services/local/LocalReplaceRecord.h"
#include "services/local/LocalReplaceSteps.h"
#include "services/local/LocalReplaceTexts.h"
#include "services/remote/LocalDownloadTarget.h"
#include "services/remote/StagedReplace.h"
#include "services/transfers/PasteEngine.h"

#include <QCoreApplication>
#include <QScopeGuard>

#include <algorithm>
#include <cerrno>
#include <exception>
#include <functional>

#include <fcntl.h>
#include <sys/stat.h>

namespace LocalReplace {

using namespace Steps;
using namespace Texts;

namespace {

// A version as read on device to, where it was read on device from: a
// volume mounted again has another device number, and every version read
// on it says so, though nothing in it changed.
QString onDevice(const QString &version, dev_t from, dev_t to)
{
    if (from == to)
        return version;
    const QString was = u' ' + QString::number(from) + u':';
    const qsizetype at = version.indexOf(u' ');
    if (at < 0 || version.mid(at, was.size()) != was)
        return version;
    return version.left(at) + u' ' + QString::number(to) + u':' + version.mid(at + was.size());
}

struct stat statusOnDevice(struct stat status, dev_t from, dev_t to)
{
    if (status.st_dev == from)
        status.st_dev = to;
    return status;
}

// Whether a hidden copy not noted as the new one is still this command's
// own: the name carries a uuid made for it, and it was made exclusively
// (a paste's copy, a download's scratch).
bool isOwnUniqueName(const QString &name)
{
    return (name.startsWith(QLatin1String(PasteEngine::temporaryPrefix)) && ReplaceJournal::isLocalHiddenName(name))
        || LocalDownloadTarget::isScratchName(name);
}

// Of a single old file a replace was cut after setting aside: the swap's
// rename moved its change time, so all that is left to read is what a
// rename keeps, which a rewrite can put back. Kept however it reads; told
// as changed where even that moved.
OldTreeRemoval::Kept judgeSetAsideFile(const FoundFolder &folder, const QString &aside, const QString &renameKept)
{
    OldTreeRemoval::Kept kept;
    const std::optional<struct stat> info = folder.status(aside);
    if (!info || renameKeptVersion(*info) != renameKept) {
        kept.changed.append(QString());
    } else {
        kept.unproven.append(QString());
        kept.doubts.insert(QString(), StagedReplace::Doubt::setAside);
    }
    return kept;
}

// A new item's copy still under its hidden name never took the name: whole
// or not, it goes, as a failed paste removes it, and the item wasn't
// pasted. Where it took the name, or nothing was copied, there is nothing to do.
Outcome settleNewItem(const FoundFolder &folder, const LocalReplaceRecord::Item &item)
{
    Outcome outcome;
    outcome.isNew = true;
    const std::optional<struct stat> copy = folder.status(item.staged);
    if (!copy || !(isOwnUniqueName(item.staged) || folder.isNoted(folder.identity(item.staged, *copy), item.newIdentity)))
        return outcome;
    outcome.copyCut = true;
    const FileCopier::Identity identity{copy->st_dev, copy->st_ino};
    if (!FileCopier::removeTreeAt(folder.descriptor(), NativePath::encode(item.staged), identity)) {
        LOG_WARN(QStringLiteral("The copy of an interrupted paste couldn't be removed whole: ")
                 + NativePath::displayText(PathText::child(folder.pathNow(), item.staged)));
        outcome.waits = true;
    }
    return outcome;
}

// Brings one item of a record to one of the replace's two ends, in its folder
// as found now. Acts on a hidden name only where the item there is the one
// the record names.
Outcome settleItem(const FoundFolder &folder, const LocalReplaceRecord::Item &item, bool notesInPlace)
{
    // Every step goes through the folder held: a user may rename or move it meanwhile.
    FileCopier::checkpoint("settle", NativePath::encode(folder.pathOf(item.name)));
    if (item.isNew)
        return settleNewItem(folder, item);
    const QString oldId = item.oldIdentity;
    // One reading of the copy: what it is, and what a removal of it checks.
    const std::optional<struct stat> copy = folder.status(item.staged);
    const QString stagedId = copy ? folder.identity(item.staged, *copy) : QString();
    const QString asideId = folder.identity(item.aside);
    const QString oldAt = folder.isNoted(asideId, oldId) ? item.aside
        : folder.isNoted(stagedId, oldId)                 ? item.staged
                                                          : QString();
    const bool copyIsThere = !stagedId.isEmpty() && !folder.isNoted(stagedId, oldId);
    // The new copy under its hidden name, as noted once whole: only that
    // may take the item's name.
    const bool copyIsNew = copyIsThere && folder.isNoted(stagedId, item.newIdentity);
    // A copy of this command's own that never took the name: scratch. Cut
    // while it was written, or, where the notes say no swap came, whole but
    // not recognised as noted (the folder moved to another volume since).
    const bool copyIsCut = copyIsThere && isOwnUniqueName(item.staged)
        && (item.newIdentity.isEmpty() || (!copyIsNew && notesInPlace && !item.inPlace));
    const QString destination = folder.pathOf(item.name);
    const QString inPlace = folder.identity(item.name);
    const auto removeCopy = [&] {
        if ((copyIsNew || copyIsCut)
            && !FileCopier::removeTreeAt(folder.descriptor(), NativePath::encode(item.staged),
                                         FileCopier::Identity{copy->st_dev, copy->st_ino}))
            LOG_WARN(QStringLiteral("The copy of an interrupted replace couldn't be removed whole: ")
                     + NativePath::displayText(PathText::child(folder.pathNow(), item.staged)));
    };
    // Ends only where nothing the settle acts on is left under the hidden
    // names: what it could neither remove nor rename waits for a start that can.
    const auto settled = [&](Outcome outcome) {
        for (const QString &hidden : {item.staged, item.aside}) {
            const QString there = folder.identity(hidden);
            if (folder.isNoted(there, oldId) || ((copyIsNew || copyIsCut) && !there.isEmpty() && there == stagedId)
                || (!hidden.isEmpty() && !outcome.keptPath.isEmpty() && PathText::lastComponent(outcome.keptPath) == hidden))
                outcome.waits = true;
        }
        return outcome;
    };
    if (oldAt.isEmpty()) {
        // What is under the record's own hidden names and isn't known (a
        // volume that made its ids anew, keeping no birth times): set aside
        // by the swap, or the copy noted whole, or the old item the swap put
        // in its place. Kept visible, never left hidden once the record ends.
        const bool asideUnknown = !asideId.isEmpty() && item.aside.startsWith(QLatin1String(FileCopier::asidePrefix))
            && ReplaceJournal::isLocalHiddenName(item.aside);
        const bool stagedUnknown = copyIsThere && !copyIsNew && !copyIsCut && !item.newIdentity.isEmpty();
        if (asideUnknown || stagedUnknown) {
            // Nothing here is known by its ids: whatever has the name can't be called another's.
            const Outcome::Left left = inPlace.isEmpty() ? Outcome::Left::newGone : Outcome::Left::unrecognised;
            if (asideUnknown && stagedUnknown) {
                // Cut between the two moves of a swap: both kept, the one not told logged.
                const Outcome also = keepWhole(folder, item.staged, item.name, left);
                LOG_WARN(QStringLiteral("An interrupted replace kept an item it couldn't recognise: ")
                         + NativePath::displayText(also.keptPath));
                Outcome outcome = settled(keepWhole(folder, item.aside, item.name, left));
                outcome.waits = outcome.waits || PathText::lastComponent(also.keptPath) == item.staged;
                return outcome;
            }
            return settled(keepWhole(folder, asideUnknown ? item.aside : item.staged, item.name, left));
        }
        // Nothing of the old item is under the hidden names: cut before the
        // swap (it is in place as it was, or the user moved or deleted it
        // since), or after its removal ended. A copy of this command's own
        // goes as a failed replace removes it; only a whole one takes the
        // place of an old one gone meanwhile, as the replace would have done.
        // Either way the item wasn't replaced where something holds its name.
        Outcome outcome;
        outcome.copyCut = copyIsCut || (copyIsNew && !inPlace.isEmpty());
        try {
            if (copyIsNew && inPlace.isEmpty())
                FileCopier::placeItemAt(folder.descriptor(), NativePath::encode(item.staged), NativePath::encode(item.name),
                                        destination);
            else
                removeCopy();
        } catch (const FileOperationError &error) {
            LOG_WARN(QStringLiteral("The copy of an interrupted replace couldn't be put in place: ") + error.userMessage());
        }
        return settled(outcome);
    }
    if (inPlace.isEmpty() && oldAt == item.aside && copyIsNew) {
        // Cut between the two moves of a swap without an exchange: the new
        // version is still under its hidden name, so the old one goes back.
        try {
            FileCopier::placeItemAt(folder.descriptor(), NativePath::encode(oldAt), NativePath::encode(item.name), destination);
            removeCopy();
            return settled({});
        } catch (const FileOperationError &error) {
            LOG_WARN(QStringLiteral("The old item of an interrupted replace couldn't be put back: ") + error.userMessage());
            return settled(keepWhole(folder, oldAt, item.name, Outcome::Left::otherInPlace));
        }
    }
    const bool newInPlace = !inPlace.isEmpty() && !folder.isNoted(inPlace, oldId)
        && (item.newIdentity.isEmpty() || folder.isNoted(inPlace, item.newIdentity));
    if (!newInPlace)
        // The new version was moved, renamed or deleted since, or another
        // item took its name: what is left of the old one stays, visible.
        return settled(keepWhole(folder, oldAt, item.name, inPlace.isEmpty() ? Outcome::Left::newGone : Outcome::Left::otherInPlace));
    // Versions name the device they were read on: a volume mounted again has another.
    const std::optional<struct stat> oldNow = folder.status(oldAt);
    const dev_t from = dev_t(item.device);
    const dev_t to = oldNow ? oldNow->st_dev : from;
    std::optional<OldTreeRemoval::Tree> tree;
    QList<LocalReplaceRecord::Unlinked> unlinked;
    if (item.oldTree) {
        tree = OldTreeRemoval::Tree{};
        tree->folders = item.oldTree->folders;
        for (auto file = item.oldTree->files.cbegin(); file != item.oldTree->files.cend(); ++file)
            tree->files.insert(file.key(), onDevice(file.value(), from, to));
    }
    for (const LocalReplaceRecord::Unlinked &each : item.unlinked)
        unlinked.append({statusOnDevice(each.judged, from, to), statusOnDevice(each.after, from, to)});
    FileRemoval removeFile;
    if (!item.isDirectory && tree && tree->files.contains(QString())) {
        const QString was = tree->files.value(QString());
        removeFile = [was](const FoundFolder &in, const QString &at) { return judgeSetAsideFile(in, at, was); };
    }
    return settled(removeOld(folder, oldAt, item.name, item.isDirectory ? tree : std::nullopt, removeFile, unlinked));
}

// A record of an earlier version, which named one item by its path and
// identities with device numbers, in the form records have now.
LocalReplaceRecord fromEarlier(const ReplaceJournal::Record &record)
{
    LocalReplaceRecord converted;
    converted.id = record.id;
    const QString oldIdentity = record.oldVersions.isEmpty() ? QString() : record.oldVersions.first().second;
    const QString newIdentity = record.newVersions.isEmpty() ? QString() : record.newVersions.first().second;
    converted.folder.path = PathText::parent(record.target);
    const qsizetype space = oldIdentity.indexOf(u' ');
    const qsizetype colon = oldIdentity.indexOf(u':');
    converted.folder.device = space < 0 || colon < space ? 0 : oldIdentity.mid(space + 1, colon - space - 1).toULongLong();
    LocalReplaceRecord::Item item;
    item.name = PathText::lastComponent(record.target);
    item.staged = PathText::lastComponent(record.staged);
    item.aside = PathText::lastComponent(record.aside);
    item.isDirectory = record.isDirectory;
    item.oldIdentity = oldIdentity;
    item.newIdentity = newIdentity;
    item.device = converted.folder.device;
    if (record.isDirectory) {
        item.oldTree = OldTreeRemoval::oldTreeOf(record);
    } else if (!record.oldTree.isEmpty()) {
        item.oldTree = OldTreeRemoval::Tree{};
        item.oldTree->files.insert(QString(), record.oldTree.first().second);
    }
    converted.items.append(item);
    return converted;
}

// The hidden names of a record that no other folder holds (each carries a
// uuid made for it): they tell its folder where its ids no longer do.
QStringList ownNamesOf(const LocalReplaceRecord &record)
{
    QStringList names;
    for (const LocalReplaceRecord::Item &item : record.items) {
        for (const QString &hidden : {item.staged, item.aside}) {
            if (hidden.startsWith(QLatin1String(PasteEngine::temporaryPrefix))
                || hidden.startsWith(QLatin1String(FileCopier::asidePrefix)) || LocalDownloadTarget::isScratchName(hidden))
                names.append(hidden);
        }
    }
    return names;
}

// Whether folder holds one of the record's own hidden names: it is the
// record's folder, whatever its ids say now (moved to another volume, which
// copied the names with it).
bool holdsOwnName(const QString &folder, const LocalReplaceRecord &record)
{
    const QStringList names = ownNamesOf(record);
    if (names.isEmpty())
        return false;
    const DirectoryReader::FileDescriptor opened(
        ::open(NativePath::encode(folder).constData(), O_PATH | O_DIRECTORY | O_CLOEXEC));
    struct stat info;
    return opened.isValid() && std::any_of(names.begin(), names.end(), [&](const QString &name) {
        return ::fstatat(opened.get(), NativePath::encode(name).constData(), &info, AT_SYMLINK_NOFOLLOW) == 0;
    });
}

// Whether every item of the record of one of names is a new one.
bool placesOnly(const LocalReplaceRecord &record, const QSet<QString> &names)
{
    return std::all_of(record.items.begin(), record.items.end(), [&names](const LocalReplaceRecord::Item &item) {
        return item.isNew || !names.contains(item.name);
    });
}

// The names of a record's items among those a newer command replaces.
QStringList pastedOf(const LocalReplaceRecord &record, const QSet<QString> &names)
{
    QStringList pasted;
    for (const LocalReplaceRecord::Item &item : record.items) {
        if (names.contains(item.name))
            pasted.append(item.name);
    }
    return pasted;
}

}

namespace Steps {

QList<std::pair<QString, Outcome>> settleEarlier(const QString &folder, const QSet<QString> &names)
{
    QList<std::pair<QString, Outcome>> settled;
    // Where a later record refuses this command, the ones settled before it
    // are gone already: what they kept is told now or never.
    const int unwinding = std::uncaught_exceptions();
    const auto tellIfRefused = qScopeGuard([&settled, unwinding] {
        QCoreApplication *application = QCoreApplication::instance();
        if (std::uncaught_exceptions() == unwinding || settled.isEmpty() || !application)
            return;
        QMetaObject::invokeMethod(
            application,
            [settled] {
                for (const auto &[path, outcome] : settled)
                    PasteEngine::tellReplaced(path, outcome);
            },
            Qt::QueuedConnection);
    });
    const auto concerns = [&names](const LocalReplaceRecord &record) {
        return std::any_of(record.items.begin(), record.items.end(),
                           [&names](const LocalReplaceRecord::Item &item) { return names.contains(item.name); });
    };
    for (const QString &id : LocalReplaceRecord::pendingIds()) {
        const std::optional<LocalReplaceRecord> listed = LocalReplaceRecord::read(id);
        if (!listed || !concerns(*listed)
            || !(listed->folder.isFoundAt(folder, ownNamesOf(*listed)) || holdsOwnName(folder, *listed)))
            continue;
        ReplaceJournal::Locked locked = ReplaceJournal::lock(id);
        // A running command that only places new items of these names
        // replaces nothing: which of two takes a free name, the rename that
        // never replaces decides, and the other fails.
        if (locked.outcome == ReplaceJournal::ClaimOutcome::held && placesOnly(*listed, names))
            continue;
        if (locked.outcome == ReplaceJournal::ClaimOutcome::held || locked.outcome == ReplaceJournal::ClaimOutcome::unopenable)
            throw FileOperationError(stillRunningText(pastedOf(*listed, names)), EBUSY);
        if (!locked.owner)
            continue;
        // Its owner may have noted more, or ended it, before it let go.
        const std::optional<LocalReplaceRecord> record = LocalReplaceRecord::read(id);
        if (record) {
            // Where it is was proven just now, whatever its noted path says.
            const Settled done = settle(*record, folder);
            settled += done.outcomes;
        }
        ReplaceJournal::release(locked.owner, {LocalReplaceRecord::recordFile(id), LocalReplaceRecord::notesFile(id)});
    }
    for (const ReplaceJournal::Record &listed : ReplaceJournal::pending()) {
        if (!ReplaceJournal::isLocal(listed) || PathText::parent(listed.target) != folder
            || !names.contains(PathText::lastComponent(listed.target)))
            continue;
        ReplaceJournal::ClaimResult claimed = ReplaceJournal::claim(listed.id);
        if (claimed.outcome == ReplaceJournal::ClaimOutcome::held || claimed.outcome == ReplaceJournal::ClaimOutcome::unopenable)
            throw FileOperationError(stillRunningText({PathText::lastComponent(listed.target)}), EBUSY);
        if (!claimed.claimed)
            continue;
        const Settled done = settle(claimed.claimed->record);
        settled += done.outcomes;
        ReplaceJournal::finish(claimed.claimed->owner);
    }
    // An item whose copy was cut is replaced by this command after all.
    settled.removeIf([&names](const std::pair<QString, Outcome> &done) {
        return done.second.copyCut && names.contains(PathText::lastComponent(done.first));
    });
    return settled;
}

}

Settled settle(const LocalReplaceRecord &record, const QString &provenAt)
{
    const std::optional<QString> found = provenAt.isEmpty() ? record.folder.find(ownNamesOf(record)) : std::optional(provenAt);
    if (!found)
        throw FolderNotFound(record);
    const FoundFolder folder(*found, record.folder);
    if (!folder.isValid())
        throw FolderNotFound(record);
    Settled settled;
    settled.folder = *found;
    QList<LocalReplaceRecord::Item> waiting;
    for (const LocalReplaceRecord::Item &item : record.items) {
        Outcome outcome = settleItem(folder, item, record.notesInPlace);
        outcome.interrupted = true;
        outcome.download = record.download;
        if (outcome.waits)
            waiting.append(item);
        else
            settled.outcomes.append({folder.pathOf(item.name), outcome});
    }
    if (!waiting.isEmpty())
        throw FolderNotWritable(notWritableText(waiting, record.download, record.notesInPlace, *found, folder), std::move(settled));
    return settled;
}

Settled settle(const ReplaceJournal::Record &record)
{
    return settle(fromEarlier(record));
}

namespace {

// Settles the record of id where nobody runs it, into pending. isApart:
// whether a listed record is left for a settle of its own, untouched here.
// answered: told once the record's folder has been looked for (its volume
// answered), where the settle looks for it itself.
void settleRecord(const QString &id, Pending &pending, const std::function<bool(const LocalReplaceRecord &)> &isApart,
                  const std::function<void()> &answered)
{
    // Each told once, ever: the record's notes keep that it was.
    const auto tellOnce = [](const LocalReplaceRecord &record, const char *note, const QString &text, QStringList &told) {
        told.append(text);
        try {
            record.note(-1, {{QLatin1String(note), true}}, true);
        } catch (const ReplaceJournal::WriteError &error) {
            LOG_WARN(QStringLiteral("Couldn't note that an interrupted replace was told of: ") + error.detail());
        }
    };
    bool unsound = false;
    const std::optional<LocalReplaceRecord> listed = LocalReplaceRecord::read(id, &unsound);
    if (!listed) {
        if (unsound && !LocalReplaceRecord::isToldUnreadable(id)) {
            LocalReplaceRecord unread;
            unread.id = id;
            tellOnce(unread, "toldUnreadable", unreadableText(id), pending.unreadable);
        }
        return;
    }
    if (isApart && isApart(*listed))
        return;
    ReplaceJournal::Locked locked = ReplaceJournal::lock(id);
    if (!locked.owner)
        return; // a live process runs it, this one included
    const QStringList files{LocalReplaceRecord::recordFile(id), LocalReplaceRecord::notesFile(id)};
    // Its owner may have noted more, or ended it, before it let go.
    const std::optional<LocalReplaceRecord> record = LocalReplaceRecord::read(id);
    if (!record) {
        ReplaceJournal::release(locked.owner, files);
        return;
    }
    try {
        QString found;
        if (answered) {
            const std::optional<QString> there = record->folder.find(ownNamesOf(*record));
            answered();
            if (!there)
                throw FolderNotFound(*record);
            found = *there;
        }
        pending.settled.append(settle(*record, found));
        ReplaceJournal::release(locked.owner, files);
    } catch (const FolderNotFound &notFound) {
        LOG_WARN(notFound.userMessage());
        if (!record->toldNotFound)
            tellOnce(*record, "toldNotFound", notFound.userMessage(), pending.notFound);
    } catch (const FolderNotWritable &notWritable) {
        // What it could settle is told now; the rest waits, and a later settle finds this done.
        LOG_WARN(notWritable.userMessage());
        if (!notWritable.settled.outcomes.isEmpty())
            pending.settled.append(notWritable.settled);
        if (!record->toldNotWritable)
            tellOnce(*record, "toldNotWritable", notWritable.userMessage(), pending.notWritable);
    } catch (...) {
        LOG_ERROR_CAUSE(QStringLiteral("An interrupted replace couldn't be finished yet: ")
                            + NativePath::displayText(record->folder.path),
                        currentErrorText());
    }
}

}

Pending settlePending()
{
    Pending pending;
    // Read once: a record whose folder is on a share that doesn't answer
    // would hold every record after it, so none of those is looked at here.
    const QList<MountTable::Mount> mounts = MountTable::read();
    for (const QString &id : LocalReplaceRecord::pendingIds()) {
        settleRecord(
            id, pending,
            [&](const LocalReplaceRecord &listed) {
                if (!listed.folder.mayWaitOnServer(mounts))
                    return false;
                pending.served.append(std::pair(id, listed.folder.path));
                return true;
            },
            {});
    }
    return pending;
}

Pending settleServed(const QString &id, const std::function<void()> &answered)
{
    Pending pending;
    settleRecord(id, pending, {}, answered);
    return pending;
}

}
