#pragma once

#include <sys/file.h>
#include <unistd.h>

// Lets go of a flock() taken on fd, then closes fd. A lock belongs to the
// open file, and every child forked meanwhile shares that file until it
// starts its program (close-on-exec ends it only then): on a busy machine
// that can take long after the close, and until then anyone asking for the
// lock would find it held by nobody alive. Unlocked first, it is free at once.
inline void releaseHeldLock(int fd)
{
    if (fd < 0)
        return;
    ::flock(fd, LOCK_UN);
    ::close(fd);
}
