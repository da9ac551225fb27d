#pragma once

#include "services/remote/RemoteError.h"

#include <QStringList>

#include <utility>

// Thrown by RemoteBackend::deleteFilesOutright where files still read as
// there after their delete was answered and then tried once more alone: a
// server that trims a trailing blank from a name, or whose answers can't
// carry a character, never removes them, so no retry would. The rest of the
// request went as asked. Callers tell what was left where and go on: such a
// leftover must never lock the item it lies in. Also thrown where such a
// server deleted, for a name it was asked to delete, another it takes it
// for ("x" for "x "): taken names those, and paths may then be empty.
class FilesLeftOnServer : public RemoteError
{
public:
    FilesLeftOnServer(QString userMessage, QStringList paths, QStringList taken = {})
        : RemoteError(std::move(userMessage), ErrorKind::other)
        , m_paths(std::move(paths))
        , m_taken(std::move(taken))
    {
    }

    // The paths as given to the delete.
    const QStringList &paths() const { return m_paths; }
    // Paths not given to the delete that the server deleted with it.
    const QStringList &taken() const { return m_taken; }

private:
    QStringList m_paths;
    QStringList m_taken;
};
