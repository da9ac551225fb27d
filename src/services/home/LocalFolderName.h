#pragma once

#include <QObject>
#include <QString>

#include <functional>

// The display name of a local folder (a volume's label for a mount point),
// read on a thread of its own: the folder may lie on a mount that does not
// answer, and the GUI thread never waits for one.
namespace LocalFolderName {

// Calls `apply` on the GUI thread with the name once it is known, unless
// `receiver` is gone by then.
void request(const QString &path, QObject *receiver, std::function<void(const QString &)> apply);

} // namespace LocalFolderName
