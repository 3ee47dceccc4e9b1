// Cadence I2C controller model (placeholder until the full model lands).
#include "sim/board/cadence_i2c.h"

namespace sim {

CadenceI2c::CadenceI2c(Clock& clock, std::uint32_t inputClockHz)
    : clock_(clock), inputClockHz_(inputClockHz) {}

std::uint32_t CadenceI2c::read(std::uint32_t offset) {
    if (offset == 0x10) return 1;  // transfer complete
    return 0;
}

void CadenceI2c::write(std::uint32_t, std::uint32_t) {}

Nanos CadenceI2c::stableUntil(std::uint32_t, Nanos now) { return now; }

}  // namespace sim
