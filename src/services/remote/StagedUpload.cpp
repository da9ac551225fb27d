#include "services/remote/StagedUpload.h"

#include "services/remote/LocalUploadTree.h"

#include <QFuture>
#include <QtConcurrent/QtConcurrentRun>

#include <qcoro/qcorofuture.h>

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
    Sent sent;
    if (!isDirectory) {
        sent.files.append(staged);
        co_return sent;
    }
    QFuture<LocalUploadTree> walking = QtConcurrent::run(&LocalUploadTree::below, localPath);
    const LocalUploadTree tree = co_await walking;
    sent.folders.append(staged);
    for (const QString &folder : tree.folders)
        sent.folders.append(ReplaceSteps::within(staged, remoteRelative(*backend, folder)));
    for (const QString &file : tree.files)
        sent.files.append(ReplaceSteps::within(staged, remoteRelative(*backend, file)));
    co_return sent;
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
