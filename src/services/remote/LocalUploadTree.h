#pragma once

#include <QString>
#include <QStringList>

#include <optional>

// What an upload of a local folder sends: the regular files and the folders
// below it, by paths relative to it, links not followed. A subfolder that
// cannot be read ends the walk with its error: an upload that silently left
// part of the folder behind would look complete. Touches the disk: call it
// off the GUI thread.
struct LocalUploadTree
{
    QStringList files;
    QStringList folders;
    std::optional<QString> error;

    static LocalUploadTree below(const QString &folder);
};
