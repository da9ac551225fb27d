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

enum class Result {
    moved,
    // Nothing was at the path when its turn came (lstat said so of that very
    // path): another program removed it, which is no failure of the move.
    alreadyGone,
    failed,
};

// Moves the item (a link itself, not its target) to the Trash: the path as
// the file system's bytes. On failure the reason is in errorString.
// Blocking: call it off the GUI thread.
Result moveItemToTrash(const QByteArray &nativePath, QString *errorString = nullptr);
// Whether the item was moved: false too when it was already gone.
bool moveToTrash(const QByteArray &nativePath, QString *errorString = nullptr);
// The same for a path in NativePath's text form.
bool moveToTrash(const QString &path, QString *errorString = nullptr);

}
