/*
 * Feeds a folder tree from a remote backend, one level per call: roots gives the starting entry,
 * and children lists a path and keeps just its folders. Nothing is cached, so each call to
 * children asks the backend again.
 */
#include "services/remote/RemoteFolderTreeProvider.h"

#include "platform/Collation.h"
#include "services/remote/RemoteBackend.h"

#include <algorithm>

RemoteFolderTreeProvider::RemoteFolderTreeProvider(std::shared_ptr<RemoteBackend> backend, bool showHiddenFiles)
    : m_backend(std::move(backend))
    , m_showHiddenFiles(showHiddenFiles)
{
}

QCoro::Task<QList<FolderInfo>> RemoteFolderTreeProvider::roots()
{
    const QString root = QStringLiteral("/");
    // The root has no name of its own, so "/" serves as its name too.
    co_return QList<FolderInfo>{FolderInfo{root, root, root, std::nullopt, false}};
}

QCoro::Task<QList<FolderInfo>> RemoteFolderTreeProvider::children(QString path)
{
    // The backend is held for the listing: the pane may let go of it meanwhile.
    const std::shared_ptr<RemoteBackend> backend = m_backend;
    const QList<RemoteFileItem> items = co_await backend->listDirectory(path, m_showHiddenFiles);
    QList<FolderInfo> folders;
    for (const RemoteFileItem &item : items) {
        if (item.isDirectory)
            folders.append(FolderInfo{item.path, item.name, item.path, std::nullopt, false});
    }
    // For example, "b", "A", "a" becomes "A", "a", "b": "A" and "a" compare equal, so the stable
    // sort leaves them in listing order.
    std::stable_sort(folders.begin(), folders.end(), [](const FolderInfo &a, const FolderInfo &b) {
        return Collation::localizedCaseInsensitiveCompare(a.name, b.name) < 0;
    });
    co_return folders;
}
