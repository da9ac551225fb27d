#pragma once

#include <QByteArray>
#include <QString>

// The user's freedesktop Trash, written here for every item: the item is
// renamed into "files/" of the Trash on its own volume (the home Trash, or
// the volume's ".Trash/<uid>" or ".Trash-<uid>"), after a record in
// "info/" made exclusively under a name that fits the file system's limit,
// holding the percent-encoded path it came from. A bounded number of names
// is tried; then the move fails. Nothing here ever falls back to a
// permanent delete, and the item is left where it was on every failure.
namespace Trash {

// Moves the item (a link itself, not its target) to the Trash: the path as
// the file system's bytes. Returns false with the reason in errorString when
// it cannot. Blocking: call it off the GUI thread.
bool moveToTrash(const QByteArray &nativePath, QString *errorString = nullptr);
// The same for a path in NativePath's text form.
bool moveToTrash(const QString &path, QString *errorString = nullptr);

}
