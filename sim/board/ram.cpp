#include "sim/board/ram.h"

#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>

#ifndef MADV_POPULATE_WRITE
#define MADV_POPULATE_WRITE 23
#endif

// The linker's marks around the zero-initialised data of the executable.
extern "C" char __bss_start, _end;

namespace sim {

bool mapInAhead(void* begin, std::size_t bytes) {
    const auto page = static_cast<std::uintptr_t>(sysconf(_SC_PAGESIZE));
    const auto from = (reinterpret_cast<std::uintptr_t>(begin) + page - 1) & ~(page - 1);
    const auto to = (reinterpret_cast<std::uintptr_t>(begin) + bytes) & ~(page - 1);
    if (to <= from) return true;  // no whole page inside
    return madvise(reinterpret_cast<void*>(from), to - from, MADV_POPULATE_WRITE) == 0;
}

void MapAhead::reach(const void* data, std::size_t used, std::size_t capacity) {
    const auto page = static_cast<std::uintptr_t>(sysconf(_SC_PAGESIZE));
    const auto base = reinterpret_cast<std::uintptr_t>(data);
    if (data != data_) {
        data_ = data;
        ahead_ = refill_ = 0;
    }
    // From the page being written (or where the last stretch ended) to a page boundary a stretch
    // on, inside the reservation.
    const std::uintptr_t from = std::max(base + ahead_, (base + used) & ~(page - 1));
    const std::uintptr_t to = std::min((base + used + stretch_ + page - 1) & ~(page - 1), base + capacity);
    if (to > from) mapInAhead(reinterpret_cast<void*>(from), to - from);
    // A kernel that cannot map ahead is not asked again for this stretch: the pages fault in.
    ahead_ = std::max<std::size_t>(ahead_, to - base);
    // The next stretch is mapped while half of this one is still ahead of the writer, so that
    // rows never run into unmapped pages; at the reservation's end nothing is left to map.
    refill_ = ahead_ >= capacity ? capacity : ahead_ - std::min(ahead_, stretch_ / 2);
}

bool mapInStaticStorage() {
    return mapInAhead(&__bss_start, static_cast<std::size_t>(&_end - &__bss_start));
}

}  // namespace sim
