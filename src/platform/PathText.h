#pragma once

#include <QString>

// Texts of "/"-separated paths, local or remote, worked out without touching
// any file system.
namespace PathText {

// "/a/b/" → "/a/b"; the root "/" stays as it is.
QString withoutTrailingSlashes(const QString &path);
// Whether a name can only ever mean one entry inside a folder: not empty,
// not "." or "..", without "/" or NUL. Names from outside (a remote listing,
// the clipboard) must pass before a local path is built from them.
bool isPlainName(const QString &name);
// Why a name cannot name a new folder inside the one it is written into, as
// the user reads it, or an empty text when it can.
QString folderNameProblem(const QString &name);
// "/a/b" + "c" → "/a/b/c"; "/" + "c" → "/c".
QString child(const QString &folder, const QString &name);
// The folder holding a path, ignoring trailing slashes: "/a/b" → "/a", "/a" → "/", "/" → "/".
QString parent(const QString &path);
// The last component, ignoring trailing slashes: "/a/b/" → "b", "/" → "/", "" → "".
QString lastComponent(const QString &path);

}
