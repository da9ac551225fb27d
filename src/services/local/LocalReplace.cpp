#include "services/local/LocalReplace.h"

#include "platform/AppLogger.h"
#include "platform/NativePath.h"
#include "platform/PathText.h"
#include "services/local/FileCopier.h"
#include "services/local/FileOperationError.h"
#include "services/local/FoundFolder.h"
#include "services/local/LocalReplaceRecord.h"
#include "services/local/LocalReplaceSettle.h"
#include "services/local/LocalReplaceSteps.h"
#include "services/local/LocalReplaceTexts.h"
#include "services/transfers/PasteEngine.h"

#include <QSet>
#include <QUuid>

#include <cerrno>

#include <sys/stat.h>
#include <unistd.h>

namespace LocalReplace {

using namespace Steps;
using namespace Texts;

std::shared_ptr<Command> Command::begin(const QList<Planned> &items, Road road)
{
    std::shared_ptr<Command> command(new Command);
    if (items.isEmpty())
        return command;
    const QString folderPath = PathText::parent(PathText::withoutTrailingSlashes(items.first().destination));
    QSet<QString> names;
    for (const Planned &planned : items)
        names.insert(PathText::lastComponent(PathText::withoutTrailingSlashes(planned.destination)));
    command->m_settledBefore = settleEarlier(folderPath, names);

    // A folder that can't be opened takes no item: say so of the first.
    const std::optional<FolderPlace> place = FolderPlace::of(folderPath);
    if (!place)
        throw FileCopier::destinationError(errno, items.first().destination, folderPath);
    LocalReplaceRecord &record = command->m_record;
    record.id = QUuid::createUuid().toString(QUuid::WithoutBraces);
    record.folder = *place;
    record.download = road == Road::download;
    record.notesInPlace = true;
    command->m_folder = std::make_unique<FoundFolder>(folderPath, *place);
    const FoundFolder &folder = *command->m_folder;
    if (!folder.isValid())
        throw FileCopier::destinationError(errno, items.first().destination, folderPath);
    for (const Planned &planned : items) {
        LocalReplaceRecord::Item item;
        item.name = PathText::lastComponent(PathText::withoutTrailingSlashes(planned.destination));
        item.staged = PathText::lastComponent(planned.replacement);
        item.isNew = planned.isNew;
        if (item.isNew) {
            command->m_indexes.insert(item.name, int(record.items.size()));
            record.items.append(item);
            continue;
        }
        item.aside = PathText::lastComponent(FileCopier::asidePath(planned.destination));
        const std::optional<struct stat> old = folder.status(item.name);
        item.isDirectory = old && S_ISDIR(old->st_mode);
        item.oldIdentity = folder.identity(item.name);
        item.device = old ? old->st_dev : 0;
        if (item.isDirectory && planned.answered && planned.answered->tree) {
            const Answered answered = judged(*planned.answered);
            item.oldTree = OldTreeRemoval::Tree{answered.tree->versions, answered.tree->folders};
            item.oldTree->folders.insert(QString());
        }
        command->m_indexes.insert(item.name, int(record.items.size()));
        record.items.append(item);
    }
    try {
        command->m_owner = ReplaceJournal::own(record.id);
        record.save();
    } catch (const ReplaceJournal::WriteError &error) {
        if (command->m_owner)
            ReplaceJournal::release(command->m_owner, {LocalReplaceRecord::recordFile(record.id)});
        command->m_owner.reset();
        QStringList destinations;
        for (const Planned &planned : items)
            destinations.append(planned.destination);
        throw unrecordedError(destinations, error);
    }
    return command;
}

Command::~Command()
{
    // Not ended (a caller gone): the lock goes with the object, and the
    // record stays for a settle, which finds its work done or finishes it.
    if (m_notes >= 0)
        ::close(m_notes);
}

void Command::note(int index, const QJsonObject &fields, bool durably)
{
    try {
        if (m_notes < 0)
            m_notes = LocalReplaceRecord::openNotes(m_record.id);
        LocalReplaceRecord::writeNote(m_notes, index, fields, durably);
    } catch (const ReplaceJournal::WriteError &error) {
        if (durably)
            throw;
        // A note the disk refused only makes a settle keep more.
        LOG_WARN(QStringLiteral("Couldn't note a step of a replace: ") + error.detail());
    }
}

Outcome Command::replace(const QString &destination, const QString &replacement, const Answered &asked)
{
    // Each version as the reading the answer was made of proves it, noted
    // so in the record too: a settle judges by the same reading.
    const Answered answered = judged(asked);
    const QString name = PathText::lastComponent(PathText::withoutTrailingSlashes(destination));
    const int index = indexOf(destination, false);
    LocalReplaceRecord::Item &item = m_record.items[index];
    const FoundFolder &folder = *m_folder;
    // The old item just before the swap: a file's own version moves with
    // the swap (its change time), the rest of it is what proves it.
    const std::optional<struct stat> before = folder.status(name);
    const QString oldIdentity = before ? folder.identity(name) : QString();
    const QString stagedName = PathText::lastComponent(replacement);
    QJsonObject learnt;
    if (stagedName != item.staged) {
        item.staged = stagedName;
        learnt.insert(QStringLiteral("staged"), NativePath::storedText(stagedName));
    }
    if (before && (oldIdentity != item.oldIdentity || item.device != quint64(before->st_dev))) {
        item.oldIdentity = oldIdentity;
        item.device = before->st_dev;
        item.isDirectory = S_ISDIR(before->st_mode);
        learnt.insert(QStringLiteral("old"), item.oldIdentity);
        learnt.insert(QStringLiteral("device"), QString::number(item.device));
    }
    // What a settle must find before this swap may happen is on the disk first.
    const bool durably = !learnt.isEmpty();
    learnt.insert(QStringLiteral("new"), folder.identity(stagedName));
    if (before && S_ISDIR(before->st_mode) && !item.oldTree && answered.tree) {
        item.oldTree = OldTreeRemoval::Tree{answered.tree->versions, answered.tree->folders};
        item.oldTree->folders.insert(QString());
        learnt.insert(QStringLiteral("tree"), LocalReplaceRecord::treeJson(*item.oldTree));
    } else if (before && !S_ISDIR(before->st_mode) && answered.version.startsWith(versionOf(*before))) {
        item.oldTree = OldTreeRemoval::Tree{{{QString(), renameKeptVersion(*before)}}, {}};
        learnt.insert(QStringLiteral("tree"), LocalReplaceRecord::treeJson(*item.oldTree));
    }
    try {
        note(index, learnt, durably);
    } catch (const ReplaceJournal::WriteError &error) {
        throw unrecordedError({destination}, error);
    }

    // Every step goes through the folder held since the command began: a
    // rename or move of it meanwhile changes nothing of what is done.
    FileCopier::checkpoint("swap", NativePath::encode(destination));
    QString swapped;
    try {
        const FileCopier::Swapped done = FileCopier::swapItemAt(folder.descriptor(), NativePath::encode(name),
                                                                NativePath::encode(stagedName),
                                                                NativePath::encode(item.aside), destination);
        swapped = done == FileCopier::Swapped::exchanged ? stagedName
            : done == FileCopier::Swapped::setAside      ? item.aside
                                                         : QString();
    } catch (const FileOperationError &) {
        // The old item stays in place on every failure, but for a put-back
        // that failed too: the record then brings it back at the next start.
        if (before && folder.identity(name) != item.oldIdentity)
            m_staysForNextStart = true;
        // An exchange in a deleted folder finds nothing to exchange: that is the cause to tell.
        proveFolderStands(index);
        throw;
    }
    // What the hidden names hold from now on is what is left of the old item.
    item.inPlace = true;
    item.oldAt = swapped;
    note(index, {{QStringLiteral("inPlace"), true}, {QStringLiteral("oldAt"), NativePath::storedText(swapped)}});
    if (swapped.isEmpty()) {
        proveFolderStands(index);
        m_finished.insert(index);
        return {};
    }
    m_swapped.insert(swapped);
    FileCopier::checkpoint("swapped", NativePath::encode(PathText::child(folder.pathNow(), swapped)));
    if (!folder.status(swapped)) {
        // What the swap set aside isn't where it put it: the next start looks again.
        LOG_WARN(QStringLiteral("The old item a replace set aside isn't where it was put: ")
                 + NativePath::displayText(PathText::child(folder.pathNow(), swapped)));
        m_staysForNextStart = true;
        proveFolderStands(index);
        return {};
    }
    FileRemoval removeFile;
    if (before) {
        const struct stat was = *before;
        const QString version = answered.version;
        removeFile = [was, version](const FoundFolder &in, const QString &at) {
            return removeOldFile(in.descriptor(), at, was, version);
        };
    }
    std::optional<OldTreeRemoval::Tree> tree;
    if (answered.tree) {
        tree = OldTreeRemoval::Tree{answered.tree->versions, answered.tree->folders};
        tree->folders.insert(QString());
    }
    const FileCopier::TreeRemoval::Unlinking noted = [this, index](const struct stat &judged, const struct stat &after) {
        note(index, {{QStringLiteral("judged"), LocalReplaceRecord::statusJson(judged)},
                     {QStringLiteral("after"), LocalReplaceRecord::statusJson(after)}});
    };
    Outcome outcome = removeOld(folder, swapped, name, tree, removeFile, {}, noted);
    // Every entry of a deleted folder reads as removed: only a folder that
    // still has a name proves the removal.
    proveFolderStands(index);
    // What is left of the old item still under its hidden name waits for the next start.
    if (!outcome.keptPath.isEmpty() && PathText::lastComponent(outcome.keptPath) == swapped) {
        m_staysForNextStart = true;
        outcome.waits = true;
        outcome.readOnly = folder.isReadOnly();
    } else {
        m_finished.insert(index);
    }
    return outcome;
}

void Command::place(const QString &destination, const QString &replacement)
{
    const QString name = PathText::lastComponent(PathText::withoutTrailingSlashes(destination));
    const int index = indexOf(destination, true);
    LocalReplaceRecord::Item &item = m_record.items[index];
    const FoundFolder &folder = *m_folder;
    const QString stagedName = PathText::lastComponent(replacement);
    QJsonObject learnt{{QStringLiteral("new"), folder.identity(stagedName)}};
    if (stagedName != item.staged) {
        item.staged = stagedName;
        learnt.insert(QStringLiteral("staged"), NativePath::storedText(stagedName));
    }
    try {
        // A settle must know the copy under a name it wasn't begun with.
        note(index, learnt, learnt.contains(QLatin1String("staged")));
    } catch (const ReplaceJournal::WriteError &error) {
        throw unrecordedError({destination}, error);
    }
    FileCopier::checkpoint("swap", NativePath::encode(destination));
    try {
        FileCopier::placeItemAt(folder.descriptor(), NativePath::encode(stagedName), NativePath::encode(name),
                                PathText::child(folder.pathNow(), name));
    } catch (const FileOperationError &) {
        proveFolderStands(index);
        throw;
    }
    item.inPlace = true;
    note(index, {{QStringLiteral("inPlace"), true}});
    FileCopier::checkpoint("swapped", NativePath::encode(PathText::child(folder.pathNow(), name)));
    proveFolderStands(index);
    m_finished.insert(index);
}

int Command::indexOf(const QString &destination, bool isNew) const
{
    const QString name = PathText::lastComponent(PathText::withoutTrailingSlashes(destination));
    const int index = m_indexes.value(name, -1);
    if (index < 0 || !m_owner || !m_folder || m_record.items.at(index).isNew != isNew)
        throw FileOperationError(QStringLiteral("“") + NativePath::displayText(name)
                                     + (isNew ? QStringLiteral("” wasn’t copied: its copy wasn’t recorded.")
                                              : QStringLiteral("” wasn’t replaced: its replace wasn’t recorded.")),
                                 EINVAL);
    return index;
}

void Command::proveFolderStands(int index)
{
    if (!m_folder || m_folder->stands() || m_finished.contains(index))
        return;
    // Whatever is left under the hidden names went with the folder, if it
    // went anywhere: a paste there, or a start that finds it, finishes it.
    m_staysForNextStart = true;
    LOG_WARN(QStringLiteral("The folder of a replace was deleted or moved to another volume while it ran: ")
             + NativePath::displayText(m_folder->path()));
    QList<LocalReplaceRecord::Item> unfinished;
    for (int i = 0; i < m_record.items.size(); ++i) {
        if (!m_finished.contains(i))
            unfinished.append(m_record.items.at(i));
    }
    throw FolderDeleted(unfinished, m_folder->path(), m_record.download);
}

void Command::discard(const QString &replacement)
{
    const QString name = PathText::lastComponent(PathText::withoutTrailingSlashes(replacement));
    if (!m_folder)
        return;
    // After a swap the name holds the old item.
    if (m_swapped.contains(name))
        return;
    int index = -1;
    for (int i = 0; i < m_record.items.size(); ++i) {
        if (m_record.items.at(i).staged == name)
            index = i;
    }
    // Its name is this command's own: nobody else's item is under it.
    const bool removed = FileCopier::removeTreeAt(m_folder->descriptor(), NativePath::encode(name));
    // Every entry of a deleted folder reads as removed: what was copied went
    // with it, if anywhere, and that is the failure to tell.
    if (index >= 0)
        proveFolderStands(index);
    if (removed) {
        if (index >= 0)
            m_finished.insert(index);
        return;
    }
    LOG_WARN(QStringLiteral("The copy of a failed replace couldn't be removed whole: ")
             + NativePath::displayText(PathText::child(m_folder->pathNow(), name)));
    m_staysForNextStart = true;
}

void Command::end()
{
    if (m_notes >= 0)
        ::close(m_notes);
    m_notes = -1;
    if (!m_owner)
        return;
    // A folder deleted under the command holds proof of nothing: what an
    // unfinished item wrote there may be wherever the folder went.
    if (m_folder && !m_folder->stands() && m_finished.size() < m_record.items.size())
        m_staysForNextStart = true;
    if (!m_staysForNextStart)
        ReplaceJournal::release(m_owner, {LocalReplaceRecord::recordFile(m_record.id), LocalReplaceRecord::notesFile(m_record.id)});
    m_owner.reset();
}

QString stagedPath(const QString &destination)
{
    return PathText::child(PathText::parent(PathText::withoutTrailingSlashes(destination)),
                           QLatin1String(PasteEngine::temporaryPrefix)
                               + QUuid::createUuid().toString(QUuid::WithoutBraces).toUpper());
}

Outcome replace(const QString &destination, const QString &replacement, const Answered &answered)
{
    const std::shared_ptr<Command> command = Command::begin({{destination, replacement, answered}});
    const Outcome outcome = command->replace(destination, replacement, answered);
    command->end();
    return outcome;
}

}
