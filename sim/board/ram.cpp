#include "sim/board/ram.h"

#include <sys/mman.h>
#include <unistd.h>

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

bool mapInStaticStorage() {
    return mapInAhead(&__bss_start, static_cast<std::size_t>(&_end - &__bss_start));
}

}  // namespace sim
