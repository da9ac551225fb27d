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

// The hidden name a download into a local folder writes its item under:
// "." + name + "~" + a new upper-case uuid + ".download", the name
// shortened where the whole would not fit. The uuid makes it the
// download's own, so a settle after a kill may remove it; ".download"
// tells the user what it is.
QString scratchName(const QString &name);
// Whether name is one scratchName makes.
bool isScratchName(const QString &name);
// A path that leads through descriptor, a folder this process holds open,
// to name in it, whatever the folder's path is now: the kernel resolves
// /proc/PID/fd/N to what N holds, not by its name. A program this process
// starts (scp) can take it too, while the descriptor stays open. Code of
// this process uses it with the *At functions below.
QString heldPath(int descriptor, const QString &name);
// A path as the user knows it: one through a held descriptor (heldPath)
// with the folder's path now; any other as it is.
QString displayText(const QString &path);

// Bytes that have arrived: a file's size, the sum of the files below a
// folder (links and unreadable entries count 0), 0 for anything else.
// Touches the disk: call it off the GUI thread.
qint64 itemSize(const QString &path);
// The files at or below path and their bytes, counted as itemSize counts
// them (links and unreadable entries not at all). Touches the disk.
struct Files
{
    qint64 files = 0;
    qint64 bytes = 0;
    bool operator==(const Files &) const = default;
};
Files filesIn(const QString &path);

// Makes root (where missing) and the folders from it down to path, each
// relative to the one above it (mkdirat, then openat without following a
// link), so that a folder renamed meanwhile is never made again by its old
// name and nothing lands through a link; root is opened as named (a
// heldPath leads through its descriptor). The failure's text, or nothing.
// Touches the disk.
std::optional<QString> makeContainedFolders(const QString &root, const QString &path);
// The folder path below root reached so (made where make says so), open
// (O_PATH) for the caller, who closes it; -1 with failure's text where it
// can't be. Touches the disk.
int openContainedFolder(const QString &root, const QString &path, bool make, QString *failure);

}
