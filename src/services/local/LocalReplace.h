#pragma once

#include "services/local/FileOperationError.h"
#include "services/local/LocalReplaceRecord.h"
#include "services/remote/OldTreeRemoval.h"
#include "services/remote/ReplaceJournal.h"
#include "services/remote/ReplaceSteps.h"

#include <QHash>
#include <QSet>
#include <QString>

#include <functional>
#include <memory>
#include <optional>
#include <utility>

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
    // Finished at a start of the program, or before a newer command, after
    // the replace was interrupted.
    bool interrupted = false;
    // Why an interrupted replace kept the old item whole: the new version
    // wasn't where it had put it (renamed, moved or deleted since), another
    // item had taken its name, or the item under its name can't be told
    // from another (its volume gave its items new numbers, as FAT and many
    // FUSE servers do at a mount).
    enum class Left { none, newGone, otherInPlace, unrecognised };
    Left left = Left::none;
    // Interrupted before its new copy took the name (while it was written,
    // or once whole, before the swap): what was written of it went, and
    // the item wasn't replaced, or, where isNew, wasn't pasted (downloaded).
    bool copyCut = false;
    bool isNew = false;
    bool download = false;
    // What the replace or its settle couldn't remove or rename of what it
    // left under its hidden names: its record waits for a start that can,
    // and keptPath, where set, is that hidden name. readOnly: because the
    // folder's volume took no writes.
    bool waits = false;
    bool readOnly = false;

    // Whether anything was kept because it changed since the answer, rather
    // than because it could not be removed.
    bool keptChanges() const;
};

// What a settle of a record did: the folder it found the items in, and
// what it did with each, by the item's path there.
struct Settled
{
    QString folder;
    QList<std::pair<QString, Outcome>> outcomes;
};

class FoundFolder;

// One command's writes of items into one folder (a paste, a download):
// the items it replaces and the new ones it places, under one record,
// written and synced once, before anything is copied or swapped; what the
// command learns on the way is noted in it as it goes, and it ends with the
// command. Every write goes through the folder it holds open (folder()):
// the copy under its hidden name, the swap or placing, the removal of a
// failed copy; a rename or move of the folder meanwhile changes nothing of
// what is done, and a folder deleted meanwhile (a move to another volume is
// a copy and a delete) is never told as done. Its methods block on the
// disk: run them on a worker, one at a time.
class Command
{
public:
    struct Planned
    {
        QString destination;
        // Where the new item is written, a hidden name of the local
        // replace's own (ReplaceJournal::isLocalHiddenName) beside destination.
        QString replacement;
        // What the user answered on, where a question was asked.
        std::optional<Answered> answered;
        // Nothing is at destination: the copy takes the free name (place),
        // replacing nothing.
        bool isNew = false;
    };
    // What the command is, for what the user is told of it after a cut.
    enum class Road { paste, download };

    // Settles first what records no live process holds say of these items
    // (settledBefore), then writes the record of all of them and opens the
    // folder they are in. Throws FileOperationError where an earlier replace
    // of one of them is still running, or where the record can't be written
    // or the folder opened: nothing is written then.
    static std::shared_ptr<Command> begin(const QList<Planned> &items, Road road = Road::paste);
    ~Command();
    Command(const Command &) = delete;
    Command &operator=(const Command &) = delete;

    const QList<std::pair<QString, Outcome>> &settledBefore() const { return m_settledBefore; }

    // The folder of the items, as opened when the command began: write
    // every item's copy below it, by its descriptor (mkdirat, openat at the
    // hidden name), never by the path, which may name another folder or
    // none by then. Valid from a begin of at least one item.
    const FoundFolder &folder() const { return *m_folder; }

    // Puts replacement in the place of destination, one of the items
    // begun, in one step, then removes what still reads as answered of the
    // old item. Throws FileOperationError where the swap fails (the old
    // item then stays as it was), and where the folder was deleted before
    // the replace could end (FolderDeleted).
    Outcome replace(const QString &destination, const QString &replacement, const Answered &answered);
    // Puts the copy under replacement's hidden name at destination, one of
    // the new items begun, by a rename that never replaces: something that
    // took the name meanwhile stays, and this throws FileOperationError
    // (EEXIST); so does a folder deleted meanwhile (FolderDeleted). On a
    // throw the copy is still under its hidden name: discard it.
    void place(const QString &destination, const QString &replacement);
    // Removes the copy under replacement's hidden name in the command's
    // folder, where it couldn't be put in place; the record then stays
    // for the next start where it can't be removed whole.
    void discard(const QString &replacement);
    // Ends the record; it stays for the next start where a failed swap
    // couldn't put the old item back, where a step left something of the
    // old item or the copy under a hidden name, or where the folder was
    // deleted while an item wasn't finished.
    void end();

private:
    Command() = default;
    void note(int index, const QJsonObject &fields, bool durably = false);
    int indexOf(const QString &destination, bool isNew) const;
    // Throws FolderDeleted, keeping the record, where the folder has no
    // name now while item index isn't finished.
    void proveFolderStands(int index);

    LocalReplaceRecord m_record;
    QHash<QString, int> m_indexes;
    std::unique_ptr<FoundFolder> m_folder;
    int m_notes = -1;
    ReplaceJournal::Owner m_owner;
    QList<std::pair<QString, Outcome>> m_settledBefore;
    // The hidden names a swap put an old item under.
    QSet<QString> m_swapped;
    // The items whose copy was put in place, or removed, whole.
    QSet<int> m_finished;
    bool m_staysForNextStart = false;
};

// The folder a command wrote into was deleted before the command could
// end: moved to another volume (a copy and a delete) or deleted. Its
// record stays; its text says which hidden names may hold what is left,
// wherever the folder went. A paste into that folder, or a start of the
// program that finds it, finishes the command.
class FolderDeleted : public FileOperationError
{
public:
    FolderDeleted(const QList<LocalReplaceRecord::Item> &unfinished, const QString &folderPath, bool download);
};

// A fresh hidden name beside destination for a command's copy of it
// (Planned::replacement): made for it alone and of the local replace's own
// form, so a settle may remove what it finds there unread.
QString stagedPath(const QString &destination);

// One replace as a command of its own. Blocks on the disk.
Outcome replace(const QString &destination, const QString &replacement, const Answered &answered);

// A record's folder isn't where it was, nor found anywhere else: not
// mounted now, moved farther, or deleted. Its text says what is hidden there.
class FolderNotFound : public FileOperationError
{
public:
    explicit FolderNotFound(const LocalReplaceRecord &record);
    static QString notFoundText(const LocalReplaceRecord &record);
};

// Finishes a local replace its record says was cut (its owner died), in its
// folder wherever that is found now, by the rule replace follows: cut before
// the swap, its copy goes and the old item stays; after it, of the old item
// what still reads as noted goes and the rest is kept visible beside the new
// one (a removal cut part-way too); where the new version isn't in place,
// the old item goes back only while the new one is still under its hidden
// name, and is otherwise kept whole, visible. A copy takes the item's place
// only where the record notes it whole; one cut while it was written goes.
// Acts on a hidden name only where the item there is the one the record
// names. Throws FolderNotFound, touching nothing, where the folder can't be
// found, and FolderNotWritable where what is hidden there can't be removed
// or renamed: the record then waits. The caller ends the record. provenAt:
// where the caller proved its folder is now, which is then not looked for.
// Blocks on the disk.
Settled settle(const LocalReplaceRecord &record, const QString &provenAt = {});
// The same of a record an earlier version wrote, one per item.
Settled settle(const ReplaceJournal::Record &record);

// What the settle at a start of the program did with the local records
// nobody runs, those on a network or FUSE mount left apart: what each
// settled, the texts of those whose folder wasn't found or can't be written
// now, and of records that don't prove themselves (each told once, ever:
// the record's notes say it was). Blocks on the disk.
struct Pending
{
    QList<Settled> settled;
    QStringList notFound;
    QStringList notWritable;
    QStringList unreadable;
    // The records whose folder is on a network or FUSE mount, left
    // untouched for settleServed: by id, with the folder's path.
    QList<std::pair<QString, QString>> served;
};
Pending settlePending();
// Settles the one record of id as settlePending does the others, its
// folder on a mount whose server may not answer: answered is called (on
// this thread) once its folder has been looked for. May block for as long
// as that server is silent, for ever where its mount is hard: run it on a
// thread nothing waits for or joins.
Pending settleServed(const QString &id, const std::function<void()> &answered);

// Tells the user what a replace of destination kept, and where, if
// anything: what changed since the answer, what the versions can't prove
// unchanged, what couldn't be deleted or read; of a replace finished after
// an interruption, that it was; of one cut while its copy was written,
// that the item wasn't replaced.
QCoro::Task<> tell(QString destination, Outcome outcome);

}
