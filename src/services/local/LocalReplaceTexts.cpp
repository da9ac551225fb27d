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

// "the hidden name “X” holds" or "the hidden names “X”, “Y” hold".
QString hiddenHold(const QStringList &hidden)
{
    return (hidden.size() == 1 ? QStringLiteral("the hidden name ") : QStringLiteral("the hidden names "))
        + ReplaceSteps::namesText(hidden) + (hidden.size() == 1 ? QStringLiteral(" holds") : QStringLiteral(" hold"));
}

// What the hidden names of items hold, by the step their record reached.
// Until its copy is noted whole, an item is as it was under its own name,
// and its hidden name holds what was copied, if anything; from then on, the
// swap may have come or not, and the hidden names hold the old item or the
// new one. Where the folder is open, only the names there are named.
QString hiddenText(const QList<LocalReplaceRecord::Item> &items, const FoundFolder *held = nullptr)
{
    const auto there = [held](const QString &name) { return !name.isEmpty() && (!held || held->status(name)); };
    QStringList cut;
    QStringList cutHidden;
    QStringList whole;
    QStringList wholeHidden;
    for (const LocalReplaceRecord::Item &item : items) {
        if (item.newIdentity.isEmpty()) {
            cut.append(item.name);
            if (there(item.staged))
                cutHidden.append(item.staged);
            continue;
        }
        whole.append(item.name);
        for (const QString &hidden : {item.aside, item.staged}) {
            if (there(hidden))
                wholeHidden.append(hidden);
        }
    }
    QStringList sentences;
    if (!cut.isEmpty()) {
        const bool one = cut.size() == 1;
        sentences.append(ReplaceSteps::namesText(cut)
                         + (one ? QStringLiteral(" wasn’t replaced: it is as it was under its own name")
                                : QStringLiteral(" weren’t replaced: each is as it was under its own name"))
                         + (cutHidden.isEmpty() ? QStringLiteral(".")
                                : QStringLiteral(", and ") + hiddenHold(cutHidden)
                                    + (one ? QStringLiteral(" what was copied of the new one, if anything.")
                                           : QStringLiteral(" what was copied of the new ones, if anything."))));
    }
    if (!whole.isEmpty()) {
        const bool one = whole.size() == 1;
        sentences.append(ReplaceSteps::namesText(whole)
                         + (one ? QStringLiteral(" had been copied whole and was being put in place")
                                : QStringLiteral(" had been copied whole and were being put in place"))
                         + (wholeHidden.isEmpty() ? QStringLiteral(".")
                                : QStringLiteral(": ") + hiddenHold(wholeHidden)
                                    + (one ? QStringLiteral(" what may be left of the old one, or the new one where the cut "
                                                            "came before it took the name.")
                                           : QStringLiteral(" what may be left of the old ones, or the new ones where the "
                                                            "cut came before they took their names."))));
    }
    return sentences.join(u' ');
}

// What an interrupted replace that kept the old item whole says of why.
QString leftText(const QString &destination, const Outcome &outcome, const QString &folder)
{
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

QCoro::Task<> showAlert(AlertRequest request)
{
    QCoro::Task<int> shown = AlertPresenter::current().showAlert(std::move(request), nullptr);
    co_await std::move(shown);
}

}

namespace Texts {

QString notWritableText(const QList<LocalReplaceRecord::Item> &items, const QString &folder, const FoundFolder &held)
{
    const bool readOnly = held.isReadOnly();
    return QStringLiteral("A replace of ") + itemNames(items) + QStringLiteral(" in ") + quotedFolder(folder)
        + QStringLiteral(" was interrupted, and it can’t be finished now: ")
        + (readOnly ? QStringLiteral("the volume of that folder is read-only. ")
                    : QStringLiteral("what it left there can’t be removed or renamed (access is denied, or the volume "
                                     "can’t be read or written). "))
        + hiddenText(items, &held)
        + QStringLiteral(" The replace will be finished at a start of the program once that folder can be written.");
}

QString unreadableText(const QString &id)
{
    const std::optional<LocalReplaceRecord> asIs = LocalReplaceRecord::readAsIs(id);
    QString folder;
    QStringList hidden;
    if (asIs) {
        if (asIs->folder.path.startsWith(u'/'))
            folder = asIs->folder.path;
        for (const LocalReplaceRecord::Item &item : asIs->items) {
            for (const QString &name : {item.staged, item.aside}) {
                if (ReplaceJournal::isLocalHiddenName(name))
                    hidden.append(name);
            }
        }
    }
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
    QStringList names;
    for (const QString &destination : destinations)
        names.append(PathText::lastComponent(PathText::withoutTrailingSlashes(destination)));
    const QString items = ReplaceSteps::namesText(names);
    const bool one = names.size() == 1;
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

bool Outcome::keptChanges() const
{
    return !kept.changed.isEmpty() || !kept.added.isEmpty() || !kept.folders.isEmpty();
}

FolderNotFound::FolderNotFound(const LocalReplaceRecord &record)
    : FileOperationError(notFoundText(record), ENOENT)
{
}

QString FolderNotFound::notFoundText(const LocalReplaceRecord &record)
{
    return QStringLiteral("A replace of ") + itemNames(record.items) + QStringLiteral(" in ") + quotedFolder(record.folder.path)
        + QStringLiteral(" was interrupted, and that folder isn’t there now: its volume isn’t mounted, or it was moved, "
                         "renamed or deleted. ")
        + hiddenText(record.items)
        + QStringLiteral(" The replace will be finished at a start of the program that finds the folder; until then, "
                         "show hidden files in that folder to see them.");
}

QCoro::Task<> tell(QString destination, Outcome outcome)
{
    if (outcome.keptPath.isEmpty() && !outcome.copyCut)
        co_return;
    const OldTreeRemoval::Kept &kept = outcome.kept;
    const QString name = ReplaceSteps::quotedName(destination);
    const QString folder = quotedFolder(PathText::parent(destination));
    const QString item = NativePath::displayText(PathText::lastComponent(destination));
    AlertRequest request;
    if (outcome.copyCut) {
        LOG_WARN(QStringLiteral("An interrupted replace was cut while its copy was written, and the item wasn't replaced: ")
                 + NativePath::displayText(destination));
        request = {AlertRequest::Style::warning, QStringLiteral("“") + item + QStringLiteral("” Wasn’t Replaced"),
                   QStringLiteral("A replace of ") + name + QStringLiteral(" in ") + folder
                       + QStringLiteral(" was interrupted before its copy ended, so ") + name
                       + QStringLiteral(" wasn’t replaced. What had been copied was removed."),
                   {QStringLiteral("OK")}, -1};
        QCoro::Task<> shown = showAlert(std::move(request));
        co_await std::move(shown);
        co_return;
    }
    if (outcome.left != Outcome::Left::none) {
        LOG_WARN(QStringLiteral("An interrupted replace kept the old item whole, its new version not in place: ")
                 + NativePath::displayText(outcome.keptPath));
        request = {AlertRequest::Style::warning, QStringLiteral("The Old “") + item + QStringLiteral("” Was Kept"),
                   leftText(destination, outcome, folder), {QStringLiteral("OK")}, -1};
        QCoro::Task<> shown = showAlert(std::move(request));
        co_await std::move(shown);
        co_return;
    }
    QString where;
    if (outcome.isDirectory) {
        where = OldTreeRemoval::keptTreeText(destination, kept, outcome.keptPath);
    } else {
        const QString why = !kept.changed.isEmpty() ? QString()
            : !kept.unproven.isEmpty()
            ? QStringLiteral(" can’t be told from a changed version: ") + StagedReplace::doubtText(kept.doubts.value(QString()), 1)
                + QStringLiteral(".")
            : QStringLiteral(" couldn’t be deleted.");
        where = QStringLiteral("The old ") + name + (why.isEmpty() ? QStringLiteral(" is") : why + QStringLiteral(" It is"))
            + QStringLiteral(" kept as ") + ReplaceSteps::quotedName(outcome.keptPath) + QStringLiteral(" in ") + folder
            + QStringLiteral(".");
    }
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
    if (outcome.interrupted)
        // The user never saw this replace end: say that it was cut, and finished only now.
        request.informativeText = QStringLiteral("A replace of ") + name + QStringLiteral(" in ") + folder
            + QStringLiteral(" was interrupted, and it has been finished now.\n\n") + request.informativeText;
    QCoro::Task<> shown = showAlert(std::move(request));
    co_await std::move(shown);
}

}
