#pragma once

#include <QThreadPool>

#include <type_traits>
#include <utility>

// Lets go of a value on a worker thread: freeing the last reference to a
// large tree (a hundred thousand names and versions) takes a while, which
// the GUI thread should spend on its events. A value others still share is
// only let go of; whoever holds it last frees it.
template <typename T>
void releaseOnWorker(T &&value)
{
    static_assert(!std::is_lvalue_reference_v<T>, "hand the value over: releaseOnWorker(std::move(value))");
    QThreadPool::globalInstance()->start([held = std::move(value)]() mutable { const T gone = std::move(held); });
}
