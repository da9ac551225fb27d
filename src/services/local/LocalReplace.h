#pragma once

#include "services/remote/OldTreeRemoval.h"
#include "services/remote/ReplaceJournal.h"
#include "services/remote/ReplaceSteps.h"

#include <QHash>
#include <QString>

#include <optional>

#include <qcoro/qcorotask.h>

struct stat;

// How a local item is replaced: the new one is swapped in, and of the old
// one only what still reads as the user answered on it goes, entry by
// entry, as on a server (OldTreeRemoval). Whatever another window or
// program changed or added since is kept beside the new item as
// "NAME (before replace)", and the user is told. Everything here but tell
// blocks on the disk: it runs on a worker.
namespace LocalReplace {

// What a local item is, from its status: its kind, identity, size,
// modification time and change time, which a writer can't set back.
QString versionOf(const struct stat &info);
// The same of the item at path, without following a link, marked where its
// volume can't tell a rewrite by its change time (StagedReplace's volume
// marks); empty once it is gone. The versions in a tree are read so too.
QString version(const QString &path);
// The tree of a local folder, by paths relative to it ("" left out), never
// through a link and not into another volume; nothing for any other item.
std::optional<ReplaceSteps::ItemShape> tree(const QString &path);

// The moment a reading of versions begins, in whole seconds by the clock
// file times are stamped by; taken before its first status is read.
qint64 readingStart();

// The old item as the user answered on it (or, with no question before,
// as the replace began): its version, for a folder its tree, and when the
// reading of them began (readingStart), where it is known.
struct Answered
{
    QString version;
    std::optional<ReplaceSteps::ItemShape> tree;
    std::optional<qint64> readAt;

    bool operator==(const Answered &other) const;
};
// Read so, readAt taken first.
Answered read(const QString &path);
// The answer with each version of a volume whose change times can't tell
// every rewrite as the reading that began at readAt proves it: one last
// changed before the second readAt is in (FAT: two seconds before) is moved
// by any later write, and is marked so
// (StagedReplace::changedBeforeReadingMark); one of that second or later
// still can't be told from a rewrite in it. Any other version, and every
// version where readAt isn't known, as it is. A replace judges its answer so.
Answered judged(Answered answered);
// What the user answered on, by the names of the items in their folder.
using AnsweredItems = QHash<QString, Answered>;

// What a replace did with the old item.
struct Outcome
{
    // Where what is kept of it is, empty where nothing is.
    QString keptPath;
    bool isDirectory = false;
    // What of its tree was kept; for an item other than a folder, kept
    // whole, only changed says so (with its own name, "").
    OldTreeRemoval::Kept kept;

    // Whether anything was kept because it changed since the answer, rather
    // than because it could not be removed.
    bool keptChanges() const;
};

// Puts replacement in the place of destination in one step, then removes
// what still reads as answered of the old item (judged). The swap and what may go
// of the old item are first noted in the ReplaceJournal (synced), and the
// record ends with the removal, so a kill between them leaves nothing
// hidden that settle can't finish. Throws FileOperationError where the
// record can't be written or the swap fails: the old item then stays as it was.
Outcome replace(const QString &destination, const QString &replacement, const Answered &answered);

// Finishes a local replace its record says was cut (its owner died), by the
// rule replace follows: cut before the swap, its copy goes and the old item
// stays; after it, of the old item what still reads as noted goes and the
// rest is kept visible beside the new one, as replace keeps it (a removal
// cut part-way too). Acts on a hidden name only where the item there is the
// one the record names. Throws FileOperationError, touching nothing, where
// the item's folder isn't on the volume it was (not mounted now): the
// record then waits. The caller ends the record. Blocks on the disk.
Outcome settle(const ReplaceJournal::Record &record);

// Tells the user what a replace of destination kept, and where, if
// anything: what changed since the answer, what the versions can't prove
// unchanged, what couldn't be deleted or read.
QCoro::Task<> tell(QString destination, Outcome outcome);

}
