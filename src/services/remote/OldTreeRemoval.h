#pragma once

#include "platform/AlertPresenter.h"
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
    // would remove them. On a local disk, the files and folders of the old
    // version a delete was refused (a mount, a folder another user owns).
    QStringList left;
    // Folders of the old version that hold something this process may not
    // read: what they hold is nobody's known change, and isn't known old.
    QStringList unread;
    // Files of the old version that list as they did, where that proves
    // nothing (StagedReplace::compare): kept, each with why.
    QStringList unproven;
    QHash<QString, StagedReplace::Doubt> doubts;
    // How many files of the old version this removal deleted.
    qsizetype removed = 0;

    bool isEmpty() const
    {
        return changed.isEmpty() && added.isEmpty() && folders.isEmpty() && left.isEmpty() && unread.isEmpty()
            && unproven.isEmpty();
    }
    // Whether all it kept is what can't be told from a change: it saw none.
    bool sawNoChange() const
    {
        return changed.isEmpty() && added.isEmpty() && folders.isEmpty() && left.isEmpty() && unread.isEmpty();
    }
};

// How one read of a tree compares with the old version's files: the files
// that still read as old (sorted), which are all a removal may delete, and
// in kept those it keeps, changed or added.
struct Judged
{
    QStringList unchanged;
    Kept kept;
};
Judged judge(const ReplaceSteps::ItemShape &now, const QHash<QString, QString> &oldFiles);

// The old version's folders a removal tries to remove once its files are
// dealt with, deepest first, each only while nothing kept is in it: a
// folder holding a kept file or a kept folder is never offered.
class OldFolders
{
public:
    // kept: what the removal keeps of the files.
    OldFolders(const ReplaceSteps::ItemShape &now, const QSet<QString> &oldFolders, const Kept &kept);
    // The next folder to remove, while it is empty; nothing once all were offered.
    std::optional<QString> next();
    // The next folders to remove that may go side by side: none holds another
    // still to be dealt with, so each is offered only once those below it
    // went or were kept. Empty once all were offered.
    QStringList nextAtOnce();
    // The folder next offered could not be removed: it stays, noted in keptAs
    // (Kept::folders where it was written into since the read).
    void keep(const QString &folder, QStringList &keptAs);

private:
    // The next folder to remove that holds none of those offered; nothing
    // where the next one does (or none is left).
    std::optional<QString> nextBeside(const QStringList &offered);

    QSet<QString> m_now;
    QStringList m_order;
    QStringList m_left;
    QSet<QString> m_held;
    qsizetype m_at = 0;
};

// Completes what a removal kept: the folders there now that the old version
// did not have and that hold nothing kept count as added, and every list is sorted.
void finish(Kept &kept, const ReplaceSteps::ItemShape &now, const QSet<QString> &oldFolders);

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

// The visible name an old item is kept under where a replace keeps it:
// "proj (before replace)", "notes (before replace).txt", numbered where the
// folder already has the name (taken). Names are bytes, and it fits their
// limit: the stem is shortened, the mark and the extension kept.
QString keptName(const QString &name, bool isDirectory, const QSet<QString> &taken);

// What a removal kept, as the user hears it, by paths below root: "“a.txt”
// was changed; “b.txt” was added".
QString keptChangesText(const Kept &kept, const QString &root);

// What a removal kept of the old folder at target, and under which name
// (keptPath), as the user hears it: what changed since the replace began,
// and apart from it what the versions can't tell from a change, what
// couldn't be deleted and what couldn't be read.
QString keptTreeText(const QString &target, const Kept &kept, const QString &keptPath);

// The alert telling that the old item at target had been changed before
// its replace (where: what is kept, and under which name); elsewhere: how
// the change came, "on the server since it was listed here, from another
// window, connection or program".
AlertRequest changedBeforeReplaceAlert(const QString &target, const QString &elsewhere, const QString &where);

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
