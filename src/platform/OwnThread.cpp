/*
 * Starts a detached thread and reports a failure to start as false.
 */
#include "platform/OwnThread.h"

#include <system_error>
#include <thread>

bool runOnOwnThread(std::function<void()> job)
{
    try {
        std::thread(std::move(job)).detach();
        return true;
    } catch (const std::system_error &) {
        return false;
    }
}
