#pragma once

#include <QString>

// Texts of "/"-separated paths, local or remote, worked out without touching
// any file system.
namespace PathText {

// "/a/b/" → "/a/b"; the root "/" stays as it is.
QString withoutTrailingSlashes(const QString &path);
// The last component, ignoring trailing slashes: "/a/b/" → "b", "/" → "/", "" → "".
QString lastComponent(const QString &path);

}
