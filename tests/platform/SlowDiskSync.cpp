/*
 * Puts wrappers for fdatasync and fsync in front of the C library's, which pass through a gate
 * before they sync. One mutex guards the hold flag, the bound flag and the count of waiting
 * callers, and one condition variable wakes whoever waits for a change.
 */
#include "SlowDiskSync.h"

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>

#include <dlfcn.h>

namespace {

// Only a test that waits for its read forever meets it.
constexpr std::chrono::seconds bound{120};

std::mutex gate;
std::condition_variable changed;
bool holding = false;
bool reachedBound = false;
int inside = 0;

void waitWhileHeld()
{
    std::unique_lock lock(gate);
    if (!holding)
        return;
    ++inside;
    changed.notify_all();
    changed.wait(lock, [] { return !holding; });
    --inside;
    changed.notify_all();
}

template <typename Function>
Function next(const char *name)
{
    // RTLD_NEXT searches past the object that asks, so the wrapper gets the C library's function;
    // finding itself, it would call itself without end.
    return reinterpret_cast<Function>(::dlsym(RTLD_NEXT, name));
}

}

namespace SlowDiskSync {

void hold()
{
    std::lock_guard lock(gate);
    holding = true;
    reachedBound = false;
    std::thread([] {
        std::unique_lock watch(gate);
        // wait_for returns the predicate's last value, so false means the bound passed with
        // holding still set.
        if (!changed.wait_for(watch, bound, [] { return !holding; })) {
            reachedBound = true;
            holding = false;
            changed.notify_all();
        }
    }).detach();
}

void release()
{
    std::lock_guard lock(gate);
    holding = false;
    changed.notify_all();
}

int callsInside()
{
    std::lock_guard lock(gate);
    return inside;
}

bool boundReached()
{
    std::lock_guard lock(gate);
    return reachedBound;
}

}

extern "C" int fdatasync(int fd)
{
    static const auto real = next<int (*)(int)>("fdatasync");
    waitWhileHeld();
    return real(fd);
}

extern "C" int fsync(int fd)
{
    static const auto real = next<int (*)(int)>("fsync");
    waitWhileHeld();
    return real(fd);
}
