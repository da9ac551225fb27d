#include "services/remote/OldTreeRemoval.h"

#include "platform/AppError.h"
#include "services/remote/FilesLeftOnServer.h"
#include "services/remote/RemoteCancellation.h"

#include <QMap>

#include <algorithm>

namespace OldTreeRemoval {

namespace {

bool isBelow(const QString &relative, const QString &folder)
{
    return folder.isEmpty() ? !relative.isEmpty() : relative.startsWith(folder + QLatin1Char('/'));
}

}

QCoro::Task<Kept> removeUnchanged(std::shared_ptr<RemoteBackend> backend, QString root, ReplaceSteps::ItemShape now,
                                  QHash<QString, QString> oldFiles, QSet<QString> oldFolders,
                                  std::shared_ptr<RemoteCancellation> stop)
{
    Kept kept;
    QStringList unchanged;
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
            kept.unproven.append(it.key());
            kept.doubts.insert(it.key(), reading.doubt);
        }
    }
    std::sort(unchanged.begin(), unchanged.end());
    // Each file was judged on the read just made, so all go together: a
    // server that deletes many at once takes a few requests, not one each.
    if (!unchanged.isEmpty()) {
        QStringList paths;
        QHash<QString, QString> relativeOf;
        paths.reserve(unchanged.size());
        for (const QString &relative : std::as_const(unchanged)) {
            paths.append(ReplaceSteps::within(root, relative));
            relativeOf.insert(paths.last(), relative);
        }
        ReplaceSteps::refuseAfterStop(*backend, stop);
        // What the server won't remove is told by the caller and left: it
        // must never stop the rest of the removal, nor hold the item for good.
        try {
            co_await backend->deleteFilesOutright(std::move(paths));
        } catch (const FilesLeftOnServer &unremoved) {
            for (const QString &path : unremoved.paths())
                kept.left.append(relativeOf.value(path, path));
        }
        kept.removed = unchanged.size() - kept.left.size();
    }
    // A folder goes only once nothing is in it: what is kept holds its folders,
    // and a file written after the read makes the removal leave it.
    const QStringList left = kept.changed + kept.added + kept.left + kept.unproven;
    QStringList folders(oldFolders.cbegin(), oldFolders.cend());
    std::sort(folders.begin(), folders.end(),
              [](const QString &a, const QString &b) { return a.size() != b.size() ? a.size() > b.size() : a < b; });
    QSet<QString> heldFolders;
    for (const QString &folder : std::as_const(folders)) {
        const auto holds = [&](const QString &relative) { return isBelow(relative, folder); };
        if (!now.folders.contains(folder) || std::any_of(left.cbegin(), left.cend(), holds)
            || std::any_of(heldFolders.cbegin(), heldFolders.cend(), holds)) {
            if (now.folders.contains(folder))
                heldFolders.insert(folder);
            continue;
        }
        ReplaceSteps::refuseAfterStop(*backend, stop);
        bool removed = true;
        try {
            removed = co_await backend->deleteEmptyFolder(ReplaceSteps::within(root, folder));
        } catch (const AppError &error) {
            if (error.kind() != ErrorKind::notFound)
                throw;
        }
        if (!removed) {
            heldFolders.insert(folder);
            kept.folders.append(folder);
        }
    }
    // Folders there now that the old version did not have hold what is kept, or are kept themselves.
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
    std::sort(kept.unproven.begin(), kept.unproven.end());
    co_return kept;
}

QString unprovenText(const Kept &kept, const QString &root)
{
    QMap<StagedReplace::Doubt, QStringList> byDoubt;
    for (const QString &relative : kept.unproven)
        byDoubt[kept.doubts.value(relative)].append(relative);
    QStringList said;
    for (auto it = byDoubt.cbegin(); it != byDoubt.cend(); ++it)
        said << ReplaceSteps::namesText(it.value(), root) + QStringLiteral(" can’t be told from a changed version: ")
                + StagedReplace::doubtText(it.key(), it.value().size()) + u'.';
    return said.join(u' ');
}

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

QList<std::pair<QString, QString>> oldTreeEntries(const QString &target, const ReplaceSteps::ItemShape &shape)
{
    QList<std::pair<QString, QString>> entries;
    for (const QString &folder : ReplaceSteps::sorted(shape.folders))
        entries.append({ReplaceSteps::within(target, folder), folderVersion});
    for (const QString &file : ReplaceSteps::sorted(QSet<QString>(shape.versions.keyBegin(), shape.versions.keyEnd())))
        entries.append({ReplaceSteps::within(target, file), shape.versions.value(file)});
    return entries;
}

}
