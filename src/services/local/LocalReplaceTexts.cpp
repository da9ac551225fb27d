/*
 * Puts into words how a local replace, paste or download failed, was cut short, or left something
 * behind. Texts and error constructors sort a record's items by the step they reached, then join
 * one sentence for each group, wrapped in an opening that names the command and a phrase for when
 * the rest will be done. An outcome takes another path: its flags are tested in a fixed order, and
 * the first that fits decides the single alert shown. The wording is assembled from fragments that
 * carry their own spaces and full stops, so a change to one fragment has to be checked against its
 * neighbours.
 */
#include "services/local/LocalReplaceTexts.h"

#include "platform/AlertPresenter.h"
#include "platform/AppLogger.h"
#include "platform/NativePath.h"
#include "platform/PathText.h"
#include "services/local/FileCopier.h"
#include "services/local/FoundFolder.h"
#include "services/local/LocalReplace.h"
#include "services/remote/StagedReplace.h"
#include "services/transfers/PasteEngine.h"

#include <algorithm>
#include <cerrno>

namespace LocalReplace {

namespace {

QString quotedFolder(const QString &path)
{
    return QStringLiteral("“") + NativePath::displayText(path) + QStringLiteral("”");
}

QString itemNames(const QList<LocalReplaceRecord::Item> &items)
{
    QStringList names;
    for (const LocalReplaceRecord::Item &item : items)
        names.append(item.name);
    return ReplaceSteps::namesText(names);
}

// "A replace of “B” in ", or where none of the items replaces anything,
// "A paste of “B” into " ("A download of").
QString commandOf(const QList<LocalReplaceRecord::Item> &items, bool download)
{
    // One item that replaces something is enough to call the whole command a replace. With “A”
    // replaced and “B” new, the text starts "A replace of “A”, “B” in ", so the new item is named
    // under that word too. An empty list would take the paste or download wording.
    const bool replaces = std::any_of(items.begin(), items.end(), [](const LocalReplaceRecord::Item &item) { return !item.isNew; });
    if (replaces)
        return QStringLiteral("A replace of ") + itemNames(items) + QStringLiteral(" in ");
    return (download ? QStringLiteral("A download of ") : QStringLiteral("A paste of ")) + itemNames(items)
        + QStringLiteral(" into ");
}

// "the hidden name “X” holds" or "the hidden names “X”, “Y” hold".
QString hiddenHold(const QStringList &hidden)
{
    // The number follows the hidden names, not the items they belong to. An empty list would read
    // "the hidden names hold" with nothing named, so callers test for emptiness first.
    return (hidden.size() == 1 ? QStringLiteral("the hidden name ") : QStringLiteral("the hidden names "))
        + ReplaceSteps::namesText(hidden) + (hidden.size() == 1 ? QStringLiteral(" holds") : QStringLiteral(" hold"));
}

// What the hidden names of items hold, by the step their record's notes
// show it reached, and what becomes of it `then` (once the folder is
// found, or can be written). Until the new copy took the name, the item is
// as it was (or, new, isn't there) and its hidden name holds what was
// copied, if anything: that goes, whether it was copied whole or not. Once
// it took the name, the hidden names hold what is left of the old item,
// whose removal was cut. Where the folder is open, only the names there are
// named.
QString hiddenText(const QList<LocalReplaceRecord::Item> &items, bool download, bool notesInPlace, const QString &then,
                   const FoundFolder *held = nullptr)
{
    // An empty name means the record holds none for that step and is never listed. Without an open
    // folder every other recorded name is taken to be there; with one, the name must have a status
    // in it.
    const auto there = [held](const QString &name) { return !name.isEmpty() && (!held || held->status(name)); };
    QStringList notReplaced;
    QStringList notReplacedHidden;
    QStringList notPasted;
    QStringList notPastedHidden;
    QStringList replaced;
    QStringList replacedHidden;
    QStringList kept;
    QStringList unknown;
    QStringList unknownHidden;
    // Each item lands in one group at most, and its hidden names go to the list paired with that
    // group. Both lists of a pair are needed later, since an item can be named while none of its
    // hidden names is there.
    for (const LocalReplaceRecord::Item &item : items) {
        // This test has to come before those of isNew and inPlace: without notes, a false inPlace
        // doesn't prove that the swap never came. An item with no newIdentity passes on to the
        // ordinary cases even then.
        if (!notesInPlace && !item.newIdentity.isEmpty()) {
            // A record of an earlier version doesn't say whether the swap came.
            unknown.append(item.name);
            for (const QString &hidden : {item.aside, item.staged}) {
                if (there(hidden))
                    unknownHidden.append(hidden);
            }
            continue;
        }
        if (item.isNew) {
            // A new item that took its name had no old one to delete, so it is finished and gets
            // no sentence.
            if (item.inPlace)
                continue;
            notPasted.append(item.name);
            if (there(item.staged))
                notPastedHidden.append(item.staged);
        } else if (!item.inPlace) {
            // The old item still has its own name here, so only the staged name is of interest;
            // the aside name is not looked at.
            notReplaced.append(item.name);
            if (there(item.staged))
                notReplacedHidden.append(item.staged);
        } else {
            replaced.append(item.name);
            // The kept name is added even when no hidden name is there, but it reaches the text
            // only if replacedHidden has something in it.
            kept.append(OldTreeRemoval::keptName(item.name, item.isDirectory, {}));
            // The note names where the swap put the old item; a record of an earlier version doesn't.
            for (const QString &hidden : item.oldAt.isEmpty() ? QStringList{item.aside, item.staged} : QStringList{item.oldAt}) {
                if (there(hidden))
                    replacedHidden.append(hidden);
            }
        }
    }
    // The sentences come in a fixed order (not replaced, not pasted, replaced, unknown), whatever
    // the order of the items in the record.
    QStringList sentences;
    // Ends a sentence about items whose new copy never took the name. With no hidden name there,
    // that is just a full stop. Otherwise `one` picks "it" or "them" by the number of items, while
    // hiddenHold counts the hidden names, so the two can differ in one sentence.
    const auto copied = [&then](const QStringList &hidden, bool one) {
        return hidden.isEmpty() ? QStringLiteral(".")
                                : QStringLiteral(", and ") + hiddenHold(hidden)
                + (one ? QStringLiteral(" what was copied of it, if anything, which goes ")
                       : QStringLiteral(" what was copied of them, if anything, which goes "))
                + then + QStringLiteral(".");
    };
    if (!notReplaced.isEmpty()) {
        const bool one = notReplaced.size() == 1;
        sentences.append(ReplaceSteps::namesText(notReplaced)
                         + (one ? QStringLiteral(" wasn’t replaced: it is as it was under its own name")
                                : QStringLiteral(" weren’t replaced: each is as it was under its own name"))
                         + copied(notReplacedHidden, one));
    }
    if (!notPasted.isEmpty()) {
        const bool one = notPasted.size() == 1;
        // The verb covers the whole group, because download belongs to the command and not to an
        // item.
        const QString verb = download ? QStringLiteral(" downloaded") : QStringLiteral(" pasted");
        sentences.append(ReplaceSteps::namesText(notPasted)
                         + (one ? QStringLiteral(" wasn’t") : QStringLiteral(" weren’t")) + verb
                         + copied(notPastedHidden, one));
    }
    if (!replaced.isEmpty()) {
        // This counts items only. One item with two hidden names reads "the hidden names “X”, “Y”
        // hold what is left of it", with the plural from hiddenHold and the singular from here.
        const bool one = replaced.size() == 1;
        sentences.append(ReplaceSteps::namesText(replaced)
                         + (one ? QStringLiteral(" was replaced, and the old one was being deleted")
                                : QStringLiteral(" were replaced, and the old ones were being deleted"))
                         + (replacedHidden.isEmpty()
                                ? QStringLiteral(".")
                                : QStringLiteral(": ") + hiddenHold(replacedHidden)
                                    + (one ? QStringLiteral(" what is left of it. Of that, what is unchanged goes ")
                                           : QStringLiteral(" what is left of them. Of that, what is unchanged goes "))
                                    + then + QStringLiteral(", and the rest is kept as ") + ReplaceSteps::namesText(kept)
                                    + QStringLiteral(".")));
    }
    // The text has to leave both outcomes open: the hidden names may hold the old item or the new
    // one, so it promises that the replace will be finished, not that anything goes.
    if (!unknown.isEmpty()) {
        const bool one = unknown.size() == 1;
        sentences.append(ReplaceSteps::namesText(unknown)
                         + (one ? QStringLiteral(" had been copied whole and was being put in place")
                                : QStringLiteral(" had been copied whole and were being put in place"))
                         + (unknownHidden.isEmpty() ? QStringLiteral(".")
                                : QStringLiteral(": ") + hiddenHold(unknownHidden)
                                    + (one ? QStringLiteral(" what may be left of the old one, or the new one where the cut "
                                                            "came before it took the name; the replace will be finished ")
                                           : QStringLiteral(" what may be left of the old ones, or the new ones where the "
                                                            "cut came before they took their names; the replace will be "
                                                            "finished "))
                                    + then + QStringLiteral(".")));
    }
    // The result is empty when every item is new and in place. Callers add their own text around
    // it without testing for that.
    return sentences.join(u' ');
}

// What an interrupted replace that kept the old item whole says of why.
QString leftText(const QString &destination, const Outcome &outcome, const QString &folder)
{
    // Called only where outcome.left isn't none. The last branch of the choice below takes every
    // value but newGone and unrecognised, so a new value of Left would be told as another item
    // having taken the name until it gets a branch of its own.
    const QString name = ReplaceSteps::quotedName(destination);
    const QString since = outcome.left == Outcome::Left::newGone
        ? QStringLiteral("since then the new ") + name + QStringLiteral(" was renamed, moved or deleted")
        : outcome.left == Outcome::Left::unrecognised
        ? QStringLiteral("its volume has given its items new numbers since, so the item named ") + name
            + QStringLiteral(" there now can’t be told to be the new one")
        : QStringLiteral("since then another item took the name ") + name;
    return QStringLiteral("A replace of ") + name + QStringLiteral(" in ") + folder
        + QStringLiteral(" was interrupted, and ") + since + QStringLiteral(", so what is left of the old ") + name
        + QStringLiteral(" was not deleted. It is kept as ") + ReplaceSteps::quotedName(outcome.keptPath)
        + QStringLiteral(" in ") + folder + QStringLiteral(".");
}

// The request is taken by value, so it lives in this coroutine's frame for as long as the alert is
// up, whatever happens to the caller's copy. The alert's int result is dropped: nothing in these
// messages depends on how it was closed.
QCoro::Task<> showAlert(AlertRequest request)
{
    QCoro::Task<int> shown = AlertPresenter::current().showAlert(std::move(request), nullptr);
    co_await std::move(shown);
}

}

namespace Texts {

QString notWritableText(const QList<LocalReplaceRecord::Item> &items, bool download, bool notesInPlace,
                        const QString &folder, const FoundFolder &held)
{
    // Read-only is the one cause told apart here. Every other one shares a wording that offers
    // denied access and a volume that can't be read or written as possible reasons.
    const bool readOnly = held.isReadOnly();
    return commandOf(items, download) + quotedFolder(folder)
        + QStringLiteral(" was interrupted, and it can’t be finished now: ")
        + (readOnly ? QStringLiteral("the volume of that folder is read-only. ")
                    : QStringLiteral("what it left there can’t be removed or renamed (access is denied, or the volume "
                                     "can’t be read or written). "))
        + hiddenText(items, download, notesInPlace, QStringLiteral("at a start of the program once that folder can be written"),
                     &held);
}

QString unreadableText(const QString &id)
{
    // This reads what it can of a record that can't be relied on, and may give nothing at all.
    // What it gives is used for the wording only, and folder and hidden stay empty unless the
    // checks below accept a value.
    const std::optional<LocalReplaceRecord> asIs = LocalReplaceRecord::readAsIs(id);
    QString folder;
    QStringList hidden;
    if (asIs) {
        // Only an absolute path is quoted. Anything else leaves folder empty, and the text then
        // speaks of "the folder it was replacing items in".
        if (asIs->folder.path.startsWith(u'/'))
            folder = asIs->folder.path;
        for (const LocalReplaceRecord::Item &item : asIs->items) {
            for (const QString &name : {item.staged, item.aside}) {
                // A name from a damaged record is shown only if it has the form of a local hidden
                // name. Otherwise the text could send the user to an ordinary file as if it were a
                // leftover.
                if (ReplaceJournal::isLocalHiddenName(name))
                    hidden.append(name);
            }
        }
    }
    // The two fallbacks are independent: the names may be known without the folder, and the folder
    // without the names. With no names, the text tells how hidden items can be recognised, so it
    // has to keep up with the prefixes and the ending in use.
    return QStringLiteral("The record “") + LocalReplaceRecord::recordFile(id)
        + QStringLiteral("” of an interrupted replace of local items can’t be read, so that replace can’t be finished. It may "
                         "have left ")
        + (hidden.isEmpty() ? QStringLiteral("hidden items whose names begin with “") + QLatin1String(PasteEngine::temporaryPrefix)
                                  + QStringLiteral("” or “") + QLatin1String(FileCopier::asidePrefix)
                                  + QStringLiteral("”, or end in “.download”")
                            : QStringLiteral("the hidden items ") + ReplaceSteps::namesText(hidden))
        + (folder.isEmpty() ? QStringLiteral(" in the folder it was replacing items in")
                            : QStringLiteral(" in ") + quotedFolder(folder))
        + QStringLiteral(": a new copy, or what is left of an old version.\n\nThe record is kept. Show hidden files in that "
                         "folder to look at them, then remove the record.");
}

QString stillRunningText(const QStringList &names)
{
    return ReplaceSteps::namesText(names)
        + (names.size() == 1 ? QStringLiteral(" can’t be replaced now: an earlier replace of it is still running")
                             : QStringLiteral(" can’t be replaced now: an earlier replace of them is still running"))
        + QStringLiteral(", in this window or another one. Try again once it has ended.");
}

FileOperationError unrecordedError(const QStringList &destinations, const ReplaceJournal::WriteError &error)
{
    // Trailing slashes are taken off before the last component and the parent are read, so that a
    // folder given as "/d/B/" is named “B” in “/d”.
    QStringList names;
    for (const QString &destination : destinations)
        names.append(PathText::lastComponent(PathText::withoutTrailingSlashes(destination)));
    const QString items = ReplaceSteps::namesText(names);
    const bool one = names.size() == 1;
    // The folder is read from the first destination alone, so the list must not be empty and all
    // of it must lie in one folder. The cause comes from unwrittenText, which is told to say
    // "their record" where there are several items. EIO is the code whatever the cause was.
    return FileOperationError(items + QStringLiteral(" in “")
                                  + NativePath::displayText(PathText::parent(PathText::withoutTrailingSlashes(destinations.first())))
                                  + (one ? QStringLiteral("” wasn’t replaced: ") + StagedReplace::unwrittenText(error)
                                               + QStringLiteral(". ") + items + QStringLiteral(" is unchanged.")
                                         : QStringLiteral("” weren’t replaced: ")
                                               + StagedReplace::unwrittenText(error, QStringLiteral("their record"))
                                               + QStringLiteral(". They are unchanged.")),
                              EIO);
}

}

// What merely couldn't be proven unchanged, or couldn't be deleted, doesn't count as a change.
// tell relies on this to avoid saying that another program changed the item when nothing shows it.
bool Outcome::keptChanges() const
{
    return !kept.changed.isEmpty() || !kept.added.isEmpty() || !kept.folders.isEmpty();
}

// notFoundText runs while the base is still to be constructed, so it may use the record it is
// given but no state of this object.
FolderNotFound::FolderNotFound(const LocalReplaceRecord &record)
    : FileOperationError(notFoundText(record), ENOENT)
{
}

QString FolderNotFound::notFoundText(const LocalReplaceRecord &record)
{
    // No open folder is passed to hiddenText, since there is none to look in: every hidden name in
    // the record is listed, whether or not it still exists.
    return commandOf(record.items, record.download) + quotedFolder(record.folder.path)
        + QStringLiteral(" was interrupted, and that folder isn’t there now: its volume isn’t mounted, or it was moved, "
                         "renamed or deleted. ")
        + hiddenText(record.items, record.download, record.notesInPlace,
                     QStringLiteral("at a start of the program that finds the folder"))
        + QStringLiteral(" Until then, show hidden files in that folder to see them.");
}

// Passing true for the notes makes hiddenText take each item's inPlace at its word, so the
// sentence for an unknown outcome never appears here. As no open folder is given, all recorded
// hidden names are listed unchecked.
FolderDeleted::FolderDeleted(const QList<LocalReplaceRecord::Item> &unfinished, const QString &folderPath, bool download)
    : FileOperationError(QStringLiteral("The folder ") + quotedFolder(folderPath)
                             + QStringLiteral(" was moved to another volume or deleted while ") + itemNames(unfinished)
                             + (download ? QStringLiteral(" arrived in it. ") : QStringLiteral(" was being written in it. "))
                             + hiddenText(unfinished, download, true,
                                          QStringLiteral("at a paste of the same name into that folder wherever it is now, "
                                                         "or at a start of the program that finds it"))
                             + QStringLiteral(" Show hidden files in that folder to see them."),
                         ENOENT)
{
}

// Shows one alert at most. The cases are tested in order: a cut copy, an old item kept whole,
// leftovers that wait, and then whatever else was kept. Each of the first three returns, so an
// earlier one hides the later ones. Both parameters are taken by value because the coroutine is
// suspended while an alert is up, and references to a caller's objects might not last that long.
QCoro::Task<> tell(QString destination, Outcome outcome)
{
    // An outcome that kept nothing and whose copy wasn't cut ended as the user expects, so there
    // is nothing to tell.
    if (outcome.keptPath.isEmpty() && !outcome.copyCut)
        co_return;
    // A reference into the coroutine's own copy of the outcome, so it stays valid across the
    // awaits below.
    const OldTreeRemoval::Kept &kept = outcome.kept;
    const QString name = ReplaceSteps::quotedName(destination);
    const QString folder = quotedFolder(PathText::parent(destination));
    // The bare name is for titles, which put their own quotation marks around it and add “The Old”
    // or “Part of the Old”; `name` already comes quoted, for running text.
    const QString item = NativePath::displayText(PathText::lastComponent(destination));
    AlertRequest request;
    if (outcome.copyCut) {
        // One story for every cut before the new copy took the name, whole or not.
        LOG_WARN(QStringLiteral("An interrupted command was cut before its copy took the name, and the item wasn't written: ")
                 + NativePath::displayText(destination));
        // The word is capitalised for the title, “B” Wasn’t Replaced, and lowered for the
        // sentence, “B” wasn’t replaced. isNew is tested first, so a download over an existing
        // item is called a replace.
        const QString done = !outcome.isNew ? QStringLiteral("Replaced")
            : outcome.download              ? QStringLiteral("Downloaded")
                                            : QStringLiteral("Pasted");
        const QString command = !outcome.isNew ? QStringLiteral("A replace of ") + name + QStringLiteral(" in ")
            : outcome.download                 ? QStringLiteral("A download of ") + name + QStringLiteral(" into ")
                                               : QStringLiteral("A paste of ") + name + QStringLiteral(" into ");
        request = {AlertRequest::Style::warning, QStringLiteral("“") + item + QStringLiteral("” Wasn’t ") + done,
                   command + folder + QStringLiteral(" was interrupted before its new copy took the name, so ") + name
                       + QStringLiteral(" wasn’t ") + done.toLower() + QStringLiteral(". What had been copied was removed."),
                   {QStringLiteral("OK")}, -1};
        QCoro::Task<> shown = showAlert(std::move(request));
        co_await std::move(shown);
        co_return;
    }
    // From here on keptPath isn't empty: the first test let an empty one through only with
    // copyCut, and that case has returned. The texts below can therefore name it without checking.
    if (outcome.left != Outcome::Left::none) {
        LOG_WARN(QStringLiteral("An interrupted replace kept the old item whole, its new version not in place: ")
                 + NativePath::displayText(outcome.keptPath));
        request = {AlertRequest::Style::warning, QStringLiteral("The Old “") + item + QStringLiteral("” Was Kept"),
                   leftText(destination, outcome, folder), {QStringLiteral("OK")}, -1};
        QCoro::Task<> shown = showAlert(std::move(request));
        co_await std::move(shown);
        co_return;
    }
    if (outcome.waits && !outcome.interrupted) {
        // Left under its hidden name, not kept: the record finishes it later, by the replace's own rule.
        LOG_WARN(QStringLiteral("What is left of an old item waits under its hidden name for a start that can finish the replace: ")
                 + NativePath::displayText(outcome.keptPath));
        // Two names appear in this text. The one from keptPath is the hidden name the leftovers
        // have now; the one from keptName is what the unproven or changed part will be called once
        // the replace is finished.
        request = {AlertRequest::Style::warning,
                   QStringLiteral("The Old “") + item + QStringLiteral("” Isn’t Deleted Yet"),
                   name + QStringLiteral(" in ") + folder + QStringLiteral(" was replaced, but what is left of the old ")
                       + name + QStringLiteral(" couldn’t be deleted now: ")
                       + (outcome.readOnly ? QStringLiteral("the volume of that folder is read-only.")
                                           : QStringLiteral("access is denied, or the volume can’t be written."))
                       + QStringLiteral("\n\nIt is under the hidden name ") + ReplaceSteps::quotedName(outcome.keptPath)
                       + QStringLiteral(" in ") + folder
                       + QStringLiteral(" until a start of the program that can write there finishes the replace: of what "
                                        "is left then, what is unchanged since the replace began is deleted, and the rest "
                                        "is kept as ")
                       + ReplaceSteps::quotedName(OldTreeRemoval::keptName(PathText::lastComponent(destination),
                                                                           outcome.isDirectory, {}))
                       + QStringLiteral("."),
                   {QStringLiteral("OK")},
                   -1};
        QCoro::Task<> shown = showAlert(std::move(request));
        co_await std::move(shown);
        co_return;
    }
    QString where;
    if (outcome.isDirectory) {
        where = OldTreeRemoval::keptTreeText(destination, kept, outcome.keptPath);
    } else {
        // Empty for a changed file, because the alert chosen below already gives that reason; the
        // text is then "The old “B” is kept as …". Otherwise the reason comes first, starting with
        // a space and ending with a full stop, and a new sentence, "It is kept as …", follows it.
        const QString why = !kept.changed.isEmpty() ? QString()
            : !kept.unproven.isEmpty()
            ? QStringLiteral(" can’t be told from a changed version: ") + StagedReplace::doubtText(kept.doubts.value(QString()), 1)
                + QStringLiteral(".")
            : QStringLiteral(" couldn’t be deleted.");
        where = QStringLiteral("The old ") + name + (why.isEmpty() ? QStringLiteral(" is") : why + QStringLiteral(" It is"))
            + QStringLiteral(" kept as ") + ReplaceSteps::quotedName(outcome.keptPath) + QStringLiteral(" in ") + folder
            + QStringLiteral(".");
    }
    // A folder to which something was added comes this way too, not just an item whose own content
    // changed. The details in `where` go into either alert.
    if (outcome.keptChanges()) {
        LOG_WARN(QStringLiteral("A replace kept what was changed of the old item since it was asked about: ")
                 + NativePath::displayText(outcome.keptPath));
        request = OldTreeRemoval::changedBeforeReplaceAlert(
            destination, QStringLiteral("since it was listed here, from another window or program"), where);
    } else {
        // Nobody is known to have changed anything: what is kept is what
        // can't be proven unchanged, or what couldn't be deleted or read.
        LOG_WARN(QStringLiteral("A replace kept what it couldn't prove unchanged or couldn't delete of the old item: ")
                 + NativePath::displayText(outcome.keptPath));
        request = {AlertRequest::Style::warning,
                   (outcome.isDirectory ? QStringLiteral("Part of the Old “") : QStringLiteral("The Old “")) + item
                       + QStringLiteral("” Was Kept"),
                   name + QStringLiteral(" in ") + folder + QStringLiteral(" was replaced, but ")
                       + (outcome.isDirectory ? QStringLiteral("not all of the old ") + name + QStringLiteral(" was deleted.")
                                              : QStringLiteral("the old ") + name + QStringLiteral(" was not deleted."))
                       + QStringLiteral("\n\n") + where,
                   {QStringLiteral("OK")},
                   -1};
    }
    // The lead-in goes before the text of either alert built just above. The earlier cases don't
    // need it: two of them tell of the interruption in their own words, and the third is taken
    // only when there was none.
    if (outcome.interrupted)
        // The user never saw this replace end: say that it was cut, and finished only now.
        request.informativeText = QStringLiteral("A replace of ") + name + QStringLiteral(" in ") + folder
            + QStringLiteral(" was interrupted, and it has been finished now.\n\n") + request.informativeText;
    QCoro::Task<> shown = showAlert(std::move(request));
    co_await std::move(shown);
}

}
