#pragma once

#include "services/remote/RemoteError.h"

#include <QString>
#include <QStringList>

#include <functional>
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

    // Two local names (or relative paths) that one remote name would stand
    // for, as a server whose names must be UTF-8 sees a name that is not and
    // its look-alike: the second upload would overwrite the first.
    struct Clash
    {
        QString first;
        QString second;
        QString remote;
    };
    static std::optional<Clash> firstClash(const QStringList &names,
                                           const std::function<QString(const QString &)> &remoteName);
    // The error that refuses such an upload before anything is sent.
    static RemoteError clashError(const Clash &clash);

    // The names (or relative paths) of what an upload never sent, in the
    // order given (the selected items from the one that failed on, as the
    // user selected them), in a sentence that says so.
    static QString unsentText(const QStringList &unsent);
    // What ended an upload early, as a sentence, then unsentText: the
    // failure, of its kind, the user is told.
    static RemoteError unsentError(const AppError &cause, const QStringList &unsent);
};
