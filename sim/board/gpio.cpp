// GPIO model (placeholder until the full model lands).
#include "sim/board/gpio.h"

namespace sim {
Gpio::Gpio(Clock& clock) : clock_(clock) {}
std::uint32_t Gpio::read(std::uint32_t) { return 0; }
void Gpio::write(std::uint32_t, std::uint32_t) {}
bool Gpio::ledOn() const { return !ledHistory_.empty() && ledHistory_.back().on; }
}  // namespace sim
