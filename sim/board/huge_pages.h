// Storage for big tables that a run fills as it goes (the world's truth rows): a request of at
// least kHugePageMinBytes is mapped on its own, aligned to 2 MiB, and the kernel is asked to back
// it with transparent huge pages. The flight then takes one page fault for each 2 MiB it writes
// instead of one for each 4 KiB: on this project's hosts a small fault costs a few microseconds,
// and the truth rows alone took about 290 of them in the default flight. Where the kernel offers
// no huge pages (switched off, or none free), the same mapping is backed by small pages on first
// touch as before; nothing but the cost differs. Smaller requests come from the ordinary heap.
#pragma once

#include <sys/mman.h>

#include <cstddef>
#include <cstdint>
#include <new>

namespace sim {

inline constexpr std::size_t kHugePageBytes = std::size_t{2} << 20;
inline constexpr std::size_t kHugePageMinBytes = std::size_t{1} << 20;

// The whole huge pages a request of `bytes` takes.
constexpr std::size_t hugePageSpan(std::size_t bytes) {
    return (bytes + kHugePageBytes - 1) / kHugePageBytes * kHugePageBytes;
}

// Maps `bytes` (a multiple of kHugePageBytes) at a 2 MiB boundary and advises huge pages for it.
inline void* mapHugePages(std::size_t bytes) {
    // One huge page more than asked, then the ends trimmed: mmap alone aligns to 4 KiB.
    const std::size_t over = bytes + kHugePageBytes;
    void* raw = mmap(nullptr, over, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (raw == MAP_FAILED) throw std::bad_alloc();
    const auto start = reinterpret_cast<std::uintptr_t>(raw);
    const std::uintptr_t aligned = (start + kHugePageBytes - 1) & ~(std::uintptr_t{kHugePageBytes} - 1);
    if (aligned > start) munmap(raw, aligned - start);
    const std::uintptr_t end = start + over;
    if (end > aligned + bytes) munmap(reinterpret_cast<void*>(aligned + bytes), end - (aligned + bytes));
    void* p = reinterpret_cast<void*>(aligned);
    // Advice only: refused (a kernel without huge pages), the mapping works with small pages.
    madvise(p, bytes, MADV_HUGEPAGE);
    return p;
}

template <class T>
struct HugePageAllocator {
    using value_type = T;

    HugePageAllocator() = default;
    template <class U>
    HugePageAllocator(const HugePageAllocator<U>&) noexcept {}

    T* allocate(std::size_t n) {
        if (n > static_cast<std::size_t>(PTRDIFF_MAX) / sizeof(T)) throw std::bad_array_new_length();
        const std::size_t bytes = n * sizeof(T);
        if (bytes < kHugePageMinBytes) return static_cast<T*>(::operator new(bytes, std::align_val_t{alignof(T)}));
        return static_cast<T*>(mapHugePages(hugePageSpan(bytes)));
    }
    void deallocate(T* p, std::size_t n) noexcept {
        const std::size_t bytes = n * sizeof(T);
        if (bytes < kHugePageMinBytes) {
            ::operator delete(p, std::align_val_t{alignof(T)});
            return;
        }
        munmap(p, hugePageSpan(bytes));
    }

    template <class U>
    bool operator==(const HugePageAllocator<U>&) const noexcept {
        return true;
    }
};

}  // namespace sim
