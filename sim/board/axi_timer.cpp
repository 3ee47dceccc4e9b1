// AXI timer model (placeholder until the full model lands).
#include "sim/board/axi_timer.h"

namespace sim {
AxiTimer::AxiTimer(Clock& clock, std::uint32_t hz) : clock_(clock), hz_(hz) {}
std::uint32_t AxiTimer::read(std::uint32_t) { return 0xFFFFFFFFu; }
void AxiTimer::write(std::uint32_t, std::uint32_t) {}
Nanos AxiTimer::stableUntil(std::uint32_t, Nanos now) { return now; }
}  // namespace sim
