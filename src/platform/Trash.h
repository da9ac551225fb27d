#pragma once

#include <QByteArray>
#include <QString>

// The user's freedesktop Trash.
namespace Trash {

// Moves the item (a link itself, not its target) to the Trash. Returns false
// with the reason in errorString when it cannot; the item is then left where
// it was. Nothing here ever falls back to a permanent delete. Blocking: a
// move across devices copies, so call it off the GUI thread.
bool moveToTrash(const QByteArray &nativePath, QString *errorString = nullptr);
// The same for a path in NativePath's text form.
bool moveToTrash(const QString &path, QString *errorString = nullptr);

}
