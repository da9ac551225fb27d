#pragma once

#include <functional>
#include <utility>

// Runs one of a table's handlers from a copy. A handler can replace the
// table's parameters, and so itself, before it returns (a refresh whose folder
// lists at once pushes a new value into the table); the copy keeps what the
// handler captured alive until it is done. Nothing happens for an empty one.
template <typename Signature, typename... Args>
void callHandler(const std::function<Signature> &handler, Args &&...args)
{
    if (!handler)
        return;
    const std::function<Signature> running = handler;
    running(std::forward<Args>(args)...);
}
