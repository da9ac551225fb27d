#include "services/remote/StagedUpload.h"

#include "platform/ReleaseOnWorker.h"
#include "services/remote/LocalUploadTree.h"

namespace StagedUpload {

namespace {

// A relative local path as the server names it.
QString remoteRelative(const RemoteBackend &backend, const QString &relative)
{
    QStringList names = relative.split(QLatin1Char('/'));
    for (QString &name : names)
        name = backend.uploadName(name);
    return names.join(QLatin1Char('/'));
}

}

QCoro::Task<Sent> sentBy(std::shared_ptr<RemoteBackend> backend, QString localPath, bool isDirectory, QString staged)
{
    if (!isDirectory)
        co_return Sent{{staged}, {}};
    // A folder of a hundred thousand files: its walk, and the paths named
    // after it, are made (and the walk let go of) on a worker, never by the
    // window. Naming a file for its server reads nothing that changes. The
    // server is lent, not shared: this frame holds it past the worker's
    // end, so its last reference never goes on the worker.
    const RemoteBackend *server = backend.get();
    QCoro::Task<Sent> naming = resultFromWorker([server, localPath, staged] {
        const LocalUploadTree tree = LocalUploadTree::below(localPath);
        Sent sent;
        sent.folders.reserve(tree.folders.size() + 1);
        sent.files.reserve(tree.files.size());
        sent.folders.append(staged);
        for (const QString &folder : tree.folders)
            sent.folders.append(ReplaceSteps::within(staged, remoteRelative(*server, folder)));
        for (const QString &file : tree.files)
            sent.files.append(ReplaceSteps::within(staged, remoteRelative(*server, file)));
        return sent;
    });
    co_return co_await std::move(naming);
}

std::optional<OldTreeRemoval::Tree> sentTree(const ReplaceJournal::Record &record, const ReplaceSteps::ItemShape &now)
{
    if (record.sentFiles.isEmpty() && record.sentFolders.isEmpty())
        return std::nullopt;
    const auto relativeOf = [&record](const QString &path) -> std::optional<QString> {
        if (path == record.staged)
            return QString();
        if (path.startsWith(record.staged + QLatin1Char('/')))
            return path.mid(record.staged.size() + 1);
        return std::nullopt;
    };
    OldTreeRemoval::Tree tree;
    for (const QString &path : record.sentFiles) {
        const std::optional<QString> relative = relativeOf(path);
        if (relative && now.versions.contains(*relative))
            tree.files.insert(*relative, now.versions.value(*relative));
    }
    for (const QString &path : record.sentFolders) {
        if (const std::optional<QString> relative = relativeOf(path))
            tree.folders.insert(*relative);
    }
    return tree;
}

}
