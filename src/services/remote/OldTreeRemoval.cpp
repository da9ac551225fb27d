/*
 * Compares the tree a server holds now with the one noted when a replace began, deletes the files
 * that still match and then the folders left empty, and words what stayed for the user.
 * removeUnchanged drives this: judge sorts the files, the backend deletes the unchanged ones,
 * OldFolders hands out folders in waves, and finish completes the result. One Kept gathers what
 * stayed on the way and feeds the text functions. Paths are relative to the root here and joined
 * to it just before they go to the backend. The noting functions at the end turn a tree into a
 * record's flat list and back.
 */
#include "services/remote/OldTreeRemoval.h"

#include "platform/AppError.h"
#include "platform/NativePath.h"
#include "platform/PathText.h"
#include "platform/ReleaseOnWorker.h"
#include "services/remote/FilesLeftOnServer.h"
#include "services/remote/RemoteCancellation.h"

#include <qcoro/qcorofuture.h>
#include <QMap>

#include <algorithm>
#include <utility>

namespace OldTreeRemoval {

namespace {

// The added slash keeps "a/bc" from counting as below "a/b". A folder is not below itself, and
// every path but "" is below the root "".
bool isBelow(const QString &relative, const QString &folder)
{
    return folder.isEmpty() ? !relative.isEmpty() : relative.startsWith(folder + QLatin1Char('/'));
}

}

// Walks only the files there now, so an old file that is already gone lands in no list. That is
// what lets a removal that was cut run again.
Judged judge(const ReplaceSteps::ItemShape &now, const QHash<QString, QString> &oldFiles)
{
    Judged judged;
    Kept &kept = judged.kept;
    QStringList &unchanged = judged.unchanged;
    for (auto it = now.versions.cbegin(); it != now.versions.cend(); ++it) {
        const auto old = oldFiles.constFind(it.key());
        if (old == oldFiles.cend()) {
            kept.added.append(it.key());
            continue;
        }
        const StagedReplace::Reading reading = StagedReplace::compare(*old, it.value());
        if (reading.proof == StagedReplace::Proof::same) {
            unchanged.append(it.key());
        } else if (reading.proof == StagedReplace::Proof::changed) {
            kept.changed.append(it.key());
        } else {
            // Both are filled together: unprovenText looks up the doubt of each unproven path.
            kept.unproven.append(it.key());
            kept.doubts.insert(it.key(), reading.doubt);
        }
    }
    // A hash has no fixed order. The lists in kept stay unsorted until finish.
    std::sort(unchanged.begin(), unchanged.end());
    return judged;
}

// Copies what the files' removal kept, so later additions to kept go unseen here; folders that
// stay are reported through keep instead.
OldFolders::OldFolders(const ReplaceSteps::ItemShape &now, const QSet<QString> &oldFolders, const Kept &kept)
    : m_now(now.folders)
    , m_order(oldFolders.cbegin(), oldFolders.cend())
    , m_left(kept.changed + kept.added + kept.left + kept.unread + kept.unproven)
{
    // Deepest first, so that folders of one depth, none of which holds
    // another, come together; the item's own ("") last of all.
    const auto depth = [](const QString &folder) { return folder.isEmpty() ? -1 : folder.count(u'/'); };
    // "a/b/c" has depth 2, "a/b" 1, "a" 0 and "" -1. Counting slashes alone would give "" 0 as
    // well, and it would sort before "a", the root ahead of its own subfolders.
    std::sort(m_order.begin(), m_order.end(), [&](const QString &a, const QString &b) {
        const qsizetype depthA = depth(a);
        const qsizetype depthB = depth(b);
        return depthA != depthB ? depthA > depthB : a < b;
    });
}

// With nothing offered beside it no folder has to wait. A caller that could not remove a folder
// must call keep before asking again, or its parent is offered while still holding it.
std::optional<QString> OldFolders::next()
{
    return nextBeside({});
}

std::optional<QString> OldFolders::nextBeside(const QStringList &offered)
{
    while (m_at < m_order.size()) {
        const QString &folder = m_order.at(m_at);
        const auto holds = [&](const QString &relative) { return isBelow(relative, folder); };
        // Whether it goes or stays turns on what becomes of those: it waits for them.
        if (std::any_of(offered.cbegin(), offered.cend(), holds))
            return std::nullopt;
        // Moved on only past the wait above: a folder that has to wait is looked at again in the
        // next wave.
        ++m_at;
        if (!m_now.contains(folder) || std::any_of(m_left.cbegin(), m_left.cend(), holds)
            || std::any_of(m_held.cbegin(), m_held.cend(), holds)) {
            // A folder that stays holds its parents in turn. One that is already gone is skipped
            // without being held, so it does not keep its parent.
            if (m_now.contains(folder))
                m_held.insert(folder);
            continue;
        }
        return folder;
    }
    return std::nullopt;
}

// With "", "a", "a/b" and "c" all empty, the first wave is "a/b" alone, since "a" comes next and
// must wait for it; the second is "a" and "c", the third "". The wave ends at the first folder
// that waits, even if a later one could go.
QStringList OldFolders::nextAtOnce()
{
    QStringList wave;
    while (const std::optional<QString> folder = nextBeside(wave))
        wave.append(*folder);
    return wave;
}

void OldFolders::keep(const QString &folder, QStringList &keptAs)
{
    m_held.insert(folder);
    keptAs.append(folder);
}

// Runs after the last wave, since it sorts kept.folders too. The list of what is left is taken
// before the loop, so new folders "n" and "n/m" without files are both named, as "n/" and "n/m/";
// the slash tells them from files.
void finish(Kept &kept, const ReplaceSteps::ItemShape &now, const QSet<QString> &oldFolders)
{
    // Folders there now that the old version did not have hold what is kept, or are kept themselves.
    const QStringList left = kept.changed + kept.added + kept.left + kept.unread + kept.unproven;
    for (const QString &folder : std::as_const(now.folders)) {
        if (!oldFolders.contains(folder) && !std::any_of(left.cbegin(), left.cend(), [&](const QString &relative) {
                return isBelow(relative, folder);
            }))
            kept.added.append(folder + QLatin1Char('/'));
    }
    std::sort(kept.changed.begin(), kept.changed.end());
    std::sort(kept.added.begin(), kept.added.end());
    std::sort(kept.folders.begin(), kept.folders.end());
    std::sort(kept.left.begin(), kept.left.end());
    std::sort(kept.unread.begin(), kept.unread.end());
    std::sort(kept.unproven.begin(), kept.unproven.end());
}

// The stop is looked at before the files' delete and before each wave, not within a request.
// Failures other than FilesLeftOnServer end the removal and reach the caller; what was deleted by
// then stays deleted.
QCoro::Task<Kept> removeUnchanged(std::shared_ptr<RemoteBackend> backend, QString root, ReplaceSteps::ItemShape now,
                                  QHash<QString, QString> oldFiles, QSet<QString> oldFolders,
                                  std::shared_ptr<RemoteCancellation> stop)
{
    // Judged, and what goes named, on a worker: an old tree may hold a great
    // many files. Each by the version it was judged by: where that names the
    // entry (a Drive id), the entry judged goes, whatever its name reads as by now.
    struct Named
    {
        Judged judged;
        QList<RemoteBackend::JudgedFile> files;
        QHash<QString, QString> relativeOf;
    };
    QCoro::Task<Named> judging = resultFromWorker([&now, &oldFiles, &root] {
        Named named{judge(now, oldFiles), {}, {}};
        named.files.reserve(named.judged.unchanged.size());
        for (const QString &relative : std::as_const(named.judged.unchanged)) {
            named.files.append({ReplaceSteps::within(root, relative), now.versions.value(relative)});
            // The backend reports what it couldn't delete by full path, while kept holds relative
            // ones.
            named.relativeOf.insert(named.files.last().path, relative);
        }
        return named;
    });
    Named named = co_await std::move(judging);
    Kept kept = std::move(named.judged.kept);
    // Counted before the list is handed off to be released.
    const qsizetype unchanged = named.judged.unchanged.size();
    releaseOnWorker(std::move(named.judged.unchanged));
    releaseOnWorker(std::move(oldFiles));
    // Each file was judged on the read just made, so all go together: a
    // server that deletes many at once takes a few requests, not one each.
    if (unchanged > 0) {
        ReplaceSteps::refuseAfterStop(*backend, stop);
        // What the server won't remove is told by the caller and left: it
        // must never stop the rest of the removal, nor hold the item for good.
        try {
            co_await backend->deleteJudgedFilesOutright(std::move(named.files));
        } catch (const FilesLeftOnServer &unremoved) {
            for (const QString &path : unremoved.paths())
                kept.left.append(named.relativeOf.value(path, path));
        }
        // judge leaves kept.left empty, so it holds just this delete's leftovers: 10 unchanged
        // files with 2 left make 8 removed.
        kept.removed = unchanged - kept.left.size();
    }
    releaseOnWorker(std::move(named.relativeOf));
    // A folder goes only once nothing is in it: what is kept holds its folders,
    // and a file written after the read makes the removal leave it.
    // Folders side by side where none holds another: a server across a
    // network answers each a round trip later.
    OldFolders folders(now, oldFolders, kept);
    // The folders were set up after kept.left was filled, so a file the server would not delete
    // keeps every folder above it from being tried.
    for (QStringList wave = folders.nextAtOnce(); !wave.isEmpty(); wave = folders.nextAtOnce()) {
        ReplaceSteps::refuseAfterStop(*backend, stop);
        QStringList paths;
        for (const QString &folder : std::as_const(wave))
            paths.append(ReplaceSteps::within(root, folder));
        const QList<bool> gone = co_await backend->deleteEmptyFolders(std::move(paths));
        for (qsizetype index = 0; index < wave.size(); ++index) {
            // Noted before the next wave is asked for, so that the folders above it stay as well.
            if (!gone.at(index))
                folders.keep(wave.at(index), kept.folders);
        }
    }
    finish(kept, now, oldFolders);
    releaseOnWorker(std::move(now));
    co_return kept;
}

// "notes.txt" becomes "notes (before replace).txt", and if that is taken, "notes (before replace
// 2).txt". Just the last extension is split off: "a.tar.gz" gives "a.tar (before replace).gz".
QString keptName(const QString &name, bool isDirectory, const QSet<QString> &taken)
{
    // The most bytes a name has on the file systems items are kept on: a
    // longer one is refused there, and no retry would change that.
    constexpr qsizetype nameBytes = 255;
    const QByteArray bytes = NativePath::encode(name);
    const qsizetype dot = isDirectory ? -1 : bytes.lastIndexOf('.');
    // A leading dot (".profile") or a trailing one ("a.") starts no extension, so the mark goes at
    // the very end.
    const bool hasSuffix = dot > 0 && dot < bytes.size() - 1;
    for (int n = 1;; ++n) {
        const QByteArray mark = n == 1 ? QByteArray(" (before replace)")
                                       : QByteArray(" (before replace " + QByteArray::number(n) + ')');
        // An extension so long that nothing of the stem would fit is no extension.
        const bool keepsSuffix = hasSuffix && bytes.size() - dot + mark.size() < nameBytes;
        const QByteArray stem = keepsSuffix ? bytes.left(dot) : bytes;
        const QByteArray suffix = keepsSuffix ? bytes.mid(dot) : QByteArray();
        // The first mark is 17 bytes, so with ".txt" the stem may take 255 - 17 - 4 = 234. The
        // mark is never shortened, so each number gives another name and the loop ends.
        const QString kept = NativePath::decode(NativePath::fittedBytes(stem, nameBytes - mark.size() - suffix.size()) + mark + suffix);
        if (!taken.contains(kept))
            return kept;
    }
}

// Tells of changed, added and written-into entries only, and is empty where there are none;
// keptTreeText words the other lists.
QString keptChangesText(const Kept &kept, const QString &root)
{
    using ReplaceSteps::namesText;
    QStringList what;
    if (!kept.changed.isEmpty())
        what << namesText(kept.changed, root) + (kept.changed.size() == 1 ? QStringLiteral(" was changed") : QStringLiteral(" were changed"));
    if (!kept.added.isEmpty())
        what << namesText(kept.added, root) + (kept.added.size() == 1 ? QStringLiteral(" was added") : QStringLiteral(" were added"));
    if (!kept.folders.isEmpty())
        what << QStringLiteral("something was written into ") + namesText(kept.folders, root);
    return what.join(QStringLiteral("; "));
}

QString keptTreeText(const QString &target, const Kept &kept, const QString &keptPath)
{
    using ReplaceSteps::quotedName;
    const QString item = quotedName(target);
    // Cleared of what is no known change, so that isEmpty asks only whether there is a change to
    // tell of.
    Kept seen = kept;
    seen.unproven.clear();
    seen.left.clear();
    seen.unread.clear();
    QStringList said;
    if (!seen.isEmpty())
        said << QStringLiteral("Of the old ") + item + QStringLiteral(", ") + keptChangesText(seen, target)
                + QStringLiteral(" since the replace began.");
    if (!kept.unproven.isEmpty())
        said << QStringLiteral("Of the old ") + item + QStringLiteral(", ") + unprovenText(kept, target);
    // Neither is a change: nobody is said to have made one.
    QStringList stayed;
    if (!kept.left.isEmpty())
        stayed << ReplaceSteps::namesText(kept.left, target) + QStringLiteral(" couldn’t be deleted");
    if (!kept.unread.isEmpty())
        stayed << ReplaceSteps::namesText(kept.unread, target)
                + QStringLiteral(" couldn’t be read, so nothing in ")
                + (kept.unread.size() == 1 ? QStringLiteral("it") : QStringLiteral("them")) + QStringLiteral(" was deleted");
    if (!stayed.isEmpty())
        said << QStringLiteral("Of the old ") + item + QStringLiteral(", ") + stayed.join(QStringLiteral("; ")) + u'.';
    // "That" points back at the sentences before, so kept must not be empty. The rest is said to
    // be deleted only where files were in fact removed.
    return said.join(u' ') + QStringLiteral(" That is kept as ") + quotedName(keptPath) + QStringLiteral(" in “")
        + NativePath::displayText(PathText::parent(target))
        + (kept.removed > 0 ? QStringLiteral("”, and only that: the rest of the old version, unchanged, was deleted.")
                            : QStringLiteral("”."));
}

// elsewhere continues the words "had been changed" and gets its full stop here; where follows as a
// paragraph of its own.
AlertRequest changedBeforeReplaceAlert(const QString &target, const QString &elsewhere, const QString &where)
{
    const QString item = NativePath::displayText(PathText::lastComponent(target));
    return {AlertRequest::Style::warning,
            QStringLiteral("“") + item + QStringLiteral("” Had Changed Before It Was Replaced"),
            QStringLiteral("“") + item + QStringLiteral("” in “") + NativePath::displayText(PathText::parent(target))
                + QStringLiteral("” was replaced, but the old “") + item + QStringLiteral("” had been changed ") + elsewhere
                + QStringLiteral(". So that nothing of that change is lost, it was kept.\n\n") + where,
            {QStringLiteral("OK")},
            -1};
}

QString unprovenText(const Kept &kept, const QString &root)
{
    // A sorted map, so the causes come in the same order each time, with one sentence for all
    // files of a cause.
    QMap<StagedReplace::Doubt, QStringList> byDoubt;
    for (const QString &relative : kept.unproven)
        byDoubt[kept.doubts.value(relative)].append(relative);
    QStringList said;
    for (auto it = byDoubt.cbegin(); it != byDoubt.cend(); ++it)
        said << ReplaceSteps::namesText(it.value(), root) + QStringLiteral(" can’t be told from a changed version: ")
                + StagedReplace::doubtText(it.key(), it.value().size()) + u'.';
    return said.join(u' ');
}

// Below root "/srv/proj", "/srv/proj/a.txt" is noted as "a.txt" and "/srv/proj" itself as "",
// while "/srv/project/b" is skipped. No entries at all give nullopt; entries that are all skipped
// give an empty tree, which is not the same.
std::optional<Tree> notedTree(const QList<std::pair<QString, QString>> &entries, const QString &root)
{
    if (entries.isEmpty())
        return std::nullopt;
    Tree tree;
    for (const auto &[path, version] : entries) {
        QString relative;
        if (path != root) {
            if (!path.startsWith(root + QLatin1Char('/')))
                continue;
            relative = path.mid(root.size() + 1);
        }
        // The version alone tells a folder from a file, so whatever writes entries must give
        // folders exactly this one.
        if (version == folderVersion)
            tree.folders.insert(relative);
        else
            tree.files.insert(relative, version);
    }
    return tree;
}

std::optional<Tree> oldTreeOf(const ReplaceJournal::Record &record)
{
    return notedTree(record.oldTree, record.target);
}

// Sorted, folders first, so that the same tree is noted as the same list each time.
QList<std::pair<QString, QString>> oldTreeEntries(const QString &target, const ReplaceSteps::ItemShape &shape)
{
    QList<std::pair<QString, QString>> entries;
    for (const QString &folder : ReplaceSteps::sorted(shape.folders))
        entries.append({ReplaceSteps::within(target, folder), folderVersion});
    for (const QString &file : ReplaceSteps::sorted(QSet<QString>(shape.versions.keyBegin(), shape.versions.keyEnd())))
        entries.append({ReplaceSteps::within(target, file), shape.versions.value(file)});
    return entries;
}

QCoro::Task<QList<std::pair<QString, QString>>> oldTreeEntriesOnWorker(QString target, ReplaceSteps::ItemShape shape)
{
    // The lambda owns both values, so the worker reads nothing from this coroutine's frame.
    QCoro::Task<QList<std::pair<QString, QString>>> noting = resultFromWorker(
        [target = std::move(target), shape = std::move(shape)] { return oldTreeEntries(target, shape); });
    co_return co_await std::move(noting);
}

QCoro::Task<std::optional<Tree>> notedTreeOnWorker(QList<std::pair<QString, QString>> entries, QString root)
{
    QCoro::Task<std::optional<Tree>> reading = resultFromWorker(
        [entries = std::move(entries), root = std::move(root)] { return notedTree(entries, root); });
    co_return co_await std::move(reading);
}

}
