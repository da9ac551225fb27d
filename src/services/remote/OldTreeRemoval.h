#pragma once

#include "services/remote/RemoteBackend.h"
#include "services/remote/ReplaceSteps.h"

#include <QCoroTask>
#include <QHash>
#include <QSet>
#include <QString>
#include <QStringList>

#include <memory>

class RemoteCancellation;

// How a replace removes what is left of an old item, whichever way it
// replaced it: the old item's tree as it was read when the replace began is
// what is "old", and of the tree there now only what still reads as that
// goes, entry by entry. A file rewritten or added meanwhile (by another
// window, connection or program) stays, and so does every folder that still
// holds something. A removal cut part-way is finished by running it again.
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
    // How many files of the old version this removal deleted.
    qsizetype removed = 0;

    bool isEmpty() const { return changed.isEmpty() && added.isEmpty() && folders.isEmpty(); }
};

// Deletes, of the tree at root as now holds it, every file whose version is
// its version in oldFiles, then each of oldFolders that nothing kept is left
// in, deepest first, and only while it is empty. Absent entries are fine.
QCoro::Task<Kept> removeUnchanged(std::shared_ptr<RemoteBackend> backend, QString root, ReplaceSteps::ItemShape now,
                                  QHash<QString, QString> oldFiles, QSet<QString> oldFolders,
                                  std::shared_ptr<RemoteCancellation> stop);

}
