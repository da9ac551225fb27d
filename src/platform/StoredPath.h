#pragma once

#include <QString>
#include <QVariant>

class UserDefaults;

// A path kept with its exact bytes where values are stored typed: the
// settings file and the model store. Both hold text as UTF-8 (or UTF-16),
// which has no form for a byte that is not part of it, so a path with such
// bytes is stored as its bytes; any other path is stored as text, as every
// path was stored before, so values of earlier runs read as they always did.
namespace StoredPath {

// The value a path is stored as: its text, or its bytes when it holds bytes that are not UTF-8.
QVariant value(const QString &path);
// The path of a stored value of either form; a value of another type reads as its text.
QString path(const QVariant &value);

void write(UserDefaults &defaults, const QString &key, const QString &path);
// Either form; empty when nothing is stored.
QString read(const UserDefaults &defaults, const QString &key);

}
