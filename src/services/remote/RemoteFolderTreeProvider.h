#pragma once

#include "models/FolderTreeProvider.h"

#include <memory>

class RemoteBackend;

// The folder tree of a remote pane: the connection's root, then the folders
// its backend lists, whatever the kind of connection. Holds no state of its
// own, so one provider serves every load of its tree.
class RemoteFolderTreeProvider : public FolderTreeProvider
{
public:
    RemoteFolderTreeProvider(std::shared_ptr<RemoteBackend> backend, bool showHiddenFiles);

    bool showHiddenFiles() const { return m_showHiddenFiles; }

    // Always the one root "/", without asking the backend.
    QCoro::Task<QList<FolderInfo>> roots() override;
    // The folders of path as the backend lists them (without changing its
    // current folder), sorted by name without regard to case; equal names keep
    // the backend's order. A failed listing is thrown as it is.
    QCoro::Task<QList<FolderInfo>> children(QString path) override;

private:
    std::shared_ptr<RemoteBackend> m_backend;
    bool m_showHiddenFiles;
};
