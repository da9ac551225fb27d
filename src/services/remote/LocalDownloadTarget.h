#pragma once

#include <QString>

#include <optional>

// The local side of a download: the hidden name it writes to while it runs,
// the folders it makes and how much of it has arrived. Putting the finished
// item in place is FileCopier's job. Paths keep their bytes
// (platform/NativePath): a download into a folder whose name is not UTF-8
// lands in that folder, never in its look-alike.
namespace LocalDownloadTarget {

// "." + name + ".download", the hidden name a download writes to beside the
// item it becomes. A name too long to take the additions is shortened and
// told apart by a digest, so the temporary name is always a valid one.
QString temporaryName(const QString &name);
// The temporary item beside path.
QString temporaryPath(const QString &path);

// Bytes that have arrived: a file's size, the sum of the files below a
// folder (links and unreadable entries count 0), 0 for anything else.
// Touches the disk: call it off the GUI thread.
qint64 itemSize(const QString &path);

// Makes the folder and any missing folder above it; whether it is a folder
// now. Touches the disk.
bool makeFolders(const QString &path);
// makeFolders for a folder that must lie inside root, also when a link on
// the way existed before; the failure's text, or nothing. Touches the disk.
std::optional<QString> makeContainedFolders(const QString &root, const QString &path);

}
