#pragma once

#include "services/remote/RemoteBackend.h"
#include "services/remote/ReplaceJournal.h"
#include "services/remote/ReplaceSteps.h"
#include "services/remote/StagedReplace.h"

#include <QCoroTask>
#include <QHash>
#include <QList>
#include <QSet>
#include <QString>
#include <QStringList>

#include <memory>
#include <optional>
#include <utility>

class RemoteCancellation;

// How a replace removes what is left of an old item, whichever way it
// replaced it: the old item's tree as it was read when the replace began is
// what is "old", and of the tree there now only what still reads as that
// goes, entry by entry. A file rewritten or added meanwhile (by another
// window, connection or program) stays, and so does every folder that still
// holds something. A removal cut part-way is finished by running it again.
// A replace's own staged copy goes by the same rule, with the tree it wrote
// as "old".
namespace OldTreeRemoval {

// What a removal left where it was, by paths relative to its root ("" is the root).
struct Kept
{
    // Files of the old version that read otherwise now.
    QStringList changed;
    // Files there now that the old version did not have.
    QStringList added;
    // Folders of the old version that held something once their old files
    // were gone (written into after the tree was read, or holding the above).
    QStringList folders;
    // Files of the old version the server still holds after their delete
    // (a name it trims, a character its answers can't carry): no retry
    // would remove them.
    QStringList left;
    // Files of the old version that list as they did, where that proves
    // nothing (StagedReplace::compare): kept, each with why.
    QStringList unproven;
    QHash<QString, StagedReplace::Doubt> doubts;
    // How many files of the old version this removal deleted.
    qsizetype removed = 0;

    bool isEmpty() const
    {
        return changed.isEmpty() && added.isEmpty() && folders.isEmpty() && left.isEmpty() && unproven.isEmpty();
    }
    // Whether all it kept is what can't be told from a change: it saw none.
    bool sawNoChange() const { return changed.isEmpty() && added.isEmpty() && folders.isEmpty() && left.isEmpty(); }
};

// "“a.txt” and “b.txt” can’t be told from a changed version: the server
// lists times only to the second, …." for each cause of the removal's
// unproven files, below root.
QString unprovenText(const Kept &kept, const QString &root);

// Deletes, of the tree at root as now holds it, every file whose version
// proves it is as oldFiles notes it (StagedReplace::compare), then each of oldFolders that nothing kept is left
// in, deepest first, and only while it is empty. Absent entries are fine.
QCoro::Task<Kept> removeUnchanged(std::shared_ptr<RemoteBackend> backend, QString root, ReplaceSteps::ItemShape now,
                                  QHash<QString, QString> oldFiles, QSet<QString> oldFolders,
                                  std::shared_ptr<RemoteCancellation> stop);

// A tree as a record notes it, by paths relative to its item: each file
// with its version, and each folder ("" is the item itself).
struct Tree
{
    QHash<QString, QString> files;
    QSet<QString> folders;
};

// The version a noted tree gives each of its folders.
inline const QString folderVersion = QStringLiteral("folder");

// A tree a record notes (the old item's, or what a replace staged) from its
// entries below root; nullopt where the record notes none (one of an earlier
// version, or one written before the upload was read).
std::optional<Tree> notedTree(const QList<std::pair<QString, QString>> &entries, const QString &root);

// The record's old tree; nullopt for a record of an earlier version, which notes none.
std::optional<Tree> oldTreeOf(const ReplaceJournal::Record &record);

// The tree of an item as a record notes it, by full paths below target.
QList<std::pair<QString, QString>> oldTreeEntries(const QString &target, const ReplaceSteps::ItemShape &shape);

}
