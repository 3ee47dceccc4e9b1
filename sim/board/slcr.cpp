// SLCR model (placeholder until the full model lands).
#include "sim/board/slcr.h"

namespace sim {
Slcr::Slcr() {}
std::uint32_t Slcr::read(std::uint32_t offset) { return regs_[offset]; }
void Slcr::write(std::uint32_t offset, std::uint32_t value) { regs_[offset] = value; }
}  // namespace sim
