#pragma once

#include <QMultiHash>
#include <QString>

#include <functional>
#include <mutex>

#include <fcntl.h>
#include <sys/stat.h>

// The file-system calls of searches and Recents that can wait forever on a
// dead network mount, gathered so that tests can put a call in their place
// that blocks until they release it. Callable from any thread.
namespace FileProbe {

using OpenFunction = std::function<int(const char *path, int flags)>;
using StatxFunction = std::function<int(int dirfd, const char *path, int flags, unsigned mask, struct statx *buffer)>;

int open(const char *path, int flags);
int statx(int dirfd, const char *path, int flags, unsigned mask, struct statx *buffer);

// Tests only: the replacement stays until it is set back to an empty function.
void setOpen(OpenFunction replacement);
void setStatx(StatxFunction replacement);

// Work still running per path, each with the time by which it should have
// ended. Work past that time is stuck in a call that does not return (a dead
// mount): new work on the path skips it rather than getting stuck beside it.
class PendingWork
{
public:
    // False, and nothing recorded, when earlier work on the key is overdue.
    bool begin(const QString &key, qint64 dueMsecsSinceEpoch);
    void end(const QString &key, qint64 dueMsecsSinceEpoch);

private:
    std::mutex m_mutex;
    QMultiHash<QString, qint64> m_due;
};

}
