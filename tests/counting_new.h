#pragma once
// Replaces the global operator new and delete of the binary that includes this header (in one
// source file only) with ones that count what they hand out while `counting` is set. Aligned
// forms keep the block's start in front of it, so nothing relies on a platform's aligned malloc.

// The replaced delete frees what the replaced new took from malloc; GCC, seeing both inlined into
// a caller, takes the pair for a mismatch.
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"
#endif

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <new>

namespace CountingNew {

// Per thread: only the thread that sets it is counted, so that a worker thread's own allocations
// (the codec preview's) do not count against the audio thread.
inline thread_local bool counting = false;
inline std::atomic<long> allocations{0};
inline std::atomic<size_t> bytes{0};

inline void* allocate(std::size_t size) {
    if (counting) {
        allocations.fetch_add(1, std::memory_order_relaxed);
        bytes.fetch_add(size, std::memory_order_relaxed);
    }
    return std::malloc(size ? size : 1);
}

inline void* allocateAligned(std::size_t size, std::align_val_t alignment) {
    const auto a = static_cast<std::size_t>(alignment);
    void* raw = allocate(size + a + sizeof(void*));
    if (!raw) return nullptr;
    const auto start = (reinterpret_cast<std::uintptr_t>(raw) + sizeof(void*) + a - 1) & ~(std::uintptr_t(a) - 1);
    *reinterpret_cast<void**>(start - sizeof(void*)) = raw;
    return reinterpret_cast<void*>(start);
}

inline void freeAligned(void* p) {
    if (p) std::free(*reinterpret_cast<void**>(reinterpret_cast<std::uintptr_t>(p) - sizeof(void*)));
}

}  // namespace CountingNew

void* operator new(std::size_t size) {
    if (void* p = CountingNew::allocate(size)) return p;
    throw std::bad_alloc();
}
void* operator new[](std::size_t size) { return operator new(size); }
void* operator new(std::size_t size, const std::nothrow_t&) noexcept { return CountingNew::allocate(size); }
void* operator new[](std::size_t size, const std::nothrow_t&) noexcept { return CountingNew::allocate(size); }
void* operator new(std::size_t size, std::align_val_t a) {
    if (void* p = CountingNew::allocateAligned(size, a)) return p;
    throw std::bad_alloc();
}
void* operator new[](std::size_t size, std::align_val_t a) { return operator new(size, a); }
void* operator new(std::size_t size, std::align_val_t a, const std::nothrow_t&) noexcept {
    return CountingNew::allocateAligned(size, a);
}
void* operator new[](std::size_t size, std::align_val_t a, const std::nothrow_t&) noexcept {
    return CountingNew::allocateAligned(size, a);
}
void operator delete(void* p) noexcept { std::free(p); }
void operator delete[](void* p) noexcept { std::free(p); }
void operator delete(void* p, std::size_t) noexcept { std::free(p); }
void operator delete[](void* p, std::size_t) noexcept { std::free(p); }
void operator delete(void* p, const std::nothrow_t&) noexcept { std::free(p); }
void operator delete[](void* p, const std::nothrow_t&) noexcept { std::free(p); }
void operator delete(void* p, std::align_val_t) noexcept { CountingNew::freeAligned(p); }
void operator delete[](void* p, std::align_val_t) noexcept { CountingNew::freeAligned(p); }
void operator delete(void* p, std::size_t, std::align_val_t) noexcept { CountingNew::freeAligned(p); }
void operator delete[](void* p, std::size_t, std::align_val_t) noexcept { CountingNew::freeAligned(p); }
void operator delete(void* p, std::align_val_t, const std::nothrow_t&) noexcept { CountingNew::freeAligned(p); }
void operator delete[](void* p, std::align_val_t, const std::nothrow_t&) noexcept { CountingNew::freeAligned(p); }
