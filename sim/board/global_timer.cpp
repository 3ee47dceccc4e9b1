// Global timer model (placeholder until the full model lands).
#include "sim/board/global_timer.h"

namespace sim {
GlobalTimer::GlobalTimer(Clock& clock, std::uint64_t hz) : clock_(clock), hz_(hz) {}
std::uint64_t GlobalTimer::count() const {
    return static_cast<std::uint64_t>(clock_.now()) * hz_ / 1000000000ull;
}
std::uint32_t GlobalTimer::read(std::uint32_t offset) {
    if (offset == 0) return static_cast<std::uint32_t>(count());
    if (offset == 4) return static_cast<std::uint32_t>(count() >> 32);
    return 0;
}
void GlobalTimer::write(std::uint32_t, std::uint32_t) {}
Nanos GlobalTimer::stableUntil(std::uint32_t, Nanos now) { return now; }
}  // namespace sim
