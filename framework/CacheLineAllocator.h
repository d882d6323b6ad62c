#pragma once
// An allocator that gives every block cache lines of its own: aligned to 64 bytes and rounded up
// to whole lines. Small per-thread work arrays made one after the other by one thread would
// otherwise share lines with the next thread's arrays, and every write of one thread would take
// the line from the other.

#include <cstddef>
#include <new>

template <class T>
struct CacheLineAllocator {
    using value_type = T;
    static constexpr std::size_t kLine = 64;

    CacheLineAllocator() noexcept = default;
    template <class U>
    CacheLineAllocator(const CacheLineAllocator<U>&) noexcept {}

    T* allocate(std::size_t n) {
        if (n > (static_cast<std::size_t>(-1) - kLine) / sizeof(T)) throw std::bad_array_new_length();
        const std::size_t bytes = (n * sizeof(T) + kLine - 1) / kLine * kLine;
        return static_cast<T*>(::operator new(bytes, std::align_val_t{kLine}));
    }
    void deallocate(T* p, std::size_t) noexcept { ::operator delete(p, std::align_val_t{kLine}); }

    template <class U>
    bool operator==(const CacheLineAllocator<U>&) const noexcept {
        return true;
    }
};
