#pragma once

#include <QString>

// The local side of a download: the hidden name it writes to while it runs
// and how much of it has arrived. Putting the finished item in place is
// FileCopier::replaceItem's job.
namespace LocalDownloadTarget {

// "." + name + ".download", the hidden name a download writes to beside the
// item it will replace. A name too long to take the additions is shortened
// and told apart by a digest, so the temporary name is always a valid one.
QString temporaryName(const QString &name);
// The temporary item beside path.
QString temporaryPath(const QString &path);

// Bytes that have arrived: a file's size, the sum of the files below a
// folder (links and unreadable entries count 0), 0 for anything else.
// Touches the disk: call it off the GUI thread.
qint64 itemSize(const QString &path);

}
