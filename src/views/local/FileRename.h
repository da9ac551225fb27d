#pragma once

#include <QString>

#include <optional>

// Renaming a local item in its own folder. The move never replaces an
// existing item, and a name can never lead outside the folder.
namespace FileRename {

inline const QString temporaryPrefix = QStringLiteral(".corvanthel-rename-");

// The text shown when a typed name cannot be used, or nothing when it can.
// Blank and unchanged names are not errors: callers ignore them silently.
std::optional<QString> nameProblem(const QString &trimmedName);

// The message for a destination that exists already.
QString nameTakenMessage(const QString &name);

struct Outcome
{
    bool ok = false;
    QString message; // user-facing, when !ok
    QString errorDescription; // the system's text, for the log
};

// Moves from to to, both in one folder, refusing to replace anything. A
// change of letter case on a file system that ignores case goes through a
// temporary name; when the second step fails the item is moved back.
Outcome moveItemHandlingCaseChange(const QString &from, const QString &to);

}
