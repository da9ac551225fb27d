#pragma once

#include <memory>
#include <new>
#include <type_traits>
#include <utility>
#include <vector>

// An allocator whose resize() leaves new elements default-initialised, so
// numbers stay unwritten instead of being zeroed. For arrays as large as a
// folder's listing that are filled completely right after they are sized
// (often by several threads): clearing them first costs a pass over memory
// that is also its first touch, on the thread that sizes them.
template<typename T>
class ForOverwriteAllocator : public std::allocator<T>
{
public:
    template<typename U>
    struct rebind
    {
        using other = ForOverwriteAllocator<U>;
    };

    ForOverwriteAllocator() noexcept = default;
    template<typename U>
    ForOverwriteAllocator(const ForOverwriteAllocator<U> &) noexcept
    {
    }

    template<typename U>
    void construct(U *at) noexcept(std::is_nothrow_default_constructible_v<U>)
    {
        ::new (static_cast<void *>(at)) U;
    }
    template<typename U, typename... Args>
    void construct(U *at, Args &&...args)
    {
        ::new (static_cast<void *>(at)) U(std::forward<Args>(args)...);
    }
};

template<typename T>
using OverwriteVector = std::vector<T, ForOverwriteAllocator<T>>;
