// Accounting and failure injection for the firmware's heap.
#include "sim/board/heap.h"

#include <cstdlib>
#include <cstring>

namespace sim {

HeapControl::~HeapControl() {
    for (const auto& [p, size] : live_) std::free(p);
}

bool HeapControl::fails(std::size_t size) {
    const std::uint64_t i = index_++;
    if (failWhen && failWhen(i, size)) {
        ++failures_;
        return true;
    }
    return false;
}

void* HeapControl::allocate(std::size_t size, bool zeroed) {
    if (fails(size)) return nullptr;
    void* p = zeroed ? std::calloc(1, size ? size : 1) : std::malloc(size ? size : 1);
    if (p) live_[p] = size;
    return p;
}

void* HeapControl::reallocate(void* p, std::size_t size) {
    if (!p) return allocate(size, false);
    if (fails(size)) return nullptr;
    void* q = std::realloc(p, size ? size : 1);
    if (q) {
        live_.erase(p);
        live_[q] = size;
    }
    return q;
}

void HeapControl::release(void* p) {
    // Only what this heap handed out and has not taken back: the firmware's statics outlive a
    // board (a later flight in the same process frees what an earlier board's heap gave it and
    // already took back at its end), and freeing that again would free another's memory.
    if (!p || live_.erase(p) == 0) return;
    std::free(p);
}

std::size_t HeapControl::liveBytes() const {
    std::size_t n = 0;
    for (const auto& [p, size] : live_) n += size;
    return n;
}

}  // namespace sim
