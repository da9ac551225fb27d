#pragma once

#include <sys/inotify.h>
#include <unistd.h>

namespace InotifyEvents {

// Calls each(const inotify_event &) for every event waiting on a
// non-blocking inotify descriptor, until none is left.
template <typename Each>
void drain(int fd, Each &&each)
{
    alignas(inotify_event) char buffer[64 * 1024];
    for (;;) {
        const ssize_t length = ::read(fd, buffer, sizeof buffer);
        if (length <= 0)
            return;
        for (ssize_t offset = 0; offset < length;) {
            const auto *event = reinterpret_cast<const inotify_event *>(buffer + offset);
            offset += ssize_t(sizeof(inotify_event) + event->len);
            each(*event);
        }
    }
}

}
