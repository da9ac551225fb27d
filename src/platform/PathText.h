#pragma once

#include <QSet>
#include <QString>

#include <optional>

// Texts of "/"-separated paths, local or remote, worked out without touching
// any file system.
namespace PathText {

// "/a/b/" → "/a/b"; the root "/" stays as it is.
QString withoutTrailingSlashes(const QString &path);
// Whether a name can only ever mean one entry inside a folder: not empty,
// not "." or "..", without "/" or NUL. Names from outside (a remote listing,
// the clipboard) must pass before a local path is built from them.
bool isPlainName(const QString &name);
// Why a name cannot name a new folder, or an item renamed in place, inside
// the folder it is written into, as the user reads it; an empty text when it can.
QString folderNameProblem(const QString &name);
// "/a/b" + "c" → "/a/b/c"; "/" + "c" → "/c".
QString child(const QString &folder, const QString &name);
// The folder holding a path, ignoring trailing slashes: "/a/b" → "/a", "/a" → "/", "/" → "/".
QString parent(const QString &path);
// The last component, ignoring trailing slashes: "/a/b/" → "b", "/" → "/", "" → "".
QString lastComponent(const QString &path);
// Where path is after the item at from moved to to: to itself for from, the
// same place under to for anything below from, nothing otherwise
// ("/a/bc" is not below "/a/b"). The one rule every cache keyed by path
// follows when an item is renamed or moved.
std::optional<QString> movedPath(const QString &path, const QString &from, const QString &to);
// Whether path is folder itself or lies below it.
bool isAtOrBelow(const QString &path, const QString &folder);
// Whether path is one of the folders or lies below one of them, given
// without trailing slashes (the root as "/"): a look-up per level of path,
// however many folders there are.
bool isAtOrBelowAny(const QString &path, const QSet<QString> &folders);

}
