#pragma once

#include <QString>

class UserDefaults;

// A path kept in the settings with its exact bytes. The settings file holds
// text as UTF-8, which has no form for a byte that is not part of it, so a
// path with such bytes is stored as its bytes; any other path is stored as
// text, as every path was stored before, so values of earlier runs read as
// they always did.
namespace StoredPath {

void write(UserDefaults &defaults, const QString &key, const QString &path);
// Either form; empty when nothing is stored.
QString read(const UserDefaults &defaults, const QString &key);

}
