#pragma once

#include "services/remote/RemoteBackend.h"
#include "services/remote/ReplaceJournal.h"
#include "services/remote/ReplaceSteps.h"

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
    // How many files of the old version this removal deleted.
    qsizetype removed = 0;

    bool isEmpty() const { return changed.isEmpty() && added.isEmpty() && folders.isEmpty() && left.isEmpty(); }
};

// Deletes, of the tree at root as now holds it, every file whose version is
// its version in oldFiles, then each of oldFolders that nothing kept is left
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

// The same two on a worker: a large item's tree takes a while to note or read back.
QCoro::Task<QList<std::pair<QString, QString>>> oldTreeEntriesOnWorker(QString target, ReplaceSteps::ItemShape shape);
QCoro::Task<std::optional<Tree>> notedTreeOnWorker(QList<std::pair<QString, QString>> entries, QString root);

}
